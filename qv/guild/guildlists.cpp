// The guild's lists: the own guild's members (whole records and staged
// updates), the invitations the player holds, the event log, the alliance
// with its faction standing, and the territories. The guild channel fills
// them; each list holds at most GUILD_LIST_MAX entries, and what the
// server sends beyond that, or outside a list's bounds (a rank past the
// counters, an invitation kind past the three, a territory side other
// than 0 and 1), is logged at severity 2.
#include <algorithm>
#include <cstring>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/list.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/frame/frame.h"
#include "qv/guild/guildctx.h"
#include "qv/guild/guildmsggen.h"

namespace {

using Member = GuildMemberTable::Member;
using Entry = GuildAlliance::Entry;

// The cast only meets FrameBroadcastMsg's parameter type. Several callers pass a live list record,
// so a handler writing through the pointer would change the list itself.
void Broadcast(uint32_t msgId, const void* payload) {
    FrameBroadcastMsg(msgId, const_cast<void*>(payload), nullptr);
}
// The payload is the address of this function's own parameter, so a handler that needs the word
// later has to copy it before the call returns.
void BroadcastWord(uint32_t msgId, uint32_t word) {
    FrameBroadcastMsg(msgId, &word, nullptr);
}

// Takes the count before the insertion: at GUILD_LIST_MAX - 1 one more still fits, at
// GUILD_LIST_MAX the new entry is refused and those already held stay.
bool Full(size_t count, const char* what) {
    if (count < GUILD_LIST_MAX)
        return false;
    LogMsg(2, "Guild: %u %s are kept at most; another is dropped", GUILD_LIST_MAX, what);
    return true;
}

// An id for a new entry: the most recently freed, else the next index.
uint32_t TakeId(std::vector<uint32_t>& freeIds, size_t next) {
    if (freeIds.empty())
        return uint32_t(next);
    const uint32_t id = freeIds.back();
    freeIds.pop_back();
    return id;
}

// The next record after *cursor of a table by id (0 is never one).
template <class T>
const T* NextById(const std::vector<std::unique_ptr<T>>& byId, uint32_t* cursor) {
    while (++*cursor < byId.size())
        if (byId[*cursor])
            return byId[*cursor].get();
    *cursor = uint32_t(byId.size());
    return nullptr;
}

// ---------------------------------------------------------------- members

GuildMemberTable& Members() {
    return GuildCliCtx().members;
}

// Ranks past the counters are kept on the member but counted nowhere.
void CountRank(uint32_t rank, int delta, const char16_t* name) {
    if (rank < GUILD_RANKS) {
        Members().rankCounts[rank] += uint32_t(delta);
        return;
    }
    LogMsgW(2, u"Guild: member %s has rank %u, past the ranks; no rank counts it", name, rank);
}

// Hash and equality read nothing but the name, so a probe with just that field filled finds the
// member.
Member* FindMember(const char16_t* name) {
    Member probe{};
    StrCopy(probe.name, name, GUILD_MEMBER_NAME_ROOM);
    return Members().byName.Find(probe);
}

// Resetting the slot destroys the member, so its id, rank and name are used before that. The id
// goes to the free list, and the message follows once the member is gone; handlers get the id but
// can no longer look the member up.
void RemoveMember(Member* m) {
    GuildMemberTable& t = Members();
    const uint32_t id = m->id;
    --t.count;
    CountRank(m->rank, -1, m->name);
    t.freeIds.push_back(id);
    t.byId[id].reset();
    BroadcastWord(UI_MSG_GUILD_MEMBER_REMOVED, id);
}

// ---------------------------------------------------------------- invitations

GuildInviteTable& Invites() {
    return GuildCliCtx().invites;
}

// The kind is read for the counter before the reset destroys the invitation. The slot stays in
// byId as null, so other ids keep their places and callers may drop entries while walking by
// index.
void DropInvite(uint32_t id, bool tell) {
    GuildInviteTable& t = Invites();
    --t.counts[t.byId[id]->kind];
    t.byId[id].reset();
    t.freeIds.push_back(id);
    if (tell)
        BroadcastWord(UI_MSG_GUILD_INVITE_REMOVED, id);
}

// ---------------------------------------------------------------- alliance

GuildAlliance& Alliance() {
    return GuildCliCtx().alliance;
}

// Searches the listed members; the own entry is never added to byKey, so callers that also mean it
// compare its key themselves.
Entry* FindEntry(const uint8_t key[GUILD_KEY_BYTES]) {
    Entry probe{};
    std::memcpy(probe.key, key, GUILD_KEY_BYTES);
    return Alliance().byKey.Find(probe);
}

// Takes the member out of the list; it is destroyed with the pointer.
std::unique_ptr<Entry> TakeMember(Entry* e) {
    auto& list = Alliance().members;
    auto it = std::find_if(list.begin(), list.end(), [e](const auto& p) { return p.get() == e; });
    std::unique_ptr<Entry> out = std::move(*it);
    list.erase(it);
    out->keyLink.Unlink();
    return out;
}

// A member leaves with its UI message; when it led, the own entry is shown
// again.
void DropMember(Entry* e) {
    std::unique_ptr<Entry> gone = TakeMember(e);
    BroadcastWord(UI_MSG_GUILD_ALLIANCE_REMOVED, gone->guild);
    if (gone->kind == 3 && Alliance().own)
        Broadcast(UI_MSG_GUILD_ALLIANCE_ADDED, Alliance().own.get());
}

// An entry with guild index 0 has no record here. The test is needed because GuildCliLookup takes
// 0 as the own guild, whose faction and amount would otherwise be credited to an ally.
const GuildRecord* RecordOf(const Entry* e) {
    return e && e->guild ? GuildCliLookup(e->guild) : nullptr;
}

// ---------------------------------------------------------------- records

void ReadText(char16_t* dst, const uint8_t* record, unsigned at, unsigned room) {
    GuildCliCopyText(dst, record + at, room);
}

}  // namespace

