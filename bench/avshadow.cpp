// A rendered character shadow beside drawing its model once: one caster of
// a quality-2 texture on the default map, AvShadowDraw (the model drawn
// from the sun into the 256 x 256 render target, then copied through the
// quad into the shadow's 128 x 128 texture) against ModelRender and one
// draw of the same model into the frame. The caster is a box 40 across and
// 60 high, roughly 40 x 50 pixels of the 640 x 480 frame. Each benchmark
// alternates the two; "shadow/model" is the ratio of the medians (aim: at
// most 1.5).
//
// Device: the graphics core, the Direct3D 9 back end and a device the game
// draws through: the software device, or with QV_D3D9=gl the OpenGL one
// (Mesa's llvmpipe on this machine, so its pixels are drawn by the
// processor too). The device draws only when pixels are read, so each side
// reads its pixels back (the shadow its texture, the model the frame) and
// the same read alone, timed beside it, is taken off: what remains is each
// side's work on the device. This is the fair figure: the shadow's cost is
// the device filling its target and its copy, which the recording driver
// does not do.
//
// Recording: the same through the core's recording test driver, which
// only notes each command and marks the rectangle a draw covers; the
// driver's records are emptied between batches. By perf its time is
// mostly that noting and marking of each batch (the shadow makes three: the target, the copy, the return to
// the frame, as the core takes a target only with no draws pending); our
// own transforms, captures and queueing are a few percent of it. On the
// devices the core's, the back end's and our processor time are below 1%
// of the samples; the rest is the device's pixels and its threads.
//
// Figures on 8 processors under a load average of 10-17 (software eight
// runs, OpenGL seven, recording eight):
//                   shadow/model   shadow        model
//   software        4.15-5.00      1.61-2.03 ms  0.36-0.47 ms
//   OpenGL          1.40-1.56      0.72-0.99 ms  0.50-0.69 ms
//   recording       1.73-1.83      3.3-5.1 us    1.9-2.8 us
// Before the silhouette was drawn without a depth buffer (it cleared 256 x
// 256 depths and tested every pixel against them), two runs each:
// software 4.81-4.84 (shadow 1.84-2.03 ms), OpenGL 1.86-1.97 (shadow
// 1.18-1.26 ms); with one drawing thread (QV_D3D_THREADS=1), where the
// software device's thread wake-ups do not blur it, 9.2-9.9 (shadow
// 1.22-1.28 ms, model 0.12-0.14 ms) then 6.4-6.7 (shadow 1.00-1.04 ms,
// model 0.15-0.16 ms). The recording driver's ratio did not move.
//
// The software device stays far from the aim: the shadow clears 65,536
// pixels, draws the silhouette into up to 61,000 and copies 16,384
// through the bilinear quad however small its caster, against the
// model's few thousand. A nearer, larger character makes the ratio
// smaller; the shadow's cost does not grow with it.
//
//   build/bench/bench/bench_avshadow                  (from the source folder)
//   QV_D3D9=gl build/bench/bench/bench_avshadow --benchmark_filter=Device
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/startup.h"
#include "bench/benchengine.h"
#include "bench/ratio.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/dx9/dx9.h"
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
constexpr unsigned W = 640, H = 480, SHADOW_SIDE = 128;

// The engine on a device, the default map and one caster with a textured
// shadow; null members when something is missing (the error says what).
struct Scene {
    HGrDevice device = nullptr;
    HModel model = nullptr;
    HShadow shadow = nullptr;
    AvShadowInfo info{};
    TestArchive archive;
    bool recording = false;
    const char* error = nullptr;
    const CVector3 at = {0, 0, -200};

