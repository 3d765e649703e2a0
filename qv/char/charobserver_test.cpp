// Watching a match: the observer's focus messages, the team ranking by
// distance to the focus on the agent timer's clock, and the score table's
// slices, with what the server could send that the table cannot hold.
#include "qv/char/charobserver.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/random.h"
#include "engine/frame/frame.h"
#include "qv/agentview/avselect.h"
#include "qv/agentview/avtest.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charobj.h"
#include "qv/net/gamemsg.h"

namespace {

std::vector<std::vector<uint32_t>> g_observerRankings;

int ObserverNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_CHAR_OBSERVER_RANKING) {
        auto* p = static_cast<const CharUiObserverRanking*>(msg);
        g_observerRankings.emplace_back(p->tokens, p->tokens + p->count);
    }
    return FrameDefProc(hdr, msg, out);
}

// Character agents of the character client over the agent views, whose
// selection the ranking reads.
class CharCliObservers : public AvViews {
protected:
    void SetUp() override {
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        PropSet(PROP_SLOT_RANDOM, RandomRecordDefault());
        AvViews::SetUp();
        AgentRegisterDef(QV_AGENTDEF_CHAR, CharCliCharCreate);
        g_observerRankings.clear();
        FrameRegisterMsg(FrameCreate(0, 0, 0, ObserverNoteProc, nullptr), UI_MSG_CHAR_OBSERVER_RANKING);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        AvSelectTestReset();
        AgentDestroyAll(1);
        CharCliResetRecords();
        AvViews::TearDown();
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
    }
    // A player's character agent on a team, at (x, 1000).
    static void Player(uint32_t player, uint32_t agent, uint32_t team, float x) {
        uint32_t block[8] = {};
        CharCliOnMsg89(player, agent, block, u"");
        AgentCreateParams p = AgtParams(agent, x, 1000);
        p.def = QV_AGENTDEF_CHAR;
        p.defValue = CHAR_CLASS_PLAYER_BASE + player;
        p.teamToken = team;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
        AgentNotifyDispatch();
    }
    std::vector<std::vector<uint32_t>> TakeRankings() { return std::exchange(g_observerRankings, {}); }
    static const CCharCliObserver& Observer() { return CharCliCtx()->observer; }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
    LogQueueNode* m_log = nullptr;
};

TEST_F(CharCliObservers, TeamsRankByDistanceToTheFocusEveryFiveSeconds) {
    // Team 0xA's player is observed; one player a team at each distance.
    Player(1, 10, 0xA, 1000);
    Player(2, 11, 0xE, 3000.1f);   // 2000.1: 0.25
    Player(3, 12, 0xB, 2250);      // 1250: 1
    Player(4, 13, 0xD, 3000);      // 2000: 0.5
    Player(5, 14, 0xC, 2250.1f);   // 1250.1: 0.5
    Player(6, 15, 0xB, 9000);      // far: 0.25 more for B
    CharCliOnMsg173(10, 0);
    EXPECT_EQ(AvGetControlledAgent(), 10u);
    EXPECT_EQ(TakeRankings(), (std::vector<std::vector<uint32_t>>{{0xA, 0xB, 0xC, 0xD, 0xE}}));
    ASSERT_EQ(Observer().teams.Count(), 5u);
    EXPECT_EQ(Observer().teams[0].token, 0xAu) << "by token again";
    EXPECT_EQ(Observer().teams[1].score, 1.25f);
    EXPECT_EQ(Observer().teams[0].score, 100.0f);

    // The manually selected agent counts as much as the observed one (the
    // players' characters have their views).
    AvSelectAgent(11);
    ASSERT_EQ(AvGetManualTarget(), 11u);
    CharCliObserverRank();
    EXPECT_EQ(TakeRankings(), (std::vector<std::vector<uint32_t>>{{0xA, 0xE, 0xB, 0xC, 0xD}}));

    // Every 5000 ms of the agent timer, and not before.
    const uint32_t ranked = AgentTimerGetTime();
    AgtRun(4999);
    EXPECT_TRUE(TakeRankings().empty());
    AgtRun(1);
    EXPECT_EQ(TakeRankings().size(), 1u);
    EXPECT_EQ(Observer().rankingDue, ranked + 2 * CHAR_OBSERVER_RANK_MS);
    AgtRun(5000);
    EXPECT_EQ(TakeRankings().size(), 1u);
    EXPECT_EQ(Observer().timerFlags, 1u);
}

