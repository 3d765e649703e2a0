// The agent channel against the local game server on loopback: the
// server's messages reach the worlds their table names, the clocks follow
// its time messages, the client tells it when they stall, and the world
// script's agents walk as the server's agent world moves them.
#include <cmath>

#include "engine/agent/agentint.h"
#include "qv/agent/agentstall.h"
#include "qv/char/charmsggen.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgametest.h"
#include "qv/net/gamemsg.h"
#include "tools/gameserver/gsagents.h"

namespace {

void AgtNetNotify(const AgentNotify*) {}
void AgtNetFactory(uint32_t, uint32_t, void*, AgentNotifyFunc* func, void**, float*, uint32_t*) {
    *func = AgtNetNotify;
}

MprValue AgtNetPoint(float x, float y) {
    std::vector<uint8_t> b(8);
    uint32_t u;
    std::memcpy(&u, &x, 4);
    ByteStoreLe32(&b[0], u);
    std::memcpy(&u, &y, 4);
    ByteStoreLe32(&b[4], u);
    return MprBytes(b);
}

uint32_t AgtNetBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A standing character's create, as the server's letter code takes it.
MprMessage AgtNetCreate(uint32_t agent, float x, float y, uint32_t stop = 0) {
    const auto W = MprWord;
    const float tx = stop ? x + 400 : x;
    return MprMake(33, {W(agent), W(0x20000000 + agent), W(1), W(1), AgtNetPoint(x, y), W(0),
                        AgtNetPoint(1, 0), W(1), W(AgtNetBits(288)), W(AgtNetBits(1)),
                        W(AgtNetBits(24)), W(0), W(AgtNetBits(12)), W(stop), W(0), W(0), W(0),
                        AgtNetPoint(stop ? 100 : 0, 0), AgtNetPoint(tx, y), W(0), W(0),
                        AgtNetPoint(tx, y), W(0)});
}

class AgtNet : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        AgentStallStartup();
    }
    void TearDown() override {
        if (m_context)
            Client([] { AgentTestReset(); });
        GcGame::TearDown();
    }
    // Connected and ready for agents: a world and definition 1.
    void StartWorld() {
        Start();
        ConnectReady();
        Client([] {
            AgentTestReset();
            AgentRegisterDef(1, AgtNetFactory);
            AgentSetWorldBounds(0, 0, 24576, 24576);
        });
    }
    CAgent* Copy(uint32_t world, uint32_t agent) {
        return AsClientValue<CAgent*>([&] { return AgentFind(world, agent); });
    }
    uint32_t Clock(uint32_t world) {
        return AsClientValue<uint32_t>(
            [&] { return AgentCtx()->world[world].timerQueue.GetTime(); });
    }
};

