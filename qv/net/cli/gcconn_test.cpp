// Server connections against loopback listeners: the login server found by
// name, the address choice, retries, the payload, the dispatch of every
// network code and the orderly shutdown.
#include "qv/net/cli/gcconn.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/lookup.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/random.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/startup.h"
#include "net/startup.h"
#include "qv/param/param.h"
#include "testing/testing.h"
#include "tools/tcpprobe/tcpprobe.h"

namespace {

// The login server's name answers with these addresses (host order).
std::mutex g_lock;
// Filled before the lookup starts. Left empty, it makes Resolve fail even for the login server's
// name.
std::vector<uint32_t> g_authHosts;
std::vector<std::string> g_namesAsked;
// Takes the place of name resolution: 0 means addresses were found, 1 means failure. Each name is
// noted before it is judged, so a test can also prove that none was asked.
int Resolve(const char* name, uint32_t* addresses, unsigned max, unsigned* count) {
    std::lock_guard guard(g_lock);
    g_namesAsked.push_back(name);
    if (std::strncmp(name, "Auth1.", 6))
        return 1;
    *count = 0;
    // Hosts past max are dropped. htonl turns 0x7F00003D into the bytes 7F 00 00 3D, which is
    // 127.0.0.61.
    for (uint32_t host : g_authHosts)
        if (*count < max)
            addresses[(*count)++] = htonl(host);
    return *count ? 0 : 1;
}

// One recorded procedure call. The bytes are copied and the socket is reduced to null or not, so
// checks made later depend on no pointer from the callback.
struct ProcCall {
    uint32_t protocol;
    uint32_t code;
    bool socket;
    std::string bytes;  // the payload of 1, the data of 4
};
std::vector<ProcCall> g_calls;  // game thread only
// Runs of the transaction procedure. It follows every network event, so it also shows that events
// which call no protocol procedure were handled.
int g_transactions;
// OnStart takes no argument of ours, so the port travels here and must be set before the context
// is created.
unsigned g_port;
// Property context of the client's event context, caught in OnStart. Null means that OnStart has
// not run yet.
PropContext* g_clientProp;

// A GcProtocolProc is not told its protocol, so each protocol gets its own instance and the
// template argument goes into the record.
template <uint32_t Protocol>
int OnProtocol(uint32_t code, CW9xSocket* socket, uint32_t bytes, const void* data, void** state) {
    g_calls.push_back({Protocol, code, socket != nullptr,
                       data ? std::string(static_cast<const char*>(data), bytes) : std::string()});
    if (code == 1)
        *state = &g_calls;  // any non-null state
    if (code == 3) {
        // The state set at code 1 must come back unchanged when it is to be destroyed.
        EXPECT_EQ(*state, &g_calls);
    }
    // A 0 for code 1 or 4 would shut the socket down.
    return 1;
}

// GcConnInit keeps the active event context as the target of its posts, so it has to be called
// from inside the new context.
void OnStart(const EventHdr*, const void*) {
    g_clientProp = PropContextGet();
    GcConnInit(g_port);
    GcSrvRegister();
}

// Lets the test's thread call functions that expect the client's property context. The destructor
// sets null, not the previous context, so these must not be nested.
struct AsClient {
    AsClient() { PropContextSet(g_clientProp); }
    ~AsClient() { PropContextSet(nullptr); }
};

// Takes the host in host order: 0x7F00003E is 127.0.0.62.
SocketAddr Addr(uint32_t host, unsigned port) {
    SocketAddr addr;
    SocketAddrSet(&addr, host, port);
    return addr;
}

class GcConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        NetStartup();
        // Without workers, event handlers run inside Pump on the test's own thread, so g_calls and
        // g_transactions need no lock.
        EventSchedulerUseWorkers(false);
        EventSchedulerReset();
        AddrLookupSetResolver(Resolve);
        {
            std::lock_guard guard(g_lock);
            g_authHosts.clear();
            g_namesAsked.clear();
        }
        g_calls.clear();
        g_transactions = 0;
        GcSrvSetProtocolProc(GC_PROTOCOL_GAME, OnProtocol<GC_PROTOCOL_GAME>);
        GcSrvSetProtocolProc(GC_PROTOCOL_AUTH, OnProtocol<GC_PROTOCOL_AUTH>);
        GcSrvSetTransactionProc([] { ++g_transactions; });
        ParamReset();
        // Makes GcConnBuildHostName ask for the fully qualified form, hence the final dot in the
        // name the first test expects.
        ParamSetFlag(PARAM_FLAG_FQDN, 1);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        // Must come first: destroying the dispatcher's records still calls the protocol procedures
        // with code 3.
        Stop();
        LogQueueClose(m_log);
        GcSrvSetTransactionProc(nullptr);
        GcSrvSetProtocolProc(GC_PROTOCOL_GAME, nullptr);
        GcSrvSetProtocolProc(GC_PROTOCOL_AUTH, nullptr);
        AddrLookupSetResolver(nullptr);
        EventSchedulerReset();
        EventSchedulerUseWorkers(true);
        ParamReset();
    }

    void Start(unsigned port) {
        g_port = port;
        m_context = EventContextCreateBackground(OnStart, 0, nullptr);
        ASSERT_NE(m_context, nullptr);
        // Runs OnStart, which sets g_clientProp. A failed ASSERT here leaves only Start, not the
        // test that called it.
        Pump();
        ASSERT_NE(g_clientProp, nullptr);
    }
    // The orderly shutdown of the login client, then the context's end.
    void Stop() {
        if (!m_context)
            return;
        {
            AsClient as;
            GcSrvShutdownSockets();
        }
        // Clears the module's event context, after which no connect event can be posted.
        // GcConnWaitIdle asserts that this has happened.
        GcConnShutdown();
        Pump();
        {
            AsClient as;
            // Gives back the dispatcher's references. GcConnWaitIdle has no time limit and would
            // wait for ever on a record still held here.
            GcSrvDestroyAll();
            GcSrvUnregister();
        }
        GcConnWaitIdle();
        EXPECT_EQ(GcConnOutstanding(), 0);
        // EventQuit is meant for the client's context, so that one is made current around the
        // call.
        PropContextSet(g_clientProp);
        EventQuit();
        PropContextSet(nullptr);
        // The bound keeps a context that does not end from hanging the whole run.
        for (int i = 0; i < 100 && EventContextCount(); ++i)
            Pump();
        m_context = nullptr;
        g_clientProp = nullptr;
    }
    void Pump() { EventSchedulerIdle(TimeGetRealMs(), 1); }
    // Pumps before each check. Use it for whatever depends on dispatched events; plain TestAwait
    // is enough for the socket thread or a probe, and leaves posted events in the queue.
    bool Await(const std::function<bool()>& done) {
        return TestAwait([&] {
            Pump();
            return done();
        });
    }
    // Calls of the protocol procedures with that code.
    std::vector<ProcCall> Calls(uint32_t code) {
        std::vector<ProcCall> out;
        for (const ProcCall& c : g_calls)
            if (c.code == code)
                out.push_back(c);
        return out;
    }
    // Counts the lines containing the text among those ReadLog has gathered so far, so call
    // ReadLog first.
    unsigned LogCount(const char16_t* text) {
        unsigned n = 0;
        for (auto& [severity, line] : m_seen)
            n += line.find(text) != std::u16string::npos;
        return n;
    }
    // Appends to the earlier lines; a test that counts per case clears m_seen itself.
    void ReadLog() {
        auto lines = TestLogRead(m_log);
        m_seen.insert(m_seen.end(), lines.begin(), lines.end());
    }

    EventContext* m_context = nullptr;
    LogQueueNode* m_log = nullptr;
    std::vector<std::pair<int, std::u16string>> m_seen;
};

