/*
 * Keeps the player's friend and ignore entries in one table, along with the local player's own
 * status, and tells the screens when an entry changes. Calls that concern server-held entries send
 * a request and leave the category and names alone; the table follows when the matching event
 * reaches FriendOnEvent, which copies the record out and hands it to a handler. Entries in local
 * categories are added and removed on the spot, with no request. Handlers look a record up by name
 * or key, alter it through the setters that keep the indexes in step, then broadcast.
 * FriendStartup has to run inside an event context for events to arrive, and FriendShutdown undoes
 * it.
 */
#include "qv/friend/friend.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/comm/commcli.h"
#include "qv/friend/friendpriv.h"
#include "qv/net/cli/lscli.h"

namespace {

constexpr uint32_t CHAT_CHANNEL_FRIENDS = 7;
constexpr uint32_t CATEGORY_LOCAL_FIRST = 3;

using Key = std::u16string;

// Owns the records. A live record sits in the slot of its id, in both name indexes, in byUserKey
// if its key is non-zero, and in one category count. Make and Release keep these together, and the
// destructor asserts that they all come out empty.
struct FriendTable {
    std::vector<FriendRecord*> array{nullptr};  // by friend id; 0 never used
    std::vector<uint32_t> freeIds;              // the last freed is taken first
    uint32_t categoryCount[FRIEND_CATEGORIES] = {};
    std::unordered_multimap<Key, FriendRecord*> byCharacter;
    std::unordered_multimap<Key, FriendRecord*> byFriend;
    std::unordered_multimap<Key, FriendRecord*> byUserKey;  // non-zero keys only
    uint32_t status = FRIEND_STATUS_NONE;                    // the local player's

    ~FriendTable();
};

FriendTable& T() {
    static FriendTable s_table;
    return s_table;
}

bool s_listening;

bool IsLocal(uint32_t category) {
    return category >= CATEGORY_LOCAL_FIRST && category < FRIEND_CATEGORIES;
}

// Categories up to FRIEND_CATEGORY_IGNORE go to the server as they are; anything above collapses
// to 3.
uint32_t Wire(uint32_t category) {
    return category <= FRIEND_CATEGORY_IGNORE ? category : 3;
}

bool IsZeroKey(const uint8_t* key) {
    for (unsigned i = 0; i < FRIEND_KEY_BYTES; ++i)
        if (key[i])
            return false;
    return true;
}

// The length is given explicitly, so zero units inside the key don't cut it short as they would a
// name.
Key KeyOf(const uint8_t* key) {
    return Key(reinterpret_cast<const char16_t*>(key), FRIEND_KEY_BYTES / 2);
}

// A name as the table keeps it: cut to its field, always terminated.
void CopyName(char16_t* dst, const char16_t* src) {
    // The loop stops one short of the field, so the fill below writes at least one zero. A null
    // source gives an empty name.
    unsigned n = 0;
    for (; src && n + 1 < FRIEND_NAME_CHARS && src[n]; ++n)
        dst[n] = src[n];
    std::memset(dst + n, 0, (FRIEND_NAME_CHARS - n) * sizeof *dst);
}

// Several records can share a key, so the one to drop is matched by pointer. The key must be the
// one the record was filed under, which is why the setters call this before they overwrite the
// field.
void Unfile(std::unordered_multimap<Key, FriendRecord*>* table, const Key& key, FriendRecord* rec) {
    auto [first, last] = table->equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (it->second == rec) {
            table->erase(it);
            return;
        }
    }
    ASSERT_TEXT(false, "filed");
}

// With several records under one key this yields just one of them, in no promised order.
FriendRecord* Find(const std::unordered_multimap<Key, FriendRecord*>& table, const Key& key) {
    const auto found = table.find(key);
    return found == table.end() ? nullptr : found->second;
}

// For ids the caller knows to be live: an id out of range, id 0 or a released id asserts.
FriendRecord* Get(uint32_t friendId) {
    FriendTable& t = T();
    ASSERT_TEXT(friendId < t.array.size(), "friendId < m_array.Count()");
    FriendRecord* rec = t.array[friendId];
    ASSERT_TEXT(rec, "data");
    return rec;
}

void Broadcast(uint32_t msgId, void* payload) {
    FrameBroadcastMsg(msgId, payload, nullptr);
}

