/*
 * Puts agents through moves, turns, flag and speed changes and a resync on a clock that the tests
 * advance by hand. A test sets up an agent, calls one of its methods and checks the stored end
 * time, then lets time run so that the timer finishes the work. Results are read from the agent's
 * fields and from the log of notifications, which is cleared beforehand so that just the step
 * under test shows. Several expected times are absolute and count on the clock starting at 0.
 */
#include <cmath>

#include "base/rtl/log.h"
#include "engine/agent/agenttest.h"

namespace {

class AgtMove : public AgtFixture {};

float AngleOf(const CVector2& v) {
    return std::atan2(v.y, v.x);
}

// Covers both ways a segment can start: the jump for distances up to one unit and the timed move.
TEST_F(AgtMove, StraightMovesArriveOnTimeAndFinishWithTheirValue) {
    struct Case {
        const char* name;
        float tx, ty;
        uint32_t stopAfter;   // ms after now
        float halfwayX;       // x at stopAfter / 2
        bool facingChanges;
    } cases[] = {
        {"0.9 units arrives next ms, facing kept", 1000.0f, 1000.9f, 1, 1000.0f, false},
        {"100 units at 200 x 0.5", 1100.0f, 1000.0f, 1000, 1050.0f, true},
    };
    uint32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAgent* a = Make(id, 1000, 1000);
        // Neither move points this way, so a y of -1 afterwards means that the facing was kept.
        a->m_direction = {0, -1};
        const uint32_t now = a->Now();
        a->m_moveUserValue = 77;
        a->MoveTo(Pt(c.tx, c.ty), 0, -1);
        EXPECT_EQ(a->m_timeStopMovement, now + c.stopAfter);
        // For the 1 ms case the halved time is 0, so this reads the point at the start; for the
        // other it is 500 ms and 50 units.
        EXPECT_EQ(a->GetPointAtTime(now + c.stopAfter / 2).x, c.halfwayX);
        CVector2 dir = a->GetDirectionAtTime(now);
        EXPECT_EQ(dir.y == -1.0f, !c.facingChanges);
        Log().clear();
        // Stops one millisecond short, to show that the notification does not come early.
        AgentAdvance(c.stopAfter - 1);
        EXPECT_TRUE(Log().empty());
        AgentAdvance(1);
        ASSERT_EQ(Log().size(), 1u);
        EXPECT_EQ(Log()[0].code, NOTIFY_MOVE_DONE);
        EXPECT_EQ(Log()[0].value, 77u);
        EXPECT_EQ(Log()[0].targetObject, reinterpret_cast<void*>(uintptr_t(id) * 16));
        EXPECT_FALSE(a->IsMoving());
        EXPECT_EQ(a->m_point.x, c.tx);
        EXPECT_EQ(a->m_point.y, c.ty);
        EXPECT_EQ(a->m_moveUserValue, 0u);
        ++id;
    }
}

TEST_F(AgtMove, PointsClampToTheWorldAndACreatedStandingAgentIgnoresItsVelocity) {
    AgentCreateParams p = AgtParams(1, 11000, 500);
    p.stopTime = 100000;
    p.velocity = {100, 0};
    p.segmentPoint = p.targetPoint = Pt(11020, 500);
    CAgent* a = Make(p);
    EXPECT_FALSE(a->m_flags & INTERNAL_FLAG_PARTIAL_SEGMENT);
    // Five seconds at 100 units/s would lead to 11500. The stop time is still ahead, so the point
    // is extrapolated and clamped rather than taken from the segment.
    EXPECT_EQ(a->GetPointAtTime(5000).x, 11024.0f) << "clamped to the world's edge";

    AgentCreateParams q = AgtParams(2, 500, 500);
    q.velocity = {100, 0};  // stop time 0: standing
    CAgent* b = Make(q);
    EXPECT_FALSE(b->IsMoving());
    EXPECT_EQ(b->m_velocity.x, 0.0f);
    EXPECT_EQ(b->GetPointAtTime(5000).x, 500.0f);
}