// The hash and the equality below must rest on the same field, and a member's name must not change
// while it is linked in byName. Commits change the display name, note, presence and rank, which
// leaves the link valid.
uint32_t GuildMemberTable::Member::GetHash() const {
    return StrHash(name);
}
bool GuildMemberTable::Member::operator==(const Member& other) const {
    return StrCmp(name, other.name) == 0;
}
// Hashing the key alone lets the guild index, kind and value change without refiling the entry;
// GuildCliAllianceReindex and GuildCliAllianceDisconnect depend on that.
uint32_t GuildAlliance::Entry::GetHash() const {
    return HashComputeBytes(key, sizeof key);
}
bool GuildAlliance::Entry::operator==(const Entry& other) const {
    return std::memcmp(key, other.key, sizeof key) == 0;
}

// Has to run before the first lookup or addition in either table, since it tells them where the
// link lies inside a record. It works on the context handed in rather than on GuildCliCtx().
void GuildCliListsInit(GuildCliContext* c) {
    c->members.byName.Init(MemberOffset(&Member::nameLink));
    c->alliance.byKey.Init(MemberOffset(&Entry::keyLink));
}

// ---------------------------------------------------------------- members

int GuildCliOnMsg298(const uint8_t* r, void*) {
    GuildMemberTable& t = Members();
    auto m = std::make_unique<Member>();
    ReadText(m->name, r, 4, GUILD_MEMBER_NAME_ROOM);
    if (Member* old = FindMember(m->name))
        RemoveMember(old);
    if (Full(t.count, "members"))
        return 1;
    ReadText(m->displayName, r, 44, GUILD_MEMBER_NAME_ROOM);
    // A member without a display name is shown under its name, so readers needn't handle an empty
    // one.
    if (!m->displayName[0])
        StrCopy(m->displayName, m->name, GUILD_MEMBER_NAME_ROOM);
    ReadText(m->thirdName, r, 84, GUILD_MEMBER_NAME_ROOM);
    ReadText(m->note, r, 124, GUILD_NOTE_ROOM);
    m->minutes = ByteLoadLe32(r + 256);
    // The local time goes beside the minutes and status it belongs to; a presence commit renews
    // all three together.
    m->updateTime = TimeGetMs();
    m->date = ByteLoadLe32(r + 260);
    m->status = ByteLoadLe32(r + 264);
    m->rank = ByteLoadLe32(r + 268);
    m->id = TakeId(t.freeIds, t.byId.size());
    // The id equals the size when no freed id was left; a reused id already has its empty slot.
    if (m->id == t.byId.size())
        t.byId.emplace_back();
    // The move below empties m, so the plain pointer serves the hash table, the rank count and the
    // message.
    Member* added = m.get();
    t.byId[added->id] = std::move(m);
    t.byName.Add(added);
    // The count is raised on the next line, so the new member is added here by hand.
    t.byName.FitSlots(t.count + 1);
    ++t.count;
    CountRank(added->rank, 1, added->name);
    // Sent last, so that a handler looking the member up finds it filed and counted.
    Broadcast(UI_MSG_GUILD_MEMBER_ADDED, added->name);
    return 1;
}

