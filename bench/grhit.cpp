// Geoset intersection queries and the transform combiner.
//
// Rays: rays and cones (slope 0.05) cast down onto a bumpy height field of
// 10,000 triangles (5,151 vertices), each from a random point above it;
// counter "rays/s". Every query carries all vertices into its ray frame,
// so the cost is that pass plus the triangles the outcodes keep.
//
// Combiner: Update of 200 models of 64 vertex groups over 32 world
// transforms (half the groups on one transform, the rest averaging three),
// dirty every time; counter "updates/s" counts model updates.
//
//   build/release-bench/bench/bench_grhit --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/gr/grcombine.h"
#include "engine/gr/grgeohit.h"

namespace {

constexpr unsigned COLUMNS = 100, ROWS = 50;  // quads: 10,000 triangles

GrGeosetObject* HeightField() {
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> v;
    for (unsigned y = 0; y <= ROWS; ++y)
        for (unsigned x = 0; x <= COLUMNS; ++x)
            v.insert(v.end(), {float(x) - 50, float(y) - 25,
                               2 * std::sin(0.3f * float(x)) * std::cos(0.2f * float(y)) +
                                   0.2f * u(rng)});
    std::vector<uint16_t> indices;
    auto at = [](unsigned x, unsigned y) { return uint16_t(y * (COLUMNS + 1) + x); };
    for (unsigned y = 0; y < ROWS; ++y)
        for (unsigned x = 0; x < COLUMNS; ++x) {
            // Wound to face a ray going up +z.
            indices.insert(indices.end(), {at(x, y), at(x, y + 1), at(x + 1, y)});
            indices.insert(indices.end(), {at(x + 1, y), at(x, y + 1), at(x + 1, y + 1)});
        }
    return GrGeosetCreateRef(unsigned(v.size() / 3), 1, v.data(), unsigned(indices.size()),
                             indices.data(), 0);
}

void Rays(benchmark::State& state, float slope) {
    GrGeosetObject* geoset = HeightField();
    GrMatrix identity;
    GrMatrixIdentity(&identity);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    unsigned hits = 0, rays = 0;
    for (auto _ : state) {
        const CVector3 origin = {45 * u(rng), 20 * u(rng), -50};
        CVector3 d = {0.1f * u(rng), 0.1f * u(rng), 1};
        MathNormalize3(&d, d);
        float dist = 1000;
        hits += GrGeosetIntersect(geoset, &identity, origin, d, slope, &dist);
        benchmark::DoNotOptimize(dist);
        ++rays;
    }
    if (hits < rays / 2)
        state.SkipWithError("the rays should mostly hit the field");
    state.counters["rays/s"] = benchmark::Counter(double(rays), benchmark::Counter::kIsRate);
    geoset->Release();
}

void BM_Ray(benchmark::State& state) { Rays(state, 0); }
void BM_Cone(benchmark::State& state) { Rays(state, 0.05f); }

void BM_CombinerUpdate(benchmark::State& state) {
    constexpr unsigned GROUPS = 64, MODELS = 200;
    std::vector<float> v;
    std::vector<uint32_t> counts, list;
    for (uint32_t g = 0; g < GROUPS; ++g) {
        float word;
        std::memcpy(&word, &g, 4);
        for (unsigned k = 0; k < 4; ++k)
            v.insert(v.end(), {float(g + k), float(k), float(g), word});
        if (g % 2) {
            counts.push_back(1);
            list.push_back(g % 32);
        } else {
            counts.push_back(3);
            list.insert(list.end(), {g % 32, (g + 1) % 32, (g + 7) % 32});
        }
    }
    GrGeosetObject* geoset =
        GrGeosetCreateRef(unsigned(v.size() / 4), 3, v.data(), 0, nullptr, 0);
    // GrGeosetCreateRef makes one group; the grouped creator needs a
    // handle, so the groups are written as GrGeosetCreateGroups would.
    GrGeosetData* data = geoset->m_data;
    data->m_groupVertexCounts.SetCount(GROUPS);
    for (unsigned g = 0; g < GROUPS; ++g)
        data->m_groupVertexCounts[g] = 4;
    data->m_groupsInUse = GROUPS;
    data->m_groupTransformCount.SetCount(GROUPS);
    std::memcpy(data->m_groupTransformCount.Ptr(), counts.data(), GROUPS * 4);
    data->m_transformIndices.SetCount(unsigned(list.size()));
    std::memcpy(data->m_transformIndices.Ptr(), list.data(), list.size() * 4);
    data->m_transformCount = 32;

    std::vector<GrCombiner> models(MODELS);
    std::vector<GrSubmodel> submodels(MODELS);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    for (unsigned m = 0; m < MODELS; ++m) {
        submodels[m].m_geoset = geoset;
        models[m].Build(1, &submodels[m]);
        for (GrMatrix& matrix : models[m].m_combined) {
            for (auto& row : matrix.m)
                for (float& t : row)
                    t = u(rng);
            matrix.flags = GR_MATRIX_ROTATION;
        }
    }
    unsigned updates = 0;
    for (auto _ : state) {
        for (unsigned m = 0; m < MODELS; ++m) {
            models[m].m_combinedDirty = 1;
            models[m].Update(1, &submodels[m], m);
        }
        updates += MODELS;
        benchmark::DoNotOptimize(submodels.data());
    }
    state.counters["updates/s"] = benchmark::Counter(double(updates), benchmark::Counter::kIsRate);
    geoset->Release();
}

}  // namespace

BENCHMARK(BM_Ray);
BENCHMARK(BM_Cone);
BENCHMARK(BM_CombinerUpdate);
