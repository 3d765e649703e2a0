// The e-mail dialogs, the second factor and the account choice that can
// follow a login: their reactions as a player meets them, the client events
// that end their waits (including records of the wrong size), and their
// layouts. The login server's side is in the flow tests (qv/ui/uiflow_test).
#include "qv/ui/account/actdialogs.h"

#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "platform/module/module.h"
#include "platform/portal/portal.h"
#include "platform/portal/portalscript.h"
#include "platform/winsys/winsys.h"
#include "qv/char/charmsggen.h"
#include "qv/net/cli/gcportal.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/ui/account/actfrlogin.h"
#include "qv/ui/account/acttest.h"
#include "qv/ui/game/gmctlselection.h"
#include "qv/ui/game/vnacctname.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace actdialogstest {

// The requests the dialogs made, as "kind text secret value".
std::vector<std::string> g_actRequests;

std::string Narrow(const char16_t* text) {
    std::string s;
    for (; text && *text; ++text)
        s += char(*text);
    return s;
}

void CaptureRequest(const char* request, const char16_t* text, const char16_t* secret, uint32_t value) {
    std::string line = request;
    if (text)
        line += " " + Narrow(text);
    if (secret)
        line += " " + Narrow(secret);
    if (!text && !secret && std::string(request) != "resend")
        line += " " + std::to_string(value);
    else if (std::string(request) == "second-factor")
        line += " " + std::to_string(value);
    g_actRequests.push_back(line);
}

std::vector<std::string> TakeRequests() {
    return std::exchange(g_actRequests, {});
}

std::u16string ActBoxText(uint32_t box) {
    char16_t text[128] = {};
    CtlEditGetText(box, 128, text);
    return text;
}

class UiAcctDialogs : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
        GcTestReset();
        g_actRequests.clear();
        GcTestCaptureRequests(CaptureRequest);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        GcTestReset();
        UiFixture::TearDown();
    }
    static void Notify(uint32_t child, uint32_t id, uintptr_t data = 0) {
        ASSERT_TRUE(child);
        FrameNotifyParent(child, id, reinterpret_cast<void*>(data), nullptr);
    }
    static void Event(uint32_t code, const void* data, uint32_t bytes) {
        FrameMsgPosted posted{code, 0, bytes, data};
        FrameBroadcastInternal(FRAME_MSG_EVENT_66, &posted, nullptr);
    }
    static void Word(uint32_t code, int32_t value) { Event(code, &value, sizeof value); }
    // The text id of the message a message dialog child shows.
    uint32_t MessageId(uint32_t dialog) {
        if (!dialog)
            return 0;
        const uint32_t box = FrameGetChild(dialog, UI_DIALOG_CHILD_MESSAGE);
        CArray<char16_t> shown;
        CtlTextMlGetCodedText(CtlViewGetPage(FrameGetChild(box, DLG_MSG_CHILD_TEXT)), &shown);
        return shown.Count() ? CodedTextId(shown.Ptr()) : 0;
    }
    std::vector<uint32_t> ParentIds() {
        std::vector<uint32_t> ids;
        for (const CtlNote& n : Take())
            ids.push_back(n.id);
        return ids;
    }

    LogQueueNode* m_log = nullptr;
    UiTestPrefs m_prefs;
};

// ---- the validation error ---------------------------------------------------------------

class UiAcctValidation : public UiAcctDialogs {
protected:
    uint32_t Open(uint32_t status = 3) {
        m_result = GcLoginRecord{};
        // An address that fills its field without an end.
        for (char16_t& c : m_result.email)
            c = u'x';
        StrCopy(m_result.email, u"player@example.test", 20);
        m_done = {&m_result, status};
        m_dialog = MakeChild(ActDlgValidationErrorProc, 0, {400, 300}, &m_done);
        Take();
        return m_dialog;
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_dialog, code); }

    GcLoginRecord m_result{};
    ActLoginDone m_done{};
    uint32_t m_dialog = 0;
};

}  // namespace actdialogstest

using namespace actdialogstest;

