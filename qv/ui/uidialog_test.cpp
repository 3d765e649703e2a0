// The error texts by kind and code, the address lines and the dialogs the
// makers build.
#include "qv/ui/uidialog.h"

#include <string>

#include "engine/controls/ctl.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frametest.h"
#include "qv/ui/account/uilogin.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uitest.h"

namespace {

using S = std::u16string;

// Every helper returns a std::u16string, so EXPECT_EQ compares characters; two bare char16_t
// pointers would be compared by address.
S Id(uint32_t textId) {
    return TextBuildCodedId(textId);
}
// An address line as the dialogs write it: text 8 with the printed address as its plain string
// parameter.
S Line(const char16_t* printed) {
    return TextBuildCoded(8, {{TEXT_PARAM_STR1, printed}});
}
// Text 1241 joins a message and one address line. Both are coded texts already, so they go in as
// CODED parameters and not as strings.
S OneLine(const S& message, const S& line) {
    return TextBuildCoded(1241, {{TEXT_PARAM_CODED1, message.c_str()}, {TEXT_PARAM_CODED1 + 1, line.c_str()}});
}

SocketAddr Addr(uint32_t host, unsigned port) {
    SocketAddr addr{};
    SocketAddrSet(&addr, host, port);
    return addr;
}

// The saved address is a global because the hook is a plain function pointer and cannot carry
// state of its own. All zero means that nothing is saved.
SocketAddr g_saved;
void SavedAddress(SocketAddr* out) {
    *out = g_saved;
}

// Tests of the texts alone, with the saved reconnect address under the test's control. The hook
// goes in after the base fixture is up and comes out before it is torn down.
class UiErrorText : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // Cleared for each test, so that an address saved by an earlier one cannot add a line
        // here.
        g_saved = {};
        UiErrorSetReconnectAddressProc(SavedAddress);
    }
    void TearDown() override {
        // Null puts the mission client's source back; otherwise later tests would still read
        // g_saved.
        UiErrorSetReconnectAddressProc(nullptr);
        UiFixture::TearDown();
    }
    // Always passes a code word, since UiErrorGetText asserts without one, and copies the text
    // into a string before another call can build the next.
    S Text(uint32_t kind, const UiErrorRecord& record, int32_t* code = nullptr) {
        int32_t shown = -1;
        S text = UiErrorGetText(kind, &record, &shown);
        if (code)
            *code = shown;
        return text;
    }
};

// One record and one saved address are changed step by step, so each expectation depends on the
// assignments above it.
TEST_F(UiErrorText, AddressLinesFollowTheGivenAndTheSavedAddress) {
    const SocketAddr server = Addr(0x0a000001, 6112);
    const SocketAddr other = Addr(0x0a000002, 6112);
    UiErrorRecord record{};
    record.code = 7;
    // No address and nothing saved: the message alone.
    EXPECT_EQ(Text(UI_ERROR_KIND_GAME, record), Id(1257));
    // Code 7 with the saved address equal to the given one: one line.
    record.address = server;
    // Given and saved address are now the same, and the repeated one must not be printed twice.
    g_saved = server;
    EXPECT_EQ(Text(UI_ERROR_KIND_GAME, record), OneLine(Id(1257), Line(u"10.0.0.1:6112")));
    // A different saved address is the second line.
    g_saved = other;
    // Two lines need a text of their own, 38864, with the message first, then the given address,
    // then the saved one.
    EXPECT_EQ(Text(UI_ERROR_KIND_GAME, record),
              S(TextBuildCoded(38864, {{TEXT_PARAM_CODED1, Id(1257).c_str()},
                                       {TEXT_PARAM_CODED1 + 1, Line(u"10.0.0.1:6112").c_str()},
                                       {TEXT_PARAM_CODED1 + 2, Line(u"10.0.0.2:6112").c_str()}})));
    // With no given address the saved one is the first line.
    record.address = {};
    EXPECT_EQ(Text(UI_ERROR_KIND_GAME, record), OneLine(Id(1257), Line(u"10.0.0.2:6112")));
    // Other codes ignore the saved address; kinds without addresses ignore both.
    record.code = 5;
    record.address = server;
    EXPECT_EQ(Text(UI_ERROR_KIND_GAME, record), OneLine(Id(1258), Line(u"10.0.0.1:6112")));
    // The same record under the character kind gives the bare message, although both addresses are
    // set.
    EXPECT_EQ(Text(UI_ERROR_KIND_CHAR, record), Id(1258));
}

