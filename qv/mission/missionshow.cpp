// What a mission shows: its clock, the feat groups, the progress bars, the
// score timers and the game texts the server writes. The mission windows and the feats panel
// read them; the game view moves the bars on each frame.
//
// All of it comes from the server: texts are copied out of their room with
// their end made sure, and a message that names a bar the client cannot or
// does not hold, a fill or rate that is not a number, or a game text that
// would grow past MISSION_SYSTEM_TEXT_MAX is logged at severity 2 and
// dropped.
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constcolor.h"
#include "qv/const/constmission.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionmsggen.h"
#include "qv/mission/missionteam.h"
#include "qv/net/gamemsg.h"
#include "qv/party/partycli.h"

namespace missionshow {

// Rooms are counted in 16-bit units, not bytes. The arguments of message 407 are stepped through
// in bytes, so each of them takes 2 * 20 = 40.
constexpr uint32_t TEXT_ROOM = 122;
constexpr uint32_t FEAT_TEXT_ROOM = 64;
constexpr uint32_t FEAT_ARG_ROOM = 20;

// Looked up in the context at each use, so the handlers and the getters below work on one shared
// state.
MissionShowState& Show() {
    return MissionCliCtx().show;
}

// The counter is 32 bits wide and wraps. Unsigned differences stay right across the wrap: from
// 0xFFFFFF00 to 0x100 is 0x200, or 512 ms.
uint32_t Now() {
    return TimeGetMs();
}

// A server text out of its room, ending at its first zero or the room.
std::u16string RoomText(const char16_t* text, uint32_t room) {
    uint32_t n = 0;
    // The room is tested before the unit is read, so a text that fills its room without a zero is
    // not read past its end.
    while (n < room && text[n])
        ++n;
    return std::u16string(text, n);
}

// A coded text for the windows; one that is not valid is logged and
// becomes empty.
std::u16string CodedText(const char16_t* text, uint32_t room) {
    // The text is copied first because the validation takes a zero-ended string, which the room in
    // the message need not hold.
    std::u16string s = RoomText(text, room);
    if (!s.empty() && !TextValidateCoded(s.c_str()))
        s.clear();
    return s;
}

void Broadcast(uint32_t msgId, void* payload = nullptr) {
    FrameBroadcastMsg(msgId, payload, nullptr);
}

void BroadcastClock(const MissionClock& clock) {
    // Bits 0 and 1 of the flags go out as separate words. The text pointer leads into the clock's
    // own string, so a receiver that keeps the text has to copy it.
    MissionUiClock msg{clock.flags & 1, (clock.flags >> 1) & 1, clock.text.c_str()};
    Broadcast(UI_MSG_MISSION_CLOCK, &msg);
}

// The clock's time counted so far.
uint32_t Elapsed(const MissionClock& clock) {
    // The start field has two meanings. While the clock runs it is the tick at which the clock
    // stood at zero; once stopped it is the counted time itself. Started at 7,000, a running clock
    // has counted 5,000 at tick 12,000.
    return clock.flags & MISSION_CLOCK_RUNNING ? Now() - clock.start : clock.start;
}

uint32_t FeatKey(uint32_t group, uint32_t subgroup) {
    // Group 5 with subgroup 2 gives 0x00050002. Only 16 bits of the group and 8 of the subgroup
    // count, so subgroups 2 and 0x102 share one key.
    return (group & 0xFFFF) << 16 | (subgroup & 0xFF);
}

MissionFeatGroup* FindGroup(uint32_t group, uint32_t subgroup) {
    const auto it = Show().feats.find(FeatKey(group, subgroup));
    return it != Show().feats.end() ? &it->second : nullptr;
}

// The bar of a message that needs one, or null (logged).
MissionBar* HeldBar(uint32_t id, uint32_t msgId) {
    // The id comes from the server, so its range is tested before it indexes the array. An empty
    // slot and an id outside the array end in the same null.
    MissionBar* bar = id < MISSION_PROGRESS_BARS ? Show().bars[id].get() : nullptr;
    if (!bar)
        LogMsg(2, "Mission: message %u names progress bar %u, which is not held (bar)", msgId, id);
    return bar;
}

bool Finite(float rate, float fill, uint32_t msgId, uint32_t id) {
    // Infinities are refused along with NaN. A NaN let in here would stay, because the clamp in
    // MissionCliProgressAdvance passes it through unchanged.
    if (std::isfinite(rate) && std::isfinite(fill))
        return true;
    LogMsg(2, "Mission: message %u for progress bar %u dropped: its rate or fill is not a number", msgId, id);
    return false;
}

void SetBarTexts(MissionBar* bar, CGameMsgReader& r) {
    // The two reads move the reader on, so they have to stay in the order of the message.
    bar->text1 = CodedText(r.S(TEXT_ROOM), TEXT_ROOM);
    bar->text2 = CodedText(r.S(TEXT_ROOM), TEXT_ROOM);
    // The windows' part points into the bar's own strings. Both pointers are set again after each
    // change, since an assignment may move a string's buffer. An empty text is given as null.
    bar->bar.text1 = bar->text1.empty() ? nullptr : bar->text1.c_str();
    bar->bar.text2 = bar->text2.empty() ? nullptr : bar->text2.c_str();
}

void SetBarValues(MissionBar* bar, uint32_t value, float rate, float fill, uint32_t a, uint32_t b) {
    // Only the low byte is kept, and it is read as signed: 0xFF becomes -1 and 0x80 becomes -128.
    bar->bar.value = int8_t(uint8_t(value));
    bar->bar.rate = rate;
    bar->bar.fill = fill;
    bar->bar.wordA = a;
    bar->bar.wordB = b;
}

void BroadcastBar(uint32_t msgId, uint32_t id) {
    // The payload is the address of this local, so a receiver has to read the id during the
    // broadcast and must not keep the pointer.
    uint32_t word = id;
    Broadcast(msgId, &word);
}

// The game text so far, shown and emptied.
bool TakeSystemText(std::u16string* out) {
    // The collected text is taken out before it is checked, so an invalid one is gone too and
    // cannot spoil the next. An empty text passes as valid.
    out->swap(MissionCliCtx().systemText);
    MissionCliCtx().systemText.clear();
    if (out->empty() || TextValidateCoded(out->c_str()))
        return true;
    return false;
}

}  // namespace missionshow

