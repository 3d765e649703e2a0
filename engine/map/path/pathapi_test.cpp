/*
 * Checks the prop layer lookups, the switching of layers, the ground's tile map and its walls.
 * Each test describes a small chunk, loads it with Use and then queries m_path, often against
 * numbers worked out by hand. The tile map and wall tests read pathing map 0 only, as the code
 * they call does.
 */
#include "base/rtl/log.h"
#include "engine/map/path/pathtest.h"

namespace {

using namespace pathtest;

class PathApi : public Fixture {
protected:
    using Lines = std::vector<std::pair<int, std::u16string>>;
    // Counts the lines of exactly this severity that contain the text, so a test also notices a
    // message logged twice.
    static unsigned Logged(const Lines& lines, int severity, const char16_t* text) {
        unsigned n = 0;
        for (const auto& [s, line] : lines)
            n += s == severity && line.find(text) != std::u16string::npos;
        return n;
    }
    // Takes the rectangle directly, where PathGetTileMap would ask for the current map's. The
    // tiles come row by row from the top, and dims receives columns, then rows.
    std::vector<uint8_t> Tiles(const CRect& rect, uint32_t dims[2]) {
        CArray<uint8_t> map;
        PathGetTileMapOfRect(m_path, rect, dims, &map);
        return {map.Ptr(), map.Ptr() + map.Count()};
    }
};

TEST_F(PathApi, PropLayersFindTheirPathingMaps) {
    Chunk c = TwoMaps();
    c.maps.push_back(Square(200, 0, 300, 100));
    c.maps.push_back(Square(300, 0, 400, 100));
    c.props = {0, 3, 3, 9};  // prop 3 has layers 0 and 1, prop 9 layer 0
    Use(c);
    // A miss answers 0, the ground. 0x10003 cut to 16 bits would be prop 3 and find map 1, so
    // indices past 0xFFFF have to be refused.
    const struct {
        uint32_t prop, layer, map;
    } finds[] = {{3, 0, 1}, {3, 1, 2}, {9, 0, 3}, {3, 2, 0}, {4, 0, 0}, {0x10003, 0, 0}};
    for (const auto& f : finds)
        EXPECT_EQ(PathFindPropLayer(m_path, f.prop, f.layer), f.map) << f.prop << "/" << f.layer;

    const struct {
        uint32_t map;
        int32_t prop, layer;
    } props[] = {{0, -1, -1}, {1, 3, 0}, {2, 3, 1}, {3, 9, 0}};
    for (const auto& p : props) {
        // 7 is in no expected row, so an output left unwritten shows up.
        int32_t prop = 7, layer = 7;
        PathGetProp(m_path, p.map, &prop, &layer);
        EXPECT_EQ(prop, p.prop) << p.map;
        EXPECT_EQ(layer, p.layer) << p.map;
    }
}

TEST_F(PathApi, MapsTheDataLacksAreLoggedAndAnswerNothing) {
    Use(TwoMaps());
    LogQueueNode* log = LogQueueOpen(0);
    int32_t prop = 7, layer = 7;
    // With two maps, 2 is the first index past the end.
    PathGetProp(m_path, 2, &prop, &layer);
    EXPECT_EQ(prop, -1);
    EXPECT_EQ(layer, -1);
    PathDisableLayer(m_path, 2);
    PathEnableLayer(m_path, 0xFFFFFFFF);
    // Neither call may have touched the flags of a map that exists.
    EXPECT_EQ(m_path->mapFlags[0] | m_path->mapFlags[1], 0u);
    const Lines lines = TestLogRead(log);
    EXPECT_EQ(Logged(lines, 1, u"PathGetProp: Map=2 (guid="), 1u);
    EXPECT_EQ(Logged(lines, 1, u"PathGetProp: mission=0 map=2"), 1u);
    EXPECT_EQ(Logged(lines, 2, u"no pathing map"), 2u);
    LogQueueClose(log);
}

TEST_F(PathApi, ADisabledLayerIsNotEnteredUntilEnabledAgain) {
    Use(TwoMaps());
    // Tries to get from map 0 to map 1 by a searched route and by a direct move, and expects both
    // to agree, since a disabled layer must stop either.
    auto reaches = [&] {
        AgentPoint route[8];
        uint32_t n = 0;
        PathSearch(m_path, {50, 50, 0, 0}, {150, 50, 1, 0}, 10000, 8, &n, route);
        // The count is tested first: with no points, n - 1 would wrap round.
        const bool routed = n && route[n - 1].plane == 1;
        PathMoveDirect(m_path, {50, 50, 0, 0}, {1, 0}, 100, 1, 8, &n, route);
        const bool moved = n && route[n - 1].plane == 1;
        EXPECT_EQ(routed, moved);
        return routed;
    };
    EXPECT_TRUE(reaches());
    PathDisableLayer(m_path, 1);
    EXPECT_FALSE(reaches());
    AgentPoint located;
    EXPECT_TRUE(PathLocatePoint(m_path, {150, 50, 1, 0}, &located)) << "points are still found on it";
    PathEnableLayer(m_path, 1);
    EXPECT_TRUE(reaches());
}

TEST_F(PathApi, TheTileMapRoundsTheRectangleToWholeTiles) {
    Chunk c;
    c.maps = {Square(0, 0, 10, 10)};
    Use(c);
    uint32_t dims[2];
    // 1000 / 96 is 10.4, which rounds down to 10 tiles a side, whatever the ground covers.
    EXPECT_EQ(Tiles({0, 0, 1000, 1000}, dims).size(), 100u);
    EXPECT_EQ(dims[0], 10u);
    EXPECT_EQ(dims[1], 10u);
    Tiles({0, 0, 1000, 1020}, dims);
    EXPECT_EQ(dims[1], 11u) << "10.625 rounds up";
}

// Tiles wholly inside the ground are cleared and every cleared tile meets
// it; tiles only partly covered may stay set.
TEST_F(PathApi, TheTileMapClearsTheGroundsTiles) {
    Chunk c;
    Map ground = Square(0, 0, 960, 960);
    // A slanted trapezoid: top 100..500 at y 900, bottom 300..900 at y 200.
    ground.traps[0] = {};
    ground.traps[0].yTop = 900;
    ground.traps[0].yBottom = 200;
    ground.traps[0].xTopLeft = 100;
    ground.traps[0].xTopRight = 500;
    ground.traps[0].xBottomLeft = 300;
    ground.traps[0].xBottomRight = 900;
    c.maps = {ground};
    Use(c);
    // Read back from the loaded state, so the test measures the same trapezoid the fill walks.
    const PathTrapezoid& t = m_path->staticData->map[0].trapezoids[0];
    auto inside = [&](float x, float y) {
        // f runs from 0 at the top to 1 at the bottom. At y = 550 it is 0.5, and the sides lie at
        // x = 200 and x = 700.
        const float f = (t.yTop - y) / (t.yTop - t.yBottom);
        return y <= t.yTop && y >= t.yBottom && x >= t.xTopLeft + f * (t.xBottomLeft - t.xTopLeft) &&
               x <= t.xTopRight + f * (t.xBottomRight - t.xTopRight);
    };
    uint32_t dims[2];
    // The top edge is 60 below the rectangle's, in row 0. Its run starts in column 1 (100 / 96)
    // and reaches 4 further (400 / 96), clearing columns 1 to 5.
    const std::vector<uint8_t> tiles = Tiles({0, 0, 960, 960}, dims);
    ASSERT_EQ(dims[0], 10u);
    unsigned cleared = 0;
    for (unsigned row = 0; row < 10; ++row)
        for (unsigned col = 0; col < 10; ++col) {
            const float x0 = col * 96.0f, x1 = x0 + 96, y1 = 960 - row * 96.0f, y0 = y1 - 96;
            // The trapezoid is convex, so four corners inside mean the whole tile is.
            const bool whole = inside(x0, y0) && inside(x1, y0) && inside(x0, y1) && inside(x1, y1);
            // The square meets the convex trapezoid: a corner of one lies in the other, or
            // (here) the trapezoid's sides cross the square's rows.
            bool meets = false;
            // Samples the tile every 8 units, edges included, and stops at the first point inside.
            for (float y = y0; y <= y1 && !meets; y += 8)
                for (float x = x0; x <= x1 && !meets; x += 8)
                    meets = inside(x, y);
            const uint8_t tile = tiles[row * 10 + col];
            cleared += tile == 0;
            if (whole) {
                EXPECT_EQ(tile, 0) << col << "," << row;
            }
            if (tile == 0) {
                EXPECT_TRUE(meets) << col << "," << row;
            }
        }
    // The area is 350000, about 38 tiles; 20 leaves room for partly covered ones that stay set.
    EXPECT_GT(cleared, 20u);
}

TEST_F(PathApi, TheTileMapFillStaysInsideTheTileMap) {
    Chunk c;
    // Ground reaching past every edge of the 480 x 480 rectangle.
    c.maps = {Square(-200, -300, 700, 800)};
    // The run starts at column -3 and ends at 6, and the first row is -4, so clipping is needed on
    // every side.
    Use(c);
    uint32_t dims[2];
    const std::vector<uint8_t> tiles = Tiles({0, 0, 480, 480}, dims);
    ASSERT_EQ(tiles.size(), 25u);
    for (uint8_t tile : tiles)
        EXPECT_EQ(tile, 0);
    // The fill itself, on a buffer with guard bytes round the tile map.
    std::vector<uint8_t> guarded(25 + 16, 0xAA);
    // Eight guard bytes, then the 25 tiles, then eight more.
    std::fill(guarded.begin() + 8, guarded.begin() + 8 + 25, uint8_t(1));
    PathTileMapFill(m_path, {0, 480}, dims, guarded.data() + 8);
    // A write to row -1 or just past the last tile would land in these guards.
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(guarded[i], 0xAA);
        EXPECT_EQ(guarded[8 + 25 + i], 0xAA);
    }
}

}  // namespace

