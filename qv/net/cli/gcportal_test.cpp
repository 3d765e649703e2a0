/*
 * Drives the portal login from the outside: a scripted portal library answers GcPortalLoad,
 * GcLogin and the calls that follow, while a fake login-server client records what the portal code
 * asks of it. The fixture installs both anew for each of its tests, and all recording goes through
 * the one global s_client. Answers are handled on the test's own thread, so a test must pump
 * messages between a request and the checks on its result. A login then shows up either as a
 * queued login holding user id and token or as a posted client event. One test swaps the script
 * for a local portal server reached over a socket.
 */
#include "qv/net/cli/gcportal.h"

#include "base/rtl/log.h"
#include "platform/module/module.h"
#include "platform/portal/portal.h"
#include "platform/portal/portalscript.h"
#include "platform/winsys/winsys.h"
#include "tools/portalpeer/portalpeer.h"

using namespace portal;

namespace {

// The login-server client as the portal login sees it: it records what it
// is asked to do.
struct ClientRecord {
    // Grows across logins within a test, so a check against a single-element vector also proves
    // that one login cancels exactly once.
    std::vector<uint32_t> cancelMasks;
    unsigned runs = 0;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
    struct Login {
        std::vector<uint8_t> userId, token;
        std::u16string characterName;
        bool noCharacterNamed;
    };
    std::vector<Login> logins;
    // Plays two parts: it is what GcGetCharacterName returns, and GcKeepLoginInputs overwrites it,
    // so a name kept by one login is the current character of the next.
    std::u16string currentName = u"Old Hand";
    std::u16string email, extra;
    unsigned language = 0;
    std::u16string accountEmail = u"last@example.test";
};
ClientRecord s_client;

// The initialisers are positional and must stay in the member order of GcPortalClient. The lambdas
// capture nothing, since only such lambdas convert to plain function pointers; that is why the
// record is a global.
const GcPortalClient kClient = {
    [](uint32_t mask) { s_client.cancelMasks.push_back(mask); },
    [] { ++s_client.runs; },
    [](uint32_t code, const void* payload, uint32_t bytes) {
        const uint8_t* p = static_cast<const uint8_t*>(payload);
        // Copies the payload bytes, so the checks do not depend on how long the poster's buffer
        // lives.
        s_client.events.push_back({code, {p, p + bytes}});
    },
    [](const uint8_t* userId, const uint8_t* token, const char16_t* name, bool noName) {
        // Neither pointer comes with a length: user id and token are both taken as 16 bytes.
        s_client.logins.push_back({{userId, userId + 16}, {token, token + 16}, name, noName});
    },
    [] { return s_client.currentName.c_str(); },
    [](const char16_t* email, const char16_t* name, const char16_t* extra) {
        s_client.email = email;
        s_client.currentName = name;
        s_client.extra = extra;
    },
    [] { return s_client.language; },
    [](char16_t* buffer, unsigned chars) {
        // Leaves room for the terminator: with chars = 10, nine characters are copied and
        // buffer[9] becomes 0. chars must be at least 1.
        std::u16string e = s_client.accountEmail.substr(0, chars - 1);
        std::copy(e.begin(), e.end(), buffer);
        buffer[e.size()] = 0;
    },
};

// Empties the queue without blocking, including messages posted while earlier ones are being
// dispatched. An empty queue returns at once, so surplus calls cost nothing.
void Pump() {
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE))
        win::DispatchMessageW(&msg);
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// at() throws if event i was never posted, which keeps the plain index after it in range.
GcLoginRecord LoginEvent(size_t i) {
    GcLoginRecord record;
    EXPECT_EQ(s_client.events.at(i).first, GC_EVENT_LOGIN);
    EXPECT_EQ(s_client.events[i].second.size(), sizeof record);
    std::memcpy(&record, s_client.events[i].second.data(), sizeof record);
    return record;
}