// Two listeners on one port, at two loopback addresses.
struct ProbePair {
    CTcpProbe a, b;
    bool Start() {
        // The first probe takes a free port and the second needs the same one at its own address.
        // If it is taken there, the first lets go and another port is tried, up to 20 times.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!a.Start("127.0.0.61", 0, TCP_PROBE_KEEP))
                return false;
            if (b.Start("127.0.0.62", a.Port(), TCP_PROBE_KEEP))
                return true;
            a.Stop();
        }
        return false;
    }
};

}  // namespace

TEST_F(GcConnTest, LoginServerFoundByNameWithThePreferredAddressFirst) {
    ProbePair probes;
    ASSERT_TRUE(probes.Start());
    g_authHosts = {0x7F00003D, 0x7F00003E};
    Start(probes.a.Port());

    // The preferred address is compared with the list byte for byte, so its port must be the
    // configured one too.
    const SocketAddr preferred = Addr(0x7F00003E, probes.a.Port());
    // The index starts at 1, so asking for 0 is a switch and returns 1.
    EXPECT_EQ(GcConnLoginEnsure(0, &preferred), 1);
    // No gap can show here: the lookup's completion clears its pending bit and creates the login
    // record under one hold of the lock.
    EXPECT_EQ(GcConnPending(), -1);
    ASSERT_TRUE(Await([&] { return Calls(1).size() == 1; }));
    // The kernel completes the connect before the listener's accept.
    EXPECT_TRUE(TestAwait([&] { return probes.b.Accepted() == 1; }));
    EXPECT_EQ(probes.a.Accepted(), 0u);
    EXPECT_GE(g_transactions, 2);  // after the lookup (9) and the connect (5)
    {
        std::lock_guard guard(g_lock);
        ASSERT_FALSE(g_namesAsked.empty());
        EXPECT_EQ(g_namesAsked[0], "Auth1.kestrelo.example.");
    }

    // The payload: socket, record, address, protocol, key, 20 random bytes.
    const ProcCall call = Calls(1)[0];
    EXPECT_EQ(call.protocol, GC_PROTOCOL_AUTH);
    EXPECT_TRUE(call.socket);
    ASSERT_EQ(call.bytes.size(), sizeof(GcConnPayload));
    GcConnPayload payload;
    // Copied out because a string's buffer need not be aligned for the struct.
    std::memcpy(&payload, call.bytes.data(), sizeof payload);
    EXPECT_EQ(SocketAddrCompare(&payload.address, &preferred), 0);
    EXPECT_EQ(payload.protocol, GC_PROTOCOL_AUTH);
    EXPECT_NE(payload.key, 0u);
    const uint8_t zero[GC_CONN_RANDOM_BYTES] = {};
    EXPECT_NE(std::memcmp(payload.random, zero, sizeof zero), 0);

    // The connection opens with the 16 bytes of the login hello.
    ASSERT_TRUE(TestAwait([&] { return probes.b.Received()[0].size() == 16; }));
    const std::string hello = probes.b.Received()[0];
    const auto* h = reinterpret_cast<const uint8_t*>(hello.data());
    // Four little-endian 32-bit fields at offsets 0, 4, 8 and 12 make up the 16 bytes.
    EXPECT_EQ(ByteLoadLe32(h), 0x000C0400u);
    EXPECT_EQ(ByteLoadLe32(h + 4), ProgramGetBuild());
    EXPECT_EQ(ByteLoadLe32(h + 8), ProgramGetId());
    EXPECT_EQ(ByteLoadLe32(h + 12), 4u);

    // The server closes: 2 then 3 reach the procedure, and the record goes.
    probes.b.CloseAll();
    // Code 3 comes last, from the event the dispatcher posts to itself after the close, so by then
    // code 2 has been recorded.
    ASSERT_TRUE(Await([&] { return Calls(3).size() == 1; }));
    EXPECT_EQ(Calls(2).size(), 1u);
    EXPECT_EQ(GcSrvConnectionCount(), 0u);
    EXPECT_TRUE(TestAwait([] { return GcConnOutstanding() == 0; }));

    // The list is kept: the next attempt asks no name and goes to the
    // preferred address again.
    EXPECT_EQ(GcConnLoginEnsure(1, &preferred), 0);
    ASSERT_TRUE(Await([&] { return Calls(1).size() == 2; }));
    EXPECT_TRUE(TestAwait([&] { return probes.b.Accepted() == 2; }));
    std::lock_guard guard(g_lock);
    EXPECT_EQ(g_namesAsked.size(), 1u);
}

