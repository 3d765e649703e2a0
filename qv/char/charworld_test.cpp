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
#include "qv/char/charmsg.h"
#include "qv/char/charobj.h"
#include "qv/char/charpet.h"
#include "engine/agent/agenttest.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/path/pathtest.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "qv/composite/composite.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charplayer.h"
#include "qv/char/charskill.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partycli.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgametest.h"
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
    // The script as the data set writes it as world.txt.
    ASSERT_NO_FATAL_FAILURE(PlayWorld(TestDataSetText("world_text()")));
    TestLogRead(m_log);
    // The meadow's rectangle, as its load gives the agents.
    Client([] {
        AgentSetWorldBounds(0, 0, 24576, 24576);
        MissionMsgSend143();
    });
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([] {
            const CharCliCharRecord* record = CharCliCharRecordFind(1);
            return CharCliCtx()->displays.Count() == 5 && record && record->levelOverride == 20 &&
                   CharCliCtx()->playerControlledChar && PartyCliGetPlayerPartyId() == 1;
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
    // Frames as the game view draws them: the views follow their agents,
    // play their animations and fire their triggers.
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            m_agents.Step(50);
            Pump();
            Client([] { FrameRender(0.05f); });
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
