/*
 * Runs the views of gadgets and of items lying in the world, from the making of their models to
 * their removal. A gadget's launch and key requests become actions in a queue, and timed triggers
 * taken from key times in its animations come back to OnTrigger, which fires the projectile, ends
 * the awaited keys or releases the items bound to the gadget. An item bound to an owner starts
 * hidden and shows only once it is released, by way of an effect model when one can be played. The
 * lists in s_gadget tie items to gadgets and pickers by agent id, so either view may come or go
 * first. Binding must come before the item's view is made, because the constructor looks for the
 * pending entry just once.
 */
#include "qv/agentview/avgadget.h"

#include <array>
#include <bit>
#include <cmath>
#include <initializer_list>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/model/model.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avpriv.h"
#include "qv/agentview/avproj.h"
#include "qv/agentview/avselect.h"
#include "qv/agentview/avseq.h"
#include "qv/agentview/avsound.h"
#include "qv/char/charcli.h"
#include "qv/composite/composite.h"
#include "qv/const/constcolor.h"
#include "qv/gadget/gadgetcli.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missionteam.h"

using IAgentView::ActionChar;
using IAgentView::CTrigger;

namespace avgadget {

constexpr uint32_t MODEL_FLAGS = 2;
constexpr unsigned GADGET_RENDER_GROUP = 3;
// Equal to what Close passes when its flags are 0: 4 | 3.
constexpr uint32_t GADGET_REST_PLAY = 7;
constexpr uint32_t ITEM_REST_PLAY = 3;
constexpr uint32_t LAUNCH_PLAY = 4;
constexpr uint32_t SCALE_UNSCALED = 100;
// Either bit is enough: kind flags of 4 pass the test in Filter, kind flags of 1 do not.
constexpr uint32_t GADGET_TARGETABLE = 0x6;
constexpr uint32_t MARK_ART = 1;
constexpr uint32_t MARK_SELECTED = 0xff00ff00;
// The green of MARK_SELECTED at alpha 0x60, which is 96 of 255.
constexpr uint32_t MARK_OTHER = 0x6000ff00;
constexpr uint32_t GADGET_NAME_COLOR = 0xffffff00;
constexpr uint32_t GADGET_NAME_AMBIENT = 0xc0ffff00;  // the same at alpha 192
constexpr uint32_t ITEM_NAME_MINE = 255;
constexpr uint32_t ITEM_NAME_OTHER = 254;
constexpr uint32_t ITEM_NAME_GREY = 0xff808080;
constexpr uint32_t TEXT_OWNED_BY = 2502;
// The highlight's text is sent as soon as it is asked for: one buffer serves.
CArray<char16_t> s_highlightText;
constexpr uint32_t ITEM_TYPE_NONE = 0xffffffff;  // an item the item client does not hold
// The item types still drawn while the manager's cinematic flag is set; CAvItem::Render tests both
// entries by index.
constexpr uint32_t CINEMATIC_ITEM_TYPES[] = {6, 21};
constexpr unsigned EMBLEM_RESOLUTION = 0;

// Holds agent ids, not view pointers, so a pair may outlive either view; users look the view up
// again and must expect none.
struct ItemPair {
    uint32_t item;
    uint32_t other;  // the gadget, or the picker
};
struct GadgetState {
    CArray<ItemPair> gadgetItems;  // {item, gadget}: released when the gadget opens
    CArray<uint32_t> pendingItems;  // items whose views start hidden
    CArray<ItemPair> pickups;       // {item, picker}
};
// Shared by all gadget and item views; AvGadgetShutdown empties it.
GadgetState s_gadget;

// Entries go by moving the last one into the hole.
template <class T>
void RemoveAt(CArray<T>* array, unsigned index) {
    (*array)[index] = (*array)[array->Count() - 1];
    // Removing the last entry works too: it is copied onto itself and cut off. The order is not
    // kept, so a loop that removes must look at the same index again before it moves on.
    array->SetCount(array->Count() - 1);
}

// None for file 0 (a kind or item the clients do not hold).
HModel CreateFileModel(uint32_t fileId, const CVector3& position, uint32_t flags) {
    // File 0 must be caught here, before a path is made of it; callers take null to mean that
    // there is nothing to show.
    if (!fileId)
        return nullptr;
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    return ModelCreate(path, position, flags, nullptr);
}

// Changes the texture itself, so a tint that may be repeated has to start from a refreshed
// texture, as TintSlot does.
void AdjustTexture(HGrTexture texture, const ConstColorRecord& record) {
    GrTextureAdjust(texture, record.c[0], record.c[1], record.c[2], record.c[3], record.c[4]);
}

// The controlled agent as the manager keeps it, view or not: an item
// reserved for it is mine before its view comes.
uint32_t Controlled() {
    return avmanager::s_manager.controlled;
}

// ITEM_TYPE_NONE matches neither cinematic type and lies past the sound table, so an item that is
// not held is skipped in cinematics and gets the default sounds.
uint32_t ItemType(uint32_t itemId) {
    return ItemCliValidate(itemId) ? ItemCliGetData(itemId).type : ITEM_TYPE_NONE;
}

// An action carries 32-bit words only, so floats travel as their bit patterns: 1.5f is stored as
// 0x3fc00000 and comes back exactly, where a plain conversion would give 1.
float BitsFloat(uint32_t bits) {
    return std::bit_cast<float>(bits);
}
uint32_t FloatBits(float value) {
    return std::bit_cast<uint32_t>(value);
}

}  // namespace avgadget

