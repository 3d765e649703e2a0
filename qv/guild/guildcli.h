// The guild client: what the game server tells the player about guilds.
// The player's guild, rank and name, the own guild's key (also its hall's),
// hall map and announcement, and a table of the guilds the player needs to
// know about (own, allied, seen on the map), by guild index. The records
// come from the guild channel (guildclimsg.cpp); the reads below are what
// the windows, the agent views and the world map ask.
//
// Guild index 0 in a read means the own guild; an index without a record
// answers the stated default. Records returned by pointer belong to the
// client: a later message may change or free them. Game thread only.
#pragma once

#include <cstdint>

inline constexpr unsigned GUILD_EMBLEM_BYTES = 28;  // seven words as the server sends them
inline constexpr uint32_t GUILD_STATUS_BIT = 0x1;
inline constexpr uint32_t GUILD_RANKS = 6;
inline constexpr uint32_t GUILD_FACTION_NONE = 4;
inline constexpr uint32_t GUILD_REGION_NONE = 7;
inline constexpr uint32_t GUILD_STATUS_EMBLEM = 20;  // the emblem is valid from here
inline constexpr uint32_t GUILD_STATUS_HALL = 40;    // the guild has a hall from here
inline constexpr unsigned GUILD_KEY_BYTES = 16;
inline constexpr unsigned GUILD_NAME_ROOM = 32;          // terminator included
inline constexpr unsigned GUILD_TAG_ROOM = 6;            // 5 characters and a terminator
inline constexpr unsigned GUILD_PLAYER_NAME_ROOM = 20;   // terminator included
inline constexpr unsigned GUILD_ANNOUNCEMENT_ROOM = 256; // terminator included

// Request results (0: sent).
inline constexpr uint32_t GUILD_RESULT_NO_INVITE = 17;
inline constexpr uint32_t GUILD_RESULT_RANK = 25;

// Record flags.
enum : uint32_t {
    GUILD_FLAG_ALLIED = 0x1,  // in the player's alliance
    GUILD_FLAG_FULL = 0x2,    // a full record has arrived
    GUILD_FLAG_A = 0x4,       // the server's flag bit 0
    GUILD_FLAG_MARKED = 0x8,  // the server's flag bit 1; the marked guild
};

struct GuildEmblem {
    uint8_t bytes[GUILD_EMBLEM_BYTES];
};

struct GuildRecord {
    uint8_t key[GUILD_KEY_BYTES];
    uint32_t guild;  // its index
    uint32_t info1;
    uint32_t status;
    char16_t name[GUILD_NAME_ROOM];
    uint32_t info2;
    uint32_t faction;  // GUILD_FACTION_NONE: none
    uint32_t amount;   // of the faction
    uint32_t info3;
    char16_t tag[GUILD_TAG_ROOM];
    uint32_t flags;
    GuildEmblem emblem;
    uint32_t region;  // GUILD_REGION_NONE: none
};

// An invitation the player holds (kinds 0 to 2).
struct GuildInvite {
    char16_t guildName[GUILD_NAME_ROOM];
    char16_t tag[GUILD_TAG_ROOM];
    char16_t inviter[GUILD_NAME_ROOM];
    uint32_t value2;
    uint32_t arrival;  // the local millisecond tick
    uint32_t value1;
    uint32_t id;
    uint32_t kind;
    uint8_t key[GUILD_KEY_BYTES];
};

inline constexpr unsigned GUILD_INVITE_KINDS = 3;
inline constexpr unsigned GUILD_MEMBER_NAME_ROOM = 20;  // member names, display and third names
inline constexpr unsigned GUILD_NOTE_ROOM = 64;         // notes and event texts
// The most members, invitations, events, territories and alliance members
// the client keeps: the server's further ones are logged and dropped.
inline constexpr uint32_t GUILD_LIST_MAX = 4096;

// A member of the own guild.
struct GuildMember {
    char16_t name[GUILD_MEMBER_NAME_ROOM];  // the key
    char16_t displayName[GUILD_MEMBER_NAME_ROOM];
    char16_t thirdName[GUILD_MEMBER_NAME_ROOM];
    char16_t note[GUILD_NOTE_ROOM];
    uint32_t minutes;     // with the update time: since when
    uint32_t updateTime;  // the local millisecond tick the minutes arrived
    uint32_t date;
    uint32_t rank;
    uint32_t status;  // presence
    uint32_t id;
};

// An entry of the event log; its id is its place.
struct GuildEvent {
    uint32_t value;
    char16_t text[GUILD_NOTE_ROOM];
    uint32_t id;
};

// A guild of the alliance (the own guild's entry among them).
struct GuildAllianceEntry {
    uint32_t guild;  // 0 until its record is stored
    uint32_t value;
    uint32_t kind;  // 3 the leading guild; 2 and above share the faction
    uint8_t key[GUILD_KEY_BYTES];
};

