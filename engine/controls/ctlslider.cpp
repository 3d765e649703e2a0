// The slider. The value is a fraction of the range; the integer value is
// min + round(count x fraction) with count = max - min, and one step is
// 1 / count of the fraction. The thumb always shows a whole step.
#include "engine/controls/ctlslider.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/input.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"

namespace {

// Runs the slider control: CtlSliderProc answers the metrics and default drawing messages itself
// and passes the rest to a per-frame Slider. Keys, drags and the walk toward a held press all
// change the value through SetFraction, which asks for a redraw and notifies the parent when the
// integer value changes. Draw stores the thumb size and travel that the mouse code later uses to
// turn positions into fractions, so hit tests follow the last drawing. Calls out to the parent or
// a skin class may destroy the frame, so its id is checked with FrameIsValid before it is used
// again.
constexpr unsigned SLIDER_TRACK_LAYER = 4;
constexpr unsigned SLIDER_THUMB_LAYER = 5;
constexpr uint32_t SLIDER_TRACK_LAYER_FLAG = 1u << SLIDER_TRACK_LAYER;
constexpr uint32_t SLIDER_THUMB_LAYER_FLAG = 1u << SLIDER_THUMB_LAYER;
constexpr uint32_t WALK_TIMER = 0;
constexpr float FIRST_WALK = 0.25f;
// In field order: track thickness 4, thumb height 16, thumb width 8. Height comes before width.
constexpr CtlSliderMetrics SLIDER_DEFAULT_METRICS{4, 16, 8};

struct Slider : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    // True from a press on the thumb until the release; it tells move and release whether they
    // serve a drag or a walk.
    bool dragging = false;
    bool vertical = false;
    // Distance from the thumb's centre to the point grabbed, along the axis. Subtracting it from
    // later mouse positions keeps the thumb from jumping under the mouse.
    float grabOffset = 0;
    CtlSliderRange range{0, 0};
    // Stays within 0..1 and may lie between steps during a drag; Release snaps it to a whole step.
    float fraction = 0;
    // Where the walk is heading, as a fraction; set by a press on the track and by moves with the
    // button held.
    float target = 0;
    // These four are zero until the first Draw, and FractionAt gives 0 while the travel is zero.
    float thumbWidth = 0, thumbHeight = 0;
    float travelX = 0, travelY = 0;

    // Taken in 64 bits because the full int32_t range has 4294967295 steps, which 32 signed bits
    // can't hold.
    int64_t Count() const { return int64_t(range.max) - range.min; }
    // One step of the fraction; 0 for a range of one position.
    float Step() const { return Count() > 0 ? 1.0f / float(Count()) : 0; }
    // Rounds to the nearest step, halves upward: with a count of 10, 0.6125 gives 6, 0.6625 gives
    // 7 and 0.25 gives 3.
    int64_t StepsAt(float f) const { return std::llround(double(Count()) * f); }
    int32_t Value() const { return int32_t(range.min + StepsAt(fraction)); }

    float FractionAt(float x, float y) const {
        float travel = vertical ? travelY : travelX;
        // Also covers a slider no longer than its thumb, where the division below would have no
        // meaning.
        if (!(travel > 0))
            return 0;
        // Half a thumb is taken off because the point stands for the thumb's centre. With a travel
        // of 80 and an 8-unit thumb, x = 76 gives (76 - 4) / 80 = 0.9.
        float f = vertical ? (y - thumbHeight / 2) / travel : (x - thumbWidth / 2) / travel;
        return std::clamp(f, 0.0f, 1.0f);
    }

    void PlaceThumb() {
        // The thumb is drawn at its step: a new place draws its layer again.
        FrameInvalidateLayers(m_frameId, SLIDER_THUMB_LAYER_FLAG);
    }

    // Returns whether the fraction changed.
    bool SetFraction(float f, bool notify) {
        f = std::clamp(f, 0.0f, 1.0f);
        if (f == fraction)
            return false;
        int32_t before = Value();
        fraction = f;
        PlaceThumb();
        // The fraction is stored first, so a parent asking for the value here gets the new one. A
        // move within one step redraws but does not notify. Nothing after this call reads the
        // members, since the parent may destroy the slider in it.
        if (notify && Value() != before)
            FrameNotifyParent(m_frameId, CTL_SLIDER_NOTIFY_CHANGED,
                              reinterpret_cast<void*>(intptr_t(Value())), nullptr);
        return true;
    }

    // Moves one step toward the target and returns false once a step would not bring the thumb
    // closer. At 0.5 with steps of 0.1 and a target of 0.53, the next place 0.6 is farther off, so
    // the walk ends instead of swinging back and forth. A range of one position has a step of 0
    // and ends at once.
    bool StepToTarget() {
        float next = fraction < target ? fraction + Step() : fraction - Step();
        if (!(std::fabs(next - target) < std::fabs(fraction - target)))
            return false;
        SetFraction(next, true);
        return true;
    }

