// The guild module on the game channel: its tables (guildmsggen.h, from
// guildmsg.txt by tools/msggen.py) and the guild client's context slot. The
// guild client is not built yet: its operations for the server's messages
// are least forms that log their calls (guildcligen.cpp).
#pragma once

#include "qv/guild/guildmsggen.h"

// Registers the guild client's context procedures for its slot.
void GuildMsgStartup();

void* GuildCliContextCreate();
void GuildCliContextDestroy(void* context);
