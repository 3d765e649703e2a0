/*
 * Checks the agent queries, commands and context-wide calls against a small world in which Make
 * places an agent in both WORLD_SYNC and WORLD_ASYNC. The tests reach each copy directly, through
 * Sync or AgentFind, to set the two apart and see which one a call reads or changes. AgentAdvance
 * moves only the predicted clock, so the server's is moved separately through its timer queue.
 * Notifications reach Log() when an advance dispatches them, so a test clears the log before the
 * step it wants to count.
 */
#include <cmath>

#include "engine/agent/agenttest.h"

namespace {

class AgtApi : public AgtFixture {};

TEST_F(AgtApi, QueriesAnswerForTheAgentsThatAreThere) {
    Make(2, 1000, 1000);
    Make(3, 2000, 1000);
    // Both copies are marked but no advance follows, so agent 3 still fills its slots while the
    // queries run.
    Sync(3)->Destroy();
    AgentFind(WORLD_ASYNC, 3)->Destroy();
    EXPECT_FALSE(AgentExists(900)) << "beyond the array";
    EXPECT_FALSE(AgentExists(1)) << "an empty slot";
    EXPECT_FALSE(AgentExists(3)) << "being destroyed";
    EXPECT_TRUE(AgentExists(2));
    // Starts as neither 0 nor null, so the checks show that a failed AgentGetDef writes both
    // outputs.
    uint32_t def = 9;
    void* object = &def;
    EXPECT_EQ(AgentGetDef(900, &def, &object), 0);
    EXPECT_EQ(def, 0u);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(AgentGetDef(2, &def, &object), 1);
    EXPECT_EQ(def, 1u);
    EXPECT_EQ(object, reinterpret_cast<void*>(uintptr_t(32)));

    // Half speed gives 100 units per second here, so 500 ms carry the agent from 1000 to 1050,
    // halfway to its target.
    AgentMoveTo(2, Pt(1100, 1000), 0.5f, 1, 0);
    AgentAdvance(500);
    float x = 0, y = 0;
    AgentGetPosition(&x, &y, 2);
    EXPECT_EQ(x, 1050.0f);
    CVector2 v;
    AgentGetVelocity(&v, 2);
    EXPECT_EQ(v.x, 100.0f);
    AgentGetDirection(&v, 2);
    EXPECT_EQ(v.x, 1.0f);
    Sync(2)->SetTeamToken(6);
    AgentFind(WORLD_ASYNC, 2)->SetTeamToken(7);
    EXPECT_EQ(AgentGetTeamToken(2), 7u) << "the predicted copy";
    AgentPoint p;
    EXPECT_ASSERT(AgentGetPoint(&p, 900), "index < m_count");
    EXPECT_ASSERT(AgentGetPoint(&p, 1), "ptr");
}

TEST_F(AgtApi, CommandsCheckAndClampTheirArguments) {
    CAgent* a = Make(1, 1000, 1000);
    const float inf = AGENT_INFINITY;
    AgentRotateTo(1, 1.0f, 100.0f, 0);
    EXPECT_EQ(a->m_rotationRate, 62.831856f);
    AgentRotateTo(1, 1.0f, 0.001f, 0);
    EXPECT_EQ(a->m_rotationRate, 0.03141593f);
    AgentRotateTo(1, inf, 1.0f, 4);
    EXPECT_EQ(a->m_turnUserValue, 4u);
    EXPECT_ASSERT(AgentRotateTo(1, 3.2f, 1.0f, 0), "(angle >= -PI && angle <= PI) || isinf(angle)");
    EXPECT_ASSERT(AgentRotateTo(1, 1.0f, 0.0f, 0), "rate > 0");
    EXPECT_ASSERT(AgentMoveTo(1, Pt(1100, 1000), 0.005f, 1, 0), "speed >= AGENT_MIN_MOVE_SPEED");
    EXPECT_ASSERT(AgentMoveTo(1, Pt(1100, 1000), 1.5f, 1, 0), "speed <= AGENT_MAX_MOVE_SPEED");
    EXPECT_ASSERT(AgentMoveTo(1, AGENT_INVALID_POINT, 1.0f, 1, 0),
                  "target.position != AGENT_INVALID_POSITION");
    EXPECT_ASSERT(AgentMoveTo(1, Pt(11025, 0), 1.0f, 1, 0), "pos.x <= worldDims.x1");
    EXPECT_ASSERT(AgentSetFacing(1, {1, 0}, 16), "!(facingMode & ~AGENT_FACING_MASK)");
    AgentMoveTo(1, Pt(1100, 1000), 1.0f, 16, 0);
    EXPECT_EQ(a->m_facingMode, 0u) << "16 acts as 0";
    EXPECT_EQ(a->m_speedFraction, 1.0f);
    EXPECT_TRUE(AgentTrackIsControlled(1));
    EXPECT_EQ(AgentTrackGetLastControlled(), 1u);
    AgentReleaseControl(1);
    EXPECT_FALSE(AgentTrackIsControlled(1));
    AgentSetFacing(1, {0, 1}, 1);
    EXPECT_TRUE(AgentTrackIsControlled(1));
    AgentStopRotation(1, 8);
    AgentStop(1, 9);
    // The two stops above are only queued at this point, so clearing the log does not lose them.
    // AgentAdvance(0) then delivers them in the order they were asked for.
    Log().clear();
    AgentAdvance(0);
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[0].code, NOTIFY_ROTATE_STOPPED);
    EXPECT_EQ(Log()[0].value, 8u);
    EXPECT_EQ(Log()[1].value, 9u);
}