TEST_F(AgtMove, TurnsTakeTheShortWayAndEndAtTheirAngle) {
    CAgent* a = Make(1, 1000, 1000);
    a->m_direction = {std::cos(3.0f), std::sin(3.0f)};
    // Makes GetAngleAtTime work the angle out again from the direction set above.
    a->m_angle = AGENT_INFINITY;
    a->m_turnUserValue = 5;
    a->RotateTo(-3.0f, 1.0f);
    // d = -6 + 2 PI = 0.283: through PI, not through 0.
    EXPECT_EQ(a->m_timeRotationEnd, 283u);
    EXPECT_NEAR(a->GetAngleAtTime(100), 3.1f, 1e-4);
    // The plain sum of 3.2 lies beyond PI, so one full turn comes off.
    EXPECT_NEAR(a->GetAngleAtTime(200), 3.2f - 2 * 3.14159265f, 1e-4);
    Log().clear();
    AgentAdvance(283);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].code, NOTIFY_ROTATE_DONE);
    EXPECT_EQ(Log()[0].value, 5u);
    EXPECT_NEAR(AngleOf(a->GetDirectionAtTime(283)), -3.0f, 1e-5);
    EXPECT_FALSE(a->IsTurning());

    // A turn without end angle is scheduled far ahead.
    a->RotateTo(AGENT_INFINITY, 1.0f);
    EXPECT_EQ(a->GetTargetMs(), 283u + AGENT_FAR_EVENT_MS);
    // 100 ms after the turn began at 283; positive infinity turns the agent towards larger angles.
    EXPECT_NEAR(a->GetAngleAtTime(383), AngleOf(a->m_direction) + 0.1f, 1e-4);
}

// A new turn starts from where the turn under way has got to, not from
// its start turned at the new rate.
TEST_F(AgtMove, ANewTurnStartsWhereTheOldOneIs) {
    CAgent* a = Make(1, 1000, 1000);
    AgentAdvance(1);
    a->RotateTo(1.0f, 1.0f);
    AgentAdvance(500);
    a->RotateTo(-1.0f, 2.0f);
    // Half a second at 1 radian per second from angle 0. The new rate of 2 must not be applied to
    // that stretch.
    EXPECT_NEAR(a->GetAngleAtTime(a->Now()), 0.5f, 1e-4);
    // From 0.5 to -1.0 is 1.5 radians, which take 750 ms at the new rate.
    EXPECT_EQ(a->m_timeRotationEnd, a->Now() + 750);
    // A rate of 0 from the server drops the turn instead of timing it.
    a->RotateTo(0.5f, 0.0f);
    // The refused turn leaves the one under way with its old target.
    EXPECT_EQ(a->m_targetAngle, -1.0f);
}

TEST_F(AgtMove, TurnsWhileMovingNeedPersistentRotation) {
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent);
        AgentTestReset();
        // The framework calls SetUp once per test, so the second pass calls it by hand after the
        // reset; agent 1 can then be created again.
        SetUp();
        CAgent* a = Make(1, 1000, 1000);
        if (persistent)
            a->SetFlags(AGENT_FLAG_PERSISTENT_ROTATION);
        a->MoveTo(Pt(2000, 1000), 0, -1);
        a->RotateTo(1.0f, 1.0f);
        EXPECT_EQ(a->IsTurning(), persistent);
        // A new move cancels a turn only without the flag.
        a->RotateTo(1.0f, 1.0f);
        a->MoveTo(Pt(2000, 2000), 0, -1);
        EXPECT_EQ(a->IsTurning(), persistent);
        if (persistent) {
            // One radian at 1 radian per second ends just here, and OnTimer then stores the target
            // angle.
            AgentAdvance(1000);
            EXPECT_NEAR(AngleOf(a->GetDirectionAtTime(a->Now())), 1.0f, 1e-5);
        }
    }
}

