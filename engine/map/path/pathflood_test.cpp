#include "engine/map/path/pathflood.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/map/path/pathbuilder.h"
#include "testing/testing.h"

namespace {

constexpr float kFloodCell = 96.0f;

// A terrain of w x h samples over the rectangle from (0, 0) up, its heights
// from a function of the sample column and row.
struct FloodGround {
    uint32_t w, h;
    std::vector<float> heights;
    FloodGround(uint32_t width, uint32_t height, const std::function<float(int, int)>& at) : w(width), h(height) {
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c)
                heights.push_back(at(int(c), int(r)));
    }
    float Top() const { return kFloodCell * float(h - 1); }
    // The world point of sample (c, r), moved by (dx, dy) cells.
    CVector2 At(float c, float r) const { return {kFloodCell * c, Top() - kFloodCell * r}; }
};

struct FloodTestRun {
    CPathFlood flood;
    CArray<PathSegment> segments;
    FloodTestRun(const FloodGround& g, unsigned level, bool floor, std::vector<CVector2> starts,
             std::vector<CVector2> portals = {}) {
        PathFloodRun(&flood, level, g.w, g.h, g.heights.data(), 0, g.Top(), floor, starts.data(),
                     uint32_t(starts.size()), portals.data(), uint32_t(portals.size()), &segments);
    }
    ~FloodTestRun() { PathFloodDestroy(&flood); }
    unsigned Reached() const {
        unsigned n = 0;
        for (const PathFloodTriangle& t : flood.grid)
            n += (t.flags & PATH_FLOOD_REACHED) != 0;
        return n;
    }
    unsigned Loops() const {
        unsigned n = 0;
        for (const PathTraceVertex& v : flood.output)
            n += (v.flags & PATH_FLOOD_LOOP_END) != 0;
        return n;
    }
    // The reached triangles and the emitted loops for pathflood_ref.py.
    std::string Describe(const std::vector<CVector2>& points = {}) const {
        std::ostringstream o;
        o.precision(9);
        const CPathFlood& f = flood;
        for (uint32_t row = 0; row < f.rows; ++row)
            for (uint32_t col = 0; col < f.cols; ++col)
                for (unsigned half = 0; half < 2; ++half) {
                    if (!(f.grid[row * 2 * f.cols + 2 * col + half].flags & PATH_FLOOD_REACHED))
                        continue;
                    const float x = f.left + kFloodCell * float(col), y = f.top - kFloodCell * float(row);
                    if (half == 0)
                        o << "T " << x << ' ' << y << ' ' << x + kFloodCell << ' ' << y << ' ' << x << ' ' << y - kFloodCell;
                    else
                        o << "T " << x + kFloodCell << ' ' << y << ' ' << x + kFloodCell << ' ' << y - kFloodCell << ' ' << x << ' '
                          << y - kFloodCell;
                    o << '\n';
                }
        bool open = false;
        for (const PathTraceVertex& v : f.output) {
            if (v.flags & PATH_FLOOD_LOOP_END) {
                o << '\n';
                open = false;
                continue;
            }
            if (!open)
                o << 'L';
            open = true;
            o << ' ' << v.x << ' ' << v.y;
        }
        for (const CVector2& p : points)
            o << "P " << p.x << ' ' << p.y << '\n';
        return o.str();
    }
};

float FloodSlopeHeight(float degrees, int c) {
    return -std::tan(degrees * 3.14159265f / 180) * kFloodCell * float(c);
}

}  // namespace

