#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/map/path/pathbuilder.h"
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

// Polygons with holes (shapely, tools/pathpoly_ref.py) in shuffled order,
// then vertical fences across them that their edges cut into many pieces: after every insertion the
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
    std::vector<PathSegment> walls;
    const int size = 12;
    for (int x = 0; x <= size; ++x)
        for (int y = 0; y <= size; ++y) {
            if (x < size && (y == 0 || y == size || rng() % 2))
                walls.push_back(PathSegmentMake({double(x), double(y)}, {double(x + 1), double(y)}));
            if (y < size && (x == 0 || x == size || rng() % 2))
                walls.push_back(PathSegmentMake({double(x), double(y)}, {double(x), double(y + 1)}));
        }
    std::shuffle(walls.begin(), walls.end(), rng);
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
