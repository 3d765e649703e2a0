/*
 * Checks the least terrain through its public calls: the size it takes from a map rectangle, its
 * height, ray and sample queries, its cursors, the settings it keeps, its refusal to import, and
 * the reuse of an overlay geoset. Each test but the import one keeps its terrain in a holder that
 * destroys it at the end of the scope. The preferences and scales belong to no terrain, so the
 * test that changes them resets them before and after. Asserts are matched by the text of their
 * condition, so rewording a condition in the terrain code can break a test here.
 */
#include "engine/map/terrain/trnleast.h"

#include <cmath>
#include <limits>

#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grgeo.h"
#include "engine/map/services/msprogress.h"
#include "testing/testing.h"

namespace {

// Destroys the terrain when the scope ends, so a test left early by a failed ASSERT_ still frees
// it.
struct TerrainHolder {
    explicit TerrainHolder(CTerrain* t) : terrain(t) {}
    ~TerrainHolder() { TrnDestroy(terrain); }
    CTerrain* terrain;
};

}  // namespace

// A side is counted in samples of 96 units and rounded up to a multiple of 32: 9600 units are 100
// samples, which become 128. A zero width still gets 64 samples, two chunks.
TEST(MapTrnLeast, SizesItselfLikeTheRealTerrain) {
    struct Case {
        MapRect rect;
        uint32_t dimsX, dimsY;
        // The rectangle after growth. In the third case a height of 96 becomes 32 * 96 = 3072, so
        // y0 drops to 96 - 3072 = -2976 while y1 stays at 96.
        MapRect terrainRect;
    } cases[] = {
        {{0, 0, 0, 3072}, 64, 32, {0, 0, 6144, 3072}},
        {{100, -50, 9700, 3022}, 128, 32, {100, -50, 100 + 128 * 96, 3022}},
        {{0, 0, 4096 * 96, 96}, 4096, 32, {0, 96 - 32 * 96, 4096 * 96, 96}},
    };
    for (const Case& c : cases) {
        TerrainHolder held(TrnCreate(c.rect, 0x20));
        EXPECT_EQ(held.terrain->dims.x, c.dimsX);
        EXPECT_EQ(held.terrain->dims.y, c.dimsY);
        EXPECT_EQ(held.terrain->mapRect.x0, c.terrainRect.x0);
        EXPECT_EQ(held.terrain->mapRect.y0, c.terrainRect.y0);
        EXPECT_EQ(held.terrain->mapRect.x1, c.terrainRect.x1);
        EXPECT_EQ(held.terrain->mapRect.y1, c.terrainRect.y1);
        TrnSampleRect rect;
        TrnGetSampleRect(held.terrain, &rect);
        // The rectangle counts vertices, one more than the cells of a side: 64 cells lie between
        // 65 columns of samples.
        EXPECT_EQ(rect.x1, c.dimsX + 1);
        EXPECT_EQ(rect.y1, c.dimsY + 1);
    }
    // The third case above just meets the limit of 4096 samples a side; one sample more exceeds
    // it.
    EXPECT_ASSERT(TrnCreate(MapRect{0, 0, 4097 * 96, 96}, 0), "adjDims->x <= 4096");
    EXPECT_ASSERT(TrnCreate(MapRect{0, 0, -1, 96}, 0), "mapRect.x1 - mapRect.x0 >= 0");
}

TEST(MapTrnLeast, IsFlatGroundAtMinusOneHundred) {
    TerrainHolder held(TrnCreate(MapRect{0, 0, 3072, 3072}, 0));
    CTerrain* t = held.terrain;
    // The starting values 5 and 9 match no expected answer, so an output that is left unwritten
    // shows up.
    float altitude = 5;
    CVector3 normal{9, 9, 9};
    EXPECT_EQ(TrnQueryAltitude(t, TrnCircle{1000, 1000, 0}, &altitude, &normal), 1);
    EXPECT_EQ(altitude, -100.0f);
    // With z pointing down, a normal of z = -1 points up out of the ground.
    EXPECT_EQ(normal.z, -1.0f);
    // A circle off the terrain gives altitude 0 and leaves the normal.
    normal = {9, 9, 9};
    EXPECT_EQ(TrnQueryAltitude(t, TrnCircle{-500, 1000, 10}, &altitude, &normal), 0);
    EXPECT_EQ(altitude, 0.0f);
    EXPECT_EQ(normal.x, 9.0f);
    EXPECT_ASSERT(TrnQueryAltitude(t, TrnCircle{0, 0, -1}, &altitude, nullptr), "circle.radius >= 0");

    // Straight down from z = -1000 the ground is 900 away.
    float length = 100000;
    EXPECT_EQ(TrnIntersectSegment(t, CVector3{500, 500, -1000}, CVector3{0, 0, 1}, &length), 1);
    EXPECT_FLOAT_EQ(length, 900);
    // The length is the ray's reach on entry and the distance of the hit on return. 800 falls
    // short of the 900 to the ground, so the call returns 0 and leaves the length as it was.
    length = 800;
    EXPECT_EQ(TrnIntersectSegment(t, CVector3{500, 500, -1000}, CVector3{0, 0, 1}, &length), 0);
    EXPECT_EQ(length, 800.0f);
    // z runs from -200 to 0 and meets -100 half way. The second segment ends at -150, still above
    // the ground; a miss here writes 0, while the ray query above leaves its length alone.
    float fraction;
    EXPECT_EQ(TrnTestSegment(t, CVector3{0, 0, -200}, CVector3{400, 0, 0}, &fraction), 1);
    EXPECT_FLOAT_EQ(fraction, 0.5f);
    EXPECT_EQ(TrnTestSegment(t, CVector3{0, 0, -200}, CVector3{400, 0, -150}, &fraction), 0);
    EXPECT_EQ(fraction, 0.0f);

    // 192 units span two cells, yet over flat ground the line has just its two end points and no
    // vertex at x = 96.
    CArray<CVector3> line;
    EXPECT_EQ(TrnQueryLine(t, CVector2{0, 0}, CVector2{192, 0}, &line), 1);
    ASSERT_EQ(line.Count(), 2u);
    EXPECT_EQ(line[1].x, 192.0f);
    EXPECT_EQ(line[1].z, -100.0f);
}

