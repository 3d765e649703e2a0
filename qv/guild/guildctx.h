// The guild client's record (slot 15) as its own files and its test support
// see it, and the operations on its lists that the messages call.
#pragma once

#include <cstdint>
#include <memory>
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

// The own guild's members, by id (0 is never one) and by name.
struct GuildMemberTable {
    struct Member : GuildMember {
        CHashLink nameLink;
        uint32_t GetHash() const;
        bool operator==(const Member& other) const;
    };
    std::vector<std::unique_ptr<Member>> byId{1};
    uint32_t count = 0;
    uint32_t rankCounts[GUILD_RANKS] = {};
    std::vector<uint32_t> freeIds;  // the most recently freed last
    CHashTable<Member> byName;
};

// The values staged for the next member commit.
struct GuildMemberUpdate {
    enum : uint32_t { DISPLAY = 1, NOTE = 2, PRESENCE = 4, RANK = 8 };
    uint32_t flags = 0;
    char16_t displayName[GUILD_MEMBER_NAME_ROOM] = {};
    char16_t note[GUILD_NOTE_ROOM] = {};
    uint32_t minutes = 0, rank = 0, status = 0;
};

struct GuildInviteTable {
    std::vector<std::unique_ptr<GuildInvite>> byId{1};  // 0 is never one
    uint32_t counts[GUILD_INVITE_KINDS] = {};
    std::vector<uint32_t> freeIds;  // the most recently freed last
};

struct GuildAlliance {
    struct Entry : GuildAllianceEntry {
        CHashLink keyLink;
        uint32_t GetHash() const;
        bool operator==(const Entry& other) const;
    };
    std::unique_ptr<Entry> own;
    std::vector<std::unique_ptr<Entry>> members;  // the leading guild first
    CHashTable<Entry> byKey;
};

struct GuildTerritoryList {
    std::vector<GuildTerritory> entries;  // by key once complete
    uint32_t sideCounts[2] = {};
    uint32_t value8 = 0;
    bool complete = true;  // the next entry starts a new list
    uint32_t value32 = 0;
};

struct GuildCliContext {
    GuildAlliance alliance;
    char16_t playerName[GUILD_PLAYER_NAME_ROOM] = {};
    bool joined = false;
    uint32_t ownGuild = 0;
    uint8_t ownKey[GUILD_KEY_BYTES] = {};
    uint32_t hallMap = 0;
    char16_t announcement[GUILD_ANNOUNCEMENT_ROOM] = {};
    char16_t author[GUILD_PLAYER_NAME_ROOM] = {};
    uint32_t rank = 0;
    uint32_t connectValue = 0;
    GuildTerritoryList territories;
    std::vector<std::unique_ptr<GuildEvent>> events;
    GuildClient guilds;
    GuildInviteTable invites;
    GuildMemberTable members;
    std::unique_ptr<GuildMemberUpdate> memberUpdate;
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
// the guild's messages call them (guildlists.cpp). The context's tables
// are set up by GuildCliListsInit.
void GuildCliListsInit(GuildCliContext* c);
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