// For login code 8 the address is a parameter of the region text itself. It moves text 17 from the
// second place to the third and changes the text from 1295 to 1296, with no separate line after
// it.
TEST_F(UiErrorText, LoginRegionShowsTheAddressOnlyInsideIt) {
    UiErrorRecord record{};
    record.code = 8;
    record.region = 2;
    const S name = Id(UiGetRegionTextId(2));
    EXPECT_EQ(Text(UI_ERROR_KIND_LOGIN, record),
              S(TextBuildCoded(1295, {{TEXT_PARAM_CODED1, name.c_str()}, {TEXT_PARAM_CODED1 + 1, Id(17).c_str()}})));
    record.address = Addr(0x7f000001, 6112);
    EXPECT_EQ(Text(UI_ERROR_KIND_LOGIN, record),
              S(TextBuildCoded(1296, {{TEXT_PARAM_CODED1, name.c_str()},
                                      {TEXT_PARAM_CODED1 + 1, Line(u"127.0.0.1:6112").c_str()},
                                      {TEXT_PARAM_CODED1 + 2, Id(17).c_str()}})));
}

// The table pairs kinds with codes to show that the kind is looked at before the general code
// text: 235 is text 87738 for the store but 1272 for a network error.
TEST_F(UiErrorText, KindsChooseTheirTextsAndReadTheRecordTextWithinItsLength) {
    const char16_t name[4] = {u'A', u'b', u'c', u'd'};  // no terminator inside the record
    UiErrorRecord record{};
    record.text = name;
    // One less than the array holds: a read by array size would give "Abcd", and one that looks
    // for a terminator would run past the end. The expected texts hold "Abc".
    record.textChars = 3;
    struct Case {
        uint32_t kind;
        int32_t code;
        S expected;
    } cases[] = {
        {UI_ERROR_KIND_ACCOUNT, 22, TextBuildCoded(1270, {{TEXT_PARAM_STR1, u"Abc"}})},
        {UI_ERROR_KIND_LOGIN, 18, Id(1280)},
        {UI_ERROR_KIND_LOGIN, 226, Id(82873)},
        {UI_ERROR_KIND_LOGIN, 128, TextBuildCoded(81872, {{TEXT_PARAM_CODED1, Id(81862).c_str()}})},
        {UI_ERROR_KIND_CHAR, 70, Id(1252)},
        {UI_ERROR_KIND_CHAR_NAME, 67, TextBuildCoded(1278, {{TEXT_PARAM_STR1, u"Abc"}})},
        {UI_ERROR_KIND_TRAVEL, 33, Id(1291)},
        {UI_ERROR_KIND_STORE, 235, TextBuildCoded(87738, {{TEXT_PARAM_STR1, u"Abc"}})},
        {UI_ERROR_KIND_NET, 235, Id(1272)},  // not the store's text
        {UI_ERROR_KIND_GAME, 116, Id(1288)},
        {UI_ERROR_KIND_GAME, 42, Id(1262)},
        {UI_ERROR_KIND_GAME, 167, TextBuildCoded(31413, {{TEXT_PARAM_CODED1, Id(31412).c_str()}})},
        {999, 9999, Id(1272)},
    };
    // Only the code changes between cases. The text stays set throughout, so kinds that have no
    // use for it must leave it out.
    for (const Case& c : cases) {
        record.code = c.code;
        int32_t code = 0;
        EXPECT_EQ(Text(c.kind, record, &code), c.expected) << c.kind << "/" << c.code;
        // Outside the portal kinds the code shown is the record's own, even for an unknown kind
        // such as 999.
        EXPECT_EQ(code, c.code);
    }
    // Set only after the table has run, so no case above sees it. With it, travel code 19 takes
    // text 1290.
    record.altText = 1;
    record.code = 19;
    EXPECT_EQ(Text(UI_ERROR_KIND_TRAVEL, record), Id(1290));
}