// A name not in the list is passed over without a log line or a message.
int GuildCliOnMsg299(const uint8_t* r, void*) {
    char16_t name[GUILD_MEMBER_NAME_ROOM];
    ReadText(name, r, 4, GUILD_MEMBER_NAME_ROOM);
    if (Member* m = FindMember(name))
        RemoveMember(m);
    return 1;
}

namespace {

// Creates the update on first use and marks the field as staged. The flags add up until a commit
// takes the update, and a second value for the same field overwrites the first.
GuildMemberUpdate& Staged(uint32_t flag) {
    std::unique_ptr<GuildMemberUpdate>& u = GuildCliCtx().memberUpdate;
    if (!u)
        u = std::make_unique<GuildMemberUpdate>();
    u->flags |= flag;
    return *u;
}

}  // namespace

// Like the other staging messages, this one names no member; the value goes to whichever member
// the next 301 names.
int GuildCliOnMsg300(const uint8_t* r, void*) {
    ReadText(Staged(GuildMemberUpdate::DISPLAY).displayName, r, 4, GUILD_MEMBER_NAME_ROOM);
    return 1;
}

// The note is read from offset 8, not 4 as in the other staging messages; bytes 4 to 7 are not
// used.
int GuildCliOnMsg302(const uint8_t* r, void*) {
    ReadText(Staged(GuildMemberUpdate::NOTE).note, r, 8, GUILD_NOTE_ROOM);
    return 1;
}

int GuildCliOnMsg303(const uint8_t* r, void*) {
    GuildMemberUpdate& u = Staged(GuildMemberUpdate::PRESENCE);
    u.minutes = ByteLoadLe32(r + 4);
    u.status = ByteLoadLe32(r + 8);
    return 1;
}

int GuildCliOnMsg304(const uint8_t* r, void*) {
    Staged(GuildMemberUpdate::RANK).rank = ByteLoadLe32(r + 4);
    return 1;
}

// Applies what 300, 302, 303 and 304 have staged to the named member. Fields whose flag is missing
// keep their value, so a staged 0 or empty text differs from nothing staged.
int GuildCliOnMsg301(const uint8_t* r, void*) {
    char16_t name[GUILD_MEMBER_NAME_ROOM];
    ReadText(name, r, 4, GUILD_MEMBER_NAME_ROOM);
    Member* m = FindMember(name);
    if (!m)
        return 1;  // the staged values wait for the next commit
    // Filled before the staged values are applied, so the update time and status in it are those
    // the member had until now.
    GuildUiMemberUpdate msg{m->name, m->updateTime, m->status};
    // A commit with nothing staged changes nothing, and says so.
    std::unique_ptr<GuildMemberUpdate> u = std::move(GuildCliCtx().memberUpdate);
    const uint32_t flags = u ? u->flags : 0;
    if (flags & GuildMemberUpdate::DISPLAY)
        StrCopy(m->displayName, u->displayName, GUILD_MEMBER_NAME_ROOM);
    if (flags & GuildMemberUpdate::NOTE)
        StrCopy(m->note, u->note, GUILD_NOTE_ROOM);
    if (flags & GuildMemberUpdate::PRESENCE) {
        m->minutes = u->minutes;
        m->status = u->status;
        m->updateTime = TimeGetMs();
    }
    // The member moves from one counter to the other: from rank 4 to 5, rankCounts[4] loses one
    // and rankCounts[5] gains one. A rank past the counters is logged and the other side still
    // counts.
    if (flags & GuildMemberUpdate::RANK) {
        CountRank(m->rank, -1, m->name);
        m->rank = u->rank;
        CountRank(m->rank, 1, m->name);
    }
    Broadcast(UI_MSG_GUILD_MEMBER_UPDATED, &msg);
    return 1;
}