// ---------------------------------------------------------------- gadget

CAvGadget::CAvGadget(uint32_t agent, uint32_t gadgetId) : CAvAgent(agent, AV_TYPE_GADGET), m_gadgetId(gadgetId) {
    using namespace avgadget;
    const GadgetKind& kind = GadgetCliGetKind(gadgetId);
    HModel model = CreateFileModel(kind.modelFileId, m_position, MODEL_FLAGS);
    if (!model)
        return;
    // The local handle is closed right after this and the model is used on through m_model, so the
    // view must hold a reference of its own by then.
    SetModel(model);
    HandleClose(model);
    ModelSetRenderGroup(m_model, GADGET_RENDER_GROUP);
    // The scale byte comes from the gadget records: 0 would give the model
    // a scale of 0, so it counts as unscaled.
    uint32_t scale = kind.scalePercent & 0xff;
    // Only the low byte counts: 0x196 is read as 0x96, that is 150, and scales the model by 1.5.
    if (!scale) {
        LogMsg(2, "(AgentId=%u) gadget kind %u has scale 0; drawn unscaled", agent, gadgetId);
        scale = SCALE_UNSCALED;
    }
    if (scale != SCALE_UNSCALED)
        SetScale(float(scale) * 0.01f, true);
    ModelPlaySequence(m_model, AV_GADGET_SEQ_REST, GADGET_REST_PLAY);
}

// Drops what is queued without firing it. Triggers were made with this view as their target, so
// they must be gone before it is; each is unlinked first so that Head moves on.
CAvGadget::~CAvGadget() {
    while (CTrigger* trigger = m_triggerList.Head()) {
        trigger->ownerLink.Unlink();
        AvTriggerCancel(trigger);
    }
    while (ActionChar* action = m_actionList.Head())
        AvActionCharFree(action);
}

void CAvGadget::GetMarkStyle(bool selected, AvMarkStyle* out) {
    *out = {selected ? avgadget::MARK_SELECTED : avgadget::MARK_OTHER, avgadget::MARK_ART};
}

void CAvGadget::GetNameplate(AvNameplate* out, AvHighlight* highlight) {
    *out = {GadgetCliGetName(m_agent), 0, avgadget::GADGET_NAME_COLOR, avgadget::GADGET_NAME_AMBIENT, 0};
    if (highlight)
        *highlight = {};
}

void CAvGadget::Reset() {
    // Launches and landings due fire now (the flush flags of the trigger
    // types), the rest is dropped; the keys the world view awaits for this
    // gadget end.
    unsigned count = 0;
    // The count is taken before anything fires because FireLaunch posts a landing at the tail.
    // With one launch queued the count is 1: the launch fires, and the landing it posts is left
    // for the last loop to cancel instead of being fired in this pass.
    for (CTrigger* t = m_triggerList.Head(); t; t = m_triggerList.Next(t))
        ++count;
    for (unsigned i = 0; i < count; ++i) {
        // The head is fetched anew each time, since firing a trigger can change the list and a
        // kept pointer could be stale.
        CTrigger* trigger = m_triggerList.Head();
        if (!trigger)
            break;
        // The type is checked against the table's size before it is used as an index.
        if (trigger->type < AV_CHAR_TRIGGER_TYPES && g_charTriggerTypes[trigger->type].flush) {
            AvTriggerFire(trigger);
        } else {
            trigger->ownerLink.Unlink();
            AvTriggerCancel(trigger);
        }
    }
    // Actions stay in this list while they wait under a trigger, so this also finds keys whose
    // landing was posted during the loop above.
    while (ActionChar* action = m_actionList.Head()) {
        if (action->code == AV_ACTION_AWAIT_KEY)
            AvCharCancelWorldKey(action->p[0]);
        AvActionCharFree(action);
    }
    while (CTrigger* trigger = m_triggerList.Head()) {
        trigger->ownerLink.Unlink();
        AvTriggerCancel(trigger);
    }
}

bool CAvGadget::Render(bool culled, float elapsed, CArray<HGrModel>* list) {
    if (culled)
        return false;
    // The fade is brought up to date before the opacity is read, so that a view that has just
    // faded out is not drawn.
    UpdateFade();
    if (!m_opacity || !m_model)
        return false;
    ModelRender(m_model, elapsed, list, 0);
    m_state |= AV_STATE_DRAWN;
    return true;
}

// The penalty is written even when the gadget is refused, so the caller can read it either way.
bool CAvGadget::Filter(uint32_t mask, float* penalty) {
    *penalty = 0;
    return (mask & AV_TYPE_GADGET) && (AvGadgetKindFlags(this) & avgadget::GADGET_TARGETABLE) &&
           !(m_state & AV_STATE_DISABLED);
}

