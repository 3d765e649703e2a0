/*
 * Checks chunk lighting on three scales: single cells run straight through the routine of each
 * level, a chunk taken step by step from lighting to its installed texture, and random chunks
 * whose compressed levels are decoded with libsquish and compared with the light they came from.
 * The chunk tests build a one-chunk terrain and write intensities, mask or bitmap directly instead
 * of computing them from a sun. Their calls must keep the order of the task: row steps, then
 * compression, then installation.
 */
#include "engine/map/terrain/trnlight.h"

#include <squish.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnshadowcodec.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntest.h"
#include "engine/map/terrain/trntex.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

// A shadow bitmap and one cell of it, lit into an 8 x 8 out.
struct CellFixture {
    std::vector<uint8_t> bitmap = std::vector<uint8_t>(SHADOW_BITMAP_BYTES);
    uint8_t out[8 * 8] = {};
    // A cell well inside the chunk, so it has neighbours on each side for the routines that read
    // past its edges.
    static constexpr int CX = 5, CY = 7;
    // Sets bit (x, y) counted from the cell's first bit.
    void Set(int x, int y) {
        // The added 1 skips the border cell. Adding the offset before dividing keeps gx positive:
        // x = -1 gives 47, the last bit of byte 5.
        const int gx = (CX + 1) * 8 + x, gy = (CY + 1) * 8 + y;
        bitmap[size_t(gy) * SHADOW_BITMAP_STRIDE + size_t(gx / 8)] |= uint8_t(0x80 >> (gx % 8));
    }
    // Packs the n x n texels, so texel (x, y) is at y * n + x of the result although out keeps a
    // stride of 8. The level is not set, as the routines do not read it.
    std::vector<int> Run(void (*routine)(const TrnLightCell&), unsigned n, int tl, int tr, int bl, int br) {
        TrnLightCell c;
        c.tl = tl, c.tr = tr, c.bl = bl, c.br = br;
        c.bits = bitmap.data() + size_t((CY + 1) * 8) * SHADOW_BITMAP_STRIDE + (CX + 1);
        c.out = out;
        c.stride = 8;
        routine(c);
        std::vector<int> v;
        for (unsigned y = 0; y < n; ++y)
            for (unsigned x = 0; x < n; ++x)
                v.push_back(out[y * 8 + x]);
        return v;
    }
};

TEST(TrnLightCells, InterpolateTheCornersAndDarkenByTheShadowBits) {
    {
        CellFixture f;
        // Level 3 looks at the upper-left corner alone, so the other three corners have no effect.
        EXPECT_EQ(f.Run(TrnLightCellL3, 1, 200, 100, 50, 0), std::vector<int>{200});
        // Fills bit rows 0 and 3, 16 of the 64 bits, which leaves 48 / 64 of 200.
        for (int i = 0; i < 16; ++i)
            f.Set(i % 8, i / 8 * 3);
        EXPECT_EQ(f.Run(TrnLightCellL3, 1, 200, 100, 50, 0), std::vector<int>{150});
    }
    {
        CellFixture f;
        // Texel (1, 1) lies in the lower triangle: (2 * 50 - (50 - 0) - (50 - 200) + 1) >> 1 =
        // 100.
        EXPECT_EQ(f.Run(TrnLightCellL2, 2, 100, 200, 0, 50), (std::vector<int>{100, 150, 50, 100}));
        // A quarter of the lower-right quadrant's bits: 3/4 of its light.
        for (int i = 0; i < 4; ++i)
            f.Set(4 + i, 4);
        EXPECT_EQ(f.Run(TrnLightCellL2, 2, 100, 200, 0, 50)[3], 75);
    }
    // An isolated bit in a lit cell: 191 on it, 223 beside, 239 diagonal.
    {
        CellFixture f;
        f.Set(3, 4);
        const std::vector<int> v = f.Run(TrnLightCellL0, 8, 255, 255, 255, 255);
        // The bit weighs 4 of 16 on its own texel, 2 beside it and 1 on the diagonal: 12, 14 and
        // 15 times 255, each shifted down by 4, are 191, 223 and 239.
        EXPECT_EQ(v[4 * 8 + 3], 191);
        for (int k : {3 * 8 + 3, 5 * 8 + 3, 4 * 8 + 2, 4 * 8 + 4})
            EXPECT_EQ(v[size_t(k)], 223) << k;
        for (int k : {3 * 8 + 2, 3 * 8 + 4, 5 * 8 + 2, 5 * 8 + 4})
            EXPECT_EQ(v[size_t(k)], 239) << k;
        EXPECT_EQ(v[0], 255);
        // A bit of the neighbouring cell reaches across the edge.
        CellFixture g;
        // The last bit of the left neighbour's top row lies directly beside texel (0, 0), so it
        // weighs 2 there.
        g.Set(-1, 0);
        EXPECT_EQ(g.Run(TrnLightCellL0, 8, 255, 255, 255, 255)[0], 223);
    }
    // Level 1: a shadowed 2 x 2 block weighs like a bit at level 0.
    {
        // Bits 2 and 3 on both axes make up the block of texel (1, 1). Four bits of weight 4 are
        // 16 of 64, so 48 * 255 >> 6 = 191.
        CellFixture f;
        for (int k = 0; k < 4; ++k)
            f.Set(2 + k % 2, 2 + k / 2);
        const std::vector<int> v = f.Run(TrnLightCellL1, 4, 255, 255, 255, 255);
        EXPECT_EQ(v[1 * 4 + 1], 191);
        EXPECT_EQ(v[0 * 4 + 1], 223);
        EXPECT_EQ(v[0], 239);
        EXPECT_EQ(v[3 * 4 + 3], 255);
    }
    // The diagonal runs from the upper right to the lower left.
    {
        CellFixture f;
        const std::vector<int> v = f.Run(TrnLightCellL0, 8, 0, 80, 80, 160);
        EXPECT_EQ(v[0], 0);
        EXPECT_EQ(v[7 * 8 + 7], 140);  // (8 * 160 - 80 - 80 + 4) >> 3
        // Texel (7, 0) is in the upper triangle: (7 * 80 + 4) >> 3 = 70.
        EXPECT_EQ(v[7], 70);
    }
}