// Builds an account that signs in with the password LoginAndPump sends; tests then override single
// fields to provoke a failure. Marking both the first and the last token byte shows that the token
// arrives whole and in order.
PortalAccount Account(const char16_t* email, std::vector<std::u16string> games) {
    PortalAccount a;
    a.email = email;
    a.password = u"hunter2-secret";
    a.userId[0] = 0x55;
    a.gameAccounts = std::move(games);
    a.token[0] = 0x77;
    a.token[15] = 0x88;
    return a;
}

class GcPortal : public ::testing::Test {
protected:
    void SetUp() override {
        s_client = ClientRecord();
        GcPortalSetClient(&kClient);
        PortalScriptReset();
        win::ModuleReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        // Runs after tests that never loaded the library and after tests that already unloaded it,
        // so both calls must tolerate having nothing to do.
        GcPortalShutdown();
        GcPortalUnload();
        PortalScriptReset();
        win::ModuleReset();
        // Drains leftover messages while the client is still installed, so that none is dispatched
        // without a client or leaks into the next test.
        Pump();
        GcPortalSetClient(nullptr);
        // Nothing a test did put the password in the log.
        for (const auto& line : TestLogRead(m_log))
            EXPECT_EQ(line.second.find(u"hunter2"), std::u16string::npos);
        LogQueueClose(m_log);
    }
    void Load() {
        // Starts at 1 so that the 0 checked below proves GcPortalLoad wrote the value.
        int elevate = 1;
        ASSERT_EQ(GcPortalLoad(u"", &elevate), 1);
        EXPECT_EQ(elevate, 0);
    }
    // Logs in and pumps until the portal has nothing more to say.
    void LoginAndPump(const char16_t* email, const char16_t* characterName = nullptr) {
        GcLogin(email, u"hunter2-secret", characterName, u"extra");
        // A full login takes several rounds (sign-in, account list, token), because handling one
        // answer issues the next request. Eight passes leave a margin over those three.
        for (int i = 0; i < 8; ++i)
            Pump();
    }
    LogQueueNode* m_log = nullptr;
};

}  // namespace

TEST_F(GcPortal, LoginToAGameToken) {
    PortalScriptSetAccounts({Account(u"one@example.test", {u"main"})});
    Load();
    // Text language 3 is what turns into the "de" of the Login call checked below.
    s_client.language = 3;
    LoginAndPump(u"one@example.test", u"Named Hero");
    ASSERT_EQ(s_client.logins.size(), 1u);
    const ClientRecord::Login& login = s_client.logins[0];
    EXPECT_EQ(login.userId[0], 0x55);
    EXPECT_EQ(login.token[0], 0x77);
    EXPECT_EQ(login.token[15], 0x88);
    EXPECT_EQ(login.characterName, u"Named Hero");
    EXPECT_FALSE(login.noCharacterNamed);
    EXPECT_TRUE(s_client.events.empty());
    EXPECT_EQ(s_client.cancelMasks, std::vector<uint32_t>{GC_CANCEL_LOGIN});
    EXPECT_EQ(s_client.runs, 1u);
    EXPECT_EQ(s_client.email, u"one@example.test");
    EXPECT_EQ(s_client.extra, u"extra");
    EXPECT_EQ(s_client.currentName, u"Named Hero");
    // Pins the order of the whole exchange. The script records the password as "*", and the user
    // id is read last, once the token is there to be sent with it.
    EXPECT_EQ(PortalScriptCalls(),
              (std::vector<std::string>{"Initialize 6112", "RegisterNotify 0",
                                        "Login one@example.test * de", "ListGameAccounts qv1",
                                        "RequestGameToken qv1 main", "GetUserId"}));

    // Without an e-mail the earlier sign-in serves: only a new token.
    s_client.logins.clear();
    GcLogin(nullptr, nullptr, nullptr, nullptr);
    Pump();
    ASSERT_EQ(s_client.logins.size(), 1u);
    EXPECT_EQ(s_client.logins[0].characterName, u"Named Hero");
    EXPECT_TRUE(s_client.logins[0].noCharacterNamed);
    // Six calls were recorded before, so this login added two. Repeating sign-in, listing and
    // token request would have added at least three.
    EXPECT_EQ(PortalScriptCalls().size(), 8u);
}

