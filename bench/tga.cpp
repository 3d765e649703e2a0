// TGA reads beside stb_image's (Debian's libstb) in one run, on 1024 x 1024
// files this library wrote: raw 24- and 32-bit files in the bottom-left
// origin it writes and in the top-left one, and run-length coded ones
// (bottom-left).
// Both sides decode from memory into a fresh image each time; stb_image
// hands out R, G, B(, A) where the file holds B, G, R(, A), so the outputs
// are checked equal with that swap before anything is timed. The counter
// "ours/stb" is a ratio of medians of alternating batches (bench/ratio.h).
//
//   build/release-bench/bench/bench_tga --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/mem.h"
#include "bench/ratio.h"
#include "engine/gr/img/img.h"

namespace {

constexpr uint32_t N = 1024;

// A photo-like image: smooth shading with noise (raw files), or flat
// patches (so run-length coding pays).
std::vector<uint8_t> Pixels(unsigned bpp, bool flat) {
    std::mt19937 rng(11);
    std::vector<uint8_t> px(size_t(N) * N * bpp);
    for (uint32_t y = 0; y < N; ++y)
        for (uint32_t x = 0; x < N; ++x) {
            float v = 0.5f + 0.3f * std::sin(x * 0.02f) * std::cos(y * 0.013f);
            uint8_t* p = &px[(size_t(y) * N + x) * bpp];
            for (unsigned c = 0; c < bpp; ++c)
                p[c] = flat ? uint8_t((x / 40 + y / 30 + c) * 37) : uint8_t(v * 200 + c * 13 + rng() % 16);
        }
    return px;
}

// A TGA of this library's writer; topDown flips the origin bit and the rows.
std::vector<uint8_t> File(unsigned format, bool rle, bool topDown) {
    const unsigned bpp = ImgFmtGetBitCount(format) / 8;
    std::vector<uint8_t> px = Pixels(bpp, rle);
    uint8_t* levels[1] = {px.data()};
    CArray<uint8_t> out;
    if (!ImgTgaSave(levels, nullptr, format, {N, N}, 1, &out))
        std::abort();
    std::vector<uint8_t> file(out.Ptr(), out.Ptr() + out.Count());
    if (((file[2] & 8) != 0) != rle)
        std::abort();
    if (topDown && !rle) {
        // The writer stores the bottom row first: reverse the rows.
        const size_t row = size_t(N) * bpp, at = 18;
        std::vector<uint8_t> flipped(file.begin() + at, file.begin() + at + row * N);
        for (uint32_t r = 0; r < N; ++r)
            std::copy(flipped.begin() + (N - 1 - r) * row, flipped.begin() + (N - r) * row,
                      file.begin() + at + r * row);
        file[17] |= 0x20;
    }
    return file;
}

uint8_t** OursRead(const std::vector<uint8_t>& file) {
    unsigned format, levels;
    Coord2u dims;
    if (!ImgTgaIdentify(file.data(), file.size(), &format, &dims, &levels))
        std::abort();
    uint8_t** bits = ImgAlloc(format, dims, 1, nullptr);
    if (!ImgTgaRead(file.data(), file.size(), format, dims, 1, bits, nullptr))
        std::abort();
    return bits;
}

void BM_TgaReadRatio(benchmark::State& state) {
    ImgStartup();
    const unsigned format = state.range(0) == 32 ? GR_FORMAT_ARGB8888 : GR_FORMAT_RGB888;
    const bool rle = state.range(1) != 0, topDown = state.range(2) != 0;
    const unsigned bpp = ImgFmtGetBitCount(format) / 8;
    const std::vector<uint8_t> file = File(format, rle, topDown);

    uint8_t** ours = OursRead(file);
    int w, h, comp;
    uint8_t* theirs = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &comp, 0);
    bool same = theirs && w == int(N) && h == int(N) && comp == int(bpp);
    for (size_t i = 0; same && i < size_t(N) * N; ++i) {
        const uint8_t* a = ours[0] + i * bpp;
        const uint8_t* b = theirs + i * bpp;
        same = a[0] == b[2] && a[1] == b[1] && a[2] == b[0] && (bpp < 4 || a[3] == b[3]);
    }
    MemFree(ours);
    stbi_image_free(theirs);
    if (!same) {
        state.SkipWithError("pixels differ");
        return;
    }
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("ours", 1, [&] { MemFree(OursRead(file)); });
        ratio.Time("stb", 1, [&] {
            stbi_image_free(stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &comp, 0));
        });
    }
    ratio.Report(state, "ours", "stb");
    state.counters["ours_ms"] = ratio.Median("ours") * 1e3;
}
// bits, run-length coded, top-down
BENCHMARK(BM_TgaReadRatio)
    ->Args({24, 0, 0})
    ->Args({24, 0, 1})
    ->Args({32, 0, 0})
    ->Args({32, 0, 1})
    ->Args({24, 1, 0})
    ->Args({32, 1, 0});

}  // namespace