    CtlSliderMetrics Metrics() const {
        // Zeroed first, so a handler that fills in nothing leaves sizes of 0.
        CtlSliderMetrics metrics{};
        FrameSendMsg(m_frameId, CTL_SLIDER_MSG_METRICS, nullptr, &metrics);
        return metrics;
    }

    float AlongAxis(const FrameMsgMouse* mouse) const { return vertical ? mouse->y : mouse->x; }
    float FractionAlong(float coord) const {
        return vertical ? FractionAt(0, coord) : FractionAt(coord, 0);
    }

    void Press(const FrameMsgMouse* mouse) {
        // Copied to a local because the members may be gone after the notification.
        uint32_t id = m_frameId;
        FrameNotifyParent(id, CTL_SLIDER_NOTIFY_PRESS, nullptr, nullptr);
        if (!FrameIsValid(id))
            return;
        float x0 = vertical ? 0 : fraction * travelX;
        float y0 = vertical ? fraction * travelY : 0;
        bool inside = mouse->x >= x0 && mouse->x < x0 + thumbWidth && mouse->y >= y0 &&
                      mouse->y < y0 + thumbHeight;
        if (inside) {
            float centre = vertical ? y0 + thumbHeight / 2 : x0 + thumbWidth / 2;
            grabOffset = AlongAxis(mouse) - centre;
            dragging = true;
            return;
        }
        target = FractionAt(mouse->x, mouse->y);
        // The first step comes at once and the next after FIRST_WALK, so a short click moves the
        // thumb one step.
        if (StepToTarget() && FrameIsValid(id))
            FrameSetTimer(id, WALK_TIMER, FIRST_WALK);
    }

    void Release(const FrameMsgMouse* mouse) {
        uint32_t id = m_frameId;
        if (dragging) {
            float f = FractionAlong(AlongAxis(mouse) - grabOffset);
            // Snaps without a CHANGED notification; the RELEASE below carries the final value. For
            // {0, 10}, 0.6625 becomes 7 / 10.
            SetFraction(Count() > 0 ? float(StepsAt(f)) / float(Count()) : 0, false);
            dragging = false;
        } else {
            FrameKillTimer(id, WALK_TIMER);
        }
        FrameNotifyParent(id, CTL_SLIDER_NOTIFY_RELEASE, reinterpret_cast<void*>(intptr_t(Value())),
                          nullptr);
    }

    void Draw(const FrameMsgRebuild* rebuild) {
        uint32_t id = m_frameId;
        float w = rebuild->width, h = rebuild->height;
        // The metrics may come from a class above, so the frame is checked before the members are
        // written.
        CtlSliderMetrics metrics = Metrics();
        if (!FrameIsValid(id))
            return;
        thumbWidth = metrics.thumbWidth;
        thumbHeight = metrics.thumbHeight;
        travelX = w - thumbWidth;
        travelY = h - thumbHeight;
        if (rebuild->layers & SLIDER_THUMB_LAYER_FLAG) {
            // At the whole step nearest the value.
            float at = Count() > 0 ? float(StepsAt(fraction)) / float(Count()) : 0;
            FrameRectF thumb = vertical ? FrameRectF{w / 2 - thumbWidth / 2, at * travelY,
                                                     w / 2 + thumbWidth / 2, at * travelY + thumbHeight}
                                        : FrameRectF{at * travelX, h / 2 - thumbHeight / 2,
                                                     at * travelX + thumbWidth, h / 2 + thumbHeight / 2};
            FrameSendDrawMsg(id, CTL_SLIDER_DRAW_THUMB, 0, &thumb, SLIDER_THUMB_LAYER, nullptr);
        }
        if ((rebuild->layers & SLIDER_TRACK_LAYER_FLAG) && FrameIsValid(id)) {
            float t = metrics.trackThickness;
            FrameRectF track = vertical ? FrameRectF{w / 2 - t / 2, 0, w / 2 + t / 2, h}
                                        : FrameRectF{0, h / 2 - t / 2, w, h / 2 + t / 2};
            FrameSendDrawMsg(id, CTL_SLIDER_DRAW_TRACK, 0, &track, SLIDER_TRACK_LAYER, nullptr);
        }
    }