    explicit Scene(bool recordingDriver) : recording(recordingDriver) {
        BenchEngineStartOnce();
        if (recording) {
            GrFakeInstall();
            device = GrDeviceCreate();
        } else {
            setenv("QV_D3D9", "soft", 0);
            Dx9Startup();  // the recording driver's run may have taken its place
            device = GrDeviceCreate(GR_INTERFACE_DX9, 0, nullptr);
        }
        if (!device) {
            error = "no device";
            return;
        }
        FrameInitialize(device);
        GrDeviceSetMode(device, GR_MODE_WINDOWED);
        if (recording) {
            GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_CAPS, AV_SHADOW_CAPS_RENDER_TARGET);
        } else {
            GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_WIDTH, W);
            GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, H);
            if (!GrDeviceValidate(device)) {
                error = "the device did not start";
                return;
            }
        }
        if (!MapLoad(u"(null)", nullptr, nullptr)) {
            error = "no default map";
            return;
        }
        BenchSetCamera(1.0f, 8000, float(W) / float(H), {-600, 0, -400}, {0, 0, -200});
        // The caster is one file of our generator (tools/dataset/mdlgen.py;
        // run from the source folder): a box 40 across and 60 high standing
        // on its position, playing a looped sequence, so that the sun and
        // the camera both see it whole.
        if (!archive.Open()) {
            error = "no archive";
            return;
        }
        const std::u16string name = MdlTestPutArchive(0x5311, MdlTestGenerate(R"({
            "skeleton": {"cylinders": [[0, 30.0, 60.0, 0.0], [1, 30.0, 60.0, 0.0]],
                         "sequences": [{"id": 1, "end": 100000}]},
            "geometry": {"layered": [{"layers": [{"op": 1}]}], "geosets": [
              {"material": 0, "indices": [[0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                                           1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0]],
               "vertices": [{"p": [-20.0, -20.0, 0.0]}, {"p": [20.0, -20.0, 0.0]}, {"p": [20.0, 20.0, 0.0]},
                            {"p": [-20.0, 20.0, 0.0]}, {"p": [-20.0, -20.0, -60.0]}, {"p": [20.0, -20.0, -60.0]},
                            {"p": [20.0, 20.0, -60.0]}, {"p": [-20.0, 20.0, -60.0]}]}]}})"));
        model = ModelCreate(name.c_str(), at, 0, nullptr);
        AvShadowSetPref(2);
        AvShadowInit();
        shadow = AvShadowCreate(model, at, true);
        AvShadowGetInfo(shadow, &info);
        if (info.group != 0)
            error = "the caster got no texture";
    }
    ~Scene() {
        HandleCloseSafe(shadow);
        AvShadowDestroy();
        AvShadowSetPref(0);
        HandleCloseSafe(model);
        MapUnload();
        FrameTestReset();
        ModelShutdown();
        if (device) {
            if (!recording)
                GrDeviceEndFrame(device);
            HandleClose(device);
        }
        if (recording)
            GrFakeUninstall();
        archive.Close();
    }

    void DrawShadow() { AvShadowDraw(shadow, model, at, 0, FRAME, 1, 100); }
    void DrawModel(CArray<HGrModel>* list) {
        ModelRender(model, FRAME, list, 0);
        GrModelCaptureTransformsList(list->Count(), list->Ptr());
        GrDeviceDrawModels(device, list->Count(), list->Ptr(), 0);
        list->Clear();  // ModelRender lends its entries
    }
    void ReadShadow(std::vector<uint32_t>* texels) {
        GrDeviceSetRenderTarget(device, info.texture, 0);
        GrDeviceReadFrame(device, GR_FORMAT_ARGB8888, {SHADOW_SIDE, SHADOW_SIDE}, texels->data());
        GrDeviceSetRenderTarget(device, nullptr, 1);
    }
    void ReadFrame(std::vector<uint32_t>* pixels) {
        GrDeviceReadFrame(device, GR_FORMAT_ARGB8888, {W, H}, pixels->data());
    }
};

void Report(benchmark::State& state, double shadow, double model) {
    state.counters["shadow_us"] = shadow * 1e6;
    state.counters["model_us"] = model * 1e6;
    state.counters["shadow/model"] = model > 0 ? shadow / model : 0;
}

// On the game's device: each side with its pixels read back, less the read.
void BM_AvShadowRenderBesideOneDrawDevice(benchmark::State& state) {
    Scene scene(false);
    if (scene.error) {
        state.SkipWithError(scene.error);
        return;
    }
    std::vector<uint32_t> texels(SHADOW_SIDE * SHADOW_SIDE), pixels(W * H);
    CArray<HGrModel> list;
    // The device makes its programs at their first draws (the OpenGL one
    // compiles them): before the timing, or a first iteration of that
    // alone can be the whole run.
    for (int k = 0; k < 3; ++k) {
        scene.DrawShadow();
        scene.ReadShadow(&texels);
        scene.DrawModel(&list);
        scene.ReadFrame(&pixels);
        GrDeviceEndFrame(scene.device);
    }
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("shadow", 1, [&] {
            scene.DrawShadow();
            scene.ReadShadow(&texels);
        });
        ratio.Time("shadow read", 1, [&] { scene.ReadShadow(&texels); });
        ratio.Time("model", 1, [&] {
            scene.DrawModel(&list);
            scene.ReadFrame(&pixels);
        });
        ratio.Time("model read", 1, [&] { scene.ReadFrame(&pixels); });
        GrDeviceEndFrame(scene.device);
    }
    const double shadow = ratio.Median("shadow") - ratio.Median("shadow read");
    const double model = ratio.Median("model") - ratio.Median("model read");
    Report(state, shadow, model);
    state.counters["shadow_read_us"] = ratio.Median("shadow read") * 1e6;
    state.counters["model_read_us"] = ratio.Median("model read") * 1e6;
    list.Free();
}
BENCHMARK(BM_AvShadowRenderBesideOneDrawDevice)->Unit(benchmark::kMicrosecond);

// Through the recording driver: our own work and the core's.
void BM_AvShadowRenderBesideOneDrawRecording(benchmark::State& state) {
    Scene scene(true);
    if (scene.error) {
        state.SkipWithError(scene.error);
        return;
    }
    CArray<HGrModel> list;
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("shadow", 1, [&] { scene.DrawShadow(); });
        ratio.Time("model", 1, [&] {
            scene.DrawModel(&list);
            GrDeviceFlush(scene.device);
        });
        // The recording driver keeps every command and draw it ran:
        // emptied between batches, so neither side pays for records grown
        // by thousands of frames before it.
        GrFakeClearRecord();
        GrTestClearDrawn(scene.device);
    }
    Report(state, ratio.Median("shadow"), ratio.Median("model"));
    list.Free();
}
BENCHMARK(BM_AvShadowRenderBesideOneDrawRecording)->Unit(benchmark::kMicrosecond);

}  // namespace