// Gives null for 0, for a freed id and for one past the table. The pointer lasts until the member
// is removed or replaced.
const GuildMember* GuildCliGetMember(uint32_t member) {
    const GuildMemberTable& t = Members();
    return member < t.byId.size() ? t.byId[member].get() : nullptr;
}

const GuildMember* GuildCliMemberEnum(uint32_t* cursor) {
    return NextById(Members().byId, cursor);
}

// Counts ranks 3 to 5, so it can be less than the number of members held: one of rank 5, two of
// rank 3 and one of rank 1 give 3. A guild other than the player's gives 0, as no member list is
// kept for it.
uint32_t GuildCliGetMemberCount(uint32_t guild) {
    if (guild && guild != GuildCliGetPlayerGuild())
        return 0;
    const GuildMemberTable& t = Members();
    return t.rankCounts[3] + t.rankCounts[4] + t.rankCounts[5];
}

uint32_t GuildCliGetRankCount(uint32_t rank) {
    return rank < GUILD_RANKS ? Members().rankCounts[rank] : 0;
}

// The name table is torn down and set up again while the members still exist, because its links
// are fields inside them. No UI message is sent, and staged values stay until
// GuildCliMemberUpdateFree.
void GuildCliMemberClear() {
    GuildMemberTable& t = Members();
    t.byName.ClearSlots();
    t.byName.Destroy();
    t.byName.Init(MemberOffset(&Member::nameLink));
    t.byId.clear();
    // Brings back the empty slot 0, so the next member gets id 1.
    t.byId.resize(1);
    t.count = 0;
    std::fill(std::begin(t.rankCounts), std::end(t.rankCounts), 0u);
    // A freed id left over, say 5, would be handed out again and index past the one slot that
    // remains.
    t.freeIds.clear();
}

void GuildCliMemberUpdateFree() {
    GuildCliCtx().memberUpdate.reset();
}

// ---------------------------------------------------------------- invitations

int GuildCliOnMsg294(const uint8_t* r, void*) {
    GuildInviteTable& t = Invites();
    const uint32_t kind = ByteLoadLe32(r + 144);
    if (kind >= GUILD_INVITE_KINDS) {
        LogMsg(2, "Guild: an invitation of kind %u, past the kinds, is dropped", kind);
        return 1;
    }
    if (Full(t.counts[0] + t.counts[1] + t.counts[2], "invitations"))
        return 1;
    auto in = std::make_unique<GuildInvite>();
    std::memcpy(in->key, r + 4, GUILD_KEY_BYTES);
    ReadText(in->guildName, r, 20, GUILD_NAME_ROOM);
    ReadText(in->tag, r, 84, GUILD_TAG_ROOM);
    ReadText(in->inviter, r, 96, GUILD_MEMBER_NAME_ROOM);
    in->value1 = ByteLoadLe32(r + 136);
    in->value2 = ByteLoadLe32(r + 140);
    in->arrival = TimeGetMs();
    in->kind = kind;
    in->id = TakeId(t.freeIds, t.byId.size());
    if (in->id == t.byId.size())
        t.byId.emplace_back();
    ++t.counts[kind];
    // Taken before the move, which leaves in empty.
    const GuildInvite* added = in.get();
    t.byId[added->id] = std::move(in);
    Broadcast(UI_MSG_GUILD_INVITE_ADDED, added);
    return 1;
}

// An invitation is matched by key and kind together, so one of another kind from the same guild
// stays. The lowest matching id goes and the search ends there.
int GuildCliOnMsg295(const uint8_t* r, void*) {
    const uint32_t kind = ByteLoadLe32(r + 20);
    const GuildInviteTable& t = Invites();
    for (uint32_t id = 1; id < t.byId.size(); ++id) {
        const GuildInvite* in = t.byId[id].get();
        if (in && in->kind == kind && std::memcmp(in->key, r + 4, GUILD_KEY_BYTES) == 0) {
            DropInvite(id, true);
            break;
        }
    }
    return 1;
}

