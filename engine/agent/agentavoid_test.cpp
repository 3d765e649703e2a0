// Avoidance over a fake map: an open plane with at most one obstacle
// circle. Agents walk in WORLD_ASYNC, whose owners hear how moves end.
#include <cmath>
#include <map>
#include <random>

#include "engine/agent/agenttest.h"

namespace {

// One global of this type feeds both the fake services and the tests. Tests fill it positionally,
// as in {true, 2000, 1000, 50}, so the order of the fields matters.
struct AgtFakeMap {
    bool obstacle = false;
    float x = 0, y = 0, r = 0;
    bool centreHit = false;  // answer a circle on the centre as a contact now
    unsigned queries = 0;
};
AgtFakeMap g_agtMap;

// A moving circle against the one obstacle circle.
float AgtFakeQuery(const AgentPoint& p, const CVector2& v, float radius, const AgentRectF&,
                   CVector2* centre, float* obstacleRadius) {
    ++g_agtMap.queries;
    *centre = {AGENT_INFINITY, AGENT_INFINITY};
    *obstacleRadius = 0;
    // A standing agent meets nothing, not even on the obstacle's centre, where the centreHit
    // branch below would otherwise answer with a contact.
    if (!g_agtMap.obstacle || (v.x == 0 && v.y == 0))
        return AGENT_INFINITY;
    const CVector2 d = {p.x - g_agtMap.x, p.y - g_agtMap.y};
    const float dv = d.x * v.x + d.y * v.y;
    const float s = radius + g_agtMap.r;
    const float d2 = d.x * d.x + d.y * d.y;
    // This has to come before the direction test: on the centre d is zero, so dv is zero too and
    // the agent would count as not approaching.
    if (g_agtMap.centreHit && d2 == 0) {
        *centre = {g_agtMap.x, g_agtMap.y};
        *obstacleRadius = g_agtMap.r;
        return 0;
    }
    // d points from the obstacle to the agent, so dv >= 0 means it is leaving or sliding past.
    // This lets an agent in contact step away along its detour.
    if (dv >= 0)
        return AGENT_INFINITY;
    // Already overlapping and still closing is a contact now. The quadratic below would give a
    // negative entry time here and report no contact at all.
    if (s * s > d2) {
        *centre = {g_agtMap.x, g_agtMap.y};
        *obstacleRadius = g_agtMap.r;
        return 0;
    }
    const float w = v.x * v.x + v.y * v.y;
    // Solves |d + v * t| = s and takes the smaller root, the moment of entry. With radius 20
    // walking from x 1000 at 100 a second towards a circle of radius 50 at x 2000: s = 70, dv =
    // -100000, w = 10000, root of disc = 7000, so t = 93000 / 10000 = 9.3 s.
    const float disc = dv * dv - w * (d2 - s * s);
    if (disc <= 0)
        return AGENT_INFINITY;
    const float t = (-dv - std::sqrt(disc)) / w;
    if (t < 0)
        return AGENT_INFINITY;
    *centre = {g_agtMap.x, g_agtMap.y};
    *obstacleRadius = g_agtMap.r;
    return t;
}

// Tests the bare point against the bare circle, edge included as inside; the agent's own radius is
// not added. ComputeDetour asks this about the point it wants to step to.
bool AgtFakeInside(const AgentPoint& p) {
    if (!g_agtMap.obstacle)
        return true;
    const float dx = p.x - g_agtMap.x, dy = p.y - g_agtMap.y;
    return dx * dx + dy * dy >= g_agtMap.r * g_agtMap.r;
}

// Answers with one point on the starting plane, so the plane check in ComputeDetour never turns a
// detour down in these tests.
void AgtFakeTrace(const AgentPoint& from, const CVector2& d, unsigned, unsigned maxCount,
                  unsigned* count, AgentPoint* points) {
    *count = 0;
    if (maxCount)
        points[(*count)++] = {from.x + d.x, from.y + d.y, from.plane, 0};
}

// A distance over the limit comes back as limit + 1, as it does on the open plane without a map.
float AgtFakeDistance(const AgentPoint& a, const AgentPoint& b, float limit) {
    return std::fmin(std::hypot(b.x - a.x, b.y - a.y), limit + 1);
}

// The straight line is taken as the path and the limit is ignored.
void AgtFakePath(const AgentPoint&, const AgentPoint& to, float, unsigned maxCount, unsigned* count,
                 AgentPoint* points) {
    *count = 0;
    if (maxCount)
        points[(*count)++] = to;
}

// Filled by position: the order must match the fields of AgentMapServices.
const AgentMapServices kAgtFakeMap = {AgtFakeQuery, AgtFakeInside, AgtFakeTrace, AgtFakeDistance,
                                      AgtFakePath};

class AgtAvoid : public AgtFixture {
protected:
    void SetUp() override {
        AgtFixture::SetUp();
        // The map is global, so an obstacle set by an earlier test has to be removed here.
        g_agtMap = {};
        AgentSetMapServices(&kAgtFakeMap);
    }
    void TearDown() override {
        // Null puts the module's own services back, so later tests do not ask the fake map.
        AgentSetMapServices(nullptr);
        AgtFixture::TearDown();
    }
    // A colliding character (definition 1, radius 20, team radius 10) of
    // a team, standing; the predicted copy.
    static CAgent* Walker(uint32_t id, float x, float y, uint32_t team = 0) {
        AgentCreateParams p = AgtParams(id, x, y);
        p.flags = AGENT_FLAG_COLLIDE;
        p.teamToken = team;
        p.baseSpeed = 200;
        p.speedFraction = 0.5f;  // 100 units a second
        return Make(p);
    }
    // Advances the timer queue of the predicted world, which fires the contact and arrival events
    // that fall due on the way.
    static void Run(uint32_t ms) { AgentTimerAdvance(&Queue(WORLD_ASYNC), ms); }
    static float Dist(const CAgent* a, const CAgent* b) {
        // Each agent is placed at its own present time, because m_point alone need not be where a
        // walking agent is now.
        const AgentPoint p = a->GetPointAtTime(a->Now()), q = b->GetPointAtTime(b->Now());
        return std::hypot(p.x - q.x, p.y - q.y);
    }
    // Walks the whole log and keeps the latest match; null means nothing but the creation was
    // heard. The result points into the log, so look it up again after more running or a clear.
    static const AgentNotify* Last(uint32_t agent) {
        const AgentNotify* found = nullptr;
        for (const AgentNotify& n : Log())
            if (n.targetAgent == agent && n.code != NOTIFY_CREATE)
                found = &n;
        return found;
    }
};

// The fields are changed directly, without any move, because the clearance is worked out from them
// afresh on each call. Two walkers' radii give 40, and the definition's spacing adds 56 to make
// 96.
TEST_F(AgtAvoid, TheClearanceFollowsDefinitionTeamAndTarget) {
    CAgent* a = Walker(1, 1000, 1000, 1);
    CAgent* b = Walker(2, 1100, 1000, 1);
    EXPECT_EQ(AgentCollisionDistanceSq(a, b), 20.0f * 20.0f) << "same team: twice the team radius";
    b->m_teamRadius = 5;
    EXPECT_EQ(AgentCollisionDistanceSq(a, b), 10.0f * 10.0f) << "the smaller one";
    a->m_targetAgent = 2;
    EXPECT_EQ(AgentCollisionDistanceSq(a, b), 96.0f * 96.0f) << "heading for it: radii + spacing";
    a->m_targetAgent = 0;
    b->m_teamToken = 2;
    EXPECT_EQ(AgentCollisionDistanceSq(a, b), 96.0f * 96.0f);
    b->m_def = 2;
    EXPECT_EQ(AgentCollisionDistanceSq(a, b), 40.0f * 40.0f) << "other definitions: the radii";
    EXPECT_EQ(AgentContactTime(100, 0, 0, 1), AGENT_INFINITY) << "no relative motion";
    // g = 100 - 99 = 1 gives t = -10 - 1 = -11, a contact in the past, which counts as none.
    EXPECT_EQ(AgentContactTime(100, 1, 10, 1), AGENT_INFINITY) << "moving apart";
    // Ten apart, closing at 1 a second, clearance 6: g = 100 - 64 = 36, so t = 10 - 6 = 4.
    EXPECT_FLOAT_EQ(AgentContactTime(100, 1, -10, 36), 4.0f);
}

// A walks at B, which stands on A's target: it stops at the clearance.
TEST_F(AgtAvoid, AgentsStopAtTheirClearance) {
    // Token 0 is no team, so two agents that share it keep the wide clearance of 96 rather than
    // 20.
    const struct {
        uint32_t teamA, teamB;
        float keep;
    } cases[] = {{1, 1, 20}, {1, 2, 96}, {0, 0, 96}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "teams " << c.teamA << ", " << c.teamB);
        // Every case uses ids 1 and 2 again, so each starts from a reset world, and the log is
        // emptied so that Last cannot find the previous case's stop.
        AgentTestReset();
        AgentRegisterDef(1, &AgtNotifyLog::Factory);
        AgentSetWorldBounds(0, 0, 10000, 10000);
        Log().clear();
        CAgent* a = Walker(1, 1000, 1000, c.teamA);
        CAgent* b = Walker(2, 1300, 1000, c.teamB);
        // No detour is possible here: the target lies within the clearance circle around B, so
        // ComputeDetour refuses and the contact ends the move.
        a->MoveTo(Pt(1300, 1000), 0, -1);
        Run(5000);
        EXPECT_FALSE(a->IsMoving());
        EXPECT_NEAR(Dist(a, b), c.keep, 0.2f);
        // The contact delay is rounded up to a whole millisecond, at most 0.1 units at this speed,
        // so A may end slightly inside the clearance but not outside it.
        EXPECT_LE(Dist(a, b), c.keep);
        ASSERT_NE(Last(1), nullptr);
        EXPECT_EQ(Last(1)->code, uint32_t(NOTIFY_MOVE_STOPPED));
    }
}

