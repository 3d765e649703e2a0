// The agent channel's handlers, fed decoded records as the message layer
// hands them over: which worlds each message changes, the create's time
// shift, the clocks, and every kind of record the handlers must drop.
#include <chrono>
#include <cmath>
#include <functional>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/agent/agentmsggen.h"
#include "engine/agent/agenttest.h"

namespace {

// A decoded record: the id, then one 4-byte slot per field.
struct AgtRec {
    // The raw bytes a handler reads. Slots are little-endian and lie back to back, so the order of
    // the calls that build a record decides each field's offset.
    std::vector<uint8_t> b;
    explicit AgtRec(uint32_t id) { U(id); }
    // Grows the record by one slot, writes into it and returns the record so calls chain.
    // AgtRec(37).U(2).U(77) gives 12 bytes: the id at 0, the agent at 4 and the value at 8, where
    // OnSetDefValue reads them.
    AgtRec& U(uint32_t v) {
        b.resize(b.size() + 4);
        ByteStoreLe32(&b[b.size() - 4], v);
        return *this;
    }
    // Copies the bit pattern instead of converting the value, so NaN and the infinities reach the
    // handler exactly as a test wrote them.
    AgtRec& F(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return U(u);
    }
    AgtRec& V(float x, float y) { return F(x).F(y); }
};

// The order here must mirror the offsets in OnCreate: agent at 4, position at 20, stop time at 64,
// velocity at 80, target at 88, segment plane at 112, 116 bytes in all. Two fields of the same
// size swapped here would pass the size check in AgtSend and reach the wrong parameters.
AgtRec AgtCreateRec(const AgentCreateParams& p) {
    AgtRec r(33);
    r.U(p.agent).U(p.defValue).U(p.def).U(p.flags);
    r.V(p.position.x, p.position.y).U(p.position.plane);
    r.V(p.direction.x, p.direction.y).U(p.facingMode).F(p.baseSpeed).F(p.speedFraction);
    r.F(p.boundingRadius).U(p.teamToken).F(p.teamRadius);
    r.U(p.stopTime).U(p.rotationEnd).U(p.referenceTime).U(p.detourCount);
    r.V(p.velocity.x, p.velocity.y);
    r.V(p.targetPoint.x, p.targetPoint.y).U(p.targetPoint.plane).U(p.targetAgent);
    r.V(p.segmentPoint.x, p.segmentPoint.y).U(p.segmentPoint.plane);
    return r;
}

using AgtHandler = int (*)(const uint8_t*, void*);

// Takes an id from 31 to 48 and nothing else, since the index is simply id - 31. Id 45 gives slot
// 14, AgentMsgSetPosition, so the array must stay in id order without gaps.
AgtHandler AgtHandlerOf(uint32_t id) {
    static const AgtHandler handlers[] = {
        AgentMsgTime,        AgentMsgSetTime,      AgentMsgCreate,      AgentMsgDestroy,
        AgentMsgServerValue, AgentMsgCheckPosition, AgentMsgSetDefValue, AgentMsgSetFacing,
        AgentMsgSetFlags,    AgentMsgSetMaxSpeed,  AgentMsgStop,        AgentMsgMoveTo,
        AgentMsgMoveToAgent, AgentMsgSetMoveSpeed, AgentMsgSetPosition, AgentMsgStopRotation,
        AgentMsgRotateTo,    AgentMsgSetTeamToken};
    return handlers[id - 31];
}

void AgtSend(const AgtRec& r) {
    // A record that is a slot short would have the handler read past the vector. The assertion
    // returns from this helper before the handler runs, but the calling test goes on.
    ASSERT_EQ(r.b.size(), AgentMsgRecordBytes(ByteLoadLe32(r.b.data())));
    // A dropped message also returns 1, so a refusal has to be checked through the log and the
    // agents' state.
    EXPECT_EQ(AgtHandlerOf(ByteLoadLe32(r.b.data()))(r.b.data(), nullptr), 1);
}

// Lives outside the fixture because the stall sender is a plain function pointer and carries no
// object with it. SetUp empties it so that one test's sends are not counted in the next.
std::vector<uint32_t> g_stallSent;
void AgtStallSend(uint32_t id) {
    g_stallSent.push_back(id);
}

class AgtMsg : public AgtFixture {
protected:
    void SetUp() override {
        AgtFixture::SetUp();
        m_log = LogQueueOpen(0);
        g_stallSent.clear();
    }
    // The sender and the connection are set through global calls, so they are taken away here for
    // every test, including one that returned early on a failed assertion.
    void TearDown() override {
        LogQueueClose(m_log);
        AgentSetStallSender(nullptr);
        AgentSetConnection(nullptr);
        AgtFixture::TearDown();
    }
    // A create through the channel: both copies.
    static void Create(uint32_t id, float x, float y) { AgtSend(AgtCreateRec(AgtParams(id, x, y))); }
    // Returns null when the agent has no copy in WORLD_ASYNC, which the drop and destroy tests
    // rely on.
    static CAgent* Async(uint32_t id) { return AgentFind(WORLD_ASYNC, id); }
    static uint32_t Clock(uint32_t world) { return Queue(world).GetTime(); }
    // Drains the log; whether a severity-2 line holds text.
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }

    // Logged empties this queue as it reads. A second call sees only what was logged since the
    // first, so a test that needs two answers about the same lines must keep the result of one
    // read.
    LogQueueNode* m_log = nullptr;
};