// DropInvite empties slots without shortening byId, so the walk by index stays valid while entries
// go.
void GuildCliInviteRemoveKind(uint32_t kind) {
    const GuildInviteTable& t = Invites();
    for (uint32_t id = 1; id < t.byId.size(); ++id)
        if (t.byId[id] && t.byId[id]->kind == kind)
            DropInvite(id, true);
}

void GuildCliInviteReleaseKind(uint32_t kind) {
    const GuildInviteTable& t = Invites();
    for (uint32_t id = 1; id < t.byId.size(); ++id)
        if (t.byId[id] && t.byId[id]->kind == kind)
            DropInvite(id, false);
}

// A fresh table replaces the old one, which resets the counts and free ids along with the entries;
// the next id is 1 again. No UI message is sent.
void GuildCliInviteClear() {
    Invites() = GuildInviteTable();
}

// Slot 0 is empty, so 0 gives null just as a freed or unknown id does.
const GuildInvite* GuildCliGetInvite(uint32_t invite) {
    const GuildInviteTable& t = Invites();
    return invite < t.byId.size() ? t.byId[invite].get() : nullptr;
}

const uint8_t* GuildCliGetInviteKey(uint32_t invite) {
    const GuildInvite* in = GuildCliGetInvite(invite);
    return in ? in->key : nullptr;
}

uint32_t GuildCliGetInviteCount(uint32_t kind) {
    return kind < GUILD_INVITE_KINDS ? Invites().counts[kind] : 0;
}

const GuildInvite* GuildCliInviteEnum(uint32_t* cursor) {
    return NextById(Invites().byId, cursor);
}

// ---------------------------------------------------------------- event log

int GuildCliOnMsg290(const uint8_t* r, void*) {
    auto& events = GuildCliCtx().events;
    if (Full(events.size(), "events"))
        return 1;
    auto e = std::make_unique<GuildEvent>();
    e->value = ByteLoadLe32(r + 4);
    ReadText(e->text, r, 8, GUILD_NOTE_ROOM);
    e->id = uint32_t(events.size());
    events.push_back(std::move(e));
    Broadcast(UI_MSG_GUILD_EVENT, events.back().get());
    return 1;
}

const GuildEvent* GuildCliGetEvent(uint32_t event) {
    const auto& events = GuildCliCtx().events;
    return event < events.size() ? events[event].get() : nullptr;
}

void GuildCliEventLogClear() {
    GuildCliCtx().events.clear();
}

// ---------------------------------------------------------------- alliance

void GuildCliAllianceAdd(uint32_t guild, const uint8_t key[GUILD_KEY_BYTES], uint32_t kind, uint32_t value) {
    GuildAlliance& a = Alliance();
    if (Entry* old = FindEntry(key))
        DropMember(old);
    if (Full(a.members.size(), "alliance members"))
        return;
    auto e = std::make_unique<Entry>();
    e->guild = guild;
    e->value = value;
    e->kind = kind;
    std::memcpy(e->key, key, GUILD_KEY_BYTES);
    Entry* added = e.get();
    // A leader goes to the front, where GuildCliGetAllianceLeader and GuildCliGetAllianceFaction
    // look for it, and takes the place of the own entry in the UI.
    if (kind == 3) {
        if (a.own)
            BroadcastWord(UI_MSG_GUILD_ALLIANCE_REMOVED, a.own->guild);
        a.members.insert(a.members.begin(), std::move(e));
    } else {
        a.members.push_back(std::move(e));
    }
    a.byKey.Add(added);
    a.byKey.FitSlots(uint32_t(a.members.size()));
    Broadcast(UI_MSG_GUILD_ALLIANCE_ADDED, added);
}

void GuildCliAllianceRemove(const uint8_t key[GUILD_KEY_BYTES]) {
    GuildAlliance& a = Alliance();
    Entry* e = FindEntry(key);
    // The own entry isn't in byKey, so its key is compared separately.
    if (!e && a.own && std::memcmp(a.own->key, key, GUILD_KEY_BYTES) == 0)
        e = a.own.get();
    if (!e)
        return;
    if (e == a.own.get() || e->guild == GuildCliGetPlayerGuild()) {
        // The own guild leaves its alliance: every member goes at once.
        a.byKey.Destroy();
        a.byKey.Init(MemberOffset(&Entry::keyLink));
        a.members.clear();
        FrameBroadcastMsg(UI_MSG_GUILD_ALLIANCE_EMPTIED, nullptr, nullptr);
        // The own entry outlives the alliance and is shown again as a guild standing alone.
        if (a.own)
            Broadcast(UI_MSG_GUILD_ALLIANCE_ADDED, a.own.get());
        return;
    }
    DropMember(e);
}

