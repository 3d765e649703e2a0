#include "engine/map/terrain/trnoverlay.h"

#include <cmath>
#include <random>
#include <string>

#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntest.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

// A 64 x 64-cell terrain over (0, 0, 6144, 6144) with random heights
// (z down) between -400 and 0; sample (i, j) lies at (96 i, 6144 - 96 j).
CTerrain* RandomTerrain(unsigned seed) {
    CTerrain* t = TrnCreate({0, 0, 64 * 96, 64 * 96}, 0);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> height(-400, 0);
    for (uint32_t j = 0; j <= 64; ++j)
        for (uint32_t i = 0; i <= 64; ++i)
            t->mapMgr.m_heights.At(i, j) = height(random);
    return t;
}

CVector3 Sample(const CTerrain* t, uint32_t i, uint32_t j) {
    return {96.0f * float(i), 6144 - 96.0f * float(j), t->mapMgr.m_heights.At(i, j)};
}

// The unit normal of the triangle a, b, c turned up (z negative), from
// the cross product of its edges.
CVector3 UpNormal(const CVector3& a, const CVector3& b, const CVector3& c) {
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    double n[3] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    const double s = (n[2] > 0 ? -1 : 1) / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return {float(n[0] * s), float(n[1] * s), float(n[2] * s)};
}

// Within the fast reciprocal square root's error.
void ExpectNormal(const float got[3], const CVector3& want, const std::string& what) {
    EXPECT_NEAR(got[0], want.x, 5e-3) << what;
    EXPECT_NEAR(got[1], want.y, 5e-3) << what;
    EXPECT_NEAR(got[2], want.z, 5e-3) << what;
}

TEST(TrnNormal, LevelGroundIsStraightUp) {
    TerrainGuard level(TrnCreate({0, 0, 64 * 96, 64 * 96}, 0));
    for (uint32_t j = 0; j <= 64; ++j)
        for (uint32_t i = 0; i <= 64; ++i)
            level.terrain->mapMgr.m_heights.At(i, j) = -250;
    float n[3] = {9, 9, 9};
    TrnNormalAtPoint(level.terrain, {1000, 2000}, n);
    ExpectNormal(n, {0, 0, -1}, "point");
    TrnQueryNormal(level.terrain, {1000, 2000, 500}, n);
    ExpectNormal(n, {0, 0, -1}, "circle");
}

// The point form answers the normal of the cell triangle under the point:
// the upper-left (TL, TR, BL) while u + v <= 96, else the lower-right
// (TR, BR, BL); points off the terrain take the nearest point on it.
TEST(TrnNormal, ThePointTakesTheTriangleUnderIt) {
    TerrainGuard ground(RandomTerrain(7));
    const CTerrain* t = ground.terrain;
    const uint32_t c = 10, r = 20;  // the cell from (960, 4224) right and down
    const CVector3 tl = Sample(t, c, r), tr = Sample(t, c + 1, r), bl = Sample(t, c, r + 1),
                   br = Sample(t, c + 1, r + 1);
    const CVector3 upperLeft = UpNormal(tl, tr, bl), lowerRight = UpNormal(tr, br, bl);
    struct Case {
        float u, v;
        bool lowerRight;
    };
    const Case cases[] = {{60, 10, false}, {90, 20, true}, {0, 0, false}, {48, 48, false}, {50, 47, true},
                          {95, 95, true}};
    float n[3];
    for (const Case& k : cases) {
        TrnNormalAtPoint(t, {tl.x + k.u, tl.y - k.v}, n);
        ExpectNormal(n, k.lowerRight ? lowerRight : upperLeft,
                     "u " + std::to_string(k.u) + " v " + std::to_string(k.v));
    }
    // Off the left edge: the first column's cell at that height; beyond
    // the lower-right corner: the last cell's lower-right triangle.
    float inside[3];
    TrnNormalAtPoint(t, {-500, tl.y - 10}, n);
    TrnNormalAtPoint(t, {0, tl.y - 10}, inside);
    ExpectNormal(n, {inside[0], inside[1], inside[2]}, "left of the terrain");
    TrnNormalAtPoint(t, {7000, -300}, n);
    ExpectNormal(n, UpNormal(Sample(t, 64, 63), Sample(t, 64, 64), Sample(t, 63, 64)), "past the corner");
}

// Below radius 96 the circle is its centre's point; from 96 the samples
// inside weigh 1 - d^2 / r^2, so at radius 96 around a sample only that
// sample counts (its neighbours lie on the rim), with the normal of the
// four triangles fanning around it.
TEST(TrnNormal, TheCircleWeighsTheSamplesInside) {
    TerrainGuard ground(RandomTerrain(11));
    const CTerrain* t = ground.terrain;
    float point[3], n[3];
    TrnNormalAtPoint(t, {2000.5f, 3001.25f}, point);
    TrnQueryNormal(t, {2000.5f, 3001.25f, 95}, n);
    ExpectNormal(n, {point[0], point[1], point[2]}, "radius 95");

    const uint32_t i = 30, j = 40;
    const CVector3 s = Sample(t, i, j);
    // The fan's normal: the height differences across the sample over two
    // cells.
    const float h = 2 * 96.0f;
    float want[3] = {t->mapMgr.m_heights.At(i + 1, j) - t->mapMgr.m_heights.At(i - 1, j),
                     t->mapMgr.m_heights.At(i, j - 1) - t->mapMgr.m_heights.At(i, j + 1), -h};
    const float length = std::sqrt(want[0] * want[0] + want[1] * want[1] + want[2] * want[2]);
    TrnQueryNormal(t, {s.x, s.y, 96}, n);
    ExpectNormal(n, {want[0] / length, want[1] / length, want[2] / length}, "radius 96");

    // A wider circle: the weighted sum of every sample's normal inside.
    const float r = 300;
    double sum[3] = {};
    for (uint32_t b = 1; b < 64; ++b)
        for (uint32_t a = 1; a < 64; ++a) {
            const CVector3 p = Sample(t, a, b);
            const double w = 1 - (double(p.x - s.x) * (p.x - s.x) + double(p.y - s.y) * (p.y - s.y)) / (r * r);
            if (w < 0)
                continue;
            const double v[3] = {t->mapMgr.m_heights.At(a + 1, b) - t->mapMgr.m_heights.At(a - 1, b),
                                 t->mapMgr.m_heights.At(a, b - 1) - t->mapMgr.m_heights.At(a, b + 1), -h};
            const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int k = 0; k < 3; ++k)
                sum[k] += w * v[k] / l;
        }
    const double l = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    TrnQueryNormal(t, {s.x, s.y, r}, n);
    ExpectNormal(n, {float(sum[0] / l), float(sum[1] / l), float(sum[2] / l)}, "radius 300");
}

// Circles at the edges: one off the terrain is level, one over the
// terrain's border row holds no sample with all four neighbours and
// answers zero; a negative radius is refused.
TEST(TrnNormal, CirclesAtTheEdges) {
    TerrainGuard ground(RandomTerrain(3));
    float n[3] = {9, 9, 9};
    TrnQueryNormal(ground.terrain, {-500, 3000, 200}, n);
    ExpectNormal(n, {0, 0, -1}, "off the terrain");
    TrnQueryNormal(ground.terrain, {-60, 3000, 100}, n);
    ExpectNormal(n, {0, 0, 0}, "over the border column");
    EXPECT_ASSERT(TrnQueryNormal(ground.terrain, {0, 0, -1}, n), "circle.radius >= 0");
}

}  // namespace
