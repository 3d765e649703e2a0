// The scroll bar. Everything that depends on the axis lives in CAxis: the
// two boundaries between arrows and track, which way is "before", and how
// the thumb is placed. A vertical bar runs from its top (near, y = H) down
// to its bottom (far, y = 0), since y grows upward; a horizontal one from
// its left (near) to its right (far).
//
// The bar only notifies: positions change when the parent answers.
// Positions and counts are worked in 64 bits so that a range of the whole
// 32-bit span neither wraps nor divides by zero.
#include "engine/controls/ctlscroll.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "base/os/win32/exe/input.h"

namespace {

constexpr unsigned TRACK_LAYER = 4;  // arrows and track
constexpr unsigned THUMB_LAYER = 5;
constexpr uint32_t TRACK_LAYER_FLAG = 1u << TRACK_LAYER;
constexpr uint32_t THUMB_LAYER_FLAG = 1u << THUMB_LAYER;
constexpr float MIN_THUMB = 32;
constexpr float FIRST_REPEAT = 0.5f;
constexpr float NEXT_REPEAT = 0.1f;
constexpr float SMOOTH_SECONDS = 0.25f;
constexpr uint32_t REPEAT_TIMER = 0;

struct ThumbMetrics {
    float length;  // along the axis
    float unit;    // distance per position step; 0 when the bar cannot move
};

// The axis: horizontal bars grow to the right, vertical bars downward,
// which in frame coordinates is toward smaller y.
struct CAxis {
    bool vertical;
    float width, height;

    float Length() const { return vertical ? height : width; }
    float Thickness() const { return vertical ? width : height; }
    bool Before(float a, float b) const { return vertical ? a > b : a < b; }
    float Advance(float a, float d) const { return vertical ? a - d : a + d; }
    float Mirror(float x) const { return vertical ? height - x : width - x; }
    float FarBoundary(float arrow) const {
        return vertical ? std::min(arrow, height / 2) : std::max(width - arrow, width / 2);
    }
    // The rectangle between two coordinates along the axis, across the
    // whole thickness.
    FrameRectF Span(float a, float b) const {
        float lo = std::min(a, b), hi = std::max(a, b);
        return vertical ? FrameRectF{0, lo, width, hi} : FrameRectF{lo, 0, hi, height};
    }
};

struct ScrollBar : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    uint32_t element = CTL_SCROLL_ELEMENT_NONE;
    float width = 0, height = 0;
    float dragPos = 0;
    uint32_t page = 0;
    uint32_t pos = 0;
    uint32_t min = 0, max = 0;
    bool vertical = true;
    bool reverse = false;
    bool arrowsOnly = false;
    bool animating = false;
    bool rearm = false;  // the repeat timer is set again at the next tick
    int32_t amount = 0;
    float elapsed = 0;
    float grabOffset = 0;

    CAxis Axis() const { return {vertical, width, height}; }
    int64_t Count() const { return int64_t(max) - int64_t(min) + 1; }
    bool CanScroll() const { return int64_t(page) < Count(); }

    uint32_t Clamp(int64_t v) const {
        if (!CanScroll())
            return min;
        int64_t last = int64_t(max) - int64_t(page) + 1;
        return uint32_t(std::clamp<int64_t>(v, min, last));
    }

    CtlScrollMetrics Metrics() const {
        CtlScrollMetrics metrics{};
        FrameSendMsg(m_frameId, CTL_SCROLL_MSG_METRICS, nullptr, &metrics);
        return metrics;
    }
    float ArrowLength(const CtlScrollMetrics& metrics) const {
        return metrics.arrowLength != 0 ? metrics.arrowLength : Axis().Thickness();
    }

    ThumbMetrics Thumb(float far, float near) const {
        float track = std::fabs(near - far);
        int64_t count = Count();
        if (int64_t(page) >= count)
            return {track, 0};
        float length = float(double(track) * double(page) / double(count));
        if (length < MIN_THUMB)
            length = std::min(track * 0.5f, MIN_THUMB);
        return {length, float((double(track) - length) / double(count - page))};
    }