// A guild index of 0 leaves no own entry. Otherwise it gets kind 3, so a guild without listed
// members counts as its own leader. No message is sent.
void GuildCliAllianceSetOwn(uint32_t guild, const uint8_t key[GUILD_KEY_BYTES]) {
    GuildAlliance& a = Alliance();
    a.own.reset();
    if (!guild)
        return;
    a.own = std::make_unique<Entry>();
    a.own->guild = guild;
    a.own->kind = 3;
    std::memcpy(a.own->key, key, GUILD_KEY_BYTES);
}

// Unlike the own guild's leaving in GuildCliAllianceRemove, this drops the own entry too, so
// nothing is left to enumerate.
void GuildCliAllianceEmpty() {
    GuildAlliance& a = Alliance();
    a.byKey.Destroy();
    a.byKey.Init(MemberOffset(&Entry::keyLink));
    a.members.clear();
    a.own.reset();
    FrameBroadcastMsg(UI_MSG_GUILD_ALLIANCE_EMPTIED, nullptr, nullptr);
}

// Changes the index in place, as byKey files entries by key alone.
bool GuildCliAllianceReindex(const uint8_t key[GUILD_KEY_BYTES], uint32_t guild) {
    GuildAlliance& a = Alliance();
    Entry* e = FindEntry(key);
    if (!e && a.own && std::memcmp(a.own->key, key, GUILD_KEY_BYTES) == 0)
        e = a.own.get();
    if (!e)
        return false;
    e->guild = guild;
    return true;
}

// The entries and their keys stay, so GuildCliAllianceReindex can give them an index again by key.
void GuildCliAllianceDisconnect() {
    GuildAlliance& a = Alliance();
    for (auto& e : a.members)
        e->guild = 0;
    if (a.own)
        a.own->guild = 0;
}

uint32_t GuildCliGetAllianceLeader() {
    const GuildAlliance& a = Alliance();
    // Testing the front entry is enough, because entries of kind 3 are inserted there and others
    // appended.
    if (!a.members.empty() && a.members.front()->kind == 3)
        return a.members.front()->guild;
    return a.own ? a.own->guild : 0;
}

bool GuildCliIsAllianceLeader() {
    const uint32_t own = GuildCliGetPlayerGuild();
    // Without the test of own, a player in no guild would match a leader of 0.
    return own && GuildCliGetPlayerRank() == 5 && GuildCliGetAllianceLeader() == own;
}

// Start with null and pass back the last result. The own entry comes up alone when there are no
// members; passed back, it isn't found in the list, which ends the walk.
const GuildAllianceEntry* GuildCliAllianceEnum(const GuildAllianceEntry* previous) {
    const GuildAlliance& a = Alliance();
    if (!previous)
        return a.members.empty() ? a.own.get() : a.members.front().get();
    for (size_t i = 0; i + 1 < a.members.size(); ++i)
        if (a.members[i].get() == previous)
            return a.members[i + 1].get();
    return nullptr;
}

namespace {

// Guild 0 means the player's. The search is linear because the hash table knows keys, not guild
// indexes; the listed entry is preferred to the own one.
const Entry* EntryOf(uint32_t guild) {
    const GuildAlliance& a = Alliance();
    if (!guild)
        guild = GuildCliGetPlayerGuild();
    for (const auto& e : a.members)
        if (e->guild == guild)
            return e.get();
    return a.own && a.own->guild == guild ? a.own.get() : nullptr;
}

}  // namespace

const uint8_t* GuildCliGetAllianceMemberKey(uint32_t guild) {
    const Entry* e = EntryOf(guild);
    return e ? e->key : nullptr;
}

uint32_t GuildCliGetAllianceMemberKind(uint32_t guild) {
    const Entry* e = EntryOf(guild);
    return e ? e->kind : 0;
}