TEST(MapTrnLeast, TilesAreMaterialZeroAndAHeightFunctionShapesTheGround) {
    TerrainHolder held(TrnCreate(MapRect{0, 0, 3072, 3072}, 0));
    CTerrain* t = held.terrain;
    unsigned count = 0;
    const uint32_t* flags = TrnGetTileFlagTable(t, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(flags[0], 0u);
    EXPECT_EQ(TrnGetSurfaceCodes(t, &count)[0], 0u);
    EXPECT_EQ(TrnGetTileSurface(t, TrnDims{3, 4}), 0u);
    TrnDims sample;
    // The left edge has a margin of about half a cell, 48 units: -47 still snaps to sample 0 and
    // -48.5 is refused.
    EXPECT_EQ(TrnWorldToSample(t, CVector2{-47, 3072}, &sample), 1);
    EXPECT_EQ(sample.x, 0u);
    EXPECT_EQ(TrnWorldToSample(t, CVector2{-48.5f, 3072}, &sample), 0);

    TrnGridIter iter;
    // The exclusive ends make this 2 x 2 tiles. The material starts at 7 so that a first tile left
    // unwritten would not count as material 0.
    TrnTileIterBegin(&iter, t, TrnSampleRect{0, 0, 2, 2});
    uint8_t material = 7;
    unsigned tiles = 0;
    while (TrnTileIterNext(&iter, &material))
        tiles += material == 0;
    EXPECT_EQ(tiles, 4u);

    // The height encodes the world point, so swapped axes or a wrong row order change the numbers.
    TrnTestSetHeightFunc(t, [](float x, float y) { return -x - 1000 * y; });
    // Columns 1 and 2 of rows 0 and 1 come out row by row, so the third value is column 1 of row
    // 1.
    TrnHeightIterBegin(&iter, t, TrnSampleRect{1, 0, 3, 2});
    float heights[4], h;
    unsigned n = 0;
    while (n < 5 && TrnHeightIterNext(&iter, &h))
        heights[n++] = h;
    ASSERT_EQ(n, 4u);
    // Rows count down from the terrain's upper edge (y = 3072).
    EXPECT_EQ(heights[0], -96.0f - 1000 * 3072);
    EXPECT_EQ(heights[1], -192.0f - 1000 * 3072);
    EXPECT_EQ(heights[2], -96.0f - 1000 * (3072 - 96));
    // With a radius of 5 the answer is still the height at the centre (10, 20), not an extreme of
    // the circle.
    float altitude;
    TrnQueryAltitude(t, TrnCircle{10, 20, 5}, &altitude, nullptr);
    EXPECT_EQ(altitude, -10.0f - 20000);

    // 32 cells have 33 columns of samples, so an exclusive end of 34 is one too many.
    EXPECT_ASSERT(TrnHeightIterBegin(&iter, t, TrnSampleRect{0, 0, 34, 1}), "rect.x1 <= terrain->dims.x + 1");
    EXPECT_ASSERT(TrnHeightIterBegin(&iter, t, TrnSampleRect{2, 0, 1, 1}), "rect.x0 <= rect.x1");
}

TEST(MapTrnLeast, KeepsPreferencesBudgetsAndScales) {
    TerrainHolder held(TrnCreate(MapRect{0, 0, 3072, 3072}, 0));
    TrnTestResetPrefs();
    EXPECT_EQ(TrnGetPref(1), 1u);
    EXPECT_EQ(TrnGetPref(2), 2u);
    // Valid values stop below 4 for pref 1 and below 5 for pref 2. Setting an unknown pref does
    // nothing, while reading one asserts.
    TrnSetPref(2, 4);
    TrnSetPref(3, 9);  // ignored
    EXPECT_EQ(TrnGetPref(2), 4u);
    EXPECT_ASSERT(TrnSetPref(2, 5), "s_prefs.texQuality < MAP_PREF_TEX_QUALITY_TERM");
    EXPECT_ASSERT(TrnSetPref(1, 4), "s_prefs.reflections < MAP_PREF_REFLECTIONS_TERM");
    EXPECT_ASSERT(TrnGetPref(3), "No valid case for switch variable '\"Invalid pref\"'");
    // Clears whatever the refused values may have left in the shared preferences.
    TrnTestResetPrefs();

    const uint32_t levels[] = {3000, 5000, 5000000};
    for (unsigned budget = 0; budget < 3; ++budget) {
        TrnRunBudget(held.terrain, budget);
        EXPECT_EQ(held.terrain->budgetLevel, levels[budget]);
    }
    EXPECT_ASSERT(TrnRunBudget(held.terrain, 3), "budget < MAP_TERRAIN_BUDGETS");
    // No terrain is needed to set this scale. 0.01 is raised to 0.1, and a view scale of 0 becomes
    // 1.
    TrnSetLodScale(nullptr, 0.01f);
    EXPECT_FLOAT_EQ(TrnGetLodScale(), 0.1f);
    TrnSetViewScale(0);
    EXPECT_EQ(TrnGetViewScale(), 1.0f);
    TrnEnableUpdates(held.terrain, 0);
    EXPECT_TRUE(held.terrain->paused);
    TrnEnableUpdates(held.terrain, 1);
    EXPECT_FALSE(held.terrain->paused);
    CVector2 size;
    // Element 0 is a chunk of 32 * 96 = 3072 units a side, element 1 a single cell of 96.
    TrnGetElementSize(&size, 0);
    EXPECT_EQ(size.x, 3072.0f);
    TrnGetElementSize(&size, 1);
    EXPECT_EQ(size.y, 96.0f);
    EXPECT_ASSERT(TrnGetElementSize(&size, 2), "No valid case for switch variable 'element'");
    TrnTestResetPrefs();
}

TEST(MapTrnLeast, ImportsNothing) {
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    const uint8_t data[4] = {1, 2, 3, 4};
    // Opened before the import, so that the message logged by the failure reaches this reader.
    LogQueueNode* reader = LogQueueOpen(0);
    EXPECT_FALSE(TrnBloat(MapRect{0, 0, 3072, 3072}, 0, 4, data, u"", &progress));
    auto log = TestLogRead(reader);
    LogQueueClose(reader);
    EXPECT_TRUE(TestLogHas(log, 2, u"Terrain: Failed to import data."));
    CArray<uint8_t> out;
    EXPECT_FALSE(TrnBloatData(MapRect{0, 0, 3072, 3072}, 4, data, &progress, &out));
    EXPECT_EQ(out.Count(), 0u);
}

// The overlay geoset is rebuilt only when the ground under the shape
// changes, which the checksum of its vertices tells.
class MapTrnLeastOverlay : public GrCore {};

TEST_F(MapTrnLeastOverlay, RebuildsOnlyWhenTheGroundChanges) {
    TerrainHolder held(TrnCreate(MapRect{0, 0, 3072, 3072}, 0));
    HGrGeoset geoset = 0;
    uint32_t hash = 0;
    int changed = 0;
    TrnBuildOverlayCircle(held.terrain, TrnCircle{500, 500, 100}, &geoset, &hash, &changed);
    ASSERT_TRUE(geoset);
    EXPECT_EQ(changed, 1);
    // Two triangles: the circle is covered by the square around it, 400 to 600 on both axes, which
    // is why the quad below gives the same checksum.
    EXPECT_EQ(GrGeosetGetIndexCount(IGrGeosetFromHandle(geoset)), 6u);
    const HGrGeoset first = geoset;
    const uint32_t firstHash = hash;
    TrnBuildOverlayCircle(held.terrain, TrnCircle{500, 500, 100}, &geoset, &hash, &changed);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(geoset, first);
    // The same square as a quad is the same ground.
    const CVector2 quad[4] = {{400, 400}, {600, 400}, {600, 600}, {400, 600}};
    TrnBuildOverlayQuad(held.terrain, quad, &geoset, &hash, &changed);
    EXPECT_EQ(changed, 0);
    // Ten units to the right put the corners at 410 and 610, so the vertices and their checksum
    // differ though the ground is as flat as before.
    TrnBuildOverlayCircle(held.terrain, TrnCircle{510, 500, 100}, &geoset, &hash, &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_NE(hash, firstHash);
    // Off the terrain there is no ground: the geoset goes.
    TrnBuildOverlayCircle(held.terrain, TrnCircle{-500, 500, 100}, &geoset, &hash, &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(geoset);
}
