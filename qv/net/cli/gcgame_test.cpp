// The game-server connection against the local game server on loopback:
// the connect transaction and its record, readiness, the disconnect
// reasons, the polite close and its timer, the game commands and the ping
// history.
#include "qv/net/cli/gcgame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/os/win32/exe/sockaddr.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "engine/agent/agent.h"
#include "engine/event/event.h"
#include "engine/startup.h"
#include "net/startup.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/param/param.h"
#include "testing/testing.h"
#include "tools/gameserver/gameserver.h"
#include "tools/dataset/worldaccounts.h"
#include "tools/loginserver/loginserver.h"

namespace {

struct GameEvent {
    uint32_t code;
    std::vector<uint8_t> data;
    uint32_t Word() const { return data.size() >= 4 ? ByteLoadLe32(data.data()) : ~0u; }
};

std::vector<GameEvent> g_events;  // the test's thread (the game thread) only
PropContext* g_clientProp;
unsigned g_gamePort;

void OnClientEvent(const EventHdr*, const void* data) {
    EventDataMessage msg;
    std::memcpy(&msg, data, sizeof msg);
    if (msg.code < 10)
        return;
    const uint8_t* body = static_cast<const uint8_t*>(data) + sizeof msg;
    g_events.push_back({msg.code, std::vector<uint8_t>(body, body + msg.bytes)});
}

void OnStart(const EventHdr*, const void*) {
    g_clientProp = PropContextGet();
    EventRegisterHandler(EVENT_MESSAGE, OnClientEvent, 0);
    GcInit(g_gamePort);
}

struct AsClient {
    AsClient() { PropContextSet(g_clientProp); }
    ~AsClient() { PropContextSet(nullptr); }
};

const std::vector<uint8_t> kAccountId(16, 0xA7);
const std::vector<uint8_t> kCharacterId(16, 0xC3);

class GcGame : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        NetStartup();
        EventSchedulerUseWorkers(false);
        EventSchedulerReset();
        ParamReset();
        GcTestReset();
        g_events.clear();
        m_log = LogQueueOpen(0);
        m_game.AddAccount({kAccountId, {std::vector<uint8_t>(16, 0xC1), kCharacterId}});
    }
    void TearDown() override {
        Stop();
        m_game.Stop();
        m_login.Stop();
        LogQueueClose(m_log);
        GcTestReset();
        EventSchedulerReset();
        EventSchedulerUseWorkers(true);
        ParamReset();
    }

    // Both servers on ephemeral loopback ports; the game server's is the
    // client's file-server port, which game connections take.
    void Start() {
        ASSERT_TRUE(m_login.Start("127.0.0.1", 0));
        ASSERT_TRUE(m_game.Start("127.0.0.1", 0));
        g_gamePort = m_game.Port();
        const std::u16string login = u"127.0.0.1:" + TestWide(std::to_string(m_login.Port()));
        GcSetLoginServerAddress(login.c_str());
        m_context = EventContextCreateBackground(OnStart, 0, nullptr);
        ASSERT_NE(m_context, nullptr);
        Pump();
        ASSERT_NE(g_clientProp, nullptr);
        Client([] {
            std::memcpy(GcState().accountId, kAccountId.data(), 16);
            std::memcpy(GcState().characterId, kCharacterId.data(), 16);
        });
    }
    void Stop() {
        if (!m_context)
            return;
        Client([] {
            GcShutdown();
            EventQuit();
        });
        for (int i = 0; i < 100 && EventContextCount(); ++i)
            EventSchedulerIdle(TimeGetRealMs(), 1);
        m_context = nullptr;
        g_clientProp = nullptr;
    }
    // Moves the context's clock on by at least ms (in total, ahead of real
    // time) and runs what is due.
    void Advance(uint32_t ms) {
        m_advanced += ms;
        EventContextPump(m_context, TimeGetRealMs() + m_advanced);
        Pump();
    }
    void Pump() {
        EventSchedulerIdle(TimeGetRealMs(), 1);
        if (g_clientProp)
            Client([] { GcSetQueueFlushMs(0); });
    }
    bool Await(const std::function<bool()>& done) {
        return TestAwait([&] {
            Pump();
            return done();
        });
    }
    void Client(const std::function<void()>& f) {
        AsClient as;
        f();
    }
    template <class T>
    T AsClientValue(const std::function<T()>& f) {
        AsClient as;
        return f();
    }
    const GameEvent* Event(uint32_t code, size_t nth = 0) {
        for (const GameEvent& e : g_events)
            if (e.code == code && nth-- == 0)
                return &e;
        return nullptr;
    }
    bool AwaitEvent(uint32_t code, size_t nth = 0) {
        return Await([&] { return Event(code, nth) != nullptr; });
    }
    size_t Count(uint32_t code) {
        return size_t(std::count_if(g_events.begin(), g_events.end(),
                                    [&](const GameEvent& e) { return e.code == code; }));
    }
    std::vector<MprMessage>& Received() {
        auto fresh = m_game.TakeReceived();
        m_received.insert(m_received.end(), fresh.begin(), fresh.end());
        return m_received;
    }
    bool Got(uint16_t id) {
        for (const MprMessage& m : Received())
            if (m.id == id)
                return true;
        return false;
    }
    // A game connect to the local server (the address's port is replaced by
    // the file servers').
    void Connect(uint32_t a = 1, uint32_t b = 2, uint32_t c = 3, uint32_t d = 4, uint32_t e = 5) {
        Client([&] {
            SocketAddr address;
            SocketAddrSet(&address, 0x7F000001, 1);
            GcGameConnect(a, b, &address, c, d, e);
        });
    }
    // A connect that completes; the connection is ready.
    void ConnectReady() {
        Connect();
        ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
        ASSERT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 0u);
    }
    bool Gone() {
        return AsClientValue<bool>([] { return !GcGameIsConnecting() && !GcGetGameConnection(); });
    }
    uint32_t Reason() {
        return AsClientValue<uint32_t>([] { return GcGameGetDisconnectReason(); });
    }

    CLsServer m_login;
    CGsServer m_game;
    EventContext* m_context = nullptr;
    LogQueueNode* m_log = nullptr;
    uint32_t m_advanced = 0;
    std::vector<MprMessage> m_received;
};

}  // namespace

