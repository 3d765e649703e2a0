// The map's visibility grid on a 24576-unit map of rolling ground.
//
// Frame: one MapVisUpdate whose camera stays in its block (the frustum
// masking and the four halvings of both types, as every frame does),
// beside a naive halving of the same level-0 grids bit by bit. Trace: the
// rays alone (the water plane moves, so the grid retraces). Rebuild: the
// height grid from the terrain with every chunk uncached, plus its trace
// (the difference with Trace is the rebuild).
//
//   build/release-bench/bench/bench_mapvis --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "base/startup.h"
#include "bench/benchengine.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/mapvis.h"
#include "engine/map/services/msprogress.h"
#include "engine/map/terrain/terrain.h"
#include "engine/startup.h"

namespace {

const CVector3 EYE{100, 100, -1500};

struct World {
    HGrDevice device;
    World() {
        BenchEngineStartOnce();
        GrFakeInstall();
        device = GrDeviceCreate();
        MsProgress progress;
        MsProgressInit(&progress, nullptr, nullptr);
        MapCurrentSet(MapCreate(MAP_TYPE_CLIENT, MapDims{24576, 24576}, &progress));
        CTerrain* terrain = MapCurrentGet()->terrain;
        for (unsigned j = 0; j <= 256; ++j)
            for (unsigned i = 0; i <= 256; ++i)
                terrain->mapMgr.m_heights.At(i, j) =
                    -400.0f * (1 + std::sin(0.05f * float(i)) * std::cos(0.07f * float(j)));
        BenchSetCamera(1.0f, 30000.0f, 1.333f, EYE, CVector3{3000, 4000, 0});
        MapVisReset();
        bool rebuilt, reflection;
        MapVisUpdate(EYE, 0, &rebuilt, &reflection);
    }
    ~World() {
        MapTestReset();
        HandleClose(device);
        GrFakeUninstall();
    }
};

World& TheWorld() {
    static World world;
    return world;
}

void Frame(benchmark::State& state) {
    TheWorld();
    bool rebuilt, reflection;
    for (auto _ : state) {
        MapVisUpdate(EYE, 0, &rebuilt, &reflection);
        benchmark::DoNotOptimize(reflection);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same four halvings of both types, one cell at a time.
void NaiveHalving(benchmark::State& state) {
    TheWorld();
    std::vector<uint32_t> levels[2][5];
    for (unsigned type = 0; type < 2; ++type) {
        const uint32_t *bits, *end;
        bits = MapVisGetLevelBits(type, 0, &end);
        levels[type][0].assign(bits, end);
        for (unsigned level = 1; level < 5; ++level)
            levels[type][level].assign((400u >> level) * MapVisGetLevelRowWords(level), 0);
    }
    for (auto _ : state) {
        for (unsigned type = 0; type < 2; ++type)
            for (unsigned level = 1; level < 5; ++level) {
                const std::vector<uint32_t>& in = levels[type][level - 1];
                std::vector<uint32_t>& out = levels[type][level];
                const unsigned inWords = MapVisGetLevelRowWords(level - 1), outWords = MapVisGetLevelRowWords(level);
                const unsigned side = 400u >> level;
                std::fill(out.begin(), out.end(), 0u);
                for (unsigned y = 0; y < side; ++y)
                    for (unsigned x = 0; x < side; ++x) {
                        bool any = false;
                        for (unsigned dy = 0; dy < 2; ++dy)
                            for (unsigned dx = 0; dx < 2; ++dx) {
                                const unsigned sx = 2 * x + dx, sy = 2 * y + dy;
                                any |= (in[sy * inWords + sx / 32] >> (sx % 32) & 1) != 0;
                            }
                        if (any)
                            out[y * outWords + x / 32] |= 1u << (x % 32);
                    }
            }
        benchmark::DoNotOptimize(levels[1][4].data());
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Trace(benchmark::State& state) {
    TheWorld();
    bool rebuilt, reflection;
    float water = 0;
    for (auto _ : state) {
        water = water == 0 ? 1.0f : 0.0f;
        MapVisUpdate(EYE, water, &rebuilt, &reflection);
    }
}

void RebuildAndTrace(benchmark::State& state) {
    TheWorld();
    bool rebuilt, reflection;
    for (auto _ : state) {
        MapVisReset();
        MapVisUpdate(EYE, 0, &rebuilt, &reflection);
    }
}

BENCHMARK(Frame);
BENCHMARK(NaiveHalving);
BENCHMARK(Trace)->Unit(benchmark::kMicrosecond);
BENCHMARK(RebuildAndTrace)->Unit(benchmark::kMicrosecond);

}  // namespace
