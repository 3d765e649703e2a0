#include "engine/map/terrain/trnsegment.h"

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "engine/map/terrain/trntest.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

// A 64 x 64-tile terrain (2 x 2 chunks) over (0, 0, 6144, 6144) whose
// heights come from f(x, y), with its chunks' height ranges.
template <class F>
CTerrain* MakeSegmentTerrain(F f, uint32_t flags = 0) {
    CTerrain* t = TrnCreate({0, 0, 64 * 96, 64 * 96}, flags);
    for (uint32_t j = 0; j <= 64; ++j)
        for (uint32_t i = 0; i <= 64; ++i)
            t->mapMgr.m_heights.At(i, j) = f(96.0f * float(i), 64 * 96.0f - 96.0f * float(j));
    TrnMapComputeAllHeightRanges(&t->mapMgr);
    return t;
}

CVector3 SegmentUnit(CVector3 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

TEST(TrnSegment, RaysStrikeTheGroundFromAbove) {
    // Ground rising toward +x: z = 100 - 0.5 x (a plane, so every cell's
    // triangles lie in it and the hit has a closed form).
    TerrainGuard slope(MakeSegmentTerrain([](float x, float) { return 100.0f - 0.5f * x; }));
    struct Case {
        CVector3 origin, direction;
    };
    const Case cases[] = {
        {{1000, 3000, -2000}, {0, 0, 1}},            // straight down
        {{500, 5900, -3000}, SegmentUnit({1, -0.4f, 0.6f})},  // across chunks and cells
        {{200, 6000, -500}, SegmentUnit({1, -0.3f, 0.2f})},   // toward the rise, nearly level
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin.x);
        // z(t) = oz + t dz meets 100 - 0.5 (ox + t dx).
        const float expected = (100.0f - 0.5f * c.origin.x - c.origin.z) / (c.direction.z + 0.5f * c.direction.x);
        float length = 20000;
        ASSERT_EQ(TrnIntersectSegment(slope.terrain, c.origin, c.direction, &length), 1);
        EXPECT_NEAR(length, expected, 0.05f);
    }
    // From under the ground looking up: the back of the surface, no hit.
    float length = 20000;
    EXPECT_EQ(TrnIntersectSegment(slope.terrain, {3000, 3000, 0}, {0, 0, -1}, &length), 0);
    EXPECT_EQ(length, 20000.0f);
    // A ray that ends above the ground misses; the fraction becomes 0.
    float fraction = 7;
    EXPECT_EQ(TrnTestSegment(slope.terrain, {1000, 1000, -2000}, {1000, 1000, -1000}, &fraction), 0);
    EXPECT_EQ(fraction, 0.0f);
    // A segment beside the map leaves the fraction alone.
    fraction = 7;
    EXPECT_EQ(TrnTestSegment(slope.terrain, {-500, 1000, -2000}, {-100, 1000, 2000}, &fraction), 0);
    EXPECT_EQ(fraction, 7.0f);
}

TEST(TrnSegment, LongRaysSearchFortyThousandUnits) {
    // Level ground at z = -100 from a start 30000 or 39500 units west of
    // the map, descending gently: the first hits inside the search, the
    // second would only beyond it.
    TerrainGuard level(MakeSegmentTerrain([](float, float) { return -100.0f; }));
    for (float west : {30000.0f, 39500.0f}) {
        const CVector3 dir = SegmentUnit({1, 0, 0.01f});
        const CVector3 origin{-west, 3000, -100.0f - 0.01f * (west + 1000)};  // reaches z = -100 at x = 1000
        float length = 100000;
        const int hit = TrnIntersectSegment(level.terrain, origin, dir, &length);
        if ((west + 1000) / dir.x < TRN_SEGMENT_MAX_LENGTH) {
            ASSERT_EQ(hit, 1);
            EXPECT_NEAR(length, (west + 1000) / dir.x, 1.0f);
        } else {
            EXPECT_EQ(hit, 0);
            EXPECT_EQ(length, 100000.0f);
        }
    }
}

