// The trade module on the game channel: its tables (trademsggen.h, from
// trademsg.txt by tools/msggen.py) and the trade client's context slot; the
// trade client itself is qv/trade/tradecli.h.
#pragma once

#include "qv/trade/trademsggen.h"

// Registers the trade client's context procedures for its slot.
void TradeMsgStartup();

void* TradeCliContextCreate();
void TradeCliContextDestroy(void* context);