TEST_F(AgtAvoid, MeetingTheTargetAgentArrivesWithItAsSource) {
    CAgent* a = Walker(1, 1000, 1000);
    Walker(2, 1300, 1000);
    a->m_moveUserValue = 0;
    a->MoveTo(Pt(1300, 1000), 2, -1);
    // Written straight into the field PostMove reads and clears, so the notification must carry
    // it.
    a->m_moveUserValue = 77;
    Run(5000);
    ASSERT_NE(Last(1), nullptr);
    EXPECT_EQ(Last(1)->code, uint32_t(NOTIFY_MOVE_DONE));
    EXPECT_EQ(Last(1)->sourceAgent, 2u);
    EXPECT_EQ(Last(1)->value, 77u);
    EXPECT_NEAR(a->m_point.x, 1300.0f - 96.0f, 0.2f);
}

// B stands beside A's line to a target beyond it: A steps round it, or
// stops once the move has used its six detours.
TEST_F(AgtAvoid, ABlockedContactDetoursUpToSixTimesThenStops) {
    CAgent* a = Walker(1, 1000, 1000);
    CAgent* b = Walker(2, 1300, 1010);
    a->MoveTo(Pt(2000, 1000), 0, -1);
    // Contact comes at x 1204.5, after about 2045 ms, when B is 95.5 ahead and 10 to the side. B's
    // side gives s = -10, so the detour runs towards smaller y for 96 + 10 - 10 = 96 units, and at
    // 2100 ms A is still on it.
    Run(2100);
    EXPECT_TRUE(a->IsMoving());
    EXPECT_EQ(a->m_detourCount, 1u);
    EXPECT_TRUE(a->m_flags & INTERNAL_FLAG_PARTIAL_SEGMENT) << "on its detour";
    EXPECT_LT(a->m_velocity.y, 0.0f) << "away from B's side";
    Run(20000);
    EXPECT_EQ(a->m_point.x, 2000.0f) << "and on to its target";
    EXPECT_EQ(Last(1)->code, uint32_t(NOTIFY_MOVE_DONE));

    a->SetPosition(Pt(1000, 1000));
    a->MoveTo(Pt(2000, 1000), 0, -1);
    // Set after MoveTo because the count belongs to the move. With 6 used up, the test 6 < 6 fails
    // at the next contact and A stops instead of stepping aside.
    a->m_detourCount = 6;
    Log().clear();
    Run(3000);
    EXPECT_FALSE(a->IsMoving()) << "the seventh contact stops it";
    ASSERT_NE(Last(1), nullptr);
    EXPECT_EQ(Last(1)->code, uint32_t(NOTIFY_MOVE_STOPPED));
    EXPECT_LE(Dist(a, b), 96.0f);
}

