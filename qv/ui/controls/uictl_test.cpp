// The least forms of the game's own controls: the control-instance template
// and its dispatcher, the message box with the game's skins, the network
// wait dialog, the dialog class and the fixed-text tool tip.
#include "qv/ui/controls/uictl.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/controls/ctlmsgbox.h"
#include "engine/gr/grtest.h"
#include "engine/event/event.h"
#include "engine/controls/ctlview.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/uitest.h"

namespace {

std::vector<std::string> g_calls;

// Overrides a handful of slots and records them with its frame id.
class CProbe : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate*) override { Note("create"); }
    void OnDestroy() override { Note("destroy"); }
    void OnUpdate(const FrameMsgUpdate*) override { Note("update"); }
    void OnTick(const FrameMsgTick*) override { Note("tick"); }
    void OnCloseQuery(int* refuse) override {
        Note("close");
        *refuse = s_refuse;
    }
    void OnShow(uintptr_t shown) override { Note("show" + std::to_string(shown)); }
    void OnTimer(const FrameMsgTimer* msg) override { Note("timer" + std::to_string(msg->code)); }
    void Note(const std::string& what) { g_calls.push_back(what + "@" + std::to_string(m_frameId)); }
    static inline int s_refuse = 0;
};

// A text that takes every bit of width it is offered.
int FillWidthProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_MEASURE) {
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        *measure->size = FrameSize{measure->availWidth, 12};
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

// Overrides nothing.
class CPlain : public CUiCtlInstance {};

class UiCtl : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        g_calls.clear();
        CProbe::s_refuse = 0;
    }
    void TearDown() override {
        DlgMsgReleaseImageList();
        UiFixture::TearDown();
    }
    static std::u16string MessageText(uint32_t box) {
        CArray<char16_t> text;
        CtlTextMlGetCodedText(CtlViewGetPage(FrameGetChild(box, DLG_MSG_CHILD_TEXT)), &text);
        return text.Count() ? std::u16string(text.Ptr()) : std::u16string();
    }
};

}  // namespace

TEST_F(UiCtl, AnInstanceLivesFromCreateToDestroyAndSeesOnlyItsMessages) {
    uint32_t id = FrameCreate(m_parent, 0, 1, UiCtlInstanceProc<CProbe>, nullptr);
    const std::string at = "@" + std::to_string(id);
    FrameSetTimer(id, 4, 0);
    FrameTimerUpdate(0.1f);
    Tick(0.1f);  // not registered: no tick, and no update either
    FrameMsgUpdate update{0.1f, 0.1f, nullptr};
    FrameBroadcastInternal(FRAME_MSG_UPDATE, &update, nullptr);
    FrameRegisterMsg(id, FRAME_MSG_TICK);
    Tick(0.1f);
    FrameShow(id, 0);
    // A control message of its own reaches no slot.
    EXPECT_EQ(FrameSendMsg(id, FRAME_MSG_EX, nullptr, nullptr), 0);
    FrameDestroy(id);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"create" + at, "timer4" + at, "tick" + at,
                                                 "show0" + at, "destroy" + at}));

    // A class with no operations of its own still lives and dies with its frame.
    uint32_t plain = FrameCreate(m_parent, 0, 2, UiCtlInstanceProc<CPlain>, nullptr);
    EXPECT_TRUE(FrameIsValid(plain));
    FrameDestroy(plain);
}

TEST_F(UiCtl, ACloseQueryThatRefusesKeepsTheFrame) {
    uint32_t id = FrameCreate(m_parent, 0, 1, UiCtlInstanceProc<CProbe>, nullptr);
    CProbe::s_refuse = 1;
    FrameClose(id);
    EXPECT_TRUE(FrameIsValid(id));
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{});
    CProbe::s_refuse = 0;
    FrameClose(id);  // the close goes on to the parent's close request
    FrameDestroy(id);
}

