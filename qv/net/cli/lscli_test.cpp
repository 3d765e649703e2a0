// The login-server client against the local login server on loopback: the
// transaction queue, every reply the client handles, the login data file,
// the credential proofs and the protocol's archive records.
#include "qv/net/cli/lscli.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/rtl/bytes.h"
#include "base/rtl/crc.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/startup.h"
#include "net/gamelib/gmcred.h"
#include "net/startup.h"
#include "platform/module/module.h"
#include "platform/portal/portalscript.h"
#include "platform/winsys/winsys.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/gcportal.h"
#include "qv/net/cli/lspriv.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "testing/testing.h"
#include "tools/loginserver/loginserver.h"

namespace {

// One event as the client's handler received it. The body is copied out of the event when it
// arrives, so a test can examine it long after the call that delivered it has returned.
struct ClientEvent {
    uint32_t code;
    std::vector<uint8_t> data;
    // Reads the body as a plain struct. The copy stops at the shorter of the two sizes, so a short
    // body leaves the rest of the result zero and a long one is cut. T must be trivially copyable,
    // because its bytes are overwritten directly.
    template <class T>
    T As() const {
        T out{};
        std::memcpy(&out, data.data(), std::min(sizeof out, data.size()));
        return out;
    }
    // A body shorter than four bytes gives 0xFFFFFFFF rather than 0. Many tests expect 0 for
    // success, so an event that arrives without its word must not look like one.
    uint32_t Word() const { return data.size() >= 4 ? ByteLoadLe32(data.data()) : ~0u; }
};

std::vector<ClientEvent> g_events;  // game thread (the test's) only
// The client context's properties, set by CliOnStart and cleared by Stop. Null means there is no
// running client to enter, which Pump checks before it calls into one.
PropContext* g_cliClientProp;
// Must hold the port before the context is created, because CliOnStart hands it to GcInit.
unsigned g_cliPort;
// While false, CliResolve spins inside the lookup. It is atomic because the test thread changes it
// while the resolver is polling it.
std::atomic<bool> g_lookupOpen{true};
std::atomic<uint32_t> g_lookupHost{0};

// Records what the client posts. An event is an EventDataMessage header followed directly by
// msg.bytes bytes of body. The header is copied out with memcpy, so the raw pointer needs no
// particular alignment.
void OnClientEvent(const EventHdr*, const void* data) {
    EventDataMessage msg;
    std::memcpy(&msg, data, sizeof msg);
    // Codes below 10 are not recorded, so tests that compare the whole list from Codes or expect
    // no events at all see codes from 10 up only.
    if (msg.code < 10)
        return;
    const uint8_t* body = static_cast<const uint8_t*>(data) + sizeof msg;
    g_events.push_back({msg.code, std::vector<uint8_t>(body, body + msg.bytes)});
}

// The first code to run in the client's context. It keeps that context's properties so the test
// can enter it later, and registers the handler before GcInit so that no event posted from GcInit
// onwards is missed.
void CliOnStart(const EventHdr*, const void*) {
    g_cliClientProp = PropContextGet();
    EventRegisterHandler(EVENT_MESSAGE, OnClientEvent, 0);
    GcInit(g_cliPort);
}

// The login server's name answers once the test opens the lookup.
int CliResolve(const char* name, uint32_t* addresses, unsigned max, unsigned* count) {
    // Blocks until the test opens the lookup. This holds the client in its resolving state for as
    // long as a test wants to look at it.
    while (!g_lookupOpen)
        TestPause(1);
    *count = 0;
    // Only names that begin with the six characters "Auth1." resolve, and only when there is room
    // for an address. Otherwise the result is 1 with a count of 0; success is 0 with a count of 1.
    if (std::strncmp(name, "Auth1.", 6) || !max)
        return 1;
    // g_lookupHost is in host order and the result in network order: 0x7F000001 becomes the bytes
    // 7F 00 00 01, which is 127.0.0.1.
    addresses[0] = htonl(g_lookupHost);
    *count = 1;
    return 0;
}

// Enters the client's context for one scope. The destructor sets null instead of restoring what
// was there, so scopes must not nest: when an inner one ended, the rest of the outer one would run
// with no context. Code inside Client must therefore not call Pump or Await.
struct CliAsClient {
    CliAsClient() { PropContextSet(g_cliClientProp); }
    ~CliAsClient() { PropContextSet(nullptr); }
};

std::vector<uint8_t> Bytes16(uint8_t fill) {
    return std::vector<uint8_t>(16, fill);
}

// The token and user id that LogIn sends. SampleAccount carries the token, and the accounts file
// test writes the same two fill bytes, 0x70 and 0x55, so the same LogIn works against both.
const std::vector<uint8_t> kToken = Bytes16(0x70);
const std::vector<uint8_t> kUserId = Bytes16(0x55);

// The account most tests log in to. Its features are listed out of order (9, 2, 5) so that a test
// can see the client sort them, the e-mail has capitals so that lower-casing shows, and one
// character has summary data while the other has none. Several tests compare against these exact
// values.
LsAccount SampleAccount() {
    LsAccount a;
    a.email = u"Ada@Example.test";
    a.password = u"correct horse";
    a.token = kToken;
    a.region = 2;
    a.accountType = 3;
    a.status = 2;
    a.accessA = (uint64_t(1) << 62) | 0x100;
    a.accessB = 0x8;
    a.accountId = Bytes16(0xA1);
    a.features = {{9, 3}, {2, 1}, {5, 7}};
    a.prefs = {1, 2, 3, 4, 5};
    a.characters = {{u"Brave One", Bytes16(0xC1), {0xDE, 0xAD}},
                    {u"Second", Bytes16(0xC2), {}}};
    a.texts = {u"a", u"b", u"c", u"d", u"e", u"f", u"g"};
    return a;
}

// Runs the client and the server in one process. SetUp prepares the engine, the archive and the
// log; a test then configures m_server and calls Start; after that the client advances only when
// the test pumps it. TearDown stops both sides and checks what they left behind.
class LsClient : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        NetStartup();
        // Without workers the client's context runs on the test thread, inside EventSchedulerIdle.
        // That is why g_events needs no lock and why nothing in the client moves between two
        // pumps.
        EventSchedulerUseWorkers(false);
        EventSchedulerReset();
        ParamReset();
        GcTestReset();
        g_events.clear();
        g_lookupOpen = true;
        AddrLookupSetResolver(CliResolve);
        uint32_t error = 0;
        m_archive = ArchiveOpen(TestWide(m_dir.File("a.dat")).c_str(),
                                FILE_OPEN_READ | FILE_OPEN_WRITE, &error, nullptr, nullptr);
        ASSERT_NE(m_archive, nullptr);
        // Calls that pass a null archive, as StoredFile and Store do, work on the default one.
        // Each test has its own temporary directory, so records never carry over from one test to
        // the next.
        FileSetDefaultArchive(m_archive);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        // The order matters: the client stops first, then the server, and the log is read only
        // after both, so lines written during shutdown are checked for secrets too.
        Stop();
        m_server.Stop();
        ReadLog();
        // Whatever happened, no secret reached the log.
        for (const auto& [severity, line] : m_seen) {
            EXPECT_EQ(line.find(u"correct horse"), std::u16string::npos);
            EXPECT_EQ(line.find(u"new secret"), std::u16string::npos);
        }
        LogQueueClose(m_log);
        GcTestReset();
        // Closed before a.dat is read back as an ordinary file below, so the check sees the
        // finished archive.
        HandleClose(m_archive);
        // Nor the archive, the one file the client writes.
        const std::string archive = TestReadFile(m_dir.File("a.dat"));
        for (const char16_t* secret : {u"correct horse", u"new secret"}) {
            // The secret as it would lie in the file if its UTF-16 text were written out, low byte
            // first: 'c' becomes 63 00.
            std::string utf16;
            for (const char16_t* p = secret; *p; ++p)
                utf16 += {char(*p), char(*p >> 8)};
            EXPECT_EQ(archive.find(utf16), std::string::npos);
        }
        AddrLookupSetResolver(nullptr);
        EventSchedulerReset();
        // SetUp turned the workers off for the whole process, so they are turned on again for
        // whatever runs next.
        EventSchedulerUseWorkers(true);
        ParamReset();
    }

    // The server on an ephemeral loopback port, given to the client as its
    // login-server address, then the client's start.
    void Start(bool byName = false) {
        // Port 0 lets the system choose a free port. The real number is known only after the
        // start, so g_cliPort is read back from the server.
        ASSERT_TRUE(m_server.Start("127.0.0.1", 0));
        g_cliPort = m_server.Port();
        if (byName) {
            g_lookupHost = 0x7F000001;
        } else {
            const std::u16string text = u"127.0.0.1:" + TestWide(std::to_string(g_cliPort));
            GcSetLoginServerAddress(text.c_str());
        }
        // Creating the context does not run CliOnStart yet, since there are no workers. The single
        // Pump below does, and the check after it proves that the start handler ran.
        m_context = EventContextCreateBackground(CliOnStart, 0, nullptr);
        ASSERT_NE(m_context, nullptr);
        Pump();
        ASSERT_NE(g_cliClientProp, nullptr);
    }
    // May be called more than once: without a context it returns at once. Tests that stop the
    // client themselves rely on this, because TearDown calls it again.
    void Stop() {
        if (!m_context)
            return;
        {
            // The shutdown calls need the client's context. The inner block ends it before the
            // loop below, which must run the scheduler from outside.
            CliAsClient as;
            GcShutdown();
            EventQuit();
        }
        // The context goes away only while the scheduler runs, so it gets up to 100 turns to
        // finish. The bound keeps a context that never ends from hanging the test.
        for (int i = 0; i < 100 && EventContextCount(); ++i)
            EventSchedulerIdle(TimeGetRealMs(), 1);
        m_context = nullptr;
        // Cleared so that a later Pump, for example after a restart within the same test, does not
        // enter the context that has just ended.
        g_cliClientProp = nullptr;
    }
    // One turn of the scheduler, then the flush time is set to 0 in the client. The order matters
    // on the first call: CliOnStart runs during that turn, and before it there is no context to
    // enter.
    void Pump() {
        EventSchedulerIdle(TimeGetRealMs(), 1);
        if (g_cliClientProp) {
            CliAsClient as;
            GcSetQueueFlushMs(0);
        }
    }
    // Pumps before each check of the condition, so the client keeps moving while the test waits.
    // The result is false when TestAwait gives up. Plain TestAwait is for waits during which the
    // client must stay still.
    bool Await(const std::function<bool()>& done) {
        return TestAwait([&] {
            Pump();
            return done();
        });
    }
    // Runs f as the client (the game thread in the client's context).
    void Client(const std::function<void()>& f) {
        CliAsClient as;
        f();
    }
    // Finds the nth event with this code, counting from 0. The count drops only on a matching
    // code, because && stops before nth-- otherwise: with the codes 14, 43, 14, Event(14, 1) is
    // the third entry. The pointer leads into g_events, so it holds only until the next event is
    // recorded or the list is cleared.
    const ClientEvent* Event(uint32_t code, size_t nth = 0) {
        for (const ClientEvent& e : g_events)
            if (e.code == code && nth-- == 0)
                return &e;
        return nullptr;
    }
    std::vector<uint32_t> Codes() {
        std::vector<uint32_t> out;
        for (const ClientEvent& e : g_events)
            out.push_back(e.code);
        return out;
    }
    // Messages the server got, kept across calls.
    std::vector<MprMessage>& Received() {
        auto fresh = m_server.TakeReceived();
        m_received.insert(m_received.end(), fresh.begin(), fresh.end());
        return m_received;
    }
    // Like Event, but over the messages the server received, counted since the test began or
    // m_received was last cleared. The pointer leads into m_received and holds until a later call
    // adds messages to it.
    const MprMessage* Got(uint16_t id, size_t nth = 0) {
        for (const MprMessage& m : Received())
            if (m.id == id && nth-- == 0)
                return &m;
        return nullptr;
    }
    bool AwaitGot(uint16_t id, size_t nth = 0) {
        return Await([&] { return Got(id, nth) != nullptr; });
    }
    bool AwaitEvent(uint32_t code, size_t nth = 0) {
        return Await([&] { return Event(code, nth) != nullptr; });
    }
    bool Welcomed() { return AwaitEvent(GC_EVENT_WELCOME); }
    // A whole login of the sample account.
    void LogIn(const char16_t* character = nullptr) {
        // Queues the login with a ready user id and token, so the portal takes no part. It waits
        // for the two events but does not check their result, so tests of refused logins can use
        // it too. A null character lets the account's first one become current. A failed ASSERT
        // here leaves only this helper, not the calling test.
        Client([&] {
            GcSetLoginCharacter(character);
            GcSetLoginAccount(u"Ada@Example.test", u"xtra");
            GcQueueLogin(kUserId.data(), kToken.data());
        });
        ASSERT_TRUE(AwaitEvent(GC_EVENT_LOGIN));
        ASSERT_TRUE(AwaitEvent(GC_EVENT_LOGIN_STATE));
    }
    // Lines gather in m_seen instead of being thrown away after a search, so Logged can find
    // earlier ones and TearDown can check them all for secrets.
    void ReadLog() {
        auto lines = TestLogRead(m_log);
        m_seen.insert(m_seen.end(), lines.begin(), lines.end());
    }
    bool Logged(int severity, const char16_t* text) {
        ReadLog();
        return TestLogHas(m_seen, severity, text);
    }
    // A stored archive file's content, or none.
    bool StoredFile(uint32_t id, unsigned stream, std::string* out) {
        // A null archive means the default one, the test's own. On failure the result is false and
        // *out keeps its old value.
        if (!FileExists(nullptr, id, stream))
            return false;
        uint32_t error = 0;
        HFile file = FileOpenInArchive(nullptr, id, stream, FILE_OPEN_READ, &error);
        if (!file)
            return false;
        uint32_t bytes = 0;
        const void* data = FileLock(file, &bytes);
        // Copied before the unlock, since the locked pointer must not be used after it.
        out->assign(static_cast<const char*>(data), bytes);
        FileUnlock(file, data);
        HandleClose(file);
        return true;
    }
    // Plants a record as if an earlier run had written it. It has to be in place before the client
    // reads it, so tests call it before Start or after GcTestReset.
    void Store(uint32_t id, unsigned stream, const std::string& content) {
        uint32_t error = 0;
        HFile file = FileOpenInArchive(nullptr, id, stream, FILE_OPEN_WRITE, &error);
        ASSERT_NE(file, nullptr);
        FileWriteData(file, content.data(), uint32_t(content.size()));
        HandleClose(file);
    }

    TestTempDir m_dir;
    HArchive m_archive = nullptr;
    CLsServer m_server;
    // Null when no client runs; Stop decides by this. A test that creates the context itself must
    // store it here, or TearDown would not shut the client down.
    EventContext* m_context = nullptr;
    LogQueueNode* m_log = nullptr;
    std::vector<std::pair<int, std::u16string>> m_seen;
    std::vector<MprMessage> m_received;
};

}  // namespace

