// The image library's block coder side by side with libsquish, and the most
// used blitters. Rates are in pixels per second (items_per_second, read as
// Mpixel/s) of wall time; each pair of benchmarks codes the same 512 x 512
// image. Debian's libsquish spreads an image over OpenMP threads, so run it
// on one thread, as this library runs:
//
//   OMP_NUM_THREADS=1 build/bench/bench/bench_image
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <random>
#include <vector>

#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"

namespace {

// Every benchmark here makes its input from one synthetic picture, built once, and prepares it
// before the timed loop, so only the conversion itself is measured. This library's side goes
// through Image2 buffers and Blt, while libsquish gets the same pixels reordered into bytes by
// Rgba. The decode benchmarks first encode their own blocks, so each decoder reads what its own
// library's encoder produced.
constexpr uint32_t N = 512;

// A photo-like image: smooth noise with edges, and an alpha ramp.
std::vector<uint32_t> MakeImage() {
    // The fixed seed gives the same noise, and so the same image, on every run.
    std::mt19937 rng(5);
    std::vector<uint32_t> img(N * N);
    for (uint32_t y = 0; y < N; ++y) {
        for (uint32_t x = 0; x < N; ++x) {
            // The waves move v by at most 0.25 and 0.15 around 0.5 and the noise adds up to
            // 15/255, so v stays within about 0.10 to 0.96. The clamp below matters once these
            // amplitudes grow, since converting a negative float to unsigned is undefined.
            float v = 0.5f + 0.25f * std::sin(x * 0.05f) * std::cos(y * 0.031f) +
                      0.15f * std::sin((x + 2 * y) * 0.013f) + float(rng() % 16) / 255.0f;
            v = v < 0 ? 0 : v > 1 ? 1 : v;
            // Green gains 40 on alternate 37 x 23 tiles, which makes the hard edges: at y = 0, x =
            // 36 adds nothing and x = 37 adds 40.
            uint32_t r = uint32_t(v * 255), g = uint32_t(v * 200 + ((x / 37 + y / 23) & 1) * 40),
                     b = uint32_t((1 - v) * 220);
            // Alpha reaches 255 at x = 511; a wider N would push x / 2 past eight bits and wrap
            // the ramp.
            img[y * N + x] = (x / 2) << 24 | (r > 255 ? 255 : r) << 16 | (g > 255 ? 255 : g) << 8 | b;
        }
    }
    return img;
}

const std::vector<uint32_t>& Image() {
    static std::vector<uint32_t> s_image = MakeImage();
    return s_image;
}

// Unpacks each ARGB word into the R, G, B, A byte order libsquish takes: 0x80FF4010 becomes FF 40
// 10 80.
std::vector<uint8_t> Rgba() {
    std::vector<uint8_t> rgba(N * N * 4);
    const auto& img = Image();
    for (size_t i = 0; i < img.size(); ++i) {
        rgba[4 * i] = uint8_t(img[i] >> 16);
        rgba[4 * i + 1] = uint8_t(img[i] >> 8);
        rgba[4 * i + 2] = uint8_t(img[i]);
        rgba[4 * i + 3] = uint8_t(img[i] >> 24);
    }
    return rgba;
}

// An image of the library's own, freed at the end of the benchmark.
struct Image2 {
    // Owned by this struct, so pass it by reference: a copy would free the same pointer again.
    uint8_t** bits;
    Image2(unsigned format) { bits = ImgAlloc(format, {N, N}, 1, nullptr); }
    ~Image2() { MemFree(bits); }
};

// Image2 does not remember its format, so the caller must pass the one each image was allocated
// with.
void Blt(const Image2& dest, unsigned destFormat, const Image2& source, unsigned sourceFormat) {
    ImgBlt(dest.bits, nullptr, destFormat, nullptr, source.bits, nullptr, sourceFormat, nullptr,
           {N, N}, 1, 0, nullptr);
}

void OursDecode(benchmark::State& state, unsigned format) {
    ImgStartup();
    Image2 argb(GR_FORMAT_ARGB8888), blocks(format);
    // Copies level 0 as one tightly packed run of four bytes a pixel.
    MemCopy(argb.bits[0], Image().data(), N * N * 4);
    Blt(blocks, format, argb, GR_FORMAT_ARGB8888);
    for (auto _ : state) {
        // Decoding overwrites the original pixels, which is harmless because the blocks were
        // encoded before the loop.
        Blt(argb, GR_FORMAT_ARGB8888, blocks, format);
        benchmark::DoNotOptimize(argb.bits[0][0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N * N);
}

void SquishDecode(benchmark::State& state, int flags) {
    std::vector<uint8_t> rgba = Rgba(), blocks(squish::GetStorageRequirements(N, N, flags));
    // Range fit is libsquish's quick encoder; this step is untimed setup.
    squish::CompressImage(rgba.data(), N, N, blocks.data(), flags | squish::kColourRangeFit);
    for (auto _ : state) {
        squish::DecompressImage(rgba.data(), N, N, blocks.data(), flags);
        benchmark::DoNotOptimize(rgba[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N * N);
}

void OursEncode(benchmark::State& state, unsigned format) {
    ImgStartup();
    Image2 argb(GR_FORMAT_ARGB8888), blocks(format);
    MemCopy(argb.bits[0], Image().data(), N * N * 4);
    for (auto _ : state) {
        Blt(blocks, format, argb, GR_FORMAT_ARGB8888);
        benchmark::DoNotOptimize(blocks.bits[0][0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N * N);
}

void SquishEncode(benchmark::State& state, int flags) {
    std::vector<uint8_t> rgba = Rgba(), blocks(squish::GetStorageRequirements(N, N, flags));
    for (auto _ : state) {
        // Cluster fit is the slower, higher-quality search, so this compares against libsquish's
        // careful mode.
        squish::CompressImage(rgba.data(), N, N, blocks.data(), flags | squish::kColourClusterFit);
        benchmark::DoNotOptimize(blocks[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N * N);
}

void Blitter(benchmark::State& state, unsigned dest, unsigned source) {
    ImgStartup();
    Image2 argb(GR_FORMAT_ARGB8888), s(source), d(dest);
    MemCopy(argb.bits[0], Image().data(), N * N * 4);
    // The source must already be in its own format before timing; for DXT sources this step
    // encodes the blocks.
    if (source != GR_FORMAT_ARGB8888)
        Blt(s, source, argb, GR_FORMAT_ARGB8888);
    else
        MemCopy(s.bits[0], argb.bits[0], N * N * 4);
    for (auto _ : state) {
        Blt(d, dest, s, source);
        benchmark::DoNotOptimize(d.bits[0][0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N * N);
}

// Wall time also covers work on libsquish's OpenMP threads, which the main thread's CPU time would
// miss.
BENCHMARK_CAPTURE(OursDecode, dxt1, GR_FORMAT_DXT1)->UseRealTime();
BENCHMARK_CAPTURE(SquishDecode, dxt1, squish::kDxt1)->UseRealTime();
BENCHMARK_CAPTURE(OursDecode, dxt5, GR_FORMAT_DXT5)->UseRealTime();
BENCHMARK_CAPTURE(SquishDecode, dxt5, squish::kDxt5)->UseRealTime();
BENCHMARK_CAPTURE(OursEncode, dxt1, GR_FORMAT_DXT1)->UseRealTime();
BENCHMARK_CAPTURE(SquishEncode, dxt1_cluster_fit, squish::kDxt1)->UseRealTime();
BENCHMARK_CAPTURE(OursEncode, dxt5, GR_FORMAT_DXT5)->UseRealTime();
BENCHMARK_CAPTURE(SquishEncode, dxt5_cluster_fit, squish::kDxt5)->UseRealTime();
BENCHMARK_CAPTURE(Blitter, argb8888_copy, GR_FORMAT_ARGB8888, GR_FORMAT_ARGB8888)->UseRealTime();
// Arguments run destination first, the reverse of the benchmark's name.
BENCHMARK_CAPTURE(Blitter, argb8888_to_rgb565, GR_FORMAT_RGB565, GR_FORMAT_ARGB8888)->UseRealTime();
BENCHMARK_CAPTURE(Blitter, rgb565_to_argb8888, GR_FORMAT_ARGB8888, GR_FORMAT_RGB565)->UseRealTime();
BENCHMARK_CAPTURE(Blitter, argb4444_to_argb8888, GR_FORMAT_ARGB8888, GR_FORMAT_ARGB4444)->UseRealTime();
BENCHMARK_CAPTURE(Blitter, argb8888_to_argb4444, GR_FORMAT_ARGB4444, GR_FORMAT_ARGB8888)->UseRealTime();
BENCHMARK_CAPTURE(Blitter, argb8888_to_xrgb8888, GR_FORMAT_XRGB8888, GR_FORMAT_ARGB8888)->UseRealTime();
BENCHMARK_CAPTURE(Blitter, dxt1_to_rgb565, GR_FORMAT_RGB565, GR_FORMAT_DXT1)->UseRealTime();
BENCHMARK_CAPTURE(Blitter, dxt5_to_argb4444, GR_FORMAT_ARGB4444, GR_FORMAT_DXT5)->UseRealTime();

}  // namespace
