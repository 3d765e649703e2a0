#include <cmath>
#include <vector>

#include "base/rtl/log.h"
#include "engine/map/map.h"
#include "engine/map/path/pathtest.h"

namespace {

using namespace pathtest;

constexpr uint32_t SLIDE = 0, STOP = 1;

class PathMove : public Fixture {
protected:
    std::vector<AgentPoint> Move(AgentPoint from, CVector2 dir, float length, uint32_t mode,
                                 uint32_t maxCount = 16) {
        std::vector<AgentPoint> out(maxCount);
        uint32_t count = 99;
        PathMoveDirect(m_path, from, dir, length, mode, maxCount, &count, out.data());
        out.resize(count);
        return out;
    }
    static unsigned Logged(LogQueueNode* log, const char16_t* text) {
        unsigned n = 0;
        for (const auto& [severity, line] : TestLogRead(log))
            n += line.find(text) != std::u16string::npos;
        return n;
    }
};

struct Want {
    float x, y;
    uint32_t plane;
};

void ExpectPoints(const std::vector<AgentPoint>& got, const std::vector<Want>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].x, want[i].x, 0.002f);
        EXPECT_NEAR(got[i].y, want[i].y, 0.002f);
        EXPECT_EQ(got[i].plane, want[i].plane);
    }
}

// Trapezoids 0 (x 0..100, y 0..50) and 1 (y 50..100) with the given one
// between them, above 0 and below 1.
Map ThreeStacked(const Trap& middle) {
    Map m;
    m.traps = {Rect(0, 0, 100, 50), middle, Rect(0, 50, 100, 100)};
    m.traps[0].nb[0] = 1;
    m.traps[1].nb = {2, NONE, 0, NONE};
    m.traps[2].nb[2] = 1;
    m.vertices = {{-1000, 50}};
    m.rootType = Y_NODE;
    m.yNodes = {{0, SINK + 1, SINK + 0}};
    m.sinks = {0, 2};
    return m;
}

