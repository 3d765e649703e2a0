/*
 * Tests the mission client's lookup from mission type and flag to game type, and its server clock,
 * which is kept as an offset from local time.
 */
#include "qv/mission/missioncli.h"

#include "base/rtl/time.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missiontest.h"
#include "testing/testing.h"

TEST(MisGameKind, MissionTypesGiveTheirGameTypeByTypeFlag) {
    struct Case {
        uint32_t missionType, typeFlag, gameType;
    };
    // The flag matters: type 12 gives 7 under flag 0 but 8 under flag 1, and type 10 has a row
    // under flag 0 only.
    const Case cases[] = {
        {0, 0, 5},  {15, 0, 5},  {19, 0, 15}, {13, 0, 0},  {10, 0, 3},  {4, 0, 2},  {12, 0, 7},
        {20, 1, 16}, {16, 1, 6}, {0, 1, 6},   {11, 1, 4},  {18, 1, 1},  {3, 1, 10}, {12, 1, 8},
        // No row: none.
        {2, 0, MISSION_GAME_TYPES}, {10, 1, MISSION_GAME_TYPES}, {21, 0, MISSION_GAME_TYPES},
        {0, 2, MISSION_GAME_TYPES},
    };
    // EXPECT lets the loop go on after a mismatch, so the message names the failing pair.
    for (const Case& c : cases)
        EXPECT_EQ(MissionCliGameKindOfType(c.missionType, c.typeFlag), c.gameType)
            << c.missionType << "/" << c.typeFlag;
}

TEST(MisServerTime, TheServersStampSetsTheOffsetAndLeavingTheServerClearsIt) {
    // File time counts 100 ns units: 3600 s * 10,000,000.
    constexpr uint64_t HOUR = 36000000000ull;
    MissionCliTestReset();
    MissionTestSetServerTime(TimeGetFileTime() + HOUR);
    const int64_t ahead = int64_t(MissionCliGetServerFileTime() - TimeGetFileTime());
    EXPECT_NEAR(double(ahead), double(HOUR), 1e8);  // within 10 s of running time
    MissionCliContextReset(&MissionCliCtx());
    EXPECT_NEAR(double(int64_t(MissionCliGetServerFileTime() - TimeGetFileTime())), 0.0, 1e8);
}
