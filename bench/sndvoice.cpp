// The sound engine's voice allocation over 64 looping 3-D sounds in 8
// categories (4 voices each), beside std::sort of the same (category,
// squared distance) keys, in alternating batches; the counter
// ours/sort is the ratio of the median batch times. The sounds sit on the
// mute device through the tests' cache. In the first the listener stands
// still, so every allocation walks the sounds and finds each category's
// voices already with its nearest, reviving and culling nothing; in the
// second it steps along the line of sounds before each allocation, so
// voices move between sounds and every category is sorted and dealt again
// (the sort's side sorts the keys of the same positions).
//
//   build/bench/bench_sndvoice --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/ratio.h"
#include "engine/sound/snd.h"
#include "engine/sound/sndcategory.h"
#include "engine/sound/sndobject.h"
#include "engine/sound/sndtest.h"

namespace {

void SndVoiceBench(benchmark::State& state, bool moving) {
    SndTestReset();
    std::vector<float> xs;
    std::vector<uint32_t> categories;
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
        xs.push_back(x);
        categories.push_back(category);
    }
    SndSoundAllocateVoices();
    // Listener stops along the line: far enough apart that each category's
    // nearest four change from one stop to the next.
    constexpr unsigned kStops = 16;
    std::vector<std::vector<std::pair<uint32_t, float>>> keys(moving ? kStops : 1);
    for (unsigned s = 0; s < keys.size(); ++s) {
        const float at = moving ? float(s) * 2000.0f / kStops : 0.0f;
        for (unsigned i = 0; i < xs.size(); ++i)
            keys[s].emplace_back(categories[i], (xs[i] - at) * (xs[i] - at));
    }
    const float facing[3] = {0, 1, 0};
    std::vector<std::pair<uint32_t, float>> sorted;
    BenchRatio ratio;
    constexpr int kBatch = 200;
    unsigned ourStop = 0, sortStop = 0;
    for (auto _ : state) {
        ratio.Time("ours", kBatch, [&] {
            if (moving) {
                ourStop = (ourStop + 7) % kStops;
                const float at[3] = {float(ourStop) * 2000.0f / kStops, 0, 0};
                SndSetListener(at, facing);
            }
            SndSoundAllocateVoices();
        });
        ratio.Time("sort", kBatch, [&] {
            if (moving)
                sortStop = (sortStop + 7) % kStops;
            sorted = keys[moving ? sortStop : 0];
            std::sort(sorted.begin(), sorted.end());
            benchmark::DoNotOptimize(sorted.data());
        });
    }
    ratio.Report(state, "ours", "sort");
    SndTestReset();
}

void BM_SndVoiceAllocation(benchmark::State& state) {
    SndVoiceBench(state, false);
}

void BM_SndVoiceAllocationMoving(benchmark::State& state) {
    SndVoiceBench(state, true);
}
BENCHMARK(BM_SndVoiceAllocation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SndVoiceAllocationMoving)->Unit(benchmark::kMicrosecond);

}  // namespace
