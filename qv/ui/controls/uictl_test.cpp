// The least forms of the game's own controls: the control-instance template
// and its dispatcher, the message box with the game's skins, the network
// wait dialog, the dialog class and the fixed-text tool tip; the looks of
// the engine's controls and the shy text.
#include "qv/ui/controls/uictl.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlimg.h"
#include "engine/controls/ctllist.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctlpage.h"
#include "engine/controls/ctlscroll.h"
#include "engine/controls/ctlslider.h"
#include "engine/controls/ctltextsel.h"
#include "engine/gr/grtest.h"
#include "engine/event/event.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/framepriv.h"
#include "qv/const/constmission.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/uiart.h"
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
    // Moves the mouse over the middle of a frame, or away from every frame.
    static void Hover(uint32_t frameId) {
        if (!frameId) {
            MouseEvent(FrameMouseOnMove, 5, 1000, 700, 0);
            return;
        }
        const FrameRectF r = FrameGetFrameRect(frameId);
        MouseEvent(FrameMouseOnMove, 5, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, 0);
    }
    // The rectangles, from the frame's client corner, of the frame's art
    // models of one archive file in a content layer (any layer: -1).
    static std::vector<UiTestExtent> ArtIn(uint32_t frameId, uint32_t art, int layer = -1) {
        std::vector<UiTestExtent> found;
        for (unsigned l = 0; l < FRAME_CONTENT_LAYERS; ++l) {
            if (layer >= 0 && unsigned(layer) != l)
                continue;
            for (HGrModel model : UiTestLayerModels(frameId, l)) {
                const auto textures = GrTestModelMaterial(model).textures;
                if (!textures.empty() && textures[0] == UiTestArtName(art))
                    found.push_back(UiTestModelBounds(model));
            }
        }
        return found;
    }
    // The image corners of every model of the frame's content.
    static std::vector<std::pair<float, float>> ImageCorners(uint32_t frameId) {
        std::vector<std::pair<float, float>> corners;
        for (unsigned l = 0; l < FRAME_CONTENT_LAYERS; ++l)
            for (HGrModel model : UiTestLayerModels(frameId, l))
                corners.push_back(UiTestTexCorner(model));
        return corners;
    }
    // The colour the device drew a text in (0: not drawn).
    uint32_t TextColor(const std::u16string& text) {
        uint32_t color = 0;
        for (const GrTestDraw& draw : GrTestDrawn(m_device))
            if (draw.text == text)
                color = draw.color;
        return color;
    }
    static UiTestExtent Insets(uint32_t frameId) {
        const FrameRectF i = FrameGetClientInsets(frameId);
        return {i.x0, i.y0, i.x1, i.y1};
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

// The seconds the count-down shows (-1: another text).
int CountdownShown(const std::u16string& shown, const char16_t* message) {
    for (uint32_t left = 0; left <= 60; ++left)
        if (shown == TextBuildCoded(DLG_TIMEOUT_TEXT_ID,
                                    {message ? TextParam{TEXT_PARAM_CODED1, message}
                                             : TextParam{TEXT_PARAM_STR1, u""},
                                     {TEXT_PARAM_NUM1, left}}))
            return int(left);
    return -1;
}

// Moves UI time on in the quarter seconds of a running game.
void RunSecond() {
    for (int quarter = 0; quarter < 4; ++quarter)
        FrameTimerUpdate(0.25f);
}

TEST_F(UiCtl, TheCountDownShowsEverySecondThenDeclinesOnce) {
    const char16_t* message = TextBuildCodedId(1144);
    const std::u16string kept(message);
    const uint32_t box = FrameCreate(m_parent, 0, 8, DlgTimeoutProc, const_cast<char16_t*>(message));
    EXPECT_NE(FrameTestStyles(box, 0x14000), 0u);
    DlgTimeoutStart(box, 15);
    std::vector<int> shown;
    FrameTimerUpdate(0.0f);  // the first step at once
    shown.push_back(CountdownShown(MessageText(box), kept.c_str()));
    for (int quarter = 0; quarter < 4 * 15 && FrameIsValid(box); ++quarter) {
        EXPECT_EQ(TakeIds(), std::vector<uint32_t>{});
        FrameTimerUpdate(0.25f);
        if (FrameIsValid(box) && CountdownShown(MessageText(box), kept.c_str()) != shown.back())
            shown.push_back(CountdownShown(MessageText(box), kept.c_str()));
    }
    EXPECT_EQ(shown, (std::vector<int>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{DLG_MSG_NOTIFY_NO});
    EXPECT_FALSE(FrameIsValid(box));
    RunSecond();
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{});
}

TEST_F(UiCtl, ALateCountDownSkipsNumbersAndItsOwnerMayEndItFromTheDecline) {
    const uint32_t box = FrameCreate(m_parent, 0, 8, DlgTimeoutProc, nullptr);
    DlgTimeoutStart(box, 5);
    FrameTimerUpdate(0.0f);
    EXPECT_EQ(CountdownShown(MessageText(box), nullptr), 5);
    // The one-second timer comes two seconds late, as after a stall.
    FrameKillTimer(box, 5);
    FrameMsgTimer late{5, 3.0f};
    FrameSendInternal(FrameFromId(box), FRAME_MSG_TIMER, &late, nullptr);
    EXPECT_EQ(CountdownShown(MessageText(box), nullptr), 2);
    RunSecond();
    EXPECT_EQ(CountdownShown(MessageText(box), nullptr), 1);
    m_answer = [](const FrameMsgNotify& notify) {
        if (notify.notifyId == DLG_MSG_NOTIFY_NO)
            FrameDestroy(notify.childId);
    };
    RunSecond();
    EXPECT_FALSE(FrameIsValid(box));
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{DLG_MSG_NOTIFY_NO});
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

// Dragging the title moves the dialog, placed by a form as the options
// window is; the finished move is told the whole interface once, unless
// the dialog asks not to; a click on the title that moves nothing tells
// nothing.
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
        const FrameFormControl control{1, 100, 100, 200, 100, FRAME_FORM_L | FRAME_FORM_T, 0, 0};
        FrameRegisterForm(m_parent, u"UiCtlTestDialog", {800, 600}, 1, &control);
        Redraw();
        const FrameRectF before = FrameGetFrameRect(id);
        EXPECT_EQ(before.x1 - before.x0, 200);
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

// A tip's frame art, fill and close box by its flags and colour; a colour
// without alpha is no colour at all.
TEST_F(UiCtl, ATipDrawsItsFrameFillAndCloseBox) {
    struct Case {
        uint32_t flags, color;
        uint32_t art;
        bool fill;
        float top;  // inset
        bool close;
    };
    const Case cases[] = {
        {0, 0, 143005, false, 9, false},
        {0, 0x00FF0000, 143005, false, 9, false},
        {0, 0xC0203040, 284000, true, 9, false},
        {UI_CTL_TIP_FLAG_CLOSE, 0, 143005, false, 20, true},
    };
    for (const Case& c : cases) {
        uint32_t tip = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
        FrameSubclass(tip, UiCtlTipProc, c.flags);
        FrameSetPosition(tip, {0, 0}, {120, 60});
        if (c.color)
            FrameSendMsg(tip, UI_CTL_TIP_MSG_SET_COLOR, const_cast<uint32_t*>(&c.color), nullptr);
        Redraw();
        const FrameRectF insets = FrameGetClientInsets(tip);
        EXPECT_EQ((UiTestExtent{insets.x0, insets.y0, insets.x1, insets.y1}), (UiTestExtent{7, 9, 7, c.top}));
        auto inFrame = [&](HGrModel model) {
            UiTestExtent e = UiTestModelBounds(model);
            return UiTestExtent{e.x0 + insets.x0, e.y0 + insets.y0, e.x1 + insets.x0, e.y1 + insets.y0};
        };
        std::vector<HGrModel> art = UiTestLayerModels(tip, 1);
        ASSERT_EQ(art.size(), 1u) << c.color;
        EXPECT_EQ(GrTestModelMaterial(art[0]).textures.at(0), UiTestArtName(c.art)) << c.color;
        EXPECT_EQ(inFrame(art[0]), (UiTestExtent{0, 0, 120, 60}));
        std::vector<HGrModel> fill = UiTestLayerModels(tip, 0);
        ASSERT_EQ(fill.size(), c.fill ? 1u : 0u) << c.color;
        if (c.fill) {
            EXPECT_EQ(inFrame(fill[0]), (UiTestExtent{2, 2, 118, 58}));
            EXPECT_EQ(GrTestModelMaterial(fill[0]).flags, 992u);
        }
        std::vector<HGrModel> close = UiTestLayerModels(tip, 2);
        ASSERT_EQ(close.size(), c.close ? 1u : 0u);
        if (c.close)
            EXPECT_EQ(inFrame(close[0]), (UiTestExtent{100, 40, 116, 56}));
        // The close box is a non-client part only where it is drawn.
        for (FramePoint at : {FramePoint{100, 40}, FramePoint{115.5f, 55.5f}, FramePoint{99.5f, 50},
                              FramePoint{110, 56}}) {
            int part = FRAME_ELEMENT_NONE;
            FrameMsgHitTest hit{at.x, at.y, 120, 60, &part};
            FrameSendInternal(FrameFromId(tip), FRAME_MSG_HIT_TEST, &hit, nullptr);
            const bool inBox = at.x >= 100 && at.x < 116 && at.y >= 40 && at.y < 56;
            EXPECT_EQ(part, c.close && inBox ? FRAME_ELEMENT_CLOSE : FRAME_ELEMENT_NONE) << at.x << "," << at.y;
        }
        FrameDestroy(tip);
    }
    // The colour it has already does not redraw the tip.
    uint32_t tip = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
    FrameSubclass(tip, UiCtlTipProc, 0);
    FrameSetPosition(tip, {0, 0}, {120, 60});
    Redraw();
    unsigned rebuilds = 0;
    g_frmHooks[{tip, FRAME_MSG_DRAW_BACKGROUND}] = [&](const FrameMsgHdr*, void*, void*) {
        ++rebuilds;
        return 0;
    };
    uint32_t color = 0xC0203040;
    for (int i = 0; i < 2; ++i) {
        FrameSendMsg(tip, UI_CTL_TIP_MSG_SET_COLOR, &color, nullptr);
        Redraw();
    }
    EXPECT_EQ(rebuilds, 1u);
    FrameDestroy(tip);
}

// A framed background's art, layer and insets by its flags.
TEST_F(UiCtl, AFramedBackgroundPicksItsArtByItsFlags) {
    struct Case {
        uint32_t flags;
        uint32_t art;
        unsigned layer;
        UiTestExtent insets;
        uint32_t tint;
    };
    const Case cases[] = {
        {0x00, 134698, 0, {6, 4, 6, 4}, 0xFFFFFFFF},
        {0x02, 134696, 0, {6, 4, 6, 4}, 0xFFFFFFFF},
        {0x06, 134696, 0, {6, 4, 6, 4}, 0xFFFFFFFF},
        {0x04, 134697, 0, {6, 4, 6, 4}, 0xFFFFFFFF},
        {0x10, 191395, 0, {6, 4, 6, 4}, 0xFFFFFFFF},
        {0x0A, 156340, 0, {4, 9, 4, 10}, 0xFFFFFFFF},
        {0x23, 144524, 9, {0, 0, 0, 0}, 0x80FFFFFF},
        {0x20, 134698, 0, {6, 4, 6, 4}, 0x80FFFFFF},
    };
    for (const Case& c : cases) {
        uint32_t id = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
        FrameSubclass(id, UiCtlBackgroundProc, c.flags);
        FrameSetPosition(id, {0, 0}, {100, 80});
        Redraw();
        const FrameRectF insets = FrameGetClientInsets(id);
        EXPECT_EQ((UiTestExtent{insets.x0, insets.y0, insets.x1, insets.y1}), c.insets) << c.flags;
        std::vector<HGrModel> art = UiTestLayerModels(id, c.layer);
        ASSERT_EQ(art.size(), 1u) << c.flags;
        EXPECT_EQ(GrTestModelMaterial(art[0]).textures.at(0), UiTestArtName(c.art)) << c.flags;
        EXPECT_EQ(GrTestModelColor(art[0]), c.tint) << c.flags;
        const UiTestExtent e = UiTestModelBounds(art[0]);
        EXPECT_EQ((UiTestExtent{e.x0 + insets.x0, e.y0 + insets.y0, e.x1 + insets.x0, e.y1 + insets.y0}),
                  (UiTestExtent{0, 0, 100, 80}))
            << c.flags;
        // An overlay draws nothing while only layer 0 is rebuilt.
        if (c.flags & UI_CTL_BACKGROUND_OVERLAY) {
            FrameInvalidateLayers(id, 0x1);
            Redraw();
            EXPECT_EQ(UiTestLayerModels(id, 9).size(), 1u);  // kept from before
            EXPECT_TRUE(UiTestLayerModels(id, 0).empty());
        }
        FrameDestroy(id);
    }
}

// The button's look by skin, style and state, as the player meets it: the
// mouse over it and pressing it through the mouse router.
TEST_F(UiCtl, AButtonWearsItsArtCheckImageInsetsAndLabelByState) {
    FrameGetRoot()->mouse.flags = 0;
    constexpr uint32_t FRAMED = UI_CTL_BTN_STYLE_FRAMED, CHECK = CTLBTN_STYLE_CHECKBOX, ALT = 0x4000;
    struct Case {
        bool compact;
        uint32_t styles;
        bool enabled, checked, pushed, hover;
        uint32_t art;  // 0: none
        unsigned checkImage;  // 9: no check image
        UiTestExtent insets;
    };
    const UiTestExtent standard{10, 11, 10, 9}, standardDown{11, 10, 9, 10};
    const UiTestExtent compact{6, 5, 8, 6}, compactDown{6, 4, 8, 7}, none{0, 0, 0, 0};
    const Case cases[] = {
        {false, FRAMED, true, false, false, false, 134705, 9, standard},
        {false, FRAMED, true, false, false, true, 134705, 9, standard},
        {false, FRAMED, true, false, true, true, 134704, 9, standardDown},
        {false, FRAMED, false, false, false, false, 134703, 9, standard},
        {false, FRAMED, false, false, false, true, 134703, 9, standard},  // no hover while disabled
        {false, FRAMED | ALT, true, false, false, false, 134702, 9, standard},
        {false, FRAMED | ALT, true, false, true, true, 195338, 9, standardDown},
        {true, FRAMED, true, false, false, false, 134709, 9, compact},
        {true, FRAMED, true, false, true, true, 134708, 9, compactDown},
        {true, FRAMED, false, false, false, false, 134707, 9, compact},
        // Check boxes: no framed look, but their check image and label.
        {false, CHECK, true, false, false, false, 0, 0, none},
        {false, CHECK, true, false, true, true, 0, 1, none},
        {false, CHECK, true, true, false, false, 0, 2, none},
        {false, CHECK, true, true, true, true, 0, 3, none},
        {false, CHECK, false, true, false, false, 0, 4, none},
        {false, CHECK, false, false, false, false, 0, 5, none},
    };
    HFrameImageList checks = FrameImageListCreate(17, 7, 18, {21, 21}, {128, 32}, UiTestArtName(134699).c_str(), 6);
    for (const Case& c : cases) {
        std::ostringstream at;
        at << std::hex << c.styles << " compact " << c.compact << " enabled " << c.enabled << " checked "
           << c.checked << " pushed " << c.pushed << " hover " << c.hover;
        uint32_t btn = FrameCreate(m_parent, c.styles, 1, UiCtlBtnProc, const_cast<char16_t*>(u"Go"));
        if (c.compact)
            FrameSetSubclassFlags(btn, UiCtlBtnProc, UI_CTL_BTN_FLAG_COMPACT, 0);
        FrameSetPosition(btn, {100, 100}, {120, 32});
        if (c.checked)
            CtlSendValue71(btn, 1);
        FrameEnable(btn, c.enabled);
        TextUpdate(0);
        Redraw();
        const FrameRectF r = FrameGetFrameRect(btn);
        if (c.hover || c.pushed)
            MouseEvent(FrameMouseOnMove, 5, r.x0 + 60, r.y0 + 16, 0);
        if (c.pushed)
            MouseEvent(FrameMouseOnButtonDown, 0, r.x0 + 60, r.y0 + 16, 1);
        GrTestClearDrawn(m_device);
        Redraw();
        const FrameRectF insets = FrameGetClientInsets(btn);
        EXPECT_EQ((UiTestExtent{insets.x0, insets.y0, insets.x1, insets.y1}), c.insets) << at.str();
        std::vector<HGrModel> art = UiTestLayerModels(btn, 0);
        const bool lit = c.art && c.hover && c.enabled;
        ASSERT_EQ(art.size(), c.art ? (lit ? 2u : 1u) : 0u) << at.str();
        if (c.art) {
            EXPECT_EQ(GrTestModelMaterial(art[0]).textures.at(0), UiTestArtName(c.art)) << at.str();
            // Over the whole button, placed from its client corner.
            const UiTestExtent e = UiTestModelBounds(art[0]);
            EXPECT_EQ((UiTestExtent{e.x0 + insets.x0, e.y0 + insets.y0, e.x1 + insets.x0, e.y1 + insets.y0}),
                      (UiTestExtent{0, 0, 120, 32}))
                << at.str();
        }
        if (lit)
            EXPECT_EQ(GrTestModelMaterial(art[1]).textures.at(0), UiTestArtName(134700)) << at.str();
        std::vector<HGrModel> image = UiTestLayerModels(btn, 4);
        ASSERT_EQ(image.size(), c.checkImage == 9 ? 0u : 1u) << at.str();
        if (!image.empty())
            EXPECT_EQ(UiTestTexCorner(image[0]), UiTestImageCorner(checks, c.checkImage)) << at.str();
        // The label as drawn: white, grey while disabled.
        uint32_t label = 0;
        for (const GrTestDraw& draw : GrTestDrawn(m_device))
            if (draw.text == u"Go")
                label = draw.color;
        EXPECT_EQ(label, c.enabled ? 0xFFFFFFFFu : 0xFFA0A0A0u) << at.str();
        if (c.pushed)
            MouseEvent(FrameMouseOnButtonUp, 0, r.x0 + 300, r.y0 + 16, 0);
        MouseEvent(FrameMouseOnMove, 5, 1000, 700, 0);
        FrameDestroy(btn);
    }
    HandleClose(checks);
    // Check images measure 18 x 18 with a gap of 4, cut at 21 though they are.
    uint32_t box = FrameCreate(m_parent, CHECK, 1, UiCtlBtnProc, nullptr);
    float metrics[3] = {};
    FrameSendMsg(box, CTLBTN_MSG_CHECK_METRICS, nullptr, metrics);
    EXPECT_EQ(std::vector<float>(metrics, metrics + 3), (std::vector<float>{18, 18, 4}));
    FrameDestroy(box);
}

// A blinking button's label goes grey on the engine's hidden beat, though
// the button stays enabled, and white again when the blinking stops.
TEST_F(UiCtl, ABlinkingButtonsLabelTurnsGreyOnItsHiddenBeat) {
    uint32_t btn = FrameCreate(m_parent, UI_CTL_BTN_STYLE_FRAMED, 1, UiCtlBtnProc, const_cast<char16_t*>(u"Go"));
    FrameSetPosition(btn, {100, 100}, {120, 32});
    auto label = [&] {
        GrTestClearDrawn(m_device);
        Redraw();
        uint32_t color = 0;
        for (const GrTestDraw& draw : GrTestDrawn(m_device))
            if (draw.text == u"Go")
                color = draw.color;
        return color;
    };
    TextUpdate(0);
    EXPECT_EQ(label(), 0xFFFFFFFFu);
    float period = 0.5f;
    FrameSendMsg(btn, CTLBTN_MSG_BLINK, &period, nullptr);
    EXPECT_TRUE(FrameIsEnabled(btn));
    EXPECT_EQ(label(), 0xFFA0A0A0u);
    period = 0;
    FrameSendMsg(btn, CTLBTN_MSG_BLINK, &period, nullptr);
    EXPECT_EQ(label(), 0xFFFFFFFFu);
    FrameDestroy(btn);
}

// The minimum widths are the button's content's: its insets (20 across)
// come on top.
TEST_F(UiCtl, AButtonIsAtLeastAsWideAsItsClassAsks) {
    struct Case {
        uint32_t flags;
        float width;
    };
    const Case cases[] = {{UI_CTL_BTN_FLAG_MIN_WIDTH_100, 120}, {UI_CTL_BTN_FLAG_MIN_WIDTH_120, 140},
                          {UI_CTL_BTN_FLAG_MIN_WIDTH_100 | UI_CTL_BTN_FLAG_MIN_WIDTH_120, 120}};
    for (const Case& c : cases) {
        uint32_t btn = FrameCreate(m_parent, UI_CTL_BTN_STYLE_FRAMED, 1, UiCtlBtnProc, nullptr);
        const float plain = FrameCalcSize(btn, {500, 500}).w;
        EXPECT_LT(plain, 100);
        FrameSetSubclassFlags(btn, UiCtlBtnProc, c.flags, 0);
        FrameInvalidateSize(btn);
        EXPECT_EQ(FrameCalcSize(btn, {500, 500}).w, c.width) << c.flags;
        FrameDestroy(btn);
    }
}

// A framed button: disabled, a click over it reaches the frame below;
// enabled, it clicks and its notification reaches the page, and control
// messages to the frame reach the button.
TEST_F(UiCtl, AFramedButtonLetsClicksThroughWhileDisabled) {
    FrameGetRoot()->mouse.flags = 0;
    uint32_t below = FrameCreate(m_parent, 0, 2, FrmBaseProc, nullptr);
    FrameSetPosition(below, {50, 50}, {300, 200});
    uint32_t framed = FrameCreate(m_parent, 0, 3, UiCtlFramedBtnProc, const_cast<char16_t*>(u"Trade"));
    FrameSetPosition(framed, {100, 100}, {120, 40});
    const uint32_t button = FrameGetChild(framed, 0);
    ASSERT_NE(button, 0u);
    EXPECT_TRUE(FrameHasClass(framed, UiCtlTipProc));
    EXPECT_TRUE(FrameHasClass(button, UiCtlBtnProc));
    EXPECT_EQ(FrameTestStyles(button, 0xFFF), 0x280u);
    const FrameRectF insets = FrameGetClientInsets(framed);
    EXPECT_EQ((UiTestExtent{insets.x0, insets.y0, insets.x1, insets.y1}), (UiTestExtent{5, 7, 5, 7}));
    Redraw();
    const FrameRectF r = FrameGetFrameRect(framed);
    auto click = [&] {
        MouseEvent(FrameMouseOnMove, 5, r.x0 + 60, r.y0 + 20, 0);
        MouseEvent(FrameMouseOnButtonDown, 0, r.x0 + 60, r.y0 + 20, 1);
        MouseEvent(FrameMouseOnButtonUp, 0, r.x0 + 60, r.y0 + 20, 0);
    };
    FrameEnable(framed, 0);
    EXPECT_FALSE(FrameIsEnabled(button));
    Redraw();
    g_frmLog.clear();
    click();
    EXPECT_NE(std::find(g_frmLog.begin(), g_frmLog.end(), FrmName(below) + ".base:34"), g_frmLog.end())
        << ::testing::PrintToString(g_frmLog);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{});
    FrameEnable(framed, 1);
    Redraw();
    click();
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{framed, CTLBTN_NOTIFY_CLICKED, 0}}));
    FrameSendMsg(framed, CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{CTLBTN_NOTIFY_CLICKED});
    FrameDestroy(framed);
    FrameDestroy(below);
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
        // A text as wide as it may be: the tip's bound or the room, whichever
        // is less; the tip's frame (7 on either side) lies around it.
        FrameSubclass(text, FillWidthProc, 0);
        const float bound = styles == UI_TIP_STYLE_NARROW ? 200 : styles == UI_TIP_STYLE_WIDE ? 600 : 400;
        EXPECT_EQ(FrameCalcSize(tip, FrameSize{1000, 500}).w, bound + 14) << styles;
        EXPECT_EQ(FrameCalcSize(tip, FrameSize{150, 500}).w, 150) << styles;
        FrameDestroy(tip);
    }
    uintptr_t word = 0;
    FrameMsgHdr hdr{1, FRAME_MSG_CREATE, &word, 0, 0, 0};
    FrameMsgCreate create{nullptr};
    EXPECT_ASSERT(UiTipProc(&hdr, &create, nullptr), "msg.createParam");
}

