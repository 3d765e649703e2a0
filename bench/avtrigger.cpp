// The agent-view triggers beside std::priority_queue: 10,000 triggers with
// random delays (0 to 1 s) made, then fired over 100 updates of 10 ms, and
// the same (time, pointer) pairs pushed into a priority queue and popped as
// they fall due over the same 100 steps, each calling a function. One
// benchmark alternates the two batches and reports the ratio of the
// medians (aim: at most 2).
//
//   build/bench/bench/bench_avtrigger
#include <benchmark/benchmark.h>

#include <functional>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "base/startup.h"
#include "bench/ratio.h"
#include "qv/agentview/avtrigger.h"

namespace {

constexpr unsigned TRIGGERS = 10000;
constexpr unsigned UPDATES = 100;
constexpr float STEP = 0.01f;

unsigned g_fired;

void BenchTriggerFired(IAgentView::CTrigger*) {
    ++g_fired;
}
void BenchPeerFired(void*) {
    ++g_fired;
}

void BM_AvTriggerBesidePriorityQueue(benchmark::State& state) {
    static bool started = [] {
        BaseStartup();
        return true;
    }();
    (void)started;
    std::mt19937 random(1);
    std::uniform_real_distribution<float> delay(0.0f, UPDATES * STEP);
    std::vector<float> delays(TRIGGERS);
    for (float& d : delays)
        d = delay(random);
    std::vector<int> owners(TRIGGERS);

    BenchRatio ratio;
    AvTriggerResetClock();
    for (auto _ : state) {
        g_fired = 0;
        ratio.Time("triggers", 1, [&] {
            for (unsigned i = 0; i < TRIGGERS; ++i)
                AvTriggerCreate(1, delays[i], i, &owners[i], BenchTriggerFired);
            for (unsigned u = 0; u < UPDATES; ++u)
                AvTriggerUpdate(STEP);
            AvTriggerUpdate(1.0f);  // what rounding left
        });
        ratio.Time("priority_queue", 1, [&] {
            using Entry = std::pair<double, void*>;
            std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
            double clock = 0;
            for (unsigned i = 0; i < TRIGGERS; ++i)
                queue.push({clock + delays[i], &owners[i]});
            for (unsigned u = 0; u <= UPDATES; ++u) {
                clock += u < UPDATES ? STEP : 1.0;
                while (!queue.empty() && queue.top().first <= clock) {
                    BenchPeerFired(queue.top().second);
                    queue.pop();
                }
            }
        });
        if (g_fired != 2 * TRIGGERS)
            state.SkipWithError("not every trigger fired");
    }
    AvTriggerShutdown();
    ratio.Report(state, "triggers", "priority_queue");
}
BENCHMARK(BM_AvTriggerBesidePriorityQueue)->Unit(benchmark::kMillisecond);

}  // namespace
