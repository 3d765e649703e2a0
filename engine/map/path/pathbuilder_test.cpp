#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/map/path/pathbuilder.h"
#include "engine/map/path/pathtest.h"
#include "testing/testing.h"

namespace {

// The builder's invariants: the graph's sinks and the live trapezoids
// name each other one to one, neighbour links are mutual, at most two a
// side and none over an edge of width 0.01 or less, and every side's x
// values agree with its segment.
void BuilderCheck(const CPathBuilder& b) {
    std::set<const Trapezoid*> live;
    unsigned count = 0;
    for (const Trapezoid* t = b.first; t; t = t->next, ++count)
        live.insert(t);
    ASSERT_EQ(count, b.trapezoidCount);
    std::set<const QueryNodeContainer*> seen;
    std::set<const Trapezoid*> sunk;
    std::vector<const QueryNodeContainer*> todo = {b.root};
    while (!todo.empty()) {
        const QueryNodeContainer* n = todo.back();
        todo.pop_back();
        if (!n || !seen.insert(n).second)
            continue;
        if (n->type == PATH_BUILD_SINK_NODE) {
            ASSERT_TRUE(live.count(n->trapezoid)) << "a sink names a freed trapezoid";
            EXPECT_EQ(n->trapezoid->sink, n);
            sunk.insert(n->trapezoid);
        } else {
            todo.push_back(n->above);
            todo.push_back(n->below);
        }
    }
    EXPECT_EQ(sunk.size(), live.size()) << "every trapezoid has its sink";
    for (const Trapezoid* t : live) {
        for (int i = 0; i < 2; ++i) {
            if (const Trapezoid* n = t->above[i]) {
                EXPECT_TRUE(live.count(n));
                EXPECT_TRUE(n->below[0] == t || n->below[1] == t) << "mutual above " << t->id;
            }
            if (const Trapezoid* n = t->below[i]) {
                EXPECT_TRUE(live.count(n));
                EXPECT_TRUE(n->above[0] == t || n->above[1] == t) << "mutual below " << t->id;
            }
        }
        EXPECT_FALSE(!t->above[0] && t->above[1]);
        EXPECT_FALSE(!t->below[0] && t->below[1]);
        if (t->xTopRight - t->xTopLeft <= 0.01) {
            EXPECT_FALSE(t->above[0]) << "no neighbours over a point ";
        }
        if (t->xBottomRight - t->xBottomLeft <= 0.01) {
            EXPECT_FALSE(t->below[0]);
        }
        for (const PathSegment* s : {t->left, t->right}) {
            if (!s || PathNearlyEqual(s->start.y, s->end.y))
                continue;
            const double top = s == t->left ? t->xTopLeft : t->xTopRight;
            EXPECT_NEAR(top, SegmentXAtY(*s, t->top.y), 1e-6);
        }
    }
}

struct BuilderRun {
    CPathBuilder b;
    ~BuilderRun() { PathBuilderDestroy(&b); }
};

TEST(PathBuilder, OneHorizontalSegment) {
    BuilderRun run;
    const PathSegment s = PathSegmentMake({0, 0}, {10, 0});
    EXPECT_EQ(s.start, (PathPoint2d{10, 0})) << "start at the greater x";
    ASSERT_TRUE(PathBuilderInsertAll(&run.b, &s, 1));
    BuilderCheck(run.b);
    EXPECT_EQ(run.b.trapezoidCount, 4u);
    unsigned flat = 0;
    for (const Trapezoid* t = run.b.first; t; t = t->next)
        flat += t->top.y == t->bottom.y;
    EXPECT_EQ(flat, 2u) << "the pieces left and right of the segment have no height";
    // On the segment: west (left); on a Y node's point: above.
    const Trapezoid* on = PathBuilderLocate(&run.b, {5, 0});
    ASSERT_TRUE(on);
    EXPECT_EQ(on->right, &run.b.m_subsegments[0]);
    const Trapezoid* at = PathBuilderLocate(&run.b, {10, 0});
    ASSERT_TRUE(at);
    EXPECT_EQ(at->bottom, (PathPoint2d{10, 0}));
    EXPECT_EQ(run.b.vertexCount, 2u);
}

unsigned BuilderYNodes(const CPathBuilder& b) {
    std::set<const QueryNodeContainer*> seen;
    std::vector<const QueryNodeContainer*> todo = {b.root};
    unsigned n = 0;
    while (!todo.empty()) {
        const QueryNodeContainer* q = todo.back();
        todo.pop_back();
        if (!q || !seen.insert(q).second || q->type == PATH_BUILD_SINK_NODE)
            continue;
        n += q->type == PATH_BUILD_Y_NODE;
        todo.push_back(q->above);
        todo.push_back(q->below);
    }
    return n;
}

TEST(PathBuilder, SharedEndsAndCoveredSegments) {
    BuilderRun run;
    PathBuilderInit(&run.b, 3);
    PathBuilderStart(&run.b);
    PathBuilderInsertSegment(&run.b, PathSegmentMake({0, 0}, {10, 10}));
    PathBuilderInsertSegment(&run.b, PathSegmentMake({10, 10}, {20, 0}));
    BuilderCheck(run.b);
    EXPECT_EQ(run.b.vertexCount, 3u) << "the shared end once";
    const unsigned yNodes = BuilderYNodes(run.b);
    EXPECT_EQ(yNodes, 3u);
    // Both ends already vertices: no Y node.
    PathBuilderInsertSegment(&run.b, PathSegmentMake({0, 0}, {20, 0}));
    ASSERT_FALSE(run.b.failed);
    BuilderCheck(run.b);
    EXPECT_EQ(run.b.vertexCount, 3u);
    EXPECT_EQ(BuilderYNodes(run.b), yNodes);
    // Covered by the one before: nothing.
    const size_t pieces = run.b.m_subsegments.size();
    const uint32_t nodes = run.b.nodeCount;
    PathBuilderInsertSegment(&run.b, PathSegmentMake({5, 0}, {15, 0}));
    EXPECT_EQ(run.b.m_subsegments.size(), pieces);
    EXPECT_EQ(run.b.nodeCount, nodes);
    BuilderCheck(run.b);
}

// A wall along a line that an earlier post ends on, where the segment
// partition files the post on the far side of the first wall's line: the
// wall is cut at the post's end, so no piece runs through a vertex.
TEST(PathBuilder, SegmentThroughAnEarlierEndIsCutThere) {
    BuilderRun run;
    PathBuilderStart(&run.b);
    for (const PathSegment& s :
         {PathSegmentMake({0, 0}, {10, 0}), PathSegmentMake({15, 0}, {15, 5}), PathSegmentMake({12, 0}, {20, 0})}) {
        PathBuilderInsertSegment(&run.b, s);
        ASSERT_FALSE(run.b.failed);
        BuilderCheck(run.b);
    }
    ASSERT_EQ(run.b.m_subsegments.size(), 4u);
    EXPECT_EQ(run.b.m_subsegments[2].end, (PathPoint2d{15, 0}));
    EXPECT_EQ(run.b.m_subsegments[3].start, (PathPoint2d{15, 0}));
    EXPECT_EQ(run.b.vertexCount, 6u);
}

// Geometry that breaks an insertion's invariant (here links cut by hand)
// ends the build of that map with a message naming it; the rest of the
// segments are not inserted and the builder is still destroyed cleanly.
TEST(PathBuilder, BrokenLinksFailTheMapNotTheProgram) {
    BuilderRun run;
    PathBuilderInit(&run.b, 7);
    PathBuilderStart(&run.b);
    PathBuilderInsertSegment(&run.b, PathSegmentMake({0, 10}, {0, -10}));
    for (Trapezoid* t = run.b.first; t; t = t->next)
        t->above[0] = t->above[1] = nullptr;
    LogQueueNode* log = LogQueueOpen(0);
    PathBuilderInsertSegment(&run.b, PathSegmentMake({5, 20}, {5, -20}));
    EXPECT_TRUE(run.b.failed);
    std::vector<std::string> errors;
    int severity;
    while (const char16_t* text = LogQueueRead(log, &severity))
        if (severity == 2)
            errors.push_back(std::string(text, text + std::char_traits<char16_t>::length(text)));
    LogQueueClose(log);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "PathBuild: map 7: trapezoid->above[0]");
}

