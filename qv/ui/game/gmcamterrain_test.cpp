// The camera's ground tests over small terrains of our own on the default
// map (6144 units a side round the origin, 64 x 64 cells of 96 units):
// profiles of plateaus, ridges, spikes and cliffs behind the look point,
// spheres dropped on planes, ramps and ridges, and the sphere sweep
// against an independent brute force (tools/gmcamterrain_ref.py).
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "engine/map/terrain/trnupdate.h"
#include "qv/ui/game/gmcamterrain.h"
#include "testing/testing.h"

namespace gmcamterraintest {

constexpr float GCT_X0 = -3072, GCT_Y1 = 3072, GCT_CELL = 96;

// The default map with heights f(column, row), its chunks built at full
// detail round the middle so the map's profiles follow every vertex.
class GmCamTerrain : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        MapTestReset();
    }
    static void Shape(const std::function<float(uint32_t, uint32_t)>& f) {
        CTerrain* t = MapCurrentGet()->terrain;
        ASSERT_TRUE(t);
        for (uint32_t j = 0; j <= t->dims.y; ++j)
            for (uint32_t i = 0; i <= t->dims.x; ++i)
                t->mapMgr.m_heights.At(i, j) = f(i, j);
        TrnMapComputeAllHeightRanges(&t->mapMgr);
        t->update.m_budgetLevel = 40;
        for (int frame = 0; frame < 400 && (frame == 0 || t->tasks.m_count); ++frame)
            TrnUpdate(t, CVector3{0, 0, -300}, CVector3{}, 1);
    }
    static float ColumnX(uint32_t i) { return GCT_X0 + GCT_CELL * float(i); }
    static float RowY(uint32_t j) { return GCT_Y1 - GCT_CELL * float(j); }
    LogQueueNode* m_log = nullptr;
};

// Pitch cases look from column 40 of row 32 ((768, 0)) back along -x, so
// column 40 - k stands k x 96 units (less dx) behind the look point.
constexpr uint32_t GCT_LOOK_COLUMN = 40, GCT_LOOK_ROW = 32;
constexpr float GCT_PITCH = 0.224f, GCT_R = 400, GCT_LOOK_Z = -50;

}  // namespace gmcamterraintest

using namespace gmcamterraintest;