    // The thumb's position in steps from the near end.
    double Steps() const {
        if (reverse)
            return double(int64_t(max) + min + 1 - page - pos);
        return double(pos);
    }

    // The thumb's near edge.
    float ThumbStart(float far, float near, const ThumbMetrics& thumb) const {
        if (element == CTL_SCROLL_ELEMENT_THUMB) {
            if (vertical)
                return std::min(near, std::max(far + thumb.length, dragPos + grabOffset));
            return std::max(near, std::min(far - thumb.length, dragPos - grabOffset));
        }
        return Axis().Advance(near, float(thumb.unit * Steps()));
    }

    struct Geometry {
        float far, near;
        ThumbMetrics thumb;
        float start, end;  // the thumb's near and far edge
    };
    Geometry Measure() const {
        CAxis axis = Axis();
        Geometry g{};
        g.far = axis.FarBoundary(ArrowLength(Metrics()));
        g.near = axis.Mirror(g.far);
        g.thumb = Thumb(g.far, g.near);
        g.start = ThumbStart(g.far, g.near, g.thumb);
        g.end = axis.Advance(g.start, g.thumb.length);
        return g;
    }

    // The element at x along the axis; for the thumb also the distance
    // from its near edge.
    uint32_t HitTest(float x, float* grab) const {
        CAxis axis = Axis();
        if (x < 0 || x > axis.Length())
            return CTL_SCROLL_ELEMENT_NONE;
        Geometry g = Measure();
        if (axis.Before(x, g.near))
            return CTL_SCROLL_ELEMENT_NEAR_ARROW;
        if (axis.Before(g.far, x))
            return CTL_SCROLL_ELEMENT_FAR_ARROW;
        if (axis.Before(x, g.start))
            return CTL_SCROLL_ELEMENT_TRACK_NEAR;
        if (axis.Before(g.end, x))
            return CTL_SCROLL_ELEMENT_TRACK_FAR;
        if (grab)
            *grab = std::fabs(g.start - x);
        return CTL_SCROLL_ELEMENT_THUMB;
    }

    uint32_t PosFromDrag(float drag, float near, float unit) const {
        float d = vertical ? near - drag : drag - near;
        int64_t k = unit > 0 ? int64_t(std::llround((d - grabOffset) / unit)) : 0;
        if (reverse)
            k = int64_t(max) + min - page - k + 1;
        return Clamp(k);
    }

    void Notify(uint32_t id, uintptr_t data) {
        FrameNotifyParent(m_frameId, id, reinterpret_cast<void*>(data), nullptr);
    }
    uint32_t Directed(uint32_t forward, uint32_t back, bool isForward) const {
        return isForward != reverse ? forward : back;
    }

    // One action of the pressed arrow or track; nothing while the mouse is
    // off the pressed element.
    void Repeat() {
        if (HitTest(dragPos, nullptr) != element)
            return;
        switch (element) {
        case CTL_SCROLL_ELEMENT_FAR_ARROW:
            Notify(Directed(CTL_SCROLL_NOTIFY_STEP_FORWARD, CTL_SCROLL_NOTIFY_STEP_BACK, true), 0);
            break;
        case CTL_SCROLL_ELEMENT_NEAR_ARROW:
            Notify(Directed(CTL_SCROLL_NOTIFY_STEP_FORWARD, CTL_SCROLL_NOTIFY_STEP_BACK, false), 0);
            break;
        case CTL_SCROLL_ELEMENT_TRACK_FAR:
            Notify(Directed(CTL_SCROLL_NOTIFY_PAGE_FORWARD, CTL_SCROLL_NOTIFY_PAGE_BACK, true), 0);
            break;
        case CTL_SCROLL_ELEMENT_TRACK_NEAR:
            Notify(Directed(CTL_SCROLL_NOTIFY_PAGE_FORWARD, CTL_SCROLL_NOTIFY_PAGE_BACK, false), 0);
            break;
        default:
            ASSERT_TEXT(false, "No valid case for switch variable 'm_element'");
        }
    }

