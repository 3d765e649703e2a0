// The terrain's bloat and its altitude queries.
//
// Bloat: a stripped Terrain chunk of 1024 x 1024 samples (the local map's
// 64 height blocks from tools/dataset/terrain.py, repeated sixteen times;
// flat tiles, no shadows) expanded by TrnBloatData, beside zlib inflating
// the same 4 MB of heights deflated at level 6. Counter "samples/s". Aim:
// within three times zlib's time. Run both interleaved and read the medians:
//
//   build/release-bench/bench/bench_terrain --benchmark_filter=Bloat
//     --benchmark_enable_random_interleaving=true --benchmark_repetitions=9
//     --benchmark_report_aggregates_only=true
//
// Path bloat: the path build of that terrain's ground as the map's
// conversion runs it (the flood from one start point at the centre, the
// boundary trace into segments, the trapezoidal map of pathing map 0 and its
// records), with the local map's map word, beside BloatTerrain. Aim: within
// four times the terrain's bloat, peak memory under 300 MB:
//
//   build/release-bench/bench/bench_terrain --benchmark_filter='Bloat(Terrain|Path)'
//     --benchmark_enable_random_interleaving=true --benchmark_repetitions=9
//     --benchmark_report_aggregates_only=true
//
// Altitude: TrnQueryAltitude at random points of that terrain with radius 1
// and 30, beside reading the four corner heights of the point's cell through
// a grid cursor. Aim: a radius-1 query within ten times the read.
//
// Picking: TrnIntersectSegment for picking rays (from 1500 above random
// points of that terrain, 20 to 70 degrees down, any heading, 4000 long)
// beside a brute-force test of every cell triangle in the ray's bounding
// box. Aim: under 0.3 of the brute force:
//
//   build/release-bench/bench/bench_terrain --benchmark_filter=Pick
//     --benchmark_enable_random_interleaving=true --benchmark_repetitions=9
//     --benchmark_report_aggregates_only=true
//
// Needs /usr/bin/python3 with numpy (the chunk's writer), from the source tree.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/prop.h"
#include "engine/map/mapfile.h"
#include "engine/map/path/pathbuild.h"
#include "engine/map/services/msprogress.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnaltitude.h"
#include "engine/map/terrain/trngriditer.h"
#include "engine/map/terrain/trnheightcodec.h"
#include "engine/map/terrain/trnimport.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "engine/map/terrain/trnsegment.h"

#ifndef QV_SOURCE_DIR
#define QV_SOURCE_DIR "."
#endif

namespace {

constexpr uint32_t SIDE = 1024;

std::vector<uint8_t> MeadowChunk() {
    std::string command = std::string("/usr/bin/python3 ") + QV_SOURCE_DIR + "/tools/dataset/terrain.py --meadow /dev/stdout";
    std::vector<uint8_t> bytes;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        pclose(pipe);
    }
    return bytes;
}

struct Chunk {
    std::vector<uint8_t> stripped;
    std::vector<float> heights;  // block order, as the bloat writes them
};