TEST_F(AgtMsg, CreateMakesBothCopiesAndShiftsTheirTimesToEachWorldsClock) {
    AgtSend(AgtRec(32).U(0));
    // The lag is 200 - 0 = 200, not above MSG_LAG_CATCH_UP, so OnTime leaves WORLD_ASYNC at 0. The
    // create below needs the two clocks to differ for its shift to show.
    AgtSend(AgtRec(31).U(200));  // the server's clock 200 ahead: left to the rate
    ASSERT_EQ(Clock(WORLD_SYNC), 200u);
    ASSERT_EQ(Clock(WORLD_ASYNC), 0u);
    AgentCreateParams p = AgtParams(5, 1000, 1000);
    p.defValue = 0x30000001;
    p.flags = 0x1 | INTERNAL_FLAG_DESTROYING;  // internal bits never come from outside
    p.boundingRadius = 24;
    p.teamRadius = 40;  // lowered to the bounding radius
    p.stopTime = 5000;
    p.rotationEnd = 4000;
    p.velocity = {100, 0};
    p.referenceTime = 200;
    p.targetPoint = p.segmentPoint = Pt(1480, 1000);
    AgtSend(AgtCreateRec(p));
    CAgent* sync = Sync(5);
    CAgent* async = Async(5);
    ASSERT_TRUE(sync && async);
    // The shift is each world's clock minus the WORLD_SYNC clock: 0 for this copy and 0 - 200 =
    // -200 for the other, which turns 5000 into 4800 and 4000 into 3800.
    EXPECT_EQ(sync->m_timeStopMovement, 5000u);
    EXPECT_EQ(async->m_timeStopMovement, 4800u);
    EXPECT_EQ(async->m_timeRotationEnd, 3800u);
    EXPECT_EQ(async->m_timeReference, 200u) << "the reference time as sent";
    EXPECT_EQ(sync->m_teamRadius, 24.0f);
    // The internal bits are masked out because a copy may hold some of its own. Only the flags
    // from the record are compared.
    EXPECT_EQ(sync->m_flags & ~AGENT_FLAGS_INTERNAL, 0x1u);
    EXPECT_EQ(sync->m_defValue, 0x30000001u);
    // Two copies are made, yet the log gets one entry.
    ASSERT_EQ(Log().size(), 1u) << "the create is delivered by the handler";
    EXPECT_EQ(Log()[0].code, uint32_t(NOTIFY_CREATE));
    EXPECT_EQ(Log()[0].targetAgent, 5u);

    // A stop time 0 after the shift becomes 1: the agent is still moving.
    p = AgtParams(6, 1000, 2000);
    p.stopTime = 200;  // 200 - 200 = 0 in WORLD_ASYNC, which is at 0
    p.velocity = {100, 0};
    p.referenceTime = 200;
    p.targetPoint = p.segmentPoint = Pt(1000.5f, 2000);
    AgtSend(AgtCreateRec(p));
    // The two copies part ways on this record. In WORLD_SYNC, at 200, a stop time of 200 is
    // already due, so that copy stands at its segment point. In WORLD_ASYNC the shifted 0 would
    // read as "not moving", so AgentTimeNonZero makes it 1, which is still ahead of that clock.
    EXPECT_EQ(Async(6)->m_timeStopMovement, 1u);
}

TEST_F(AgtMsg, ACreateWhoseEventsHavePassedStandsAtItsSegmentPointWithoutATurn) {
    // Both clocks stand at 10000, so there is no shift and both copies find the stop time 1000 ms
    // and the turn's end 500 ms behind them.
    AgtSend(AgtRec(32).U(10000));
    AgentCreateParams p = AgtParams(7, 1000, 1000);
    p.stopTime = 9000;
    p.rotationEnd = 9500;
    p.velocity = {100, 0};
    // The target differs from the segment point on purpose: 1600 in the checks below shows that
    // the copy was stood at the segment point, not at the target or where it was created.
    p.targetPoint = Pt(1800, 1000);
    p.segmentPoint = Pt(1600, 1000);
    AgtSend(AgtCreateRec(p));
    for (CAgent* a : {Sync(7), Async(7)}) {
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->IsMoving());
        EXPECT_FALSE(a->IsTurning());
        EXPECT_EQ(a->m_point.x, 1600.0f);
        EXPECT_EQ(a->m_velocity.x, 0.0f);
    }
    // Had the velocity of 100 been kept, five seconds would carry the agent some 500 units on. The
    // position must still read 1600.
    AgentAdvance(5000);  // and no event of it fires in the past
    EXPECT_EQ(Async(7)->GetPointAtTime(Clock(WORLD_ASYNC)).x, 1600.0f);
}

