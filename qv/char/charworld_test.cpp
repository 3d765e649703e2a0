// The local world's identity and pool lines end to end: the data set's world
// script played by the game server on loopback reaches the character
// client's records.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charobserver.h"
#include "qv/char/charquest.h"
#include "qv/char/chartitle.h"
#include "qv/char/charmsg.h"
#include "qv/char/charnotice.h"
#include "qv/comm/commcli.h"
#include "qv/char/charobj.h"
#include "qv/char/charpet.h"
#include "engine/frame/framepriv.h"
#include "engine/agent/agenttest.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/path/pathtest.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/text/text.h"
#include "qv/composite/composite.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charplayer.h"
#include "qv/char/charreq.h"
#include "qv/const/constskill.h"
#include "base/rtl/calllog.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/char/charskill.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partycli.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgametest.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/uigame.h"
#include "qv/ui/uitest.h"
#include "engine/frame/frame.h"
#include "engine/frame/frametest.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "tools/gameserver/gsagents.h"
#include "tools/gameserver/gsworld.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/sound/sndtest.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avsound.h"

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
        GmContextCreate();  // the interface's context, as the UI's start makes it
    }
    void TearDown() override {
        GcGame::TearDown();
        GmContextDestroy();
        HandleClose(m_device);
        GrFakeUninstall();
    }
    void StartAsGameThread() {
        Start();
        g_clientProp->nonInteractive = 0;
    }
    // The server plays the script; the client, the game thread, connects
    // to its mission.
    void PlayWorld(const std::string& text) {
        TestTempDir dir;
        TestWriteFile(dir.File("world.txt"), text);
        GsWorldScript world;
        std::string error;
        ASSERT_TRUE(GsWorldRead(dir.File("world.txt"), m_game.RoutineNames(), &world, &error)) << error;
        m_game.SetWorld(world);
        StartAsGameThread();
        Connect(1, world.mission);
        ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
        ASSERT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 0u);
    }
    // The script as the data set writes it as world.txt, played up to the
    // client's ready answer in the meadow's rectangle (as its load gives
    // the agents); the lines so far are read.
    void PlayWorldReady() {
        ASSERT_NO_FATAL_FAILURE(PlayWorld(TestDataSetText("world_text()")));
        TestLogRead(m_log);
        Client([] {
            AgentSetWorldBounds(0, 0, 24576, 24576);
            MissionMsgSend143();
        });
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
    ASSERT_NO_FATAL_FAILURE(PlayWorldReady());
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([] {
            const CharCliCharRecord* record = CharCliCharRecordFind(1);
            return CharCliCtx()->displays.Count() == 5 && record && record->levelOverride == 20 &&
                   CharCliCtx()->playerControlledChar && PartyCliGetPlayerPartyId() == 1;
        });
    }));
    Client([] {
        ASSERT_NE(CharCliPlayerGetName(1), nullptr);
        // The server names the player after the connection's character.
        EXPECT_EQ(std::u16string(CharCliPlayerGetName(1)), u"Demo Seeker");
        EXPECT_EQ(CharCliPlayerGetAgent(1), 1u);
        EXPECT_EQ(CharCliPlayerGetAppearance(1).playerLevel, 20u);
        // What a chat line of player 1 names it by.
        const char16_t* coded = CharCliPlayerGetCodedName(1);
        ASSERT_NE(coded, nullptr);
        EXPECT_EQ(std::u16string(coded),
                  std::u16string(TextBuildCoded(2729, {{TEXT_PARAM_STR1, u"Demo Seeker"}})));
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
        // Its professions, attribute points and levels: the primary
        // profession's attributes as set, the secondary one's others listed
        // beside them; its morale.
        EXPECT_EQ(CharCliAgentGetPrimaryProfession(1), 2u);
        EXPECT_EQ(CharCliAgentGetSecondaryProfession(1), 1u);
        EXPECT_EQ(CharCliAttribGetPointsAvail(1), 10u);
        EXPECT_EQ(CharCliAttribGetPointsTotal(1), 30u);
        EXPECT_EQ(CharCliAttribGet(1, 23).baseValue, 4u);
        EXPECT_EQ(CharCliAttribGet(1, 23).value, 5u);
        EXPECT_EQ(CharCliAttribGet(1, 23).pointsToNext, 5);
        std::vector<uint32_t> listed;
        uint32_t cursor = 0;
        while (const CharCliAttrib* r = CharCliAttribEnum(1, &cursor))
            listed.push_back(r->attribute);
        EXPECT_EQ(listed, (std::vector<uint32_t>{18, 19, 20, 21, 22, 23, 24, 25}));
        EXPECT_EQ(CharCliMoraleGet(1), 0);
        // The player's heroes: one copies the player's look (the worn parts
        // in their colours, a name of its own), the other is disabled; a
        // timed buff lies on the player's agent.
        EXPECT_EQ(CharCliHeroDataCount(), 2u);
        const CharCliHeroData* twin = CharCliHeroDataGet(28);
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(twin->level, 20u);
        EXPECT_EQ(twin->playerLook, 1u);
        EXPECT_EQ(std::u16string(twin->name), u"Demo Twin");
        EXPECT_NE(twin->equipment[0], 0u);
        EXPECT_EQ(std::vector<uint32_t>(twin->dyes, twin->dyes + 5), (std::vector<uint32_t>{0xF800, 0x1F, 0, 0, 0}));
        EXPECT_FALSE(CharCliHeroDataTestFlag(28, CHAR_HERO_FLAG_DISABLED));
        EXPECT_TRUE(CharCliHeroDataTestFlag(29, CHAR_HERO_FLAG_DISABLED));
        EXPECT_EQ(CharCliHeroCount(), 0u) << "no hero is in the map";
        uint32_t buffCursor = 0;
        const CharCliBuffTarget* buff = CharCliBuffTargetEnum(1, &buffCursor);
        ASSERT_NE(buff, nullptr);
        EXPECT_EQ(std::vector<uint32_t>({buff->skill, buff->value, buff->buffId, buff->sourceAgent}),
                  std::vector<uint32_t>({1, 5, 1, 0}));
        EXPECT_EQ(buff->duration, 30.0f);
        EXPECT_EQ(CharCliBuffTargetEnum(1, &buffCursor), nullptr);
        for (uint32_t agent : {2u, 3u, 4u, 5u, 6u}) {
            EXPECT_TRUE(CharCliAgentHasDisplay(agent)) << agent;
            EXPECT_EQ(CharCliAgentGetDisplayData(agent).defaultLevel, 5u) << agent;
        }
        // The player's own party holds the player alone, and the player leads.
        ASSERT_EQ(PartyCliGetPlayerCount(0), 1u);
        EXPECT_EQ(PartyCliGetPlayer(0, 0)->player, 1u);
        EXPECT_EQ(PartyCliGetPlayer(0, 0)->state, 1u);
        EXPECT_TRUE(PartyCliIsLeader());
        EXPECT_EQ(PartyCliFindMemberByPlayer(0, 1)->position, 0u);
        PartyCliReset();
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

// The local world as scripts/run plays it, on a map of the meadow's size
// whose pathing map is one open square: the player walks by direction and
// to a point, the server hears the orders and each report of where the
// character has come to, and its answers (the server's copy moved there)
// leave the player's control and its walk alone.
TEST_F(CharCliWorld, ThePlayerWalksAndTheServerFollows) {
    TestTempDir dir;
    const std::string script = dir.File("world.txt");
    TestWriteFile(script, TestDataSetText("world_text(layout.MAP_FILE_ID)"));
    GsWorldScript world;
    std::string error;
    ASSERT_TRUE(GsWorldRead(script, m_game.RoutineNames(), &world, &error)) << error;
    m_game.SetWorld(world);
    m_agents.Load(world);
    Start();
    // The game UI (below) keeps its reconnect record in the archive and
    // reads the user's settings and the download's state.
    UiTestArchive archive;
    ASSERT_TRUE(archive.Open());
    UiTestPrefs prefs;
    UiTestInstall install;  // the login dialog reads the installation's territory
    DownloadSetFileCli(DlmTestConnectedFileCli());
    DownloadEnable(true);
    uint32_t game = 0;
    // The map's lights are made on the interactive context only: the
    // client's context stands in for it while the map lives.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[this, &game] {
        Client([&game] {
            if (game) {
                FrameDestroy(game);
                FrameTestReset();
            }
            AgentDestroyAll(1);
            AgentTestReset();
            ManagerTestReset();
            CompositeSetControlledPlayer(nullptr);
            MapTestReset();
            PropContextGet()->nonInteractive = 1;
        });
        DownloadShutdown();
        DownloadSetFileCli(nullptr);
    }};
    Client([] { PropContextGet()->nonInteractive = 0; });
    // The game UI shows the meadow's load screen until the server gives the
    // player its character.
    Client([&] {
        FrameInitialize(m_device);
        game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
        UiLoadScreenBegin begin{world.mission, 0, 0};
        FrameBroadcastMsg(UI_MSG_LOAD_SCREEN_BEGIN, &begin, nullptr);
        EXPECT_TRUE(FrameGetChild(game, UI_GAME_CHILD_LOAD_SCREEN));
    });
    Connect(1, world.mission);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    Client([] {
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
        CMap* map = MapCurrentGet();
        map->params.rect = {0, 0, 24576, 24576};
        PathDestroy(map->path);
        pathtest::Chunk chunk;
        chunk.maps = {pathtest::Square(1000, 1000, 23576, 23576)};
        map->path = pathtest::Load(pathtest::Write(chunk));
        ASSERT_TRUE(map->path);
        AgentSetWorldBounds(0, 0, 24576, 24576);
        MissionMsgSend143();
    });
    ASSERT_TRUE(Await([&] { return AsClientValue<bool>([] { return CharCliCtx()->playerControlledChar; }); }));
    // The control made the game view, and the load screen fades out.
    Client([&] {
        EXPECT_TRUE(FrameGetChild(game, UI_GAME_CHILD_VIEW));
        for (int i = 0; i < 8; ++i)
            FrameRender(0.25f);
        EXPECT_FALSE(FrameGetChild(game, UI_GAME_CHILD_LOAD_SCREEN));
    });
    // The server's clock and the client's go on together, frame by frame;
    // each frame the view reports the position.
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            m_agents.Step(50);
            Pump();
            Client([] {
                AgentAdvance(50);
                CharCliReportPosition();
            });
        }
        Pump();
    };
    auto point = [&] {
        return AsClientValue<AgentPoint>([] {
            AgentPoint p;
            AgentGetPoint(&p, 1);
            return p;
        });
    };
    const AgentPoint start = point();
    frames(2);

    // Forward along +y: it keeps walking the line, 500 units and more.
    ASSERT_EQ(AsClientValue<uint32_t>([] { return CharCliMoveDirection(0, 1, 768, 1, 0, true); }), 0u);
    for (int i = 0; i < 200 && point().y - start.y < 500; ++i)
        frames(1);
    const AgentPoint walked = point();
    EXPECT_NEAR(walked.x, start.x, 2.0f);
    EXPECT_GE(walked.y - start.y, 500.0f) << "the server's answers did not hold it back";
    Client([] { EXPECT_TRUE(AgentTrackIsControlled(1)) << "the server agreed with the walk"; });

    // To a point to the side: it arrives and stands.
    const float tx = walked.x + 300, ty = walked.y - 100;
    ASSERT_EQ(AsClientValue<uint32_t>([&] { return CharCliMoveToPoint(tx, ty, 0); }), 0u);
    auto standing = [&] {
        return AsClientValue<bool>([] {
            CVector2 v;
            AgentGetVelocity(&v, 1);
            return v.x == 0 && v.y == 0;
        });
    };
    for (int i = 0; i < 200 && !standing(); ++i)
        frames(1);
    const AgentPoint arrived = point();
    EXPECT_NEAR(arrived.x, tx, 0.5f);
    EXPECT_NEAR(arrived.y, ty, 0.5f);
    Client([] { EXPECT_TRUE(AgentTrackIsControlled(1)); });
    frames(2);

    // What the server heard: the direction order from the start, the point,
    // and reports that end where the character stands; its copy of the
    // character went there too.
    auto floatAt = [](const MprValue& v, unsigned i) {
        float f;
        std::memcpy(&f, v.bytes.data() + 4 * i, 4);
        return f;
    };
    const MprMessage *order = nullptr, *target = nullptr, *last = nullptr;
    unsigned reports = 0;
    // The last report may still be on its way.
    EXPECT_TRUE(Await([&] {
        order = target = last = nullptr;
        reports = 0;
        for (const MprMessage& m : Received()) {
            if (m.id == 67 && !order)
                order = &m;
            if (m.id == 68)
                target = &m;
            if (m.id == 77) {
                last = &m;
                ++reports;
            }
        }
        return last && std::fabs(floatAt(last->values[0], 0) - tx) < 1 &&
               std::fabs(floatAt(last->values[0], 1) - ty) < 1;
    })) << "the last report is where the character stands";
    ASSERT_TRUE(order && target && last);
    EXPECT_EQ(floatAt(order->values[0], 0), start.x);
    EXPECT_EQ(floatAt(order->values[0], 1), start.y);
    EXPECT_EQ(floatAt(order->values[2], 0), 0.0f);
    EXPECT_EQ(floatAt(order->values[2], 1), 768.0f);
    EXPECT_EQ(order->values[3].word, 1u) << "forward";
    EXPECT_EQ(floatAt(target->values[0], 0), tx);
    EXPECT_EQ(floatAt(target->values[0], 1), ty);
    EXPECT_GT(reports, 20u) << "a report for every unit walked in a frame";
    EXPECT_TRUE(TestAwait([&] {
        m_agents.Step(100);
        float sx = 0, sy = 0;
        return m_agents.Position(1, &sx, &sy) && std::fabs(sx - tx) < 1 && std::fabs(sy - ty) < 1;
    })) << "the server's copy walked there too";
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
}

