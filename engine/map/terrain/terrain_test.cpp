/*
 * Tests the terrain record, its chunk manager and its lighting through the functions declared in
 * terrain.h and its companions. Most tests create a small terrain of 64 x 64 cells, held by a
 * guard, then look straight into its public fields: grids, flags, free lists and task state.
 * Expected values are either worked out by hand, taken from a second path through the same code,
 * or read from a reference script. The preferences and the view factor are shared by the whole
 * module, so tests that depend on them put them back first. Misuse is checked by the text of the
 * assertion it raises.
 */
#include "engine/map/terrain/terrain.h"

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "engine/map/terrain/trnintensity.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntest.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

// Resets the shared preferences on entry and again on exit, so a test neither inherits nor leaves
// a setting. Tests declare it before their terrain guard: locals go in reverse order, so the
// terrain ends before the last reset.
struct PrefsReset {
    PrefsReset() { TrnResetModuleState(); }
    ~PrefsReset() { TrnResetModuleState(); }
};

// A side is rounded up to whole chunks of 32 cells: 9600 / 96 = 100 cells become 128, while 3072 /
// 96 = 32 stays 32. An empty rectangle still gets 64 x 64. 4096 cells is the last size accepted,
// and 4097, negative, NaN and infinite sides are refused.
TEST(TrnObject, DimsFollowTheMapRectangle) {
    struct Case {
        float width, height;
        bool ok;
        uint32_t x, y;
    } cases[] = {
        {0, 0, true, 64, 64},
        {9600, 3072, true, 128, 32},
        {4096 * 96, 4096 * 96, true, 4096, 4096},
        {4097 * 96, 96, false, 0, 0},
        {96, 4097 * 96, false, 0, 0},
        {-1, 96, false, 0, 0},
        {NAN, 96, false, 0, 0},
        {INFINITY, 96, false, 0, 0},
        {1e30f, 96, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The rectangle starts off the origin, so an edge wrongly moved to 0 would show.
        CRect rect{-500, 2000, -500 + c.width, 2000 + c.height};
        TrnDims dims{};
        ASSERT_EQ(TrnAdjustDims(&rect, &dims), c.ok) << c.width << " x " << c.height;
        if (!c.ok)
            continue;
        EXPECT_EQ(dims.x, c.x);
        EXPECT_EQ(dims.y, c.y);
        // It keeps the left and upper edges and grows right and down.
        EXPECT_EQ(rect.x0, -500.0f);
        EXPECT_EQ(rect.y1, 2000.0f + c.height);
        EXPECT_EQ(rect.x1, -500.0f + 96.0f * float(c.x));
        // y points up, so growing downward lowers y0. For the height of 3072, y1 is 5072 and 32
        // rows bring y0 to 2000.
        EXPECT_EQ(rect.y0, rect.y1 - 96.0f * float(c.y));
    }
}

// A point goes to the nearest sample, so the map accepts points up to just under 48 units past its
// edge: x = 6191 gives column 64, while 6192 would round to 65 and is refused. With 1000 units
// from the left and upper edges, 1000 / 96 = 10.4 gives sample (10, 10).
TEST(TrnObject, WorldPointsAndRectanglesToSamples) {
    PrefsReset reset;
    TerrainGuard g(TrnCreate({0, 0, 64 * 96, 64 * 96}, 0));
    const struct {
        float x, y;
        int ok;
        uint32_t i, j;
    } points[] = {
        {-47, 6144, 1, 0, 0},   {-48.5f, 6144, 0, 0, 0}, {6144 + 47, 0, 1, 64, 64},
        {6144 + 48, 0, 0, 0, 0}, {1000, 6144 - 1000, 1, 10, 10}, {50, 6144 + 60, 0, 0, 0},
    };
    for (const auto& p : points) {
        // Filled with 99, a value no case expects, so a call that reports success without writing
        // the sample is caught.
        TrnDims sample{99, 99};
        ASSERT_EQ(TrnWorldToSample(g.terrain, {p.x, p.y}, &sample), p.ok) << p.x << ", " << p.y;
        if (p.ok) {
            EXPECT_EQ(sample.x, p.i);
            EXPECT_EQ(sample.y, p.j);
        }
    }
    // A rect 200 wide centred at x 1000 is re-centred on 960 (round(1000 / 96) = 10).
    TrnSampleRect rect{};
    TrnDims centre{}, size{};
    // The moved rectangle runs from 860 to 1060 and holds the samples at 864, 960 and 1056, which
    // are columns 9, 10 and 11; the end, 12, is exclusive.
    ASSERT_EQ(TrnWorldRectToSampleRect(g.terrain, {900, 3000, 1100, 3200}, 1, &rect, &centre, &size), 1);
    EXPECT_EQ(centre.x, 10u);
    EXPECT_EQ(rect.x0, 9u);   // left 860
    EXPECT_EQ(rect.x1, 12u);  // right 1060, exclusive
    EXPECT_EQ(size.x, 3u);
    // Alignment 8 widens columns 9..12 outward to 8..16. The centre and size outputs are optional
    // and may be null.
    ASSERT_EQ(TrnWorldRectToSampleRect(g.terrain, {900, 3000, 1100, 3200}, 8, &rect, nullptr, nullptr), 1);
    EXPECT_EQ(rect.x0, 8u);
    EXPECT_EQ(rect.x1, 16u);
    // Clipped to the map; outside it nothing is left.
    ASSERT_EQ(TrnWorldRectToSampleRect(g.terrain, {6000, 3000, 7000, 3200}, 64, &rect, nullptr, nullptr), 1);
    EXPECT_EQ(rect.x1, 64u);
    EXPECT_EQ(TrnWorldRectToSampleRect(g.terrain, {8000, 3000, 9000, 3200}, 1, &rect, nullptr, nullptr), 0);
    // Three has two bits set, so it fails the power-of-two check.
    EXPECT_ASSERT(TrnWorldRectToSampleRect(g.terrain, {0, 0, 10, 10}, 3, &rect, nullptr, nullptr),
                  "MathBitCount(alignment) == 1");
    CVector2 element;
    TrnGetElementSize(&element, 1);
    EXPECT_EQ(element.x, 96.0f);
    TrnGetElementSize(&element, 0);
    EXPECT_EQ(element.y, 3072.0f);
    EXPECT_ASSERT(TrnGetElementSize(&element, 2), "No valid case for switch variable 'element'");
    TrnGetSampleRect(g.terrain, &rect);
    // 64 cells need 65 samples a side, and the end of the rectangle is exclusive.
    EXPECT_EQ(rect.x1, 65u);
    EXPECT_EQ(rect.y1, 65u);
}

TEST(TrnObject, BadMapRectanglesGiveNoTerrainAndALog) {
    PrefsReset reset;
    // The queue is opened before the failing calls so that it is there to receive what they log.
    LogQueueNode* log = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    EXPECT_EQ(TrnCreate({0, 0, 4097 * 96, 96}, 0), nullptr);
    // Here x1 is left of x0, an inverted rectangle.
    EXPECT_EQ(TrnCreate({100, 0, 0, 96}, 0), nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"gives no terrain"));
    LogQueueClose(log);
}

