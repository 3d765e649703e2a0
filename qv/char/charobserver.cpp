// The observer's focus and team ranking, and the score table of time
// slices (charobserver.h).
#include "qv/char/charobserver.h"

#include <algorithm>
#include <bit>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/agent/agent.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avselect.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charobj.h"

namespace {

// Two parts share the client context here. A focus message stores an agent or a marker, then the
// ranking rebuilds the team list, scores it by the characters around that point, broadcasts the
// order and arms the timer, which runs the ranking again. A focus without a position disarms the
// timer. The score functions keep one column of entries for each score index; set and append check
// the word count and the resulting size before they change a column, so a refused update leaves no
// trace.
constexpr uint32_t CHAR_OBSERVER_ARMED = 0x1;
// Character objects the ranking counts besides players: copies of NPC
// flags 0x10, 0x20, and displayed on a game map.
constexpr uint32_t CHAR_OBSERVER_COUNTED = CHAR_FLAG_NPC_10 | CHAR_FLAG_NPC_20 | CHAR_FLAG_DISPLAYED;
// Compared with squared distances, which saves the square root.
constexpr float CHAR_OBSERVER_NEAR_SQ = 1250.0f * 1250.0f;
constexpr float CHAR_OBSERVER_MIDDLE_SQ = 2000.0f * 2000.0f;
constexpr float CHAR_OBSERVER_FOCUS_SCORE = 100.0f;

// Binary search, so the teams must be in token order. *at is filled even when the token is not
// found: it is then the place where an insertion keeps that order.
CharObserverTeam* ObserverFindTeam(CArray<CharObserverTeam>* teams, uint32_t token, unsigned* at = nullptr) {
    CharObserverTeam* first = std::lower_bound(teams->begin(), teams->end(), token,
                                               [](const CharObserverTeam& t, uint32_t k) { return t.token < k; });
    if (at)
        *at = unsigned(first - teams->begin());
    return first != teams->end() && first->token == token ? first : nullptr;
}

// The point the ranking measures from: the observed agent's, else the
// observed marker's; false when neither is there.
bool ObserverCentre(const CCharCliObserver& o, float* x, float* y) {
    // The focus messages set one of agent and marker and zero the other, so the marker is tried
    // only when no agent is observed or the agent is gone.
    if (o.observedAgent && AgentExists(o.observedAgent)) {
        AgentGetPosition(x, y, o.observedAgent);
        return true;
    }
    CharCliMarker marker;
    if (o.observedMarker && CharCliMarkerGet(o.observedMarker, &marker)) {
        *x = marker.x;
        *y = marker.y;
        return true;
    }
    return false;
}

// The bit is cleared first because the scheduler is handed the flags; without it the observer
// leaves the timer queue.
void ObserverStop(CCharCliObserver* o) {
    o->timerFlags &= ~CHAR_OBSERVER_ARMED;
    CharPoolScheduleTimer(o, o->timerFlags, 1, &o->rankingDue);
}

// Columns can differ in length, so the sum is taken column by column and not from the slice count.
uint64_t ScoreTableWords(const CArray<CArray<CharScoreEntry>>& columns) {
    uint64_t words = 0;
    for (const CArray<CharScoreEntry>& column : columns)
        words += uint64_t(column.Count()) * CHAR_SCORE_VALUES;
    return words;
}

// Whether an update of `words` words fits the count it came with and the
// table's bounds; a refusal is logged.
bool ScoreCheck(const char* what, uint64_t need, uint32_t count, uint64_t tableWords, uint32_t slices) {
    if (need != count) {
        LogMsg(2, "Char: score %s: %u words where the mask and slices need %llu; ignored", what, count,
               static_cast<unsigned long long>(need));
        return false;
    }
    // The slice bound is separate because a mask of 0 needs no words at all, however many slices
    // it claims. The largest count accepted is 65535, while exactly CHAR_SCORE_MAX_WORDS words
    // still pass.
    if (slices >= CHAR_SCORE_MAX_SLICES || tableWords > CHAR_SCORE_MAX_WORDS) {
        LogMsg(2, "Char: score %s: %u slices, %llu words beyond the table's room; ignored", what, slices,
               static_cast<unsigned long long>(tableWords));
        return false;
    }
    return true;
}

// Growing to a high index also creates the columns below it; they stay empty and CharCliScoreEnum
// skips them. A later growth may move the columns, so callers fetch the reference anew for each
// index.
CArray<CharScoreEntry>& ScoreColumn(CArray<CArray<CharScoreEntry>>* columns, uint32_t index) {
    if (index >= columns->Count())
        columns->SetCount(index + 1);
    return (*columns)[index];
}

}  // namespace

// The ranking sets the bit again only if the focus still has a position.
void CCharCliObserver::OnTimer() {
    timerFlags &= ~CHAR_OBSERVER_ARMED;
    CharCliObserverRank();
}

