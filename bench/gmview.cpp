// The game view's frame beside the calls it makes: 200 agent views on the
// default map, each drawing one animated model, and the game view driven
// through one frame's messages (tick 61, update 60, render 67 and the
// scene draw 49), beside the same frame made of the map's, the models',
// the agent views', the camera's and post-processing's calls alone, in
// the view's order and with the same arguments. The two batches alternate
// in one run; "view/calls" is the ratio of the medians and "own" the
// view's own part, (view - calls) / calls (aim: at most 0.1).
//
//   build/bench/bench/bench_gmview   (from the source folder)
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/rtl/prop.h"
#include "base/rtl/random.h"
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
#include "engine/services/postproc/postproc.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avmanager.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/game/gmviewint.h"

namespace {

constexpr unsigned VIEWS = 200;
constexpr float FRAME = 1.0f / 60;

// One frame through the view's messages, as the frame system sends them.
void ViewFrame(uint32_t view) {
    CFrame* frame = FrameFromId(view);
    FrameMsgTick tick{FRAME, FRAME};
    FrameSendInternal(frame, FRAME_MSG_TICK, &tick, nullptr);
    uint32_t result[2];
    FrameMsgUpdate update{FRAME, FRAME, result};
    FrameSendInternal(frame, FRAME_MSG_UPDATE, &update, nullptr);
    FrameMsgRender render{FRAME};
    FrameSendInternal(frame, FRAME_MSG_RENDER, &render, nullptr);
    FrameMsgCache cache{FRAME, 0, 0, 1, 1};
    FrameSendInternal(frame, FRAME_MSG_CACHE, &cache, nullptr);
}

// The same frame's calls alone.
void CallsFrame(CArray<HGrModel>* list) {
    AvUpdate(FRAME);
    float eye[3], target[3], fov = 0;
    GmCamUpdate(FRAME, eye, target, &fov);
    const CVector3 e{eye[0], eye[1], eye[2]}, t{target[0], target[1], target[2]}, up{0, 0, -1};
    AvSetCamera(e, t);
    ModelAdvanceTime(FRAME);
    CVector3 dir;
    MapUpdate(FRAME, e, t, up, &dir);
    ModelViewSetCamera(e, dir);
    MapEnvSetLightZone(1);
    unsigned first = 0, count = 0;
    AvRender(FRAME, list, &first, &count);
    GrModelSetCurrentLightZone(count, list->Ptr() + first);
    MapEnvSetLightZone(0);
    ModelViewPush();
    MapRenderReflection(FRAME, 0, nullptr);
    ModelViewPop();
    int clear = 0;
    uint32_t color = 0;
    MapRender({FRAME, list, nullptr, &clear, &color});
    GrDeviceFlush(nullptr);
    PostProcRender(list, nullptr, 1, clear ? color : GMVIEW_SKYLESS_CLEAR);
    HandleCloseAll(list->Ptr() + first, count);
    list->Clear();
}

void BM_GmViewFrameBesideItsCalls(benchmark::State& state) {
    BenchEngineStartOnce();
    // The archive is the process's default one: opened in the default
    // context, before the interface's.
    TestArchive archive;
    if (!archive.Open()) {
        state.SkipWithError("no archive");
        return;
    }
    PropContext* previous = PropContextGet();
    PropContext* context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
    PropContextSet(context);
    PropSet(PROP_SLOT_TEXT, TextContextCreate());
    PropSet(PROP_SLOT_RANDOM, RandomRecordDefault());
    GrFakeInstall();
    HGrDevice device = GrDeviceCreate();
    FrameInitialize(device);
    FrameSetWindowSize(1024, 768);
    if (!BenchStartCrowdWorld(state))
        return;

    // The views' models: one file of our generator.
    std::vector<HModel> models = BenchMakeModelViews(0x5302, VIEWS, -150);
    const float eye[3] = {-800, 0, -300}, target[3] = {0, 0, -40};
    GmViewSetCamera(eye, target);
    GmContextCreate();  // the interface's context, as the UI's start makes it
    const uint32_t view = FrameCreate(0, 0x80, 6, GmViewProc, nullptr);
    FrameSetPosition(view, {0, 0}, FrameGetScreenSize());
    FrameLayoutPass();
    GmCamSetAgent(1);

    BenchRatio ratio;
    CArray<HGrModel> list;
    for (int i = 0; i < 10; ++i) {
        ViewFrame(view);
        CallsFrame(&list);
    }
    for (auto _ : state) {
        ratio.Time("view", 20, [&] { ViewFrame(view); });
        ratio.Time("calls", 20, [&] { CallsFrame(&list); });
    }
    if (ManagerGetDrawList().Count() != VIEWS)
        state.SkipWithError("not every view drew its model");
    ratio.Report(state, "view", "calls");
    const double viewTime = ratio.Median("view"), calls = ratio.Median("calls");
    state.counters["view_us_per_frame"] = viewTime * 1e6 / 20;
    state.counters["calls_us_per_frame"] = calls * 1e6 / 20;
    state.counters["own"] = calls > 0 ? (viewTime - calls) / calls : 0;

    FrameDestroy(view);
    GmContextDestroy();
    AvDestroyAll();
    for (HModel model : models)
        HandleClose(model);
    MapUnload();
    AgentTestReset();
    FrameTestReset();
    ModelShutdown();
    HandleClose(device);
    GrFakeUninstall();
    PropContextSet(previous);
    PropContextDestroy(context);
    archive.Close();
}
BENCHMARK(BM_GmViewFrameBesideItsCalls)->Unit(benchmark::kMillisecond);

}  // namespace