TEST_F(UiCtl, TheDispatcherServesTheThirtyOneSlotsByMessage) {
    struct Case {
        uint32_t msgId;
        int slot;
    };
    const Case cases[] = {{60, 0}, {61, 1}, {1, 2}, {3, 3}, {7, 4}, {8, 5}, {9, 6}, {11, 8},
                          {12, 9}, {19, 10}, {30, 13}, {63, 14}, {64, 15}, {34, 16}, {35, 17},
                          {42, 18}, {44, 19}, {66, 20}, {46, 21}, {47, 22}, {48, 23}, {67, 24},
                          {49, 25}, {50, 26}, {51, 27}, {52, 28}, {54, 29}, {55, 30},
                          // Ids that only FrameDefProc sees.
                          {2, -1}, {4, -1}, {5, -1}, {10, -1}, {21, -1}, {53, -1}, {62, -1},
                          {69, -1}, {70, -1}, {0x7fffffff, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(UiCtlInstanceSlot(c.msgId), c.slot) << c.msgId;
}

TEST_F(UiCtl, TheInstanceGetterAssertsWithoutItsObject) {
    uintptr_t word = 0;
    FrameMsgHdr hdr{1, FRAME_MSG_TIMER, &word, 0, 0, 0};
    EXPECT_ASSERT(UiCtlInstanceGet(&hdr), "ptr");
    hdr.param = nullptr;
    EXPECT_ASSERT(UiCtlInstanceGet(&hdr), "hdr.param");
}

TEST_F(UiCtl, TheMessageBoxWearsTheGameButtonsAndViewAndReportsItsButtons) {
    uint32_t box = FrameCreate(m_parent, DLG_MSG_STYLE_BTN_YES | DLG_MSG_STYLE_BTN_NO, 0,
                               UiDlgMsgProc, const_cast<char16_t*>(TextBuildCodedId(1144)));
    const uint32_t yes = FrameGetChild(box, DLG_MSG_CHILD_BTN_YES);
    const uint32_t no = FrameGetChild(box, DLG_MSG_CHILD_BTN_NO);
    ASSERT_TRUE(yes && no);
    EXPECT_TRUE(FrameHasClass(yes, UiCtlBtnProc));
    EXPECT_TRUE(FrameHasClass(no, UiCtlBtnProc));
    EXPECT_TRUE(FrameHasClass(FrameGetChild(box, DLG_MSG_CHILD_TEXT), UiCtlViewProc));
    EXPECT_EQ(MessageText(box), std::u16string(TextBuildCodedId(1144)));
    FrameSendMsg(box, DLG_MSG_MSG_SET_TEXT, const_cast<char16_t*>(TextBuildCodedId(25)), nullptr);
    EXPECT_EQ(MessageText(box), std::u16string(TextBuildCodedId(25)));
    CtlBtnClick(no);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{DLG_MSG_NOTIFY_NO});
    EXPECT_FALSE(FrameIsValid(box));  // without NO_DESTROY it goes
}

TEST_F(UiCtl, TheWaitDialogAppearsAfterThreeSecondsAndReportsCancel) {
    uint32_t wait = FrameCreate(m_parent, 0, 8, DlgNetCancelProc, nullptr);
    EXPECT_FALSE(FrameIsShown(wait));
    EXPECT_TRUE(FrameHasClass(wait, UiCtlDlgProc));
    EXPECT_EQ(MessageText(wait), std::u16string(TextBuildCodedId(DLG_NET_CANCEL_TEXT_ID)));
    const uint32_t cancel = FrameGetChild(wait, DLG_MSG_CHILD_BTN_CANCEL);
    ASSERT_NE(cancel, 0u);
    EXPECT_TRUE(FrameHasClass(cancel, UiCtlBtnProc));
    FrameSetPosition(wait, {100, 100}, {360, 200});
    uint32_t other = FrameCreate(m_parent, 0, 9, FrmBaseProc, nullptr);
    FrameSetPosition(other, {0, 0}, {50, 20});
    Redraw();
    ASSERT_TRUE(FrameSetKeyFocus(other));
    FrameTimerUpdate(2.9f);
    EXPECT_FALSE(FrameIsShown(wait));
    FrameTimerUpdate(0.2f);
    EXPECT_TRUE(FrameIsShown(wait));
    Redraw();
    // The dialog takes the focus from where it was (a dialog without a tab
    // stop then keeps none itself), so keys no longer reach the frame below.
    EXPECT_NE(FrameGetKeyFocus(), other);
    CtlBtnClick(cancel);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{DLG_MSG_NOTIFY_CANCEL});
    EXPECT_TRUE(FrameIsValid(wait));  // the owner ends it
    FrameDestroy(wait);
}