// The 1024 x 1024 chunk: the meadow's block codes are byte aligned and
// independent, so sixteen copies of them are a valid height code.
const Chunk& BigChunk() {
    static Chunk s_chunk;
    if (!s_chunk.stripped.empty())
        return s_chunk;
    std::vector<uint8_t> meadow = MeadowChunk();
    if (meadow.size() < 64)
        return s_chunk;
    const uint8_t* code = meadow.data() + 8 + 10 + 1;  // preamble, header record, tag 1
    const uint8_t* end = code;
    CArray<uint8_t> scratch;
    if (!TrnHeightDecode({256, 256}, &end, meadow.data() + meadow.size(), &scratch))
        return s_chunk;
    std::vector<uint8_t>& out = s_chunk.stripped;
    out.assign(meadow.begin(), meadow.begin() + 8);
    const uint32_t packed = 3 | 2 << 6 | 96 << 8 | (SIDE / 32 - 1) << 16 | (SIDE / 32 - 1) << 24;
    out.push_back(0);
    uint8_t word[4];
    ByteStoreLe32(word, packed);
    out.insert(out.end(), word, word + 4);
    out.insert(out.end(), meadow.begin() + 8 + 1 + 4, meadow.begin() + 8 + 10);
    out.push_back(1);
    for (int copy = 0; copy < 16; ++copy)
        out.insert(out.end(), code, end);
    out.push_back(2);
    out.insert(out.end(), size_t(SIDE) * SIDE, 0);
    const uint8_t lists[] = {4, 1, 0x20, 5, 1, 0x70};  // one type 0 (width 1), one code 4 (width 3)
    out.insert(out.end(), lists, lists + sizeof lists);
    out.push_back(3);
    out.insert(out.end(), size_t(SIDE) * SIDE / 4, 0);
    out.push_back(255);
    CArray<uint8_t> heights;
    const uint8_t* cursor = out.data() + 8 + 10 + 1;
    TrnHeightDecode({SIDE, SIDE}, &cursor, out.data() + out.size(), &heights);
    s_chunk.heights.resize(size_t(SIDE) * SIDE);
    std::memcpy(s_chunk.heights.data(), heights.Ptr(), heights.Bytes());
    return s_chunk;
}

const CRect kRect{0, 0, SIDE * 96.0f, SIDE * 96.0f};