// The title names the account's address; the three links wear the colours
// of the game's links.
TEST_F(UiAcctValidation, ChildrenAndTheStatusItServes) {
    Open(2);
    EXPECT_EQ(CodedTextId(ActStored(Child(ACT_VALIDATION_CHILD_TITLE)).c_str()), ACT_VALIDATION_TEXT_TITLE);
    EXPECT_NE(ActStored(Child(ACT_VALIDATION_CHILD_TITLE)).find(u"player@example.test"), std::u16string::npos);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(CodedTextId(ActMarkupCoded(Child(ACT_VALIDATION_CHILD_CHANGE + k)).c_str()),
                  ACT_VALIDATION_TEXT_CHANGE + k);
    EXPECT_TRUE(Child(ACT_VALIDATION_CHILD_CANCEL));
}

// Each row of the reactions: what the child says and what follows, for the
// parent and for the dialog (enabled, waiting, the mail's request queued).
TEST_F(UiAcctValidation, ReactionsRowByRow) {
    struct Case {
        const char* name;
        uint32_t child, id;
        uintptr_t data;
        std::vector<uint32_t> parent;
        bool enabled, waiting;
        std::vector<std::string> requests;
    } cases[] = {
        {"change the address", ACT_VALIDATION_CHILD_CHANGE, CTLTEXTML_NOTIFY_LINK_CLICKED, 1, {6}, true, false, {}},
        {"its link list is no click", ACT_VALIDATION_CHILD_CHANGE, CTLTEXTML_NOTIFY_LINKS, 0, {}, true, false, {}},
        {"send again", ACT_VALIDATION_CHILD_RESEND, CTLTEXTML_NOTIFY_LINK_CLICKED, 1, {}, false, true, {"resend"}},
        {"continue", ACT_VALIDATION_CHILD_CONTINUE, CTLTEXTML_NOTIFY_LINK_CLICKED, 1, {8}, true, false, {}},
        {"cancel", ACT_VALIDATION_CHILD_CANCEL, CTLBTN_NOTIFY_CLICKED, 0, {7}, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        Notify(Child(c.child), c.id, c.data);
        EXPECT_EQ(ParentIds(), c.parent);
        EXPECT_EQ(FrameIsEnabled(m_dialog), c.enabled);
        EXPECT_EQ(Child(ACT_VALIDATION_CHILD_WAIT) != 0, c.waiting);
        EXPECT_EQ(TakeRequests(), c.requests);
        FrameDestroy(m_dialog);
    }
}

// The mail's result: sent tells the parent 9; cancelled gives the dialog
// back; a refusal shows the error of kind 17, whose retry sends again and
// whose OK gives the dialog back; the wait's cancel cancels the request of
// kind 4; a record of the wrong size is logged and changes nothing.
TEST_F(UiAcctValidation, TheMailsResultEndsTheWait) {
    Open();
    Notify(Child(ACT_VALIDATION_CHILD_RESEND), CTLTEXTML_NOTIFY_LINK_CLICKED, 1);
    const uint16_t half = 0;
    Event(GC_EVENT_VALIDATION_RESEND, &half, sizeof half);
    EXPECT_TRUE(Child(ACT_VALIDATION_CHILD_WAIT));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Validation: client event 17 of 2 bytes ignored (4 expected)"));
    Word(GC_EVENT_VALIDATION_RESEND, 0);
    EXPECT_FALSE(Child(ACT_VALIDATION_CHILD_WAIT));
    EXPECT_EQ(ParentIds(), std::vector<uint32_t>{9});
    // Heard once: the dialog no longer listens.
    Word(GC_EVENT_VALIDATION_RESEND, 0);
    EXPECT_TRUE(ParentIds().empty());
    FrameDestroy(m_dialog);

    Open();
    Notify(Child(ACT_VALIDATION_CHILD_RESEND), CTLTEXTML_NOTIFY_LINK_CLICKED, 1);
    Word(GC_EVENT_VALIDATION_RESEND, 1);
    EXPECT_TRUE(FrameIsEnabled(m_dialog));
    EXPECT_FALSE(Child(ACT_VALIDATION_CHILD_ERROR));

    Notify(Child(ACT_VALIDATION_CHILD_RESEND), CTLTEXTML_NOTIFY_LINK_CLICKED, 1);
    Word(GC_EVENT_VALIDATION_RESEND, 5);
    ASSERT_TRUE(Child(ACT_VALIDATION_CHILD_ERROR));
    EXPECT_FALSE(FrameIsEnabled(m_dialog));
    TakeRequests();
    Notify(Child(ACT_VALIDATION_CHILD_ERROR), UI_DIALOG_NOTIFY_CONFIRM);
    EXPECT_FALSE(Child(ACT_VALIDATION_CHILD_ERROR));
    EXPECT_TRUE(Child(ACT_VALIDATION_CHILD_WAIT));
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{"resend"});
    Word(GC_EVENT_VALIDATION_RESEND, 5);
    Notify(Child(ACT_VALIDATION_CHILD_ERROR), UI_DIALOG_NOTIFY_OK);
    EXPECT_FALSE(Child(ACT_VALIDATION_CHILD_ERROR));
    EXPECT_TRUE(FrameIsEnabled(m_dialog));

    Notify(Child(ACT_VALIDATION_CHILD_RESEND), CTLTEXTML_NOTIFY_LINK_CLICKED, 1);
    TakeRequests();
    Notify(Child(ACT_VALIDATION_CHILD_WAIT), DLG_MSG_NOTIFY_CANCEL);
    EXPECT_FALSE(FrameIsEnabled(Child(ACT_VALIDATION_CHILD_WAIT)));
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{"cancel 4"});
}