void CAvGadget::OnTrigger(const CTrigger* trigger) {
    // Landings and launches free the actions hanging under the trigger, which the const parameter
    // would not allow.
    CTrigger* own = const_cast<CTrigger*>(trigger);
    switch (trigger->type) {
    case AV_GADGET_TRIGGER_OPEN: {
        if (trigger->value != AV_GADGET_SEQ_OPEN)
            return;
        CArray<avgadget::ItemPair>& pairs = avgadget::s_gadget.gadgetItems;
        for (unsigned i = 0; i < pairs.Count();) {
            if (pairs[i].other != m_agent) {
                ++i;
                continue;
            }
            // The id is copied out because RemoveAt overwrites this slot with the last pair; i
            // stays put so that the moved pair is looked at next.
            const uint32_t item = pairs[i].item;
            avgadget::RemoveAt(&pairs, i);
            // An item whose view is gone is passed over, and its pair is dropped all the same.
            if (CAvItem* view = AvItemFind(item))
                view->Release(true);
        }
        return;
    }
    case AV_GADGET_TRIGGER_LANDED:
        // Every key under it ends: a landing carries one, the keys queued
        // without a launch share one trigger.
        while (ActionChar* action = own->actions.Head()) {
            // The key is read out of the action before the action is freed; freeing it must also
            // take it off this list, or the loop would not end.
            AvCharCancelWorldKey(action->p[0]);
            AvActionCharFree(action);
        }
        return;
    case AV_GADGET_TRIGGER_LAUNCH:
        FireLaunch(own);
        return;
    default:
        return;
    }
}

// Putting the trigger in the view's own list is what lets FindTrigger, Reset and the destructor
// reach it.
CTrigger* CAvGadget::PostTrigger(uint32_t type, float delay) {
    CTrigger* trigger = AvTriggerCreateForAgent(type, delay, 0, this, m_agent);
    m_triggerList.InsertTail(trigger);
    return trigger;
}

// A fired trigger is passed over: an action put under it would wait for a firing that has already
// happened.
CTrigger* CAvGadget::FindTrigger(uint32_t type) {
    for (CTrigger* t = m_triggerList.Head(); t; t = m_triggerList.Next(t))
        if (t->type == type && !t->fired)
            return t;
    return nullptr;
}

// The first action of code that waits under no trigger goes under it.
void CAvGadget::AttachWaiting(CTrigger* trigger, uint32_t code) {
    // An action sits in two lists at once, the view's queue and, through triggerLink, its
    // trigger's. The queue is walked from the head, so the oldest waiting action goes first; when
    // none waits the trigger stays empty.
    for (ActionChar* a = m_actionList.Head(); a; a = m_actionList.Next(a))
        if (a->code == code && !a->triggerLink.IsLinked()) {
            trigger->actions.InsertTail(a);
            return;
        }
}

// Counts actions under a trigger as well as those still waiting for one.
unsigned CAvGadget::CountActions() const {
    unsigned count = 0;
    for (const ActionChar* a = m_actionList.Head(); a; a = m_actionList.Next(a))
        ++count;
    return count;
}

// Plays the opening and posts the trigger that releases the bound items. That trigger is posted
// even without a model, a sequence or a finite key time, with delay 0, since the items would
// otherwise stay hidden.
void CAvGadget::Open(uint32_t flags) {
    float delay = 0;
    const int index = m_model ? AvSeqPick(m_model, AV_GADGET_SEQ_OPEN, 0) : -1;
    if (index >= 0) {
        // Flag 8 takes away play bit 4 and flag 2 takes away play bits 3: flags 0 give 7, flags 2
        // give 4, flags 8 give 3, and flags 10 give 0.
        ModelPlaySequenceIndex(m_model, unsigned(index), ((flags & 8) ? 0 : 4) | ((flags & 2) ? 0 : 3));
        const float key = AvSeqKeyTime(m_model, index, AV_SEQ_KEY_EXECUTE);
        delay = std::isfinite(key) ? key : 0;
    }
    AvTriggerCreateForAgent(AV_GADGET_TRIGGER_OPEN, delay, AV_GADGET_SEQ_OPEN, this, m_agent);
    m_state |= AV_STATE_ACTIVE;
}

// Without a rest sequence it asks for sequence 0 instead. The active state ends even when nothing
// can be played.
void CAvGadget::Close(uint32_t flags) {
    int index = m_model ? AvSeqPick(m_model, AV_GADGET_SEQ_REST, 0) : -1;
    if (index < 0 && m_model)
        index = AvSeqPick(m_model, 0, 0);
    // Here flag 4, not flag 2 as in Open, takes away play bits 3: flags 4 give 4, and flags 12
    // give 0.
    if (index >= 0)
        ModelPlaySequenceIndex(m_model, unsigned(index), ((flags & 8) ? 0 : 4) | ((flags & 4) ? 0 : 3));
    m_state &= ~AV_STATE_ACTIVE;
}

