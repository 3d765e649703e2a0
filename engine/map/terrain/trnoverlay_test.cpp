#include "engine/map/terrain/trnoverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/gr/gr.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grmatrix.h"
#include "engine/gr/grtest.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnaltitude.h"
#include "engine/map/terrain/trnsegment.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntest.h"
#include "engine/map/terrain/trnupdate.h"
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


namespace trnoverlaytest {

using trntest::TerrainGuard;

// The recording driver and a device for the geosets, the terrain module's
// state reset around each test.
class TrnOverlay : public ::testing::Test {
protected:
    void SetUp() override {
        TrnStartup();
        TrnResetModuleState();
        TrnTaskStepsReset();
        GrFakeInstall();
        m_device = GrDeviceCreate();
    }
    void TearDown() override {
        HandleCloseSafe(m_geoset);
        TrnResetModuleState();
        TrnTaskStepsReset();
        HandleClose(m_device);
        GrFakeUninstall();
    }
    HHandle m_device = nullptr;
    HGrGeoset m_geoset = nullptr;
    uint32_t m_hash = 0;
};

// A 6 x 6-chunk terrain of heights f(sample x, sample y), its chunks built
// round a camera over (9000, 9000) until no task is left: the window is
// chunks 0 to 5 and the chunks far from the camera are coarse.
template <class F>
CTerrain* BuiltTerrain(F f) {
    CTerrain* t = TrnCreate(CRect{0, 0, 6 * 3072, 6 * 3072}, 0);
    for (uint32_t y = 0; y <= t->dims.y; ++y)
        for (uint32_t x = 0; x <= t->dims.x; ++x)
            t->mapMgr.m_heights.At(x, y) = f(x, y);
    t->update.m_budgetLevel = 40;
    for (int frame = 0; frame < 400 && (frame == 0 || t->tasks.m_count); ++frame)
        TrnUpdate(t, CVector3{9000, 9000, -1500}, CVector3{}, 1);
    return t;
}

// The geoset's triangles, read back through the core.
std::vector<CVector3> GeosetVertices(HGrGeoset geoset) {
    const GrGeosetObject* object = IGrGeosetFromHandle(geoset);
    const unsigned n = GrGeosetGetVerticesInUse(object);
    std::vector<CVector3> vertices(n);
    std::vector<uint16_t> indices(GrGeosetGetIndexCount(object));
    unsigned base = 0, position = 0;
    GrMatrix identity;
    GrMatrixIdentity(&identity);
    GrGeosetAppend(object, vertices.data(), GR_FVF_POSITION, indices.data(), &base, &position, nullptr, identity);
    std::vector<CVector3> triangles;
    for (uint16_t i : indices)
        triangles.push_back(vertices.at(i));
    return triangles;
}

bool InTriangle(const CVector3* t, float x, float y) {
    float s[3];
    for (int k = 0; k < 3; ++k) {
        const CVector3& a = t[k];
        const CVector3& b = t[(k + 1) % 3];
        s[k] = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    }
    return (s[0] >= -1e-3f && s[1] >= -1e-3f && s[2] >= -1e-3f) || (s[0] <= 1e-3f && s[1] <= 1e-3f && s[2] <= 1e-3f);
}

// The same circle twice over unchanged ground keeps its geoset; a radius
// of 0 clears it; a shape outside the active window or off the map finds
// nothing; a shape over more than 16K vertices of ground is left empty.
TEST_F(TrnOverlay, TheGeosetIsMadeOnlyWhenTheGroundChanges) {
    TerrainGuard g(BuiltTerrain([](uint32_t x, uint32_t y) { return -100.0f - 3.0f * float(x % 7) - float(y % 5); }));
    CTerrain* t = g.terrain;
    int changed = -1;
    TrnBuildOverlayCircle(t, {9000, 9000, 150}, &m_geoset, &m_hash, &changed);
    EXPECT_EQ(changed, 1);
    ASSERT_NE(m_geoset, nullptr);
    const HGrGeoset first = m_geoset;
    const uint32_t hash = m_hash;
    TrnBuildOverlayCircle(t, {9000, 9000, 150}, &m_geoset, &m_hash, &changed);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(m_geoset, first);
    EXPECT_EQ(m_hash, hash);
    // Moved on: new triangles.
    TrnBuildOverlayCircle(t, {9500, 9000, 150}, &m_geoset, &m_hash, &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_NE(m_hash, hash);

    struct Case {
        const char* what;
        bool circle;
        CCircle c;
        TrnQuad q;
    };
    const Case cases[] = {
        {"radius 0", true, {9000, 9000, 0}, {}},
        {"off the map", true, {-900, 9000, 300}, {}},
        {"outside the window", false, {}, {{{900, 900}, {900, 600}, {1200, 600}, {1200, 900}}}},
    };
    t->update.m_window = {1, 1, 6, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrnBuildOverlayCircle(t, {9000, 9000, 150}, &m_geoset, &m_hash, &changed);
        ASSERT_NE(m_geoset, nullptr);
        if (c.circle)
            TrnBuildOverlayCircle(t, c.c, &m_geoset, &m_hash, &changed);
        else
            TrnBuildOverlayQuad(t, c.q, &m_geoset, &m_hash, &changed);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(m_geoset, nullptr);
        EXPECT_EQ(m_hash, 0u);
    }
    // Over the cells of chunks without records, a circle of 3000 holds
    // about 62 x 62 cells, 23000 vertices: left empty.
    TerrainGuard bare(TrnCreate(CRect{0, 0, 6 * 3072, 6 * 3072}, 0));
    bare.terrain->update.m_window = {0, 0, 6, 6};
    TrnBuildOverlayCircle(bare.terrain, {9000, 9000, 100}, &m_geoset, &m_hash, &changed);
    ASSERT_NE(m_geoset, nullptr);
    TrnBuildOverlayCircle(bare.terrain, {9000, 9000, 3000}, &m_geoset, &m_hash, &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(m_geoset, nullptr);
    EXPECT_ASSERT(TrnOverlayIndexList(16 * 1024), "count < 16 * 1024");
    EXPECT_ASSERT(TrnOverlayIndexList(0), "count");
}

// Over a drawn chunk the overlay holds the triangles it is drawn with:
// coarser than the cells where the chunk is coarse, each on the drawn
// surface, together covering the shape; a chunk without a record gives
// its cells.
TEST_F(TrnOverlay, TheTrianglesAreTheDrawnOnes) {
    std::mt19937 rng(5);
    TerrainGuard g(BuiltTerrain([&](uint32_t x, uint32_t y) {
        return 500 * std::sin(float(x) * 0.05f) * std::cos(float(y) * 0.04f) + float(int(rng() % 20));
    }));
    CTerrain* t = g.terrain;
    struct Case {
        const char* what;
        bool circle;
        CCircle c;
        TrnQuad q;
    };
    const Case cases[] = {
        {"near circle", true, {9100, 9300, 400}, {}},
        {"far circle", true, {1500, 16900, 700}, {}},
        {"turned quad", false, {}, {{{2000, 3000}, {2600, 3600}, {3200, 3000}, {2600, 2400}}}},
    };
    std::uniform_real_distribution<float> unit(-1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int changed = 0;
        if (c.circle) {
            TrnBuildOverlayCircle(t, c.c, &m_geoset, &m_hash, &changed);
        } else {
            ASSERT_TRUE(TrnQuadContains(c.q, {2600, 3000}));
            TrnBuildOverlayQuad(t, c.q, &m_geoset, &m_hash, &changed);
        }
        ASSERT_NE(m_geoset, nullptr);
        const std::vector<CVector3> v = GeosetVertices(m_geoset);
        ASSERT_EQ(v.size() % 3, 0u);
        float largest = 0;
        for (size_t i = 0; i < v.size(); i += 3) {
            // Corners on the sample lattice at the grid's height.
            for (int k = 0; k < 3; ++k) {
                const CVector3& p = v[i + k];
                ASSERT_EQ(std::fmod(p.x, 96.0f), 0.0f);
                ASSERT_EQ(std::fmod(p.y, 96.0f), 0.0f);
                EXPECT_EQ(p.z, t->mapMgr.m_heights.At(uint32_t(p.x / 96), uint32_t((18432 - p.y) / 96)));
            }
            largest = std::max(largest, std::fabs(v[i + 1].x - v[i].x));
        }
        // The far chunk is drawn coarser than its cells.
        if (c.c.x < 2000)
            EXPECT_GT(largest, 96.0f);
        // Random points of the shape lie in a collected triangle, whose
        // height there is the drawn one.
        for (int n = 0; n < 300; ++n) {
            float x, y;
            if (c.circle) {
                do {
                    x = unit(rng);
                    y = unit(rng);
                } while (x * x + y * y > 1);
                x = c.c.x + x * c.c.radius;
                y = c.c.y + y * c.c.radius;
            } else {
                const float a = (unit(rng) + 1) / 2, b = (unit(rng) + 1) / 2;
                const CVector2& o = c.q.corner[0];
                x = o.x + a * (c.q.corner[1].x - o.x) + b * (c.q.corner[3].x - o.x);
                y = o.y + a * (c.q.corner[1].y - o.y) + b * (c.q.corner[3].y - o.y);
            }
            bool found = false;
            for (size_t i = 0; i < v.size() && !found; i += 3)
                found = InTriangle(&v[i], x, y);
            EXPECT_TRUE(found) << x << "," << y;
        }
    }
    // Without records the cells: a circle of 100 round a lattice point
    // takes the 4 x 4 cells its bounding square overlaps.
    TerrainGuard bare(TrnCreate(CRect{0, 0, 6 * 3072, 6 * 3072}, 0));
    bare.terrain->update.m_window = {0, 0, 6, 6};
    int changed = 0;
    TrnBuildOverlayCircle(bare.terrain, {960, 960, 100}, &m_geoset, &m_hash, &changed);
    ASSERT_NE(m_geoset, nullptr);
    EXPECT_EQ(GeosetVertices(m_geoset).size(), 4u * 4u * 6u);
}

// Draped lines against tools/trnline_ref.py (numpy): every point after the
// first lies on the plane of a drawn triangle under it, and every point
// but the first and the last on a drawn edge. The drawn triangles under a
// line are those of a two-unit-wide overlay quad along it.
TEST_F(TrnOverlay, DrapedLinesLieOnTheDrawnTriangles) {
    std::mt19937 rng(29);
    TerrainGuard g(BuiltTerrain([&](uint32_t x, uint32_t y) {
        return 500 * std::sin(float(x) * 0.07f) * std::cos(float(y) * 0.05f) + float(int(rng() % 30));
    }));
    CTerrain* t = g.terrain;
    std::vector<std::pair<CVector2, CVector2>> lines = {
        {{8000.5f, 8500.25f}, {10200.75f, 9900.5f}},  // full detail near the camera
        {{1000.25f, 16000.5f}, {3900.5f, 17300.25f}},  // coarse and far
        {{5000, 9216}, {8000, 9216}},                 // along a lattice row
        {{6144, 12000}, {8400, 14256}},               // along cell diagonals
    };
    std::uniform_real_distribution<float> coordinate(300, 18100), offset(-1800, 1800);
    for (int i = 0; i < 6; ++i) {
        CVector2 a, b;
        do {
            a = {coordinate(rng), coordinate(rng)};
            b = {std::clamp(a.x + offset(rng), 1.0f, 18430.0f), std::clamp(a.y + offset(rng), 1.0f, 18430.0f)};
        } while (std::hypot(b.x - a.x, b.y - a.y) < 500);
        lines.push_back({a, b});
    }
    TestTempDir dir;
    std::ostringstream in;
    std::vector<std::vector<CVector3>> draped;
    std::vector<size_t> triangleCounts;
    std::ostringstream triangles, points;
    triangles.precision(9);
    points.precision(9);
    size_t triangleCount = 0;
    for (const auto& [a, b] : lines) {
        CArray<CVector3> line;
        ASSERT_EQ(TrnQueryLine(t, a, b, &line), 1);
        ASSERT_GT(line.Count(), 2u);
        draped.emplace_back(line.Ptr(), line.Ptr() + line.Count());
        const CVector2 d = b - a;
        const float l = std::sqrt(d.x * d.x + d.y * d.y);
        const CVector2 side{-d.y / l, d.x / l};
        TrnQuad quad{{a - side, b - side, b + side, a + side}};
        if (!TrnQuadContains(quad, (a + b) * 0.5f))
            quad = {{a + side, b + side, b - side, a - side}};
        ASSERT_TRUE(TrnQuadContains(quad, (a + b) * 0.5f));
        int changed = 0;
        TrnBuildOverlayQuad(t, quad, &m_geoset, &m_hash, &changed);
        ASSERT_NE(m_geoset, nullptr);
        const std::vector<CVector3> v = GeosetVertices(m_geoset);
        triangleCount += v.size() / 3;
        for (const CVector3& p : v)
            triangles << p.x << ' ' << p.y << ' ' << p.z << '\n';
        for (const CVector3& p : line)
            points << p.x << ' ' << p.y << ' ' << p.z << '\n';
    }
    const std::string input = dir.File("lines.txt"), output = dir.File("ref.txt");
    TestWriteFile(input, std::to_string(triangleCount) + "\n" + triangles.str() + points.str());
    const std::string command =
        "/usr/bin/python3 " + TestDataPath("tools/trnline_ref.py") + " " + input + " " + output;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream ref(TestReadFile(output));
    unsigned checked = 0;
    for (size_t l = 0; l < draped.size(); ++l)
        for (size_t i = 0; i < draped[l].size(); ++i) {
            float planeError = 0, edgeDistance = 0;
            ASSERT_TRUE(ref >> planeError >> edgeDistance);
            SCOPED_TRACE(testing::Message() << "line " << l << " point " << i);
            if (i == 0)
                continue;  // the drawn height within a unit of the start
            EXPECT_GE(planeError, 0.0f);
            EXPECT_LE(planeError, 0.02f);
            if (i + 1 < draped[l].size())
                EXPECT_LE(edgeDistance, 0.01f);
            ++checked;
        }
    EXPECT_GT(checked, 200u);
}

}  // namespace trnoverlaytest