TEST_F(GcPortal, FailuresPostTheLoginEvent) {
    PortalAccount locked = Account(u"locked@example.test", {u"main"});
    locked.loginStatus = 42;
    locked.loginDetails[0] = 1;  // details travel only with a failure
    PortalAccount otherStatus = Account(u"status@example.test", {u"main"});
    otherStatus.loginStatus = 17;
    PortalAccount none = Account(u"none@example.test", {});
    PortalAccount noneStatus = Account(u"nonestatus@example.test", {});
    noneStatus.listStatus = 9;
    PortalAccount two = Account(u"two@example.test", {u"main", u"alt"});
    PortalAccount migrate = Account(u"migrate@example.test", {u"main"});
    migrate.loginCode = PORTAL_NOTIFY_MIGRATE_ACCOUNT;
    PortalAccount presence = Account(u"presence@example.test", {u"main"});
    presence.loginCode = 99;
    PortalAccount tokenFails = Account(u"token@example.test", {u"main"});
    tokenFails.tokenStatus = 31;
    PortalScriptSetAccounts(
        {locked, otherStatus, none, noneStatus, two, migrate, presence, tokenFails});

    // One row per failure. portalStatus is the library's own status and stays 0 where the client
    // itself chose the error, as with 243, 244 and 245; for status 42 the row expects error 242
    // but portalStatus 42.
    struct Case {
        const char16_t* email;
        int32_t error;
        uint16_t portalStatus;
        const char16_t* log;  // a line that must be logged, or null
        bool hasEmail;
    };
    const Case cases[] = {
        {u"locked@example.test", 242, 42, nullptr, false},
        {u"status@example.test", 17, 17, nullptr, false},
        {u"wrong@example.test", PORTAL_STATUS_BAD_CREDENTIALS, PORTAL_STATUS_BAD_CREDENTIALS,
         nullptr, false},
        {u"none@example.test", 244, 0, u"No Qv1 account associated with this portal account", true},
        {u"nonestatus@example.test", 249, 9, u"No Qv1 account associated", false},
        {u"two@example.test", 245, 0,
         u"Too many Qv1 accounts associated with this portal account (n=2)", false},
        {u"migrate@example.test", 243, 0,
         u"Unknown PortalNotify code = PORTAL_NOTIFY_MIGRATE_ACCOUNT", false},
        {u"presence@example.test", 243, 0,
         u"Unknown PortalNotify code = PORTAL_NOTIFY_UNKNOWN_CODE", false},
        {u"token@example.test", 31, 31, u"Portal login failure", false},
    };
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(TestLogRead(m_log).size());
        s_client.events.clear();
        LoginAndPump(c.email);
        // Exactly one event per failure. The message narrows the first eight characters of the
        // address to name the row, so each address needs at least that many.
        ASSERT_EQ(s_client.events.size(), 1u) << std::string(c.email, c.email + 8);
        GcLoginRecord record = LoginEvent(0);
        EXPECT_EQ(record.error, c.error);
        EXPECT_EQ(record.portalStatus[0], c.portalStatus);
        // Error 244 alone carries an e-mail, and it is the one GcGetAccountEmail supplies, not the
        // address typed for this login.
        EXPECT_EQ(std::u16string(record.email), c.hasEmail ? u"last@example.test" : u"");
        EXPECT_EQ(record.characterName[0], 0);
        if (c.log) {
            auto lines = TestLogRead(m_log);
            EXPECT_TRUE(TestLogHas(lines, -1, c.log));
        }
        // logins is not cleared between rows, so this covers the earlier rows as well.
        EXPECT_TRUE(s_client.logins.empty());
    }
}

