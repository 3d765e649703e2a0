// The progress bar. Values are unsigned; curr is not clamped to max by the
// setters (a bar may be told more than its maximum), so drawing and the
// animation bound it themselves.
#include "engine/controls/ctlprogress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "engine/controls/ctl.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"

namespace {

// Layers are numbered but invalidated and requested by flag: layer 4 is 1 << 4 = 0x10, and the
// text's 0x40 is layer 6. The number and its flag must change together.
constexpr unsigned BAR_LAYER = 4;
constexpr uint32_t BAR_LAYER_FLAG = 0x10;
constexpr uint32_t TEXT_LAYER_FLAG = 0x40;
// Bits of the CTL_PROGRESS_MSG_INVALIDATE value, not layer flags; either of the two low bits means
// the bar.
constexpr uint32_t PART_BAR = 0x3;
constexpr uint32_t PART_TEXT = 0x4;

// How the FRAME_MSG_LANGUAGE message is read here. The field order must match what is sent, as the
// pointer is cast without a check.
struct LanguageView {
    uint32_t language;
    uint32_t tag;
};

// Widens char by char, which is right for ASCII only; the automatic texts hold nothing but digits,
// spaces, '/' and '%'.
std::u16string Widen(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

struct Progress : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    uint32_t curr = 0;
    uint32_t max = 100;
    float rate = 0;      // increments per second; < 0 counts down
    // Seconds not yet turned into whole increments; a new rate starts it again from 0.
    float accumulated = 0;
    std::u16string coded;    // empty: none
    std::u16string display;  // decoded or automatic text; empty: none
    bool autoText = false;

    // The part mask of a value change: the text follows the value only
    // when it is automatic.
    uint32_t ValueParts() const { return autoText ? PART_BAR | PART_TEXT : PART_BAR; }
    void Invalidate(uint32_t parts) {
        FrameSendMsg(m_frameId, CTL_PROGRESS_MSG_INVALIDATE, reinterpret_cast<void*>(uintptr_t(parts)),
                     nullptr);
    }

    // Percent wins when both text styles are set. The percentage is not bounded: 150 of 100 reads
    // "150%". The product is taken in 64 bits, and 64 characters are ample for two 10-digit
    // numbers with " / " between them.
    void FormatAutoText(uint32_t styles) {
        char text[64];
        if (styles & CTL_PROGRESS_STYLE_TEXT_PERCENT) {
            // A maximum of 0 has nothing done.
            uint64_t percent = max ? uint64_t(curr) * 100 / max : 0;
            std::snprintf(text, sizeof text, "%llu%%", (unsigned long long)percent);
        } else {
            std::snprintf(text, sizeof text, "%u / %u", curr, max);
        }
        display = Widen(text);
    }

    // The rate is cleared before the parent is told, so a rate the parent sets in its handler
    // survives. Nothing touches the object after the notification, since the parent may destroy
    // the bar there.
    void Stop() {
        rate = 0;
        FrameNotifyParent(m_frameId, CTL_PROGRESS_NOTIFY_END, nullptr, nullptr);
    }

    // Turns elapsed time into whole increments and keeps the rest. At 10 per second, four ticks of
    // 0.03 s reach 0.12 s, which is 1.2 increments: curr moves by 1, 0.1 s is used up and 0.02 s
    // stays.
    void Tick(float seconds) {
        if (rate == 0)
            return;
        // A bar already past its maximum is stopped where it is; curr is not pulled back to max.
        if (curr > max) {
            Stop();
            return;
        }
        accumulated += std::max(seconds, 0.0f);
        float speed = std::fabs(rate);
        double whole = std::floor(double(accumulated) * speed);
        if (whole < 1)
            return;
        accumulated -= float(whole / speed);
        // Bounded before the conversion, because a huge rate could give a double that no 64-bit
        // integer holds, and converting that is undefined.
        uint64_t n = uint64_t(std::min(whole, double(UINT32_MAX)));
        // The sum is made in 64 bits so that it cannot wrap before max bounds it. Downward, the
        // comparison keeps the subtraction from going below 0.
        if (rate > 0)
            curr = uint32_t(std::min<uint64_t>(uint64_t(curr) + n, max));
        else
            curr = n >= curr ? 0 : uint32_t(curr - n);
        // Invalidate sends a message, and a handler may destroy the bar. The id is kept in a local
        // so that validity can be tested before any member is read again.
        uint32_t id = m_frameId;
        Invalidate(ValueParts());
        if (!FrameIsValid(id) || (curr != 0 && curr != max))
            return;
        Stop();
    }

    // Decoding answers through FRAME_MSG_DECODED_TEXT, which fills display and invalidates the
    // text, so nothing is invalidated here for a new text. Giving the same text again does
    // nothing; null drops both strings and redraws, if there was a text.
    void SetCoded(const char16_t* text) {
        if (text) {
            if (!coded.empty() && coded == text)
                return;
            coded = text;
            FrameDecodeText(m_frameId, 0, text);
            return;
        }
        if (coded.empty())
            return;
        coded.clear();
        display.clear();
        Invalidate(PART_TEXT);
    }

    void OnCreate(const CtlMsgHdr* hdr, void*) {
        // Read once at creation: later changes of value rely on this flag, while the choice
        // between percent and count is read from the styles at each draw.
        autoText = hdr->styles & CTL_PROGRESS_AUTO_TEXT_STYLE_MASK;
        FrameSetMouseFlags(hdr->frameId, 0, FRAME_MOUSE_ALL);
        FrameRegisterMsg(hdr->frameId, FRAME_MSG_LANGUAGE);
    }

    // The messages the bar handles end here.
    void Handle(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        uintptr_t value = reinterpret_cast<uintptr_t>(msg);
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND: {
            auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            // Automatic text is made only here, so the setters need only invalidate and several
            // changes before a draw cost one formatting.
            if (autoText)
                FormatAutoText(hdr->styles);
            // The text pointer refers into display and holds only while display is unchanged; a
            // skin that wants to keep the text must copy it.
            CtlProgressDrawRecord record{rebuild->layers,
                                         {0, 0, rebuild->width, rebuild->height},
                                         rebuild->frameRect,
                                         curr,
                                         max,
                                         display.empty() ? nullptr : display.c_str()};
            FrameSendMsg(id, CTL_PROGRESS_MSG_DRAW, &record, nullptr);
            break;
        }
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            *measure->size = {measure->availWidth, 1.5f * FrameGetFontHeight(id)};
            break;
        }
        case FRAME_MSG_TEXT_STYLE:
            Invalidate(ValueParts());
            Invalidate(PART_TEXT);
            // The measured height is 1.5 times the font height, so a new text style can change the
            // size as well as the look.
            FrameInvalidateSize(id);
            break;
        case FRAME_MSG_DECODED_TEXT: {
            auto* decoded = static_cast<const FrameMsgDecodedText*>(msg);
            display = decoded && decoded->text ? decoded->text : u"";
            Invalidate(PART_TEXT);
            break;
        }
        case FRAME_MSG_TICK:
            Tick(static_cast<const FrameMsgTick*>(msg)->elapsed);
            break;
        case FRAME_MSG_LANGUAGE:
            // Only the coded source can be decoded again; automatic text has none and is left
            // alone.
            if (!coded.empty()) {
                auto* language = static_cast<const LanguageView*>(msg);
                FrameDecodeText(id, language ? language->tag : 0, coded.c_str());
            }
            break;
        case CTL_PROGRESS_MSG_GET_CURR:
            ASSERT_TEXT(out, "curr");
            *static_cast<uintptr_t*>(out) = curr;
            break;
        case CTL_PROGRESS_MSG_GET_MAX:
            ASSERT_TEXT(out, "max");
            *static_cast<uintptr_t*>(out) = max;
            break;
        case CTL_PROGRESS_MSG_SET_CURR:
            if (uint32_t(value) != curr) {
                curr = uint32_t(value);
                Invalidate(ValueParts());
            }
            break;
        case CTL_PROGRESS_MSG_SET_RATE: {
            ASSERT_TEXT(msg, "incrementsPerSecond");
            float next = *static_cast<const float*>(msg);
            // A NaN or infinite rate becomes 0, which stops the bar; NaN would also differ from
            // every rate in the comparison below.
            if (!std::isfinite(next))
                next = 0;
            // Repeating the current rate keeps the time already accumulated.
            if (next != rate) {
                rate = next;
                accumulated = 0;
                FrameRegisterMsg(id, FRAME_MSG_TICK);
            }
            break;
        }
        case CTL_PROGRESS_MSG_SET_MAX:
            if (uint32_t(value) != max) {
                max = uint32_t(value);
                Invalidate(ValueParts());
            }
            break;
        // A percent above 100 takes curr past max, as the setters allow, and the result is bounded
        // to 32 bits. Example: 50 percent of 4000000000 is 2000000000.
        case CTL_PROGRESS_MSG_SET_PERCENT: {
            // In 64 bits: a large maximum times a percent does not wrap.
            auto next = uint32_t(std::min<uint64_t>(uint64_t(uint32_t(value)) * max / 100, UINT32_MAX));
            if (next != curr) {
                curr = next;
                Invalidate(ValueParts());
            }
            break;
        }
        case CTL_PROGRESS_MSG_SET_CODED:
            // FormatAutoText overwrites display at each draw, so a coded text would not last in
            // such a bar.
            ASSERT_TEXT(!autoText, "!(style & CTL_PROGRESS_AUTO_TEXT_STYLE_MASK)");
            SetCoded(static_cast<const char16_t*>(msg));
            break;
        case CTL_PROGRESS_MSG_DRAW_TEXT: {
            auto* args = static_cast<const FrameMsgTextArgs*>(msg);
            FrameTextRecord record{args->text, args->value, args->rect, uint32_t(args->value2),
                                   uint32_t(args->value3), nullptr, nullptr};
            FrameSetTextRecord(id, &record);
            break;
        }
        case CTL_PROGRESS_MSG_DRAW:
            CtlProgressDraw(id, static_cast<const CtlProgressDrawRecord*>(msg));
            break;
        case CTL_PROGRESS_MSG_INVALIDATE: {
            uint32_t layers = ((value & PART_BAR) ? BAR_LAYER_FLAG : 0) |
                              ((value & PART_TEXT) ? TEXT_LAYER_FLAG : 0);
            if (layers)
                FrameInvalidateLayers(id, layers);
            break;
        }
        }
    }
};