void CAvGadget::Launch() {
    int index = m_model ? AvSeqPick(m_model, AV_GADGET_SEQ_LAUNCH, 0) : -1;
    if (index < 0) {
        LogMsg(2, "Gadget lacks launch animation");
        // The model's first sequence, when it has one.
        if (m_model)
            ModelPlaySequence(m_model, AV_GADGET_SEQ_LAUNCH, avgadget::LAUNCH_PLAY);
        // The key time below is then looked up in the first sequence, the one just asked to play.
        index = 0;
    } else {
        ModelPlaySequenceIndex(m_model, unsigned(index), avgadget::LAUNCH_PLAY);
    }
    // Infinity stands for no key, so a gadget without a model takes the same way as one whose
    // animation lacks the key: it launches at once.
    float delay = m_model ? AvSeqKeyTime(m_model, index, AV_SEQ_KEY_EXECUTE) : INFINITY;
    if (!std::isfinite(delay)) {
        LogMsg(2, "Gadget launch animation lacks execute trigger");
        delay = 0;
    }
    // When no launch is queued yet the trigger stays empty, and QueueLaunch can still put one
    // under it until it fires.
    AttachWaiting(PostTrigger(AV_GADGET_TRIGGER_LAUNCH, delay), AV_ACTION_LAUNCH);
}

void CAvGadget::QueueLaunch(float x, float y, uint32_t plane, float seconds, uint32_t effect, uint32_t key) {
    using avgadget::FloatBits;
    ActionChar* action = AvActionCharAlloc();
    action->code = AV_ACTION_LAUNCH;
    action->agent = m_agent;
    action->queuedAt = float(AvTriggerGetClock());
    // FireLaunch reads these words by position (1 seconds, 2 effect, 3 and 4 the target, 5 its
    // plane), so a change of order must be made in both places.
    const uint32_t words[6] = {key, FloatBits(seconds), effect, FloatBits(x), FloatBits(y), plane};
    for (unsigned i = 0; i < 6; ++i)
        action->p[i] = words[i];
    m_actionList.InsertTail(action);
    // A launch started before its projectile was queued takes it.
    for (CTrigger* t = m_triggerList.Head(); t; t = m_triggerList.Next(t))
        if (t->type == AV_GADGET_TRIGGER_LAUNCH && !t->fired && t->actions.IsEmpty()) {
            // Only the first empty launch trigger takes the action, since it can wait under one
            // trigger at a time. If there is none, it waits until Launch posts one.
            t->actions.InsertTail(action);
            break;
        }
}

void CAvGadget::QueueKey(uint32_t key, uint32_t value) {
    ActionChar* action = AvActionCharAlloc();
    action->code = AV_ACTION_AWAIT_KEY;
    action->agent = m_agent;
    action->queuedAt = float(AvTriggerGetClock());
    action->p[0] = key;
    m_actionList.InsertTail(action);
    AvCharQueueWorldKey(key, value);
    // With a launch queued the key waits for its projectile to land
    // (FireLaunch); without one it ends at the next update.
    bool launchQueued = false;
    // Launches already under a trigger count too, because an action leaves the queue only when it
    // is freed. The key added above has another code and cannot match.
    for (ActionChar* a = m_actionList.Head(); a && !launchQueued; a = m_actionList.Next(a))
        launchQueued = a->code == AV_ACTION_LAUNCH;
    if (launchQueued)
        return;
    // Any landing not yet fired takes the key, including that of a projectile already in flight;
    // in that case the key ends when that projectile lands.
    CTrigger* landed = FindTrigger(AV_GADGET_TRIGGER_LANDED);
    if (!landed)
        landed = PostTrigger(AV_GADGET_TRIGGER_LANDED, 0);
    landed->actions.InsertTail(action);
}

void CAvGadget::FireLaunch(CTrigger* trigger) {
    using avgadget::BitsFloat;
    ActionChar* action = trigger->actions.Head();
    // A trigger that got no projectile by now ends here and posts no landing.
    if (!action)
        return;
    const float seconds = BitsFloat(action->p[1]);
    CVector3 start, end;
    GetAttachPoint(AV_GADGET_KEY_LAUNCH_POINT, &start);
    end.x = BitsFloat(action->p[3]);
    end.y = BitsFloat(action->p[4]);
    end.z = AvQueryGroundZ({end.x, end.y, action->p[5], 0}, 1.0f);
    // Without an effect file no projectile is drawn, but the landing below is still posted after
    // the same time, so a waiting key ends all the same.
    if (const uint32_t fileId = AvCharEffectFileId(action->p[2])) {
        char16_t path[4];
        FileMakeArchivePathId(fileId, path);
        AvProjCreate(path, start, end, seconds, 0);
    }
    AvActionCharFree(action);
    // Each landing takes one waiting key, the oldest first: with launches 1 and 2 and keys A and B
    // queued, the first launch to fire takes A and the second takes B.
    AttachWaiting(PostTrigger(AV_GADGET_TRIGGER_LANDED, seconds), AV_ACTION_AWAIT_KEY);
}

namespace avgadget {

// Refreshes the texture of the slot from its file and, for a colour id
// other than 0, tints it with the colour table's entry.
void TintSlot(HModel model, unsigned slot, HGrTexture texture, uint32_t colorId) {
    // Starting from the file's picture keeps a new tint from being laid over the last one. Colour
    // id 0 stops here and leaves the texture untinted; any other id must have an entry in the
    // colour table, as the result is dereferenced.
    ModelUpdateBlitTexture(model, slot);
    if (colorId)
        AdjustTexture(texture, *ConstColorGetInfo(colorId));
}

}  // namespace avgadget

