// The scrolling view (CtlViewProc): shows one page frame, larger or
// smaller than itself, through a clipping holder, with a horizontal and a
// vertical scroll bar only while the page does not fit, and an optional
// header above the page.
//
// Bar arrows, track presses and the mouse wheel become smooth scrolls of
// the bars; the view answers the bars' position notifications by moving
// the page. Every other control message (key focus, and ids from
// FRAME_MSG_EX on that are not the view's own) goes on to the page, so a
// view holding a list behaves like the list; the page's own notifications
// are raised again to the view's parent.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

// Styles.
enum : uint32_t {
    CTL_VIEW_STYLE_ALIGN_BOTTOM = 0x2000,  // a page lower than the view sits at its bottom
    CTL_VIEW_STYLE_ALIGN_RIGHT = 0x4000,   // a page narrower than the view sits at its right
    CTL_VIEW_STYLE_SCROLL_ON_BOTTOM = 0x8000,   // horizontal scrolling, bar along the bottom
    CTL_VIEW_STYLE_SCROLL_ON_LEFT = 0x10000,    // vertical scrolling, bar along the left
    CTL_VIEW_STYLE_SCROLL_ON_RIGHT = 0x20000,   // vertical scrolling, bar along the right
    CTL_VIEW_STYLE_SCROLL_ON_TOP = 0x40000,     // horizontal scrolling, bar along the top
    CTL_VIEW_STYLE_ALWAYS_SCROLL = 0x80000,     // the bars exist even when the page fits
};

// Child codes.
enum : uint32_t {
    CTL_VIEW_CHILD_HOLDER = 0,  // the clipping holder; its child 0 is the page
    CTL_VIEW_CHILD_HEADER = 1,
    CTL_VIEW_CHILD_SCROLL_H = 2,
    CTL_VIEW_CHILD_SCROLL_V = 3,
};

// The page or header to create; the view adds FRAME_STYLE_PARENT_LAYOUT
// and FRAME_STYLE_PARENT_SIZE to the styles.
struct CtlViewPageSpec {
    uint32_t styles;
    FrameProc proc;
    void* createParam;
};

// One bar's state; all 0 for a missing bar.
struct CtlViewScrollData {
    uint32_t page;
    uint32_t min, max;
    uint32_t pos;
};

// CTL_VIEW_NOTIFY_RESIZED data: the page's size and the bars before and
// after a layout that changed the page's size.
struct CtlViewResizeInfo {
    FrameSize oldPage;
    CtlViewScrollData oldH, oldV;
    FrameSize newPage;
    CtlViewScrollData newH, newV;
};

// Messages.
enum : uint32_t {
    CTL_VIEW_MSG_SHOW_HEADER = 0x7ffffff3,    // msg: flag
    CTL_VIEW_MSG_SET_POS_V = 0x7ffffff4,      // msg: position
    CTL_VIEW_MSG_SET_PAGE = 0x7ffffff5,       // msg: const CtlViewPageSpec*
    CTL_VIEW_MSG_SET_STEP = 0x7ffffff6,       // msg: signed step
    CTL_VIEW_MSG_SET_POS_H = 0x7ffffff7,      // msg: position
    CTL_VIEW_MSG_CREATE_HEADER = 0x7ffffff8,  // msg: const CtlViewPageSpec*
    CTL_VIEW_MSG_SHOW_RECT = 0x7ffffff9,      // msg: const FrameRectF*, page coordinates
    CTL_VIEW_MSG_SET_BARS_SHOWN = 0x7ffffffa, // msg: flag
    CTL_VIEW_MSG_GET_DATA_V = 0x7ffffffb,     // out: CtlViewScrollData
    CTL_VIEW_MSG_GET_PAGE = 0x7ffffffc,       // out: uint32_t frame id
    // Sent to itself; out: FrameProc (null) that a class laid over the
    // view fills with a procedure to lay over every bar it creates.
    CTL_VIEW_MSG_BAR_PROC = 0x7ffffffd,
    CTL_VIEW_MSG_GET_DATA_H = 0x7ffffffe,     // out: CtlViewScrollData
    CTL_VIEW_MSG_GET_HEADER = 0x7fffffff,     // out: uint32_t frame id
};

// Notification to the parent after a layout that changed the page's size.
inline constexpr uint32_t CTL_VIEW_NOTIFY_RESIZED = 0x7fffffff;  // data: CtlViewResizeInfo*

// The creation value is a const CtlViewPageSpec*, or null.
int CtlViewProc(const FrameMsgHdr* hdr, void* msg, void* out);

void CtlViewSetPage(uint32_t viewId, const CtlViewPageSpec* spec);
void CtlViewCreateHeader(uint32_t viewId, uint32_t styles, FrameProc proc, void* createParam);
void CtlViewShowHeader(uint32_t viewId, int show);
uint32_t CtlViewGetPage(uint32_t viewId);
uint32_t CtlViewGetHeader(uint32_t viewId);
void CtlViewGetScrollDataH(uint32_t viewId, CtlViewScrollData* data);
void CtlViewGetScrollDataV(uint32_t viewId, CtlViewScrollData* data);
void CtlViewSetScrollPosH(uint32_t viewId, uint32_t pos);
void CtlViewSetScrollPosV(uint32_t viewId, uint32_t pos);
// The distance of a wheel notch and of an arrow step; 32 at creation.
void CtlViewSetWheelStep(uint32_t viewId, int32_t step);
// Whether the bars the layout makes are shown (1 at creation).
void CtlViewSetLayoutWord(uint32_t viewId, int shown);
// Asks the bars to bring a rectangle of the page into view.
void CtlViewScrollRectIntoView(uint32_t viewId, const FrameRectF* rect);
