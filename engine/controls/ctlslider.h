// The slider (CtlSliderProc, on CtlDefProc): picks an integer value in a
// range by dragging a thumb along a track, by holding the left button on
// the track (the thumb then walks toward the press, crossing the whole
// range in about a second) or with the arrow keys. The value is kept as a
// fraction of the range, so changing the range keeps the thumb's place.
//
// A range whose max equals its min has one position, min. An inverted
// range is logged and ignored.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

enum : uint32_t {
    CTL_SLIDER_STYLE_VERTICAL = 0x2000,  // runs along y
};

// The range, both ends included; also the creation value (or null: {0, 0}).
struct CtlSliderRange {
    int32_t min;
    int32_t max;
};

// CTL_SLIDER_MSG_METRICS, sent to itself zeroed; a skin class above may
// answer, the slider's own answer is {4, 16, 8}.
struct CtlSliderMetrics {
    float trackThickness;
    float thumbHeight;
    float thumbWidth;
};

// Elements of FRAME_MSG_DRAW_CONTENT.
enum : uint32_t {
    CTL_SLIDER_DRAW_TRACK = 1,
    CTL_SLIDER_DRAW_THUMB = 2,
};

enum : uint32_t {
    CTL_SLIDER_MSG_SET_RANGE = 70,  // msg: const CtlSliderRange*
    CTL_SLIDER_MSG_SET_VALUE = 71,  // msg: value (intptr_t); notifies nothing
    CTL_SLIDER_MSG_GET_VALUE = 72,  // out: intptr_t
    CTL_SLIDER_MSG_METRICS = 73,    // out: CtlSliderMetrics
};

enum : uint32_t {
    CTL_SLIDER_NOTIFY_PRESS = FRAME_NOTIFY_EX,        // the left button went down on it
    CTL_SLIDER_NOTIFY_CHANGED = FRAME_NOTIFY_EX + 1,  // data: the new value (user actions only)
    CTL_SLIDER_NOTIFY_RELEASE = FRAME_NOTIFY_EX + 2,  // data: the value; the button went up
};

int CtlSliderProc(const FrameMsgHdr* hdr, void* msg, void* out);

void CtlSliderSetRange(uint32_t frameId, int32_t min, int32_t max);
void CtlSliderSetValue(uint32_t frameId, int32_t value);
int32_t CtlSliderGetValue(uint32_t frameId);