// ---- the clock

int MissionCliOnMsg390(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg390", record);
    CGameMsgReader r(record);
    const char16_t* text = r.S(TEXT_ROOM);
    const uint32_t flags = r.U();
    const uint32_t elapsed = r.U();
    const uint32_t duration = r.U();
    std::unique_ptr<MissionClock>& clock = Show().clock;
    // An old clock is announced as removed before the new one is announced, so the windows see an
    // end and then a beginning.
    if (clock) {
        clock.reset();
        Broadcast(UI_MSG_MISSION_CLOCK_REMOVED);
    }
    clock = std::make_unique<MissionClock>();
    clock->duration = duration;
    // A new clock always runs, whatever the server's flags say about that bit.
    clock->flags = flags | MISSION_CLOCK_RUNNING;
    // Dated back by the time already counted: at tick 50,000 with 8,000 elapsed the start is
    // 42,000. An elapsed time larger than the tick wraps, and the later subtraction undoes it.
    clock->start = Now() - elapsed;
    clock->text = CodedText(text, TEXT_ROOM);
    BroadcastClock(*clock);
    return 1;
}

int MissionCliOnMsg391(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg391", record);
    // Stops the clock at the time the server names, not at the one counted here. The start field
    // changes its meaning together with the flag, so the two lines belong together. Nothing is
    // broadcast; readers see it through MissionCliGetClockTime.
    if (MissionClock* clock = Show().clock.get()) {
        clock->flags &= ~MISSION_CLOCK_RUNNING;
        clock->start = ByteLoadLe32(record + 4);
    }
    return 1;
}