// Server times at the edges of the wrap-safe clock: a stop time half the
// clock's range ahead is as much behind, and a clock set so that a pending
// event lands on 0 (which means "none" to an agent) still fires it.
TEST_F(AgtMsg, ServerTimesAtTheClocksEdgesNeverPutAnEventInThePast) {
    AgtSend(AgtRec(32).U(10000));
    AgentCreateParams p = AgtParams(7, 1000, 1000);
    // The difference to the clock is exactly 0x80000000, which as a signed number is the lowest
    // negative one. OnCreate's test for "not strictly ahead" therefore takes the move as finished.
    p.stopTime = 10000u + 0x80000000u;
    p.velocity = {100, 0};
    p.targetPoint = Pt(1800, 1000);
    p.segmentPoint = Pt(1600, 1000);
    AgtSend(AgtCreateRec(p));
    ASSERT_NE(Async(7), nullptr);
    EXPECT_FALSE(Async(7)->IsMoving());
    EXPECT_EQ(Async(7)->m_point.x, 1600.0f);

    p = AgtParams(8, 2000, 2000);
    // A consistent move: 2000 ms at 200 units a second covers the 400 units from 2000 to 2400.
    p.stopTime = Clock(WORLD_SYNC) + 2000;
    p.referenceTime = Clock(WORLD_SYNC);
    p.velocity = {200, 0};
    p.targetPoint = Pt(2400, 2000);
    p.segmentPoint = Pt(2400, 2000);
    AgtSend(AgtCreateRec(p));
    ASSERT_TRUE(Async(8)->IsMoving());
    const uint32_t due = Sync(8)->GetTargetMs();
    // Setting the clock carries pending events along by the same amount. With the clock at 10000
    // and an event due at 12000, the new clock is 10000 - 12000, which wraps to 4294965296, and
    // the event lands on 2^32, that is 0.
    AgtSend(AgtRec(32).U(Clock(WORLD_SYNC) - due));  // the event now falls on 0
    EXPECT_NE(Sync(8)->GetTargetMs(), 0u);
    // Long enough to run over the wrap and past the arrival, which is 2000 ms away.
    AgtSend(AgtRec(31).U(5000));
    EXPECT_FALSE(Sync(8)->IsMoving());
    EXPECT_EQ(Sync(8)->m_point.x, 2400.0f);
}

// A move whose reference time lies ahead extrapolates to before its start:
// the position is held at the world's edge until the move gets there, and
// the cell event waits for that instead of firing every millisecond.
TEST_F(AgtMsg, AnAgentHeldAtTheWorldsEdgeWaitsForItsMoveToComeIn) {
    AgtSend(AgtRec(32).U(1000));
    AgentCreateParams p = AgtParams(9, 5000, 5000);
    p.stopTime = 1000 + 900000;
    // The clock is 500 seconds short of the reference time. At 1000 units a second the
    // extrapolated x is 5000 - 500000 = -495000, far left of the world, so the position is held at
    // x0 for minutes.
    p.referenceTime = 1000 + 500000;
    p.velocity = {1000, 0};
    p.targetPoint = Pt(9000, 5000);
    p.segmentPoint = Pt(9000, 5000);
    AgtSend(AgtCreateRec(p));
    CAgent* a = Async(9);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->GetPointAtTime(Clock(WORLD_ASYNC)).x, Ctx()->worldDims.x0);
    // The unsigned difference is the wait until the next cell event. A second is a loose lower
    // bound; an event rescheduled for the very next millisecond would give 1.
    EXPECT_GE(a->m_timeCellEvent - Clock(WORLD_ASYNC), 1000u);
}

// Which copies each message changes: both, WORLD_SYNC only, or WORLD_SYNC
// and WORLD_ASYNC unless the player controls the agent.
TEST_F(AgtMsg, EachMessageReachesTheWorldsOfItsTable) {
    struct Case {
        const char* name;
        AgtRec rec;
        std::function<bool(CAgent*)> changed;
        // What the changed predicate must return for each copy after the message: the WORLD_SYNC
        // one, the WORLD_ASYNC one, and the WORLD_ASYNC one while the player has control.
        bool sync, async, asyncControlled;
    };
    // The player's command below faces {1, 0} and message 38 faces {0, 1}, so the y part tells
    // which of the two a copy obeyed.
    auto facing = [](CAgent* a) { return a->m_direction.y > 0.5f; };
    auto moving = [](CAgent* a) { return a->IsMoving(); };
    auto turning = [](CAgent* a) { return a->IsTurning(); };
    // Messages 41 and 46 are not in the table because they end something that must already be
    // running; the next test covers them.
    Case cases[] = {
        {"37 definition value", AgtRec(37).U(2).U(77), [](CAgent* a) { return a->m_defValue == 77; },
         true, true, true},
        {"38 facing", AgtRec(38).U(2).V(0, 1).U(1), facing, true, true, false},
        {"39 flags", AgtRec(39).U(2).U(0x4),
         [](CAgent* a) { return (a->m_flags & 0xFF) == 0x4; }, true, true, true},
        {"40 base speed", AgtRec(40).U(2).F(300), [](CAgent* a) { return a->m_baseSpeed == 300; },
         true, true, true},
        {"42 move", AgtRec(42).U(2).V(3000, 2000).U(0).U(0), moving, true, false, false},
        {"43 move to an agent", AgtRec(43).U(2).V(3000, 2000).U(0).U(0).U(9),
         [](CAgent* a) { return a->m_targetAgent == 9; }, true, false, false},
        {"44 move speed", AgtRec(44).U(2).F(0.25f).U(3),
         [](CAgent* a) { return a->m_speedFraction == 0.25f && a->m_facingMode == 3; }, true,
         false, false},
        {"45 position", AgtRec(45).U(2).V(2500, 2600).U(0),
         [](CAgent* a) { return a->m_point.x == 2500 && a->m_point.y == 2600; }, true, true, true},
        {"47 turn", AgtRec(47).U(2).F(2.0f).F(1.0f), turning, true, true, false},
        {"48 team", AgtRec(48).U(2).U(4), [](CAgent* a) { return a->m_teamToken == 4; }, true, true,
         true},
    };
    for (bool controlled : {false, true}) {
        for (Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (controlled ? ", controlled" : ""));
            // Each case needs a fresh agent, or a change left by an earlier message could satisfy
            // a later predicate. The reset also takes away definitions and bounds, without which
            // OnCreate drops the create, so both are set again.
            AgentTestReset();
            AgentRegisterDef(1, &AgtNotifyLog::Factory);
            AgentSetWorldBounds(0, 0, 10000, 10000);
            Create(2, 2000, 2000);
            // The command repeats the direction the agent was created with. It takes control
            // without starting a turn, which the turning predicate would otherwise mistake for the
            // effect of message 47.
            if (controlled)
                AgentSetFacing(2, {1, 0}, 1);  // the player's own command takes control
            AgtSend(c.rec);
            EXPECT_EQ(c.changed(Sync(2)), c.sync);
            EXPECT_EQ(c.changed(Async(2)), controlled ? c.asyncControlled : c.async);
        }
    }
}

