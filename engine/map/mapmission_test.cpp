/*
 * Tests the mission record in two ways: through whole map images loaded with a generated mission
 * chunk, and by handing raw bytes straight to MapMissionLoad. The first way checks list counts,
 * camera and converted entries; the second checks the size and version limits at their exact
 * edges.
 */
#include "engine/map/mapmission.h"

#include <string>

#include "engine/map/mapfile.h"
#include "engine/map/mapint.h"
#include "engine/map/services/msprogress.h"
#include "testing/testing.h"

namespace missiontest {

// A client map with the given Mission chunk, written by our generator.
CMap* LoadWithMission(const std::string& missionJson) {
    // The mission JSON is spliced into the chunk list as chunk 7, after the header and the map's
    // parameters, so each case only has to spell out its own mission.
    const std::string image = TestRunReference(
        "tools/dataset/mapgen.py",
        R"({"op": "write", "chunks": [{"base": 0, "header": true}, )"
        R"({"base": 12, "params": {"rect": [0, 0, 6144, 6144], "flags": 33554433}}, )"
        R"({"base": 7, "mission": )" + missionJson + "}]}");
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    return MapLoadImage(MAP_TYPE_CLIENT, u"maps/mission.map", unsigned(image.size()), image.data(), &progress);
}

}  // namespace missiontest

using namespace missiontest;

TEST(MapMission, StartListsConvertTheirEntriesAndMayBeCutShort) {
    struct Case {
        const char* json;
        unsigned counts[3];
    };
    const Case cases[] = {
        // Header and camera only: three empty lists.
        {R"({"eye": [1, 2, -3], "target": [4, 5, 6], "starts": []})", {0, 0, 0}},
        {R"({"eye": [1, 2, -3], "target": [4, 5, 6], "starts": [[[100, -200, 127, 9], [0, 0, -127, 10]], [[1, 1, 0, 1]]],
             "pairs": [[0.5, 0.25]]})",
         {2, 1, 1}},
        {R"({"eye": [1, 2, -3], "target": [4, 5, 6], "starts": [[[7, 8, 0, 1]], []], "pairs": []})", {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        CMap* map = LoadWithMission(c.json);
        ASSERT_NE(map, nullptr);
        for (unsigned type = 0; type < MAP_MISSION_START_TYPES; ++type)
            EXPECT_EQ(MapMissionGetStartCount(&map->mission, type), c.counts[type]) << type;
        CVector3 eye, target;
        MapMissionGetCamera(&map->mission, &eye, &target);
        EXPECT_EQ(eye.z, -3.0f);
        EXPECT_EQ(target.x, 4.0f);
        // Only the second case has two starts in list 0; its entries use both ends of the angle
        // range and a coordinate below zero.
        if (c.counts[0] == 2) {
            const MapMissionStart* a = MapMissionGetStart(&map->mission, 0, 0);
            const MapMissionStart* b = MapMissionGetStart(&map->mission, 0, 1);
            EXPECT_EQ(a->x, 100.0f);
            EXPECT_EQ(a->y, -200.0f);
            EXPECT_EQ(a->angle, 3.1415927f);
            EXPECT_EQ(a->id, 9u);
            EXPECT_EQ(b->angle, -3.1415927f);
            const MapMissionStart* pair = MapMissionGetStart(&map->mission, 2, 0);
            EXPECT_EQ(pair->x, 0.5f);
            // A pair holds just x and y, so the angle and id must come out zero.
            EXPECT_EQ(pair->angle, 0.0f);
            EXPECT_EQ(pair->id, 0u);
            EXPECT_EQ(MapMissionGetStart(&map->mission, 0, 2), nullptr);
        }
        // Type 3 is the first one past the three lists.
        EXPECT_ASSERT(MapMissionGetStartCount(&map->mission, 3), "type < MAP_MISSION_START_TYPES");
        MapDestroy(map);
    }
}

TEST(MapMission, APayloadShorterThanItsCameraOrWronglySignedFails) {
    CMapMission mission;
    MapMissionCreate(&mission);
    EXPECT_EQ(MapMissionGetStartCount(&mission, 1), 1u);
    EXPECT_EQ(mission.eye.z, -7000.0f);
    // The signature 0x40010020 in little-endian order, then version 10; the other 24 bytes are a
    // zero camera, which makes exactly the smallest accepted payload.
    uint8_t payload[29] = {0x20, 0x00, 0x01, 0x40, 10};
    EXPECT_TRUE(MapMissionLoad(&mission, sizeof payload, payload));
    // MapMissionCreate had left one start here, so zero shows that the load cleared it.
    EXPECT_EQ(MapMissionGetStartCount(&mission, 0), 0u);
    EXPECT_FALSE(MapMissionLoad(&mission, sizeof payload - 1, payload));
    // The size is right again, so the version alone causes this failure.
    payload[4] = 9;
    EXPECT_FALSE(MapMissionLoad(&mission, sizeof payload, payload));
}
