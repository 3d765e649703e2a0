// The scrolling view. The page sits in a holder frame that clips it; the
// holder's child offset is the scroll position, so moving the page never
// lays it out again. The bars exist only while they are needed and are
// made, placed and sized by the layout that runs on every size change.
#include "engine/controls/ctlview.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlscroll.h"

namespace {

// Added to the holder and to whatever styles a page or header brings along. The bars get only
// FRAME_STYLE_PARENT_LAYOUT of the two.
constexpr uint32_t CHILD_STYLES = FRAME_STYLE_PARENT_LAYOUT | FRAME_STYLE_PARENT_SIZE;
// These masks serve two tests: one bit set lets the axis scroll, while both bits set would name
// two edges for one bar, which OnCreate asserts against.
constexpr uint32_t SCROLL_H = CTL_VIEW_STYLE_SCROLL_ON_BOTTOM | CTL_VIEW_STYLE_SCROLL_ON_TOP;
constexpr uint32_t SCROLL_V = CTL_VIEW_STYLE_SCROLL_ON_LEFT | CTL_VIEW_STYLE_SCROLL_ON_RIGHT;
constexpr float BAR_GAP = 4;         // between a bar and the page
constexpr float FIT_TOLERANCE = 0.1f;

// Margin placements: a bar along one edge using up its thickness, the
// header along the top, the holder filling what is left.
constexpr uint32_t PLACE_LEFT = FRAME_MARGIN_CONSUME_X | FRAME_MARGIN_FILL_HEIGHT | FRAME_MARGIN_LEFT;
constexpr uint32_t PLACE_RIGHT = FRAME_MARGIN_CONSUME_X | FRAME_MARGIN_FILL_HEIGHT | FRAME_MARGIN_RIGHT;
constexpr uint32_t PLACE_BOTTOM = FRAME_MARGIN_CONSUME_Y | FRAME_MARGIN_FILL_WIDTH | FRAME_MARGIN_BOTTOM;
constexpr uint32_t PLACE_TOP = FRAME_MARGIN_CONSUME_Y | FRAME_MARGIN_FILL_WIDTH | FRAME_MARGIN_TOP;
constexpr uint32_t PLACE_FILL = FRAME_MARGIN_FILL_WIDTH | FRAME_MARGIN_FILL_HEIGHT;

// Passes the page's notifications on to the view.
int CtlViewHolderProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // Data, out and the parent's result pass through unchanged, but the notification now comes
    // from the holder, so the view recognizes it by CTL_VIEW_CHILD_HOLDER. Lower ids go to the
    // default handling.
    if (hdr->msgId == FRAME_MSG_CHILD_NOTIFY) {
        auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (notify->notifyId >= FRAME_NOTIFY_EX)
            return FrameNotifyParent(hdr->frameId, notify->notifyId, notify->data, notify->out);
    }
    return FrameDefProc(hdr, msg, out);
}

// A bar that doesn't exist reads as all zeros, so callers need not test for it.
CtlViewScrollData BarData(uint32_t bar) {
    CtlViewScrollData data{};
    if (!bar)
        return data;
    data.page = uint32_t(CtlQueryValue72(bar));
    CtlQueryPair74(bar, &data.min, &data.max);
    data.pos = uint32_t(CtlQueryValue73(bar));
    return data;
}

// The clamp comes before the cast because converting an out-of-range double to uint32_t is
// undefined. The cast cuts off fractions, so callers that care round first: -3 gives 0, 41.9 gives
// 41.
uint32_t ToPosition(double v) {
    return uint32_t(std::clamp(v, 0.0, double(UINT32_MAX)));
}

// Keeps only what the frame tree can't tell. Holder, page, header and bars are looked up by child
// code at each use and read as 0 when absent, so no stale id remains after one of them is
// destroyed.
struct View : CCtlInstance {
    // Distance of one wheel or arrow step, in scroll positions; a page step is shortened by the
    // same amount.
    int32_t step = 32;
    // At 0 the needed bars are still made and placed, only hidden, and the view gives up the mouse
    // wheel.
    int barsShown = 1;
    // Layout compares against it to decide whether CTL_VIEW_NOTIFY_RESIZED is due.
    FrameSize pageSize{0, 0};  // at the last layout

