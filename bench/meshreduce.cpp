// Mesh reduction: halving a wavy 100 x 100 grid (20,000 triangles) beside
// building its adjacency, the linear pass every reduction starts from. One
// iteration times one of each; the counter "reduce/adjacency" is the ratio
// of the medians (the aim is at most 25).
//
//   build/bench/bench/bench_meshreduce --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/ratio.h"
#include "engine/gr/grddi.h"
#include "engine/services/meshreduce/meshreduce.h"

namespace {

// Builds one indexed grid mesh before timing starts and gives it to both timed steps of every
// iteration, so they work on the same input. The reduction is handed an adjacency built just
// before it, outside the timers, so its time leaves that pass out. BenchRatio collects the times
// under two names, which the final report must repeat exactly.
constexpr int GRID = 100;

struct MeshBenchGrid {
    MeshBenchGrid() {
        // The inclusive bounds give 101 x 101 = 10,201 vertices of five floats each: a position,
        // then texture coordinates running from 0 to 1.
        for (int y = 0; y <= GRID; ++y)
            for (int x = 0; x <= GRID; ++x)
                vertices.insert(vertices.end(),
                                {float(x), float(y), std::sin(x * 0.2f) * std::cos(y * 0.15f) * 3,
                                 float(x) / GRID, float(y) / GRID});
        for (int y = 0; y < GRID; ++y)
            for (int x = 0; x < GRID; ++x) {
                // A row holds GRID + 1 vertices, one more than its cells. The highest index,
                // 10,200, fits in 16 bits; a GRID above 255 would wrap.
                const uint16_t i = uint16_t(y * (GRID + 1) + x);
                const uint16_t up = uint16_t(i + GRID + 1);
                // Both triangles share the diagonal from i to up + 1 and wind the same way: cell
                // (0, 0) gives 0, 1, 102 and 0, 102, 101.
                indices.insert(indices.end(), {i, uint16_t(i + 1), uint16_t(up + 1), i,
                                               uint16_t(up + 1), up});
            }
    }
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
};

void BM_MeshReduceHalf(benchmark::State& state) {
    MeshBenchGrid grid;
    const unsigned vertexCount = unsigned(grid.vertices.size() / 5);
    const unsigned indexCount = unsigned(grid.indices.size());
    BenchRatio ratio;
    for (auto _ : state) {
        MeshAdjacency adjacency;
        ratio.Time("adjacency", 1, [&] {
            // Local to the lambda, so each timed build starts from an empty result and its
            // destruction is timed too.
            MeshAdjacency a;
            MeshBuildAdjacency(20, vertexCount, grid.vertices.data(), indexCount,
                               grid.indices.data(), 0.1f, &a);
            benchmark::DoNotOptimize(a.exact.Ptr());
        });
        MeshBuildAdjacency(20, vertexCount, grid.vertices.data(), indexCount,
                           grid.indices.data(), 0.1f, &adjacency);
        ratio.Time("reduce", 1, [&] {
            CArray<uint16_t> out;
            const MeshReduceInput input{GR_FVF_POSITION | GR_FVF_TEXCOORD0,
                                        vertexCount,
                                        grid.vertices.data(),
                                        indexCount,
                                        grid.indices.data(),
                                        0,
                                        nullptr,
                                        &adjacency,
                                        100,
                                        100};
            // The 60,000 indices make 20,000 triangles, so the target passed is 10,000.
            MeshReduce(input, indexCount / 3 / 2, &out);
            benchmark::DoNotOptimize(out.Ptr());
        });
    }
    ratio.Report(state, "reduce", "adjacency");
}
BENCHMARK(BM_MeshReduceHalf)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