void CharCliObserverRank() {
    CharCliContext* c = CharCliCtx();
    CCharCliObserver& o = c->observer;
    o.teams.Clear();
    for (const CharCliPlayerRecord& player : c->players) {
        if (!player.agent || !AgentExists(player.agent))
            continue;
        // Token 0 means no team. Inserting at the search position keeps the list sorted and free
        // of duplicates: tokens 0xA, 0xE, 0xB end as 0xA, 0xB, 0xE.
        const uint32_t token = AgentGetTeamToken(player.agent);
        unsigned at;
        if (token && !ObserverFindTeam(&o.teams, token, &at))
            o.teams.Insert(at, {0, token});
    }
    float cx, cy;
    // The list already holds the present teams, with score 0, but nothing is broadcast.
    if (!ObserverCentre(o, &cx, &cy)) {
        ObserverStop(&o);
        return;
    }
    const uint32_t selected = AvGetManualTarget();
    for (const CCharCliChar* character : c->chars) {
        const uint32_t agent = character->m_agent;
        if (!(character->m_flags & CHAR_OBSERVER_COUNTED) && !character->IsPlayer())
            continue;
        if (!AgentExists(agent))
            continue;
        // Only teams with an existing player agent are listed, so a counted character of another
        // team adds nothing.
        CharObserverTeam* team = ObserverFindTeam(&o.teams, AgentGetTeamToken(agent));
        if (!team)
            continue;
        float x, y;
        AgentGetPosition(&x, &y, agent);
        // Both limits are inclusive: a character 1250 away adds 1, one 2000 away 0.5 and one
        // farther off 0.25. The observed or selected agent adds a flat 100 instead, once even if
        // it is both.
        const float d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (agent == o.observedAgent || (selected && agent == selected))
            team->score += CHAR_OBSERVER_FOCUS_SCORE;
        else
            team->score += d2 <= CHAR_OBSERVER_NEAR_SQ ? 1.0f : d2 <= CHAR_OBSERVER_MIDDLE_SQ ? 0.5f : 0.25f;
    }
    // Stable, so teams with equal scores stay in token order and do not swap places from one
    // ranking to the next.
    std::stable_sort(o.teams.begin(), o.teams.end(),
                     [](const CharObserverTeam& a, const CharObserverTeam& b) { return a.score > b.score; });
    CArray<uint32_t> tokens;
    tokens.SetCount(o.teams.Count());
    for (unsigned i = 0; i < o.teams.Count(); ++i)
        tokens[i] = o.teams[i].token;
    // The message points into the local array, so a receiver must copy the tokens during the
    // broadcast.
    const CharUiObserverRanking msg{tokens.Count(), tokens.Ptr()};
    CharCliBroadcast(UI_MSG_CHAR_OBSERVER_RANKING, &msg);
    // Back to the token order that ObserverFindTeam relies on.
    std::sort(o.teams.begin(), o.teams.end(),
              [](const CharObserverTeam& a, const CharObserverTeam& b) { return a.token < b.token; });
    o.timerFlags |= CHAR_OBSERVER_ARMED;
    // Counted from this ranking, so one caused by a message also postpones the next timed one.
    o.rankingDue = AgentTimerGetTime() + CHAR_OBSERVER_RANK_MS;
    CharPoolScheduleTimer(&o, o.timerFlags, 1, &o.rankingDue);
}

// The views refuse (and log) an agent that does not exist and a marker
// they cannot find.
void CharCliOnMsg173(uint32_t agent, uint32_t select) {
    CCharCliObserver& o = CharCliCtx()->observer;
    o.observedAgent = agent;
    o.observedMarker = 0;
    AvSetControlledAgent(agent);
    // Ranked before the selection changes, so the previous manual target still earns its 100 here.
    CharCliObserverRank();
    if (select)
        AvSelectAgent(agent);
}

void CharCliOnMsg174(uint32_t markerId, uint32_t) {
    CCharCliObserver& o = CharCliCtx()->observer;
    o.observedAgent = 0;
    o.observedMarker = markerId;
    AvFocusMarker(markerId);
    CharCliObserverRank();
    // Dropped only now: the ranking above still counted the selected agent, later ones do not.
    AvSelectAgent(0);
}

void CharCliObserverReset(CharCliContext* context) {
    CCharCliObserver& o = context->observer;
    o.teams.Free();
    o.timerFlags = o.rankingDue = o.observedAgent = o.observedMarker = 0;
    // Unlinked directly, so the timer queue no longer holds the observer once its state is zeroed.
    o.m_link.Unlink();
    context->scoreColumns.Free();
    context->timeSliceCount = 0;
}

// ---- the score table