    uint32_t Holder() const { return FrameGetChild(m_frameId, CTL_VIEW_CHILD_HOLDER); }
    uint32_t Page() const {
        uint32_t holder = Holder();
        return holder ? FrameGetChild(holder, 0) : 0;
    }
    uint32_t Header() const { return FrameGetChild(m_frameId, CTL_VIEW_CHILD_HEADER); }
    uint32_t BarH() const { return FrameGetChild(m_frameId, CTL_VIEW_CHILD_SCROLL_H); }
    uint32_t BarV() const { return FrameGetChild(m_frameId, CTL_VIEW_CHILD_SCROLL_V); }

    // Callers compute in 64 bits, because a page length is unsigned and may exceed INT32_MAX; the
    // clamp brings the amount back into the signed 32-bit range. The cast through intptr_t keeps
    // the sign of a backward step.
    void Smooth(uint32_t bar, int64_t amount) {
        amount = std::clamp<int64_t>(amount, INT32_MIN, INT32_MAX);
        CtlSendValue75(bar, uintptr_t(intptr_t(amount)));
    }

    // The holder's offset follows the bars' positions.
    void ApplyScroll() {
        uint32_t h = BarH(), v = BarV();
        // The signs differ because a growing position must move the page left but up, and y grows
        // upward: positions 50 and 30 give the offset {-50, 30}. Without a bar the offset on that
        // axis is 0, so a page that fits again returns to its start.
        float x = h ? -float(CtlQueryValue73(h)) : 0;
        float y = v ? float(CtlQueryValue73(v)) : 0;
        if (uint32_t holder = Holder())
            FrameSetChildOffset(holder, {x, y});
    }

    void SetPos(uint32_t bar, uint32_t pos) {
        // Bars are made only by Layout, so a position set before one exists is dropped, not
        // remembered.
        if (!bar || CtlQueryValue73(bar) == pos)
            return;
        CtlSendValue78(bar, pos);
        ApplyScroll();
    }

    void CreatePage(const CtlViewPageSpec* spec) {
        uint32_t holder = Holder();
        // A null spec leaves the holder empty, which is how a view starts without a page or loses
        // the one it had.
        if (!holder || !spec)
            return;
        FrameCreate(holder, spec->styles | CHILD_STYLES, 0, spec->proc, spec->createParam);
    }

    // Makes, keeps or destroys one bar; returns it when it exists.
    uint32_t PlaceBar(bool needed, uint32_t code, uint32_t styles, uint32_t placement,
                      FrameProc barProc, FrameRectF* margins) {
        uint32_t id = m_frameId;
        uint32_t bar = FrameGetChild(id, code);
        if (!needed) {
            if (bar)
                FrameDestroy(bar);
            return 0;
        }
        if (!bar) {
            bar = FrameCreate(id, styles, code, CtlScrollProc, nullptr);
            // The class is laid over a new bar only; a bar kept from an earlier layout already has
            // it.
            if (bar && barProc)
                FrameSubclass(bar, barProc, 0);
            // Creating and subclassing run the procedures of the bar, which may have destroyed it
            // by now.
            if (!bar || !FrameIsValid(bar))
                return 0;
        }
        FrameShow(bar, barsShown);
        FramePlaceInMargins(bar, placement, margins, nullptr);
        // The gap is taken from the same edge as the bar, so a vertical bar 16 wide costs the page
        // 20.
        FrameMarginsInset(BAR_GAP, placement & EDGE_FLAGS, margins);
        return bar;
    }

