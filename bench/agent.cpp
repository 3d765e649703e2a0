// The agents' cost per frame.
//   - The grid: 2,000 agents crossing cells, advanced by frame (their
//     crossing events re-register them) beside a brute-force
//     re-registration of every agent each frame.
//   - The avoidance: 500 colliding agents walking about a square,
//     advanced by frame (contact events), beside a brute-force pass that
//     computes the contact time of every pair each frame.
// Each frame is followed by the server's time message for it, so the
// predicted clock keeps running.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/agent/agentint.h"
#include "engine/agent/agentmsggen.h"

namespace {

constexpr unsigned BENCH_AGENTS = 2000;

std::mt19937 s_benchRng(7);
float s_benchSpan = 100000;  // the square the walkers pick their targets in
unsigned s_benchStops = 0;   // moves that ended at another agent or an obstacle

// A frame, and the server's time message for it.
void BenchFrame(uint32_t ms) {
    AgentAdvance(ms);
    uint8_t record[8];
    ByteStoreLe32(record, 31);
    ByteStoreLe32(record + 4, ms);
    AgentMsgTime(record, nullptr);
}

// An agent that arrives sets off again, so the crowd keeps moving.
void BenchNotify(const AgentNotify* n) {
    if (n->code != NOTIFY_MOVE_DONE && n->code != NOTIFY_MOVE_STOPPED)
        return;
    s_benchStops += n->code == NOTIFY_MOVE_STOPPED || n->sourceAgent;
    std::uniform_real_distribution<float> pos(0, s_benchSpan);
    AgentFind(WORLD_ASYNC, n->targetAgent)->MoveTo({pos(s_benchRng), pos(s_benchRng), 0, 0}, 0, -1);
}

void BenchFactory(uint32_t, uint32_t, void*, AgentNotifyFunc* func, void**, float*, uint32_t*) {
    *func = &BenchNotify;
}

// Agents in both worlds, the WORLD_ASYNC copies moving across a 100,000-unit map at 400 units per
// second: a frame of 16 ms moves each 6.4 units, so a few cross a cell
// line every frame.
void BenchSetup() {
    AgentTestReset();
    s_benchSpan = 100000;
    AgentRegisterDef(1, &BenchFactory);
    AgentSetWorldBounds(0, 0, 100000, 100000);
    std::mt19937& rng = s_benchRng;
    rng.seed(7);
    std::uniform_real_distribution<float> pos(0, 100000);
    for (uint32_t id = 1; id <= BENCH_AGENTS; ++id) {
        AgentCreateParams p = {};
        p.agent = id;
        p.def = 1;
        p.position = {pos(rng), pos(rng), 0, 0};
        p.direction = {1, 0};
        p.baseSpeed = 400;
        p.speedFraction = 1;
        p.boundingRadius = 20;
        p.targetPoint = p.segmentPoint = AGENT_INVALID_POINT;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p)->MoveTo({pos(rng), pos(rng), 0, 0}, 0, -1);
    }
    AgentAdvance(0);
}

void BM_AgentAdvanceWithCellEvents(benchmark::State& state) {
    BenchSetup();
    for (auto _ : state)
        BenchFrame(16);
    AgentTestReset();
}
BENCHMARK(BM_AgentAdvanceWithCellEvents);

void BM_AgentBruteForceReregistration(benchmark::State& state) {
    BenchSetup();
    AgentContext* ctx = AgentCtx();
    AgentWorld& world = ctx->world[WORLD_ASYNC];
    uint32_t now = world.timerQueue.GetTime();
    for (auto _ : state) {
        now += 16;
        for (CAgent* a : world.agentArray) {
            if (!a)
                continue;
            const AgentPoint p = a->GetPointAtTime(now);
            const float r = ctx->def[a->m_def].spacing * 0.5f + a->m_boundingRadius;
            const AgentCellRect rect = AgentGridCellRect(world.grid, {p.x, p.y}, r);
            for (unsigned link = 0; link < LINKS; ++link)
                AgentGridMove(&world.grid, link, a->m_agent, &a->m_cells[link], rect);
        }
    }
    AgentTestReset();
}
BENCHMARK(BM_AgentBruteForceReregistration);

constexpr unsigned BENCH_WALKERS = 500;

// 500 colliding walkers in a 20000-unit square (a map's busy town): they
// meet others now and then, stop or step round them, and set off again.
void BenchWalkers() {
    AgentTestReset();
    s_benchSpan = 20000;
    AgentRegisterDef(1, &BenchFactory);
    AgentSetWorldBounds(0, 0, 20000, 20000);
    std::mt19937& rng = s_benchRng;
    rng.seed(11);
    std::uniform_real_distribution<float> pos(0, 20000);
    for (uint32_t id = 1; id <= BENCH_WALKERS; ++id) {
        AgentCreateParams p = {};
        p.agent = id;
        p.def = 1;
        p.flags = AGENT_FLAG_COLLIDE;
        p.position = {pos(rng), pos(rng), 0, 0};
        p.direction = {1, 0};
        p.baseSpeed = 200;
        p.speedFraction = 1;
        p.boundingRadius = 20;
        p.targetPoint = p.segmentPoint = AGENT_INVALID_POINT;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p)->MoveTo({pos(rng), pos(rng), 0, 0}, 0, -1);
    }
    BenchFrame(0);
}

void BM_AgentAdvanceWithContactEvents(benchmark::State& state) {
    BenchWalkers();
    s_benchStops = 0;
    for (auto _ : state)
        BenchFrame(16);
    state.counters["meetings/s"] =
        benchmark::Counter(double(s_benchStops) * 1000.0 / 16.0 / double(state.iterations()));
    AgentTestReset();
}
BENCHMARK(BM_AgentAdvanceWithContactEvents);

// What the events replace: every frame, the contact time of every pair of
// walkers.
void BM_AgentBruteForceContactTimes(benchmark::State& state) {
    BenchWalkers();
    AgentWorld& world = AgentCtx()->world[WORLD_ASYNC];
    std::vector<CAgent*> walkers;
    for (CAgent* a : world.agentArray)
        if (a)
            walkers.push_back(a);
    uint32_t now = world.timerQueue.GetTime();
    float soonest = 0;
    for (auto _ : state) {
        now += 16;
        for (size_t i = 0; i < walkers.size(); ++i) {
            const AgentPoint p = walkers[i]->GetPointAtTime(now);
            for (size_t j = i + 1; j < walkers.size(); ++j) {
                const AgentPoint q = walkers[j]->GetPointAtTime(now);
                const CVector2 dp = {q.x - p.x, q.y - p.y};
                const CVector2 dv = {walkers[j]->m_velocity.x - walkers[i]->m_velocity.x,
                                     walkers[j]->m_velocity.y - walkers[i]->m_velocity.y};
                const float q2 = MathMagnitudeSq(dp);
                const float r2 = AgentCollisionDistanceSq(walkers[i], walkers[j]);
                if (q2 > r2)
                    soonest += AgentContactTime(q2, MathMagnitudeSq(dv), dp.x * dv.x + dp.y * dv.y, r2) < 1.0f;
            }
        }
        // Keep the clock within every walker's move.
        if (now - world.timerQueue.GetTime() > 1000)
            now = world.timerQueue.GetTime();
    }
    benchmark::DoNotOptimize(soonest);
    AgentTestReset();
}
BENCHMARK(BM_AgentBruteForceContactTimes);

}  // namespace
