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
#include "engine/frame/framepriv.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/uiarttest.h"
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
    // A mouse event at (x, y) UI pixels of the screen, as the event loop
    // hands it to the frame system; buttons: the state after the event.
    static void MouseEvent(void (*handler)(const EventHdr*, const void*), uint32_t button, float x, float y,
                           uint32_t buttons) {
        const FrameSize screen = FrameGetScreenSize();
        EventDataMouse data{button, 0, x / screen.w, y / screen.h, buttons, 0};
        uint32_t handled = 0;
        EventHdr hdr{0, 0, sizeof data, &handled, nullptr};
        handler(&hdr, &data);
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

// The non-client parts by point, the first rule that matches winning: the
// lower-right grip of a resizable dialog, the close box (placed apart on
// titled and untitled dialogs), the title strip of a titled one.
TEST_F(UiCtl, ADialogFindsItsGripCloseBoxAndCaptionUnderThePoint) {
    struct Case {
        uint32_t flags;
        float w, h, x, y;
        int part;
    };
    const Case cases[] = {
        // The grip: 28 x 24 in the lower-right corner; its kind by the SIZE flags.
        {0x59, 200, 100, 172, 0, FRAME_ELEMENT_BOTTOM_RIGHT},
        {0x59, 200, 100, 199.5f, 23.5f, FRAME_ELEMENT_BOTTOM_RIGHT},
        {0x59, 200, 100, 171.5f, 10, FRAME_ELEMENT_NONE},
        {0x59, 200, 100, 180, 24, FRAME_ELEMENT_NONE},
        {0x08, 200, 100, 190, 10, FRAME_ELEMENT_RIGHT},
        {0x10, 200, 100, 190, 10, FRAME_ELEMENT_BOTTOM},
        {0x41, 200, 100, 190, 10, FRAME_ELEMENT_NONE},
        // The close box of a titled dialog: 8 in from the right, 2 down.
        {0x41, 200, 100, 176, 82, FRAME_ELEMENT_CLOSE},
        {0x41, 200, 100, 191.5f, 97.5f, FRAME_ELEMENT_CLOSE},
        {0x41, 200, 100, 192, 90, FRAME_ELEMENT_TITLE},
        {0x41, 200, 100, 175.5f, 90, FRAME_ELEMENT_TITLE},
        {0x41, 200, 100, 180, 98, FRAME_ELEMENT_TITLE},
        // Untitled: 10 in from the right and reaching 2 above the frame.
        {0x01, 200, 100, 174, 86, FRAME_ELEMENT_CLOSE},
        {0x01, 200, 100, 189.5f, 101.5f, FRAME_ELEMENT_CLOSE},
        {0x01, 200, 100, 190, 90, FRAME_ELEMENT_NONE},
        {0x01, 200, 100, 180, 85.5f, FRAME_ELEMENT_NONE},
        // The caption: the top 20 of a titled dialog only.
        {0x40, 200, 100, 0, 80, FRAME_ELEMENT_TITLE},
        {0x40, 200, 100, 100, 79.5f, FRAME_ELEMENT_NONE},
        {0x40, 200, 100, 100, 100, FRAME_ELEMENT_NONE},
        {0x00, 200, 100, 100, 90, FRAME_ELEMENT_NONE},
        // A dialog so low that grip and close box overlap: the grip wins.
        {0x59, 200, 30, 180, 20, FRAME_ELEMENT_BOTTOM_RIGHT},
        {0x59, 200, 30, 180, 25, FRAME_ELEMENT_CLOSE},
    };
    for (const Case& c : cases) {
        uint32_t id = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
        FrameSubclass(id, UiCtlDlgProc, c.flags);
        int part = FRAME_ELEMENT_NONE;
        FrameMsgHitTest hit{c.x, c.y, c.w, c.h, &part};
        FrameSendInternal(FrameFromId(id), FRAME_MSG_HIT_TEST, &hit, nullptr);
        EXPECT_EQ(part, c.part) << std::hex << c.flags << std::dec << " " << c.h << " at " << c.x << "," << c.y;
        FrameDestroy(id);
    }
}

// What each dialog draws in its content layers: the fill (0), the art (1),
// the close box (2) and the title (3), in frame coordinates of a 200 x 100
// dialog. The art reaches a little beyond the frame, most above it.
TEST_F(UiCtl, ADialogDrawsItsArtByItsFlagsAndColour) {
    struct Art {
        uint32_t fileId;
        UiTestExtent rect;
    };
    const UiTestExtent outer{-3, -5, 203, 112}, strip{-3, 80, 203, 112}, body{-3, -5, 203, 80};
    const UiTestExtent titledClose{176, 82, 192, 98}, untitledClose{174, 86, 190, 102};
    const UiTestExtent none{0, 0, 0, 0};
    struct Case {
        uint32_t flags, color;
        std::vector<Art> art;
        uint32_t tint;
        UiTestExtent fill, close;
        bool titled;
    };
    const Case cases[] = {
        {0x00, 0, {{134710, outer}}, 0xFFFFFFFF, none, none, false},
        {0x00, 0x80FF0000, {{134710, outer}}, 0xFFFFFFFF, none, none, false},  // never a fill
        {0x21, 0, {{134710, outer}}, 0xFFFFFFFF, none, untitledClose, false},
        {0x80, 0, {{134710, outer}}, 0x50FFFFFF, none, none, false},
        {0x41, 0, {{134731, strip}, {134712, body}}, 0xFFFFFFFF, none, titledClose, true},
        {0x41, 0x00FF0000, {{134731, strip}, {134712, body}}, 0xFFFFFFFF, none, titledClose, true},
        {0x41, 0x80FF0000, {{134731, strip}, {134712, body}}, 0xFFFFFFFF, {7, 9, 193, 80}, titledClose, true},
        {0x59, 0, {{134731, strip}, {134711, body}}, 0xFFFFFFFF, none, titledClose, true},
        {0x59, 0x00FF0000, {{134731, strip}, {134711, body}}, 0xFFFFFFFF, none, titledClose, true},
        {0x59, 0x80FF0000, {{134731, strip}, {158484, body}}, 0xFFFFFFFF, {7, 9, 193, 80}, titledClose, true},
        {0x08, 0, {{134731, strip}, {293020, body}}, 0xFFFFFFFF, none, none, true},
        {0x10, 0, {{134731, strip}, {293021, body}}, 0xFFFFFFFF, none, none, true},
    };
    for (const Case& c : cases) {
        const std::string at = "flags " + std::to_string(c.flags) + " colour " + std::to_string(c.color);
        uint32_t id = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
        FrameSubclass(id, UiCtlDlgProc, c.flags);
        FrameSetPosition(id, {0, 0}, {200, 100});
        if (c.color)
            FrameSendMsg(id, UI_CTL_DLG_MSG_SET_COLOR, const_cast<uint32_t*>(&c.color), nullptr);
        Redraw();
        // Models lie in client coordinates; the expectations in the frame's.
        const FrameRectF insets = FrameGetClientInsets(id);
        auto inFrame = [&](HGrModel model) {
            UiTestExtent e = UiTestModelBounds(model);
            return UiTestExtent{e.x0 + insets.x0, e.y0 + insets.y0, e.x1 + insets.x0, e.y1 + insets.y0};
        };
        std::vector<HGrModel> art = UiTestLayerModels(id, 1);
        ASSERT_EQ(art.size(), c.art.size()) << at;
        for (size_t i = 0; i < art.size(); ++i) {
            EXPECT_EQ(GrTestModelMaterial(art[i]).textures.at(0), UiTestArtName(c.art[i].fileId)) << at;
            EXPECT_EQ(inFrame(art[i]), c.art[i].rect) << at;
        }
        EXPECT_EQ(GrTestModelColor(art[0]), c.tint) << at;
        std::vector<HGrModel> fill = UiTestLayerModels(id, 0);
        ASSERT_EQ(fill.size(), c.fill == none ? 0u : 1u) << at;
        if (!fill.empty()) {
            EXPECT_EQ(inFrame(fill[0]), c.fill) << at;
            EXPECT_EQ(GrTestModelMaterial(fill[0]).flags, 992u) << at;
        }
        std::vector<HGrModel> close = UiTestLayerModels(id, 2);
        ASSERT_EQ(close.size(), c.close == none ? 0u : 1u) << at;
        if (!close.empty())
            EXPECT_EQ(inFrame(close[0]), c.close) << at;
        if (!c.titled)
            EXPECT_TRUE(UiTestLayerModels(id, 3).empty()) << at;
        FrameDestroy(id);
    }
}

// The title and its hot key arrive decoded after the dialog first drew;
// they show then, the hot key in brackets after two blanks, and a title
// too long for the strip is cut at 64 characters.
TEST_F(UiCtl, ADialogTitleShowsItsHotKeyOnceDecoded) {
    TextResolveReset();
    uint32_t id = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
    FrameSubclass(id, UiCtlDlgProc, 0x59);
    FrameSetPosition(id, {0, 0}, {2000, 300});  // room for the longest title
    FrameSetTitle(id, u"Options");
    FrameSetHotkey(id, u"F11");
    Redraw();
    auto title = [&] {
        std::u16string text;
        for (HGrModel model : UiTestLayerModels(id, 3))
            text += GrTestModelText(model);
        return text;
    };
    TextUpdate(0);
    Redraw();
    EXPECT_EQ(title(), u"Options  [F11]");
    const std::u16string longTitle(70, u'a');
    FrameSetTitle(id, longTitle.c_str());
    FrameSetHotkey(id, u"");
    TextUpdate(0);
    Redraw();
    EXPECT_EQ(title(), longTitle.substr(0, 64));
    // A hot key without a title still goes through the format.
    FrameSetTitle(id, u"");
    FrameSetHotkey(id, u"O");
    TextUpdate(0);
    Redraw();
    EXPECT_EQ(title(), u"  [O]");
    FrameDestroy(id);
}

// The close box as the player meets it, through the mouse: lit while the
// mouse is over it, pressed while held there, neither when the held mouse
// leaves it (nor does a release there close); a release on it closes.
TEST_F(UiCtl, TheCloseBoxLightsUnderTheMouseAndClosesOnRelease) {
    FrameGetRoot()->mouse.flags = 0;
    uint32_t id = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
    FrameSubclass(id, UiCtlDlgProc, 0x41);
    FrameSetPosition(id, {100, 100}, {200, 100});
    Redraw();
    HFrameImageList list = FrameImageListCreate(0, 7, 18, {16, 16}, {64, 16}, UiTestArtName(134733).c_str(), 3);
    auto image = [&] {
        Redraw();
        std::vector<HGrModel> close = UiTestLayerModels(id, 2);
        EXPECT_EQ(close.size(), 1u);
        return close.empty() ? std::pair<float, float>{-1, -1} : UiTestTexCorner(close[0]);
    };
    const FrameRectF frame = FrameGetFrameRect(id);
    const float cx = frame.x0 + 184, cy = frame.y0 + 90;  // the close box's middle
    EXPECT_EQ(image(), UiTestImageCorner(list, 0));
    MouseEvent(FrameMouseOnMove, 5, cx, cy, 0);
    EXPECT_EQ(image(), UiTestImageCorner(list, 1));
    MouseEvent(FrameMouseOnButtonDown, 0, cx, cy, 1);
    EXPECT_EQ(image(), UiTestImageCorner(list, 2));
    MouseEvent(FrameMouseOnMove, 5, cx - 40, cy, 1);
    EXPECT_EQ(image(), UiTestImageCorner(list, 0));
    MouseEvent(FrameMouseOnButtonUp, 0, cx - 40, cy, 0);
    EXPECT_TRUE(FrameIsValid(id));
    MouseEvent(FrameMouseOnMove, 5, cx, cy, 0);
    MouseEvent(FrameMouseOnButtonDown, 0, cx, cy, 1);
    MouseEvent(FrameMouseOnButtonUp, 0, cx, cy, 0);
    EXPECT_FALSE(FrameIsValid(id));  // the parent let the close through
    HandleClose(list);
}

// Dragging the title moves the dialog; the finished move is told the
// whole interface once, unless the dialog asks not to; a click on the
// title that moves nothing tells nothing.
TEST_F(UiCtl, AFinishedMoveIsBroadcastOnceUnlessTheDialogAsksNot) {
    FrameGetRoot()->mouse.flags = 0;
    std::vector<uint32_t> heard;
    uint32_t listener = FrameCreate(m_parent, 0, 9, FrmBaseProc, nullptr);
    FrameRegisterMsg(listener, UI_CTL_DLG_MSG_PLACEMENT_CHANGED);
    g_frmHooks[{listener, UI_CTL_DLG_MSG_PLACEMENT_CHANGED}] = [&](const FrameMsgHdr*, void* msg, void*) {
        heard.push_back(*static_cast<uint32_t*>(msg));
        return 0;
    };
    for (uint32_t flags : {0x41u, 0x45u}) {
        uint32_t id = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
        FrameSubclass(id, UiCtlDlgProc, flags);
        FrameSetPosition(id, {100, 100}, {200, 100});
        Redraw();
        const FrameRectF before = FrameGetFrameRect(id);
        const float x = before.x0 + 60, y = before.y1 - 10;  // on the title
        MouseEvent(FrameMouseOnMove, 5, x, y, 0);
        MouseEvent(FrameMouseOnButtonDown, 0, x, y, 1);
        MouseEvent(FrameMouseOnButtonUp, 0, x, y, 0);
        EXPECT_TRUE(heard.empty());
        MouseEvent(FrameMouseOnButtonDown, 0, x, y, 1);
        MouseEvent(FrameMouseOnMove, 5, x + 30, y - 20, 1);
        MouseEvent(FrameMouseOnMove, 5, x + 50, y - 40, 1);
        MouseEvent(FrameMouseOnButtonUp, 0, x + 50, y - 40, 0);
        Redraw();
        const FrameRectF after = FrameGetFrameRect(id);
        EXPECT_EQ(after.x0 - before.x0, 50) << flags;
        EXPECT_EQ(after.y1 - before.y1, -40) << flags;
        EXPECT_EQ(heard, flags == 0x41 ? std::vector<uint32_t>{id} : std::vector<uint32_t>{}) << flags;
        heard.clear();
        FrameDestroy(id);
    }
}

// A new colour redraws the dialog; the colour it has already does not.
TEST_F(UiCtl, ADialogRedrawsOnlyForANewColour) {
    uint32_t id = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
    FrameSubclass(id, UiCtlDlgProc, 0x59);
    FrameSetPosition(id, {0, 0}, {200, 100});
    Redraw();
    unsigned rebuilds = 0;
    g_frmHooks[{id, FRAME_MSG_DRAW_BACKGROUND}] = [&](const FrameMsgHdr*, void*, void*) {
        ++rebuilds;
        return 0;
    };
    uint32_t color = 0xBE3060C0;
    FrameSendMsg(id, UI_CTL_DLG_MSG_SET_COLOR, &color, nullptr);
    Redraw();
    EXPECT_EQ(rebuilds, 1u);
    FrameSendMsg(id, UI_CTL_DLG_MSG_SET_COLOR, &color, nullptr);
    Redraw();
    EXPECT_EQ(rebuilds, 1u);
    FrameDestroy(id);
}

// The page title: white text of style 8 inset from its title art.
TEST_F(UiCtl, APageTitleStandsOnItsArtWithinItsInsets) {
    uint32_t id = FrameCreate(m_parent, 0x24000, 1, UiCtlTitleProc, const_cast<char16_t*>(u"Graphics"), u"Title");
    FrameSetPosition(id, {0, 0}, {300, 40});
    TextUpdate(0);
    Redraw();
    EXPECT_TRUE(FrameHasClass(id, CtlTextProc));
    const FrameRectF insets = FrameGetClientInsets(id);
    EXPECT_EQ((UiTestExtent{insets.x0, insets.y0, insets.x1, insets.y1}), (UiTestExtent{12, 8, 12, 8}));
    std::vector<HGrModel> art = UiTestLayerModels(id, 2);
    ASSERT_EQ(art.size(), 1u);
    EXPECT_EQ(GrTestModelMaterial(art[0]).textures.at(0), UiTestArtName(164469));
    EXPECT_EQ(UiTestModelBounds(art[0]), (UiTestExtent{-12, -8, 288, 32}));  // the frame, from the client
    uintptr_t color = 0;
    FrameSendMsg(id, CTLTEXT_MSG_GET_COLOR, nullptr, &color);
    EXPECT_EQ(color, 0xFFFFFFFFu);
    std::u16string text;
    for (HGrModel model : UiTestLayerModels(id, 6))
        text += GrTestModelText(model);
    EXPECT_EQ(text, u"Graphics");
    FrameDestroy(id);
}

// A program view's scroll bars wear the game's scroll-bar skin.
TEST_F(UiCtl, AProgramViewsScrollBarsWearTheGameSkin) {
    CtlViewPageSpec spec{0, FrmBaseProc, nullptr};
    uint32_t view = FrameCreate(m_parent, CTL_VIEW_STYLE_SCROLL_ON_RIGHT, 1, UiCtlViewProc, &spec);
    g_frmMeasure[CtlViewGetPage(view)] = {80, 400};
    FrameSetPosition(view, {0, 0}, {100, 50});
    Redraw();
    const uint32_t bar = FrameGetChild(view, CTL_VIEW_CHILD_SCROLL_V);
    ASSERT_NE(bar, 0u);
    EXPECT_TRUE(FrameHasClass(bar, UiCtlScrollProc));
    FrameDestroy(view);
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