    // The order matters: the header takes its room first, then the vertical bar, then the
    // horizontal one, and the holder gets the rest. Each placement shrinks the same margins, so
    // moving one changes all that follow.
    void Layout(uint32_t styles) {
        uint32_t id = m_frameId;
        uint32_t page = Page();
        if (!page)
            return;
        FrameRectF client = FrameGetClientRect(id);
        FrameRectF margins{0, 0, client.x1 - client.x0, client.y1 - client.y0};
        uint32_t header = Header();
        // A hidden header keeps its frame but takes no room.
        bool headerShown = header && !(FrameGetState(header) & FRAME_STATE_HIDDEN);
        if (headerShown)
            FramePlaceInMargins(header, PLACE_TOP, &margins, nullptr);
        FrameSize avail{margins.x1 - margins.x0, margins.y1 - margins.y0};

        bool scrollH = styles & SCROLL_H, scrollV = styles & SCROLL_V;
        bool always = styles & CTL_VIEW_STYLE_ALWAYS_SCROLL;
        // A limit of 0 lets the page take its natural size along an axis that can scroll. A view
        // 300 wide that scrolls only vertically measures with {300, 0}, so the page wraps at 300
        // and grows in height.
        FrameSize size = FrameCalcSize(page, {scrollH ? 0 : avail.w, scrollV ? 0 : avail.h});
        FrameSize oldSize = pageSize;
        // Read before PlaceBar destroys or the code below resizes the bars, since the notification
        // at the end reports the old state too.
        CtlViewScrollData oldH = BarData(BarH()), oldV = BarData(BarV());
        FrameProc barProc = nullptr;
        // A class laid over the view may answer with a procedure to restyle the bars; otherwise it
        // stays null. The answering code is foreign, hence the check that the view still exists.
        FrameSendMsg(id, CTL_VIEW_MSG_BAR_PROC, nullptr, &barProc);
        if (!FrameIsValid(id))
            return;

        bool needV = scrollV && (always || size.h > avail.h + FIT_TOLERANCE);
        uint32_t barV = PlaceBar(needV, CTL_VIEW_CHILD_SCROLL_V, FRAME_STYLE_PARENT_LAYOUT,
                                 (styles & CTL_VIEW_STYLE_SCROLL_ON_LEFT) ? PLACE_LEFT : PLACE_RIGHT,
                                 barProc, &margins);
        // Both needs compare the first measurement with the room before any bar. A page of 100 by
        // 500 in 100 by 200 gets only the vertical bar; the width this costs is met by measuring
        // the page again, narrower, not by a second bar.
        bool needH = scrollH && (always || size.w > avail.w + FIT_TOLERANCE);
        uint32_t barH = PlaceBar(needH, CTL_VIEW_CHILD_SCROLL_H,
                                 uint32_t(FRAME_STYLE_PARENT_LAYOUT) | CTL_SCROLL_STYLE_HORIZONTAL,
                                 (styles & CTL_VIEW_STYLE_SCROLL_ON_BOTTOM) ? PLACE_BOTTOM : PLACE_TOP,
                                 barProc, &margins);
        // Making and destroying bars runs other procedures, so the view may be gone and the page
        // replaced; the id fetched earlier can't be relied on.
        if (!FrameIsValid(id) || (page = Page()) == 0)
            return;

        FrameSize left{margins.x1 - margins.x0, margins.y1 - margins.y0};
        if (left.w != avail.w || left.h != avail.h) {
            // A bar took room from the page: measure it again in what is left.
            avail = left;
            // The limit is now lifted only where a bar really exists. An axis that could scroll
            // but has no bar confines the page to the room left.
            size = FrameCalcSize(page, {barH ? 0 : avail.w, barV ? 0 : avail.h});
        }
        if (barV) {
            // The bar gets the visible length and the whole length, the latter rounded up so that
            // the last fraction can be reached: a page 500.3 high in 200.4 gives 200 and the range
            // 0 to 501.
            CtlSendValue77(barV, uintptr_t(ToPosition(std::round(avail.h))));
            CtlScrollRange range{0, ToPosition(std::ceil(size.h))};
            CtlSendValue79(barV, reinterpret_cast<uintptr_t>(&range));
        }
        if (barH) {
            CtlSendValue77(barH, uintptr_t(ToPosition(std::round(avail.w))));
            CtlScrollRange range{0, ToPosition(std::ceil(size.w))};
            CtlSendValue79(barH, reinterpret_cast<uintptr_t>(&range));
        }
        if (uint32_t holder = Holder())
            FramePlaceInMargins(holder, PLACE_FILL, &margins, nullptr);
        float x = (styles & CTL_VIEW_STYLE_ALIGN_RIGHT) && size.w < avail.w ? avail.w - size.w : 0;
        // The page is anchored at the bottom left, so its top meets the holder's top when y is the
        // difference of the heights: 200 - 500 puts the bottom 300 below the holder. A shorter
        // page aligned to the bottom sits at 0 instead.
        float y = (styles & CTL_VIEW_STYLE_ALIGN_BOTTOM) && size.h < avail.h ? 0 : avail.h - size.h;
        FrameSetAnchoredPosition(page, {x, y}, size, FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM);
        // Bars may have come, gone or received a new range above, so the offset is taken from them
        // afresh.
        ApplyScroll();
        bool shown = barsShown && (barH || barV);
        uint32_t wheel = FRAME_MOUSE_WHEEL;
        // Only a view with a visible bar takes the wheel; otherwise the flag is cleared.
        FrameSetMouseFlags(id, shown ? wheel : 0, shown ? 0 : wheel);

        // Stored before the parent is told, so that a layout started by its handler compares with
        // the new size. The notification comes last because that handler may also destroy the
        // view.
        pageSize = size;
        if (size.w != oldSize.w || size.h != oldSize.h) {
            CtlViewResizeInfo info{oldSize, oldH, oldV, size, BarData(barH), BarData(barV)};
            FrameNotifyParent(id, CTL_VIEW_NOTIFY_RESIZED, &info, nullptr);
        }
    }

