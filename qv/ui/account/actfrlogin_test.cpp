// The login frame as the pregame makes it: its children, the post-login
// sequence and its reactions to every dialog that can follow a login (the
// dialogs played by the test, the client events broadcast as the frame
// system delivers them), the rating panel, the logo and the login server's
// hostile values.
#include "qv/ui/account/actfrlogin.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/os/win32/exe/sysinfo.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/frame/frametest.h"
#include "engine/text/text.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/ui/account/actpage.h"
#include "qv/ui/account/uilogin.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlhideui.h"
#include "base/rtl/str.h"
#include "engine/controls/ctledit.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

// The user's locale for the life of the object (the system's language and
// country come from it).
class ScopedLocale {
public:
    explicit ScopedLocale(const char* locale) {
        if (const char* old = std::getenv("LC_ALL"))
            m_old = old, m_had = true;
        setenv("LC_ALL", locale, 1);
    }
    ~ScopedLocale() {
        if (m_had)
            setenv("LC_ALL", m_old.c_str(), 1);
        else
            unsetenv("LC_ALL");
    }

private:
    std::string m_old;
    bool m_had = false;
};

int FakeDialogProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}

unsigned g_cancelledLogins;

// Public: the table's steps play the fixture through a pointer to it.
class ActFrLoginTest : public UiFixture {
public:
    void SetUp() override {
        UiFixture::SetUp();
        FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
        GcTestReset();
        g_cancelledLogins = 0;
        static const GcPortalHooks s_hooks{nullptr, nullptr, nullptr, [] { ++g_cancelledLogins; }};
        GcSetPortalHooks(&s_hooks);
        m_log = LogQueueOpen(0);
        // The switch's input handlers need an event loop; these tests have none.
        UiCtlHideUiSetListen([](void (*)(const EventHdr*, const void*), bool) {});
    }
    void TearDown() override {
        if (m_frame && FrameIsValid(m_frame))
            FrameDestroy(m_frame);
        LogQueueClose(m_log);
        GcTestReset();
        ParamReset();
        UiFixture::TearDown();
        UiCtlHideUiSetListen(nullptr);
    }
    void Open(void* param = nullptr) {
        m_frame = FrameCreate(m_parent, FRAME_STYLE_FILL_PARENT, 0, ActFrLoginProc, param, u"ActFrLogin");
        ASSERT_TRUE(m_frame);
        FrameLayoutPass();
    }
    // The login dialog replaced by one the test plays.
    void FakeLogin() {
        FrameDestroy(Dlg(DLG_LOGIN));
        FrameCreate(m_frame, 0, ActFrLoginDialogCode(DLG_LOGIN), FakeDialogProc, nullptr, u"Login");
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_frame, code); }
    uint32_t Dlg(ActFrLoginDialog d) const { return Child(ActFrLoginDialogCode(d)); }
    // Which dialogs are open, bit n for dialog n.
    uint32_t OpenDialogs() const {
        uint32_t mask = 0;
        for (uint32_t d = 0; d < DIALOGS; ++d)
            if (Dlg(ActFrLoginDialog(d)))
                mask |= 1u << d;
        return mask;
    }
    static void Notify(uint32_t child, uint32_t id, void* data = nullptr) {
        ASSERT_TRUE(child);
        FrameNotifyParent(child, id, data, nullptr);
    }
    static void Event(uint32_t code, const void* data, uint32_t bytes) {
        FrameMsgPosted posted{code, 0, bytes, data};
        FrameBroadcastInternal(FRAME_MSG_EVENT_66, &posted, nullptr);
    }
    static void Word(uint32_t code, uint32_t value) { Event(code, &value, sizeof value); }
    // The account is signed in (its character list is what a logout empties).
    static void SignedIn(int32_t homeRegion) {
        GcState().homeRegion = homeRegion;
        GcState().summaries.Clear();
        GcState().summaries.Add(GcCharSummary{});
    }
    static bool LoggedOut() { return GcGetCharacterSummaryCount() == 0; }
    bool LoginRestored() const {
        const uint32_t login = Dlg(DLG_LOGIN);
        return login && FrameIsShown(login) && FrameIsEnabled(login) && FrameIsShown(Child(ACT_FR_LOGIN_CHILD_MOTD));
    }
    // The login dialog reports a successful login.
    void LogIn(uint32_t terms, uint32_t matrix, uint32_t emailStatus,
               std::vector<uint32_t> cells = {3, 40, 80}) {
        m_result = GcLoginRecord{};
        m_result.byteValue = terms;
        m_result.extraFlag = matrix;
        std::memcpy(m_result.extraBytes, cells.data(), sizeof m_result.extraBytes);
        StrCopy(m_result.email, u"player@example.test", GC_EMAIL_CHARS);
        ActLoginDone done{&m_result, emailStatus};
        Notify(Dlg(DLG_LOGIN), 6, &done);
    }
    // The parent's notification ids so far.
    std::vector<uint32_t> ParentIds() {
        std::vector<uint32_t> ids;
        for (const CtlNote& n : Take())
            if (n.childId == m_frame)
                ids.push_back(n.id);
        return ids;
    }

    UiTestPrefs m_prefs;
    UiTestInstall m_install;  // the login dialog reads the installation's territory
    ScopedLocale m_locale{"en_US.UTF-8"};
    LogQueueNode* m_log = nullptr;
    uint32_t m_frame = 0;
    GcLoginRecord m_result{};
};