TEST_F(AgtAvoid, NoEventForAgentsMovingApartOrOutsideTheCone) {
    CAgent* a = Walker(1, 1000, 1000);
    Walker(2, 900, 1000);    // behind
    // A is not moving away from this one: dp and dv are at right angles and their product is 0, so
    // only the cone keeps it from being considered.
    Walker(3, 1000, 1300);   // beside, at 90 degrees
    a->MoveTo(Pt(3000, 1000), 0, -1);
    EXPECT_EQ(a->m_timeRadiusEvent, 0u);
    CAgent* c = Walker(4, 1500, 1000);
    c->MoveTo(Pt(4000, 1000), 0, -1);  // ahead, and faster away
    // C now makes 200 a second against A's 100, so the gap grows, dp times dv is positive and C is
    // skipped.
    c->SetMaxSpeed(400);
    a->MoveTo(Pt(3000, 1000), 0, -1);
    EXPECT_EQ(a->m_timeRadiusEvent, 0u);
}

TEST_F(AgtAvoid, AContactBeyondAMinuteIsLookedAtAgainAfterOne) {
    CAgent* a = Walker(1, 1000, 1000);
    Walker(2, 1000 + 96 + 750, 1000);
    a->SetMaxSpeed(20);  // 10 units a second: contact in 75 s
    a->MoveTo(Pt(3000, 1000), 0, -1);
    // The delay is capped at a minute. At that time A is at 1600, still 246 from B, so the event
    // only computes the rest: 150 units at 10 a second, 15 s more.
    EXPECT_EQ(a->m_timeRadiusEvent, 60000u);
    Run(60000);
    EXPECT_TRUE(a->IsMoving());
    EXPECT_EQ(a->m_timeRadiusEvent, 75000u);
    Run(15000);
    EXPECT_EQ(a->m_detourCount, 1u) << "B is met, and stepped round";
}