// ---- the transaction queue ---------------------------------------------------------

TEST_F(LsClient, RequestsRunOneAtATimeInTheOrderQueued) {
    // The server keeps back its answer to message 23, the validation resend, until Release. That
    // leaves the first request in flight for as long as the test needs to see that the second,
    // message 50, has not been sent.
    m_server.Hold(23);
    Start();
    ASSERT_TRUE(Welcomed());
    Client([] {
        GcRequestValidationResend();
        GcSubmitAccountCode(u"CODE-1");
    });
    ASSERT_TRUE(AwaitGot(23));
    // The second waits behind the first's reply.
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_EQ(Got(50), nullptr);
    // The request waiting for its reply still counts, so the number is 2 and not 1.
    EXPECT_EQ(GcTestQueueCount(), 2u);
    m_server.Release(23);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_ACCOUNT_CODE));
    const std::vector<uint32_t> codes = Codes();
    const auto first = std::find(codes.begin(), codes.end(), GC_EVENT_VALIDATION_RESEND);
    const auto second = std::find(codes.begin(), codes.end(), GC_EVENT_ACCOUNT_CODE);
    ASSERT_NE(first, codes.end());
    // Compares positions in the list. The second code is known to be there because AwaitEvent
    // succeeded; if it were missing, find would return the end and this check would pass for the
    // wrong reason.
    EXPECT_LT(first, second);
    EXPECT_EQ(Event(GC_EVENT_VALIDATION_RESEND)->Word(), 0u);
    EXPECT_EQ(Event(GC_EVENT_ACCOUNT_CODE)->Word(), 0u);
    // The request's text is the second value; the first is the transaction id.
    EXPECT_EQ(Got(50)->values[1].text, u"CODE-1");
    EXPECT_EQ(GcTestQueueCount(), 0u);
}

TEST_F(LsClient, TwoRequestsBehindAPendingLookup) {
    // Closed before Start, so the client's first lookup already blocks and both requests are
    // queued while there is no connection at all.
    g_lookupOpen = false;
    m_server.Hold(23);
    Start(/*byName=*/true);
    Client([] {
        GcRequestValidationResend();
        GcRequestPasswordReset(u"Someone@Example.TEST");
    });
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_EQ(GcTestQueueCount(), 2u);
    // -1 means that the connection is still being made, as opposed to 0 for usable or an error
    // code. Requests wait through this state instead of failing.
    EXPECT_EQ(GcCheckLoginConnection(), -1);
    EXPECT_TRUE(g_events.empty());

    g_lookupOpen = true;
    ASSERT_TRUE(AwaitGot(23));
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_EQ(Got(24), nullptr) << "the second is not stepped before the first completes";
    m_server.Release(23);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_PASSWORD_RESET));
    // The address is lower-cased before it is sent, and the event reports that form rather than
    // the one the caller typed.
    EXPECT_EQ(Got(24)->values[1].text, u"someone@example.test");
    const auto reset = Event(GC_EVENT_PASSWORD_RESET)->As<GcEventEmail>();
    EXPECT_EQ(reset.error, 0);
    EXPECT_EQ(std::u16string(reset.email), u"someone@example.test");
}

TEST_F(LsClient, ARequestWaitingWhenTheConnectionIsReplacedFailsWith7) {
    m_server.Hold(23);
    Start();
    ASSERT_TRUE(Welcomed());
    Client([] { GcRequestValidationResend(); });
    ASSERT_TRUE(AwaitGot(23));
    // From here to the replacement nothing may call Pump. The wait below uses TestAwait for that
    // reason: a turn of the client would let the queue see the dead connection itself, and the
    // case under test would be gone.
    m_server.DropAll();
    // Once the socket side saw the close, a new connection is started
    // before the queue looks at the waiting request again.
    ASSERT_TRUE(TestAwait([] { return GcConnPending() != -1; }));
    const SocketAddr none{};
    GcConnLoginEnsure(1, &none);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_VALIDATION_RESEND));
    EXPECT_EQ(Event(GC_EVENT_VALIDATION_RESEND)->Word(), uint32_t(GC_ERROR_CONNECTION_LOST));
    // The new connection is welcomed and serves the next request.
    ASSERT_TRUE(AwaitEvent(GC_EVENT_WELCOME, 1));
    m_server.Release(23);
    Client([] { GcSubmitAccountCode(u"x"); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_ACCOUNT_CODE));
    EXPECT_EQ(Event(GC_EVENT_ACCOUNT_CODE)->Word(), 0u);
}

