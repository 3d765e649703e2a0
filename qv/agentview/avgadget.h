// Gadget and item views: chests, doors and launchers, and items lying on
// the ground.
//
// This holds what the views are made with (the gadget or item id); their
// models, opening, launching and pick-up join the classes as they are
// built. The calls of the gadget and item clients are forwards generated
// with the character's (avcharfwd.txt). Game thread only.
#pragma once

#include <cstdint>

#include "qv/agentview/avagent.h"

class CAvGadget : public CAvAgent {
public:
    CAvGadget(uint32_t agent, uint32_t gadgetId);
    bool Render(bool culled, float elapsed, CArray<HGrModel>* list) override;

    uint32_t m_gadgetId;
};

class CAvItem : public CAvAgent {
public:
    CAvItem(uint32_t agent, uint32_t itemId);
    bool Render(bool culled, float elapsed, CArray<HGrModel>* list) override;

    uint32_t m_itemId;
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