TEST_F(GcGame, ConnectSendsTheRecordAndBecomesReady) {
    Start();
    Client([] { GcTakePing(33); });
    Connect(0x11, 0x22, 0x33, 0x44, 0x55);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    GcEventGameConnect done{};
    std::memcpy(&done, Event(GC_EVENT_GAME_CONNECT)->data.data(), sizeof done);
    EXPECT_EQ(done.error, 0);
    EXPECT_EQ(std::vector<uint32_t>({done.a, done.b, done.c, done.d, done.e}),
              std::vector<uint32_t>({0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(SocketAddrGetHostAddress(&done.address), 0x7F000001u);

    // The record, as the server's own reader took it.
    const std::vector<GsRecord> records = m_game.Records();
    ASSERT_EQ(records.size(), 1u);
    const GsRecord& r = records[0];
    EXPECT_EQ(r.magic, 0x000C0500u);
    EXPECT_EQ(r.build, ProgramGetBuild());
    EXPECT_EQ(r.programId, ProgramGetId());
    EXPECT_EQ(std::vector<uint32_t>({r.a, r.b, r.c, r.d, r.e}),
              std::vector<uint32_t>({0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(r.accountId, kAccountId);
    EXPECT_EQ(r.characterId, kCharacterId);

    Client([] {
        ASSERT_NE(GcGetGameConnection(), nullptr);
        EXPECT_EQ(AgentGetConnection(), GcGetGameConnection());
        EXPECT_TRUE(GcGameIsConnecting()) << "the connection keeps its connect until it goes";
        uint32_t latest = 1, average = 1;
        GcGetPingStats(&latest, &average);
        EXPECT_EQ(latest, 0u) << "a connect clears the ping history";
        EXPECT_EQ(average, 0u);
    });
    EXPECT_EQ(Reason(), 0u);
}

TEST_F(GcGame, CloseWhileConnectingFailsTheConnectWith1AndSaysNoGoodbye) {
    Start();
    Client([] {
        SocketAddr address;
        SocketAddrSet(&address, 0x7F000001, 1);
        GcGameConnect(1, 2, &address, 3, 4, 5);
        GcGameClose();
        EXPECT_EQ(GcGameGetDisconnectReason(), 1u);
    });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 1u);
    ASSERT_TRUE(Await([&] { return Gone(); }));
    EXPECT_EQ(Reason(), 1u);
    EXPECT_FALSE(Got(GC_GAME_C_GOODBYE));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST), nullptr) << "it never was ready";
}

TEST_F(GcGame, TheServersReasonWinsAndOutlivesTheConnection) {
    Start();
    ConnectReady();
    m_game.SendReason(20);
    ASSERT_TRUE(Await([&] { return Reason() == 20; }));
    m_game.SendReason(21);  // the first reason stays
    m_game.DropAll();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_LOST));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST)->Word(), 20u);
    ASSERT_TRUE(Await([&] { return Gone(); }));
    EXPECT_EQ(Reason(), 20u) << "the reason stays after the record is destroyed";
    Client([] { EXPECT_EQ(AgentGetConnection(), nullptr); });
    EXPECT_EQ(Count(GC_EVENT_GAME_LOST), 1u);
}

