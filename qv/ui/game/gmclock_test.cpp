// The recharge clock: the shaded part of the square is the part from the
// hand round to 12 o'clock, checked against the closed form over a sweep
// of angles; the clock's end, a clock without a total, and the shared
// material's life.
#include "qv/ui/game/gmclock.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/gr/gr.h"
#include "engine/gr/grdyn.h"
#include "qv/ui/game/gmclockint.h"
#include "qv/ui/uitest.h"

namespace {

class GmClockTest : public UiFixture {
protected:
    static std::vector<GmClockVertex> Vertices(const GmClock& clock) {
        const CIGrDynaset* set = IGrDynasetFromHandle(clock.m_dynaset);
        std::vector<GmClockVertex> out(set->m_vertexCount);
        if (!out.empty())
            std::memcpy(out.data(), set->m_vertices.Ptr(), out.size() * sizeof out[0]);
        return out;
    }
    // The shoelace area of the triangles, each counted positive.
    static double ShadedArea(const GmClock& clock) {
        const std::vector<GmClockVertex> v = Vertices(clock);
        double area = 0;
        for (size_t i = 0; i + 2 < v.size(); i += 3) {
            const double a = (double(v[i + 1].x) - v[i].x) * (double(v[i + 2].y) - v[i].y) -
                             (double(v[i + 2].x) - v[i].x) * (double(v[i + 1].y) - v[i].y);
            area += std::fabs(a) / 2;
        }
        return area;
    }
    static unsigned OpenHandles() {
        unsigned open = 0, chunks = 0;
        HandleGetCounts(&open, &chunks);
        return open;
    }
};

// The square of half side 1 that the hand has not yet passed: 4 less what
// the hand swept from 12 o'clock clockwise to angle a. Each eighth of the
// turn sweeps half a unit; inside one, the swept triangle grows with tan.
double GmClockTestUnswept(double a) {
    const double eighth = M_PI / 4;
    const int k = int(std::floor(a / eighth));
    const double b = a - k * eighth;
    const double inEighth = k % 2 == 0 ? std::tan(b) / 2 : 0.5 - std::tan(eighth - b) / 2;
    return 4 - (k * 0.5 + inEighth);
}

TEST_F(GmClockTest, TheShadeRunsFromTheHandTo12OClock) {
    GmClock clock;
    clock.Init(8);
    HGrModel model = clock.BuildModel({10, 20, 12, 22});
    ASSERT_NE(model, nullptr);
    // At the start, five triangles over the whole square.
    const std::vector<GmClockVertex> start = Vertices(clock);
    ASSERT_EQ(start.size(), 15u);
    EXPECT_NEAR(ShadedArea(clock), 4, 1e-5);
    for (const GmClockVertex& v : start) {
        EXPECT_EQ(v.z, 0);
        EXPECT_EQ(v.color, 0xFFFFFFFFu);
        EXPECT_EQ(v.u, 0.5f);
        EXPECT_EQ(v.v, 0.5f);
        EXPECT_TRUE(v.x >= 10 && v.x <= 12 && v.y >= 20 && v.y <= 22);
    }
    EXPECT_EQ(start[0].x, 11);  // the centre
    EXPECT_EQ(start[0].y, 21);
    // Over the turn, clockwise from straight up: the rows left shrink.
    for (int step = 1; step < 64; ++step) {
        const float elapsed = 8.0f * step / 64;
        clock.Set(elapsed, 8);
        const double a = double(elapsed) / 8 * 2 * M_PI;
        SCOPED_TRACE(step);
        EXPECT_NEAR(ShadedArea(clock), GmClockTestUnswept(a), 2e-4);
        EXPECT_EQ(Vertices(clock).size() / 3, 5 - size_t(std::floor(a / (M_PI / 2) + 0.5)));
    }
    // A quarter past: the right half's upper part and everything left.
    clock.Set(1, 8);
    EXPECT_NEAR(ShadedArea(clock), 3.5, 1e-5);
    HandleClose(model);
    clock.Destroy();
}

TEST_F(GmClockTest, TheClockStopsAtItsTotal) {
    GmClock clock;
    clock.Init(2);
    HGrModel model = clock.BuildModel({0, 0, 2, 2});
    EXPECT_TRUE(clock.Advance(1.5f));
    const std::vector<GmClockVertex> last = Vertices(clock);
    EXPECT_NEAR(ShadedArea(clock), 1, 1e-5);
    EXPECT_FALSE(clock.Advance(1));  // past the total: clamped
    EXPECT_EQ(clock.m_elapsed, 2);
    EXPECT_FALSE(clock.Advance(0));
    ASSERT_EQ(Vertices(clock).size(), last.size());
    EXPECT_EQ(std::memcmp(Vertices(clock).data(), last.data(), last.size() * sizeof last[0]), 0);
    EXPECT_ASSERT(clock.Set(3, 2), "elapsedSeconds <= seconds");
    EXPECT_ASSERT(clock.BuildModel({2, 0, 0, 2}), "MathRectIsValid(rect)");
    HandleClose(model);
    clock.Destroy();
}

// A total of 0 (or less) has no angle: the clock counts as finished and
// shades nothing, where the angle would otherwise be NaN.
TEST_F(GmClockTest, AClockWithoutATotalIsFinished) {
    for (float total : {0.0f, -1.0f}) {
        GmClock clock;
        clock.Init(total);
        HGrModel model = clock.BuildModel({0, 0, 2, 2});
        EXPECT_TRUE(Vertices(clock).empty());
        EXPECT_FALSE(clock.Advance(0.5f));
        EXPECT_TRUE(Vertices(clock).empty());
        if (total == 0) {
            clock.Set(0, 0);
            EXPECT_TRUE(Vertices(clock).empty());
        }
        HandleClose(model);
        clock.Destroy();
    }
}

TEST_F(GmClockTest, TheMaterialLivesFromTheFirstClockToTheLast) {
    const unsigned before = OpenHandles();
    GmClock a, b;
    a.Init(1);
    EXPECT_NE(g_gmClockMaterial, nullptr);
    // The dynaset, and the material with what it holds.
    const unsigned withFirst = OpenHandles();
    EXPECT_GE(withFirst, before + 2);
    const HHandle material = g_gmClockMaterial;
    b.Init(1);
    EXPECT_EQ(g_gmClockMaterial, material);
    EXPECT_EQ(OpenHandles(), withFirst + 1);
    a.Destroy();
    EXPECT_EQ(g_gmClockMaterial, material);
    EXPECT_EQ(OpenHandles(), withFirst);
    b.Destroy();
    EXPECT_EQ(g_gmClockMaterial, nullptr);
    EXPECT_EQ(OpenHandles(), before);
    EXPECT_ASSERT(b.Destroy(), "s_count");
}

}  // namespace