// What the looks answer the engine controls' look queries, word by word.
TEST_F(UiCtl, TheLooksAnswerTheControlsLookQueries) {
    struct Case {
        const char* what;
        FrameProc proc;
        uint32_t msgId;
        uintptr_t param;
        std::vector<float> words;  // after the procedure, if any
        FrameProc answered;        // null: none
    };
    const Case cases[] = {
        {"page", UiCtlPageProc, CTL_PAGE_MSG_METRICS, 0, {8, 0, -2, 26, 0}, UiCtlPageFrameProc},
        {"page, hidden tab row", UiCtlPageProc, CTL_PAGE_MSG_METRICS, 1, {0, 0, 0, 0, 0}, nullptr},
        {"list", UiCtlListProc, CTL_LIST_MSG_METRICS, 0, {4, 2, 4, 2, 2, 2}, UiCtlScrollProc},
        {"drop list", UiCtlDropListProc, CTL_DROPLIST_MSG_POPUP_METRICS, 0, {4, -4, 5, -5}, UiCtlDropListPopupProc},
        {"slider", UiCtlSliderProc, CTL_SLIDER_MSG_METRICS, 0, {16, 32, 32}, nullptr},
        {"scroll bar", UiCtlScrollProc, CTL_SCROLL_MSG_METRICS, 0, {16, 16}, nullptr},
    };
    for (const Case& c : cases) {
        const uint32_t id = FrameCreate(m_parent, 0, 1, c.proc, nullptr);
        union {
            CtlPageMetrics page;
            CtlListMetrics list;
            CtlDropListPopupMetrics popup;
            float words[16];
        } out;
        std::fill(std::begin(out.words), std::end(out.words), 99.0f);
        FrameSendMsg(id, c.msgId, reinterpret_cast<void*>(c.param), &out);
        const bool hasProc = c.proc != UiCtlSliderProc && c.proc != UiCtlScrollProc;
        std::vector<float> words;
        const float* first = out.words;
        if (c.proc == UiCtlPageProc) {
            EXPECT_EQ(out.page.pageSkin, c.answered) << c.what;
            EXPECT_EQ(out.page.tabSkin, c.param ? nullptr : UiCtlPageTabProc) << c.what;
            first = &out.page.tabRowInset;
        } else if (c.proc == UiCtlListProc) {
            EXPECT_EQ(out.list.scrollSkin, c.answered) << c.what;
            first = &out.list.leftBorder;
        } else if (hasProc) {
            EXPECT_EQ(out.popup.popupProc, c.answered) << c.what;
            first = &out.popup.xOffset;
        }
        EXPECT_EQ(std::vector<float>(first, first + c.words.size()), c.words) << c.what;
        FrameDestroy(id);
    }
    // A bullet measures 10 x 10 whatever it is offered, 2 more across for
    // its inset.
    const uint32_t bullet = FrameCreate(m_parent, 0, 1, UiCtlBulletProc, nullptr);
    EXPECT_EQ(FrameCalcSize(bullet, {300, 300}).w, 12);
    EXPECT_EQ(FrameCalcSize(bullet, {300, 300}).h, 10);
    EXPECT_EQ(Insets(bullet), (UiTestExtent{0, 0, 2, 0}));
    FrameDestroy(bullet);
}

