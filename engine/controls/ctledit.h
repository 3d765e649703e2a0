// The edit control (CtlEditProc, on CtlDefProc): the text entry field of
// every window: names, passwords, chat lines, numbers, search boxes and
// multi-line notes.
//
// The text model. An edit keeps its text as characters with a terminator
// (the "count" of the text includes it), a cursor index and a selection
// term index (the selection is the range between the two, empty when they
// are equal), and a limit on the count (CtlSendValue74; 0xffff at
// creation, so at most 65534 characters). Every character that enters the
// text, typed, pasted, set or composed, passes the filter of the edit's
// styles (CtlEditFilterChar), and the text never holds more than the limit,
// whatever route it took in.
//
// What the user does reaches the parent as notifications (data 0):
// CTL_EDIT_NOTIFY_CHANGED when the text changed by the user's hand (setting
// it by message notifies nothing), FOCUS and BLUR as the key focus comes
// and goes, ENTER, ESCAPE and TAB for those keys. A notification may
// destroy the edit: the edit checks its frame is still valid after each.
//
// Drawing. The edit draws through two messages it sends to itself, so a
// class laid over it can draw in its own art: FRAME_MSG_DRAW_CONTENT
// (element records, CTL_EDIT_ELEMENT_*) and CTLEDIT_MSG_DISPLAY_TEXT (the
// text record, handed to FrameSetTextRecord by default). The single-line
// edit scrolls sideways in steps of 80 units; the multi-line edit lays its
// text out in lines, shows a vertical scroll bar (child
// CTL_EDIT_CHILD_SCROLL) and scrolls by lines and pages.
//
// Password edits show one '*' per character; their text never goes to the
// clipboard, and no log line of the edit ever holds text. A password's
// buffer takes the room of its limit at once (so it never moves) and is
// zeroed whenever its text is set and when the edit goes.
//
// The input method. An edit with CTL_EDIT_STYLE_ENABLE_IME switches the
// input method on for the device window while it holds the key focus, hands
// it its text, selection and caret rectangle, and shows what the input
// method composes (the composition, its attribute runs, the candidate and
// reading windows as children 1 and 2).
//
// Everything runs on the game thread; nothing is locked.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

enum : uint32_t {
    CTL_EDIT_STYLE_ALPHA = 0x2000,
    CTL_EDIT_STYLE_LOWERCASE = 0x4000,
    CTL_EDIT_STYLE_UPPERCASE = 0x8000,
    CTL_EDIT_STYLE_CAPITALIZE = 0xC000,  // both case bits
    CTL_EDIT_STYLE_NO_PASTE = 0x10000,
    CTL_EDIT_STYLE_ENABLE_IME = 0x20000,
    CTL_EDIT_STYLE_HIDE_SCROLL = 0x40000,
    CTL_EDIT_STYLE_MULTILINE = 0x80000,
    // Blanks only as single spaces between words; a trailing blank is left
    // out of the text and length queries.
    CTL_EDIT_STYLE_MULTIWORD = 0x100000,
    CTL_EDIT_STYLE_NO_NEWLINE = 0x200000,
    CTL_EDIT_STYLE_NO_WHITESPACE = 0x400000,
    CTL_EDIT_STYLE_NUMERIC = 0x800000,
    CTL_EDIT_STYLE_PASSWORD = 0x1000000,
    CTL_EDIT_STYLE_KEEP_SELECTION = 0x2000000,
    CTL_EDIT_STYLE_AUTOCOMPLETE = 0x4000000,  // read by the auto-complete edit only
};

// Child codes.
enum : uint32_t {
    CTL_EDIT_CHILD_SCROLL = 0,
    CTL_EDIT_CHILD_CANDIDATES = 1,
    CTL_EDIT_CHILD_READING = 2,
    CTL_EDIT_CHILD_CAPS_WARNING = 3,
};