// The title at the top at its height, the links below it one font height
// apart and as wide as the dialog, the button at the bottom right; the
// dialog measures the offered width by the sum of them all.
TEST_F(UiAcctValidation, LayoutAndMeasure) {
    Open();
    Redraw();
    const FrameRectF dialog = FrameGetClientRect(m_dialog);
    const float gap = FrameGetFontHeight(m_dialog);
    float top = dialog.y1, sum = 0;
    for (uint32_t code = ACT_VALIDATION_CHILD_TITLE; code <= ACT_VALIDATION_CHILD_CONTINUE; ++code) {
        SCOPED_TRACE(code);
        const FrameRectF r = FrameGetFrameRect(Child(code));
        if (code != ACT_VALIDATION_CHILD_TITLE)
            top -= gap;
        EXPECT_FLOAT_EQ(r.y1, top);
        EXPECT_FLOAT_EQ(r.x0, dialog.x0);
        EXPECT_FLOAT_EQ(r.x1, dialog.x1);
        EXPECT_GT(r.y1 - r.y0, 0);
        top = r.y0;
        sum += r.y1 - r.y0;
    }
    const FrameRectF button = FrameGetFrameRect(Child(ACT_VALIDATION_CHILD_CANCEL));
    EXPECT_FLOAT_EQ(button.x1, dialog.x1);
    EXPECT_FLOAT_EQ(button.y0, dialog.y0);
    const FrameSize size = FrameCalcSize(m_dialog, {dialog.x1 - dialog.x0, 0});
    EXPECT_FLOAT_EQ(size.w, dialog.x1 - dialog.x0);
    EXPECT_FLOAT_EQ(size.h, sum + 3 * gap + (button.y1 - button.y0));
}

// ---- the change of e-mail ---------------------------------------------------------------

namespace {

class UiAcctChangeEmail : public UiAcctDialogs {
protected:
    void SetUp() override {
        UiAcctDialogs::SetUp();
        StrCopy(GcState().email, u"player@example.test", GC_EMAIL_CHARS);
    }
    void Open() {
        m_dialog = MakeChild(ActCtlChangeEmailProc, 0, {400, 300});
        Take();
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_dialog, code); }
    // Types into a box as the player does: the box tells the dialog.
    void Type(uint32_t code, const char16_t* text) {
        CtlEditSetText(Child(code), text);
        Notify(Child(code), CTL_EDIT_NOTIFY_CHANGED);
    }
    void Fill(const char16_t* first, const char16_t* second, const char16_t* password) {
        Type(ACT_CHANGE_EMAIL_CHILD_EMAIL1, first);
        Type(ACT_CHANGE_EMAIL_CHILD_EMAIL2, second);
        Type(ACT_CHANGE_EMAIL_CHILD_PASSWORD, password);
    }
    void Submit() { Notify(Child(ACT_CHANGE_EMAIL_CHILD_SUBMIT), CTLBTN_NOTIFY_CLICKED); }