TEST_F(LsClient, LogoutCompletesQueuedRequestsWithError1Before43) {
    m_server.Hold(23);
    Start();
    ASSERT_TRUE(Welcomed());
    LogIn();
    // Cleared so that the exact list compared below holds only what the logout causes.
    g_events.clear();
    Client([] {
        GcRequestValidationResend();
        GcSubmitAccountCode(u"c");
        GcRequestPasswordReset(u"a@b.c");
    });
    ASSERT_TRUE(AwaitGot(23));
    Client([] { GcLogout(); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_LOGIN_STATE));
    const std::vector<uint32_t> expected = {GC_EVENT_VALIDATION_RESEND, GC_EVENT_ACCOUNT_CODE,
                                            GC_EVENT_PASSWORD_RESET, GC_EVENT_LOGIN_STATE};
    // The held request and the two that never started all complete, in the order queued, and the
    // login state comes last. A caller that reacts to the login state can therefore rely on its
    // requests having been answered.
    EXPECT_EQ(Codes(), expected);
    for (const ClientEvent& e : g_events)
        EXPECT_EQ(e.Word(), e.code == GC_EVENT_LOGIN_STATE ? 0u : uint32_t(GC_ERROR_CANCELLED));
    EXPECT_EQ(GcTestQueueCount(), 0u);
    EXPECT_EQ(GcGetCharacterSummaryCount(), 0u);
    EXPECT_EQ(GcGetAccountAccess(1), 0u);
    ASSERT_TRUE(AwaitGot(13));
    EXPECT_EQ(Got(13)->values[0].word, 0u);
}

// A portal library that would not load is logged with the loader's error,
// and the client goes on without it.
TEST_F(LsClient, APortalThatWouldNotLoadIsLoggedWithItsError) {
    // Only the load hook is set. It fails the way a system loader does, by setting the last error
    // before it returns 0, and that number must appear in the log line. Anything that changed the
    // last error between the two would break this.
    GcPortalHooks hooks{};
    hooks.load = [](const char16_t*, int*) {
        win::SetLastError(126);
        return 0;
    };
    GcSetPortalHooks(&hooks);
    Start();
    ASSERT_TRUE(Welcomed());
    EXPECT_TRUE(Logged(1, u"Portal initialize failed = 126"));
}

TEST_F(LsClient, CancellingTheLoginCancelsThePortalAndClosesTheConnection) {
    // Static so that the hook, a lambda without captures, can reach it. It is set to 0 explicitly
    // because a static keeps its value when the test is repeated in one process.
    static int s_portalCancels;
    s_portalCancels = 0;
    GcPortalHooks hooks{};
    hooks.cancelLogin = [] { ++s_portalCancels; };
    GcSetPortalHooks(&hooks);
    m_server.AddAccount(SampleAccount());
    // With the answer to login message 56 kept back, the cancel is certain to meet a login that is
    // under way.
    m_server.Hold(56);
    Start();
    ASSERT_TRUE(Welcomed());
    Client([] {
        GcSetLoginCharacter(u"Brave One");
        GcSetLoginAccount(u"ada@example.test", nullptr);
        GcQueueLogin(kUserId.data(), kToken.data());
    });
    ASSERT_TRUE(AwaitGot(56));
    Client([] { GcCancelTransactions(1); });
    EXPECT_EQ(s_portalCancels, 1);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_LOGIN_STATE));
    // A cancelled login still reports through the normal login event, with the cancel error in the
    // record, and is followed by a login state of 0.
    EXPECT_EQ(Event(GC_EVENT_LOGIN)->As<GcLoginRecord>().error, GC_ERROR_CANCELLED);
    EXPECT_EQ(Event(GC_EVENT_LOGIN_STATE)->Word(), 0u);
    // The login connection goes; the next request makes a new one.
    ASSERT_TRUE(Await([] { return GcCheckLoginConnection() != 0; }));
    m_server.Release(56);
    Client([] { GcRequestValidationResend(); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_VALIDATION_RESEND));
    EXPECT_EQ(Event(GC_EVENT_VALIDATION_RESEND)->Word(), 0u);
    // One connection for the cancelled login and one for the request after it. A count of 1 would
    // mean that the old connection had been reused.
    EXPECT_EQ(m_server.Stats().connections, 2u);
}

TEST_F(LsClient, TransactionIdsWrapFromTheTopToOne) {
    Start();
    ASSERT_TRUE(Welcomed());
    // The id is advanced before use: from 0xFFFFFFFE the first request goes out as 0xFFFFFFFF, and
    // the next wraps past 0 to 1. Zero is never handed out here.
    GcTestSetNextId(0xFFFFFFFE);
    Client([] {
        GcRequestValidationResend();
        GcRequestValidationResend();
    });
    ASSERT_TRUE(AwaitGot(23, 1));
    EXPECT_EQ(Got(23, 0)->values[0].word, 0xFFFFFFFFu);
    EXPECT_EQ(Got(23, 1)->values[0].word, 1u);
}

TEST_F(LsClient, RequestsFailWith58WhileTheServerCannotBeReached) {
    // An address nobody listens on: the connect fails (with its retry).
    const uint16_t refusing = [] {
        // Starting and stopping a server yields a port number that was free a moment ago and now
        // has no listener, so a connect to it is refused.
        CLsServer probe;
        probe.Start("127.0.0.1", 0);
        const uint16_t port = probe.Port();
        probe.Stop();
        return port;
    }();
    const std::u16string text = u"127.0.0.1:" + TestWide(std::to_string(refusing));
    GcSetLoginServerAddress(text.c_str());
    g_cliPort = refusing;
    // Start is not used because it would bring up m_server. The context is still stored in
    // m_context, so TearDown ends this client in the usual way.
    m_context = EventContextCreateBackground(CliOnStart, 0, nullptr);
    // Waits until the connection has failed before anything is queued. The request then has to
    // complete at once with the same error instead of waiting for a connection.
    ASSERT_TRUE(Await([] { return GcCheckLoginConnection() == GC_ERROR_AUTH_UNREACHABLE; }));
    Client([] { GcRequestValidationResend(); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_VALIDATION_RESEND));
    EXPECT_EQ(Event(GC_EVENT_VALIDATION_RESEND)->Word(), uint32_t(GC_ERROR_AUTH_UNREACHABLE));
}

// ---- the connection ------------------------------------------------------------------

TEST_F(LsClient, GreetingWelcomeAndKeepAlive) {
    // The second value, 77, is what the welcome event and GcGetWelcomeStatus report. The first is
    // the server's part of the credential proofs, which the password test computes with.
    m_server.SetWelcome(0x1234, 77);
    Start();
    ASSERT_TRUE(Welcomed());
    EXPECT_EQ(Event(GC_EVENT_WELCOME)->Word(), 77u);
    int32_t value = 0;
    EXPECT_EQ(GcGetWelcomeStatus(&value), 0);
    EXPECT_EQ(value, 77);

    ASSERT_TRUE(AwaitGot(35));
    // Neutral names, never the person's.
    const MprMessage* names = Got(1);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->values[0].text, u"player");
    EXPECT_EQ(names->values[1].text, u"client");
    const MprMessage* machine = Got(2);
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->values[0].word, ProgramGetBuild());
    uint8_t id[16];
    GcGetMachineId(id);
    EXPECT_EQ(machine->values[1].bytes, std::vector<uint8_t>(id, id + 16));
    EXPECT_EQ(Got(35)->values[0].word, 0u) << "no stored login data file";
    ASSERT_TRUE(AwaitGot(0));
    EXPECT_EQ(Got(0)->values[0].word & 1, 1u);
    // The machine id was stored as a 24-byte record, the address as 28.
    std::string record;
    // File 2 holds both records. Stream 1 is the machine id: 16 bytes of id, a 32-bit count and a
    // 32-bit hash, 24 in all. Stream 2 is the last address: 24 bytes of address and a 32-bit time,
    // 28 in all.
    ASSERT_TRUE(StoredFile(2, 1, &record));
    EXPECT_EQ(record.size(), 24u);
    EXPECT_EQ(record.substr(0, 16), std::string(reinterpret_cast<char*>(id), 16));
    ASSERT_TRUE(StoredFile(2, 2, &record));
    EXPECT_EQ(record.size(), 28u);

    // The keep-alive comes again after 120 s of the context's clock.
    EventContextPump(m_context, TimeGetRealMs() + 121000);
    Pump();
    EXPECT_TRUE(AwaitGot(0, 1));
}

TEST_F(LsClient, GreetingNamesComeFromTheSetting) {
    // Set before Start, because the names go out in the greeting as soon as the connection is up.
    GcSetGreetingNames(u"someone", u"somewhere");
    Start();
    ASSERT_TRUE(AwaitGot(1));
    EXPECT_EQ(Got(1)->values[0].text, u"someone");
    EXPECT_EQ(Got(1)->values[1].text, u"somewhere");
}