// 6000 / 96 = 62.5 and 3000 / 96 = 31.25 cells round up to 64 x 32, which makes two chunks side by
// side.
TEST(TrnObject, NewTerrainIsFlatWithOneTileAndTheDefaultIntensity) {
    PrefsReset reset;
    TerrainGuard g(TrnCreate({0, 0, 6000, 3000}, 0x20));
    CTerrain* t = g.terrain;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, uint32_t(TERRAIN_TYPE_CLIENT));
    EXPECT_EQ(t->dims.x, 64u);
    EXPECT_EQ(t->dims.y, 32u);
    EXPECT_EQ(t->chunkDims.x, 2u);
    EXPECT_EQ(t->chunkDims.y, 1u);
    EXPECT_EQ(t->tex.m_option, 1u);
    EXPECT_EQ(t->tex.m_quality, 2u);
    // New ground lies at z = -100, which is 100 units above zero because z points down. Only the
    // samples 0..63 by 0..31 are filled; the extra last column and row keep 0.
    EXPECT_EQ(t->mapMgr.m_heights.At(63, 31), -100.0f);
    EXPECT_EQ(t->mapMgr.m_heights.At(64, 32), 0.0f);  // the strips are left as built
    EXPECT_EQ(t->mapMgr.GetTileCount(), 1u);
    EXPECT_EQ(TrnGetTileSurface(t, 64, 32), 0u);
    // 0.55 + 0.7 * sin(40 degrees) = 0.99995, which rounds to 255. The fill of a new terrain thus
    // differs from the per-sample calculation, which gives 251 for flat ground at the same
    // elevation.
    const uint8_t expected = uint8_t(std::lround(255 * std::fmin(1.0, 0.55 + 0.7 * std::sin(40 * M_PI / 180))));
    EXPECT_EQ(t->mapMgr.m_intensity.At(0, 0), expected);
    // Unlike the heights, the intensity is filled up to and including the extra column and row.
    EXPECT_EQ(t->mapMgr.m_intensity.At(64, 32), expected);
    EXPECT_EQ(t->mapMgr.m_shadows.m_records[1].size, 544u);
}