    uint32_t m_dialog = 0;
};

}  // namespace

// The title names the current address; Submit waits for all three boxes.
TEST_F(UiAcctChangeEmail, SubmitNeedsAllThreeBoxes) {
    Open();
    EXPECT_EQ(CodedTextId(ActStored(Child(ACT_CHANGE_EMAIL_CHILD_TITLE)).c_str()), ACT_CHANGE_EMAIL_TEXT_TITLE);
    EXPECT_NE(ActStored(Child(ACT_CHANGE_EMAIL_CHILD_TITLE)).find(u"player@example.test"), std::u16string::npos);
    const uint32_t submit = Child(ACT_CHANGE_EMAIL_CHILD_SUBMIT);
    EXPECT_FALSE(FrameIsEnabled(submit));
    Type(ACT_CHANGE_EMAIL_CHILD_EMAIL1, u"a@example.test");
    Type(ACT_CHANGE_EMAIL_CHILD_EMAIL2, u"a@example.test");
    EXPECT_FALSE(FrameIsEnabled(submit));
    Type(ACT_CHANGE_EMAIL_CHILD_PASSWORD, u"pw");
    EXPECT_TRUE(FrameIsEnabled(submit));
    Type(ACT_CHANGE_EMAIL_CHILD_EMAIL2, u"");
    EXPECT_FALSE(FrameIsEnabled(submit));
}

// The rules in their order, each stopping at its message; the comparison
// with the current address is exact, so a change of letter case goes.
TEST_F(UiAcctChangeEmail, TheRulesInOrder) {
    struct Case {
        const char* name;
        const char16_t *first, *second;
        uint32_t message;  // 0: sent
    } cases[] = {
        {"malformed, even when both agree", u"not-an-address", u"not-an-address", ACT_CHANGE_EMAIL_TEXT_BAD},
        {"the current address, both agreeing", u"player@example.test", u"player@example.test",
         ACT_CHANGE_EMAIL_TEXT_SAME},
        {"the current address, the boxes differing", u"player@example.test", u"other@example.test",
         ACT_CHANGE_EMAIL_TEXT_SAME},
        {"the boxes differ", u"new@example.test", u"new@example.tes", ACT_CHANGE_EMAIL_TEXT_MISMATCH},
        {"the boxes differ in case", u"new@example.test", u"New@example.test", ACT_CHANGE_EMAIL_TEXT_MISMATCH},
        {"a new address", u"new@example.test", u"new@example.test", 0},
        {"the current address in other letters", u"Player@Example.test", u"Player@Example.test", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        Fill(c.first, c.second, u"secret-pw");
        Submit();
        EXPECT_EQ(MessageId(Child(ACT_CHANGE_EMAIL_CHILD_MESSAGE)), c.message);
        const std::vector<std::string> sent = TakeRequests();
        if (c.message)
            EXPECT_TRUE(sent.empty());
        else
            EXPECT_EQ(sent, std::vector<std::string>{"change-email " + Narrow(c.first) + " secret-pw"});
        EXPECT_EQ(FrameIsEnabled(m_dialog), c.message != 0);
        EXPECT_EQ(Child(ACT_CHANGE_EMAIL_CHILD_WAIT) != 0, c.message == 0);
        FrameDestroy(m_dialog);
    }
}

// Closing a message empties only the password box and puts the key focus
// there; its retry submits again.
TEST_F(UiAcctChangeEmail, TheMessageClearsOnlyThePassword) {
    Open();
    Fill(u"new@example.test", u"other@example.test", u"secret-pw");
    Submit();
    ASSERT_TRUE(Child(ACT_CHANGE_EMAIL_CHILD_MESSAGE));
    Notify(Child(ACT_CHANGE_EMAIL_CHILD_MESSAGE), UI_DIALOG_NOTIFY_OK);
    EXPECT_FALSE(Child(ACT_CHANGE_EMAIL_CHILD_MESSAGE));
    EXPECT_EQ(ActBoxText(Child(ACT_CHANGE_EMAIL_CHILD_EMAIL1)), u"new@example.test");
    EXPECT_EQ(ActBoxText(Child(ACT_CHANGE_EMAIL_CHILD_EMAIL2)), u"other@example.test");
    EXPECT_EQ(ActBoxText(Child(ACT_CHANGE_EMAIL_CHILD_PASSWORD)), u"");
    EXPECT_EQ(FrameGetKeyFocus(), Child(ACT_CHANGE_EMAIL_CHILD_PASSWORD));
    EXPECT_TRUE(FrameIsEnabled(m_dialog));
    EXPECT_FALSE(FrameIsEnabled(Child(ACT_CHANGE_EMAIL_CHILD_SUBMIT)));

    Type(ACT_CHANGE_EMAIL_CHILD_EMAIL2, u"new@example.test");
    Type(ACT_CHANGE_EMAIL_CHILD_PASSWORD, u"secret-pw");
    Type(ACT_CHANGE_EMAIL_CHILD_EMAIL1, u"new@example.tes");
    Submit();
    ASSERT_TRUE(Child(ACT_CHANGE_EMAIL_CHILD_MESSAGE));
    Type(ACT_CHANGE_EMAIL_CHILD_EMAIL1, u"new@example.test");
    TakeRequests();
    Notify(Child(ACT_CHANGE_EMAIL_CHILD_MESSAGE), UI_DIALOG_NOTIFY_CONFIRM);
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{"change-email new@example.test secret-pw"});
    EXPECT_TRUE(Child(ACT_CHANGE_EMAIL_CHILD_WAIT));
}