int MissionCliOnMsg392(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg392", record);
    MissionClock* clock = Show().clock.get();
    if (!clock)
        return 1;
    CGameMsgReader r(record);
    clock->text = CodedText(r.S(TEXT_ROOM), TEXT_ROOM);
    // Replaces bit 0 alone. The running bit has to survive, because it decides how the start field
    // is read.
    clock->flags = (clock->flags & ~1u) | (r.U() ? 1u : 0u);
    BroadcastClock(*clock);
    return 1;
}

int MissionCliOnMsg389(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg389", record);
    MissionClock* clock = Show().clock.get();
    if (!clock)
        return 1;
    const uint32_t value = ByteLoadLe32(record + 4);
    uint32_t start = value;
    if (clock->flags & MISSION_CLOCK_RUNNING) {
        // Only later: a server's late word never sets a running clock back.
        start = Now() - value;
        // The signed difference keeps the comparison right across the counter's wrap: 0x10 counts
        // as 32 ms after 0xFFFFFFF0. With a start of 7,000 at tick 20,000, a value of 12,000 gives
        // 8,000 and is taken, while 14,000 gives 6,000 and is ignored.
        if (int32_t(start - clock->start) <= 0)
            return 1;
    } else if (value == clock->start) {
        // A stopped clock holds the counted time itself, so an equal value changes nothing and no
        // broadcast is needed.
        return 1;
    }
    clock->start = start;
    BroadcastClock(*clock);
    return 1;
}

int MissionCliOnMsg388(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg388", record);
    if (Show().clock) {
        // The clock goes before the broadcast, so a window that asks for the time while handling
        // it is told there is none.
        Show().clock.reset();
        Broadcast(UI_MSG_MISSION_CLOCK_REMOVED);
    }
    return 1;
}

bool MissionCliGetClockTime(uint32_t* ms) {
    using namespace missionshow;
    ASSERT(ms);
    *ms = 0;
    const MissionClock* clock = Show().clock.get();
    if (!clock)
        return false;
    const uint32_t elapsed = Elapsed(*clock);
    // Without a duration the clock counts up, otherwise it shows what is left: 60,000 less 45,000
    // gives 15,000. Past the end the time stays 0.
    if (!clock->duration)
        *ms = elapsed;
    else if (elapsed < clock->duration)
        *ms = clock->duration - elapsed;
    // True says that a clock is held, even one that has run out, so callers can tell "0 left" from
    // "no clock".
    return true;
}

// ---- feats

int MissionCliOnMsg407(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg407", record);
    CGameMsgReader r(record);
    auto entry = std::make_unique<MissionFeatEntry>();
    entry->group = r.U();
    entry->value = r.U();
    entry->subgroup = r.U();
    entry->index = r.U();
    entry->extra = r.U();
    const std::u16string text = RoomText(r.S(FEAT_TEXT_ROOM), FEAT_TEXT_ROOM);
    uint32_t count = 0;
    const uint8_t* args = r.Arr(MISSION_FEAT_ARGS, 2 * FEAT_ARG_ROOM, &count);
    // Both numbers come from the server. The count is checked before the loops that fill the
    // argument array, and the index limit keeps the resize below at 256 slots or fewer.
    if (count > MISSION_FEAT_ARGS || entry->index > 0xFF) {
        LogMsg(2, "Mission: feat entry %u of group %u dropped: %u arguments", entry->index, entry->group, count);
        return 1;
    }
    const uint32_t key = FeatKey(entry->group, entry->subgroup);
    auto& feats = Show().feats;
    auto it = feats.find(key);
    if (it == feats.end()) {
        // The limit applies to new groups only. A group already held goes on taking entries when
        // the table is full.
        if (feats.size() >= MISSION_FEAT_GROUPS_MAX) {
            LogMsg(2, "Mission: feat group %u dropped: %u are held", entry->group, MISSION_FEAT_GROUPS_MAX);
            return 1;
        }
        it = feats.emplace(key, MissionFeatGroup{}).first;
    }
    MissionFeatGroup& group = it->second;
    // The first entry after a completed list begins a new one. The old entries stay readable until
    // then, so a window is not emptied as soon as the list is complete.
    if (group.completed) {
        group.entries.clear();
        group.completed = false;
    }
    // One block: the text and each argument, each with its end; the
    // pointers go in once the block is whole.
    std::vector<size_t> offsets;
    entry->block = text;
    entry->block.push_back(0);
    for (uint32_t i = 0; i < count; ++i) {
        // Offsets are noted because each append may move the block. A text of 5 units and its zero
        // put the first argument at 6; if that has 3 units, the second begins at 10.
        offsets.push_back(entry->block.size());
        entry->block += RoomText(reinterpret_cast<const char16_t*>(args + 2 * FEAT_ARG_ROOM * i), FEAT_ARG_ROOM);
        entry->block.push_back(0);
    }
    // These pointers survive the move into the group below, since only the owning pointer moves
    // and the entry with its block stays where it is.
    entry->text = entry->block.c_str();
    entry->argCount = count;
    for (uint32_t i = 0; i < count; ++i)
        entry->args[i] = entry->block.c_str() + offsets[i];
    // Copied out because the entry is handed over in the statement that uses the index as its
    // target.
    const uint32_t index = entry->index;
    // Entries may come in any order. Slots skipped by the resize stay null, and a second entry
    // with the same index replaces the first.
    if (group.entries.size() <= index)
        group.entries.resize(index + 1);
    group.entries[index] = std::move(entry);
    return 1;
}