// Must agree with the cases of Handle: a message missing here does not get there. The bar's own
// messages are tested as one range, so a new one has to lie between the two ends or extend them.
bool IsHandled(uint32_t msgId) {
    switch (msgId) {
    case FRAME_MSG_DRAW_BACKGROUND:
    case FRAME_MSG_MEASURE:
    case FRAME_MSG_TEXT_STYLE:
    case FRAME_MSG_DECODED_TEXT:
    case FRAME_MSG_TICK:
    case FRAME_MSG_LANGUAGE:
        return true;
    }
    return msgId >= CTL_PROGRESS_MSG_GET_CURR && msgId <= CTL_PROGRESS_MSG_INVALIDATE;
}

}  // namespace

int CtlProgressProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    // Until the instance slot is filled, even the bar's own messages go to CtlInstanceProc, so
    // Handle runs only on an existing object. Handled messages end with 0 and do not reach
    // CtlDefProc.
    if (IsHandled(hdr->msgId) && hdr->param && *hdr->param) {
        static_cast<Progress*>(CtlInstanceGet(hdr))->Handle(hdr, msg, out);
        return 0;
    }
    return CtlInstanceProc<Progress>(hdr, msg, out);
}

int CtlSendArgs73(uint32_t frameId, float incrementsPerSecond) {
    return FrameSendMsg(frameId, CTL_PROGRESS_MSG_SET_RATE, &incrementsPerSecond, nullptr);
}

