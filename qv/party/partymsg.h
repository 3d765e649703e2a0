// The party module on the game channel: its tables (partymsggen.h, from
// partymsg.txt by tools/msggen.py) and the party client's context slot (its
// record: partycli.h).
#pragma once

#include "qv/party/partymsggen.h"

// Registers the party client's context procedures for its slot.
void PartyMsgStartup();

