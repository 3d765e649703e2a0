// The guild windows' context record.
#pragma once

struct GuildWndContext {};
extern GuildWndContext* g_guildWndContext;  // while the interface runs
