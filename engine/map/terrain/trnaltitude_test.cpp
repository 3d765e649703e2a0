#include "engine/map/terrain/trnaltitude.h"

#include <cmath>
#include <random>
#include <sstream>

#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntest.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

// A 64 x 64 terrain over (0, 0, 6144, 6144) whose heights come from f(x, y).
template <class F>
CTerrain* MakeTerrain(F f, uint32_t flags = 0) {
    CTerrain* t = TrnCreate({0, 0, 64 * 96, 64 * 96}, flags);
    for (uint32_t j = 0; j <= 64; ++j)
        for (uint32_t i = 0; i <= 64; ++i)
            t->mapMgr.m_heights.At(i, j) = f(96.0f * float(i), 64 * 96.0f - 96.0f * float(j));
    return t;
}

TEST(TrnAltitude, LevelGroundAndItsFloor) {
    TerrainGuard level(MakeTerrain([](float, float) { return -250.0f; }));
    float altitude = 1, normal[3] = {9, 9, 9};
    EXPECT_EQ(TrnQueryAltitude(level.terrain, {1000, 2000, 0}, &altitude, normal), 1);
    EXPECT_EQ(altitude, -250.0f);
    EXPECT_EQ(normal[0], 0.0f);
    EXPECT_EQ(normal[1], 0.0f);
    EXPECT_NEAR(normal[2], -1.0f, 0.005f);
    // Off the terrain: nothing, altitude 0, the normal untouched.
    normal[0] = 7;
    EXPECT_EQ(TrnQueryAltitude(level.terrain, {-500, 2000, 10}, &altitude, normal), 0);
    EXPECT_EQ(altitude, 0.0f);
    EXPECT_EQ(normal[0], 7.0f);
    EXPECT_ASSERT(TrnQueryAltitude(level.terrain, {0, 0, -1}, &altitude, normal), "circle.radius >= 0");
    // Ground below the floor everywhere: the floor answers.
    TerrainGuard low(MakeTerrain([](float, float) { return 30.0f; }, 1));
    EXPECT_EQ(TrnQueryAltitude(low.terrain, {3000, 3000, 50}, &altitude, normal), 1);
    EXPECT_EQ(altitude, 0.0f);
    EXPECT_EQ(normal[2], -1.0f);
    EXPECT_EQ(TrnQueryAltitude(low.terrain, {-3000, 3000, 50}, &altitude, normal), 0);
    // Without the floor the ground itself.
    TerrainGuard lowNoFloor(MakeTerrain([](float, float) { return 30.0f; }));
    EXPECT_EQ(TrnQueryAltitude(lowNoFloor.terrain, {3000, 3000, 50}, &altitude, nullptr), 1);
    EXPECT_EQ(altitude, 30.0f);
}

TEST(TrnAltitude, SlopesRimsAndSmallCircles) {
    // z falls by 0.5 per unit of x: the ground rises toward +x.
    TerrainGuard slope(MakeTerrain([](float x, float) { return 100.0f - 0.5f * x; }));
    float a1 = 0, a2 = 0, normal[3];
    ASSERT_EQ(TrnQueryAltitude(slope.terrain, {3000.5f, 3000.5f, 0.25f}, &a1, normal), 1);
    ASSERT_EQ(TrnQueryAltitude(slope.terrain, {3000.5f, 3000.5f, 1}, &a2, nullptr), 1);
    EXPECT_EQ(a1, a2);
    EXPECT_NEAR(a1, 100.0f - 0.5f * 3001.5f, 1e-2);
    // The up normal leans away from the rise.
    EXPECT_NEAR(normal[0], -0.5f / std::sqrt(1.25f), 0.005f);
    EXPECT_NEAR(normal[2], -1.0f / std::sqrt(1.25f), 0.005f);
    float rim = 0;
    ASSERT_EQ(TrnQueryAltitude(slope.terrain, {3000, 3000, 150}, &rim, nullptr), 1);
    EXPECT_NEAR(rim, 100.0f - 0.5f * 3000 - 150 * 0.5f, 1e-2);
}