// The id itself travels in the pointer value; receivers must not dereference it.
void BroadcastId(uint32_t msgId, uint32_t friendId) {
    Broadcast(msgId, reinterpret_cast<void*>(uintptr_t(friendId)));
}

// Takes the record out of every index while its names and key can still be read, then deletes it.
// The id may go to the very next new entry. No message is sent, so callers that announce the
// removal keep the id beforehand.
void Release(FriendRecord* rec) {
    FriendTable& t = T();
    Unfile(&t.byCharacter, rec->characterName, rec);
    Unfile(&t.byFriend, rec->friendName, rec);
    if (!IsZeroKey(rec->userKey))
        Unfile(&t.byUserKey, KeyOf(rec->userKey), rec);
    ASSERT(t.categoryCount[rec->category]);
    --t.categoryCount[rec->category];
    t.array[rec->id] = nullptr;
    t.freeIds.push_back(rec->id);
    delete rec;
}

// An empty name leaves the old one in place. The comparison is made after cutting, so a long name
// that differs only beyond the field counts as unchanged.
void SetCharacterName(FriendRecord* rec, const char16_t* name) {
    char16_t cut[FRIEND_NAME_CHARS];
    CopyName(cut, name);
    if (!cut[0] || Key(cut) == rec->characterName)
        return;
    FriendTable& t = T();
    Unfile(&t.byCharacter, rec->characterName, rec);
    std::memcpy(rec->characterName, cut, sizeof cut);
    t.byCharacter.emplace(rec->characterName, rec);
}

void SetFriendName(FriendRecord* rec, const char16_t* name) {
    char16_t cut[FRIEND_NAME_CHARS];
    CopyName(cut, name);
    if (!cut[0] || Key(cut) == rec->friendName)
        return;
    FriendTable& t = T();
    Unfile(&t.byFriend, rec->friendName, rec);
    std::memcpy(rec->friendName, cut, sizeof cut);
    t.byFriend.emplace(rec->friendName, rec);
}

void SetUserKey(FriendRecord* rec, const uint8_t* key) {
    ASSERT_TEXT(!IsZeroKey(key), "!guid.IsZero()");
    if (!std::memcmp(rec->userKey, key, FRIEND_KEY_BYTES))
        return;
    FriendTable& t = T();
    // A record made without a key was never filed in byUserKey, so there is nothing to take out.
    if (!IsZeroKey(rec->userKey))
        Unfile(&t.byUserKey, KeyOf(rec->userKey), rec);
    std::memcpy(rec->userKey, key, FRIEND_KEY_BYTES);
    t.byUserKey.emplace(KeyOf(rec->userKey), rec);
}

void SetCategory(FriendRecord* rec, uint32_t category) {
    FriendTable& t = T();
    ASSERT(category < FRIEND_CATEGORIES);
    --t.categoryCount[rec->category];
    ++t.categoryCount[category];
    rec->category = category;
}

// A new entry; an entry of the same friend name goes first, silently.
// Null when the table is full.
FriendRecord* Make(uint32_t category, uint32_t status, const uint8_t* key,
                   const char16_t* characterName, const char16_t* friendName) {
    ASSERT(category < FRIEND_CATEGORIES);
    FriendTable& t = T();
    char16_t name[FRIEND_NAME_CHARS];
    CopyName(name, friendName);
    // Releasing the old entry before the limit is checked lets a replacement succeed even when the
    // table is full.
    if (FriendRecord* old = Find(t.byFriend, name))
        Release(old);
    // Slots less the unused slot 0 less the free ids gives the live entries: 6 slots with 2 free
    // ids hold 6 - 1 - 2 = 3.
    if (t.array.size() - 1 - t.freeIds.size() >= FRIEND_MAX_ENTRIES) {
        LogMsgW(2, u"Friend: list full (%u entries); %s not added", FRIEND_MAX_ENTRIES, name);
        return nullptr;
    }
    auto* rec = new FriendRecord{};
    rec->category = category;
    rec->status = status;
    if (key)
        std::memcpy(rec->userKey, key, FRIEND_KEY_BYTES);
    std::memcpy(rec->friendName, name, sizeof name);
    CopyName(rec->characterName, characterName && characterName[0] ? characterName : friendName);
    if (!rec->characterName[0])
        std::memcpy(rec->characterName, name, sizeof name);
    // A record's id is its slot. The first record gets id 1, since slot 0 is taken from the start;
    // with free ids 2 and 5, freed in that order, the next record gets 5.
    if (t.freeIds.empty()) {
        rec->id = uint32_t(t.array.size());
        t.array.push_back(rec);
    } else {
        rec->id = t.freeIds.back();
        t.freeIds.pop_back();
        t.array[rec->id] = rec;
    }
    ++t.categoryCount[category];
    t.byFriend.emplace(rec->friendName, rec);
    t.byCharacter.emplace(rec->characterName, rec);
    if (!IsZeroKey(rec->userKey))
        t.byUserKey.emplace(KeyOf(rec->userKey), rec);
    return rec;
}

