/*
 * Tests the portal library through its public calls, its module exports and its wire frames. The
 * scripted tests install accounts, initialize, register OnNotify and then make requests; each
 * answer comes back as a window message, so it reaches s_seen after the test pumps the thread.
 * Since s_seen is shared by the file, the PrtScript fixture clears it and resets the script before
 * each test. The frame tests need none of that: they write a frame, drop its two length bytes and
 * parse the body, whole or damaged.
 */
#include "platform/portal/portal.h"

#include "platform/module/module.h"
#include "platform/portal/portalscript.h"
#include "platform/portal/portalwire.h"
#include "platform/winsys/winsys.h"

using namespace portal;

namespace {

// One notification copied out of its record, token and names included, so a test can still compare
// it after the callback has returned.
struct Seen {
    uint32_t code;
    uint16_t status;
    uintptr_t value;
    std::vector<uint8_t> token;
    std::vector<std::u16string> names;
};

std::vector<Seen> s_seen;
uintptr_t s_callbackValue;  // what the registration passed

// Runs while Pump dispatches a message. The braces around the two token pointers build the vector
// from that range, which copies all PORTAL_TOKEN_BYTES bytes.
void OnNotify(uint32_t code, uintptr_t value, const PortalNotifyRecord* record) {
    s_callbackValue = value;
    Seen seen{code,
              record->status,
              record->value,
              {record->token, record->token + PORTAL_TOKEN_BYTES},
              {}};
    for (uint32_t i = 0; i < record->accountCount; ++i)
        seen.names.push_back(record->accountNames[i]);
    s_seen.push_back(seen);
}

// Empties the calling thread's queue and returns without waiting once PeekMessageW finds nothing;
// the null window lets messages for any of the thread's windows through, the library's hidden one
// among them.
void Pump() {
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE))
        win::DispatchMessageW(&msg);
}

// Pumps until n notifications have arrived.
bool AwaitSeen(size_t n) {
    // n counts from the last clear, not from this call, so a test's successive waits pass 1, 2, 3.
    // The queue is pumped before each look at the count, because nothing else here dispatches
    // messages.
    return TestAwait([n] {
        Pump();
        return s_seen.size() >= n;
    });
}

// A complete account that signs in with pw-secret. The user id is marked at its first and last
// byte and the token runs from 0xC0 up to 0xCF, so a copy that is cut short or shifted shows in a
// comparison.
PortalAccount Account(const char16_t* email, std::vector<std::u16string> games) {
    PortalAccount a;
    a.email = email;
    a.password = u"pw-secret";
    a.userId[0] = 0x42;
    a.userId[15] = 0x24;
    a.gameAccounts = std::move(games);
    for (unsigned i = 0; i < PORTAL_TOKEN_BYTES; ++i)
        a.token[i] = uint8_t(0xC0 + i);
    return a;
}

class PrtScript : public ::testing::Test {
protected:
    void SetUp() override {
        PortalScriptReset();
        s_seen.clear();
    }
    // Pumping after the reset takes out messages this test left in the thread's queue, so the next
    // test does not start with them.
    void TearDown() override {
        PortalScriptReset();
        Pump();
    }
};

}  // namespace

TEST_F(PrtScript, SignInListAndTokenArriveThroughThePump) {
    // The e-mail is installed in mixed case and typed in lower case below; the sign-in works
    // because e-mails are compared without ASCII case.
    PortalScriptSetAccounts({Account(u"Player@Example.Test", {u"main"})});
    PortalInitialize(6112);
    PortalRegisterNotify(OnNotify, 99);
    PortalLogin(u"player@example.test", u"pw-secret", u"en");
    // Never from inside the call: the answer waits for the thread's pump.
    EXPECT_TRUE(s_seen.empty());
    ASSERT_TRUE(AwaitSeen(1));
    EXPECT_EQ(s_seen[0].code, PORTAL_NOTIFY_LOGIN);
    EXPECT_EQ(s_seen[0].status, 0);
    EXPECT_EQ(s_callbackValue, 99u);
    EXPECT_EQ(PortalGetUserId()[0], 0x42);
    EXPECT_EQ(PortalGetUserId()[15], 0x24);

    PortalListGameAccounts(u"qv1");
    ASSERT_TRUE(AwaitSeen(2));
    EXPECT_EQ(s_seen[1].code, PORTAL_NOTIFY_GAME_ACCOUNTS);
    EXPECT_EQ(s_seen[1].names, std::vector<std::u16string>{u"main"});
    PortalGameAccountList list;
    PortalGetGameAccountList(&list);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(std::u16string(list.names[0]), u"main");

    PortalRequestGameToken(u"qv1", u"main");
    ASSERT_TRUE(AwaitSeen(3));
    EXPECT_EQ(s_seen[2].code, PORTAL_NOTIFY_GAME_TOKEN);
    EXPECT_EQ(s_seen[2].status, 0);
    EXPECT_EQ(s_seen[2].token[0], 0xC0);
    EXPECT_EQ(s_seen[2].token[15], 0xCF);

    std::vector<std::string> calls = PortalScriptCalls();
    EXPECT_THAT(calls, ::testing::Contains("Login player@example.test * en"));
    EXPECT_THAT(calls, ::testing::Contains("RegisterNotify 99"));
    for (const std::string& call : calls)
        EXPECT_EQ(call.find("pw-secret"), std::string::npos) << call;
}