// A chunk's texture task at phase 2 on a one-chunk terrain.
struct LightChunk {
    TerrainGuard g{nullptr};
    CTrnChunk* chunk = nullptr;
    ITerrain::TextureTask task;
    explicit LightChunk(int32_t level) {
        TrnStartup();
        // 3072 units are 32 cells of 96, exactly one chunk.
        g.terrain = TrnCreate(CRect{0, 0, 3072, 3072}, 0);
        chunk = TrnChunkGetOrCreate(&g.terrain->chunks, TrnDims{0, 0});
        TrnChunkSetCoord(chunk, TrnDims{0, 0}, g.terrain->mapRect);
        // Set by hand, since it picks the costs, the sizes and the cell routine of the steps that
        // follow.
        chunk->m_texLevel = level;
        task.coord = {0, 0};
        task.phase = 2;
        task.step = 0;
    }
    CTrnTexMgr& Tex() { return g.terrain->tex; }
    // Marks the cell in the mask, highest bit first as TrnLightRows reads it. The shadow bitmap
    // stays as it is, so the cells around are not darkened.
    void SetFullShadow(uint32_t i, uint32_t j) {
        const uint32_t bit = j * 32 + i;
        g.terrain->mapMgr.m_shadows.m_records[0].mask[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    }
};

TEST(TrnLightSteps, LevelZeroTakesTwoRowStepsAndACompressionWithinItsUnits) {
    LightChunk lc(0);
    CTerrain* t = lc.g.terrain;
    // 33 samples a side, because 32 cells need a corner at both ends.
    for (uint32_t y = 0; y <= 32; ++y)
        for (uint32_t x = 0; x <= 32; ++x)
            t->mapMgr.m_intensity.At(x, y) = 255;
    lc.SetFullShadow(3, 2);
    // One unit short of the row cost at level 0, so the step is refused and the units stay
    // unspent.
    int units = 999;
    EXPECT_EQ(TrnLightStep(&lc.Tex(), t, &lc.task, &units), 0);
    EXPECT_EQ(units, 999);
    units = 1500;
    ASSERT_EQ(TrnLightStep(&lc.Tex(), t, &lc.task, &units), 1);
    EXPECT_EQ(units, 500);
    EXPECT_EQ(lc.task.step, 1u);
    // The full-shadow cell is dark despite its corners of 255.
    const uint8_t* buffer = lc.Tex().m_lightBuffer;
    // Cell (3, 2) at 8 texels a cell covers columns 24 to 31 and rows 16 to 23.
    for (uint32_t y = 16; y < 24; ++y)
        for (uint32_t x = 24; x < 32; ++x)
            ASSERT_EQ(buffer[y * 256 + x], 0) << x << "," << y;
    // The texel just left of the dark cell keeps its full light, since the mask does not spread
    // the way bitmap bits do.
    EXPECT_EQ(buffer[16 * 256 + 23], 255);
    units = 1000;
    ASSERT_EQ(TrnLightStep(&lc.Tex(), t, &lc.task, &units), 1);
    EXPECT_EQ(lc.task.step, 0x10000u);
    units = 1000;
    ASSERT_EQ(TrnLightStep(&lc.Tex(), t, &lc.task, &units), 1);
    EXPECT_EQ(units, 0);
    // The chunk lacks the full-detail flag, so it goes on to phase 3 rather than 5.
    EXPECT_EQ(lc.task.phase, 3u);
    EXPECT_EQ(lc.task.step, 0u);
    ASSERT_NE(lc.Tex().m_lightMap, nullptr);
    // Winds the task back while the finished map still waits, which the compression must refuse.
    lc.task.step = 0x10000;
    units = 1000;
    EXPECT_ASSERT(TrnLightStep(&lc.Tex(), t, &lc.task, &units), "!m_lightMap");
    // The first step word past the compression range.
    lc.task.step = 0x20000;
    EXPECT_ASSERT(TrnLightStep(&lc.Tex(), t, &lc.task, &units), "No valid case for switch variable 'task->step'");

    // Installed, the light map answers the shadow queries: 1 in the dark
    // cell, 0 in a lit one and off the map.
    TrnLightInstall(&lc.Tex(), t, TrnDims{0, 0});
    // Installing moves the map out of the texturing state, so the queries below are answered by
    // the chunk's texture.
    EXPECT_EQ(lc.Tex().m_lightMap, nullptr);
    int32_t level = -1;
    HHandle light = TrnGetChunkLightMap(t, 5, 5, &level);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(level, 0);
    HandleClose(light);
    // The middle of cell (3, 2), rows counted down from y = 3072. The query reads 64 texels a
    // side, where this cell has 2 x 2 dark ones.
    EXPECT_EQ(TrnIsPointInShadow(t, 96 * 3.5f, 3072 - 96 * 2.5f), 1);
    EXPECT_EQ(TrnIsPointInShadow(t, 96 * 6.5f, 3072 - 96 * 2.5f), 0);
    EXPECT_EQ(TrnIsPointInShadow(t, -10, 100), 0);
    // The upper edge itself is outside, as the range leaves out y1.
    EXPECT_EQ(TrnIsPointInShadow(t, 100, 3072), 0);
}

// The whole chain decoded by libsquish: every texel's alpha is the
// shadow of its light within the block's step, every smaller level the
// averages of the one above; the colour is the shadow tint.
TEST(TrnLightSteps, TheCompressedChainIsTheShadowOfTheLightLevelByLevel) {
    // These levels need a single row step, so one step and one compression finish the map. Their
    // widths are 128 and 32 texels.
    for (int32_t texLevel : {1, 3}) {
        SCOPED_TRACE(texLevel);
        LightChunk lc(texLevel);
        CTerrain* t = lc.g.terrain;
        // The fixed seed makes a failure repeatable.
        std::mt19937 rng(142);
        for (uint32_t y = 0; y <= 32; ++y)
            for (uint32_t x = 0; x <= 32; ++x)
                t->mapMgr.m_intensity.At(x, y) = uint8_t(rng() % 256);
        // Combining three draws sets about one bit in eight, so many texels end up partly
        // shadowed. The border is filled too.
        for (uint8_t& b : lc.Tex().m_shadowBitmap)
            b = uint8_t(rng() & rng() & rng());
        TrnTexSetShadowTint(t, 0x1082);
        int units = 1000;
        ASSERT_EQ(TrnLightStep(&lc.Tex(), t, &lc.task, &units), 1);
        const uint32_t w = 256u >> texLevel;
        // Copied before the compression, which overwrites the buffer with the averages of each
        // level.
        std::vector<int> light(lc.Tex().m_lightBuffer, lc.Tex().m_lightBuffer + w * w);
        units = 1000;
        ASSERT_EQ(TrnLightStep(&lc.Tex(), t, &lc.task, &units), 1);
        uint8_t** map = lc.Tex().m_lightMap;
        ASSERT_NE(map, nullptr);
        // Stops at a side of 4, as smaller levels do not fill a block.
        for (unsigned lv = 0; (w >> lv) >= 4; ++lv) {
            const uint32_t side = w >> lv, blocks = side / 4;
            for (uint32_t by = 0; by < blocks; ++by)
                for (uint32_t bx = 0; bx < blocks; ++bx) {
                    const uint8_t* block = map[lv] + 16 * (by * blocks + bx);
                    // Bytes 8 and 9 of a DXT5 block hold its first colour, low byte first.
                    ASSERT_EQ(block[8] | block[9] << 8, 0x1082);
                    uint8_t rgba[64];
                    squish::Decompress(rgba, block, squish::kDxt5);
                    // The range of light in the block sets how exact its alpha can be.
                    int lo = 255, hi = 0;
                    for (uint32_t k = 0; k < 16; ++k) {
                        const int v = light[(4 * by + k / 4) * side + 4 * bx + k % 4];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                    for (uint32_t k = 0; k < 16; ++k) {
                        const int v = light[(4 * by + k / 4) * side + 4 * bx + k % 4];
                        // A DXT5 block has up to 8 alpha values, 7 steps across its range, so the
                        // nearest one is within half a step, range / 14, plus 1 for rounding. A
                        // range of 140 allows an error of 11.
                        ASSERT_LE(std::abs(rgba[4 * k + 3] - (255 - v)), (hi - lo) / 14 + 1)
                            << "level " << lv << " block " << bx << "," << by << " texel " << k;
                    }
                }
            // The next level: the averages of 2 x 2 texels.
            std::vector<int> next(size_t(side / 2) * (side / 2));
            // Built from the uncompressed light of the level above and rounded down, not from the
            // decoded alpha, so the compression error does not add up from level to level.
            for (uint32_t y = 0; y < side / 2; ++y)
                for (uint32_t x = 0; x < side / 2; ++x)
                    next[y * (side / 2) + x] = (light[2 * y * side + 2 * x] + light[2 * y * side + 2 * x + 1] +
                                                light[(2 * y + 1) * side + 2 * x] +
                                                light[(2 * y + 1) * side + 2 * x + 1]) / 4;
            light = next;
        }
    }
}

}  // namespace