int MissionCliOnMsg408(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg408", record);
    CGameMsgReader r(record);
    uint32_t words[2];
    words[0] = r.U();
    words[1] = r.U();
    // Only message 407 creates groups, so the end of a list that never had an entry is ignored.
    MissionFeatGroup* group = FindGroup(words[0], words[1]);
    if (!group)
        return 1;
    // Still being completed means that no entry has arrived since the last 408. The new list is
    // therefore empty, and the old entries must not pass for it.
    if (group->completed)
        group->entries.clear();
    group->completed = true;
    // 0 is kept for "never completed", which MissionCliFeatRequest tests for, so a tick of exactly
    // 0 is stored as 1.
    group->completedMs = std::max<uint32_t>(Now(), 1);
    Broadcast(UI_MSG_MISSION_FEAT, words);
    return 1;
}

const MissionFeatEntry* MissionCliFeatGetEntry(uint32_t group, uint32_t subgroup, uint32_t index) {
    const MissionFeatGroup* g = missionshow::FindGroup(group, subgroup);
    // Null covers an unknown group, an index past the end and a gap in the list, so callers have
    // one case to handle.
    return g && index < g->entries.size() ? g->entries[index].get() : nullptr;
}

void MissionCliFeatRequest(uint32_t group, uint32_t subgroup) {
    using namespace missionshow;
    const MissionFeatGroup* g = FindGroup(group, subgroup);
    // A list completed less than MISSION_FEAT_ANSWER_MS ago is answered from what is held, without
    // asking the server. The broadcast then comes before this call returns, so the caller has to
    // be ready for it.
    if (g && g->completedMs && Now() - g->completedMs < MISSION_FEAT_ANSWER_MS) {
        uint32_t words[2] = {group, subgroup};
        Broadcast(UI_MSG_MISSION_FEAT, words);
        return;
    }
    MissionMsgSend147(group, subgroup);
}

// ---- progress bars

int MissionCliOnMsg421(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg421", record);
    CGameMsgReader r(record);
    const uint32_t id = r.U();
    // A bar in use is not replaced; the server has to remove it with 422 first. The range test
    // stands first because the second test indexes the array.
    if (id >= MISSION_PROGRESS_BARS || Show().bars[id]) {
        LogMsg(2, "Mission: progress bar %u dropped: %s", id, id >= MISSION_PROGRESS_BARS ? "id < 32" : "it exists");
        return 1;
    }
    // Built aside and stored only once its numbers have passed, so a dropped message leaves the
    // slot empty and the id free.
    auto bar = std::make_unique<MissionBar>();
    bar->bar.id = id;
    SetBarTexts(bar.get(), r);
    const uint32_t value = r.U();
    // The declarations are evaluated from left to right, so the rate is read before the fill, as
    // the message has them.
    const float rate = r.F(), fill = r.F();
    const uint32_t a = r.U(), b = r.U();
    if (!Finite(rate, fill, 421, id))
        return 1;
    SetBarValues(bar.get(), value, rate, fill, a, b);
    Show().bars[id] = std::move(bar);
    // Sent after the bar is stored, so a window can fetch it with MissionCliGetProgressBar while
    // handling the message.
    BroadcastBar(UI_MSG_MISSION_BAR_ADDED, id);
    return 1;
}

