// What the agent frames' least forms kept, for the tests.
#pragma once

#include <cstdint>

#include "qv/ui/game/agenttext/agenttext.h"

struct AgentTextRecord {
    int (*proc)(const FrameMsgHdr*, void*, void*);
    uint32_t createWords[4];  // the create record's first words (those the kinds define)
    uint32_t lastMsg;
};
struct AgentTextCounts {
    uint32_t avoidUpdates;
    uint32_t destroys;
    uint32_t partyResets;
};

// The frame's record, null when no agent frame has that id.
const AgentTextRecord* AgentTextFind(uint32_t frameId);
const AgentTextCounts& AgentTextGetCounts();
void AgentTextTestReset();
