// The login dialog and its controls, typed into as a player does (each key
// goes down, types its character and comes up through the frame system's
// key dispatch), with the login results the portal login would post, and
// the re-authentication dialog. The portal login runs without its library,
// so a login request is answered at once with code 248, which the test
// reads back from the client's event post.
#include "qv/ui/account/uilogin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "base/services/url.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctlview.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "net/diaglib/diag.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"
#include "qv/net/cli/gcportal.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/ui/account/actfrlogin.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

constexpr char16_t PASSWORD[] = u"sesame";

// What the portal login posted (client events and their records).
struct Posted {
    uint32_t code;
    std::vector<uint8_t> bytes;
};
std::vector<Posted> g_posted;

const GcPortalClient s_client = {
    [](uint32_t) {},
    [] {},
    [](uint32_t code, const void* payload, uint32_t bytes) {
        const auto* p = static_cast<const uint8_t*>(payload);
        g_posted.push_back({code, std::vector<uint8_t>(p, p + bytes)});
    },
    [](const uint8_t*, const uint8_t*, const char16_t*, bool) {},
    []() -> const char16_t* { return u""; },
    [](const char16_t*, const char16_t*, const char16_t*) {},
    []() -> unsigned { return 0; },
    [](char16_t* buffer, unsigned chars) {
        if (chars)
            buffer[0] = 0;
    },
};

class UiLoginFixture : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
        GcTestReset();
        ParamReset();
        g_posted.clear();
        GcPortalSetClient(&s_client);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        if (m_dialog && FrameIsValid(m_dialog))
            FrameDestroy(m_dialog);
        // No log line ever held the password.
        for (const auto& line : TestLogRead(m_log))
            EXPECT_EQ(line.second.find(PASSWORD), std::u16string::npos);
        LogQueueClose(m_log);
        GcPortalSetClient(nullptr);
        GcTestReset();
        ParamReset();
        TextSetLanguage(0);
        UiFixture::TearDown();
    }
    static void NextFrame() {
        FrameLayoutPass();
        FrameMsgRender render{0.016f};
        FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
    }
    static void Dispatch(void (*handler)(const EventHdr*, const void*), uint32_t id, const void* data,
                         uint32_t bytes) {
        uint32_t handled = 0;
        EventHdr hdr{0, id, bytes, &handled, nullptr};
        handler(&hdr, data);
    }
    static void Press(uint32_t key, char16_t typed = 0) {
        const EventDataKey down{key, 0, 0};
        Dispatch(FrameKeyOnKeyDown, EVENT_KEY_DOWN, &down, sizeof down);
        if (typed) {
            const EventDataChar ch{typed, 0, 0, 0};
            Dispatch(FrameKeyOnChar, EVENT_CHAR, &ch, sizeof ch);
        }
        Dispatch(FrameKeyOnKeyUp, EVENT_KEY_UP, &down, sizeof down);
    }
    // Characters typed into the box with the key focus (letters on their
    // own keys, the rest on a key that does nothing else).
    static void Type(const std::u16string& text) {
        for (char16_t c : text)
            Press(c >= u'a' && c <= u'z' ? OS_KEY_A + (c - u'a') : OS_KEY_A, c);
    }
    static void Event(uint32_t code, const void* data, uint32_t bytes) {
        FrameMsgPosted posted{code, 0, bytes, data};
        FrameBroadcastInternal(FRAME_MSG_EVENT_66, &posted, nullptr);
    }
    static std::u16string Text(uint32_t box) {
        char16_t text[512] = {};
        CtlEditGetText(box, 512, text);
        return text;
    }
    // The coded text an error or message dialog shows.
    static std::u16string Shown(uint32_t dialog) {
        const uint32_t box = FrameGetChild(dialog, UI_DIALOG_CHILD_MESSAGE);
        CArray<char16_t> shown;
        CtlTextMlGetCodedText(CtlViewGetPage(FrameGetChild(box, DLG_MSG_CHILD_TEXT)), &shown);
        return shown.Count() ? std::u16string(shown.Ptr()) : std::u16string();
    }
    static std::u16string ErrorText(int32_t code) {
        UiErrorRecord record{};
        record.code = code;
        int32_t shownCode = 0;
        const std::u16string message = UiErrorGetText(UI_ERROR_KIND_LOGIN, &record, &shownCode);
        char16_t printed[8];
        StrPrintf(printed, 8, u"%03u", unsigned(shownCode));
        return TextBuildCoded(1240, {{TEXT_PARAM_CODED1, message.c_str()}, {TEXT_PARAM_STR1 + 1, printed}});
    }
    std::vector<std::u16string> LogLines(uint32_t severity) {
        std::vector<std::u16string> lines;
        for (const auto& line : TestLogRead(m_log))
            if (line.first == severity)
                lines.push_back(line.second);
        return lines;
    }

    UiTestPrefs m_prefs;
    UiTestInstall m_install;
    LogQueueNode* m_log = nullptr;
    uint32_t m_dialog = 0;
};