// The local world is heard, on the null sound device that keeps what it
// is asked to play: the player's steps while it walks the meadow and the
// sparrers' blows as they land. The archive holds the walker (the server's
// characters' model, with its footstep keys and sounds) but not the
// composite catalogue, so the player's composite has no skeleton: its view
// is given the walker, as the server's characters have it.
TEST_F(CharCliWorld, TheWalkingPlayerAndTheSparrersAreHeard) {
    TestTempDir dir;
    const std::string script = dir.File("world.txt");
    TestWriteFile(script, TestDataSetText("world_text(layout.MAP_FILE_ID)"));
    GsWorldScript world;
    std::string error;
    ASSERT_TRUE(GsWorldRead(script, m_game.RoutineNames(), &world, &error)) << error;
    m_game.SetWorld(world);
    m_agents.Load(world);
    Start();
    UiTestArchive archive;
    ASSERT_TRUE(archive.Open());
    constexpr uint32_t STEP_SOUND = 0x4000126;
    MdlTestPutArchive(0x4000125, TestRunReference("tools/dataset/models.py", "walker_anims stored"),
                      MDL_STREAM_STORED);
    const std::u16string walker =
        MdlTestPutArchive(164377, TestRunReference("tools/dataset/models.py", "walker stored"), MDL_STREAM_STORED);
    UiTestPrefs prefs;
    UiTestInstall install;  // the login dialog reads the installation's territory
    DownloadSetFileCli(DlmTestConnectedFileCli());
    DownloadEnable(true);
    SndTestReset();
    const GrTestCounts before = GrTestObjectCounts();  // what earlier tests left
    uint32_t game = 0;
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[this, &game, &before] {
        Client([&game] {
            if (game) {
                FrameDestroy(game);
                FrameTestReset();
            }
            AgentDestroyAll(1);
            AgentTestReset();
            ManagerTestReset();
            CompositeSetControlledPlayer(nullptr);
            AvTestReset();
            MapTestReset();
            ModelShutdown();
            ModelTestReset();
            PropContextGet()->nonInteractive = 1;
        });
        DownloadShutdown();
        DownloadSetFileCli(nullptr);
        SndTestReset();
        // Every frame's entries were let go: the footprints' squares too.
        const GrTestCounts left = GrTestObjectCounts();
        EXPECT_EQ(left.models + left.materials + left.textures + left.geosets,
                  before.models + before.materials + before.textures + before.geosets);
    }};
    Client([] { PropContextGet()->nonInteractive = 0; });
    Client([&] {
        FrameInitialize(m_device);
        game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
        UiLoadScreenBegin begin{world.mission, 0, 0};
        FrameBroadcastMsg(UI_MSG_LOAD_SCREEN_BEGIN, &begin, nullptr);
    });
    Connect(1, world.mission);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    Client([] {
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
        CMap* map = MapCurrentGet();
        map->params.rect = {0, 0, 24576, 24576};
        PathDestroy(map->path);
        pathtest::Chunk chunk;
        chunk.maps = {pathtest::Square(1000, 1000, 23576, 23576)};
        map->path = pathtest::Load(pathtest::Write(chunk));
        ASSERT_TRUE(map->path);
        AgentSetWorldBounds(0, 0, 24576, 24576);
        MissionMsgSend143();
    });
    ASSERT_TRUE(Await([&] { return AsClientValue<bool>([] { return CharCliCtx()->playerControlledChar; }); }));
    ASSERT_TRUE(Await([&] { return AsClientValue<bool>([] { return AvFindChar(6) != nullptr; }); }))
        << "the sparrers have their views";
    // Frames as the frame system sends them to the game view: the views
    // follow their agents, play their animations and fire their triggers.
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            m_agents.Step(50);
            Pump();
            Client([] {
                FrameMsgTick tick{0.05f, 0.05f};
                FrameBroadcastInternal(FRAME_MSG_TICK, &tick, nullptr);
                FrameMsgUpdate update{0.05f, 0.05f, nullptr};
                FrameBroadcastInternal(FRAME_MSG_UPDATE, &update, nullptr);
                FrameMsgRender render{0.05f};
                FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
                FrameRender(0.05f);
            });
        }
        Pump();
    };
    frames(2);
    Client([&] {
        auto* player = static_cast<CAvChar*>(AvFindChar(1));
        ASSERT_NE(player, nullptr);
        HModel model = ModelCreate(walker.c_str(), player->GetPosition(), 0, nullptr);
        player->SetModel(model);
        if (player->m_animData)
            AvCharAnimRelease(player->m_animData);
        player->m_animData = AvCharAnimGet(model, false);
        HandleClose(model);
    });
    auto heard = [](uint32_t fileId, uint32_t flags) {
        unsigned n = 0;
        for (const SndNullSound& s : SndTestGetSounds())
            if (ExtractArchiveFileId(s.name, nullptr) == fileId && s.flags == flags)
                ++n;
        return n;
    };
    // Forward for three seconds: the walk's two steps a cycle, loud (the
    // player's own).
    ASSERT_EQ(AsClientValue<uint32_t>([] { return CharCliMoveDirection(0, 1, 768, 1, 0, true); }), 0u);
    frames(60);
    const unsigned steps = heard(STEP_SOUND, AV_SOUND_FLAGS_ONE_SHOT | AV_SOUND_FLAG_LOUD);
    EXPECT_GE(steps, 2u) << "the player's footsteps";
    // The fight's first exchange lands 2 s after it starts; the sparrers
    // are not the player's: their impacts are detached and not loud.
    unsigned impacts = 0;
    for (int i = 0; i < 120 && !impacts; ++i) {
        frames(1);
        impacts = 0;
        for (const SndNullSound& s : SndTestGetSounds())
            if (s.flags == AV_SOUND_FLAGS_SCRIPTED && s.detached)
                ++impacts;
    }
    EXPECT_GE(impacts, 1u) << "the sparrers' blows";
    EXPECT_EQ(SndGetState().plays, unsigned(SndTestGetSounds().size()));
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
}