// A segment from the top-right corner of the trapezoid it splits: the
// piece between it and the right side has no top width and no upper
// neighbours.
TEST(PathBuilder, SegmentFromTopRightCorner) {
    BuilderRun run;
    PathBuilderStart(&run.b);
    PathBuilderInsertSegment(&run.b, PathSegmentMake({10, 10}, {10, 0}));
    PathBuilderInsertSegment(&run.b, PathSegmentMake({10, 10}, {0, 4}));
    ASSERT_FALSE(run.b.failed);
    BuilderCheck(run.b);
    const PathSegment* wall = &run.b.m_subsegments[0];
    const PathSegment* diagonal = &run.b.m_subsegments[1];
    unsigned wedges = 0;
    for (const Trapezoid* t = run.b.first; t; t = t->next) {
        if (t->left != diagonal || t->right != wall)
            continue;
        ++wedges;
        EXPECT_EQ(t->top, (PathPoint2d{10, 10}));
        EXPECT_LE(t->xTopRight - t->xTopLeft, 0.01);
        EXPECT_FALSE(t->above[0]);
        EXPECT_TRUE(t->below[0]) << "the piece below the diagonal's lower end";
    }
    EXPECT_EQ(wedges, 1u);
    // A point on the wall (an X node's segment) lies west of it, in the
    // wedge; a point on the diagonal's lower end (a Y node's) above it.
    const Trapezoid* on = PathBuilderLocate(&run.b, {10, 7});
    ASSERT_TRUE(on);
    EXPECT_EQ(on->right, wall);
    const Trapezoid* at = PathBuilderLocate(&run.b, {0, 4});
    ASSERT_TRUE(at);
    EXPECT_EQ(at->bottom, (PathPoint2d{0, 4}));
}