    void ShowRect(const FrameRectF* rect) {
        ASSERT_TEXT(rect && MathRectIsValid(*rect), "MathRectIsValid(data)");
        if (uint32_t h = BarH()) {
            // Rounding outward covers the whole rectangle: 10.4 to 20.2 becomes 10 to 21.
            CtlScrollRange span{ToPosition(std::floor(rect->x0)), ToPosition(std::ceil(rect->x1))};
            FrameSendMsg(h, CTL_SCROLL_MSG_SHOW_SPAN, &span, nullptr);
        }
        if (uint32_t v = BarV()) {
            // Page coordinates grow upward; positions count down from the top.
            uint32_t max = 0;
            CtlQueryPair74(v, nullptr, &max);
            // The upper edge becomes the start of the span: in a page 500 high, y from 100 to 150
            // gives 350 to 400. Subtracting as doubles keeps a rectangle above the page from
            // wrapping around; ToPosition turns the negative result into 0.
            CtlScrollRange span{ToPosition(double(max) - std::ceil(rect->y1)),
                                ToPosition(double(max) - std::floor(rect->y0))};
            FrameSendMsg(v, CTL_SCROLL_MSG_SHOW_SPAN, &span, nullptr);
        }
    }

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        uint32_t styles = hdr->styles;
        ASSERT_TEXT((styles & SCROLL_V) != SCROLL_V,
                    "!(style & CTL_VIEW_STYLE_SCROLL_ON_LEFT) || !(style & CTL_VIEW_STYLE_SCROLL_ON_RIGHT)");
        ASSERT_TEXT((styles & SCROLL_H) != SCROLL_H,
                    "!(style & CTL_VIEW_STYLE_SCROLL_ON_BOTTOM) || !(style & CTL_VIEW_STYLE_SCROLL_ON_TOP)");
        uint32_t holder = FrameCreate(hdr->frameId, CHILD_STYLES, CTL_VIEW_CHILD_HOLDER,
                                      CtlViewHolderProc, nullptr);
        if (!holder)
            return;
        FrameSetChildOffset(holder, {0, 0});
        // The holder only clips and carries the offset, so it takes no mouse input of its own.
        FrameSetMouseFlags(holder, 0, FRAME_MOUSE_ALL);
        CreatePage(static_cast<const CtlViewPageSpec*>(createParam));
    }

    void OnChildNotify(const FrameMsgNotify* notify) {
        uint32_t id = m_frameId;
        if (notify->childCode == CTL_VIEW_CHILD_HOLDER) {
            // Page notifications thus reach the view's parent as if the view had sent them, with
            // data and out untouched.
            if (notify->notifyId >= FRAME_NOTIFY_EX)
                FrameNotifyParent(id, notify->notifyId, notify->data, notify->out);
            return;
        }
        // Notifications of the header end here and don't reach the parent.
        if (notify->childCode != CTL_VIEW_CHILD_SCROLL_H &&
            notify->childCode != CTL_VIEW_CHILD_SCROLL_V)
            return;
        uint32_t bar = notify->childId;
        switch (notify->notifyId) {
        case CTL_SCROLL_NOTIFY_STEP_FORWARD:
            Smooth(bar, step);
            break;
        case CTL_SCROLL_NOTIFY_STEP_BACK:
            Smooth(bar, -int64_t(step));
            break;
        case CTL_SCROLL_NOTIFY_PAGE_FORWARD:
            // One step less than the visible length, so that some of the old content stays in
            // sight: 200 visible and a step of 32 scroll by 168.
            Smooth(bar, int64_t(CtlQueryValue72(bar)) - step);
            break;
        case CTL_SCROLL_NOTIFY_PAGE_BACK:
            Smooth(bar, int64_t(step) - int64_t(CtlQueryValue72(bar)));
            break;
        case CTL_SCROLL_NOTIFY_POSITION:
            // The bar reports a position and the view sets it, passing the value inside the data
            // pointer itself. Setting it may run code that destroys the view, so the offset
            // follows only after a check.
            CtlSendValue78(bar, reinterpret_cast<uintptr_t>(notify->data));
            if (FrameIsValid(id))
                ApplyScroll();
            break;
        }
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        switch (hdr->msgId) {
        case FRAME_MSG_MOUSE_WHEEL: {
            // The vertical bar has precedence; the wheel moves sideways only when there is no
            // vertical bar.
            uint32_t bar = BarV() ? BarV() : BarH();
            if (!bar)
                break;
            // For the wheel the button field carries a signed delta. Only its sign counts: -120
            // and -240 both scroll one step forward, 120 one step back.
            auto delta = int32_t(static_cast<const FrameMsgMouse*>(msg)->button);
            Smooth(bar, delta < 1 ? int64_t(step) : -int64_t(step));
            break;
        }
        case FRAME_MSG_CHILD_NOTIFY:
            OnChildNotify(static_cast<const FrameMsgNotify*>(msg));
            break;
        case FRAME_MSG_RECT_CHANGED:
            Layout(hdr->styles);
            break;
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            uint32_t page = Page();
            if (!page)
                break;
            // The view asks for no more than it is offered, as the rest can scroll: a page 500
            // high offered 200 makes it 200. Without a page the size is left as the caller set it.
            FrameSize size = FrameCalcSize(page, {measure->availWidth, measure->availHeight});
            *measure->size = {std::min(size.w, measure->availWidth),
                              std::min(size.h, measure->availHeight)};
            break;
        }
        case CTL_VIEW_MSG_SHOW_HEADER: {
            uint32_t header = Header();
            ASSERT_TEXT(header, "headerId");
            FrameShow(header, msg != nullptr);
            // Showing or hiding the header changes the room for page and bars, which only Layout
            // works out.
            FrameRequestLayout(id);
            break;
        }
        case CTL_VIEW_MSG_SET_POS_V:
            // Going through ToPosition turns a value beyond 32 bits into the largest position
            // instead of cutting off its upper bits.
            SetPos(BarV(), ToPosition(double(reinterpret_cast<uintptr_t>(msg))));
            break;
        case CTL_VIEW_MSG_SET_POS_H:
            SetPos(BarH(), ToPosition(double(reinterpret_cast<uintptr_t>(msg))));
            break;
        case CTL_VIEW_MSG_SET_PAGE:
            if (uint32_t holder = Holder())
                FrameDestroyChildren(holder);
            // Destroying the old page runs its procedures, which may take the view down with them.
            if (FrameIsValid(id))
                CreatePage(static_cast<const CtlViewPageSpec*>(msg));
            FrameRequestLayout(id);
            break;
        case CTL_VIEW_MSG_SET_STEP:
            step = int32_t(reinterpret_cast<intptr_t>(msg));
            break;
        case CTL_VIEW_MSG_CREATE_HEADER: {
            auto* spec = static_cast<const CtlViewPageSpec*>(msg);
            // Unlike a page, a header needs a spec; an existing header is replaced, not kept
            // beside the new one.
            ASSERT_TEXT(spec, "spec");
            if (uint32_t header = Header())
                FrameDestroy(header);
            if (FrameIsValid(id))
                FrameCreate(id, spec->styles | CHILD_STYLES, CTL_VIEW_CHILD_HEADER, spec->proc,
                            spec->createParam);
            FrameRequestLayout(id);
            break;
        }
        case CTL_VIEW_MSG_SHOW_RECT:
            ShowRect(static_cast<const FrameRectF*>(msg));
            break;
        case CTL_VIEW_MSG_SET_BARS_SHOWN:
            // Only the flag changes here; PlaceBar applies it to the bars in the requested layout.
            barsShown = msg != nullptr;
            FrameRequestLayout(id);
            break;
        case CTL_VIEW_MSG_GET_DATA_V:
            ASSERT_TEXT(out, "scrollData");
            *static_cast<CtlViewScrollData*>(out) = BarData(BarV());
            break;
        case CTL_VIEW_MSG_GET_DATA_H:
            ASSERT_TEXT(out, "scrollData");
            *static_cast<CtlViewScrollData*>(out) = BarData(BarH());
            break;
        case CTL_VIEW_MSG_GET_PAGE:
            ASSERT_TEXT(out, "pageId");
            *static_cast<uint32_t*>(out) = Page();
            break;
        case CTL_VIEW_MSG_GET_HEADER:
            ASSERT_TEXT(out, "headerId");
            *static_cast<uint32_t*>(out) = Header();
            break;
        // Its own case keeps the question out of the default branch, which would hand control
        // messages on to the page.
        case CTL_VIEW_MSG_BAR_PROC:
            break;  // for a class laid over the view to answer
        default:
            // The page's messages: key focus and the control messages.
            if (hdr->msgId == FRAME_MSG_KEY_FOCUS || hdr->msgId >= FRAME_MSG_EX) {
                // Callers can therefore address the page through the view's id and get its answer
                // in out. Without a page the message is dropped.
                if (uint32_t page = Page())
                    FrameSendMsg(page, hdr->msgId, msg, out);
            }
            break;
        }
    }
};

}  // namespace