class UiLoginDialog : public UiLoginFixture {
protected:
    // The dialog as the login frame makes it (a dialog frame of its own).
    void Open() {
        m_dialog = FrameCreate(m_parent, FRAME_STYLE_FILL_PARENT, 11, ActDlgLoginProc, nullptr, u"Login");
        ASSERT_TRUE(m_dialog);
        FrameSubclass(m_dialog, UiCtlDlgProc, 0);
        NextFrame();
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_dialog, code); }
    uint32_t Box(uint32_t code) const {
        return FrameGetChild(ActCtlLoginGetRow(Child(ACT_DLG_LOGIN_CHILD_LOGIN)), code);
    }
    void TypeInto(uint32_t code, const std::u16string& text) {
        FrameSetKeyFocus(Box(code));
        Type(text);
    }
    bool LoginEnabled() const { return FrameIsEnabled(Child(ACT_DLG_LOGIN_CHILD_BTN_LOGIN)); }
    ActLoginCredentials Credentials() {
        ActLoginCredentials credentials;
        std::memset(&credentials, 0x55, sizeof credentials);
        FrameSendMsg(m_dialog, ACT_DLG_LOGIN_MSG_FILL, &credentials, nullptr);
        return credentials;
    }
    // Types the account and the password and presses Log In: the request
    // goes (the wait dialog shows) and its answer is left to the test.
    void SignIn(const std::u16string& account) {
        TypeInto(ACT_LOGIN_CHILD_ACCOUNT, account);
        TypeInto(ACT_LOGIN_CHILD_PASSWORD, PASSWORD);
        ASSERT_TRUE(LoginEnabled());
        CtlBtnClick(Child(ACT_DLG_LOGIN_CHILD_BTN_LOGIN));
    }
    // The parent's notifications so far.
    std::vector<CtlNote> ParentNotes() {
        std::vector<CtlNote> notes;
        for (const CtlNote& n : Take())
            if (n.childId == m_dialog)
                notes.push_back(n);
        return notes;
    }
};

}  // namespace

// The suffix by territory choice, text language and login territory: a
// choice from the list wins, then the language, then the territory.
TEST(UiLoginSuffix, FollowsTheChoiceThenTheLanguageThenTheTerritory) {
    struct Case {
        uint32_t choice, language;
        int32_t territory;
        const char16_t* suffix;
    } cases[] = {
        {3, 0, -1, nullptr},        {3, 0, 0, nullptr},         {3, 0, 1, u"@dravik"},
        {3, 0, 3, u"@dvtaiwan"},    {3, 0, 4, u"@dvjapan"},     {3, 0, 5, nullptr},
        {3, 1, 0, u"@dravik"},      {3, 6, 4, u"@dvtaiwan"},    {3, 8, -1, u"@dvjapan"},
        {3, 7, 3, u"@dvtaiwan"},    {0, 2, 1, u"@dravik"},      {1, 0, 0, u"@china-ct"},
        {1, 8, 4, u"@china-ct"},    {2, 1, 1, u"@china-cnc"},
    };
    for (const Case& c : cases) {
        const char16_t* suffix = ActAccountSuffix(ActAccountSuffixCode(c.choice, c.language, c.territory));
        EXPECT_EQ(suffix ? std::u16string(suffix) : u"-", c.suffix ? std::u16string(c.suffix) : u"-")
            << c.choice << " " << c.language << " " << c.territory;
    }
}