TEST_F(GcGame, ABrokenStreamLosesTheConnectionWith7) {
    m_game.SetFault(GS_FAULT_GARBLE);
    Start();
    ConnectReady();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_LOST));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST)->Word(), 7u);
    ASSERT_TRUE(Await([&] { return Gone(); }));
}

TEST_F(GcGame, ACodePacketCompletesTheConnectWithItsCode) {
    m_game.SetFault(GS_FAULT_CODE, 77);
    Start();
    Connect();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 77u);
    ASSERT_TRUE(Await([&] { return Gone(); }));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST), nullptr);
}

// Records the server refuses end the connection before the key exchange:
// the connect fails with 7 (the socket closed).
TEST_F(GcGame, RecordsTheServerRefuses) {
    struct Case {
        const char* name;
        std::vector<uint8_t> account;
        std::vector<uint8_t> character;
        uint32_t build;  // 0: this program's
        const char* why;
    };
    const Case cases[] = {
        {"unknown account", std::vector<uint8_t>(16, 0x01), kCharacterId, 0, "an unknown account"},
        {"someone else's character", kAccountId, std::vector<uint8_t>(16, 0xEE), 0,
         "a character the account does not have"},
        {"another build", kAccountId, kCharacterId, ProgramGetBuild() + 1,
         "another build or program"},
    };
    Start();
    size_t nth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_game.SetProgram(c.build ? c.build : ProgramGetBuild(), ProgramGetId());
        Client([&] {
            std::memcpy(GcState().accountId, c.account.data(), 16);
            std::memcpy(GcState().characterId, c.character.data(), 16);
        });
        Connect();
        ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT, nth));
        EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT, nth)->Word(), 7u);
        EXPECT_EQ(m_game.Stats().lastRefusal, c.why);
        ASSERT_TRUE(Await([&] { return Gone(); }));
        ++nth;
    }
    EXPECT_EQ(m_game.Stats().refused, 3u);
    EXPECT_EQ(m_game.Stats().accepted, 0u);
}