constexpr uint32_t EULA = 1u << DLG_EULA, LOGIN = 1u << DLG_LOGIN, MATRIX = 1u << DLG_MATRIX_CARD,
                   RENAME = 1u << DLG_RENAME, VALIDATION = 1u << DLG_VALIDATION_ERROR,
                   CHOOSE = 1u << DLG_CHOOSE_ACCOUNT, FACTOR = 1u << DLG_SECOND_FACTOR;

}  // namespace

// The frame as the pregame makes it: the bottom bar behind, the switch, the
// options button and the login dialog (titled "Log In", framed as a
// dialog) with the message of the day; the account the command line names
// is in the dialog's account box.
TEST_F(ActFrLoginTest, CreationMakesTheChildrenAndTheLoginDialog) {
    ParamSetString(PARAM_STRING_EMAIL, u"player@example.test");  // as a start with -email names it
    Open(const_cast<char16_t*>(u"player@example.test"));
    EXPECT_TRUE(FrameHasClass(Child(ACT_FR_LOGIN_CHILD_BOTTOM_BAR), ActFrLoginBottomBarProc));
    EXPECT_EQ(FrameGetMouseFlags(Child(ACT_FR_LOGIN_CHILD_BOTTOM_BAR)), 0u);
    EXPECT_TRUE(FrameHasClass(Child(ACT_FR_LOGIN_CHILD_HIDE_UI), UiCtlBackgroundProc));
    EXPECT_TRUE(FrameGetChild(m_frame, ACT_FR_LOGIN_CHILD_OPTIONS));
    EXPECT_TRUE(Child(ACT_FR_LOGIN_CHILD_MOTD));
    EXPECT_EQ(OpenDialogs(), LOGIN);
    const uint32_t login = Dlg(DLG_LOGIN);
    EXPECT_TRUE(FrameHasClass(login, UiCtlDlgProc));
    EXPECT_TRUE(FrameIsShown(login));
    char16_t email[64] = {};
    const uint32_t row = ActCtlLoginGetRow(FrameGetChild(login, ACT_DLG_LOGIN_CHILD_LOGIN));
    CtlEditGetText(FrameGetChild(row, ACT_LOGIN_CHILD_ACCOUNT), 64, email);
    EXPECT_EQ(std::u16string(email), u"player@example.test");
    // Neither welcome nor a known country: territory 0, no rating panel.
    EXPECT_FALSE(Child(ACT_FR_LOGIN_CHILD_RATING));
    int32_t territory = -1;
    m_answer = [&](const FrameMsgNotify& n) {
        if (n.notifyId == ACT_FR_LOGIN_NOTIFY_CREATE)
            territory = *static_cast<const int32_t*>(n.data);
    };
    Notify(login, 7);
    EXPECT_EQ(territory, 0);
    // The message of the day comes back with its file (client event 51),
    // and showing the frame again restores the login dialog.
    FrameDestroy(Child(ACT_FR_LOGIN_CHILD_MOTD));
    Event(GC_EVENT_FILTER_FILE, nullptr, 0);
    EXPECT_TRUE(Child(ACT_FR_LOGIN_CHILD_MOTD));
    FrameShow(login, 0);
    FrameShow(m_frame, 0);
    FrameShow(m_frame, 1);
    EXPECT_TRUE(FrameIsShown(login));
    // Options asks the UI root for its options dialog.
    int options = 0;
    FrameRegisterMsg(m_parent, ACT_FR_LOGIN_MSG_OPTIONS);
    g_frmHooks[{m_parent, ACT_FR_LOGIN_MSG_OPTIONS}] = [&](const FrameMsgHdr*, void*, void*) {
        ++options;
        return 0;
    };
    Notify(Child(ACT_FR_LOGIN_CHILD_OPTIONS), CTLBTN_NOTIFY_CLICKED);
    EXPECT_EQ(options, 1);
    // The switch keeps flag preference 20.
    Notify(Child(ACT_FR_LOGIN_CHILD_HIDE_UI), CTLBTN_NOTIFY_CHECKED);
    EXPECT_EQ(PrefGetFlag(ACT_FR_LOGIN_PREF_HIDE_UI), 1u);
    Notify(Child(ACT_FR_LOGIN_CHILD_HIDE_UI), CTLBTN_NOTIFY_UNCHECKED);
    EXPECT_EQ(PrefGetFlag(ACT_FR_LOGIN_PREF_HIDE_UI), 0u);
    // And a frame made while it is set starts with the switch checked.
    for (uint32_t flag : {0u, 1u}) {
        PrefSetFlag(ACT_FR_LOGIN_PREF_HIDE_UI, flag);
        FrameDestroy(m_frame);
        Open();
        uintptr_t checked = 2;
        FrameSendMsg(Child(ACT_FR_LOGIN_CHILD_HIDE_UI), CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
        EXPECT_EQ(checked, flag);
    }
}

// Every way through the dialogs that follow a login, as a table: what the
// account and the login bring, what the player does, and where it ends:
// the dialogs open, the login dialog restored or not (a finished login
// disables the whole frame), logged out or not,
// the login's transactions cancelled, and what the parent heard.
TEST_F(ActFrLoginTest, ThePostLoginSequenceAndItsReactions) {
    using Steps = std::function<void(ActFrLoginTest*)>;
    struct Case {
        const char* name;
        int32_t region;
        Steps steps;
        uint32_t open;
        bool restored, loggedOut;
        unsigned cancels;
        std::vector<uint32_t> parent;
    } cases[] = {
        {"validation first, with terms and matrix due", 0, [](ActFrLoginTest* t) { t->LogIn(0, 1, 2); },
         LOGIN | VALIDATION, false, false, 0, {}},
        {"returned mail too", 0, [](ActFrLoginTest* t) { t->LogIn(0, 0, 3); }, LOGIN | VALIDATION, false, false, 0, {}},
        {"terms when the version differs", 0, [](ActFrLoginTest* t) { t->LogIn(16, 1, 0); }, LOGIN | EULA,
         false, false, 0, {}},
        {"terms skipped for the same version", 0, [](ActFrLoginTest* t) { t->LogIn(17, 0, 0); }, LOGIN, false,
         false, 0, {6}},
        {"terms skipped while the region is unknown", -1, [](ActFrLoginTest* t) { t->LogIn(0, 0, 0); }, LOGIN,
         false, false, 0, {6}},
        {"terms skipped for a territory without terms", 4, [](ActFrLoginTest* t) { t->LogIn(0, 0, 0); }, LOGIN,
         false, false, 0, {6}},
        {"matrix after accepting the terms", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(0, 1, 0);
             Notify(t->Dlg(DLG_EULA), 6, reinterpret_cast<void*>(uintptr_t(17)));
         },
         LOGIN | MATRIX, false, false, 0, {}},
        {"accepted terms and no matrix: done", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(0, 0, 0);
             Notify(t->Dlg(DLG_EULA), 6, reinterpret_cast<void*>(uintptr_t(17)));
         },
         LOGIN, false, false, 0, {6}},
        {"terms declined", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(0, 1, 0);
             Notify(t->Dlg(DLG_EULA), 7);
         },
         LOGIN, true, true, 0, {}},
        {"matrix cancelled", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(17, 1, 0);
             Notify(t->Dlg(DLG_MATRIX_CARD), 6);
         },
         LOGIN, true, true, 0, {}},
        {"matrix answered and accepted", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(17, 1, 0);
             // (The answer itself goes to the login server, which a unit
             // test has not: the dialog waits disabled for the result.)
             FrameEnable(t->Dlg(DLG_MATRIX_CARD), 0);
             Word(GC_EVENT_ACCOUNT_CODE, 0);
         },
         LOGIN, false, false, 0, {6}},
        {"matrix refused: the error, then the end of the attempt", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(17, 1, 0);
             FrameEnable(t->Dlg(DLG_MATRIX_CARD), 0);
             Word(GC_EVENT_ACCOUNT_CODE, 5);
             EXPECT_TRUE(FrameIsEnabled(t->Dlg(DLG_MATRIX_CARD)));
             Notify(t->Child(ACT_FR_LOGIN_CHILD_MATRIX_ERROR), 6);
             EXPECT_FALSE(t->Child(ACT_FR_LOGIN_CHILD_MATRIX_ERROR));
         },
         LOGIN, true, true, 0, {}},
        {"validation: continue goes to the terms", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(17, 0, 2);
             Notify(t->Dlg(DLG_VALIDATION_ERROR), 8);
         },
         LOGIN, false, false, 0, {6}},
        {"validation cancelled", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(17, 0, 2);
             Notify(t->Dlg(DLG_VALIDATION_ERROR), 7);
         },
         LOGIN, true, true, 0, {}},
        {"validation: change the e-mail", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(17, 0, 2);
             Notify(t->Dlg(DLG_VALIDATION_ERROR), 6);
         },
         LOGIN | RENAME, false, false, 0, {}},
        {"validation: mail sent, its message closed, the terms next", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(16, 0, 2);
             Notify(t->Dlg(DLG_VALIDATION_ERROR), 9);
             EXPECT_TRUE(t->LoginRestored());
             Notify(t->Child(ACT_FR_LOGIN_CHILD_MAIL_SENT), 6);
         },
         LOGIN | EULA, false, false, 0, {}},
        {"e-mail changed", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(17, 0, 2);
             Notify(t->Dlg(DLG_VALIDATION_ERROR), 6);
             uint8_t change[260] = {};
             std::memcpy(change + 4, u"old@example.test", 34);
             std::memset(change + 132, 0x41, 128);  // a string without its end
             Notify(t->Dlg(DLG_RENAME), 6, change);
             EXPECT_TRUE(FrameGetChild(t->m_frame, 8));
         },
         LOGIN, true, true, 0, {}},
        {"change of e-mail cancelled", 0,
         [](ActFrLoginTest* t) {
             t->LogIn(17, 0, 2);
             Notify(t->Dlg(DLG_VALIDATION_ERROR), 6);
             Notify(t->Dlg(DLG_RENAME), 7);
         },
         LOGIN, true, true, 0, {}},
        {"create an account", 0, [](ActFrLoginTest* t) { Notify(t->Dlg(DLG_LOGIN), 7); }, LOGIN, true, false, 0,
         {7}},
        {"edit the account", 0, [](ActFrLoginTest* t) { Notify(t->Dlg(DLG_LOGIN), 8); }, LOGIN, true, false, 0,
         {8}},
        {"account choice, chosen", 0,
         [](ActFrLoginTest* t) {
             Notify(t->Dlg(DLG_LOGIN), 9);
             EXPECT_FALSE(FrameIsShown(t->Dlg(DLG_LOGIN)));
             Notify(t->Dlg(DLG_CHOOSE_ACCOUNT), 6, const_cast<char16_t*>(u"second"));
         },
         LOGIN, true, false, 0, {}},
        {"account choice cancelled", 0,
         [](ActFrLoginTest* t) {
             Notify(t->Dlg(DLG_LOGIN), 9);
             Notify(t->Dlg(DLG_CHOOSE_ACCOUNT), 7);
         },
         LOGIN, true, false, 1, {}},
        {"second factor asked, then cancelled", 0,
         [](ActFrLoginTest* t) {
             Notify(t->Dlg(DLG_LOGIN), 10, reinterpret_cast<void*>(uintptr_t(2)));
             EXPECT_EQ(t->OpenDialogs(), LOGIN | FACTOR);
             Notify(t->Dlg(DLG_SECOND_FACTOR), 6);
         },
         LOGIN, true, false, 1, {}},
        {"a login replaces the second factor", 0,
         [](ActFrLoginTest* t) {
             Notify(t->Dlg(DLG_LOGIN), 10, reinterpret_cast<void*>(uintptr_t(2)));
             t->LogIn(17, 0, 0);
         },
         LOGIN, false, false, 0, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        FakeLogin();
        SignedIn(c.region);
        g_cancelledLogins = 0;
        Take();
        c.steps(this);
        EXPECT_EQ(OpenDialogs(), c.open);
        EXPECT_EQ(LoginRestored(), c.restored);
        EXPECT_EQ(LoggedOut(), c.loggedOut);
        EXPECT_EQ(g_cancelledLogins, c.cancels);
        const std::vector<uint32_t> parent = ParentIds();
        EXPECT_EQ(parent, c.parent);
        // A finished login disabled the frame first; the parent gets its copy.
        EXPECT_EQ(FrameIsEnabled(m_frame), c.parent != std::vector<uint32_t>{6});
        FrameDestroy(m_frame);
        m_frame = 0;
    }
}

