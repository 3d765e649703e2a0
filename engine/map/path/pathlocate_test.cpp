/*
 * Checks the exact search, the buffered search and the placing of points on small hand-made maps,
 * mainly on borders and at the limits of the buffer. Each test fills a Chunk and passes it to Use
 * before it queries m_path. Expected trapezoids are compared by address, so a result must be the
 * very element of the loaded map. The last test loads a graph with a cycle to check that both
 * walks end.
 */
#include "base/rtl/log.h"
#include "engine/map/path/pathtest.h"

namespace {

using namespace pathtest;

class PathLocate : public Fixture {
protected:
    // Points into the loaded static data, so it may be called only after Use.
    const PathTrapezoid* Trap(unsigned map, unsigned i) const {
        return &m_path->staticData->map[map].trapezoids[i];
    }
};

TEST_F(PathLocate, TheGraphFindsTheTrapezoidAndTiesGoAboveAndRight) {
    Chunk c;
    c.maps = {Stacked(), Square(0, 0, 100, 100)};
    // Two trapezoids side by side under one X node on x = 50.
    Map side;
    // The vertices run from top to bottom, which makes the east side the node's right and so sink
    // 1.
    side.vertices = {{50, 100}, {50, 0}};
    side.traps = {Rect(0, 0, 50, 100), Rect(50, 0, 100, 100)};
    side.rootType = X_NODE;
    side.xNodes = {{0, 1, SINK + 0, SINK + 1}};
    side.sinks = {0, 1};
    c.maps.push_back(side);
    c.props = {0, 1, 2};
    Use(c);
    // The third number of each point is its plane, which picks the map. Plane 3 is one past the
    // three maps loaded here.
    const struct {
        const char* name;
        AgentPoint p;
        const PathTrapezoid* want;
    } cases[] = {
        {"on the Y node's vertex: above", {0, 50, 0, 0}, Trap(0, 0)},
        {"on the shared line: the graph decides", {30, 50, 0, 0}, Trap(0, 0)},
        {"left of the vertex on its line: below", {-5, 50, 0, 0}, Trap(0, 1)},
        {"below", {30, 10, 0, 0}, Trap(0, 1)},
        {"inside the walled square", {30, 30, 1, 0}, Trap(1, 0)},
        {"outside the walled square", {130, 30, 1, 0}, nullptr},
        {"on its top line", {30, 100, 1, 0}, nullptr},
        {"on the X node's segment: right", {50, 30, 2, 0}, Trap(2, 1)},
        {"west of it", {49, 30, 2, 0}, Trap(2, 0)},
        {"a plane with no pathing map", {30, 30, 3, 0}, nullptr},
    };
    // Containment is strict in y, so the coordinates alone would not place this point, though the
    // graph gives it to the same trapezoid.
    EXPECT_FALSE(PathTrapezoidContains(*Trap(0, 0), 30, 50)) << "the top line is not inside";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(FindTrapezoid(m_path, k.p), k.want);
    }
}

TEST_F(PathLocate, TheBufferedSearchReachesFiftyUnits) {
    Chunk c;
    c.maps = {Square(0, 0, 100, 100)};
    Use(c);
    // The limit is on the squared distance: 49 units give 2401 and pass, 50 give 2500 and fail.
    // Off the corner, 30 and 30 give 1800, while 36 and 36 give 2592 although each wall alone is
    // within 50.
    const struct {
        AgentPoint p;
        bool found;
    } cases[] = {
        {{149, 50, 0, 0}, true},  {{150, 50, 0, 0}, false}, {{50, -49.5f, 0, 0}, true},
        {{-50, 50, 0, 0}, false}, {{50, 50, 0, 0}, true},   {{130, 130, 0, 0}, true},
        {{136, 136, 0, 0}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.p.x << ", " << k.p.y);
        EXPECT_EQ(FindBufferTrapezoid(m_path, k.p) != nullptr, k.found);
        EXPECT_EQ(m_path->nodeCache.Count(), 0u) << "the cache is empty after each query";
    }
}

// An inside point returns at once, even when a sink seen before it was the
// best so far.
TEST_F(PathLocate, AnInsidePointEndsTheBufferedSearch) {
    Chunk c;
    c.maps = {Stacked()};
    Use(c);
    // The point is 30 below the dividing vertex, so both sides are walked, the upper one first;
    // the lower trapezoid then replaces it with distance 0.
    EXPECT_EQ(FindBufferTrapezoid(m_path, {30, 20, 0, 0}), Trap(0, 1));
    EXPECT_EQ(FindBufferTrapezoid(m_path, {30, 52, 0, 0}), Trap(0, 0));
}

TEST_F(PathLocate, OutsidePointsMoveOntoTheirTrapezoid) {
    Chunk c;
    c.maps = {Square(0, 0, 100, 100)};
    Use(c);
    // The corner stays exact because the bottom edge is not shortened: its distance is 800,
    // against about 800.4 for the drawn-in left side.
    const struct {
        AgentPoint p;
        float x, y;
    } cases[] = {
        {{30, -10, 0, 0}, 30, 0},        // straight up onto the bottom edge
        {{30, 110, 0, 0}, 30, 100},      // down onto the top edge
        {{120, 40, 0, 0}, 99.99f, 40},   // onto the shrunk right side
        {{-20, -20, 0, 0}, 0, 0},        // the corner
        {{40, 60, 0, 0}, 40, 60},        // inside: unchanged
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.p.x << ", " << k.p.y);
        AgentPoint out;
        ASSERT_EQ(PathLocatePoint(m_path, k.p, &out), Trap(0, 0));
        EXPECT_NEAR(out.x, k.x, 1e-4);
        EXPECT_NEAR(out.y, k.y, 1e-4);
        // The first trapezoid's id is 0, the same value a failed search leaves, so the returned
        // pointer is what tells them apart.
        EXPECT_EQ(out.reserved, 0u);
    }
    AgentPoint out;
    EXPECT_EQ(PathLocatePoint(m_path, {300, 300, 0, 7}, &out), nullptr);
    EXPECT_EQ(out.x, 300.0f);
}

// A graph from a chunk can hold a cycle: the walk stops with its log line.
TEST_F(PathLocate, ACyclicGraphEndsTheWalk) {
    Chunk c;
    Map m = Square(0, 0, 100, 100);
    m.xNodes[1][2] = 0;  // the right wall's inside leads back to the left wall
    c.maps = {m};
    Use(c);
    // The queue is opened before the query so that it receives the line logged by the walk.
    LogQueueNode* log = LogQueueOpen(0);
    EXPECT_EQ(FindTrapezoid(m_path, {50, 50, 0, 0}), nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 1, u"FindTrapezoid loop count exceeded"));
    // This walk ends without reaching the pop limit: the cache skips the wall already visited and
    // the stack runs empty.
    EXPECT_EQ(FindBufferTrapezoid(m_path, {50, 50, 0, 0}), nullptr) << "no sink is reached";
    LogQueueClose(log);
}

}  // namespace