// The one way to know a message was handled: its effect. Each case waits
// for its own.
TEST_F(AgtNet, EachMessageReachesTheWorldsOfItsTable) {
    StartWorld();
    m_game.Send(MprMake(32, {MprWord(0)}));
    m_game.Send(AgtNetCreate(1, 12288, 12288));
    m_game.Send(AgtNetCreate(2, 12688, 12288));
    ASSERT_TRUE(Await([&] { return Copy(WORLD_ASYNC, 2) != nullptr; }));
    // The player moves agent 1 now.
    Client([] { AgentSetFacing(1, {1, 0}, 1); });

    // 38 for the controlled agent: only its server copy turns to +y.
    m_game.Send(MprMake(38, {MprWord(1), AgtNetPoint(0, 1), MprWord(1)}));
    m_game.Send(MprMake(38, {MprWord(2), AgtNetPoint(0, 1), MprWord(1)}));
    ASSERT_TRUE(Await([&] { return Copy(WORLD_ASYNC, 2)->m_direction.y == 1.0f; }));
    EXPECT_EQ(Copy(WORLD_SYNC, 1)->m_direction.y, 1.0f);
    EXPECT_EQ(Copy(WORLD_ASYNC, 1)->m_direction.x, 1.0f);
    EXPECT_EQ(Copy(WORLD_SYNC, 2)->m_direction.y, 1.0f);

    // 42 moves only the server copy; 46 after a turn stops only the
    // uncontrolled agent's predicted turn.
    m_game.Send(MprMake(42, {MprWord(2), AgtNetPoint(13000, 12288), MprWord(0), MprWord(0)}));
    ASSERT_TRUE(Await([&] { return Copy(WORLD_SYNC, 2)->IsMoving(); }));
    EXPECT_FALSE(Copy(WORLD_ASYNC, 2)->IsMoving());
    for (uint32_t agent : {1u, 2u})
        m_game.Send(MprMake(47, {MprWord(agent), MprWord(AgtNetBits(2.0f)),
                                 MprWord(AgtNetBits(1.0f))}));
    ASSERT_TRUE(Await([&] { return Copy(WORLD_ASYNC, 2)->IsTurning(); }));
    EXPECT_TRUE(Copy(WORLD_SYNC, 1)->IsTurning());
    EXPECT_FALSE(Copy(WORLD_ASYNC, 1)->IsTurning()) << "controlled";
    Client([] { AgentRotateTo(1, 1.0f, 1.0f, 0); });
    for (uint32_t agent : {1u, 2u})
        m_game.Send(MprMake(46, {MprWord(agent)}));
    ASSERT_TRUE(Await([&] { return !Copy(WORLD_ASYNC, 2)->IsTurning(); }));
    EXPECT_FALSE(Copy(WORLD_SYNC, 1)->IsTurning());
    EXPECT_TRUE(Copy(WORLD_ASYNC, 1)->IsTurning()) << "the player's own turn stays";

    // 45 for the controlled agent releases it and moves both copies.
    m_game.Send(MprMake(45, {MprWord(1), AgtNetPoint(12000, 12100), MprWord(0)}));
    ASSERT_TRUE(Await([&] { return Copy(WORLD_ASYNC, 1)->m_point.x == 12000.0f; }));
    EXPECT_EQ(Copy(WORLD_SYNC, 1)->m_point.y, 12100.0f);
    EXPECT_FALSE(AsClientValue<bool>([] { return AgentTrackIsControlled(1); }));

    // 35 for agent 0 destroys every agent of both worlds.
    m_game.Send(MprMake(35, {MprWord(0), MprWord(0)}));
    ASSERT_TRUE(Await([&] { return !AsClientValue<bool>([] { return AgentExists(2); }); }));
    EXPECT_FALSE(AsClientValue<bool>([] { return AgentExists(1); }));
}

TEST_F(AgtNet, ACreateIsShiftedToThePredictedClockAndChecksLogOnlyWhenWrong) {
    StartWorld();
    m_game.Send(MprMake(32, {MprWord(0)}));
    m_game.Send(MprMake(31, {MprWord(200)}));
    m_game.Send(AgtNetCreate(3, 12288, 12288, 5000));
    ASSERT_TRUE(Await([&] { return Copy(WORLD_ASYNC, 3) != nullptr; }));
    EXPECT_EQ(Clock(WORLD_SYNC) - Clock(WORLD_ASYNC), 200u);
    EXPECT_EQ(Copy(WORLD_SYNC, 3)->m_timeStopMovement, 5000u);
    EXPECT_EQ(Copy(WORLD_ASYNC, 3)->m_timeStopMovement, 4800u);

    const uint32_t good = AsClientValue<uint32_t>(
        [] { return AgentFind(WORLD_SYNC, 3)->PositionChecksum(); });
    TestLogRead(m_log);
    m_game.Send(MprMake(36, {MprWord(3), MprWord(good)}));
    m_game.Send(MprMake(36, {MprWord(3), MprWord(good ^ 4)}));
    m_game.Send(MprMake(40, {MprWord(3), MprWord(AgtNetBits(100))}));
    ASSERT_TRUE(Await([&] { return Copy(WORLD_SYNC, 3)->m_baseSpeed == 100.0f; }));
    std::vector<std::pair<int, std::u16string>> lines = TestLogRead(m_log);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) {
                                return l.second.find(u"position out of sync") != std::u16string::npos;
                            }),
              1);
    EXPECT_TRUE(TestLogHas(lines, 2, u"Agent 3 position out of sync with server"));
    Client([] { AgentSuppressSyncWarnings(); });
    m_game.Send(MprMake(36, {MprWord(3), MprWord(good ^ 4)}));
    m_game.Send(MprMake(40, {MprWord(3), MprWord(AgtNetBits(150))}));
    ASSERT_TRUE(Await([&] { return Copy(WORLD_SYNC, 3)->m_baseSpeed == 150.0f; }));
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), -1, u"out of sync"));
}