// Korean text: "name" shows "@dravik" behind it and signs in as
// "name@dravik"; an "@" of one's own takes the suffix away, deleting it
// brings the suffix back; a choice from the territory list replaces it.
TEST_F(UiLoginDialog, TheSuffixFollowsTheTypedNameIntoTheCredentials) {
    TextSetLanguage(1);
    Open();
    TypeInto(ACT_LOGIN_CHILD_ACCOUNT, u"name");
    const uint32_t account = Box(ACT_LOGIN_CHILD_ACCOUNT);
    ASSERT_TRUE(FrameGetChild(account, 0));
    EXPECT_EQ(std::u16string(Credentials().account), u"name@dravik");
    Type(u"@x");
    EXPECT_FALSE(FrameGetChild(account, 0));
    EXPECT_EQ(std::u16string(Credentials().account), u"name@x");
    Press(OS_KEY_BACKSPACE);
    Press(OS_KEY_BACKSPACE);
    EXPECT_TRUE(FrameGetChild(account, 0));
    EXPECT_EQ(std::u16string(Credentials().account), u"name@dravik");
    FrameSendMsg(Child(ACT_DLG_LOGIN_CHILD_LOGIN), ACT_LOGIN_MSG_SET_TERRITORY, reinterpret_cast<void*>(2), nullptr);
    EXPECT_EQ(std::u16string(Credentials().account), u"name@china-cnc");
    // Characters an address cannot hold are marked, and white space is not
    // taken at all.
    Type(u" ");
    EXPECT_EQ(Text(account), u"name");
}

// Login needs an account and a password, or an account with a backslash
// alone; the password box takes 404 characters, of which the first 100
// reach the login and the length all of them.
TEST_F(UiLoginDialog, ABackslashAccountNeedsNoPasswordAndLongPasswordsAreCut) {
    Open();
    EXPECT_FALSE(LoginEnabled());
    TypeInto(ACT_LOGIN_CHILD_ACCOUNT, u"player");
    EXPECT_FALSE(LoginEnabled());
    Type(u"\\home");
    EXPECT_TRUE(LoginEnabled());
    EXPECT_EQ(std::u16string(Credentials().password), u"");

    const std::u16string longPassword(300, u'k');
    CtlEditSetText(Box(ACT_LOGIN_CHILD_PASSWORD), longPassword.c_str());
    EXPECT_EQ(Text(Box(ACT_LOGIN_CHILD_PASSWORD)).size(), 300u);
    const ActLoginCredentials credentials = Credentials();
    EXPECT_EQ(std::u16string(credentials.password), longPassword.substr(0, 100));
    EXPECT_EQ(GcGetPasswordLength(), 300u);
    for (char16_t c : credentials.unused)
        EXPECT_EQ(c, 0);
    CtlEditSetText(Box(ACT_LOGIN_CHILD_PASSWORD), std::u16string(500, u'k').c_str());
    EXPECT_EQ(Text(Box(ACT_LOGIN_CHILD_PASSWORD)).size(), 404u);
}