TEST_F(UiCtl, AWaitAnsweredInTimeIsNeverShown) {
    uint32_t wait = FrameCreate(m_parent, 0, 8, DlgNetCancelProc, nullptr);
    FrameTimerUpdate(1.0f);
    FrameDestroy(wait);
    FrameTimerUpdate(5.0f);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{});
}

TEST_F(UiCtl, DialogInsetsFollowTheDialogFlags) {
    struct Case {
        uint32_t flags;
        FrameRectF insets;
    };
    const Case cases[] = {
        {0, {14, 16, 14, 10}},
        {UI_CTL_DLG_FLAG_THIN, {9, 10, 9, 3}},
        {UI_CTL_DLG_FLAG_CLOSE, {14, 16, 14, 16}},
        {UI_CTL_DLG_FLAG_CLOSE | UI_CTL_DLG_FLAG_THIN, {9, 10, 9, 16}},
        {UI_CTL_DLG_FLAG_TITLE, {14, 16, 14, 30}},
        {UI_CTL_DLG_FLAG_SIZE_X, {14, 16, 14, 30}},  // a resizable dialog has a title
    };
    for (const Case& c : cases) {
        uint32_t id = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
        FrameSubclass(id, UiCtlDlgProc, c.flags);
        FrameRectF insets = FrameGetClientInsets(id);
        EXPECT_EQ(insets.x0, c.insets.x0) << c.flags;
        EXPECT_EQ(insets.y0, c.insets.y0) << c.flags;
        EXPECT_EQ(insets.x1, c.insets.x1) << c.flags;
        EXPECT_EQ(insets.y1, c.insets.y1) << c.flags;
        FrameDestroy(id);
    }
}

