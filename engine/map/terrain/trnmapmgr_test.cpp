/*
 * Checks the terrain's data manager on small terrains of 64 x 64 cells, 2 x 2 chunks, with a new
 * one for each test or malformed case. The shadow tests work through the stored byte form and
 * compare sections, records and decoded bitmaps. The others write grids or tables directly and
 * compare what the queries return. Refused input must also leave the cursor where it was, and
 * out-of-range requests are expected to assert.
 */
#include "engine/map/terrain/trnmapmgr.h"

#include <cstring>

#include "base/rtl/bytes.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnshadowcodec.h"
#include "engine/map/terrain/trntest.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

// A 64 x 64-sample terrain whose map rectangle has its upper-left corner at (1000, 9000).
CTerrain* MakeTerrain64() {
    // 64 cells of 96 make 6144, so the map spans x 1000 to 7144 and y 2856 to 9000. A corner away
    // from the origin exposes a query that forgets to add it.
    return TrnCreate({1000, 9000 - 64 * 96, 1000 + 64 * 96, 9000}, 0);
}

// Copied into a std::vector so that EXPECT_EQ can compare whole sections.
std::vector<uint8_t> Section(const CTrnMapMgr& mgr) {
    CArray<uint8_t> out;
    EXPECT_TRUE(TrnMapWriteShadowData(mgr, &out));
    return std::vector<uint8_t>(out.begin(), out.end());
}

TEST(TrnMapMgr, FlatTerrainSharesOneClearBitmapEncoding) {
    TerrainGuard g(MakeTerrain64());
    std::vector<uint8_t> section = Section(g.terrain->mapMgr);
    const uint32_t n = 544;  // 272 rows of 255, 18
    ASSERT_EQ(section.size(), 4 * (4 + n + 128));
    // Each chunk takes 4 size bytes, 544 run bytes and 128 mask bytes, 676 in all, so chunk 3
    // starts at byte 2028.
    for (int chunk = 0; chunk < 4; ++chunk) {
        const uint8_t* p = section.data() + chunk * (4 + n + 128);
        EXPECT_EQ(ByteLoadLe32(p), n);
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(p[4 + i], i % 2 ? 18 : 255) << i;
        for (uint32_t i = 0; i < 128; ++i)
            ASSERT_EQ(p[4 + n + i], 0);
    }
    const CTrnShadowStore& store = g.terrain->mapMgr.m_shadows;
    // The section repeats the encoding for every chunk, so the sharing shows only in the record
    // pointers.
    EXPECT_EQ(store.m_records[0].data, store.m_records[3].data);
    // Filled with 0xAA so that a byte the decoder fails to write breaks the comparison.
    std::vector<uint8_t> bitmap(SHADOW_BITMAP_BYTES, 0xAA);
    EXPECT_EQ(TrnMapDecodeShadow(g.terrain->mapMgr, 1, 1, bitmap.data()), 1);
    EXPECT_EQ(bitmap, std::vector<uint8_t>(SHADOW_BITMAP_BYTES, 0));
    // Chunk (0, 2) has index 2 * 2 + 0 = 4, one past the four records.
    EXPECT_ASSERT(TrnMapDecodeShadow(g.terrain->mapMgr, 0, 2, bitmap.data()), "index < m_count");
}

TEST(TrnMapMgr, ShadowSectionReadsBackWhatWasWritten) {
    TerrainGuard g(MakeTerrain64());
    std::vector<uint8_t> section;
    // Run sizes 0, 3, 6 and 9 include a chunk without run bytes, and their unequal lengths expose
    // a wrong offset. Reading does not decode the runs, so arbitrary bytes will do.
    for (uint32_t chunk = 0; chunk < 4; ++chunk) {
        uint8_t n[4];
        ByteStoreLe32(n, chunk * 3);
        section.insert(section.end(), n, n + 4);
        for (uint32_t i = 0; i < chunk * 3; ++i)
            section.push_back(uint8_t(chunk * 16 + i));
        for (uint32_t i = 0; i < 128; ++i)
            section.push_back(uint8_t(chunk + i));
    }
    const uint8_t* cursor = section.data();
    ASSERT_TRUE(TrnMapReadShadowData(&g.terrain->mapMgr, &cursor, section.data() + section.size()));
    EXPECT_EQ(cursor, section.data() + section.size());
    EXPECT_EQ(Section(g.terrain->mapMgr), section);
    EXPECT_EQ(g.terrain->mapMgr.m_shadows.m_records[2].size, 6u);
    // Run byte i of a chunk is chunk * 16 + i, so the second byte of chunk 2 is 33.
    EXPECT_EQ(g.terrain->mapMgr.m_shadows.m_records[2].data[1], 2 * 16 + 1);
}