// A slider wears the disabled art while disabled and the enabled art again
// as soon as it is enabled.
TEST_F(UiCtl, ASliderWearsItsArtByWhetherItIsEnabled) {
    CtlSliderRange range{0, 10};
    const uint32_t slider = FrameCreate(m_parent, 0, 1, UiCtlSliderProc, &range);
    FrameSetPosition(slider, {0, 0}, {200, 32});
    for (bool enabled : {true, false, true}) {
        FrameEnable(slider, enabled);
        Redraw();
        EXPECT_EQ(ArtIn(slider, 205451).size(), enabled ? 1u : 0u) << enabled;
        EXPECT_EQ(ArtIn(slider, 205452).size(), enabled ? 1u : 0u) << enabled;
        EXPECT_EQ(ArtIn(slider, 134729).size(), enabled ? 0u : 1u) << enabled;
        EXPECT_EQ(ArtIn(slider, 134730).size(), enabled ? 0u : 1u) << enabled;
    }
    // The thumb is one 32 x 32 cell.
    const std::vector<UiTestExtent> thumb = ArtIn(slider, 205452);
    ASSERT_EQ(thumb.size(), 1u);
    EXPECT_EQ(thumb[0].x1 - thumb[0].x0, 32);
    FrameDestroy(slider);
}

