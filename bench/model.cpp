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

struct ModelBenchSystem {
    ModelBenchSystem() {
        BenchEngineStartOnce();
        GrFakeInstall();
        device = GrDeviceCreate();
        char path[] = "/tmp/bench_model.XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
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

// The two in alternating batches of one run (bench/ratio.h): "render/append"
// is the ratio of their median times, which the machine's load moves little.
void BM_ModelRenderRatio(benchmark::State& state) {
    ModelBenchSystem system;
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
BENCHMARK(BM_ModelRenderRatio)->Unit(benchmark::kMillisecond);

}  // namespace
