// The blended texture of a distant chunk beside libsquish.
//
// A level-0 chunk (1024 x 1024 texels) of a map whose cells mix four tile
// types at random: its texture painted cell by cell from the low tiles'
// pieces, composed into DXT1 where layers partly cover, and downsampled
// (texture phases 3 and 4, 43 row steps and the mips), beside libsquish's
// range-fit compression of the same picture (every level, from RGBA that
// its own decoder made of our result). Each iteration times one of each in
// turn; counter "ours/squish" is the ratio of the medians. Aim: not slower
// than libsquish.
//
//   build/release-bench/bench/bench_terrainblend --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/ratio.h"
#include "engine/gr/grimage.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnblend.h"
#include "engine/map/terrain/trnlight.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntex.h"
#include "engine/map/terrain/trntile.h"
#include "engine/startup.h"

namespace {

constexpr unsigned SIDE = 1024;

// Four tiles whose pieces are noise colours; each piece's blocks are
// opaque, empty or partly covered in about equal shares, as transitions are.
struct BlendScene {
    CTerrain* terrain = nullptr;
    std::vector<CTrnTile*> tiles;
    BlendScene() {
        EngineStartup();
        TrnStartup();
        terrain = TrnCreate(CRect{0, 0, 3072, 3072}, 0);
        const uint8_t types[4] = {0, 1, 2, 3};
        TrnMapSetTileTypes(&terrain->mapMgr, 4, types);
        std::mt19937 rng(145);
        CTrnTileSet& set = terrain->tex.m_tileSet;
        // Ours by tile id; the name table keeps the terrain's own.
        set.m_tiles.SetCount(4);
        for (unsigned t = 0; t < 4; ++t) {
            auto* tile = new CTrnTile;
            tile->m_loTile = GrImageAlloc(GR_FORMAT_DXT3, {128, 128}, LTILE_LEVELS, nullptr);
            for (unsigned level = 0; level < LTILE_LEVELS; ++level) {
                const unsigned blocks = 16 * (8u >> level) * (8u >> level);
                for (unsigned k = 0; k < blocks; ++k) {
                    uint8_t* b = tile->m_loTile[level] + 16 * k;
                    const unsigned kind = rng() % 3;
                    for (int i = 0; i < 8; ++i)
                        b[i] = kind == 0 ? 0xFF : kind == 1 ? 0 : uint8_t(rng());
                    const unsigned r = 8 + t * 4 + rng() % 4, g = 20 + t * 6 + rng() % 8, bl = 6 + rng() % 4;
                    const uint16_t c = uint16_t(r << 11 | g << 5 | bl);
                    b[8] = uint8_t(c + 0x0841), b[9] = uint8_t((c + 0x0841) >> 8);
                    b[10] = uint8_t(c), b[11] = uint8_t(c >> 8);
                    for (int i = 12; i < 16; ++i)
                        b[i] = uint8_t(rng());
                }
            }
            set.m_tiles[t] = tile;
            tiles.push_back(tile);
        }
        for (uint32_t y = 0; y <= CHUNK_SIZE; ++y)
            for (uint32_t x = 0; x <= CHUNK_SIZE; ++x)
                terrain->mapMgr.m_tileIds.At(x, y) = uint8_t(rng() % 4);
        CTrnChunk* chunk = TrnChunkGetOrCreate(&terrain->chunks, TrnDims{0, 0});
        TrnChunkSetCoord(chunk, TrnDims{0, 0}, terrain->mapRect);
        chunk->m_texLevel = 0;
    }
    ~BlendScene() {
        TrnTexFreeWorkImages(&terrain->tex);
        TrnDestroy(terrain);
        for (CTrnTile* t : tiles)
            TrnTileDestroy(t);
    }
    // Phases 3 and 4 of the chunk; the image stays in m_loResBuffer.
    void Blend() {
        TrnTexFreeWorkImages(&terrain->tex);
        ITerrain::TextureTask task;
        task.coord = {0, 0};
        task.phase = 3;
        task.step = 0;
        while (task.phase == 3) {
            int units = 1000;
            TrnBlendLowRes(&terrain->tex, terrain, &task, &units);
        }
        int units = 1000;
        TrnBlendLowResMips(&terrain->tex, terrain, &task, &units);
    }
};

void BlendBesideSquish(benchmark::State& state) {
    BlendScene scene;
    scene.Blend();
    // The picture as RGBA, level by level, from our result.
    const unsigned levels = GrImageGetLevelCount({SIDE, SIDE});
    std::vector<std::vector<uint8_t>> rgba(levels), theirs(levels);
    for (unsigned l = 0; l < levels; ++l) {
        const int side = int(SIDE >> l);
        rgba[l].resize(size_t(side) * side * 4);
        squish::DecompressImage(rgba[l].data(), side, side, scene.terrain->tex.m_loResBuffer[l], squish::kDxt1);
        theirs[l].resize(size_t(squish::GetStorageRequirements(side, side, squish::kDxt1)));
    }
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("ours", 1, [&] { scene.Blend(); });
        ratio.Time("squish", 1, [&] {
            for (unsigned l = 0; l < levels; ++l) {
                const int side = int(SIDE >> l);
                squish::CompressImage(rgba[l].data(), side, side, theirs[l].data(),
                                      squish::kDxt1 | squish::kColourRangeFit);
            }
        });
        benchmark::DoNotOptimize(theirs[0].data());
    }
    state.counters["ours_ms"] = 1000 * ratio.Median("ours");
    state.counters["squish_ms"] = 1000 * ratio.Median("squish");
    ratio.Report(state, "ours", "squish");
}

}  // namespace

BENCHMARK(BlendBesideSquish)->Unit(benchmark::kMillisecond)->Iterations(30);