// The category and status passed in are those from before the change, while the record already
// holds the new ones, so receivers can compare. The struct is on the stack and must not be kept
// after the broadcast.
void Notice(FriendRecord* rec, uint32_t category, uint32_t status) {
    FriendUiChange change{rec, category, status};
    Broadcast(UI_MSG_FRIEND_CHANGED, &change);
}

// Applies the server's word on one entry. An error changes nothing in the table and puts a line in
// the chat. Otherwise an unknown friend name makes a record, FRIEND_CATEGORY_NONE releases a known
// one, and friend or ignore moves it. Any other category leaves a known record where it is but
// still refreshes its names and key.
void OnAnswer(const GcEventFriendSet& e) {
    if (e.error) {
        const char16_t* line =
            TextBuildCoded(CommCliGetServerText(uint32_t(e.error)), {{TEXT_PARAM_STR1, e.friendName}});
        CommCliPostChatLine(CHAT_CHANNEL_FRIENDS, line);
        Broadcast(UI_MSG_FRIEND_REFUSED, nullptr);
        return;
    }
    FriendTable& t = T();
    const uint32_t category = e.category;
    FriendRecord* rec = Find(t.byFriend, e.friendName);
    if (!rec) {
        // An answer naming no category the table counts makes nothing.
        if (category != FRIEND_CATEGORY_FRIEND && category != FRIEND_CATEGORY_IGNORE)
            return;
        // Make returns null when the table is full, and then no message goes out.
        if ((rec = Make(category, FRIEND_STATUS_NONE, e.friendId, e.characterName, e.friendName)))
            BroadcastId(UI_MSG_FRIEND_ADDED, rec->id);
        return;
    }
    SetCharacterName(rec, e.characterName);
    if (!IsZeroKey(e.friendId))
        SetUserKey(rec, e.friendId);
    if (category == FRIEND_CATEGORY_NONE) {
        // Release deletes the record, so the id is copied first.
        const uint32_t id = rec->id;
        Release(rec);
        BroadcastId(UI_MSG_FRIEND_RELEASED, id);
        return;
    }
    const uint32_t oldCategory = rec->category;
    const uint32_t oldStatus = rec->status;
    if (category == FRIEND_CATEGORY_FRIEND || category == FRIEND_CATEGORY_IGNORE)
        SetCategory(rec, category);
    Notice(rec, oldCategory, oldStatus);
}

// The record is found by key, because the event carries the new name. The rename message goes out
// on failure too, and when no record matched, so whoever asked hears the result.
void OnRename(const GcEventFriendSetName& e) {
    if (!e.error && !IsZeroKey(e.friendId)) {
        if (FriendRecord* rec = Find(T().byUserKey, KeyOf(e.friendId))) {
            const uint32_t category = rec->category, status = rec->status;
            SetFriendName(rec, e.name);
            Notice(rec, category, status);
        }
    }
    FriendUiRename rename{e.name, uint32_t(e.error)};
    Broadcast(UI_MSG_FRIEND_RENAMED, &rename);
}

void OnLocation(const GcEventServerName& e) {
    if (FriendRecord* rec = Find(T().byFriend, e.name)) {
        const uint32_t category = rec->category, status = rec->status;
        rec->map = e.values[0];
        Notice(rec, category, status);
    }
}

