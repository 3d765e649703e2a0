// Gadget and item views: chests, doors and launchers, and items lying on
// the ground.
//
// A gadget view shows the gadget client's kind (model file, targetable
// flags, scale byte): it rests, opens and closes, launches projectiles from
// its launch point and takes a team colour or a party's emblem. An item
// view shows the item client's item with its sparkle; an item reserved for
// someone else carries AV_STATE_NOT_MINE (grey nameplate, no ambient name).
//
// Bound items: an item that drops out of a chest or a creature is announced
// (AvBindItem) before its view is made; the view then starts hidden and
// unpickable until its owner releases it: a gadget when its open sequence
// reaches its execute key, a character when it dies. The release plays the
// release effect and the item appears (sparkle, appear sound) when the
// effect's key comes.
//
// Launches: the gadget client queues the launch and the key the world view
// awaits, then starts the launch animation. At the animation's execute key
// the projectile leaves the launch point; when it lands the awaited key
// ends, so what waits for it happens at the impact.
//
// Pick-ups: an item handed to a character stays until the character's
// pick-up animation reaches its key (AvItemPickedUp), then goes; the
// controlled character's pick-up is heard and told to the interface.
//
// The calls of the gadget and item clients are forwards generated with the
// character's (avcharfwd.txt). Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/list.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avcharaction.h"
#include "qv/agentview/avtrigger.h"

// State bits of the gadget and item views.
enum : uint32_t {
    AV_STATE_ACTIVE = 0x8000,     // gadget: opened; item: visible
    AV_STATE_PICKUP = 0x10000,    // item: being picked up
    AV_STATE_DISABLED = 0x20000,  // gadget: not selectable
};

// Archive files, sequences and attachment keys of the two views.
inline constexpr uint32_t AV_ITEM_SPARKLE_FILE = 23098;
inline constexpr uint32_t AV_ITEM_RELEASE_FILE = 84584;
inline constexpr uint32_t AV_GADGET_SEQ_REST = 0x36f05e31;
inline constexpr uint32_t AV_GADGET_SEQ_OPEN = 0x35e6ae29;
inline constexpr uint32_t AV_GADGET_SEQ_LAUNCH = 0x6ebf21c4;
inline constexpr uint32_t AV_ITEM_SEQ_REST = 0x303e5306;
inline constexpr uint32_t AV_GADGET_KEY_LAUNCH_POINT = 34894;
inline constexpr uint32_t AV_ITEM_KEY_RELEASE = 36543;
inline constexpr uint32_t AV_SEQ_KEY_EXECUTE = 1;
inline constexpr float AV_ITEM_PICK_RADIUS_SCALE = 1.5f;
inline constexpr float AV_ITEM_PICK_HEIGHT_MIN = 25.0f;

// The views' trigger types.
enum : uint32_t {
    AV_GADGET_TRIGGER_OPEN = 0,      // value: the open sequence's id
    AV_GADGET_TRIGGER_LANDED = 14,   // a projectile landed: the awaited key ends
    AV_GADGET_TRIGGER_LAUNCH = 15,   // the launch animation's execute key
    AV_ITEM_TRIGGER_RELEASED = 20,   // the release effect's key
};

// Filter mask bit: only items that are not reserved for somebody else.
inline constexpr uint32_t AV_FILTER_ITEM_MINE = 0x1000000;
// The interface hears of the controlled character's pick-up (the item id).
inline constexpr uint32_t UI_MSG_ITEM_PICKED_UP = 0x100000f4;

class CAvGadget : public CAvAgent {
public:
    CAvGadget(uint32_t agent, uint32_t gadgetId);
    ~CAvGadget() override;

    void GetMarkStyle(bool selected, AvMarkStyle* out) override;
    void GetNameplate(AvNameplate* out, AvHighlight* highlight) override;
    void Reset() override;
    bool Render(bool culled, float elapsed, CArray<HGrModel>* list) override;
    bool Filter(uint32_t mask, float* penalty) override;
    void OnTrigger(const IAgentView::CTrigger* trigger) override;