void CAvGadget::SetColor(uint32_t colorId) {
    if (!m_model)
        return;
    unsigned slot = 2;
    HGrTexture texture = ModelGetBlitTexture(m_model, slot);
    // The assignment inside the call moves slot to 1 as well, so TintSlot refreshes the same slot
    // the texture came from.
    if (!texture)
        texture = ModelGetBlitTexture(m_model, slot = 1);
    if (!texture)
        return;
    avgadget::TintSlot(m_model, slot, texture, colorId);
    HandleClose(texture);
}

void CAvGadget::SetParty(uint32_t party) {
    // The party comes from the server: one the mission client does not hold
    // leaves the colour as it is.
    if (MissionCliGetMap() != MISSION_MAP_GAME || !MissionCliHasTeamParty(party)) {
        LogMsg(2, "(AgentId=%u) gadget party %u unknown; colour kept", m_agent, party);
        return;
    }
    const uint32_t colorId = MissionCliGetTeamPartyColor(party);
    // An emblem is drawn only on slot 2. A model without that slot falls back to SetColor, which
    // tries slot 1 and does nothing when there is no model.
    HGrTexture texture = m_model ? ModelGetBlitTexture(m_model, 2) : nullptr;
    if (!texture) {
        SetColor(colorId);
        return;
    }
    if (const GuildEmblem* emblem = MissionCliGetTeamPartyEmblem(party))
        CompositeDrawEmblem(texture, avgadget::EMBLEM_RESOLUTION, colorId, emblem);
    else
        avgadget::TintSlot(m_model, 2, texture, colorId);
    HandleClose(texture);
}

void CAvGadget::SetDisabled(bool on) {
    if (!on) {
        m_state &= ~AV_STATE_DISABLED;
        return;
    }
    // The state is set before the selection is dropped, so that Filter already refuses the gadget
    // while marks are updated. Enabling it again does not bring a selection back.
    m_state |= AV_STATE_DISABLED;
    SetSelected(false);
    SetSecondary(false);
}

uint32_t AvGadgetKindFlags(const CAvGadget* view) {
    return GadgetCliGetKind(view->m_gadgetId).flags;
}

// The type is tested before the static cast, because the agent's view may be of another kind; such
// an agent, or one without a view, gives 0.
uint32_t AvGetGadgetFlags(uint32_t agent) {
    CAvAgent* view = ManagerFindAgent(agent);
    return view && view->GetType() == AV_TYPE_GADGET ? AvGadgetKindFlags(static_cast<const CAvGadget*>(view)) : 0;
}

// ---------------------------------------------------------------- item

CAvItem::CAvItem(uint32_t agent, uint32_t itemId) : CAvAgent(agent, AV_TYPE_ITEM), m_itemId(itemId) {
    CreateModel();
    // AvItemBind put the agent id here. Finding it uses the entry up and leaves the view without
    // AV_STATE_ACTIVE, so Render and Filter pass it over until Release sets that state.
    CArray<uint32_t>& pending = avgadget::s_gadget.pendingItems;
    for (unsigned i = 0; i < pending.Count(); ++i)
        if (pending[i] == agent) {
            avgadget::RemoveAt(&pending, i);
            return;  // hidden until its owner releases it
        }
    m_state |= AV_STATE_ACTIVE;
    Appear();
}

// A pick-up pair must not outlast the view, or a later item under the same agent id could be taken
// for the one picked up.
CAvItem::~CAvItem() {
    if (m_state & AV_STATE_PICKUP) {
        CArray<avgadget::ItemPair>& pickups = avgadget::s_gadget.pickups;
        for (unsigned i = 0; i < pickups.Count(); ++i)
            if (pickups[i].item == m_agent) {
                avgadget::RemoveAt(&pickups, i);
                break;
            }
    }
    HandleCloseSafe(m_sparkle);
    // The effect is unlinked while both models are still held, and only then closed.
    if (m_release && m_model)
        ModelUnlink(m_model, AV_ITEM_KEY_RELEASE, m_release);
    HandleCloseSafe(m_release);
    m_sparkle = m_release = nullptr;
}

void CAvItem::GetMarkStyle(bool selected, AvMarkStyle* out) {
    *out = {selected ? avgadget::MARK_SELECTED : avgadget::MARK_OTHER, avgadget::MARK_ART};
}