// The arrow under a held button shows its pressed image, the other its
// plain one; a horizontal bar (style 0x2000) wears the other art set.
TEST_F(UiCtl, AScrollBarShowsThePressedArrowAndItsArtSet) {
    FrameGetRoot()->mouse.flags = 0;
    struct Case {
        uint32_t styles;
        bool pressFar, pressNear;
        unsigned farImage, nearImage;
    };
    const Case cases[] = {
        {0, false, false, 1, 0},
        {0, true, false, 3, 0},
        {0, false, true, 1, 2},
        {CTL_SCROLL_STYLE_HORIZONTAL, true, false, 3, 0},
    };
    for (const Case& c : cases) {
        const bool horizontal = c.styles & CTL_SCROLL_STYLE_HORIZONTAL;
        const uint32_t arrowsArt = horizontal ? 134724 : 134723;
        HFrameImageList arrows =
            FrameImageListCreate(17, 7, 18, {16, 16}, {64, 16}, UiTestArtName(arrowsArt).c_str(), 4);
        const uint32_t bar = FrameCreate(m_parent, c.styles, 1, UiCtlScrollProc, nullptr);
        FrameSetPosition(bar, {50, 50}, horizontal ? FrameSize{100, 16} : FrameSize{16, 100});
        CtlScrollRange range{0, 100};
        FrameSendMsg(bar, CTL_SCROLL_MSG_SET_RANGE, &range, nullptr);
        FrameSendMsg(bar, CTL_SCROLL_MSG_SET_PAGE, reinterpret_cast<void*>(uintptr_t(10)), nullptr);
        Redraw();
        // The far arrow is at the bottom (vertical) or the right.
        const FrameRectF r = FrameGetFrameRect(bar);
        const float farX = horizontal ? r.x1 - 8 : r.x0 + 8, farY = r.y0 + 8;
        const float nearX = r.x0 + 8, nearY = horizontal ? r.y0 + 8 : r.y1 - 8;
        if (c.pressFar || c.pressNear) {
            MouseEvent(FrameMouseOnMove, 5, c.pressFar ? farX : nearX, c.pressFar ? farY : nearY, 0);
            MouseEvent(FrameMouseOnButtonDown, 0, c.pressFar ? farX : nearX, c.pressFar ? farY : nearY, 1);
        }
        Redraw();
        std::vector<std::pair<float, float>> farCorner, nearCorner;
        for (unsigned l = 0; l < FRAME_CONTENT_LAYERS; ++l)
            for (HGrModel model : UiTestLayerModels(bar, l)) {
                const auto textures = GrTestModelMaterial(model).textures;
                if (textures.empty() || textures[0] != UiTestArtName(arrowsArt))
                    continue;
                const UiTestExtent e = UiTestModelBounds(model);
                const bool isFar = horizontal ? e.x0 > 50 : e.y0 < 50;
                (isFar ? farCorner : nearCorner).push_back(UiTestTexCorner(model));
            }
        const std::string at = std::to_string(c.styles) + " far " + std::to_string(c.pressFar) + " near " +
                               std::to_string(c.pressNear);
        ASSERT_EQ(farCorner.size(), 1u) << at;
        ASSERT_EQ(nearCorner.size(), 1u) << at;
        EXPECT_EQ(farCorner[0], UiTestImageCorner(arrows, c.farImage)) << at;
        EXPECT_EQ(nearCorner[0], UiTestImageCorner(arrows, c.nearImage)) << at;
        EXPECT_EQ(ArtIn(bar, horizontal ? 134726 : 134725).size(), 1u) << at;  // thumb
        EXPECT_EQ(ArtIn(bar, horizontal ? 134728 : 134727).size(), 1u) << at;  // track
        if (c.pressFar || c.pressNear)
            MouseEvent(FrameMouseOnButtonUp, 0, 1000, 700, 0);
        Hover(0);
        FrameDestroy(bar);
        HandleClose(arrows);
    }
}