TEST_F(GcConnTest, WithoutThePreferredAddressTheGeneratorChooses) {
    ProbePair probes;
    ASSERT_TRUE(probes.Start());
    g_authHosts = {0x7F00003D, 0x7F00003E};
    Start(probes.a.Port());
    const uint32_t seed = 0x5eed1234;
    // After Start, because GcConnInit seeds the generator itself and would undo this.
    GcConnSeedAddressChoice(seed);
    CRandomMinStd model(seed);
    const SocketAddr elsewhere = Addr(0x7F000063, probes.a.Port());

    GcConnLoginEnsure(0, &elsewhere);
    ASSERT_TRUE(Await([&] { return Calls(1).size() == 1; }));
    const bool second = model.Next() % 2 == 1;
    CTcpProbe& chosen = second ? probes.b : probes.a;
    CTcpProbe& other = second ? probes.a : probes.b;
    EXPECT_TRUE(TestAwait([&] { return chosen.Accepted() == 1; }));
    EXPECT_EQ(other.Accepted(), 0u);
}

TEST_F(GcConnTest, RetriesThenConnectFailed) {
    struct Case {
        uint32_t protocol;
        const char16_t* text;
        unsigned retries;
    };
    // Retries come on top of the first attempt: two tries in all for the login server, three for a
    // game server.
    const Case cases[] = {
        {GC_PROTOCOL_AUTH, u"Retrying auth server connection", 1},
        {GC_PROTOCOL_GAME, u"Retrying game server connection", 2},
    };
    const uint16_t refusing = CTcpProbe::Refusing("127.0.0.64");
    ASSERT_NE(refusing, 0);
    Start(refusing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        // The counts below are per case, so calls and log lines of the previous one must go.
        g_calls.clear();
        m_seen.clear();
        if (c.protocol == GC_PROTOCOL_AUTH) {
            const std::u16string text = u"127.0.0.64:" + TestWide(std::to_string(refusing));
            // Gives the login server a fixed address, so no name is looked up and the refusing
            // port is tried directly.
            GcSetLoginServerAddress(text.c_str());
            const SocketAddr none{};
            GcConnLoginEnsure(0, &none);
        } else {
            AsClient as;
            // The port of the server's record is replaced by the configured one.
            const SocketAddr server = Addr(0x7F000040, 1);
            GcConnOpenGame(GC_PROTOCOL_GAME, &server, "hi", 2);
        }
        ASSERT_TRUE(Await([&] { return Calls(0).size() == 1; }));
        EXPECT_EQ(Calls(0)[0].protocol, c.protocol);
        EXPECT_FALSE(Calls(0)[0].socket);
        ReadLog();
        EXPECT_EQ(LogCount(c.text), c.retries);
        // The final failure releases the socket side's reference. No dispatcher reference exists,
        // as no connection was made.
        EXPECT_TRUE(TestAwait([] { return GcConnOutstanding() == 0; }));
    }
    // The login address is still in the list but nothing is under way, which reads as unreachable
    // rather than as no address.
    EXPECT_EQ(GcConnPending(), GC_ERROR_AUTH_UNREACHABLE);
}