void BloatTerrain(benchmark::State& state) {
    const Chunk& chunk = BigChunk();
    if (chunk.stripped.empty()) {
        state.SkipWithError("no chunk: the writer did not run");
        return;
    }
    CArray<uint8_t> out;
    for (auto _ : state) {
        out.Clear();
        MsProgress progress;
        MsProgressInit(&progress, nullptr, nullptr);
        if (!TrnBloatData(kRect, uint32_t(chunk.stripped.size()), chunk.stripped.data(), &progress, &out))
            state.SkipWithError("bloat failed");
        benchmark::DoNotOptimize(out.Ptr());
    }
    state.counters["samples/s"] = benchmark::Counter(double(SIDE) * SIDE * double(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void BloatZlibInflate(benchmark::State& state) {
    const Chunk& chunk = BigChunk();
    if (chunk.stripped.empty()) {
        state.SkipWithError("no chunk: the writer did not run");
        return;
    }
    uLong bytes = uLong(chunk.heights.size() * sizeof(float));
    std::vector<uint8_t> deflated(compressBound(bytes));
    uLongf deflatedSize = uLongf(deflated.size());
    compress2(deflated.data(), &deflatedSize, reinterpret_cast<const Bytef*>(chunk.heights.data()), bytes, 6);
    std::vector<uint8_t> inflated(bytes);
    for (auto _ : state) {
        uLongf size = bytes;
        uncompress(inflated.data(), &size, deflated.data(), deflatedSize);
        benchmark::DoNotOptimize(inflated.data());
    }
    state.counters["samples/s"] = benchmark::Counter(double(SIDE) * SIDE * double(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["deflated/stripped"] = double(deflatedSize) / double(chunk.stripped.size());
}

// The imported terrain and the context it was made in, made at the first
// use and ended at exit: the terrain first, then its context, before the
// default context is released (which asserts that it is current again).
struct BigTerrainHolder {
    PropContext* context = nullptr;
    CTerrain* terrain = nullptr;
    ~BigTerrainHolder() {
        if (terrain)
            TrnDestroy(terrain);
        if (context) {
            PropContextSet(nullptr);
            PropContextDestroy(context);
        }
    }
};

CTerrain* BigTerrain() {
    static BigTerrainHolder s_holder;
    if (s_holder.terrain)
        return s_holder.terrain;
    const Chunk& chunk = BigChunk();
    if (chunk.stripped.empty())
        return nullptr;
    CArray<uint8_t> bloated;
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    if (!TrnBloatData(kRect, uint32_t(chunk.stripped.size()), chunk.stripped.data(), &progress, &bloated))
        return nullptr;
    // A context without the user interface: the terrain makes no textures.
    if (!s_holder.context) {
        s_holder.context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
        PropContextSet(s_holder.context);
    }
    const char16_t deps[2] = {0, 0};
    s_holder.terrain = TrnImport(kRect, 0, bloated.Count(), bloated.Ptr(), deps, &progress);
    return s_holder.terrain;
}

void BloatPath(benchmark::State& state) {
    CTerrain* terrain = BigTerrain();
    if (!terrain) {
        state.SkipWithError("no terrain");
        return;
    }
    static CArray<float> s_heights;
    PathBuildInputs in;
    TrnDims dims{};
    if (!s_heights.Count())
        TrnMapCopyHeights(terrain, &dims, &s_heights);
    in.mapWord = 0x02000001;  // the local map's
    in.mapRect = kRect;
    in.sampleDims[0] = SIDE;
    in.sampleDims[1] = SIDE;
    in.heights = s_heights.Ptr();
    const CVector2 start{SIDE * 48.0f, SIDE * 48.0f};
    size_t segments = 0, bytes = 0;
    for (auto _ : state) {
        PathBuildLists lists;
        CArray<uint8_t> payload;
        if (!PathBuildCollect(in, &start, 1, &lists) ||
            !PathBuildMaps(MAP_STAGE_BLOAT, lists.propTable.Count(), lists, nullptr, &payload))
            state.SkipWithError("path build failed");
        segments = lists.segments.Count();
        bytes = payload.Count();
        benchmark::DoNotOptimize(payload.Ptr());
    }
    state.counters["segments"] = double(segments);
    state.counters["bytes"] = double(bytes);
    state.counters["samples/s"] = benchmark::Counter(double(SIDE) * SIDE * double(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void Altitude(benchmark::State& state) {
    CTerrain* terrain = BigTerrain();
    if (!terrain) {
        state.SkipWithError("no terrain");
        return;
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(100, SIDE * 96.0f - 100);
    const float radius = float(state.range(0));
    float sum = 0;
    for (auto _ : state) {
        float altitude, normal[3];
        TrnQueryAltitude(terrain, {u(rng), u(rng), radius}, &altitude, normal);
        sum += altitude;
    }
    benchmark::DoNotOptimize(sum);
}

void CornerRead(benchmark::State& state) {
    CTerrain* terrain = BigTerrain();
    if (!terrain) {
        state.SkipWithError("no terrain");
        return;
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(100, SIDE * 96.0f - 100);
    float sum = 0;
    for (auto _ : state) {
        uint32_t i = uint32_t(u(rng) / 96), j = uint32_t((SIDE * 96.0f - u(rng)) / 96);
        CGridIter<float> iter = TrnMapIterHeights(terrain, {i, j, i + 2, j + 2});
        sum += iter.Value() + TrnGridValueRight(iter) + TrnGridValueBelow(iter);
        iter.Next();
        sum += TrnGridValueBelow(iter);
    }
    benchmark::DoNotOptimize(sum);
}

// The same picking rays for both benchmarks of a run.
struct PickRay {
    CVector3 origin, direction;
};
std::vector<PickRay> PickRays(CTerrain* terrain) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(2000, SIDE * 96.0f - 2000), unit(0, 1);
    std::vector<PickRay> rays(256);
    for (PickRay& ray : rays) {
        const float x = u(rng), y = u(rng);
        float ground = 0;
        TrnQueryAltitude(terrain, {x, y, 0}, &ground, nullptr);
        const float heading = 6.2831853f * unit(rng), down = 0.35f + 0.87f * unit(rng);
        ray.origin = {x, y, ground - 1500};
        ray.direction = {std::cos(down) * std::cos(heading), std::cos(down) * std::sin(heading), std::sin(down)};
    }
    return rays;
}

constexpr float PICK_LENGTH = 4000;

void PickTerrain(benchmark::State& state) {
    CTerrain* terrain = BigTerrain();
    if (!terrain) {
        state.SkipWithError("no terrain");
        return;
    }
    const std::vector<PickRay> rays = PickRays(terrain);
    size_t k = 0, hits = 0;
    for (auto _ : state) {
        const PickRay& ray = rays[k++ % rays.size()];
        float length = PICK_LENGTH;
        hits += size_t(TrnIntersectSegment(terrain, ray.origin, ray.direction, &length));
        benchmark::DoNotOptimize(length);
    }
    state.counters["hit share"] = double(hits) / double(state.iterations());
}

// Every cell's two triangles (TL, TR, BL) and (BR, TR, BL) in the ray's
// bounding box, each struck by the ray as Moller and Trumbore do; the
// nearest crossing within the length.
void PickBruteForce(benchmark::State& state) {
    CTerrain* terrain = BigTerrain();
    if (!terrain) {
        state.SkipWithError("no terrain");
        return;
    }
    const std::vector<PickRay> rays = PickRays(terrain);
    const CTrnGrid<float>& h = terrain->mapMgr.m_heights;
    const float y1 = SIDE * 96.0f;
    auto strike = [](const CVector3& o, const CVector3& d, const CVector3& a, const CVector3& b, const CVector3& c,
                     float* best) {
        const CVector3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
        const CVector3 p{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
        const float det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
        if (std::fabs(det) < 1e-12f)
            return;
        const float inv = 1 / det;
        const CVector3 s{o.x - a.x, o.y - a.y, o.z - a.z};
        const float u = (s.x * p.x + s.y * p.y + s.z * p.z) * inv;
        if (u < 0 || u > 1)
            return;
        const CVector3 q{s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
        const float v = (d.x * q.x + d.y * q.y + d.z * q.z) * inv;
        if (v < 0 || u + v > 1)
            return;
        const float t = (e2.x * q.x + e2.y * q.y + e2.z * q.z) * inv;
        if (t >= 0 && t < *best)
            *best = t;
    };
    size_t k = 0, hits = 0;
    for (auto _ : state) {
        const PickRay& ray = rays[k++ % rays.size()];
        const CVector3 end{ray.origin.x + PICK_LENGTH * ray.direction.x, ray.origin.y + PICK_LENGTH * ray.direction.y,
                           0};
        const auto column = [&](float x) { return std::min(SIDE - 1, uint32_t(std::max(0.0f, x / 96))); };
        const auto row = [&](float y) { return std::min(SIDE - 1, uint32_t(std::max(0.0f, (y1 - y) / 96))); };
        const uint32_t i0 = column(std::min(ray.origin.x, end.x)), i1 = column(std::max(ray.origin.x, end.x));
        const uint32_t j0 = row(std::max(ray.origin.y, end.y)), j1 = row(std::min(ray.origin.y, end.y));
        float best = PICK_LENGTH;
        for (uint32_t j = j0; j <= j1; ++j)
            for (uint32_t i = i0; i <= i1; ++i) {
                const float x = 96.0f * float(i), y = y1 - 96.0f * float(j);
                const CVector3 tl{x, y, h.At(i, j)}, tr{x + 96, y, h.At(i + 1, j)}, bl{x, y - 96, h.At(i, j + 1)},
                    br{x + 96, y - 96, h.At(i + 1, j + 1)};
                strike(ray.origin, ray.direction, tl, tr, bl, &best);
                strike(ray.origin, ray.direction, br, tr, bl, &best);
            }
        hits += best < PICK_LENGTH ? 1 : 0;
        benchmark::DoNotOptimize(best);
    }
    state.counters["hit share"] = double(hits) / double(state.iterations());
}

}  // namespace

BENCHMARK(PickTerrain);
BENCHMARK(PickBruteForce);
BENCHMARK(BloatTerrain)->Unit(benchmark::kMillisecond);
BENCHMARK(BloatZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BloatPath)->Unit(benchmark::kMillisecond);
BENCHMARK(Altitude)->Arg(1)->Arg(30);
BENCHMARK(CornerRead);