// Every result of a login, from a fresh dialog: 0 hands the result up and
// keeps (or forgets) the account by flag 45; 1 is silent; 3039 shows the
// text of 247; 8 logs out; any other code and the library's 248 show their
// error, under which the dialog waits. Each non-zero code has its log line.
TEST_F(UiLoginDialog, EachResultCodeHasItsReaction) {
    struct Case {
        int32_t code;
        bool remember;
    } cases[] = {{0, true}, {0, false}, {1, false}, {3039, false}, {8, false}, {11, false}, {248, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        PrefSetFlag(ACT_LOGIN_PREF_REMEMBER, c.remember);
        PrefSetString(PREF_STRING_EMAIL, u"old@example.test");
        GcState().summaries.Clear();
        GcState().summaries.Add(GcCharSummary{});
        MissionCliCtx().location[2] = 7;
        g_posted.clear();
        Open();
        Take();
        SignIn(u"player@example.test");
        EXPECT_TRUE(Child(ACT_DLG_LOGIN_CHILD_WAIT));
        EXPECT_FALSE(FrameIsEnabled(m_dialog));
        EXPECT_EQ(Text(Box(ACT_LOGIN_CHILD_PASSWORD)), u"");
        // Without its library the portal login answered at once.
        ASSERT_EQ(g_posted.size(), 1u);
        ASSERT_EQ(g_posted[0].code, uint32_t(GC_EVENT_LOGIN));
        ASSERT_EQ(g_posted[0].bytes.size(), sizeof(GcLoginRecord));
        GcLoginRecord result;
        std::memcpy(&result, g_posted[0].bytes.data(), sizeof result);
        EXPECT_EQ(result.error, 248);
        result.error = c.code;
        StrCopy(result.email, u"Player@Example.test", GC_EMAIL_CHARS);
        StrCopy(result.extra, u"Demo Hero", GC_NAME_CHARS);
        const uint32_t status = 3;
        Event(GC_EVENT_ACCOUNT_STATUS, &status, sizeof status);
        Event(GC_EVENT_LOGIN, &result, sizeof result);
        EXPECT_FALSE(Child(ACT_DLG_LOGIN_CHILD_WAIT));

        const std::vector<CtlNote> notes = ParentNotes();
        const std::vector<std::u16string> lines = LogLines(0);
        const std::u16string line = u"OnAccountLogin err=" + TestWide(std::to_string(c.code));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), std::ptrdiff_t(c.code ? 1 : 0));
        switch (c.code) {
        case 0:
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].id, uint32_t(ACT_DLG_LOGIN_NOTIFY_DONE));
            EXPECT_EQ(PrefGetString(PREF_STRING_EMAIL), std::u16string(c.remember ? u"Player@Example.test" : u""));
            EXPECT_EQ(PrefGetString(PREF_STRING_SECURITY_CHARACTER_NAME),
                      std::u16string(c.remember ? u"Demo Hero" : u""));
            EXPECT_EQ(MissionCliGetLocation(2), -1);
            break;
        case 1:
            EXPECT_TRUE(notes.empty());
            EXPECT_TRUE(FrameIsEnabled(m_dialog));
            EXPECT_FALSE(Child(ACT_DLG_LOGIN_CHILD_ERROR));
            EXPECT_FALSE(Child(ACT_DLG_LOGIN_CHILD_NOTICE));
            EXPECT_EQ(PrefGetString(PREF_STRING_EMAIL), std::u16string(u"old@example.test"));
            break;
        case 3039:
            ASSERT_TRUE(Child(ACT_DLG_LOGIN_CHILD_NOTICE));
            EXPECT_EQ(Shown(Child(ACT_DLG_LOGIN_CHILD_NOTICE)), ErrorText(247));
            EXPECT_TRUE(FrameIsEnabled(m_dialog));
            break;
        default:
            ASSERT_TRUE(Child(ACT_DLG_LOGIN_CHILD_ERROR));
            EXPECT_EQ(Shown(Child(ACT_DLG_LOGIN_CHILD_ERROR)), ErrorText(c.code));
            EXPECT_FALSE(FrameIsEnabled(m_dialog));
            EXPECT_EQ(GcGetCharacterSummaryCount(), c.code == 8 ? 0u : 1u);  // 8 logs out
            // Closing the error gives the boxes back, the account named.
            FrameNotifyParent(Child(ACT_DLG_LOGIN_CHILD_ERROR), UI_DIALOG_NOTIFY_OK, nullptr, nullptr);
            EXPECT_FALSE(Child(ACT_DLG_LOGIN_CHILD_ERROR));
            EXPECT_TRUE(FrameIsEnabled(m_dialog));
            NextFrame();
            EXPECT_EQ(FrameGetKeyFocus(), Box(ACT_LOGIN_CHILD_PASSWORD));
            EXPECT_EQ(Text(Box(ACT_LOGIN_CHILD_ACCOUNT)), u"player@example.test");
            break;
        }
        // Nothing the login posted holds the password.
        const auto* bytes = reinterpret_cast<const char16_t*>(g_posted[0].bytes.data());
        EXPECT_EQ(std::u16string(bytes, g_posted[0].bytes.size() / 2).find(PASSWORD), std::u16string::npos);
        FrameDestroy(m_dialog);
        m_dialog = 0;
    }
}

