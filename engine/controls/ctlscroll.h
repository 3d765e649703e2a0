// The scroll bar (CtlScrollProc, on CtlDefProc): a vertical or horizontal
// bar with an arrow at each end, a track and a thumb whose length shows the
// visible share of the range.
//
// The bar never moves on its own. Every user action (arrow, track, key,
// thumb drag, smooth scroll) becomes a notification to the parent, and the
// parent sets the position, page size and range by message: it answers
// CTL_SCROLL_NOTIFY_POSITION with CTL_SCROLL_MSG_SET_POS (CtlSendValue78),
// and the step notifications with its own step, or the bar stays put.
//
// Frame coordinates grow upward, so the top of a vertical bar has the
// larger y. "Far" is down (vertical) or right (horizontal).
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

// Styles.
enum : uint32_t {
    CTL_SCROLL_STYLE_HORIZONTAL = 0x2000,
    // Step and page notifications swap ends; the thumb is placed from the
    // far end and positions from a drag are mirrored.
    CTL_SCROLL_STYLE_REVERSE = 0x4000,
    // Neither track nor thumb is drawn; the bar measures two arrows long.
    CTL_SCROLL_STYLE_ARROWS_ONLY = 0x8000,
};

// The parts of the bar (CTL_SCROLL_MSG_GET_ELEMENT: the pressed one).
enum : uint32_t {
    CTL_SCROLL_ELEMENT_NONE = 0,
    CTL_SCROLL_ELEMENT_FAR_ARROW = 1,   // down or right
    CTL_SCROLL_ELEMENT_NEAR_ARROW = 2,  // up or left
    CTL_SCROLL_ELEMENT_TRACK_FAR = 3,   // the track beyond the thumb
    CTL_SCROLL_ELEMENT_TRACK_NEAR = 4,  // the track before the thumb
    CTL_SCROLL_ELEMENT_THUMB = 5,
    CTL_SCROLL_ELEMENT_COUNT
};

// Elements of FRAME_MSG_DRAW_CONTENT the bar asks its classes to draw.
enum : uint32_t {
    CTL_SCROLL_DRAW_FAR_ARROW = 1,
    CTL_SCROLL_DRAW_NEAR_ARROW = 2,
    CTL_SCROLL_DRAW_TRACK = 3,
    CTL_SCROLL_DRAW_THUMB = 4,
};

// A range of positions, max inclusive (CTL_SCROLL_MSG_GET_RANGE and
// CTL_SCROLL_MSG_SET_RANGE), or a span to show, max exclusive
// (CTL_SCROLL_MSG_SHOW_SPAN).
struct CtlScrollRange {
    uint32_t min;
    uint32_t max;
};

// Filled by a class laid over the bar (a skinned bar) in answer to
// CTL_SCROLL_MSG_METRICS; zeros mean the defaults: a thickness of 12 and
// arrows as long as the bar is thick.
struct CtlScrollMetrics {
    float thickness;
    float arrowLength;
};

// Messages.
enum : uint32_t {
    CTL_SCROLL_MSG_METRICS = 70,      // sent to itself; out: CtlScrollMetrics (zeroed)
    CTL_SCROLL_MSG_GET_ELEMENT = 71,  // out: uintptr_t
    CTL_SCROLL_MSG_GET_PAGE = 72,     // out: uintptr_t
    CTL_SCROLL_MSG_GET_POS = 73,      // out: uintptr_t
    CTL_SCROLL_MSG_GET_RANGE = 74,    // out: CtlScrollRange
    CTL_SCROLL_MSG_SMOOTH = 75,       // msg: signed amount (intptr_t), scrolled over 0.25 s
    CTL_SCROLL_MSG_SHOW_SPAN = 76,    // msg: const CtlScrollRange*, max exclusive
    CTL_SCROLL_MSG_SET_PAGE = 77,     // msg: page size (0 is taken as 1)
    CTL_SCROLL_MSG_SET_POS = 78,      // msg: position (clamped)
    CTL_SCROLL_MSG_SET_RANGE = 79,    // msg: const CtlScrollRange*; inverted ones are ignored
};

// Notifications to the parent.
enum : uint32_t {
    CTL_SCROLL_NOTIFY_STEP_FORWARD = FRAME_NOTIFY_EX,      // 6: far arrow, Down, Right
    CTL_SCROLL_NOTIFY_STEP_BACK = FRAME_NOTIFY_EX + 1,     // 7: near arrow, Up, Left
    CTL_SCROLL_NOTIFY_PAGE_FORWARD = FRAME_NOTIFY_EX + 2,  // 8: track beyond the thumb, Page Down
    CTL_SCROLL_NOTIFY_PAGE_BACK = FRAME_NOTIFY_EX + 3,     // 9: track before the thumb, Page Up
    CTL_SCROLL_NOTIFY_POSITION = FRAME_NOTIFY_EX + 4,      // 10: data: the new position
};

int CtlScrollProc(const FrameMsgHdr* hdr, void* msg, void* out);

// True when the page is smaller than the range, so the bar can move.
bool CtlScrollCanScroll(uint32_t frameId);

// The generic senders of the wrapper family serve the bar:
//   CtlQueryValue72 (page size), CtlQueryValue73 (position),
//   CtlSendValue75 (smooth scroll: uintptr_t(intptr_t(amount))),
//   CtlSendValue77 (page size), CtlSendValue78 (position),
//   CtlSendValue79 (reinterpret_cast<uintptr_t>(&range)).
// The range query: copies the two words of the answer of message 74 to
// the outputs that are not null (both 0 when no class answers).
void CtlQueryPair74(uint32_t frameId, uint32_t* min, uint32_t* max);