// The skill bar's requests as the server reads them: use and cancel on a
// game map, assigning in an outpost, swaps by what the two keys hold.
TEST_F(CharCliWorld, SkillBarRequestsReachTheServer) {
    Start();
    ConnectReady();
    Client([] {
        const uint32_t skills[] = {5, 6, 0}, copies[] = {0, 0, 0};
        CharCliOnMsg219(1, 3, skills, copies, 1);
        MissionCliSetMapKind(MISSION_MAP_GAME);
        EXPECT_EQ(CharCliSkillbarUseHotKey(1, 1, 77), 0u);
        EXPECT_EQ(CharCliSkillbarCancelHotKey(1, 0), 0u);
        EXPECT_EQ(CharCliSkillbarAssignHotKey(1, 3, 9, 2), MISSION_MAP_GAME) << "refused: nothing sent";
        MissionCliSetMapKind(MISSION_MAP_OUTPOST);
        EXPECT_EQ(CharCliSkillbarUseHotKey(1, 1, 77), MISSION_MAP_OUTPOST) << "nothing sent";
        EXPECT_EQ(CharCliSkillbarAssignHotKey(1, 3, 9, 2), 0u);
        CharCliSkillbarSwapHotKeys(1, 0, 1);  // both hold a skill
        CharCliSkillbarSwapHotKeys(1, 2, 1);  // only the second
        CharCliSkillbarSwapHotKeys(1, 4, 5);  // neither: nothing sent
        const uint32_t list[] = {9, 8, 9};
        EXPECT_EQ(CharCliSkillbarAssignAll(1, 3, list), 0u);
    });
    ASSERT_TRUE(Await([&] { return Got(99); }));
    std::vector<std::vector<uint32_t>> sent;
    for (const MprMessage& m : Received()) {
        if (m.id < 32 || (m.id > 33 && m.id < 98) || m.id > 101)
            continue;
        std::vector<uint32_t> words{m.id};
        for (const MprValue& v : m.values)
            words.push_back(v.word);
        if (m.id == 99)
            for (size_t i = 0; i + 4 <= m.values.back().bytes.size(); i += 4)
                words.push_back(ByteLoadLe32(m.values.back().bytes.data() + i));
        sent.push_back(words);
    }
    EXPECT_EQ(sent, (std::vector<std::vector<uint32_t>>{{32, 1, 6, 0, 77},
                                                        {33, 1, 5, 0},
                                                        {98, 1, 3, 9, 2},
                                                        {100, 1, 5, 0, 6, 0},
                                                        {101, 1, 5, 0, 2},
                                                        {99, 1, 3, 0, 9, 8, 9}}));
}

// The world script gives the player its skills and its bar; a hot key used
// on a game map reaches the server, whose answer starts its recharge.
TEST_F(CharCliWorld, TheWorldsPlayerHasItsBarAndAUsedHotKeyRecharges) {
    // The script, and the bar the data set's layout gives the player.
    const std::string text = TestDataSetText(
        "world_text() + \"# bar \" + \" \".join(\"%d %d\" % p for p in layout.PLAYER_BAR) + \"\\n\"");
    std::vector<std::pair<uint32_t, uint32_t>> bar;
    {
        const size_t at = text.find("# bar ");
        ASSERT_NE(at, std::string::npos);
        std::istringstream in(text.substr(at + 6));
        for (uint32_t skill, copy; in >> skill >> copy;)
            bar.push_back({skill, copy});
        ASSERT_EQ(bar.size(), CHAR_SKILL_HOTKEYS);
    }
    ASSERT_NO_FATAL_FAILURE(PlayWorld(text));
    Client([] {
        AgentSetWorldBounds(0, 0, 24576, 24576);
        MissionMsgSend143();
    });
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([] { return CharCliCtx()->hotKeyState.FindSorted(1) != nullptr; });
    }));
    // The hot key holding the second copy of the skill the player has twice.
    uint32_t twice = CHAR_SKILL_HOTKEYS;
    Client([&] {
        for (uint32_t k = 0; k < CHAR_SKILL_HOTKEYS; ++k) {
            uint32_t skill = 0, copy = 0;
            CharCliSkillbarGetHotKey(1, k, &skill, &copy);
            EXPECT_EQ(std::make_pair(skill, copy), bar[k]) << k;
            EXPECT_GE(CharCliSkillGetCopies(skill), copy + 1) << k;
            if (copy == 1)
                twice = k;
            EXPECT_EQ(CharCliSkillbarGetRecharge(1, k), 0u) << k;
        }
        ASSERT_LT(twice, CHAR_SKILL_HOTKEYS);
        // The local world is an outpost; the player fights on a game map.
        MissionCliSetMapKind(MISSION_MAP_GAME);
        EXPECT_EQ(CharCliSkillbarUseHotKey(1, twice, 0), 0u);
    });
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([&] { return CharCliSkillbarGetRecharge(1, twice) != 0; });
    }));
    Client([&] {
        const uint32_t left = CharCliSkillbarGetRecharge(1, twice);
        EXPECT_GT(left, 0u);
        EXPECT_LE(left, GS_RECHARGE_SECONDS * 1000);
        for (uint32_t k = 0; k < CHAR_SKILL_HOTKEYS; ++k) {
            if (k != twice)
                EXPECT_EQ(CharCliSkillbarGetRecharge(1, k), 0u) << "only the used copy recharges";
        }
    });
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
    Client(EndViews);
}

}  // namespace