// The shown page's tab wears the checked art and sits its text 2 lower;
// choosing the other page swaps both tabs. A hidden single tab has no look.
TEST_F(UiCtl, TabsSwapTheirArtAndInsetsWithThePage) {
    const uint32_t pages = FrameCreate(m_parent, 0, 1, UiCtlPageProc, nullptr);
    FrameSetPosition(pages, {0, 0}, {300, 200});
    CtlPageAdd(pages, u"One", 0, 0, FrmBaseProc, nullptr);
    CtlPageAdd(pages, u"Two", 0, 1, FrmBaseProc, nullptr);
    FrameSendMsg(pages, CTL_PAGE_MSG_DISABLE_TAB, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    TextUpdate(0);
    const uint32_t tabs[2] = {FrameGetChild(pages, ~0u), FrameGetChild(pages, ~1u)};
    ASSERT_TRUE(tabs[0] && tabs[1]);
    const UiTestExtent shown{16, 12, 16, 4}, hidden{16, 14, 16, 2};
    for (uint32_t current : {0u, 1u}) {
        FrameSendMsg(pages, CTL_PAGE_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(current)), nullptr);
        GrTestClearDrawn(m_device);
        Redraw();
        for (uint32_t t = 0; t < 2; ++t) {
            EXPECT_EQ(ArtIn(tabs[t], 134721, 0).size(), t == current ? 1u : 0u) << current << t;
            EXPECT_EQ(ArtIn(tabs[t], 134722, 0).size(), t == current ? 0u : 1u) << current << t;
            EXPECT_EQ(Insets(tabs[t]), t == current ? shown : hidden) << current << t;
        }
        const uint32_t page = uint32_t(CtlQueryIndexed74(pages, current));
        EXPECT_EQ(ArtIn(page, 134720, 0).size(), 1u);
        EXPECT_EQ(Insets(page), (UiTestExtent{8, 8, 8, 12}));
        // The disabled tab's text is grey.
        EXPECT_EQ(TextColor(u"One"), 0xFFFFFFFFu);
        EXPECT_EQ(TextColor(u"Two"), 0xFFA0A0A0u);
    }
    FrameDestroy(pages);

    // A control that hides its single tab gives its page no look at all.
    const uint32_t single = FrameCreate(m_parent, CTL_PAGE_STYLE_HIDE_SINGLE_TAB, 1, UiCtlPageProc, nullptr);
    FrameSetPosition(single, {0, 0}, {300, 200});
    const uint32_t only = CtlPageAdd(single, u"One", 0, 0, FrmBaseProc, nullptr);
    Redraw();
    EXPECT_FALSE(FrameHasClass(only, UiCtlPageFrameProc));
    EXPECT_EQ(ArtIn(only, 134720).size(), 0u);
    EXPECT_EQ(Insets(only), (UiTestExtent{0, 0, 0, 0}));
    FrameDestroy(single);
}

// A list draws its rows in their colours, the selected one inside the
// selection border, and scrolls with the game's bar.
TEST_F(UiCtl, AListColoursItsRowsAndBordersTheSelection) {
    const uint32_t list = FrameCreate(m_parent, 0, 1, UiCtlListProc, nullptr);
    FrameSetPosition(list, {0, 0}, {200, 300});
    const std::pair<const char16_t*, uint32_t> rows[] = {
        {u"Alpha", 0}, {u"Bravo", CTL_LIST_STATE_DISABLED}, {u"Charlie", 0}};
    for (auto [text, state] : rows) {
        CtlListItem item{};
        item.fieldMask = CtlListItem::FIELD_TEXT | CtlListItem::FIELD_STATE;
        item.text = const_cast<char16_t*>(text);
        item.state = state;
        CtlListAddRow(list, &item);
    }
    FrameSendMsg(list, CTL_LIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(2)), nullptr);
    TextUpdate(0);
    GrTestClearDrawn(m_device);
    Redraw();
    EXPECT_EQ(TextColor(u"Alpha"), 0xFFF0F0F0u);
    EXPECT_EQ(TextColor(u"Bravo"), 0xFFA0A0A0u);
    EXPECT_EQ(TextColor(u"Charlie"), 0xFFFFEAB8u);
    EXPECT_EQ(ArtIn(list, UI_ART_SELECTED_FILE_ID, 4).size(), 1u);
    const uint32_t bar = FrameGetChild(list, 0);
    ASSERT_NE(bar, 0u);
    EXPECT_TRUE(FrameHasClass(bar, UiCtlScrollProc));
    FrameDestroy(list);
}

// A selectable text item: grey while disabled, else yellow while selected;
// the border while selected, or selectable under the mouse.
TEST_F(UiCtl, ATextItemColoursItsTextAndBordersItsState) {
    FrameGetRoot()->mouse.flags = 0;
    struct Case {
        bool enabled, selectable, selected, hover;
        uint32_t color, border;  // border: 0 none
    };
    const Case cases[] = {
        {true, true, false, false, 0xFFF0F0F0, 0},
        {true, true, false, true, 0xFFF0F0F0, UI_ART_HIGHLIGHT_FILE_ID},
        {true, false, false, true, 0xFFF0F0F0, 0},
        {true, true, true, false, 0xFFFFEAB8, UI_ART_SELECTED_FILE_ID},
        {false, true, true, false, 0xFFA0A0A0, UI_ART_SELECTED_FILE_ID},
    };
    for (const Case& c : cases) {
        const uint32_t item = FrameCreate(m_parent, 0, 1, UiCtlTextItemProc, nullptr);
        FrameSendMsg(item, CTLTEXTSEL_MSG_SET_PLAIN, const_cast<char16_t*>(u"Item"), nullptr);
        FrameSendMsg(item, CTLTEXTSEL_MSG_SET_SELECTABLE, reinterpret_cast<void*>(uintptr_t(c.selectable)),
                     nullptr);
        if (c.selected)
            FrameSendMsg(item, CTLTEXTSEL_MSG_SELECT, nullptr, nullptr);
        FrameEnable(item, c.enabled);
        FrameSetPosition(item, {100, 100}, {120, 20});
        Redraw();
        Hover(c.hover ? item : 0);
        GrTestClearDrawn(m_device);
        FrameInvalidate(item);
        Redraw();
        const std::string at = std::to_string(c.enabled) + std::to_string(c.selectable) +
                               std::to_string(c.selected) + std::to_string(c.hover);
        EXPECT_EQ(TextColor(u"Item"), c.color) << at;
        EXPECT_EQ(Insets(item), (UiTestExtent{1, 2, 1, 0})) << at;
        size_t borders = 0;
        for (uint32_t art : {UI_ART_SELECTED_FILE_ID, UI_ART_HIGHLIGHT_FILE_ID, UI_ART_HIGHLIGHT_SELECTED_FILE_ID})
            borders += ArtIn(item, art).size();
        EXPECT_EQ(borders, c.border ? 1u : 0u) << at;
        if (c.border)
            EXPECT_EQ(ArtIn(item, c.border, 5).size(), 1u) << at;
        Hover(0);
        FrameDestroy(item);
    }
}