TEST_F(LsClient, DirectMessagesGoOnlyWhileConnected) {
    // There is no client yet, so these calls run without a context. The language is remembered and
    // goes out with the greeting, while the text is lost.
    Client([] {
        GcSetLanguage(3);
        GcSendText(u"lost");  // no connection yet: dropped
    });
    Start();
    ASSERT_TRUE(Welcomed());
    ASSERT_TRUE(AwaitGot(22));
    EXPECT_EQ(Got(22)->values[0].word, 3u) << "the greeting names the language";
    Client([] {
        GcSetLanguage(3);   // unchanged: nothing sent
        GcSetLanguage(11);  // out of range: ignored
        GcSetLanguage(5);
        GcSendText(u"hello");
        GcSendLoginChoice(2);
        GcSendPlayerStatus(7);
    });
    // The player status was sent last, so once it has arrived the messages sent before it on the
    // same connection have arrived too and can be read without further waiting.
    ASSERT_TRUE(AwaitGot(14));
    EXPECT_EQ(Got(22, 1)->values[0].word, 5u);
    // Exactly two language messages, 3 from the greeting and then 5. A third would mean that the
    // unchanged 3 or the out-of-range 11 had been sent.
    EXPECT_EQ(Got(22, 2), nullptr);
    EXPECT_EQ(Got(17)->values[0].text, u"hello");
    EXPECT_EQ(Got(38)->values[0].word, 2u);
    EXPECT_EQ(Got(14)->values[0].word, 7u);
    EXPECT_EQ(GcGetLanguage(), 5);
}

// The longest path through a login: what the events carry, what the account getters return
// afterwards, and what the client sends of its own accord once it is logged in. The expected
// values come from SampleAccount.
TEST_F(LsClient, LoginEndToEndFromConnectToAccountReply) {
    m_server.AddAccount(SampleAccount());
    Start();
    ASSERT_TRUE(Welcomed());
    LogIn();
    const auto login = Event(GC_EVENT_LOGIN)->As<GcLoginRecord>();
    EXPECT_EQ(login.error, 0);
    EXPECT_EQ(std::u16string(login.email), u"Ada@Example.test");
    EXPECT_EQ(std::u16string(login.extra), u"xtra");
    EXPECT_EQ(login.homeRegion, 2u);
    EXPECT_EQ(login.accountStatus, 2u);
    EXPECT_EQ(login.accountType, 3u);
    EXPECT_EQ(login.accessA, (uint64_t(1) << 62) | 0x100);
    EXPECT_EQ(login.accountId[0], 0xA1);
    EXPECT_EQ(login.renamesUsed, 1u);
    ASSERT_NE(Event(GC_EVENT_ACCOUNT_STATUS), nullptr);
    EXPECT_EQ(Event(GC_EVENT_ACCOUNT_STATUS)->Word(), 2u);
    // 14 then 43, which says logged in: the first summary became current.
    const std::vector<uint32_t> codes = Codes();
    EXPECT_LT(std::find(codes.begin(), codes.end(), GC_EVENT_LOGIN),
              std::find(codes.begin(), codes.end(), GC_EVENT_LOGIN_STATE));
    EXPECT_EQ(Event(GC_EVENT_LOGIN_STATE)->Word(), 1u);
    EXPECT_EQ(GcIsLoggedIn(), 1);

    // The account state.
    char16_t name[GC_NAME_CHARS];
    GcGetCurrentCharacterName(name, GC_NAME_CHARS);
    EXPECT_EQ(std::u16string(name), u"Brave One");
    EXPECT_EQ(GcGetHomeRegion(), 2);
    EXPECT_EQ(GcGetRegion(), 2);
    EXPECT_EQ(GcGetAccountFeatureCount(5), 7u);
    EXPECT_EQ(GcGetAccountFeatureCount(4), 0u);
    EXPECT_EQ(GcState().features[0].feature, 2) << "sorted";
    EXPECT_EQ(GcGetAccountAccess(0), (uint64_t(1) << 62) | 0x100);
    // With 1 as the argument the value gains the low six bits: 0x100 | 0x3F is 0x13F, and bit 62
    // stays. With 0 it is what the server sent.
    EXPECT_EQ(GcGetAccountAccess(1), (uint64_t(1) << 62) | 0x13F);
    EXPECT_EQ(GcGetAccountAccessEx(0), 0x8u);
    // The second word gains bits 17 and 32 in the same way, on top of the 0x8 from the account.
    EXPECT_EQ(GcGetAccountAccessEx(1), 0x8u | (uint64_t(1) << 17) | (uint64_t(1) << 32));
    ASSERT_EQ(GcGetCharacterSummaryCount(), 2u);
    GcCharSummary summary;
    EXPECT_EQ(GcGetCharacterSummary(u"Brave One", &summary), 1);
    EXPECT_EQ(summary.dataBytes, 2u);
    EXPECT_EQ(summary.data[1], 0xAD);
    EXPECT_EQ(summary.characterId[0], 0xC1);
    // With two characters the valid indices are 0 and 1. Index 2 must return 0 and also blank the
    // caller's record, so the name left over from the call above cannot be mistaken for a result.
    EXPECT_EQ(GcGetCharacterSummaryAt(2, &summary), 0) << "an index equal to the count";
    EXPECT_EQ(summary.name[0], 0);
    uint8_t prefs[GC_ACCOUNT_PREFS_BYTES];
    EXPECT_EQ(GcGetAccountPrefs(prefs), 5u);
    EXPECT_EQ(prefs[4], 5);

    // The login message, then the system information once and the player
    // status for a login that named no character.
    const MprMessage* sent = Got(56);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->values[1].bytes, kUserId);
    EXPECT_EQ(sent->values[2].bytes, kToken);
    ASSERT_TRUE(AwaitGot(15));
    // The first value is the length of the block that follows, so the two must agree.
    EXPECT_EQ(Got(15)->values[0].word, uint32_t(OS_SYSINFO_BYTES));
    EXPECT_EQ(Got(15)->values[1].bytes.size(), size_t(OS_SYSINFO_BYTES));
    ASSERT_TRUE(AwaitGot(14));
    EXPECT_EQ(Got(14)->values[0].word, 1u);
}

TEST_F(LsClient, APortalSignInLogsInThroughTheBuiltInLibrary) {
    portal::PortalAccount account;
    account.email = u"ada@example.test";
    account.password = u"correct horse";
    std::memcpy(account.userId, kUserId.data(), kUserId.size());
    std::memcpy(account.token, kToken.data(), kToken.size());
    account.gameAccounts = {u"main"};
    win::ModuleReset();
    portal::PortalScriptReset();
    portal::PortalScriptSetAccounts({account});
    GcSetPortalHooks(nullptr);  // the client's own portal library
    m_server.AddAccount(SampleAccount());
    Start();
    ASSERT_TRUE(Welcomed());
    // Unlike LogIn, this gives only an e-mail and a password. The user id and token that later
    // reach the server must come out of the portal's answer.
    Client([] { GcLogin(u"Ada@Example.test", u"correct horse", nullptr, u"xtra"); });
    // The library answers through its window on this thread.
    ASSERT_TRUE(Await([&] {
        Client([] {
            // The library answers with window messages, which nothing else here dispatches.
            // Without this loop the answer would stay in the queue and the login would never
            // finish.
            win::MSG msg;
            while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE))
                win::DispatchMessageW(&msg);
        });
        return Event(GC_EVENT_LOGIN_STATE) != nullptr;
    })) << [&] {
        std::string seen;
        for (uint32_t code : Codes())
            seen += std::to_string(code) + " ";
        for (const std::string& call : portal::PortalScriptCalls())
            seen += "| " + call;
        return seen;
    }();
    const auto login = Event(GC_EVENT_LOGIN)->As<GcLoginRecord>();
    EXPECT_EQ(login.error, 0);
    EXPECT_EQ(std::u16string(login.email), u"Ada@Example.test");
    EXPECT_EQ(Event(GC_EVENT_LOGIN_STATE)->Word(), 1u);
    const MprMessage* sent = Got(56);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->values[1].bytes, kUserId);  // the portal's user id and game token
    EXPECT_EQ(sent->values[2].bytes, kToken);
    // The client is stopped before the modules are reset, because until then it may still use the
    // library they hold.
    Stop();
    portal::PortalScriptReset();
    win::ModuleReset();
}

// No account was added to the server, so the token matches nothing. The login event carries the
// server's error, and the login state still follows, with 0.
TEST_F(LsClient, ALoginWithAnUnknownTokenFails) {
    Start();
    ASSERT_TRUE(Welcomed());
    LogIn(u"Someone");
    EXPECT_EQ(Event(GC_EVENT_LOGIN)->As<GcLoginRecord>().error, int32_t(LS_ERROR_BAD_TOKEN));
    EXPECT_EQ(Event(GC_EVENT_LOGIN_STATE)->Word(), 0u);
    EXPECT_EQ(GcIsLoggedIn(), 0);
}

TEST_F(LsClient, LosingALoggedInConnectionIsLoggedOnceAndPosts43) {
    m_server.AddAccount(SampleAccount());
    Start();
    ASSERT_TRUE(Welcomed());
    LogIn();
    g_events.clear();
    m_server.DropAll();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_LOGIN_STATE));
    EXPECT_EQ(Event(GC_EVENT_LOGIN_STATE)->Word(), 0u);
    EXPECT_TRUE(Logged(0, u"Login server connection lost"));
    // Logged only says that the line exists. Counting it over all lines read shows that the loss
    // is reported once, although more than one part of the client can notice it.
    unsigned lines = 0;
    for (const auto& [severity, line] : m_seen)
        lines += line.find(u"Login server connection lost") != std::u16string::npos;
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(GcIsLoggedIn(), 0);
}