namespace {

// A message the server received as words: its id, then each value's word,
// or its bytes as little-endian words (a byte list of another length byte
// by byte), or a text's length.
std::vector<uint32_t> ReqWords(const MprMessage& m) {
    std::vector<uint32_t> words{m.id};
    for (const MprValue& v : m.values) {
        if (!v.text.empty()) {
            words.push_back(uint32_t(v.text.size()));
        } else if (v.bytes.empty()) {
            words.push_back(v.word);
        } else if (v.bytes.size() % 4 == 0) {
            for (size_t i = 0; i < v.bytes.size(); i += 4)
                words.push_back(ByteLoadLe32(v.bytes.data() + i));
        } else {
            words.insert(words.end(), v.bytes.begin(), v.bytes.end());
        }
    }
    return words;
}

enum ReqState { REQ_NONE, REQ_ALIVE, REQ_DEAD };
constexpr uint32_t REQ_DEAD_CODE = ~(0x10u >> 4);
constexpr uint32_t REQ_ROW_MARK = 0xEE000000;

struct ReqRow {
    const char* what;
    ReqState state;
    uint32_t map;
    uint32_t (*call)();
    uint32_t result;
    std::vector<std::vector<uint32_t>> sent;
};

uint32_t ReqF(float f) {
    return CallLogBits(f);
}

// The skills of the controlled character's bar: hot key k holds skill 20 +
// k, of type 0, 17, 14, 3, 5 (with 0x800000: no stop), 5, and 5 again on
// a recharging hot key.
constexpr uint32_t REQ_SKILL = 20;
constexpr uint32_t REQ_SKILL_TYPES[] = {0, 17, 14, 3, 5, 5, 5};
constexpr uint32_t REQ_QUEST = 40;  // and 41: the quest log's, with and without a position
constexpr uint32_t REQ_STOPPED = 0x100;  // a row's result: the character was stopped
constexpr uint32_t REQ_STAMP = 0xABCDE;
std::vector<ConstSkill> g_reqSkills;
CCharCliChar* g_reqControlled = nullptr;

// The use of hot key k on agent 12, with REQ_STOPPED when the character
// stopped (its velocity stamp moved).
uint32_t ReqUseSkill(uint32_t hotKey) {
    g_reqControlled->m_velocityStamp = REQ_STAMP;
    const uint32_t result = CharSkillUse(g_reqSkills, 3, hotKey, 12, 1);
    return result + (g_reqControlled->m_velocityStamp != REQ_STAMP ? REQ_STOPPED : 0);
}

}  // namespace

namespace {

// The interface tests' reading of a coded string's first text id.
struct CharWorldTexts : UiFixture {
    using UiFixture::CodedTextId;
};

// The progress the data set's layout gives the player, as the world script
// sends it.
struct CharWorldProgress {
    uint32_t quest, flags, value, map;
    float x, y;
    std::vector<uint32_t> stats;
    uint32_t title, titleValue, tier, tierRank;
};

CharWorldProgress CharWorldReadProgress() {
    std::istringstream in(TestDataSetText(
        "\" \".join(str(v) for v in (layout.PLAYER_QUEST, layout.PLAYER_QUEST_FLAGS, layout.PLAYER_QUEST_VALUE, "
        "layout.MISSION) + layout.POND_CENTRE + layout.PLAYER_STATS + (layout.PLAYER_TITLE[0], "
        "layout.PLAYER_TITLE[1][1], layout.PLAYER_TITLE_TIER[0], layout.PLAYER_TITLE_TIER[2]))"));
    CharWorldProgress p{};
    in >> p.quest >> p.flags >> p.value >> p.map >> p.x >> p.y;
    p.stats.resize(CHAR_STATS);
    for (uint32_t& s : p.stats)
        in >> s;
    in >> p.title >> p.titleValue >> p.tier >> p.tierRank;
    EXPECT_TRUE(in) << "the layout's progress";
    return p;
}

}  // namespace

