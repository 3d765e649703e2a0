// Test access to what the pointer input asks of the character client and
// the frame system (test support, gmpointer_testsupport.cpp, not in the
// program).
#pragma once

#include <cstdint>
#include <vector>

// One request: the party selection messages 74 {player} and 72 {agent},
// the agent action 40 {action, agent}; and the view's cursor, set to an art
// file id or cleared (0).
struct GmPointerTestSend {
    uint32_t msg;
    uint32_t a, b;
    bool operator==(const GmPointerTestSend&) const = default;
};

// On: the requests and the starts of mouse look (by button) are noted in
// place of being made, and the cursor's changes are noted (and still
// made). The notes start empty either way.
void GmPointerTestSetRecorder(bool on);
std::vector<GmPointerTestSend> GmPointerTestTakeSends();
std::vector<uint32_t> GmPointerTestTakeCursors();
std::vector<uint32_t> GmPointerTestTakeLooks();