TEST_F(AgtMsg, StopsEndMovesAndTurnsOfTheirWorlds) {
    Create(2, 2000, 2000);
    AgtSend(AgtRec(42).U(2).V(3000, 2000).U(0).U(0));
    // Message 42 moves only the WORLD_SYNC copy, so the other one is set walking directly.
    // Otherwise the stop would have nothing to end there.
    Async(2)->MoveTo(Pt(3000, 2000), 0, -1);
    AgtSend(AgtRec(41).U(2));
    EXPECT_FALSE(Sync(2)->IsMoving());
    EXPECT_FALSE(Async(2)->IsMoving());
    // Comes before the player's command, since 47 would skip the WORLD_ASYNC copy of a controlled
    // agent.
    AgtSend(AgtRec(47).U(2).F(2.0f).F(1.0f));
    AgentSetFacing(2, {1, 0}, 1);
    AgtSend(AgtRec(46).U(2));
    EXPECT_FALSE(Sync(2)->IsTurning());
    EXPECT_TRUE(Async(2)->IsTurning()) << "the controlled agent's own turn stays";
}

TEST_F(AgtMsg, SetPositionReleasesControlAndMovesBothCopies) {
    Create(2, 2000, 2000);
    // The player's own move takes control. OnSetPosition has to release it and still reach both
    // copies, unlike the messages that pass over a controlled agent's WORLD_ASYNC copy.
    AgentMoveTo(2, Pt(2400, 2000), 1.0f, 1, 0);
    ASSERT_TRUE(AgentTrackIsControlled(2));
    AgtSend(AgtRec(45).U(2).V(5000, 5000).U(0));
    EXPECT_FALSE(AgentTrackIsControlled(2));
    for (CAgent* a : {Sync(2), Async(2)}) {
        EXPECT_FALSE(a->IsMoving());
        EXPECT_EQ(a->m_point.x, 5000.0f);
    }
}

TEST_F(AgtMsg, DestroyAndServerValues) {
    Create(2, 2000, 2000);
    Create(3, 2500, 2000);
    // Removes the entries of the two creates, so the count below is that of message 35 alone.
    Log().clear();
    AgtSend(AgtRec(35).U(2).U(0xABC));
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].code, uint32_t(NOTIFY_SERVER_VALUE));
    EXPECT_EQ(Log()[0].sourceAgent, 2u);
    EXPECT_EQ(Log()[0].value, 0xABCu);
    AgtSend(AgtRec(35).U(44).U(1));  // no such agent: nothing, not even a log line
    // Message 35 does not go through Target, so even an id beyond AGENT_ID_LIMIT ends at the
    // search for a living agent, without a log line.
    AgtSend(AgtRec(35).U(0x7FFFFFFF).U(1));
    EXPECT_FALSE(Logged(u"dropped"));
    AgtSend(AgtRec(34).U(3));
    EXPECT_EQ(Sync(3), nullptr) << "deleted by the handler's own dispatch";
    EXPECT_EQ(Async(3), nullptr);

    Log().clear();
    AgtSend(AgtRec(35).U(0).U(0));
    EXPECT_TRUE(Log().empty()) << "a destroy-all leaves its notifications pending";
    // The agent can still be found but is marked as going. It is deleted only when its
    // notification is delivered.
    EXPECT_TRUE(Sync(2)->m_flags & INTERNAL_FLAG_DESTROYING);
    // A clock set delivers them first; a create of the same id after it too.
    AgtSend(AgtRec(32).U(500));
    EXPECT_EQ(Sync(2), nullptr);
    Create(3, 1000, 1000);
    AgtSend(AgtRec(35).U(0).U(0));
    // The old copies of agent 3 are still going at this point. OnCreate delivers their
    // notifications before it looks for a duplicate; in the other order this create would be
    // dropped as "exists already".
    Create(3, 1200, 1000);
    ASSERT_NE(Sync(3), nullptr);
    EXPECT_EQ(Sync(3)->m_point.x, 1200.0f) << "the going copy gave way to the new one";
}

TEST_F(AgtMsg, CheckPositionLogsOnlyAWrongChecksumAndOnlyUnsuppressed) {
    Create(2, 2000, 2000);
    const uint32_t good = Sync(2)->PositionChecksum();
    AgtSend(AgtRec(36).U(2).U(good));
    EXPECT_FALSE(Logged(u"position out of sync"));
    // Flipping one bit makes a value that is certain to differ from the right checksum.
    AgtSend(AgtRec(36).U(2).U(good ^ 1));
    const auto lines = TestLogRead(m_log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"Agent 2 position out of sync with server"));
    AgentSuppressSyncWarnings();
    AgtSend(AgtRec(36).U(2).U(good ^ 1));
    EXPECT_FALSE(Logged(u"position out of sync"));
}