    // Flags 2: animate (else it jumps to the end); 8: loop.
    void Open(uint32_t flags);
    // Flags 4: animate; 8: loop.
    void Close(uint32_t flags);
    void Launch();
    // A projectile of the effect for the next launch, to the point.
    void QueueLaunch(float x, float y, uint32_t plane, float seconds, uint32_t effect, uint32_t key);
    // A key the world view awaits until the next projectile lands.
    void QueueKey(uint32_t key, uint32_t value);
    void SetColor(uint32_t colorId);
    void SetParty(uint32_t party);
    void SetDisabled(bool on);

    unsigned CountActions() const;

    uint32_t m_gadgetId;
    // Every queued launch and key; those not yet under a trigger wait for
    // the launch (launches) or the landing (keys).
    CListDecl<IAgentView::ActionChar, &IAgentView::ActionChar::queueLink> m_actionList;
    CListDecl<IAgentView::CTrigger, &IAgentView::CTrigger::ownerLink> m_triggerList;

private:
    void FireLaunch(IAgentView::CTrigger* trigger);
    IAgentView::CTrigger* PostTrigger(uint32_t type, float delay);
    IAgentView::CTrigger* FindTrigger(uint32_t type);
    void AttachWaiting(IAgentView::CTrigger* trigger, uint32_t code);
};

class CAvItem : public CAvAgent {
public:
    CAvItem(uint32_t agent, uint32_t itemId);
    ~CAvItem() override;

    void GetMarkStyle(bool selected, AvMarkStyle* out) override;
    void GetNameplate(AvNameplate* out, AvHighlight* highlight) override;
    void Update(float elapsed) override;
    bool PickTest(const CVector3& origin, const CVector3& direction, float* distance) override;
    bool Render(bool culled, float elapsed, CArray<HGrModel>* list) override;
    bool Filter(uint32_t mask, float* penalty) override;
    void OnTrigger(const IAgentView::CTrigger* trigger) override;

    void CreateModel();
    void Appear();
    void Release(bool withEffect);
    void SetOwner(uint32_t owner);
    void UpdateNotMine();
    void Reload();
    void SetPickedUp(uint32_t picker);

    uint32_t m_owner = 0;  // the agent it is reserved for; 0 none
    uint32_t m_itemId;
    HModel m_release = nullptr;  // the release effect while it plays
    HModel m_sparkle = nullptr;

private:
    bool OwnerIsOther();
};

// The agent's gadget or item view, null when it has none.
CAvGadget* AvGadgetFind(uint32_t agent);
CAvItem* AvItemFind(uint32_t agent);

// The gadget client's view of a new gadget agent. The server names the
// agent: one that already has a view, or an id at or above AGENT_ID_LIMIT,
// is logged and the call dropped.
void AvCreateGadget(uint32_t agent, uint32_t gadgetId);
// The item client's view of an item agent; a view the agent has already,
// of any type, is replaced (logged with its type).
void AvCreateItem(uint32_t agent, uint32_t itemId);

// The item (agent) will drop out of owner: its view starts hidden until the
// owner releases it. Nothing when the owner has no view.
void AvItemBind(uint32_t item, uint32_t owner);
// The character picker's pick-ups end: their item views go.
void AvItemPickedUp(uint32_t picker);
// The item view goes, unless a pick-up holds it (the pick-up removes it
// later); a pick-up whose character view has gone holds it no longer.
void AvItemRemove(CAvItem* view);
// The item is handed to picker: held until the picker's pick-up ends when
// the picker has a character view, else removed.
void AvItemHandTo(CAvItem* view, uint32_t picker);
// Every item view recomputes AV_STATE_NOT_MINE (the controlled agent
// changed).
void AvItemsUpdateNotMine();
// The word of the gadget kind's flags (bits 0x6: targetable).
uint32_t AvGadgetKindFlags(const CAvGadget* view);
// The module's arrays, freed with the views (AvDestroyAll).
void AvGadgetShutdown();
unsigned AvGadgetCountPending();
unsigned AvGadgetCountPickups();
unsigned AvGadgetCountBound(uint32_t gadget);

// The sounds of an item on the ground by its item type byte: the file it
// appears with and the one its pick-up plays. Type bytes come from the
// server: those past the table's 33 entries, and types without an entry,
// take the default pair.
struct AvItemSound {
    uint32_t appear;
    uint32_t pickUp;
};
inline constexpr unsigned AV_ITEM_SOUND_TYPES = 33;
AvItemSound AvItemSounds(uint32_t itemType);
