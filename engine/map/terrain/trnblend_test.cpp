#include "engine/map/terrain/trnblend.h"

#include <squish.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/gr/grimage.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnlight.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntest.h"
#include "engine/map/terrain/trntex.h"
#include "engine/map/terrain/trntile.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

// A one-chunk terrain whose tiles are marked: every block of tile t's
// piece p is opaque with colour 0 = 0x8000 | t << 8 | p and colour 1 its
// block index, so an output block copied from a piece names it.
struct MarkedTiles {
    TerrainGuard g{nullptr};
    std::vector<CTrnTile*> tiles;
    std::vector<CTrnTile*> saved;
    explicit MarkedTiles(std::vector<uint8_t> types) {
        TrnStartup();
        g.terrain = TrnCreate(CRect{0, 0, 3072, 3072}, 0);
        TrnMapSetTileTypes(&g.terrain->mapMgr, unsigned(types.size()), types.data());
        CTrnTileSet& set = g.terrain->tex.m_tileSet;
        saved.assign(set.m_tiles.Ptr(), set.m_tiles.Ptr() + set.m_tiles.Count());
        set.m_tiles.SetCount(unsigned(types.size()));
        for (unsigned t = 0; t < types.size(); ++t) {
            auto* tile = new CTrnTile;
            tile->m_loTile = GrImageAlloc(GR_FORMAT_DXT3, {128, 128}, LTILE_LEVELS, nullptr);
            for (unsigned level = 0; level < LTILE_LEVELS; ++level) {
                const unsigned blocks = (8u >> level) * (8u >> level);
                for (unsigned p = 0; p < 16; ++p)
                    for (unsigned k = 0; k < blocks; ++k) {
                        uint8_t* b = tile->m_loTile[level] + 16 * (p * blocks + k);
                        std::memset(b, 0xFF, 8);
                        ByteStoreLe16(b + 8, uint16_t(0x8000 | t << 8 | p));
                        ByteStoreLe16(b + 10, uint16_t(k));
                        ByteStoreLe32(b + 12, 0);
                    }
            }
            set.m_tiles[t] = tile;
            tiles.push_back(tile);
        }
    }
    ~MarkedTiles() {
        CTrnTileSet& set = g.terrain->tex.m_tileSet;
        set.m_tiles.SetCount(unsigned(saved.size()));
        for (unsigned i = 0; i < saved.size(); ++i)
            set.m_tiles[i] = saved[i];
        for (CTrnTile* t : tiles)
            TrnTileDestroy(t);
    }
    // Paints one cell at level b; the tile and piece of each output block.
    std::vector<std::pair<unsigned, unsigned>> Cell(unsigned b, std::vector<uint8_t> ids, unsigned variant,
                                                    unsigned* layers = nullptr) {
        unsigned types[4];
        for (int k = 0; k < 4; ++k)
            types[k] = g.terrain->mapMgr.m_tileTypes[ids[size_t(k)]];
        const unsigned n = 8 >> b;
        std::vector<uint8_t> out(size_t(n) * n * 8);
        const unsigned count = TrnBlendCell(&g.terrain->tex, g.terrain, b, ids.data(), TrnTexCornerOrderOf(types), n, n,
                                            variant, out.data());
        if (layers)
            *layers = count;
        std::vector<std::pair<unsigned, unsigned>> marks;
        for (unsigned k = 0; k < n * n; ++k) {
            const unsigned c0 = ByteLoadLe16(&out[8 * k]);
            marks.push_back({c0 >> 8 & 0x7F, c0 & 0xFF});
            EXPECT_EQ(ByteLoadLe16(&out[8 * k + 2]), k);  // the piece's blocks in order
        }
        return marks;
    }
};

TEST(TrnBlendCells, LayersTakeTheirPiecesAndEveryCellOneDraw) {
    MarkedTiles m({0, 1, 2, 1, 0, 3});
    using Marks = std::vector<std::pair<unsigned, unsigned>>;
    // One type: a plain copy of a full piece by the stored variant.
    const unsigned full[4] = {12, 2, 5, 8};
    for (unsigned variant = 1; variant < 4; ++variant)
        EXPECT_EQ(m.Cell(2, {0, 4, 0, 4}, variant), Marks(4, {0, full[variant]})) << variant;
    // Types (1, 1, 1, 0): the opaque top layer is corner 1's tile (tile 3,
    // first of its group in corner order) as piece 7.
    EXPECT_EQ(m.Cell(3, {1, 3, 1, 0}, 1), Marks(1, {3, 7}));
    // A stored variant still draws one number, as a drawn one does.
    TrnTexSeedVariants(&m.g.terrain->tex, TrnDims{1, 2});
    CRandomMinStd same(1u << 16 ^ 2u);
    m.Cell(3, {0, 0, 0, 0}, 2);
    same.Next();
    EXPECT_EQ(m.Cell(3, {0, 0, 0, 0}, 0), Marks(1, {0, full[same.Next() & 3]}));
    // Four types: three layers, the fourth type's corner with the third.
    unsigned layers = 0;
    EXPECT_EQ(m.Cell(3, {0, 1, 2, 5}, 1, &layers), Marks(1, {2, 4 | 8}));
    EXPECT_EQ(layers, 3u);
}

