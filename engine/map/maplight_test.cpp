/*
 * Checks the light chunk through whole client maps built by a generator script, so the payload
 * passes through the map loader before the records are inspected. One test compares decoded
 * fields, the other covers a count that is too large and a count of zero.
 */
#include "engine/map/maplight.h"

#include <string>

#include "engine/gr/grlight.h"
#include "engine/map/mapfile.h"
#include "engine/map/mapint.h"
#include "engine/map/services/msprogress.h"
#include "testing/testing.h"

namespace lighttest {

// The extra text is spliced into the light chunk's JSON object after its list, which lets a test
// override a field such as the count.
CMap* LoadWithLights(const std::string& lightsJson, const std::string& extra = "") {
    const std::string image = TestRunReference(
        "tools/dataset/mapgen.py",
        R"({"op": "write", "chunks": [{"base": 0, "header": true}, )"
        R"({"base": 12, "params": {"rect": [0, 0, 3072, 3072], "flags": 33554433}}, )"
        R"({"base": 15, "lights": )" + lightsJson + extra + "}]}");
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    return MapLoadImage(MAP_TYPE_CLIENT, u"maps/light.map", unsigned(image.size()), image.data(), &progress);
}

}  // namespace lighttest

using namespace lighttest;

TEST(MapLight, RecordsBecomeLightsWithTheirIntensityScale) {
    CMap* map = LoadWithLights(R"([[100, -200, -300, 50, 900, [1, 2, 3], 128], [0, 0, 0, 0, 4294967295, [0, 0, 0], 0],
                                   [1, 1, 1, 1, 1, [255, 255, 255], 255]])");
    ASSERT_NE(map, nullptr);
    const CArray<MapLightRecord>& records = map->light->records;
    ASSERT_EQ(records.Count(), 3u);
    EXPECT_EQ(map->light->lights.Count(), 3u);
    // Exact comparison holds because 0.234375 is 15/64, which a float stores without rounding.
    EXPECT_EQ(records[0].intensity, 0.0f);
    EXPECT_EQ(records[1].intensity, -30.0f);
    EXPECT_EQ(records[2].intensity, 29.765625f);
    EXPECT_EQ(records[0].position.y, -200.0f);
    EXPECT_EQ(records[0].color & 0xFFFFFFu, 0x030201u);  // stored blue, green, red
    // A signed read would give -1 here. Both sides round to the same float, 4294967296.
    EXPECT_EQ(records[1].rangeFar, 4294967295.0f);  // ranges are unsigned
    for (HHandle light : map->light->lights)
        EXPECT_NE(light, nullptr);
    MapDestroy(map);
}

TEST(MapLight, ACountPastTheRecordsFailsTheChunk) {
    // One 24-byte record under a count of 2 falls short of the 48 bytes needed, and the failed
    // chunk fails the whole map.
    EXPECT_EQ(LoadWithLights(R"([[0, 0, 0, 0, 0, [0, 0, 0], 0]])", R"(, "count": 2)"), nullptr);
    CMap* empty = LoadWithLights("[]");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->light->records.Count(), 0u);
    MapDestroy(empty);
}
