// The frame tree: build 5,000 frames (a window of 50 panels of 99 controls
// each, anchored in every way), lay them out after a screen-size change,
// and destroy them. Time per frame for each step.
//
//   build/bench/bench/bench_frames --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"

namespace {

// Times three steps in the life of a 5,000-frame tree: building it, laying it out again after a
// change, and destroying it. Each benchmark makes its own System, which sets up the frame code on
// a fake graphics device and resets it at the end, then uses the same tree builder. Work around
// the measured step, such as the first layout or the clean-up, runs outside the loop or with the
// clock paused.
constexpr unsigned PANELS = 50;
constexpr unsigned CONTROLS = 99;  // so panels and controls are 4,950 + 50 = 5,000 frames
constexpr unsigned FRAMES = PANELS * (CONTROLS + 1);

int ControlProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_CLIENT_INSETS)
        *static_cast<FrameRectF*>(out) = {2, 2, 2, 2};
    return FrameDefProc(hdr, msg, out);
}

// Panels stand in a 10 by 5 grid of 80 x 100 cells, so panel 23 goes to {240, 200}. Controls cycle
// through four anchor flag values; c / 8 is an integer division, giving rows 0 to 12. The window
// itself is a further frame that FRAMES leaves out.
uint32_t BuildTree() {
    uint32_t window = FrameCreate(0, 0, 0, ControlProc, nullptr);
    FrameSetAnchoredPosition(window, {20, 20}, {900, 700}, 0x1E);
    for (unsigned p = 0; p < PANELS; ++p) {
        uint32_t panel = FrameCreate(window, 0, p, ControlProc, nullptr);
        FrameSetPosition(panel, {float(p % 10) * 80, float(p / 10) * 100}, {80, 100});
        for (unsigned c = 0; c < CONTROLS; ++c) {
            uint32_t control = FrameCreate(panel, 0, c, ControlProc, nullptr);
            uint32_t flags = (c % 4 == 0) ? 0x1E : (c % 4 == 1) ? 0x6 : (c % 4 == 2) ? 0x18 : 0;
            FrameSetAnchoredPosition(control, {float(c % 8), float(c / 8)}, {8, 6}, flags);
        }
    }
    return window;
}

struct System {
    System() {
        GrFakeInstall();  // the recording driver stands in for the back end
        device = GrDeviceCreate();
        FrameInitialize(device);
        FrameSetWindowSize(1024, 768);
    }
    ~System() {
        // The frame code was given the device, so it is reset before the handle is closed.
        FrameTestReset();
        HandleClose(device);
    }
    HGrDevice device;
};

void BM_FrameCreate(benchmark::State& state) {
    System system;
    for (auto _ : state) {
        uint32_t window = BuildTree();
        // Clears the tree away untimed, so each build starts without the previous one.
        state.PauseTiming();
        FrameDestroy(window);
        FrameTickReleaseIds();
        FrameLayoutPass();
        state.ResumeTiming();
    }
    // An inverted rate is seconds per frame: 10 builds in 50 ms are 50,000 frames, which gives
    // 1e-6, printed as 1u.
    state.counters["us_per_frame"] = benchmark::Counter(
        double(FRAMES) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_FrameLayoutAfterScreenSize(benchmark::State& state) {
    System system;
    uint32_t window = BuildTree();
    FrameLayoutPass();
    bool big = false;
    for (auto _ : state) {
        // The System starts at 1024 x 768, so the first step goes to 1600 x 1200 and each pass
        // sees a new size.
        big = !big;
        FrameSetWindowSize(big ? 1600 : 1024, big ? 1200 : 768);
        FrameLayoutPass();
    }
    FrameDestroy(window);
    state.counters["us_per_frame"] = benchmark::Counter(
        double(FRAMES) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// One control changed: the pass costs the changed frame, not the tree.
void BM_FrameLayoutOneChange(benchmark::State& state) {
    System system;
    uint32_t window = BuildTree();
    FrameLayoutPass();
    uint32_t panel = FrameGetChild(window, 7);
    uint32_t control = FrameGetChild(panel, 5);
    float width = 8;
    for (auto _ : state) {
        // The control was built 8 wide, so even the first step is a real change.
        width = width == 8 ? 9 : 8;
        FrameSetWidth(control, width);
        FrameLayoutPass();
    }
    FrameDestroy(window);
}

void BM_FrameDestroy(benchmark::State& state) {
    System system;
    for (auto _ : state) {
        state.PauseTiming();
        uint32_t window = BuildTree();
        FrameLayoutPass();
        state.ResumeTiming();
        FrameDestroy(window);
        state.PauseTiming();
        FrameTickReleaseIds();
        state.ResumeTiming();
    }
    state.counters["us_per_frame"] = benchmark::Counter(
        double(FRAMES) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

BENCHMARK(BM_FrameCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameLayoutAfterScreenSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameLayoutOneChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameDestroy)->Unit(benchmark::kMillisecond);

}  // namespace