void CAvItem::GetNameplate(AvNameplate* out, AvHighlight* highlight) {
    using namespace avgadget;
    if (highlight)
        *highlight = {};
    // An owner that has left the world is forgotten for good, and the item then counts as mine.
    if (m_owner && !AgentExists(m_owner))
        m_owner = 0;
    const bool mine = !m_owner || m_owner == Controlled();
    if (!ItemCliValidate(m_itemId)) {
        *out = {};
        return;
    }
    // Colour 0 is passed for my own items, with no colour set here; those reserved for others are
    // greyed.
    const uint32_t colour = mine ? 0 : ITEM_NAME_GREY;
    const char16_t* name = ItemCliComposeItemName(m_itemId, mine ? ITEM_NAME_MINE : ITEM_NAME_OTHER, 0);
    *out = {name, 1, colour, colour, 0};
    if (!highlight || !name)
        return;
    // The highlight names the item, and the character it belongs to.
    s_highlightText.Clear();
    TextAppendCodedStrBuf(&s_highlightText, name);
    uint32_t def = 0;
    void* object = nullptr;
    const bool character = m_owner && AgentGetDef(m_owner, &def, &object) && def == QV_AGENTDEF_CHAR;
    if (const char16_t* owner = character ? CharCliAgentGetName(m_owner) : nullptr)
        TextAppendCodedBuf(&s_highlightText, TEXT_OWNED_BY, {{TEXT_PARAM_CODED1, owner}});
    // Points into the shared buffer, so it holds only until the next highlight is composed.
    highlight->text = s_highlightText.Ptr();
}

// The base update is held back from SetPickedUp until AvItemPickedUp ends the pick-up.
void CAvItem::Update(float elapsed) {
    if (!(m_state & AV_STATE_PICKUP))
        CAvAgent::Update(elapsed);
}

bool CAvItem::PickTest(const CVector3& origin, const CVector3& direction, float* distance) {
    const AvCylinder& c = m_cylinders[1];
    // Up is negative z, so the span runs from the item's position to a smaller z: at z -200 and a
    // height of 50, if that is not below the minimum, it ends at -250. The minimum height and the
    // scaled radius make small items easier to hit.
    return PickSpan(origin, direction, distance, m_position.z,
                    m_position.z - std::fmax(c.height, AV_ITEM_PICK_HEIGHT_MIN), c.radius * AV_ITEM_PICK_RADIUS_SCALE);
}

bool CAvItem::Render(bool culled, float elapsed, CArray<HGrModel>* list) {
    if (culled)
        return false;
    if (ManagerTestFlags(MANAGER_FLAG_CINEMATIC)) {
        const uint32_t type = avgadget::ItemType(m_itemId);
        if (type != avgadget::CINEMATIC_ITEM_TYPES[0] && type != avgadget::CINEMATIC_ITEM_TYPES[1])
            return false;
    }
    UpdateFade();
    if (!(m_state & AV_STATE_ACTIVE) || !m_opacity)
        return false;
    // While the release effect exists it is passed on in place of the item's own model.
    if (HModel shown = m_release ? m_release : m_model)
        ModelRender(shown, elapsed, list, 0);
    if (m_sparkle)
        ModelRender(m_sparkle, elapsed, list, 0);
    m_state |= AV_STATE_DRAWN;
    return true;
}

// An owner that no longer exists counts as nobody, so its item is open to the filter.
bool CAvItem::OwnerIsOther() {
    return m_owner && AgentExists(m_owner) && m_owner != avgadget::Controlled();
}

bool CAvItem::Filter(uint32_t mask, float* penalty) {
    *penalty = 0;
    // An item bound to its owner is not there for anyone until released.
    if (!(mask & AV_TYPE_ITEM) || (m_state & AV_STATE_PICKUP) || !(m_state & AV_STATE_ACTIVE))
        return false;
    // Without the AV_FILTER_ITEM_MINE bit, items reserved for others pass as well.
    return !(mask & AV_FILTER_ITEM_MINE) || !OwnerIsOther();
}

void CAvItem::OnTrigger(const CTrigger* trigger) {
    // The trigger can come after Reload has closed the effect; the item has appeared by then, and
    // a second Appear would play the sound again.
    if (trigger->type != AV_ITEM_TRIGGER_RELEASED || !m_release)
        return;
    if (m_model)
        ModelUnlink(m_model, AV_ITEM_KEY_RELEASE, m_release);
    HandleClose(m_release);
    m_release = nullptr;
    Appear();
}

void CAvItem::CreateModel() {
    using namespace avgadget;
    // The item client makes the views of its own items; one it no longer
    // holds shows nothing.
    if (!ItemCliValidate(m_itemId))
        return;
    const ItemData& data = ItemCliGetData(m_itemId);
    HModel model = nullptr;
    if (data.flags & ITEM_FLAG_COMPOSITE) {
        model = CompositeCreateItemModel(m_itemId, m_position);
    } else {
        model = CreateFileModel(data.fileId, m_position, MODEL_FLAGS);
        // Only models made from a file are dyed here, on slot 1, and only when the dye is not the
        // default. The texture handle is ours and must be closed.
        if (model && !ConstItemColorIsDefault(data.dyeColor, data.flags))
            if (HGrTexture texture = ModelGetBlitTexture(model, 1)) {
                ConstColorRecord dye;
                ConstItemColorUnpack(data.dyeColor, data.flags, data.dyeByte, &dye);
                AdjustTexture(texture, dye);
                HandleClose(texture);
            }
    }
    if (!model)
        return;
    SetModel(model);
    HandleClose(model);
    ModelPlaySequence(m_model, AV_ITEM_SEQ_REST, ITEM_REST_PLAY);
    ModelSetPositionForward(m_model, m_position, m_forward);
}