TEST(TrnObject, PreferencesAndBudgets) {
    PrefsReset reset;
    EXPECT_EQ(TrnGetPref(1), 1);
    EXPECT_EQ(TrnGetPref(2), 2);
    TrnSetPref(1, 3);
    TrnSetPref(2, 4);
    TrnSetPref(3, 1);  // not a terrain preference: nothing changes
    EXPECT_EQ(TrnGetPref(1), 3);
    EXPECT_EQ(TrnGetPref(2), 4);
    EXPECT_ASSERT(TrnSetPref(2, 5), "s_prefs.texQuality < MAP_PREF_TEX_QUALITY_TERM");
    EXPECT_ASSERT(TrnSetPref(1, 4), "s_prefs.reflections < MAP_PREF_REFLECTIONS_TERM");
    EXPECT_ASSERT(TrnGetPref(3), "No valid case for switch variable '\"Invalid pref\"'");
    // The check reads the stored preference itself, so the refused 5 may already be in place; 4 is
    // set again before a terrain is created from it.
    TrnSetPref(2, 4);

    TerrainGuard g(TrnCreate({0, 0, 0, 0}, 0));
    EXPECT_EQ(g.terrain->tex.m_quality, 4u);
    // Indexed by budget 0..2; TrnRunBudget stores the chosen number in m_budgetLevel.
    const uint32_t levels[3] = {3000, 5000, 5000000};
    for (unsigned budget = 0; budget < 3; ++budget) {
        TrnRunBudget(g.terrain, budget);
        EXPECT_EQ(g.terrain->update.m_budgetLevel, levels[budget]);
    }
    EXPECT_ASSERT(TrnRunBudget(g.terrain, 3), "budget < MAP_TERRAIN_BUDGETS");
    TrnEnableUpdates(g.terrain, 0);
    EXPECT_TRUE(g.terrain->update.m_flags & TRN_UPDATE_PAUSED);
    TrnEnableUpdates(g.terrain, 1);
    EXPECT_FALSE(g.terrain->update.m_flags & TRN_UPDATE_PAUSED);

    // A changed quality reaches the terrain when the preferences are applied.
    TrnSetPref(2, 1);
    // Applying a changed quality raises the generation, the key given to newly queued tasks. A
    // second call with nothing changed must leave it alone, or queued work would get a new key for
    // no reason.
    uint32_t generation = g.terrain->update.m_generation;
    TrnApplyTexPrefs(g.terrain);
    EXPECT_EQ(g.terrain->tex.m_quality, 1u);
    EXPECT_EQ(g.terrain->update.m_generation, generation + 1);
    TrnApplyTexPrefs(g.terrain);
    EXPECT_EQ(g.terrain->update.m_generation, generation + 1);

    // After a factor of 0 the view scale reads 1, while another value such as 2.5 reads back as
    // given.
    TrnSetViewScale(0);
    EXPECT_EQ(TrnGetViewScale(), 1.0f);
    TrnSetViewScale(2.5f);
    EXPECT_EQ(TrnGetViewScale(), 2.5f);
    EXPECT_ASSERT(TrnDestroy(nullptr), "terrain");
    // The type is switched just to provoke the client check, then restored so that the calls which
    // end the terrain meet a client record again.
    g.terrain->type = TERRAIN_TYPE_SERVER;
    EXPECT_ASSERT(TrnEnableUpdates(g.terrain, 1), "terrainPtr->type == TERRAIN_TYPE_CLIENT");
    g.terrain->type = TERRAIN_TYPE_CLIENT;
}

