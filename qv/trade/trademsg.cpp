#include "qv/trade/trademsg.h"

#include "base/rtl/prop.h"

namespace {

// The least trade client keeps nothing yet.
struct TradeCliContext {};

void* ContextCreate() {
    return TradeCliContextCreate();
}

void ContextDestroy(void* context) {
    TradeCliContextDestroy(context);
}

}  // namespace

void TradeMsgStartup() {
    PropRegisterCreate(PROP_SLOT_TRADE, ContextCreate);
    PropRegisterDestroy(PROP_SLOT_TRADE, ContextDestroy);
}

void* TradeCliContextCreate() {
    return new TradeCliContext;
}

void TradeCliContextDestroy(void* context) {
    delete static_cast<TradeCliContext*>(context);
}