TEST_F(AgtMove, FacingModes) {
    // Already of length 1, as SetFacing expects: 0.36 + 0.64 = 1.
    const CVector2 v = {0.6f, 0.8f};
    auto norm = [](CVector2 w) {
        float l = std::sqrt(w.x * w.x + w.y * w.y);
        return CVector2{w.x / l, w.y / l};
    };
    const struct {
        uint32_t mode;
        CVector2 want;
    } cases[] = {
        {1, v},
        {2, norm({2 * v.x + v.y, 2 * v.y - v.x})},
        {3, norm({2 * v.x - v.y, 2 * v.y + v.x})},
        {4, {-v.x, -v.y}},
        {5, norm({-v.x + v.y, -v.y - v.x})},
        {6, norm({-v.x - v.y, -v.y + v.x})},
        {7, {v.y, -v.x}},
        {8, {-v.y, v.x}},
        {0, {1, 0}},
        {9, {1, 0}},
        {15, {1, 0}},
    };
    CAgent* a = Make(1, 1000, 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Reset for each mode, so that modes which keep the facing must still show (1, 0) and
        // angle 0.
        a->m_direction = {1, 0};
        a->m_angle = 0;
        a->SetFacing(v, c.mode);
        EXPECT_NEAR(a->m_direction.x, c.want.x, 1e-6);
        EXPECT_NEAR(a->m_direction.y, c.want.y, 1e-6);
        // Infinity shows that the cached angle was dropped, which must happen just for the modes
        // that set a direction.
        EXPECT_EQ(a->m_angle == AGENT_INFINITY, c.mode >= 1 && c.mode <= 8);
    }
}

TEST_F(AgtMove, FlagsKeepTheInternalBitsAndInvisibilityFollowsTheGrid) {
    CAgent* a = Make(1, 1000, 1000);
    const uint32_t internal = a->m_flags & AGENT_FLAGS_INTERNAL;
    // The argument also carries internal bits, which SetFlags must ignore in favour of those the
    // agent already has.
    a->SetFlags(0xFFFFFFFF & ~AGENT_FLAG_INVISIBLE);
    EXPECT_EQ(a->m_flags & AGENT_FLAGS_INTERNAL, internal);
    EXPECT_EQ(a->m_flags & ~AGENT_FLAGS_INTERNAL, 0xFFFFFFFF & ~AGENT_FLAGS_INTERNAL & ~2u);
    a->SetFlags(0);

    // Turning invisible while moving keeps the move (the Part would assert).
    a->MoveTo(Pt(3000, 1000), 0, -1);
    AgtRun(500);
    const uint32_t stop = a->m_timeStopMovement;
    a->SetFlags(AGENT_FLAG_INVISIBLE);
    EXPECT_EQ(a->m_timeStopMovement, stop);
    // Invisibility empties the first link's cells while the second link stays registered.
    EXPECT_EQ(a->m_cells[0], AgentCellRect{});
    EXPECT_NE(a->m_cells[1], AgentCellRect{});
    a->SetFlags(0);
    EXPECT_EQ(a->m_cells[0], a->m_cells[1]);
    // Runs out the rest of the original time: the changes of visibility have neither delayed nor
    // ended the move.
    AgtRun(stop - a->Now());
    EXPECT_EQ(a->m_point.x, 3000.0f);
}

TEST_F(AgtMove, SpeedsSetTheNextSegment) {
    CAgent* a = Make(1, 1000, 1000);
    a->MoveTo(Pt(2000, 1000), 0, -1);  // 100 units/s: 10 s
    AgentAdvance(1000);
    a->SetMaxSpeed(400);  // continues at 200 units/s from x = 1100
    // 1000 ms have passed and 900 units are left, which take 4500 ms at 400 x 0.5.
    EXPECT_EQ(a->m_timeStopMovement, 1000u + 4500u);
    a->SetMoveSpeed(0.25f, 2);
    EXPECT_TRUE(a->m_flags & INTERNAL_FLAG_MOVEMENT_STALE);
    EXPECT_ASSERT(a->SetMoveSpeed(0.005f, 1), "speed >= AGENT_MIN_MOVE_SPEED");
    a->MoveTo(Pt(2000, 1000), 0, -1);
    EXPECT_FALSE(a->m_flags & INTERNAL_FLAG_MOVEMENT_STALE);
    // The clock still stands at 1000 and 900 units are left, now at 400 x 0.25 = 100 units/s. The
    // rejected 0.005 has left the fraction at 0.25.
    EXPECT_EQ(a->m_timeStopMovement, 1000u + 9000u);
}

