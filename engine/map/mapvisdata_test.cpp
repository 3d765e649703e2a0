/*
 * Checks the map's visibility profiles from end to end: a script writes a one-chunk map image, the
 * map loader reads it, and the decoded heights are compared cell by cell. The first test covers
 * good streams, the second broken streams and broken payloads. The grid's height parameter
 * outlives a single map, so the tests that expect a value of it call MapVisReset before loading.
 */
#include "engine/map/mapvisdata.h"

#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/map/mapfile.h"
#include "engine/map/mapint.h"
#include "engine/map/mapvis.h"
#include "engine/map/services/msprogress.h"
#include "testing/testing.h"

namespace visdatatest {

// A one-chunk map (3072 x 3072) with the given VisData chunk.
CMap* LoadWithVisData(const std::string& visJson) {
    // The argument is spliced into the script's JSON as it stands, so it must be a complete JSON
    // object.
    const std::string image = TestRunReference(
        "tools/dataset/mapgen.py",
        R"({"op": "write", "chunks": [{"base": 0, "header": true}, )"
        R"({"base": 12, "params": {"rect": [0, 0, 3072, 3072], "flags": 33554433}}, )"
        R"({"base": 20, "visdata": )" + visJson + "}]}");
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    return MapLoadImage(MAP_TYPE_CLIENT, u"maps/vis.map", unsigned(image.size()), image.data(), &progress);
}

// Far above the heights these cases decode, so an entry that still holds it was not written.
constexpr float kUnset = 1e30f;

}  // namespace visdatatest

using namespace visdatatest;

TEST(MapVisData, StreamsRepeatAfterAnEqualByteAndKeepTheLowestHeight) {
    struct Case {
        const char* stream;  // JSON bytes
        unsigned first, count;  // the cells that get base + d x scale
        unsigned d;
    };
    // In the first stream 5 fills one cell and 5, 3 four more; 0 fills one and 0, 249 the last
    // 250, which makes 256.
    const Case cases[] = {
        {"[5, 5, 3, 0, 0, 249]", 0, 5, 5},     // five cells of 5, then 251 without height
        {"[0, 0, 10, 7, 7, 242]", 12, 244, 7},  // twelve skipped, then 244 of 7
        {"[9, 9, 254, 4, 3]", 0, 256, 9},       // bytes after the 256th cell are not read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        MapVisReset();
        CMap* map = LoadWithVisData(std::string(R"({"parameter": 300, "columns": 1, "rows": 1, "profiles": [[0, 0, -1000, 10, )") +
                                    c.stream + "]]}");
        ASSERT_NE(map, nullptr);
        ASSERT_NE(map->visData, nullptr);
        EXPECT_EQ(MapVisGetHeightParam(), 300.0f);
        std::vector<float> heights(2 * MAP_VISDATA_CELLS, kUnset);
        // The first cell of the run starts below its decoded height, which shows that the decoder
        // only lowers entries.
        heights[2 * c.first] = -5000.0f;  // already lower: kept
        MapVisDataGetHeights(map->visData, 0, 0, heights.data());
        MapVisDataGetHeights(map->visData, 1, 0, heights.data());  // outside the grid: nothing
        EXPECT_EQ(heights[2 * c.first], -5000.0f);
        // The second cell of the run started unset and takes the decoded height: -1000 + 10 x 5 =
        // -950 in the first case.
        if (c.count > 1) {
            EXPECT_EQ(heights[2 * (c.first + 1)], -1000.0f + 10.0f * float(c.d));
        }
        EXPECT_EQ(heights[2 * (c.first + c.count - 1) + 1], kUnset);  // the entry's second float is not used
        if (c.first) {
            EXPECT_EQ(heights[0], kUnset);
        }
        MapDestroy(map);
    }
}

TEST(MapVisData, ABrokenStreamChangesNothingAndABrokenPayloadLoadsWithout) {
    struct Case {
        const char* stream;
        const char* why;
    };
    // The first stream fills one cell and then asks for 1 + 255 more where 255 are left. The
    // second fills 1 + 101 = 102 cells and stops.
    const Case streams[] = {
        {"[1, 1, 255, 2, 2, 10]", "a repeat past the 256th cell"},
        {"[3, 3, 100]", "ends before its cells"},
    };
    for (const Case& c : streams) {
        SCOPED_TRACE(c.why);
        CMap* map = LoadWithVisData(std::string(R"({"parameter": 300, "columns": 1, "rows": 1, "profiles": [[0, 0, 0, 1, )") +
                                    c.stream + "]]}");
        ASSERT_NE(map, nullptr);
        LogQueueNode* log = LogQueueOpen(0);
        std::vector<float> heights(2 * MAP_VISDATA_CELLS, kUnset);
        // Decoded twice so that the count below can tell one report for the map data from one
        // report a call.
        for (int twice = 0; twice < 2; ++twice)
            MapVisDataGetHeights(map->visData, 0, 0, heights.data());
        EXPECT_EQ(heights, std::vector<float>(2 * MAP_VISDATA_CELLS, kUnset));
        unsigned lines = 0;
        // Only severity-2 lines that name this chunk are counted, so other log output does not
        // disturb the test.
        for (const auto& line : TestLogRead(log))
            lines += line.first == 2 && line.second.find(u"Map visibility data: chunk (0, 0)") != std::u16string::npos;
        EXPECT_EQ(lines, 1u) << "every rebuild decodes it again; one line says it";
        LogQueueClose(log);
        MapDestroy(map);
    }
    // A declared count past the bytes, or a table larger than the data:
    // the map loads without profiles and the grid keeps its default.
    for (const char* json : {R"({"parameter": 300, "columns": 1, "rows": 1, "profiles": [], "count": 99})",
                             R"({"parameter": 300, "columns": 1, "rows": 1, "profiles": [], "count": 2})"}) {
        SCOPED_TRACE(json);
        // The count of 99 is more than the bytes that follow, and 2 is less than the 4-byte offset
        // table of a 1 x 1 grid. Both are refused before the height parameter is set.
        MapVisReset();
        CMap* map = LoadWithVisData(json);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->visData, nullptr);
        EXPECT_EQ(MapVisGetHeightParam(), 240.0f);
        MapDestroy(map);
    }
}