// Draws only the layers the record asks for, and nothing for an invalid rectangle. A 20 x 100 bar
// at 25 of 100 gets the fill (0, 0, 20, 25).
void CtlProgressDraw(uint32_t frameId, const CtlProgressDrawRecord* record) {
    ASSERT_TEXT(record, "record");
    const FrameRectF& r = record->rect;
    if (!MathRectIsValid(r))
        return;
    bool vertical = CtlProgressRectIsVertical(&r);
    if (record->layers & BAR_LAYER_FLAG) {
        // A bar told more than its maximum is full, not overflowing.
        float fraction = record->max ? std::min(float(record->curr) / float(record->max), 1.0f) : 0;
        // A vertical bar fills upward from its bottom edge: the horizontal
        // fill of the bar turned a quarter turn, and turned back.
        FrameRectF fill = vertical ? FrameRectF{r.x0, r.y0, r.x1, r.y0 + (r.y1 - r.y0) * fraction}
                                   : FrameRectF{r.x0, r.y0, r.x0 + (r.x1 - r.x0) * fraction, r.y1};
        HGrModel model = nullptr;
        FrameSendDrawMsg(frameId, 1, 0, &fill, BAR_LAYER, &model);
        // The handle returned by the draw message is closed here, whether or not a model was made.
        HandleCloseSafe(model);
        // A handler of the draw message may have destroyed the frame, and the text part below
        // still uses it.
        if (!FrameIsValid(frameId))
            return;
    }
    // Text needs a bar at least 0.85 of the font height: with a font height of 20, a bar of 17
    // shows it and one of 16 does not.
    if ((record->layers & TEXT_LAYER_FLAG) && record->text && !vertical &&
        FrameGetFontHeight(frameId) * 0.85f <= r.y1 - r.y0)
        FrameSendTextMsg(frameId, CTL_PROGRESS_MSG_DRAW_TEXT, record->text, 0xFFFFFFFFu, &r, 21, 16,
                         0, nullptr, nullptr);
}