TEST_F(AgtMsg, RotateToClampsTheRateAndWrapsTheAngle) {
    Create(2, 2000, 2000);
    const float pi = 3.14159265f;
    // 100 is nearest to 16 full turns, about 100.531, so the angle wraps to about -0.531. The rate
    // of 1000 is cut to the upper limit.
    AgtSend(AgtRec(47).U(2).F(100.0f).F(1000.0f));
    EXPECT_EQ(Sync(2)->m_rotationRate, 62.831856f);
    EXPECT_NEAR(Sync(2)->m_targetAngle, std::remainder(100.0f, 2 * pi), 1e-4);
    EXPECT_LE(std::fabs(Sync(2)->m_targetAngle), pi);
    // An infinite angle has no remainder, so WrapAngle passes it through with its sign. The rate
    // is raised to the lower limit.
    AgtSend(AgtRec(47).U(2).F(-AGENT_INFINITY).F(0.0001f));
    EXPECT_EQ(Sync(2)->m_rotationRate, 0.03141593f);
    EXPECT_EQ(Sync(2)->m_targetAngle, -AGENT_INFINITY) << "a turn without end";
}

TEST_F(AgtMsg, ASpeedChangeWithoutItsMoveDoesNotStopTheWorld) {
    Create(2, 2000, 2000);
    AgtSend(AgtRec(42).U(2).V(2100, 2000).U(0).U(0));
    AgtSend(AgtRec(44).U(2).F(0.5f).U(1));
    // At base speed 200 and fraction 0.5 the 100 units take about 1000 ms, so this message carries
    // the clock past the arrival.
    AgtSend(AgtRec(31).U(5000));  // the arrival fires with the speed still stale
    EXPECT_FALSE(Sync(2)->IsMoving());
    EXPECT_EQ(Sync(2)->m_point.x, 2100.0f);
    EXPECT_TRUE(Logged(u"a speed change without its move"));
}

