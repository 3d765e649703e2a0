// Vertex conversion: each case's fast path beside memcpy of the same
// destination bytes and beside the general element loop, in one run.
// Counters "fast/memcpy" and "general/fast" are ratios of medians of
// alternating batches (bench/ratio.h): the transforming paths aim at 4 or
// less for the first and 5 or more for the second. 0x105 into 0x105
// without the flag is the block copy itself, not a fast path.
//
//   build/release-bench/bench/bench_grfvf --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/ratio.h"
#include "engine/gr/grfvf.h"

namespace {

constexpr unsigned N = 4096;

void Run(benchmark::State& state, uint32_t destFvf, uint32_t sourceFvf, int transform) {
    GrFvfStartup();
    std::mt19937 rng(127);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<GrMatrix> transforms(256);
    for (GrMatrix& m : transforms) {
        for (auto& row : m.m)
            for (float& t : row)
                t = u(rng);
        m.flags = GR_MATRIX_ROTATION;
    }
    uint32_t sourceSize = GrFvfGetVertexSize(sourceFvf);
    uint32_t destSize = GrFvfGetVertexSize(destFvf);
    std::vector<float> source(size_t(N) * sourceSize / 4);
    for (float& f : source)
        f = u(rng);
    if (sourceFvf & GR_FVF_GROUP)
        for (unsigned v = 0; v < N; ++v) {
            uint32_t group = rng() & 0xFF;
            std::memcpy(reinterpret_cast<uint8_t*>(source.data()) + size_t(v) * sourceSize + 12,
                        &group, 4);
        }
    std::vector<uint8_t> dest(size_t(N) * destSize), copySource(dest.size(), 1);
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("fast", 8, [&] {
            ConvertFvf(dest.data(), 0, destFvf, source.data(), sourceFvf, N, transforms.data(),
                       transform);
            benchmark::DoNotOptimize(dest.data());
        });
        ratio.Time("memcpy", 8, [&] {
            std::memcpy(dest.data(), copySource.data(), dest.size());
            benchmark::DoNotOptimize(dest.data());
        });
        ratio.Time("general", 8, [&] {
            ConvertFvfGeneral(dest.data(), 0, destFvf, source.data(), sourceFvf, N,
                              transforms.data(), transform);
            benchmark::DoNotOptimize(dest.data());
        });
    }
    ratio.Report(state, "fast", "memcpy");
    ratio.Report(state, "general", "fast");
}

void BM_Copy105(benchmark::State& state) {
    Run(state, 0x105, 0x105, 0);
}
void BM_Transform105(benchmark::State& state) {
    Run(state, 0x105, 0x105, 1);
}
void BM_Groups707To705(benchmark::State& state) {
    Run(state, 0x705, 0x707, 1);
}
void BM_Pack135To141(benchmark::State& state) {
    Run(state, 0x141, 0x135, 0);
}
BENCHMARK(BM_Copy105);
BENCHMARK(BM_Transform105);
BENCHMARK(BM_Groups707To705);
BENCHMARK(BM_Pack135To141);

}  // namespace
