// Margin placement: children placed one after another inside a shrinking
// margins rectangle, each sized, aligned and optionally consuming the space
// it took; the occupied dimensions add up for sizing the panel.
#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "engine/frame/framepriv.h"

// Settles size first, then position, then how much of margins is used up, because each step needs
// the one before it. FramePlaceInMargins and FrameMarginsPlace both run through here and differ in
// apply: with false the frame is measured and margins still shrink, but the frame itself is not
// positioned.
void FrameCalcPlacement(uint32_t frameId, uint32_t flags, FrameRectF* margins,
                        FrameMarginsParams* params, bool apply) {
    ASSERT_TEXT(frameId, "frameId");
    ASSERT_TEXT(margins, "margins");
    ASSERT_TEXT(MathRectIsValid(*margins), "MathRectIsValid(*margins)");
    // An empty mask puts no limit on either axis, and the results at the end have somewhere to go
    // when the caller passes no params.
    FrameMarginsParams none{};
    if (!params)
        params = &none;
    ASSERT_TEXT(params->inputMask < FrameMarginsParams::INPUT_ILLEGAL_BIT_FIRST,
                "params->inputMask < FrameMarginsParams::INPUT_ILLEGAL_BIT_FIRST");
    uint32_t mask = params->inputMask;
    FrameRectF& m = *margins;
    // A fixed width or height replaces the margins' extent as the space offered to the frame for
    // measuring.
    float availW = (mask & 0x1) ? params->width : m.x1 - m.x0;
    float availH = (mask & 0x8) ? params->height : m.y1 - m.y0;
    bool widthSet = (flags & FRAME_MARGIN_FILL_WIDTH) || (mask & 0x1);
    bool heightSet = (flags & FRAME_MARGIN_FILL_HEIGHT) || (mask & 0x8);
    FrameSize preferred{0, 0};
    // Measuring is skipped only when both axes are settled. A minimum or maximum still needs the
    // preferred size to compare with.
    if (!(widthSet && heightSet))
        preferred = FrameCalcSize(frameId, {availW, availH});

    float width;
    // Filling beats every input bit, and a fixed width beats the limits. With width 80 and a
    // preferred 120, bit 0x2 caps the result at 80, while 0x4 treats 80 as a floor and gives 120.
    if (flags & FRAME_MARGIN_FILL_WIDTH)
        width = m.x1 - m.x0;
    else if (mask & 0x1)
        width = params->width;
    else if (mask & 0x2)
        width = std::min(params->width, preferred.w);
    else if (mask & 0x4)
        width = std::max(params->width, preferred.w);
    else
        width = preferred.w;
    float height;
    if (flags & FRAME_MARGIN_FILL_HEIGHT)
        height = m.y1 - m.y0;
    else if (mask & 0x8)
        height = params->height;
    else if (mask & 0x10)
        height = std::min(params->height, preferred.h);
    else if (mask & 0x20)
        height = std::max(params->height, preferred.h);
    else
        height = preferred.h;

    float x = 0, y = 0;
    // Each axis needs a placement flag of its own, but the one center flag serves both, so left
    // plus center means left-aligned and vertically centered. Centering 30 in margins from 0 to
    // 100 gives x = 35.
    if (flags & (FRAME_MARGIN_FILL_WIDTH | FRAME_MARGIN_LEFT))
        x = m.x0;
    else if (flags & FRAME_MARGIN_RIGHT)
        x = m.x1 - width;
    else if (flags & FRAME_MARGIN_CENTER)
        x = m.x0 + 0.5f * (m.x1 - m.x0 - width);
    else
        ASSERT_TEXT(false, "No horizontal placement flags were specified.");
    // y grows upward: bottom is y0, and top alignment subtracts the height from y1.
    if (flags & (FRAME_MARGIN_FILL_HEIGHT | FRAME_MARGIN_BOTTOM))
        y = m.y0;
    else if (flags & FRAME_MARGIN_TOP)
        y = m.y1 - height;
    else if (flags & FRAME_MARGIN_CENTER)
        y = m.y0 + 0.5f * (m.y1 - m.y0 - height);
    else
        ASSERT_TEXT(false, "No vertical placement flags were specified.");

    if (apply)
        FrameSetAnchoredPosition(frameId, {x, y}, {width, height},
                                 FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM);
    // Runs after x and y are computed, since it changes the rectangle they come from. A filled
    // axis has no space left, so it collapses to its midpoint: 0 to 100 becomes 50 to 50.
    if (flags & FRAME_MARGIN_CONSUME_X) {
        if (flags & FRAME_MARGIN_FILL_WIDTH)
            m.x0 = m.x1 = 0.5f * (m.x0 + m.x1);
        else if (flags & (FRAME_EDGE_LEFT | FRAME_EDGE_RIGHT))
            FrameMarginsInset(width, flags & (FRAME_EDGE_LEFT | FRAME_EDGE_RIGHT), margins);
    }
    if (flags & FRAME_MARGIN_CONSUME_Y) {
        if (flags & FRAME_MARGIN_FILL_HEIGHT)
            m.y0 = m.y1 = 0.5f * (m.y0 + m.y1);
        else if (flags & (FRAME_EDGE_BOTTOM | FRAME_EDGE_TOP))
            FrameMarginsInset(height, flags & (FRAME_EDGE_BOTTOM | FRAME_EDGE_TOP), margins);
    }
    params->outX = x;
    params->outY = y;
    params->outWidth = width;
    params->outHeight = height;
}

