#include <cmath>
#include <functional>
#include <random>
#include <sstream>

#include "base/rtl/log.h"
#include "engine/map/path/pathtest.h"

namespace {

using namespace pathtest;

class PathRoute : public Fixture {
protected:
    std::vector<AgentPoint> Route(AgentPoint from, AgentPoint to, uint32_t maxCount = 16,
                                  float limit = 100000) {
        std::vector<AgentPoint> out(maxCount);
        uint32_t count = 99;
        PathSearch(m_path, from, to, limit, maxCount, &count, out.data());
        out.resize(count);
        EXPECT_EQ(m_path->open.Count(), 0u) << "the scratch is cleared";
        EXPECT_EQ(m_path->nodes.Count(), 0u);
        for (PathNode* slot : m_path->slots)
            EXPECT_EQ(slot, nullptr);
        return out;
    }
};

// Trapezoids: 0 at the bottom left, 1 above across the whole width, 2 at
// the bottom right: a route from 0 to 2 turns two corners.
Map Hook() {
    Map m;
    m.traps = {Rect(0, 0, 100, 100), Rect(0, 100, 300, 200), Rect(200, 0, 300, 100)};
    m.traps[0].nb[0] = 1;
    m.traps[1].nb[2] = 0;
    m.traps[1].nb[3] = 2;
    m.traps[2].nb[0] = 1;
    m.vertices = {{0, 100}, {150, 100}, {150, 0}};
    m.rootType = Y_NODE;
    m.yNodes = {{0, SINK + 1, 0}};
    m.xNodes = {{1, 2, SINK + 0, SINK + 2}};
    m.sinks = {0, 1, 2};
    return m;
}

TEST_F(PathRoute, RoutesTurnTheirCornersAndEndAtTheGoal) {
    Chunk c;
    c.maps = {Square(0, 0, 100, 100), Hook()};
    c.props = {0, 1};
    Use(c);
    auto one = Route({20, 20, 0, 0}, {80, 70, 0, 0});
    ASSERT_EQ(one.size(), 1u) << "one trapezoid: the goal alone";
    EXPECT_EQ(one[0].x, 80.0f);

    auto hook = Route({50, 50, 1, 0}, {250, 50, 1, 0});
    ASSERT_EQ(hook.size(), 3u);
    EXPECT_EQ(hook[0].x, 100.0f);
    EXPECT_EQ(hook[0].y, 100.0f);
    EXPECT_EQ(hook[1].x, 200.0f);
    EXPECT_EQ(hook[1].y, 100.0f);
    EXPECT_EQ(hook[2].x, 250.0f);
    EXPECT_EQ(hook[2].plane, 1u);
    auto first = Route({50, 50, 1, 0}, {250, 50, 1, 0}, 1);
    ASSERT_EQ(first.size(), 1u) << "maxCount 1: the first corner";
    EXPECT_EQ(first[0].x, 100.0f);

    // The cost limit bounds the search: the goal is not reached, and the
    // nearest trapezoid does not hold it.
    EXPECT_EQ(Route({50, 50, 1, 0}, {250, 50, 1, 0}, 16, 60).size(), 0u);
}

TEST_F(PathRoute, AGoalOutsideEndsOnTheNearestEdge) {
    Chunk c;
    Map m = Square(0, 0, 100, 100);
    c.maps = {m};
    Map column = Column({{0, 100}, {0, 100}, {0, 100}});
    // Wall the column in: the point beyond its top is outside.
    column.vertices.push_back({0, 30});
    column.yNodes.insert(column.yNodes.begin(), {uint32_t(column.vertices.size() - 1), NONE, Y + 1});
    for (size_t i = 1; i < column.yNodes.size(); ++i)
        for (unsigned k = 1; k < 3; ++k)
            if (column.yNodes[i][k] != NONE && column.yNodes[i][k] >= Y && column.yNodes[i][k] < SINK)
                column.yNodes[i][k] += 1;
    c.maps.push_back(column);
    c.props = {0, 1};
    Use(c);
    auto r = Route({50, 5, 1, 0}, {40, 55, 1, 0});
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().x, 40.0f);
    EXPECT_EQ(r.back().y, 30.0f) << "moved onto the top edge";
}

TEST_F(PathRoute, PortalsLeadIntoPropLayersUnlessClosed) {
    Use(TwoMaps());
    auto r = Route({50, 50, 0, 0}, {150, 50, 1, 0});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].x, 100.0f) << "on the portal window";
    EXPECT_EQ(r[0].y, 50.0f);
    EXPECT_EQ(r[0].plane, 1u) << "with the layer's plane";
    EXPECT_EQ(r[1].x, 150.0f);
    EXPECT_EQ(r[1].plane, 1u);

    const struct {
        const char* name;
        std::function<void(Chunk&)> spoil;
    } walls[] = {
        {"closed from this side", [](Chunk& c) { c.maps[0].portals[0].flags = PATH_PORTAL_CLOSED; }},
        {"unpaired", [](Chunk& c) { c.maps[1].portals[0].pairId = 8; }},
    };
    for (const auto& w : walls) {
        SCOPED_TRACE(w.name);
        Chunk c = TwoMaps();
        w.spoil(c);
        Use(c);
        EXPECT_EQ(Route({50, 50, 0, 0}, {150, 50, 1, 0}).size(), 0u);
    }
    Use(TwoMaps());
    m_path->mapFlags[1] |= PATH_MAP_DISABLED;
    EXPECT_EQ(Route({50, 50, 0, 0}, {150, 50, 1, 0}).size(), 0u) << "a disabled layer";
}

