// The game-server connection's test fixture: a client in a background
// event context with its login-server client started, the local login and
// game servers on loopback, and helpers to connect, pump and wait. Test
// files of the game connection and the game modules include it.
#pragma once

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
#include "engine/gr/grtest.h"
#include "engine/startup.h"
#include "net/startup.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/gcgame.h"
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
        // The frame-time answer reads the graphics core's frame count,
        // which earlier tests that drew frames leave behind.
        GrPerfTestReset();
        g_events.clear();
        m_log = LogQueueOpen(0);
        m_game.AddAccount({kAccountId, {std::vector<uint8_t>(16, 0xC1), kCharacterId}, {u"Demo Ranger", u"Demo Seeker"}});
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