// The map and the terrain share one set of values for preferences 1 and 2: what is set through the
// map is read through the terrain, and resetting the map also brings quality back to 2.
TEST(TrnObject, MapPreferencesAreTheTerrains) {
    MapTestReset();
    MapSetPref(2, 3);
    MapSetPref(1, 0);
    EXPECT_EQ(TrnGetPref(2), 3);
    EXPECT_EQ(TrnGetPref(1), 0);
    EXPECT_EQ(MapGetPref(2), 3u);
    MapTestReset();
    EXPECT_EQ(MapGetPref(2), 2u);
}

// Follows one chunk record from creation through release to its reuse at another coordinate. The
// record and its peak block must be the same memory afterwards, while flags, levels, texture and
// box chains must be back at their starting values.
TEST(TrnChunks, ReusedChunkKeepsItsPeakBlockAndStartsFresh) {
    TerrainGuard g(TrnCreate({0, 0, 64 * 96, 64 * 96}, 0));
    CTrnChunkMgr* mgr = &g.terrain->chunks;
    CTrnChunk* chunk = TrnChunkGetOrCreate(mgr, {1, 0});
    EXPECT_EQ(TrnChunkGetOrCreate(mgr, {1, 0}), chunk);
    // 0xA00 is CHUNK_FLAG_REFRESH_FIELDS (0x200) with CHUNK_FLAG_RESTITCH (0x800), the state of a
    // new chunk.
    EXPECT_EQ(chunk->m_flags, 0xA00u);
    EXPECT_EQ(chunk->m_errorField, chunk->m_peakField + 682);
    uint8_t* peak = chunk->m_peakField;
    TrnChunkSetCoord(chunk, {1, 0}, g.terrain->mapRect);
    EXPECT_EQ(chunk->m_origin.x, 3072.0f);
    EXPECT_EQ(chunk->m_origin.y, 64.0f * 96);
    // A leaf chain of 40 values takes three blocks of the shared buffer.
    std::vector<uint16_t> leaves(40);
    for (size_t i = 0; i < leaves.size(); ++i)
        leaves[i] = uint16_t(i * 3);
    TrnChainSetValues(&chunk->m_boxes.m_leaves, leaves.data(), 40);
    // Four blocks are the three of the chain plus block 0, which holds no values because index 0
    // means "none" in m_freeBlock.
    EXPECT_EQ(mgr->m_chunkBuffer.Count(), 4u);
    std::vector<uint16_t> read(64);
    ASSERT_EQ(TrnChainRead(&chunk->m_boxes.m_leaves, read.data(), 64), 40u);
    read.resize(40);
    EXPECT_EQ(read, leaves);
    // Flags, levels and a texture are set to values a fresh chunk does not have, so anything
    // release or reuse fails to clear shows up below.
    chunk->m_flags |= CHUNK_FLAG_BUILT | CHUNK_FLAG_TEXTURING;
    chunk->m_level = 2;
    chunk->m_texLevel = 1;
    HHandle texture = GrTextureCreateSolidColor(0xFF00FF00);
    TrnChunkSetTexture(chunk, texture);
    HandleClose(texture);

    TrnChunkRelease(mgr, {1, 0});
    EXPECT_EQ(TrnChunkGet(mgr, {1, 0}), nullptr);
    // The pointer may still be read after the release, because the record moves to the reuse list
    // and is not freed. Its destroyed flag makes TrnChunkSetCoord refuse it until the grid takes
    // it again.
    EXPECT_TRUE(chunk->FlagTest(CHUNK_FLAG_DESTROYED));
    EXPECT_EQ(chunk->m_lightTexture, nullptr);
    EXPECT_ASSERT(TrnChunkSetCoord(chunk, {0, 0}, g.terrain->mapRect), "!FlagTest(CHUNK_FLAG_DESTROYED)");
    // Its blocks went back to the free list: the next chain takes them again.
    EXPECT_NE(mgr->m_freeBlock, 0);
    // A different coordinate is asked for on purpose: the reuse list is not tied to the place a
    // record had before.
    CTrnChunk* again = TrnChunkGetOrCreate(mgr, {0, 1});
    EXPECT_EQ(again, chunk);
    EXPECT_EQ(again->m_peakField, peak);
    EXPECT_EQ(again->m_flags, 0xA00u);
    EXPECT_EQ(again->m_level, -1);
    EXPECT_EQ(again->m_texLevel, -1);
    EXPECT_EQ(again->m_boxes.m_leaves.m_count, 0);
    // The other box map is filled this time, which shows that the chains share one pool. The three
    // freed blocks cover the 40 values exactly, so the buffer does not grow and the free list ends
    // empty.
    TrnChainSetValues(&again->m_prevBoxes.m_leaves, leaves.data(), 40);
    EXPECT_EQ(mgr->m_chunkBuffer.Count(), 4u);
    EXPECT_EQ(mgr->m_freeBlock, 0);

    CTrnChunk* other = TrnChunkGetOrCreate(mgr, {1, 1});
    // Row by row, (0, 0) and (1, 0) are empty and skipped, then (0, 1) and (1, 1) are returned,
    // then null.
    CTrnChunkIter iter = TrnChunkIterBegin(mgr, {0, 0, 2, 2});
    EXPECT_EQ(iter.Next(), again);
    EXPECT_EQ(iter.Next(), other);
    EXPECT_EQ(iter.Next(), nullptr);
    EXPECT_ASSERT(TrnChunkIterBegin(mgr, {0, 0, 3, 2}),
                  "rect.x1 <= m_mgr->m_gridDims.x && rect.y1 <= m_mgr->m_gridDims.y");
    EXPECT_ASSERT(TrnChunkGet(mgr, {2, 0}), "coord.x < m_gridDims.x");
}