// A label in text style 8, padded by half its font's height with style
// PADDED.
TEST_F(UiCtl, ALabelIsPaddedByHalfItsFontWithItsStyle) {
    for (uint32_t styles : {0u, uint32_t(UI_CTL_LABEL_STYLE_PADDED)}) {
        const uint32_t label = FrameCreate(m_parent, styles, 1, UiCtlLabelProc, const_cast<char16_t*>(u"Head"));
        const float half = styles ? FrameGetFontHeight(label) / 2 : 0;
        EXPECT_GT(FrameGetFontHeight(label), 0);
        EXPECT_EQ(Insets(label), (UiTestExtent{0, half, 0, half}));
        FrameDestroy(label);
    }
}

// A bullet set to 0 shows its second image, any other value its first; an
// expand button shows image 2 when checked plus 1 under the mouse.
TEST_F(UiCtl, BulletsAndExpandButtonsShowTheirImageByState) {
    FrameGetRoot()->mouse.flags = 0;
    HFrameImageList bullets = FrameImageListCreate(2, 7, 18, {13, 13}, {32, 16}, UiTestArtName(108147).c_str(), 2);
    const uint32_t bullet = FrameCreate(m_parent, 0, 1, UiCtlBulletProc, nullptr);
    FrameSetPosition(bullet, {0, 0}, {10, 10});
    for (auto [value, image] : {std::pair{1u, 0u}, {0u, 1u}, {7u, 0u}}) {
        if (value != 1)
            FrameSendMsg(bullet, UI_CTL_BULLET_MSG_SET_VALUE, reinterpret_cast<void*>(uintptr_t(value)), nullptr);
        Redraw();
        const std::vector<std::pair<float, float>> corners = ImageCorners(bullet);
        ASSERT_EQ(corners.size(), 1u) << value;
        EXPECT_EQ(corners[0], UiTestImageCorner(bullets, image)) << value;
    }
    FrameDestroy(bullet);
    HandleClose(bullets);

    HFrameImageList expand = FrameImageListCreate(17, 7, 26, {16, 16}, {32, 32}, UiTestArtName(193142).c_str(), 4);
    for (bool checked : {false, true})
        for (bool hover : {false, true}) {
            const uint32_t btn = FrameCreate(m_parent, 0, 1, UiCtlBtnExpandProc, nullptr);
            EXPECT_EQ(FrameFromId(btn)->styles & UI_CTL_BTN_EXPAND_STYLES, UI_CTL_BTN_EXPAND_STYLES);
            FrameSetPosition(btn, {100, 100}, {16, 16});
            if (checked)
                CtlSendValue71(btn, 1);
            Redraw();
            Hover(hover ? btn : 0);
            Redraw();
            const std::vector<std::pair<float, float>> corners = ImageCorners(btn);
            ASSERT_EQ(corners.size(), 1u) << checked << hover;
            EXPECT_EQ(corners[0], UiTestImageCorner(expand, (checked ? 2 : 0) + (hover ? 1 : 0))) << checked << hover;
            EXPECT_EQ(Insets(btn), (UiTestExtent{0, 0, 0, 0}));
            Hover(0);
            FrameDestroy(btn);
        }
    HandleClose(expand);
}

// The box wears the open art while its pop-up is open, even disabled
// meanwhile; the highlight keeps 3 units off its edge; its text is white
// under the mouse and grey only while disabled.
TEST_F(UiCtl, ADropListWearsItsArtByStateAndHighlightsInside) {
    FrameGetRoot()->mouse.flags = 0;
    const uint32_t drop = FrameCreate(m_parent, 0x1300, 1, UiCtlDropListProc, const_cast<char16_t*>(u"One\0Two\0"));
    FrameSetPosition(drop, {100, 300}, {150, 32});
    TextUpdate(0);
    Redraw();
    EXPECT_EQ(Insets(drop), (UiTestExtent{14, 9, 36, 11}));
    const FrameRectF insets = FrameGetClientInsets(drop);
    EXPECT_EQ(ArtIn(drop, 134713, 0).size(), 1u);

    Hover(drop);
    GrTestClearDrawn(m_device);
    Redraw();
    const std::vector<UiTestExtent> box = ArtIn(drop, 134713, 0), lit = ArtIn(drop, 134700);
    ASSERT_EQ(box.size(), 1u);
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_EQ(lit[0], (UiTestExtent{box[0].x0 + 3, box[0].y0 + 3, box[0].x1 - 3, box[0].y1 - 3}));
    EXPECT_EQ((UiTestExtent{box[0].x0 + insets.x0, box[0].y0 + insets.y0, box[0].x1 + insets.x0,
                            box[0].y1 + insets.y0}),
              (UiTestExtent{0, 0, 150, 32}));
    EXPECT_EQ(TextColor(u"One"), 0xFFFFFFFFu);

    // Opened, then disabled: still the open art, its text grey.
    FrameMsgKey down{OS_KEY_DOWN, 0, 0};
    FrameSendInternal(FrameFromId(drop), FRAME_MSG_KEY_DOWN, &down, nullptr);
    ASSERT_TRUE(CtlDropListHasPopup(drop));
    const uint32_t popup = FrameGetChild(drop, CTL_LIST);
    ASSERT_NE(popup, 0u);
    EXPECT_TRUE(FrameHasClass(popup, UiCtlDropListPopupProc));
    EXPECT_TRUE(FrameHasClass(popup, UiCtlListProc));
    FrameEnable(drop, false);
    Hover(0);
    GrTestClearDrawn(m_device);
    Redraw();
    EXPECT_EQ(ArtIn(drop, 134715, 0).size(), 1u);
    EXPECT_EQ(ArtIn(drop, 300838).size(), 0u);
    EXPECT_EQ(ArtIn(popup, 134714).size(), 1u);
    EXPECT_EQ(Insets(popup), (UiTestExtent{4, 4, 4, 2}));
    FrameDestroy(drop);
    Redraw();
    // Closed and disabled: the disabled art.
    const uint32_t closed = FrameCreate(m_parent, 0x1300, 1, UiCtlDropListProc, nullptr);
    FrameSetPosition(closed, {100, 300}, {150, 32});
    FrameEnable(closed, false);
    Redraw();
    EXPECT_EQ(ArtIn(closed, 300838, 0).size(), 1u);
    FrameDestroy(closed);
}