    bool IsRepeating() const {
        return element >= CTL_SCROLL_ELEMENT_FAR_ARROW && element <= CTL_SCROLL_ELEMENT_TRACK_NEAR;
    }

    void Press(const FrameMsgMouse* mouse) {
        uint32_t id = m_frameId;
        animating = false;
        rearm = false;
        FrameKillTimer(id, REPEAT_TIMER);
        dragPos = vertical ? mouse->y : mouse->x;
        element = HitTest(dragPos, &grabOffset);
        FrameInvalidate(id);
        if (!IsRepeating())
            return;
        Repeat();
        if (FrameIsValid(id))  // the parent may have destroyed the bar
            FrameSetTimer(id, REPEAT_TIMER, FIRST_REPEAT);
    }

    void Drag(const FrameMsgMouse* mouse) {
        float to = vertical ? mouse->y : mouse->x;
        if (element != CTL_SCROLL_ELEMENT_THUMB) {
            dragPos = to;
            return;
        }
        uint32_t id = m_frameId;
        Geometry g = Measure();
        uint32_t before = PosFromDrag(dragPos, g.near, g.thumb.unit);
        uint32_t after = PosFromDrag(to, g.near, g.thumb.unit);
        dragPos = to;
        if (before != after) {
            Notify(CTL_SCROLL_NOTIFY_POSITION, after);
            if (!FrameIsValid(id))
                return;
        }
        FrameInvalidateLayers(id, THUMB_LAYER_FLAG);
    }

    void Key(uint32_t key) {
        switch (key) {
        case OS_KEY_PAGEDOWN:
            Notify(Directed(CTL_SCROLL_NOTIFY_PAGE_FORWARD, CTL_SCROLL_NOTIFY_PAGE_BACK, true), 0);
            break;
        case OS_KEY_PAGEUP:
            Notify(Directed(CTL_SCROLL_NOTIFY_PAGE_FORWARD, CTL_SCROLL_NOTIFY_PAGE_BACK, false), 0);
            break;
        case OS_KEY_DOWN:
        case OS_KEY_RIGHT:
            Notify(Directed(CTL_SCROLL_NOTIFY_STEP_FORWARD, CTL_SCROLL_NOTIFY_STEP_BACK, true), 0);
            break;
        case OS_KEY_LEFT:
        case OS_KEY_UP:
            Notify(Directed(CTL_SCROLL_NOTIFY_STEP_FORWARD, CTL_SCROLL_NOTIFY_STEP_BACK, false), 0);
            break;
        }
    }

    // One tick of a smooth scroll: the eased share of the amount since the
    // last tick, so the whole amount is covered in a quarter second, fast
    // at first and slowing at the end.
    void Tick(float seconds) {
        if (rearm) {
            rearm = false;
            if (IsRepeating())
                FrameSetTimer(m_frameId, REPEAT_TIMER, NEXT_REPEAT);
        }
        if (!animating) {
            FrameUnregisterMsg(m_frameId, FRAME_MSG_TICK);
            return;
        }
        auto ease = [](float t) { return 1 - (1 - 4 * t) * (1 - 4 * t); };
        float before = ease(elapsed);
        elapsed = std::min(elapsed + std::max(seconds, 0.0f), SMOOTH_SECONDS);
        int64_t step = std::llround((ease(elapsed) - before) * float(amount));
        if (elapsed >= SMOOTH_SECONDS)
            animating = false;
        Notify(CTL_SCROLL_NOTIFY_POSITION, Clamp(int64_t(pos) + step));
    }

    // Asks the parent to bring [span.min, span.max) into the window.
    void ShowSpan(const CtlScrollRange& span) {
        bool before = span.min < pos;
        bool after = int64_t(pos) + page < int64_t(span.max);
        if (before == after)
            return;
        bool fits = int64_t(page) >= int64_t(span.max) - span.min;
        int64_t target = before != fits ? int64_t(span.max) - page : int64_t(span.min);
        Notify(CTL_SCROLL_NOTIFY_POSITION, Clamp(target));
    }

