// The image files side by side with Pillow on the same files, in one run:
// each format is written by this library from one photo-like 1024 x 1024
// image, then read and written here and by Pillow (started once a
// benchmark, timing its own loop; its start-up is not counted). Scaling
// rates are in the same units. Rates are pixels per second of wall time
// (items_per_second, read as Mpixel/s); the ratios go in the notes.
//
//   build/release/bench/bench_imagefiles
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"

namespace {

constexpr uint32_t N = 1024;

using Identify = bool (*)(const void*, size_t, unsigned*, Coord2u*, unsigned*);
using Read = int (*)(const void*, size_t, unsigned, Coord2u, unsigned, uint8_t* const*, uint32_t*);
using Save = int (*)(const uint8_t* const*, const uint32_t*, unsigned, Coord2u, unsigned,
                     CArray<uint8_t>*);

struct Kind {
    const char* name;     // also the file extension
    unsigned format;      // what the file holds
    Identify identify;    // null: written only
    Read read;
    Save save;
    const char* pilFormat;   // null: Pillow does not write it
    const char* pilOptions;  // for Pillow's save
};

// A photo-like image (smooth shading, texture, edges) in ARGB 8888.
std::vector<uint32_t> Photo() {
    std::mt19937 rng(7);
    std::vector<uint32_t> img(size_t(N) * N);
    for (uint32_t y = 0; y < N; ++y)
        for (uint32_t x = 0; x < N; ++x) {
            float v = 0.5f + 0.25f * std::sin(x * 0.02f) * std::cos(y * 0.013f) +
                      0.15f * std::sin((x + 2 * y) * 0.007f) + float(rng() % 8) / 255.0f;
            v = v < 0 ? 0 : v > 1 ? 1 : v;
            uint32_t r = uint32_t(v * 255), g = uint32_t(v * 200 + ((x / 97 + y / 61) & 1) * 40),
                     b = uint32_t((1 - v) * 220);
            img[size_t(y) * N + x] = 0xFF000000u | r << 16 | (g > 255 ? 255 : g) << 8 | b;
        }
    return img;
}

// The image in a kind's format (all levels for the chain formats).
uint8_t** Make(unsigned format, unsigned levels, uint32_t** palette) {
    static std::vector<uint32_t> s_photo = Photo();
    uint8_t** argb = ImgAlloc(GR_FORMAT_ARGB8888, {N, N}, levels, nullptr);
    MemCopy(argb[0], s_photo.data(), s_photo.size() * 4);
    unsigned count = levels ? levels : ImgCalcLevelCount({N, N});
    const Coord2u dims{N, N};
    if (count > 1)
        ImgBuildMips(argb, GR_FORMAT_ARGB8888, &dims, nullptr, 1, count);
    uint8_t** bits = ImgAlloc(format, {N, N}, levels, palette);
    if (palette && *palette)
        for (unsigned i = 0; i < 256; ++i)  // a 6 x 7 x 6 colour cube
            (*palette)[i] = 0xFF000000u | (i % 6 * 51) << 16 | (i / 6 % 7 * 42) << 8 | (i / 42 % 6 * 51);
    ImgBlt(bits, palette ? *palette : nullptr, format, nullptr, argb, nullptr, GR_FORMAT_ARGB8888,
           nullptr, {N, N}, count, 0, nullptr);
    MemFree(argb);
    return bits;
}

std::string FileOf(const Kind& k, unsigned levels) {
    uint32_t* palette = nullptr;
    uint8_t** bits = Make(k.format, levels, &palette);
    CArray<uint8_t> out;
    if (!k.save(bits, palette, k.format, {N, N}, levels ? levels : ImgCalcLevelCount({N, N}), &out))
        std::abort();
    MemFree(bits);
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/qv-bench-" + std::to_string(getpid()) + "." + k.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(out.Ptr(), 1, out.Count(), f);
    std::fclose(f);
    return path;
}

std::string Pil(const std::string& args) {
    std::string out;
    FILE* pipe = popen(("/usr/bin/python3 " QV_SOURCE_DIR "/tools/img_pil.py " + args).c_str(), "r");
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    if (pipe)
        pclose(pipe);
    return out;
}

const Kind KINDS[] = {
    {"bmp", GR_FORMAT_RGB888, ImgBmpIdentify, ImgBmpRead, ImgBmpSave, "BMP", ""},
    {"tga", GR_FORMAT_ARGB8888, ImgTgaIdentify, ImgTgaRead, ImgTgaSave, "TGA", "compression=tga_rle"},
    {"pcx", GR_FORMAT_RGB888, ImgPcxIdentify, ImgPcxRead, ImgPcxSave, "PCX", ""},
    {"dcx", GR_FORMAT_P8, ImgDcxIdentify, ImgDcxRead, ImgDcxSave, nullptr, ""},
    {"psd", GR_FORMAT_RGB888, ImgPsdIdentify, ImgPsdRead, ImgPsdSave, nullptr, ""},
    {"dds", GR_FORMAT_ARGB8888, ImgDdsIdentify, ImgDdsRead, ImgDdsSave, "DDS", ""},
    {"jpg", GR_FORMAT_XRGB8888, nullptr, nullptr, ImgJpegSave, "JPEG", "quality=95 subsampling=0"},
};

void OursRead(benchmark::State& state, const Kind& k) {
    ImgStartup();
    unsigned levels = k.format == GR_FORMAT_P8 ? 0 : 1;
    std::string path = FileOf(k, levels);
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    for (int c; (c = std::fgetc(f)) != EOF;)
        data.push_back(uint8_t(c));
    std::fclose(f);
    if (std::getenv("QV_BENCH_KEEP"))
        std::printf("kept %s\n", path.c_str());
    else
        std::remove(path.c_str());
    for (auto _ : state) {
        unsigned format, count;
        Coord2u dims;
        if (!k.identify(data.data(), data.size(), &format, &dims, &count))
            std::abort();
        uint32_t* palette = nullptr;
        uint8_t** bits = ImgAlloc(format, dims, 0, &palette);
        if (!k.read(data.data(), data.size(), format, dims, count, bits, palette))
            std::abort();
        MemFree(bits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N * N);
}

void OursWrite(benchmark::State& state, const Kind& k) {
    ImgStartup();
    uint32_t* palette = nullptr;
    unsigned levels = k.format == GR_FORMAT_P8 ? 0 : 1;
    uint8_t** bits = Make(k.format, levels, &palette);
    unsigned count = levels ? levels : ImgCalcLevelCount({N, N});
    for (auto _ : state) {
        CArray<uint8_t> out;
        k.save(bits, palette, k.format, {N, N}, count, &out);
        benchmark::DoNotOptimize(out.Ptr());
    }
    MemFree(bits);
    state.SetItemsProcessed(int64_t(state.iterations()) * N * N);
}

// Pillow times its own loop over the same file; one iteration reports it.
void PillowRead(benchmark::State& state, const Kind& k) {
    ImgStartup();
    std::string path = FileOf(k, k.format == GR_FORMAT_P8 ? 0 : 1);
    for (auto _ : state)
        state.SetIterationTime(std::atof(Pil("bench read " + path + " 5").c_str()));
    std::remove(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * N * N);
}

void PillowWrite(benchmark::State& state, const Kind& k) {
    ImgStartup();
    // Pillow codes the image this library wrote (as a BMP, which it reads
    // quickly), in the same format.
    Kind bmp = KINDS[0];
    std::string path = FileOf(bmp, 1);
    for (auto _ : state)
        state.SetIterationTime(std::atof(
            Pil(std::string("bench write ") + path + " " + k.pilFormat + " 5 " + k.pilOptions)
                .c_str()));
    std::remove(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * N * N);
}

void Scale(benchmark::State& state, Coord2u to, float sharpness) {
    ImgStartup();
    uint8_t** src = Make(GR_FORMAT_ARGB8888, 1, nullptr);
    std::vector<uint8_t> dest(size_t(to.x) * to.y * 4);
    Coord2u from{N, N};
    for (auto _ : state)
        ImgScale(dest.data(), &to, src[0], &from, sharpness);
    MemFree(src);
    state.SetItemsProcessed(int64_t(state.iterations()) * to.x * to.y);
}

// Registered at start-up; the image library starts in each benchmark, once
// the program's own static objects exist.
int Register() {
    for (const Kind& k : KINDS) {
        std::string name = k.name;
        if (k.identify) {
            benchmark::RegisterBenchmark(("Read/ours/" + name).c_str(), OursRead, k)->UseRealTime();
            if (k.pilFormat || name == "psd")
                benchmark::RegisterBenchmark(("Read/pillow/" + name).c_str(), PillowRead, k)
                    ->UseManualTime()
                    ->Iterations(1);
        }
        benchmark::RegisterBenchmark(("Write/ours/" + name).c_str(), OursWrite, k)->UseRealTime();
        if (k.pilFormat)
            benchmark::RegisterBenchmark(("Write/pillow/" + name).c_str(), PillowWrite, k)
                ->UseManualTime()
                ->Iterations(1);
    }
    benchmark::RegisterBenchmark("Scale/half", Scale, Coord2u{N / 2, N / 2}, 0.5f)->UseRealTime();
    benchmark::RegisterBenchmark("Scale/bicubic_down", Scale, Coord2u{700, 500}, 0.5f)->UseRealTime();
    benchmark::RegisterBenchmark("Scale/bicubic_up", Scale, Coord2u{1500, 1300}, 0.5f)->UseRealTime();
    return 0;
}
const int s_registered = Register();

}  // namespace
