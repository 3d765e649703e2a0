// ModelRender of 10,000 clean static instances beside appending the same
// handles to an array: a clean instance should cost little more than the
// append (aim: at most 3x). Both sides do the same list work, a CArray Add
// with its growth check. "Ratio" renders unbuilt instances (they stand on
// an unreadable file and draw the placeholder); "BuiltRatio" built ones,
// of a one-triangle file whose one sequence has no length (a sequence that
// runs marks its instance dirty each render, so the whole animation step
// runs). A clean built instance keeps its detail level while neither it
// nor the view's eye moved: each distinct eye of the view stack's top gets
// a number (the last eight keep theirs), and the hot record holds the
// number it was last found clean under.
//
// What was tried, in order, with the ratios measured on 8 processors under
// a load average of 5-20 (ratios of median batch times, alternating): 14x
// when every render read the scattered instance's flags first; 8-9x with a
// 64-byte record behind a function-local state and a full prologue;
// 29-41x for built instances that took their level at each render (the
// cylinder behind the instance and a division); 4.1-5.9x with a 32-byte
// hot record in one dense array found by the handle record's slot, the
// handles in chunks of their own (HandleSetOwnPool), a call that made only
// tail calls and wrote the list in place (about 50 instructions per
// instance against 12 for the append, by callgrind and the disassembly).
//
// Now the clean path is inline in the caller (model.h): the handle's record
// is checked, the hot record read, and the instance appended with the same
// CArray Add when it is clean under the eye in use, draws one renderer
// model and the list has room; anything else (a bad handle, a step to run,
// a hidden or effect model, a list to grow) goes to ModelRenderFull. An
// unbuilt instance is marked clean under the eye as a built one is, so
// both pass the same tests (flags, eye, opacity, effect model, room).
// Callgrind: 29.8 instructions per instance against 12.0 for the append.
// Sixteen runs: under a load average of 19-22, 2.5-3.2x for the unbuilt
// instances and 2.5-3.1x for the built ones; under 13-15, 2.6-3.3x and
// 2.7-3.1x (medians about 3.0x both times); before the change, under a
// load average of 22 the same morning, 4.2-6.5x. With 1,000 instances the
// ratios are the same, so what is left is not the tables' size but the
// work of each call, by perf annotate: the handle's record (its object,
// key and slot) and the hot record, which the append does not read, whose
// first loads stall the branches after them (15% and 16% of the samples),
// and 18 instructions of checks and addressing.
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