TEST_F(LsClient, ABrokenInputStreamIsALostConnection) {
    m_server.AddAccount(SampleAccount());
    Start();
    ASSERT_TRUE(Welcomed());
    LogIn();
    g_events.clear();
    // Ids are sent low byte first, so this is id 0x7F39. With no table entry the client cannot
    // tell where the message ends, and so cannot find the start of the next one; the stream is
    // given up as a whole.
    m_server.SendRaw({0x39, 0x7F, 1, 2, 3});  // an id no table has
    ASSERT_TRUE(AwaitEvent(GC_EVENT_LOGIN_STATE));
    EXPECT_EQ(Event(GC_EVENT_LOGIN_STATE)->Word(), 0u);
    EXPECT_TRUE(Logged(0, u"Login server connection lost"));
    // The socket was shut down: the server sees its connection go.
    EXPECT_TRUE(Await([] { return GcCheckLoginConnection() == GC_ERROR_AUTH_UNREACHABLE; }));
}

TEST_F(LsClient, ACodePacketInTheKeyExchangeRefusesTheConnection) {
    // The server answers the key exchange with a code in place of its key. The request must then
    // fail as unreachable, no welcome may appear, and the server must count no keyed connection.
    m_server.SetKeyCode(9);
    Start();
    Client([] { GcRequestValidationResend(); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_VALIDATION_RESEND));
    EXPECT_EQ(Event(GC_EVENT_VALIDATION_RESEND)->Word(), uint32_t(GC_ERROR_AUTH_UNREACHABLE));
    EXPECT_EQ(Event(GC_EVENT_WELCOME), nullptr);
    EXPECT_EQ(m_server.Stats().keyed, 0u);
}

// ---- account requests ------------------------------------------------------------------

TEST_F(LsClient, CredentialProofsChangeThePasswordAndEmail) {
    m_server.AddAccount(SampleAccount());
    m_server.SetWelcome(0xABCD1234, 1);
    Start();
    ASSERT_TRUE(Welcomed());
    LogIn();

    struct Case {
        const char16_t* oldPassword;
        int32_t error;
    };
    // The wrong password comes first and must leave the account as it was, or the right one would
    // fail after it. The index also picks the event, so each case must cause exactly one.
    const Case cases[] = {{u"wrong", int32_t(LS_ERROR_BAD_PROOF)}, {u"correct horse", 0}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Client([&] { GcChangePassword(cases[i].oldPassword, u"new secret"); });
        ASSERT_TRUE(AwaitEvent(GC_EVENT_CHANGE_PASSWORD, i));
        EXPECT_EQ(Event(GC_EVENT_CHANGE_PASSWORD, i)->As<GcEventEmail>().error, cases[i].error);
    }
    // What went out: a salt, a 20-byte proof and the new hash, never the
    // password; each send has its own salt.
    const MprMessage* first = Got(25, 0);
    const MprMessage* second = Got(25, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->values[1].word, second->values[1].word);
    uint8_t hash[20], expected[20];
    GmCredentialHash(u"ada@example.test", u"new secret", hash);
    EXPECT_EQ(second->values[3].bytes, std::vector<uint8_t>(hash, hash + 20));
    GmCredentialHash(u"ada@example.test", u"correct horse", hash);
    // Rebuilds the proof from its parts: the salt sent in the message, the server's value from
    // SetWelcome, and the hash of the old password. The buffer held the new password's hash until
    // the line above replaced it, so the order of these checks matters.
    GmCredentialChallenge(second->values[1].word, 0xABCD1234, hash, expected);
    EXPECT_EQ(second->values[2].bytes, std::vector<uint8_t>(expected, expected + 20));

    // The e-mail change is proven with the new password now; the account
    // status word was 2, so the stored e-mail follows at once.
    // An address the local world cannot keep (a blank, a letter outside
    // ASCII) is refused and changes nothing.
    const std::u16string before = m_server.Account(0).email;
    Client([] { GcChangeEmail(u"ad\u00e9 new@example.test", u"new secret"); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_CHANGE_EMAIL));
    EXPECT_EQ(Event(GC_EVENT_CHANGE_EMAIL)->As<GcEventChangeEmail>().error, int32_t(LS_ERROR_BAD_EMAIL));
    EXPECT_EQ(m_server.Account(0).email, before);
    // Proven with the password set earlier in this test, so it succeeds only if the server really
    // stored the new hash. The address goes out, is stored and is reported in lower case.
    Client([] { GcChangeEmail(u"Ada.New@Example.test", u"new secret"); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_CHANGE_EMAIL, 1));
    const auto change = Event(GC_EVENT_CHANGE_EMAIL, 1)->As<GcEventChangeEmail>();
    EXPECT_EQ(change.error, 0);
    EXPECT_EQ(std::u16string(change.newEmail), u"ada.new@example.test");
    EXPECT_EQ(m_server.Account(0).email, u"ada.new@example.test");
    char16_t email[GC_EMAIL_CHARS];
    GcGetAccountEmail(email, GC_EMAIL_CHARS);
    EXPECT_EQ(std::u16string(email), u"ada.new@example.test");
}

TEST_F(LsClient, PreferenceUploadGoesInChunksOf512) {
    m_server.AddAccount(SampleAccount());
    Start();
    ASSERT_TRUE(Welcomed());
    // Until a login has delivered the account's preferences, an upload is refused with 0 and
    // nothing is queued.
    Client([] { EXPECT_EQ(GcUploadAccountPrefs(3, "abc"), 0) << "before the login's blob"; });
    EXPECT_EQ(GcTestQueueCount(), 0u);
    LogIn();

    struct Case {
        size_t bytes;
        std::vector<size_t> chunks;
    };
    // 1500 bytes go as 512 + 512 + 476. Exactly 512 is one chunk with no empty one after it, while
    // 0 bytes still send a single empty chunk.
    const Case cases[] = {{1500, {512, 512, 476}}, {512, {512}}, {0, {0}}};
    // Runs on across the cases, because Got counts over the whole test: the first case uses the
    // chunk messages 0 to 2, the second number 3 and the third number 4. Message 33, with the
    // total size, is sent once for each upload.
    size_t chunkAt = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> blob(cases[i].bytes);
        for (size_t k = 0; k < blob.size(); ++k)
            blob[k] = uint8_t(k * 7 + i);
        Client([&] { EXPECT_EQ(GcUploadAccountPrefs(unsigned(blob.size()), blob.data()), 1); });
        ASSERT_TRUE(AwaitEvent(GC_EVENT_ACCOUNT_PREFS, i));
        EXPECT_EQ(Event(GC_EVENT_ACCOUNT_PREFS, i)->Word(), 0u);
        EXPECT_EQ(Got(33, i)->values[1].word, cases[i].bytes);
        for (size_t n : cases[i].chunks)
            EXPECT_EQ(Got(32, chunkAt++)->values[1].word, n);
        EXPECT_EQ(m_server.Account(0).prefs, blob);
    }
    // The preferences' account upload goes the same way.
    Client([] { PrefGetEnv().uploadAccount(2, "pq"); });
    // The three cases used the events 0 to 2, so this upload's event is number 3.
    ASSERT_TRUE(AwaitEvent(GC_EVENT_ACCOUNT_PREFS, std::size(cases)));
    EXPECT_EQ(m_server.Account(0).prefs, std::vector<uint8_t>({'p', 'q'}));
    Client([] { EXPECT_EQ(GcUploadAccountPrefs(2, "pq"), 1); });
    EXPECT_EQ(GcTestQueueCount(), 0u);
    // Unchanged data after a successful upload: nothing is queued.
    EXPECT_EQ(GcGetAccountPrefsStatus(), 0);
}

TEST_F(LsClient, DistrictCountsKeepIndicesBelowElevenAndCountEveryItem) {
    // Index 12 is outside the eleven the client keeps, so its 2 has no slot of its own but still
    // counts in the total: 5 + 2 + 1 = 8.
    m_server.SetDistrictCounts({{3, 5}, {12, 2}, {0, 1}});
    Start();
    ASSERT_TRUE(Welcomed());
    Client([] { GcRequestDistrictCounts(4, 120, 9); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_DISTRICT_COUNTS));
    const auto e = Event(GC_EVENT_DISTRICT_COUNTS)->As<GcEventDistrictCounts>();
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(e.counts[3], 5u);
    EXPECT_EQ(e.counts[0], 1u);
    EXPECT_EQ(e.total, 8u);
    EXPECT_EQ(e.mapId, 120u);
    // Sent as mission type, c, map id.
    EXPECT_EQ(Got(11)->values[1].word, 4u);
    EXPECT_EQ(Got(11)->values[2].word, 9u);
    EXPECT_EQ(Got(11)->values[3].word, 120u);
}