// The result: 0 hands the parent the record (its strings cut at their
// field's end), 1 gives the dialog back, others show the error of kind 16;
// the wait's cancel cancels the requests of kind 2; other sizes are logged.
TEST_F(UiAcctChangeEmail, TheResultEndsTheWait) {
    Open();
    Fill(u"new@example.test", u"new@example.test", u"secret-pw");
    Submit();
    uint8_t bytes[sizeof(GcEventChangeEmail)] = {};
    Event(GC_EVENT_CHANGE_EMAIL, bytes, 10);
    EXPECT_TRUE(Child(ACT_CHANGE_EMAIL_CHILD_WAIT));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2,
                           u"Change of e-mail: client event 16 of 10 bytes ignored (260 expected)"));
    std::memcpy(bytes + 4, u"player@example.test", 40);
    std::memset(bytes + 132, 0x41, 128);  // no end inside the field
    std::u16string heard;
    m_answer = [&](const FrameMsgNotify& n) {
        const auto* change = static_cast<const uint8_t*>(n.data);
        heard = reinterpret_cast<const char16_t*>(change + 132);
    };
    Event(GC_EVENT_CHANGE_EMAIL, bytes, sizeof bytes);
    EXPECT_EQ(ParentIds(), std::vector<uint32_t>{6});
    EXPECT_EQ(heard.size(), 63u);
    EXPECT_FALSE(Child(ACT_CHANGE_EMAIL_CHILD_WAIT));
    m_answer = nullptr;
    FrameDestroy(m_dialog);

    for (int32_t code : {1, 7}) {
        SCOPED_TRACE(code);
        Open();
        Fill(u"new@example.test", u"new@example.test", u"secret-pw");
        Submit();
        GcEventChangeEmail result{};
        result.error = code;
        Event(GC_EVENT_CHANGE_EMAIL, &result, sizeof result);
        EXPECT_FALSE(Child(ACT_CHANGE_EMAIL_CHILD_WAIT));
        EXPECT_EQ(Child(ACT_CHANGE_EMAIL_CHILD_MESSAGE) != 0, code != 1);
        EXPECT_EQ(FrameIsEnabled(m_dialog), code == 1);
        EXPECT_TRUE(ParentIds().empty());
        FrameDestroy(m_dialog);
    }

    Open();
    Fill(u"new@example.test", u"new@example.test", u"secret-pw");
    Submit();
    TakeRequests();
    Notify(Child(ACT_CHANGE_EMAIL_CHILD_WAIT), DLG_MSG_NOTIFY_CANCEL);
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{"cancel 2"});
    Notify(Child(ACT_CHANGE_EMAIL_CHILD_CANCEL), CTLBTN_NOTIFY_CLICKED);
    EXPECT_EQ(ParentIds(), std::vector<uint32_t>{7});
}

