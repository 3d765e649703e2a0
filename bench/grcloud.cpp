// Particle clouds: one frame of a cloud of 10,000 particles (lifetime 1 s,
// 10,000 made a second, sixty frames a second): the update (simulation,
// emission, bounds) and the draw request writing camera-facing quads, with
// and without the depth sort. Beside it the depth sort's quicksort and
// std::sort on the same 10,000 keys, timed batch by batch in one run
// (counter "quicksort/std_sort", the ratio of their medians).
//
//   build/bench/bench/bench_grcloud --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/ratio.h"
#include "engine/gr/grcloud.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"

namespace {

constexpr unsigned PARTICLES = 10000;
constexpr float FRAME = 1.0f / 60;

struct Scene {
    Scene() {
        GrFakeInstall();
        device = GrDeviceCreate();
        cloud = GrCloudCreate(0, 0.2f, {0, 0, -1}, {0, 0, 0}, 0.1f, 1, 1, 0, nullptr,
                              GR_CLOUD_QUAD_GEOMETRY);
        GrCloudAddEmitter(cloud, GR_CLOUD_SHAPE_SPHERE, 1.0f / PARTICLES, 0, 2, {0, 0, 1}, 0, 0,
                          0, 0, 0, 1, 1, 2);
        const float times[] = {0, 0.5f, 1};
        const uint32_t colors[] = {0xFFFFFFFF, 0x80FF8000, 0x00000000};
        const float scales[] = {1, 2, 0.5f};
        GrCloudSetColorRamp(cloud, 3, times, colors);
        GrCloudSetScaleRamp(cloud, 3, times, scales);
        // A second of frames: the steady state.
        for (int i = 0; i < 60; ++i)
            Step();
        GrMatrixIdentity(&model);
        GrMatrixLookTo(&camera, {5, -7, 3}, {-5, 7, -3}, {0, 0, 1});
    }
    ~Scene() {
        HandleClose(cloud);
        HandleClose(device);
        GrFakeUninstall();
    }
    void Step() {
        const uint32_t emit = 1;
        GrCloudUpdate(cloud, FRAME, 1, &emit);
    }
    void Output(uint32_t requestFlags) {
        CIGrCloud* ptr = IGrCloudFromHandle(cloud);
        vertices.resize(ptr->GetVertexCount());
        indices.resize(ptr->GetIndexCount());
        uint32_t result;
        ptr->OutputVertices(uint32_t(vertices.size()), vertices.data(), GR_EFFECT_FVF,
                            uint32_t(indices.size()), indices.data(), &model, &camera, &result,
                            requestFlags);
        benchmark::DoNotOptimize(vertices.data());
    }
    HGrDevice device;
    HGrCloud cloud;
    GrMatrix model, camera;
    std::vector<GrEffectVertex> vertices;
    std::vector<uint16_t> indices;
};

Scene& TheScene() {
    static Scene s_scene;
    return s_scene;
}

void Frame(benchmark::State& state, uint32_t requestFlags) {
    Scene& scene = TheScene();
    size_t particles = 0;
    for (auto _ : state) {
        scene.Step();
        scene.Output(requestFlags);
        particles += IGrCloudFromHandle(scene.cloud)->m_particleArray.size();
    }
    state.counters["particles"] = double(particles) / double(state.iterations());
    state.counters["particles/s"] =
        benchmark::Counter(double(particles), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(Frame, unsorted, 0u)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Frame, sorted, 0x20000u)->Unit(benchmark::kMicrosecond);

void UpdateOnly(benchmark::State& state) {
    Scene& scene = TheScene();
    for (auto _ : state)
        scene.Step();
}
BENCHMARK(UpdateOnly)->Unit(benchmark::kMicrosecond);

// The depth keys of the cloud's particles as the draw computes them.
std::vector<GrCloudSortKey> Keys() {
    Scene& scene = TheScene();
    const std::vector<GrCloudParticle>& particles =
        IGrCloudFromHandle(scene.cloud)->m_particleArray;
    std::vector<GrCloudSortKey> keys;
    const GrMatrix& v = scene.camera;
    for (uint32_t i = 0; i < particles.size(); ++i) {
        const CVector3& p = particles[i].position;
        keys.push_back({v.m[2][0] * p.x + v.m[2][1] * p.y + v.m[2][2] * p.z, i});
    }
    return keys;
}

void SortBeside(benchmark::State& state) {
    const std::vector<GrCloudSortKey> original = Keys();
    std::vector<GrCloudSortKey> work;
    BenchRatio ratio;
    auto run = [&](bool standard) {
        work = original;
        if (standard)
            std::sort(work.begin(), work.end(),
                      [](const GrCloudSortKey& a, const GrCloudSortKey& b) { return a.key > b.key; });
        else
            GrCloudSortKeys(work.data(), unsigned(work.size()));
        benchmark::DoNotOptimize(work.data());
    };
    for (auto _ : state) {
        ratio.Time("quicksort", 10, [&] { run(false); });
        ratio.Time("std_sort", 10, [&] { run(true); });
    }
    ratio.Report(state, "quicksort", "std_sort");
    state.counters["keys"] = double(original.size());
}
BENCHMARK(SortBeside)->Unit(benchmark::kMillisecond);

}  // namespace
