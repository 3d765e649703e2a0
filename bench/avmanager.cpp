// The agent-view manager's frame beside the models it draws: 300 views on
// the default map, each drawing one animated model, through the manager's
// update and render passes (with the caller closing the duplicates it was
// handed), and ModelRender of the same 300 models alone. Both sides render
// the same models with the same elapsed time, so both do the same model
// work (posing included) and the passes' surplus is the manager's own. One
// benchmark alternates the two batches; "passes/models" is the ratio of the
// medians and "share" the manager's own part, (passes - models) / models
// (aim: at most 0.3).
//
// Measured with seven other builds and benchmarks loading the machine
// (load average 11-15 on 8 cores), five runs of 5 s alternating with the
// build before: passes 62-79 us beside models 45-55 us, share 0.38-0.50
// (median 0.40); before, 68-90 us beside 48-58 us, share 0.42-0.57
// (median 0.56). The timings swing with the load; the instruction counts
// do not (callgrind, per frame of 300 views): the update pass 84 K (before
// 108 K), the render pass around the views' Render 70 K (72 K), the caller
// closing its duplicates 12 K (14.5 K); together 0.27 of ModelRender's
// 612 K (0.32 before). The manager's instructions run slower than the
// model's (an atomic reference count per duplicate and per close, the
// handle lock, a view and an engine agent read per step), so its share of
// the time stays above its share of the instructions.
//
// What is left of the manager's own, in instructions per view and frame:
// - the update pass, 281: reading the engine agent's point 105 and facing
//   (the view's Turn, 68), the view's own Update 67 (the comparisons and
//   the focus distance), the filing check 30, the loop 11. A view whose
//   agent stands still still asks the engine for both: skipping them needs
//   a change stamp in the engine agent that every motion change bumps.
// - the render pass, 232: the caller's duplicate 68 (a handle record and a
//   reference), keeping the last pass's reference of what the view drew
//   again 51, the view's bookkeeping 39, stamping the seen views and
//   sweeping the last pass's list 63; once a frame the characters' render
//   target reset with its two flushes and the visibility query, about
//   1.6 K each; the reset takes about 1.5 us all the same (perf: the
//   driver runs the command). The back end re-applies the viewport and the
//   depth buffer on every reset, so the device may drop one that sets what
//   is set only when it knows that no command ran since the last.
// - the caller closing its duplicate, 41 (the reference and the record).
//
//   build/bench/bench/bench_avmanager   (from the source folder)
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/startup.h"
#include "bench/benchengine.h"
#include "bench/benchviews.h"
#include "bench/ratio.h"
#include "engine/agent/agentint.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/startup.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avmanager.h"

namespace {

constexpr unsigned VIEWS = 300;
constexpr float FRAME = 1.0f / 60;

void BenchCloseList(CArray<HGrModel>* list) {
    HandleCloseAll(list->Ptr(), list->Count());
    list->Clear();
}

void BM_AvManagerPassesBesideModelRender(benchmark::State& state) {
    BenchEngineStartOnce();
    GrFakeInstall();
    HGrDevice device = GrDeviceCreate();
    FrameInitialize(device);
    if (!BenchStartCrowdWorld(state))
        return;
    const CVector3 eye = {-2400, 0, -205}, target = {0, 0, -205};
    AvSetCamera(eye, target);
    BenchSetCamera(1.0f, 8000, 1, eye, target);

    // The views' models: one file of our generator.
    TestArchive archive;
    if (!archive.Open()) {
        state.SkipWithError("no archive");
        return;
    }
    std::vector<HModel> models = BenchMakeModelViews(0x5301, VIEWS, -225);
    if (!ModelIsBuilt(models[0])) {
        state.SkipWithError("the model did not build");
        return;
    }

    BenchRatio ratio;
    CArray<HGrModel> list;
    // Once through so every model is built and clean.
    ManagerUpdateAgents(FRAME);
    ManagerRenderAgents(FRAME, &list);
    BenchCloseList(&list);
    for (auto _ : state) {
        ratio.Time("passes", 1, [&] {
            ManagerUpdateAgents(FRAME);
            ManagerRenderAgents(FRAME, &list);
            BenchCloseList(&list);
        });
        ratio.Time("models", 1, [&] {
            for (HModel model : models)
                ModelRender(model, FRAME, &list, 0);
            list.Clear();  // ModelRender lends its entries
        });
    }
    if (ManagerGetDrawList().Count() != VIEWS)
        state.SkipWithError("not every view drew its model");
    ratio.Report(state, "passes", "models");
    const double passes = ratio.Median("passes"), drawn = ratio.Median("models");
    state.counters["passes_us"] = passes * 1e6;
    state.counters["models_us"] = drawn * 1e6;
    state.counters["share"] = drawn > 0 ? (passes - drawn) / drawn : 0;

    AvDestroyAll();
    for (HModel model : models)
        HandleClose(model);
    MapUnload();
    AgentTestReset();
    FrameTestReset();
    ModelShutdown();
    HandleClose(device);
    GrFakeUninstall();
    archive.Close();
}
BENCHMARK(BM_AvManagerPassesBesideModelRender)->Unit(benchmark::kMicrosecond);

}  // namespace
