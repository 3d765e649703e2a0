/*
 * Checks the selectable row from outside, as its parent and its callers meet it: what it shows,
 * how it sorts and measures, what it draws and what it asks for. The fixture plays the parent but
 * as a rule leaves requests unanswered and only writes down the notification ids, so a test that
 * wants a row selected or deselected sends that message itself. In the expected strings 6 is
 * deselect, 7 select, 8 activate and 9 resolved. Coded texts stay empty until TextUpdate runs, and
 * drawing is checked after a layout pass and a rendering.
 */
#include <string>
#include <vector>

#include "engine/controls/ctltextsel.h"
#include "engine/controls/ctltest.h"
#include "engine/text/text.h"

namespace {

// The rectangles of the text and number drawing messages, as a class laid
// over the row sees them.
std::vector<std::pair<uint32_t, FrameRectF>> g_drawn;

// Laid over the row with FrameSubclass, it sees the drawing messages first, notes the rectangle
// and lets FrameDefProc carry on, so the row still draws its text.
int RecordDrawProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CTLTEXTSEL_MSG_DRAW_TEXT || hdr->msgId == CTLTEXTSEL_MSG_DRAW_NUMBER)
        g_drawn.push_back({hdr->msgId, static_cast<FrameMsgTextArgs*>(msg)->rect});
    return FrameDefProc(hdr, msg, out);
}

// Plays the parent's answer to a select request. The row asserts that it is selectable and not yet
// selected, so a second call needs a deselection in between.
void Select(uint32_t row) {
    FrameSendMsg(row, CTLTEXTSEL_MSG_SELECT, nullptr, nullptr);
}

class CtlTextSel : public CtlParentFixture {
protected:
    void SetUp() override {
        CtlParentFixture::SetUp();
        g_drawn.clear();
    }
    // The data of activations is the mouse record: only ids are kept.
    void OnNotify(const FrameMsgNotify& notify) override {
        // Only ids from FRAME_NOTIFY_EX up, where the control's own begin, are written down; a
        // press on an unselected row thus reads "7 8 ".
        if (notify.notifyId >= FRAME_NOTIFY_EX)
            m_notes += std::to_string(notify.notifyId) + " ";
    }
    uint32_t Row(uint32_t styles = 0, const char16_t* coded = nullptr) {
        uint32_t id =
            FrameCreate(m_parent, styles, 0, CtlTextSelectableProc, const_cast<char16_t*>(coded));
        FrameSetPosition(id, {0, 0}, {200, 20});
        // Whatever creation and placing reported is dropped, so that each test starts from an
        // empty string.
        m_notes.clear();
        return id;
    }
    static std::u16string Text(uint32_t id) {
        CArray<char16_t> text;
        CtlTextSelectableGetText(id, &text);
        // The text comes back terminated even while it is unresolved, so the pointer can be read
        // as a string.
        return text.Ptr();
    }
};

TEST(CtlTextSelCompare, NaturalOrder) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int order;
    } const cases[] = {
        {u"item2", u"item10", -1},
        {u"a10b", u"a9c", -1},  // the letters after the numbers decide first
        {u"a10", u"a9", 1},     // at the end of both, the numbers decide
        {u"x10y3", u"x9y30", 1},  // the first differing numbers decide at the next digits
        {u"x2y3", u"x2y10", -1},
        {u"abc", u"abd", -1},
        {u"ab", u"abc", -1},
        {u"", u"", 0},
        {u"Row 007", u"Row 7", 0},  // numbers, not their spelling
        {u"a", u"B", 1},            // UTF-16 values, not letters
        {u"12345678901234567890123", u"12345678901234567890124", -1},  // past 64 bits
    };
    // Each pair is compared in both directions, since a sort needs an order that reverses when its
    // operands are swapped. Equal pairs expect 0 both ways.
    for (const Case& c : cases) {
        EXPECT_EQ(CtlTextSelectableCompare(c.a, c.b), c.order)
            << std::string(c.a, c.a + std::char_traits<char16_t>::length(c.a));
        EXPECT_EQ(CtlTextSelectableCompare(c.b, c.a), -c.order);
    }
    EXPECT_ASSERT(CtlTextSelectableCompare(nullptr, u"a"), "str1");
}

