// The agent grid's cost per frame: 2,000 agents crossing cells, advanced
// by frame (their crossing events re-register them) beside a brute-force
// re-registration of every agent each frame.
#include <benchmark/benchmark.h>

#include <random>

#include "engine/agent/agentint.h"

namespace {

constexpr unsigned BENCH_AGENTS = 2000;

std::mt19937 s_benchRng(7);

// An agent that arrives sets off again, so the crowd keeps moving.
void BenchNotify(const AgentNotify* n) {
    if (n->code != NOTIFY_MOVE_DONE)
        return;
    std::uniform_real_distribution<float> pos(0, 100000);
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
        AgentAdvance(16);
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

}  // namespace