    void Draw(const FrameMsgRebuild* rebuild) {
        width = rebuild->width;
        height = rebuild->height;
        CAxis axis = Axis();
        Geometry g = Measure();
        uint32_t id = m_frameId;
        auto send = [&](uint32_t element, FrameRectF rect, unsigned layer) {
            if (rect.x1 > rect.x0 && rect.y1 > rect.y0 && FrameIsValid(id))
                FrameSendDrawMsg(id, element, 0, &rect, layer, nullptr);
        };
        float length = axis.Length();
        if ((rebuild->layers & THUMB_LAYER_FLAG) && !arrowsOnly)
            send(CTL_SCROLL_DRAW_THUMB, axis.Span(g.start, g.end), THUMB_LAYER);
        if (rebuild->layers & TRACK_LAYER_FLAG) {
            if (!arrowsOnly)
                send(CTL_SCROLL_DRAW_TRACK, axis.Span(g.far, g.near), TRACK_LAYER);
            // The near arrow from the near end, the far arrow to the far end.
            send(CTL_SCROLL_DRAW_NEAR_ARROW, axis.Span(vertical ? length : 0, g.near),
                 TRACK_LAYER);
            send(CTL_SCROLL_DRAW_FAR_ARROW, axis.Span(g.far, vertical ? 0 : length),
                 TRACK_LAYER);
        }
    }

    void OnCreate(const CtlMsgHdr* hdr, void*) {
        vertical = !(hdr->styles & CTL_SCROLL_STYLE_HORIZONTAL);
        reverse = hdr->styles & CTL_SCROLL_STYLE_REVERSE;
        arrowsOnly = hdr->styles & CTL_SCROLL_STYLE_ARROWS_ONLY;
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND:
            Draw(static_cast<const FrameMsgRebuild*>(msg));
            break;
        case FRAME_MSG_KEY_DOWN:
            Key(static_cast<const FrameMsgKey*>(msg)->key);
            break;
        case FRAME_MSG_MOUSE_DOWN: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (mouse->buttonState == 1)
                Press(mouse);
            break;
        }
        case FRAME_MSG_MOUSE_MOVE: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (mouse->buttonState & 1)
                Drag(mouse);
            break;
        }
        case FRAME_MSG_MOUSE_UP:
            if (static_cast<const FrameMsgMouse*>(msg)->button == 0) {
                element = CTL_SCROLL_ELEMENT_NONE;
                rearm = false;
                FrameInvalidate(id);
                FrameKillTimer(id, REPEAT_TIMER);
            }
            break;
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            CtlScrollMetrics metrics = Metrics();
            float thickness = metrics.thickness != 0 ? metrics.thickness : 12;
            float length = metrics.arrowLength != 0 ? 2 * metrics.arrowLength : 24;
            if (!arrowsOnly)
                length = std::max(length, vertical ? measure->availHeight : measure->availWidth);
            *measure->size = vertical ? FrameSize{thickness, length} : FrameSize{length, thickness};
            break;
        }
        case FRAME_MSG_TIMER:
            // A timer left over from an ended press has nothing to repeat.
            if (static_cast<const FrameMsgTimer*>(msg)->code != REPEAT_TIMER || !IsRepeating())
                break;
            Repeat();
            // The timer is set again at the next tick, not here: a timer set
            // inside a timer message already counts the walk's seconds, so
            // after a walk of a tenth of a second or more (a slow frame) it
            // would fire again at once, and again, without end.
            if (FrameIsValid(id)) {
                rearm = true;
                FrameRegisterMsg(id, FRAME_MSG_TICK);
            }
            break;
        case FRAME_MSG_TICK:
            Tick(static_cast<const FrameMsgTick*>(msg)->elapsed);
            break;
        case CTL_SCROLL_MSG_GET_ELEMENT:
            ASSERT_TEXT(out, "element");
            *static_cast<uintptr_t*>(out) = element;
            break;
        case CTL_SCROLL_MSG_GET_PAGE:
            ASSERT_TEXT(out, "size");
            *static_cast<uintptr_t*>(out) = page;
            break;
        case CTL_SCROLL_MSG_GET_POS:
            ASSERT_TEXT(out, "pos");
            *static_cast<uintptr_t*>(out) = pos;
            break;
        case CTL_SCROLL_MSG_GET_RANGE:
            ASSERT_TEXT(out, "range");
            *static_cast<CtlScrollRange*>(out) = {min, max};
            break;
        case CTL_SCROLL_MSG_SMOOTH:
            animating = true;
            amount = int32_t(reinterpret_cast<intptr_t>(msg));
            elapsed = 0;
            FrameRegisterMsg(id, FRAME_MSG_TICK);
            break;
        case CTL_SCROLL_MSG_SHOW_SPAN: {
            auto* span = static_cast<const CtlScrollRange*>(msg);
            ASSERT_TEXT(span, "range");
            if (span->max < span->min) {
                LogMsg(2, "Scroll: span %u..%u to show is inverted; ignored", span->min,
                       span->max);
                break;
            }
            ShowSpan(*span);
            break;
        }
        case CTL_SCROLL_MSG_SET_PAGE:
            page = uint32_t(std::clamp<uintptr_t>(reinterpret_cast<uintptr_t>(msg), 1, UINT32_MAX));
            pos = Clamp(pos);
            FrameInvalidateLayers(id, THUMB_LAYER_FLAG);
            break;
        case CTL_SCROLL_MSG_SET_POS:
            pos = Clamp(int64_t(std::min<uintptr_t>(reinterpret_cast<uintptr_t>(msg), UINT32_MAX)));
            FrameInvalidateLayers(id, THUMB_LAYER_FLAG);
            break;
        case CTL_SCROLL_MSG_SET_RANGE: {
            auto* range = static_cast<const CtlScrollRange*>(msg);
            ASSERT_TEXT(range, "range");
            if (range->max < range->min) {
                LogMsg(2, "Scroll: range %u..%u is inverted; ignored", range->min, range->max);
                break;
            }
            min = range->min;
            max = range->max;
            pos = Clamp(pos);
            FrameInvalidateLayers(id, THUMB_LAYER_FLAG);
            break;
        }
        }
    }
};

