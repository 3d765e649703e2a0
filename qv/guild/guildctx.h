// The guild client's record (slot 15) as its own files and its test support
// see it, and the operations on its lists that the messages call.
#pragma once

#include <cstdint>
#include <vector>

#include "base/rtl/blockpool.h"
#include "base/rtl/hash.h"
#include "qv/guild/guildcli.h"

class GuildClient {
public:
    // A guild record, filed by index in the table and by key in the key
    // table; records come from the pool and go back to it when the table
    // is emptied.
    struct Guild : GuildRecord {
        CHashLink keyLink;
        uint32_t GetHash() const;
        bool operator==(const Guild& other) const;
    };

    uint32_t marked = 0;
    CTypedPool<Guild> pool;
    std::vector<Guild*> table;  // by guild index; null where none
    CHashTable<Guild> byKey;
};

struct GuildCliContext {
    char16_t playerName[GUILD_PLAYER_NAME_ROOM] = {};
    bool joined = false;
    uint32_t ownGuild = 0;
    uint8_t ownKey[GUILD_KEY_BYTES] = {};
    uint32_t hallMap = 0;
    char16_t announcement[GUILD_ANNOUNCEMENT_ROOM] = {};
    char16_t author[GUILD_PLAYER_NAME_ROOM] = {};
    uint32_t rank = 0;
    uint32_t connectValue = 0;
    GuildClient guilds;
};

GuildCliContext& GuildCliCtx();
// The record of that index (0 the own guild), or null.
GuildClient::Guild* GuildCliLookup(uint32_t guild);
GuildClient::Guild* GuildCliFindByKey(const uint8_t key[GUILD_KEY_BYTES]);
// Stores a guild record from 291 (short) or 292 (full); the record's words
// as the message layer decoded them.
GuildClient::Guild* GuildCliStoreGuild(const uint8_t* record, bool full);
void GuildCliEmptyTable();
// A text field of a record into its room; the last unit is always the end.
void GuildCliCopyText(char16_t* dst, const uint8_t* src, unsigned room);

// The alliance, invitations, members and event log: their operations as
// the guild's messages call them (guildlists.cpp).
void GuildCliAllianceAdd(uint32_t guild, const uint8_t key[GUILD_KEY_BYTES], uint32_t kind, uint32_t value);
void GuildCliAllianceRemove(const uint8_t key[GUILD_KEY_BYTES]);
void GuildCliAllianceSetOwn(uint32_t guild, const uint8_t key[GUILD_KEY_BYTES]);
void GuildCliAllianceEmpty();
// The alliance entry of that key takes the guild index; true when there is one.
bool GuildCliAllianceReindex(const uint8_t key[GUILD_KEY_BYTES], uint32_t guild);
void GuildCliAllianceDisconnect();  // every entry's guild index 0
void GuildCliInviteRemoveKind(uint32_t kind);   // each with its UI message
void GuildCliInviteReleaseKind(uint32_t kind);  // quietly
void GuildCliInviteClear();
void GuildCliEventLogClear();
void GuildCliMemberClear();
void GuildCliMemberUpdateFree();