TEST_F(CharCliObservers, AFocusThatIsGoneStopsTheRanking) {
    Player(1, 10, 0xA, 1000);
    const GamePositionRecord pos{5000, 1000, 0, 0};
    CharCliOnMsg141(4, &pos, 0, 0, 0, u"");
    // The observed agent is far from all but counts 100 for its team.
    Player(2, 20, 0xB, 1000);
    Player(3, 21, 0xB, 1100);
    CharCliOnMsg173(10, 1);
    EXPECT_EQ(AvGetManualTarget(), 10u) << "the flag selects it, after the ranking";
    EXPECT_EQ(TakeRankings(), (std::vector<std::vector<uint32_t>>{{0xA, 0xB}}));

    // A marker: the ranking still counts the selected agent, then the
    // selection goes; the teams rank round the marker's point.
    CharCliOnMsg174(4, 0);
    EXPECT_EQ(Observer().observedAgent, 0u);
    EXPECT_EQ(Observer().observedMarker, 4u);
    EXPECT_EQ(AvGetManualTarget(), 0u);
    AgtRun(CHAR_OBSERVER_RANK_MS);
    EXPECT_EQ(TakeRankings(), (std::vector<std::vector<uint32_t>>{{0xA, 0xB}, {0xB, 0xA}}));

    // An agent that no longer exists, and no marker: no ranking, and the
    // timer stops.
    CharCliOnMsg173(99, 0);
    EXPECT_TRUE(TakeRankings().empty());
    EXPECT_EQ(Observer().timerFlags, 0u);
    EXPECT_FALSE(Observer().IsLinked());
    AgtRun(2 * CHAR_OBSERVER_RANK_MS);
    EXPECT_TRUE(TakeRankings().empty());
    // An unknown marker likewise.
    CharCliOnMsg174(77, 0);
    EXPECT_TRUE(TakeRankings().empty());
    EXPECT_FALSE(Observer().IsLinked());

    // The reset forgets the focus and leaves the timer queue.
    CharCliOnMsg173(10, 0);
    EXPECT_TRUE(Observer().IsLinked());
    EXPECT_EQ(TakeRankings().size(), 1u);
    CharCliReset();
    EXPECT_FALSE(Observer().IsLinked());
    EXPECT_EQ(Observer().observedAgent + Observer().teams.Count(), 0u);
    AgtRun(2 * CHAR_OBSERVER_RANK_MS);
    EXPECT_TRUE(TakeRankings().empty());
}

std::vector<uint32_t> ObserverColumn(uint32_t index, uint32_t column) {
    CArray<uint32_t> out;
    out.Add(0xEE);  // a column is appended
    CharCliScoreGetColumn(index, column, &out);
    return {out.begin() + 1, out.end()};
}

std::vector<uint32_t> ObserverIndexes() {
    std::vector<uint32_t> found;
    uint32_t cursor = 0;
    for (;;) {
        const uint32_t before = cursor;
        const uint32_t index = CharCliScoreEnum(&cursor);
        if (cursor == before)
            return found;
        found.push_back(index);
    }
}