TEST_F(PathMove, WalksStopOrSlideAtWalls) {
    Chunk c;
    c.maps = {Square(0, 0, 100, 100)};
    Use(c);
    const struct {
        const char* name;
        AgentPoint from;
        CVector2 dir;
        float length;
        uint32_t mode;
        std::vector<Want> want;
    } cases[] = {
        // Along the x axis the direction becomes (0.99999899, 0.001).
        {"inside the start trapezoid", {20, 20, 0, 0}, {1, 0}, 30, STOP, {{50, 20.03f, 0}}},
        {"down the y axis", {20, 80, 0, 0}, {0, -1}, 30, SLIDE, {{20.03f, 50, 0}}},
        {"into a wall, stopping", {50, 50, 0, 0}, {1, 0}, 100, STOP, {{100, 50.05f, 0}}},
        {"into a wall, sliding on", {50, 50, 0, 0}, {1, 0}, 80, SLIDE, {{100, 50.05f, 0}, {100, 80.05f, 0}}},
        // Up the right wall into the top right corner: concave, it stops.
        {"into a concave corner", {50, 50, 0, 0}, {0.8f, 0.6f}, 200, SLIDE, {{100, 87.5f, 0}, {100, 100, 0}}},
        {"from outside, moved on", {50, 110, 0, 0}, {0, -1}, 50, STOP, {{50.05f, 50, 0}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ExpectPoints(Move(k.from, k.dir, k.length, k.mode), k.want);
    }
    EXPECT_TRUE(Move({500, 500, 0, 0}, {1, 0}, 10, SLIDE).empty()) << "no start";
    EXPECT_TRUE(Move({50, 50, 3, 0}, {1, 0}, 10, SLIDE).empty()) << "no such plane";
    auto first = Move({50, 50, 0, 0}, {1, 0}, 80, SLIDE, 1);
    ASSERT_EQ(first.size(), 1u) << "maxCount";
    EXPECT_EQ(first[0].x, 100.0f);
}

TEST_F(PathMove, CornersAndCollinearWalls) {
    Chunk c;
    c.maps = {Hook(), Stacked(), ThreeStacked(Rect(0, 50, 100, 50))};
    c.props = {0, 1, 2};
    Use(c);
    // Down onto the wall under 1, right along it, round the convex corner
    // of 2 and on down into 2.
    ExpectPoints(Move({150, 150, 0, 0}, {0.6f, -0.8f}, 100, SLIDE),
                 {{187.5f, 100, 0}, {200, 100, 0}, {215, 80, 0}});
    // Up the right wall of the lower trapezoid and on up the right wall of
    // the upper one: no point where the walls meet.
    ExpectPoints(Move({50, 10, 1, 0}, {0.8f, 0.6f}, 85, SLIDE), {{100, 47.5f, 1}, {100, 70, 1}});
    // Through a trapezoid of no height.
    ExpectPoints(Move({50, 10, 2, 0}, {0, 1}, 80, STOP), {{50.08f, 90, 2}});
}

// Ground 0..100, a layer 100..200 (plane 1) beyond its right side.
TEST_F(PathMove, PortalsLeadOntoOtherPlanes) {
    Use(TwoMaps());
    ExpectPoints(Move({50, 50, 0, 0}, {1, 0}, 100, STOP), {{100, 50.05f, 1}, {150, 50.1f, 1}});
    m_path->mapFlags[1] |= PATH_MAP_DISABLED;
    ExpectPoints(Move({50, 50, 0, 0}, {1, 0}, 100, STOP), {{100, 50.05f, 0}});  // a disabled layer

    Chunk closed = TwoMaps();
    closed.maps[0].portals[0].flags = PATH_PORTAL_CLOSED;
    Use(closed);
    // A side closed for routes: a straight move does not look at the flags.
    ExpectPoints(Move({50, 50, 0, 0}, {1, 0}, 100, STOP), {{100, 50.05f, 1}, {150, 50.1f, 1}});

    // A layer of no width between the ground and a second layer: the
    // crossing point onto it is replaced by the one onto the second layer.
    Chunk three = TwoMaps();
    three.maps[1] = Square(100, 0, 100, 100);
    three.maps[1].traps[0].portalLeft = 0;
    three.maps[1].traps[0].portalRight = 1;
    three.maps[1].refs = {0, 0};
    three.maps[1].portals = {{1, 0, 0, 7, 0}, {1, 1, 2, 9, 0}};
    three.maps.push_back(Square(100, 0, 200, 100));
    three.maps[2].traps[0].portalLeft = 0;
    three.maps[2].refs = {0};
    three.maps[2].portals = {{1, 0, 1, 9, 0}};
    three.props = {0, 3, 4};
    Use(three);
    ExpectPoints(Move({50, 50, 0, 0}, {1, 0}, 100, STOP), {{100, 50.05f, 2}, {150, 50.1f, 2}});
}

// Map data that would lead nowhere: the side is a wall.
TEST_F(PathMove, UnpairedPortalsAndMissedRunsAreWalls) {
    Chunk unpaired = TwoMaps();
    unpaired.maps[1].portals[0].pairId = 8;
    Use(unpaired);
    ExpectPoints(Move({50, 50, 0, 0}, {1, 0}, 100, STOP), {{100, 50.05f, 0}});

    Chunk missed = TwoMaps();
    missed.maps[1] = Square(100, 60, 200, 100);
    missed.maps[1].traps[0].portalLeft = 0;
    missed.maps[1].refs = {0};
    missed.maps[1].portals = {{1, 0, 0, 7, 0}};
    Use(missed);
    LogQueueNode* log = LogQueueOpen(0);
    ExpectPoints(Move({50, 50, 0, 0}, {1, 0}, 100, SLIDE), {{100, 50.05f, 0}, {100, 100, 0}});
    EXPECT_EQ(Logged(log, u"PathDir: map="), 1u);
    LogQueueClose(log);
}

// The end point is written only inside the map rectangle grown by 1024:
// the default map's -3072..3072 makes -4096..4096.
TEST_F(PathMove, EndsFarOutsideTheMapAreNotWritten) {
    Chunk c;
    c.maps = {Square(-5000, -5000, 5000, 5000)};
    Use(c);
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    const struct {
        CVector2 dir;
        float length;
        bool written;
    } cases[] = {
        {{1, 0}, 4000, true}, {{1, 0}, 4200, false}, {{-1, 0}, 4090, true}, {{-1, 0}, 4100, false},
        {{0, 1}, 4095, true}, {{0, 1}, 4096.5f, false}, {{0, -1}, 4000, true}, {{0, -1}, 4200, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.length);
        EXPECT_EQ(Move({0, 0, 0, 0}, k.dir, k.length, SLIDE).size(), k.written ? 1u : 0u);
    }
    MapUnload();
}

// More than 500 crossings in one walk fail the move; the line is logged
// once per process.
TEST_F(PathMove, ALongWalkFailsAtItsLimit) {
    std::vector<std::pair<float, float>> xs(520, {0.0f, 100.0f});
    Chunk c;
    c.maps = {Column(xs)};
    Use(c);
    LogQueueNode* log = LogQueueOpen(0);
    EXPECT_TRUE(Move({50, 5, 0, 0}, {0, 1}, 5150, STOP).empty());
    EXPECT_TRUE(Move({50, 5, 0, 0}, {0, 1}, 5150, SLIDE).empty());
    EXPECT_LE(Logged(log, u"value < 500"), 1u);
    LogQueueClose(log);
    EXPECT_EQ(Move({50, 5, 0, 0}, {0, 1}, 4900, STOP).size(), 1u) << "below the limit";
}

// A triangle under a trapezoid of no size that does not link back to it:
// the corner search at the triangle's top enters it and turns between its
// two sides of no length, one after the other, until the slide limit.
TEST_F(PathMove, APingPongOfEmptyWallsFailsAtTheSlideLimit) {
    Map m;
    Trap triangle = Rect(0, 0, 100, 50);
    triangle.xTopLeft = 100;
    Trap point = Rect(100, 50, 100, 50);
    triangle.nb[0] = 1;
    m.traps = {triangle, point};
    m.sinks = {0};
    Chunk c;
    c.maps = {m};
    Use(c);
    LogQueueNode* log = LogQueueOpen(0);
    EXPECT_TRUE(Move({90, 10, 0, 0}, {0.6f, 0.8f}, 100, SLIDE).empty());
    EXPECT_TRUE(Move({90, 10, 0, 0}, {0.6f, 0.8f}, 100, SLIDE).empty());
    EXPECT_LE(Logged(log, u"value < 500"), 1u) << "once per process";
    LogQueueClose(log);
    ExpectPoints(Move({90, 10, 0, 0}, {0.6f, 0.8f}, 100, STOP), {{100, 23.3333f, 0}});
}

// Random moves in random mazes: every point lies on a trapezoid of its
// plane, and the route is no longer than asked.
TEST_F(PathMove, MovesInMazesStayInsideAndWithinTheirLength) {
    Mazes gen;
    for (int maze = 0; maze < 20; ++maze) {
        const Runs rows = gen.Maze();
        Chunk c;
        c.maps = {Rows(rows)};
        Use(c);
        const auto& traps = m_path->staticData->map[0].trapezoids;
        for (int move = 0; move < 20; ++move) {
            const PathTrapezoid& t = traps[gen.rng() % traps.Count()];
            const AgentPoint from = {gen.Uni(t.xBottomLeft + 1, t.xBottomRight - 1), t.yBottom + 5, 0, 0};
            const float angle = std::uniform_real_distribution<float>(0, 6.2831853f)(gen.rng);
            const float length = gen.Uni(10, 600);
            for (uint32_t mode : {SLIDE, STOP}) {
                const auto r = Move(from, {std::cos(angle), std::sin(angle)}, length, mode, 64);
                float walked = 0;
                AgentPoint at = from;
                for (const AgentPoint& p : r) {
                    ASSERT_LT(p.reserved, traps.Count());
                    EXPECT_LT(PathTrapezoidDistSq(traps[p.reserved], {p.x, p.y}), 1e-4f)
                        << maze << ' ' << move << ' ' << p.x << ' ' << p.y;
                    walked += std::sqrt((p.x - at.x) * (p.x - at.x) + (p.y - at.y) * (p.y - at.y));
                    at = p;
                }
                EXPECT_LE(walked, length + 0.1f) << maze << ' ' << move;
            }
        }
    }
}

}  // namespace