// A square counts as horizontal, since the comparison is strict.
bool CtlProgressRectIsVertical(const FrameRectF* rect) {
    ASSERT_TEXT(rect && MathRectIsValid(*rect), "MathRectIsValid(rect)");
    return rect->y1 - rect->y0 > rect->x1 - rect->x0;
}

// Each point (x, y) goes to (y, -x). Negation swaps the order of the x edges, so -x1 becomes the
// lower y: (1, 2, 5, 30) turns into (2, -5, 30, -1). The result is wider than tall, so a second
// call asserts.
void CtlProgressRectRotate(FrameRectF* rect) {
    ASSERT_TEXT(rect, "rect");
    ASSERT_TEXT(CtlProgressRectIsVertical(rect), "CtlProgressRectIsVertical(*rect)");
    *rect = {rect->y0, -rect->x1, rect->y1, -rect->x0};
}

void CtlProgressDrawModels(unsigned count, const HGrModel* models) {
    ASSERT(models || !count);
    // Rows of the turn back: x' = -y and y' = x, so (2, -5) lands on (5, 2), undoing
    // CtlProgressRectRotate.
    static const float x[4] = {0, -1, 0, 0}, y[4] = {1, 0, 0, 0}, z[4] = {0, 0, 1, 0};
    for (unsigned i = 0; i < count; ++i) {
        // The turn is applied on top of the current world transform and must be stored in the
        // model before the pop; the pop leaves the caller's world unchanged.
        GrTransformPush(GR_TRANSFORM_WORLD);
        GrTransformAxes(GR_TRANSFORM_WORLD, x, y, z);
        GrModelSetTransform(models[i], 0);
        GrTransformPop(GR_TRANSFORM_WORLD, 1);
    }
}