void CAvItem::Appear() {
    using namespace avgadget;
    const bool valid = ItemCliValidate(m_itemId);
    // The sparkle is made once and kept when Appear runs again. An item the client does not hold
    // has no flags to forbid it, so it gets one.
    if (!m_sparkle && !(valid && (ItemCliGetData(m_itemId).flags & ITEM_FLAG_NO_SPARKLE)))
        m_sparkle = CreateFileModel(AV_ITEM_SPARKLE_FILE, m_position, 0);
    AvSoundPlayFile(AvItemSounds(ItemType(m_itemId)).appear, m_position, false);
    UpdateNotMine();
}

void CAvItem::Release(bool withEffect) {
    // Set before the effect starts, because Render draws nothing, the effect included, while the
    // item is not active.
    m_state |= AV_STATE_ACTIVE;
    if (withEffect && !m_release && m_model) {
        m_release = avgadget::CreateFileModel(AV_ITEM_RELEASE_FILE, m_position, 0);
        const int index = m_release ? AvSeqPick(m_release, 0, 0) : -1;
        if (index >= 0) {
            ModelLink(m_model, AV_ITEM_KEY_RELEASE, m_release, 0);
            ModelPlaySequenceIndex(m_release, unsigned(index), avgadget::LAUNCH_PLAY);
            float delay = AvSeqKeyTime(m_release, index, AV_SEQ_KEY_EXECUTE);
            // Without a finite key time the item appears when the effect's sequence ends.
            if (!std::isfinite(delay))
                delay = AvSeqDuration(m_release, index);
            AvTriggerCreateForAgent(AV_ITEM_TRIGGER_RELEASED, delay, 0, this, m_agent);
            return;  // it appears when the effect's key comes
        }
        // Reached when the effect has no file model or no sequence to play. It was never linked,
        // so closing is enough, and the item appears at once.
        HandleCloseSafe(m_release);
        m_release = nullptr;
    }
    Appear();
}

void CAvItem::SetOwner(uint32_t owner) {
    if (owner == m_owner)
        return;
    m_owner = owner;
    AvSelectRefresh(m_agent);
    // A hidden item is left alone, since Appear works the state out when it is released.
    if (m_state & AV_STATE_ACTIVE)
        UpdateNotMine();
}

void CAvItem::UpdateNotMine() {
    // Items with this flag are marked as not mine whoever owns them, the controlled agent
    // included.
    const bool reserved = ItemCliValidate(m_itemId) && (ItemCliGetData(m_itemId).flags & ITEM_FLAG_NOT_ON_OTHERS);
    SetState(AV_STATE_NOT_MINE, reserved || (m_owner && m_owner != avgadget::Controlled()));
}

void CAvItem::Reload() {
    // A release effect still playing goes with the model it is linked to:
    // the item shows at once.
    const bool releasing = m_release != nullptr;
    if (releasing) {
        if (m_model)
            ModelUnlink(m_model, AV_ITEM_KEY_RELEASE, m_release);
        HandleClose(m_release);
        m_release = nullptr;
    }
    // The old model goes first, so an item the client no longer holds is left with no model at
    // all.
    if (m_model)
        ReleaseModel();
    CreateModel();
    if (releasing)
        Appear();
}

void CAvItem::SetPickedUp(uint32_t picker) {
    // The pair and the state belong together: AvItemPickedUp finds the item by the pair, while the
    // destructor looks for a pair only when the state is set.
    avgadget::s_gadget.pickups.Add({m_agent, picker});
    m_state |= AV_STATE_PICKUP;
}

// ---------------------------------------------------------------- module

CAvGadget* AvGadgetFind(uint32_t agent) {
    return dynamic_cast<CAvGadget*>(ManagerFindGadget(agent));
}
CAvItem* AvItemFind(uint32_t agent) {
    return dynamic_cast<CAvItem*>(ManagerFindItem(agent));
}

void AvCreateGadget(uint32_t agent, uint32_t gadgetId) {
    if (!AvFwdAgentOk("AvCreateGadget", agent))
        return;
    // Unlike AvCreateItem, which replaces an earlier view, this refuses when the agent already has
    // one.
    if (ManagerFindAgent(agent)) {
        AvFwdDrop("AvCreateGadget", agent, "!ManagerFindAgent(agent)");
        return;
    }
    ManagerAddAgent(new CAvGadget(agent, gadgetId));
}

void AvCreateItem(uint32_t agent, uint32_t itemId) {
    if (!AvFwdAgentOk("AvCreateItem", agent))
        return;
    if (CAvAgent* old = ManagerFindAgent(agent)) {
        LogMsg(2, "Agentview type %u replaced by item", old->GetType());
        // The old view must be gone before the new one is added under the same agent id.
        ManagerRemoveAgent(old);
    }
    ManagerAddAgent(new CAvItem(agent, itemId));
}