// ---- the second factor ------------------------------------------------------------------

namespace {

class UiAcctSecondFactor : public UiAcctDialogs {
protected:
    uint32_t Open(uintptr_t kind) {
        m_dialog = FrameCreate(m_parent, 0, 0, ActDlgSecondFactorProc, reinterpret_cast<void*>(kind));
        FrameSetSize(m_dialog, 400, 200);
        Redraw();
        Take();
        return m_dialog;
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_dialog, code); }

    uint32_t m_dialog = 0;
};

}  // namespace

// The explanation by the kind, the help with its address, the code box of 8
// characters, the box checked; it measures 400 by 200 and stands in the
// middle of the screen.
TEST_F(UiAcctSecondFactor, ChildrenSizeAndPlace) {
    for (uintptr_t kind : {uintptr_t(4), uintptr_t(2)}) {
        SCOPED_TRACE(kind);
        Open(kind);
        EXPECT_EQ(CodedTextId(ActMarkupCoded(Child(ACT_FACTOR_CHILD_TEXT)).c_str()),
                  kind == 4 ? ACT_FACTOR_TEXT_ALTERNATIVE : ACT_FACTOR_TEXT);
        EXPECT_EQ(CodedTextId(ActMarkupCoded(Child(ACT_FACTOR_CHILD_HELP)).c_str()), ACT_FACTOR_TEXT_HELP);
        uintptr_t checked = 0;
        FrameSendMsg(Child(ACT_FACTOR_CHILD_REMEMBER), CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
        EXPECT_EQ(checked, 1u);
        CtlEditSetText(Child(ACT_FACTOR_CHILD_CODE), u"1234567890");
        EXPECT_EQ(ActBoxText(Child(ACT_FACTOR_CHILD_CODE)).size(), 8u);
        const FrameSize size = FrameCalcSize(m_dialog, {0, 0});
        EXPECT_FLOAT_EQ(size.w, 400);
        EXPECT_FLOAT_EQ(size.h, 200);
        const FrameRectF r = FrameGetFrameRect(m_dialog);
        const FrameSize screen = FrameGetScreenSize();
        EXPECT_FLOAT_EQ((r.x0 + r.x1) / 2, screen.w / 2);
        EXPECT_FLOAT_EQ((r.y0 + r.y1) / 2, screen.h / 2);
        FrameDestroy(m_dialog);
    }
}

// The login result after an attempt closes the dialog: the codes whose
// error the login dialog shows at once leave Cancel as it was, any other
// disables it first; Send disables itself, Cancel itself, and each closes
// only once asked.
TEST_F(UiAcctSecondFactor, TheLoginResultClosesIt) {
    struct Case {
        int32_t code;
        bool cancelEnabled;
    } cases[] = {{42, true}, {49, true}, {241, true}, {244, true}, {0, false}, {11, false}, {243, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Open(2);
        CtlEditSetText(Child(ACT_FACTOR_CHILD_CODE), u"24680");
        if (c.code == 11)  // the box unchecked
            FrameSendMsg(Child(ACT_FACTOR_CHILD_REMEMBER), CTLBTN_MSG_SET_CHECKED, nullptr, nullptr);
        Notify(Child(ACT_FACTOR_CHILD_SEND), CTLBTN_NOTIFY_CLICKED);
        EXPECT_FALSE(FrameIsEnabled(Child(ACT_FACTOR_CHILD_SEND)));
        // The code as typed, shorter than the box's room.
        EXPECT_EQ(TakeRequests(), std::vector<std::string>{c.code == 11 ? "second-factor 24680 0" : "second-factor 24680 1"});
        EXPECT_TRUE(ParentIds().empty());
        GcLoginRecord result{};
        result.error = c.code;
        Event(GC_EVENT_LOGIN, &result, sizeof result);
        EXPECT_EQ(FrameIsEnabled(Child(ACT_FACTOR_CHILD_CANCEL)), c.cancelEnabled);
        EXPECT_EQ(ParentIds(), std::vector<uint32_t>{ACT_FACTOR_NOTIFY_CLOSE});
        FrameDestroy(m_dialog);
    }
    Open(2);
    Notify(Child(ACT_FACTOR_CHILD_CANCEL), CTLBTN_NOTIFY_CLICKED);
    EXPECT_FALSE(FrameIsEnabled(Child(ACT_FACTOR_CHILD_CANCEL)));
    EXPECT_EQ(ParentIds(), std::vector<uint32_t>{ACT_FACTOR_NOTIFY_CLOSE});
}

// ---- the account choice -----------------------------------------------------------------

namespace {

void IgnoreNoteForChoice(uint32_t, uintptr_t, const portal::PortalNotifyRecord*) {}

class UiAcctChoose : public UiAcctDialogs {
protected:
    void SetUp() override {
        UiAcctDialogs::SetUp();
        portal::PortalScriptReset();
        win::ModuleReset();
    }
    void TearDown() override {
        if (m_dialog && FrameIsValid(m_dialog))
            FrameDestroy(m_dialog);
        GcPortalUnload();
        portal::PortalScriptReset();
        win::ModuleReset();
        Pump();
        UiAcctDialogs::TearDown();
    }
    static void Pump() {
        win::MSG msg;
        while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE))
            win::DispatchMessageW(&msg);
    }
    // The portal's list of game accounts, as a sign-in leaves it.
    void Accounts(std::vector<std::u16string> names) {
        portal::PortalAccount a;
        a.email = u"p@example.test";
        a.password = u"pw";
        a.gameAccounts = std::move(names);
        portal::PortalScriptSetAccounts({a});
        int elevate = 0;
        ASSERT_EQ(GcPortalLoad(u"", &elevate), 1);
        portal::PortalRegisterNotify(IgnoreNoteForChoice, 0);
        portal::PortalLogin(u"p@example.test", u"pw", u"en");
        Pump();
        portal::PortalListGameAccounts(u"qv");
        Pump();
    }
    void Open() {
        m_dialog = MakeChild(ActDlgChooseAcctProc, 0, {300, 200});
        Take();
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_dialog, code); }
    uint32_t List() const { return CtlViewGetPage(Child(ACT_CHOOSE_CHILD_VIEW)); }
    std::vector<std::u16string> Names() const {
        std::vector<std::u16string> names;
        uint32_t item = 0, code = 0;
        CtlFrameListGetRelatedItem(List(), CTL_FRAMELIST_REL_FIRST, 0, &item, &code);
        while (item) {
            CArray<char16_t> name;
            FrameSendMsg(item, ACT_CHOOSE_ITEM_MSG_GET_NAME, nullptr, &name);
            names.push_back(name.Ptr());
            uint32_t next = 0;
            CtlFrameListGetRelatedItem(List(), CTL_FRAMELIST_REL_AFTER, code, &next, &code);
            item = next;
        }
        return names;
    }
    bool ChooseEnabled() const { return FrameIsEnabled(Child(ACT_CHOOSE_CHILD_CHOOSE)); }

    uint32_t m_dialog = 0;
};

}  // namespace