// A login result of the wrong size is logged and ignored: the wait goes on
// and its cancel cancels the login.
TEST_F(UiLoginDialog, AShortResultIsLoggedAndTheWaitGoesOn) {
    Open();
    SignIn(u"player@example.test");
    const uint32_t error = 11;
    Event(GC_EVENT_LOGIN, &error, sizeof error);
    EXPECT_TRUE(Child(ACT_DLG_LOGIN_CHILD_WAIT));
    EXPECT_FALSE(Child(ACT_DLG_LOGIN_CHILD_ERROR));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Login: a login result of 4 bytes ignored (344 expected)"));
    FrameNotifyParent(Child(ACT_DLG_LOGIN_CHILD_WAIT), DLG_MSG_NOTIFY_CANCEL, nullptr, nullptr);
    EXPECT_FALSE(FrameIsEnabled(Child(ACT_DLG_LOGIN_CHILD_WAIT)));
}

// An account name the validator refuses never leaves: its message shows,
// and closing it gives the boxes back.
TEST_F(UiLoginDialog, AMalformedAccountIsRefusedBeforeTheLogin) {
    Open();
    SignIn(u"a@@b");
    EXPECT_TRUE(g_posted.empty());
    EXPECT_FALSE(Child(ACT_DLG_LOGIN_CHILD_WAIT));
    ASSERT_TRUE(Child(ACT_DLG_LOGIN_CHILD_ERROR));
    EXPECT_EQ(CodedTextId(Shown(Child(ACT_DLG_LOGIN_CHILD_ERROR)).c_str()), 1276u);
    EXPECT_FALSE(FrameIsEnabled(m_dialog));
    FrameNotifyParent(Child(ACT_DLG_LOGIN_CHILD_ERROR), UI_DIALOG_NOTIFY_OK, nullptr, nullptr);
    EXPECT_TRUE(FrameIsEnabled(m_dialog));
}

// The territory list shows for installations of territory 5 or 6 and with
// Chinese simplified text; that language chooses the first mainland item.
TEST_F(UiLoginDialog, TheTerritoryListShowsForMainlandInstallationsAndChineseText) {
    struct Case {
        int32_t install;  // -1 none
        uint32_t language;
        bool shown;
    } cases[] = {{-1, 0, false}, {0, 0, false}, {1, 0, false}, {5, 0, true}, {6, 0, true}, {-1, 7, true}};
    for (const Case& c : cases) {
        if (c.install >= 0)
            m_install.SetTerritory(uint32_t(c.install));
        TextSetLanguage(c.language);
        Open();
        EXPECT_EQ(FrameIsShown(Child(ACT_DLG_LOGIN_CHILD_TERRITORY)), c.shown) << c.install << " " << c.language;
        EXPECT_EQ(FrameIsShown(Child(ACT_DLG_LOGIN_CHILD_TERRITORY_TEXT)), c.shown);
        TypeInto(ACT_LOGIN_CHILD_ACCOUNT, u"name");
        EXPECT_EQ(std::u16string(Credentials().account), c.language == 7 ? u"name@china-ct" : u"name");
        FrameDestroy(m_dialog);
        m_dialog = 0;
    }
    EXPECT_EQ(ActLoginTerritoryItem(0, 6), 2u);
    EXPECT_EQ(ActLoginTerritoryItem(0, 2), 0u);
}

