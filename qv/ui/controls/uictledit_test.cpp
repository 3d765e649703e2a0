// The game's edit boxes: their look over the engine's edit, the
// input-method indicator, the Caps Lock warning, the auto-complete list,
// the input-method windows and the labelled edit field.
#include "qv/ui/controls/uictledit.h"

#include <string>
#include <vector>

#include "base/os/win32/ime/ime.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctleditac.h"
#include "engine/controls/ctlimecand.h"
#include "engine/event/event.h"
#include "engine/frame/framepriv.h"
#include "platform/winsys/inject.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uiarttest.h"
#include "qv/ui/uitest.h"

namespace {

enum : uint32_t {
    ART_EDIT = 134716,
    ART_EDIT_FOCUSED = 134717,
    ART_INDICATORS = 8959,
    ART_LIST = 142998,
    ART_BTN_PUSHED = 134698,
    ART_BTN_HOT = 134696,
    ART_CHECK = 157942,
    ART_IME_WINDOW = 134697,  // the framed background of style 4
};

constexpr uint32_t Mode(uint32_t mode) {
    return mode << 16 | 1;
}

class UiCtlEdit : public UiFixture {
protected:
    // Every notification, below 6 too, while m_recordAll is set.
    void OnNotify(const FrameMsgNotify& notify) override {
        if (m_recordAll && notify.notifyId >= FRAME_NOTIFY_MOUSE_DOWN)
            m_all.push_back({notify.childId, notify.notifyId, reinterpret_cast<uintptr_t>(notify.data)});
        UiFixture::OnNotify(notify);
    }
    void TearDown() override {
        win::WinInjectSetKeyToggle(0x14, false);
        UiFixture::TearDown();
    }
    uint32_t MakeEdit(FrameProc proc, uint32_t styles, FramePoint at = {10, 10}, FrameSize size = {200, 24}) {
        const uint32_t edit = FrameCreate(m_parent, styles, 1, proc, nullptr);
        FrameSetPosition(edit, at, size);
        Redraw();
        return edit;
    }
    // The archive art of each model in a layer, in order.
    static std::vector<std::u16string> ArtOf(uint32_t frameId, unsigned layer) {
        std::vector<std::u16string> art;
        for (HGrModel model : UiTestLayerModels(frameId, layer)) {
            const auto textures = GrTestModelMaterial(model).textures;
            art.push_back(textures.empty() ? u"" : textures[0]);
        }
        return art;
    }
    static UiTestExtent Insets(uint32_t frameId) {
        const FrameRectF i = FrameGetClientInsets(frameId);
        return {i.x0, i.y0, i.x1, i.y1};
    }
    // The colour the device last drew a text in (0: not drawn).
    uint32_t TextColor(const std::u16string& text) {
        uint32_t color = 0;
        for (const GrTestDraw& draw : GrTestDrawn(m_device))
            if (draw.text == text)
                color = draw.color;
        return color;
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
    bool m_recordAll = false;
    std::vector<CtlNote> m_all;

    static std::u16string Stored(uint32_t textFrame) {
        CArray<char16_t> text;
        FrameSendMsg(textFrame, CTLTEXT_MSG_GET_STORED, nullptr, &text);
        return text.Count() ? std::u16string(text.Ptr()) : std::u16string();
    }
};

// Severity-2 lines about the indicator read since the queue opened.
unsigned IndicatorLogLines(LogQueueNode* log) {
    unsigned lines = 0;
    int severity = 0;
    while (const char16_t* line = LogQueueRead(log, &severity))
        if (severity == 2 && std::u16string(line).find(u"indicator") != std::u16string::npos)
            ++lines;
    return lines;
}

}  // namespace

// The indicator shows what the desktop's input method reports, on a box
// that holds the key focus; states past the images show nothing and are
// logged once, however often the box redraws.
TEST_F(UiCtlEdit, TheIndicatorFollowsTheInputMethodsLanguageAndMode) {
    struct Case {
        const char* what;
        uint32_t language;
        bool focused;
        uint32_t state;
        int image;  // -1: none
        bool logged;
    };
    const Case cases[] = {
        {"closed", IME_LANG_KOREAN, true, 0, 0, false},
        {"Korean open", IME_LANG_KOREAN, true, 1, 1, false},
        {"Japanese open", IME_LANG_JAPANESE, true, 1, 4, false},
        {"traditional mode 1", IME_LANG_CHT, true, Mode(1), 5, false},
        {"traditional mode 11", IME_LANG_CHT, true, Mode(11), 15, false},
        {"simplified mode 1", IME_LANG_CHS, true, Mode(1), 16, false},
        {"simplified mode 8", IME_LANG_CHS, true, Mode(8), 23, false},
        {"unfocused", IME_LANG_KOREAN, false, 1, -1, false},
        {"no language", IME_LANG_OTHER, true, 1, -1, false},
        {"traditional mode 12", IME_LANG_CHT, true, Mode(12), -1, true},
        {"simplified mode 9", IME_LANG_CHS, true, Mode(9), -1, true},
        {"a mode with Korean", IME_LANG_KOREAN, true, Mode(2), -1, true},
    };
    HFrameImageList images =
        FrameImageListCreate(17, 7, 0, {17, 17}, {128, 128}, UiTestArtName(ART_INDICATORS).c_str(), 24);
    LogQueueNode* log = LogQueueOpen(0);
    for (const Case& c : cases) {
        const uint32_t edit = MakeEdit(UiCtlEditProc, CTL_EDIT_STYLE_ENABLE_IME);
        if (c.focused)
            FrameSetKeyFocus(edit);
        // The box hears that the input method has a language; the state
        // is the event system's.
        FrameMsgImeMode mode{c.state, IME_LANG_KOREAN};
        FrameSendInternal(FrameFromId(edit), FRAME_MSG_IME_25, &mode, nullptr);
        EventImeState state{c.state, c.language};
        EventSetImeState(&state);
        for (int draw = 0; draw < 2; ++draw) {
            FrameInvalidate(edit);
            Redraw();
        }
        const std::vector<HGrModel> drawn = UiTestLayerModels(edit, 9);
        if (c.image < 0) {
            EXPECT_TRUE(drawn.empty()) << c.what;
        } else {
            ASSERT_EQ(drawn.size(), 1u) << c.what;
            EXPECT_EQ(UiTestTexCorner(drawn[0]), UiTestImageCorner(images, unsigned(c.image))) << c.what;
        }
        EXPECT_EQ(IndicatorLogLines(log), c.logged ? 1u : 0u) << c.what;
        FrameSetKeyFocus(0);
        FrameDestroy(edit);
    }
    LogQueueClose(log);
    HandleClose(images);
}

// The look's answers to the engine's look queries, word by word.
TEST_F(UiCtlEdit, TheLookAnswersTheEditsLookQueries) {
    const uint32_t edit = MakeEdit(UiCtlEditProc, 0);
    EXPECT_TRUE(FrameHasClass(edit, UiCtlEditBoxProc));
    EXPECT_EQ(Insets(edit), (UiTestExtent{6, 3, 6, 3}));
    CtlEditCapsWarning warning{};
    FrameSendMsg(edit, CTLEDIT_MSG_CAPS_WARNING, nullptr, &warning);
    EXPECT_EQ(CodedTextId(static_cast<const char16_t*>(warning.createParam)), 42u);
    EXPECT_EQ(warning.proc, UiCtlTipProc);
    CtlEditChildProcs procs{};
    FrameSendMsg(edit, CTLEDIT_MSG_CHILD_PROCS, nullptr, &procs);
    EXPECT_EQ(procs.candidates, UiCtlImeCandProc);
    EXPECT_EQ(procs.reading, UiCtlImeReadingProc);
    EXPECT_EQ(procs.scroll, UiCtlScrollProc);
    EXPECT_ASSERT(FrameSendMsg(edit, CTLEDIT_MSG_CHILD_PROCS, nullptr, nullptr), "param");

    // The auto-complete edit wears the same look and answers for its list.
    const uint32_t ac = MakeEdit(UiCtlEditAutoCompleteProc, 0);
    EXPECT_TRUE(FrameHasClass(ac, UiCtlEditBoxProc));
    EXPECT_TRUE(FrameHasClass(ac, CtlEditAutoCompleteProc));
    CtlAutoCompleteMetrics metrics{};
    FrameSendMsg(ac, CTL_EDITAC_MSG_METRICS, nullptr, &metrics);
    EXPECT_EQ(metrics.itemProc, UiCtlTextItemProc);
    EXPECT_EQ(metrics.listProc, UiCtlAutoCompleteListProc);
    EXPECT_EQ((std::vector<float>{metrics.xOffset, metrics.widthAddition, metrics.yOffsetAbove, metrics.yOffsetBelow,
                                  metrics.maxHeight}),
              (std::vector<float>{1, -1, 0, 0, 100}));

    // The candidate window names its parts and spacing.
    const uint32_t cand = FrameCreate(m_parent, 0, 2, UiCtlImeCandProc, nullptr);
    CtlImeCandMetrics m{};
    FrameSendMsg(cand, CTL_IMECAND_MSG_METRICS, nullptr, &m);
    EXPECT_EQ(m.nextProc, UiCtlImeCandNextProc);
    EXPECT_EQ(m.prevProc, UiCtlImeCandPrevProc);
    EXPECT_EQ(m.itemProc, UiCtlImeCandEntryProc);
    EXPECT_EQ(m.scrollProc, UiCtlScrollProc);
    EXPECT_EQ(m.pageTextProc, UiCtlImeCandPageProc);
    EXPECT_EQ((std::vector<float>{m.prevGap, m.scrollGap, m.pageTextGap, m.horizontalLabelWidth, m.verticalMinWidth,
                                  m.verticalLabelWidth}),
              (std::vector<float>{2, 3, 6, 16, 60, 24}));
    EXPECT_ASSERT(FrameSendMsg(cand, CTL_IMECAND_MSG_METRICS, nullptr, nullptr), "param");
    // Its buttons' check image: 32 x 32 and 8 from the text.
    const uint32_t next = FrameGetChild(cand, CTL_IMECAND_CHILD_PAGE_NEXT);
    ASSERT_TRUE(next);
    float check[3] = {};
    FrameSendMsg(next, CTLBTN_MSG_CHECK_METRICS, nullptr, check);
    EXPECT_EQ((std::vector<float>(check, check + 3)), (std::vector<float>{32, 32, 8}));
}

// The background by focus and read-only state, the caret and the
// selection in their materials, and the text grey at once on disabling.
TEST_F(UiCtlEdit, TheBoxDrawsItsArtCaretSelectionAndTextByState) {
    const uint32_t edit = MakeEdit(UiCtlEditProc, 0);
    CtlEditSetText(edit, u"abc");
    TextUpdate(0);
    Redraw();
    EXPECT_EQ(ArtOf(edit, 0), std::vector<std::u16string>{UiTestArtName(ART_EDIT)});
    EXPECT_EQ(TextColor(u"abc"), 0xFFF0F0F0u);

    FrameSetKeyFocus(edit);
    CtlEditSetSelection(edit, 1, 3);
    Redraw();
    EXPECT_EQ(ArtOf(edit, 0), std::vector<std::u16string>{UiTestArtName(ART_EDIT_FOCUSED)});
    const std::vector<HGrModel> selection = UiTestLayerModels(edit, 8);
    ASSERT_EQ(selection.size(), 1u);
    const GrTestMaterial selectionLook = GrTestModelMaterial(selection[0]);
    EXPECT_EQ(selectionLook.flags, 0x3E0u);
    CtlEditSetSelection(edit, 2, 2);
    Redraw();
    EXPECT_TRUE(UiTestLayerModels(edit, 8).empty());
    const std::vector<HGrModel> caret = UiTestLayerModels(edit, 7);
    ASSERT_EQ(caret.size(), 1u);
    EXPECT_EQ(GrTestModelMaterial(caret[0]).flags, 0x3E0u);
    EXPECT_NE(GrTestModelMaterial(caret[0]).textures, selectionLook.textures);

    // Read-only, it wears the unfocused art though it holds the focus.
    CtlSendValue75(edit, 1);
    Redraw();
    EXPECT_TRUE(FrameHasKeyFocus(edit));
    EXPECT_EQ(ArtOf(edit, 0), std::vector<std::u16string>{UiTestArtName(ART_EDIT)});

    GrTestClearDrawn(m_device);
    FrameEnable(edit, 0);
    Redraw();
    EXPECT_EQ(TextColor(u"abc"), 0xFFA0A0A0u);
}

// With Caps Lock on, a password box shows text 42 in the tip's look.
TEST_F(UiCtlEdit, CapsLockOnAPasswordBoxShowsTheWarningInATip) {
    win::WinInjectSetKeyToggle(0x14, true);  // VK_CAPITAL
    const uint32_t plain = MakeEdit(UiCtlEditProc, 0);
    FrameSetKeyFocus(plain);
    EXPECT_FALSE(FrameGetChild(plain, CTL_EDIT_CHILD_CAPS_WARNING));
    const uint32_t password = MakeEdit(UiCtlEditProc, CTL_EDIT_STYLE_PASSWORD, {10, 60});
    FrameSetKeyFocus(password);
    const uint32_t warning = FrameGetChild(password, CTL_EDIT_CHILD_CAPS_WARNING);
    ASSERT_TRUE(warning);
    EXPECT_TRUE(FrameHasClass(warning, UiCtlTipProc));
    EXPECT_EQ(CodedTextId(Stored(warning).c_str()), UI_CTL_EDIT_TEXT_CAPS_LOCK);
}

// The list hangs below an edit near the top of the screen, its art turned
// upside down and its insets' top and bottom swapped; above an edit near
// the bottom it stands upright.
TEST_F(UiCtlEdit, TheAutoCompleteListTurnsItsArtByWhereItHangs) {
    const FrameSize screen = FrameGetScreenSize();
    struct Case {
        const char* what;
        float y;
        bool below;
        UiTestExtent insets;
    };
    const Case cases[] = {
        {"near the top", screen.h - 40, true, {4, 4, 4, 2}},
        {"near the bottom", 4, false, {4, 2, 4, 4}},
    };
    for (const Case& c : cases) {
        const uint32_t edit = FrameCreate(0, CTL_EDIT_STYLE_SHOW_CANDIDATES, 5, UiCtlEditAutoCompleteProc, nullptr);
        FrameSetPosition(edit, {100, c.y}, {200, 24});
        const char16_t candidates[] = u"alpha\0alpine\0alto\0";
        CtlAutoCompleteSetCandidates(edit, candidates, uint32_t(std::size(candidates)));
        Redraw();
        FrameSetKeyFocus(edit);
        FrameMsgChar typed{u'a', 0, 0};
        FrameSendInternal(FrameFromId(edit), FRAME_MSG_CHAR, &typed, nullptr);
        TextUpdate(0);  // the entries' texts arrive and are filtered
        Redraw();
        Redraw();
        const uint32_t list = FrameGetChild(edit, CTL_EDITAC_CHILD_LIST);
        ASSERT_TRUE(list) << c.what;
        EXPECT_TRUE(FrameHasClass(list, UiCtlAutoCompleteListProc)) << c.what;
        const FrameRectF l = FrameGetFrameRect(list), e = FrameGetFrameRect(edit);
        EXPECT_GT(l.y1 - l.y0, 3 * FrameGetFontHeight(list)) << c.what;  // the three entries
        EXPECT_EQ(c.below ? l.y1 <= e.y0 : l.y0 >= e.y1, true) << c.what;
        EXPECT_EQ(UiCtlAutoCompleteListIsBelow(list), c.below) << c.what;
        EXPECT_EQ(Insets(list), c.insets) << c.what;
        const std::vector<HGrModel> art = UiTestLayerModels(list, 0);
        ASSERT_EQ(art.size(), 1u) << c.what;
        EXPECT_EQ(GrTestModelMaterial(art[0]).textures.at(0), UiTestArtName(ART_LIST)) << c.what;
        // The first row of the nine-slice lies at the rectangle's first y:
        // the top when turned upside down.
        const std::vector<float> v = GrTestModelVertices(art[0]);
        ASSERT_GE(v.size(), 16u * 5);
        EXPECT_EQ(v[1] > v[15 * 5 + 1], c.below) << c.what;
        FrameSetKeyFocus(0);
        FrameDestroy(edit);
    }
    // Centres at one height are not below.
    const uint32_t outer = FrameCreate(m_parent, 0, 3, FrameBaseProc, nullptr);
    FrameSetPosition(outer, {0, 100}, {100, 100});
    const uint32_t inner = FrameCreate(outer, 0, 0, FrameBaseProc, nullptr);
    FrameSetPosition(inner, {10, 40}, {20, 20});
    Redraw();
    EXPECT_FALSE(UiCtlAutoCompleteListIsBelow(inner));
    FrameSetPosition(inner, {10, 39}, {20, 20});
    Redraw();
    EXPECT_TRUE(UiCtlAutoCompleteListIsBelow(inner));
}

// The input method's candidate list and reading string open the game's
// windows: the background of style 4 alone, the paging buttons ">" and
// "<", the entries as game text items.
TEST_F(UiCtlEdit, TheInputMethodWindowsWearTheGamesLook) {
    const uint32_t edit = MakeEdit(UiCtlEditProc, CTL_EDIT_STYLE_ENABLE_IME, {10, 300});
    FrameSetKeyFocus(edit);
    const char16_t strings[] = u"one\0two\0three\0";
    FrameMsgImeCandidates record{{0, 3, 1, 0, 0, 3, 3, uint32_t(sizeof strings)}, strings};
    FrameSendInternal(FrameFromId(edit), FRAME_MSG_IME_24, &record, nullptr);
    TextUpdate(0);
    Redraw();
    const uint32_t cand = FrameGetChild(edit, CTL_EDIT_CHILD_CANDIDATES);
    ASSERT_TRUE(cand);
    EXPECT_TRUE(FrameHasClass(cand, UiCtlImeCandProc));
    EXPECT_EQ(ArtOf(cand, 0), std::vector<std::u16string>{UiTestArtName(ART_IME_WINDOW)});
    EXPECT_TRUE(FrameHasClass(FrameGetChild(cand, CTL_IMECAND_CHILD_PAGE_NEXT), UiCtlImeCandNextProc));
    EXPECT_TRUE(FrameHasClass(FrameGetChild(cand, CTL_IMECAND_CHILD_PAGE_PREV), UiCtlBtnProc));
    EXPECT_TRUE(FrameHasClass(FrameGetChild(cand, CTL_IMECAND_CHILD_CANDIDATE_FIRST), UiCtlImeCandEntryProc));
    EXPECT_TRUE(FrameHasClass(FrameGetChild(cand, CTL_IMECAND_CHILD_PAGE_TEXT), UiCtlImeCandPageProc));
    for (const char16_t* text : {u">", u"<", u"one", u"three"})
        EXPECT_NE(TextColor(text), 0u) << std::string(text, text + std::char_traits<char16_t>::length(text));

    FrameMsgImeReading reading{};
    FrameSendInternal(FrameFromId(edit), FRAME_MSG_IME_27, &reading, nullptr);
    Redraw();
    const uint32_t read = FrameGetChild(edit, CTL_EDIT_CHILD_READING);
    ASSERT_TRUE(read);
    EXPECT_TRUE(FrameHasClass(read, UiCtlImeReadingProc));
    EXPECT_EQ(ArtOf(read, 0), std::vector<std::u16string>{UiTestArtName(ART_IME_WINDOW)});
}

// A candidate button's art by its state, the check image while checked,
// and its insets moved while pushed; the paging buttons keep 4 inside.
TEST_F(UiCtlEdit, ACandidateButtonWearsItsArtByState) {
    FrameGetRoot()->mouse.flags = 0;
    struct Case {
        bool hover, pushed, checked;
        uint32_t art;  // 0: none
        UiTestExtent insets;
    };
    const Case cases[] = {
        {false, false, false, 0, {10, 10, 10, 10}},
        {true, false, false, ART_BTN_HOT, {10, 10, 10, 10}},
        {true, true, false, ART_BTN_PUSHED, {12, 12, 8, 8}},
        {false, false, true, 0, {10, 10, 10, 10}},
    };
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.hover) + std::to_string(c.pushed) + std::to_string(c.checked);
        const uint32_t btn = FrameCreate(m_parent, CTLBTN_STYLE_CHECKBOX, 1, UiCtlImeCandBtnProc, nullptr);
        FrameSetPosition(btn, {100, 100}, {80, 40});
        if (c.checked)
            CtlSendValue71(btn, 1);
        Redraw();
        const FrameRectF r = FrameGetFrameRect(btn);
        if (c.hover)
            MouseEvent(FrameMouseOnMove, 5, r.x0 + 40, r.y0 + 20, 0);
        if (c.pushed)
            MouseEvent(FrameMouseOnButtonDown, 0, r.x0 + 40, r.y0 + 20, 1);
        FrameInvalidate(btn);
        Redraw();
        EXPECT_EQ(ArtOf(btn, 0),
                  c.art ? std::vector<std::u16string>{UiTestArtName(c.art)} : std::vector<std::u16string>{})
            << at;
        const std::vector<HGrModel> check = UiTestLayerModels(btn, 4);
        ASSERT_EQ(check.size(), c.checked ? 1u : 0u) << at;
        if (c.checked) {
            EXPECT_EQ(GrTestModelMaterial(check[0]).textures.at(0), UiTestArtName(ART_CHECK)) << at;
            EXPECT_NEAR(UiTestTexCorner(check[0]).first, 0.5f, 0.02f) << at;
        }
        EXPECT_EQ(Insets(btn), c.insets) << at;
        if (c.pushed)
            MouseEvent(FrameMouseOnButtonUp, 0, r.x0 + 40, r.y0 + 20, 0);
        MouseEvent(FrameMouseOnMove, 5, 1000, 700, 0);
        FrameDestroy(btn);
    }
    const uint32_t next = FrameCreate(m_parent, 0, 1, UiCtlImeCandNextProc, nullptr);
    EXPECT_EQ(Insets(next), (UiTestExtent{4, 4, 4, 4}));
}

