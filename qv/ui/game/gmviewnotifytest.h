// Test access to what the game view's answers ask of the item, trade and
// character clients and of the event loop (test support,
// gmviewnotify_testsupport.cpp, not in the program).
#pragma once

#include <cstdint>
#include <vector>

// One call: the item client's salvage messages 126 and 128 and its moves,
// the trade client's cancel, the character client's item uses and the
// event loop's quit.
enum : uint32_t {
    GMNOTIFY_CALL_ITEM_126,
    GMNOTIFY_CALL_ITEM_128,
    GMNOTIFY_CALL_MOVE,           // a: item, b: bag slot, c: slot
    GMNOTIFY_CALL_MOVE_QUANTITY,  // a: item, b: quantity, c: bag slot, d: slot
    GMNOTIFY_CALL_TRADE_CANCEL,
    GMNOTIFY_CALL_USE_ITEM,       // a: item
    GMNOTIFY_CALL_USE_ON_AGENT,   // a: agent, b: item
    GMNOTIFY_CALL_QUIT,
};
struct GmNotifyTestCall {
    uint32_t what;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    bool operator==(const GmNotifyTestCall&) const = default;
};

// On: the calls are noted in place of being made. The notes start empty
// either way.
void GmNotifyTestSetRecorder(bool on);
std::vector<GmNotifyTestCall> GmNotifyTestTakeCalls();