// Every kind of record the handlers refuse: the message is dropped whole
// with a severity-2 line, and nothing changes.
TEST_F(AgtMsg, MalformedMessagesAreLoggedAndDropped) {
    const float inf = AGENT_INFINITY;
    const float nan = std::nanf("");
    // Starts from a create that would be accepted, with an id no agent uses, and lets the case
    // spoil it. The drop can then only come from the field the case names.
    auto create = [](const std::function<void(AgentCreateParams&)>& f) {
        AgentCreateParams p = AgtParams(9, 3000, 3000);
        f(p);
        return AgtCreateRec(p);
    };
    // Makes the create a valid move. A stop time other than 0 selects the stricter check, under
    // which both points must lie in the world and the infinite pair is no longer allowed.
    auto moving = [](AgentCreateParams& p) {
        p.stopTime = 100000;
        p.velocity = {1, 0};
        p.targetPoint = p.segmentPoint = {3500, 3000, 0, 0};
    };
    struct Case {
        const char* name;
        AgtRec rec;
    };
    // Some values are picked to hit one check alone. Definition 4 is in range but not registered,
    // and a radius of 2049 is far below the world's 10000 units, so only the grid cell limit
    // refuses it. The duplicate needs agent 2, which is created below the table.
    const Case cases[] = {
        {"create: id 0", create([&](auto& p) { p.agent = 0; })},
        {"create: id at the limit", create([&](auto& p) { p.agent = AGENT_ID_LIMIT; })},
        {"create: a duplicate", create([&](auto& p) { p.agent = 2; })},
        {"create: definition 0", create([&](auto& p) { p.def = 0; })},
        {"create: definition 9", create([&](auto& p) { p.def = 9; })},
        {"create: definition without factory", create([&](auto& p) { p.def = 4; })},
        {"create: the invalid position", create([&](auto& p) { p.position = AGENT_INVALID_POINT; })},
        {"create: a position outside", create([&](auto& p) { p.position.x = 11025; })},
        {"create: a NaN direction", create([&](auto& p) { p.direction.y = nan; })},
        {"create: an infinite velocity", create([&](auto& p) { p.velocity.x = inf; })},
        {"create: an infinite speed", create([&](auto& p) { p.baseSpeed = inf; })},
        {"create: a negative speed", create([&](auto& p) { p.baseSpeed = -1; })},
        {"create: a negative radius", create([&](auto& p) { p.boundingRadius = -1; })},
        {"create: a radius over every cell", create([&](auto& p) { p.boundingRadius = 1e30f; })},
        {"create: a radius beyond a cell", create([&](auto& p) { p.boundingRadius = 2049; })},
        {"create: a NaN team radius", create([&](auto& p) { p.teamRadius = nan; })},
        {"create: a fraction below 0.01", create([&](auto& p) { p.speedFraction = 0.005f; })},
        {"create: a fraction above 1", create([&](auto& p) { p.speedFraction = 1.5f; })},
        {"create: facing mode 16", create([&](auto& p) { p.facingMode = 16; })},
        {"create: a target beyond the ids", create([&](auto& p) { p.targetAgent = AGENT_ID_LIMIT; })},
        {"create: a standing NaN target", create([&](auto& p) { p.targetPoint.x = nan; })},
        {"create: a standing half-infinite segment",
         create([&](auto& p) { p.segmentPoint = {inf, 5, 0, 0}; })},
        {"create: a move to the infinite pair", create([&](auto& p) {
             moving(p);
             p.targetPoint = AGENT_INVALID_POINT;
         })},
        {"create: a move ending outside", create([&](auto& p) {
             // The target stays valid, so this case reaches the check on the segment point.
             moving(p);
             p.segmentPoint.y = -2000;
         })},
        {"31: a negative time", AgtRec(31).U(0x80000000)},
        {"34: unknown agent", AgtRec(34).U(44)},
        {"34: id beyond the limit", AgtRec(34).U(0xFFFFFFFF)},
        {"36: unknown agent", AgtRec(36).U(44).U(0)},
        {"37: id 0", AgtRec(37).U(0).U(1)},
        {"38: a NaN direction", AgtRec(38).U(2).V(nan, 1).U(1)},
        {"38: facing mode 16", AgtRec(38).U(2).V(0, 1).U(16)},
        {"39: unknown agent", AgtRec(39).U(45).U(1)},
        {"40: a negative speed", AgtRec(40).U(2).F(-5)},
        {"40: an infinite speed", AgtRec(40).U(2).F(inf)},
        {"41: unknown agent", AgtRec(41).U(46)},
        {"42: a target outside", AgtRec(42).U(2).V(-1025, 0).U(0).U(0)},
        {"42: a NaN target", AgtRec(42).U(2).V(nan, 0).U(0).U(0)},
        {"42: the invalid position", AgtRec(42).U(2).V(inf, inf).U(0).U(0)},
        {"43: a target beyond the ids", AgtRec(43).U(2).V(3000, 0).U(0).U(0).U(AGENT_ID_LIMIT)},
        {"43: unknown agent", AgtRec(43).U(47).V(3000, 0).U(0).U(0).U(2)},
        {"44: a fraction of 0", AgtRec(44).U(2).F(0).U(1)},
        {"44: a NaN fraction", AgtRec(44).U(2).F(nan).U(1)},
        {"44: facing mode 200", AgtRec(44).U(2).F(0.5f).U(200)},
        {"45: a position outside", AgtRec(45).U(2).V(0, 12000).U(0)},
        {"45: an infinite position", AgtRec(45).U(2).V(inf, 0).U(0)},
        {"46: unknown agent", AgtRec(46).U(48)},
        {"47: a NaN angle", AgtRec(47).U(2).F(nan).F(1)},
        {"47: an infinite rate", AgtRec(47).U(2).F(1).F(inf)},
        {"47: a negative rate", AgtRec(47).U(2).F(1).F(-1)},
        {"48: unknown agent", AgtRec(48).U(49).U(1)},
    };
    Create(2, 2000, 2000);
    // A copy that is going is not there for the channel either.
    Create(3, 2000, 3000);
    // Destroyed directly, without a dispatch, both copies can still be found but carry the going
    // mark, which Target treats as no agent.
    Sync(3)->Destroy();
    Async(3)->Destroy();
    AgtSend(AgtRec(38).U(3).V(0, 1).U(1));
    EXPECT_TRUE(Logged(u"no such agent"));
    const uint32_t checksum = Sync(2)->PositionChecksum();
    // Agent 2 is the witness for all cases. Its position, movement, direction, speeds and the
    // clock must keep the values it was created with, whichever message was refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log().clear();
        AgtSend(c.rec);
        EXPECT_TRUE(Logged(u"dropped"));
        EXPECT_EQ(Sync(9), nullptr);
        EXPECT_EQ(Async(9), nullptr);
        EXPECT_EQ(Sync(2)->PositionChecksum(), checksum);
        EXPECT_FALSE(Sync(2)->IsMoving() || Sync(2)->IsTurning());
        EXPECT_EQ(Sync(2)->m_direction.x, 1.0f);
        EXPECT_EQ(Sync(2)->m_speedFraction, 0.5f);
        EXPECT_EQ(Sync(2)->m_baseSpeed, 200.0f);
        EXPECT_EQ(Clock(WORLD_SYNC), 0u);
        // Agent 3's notification is still pending, so a handler that dispatched after refusing a
        // message would show up here too.
        EXPECT_TRUE(Log().empty());
    }
}

TEST_F(AgtMsg, NothingWithAPositionIsTakenBeforeTheWorldHasBounds) {
    AgentTestReset();
    // The definition is checked before the position. Without it the create would be dropped for
    // the missing factory and the bounds check never reached.
    AgentRegisterDef(1, &AgtNotifyLog::Factory);
    AgtSend(AgtCreateRec(AgtParams(2, 0, 0)));
    EXPECT_EQ(Sync(2), nullptr);
    EXPECT_TRUE(Logged(u"no bounds"));
}

// ---------------------------------------------------------------- clocks