TEST_F(AgtAvoid, AnAgentThatStartsMovingMovesTheOthersEventsEarlier) {
    CAgent* a = Walker(1, 1000, 1000);
    CAgent* b = Walker(2, 2000, 1000);
    a->MoveTo(Pt(3000, 1000), 0, -1);  // B stands on its way: contact at 904
    // 1000 apart less the clearance of 96 leaves 904 units, at 100 a second.
    EXPECT_EQ(a->m_timeRadiusEvent, 9040u);
    b->MoveTo(Pt(0, 1000), 0, -1);  // now they walk at one another
    // The closing speed is now 200, so 904 units take 4.52 s. AgentAvoidUpdateOthers replaces a
    // pending event only with an earlier one.
    EXPECT_EQ(a->m_timeRadiusEvent, 4520u) << "moved earlier by B's move";
    Run(5000);
    EXPECT_EQ(a->m_detourCount, 1u) << "they meet at 4520 and step aside";
    EXPECT_GE(Dist(a, b), 95.0f);
}

TEST_F(AgtAvoid, AnObstacleOverTheTargetStopsAtContactUnlessTheFlagIsSet) {
    g_agtMap = {true, 2000, 1000, 50};
    CAgent* a = Walker(1, 1000, 1000);
    a->MoveTo(Pt(2000, 1000), 0, -1);
    // Contact is at 2000 - 50 - 20 = 1930, which is 930 units or 9.3 s away. The target lies
    // inside the combined radius of 70, so the move stops there.
    EXPECT_EQ(a->m_timeObstacleEvent, 9300u);
    Run(20000);
    EXPECT_FALSE(a->IsMoving());
    EXPECT_NEAR(a->m_point.x, 1930.0f, 0.1f);
    EXPECT_EQ(Last(1)->code, uint32_t(NOTIFY_MOVE_STOPPED));

    // With the flag it tries to step round; the target inside leaves no
    // detour, so it walks on.
    a->SetFlags(AGENT_FLAG_COLLIDE | AGENT_FLAG_NO_BLOCKED_STOP);
    a->SetPosition(Pt(1000, 1000));
    a->MoveTo(Pt(2000, 1000), 0, -1);
    Run(20000);
    // The refused detour clears the obstacle event and leaves the segment alone, so A walks
    // through to its exact target.
    EXPECT_EQ(a->m_point.x, 2000.0f);
    EXPECT_EQ(Last(1)->code, uint32_t(NOTIFY_MOVE_DONE));
}