// Clearing the password (as hiding the dialog does) and destroying the box
// leave no copy of it in the box's buffer.
TEST_F(UiLoginDialog, ThePasswordBoxForgetsItsText) {
    Open();
    TypeInto(ACT_LOGIN_CHILD_PASSWORD, PASSWORD);
    EXPECT_EQ(Text(Box(ACT_LOGIN_CHILD_PASSWORD)), PASSWORD);
    FrameShow(m_dialog, 0);
    EXPECT_EQ(Text(Box(ACT_LOGIN_CHILD_PASSWORD)), u"");
}

namespace {

class UiLoginAuth : public UiLoginFixture {
protected:
    void Open() {
        m_dialog = FrameCreate(m_parent, FRAME_STYLE_FILL_PARENT, 0, ActDlgAuthProc, nullptr, u"Auth");
        ASSERT_TRUE(m_dialog);
        FrameSubclass(m_dialog, UiCtlDlgProc, 0);
        NextFrame();
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_dialog, code); }
    uint32_t Box(uint32_t code) const {
        return FrameGetChild(ActCtlLoginGetRow(Child(ACT_DLG_AUTH_CHILD_LOGIN)), code);
    }
};

}  // namespace

// Without a character the account is fixed and the security name open; the
// login goes without a character name; the results reach their children,
// and closing an error gives the keys to the password box.
TEST_F(UiLoginAuth, FixedAccountErrorsAndFocus) {
    struct Case {
        int32_t code;
        uint32_t child;  // 0: none
    } cases[] = {{11, ACT_DLG_AUTH_CHILD_ERROR_11}, {3039, ACT_DLG_AUTH_CHILD_ERROR_3039},
                 {8, ACT_DLG_AUTH_CHILD_ERROR}, {45, ACT_DLG_AUTH_CHILD_ERROR}, {1, 0}, {0, 0}};
    PrefSetString(PREF_STRING_SECURITY_CHARACTER_NAME, u"Demo Hero");
    GcSetLoginAccount(u"player@example.test", u"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        g_posted.clear();
        Open();
        Take();
        const uint32_t login = Child(ACT_DLG_AUTH_CHILD_LOGIN);
        EXPECT_EQ(FrameTestStyles(login, 0xF000), 0x5000u);
        EXPECT_FALSE(FrameIsEnabled(Box(ACT_LOGIN_CHILD_ACCOUNT)));
        EXPECT_TRUE(FrameIsEnabled(Box(ACT_LOGIN_CHILD_SECURITY)));
        EXPECT_FALSE(Box(ACT_LOGIN_CHILD_REMEMBER));
        EXPECT_EQ(Text(Box(ACT_LOGIN_CHILD_ACCOUNT)), u"player@example.test");
        EXPECT_EQ(Text(Box(ACT_LOGIN_CHILD_SECURITY)), u"Demo Hero");
        EXPECT_EQ(FrameGetKeyFocus(), Box(ACT_LOGIN_CHILD_PASSWORD));
        Type(PASSWORD);
        ASSERT_TRUE(FrameIsEnabled(Child(ACT_DLG_AUTH_CHILD_BTN_LOGIN)));
        CtlBtnClick(Child(ACT_DLG_AUTH_CHILD_BTN_LOGIN));
        EXPECT_TRUE(Child(ACT_DLG_AUTH_CHILD_WAIT));
        ASSERT_EQ(g_posted.size(), 1u);
        GcLoginRecord result;
        std::memcpy(&result, g_posted[0].bytes.data(), sizeof result);
        result.error = c.code;
        Event(GC_EVENT_LOGIN, &result, sizeof result);
        EXPECT_FALSE(Child(ACT_DLG_AUTH_CHILD_WAIT));
        for (uint32_t code : {ACT_DLG_AUTH_CHILD_ERROR_11, ACT_DLG_AUTH_CHILD_ERROR_3039, ACT_DLG_AUTH_CHILD_ERROR})
            EXPECT_EQ(Child(code) != 0, code == c.child) << code;
        std::vector<uint32_t> ids;
        for (const CtlNote& n : Take())
            if (n.childId == m_dialog)
                ids.push_back(n.id);
        EXPECT_EQ(ids, c.code == 0 ? std::vector<uint32_t>{6} : std::vector<uint32_t>{});
        if (c.child) {
            if (c.code == 3039)
                EXPECT_EQ(Shown(Child(c.child)), ErrorText(247));
            FrameNotifyParent(Child(c.child), UI_DIALOG_NOTIFY_OK, nullptr, nullptr);
            EXPECT_FALSE(Child(c.child));
            NextFrame();
            EXPECT_EQ(FrameGetKeyFocus(), Box(ACT_LOGIN_CHILD_PASSWORD));
        }
        if (c.code != 0)
            EXPECT_TRUE(FrameIsEnabled(m_dialog));
        FrameDestroy(m_dialog);
        m_dialog = 0;
    }
}

