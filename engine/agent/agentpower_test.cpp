// A model-based test of both worlds: random moves, stops, turns,
// teleports, flag and speed changes and clock steps on a crowd of agents,
// with the rules every state must keep checked after each step.
#include <cmath>
#include <map>
#include <random>

#include "engine/agent/agenttest.h"

namespace {

// The checkers use fatal assertions, which return only from the function they stand in. CheckAll
// therefore goes on to the next agent after one fails in CheckAgent, and only the test's own
// wrapper stops the run.
class AgtPower : public AgtFixture {
protected:
    // The heap order and every node's own link.
    static void CheckHeap(const AgentTimerQueue& q) {
        for (unsigned i = 0; i < q.Count(); ++i) {
            CAgentTimer* node = q.At(i);
            ASSERT_EQ(node->m_link.Index(), i);
            ASSERT_EQ(node->Queue(), &q);
            if (i) {
                // The parent of slot i is (i - 1) / 2, so slots 1 and 2 answer to 0 and slot 5 to
                // 2. Slot 0 has no parent and is skipped.
                const CPriorityTime2& parent = q.At((i - 1) / 2)->m_link;
                ASSERT_FALSE(CPriorityTime2::IsBefore(node->m_link, parent)) << "heap order at " << i;
            }
        }
    }

    static void CheckAgent(CAgent* a) {
        const AgentContext* ctx = Ctx();
        const uint32_t now = a->Now();
        const AgentPoint p = a->GetPointAtTime(now);
        const AgentRectF& d = ctx->worldDims;
        ASSERT_TRUE(p.x >= d.x0 && p.x <= d.x1 && p.y >= d.y0 && p.y <= d.y1)
            << "agent " << a->m_agent << " at " << p.x << ", " << p.y;
        // Zero means no event is set. The signed difference keeps the order right across a wrap of
        // the 32-bit clock: an event at 5 with now at 0xFFFFFFFE is 7 ahead, not in the past.
        for (uint32_t e : {a->m_timeStopMovement, a->m_timeRotationEnd, a->m_timeCellEvent,
                           a->m_timeObstacleEvent, a->m_timeRadiusEvent})
            if (e) {
                ASSERT_GE(int32_t(e - now), 0) << "a past event, agent " << a->m_agent;
            }
        if (a->IsLinked()) {
            ASSERT_GE(int32_t(a->GetTargetMs() - now), 0);
        }
        // The circle's cells lie inside the registration on both links
        // (link 0 empty while invisible), and the cells hold the id.
        const AgentGrid& grid = ctx->world[a->m_world].grid;
        const float r = AGENT_DEF_SPACING * 0.5f + a->m_boundingRadius;
        // Floor is needed because coordinates can be negative: a plain cast would round -0.5 to
        // cell 0 instead of -1.
        const int cx0 = int(std::floor((p.x - r) / CELL_SIZE)), cx1 = int(std::floor((p.x + r) / CELL_SIZE));
        const int cy0 = int(std::floor((p.y - r) / CELL_SIZE)), cy1 = int(std::floor((p.y + r) / CELL_SIZE));
        for (unsigned link = 0; link < LINKS; ++link) {
            const AgentCellRect& c = a->m_cells[link];
            if (link == 0 && (a->m_flags & AGENT_FLAG_INVISIBLE)) {
                ASSERT_EQ(c, AgentCellRect{});
                continue;
            }
            // The upper edges are exclusive, so x0 = 3 and x1 = 6 cover cells 3 to 5. The circle
            // is clamped to the grid first, and the registration may be larger than the circle but
            // not smaller.
            ASSERT_LE(c.x0, std::max(cx0, int(grid.m_dims.x0))) << "agent " << a->m_agent;
            ASSERT_GE(c.x1 - 1, std::min(cx1, int(grid.m_dims.x1) - 1));
            ASSERT_LE(c.y0, std::max(cy0, int(grid.m_dims.y0)));
            ASSERT_GE(c.y1 - 1, std::min(cy1, int(grid.m_dims.y1) - 1));
            const unsigned width = unsigned(grid.m_dims.x1 - grid.m_dims.x0);
            for (int y = c.y0; y < c.y1; ++y)
                for (int x = c.x0; x < c.x1; ++x)
                    ASSERT_TRUE(grid.cells[link][unsigned(y - grid.m_dims.y0) * width +
                                                 unsigned(x - grid.m_dims.x0)]
                                    .BitTest(a->m_agent));
        }
    }