int MissionCliOnMsg422(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg422", record);
    const uint32_t id = ByteLoadLe32(record + 4);
    if (!HeldBar(id, 422))
        return 1;
    // The removal is announced while the bar is still held, so receivers can read it one last
    // time. The clock and the score timers do it the other way round and are gone before their
    // broadcast.
    BroadcastBar(UI_MSG_MISSION_BAR_REMOVED, id);
    Show().bars[id].reset();
    return 1;
}

int MissionCliOnMsg423(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg423", record);
    CGameMsgReader r(record);
    const uint32_t id = r.U();
    const uint32_t value = r.U();
    const float rate = r.F(), fill = r.F();
    const uint32_t a = r.U(), b = r.U();
    MissionBar* bar = HeldBar(id, 423);
    // The checks come before the first write, so a refused change leaves the old values whole.
    if (!bar || !Finite(rate, fill, 423, id))
        return 1;
    SetBarValues(bar, value, rate, fill, a, b);
    BroadcastBar(UI_MSG_MISSION_BAR_CHANGED, id);
    return 1;
}

int MissionCliOnMsg424(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg424", record);
    CGameMsgReader r(record);
    const uint32_t id = r.U();
    MissionBar* bar = HeldBar(id, 424);
    if (!bar)
        return 1;
    // Only the texts change here. The fill and the rate go on as they were.
    SetBarTexts(bar, r);
    BroadcastBar(UI_MSG_MISSION_BAR_CHANGED, id);
    return 1;
}

void MissionCliProgressAdvance(float seconds) {
    // The rate is fill per second: 0.5 at a rate of 0.1 is 0.7 after two seconds, and at -0.5 it
    // stops at 0. Nothing is broadcast, so the windows have to read the bar again. A fill the
    // server sets outside 0 to 1 stays so until this runs.
    for (std::unique_ptr<MissionBar>& bar : missionshow::Show().bars)
        if (bar)
            bar->bar.fill = std::clamp(bar->bar.fill + seconds * bar->bar.rate, 0.0f, 1.0f);
}

bool MissionCliGetProgressBar(uint32_t id, MissionProgressBar* out) {
    ASSERT(out);
    // The result is a copy, but its text pointers lead into the held bar. They are good only until
    // a 424 changes the texts or a 422 removes the bar.
    const MissionBar* bar = id < MISSION_PROGRESS_BARS ? missionshow::Show().bars[id].get() : nullptr;
    *out = bar ? bar->bar : MissionProgressBar{};
    return bar != nullptr;
}

// ---- game texts

int MissionCliOnMsg436(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg436", record);
    const std::u16string part = RoomText(CGameMsgReader(record).S(TEXT_ROOM), TEXT_ROOM);
    std::u16string& text = MissionCliCtx().systemText;
    // A part that does not fit is dropped whole, and what was collected before it stays. The parts
    // are not validated one by one; the joined text is, when 383 or 384 takes it.
    if (text.size() + part.size() > MISSION_SYSTEM_TEXT_MAX) {
        LogMsg(2, "Mission: game text dropped: it would pass %zu units", MISSION_SYSTEM_TEXT_MAX);
        return 1;
    }
    text += part;
    return 1;
}

int MissionCliOnMsg383(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg383", record);
    std::u16string text;
    if (!TakeSystemText(&text))
        return 1;
    // Any value but 0 makes the text green, and 0 makes it red. The message points into the local
    // string, which lives until the broadcast has returned.
    MissionUiGameText msg{text.c_str(), nullptr, 0, -1.0f,
                          ByteLoadLe32(record + 4) ? MISSION_ARGB_GREEN : MISSION_ARGB_RED};
    Broadcast(UI_MSG_MISSION_GAME_TEXT, &msg);
    return 1;
}