// Every request of the windows, as the game server decodes it, with its
// guards: a row's call under its controlled character (none, alive, dead)
// and map kind, its result, and what reached the server before the row's
// mark (a title selection of its own).
TEST_F(CharCliWorld, RequestsReachTheServerPastTheirGuards) {
    static const uint32_t items[] = {501, 502}, quantities[] = {3, 1}, block[7] = {1, 2, 3, 4, 5, 6, 7};
    static const int32_t knots[] = {1, 2, -1, 3};
    const ReqRow rows[] = {
        // The quest log's requests, on quests it holds (one with a
        // position, one without), with or without a character.
        {"quest command", REQ_NONE, 0, [] { CharCliQuestSendCommand(REQ_QUEST); return 0u; }, 0, {{18, REQ_QUEST}}},
        {"quest description", REQ_ALIVE, 1, [] { CharCliQuestRequestDescription(REQ_QUEST); return 0u; }, 0,
         {{19, REQ_QUEST}}},
        {"active quest cleared", REQ_DEAD, 0, [] { CharCliQuestClearActive(); return 0u; }, 0, {{20}}},
        {"quest made active", REQ_NONE, 1, [] { CharCliQuestSetActive(REQ_QUEST); return 0u; }, 0,
         {{22, REQ_QUEST, 0}}},
        {"quest without a position made active", REQ_NONE, 0,
         [] { CharCliQuestSetActive(REQ_QUEST + 1); return 0u; }, 0, {{22, REQ_QUEST + 1, 1}}},
        {"hero behaviour", REQ_NONE, 0, [] { CharCliHeroSetBehavior(12, 2); return 0u; }, 0, {{23, 12, 2}}},
        {"hero target", REQ_NONE, 0, [] { CharCliHeroSetTarget(12, 30); return 0u; }, 0, {{24, 12, 30}}},
        {"hero target cleared", REQ_NONE, 0, [] { CharCliHeroClearTarget(12); return 0u; }, 0, {{25, 12}}},
        {"hero hot key", REQ_NONE, 0, [] { CharCliSkillbarUseSkill(12, 7); return 0u; }, 0, {{28, 12, 7}}},
        {"agent ping", REQ_NONE, 1, [] { return CharCliSendAgentPing(12, 1.5f, 2.5f, 4); }, 0,
         {{30, 12, ReqF(1.5f), ReqF(2.5f), 4}}},
        {"agent ping in an outpost", REQ_NONE, 0, [] { return CharCliSendAgentPing(12, 1, 2, 4); }, 0, {}},
        {"point ping", REQ_NONE, 1, [] { return CharCliSendPointPing(1.5f, 2.5f, 4); }, 0,
         {{31, ReqF(1.5f), ReqF(2.5f), 4}}},
        {"point ping before a map", REQ_NONE, 2, [] { return CharCliSendPointPing(1, 2, 4); }, 2, {}},
        {"hero joins in an outpost", REQ_NONE, 0, [] { return CharCliHeroAdd(5); }, 0, {{35, 5}}},
        {"hero joins on a game map", REQ_NONE, 1, [] { return CharCliHeroAdd(5); }, 1, {}},
        {"hero leaves", REQ_NONE, 0, [] { return CharCliHeroKick(38); }, 0, {{36, 38}}},
        {"hero leaves on a game map", REQ_NONE, 1, [] { return CharCliHeroKick(5); }, 1, {}},
        {"look cleared in an outpost", REQ_NONE, 0, [] { CharCliHeroClearPlayerLook(5); return 0u; }, 0,
         {{36, 5}, {92, 5, 0}}},
        {"look cleared on a game map", REQ_NONE, 1, [] { CharCliHeroClearPlayerLook(5); return 0u; }, 0,
         {{92, 5, 0}}},
        {"look applied", REQ_NONE, 0, [] { CharCliHeroApplyPlayerLook(5, 2); return 0u; }, 0,
         {{36, 5}, {92, 5, 3}}},
        {"observer camera", REQ_NONE, 0, [] { CharCliSendObserveCommand(1); return 0u; }, 0, {{37, 1}}},
        {"effect command", REQ_NONE, 0, [] { CharCliSendEffectCommand(12, 9); return 0u; }, 0, {{38, 12, 9}}},
        {"effect command 2", REQ_NONE, 0, [] { CharCliSendEffectCommand2(12, 9); return 0u; }, 0, {{39, 12, 9}}},
        {"agent action", REQ_NONE, 0, [] { CharCliSendAgentAction(3, 12); return 0u; }, 0, {{40, 3, 12}}},
        {"skill monitor", REQ_NONE, 0, [] { CharCliSendSkillMonitor(12, 9); return 0u; }, 0, {{42, 12, 9}}},
        {"weapon set", REQ_NONE, 0, [] { CharCliSendWeaponSet(12, 8, 9); return 0u; }, 0, {{43, 12, 8, 9}}},
        {"attack", REQ_ALIVE, 1, [] { return CharCliSendCoreAction44(12, 1); }, 0, {{44, 12, 1}}},
        {"attack in an outpost", REQ_ALIVE, 0, [] { return CharCliSendCoreAction44(12, 1); }, 0, {}},
        {"attack without a character", REQ_NONE, 1, [] { return CharCliSendCoreAction44(12, 1); }, 1, {}},
        {"cancel", REQ_ALIVE, 0, [] { return CharCliSendCancel(); }, 0, {{46}}},
        {"cancel when dead", REQ_DEAD, 0, [] { return CharCliSendCancel(); }, REQ_DEAD_CODE, {}},
        {"effect cancel", REQ_DEAD, 0, [] { return CharCliSendEffectCancel(9); }, 0, {{47, 9}}},
        {"effect cancel without a character", REQ_NONE, 0, [] { return CharCliSendEffectCancel(9); }, 1, {}},
        {"minimap drawing", REQ_NONE, 0, [] { CharCliSendMinimapDrawing(6, 2, knots); return 0u; }, 0,
         {{49, 6, 2, 0x00020001, 0x0003FFFF}}},
        {"interact", REQ_NONE, 1, [] { return CharCliSendInteract(9, 1); }, 0, {{50, 9, 1}}},
        {"interact with the map kind", REQ_NONE, 1, [] { return CharCliSendInteract(9); }, 0, {{50, 9, 1}}},
        {"interact in an outpost", REQ_NONE, 0, [] { return CharCliSendInteract(9); }, 0, {}},
        {"drop holding nothing", REQ_ALIVE, 0, [] { return CharCliDropBundle(); }, 1, {}},
        {"drop holding something", REQ_ALIVE, 0,
         [] {
             g_reqControlled->m_holdState = CHAR_HOLD_STATE_HOLDING;
             const uint32_t result = CharCliDropBundle();
             g_reqControlled->m_holdState = 0;
             return result;
         },
         0, {{52}}},
        {"message 53", REQ_NONE, 0, [] { CharCliSendMsg53(9); return 0u; }, 0, {{53, 9}}},
        {"use item", REQ_NONE, 0, [] { CharCliUseItem(501); return 0u; }, 0, {{54, 501}}},
        {"use item on an agent", REQ_NONE, 0, [] { CharCliUseItemOnAgent(12, 501); return 0u; }, 0, {{55, 12, 501}}},
        {"swap weapon set", REQ_NONE, 0, [] { CharCliSwapWeaponSet(2); return 0u; }, 0, {{56, 2}}},
        {"follow", REQ_ALIVE, 0, [] { return CharCliSendCoreAction57(12); }, 0, {{57, 12}}},
        {"follow when dead", REQ_DEAD, 0, [] { return CharCliSendCoreAction57(12); }, REQ_DEAD_CODE, {}},
        {"service order", REQ_ALIVE, 0, [] { return CharCliSendServiceOrder(9, 1, 2, items); }, 0,
         {{58, 9, 1, 2, 501, 502}}},
        {"vendor adjust", REQ_ALIVE, 0, [] { return CharCliSendVendorAdjust(9, 1, 8); }, 0, {{59, 9, 1, 8}}},
        {"vendor register", REQ_ALIVE, 0, [] { return CharCliSendVendorRegister(9, u"Shop", u"TAG"); }, 0,
         {{60, 9, 4, 3}}},
        {"vendor emblem", REQ_ALIVE, 0, [] { return CharCliSendVendorEmblem(9, block); }, 0,
         {{62, 9, 1, 2, 3, 4, 5, 6, 7}}},
        {"interact with an agent", REQ_ALIVE, 0, [] { return CharCliSendCoreAction63(12, 1); }, 0, {{63, 12, 1}}},
        {"dialog choice", REQ_ALIVE, 0, [] { return CharCliSendDialogChoice(4); }, 0, {{65, 4}}},
        {"dialog choice without a character", REQ_NONE, 0, [] { return CharCliSendDialogChoice(4); }, 1, {}},
        {"skill place", REQ_ALIVE, 0, [] { return CharCliSendSkillPlace(4); }, 0, {{66, 4}}},
        {"use a gadget", REQ_ALIVE, 0, [] { return CharCliSendCoreAction69(12, 0); }, 0, {{69, 12, 0}}},
        {"deck skill", REQ_NONE, 0, [] { CharCliSendDeckSkill(9, 1); return 0u; }, 0, {{71, 9, 1}}},
        {"agent command 72", REQ_NONE, 0, [] { CharCliSendAgentCommand72(12); return 0u; }, 0, {{72, 12}}},
        {"map travel", REQ_NONE, 0, [] { CharCliSendMapTravel(3); return 0u; }, 0, {{73, 3}}},
        {"message 74", REQ_NONE, 0, [] { CharCliSendMsg74(9); return 0u; }, 0, {{74, 9}}},
        {"agent command 79", REQ_ALIVE, 0, [] { return CharCliSendAgentCommand79(12); }, 0, {{79, 12}}},
        {"merchant request", REQ_ALIVE, 0, [] { return CharCliSendMerchantRequest(2); }, 0, {{81, 2}}},
        {"merchant quote", REQ_ALIVE, 0, [] { return CharCliSendMerchantQuote(2, 1, 100, 1, items, 0, 1, items + 1); },
         0, {{82, 2, 1, 100, 1, 501, 0, 1, 502}}},
        {"account name", REQ_ALIVE, 0, [] { return CharCliSendAccountNameSet(1, u"Name"); }, 0, {{84, 1, 4}}},
        {"item command", REQ_NONE, 0, [] { CharCliItemCommand(1, 300, 2); return 0u; }, 0, {{85, 1, 300, 2}}},
        {"item agent command", REQ_NONE, 0, [] { CharCliItemAgentCommand(12, 1, 300, 2); return 0u; }, 0,
         {{86, 12, 1, 300, 2}}},
        {"pick up", REQ_ALIVE, 0, [] { return CharCliSendCoreAction87(12, 1); }, 0, {{87, 12, 1}}},
        {"agent command 88", REQ_ALIVE, 0, [] { return CharCliSendAgentCommand88(12, 9); }, 0, {{88, 12, 9}}},
        {"NPC interact", REQ_ALIVE, 0, [] { return CharCliSendNpcInteract(9); }, 0, {{89, 9}}},
        {"NPC interact when dead", REQ_DEAD, 0, [] { return CharCliSendNpcInteract(9); }, REQ_DEAD_CODE, {}},
        {"NPC choice", REQ_NONE, 0, [] { CharCliSendNpcChoice(9); return 0u; }, 0, {{91, 9}}},
        {"attribute tip", REQ_NONE, 0, [] { CharCliSendAttribTip(8, 9); return 0u; }, 0, {{93, 8, 9}}},
        {"title", REQ_NONE, 0, [] { CharCliTitleSelect(9); return 0u; }, 0, {{94, 9}}},
        {"title cleared", REQ_NONE, 0, [] { CharCliTitleClear(); return 0u; }, 0, {{95}}},
        {"capture cancelled", REQ_NONE, 0, [] { CharCliSkillCaptureCancel(); return 0u; }, 0, {{96}}},
        {"capture", REQ_NONE, 0, [] { CharCliSkillCaptureSelect(9); return 0u; }, 0, {{97, 9}}},
        {"create command", REQ_NONE, 0, [] { CharCliSendCreateCommand(2, 7); return 0u; }, 0, {{102, 2, 7}}},
        {"vote", REQ_NONE, 0, [] { CharCliSendVote(u"Demo", 5); return 0u; }, 0, {{199, 4, 5}}},
        // Skills: types 0 and 17 refused, 14 sent as 45, 3 and the flag
        // 0x800000 without a stop; the copy is pending; a recharging hot
        // key answers its time; nothing outside a game map.
        {"skill of type 0", REQ_ALIVE, 1, [] { return ReqUseSkill(0); }, 1, {}},
        {"skill of type 17", REQ_ALIVE, 1, [] { return ReqUseSkill(1); }, 1, {}},
        {"skill of type 14", REQ_ALIVE, 1, [] { return ReqUseSkill(2); }, REQ_STOPPED, {{45, 22, 0, 12, 1}}},
        {"skill of type 3", REQ_ALIVE, 1, [] { return ReqUseSkill(3); }, 0, {{76, 23, 0, 12, 1}}},
        {"skill flagged to keep moving", REQ_ALIVE, 1, [] { return ReqUseSkill(4); }, 0, {{76, 24, 0, 12, 1}}},
        {"skill of type 5", REQ_ALIVE, 1,
         [] { return ReqUseSkill(5) + (CharCliSkillbarIsPending(3, 5) ? 0x1000u : 0); }, REQ_STOPPED + 0x1000,
         {{76, 25, 0, 12, 1}}},
        {"skill recharging", REQ_ALIVE, 1,
         [] {
             const uint32_t result = ReqUseSkill(6);
             return result && result == CharCliSkillbarGetRecharge(3, 6) ? 1u : 0u;
         },
         1, {}},
        {"skill in an outpost", REQ_ALIVE, 0, [] { return ReqUseSkill(5); }, 0, {}},
        {"skill when dead", REQ_DEAD, 1, [] { return ReqUseSkill(5); }, REQ_DEAD_CODE, {}},
        {"skill without a character", REQ_NONE, 1, [] { return ReqUseSkill(5); }, 1, {}},
        // Transactions: quantities equal to the items' are dropped (80);
        // receive quantities alone give 83 with give bytes of 1.
        {"transaction", REQ_ALIVE, 0,
         [] { return CharCliTransactionRequest(1, 100, 2, items, nullptr, 0, 1, items, nullptr); }, 0,
         {{80, 1, 100, 2, 501, 502, 0, 1, 501}}},
        {"transaction with the items' quantities", REQ_ALIVE, 0,
         [] {
             const uint32_t same[] = {1, 1};
             return CharCliTransactionRequest(1, 100, 2, items, same, 0, 0, nullptr, nullptr);
         },
         0, {{80, 1, 100, 2, 501, 502, 0, 0, 0}}},
        {"transaction with quantities", REQ_ALIVE, 0,
         [] { return CharCliTransactionRequest(1, 100, 2, items, quantities, 0, 1, items, quantities); }, 0,
         {{83, 1, 100, 2, 501, 502, 2, 3, 1, 0, 1, 501, 1, 3}}},
        {"transaction with receive quantities", REQ_ALIVE, 0,
         [] { return CharCliTransactionRequest(1, 100, 2, items, nullptr, 0, 1, items, quantities); }, 0,
         {{83, 1, 100, 2, 501, 502, 2, 1, 1, 0, 1, 501, 1, 3}}},
        {"transaction when dead", REQ_DEAD, 0,
         [] { return CharCliTransactionRequest(1, 100, 0, nullptr, nullptr, 0, 0, nullptr, nullptr); },
         REQ_DEAD_CODE, {}},
    };
    StartAsGameThread();
    ConnectReady();
    Client([&] {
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
        ASSERT_NE(CharCliCtx()->playerControlledChar, nullptr);
        // The items of the transactions hold one each.
        for (uint32_t item : items) {
            ItemCliTestItem record{};
            record.data.fileId = 1;
            ItemCliTestPutItem(item, record);
        }
        const uint32_t zero[5] = {};
        CharCliOnMsg115(5, 1, 1, 2, 0, 0, 0, 0, 0, zero, zero, nullptr);
        CCharCliChar* controlled = CharCliCtx()->playerControlledChar;
        g_reqControlled = controlled;
        g_reqSkills.assign(ConstSkillGetTable().begin(), ConstSkillGetTable().end());
        uint32_t barSkills[8] = {}, barCopies[8] = {};
        for (uint32_t k = 0; k < std::size(REQ_SKILL_TYPES); ++k) {
            g_reqSkills[REQ_SKILL + k].type = REQ_SKILL_TYPES[k];
            g_reqSkills[REQ_SKILL + k].flags = k == 4 ? 0x800000 : 0;
            barSkills[k] = REQ_SKILL + k;
        }
        CharCliOnMsg219(3, 7, barSkills, barCopies, 1);
        const GamePositionRecord questPos{1.5f, 2.5f, 0, 0};
        CharCliOnMsg73(REQ_QUEST, &questPos, 9, 0, u"", u"", u"", 0);
        CharCliOnMsg80(REQ_QUEST + 1, 0, u"", u"", u"", 0);
        CharCliOnMsg230(3, REQ_SKILL + 6, 0, 60);  // skill 26 recharges for a minute
        CharMsgSend94(REQ_ROW_MARK - 1);  // the rows start here
        for (uint32_t row = 0; row < std::size(rows); ++row) {
            const ReqRow& r = rows[row];
            MissionCliSetMapKind(r.map);
            CharCliOnMsg241(3, r.state == REQ_DEAD ? 0x10 : 0);
            CharCliCtx()->playerControlledChar = r.state == REQ_NONE ? nullptr : controlled;
            EXPECT_EQ(r.call(), r.result) << r.what;
            CharCliCtx()->playerControlledChar = controlled;
            CharMsgSend94(REQ_ROW_MARK + row);
        }
        MissionCliSetMapKind(2);
    });
    const uint32_t last = REQ_ROW_MARK + uint32_t(std::size(rows)) - 1;
    ASSERT_TRUE(Await([&] {
        for (const MprMessage& m : Received())
            if (m.id == 94 && !m.values.empty() && m.values[0].word == last)
                return true;
        return false;
    }));
    std::vector<std::vector<uint32_t>> sent;
    uint32_t row = 0;
    bool started = false;
    for (const MprMessage& m : Received()) {
        if (!started) {
            started = m.id == 94 && !m.values.empty() && m.values[0].word == REQ_ROW_MARK - 1;
            continue;
        }
        if (m.id == 94 && !m.values.empty() && m.values[0].word >= REQ_ROW_MARK) {
            ASSERT_LT(row, std::size(rows));
            EXPECT_EQ(sent, rows[row].sent) << rows[row].what;
            sent.clear();
            ++row;
        } else if (m.id != 77) {  // the position reports of the walk are not the rows'
            sent.push_back(ReqWords(m));
        }
    }
    EXPECT_EQ(row, std::size(rows));
    Client([] {
        ItemCliResetRecords();
        EndViews();
    });
}