// Slope classes by the map word's top byte, the floor bit and the depth
// rule, on one cell's upper-left triangle rising westwards.
TEST(PathFlood, ClassifyTriangle) {
    struct Case {
        const char* name;
        unsigned level;
        bool floor;
        float degrees;  // the triangle's slope
        float base;     // the height of its lowest corner
        uint32_t cls;
    } cases[] = {
        {"flat", 0, false, 0, 0, PATH_FLOOD_OPEN},
        {"29 open below 30", 0, false, 29, 0, PATH_FLOOD_OPEN},
        {"32 steep from 30", 0, false, 32, 0, PATH_FLOOD_STEEP},
        {"36 blocked from 35", 1, false, 36, 0, PATH_FLOOD_BLOCKED},
        {"38 open below 40 at level 2", 2, false, 38, 0, PATH_FLOOD_OPEN},
        {"42 steep from 40", 2, false, 42, 0, PATH_FLOOD_STEEP},
        {"47 blocked from 45", 3, false, 47, 0, PATH_FLOOD_BLOCKED},
        {"deep flat ground blocked", 2, false, 0, 41, PATH_FLOOD_BLOCKED},
        {"two corners deep still open", 2, false, 0.3f, 40, PATH_FLOOD_OPEN},
        {"floor opens deep ground", 2, true, 0, 41, PATH_FLOOD_OPEN},
        {"floor opens any slope at height 0", 2, true, 60, 0, PATH_FLOOD_OPEN},
        {"floor leaves raised ground", 2, true, 60, -1, PATH_FLOOD_BLOCKED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Heights fall eastwards (z down is deeper): p0 is the western,
        // highest... except that the base is the lowest (largest z).
        const float rise = std::tan(k.degrees * 3.14159265f / 180) * kFloodCell;
        const CVector3 nw{0, 0, k.base - rise}, ne{kFloodCell, 0, k.base}, sw{0, -kFloodCell, k.base - rise};
        // p0 = ne: the floor rule reads the first corner.
        const PathFloodTriangle t = PathFloodClassifyTriangle(PathFloodGetLimits(k.level), k.floor, ne, sw, nw);
        EXPECT_EQ(t.flags, k.cls);
        EXPECT_NEAR(t.slope, k.degrees * 3.14159265f / 180, 1e-4);
    }
}

// What the flood reaches from one start in the middle of a 12 x 12 ground.
TEST(PathFlood, FloodReaches) {
    const unsigned interior = 2 * 12 * 12;  // cells 1..w of rows 1..h
    struct Case {
        const char* name;
        unsigned level;
        bool floor;
        std::function<float(int, int)> height;
        unsigned reached;
    } cases[] = {
        {"flat: everything", 2, false, [](int, int) { return -100.0f; }, interior},
        {"a start on a steep slope still floods it", 2, false, [](int c, int) { return FloodSlopeHeight(42, c); },
         interior},
        {"a blocked slope leaves the start's own cell", 2, false, [](int c, int) { return FloodSlopeHeight(50, c); }, 2},
        {"deep ground: the start's cell", 2, false, [](int, int) { return 100.0f; }, 2},
        {"deep ground under the floor bit: everything", 2, true, [](int, int) { return 100.0f; }, interior},
        {"no step from flat ground onto a steep slope", 2, false,
         [](int c, int) { return c <= 6 ? -100.0f : -100.0f + FloodSlopeHeight(42, c - 6); }, 2 * 6 * 12},
        {"a gentle change onto a steep slope", 0, false,
         [](int c, int) { return c <= 6 ? FloodSlopeHeight(28, c) : FloodSlopeHeight(28, 6) + FloodSlopeHeight(32, c - 6); },
         interior},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const FloodGround g(12, 12, k.height);
        FloodTestRun run(g, k.level, k.floor, {g.At(3.5f, 5.5f)});
        EXPECT_EQ(run.Reached(), k.reached);
        // Every emitted segment runs from its upper end, between lattice
        // points or whole-unit corners.
        for (const PathSegment& s : run.segments) {
            EXPECT_TRUE(s.start.y > s.end.y || (s.start.y == s.end.y && s.start.x > s.end.x));
            EXPECT_EQ(s.map, 0u);
            EXPECT_EQ(s.portal, 0xFFFF);
        }
        if (k.reached == 2) {
            EXPECT_EQ(run.segments.Count(), 0u) << "a loop round one cell simplifies away";
        }
    }
}

// A ground with a deep pit, a wall of blocked slope reaching in from the
// north edge and a portal line through the wall's southern end: the loops
// enclose the reached triangles within the chord bound (shapely), the pit
// is a hole, and the loops keep the gap the portal opened in the wall.
TEST(PathFlood, LoopsEncloseTheReachedArea) {
    const FloodGround g(30, 24, [](int c, int r) {
        if (c >= 8 && c <= 12 && r >= 8 && r <= 13)
            return 100.0f;  // the pit
        if (r <= 14 && c >= 20)
            return c == 20 ? -100.0f : -100.0f - 400.0f;  // a 76 degree step up between columns 20 and 21
        return -100.0f;
    });
    const CVector2 gap[2] = {g.At(19.5f, 10.5f), g.At(22.5f, 10.5f)};
    FloodTestRun run(g, 2, false, {g.At(4.5f, 18.5f)}, {gap[0], gap[1]});
    ASSERT_GT(run.segments.Count(), 8u);
    EXPECT_EQ(run.Loops(), 2u) << "the outer boundary and the pit";
    const std::vector<CVector2> probes = {g.At(20.5f, 10.5f), g.At(10.5f, 11), g.At(4, 4), g.At(26, 5)};
    std::istringstream out(TestRunReference("tools/pathflood_ref.py", run.Describe(probes)));
    double reached, loops, hausdorff;
    int within;
    out >> reached >> loops >> hausdorff >> within;
    EXPECT_GT(reached, 0);
    EXPECT_LE(hausdorff, 137.0);
    EXPECT_EQ(within, 1) << "the areas differ only near the boundary";
    EXPECT_NEAR(loops, reached, reached * 0.05);
    const int expectInside[] = {1, 0, 1, 1};  // the gap, the pit, north-west, beyond the wall
    for (unsigned i = 0; i < 4; ++i) {
        int inside = -1;
        double distance;
        out >> inside >> distance;
        EXPECT_EQ(inside, expectInside[i]) << "probe " << i;
    }
}

// Two starts in one area trace its boundary twice; two areas touching at a
// lattice corner are traced as two loops.
TEST(PathFlood, RepeatedAreasAndCornerContact) {
    const FloodGround g(16, 16, [](int c, int r) { return (c == 8 || r == 8) ? 100.0f : -50.0f; });
    FloodTestRun one(g, 2, false, {g.At(3.5f, 3.5f)});
    FloodTestRun two(g, 2, false, {g.At(3.5f, 3.5f), g.At(4.5f, 4.5f)});
    ASSERT_GT(one.segments.Count(), 3u);
    ASSERT_EQ(two.segments.Count(), 2 * one.segments.Count());
    auto key = [](const PathSegment& s) { return std::make_tuple(s.start.x, s.start.y, s.end.x, s.end.y); };
    std::vector<std::tuple<double, double, double, double>> a, b;
    for (const PathSegment& s : one.segments)
        a.push_back(key(s)), a.push_back(key(s));
    for (const PathSegment& s : two.segments)
        b.push_back(key(s));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    // The second copy adds nothing to the trapezoidal map.
    const PathPoint2d seed{g.At(3.5f, 3.5f).x, g.At(3.5f, 3.5f).y};
    unsigned trapezoids[2];
    const CArray<PathSegment>* lists[2] = {&one.segments, &two.segments};
    for (int i = 0; i < 2; ++i) {
        CPathBuilder builder;
        ASSERT_TRUE(PathBuilderBuild(&builder, 0, lists[i]->Ptr(), lists[i]->Count(), &seed, 1, nullptr));
        trapezoids[i] = builder.trapezoidCount;
        PathBuilderDestroy(&builder);
    }
    EXPECT_GT(trapezoids[0], 1u);
    EXPECT_EQ(trapezoids[0], trapezoids[1]);

    // Cells 1-4 and 5-8 of the diagonal reached, meeting at lattice point (5, 5).
    CPathFlood f;
    f.cols = f.rows = 12;
    f.left = 0, f.top = 12 * kFloodCell;
    f.grid.SetCount(2 * 12 * 12);
    for (PathFloodTriangle& t : f.grid)
        t = {0, 0};
    for (uint32_t r = 1; r <= 8; ++r)
        for (uint32_t c = 1; c <= 8; ++c)
            if ((r <= 4) == (c <= 4))
                PathFloodAt(&f, c, r, 0).flags = PathFloodAt(&f, c, r, 1).flags = PATH_FLOOD_REACHED;
    PathFloodMakeEdges(&f);
    PathTraceLoops(&f);
    unsigned loops = 0;
    for (const PathTraceVertex& v : f.output)
        loops += (v.flags & PATH_FLOOD_LOOP_END) != 0;
    EXPECT_EQ(loops, 2u);
    PathFloodDestroy(&f);
}

// The segments are shuffled with the minimal standard generator seeded
// with 0, which the runtime takes as 123459876; the modulus is the count.
TEST(PathFlood, ShuffleOrder) {
    std::vector<PathSegment> s(5);
    for (int i = 0; i < 5; ++i)
        s[i] = PathSegmentMake({double(i), 10}, {double(i), 0});
    std::vector<int> want = {0, 1, 2, 3, 4};
    std::minstd_rand reference(123459876);
    for (int i = 4; i >= 0; --i)
        std::swap(want[i], want[reference() % 5]);
    PathFloodShuffle(s.data(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s[i].start.x, want[i]) << i;
}
