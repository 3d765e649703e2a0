// Text models: GrFontBuildModel of a 40-character line in the built-in font
// (layout, band rendering, conversion through the cached colour ramp, page
// placement in a sheet, quads, material, geoset and model), released after
// each build; and the build of one colour ramp (17 x 256 packs through the
// image library's ARGB 4444 packer). The upkeep lets 50 builds a frame
// pass unremarked, so a build should stay under 20 us to fit them into a
// millisecond.
//
//   build/bench/bench/bench_fonttext
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/gr/fnt/fntconv.h"
#include "engine/gr/fnt/fntramp.h"
#include "engine/gr/grtest.h"
#include "engine/gr/img/img.h"

namespace {

struct Scene {
    Scene() {
        ImgStartup();
        FontConvStartup();
        GrFakeInstall();
        device = GrDeviceCreate();
        font = GrFontCreateDefault();
    }
    HGrDevice device;
    HGrFont font;
};

Scene& TheScene() {
    static Scene s_scene;
    return s_scene;
}

void BM_BuildModel40(benchmark::State& state) {
    Scene& scene = TheScene();
    const char16_t text[] = u"Quorvane: the quick brown fox, 40 chars.";
    static_assert(sizeof text / sizeof text[0] == 41);
    const float origin[3] = {100, 200, 0}, clip[4] = {0, 0, 1024, 768};
    for (auto _ : state) {
        HGrModel model = GrFontBuildModel(scene.font, text, 40, 14, origin, clip, 0xFFE0D0A0, 0);
        benchmark::DoNotOptimize(model);
        HandleClose(model);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BuildModel40);

uint32_t Pack(unsigned format, uint32_t color) {
    return ImgConvertPacked(format, 0, color);
}

void BM_RampBuild(benchmark::State& state) {
    ImgStartup();
    std::vector<uint32_t> ramp(FONT_RAMP_ENTRIES);
    uint32_t color = 0xFF806040;
    for (auto _ : state) {
        FontRampBuild(ramp.data(), Pack, 2, color, 0, 200, 128, 240);
        benchmark::DoNotOptimize(ramp.data());
        color += 0x010101;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RampBuild);

}  // namespace
