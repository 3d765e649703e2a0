/*
 * Builds obstacle grids from lists of circles and checks the cell layout, the stored bytes, the
 * point test and the contact query against values worked out by hand. The plain tests call the
 * grid functions directly. The fixture tests put the written payload into a chunk and hand it to
 * Use before they query m_path, so their obstacles come through the stored form. The last test
 * compares the query with a loop over every obstacle, for both its answers and its running time.
 */
#include <chrono>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/map/path/pathtest.h"

namespace {

using namespace pathtest;

// Gives 3 x 2 cells; the column lines fall at x 1024 and 2048, and the one row line at y 2000 -
// 1024 = 976.
constexpr CRect MAP_RECT = {0, 0, 3000, 2000};

PathObstacleGrid Build(const CRect& rect, const std::vector<CCircle>& placements) {
    PathObstacleGrid grid;
    PathObstacleGridBuild(rect, placements.data(), uint32_t(placements.size()), &grid);
    return grid;
}

std::vector<uint8_t> Payload(const PathObstacleGrid& grid) {
    CArray<uint8_t> out;
    PathObstacleGridWrite(grid, &out);
    return {out.Ptr(), out.Ptr() + out.Count()};
}

// Row 0 is the top row, so here it holds y 976 to 2000.
unsigned CellCount(const PathObstacleGrid& g, unsigned col, unsigned row) {
    return g.cells[row * g.cellsX + col].count;
}

TEST(PathObstacle, TheBuildEntersEachGrownSquareInTheCellsItTouches) {
    // Opened before the build so that its messages about skipped placements are caught.
    LogQueueNode* log = LogQueueOpen(0);
    // Each square is the radius plus 100 on every side. The second circle spans x 914..1134 and y
    // 890..1110, crossing both 1024 and 976, hence four cells. The fourth starts at 3150 - 149 =
    // 3001, one unit past the edge.
    const PathObstacleGrid g = Build(MAP_RECT, {
                                                   {100, 1900, 50},   // top-left corner cell only
                                                   {1024, 1000, 10},  // grown, it touches four cells
                                                   {5000, 5000, 20},  // wholly outside
                                                   {3150, 100, 49},   // grown, it stays just past the right edge
                                                   {500, 500, 0},     // no radius: no obstacle
                                                   {600, 600, -1},    // not sound: skipped
                                                   {NAN, 600, 5},
                                               });
    ASSERT_EQ(g.cellsX, 3);
    ASSERT_EQ(g.cellsY, 2);
    // Indexed by row, then column. The sum of 5 is the entry count checked below: one copy of the
    // first circle and four of the second.
    const unsigned want[2][3] = {{2, 1, 0}, {1, 1, 0}};
    for (unsigned row = 0; row < 2; ++row)
        for (unsigned col = 0; col < 3; ++col)
            EXPECT_EQ(CellCount(g, col, row), want[row][col]) << col << "," << row;
    EXPECT_EQ(g.entries.Count(), 5u);
    // Cell after cell in row-major order.
    EXPECT_EQ(g.cells[0].first, 0);
    // Within a cell the entries keep the order of the placements.
    EXPECT_EQ(g.entries[0].x, 100);
    EXPECT_EQ(g.entries[1].x, 1024);
    EXPECT_EQ(g.cells[1].first, 2);
    EXPECT_EQ(g.entries[2].x, 1024);
    const auto lines = TestLogRead(log);
    unsigned skipped = 0;
    for (const auto& [severity, text] : lines)
        skipped += severity == 2 && text.find(u"obstacle") != std::u16string::npos;
    // The negative radius and the NaN centre are logged; the zero radius is dropped without a
    // message.
    EXPECT_EQ(skipped, 2u);
    LogQueueClose(log);

    // The stored form: header, 3-byte cells, 12-byte entries, and it reads back.
    const std::vector<uint8_t> bytes = Payload(g);
    // 6 + 18 + 60 = 84 bytes.
    ASSERT_EQ(bytes.size(), 6u + 6 * 3 + 5 * 12);
    EXPECT_EQ(ByteLoadLe16(&bytes[0]), 3);
    EXPECT_EQ(ByteLoadLe16(&bytes[2]), 2);
    EXPECT_EQ(ByteLoadLe16(&bytes[4]), 5);
    // Cell 1 starts at byte 9 with its count, and its first entry index follows at byte 10 with no
    // padding.
    EXPECT_EQ(bytes[6 + 3], 1);  // cell (1, 0): one entry from entry 2
    EXPECT_EQ(ByteLoadLe16(&bytes[6 + 4]), 2);
    CByteReader r(bytes.data(), bytes.size());
    PathObstacleGrid back;
    ASSERT_TRUE(PathObstacleGridRead(&r, &back));
    // The reader takes exactly the bytes the writer produced.
    EXPECT_EQ(r.Remaining(), 0u);
    ASSERT_EQ(back.entries.Count(), g.entries.Count());
    for (unsigned i = 0; i < g.cells.Count(); ++i)
        EXPECT_TRUE(back.cells[i].count == g.cells[i].count && back.cells[i].first == g.cells[i].first) << i;
    for (unsigned i = 0; i < g.entries.Count(); ++i)
        EXPECT_TRUE(back.entries[i].x == g.entries[i].x && back.entries[i].y == g.entries[i].y &&
                    back.entries[i].radius == g.entries[i].radius)
            << i;
}

TEST(PathObstacle, ACellKeepsAtMost255EntriesAndSaysOnceWhatItLeftOut) {
    // Each grown square spans 390..610 on both axes and so lies wholly in cell (0, 1). The 256th
    // circle is the one that no longer fits.
    std::vector<CCircle> many(256, CCircle{500, 500, 10});
    LogQueueNode* log = LogQueueOpen(0);
    const PathObstacleGrid g = Build(MAP_RECT, many);
    EXPECT_EQ(CellCount(g, 0, 1), 255u);
    EXPECT_EQ(g.entries.Count(), 255u);
    unsigned said = 0;
    for (const auto& [severity, text] : TestLogRead(log))
        said += severity == 1 && text.find(u"left out") != std::u16string::npos;
    EXPECT_EQ(said, 1u);
    LogQueueClose(log);
    const std::vector<uint8_t> bytes = Payload(g);
    CByteReader back(bytes.data(), bytes.size());
    PathObstacleGrid again;
    // A full count of 255 must survive the one-byte field and still pass the reader's range check.
    EXPECT_TRUE(PathObstacleGridRead(&back, &again));
}

TEST(PathObstacle, ThePointTestIsStrict) {
    // The first circle spans 900..1100 on both axes and so crosses the lines at x 1024 and y 976;
    // the second is centred on the left border. On the circle, 100 * 100 > 100 * 100 is false, so
    // that point is outside.
    const PathObstacleGrid g = Build(MAP_RECT, {{1000, 1000, 100}, {0, 500, 300}});
    const struct {
        const char* name;
        float x, y;
        bool inside;
    } cases[] = {
        {"the centre", 1000, 1000, true},
        {"just inside", 1099, 1000, true},
        {"on the circle", 1100, 1000, false},
        {"outside", 1101, 1000, false},
        {"across a cell line, still inside", 1030, 1000, true},
        {"the rectangle's border within a circle", 0, 500, false},
        {"just off the border within it", 1, 500, true},
        {"outside the rectangle", -1, 500, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathObstacleGridContains(g, MAP_RECT, c.x, c.y), c.inside) << c.name;
}

class PathObstacleQuery : public Fixture {
protected:
    void Obstacles(const std::vector<CCircle>& placements) {
        Chunk c;
        c.maps = {Square(0, 0, 3000, 2000)};
        c.obstacles = Payload(Build(MAP_RECT, placements));
        Use(c);
    }
    // The default bounds cover the whole map, so only a test about bounds needs to pass its own.
    float Query(CVector2 p, CVector2 v, float radius, CVector2* centre, float* rc, CRect bounds = MAP_RECT) {
        return PathQueryObstacle(m_path, MAP_RECT, p, v, radius, bounds, centre, rc);
    }
};

TEST_F(PathObstacleQuery, ContactTimesAlongTheRay) {
    // The two large circles lie on one horizontal line, so a mover can leave the first and meet
    // the second. From x 1550 at speed 1 with radius 20, that contact comes after 2500 - 100 - 20
    // - 1550 = 830. The beside case passes 300 units away, more than the 120 at which they would
    // touch.
    Obstacles({{1500, 1000, 100}, {2500, 1000, 100}, {100, 100, 50}});
    const struct {
        const char* name;
        CVector2 p, v;
        float radius;
        float time;
        CVector2 centre;
    } cases[] = {
        {"head on: touches at 1500 - 100 - 20", {1000, 1000}, {10, 0}, 20, 38, {1500, 1000}},
        {"overlapping and moving toward it", {1450, 1000}, {1, 0}, 20, 0, {1500, 1000}},
        {"overlapping and moving away, then the next one", {1550, 1000}, {1, 0}, 20, 830, {2500, 1000}},
        {"passing beside it", {1000, 1300}, {10, 0}, 20, INFINITY, {INFINITY, INFINITY}},
        {"from the left, the nearer first", {100, 1000}, {100, 0}, 0, 13, {1500, 1000}},
        {"not moving", {1450, 1000}, {0, 0}, 20, INFINITY, {INFINITY, INFINITY}},
        {"moving away from the corner one", {120, 120}, {1, 1}, 5, INFINITY, {INFINITY, INFINITY}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from -1 shows whether the query really resets both outputs when it finds
        // nothing.
        CVector2 centre{-1, -1};
        float rc = -1;
        const float t = Query(c.p, c.v, c.radius, &centre, &rc);
        if (std::isinf(c.time)) {
            EXPECT_TRUE(std::isinf(t));
            EXPECT_TRUE(std::isinf(centre.x) && std::isinf(centre.y));
            EXPECT_EQ(rc, 0);
        } else {
            EXPECT_NEAR(t, c.time, 1e-3);
            EXPECT_EQ(centre.x, c.centre.x);
            EXPECT_EQ(centre.y, c.centre.y);
            // The expected radius follows from the expected centre: only the corner circle has
            // radius 50.
            EXPECT_EQ(rc, c.centre.x == 100 ? 50 : 100);
        }
    }
}

TEST_F(PathObstacleQuery, TheBoundsLimitTheCellsRead) {
    // The grown square spans x 2300..2700, all within column 2, which starts at 2048. The second
    // query's bounds end at 2000, before that column. Without them, contact comes at 2500 - 100 -
    // 100 = 2300.
    Obstacles({{2500, 1000, 100}});
    CVector2 centre;
    float rc;
    EXPECT_NEAR(Query({100, 1000}, {1, 0}, 0, &centre, &rc), 2300, 1e-2);
    EXPECT_TRUE(std::isinf(Query({100, 1000}, {1, 0}, 0, &centre, &rc, {0, 0, 2000, 2000})))
        << "the obstacle's cells lie beyond the bounds";
}

TEST_F(PathObstacleQuery, ThePointInsideTestAsksTheObstacles) {
    Obstacles({{1500, 1000, 100}});
    // The two answers differ on purpose: an obstacle, or a point 10 units outside the walls, makes
    // a point not inside but leaves it pathable. Only the far point and the unknown plane fail
    // both.
    const struct {
        const char* name;
        AgentPoint p;
        bool inside, pathable;
    } cases[] = {
        {"open ground", {500, 500, 0, 0}, true, true},
        {"in an obstacle", {1500, 1010, 0, 0}, false, true},
        {"10 units outside the walls", {-10, 500, 0, 0}, false, true},
        {"far outside", {-100, 500, 0, 0}, false, false},
        {"a plane without a pathing map", {500, 500, 7, 0}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathIsPointInside(m_path, MAP_RECT, c.p), c.inside) << c.name;
        EXPECT_EQ(PathIsPointPathable(m_path, c.p), c.pathable) << c.name;
    }
}

// Walking the ray's cells against testing every obstacle, in the same run.
TEST_F(PathObstacleQuery, TheGridBeatsTestingEveryObstacle) {
    // 65536 / 1024 gives 64 x 64 cells.
    const CRect big = {0, 0, 65536, 65536};
    // The fixed seed repeats the same circles and rays on each run with the same library.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> at(0, 65536), size(5, 60);
    // The widest grown square is 320 units, so a circle enters at most four cells. That makes
    // 20000 entries at most, well under the 65535 limit.
    std::vector<CCircle> placements(5000);
    for (CCircle& c : placements)
        c = {at(rng), at(rng), size(rng)};
    Chunk c;
    // The map square is tiny, but the query takes its cell area from the rectangle passed to it,
    // which must be the one the grid was built with.
    c.maps = {Square(0, 0, 100, 100)};
    c.obstacles = Payload(Build(big, placements));
    Use(c);
    std::vector<std::pair<CVector2, CVector2>> rays(1000);
    std::uniform_real_distribution<float> dir(-1, 1);
    for (auto& [p, v] : rays)
        p = {at(rng), at(rng)}, v = {dir(rng), dir(rng)};
    using Clock = std::chrono::steady_clock;
    // Writing to a volatile keeps the results of the timed loop in use.
    volatile float sink = 0;
    const auto t0 = Clock::now();
    unsigned agree = 0;
    std::vector<float> gridTimes;
    for (const auto& [p, v] : rays) {
        CVector2 centre;
        float rc;
        gridTimes.push_back(PathQueryObstacle(m_path, big, p, v, 20, big, &centre, &rc));
    }
    const auto t1 = Clock::now();
    for (size_t k = 0; k < rays.size(); ++k) {
        const auto& [p, v] = rays[k];
        float best = INFINITY;
        for (const CCircle& o : placements) {
            // The same contact test as the query, without cells or bounds, taking the smallest
            // time over all circles.
            const float dx = p.x - o.x, dy = p.y - o.y, dv = dx * v.x + dy * v.y, vv = v.x * v.x + v.y * v.y;
            if (dv >= 0)
                continue;
            const float s = 20 + o.radius, dd = dx * dx + dy * dy;
            if (s * s > dd) {
                best = 0;
                break;
            }
            const float disc = dv * dv - vv * (dd - s * s);
            if (disc > 0)
                best = std::fmin(best, (-dv - std::sqrt(disc)) / vv);
        }
        sink = sink + best;
        // The tolerance grows with the time: around 1000 the two may differ by about 10.
        agree += (std::isinf(best) && std::isinf(gridTimes[k])) || std::fabs(best - gridTimes[k]) <= 1e-2f * (1 + best);
    }
    const auto t2 = Clock::now();
    // The grid answers the first contact along the ray: the nearest one.
    EXPECT_GE(agree, 990u);
    const double grid = std::chrono::duration<double>(t1 - t0).count();
    const double all = std::chrono::duration<double>(t2 - t1).count();
    RecordProperty("grid_seconds", std::to_string(grid));
    RecordProperty("all_seconds", std::to_string(all));
    // Both sides are timed in the same run, so the limit is a ratio and not tied to the machine's
    // speed: the grid must take less than a tenth of the full loop's time.
    EXPECT_LT(grid, all * 0.1) << "grid " << grid << " s, every obstacle " << all << " s";
}

}  // namespace