int MissionCliOnMsg384(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg384", record);
    std::u16string text;
    if (!TakeSystemText(&text))
        return 1;
    const char16_t* p = text.c_str();
    // The payload is the address of the pointer and not the text itself, so a receiver has one
    // more step to follow.
    Broadcast(UI_MSG_MISSION_SYSTEM_TEXT, &p);
    return 1;
}

// ---- score timers

int MissionCliOnMsg427(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg427", record);
    CGameMsgReader r(record);
    const uint32_t id = r.U();
    if (id >= MISSION_SCORE_TIMERS) {
        LogMsg(2, "Mission: score timer %u lies outside the timers", id);
        return 1;
    }
    auto rec = std::make_unique<MissionScoreTimerRec>();
    MissionScoreTimer& t = rec->timer;
    t.flags = r.U();
    t.duration = r.U();
    // The texts stand between the numbers in the message, so these reads cannot be regrouped by
    // kind.
    rec->text1 = CodedText(r.S(TEXT_ROOM), TEXT_ROOM);
    t.value1 = r.U();
    rec->text2 = CodedText(r.S(TEXT_ROOM), TEXT_ROOM);
    t.value2 = r.U();
    t.value3 = r.U();
    t.value4 = r.U();
    // Set once both strings are final; they lie in the record on the heap and so stay valid when
    // it is moved into its slot. An empty text remains an empty string here, while the bars give
    // null.
    t.text1 = rec->text1.c_str();
    t.text2 = rec->text2.c_str();
    // A counting timer starts to run on arrival, from zero. One that does not count gets neither
    // the running flag nor a start time.
    if (t.flags & MISSION_SCORE_COUNTING) {
        t.flags |= MISSION_SCORE_RUNNING;
        rec->start = Now();
    }
    Show().scoreTimers[id] = std::move(rec);
    // Goes through the slot because the local pointer is empty after the move. A timer already
    // held under the id is replaced without a removal message.
    MissionUiScoreTimer msg{id, &Show().scoreTimers[id]->timer};
    Broadcast(UI_MSG_MISSION_SCORE_TIMER, &msg);
    return 1;
}

int MissionCliOnMsg428(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg428", record);
    const uint32_t id = ByteLoadLe32(record + 4);
    if (id < MISSION_SCORE_TIMERS && Show().scoreTimers[id]) {
        Show().scoreTimers[id].reset();
        uint32_t word = id;
        Broadcast(UI_MSG_MISSION_SCORE_TIMER_REMOVED, &word);
    }
    return 1;
}

namespace missionshow {

MissionScoreTimerRec* CountingTimer(uint32_t id) {
    MissionScoreTimerRec* rec = id < MISSION_SCORE_TIMERS ? Show().scoreTimers[id].get() : nullptr;
    // Timers that do not count are treated like missing ones, so 429, 430 and
    // MissionCliGetScoreTimer need a single null check.
    return rec && (rec->timer.flags & MISSION_SCORE_COUNTING) ? rec : nullptr;
}

}  // namespace missionshow

int MissionCliOnMsg429(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg429", record);
    MissionScoreTimerRec* rec = CountingTimer(ByteLoadLe32(record + 4));
    if (rec && !(rec->timer.flags & MISSION_SCORE_RUNNING)) {
        rec->timer.flags |= MISSION_SCORE_RUNNING;
        // Turns the counted time back into a start tick: stopped at 4,000 and resumed at tick
        // 90,000, the start becomes 86,000. The test above keeps a repeated 429 from converting a
        // start that is already a tick.
        rec->start = Now() - rec->start;
    }
    return 1;
}

int MissionCliOnMsg430(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg430", record);
    MissionScoreTimerRec* rec = CountingTimer(ByteLoadLe32(record + 4));
    if (rec && (rec->timer.flags & MISSION_SCORE_RUNNING)) {
        rec->timer.flags &= ~MISSION_SCORE_RUNNING;
        // The counted time comes from the server, in the word after the timer's id. From here on
        // the start field holds a length of time and not a tick.
        rec->start = ByteLoadLe32(record + 8);
    }
    return 1;
}