// Ties a View to the frame; its OnCreate and OnMsg do the work.
int CtlViewProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<View>(hdr, msg, out);
}

// A null spec removes the page. The cast only fits the message's parameter type; the view reads
// the spec as const.
void CtlViewSetPage(uint32_t viewId, const CtlViewPageSpec* spec) {
    FrameSendMsg(viewId, CTL_VIEW_MSG_SET_PAGE, const_cast<CtlViewPageSpec*>(spec), nullptr);
}

void CtlViewCreateHeader(uint32_t viewId, uint32_t styles, FrameProc proc, void* createParam) {
    CtlViewPageSpec spec{styles, proc, createParam};
    // The spec lives on this stack frame, so it holds only for the duration of the call.
    FrameSendMsg(viewId, CTL_VIEW_MSG_CREATE_HEADER, &spec, nullptr);
}

void CtlViewShowHeader(uint32_t viewId, int show) {
    FrameSendMsg(viewId, CTL_VIEW_MSG_SHOW_HEADER, reinterpret_cast<void*>(uintptr_t(show != 0)),
                 nullptr);
}

uint32_t CtlViewGetPage(uint32_t viewId) {
    // Preset, so that 0 comes back when nothing answers.
    uint32_t page = 0;
    FrameSendMsg(viewId, CTL_VIEW_MSG_GET_PAGE, nullptr, &page);
    return page;
}