namespace {

using namespace pathtest;

class PathWalls : public Fixture {
protected:
    // Each wall as {ax, ay, bx, by}, sorted.
    std::vector<std::array<float, 4>> Walls() {
        CArray<PathWall> walls;
        PathCollectWalls(m_path, &walls);
        std::vector<std::array<float, 4>> out;
        for (const PathWall& w : walls)
            out.push_back({w.a.x, w.a.y, w.b.x, w.b.y});
        // Walls are collected trapezoid by trapezoid; sorting frees the expected lists from that
        // order. Ends are not swapped: sides run top to bottom, edges west to east.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PathWalls, SharedEdgesAndPortalsAreNoWalls) {
    using W = std::vector<std::array<float, 4>>;
    Chunk stacked;
    stacked.maps = {Stacked()};
    Use(stacked);
    // The four half sides, the top and the bottom; nothing on the shared line at 50.
    EXPECT_EQ(Walls(), (W{{0, 0, 100, 0}, {0, 50, 0, 0}, {0, 100, 0, 50}, {0, 100, 100, 100}, {100, 50, 100, 0},
                          {100, 100, 100, 50}}));
    Chunk hook;
    hook.maps = {Hook()};
    Use(hook);
    const W walls = Walls();
    // The stretch of the top trapezoid's bottom between its two neighbours.
    EXPECT_EQ(std::count(walls.begin(), walls.end(), std::array<float, 4>{100, 100, 200, 100}), 1);
    // The total rules out extra pieces elsewhere.
    EXPECT_EQ(walls.size(), 10u);
    // Only the ground's walls are collected, so the second map adds none.
    Use(TwoMaps());
    EXPECT_EQ(Walls(), (W{{0, 0, 100, 0}, {0, 100, 0, 0}, {0, 100, 100, 100}})) << "the portal side is open";
}

}  // namespace
