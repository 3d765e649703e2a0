// The character client's object of every character agent (agent
// definition 1): made by the definition's factory when the agent system
// creates the agent, linked in the client's list, deleted when the agent
// goes. It holds the agent's character class (the create message's
// definition value) and the words of the agent record the client reads:
// the class override, the composite mask and what the agent holds.
//
// Movement, equipment and the controlled character's behaviour are not
// built yet: the object is only the agent's record.
#pragma once

#include <cstdint>

#include "base/rtl/list.h"
#include "engine/agent/agent.h"

inline constexpr unsigned CHAR_EQUIP_SLOTS = 9;

class CCharCliChar {
public:
    CListLink m_link;
    uint32_t m_agent = 0;
    uint32_t m_class = 0;          // character class id
    uint32_t m_classOverride = 0;  // 0 none; wins for appearance lookups
    uint32_t m_compositeMask = 0;  // bit n hides the n-th composite of an NPC class
    uint32_t m_holdState = 0;      // CHAR_HOLD_STATE_HOLDING while it holds m_heldAgent
    uint32_t m_heldAgent = 0;
    uint32_t m_equipment[CHAR_EQUIP_SLOTS] = {};
};

// The factory of agent definition 1 and its notification procedure.
void CharCliCharCreate(uint32_t agent, uint32_t defValue, void* serverData,
                       AgentNotifyFunc* notifyFunc, void** object, float radius[3],
                       uint32_t mask[3]);
void CharCliCharNotify(const AgentNotify* notify);

// The object of a character agent; null when the agent does not exist or
// is no character.
CCharCliChar* CharCliCharFind(uint32_t agent);