// Each chunk owns four pending-split lists, one per direction, so two chunks add eight owners. One
// chunk is released by hand with a node still in its list and the other goes with the terrain at
// the end of the inner scope; the count must return to where it began.
TEST(TrnChunks, SplitPoolGoesWithItsLastOwner) {
    unsigned before = TrnSplitListOwners();
    {
        TerrainGuard g(TrnCreate({0, 0, 64 * 96, 64 * 96}, 0));
        TrnChunkGetOrCreate(&g.terrain->chunks, {0, 0});
        CTrnChunk* chunk = TrnChunkGetOrCreate(&g.terrain->chunks, {1, 0});
        EXPECT_EQ(TrnSplitListOwners(), before + 8);
        chunk->m_pendingSplits[2].InsertTail(new CTrnSplitNode);
        TrnChunkRelease(&g.terrain->chunks, {1, 0});
    }
    EXPECT_EQ(TrnSplitListOwners(), before);
}

TEST(TrnChunks, QuadIndicesAndScratchStacks) {
    std::vector<uint16_t> indices(TRN_QUAD_INDICES);
    TrnFillQuadIndices(indices.data());
    // Each quad takes six indices over four vertices, as 0 1 2 and 2 1 3, and the next quad adds
    // 4. 6144 indices make 1024 quads, so the last index is 4 * 1023 + 3 = 4095.
    EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.begin() + 12),
              (std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));
    EXPECT_EQ(indices[6143], 4095);
    // A stack has one user at a time: taking it twice, reading it after it is freed, or naming a
    // fifth one asserts.
    void* stack = TrnScratchStackAlloc(3);
    EXPECT_EQ(TrnScratchStackGet(3), stack);
    EXPECT_ASSERT(TrnScratchStackAlloc(3), "!s_stack[index]");
    TrnScratchStackFree(3);
    EXPECT_ASSERT(TrnScratchStackGet(3), "s_stack[index]");
    EXPECT_ASSERT(TrnScratchStackAlloc(4), "index < arrsize(s_stack)");
}

// ---------------------------------------------------------------- intensity

uint8_t Flat(float elevation) {
    const float light[3] = {std::cos(elevation), 0, std::sin(elevation)};
    // The points are the neighbours at y - 96 and x - 96, the sample itself, then the neighbours
    // at x + 96 and y + 96. Equal heights make the ground flat, whatever the height is.
    const CVector3 p[5] = {{0, -96, 7}, {-96, 0, 7}, {0, 0, 7}, {96, 0, 7}, {0, 96, 7}};
    return TrnIntensityOfSample(p, light);
}

