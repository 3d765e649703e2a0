// Far trees as impostors beside the same trees drawn as models: 2,000
// instances of the data set's tree, turned at random, stand in a field
// 4,000 to 10,000 units ahead of the camera (beyond their impostor
// distance of 3,000). Each iteration draws one frame of each kind through
// the model system, the graphics core, the Direct3D 9 back end and the
// software device at 640 x 480 and reads it back: ModelRender of every
// instance, then the draw. The impostors' pictures are rendered before the
// timing starts. Counter "models/impostors" is the ratio of the medians of
// alternating frames (bench/ratio.h). Aim: at least 3. On 8 processors
// under a load average of 11-14 it measured 4.9-5.6 (impostors 233-333 ms,
// models 1,300-1,650 ms a frame, 16 pictures held).
//
// The tree comes from the data set's description (tools/dataset/models.py)
// through the model generator as a disk file.
//
//   build/release/bench/bench_mdlimpostor --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/os/win32/exe/ostext.h"
#include "bench/benchengine.h"
#include "bench/ratio.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlimpostor.h"
#include "engine/model/model.h"
#include "engine/startup.h"

namespace {

constexpr unsigned W = 640, H = 480;
constexpr unsigned INSTANCES = 2000;

struct ImpostorScene {
    HGrDevice device = nullptr;
    std::vector<HModel> models;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(W * H);
    CArray<HGrModel> list;

    ImpostorScene() {
        setenv("QV_D3D9", "soft", 1);
        BenchEngineStartOnce();
        device = GrDeviceCreate(GR_INTERFACE_DX9, 0, nullptr);
        if (!device)
            return;
        GrDeviceSetMode(device, GR_MODE_WINDOWED);
        GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_WIDTH, W);
        GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, H);
        if (!GrDeviceValidate(device))
            return;
        ModelImpostorStartup();
        char desc[] = "/tmp/bench_mdlimp_desc.XXXXXX";
        char file[] = "/tmp/bench_mdlimp.XXXXXX";
        for (char* path : {desc, file}) {
            const int fd = mkstemp(path);
            if (fd >= 0)
                close(fd);
        }
        const std::string dump = std::string("python3 -c \"import sys, json; sys.path.insert(0, '" QV_SOURCE_DIR
                                             "/tools/dataset'); import models; json.dump(models.tree(), open('") +
                                 desc + "', 'w'))\"";
        const std::string generate =
            std::string("python3 " QV_SOURCE_DIR "/tools/dataset/mdlgen.py ") + desc + " " + file;
        if (std::system(dump.c_str()) != 0 || std::system(generate.c_str()) != 0)
            std::fprintf(stderr, "the tree could not be generated\n");
        std::u16string name(sizeof file, u'\0');
        name.resize(OsStrToWide(name.data(), file, unsigned(name.size())));
        ModelSetKeepFiles(1);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> angle(0, 6.2831853f);
        for (unsigned i = 0; i < INSTANCES; ++i) {
            const CVector3 p{4000 + float(i % 40) * 150, -3000 + float(i / 40) * 120, 0};
            HModel model = ModelCreate(name.c_str(), p, 0x20, nullptr);
            const float a = angle(random);
            ModelSetPosition(model, p, {std::cos(a), std::sin(a), 0}, {0, 0, -1});
            models.push_back(model);
        }
        std::remove(desc);
        std::remove(file);
    }
    ~ImpostorScene() {
        for (HModel model : models)
            HandleClose(model);
        ModelImpostorShutdown();
        ModelShutdown();
        // The device ends through its back end, which releases the software
        // device and its drawing threads (a thread left running at exit is
        // reported as a deadlock).
        if (device) {
            GrDeviceEndFrame(device);
            HandleClose(device);
        }
    }
    void Frame() {
        const CVector3 eye{0, 0, -300}, target{6000, 0, 0};
        ModelViewSetCamera(eye, {1, 0, 0.05f});
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, CVector3{0, 0, -1});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.2f, 40000, float(W) / float(H), GR_PERSPECTIVE_HORIZONTAL);
        list.Clear();
        for (HModel model : models)
            ModelRender(model, 0, &list, 0);
        GrModelCaptureTransformsList(list.Count(), list.Ptr());
        GrDeviceClear(device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
        GrDeviceDrawModels(device, list.Count(), list.Ptr(), 0);
        GrDeviceReadFrame(device, GR_FORMAT_ARGB8888, {W, H}, pixels.data());
        GrDeviceEndFrame(device);
    }
};

void BM_ModelImpostorsBesideModels(benchmark::State& state) {
    // Made and ended inside the benchmark: at the program's exit the model
    // system's state may already be gone.
    ImpostorScene s_scene;
    if (!s_scene.device || !ModelImpostorAvailable()) {
        state.SkipWithError("no device with render targets");
        return;
    }
    s_scene.Frame();  // the pictures
    s_scene.Frame();
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("impostors", 1, [&] { s_scene.Frame(); });
        ModelDisableImpostors(1);
        ratio.Time("models", 1, [&] { s_scene.Frame(); });
        ModelDisableImpostors(0);
    }
    ratio.Report(state, "models", "impostors");
    state.counters["pictures"] = ModelImpostorTestCounter(IMP_COUNTER_TARGETS);
    state.counters["impostors_ms"] = ratio.Median("impostors") * 1000;
    state.counters["models_ms"] = ratio.Median("models") * 1000;
}
BENCHMARK(BM_ModelImpostorsBesideModels)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
