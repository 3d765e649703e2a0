// The props of a map: PropsUpdate and PropsRender (the main view) of 2000
// props around the camera, every one visible, beside GrDeviceDrawModels of
// the renderer models they hand on (aim: the props' own work at most 0.3x
// the draw). The props stand on an unreadable file, so their models are
// unbuilt and draw the placeholder.
//
//   build/release-bench/bench/bench_props --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <random>

#include "base/startup.h"
#include "bench/benchengine.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/map/mapvis.h"
#include "engine/map/props/props.h"
#include "engine/model/model.h"
#include "engine/startup.h"

namespace {

constexpr unsigned PROPS = 2000;
const CVector3 EYE{12288, 12288, -800}, TARGET{12288, 13288, 0};

struct PropsWorld {
    HGrDevice device;
    CProps* props;
    CArray<HGrModel> drawn;
    PropsWorld() {
        BenchEngineStartOnce();
        GrFakeInstall();
        device = GrDeviceCreate();
        ModelSetKeepFiles(1);
        MapVisSetAll();
        props = PropsCreate(MapRect{0, 0, 24576, 24576});
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(4000, 20000);
        for (unsigned i = 0; i < PROPS; ++i)
            PropsAddProp(props, PropPlacement{u"/nonexistent/prop.mdl", {u(rng), u(rng), 0}, {0, 1, 0},
                                              {0, 0, -1.0f}, 1.0f, 300.0f, 0, nullptr});
        BenchSetCamera(1.0f, 30000.0f, 1.333f, EYE, TARGET);
        PropsUpdate(props, EYE, TARGET, 1e9f);
        PropsRender(props, 0, 0.016f, 1, &drawn, nullptr);  // builds every model
        GrModelCaptureTransformsList(drawn.Count(), drawn.Ptr());
    }
    ~PropsWorld() {
        PropsDestroy(props);
        ModelShutdown();
        HandleClose(device);
    }
};

void BM_PropsUpdateRender(benchmark::State& state) {
    PropsWorld world;
    CArray<HGrModel> list;
    uint32_t frame = 2;
    for (auto _ : state) {
        list.Clear();
        PropsUpdate(world.props, EYE, TARGET, 1e9f);
        PropsRender(world.props, 0, 0.016f, frame++, &list, nullptr);
        benchmark::DoNotOptimize(list.Ptr());
    }
    state.counters["props"] = double(world.props->viewList.Count());
}
BENCHMARK(BM_PropsUpdateRender)->Unit(benchmark::kMicrosecond);

void BM_DrawTheirModels(benchmark::State& state) {
    PropsWorld world;
    for (auto _ : state) {
        GrDeviceDrawModels(world.device, world.drawn.Count(), world.drawn.Ptr(), 0);
        GrDeviceFlush(world.device);
    }
    state.counters["models"] = double(world.drawn.Count());
}
BENCHMARK(BM_DrawTheirModels)->Unit(benchmark::kMicrosecond);

}  // namespace
