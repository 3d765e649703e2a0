// Decoration and sight.
//   - Population: a 20 x 20 window of level-2 chunks of a pattern-4 layer
//     (five props a chunk, 2,000 in all) filled and cleared, beside
//     creating and placing as many instances with ModelCreate (aim: at
//     most 1.5x).
//   - Sight: SightTestLine for segments among 5,000 placed boxes, beside
//     testing every placement (aim: at least 10x faster).
// The models stand on an unreadable file, so they stay unbuilt.
//
//   build/release-bench/bench/bench_zones --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/startup.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/map/mapvis.h"
#include "engine/map/props/props.h"
#include "engine/map/sight/sight.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/zones/zones.h"
#include "engine/model/mdlfile.h"
#include "engine/model/model.h"
#include "engine/startup.h"

namespace {

const MapRect BENCH_RECT{0, 0, 24576, 24576};
const char16_t* const BENCH_MODEL = u"/nonexistent/rock.mdl";

// Each world calls this in its constructor, and the library may run a benchmark function more than
// once to settle its iteration count. The static's initialiser runs on the first call alone, so
// start-up and the fake graphics are done once a process.
void BenchStart() {
    static bool started = [] {
        BaseStartup();
        EngineStartup();
        GrFakeInstall();
        ModelSetKeepFiles(1);
        MapVisSetAll();
        return true;
    }();
    (void)started;
}

struct ZoneWorld {
    HGrDevice device;
    CTerrain* terrain;
    CZones* zones;
    ZoneWorld() {
        BenchStart();
        device = GrDeviceCreate();
        terrain = TrnCreate(CRect{BENCH_RECT.x0, BENCH_RECT.y0, BENCH_RECT.x1, BENCH_RECT.y1}, 0);
        zones = ZnCreate(BENCH_RECT, 0);
        ZnSetTerrain(zones, terrain);
        const uint32_t fade = 1, perLayer = 1, flags = 0;
        const float radius = 25, clearance = 0, density = 1, scale = 0.2f, threshold = 1;
        const uint8_t pattern = 4;
        const char16_t* names[] = {BENCH_MODEL};
        ZnDefCreate(zones, ZnDefSource{1, 1, &fade, &radius, &clearance, &density, &scale, &pattern, &perLayer,
                                       &threshold, &flags, names});
        const CVector2 square[] = {{-10, -10}, {-10, 24600}, {24600, 24600}, {24600, -10}};
        ZnZone* zone = ZnZoneAdd(zones, 1, 4, square, 3, 0, 0xFFFFFFFFu, ZnGridRect{});
        ZnZoneInsertPartition(zones, zone);
        // The level's window is set by hand and has to match the rectangle BM_ZonesFillWindow
        // passes; change one and the other must follow.
        ZnLevelWindow& w = zones->levels[2];
        w.window = {20, 20, 40, 40};
        w.originX = w.originY = 20;
    }
    // The zones, which were given the terrain, go first, then the terrain, then the models, and
    // last the device.
    ~ZoneWorld() {
        ZnDestroy(zones);
        TrnDestroy(terrain);
        ModelShutdown();
        HandleClose(device);
    }
};

void BM_ZonesFillWindow(benchmark::State& state) {
    ZoneWorld world;
    const ZnCellRect rect{20, 20, 40, 40};
    for (auto _ : state) {
        ZnMapFillRect(world.zones, 2, rect);
        state.PauseTiming();
        // Clearing runs off the clock, and has to come before the next pass so that each fill
        // starts from an empty window.
        ZnMapClearRect(world.zones, 2, rect);
        state.ResumeTiming();
    }
    state.counters["props"] = 2000;
}
BENCHMARK(BM_ZonesFillWindow)->Unit(benchmark::kMillisecond);

void BM_ZonesModelCreateAlone(benchmark::State& state) {
    ZoneWorld world;
    std::vector<HModel> models(2000);
    for (auto _ : state) {
        for (unsigned i = 0; i < 2000; ++i) {
            // Lays the models out in 40 rows of 50, 76.8 units apart. For i = 123 the column is 23
            // and the row 2, so x = 7680 + 1766.4 = 9446.4 and y = 7680 + 153.6 = 7833.6.
            const CVector3 p{7680 + 76.8f * float(i % 50), 7680 + 76.8f * float(i / 50), -100};
            models[i] = ModelCreate(BENCH_MODEL, p, 0, nullptr);
            ModelSetRenderGroup(models[i], 8);
            ModelSetPosition(models[i], p, CVector3{0, 1, 0}, CVector3{0, 0, -1.0f});
            ModelSetScale(models[i], 1.0f);
            ModelSetImpostorDistance(models[i], 3000);
            ModelSetOpacity(models[i], 255);
        }
        state.PauseTiming();
        for (HModel& m : models)
            HandleClose(m);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ZonesModelCreateAlone)->Unit(benchmark::kMillisecond);

// Answers any model name with one solid of six planes, each a normal and an offset. The inside is
// where normal times point plus offset is at most 0: on the first plane x = 40 gives 40 - 40 = 0,
// the face itself. Together they bound x and y to -40..40 and z to -80..0.
bool BenchBoxPlanes(const char16_t*, CArray<uint32_t>* flags, CArray<uint32_t>* counts, CArray<ModelPlane>* planes) {
    const float p[6][4] = {{1, 0, 0, -40}, {-1, 0, 0, -40}, {0, 1, 0, -40},
                           {0, -1, 0, -40}, {0, 0, 1, 0},  {0, 0, -1, -80}};
    flags->Add(0xC);
    counts->Add(6);
    for (const auto& q : p)
        planes->Add(ModelPlane{{q[0], q[1], q[2]}, q[3]});
    return true;
}

struct SightWorld {
    CSight* sight;
    std::vector<std::pair<CVector3, CVector3>> segments;
    SightWorld() {
        BenchStart();
        SightSetPlaneSource(BenchBoxPlanes);
        CProps* props = PropsCreate(BENCH_RECT);
        // The fixed seed, and braced lists whose elements are evaluated left to right, make the
        // draws come in one order, so both sight benchmarks test the same boxes and segments.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(0, 24576), s(0.5f, 2.0f), d(-1500, 1500), z(-100, 0);
        for (unsigned i = 0; i < 5000; ++i)
            PropsAddProp(props, PropPlacement{u"box", {u(rng), u(rng), 0}, {0, 1, 0}, {0, 0, -1.0f}, s(rng), 10, 0,
                                              nullptr});
        CArray<uint8_t> chunk;
        const uint8_t header[] = {0x54, 0x48, 0x47, 0x53, 2, 0, 0, 0, 255};
        SightBloat(BENCH_RECT, props, nullptr, sizeof header, header, nullptr, &chunk);
        PropsDestroy(props);
        SightSetPlaneSource(nullptr);
        sight = SightCreate(nullptr, BENCH_RECT);
        SightImport(sight, chunk.Count(), chunk.Ptr());
        for (unsigned i = 0; i < 1000; ++i) {
            const CVector3 a{u(rng), u(rng), z(rng)};
            segments.push_back({a, CVector3{a.x + d(rng), a.y + d(rng), z(rng)}});
        }
    }
    ~SightWorld() { SightDestroy(sight); }
};

void BM_SightTree(benchmark::State& state) {
    SightWorld world;
    unsigned hits = 0;
    for (auto _ : state)
        for (const auto& [a, b] : world.segments) {
            float f = 1;
            hits += SightTestLine(world.sight, a, b, 8, &f, 0);
        }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_SightTree)->Unit(benchmark::kMillisecond);

void BM_SightEveryPlacement(benchmark::State& state) {
    SightWorld world;
    const CSight* s = world.sight;
    unsigned hits = 0;
    for (auto _ : state)
        for (const auto& [a, b] : world.segments) {
            float best = 1;
            for (const StPlacement& p : s->placements) {
                // Takes a segment end into the placement's model space, with the offset in each
                // row's fourth column. The planes can then be used as stored, and a fraction along
                // the segment means the same in both spaces.
                auto tm = [&](const CVector3& v) {
                    return CVector3{p.rows[0][0] * v.x + p.rows[0][1] * v.y + p.rows[0][2] * v.z + p.rows[0][3],
                                    p.rows[1][0] * v.x + p.rows[1][1] * v.y + p.rows[1][2] * v.z + p.rows[1][3],
                                    p.rows[2][0] * v.x + p.rows[2][1] * v.y + p.rows[2][2] * v.z + p.rows[2][3]};
                };
                // The model's one solid: its offset, then flags, count, planes.
                uint32_t at;
                // The offset counts from the start of the models buffer, not from this model.
                // memcpy is used because the bytes carry no promise of alignment.
                std::memcpy(&at, s->models.Ptr() + p.model + 4, 4);
                float planes[24];
                // Skips the two 4-byte words of flags and count, then takes 6 planes of 4 floats,
                // 96 bytes. This fits only the six-plane solid of BenchBoxPlanes.
                std::memcpy(planes, s->models.Ptr() + at + 8, sizeof planes);
                float f = 1;
                if (SightSolidLineTest(planes, 6, tm(a), tm(b), &f) && f < best)
                    best = f;
            }
            // best stays 1 when nothing is hit, so a segment counts once however many boxes it
            // crosses.
            hits += best < 1;
        }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_SightEveryPlacement)->Unit(benchmark::kMillisecond);

}  // namespace
