// The sound engine's voice allocation over 64 looping 3-D sounds in 8
// categories (4 voices each), beside std::sort of the same (category,
// squared distance) keys, in alternating batches; the counter
// ours/sort is the ratio of the median batch times. The sounds sit on the
// mute device through the tests' cache; the listener stands still, so
// every allocation walks the sounds and finds each category's voices
// already with its nearest, reviving and culling nothing.
//
//   build/bench/bench_sndvoice --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/ratio.h"
#include "engine/sound/sndcategory.h"
#include "engine/sound/sndobject.h"
#include "engine/sound/sndtest.h"

namespace {

void BM_SndVoiceAllocation(benchmark::State& state) {
    SndTestReset();
    std::vector<std::pair<uint32_t, float>> keys;
    uint32_t seed = 7;
    for (unsigned i = 0; i < 64; ++i) {
        const uint32_t category = 0x31000000u + (i % 8) * 0x1234u;
        CSndCategory* c = SndCategoryGet(category);
        c->m_minSounds = c->m_maxSounds = c->m_quota = 4;
        seed = seed * 1664525u + 1013904223u;
        const float x = float(seed >> 16) / 65536.0f * 2000.0f;
        SndInfo info{};
        SndInfoFreeEnvelopes(&info);
        info.flags = SND_FLAG_LOOPING | SND_FLAG_3D | SND_FLAG_CATEGORY;
        info.category = category;
        info.position[0] = x;
        SndPlayInfo(u"loop.wav", &info);
        keys.emplace_back(category, x * x);
    }
    SndSoundAllocateVoices();
    std::vector<std::pair<uint32_t, float>> sorted;
    BenchRatio ratio;
    constexpr int kBatch = 200;
    for (auto _ : state) {
        ratio.Time("ours", kBatch, [] { SndSoundAllocateVoices(); });
        ratio.Time("sort", kBatch, [&] {
            sorted = keys;
            std::sort(sorted.begin(), sorted.end());
            benchmark::DoNotOptimize(sorted.data());
        });
    }
    ratio.Report(state, "ours", "sort");
    SndTestReset();
}
BENCHMARK(BM_SndVoiceAllocation)->Unit(benchmark::kMicrosecond);

}  // namespace