// The names in exact order (upper case first, a prefix equal to the longer
// name), cut at 64 characters, the first selected and lit.
TEST_F(UiAcctChoose, TheListIsSortedAndTheFirstSelected) {
    const std::u16string longName(80, u'z');
    Accounts({u"beta", u"alpha", longName, u"Alpha", u"alp"});
    Open();
    const std::vector<std::u16string> names = Names();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], u"Alpha");
    EXPECT_EQ(names[3], u"beta");
    EXPECT_EQ(names[4], longName.substr(0, 64));
    uint32_t code = 0;
    ASSERT_TRUE(CtlFrameListGetSelection(List(), &code));
    const uint32_t first = CtlFrameListGetItemFrameId(List(), code);
    EXPECT_EQ(ActStored(FrameGetChild(first, ACT_CHOOSE_ITEM_CHILD_NAME)), u"Alpha");
    uintptr_t state = 0;
    FrameSendMsg(FrameGetChild(first, ACT_CHOOSE_ITEM_CHILD_HIGHLIGHT), GM_CTL_SELECTION_MSG_GET_STATE, nullptr,
                 &state);
    EXPECT_EQ(state, 2u);
    uintptr_t color = 0;
    FrameSendMsg(FrameGetChild(first, ACT_CHOOSE_ITEM_CHILD_NAME), CTLTEXT_MSG_GET_COLOR, nullptr, &color);
    EXPECT_EQ(color, 0xFFFFEAB8u);
    EXPECT_TRUE(ChooseEnabled());
    // Items measure the width offered by 32.
    EXPECT_FLOAT_EQ(FrameCalcSize(first, {120, 0}).h, 32);
}

