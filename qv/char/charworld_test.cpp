// The local world's identity and pool lines end to end: the data set's world
// script played by the game server on loopback reaches the character
// client's records.
#include <cstdlib>

#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charplayer.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgametest.h"

namespace {

class CharCliWorld : public GcGame {};

TEST_F(CharCliWorld, TheWorldScriptTellsWhoIsInTheGame) {
    TestTempDir dir;
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/dataset/make_dataset.py") +
                                " " + dir.File("server") + " " + dir.File("client") + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    GsWorldScript world;
    std::string error;
    ASSERT_TRUE(GsWorldRead(dir.File("server/world.txt"), {}, &world, &error)) << error;
    m_game.SetWorld(world);
    Start();
    Connect(1, world.mission);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    ASSERT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 0u);
    TestLogRead(m_log);
    Client([] { MissionMsgSend143(); });
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([] {
            const CharCliCharRecord* record = CharCliCharRecordFind(1);
            return CharCliCtx()->displays.Count() == 3 && record && record->levelOverride == 20;
        });
    }));
    Client([] {
        ASSERT_NE(CharCliPlayerGetName(1), nullptr);
        EXPECT_EQ(std::u16string(CharCliPlayerGetName(1)), u"Demo Ranger");
        EXPECT_EQ(CharCliPlayerGetAgent(1), 1u);
        EXPECT_EQ(CharCliPlayerGetAppearance(1).playerLevel, 20u);
        // What a chat line of player 1 names it by.
        const char16_t* coded = CharCliPlayerGetCodedName(1);
        ASSERT_NE(coded, nullptr);
        EXPECT_EQ(std::u16string(coded),
                  std::u16string(TextBuildCoded(2729, {{TEXT_PARAM_STR1, u"Demo Ranger"}})));
        EXPECT_EQ(std::u16string(CharCliGetAccountNameData()->name), u"Demo");
        EXPECT_EQ(CharCliCtx()->playerTeamToken, 1u);
        // The player's pools: ranges, fill and regeneration as fractions.
        const CharCliPoolRecord& pools = CharCliPoolRecordAt(1);
        EXPECT_EQ(pools.pool0.range, 40.0f);
        EXPECT_NEAR(pools.pool0.value, 32.0f, 1e-4f);
        EXPECT_NEAR(pools.pool0.rate, 0.8f, 1e-5f);
        EXPECT_EQ(pools.pool1.range, 480.0f);
        EXPECT_EQ(pools.pool1.value, 480.0f);
        EXPECT_NEAR(pools.pool1.rate, 4.8f, 1e-4f);
        EXPECT_EQ(pools.status, 0u);
        for (uint32_t agent : {2u, 3u, 4u}) {
            EXPECT_TRUE(CharCliAgentHasDisplay(agent)) << agent;
            EXPECT_EQ(CharCliAgentGetDisplayData(agent).defaultLevel, 5u) << agent;
        }
    });
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"Char:")) << "no line was refused";
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
}

}  // namespace