// The finished login hands the parent the frame's own copy of the result.
TEST_F(ActFrLoginTest, TheParentGetsTheFramesCopyOfTheResult) {
    Open();
    FakeLogin();
    SignedIn(0);
    const GcLoginRecord* given = nullptr;
    m_answer = [&](const FrameMsgNotify& n) {
        if (n.notifyId == ACT_FR_LOGIN_NOTIFY_DONE)
            given = *static_cast<const GcLoginRecord* const*>(n.data);
    };
    LogIn(17, 0, 0);
    ASSERT_TRUE(given);
    EXPECT_NE(given, &m_result);
    EXPECT_EQ(std::u16string(given->email), u"player@example.test");
    EXPECT_EQ(given->byteValue, 17u);
}

// What the servers send out of range is logged and never reaches an
// assertion: a home region past the territories skips the terms, a matrix
// cell past the card ends the login under the login error, events of the
// wrong size are ignored, and a terms version past a byte goes as its low
// byte with a log line.
TEST_F(ActFrLoginTest, HostileValuesAreLoggedNotAsserted) {
    Open();
    SignedIn(9);
    LogIn(0, 0, 0);
    EXPECT_EQ(ParentIds(), std::vector<uint32_t>{6});
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Login: home region 9 has no terms of use; not checked"));
    FrameDestroy(m_frame);

    Open();
    SignedIn(0);
    LogIn(17, 1, 0, {3, 81, 0});
    EXPECT_EQ(OpenDialogs(), LOGIN);
    EXPECT_TRUE(LoggedOut());
    // The login error over the dialog, which waits for it to be closed.
    EXPECT_TRUE(FrameIsShown(Dlg(DLG_LOGIN)));
    EXPECT_FALSE(FrameIsEnabled(Dlg(DLG_LOGIN)));
    EXPECT_TRUE(FrameGetChild(Dlg(DLG_LOGIN), ACT_DLG_LOGIN_CHILD_ERROR));
    Notify(FrameGetChild(Dlg(DLG_LOGIN), ACT_DLG_LOGIN_CHILD_ERROR), 6);
    EXPECT_TRUE(LoginRestored());
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Login: matrix cell 81 is past the card's 80"));
    EXPECT_TRUE(ParentIds().empty());
    FrameDestroy(m_frame);

    Open();
    FakeLogin();
    SignedIn(0);
    LogIn(17, 1, 0);
    const uint16_t two = 0;
    Event(GC_EVENT_ACCOUNT_CODE, &two, sizeof two);
    Event(GC_EVENT_WELCOME, &two, sizeof two);
    EXPECT_EQ(OpenDialogs(), LOGIN | MATRIX);
    EXPECT_TRUE(ParentIds().empty());
    const auto lines = TestLogRead(m_log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"Login: client event 191 of 2 bytes ignored (4 expected)"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"Login: client event 10 of 2 bytes ignored (4 expected)"));
    FrameDestroy(m_frame);

    Open();
    FakeLogin();
    SignedIn(0);
    LogIn(16, 0, 0);
    Notify(Dlg(DLG_EULA), 6, reinterpret_cast<void*>(uintptr_t(0x111)));
    EXPECT_EQ(ParentIds(), std::vector<uint32_t>{6});
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2,
                           u"Login: terms version 273 does not fit the acknowledgement; its low byte goes"));
}

