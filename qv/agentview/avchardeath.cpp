// Death and resurrection of a character view: the dead bit of the status
// word coming and going (OnDeathChange), and the visible death the action
// queue's pump runs once the queue has caught up (RunDeath).
//
// Item ids from the server on resurrection are checked: an off-hand item
// the item client does not know is logged and skipped.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/model/model.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avselect.h"
#include "qv/agentview/avshadow.h"
#include "qv/char/charcli.h"
#include "qv/item/itemcli.h"

namespace avchardeath {

constexpr unsigned MODEL_EFFECT_HIT_FLASH = 8;
constexpr unsigned ANIM_RESURRECT = 34;
constexpr uint8_t ALLEGIANCE_ALLY = 1;

bool Dead(uint32_t status) {
    return (status & CHAR_STATUS_DEAD) != 0;
}

}  // namespace avchardeath

// Called by OnStatusChange when the dead bit has flipped, before that stores the whole word. The
// dead branch only prepares the death; the dying animation waits for RunDeath.
void CAvChar::OnDeathChange(uint32_t status) {
    using namespace avchardeath;
    ASSERT_TEXT(Dead(status) != Dead(m_dataVisible.status),
                "(status & CHAR_STATUS_DEAD) != m_dataVisible.TestStatus(CHAR_STATUS_DEAD)");
    // Takes over the dead bit alone: 0x2 with a new word of 0x90 becomes 0x12. The other bits
    // follow when OnStatusChange stores the word.
    m_dataVisible.status = (m_dataVisible.status & ~uint32_t(CHAR_STATUS_DEAD)) | (status & CHAR_STATUS_DEAD);
    if (Dead(status)) {
        for (unsigned stat : {unsigned(AV_CHAR_STAT_ENERGY), unsigned(AV_CHAR_STAT_HEALTH)})
            m_dataVisible.stats[stat].value = m_dataVisible.stats[stat].rate = 0;
        if (m_allegiance != ALLEGIANCE_ALLY)
            AvSelectForget(m_agent, true);
        RemoveLinks(false, AV_CHAR_LINK_AURA);
        HitFlashOff();
        // Characters without a player id lose both hand slots here; the resurrection below fetches
        // the items again from the character client.
        if (!m_playerId) {
            Unequip(0);
            Unequip(1);
        }
        ReleaseBoundItems();
        m_animFlags &= ~uint32_t(AV_CHAR_ANIM_FLAG_BLOCKED);
        // Stays set until RunDeath shows the death or a resurrection overtakes it.
        m_charFlags |= AV_CHAR_FLAG_DEATH_PENDING;
        if (AvGhost* water = AvGhostFindWaterEffect(m_agent))
            AvGhostEndAfter(water, 0);
        ApplyWeaponForms();
        return;
    }

    const float health = m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value;
    // Only logged; the value is left alone and the resurrection goes on.
    if (health != 0) {
        LogWithName(2, u"Health non-zero on resurrect");
    }
    if (!m_playerId) {
        Equip(0, CharCliAgentGetEquippedItem(m_agent, 0));
        const uint32_t off = CharCliAgentGetEquippedItem(m_agent, 1);
        // Tested before SetHeldItems and ShowHand get the id. Id 0 means an empty off hand and
        // skips both branches.
        if (off && !ItemCliValidate(off)) {
            LogMsg(2, "(AgentId=%d) equipped unreported item #%d", int(m_agent), int(off));
        } else if (off) {
            SetHeldItems(m_heldItems[0], off);
            ShowHand(1, off);
        }
    }
    // Either flag may be set, since the resurrection can come before or after RunDeath has turned
    // pending into dead.
    m_charFlags &= ~uint32_t(AV_CHAR_FLAG_DEAD | AV_CHAR_FLAG_DEATH_PENDING);
    AttachMissionProp();
    SetGroundAlign(false);
    ManagerApplyNameMasks(this);
    if (m_shadow)
        AvShadowFadeOut(m_shadow, 0);
    PlayAnimationByNumber(ANIM_RESURRECT);
    if (m_charFlags & AV_CHAR_FLAG_CONTROLLED)
        FrameBroadcastMsg(UI_MSG_CHAR_RESURRECTED, &m_agent, nullptr);
    ResendNameplate();
    AvSelectRefresh(m_agent);
    ApplyWeaponForms();
}

// The flag makes a second call do nothing. Flag and triggers are cleared even without a model,
// where there is no effect to remove.
void CAvChar::HitFlashOff() {
    using namespace avchardeath;
    if (!(m_charFlags & AV_CHAR_FLAG_HIT_FLASH))
        return;
    m_charFlags &= ~uint32_t(AV_CHAR_FLAG_HIT_FLASH);
    CancelTriggers(AV_CHAR_TRIGGER_HIT_FLASH);
    if (m_model)
        ModelEffectRemove(m_model, MODEL_EFFECT_HIT_FLASH);
}

void CAvChar::RunDeath() {
    m_animFlags &= ~uint32_t(AV_CHAR_ANIM_FLAG_BLOCKED);
    m_charFlags &= ~uint32_t(AV_CHAR_FLAG_DEATH_PENDING);
    LeaveCombat(true);
    // Set before the name masks, nameplate and selection are refreshed, so that they find the
    // character dead.
    m_charFlags |= AV_CHAR_FLAG_DEAD;
    ManagerApplyNameMasks(this);
    // Empties the action queue before the dying animation starts, so no older action is left to
    // follow it.
    FlushActions();
    SetGroundAlign(true);
    PlayAnimationByNumber(AV_CHAR_ANIM_DYING);
    ResendNameplate();
    AvSelectRefresh(m_agent);
}
