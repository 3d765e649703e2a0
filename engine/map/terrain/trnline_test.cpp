#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnaltitude.h"
#include "engine/map/terrain/trnsegment.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntest.h"
#include "engine/map/terrain/trnupdate.h"
#include "testing/testing.h"

namespace trnlinetest {

using trntest::TerrainGuard;

struct LineReset {
    LineReset() {
        TrnStartup();
        TrnResetModuleState();
        TrnTaskStepsReset();
    }
    ~LineReset() {
        TrnResetModuleState();
        TrnTaskStepsReset();
    }
};

// A 6 x 6-chunk terrain of heights f(sample x, sample y), its chunks built
// round a camera until no task is left.
template <class F>
CTerrain* LineTerrain(F f) {
    CTerrain* t = TrnCreate(CRect{0, 0, 6 * 3072, 6 * 3072}, 0);
    for (uint32_t y = 0; y <= t->dims.y; ++y)
        for (uint32_t x = 0; x <= t->dims.x; ++x)
            t->mapMgr.m_heights.At(x, y) = f(x, y);
    t->update.m_budgetLevel = 40;
    for (int frame = 0; frame < 400 && (frame == 0 || t->tasks.m_count); ++frame)
        TrnUpdate(t, CVector3{9000, 9000, -1500}, CVector3{}, 1);
    return t;
}

// Every point lies on the line, in order from its start.
void ExpectAlongTheLine(const CArray<CVector3>& points, const CVector2& a, const CVector2& b) {
    const CVector2 d = b - a;
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    float last = -1;
    for (const CVector3& p : points) {
        const float along = ((p.x - a.x) * d.x + (p.y - a.y) * d.y) / length;
        const float across = ((p.x - a.x) * d.y - (p.y - a.y) * d.x) / length;
        EXPECT_NEAR(across, 0.0f, 0.05f) << p.x << "," << p.y;
        EXPECT_GE(along, last - 0.01f) << p.x << "," << p.y;
        last = along;
    }
}

}  // namespace trnlinetest

using namespace trnlinetest;

TEST(TrnLine, LinesOffTheTerrainOrOverUnbuiltChunksGiveTheirFlatEnds) {
    LineReset reset;
    TerrainGuard g(TrnCreate(CRect{0, 0, 6144, 6144}, 0));
    struct Case {
        CVector2 a, b;
        int touched;
    };
    const Case cases[] = {{{-500, 100}, {-100, 900}, 0}, {{100, 100}, {3000, 2500}, 1}};
    for (const Case& c : cases) {
        CArray<CVector3> points;
        EXPECT_EQ(TrnQueryLine(g.terrain, c.a, c.b, &points), c.touched);
        ASSERT_EQ(points.Count(), 2u);
        EXPECT_EQ(points[0].x, c.a.x);
        EXPECT_EQ(points[0].z, 0.0f);
        EXPECT_EQ(points[1].y, c.b.y);
        EXPECT_EQ(points[1].z, 0.0f);
    }
}