TEST_F(LsClient, CharacterRequestsAndTheirReplies) {
    m_server.AddAccount(SampleAccount());
    // Laid out like a socket address: family 2, the port in network order and then 127.0.0.9. The
    // port bytes 17 70 stand for 6000, but the client keeps the field as sent, so it reads as
    // 0x7017 on a little-endian machine.
    m_server.SetGameAddress({2, 0, 0x17, 0x70, 127, 0, 0, 9});
    Start();
    ASSERT_TRUE(Welcomed());
    LogIn(u"Brave One");

    Client([] { GcChooseCharacter(u"Second"); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_CHAR_CHOOSE));
    const auto choose = Event(GC_EVENT_CHAR_CHOOSE)->As<GcEventCharChoose>();
    EXPECT_EQ(choose.error, 0);
    EXPECT_EQ(choose.characterId[0], 0xC2);
    EXPECT_EQ(choose.address.port, 0x7017);
    EXPECT_EQ(choose.value, 2u);

    // The played character's summary: the server keeps it, and the client's
    // list holds it once the server said yes; an unknown name is refused.
    const uint8_t blob[5] = {6, 0, 12, 0, 0x77};
    Client([&] {
        GcUploadCharSummary(u"Second", choose.characterId, sizeof blob, blob);
        // The same character id as the line above under a name the account does not have, so the
        // refusal comes from the name.
        GcUploadCharSummary(u"Nobody", choose.characterId, sizeof blob, blob);
    });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_CHAR_SUMMARY, 1));
    EXPECT_EQ(Event(GC_EVENT_CHAR_SUMMARY, 0)->As<GcEventCharSummary>().error, 0);
    EXPECT_EQ(Event(GC_EVENT_CHAR_SUMMARY, 1)->As<GcEventCharSummary>().error,
              int32_t(LS_ERROR_UNKNOWN_CHARACTER));
    EXPECT_EQ(m_server.Account(0).characters[1].data, std::vector<uint8_t>(blob, blob + 5));
    GcCharSummary uploaded;
    ASSERT_EQ(GcGetCharacterSummary(u"Second", &uploaded), 1);
    EXPECT_EQ(uploaded.dataBytes, 5u);
    EXPECT_EQ(uploaded.data[4], 0x77);

    // The seventh text has more characters than its field of 28 can hold. With the terminator 27
    // remain, which is checked below.
    const char16_t* texts[GC_ACCOUNT_TEXTS] = {u"1", u"2", u"3", u"4", u"5", u"6",
                                               u"a text too long for its twenty-eight"};
    Client([&] {
        GcDeleteCharacter(u"Brave One");
        GcRenameCharacter(u"Second", u"Third");
        GcSetAccountInfo(texts);
        GcGetAccountInfo();
        GcFriendSetByName(u"Third", u"pal", 2);
    });
    // The friend request is the last one queued and causes two events. Because the queue runs in
    // order, its second event means that the four requests before it are complete as well.
    ASSERT_TRUE(AwaitEvent(GC_EVENT_FRIEND_SET, 1));
    EXPECT_EQ(Event(GC_EVENT_CHAR_DELETE)->Word(), 0u);
    GcCharSummary summary;
    // After the delete reply the character stays in the client's list, with 3600 as its status, so
    // callers cannot take being listed to mean that it was not deleted.
    EXPECT_EQ(GcGetCharacterSummary(u"Brave One", &summary), 1);
    EXPECT_EQ(summary.status, 3600u);
    EXPECT_EQ(GcGetCharacterSummary(u"Third", &summary), 1);
    const auto info = Event(GC_EVENT_GET_ACCOUNT_INFO)->As<GcEventAccountInfo>();
    EXPECT_EQ(info.error, 0);
    EXPECT_EQ(std::u16string(info.texts[0]), u"1");
    EXPECT_EQ(std::u16string(info.texts[6]).size(), 27u) << "cut to its room";
    // Reply 10 posts 38 with the name the server gave; the completion too.
    EXPECT_EQ(std::u16string(Event(GC_EVENT_FRIEND_SET, 0)->As<GcEventFriendSet>().friendName),
              u"pal");
    EXPECT_EQ(Event(GC_EVENT_FRIEND_SET, 1)->As<GcEventFriendSet>().error, 0);
}

// The local world's accounts file as the servers share it: the marked
// character is listed for renaming and renamed in the file, a name any
// character has is refused, and a deletion made after another writer's
// change keeps that change.
TEST_F(LsClient, RenamesAndDeletionsReachTheAccountsFileWithoutUndoingOtherWriters) {
    // Sixteen copies of one byte as 32 hex digits: 0xC1 gives "c1" sixteen times.
    auto hex = [](uint8_t b) {
        std::string out;
        for (int i = 0; i < 16; ++i)
            out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
        return out;
    };
    const std::string path = m_dir.File("accounts.txt");
    // The first account's 0x55 and 0x70 are the user id and token LogIn sends, so LogIn enters
    // this account. The second account exists to own a name that is already taken and to receive
    // the other writer's change.
    TestWriteFile(path, "# the test's accounts\n"
                        "account ada@example.test pw " + hex(0x55) + " " + hex(0x70) + " " + hex(0xA1) + "\n"
                        "feature 1 2\n"
                        "character " + hex(0xC1) + " Brave One\n"
                        "summary 0600\n"
                        "character " + hex(0xC2) + " Marked Name\n"
                        "rename\n"
                        "account bo@example.test pw " + hex(0x56) + " " + hex(0x71) + " " + hex(0xA2) + "\n"
                        "character " + hex(0xC3) + " Taken Name\n");
    std::vector<WorldAccount> world;
    std::string error;
    ASSERT_TRUE(WorldAccountsRead(path, &world, &error)) << error;
    for (const WorldAccount& w : world)
        m_server.AddAccount(LsAccountFromWorld(w));
    // The server holds the accounts in memory and also knows their file, so accepted renames and
    // deletions are written back to it. Reading the file first makes both start out equal.
    m_server.SetAccountsFile(path);
    Start();
    ASSERT_TRUE(Welcomed());
    LogIn();
    uint32_t slots = 0;
    Client([&] { slots = GcGetAccountFeatureCount(1); });
    EXPECT_EQ(slots, 2u) << "the file's feature";
    GcCharSummary marked;
    ASSERT_EQ(GcGetCharacterSummary(u"Marked Name", &marked), 1);
    EXPECT_EQ(marked.serverValue, LS_VALUE_RENAME);
    GcCharSummary brave;
    ASSERT_EQ(GcGetCharacterSummary(u"Brave One", &brave), 1);
    EXPECT_EQ(brave.serverValue, LS_VALUE_PLAYABLE);

    Client([] {
        // Three requests for the same character. The first two are refused and must leave the name
        // and its mark alone, or the third could not succeed.
        GcRenameCharacter(u"Marked Name", u"taken NAME");  // another account's, in any case
        GcRenameCharacter(u"Marked Name", u"x");
        GcRenameCharacter(u"Marked Name", u"New Name");
    });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_CHAR_RENAME, 2));
    EXPECT_EQ(Event(GC_EVENT_CHAR_RENAME, 0)->As<GcEventCharRename>().error, int32_t(LS_ERROR_NAME_TAKEN));
    EXPECT_EQ(Event(GC_EVENT_CHAR_RENAME, 1)->As<GcEventCharRename>().error, int32_t(LS_ERROR_BAD_NAME));
    EXPECT_EQ(Event(GC_EVENT_CHAR_RENAME, 2)->As<GcEventCharRename>().error, 0);
    GcCharSummary renamed;
    ASSERT_EQ(GcGetCharacterSummary(u"New Name", &renamed), 1);
    EXPECT_EQ(renamed.serverValue, 0u);

    // Another writer (the game server adding a character) between the
    // rename and the deletion.
    ASSERT_TRUE(WorldAccountsUpdate(
        path,
        [](std::vector<WorldAccount>* accounts, void*, std::string*) {
            (*accounts)[1].characters.push_back({u"Fresh One", std::vector<uint8_t>(16, 0xC4), {}, false});
            return true;
        },
        nullptr, &world, &error))
        << error;
    Client([] { GcDeleteCharacter(u"Brave One"); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_CHAR_DELETE));
    EXPECT_EQ(Event(GC_EVENT_CHAR_DELETE)->Word(), 0u);

    ASSERT_TRUE(WorldAccountsRead(path, &world, &error)) << error;
    ASSERT_EQ(world.size(), 2u);
    ASSERT_EQ(world[0].characters.size(), 1u);
    EXPECT_EQ(world[0].characters[0].name, u"New Name");
    EXPECT_FALSE(world[0].characters[0].rename) << "the mark goes with the rename";
    ASSERT_EQ(world[1].characters.size(), 2u);
    EXPECT_EQ(world[1].characters[1].name, u"Fresh One") << "the other writer's change stays";
    // rfind limited to position 0 asks whether the file still begins with the comment line,
    // without searching the rest.
    EXPECT_EQ(TestReadFile(path).rfind("# the test's accounts\n", 0), 0u) << "the comments stay";
    // The server's memory follows the file.
    ASSERT_EQ(m_server.Account(0).characters.size(), 1u);
    EXPECT_EQ(m_server.Account(1).characters.size(), 2u);
    // Updating the accounts uses a lock file beside them, which is removed here.
    std::remove((path + ".lock").c_str());
}

TEST_F(LsClient, MissionRedirectTakesTheServersReply) {
    m_server.AddAccount(SampleAccount());
    Start();
    ASSERT_TRUE(Welcomed());
    LogIn();
    const uint8_t id[16] = {1}, key[16] = {2};
    // The first argument is the type. Type 2 goes out as message 37, which carries the 16-byte key
    // as its sixth value.
    Client([&] { GcMissionRedirect(2, 10, 11, -3, u"Second", id, key, 5); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_MISSION_REDIRECT));
    const auto e = Event(GC_EVENT_MISSION_REDIRECT)->As<GcEventRedirect>();
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(e.region, 2);
    EXPECT_EQ(e.b, 11u) << "the reply's";
    EXPECT_EQ(e.replyValue, 0x99u);
    ASSERT_NE(Got(37), nullptr) << "type 2 sends the key";
    EXPECT_EQ(Got(37)->values[5].bytes[0], 2);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_LOGIN_STATE, 1));
    Client([] { GcMissionRedirectHome(); });
    ASSERT_TRUE(AwaitGot(41));
    // The request for home sends 11, the same value the earlier redirect's event gave as b.
    EXPECT_EQ(Got(41)->values[1].word, 11u);
}