TEST_F(AgtNet, TheServerHearsOnceWhenTimeMessagesStallAndOnceWhenTheyResume) {
    StartWorld();
    m_game.Send(MprMake(31, {MprWord(100)}));
    ASSERT_TRUE(Await([&] { return Clock(WORLD_SYNC) == 100; }));
    auto count = [&](uint16_t id) {
        Received();
        return std::count_if(m_received.begin(), m_received.end(),
                             [id](const MprMessage& m) { return m.id == id; });
    };
    // 1600 ms of frames without a time message.
    Client([] {
        for (int i = 0; i < 100; ++i)
            AgentAdvance(16);
    });
    ASSERT_TRUE(Await([&] { return count(12) == 1; }));
    Client([] {
        for (int i = 0; i < 200; ++i)
            AgentAdvance(16);
    });
    m_game.Send(MprMake(31, {MprWord(100)}));
    ASSERT_TRUE(Await([&] { return Clock(WORLD_SYNC) == 200; }));
    Client([] {
        for (int i = 0; i < 5; ++i)
            AgentAdvance(16);
    });
    ASSERT_TRUE(Await([&] { return count(13) == 1; }));
    EXPECT_EQ(count(12), 1);
}

// The local world: the script makes the agents, the server's agent world
// moves them, and the client's server copies follow.
TEST_F(AgtNet, TheWorldScriptsAgentsWalkAsTheServerMovesThem) {
    CGsAgentWorld agents(m_game, 0);
    agents.Register();
    GsWorldScript script;
    std::string error;
    std::string text = "[ready]\n32 0xffff0000\n";
    const struct {
        uint32_t agent;
        float x, y;
    } placed[] = {{1, 12288, 12288}, {2, 12688, 12088}, {3, 11838, 12388}, {4, 12088, 11788}};
    for (const auto& p : placed) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "33 %u %#x 1 1 %g %g 0 1 0 1 288 1 0x41c00000 %u 0x41400000 0 0 0xffff0000 "
                      "0 0 0 %g %g 0 0 %g %g 0\n",
                      p.agent, p.agent == 1 ? 0x30000001u : 0x20000000u + p.agent, double(p.x),
                      double(p.y), p.agent == 1 ? 1u : 0u, double(p.x), double(p.y), double(p.x),
                      double(p.y));
        text += line;
    }
    text += "run agents\n[on 77]\nrun agent-report\n";
    ASSERT_TRUE(GsWorldParse(text, m_game.RoutineNames(), &script, &error)) << error;
    m_game.SetWorld(script);
    agents.Load(script);
    StartWorld();
    Client([] { MissionMsgSend143(); });
    ASSERT_TRUE(Await([&] { return Copy(WORLD_ASYNC, 4) != nullptr; }));
    EXPECT_EQ(Clock(WORLD_SYNC), 0xFFFF0000u);
    EXPECT_EQ(Copy(WORLD_SYNC, 1)->m_defValue, 0x30000001u);
    EXPECT_EQ(Copy(WORLD_SYNC, 1)->m_teamToken, 1u);

    // Steps of 100 ms, each followed by a frame of the client once the
    // server's messages are in; how far agent 2's predicted copy ever is
    // from its server copy.
    float drift = 0;
    auto run = [&](uint32_t ms) {
        for (uint32_t done = 0; done < ms; done += 100) {
            agents.Step(100);
            const uint32_t want = agents.Time();
            if (!Await([&] { return Clock(WORLD_SYNC) == want; }))
                return false;
            Client([&] {
                AgentAdvance(100);
                AgentPoint p, q;
                AgentGetPoint(&p, 2);
                CAgent* s = AgentFind(WORLD_SYNC, 2);
                q = s->GetPointAtTime(s->Now());
                drift = std::fmax(drift, std::hypot(p.x - q.x, p.y - q.y));
            });
        }
        return true;
    };
    ASSERT_TRUE(run(100));
    EXPECT_TRUE(Copy(WORLD_SYNC, 2)->IsMoving()) << "the patrol sets out";
    EXPECT_EQ(Copy(WORLD_SYNC, 2)->m_speedFraction, 0.5f);
    ASSERT_TRUE(run(3500));  // past the first corner, at 3472 ms
    float x = 0, y = 0;
    ASSERT_TRUE(agents.Position(2, &x, &y));
    const AgentPoint corner = AsClientValue<AgentPoint>([] {
        CAgent* a = AgentFind(WORLD_SYNC, 2);
        return a->GetPointAtTime(a->Now());
    });
    EXPECT_EQ(corner.x, 13188.0f);
    EXPECT_EQ(corner.x, x) << "the client's server copy stands where the server's model does";
    EXPECT_EQ(corner.y, y);
    EXPECT_TRUE(Copy(WORLD_SYNC, 2)->IsTurning());
    // The walker met agent 1 at their clearance (both radii and the
    // spacing) and stands there.
    EXPECT_FALSE(Copy(WORLD_SYNC, 4)->IsMoving());
    const AgentPoint walker = Copy(WORLD_SYNC, 4)->m_point;
    EXPECT_NEAR(std::hypot(walker.x - 12288.0f, walker.y - 12288.0f), 104.0f, 0.5f);
    ASSERT_TRUE(run(62000));  // the clock wraps on the way
    EXPECT_LT(Clock(WORLD_SYNC), 0x10000u);
    EXPECT_LE(drift, 25.0f) << "the patrol's predicted copy keeps to the server's path";
    EXPECT_GT(drift, 0.0f);

    // A position report moves agent 1's server copy there.
    Client([] {
        const GamePosition pos = {12500, 12400, 0};
        CharMsgSend77(&pos);
    });
    ASSERT_TRUE(Await([&] { return Copy(WORLD_SYNC, 1)->IsMoving(); }));
    EXPECT_EQ(Copy(WORLD_SYNC, 1)->m_targetPoint.x, 12500.0f);
    EXPECT_EQ(Copy(WORLD_SYNC, 1)->m_targetPoint.y, 12400.0f);
    agents.Stop();
}

}  // namespace

namespace {

// The agent world on its own ticker, as qv-gameserver runs it: time
// messages come without anyone stepping the world.
TEST_F(AgtNet, TheAgentWorldsTickerKeepsTheServersClockRunning) {
    CGsAgentWorld agents(m_game, 10);
    agents.Register();
    GsWorldScript script;
    std::string error;
    ASSERT_TRUE(GsWorldParse("[ready]\n32 0x1000\nrun agents\n", m_game.RoutineNames(), &script,
                             &error))
        << error;
    m_game.SetWorld(script);
    agents.Load(script);
    StartWorld();
    Client([] { MissionMsgSend143(); });
    ASSERT_TRUE(Await([&] { return Clock(WORLD_SYNC) >= 0x1000 + 100; }));
    agents.Stop();
    const uint32_t stopped = agents.Time();
    ASSERT_TRUE(Await([&] { return Clock(WORLD_SYNC) == stopped; }));
    EXPECT_EQ(agents.Time(), stopped) << "a stopped world sends nothing more";
}

}  // namespace