uint32_t MissionCliGetScoreTimer(uint32_t timer) {
    using namespace missionshow;
    const MissionScoreTimerRec* rec = CountingTimer(timer);
    if (!rec)
        return 0;
    // Returns time left when there is a duration and time counted when there is none. With 30,000
    // and 12,000 elapsed the answer is 18,000. A timer that has run out gives 0, as does one that
    // is missing or does not count.
    const uint32_t elapsed = rec->timer.flags & MISSION_SCORE_RUNNING ? Now() - rec->start : rec->start;
    if (!rec->timer.duration)
        return elapsed;
    return elapsed < rec->timer.duration ? rec->timer.duration - elapsed : 0;
}

// ---- game event texts

namespace missionshow {

constexpr uint32_t TEXT_NO_TEAM = 3;
constexpr uint32_t TEXT_SECOND_NUMBER = 2652;
constexpr uint32_t TEXT_SECOND_14 = 2653;

// EC_DEFAULT keeps the colour worked out from the team. EC_RED_FOR_PLAYER leaves an observer with
// that colour. EC_OWN_RED_ELSE is red for the own team, white for other observers and green for
// other players.
enum EventColor : uint8_t { EC_DEFAULT, EC_RED, EC_WHITE, EC_RED_FOR_PLAYER, EC_OWN_RED_ELSE };
// Per event type: the text for the player's own team, another team, an
// observer (0: nothing shown), whether the observer's text names the team
// (type 4 names it for another team's player too), and the colour.
struct EventRow {
    uint32_t own, other, observer;
    bool named;
    EventColor color;
};
constexpr uint32_t EVENT_TYPES = 18;
// The message's type is the index, so the order of the rows is fixed. Type 13 has no texts and
// shows nothing to anyone.
constexpr EventRow EVENT_ROWS[EVENT_TYPES] = {
    {2628, 0, 0, false, EC_RED},
    {2629, 0, 0, false, EC_RED},
    {2630, 2631, 2632, true, EC_DEFAULT},
    {37712, 54519, 54520, true, EC_DEFAULT},
    {2636, 2638, 2638, true, EC_DEFAULT},
    {2633, 2634, 2635, true, EC_DEFAULT},
    {2639, 0, 2640, true, EC_RED_FOR_PLAYER},
    {2641, 2641, 2641, false, EC_WHITE},
    {2642, 2642, 2642, false, EC_WHITE},
    {2643, 2644, 2645, true, EC_DEFAULT},
    {28139, 28139, 28139, false, EC_DEFAULT},
    {54746, 54745, 54747, true, EC_OWN_RED_ELSE},
    {58608, 58608, 58608, false, EC_OWN_RED_ELSE},
    {0, 0, 0, false, EC_DEFAULT},
    {2646, 2646, 2646, false, EC_WHITE},
    {2647, 2647, 2647, false, EC_WHITE},
    {2648, 0, 2649, true, EC_DEFAULT},
    {2650, 0, 2651, true, EC_DEFAULT},
};

// The team's party of a token on a game map, 0 none (off a game map the
// teams are not known).
uint32_t TeamOfToken(uint32_t token) {
    return MissionCliGetMap() == MISSION_MAP_GAME ? MissionCliGetTeamParty(token, 0) : 0;
}

// Whether the player's own party plays for the token's team.
bool OwnTeam(uint32_t token) {
    // Without a party of one's own the answer is no, and the loop is not entered.
    const uint32_t own = PartyCliGetPlayerPartyId();
    if (!own || MissionCliGetMap() != MISSION_MAP_GAME)
        return false;
    // More than one party can play for a team, so each is asked for in turn with a growing skip.
    // The loop relies on MissionCliGetTeamParty giving 0 after the last one.
    for (uint32_t skip = 0;; ++skip) {
        const uint32_t party = MissionCliGetTeamParty(token, skip);
        if (!party)
            return false;
        if (party == own)
            return true;
    }
}

}  // namespace missionshow