TEST_F(AgtMsg, TheRateFollowsTheLagAndSlowsToAStopWithoutTimeMessages) {
    AgentContext* ctx = Ctx();
    // AgentClockAdjust rewrites its argument in place; the lambda works on its own copy and
    // returns the result.
    auto adjust = [](uint32_t ms) {
        AgentClockAdjust(&ms);
        return ms;
    };
    // 16 ms at rate 33: 16 with 16 carried, then 17.
    ctx->clockLag = 251;
    // The rate is in 32nds. 16 x 33 = 528 is 16 whole milliseconds with 16 left over; the next
    // frame has 528 + 16 = 544, exactly 17 with nothing left.
    EXPECT_EQ(adjust(16), 16u);
    EXPECT_EQ(ctx->rateCarry, 16u);
    EXPECT_EQ(adjust(16), 17u);
    EXPECT_EQ(ctx->rateCarry, 0u);
    const struct {
        int32_t lag;
        uint32_t ms, want;
    } rates[] = {{250, 320, 320}, {-50, 320, 320}, {-51, 320, 310}, {1000, 320, 330}};
    for (const auto& r : rates) {
        ctx->clockLag = r.lag;
        // Each adjusted frame counts towards the time since the last message. Four frames of 320
        // ms make 1280, which would reach the stall ramp at 1250 and hide the effect of the lag.
        ctx->sinceTimeMsg = 0;
        EXPECT_EQ(adjust(r.ms), r.want) << "lag " << r.lag;
    }
    // The stall ramp: the rate at `since` is what 32 ms of frame time give.
    const struct {
        uint32_t since, rate;
    } ramp[] = {{1250, 32}, {2250, 16}, {3249, 1}, {3250, 0}, {100000, 0}};
    ctx->clockLag = 400;  // the ramp overrides the lag
    // Between 1250 and 3250 ms without a time message the rate falls from 32 to 0, one step per
    // 62.5 ms: 2250 is halfway and gives 16. At 3249 it is still 1, so the clock stands only from
    // 3250 on.
    for (const auto& r : ramp) {
        // The frame is counted before the rate is chosen, so starting 32 ms short makes the call
        // land exactly on the listed time.
        ctx->sinceTimeMsg = r.since - 32;
        ctx->rateCarry = 0;
        EXPECT_EQ(adjust(32), r.rate) << "at " << r.since;
    }
    // Standing: frame time passes and the predicted clock does not.
    AgentAdvance(1000);
    const uint32_t at = Clock(WORLD_ASYNC);
    AgentAdvance(1000);
    EXPECT_EQ(Clock(WORLD_ASYNC), at);
}

TEST_F(AgtMsg, TimeMessagesCatchUpJumpOrLeaveTheLagToTheRate) {
    AgtSend(AgtRec(31).U(500));
    EXPECT_EQ(Clock(WORLD_SYNC), 500u);
    EXPECT_EQ(Clock(WORLD_ASYNC), 0u) << "500 behind is left to the rate";
    EXPECT_EQ(Ctx()->clockLag, 500);
    // WORLD_SYNC reaches 1500 while WORLD_ASYNC is still at 0. The lag of 1500 is above 1000, so
    // OnTime advances the second clock by all of it.
    AgtSend(AgtRec(31).U(1000));
    EXPECT_EQ(Clock(WORLD_ASYNC), 1500u) << "1500 behind: caught up at once";
    EXPECT_EQ(Ctx()->clockLag, 0);

    // A moving agent's arrival fires on the way.
    Create(2, 2000, 2000);
    AgtSend(AgtRec(42).U(2).V(2100, 2000).U(0).U(0));
    Async(2)->MoveTo(Pt(2100, 2000), 0, -1);
    Log().clear();
    AgentTimerAdvance(&Queue(WORLD_ASYNC), 20000);  // the predicted clock 20 s ahead
    ASSERT_GT(int32_t(Clock(WORLD_ASYNC) - Clock(WORLD_SYNC)), 10000);
    // The lag is -20000, below MSG_LAG_JUMP. A clock cannot be turned back here, so WORLD_ASYNC is
    // sent 0x7fffffff further on.
    AgtSend(AgtRec(31).U(0));
    EXPECT_EQ(Ctx()->clockLag, 0);
    // The lag is now -20000 - 2147483647, which wraps to 2147463649 and counts as far behind. With
    // this catch-up the two advances add up to 2^32 - 20000, which is the same as going back by
    // 20000.
    AgtSend(AgtRec(31).U(0));  // the jump's wrap turns into a catch-up
    EXPECT_EQ(Clock(WORLD_ASYNC), Clock(WORLD_SYNC)) << "level again, modulo 2^32";
    EXPECT_FALSE(Async(2)->IsMoving());

    // 32 sets both clocks and takes the lag away.
    AgtSend(AgtRec(31).U(700));
    AgtSend(AgtRec(32).U(0xFFFF0000));
    EXPECT_EQ(Clock(WORLD_SYNC), 0xFFFF0000u);
    EXPECT_EQ(Clock(WORLD_ASYNC), 0xFFFF0000u);
    EXPECT_EQ(Ctx()->clockLag, 0);
}

