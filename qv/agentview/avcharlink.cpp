// What hangs on a character's model: auras, props, the bang marker and the
// separate weapon models of forms and shown weapons (link objects), the
// equipment slots with the rules of forms and shown weapons, and the sound
// flags of an equipment slot.
//
// A link object holds one or two models linked to the character's model at
// the keys of its type. Removing one gracefully lets the particles its
// models still show run out first: the record is marked and a trigger of
// type 21 takes it away then.
//
// Server data checked here: item ids (the item client must know them),
// marker indices (below 8) and the forms of the status word (forms past the
// table are logged and show no model).
#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/blockpool.h"
#include "engine/model/model.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avpriv.h"
#include "qv/char/charcli.h"
#include "qv/composite/composite.h"
#include "qv/const/constmission.h"
#include "qv/const/constskill.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missioncli.h"

namespace avcharlink {

// Stands in when a link has no key of its own or the character's animation data does not know the
// key.
constexpr uint32_t KEY_FALLBACK = 0x8ebf;
constexpr uint32_t KEY_RIGHT_HAND = 0x5f19ea9b;
constexpr uint32_t KEY_LEFT_HAND = 0x932b878;
constexpr uint32_t KEY_MISSION_PROP = 0x9a20;
constexpr uint32_t KEY_OFF_SPECIAL = 0x2ae38f;
constexpr unsigned RENDER_GROUP = 2;

constexpr uint32_t CLASS_BANG_WORD_2 = 0x40;
constexpr uint32_t CLASS_BANG_WORD_3 = 0x80;

constexpr uint32_t STATUS_SHOWN_WEAPON = AV_CHAR_STATUS_SHOWN_WEAPON;
constexpr uint32_t TYPE_FORM_ITEM = 6;
constexpr unsigned FORMS = 5;      // forms 1..5 of bits 16..23
constexpr unsigned OFF_FORMS = 2;  // off-hand forms 1..2 of bits 24..30
constexpr uint32_t MISSION_TYPES_WITH_PROP[] = {3, 19};

// Shown weapons: the main-hand item type and the link type its model takes.
struct ShownRow {
    uint32_t itemType;
    uint32_t linkType;
};
// The row number also picks the model file in ApplyShownWeapons, so the order must match that of
// the shown files. Item type 22 is row 3 and uses shown[3] with link type 9; type 32 is row 6 and
// uses link type 7, which puts a model in both hands.
constexpr ShownRow SHOWN_ROWS[AV_CHAR_SHOWN_WEAPONS] = {
    {2, 9}, {5, 8}, {15, 8}, {22, 9}, {26, 9}, {27, 9}, {32, 7}, {35, 8}, {36, 9},
};

CTypedPool<AvCharLink>& Pool() {
    static CTypedPool<AvCharLink> pool;
    return pool;
}
// Counts the records of all characters together: AttachModel raises it and FreeLink lowers it.
unsigned s_inUse = 0;

uint32_t s_trackedRemovals = 0;  // links marked and waiting for their trigger

// The current mission's type; none (~0) without a mission. The mission id
// comes from the server.
uint32_t MissionType() {
    const uint32_t mission = MissionCliGetMissionId();
    return mission < MISSIONS ? ConstMissionGetClientData(mission)->type : ~0u;
}

// A record may have an empty model place, which counts as no particles left.
float ParticleLife(HModel model) {
    if (!model)
        return 0;
    return ModelGetParticleLife(model, 1);
}

// Unlinks with the keys stored for each model, since these can differ from the record's own key.
// Without a parent model only the handles are closed. The record is gone afterwards, so a caller
// walking the list must fetch the next one first.
void FreeLink(CAvChar* view, AvCharLink* link) {
    HModel parent = view->GetModel();
    for (unsigned i = 0; i < 2; ++i) {
        if (!link->models[i])
            continue;
        if (parent)
            ModelUnlink(parent, link->attachKeys[i], link->models[i]);
        HandleClose(link->models[i]);
    }
    link->link.Unlink();
    Pool().Delete(link);
    --s_inUse;
}

}  // namespace avcharlink