// Two levels of one chunk pick the same pieces; a level-3 chunk paints in
// one step and downsamples from its level 1; a level-0 chunk takes 43 steps.
TEST(TrnBlendSteps, LevelsShareTheirDrawsAndTakeTheirSteps) {
    MarkedTiles m({0, 1});
    CTerrain* t = m.g.terrain;
    CTrnChunk* chunk = TrnChunkGetOrCreate(&t->chunks, TrnDims{0, 0});
    TrnChunkSetCoord(chunk, TrnDims{0, 0}, t->mapRect);
    for (uint32_t y = 0; y <= 32; ++y)
        for (uint32_t x = 0; x <= 32; ++x)
            t->mapMgr.m_tileIds.At(x, y) = uint8_t((x * 7 + y * 3) % 5 == 0);
    const struct {
        int32_t level;
        unsigned steps;
    } cases[] = {{3, 1}, {2, 2 + 1}, {1, 8 + 2 + 1}, {0, 32 + 8 + 2 + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        chunk->m_texLevel = c.level;
        ITerrain::TextureTask task;
        task.coord = {0, 0};
        task.phase = 3;
        task.step = 0;
        unsigned steps = 0;
        int units = 999;
        EXPECT_EQ(TrnBlendLowRes(&t->tex, t, &task, &units), 0);
        while (task.phase == 3) {
            units = 1000;
            ASSERT_EQ(TrnBlendLowRes(&t->tex, t, &task, &units), 1);
            EXPECT_EQ(units, 0);
            ++steps;
        }
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(task.phase, 4u);
        uint8_t** image = t->tex.m_loResBuffer;
        ASSERT_NE(image, nullptr);
        // Every painted level shows each cell's piece of the first one.
        const unsigned side = 1024u >> c.level;
        for (unsigned k = 1; c.level + k < 4; ++k) {
            const unsigned n0 = 8u >> c.level, nk = 8u >> (c.level + k);
            const unsigned row0 = side / 4, rowk = (side >> k) / 4;
            unsigned differ = 0;
            for (unsigned j = 0; j < 32; ++j)
                for (unsigned i = 0; i < 32; ++i)
                    differ += ByteLoadLe16(image[0] + (size_t(j) * n0 * row0 + i * n0) * 8) !=
                              ByteLoadLe16(image[k] + (size_t(j) * nk * rowk + i * nk) * 8);
            EXPECT_EQ(differ, 0u) << "level " << k;
        }
        units = 264;
        EXPECT_EQ(TrnBlendLowResMips(&t->tex, t, &task, &units), 0);
        units = 265;
        ASSERT_EQ(TrnBlendLowResMips(&t->tex, t, &task, &units), 1);
        EXPECT_EQ(task.phase, 5u);
        // The 1 x 1 level is the downsampled average of the marked colours.
        const unsigned last = GrImageGetLevelCount({side, side}) - 1;
        EXPECT_NE(ByteLoadLe32(image[last]), 0u);
        GrImageFree(t->tex.m_loResBuffer);
        t->tex.m_loResBuffer = nullptr;
    }
}

// Partly covered blocks: libsquish decodes our DXT1 and the layers; the
// result is as near the float composite as libsquish's own range fit of it,
// and its endpoints are the colours of the least and greatest R + 5G + 3B.
TEST(TrnBlendCompose, MixedBlocksMatchTheFloatCompositeAndKeepTheirExtremes) {
    std::mt19937 rng(145);
    double squared = 0, squaredTheirs = 0;
    unsigned texels = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // Tile-like layers: each block a colour with a little spread,
        // random codes and alpha. Two layers mix at a time, as a piece of
        // a higher type over the base does: the third is empty, or the
        // middle one opaque under it.
        uint8_t layers[3][16];
        for (auto& l : layers) {
            const int r = int(rng() % 28), g = int(rng() % 56), b = int(rng() % 28);
            const int spread = int(rng() % 4);
            ByteStoreLe16(l + 8, uint16_t((r + spread) << 11 | (g + 2 * spread) << 5 | (b + spread)));
            ByteStoreLe16(l + 10, uint16_t(r << 11 | g << 5 | b));
            for (int i = 0; i < 8; ++i)
                l[i] = uint8_t(rng());
            ByteStoreLe32(l + 12, uint32_t(rng()));
        }
        std::memset(layers[0], 0xFF, 8);
        if (trial % 2)
            std::memset(layers[2], 0, 8);
        else
            std::memset(layers[1], 0xFF, 8);
        const uint8_t* ptrs[3] = {layers[0], layers[1], layers[2]};
        uint8_t out[8];
        TrnComposeCellBlock(ptrs, out);
        float expect[16][3];
        uint8_t rgba[64];
        squish::Decompress(rgba, layers[0], squish::kDxt3);
        for (int t = 0; t < 16; ++t)
            for (int i = 0; i < 3; ++i)
                expect[t][i] = rgba[4 * t + i];
        for (int l = 1; l < 3; ++l) {
            squish::Decompress(rgba, layers[l], squish::kDxt3);
            for (int t = 0; t < 16; ++t) {
                const float a = float(rgba[4 * t + 3]) / 255.0f;
                for (int i = 0; i < 3; ++i)
                    expect[t][i] = a * float(rgba[4 * t + i]) + (1 - a) * expect[t][i];
            }
        }
        squish::Decompress(rgba, out, squish::kDxt1);
        // libsquish's range fit of the same composite, the yardstick.
        uint8_t composite[64], theirs[8], theirsDecoded[64];
        for (int t = 0; t < 16; ++t) {
            for (int i = 0; i < 3; ++i)
                composite[4 * t + i] = uint8_t(std::lround(expect[t][i]));
            composite[4 * t + 3] = 255;
        }
        squish::Compress(composite, theirs, squish::kDxt1 | squish::kColourRangeFit);
        squish::Decompress(theirsDecoded, theirs, squish::kDxt1);
        for (int t = 0; t < 16; ++t)
            for (int i = 0; i < 3; ++i) {
                const double d = double(rgba[4 * t + i]) - expect[t][i];
                const double e = double(theirsDecoded[4 * t + i]) - expect[t][i];
                squared += d * d;
                squaredTheirs += e * e;
                ++texels;
            }
        // The endpoints are the extreme keys' colours.
        int lo = 0, hi = 0;
        double keys[16];
        for (int t = 0; t < 16; ++t) {
            keys[t] = expect[t][0] + 5 * expect[t][1] + 3 * expect[t][2];
            lo = keys[t] < keys[lo] ? t : lo;
            hi = keys[t] > keys[hi] ? t : hi;
        }
        const unsigned c0 = ByteLoadLe16(out), c1 = ByteLoadLe16(out + 2);
        EXPECT_GE(c0, c1);
        const double k0 = double(c0 >> 11) * 255 / 31 + 5 * double(c0 >> 5 & 63) * 255 / 63 + 3 * double(c0 & 31) * 255 / 31;
        const double k1 = double(c1 >> 11) * 255 / 31 + 5 * double(c1 >> 5 & 63) * 255 / 63 + 3 * double(c1 & 31) * 255 / 31;
        EXPECT_NEAR(std::max(k0, k1), keys[hi], 40) << trial;
        EXPECT_NEAR(std::min(k0, k1), keys[lo], 40) << trial;
    }
    // Texel-by-texel alpha noise between two colours is the hardest case
    // for a line of four colours, and codes by brightness key (not by
    // distance, as range fit chooses them) cost some decibels there.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / texels));
    const double theirs = 10 * std::log10(255.0 * 255.0 / (squaredTheirs / texels));
    EXPECT_GT(psnr, theirs - 6.0) << psnr << " dB against " << theirs;
    EXPECT_GT(psnr, 20.0);
}