// A request for a creation connection goes to the world's mission, with
// its game type, which the game server reads from the connection's record.
TEST_F(LsClient, ACreationRequestGoesToTheWorldsMission) {
    // The server is told to use 12 as its creation mission, while the client asks for nothing in
    // particular. The 12 and the creation type in the event can therefore only come from the
    // server's reply.
    m_server.AddAccount(SampleAccount());
    m_server.SetCreationMission(12);
    Start();
    ASSERT_TRUE(Welcomed());
    LogIn();
    Client([] { GcMissionRedirectHome(); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_MISSION_REDIRECT));
    const auto e = Event(GC_EVENT_MISSION_REDIRECT)->As<GcEventRedirect>();
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(e.type, LS_GAME_TYPE_CREATION);
    EXPECT_EQ(e.b, 12u);
}

// ---- server messages outside transactions -----------------------------------------------

MprMessage Make(uint16_t id, std::vector<MprValue> values) {
    MprMessage m;
    m.id = id;
    m.values = std::move(values);
    return m;
}
// W, Bv and Tv each fill one field of a value, the word, the bytes or the text, and leave the
// others empty. Make puts them together in the order in which the message lists its values.
MprValue W(uint32_t v) {
    MprValue out;
    out.word = v;
    return out;
}
MprValue Bv(std::vector<uint8_t> b) {
    MprValue out;
    out.bytes = std::move(b);
    return out;
}
MprValue Tv(std::u16string t) {
    MprValue out;
    out.text = std::move(t);
    return out;
}

TEST_F(LsClient, RepliesForNoWaitingTransactionAreIgnored) {
    m_server.AddAccount(SampleAccount());
    Start();
    ASSERT_TRUE(Welcomed());
    LogIn();
    const unsigned summaries = GcGetCharacterSummaryCount();
    // A summary for no waiting login, a completion for an unknown id, data
    // for nobody: nothing changes and the connection stays.
    m_server.Send(Make(7, {W(99), Bv(Bytes16(9)), W(1), Tv(u"Ghost"), W(1), Bv({1})}));
    m_server.Send(Make(3, {W(12345), W(0)}));
    m_server.Send(Make(8, {W(12345), W(0), Bv(std::vector<uint8_t>(24)), W(0)}));
    m_server.Send(Make(0, {W(0)}));
    // An ordinary request after the stray messages. Its reply comes on the same connection after
    // them, so once it is here the client has dealt with all four, and it also shows that the
    // connection survived.
    Client([] { GcRequestValidationResend(); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_VALIDATION_RESEND));
    EXPECT_EQ(Event(GC_EVENT_VALIDATION_RESEND)->Word(), 0u);
    EXPECT_EQ(GcGetCharacterSummaryCount(), summaries);
    EXPECT_EQ(GcIsLoggedIn(), 1);
}

TEST_F(LsClient, StoredMessagesAreCappedWithALogLine) {
    Start();
    ASSERT_TRUE(Welcomed());
    // Three more than the client keeps, so the limit is crossed and not merely reached.
    const unsigned total = GC_STORED_MESSAGES_MAX + 3;
    for (unsigned i = 0; i < total; ++i) {
        std::vector<uint8_t> id(16);
        // Each message needs an id of its own. The counter in the first four bytes gives one, and
        // lets the test look up number 5 below.
        ByteStoreLe32(id.data(), i);
        // The last message that still fits is sent as 18 and the others as 16. The test expects a
        // stored-message event further down, so this one must not be among those dropped at the
        // limit.
        m_server.Send(Make(i + 1 == GC_STORED_MESSAGES_MAX ? 18 : 16,
                           {W(i), W(0), Bv(id), Tv(u"from"), Tv(u"to"), Tv(u"hello")}));
    }
    m_server.Send(Make(19, {W(0)}));
    ASSERT_TRUE(AwaitEvent(GC_EVENT_STORED_COUNT));
    EXPECT_EQ(Event(GC_EVENT_STORED_COUNT)->Word(), GC_STORED_MESSAGES_MAX);
    EXPECT_EQ(GcGetStoredMessageCount(), GC_STORED_MESSAGES_MAX);
    ASSERT_NE(Event(GC_EVENT_STORED_MESSAGE), nullptr);
    GcStoredMessage message;
    uint8_t id[16] = {};
    ByteStoreLe32(id, 5);
    ASSERT_EQ(GcGetStoredMessage(id, &message), 1);
    EXPECT_EQ(std::u16string(message.text), u"hello");
    EXPECT_EQ(message.value, 5u);
    EXPECT_TRUE(Logged(2, u"Stored messages full"));

    // With a value other than 0 the same message also posts a server text carrying that value.
    m_server.Send(Make(19, {W(4)}));
    ASSERT_TRUE(AwaitEvent(GC_EVENT_SERVER_TEXT));
    EXPECT_EQ(Event(GC_EVENT_SERVER_TEXT)->Word(), 4u);
}

// A server that floods the client is dropped, with a line naming it, before
// what it sent can pile up: the socket thread reads at most
// GC_CONN_UNREAD_MAX ahead of the game thread, and the messages handled in
// one run of the client's context post at most GC_CONN_EVENT_MAX_BYTES of
// events. Each case floods with one message as it stands in the stream.
struct FloodCase {
    const char* name;
    std::vector<uint8_t> message;
    bool pumpAfter;  // false: the game thread is busy and reads nothing
};