TEST_F(GcPortal, TwoGameAccountsThenTheChoice) {
    PortalScriptSetAccounts({Account(u"two@example.test", {u"main", u"alt"})});
    Load();
    LoginAndPump(u"two@example.test");
    ASSERT_EQ(LoginEvent(0).error, 245);
    const char16_t* const* names = nullptr;
    uint32_t count = 0;
    GcPortalGetGameAccountList(&names, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::u16string(names[1]), u"alt");
    GcChooseGameAccount(names[1]);
    // One pass is enough here: sign-in and listing are done, and only the token answer is
    // outstanding.
    Pump();
    ASSERT_EQ(s_client.logins.size(), 1u);
    EXPECT_EQ(s_client.logins[0].token[0], 0x77);
    // The current character stood in for the unnamed one.
    EXPECT_EQ(s_client.logins[0].characterName, u"Old Hand");
    EXPECT_TRUE(s_client.logins[0].noCharacterNamed);
}

TEST_F(GcPortal, SecondFactorGoesToTheScreens) {
    PortalAccount a = Account(u"second@example.test", {u"main"});
    a.loginCode = PORTAL_NOTIFY_SECONDARY_AUTH;
    a.secondaryValue = 0x1234;
    a.secondFactor = u"7788";
    PortalScriptSetAccounts({a});
    Load();
    LoginAndPump(u"second@example.test");
    // The login pauses at this event: no login record is posted, and the flow resumes once the
    // code is handed over.
    ASSERT_EQ(s_client.events.size(), 1u);
    EXPECT_EQ(s_client.events[0].first, GC_EVENT_PORTAL_SECONDARY_AUTH);
    uint32_t value;
    ASSERT_EQ(s_client.events[0].second.size(), sizeof value);
    std::memcpy(&value, s_client.events[0].second.data(), sizeof value);
    EXPECT_EQ(value, 0x1234u);
    // The code must equal the scripted secondFactor. Listing and token request follow as after a
    // plain sign-in, hence several pumps.
    GcPortalLoginSecondaryAuth(u"7788", 1);
    for (int i = 0; i < 4; ++i)
        Pump();
    EXPECT_EQ(s_client.logins.size(), 1u);
}

TEST_F(GcPortal, WithoutTheLibraryEveryLoginFailsWith248) {
    win::ModuleSetPresent("QvLoginClient.dll", false);
    int elevate = 1;
    EXPECT_EQ(GcPortalLoad(u"", &elevate), 0);
    EXPECT_EQ(elevate, 0);
    EXPECT_TRUE(
        TestLogHas(TestLogRead(m_log), 2, u"Failed to load Portal .dll 'QvLoginClient.dll'"));
    GcLogin(u"one@example.test", u"hunter2-secret", nullptr, nullptr);
    // Checked without a Pump: with no library the failure is posted from within GcLogin itself.
    ASSERT_EQ(s_client.events.size(), 1u);
    EXPECT_EQ(LoginEvent(0).error, 248);
    EXPECT_EQ(s_client.cancelMasks, std::vector<uint32_t>{GC_CANCEL_LOGIN});
    EXPECT_TRUE(PortalScriptCalls().empty());

    // A library that lacks an entry point is not used at all.
    static const win::ModuleExport partial[] = {
        {"PortalInitialize", win::ModuleProc(PortalInitialize)},
        {"PortalInitializeWithParams", win::ModuleProc(PortalInitializeWithParams)},
    };
    // Registers a module under the same name with just two of the entry points. Binding stops at
    // the first missing name, PortalStartCleanup, and the load count of 0 below shows the module
    // was released again.
    win::ModuleRegister({"QvLoginClient.dll", partial, std::size(partial), false, 0, 0});
    EXPECT_EQ(GcPortalLoad(u"", &elevate), 0);
    EXPECT_TRUE(
        TestLogHas(TestLogRead(m_log), 2, u"Portal function PortalStartCleanup not found in DLL"));
    EXPECT_EQ(win::ModuleLoadCount("QvLoginClient.dll"), 0u);
    EXPECT_FALSE(GcPortalIsLoaded());
}