void AvItemBind(uint32_t item, uint32_t owner) {
    CAvAgent* view = ManagerFindAgent(owner);
    // With no owner view the item is not marked pending, so its view shows at once instead of
    // waiting for a release nobody would give.
    if (!view)
        return;
    avgadget::s_gadget.pendingItems.Add(item);
    if (view->GetType() == AV_TYPE_CHAR)
        AvCharBindItem(item, owner);
    else if (view->GetType() == AV_TYPE_GADGET)
        avgadget::s_gadget.gadgetItems.Add({item, owner});
}

void AvItemPickedUp(uint32_t picker) {
    CArray<avgadget::ItemPair>& pickups = avgadget::s_gadget.pickups;
    for (unsigned i = 0; i < pickups.Count();) {
        if (pickups[i].other != picker) {
            ++i;
            continue;
        }
        // Copied before RemoveAt fills the slot with another pair; i is not advanced, so that pair
        // is tested next.
        const uint32_t item = pickups[i].item;
        avgadget::RemoveAt(&pickups, i);
        CAvItem* view = AvItemFind(item);
        if (!view)
            continue;
        // Only the controlled agent's own pick-ups are heard and announced to the interface; the
        // view is removed for any picker.
        if (picker == avgadget::Controlled()) {
            AvSoundPlayFile(AvItemSounds(avgadget::ItemType(view->m_itemId)).pickUp, view->GetPosition(), true);
            uint32_t itemId = view->m_itemId;
            FrameBroadcastMsg(UI_MSG_ITEM_PICKED_UP, &itemId, nullptr);
        }
        // The pair is already gone, so the state is cleared to spare the destructor a search for
        // it.
        view->m_state &= ~AV_STATE_PICKUP;
        ManagerRemoveAgent(view);
    }
}

void AvItemRemove(CAvItem* view) {
    if (view->GetState() & AV_STATE_PICKUP) {
        // The picker's view ends the pick-up; one that has gone never will.
        for (const avgadget::ItemPair& pair : avgadget::s_gadget.pickups)
            if (pair.item == view->GetAgentId() && AvCharFind(pair.other))
                return;
    }
    // If the picker's view has gone, the destructor also drops the pair left in the pick-up list.
    ManagerRemoveAgent(view);
}

void AvItemHandTo(CAvItem* view, uint32_t picker) {
    // Without a character view for the picker nothing would end the pick-up, so the item goes at
    // once.
    if (AvCharFind(picker))
        view->SetPickedUp(picker);
    else
        AvItemRemove(view);
}

// The not-mine state is stored in each view and compares its owner with the controlled agent, so
// it is stale after that agent changes until this has run.
void AvItemsUpdateNotMine() {
    // Every item view, also those a filter would pass over (hidden, being
    // picked up).
    for (uint32_t agent = 0; agent < ManagerGetTableCount(); ++agent)
        if (CAvItem* view = AvItemFind(agent))
            view->UpdateNotMine();
}

// Frees only the lists of ids; the views themselves belong to the manager.
void AvGadgetShutdown() {
    avgadget::s_gadget.gadgetItems.Free();
    avgadget::s_gadget.pendingItems.Free();
    avgadget::s_gadget.pickups.Free();
}

unsigned AvGadgetCountPending() {
    return avgadget::s_gadget.pendingItems.Count();
}
unsigned AvGadgetCountPickups() {
    return avgadget::s_gadget.pickups.Count();
}
unsigned AvGadgetCountBound(uint32_t gadget) {
    unsigned count = 0;
    for (const avgadget::ItemPair& pair : avgadget::s_gadget.gadgetItems)
        count += pair.other == gadget;
    return count;
}

// ---------------------------------------------------------------- item sounds

namespace avgadget {

constexpr AvItemSound ITEM_SOUND_DEFAULT = {91607, 91614};

constexpr std::array<AvItemSound, AV_ITEM_SOUND_TYPES> ItemSoundTable() {
    std::array<AvItemSound, AV_ITEM_SOUND_TYPES> table{};
    // Types in no row keep the default: 15 gets {91612, 91613}, while 3 stays at {91607, 91614}.
    table.fill(ITEM_SOUND_DEFAULT);
    const struct {
        std::initializer_list<unsigned> types;
        AvItemSound sound;
    } rows[] = {
        {{0, 19}, {91602, 91603}},         {{2, 15, 16, 24}, {91612, 91613}}, {{4, 13, 27, 32}, {91617, 91618}},
        {{5, 26}, {91626, 91627}},         {{7}, {91604, 91605}},             {{10}, {91619, 91620}},
        {{20}, {91606, 91611}},
    };
    for (const auto& row : rows)
        for (unsigned type : row.types)
            table[type] = row.sound;
    return table;
}
// Built at compile time, so a row naming a type outside the table fails to compile instead of
// writing past it.
constexpr std::array<AvItemSound, AV_ITEM_SOUND_TYPES> ITEM_SOUNDS = ItemSoundTable();

}  // namespace avgadget

AvItemSound AvItemSounds(uint32_t itemType) {
    // Types past the table, ITEM_TYPE_NONE among them, get the default pair.
    return itemType < AV_ITEM_SOUND_TYPES ? avgadget::ITEM_SOUNDS[itemType] : avgadget::ITEM_SOUND_DEFAULT;
}