// A profile whose points stay inside the circle leaves the slope at the
// smallest h / rho of the points at 25 units or more (h the height over
// the look point less the clearance rho x 40 / R), or keeps the pitch when
// no point stands above the camera line; nearer points never raise it.
// The map samples its profile a unit past each edge it crosses, so the
// points that count stand on level tops, where that unit moves rho alone.
TEST_F(GmCamTerrain, TheLineClearsTheHighestProfilePointInsideTheCircle) {
    constexpr float R = 800;
    struct Case {
        const char* what;
        float dx;                   // the look point stands this far before column 40
        std::vector<float> behind;  // heights of columns 40, 39, ... (0 beyond, and before)
        float rho;                  // the profile point that sets the slope; 0: the pitch stays
    };
    const Case cases[] = {
        {"flat ground below the look point", 0, {}, 0},
        {"a plateau 150 high from 192 units back", 0, {0, 0, -150, -150, -150, -150, -150, -150, -150, -150}, 192},
        {"of two ridges the steeper slope, the farther one", 0, {0, -100, -100, 0, 0, -400, -400}, 480},
        {"of two ridges the steeper slope, the nearer one", 0, {0, -200, -200, 0, 0, -300, -300}, 96},
        {"a spike 20 units back is too near", 20, {-300}, 0},
        {"a spike 30 units back is not", 30, {-300, -300}, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shape([&](uint32_t i, uint32_t) {
            const uint32_t k = GCT_LOOK_COLUMN - i;
            return i <= GCT_LOOK_COLUMN && k < c.behind.size() ? c.behind[k] : 0.0f;
        });
        const CVector3 look{ColumnX(GCT_LOOK_COLUMN) + c.dx, RowY(GCT_LOOK_ROW), GCT_LOOK_Z};
        CArray<CVector3> list;
        const float pitch = GmCamTerrainPitch({1, 0}, GCT_PITCH, R, look, &list);
        if (c.rho == 0) {
            EXPECT_EQ(pitch, GCT_PITCH);
            continue;
        }
        const float top = c.behind[unsigned(std::lround((c.rho - c.dx) / GCT_CELL))];
        auto through = [&](float rho) { return -std::atan((top - rho * 40 / R - GCT_LOOK_Z) / rho); };
        EXPECT_GE(pitch, through(c.rho + 1) - 1e-4f);
        EXPECT_LE(pitch, through(c.rho) + 1e-4f);
    }
}

// Where the walk leaves the circle up a slope that cuts the camera line
// inside it, the line passes through the point where the slope meets the
// circle: the root numpy finds of |(x, g x + b)| = R, with (x, g x + b)
// the slope in (rho, h).
TEST_F(GmCamTerrain, ASlopeAtTheCircleTiltsTheLineThroughItsCrossing) {
    struct Slope {
        unsigned foot;  // the slope starts at column 40 - foot
        float rise;     // units a column
    };
    const Slope slopes[] = {{1, 300}, {1, 150}, {2, 600}};
    std::ostringstream request;
    for (const Slope& c : slopes) {
        // h = -rise (rho - 96 foot) / 96 - rho 40 / R - L.z
        const double g = -c.rise / 96.0 - 40.0 / GCT_R, b = c.rise * c.foot - GCT_LOOK_Z;
        request << "circle " << g << ' ' << b << ' ' << GCT_R << '\n';
    }
    std::istringstream answer(TestRunReference("tools/gmcamterrain_ref.py", request.str()));
    for (const Slope& c : slopes) {
        SCOPED_TRACE(c.rise);
        double x = 0, slope = 0;
        ASSERT_TRUE(answer >> x >> slope);
        Shape([&](uint32_t i, uint32_t) {
            const int k = int(GCT_LOOK_COLUMN) - int(i);
            return -c.rise * float(std::max(k - int(c.foot), 0));
        });
        CArray<CVector3> list;
        const float pitch =
            GmCamTerrainPitch({1, 0}, GCT_PITCH, GCT_R, {ColumnX(GCT_LOOK_COLUMN), RowY(GCT_LOOK_ROW), GCT_LOOK_Z}, &list);
        EXPECT_NEAR(pitch, -std::atan(slope), 1e-4);
        EXPECT_GT(pitch, GCT_PITCH);
    }
}

// No direction or no distance keeps the pitch without asking the map; a
// line off the terrain (a camera at the map's edge) keeps it too, logged
// once a map.
TEST_F(GmCamTerrain, WithoutAProfileThePitchStaysAndTheMapIsToldOnce) {
    Shape([](uint32_t, uint32_t) { return 0.0f; });
    CArray<CVector3> list;
    list.Add(CVector3{1, 2, 3});
    EXPECT_EQ(GmCamTerrainPitch({0, 0}, 0.3f, GCT_R, {0, 0, -50}, &list), 0.3f);
    EXPECT_EQ(GmCamTerrainPitch({0, 1}, 0.3f, 0, {0, 0, -50}, &list), 0.3f);
    EXPECT_EQ(list.Count(), 1u);

    auto lines = [&] {
        unsigned n = 0;
        for (const auto& line : TestLogRead(m_log))
            n += line.first == 2 && line.second.find(u"Camera: no terrain profile") != std::u16string::npos;
        return n;
    };
    MapSetId(7001);
    const CVector3 outside{-5000, 0, -50}, nan{NAN, 0, -50};
    EXPECT_EQ(GmCamTerrainPitch({1, 0}, 0.3f, GCT_R, outside, &list), 0.3f);
    EXPECT_EQ(GmCamTerrainPitch({0, -1}, 0.3f, GCT_R, nan, &list), 0.3f);
    EXPECT_EQ(lines(), 1u);
    MapSetId(7002);
    EXPECT_EQ(GmCamTerrainPitch({1, 0}, 0.3f, GCT_R, outside, &list), 0.3f);
    EXPECT_EQ(lines(), 1u);
    // On the terrain the pitch is worked out again, with no further line.
    EXPECT_EQ(GmCamTerrainPitch({1, 0}, 0.3f, GCT_R, {0, 0, -50}, &list), 0.3f);
    EXPECT_GE(list.Count(), 2u);
    EXPECT_EQ(lines(), 0u);
}

// The eye rests a radius above the ground: on level ground, on a 45-degree
// wall (r / cos 45 above it straight up), and on the ridge where a plateau
// drops away (where the sphere hangs over the slope and touches only the
// ridge line); a point already higher, or off the map, stays.
TEST_F(GmCamTerrain, TheEyeRestsOnTheFirstTriangleItMeetsFromAbove) {
    constexpr float r = 50;
    // Level at z = 0 for columns up to 30, then a wall rising 96 units a
    // column to column 40, level again at -960 beyond.
    Shape([](uint32_t i, uint32_t) { return -GCT_CELL * float(std::min(std::max(int(i) - 30, 0), 10)); });
    const float wallFoot = ColumnX(30), plateau = ColumnX(40);
    struct Case {
        const char* what;
        CVector3 point;
        float z;
    };
    const float slant = r * std::sqrt(2.0f);
    const Case cases[] = {
        {"level ground, below it", {wallFoot - 300, 100, 200}, -r},
        {"level ground, just within the radius", {wallFoot - 300, 100, -49}, -r},
        {"level ground, just beyond the radius", {wallFoot - 300, 100, -51}, -51},
        {"the wall", {wallFoot + 250, -37, -100}, -250 - slant},
        {"the ridge, 20 units out over the wall", {plateau - 20, 10, 0}, -960 - std::sqrt(r * r - 20 * 20)},
        {"the plateau", {plateau + 200, 10, 0}, -960 - r},
        {"far above", {plateau + 200, 10, -2000}, -2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CVector3 out = GmCamTerrainClearance(c.point, r);
        EXPECT_EQ(out.x, c.point.x);
        EXPECT_EQ(out.y, c.point.y);
        EXPECT_NEAR(out.z, c.z, 0.01f);
    }
    // Off the map (its right and top edges are outside), or not a point.
    const CVector3 unchanged[] = {{3072, 0, 100},  {0, 3072, 100},        {-3072.5f, 0, 100},
                                  {NAN, 0, 100},   {0, INFINITY, 100},    {0, 0, NAN},
                                  {0, 0, INFINITY}};
    for (const CVector3& p : unchanged) {
        const CVector3 out = GmCamTerrainClearance(p, r);
        EXPECT_TRUE(std::memcmp(&out, &p, sizeof p) == 0) << p.x << "," << p.y << "," << p.z;
    }
    // The map's lower left corner is on it.
    EXPECT_NEAR(GmCamTerrainClearance({-3072, -3072, 100}, r).z, -r, 0.01f);
}

// Heights that are not numbers (a damaged map file) touch nothing: the
// point stays, or rests on the sound triangles round them.
TEST_F(GmCamTerrain, HeightsThatAreNotNumbersAreNeverTouched) {
    Shape([](uint32_t i, uint32_t j) { return i == 32 && j == 32 ? NAN : 0.0f; });
    // Over vertex (32, 32) every triangle within reach has it for a corner.
    EXPECT_EQ(GmCamTerrainClearance({0, 0, 100}, 50).z, 100.0f);
    const CVector3 away = GmCamTerrainClearance({500, 500, 100}, 50);
    EXPECT_NEAR(away.z, -50, 0.01f);
}

// The cells read are those within the radius of the point, clamped to the
// vertex rectangle: two a side for radius 50 unless the span starts within
// four units before a cell edge, then three; none outside the rectangle.
TEST(GmCamTerrainCells, OnlyTheCellsWithinTheRadiusAreRead) {
    const MapRect map{-3072, -3072, 3072, 3072};
    const TrnSampleRect all{0, 0, 65, 65};
    struct Case {
        float x, y, r;
        TrnSampleRect vertices;
        bool any;
        TrnSampleRect cells;
    };
    const Case cases[] = {
        {-3072 + 50, 3072 - 50, 50, all, true, {0, 0, 2, 2}},              // span 0..100
        {-3072 + 50 + 92, 3072 - 50 - 92, 50, all, true, {0, 0, 2, 2}},    // 92..192
        {-3072 + 50 + 93, 3072 - 50 - 93, 50, all, true, {0, 0, 3, 3}},    // 93..193
        {-3072 + 10, 3072 - 10, 50, all, true, {0, 0, 1, 1}},              // clipped at the edges
        {3072 - 10, -3072 + 10, 50, all, true, {63, 63, 64, 64}},           // the last cells
        {0, 0, 50, {40, 40, 50, 50}, false, {}},                           // left of and above it
        {0, 0, 50, {30, 20, 33, 33}, true, {31, 31, 32, 32}},              // its end less one
        {0, 0, 50, {32, 32, 33, 40}, false, {}},                           // one column of vertices
        {0, 0, 50, {0, 0, 0, 0}, false, {}},                               // no terrain
        {0, 0, 4000, all, true, {0, 0, 64, 64}},                           // a huge radius: the whole grid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " r " << c.r);
        TrnSampleRect cells{99, 99, 99, 99};
        ASSERT_EQ(GmCamTerrainCells({c.x, c.y, 0}, c.r, map, c.vertices, &cells), c.any);
        if (!c.any)
            continue;
        EXPECT_EQ(cells.x0, c.cells.x0);
        EXPECT_EQ(cells.y0, c.cells.y0);
        EXPECT_EQ(cells.x1, c.cells.x1);
        EXPECT_EQ(cells.y1, c.cells.y1);
    }
    // Anywhere on the map, radius 50: never more than 3 x 3 cells.
    std::mt19937 random(229);
    std::uniform_real_distribution<float> coordinate(-3072, 3072);
    for (int k = 0; k < 2000; ++k) {
        TrnSampleRect cells;
        ASSERT_TRUE(GmCamTerrainCells({coordinate(random), coordinate(random), 0}, 50, map, all, &cells));
        EXPECT_LE(cells.x1 - cells.x0, 3u);
        EXPECT_LE(cells.y1 - cells.y0, 3u);
        EXPECT_GE(cells.x1 - cells.x0, 1u);
    }
}

// Random spheres thrown at random triangles, and dropped straight down on
// terrain-like ones: the first contact agrees with numpy's brute force
// (the sphere stepped by 0.01, its distance to the triangle by projection
// and clamped edges) to within the step, on faces, edges and corners alike;
// a miss is a miss unless numpy saw only a graze.
TEST(GmCamTerrainSweep, FirstContactsAgreeWithABruteForceSweep) {
    std::mt19937 random(230);
    std::uniform_real_distribution<float> unit(0, 1);
    auto range = [&](float lo, float hi) { return lo + (hi - lo) * unit(random); };
    struct Sweep {
        CVector3 o, v, a, b, n;
        float r, limit;
    };
    std::vector<Sweep> sweeps;
    std::ostringstream request;
    for (int k = 0; k < 240; ++k) {
        Sweep s;
        if (k % 2) {
            // Thrown from anywhere toward somewhere near the triangle.
            s.a = {range(-50, 50), range(-50, 50), range(-50, 50)};
            s.b = {range(-50, 50), range(-50, 50), range(-50, 50)};
            s.n = {range(-50, 50), range(-50, 50), range(-50, 50)};
            s.o = {range(-80, 80), range(-80, 80), range(-80, 80)};
            const CVector3 aim = (s.a + s.b + s.n) * (1.0f / 3) + CVector3{range(-30, 30), range(-30, 30), range(-30, 30)};
            MathNormalize3(&s.v, aim - s.o);
            s.r = range(1, 20);
            s.limit = 160;
        } else {
            // Dropped on one of a terrain cell's two triangles.
            const float h[4] = {range(-100, 100), range(-100, 100), range(-100, 100), range(-100, 100)};
            const CVector3 tl{0, 0, h[0]}, tr{96, 0, h[1]}, bl{0, -96, h[2]}, br{96, -96, h[3]};
            s.a = k % 4 ? tl : bl;
            s.b = tr;
            s.n = k % 4 ? bl : br;
            s.o = {range(-60, 156), range(-156, 60), -160};
            s.v = {0, 0, 1};
            s.r = range(10, 50);
            s.limit = 320;
        }
        sweeps.push_back(s);
        request << "sweep " << s.o.x << ' ' << s.o.y << ' ' << s.o.z << ' ' << s.r << ' ' << s.v.x << ' ' << s.v.y
                << ' ' << s.v.z << ' ' << s.limit << ' ' << s.a.x << ' ' << s.a.y << ' ' << s.a.z << ' ' << s.b.x
                << ' ' << s.b.y << ' ' << s.b.z << ' ' << s.n.x << ' ' << s.n.y << ' ' << s.n.z << '\n';
    }
    std::istringstream answer(TestRunReference("tools/gmcamterrain_ref.py", request.str()));
    std::map<std::string, unsigned> kinds;
    for (size_t k = 0; k < sweeps.size(); ++k) {
        SCOPED_TRACE(k);
        float want = 0, gap = 0;
        std::string kind;
        ASSERT_TRUE(answer >> want >> kind >> gap);
        const Sweep& s = sweeps[k];
        float t = -1;
        const bool hit = GmCamSweepSphereTriangle(s.o, s.r, s.v, s.limit, s.a, s.b, s.n, &t);
        if (want < 0) {
            EXPECT_TRUE(!hit || gap < 1e-3f) << t << " gap " << gap;
            continue;
        }
        ++kinds[kind];
        ASSERT_TRUE(hit) << kind << " at " << want;
        // numpy's step is the first within reach: the contact lies in the
        // step before it.
        EXPECT_LE(t, want + 2e-3f) << kind;
        EXPECT_GE(t, want - 0.01f - 2e-3f) << kind;
    }
    EXPECT_GE(kinds["face"], 10u);
    EXPECT_GE(kinds["edge"], 10u);
    EXPECT_GE(kinds["corner"], 5u);
}

// The face counts only from its upper side and only ahead within the
// limit; a triangle with a corner that is not a number touches nothing.
TEST(GmCamTerrainSweep, OnlyTheFrontFaceAheadWithinTheLimitIsTouched) {
    const CVector3 a{0, 0, 0}, b{96, 0, 0}, n{0, -96, 0};  // level: the normal points up (-z)
    const CVector3 down{0, 0, 1};
    struct Case {
        const char* what;
        CVector3 o;
        float limit;
        bool hit;
        float t;
    };
    const Case cases[] = {
        {"from above", {20, -20, -100}, 1000, true, 50},
        {"from above, the limit short of it", {20, -20, -100}, 50, false, 0},
        {"within the radius of the plane", {20, -20, -49}, 1000, false, 0},
        {"from below", {20, -20, 100}, 1000, false, 0},
        {"beside it, touching the corner", {-30, 0, -100}, 1000, true, 100 - 40},
        {"beside it, out of reach", {-50.5f, 0, -100}, 1000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float t = -1;
        ASSERT_EQ(GmCamSweepSphereTriangle(c.o, 50, down, c.limit, a, b, n, &t), c.hit);
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-3f);
        }
    }
    // Wound the other way the same triangle faces down: from above it is
    // behind.
    float t = -1;
    EXPECT_FALSE(GmCamSweepSphereTriangle({20, -20, -100}, 50, down, 1000, n, b, a, &t));
    EXPECT_FALSE(GmCamSweepSphereTriangle({20, -20, -100}, 50, down, 1000, a, b, {0, -96, NAN}, &t));
    EXPECT_FALSE(GmCamSweepSphereTriangle({20, -20, -100}, 50, down, 1000, {0, 0, INFINITY}, b, n, &t));
    EXPECT_EQ(t, -1.0f);
}
