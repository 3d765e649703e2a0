// Movement tracking on an open plane (no map loaded): the predicted copies
// of other agents follow the server's recorded path, and the player's own
// path decides whether the server's moves of its character agree.
#include <cmath>

#include "engine/agent/agenttest.h"

namespace {

class AgtTrack : public AgtFixture {
protected:
    static AgentTrackState& State(uint32_t id) { return Ctx()->track.states[id]; }
    static unsigned Entries(uint32_t id) {
        unsigned n = 0;
        for (const AgentTrackEntry* e = State(id).history; e; e = e->older)
            ++n;
        return n;
    }
    static CAgent* Async(uint32_t id) { return AgentFind(WORLD_ASYNC, id); }
    static void RunAsync(uint32_t ms) { AgentTimerAdvance(&Queue(WORLD_ASYNC), ms); }
    // The player walks agent 1 to each point in turn, arriving each time.
    static void Walk(std::initializer_list<AgentPoint> points) {
        for (const AgentPoint& p : points) {
            AgentMoveTo(1, p, 1.0f, 1, 0);
            RunAsync(Async(1)->m_timeStopMovement - Async(1)->Now());
        }
    }
};

TEST_F(AgtTrack, AServerMoveNearThePlayersPathKeepsControlAndTrimsTheHistory) {
    Make(1, 1000, 1000);
    Walk({Pt(1500, 1000), Pt(1500, 1500)});
    AgentMoveTo(1, Pt(2000, 1500), 1.0f, 1, 0);
    // Moving, standing, moving, standing, moving.
    ASSERT_EQ(Entries(1), 5u);
    Sync(1)->SetPosition(Pt(1500, 1400));
    EXPECT_TRUE(AgentTrackIsControlled(1));
    EXPECT_EQ(Entries(1), 3u) << "the pieces before the one the server is on are dropped";
    EXPECT_EQ(Async(1)->m_targetPoint.x, 2000.0f) << "the player's move goes on";
}

TEST_F(AgtTrack, AServerMoveFarFromThePathRevokesControlAndResyncsEveryone) {
    Make(1, 1000, 1000);
    Make(2, 3000, 3000);
    Walk({Pt(1500, 1000)});
    Sync(2)->MoveTo(Pt(3500, 3000), 0, -1);
    Sync(1)->SetPosition(Pt(5000, 5000));
    EXPECT_FALSE(AgentTrackIsControlled(1));
    EXPECT_EQ(Async(1)->m_point.x, 5000.0f) << "the player's copy is where the server says";
    EXPECT_TRUE(Async(2)->IsMoving()) << "and every other copy moves as its server copy";
    EXPECT_EQ(Async(2)->m_targetPoint.x, 3500.0f);
}

// The server walks agent 2 from (1000, 1000) towards +x; its predicted copy
// stands beside the start.
TEST_F(AgtTrack, ACopyFarFromTheHistoryJumpsAndANearOneWalksOn) {
    const struct {
        float off;
        bool jumps;
    } cases[] = {{30, true}, {20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.off);
        AgentTestReset();
        AgentRegisterDef(1, &AgtNotifyLog::Factory);
        AgentSetWorldBounds(0, 0, 10000, 10000);
        Make(2, 1000, 1000);
        Sync(2)->MoveTo(Pt(3000, 1000), 0, -1);
        Async(2)->SetPosition(Pt(1000, 1000 + c.off));
        AgentAdvance(0);
        EXPECT_TRUE(Async(2)->IsMoving());
        EXPECT_EQ(Async(2)->m_targetPoint.x, 3000.0f) << "heading where the server's piece ends";
        EXPECT_EQ(Async(2)->m_point.y, c.jumps ? 1000.0f : 1000.0f + c.off);
    }
}

TEST_F(AgtTrack, AStandingAgentIsRecordedAgainEveryFewSecondsAndNeverJumps) {
    Make(2, 1000, 1000);
    Sync(2)->StopMovement();  // the server says it stands
    ASSERT_EQ(Entries(2), 1u);
    uint32_t last = State(2).history->time;
    for (int i = 0; i < 20; ++i) {
        AgtRun(1000);
        const uint32_t t = State(2).history->time;
        if (t != last) {
            EXPECT_GT(t - last, 3333u);
            last = t;
        }
        EXPECT_LE(Async(2)->Now() - t, 3333u + 1000u);
        EXPECT_EQ(Async(2)->m_point.x, 1000.0f);
        EXPECT_FALSE(Async(2)->IsMoving());
    }
    EXPECT_GE(last, 12000u);
}

TEST_F(AgtTrack, WithoutTimeMessagesTheCopyIsSteeredToTheEndPoint) {
    Make(2, 1000, 1000);
    Sync(2)->MoveTo(Pt(1150, 1000), 0, -1);  // 1.5 s at 100 units a second
    for (int i = 0; i < 300; ++i)
        AgentAdvance(16);  // frames, and no time message
    EXPECT_GT(int32_t(Async(2)->Now() - State(2).endTime), 250) << "the recorded motion is over";
    EXPECT_EQ(Async(2)->m_point.x, 1150.0f);
    EXPECT_FALSE(Async(2)->IsMoving());
    const uint32_t stood = Async(2)->Now();
    AgentAdvance(1000);
    EXPECT_EQ(Async(2)->Now(), stood) << "the predicted clock stands until time messages come";
}

TEST_F(AgtTrack, HistoryBlocksAreRecycledOnlyWhenOld) {
    Make(2, 1000, 1000);
    auto moves = [](int n) {
        for (int i = 0; i < n; ++i)
            Sync(2)->MoveTo(Pt(1050 + float(i % 2) * 100, 1000), 0, -1);
    };
    moves(600);  // at one ms: three blocks, none old enough to reuse
    EXPECT_EQ(Ctx()->track.blocks.Count(), 3u);
    AgentTimerAdvance(&Queue(WORLD_SYNC), 6000);
    moves(300);
    EXPECT_EQ(Ctx()->track.blocks.Count(), 3u) << "the oldest block was reused";
    const unsigned n = Entries(2);
    EXPECT_GE(n, 300u) << "the history since then survives";
    EXPECT_LE(n, 900u - AGENT_TRACK_BLOCK_ENTRIES) << "the reused block's old entries are gone";
}

// Where the history puts a server walk of (1000, 1000) to (1200, 1000),
// recorded at server time 1000, for a copy standing far off at predicted
// times around it.
TEST_F(AgtTrack, FindReadsTheHistoryAtThePredictedTime) {
    Make(2, 1000, 1000);
    AgentTimerAdvance(&Queue(WORLD_SYNC), 1000);
    Sync(2)->MoveTo(Pt(1200, 1000), 0, -1);  // 2 s at 100 units a second
    const struct {
        uint32_t now;
        float x;
        bool heading;
    } cases[] = {
        {400, 1000, false},   // recorded over 250 ms later: its point, no heading
        {800, 1000, true},    // within the tolerance: the piece from its start
        {2000, 1100, true},   // on the piece
        {3000, 1200, true},   // at its end
        {3300, 1200, false},  // the motion is over: the end point
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        AgentTrackState s = State(2);
        AgentTrackEntry first = *s.history;  // Find drops what is older
        AgentPoint h, d;
        AgentTrackFind(c.now, Pt(5000, 5000), {0, 0}, &s, &h, &d);
        *State(2).history = first;
        EXPECT_EQ(h.x, c.x);
        EXPECT_EQ(h.y, 1000.0f);
        EXPECT_EQ(AgentPointIsValid(d), c.heading);
        if (c.heading) {
            EXPECT_EQ(d.x, 1200.0f);
        }
    }
    // A copy near the piece is matched where it is nearest, within 250 ms.
    AgentTrackState s = State(2);
    AgentPoint h, d;
    AgentTrackFind(2000, Pt(1115, 1010), {0, 0}, &s, &h, &d);
    EXPECT_EQ(h.x, 1115.0f);
}

}  // namespace
