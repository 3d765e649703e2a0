/*
 * Checks the pathing build from its raw inputs to a loaded path state, one stage at a time.
 * PathBuildCollect and PathBuildAddPoints turn start points and collision records into a
 * PathBuildLists of seeds, segments and portals, and PathBuildMaps turns such lists into bytes.
 * The last test goes the whole way through PathStrip and PathBloat and then queries the state. The
 * helpers supply records and a small ground, so that a case states just what differs. Refusals are
 * judged by the return value together with the log text, so the log queue is opened before the
 * call under test and closed after the check.
 */
#include "engine/map/path/pathbuild.h"

#include <cmath>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/map/mapfile.h"
#include "engine/map/path/pathint.h"
#include "engine/map/path/pathtest.h"
#include "testing/testing.h"

namespace {

// With the defaults a record belongs to map 0 and carries no flags, which makes it start a segment
// that runs to the next record in the list.
PathCollisionPoint BuildPoint(float x, float y, int32_t map = 0, int32_t flags = 0, int16_t pair = 0,
                         int16_t target = 0) {
    return PathCollisionPoint{x, y, 0, map, flags, pair, target};
}

// A closed square of records of one map, its last record ending the line.
void BuildSquare(std::vector<PathCollisionPoint>* out, float x0, float y0, float x1, float y1, int32_t map) {
    out->push_back(BuildPoint(x0, y0, map));
    out->push_back(BuildPoint(x1, y0, map));
    out->push_back(BuildPoint(x1, y1, map));
    out->push_back(BuildPoint(x0, y1, map));
    // Repeats the first corner to close the fourth side. Without the flag this record would start
    // one more segment to whatever follows: with two squares in a list, a stray wall from (0, 0)
    // to (200, 0).
    out->push_back(BuildPoint(x0, y0, map, PATH_POINT_NO_SEGMENT));
}

// The inputs of a flat 10 x 10 ground (level 2) from (-480, -480) up, with
// a deep pit in its middle.
struct BuildInputs {
    // The inputs keep a bare pointer into this vector, so it must outlive them and must not grow
    // after construction. A copy of the struct would still point at the heights of the one it was
    // copied from.
    std::vector<float> heights;
    PathBuildInputs in;
    explicit BuildInputs(bool pit = false) {
        // Rows run outside and columns inside, so sample (r, c) lands at index r * 10 + c. The pit
        // is the four samples 44, 45, 54 and 55.
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 10; ++c)
                heights.push_back(pit && c >= 4 && c <= 5 && r >= 4 && r <= 5 ? 100.0f : -50.0f);
        in.mapWord = 0x02000000;
        in.mapRect = CRect{-480, -384, 384, 480};
        in.sampleDims[0] = in.sampleDims[1] = 10;
        // Taken only after the loop, because push_back may move the buffer while it grows.
        in.heights = heights.data();
    }
};

bool BuildLogged(LogQueueNode* log, int severity, const char16_t* text) {
    return TestLogHas(TestLogRead(log), severity, text);
}

}  // namespace

