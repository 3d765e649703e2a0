// Rendering a 2,000-frame interface through the content layers and the
// render cache: nothing changed, one frame's content changed, every frame's
// content changed. Time per rendered frame, and models drawn per frame.
//
//   build/bench/bench/bench_render --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "bench/ratio.h"

namespace {

constexpr unsigned PANELS = 40;
constexpr unsigned CONTROLS = 49;  // 40 panels of 49 controls and the window: 2,001 frames

// Each frame draws a background and a client-area rectangle.
int DrawProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_DRAW_BACKGROUND) {
        auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
        for (unsigned layer : {0u, 4u}) {
            if (!(rebuild->layers & (1u << layer)))
                continue;
            FrameContentRect rect{hdr->frameId, {0, 0, 4, 4}, 0xFF808080u, 0, layer, nullptr};
            FrameContentAddRect(&rect);
        }
    }
    return FrameDefProc(hdr, msg, out);
}

struct Interface {
    Interface() {
        GrFakeInstall();  // the recording driver stands in for the back end
        device = GrDeviceCreate();
        FrameInitialize(device);
        FrameSetWindowSize(1024, 768);
        frames.push_back(FrameCreate(0, 0, 0, DrawProc, nullptr));
        FrameSetPosition(frames[0], {10, 10}, {1000, 740});
        for (unsigned p = 0; p < PANELS; ++p) {
            uint32_t panel = FrameCreate(frames[0], 0, p, DrawProc, nullptr);
            FrameSetPosition(panel, {float(p % 8) * 120, float(p / 8) * 140}, {120, 140});
            frames.push_back(panel);
            for (unsigned c = 0; c < CONTROLS; ++c) {
                uint32_t control = FrameCreate(panel, 0, c, DrawProc, nullptr);
                FrameSetPosition(control, {float(c % 7) * 16, float(c / 7) * 18}, {14, 16});
                frames.push_back(control);
            }
        }
        FrameRender(0.016f);
        GrTestClearDrawn(device);
    }
    ~Interface() {
        FrameTestReset();
        HandleClose(device);
    }
    void Render(benchmark::State& state) {
        FrameRender(0.016f);
        state.PauseTiming();
        models += GrTestDrawn(device).size();
        GrTestClearDrawn(device);
        state.ResumeTiming();
    }
    HGrDevice device;
    std::vector<uint32_t> frames;
    size_t models = 0;
};

void Report(benchmark::State& state, const Interface& ui) {
    state.counters["frames"] = double(ui.frames.size());
    state.counters["models/render"] = double(ui.models) / double(state.iterations());
}

void BM_RenderUnchanged(benchmark::State& state) {
    Interface ui;
    for (auto _ : state)
        ui.Render(state);
    Report(state, ui);
}

void BM_RenderOneFrameChanged(benchmark::State& state) {
    Interface ui;
    size_t next = 0;
    for (auto _ : state) {
        FrameInvalidate(ui.frames[next++ % ui.frames.size()]);
        ui.Render(state);
    }
    Report(state, ui);
}

void BM_RenderAllFramesChanged(benchmark::State& state) {
    Interface ui;
    for (auto _ : state) {
        for (uint32_t id : ui.frames)
            FrameInvalidate(id);
        ui.Render(state);
    }
    Report(state, ui);
}

// The three side by side in one run, alternating: the counters give one
// frame's change over every frame's change, and the unchanged render's time
// (medians, bench/ratio.h). Drawing is timed too, as a render does it.
void BM_RenderChangeRatio(benchmark::State& state) {
    Interface ui;
    BenchRatio ratio;
    size_t next = 0;
    for (auto _ : state) {
        ratio.Time("unchanged", 1, [&] { FrameRender(0.016f); });
        ratio.Time("one", 1, [&] {
            FrameInvalidate(ui.frames[next++ % ui.frames.size()]);
            FrameRender(0.016f);
        });
        ratio.Time("all", 1, [&] {
            for (uint32_t id : ui.frames)
                FrameInvalidate(id);
            FrameRender(0.016f);
        });
        state.PauseTiming();
        GrTestClearDrawn(ui.device);
        state.ResumeTiming();
    }
    ratio.Report(state, "one", "all");
    ratio.Report(state, "unchanged", "all");
    state.counters["unchanged_ms"] = ratio.Median("unchanged") * 1e3;
    state.counters["one_ms"] = ratio.Median("one") * 1e3;
    state.counters["all_ms"] = ratio.Median("all") * 1e3;
}

}  // namespace

BENCHMARK(BM_RenderChangeRatio)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderOneFrameChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderAllFramesChanged)->Unit(benchmark::kMicrosecond);