// The goodbye goes out, and a server that holds it is cut off after 4 s of
// the context's clock; the second connect waits for the first connection to
// be destroyed and only then sends its record.
TEST_F(GcGame, ASecondConnectClosesTheFirstPolitelyAndStartsAfterIt) {
    m_game.SetHoldGoodbye(true);
    Start();
    ConnectReady();
    Connect(9, 9, 9, 9, 9);
    ASSERT_TRUE(Await([&] { return Got(GC_GAME_C_GOODBYE); }));
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_EQ(m_game.Records().size(), 1u) << "the second waits";
    EXPECT_EQ(GcTestQueueCount(), 1u);
    Advance(3000);
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_EQ(m_game.Records().size(), 1u) << "not yet 4 s";
    Advance(1100);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_LOST));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST)->Word(), 1u) << "closed by this client";
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT, 1));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT, 1)->Word(), 0u);
    const std::vector<GsRecord> records = m_game.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].a, 9u);
    EXPECT_EQ(m_game.Stats().goodbyes, 1u);
    EXPECT_EQ(Reason(), 0u) << "the new connect cleared the old reason";
}

// A connect still in its key exchange has nothing to say goodbye on; the
// silent server is cut off by the timer as well, and the connect fails
// with 1.
TEST_F(GcGame, CloseDuringTheKeyExchangeWaitsForTheTimer) {
    m_game.SetFault(GS_FAULT_SILENT);
    Start();
    Connect();
    ASSERT_TRUE(Await([&] {
        return m_game.Stats().accepted == 1 &&
               AsClientValue<bool>([] { return GcGetGameConnection() != nullptr; });
    }));
    Client([] { GcGameClose(); });
    Advance(4100);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 1u);
    ASSERT_TRUE(Await([&] { return Gone(); }));
    EXPECT_FALSE(Got(GC_GAME_C_GOODBYE));
}

TEST_F(GcGame, TheCancelBitClosesTheGameConnection) {
    Start();
    ConnectReady();
    Client([] { GcSetCancelFlag(0x20000000); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_LOST));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST)->Word(), 1u);
    EXPECT_TRUE(Got(GC_GAME_C_GOODBYE));
    ASSERT_TRUE(Await([&] { return Gone(); }));
}

TEST_F(GcGame, GameCommands) {
    Start();
    ConnectReady();
    // The frame-time query: the graphics core counts no frames yet, so the
    // answer is the default 40 ms; the server pings the round trip back.
    m_game.AskFrameTime();
    ASSERT_TRUE(Await([&] { return m_game.Stats().frameTimes == 1; }));
    EXPECT_EQ(m_game.Stats().lastFrameTime, 40u);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_PING));
    Client([] {
        uint32_t latest = 0, average = 0;
        GcGetPingStats(&latest, &average);
        EXPECT_GE(latest, 1u);
        EXPECT_EQ(average, latest);
    });

    m_game.SendText(3, 4, u"first", u"second");
    ASSERT_TRUE(AwaitEvent(GC_EVENT_SERVER_TEXT));
    GcEventServerText text{};
    std::memcpy(&text, Event(GC_EVENT_SERVER_TEXT)->data.data(), sizeof text);
    EXPECT_EQ(text.values[0], 3u);
    EXPECT_EQ(text.values[1], 4u);
    EXPECT_EQ(std::u16string(text.texts[0]), u"first");
    EXPECT_EQ(std::u16string(text.texts[1]), u"second");

    // Message 10 completes whatever transaction waits under that id.
    m_login.Hold(23);
    Client([] {
        GcTestSetNextId(500);
        GcRequestValidationResend();
    });
    bool sent = false;
    ASSERT_TRUE(Await([&] {
        for (const MprMessage& m : m_login.TakeReceived())
            sent = sent || m.id == 23;
        return sent;
    }));
    m_game.SendResult(501, 0);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_VALIDATION_RESEND));
    EXPECT_EQ(Event(GC_EVENT_VALIDATION_RESEND)->Word(), 0u);
}

TEST_F(GcGame, TheServerAsksAndPingsOnItsOwn) {
    m_game.SetPingInterval(10);
    Start();
    ConnectReady();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_PING, 1));
    EXPECT_GE(m_game.Stats().frameTimes, 2u);
    EXPECT_EQ(m_game.Stats().lastFrameTime, 40u);
}