// S at the bottom, A (left) and B (right) above it with a gap between,
// N above both. From (50, 50) to (50, 250) both ways cost the same: the
// later relaxation (through B) replaces the earlier one.
TEST_F(PathRoute, AnEqualEstimateReplacesTheEarlierParent) {
    Map m;
    m.traps = {Rect(0, 0, 100, 100), Rect(0, 100, 40, 200), Rect(60, 100, 100, 200),
               Rect(0, 200, 100, 300)};
    m.traps[0].nb = {1, 2, NONE, NONE};
    m.traps[1].nb = {3, NONE, 0, NONE};
    m.traps[2].nb = {3, NONE, 0, NONE};
    m.traps[3].nb = {NONE, NONE, 1, 2};
    m.vertices = {{0, 100}, {0, 200}, {50, 200}, {50, 100}};
    m.rootType = Y_NODE;
    m.yNodes = {{0, Y + 1, SINK + 0}, {1, SINK + 3, 0}};
    m.xNodes = {{2, 3, SINK + 1, SINK + 2}};
    m.sinks = {0, 1, 2, 3};
    Chunk c;
    c.maps = {m};
    Use(c);
    auto r = Route({50, 50, 0, 0}, {50, 250, 0, 0});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].x, 60.0f) << "through B";
    EXPECT_EQ(r[0].y, 100.0f);
    EXPECT_EQ(r[1].x, 60.0f);
    EXPECT_EQ(r[2].y, 250.0f);
}

// A portal window of no length is crossed at its one point.
TEST_F(PathRoute, AZeroLengthWindowGivesFinitePoints) {
    Chunk c = TwoMaps();
    c.maps[1].traps[0] = Rect(100, 100, 200, 200);
    c.maps[1].vertices = {{100, 200}, {100, 100}, {200, 200}, {200, 100}};
    c.maps[1].traps[0].portalLeft = 0;
    Use(c);
    auto r = Route({50, 50, 0, 0}, {150, 150, 1, 0});
    for (const AgentPoint& p : r) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].x, 100.0f);
    EXPECT_EQ(r[0].y, 100.0f);
}

// Single-corridor mazes: the route is the shortest path of the corridor's
// polygon (networkx over the visibility graph, tools/pathroute_ref.py).
TEST_F(PathRoute, CorridorRoutesAreShortest) {
    std::mt19937 rng(5);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::ostringstream mazes;
    std::vector<float> lengths;
    for (int maze = 0; maze < 24; ++maze) {
        const unsigned n = 3 + rng() % 18;
        std::vector<std::pair<float, float>> xs;
        for (unsigned i = 0; i < n; ++i) {
            float a = std::round(uni(0, 300)), b = a + std::round(uni(20, 200));
            if (i) {
                // Overlap the row below by at least 10.
                const auto [pa, pb] = xs.back();
                a = std::fmin(a, pb - 10);
                b = std::fmax(b, pa + 10);
                b = std::fmax(b, a + 20);
            }
            xs.push_back({a, b});
        }
        const AgentPoint from = {std::round(uni(xs[0].first + 1, xs[0].second - 1)), 5, 0, 0};
        const AgentPoint to = {std::round(uni(xs[n - 1].first + 1, xs[n - 1].second - 1)),
                               10.0f * float(n) - 5, 0, 0};
        Chunk c;
        c.maps = {Column(xs)};
        Use(c);
        const auto r = Route(from, to, 64);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back().x, to.x);
        float length = 0;
        AgentPoint at = from;
        for (const AgentPoint& p : r) {
            length += std::sqrt((p.x - at.x) * (p.x - at.x) + (p.y - at.y) * (p.y - at.y));
            at = p;
        }
        lengths.push_back(length);
        mazes << n;
        for (const auto& [a, b] : xs)
            mazes << ' ' << a << ' ' << b;
        mazes << ' ' << from.x << ' ' << from.y << ' ' << to.x << ' ' << to.y << '\n';
    }
    std::istringstream best(TestRunReference("tools/pathroute_ref.py", mazes.str()));
    for (size_t i = 0; i < lengths.size(); ++i) {
        float want = -1;
        best >> want;
        EXPECT_NEAR(lengths[i], want, 0.5f) << "maze " << i;
    }
}

// A route through more than 3,000 windows returns what it has written and
// logs once.
TEST_F(PathRoute, AVeryLongRouteReturnsItsPointsSoFar) {
    std::vector<std::pair<float, float>> xs;
    for (unsigned i = 0; i < 3200; ++i)
        xs.push_back(i % 2 == 0 ? std::pair{0.0f, 150.0f}
                                : i % 4 == 1 ? std::pair{0.0f, 50.0f} : std::pair{100.0f, 150.0f});
    Chunk c;
    c.maps = {Column(xs)};
    Use(c);
    LogQueueNode* log = LogQueueOpen(0);
    auto r = Route({25, 5, 0, 0}, {75, 31995, 0, 0}, 64);
    EXPECT_EQ(r.size(), 64u);
    const auto lines = TestLogRead(log);
    unsigned logged = 0;
    for (const auto& [severity, text] : lines)
        logged += text.find(u"PathFind: map=") != std::u16string::npos;
    EXPECT_EQ(logged, 1u);
    LogQueueClose(log);
}

}  // namespace
