// The character view's look: the appearance composite and its model, the
// animation data of that model, and the held items with the weapon and
// attack sound classes they give.
//
// Composites come from the character client's records: a player composite
// from the character's composite data with up to five visible equipment
// entries (an entry's low 16 bits are its item file, its high 16 bits the
// variant, 43 when they are 0), or from the class record's appearance; an
// NPC composite of the agent's class otherwise. The composite's scale is
// model data: one outside AV_CHAR_SCALE_MIN..AV_CHAR_SCALE_MAX is logged and
// taken as 1.
//
// Held item ids come from the server: an id the item client does not hold
// counts as no item (type 46) before any of its data is read.
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/model/model.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharanim.h"
#include "qv/char/charcli.h"
#include "qv/composite/composite.h"
#include "qv/item/itemcli.h"
#include "qv/pref/pref.h"

namespace avcharmodel {

constexpr uint32_t EQUIP_DEFAULT_VARIANT = 43;
// CompositeCreatePlayer's kind for the own character.
constexpr uint32_t COMPOSITE_KIND_OWN = 2;

// Main-hand item type → weapon class, attack sound class. A sound class of
// SOUND_FROM_COLOR comes from the item's code 587.
constexpr uint8_t SOUND_FROM_COLOR = 0xFF;
struct HeldRow {
    uint8_t type;
    uint8_t weaponClass;
    uint8_t soundClass;
};
constexpr HeldRow HELD_ROWS[] = {
    {2, 2, 2},   {5, 4, 1},   {6, 6, 0},   {15, 3, 3},  {22, 7, SOUND_FROM_COLOR},
    {26, 8, SOUND_FROM_COLOR}, {27, 2, 7}, {28, 5, 0},  {42, 5, 0},  {32, 9, 4},
    {35, 10, 5}, {36, 11, 6},
};
// Type 6 is held in class 3 when the item's code 598 is set.
constexpr uint32_t TYPE_FORM_ITEM = 6;
constexpr uint8_t FORM_ITEM_CLASS = 3;
// The off-hand shield makes class 1 except with these main-hand types.
constexpr uint32_t SHIELD_KEEPS_CLASS[] = {22, 36};
constexpr uint8_t SHIELD_CLASS = 1;

uint8_t SoundClassFromColor(uint32_t color) {
    switch (color) {
        case 3: return 9;
        case 4: return 12;
        case 5: return 13;
        case 6: return 8;
        case 7:
        case 13: return 10;
        case 8: return 14;
        case 11: return 11;
        default: return 3;
    }
}

// The item's type, none for an id the item client does not hold.
uint32_t HeldType(uint32_t itemId) {
    if (!itemId)
        return AV_CHAR_ITEM_TYPE_NONE;
    if (!ItemCliValidate(itemId)) {
        LogMsg(2, "Held item #%u is not known; held as none", itemId);
        return AV_CHAR_ITEM_TYPE_NONE;
    }
    return ItemCliGetData(itemId).type;
}

}  // namespace avcharmodel

AvCharHeldClass AvCharHeldItemClass(uint32_t mainType, uint32_t offType, uint32_t mainViewValue,
                                    uint32_t mainColor) {
    using namespace avcharmodel;
    AvCharHeldClass result = {0, 0};
    for (const HeldRow& row : HELD_ROWS) {
        if (row.type != mainType)
            continue;
        result.weaponClass = row.weaponClass;
        result.soundClass = row.soundClass == SOUND_FROM_COLOR ? SoundClassFromColor(mainColor) : row.soundClass;
        if (mainType == TYPE_FORM_ITEM && mainViewValue)
            result.weaponClass = FORM_ITEM_CLASS;
        break;
    }
    if (offType == AV_CHAR_ITEM_TYPE_SHIELD && mainType != SHIELD_KEEPS_CLASS[0] &&
        mainType != SHIELD_KEEPS_CLASS[1])
        result.weaponClass = SHIELD_CLASS;
    return result;
}

float AvCharCheckedScale(uint32_t agent, float scale) {
    if (scale > AV_CHAR_SCALE_MIN && scale < AV_CHAR_SCALE_MAX)
        return scale;
    LogMsg(2, "(AgentId=%u) composite scale %g taken as 1", agent, double(scale));
    return 1;
}

