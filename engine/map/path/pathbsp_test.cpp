#include <vector>

#include "engine/map/path/pathbsp.h"
#include "testing/testing.h"

namespace {

unsigned PathBspNodes(const BspNode* n) {
    return n ? 1 + PathBspNodes(n->east) + PathBspNodes(n->west) : 0;
}

struct BspSeg {
    double ax, ay, bx, by;
};

struct BspWant {
    double t;
    uint32_t vertex;
};

TEST(PathBsp, SplitsAtEarlierSegments) {
    const struct {
        const char* name;
        std::vector<BspSeg> earlier;
        BspSeg segment;
        std::vector<BspWant> want;
    } cases[] = {
        {"the first", {}, {0, 0, 10, 10}, {{0, 1}, {1, 1}}},
        {"from an earlier end", {{10, 10, 0, 0}}, {10, 10, 20, 0}, {{0, 0}, {1, 1}}},
        {"to an earlier end", {{10, 10, 0, 0}}, {20, 0, 0, 0}, {{0, 1}, {1, 0}}},
        {"crossing in the interiors", {{0, 10, 10, 0}}, {10, 10, 0, 0}, {{0, 1}, {0.5, 1}, {1, 1}}},
        {"touching an earlier end", {{5, 5, 5, 9}}, {10, 0, 0, 10}, {{0, 1}, {0.5, 0}, {1, 1}}},
        {"on an earlier collinear one", {{0, 0, 10, 0}}, {2, 0, 8, 0}, {}},
        {"overhanging both ends", {{3, 0, 7, 0}}, {0, 0, 10, 0}, {{0, 1}, {0.3, 0}, {0.7, 0}, {1, 1}}},
        {"covered at its start", {{0, 0, 10, 0}}, {5, 0, 15, 0}, {{0, 1}, {0.5, 0}}},
        // The crossing at x 5 lies inside the covered 3..7 and vanishes; the
        // one at x 7 lies on its bound and merges with it (flags ANDed).
        {"inside a covered range",
         {{3, 0, 7, 0}, {5, 5, 5, -5}, {7, 5, 7, -5}},
         {0, 0, 10, 0},
         {{0, 1}, {0.3, 0}, {0.7, 0}, {1, 1}}},
        // The post is filed west of the first wall only, as it ends on the
        // wall's line; the segment along that line must still find its end.
        {"through an earlier end on a node's line",
         {{0, 0, 10, 0}, {15, 0, 15, 5}},
         {12, 0, 20, 0},
         {{0, 1}, {0.625, 0}, {1, 1}}},
        {"two crossings in one place", {{5, 5, 5, -5}, {3, 4, 7, -4}}, {0, 0, 10, 0}, {{0, 1}, {0.5, 1}, {1, 1}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CPathBsp* bsp = PathBspCreate();
        PathSegment clipped;
        CArray<PathSplitEntry> split;
        for (const BspSeg& e : k.earlier)
            PathBspSplit(bsp, PathSegmentMake({e.ax, e.ay}, {e.bx, e.by}), &clipped, &split);
        const unsigned before = PathBspNodes(bsp->root);
        const PathSegment s = PathSegmentMake({k.segment.ax, k.segment.ay}, {k.segment.bx, k.segment.by});
        PathBspSplit(bsp, s, &clipped, &split);
        ASSERT_EQ(split.Count(), k.want.size());
        for (unsigned i = 0; i < split.Count(); ++i) {
            EXPECT_DOUBLE_EQ(split[i].t, k.want[i].t) << i;
            EXPECT_EQ(split[i].vertex, k.want[i].vertex) << i;
        }
        if (k.want.empty()) {
            EXPECT_EQ(PathBspNodes(bsp->root), before) << "not filed";
        } else {
            EXPECT_GT(PathBspNodes(bsp->root), before);
            EXPECT_EQ(clipped.start.x, s.start.x + k.want.front().t * s.vector.x);
            EXPECT_EQ(clipped.end.y, s.start.y + k.want.back().t * s.vector.y);
        }
        PathBspDestroy(bsp);
    }
}

// Two crossing segments: the first is filed whole and stays so, the
// second's pieces end on it.
TEST(PathBsp, EarlierSegmentsStayWhole) {
    CPathBsp* bsp = PathBspCreate();
    PathSegment clipped;
    CArray<PathSplitEntry> split;
    PathBspSplit(bsp, PathSegmentMake({0, 10}, {10, 0}), &clipped, &split);
    PathBspSplit(bsp, PathSegmentMake({10, 10}, {0, 0}), &clipped, &split);
    ASSERT_TRUE(bsp->root);
    EXPECT_EQ(bsp->root->start, (PathPoint2d{0, 10}));
    EXPECT_EQ(bsp->root->end, (PathPoint2d{10, 0}));
    EXPECT_EQ(PathBspNodes(bsp->root), 3u) << "the second, filed east and west";
    PathBspDestroy(bsp);
}

TEST(PathBsp, RangesMergeWhereTheyMeet) {
    CPathBsp* bsp = PathBspCreate();
    const struct {
        double lo, hi;
    } adds[] = {{0.5, 0.6}, {0.1, 0.2}, {0.8, 0.9}, {0.15, 0.55}, {0.9, 1.2}};
    for (const auto& a : adds)
        PathBspAddRange(bsp, a.lo, a.hi);
    std::vector<std::pair<double, double>> got;
    for (const RangeEntry* r = bsp->ranges; r; r = r->next)
        got.push_back({r->lo, r->hi});
    const std::vector<std::pair<double, double>> want = {{0.1, 0.6}, {0.8, 1.2}};
    EXPECT_EQ(got, want);
    PathBspClearRanges(bsp);
    EXPECT_EQ(bsp->ranges, nullptr);
    PathBspDestroy(bsp);
}

// Walls along one line, and walls that end on it, are filed once each:
// a segment on a node's line is filed east of it, one with an end on it
// on the side its other end is on. Crossings with them are still found.
TEST(PathBsp, WallsOnALineAreFiledOnce) {
    CPathBsp* bsp = PathBspCreate();
    PathSegment clipped;
    CArray<PathSplitEntry> split;
    for (int i = 0; i < 16; ++i)
        PathBspSplit(bsp, PathSegmentMake({2.0 * i, 0}, {2.0 * i + 1, 0}), &clipped, &split);
    for (int i = 0; i < 16; ++i)
        PathBspSplit(bsp, PathSegmentMake({2.0 * i, 0}, {2.0 * i, 1}), &clipped, &split);
    EXPECT_EQ(PathBspNodes(bsp->root), 32u);
    PathBspSplit(bsp, PathSegmentMake({-1, 0.5}, {40, 0.5}), &clipped, &split);
    EXPECT_EQ(split.Count(), 18u) << "both ends and the sixteen posts";
    PathBspSplit(bsp, PathSegmentMake({6.5, -1}, {6.5, 1}), &clipped, &split);
    ASSERT_EQ(split.Count(), 4u) << "the ends, the line y = 0.5 and the wall on y = 0";
    EXPECT_EQ(split[2].t, 0.5);
    EXPECT_EQ(split[2].vertex, 1u);
    PathBspDestroy(bsp);
}

}  // namespace
