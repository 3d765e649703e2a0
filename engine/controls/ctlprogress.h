// The progress bar (CtlProgressProc, on CtlDefProc): a current value
// against a maximum shown as a filled bar, optionally with a text, that
// can run by itself at a number of increments per second and tells its
// parent when it reaches an end.
//
// Every drawing step goes through a message the bar sends to itself
// (CTL_PROGRESS_MSG_DRAW for the bar, CTL_PROGRESS_MSG_DRAW_TEXT for its
// text, CTL_PROGRESS_MSG_INVALIDATE to invalidate), so a skin class laid
// over the bar draws it its own way. The fill is element 1 of
// FRAME_MSG_DRAW_CONTENT on content layer 4; a bar taller than wide fills
// upward from its bottom edge and shows no text.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

enum : uint32_t {
    CTL_PROGRESS_STYLE_TEXT_PERCENT = 0x2000,  // "<curr x 100 / max>%" ("0%" for a max of 0)
    CTL_PROGRESS_STYLE_TEXT_COUNT = 0x4000,    // "<curr> / <max>"
    CTL_PROGRESS_AUTO_TEXT_STYLE_MASK = 0x6000,
};

// CTL_PROGRESS_MSG_DRAW: what a draw request asks for.
struct CtlProgressDrawRecord {
    uint32_t layers;        // content layer flags: 0x10 the bar, 0x40 the text
    FrameRectF rect;        // the bar, in client coordinates
    FrameRectF frameRect;   // as in the draw request
    uint32_t curr;
    uint32_t max;
    const char16_t* text;   // or null
};

enum : uint32_t {
    CTL_PROGRESS_MSG_GET_CURR = 70,     // out: uintptr_t
    CTL_PROGRESS_MSG_GET_MAX = 71,      // out: uintptr_t
    CTL_PROGRESS_MSG_SET_CURR = 72,     // msg: value (not clamped to max)
    CTL_PROGRESS_MSG_SET_RATE = 73,     // msg: const float*, increments per second (< 0 down)
    CTL_PROGRESS_MSG_SET_MAX = 74,      // msg: value
    CTL_PROGRESS_MSG_SET_PERCENT = 75,  // msg: percent of max
    CTL_PROGRESS_MSG_SET_CODED = 76,    // msg: coded text or null; not with an automatic text
    CTL_PROGRESS_MSG_DRAW_TEXT = 77,    // FrameMsgTextArgs; default: FrameSetTextRecord
    CTL_PROGRESS_MSG_DRAW = 78,         // CtlProgressDrawRecord*; default: CtlProgressDraw
    CTL_PROGRESS_MSG_INVALIDATE = 79,   // msg: part mask: 1 or 2 the bar, 4 the text
};

// Sent to the parent when a running bar reaches an end (or finds curr
// above max) and stops.
inline constexpr uint32_t CTL_PROGRESS_NOTIFY_END = FRAME_NOTIFY_EX;

int CtlProgressProc(const FrameMsgHdr* hdr, void* msg, void* out);

// Sets the increments per second (0 stops the bar).
int CtlSendArgs73(uint32_t frameId, float incrementsPerSecond);
// The default drawing of a draw record.
void CtlProgressDraw(uint32_t frameId, const CtlProgressDrawRecord* record);
// Whether a valid rectangle is taller than wide.
bool CtlProgressRectIsVertical(const FrameRectF* rect);
// Turns a vertical rectangle a quarter turn in place: (x0, y0, x1, y1)
// becomes (y0, -x1, y1, -x0).
void CtlProgressRectRotate(FrameRectF* rect);
// Gives each model, built on a rotated rectangle, the world transform
// that turns it back into the bar (a point (x, y) lands on (-y, x)) as its
// transform 0.
void CtlProgressDrawModels(unsigned count, const HGrModel* models);
