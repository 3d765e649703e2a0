// The input-method candidate window (CtlImeCandProc) and reading window
// (CtlImeReadingProc), both on CtlDefProc: the client draws what the
// operating system's input method offers inside the interface, as two
// children of the edit control that owns the composition. The edit makes
// them when the input method first reports candidates or a reading and
// hands each the input method's record as message 70; the windows keep only
// what the last record gave them.
//
// The candidate window shows one page of up to ten candidates (slots
// CTL_IMECAND_CHILD_CANDIDATE_FIRST..TERM-1, selectable texts whose number
// column is the selection key: 1-9, then 0). A horizontal list pages with
// the "<" and ">" buttons, which hand the platform a Page Up or Page Down
// key for the input method to act on, and shows "page/pages" (or
// "selected/count") at its right; a vertical list scrolls with a scroll bar
// instead. Choosing a slot asks the device window to select that candidate
// and close the list. The window never pages by itself: the input method
// answers with a new record.
//
// The record is the operating system's: its page sizes are held to the ten
// slots (a larger one is logged and cut), and its strings are read within
// the record's byte count.
//
// The reading window shows up to twenty reading strings, stacked (always
// at least four lines tall, the highlighted one marked) or side by side.
//
// The look is a skin's: the candidate window asks itself for
// CtlImeCandMetrics (message 71), which a class laid over it may fill; the
// reading window draws its backgrounds through FRAME_MSG_DRAW_CONTENT and
// its strings through CTL_IMEREADING_MSG_DRAW_TEXT.
//
// Game thread only; nothing is locked.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

// Children of the candidate window.
enum : uint32_t {
    CTL_IMECAND_CHILD_PAGE_NEXT = 0,
    CTL_IMECAND_CHILD_PAGE_PREV = 1,
    CTL_IMECAND_CHILD_CANDIDATE_FIRST = 2,
    CTL_IMECAND_CHILD_CANDIDATE_TERM = 12,
    CTL_IMECAND_CHILD_SCROLL = 13,
    CTL_IMECAND_CHILD_PAGE_TEXT = 14,
};
inline constexpr uint32_t CTL_IMECAND_SLOTS =
    CTL_IMECAND_CHILD_CANDIDATE_TERM - CTL_IMECAND_CHILD_CANDIDATE_FIRST;

// Messages of both windows.
enum : uint32_t {
    // msg: const FrameMsgImeCandidates* (candidate window) or
    // const FrameMsgImeReading* (reading window).
    CTL_IMECAND_MSG_SET = 70,
    CTL_IMEREADING_MSG_SET = 70,
    CTL_IMECAND_MSG_METRICS = 71,       // to itself; out: CtlImeCandMetrics, prefilled
    CTL_IMEREADING_MSG_DRAW_TEXT = 71,  // to itself; msg: const FrameTextRecord*
};

// The words of the candidate record (FrameMsgImeCandidates::words); the
// strings of the page follow in its data, each with its terminator.
enum : uint32_t {
    CTL_IMECAND_WORD_VERTICAL = 0,  // 0 a horizontal list
    CTL_IMECAND_WORD_COUNT = 1,     // candidates in the whole list
    CTL_IMECAND_WORD_FIRST_LABEL = 2,
    CTL_IMECAND_WORD_SELECTED = 3,  // 0xffffffff: none
    CTL_IMECAND_WORD_PAGE_START = 4,
    CTL_IMECAND_WORD_PAGE_SIZE = 5,
    CTL_IMECAND_WORD_CUR_PAGE_SIZE = 6,  // candidates on this page
    CTL_IMECAND_WORD_DATA_BYTES = 7,
};
// The words of the reading record (FrameMsgImeReading::words).
enum : uint32_t {
    CTL_IMEREADING_WORD_SIDE_BY_SIDE = 0,
    CTL_IMEREADING_WORD_COUNT = 1,
    CTL_IMEREADING_WORD_HIGHLIGHT = 2,
    CTL_IMEREADING_WORD_DATA_BYTES = 3,
};
inline constexpr uint32_t CTL_IMEREADING_MAX_STRINGS = 20;

// The candidate window's children and spacing. Gaps are left of each
// child; the next-page button has none.
struct CtlImeCandMetrics {
    FrameProc nextProc;      // default CtlImeCandNextProc
    FrameProc prevProc;      // default CtlImeCandPrevProc
    FrameProc itemProc;      // default CtlImeCandItemProc
    FrameProc scrollProc;    // default CtlScrollProc
    FrameProc pageTextProc;  // default CtlTextProc
    float prevGap;           // 2
    float scrollGap;         // 0
    float pageTextGap;       // 6
    float horizontalLabelWidth;  // 16: the number column of a horizontal list
    float verticalMinWidth;      // 60
    float verticalLabelWidth;    // 24
};

int CtlImeCandProc(const CtlMsgHdr* hdr, void* msg, void* out);
// A slot: the selectable text with its number centred in its column.
int CtlImeCandItemProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The paging buttons: buttons whose text is ">" and "<".
int CtlImeCandNextProc(const CtlMsgHdr* hdr, void* msg, void* out);
int CtlImeCandPrevProc(const CtlMsgHdr* hdr, void* msg, void* out);

int CtlImeReadingProc(const CtlMsgHdr* hdr, void* msg, void* out);
