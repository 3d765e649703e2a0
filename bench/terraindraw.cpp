// The terrain's per-frame update beside drawing the same frame.
//
// A 1024 x 1024-sample map of rolling hills; a camera flies a fixed path
// across it, 1500 units up and looking ahead. Each iteration is one frame:
// TrnUpdate with the run flag (its queued work under the frame budget),
// then the collected chunk models drawn through the graphics core, the
// Direct3D 9 back end and the software device at 640 x 480 and read back,
// each timed on its own. Counters: the median and the worst frame of each
// (ms) and "update/draw", the ratio of the medians. Aim: the update under
// a quarter of the draw.
//
//   build/release-bench/bench/bench_terraindraw --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench/ratio.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/map/mapvis.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnupdate.h"
#include "engine/startup.h"

namespace {

constexpr unsigned W = 640, H = 480;
constexpr float SIDE = 1024 * 96.0f;

struct Scene {
    HGrDevice device = nullptr;
    CTerrain* terrain = nullptr;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(W * H);

    Scene() {
        setenv("QV_D3D9", "soft", 1);
        EngineStartup();
        device = GrDeviceCreate(GR_INTERFACE_DX9, 0, nullptr);
        if (!device)
            return;
        GrDeviceSetMode(device, GR_MODE_WINDOWED);
        GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_WIDTH, W);
        GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, H);
        if (!GrDeviceValidate(device))
            return;
        terrain = TrnCreate(CRect{0, 0, SIDE, SIDE}, 0);
        for (uint32_t y = 0; y <= terrain->dims.y; ++y)
            for (uint32_t x = 0; x <= terrain->dims.x; ++x)
                terrain->mapMgr.m_heights.At(x, y) =
                    -300 - 900 * std::sin(float(x) * 0.021f) * std::cos(float(y) * 0.017f) -
                    250 * std::sin(float(x + 3 * y) * 0.09f);
        TrnMapComputeAllHeightRanges(&terrain->mapMgr);
        MapVisSetAll();
    }
    // The terrain's models and the device go before the graphics core's
    // exit checks run (its frustum snapshots go with the last device).
    ~Scene() {
        if (terrain)
            TrnDestroy(terrain);
        if (device) {
            GrFakeInstall();  // the recording driver for the device's end: no window is left to close
            HandleClose(device);
            GrFakeUninstall();
        }
    }
    // Frame k of the path: along a diagonal, gently weaving.
    static void Camera(unsigned k, CVector3* eye, CVector3* target) {
        const float t = float(k % 4000) * 20.0f;
        const float x = 8000 + t, y = SIDE - 8000 - t + 3000 * std::sin(t * 0.0004f);
        *eye = CVector3{x, y, -1500};
        *target = CVector3{x + 3000, y - 3000, -200};
    }
    void Draw(const CVector3& eye, const CVector3& target) {
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, CVector3{0, 0, -1});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.0f, 40000, float(W) / float(H), GR_PERSPECTIVE_HORIZONTAL);
        CArray<HHandle> models;
        TrnRender(terrain, 0, &models);
        GrModelCaptureTransformsList(models.Count(), models.Ptr());
        GrDeviceClear(device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
        GrDeviceDrawModels(device, models.Count(), models.Ptr(), 0);
        GrDeviceReadFrame(device, GR_FORMAT_ARGB8888, {W, H}, pixels.data());
        GrDeviceEndFrame(device);
    }
};

Scene& TheScene() {
    static Scene s_scene;
    return s_scene;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void UpdateBesideDraw(benchmark::State& state) {
    Scene& scene = TheScene();
    if (!scene.terrain) {
        state.SkipWithError("no device or terrain");
        return;
    }
    BenchRatio ratio;
    double worst[2] = {0, 0};
    unsigned frame = 0;
    CVector3 eye, target;
    // The first frames build the whole window; the path starts settled.
    Scene::Camera(0, &eye, &target);
    for (int k = 0; k < 200 && (k == 0 || scene.terrain->tasks.m_count); ++k)
        TrnUpdate(scene.terrain, eye, target, 1);
    for (auto _ : state) {
        Scene::Camera(++frame, &eye, &target);
        auto start = std::chrono::steady_clock::now();
        TrnUpdate(scene.terrain, eye, target, 1);
        const double update = Seconds(start);
        start = std::chrono::steady_clock::now();
        scene.Draw(eye, target);
        const double draw = Seconds(start);
        ratio.Add("update", update);
        ratio.Add("draw", draw);
        worst[0] = std::max(worst[0], update);
        worst[1] = std::max(worst[1], draw);
    }
    state.counters["update_ms"] = 1000 * ratio.Median("update");
    state.counters["draw_ms"] = 1000 * ratio.Median("draw");
    state.counters["update_worst_ms"] = 1000 * worst[0];
    state.counters["draw_worst_ms"] = 1000 * worst[1];
    ratio.Report(state, "update", "draw");
}

}  // namespace

BENCHMARK(UpdateBesideDraw)->Unit(benchmark::kMillisecond)->Iterations(600);
