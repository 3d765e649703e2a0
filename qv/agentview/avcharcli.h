// What the character client hands to the character views of its agents.
//
// The character views are not built yet, so these keep the names and
// arguments of the calls and record each one in the call log (the client's
// tests read them there); the views take them over when they exist.
#pragma once

#include <cstdint>

// The profession bytes of the agent's character data and its view, and UI
// message 0x1000001d {agent, primary, secondary} (asserts "agent" for 0).
void AvCharSetProfessions(uint32_t agent, uint32_t primary, uint32_t secondary);
// The agent's character data back to its defaults (the agent left).
void AvCharDataResetApi(uint32_t agent);
// The view re-dressed as an NPC class, and back to its own class.
void AvCharStartTransform(uint32_t agent, uint32_t classId);
void AvCharEndTransform(uint32_t agent);
// The view rebuilds its appearance from the character records.
void AvCharRefresh(uint32_t agent);
