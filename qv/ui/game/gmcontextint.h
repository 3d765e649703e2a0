// The in-game context's inside: the skill icon cache and the reads the
// party tests make of the agents and the mission, which tests replace.
#pragma once

#include <cstdint>

namespace Controls {
class TextureCache;
}

extern Controls::TextureCache* g_skillIconCache;
extern unsigned g_skillIconCacheRefs;

struct GmPartyReads {
    bool (*isObserver)();
    uint32_t (*ownPlayer)();       // 0 unknown
    uint32_t (*controlledAgent)();  // 0 none
    uint32_t (*agentPlayer)(uint32_t agent);  // 0 none
    uint32_t (*agentFlags)(uint32_t agent);   // the character flags
};
extern GmPartyReads g_gmPartyReads;
// Null restores the clients' reads.
void GmContextTestSetPartyReads(const GmPartyReads* reads);