// The world script gives the player its quest on the meadow's map, the
// explored part of the world map, its missions, statistics and a title;
// the quest log's requests reach the server.
TEST_F(CharCliWorld, TheWorldScriptGivesTheProgressAndTheQuestLogsRequestsReachTheServer) {
    const CharWorldProgress want = CharWorldReadProgress();
    ASSERT_NO_FATAL_FAILURE(PlayWorldReady());
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([] { return CharCliCtx()->titleTiers.Count() != 0; });
    }));
    Client([&] {
        uint32_t cursor = 0;
        EXPECT_EQ(CharCliQuestEnum(&cursor), want.quest);
        EXPECT_EQ(CharCliQuestEnum(&cursor), CHAR_QUEST_NONE);
        uint32_t quest, map;
        CharCliPoint pos;
        ASSERT_TRUE(CharCliQuestGetActive(&quest, &pos, &map));
        EXPECT_EQ(quest, want.quest);
        EXPECT_EQ(map, want.map);
        EXPECT_EQ(pos.x, want.x);
        EXPECT_EQ(pos.y, want.y);
        EXPECT_EQ(CharCliQuestGetInfo(quest).flags, want.flags | CHAR_CHALLENGE_FLAG_DESC_FILLED);
        EXPECT_EQ(CharWorldTexts::CodedTextId(CharCliQuestGetInfo(quest).text1), 6001u);
        CharCliQuestDescription desc;
        ASSERT_TRUE(CharCliQuestGetDescription(quest, &desc));
        EXPECT_EQ(desc.value, want.value) << "the u16 of the wire, widened";
        EXPECT_EQ(CharWorldTexts::CodedTextId(desc.description2), 6005u);
        // The first group of 16 rows explored from cell 96 on, the second not.
        uint32_t x, y;
        CharCliGetMapDims(&x, &y);
        EXPECT_EQ(x, 64u);
        EXPECT_EQ(y, 32u);
        const CBitArray& bits = CharCliGetMapBits();
        ASSERT_EQ(bits.Count(), 64u);
        for (uint32_t w = 0; w < 64; ++w)
            EXPECT_EQ(bits[w], w >= 3 && w < 32 ? 0xFFFFFFFFu : 0u) << w;
        EXPECT_EQ(CharCliGetMissionProgress(12), 2u) << "the meadow's mission";
        EXPECT_EQ(CharCliGetMissionProgressAlt(40), 3u);
        EXPECT_TRUE(CharCliGetMissionBitArray5().BitTest(3));
        for (uint32_t s = 0; s < CHAR_STATS; ++s)
            EXPECT_EQ(CharCliGetStat(s), want.stats[s]) << s;
        EXPECT_EQ(CharCliTitleGetValue(want.title), want.titleValue);
        EXPECT_EQ(CharCliTitleTierGet(want.tier).rank, want.tierRank);
        EXPECT_EQ(CharWorldTexts::CodedTextId(CharCliTitleTierGetName(want.tier, 0, 0)), 6008u);

        CharCliQuestSendCommand(quest);
        CharCliQuestRequestDescription(quest);
        CharCliQuestSetActive(quest);
        CharCliQuestClearActive();
    });
    ASSERT_TRUE(Await([&] { return Got(20); }));
    std::vector<std::vector<uint32_t>> sent;
    for (const MprMessage& m : Received()) {
        if (m.id < 18 || m.id > 22)
            continue;
        std::vector<uint32_t> words{m.id};
        for (const MprValue& v : m.values)
            words.push_back(v.word);
        sent.push_back(words);
    }
    EXPECT_EQ(sent, (std::vector<std::vector<uint32_t>>{
                        {18, want.quest}, {19, want.quest}, {22, want.quest, 0}, {20}}));
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"Char:")) << "no line was refused";
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
    Client(EndViews);
}