void OnPresence(const GcEventServer11& e) {
    FriendRecord* rec = Find(T().byFriend, e.names[0]);
    if (!rec)
        return;
    const uint32_t category = rec->category, status = rec->status;
    // A status outside the known range is stored as FRIEND_STATUS_NONE, so rec->status stays below
    // FRIEND_STATUSES here.
    rec->status = e.value < FRIEND_STATUSES ? e.value : FRIEND_STATUS_NONE;
    SetCharacterName(rec, e.names[1]);
    if (!IsZeroKey(e.id))
        SetUserKey(rec, e.id);
    Notice(rec, category, status);
}

// The record of an event, terminated in every name field; false when the
// event is too short to hold it.
template <class Rec>
bool Take(const EventDataMessage& msg, const void* body, Rec* out, std::initializer_list<char16_t*> names) {
    // A longer event is accepted and its extra bytes are ignored.
    if (msg.bytes < sizeof *out) {
        LogMsg(2, "Friend: event %u of %u bytes ignored", msg.code, msg.bytes);
        return false;
    }
    std::memcpy(out, body, sizeof *out);
    // The pointers lead into *out, so this has to follow the copy. It also limits names to the
    // length CopyName keeps, so lookups match the stored keys.
    for (char16_t* name : names)
        name[FRIEND_NAME_CHARS - 1] = 0;
    return true;
}

}  // namespace

// The data is an EventDataMessage with the record directly behind it. Both are copied out rather
// than read in place, so their alignment doesn't matter.
void FriendOnEvent(const EventHdr*, const void* data) {
    EventDataMessage msg;
    std::memcpy(&msg, data, sizeof msg);
    const void* body = static_cast<const uint8_t*>(data) + sizeof msg;
    switch (msg.code) {
    case GC_EVENT_FRIEND_SET: {
        GcEventFriendSet e;
        if (Take(msg, body, &e, {e.characterName, e.friendName}))
            OnAnswer(e);
        break;
    }
    case GC_EVENT_FRIEND_SET_NAME: {
        GcEventFriendSetName e;
        if (Take(msg, body, &e, {e.name}))
            OnRename(e);
        break;
    }
    case GC_EVENT_SERVER_32: {
        GcEventServerName e;
        if (Take(msg, body, &e, {e.name}))
            OnLocation(e);
        break;
    }
    case GC_EVENT_SERVER_11: {
        GcEventServer11 e;
        if (Take(msg, body, &e, {e.names[0], e.names[1]}))
            OnPresence(e);
        break;
    }
    default:
        break;
    }
}

namespace {

// The members still exist while this body runs, so FriendClear can reach the table through T().
FriendTable::~FriendTable() {
    FriendClear();
    ASSERT_TEXT(array.size() == 1 + freeIds.size(), "m_array.Count() == (1 + m_freeId.Count())");
    ASSERT_TEXT(byCharacter.empty(), "!m_characterTable.Head()");
    ASSERT_TEXT(byFriend.empty(), "!m_friendTable.Head()");
    ASSERT_TEXT(byUserKey.empty(), "!m_friendUserGuidTable.Head()");
    for (uint32_t count : categoryCount)
        ASSERT_TEXT(!count, "!m_categoryCount[index]");
}

}  // namespace

void FriendStartup() {
    FriendClear();
    // Client events reach the handlers of an event context; frames made
    // outside one (tests of the screens) hear none.
    if (s_listening || !EventContextGetActive())
        return;
    EventRegisterHandler(EVENT_MESSAGE, FriendOnEvent, 0);
    s_listening = true;
}

void FriendShutdown() {
    T().status = 0;
    GcSendPlayerStatus(0);
    // The handler goes before the table is emptied, so no later event fills it again.
    if (s_listening)
        EventUnregisterHandler(EVENT_MESSAGE, FriendOnEvent);
    s_listening = false;
    FriendClear();
}

void FriendClear() {
    FriendTable& t = T();
    // Release nulls a slot and never resizes the array, so the loop stays valid while records go.
    for (FriendRecord* rec : t.array)
        if (rec)
            Release(rec);
    t.status = FRIEND_STATUS_NONE;
}