TEST_F(CtlTextSel, SortsRowsByTheirShownTexts) {
    uint32_t ten = Row(), two = Row(), resolving = Row(0, u"zzz");
    FrameSendMsg(ten, CTLTEXTSEL_MSG_SET_PLAIN, const_cast<char16_t*>(u"item10"), nullptr);
    FrameSendMsg(two, CTLTEXTSEL_MSG_SET_PLAIN, const_cast<char16_t*>(u"item2"), nullptr);
    // The handler tells only whether the first row sorts after the second: 10 is above 2, which
    // gives 1, and the swapped call gives 0, not -1.
    EXPECT_EQ(CtlTextSelectableSortCompare(ten, two), 1);
    EXPECT_EQ(CtlTextSelectableSortCompare(two, ten), 0);
    EXPECT_EQ(CtlTextSelectableSortCompare(resolving, two), 0);  // "" while resolving
    // Once resolved, the third row reads "zzz" instead of "" and moves from before "item2" to
    // after it.
    TextUpdate(0);
    EXPECT_EQ(CtlTextSelectableSortCompare(resolving, two), 1);
}

// The parent doesn't answer here, so an unselected row stays unselected through all its steps. The
// first case thus shows that activation follows the select request without waiting for the
// selection.
TEST_F(CtlTextSel, ClicksAskTheParent) {
    const uint32_t DOWN = FRAME_MSG_MOUSE_DOWN, MOVE = FRAME_MSG_MOUSE_MOVE,
                   UP = FRAME_MSG_MOUSE_UP;
    struct Step {
        uint32_t msgId;
        bool inside;
        uint32_t button;
    };
    struct Case {
        const char* name;
        uint32_t styles;
        bool selected;
        bool selectable;
        std::vector<Step> steps;
        std::string notes;
    } const cases[] = {
        {"unselected: select, then activate", 0, false, true, {{DOWN, true, 0}, {UP, true, 0}},
         "7 8 "},
        {"selected: activate only", 0, true, true, {{DOWN, true, 0}}, "8 "},
        {"right button: nothing", 0, false, true, {{DOWN, true, 1}}, ""},
        {"unselectable: nothing", 0, false, false, {{DOWN, true, 0}, {UP, true, 0}}, ""},
        {"on release inside", CTLTEXTSEL_STYLE_ACTIVATE_ON_RELEASE, false, true,
         {{DOWN, true, 0}, {UP, true, 0}}, "7 8 "},
        {"on release outside: no activation", CTLTEXTSEL_STYLE_ACTIVATE_ON_RELEASE, false, true,
         {{DOWN, true, 0}, {UP, false, 0}}, "7 "},
        {"dragging over with the style asks to be selected", CTLTEXTSEL_STYLE_SELECT_ON_DRAG,
         false, true, {{MOVE, true, 0}}, "7 "},
        {"dragging over without it does nothing", 0, false, true, {{MOVE, true, 0}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t row = Row(c.styles);
        if (c.selected)
            Select(row);
        if (!c.selectable)
            CtlSendValue77(row, 0);
        // What the setup of the case reported must not count among the notes of its steps.
        TakeNotes();
        for (const Step& s : c.steps)
            SendMouse(row, s.msgId, s.inside, s.button);
        EXPECT_EQ(TakeNotes(), c.notes);
        EXPECT_EQ(CtlGetValue74(row), c.selected ? 1u : 0u);  // the row never selects itself
        FrameDestroy(row);
    }
}

TEST_F(CtlTextSel, APressStopsWhenTheParentDestroysTheRow) {
    uint32_t row = Row();
    // The hook takes over the parent's handling of notifications, so it has to call OnNotify
    // itself to keep the notes.
    g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [&](const FrameMsgHdr*, void* msg, void*) {
        auto* notify = static_cast<FrameMsgNotify*>(msg);
        OnNotify(*notify);
        if (notify->notifyId == CTLTEXTSEL_NOTIFY_SELECT)
            FrameDestroy(row);
        return 0;
    };
    SendMouse(row, FRAME_MSG_MOUSE_DOWN, true);
    EXPECT_FALSE(FrameIsValid(row));
    // A row that survived would give "7 8 "; here the press must end with the select request, as
    // there is no row left to activate.
    EXPECT_EQ(TakeNotes(), "7 ");
}

TEST_F(CtlTextSel, LosingTheRightToBeSelectedAsksToDeselect) {
    uint32_t row = Row();
    FrameEnable(row, 0);  // unselected: nothing to give up
    FrameEnable(row, 1);
    EXPECT_EQ(TakeNotes(), "");

    // The request below goes unanswered, so the row is still selected when it is enabled again,
    // and making it unselectable asks a second time.
    Select(row);
    FrameEnable(row, 0);
    EXPECT_EQ(TakeNotes(), "6 ");
    FrameEnable(row, 1);

    CtlSendValue77(row, 1);  // no change
    // Of these two calls only this one changes the flag, so together they give a single request.
    CtlSendValue77(row, 0);
    EXPECT_EQ(TakeNotes(), "6 ");
    EXPECT_EQ(CtlGetValue73(row), 0u);
    CtlSendMsg70(row);  // the parent's answer
    EXPECT_EQ(CtlGetValue74(row), 0u);
}

TEST_F(CtlTextSel, SelectionMisuseIsAsserted) {
    uint32_t row = Row();
    EXPECT_ASSERT(CtlSendMsg70(row), "m_selected");
    Select(row);
    EXPECT_ASSERT(Select(row), "!m_selected");
    // Deselected first, so that the assertion below can only come from the row being unselectable.
    CtlSendMsg70(row);
    CtlSendValue77(row, 0);
    EXPECT_ASSERT(Select(row), "m_selectable");
}

TEST_F(CtlTextSel, TextsResolveOnceAndAgainAfterALanguageChange) {
    uint32_t coded = Row(0, u"Hello");
    uint32_t plain = Row();
    FrameSendMsg(plain, CTLTEXTSEL_MSG_SET_PLAIN, const_cast<char16_t*>(u"Plain"), nullptr);
    EXPECT_EQ(Text(coded), u"");
    TextUpdate(0);
    EXPECT_EQ(Text(coded), u"Hello");
    EXPECT_EQ(Text(plain), u"Plain");
    // One note for two rows: the plain text needs no resolution and reports none.
    EXPECT_EQ(TakeNotes(), "9 ");

    // The same coded text again is no new resolution.
    FrameSendMsg(coded, CTLTEXTSEL_MSG_SET_CODED, const_cast<char16_t*>(u"Hello"), nullptr);
    EXPECT_EQ(Text(coded), u"Hello");
    TextUpdate(0);
    EXPECT_EQ(TakeNotes(), "");

    FrameSetLanguage(2, 3);  // tag 1
    // The language change empties a coded text at once, and the next TextUpdate fills it again; a
    // plain text isn't touched.
    EXPECT_EQ(Text(coded), u"");
    EXPECT_EQ(Text(plain), u"Plain");
    TextUpdate(0);
    EXPECT_EQ(Text(coded), u"Hello");
    EXPECT_EQ(TakeNotes(), "9 ");

    // Null clears; a plain text replaces a coded one.
    FrameSendMsg(coded, CTLTEXTSEL_MSG_SET_CODED, nullptr, nullptr);
    EXPECT_EQ(Text(coded), u"");
    FrameSendMsg(coded, CTLTEXTSEL_MSG_SET_PLAIN, const_cast<char16_t*>(u"Hello"), nullptr);
    EXPECT_EQ(Text(coded), u"Hello");
    // No TextUpdate follows, so a row still holding its coded text would read empty here.
    FrameSetLanguage(0, 3);
    EXPECT_EQ(Text(coded), u"Hello");
}

TEST_F(CtlTextSel, TheNumberColumnTakesTheLeftOfTheClientArea) {
    struct Case {
        float frameWidth;
        FrameRectF number, text;
        const char16_t* drawn;
    } const cases[] = {
        // Client width 180 (insets 1, 1): the number in 0..20, the text after it.
        {182, {0, 0, 20, 18}, {20, 0, 180, 18}, u"7Text"},
        // Client width 15: all of it for the number, nothing for the text.
        {17, {0, 0, 15, 18}, {15, 0, 15, 18}, u"7"},
    };
    for (const Case& c : cases) {
        uint32_t row = Row();
        FrameSubclass(row, RecordDrawProc, 0);
        FrameSetPosition(row, {0, 0}, {c.frameWidth, 20});
        FrameSendMsg(row, CTLTEXTSEL_MSG_SET_PLAIN, const_cast<char16_t*>(u"Text"), nullptr);
        CtlTextSelectableSetNumber(row, 7, 20);
        CtlTextSelNumber number{};
        FrameSendMsg(row, CTLTEXTSEL_MSG_GET_NUMBER, nullptr, &number);
        EXPECT_EQ(number.number, 7);
        g_drawn.clear();
        FrameLayoutPass();
        FrameRender(0);
        // Both messages are sent even in the narrow case, where the text's rectangle runs from 15
        // to 15, and the number comes first.
        ASSERT_EQ(g_drawn.size(), 2u);
        EXPECT_EQ(g_drawn[0].first, CTLTEXTSEL_MSG_DRAW_NUMBER);
        EXPECT_EQ(g_drawn[1].first, CTLTEXTSEL_MSG_DRAW_TEXT);
        const FrameRectF* want[] = {&c.number, &c.text};
        for (int i = 0; i < 2; ++i) {
            // Only the horizontal edges are compared, since the column divides the width.
            EXPECT_FLOAT_EQ(g_drawn[i].second.x0, want[i]->x0);
            EXPECT_FLOAT_EQ(g_drawn[i].second.x1, want[i]->x1);
        }
        const HGrModel* models;
        std::u16string drawn;
        // Joining the texts of the layer's models in order gives "7Text", or "7" when nothing of
        // the text was drawn.
        for (unsigned i = 0, n = FrameContentGetModels(row, 6, &models); i < n; ++i)
            drawn += GrTestModelText(models[i]);
        EXPECT_EQ(drawn, c.drawn);
        FrameDestroy(row);
    }
}

TEST_F(CtlTextSel, MeasuresTheTextAndTheNumberColumn) {
    uint32_t row = Row(CTLTEXTSEL_STYLE_BREAK_ANYWHERE, u"Hello");
    float font = FrameGetFontHeight(row);
    ASSERT_GT(font, 0);
    FrameSize resolving = FrameCalcSize(row, {0, 0});
    EXPECT_FLOAT_EQ(resolving.h, font + 2);  // one font height and the bottom inset
    // An unresolved text has no width, which leaves just the left and right insets.
    EXPECT_FLOAT_EQ(resolving.w, 2);
    TextUpdate(0);
    FrameSize text = FrameCalcSize(row, {0, 0});
    EXPECT_GT(text.w, 2);
    CtlTextSelectableSetNumber(row, 3, 25);
    FrameSize both = FrameCalcSize(row, {0, 0});
    EXPECT_FLOAT_EQ(both.w, text.w + 25);
    EXPECT_FLOAT_EQ(FrameCalcSize(row, {40, 0}).w, 40);  // the column within the limit

    uint32_t empty = Row();
    // With neither text nor number only the insets count, whereas the unresolved text above kept a
    // font height.
    FrameSize none = FrameCalcSize(empty, {0, 0});
    EXPECT_FLOAT_EQ(none.h, 2);
}

TEST_F(CtlTextSel, SelectedRowsAreHighlighted) {
    uint32_t row = Row();
    // Renders anew before counting, so that the models of layer 0 reflect the selection as it
    // stands at the call.
    auto quads = [&] {
        FrameRender(0);
        const HGrModel* models;
        return FrameContentGetModels(row, 0, &models);
    };
    FrameLayoutPass();
    EXPECT_EQ(quads(), 0u);
    Select(row);
    EXPECT_EQ(quads(), 1u);
    CtlSendMsg70(row);
    EXPECT_EQ(quads(), 0u);
}

}  // namespace