// The values tell signed from unsigned printing: 65535 read as signed would come out as -1, and -2
// read as unsigned 16 bits as 65534. The block follows the ordinary text of code 5 as a literal
// string.
TEST_F(UiErrorText, LoginDetailBlockIsAppended) {
    UiErrorRecord record{};
    record.code = 5;
    record.detail0 = -2;
    record.detail1 = 65535;
    record.detail2 = 3;
    record.detail3 = -4;
    EXPECT_EQ(Text(UI_ERROR_KIND_LOGIN, record),
              S(TextAppendCoded(Id(1258).c_str(), 8, {{TEXT_PARAM_STR1, u"\n\n[-2:65535:3:-4]"}})));
}

// Hours are minutes divided by 60, rounded up: 59 gives 1 and 61 gives 2. 525540 minutes are
// exactly 8759 hours; one more minute rounds up to 8760, which is 365 days, and takes the
// permanent text. The largest value guards the rounding: adding 59 to it in 32 bits would wrap to
// 58 and give 0 hours.
TEST_F(UiErrorText, SuspensionsRoundUpToHoursAndAYearIsPermanent) {
    struct Case {
        uint32_t minutes, reason;
        S expected;
    } cases[] = {
        {0, 5, Id(1271)},
        {1, 5, TextBuildCoded(1318, {{TEXT_PARAM_NUM1, 1}})},
        {59, 5, TextBuildCoded(1318, {{TEXT_PARAM_NUM1, 1}})},
        {61, 3, TextBuildCoded(1323, {{TEXT_PARAM_NUM1, 2}})},
        {60, 25, TextBuildCoded(79423, {{TEXT_PARAM_CODED1, Id(81877).c_str()}, {TEXT_PARAM_NUM1, 1}})},
        {525540, 5, TextBuildCoded(1318, {{TEXT_PARAM_NUM1, 8759}})},
        {525541, 5, Id(1309)},
        {0xFFFFFFFF, 3, Id(1310)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(UiErrorGetSuspensionText(c.minutes, c.reason)), c.expected) << c.minutes;
    // The same rule reached through a login error: code 45 takes minutes and reason from the
    // record, and 59 minutes again print as 1 hour.
    UiErrorRecord record{};
    record.code = 45;
    record.suspensionMinutes = 59;
    record.suspensionReason = 7;
    EXPECT_EQ(Text(UI_ERROR_KIND_LOGIN, record), S(TextBuildCoded(1316, {{TEXT_PARAM_NUM1, 1}})));
}

// For codes 175 and 179 the number shown is code * 10000 + sub-code, so 175 with 1001 gives
// 1751001. It is combined even when the sub-code has no text. Codes 173 and 176 are shown as they
// are, whatever the sub-code.
TEST_F(UiErrorText, PortalSubCodesReportTheCombinedCode) {
    struct Case {
        int32_t code;
        uint32_t subCode;
        int32_t shown;
        S expected;
    } cases[] = {
        {175, 1001, 1751001, Id(39379)},
        {175, 1008, 1751008, Id(39386)},
        {179, 1009, 1791009, Id(39388)},
        {175, 1033, 1751033, Id(1272)},  // a sub-code without a text: the code text
        {175, 1347, 1751347, Id(1272)},
        {175, 1346, 1751346, Id(81472)},
        {173, 5, 173, Id(40825)},
        {176, 1001, 176, Id(1272)},
    };
    for (const Case& c : cases) {
        UiErrorRecord record{};
        record.code = c.code;
        record.subCode = c.subCode;
        record.address = Addr(0x7f000001, 1);  // portal errors print no address
        int32_t shown = 0;
        EXPECT_EQ(Text(UI_ERROR_KIND_PORTAL_B, record, &shown), c.expected) << c.subCode;
        EXPECT_EQ(shown, c.shown);
    }
    // 1347 lies just past the last sub-code with a text in the table above, and 1000 just before
    // the first. Zero is the sign for the caller to fall back to the code text.
    EXPECT_EQ(UiErrorPortalTextId(1347), 0u);
    EXPECT_EQ(UiErrorPortalTextId(1000), 0u);
    EXPECT_EQ(UiErrorPortalTextId(1340), 81466u);
}

// The code word is required, unlike the optional addressShown of UiErrorGetCodeText. The second
// argument is the text expected in the assertion.
TEST_F(UiErrorText, MissingOutWordAsserts) {
    UiErrorRecord record{};
    EXPECT_ASSERT(UiErrorGetText(14, &record, nullptr), "errorCode");
}

// Tests of real dialog frames under m_parent. GoogleTest builds a new fixture object for each
// test, so the preferences exist before any dialog is made and no test inherits another's.
class UiDialogs : public UiFixture {
protected:
    UiTestPrefs m_prefs;  // the login dialog of error 14 reads the security name
};

TEST_F(UiDialogs, ErrorDialogsByCode) {
    // An ordinary code: a notice whose text ends with the code.
    uint32_t dialog = UiShowErrorCode(m_parent, 3, 5);
    ASSERT_TRUE(FrameHasClass(dialog, UiDialogProc));
    // The whole low word is compared, so a stray wide or no-image bit fails the test as well as a
    // missing style.
    EXPECT_EQ(FrameTestStyles(dialog, 0xffff), UI_DIALOG_STYLE);
    const uint32_t box = FrameGetChild(dialog, UI_DIALOG_CHILD_MESSAGE);
    ASSERT_TRUE(box);
    // This mask covers the box's button, image and no-destroy bits together; an additional Cancel
    // button would fail here.
    EXPECT_EQ(FrameTestStyles(box, 0xfff000),
              uint32_t(DLG_MSG_STYLE_NO_DESTROY | DLG_MSG_STYLE_BTN_OK | DLG_MSG_STYLE_IMAGE_0));
    FrameDestroy(dialog);
    // 227 is wide.
    dialog = UiShowErrorCode(m_parent, 3, 227);
    EXPECT_EQ(FrameTestStyles(dialog, 0xffff), uint32_t(UI_DIALOG_STYLE | UI_DIALOG_STYLE_WIDE));
    // Width is set in two places, on the dialog's frame and on the message box inside it, and both
    // are needed.
    EXPECT_TRUE(FrameTestStyles(FrameGetChild(dialog, 0), DLG_MSG_STYLE_WIDE));
    FrameDestroy(dialog);
    // 104 asks OK or Cancel.
    dialog = UiShowErrorCode(m_parent, 3, 104);
    EXPECT_TRUE(FrameHasClass(dialog, UiConfirmDialogProc));
    EXPECT_EQ(FrameTestStyles(FrameGetChild(dialog, 0), 0xfff000),
              uint32_t(DLG_MSG_STYLE_IMAGE_1 | DLG_MSG_STYLE_BTN_OK | DLG_MSG_STYLE_BTN_CANCEL));
    FrameDestroy(dialog);
    // 14 asks for the password again: the re-authentication dialog, no text.
    dialog = UiShowErrorCode(m_parent, 3, 14);
    // Child 0 is here the login form in place of a message box. Its frame answers to two
    // procedures, the authentication form and the common dialog frame around it.
    EXPECT_TRUE(FrameHasClass(dialog, UiLoginDialogProc));
    EXPECT_TRUE(FrameHasClass(FrameGetChild(dialog, 0), ActDlgAuthProc));
    EXPECT_TRUE(FrameHasClass(FrameGetChild(dialog, 0), UiCtlDlgProc));
    // The form's login done is the dialog's 7 to its parent, and it goes.
    FrameNotifyParent(FrameGetChild(dialog, 0), 6, nullptr, nullptr);
    // Nothing in the test destroys this dialog: it must have ended itself while handling the
    // form's notification.
    EXPECT_FALSE(FrameIsValid(dialog));
    // Without an image.
    dialog = UiCreateDialog(m_parent, 3, TextBuildCodedId(1), true, false);
    EXPECT_FALSE(FrameTestStyles(FrameGetChild(dialog, 0), DLG_MSG_STYLE_IMAGE_0));
    FrameDestroy(dialog);
}

// Network errors: codes 25, 29 and 31 print their value into their own
// texts, every other code its code text; the code line follows, and 104
// asks OK or Cancel.
TEST_F(UiDialogs, NetErrorDialogs) {
    struct Case {
        int32_t code;
        uint32_t value;
        S message;
        const char16_t* printed;
    };
    const Case cases[] = {
        {25, 4711, TextBuildCoded(1273, {{TEXT_PARAM_STR1, u"4711"}}), u"025"},
        {29, 3, TextBuildCoded(1274, {{TEXT_PARAM_STR1, u"3"}}), u"029"},
        {31, 0, TextBuildCoded(1275, {{TEXT_PARAM_STR1, u"0"}}), u"031"},
        {5, 99, UiErrorGetCodeText(5), u"005"},
    };
    for (const Case& c : cases) {
        const uint32_t dialog = UiShowNetError(m_parent, 3, c.code, c.value);
        ASSERT_TRUE(FrameHasClass(dialog, UiDialogProc)) << c.code;
        // Network errors use the plainer frame style 0x80 where UiShowErrorCode uses 0xa0.
        EXPECT_EQ(FrameTestStyles(dialog, 0xffff), UI_DIALOG_STYLE_NET) << c.code;
        const uint32_t box = FrameGetChild(dialog, UI_DIALOG_CHILD_MESSAGE);
        CArray<char16_t> text;
        // The text is read back from the control inside the box's scroll view, so this checks what
        // the dialog really holds and not just what a text function returns.
        CtlTextMlGetCodedText(CtlViewGetPage(FrameGetChild(box, DLG_MSG_CHILD_TEXT)), &text);
        // Text 1240 puts the code line below the message. The code is a string padded to three
        // digits, 5 becoming "005", and stands in the second parameter place, hence STR1 + 1. The
        // 99 passed with code 5 appears nowhere.
        const S want = TextBuildCoded(1240, {{TEXT_PARAM_CODED1, c.message.c_str()},
                                             {TEXT_PARAM_STR1 + 1, c.printed}});
        // An empty array is compared as an empty string, so a dialog without text is reported as a
        // mismatch and no pointer is read.
        EXPECT_EQ(text.Count() ? S(text.Ptr()) : S(), want) << c.code;
        FrameDestroy(dialog);
    }
    const uint32_t confirm = UiShowNetError(m_parent, 3, 104, 0);
    EXPECT_TRUE(FrameHasClass(confirm, UiConfirmDialogProc));
    FrameDestroy(confirm);
}

// A refused login's notice under the login form (a frame that fills the
// screen): its box stands centred on the screen with the picture, the text
// and OK on it.
TEST_F(UiDialogs, AnErrorDialogsBoxStandsCentredWithItsChildrenOnIt) {
    const uint32_t form = FrameCreate(m_parent, FRAME_STYLE_FILL_PARENT, 1, FrmBaseProc, nullptr);
    UiErrorRecord record{};
    record.code = 4;
    const uint32_t dialog = UiShowError(form, 2, UI_ERROR_KIND_LOGIN, &record);
    // The positions are checked only after a redraw, when the new frames have been laid out.
    Redraw();
    const uint32_t box = FrameGetChild(dialog, UI_DIALOG_CHILD_MESSAGE);
    EXPECT_TRUE(FrameTestCentredOnScreen(box, 0.5f));
    EXPECT_TRUE(FrameTestChildrenInside(box, {DLG_MSG_CHILD_IMAGE, DLG_MSG_CHILD_TEXT, DLG_MSG_CHILD_BTN_OK}));
    FrameDestroy(form);
}

TEST_F(UiDialogs, ButtonsNotifyTheParentAndCloseTheDialog) {
    uint32_t dialog = UiCreateDialog(m_parent, 3, TextBuildCodedId(1), false, false);
    // Closing the box with a notify id stands in for the click on its button.
    DlgMsgClose(FrameGetChild(dialog, 0), DLG_MSG_NOTIFY_OK, 0);
    EXPECT_FALSE(FrameIsValid(dialog));
    std::vector<uint32_t> ids = TakeIds();
    // front() on an empty vector is undefined, so the test has to stop here if nothing was heard.
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), UI_DIALOG_NOTIFY_OK);

    // The parent may end the dialog itself on hearing of it.
    dialog = UiShowErrorCode(m_parent, 4, 104);
    // This runs inside the dialog's own notification, so the dialog's frame is gone by the time
    // control returns to its procedure. The dialog must cope with that and not end itself a second
    // time.
    m_answer = [](const FrameMsgNotify& n) {
        if (n.notifyId == UI_DIALOG_NOTIFY_CONFIRM)
            FrameDestroy(n.childId);
    };
    DlgMsgClose(FrameGetChild(dialog, 0), DLG_MSG_NOTIFY_OK, 0);
    EXPECT_FALSE(FrameIsValid(dialog));
    ids = TakeIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), UI_DIALOG_NOTIFY_CONFIRM);
    // Without the answer, the next dialog has to close by itself.
    m_answer = nullptr;

    dialog = UiShowErrorCode(m_parent, 4, 104);
    DlgMsgClose(FrameGetChild(dialog, 0), DLG_MSG_NOTIFY_CANCEL, 0);
    EXPECT_FALSE(FrameIsValid(dialog));
    ids = TakeIds();
    ASSERT_FALSE(ids.empty());
    // Cancel arrives as 6, the id a notice sends for its OK. A parent that asked for confirmation
    // may therefore act on 7 only.
    EXPECT_EQ(ids.front(), UI_DIALOG_NOTIFY_OK);
}