// The field: the caption centred on the edit box's height at the left,
// the edit box after half a font height; disabling reaches the edit box;
// only the edit box's notifications 6-11 reach the page.
TEST_F(UiCtlEdit, TheLabelledFieldLaysOutAndPassesTheEditBoxOn) {
    UiCtlLabelEditParam param{CTL_EDIT_STYLE_NUMERIC, u"Amount"};
    const uint32_t field = FrameCreate(m_parent, 0x300, 4, UiCtlLabelEditProc, &param);
    FrameSetPosition(field, {20, 200}, {300, 60});
    for (int pass = 0; pass < 2; ++pass) {
        TextUpdate(0);
        Redraw();
    }
    const uint32_t edit = FrameGetChild(field, UI_CTL_LABEL_EDIT_CHILD_EDIT);
    const uint32_t caption = FrameGetChild(field, UI_CTL_LABEL_EDIT_CHILD_CAPTION);
    ASSERT_TRUE(edit && caption);
    EXPECT_TRUE(FrameHasClass(edit, UiCtlEditBoxProc));
    EXPECT_EQ(FrameTestStyles(edit, CTL_EDIT_STYLE_NUMERIC | 0x300u), CTL_EDIT_STYLE_NUMERIC | 0x300u);
    EXPECT_EQ(FrameGetMouseFlags(caption), 0u);

    const FrameRectF e = FrameGetFrameRect(edit), c = FrameGetFrameRect(caption), f = FrameGetClientRect(field);
    const FrameSize label = UiCtlLabelEditGetLabelSize(field);
    EXPECT_GT(label.w, 0);
    EXPECT_LT(label.h, e.y1 - e.y0);
    EXPECT_FLOAT_EQ(c.x0, f.x0);
    EXPECT_FLOAT_EQ(c.x1 - c.x0, label.w);
    EXPECT_FLOAT_EQ((c.y0 + c.y1) / 2, (e.y0 + e.y1) / 2);
    EXPECT_FLOAT_EQ(e.x0, c.x1 + FrameGetFontHeight(field) / 2);
    EXPECT_FLOAT_EQ(e.x1, f.x1);
    EXPECT_FLOAT_EQ(e.y1, f.y1);
    // Its size: the width offered, the taller of the two.
    EXPECT_EQ(FrameCalcSize(field, {250, 0}).w, 250);
    EXPECT_EQ(FrameCalcSize(field, {250, 0}).h, FrameCalcSize(edit, {250, 0}).h);

    // The edit box's messages work on the field.
    FrameSendMsg(field, CTLEDIT_MSG_SET_TEXT, const_cast<char16_t*>(u"12"), nullptr);
    EXPECT_EQ(CtlGetValue72(field), 2u);
    EXPECT_EQ(CtlGetValue72(edit), 2u);

    FrameEnable(field, 0);
    EXPECT_FALSE(FrameIsEnabled(edit));
    EXPECT_TRUE(FrameIsEnabled(caption));
    FrameEnable(field, 1);
    EXPECT_TRUE(FrameIsEnabled(edit));

    // A click on the edit box: the frame system's 5 stays inside, the
    // box's focus notice (7) reaches the page.
    m_all.clear();
    m_recordAll = true;
    const FrameRectF box = FrameGetFrameRect(edit);
    MouseEvent(FrameMouseOnMove, 5, box.x0 + 20, box.y0 + 5, 0);
    MouseEvent(FrameMouseOnButtonDown, 0, box.x0 + 20, box.y0 + 5, 1);
    MouseEvent(FrameMouseOnButtonUp, 0, box.x0 + 20, box.y0 + 5, 0);
    for (uint32_t id : {6u, 9u, 11u, 12u})
        FrameNotifyParent(edit, id, reinterpret_cast<void*>(uintptr_t(id + 100)), nullptr);
    FrameNotifyParent(caption, 6, nullptr, nullptr);
    m_recordAll = false;
    EXPECT_TRUE(FrameHasKeyFocus(edit));
    EXPECT_EQ(m_all, (std::vector<CtlNote>{{field, 7, 0}, {field, 6, 106}, {field, 9, 109}, {field, 11, 111}}));
}
