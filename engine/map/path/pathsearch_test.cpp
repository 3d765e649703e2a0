#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <tuple>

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
    // nearest trapezoid does not hold it, so the route is the straight move
    // toward it, which stops at the first wall.
    auto straight = Route({50, 50, 1, 0}, {250, 50, 1, 0}, 16, 60);
    ASSERT_EQ(straight.size(), 1u);
    EXPECT_EQ(straight[0].x, 100.0f);
    EXPECT_NEAR(straight[0].y, 50.05f, 0.001f) << "the nudged direction";
    EXPECT_EQ(straight[0].plane, 1u);
    auto shortOne = Route({50, 50, 1, 0}, {250, 50, 1, 0}, 16, 30);
    ASSERT_EQ(shortOne.size(), 1u) << "the straight move ends within the limit";
    EXPECT_NEAR(shortOne[0].x, 80.0f, 0.001f);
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

    // The search never crosses these: the straight move toward the goal
    // then stops on the side as on a wall, or (a closed side: the straight
    // move does not look at the portal's flags) walks through.
    const struct {
        const char* name;
        std::function<void(Chunk&)> spoil;
        bool disable;
        float endX;
        uint32_t plane;
    } walls[] = {
        {"closed from this side", [](Chunk& c) { c.maps[0].portals[0].flags = PATH_PORTAL_CLOSED; }, false, 150, 1},
        {"unpaired", [](Chunk& c) { c.maps[1].portals[0].pairId = 8; }, false, 100, 0},
        {"a disabled layer", [](Chunk&) {}, true, 100, 0},
    };
    for (const auto& w : walls) {
        SCOPED_TRACE(w.name);
        Chunk c = TwoMaps();
        w.spoil(c);
        Use(c);
        if (w.disable)
            m_path->mapFlags[1] |= PATH_MAP_DISABLED;
        auto fallback = Route({50, 50, 0, 0}, {150, 50, 1, 0}, 16, 100);
        ASSERT_FALSE(fallback.empty());
        EXPECT_NEAR(fallback.back().x, w.endX, 0.001f);
        EXPECT_EQ(fallback.back().plane, w.plane);
    }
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

// Each maze with its start and goal as a line of tools/pathroute_ref.py;
// gives the shortest lengths it finds (networkx over the visibility graph
// of the shapely polygon).
std::vector<float> PathShortest(const std::vector<std::tuple<Runs, AgentPoint, AgentPoint>>& mazes) {
    std::ostringstream text;
    for (const auto& [rows, from, to] : mazes) {
        text << rows.size();
        for (const auto& runs : rows) {
            text << ' ' << runs.size();
            for (const auto& [a, b] : runs)
                text << ' ' << a << ' ' << b;
        }
        text << ' ' << from.x << ' ' << from.y << ' ' << to.x << ' ' << to.y << '\n';
    }
    std::istringstream best(TestRunReference("tools/pathroute_ref.py", text.str()));
    std::vector<float> lengths;
    for (float v; best >> v;)
        lengths.push_back(v);
    EXPECT_EQ(lengths.size(), mazes.size());
    return lengths;
}

float PathLength(AgentPoint at, const std::vector<AgentPoint>& route) {
    float length = 0;
    for (const AgentPoint& p : route) {
        length += std::sqrt((p.x - at.x) * (p.x - at.x) + (p.y - at.y) * (p.y - at.y));
        at = p;
    }
    return length;
}

// Single corridors: the route is the shortest path. Other mazes: a route
// that stays in the maze is no shorter than the shortest path and at most
// 1.2 times as long.
TEST_F(PathRoute, MazeRoutesMatchTheShortestPath) {
    Mazes gen;
    std::vector<std::tuple<Runs, AgentPoint, AgentPoint>> mazes;
    std::vector<float> lengths;
    std::vector<bool> corridor;
    for (int maze = 0; maze < 48; ++maze) {
        const bool single = maze < 24;
        const Runs rows = single ? gen.Corridor() : gen.Maze();
        Chunk c;
        c.maps = {Rows(rows)};
        Use(c);
        // Start in the bottom row, goal in a run of the top row that the
        // trapezoids' neighbour links reach.
        const auto& [sa, sb] = rows[0][gen.rng() % rows[0].size()];
        const AgentPoint from = {gen.Uni(sa + 1, sb - 1), 5, 0, 0};
        std::vector<bool> seen(m_path->staticData->trapezoidCount, false);
        std::vector<const PathTrapezoid*> todo = {FindTrapezoid(m_path, from)};
        seen[todo[0]->id] = true;
        const PathTrapezoid* goalTrap = todo[0];
        while (!todo.empty()) {
            const PathTrapezoid* t = todo.back();
            todo.pop_back();
            if (t->yBottom > goalTrap->yBottom)
                goalTrap = t;
            for (const PathTrapezoid* n : {t->above[0], t->above[1], t->below[0], t->below[1]})
                if (n && !seen[n->id])
                    seen[n->id] = true, todo.push_back(n);
        }
        const AgentPoint to = {gen.Uni(goalTrap->xBottomLeft + 1, goalTrap->xBottomRight - 1),
                               goalTrap->yBottom + 5, 0, 0};
        const auto r = Route(from, to, 64);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back().x, to.x);
        EXPECT_EQ(r.back().y, to.y);
        for (const AgentPoint& p : r)
            EXPECT_LT(PathTrapezoidDistSq(m_path->staticData->map[0].trapezoids[p.reserved], {p.x, p.y}), 1e-4f);
        lengths.push_back(PathLength(from, r));
        corridor.push_back(single);
        mazes.push_back({rows, from, to});
    }
    const std::vector<float> best = PathShortest(mazes);
    ASSERT_EQ(best.size(), lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
        SCOPED_TRACE(i);
        if (corridor[i]) {
            EXPECT_NEAR(lengths[i], best[i], 0.5f);
        } else {
            EXPECT_GE(lengths[i], best[i] - 0.5f);
            EXPECT_LE(lengths[i], 1.2f * best[i]);
        }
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