// Types 5 and 7 have two models: number 0 goes to the left hand and number 1 to the right. Types
// without a case here use the link key of the model itself, which may be 0; LinkKey then falls
// back.
uint32_t AvCharLinkTypeKey(uint32_t type, unsigned which, uint32_t modelLinkKey) {
    using namespace avcharlink;
    switch (type) {
    case 0:
    case 9:
        return KEY_RIGHT_HAND;
    case 2:
        return KEY_MISSION_PROP;
    case 3:
        return KEY_FALLBACK;
    case 5:
    case 7:
        return which ? KEY_RIGHT_HAND : KEY_LEFT_HAND;
    case 8:
        return KEY_LEFT_HAND;
    case 10:
        return KEY_OFF_SPECIAL;
    default:
        return modelLinkKey;
    }
}

// Moves single bits to their new places: 0x9, bits 0 and 3, becomes 0x41. Bit 14 adds 0x200 and
// rules out the default, so bit 14 alone gives 0x200. A word with none of the known bits gives
// 0x8, so the result is never 0.
uint32_t AvCharSoundFlagsRemap(uint32_t word) {
    struct Bit {
        unsigned bit;
        uint32_t flag;
    };
    static constexpr Bit BITS[] = {{0, 0x1},  {3, 0x40}, {4, 0x20}, {7, 0x80},
                                   {8, 0x100}, {10, 0x4}, {11, 0x2}, {13, 0x10}};
    uint32_t flags = 0;
    for (const Bit& b : BITS)
        if (word & (1u << b.bit))
            flags |= b.flag;
    if (word & (1u << 14))
        return flags | 0x200;
    return flags ? flags : 0x8;
}

const AvCharWeaponFiles& AvCharFiles() {
    return ConstCharGetWeaponFiles();
}

unsigned AvCharLinksInUse() {
    return avcharlink::s_inUse;
}

// ---------------------------------------------------------------- links

uint32_t CAvChar::LinkKey(uint32_t type, unsigned which, HModel model) const {
    uint32_t key = AvCharLinkTypeKey(type, which, ModelGetLinkKey(model));
    const CAvCharAnim* anim = GetAnimData();
    // Character models differ in the keys they have, so a key is used only if the animation data
    // confirms it. Missing animation data leads to the fallback too.
    if (!key || !anim || !anim->HasKey(key))
        key = avcharlink::KEY_FALLBACK;
    return key;
}

unsigned CAvChar::CountLinks(uint32_t type, uint32_t key) const {
    unsigned count = 0;
    // Records on their way out do not count, so the same thing can be attached again while the old
    // one's particles still run out.
    for (const AvCharLink* l = m_linkList.Head(); l; l = m_linkList.Next(l))
        count += l->type == type && l->key == key && !l->removing;
    return count;
}

// Makes the one or two models of a link, hangs them on the character's model and records them in
// the list. The type and key together name the link for later removal. A dead character, a zero
// file or a missing character model leaves everything as it was.
void CAvChar::AttachModel(uint32_t type, uint32_t key, uint32_t fileId, float scale, uint32_t flags) {
    using namespace avcharlink;
    if (IsDead() || !fileId || !m_model)
        return;
    char16_t path[16];
    FileMakeArchivePathId(fileId, path);
    // Without the unloaded flag, a file that is not ready yet means no link at all; nothing is
    // queued here for another try.
    if (!(flags & AV_CHAR_ATTACH_UNLOADED) && !ModelPreload(path))
        return;
    if ((flags & AV_CHAR_ATTACH_ONCE) && CountLinks(type, key))
        return;
    // A file scale other than 1 replaces the caller's scale and is not multiplied with it: a
    // caller's 3 with a file scale of 2 gives 2.
    const float fileScale = ModelIsBuilt(m_model) ? ModelGetFileScale(m_model) : 1.0f;
    if (fileScale != 1.0f)
        scale = fileScale;
    AvCharLink* link = Pool().New();
    ++s_inUse;
    link->type = type;
    link->key = key;
    link->emoteProp = (flags & AV_CHAR_ATTACH_EMOTE_PROP) != 0;
    const unsigned count = (type == 5 || type == 7) ? 2 : 1;
    for (unsigned i = 0; i < count; ++i) {
        HModel model = ModelCreate(path, m_position, 0, nullptr);
        // A model that cannot be made leaves its place null, and the record is still listed. Code
        // that goes through the models must allow for null.
        if (!model)
            continue;
        if (scale != 0 && scale != 1)
            ModelSetScale(model, scale);
        ModelSetRenderGroup(model, RENDER_GROUP);
        // The key really used is stored, because it may be the fallback and unlinking needs the
        // same one.
        link->attachKeys[i] = LinkKey(type, i, model);
        ModelLink(m_model, link->attachKeys[i], model, 0);
        link->models[i] = model;
    }
    m_linkList.InsertTail(link);
}

