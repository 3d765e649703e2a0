// The selectable text (CtlTextSelectableProc, on CtlDefProc): one row of a
// list. A text, coded (resolved, again after each language change) or
// plain, with an optional number column at its left, highlighted when
// selected or under the mouse.
//
// A row never changes its own selection: it asks its parent (as a rule a
// frame list with a selection layer) to select it (CTLTEXTSEL_NOTIFY_SELECT),
// to activate it (CTLTEXTSEL_NOTIFY_ACTIVATE) or to take its selection away
// (CTLTEXTSEL_NOTIFY_DESELECT, when it is disabled or made unselectable
// while selected), and the parent answers with CTLTEXTSEL_MSG_SELECT and
// CTLTEXTSEL_MSG_DESELECT. Selecting a selected or unselectable row, and
// deselecting an unselected one, are programming errors (asserted).
//
// Drawing goes through messages to the row's own frame (the text, the
// number, the highlight), so a class laid over the row can restyle it.
// Rows sort by CtlTextSelectableCompare: natural order, where runs of
// digits compare as numbers. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "engine/controls/ctl.h"

enum : uint32_t {
    // Activation on release inside instead of on press.
    CTLTEXTSEL_STYLE_ACTIVATE_ON_RELEASE = 0x2000,
    // Lines break at any character; an unresolved text measures one font
    // height high.
    CTLTEXTSEL_STYLE_BREAK_ANYWHERE = 0x4000,
    // Moving over the row with the button held asks to select it.
    CTLTEXTSEL_STYLE_SELECT_ON_DRAG = 0x8000,
};

// The number column: a number (-1: none) and the column's width.
struct CtlTextSelNumber {
    int32_t number;
    float width;
};

enum : uint32_t {
    CTLTEXTSEL_MSG_DESELECT = 70,
    CTLTEXTSEL_MSG_SELECT = 71,
    CTLTEXTSEL_MSG_GET_NUMBER = 72,      // out: CtlTextSelNumber
    CTLTEXTSEL_MSG_GET_SELECTABLE = 73,  // out: uintptr_t
    CTLTEXTSEL_MSG_GET_SELECTED = 74,    // out: uintptr_t
    CTLTEXTSEL_MSG_GET_TEXT = 75,        // out: CArray<char16_t>, "" while resolving
    CTLTEXTSEL_MSG_SET_NUMBER = 76,      // msg: const CtlTextSelNumber*
    CTLTEXTSEL_MSG_SET_SELECTABLE = 77,  // msg: the flag itself
    CTLTEXTSEL_MSG_SET_CODED = 78,       // msg: coded text, or null to clear
    CTLTEXTSEL_MSG_SET_PLAIN = 79,       // msg: plain text, or null to clear
    CTLTEXTSEL_MSG_DRAW_TEXT = 80,       // FrameMsgTextArgs
    CTLTEXTSEL_MSG_DRAW_NUMBER = 81,     // FrameMsgTextArgs
    CTLTEXTSEL_MSG_DRAW_HIGHLIGHT = 82,  // FrameMsgRebuild
};
enum : uint32_t {
    CTLTEXTSEL_NOTIFY_DESELECT = FRAME_NOTIFY_EX,      // data 0
    CTLTEXTSEL_NOTIFY_SELECT = FRAME_NOTIFY_EX + 1,    // data 0
    CTLTEXTSEL_NOTIFY_ACTIVATE = FRAME_NOTIFY_EX + 2,  // data: the FrameMsgMouse
    CTLTEXTSEL_NOTIFY_RESOLVED = FRAME_NOTIFY_EX + 3,  // data: the resolution's tag
};

// The creation value is a coded text, or null.
int CtlTextSelectableProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The text shown (terminated; empty while resolving).
void CtlTextSelectableGetText(uint32_t frameId, CArray<char16_t>* text);
void CtlTextSelectableSetNumber(uint32_t frameId, int32_t number, float width);
// Natural order: -1 when str1 sorts before str2, 1 after, 0 equal.
int CtlTextSelectableCompare(const char16_t* str1, const char16_t* str2);
// The sort handler of a frame list of rows: 1 when the first row's text
// sorts after the second's, else 0.
int CtlTextSelectableSortCompare(uint32_t frameId1, uint32_t frameId2);