// The shy text fades while the mouse is over its watched sibling or inside
// it, and only once it watches one.
TEST_F(UiCtl, AShyTextFadesWhileTheMouseIsOverItsWatchedSibling) {
    FrameGetRoot()->mouse.flags = 0;
    const uint32_t shy = FrameCreate(m_parent, 0, 1, UiCtlTextShyProc, const_cast<char16_t*>(u"Hint"));
    FrameSetPosition(shy, {0, 0}, {100, 20});
    const uint32_t watched = FrameCreate(m_parent, UI_CTL_BTN_STYLE_FRAMED, 5, UiCtlBtnProc, nullptr);
    FrameSetPosition(watched, {0, 100}, {100, 40});
    const uint32_t inside = FrameCreate(watched, 0, 1, UiCtlBtnProc, nullptr);
    FrameSetPosition(inside, {0, 0}, {40, 10});
    const uint32_t other = FrameCreate(m_parent, UI_CTL_BTN_STYLE_FRAMED, 6, UiCtlBtnProc, nullptr);
    FrameSetPosition(other, {0, 200}, {100, 40});
    Redraw();
    auto settle = [] {
        FrameRender(1);
        FrameRender(1);
    };
    auto watch = [&](intptr_t code) {
        FrameSendMsg(shy, UI_CTL_TEXT_SHY_MSG_WATCH, reinterpret_cast<void*>(code), nullptr);
    };
    // Nothing watched: the mouse over any sibling changes nothing.
    Hover(watched);
    settle();
    EXPECT_EQ(FrameGetOpacity(shy), 1);
    watch(9);  // no such sibling
    settle();
    EXPECT_EQ(FrameGetOpacity(shy), 1);
    // Watching the sibling under the mouse fades at once, over 0.2 s.
    watch(5);
    FrameRender(0.1f);
    EXPECT_GT(FrameGetOpacity(shy), 0.2f);
    EXPECT_LT(FrameGetOpacity(shy), 1);
    settle();
    EXPECT_FLOAT_EQ(FrameGetOpacity(shy), 0.2f);
    // Inside the watched frame is over it; the other sibling is not.
    Hover(inside);
    settle();
    EXPECT_FLOAT_EQ(FrameGetOpacity(shy), 0.2f);
    Hover(other);
    FrameRender(0.3f);  // back over 0.6 s
    EXPECT_LT(FrameGetOpacity(shy), 1);
    settle();
    EXPECT_EQ(FrameGetOpacity(shy), 1);
    // Watching the sibling under the mouse, then none: out and back.
    watch(6);
    settle();
    EXPECT_FLOAT_EQ(FrameGetOpacity(shy), 0.2f);
    watch(-1);
    settle();
    EXPECT_EQ(FrameGetOpacity(shy), 1);
    Hover(0);
    FrameDestroy(shy);
    FrameDestroy(watched);
    FrameDestroy(other);
}

namespace {

// A hint box's art by its look, its insets and its close button: drawn,
// hit and lit where it lies; the warning look wins over the third.
TEST_F(UiCtl, AHintBoxWearsItsLookAndItsCloseButton) {
    struct Case {
        uint32_t flags;
        uint32_t art, closeArt;
    };
    const Case cases[] = {
        {0, 151817, 0},
        {UI_CTL_HINT_FLAG_CLOSE, 151817, 151818},
        {UI_CTL_HINT_FLAG_WARNING | UI_CTL_HINT_FLAG_CLOSE, 151819, 151820},
        {UI_CTL_HINT_FLAG_THIRD | UI_CTL_HINT_FLAG_CLOSE, 344369, 151820},
        {UI_CTL_HINT_FLAG_WARNING | UI_CTL_HINT_FLAG_THIRD, 151819, 0},
    };
    FrameGetRoot()->mouse.flags = 0;
    for (const Case& c : cases) {
        const bool close = c.closeArt != 0;
        uint32_t hint = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
        FrameSubclass(hint, UiCtlHintProc, c.flags);
        FrameSetPosition(hint, {100, 100}, {120, 60});
        Hover(0);
        Redraw();
        EXPECT_EQ(Insets(hint), (UiTestExtent{10, 12, 10, close ? 26.0f : 12.0f})) << c.flags;
        const FrameRectF insets = FrameGetClientInsets(hint);
        auto inFrame = [&](HGrModel model) {
            UiTestExtent e = UiTestModelBounds(model);
            return UiTestExtent{e.x0 + insets.x0, e.y0 + insets.y0, e.x1 + insets.x0, e.y1 + insets.y0};
        };
        std::vector<HGrModel> art = UiTestLayerModels(hint, 1);
        ASSERT_EQ(art.size(), 1u) << c.flags;
        EXPECT_EQ(GrTestModelMaterial(art[0]).textures.at(0), UiTestArtName(c.art)) << c.flags;
        EXPECT_EQ(inFrame(art[0]), (UiTestExtent{0, 0, 120, 60}));
        std::vector<HGrModel> box = UiTestLayerModels(hint, 2);
        ASSERT_EQ(box.size(), close ? 1u : 0u) << c.flags;
        for (FramePoint at : {FramePoint{102, 34}, FramePoint{117.5f, 49.5f}, FramePoint{101.5f, 40},
                              FramePoint{110, 50}}) {
            int part = FRAME_ELEMENT_NONE;
            FrameMsgHitTest hit{at.x, at.y, 120, 60, &part};
            FrameSendInternal(FrameFromId(hint), FRAME_MSG_HIT_TEST, &hit, nullptr);
            const bool inBox = at.x >= 102 && at.x < 118 && at.y >= 34 && at.y < 50;
            EXPECT_EQ(part, close && inBox ? FRAME_ELEMENT_CLOSE : FRAME_ELEMENT_NONE) << at.x << "," << at.y;
        }
        if (close) {
            EXPECT_EQ(inFrame(box[0]), (UiTestExtent{102, 34, 118, 50}));
            EXPECT_EQ(GrTestModelMaterial(box[0]).textures.at(0), UiTestArtName(c.closeArt));
            HFrameImageList list =
                FrameImageListCreate(0, 7, 18, {16, 16}, {32, 16}, UiTestArtName(c.closeArt).c_str(), 2);
            EXPECT_EQ(UiTestTexCorner(box[0]), UiTestImageCorner(list, 0));
            // Lit under the mouse, before any press.
            const FrameRectF frame = FrameGetFrameRect(hint);
            MouseEvent(FrameMouseOnMove, 5, frame.x0 + 110, frame.y0 + 42, 0);
            Redraw();
            box = UiTestLayerModels(hint, 2);
            ASSERT_EQ(box.size(), 1u);
            EXPECT_EQ(UiTestTexCorner(box[0]), UiTestImageCorner(list, 1));
            HandleClose(list);
        }
        FrameDestroy(hint);
    }
}

}  // namespace

