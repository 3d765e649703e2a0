#include <cmath>
#include <string>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "base/os/win32/ime/ime.h"
#include "engine/controls/ctledittest.h"
#include "engine/controls/ctlimecand.h"
#include "engine/controls/ctlscroll.h"
#include "engine/controls/ctltextsel.h"
#include "engine/event/evtpriv.h"
#include "engine/gr/grtest.h"
#include "platform/ime/script.h"

namespace {

// "L00\nL01\n..." : count lines of three characters, four with the break.
std::u16string Lines(unsigned count) {
    std::u16string text;
    for (unsigned i = 0; i < count; ++i) {
        if (i)
            text += u'\n';
        text += u'L';
        text += char16_t(u'0' + i / 10);
        text += char16_t(u'0' + i % 10);
    }
    return text;
}

class CtlEditMl : public CtlEditFixture {
protected:
    // Client 200 x 126: eight lines of 14 + 2 a page.
    uint32_t MakeMl(uint32_t styles = CTL_EDIT_STYLE_HIDE_SCROLL) {
        return Make(CTL_EDIT_STYLE_MULTILINE | styles, 200, 126);
    }
    // The first line shown, as the scroll bar is told after a draw.
    uintptr_t FirstShown() {
        Render();
        return g_editScroll.position;
    }
    static void Notify(uint32_t edit, uint32_t notifyId, uintptr_t data = 0) {
        uint32_t bar = FrameGetChild(edit, CTL_EDIT_CHILD_SCROLL);
        FrameNotifyParent(bar, notifyId, reinterpret_cast<void*>(data), nullptr);
    }
    static void WheelBy(uint32_t edit, int32_t delta) {
        FrameMsgMouse msg{};
        msg.button = uint32_t(delta);
        FrameSendInternal(FrameFromId(edit), FRAME_MSG_MOUSE_WHEEL, &msg, nullptr);
    }
};

TEST_F(CtlEditMl, CtlEditScrollBarRanges) {
    uint32_t e = MakeMl();
    CtlEditSetText(e, u"a\nb\nc");
    Render();
    EXPECT_EQ(g_editScroll.pageSize, 3u);
    EXPECT_EQ(g_editScroll.range[0], 0u);
    EXPECT_EQ(g_editScroll.range[1], 2u);
    EXPECT_EQ(LastDisplayText(), u"a\nb\nc");
    CtlEditSetText(e, u"");
    Render();
    EXPECT_EQ(g_editScroll.pageSize, 1u);
    EXPECT_EQ(g_editScroll.range[1], 0u);
    // Twenty lines: page size 1, range up to the first line of the last page.
    CtlEditSetText(e, Lines(20).c_str());
    Render();
    EXPECT_EQ(g_editScroll.pageSize, 1u);
    EXPECT_EQ(g_editScroll.range[1], 12u);
    EXPECT_EQ(g_editScroll.position, 0u);
    EXPECT_EQ(LastDisplayText(), Lines(8));
    // A long line wraps: its parts count as lines.
    CtlEditSetText(e, std::u16string(60, u'w').c_str());  // 480 units in 200
    Render();
    EXPECT_EQ(g_editScroll.pageSize, 3u);
}

TEST_F(CtlEditMl, CtlEditWithoutASkinScrollsWithTheScrollBarControl) {
    uint32_t e = FrameCreate(m_parent, CTL_EDIT_STYLE_MULTILINE, 0, CtlEditProc, nullptr);
    FrameSetPosition(e, {0, 0}, {200, 126});
    CtlEditSetText(e, Lines(20).c_str());
    FrameLayoutPass();
    Render();
    uint32_t bar = FrameGetChild(e, CTL_EDIT_CHILD_SCROLL);
    ASSERT_TRUE(FrameHasClass(bar, CtlScrollProc));
    uint32_t max = 0;
    CtlQueryPair74(bar, nullptr, &max);
    EXPECT_EQ(CtlQueryValue72(bar), 1u);
    EXPECT_GT(max, 0u);
    EXPECT_EQ(CtlQueryValue73(bar), 0u);
    // A click on the bar's down arrow scrolls the text a line.
    FrameMsgMouse mouse{};
    mouse.x = FrameGetSize(bar).w / 2;
    mouse.y = 2;
    mouse.value = 1;
    mouse.buttonState = 1;
    FrameSendInternal(FrameFromId(bar), FRAME_MSG_MOUSE_DOWN, &mouse, nullptr);
    mouse.buttonState = 0;
    FrameSendInternal(FrameFromId(bar), FRAME_MSG_MOUSE_UP, &mouse, nullptr);
    FrameLayoutPass();
    Render();
    EXPECT_EQ(CtlQueryValue73(bar), 1u);
}

TEST_F(CtlEditMl, CtlEditPageKeysWheelAndBar) {
    uint32_t e = MakeMl();
    CtlEditSetText(e, Lines(20).c_str());
    EXPECT_EQ(FirstShown(), 0u);
    Key(e, OS_KEY_PAGEDOWN);
    EXPECT_EQ(Sel(e), std::make_pair(32u, 32u));  // the start of line 8
    EXPECT_EQ(FirstShown(), 8u);
    EXPECT_EQ(LastDisplayText(), Lines(20).substr(32, 8 * 4 - 1));
    Key(e, OS_KEY_PAGEDOWN);  // past the last page: held at 12
    EXPECT_EQ(Sel(e).first, 64u);
    EXPECT_EQ(FirstShown(), 12u);
    Key(e, OS_KEY_PAGEDOWN);  // on the last page: nothing changes
    EXPECT_EQ(Sel(e).first, 64u);
    EXPECT_EQ(FirstShown(), 12u);
    Key(e, OS_KEY_PAGEUP);
    EXPECT_EQ(Sel(e).first, 16u);
    EXPECT_EQ(FirstShown(), 4u);
    Key(e, OS_KEY_PAGEUP);
    EXPECT_EQ(FirstShown(), 0u);
    EXPECT_EQ(Sel(e).first, 0u);
    Key(e, OS_KEY_PAGEUP);  // at 0: nothing
    EXPECT_EQ(FirstShown(), 0u);

    // The wheel moves one line a notch, whatever the delta's size.
    WheelBy(e, -120);
    EXPECT_EQ(FirstShown(), 1u);
    WheelBy(e, -1200);
    EXPECT_EQ(FirstShown(), 2u);
    WheelBy(e, 5);
    EXPECT_EQ(FirstShown(), 1u);

    // The scroll bar's notifications.
    Notify(e, 6);
    EXPECT_EQ(FirstShown(), 2u);
    Notify(e, 7);
    EXPECT_EQ(FirstShown(), 1u);
    Notify(e, 8);
    EXPECT_EQ(FirstShown(), 9u);
    Notify(e, 9);
    EXPECT_EQ(FirstShown(), 1u);
    Notify(e, 10, 5);
    EXPECT_EQ(FirstShown(), 5u);
    Notify(e, 10, 500);  // past the end: the last page
    EXPECT_EQ(FirstShown(), 12u);
}

TEST_F(CtlEditMl, CtlEditUpDownKeepTheColumn) {
    uint32_t e = MakeMl();
    CtlEditSetText(e, Lines(20).c_str());
    // The cursor at line 19's second character, with that column taken
    // from the caret at a draw; then back to the line's start.
    CtlEditSetSelection(e, 77, 77);
    Key(e, OS_KEY_END, 2);  // Ctrl+End: the end of the text (line 19)
    Render();
    CtlEditSetSelection(e, 76, 76);
    Key(e, OS_KEY_RIGHT);
    Render();  // the preferred x is the caret's: one character in
    Key(e, OS_KEY_LEFT);
    EXPECT_EQ(Sel(e).first, 76u);
    Key(e, OS_KEY_DOWN);  // the last line: the preferred x within it
    EXPECT_EQ(Sel(e).first, 77u);
    Key(e, OS_KEY_UP);
    EXPECT_EQ(Sel(e).first, 73u);
    Key(e, OS_KEY_UP, 4);  // Shift: the selection term stays
    EXPECT_EQ(Sel(e), std::make_pair(69u, 73u));
    // Home and End go to the ends of the line.
    Key(e, OS_KEY_END);
    EXPECT_EQ(Sel(e).first, 71u);
    Key(e, OS_KEY_HOME);
    EXPECT_EQ(Sel(e).first, 68u);
    // Up from the first shown line moves the display a line up.
    Key(e, OS_KEY_HOME, 2);
    EXPECT_EQ(Sel(e).first, 0u);
    EXPECT_EQ(FirstShown(), 0u);
    Key(e, OS_KEY_UP);  // at 0: stays
    EXPECT_EQ(Sel(e).first, 0u);
    for (int i = 0; i < 8; ++i)
        Key(e, OS_KEY_DOWN);
    EXPECT_EQ(Sel(e).first, 32u);
    EXPECT_EQ(FirstShown(), 1u);  // one line down, not a page
    // Enter inserts a line feed and notifies.
    Take();
    Key(e, OS_KEY_ENTER);
    EXPECT_EQ(Stored(e).substr(32, 2), u"\nL");
    EXPECT_EQ(Take(), "6 9 ");
}

TEST_F(CtlEditMl, CtlEditClickFindsTheLineAndColumn) {
    uint32_t e = MakeMl();
    CtlEditSetText(e, Lines(20).c_str());
    FrameSetKeyFocus(e);  // so the clicks do not select all
    Render();
    // Line 2 lies from 126 - 2 * 16 - 14 = 80 to 94; 12 units in is between
    // the second and third character, nearer the third... at 12 both are 4 away.
    Mouse(e, FRAME_MSG_MOUSE_DOWN, 13, 85);
    EXPECT_EQ(Sel(e).first, 8u + 2);
    Mouse(e, FRAME_MSG_MOUSE_DOWN, 500, 1);  // below the last line, right of it
    EXPECT_EQ(Sel(e).first, 28u + 3);
    // Dragging selects: the term stays where the press was.
    Mouse(e, FRAME_MSG_MOUSE_DOWN, 1, 125);
    Mouse(e, FRAME_MSG_MOUSE_MOVE, Width(u"L0") + 1, 125);  // just right of "L0"
    EXPECT_EQ(Sel(e), std::make_pair(2u, 0u));
}

TEST_F(CtlEditMl, CtlEditScrollBarChildIsDockedAndShownUnlessHidden) {
    uint32_t e = Make(CTL_EDIT_STYLE_MULTILINE, 200, 126);
    uint32_t bar = FrameGetChild(e, CTL_EDIT_CHILD_SCROLL);
    ASSERT_TRUE(bar);
    EXPECT_TRUE(FrameHasClass(bar, EditScrollStandInProc));
    EXPECT_TRUE(FrameIsShown(bar));
    uint32_t hidden = MakeMl();
    EXPECT_FALSE(FrameIsShown(FrameGetChild(hidden, CTL_EDIT_CHILD_SCROLL)));
    // With the bar shown the lines are narrower: the text rectangle ends
    // before the bar, less a quarter of the font's height.
    CtlEditSetText(e, u"x");
    Render();
    float barWidth = FrameGetSize(bar).w;
    EXPECT_FLOAT_EQ(LastTextRect().x1, 200 - barWidth - 14 * 0.25f);
}

// ---------------------------------------------------------------------------
// The input method, driven through the whole input path by the scripted
// input method: window messages, the input-method layer, the input queue,
// events, the frame system and the edit.

using namespace win;

const HKL kJapanese = reinterpret_cast<HKL>(uintptr_t(0xE0010411));
const HKL kKorean = reinterpret_cast<HKL>(uintptr_t(0xE0010412));

LRESULT GameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (OsInputPush(hwnd, message, wParam, lParam) || message == WM_CLOSE)
        return 0;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class CtlEditIme : public CtlEditFixture {
protected:
    void SetUp() override {
        CtlEditFixture::SetUp();
        ImmScriptReset();
        OsInputReset();
        EventQueueInit(&m_queue);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = GameProc;
        wc.lpszClassName = u"EditGame";
        ASSERT_TRUE(RegisterClassExW(&wc));
        m_window = CreateWindowExW(0, u"EditGame", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640,
                                   480, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_window);
        SetFocus(m_window);
        GrFakeSetWindow(m_window);
    }
    void TearDown() override {
        FrameDestroy(m_parent);  // the edits give the input method up first
        ImeShutdown(m_window);
        GrFakeSetWindow(nullptr);
        Pump();
        EventQueueDestroy(&m_queue);
        CtlEditFixture::TearDown();
        OsInputReset();
        ImmScriptReset();
    }
    void Start(HKL layout) {
        ImmScriptInstallIme(ImmScriptIme{layout, "TEST.IME", 0x00010000, 0, false});
        ImmScriptSwitchLayout(layout);
        ImeInit();
        ImeAttachWindow(m_window);
        Pump();
    }
    // Everything the window got goes through to the frames.
    void Pump() {
        int quit = 0;
        while (OsInputPump(&quit)) {
        }
        OsInputRecord record;
        while (OsInputPop(&record))
            EventTranslateInput(&m_queue, &record);
        EventQueueReader reader;
        EventQueueBeginRead(&reader, &m_queue);
        uint32_t id, bytes;
        bool source;
        while (const void* data = EventQueueNext(&reader, &id, &bytes, &source)) {
            uint32_t handled = 0;
            EventHdr hdr{0, id, bytes, &handled, nullptr};
            if (id == EVENT_IME_STATUS)
                FrameSysOnImeStatus(&hdr, data);
            else if (id == EVENT_CHAR)
                FrameKeyOnChar(&hdr, data);
            else if (id >= EVENT_IME_CAND_OPEN && id <= EVENT_IME_COMPOSITION)
                FrameKeyOnIme(&hdr, data);
        }
        EventQueueEndRead(&reader);
    }
    uint32_t Focused(uint32_t limit = 0) {
        uint32_t e = Make(CTL_EDIT_STYLE_ENABLE_IME, 300, 22);
        if (limit)
            CtlSendValue74(e, limit);
        FrameSetKeyFocus(e);
        ImmScriptSetOpen(true);
        Pump();
        Take();
        return e;
    }
    static std::vector<CtlEditRun> Runs(uint32_t e) { return EditInstance(e)->m_runs; }
    static bool Composing(uint32_t e) { return EditInstance(e)->m_composing; }
    std::vector<std::string> WindowOps() {
        std::vector<std::string> ops;
        for (const std::string& entry : GrTestTrace(m_device))
            if (entry.rfind("window:", 0) == 0)
                ops.push_back(entry);
        return ops;
    }

    HWND m_window = nullptr;
    EventQueue m_queue;
};

TEST_F(CtlEditIme, CtlEditJapaneseCompositionRuns) {
    Start(kJapanese);
    uint32_t e = Focused();
    EXPECT_EQ(WindowOps(), (std::vector<std::string>{"window:1,0,0"}));  // switched on
    EXPECT_NE(EditInstance(e)->m_inputLanguage, 0u);
    Type(e, u"ab");
    Take();
    // Two clauses: the first converted and targeted, the second plain input.
    const uint8_t attrs[] = {ATTR_TARGET_CONVERTED, ATTR_TARGET_CONVERTED, ATTR_INPUT, ATTR_INPUT};
    const DWORD clauses[] = {2, 4};
    ASSERT_TRUE(ImmScriptSetComposition(u"\x65e5\x672c\x3054\x3081", attrs, clauses, 2));
    Pump();
    EXPECT_TRUE(Composing(e));
    EXPECT_EQ(Stored(e), u"ab\x65e5\x672c\x3054\x3081");
    EXPECT_EQ(Runs(e), (std::vector<CtlEditRun>{{2, 4, 1}, {4, 6, 0}}));
    EXPECT_EQ(Take(), "6 ");
    // Drawn: one rectangle per run, the targeted run as the selection on layer 8.
    Render();
    std::vector<Drawn> target = Elements(CTL_EDIT_ELEMENT_COMPOSITION + 1);
    std::vector<Drawn> input = Elements(CTL_EDIT_ELEMENT_COMPOSITION + 0);
    ASSERT_EQ(target.size(), 1u);
    ASSERT_EQ(input.size(), 1u);
    // The text starts after the input-method indicator's room.
    float I = 1.2f * FrameGetFontHeight(e);
    // Runs lie over the laid-out text, whose start is on a whole pixel;
    // each is shrunk by 1 at each side.
    float x = std::round(I);
    EXPECT_FLOAT_EQ(target[0].rect.x0, x + Width(u"ab") + 1);
    EXPECT_FLOAT_EQ(input[0].rect.x1, x + Width(u"ab\x65e5\x672c\x3054\x3081") - 1);
    EXPECT_EQ(Element(CTL_EDIT_ELEMENT_SELECTION).layer, 8u);
    EXPECT_FLOAT_EQ(Element(CTL_EDIT_ELEMENT_SELECTION).rect.x0, I + Width(u"ab"));
    EXPECT_FLOAT_EQ(Element(CTL_EDIT_ELEMENT_SELECTION).rect.x1, I + Width(u"ab\x65e5\x672c"));
    EXPECT_TRUE(HasElement(CTL_EDIT_ELEMENT_INDICATOR));

    // The input method commits what it composed.
    ASSERT_TRUE(ImmScriptCommit());
    Pump();
    EXPECT_FALSE(Composing(e));
    EXPECT_EQ(Stored(e), u"ab\x65e5\x672c\x3054\x3081");
    // Typing during a composition completes it first (operation 6).
    ASSERT_TRUE(ImmScriptSetComposition(u"\x3042"));
    Pump();
    EXPECT_TRUE(Composing(e));
    Type(e, u"c");
    EXPECT_EQ(WindowOps().back(), "window:6,0,0");
    Pump();
    EXPECT_FALSE(Composing(e));

    // Losing the focus gives the input method up: off, and a change notice.
    Take();
    FrameSetKeyFocus(0);
    EXPECT_EQ(WindowOps().back(), "window:0,0,0");
    EXPECT_EQ(Take(), "6 8 ");
}

TEST_F(CtlEditIme, CtlEditKoreanShowsTheSyllableAsSelection) {
    Start(kKorean);
    uint32_t e = Focused();
    ASSERT_TRUE(ImmScriptSetComposition(u"\xd55c"));
    Pump();
    EXPECT_TRUE(Composing(e));
    EXPECT_TRUE(EditInstance(e)->m_compositionSelection);
    Render();
    Drawn selection = Element(CTL_EDIT_ELEMENT_SELECTION);
    EXPECT_EQ(selection.layer, 7u);
    float I = 1.2f * FrameGetFontHeight(e);
    EXPECT_FLOAT_EQ(selection.rect.x0, I);
    EXPECT_FLOAT_EQ(selection.rect.x1, I + Width(u"\xd55c"));
    EXPECT_FALSE(HasElement(CTL_EDIT_ELEMENT_CARET));
    ASSERT_TRUE(ImmScriptCommit());
    Pump();
    EXPECT_FALSE(Composing(e));
    EXPECT_EQ(Stored(e), u"\xd55c");
    Render();
    EXPECT_TRUE(HasElement(CTL_EDIT_ELEMENT_CARET));
}

TEST_F(CtlEditIme, CtlEditCompositionNeverPassesTheLimit) {
    Start(kJapanese);
    uint32_t e = Focused(4);  // three characters
    Type(e, u"ab");
    ASSERT_TRUE(ImmScriptSetComposition(u"\x3042\x3044\x3046\x3048"));
    Pump();
    EXPECT_EQ(Stored(e), u"ab\x3042");
    for (const CtlEditRun& run : Runs(e))
        EXPECT_LE(run.max, 3u);
    // Typing over the composed character completes the composition first.
    Type(e, u"z");
    EXPECT_EQ(WindowOps().back(), "window:6,0,0");
    Pump();
    EXPECT_FALSE(Composing(e));
    EXPECT_LE(Stored(e).size(), 3u);
}

TEST_F(CtlEditIme, CtlEditCandidateAndReadingChildren) {
    Start(kJapanese);
    uint32_t e = Focused();
    ASSERT_TRUE(ImmScriptSetComposition(u"\x304b"));
    const char16_t* candidates[] = {u"\x4f55", u"\x83ef", u"\x6b4c"};
    ASSERT_TRUE(ImmScriptOpenCandidates(candidates, 3, 3));
    ASSERT_TRUE(ImmScriptPageCandidates(0));
    Pump();
    EXPECT_TRUE(FrameGetChild(e, CTL_EDIT_CHILD_CANDIDATES));
    ASSERT_TRUE(ImmScriptCloseCandidates());
    Pump();
    EXPECT_FALSE(FrameGetChild(e, CTL_EDIT_CHILD_CANDIDATES));
    // Messages the frame system would give for a reading string.
    FrameMsgImeReading reading{};
    FrameSendInternal(FrameFromId(e), FRAME_MSG_IME_27, &reading, nullptr);
    EXPECT_TRUE(FrameGetChild(e, CTL_EDIT_CHILD_READING));
    FrameSendInternal(FrameFromId(e), FRAME_MSG_IME_26, nullptr, nullptr);
    EXPECT_FALSE(FrameGetChild(e, CTL_EDIT_CHILD_READING));
}

// The input method's page reaches the candidate window's slots, and a
// click on a slot goes back to the input method, which closes the list.
TEST_F(CtlEditIme, CtlEditCandidateWindowRoundTrip) {
    Start(kJapanese);
    uint32_t e = Focused();
    ASSERT_TRUE(ImmScriptSetComposition(u"\x304b"));
    const char16_t* candidates[] = {u"\x4f55", u"\x83ef", u"\x6b4c", u"\x53ef"};
    ASSERT_TRUE(ImmScriptOpenCandidates(candidates, 4, 3, 1));
    ASSERT_TRUE(ImmScriptPageCandidates(0));
    Pump();
    uint32_t cand = FrameGetChild(e, CTL_EDIT_CHILD_CANDIDATES);
    ASSERT_TRUE(cand);
    std::u16string shown;
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t slot = FrameGetChild(cand, CTL_IMECAND_CHILD_CANDIDATE_FIRST + k);
        CArray<char16_t> text;
        CtlTextSelectableGetText(slot, &text);
        shown += text.Ptr();
        CtlTextSelNumber number{};
        FrameSendMsg(slot, CTLTEXTSEL_MSG_GET_NUMBER, nullptr, &number);
        shown += char16_t(u'0' + number.number);
    }
    EXPECT_EQ(shown, u"\x4f55" u"1" u"\x83ef" u"2" u"\x6b4c" u"3");
    FrameMsgMouse mouse{};
    mouse.value = 1;
    uint32_t third = FrameGetChild(cand, CTL_IMECAND_CHILD_CANDIDATE_FIRST + 2);
    FrameSendInternal(FrameFromId(third), FRAME_MSG_MOUSE_DOWN, &mouse, nullptr);
    std::vector<std::string> ops = WindowOps();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[ops.size() - 2], "window:3,0,2");
    EXPECT_EQ(ops.back(), "window:2,0,0");
    Pump();
    EXPECT_FALSE(FrameGetChild(e, CTL_EDIT_CHILD_CANDIDATES));
}