TEST(TrnIntensity, FlatGroundBySunElevation) {
    EXPECT_EQ(Flat(0.6981317f), 251);
    EXPECT_EQ(Flat(float(M_PI / 2)), 255);
    EXPECT_EQ(Flat(0), 0);
    // A slope whose normal has N.x < 0 faces away from light along +x.
    const float light[3] = {1, 0, 0};
    // The light is horizontal here, which leaves flat ground at 0, so the slope alone decides. The
    // second set mirrors the heights and must come out bright.
    const CVector3 away[5] = {{0, -96, 0}, {-96, 0, -100}, {0, 0, 0}, {96, 0, 100}, {0, 96, 0}};
    EXPECT_EQ(TrnIntensityOfSample(away, light), 0);
    const CVector3 toward[5] = {{0, -96, 0}, {-96, 0, 100}, {0, 0, 0}, {96, 0, -100}, {0, 96, 0}};
    EXPECT_GT(TrnIntensityOfSample(toward, light), 200);
}

// The C++ intensities of random height fields beside numpy's from the definition.
TEST(TrnIntensity, RandomFieldsMatchTheReference) {
    // A fixed seed gives the same fields on each run.
    std::mt19937 rng(21);
    std::ostringstream requests;
    std::vector<std::vector<uint8_t>> mine;
    const float elevations[] = {0.3f, 0.6981317f, 1.2f, 1.5f};
    for (float e : elevations) {
        const uint32_t w = 9, h = 7;
        std::vector<float> heights(w * h);
        // The scale is 20, 120 or 220, and the heights spread from minus to plus that value.
        float scale = float(rng() % 3) * 100 + 20;
        for (float& v : heights)
            v = float(int(rng() % 2001) - 1000) / 1000.0f * scale;
        const float light[3] = {std::cos(e), 0, std::sin(e)};
        std::vector<uint8_t> out(w * h);
        TrnIntensityArray({w, h}, light, heights.data(), out.data());
        mine.push_back(out);
        // One line per field: width, height, elevation, then the heights row by row. The stream
        // writes six significant digits, so the script works on slightly rounded input.
        requests << w << " " << h << " " << e;
        for (float v : heights)
            requests << " " << v;
        requests << "\n";
    }
    std::istringstream ref(TestRunReference("tools/trnintensity_ref.py", requests.str()));
    for (const auto& out : mine)
        for (size_t i = 0; i < out.size(); ++i) {
            int expected = -1;
            ref >> expected;
            // A difference of one step is allowed, as rounding on either side can tip a value to
            // its neighbour.
            ASSERT_LE(std::abs(int(out[i]) - expected), 1) << i;
        }
}

// Computes one field twice, from plain rows and from 32 x 32 blocks, and compares samples at their
// positions in both layouts.
TEST(TrnIntensity, BlocksGiveTheSameValuesInBlockOrder) {
    const TrnDims dims{64, 32};
    std::vector<float> rows(64 * 32), blocks(rows.size());
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            rows[y * 64 + x] = 300.0f * std::sin(float(x) * 0.2f) * std::cos(float(y) * 0.3f);
    TrnRowsToBlocks(dims, rows.data(), blocks.data());
    float light[3] = {0.76604444f, 0, 0.64278764f};
    std::vector<uint8_t> direct(rows.size());
    TrnIntensityArray(dims, light, rows.data(), direct.data());
    CArray<uint8_t> out;
    out.Add(99);  // appended after what is there
    TrnIntensityFromBlocks(dims, light, blocks.data(), &out);
    ASSERT_EQ(out.Count(), 1u + 64 * 32);
    // The value already in the array shifts the results by one. Block 1 starts 1024 values later
    // and at column 32, so its column 6 is sample column 38.
    EXPECT_EQ(out[0], 99);
    // Block 1, row 5, column 6 is sample (38, 5).
    EXPECT_EQ(out[1 + 1024 + 5 * 32 + 6], direct[5 * 64 + 38]);
    EXPECT_EQ(out[1 + 31 * 32 + 31], direct[31 * 64 + 31]);
    // The light must lie in the xz plane; a y part is refused by assertion.
    light[1] = 0.1f;
    EXPECT_ASSERT(TrnIntensityFromBlocks(dims, light, blocks.data(), &out), "lightDir.y == 0");
}

