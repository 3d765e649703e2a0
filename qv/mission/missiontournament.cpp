// The tournaments: two tables (the current one the windows read, the one
// a batch builds), the player's entries, the match records queued until
// their round comes, the round requests, and the notice of the next
// tournament the player is entered in.
//
// Records come from the message layer (the id, each integer as a word,
// texts in their room). What the server can make the client hold is
// bounded (missioncli.h); a message beyond a bound, a batch begun twice or
// ended outside one, and a removal of a tournament the table does not hold
// are logged at severity 2 and dropped.
#include <algorithm>

#include "base/os/win32/exe/time.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constguild.h"
#include "qv/const/constmission.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/gamemsg.h"
#include "qv/party/partycli.h"

namespace missiontournament {

// How 381 writes a missing value2. It arrives in a whole word, so a plain cast would give 65535;
// the handler turns it into -1.
constexpr uint32_t VALUE_NONE_16 = 0xFFFF;

MissionTournamentState& State() {
    return MissionCliCtx().tournament;
}
// There is no separate flag: a batch is open exactly while the two indices differ. Outside one
// they are equal, so Building() and Current() are the same table and a single message changes what
// the windows read at once.
bool IsBatching() {
    return State().building != State().current;
}
// The message handlers look up and change tournaments here, while the read functions and the
// notice go through Current(). A handler that used Current() would change the table that 373
// throws away.
MissionTournamentTable& Building() {
    return State().tables[State().building];
}
MissionTournamentTable& Current() {
    return State().tables[State().current];
}

// The payload can be a local of the caller, as in Notice and in 382, so a receiver has to copy
// what it wants to keep.
void Broadcast(uint32_t msgId, void* payload = nullptr) {
    FrameBroadcastMsg(msgId, payload, nullptr);
}
// Silent during a batch, when the change is in a table the windows cannot see yet; 373 broadcasts
// once for all of it.
void TableChanged() {
    if (!IsBatching())
        Broadcast(UI_MSG_MISSION_TOURNAMENTS);
}

// chars is the whole room of dst with its ending zero and must be at least 1: with 5, ABCDEF
// becomes ABCD. The source is looked at before the bound is, so it must be readable up to index
// chars - 1 unless it ends earlier.
void CopyText(char16_t* dst, const char16_t* src, unsigned chars) {
    unsigned i = 0;
    for (; src[i] && i + 1 < chars; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

// 374 and 377: the record, or null (logged) when its id is out of bounds.
std::unique_ptr<MissionTournament> ReadTournament(const uint8_t* record, uint32_t msgId) {
    CGameMsgReader r(record);
    auto t = std::make_unique<MissionTournament>();
    // The reader hands out the fields in the order of the record, so these reads are its layout:
    // moving or leaving out one shifts all that follow.
    t->id = r.U();
    t->kind = r.U();
    t->nameTextId = r.U();
    t->value4 = r.U();
    const uint32_t age = r.U();
    t->value6 = r.U();
    t->value7 = r.U();
    t->startOffset = r.U();
    for (uint32_t& v : t->values8)
        v = r.U();
    for (uint32_t& v : t->values16)
        v = r.U();
    t->value19 = r.U();
    t->value20 = r.U();
    t->value21 = r.U();
    t->value22 = r.U();
    t->state = r.U();
    // The server sends an age in seconds, which is turned into a fixed time here so that it does
    // not go stale: at 1000000 with an age of 300 the base is 999700. The cast keeps the
    // subtraction in signed 64 bits.
    t->timeBase = TimeGetUnixTime() - int64_t(age);
    if (t->id >= MISSION_TOURNAMENT_IDS) {
        LogMsg(2, "Mission: message %u dropped: tournament %u", msgId, t->id);
        return nullptr;
    }
    return t;
}

// The first entry of the tournament (and of the type, when it is not 0).
std::vector<MissionTournamentEntry>::iterator FindEntry(uint32_t key, uint32_t type = 0) {
    // 378 appends without looking for duplicates, so a key can occur more than once and the
    // earliest entry wins. The iterator is good only until the list is next changed.
    std::vector<MissionTournamentEntry>& entries = State().entries;
    return std::find_if(entries.begin(), entries.end(),
                        [&](const MissionTournamentEntry& e) { return e.key == key && (!type || e.type == type); });
}

// Takes out one entry, the first of the key, and broadcasts only if there was one. Evaluating the
// notice is left to the caller, which does it once its own change to the table is done.
void RemoveEntry(uint32_t key) {
    const auto it = FindEntry(key);
    if (it == State().entries.end())
        return;
    State().entries.erase(it);
    Broadcast(UI_MSG_MISSION_TOURNAMENT_ENTRIES);
}

// Reads what follows the key, which the caller must have taken from the reader already; 378 and
// 380 share this part of the layout.
void ReadEntry(CGameMsgReader& r, MissionTournamentEntry* e) {
    e->type = r.U();
    e->value = r.U();
    CopyText(e->name, r.S(64), MISSION_TOURNAMENT_NAME_CHARS);
}

// The table owns the tournament, so the pointer ends when its id is replaced or removed or the
// table is cleared.
MissionTournament* FindIn(MissionTournamentTable& table, uint32_t id) {
    const auto it = table.find(id);
    return it != table.end() ? it->second.get() : nullptr;
}

// The outposts that show the notice: kind-1 tournaments in the one, kind-0
// tournaments in the other.
constexpr uint32_t NOTICE_MISSION_TYPE_KIND1 = 4;
constexpr uint32_t NOTICE_MISSION_TYPE_KIND0 = 15;

// Entry values (modulo 32) that stand for a live registration.
bool NoticeEntryValue(uint32_t value) {
    // Only the low five bits count: 33 is read as 1 and is live, 38 as 6 and is live, while 5 and
    // 13 are not.
    const uint32_t v = value % 32;
    return v == 1 || v == 4 || (v >= 6 && v <= 12);
}

// The schedule phrase: the first three 8-bit fields are the schedule's
// count, its kind and its second count.
const char16_t* ScheduleText(const MissionTournament& t) {
    return ConstTournamentFormatText(ConstTournamentSchedule{t.values8[0], t.values8[1], t.values8[2]});
}

// The notice for one tournament by its state, or null when it has none.
const char16_t* NoticeText(const MissionTournament& t, const MissionTournamentEntry& entry, uint32_t* kind) {
    const uint32_t numberA = t.values8[MISSION_TOURNAMENT_NUMBER_A];
    const uint32_t numberB = t.values8[MISSION_TOURNAMENT_NUMBER_B];
    const char16_t* name = TextBuildCodedId(t.nameTextId);
    // Only states 1 to 3 have a text. For the others kind stays as the caller set it and means
    // nothing.
    switch (t.state) {
    case 3:
        *kind = MISSION_NOTICE_KIND_PLAIN;
        return TextBuildCoded(59901, {{TEXT_PARAM_CODED1, name},
                                      {TEXT_PARAM_CODED1 + 1, ScheduleText(t)},
                                      {TEXT_PARAM_NUM1, numberA},
                                      {TEXT_PARAM_NUM1 + 1, numberB}});
    case 1:
        *kind = MISSION_NOTICE_KIND_PLAIN;
        return TextBuildCoded(59884, {{TEXT_PARAM_CODED1, name}});
    case 2: {
        // Waiting is the case left over. An entry value of 1 (modulo 32) is tested first and wins
        // even during a match, so a value of 33 gives text 63053 and the plain kind. In a match,
        // the leader kind needs both a match state and the player as leader.
        uint32_t textId = 61782;
        *kind = MISSION_NOTICE_KIND_WAITING;
        if (entry.value % 32 == 1) {
            textId = 63053;
            *kind = MISSION_NOTICE_KIND_PLAIN;
        } else if (PartyCliIsInMatch()) {
            textId = 59885;
            *kind = PartyCliHasMatchState() && PartyCliIsLeader() ? MISSION_NOTICE_KIND_LEADER
                                                                  : MISSION_NOTICE_KIND_PLAIN;
        }
        return TextBuildCoded(textId, {{TEXT_PARAM_NUM1, numberA},
                                       {TEXT_PARAM_NUM1 + 1, numberB},
                                       {TEXT_PARAM_CODED1, name},
                                       {TEXT_PARAM_STR1 + 1, entry.name},
                                       {TEXT_PARAM_CODED1 + 2, ScheduleText(t)}});
    }
    default:
        return nullptr;
    }
}

// Re-evaluated after every change to the current table or the entries: the
// nearest tournament the player is entered in, while in an outpost that
// shows it; the notice goes when none is left.
void Notice() {
    MissionTournamentState& s = State();
    // 372 empties the entries at once, so an evaluation in the middle of a batch would find none
    // and take down a notice that the finished batch may still call for.
    if (IsBatching() || Current().empty())
        return;
    const uint32_t mission = MissionCliGetMissionId();
    // The id is checked before it indexes the mission data. One out of range gives type 0, which
    // is neither outpost, and ends the evaluation below.
    const uint32_t missionType = mission < MISSIONS ? ConstMissionGetClientData(mission)->type : 0;
    if (missionType != NOTICE_MISSION_TYPE_KIND1 && missionType != NOTICE_MISSION_TYPE_KIND0)
        return;
    const int64_t now = TimeGetUnixTime();
    MissionTournamentNotice best{nullptr, 0, 0, UINT32_MAX};
    for (const auto& [id, t] : Current()) {
        const auto entry = FindEntry(id);
        if (entry == s.entries.end())
            continue;
        // Only kinds 0 and 1 are tied to an outpost; a tournament of another kind passes in both.
        if ((t->kind == 1 && missionType != NOTICE_MISSION_TYPE_KIND1) ||
            (t->kind == 0 && missionType != NOTICE_MISSION_TYPE_KIND0))
            continue;
        const int64_t left = t->timeBase + int64_t(t->startOffset) - now;
        // Clamped before it is narrowed, or a start in the past would wrap to a huge number. Base
        // 999700 with an offset of 900 leaves 600 seconds at 1000000, and at 1000700 the -100
        // becomes 0, so a tournament already begun counts as nearest.
        const uint32_t seconds = uint32_t(std::clamp<int64_t>(left, 0, UINT32_MAX));
        // The comparison is strict, so of two equally near tournaments the one with the lower id,
        // met first in the table, stays.
        if (seconds >= best.seconds || !NoticeEntryValue(entry->value))
            continue;
        uint32_t kind = 0;
        // Asked before the tournament becomes the best one, so that a near tournament without a
        // text does not hide a farther one that has it.
        const char16_t* text = NoticeText(*t, *entry, &kind);
        if (text)
            best = {text, kind, id, seconds};
    }
    // A notice is broadcast at every evaluation that finds one, but its removal, a notice with a
    // null text, only once: noticeShown remembers whether there is something to take down.
    if (best.text) {
        s.noticeShown = true;
        Broadcast(UI_MSG_MISSION_TOURNAMENT_NOTICE, &best);
    } else if (s.noticeShown) {
        s.noticeShown = false;
        MissionTournamentNotice none{nullptr, 0, 0, 0};
        Broadcast(UI_MSG_MISSION_TOURNAMENT_NOTICE, &none);
    }
}

}  // namespace missiontournament

int MissionCliOnMsg372(const uint8_t* record, void*) {
    using namespace missiontournament;
    MissionCliLogRecord("MissionCliOnMsg372", record);
    if (IsBatching()) {
        LogMsg(2, "Mission: a tournament batch begun inside one is ignored");
        return 1;
    }
    MissionTournamentState& s = State();
    // The indices are 0 and 1, so this picks the other table. From here until 373 they differ,
    // which is what makes IsBatching() true.
    s.building = 1 - s.current;
    s.tables[s.building].clear();
    // Unlike the tables the entries exist only once, so the old ones are gone from here on and a
    // read of an entry's type answers 0 until a 378 brings the entry again. The windows are told
    // at 373.
    s.entries.clear();
    return 1;
}

int MissionCliOnMsg373(const uint8_t* record, void*) {
    using namespace missiontournament;
    MissionCliLogRecord("MissionCliOnMsg373", record);
    if (!IsBatching()) {
        LogMsg(2, "Mission: a tournament batch ended outside one is ignored");
        return 1;
    }
    MissionTournamentState& s = State();
    // The old table is cleared while current still names it. Then the indices are made equal,
    // which ends the batch and must come before Notice(), which does nothing during one.
    s.tables[s.current].clear();
    s.current = s.building;
    Broadcast(UI_MSG_MISSION_TOURNAMENT_ENTRIES);
    Broadcast(UI_MSG_MISSION_TOURNAMENTS);
    Notice();
    return 1;
}

namespace missiontournament {

// 374 adds a tournament (or replaces the one of its id); 377 replaces one
// the table holds.
void StoreTournament(const uint8_t* record, uint32_t msgId, bool replaceOnly) {
    std::unique_ptr<MissionTournament> t = ReadTournament(record, msgId);
    if (!t)
        return;
    MissionTournamentTable& table = Building();
    const bool held = table.count(t->id);
    if (replaceOnly && !held) {
        LogMsg(2, "Mission: tournament %u to replace is not held", t->id);
        return;
    }
    // The limit is for new ids only, so a full table still takes a replacement.
    if (!held && table.size() >= MISSION_TOURNAMENT_MAX) {
        LogMsg(2, "Mission: tournament %u dropped: the table holds %u", t->id, MISSION_TOURNAMENT_MAX);
        return;
    }
    // The new object starts without rounds, so those held for this id go with the old one. Moving
    // t on the same line is fine because std::move is only a cast and the id is read before the
    // assignment takes the pointer.
    table[t->id] = std::move(t);
    TableChanged();
    Notice();
}

}  // namespace missiontournament

int MissionCliOnMsg374(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg374", record);
    missiontournament::StoreTournament(record, 374, false);
    return 1;
}

int MissionCliOnMsg377(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg377", record);
    missiontournament::StoreTournament(record, 377, true);
    return 1;
}

int MissionCliOnMsg375(const uint8_t* record, void*) {
    using namespace missiontournament;
    MissionCliLogRecord("MissionCliOnMsg375", record);
    // The word after the message id.
    const uint32_t id = ByteLoadLe32(record + 4);
    if (!Building().count(id)) {
        LogMsg(2, "Mission: tournament %u to remove is not held", id);
        return 1;
    }
    RemoveEntry(id);
    Building().erase(id);
    TableChanged();
    Notice();
    return 1;
}

int MissionCliOnMsg376(const uint8_t* record, void*) {
    using namespace missiontournament;
    MissionCliLogRecord("MissionCliOnMsg376", record);
    const uint32_t id = ByteLoadLe32(record + 4);
    MissionTournament* t = FindIn(Building(), id);
    if (!t) {
        LogMsg(2, "Mission: tournament %u whose rounds to clear is not held", id);
        return 1;
    }
    // The tournament itself stays held; its rounds and the match records in them are destroyed,
    // and with them any pointer a reader got to such a match.
    t->rounds.clear();
    RemoveEntry(id);
    TableChanged();
    Notice();
    return 1;
}

int MissionCliOnMsg378(const uint8_t* record, void*) {
    using namespace missiontournament;
    MissionCliLogRecord("MissionCliOnMsg378", record);
    if (State().entries.size() >= MISSION_TOURNAMENT_LIST_MAX) {
        LogMsg(2, "Mission: tournament entry dropped: %u are held", MISSION_TOURNAMENT_LIST_MAX);
        return 1;
    }
    CGameMsgReader r(record);
    MissionTournamentEntry e{};
    e.key = r.U();
    ReadEntry(r, &e);
    // Stored without asking whether the tournament is held, so an entry may come before its
    // tournament; the notice walks the tournaments and passes over an entry without one.
    State().entries.push_back(e);
    Broadcast(UI_MSG_MISSION_TOURNAMENT_ENTRIES);
    Notice();
    return 1;
}

int MissionCliOnMsg379(const uint8_t* record, void*) {
    using namespace missiontournament;
    MissionCliLogRecord("MissionCliOnMsg379", record);
    CGameMsgReader r(record);
    const uint32_t key = r.U();
    const uint32_t type = r.U();
    // A type of 0 in the message matches an entry of any type. The broadcast below goes out even
    // when nothing was found.
    const auto it = FindEntry(key, type);
    if (it != State().entries.end())
        State().entries.erase(it);
    Broadcast(UI_MSG_MISSION_TOURNAMENT_ENTRIES);
    Notice();
    return 1;
}

int MissionCliOnMsg380(const uint8_t* record, void*) {
    using namespace missiontournament;
    MissionCliLogRecord("MissionCliOnMsg380", record);
    CGameMsgReader r(record);
    // Finding the entry takes the key from the reader, which then stands at the type, where
    // ReadEntry goes on. The key stays and the type, value and name are overwritten.
    const auto it = FindEntry(r.U());
    if (it != State().entries.end())
        ReadEntry(r, &*it);
    Broadcast(UI_MSG_MISSION_TOURNAMENT_ENTRIES);
    Notice();
    return 1;
}

int MissionCliOnMsg381(const uint8_t* record, void*) {
    using namespace missiontournament;
    MissionCliLogRecord("MissionCliOnMsg381", record);
    if (State().queued.size() >= MISSION_TOURNAMENT_LIST_MAX) {
        LogMsg(2, "Mission: match record dropped: %u are queued", MISSION_TOURNAMENT_LIST_MAX);
        return 1;
    }
    CGameMsgReader r(record);
    MissionTournamentMatch m{};
    m.value1 = r.U();
    CopyText(m.name, r.S(64), MISSION_TOURNAMENT_NAME_CHARS);
    CopyText(m.tag, r.S(6), MISSION_TOURNAMENT_TAG_CHARS);
    const uint32_t value2 = r.U();
    m.value2 = value2 == VALUE_NONE_16 ? -1 : int32_t(value2);
    for (uint32_t& v : m.valuesA)
        v = r.U();
    // Both pairs arrive with their second element first.
    m.pairA[1] = r.U();
    m.pairA[0] = r.U();
    for (uint32_t& v : m.valuesB)
        v = r.U();
    m.pairB[1] = r.U();
    m.pairB[0] = r.U();
    for (uint32_t& v : m.values32)
        v = r.U();
    m.value8 = r.U();
    // The record does not say which tournament or round it belongs to. It waits here for the next
    // 382, which names both and takes the whole queue.
    State().queued.push_back(m);
    return 1;
}

int MissionCliOnMsg382(const uint8_t* record, void*) {
    using namespace missiontournament;
    MissionCliLogRecord("MissionCliOnMsg382", record);
    CGameMsgReader r(record);
    const uint32_t id = r.U();
    const uint32_t number = r.U();
    const uint32_t value = r.U();
    std::vector<MissionTournamentMatch> queued;
    // The queue is emptied before any check, so that the records of a round dropped below do not
    // end up in the round of the next 382.
    queued.swap(State().queued);
    MissionTournament* t = FindIn(Building(), id);
    if (!t)
        return 1;  // records of a tournament no longer held go
    if (number >= MISSION_TOURNAMENT_ROUNDS) {
        LogMsg(2, "Mission: round %u of tournament %u dropped", number, id);
        return 1;
    }
    // Rounds can come in any order: if round 3 is the first, the list grows to four and 0 to 2
    // stay null, which is why readers test the pointer as well as the size.
    if (t->rounds.size() <= number)
        t->rounds.resize(number + 1);
    if (!t->rounds[number])
        t->rounds[number] = std::make_unique<MissionTournamentRound>();
    MissionTournamentRound& round = *t->rounds[number];
    // An arriving round counts as a request just made, which holds back the next one. 0 stands for
    // no request, so a clock reading of 0 is stored as 1.
    round.lastRequestMs = std::max<uint32_t>(TimeGetMs(), 1);
    round.value = value;
    round.matches = std::move(queued);
    // Numbered from 1 in the order they were queued, so the match at index 0 has sequence 1.
    for (size_t i = 0; i < round.matches.size(); ++i)
        round.matches[i].sequence = uint32_t(i + 1);
    uint32_t words[2] = {id, number};
    Broadcast(UI_MSG_MISSION_TOURNAMENT_ROUND, words);
    return 1;
}

const MissionTournament* MissionCliGetTournament(uint32_t id) {
    return missiontournament::FindIn(missiontournament::Current(), id);
}

// The cursor is the lowest id still to visit and starts at 0. With ids 3 and 7 held it goes to 4,
// then to 8, and the third call returns null and leaves it there. Since it is an id and not an
// iterator, the table may change between calls.
const MissionTournament* MissionCliNextTournament(uint32_t* cursor) {
    const MissionTournamentTable& table = missiontournament::Current();
    const auto it = table.lower_bound(*cursor);
    if (it == table.end())
        return nullptr;
    *cursor = it->first + 1;
    return it->second.get();
}

uint32_t MissionCliGetTournamentCount() {
    return uint32_t(missiontournament::Current().size());
}

// Answers for the first entry of the key; 0 stands for no entry.
uint32_t MissionCliGetTournamentEntryType(uint32_t key) {
    const auto it = missiontournament::FindEntry(key);
    return it != missiontournament::State().entries.end() ? it->type : 0;
}

namespace missiontournament {

// Null for a tournament not held, a round past the end and a gap that a later round left in the
// list.
MissionTournamentRound* CurrentRound(uint32_t tournament, uint32_t round) {
    MissionTournament* t = FindIn(Current(), tournament);
    return t && round < t->rounds.size() ? t->rounds[round].get() : nullptr;
}

}  // namespace missiontournament

const MissionTournamentMatch* MissionCliGetTournamentMatch(uint32_t tournament, uint32_t round, uint32_t index) {
    const MissionTournamentRound* r = missiontournament::CurrentRound(tournament, round);
    return r && index < r->matches.size() ? &r->matches[index] : nullptr;
}

uint32_t MissionCliGetTournamentMatchCount(uint32_t tournament, uint32_t round) {
    const MissionTournamentRound* r = missiontournament::CurrentRound(tournament, round);
    return r ? uint32_t(r->matches.size()) : 0;
}

// Returns the milliseconds since the last request when it is too soon to ask again, and otherwise
// 0, which also covers a tournament not held, where nothing is sent.
uint32_t MissionCliRequestTournamentRound(uint32_t tournament, uint32_t round) {
    using namespace missiontournament;
    if (!FindIn(Current(), tournament))
        return 0;
    const uint32_t now = std::max<uint32_t>(TimeGetMs(), 1);
    MissionTournamentRound* r = CurrentRound(tournament, round);
    // The unsigned difference stays right when the millisecond clock wraps: from 0xFFFFFFF0 to
    // 0x10 is 32. A round not held has no time to compare, so each call for it sends.
    if (r && r->lastRequestMs && now - r->lastRequestMs < MISSION_ROUND_REQUEST_MS)
        return now - r->lastRequestMs;
    uint32_t value = 0;
    // The value the last 382 gave goes back to the server only while the round's last request or
    // arrival is recent enough; otherwise 0 is sent. It must be read before the time is renewed
    // below.
    if (r && r->lastRequestMs && now - r->lastRequestMs < MISSION_ROUND_VALUE_MS)
        value = r->value;
    if (r)
        r->lastRequestMs = now;
    MissionMsgSend157(tournament, round, value);
    return 0;
}

// The notice also depends on the mission, the clock and the party's match state, which can change
// without a tournament message, so other code needs a way to have it evaluated.
void MissionCliUpdateTournamentNotice() {
    missiontournament::Notice();
}
