#include "engine/controls/ctledit.h"

#include <string>
#include <vector>

#include "base/os/win32/exe/clipboard.h"
#include "base/os/win32/exe/input.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "engine/controls/ctledittest.h"
#include "engine/text/text.h"

namespace {

TEST_F(CtlEditFixture, CtlEditFilterTable) {
    const uint32_t ML = CTL_EDIT_STYLE_MULTILINE;
    struct Case {
        uint32_t styles;
        char16_t c, previous, next;
        char16_t stored;  // 0: refused
    } cases[] = {
        {0, 7, 0, 0, u' '},
        {0, 127, 0, 0, u' '},
        {0, u'\n', 0, 0, u' '},
        {ML, u'\n', 0, 0, u'\n'},
        {ML | CTL_EDIT_STYLE_NO_NEWLINE, u'\n', 0, 0, 0},
        {CTL_EDIT_STYLE_LOWERCASE, u'Q', 0, 0, u'q'},
        {CTL_EDIT_STYLE_UPPERCASE, u'q', 0, 0, u'Q'},
        {CTL_EDIT_STYLE_CAPITALIZE, u'q', u' ', 0, u'Q'},
        {CTL_EDIT_STYLE_CAPITALIZE, u'Q', u'a', 0, u'q'},
        {CTL_EDIT_STYLE_NO_WHITESPACE, u'\t', u'a', 0, 0},
        {CTL_EDIT_STYLE_NUMERIC, u'a', 0, 0, 0},
        {CTL_EDIT_STYLE_NUMERIC, u'7', 0, 0, u'7'},
        {CTL_EDIT_STYLE_ALPHA, u'7', 0, 0, 0},
        {CTL_EDIT_STYLE_ALPHA | CTL_EDIT_STYLE_NUMERIC, u'7', 0, 0, u'7'},
        {CTL_EDIT_STYLE_ALPHA, 0x00E9, 0, 0, 0x00E9},  // a letter beyond ASCII
        {CTL_EDIT_STYLE_MULTIWORD | CTL_EDIT_STYLE_ALPHA, u' ', 0, 0, 0},
        {CTL_EDIT_STYLE_MULTIWORD | CTL_EDIT_STYLE_ALPHA, u' ', u'a', u' ', 0},
        {CTL_EDIT_STYLE_MULTIWORD | CTL_EDIT_STYLE_ALPHA, u'\t', u'a', u'b', u' '},
    };
    for (const Case& t : cases)
        EXPECT_EQ(CtlEditFilterChar(t.styles, t.c, t.previous, t.next), t.stored)
            << std::hex << t.styles << " " << int(t.c);
}

// Typing and pasting into edits of every kind: what is stored, what the
// length and text queries answer.
TEST_F(CtlEditFixture, CtlEditTypingAndPastingTable) {
    struct Case {
        uint32_t styles;
        uint32_t limit;  // 0: the default
        const char16_t* typed;
        const char16_t* pasted;  // null: no paste
        const char16_t* stored;
        const char16_t* text;    // the text query
        uintptr_t length;
    } cases[] = {
        {0, 4, u"abcd", nullptr, u"abc", u"abc", 3},
        {0, 4, u"", u"abcdef", u"abc", u"abc", 3},
        {0, 4, u"ab", u"cdef", u"abc", u"abc", 3},
        {CTL_EDIT_STYLE_MULTIWORD | CTL_EDIT_STYLE_ALPHA, 0, u" a  b ", nullptr, u"a b ", u"a b", 3},
        {CTL_EDIT_STYLE_CAPITALIZE, 0, u"hELLO wORLD", nullptr, u"Hello World", u"Hello World", 11},
        {CTL_EDIT_STYLE_CAPITALIZE, 0, u"", u"hELLO wORLD", u"Hello World", u"Hello World", 11},
        {CTL_EDIT_STYLE_NUMERIC, 0, u"", u"12a3", u"123", u"123", 3},
        // The clipboard is read for the room left, then filtered.
        {CTL_EDIT_STYLE_NUMERIC, 5, u"", u"1a2b3c4d5e6", u"12", u"12", 2},
        {CTL_EDIT_STYLE_NO_PASTE, 0, u"x", u"yz", u"x", u"x", 1},
        {0, 0, u"a\x07z", nullptr, u"a z", u"a z", 3},
        {0, 0, u"a\nz", nullptr, u"a z", u"a z", 3},
        {CTL_EDIT_STYLE_MULTILINE, 0, u"a\nz", nullptr, u"a\nz", u"a\nz", 3},
        {CTL_EDIT_STYLE_MULTILINE | CTL_EDIT_STYLE_NO_NEWLINE, 0, u"a\nz", nullptr, u"az", u"az", 2},
    };
    for (const Case& t : cases) {
        uint32_t e = Make(t.styles);
        if (t.limit)
            CtlSendValue74(e, t.limit);
        Type(e, t.typed);
        if (t.pasted) {
            OsClipboardSetText(t.pasted);
            Key(e, OS_KEY_A + ('V' - 'A'), 2);
        }
        EXPECT_EQ(Stored(e), t.stored) << t.styles;
        EXPECT_EQ(Text(e), t.text) << t.styles;
        EXPECT_EQ(CtlGetValue72(e), t.length) << t.styles;
        FrameDestroy(e);
    }
}

TEST_F(CtlEditFixture, CtlEditNotifiesUserChangesOnly) {
    uint32_t e = Make(0);
    EXPECT_EQ(CtlGetValue72(e), 0u);
    EXPECT_EQ(Text(e), u"");
    CtlEditSetText(e, u"abc");
    EXPECT_EQ(Take(), "");  // set by message: no notification
    Type(e, u"d");
    EXPECT_EQ(Stored(e), u"abcd");  // the cursor was behind the c
    EXPECT_EQ(Take(), "6 ");
    Key(e, OS_KEY_HOME);
    Key(e, OS_KEY_BACKSPACE);  // nothing to delete: still notifies
    EXPECT_EQ(Take(), "6 ");
    Key(e, OS_KEY_DELETE);
    EXPECT_EQ(Stored(e), u"bcd");
    Key(e, OS_KEY_ESCAPE);
    Key(e, OS_KEY_ENTER);
    Key(e, OS_KEY_PAD_ENTER);
    Key(e, OS_KEY_TAB);
    Key(e, OS_KEY_DELETE, 1);  // Alt: nothing
    EXPECT_EQ(Take(), "6 10 9 9 11 ");
    // Read-only: no typing, no deleting, no cut; the parent hears nothing.
    CtlSendValue75(e, 1);
    EXPECT_EQ(CtlGetValue70(e), 1u);
    Type(e, u"x");
    Key(e, OS_KEY_DELETE);
    CtlEditSetSelection(e, 3, 0);
    OsClipboardSetText(u"before");
    Key(e, OS_KEY_A + ('X' - 'A'), 2);
    EXPECT_EQ(Stored(e), u"bcd");
    EXPECT_EQ(Clipboard(), u"before");
    EXPECT_EQ(Take(), "");
    EXPECT_ASSERT(CtlEditSetSelection(e, 4, 0), "selection.cursorIndex < m_text.Count()");
}

TEST_F(CtlEditFixture, CtlEditCursorKeysAndWords) {
    uint32_t e = Make(0);
    CtlEditSetText(e, u"abc de");
    struct Case {
        uint32_t from, key, mods, cursor, term;
    } cases[] = {
        {3, OS_KEY_RIGHT, 2, 6, 6},  // before the blank: over the next word too
        {2, OS_KEY_RIGHT, 2, 4, 4},
        {6, OS_KEY_RIGHT, 2, 6, 6},
        {6, OS_KEY_LEFT, 2, 4, 4},
        {4, OS_KEY_LEFT, 2, 0, 0},
        {0, OS_KEY_LEFT, 0, 0, 0},
        {6, OS_KEY_RIGHT, 0, 6, 6},
        {2, OS_KEY_RIGHT, 4, 3, 2},  // Shift: the term stays
        {2, OS_KEY_END, 4, 6, 2},
        {2, OS_KEY_HOME, 0, 0, 0},
    };
    for (const Case& t : cases) {
        CtlEditSetSelection(e, t.from, t.from);
        Key(e, t.key, t.mods);
        EXPECT_EQ(Sel(e), std::make_pair(t.cursor, t.term)) << t.from << " key " << t.key;
    }
    // With a selection and no Shift, Left and Right go to its ends.
    CtlEditSetSelection(e, 1, 4);
    Key(e, OS_KEY_RIGHT);
    EXPECT_EQ(Sel(e), std::make_pair(4u, 4u));
    CtlEditSetSelection(e, 4, 1);
    Key(e, OS_KEY_LEFT);
    EXPECT_EQ(Sel(e), std::make_pair(1u, 1u));
    Key(e, OS_KEY_A, 2);
    EXPECT_EQ(Sel(e), std::make_pair(6u, 0u));
    Key(e, OS_KEY_A);  // without Ctrl: nothing but a redraw
    EXPECT_EQ(Sel(e), std::make_pair(6u, 0u));
    // Double click selects the word around the cursor.
    FrameSetKeyFocus(e);
    CtlEditSetSelection(e, 1, 1);
    Mouse(e, FRAME_MSG_MOUSE_DOWN, 0, 5, 1);
    EXPECT_EQ(Sel(e), std::make_pair(4u, 0u));
}

TEST_F(CtlEditFixture, CtlEditClipboardAndPasswords) {
    uint32_t e = Make(0);
    CtlEditSetText(e, u"hello world");
    CtlEditSetSelection(e, 5, 0);
    Key(e, OS_KEY_A + ('C' - 'A'), 2);
    EXPECT_EQ(Clipboard(), u"hello");
    Key(e, OS_KEY_A + ('X' - 'A'), 2);
    EXPECT_EQ(Stored(e), u" world");
    EXPECT_EQ(Take(), "6 ");
    OsClipboardSetText(u"");  // an empty clipboard pastes nothing
    Key(e, OS_KEY_A + ('V' - 'A'), 2);
    EXPECT_EQ(Take(), "");

    // A password never reaches the clipboard, by copy or by cut.
    uint32_t p = Make(CTL_EDIT_STYLE_PASSWORD);
    Type(p, u"secret");
    CtlEditSetSelection(p, 6, 0);
    OsClipboardSetText(u"kept");
    Key(p, OS_KEY_A + ('C' - 'A'), 2);
    Key(p, OS_KEY_A + ('X' - 'A'), 2);
    EXPECT_EQ(Clipboard(), u"kept");
    EXPECT_EQ(Stored(p), u"secret");
    // It shows stars, and what it draws holds no character of the text.
    Render();
    EXPECT_EQ(LastDisplayText(), u"******");
}

TEST_F(CtlEditFixture, CtlEditPasswordNeverReachesTheLog) {
    LogQueueNode* log = LogQueueOpen(0);
    uint32_t p = Make(CTL_EDIT_STYLE_PASSWORD);
    FrameSetKeyFocus(p);
    Type(p, u"hunter2");
    CtlEditSetSelection(p, 7, 0);
    Key(p, OS_KEY_A + ('C' - 'A'), 2);
    Key(p, OS_KEY_A + ('X' - 'A'), 2);
    Key(p, OS_KEY_BACKSPACE);
    CtlEditSetText(p, u"hunter3");
    Render();
    FrameSetKeyFocus(0);
    FrameDestroy(p);
    for (const auto& line : TestLogRead(log))
        EXPECT_EQ(line.second.find(u"hunter"), std::u16string::npos);
    LogQueueClose(log);
}

// A password's text stays in one buffer of its limit's size, typed or
// set, and setting another text zeroes what the buffer held: no copy of
// the password outlives its clearing.
TEST_F(CtlEditFixture, CtlEditPasswordBufferIsZeroedWhenCleared) {
    uint32_t p = Make(CTL_EDIT_STYLE_PASSWORD);
    CtlSendValue74(p, 405);
    const char16_t* buffer = EditInstance(p)->m_text.data();
    FrameSetKeyFocus(p);
    Type(p, u"hunter2hunter2hunter2");
    Key(p, OS_KEY_BACKSPACE);
    EXPECT_EQ(EditInstance(p)->m_text.data(), buffer);
    EXPECT_EQ(std::u16string(buffer, 20), u"hunter2hunter2hunter");
    const size_t room = EditInstance(p)->m_text.capacity();
    ASSERT_GE(room, 404u);
    CtlEditSetText(p, u"");
    EXPECT_EQ(EditInstance(p)->m_text.data(), buffer);
    for (size_t i = 0; i < room; ++i)
        ASSERT_EQ(buffer[i], 0) << i;
    // An edit that is no password keeps its buffer as it likes.
    uint32_t plain = Make(0);
    CtlSendValue74(plain, 405);
    EXPECT_LT(EditInstance(plain)->m_text.capacity(), 404u);
}

TEST_F(CtlEditFixture, CtlEditLimitsCutWhateverComesIn) {
    uint32_t e = Make(0);
    CtlEditSetText(e, u"abcdefgh");
    CtlEditSetSelection(e, 8, 6);
    CtlSendValue74(e, 5);  // lowered below the text: cut, indices clamped
    EXPECT_EQ(Stored(e), u"abcd");
    EXPECT_EQ(Sel(e), std::make_pair(4u, 4u));
    CtlEditSetText(e, u"0123456789");
    EXPECT_EQ(Stored(e), u"0123");
    EXPECT_ASSERT(CtlSendValue74(e, 0), "charCount >= 1");
    // A pasted text bigger than anything the edit could hold.
    CtlSendValue74(e, 0xFFFF);
    CtlEditSetText(e, u"");
    std::u16string big(70000, u'x');
    OsClipboardSetText(big.c_str());
    Key(e, OS_KEY_A + ('V' - 'A'), 2);
    EXPECT_EQ(CtlGetValue72(e), 65534u);
    Type(e, u"y");  // full
    EXPECT_EQ(CtlGetValue72(e), 65534u);
}

TEST_F(CtlEditFixture, CtlEditFocusSelectsAllUnlessKept) {
    struct Case {
        uint32_t styles;
        bool readOnly;
        std::pair<uint32_t, uint32_t> selected;
    } cases[] = {
        {0, false, {5, 0}},
        {0, true, {2, 2}},
        {CTL_EDIT_STYLE_KEEP_SELECTION, false, {2, 2}},
    };
    for (const Case& t : cases) {
        uint32_t e = Make(t.styles);
        CtlEditSetText(e, u"hello");
        CtlEditSetSelection(e, 2, 2);
        CtlSendValue75(e, t.readOnly);
        Take();
        // A click into the unfocused edit: the tab stop takes the focus.
        Mouse(e, FRAME_MSG_MOUSE_DOWN, 0, 5);
        EXPECT_TRUE(FrameHasKeyFocus(e));
        std::pair<uint32_t, uint32_t> sel = Sel(e);
        if (t.styles || t.readOnly)  // the click itself put the cursor at the point
            EXPECT_EQ(sel.first, sel.second);
        else
            EXPECT_EQ(sel, t.selected);
        EXPECT_EQ(Take(), "7 ");
        FrameSetKeyFocus(0);
        EXPECT_EQ(Take(), "8 ");
        FrameDestroy(e);
    }
}

TEST_F(CtlEditFixture, CtlEditHintShowsAndCopiesWhileEmpty) {
    uint32_t e = Make(0);
    CtlSendValue76(e, reinterpret_cast<uintptr_t>(u"Search"));
    TextUpdate(0);
    Render();
    EXPECT_EQ(LastDisplayText(), u"Search");
    Key(e, OS_KEY_A + ('C' - 'A'), 2);
    EXPECT_EQ(Clipboard(), u"Search");
    // Focused, the hint is drawn selected and a click leaves the cursor at 0.
    FrameSetKeyFocus(e);
    Mouse(e, FRAME_MSG_MOUSE_DOWN, 40, 5);
    EXPECT_EQ(Sel(e), std::make_pair(0u, 0u));
    Render();
    ASSERT_TRUE(HasElement(CTL_EDIT_ELEMENT_SELECTION));
    EXPECT_FLOAT_EQ(Element(CTL_EDIT_ELEMENT_SELECTION).rect.x0, 0);
    EXPECT_FLOAT_EQ(Element(CTL_EDIT_ELEMENT_SELECTION).rect.x1, Width(u"Search"));
    // A language change decodes the hint again: the edit redraws when it
    // arrives.
    FrameSetLanguage(2, 3);
    TextUpdate(0);
    Render();
    EXPECT_EQ(LastDisplayText(), u"Search");
    Type(e, u"q");
    Render();
    EXPECT_EQ(LastDisplayText(), u"q");
    CtlSendValue76(e, 0);
    CtlEditSetText(e, u"");
    Render();
    EXPECT_EQ(LastDisplayText(), u"");
}

TEST_F(CtlEditFixture, CtlEditMarksAndCapsWarning) {
    uint32_t e = Make(0);
    CtlEditSetText(e, u"abcdef");
    const uint32_t marks[] = {0, 1, 1, 0, 1, 1};
    CtlEditMarks record{6, marks};
    CtlSendValue73(e, reinterpret_cast<uintptr_t>(&record));
    Render();
    // Two maximal runs of mark 1, each grown by 1 at the lower and upper edge.
    std::vector<Drawn> runs = Elements(CTL_EDIT_ELEMENT_MARK_1);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FLOAT_EQ(runs[0].rect.x1 - runs[0].rect.x0, Width(u"abc") - Width(u"a"));
    EXPECT_EQ(runs[0].layer, 4u);

    g_editCapsParam = const_cast<char16_t*>(u"Caps Lock is on");
    uint32_t p = Make(CTL_EDIT_STYLE_PASSWORD);
    win::WinInjectSetKeyToggle(0x14, true);  // VK_CAPITAL
    Key(p, OS_KEY_CAPSLOCK);
    uint32_t warning = FrameGetChild(p, CTL_EDIT_CHILD_CAPS_WARNING);
    ASSERT_TRUE(warning);
    Key(p, OS_KEY_CAPSLOCK);  // made once
    EXPECT_EQ(FrameGetChild(p, CTL_EDIT_CHILD_CAPS_WARNING), warning);
    // A plain edit never warns.
    Key(e, OS_KEY_CAPSLOCK);
    EXPECT_FALSE(FrameGetChild(e, CTL_EDIT_CHILD_CAPS_WARNING));
    win::WinInjectSetKeyToggle(0x14, false);
}

TEST_F(CtlEditFixture, CtlEditStyleRulesAreAsserted) {
    auto base = [](uint32_t styles) {
        FrameProc proc = nullptr;
        FrameMsgGetBase msg{};
        msg.styles = &styles;
        msg.baseProc = &proc;
        FrameMsgHdr hdr{0, FRAME_MSG_GET_BASE, nullptr, styles, 0, 0};
        CtlEditProc(&hdr, &msg, nullptr);
        return styles;
    };
    EXPECT_ASSERT(base(CTL_EDIT_STYLE_ENABLE_IME | CTL_EDIT_STYLE_PASSWORD),
                  "!( (*msg.styles & CTL_EDIT_STYLE_ENABLE_IME) && (*msg.styles & "
                  "CTL_EDIT_STYLE_PASSWORD) )");
    EXPECT_ASSERT(base(CTL_EDIT_STYLE_MULTIWORD),
                  "!( (*msg.styles & CTL_EDIT_STYLE_MULTIWORD) && !(*msg.styles & "
                  "(CTL_EDIT_STYLE_ALPHA | CTL_EDIT_STYLE_NUMERIC)) )");
    EXPECT_ASSERT(base(CTL_EDIT_STYLE_MULTIWORD | CTL_EDIT_STYLE_ALPHA | CTL_EDIT_STYLE_NO_WHITESPACE),
                  "!( (*msg.styles & CTL_EDIT_STYLE_MULTIWORD) && (*msg.styles & "
                  "CTL_EDIT_STYLE_NO_WHITESPACE) )");
    EXPECT_EQ(base(CTL_EDIT_STYLE_NUMERIC), CTL_EDIT_STYLE_NUMERIC | CTL_STYLE_TABSTOP);
}

// The single-line display: the scroll offset v is the x of the text's start.
TEST_F(CtlEditFixture, CtlEditScrollsSidewaysInSteps) {
    uint32_t e = Make(0);  // client 100 wide
    // Where the caret stands before character k of a run of a's.
    auto caret = [this](unsigned k) { return Width(std::u16string(k, u'a')); };
    CtlEditSetText(e, u"abc");
    Key(e, OS_KEY_HOME);
    Render();
    EXPECT_FLOAT_EQ(LastTextRect().x0, 0);  // narrower than the box: at 0 whatever the cursor
    Key(e, OS_KEY_END);
    Render();
    EXPECT_FLOAT_EQ(LastTextRect().x0, 0);

    CtlEditSetText(e, std::u16string(40, u'a').c_str());  // caret at the end
    Render();
    EXPECT_FLOAT_EQ(LastTextRect().x0, 100 - caret(40));  // no space after the text's end
    Key(e, OS_KEY_HOME);
    Render();
    EXPECT_FLOAT_EQ(LastTextRect().x0, 0);
    // The first caret past the box, and the ones around it.
    unsigned past = 1;
    while (caret(past) <= 100)
        ++past;
    ASSERT_LE(caret(past), 180);
    ASSERT_GE(caret(past - 1), 80);
    unsigned before = past - 1;
    while (caret(before) >= 80)
        --before;
    CtlEditSetSelection(e, past, past);  // past the box: one step of 80
    Render();
    EXPECT_FLOAT_EQ(LastTextRect().x0, -80);
    CtlEditSetSelection(e, past - 1, past - 1);  // visible at -80: nothing moves
    Render();
    EXPECT_FLOAT_EQ(LastTextRect().x0, -80);
    CtlEditSetSelection(e, before, before);  // left of the window at -80: back one step
    Render();
    EXPECT_FLOAT_EQ(LastTextRect().x0, 0);
    // The caret is two scale units wide around its x, kept inside the box.
    EXPECT_FLOAT_EQ(Element(CTL_EDIT_ELEMENT_CARET).rect.x0, caret(before) - 1);
    EXPECT_EQ(Element(CTL_EDIT_ELEMENT_CARET).layer, 7u);

    // Clicking maps the point through the offset to the nearer boundary: a
    // point a little right of a boundary, and one a little left of one.
    CtlEditSetSelection(e, past, past);
    Render();
    FrameSetKeyFocus(e);  // so the clicks do not select all
    const unsigned far = past + 8, near = past - 2;
    ASSERT_GT(caret(far + 1) - caret(far), 2);
    Mouse(e, FRAME_MSG_MOUSE_DOWN, caret(far) + 1 - 80, 5);
    EXPECT_EQ(Sel(e).first, far);
    Mouse(e, FRAME_MSG_MOUSE_DOWN, caret(near) - 1 - 80, 5);
    EXPECT_EQ(Sel(e).first, near);
}

}  // namespace