TEST_F(GcGame, PingsAbove5000AreNotKept) {
    Start();
    ConnectReady();
    for (uint32_t ms : {10u, 20u, 5001u, 30u, 5000u})
        m_game.SendPing(ms);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_PING, 4)) << "every ping is posted";
    Client([] {
        uint32_t latest = 0, average = 0;
        GcGetPingStats(&latest, &average);
        EXPECT_EQ(latest, 5000u);
        EXPECT_EQ(average, (5000u + 30 + 20 + 10) / 4);
    });
}

// The local world's data set: the account that signs in at the login
// server chooses a character there and is let into the game server with
// the ids the login gave it, both servers reading the accounts file that
// tools/dataset/make_dataset.py writes.
TEST_F(GcGame, TheLocalWorldsAccountsCarryALoginIntoTheGame) {
    TestTempDir dir;
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/dataset/make_dataset.py") +
                                " " + dir.File("server") + " " + dir.File("client");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<WorldAccount> world;
    std::string error;
    ASSERT_TRUE(WorldAccountsRead(dir.File("server/accounts.txt"), &world, &error)) << error;
    ASSERT_EQ(world.size(), 1u);
    ASSERT_GE(world[0].characters.size(), 1u);
    m_login.AddAccount(LsAccountFromWorld(world[0]));
    m_game.AddAccount(GsAccountFromWorld(world[0]));
    std::vector<uint8_t> gameAddress(sizeof(SocketAddr));
    SocketAddr address;
    SocketAddrSet(&address, 0x7F000001, 1);
    std::memcpy(gameAddress.data(), &address, sizeof address);
    m_login.SetGameAddress(gameAddress);
    Start();
    Client([] { std::memset(GcState().accountId, 0, 16); });

    const WorldAccount& a = world[0];
    const std::u16string name = a.characters[0].name;
    Client([&] {
        GcSetLoginCharacter(name.c_str());
        GcSetLoginAccount(a.email.c_str(), u"");
        GcQueueLogin(a.portalUserId.data(), a.token.data());
    });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_LOGIN));
    ASSERT_EQ(Event(GC_EVENT_LOGIN)->Word(), 0u);
    Client([&] { GcChooseCharacter(name.c_str()); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_CHAR_CHOOSE));
    GcEventCharChoose chosen{};
    std::memcpy(&chosen, Event(GC_EVENT_CHAR_CHOOSE)->data.data(), sizeof chosen);
    ASSERT_EQ(chosen.error, 0);
    Client([&] { GcGameConnect(0, 0, &chosen.address, 0, 0, 0); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 0u);
    ASSERT_EQ(m_game.Records().size(), 1u);
    EXPECT_EQ(m_game.Records()[0].accountId, a.accountId);
    EXPECT_EQ(m_game.Records()[0].characterId, a.characters[0].id);
}

// The history keeps the ten newest; the average stops at the first empty
// entry.
TEST(GcPing, HistoryAndAverage) {
    GcTestReset();
    uint32_t latest = 9, average = 9;
    GcGetPingStats(&latest, &average);
    EXPECT_EQ(latest, 0u);
    EXPECT_EQ(average, 0u);
    GcTakePing(7);
    GcGetPingStats(&latest, &average);
    EXPECT_EQ(average, 7u);
    for (uint32_t ms = 1; ms <= 12; ++ms)
        GcTakePing(ms * 100);
    GcGetPingStats(&latest, &average);
    EXPECT_EQ(latest, 1200u);
    EXPECT_EQ(average, (1200u + 300) * 10 / 2 / 10) << "only the ten newest";
    GcSetNetGraphValue(2.5f);
    float value = 0;
    GcGetNetGraphValue(&value);
    EXPECT_EQ(value, 2.5f);
    GcTestReset();
}
