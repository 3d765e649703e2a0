// The friend list: the player's account-wide list of other players, one
// table for the whole process (not a property-context record).
//
// Each entry is in one category: 1 friends and 2 ignored players, which
// the login server keeps for the account, and 3 and 4, which live only in
// this client. Category 0 is no category: moving an entry there removes
// it. For each entry the client knows the other player's account-level
// friend name, the character they play (the friend name until the server
// names one), their presence (0-3 as reported, 4 none yet), the map they
// are in and, for server entries, the 16-byte key of their account.
//
// Requests go through the login-server client; the list changes only when
// its answers and presence events arrive (event 35, codes 38, 39, 40 and
// 44), except for the local categories, which change at once. What changed
// goes to the windows as UI messages 0x85 to 0x89.
//
// The table: records by friend id (id 0 is never used; a freed id is the
// next one handed out), a count per category, and lookups by character
// name, friend name and non-zero user key, names compared exactly. The
// login server is outside input: names are cut to their 20-character
// fields, and the table holds at most FRIEND_MAX_ENTRIES entries (more
// answers are logged and ignored).
//
// Game thread only.
#pragma once

#include <cstdint>

inline constexpr uint32_t FRIEND_CATEGORIES = 5;
inline constexpr uint32_t FRIEND_CATEGORY_NONE = 0;
inline constexpr uint32_t FRIEND_CATEGORY_FRIEND = 1;
inline constexpr uint32_t FRIEND_CATEGORY_IGNORE = 2;
inline constexpr uint32_t FRIEND_STATUSES = 4;
inline constexpr uint32_t FRIEND_STATUS_NONE = 4;
inline constexpr unsigned FRIEND_NAME_CHARS = 20;
inline constexpr unsigned FRIEND_KEY_BYTES = 16;
inline constexpr unsigned FRIEND_MAX_ENTRIES = 4096;

// UI messages.
enum : uint32_t {
    UI_MSG_FRIEND_ADDED = 0x10000085,     // the friend id in place of the payload
    UI_MSG_FRIEND_REFUSED = 0x10000086,   // none
    UI_MSG_FRIEND_RELEASED = 0x10000087,  // the friend id in place of the payload
    UI_MSG_FRIEND_RENAMED = 0x10000088,   // FriendUiRename
    UI_MSG_FRIEND_CHANGED = 0x10000089,   // FriendUiChange
};

struct FriendRecord {
    uint32_t category;
    uint32_t status;
    uint8_t userKey[FRIEND_KEY_BYTES];          // all zero for local entries
    char16_t friendName[FRIEND_NAME_CHARS];     // terminated
    char16_t characterName[FRIEND_NAME_CHARS];  // terminated
    uint32_t id;
    uint32_t map;  // mission id, 0 none
};

struct FriendUiRename {
    const char16_t* name;  // the requested name
    uint32_t error;
};
struct FriendUiChange {
    const FriendRecord* record;
    uint32_t category;  // before the change
    uint32_t status;    // before the change
};

// Clears the table and starts taking the login client's friend events.
void FriendStartup();
// Reports the player offline, stops taking the events, clears the table.
void FriendShutdown();
// Releases every entry and forgets the local status (4); no UI message.
void FriendClear();

void FriendAdd(const char16_t* characterName, const char16_t* friendName, uint32_t category);
void FriendRemove(uint32_t friendId);
void FriendRename(uint32_t friendId, const char16_t* newName);
void FriendSetCategory(uint32_t friendId, uint32_t category);

void FriendSetPlayerStatus(uint32_t status);
uint32_t FriendGetPlayerStatus();

uint32_t FriendGetCategoryCount(uint32_t category);
// The first record at *cursor or after it, the cursor moved past it; null
// at the end. Start with 0.
const FriendRecord* FriendEnum(uint32_t* cursor);
const FriendRecord* FriendGetById(uint32_t friendId);
const FriendRecord* FriendFindByName(const char16_t* friendName);
const FriendRecord* FriendFindByCharacterName(const char16_t* characterName);
const FriendRecord* FriendFindByUserKey(const uint8_t key[FRIEND_KEY_BYTES]);
bool FriendIsIgnored(const char16_t* characterName);