int MissionCliOnMsg405(const uint8_t* record, void*) {
    using namespace missionshow;
    MissionCliLogRecord("MissionCliOnMsg405", record);
    CGameMsgReader r(record);
    const uint32_t type = r.U();
    const uint32_t token = r.U();
    // Token 0 is an event without a team and goes on with team 0. Any other token needs a known
    // team, so off a game map such events are dropped here.
    const uint32_t team = token ? TeamOfToken(token) : 0;
    if (token && !team)
        return 1;  // a team the client does not know
    // Has to stand before the table is indexed, since the type comes from the server.
    if (type >= EVENT_TYPES)
        return 1;
    const EventRow& row = EVENT_ROWS[type];
    const bool own = team && OwnTeam(token);
    const bool observer = MissionCliIsObserver();
    const uint32_t colorId = team ? MissionCliGetTeamPartyColor(team) : 0;

    // For type 0 the own team sees 2628, and the zeros hide it from others. For type 4 an observer
    // whose own party plays for the team gets 2636 and not 2638. An event without a team gives a
    // player the "other" text.
    const uint32_t textId = observer ? (type == 4 && own ? row.own : row.observer) : own ? row.own : row.other;
    if (!textId)
        return 1;
    // Has to agree with the text chosen above: 2638 is given the team's name for observers and for
    // players of another team alike, while 2636 is built without one.
    const bool named = observer ? row.named && !(type == 4 && own) : type == 4 && !own;

    uint32_t defaultArgb = own ? MISSION_ARGB_GREEN : MISSION_ARGB_RED;
    if (observer && !team)
        defaultArgb = MISSION_ARGB_GREEN;
    if (observer && team) {
        // Green is set first and stays when the team has no colour id. Otherwise the team's light
        // colour is written over it.
        defaultArgb = MISSION_ARGB_GREEN;
        if (colorId)
            ConstColorGetArgbLight(&defaultArgb, colorId);
    }
    uint32_t argb = defaultArgb;
    switch (row.color) {
    case EC_DEFAULT:
        break;
    case EC_RED:
        argb = MISSION_ARGB_RED;
        break;
    case EC_WHITE:
        argb = MISSION_ARGB_WHITE;
        break;
    case EC_RED_FOR_PLAYER:
        if (!observer)
            argb = MISSION_ARGB_RED;
        break;
    case EC_OWN_RED_ELSE:
        // The own team is tested first, so an observer whose party plays for the team gets red and
        // not white.
        argb = own ? MISSION_ARGB_RED : observer ? MISSION_ARGB_WHITE : MISSION_ARGB_GREEN;
        break;
    }

    const char16_t* text;
    if (named) {
        // A text that needs a name always gets one: where the team or its colour is not known,
        // TEXT_NO_TEAM fills the place.
        const char16_t* name = TextBuildCodedId(team && colorId ? ConstColorGetTextId(colorId) : TEXT_NO_TEAM);
        text = TextBuildCoded(textId, {{TEXT_PARAM_CODED1, name}});
    } else {
        text = TextBuildCodedId(textId);
    }
    const char16_t* second = nullptr;
    if (type == 14) {
        second = TextBuildCodedId(TEXT_SECOND_14);
    } else if ((type == 16 || type == 17) && !observer) {
        const uint32_t mission = MissionCliGetMissionId();
        // The range test guards the table lookup. A mission outside the table counts as type 0,
        // which gets no second text.
        const uint32_t missionType = mission < MISSIONS ? ConstMissionGetClientData(mission)->type : 0;
        if (missionType != 0 && missionType != 3 && missionType != 16)
            second = TextBuildCoded(TEXT_SECOND_NUMBER, {{TEXT_PARAM_NUM1, MissionCliGetDisplayedNumber()}});
    }
    MissionUiGameText msg{text, second, 0, -1.0f, argb};
    Broadcast(UI_MSG_MISSION_GAME_TEXT, &msg);
    return 1;
}
