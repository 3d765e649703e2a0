// The game view's answers as the tests see them (gmviewnotifytest.h). Test
// support: the tests link it, the program does not. Their links wrap the
// calls below (the link options come with this library, under the
// functions' mangled names): while the recorder is on, each call is noted
// and not made; while it is off, every call goes to the real function.
#include <utility>

#include "qv/ui/game/gmviewnotifytest.h"

namespace gmviewnotifytest {

struct Recorder {
    bool on = false;
    std::vector<GmNotifyTestCall> calls;
};

Recorder& State() {
    static Recorder s_recorder;
    return s_recorder;
}

bool Note(GmNotifyTestCall call) {
    Recorder& r = State();
    if (r.on)
        r.calls.push_back(call);
    return r.on;
}

}  // namespace gmviewnotifytest

extern "C" void __real__Z17ItemCliSendMsg126v();
extern "C" void __wrap__Z17ItemCliSendMsg126v();
extern "C" void __real__Z17ItemCliSendMsg128v();
extern "C" void __wrap__Z17ItemCliSendMsg128v();
extern "C" bool __real__Z15ItemCliMoveItemjij(uint32_t, int32_t, uint32_t);
extern "C" bool __wrap__Z15ItemCliMoveItemjij(uint32_t, int32_t, uint32_t);
extern "C" bool __real__Z23ItemCliMoveItemQuantityjjij(uint32_t, uint32_t, int32_t, uint32_t);
extern "C" bool __wrap__Z23ItemCliMoveItemQuantityjjij(uint32_t, uint32_t, int32_t, uint32_t);
extern "C" bool __real__Z14TradeCliCancelv();
extern "C" bool __wrap__Z14TradeCliCancelv();
extern "C" void __real__Z14CharCliUseItemj(uint32_t);
extern "C" void __wrap__Z14CharCliUseItemj(uint32_t);
extern "C" void __real__Z21CharCliUseItemOnAgentjj(uint32_t, uint32_t);
extern "C" void __wrap__Z21CharCliUseItemOnAgentjj(uint32_t, uint32_t);
extern "C" void __real__Z9EventQuitv();
extern "C" void __wrap__Z9EventQuitv();

void __wrap__Z17ItemCliSendMsg126v() {
    if (!gmviewnotifytest::Note({GMNOTIFY_CALL_ITEM_126}))
        __real__Z17ItemCliSendMsg126v();
}

void __wrap__Z17ItemCliSendMsg128v() {
    if (!gmviewnotifytest::Note({GMNOTIFY_CALL_ITEM_128}))
        __real__Z17ItemCliSendMsg128v();
}

bool __wrap__Z15ItemCliMoveItemjij(uint32_t item, int32_t bagSlot, uint32_t slot) {
    if (gmviewnotifytest::Note({GMNOTIFY_CALL_MOVE, item, uint32_t(bagSlot), slot}))
        return true;
    return __real__Z15ItemCliMoveItemjij(item, bagSlot, slot);
}

bool __wrap__Z23ItemCliMoveItemQuantityjjij(uint32_t item, uint32_t quantity, int32_t bagSlot, uint32_t slot) {
    if (gmviewnotifytest::Note({GMNOTIFY_CALL_MOVE_QUANTITY, item, quantity, uint32_t(bagSlot), slot}))
        return true;
    return __real__Z23ItemCliMoveItemQuantityjjij(item, quantity, bagSlot, slot);
}

bool __wrap__Z14TradeCliCancelv() {
    if (gmviewnotifytest::Note({GMNOTIFY_CALL_TRADE_CANCEL}))
        return true;
    return __real__Z14TradeCliCancelv();
}

void __wrap__Z14CharCliUseItemj(uint32_t item) {
    if (!gmviewnotifytest::Note({GMNOTIFY_CALL_USE_ITEM, item}))
        __real__Z14CharCliUseItemj(item);
}

void __wrap__Z21CharCliUseItemOnAgentjj(uint32_t agent, uint32_t item) {
    if (!gmviewnotifytest::Note({GMNOTIFY_CALL_USE_ON_AGENT, agent, item}))
        __real__Z21CharCliUseItemOnAgentjj(agent, item);
}

void __wrap__Z9EventQuitv() {
    if (!gmviewnotifytest::Note({GMNOTIFY_CALL_QUIT}))
        __real__Z9EventQuitv();
}

void GmNotifyTestSetRecorder(bool on) {
    gmviewnotifytest::State() = gmviewnotifytest::Recorder{};
    gmviewnotifytest::State().on = on;
}

std::vector<GmNotifyTestCall> GmNotifyTestTakeCalls() {
    return std::exchange(gmviewnotifytest::State().calls, {});
}
