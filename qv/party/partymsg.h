// The party module on the game channel: its tables (partymsggen.h, from
// partymsg.txt by tools/msggen.py) and the party client's context slot. The
// party client is not built yet: its operations for the server's messages
// are least forms that log their calls (partycligen.cpp).
#pragma once

#include "qv/party/partymsggen.h"

// Registers the party client's context procedures for its slot.
void PartyMsgStartup();

void* PartyCliContextCreate();
void PartyCliContextDestroy(void* context);