// A composition record with indices and runs past its text is bounded.
TEST_F(CtlEditFixture, CtlEditCompositionRecordIsBounded) {
    uint32_t e = Make(CTL_EDIT_STYLE_ENABLE_IME);
    FrameMsgImeMode mode{1, 4};
    FrameSendInternal(FrameFromId(e), FRAME_MSG_IME_25, &mode, nullptr);
    const uint32_t runs[] = {0, 99, 1, 5, 2, 3, 1, 2, 77};  // past the end, reversed, bad attribute
    const char16_t text[] = u"abc";
    FrameMsgImeComposition msg{};
    msg.words[0] = 50;
    msg.words[1] = 1000;
    msg.words[3] = 1;
    msg.text = text;
    msg.textChars = 400;  // more than the text holds: stops at its terminator
    msg.runs = runs;
    msg.runCount = 3;
    FrameSendInternal(FrameFromId(e), FRAME_MSG_IME_29, &msg, nullptr);
    EXPECT_EQ(Stored(e), u"abc");
    EXPECT_EQ(Sel(e), std::make_pair(3u, 3u));
    EXPECT_EQ(EditInstance(e)->m_runs, (std::vector<CtlEditRun>{{0, 3, 1}}));
    Render();  // draws without reading past anything
    // Read-only edits ignore compositions.
    CtlSendValue75(e, 1);
    msg.text = u"zz";
    FrameSendInternal(FrameFromId(e), FRAME_MSG_IME_29, &msg, nullptr);
    EXPECT_EQ(Stored(e), u"abc");
}

}  // namespace