namespace {

// Records the addresses the links ask the root to open.
std::vector<std::string> g_openedUrls;
int UrlListener(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_OPEN_URL)
        g_openedUrls.push_back(static_cast<const char*>(msg));
    return FrameDefProc(hdr, msg, out);
}

void ClickText(uint32_t button) {
    FrameMsgMouse mouse{};
    mouse.value = 1;
    FrameSendInternal(FrameFromId(button), FRAME_MSG_MOUSE_DOWN, &mouse, nullptr);
    FrameSendInternal(FrameFromId(button), FRAME_MSG_MOUSE_UP, &mouse, nullptr);
}

}  // namespace

// The links: Create asks the login frame for the account wizard, Forgot
// opens the recovery page, and the diagnostics write their report into the
// player's data folder (made for it), which never holds the password typed
// in the box.
TEST_F(UiLoginDialog, TheLinksCreateRecoverAndDiagnose) {
    TestTempDir home;
    TestEnvGuard xdg("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", (home.Path() + "/data").c_str(), 1);
    DiagResetConfig();
    for (unsigned t = 0; t < DIAG_TESTS; ++t) {
        static const char* const local[] = {""};
        const bool command = t == 0 || t == 1 || t == 5;
        DiagSetHosts(t, local, command ? 1 : 0);
        DiagSetCommand(t, "true");
    }
    const uint32_t listener = FrameCreate(m_parent, 0, 99, UrlListener, nullptr);
    FrameRegisterMsg(listener, UI_MSG_OPEN_URL);
    g_openedUrls.clear();
    Open();
    Take();
    TypeInto(ACT_LOGIN_CHILD_PASSWORD, PASSWORD);

    ClickText(Child(ACT_DLG_LOGIN_CHILD_BTN_CREATE));
    const std::vector<CtlNote> notes = ParentNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].id, uint32_t(ACT_DLG_LOGIN_NOTIFY_CREATE));

    ClickText(Child(ACT_DLG_LOGIN_CHILD_BTN_FORGOT));
    char forgot[256];
    UrlBuildDefault(11, sizeof forgot, forgot);
    EXPECT_EQ(g_openedUrls, std::vector<std::string>{forgot});

    ClickText(Child(ACT_DLG_LOGIN_CHILD_BTN_NET_DIAG));
    const std::string report = home.Path() + "/data/Quorvane/NetworkDiag.log";
    const std::string text = TestReadFile(report);
    ASSERT_FALSE(text.empty()) << report;
    EXPECT_EQ(text.find("sesame"), std::string::npos);
    EXPECT_EQ(Text(Box(ACT_LOGIN_CHILD_PASSWORD)), PASSWORD);
    DiagResetConfig();
    FrameDestroy(listener);
}

