/*
 * Checks the straight-path state through routes, direct moves, point queries, layer switches, prop
 * lookups and the tile map, then the mesh binding from peleast.h. PathHolder gives a test its own
 * state with one start point and destroys it when the test's scope ends. The tile map test also
 * loads a map first, since PathGetTileMap takes no rectangle of its own.
 */
#include "engine/map/path/pathleast.h"

#include <cmath>

#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "engine/map/pathengine/peleast.h"
#include "testing/testing.h"

namespace {

const uint32_t kGuid[4] = {1, 2, 3, 4};

struct PathHolder {
    PathHolder() : path(PathCreate(kGuid, 1, &start)) {}
    ~PathHolder() { PathDestroy(path); }
    // Must stay declared before path: members are initialised in declaration order, and PathCreate
    // reads this point through its address.
    CVector2 start{0, 0};
    PathState* path;
};

}  // namespace

TEST(MapPathLeast, RoutesAndMovesAreStraight) {
    PathHolder held;
    ASSERT_EQ(held.path->starts->Count(), 1u);
    AgentPoint points[4];
    // Starts at 9 so that the count of 1 below proves the call wrote it.
    unsigned count = 9;
    PathFindRoute(held.path, AgentPoint{0, 0, 0, 0}, AgentPoint{500, 40, 0, 0}, 1000, 4, &count, points);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(points[0].x, 500.0f);
    PathMoveDirect(held.path, AgentPoint{10, 10, 0, 0}, CVector2{0.6f, 0.8f}, 100, 1, 4, &count, points);
    ASSERT_EQ(count, 1u);
    // The end is start + direction * length: 10 + 0.6 * 100 = 70 and 10 + 0.8 * 100 = 90.
    EXPECT_FLOAT_EQ(points[0].x, 70);
    EXPECT_FLOAT_EQ(points[0].y, 90);
    PathFindRoute(held.path, AgentPoint{0, 0, 0, 0}, AgentPoint{5, 5, 3, 0}, 1000, 4, &count, points);
    EXPECT_EQ(count, 0u);  // plane 3 names no pathing map
    EXPECT_ASSERT(PathFindRoute(held.path, AgentPoint{}, AgentPoint{}, 0, 4, nullptr, points), "pathCount");

    const MapRect rect{0, 0, 1000, 1000};
    // The rectangle's far edge counts as inside: x = 1000 passes and 1001 does not.
    EXPECT_TRUE(PathIsPointInside(held.path, rect, AgentPoint{1000, 0, 0, 0}));
    EXPECT_FALSE(PathIsPointInside(held.path, rect, AgentPoint{1001, 0, 0, 0}));
    // No rectangle is passed here, so a point at x = -5 still passes; the plane decides.
    EXPECT_TRUE(PathIsPointPathable(held.path, AgentPoint{-5, 0, 0, 0}));
    EXPECT_FALSE(PathIsPointPathable(held.path, AgentPoint{5, 0, 1, 0}));
    EXPECT_TRUE(std::isinf(PathQueryObstacle(held.path, rect, AgentPoint{}, CVector2{1, 0}, 10, rect, nullptr,
                                             nullptr)));
    EXPECT_TRUE(PathIsCurrent(held.path));
    EXPECT_EQ(PathFindPropLayer(held.path, 3, 1), 0u);
    PathDisableLayer(held.path, 0);
    EXPECT_EQ(held.path->groundFlags, 1u);
    PathEnableLayer(held.path, 0);
    EXPECT_EQ(held.path->groundFlags, 0u);
}

TEST(MapPathLeast, PropPlanesNameNothing) {
    PathHolder held;
    int prop = 0, layer = 0;
    PathGetProp(held.path, 0, &prop, &layer);
    EXPECT_EQ(prop, -1);
    EXPECT_EQ(layer, -1);
    // Opened before the failing call so that the two lines it logs can be read back.
    LogQueueNode* reader = LogQueueOpen(0);
    EXPECT_ASSERT(PathGetProp(held.path, 2, &prop, &layer), "map < path.staticData->map.Count()");
    auto log = TestLogRead(reader);
    LogQueueClose(reader);
    EXPECT_TRUE(TestLogHas(log, 1, u"PathGetProp: Map=2 (guid=00000001-00000002-00000003-00000004)"));
    EXPECT_TRUE(TestLogHas(log, 1, u"PathGetProp: mission="));
}

TEST(MapPathLeast, TileMapIsAllWalkable) {
    MapRect rect{0, 0, 1000, 1000};
    MapTestAddMap(u"maps/tiles.map", rect);
    ASSERT_TRUE(MapLoad(u"maps/tiles.map", 0, 0, 0));
    PathHolder held;
    uint32_t dims[2];
    CArray<uint8_t> tiles;
    PathGetTileMap(held.path, dims, &tiles);
    MapUnload();
    MapTestDestroy();
    // A 1000 by 1000 rectangle gives 10 by 10 tiles, so a tile is 100 units wide and the array
    // holds 100 entries.
    EXPECT_EQ(dims[0], 10u);
    EXPECT_EQ(dims[1], 10u);
    ASSERT_EQ(tiles.Count(), 100u);
    for (uint8_t tile : tiles)
        EXPECT_EQ(tile, 0u);
}

TEST(MapPathLeast, PathEngineHoldsNoMesh) {
    PeBinding* binding = PeBloat(3, "abc");
    ASSERT_TRUE(binding);
    EXPECT_FALSE(PeIsLoaded(binding));
    float altitude = 5;
    EXPECT_FALSE(PeQueryAltitude(binding, AgentPoint{}, &altitude));
    PeDestroy(binding);
    PeDestroy(nullptr);
    EXPECT_FALSE(PeIsLoaded(nullptr));
}