TEST_F(AgtAvoid, AnObstacleOnTheWayIsSteppedRound) {
    g_agtMap = {true, 1500, 1005, 50};
    CAgent* a = Walker(1, 1000, 1000);
    a->MoveTo(Pt(2000, 1000), 0, -1);
    bool detoured = false;
    // Sampled every 100 ms for 30 s, since the end position alone would show neither a walk
    // through the circle nor the detour flag, which is set only on the way.
    for (int i = 0; i < 300; ++i) {
        Run(100);
        const AgentPoint p = a->GetPointAtTime(a->Now());
        EXPECT_GE(std::hypot(p.x - 1500, p.y - 1005), 50.0f + 20.0f - 0.5f) << "at " << a->Now();
        detoured |= (a->m_flags & INTERNAL_FLAG_PARTIAL_SEGMENT) != 0;
    }
    EXPECT_TRUE(detoured);
    EXPECT_EQ(a->m_point.x, 2000.0f);
    EXPECT_EQ(Last(1)->code, uint32_t(NOTIFY_MOVE_DONE));
}

// The server may put an agent on an obstacle's centre; a map that answers
// that as a contact makes it stop (its target lies in the obstacle), not
// end the program.
TEST_F(AgtAvoid, AnAgentOnAnObstaclesCentreIsInContactNow) {
    g_agtMap = {true, 1000, 1000, 50, true};
    CAgent* a = Walker(1, 1000, 1000);
    a->MoveTo(Pt(1010, 1000), 0, -1);
    // The contact is found inside MoveTo itself, so the stop is already queued and no time has to
    // pass before it is delivered.
    AgentNotifyDispatch();
    EXPECT_FALSE(a->IsMoving());
    EXPECT_EQ(Last(1)->code, uint32_t(NOTIFY_MOVE_STOPPED));
}

}  // namespace

// ---------------------------------------------------------------- model

namespace {

// Checked as each notification is delivered, while the clock still stands
// at the moment the move ended.
struct AgtAvoidModel {
    std::map<uint32_t, AgentPoint> targets;  // each move's target, by agent
    unsigned stopped = 0, done = 0, doneBySource = 0;

    // Notify is a plain function without an object, so it finds the running model here. Null, the
    // starting value, makes it ignore what it hears.
    static AgtAvoidModel*& Current() {
        static AgtAvoidModel* s_model;
        return s_model;
    }
    static void Notify(const AgentNotify* n) {
        AgtAvoidModel* m = Current();
        if (!m || (n->code != NOTIFY_MOVE_STOPPED && n->code != NOTIFY_MOVE_DONE))
            return;
        const CAgent* a = AgentFind(WORLD_ASYNC, n->targetAgent);
        ASSERT_NE(a, nullptr);
        const AgentPoint p = a->GetPointAtTime(a->Now());
        // Within the clearance of some other agent now (its source when it
        // has one), or touching the obstacle.
        auto touching = [&](uint32_t only) {
            // With `only` zero any other agent will do; otherwise just that one counts. Slots of
            // the array can be empty.
            for (CAgent* b : AgentCtx()->world[WORLD_ASYNC].agentArray) {
                if (!b || b == a || (only && b->m_agent != only))
                    continue;
                const AgentPoint q = b->GetPointAtTime(b->Now());
                // The widest clearance of one definition: the stop cleared
                // the target agent, on which the team rule depends.
                const float d = std::hypot(q.x - p.x, q.y - p.y);
                if (d <= a->m_boundingRadius + b->m_boundingRadius + AGENT_DEF_SPACING + 1.0f)
                    return true;
            }
            return false;
        };
        const bool onObstacle =
            std::hypot(p.x - g_agtMap.x, p.y - g_agtMap.y) <= g_agtMap.r + a->m_boundingRadius + 1.0f;
        if (n->code == NOTIFY_MOVE_DONE) {
            ++m->done;
            if (n->sourceAgent) {
                ++m->doneBySource;
                EXPECT_TRUE(touching(n->sourceAgent)) << "arrived at agent " << n->sourceAgent;
            } else {
                // Arrival is compared exactly, without a tolerance: the agent must end on the very
                // point it was sent to.
                const AgentPoint& t = m->targets[n->targetAgent];
                EXPECT_EQ(p.x, t.x) << "arrived at its target";
                EXPECT_EQ(p.y, t.y);
            }
        } else {
            ++m->stopped;
            EXPECT_TRUE(touching(0) || onObstacle) << "stopped without a contact";
        }
    }
    static void Factory(uint32_t, uint32_t, void*, AgentNotifyFunc* func, void**, float*, uint32_t*) {
        *func = &Notify;
    }
};

}  // namespace