// A server category only sends a request; the entry appears once OnAnswer handles the reply. A
// local one is made here, without a key.
void FriendAdd(const char16_t* characterName, const char16_t* friendName, uint32_t category) {
    ASSERT_TEXT(characterName && *characterName, "characterName && *characterName");
    ASSERT_TEXT(friendName && *friendName, "friendName && *friendName");
    if (!IsLocal(category)) {
        GcFriendSetByName(characterName, friendName, Wire(category));
        return;
    }
    char16_t name[FRIEND_NAME_CHARS];
    CopyName(name, friendName);
    // Make would replace an entry of the same name, so an existing one, whatever its category, is
    // kept by leaving early.
    if (Find(T().byFriend, name))
        return;
    if (FriendRecord* rec = Make(category, 1, nullptr, characterName, friendName))
        BroadcastId(UI_MSG_FRIEND_ADDED, rec->id);
}

// A local entry goes at once. For any other the record stays until the server's answer releases
// it.
void FriendRemove(uint32_t friendId) {
    FriendRecord* rec = Get(friendId);
    if (IsLocal(rec->category)) {
        Release(rec);
        BroadcastId(UI_MSG_FRIEND_RELEASED, friendId);
        return;
    }
    GcFriendSetById(rec->userKey, rec->friendName, 0);
}

// Entries in other categories are left alone without notice. The stored name changes in OnRename,
// not here.
void FriendRename(uint32_t friendId, const char16_t* newName) {
    ASSERT(newName);
    FriendRecord* rec = Get(friendId);
    if (rec->category == FRIEND_CATEGORY_FRIEND || rec->category == FRIEND_CATEGORY_IGNORE)
        GcFriendSetName(rec->userKey, newName);
}

void FriendSetCategory(uint32_t friendId, uint32_t category) {
    FriendRecord* rec = Get(friendId);
    // The map is cleared right away, before the server has answered.
    if (category == FRIEND_CATEGORY_IGNORE)
        rec->map = 0;
    // Local entries are made without a key, so the request goes by name. It must be sent before
    // Release, which frees those names. The entry then vanishes from the screens and comes back as
    // a new record if the server accepts.
    if (IsLocal(rec->category)) {
        GcFriendSetByName(rec->characterName, rec->friendName, Wire(category));
        Release(rec);
        BroadcastId(UI_MSG_FRIEND_RELEASED, friendId);
        return;
    }
    GcFriendSetById(rec->userKey, rec->friendName, Wire(category));
}

void FriendSetPlayerStatus(uint32_t status) {
    ASSERT_TEXT(status < FRIEND_STATUSES, "status < FRIEND_STATUSES");
    T().status = status;
    GcSendPlayerStatus(status);
}

uint32_t FriendGetPlayerStatus() {
    return T().status;
}

uint32_t FriendGetCategoryCount(uint32_t category) {
    ASSERT_TEXT(category < FRIEND_CATEGORIES, "category < FRIEND_CATEGORIES");
    return T().categoryCount[category];
}

// Start with a cursor of 0 and call until null; records come in order of id. With records in slots
// 1 and 3, the cursor goes from 0 to 2 to 4, and the next call returns null. Releasing records
// between calls is allowed, but a new one that reuses a lower id is missed.
const FriendRecord* FriendEnum(uint32_t* cursor) {
    ASSERT(cursor);
    const std::vector<FriendRecord*>& array = T().array;
    for (uint32_t i = *cursor; i < array.size(); ++i) {
        if (array[i]) {
            *cursor = i + 1;
            return array[i];
        }
    }
    *cursor = uint32_t(array.size());
    return nullptr;
}

// The table keeps ownership; the pointer is good until the record is released.
const FriendRecord* FriendGetById(uint32_t friendId) {
    return Get(friendId);
}

const FriendRecord* FriendFindByName(const char16_t* friendName) {
    return friendName ? Find(T().byFriend, friendName) : nullptr;
}

const FriendRecord* FriendFindByCharacterName(const char16_t* characterName) {
    return characterName ? Find(T().byCharacter, characterName) : nullptr;
}

const FriendRecord* FriendFindByUserKey(const uint8_t key[FRIEND_KEY_BYTES]) {
    return key && !IsZeroKey(key) ? Find(T().byUserKey, KeyOf(key)) : nullptr;
}

// Several entries can carry the same character name, so all of them are checked; Find would look
// at just one and could miss the ignored entry.
bool FriendIsIgnored(const char16_t* characterName) {
    if (!characterName)
        return false;
    auto [first, last] = T().byCharacter.equal_range(characterName);
    for (auto it = first; it != last; ++it)
        if (it->second->category == FRIEND_CATEGORY_IGNORE)
            return true;
    return false;
}