namespace {

constexpr uint32_t TIP_TEST_MSG = 0x10000f01;  // a UI message the content listens to

// A content that counts its compositions and shows the value of its
// record; message TIP_TEST_MSG carries a new value, a change recomposes.
struct CountingContent : UiTipContent {
    struct Param {
        UiTipFactoryParam base;
        uint32_t value;
        bool listens;
    };
    explicit CountingContent(const Param* p) : value(p->value), listens(p->listens) { ++s_live; }
    ~CountingContent() override { --s_live; }
    const char16_t* Compose() override {
        ++s_composed;
        return TextBuildCoded(47357, {{TEXT_PARAM_NUM1, value}});
    }
    int Handle(const CtlMsgHdr* hdr, void* msg, void*) override {
        if (hdr->msgId != TIP_TEST_MSG)
            return 0;
        const uint32_t next = *static_cast<const uint32_t*>(msg);
        const bool changed = next != value;
        value = next;
        return changed;
    }
    void ListMsgIds(CArray<uint32_t>* ids) override {
        if (listens)
            ids->Add(TIP_TEST_MSG);
    }
    static UiTipContent* Make(const UiTipFactoryParam* p) {
        return new CountingContent(reinterpret_cast<const Param*>(p));
    }
    uint32_t value;
    bool listens;
    static inline int s_live = 0, s_composed = 0;
};

// A live tip shows its composed text, composes again only when a message
// it listens to changes its value, and ends its content with itself.
TEST_F(UiCtl, AFactoryTipRecomposesOnlyWhenItsContentSaysSo) {
    for (bool listens : {true, false}) {
        CountingContent::s_composed = 0;
        CountingContent::Param param{{CountingContent::Make}, 5, listens};
        const uint32_t tip = FrameCreate(m_parent, 0, 1, UiTipFactoryProc, &param);
        ASSERT_TRUE(tip);
        EXPECT_EQ(CountingContent::s_live, 1);
        EXPECT_EQ(CountingContent::s_composed, 1);
        auto shown = [&] {
            CArray<char16_t> got;
            CtlTextMlGetCodedText(FrameGetChild(tip, 0), &got);
            return std::u16string(got.Ptr());
        };
        EXPECT_EQ(shown(), std::u16string(TextBuildCoded(47357, {{TEXT_PARAM_NUM1, 5u}})));
        for (uint32_t value : {5u, 9u, 9u}) {
            FrameBroadcastMsg(TIP_TEST_MSG, &value, nullptr);
        }
        // Reaches the content only when registered; one change, one composition.
        EXPECT_EQ(CountingContent::s_composed, listens ? 2 : 1) << listens;
        EXPECT_EQ(shown(), std::u16string(TextBuildCoded(47357, {{TEXT_PARAM_NUM1, listens ? 9u : 5u}})));
        // Sent straight to the tip, a message reaches the content either way.
        uint32_t value = 11;
        FrameSendMsg(tip, TIP_TEST_MSG, &value, nullptr);
        EXPECT_EQ(shown(), std::u16string(TextBuildCoded(47357, {{TEXT_PARAM_NUM1, 11u}})));
        // Its width is bounded as a fixed tip's.
        FrameSubclass(FrameGetChild(tip, 0), FillWidthProc, 0);
        EXPECT_EQ(FrameCalcSize(tip, FrameSize{1000, 500}).w, 400 + 14);
        FrameDestroy(tip);
        EXPECT_EQ(CountingContent::s_live, 0);
    }
    UiTipFactoryParam none{nullptr};
    uintptr_t word = 0;
    FrameMsgHdr hdr{1, FRAME_MSG_CREATE, &word, 0, 0, 0};
    FrameMsgCreate create{&none};
    EXPECT_ASSERT(UiTipFactoryProc(&hdr, &create, nullptr), "createParam.factory");
}

}  // namespace

namespace {

struct FileRequest {
    std::vector<uint32_t> ids;
    uint32_t flags;
};
std::vector<FileRequest> g_fileRequests;

const DownloadFileCli* RecordingFileCli() {
    static DownloadFileCli cli = *DlmTestConnectedFileCli();
    cli.request = [](const uint32_t* ids, unsigned count, uint32_t flags) {
        g_fileRequests.push_back({std::vector<uint32_t>(ids, ids + count), flags});
        return 1u;
    };
    return &cli;
}

// The first mission without a picture of its own.
uint32_t MissionWithoutPicture() {
    for (uint32_t m = 1; m < MISSIONS; ++m)
        if (!ConstMissionGetClientData(m)->fileId)
            return m;
    return MISSIONS;
}

// A map picture: map 0's own file, asked for once at high priority, over
// the list background with its caption; a map without a picture shows
// magenta; the styles drop caption and background; ids past the table (and
// "no map") show nothing.
TEST_F(UiCtl, AMapImageShowsItsMapsPictureInASquare) {
    DownloadSetFileCli(RecordingFileCli());
    g_fileRequests.clear();
    const uint32_t mapZero = 0;
    const uint32_t map = FrameCreate(m_parent, 0, 1, UiMapImageProc, const_cast<uint32_t*>(&mapZero));
    ASSERT_TRUE(map);
    FrameSetPosition(map, {0, 0}, {200, 200});
    EXPECT_EQ(FrameGetMouseFlags(map), 0u);
    const FrameSize square = FrameCalcSize(map, FrameSize{300, 120});
    EXPECT_EQ(square.w, 120);
    EXPECT_EQ(square.h, 120);
    const uint32_t image = FrameGetChild(map, 0), caption = FrameGetChild(map, 1);
    ASSERT_TRUE(image && caption);
    EXPECT_TRUE(FrameHasClass(image, UiCtlBackgroundProc));
    ASSERT_EQ(g_fileRequests.size(), 1u);
    EXPECT_EQ(g_fileRequests[0].ids, std::vector<uint32_t>{164483});
    EXPECT_EQ(g_fileRequests[0].flags, 2u);  // the file client's high priority
    uintptr_t color = 0;
    FrameSendMsg(caption, CTLTEXT_MSG_GET_COLOR, nullptr, &color);
    EXPECT_EQ(color, 0xFFE6E6E6u);
    Redraw();
    auto pictureModels = [&] {
        std::vector<std::u16string> names;
        for (unsigned l = 0; l < FRAME_CONTENT_LAYERS; ++l)
            for (HGrModel model : UiTestLayerModels(image, l))
                for (const std::u16string& t : GrTestModelMaterial(model).textures)
                    names.push_back(t);
        return names;
    };
    auto names = pictureModels();
    EXPECT_NE(std::find(names.begin(), names.end(), UiTestArtName(164483)), names.end());
    // The local world's map has the data set's picture.
    g_fileRequests.clear();
    FrameSendMsg(map, UI_MAP_IMAGE_MSG_SET_MAP, reinterpret_cast<void*>(uintptr_t(12)), nullptr);
    ASSERT_EQ(g_fileRequests.size(), 1u);
    EXPECT_EQ(g_fileRequests[0].ids, std::vector<uint32_t>{0x4000520});
    // No picture: magenta.
    const uint32_t bare = MissionWithoutPicture();
    ASSERT_LT(bare, MISSIONS);
    g_fileRequests.clear();
    GrTestClearDrawn(m_device);
    FrameSendMsg(map, UI_MAP_IMAGE_MSG_SET_MAP, reinterpret_cast<void*>(uintptr_t(bare)), nullptr);
    Redraw();
    EXPECT_TRUE(g_fileRequests.empty());
    bool magenta = false;
    for (const GrTestDraw& draw : GrTestDrawn(m_device))
        magenta |= draw.color == 0xFFFF00FF;
    EXPECT_TRUE(magenta);
    // Past the table: nothing (logged).
    FrameSendMsg(map, UI_MAP_IMAGE_MSG_SET_MAP, reinterpret_cast<void*>(uintptr_t(0)), nullptr);
    Redraw();
    const size_t withPicture = pictureModels().size();
    FrameSendMsg(map, UI_MAP_IMAGE_MSG_SET_MAP, reinterpret_cast<void*>(uintptr_t(MISSIONS + 5)), nullptr);
    Redraw();
    EXPECT_EQ(pictureModels().size(), withPicture - 1);
    names = pictureModels();
    EXPECT_EQ(std::find(names.begin(), names.end(), UiTestArtName(164483)), names.end());
    FrameDestroy(map);
    g_fileRequests.clear();
    // Styles: no background, no caption; "no map" shows nothing.
    const uint32_t none = MISSIONS;
    const uint32_t plain = FrameCreate(m_parent, UI_MAP_IMAGE_STYLE_NO_BACKGROUND | UI_MAP_IMAGE_STYLE_NO_CAPTION, 2,
                                       UiMapImageProc, const_cast<uint32_t*>(&none));
    EXPECT_FALSE(FrameHasClass(FrameGetChild(plain, 0), UiCtlBackgroundProc));
    EXPECT_EQ(FrameGetChild(plain, 1), 0u);
    EXPECT_TRUE(g_fileRequests.empty());
    FrameDestroy(plain);
    DownloadSetFileCli(nullptr);
}

}  // namespace