// One account: selected and offered unless it is the one logged in; no
// account: nothing to choose.
TEST_F(UiAcctChoose, ASingleAccountAndTheLoggedInOne) {
    Accounts({u"main"});
    Open();
    EXPECT_EQ(Names(), std::vector<std::u16string>{u"main"});
    EXPECT_TRUE(ChooseEnabled());
    FrameDestroy(m_dialog);
    CharCliOnMsg49(u"main", 0, 0, 0, 0, 0, 0);
    Open();
    EXPECT_FALSE(ChooseEnabled());
    FrameDestroy(m_dialog);
    GcPortalUnload();
    Accounts({});
    Open();
    EXPECT_FALSE(ChooseEnabled());
}

// A double click chooses at once and only once; a single press selects.
TEST_F(UiAcctChoose, ADoubleClickChoosesOnce) {
    Accounts({u"one", u"two"});
    Open();
    const uint32_t two = CtlFrameListGetItemFrameId(List(), 1);
    FrameMsgMouse press{};
    press.value = 1;
    FrameSendInternal(FrameFromId(two), FRAME_MSG_MOUSE_DOWN, &press, nullptr);
    uint32_t code = 9;
    ASSERT_TRUE(CtlFrameListGetSelection(List(), &code));
    EXPECT_EQ(code, 1u);
    EXPECT_TRUE(Take().empty());
    std::u16string chosen;
    m_answer = [&](const FrameMsgNotify& n) {
        if (n.notifyId == ACT_CHOOSE_NOTIFY_CHOSEN)
            chosen = static_cast<const char16_t*>(n.data);
    };
    press.doubleClick = 1;
    FrameSendInternal(FrameFromId(two), FRAME_MSG_MOUSE_DOWN, &press, nullptr);
    EXPECT_EQ(ParentIds(), std::vector<uint32_t>{ACT_CHOOSE_NOTIFY_CHOSEN});
    EXPECT_EQ(chosen, u"two");
    EXPECT_FALSE(ChooseEnabled());
    FrameSendInternal(FrameFromId(two), FRAME_MSG_MOUSE_DOWN, &press, nullptr);
    const uint32_t one = CtlFrameListGetItemFrameId(List(), 0);
    press.doubleClick = 0;
    FrameSendInternal(FrameFromId(one), FRAME_MSG_MOUSE_DOWN, &press, nullptr);
    EXPECT_FALSE(ChooseEnabled());
    EXPECT_TRUE(ParentIds().empty());
    EXPECT_ASSERT(Notify(Child(ACT_CHOOSE_CHILD_CHOOSE), CTLBTN_NOTIFY_CLICKED), "!(m_flags & FLAG_TRANSACTION_ISSUED)");
    Notify(Child(ACT_CHOOSE_CHILD_CANCEL), CTLBTN_NOTIFY_CLICKED);
    EXPECT_EQ(ParentIds(), std::vector<uint32_t>{ACT_CHOOSE_NOTIFY_CANCEL});
}