// The rating panel belongs to territory 1 alone: the welcome's territory
// builds it, another removes it, the same again keeps its frames; while no
// welcome came, the system's country decides (Korea 1, any other 0).
TEST_F(ActFrLoginTest, TheRatingPanelFollowsTheEffectiveTerritory) {
    Open();
    EXPECT_FALSE(Child(ACT_FR_LOGIN_CHILD_RATING));
    Word(GC_EVENT_WELCOME, 1);
    const uint32_t rating = Child(ACT_FR_LOGIN_CHILD_RATING), reason = Child(ACT_FR_LOGIN_CHILD_RATING_REASON),
                   text = Child(ACT_FR_LOGIN_CHILD_RATING_TEXT);
    ASSERT_TRUE(rating && reason && text);
    EXPECT_EQ(FrameGetUserData(rating), 1u);
    EXPECT_TRUE(FrameHasClass(reason, ActRatingReasonProc));
    Word(GC_EVENT_WELCOME, 1);
    EXPECT_EQ(Child(ACT_FR_LOGIN_CHILD_RATING), rating);
    EXPECT_EQ(Child(ACT_FR_LOGIN_CHILD_RATING_REASON), reason);
    EXPECT_EQ(Child(ACT_FR_LOGIN_CHILD_RATING_TEXT), text);
    Word(GC_EVENT_WELCOME, 0);
    EXPECT_FALSE(Child(ACT_FR_LOGIN_CHILD_RATING));
    EXPECT_FALSE(Child(ACT_FR_LOGIN_CHILD_RATING_REASON));
    EXPECT_FALSE(Child(ACT_FR_LOGIN_CHILD_RATING_TEXT));
    FrameDestroy(m_frame);

    for (const auto& [locale, rated] : {std::pair{"ko_KR.UTF-8", true}, std::pair{"en_GB.UTF-8", false}}) {
        SCOPED_TRACE(locale);
        ScopedLocale system(locale);
        Open();
        EXPECT_EQ(Child(ACT_FR_LOGIN_CHILD_RATING) != 0, rated);
        FrameDestroy(m_frame);
    }
}

