// The party module on the game channel: its tables (partymsggen.h, from
// partymsg.txt by tools/msggen.py) and the party client's context slot (its
// record: partycli.h). The party search's operations are still least forms
// that log their calls (partycligen.cpp).
#pragma once

#include "qv/party/partymsggen.h"

// Registers the party client's context procedures for its slot.
void PartyMsgStartup();


// Travel requests of the party (or the player alone) to the game server:
// to a guild hall by its id, to a map (district, territory and language as
// given; the language goes as its low byte), or back.
void PartyCliSendGuildHallTravel(const uint8_t guildHallId[16], uint32_t partyArg);
void PartyCliSendMapTravel(uint32_t map, int32_t territory, uint32_t district, int32_t language, uint32_t partyArg);
void PartyCliSendReturnTravel(uint32_t partyArg);
