// What the agent views read of the guild client: a guild's tag, emblem,
// member count and status bit, and the local player's guild.
//
// Guild records are not filled from the game server yet: this least form
// keeps the guilds its owner enters and answers an unknown guild with no
// tag, no emblem, 0 members and the bit clear. Guild 0 means the local
// player's guild (0 itself: none). Game thread only.
#pragma once

#include <cstdint>

inline constexpr unsigned GUILD_EMBLEM_BYTES = 28;
inline constexpr uint32_t GUILD_STATUS_BIT = 0x1;

struct GuildEmblem {
    uint8_t bytes[GUILD_EMBLEM_BYTES];
};

struct GuildCliRecord {
    const char16_t* tag;  // null none
    bool hasEmblem;
    GuildEmblem emblem;
    uint32_t memberCount;
    uint32_t status;
};

const char16_t* GuildCliGetGuildTag(uint32_t guild);
uint32_t GuildCliGetPlayerGuild();
const GuildEmblem* GuildCliGetGuildEmblem(uint32_t guild);  // null none
uint32_t GuildCliGetMemberCount(uint32_t guild);
bool GuildCliTestStatusBit(uint32_t guild);

void GuildCliSetGuild(uint32_t guild, const GuildCliRecord& record);
void GuildCliSetPlayerGuild(uint32_t guild);
void GuildCliResetRecords();

// What the mission client asks of the guild client around a game server.
// The connect value goes with every connect request; the guild messages
// that set it are not read yet, so it is 0.
uint32_t GuildCliGetConnectValue();
// A connection is up: the player's guild is unknown until the server says.
void GuildCliOnConnect();
// The connection went: the server's guilds go with it.
void GuildCliReset();
// Before a reconnect: everything goes and the windows hear it (UI message
// UI_MSG_GUILD_CLEARED, no payload).
inline constexpr uint32_t UI_MSG_GUILD_CLEARED = 0x100000ca;
void GuildCliClear();