// Start points become ground seeds on the 4-unit grid; the records give
// their maps' seeds, segments and portals.
TEST(PathBuild, CollectsSeedsSegmentsAndPortals) {
    BuildInputs g;
    // The expected seed (8, -4) pins rounding towards zero: 10.6 gives 8 and -7.4 gives -4.
    // Rounding down would give -8 for y, and rounding to the nearest would give 12 and -8.
    const CVector2 start{10.6f, -7.4f};
    PathBuildLists lists;
    ASSERT_TRUE(PathBuildCollect(g.in, &start, 1, &lists));
    ASSERT_EQ(lists.seeds.Count(), 1u);
    EXPECT_EQ(lists.seeds[0].point, (PathPoint2d{8, -4}));
    EXPECT_GT(lists.segments.Count(), 3u) << "the ground's boundary";

    // Each row is a record list with the counts it must give. In the portal rows the first record
    // carries pair 7 and target 1, and the expected flags are 2 for the west side, 1 for the east
    // side and 3 for both. The side depends on the direction of drawing as well as on the closed
    // flag, so the same records reversed swap west for east.
    struct Case {
        const char* name;
        std::vector<PathCollisionPoint> records;
        unsigned segments, portals, seeds;
        uint16_t segmentMap;
        uint8_t portalFlags;
        const char16_t* log;
    } cases[] = {
        {"equal records: degenerate", {BuildPoint(5, 5), BuildPoint(5, 5, 0, PATH_POINT_NO_SEGMENT)}, 0, 0, 0, 0, 0,
         u"Degenerate pathing segment at (5, 5)"},
        {"a segment into the next map's first record is its own map's",
         {BuildPoint(0, 0, 0), BuildPoint(10, 10, 1, PATH_POINT_NO_SEGMENT)}, 1, 0, 0, 0, 0, nullptr},
        {"drawn upwards, closed left: the west side", {BuildPoint(0, 0, 0, 4 | 8, 7, 1), BuildPoint(0, 10, 0, 2)}, 1, 1,
         0, 0, 2, nullptr},
        {"drawn downwards, closed left: the east side", {BuildPoint(0, 10, 0, 4 | 8, 7, 1), BuildPoint(0, 0, 0, 2)}, 1, 1,
         0, 0, 1, nullptr},
        {"drawn upwards, closed right: the east side", {BuildPoint(0, 0, 0, 4 | 0x10, 7, 1), BuildPoint(0, 10, 0, 2)}, 1,
         1, 0, 0, 1, nullptr},
        {"both sides", {BuildPoint(0, 0, 0, 4 | 8 | 0x10, 7, 1), BuildPoint(0, 10, 0, 2)}, 1, 1, 0, 0, 3, nullptr},
        {"seeds and lines without segments",
         {BuildPoint(3, 3, 2, PATH_POINT_SEED), BuildPoint(1, 1, 2, PATH_POINT_NO_SEGMENT), BuildPoint(5, 5, 2, 3)}, 0, 0, 2, 0, 0,
         nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LogQueueNode* log = LogQueueOpen(0);
        PathBuildLists l;
        // Succeeds in every row, the degenerate one included: equal neighbouring records cost a
        // log line of severity 0 and their segment, not the conversion.
        ASSERT_TRUE(PathBuildAddPoints(k.records.data(), uint32_t(k.records.size()), &l));
        EXPECT_EQ(l.segments.Count(), k.segments);
        EXPECT_EQ(l.portals.Count(), k.portals);
        EXPECT_EQ(l.seeds.Count(), k.seeds);
        if (k.segments) {
            EXPECT_EQ(l.segments[0].map, k.segmentMap);
            // The comparison is strict, so a row that yields a horizontal segment first would fail
            // here even if the segment were right.
            EXPECT_GT(l.segments[0].start.y, l.segments[0].end.y) << "the upper end first";
            // A segment without a portal carries 0xFFFF, the value the builder also tests for. An
            // index of 0 is a real portal, the first of its map.
            EXPECT_EQ(l.segments[0].portal, k.portals ? 0 : 0xFFFF);
        }
        if (k.portals) {
            EXPECT_EQ(l.portals[0].flags, k.portalFlags);
            EXPECT_EQ(l.portals[0].target, 1u);
            EXPECT_EQ(l.portals[0].pairId, 7u);
        }
        if (k.log) {
            EXPECT_TRUE(BuildLogged(log, 0, k.log));
        }
        LogQueueClose(log);
    }
}

// Portal indices count from each map's first portal.
TEST(PathBuild, PortalIndicesRestartWithEachMap) {
    // Map 0 has two portal segments, numbered 0 and 1, and its third record ends the line. Map 1
    // then has one, which must be numbered 0 again and not 2.
    const std::vector<PathCollisionPoint> records = {
        BuildPoint(0, 0, 0, 4, 1, 1), BuildPoint(0, 10, 0, 4, 2, 1), BuildPoint(10, 10, 0, 2),
        BuildPoint(0, 0, 1, 4, 1, 0), BuildPoint(0, 10, 1, 2),
    };
    PathBuildLists l;
    ASSERT_TRUE(PathBuildAddPoints(records.data(), uint32_t(records.size()), &l));
    ASSERT_EQ(l.segments.Count(), 3u);
    EXPECT_EQ(l.segments[0].portal, 0);
    EXPECT_EQ(l.segments[1].portal, 1);
    EXPECT_EQ(l.segments[2].portal, 0);
    EXPECT_EQ(l.segments[2].map, 1);
}

// Maps are built in index order and counted; a prop table expecting more
// maps than the segments give fails with the long message, a map that
// cannot be built stops the build with its index.
TEST(PathBuild, BuildsMapsInOrder) {
    std::vector<PathCollisionPoint> records;
    BuildSquare(&records, 0, 0, 100, 100, 0);
    BuildSquare(&records, 200, 0, 300, 100, 1);
    PathBuildLists lists;
    ASSERT_TRUE(PathBuildAddPoints(records.data(), uint32_t(records.size()), &lists));
    // The squares hold no seed records, so a seed is put in the middle of each by hand, tagged
    // with the map it belongs to.
    lists.seeds.Add(PathBuildSeed{{50, 50}, 0});
    lists.seeds.Add(PathBuildSeed{{250, 50}, 1});
    struct Case {
        const char* name;
        uint32_t expected;
        bool ok;
        const char16_t* log;
    } cases[] = {
        {"two maps as the table expects", 2, true, nullptr},
        {"a table of three", 3, false, u"This map has 3 pathable props but only 2 pathing maps were built."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LogQueueNode* log = LogQueueOpen(0);
        CArray<uint8_t> out;
        EXPECT_EQ(PathBuildMaps(MAP_STAGE_BLOAT, k.expected, lists, nullptr, &out), k.ok);
        // Guards the read below: the output begins with the number of maps built as a
        // little-endian 32-bit value. That count is 2 in both rows, because the table's
        // expectation fails the call without changing what was built.
        ASSERT_GE(out.Count(), 4u);
        EXPECT_EQ(ByteLoadLe32(out.Ptr()), 2u);
        if (k.log) {
            EXPECT_TRUE(BuildLogged(log, 2, k.log));
        }
        LogQueueClose(log);
    }
    // The second map's seed outside its square: no trapezoid is reached.
    lists.seeds[1].point = {500, 50};
    LogQueueNode* log = LogQueueOpen(0);
    CArray<uint8_t> out;
    EXPECT_FALSE(PathBuildMaps(MAP_STAGE_BLOAT, 2, lists, nullptr, &out));
    // Map 0 was finished before map 1 failed, so the count in the output stands at 1.
    EXPECT_EQ(ByteLoadLe32(out.Ptr()), 1u);
    EXPECT_TRUE(BuildLogged(log, 2, u"Failed to build path map for map index 1"));
    LogQueueClose(log);
}

// Input the build cannot take fails the conversion with a log line.
TEST(PathBuild, RefusesInputItCannotBuild) {
    // NaN compares false with every bound, so a range check has to be written in a way that
    // refuses it instead of letting it pass as not too large.
    const float nan = std::nanf("");
    // The rows that test records or portal points keep a start at (0, 0), which is usable on this
    // ground, so that the refusal can come only from the input under test.
    struct Case {
        const char* name;
        std::vector<CVector2> starts;
        std::vector<PathCollisionPoint> records;
        std::vector<CVector2> portals;
        const char16_t* log;
    } cases[] = {
        {"a start beyond the range", {{131071, 0}}, {}, {}, u"start point 0 lies at (131071, 0)"},
        {"a start beyond the range below", {{0, 0}, {0, -131072}}, {}, {}, u"start point 1 lies at"},
        {"no start", {}, {}, {}, u"no start point"},
        {"a start on the blocked border: no ground segment", {{-500, 0}}, {}, {}, u"gives no segment"},
        {"maps out of order", {{0, 0}}, {BuildPoint(0, 0, 1), BuildPoint(5, 5, 0, 2)}, {}, u"names map 0 after map 1"},
        {"a negative map", {{0, 0}}, {BuildPoint(0, 0, -1, 2)}, {}, u"names map -1"},
        {"a record beyond the range", {{0, 0}}, {BuildPoint(0, 0), BuildPoint(nan, 5, 0, 2)}, {}, u"pathing point 1 lies at"},
        {"the last record starts a segment", {{0, 0}}, {BuildPoint(0, 0)}, {}, u"the last pathing point"},
        {"an odd portal point", {{0, 0}}, {}, {{0, 0}, {10, 0}, {20, 0}}, u"a portal line has one point"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Made anew for each row, since the appends below would otherwise pile one row's records
        // onto those of the next.
        BuildInputs g;
        g.in.collisionPoints.Append(k.records.data(), uint32_t(k.records.size()));
        g.in.portalPoints.Append(k.portals.data(), uint32_t(k.portals.size()));
        LogQueueNode* log = LogQueueOpen(0);
        PathBuildLists lists;
        EXPECT_FALSE(PathBuildCollect(g.in, k.starts.data(), uint32_t(k.starts.size()), &lists));
        EXPECT_TRUE(BuildLogged(log, 2, k.log));
        LogQueueClose(log);
    }
    // A prop layer after a missing one.
    std::vector<PathCollisionPoint> records;
    BuildSquare(&records, 0, 0, 100, 100, 0);
    BuildSquare(&records, 200, 0, 300, 100, 2);
    PathBuildLists lists;
    // The gap between map 0 and map 2 is accepted while the lists are collected; it is
    // PathBuildMaps that refuses it. Map 0 gets a seed below so that its own build is not what
    // fails.
    ASSERT_TRUE(PathBuildAddPoints(records.data(), uint32_t(records.size()), &lists));
    lists.seeds.Add(PathBuildSeed{{50, 50}, 0});
    LogQueueNode* log = LogQueueOpen(0);
    CArray<uint8_t> out;
    EXPECT_FALSE(PathBuildMaps(MAP_STAGE_BLOAT, 0, lists, nullptr, &out));
    EXPECT_TRUE(BuildLogged(log, 2, u"pathing map 2 follows map 0"));
    LogQueueClose(log);
}

// The bloat step builds the ground from its heights and start point and a
// prop layer from its records, writes them, and the loader reads a path
// state whose queries see the walkable ground: the pit and the border are
// outside, and a route leads round the pit.
TEST(PathBuild, TheBloatStepWritesPathingMapsThatLoad) {
    BuildInputs g(true);
    std::vector<PathCollisionPoint> layer;
    // The layer is map 1 and lies at x 1000 to 1100, clear of the ground, so that a probe there
    // can be answered only by the layer. Its seed is a record of the list this time, in the middle
    // of the square.
    BuildSquare(&layer, 1000, 0, 1100, 100, 1);
    layer.push_back(BuildPoint(1050, 50, 1, PATH_POINT_SEED));
    g.in.collisionPoints.Append(layer.data(), uint32_t(layer.size()));
    // Indexed by map: entry 1 gives prop 5 to the layer, which PathGetProp must return for map 1
    // after loading.
    const uint16_t props[2] = {0, 5};
    g.in.propTable.Append(props, 2);
    // A hand-written stripped chunk. Its two floats are the start point (-200, -200), which has to
    // lie on walkable ground outside the pit; the first probe asks for the same point again.
    pathtest::Bytes stripped;
    stripped.U32(PATH_CHUNK_MAGIC);
    stripped.U8(12);
    stripped.U32(1);
    stripped.U8(7);
    stripped.U16(1);
    stripped.F32(-200);
    stripped.F32(-200);
    stripped.U8(14);
    stripped.U32(0);
    stripped.U8(0);
    stripped.U8(255);
    CArray<uint8_t> bloated;
    // Stripped bytes and the build inputs go in, and the bytes that PathBloat loads next come out.
    ASSERT_TRUE(PathStrip(&g.in, uint32_t(stripped.b.size()), stripped.b.data(), &bloated));
    const uint32_t guid[4] = {};
    PathState* path = PathBloat(guid, bloated.Count(), bloated.Ptr(), nullptr);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->staticData->map.Count(), 2u);
    int32_t prop, layerIndex;
    PathGetProp(path, 1, &prop, &layerIndex);
    EXPECT_EQ(prop, 5);
    const CRect rect = g.in.mapRect;
    // The third coordinate of a point picks the map it is tested against: (1050, 50) lies in the
    // layer's square on plane 1, while (1200, 50) is past its edge at 1100.
    struct Probe {
        AgentPoint p;
        bool inside;
    } probes[] = {
        {{-200, -200, 0, 0}, true},  {{250, 250, 0, 0}, true},   {{-100, 50, 0, 0}, false},  // the pit
        {{-700, 0, 0, 0}, false},    {{1050, 50, 1, 0}, true},   {{1200, 50, 1, 0}, false},
    };
    for (const Probe& k : probes)
        EXPECT_EQ(PathIsPointInside(path, rect, k.p), k.inside) << k.p.x << ", " << k.p.y << " plane " << k.p.plane;
    AgentPoint route[32];
    uint32_t count = 0;
    // Start and goal share y 50 with the pit between them, so the straight line is blocked and a
    // route of a single point would mean that the pit was ignored. The last point must be the goal
    // itself, exactly.
    PathFindRoute(path, AgentPoint{-350, 50, 0, 0}, AgentPoint{300, 50, 0, 0}, 100000, 32, &count, route);
    ASSERT_GT(count, 1u) << "round the pit";
    EXPECT_EQ(route[count - 1].x, 300.0f);
    EXPECT_EQ(route[count - 1].y, 50.0f);
    PathDestroy(path);
}