// A territory and the guild that holds it.
struct GuildTerritory {
    uint32_t value8;
    uint32_t side;  // 0 or 1
    uint32_t value32;
    char16_t guildName[GUILD_NAME_ROOM];
    char16_t tag[GUILD_TAG_ROOM];
    GuildEmblem emblem;
    uint32_t key;
};

// UI messages (0x10000000 + n) and their payloads; words unless named. A
// payload that is one record is the record itself (the alliance entry,
// the event, the invitation, the member's name).
enum : uint32_t {
    UI_MSG_GUILD_ALLIANCE_ADDED = 0x100000C6,    // the alliance entry
    UI_MSG_GUILD_ALLIANCE_REMOVED = 0x100000C7,  // {guild index}
    UI_MSG_GUILD_ALLIANCE_EMPTIED = 0x100000C8,
    UI_MSG_GUILD_JOINED = 0x100000C9,     // GuildUiJoin
    UI_MSG_GUILD_CLEARED = 0x100000CA,
    UI_MSG_GUILD_TERRITORIES = 0x100000CB,
    UI_MSG_GUILD_JOINED_FLAG = 0x100000CC,
    UI_MSG_GUILD_RANK = 0x100000CD,          // {rank}
    UI_MSG_GUILD_FULL_RECORD = 0x100000CE,   // GuildUiRecord
    UI_MSG_GUILD_SHORT_RECORD = 0x100000CF,  // GuildUiRecord
    UI_MSG_GUILD_INFO3 = 0x100000D0,         // {value}
    UI_MSG_GUILD_EVENT = 0x100000D1,
    UI_MSG_GUILD_FACTION = 0x100000D2,  // {faction, amount}
    UI_MSG_GUILD_INVITE_ADDED = 0x100000D3,
    UI_MSG_GUILD_INVITE_REMOVED = 0x100000D4,  // {invitation id}
    UI_MSG_GUILD_STATUS = 0x100000D5,          // {guild index, status}
    UI_MSG_GUILD_MEMBER_ADDED = 0x100000D6,
    UI_MSG_GUILD_MEMBER_REMOVED = 0x100000D7,
    UI_MSG_GUILD_MEMBER_UPDATED = 0x100000D8,
    UI_MSG_GUILD_HALL_MAP = 0x100000D9,      // {map}
    UI_MSG_GUILD_ANNOUNCEMENT = 0x100000DA,  // GuildUiAnnouncement
    UI_MSG_GUILD_INFO1 = 0x100000DB,         // {value}
    UI_MSG_GUILD_INFO2 = 0x100000DC,         // {value}
    UI_MSG_GUILD_RESULT = 0x100000DD,        // {request id, result}
    UI_MSG_GUILD_NOTICE = 0x100000DE,
};

struct GuildUiJoin {
    const char16_t* name;
    const char16_t* tag;
    uint32_t emblem[GUILD_EMBLEM_BYTES / 4];
};
struct GuildUiRecord {
    uint32_t guild;
    const GuildRecord* record;
};
struct GuildUiMemberUpdate {
    const char16_t* name;
    uint32_t updateTime;  // before the update
    uint32_t status;      // before the update
};
struct GuildUiAnnouncement {
    const char16_t* text;
    const char16_t* author;  // empty when the text is
};

// ---------------------------------------------------------------- reads

uint32_t GuildCliGetPlayerGuild();
uint32_t GuildCliGetPlayerRank();
const char16_t* GuildCliGetPlayerName();   // null when empty
const uint8_t* GuildCliGetGuildHall();     // the own guild's 16-byte key
uint32_t GuildCliGetGuildHallMap();        // MISSIONS below GUILD_STATUS_HALL
const char16_t* GuildCliGetGuildName(uint32_t guild);  // null none
const char16_t* GuildCliGetGuildTag(uint32_t guild);   // null none
uint32_t GuildCliGetGuildStatus(uint32_t guild);
const GuildEmblem* GuildCliGetGuildEmblem(uint32_t guild);  // null below GUILD_STATUS_EMBLEM
void GuildCliGetGuildFaction(uint32_t guild, uint32_t* faction, uint32_t* amount);
uint32_t GuildCliGetGuildRegion(uint32_t guild);
uint32_t GuildCliGetGuildInfo1(uint32_t guild);
uint32_t GuildCliGetGuildInfo2(uint32_t guild);
uint32_t GuildCliGetGuildInfo3(uint32_t guild);
bool GuildCliIsGuildAllied(uint32_t guild);
bool GuildCliGetGuildFlagA(uint32_t guild);
uint32_t GuildCliGetMarkedGuild();
bool GuildCliHasJoined();
uint32_t GuildCliGetConnectValue();  // passed with every game-server connect
const char16_t* GuildCliGetAnnouncement();
const char16_t* GuildCliGetAnnouncementAuthor();  // empty without an announcement
// Bit GUILD_STATUS_BIT of the guild's status word (agent views' name tags).
bool GuildCliTestStatusBit(uint32_t guild);

