// ModelRender of 10,000 clean static instances beside appending the same
// handles to an array: a clean instance should cost little more than the
// append (aim: at most 3x). The instances stand on an unreadable file, so
// they are unbuilt and draw the placeholder; the path that skips the
// animation step is the same for every clean instance. A clean render
// reads the handle's record and the instance's 32-byte record of the model
// system's dense table (two to a cache line), never the instance, and makes
// only tail calls, writing in place while the list has room. Its handles
// have chunks of the handle table of their own (HandleSetOwnPool), apart
// from the renderer models' handles made with each instance. On 8
// processors under a load average of 5-6 it takes 4.1-4.9x the append
// (5.2-5.6x with the handles among the renderer models'; 5.7-5.9x when the
// append also grew the list inline and saved six registers; 8-9x with a
// 64-byte record behind a function-local state and a full prologue; 14x
// when every render read the scattered instance's flags first). What is
// left was the chain handle record, slot, block, record, and the list's
// count that each call stores and the next one loads again. Measured
// again under a load average of about 20: 4.4-5.4x. With the dense tables
// one array each, found by the slot alone (one dependent load less than
// the blocks' table), under a load average of 10-11: 4.0-4.3x, against
// 4.3-5.2x for the blocks in alternate runs of the same minutes. What is
// left is the handle record, the slot and the record.
//
// An unbuilt instance is not what the game's clean static instances are:
// they are built. "BuiltRatio" measures those, instances of a one-triangle
// file whose one sequence has no length (a sequence that runs marks its
// instance dirty each render, so the whole animation step runs). When a
// built instance took its detail level at each render (its distance to
// the view's eye against its skeleton's first cylinder, one division) it
// cost 29-41x the append under a load average of 11-16, most of it the
// cylinder behind the instance's record and the division's latency. The
// level now holds while neither the instance nor the eye moved: each
// distinct eye of the view stack's top gets a number (the last eight keep
// theirs, so a scene that pushes, sets and pops the same camera every
// frame keeps it), the instance's hot record holds the number its level
// was taken under, and a clean built instance whose number matches is
// appended from its hot record as an unbuilt one is, behind the same one
// branch. Under a load average of 10-20 the built instances took 4.4-5.8x
// the append and the unbuilt ones 4.1-5.9x, over 14 runs each, alone and
// side by side in one process; which of the two reads higher changes from
// run to run. (With a second branch for the built ones, taken after the
// unbuilt test failed: 5.9-6.6x.) (An animated instance that stands still keeps its
// level the same way and skips the distance in its step.) What is left is
// the same for both: the handle record, the slot and the hot record.
//
//   build/bench/bench/bench_model --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "base/os/win32/exe/ostext.h"
#include "base/startup.h"
#include "bench/benchengine.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/model/model.h"
#include "engine/startup.h"
#include "bench/ratio.h"

namespace {

constexpr unsigned INSTANCES = 10000;

// A static model of one triangle on one bone, from the model generator
// (tools/dataset/mdlgen.py), written to path; false when it failed.
bool ModelBenchWriteStatic(const char* path) {
    char desc[] = "/tmp/bench_model_desc.XXXXXX";
    const int fd = mkstemp(desc);
    if (fd < 0)
        return false;
    close(fd);
    if (FILE* f = std::fopen(desc, "wb")) {
        std::fputs(R"({"texturePaths": ["a.dds"], "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 0}]},
            "geometry": {"geosets": [{"material": 0, "indices": [[0, 1, 2]], "vertexFlags": 5,
                "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]}],
                "layered": [{"layers": [{"op": 0}]}]}})",
                   f);
        std::fclose(f);
    }
    const std::string command = std::string("python3 " QV_SOURCE_DIR "/tools/dataset/mdlgen.py ") + desc + " " + path;
    const bool ok = std::system(command.c_str()) == 0;
    std::remove(desc);
    return ok;
}

struct ModelBenchSystem {
    // built: instances of a static model file that builds; else of an
    // unreadable file, unbuilt, drawing the placeholder.
    explicit ModelBenchSystem(bool built = false) {
        BenchEngineStartOnce();
        GrFakeInstall();
        device = GrDeviceCreate();
        char path[] = "/tmp/bench_model.XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        if (built && !ModelBenchWriteStatic(path))
            std::fprintf(stderr, "mdlgen failed\n");
        std::u16string name(sizeof path, u'\0');
        name.resize(OsStrToWide(name.data(), path, unsigned(name.size())));
        ModelSetKeepFiles(1);
        CArray<HGrModel> list;
        for (unsigned i = 0; i < INSTANCES; ++i) {
            HModel model = ModelCreate(name.c_str(), {float(i), 0, 0}, 0x20, nullptr);
            ModelRender(model, 0, &list, 0);  // the first render makes it clean
            models.push_back(model);
        }
        std::remove(path);
    }
    ~ModelBenchSystem() {
        for (HModel model : models)
            HandleClose(model);
        ModelShutdown();
        HandleClose(device);
    }
    HGrDevice device;
    std::vector<HModel> models;
};

void BM_ModelRenderCleanStatic(benchmark::State& state) {
    ModelBenchSystem system;
    CArray<HGrModel> list;
    for (auto _ : state) {
        list.Clear();
        for (HModel model : system.models)
            ModelRender(model, 0, &list, 0);
        benchmark::DoNotOptimize(list.Ptr());
    }
}
BENCHMARK(BM_ModelRenderCleanStatic)->Unit(benchmark::kMicrosecond);

void BM_ModelAppendHandles(benchmark::State& state) {
    ModelBenchSystem system;
    CArray<HGrModel> list;
    for (auto _ : state) {
        list.Clear();
        for (HModel model : system.models)
            list.Add(model);
        benchmark::DoNotOptimize(list.Ptr());
    }
}
BENCHMARK(BM_ModelAppendHandles)->Unit(benchmark::kMicrosecond);

// Render against append in alternating batches of one run (bench/ratio.h):
// "render/append" is the ratio of their median times, which the machine's
// load moves little.
void RenderAgainstAppend(benchmark::State& state, const ModelBenchSystem& system) {
    CArray<HGrModel> list;
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("render", 20, [&] {
            list.Clear();
            for (HModel model : system.models)
                ModelRender(model, 0, &list, 0);
            benchmark::DoNotOptimize(list.Ptr());
        });
        ratio.Time("append", 20, [&] {
            list.Clear();
            for (HModel model : system.models)
                list.Add(model);
            benchmark::DoNotOptimize(list.Ptr());
        });
    }
    ratio.Report(state, "render", "append");
}

void BM_ModelRenderRatio(benchmark::State& state) {
    ModelBenchSystem system;
    RenderAgainstAppend(state, system);
}
BENCHMARK(BM_ModelRenderRatio)->Unit(benchmark::kMillisecond);

// The same with instances that are built: a clean static built instance
// whose detail level holds (the eye has not moved) is only appended too.
void BM_ModelRenderBuiltRatio(benchmark::State& state) {
    ModelBenchSystem system(true);
    if (!system.models.empty() && !ModelIsBuilt(system.models[0])) {
        state.SkipWithError("the model is not built");
        return;
    }
    RenderAgainstAppend(state, system);
}
BENCHMARK(BM_ModelRenderBuiltRatio)->Unit(benchmark::kMillisecond);

}  // namespace