TEST(TrnAltitude, DiagonalPointTouchesBothTrianglesOfItsCell) {
    // A cell whose two triangles lean apart: z from the corners TL, TR, BL, BR.
    TerrainGuard t(MakeTerrain([](float x, float y) {
        if (x == 96 * 10 && y == 64 * 96 - 96 * 20)
            return -90.0f;  // TL of cell (10, 20)
        if (x == 96 * 11 && y == 64 * 96 - 96 * 21)
            return 40.0f;   // BR
        return 0.0f;
    }));
    // The diagonal from TR to BL of cell (10, 20), away from its sides.
    float x = 96 * 10 + 40, y = 64 * 96 - 96 * 20 - 56;
    CVector3 sum{0, 0, 0};
    float alt = INFINITY;
    const float d = 96;
    CVector3 tl{96 * 10 - x, 64 * 96 - 96 * 20 - y, -90}, tr{tl.x + d, tl.y, 0}, bl{tl.x, tl.y - d, 0},
        br{tl.x + d, tl.y - d, 40};
    EXPECT_TRUE(TrnTriangleDiskAltitude(tl, tr, bl, 1, 3, &alt, &sum));
    EXPECT_TRUE(TrnTriangleDiskAltitude(tr, br, bl, 1, 3, &alt, &sum));
    float altitude = 0, normal[3];
    ASSERT_EQ(TrnQueryAltitude(t.terrain, {x, y, 0}, &altitude, normal), 1);
    float length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
    EXPECT_NEAR(normal[0], sum.x / length, 0.005f);
    EXPECT_NEAR(normal[1], sum.y / length, 0.005f);
    EXPECT_NEAR(normal[2], sum.z / length, 0.005f);
    EXPECT_NEAR(altitude, alt, 1e-3);
}

TEST(TrnAltitude, EdgeWithOneEndInsideGivesItsRimCrossing) {
    // Edge from the centre (z 0) to (10, 0) (z 100) against radius 5: only the crossing at z 50.
    float minZ = INFINITY;
    EXPECT_TRUE(TrnSegmentDiskMinZ({0, 0, 0}, {10, 0, 100}, 5, &minZ));
    EXPECT_NEAR(minZ, 50.0f, 1e-4);
    minZ = INFINITY;
    EXPECT_TRUE(TrnSegmentDiskMinZ({-1, 0, 7}, {2, 0, -3}, 5, &minZ));  // both ends inside
    EXPECT_EQ(minZ, 4.0f);
    minZ = INFINITY;
    EXPECT_FALSE(TrnSegmentDiskMinZ({-10, 6, 0}, {20, 0, 0}, 5, &minZ));
    EXPECT_EQ(minZ, INFINITY);
}

// Random ground and circles beside an independent numpy computation.
TEST(TrnAltitude, RandomFieldsMatchTheReference) {
    std::mt19937 rng(17);
    std::vector<float> field(65 * 65);
    for (float& v : field)
        v = float(int(rng() % 601) - 300);
    TerrainGuard t(MakeTerrain([&](float x, float y) {
        return field[size_t(MathRoundToInt((64 * 96 - y) / 96)) * 65 + size_t(MathRoundToInt(x / 96))];
    }));
    std::ostringstream requests;
    requests << "field 64 64";
    for (float v : field)
        requests << " " << v;
    requests << "\n";
    struct Query {
        float x, y, r;
    };
    std::vector<Query> queries;
    for (int i = 0; i < 60; ++i) {
        // Off the lattice, so that no circle merely grazes a cell's side.
        float r = i % 3 == 0 ? 0.5f : float(rng() % 250) + 0.13f;
        queries.push_back({float(rng() % 7000) - 399.63f, float(rng() % 7000) - 399.39f, r});
        requests << "query " << queries.back().x << " " << queries.back().y << " " << r << "\n";
    }
    std::istringstream ref(TestRunReference("tools/trnaltitude_ref.py", requests.str()));
    for (const Query& q : queries) {
        int contact;
        float alt, n[3];
        ref >> contact >> alt >> n[0] >> n[1] >> n[2];
        float altitude = 0, normal[3] = {0, 0, 0};
        int got = TrnQueryAltitude(t.terrain, {q.x, q.y, q.r}, &altitude, normal);
        ASSERT_EQ(got, contact) << q.x << ", " << q.y << ", " << q.r;
        EXPECT_NEAR(altitude, alt, 1e-3f * std::fmax(1.0f, std::fabs(alt))) << q.x << ", " << q.y << ", " << q.r;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(normal[k], n[k], 5e-3f) << q.x << ", " << q.y << ", " << q.r;
    }
}

}  // namespace
