#include <cmath>
#include <vector>

#include "engine/agent/agent.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/path/pathtest.h"
#include "testing/testing.h"

namespace mapnavtest {

// The default map walking on the path data of a small chunk.
class MapNav : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    }
    void TearDown() override { MapTestReset(); }
    void Use(const pathtest::Chunk& chunk) {
        CMap* map = MapCurrentGet();
        PathDestroy(map->path);
        map->path = pathtest::Load(pathtest::Write(chunk));
        ASSERT_TRUE(map->path);
    }
    static pathtest::Chunk One(const pathtest::Map& m) {
        pathtest::Chunk c;
        c.maps = {m};
        return c;
    }
    std::vector<AgentPoint> Find(const AgentPoint& from, const AgentPoint& to, unsigned maxCount = 9) {
        std::vector<AgentPoint> points(maxCount);
        unsigned count = 99;
        MapFindPath(from, to, 10000, maxCount, &count, points.data());
        EXPECT_LE(count, maxCount);
        points.resize(count);
        return points;
    }
};

void ExpectPoint(const AgentPoint& p, float x, float y, uint32_t plane) {
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.plane, plane);
}

}  // namespace mapnavtest

using namespace mapnavtest;

TEST_F(MapNav, FindPathToTheSameSpotIsThatPointAloneWithoutASearch) {
    // The default map's path data has no pathing map: any search would
    // find nothing, so a point proves no search ran.
    const AgentPoint from{10, 10, 0, 0};
    for (const AgentPoint& to : {AgentPoint{10, 10, 3, 0}, AgentPoint{10.0001f, 10, 0, 0}}) {
        const auto points = Find(from, to);
        ASSERT_EQ(points.size(), 1u);
        ExpectPoint(points[0], to.x, to.y, to.plane);
    }
    EXPECT_TRUE(Find(from, AgentPoint{50, 10, 0, 0}).empty());
}

TEST_F(MapNav, AStraightWalkEndsOnTheGoalItself) {
    Use(One(pathtest::Square(0, 0, 100, 100)));
    auto points = Find(AgentPoint{10, 10, 0, 0}, AgentPoint{90, 50, 0, 0});
    ASSERT_EQ(points.size(), 1u);
    ExpectPoint(points[0], 90, 50, 0);

    // Onto the prop layer across the portal at x = 100: the crossing stays,
    // the end half a unit on becomes the goal on its plane.
    Use(pathtest::TwoMaps());
    points = Find(AgentPoint{50, 50, 0, 0}, AgentPoint{150, 50, 1, 0});
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(points[0].x, 100.0f, 0.01f);
    ExpectPoint(points[1], 150, 50, 1);
}

TEST_F(MapNav, AWallBetweenTheEndsLeavesItToTheRouteSearch) {
    Use(One(pathtest::Hook()));
    const auto points = Find(AgentPoint{50, 50, 0, 0}, AgentPoint{250, 50, 0, 0});
    ASSERT_GE(points.size(), 2u);  // up round the wall and down again
    ExpectPoint(points.back(), 250, 50, 0);
    EXPECT_GE(points[0].y, 100.0f);
}

TEST_F(MapNav, TraceMoveStopsOrSlidesAndAMoveOfNoLengthStaysPut) {
    Use(One(pathtest::Square(0, 0, 100, 100)));
    AgentPoint points[4];
    unsigned count = 0;
    MapTraceMove(AgentPoint{50, 50, 0, 0}, CVector2{0, 0}, 1, 4, &count, points);
    ASSERT_EQ(count, 1u);
    ExpectPoint(points[0], 50, 50, 0);
    // Toward the east wall: the move stops there, short of its length.
    MapTraceMove(AgentPoint{50, 50, 0, 0}, CVector2{80, 0}, 1, 4, &count, points);
    ASSERT_GE(count, 1u);
    EXPECT_NEAR(points[count - 1].x, 100.0f, 0.01f);
    EXPECT_NEAR(points[count - 1].y, 50.0f, 0.1f);
    // Inside, it ends half a unit past the given length.
    MapTraceMove(AgentPoint{50, 50, 0, 0}, CVector2{0, 20}, 1, 4, &count, points);
    ASSERT_EQ(count, 1u);
    EXPECT_FLOAT_EQ(points[0].y, 70.5f);

    EXPECT_ASSERT(MapTraceMove(AgentPoint{}, CVector2{1, 0}, 1, 0, &count, points), "maxCount");
    EXPECT_ASSERT(MapTraceMove(AgentPoint{}, CVector2{1, 0}, 1, 4, nullptr, points), "pathCount");
    EXPECT_ASSERT(MapTraceMove(AgentPoint{}, CVector2{1, 0}, 1, 4, &count, nullptr), "pathArray");
}

TEST_F(MapNav, PathDistanceIsSymmetricStraightOrCappedAtTheLimitPlusOne) {
    Use(One(pathtest::Hook()));
    const AgentPoint a{50, 50, 0, 0}, b{250, 60, 0, 0};
    const float routed = MapGetPathDistance(a, b, 1000, false);
    EXPECT_GT(routed, 220.0f);  // round the wall, longer than the straight 200.25
    EXPECT_EQ(MapGetPathDistance(b, a, 1000, false), routed);
    EXPECT_FLOAT_EQ(MapGetPathDistance(a, b, 1000, true), std::sqrt(200.0f * 200.0f + 10.0f * 10.0f));
    EXPECT_EQ(MapGetPathDistance(a, b, 100, false), 101.0f);
    EXPECT_EQ(MapGetPathDistance(a, b, 100, true), 101.0f);
    // Within a unit on one plane: straight, with no pathing map needed.
    EXPECT_NEAR(MapGetPathDistance(AgentPoint{500, 500, 0, 0}, AgentPoint{500.6f, 500.8f, 0, 0}, 10, false), 1.0f,
                1e-4f);
    // No route: a plane no pathing map stands for.
    EXPECT_EQ(MapGetPathDistance(a, AgentPoint{50, 50, 5, 0}, 30, false), 31.0f);

    Use(pathtest::TwoMaps());
    const AgentPoint ground{50, 50, 0, 0}, layer{150, 50, 1, 0};
    const float across = MapGetPathDistance(ground, layer, 1000, false);
    EXPECT_NEAR(across, 100.0f, 0.01f);
    EXPECT_EQ(MapGetPathDistance(layer, ground, 1000, false), across);
}

TEST_F(MapNav, PointTestsAndTheDataBeingCurrent) {
    Use(One(pathtest::Square(0, 0, 100, 100)));
    struct Case {
        AgentPoint point;
        bool inside, pathable;
    } const cases[] = {
        {{50, 50, 0, 0}, true, true},
        {{110, 50, 0, 0}, false, true},  // in the buffer round the walls
        {{200, 50, 0, 0}, false, false},
        {{50, 50, 4, 0}, false, false},  // a plane the data does not know
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapIsPointInside(c.point), c.inside) << c.point.x << " " << c.point.plane;
        EXPECT_EQ(MapIsPointPathable(c.point), c.pathable) << c.point.x << " " << c.point.plane;
    }
    EXPECT_TRUE(MapIsPathDataCurrent());
    pathtest::Chunk stale = One(pathtest::Square(0, 0, 100, 100));
    stale.changed = 1;
    Use(stale);
    EXPECT_FALSE(MapIsPathDataCurrent());
}