// Each case runs its steps against a fresh script and checks only the last notification, which is
// a refusal in all seven.
TEST_F(PrtScript, AnswersOfThePortal) {
    enum Step {
        LOGIN,
        LOGIN_BAD_PASSWORD,
        LOGIN_UNKNOWN,
        LIST,
        TOKEN_OTHER,
        SECOND_OK,
        SECOND_BAD
    };
    struct Case {
        const char* what;
        bool accounts;  // install the accounts
        bool init;
        std::vector<Step> steps;
        // Given as plain numbers in the table: 4 answers a list request, 2 a token request and 0 a
        // sign-in.
        uint32_t code;  // of the last notification
        uint16_t status;
        uintptr_t value;
    };
    const Case cases[] = {
        {"wrong password", true, true, {LOGIN_BAD_PASSWORD}, 0, PORTAL_STATUS_BAD_CREDENTIALS, 0},
        {"unknown e-mail", true, true, {LOGIN_UNKNOWN}, 0, PORTAL_STATUS_BAD_CREDENTIALS, 0},
        {"list before sign-in", true, true, {LIST}, 4, PORTAL_STATUS_NOT_SIGNED_IN, 0},
        {"token for another game account",
         true,
         true,
         {LOGIN, TOKEN_OTHER},
         2,
         PORTAL_STATUS_UNKNOWN_ACCOUNT,
         0},
        {"a failed sign-in signs out",
         true,
         true,
         {LOGIN, LOGIN_BAD_PASSWORD, LIST},
         4,
         PORTAL_STATUS_NOT_SIGNED_IN,
         0},
        {"no portal installed", false, true, {LOGIN}, 0, PORTAL_STATUS_NO_SERVICE, 0},
        {"not initialised", true, false, {LOGIN}, 0, PORTAL_STATUS_NO_SERVICE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortalScriptReset();
        s_seen.clear();
        if (c.accounts)
            PortalScriptSetAccounts({Account(u"a@example.test", {u"main"})});
        if (c.init)
            PortalInitialize(6112);
        PortalRegisterNotify(OnNotify, 0);
        for (Step step : c.steps) {
            // Waiting for one more than the count before the step keeps the steps in turn: with
            // LOGIN, LOGIN_BAD_PASSWORD, LIST the waits are for 1, 2 and 3.
            size_t before = s_seen.size();
            switch (step) {
            case LOGIN:
                PortalLogin(u"a@example.test", u"pw-secret", u"en");
                break;
            case LOGIN_BAD_PASSWORD:
                // Differs from the password only in the capital S: passwords, unlike e-mails, are
                // compared exactly.
                PortalLogin(u"a@example.test", u"pw-Secret", u"en");
                break;
            case LOGIN_UNKNOWN:
                PortalLogin(u"b@example.test", u"pw-secret", u"en");
                break;
            case LIST:
                PortalListGameAccounts(u"qv1");
                break;
            case TOKEN_OTHER:
                PortalRequestGameToken(u"qv1", u"other");
                break;
            default:
                break;
            }
            ASSERT_TRUE(AwaitSeen(before + 1));
        }
        EXPECT_EQ(s_seen.back().code, c.code);
        EXPECT_EQ(s_seen.back().status, c.status);
        EXPECT_EQ(std::vector<uint8_t>(s_seen.back().token), std::vector<uint8_t>(16, 0));
    }
}

TEST_F(PrtScript, AccountsThatAnswerOtherwise) {
    PortalAccount locked = Account(u"locked@example.test", {u"main"});
    locked.loginStatus = PORTAL_STATUS_ACCOUNT_LOCKED;
    PortalAccount migrate = Account(u"migrate@example.test", {u"main"});
    migrate.loginCode = PORTAL_NOTIFY_MIGRATE_ACCOUNT;
    PortalAccount second = Account(u"second@example.test", {u"main"});
    second.loginCode = PORTAL_NOTIFY_SECONDARY_AUTH;
    second.secondaryValue = 77;
    second.secondFactor = u"48213";
    PortalScriptSetAccounts({locked, migrate, second});
    PortalInitialize(6112);
    PortalRegisterNotify(OnNotify, 0);

    PortalLogin(u"locked@example.test", u"pw-secret", u"en");
    ASSERT_TRUE(AwaitSeen(1));
    EXPECT_EQ(s_seen[0].code, PORTAL_NOTIFY_LOGIN);
    EXPECT_EQ(s_seen[0].status, PORTAL_STATUS_ACCOUNT_LOCKED);

    PortalLogin(u"migrate@example.test", u"pw-secret", u"en");
    ASSERT_TRUE(AwaitSeen(2));
    EXPECT_EQ(s_seen[1].code, PORTAL_NOTIFY_MIGRATE_ACCOUNT);

    PortalLogin(u"second@example.test", u"pw-secret", u"en");
    ASSERT_TRUE(AwaitSeen(3));
    EXPECT_EQ(s_seen[2].code, PORTAL_NOTIFY_SECONDARY_AUTH);
    EXPECT_EQ(s_seen[2].value, 77u);
    // A code that is only a prefix of the account's is as wrong as any.
    PortalLoginSecondaryAuth(u"4821", 1);
    ASSERT_TRUE(AwaitSeen(4));
    EXPECT_EQ(s_seen[3].status, PORTAL_STATUS_BAD_CREDENTIALS);
    // The wrong code also ended the pending sign-in, which is why the password has to be given
    // again before the right code.
    PortalLogin(u"second@example.test", u"pw-secret", u"en");
    PortalLoginSecondaryAuth(u"48213", 0);
    // Two requests were made without a wait between them, so two answers are due: index 4 asks for
    // the second factor and index 5 is the finished sign-in.
    ASSERT_TRUE(AwaitSeen(6));
    EXPECT_EQ(s_seen[5].code, PORTAL_NOTIFY_LOGIN);
    EXPECT_EQ(s_seen[5].status, 0);
    // The call record shows neither the code nor the password.
    for (const std::string& call : PortalScriptCalls()) {
        EXPECT_EQ(call.find("4821"), std::string::npos) << call;
        EXPECT_EQ(call.find("pw-secret"), std::string::npos) << call;
    }
    EXPECT_EQ(PortalScriptCalls().back(), "LoginSecondaryAuth * 0");
}

TEST_F(PrtScript, CancelDropsAnswersNotYetDelivered) {
    PortalScriptSetAccounts({Account(u"a@example.test", {u"main"})});
    PortalInitialize(6112);
    PortalRegisterNotify(OnNotify, 0);
    PortalLogin(u"a@example.test", u"pw-secret", u"en");
    // No pump has run since the sign-in, so its answer is still undelivered when the cancel comes.
    PortalCancelLogin();
    Pump();
    EXPECT_TRUE(s_seen.empty());
    // The sign-in did not happen.
    PortalListGameAccounts(u"qv1");
    // If the cancelled answer were merely late, it would arrive first and index 0 would hold
    // status 0.
    ASSERT_TRUE(AwaitSeen(1));
    EXPECT_EQ(s_seen[0].status, PORTAL_STATUS_NOT_SIGNED_IN);
}

// Each name is looked up in the loaded module and must give the very function this program links
// to.
TEST(PrtModule, TwelveEntryPointsByName) {
    const std::pair<const char*, win::FARPROC> entries[] = {
        {"PortalInitialize", win::ModuleProc(PortalInitialize)},
        {"PortalInitializeWithParams", win::ModuleProc(PortalInitializeWithParams)},
        {"PortalStartCleanup", win::ModuleProc(PortalStartCleanup)},
        {"PortalDestroy", win::ModuleProc(PortalDestroy)},
        {"PortalRegisterNotify", win::ModuleProc(PortalRegisterNotify)},
        {"PortalLogin", win::ModuleProc(PortalLogin)},
        {"PortalLoginSecondaryAuth", win::ModuleProc(PortalLoginSecondaryAuth)},
        {"PortalGetUserId", win::ModuleProc(PortalGetUserId)},
        {"PortalListGameAccounts", win::ModuleProc(PortalListGameAccounts)},
        {"PortalRequestGameToken", win::ModuleProc(PortalRequestGameToken)},
        {"PortalCancelLogin", win::ModuleProc(PortalCancelLogin)},
        {"PortalGetGameAccountList", win::ModuleProc(PortalGetGameAccountList)},
    };
    win::HMODULE module = win::LoadLibraryA("QvLoginClient.dll");
    ASSERT_TRUE(module);
    for (const auto& [name, proc] : entries)
        EXPECT_EQ(win::GetProcAddress(module, name), proc) << name;
    EXPECT_TRUE(win::FreeLibrary(module));
}

TEST(PrtWire, FramesRoundTrip) {
    PortalWireRequest request;
    request.kind = PORTAL_WIRE_TOKEN;
    request.text[0] = u"qv1";
    request.text[1] = u"main \u00e9";
    std::vector<uint8_t> frame;
    PortalWirePutRequest(request, &frame);
    // The body is 1 kind byte, 2 + 6 bytes for qv1 and 2 + 12 for the six-character second text,
    // 23 in all, so the frame is 25 bytes; one byte less counts as incomplete and gives 0.
    ASSERT_EQ(PortalWireFrameSize(frame.data(), frame.size()), long(frame.size()));
    EXPECT_EQ(PortalWireFrameSize(frame.data(), frame.size() - 1), 0);
    PortalWireRequest back;
    ASSERT_TRUE(PortalWireGetRequest(frame.data() + 2, frame.size() - 2, &back));
    EXPECT_EQ(back.kind, PORTAL_WIRE_TOKEN);
    EXPECT_EQ(back.text[1], request.text[1]);

    PortalNote note;
    note.code = PORTAL_NOTIFY_GAME_ACCOUNTS;
    note.status = 7;
    note.details[2] = 9;
    // Eight different bytes, so a swapped order or a value cut to 32 bits would not survive the
    // comparison.
    note.value = 0x1122334455667788u;
    note.token[3] = 0xEE;
    note.names = {u"one", u"two"};
    frame.clear();
    PortalWirePutNote(note, &frame);
    PortalNote got;
    ASSERT_TRUE(PortalWireGetNote(frame.data() + 2, frame.size() - 2, &got));
    EXPECT_EQ(got.code, note.code);
    EXPECT_EQ(got.status, 7);
    EXPECT_EQ(got.details[2], 9);
    EXPECT_EQ(got.value, note.value);
    EXPECT_EQ(got.token[3], 0xEE);
    EXPECT_EQ(got.names, note.names);
}

TEST(PrtWire, MalformedFramesAreRefused) {
    PortalNote note;
    note.names = {u"one"};
    std::vector<uint8_t> good;
    PortalWirePutNote(note, &good);
    // The parsers take a body without its two length bytes. This one is 63 bytes: 55 of fixed
    // fields and name count, then 8 for the name.
    std::vector<uint8_t> body(good.begin() + 2, good.end());

    const uint8_t zeroLength[] = {0, 0, 0x80};
    EXPECT_EQ(PortalWireFrameSize(zeroLength, sizeof zeroLength), -1);
    const uint8_t tooLong[] = {0xFF, 0xFF};
    EXPECT_EQ(PortalWireFrameSize(tooLong, sizeof tooLong), -1);

    struct Case {
        const char* what;
        std::vector<uint8_t> body;
    };
    std::vector<Case> cases;
    cases.push_back({"cut short", {body.begin(), body.end() - 1}});
    std::vector<uint8_t> trailing = body;
    trailing.push_back(0);
    cases.push_back({"trailing byte", trailing});
    std::vector<uint8_t> kind = body;
    kind[0] = PORTAL_WIRE_LOGIN;
    cases.push_back({"a request where a notification belongs", kind});
    std::vector<uint8_t> count = body;
    // The name count sits just before the one name (u16 count, u16 length, 3 units).
    size_t countAt = body.size() - 2 - 6 - 2;
    // Only the low byte changes; the high byte is already 0, so the count reads 65.
    count[countAt] = uint8_t(PORTAL_ACCOUNTS_MAX + 1);
    cases.push_back({"too many names", count});
    std::vector<uint8_t> text = body;
    // Low and high byte of the name's length, which becomes 65535 and fails the PORTAL_TEXT_MAX
    // test before the bytes left are compared.
    text[countAt + 2] = 0xFF;
    text[countAt + 3] = 0xFF;
    cases.push_back({"a name longer than its frame", text});
    for (const Case& c : cases) {
        PortalNote out;
        EXPECT_FALSE(PortalWireGetNote(c.body.data(), c.body.size(), &out)) << c.what;
    }
    PortalWireRequest request;
    const uint8_t unknownKind[] = {9};
    EXPECT_FALSE(PortalWireGetRequest(unknownKind, sizeof unknownKind, &request));
}