// Closing a protocol stops its connects under way for good: the cancelled
// connect fails at once, without the retries a failed connect gets.
TEST_F(GcConnTest, ACancelledConnectIsNotRetried) {
    // With the listener's accept queue full, a connect neither succeeds nor fails, so it stays
    // pending long enough to be cancelled.
    CTcpStall stall;
    ASSERT_TRUE(stall.Start("127.0.0.1")) << "the accept queue never filled";
    Start(stall.Port());
    {
        AsClient as;
        const SocketAddr server = Addr(0x7F000001, 1);
        GcConnOpenGame(GC_PROTOCOL_GAME, &server, "hi", 2);
    }
    // Gives a connect that fails early the chance to show up before it is cancelled.
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_TRUE(Calls(0).empty()) << "the connect is under way";
    GcConnCloseProtocolLocked(GC_PROTOCOL_GAME);
    ASSERT_TRUE(Await([&] { return Calls(0).size() == 1; }));
    EXPECT_EQ(Calls(0)[0].protocol, GC_PROTOCOL_GAME);
    ReadLog();
    // Two retries were still left; the record's cancelled flag is what stops them.
    EXPECT_EQ(LogCount(u"Retrying game server connection"), 0u);
    EXPECT_TRUE(TestAwait([] { return GcConnOutstanding() == 0; }));
}