class LsFlood : public LsClient, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(LsFlood, TheServerIsDroppedBeforeItsMessagesPileUp) {
    const FloodCase& c = GetParam();
    Start();
    ASSERT_TRUE(Welcomed());
    g_events.clear();
    std::vector<uint8_t> chunk;
    // Only whole messages are added, so chunks can be sent back to back without breaking the
    // stream. With a 6-byte message this makes 10,923 of them, 65,538 bytes.
    while (chunk.size() < 64 * 1024)
        chunk.insert(chunk.end(), c.message.begin(), c.message.end());
    const std::u16string dropped =
        u"Server 127.0.0.1:" + TestWide(std::to_string(g_cliPort)) + u" dropped";
    // Unbounded, this much posts about 90 MB of events (pumped) or queues
    // 4 MiB unread (not pumped); the server never holds more than 1 MiB.
    const uint64_t total = c.pumpAfter ? 256 * 1024 : 4 * 1024 * 1024;
    // The greeting and welcome were counted already. Subtracting them leaves only the flood's own
    // bytes.
    const uint64_t startOut = m_server.Stats().bytesOut;
    uint64_t sent = 0;
    while (sent < total && !Logged(2, dropped.c_str())) {
        // Holds back until less than 1 MiB of the flood is still waiting in the server. This wait
        // does not pump, so the client's game thread stays idle meanwhile. If the bytes stop
        // draining, the loop ends and the checks below decide.
        if (!TestAwait([&] { return sent - (m_server.Stats().bytesOut - startOut) < (1u << 20); }))
            break;
        m_server.SendRaw(chunk);
        sent += chunk.size();
    }
    uint32_t longestPump = 0;
    const bool gone = Await([&] {
        if (c.pumpAfter) {
            const uint32_t before = TimeGetRealMs();
            Pump();
            longestPump = std::max(longestPump, TimeGetRealMs() - before);
        }
        return Logged(2, dropped.c_str());
    });
    EXPECT_TRUE(gone) << c.name;
    EXPECT_LT(longestPump, 2000u) << c.name;
    // What reached the handlers is two runs' worth of events at most.
    uint64_t eventBytes = 0;
    // g_events was cleared just before the flood, so this sum covers only what the flood made the
    // client post.
    for (const ClientEvent& e : g_events)
        eventBytes += e.data.size();
    EXPECT_LE(eventBytes, 2 * uint64_t(GC_CONN_EVENT_MAX_BYTES)) << c.name;
    EXPECT_TRUE(Await([] { return GcCheckLoginConnection() == GC_ERROR_AUTH_UNREACHABLE; }));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LsFlood,
    ::testing::Values(
        // The keep-alive answer {0, u32}: posts nothing, the reads pile up.
        FloodCase{"keep-alive answer", {0, 0, 1, 0, 0, 0}, false},
        // The end of the stored messages with a value {19, u32 1}: 6 bytes
        // that post a 2,056-byte server text.
        FloodCase{"stored-messages end", {19, 0, 1, 0, 0, 0}, true},
        // A server text {13, u32, u32, two empty texts}.
        FloodCase{"server text", {13, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, true}),
    [](const ::testing::TestParamInfo<FloodCase>& info) {
        std::string name;
        // Test names may hold only letters, digits and underscores, so "keep-alive answer" becomes
        // keep_alive_answer. The cast matters because isalnum is undefined for negative char
        // values.
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(LsClient, AccessFlagsAndFeaturesFromTheServer) {
    Start();
    ASSERT_TRUE(Welcomed());
    std::vector<uint8_t> a(8), b(8), features;
    ByteStoreLe64(a.data(), (uint64_t(1) << 62));
    // Each feature is four bytes, a 16-bit number and a 16-bit count, low byte first, with the
    // count twice the number: 4 has 8. They are sent as 7, 1, 4 so that the sorting shows.
    for (uint16_t f : {7, 1, 4}) {
        features.push_back(uint8_t(f));
        features.push_back(0);
        features.push_back(uint8_t(f * 2));
        features.push_back(0);
    }
    m_server.Send(Make(24, {W(0), Bv(a), Bv(b), W(3), Bv(features)}));
    ASSERT_TRUE(AwaitEvent(GC_EVENT_ACCESS));
    EXPECT_EQ(GcGetAccountFeatureCount(4), 8u);
    EXPECT_EQ(GcState().features[0].feature, 1);
    // Bit 62 is what the server sent; the low six bits, 0x3F, are added for the argument 1.
    EXPECT_EQ(GcGetAccountAccess(1), (uint64_t(1) << 62) | 0x3F);
}

// ---- the login data file -----------------------------------------------------------------

TEST_F(LsClient, LoginDataFileTransfers) {
    std::vector<uint8_t> filter(16384 + 100);
    for (size_t i = 0; i < filter.size(); ++i)
        filter[i] = uint8_t((i * 2654435761u) >> 13);  // compresses poorly: several chunks
    const std::vector<uint8_t> good = LsMakeFilterTransfer(filter);
    std::vector<uint8_t> badCrc = good;
    // A transfer begins with a 32-bit length and a 32-bit CRC, and the data follows from byte 8.
    // Flipping a bit in byte 4 spoils the CRC and leaves the data whole.
    badCrc[4] ^= 1;
    std::vector<uint8_t> oversize(8 + 40000, 0x41);
    ByteStoreLe32(oversize.data(), 40000);
    ByteStoreLe32(oversize.data() + 4, CrcCompute(0, oversize.data() + 8, 40000));
    // Keeps the 8-byte header and the first 92 bytes of the stream, so the data ends long before
    // it is complete.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 100);

    struct Case {
        const char* name;
        std::vector<uint8_t> transfer;
        bool stored;             // the file after the transfer
        std::string content;     // when stored
        const char16_t* reason;  // logged, when refused
    };
    const std::string old = "old filter";
    const Case cases[] = {
        {"success", good, true, std::string(filter.begin(), filter.end()), nullptr},
        {"crc mismatch", badCrc, true, old, u"a CRC mismatch"},
        {"empty deletes", LsMakeFilterTransfer({}), false, "", nullptr},
        {"oversize", oversize, true, old, u"longer than the largest transfer"},
        {"corrupt", truncated, true, old, u"a corrupt stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts over like a new process. The received messages are cleared so that
        // Got(35) finds this case's greeting, and the log lines so that a reason logged by an
        // earlier case cannot satisfy this one.
        Stop();
        m_server.Stop();
        EventSchedulerReset();
        GcTestReset();
        g_events.clear();
        m_received.clear();
        m_seen.clear();
        // Stored before Start because the greeting reports the CRC of the file already there. It
        // also gives the refused transfers something to leave untouched.
        Store(10, 0, old);
        m_server.SetFilterTransfer(c.transfer);
        Start();
        ASSERT_TRUE(AwaitEvent(GC_EVENT_FILTER_FILE));
        EXPECT_EQ(Got(35)->values[0].word, CrcCompute(0, old.data(), old.size()));
        // Holds for the refused transfers as well as the accepted ones: a refusal shows in the log
        // and in the unchanged file, not in this status.
        EXPECT_EQ(GcGetFilterFileStatus(), 0);
        std::string content;
        EXPECT_EQ(StoredFile(10, 0, &content), c.stored);
        if (c.stored) {
            EXPECT_TRUE(content == c.content);
        }
        if (c.reason) {
            EXPECT_TRUE(Logged(2, c.reason));
        }
        EXPECT_EQ(Got(23), nullptr);
    }
    // After the successful one, a new process sends the stored file's CRC
    // and gets nothing.
    Stop();
    m_server.Stop();
    EventSchedulerReset();
    GcTestReset();
    g_events.clear();
    m_received.clear();
    Store(10, 0, std::string(filter.begin(), filter.end()));
    m_server.SetFilterTransfer(good);
    Start();
    ASSERT_TRUE(AwaitGot(35));
    EXPECT_EQ(Got(35)->values[0].word, CrcCompute(0, filter.data(), filter.size()));
    // Gives the server twenty turns in which a transfer could arrive, since its absence cannot be
    // waited for.
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_EQ(Event(GC_EVENT_FILTER_FILE), nullptr);
}

// ---- the archive records -------------------------------------------------------------------

TEST_F(LsClient, MachineIdRecord) {
    char16_t name[256];
    OsGetComputerName(256, name);
    // Computed as the client does it, from the computer's name without regard to case, so that the
    // cases can plant a record that matches this machine or one that does not.
    const uint32_t hash = StrHashI(name);
    struct Case {
        const char* name;
        int bytes;  // of the stored record; 0 none
        uint32_t count;
        uint32_t storedHash;
        bool kept;
        uint32_t newCount;  // when replaced
    };
    // A record is kept when its hash matches, or when its count has already reached 3. Otherwise a
    // new id is made and the count goes up: another hash with count 2 is replaced and stored with
    // 3, while with count 3 it stays. A record of the wrong size is treated as none, and the count
    // starts at 1.
    const Case cases[] = {
        {"none", 0, 0, 0, false, 1},
        {"same hash", 24, 1, hash, true, 0},
        {"other hash, count 2", 24, 2, hash + 1, false, 3},
        {"other hash, count 3", 24, 3, hash + 1, true, 0},
        {"wrong size", 20, 5, hash, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id is remembered once it has been read, so without this reset every case after the
        // first would get the first one's answer.
        GcTestReset();
        const std::string stored = [&] {
            std::string r(size_t(c.bytes), '\x5A');
            // The count and hash lie at offsets 16 and 20, so they are written only where the
            // record is long enough. The 20-byte record stays pure filler, and its listed count of
            // 5 is never stored.
            if (c.bytes >= 24) {
                ByteStoreLe32(reinterpret_cast<uint8_t*>(&r[16]), c.count);
                ByteStoreLe32(reinterpret_cast<uint8_t*>(&r[20]), c.storedHash);
            }
            return r;
        }();
        if (c.bytes)
            Store(2, 1, stored);
        else
            FileDelete(nullptr, 2);
        uint8_t id[16];
        GcGetMachineIdRecord(id);
        std::string now;
        ASSERT_TRUE(StoredFile(2, 1, &now));
        if (c.kept) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 16), stored.substr(0, 16));
            EXPECT_EQ(now, stored);
        } else {
            ASSERT_EQ(now.size(), 24u);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 16), now.substr(0, 16));
            // The filler id must be gone, which shows that a new id was made and not just the
            // count and hash rewritten.
            EXPECT_NE(now.substr(0, 16), std::string(16, '\x5A'));
            EXPECT_EQ(ByteLoadLe32(reinterpret_cast<const uint8_t*>(&now[16])), c.newCount);
            EXPECT_EQ(ByteLoadLe32(reinterpret_cast<const uint8_t*>(&now[20])), hash);
        }
        // Kept for the process.
        uint8_t again[16];
        GcGetMachineIdRecord(again);
        EXPECT_EQ(std::memcmp(id, again, 16), 0);
    }
}

TEST_F(LsClient, LastAddressRecordIsForgottenAfterTwelveHours) {
    SocketAddr addr;
    SocketAddrParse(&addr, u"127.0.0.9:6112", 6112);
    const uint32_t now = uint32_t(std::time(nullptr));
    struct Case {
        const char* name;
        size_t bytes;
        uint32_t age;
        bool used;
    };
    // Twelve hours are 43,200 seconds, and a record of exactly that age is already forgotten. The
    // case just below uses 43,140, which leaves the test a minute before a slow run could push it
    // over the limit.
    const Case cases[] = {
        {"fresh", 28, 10, true},
        {"just under 12 hours", 28, 43140, true},
        {"43200 s", 28, 43200, false},
        {"wrong size", 27, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GcTestReset();
        std::string record(reinterpret_cast<const char*>(&addr), sizeof addr);
        record.resize(28);
        ByteStoreLe32(reinterpret_cast<uint8_t*>(&record[24]), now - c.age);
        // The cut comes after the time is written, because the time needs bytes 24 to 27 to exist.
        // At 27 bytes only the last byte is lost, and the record must still be refused.
        record.resize(c.bytes);
        Store(2, 2, record);
        const SocketAddr loaded = GcLoadPreferredAddress();
        EXPECT_EQ(SocketAddrCompare(&loaded, &addr) == 0, c.used);
    }
    // Saving the kept address again writes nothing; a new one is written.
    GcTestReset();
    std::string record(reinterpret_cast<const char*>(&addr), sizeof addr);
    record.resize(28);
    ByteStoreLe32(reinterpret_cast<uint8_t*>(&record[24]), 1000);  // long ago
    Store(2, 2, record);
    // Nothing was loaded since the reset, so the address in memory is still zero and differs from
    // this one. The record is therefore written, and the old time of 1000 is replaced.
    GcSavePreferredAddress(&addr);
    std::string stored;
    ASSERT_TRUE(StoredFile(2, 2, &stored));
    EXPECT_NE(ByteLoadLe32(reinterpret_cast<const uint8_t*>(&stored[24])), 1000u)
        << "the zero address loaded differs: written";
    GcTestReset();
    Store(2, 2, stored);
    GcLoadPreferredAddress();
    // The time in the file is changed behind the client's back after the load. If the save below
    // wrote the record again, it would put in the current time and the comparison would fail, even
    // though the address is the same.
    ByteStoreLe32(reinterpret_cast<uint8_t*>(&stored[24]), now - 5);
    Store(2, 2, stored);
    GcSavePreferredAddress(&addr);
    std::string after;
    ASSERT_TRUE(StoredFile(2, 2, &after));
    EXPECT_EQ(after, stored) << "unchanged address: not rewritten";
}