// Waits for the longest particle life among the models: with 0.4 s and 1.2 s the trigger comes
// after 1.2 s. With nothing left to show, or when told to be immediate, it frees the record on the
// spot, so the caller must not touch it afterwards.
void CAvChar::RemoveLinkRecord(AvCharLink* link, bool immediate) {
    using namespace avcharlink;
    float life = 0;
    if (!immediate)
        for (HModel model : link->models)
            life = std::fmax(life, ParticleLife(model));
    if (life <= 0) {
        FreeLink(this, link);
        return;
    }
    // The mark keeps the record out of counts and further graceful removals, so it gets one
    // trigger only.
    link->removing = true;
    // The trigger carries the type and key instead of a pointer, as the record may be freed before
    // it fires.
    AddTrigger(life, AV_CHAR_TRIGGER_LINK_GONE, link->type, link->key);
}

void CAvChar::RemoveLink(uint32_t type, uint32_t key) {
    AvCharLink* next = nullptr;
    for (AvCharLink* l = m_linkList.Head(); l; l = next) {
        // The removal below may free the current record, so the next one is fetched beforehand.
        next = m_linkList.Next(l);
        if (l->type == type && l->key == key && !l->removing)
            RemoveLinkRecord(l, false);
    }
}

void CAvChar::RemoveLinksOfType(uint32_t type) {
    AvCharLink* next = nullptr;
    for (AvCharLink* l = m_linkList.Head(); l; l = next) {
        next = m_linkList.Next(l);
        if (l->type == type && !l->removing)
            RemoveLinkRecord(l, false);
    }
}

// Goes by the mark set when the prop was attached, so the caller need not know its type or key.
void CAvChar::RemoveEmoteProp() {
    AvCharLink* next = nullptr;
    for (AvCharLink* l = m_linkList.Head(); l; l = next) {
        next = m_linkList.Next(l);
        if (l->emoteProp && !l->removing)
            RemoveLinkRecord(l, false);
    }
}

void CAvChar::RemoveLinks(bool immediate, uint32_t keepType) {
    AvCharLink* next = nullptr;
    for (AvCharLink* l = m_linkList.Head(); l; l = next) {
        next = m_linkList.Next(l);
        if (l->type == keepType)
            continue;
        // An immediate removal also takes records that still wait for their trigger; a graceful
        // one leaves those to it.
        if (immediate)
            avcharlink::FreeLink(this, l);
        else if (!l->removing)
            RemoveLinkRecord(l, false);
    }
}