// The build moves the progress on after every segment, within 0.8 of
// the caller's task, and never backward; flat removal and pruning take
// the next 0.1. A map whose seeds reach nothing fails.
TEST(PathBuilder, BuildReportsProgressPerSegment) {
    std::vector<float> seen;
    MsProgress progress;
    MsProgressInit(
        &progress, [](uint32_t, void* value, float at) { static_cast<std::vector<float>*>(value)->push_back(at); },
        &seen);
    MsProgressPush(&progress, 0.5f);
    const std::vector<PathSegment> segs = {PathSegmentMake({0, 0}, {10, 10}), PathSegmentMake({10, 10}, {20, 0}),
                                           PathSegmentMake({0, 0}, {20, 0}), PathSegmentMake({5, 0}, {15, 0})};
    const PathPoint2d inside = {10, 5};
    BuilderRun run;
    ASSERT_TRUE(PathBuilderBuild(&run.b, 2, segs.data(), uint32_t(segs.size()), &inside, 1, &progress));
    EXPECT_EQ(run.b.mapIndex, 2u);
    ASSERT_EQ(seen.size(), segs.size() + 3) << "one per segment and the three tasks' ends";
    EXPECT_FLOAT_EQ(seen[0], 0.1f);
    EXPECT_FLOAT_EQ(seen[3], 0.4f);
    EXPECT_FLOAT_EQ(seen[4], 0.4f);
    EXPECT_FLOAT_EQ(seen[5], 0.45f);
    EXPECT_FLOAT_EQ(seen[6], 0.5f);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(progress.m_tasks.Count(), 2u) << "the caller's task stays open";
    BuilderCheck(run.b);
    ASSERT_EQ(run.b.trapezoidCount, 1u) << "the triangle alone";
    EXPECT_EQ(run.b.first->top, (PathPoint2d{10, 10}));
    EXPECT_EQ(run.b.first->bottom.y, 0);
    EXPECT_EQ(run.b.first->xBottomLeft, 0);
    EXPECT_EQ(run.b.first->xBottomRight, 20);

    BuilderRun none;
    LogQueueNode* log = LogQueueOpen(0);
    EXPECT_FALSE(PathBuilderBuild(&none.b, 4, segs.data(), uint32_t(segs.size()), nullptr, 0, &progress));
    bool named = false;
    int severity;
    while (const char16_t* text = LogQueueRead(log, &severity))
        named |= severity == 2 && std::u16string(text) == u"PathBuild: map 4: its seeds reach no trapezoid";
    LogQueueClose(log);
    EXPECT_TRUE(named);
}

// Three segments through one point, whose crossings come out a rounding
// apart: the vertical line meets the diagonal at y = 48.50000000000001, the
// horizontal one meets both at exactly 48.5. The horizontal pieces must end
// on the vertex the map already has, not just below it.
TEST(PathBuilder, CrossingsThroughOneVertexMeetExactly) {
    BuilderRun run;
    PathBuilderStart(&run.b);
    const PathSegment segs[] = {PathSegmentMake({55, 53}, {61, 47}), PathSegmentMake({59.5, 101}, {59.5, -1}),
                                PathSegmentMake({5, 48.5}, {95, 48.5})};
    for (const PathSegment& s : segs) {
        PathBuilderInsertSegment(&run.b, s);
        ASSERT_FALSE(run.b.failed);
        BuilderCheck(run.b);
    }
    EXPECT_EQ(run.b.vertexCount, 7u) << "the three share one crossing";
    for (const PathPoint2d p : {PathPoint2d{60, 48.6}, PathPoint2d{59, 48.4}, PathPoint2d{59.4, 48.55}}) {
        const Trapezoid* t = PathBuilderLocate(&run.b, p);
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->bottom.y <= p.y && p.y <= t->top.y) << p.x << ' ' << p.y;
    }
}

