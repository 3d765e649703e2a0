// The local world's identity and pool lines end to end: the data set's world
// script played by the game server on loopback reaches the character
// client's records.
#include <cstdlib>

#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/char/charobj.h"
#include "engine/agent/agenttest.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "qv/composite/composite.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charplayer.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgametest.h"
#include "tools/gameserver/gsagents.h"

namespace {

// The server runs its agent world, which the world script starts.
class CharCliWorld : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        m_agents.Register();
        // The client makes character views, whose models the graphics core
        // builds on the game thread: the client's context stands in for it
        // over the recording driver.
        GrFakeInstall();
        m_device = GrDeviceCreate();
    }
    void TearDown() override {
        GcGame::TearDown();
        HandleClose(m_device);
        GrFakeUninstall();
    }
    void StartAsGameThread() {
        Start();
        g_clientProp->nonInteractive = 0;
    }
    // The views go, and the own character's composite with them.
    static void EndViews() {
        AgentDestroyAll(1);
        AgentTestReset();
        ManagerTestReset();
        CompositeSetControlledPlayer(nullptr);
    }
    CGsAgentWorld m_agents{m_game, 0};
    HHandle m_device = nullptr;
};

TEST_F(CharCliWorld, TheWorldScriptTellsWhoIsInTheGame) {
    TestTempDir dir;
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/dataset/make_dataset.py") +
                                " " + dir.File("server") + " " + dir.File("client") + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    GsWorldScript world;
    std::string error;
    ASSERT_TRUE(GsWorldRead(dir.File("server/world.txt"), m_game.RoutineNames(), &world, &error)) << error;
    m_game.SetWorld(world);
    StartAsGameThread();
    Connect(1, world.mission);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    ASSERT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 0u);
    TestLogRead(m_log);
    // The meadow's rectangle, as its load gives the agents.
    Client([] {
        AgentSetWorldBounds(0, 0, 24576, 24576);
        MissionMsgSend143();
    });
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([] {
            const CharCliCharRecord* record = CharCliCharRecordFind(1);
            return CharCliCtx()->displays.Count() == 3 && record && record->levelOverride == 20 &&
                   CharCliCtx()->playerControlledChar;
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
        // The player controls its agent, and the views know it.
        EXPECT_EQ(CharCliCtx()->playerControlledChar->m_agent, 1u);
        EXPECT_EQ(CharCliCtx()->playerControlledChar->m_flags & CHAR_FLAG_CONTROLLED, CHAR_FLAG_CONTROLLED);
        EXPECT_EQ(AvGetControlledAgent(), 1u);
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
    Client(EndViews);
}

// The controlled character's position reports reach the server: a move of
// less than a unit on the same plane sends nothing, a reset last position
// always sends; a dead character is refused with its status.
TEST_F(CharCliWorld, PositionReportsReachTheServer) {
    StartAsGameThread();
    ConnectReady();
    Client([] {
        AgentSetWorldBounds(0, 0, 10000, 10000);
        CharCliOnMsg243(1);
        AgentCreateParams p = AgtParams(3, 500, 600);
        p.defValue = CHAR_CLASS_PLAYER_BASE + 1;
        p.teamToken = 1;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
        AgentNotifyDispatch();
        AgentNotify n{};
        n.code = NOTIFY_SERVER_VALUE;
        n.targetAgent = 3;
        n.targetDef = QV_AGENTDEF_CHAR;
        n.targetObject = CharCliCharFind(3);
        n.value = 1;
        CharCliCharNotify(&n);
        EXPECT_EQ(CharCliReportPosition(), 0u);
        CharCliCtx()->lastPosition.x += 0.9f;
        EXPECT_EQ(CharCliReportPosition(), 0u);  // nothing new
        CharCliCtx()->lastPosition = {CHAR_POINT_NONE, CHAR_POINT_NONE, 0, 0};
        EXPECT_EQ(CharCliReportPosition(), 0u);
        EXPECT_EQ(CharCliSendMapPoint(1, 2, 0), 0u) << "no map: nothing sent";
        CharCliOnMsg241(3, 0x10);
        EXPECT_EQ(CharCliReportPosition(), ~(0x10u >> 4));
        EXPECT_EQ(CharCliSendMapPoint(1, 2, 0), ~(0x10u >> 4));
        CharCliSendPrefData(2, "\x01\x02");
    });
    ASSERT_TRUE(Await([&] { return Got(75); }));
    std::vector<const MprMessage*> reports;
    for (const MprMessage& m : Received())
        if (m.id == 77)
            reports.push_back(&m);
    ASSERT_EQ(reports.size(), 2u);
    float x;
    std::memcpy(&x, reports[0]->values[0].bytes.data(), 4);
    EXPECT_EQ(x, 500.0f);
    EXPECT_FALSE(Got(78));
    Client(EndViews);
}

}  // namespace