void CharCliScoreSet(uint32_t n, uint32_t mask, uint32_t count, const uint32_t* words) {
    // Computed in 64 bits: with n 0x80000000 and two mask bits, 6 * n would wrap to 0 in 32 bits
    // and match a count of 0.
    const uint64_t need = uint64_t(CHAR_SCORE_VALUES) * std::popcount(mask) * n;
    if (!ScoreCheck("set", need, count, need, n))
        return;
    ASSERT(words || !count);
    CharCliContext* c = CharCliCtx();
    // Emptied, not removed, so indexes outside the new mask have no entries.
    for (CArray<CharScoreEntry>& column : c->scoreColumns)
        column.Clear();
    const uint32_t* next = words;
    // Each round clears the lowest set bit. Mask 0x9 with n 2 takes 12 words: the first six fill
    // column 0, the last six column 3.
    for (uint32_t bits = mask; bits; bits &= bits - 1) {
        CArray<CharScoreEntry>& column = ScoreColumn(&c->scoreColumns, uint32_t(std::countr_zero(bits)));
        column.SetCount(n);
        for (CharScoreEntry& entry : column)
            for (uint32_t& value : entry.values)
                value = *next++;
    }
    ASSERT_TEXT(next == words + count, "scoreDataCurr == scoreData + scoreCount");
    c->timeSliceCount = n;
}

void CharCliScoreAppend(uint32_t t, uint32_t mask, uint32_t count, const uint32_t* words) {
    CharCliContext* c = CharCliCtx();
    // Slices are accepted strictly in sequence; a repeated or skipped one is refused before its
    // words are read.
    if (t != c->timeSliceCount) {
        LogMsg(2, "Char: score append: slice %u where the table holds %u; ignored", t, c->timeSliceCount);
        return;
    }
    const uint64_t need = uint64_t(CHAR_SCORE_VALUES) * std::popcount(mask);
    // The new slice can make every column of the mask t + 1 entries long.
    uint64_t grown = ScoreTableWords(c->scoreColumns);
    // Padding counts too. With two slices held, t 2 and mask 0x21, where column 0 has two entries
    // and column 5 none, the table grows by 1 + 3 entries, 12 words, though only 6 arrive.
    for (uint32_t bits = mask; bits; bits &= bits - 1) {
        const uint32_t i = uint32_t(std::countr_zero(bits));
        const uint32_t had = i < c->scoreColumns.Count() ? c->scoreColumns[i].Count() : 0;
        grown += (uint64_t(t) + 1 - std::min<uint64_t>(had, uint64_t(t) + 1)) * CHAR_SCORE_VALUES;
    }
    if (!ScoreCheck("append", need, count, grown, t + 1))
        return;
    ASSERT(words || !count);
    const uint32_t* next = words;
    for (uint32_t bits = mask; bits; bits &= bits - 1) {
        CArray<CharScoreEntry>& column = ScoreColumn(&c->scoreColumns, uint32_t(std::countr_zero(bits)));
        // A column that missed earlier slices is filled up with zero entries, so an entry's
        // position is always its slice number. Columns outside the mask stay short until their
        // index comes again.
        if (column.Count() < t + 1) {
            const unsigned old = column.Count();
            column.SetCount(t + 1);
            for (unsigned k = old; k < t + 1; ++k)
                column[k] = {};
        }
        for (uint32_t& value : column[t].values)
            value = *next++;
    }
    ASSERT_TEXT(next == words + count, "scoreDataCurr == scoreData + scoreCount");
    // Counted even for a mask of 0, so the slice count can exceed the length of every column.
    ++c->timeSliceCount;
}

uint32_t CharCliScoreEnum(uint32_t* cursor) {
    ASSERT(cursor);
    const CArray<CArray<CharScoreEntry>>& columns = CharCliCtx()->scoreColumns;
    // With columns 0, 3 and 5 filled, a cursor from 0 yields 0, 3 and 5 and moves to 1, 4 and 6;
    // the next call leaves it at 6.
    for (uint32_t i = *cursor; i < columns.Count(); ++i) {
        if (columns[i].Count()) {
            *cursor = i + 1;
            return i;
        }
    }
    return 0;
}

// An unknown index appends nothing, and a column can yield fewer values than there are slices.
void CharCliScoreGetColumn(uint32_t index, uint32_t column, CArray<uint32_t>* out) {
    ASSERT(out);
    ASSERT(column < CHAR_SCORE_VALUES);
    const CArray<CArray<CharScoreEntry>>& columns = CharCliCtx()->scoreColumns;
    if (index >= columns.Count())
        return;
    const CArray<CharScoreEntry>& entries = columns[index];
    const unsigned at = out->Count();
    out->SetCount(at + entries.Count());
    // Taken after SetCount, since growing may move the storage.
    uint32_t* write = out->Ptr() + at;
    for (const CharScoreEntry& entry : entries)
        *write++ = entry.values[column];
    ASSERT_TEXT(write == out->Term(), "scoreDataPtr == scoreData->Term()");
}

uint32_t CharCliScoreGetSliceCount() {
    return CharCliCtx()->timeSliceCount;
}