// ---------------------------------------------------------------- members, invitations, events

// The member of that id, or null.
const GuildMember* GuildCliGetMember(uint32_t member);
// The next member from *cursor (start with 0), or null at the end.
const GuildMember* GuildCliMemberEnum(uint32_t* cursor);
// The own guild's members of ranks 3 to 5 (guild 0 or the own guild's
// index; another guild's members are not known: 0).
uint32_t GuildCliGetMemberCount(uint32_t guild);
// Members of one rank (below GUILD_RANKS).
uint32_t GuildCliGetRankCount(uint32_t rank);
// The invitation of that id, or null.
const GuildInvite* GuildCliGetInvite(uint32_t invite);
const uint8_t* GuildCliGetInviteKey(uint32_t invite);  // null none
uint32_t GuildCliGetInviteCount(uint32_t kind);
const GuildInvite* GuildCliInviteEnum(uint32_t* cursor);
const GuildEvent* GuildCliGetEvent(uint32_t event);  // null beyond the log

// ---------------------------------------------------------------- alliance, territories

// The leading guild's index: the first member's when it leads (kind 3),
// else the own entry's; 0 without either.
uint32_t GuildCliGetAllianceLeader();
// Whether the own guild leads its alliance and the player leads the guild.
bool GuildCliIsAllianceLeader();
// From null: the first member, or the own entry when there are none; then
// the members that follow; null at the end.
const GuildAllianceEntry* GuildCliAllianceEnum(const GuildAllianceEntry* previous);
const uint8_t* GuildCliGetAllianceMemberKey(uint32_t guild);  // null none
uint32_t GuildCliGetAllianceMemberKind(uint32_t guild);        // 0 none
// The alliance's faction: the first member's, with the amounts of the
// members of kind 2 and above that share it; faction 4 and 0 without one.
void GuildCliGetAllianceFaction(uint32_t* faction, uint32_t* amount);
const GuildTerritory* GuildCliGetTerritory(uint32_t key);  // null none
uint32_t GuildCliGetTerritoryValue();

// ---------------------------------------------------------------- session

// A game-server connection was made: own guild and rank are 0 until the
// server says otherwise.
void GuildCliOnConnect();
// The game-server connection went: own guild and rank 0, the alliance's
// guild indexes 0, the guild table emptied.
void GuildCliReset();
// Everything goes (a new account, a reconnect); UI_MSG_GUILD_CLEARED.
void GuildCliClear();

// ---------------------------------------------------------------- requests
// Each takes the caller's request id, which the server's answer echoes
// (UI_MSG_GUILD_RESULT). 0: sent; otherwise the refusal, also broadcast as
// UI_MSG_GUILD_RESULT {request id, result}. Names and texts are cut to
// their fields.

uint32_t GuildCliRequest186(uint32_t request, const char16_t* member);  // rank 5
uint32_t GuildCliRequest187(uint32_t request, const char16_t* member);  // rank 5 exactly
uint32_t GuildCliInviteGuild(uint32_t request, const char16_t* guildName);  // rank 5
uint32_t GuildCliInvite1(uint32_t request, const char16_t* character);      // rank 4 or 5
uint32_t GuildCliInvite2(uint32_t request, const char16_t* character);      // rank 4 or 5
uint32_t GuildCliInviteAccept(uint32_t request, uint32_t invite);
uint32_t GuildCliInviteDecline(uint32_t request, uint32_t invite);
uint32_t GuildCliRequest191(uint32_t request, const char16_t* member);  // rank 4 or 5
uint32_t GuildCliRequest192(uint32_t request, uint32_t guild);          // rank 5
uint32_t GuildCliRequest193(uint32_t request, const char16_t* member);  // rank 4 or 5
uint32_t GuildCliRequest194(uint32_t request);                          // any rank
// Refused (GUILD_RESULT_RANK) without a word to the windows when the own
// guild leads the alliance.
uint32_t GuildCliAllianceLeave(uint32_t request);
uint32_t GuildCliRequest196(uint32_t request, const char16_t* member);     // rank 4 or 5
uint32_t GuildCliSetAnnouncement(uint32_t request, const char16_t* text);  // rank 4 or 5
uint32_t GuildCliRequest198Mode0(uint32_t request, const char16_t* guildName);  // rank 4 or 5
uint32_t GuildCliRequest198Mode2(uint32_t request, const char16_t* guildName);  // rank 4 or 5