uint32_t CtlViewGetHeader(uint32_t viewId) {
    uint32_t header = 0;
    FrameSendMsg(viewId, CTL_VIEW_MSG_GET_HEADER, nullptr, &header);
    return header;
}

void CtlViewGetScrollDataH(uint32_t viewId, CtlViewScrollData* data) {
    ASSERT_TEXT(data, "scrollData");
    *data = {};
    FrameSendMsg(viewId, CTL_VIEW_MSG_GET_DATA_H, nullptr, data);
}

void CtlViewGetScrollDataV(uint32_t viewId, CtlViewScrollData* data) {
    ASSERT_TEXT(data, "scrollData");
    *data = {};
    FrameSendMsg(viewId, CTL_VIEW_MSG_GET_DATA_V, nullptr, data);
}

// Has an effect only while the horizontal bar exists, so set it after the layout that makes the
// bar.
void CtlViewSetScrollPosH(uint32_t viewId, uint32_t pos) {
    FrameSendMsg(viewId, CTL_VIEW_MSG_SET_POS_H, reinterpret_cast<void*>(uintptr_t(pos)), nullptr);
}

void CtlViewSetScrollPosV(uint32_t viewId, uint32_t pos) {
    FrameSendMsg(viewId, CTL_VIEW_MSG_SET_POS_V, reinterpret_cast<void*>(uintptr_t(pos)), nullptr);
}

void CtlViewSetWheelStep(uint32_t viewId, int32_t step) {
    // Widened with its sign, as the view reads it back through intptr_t.
    FrameSendMsg(viewId, CTL_VIEW_MSG_SET_STEP, reinterpret_cast<void*>(intptr_t(step)), nullptr);
}

// Shows or hides the scroll bars, whatever the name suggests; any nonzero value counts as shown.
void CtlViewSetLayoutWord(uint32_t viewId, int shown) {
    FrameSendMsg(viewId, CTL_VIEW_MSG_SET_BARS_SHOWN,
                 reinterpret_cast<void*>(uintptr_t(shown != 0)), nullptr);
}

// The rectangle is in page coordinates, with y growing upward, and must not be null or invalid,
// which the view asserts. An axis without a bar is ignored.
void CtlViewScrollRectIntoView(uint32_t viewId, const FrameRectF* rect) {
    FrameSendMsg(viewId, CTL_VIEW_MSG_SHOW_RECT, const_cast<FrameRectF*>(rect), nullptr);
}
