/*
 * Tests the point lists in both forms. The first test converts a stripped map and loads the
 * result, so the widening and the load are checked together; the second feeds bloated maps
 * straight to the loader, then calls the chunk's load directly with a truncated payload. The maps
 * come from a generator script, and a failed chunk shows up as a null map.
 */
#include "engine/map/maplocations.h"

#include <string>

#include "base/rtl/array.h"
#include "engine/map/mapfile.h"
#include "engine/map/mapint.h"
#include "engine/map/services/msprogress.h"
#include "testing/testing.h"

namespace locationstest {

// The stage is given to every chunk, header and parameters included, so the whole image is in one
// form: 1 for the stripped input of the conversion, 2 for a map that loads directly.
std::string MapWithLocations(unsigned stage, const std::string& locationsJson) {
    return TestRunReference("tools/dataset/mapgen.py",
                            R"({"op": "write", "chunks": [{"base": 0, "header": true, "stage": )" +
                                std::to_string(stage) +
                                R"(}, {"base": 12, "stage": )" + std::to_string(stage) +
                                R"(, "params": {"rect": [0, 0, 3072, 3072], "flags": 33554433}}, )"
                                R"({"base": 10, "stage": )" + std::to_string(stage) +
                                R"(, "locations": )" + locationsJson + "}]}");
}

CMap* LoadBloated(const std::string& image) {
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    return MapLoadImage(MAP_TYPE_CLIENT, u"maps/loc.map", unsigned(image.size()), image.data(), &progress);
}

}  // namespace locationstest

using namespace locationstest;

TEST(MapLocations, StrippedPointsAreWidenedByTheBloatAndLoad) {
    const std::string stripped =
        MapWithLocations(1, R"({"lists": [[[10.5, -20.25, 64, 65535], [1, 2, 0, 0]], [[3, 4, 255, 1]]]})");
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    CArray<uint8_t> bloated;
    ASSERT_TRUE(MapConvert(u"maps/loc.map", unsigned(stripped.size()), stripped.data(), MAP_TYPE_CLIENT,
                           MAP_STAGE_BLOAT, &progress, &bloated, nullptr, nullptr));
    // The length is passed explicitly because the image contains zero bytes that would end a C
    // string early.
    CMap* map = LoadBloated(std::string(reinterpret_cast<const char*>(bloated.Ptr()), bloated.Count()));
    ASSERT_NE(map, nullptr);
    const CArray<MapLocation>* lists = map->locations.lists;
    ASSERT_EQ(lists[0].Count(), 2u);
    ASSERT_EQ(lists[1].Count(), 1u);
    EXPECT_EQ(lists[0][0].x, 10.5f);
    EXPECT_EQ(lists[0][0].y, -20.25f);
    // The expected values repeat the converter's float multiplication, so exact equality is fair.
    EXPECT_EQ(lists[0][0].value, 65535.0f * 0.99998474f);
    EXPECT_EQ(lists[0][0].angle, 64.0f * 0.024543693f);
    EXPECT_EQ(lists[1][0].angle, 255.0f * 0.024543693f);
    EXPECT_EQ(lists[1][0].value, 0.99998474f);
    MapDestroy(map);
}

TEST(MapLocations, AChunkWithoutItsEndOrWithAStrangeTagFails) {
    struct Case {
        const char* json;
        bool loads;
    };
    // The end tag decides success, not the lists: a chunk with no lists still loads, while a good
    // list without its end does not.
    const Case cases[] = {
        {R"({"lists": [[[1, 2, 3, 4]]]})", true},
        {R"({"lists": [[[1, 2, 3, 4]]], "end": false})", false},
        {R"({"lists": [[], [], [[1, 2, 3, 4]]]})", false},  // tag 2
        {R"({"lists": []})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        CMap* map = LoadBloated(MapWithLocations(2, c.json));
        EXPECT_EQ(map != nullptr, c.loads);
        if (map)
            MapDestroy(map);
    }
    CMapLocations locations;
    // A valid header, then tag 0 claiming 20 bytes with only the 2-byte count 1 behind it, so the
    // point itself is absent.
    const uint8_t truncated[] = {0xf8, 0x23, 0x09, 0x09, 0, 0, 0, 0, 0, 20, 0, 0, 0, 1, 0};
    EXPECT_FALSE(MapLocationsLoad(&locations, sizeof truncated, truncated));
    // A failed load must leave no points behind.
    EXPECT_EQ(locations.lists[0].Count(), 0u);
}