// Lighting a sample needs its four neighbours, and on a chunk's edge some lie outside the relit
// rectangle. Chunk by chunk must equal the whole grid at once, which holds only if those
// neighbours come from the height grid and not from the rectangle's edge.
TEST(TrnIntensity, RelightedChunksAgreeOnTheirSharedEdge) {
    TerrainGuard g(TrnCreate({0, 0, 64 * 96, 64 * 96}, 0));
    CTerrain* t = g.terrain;
    std::mt19937 rng(8);
    for (uint32_t y = 0; y <= 64; ++y)
        for (uint32_t x = 0; x <= 64; ++x)
            t->mapMgr.m_heights.At(x, y) = float(int(rng() % 400)) - 200;
    // The whole grid at once, as reference.
    TrnRelight(t, {0, 0, 65, 65});
    std::vector<uint8_t> whole;
    for (uint32_t y = 0; y <= 64; ++y)
        for (uint32_t x = 0; x <= 64; ++x)
            whole.push_back(t->mapMgr.m_intensity.At(x, y));
    // Then chunk by chunk, in an order that lets a later chunk rewrite an edge.
    for (uint32_t y = 0; y <= 64; ++y)
        for (uint32_t x = 0; x <= 64; ++x)
            t->mapMgr.m_intensity.At(x, y) = 0;
    // Each rectangle spans 33 samples, so the shared columns and rows are written more than once,
    // in an order that differs from the grid's.
    const TrnDims order[] = {{1, 1}, {0, 0}, {1, 0}, {0, 1}};
    for (const TrnDims& c : order)
        TrnRelight(t, {32 * c.x, 32 * c.y, 32 * c.x + 33, 32 * c.y + 33});
    for (uint32_t y = 0; y <= 64; ++y)
        for (uint32_t x = 0; x <= 64; ++x)
            ASSERT_EQ(t->mapMgr.m_intensity.At(x, y), whole[y * 65 + x]) << x << ", " << y;
    // The left border uses the sample's own height for its missing neighbour.
    for (uint32_t y = 0; y <= 64; ++y)
        t->mapMgr.m_heights.At(0, y) = 50;
    // With column 0 and this sample at 50, the neighbours of (0, 10) that exist are level with it.
    // If the missing left one also counts as 50, the result is that of flat ground.
    t->mapMgr.m_heights.At(1, 10) = 50;
    t->mapMgr.m_heights.At(0, 9) = 50;
    TrnRelight(t, {0, 0, 33, 33});
    const float* light = t->tex.m_lightDir;
    const CVector3 p[5] = {{0, -96, 50}, {-96, 0, 50}, {0, 0, 50}, {96, 0, 50}, {0, 96, 50}};
    EXPECT_EQ(t->mapMgr.m_intensity.At(0, 10), TrnIntensityOfSample(p, light));
}

TEST(TrnIntensity, DamagedShadowBitmapLeavesTheChunkUnshadowed) {
    TerrainGuard g(TrnCreate({0, 0, 64 * 96, 64 * 96}, 0));
    CTerrain* t = g.terrain;
    TrnChunkGetOrCreate(&t->chunks, {1, 0});
    ITerrain::TextureTask task;
    task.coord = {1, 0};
    task.phase = 1;
    task.step = 4;
    // The step costs 300 units. With 299 it does nothing, returns 0 and leaves the units alone;
    // with 1000 it runs and leaves 700.
    int units = 299;
    EXPECT_EQ(TrnShadowStep(&t->tex, t, &task, &units), 0);
    EXPECT_EQ(units, 299);
    // Cut the chunk's runs short.
    t->mapMgr.m_shadows.m_records[1].size = 100;
    // Filled with ones, so that the cleared bitmap after the failure is seen to be written and not
    // just left over.
    std::memset(t->tex.m_shadowBitmap, 0xFF, sizeof t->tex.m_shadowBitmap);
    LogQueueNode* log = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    units = 1000;
    EXPECT_EQ(TrnShadowStep(&t->tex, t, &task, &units), 1);
    EXPECT_EQ(units, 700);
    // The failure does not stall the task: it moves on to the next phase with its step back at 0.
    EXPECT_EQ(task.phase, 2u);
    EXPECT_EQ(task.step, 0u);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"Shadow decompression failure"));
    LogQueueClose(log);
    for (uint8_t b : t->tex.m_shadowBitmap)
        ASSERT_EQ(b, 0);
    task.coord = {0, 0};  // no chunk there
    EXPECT_ASSERT(TrnShadowStep(&t->tex, t, &task, &units), "chunk");
}

}  // namespace
