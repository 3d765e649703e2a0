// Model draw batches: one GrDeviceDrawModels call over 2,000 models of five
// submodels (10,000) spread over the 16 drawable sort groups, 200 material
// data ids and 500 texture set ids at random depths, through a back end
// that takes every buffer without reading it; counter "submodels/s" covers
// queueing (culling included), depth tables, sorting and writing. Beside it
// the two sorts without depth tables (far first; by state) on the same
// 10,000 keys, by the batches' quicksort and by std::sort.
//
//   build/bench/bench/bench_grbatch --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/gr/grbatch.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grtest.h"
#include "engine/gr/img/img.h"

namespace {

constexpr unsigned MODELS = 2000, SUBMODELS = 5, DATA_IDS = 200, SET_IDS = 500;

uint32_t TakeAll(uint32_t, uint32_t, const void*) {
    return DDI_OK;
}

struct Scene {
    Scene() {
        ImgStartup();  // the texture blitters
        GrFakeInstall();  // answers the device's creation
        device = GrDeviceCreate();
        GrDdiSetEntry(GR_INTERFACE_DX9, TakeAll);
        const float square[4] = {0, 0, 1, 1};
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformTranslate(GR_TRANSFORM_VIEW, {0, 0, 1});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 2);
        HGrMaterial material = GrMaterialCreateSolidColorFlags(0xFFFFFFFF, 0, 0);
        const float v[] = {0, 0, 0, 0.01f, 0, 0, 0.01f, 0.01f, 0, 0, 0.01f, 0};
        const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        HGrGeoset quad = GrGeosetCreate(4, GR_FVF_POSITION, v, 6, indices, 0);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(0, 1);
        HGrGeoset geosets[SUBMODELS];
        HGrMaterial materials[SUBMODELS];
        std::fill(std::begin(geosets), std::end(geosets), quad);
        std::fill(std::begin(materials), std::end(materials), material);
        for (unsigned m = 0; m < MODELS; ++m) {
            HGrModel model = GrModelCreate(SUBMODELS, geosets, materials, nullptr, nullptr);
            GrTransformIdentity(GR_TRANSFORM_WORLD);
            GrTransformTranslate(GR_TRANSFORM_WORLD, {0.98f * u(rng), 0.98f * u(rng),
                                                      1.8f * u(rng) - 0.9f});
            GrModelSetTransform(model, 0);
            // The draw reads only the cached keys: spread them.
            for (GrSubmodel& s : IGrModelLookup(model)->m_submodel) {
                s.sortOrder = 1 + rng() % 16;
                s.materialDataId = rng() % DATA_IDS;
                s.textureSetId = rng() % SET_IDS;
            }
            models.push_back(model);
        }
        GrModelCaptureTransformsList(MODELS, models.data());
        HandleClose(quad);
        HandleClose(material);
    }
    ~Scene() {
        for (HGrModel model : models)
            HandleClose(model);
        GrFakeInstall();  // the recording driver again, for the device's end
        HandleClose(device);
        GrFakeUninstall();
    }
    HGrDevice device;
    std::vector<HGrModel> models;
};

Scene& TheScene() {
    static Scene s_scene;
    return s_scene;
}

void DrawModels(benchmark::State& state) {
    Scene& scene = TheScene();
    for (auto _ : state) {
        GrDeviceDrawModels(scene.device, MODELS, scene.models.data(), 0);
        state.PauseTiming();
        GrTestFlush(scene.device);  // releases the queue for the next call
        state.ResumeTiming();
    }
    state.counters["submodels/s"] = benchmark::Counter(
        double(state.iterations()) * MODELS * SUBMODELS, benchmark::Counter::kIsRate);
}
BENCHMARK(DrawModels)->Unit(benchmark::kMicrosecond);

// The 10,000 keys, each sort starting from the same shuffled order.
std::vector<GrSubmodel>& Records() {
    static std::vector<GrSubmodel> s_records = [] {
        std::vector<GrSubmodel> records(MODELS * SUBMODELS);
        std::mt19937 rng(11);
        for (GrSubmodel& r : records) {
            r.depth = float(rng() % 4096) / 4096;
            r.materialDataId = rng() % DATA_IDS;
            r.textureSetId = rng() % SET_IDS;
            r.frustumId = rng() % 4;
        }
        return records;
    }();
    return s_records;
}

bool FarFirst(const GrSubmodel* a, const GrSubmodel* b) {
    if (a->depth != b->depth)
        return a->depth > b->depth;
    if (a->materialDataId != b->materialDataId)
        return a->materialDataId < b->materialDataId;
    if (a->textureSetId != b->textureSetId)
        return a->textureSetId < b->textureSetId;
    return a->frustumId < b->frustumId;
}

bool ByState(const GrSubmodel* a, const GrSubmodel* b) {
    if (a->materialDataId != b->materialDataId)
        return a->materialDataId < b->materialDataId;
    if (a->textureSetId != b->textureSetId)
        return a->textureSetId < b->textureSetId;
    return a->frustumId < b->frustumId;
}

void Sort(benchmark::State& state, unsigned rule, bool standard) {
    std::vector<GrSubmodel*> original;
    for (GrSubmodel& r : Records())
        original.push_back(&r);
    std::vector<GrSubmodel*> work;
    for (auto _ : state) {
        state.PauseTiming();
        work = original;
        state.ResumeTiming();
        if (!standard)
            IGrSortSubmodels(rule, work.data(), work.size());
        else
            std::sort(work.begin(), work.end(), rule == 2 ? FarFirst : ByState);
        benchmark::DoNotOptimize(work.data());
    }
    state.counters["submodels/s"] = benchmark::Counter(
        double(state.iterations()) * MODELS * SUBMODELS, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(Sort, far_first_quicksort, 2, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Sort, far_first_std_sort, 2, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Sort, by_state_quicksort, 3, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Sort, by_state_std_sort, 3, true)->Unit(benchmark::kMicrosecond);

}  // namespace