// A result of 3039 shows the notice of 247 and gives the boxes back at
// once: the password gone, its box focused, Login waiting for a new one;
// the notice closes by itself and leaves the dialog as it is.
TEST_F(UiLoginDialog, TheNoticeOf3039LeavesTheDialogReady) {
    Open();
    SignIn(u"player@example.test");
    ASSERT_EQ(g_posted.size(), 1u);
    GcLoginRecord result;
    std::memcpy(&result, g_posted[0].bytes.data(), sizeof result);
    result.error = 3039;
    Event(GC_EVENT_LOGIN, &result, sizeof result);
    const uint32_t notice = Child(ACT_DLG_LOGIN_CHILD_NOTICE);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(FrameIsEnabled(m_dialog));
    EXPECT_TRUE(FrameIsEnabled(Box(ACT_LOGIN_CHILD_PASSWORD)));
    EXPECT_FALSE(LoginEnabled());
    EXPECT_EQ(Text(Box(ACT_LOGIN_CHILD_PASSWORD)), u"");
    FrameNotifyParent(FrameGetChild(notice, UI_DIALOG_CHILD_MESSAGE), DLG_MSG_NOTIFY_OK, nullptr, nullptr);
    EXPECT_FALSE(FrameIsValid(notice));
    EXPECT_TRUE(FrameIsEnabled(m_dialog));
    NextFrame();
    EXPECT_EQ(FrameGetKeyFocus(), Box(ACT_LOGIN_CHILD_PASSWORD));
    Type(PASSWORD);
    EXPECT_TRUE(LoginEnabled());
}

// With the player's character in the game the re-authentication keeps
// account and security name fixed (the character's name, without its
// bracketed words) and offers no remember box; the password alone opens
// Login, and Cancel goes up as 7.
TEST_F(UiLoginAuth, ACharacterFixesTheSecurityName) {
    GcSetLoginAccount(u"player@example.test", u"");
    PrefSetString(PREF_STRING_SECURITY_CHARACTER_NAME, u"Someone Else");
    MissionCliCtx().playerId = 1;
    CharCliTextSet(&CharCliPlayerRecordAt(1).name, u"Demo Hero (2)");
    Open();
    Take();
    const uint32_t login = Child(ACT_DLG_AUTH_CHILD_LOGIN);
    EXPECT_EQ(FrameTestStyles(login, 0xF000), 0x7000u);
    EXPECT_FALSE(Box(ACT_LOGIN_CHILD_REMEMBER));
    EXPECT_FALSE(FrameIsEnabled(Box(ACT_LOGIN_CHILD_ACCOUNT)));
    EXPECT_FALSE(FrameIsEnabled(Box(ACT_LOGIN_CHILD_SECURITY)));
    EXPECT_EQ(Text(Box(ACT_LOGIN_CHILD_SECURITY)), u"Demo Hero");
    EXPECT_EQ(FrameGetKeyFocus(), Box(ACT_LOGIN_CHILD_PASSWORD));
    EXPECT_FALSE(FrameIsEnabled(Child(ACT_DLG_AUTH_CHILD_BTN_LOGIN)));
    Type(PASSWORD);
    EXPECT_TRUE(FrameIsEnabled(Child(ACT_DLG_AUTH_CHILD_BTN_LOGIN)));
    // Tab from the password box stays there: both other boxes are fixed.
    Press(OS_KEY_TAB);
    EXPECT_EQ(FrameGetKeyFocus(), Box(ACT_LOGIN_CHILD_PASSWORD));
    CtlBtnClick(Child(ACT_DLG_AUTH_CHILD_BTN_CANCEL));
    std::vector<uint32_t> ids;
    for (const CtlNote& n : Take())
        if (n.childId == m_dialog)
            ids.push_back(n.id);
    EXPECT_EQ(ids, std::vector<uint32_t>{7});
    MissionCliCtx().playerId = 0;
    CharCliResetRecords();
}