// Polygons with holes (shapely, tools/pathpoly_ref.py) in shuffled order,
// then vertical and horizontal fences across them that their edges (the
// diamonds' too) cut into many pieces, meeting them in crossings that
// come out a rounding apart: after every insertion the
// invariants hold, and every random point is located in a trapezoid that
// holds it. The store of pieces grows past two a segment.
TEST(PathBuilder, PolygonsWithHolesLocateEveryPoint) {
    std::ostringstream request;
    for (int set = 0; set < 12; ++set)
        request << set + 1 << ' ' << 4 + set * 2 << '\n';
    std::istringstream sets(TestRunReference("tools/pathpoly_ref.py", request.str()));
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> coord(-5, 105);
    std::string line;
    int set = 0;
    bool grew = false;
    for (; std::getline(sets, line); ++set) {
        SCOPED_TRACE(set);
        std::istringstream in(line);
        std::vector<PathSegment> segs;
        for (double a, b, c, d; in >> a >> b >> c >> d;)
            segs.push_back(PathSegmentMake({a, b}, {c, d}));
        ASSERT_FALSE(segs.empty());
        std::vector<int> places(91);
        for (int i = 0; i < 91; ++i)
            places[size_t(i)] = 5 + i;
        std::shuffle(places.begin(), places.end(), rng);
        for (int f = 0; f < 20; ++f) {
            const double at = double(places[size_t(f)]) + 0.5;
            if (f % 2)
                segs.push_back(PathSegmentMake({-1, at}, {101, at}));
            else
                segs.push_back(PathSegmentMake({at, -1}, {at, 101}));
        }
        BuilderRun run;
        PathBuilderStart(&run.b);
        for (const PathSegment& s : segs) {
            PathBuilderInsertSegment(&run.b, s);
            ASSERT_FALSE(run.b.failed);
            BuilderCheck(run.b);
            if (HasFatalFailure() || HasNonfatalFailure())
                return;
        }
        grew |= run.b.m_subsegments.size() > 2 * segs.size();
        for (int i = 0; i < 300; ++i) {
            const PathPoint2d p = {coord(rng), coord(rng)};
            const Trapezoid* t = PathBuilderLocate(&run.b, p);
            ASSERT_TRUE(t);
            EXPECT_LE(t->bottom.y, p.y);
            EXPECT_GE(t->top.y, p.y);
            if (t->left) {
                EXPECT_GE(SegmentSide(p, *t->left), -1e-6);
            }
            if (t->right) {
                EXPECT_LE(SegmentSide(p, *t->right), 1e-6);
            }
        }
    }
    EXPECT_EQ(set, 12);
    EXPECT_TRUE(grew) << "no set was cut into more than two pieces a segment";
}

// A maze of unit cells: walls on a whole-unit grid, meeting three or four
// at a corner and end to end along a line, in shuffled order.
TEST(PathBuilder, GridMazeWallsLocateEveryPoint) {
    std::mt19937 rng(23);
    const int size = 12;
    const std::vector<PathSegment> walls = pathtest::MazeWalls(size, rng);
    BuilderRun run;
    PathBuilderStart(&run.b);
    for (const PathSegment& s : walls) {
        PathBuilderInsertSegment(&run.b, s);
        ASSERT_FALSE(run.b.failed);
        BuilderCheck(run.b);
        if (HasFailure())
            return;
    }
    std::uniform_real_distribution<double> coord(-1, size + 1);
    for (int i = 0; i < 500; ++i) {
        const PathPoint2d p = {coord(rng), coord(rng)};
        const Trapezoid* t = PathBuilderLocate(&run.b, p);
        ASSERT_TRUE(t);
        EXPECT_LE(t->bottom.y, p.y);
        EXPECT_GE(t->top.y, p.y);
        EXPECT_LE(t->xBottomLeft, p.x + 1e-9);
        EXPECT_GE(t->xBottomRight, p.x - 1e-9);
    }
}

}  // namespace