TEST_F(AgtApi, WorldBoundsAndDestroyAll) {
    const AgentRectF& d = Ctx()->worldDims;
    EXPECT_EQ(d.x0, -1024.0f);
    EXPECT_EQ(d.y0, -1024.0f);
    EXPECT_EQ(d.x1, 11024.0f);
    EXPECT_EQ(d.y1, 11024.0f);
    // With cells of 2048 units, -1024 is cell -0.5 and rounds down to -1, while 11024 is cell 5.38
    // and gives 5 + 1 = 6.
    for (const AgentWorld& w : Ctx()->world)
        EXPECT_EQ(w.grid.m_dims, (AgentCellRect{-1, -1, 6, 6}));
    AgentWorldCheckPos({-1024, 11024});
    EXPECT_ASSERT(AgentWorldCheckPos({-1024.5f, 0}), "pos.x >= worldDims.x0");

    // The clamp of extrapolated points answers as fmin of fmax does, bit
    // for bit: inside, on a bound, past one, signed zeros and NaN.
    const float nan = std::nanf("");
    // Puts both x bounds at 0, so that signed zeros meet a bound. Bits are compared because ==
    // takes 0 and -0 as equal. NaN ends on the lower bound, since fmax returns its other argument.
    const AgentRectF zero = {0, -1, 0, 1};
    for (const AgentRectF& r : {d, zero})
        for (float v : {5.0f, -1024.0f, 11024.0f, -2000.0f, 20000.0f, 0.0f, -0.0f, nan}) {
            const CVector2 c = AgentRectClamp(r, v, v);
            const float x = std::fmin(std::fmax(v, r.x0), r.x1), y = std::fmin(std::fmax(v, r.y0), r.y1);
            EXPECT_EQ(AgentFloatBits(c.x), AgentFloatBits(x)) << v;
            EXPECT_EQ(AgentFloatBits(c.y), AgentFloatBits(y)) << v;
        }

    AgentDestroyAll(1);
    EXPECT_EQ(Ctx()->apiClearing, 0);
    for (uint32_t id = 1; id <= 5; ++id)
        Make(id, 1000.0f * float(id), 1000);
    AgentMoveTo(2, Pt(5000, 5000), 1.0f, 1, 0);
    Log().clear();
    AgentDestroyAll(0);
    EXPECT_FALSE(AgentExists(4));
    EXPECT_NE(AgentFind(WORLD_SYNC, 4), nullptr) << "deleted at the next dispatch";
    // The advance at the start of this call delivers and deletes what the call before it marked.
    // Five destroy notifications for ten copies show that an agent is announced once, not once a
    // world.
    AgentDestroyAll(1);
    for (const AgentWorld& w : Ctx()->world)
        for (CAgent* a : w.agentArray)
            EXPECT_EQ(a, nullptr);
    unsigned destroys = 0;
    for (const AgentNotify& n : Log())
        destroys += n.code == NOTIFY_DESTROY;
    EXPECT_EQ(destroys, 5u);
    EXPECT_EQ(Log()[0].targetAgent, 5u) << "highest id first";
    EXPECT_EQ(Ctx()->track.agentCount, 0u);

    // New bounds while agents stand: they keep their cells in the new grid.
    CAgent* a = Make(1, 1000, 1000);
    // The world now ends at 301024, which is cell 146.98, so the grid's upper edge is 146 + 1 =
    // 147.
    AgentSetWorldBounds(0, 0, 300000, 300000);
    EXPECT_EQ(Ctx()->world[WORLD_SYNC].grid.m_dims, (AgentCellRect{-1, -1, 147, 147}));
    EXPECT_EQ(a->m_cells[1], (AgentCellRect{0, 0, 1, 1}));
}

// The predicted copies take their server copies' places again; the agent
// the player last steered keeps its own facing.
TEST_F(AgtApi, ResyncAllBringsThePredictedCopiesBack) {
    for (uint32_t id : {1u, 2u}) {
        AgentCreateParams p = AgtParams(id, 1000.0f * float(id), 1000);
        p.flags = AGENT_FLAG_PERSISTENT_ROTATION;
        Make(p);
    }
    // Sends the copies opposite ways, the server's up to y = 3000 and the predicted down to 500,
    // so a copy that was not resynced would show. Agent 2 is commanded last and so becomes the
    // last controlled.
    for (uint32_t id : {1u, 2u}) {
        Sync(id)->MoveTo(Pt(1000.0f * float(id), 3000), 0, -1);
        Sync(id)->RotateTo(2.0f, 1.0f);
        AgentMoveTo(id, Pt(1000.0f * float(id), 500), 1.0f, 1, 0);
    }
    // Both clocks are moved to 100, so points and angles of the two copies can be compared at one
    // time.
    AgentTimerAdvance(&Queue(WORLD_SYNC), 100);
    AgentAdvance(100);
    AgentResyncAll();
    for (uint32_t id : {1u, 2u}) {
        SCOPED_TRACE(id);
        CAgent* a = AgentFind(WORLD_ASYNC, id);
        EXPECT_FALSE(AgentTrackIsControlled(id));
        EXPECT_EQ(a->m_point.y, Sync(id)->GetPointAtTime(100).y);
        EXPECT_EQ(a->m_targetPoint.y, 3000.0f);
        // The move command had set 1.0, so 0.5 shows that the speed was taken back as well.
        EXPECT_EQ(a->m_speedFraction, 0.5f);
    }
    EXPECT_EQ(AgentTrackGetLastControlled(), 2u);
    EXPECT_FALSE(AgentFind(WORLD_ASYNC, 2)->IsTurning()) << "the last controlled agent keeps its turn state";
    EXPECT_TRUE(AgentFind(WORLD_ASYNC, 1)->IsTurning());
    EXPECT_NEAR(AgentFind(WORLD_ASYNC, 1)->GetAngleAtTime(100), Sync(1)->GetAngleAtTime(100), 1e-5);
}

}  // namespace