// The faction is that of the first member, and the amount sums members of kind 2 or above with the
// same faction. A leader with 100, a kind 2 ally with 50 and a kind 1 ally with 30, all of one
// faction, give 150.
void GuildCliGetAllianceFaction(uint32_t* faction, uint32_t* amount) {
    const GuildAlliance& a = Alliance();
    *faction = GUILD_FACTION_NONE;
    *amount = 0;
    if (a.members.empty()) {
        if (const GuildRecord* own = RecordOf(a.own.get())) {
            *faction = own->faction;
            *amount = own->amount;
        }
        return;
    }
    // Without the first guild's record the faction is unknown, so the result stays at
    // GUILD_FACTION_NONE and 0.
    const GuildRecord* first = RecordOf(a.members.front().get());
    if (!first)
        return;
    *faction = first->faction;
    for (const auto& e : a.members) {
        const GuildRecord* g = RecordOf(e.get());
        if (e->kind >= 2 && g && g->faction == *faction)
            *amount += g->amount;
    }
}

// ---------------------------------------------------------------- territories

int GuildCliOnMsg285(const uint8_t* r, void*) {
    GuildTerritoryList& t = GuildCliCtx().territories;
    // The previous list stays readable until the first entry of the next one arrives, which clears
    // it here.
    if (t.complete) {
        t.entries.clear();
        t.sideCounts[0] = t.sideCounts[1] = 0;
        t.complete = false;
    }
    if (Full(t.entries.size(), "territories"))
        return 1;
    GuildTerritory e{};
    e.key = ByteLoadLe32(r + 4);
    e.value8 = ByteLoadLe32(r + 8);
    e.side = ByteLoadLe32(r + 12);
    e.value32 = ByteLoadLe32(r + 16);
    ReadText(e.guildName, r, 20, GUILD_NAME_ROOM);
    ReadText(e.tag, r, 84, GUILD_TAG_ROOM);
    std::memcpy(e.emblem.bytes, r + 96, GUILD_EMBLEM_BYTES);
    if (e.side < 2)
        ++t.sideCounts[e.side];
    else
        LogMsg(2, "Guild: territory %u lies on side %u, which is counted nowhere", e.key, e.side);
    // Asks for room for two more at a time: 4 entries in a capacity of 4 ask for 6. Growing can
    // move the entries, so pointers from GuildCliGetTerritory don't last past the next 285.
    if (t.entries.size() == t.entries.capacity())
        t.entries.reserve(t.entries.size() + 2);
    t.entries.push_back(e);
    return 1;
}

int GuildCliOnMsg286(const uint8_t* r, void*) {
    GuildTerritoryList& t = GuildCliCtx().territories;
    t.value32 = ByteLoadLe32(r + 4);
    t.value8 = ByteLoadLe32(r + 8);
    t.complete = true;
    // Sorting by key is what the binary search in GuildCliGetTerritory relies on once complete is
    // set. Being stable, it keeps entries of equal key in order of arrival, so both searches there
    // return the first to arrive.
    std::stable_sort(t.entries.begin(), t.entries.end(),
                     [](const GuildTerritory& a, const GuildTerritory& b) { return a.key < b.key; });
    FrameBroadcastMsg(UI_MSG_GUILD_TERRITORIES, nullptr, nullptr);
    return 1;
}

const GuildTerritory* GuildCliGetTerritory(uint32_t key) {
    const GuildTerritoryList& t = GuildCliCtx().territories;
    if (!t.complete) {
        // Still arriving, so not sorted yet.
        for (const GuildTerritory& e : t.entries)
            if (e.key == key)
                return &e;
        return nullptr;
    }
    // Finds the first entry whose key isn't below the one asked for: among keys 1, 2 and 5, asking
    // for 3 lands on 5, and the comparison that follows turns that into null.
    auto it = std::lower_bound(t.entries.begin(), t.entries.end(), key,
                               [](const GuildTerritory& e, uint32_t k) { return e.key < k; });
    return it != t.entries.end() && it->key == key ? &*it : nullptr;
}

// This is the value 286 gave the whole list, not an entry's value8. It keeps its last value while
// a new list is arriving.
uint32_t GuildCliGetTerritoryValue() {
    return GuildCliCtx().territories.value8;
}