namespace {

bool BuilderHasFlat(const CPathBuilder& b) {
    for (const Trapezoid* t = b.first; t; t = t->next)
        if (t->top.y == t->bottom.y && !t->above[1] && !t->below[1])
            return true;
    return false;
}

void BuilderRemoveAllFlat(CPathBuilder* b) {
    for (int pass = 0; PathBuilderRemoveFlat(b); ++pass)
        ASSERT_LT(pass, 100);
}

// Zero-height pieces go, and the rest still tile what the walls leave
// open: a maze whose horizontal walls leave two flat pieces each, and the
// pieces on both sides of a lone horizontal segment.
TEST(PathBuilder, FlatTrapezoidsAreRemoved) {
    {
        BuilderRun run;
        const PathSegment s = PathSegmentMake({0, 0}, {10, 0});
        ASSERT_TRUE(PathBuilderInsertAll(&run.b, &s, 1));
        ASSERT_TRUE(PathBuilderRemoveFlat(&run.b));
        EXPECT_FALSE(PathBuilderRemoveFlat(&run.b));
        BuilderCheck(run.b);
        EXPECT_EQ(run.b.trapezoidCount, 2u) << "the half-planes above and below";
        const Trapezoid* up = PathBuilderLocate(&run.b, {5, 1});
        const Trapezoid* down = PathBuilderLocate(&run.b, {5, -1});
        ASSERT_TRUE(up && down);
        EXPECT_EQ(up->below[0], down) << "they meet beside the segment";
    }
    std::mt19937 rng(5);
    const std::vector<PathSegment> walls = pathtest::MazeWalls(10, rng);
    BuilderRun run;
    ASSERT_TRUE(PathBuilderInsertAll(&run.b, walls.data(), uint32_t(walls.size())));
    ASSERT_TRUE(BuilderHasFlat(run.b));
    BuilderRemoveAllFlat(&run.b);
    EXPECT_FALSE(BuilderHasFlat(run.b));
    BuilderCheck(run.b);
    std::uniform_real_distribution<double> coord(-1, 11);
    for (int i = 0; i < 300; ++i) {
        const PathPoint2d p = {coord(rng), coord(rng)};
        const Trapezoid* t = PathBuilderLocate(&run.b, p);
        ASSERT_TRUE(t) << p.x << ' ' << p.y;
        EXPECT_TRUE(t->bottom.y <= p.y && p.y <= t->top.y);
        EXPECT_TRUE(t->xBottomLeft <= p.x + 1e-9 && p.x - 1e-9 <= t->xBottomRight);
    }
}

// Two closed boxes: a seed in the first keeps its inside only, a seed on
// a removed flat piece (on a wall) is ignored, and a map whose seeds reach
// nothing loses its whole graph.
TEST(PathBuilder, PruningKeepsWhatTheSeedsReach) {
    auto box = [](double x0, double y0, double x1, double y1) {
        return std::vector<PathSegment>{PathSegmentMake({x0, y0}, {x1, y0}), PathSegmentMake({x1, y0}, {x1, y1}),
                                        PathSegmentMake({x1, y1}, {x0, y1}), PathSegmentMake({x0, y1}, {x0, y0})};
    };
    std::vector<PathSegment> segs = box(0, 0, 10, 10);
    for (const PathSegment& s : box(20, 0, 30, 10))
        segs.push_back(s);
    std::mt19937 rng(9);
    std::shuffle(segs.begin(), segs.end(), rng);
    BuilderRun run;
    ASSERT_TRUE(PathBuilderInsertAll(&run.b, segs.data(), uint32_t(segs.size())));
    BuilderRemoveAllFlat(&run.b);
    const PathPoint2d onWall = {25, 10};
    ASSERT_FALSE(PathBuilderLocate(&run.b, onWall)) << "the seed must lie on no trapezoid";
    const PathPoint2d seeds[] = {onWall, {5, 5}, {2, 8}};
    PathBuilderPrune(&run.b, seeds, 3);
    BuilderCheck(run.b);
    for (const Trapezoid* t = run.b.first; t; t = t->next) {
        EXPECT_TRUE(t->bottom.y >= 0 && t->top.y <= 10 && t->xBottomLeft >= 0 && t->xTopRight <= 10) << t->id;
        EXPECT_TRUE(t->sink->flags & PATH_NODE_REACHED);
    }
    EXPECT_TRUE(PathBuilderLocate(&run.b, {7, 3}));
    EXPECT_FALSE(PathBuilderLocate(&run.b, {25, 5}));
    EXPECT_FALSE(PathBuilderLocate(&run.b, {15, 5}));
    BuilderRun none;
    ASSERT_TRUE(PathBuilderInsertAll(&none.b, segs.data(), uint32_t(segs.size())));
    PathBuilderPrune(&none.b, nullptr, 0);
    EXPECT_FALSE(none.b.root);
    EXPECT_EQ(none.b.trapezoidCount, 0u);
    EXPECT_EQ(none.b.nodeCount, 0u);
}

}  // namespace
