// Glyph decoding: every glyph of the built-in font decoded by spans, each
// span written with memset into a coverage buffer, beside memset of the
// same runs read from a list made beforehand (the cost of the writes
// alone). Counter "decode/memset" is the ratio of the two (the aim is at
// most 3); "pixels" is the pixels of one pass over the font.
//
//   build/release-bench/bench/bench_fntglyph --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "engine/gr/fnt/fntglyph.h"

namespace {

struct Run {
    uint8_t coverage;
    unsigned count;
};

void DecodeVsMemset(benchmark::State& state) {
    const FontBuiltinData& font = FontGetBuiltinData();
    const uint8_t* end = font.data + font.bytes;
    std::vector<Run> runs;
    size_t pixels = 0;
    CFontRle rle;
    for (const uint8_t* p = font.data; p < end && rle.Begin(p, end); p = rle.End()) {
        Run run;
        while (rle.NextSpan(&run.coverage, &run.count)) {
            runs.push_back(run);
            pixels += run.count;
        }
    }
    std::vector<uint8_t> buffer(pixels);
    BenchRatio ratio;
    constexpr int batch = 50;
    for (auto _ : state) {
        ratio.Time("decode", batch, [&] {
            uint8_t* dst = buffer.data();
            CFontRle r;
            uint8_t coverage;
            unsigned count;
            for (const uint8_t* p = font.data; p < end && r.Begin(p, end); p = r.End())
                while (r.NextSpan(&coverage, &count)) {
                    std::memset(dst, coverage, count);
                    dst += count;
                }
            benchmark::DoNotOptimize(buffer.data());
        });
        ratio.Time("memset", batch, [&] {
            uint8_t* dst = buffer.data();
            for (const Run& run : runs) {
                std::memset(dst, run.coverage, run.count);
                dst += run.count;
            }
            benchmark::DoNotOptimize(buffer.data());
        });
    }
    ratio.Report(state, "decode", "memset");
    state.counters["pixels"] = double(pixels);
}
BENCHMARK(DecodeVsMemset);

}  // namespace