// A time message of almost 25 days over walkers with days of walk left:
// the clock runs through in the cells they cross and the legs they walk,
// not in the minutes they walk (an event a minute for each of thousands of
// walkers stalls the game for minutes). It costs a fraction of what the same
// time in minute-long messages costs, and each walker arrives where its walk
// ends.
TEST_F(AgtMsg, AFarTimeMessageCostsCrossingsNotMinutes) {
    constexpr uint32_t kWalkers = 300;
    // 35791 x 60000 = 2147460000. One minute more would pass 2^31, and OnTime would drop the
    // message as a negative time.
    constexpr uint32_t kMinutes = 35791;  // just under 2^31 ms
    auto start = [](uint32_t i) {
        return CVector2{500 + float(i % 40) * 200, 500 + float(i / 40) * 300};
    };
    // The longest walk is 1500 units, at 0.005 units a second 300000 seconds or about three and a
    // half days, so every walker arrives within the time given. The ends lie between x = 100 and
    // 9800, inside the world.
    auto end = [&](uint32_t i) { return start(i).x + (i & 1 ? 1500 : -400); };
    auto walk = [&](bool far) {
        AgentTestReset();
        AgentRegisterDef(1, &AgtNotifyLog::Factory);
        AgentSetWorldBounds(0, 0, 10000, 10000);
        for (uint32_t i = 0; i < kWalkers; ++i) {
            const CVector2 p = start(i);
            Create(10 + i, p.x, p.y);
            AgtSend(AgtRec(40).U(10 + i).F(0.01f));  // 0.005 units a second
            AgtSend(AgtRec(42).U(10 + i).V(end(i), p.y).U(0).U(0));
        }
        // The setup is left out of the measurement. The checks after the walk are included, but
        // they are the same in both runs.
        const auto began = std::chrono::steady_clock::now();
        if (far) {
            AgtSend(AgtRec(31).U(kMinutes * 60000));
        } else {
            for (uint32_t minute = 0; minute < kMinutes; ++minute)
                AgtSend(AgtRec(31).U(60000));
        }
        EXPECT_EQ(Clock(WORLD_SYNC), kMinutes * 60000);
        for (uint32_t i = 0; i < kWalkers; ++i) {
            const CAgent* a = Sync(10 + i);
            EXPECT_FALSE(a->IsMoving()) << i;
            EXPECT_EQ(a->m_point.x, end(i)) << i;
            EXPECT_EQ(a->m_point.y, start(i).y) << i;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    const double minutes = walk(false);
    const double far = walk(true);
    // Compares the two runs with each other instead of with a fixed time, so the speed of the
    // machine matters little.
    EXPECT_LT(far * 3, minutes) << "one message of " << far << " s against " << minutes
                                << " s of minute-long ones";
}

// Leaving out the events that would only find the same cells changes
// nothing: walkers that cross cells and run into each other end where
// minute-long time messages put them.
TEST_F(AgtMsg, AFarTimeMessageEndsWhereShortOnesDo) {
    auto run = [](bool far) {
        AgentTestReset();
        AgentRegisterDef(1, &AgtNotifyLog::Factory);
        AgentSetWorldBounds(0, 0, 10000, 10000);
        for (uint32_t i = 0; i < 24; ++i) {
            AgentCreateParams p = AgtParams(10 + i, 1000 + float(i % 6) * 1500, 1000 + float(i / 6) * 2500);
            p.flags = AGENT_FLAG_COLLIDE;
            // The speed fraction of 0.5 halves this to 5 units a second. In the 1200 seconds of
            // the run a walker covers at most 6000 units, so those with longer ways are still
            // walking at the end.
            p.baseSpeed = 10;  // 5 units a second: a cell in 400 s
            AgtSend(AgtCreateRec(p));
            // Mirrors each start through the point 4500, 4500. The paths all cross there, which
            // brings the collisions about.
            const float tx = 9000 - p.position.x, ty = 9000 - p.position.y;  // through the middle
            AgtSend(AgtRec(42).U(10 + i).V(tx, ty).U(0).U(0));
        }
        if (far) {
            AgtSend(AgtRec(31).U(1200000));
        } else {
            for (int step = 0; step < 20; ++step)
                AgtSend(AgtRec(31).U(60000));
        }
        // Positions are taken at the current time and not from m_point, because some walkers are
        // still on their way.
        std::vector<std::pair<float, float>> at;
        for (uint32_t i = 0; i < 24; ++i) {
            const AgentPoint p = Sync(10 + i)->GetPointAtTime(AgentTimerGetTime());
            at.emplace_back(p.x, p.y);
        }
        return at;
    };
    const auto stepped = run(false);
    const auto jumped = run(true);
    for (size_t i = 0; i < stepped.size(); ++i) {
        // Compared exactly, without a tolerance: skipping events must not change even the
        // rounding.
        EXPECT_EQ(jumped[i].first, stepped[i].first) << i;
        EXPECT_EQ(jumped[i].second, stepped[i].second) << i;
    }
}

TEST_F(AgtMsg, StallMessagesGoOutOnceEachAndOnlyWithAConnection) {
    AgentSetStallSender(AgtStallSend);
    for (int i = 0; i < 100; ++i)  // 1600 ms without a time message
        AgentAdvance(16);
    EXPECT_TRUE(g_stallSent.empty()) << "no connection";
    // Ends the stall that ran without a connection, so the frames after the connection is set
    // begin a new one.
    AgtSend(AgtRec(31).U(0));
    AgentAdvance(16);
    // Only a pointer that is not null is needed. The address is made up, so nothing in this test
    // may read through it.
    AgentSetConnection(reinterpret_cast<MsgConn*>(uintptr_t(8)));
    for (int i = 0; i < 200; ++i)
        AgentAdvance(16);
    // 200 frames are 3200 ms of stall, and 12 goes out once, not once per frame.
    EXPECT_EQ(g_stallSent, std::vector<uint32_t>({12}));
    AgtSend(AgtRec(31).U(100));
    EXPECT_EQ(g_stallSent, std::vector<uint32_t>({12})) << "13 waits for the next frame";
    AgentAdvance(16);
    // A second frame shows that 13 is not repeated either.
    AgentAdvance(16);
    EXPECT_EQ(g_stallSent, std::vector<uint32_t>({12, 13}));
    AgentSetConnection(nullptr);
}

}  // namespace