// Watching: the server's focus on one of the world's agents ranks the
// players' teams round it and hands the views the agent; a focus on a
// marker the client does not hold ranks nothing and stops the ranking.
TEST_F(CharCliWorld, TheServersObserverFocusReachesTheViewsAndTheRanking) {
    ASSERT_NO_FATAL_FAILURE(PlayWorldReady());
    ASSERT_TRUE(Await([&] { return AsClientValue<bool>([] { return CharCliCtx()->playerControlledChar; }); }));
    auto focus = [&](uint16_t id, uint32_t target) {
        MprMessage m;
        m.id = id;
        m.values.resize(2);
        m.values[0].word = target;
        m.values[1].word = 0;
        m_game.Send(m);
    };
    focus(173, 2);
    ASSERT_TRUE(Await([&] { return AsClientValue<bool>([] { return CharCliCtx()->observer.observedAgent == 2; }); }));
    Client([] {
        EXPECT_EQ(AvGetControlledAgent(), 2u);
        const CCharCliObserver& o = CharCliCtx()->observer;
        ASSERT_EQ(o.teams.Count(), 1u) << "the player's team";
        EXPECT_EQ(o.teams[0].score, 1.0f) << "the player stands within 1250 of agent 2";
        EXPECT_TRUE(o.IsLinked());
    });
    focus(174, 9);
    ASSERT_TRUE(Await([&] { return AsClientValue<bool>([] { return CharCliCtx()->observer.observedMarker == 9; }); }));
    Client([] { EXPECT_FALSE(CharCliCtx()->observer.IsLinked()); });
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
    Client(EndViews);
}

namespace {

// What the windows hear of the server's texts in the local world: the
// chat lines, dialog buttons, reward notices and the small forwards whose
// dispatch reshapes the message.
struct CharWorldHeard {
    uint32_t msgId;
    std::vector<uint32_t> words;
    std::u16string text;
};
std::vector<CharWorldHeard> g_charWorldHeard;  // the client's thread only

int CharWorldHearProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    CharWorldHeard h{hdr->msgId, {}, {}};
    switch (hdr->msgId) {
    case UI_MSG_COMM_CHAT_LINE: {
        auto* p = static_cast<const CommChatLine*>(msg);
        h.words = {p->channel};
        h.text = p->text;
        break;
    }
    case UI_MSG_CHAR_DIALOG_BUTTON: {
        auto* p = static_cast<const CharUiDialogButton*>(msg);
        h.words = {p->value};
        h.text = p->text ? p->text : u"";
        break;
    }
    case UI_MSG_CHAR_REWARD_NOTICE: {
        auto* p = static_cast<const CharUiReward*>(msg);
        h.words = {p->count, p->words[0]};
        for (uint32_t i = 0; i < p->count; ++i)
            h.words.insert(h.words.end(), {p->entries[i].kind, p->entries[i].a, p->entries[i].b, p->entries[i].c});
        h.text = p->text ? p->text : u"";
        break;
    }
    case UI_MSG_CHAR_MINIMAP_DRAW: {
        auto* p = static_cast<const CharUiMinimapDraw*>(msg);
        h.words = {p->a, p->b, p->count};
        for (uint32_t i = 0; i < p->count; ++i)
            h.words.insert(h.words.end(), {uint32_t(p->knots[i].x), uint32_t(p->knots[i].y)});
        break;
    }
    case UI_MSG_CHAR_ENTRIES_120: {
        auto* p = static_cast<const CharUiEntries120*>(msg);
        h.words = {p->value, p->count};
        h.words.insert(h.words.end(), p->entries, p->entries + 30 * p->count);
        break;
    }
    case UI_MSG_CHAR_SERVER_LINE: {
        auto* p = static_cast<const CharMsg126Record*>(msg);
        h.words = {p->kind, p->a, p->b};
        h.text = p->text ? p->text : u"";
        break;
    }
    case UI_MSG_CHAR_LISTS_BOTH:
        h.words = {static_cast<const CharUiListsBoth*>(msg)->count1,
                   static_cast<const CharUiListsBoth*>(msg)->count0};
        break;
    default:
        return FrameDefProc(hdr, msg, out);
    }
    g_charWorldHeard.push_back(std::move(h));
    return FrameDefProc(hdr, msg, out);
}

std::vector<CharWorldHeard> CharWorldHeardOf(uint32_t msgId) {
    std::vector<CharWorldHeard> out;
    for (const CharWorldHeard& h : g_charWorldHeard)
        if (h.msgId == msgId)
            out.push_back(h);
    return out;
}

MprValue CharWorldWord(uint32_t word) {
    MprValue v;
    v.word = word;
    return v;
}

}  // namespace