// The logo by the text and the system language: either Chinese wins over
// the other language's English, traditional before simplified.
TEST_F(ActFrLoginTest, TheLogoFollowsTheTextOrTheSystemLanguage) {
    struct Case {
        int text, system;
        uint32_t file;
        float height, offset;
    } cases[] = {
        {0, 0, 134737, 128, -18}, {6, 0, 164309, 256, 0}, {0, 6, 164309, 256, 0}, {7, 0, 199311, 256, 26},
        {0, 7, 199311, 256, 26},  {7, 6, 164309, 256, 0}, {8, 2, 134737, 128, -18},
    };
    for (const Case& c : cases) {
        const ActLogoArt art = ActFrLoginLogoFor(c.text, c.system);
        EXPECT_EQ(art.fileId, c.file) << c.text << "/" << c.system;
        EXPECT_EQ(art.width, 512);
        EXPECT_EQ(art.height, c.height);
        EXPECT_EQ(art.offset, c.offset);
    }
    // The frame draws it into layer 5, and again for a new language.
    Open();
    FrameSetPosition(m_frame, {0, 0}, {1024, 768});
    FrameLayoutPass();
    FrameRender(0);
    const HGrModel* models = nullptr;
    EXPECT_EQ(FrameContentGetModels(m_frame, 5, &models), 1u);
    uint32_t language[2] = {6, 0};
    FrameBroadcastInternal(FRAME_MSG_LANGUAGE, language, nullptr);
    FrameRender(0);
    EXPECT_EQ(FrameContentGetModels(m_frame, 5, &models), 1u);
}