// A dialog without a title bar stands on its border art, which reaches a
// little beyond the frame (most above it); a translucent one tints it pale
// and see-through. A titled dialog does not draw that border.
TEST_F(UiCtl, AnUntitledDialogDrawsItsBorderArtAroundTheFrame) {
    struct Case {
        uint32_t flags;
        unsigned models;
        uint32_t color;
    };
    const Case cases[] = {
        {0, 1, 0xFFFFFFFF},
        {UI_CTL_DLG_FLAG_CLOSE | UI_CTL_DLG_FLAG_THIN, 1, 0xFFFFFFFF},
        {UI_CTL_DLG_FLAG_TRANSLUCENT, 1, 0x50FFFFFF},
        {UI_CTL_DLG_FLAG_TITLE, 0, 0},
        {UI_CTL_DLG_FLAG_SIZE_Y, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t id = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
        FrameSubclass(id, UiCtlDlgProc, c.flags);
        FrameSetPosition(id, {0, 0}, {200, 100});
        Redraw();
        const HGrModel* models = nullptr;
        ASSERT_EQ(FrameContentGetModels(id, 1, &models), c.models) << c.flags;
        if (c.models) {
            std::vector<float> v = GrTestModelVertices(models[0]);
            float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
            for (size_t i = 0; i + 4 < v.size(); i += 5) {
                x0 = std::min(x0, v[i]), y0 = std::min(y0, v[i + 1]);
                x1 = std::max(x1, v[i]), y1 = std::max(y1, v[i + 1]);
            }
            EXPECT_EQ(x1 - x0, 206.0f) << c.flags;  // 3 beyond each side
            EXPECT_EQ(y1 - y0, 117.0f) << c.flags;  // 5 below and 12 above
            EXPECT_EQ(GrTestModelColor(models[0]), c.color) << c.flags;
        }
        FrameDestroy(id);
    }
}

TEST_F(UiCtl, EscapeAsksToCloseTheDialog) {
    uint32_t dialog = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
    FrameSubclass(dialog, UiCtlDlgProc, UI_CTL_DLG_FLAG_CLOSE);
    g_frmLog.clear();
    Key(dialog, 9);
    const std::string close = FrmName(m_parent) + ".top:46/n1<" + std::to_string(dialog);
    EXPECT_NE(std::find(g_frmLog.begin(), g_frmLog.end(), close), g_frmLog.end());
}

// Escape through the key events, as the user presses it, with no key focus:
// only a registered dialog hears it.
TEST_F(UiCtl, EscapeReachesADialogWithACloseBoxWhilePreference69IsOff) {
    UiTestPrefs prefs;
    PrefSetFlag(69, 0);
    auto dialog = [&](uint32_t flags) {
        uint32_t id = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
        FrameSubclass(id, UiCtlDlgProc, flags);
        return id;
    };
    auto escape = [] {
        EventDataKey key{9, 0, 0};
        uint32_t handled = 0;
        EventHdr hdr{0, EVENT_KEY_DOWN, sizeof key, &handled, nullptr};
        FrameKeyOnKeyDown(&hdr, &key);
        hdr.id = EVENT_KEY_UP;
        FrameKeyOnKeyUp(&hdr, &key);
    };
    // A close the parent lets through destroys the dialog.
    uint32_t closable = dialog(UI_CTL_DLG_FLAG_CLOSE);
    uint32_t noEscape = dialog(UI_CTL_DLG_FLAG_CLOSE | UI_CTL_DLG_FLAG_NO_ESCAPE);
    uint32_t noClose = dialog(0);
    Redraw();
    escape();
    EXPECT_FALSE(FrameIsValid(closable));
    EXPECT_TRUE(FrameIsValid(noEscape));
    EXPECT_TRUE(FrameIsValid(noClose));

    closable = dialog(UI_CTL_DLG_FLAG_CLOSE);
    PrefSetFlag(69, 1);  // open dialogs follow at once
    escape();
    EXPECT_TRUE(FrameIsValid(closable));
    PrefSetFlag(69, 0);
    escape();
    EXPECT_FALSE(FrameIsValid(closable));
    EXPECT_TRUE(FrameIsValid(noEscape));
}

TEST_F(UiCtl, AToolTipShowsItsTextWithinItsWidth) {
    const char16_t* coded = TextBuildCodedId(47357);
    for (uint32_t styles : {0u, uint32_t(UI_TIP_STYLE_NARROW), uint32_t(UI_TIP_STYLE_WIDE)}) {
        uint32_t tip = FrameCreate(m_parent, styles, 1, UiTipProc, const_cast<char16_t*>(coded));
        uint32_t text = FrameGetChild(tip, 0);
        ASSERT_NE(text, 0u);
        EXPECT_EQ(FrameGetMouseFlags(text), 0u);
        EXPECT_EQ(FrameTestStyles(text, 0x380), 0x280u);  // fills the tip, sized by it
        CArray<char16_t> got;
        CtlTextMlGetCodedText(text, &got);
        EXPECT_EQ(std::u16string(got.Ptr()), std::u16string(coded));
        // A text as wide as it may be: the tip's bound or the room, whichever is less.
        FrameSubclass(text, FillWidthProc, 0);
        const float bound = styles == UI_TIP_STYLE_NARROW ? 200 : styles == UI_TIP_STYLE_WIDE ? 600 : 400;
        EXPECT_EQ(FrameCalcSize(tip, FrameSize{1000, 500}).w, bound) << styles;
        EXPECT_EQ(FrameCalcSize(tip, FrameSize{150, 500}).w, 150) << styles;
        FrameDestroy(tip);
    }
    uintptr_t word = 0;
    FrameMsgHdr hdr{1, FRAME_MSG_CREATE, &word, 0, 0, 0};
    FrameMsgCreate create{nullptr};
    EXPECT_ASSERT(UiTipProc(&hdr, &create, nullptr), "msg.createParam");
}