// Phase 5's cost: 500 units in full detail, else by level, of which at
// most 1000 must be left; the rest takes the units below zero. A chunk
// that finishes has its light texture and a pending material.
TEST(TrnTexFinish, ThePhaseCostsItsUnitsByPathAndLevel) {
    const struct {
        bool full;
        int32_t level;
        int units, done, left;
    } cases[] = {
        {true, 0, 499, 0, 499},  {true, 0, 500, 1, 0},   {false, 0, 999, 0, 999}, {false, 0, 1000, 1, -300},
        {false, 1, 899, 0, 899}, {false, 1, 900, 1, 0},  {false, 2, 89, 0, 89},   {false, 2, 100, 1, 10},
        {false, 3, 49, 0, 49},   {false, 3, 50, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.full) + " level " + std::to_string(c.level) + " units " + std::to_string(c.units));
        MarkedTiles m({0});
        CTerrain* t = m.g.terrain;
        CTrnChunk* chunk = TrnChunkGetOrCreate(&t->chunks, TrnDims{0, 0});
        TrnChunkSetCoord(chunk, TrnDims{0, 0}, t->mapRect);
        chunk->m_texLevel = c.level;
        const unsigned light = 256u >> c.level;
        t->tex.m_lightMap = GrImageAlloc(GR_FORMAT_DXT5, {light, light}, 0, nullptr);
        if (!c.full) {
            const unsigned side = 1024u >> c.level;
            t->tex.m_loResBuffer = GrImageAlloc(GR_FORMAT_DXT1, {side, side}, 0, nullptr);
        }
        int units = c.units;
        const int done = c.full ? TrnTexFinishFullDetail(&t->tex, t, chunk, &units)
                                : TrnTexFinishLowRes(&t->tex, t, chunk, &units);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(units, c.left);
        EXPECT_EQ(chunk->m_lightTexture != nullptr, c.done == 1);
        EXPECT_EQ(chunk->m_pendingMaterial != nullptr, c.done == 1);
        EXPECT_EQ(t->tex.m_lightMap == nullptr, c.done == 1);
        if (c.done) {
            EXPECT_EQ(t->tex.m_loResBuffer, nullptr);
        }
        TrnTexFreeWorkImages(&t->tex);
    }
}

}  // namespace