TEST_F(GcConnTest, CommandLineAddressOverridesTheLookup) {
    CTcpProbe probe;
    // The override text below names no port, so it is parsed with the default one and the probe
    // has to listen exactly there.
    if (!probe.Start("127.0.0.65", GC_DEFAULT_PORT, TCP_PROBE_KEEP))
        GTEST_SKIP() << "port 6112 of 127.0.0.65 cannot be bound: " << std::strerror(errno);
    Start(GC_DEFAULT_PORT);
    GcSetLoginServerAddress(u"127.0.0.65");
    ReadLog();
    EXPECT_EQ(LogCount(u"AuthSrv (127.0.0.65)"), 1u);
    EXPECT_EQ(GcConnPending(), GC_ERROR_AUTH_UNREACHABLE);  // an address, nothing under way

    const SocketAddr other = Addr(0x7F000066, GC_DEFAULT_PORT);
    // The index still switches, hence 1, but an override keeps the list and ignores the preferred
    // address passed in.
    EXPECT_EQ(GcConnLoginEnsure(0, &other), 1);
    ASSERT_TRUE(Await([&] { return Calls(1).size() == 1; }));
    EXPECT_TRUE(TestAwait([&] { return probe.Accepted() == 1; }));
    {
        std::lock_guard guard(g_lock);
        EXPECT_TRUE(g_namesAsked.empty());
    }

    // A malformed text ends the override but keeps the list.
    GcSetLoginServerAddress(u"auth.example");
    EXPECT_EQ(GcConnPending(), -1);  // the login connection is up
    probe.CloseAll();
    ASSERT_TRUE(Await([&] { return Calls(3).size() == 1; }));
    EXPECT_EQ(GcConnPending(), GC_ERROR_AUTH_UNREACHABLE);
}

TEST_F(GcConnTest, LookupThatFindsNothingLeavesNoAddress) {
    Start(GC_DEFAULT_PORT);
    const SocketAddr none{};
    GcConnLoginEnsure(0, &none);
    // The end of a lookup calls no protocol procedure, so the transaction count is the only sign
    // of it here.
    ASSERT_TRUE(Await([&] { return g_transactions == 1; }));  // code 9
    EXPECT_EQ(GcConnPending(), GC_ERROR_NO_AUTH_ADDRESS);
    EXPECT_TRUE(Calls(1).empty());
}