// Speed 0 or a speed that makes the time infinite stands the agent with a
// log line instead of ending the program.
TEST_F(AgtMove, AMoveThatCannotBeTimedStandsTheAgent) {
    LogQueueNode* log = LogQueueOpen(0);
    // The first divides by zero. With the second, about 1414 units times 1000 over so small a
    // speed exceeds the largest float.
    const float speeds[] = {0.0f, 1e-38f};
    uint32_t id = 1;
    for (float base : speeds) {
        SCOPED_TRACE(base);
        AgentCreateParams p = AgtParams(id, 1000, 1000);
        p.baseSpeed = base;
        CAgent* a = Make(p);
        a->MoveTo(Pt(2000, 2000), 0, -1);
        EXPECT_FALSE(a->IsMoving());
        EXPECT_EQ(a->m_point.x, 1000.0f);
        // Time has to pass to show that no velocity was left behind.
        AgentAdvance(100);
        EXPECT_EQ(a->GetPointAtTime(a->Now()).x, 1000.0f);
        ++id;
    }
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"cannot move"));
    LogQueueClose(log);
}

// 5,000 units at 100 x 0.01 takes 5,000 s, longer than one segment can be
// timed: the move runs in legs and reaches its target.
TEST_F(AgtMove, AVeryLongMoveRunsInLegs) {
    AgentCreateParams p = AgtParams(1, 1000, 1000);
    p.baseSpeed = 100;
    p.speedFraction = 0.01f;
    CAgent* a = Make(p);
    a->MoveTo(Pt(6000, 1000), 0, -1);
    EXPECT_TRUE(a->m_flags & INTERNAL_FLAG_PARTIAL_SEGMENT);
    // The first leg is cut at the longest travel time, and the clock starts at 0.
    EXPECT_EQ(a->m_timeStopMovement, AGENT_MAX_TRAVEL_MS);
    unsigned done = 0;
    // 6000 steps of one second outlast the 5000 s the move needs, so a move that does not arrive
    // fails the test instead of hanging it.
    for (int i = 0; i < 6000 && !done; ++i) {
        Log().clear();
        AgtRun(1000);
        for (const AgentNotify& n : Log())
            done += n.code == NOTIFY_MOVE_DONE;
    }
    // The ends of the legs in between must not be reported as a finished move.
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(a->m_point.x, 6000.0f);
    // The loop looks once per 1000 ms, hence the tolerance.
    EXPECT_NEAR(float(a->Now()), 5000000.0f, 1000.0f);
}

TEST_F(AgtMove, ResyncTakesTheServerCopysPointMoveAndTurn) {
    CAgent* a = Make(1, 1000, 1000);
    // Without this flag the RotateTo inside ResyncFrom would be refused, as the agent is moving by
    // then.
    a->SetFlags(AGENT_FLAG_PERSISTENT_ROTATION);
    CAgent* s = Sync(1);
    s->RotateTo(1.0f, 2.0f);
    s->MoveTo(Pt(3000, 1000), 0, -1);  // cancels the turn: no persistent rotation
    s->SetFlags(AGENT_FLAG_PERSISTENT_ROTATION);
    s->RotateTo(1.0f, 2.0f);
    // The server's clock goes to 100 and the predicted copy's to 200. ResyncFrom repeats a move or
    // turn just when its own clock is not behind.
    AgentTimerAdvance(&Queue(WORLD_SYNC), 100);
    a->m_moveUserValue = 9;
    a->MoveTo(Pt(1000, 2000), 0, -1);
    AgentAdvance(200);
    Log().clear();
    a->ResyncFrom(*s, true);
    AgentNotifyDispatch();
    ASSERT_FALSE(Log().empty());
    // The old move's value comes out first, because ResyncFrom stops that move before it changes
    // the position.
    EXPECT_EQ(Log()[0].code, NOTIFY_MOVE_STOPPED);
    EXPECT_EQ(Log()[0].value, 9u);
    EXPECT_EQ(a->m_targetPoint.x, 3000.0f);
    EXPECT_EQ(a->m_point.x, s->GetPointAtTime(200).x);
    // The server's turn of 1 radian at 2 radians per second lasts 500 ms, so at 200 it is still
    // running.
    EXPECT_TRUE(a->IsTurning());
    EXPECT_EQ(a->m_targetAngle, 1.0f);
    EXPECT_EQ(a->PositionChecksum(),
              AgentFloatBits(a->m_point.x) ^ AgentFloatBits(a->m_point.y) ^ a->m_point.plane ^
                  AgentFloatBits(a->m_velocity.x) ^ AgentFloatBits(a->m_velocity.y));
}

}  // namespace