TEST(TrnLine, LinesFollowTheDrawnTriangles) {
    LineReset reset;
    // A plane: every drawn triangle lies in it, whatever the detail.
    TerrainGuard plane(LineTerrain([](uint32_t x, uint32_t y) { return 100.0f - 20.0f * float(x) + 7.0f * float(y); }));
    const CVector2 a{5000.5f, 6000.25f}, b{13000.75f, 11000.5f};
    CArray<CVector3> points;
    ASSERT_EQ(TrnQueryLine(plane.terrain, a, b, &points), 1);
    ASSERT_GT(points.Count(), 2u);
    ExpectAlongTheLine(points, a, b);
    EXPECT_NEAR(points[0].x, a.x, 1e-3f);
    EXPECT_NEAR(points[points.Count() - 1].x, b.x, 1.0f);
    // The first point has the highest drawn point within a unit of it: up
    // to the slope (0.22 a unit) above the plane there.
    for (unsigned i = 0; i < points.Count(); ++i) {
        const CVector3& p = points[i];
        EXPECT_NEAR(p.z, 100.0f - 20.0f * p.x / 96 + 7.0f * (18432 - p.y) / 96, i ? 0.05f : 0.25f) << p.x << "," << p.y;
    }

    // Bumpy ground: each point on a drawn edge, where the drawn mesh's
    // highest point within a unit lies at most a little above it.
    std::mt19937 rng(17);
    TerrainGuard bumpy(LineTerrain([&](uint32_t x, uint32_t y) {
        return 600 * std::sin(float(x) * 0.09f) * std::cos(float(y) * 0.07f) + float(int(rng() % 40));
    }));
    CArray<CVector3> draped;
    ASSERT_EQ(TrnQueryLine(bumpy.terrain, a, b, &draped), 1);
    ASSERT_GT(draped.Count(), 20u);
    ExpectAlongTheLine(draped, a, b);
    for (unsigned i = 0; i < draped.Count(); ++i) {
        const CVector3& p = draped[i];
        float mesh = 0;
        ASSERT_EQ(TrnQueryAltitudeMesh(bumpy.terrain, {p.x, p.y, 1}, &mesh), 1);
        EXPECT_LE(mesh, p.z + 0.05f) << i;
        EXPECT_LE(p.z - mesh, 1.5f) << i;
        if (i + 1 < draped.Count()) {
            // Adjacent points differ by more than 0.1 on some axis.
            const CVector3& q = draped[i + 1];
            EXPECT_TRUE(std::fabs(p.x - q.x) > 0.1f || std::fabs(p.y - q.y) > 0.1f || std::fabs(p.z - q.z) > 0.1f);
        }
    }
}

TEST(TrnLine, LinesAlongTheLatticeAndAtRandomStayOnTheLine) {
    LineReset reset;
    std::mt19937 rng(23);
    TerrainGuard bumpy(LineTerrain([&](uint32_t x, uint32_t y) {
        return 400 * std::sin(float(x) * 0.11f) * std::cos(float(y) * 0.05f) + float(int(rng() % 30));
    }));
    // Along cell edges, along cell diagonals both ways, through lattice
    // points, and at random, some leaving the map.
    std::vector<std::pair<CVector2, CVector2>> lines = {
        {{4800, 6144}, {13440, 6144}}, {{6144, 4800}, {6144, 13440}}, {{4800, 4800}, {13440, 13440}},
        {{4800, 13440}, {13440, 4800}}, {{5000, 9000}, {5000, 9000.5f}}, {{-2000, 9216}, {20000, 9216}},
    };
    for (int i = 0; i < 150; ++i) {
        auto coordinate = [&] { return float(int(rng() % 20000)) - 800 + (rng() % 2 ? 0.5f : 0.0f); };
        lines.push_back({{coordinate(), coordinate()}, {coordinate(), coordinate()}});
    }
    unsigned total = 0;
    for (const auto& [a, b] : lines) {
        SCOPED_TRACE(testing::Message() << a.x << "," << a.y << " " << b.x << "," << b.y);
        CArray<CVector3> points;
        TrnQueryLine(bumpy.terrain, a, b, &points);
        ASSERT_GE(points.Count(), 2u);
        total += points.Count();
        if (std::hypot(b.x - a.x, b.y - a.y) > 1)
            ExpectAlongTheLine(points, a, b);
    }
    EXPECT_GT(total, 2000u);
}

TEST(TrnLine, AppendingDropsPointsCloseToTheirNext) {
    const CVector3 close[] = {{0, 0, 0}, {0.05f, 0.05f, 0.05f}, {5, 0, 0}, {5, 0, 0.5f}};
    CArray<CVector3> out;
    TrnLineAppendPoints(close, 4, &out);
    ASSERT_EQ(out.Count(), 3u);  // the first, the one far from its next, the last
    EXPECT_EQ(out[0].x, 0.05f);
    EXPECT_EQ(out[1].z, 0.0f);
    EXPECT_EQ(out[2].z, 0.5f);
    out.Clear();
    TrnLineAppendPoints(close, 2, &out);
    EXPECT_EQ(out.Count(), 2u);
}