// Records the addresses the links ask the root to open.
std::vector<std::string> g_opened;
// Keeps a copy of each address, as the message's pointer need not outlive the call, and then
// passes the message on so the frame behaves like a default one.
int UrlListener(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_OPEN_URL)
        g_opened.push_back(static_cast<const char*>(msg));
    return FrameDefProc(hdr, msg, out);
}

TEST_F(UiDialogs, LinksOpenTheirPagesAndUnknownLinksNothing) {
    const uint32_t listener = FrameCreate(m_parent, 0, 9, UrlListener, nullptr);
    FrameRegisterMsg(listener, UI_MSG_OPEN_URL);
    // The list is global and would otherwise keep entries from an earlier run of the test.
    g_opened.clear();
    // Links 1 and 9, with 0 and 10 just outside them. Four closes must lead to two opened pages.
    for (uintptr_t link : {uintptr_t(1), uintptr_t(9), uintptr_t(0), uintptr_t(10)}) {
        // Each link gets a new dialog, since closing the box may end the old one. The check below
        // allows for both outcomes.
        const uint32_t dialog = UiCreateDialog(m_parent, 3, TextBuildCodedId(1), false, false);
        DlgMsgClose(FrameGetChild(dialog, 0), DLG_MSG_NOTIFY_LINK, link);
        if (FrameIsValid(dialog))
            FrameDestroy(dialog);
    }
    EXPECT_EQ(g_opened.size(), 2u);
}

}  // namespace
