// The progress looks: 200 stat bars with a text, their values changing
// and their fills fading between skins, ticked and rendered each frame,
// against the same bars drawn by the engine bar's own look in the same run.
// Time per rendered frame; the ratio of the two is what to watch.
//
//   build/bench/bench/bench_progress --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "base/rtl/prop.h"
#include "base/startup.h"
#include "engine/startup.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlprogress.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/text/text.h"
#include "qv/ui/controls/uictlprogress.h"

namespace {

constexpr unsigned BARS = 200;

struct System {
    System() {
        static bool s_started = [] {
            BaseStartup();
            EngineStartup();
            return true;
        }();
        (void)s_started;
        GrFakeInstall();
        device = GrDeviceCreate();
        FrameInitialize(device);
        FrameSetWindowSize(1024, 768);
        previous = PropContextGet();
        context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
        PropContextSet(context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
    }
    ~System() {
        FrameTestReset();
        HandleClose(device);
        PropContextSet(previous);
        PropContextDestroy(context);
        GrFakeUninstall();
    }
    HGrDevice device;
    PropContext* previous;
    PropContext* context;
};

void Run(benchmark::State& state, FrameProc proc, bool stat) {
    System system;
    uint32_t bars[BARS];
    for (unsigned i = 0; i < BARS; ++i) {
        bars[i] = FrameCreate(0, CTL_PROGRESS_STYLE_TEXT_COUNT, i, proc, nullptr);
        FrameSetPosition(bars[i], {float(i % 5) * 200, float(i / 5) * 19}, {190, 19});
        if (stat)
            FrameSendMsg(bars[i], UI_CTL_PROGRESS_MSG_STAT_SKIN, reinterpret_cast<void*>(uintptr_t(i % 9)), nullptr);
    }
    FrameLayoutPass();
    FrameRender(0);
    unsigned frame = 0;
    for (auto _ : state) {
        ++frame;
        for (unsigned i = 0; i < BARS; ++i) {
            FrameSendMsg(bars[i], CTL_PROGRESS_MSG_SET_CURR, reinterpret_cast<void*>(uintptr_t((frame + i) % 101)),
                         nullptr);
            // Every tenth frame a tenth of the bars change skin and fade.
            if (stat && (frame + i) % 10 == 0)
                FrameSendMsg(bars[i], UI_CTL_PROGRESS_MSG_STAT_SKIN,
                             reinterpret_cast<void*>(uintptr_t((frame + i) % 9)), nullptr);
        }
        FrameMsgTick tick{1.0f / 60, 1.0f / 60};
        FrameBroadcastInternal(FRAME_MSG_TICK, &tick, nullptr);
        FrameRender(1.0f / 60);
        GrDeviceEndFrame(system.device);
    }
    // The text layer of the last bar, to see that both draw their texts.
    const HGrModel* texts = nullptr;
    state.counters["text_models"] = double(FrameContentGetModels(bars[BARS - 1], stat ? 8 : 6, &texts));
    state.counters["us_per_frame"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate |
                                                        benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_ProgressEngineLook(benchmark::State& state) {
    Run(state, CtlProgressProc, false);
}

void BM_ProgressStatLook(benchmark::State& state) {
    Run(state, UiCtlProgressStatProc, true);
}

BENCHMARK(BM_ProgressEngineLook)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgressStatLook)->Unit(benchmark::kMicrosecond);

}  // namespace
