// For the benchmarks that set one frame of the interface beside another in
// one run: each iteration draws a batch of 4 frames with only the first
// shown, then a batch with only the second; "a/b" is the ratio of the
// median batches, "a_ms" and "b_ms" the medians of one frame.
#pragma once

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"

// A windowed Direct3D 9 device of width x height, validated; null, the
// benchmark told, when it cannot be made.
inline HGrDevice BenchMakeWindowedDevice(benchmark::State& state, unsigned width, unsigned height) {
    HGrDevice device = GrDeviceCreate(GR_INTERFACE_DX9, 0, nullptr);
    if (!device) {
        state.SkipWithError("no device");
        return nullptr;
    }
    GrDeviceSetMode(device, GR_MODE_WINDOWED);
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_WIDTH, width);
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, height);
    if (!GrDeviceValidate(device)) {
        state.SkipWithError("the device does not validate");
        HandleClose(device);
        return nullptr;
    }
    return device;
}

struct BenchShownFrame {
    const char* name;
    uint32_t frameId;
};

template <typename Fn>
void BenchAlternateFrames(benchmark::State& state, BenchShownFrame a, BenchShownFrame b, Fn&& drawFrame) {
    constexpr int batch = 4;
    BenchRatio ratio;
    for (auto _ : state) {
        FrameShow(b.frameId, 0);
        FrameShow(a.frameId, 1);
        ratio.Time(a.name, batch, drawFrame);
        FrameShow(a.frameId, 0);
        FrameShow(b.frameId, 1);
        ratio.Time(b.name, batch, drawFrame);
    }
    ratio.Report(state, a.name, b.name);
    state.counters[std::string(a.name) + "_ms"] = ratio.Median(a.name) * 1000 / batch;
    state.counters[std::string(b.name) + "_ms"] = ratio.Median(b.name) * 1000 / batch;
}