void FramePlaceInMargins(uint32_t frameId, uint32_t flags, FrameRectF* margins,
                         FrameMarginsParams* params) {
    FrameCalcPlacement(frameId, flags, margins, params, true);
}

void FrameMarginsPlace(uint32_t frameId, uint32_t flags, FrameRectF* margins,
                       FrameSize* occupiedDims, FrameMarginsParams* params) {
    ASSERT_TEXT(margins, "margins");
    ASSERT_TEXT(occupiedDims, "occupiedDims");
    // The sums below read the outputs, so a null params needs a local that outlives the call.
    FrameMarginsParams local{};
    if (!params)
        params = &local;
    FrameCalcPlacement(frameId, flags, margins, params, false);
    // Consumed widths add up and others overlap, so children of 40 and 60 occupy 100 when
    // consuming but 60 when not.
    occupiedDims->w = (flags & FRAME_MARGIN_CONSUME_X) ? occupiedDims->w + params->outWidth
                                                       : std::max(occupiedDims->w, params->outWidth);
    occupiedDims->h = (flags & FRAME_MARGIN_CONSUME_Y)
                          ? occupiedDims->h + params->outHeight
                          : std::max(occupiedDims->h, params->outHeight);
}

void FrameMarginsConsume(float x, uint32_t marginsFlags, FrameRectF* margins,
                         FrameSize* occupiedDims) {
    ASSERT_TEXT(occupiedDims, "occupiedDims");
    FrameRectF before = *margins;
    FrameMarginsInset(x, marginsFlags, margins);
    // Counts what the margins really lost after clamping: insetting a width of 100 by 130 adds
    // 100.
    occupiedDims->w += (before.x1 - before.x0) - (margins->x1 - margins->x0);
    occupiedDims->h += (before.y1 - before.y0) - (margins->y1 - margins->y0);
}

void FrameMarginsInset(float x, uint32_t marginsFlags, FrameRectF* margins) {
    ASSERT_TEXT(margins, "margins");
    ASSERT_TEXT(marginsFlags & EDGE_FLAGS, "marginsFlags & EDGE_FLAGS");
    FrameRectF& m = *margins;
    // Each edge stops at the opposite one, so the rectangle can become empty but not inverted, as
    // FrameCalcPlacement requires for the next child. Left and right by 60 on 0 to 100 moves x0 to
    // 60, then holds x1 at 60.
    if (marginsFlags & FRAME_EDGE_BOTTOM)
        m.y0 = std::min(m.y0 + x, m.y1);
    if (marginsFlags & FRAME_EDGE_LEFT)
        m.x0 = std::min(m.x0 + x, m.x1);
    if (marginsFlags & FRAME_EDGE_RIGHT)
        m.x1 = std::max(m.x1 - x, m.x0);
    if (marginsFlags & FRAME_EDGE_TOP)
        m.y1 = std::max(m.y1 - x, m.y0);
}