void CAvChar::AttachMissionProp() {
    using namespace avcharlink;
    if (!m_playerId)
        return;
    // Without a mission the type is ~0, which matches no entry of the list, so no prop is
    // attached.
    const uint32_t type = MissionType();
    if (std::find(std::begin(MISSION_TYPES_WITH_PROP), std::end(MISSION_TYPES_WITH_PROP), type) !=
        std::end(MISSION_TYPES_WITH_PROP))
        AttachModel(AV_CHAR_LINK_MISSION_PROP, 0, AvCharFiles().missionProp, 1,
                    AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
}

void CAvChar::OnLinkGone(uint32_t type, uint32_t key) {
    AvCharLink* next = nullptr;
    for (AvCharLink* l = m_linkList.Head(); l; l = next) {
        next = m_linkList.Next(l);
        // Only a marked record may go: a new link of the same type and key can already be in the
        // list. Each trigger stands for one record, so the search ends with the first.
        if (l->type == type && l->key == key && l->removing) {
            avcharlink::FreeLink(this, l);
            return;
        }
    }
}

// ---------------------------------------------------------------- marker

void CAvChar::ShowMarker(uint32_t index) {
    using namespace avcharlink;
    if (index >= AV_CHAR_MARKERS) {
        LogMsg(2, "(AgentId=%u) marker %u refused", m_agent, index);
        return;
    }
    const ConstNpcBang* bang = ConstNpcBangGet(index);
    const uint32_t classFlags = CharCliCharClassGetData(m_classId).flags;
    // The first class bit wins: a class with both 0x40 and 0x80 gets files[1]. An index without
    // data gives file 0, for which AttachModel does nothing.
    const uint32_t file = !bang                             ? 0
                          : (classFlags & CLASS_BANG_WORD_2) ? bang->files[1]
                          : (classFlags & CLASS_BANG_WORD_3) ? bang->files[2]
                                                             : bang->files[0];
    AvCharLink* next = nullptr;
    for (AvCharLink* l = m_linkList.Head(); l; l = next) {
        next = m_linkList.Next(l);
        // The marker of the same index is left in place, and the once flag below then keeps a
        // second one from being added.
        if (l->type == AV_CHAR_LINK_MARKER && l->key != index && !l->removing)
            RemoveLinkRecord(l, false);
    }
    AttachModel(AV_CHAR_LINK_MARKER, index, file, 1, AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
    m_charFlags |= AV_CHAR_FLAG_MARKER;
    ManagerApplyNameMasks(this);
}

void CAvChar::HideMarker() {
    RemoveLinksOfType(AV_CHAR_LINK_MARKER);
    // The flag changes before the name masks are applied, so that they are worked out from the new
    // state.
    m_charFlags &= ~AV_CHAR_FLAG_MARKER;
    ManagerApplyNameMasks(this);
}

// ---------------------------------------------------------------- equipment

uint32_t CAvChar::SoundFlags(unsigned slot) const {
    uint32_t word = 0;
    // Players are asked slot by slot through their composite. For others the slot plays no part,
    // and the flags of the whole model's file are used. If neither is at hand the word stays 0,
    // which the remap turns into 0x8.
    if (m_playerId) {
        if (m_composite && slot < ITEM_EQUIP_SLOTS)
            word = CompositeGetSlotClassFlags(m_composite, slot);
    } else if (m_model && ModelIsBuilt(m_model)) {
        word = ModelGetFileFlags(m_model);
    }
    return AvCharSoundFlagsRemap(word);
}

void CAvChar::SetCompositeSlot(unsigned slot, uint32_t item) {
    if (m_composite)
        CompositeSetSlot(m_composite, slot, item, 0);
    // A transformed body takes only the two hand slots; the other equipment goes to the
    // character's own composite and shows when the transformation ends.
    if (slot < 2 && m_transformComposite)
        CompositeSetSlot(m_transformComposite, slot, item, 0);
}

void CAvChar::Equip(unsigned slot, uint32_t item) {
    if (slot >= ITEM_EQUIP_SLOTS) {
        LogMsg(2, "(AgentId=%u) equipment slot %u refused", m_agent, slot);
        return;
    }
    // Item 0 empties the slot and needs no check.
    if (item && !ItemCliValidate(item)) {
        LogWithName(2, u"(AgentId=%d) equipped unreported item #%d", int(m_agent), int(item));
        return;
    }
    if (slot < 2) {
        // The held items must be set before the hand is shown, because the form and shown-weapon
        // rules read them from the view.
        SetHeldItems(slot == 0 ? item : m_heldItems[0], slot == 1 ? item : m_heldItems[1]);
        ShowHand(slot, item);
        return;
    }
    SetCompositeSlot(slot, item);
}

// Forms come before shown weapons, and shown weapons concern the main hand only. In both cases the
// item passed in is not used: the rules start from the held items.
void CAvChar::ShowHand(unsigned slot, uint32_t item) {
    if (m_dataVisible.status & AV_CHAR_STATUS_FORMS)
        ApplyWeaponForms();
    else if (slot == 0 && (m_dataVisible.status & avcharlink::STATUS_SHOWN_WEAPON))
        ApplyShownWeapons();
    else
        SetCompositeSlot(slot, item);
}

void CAvChar::Unequip(unsigned slot) {
    if (slot >= 2) {
        LogMsg(2, "(AgentId=%u) unequip of slot %u refused", m_agent, slot);
        return;
    }
    if (m_heldItems[slot])
        SetHeldItems(slot == 0 ? 0 : m_heldItems[0], slot == 1 ? 0 : m_heldItems[1]);
    ShowHand(slot, 0);
}

// Works out which models replace the held items and puts each either in the composite slot or on a
// link. A status word of 0x02030000 means form 3 in the main hand and off-hand form 2.
void CAvChar::ApplyWeaponForms() {
    using namespace avcharlink;
    // Types 7 to 10 are the weapon links. They go first, so that a form that has ended leaves no
    // model behind. Those still fading are not counted, so the same type can be attached again
    // below.
    for (uint32_t type = 7; type <= 10; ++type)
        RemoveLinksOfType(type);
    const uint32_t status = m_dataVisible.status;
    const uint32_t form = (status >> 16) & 0xff;
    const uint32_t offForm = (status >> 24) & 0x7f;
    // Form 5 needs no held item; for other forms empty hands end it here, with the composite slots
    // left as they are.
    if (!m_heldItems[0] && !m_heldItems[1] && form != 5)
        return;
    if (m_heldTypes[0] == TYPE_FORM_ITEM || !(status & AV_CHAR_STATUS_FORMS)) {
        SetCompositeSlot(0, m_heldItems[0]);
        SetCompositeSlot(1, m_heldItems[1]);
        SetHeldItems(m_heldItems[0], m_heldItems[1]);
        return;
    }
    if (form > FORMS || offForm > OFF_FORMS)
        LogMsg(2, "(AgentId=%u) form %u/%u has no models", m_agent, form, offForm);
    const uint32_t* files = AvCharFiles().forms;  // M1..M7
    // -1 means that the form does not change the weapon class.
    int weaponClass = -1;
    uint32_t mainFile = 0, offFile = 0, offType = 0;
    const uint32_t mainType = m_heldTypes[0];
    switch (form) {
    case 1:
        weaponClass = 11, mainFile = files[0];
        break;
    case 2:
        weaponClass = 1, mainFile = files[1], offFile = files[2], offType = 10;
        break;
    case 3:
        // Form 3 exists only for main-hand types 2 and 27. For others the slots stay as they are,
        // and the off-hand form is not looked at either.
        if (mainType != 2 && mainType != 27)
            return;
        weaponClass = 1, mainFile = files[3];
        break;
    case 4:
        weaponClass = 9, mainFile = files[3], offFile = files[4], offType = 8;
        break;
    case 5:
        weaponClass = 2, mainFile = files[3];
        break;
    default:
        break;
    }
    // The off-hand form comes after the main one and overrides its choice: form 4 with off-hand
    // form 1 shows files[5] in place of files[4]. Off-hand form 2 needs main type 2 and also sets
    // the weapon class to 9.
    if (offForm == 1) {
        offFile = files[5], offType = 8;
    } else if (offForm == 2 && mainType == 2) {
        weaponClass = 9, offFile = files[6], offType = 8;
    }
    if (mainFile) {
        // The slot is emptied so that the held item and the linked model are not both seen in the
        // hand.
        SetCompositeSlot(0, 0);
        AttachModel(9, 0, mainFile, 1, AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
    } else {
        SetCompositeSlot(0, m_heldItems[0]);
    }
    if (offFile) {
        SetCompositeSlot(1, 0);
        AttachModel(offType, 0, offFile, 1, AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
    } else {
        SetCompositeSlot(1, m_heldItems[1]);
    }
    if (weaponClass >= 0) {
        m_weaponClass = uint8_t(weaponClass);
        // Idle and ready depend on the weapon class, so they are chosen again at once. Other
        // animations are not interrupted.
        if (m_animation == AV_CHAR_ANIM_IDLE || m_animation == AV_CHAR_ANIM_READY)
            PlayAnimationByNumber(ChooseIdleOrMove());
    }
}

void CAvChar::ApplyShownWeapons() {
    using namespace avcharlink;
    const uint32_t status = m_dataVisible.status;
    // Must come before the removal below, which would otherwise take away the links
    // ApplyWeaponForms has just made.
    if (status & AV_CHAR_STATUS_FORMS)
        return;
    for (uint32_t type = 7; type <= 10; ++type)
        RemoveLinksOfType(type);
    if (!m_heldItems[0])
        return;
    if (m_heldTypes[0] == TYPE_FORM_ITEM || !(status & STATUS_SHOWN_WEAPON)) {
        SetCompositeSlot(0, m_heldItems[0]);
        return;
    }
    for (unsigned i = 0; i < AV_CHAR_SHOWN_WEAPONS; ++i) {
        if (SHOWN_ROWS[i].itemType != m_heldTypes[0])
            continue;
        SetCompositeSlot(0, 0);
        AttachModel(SHOWN_ROWS[i].linkType, 0, AvCharFiles().shown[i], 1, AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
        return;
    }
    // A type without a model of its own stays shown in the hand.
    SetCompositeSlot(0, m_heldItems[0]);
}

// ---------------------------------------------------------------- transformation

namespace avcharlink {

constexpr unsigned ANIM_TRANSFORM = 15;

}  // namespace avcharlink

// Links are freed at once, without waiting for particles, and while the old model is still set:
// FreeLink unlinks from the current model, which the callers replace right after this.
void CAvChar::DropTransformation() {
    RemoveLinks(true, AV_CHAR_LINK_KEEP_NONE);
    if (m_animDataOverride)
        AvCharAnimRelease(m_animDataOverride);
    m_animDataOverride = nullptr;
    HandleCloseSafe(m_transformComposite);
    m_transformComposite = nullptr;
}

void CAvChar::StartTransform(uint32_t classId) {
    using namespace avcharlink;
    m_transformClassId = classId;
    // Also covers a change from one transformation to another: the earlier composite and animation
    // data are released before the new ones take their place.
    DropTransformation();
    HitFlashOff();
    HModel model = nullptr;
    float scale = 1;
    m_transformComposite = CompositeCreateMonsterForAgent(m_agent, classId, m_position, &model, &scale);
    SetModel(model);
    const bool idleVariants = CharCliCharClassGetData(m_classId).flags & CHAR_CLASS_FLAG_IDLE_VARIANTS;
    m_animDataOverride = model ? AvCharAnimGet(model, idleVariants) : nullptr;
    HandleCloseSafe(model);
    SetScale(AvCharCheckedScale(m_agent, scale), false);
    // The new composite knows nothing of the hands yet, so it gets the held items before the
    // weapon rules below may replace them.
    if (m_transformComposite) {
        CompositeSetSlot(m_transformComposite, 0, m_heldItems[0], 0);
        CompositeSetSlot(m_transformComposite, 1, m_heldItems[1], 0);
    }
    uint32_t seqId;
    int seqIndex;
    CAvCharAnim* anim = GetAnimData();
    // A model without a transform animation for this weapon class goes straight to idle.
    if (anim && anim->ResolveSlot(m_weaponClass, ANIM_TRANSFORM, &seqId, &seqIndex))
        PlayAnimation(ANIM_TRANSFORM, seqId, seqIndex, INFINITY);
    else
        PlayAnimationByNumber(ChooseIdle());
    // The order matters. With forms, the second call returns at once. Without them, the first puts
    // the held items back and the second may then swap the main hand for a shown model; the other
    // way round, the first would remove that model's link again.
    ApplyWeaponForms();
    ApplyShownWeapons();
}

void CAvChar::EndTransform() {
    using namespace avcharlink;
    DropTransformation();
    ASSERT_TEXT(m_composite, "m_composite");
    HModel model = CompositeGetModel(m_composite);
    SetModel(model);
    // The links went with the transformation, so the prop is attached anew, once the character's
    // own model is set.
    AttachMissionProp();
    SetScale(AvCharCheckedScale(m_agent, model && ModelIsBuilt(model) ? ModelGetFileScale(model) : 1.0f), false);
    HandleCloseSafe(model);
    m_transformClassId = 0;
    PlayAnimationByNumber(ChooseIdle());
    ApplyWeaponForms();
    ApplyShownWeapons();
}

// ---------------------------------------------------------------- preview

uint32_t CAvChar::MakePreview(HHandle* composite, HHandle* model) {
    constexpr uint32_t SEQ_PREVIEW = 0x8985fc38;
    const CVector3 origin = {0, 0, 0};
    HModel made = nullptr;
    float scale = 1;
    // The preview follows what is seen now: the transformed body first, then a player's own look,
    // else the monster of the class.
    if (m_transformComposite) {
        *composite = CompositeCreateMonsterForAgent(m_agent, m_transformClassId, origin, &made, &scale);
    } else if (m_playerId) {
        const uint32_t appearance = CharCliCharClassGetData(m_classId).appearance;
        *composite = CompositeCreatePlayer(0, 0, appearance, origin, &made, &scale);
        // A new player composite starts without this character's equipment, so each slot's item is
        // copied over.
        if (*composite && m_composite)
            for (unsigned slot = 0; slot < ITEM_EQUIP_SLOTS; ++slot)
                CompositeSetSlot(*composite, slot, CompositeGetSlotItem(m_composite, slot), 0);
    } else {
        *composite = CompositeCreateMonsterForAgent(m_agent, m_classId, origin, &made, &scale);
    }
    if (made)
        ModelPlaySequence(made, SEQ_PREVIEW, 0);
    *model = made;
    // Success depends on the composite alone, so the model may still be null. Neither handle is
    // closed here; both are left to the caller.
    return *composite ? 1 : 0;
}
