// The guild module on the game channel: its tables (guildmsggen.h, from
// guildmsg.txt by tools/msggen.py) and the guild client's context slot (its
// record: guildctx.h).
#pragma once

#include "qv/guild/guildmsggen.h"

// Registers the guild client's context procedures for its slot.
void GuildMsgStartup();

void* GuildCliContextCreate();
void GuildCliContextDestroy(void* context);
