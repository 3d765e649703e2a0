// A rendered character shadow beside drawing its model once: one caster of
// a quality-2 texture on the default map, AvShadowDraw (the model drawn
// from the sun into the render target, then copied into the shadow's
// texture) against ModelRender and one draw of the same model. One
// benchmark alternates the two; "shadow/model" is the ratio of the medians
// (aim: at most 1.5). Through the graphics core's recording driver, so it
// weighs our own work, not a device's; the driver's records are emptied
// between batches (they grew by every command of the run before).
// Under a load average of about 30: 1.86-1.92 (shadow 5.2-5.6 us, model
// 2.8-3.0 us; 1.96 with the records kept). Under a load of about 12, with
// the copy quad laid over exactly the shadow's texture: 1.78-1.90 (shadow
// 3.4-5.2 us, model 1.9-2.7 us). By perf, two thirds of the shadow's time
// is the recording driver running its three batches (the model into the
// target, the copy through the quad, the return to the frame: each target
// switch ends a batch, as the core wants no draws pending across it),
// half of that its trace strings, which grow for the whole run; our own
// transforms, captures and queueing are a few percent.
//
//   build/bench/bench/bench_avshadow   (from the source folder)
#include <benchmark/benchmark.h>

#include <string>

#include "base/startup.h"
#include "bench/benchengine.h"
#include "bench/ratio.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/startup.h"
#include "qv/agentview/avshadow.h"

namespace {

constexpr float FRAME = 1.0f / 60;

void BM_AvShadowRenderBesideOneDraw(benchmark::State& state) {
    BenchEngineStartOnce();
    GrFakeInstall();
    HGrDevice device = GrDeviceCreate();
    FrameInitialize(device);
    if (!MapLoad(u"(null)", nullptr, nullptr)) {
        state.SkipWithError("no default map");
        return;
    }
    GrDeviceSetMode(device, GR_MODE_WINDOWED);
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_CAPS, AV_SHADOW_CAPS_RENDER_TARGET);
    const CVector3 eye = {-600, 0, -400}, target = {0, 0, -200};
    BenchSetCamera(1.0f, 8000, 1, eye, target);

    // The caster is one file of our generator (tools/dataset/mdlgen.py; run
    // from the source folder): a triangle playing a looped sequence.
    TestArchive archive;
    if (!archive.Open()) {
        state.SkipWithError("no archive");
        return;
    }
    const std::u16string name = MdlTestPutArchive(0x5311, MdlTestGenerate(R"({"skeleton": {
        "cylinders": [[0, 20.0, 60.0, 0.0], [1, 20.0, 60.0, 0.0]],
        "sequences": [{"id": 1, "end": 100000}]}, "geometry": {
        "geosets": [{"material": 0, "indices": [[0, 1, 2]],
        "vertices": [{"p": [-20.0, 0.0, 0.0]}, {"p": [20.0, 0.0, 0.0]}, {"p": [0.0, 0.0, -60.0]}]}]}})"));
    const CVector3 at = {0, 0, -200};
    HModel model = ModelCreate(name.c_str(), at, 0, nullptr);
    AvShadowSetPref(2);
    AvShadowInit();
    HShadow shadow = AvShadowCreate(model, at, true);
    AvShadowInfo info;
    AvShadowGetInfo(shadow, &info);
    if (info.group != 0) {
        state.SkipWithError("the caster got no texture");
        return;
    }
    BenchRatio ratio;
    CArray<HGrModel> list;
    for (auto _ : state) {
        ratio.Time("shadow", 1, [&] {
            AvShadowDraw(shadow, model, at, 0, FRAME, 1, 100);
        });
        ratio.Time("model", 1, [&] {
            ModelRender(model, FRAME, &list, 0);
            GrModelCaptureTransformsList(list.Count(), list.Ptr());
            GrDeviceDrawModels(nullptr, list.Count(), list.Ptr(), 0);
            GrDeviceFlush(nullptr);
            list.Clear();  // ModelRender lends its entries
        });
        // The recording driver keeps every command and draw it ran:
        // emptied between batches, so neither side pays for records grown
        // by thousands of frames before it.
        GrFakeClearRecord();
        GrTestClearDrawn(device);
    }
    ratio.Report(state, "shadow", "model");
    state.counters["shadow_us"] = ratio.Median("shadow") * 1e6;
    state.counters["model_us"] = ratio.Median("model") * 1e6;

    HandleClose(shadow);
    AvShadowDestroy();
    HandleClose(model);
    list.Free();
    MapUnload();
    FrameTestReset();
    ModelShutdown();
    HandleClose(device);
    GrFakeUninstall();
    archive.Close();
}
BENCHMARK(BM_AvShadowRenderBesideOneDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