uint32_t ElementColor(uint32_t element) {
    switch (element) {
    case CTL_SCROLL_DRAW_FAR_ARROW:
    case CTL_SCROLL_DRAW_NEAR_ARROW:
        return 0xFF606060;
    case CTL_SCROLL_DRAW_TRACK:
        return 0xFFC8C8C8;
    case CTL_SCROLL_DRAW_THUMB:
        return 0xFF808080;
    }
    return 0;
}

}  // namespace

int CtlScrollProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_DRAW_CONTENT) {
        // The flat default look; a skin class above draws its own art.
        auto* draw = static_cast<const FrameMsgDraw*>(msg);
        if (uint32_t color = ElementColor(draw->element)) {
            FrameContentRect rect{hdr->frameId, draw->rect, color, 0, draw->layer,
                                  draw->outModel};
            FrameContentAddRect(&rect);
        }
        return 0;
    }
    return CtlInstanceProc<ScrollBar>(hdr, msg, out);
}

bool CtlScrollCanScroll(uint32_t frameId) {
    uint32_t min = 0, max = 0;
    CtlQueryPair74(frameId, &min, &max);
    return int64_t(CtlQueryValue72(frameId)) < int64_t(max) - int64_t(min) + 1;
}

void CtlQueryPair74(uint32_t frameId, uint32_t* min, uint32_t* max) {
    CtlScrollRange range{0, 0};
    FrameSendMsg(frameId, CTL_SCROLL_MSG_GET_RANGE, nullptr, &range);
    if (min)
        *min = range.min;
    if (max)
        *max = range.max;
}