enum : uint32_t {
    CTL_EDIT_NOTIFY_CHANGED = 6,
    CTL_EDIT_NOTIFY_FOCUS = 7,
    CTL_EDIT_NOTIFY_BLUR = 8,
    CTL_EDIT_NOTIFY_ENTER = 9,
    CTL_EDIT_NOTIFY_ESCAPE = 10,
    CTL_EDIT_NOTIFY_TAB = 11,
};

// Draw elements (FRAME_MSG_DRAW_CONTENT to the edit itself).
enum : uint32_t {
    CTL_EDIT_ELEMENT_BACKGROUND = 0,
    CTL_EDIT_ELEMENT_CARET = 1,
    CTL_EDIT_ELEMENT_MARK_1 = 3,         // element = mark + 2
    CTL_EDIT_ELEMENT_MARK_2 = 4,
    CTL_EDIT_ELEMENT_COMPOSITION = 5,    // 5 to 11: attribute 0 to 6
    CTL_EDIT_ELEMENT_INDICATOR = 12,
    CTL_EDIT_ELEMENT_SELECTION = 13,
};

// Control messages.
enum : uint32_t {
    CTLEDIT_MSG_GET_READ_ONLY = 70,    // out: uintptr_t
    CTLEDIT_MSG_GET_TEXT = 71,         // msg: buffer length in characters; out: the buffer
    CTLEDIT_MSG_GET_LENGTH = 72,       // out: uintptr_t
    CTLEDIT_MSG_SET_MARKS = 73,        // msg: CtlEditMarks
    CTLEDIT_MSG_SET_LIMIT = 74,        // msg: the character count, terminator included
    CTLEDIT_MSG_SET_READ_ONLY = 75,    // msg: flag
    CTLEDIT_MSG_SET_HINT = 76,         // msg: coded string or null
    CTLEDIT_MSG_SET_SELECTION = 77,    // msg: CtlEditSelection
    CTLEDIT_MSG_SET_TEXT = 78,         // msg: text
    CTLEDIT_MSG_DISPLAY_TEXT = 79,     // msg: FrameMsgTextArgs, to itself (the text step)
    CTLEDIT_MSG_CAPS_WARNING = 80,     // out: CtlEditCapsWarning, to itself
    CTLEDIT_MSG_CHILD_PROCS = 81,      // out: CtlEditChildProcs, to itself
};

struct CtlEditSelection {
    uint32_t cursorIndex;
    uint32_t selectionTermIndex;
};
struct CtlEditMarks {
    uint32_t count;
    const uint32_t* marks;
};
// What a class laid over the edit gives for the Caps Lock warning of a
// password edit: the warning's creation argument (no warning while 0) and
// a class to lay over its static text, or null.
struct CtlEditCapsWarning {
    void* createParam;
    FrameProc proc;
};
// The procedures of the edit's children, prefilled with the defaults.
struct CtlEditChildProcs {
    FrameProc candidates;
    FrameProc reading;
    FrameProc scroll;
};
// A composition attribute run: characters [min, max) of the text.
struct CtlEditRun {
    uint32_t min, max, attribute;
    bool operator==(const CtlEditRun&) const = default;
};

int CtlEditProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The text, bounded by length characters with the terminator.
void CtlEditGetText(uint32_t frameId, uint32_t length, char16_t* buffer);
void CtlEditSetText(uint32_t frameId, const char16_t* text);
void CtlEditSetSelection(uint32_t frameId, uint32_t cursorIndex, uint32_t selectionTermIndex);
uintptr_t CtlGetValue70(uint32_t frameId);  // the read-only flag
uintptr_t CtlGetValue72(uint32_t frameId);  // the text length; 0 from a frame that does not answer

// Whether c is one of 9, 10, 11, 12, 13 and 32.
bool CtlEditIsBlank(char16_t c);
// The character to store for c typed between previous and next (0 at the
// ends) in an edit of these styles, or 0 to refuse it.
char16_t CtlEditFilterChar(uint32_t styles, char16_t c, char16_t previous, char16_t next);
// Word boundaries in a terminated text.
uint32_t CtlEditNextWordStart(const char16_t* text, uint32_t index);
uint32_t CtlEditPrevWordStart(const char16_t* text, uint32_t index);