TEST_F(GcConnTest, GameDataReachesItsProcedureAndStaleEventsAreIgnored) {
    CTcpProbe probe;
    ASSERT_TRUE(probe.Start("127.0.0.67", 0, TCP_PROBE_REPLY));
    probe.SetReply("world");
    Start(probe.Port());
    {
        AsClient as;
        const SocketAddr server = Addr(0x7F000043, 9);
        // 9 is the text's length without its terminating zero: five letters and two line ends of
        // two bytes.
        GcConnOpenGame(GC_PROTOCOL_GAME, &server, "hello\r\n\r\n", 9);
    }
    ASSERT_TRUE(Await([&] { return Calls(3).size() == 1; }));
    EXPECT_EQ(probe.Received()[0], "hello\r\n\r\n");
    // TCP keeps no message boundaries, so the reply may arrive in several code 4 calls and is
    // joined before comparing.
    std::string data;
    for (const ProcCall& c : Calls(4))
        data += c.bytes;
    EXPECT_EQ(data, "world");
    EXPECT_EQ(Calls(2).size(), 1u);
    for (const ProcCall& c : g_calls)
        EXPECT_EQ(c.protocol, GC_PROTOCOL_GAME);

    // Closes, data and destroys for records that are gone change nothing.
    const size_t before = g_calls.size();
    const int transactions = g_transactions;
    for (uint32_t code : {GC_NET_CLOSED, GC_NET_DATA, GC_NET_DESTROY})
        EXPECT_EQ(EventPost(m_context, 0x4242, code, "x", 1), 1);
    // A payload of the wrong size is refused rather than read past.
    EXPECT_EQ(EventPost(m_context, 0, GC_NET_CONNECTED, "short", 5), 1);
    // Three stale events and one short payload make four. Waiting for all of them ensures the
    // comparison below comes after their handling.
    ASSERT_TRUE(Await([&] { return g_transactions >= transactions + 4; }));
    EXPECT_EQ(g_calls.size(), before);
    EXPECT_EQ(GcSrvConnectionCount(), 0u);
}

TEST_F(GcConnTest, WaitIdleReturnsOnlyAfterTheLastRelease) {
    CTcpProbe probe;
    ASSERT_TRUE(probe.Start("127.0.0.68", 0, TCP_PROBE_KEEP));
    Start(probe.Port());
    {
        AsClient as;
        const SocketAddr server = Addr(0x7F000044, 9);
        GcConnOpenGame(GC_PROTOCOL_GAME, &server, nullptr, 0);
    }
    // The dispatcher's record shows that it has claimed its reference, so the connection record is
    // now held twice.
    ASSERT_TRUE(Await([&] { return GcSrvConnectionCount() == 1; }));

    // The socket closes, but the dispatcher still holds its record.
    GcConnShutdown();
    // This counts records, not references: a record held by the dispatcher alone is still 1.
    ASSERT_TRUE(TestAwait([] { return GcConnOutstanding() == 1; }));
    std::atomic<bool> idle{false};
    std::atomic<int> tid{0};
    std::thread waiter([&] {
        // Published so that the test can watch this thread and see it blocked in the wait.
        tid = TestThreadId();
        GcConnWaitIdle();
        idle = true;
    });
    ASSERT_TRUE(TestAwait([&] { return tid.load() != 0; }));
    EXPECT_TRUE(TestAwaitBlocked(tid));
    EXPECT_FALSE(idle.load());
    {
        AsClient as;
        // Drops the last reference, which lets the waiter return, and calls the procedure with
        // code 3.
        GcSrvDestroyAll();
    }
    waiter.join();
    EXPECT_TRUE(idle.load());
    EXPECT_EQ(GcConnOutstanding(), 0);
    EXPECT_EQ(Calls(3).size(), 1u);
}

// A stop while the game thread is held (a question on screen) ends the
// context with the connect event still queued: its reference is given back
// and the event, dispatched late, makes no record.
TEST_F(GcConnTest, AConnectEventNeverDispatchedHoldsNothingAtShutdown) {
    CTcpProbe probe;
    ASSERT_TRUE(probe.Start("127.0.0.70", 0, TCP_PROBE_KEEP));
    Start(probe.Port());
    {
        AsClient as;
        const SocketAddr server = Addr(0x7F000046, 9);
        GcConnOpenGame(GC_PROTOCOL_GAME, &server, nullptr, 0);
    }
    // TestAwait does not pump, so the connect event stays queued and its reference unclaimed.
    ASSERT_TRUE(TestAwait([] { return GcConnUnclaimed() == 1; }));
    GcConnShutdown();
    std::atomic<bool> idle{false};
    std::thread waiter([&] {
        GcConnWaitIdle();
        idle = true;
    });
    // Kept in a variable instead of asserted at once: leaving the test with the thread not joined
    // would end the program.
    const bool returned = TestAwait([&] { return idle.load(); });
    if (!returned)
        Await([&] { return idle.load(); });  // let the waiter go before failing
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(GcConnOutstanding(), 0);
    // The queued event now reaches the dispatcher, which finds nothing to claim.
    for (int i = 0; i < 3; ++i)
        Pump();
    EXPECT_EQ(GcSrvConnectionCount(), 0u);
    EXPECT_TRUE(Calls(1).empty());
}