    // Copies the range and returns true, or leaves the old one and returns false. The fraction is
    // not touched.
    bool SetRange(const CtlSliderRange* r) {
        ASSERT_TEXT(r, "range");
        if (r->max < r->min) {
            LogMsg(2, "Slider: range %d..%d is inverted; ignored", r->min, r->max);
            return false;
        }
        range = *r;
        return true;
    }

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        vertical = hdr->styles & CTL_SLIDER_STYLE_VERTICAL;
        // An inverted creation range is refused as well, which leaves {0, 0}.
        if (createParam)
            SetRange(static_cast<const CtlSliderRange*>(createParam));
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND:
            Draw(static_cast<const FrameMsgRebuild*>(msg));
            break;
        case FRAME_MSG_KEY_DOWN:
            switch (static_cast<const FrameMsgKey*>(msg)->key) {
            case OS_KEY_DOWN:
            case OS_KEY_RIGHT:
                // May pass 1 or drop below 0 at the ends; SetFraction clamps it, and an unchanged
                // fraction neither redraws nor notifies.
                SetFraction(fraction + Step(), true);
                break;
            case OS_KEY_LEFT:
            case OS_KEY_UP:
                SetFraction(fraction - Step(), true);
                break;
            }
            break;
        case FRAME_MSG_MOUSE_DOWN: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (mouse->button == 0)
                Press(mouse);
            break;
        }
        case FRAME_MSG_MOUSE_MOVE: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (dragging)
                SetFraction(FractionAlong(AlongAxis(mouse) - grabOffset), true);
            else if (mouse->buttonState & 1)
                target = FractionAt(mouse->x, mouse->y);
            break;
        }
        case FRAME_MSG_MOUSE_UP: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (mouse->button == 0)
                Release(mouse);
            break;
        }
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            CtlSliderMetrics metrics = Metrics();
            float across = vertical ? std::max(metrics.trackThickness, metrics.thumbWidth)
                                    : std::max(metrics.trackThickness, metrics.thumbHeight);
            // A range of one position is as long as its thumb.
            float along = Count() > 0 ? float(Count()) * across * 0.5f
                                      : (vertical ? metrics.thumbHeight : metrics.thumbWidth);
            *measure->size = vertical ? FrameSize{across, along} : FrameSize{along, across};
            break;
        }
        case FRAME_MSG_TEXT_STYLE:
            FrameInvalidateSize(id);
            break;
        case FRAME_MSG_TIMER:
            // Each step taken arms the next, so the walk stops by itself at the target. The delay
            // is 1 / count seconds, a tenth of a second for a count of 10.
            if (static_cast<const FrameMsgTimer*>(msg)->code == WALK_TIMER && StepToTarget() &&
                FrameIsValid(id))
                FrameSetTimer(id, WALK_TIMER, Step());
            break;
        case CTL_SLIDER_MSG_SET_RANGE:
            // The value may change without a notification: 5 in {0, 10} is fraction 0.5, which
            // becomes 0 in {-100, 100}.
            if (SetRange(static_cast<const CtlSliderRange*>(msg))) {
                FrameInvalidateLayers(id, SLIDER_THUMB_LAYER_FLAG);
                FrameInvalidateSize(id);
            }
            break;
        case CTL_SLIDER_MSG_SET_VALUE: {
            auto value = int64_t(reinterpret_cast<intptr_t>(msg));
            if (value < range.min || value > range.max) {
                LogMsg(2, "Slider: value %lld is outside %d..%d; ignored", (long long)value,
                       range.min, range.max);
                break;
            }
            // With one position only min passes the check above, and the fraction is then 0.
            float f = Count() > 0 ? float(double(value - range.min) / double(Count())) : 0;
            SetFraction(f, false);
            break;
        }
        case CTL_SLIDER_MSG_GET_VALUE:
            ASSERT_TEXT(out, "value");
            *static_cast<intptr_t*>(out) = Value();
            break;
        }
    }
};

}  // namespace

int CtlSliderProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case CTL_SLIDER_MSG_METRICS:
        if (out)
            *static_cast<CtlSliderMetrics*>(out) = SLIDER_DEFAULT_METRICS;
        return 0;
    case FRAME_MSG_DRAW_CONTENT: {
        auto* draw = static_cast<const FrameMsgDraw*>(msg);
        // Zero marks an element not drawn here; such a message goes on to CtlInstanceProc.
        uint32_t color = 0;
        if (draw->element == CTL_SLIDER_DRAW_TRACK)
            color = 0xFFC8C8C8;
        else if (draw->element == CTL_SLIDER_DRAW_THUMB)
            color = FrameIsEnabled(hdr->frameId) ? 0xFF808080 : 0xFFC8C8C8;
        if (!color)
            break;
        FrameContentRect rect{hdr->frameId, draw->rect, color, 0, draw->layer, draw->outModel};
        FrameContentAddRect(&rect);
        return 0;
    }
    }
    return CtlInstanceProc<Slider>(hdr, msg, out);
}

void CtlSliderSetRange(uint32_t frameId, int32_t min, int32_t max) {
    CtlSliderRange range{min, max};
    FrameSendMsg(frameId, CTL_SLIDER_MSG_SET_RANGE, &range, nullptr);
}

void CtlSliderSetValue(uint32_t frameId, int32_t value) {
    // Widened with its sign first, so that -5 arrives as -5 in the handler's intptr_t and passes
    // the range check.
    CtlSendValue71(frameId, uintptr_t(intptr_t(value)));
}

int32_t CtlSliderGetValue(uint32_t frameId) {
    return int32_t(intptr_t(CtlQueryValue72(frameId)));
}