TEST(TrnSegment, TheFloorIsStruckFromAboveOnly) {
    // Ground below the floor: the floor plane answers inside the map.
    TerrainGuard low(MakeSegmentTerrain([](float, float) { return 30.0f; }, 1));
    float fraction = 0;
    ASSERT_EQ(TrnTestSegment(low.terrain, {3000, 3000, -100}, {3000, 3000, 100}, &fraction), 1);
    EXPECT_NEAR(fraction, 0.5f, 1e-6f);
    EXPECT_EQ(TrnTestSegment(low.terrain, {3000, 3000, 20}, {3000, 3000, -100}, &fraction), 0);
    // The minimum fraction skips the floor's crossing; the ground's, later,
    // still counts.
    ASSERT_EQ(TrnIntersectSegmentPoints(low.terrain, {3000, 3000, -100}, {3000, 3000, 100}, 0.6f, &fraction), 1);
    EXPECT_NEAR(fraction, 0.65f, 1e-6f);
    EXPECT_EQ(TrnIntersectSegmentPoints(low.terrain, {3000, 3000, -100}, {3000, 3000, 100}, 0.7f, &fraction), 0);
    // Without the floor the ground itself, lower down.
    TerrainGuard plain(MakeSegmentTerrain([](float, float) { return 30.0f; }));
    ASSERT_EQ(TrnTestSegment(plain.terrain, {3000, 3000, -100}, {3000, 3000, 100}, &fraction), 1);
    EXPECT_NEAR(fraction, 0.65f, 1e-6f);
}

TEST(TrnSegment, PlaneCrossingsTable) {
    const CPlane up{0, 0, -1, 0};  // z = 0 seen from above (negative z)
    struct Case {
        CVector3 from, to;
        float minFraction;
        bool hit;
        float fraction;
    };
    const Case cases[] = {
        {{0, 0, -10}, {0, 0, 30}, 0, true, 0.25f},
        {{0, 0, 10}, {0, 0, -30}, 0, false, 0},    // from behind
        {{0, 0, -10}, {0, 0, -5}, 0, false, 0},    // ends short
        {{0, 0, -10}, {0, 0, 30}, 0.3f, false, 0},  // before the minimum
        {{0, 0, 0}, {5, 0, 0}, 0, true, 0},        // in the plane
    };
    for (const Case& c : cases) {
        float f = -1;
        EXPECT_EQ(TrnPlaneSegmentHit(up, c.from, c.to, c.minFraction, &f), c.hit);
        if (c.hit) {
            EXPECT_NEAR(f, c.fraction, 1e-6f);
        }
    }
}

}  // namespace

namespace {

// Random rays from above onto a rough random height field: the first hit
// is the nearest cell triangle struck from above, by numpy's test of the
// ray against every triangle of the map (tools/trnsegment_ref.py), within
// 1e-3 of the distance; a ray numpy sees miss misses.
TEST(TrnSegment, RandomRaysStrikeTheFirstTriangleAsNumpyFindsIt) {
    std::mt19937 random(23);
    std::uniform_real_distribution<float> height(-300, 0), unit(0, 1);
    TerrainGuard rough(MakeSegmentTerrain([&](float, float) { return height(random); }));
    std::ostringstream request;
    request << "64 96 6144\n";
    for (uint32_t j = 0; j <= 64; ++j)
        for (uint32_t i = 0; i <= 64; ++i)
            request << rough.terrain->mapMgr.m_heights.At(i, j) << ' ';
    request << '\n';
    struct Ray {
        CVector3 origin, direction;
        float length;
    };
    std::vector<Ray> rays;
    for (int k = 0; k < 60; ++k) {
        const float angle = 6.2831853f * unit(random), slope = 0.1f + 1.5f * unit(random);
        Ray ray{{300 + 5500 * unit(random), 300 + 5500 * unit(random), -400 - 600 * unit(random)},
                SegmentUnit({std::cos(angle), std::sin(angle), slope}),
                k % 5 == 4 ? 150.0f : 8000.0f};  // every fifth too short to reach the ground
        rays.push_back(ray);
        request << ray.origin.x << ' ' << ray.origin.y << ' ' << ray.origin.z << ' ' << ray.direction.x << ' '
                << ray.direction.y << ' ' << ray.direction.z << ' ' << ray.length << '\n';
    }
    std::istringstream answer(TestRunReference("tools/trnsegment_ref.py", request.str()));
    unsigned hits = 0;
    for (size_t k = 0; k < rays.size(); ++k) {
        float want = 0;
        ASSERT_TRUE(answer >> want);
        SCOPED_TRACE(k);
        float length = rays[k].length;
        const int hit = TrnIntersectSegment(rough.terrain, rays[k].origin, rays[k].direction, &length);
        if (want < 0) {
            EXPECT_EQ(hit, 0);
            EXPECT_EQ(length, rays[k].length);
            continue;
        }
        ++hits;
        ASSERT_EQ(hit, 1);
        EXPECT_NEAR(length, want, 1e-3f * want);
    }
    EXPECT_GE(hits, 30u);  // most of the long rays reach the ground
}

}  // namespace