void CAvChar::SetHeldItems(uint32_t mainId, uint32_t offId) {
    using namespace avcharmodel;
    const uint32_t mainType = HeldType(mainId);
    const uint32_t offType = HeldType(offId);
    m_heldItems[0] = mainType == AV_CHAR_ITEM_TYPE_NONE ? 0 : mainId;
    m_heldItems[1] = offType == AV_CHAR_ITEM_TYPE_NONE ? 0 : offId;
    m_heldTypes[0] = mainType;
    m_heldTypes[1] = offType;
    const uint32_t main = m_heldItems[0];
    const AvCharHeldClass held = AvCharHeldItemClass(mainType, offType, main ? ItemCliGetItemViewValue(main) : 0,
                                                     main ? ItemCliGetItemColor(main) : ITEM_COLOR_NONE);
    const uint8_t oldClass = m_weaponClass;
    m_weaponClass = held.weaponClass;
    m_soundClass = held.soundClass;
    if (m_weaponClass != oldClass && (m_animation == AV_CHAR_ANIM_IDLE || m_animation == AV_CHAR_ANIM_READY))
        PlayAnimationByNumber(ChooseIdleOrMove());
}

void CAvChar::BuildModel() {
    using namespace avcharmodel;
    RemoveLinks(true, AV_CHAR_LINK_KEEP_NONE);
    SetAnimData(nullptr);
    HandleCloseSafe(m_composite);
    m_composite = nullptr;

    const bool own = m_charFlags & AV_CHAR_FLAG_OWN;
    // Views made before the preferences load read the flag as clear.
    const bool lowDetail = PrefIsLoaded() && PrefGetFlag(AV_CHAR_PREF_FLAG_LOW_DETAIL);
    const uint32_t detail = (own || AvMapIsGameMap() == 1 || lowDetail) ? 0 : 1;
    const uint32_t kind = own ? COMPOSITE_KIND_OWN : 0;
    HModel model = nullptr;
    float scale = 1;
    if (const uint32_t summary = CharCliAgentGetSummary(m_agent)) {
        m_composite = CompositeCreatePlayer(kind, detail, summary, m_position, &model, &scale);
        for (unsigned n = 0; n < CHAR_EQUIP_VISIBLE; ++n) {
            const uint32_t entry = CharCliAgentGetEquipItem(m_agent, n);
            if (!entry)
                continue;
            const uint32_t file = entry & 0xFFFF;
            const uint32_t variant = (entry >> 16) ? (entry >> 16) : EQUIP_DEFAULT_VARIANT;
            // Entry 2 hangs on the character's model at its own link key
            // when its model is built at once; until the model system links
            // models it joins the composite as the others do (as an entry
            // whose model is not built at once).
            if (file)
                CompositePlayerSetItem(m_composite, file, CharCliAgentGetEquipColor(m_agent, n), variant);
        }
    } else if (m_playerId) {
        const uint32_t appearance = CharCliCharClassGetData(m_classId).appearance;
        m_composite = CompositeCreatePlayer(kind, detail, appearance, m_position, &model, &scale);
    } else {
        m_composite = CompositeCreateMonsterForAgent(m_agent, m_classId, m_position, &model, &scale);
    }

    if (!m_transformComposite)
        SetModel(model);
    const bool idleVariants = CharCliCharClassGetData(m_classId).flags & CHAR_CLASS_FLAG_IDLE_VARIANTS;
    SetAnimData(model ? AvCharAnimGet(model, idleVariants) : nullptr);
    HandleCloseSafe(model);
    AttachMissionProp();
    if (own)
        CompositeSetControlledPlayer(m_composite);
    SetScale(AvCharCheckedScale(m_agent, scale), false);
}

void CAvChar::RebuildModel() {
    uint32_t slots[ITEM_EQUIP_SLOTS] = {};
    if (m_composite)
        for (unsigned i = 0; i < ITEM_EQUIP_SLOTS; ++i)
            slots[i] = CompositeGetSlotItem(m_composite, i);
    BuildModel();
    for (unsigned i = 0; i < ITEM_EQUIP_SLOTS; ++i) {
        CompositeSetSlot(m_composite, i, slots[i], 0);
        if (i < 2 && m_transformComposite)
            CompositeSetSlot(m_transformComposite, i, slots[i], 0);
    }
    RefreshColours();
    PlayAnimationByNumber(AV_CHAR_ANIM_FIDGET);
}