// The local world's server speaks once the player is in: the welcome line
// reaches the chat line, the NPC dialog its buttons, the reward notice its
// entry and text. Then the server re-initialises the agents (172): the
// game view stays the one it was (the game UI frame logs the second
// report) and the next position report goes out though nothing moved.
// Messages the dispatch reshapes reach the windows as the server meant.
TEST_F(CharCliWorld, TheServerSpeaksAndReinitialisesTheAgents) {
    TestTempDir dir;
    const std::string script = dir.File("world.txt");
    TestWriteFile(script, TestDataSetText("world_text(layout.MAP_FILE_ID)"));
    GsWorldScript world;
    std::string error;
    ASSERT_TRUE(GsWorldRead(script, m_game.RoutineNames(), &world, &error)) << error;
    m_game.SetWorld(world);
    m_agents.Load(world);
    Start();
    UiTestArchive archive;
    ASSERT_TRUE(archive.Open());
    UiTestPrefs prefs;
    UiTestInstall install;  // the login dialog reads the installation's territory
    DownloadSetFileCli(DlmTestConnectedFileCli());
    DownloadEnable(true);
    uint32_t game = 0;
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[this, &game] {
        Client([&game] {
            g_charWorldHeard.clear();
            if (game) {
                FrameDestroy(game);
                FrameTestReset();
            }
            AgentDestroyAll(1);
            AgentTestReset();
            ManagerTestReset();
            CompositeSetControlledPlayer(nullptr);
            MapTestReset();
            PropContextGet()->nonInteractive = 1;
        });
        DownloadShutdown();
        DownloadSetFileCli(nullptr);
    }};
    Client([] { PropContextGet()->nonInteractive = 0; });
    Client([&] {
        FrameInitialize(m_device);
        g_charWorldHeard.clear();
        game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
        const uint32_t listener = FrameCreate(0, 0, 3, CharWorldHearProc, nullptr);
        for (uint32_t id : {UI_MSG_COMM_CHAT_LINE, uint32_t(UI_MSG_CHAR_DIALOG_BUTTON),
                            uint32_t(UI_MSG_CHAR_REWARD_NOTICE), uint32_t(UI_MSG_CHAR_MINIMAP_DRAW),
                            uint32_t(UI_MSG_CHAR_ENTRIES_120), uint32_t(UI_MSG_CHAR_SERVER_LINE),
                            uint32_t(UI_MSG_CHAR_LISTS_BOTH)})
            FrameRegisterMsg(listener, id);
        UiLoadScreenBegin begin{world.mission, 0, 0};
        FrameBroadcastMsg(UI_MSG_LOAD_SCREEN_BEGIN, &begin, nullptr);
    });
    Connect(1, world.mission);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    Client([] {
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
        MapCurrentGet()->params.rect = {0, 0, 24576, 24576};
        AgentSetWorldBounds(0, 0, 24576, 24576);
        MissionMsgSend143();
    });
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([] { return !CharWorldHeardOf(UI_MSG_CHAR_REWARD_NOTICE).empty(); });
    }));
    // A second play of the [ready] lines may still be on its way: wait
    // until every play that began is whole.
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([] {
            const size_t plays = CharWorldHeardOf(UI_MSG_CHAR_REWARD_NOTICE).size();
            return CharWorldHeardOf(UI_MSG_CHAR_DIALOG_BUTTON).size() == 2 * plays;
        });
    }));
    Client([] {
        // The world plays its [ready] lines once for each ready message: the
        // client's own handshake and the one sent above can both reach the
        // server on a slow machine. Each play brings one welcome, two
        // buttons and one reward notice.
        const std::vector<CharWorldHeard> rewards = CharWorldHeardOf(UI_MSG_CHAR_REWARD_NOTICE);
        ASSERT_GE(rewards.size(), 1u);
        const size_t plays = rewards.size();
        // Player 1's welcome line on channel 0: the text, then the text of
        // its appearance's slot 6.
        // (The world's other chat lines are the title module's.)
        const uint32_t slot6 = CharCliAppearanceGetSlot(6, CharCliPlayerGetAppearance(1).appearance);
        const std::u16string welcome = TextBuildCodedId(6010);
        const std::u16string line = TextAppendCodedId(welcome.c_str(), slot6 ? 10 : 11);
        size_t welcomes = 0;
        for (const CharWorldHeard& heard : CharWorldHeardOf(UI_MSG_COMM_CHAT_LINE))
            welcomes += heard.text == line && heard.words == std::vector<uint32_t>{0};
        EXPECT_EQ(welcomes, plays);
        // The dialog's two buttons, kept in order.
        const std::vector<CharWorldHeard> buttons = CharWorldHeardOf(UI_MSG_CHAR_DIALOG_BUTTON);
        ASSERT_EQ(buttons.size(), 2 * plays);
        EXPECT_EQ(buttons[0].words, (std::vector<uint32_t>{1}));
        EXPECT_EQ(buttons[0].text, std::u16string(TextBuildCodedId(25)));
        EXPECT_EQ(buttons[1].words, (std::vector<uint32_t>{2}));
        uint32_t cursor = 0;
        CharUiDialogButton button;
        EXPECT_TRUE(CharCliDialogButtonEnum(&cursor, &button));
        EXPECT_TRUE(CharCliDialogButtonEnum(&cursor, &button));
        EXPECT_EQ(button.value, 2u);
        // The reward notice: one entry and its text.
        EXPECT_EQ(rewards[0].words, (std::vector<uint32_t>{1, 0, 4, 250, 0, 2}));
        EXPECT_EQ(rewards[0].text, std::u16string(TextBuildCodedId(6011)));
        EXPECT_EQ(CharCliCtx()->noticeEntries.Count(), 0u);
    });
    ASSERT_TRUE(Await([&] { return AsClientValue<bool>([] { return CharCliCtx()->playerControlledChar; }); }));
    const uint32_t view = AsClientValue<uint32_t>([&] { return FrameGetChild(game, UI_GAME_CHILD_VIEW); });
    ASSERT_TRUE(view);
    // The first report after the control goes out; one more sends
    // nothing new...
    auto reports = [&] {
        unsigned n = 0;
        for (const MprMessage& m : Received())
            n += m.id == 77;
        return n;
    };
    Client([] { CharCliReportPosition(); });
    ASSERT_TRUE(Await([&] { return reports() >= 1; }));
    const unsigned before = reports();
    Client([] {
        CharCliReportPosition();
        EXPECT_NE(CharCliCtx()->lastPosition.x, CHAR_POINT_NONE);
    });
    MprMessage reinit;
    reinit.id = 172;
    m_game.Send(reinit);
    TestLogRead(m_log);
    ASSERT_TRUE(Await([&] { return AsClientValue<bool>([] { return CharCliCtx()->lastPosition.x == CHAR_POINT_NONE; }); }));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"the agents were reported ready twice"));
    EXPECT_EQ(AsClientValue<uint32_t>([&] { return FrameGetChild(game, UI_GAME_CHILD_VIEW); }), view);
    // ...and after 172 the next one goes out (on a slow machine a report
    // of the view's own frame may go out beside it).
    Client([] { EXPECT_EQ(CharCliReportPosition(), 0u); });
    EXPECT_TRUE(Await([&] { return reports() >= before + 1; }));

    // The dispatch's shapes: 146's knot word {x low, y high} is two signed
    // halves; 120's items are 30 words, word 2 is 20, word 8 is 2 when the
    // last field is not 0; 225's first field 2 names list 1; 269 (the
    // gadget channel) is 126's line.
    MprMessage m146;
    m146.id = 146;
    m146.values = {CharWorldWord(1), CharWorldWord(2), CharWorldWord(1), {}};
    m146.values[3].bytes = {0xFF, 0xFF, 0x00, 0x80};
    m_game.Send(m146);
    MprMessage m120;
    m120.id = 120;
    m120.values = {CharWorldWord(3), CharWorldWord(1)};
    m120.values[1].items = {{CharWorldWord(1), CharWorldWord(2), CharWorldWord(3), CharWorldWord(4), CharWorldWord(5)}};
    m_game.Send(m120);
    MprMessage m225;
    m225.id = 225;
    m225.values = {CharWorldWord(2), CharWorldWord(2), {}};
    m225.values[2].bytes = {1, 0, 0, 0, 2, 0, 0, 0};
    m_game.Send(m225);
    MprMessage m213;
    m213.id = 213;
    m_game.Send(m213);
    MprMessage m269;
    m269.id = 269;
    m269.values = {CharWorldWord(1), {}, CharWorldWord(2), CharWorldWord(3)};
    m269.values[1].text = TextBuildCodedId(6010);
    m_game.Send(m269);
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([] { return !CharWorldHeardOf(UI_MSG_CHAR_SERVER_LINE).empty(); });
    }));
    Client([] {
        const std::vector<CharWorldHeard> knots = CharWorldHeardOf(UI_MSG_CHAR_MINIMAP_DRAW);
        ASSERT_EQ(knots.size(), 1u);
        EXPECT_EQ(knots[0].words, (std::vector<uint32_t>{1, 2, 1, 0xFFFFFFFF, 0xFFFF8000}));
        const std::vector<CharWorldHeard> items = CharWorldHeardOf(UI_MSG_CHAR_ENTRIES_120);
        ASSERT_EQ(items.size(), 1u);
        ASSERT_EQ(items[0].words.size(), 32u);
        EXPECT_EQ(items[0].words[0], 3u);
        EXPECT_EQ(items[0].words[2 + 0], 1u);
        EXPECT_EQ(items[0].words[2 + 2], 20u);
        EXPECT_EQ(items[0].words[2 + 3], 2u);
        EXPECT_EQ(items[0].words[2 + 8], 2u);
        const std::vector<CharWorldHeard> lists = CharWorldHeardOf(UI_MSG_CHAR_LISTS_BOTH);
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].words, (std::vector<uint32_t>{2, 0})) << "list 1 has both numbers";
        const std::vector<CharWorldHeard> lines = CharWorldHeardOf(UI_MSG_CHAR_SERVER_LINE);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].words, (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(lines[0].text, std::u16string(TextBuildCodedId(6010)));
    });
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
}