TEST_F(GcPortal, LoadUnloadAndTheConfigString) {
    int elevate;
    ASSERT_EQ(GcPortalLoad(u"127.0.0.1", &elevate), 1);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 1,
                           u"Using Portal DLL QvLoginClient.dll with 1, 0, 127.0.0.1"));
    EXPECT_EQ(win::ModuleLoadCount("QvLoginClient.dll"), 1u);
    GcPortalShutdown();
    GcPortalUnload();
    EXPECT_EQ(win::ModuleLoadCount("QvLoginClient.dll"), 0u);
    // The address has no port, so the default 6600 is passed. No RegisterNotify appears because
    // loading alone does not register the callback; that comes with a login.
    EXPECT_EQ(PortalScriptCalls(), (std::vector<std::string>{"InitializeWithParams 1 0 6600 qv1",
                                                             "StartCleanup", "Destroy"}));
}

// Needs no fixture, as the mapping works without a client or a loaded library. The array index is
// the language number: 0 gives "en", 10 gives "ru", and 11 is the first value without a code.
TEST(GcPortalLanguage, CodesByTextLanguage) {
    const char16_t* const expected[] = {u"en",      u"ko",      u"fr", u"de", u"it", u"es",
                                        u"zh-Hant", u"zh-Hans", u"ja", u"pl", u"ru"};
    for (unsigned i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(std::u16string(GcPortalLanguageCode(i)), expected[i]);
    EXPECT_EQ(GcPortalLanguageCode(11), nullptr);
    EXPECT_EQ(GcPortalLanguageCode(17), nullptr);
}

// The whole sign-in against the local portal server, as the program does it
// with "-portal 127.0.0.1:port".
TEST_F(GcPortal, LoginThroughTheLocalPortalServer) {
    CPortalPeer peer;
    ASSERT_TRUE(peer.Start(PortalPeerDemoAccounts()));
    // The port is known only once the peer has started, so it is appended to the address and
    // overrides the default.
    std::u16string config = u"127.0.0.1:" + TestWide(std::to_string(peer.Port()));
    int elevate;
    ASSERT_EQ(GcPortalLoad(config.c_str(), &elevate), 1);
    GcLogin(u"player@example.test", u"demo", u"Demo Hero", nullptr);
    // Answers now cross a socket, so a fixed number of pumps would not do. Waiting for an event as
    // well ends the wait early when the login fails, and the next check then reports it.
    ASSERT_TRUE(TestAwait([] {
        Pump();
        return !s_client.logins.empty() || !s_client.events.empty();
    }));
    ASSERT_EQ(s_client.logins.size(), 1u);
    EXPECT_EQ(s_client.logins[0].userId[0], 0xA0);
    EXPECT_EQ(s_client.logins[0].token[0], 0x10);
    EXPECT_EQ(s_client.logins[0].characterName, u"Demo Hero");
    // The portal goes down before the peer stops, so the library closes its side while the server
    // still runs.
    GcPortalShutdown();
    GcPortalUnload();
    peer.Stop();
}

TEST_F(GcPortal, KeptInputsAreCutToTheirFields) {
    Load();
    std::u16string email(80, u'e');
    std::u16string extra(30, u'x');
    std::u16string name(30, u'n');
    GcLogin(email.c_str(), u"hunter2-secret", name.c_str(), extra.c_str());
    // Each field keeps one place for the terminator: with GC_EXTRA_CHARS = 20, the 30 characters
    // of extra are cut to 19. No Pump comes first, so the inputs are kept before the portal has
    // answered.
    EXPECT_EQ(s_client.email, email.substr(0, GC_EMAIL_CHARS - 1));
    EXPECT_EQ(s_client.extra, extra.substr(0, GC_EXTRA_CHARS - 1));
    EXPECT_EQ(s_client.currentName, name.substr(0, GC_CHAR_NAME_CHARS - 1));
}