// A full chunk here is 4 + 5 + 128 = 137 bytes. Adding 129 to the last n claims 134 run bytes
// where 133 bytes remain, and cutting 128 + 5 + 2 bytes leaves 2 of the last size word's 4.
TEST(TrnMapMgr, MalformedShadowSectionsAnswerFalse) {
    // Chunk sizes and what is left of the section after them.
    struct Case {
        const char* what;
        uint32_t sizes[4];
        int chunks;       // chunks written
        int cutAtEnd;     // bytes removed from the end
        uint32_t lieLast; // added to the last chunk's n
    } cases[] = {
        {"n past the end", {5, 5, 5, 5}, 4, 0, 0x7FFFFFF0},
        {"n one past the end", {5, 5, 5, 5}, 4, 0, 129},
        {"mask cut short", {5, 5, 5, 5}, 4, 1, 0},
        {"a chunk missing", {5, 5, 5, 5}, 3, 0, 0},
        {"size word cut", {5, 5, 5, 5}, 4, 128 + 5 + 2, 0},
        {"empty", {0, 0, 0, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TerrainGuard g(MakeTerrain64());
        std::vector<uint8_t> section;
        for (int chunk = 0; chunk < c.chunks; ++chunk) {
            uint8_t n[4];
            // Only the size word is falsified; the bytes that follow keep the true length.
            ByteStoreLe32(n, c.sizes[chunk] + (chunk == c.chunks - 1 ? c.lieLast : 0));
            section.insert(section.end(), n, n + 4);
            section.insert(section.end(), c.sizes[chunk] + 128, 7);
        }
        section.resize(section.size() - c.cutAtEnd);
        const uint8_t* begin = section.data();
        const uint8_t* cursor = begin;
        EXPECT_FALSE(TrnMapReadShadowData(&g.terrain->mapMgr, &cursor, begin + section.size())) << c.what;
        EXPECT_EQ(cursor, begin) << c.what;
        // The damaged store decodes as a failure, not a crash.
        std::vector<uint8_t> bitmap(SHADOW_BITMAP_BYTES);
        // A new terrain's chunks decode with 1, so 0 shows that the failed read emptied the store
        // and did not leave the flat encoding behind.
        EXPECT_EQ(TrnMapDecodeShadow(g.terrain->mapMgr, 1, 0, bitmap.data()), 0) << c.what;
    }
}

TEST(TrnMapMgr, VariantMapTilesBecomeRowsAndAShortMapIsRefused) {
    TerrainGuard g(MakeTerrain64());
    CTrnMapMgr& mgr = g.terrain->mapMgr;
    // 64 x 64 cells: 2 x 2 tiles of 32 rows of 8 bytes.
    std::vector<uint8_t> data(64 * 64 / 4);
    // In a byte, i * 37 repeats after 256 steps, exactly one tile. Adding i >> 8 makes the four
    // tiles differ, so swapped tiles are caught.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 37 + (i >> 8));
    const uint8_t* cursor = data.data();
    // One byte short of the 1024 needed is refused before the cursor moves.
    EXPECT_FALSE(TrnMapReadVariantMap(&mgr, &cursor, data.data() + data.size() - 1));
    EXPECT_EQ(cursor, data.data());
    ASSERT_TRUE(TrnMapReadVariantMap(&mgr, &cursor, data.data() + data.size()));
    EXPECT_EQ(cursor, data.data() + data.size());
    ASSERT_EQ(mgr.m_variants.Count(), 1024u);
    for (uint32_t tile = 0; tile < 4; ++tile)
        for (uint32_t r = 0; r < 32; ++r)
            for (uint32_t b = 0; b < 8; ++b) {
                // Tile 3, r 2, b 1 belongs in row 34, column 9, which is byte 34 * 16 + 9 = 553,
                // and comes from source byte 3 * 256 + 16 + 1 = 785.
                uint32_t row = (tile / 2) * 32 + r, col = (tile % 2) * 8 + b;
                ASSERT_EQ(mgr.m_variants[row * 16 + col], data[tile * 256 + r * 8 + b]);
            }
}

TEST(TrnMapMgr, SurfaceCodesArePaddedToTheTileCount) {
    TerrainGuard g(MakeTerrain64());
    CTrnMapMgr& mgr = g.terrain->mapMgr;
    const uint8_t types[3] = {0, 1, 2};
    const uint32_t codes[1] = {12};
    TrnMapSetTileTypes(&mgr, 3, types);
    TrnMapSetSurfaceCodes(&mgr, 1, codes);
    unsigned count = 0;
    const uint32_t* got = TrnGetSurfaceCodes(g.terrain, &count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(got[0], 12u);
    EXPECT_EQ(got[1], 0u);
    EXPECT_EQ(got[2], 0u);
    // Id 2 is below the tile count but was given no code, so the lookup returns the padding 0. The
    // sample is the last corner, which cell coordinates alone would not reach.
    mgr.m_tileIds.At(64, 64) = 2;
    EXPECT_EQ(TrnGetTileSurface(g.terrain, 64, 64), 0u);
    EXPECT_EQ(TrnGetTileSurface(g.terrain, 3, 3), 12u);
    // Id 3 equals the tile count, the first id to be refused.
    mgr.m_tileIds.At(5, 5) = 3;
    EXPECT_ASSERT(TrnGetTileSurface(g.terrain, 5, 5), "tileId < terrain->mapMgr.GetTileCount()");
}

TEST(TrnMapMgr, IteratorsReachTheLastSampleRowAndColumnOnly) {
    TerrainGuard g(MakeTerrain64());
    // 64 cells have 65 samples each way and the upper bounds are exclusive, so 65 is the largest
    // bound accepted and 66 asserts below.
    CGridIter<float> heights = TrnMapIterHeights(g.terrain, {0, 0, 65, 65});
    unsigned count = 0;
    do
        ++count;
    while (heights.Next());
    EXPECT_EQ(count, 65u * 65u);
    // A rectangle of one sample, the far corner (64, 64).
    CGridIter<uint8_t> tiles = TrnMapIterTileIds(g.terrain, {64, 64, 65, 65});
    EXPECT_EQ(tiles.Value(), 0);
    EXPECT_ASSERT(TrnMapIterHeights(g.terrain, {0, 0, 66, 65}), "rect.x1 <= terrain->dims.x + 1");
    EXPECT_ASSERT(TrnMapIterTileIds(g.terrain, {0, 0, 65, 66}), "rect.y1 <= terrain->dims.y + 1");
    EXPECT_ASSERT(TrnMapIterHeights(g.terrain, {5, 0, 4, 65}), "rect.x0 <= rect.x1");
    EXPECT_ASSERT(TrnMapIterHeights(nullptr, {0, 0, 1, 1}), "terrain");
}

TEST(TrnMapMgr, CopyHeightsLeavesOutTheEdgeRowAndColumn) {
    TerrainGuard g(MakeTerrain64());
    CTrnMapMgr& mgr = g.terrain->mapMgr;
    // As x stays below 100, every sample has its own height, and an edge sample copied by mistake
    // would shift all that follow.
    for (uint32_t y = 0; y <= 64; ++y)
        for (uint32_t x = 0; x <= 64; ++x)
            mgr.m_heights.At(x, y) = float(x + 100 * y);
    TrnDims dims{};
    CArray<float> heights;
    TrnMapCopyHeights(g.terrain, &dims, &heights);
    EXPECT_EQ(dims.x, 64u);
    EXPECT_EQ(dims.y, 64u);
    ASSERT_EQ(heights.Count(), 4096u);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(heights[y * 64 + x], float(x + 100 * y));
}

TEST(TrnMapMgr, HeightRangesCoverTheSharedEdgeAndGiveTheChunkBox) {
    TerrainGuard g(MakeTerrain64());
    CTrnMapMgr& mgr = g.terrain->mapMgr;
    // The other heights are -100 here, so one lower and one higher sample show which chunks take
    // each of them in.
    mgr.m_heights.At(32, 10) = -500;  // on the edge of chunks (0, 0) and (1, 0)
    mgr.m_heights.At(64, 64) = 300;   // the corner strip, in chunk (1, 1) only
    TrnMapComputeAllHeightRanges(&mgr);
    CTrnChunkBox box00 = TrnMapGetChunkBox(mgr, g.terrain->mapRect.x0, g.terrain->mapRect.y1, 0, 0);
    CTrnChunkBox box10 = TrnMapGetChunkBox(mgr, g.terrain->mapRect.x0, g.terrain->mapRect.y1, 1, 0);
    CTrnChunkBox box11 = TrnMapGetChunkBox(mgr, g.terrain->mapRect.x0, g.terrain->mapRect.y1, 1, 1);
    EXPECT_EQ(box00.zMin, -500.0f);
    EXPECT_EQ(box10.zMin, -500.0f);
    EXPECT_EQ(box00.zMax, -100.0f);
    EXPECT_EQ(box11.zMax, 300.0f);
    EXPECT_EQ(box11.zMin, -100.0f);
    EXPECT_EQ(box00.x0, 1000.0f);
    EXPECT_EQ(box00.x1, 1000.0f + 3072);
    // Chunk row 0 hangs down from the map's top edge, so its y0 is 5928 and its y1 is 9000.
    EXPECT_EQ(box00.y0, 9000.0f - 3072);
    EXPECT_EQ(box00.y1, 9000.0f);
    // Chunk row 2 gives index 4 in a table of 4 ranges.
    EXPECT_ASSERT(TrnMapGetChunkBox(mgr, 0, 0, 0, 2), "index < m_count");
}

}  // namespace