    static void CheckAll() {
        for (const AgentWorld& w : Ctx()->world) {
            CheckHeap(w.timerQueue);
            // CheckAgent has shown that each cell of a rectangle holds its agent's bit, so equal
            // totals leave no room for a bit outside one. An agent covering 2 by 3 cells adds 6 to
            // the area, and agents sharing a cell have a bit each.
            unsigned bits[LINKS] = {}, area[LINKS] = {};
            for (CAgent* a : w.agentArray) {
                if (!a)
                    continue;
                CheckAgent(a);
                for (unsigned link = 0; link < LINKS; ++link)
                    area[link] += unsigned(a->m_cells[link].x1 - a->m_cells[link].x0) *
                                  unsigned(a->m_cells[link].y1 - a->m_cells[link].y0);
            }
            for (unsigned link = 0; link < LINKS; ++link) {
                for (const CBitArray& set : w.grid.cells[link])
                    for (uint32_t word : set)
                        bits[link] += unsigned(__builtin_popcount(word));
                ASSERT_EQ(bits[link], area[link]) << "stray registrations on link " << link;
            }
        }
    }
};

TEST_F(AgtPower, RandomCommandsAndClockStepsKeepEveryRule) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        // The framework calls SetUp once per test, so each seed resets and calls it by hand.
        AgentTestReset();
        SetUp();
        std::mt19937 rng(seed);
        // The generator's sequence is fixed by the standard, but the real distribution's is not,
        // so a seed can play out differently with another standard library.
        auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        auto pick = [&](unsigned n) { return unsigned(rng() % n); };
        const unsigned agents = 24;
        for (uint32_t id = 1; id <= agents; ++id) {
            AgentCreateParams p = AgtParams(id, uni(-1024, 11024), uni(-1024, 11024));
            p.baseSpeed = uni(50, 3000);
            p.boundingRadius = uni(0, 200);
            p.teamRadius = 0;
            p.flags = pick(16);
            Make(p);
        }
        std::map<uint32_t, AgentPoint> standing;
        for (int step = 0; step < 400; ++step) {
            // The command reaches one world's copy only, so the two copies of an agent may drift
            // apart.
            const uint32_t world = pick(2);
            CAgent* a = AgentFind(world, 1 + pick(agents));
            const AgentPoint target = {uni(-1024, 11024), uni(-1024, 11024), pick(3), 0};
            switch (pick(9)) {
            case 0:
            case 1: a->MoveTo(target, 0, -1); break;
            case 2: a->StopMovement(); break;
            // One turn in four gets AGENT_INFINITY instead of an angle.
            case 3: a->RotateTo(pick(4) ? uni(-3.14f, 3.14f) : AGENT_INFINITY, uni(0.1f, 20)); break;
            case 4: a->SetPosition(target); break;
            case 5: a->SetFlags(pick(16)); break;
            case 6:
                a->SetMoveSpeed(uni(0.01f, 1.0f), pick(16));
                a->MoveTo(target, 0, int32_t(pick(2)) - 1);
                break;
            case 7: a->SetMaxSpeed(uni(0, 3000)); break;
            case 8: a->StopRotation(); break;
            }
            // Delivered before the snapshot below, so whatever the notify functions change here is
            // not mistaken for an effect of the clock step.
            AgentNotifyDispatch();
            // Standing agents of the stepped world stay put through a clock
            // step, but for the predicted copies that follow a server history.
            standing.clear();
            const uint32_t stepped = pick(2);
            for (CAgent* b : Ctx()->world[stepped].agentArray) {
                // The reference needs a valid index even for an empty slot, so slot 0 stands in;
                // the test of b comes first and keeps it from being read.
                const AgentTrackState& s = Ctx()->track.states[b ? b->m_agent : 0];
                if (b && !b->IsMoving() &&
                    !(stepped == WORLD_ASYNC && s.history && !s.clientControlled))
                    standing[b->m_agent] = b->GetPointAtTime(b->Now());
            }
            // Three steps in four are 0 to 2999; the rest are 0, 700000 or 1400000.
            const uint32_t ms = pick(4) ? pick(3000) : pick(3) * 700000;
            if (stepped == WORLD_ASYNC)
                AgentAdvance(ms);
            else
                AgentTimerAdvance(&Queue(WORLD_SYNC), ms);
            for (const auto& [id, p] : standing) {
                const CAgent* b = AgentFind(stepped, id);
                const AgentPoint q = b->GetPointAtTime(b->Now());
                // The comparison is exact: a standing agent may not drift even by rounding.
                ASSERT_EQ(q.x, p.x);
                ASSERT_EQ(q.y, p.y);
            }
            ASSERT_NO_FATAL_FAILURE(CheckAll()) << "step " << step;
        }
        AgentDestroyAll(1);
        EXPECT_EQ(Ctx()->track.agentCount, 0u);
        // The counts are unsigned, so a zero sum means both queues are empty and no timer outlived
        // its agent.
        EXPECT_EQ(Queue(WORLD_SYNC).Count() + Queue(WORLD_ASYNC).Count(), 0u);
    }
}

}  // namespace