namespace {

bool g_dispatcherOn;  // the replaying context registers the dispatcher
SocketAddr g_gameServer;

// Start procedure of both the recording and the replaying context; g_dispatcherOn tells them
// apart.
void OnPlaybackStart(const EventHdr*, const void*) {
    g_clientProp = PropContextGet();
    GcConnInit(g_port);
    if (g_dispatcherOn) {
        GcSrvRegister();
        // A replay contacts no server.
        GcConnOpenGame(GC_PROTOCOL_GAME, &g_gameServer, "x", 1);
    }
}

}  // namespace

TEST_F(GcConnTest, PlaybackMakesRecordsWithoutSocketsAndOpensNoServer) {
    CTcpProbe probe;
    ASSERT_TRUE(probe.Start("127.0.0.69", 0, TCP_PROBE_KEEP));
    g_port = probe.Port();
    g_gameServer = Addr(0x7F000045, 1);
    TestTempDir dir;
    const std::u16string file = TestWide(dir.File("session.rec"));

    // A session whose recording holds a connection: the payload carries
    // this process's pointers, which a replay must never use.
    g_dispatcherOn = false;
    EventContext* recording = EventContextCreate(OnPlaybackStart, 0, nullptr, file.c_str());
    ASSERT_NE(recording, nullptr);
    Pump();
    GcConnPayload payload{};
    // Neither address belongs to a real object. A replay that passed the socket on would show up
    // below as a non-null socket in the recorded call.
    payload.socket = reinterpret_cast<CW9xSocket*>(uintptr_t(0xdead0000));
    payload.conn = reinterpret_cast<GcConn*>(uintptr_t(0xbeef0000));
    payload.protocol = GC_PROTOCOL_GAME;
    // Ties the data event to this connection: its source must be the same key.
    payload.key = 77;
    EXPECT_EQ(EventPost(recording, 0, GC_NET_CONNECTED, &payload, sizeof payload), 1);
    EXPECT_EQ(EventPost(recording, 77, GC_NET_DATA, "abc", 3), 1);
    Pump();
    PropContextSet(g_clientProp);
    EventQuit();
    PropContextSet(nullptr);
    for (int i = 0; i < 100 && EventContextCount(); ++i)
        Pump();
    ASSERT_EQ(EventContextCount(), 0u);
    // The recording's start set the module's event context. It must be cleared before the wait,
    // which asserts that it is null.
    GcConnShutdown();
    GcConnWaitIdle();
    EventSchedulerReset();

    g_dispatcherOn = true;
    g_calls.clear();
    EventContext* replay = EventContextCreatePlayback(OnPlaybackStart, file.c_str());
    ASSERT_NE(replay, nullptr);
    // Bounded, so a replay that delivers no data fails the checks below instead of hanging.
    for (int i = 0; i < 200 && Calls(4).empty(); ++i)
        Pump();
    ASSERT_EQ(Calls(1).size(), 1u);
    EXPECT_FALSE(Calls(1)[0].socket);
    ASSERT_EQ(Calls(4).size(), 1u);
    EXPECT_EQ(Calls(4)[0].bytes, "abc");
    {
        AsClient as;
        EXPECT_EQ(GcSrvConnectionCount(), 1u);
        GcSrvDestroyAll();  // releases no record: there is none
        EXPECT_EQ(Calls(3).size(), 1u);
        GcSrvUnregister();
    }
    // The replay gave the dispatcher a record of its own, but the socket side never made one.
    EXPECT_EQ(GcConnOutstanding(), 0);
    EXPECT_EQ(probe.Accepted(), 0u);
    m_context = replay;  // TearDown ends it
}