TEST_F(AgtAvoid, ADozenRandomWalkersMeetOnlyAsThePartsOutcomesAllow) {
    unsigned stops = 0, meetings = 0;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        AgentTestReset();
        AgentRegisterDef(1, &AgtAvoidModel::Factory);
        AgentSetWorldBounds(0, 0, 10000, 10000);
        g_agtMap = {true, 2500, 2500, 150};
        AgtAvoidModel model;
        AgtAvoidModel::Current() = &model;
        std::mt19937 rng(seed);
        auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        const uint32_t count = 12;
        for (uint32_t id = 1; id <= count; ++id) {
            AgentCreateParams p = AgtParams(id, uni(1000, 4000), uni(1000, 4000));
            // Start points near the obstacle are moved clear of it: x between 2250 and 2750
            // becomes 2850 to 3350, at least 350 from the centre, while contact is at most 150 +
            // 40 = 190.
            if (std::hypot(p.position.x - 2500, p.position.y - 2500) < 250)
                p.position.x += 600;
            p.flags = AGENT_FLAG_COLLIDE | (rng() % 4 ? 0u : uint32_t(AGENT_FLAG_NO_BLOCKED_STOP));
            p.teamToken = rng() % 3;
            p.boundingRadius = uni(20, 40);
            p.teamRadius = uni(5, 20);
            p.baseSpeed = uni(100, 400);
            p.speedFraction = 1;
            Make(p);
        }
        for (int step = 0; step < 300; ++step) {
            CAgent* a = AgentFind(WORLD_ASYNC, 1 + rng() % count);
            const AgentPoint target = Pt(uni(1000, 4000), uni(1000, 4000));
            // One move in five heads for an agent; drawing its own id turns it into a plain move
            // below.
            const uint32_t toward = rng() % 5 ? 0 : 1 + rng() % count;
            // Recorded before MoveTo, because the notification for this move is checked against
            // it.
            model.targets[a->m_agent] = target;
            a->MoveTo(target, toward == a->m_agent ? 0 : toward, -1);
            // Delivers what MoveTo ended at once, before Run moves the clock on and the positions
            // no longer match.
            AgentNotifyDispatch();
            Run(rng() % 2000);
            for (CAgent* b : Ctx()->world[WORLD_ASYNC].agentArray) {
                if (!b)
                    continue;
                const uint32_t now = b->Now();
                // Seven, not six, because the count also goes up on the contact that is refused a
                // detour.
                EXPECT_LE(b->m_detourCount, 7u);
                for (uint32_t t : {b->m_timeRadiusEvent, b->m_timeObstacleEvent}) {
                    if (t) {
                        // The signed difference keeps the order right when the millisecond clock
                        // wraps; zero, meaning no event, was left out above.
                        EXPECT_GT(int32_t(t - now), 0) << "an event in the past";
                    }
                }
                if (b->m_timeRadiusEvent) {
                    EXPECT_LE(b->m_timeRadiusEvent - now, 60000u);
                }
            }
            if (HasFailure())
                break;
        }
        // Without this the run could pass with hardly any move ending, and Notify would have
        // checked next to nothing.
        EXPECT_GT(model.stopped + model.done, 50u) << "the walkers met and arrived";
        stops += model.stopped;
        meetings += model.doneBySource;
        // The model goes out of scope here, so the pointer must not outlive it.
        AgtAvoidModel::Current() = nullptr;
    }
    // Summed over all seeds, since a single one need not produce each outcome.
    EXPECT_GT(stops, 0u) << "blocked walkers stopped";
    EXPECT_GT(meetings, 0u) << "walkers heading for another arrived at it";
}