TEST_F(CharCliObservers, TheScoreTableKeepsSlicesByIndex) {
    // Two slices of indexes 0 and 3: index 0's entries, then index 3's.
    const uint32_t set[] = {1, 2, 3, 4, 5, 6, 31, 32, 33, 34, 35, 36};
    CharCliScoreSet(2, 0x9, 12, set);
    EXPECT_EQ(CharCliScoreGetSliceCount(), 2u);
    EXPECT_EQ(ObserverColumn(0, 0), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(ObserverColumn(3, 2), (std::vector<uint32_t>{33, 36}));
    // Index 5 comes in with slice 2: zero entries for the slices before.
    const uint32_t add[] = {7, 8, 9, 51, 52, 53};
    CharCliScoreAppend(2, 0x21, 6, add);
    EXPECT_EQ(ObserverColumn(5, 1), (std::vector<uint32_t>{0, 0, 52}));
    EXPECT_EQ(ObserverColumn(0, 0), (std::vector<uint32_t>{1, 4, 7}));
    EXPECT_EQ(ObserverColumn(3, 0), (std::vector<uint32_t>{31, 34})) << "index 3 has no slice 2";
    EXPECT_EQ(ObserverColumn(9, 0), std::vector<uint32_t>{});
    // Index 0 and the end both answer 0: the cursor tells them apart.
    uint32_t cursor = 0;
    EXPECT_EQ(CharCliScoreEnum(&cursor), 0u);
    EXPECT_EQ(cursor, 1u);
    EXPECT_EQ(ObserverIndexes(), (std::vector<uint32_t>{0, 3, 5}));
    cursor = 6;
    EXPECT_EQ(CharCliScoreEnum(&cursor), 0u);
    EXPECT_EQ(cursor, 6u);
    // A mask of 0 with no words adds an empty slice.
    CharCliScoreAppend(3, 0, 0, nullptr);
    EXPECT_EQ(CharCliScoreGetSliceCount(), 4u);
    EXPECT_EQ(ObserverColumn(0, 0).size(), 3u);
    EXPECT_ASSERT(CharCliScoreGetColumn(0, 3, nullptr), "out");

    // A new set empties every column first.
    CharCliScoreSet(1, 0x2, 3, set);
    EXPECT_EQ(ObserverIndexes(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(CharCliScoreGetSliceCount(), 1u);
}

TEST_F(CharCliObservers, ScoreUpdatesTheTableCannotTakeLeaveItAsItWas) {
    const uint32_t words[6] = {1, 2, 3, 4, 5, 6};
    CharCliScoreSet(1, 0x1, 3, words);
    struct Case {
        const char* what;
        std::function<void()> update;
    } cases[] = {
        {"a set's mask with more bits than words", [&] { CharCliScoreSet(1, 0xFFFFFFFF, 6, words); }},
        {"a set's slices more than its words", [&] { CharCliScoreSet(0x40000000, 0x1, 6, words); }},
        {"an append's mask with more bits than words", [&] { CharCliScoreAppend(1, 0x7, 6, words); }},
        {"an append's words beyond its mask", [&] { CharCliScoreAppend(1, 0x1, 6, words); }},
        {"an append of a slice that is not the next", [&] { CharCliScoreAppend(2, 0x1, 3, words); }},
        {"an append of a slice already held", [&] { CharCliScoreAppend(0, 0x1, 3, words); }},
        {"70,000 slices", [&] { CharCliScoreSet(70000, 0, 0, nullptr); }},
    };
    for (const Case& c : cases) {
        c.update();
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Char: score")) << c.what;
        EXPECT_EQ(CharCliScoreGetSliceCount(), 1u) << c.what;
        EXPECT_EQ(ObserverColumn(0, 2), std::vector<uint32_t>{3}) << c.what;
        EXPECT_EQ(ObserverIndexes(), std::vector<uint32_t>{0}) << c.what;
    }
    // The table's room: slices up to the last one below 65,536, words up to
    // a million.
    CharCliScoreSet(CHAR_SCORE_MAX_SLICES - 1, 0, 0, nullptr);
    CharCliScoreAppend(CHAR_SCORE_MAX_SLICES - 1, 0, 0, nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Char: score append"));
    EXPECT_EQ(CharCliScoreGetSliceCount(), CHAR_SCORE_MAX_SLICES - 1);
    std::vector<uint32_t> many(3 * 6 * 60000);
    CharCliScoreSet(60000, 0x3F, uint32_t(many.size()), many.data());
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Char: score set"));
    EXPECT_EQ(CharCliScoreGetSliceCount(), CHAR_SCORE_MAX_SLICES - 1) << "1,080,000 words are too many";
    CharCliScoreSet(50000, 0x3F, 3 * 6 * 50000, many.data());
    EXPECT_EQ(CharCliScoreGetSliceCount(), 50000u) << "900,000 are not";
}

}  // namespace
