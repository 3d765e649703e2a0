// The button control: push button, check box and radio button. It keeps a
// checked and a pushed state, follows the mouse between press and release,
// and draws only placeholders: the check-box element and the text go
// through messages to its own class chain, which a skin class answers.
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlheldtext.h"
#include "engine/controls/ctlinput.h"

namespace {

// Layer numbers that also serve as bit positions in rebuild->layers: 1 << 4 is 0x10 and 1 << 6 is
// 0x40. With picture and text on separate layers, a blink or a new text rebuilds the text layer
// alone.
constexpr unsigned IMAGE_LAYER = 4;
constexpr unsigned TEXT_LAYER = 6;
// The frame system's action request: kind 1 is a click.
constexpr uint32_t ACTION_MSG = 15;

// The hot key answers with and without Alt (the outranking registration
// needs Alt).
constexpr uint32_t HOT_KEY_FLAGS[2] = {0, FRAME_KEY_OUTRANK_FOCUS | FRAME_KEY_ALT};
constexpr uint32_t BLINK_TIMER = 0;

// Independent bits of Button::state. The code flips them with ^=, so each place first makes sure
// that the bit really has to change.
enum : uint32_t {
    STATE_CHECKED = 0x1,
    STATE_TEXT_HIDDEN = 0x2,
    STATE_PUSHED = 0x4,
};

// Answer of CTLBTN_MSG_CHECK_METRICS.
struct CheckMetrics {
    // Whoever answers the message writes straight into this record through the out pointer, so the
    // order of the three floats is part of the message's contract.
    float height, width, spacing;
};

// One instance per button frame, reached through the message header by CtlInstanceProc. OnMsg sees
// each message before it goes on down the chain to CtlDefProc.
struct Button : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    uint32_t state = 0;
    CCtlHeldText text;
    // The button's own reference, duplicated from the sender's handle and closed when the list is
    // replaced or the button destroyed. Null means no picture.
    HFrameImageList imageList = nullptr;
    uint32_t imageIndex = 0;
    // Greater than 0 exactly while the text blinks; the timer handler relies on this to ignore an
    // expiry that comes after blinking was turned off.
    float blinkPeriod = 0;
    uint32_t hotKey = 0;  // the registered key code of the marked character, or 0

    // Decides only whether a mark is measured and drawn. A check box or radio button with
    // CTLBTN_STYLE_NO_ELEMENT still toggles, because CtlBtnClick looks at the styles themselves.
    static bool HasElement(uint32_t styles) {
        return (styles & (CTLBTN_STYLE_CHECKBOX | CTLBTN_STYLE_RADIO)) &&
               !(styles & CTLBTN_STYLE_NO_ELEMENT);
    }
    // Asks the frame's own class chain. The record starts zeroed, so if no class answers, the
    // element takes no room and the text starts at the left edge.
    static CheckMetrics Metrics(uint32_t frameId) {
        CheckMetrics metrics{};
        FrameSendMsg(frameId, CTLBTN_MSG_CHECK_METRICS, nullptr, &metrics);
        return metrics;
    }

    // For a flip of the checked or pushed bit. Callers test for a real change first, so repeated
    // messages cost no redraw or layout.
    void Changed(uint32_t frameId) {
        FrameInvalidate(frameId);
        FrameRequestLayout(frameId);
    }

    // Registers the character after the first '_', upper-cased, when it is
    // a digit or a letter.
    void RegisterHotKey(uint32_t frameId) {
        // The old key goes first, so a text without a usable mark leaves hotKey at 0 and no stale
        // key registered.
        UnregisterHotKey(frameId);
        const char16_t* shown = text.Shown();
        const char16_t* mark =
            std::char_traits<char16_t>::find(shown, std::char_traits<char16_t>::length(shown), u'_');
        // A '_' at the very end is followed by the terminator and marks nothing. Only the first
        // '_' counts: "Save _as" gives 'A', while "a__b" gives no key, since the character after
        // the first mark is another '_'.
        if (!mark || !mark[1])
            return;
        char16_t c = mark[1];
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z')))
            return;
        // The character code itself is used as the key code, which is why letters must be
        // upper-cased before this point.
        hotKey = c;
        for (uint32_t flags : HOT_KEY_FLAGS)
            FrameRegisterKey(frameId, hotKey, flags);
    }
    void UnregisterHotKey(uint32_t frameId) {
        if (!hotKey)
            return;
        // The flags must match those used to register, so both loops run over the same table.
        for (uint32_t flags : HOT_KEY_FLAGS)
            FrameUnregisterKey(frameId, hotKey, flags);
        hotKey = 0;
    }

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        uint32_t id = hdr->frameId;
        // The create value is a coded text or null. No hot key is registered here: that happens
        // when the decoded text arrives in FRAME_MSG_DECODED_TEXT.
        if (auto* coded = static_cast<const char16_t*>(createParam))
            text.SetCoded(id, coded);
        // Needed so that a coded text can be resolved again when the language changes.
        FrameRegisterMsg(id, FRAME_MSG_LANGUAGE);
        if (hdr->styles & CTLBTN_STYLE_ENTER_PLAIN) {
            FrameRegisterKey(id, CTL_KEY_ENTER, 0);
            FrameRegisterKey(id, CTL_KEY_KEYPAD_ENTER, 0);
            FrameRegisterKey(id, CTL_KEY_SPACE, 0);
        }
        // Here both Enter keys outrank the focus while Space does not, unlike
        // CTLBTN_STYLE_ENTER_PLAIN, where none of the three does.
        if (hdr->styles & CTLBTN_STYLE_ENTER) {
            FrameRegisterKey(id, CTL_KEY_ENTER, FRAME_KEY_OUTRANK_FOCUS);
            FrameRegisterKey(id, CTL_KEY_KEYPAD_ENTER, FRAME_KEY_OUTRANK_FOCUS);
            FrameRegisterKey(id, CTL_KEY_SPACE, 0);
        }
        if (hdr->styles & CTLBTN_STYLE_ESCAPE)
            FrameRegisterKey(id, CTL_KEY_ESCAPE, FRAME_KEY_OUTRANK_FOCUS);
    }
    void OnDestroy(const CtlMsgHdr*) { HandleCloseSafe(imageList); }

    // Does nothing when the state already matches, so mouse moves can call it freely. The test
    // also makes the XOR below a plain assignment.
    void Push(uint32_t frameId, bool pushed) {
        if (bool(state & STATE_PUSHED) == pushed)
            return;
        state ^= STATE_PUSHED;
        Changed(frameId);
    }

    // The content size is the text's if one is shown, else the picture's, else a square of the
    // font height. The width styles then set a minimum width, and the element's room is added
    // last.
    void Measure(const CtlMsgHdr* hdr, FrameMsgMeasure* measure) {
        uint32_t id = hdr->frameId;
        bool element = HasElement(hdr->styles);
        CheckMetrics metrics = element ? Metrics(id) : CheckMetrics{};
        float indent = element ? metrics.width + metrics.spacing : 0;
        FrameSize size;
        if (!text.IsShown()) {
            if (imageList) {
                FramePoint dims = FrameImageListGetDims(imageList);
                size = {dims.x, dims.y};
            } else {
                float h = FrameGetFontHeight(id);
                size = {h, h};
            }
        } else {
            FrameRectF box{indent, 0, measure->availWidth, measure->availHeight};
            size = FrameMeasureText(id, text.Shown(), 0xFFFFFFFFu, &box,
                                    element ? 0u : uint32_t(FRAME_TEXT_SINGLE_LINE),
                                    FRAME_TEXT_STYLE_DEFAULT, 0, nullptr);
        }
        float factor = 1;
        // The two width styles together form a third choice, factor 6. With none set the factor
        // stays 1, so a button is at least as wide as its content is high.
        uint32_t widths = hdr->styles & (CTLBTN_STYLE_WIDTH_3 | CTLBTN_STYLE_WIDTH_4_5);
        if (widths == CTLBTN_STYLE_WIDTH_3)
            factor = 3;
        else if (widths == CTLBTN_STYLE_WIDTH_4_5)
            factor = 4.5f;
        else if (widths)
            factor = 6;
        // The minimum applies to the content without the element. A text of 50 by 20 with factor 3
        // becomes 60 wide; an element 16 wide with spacing 4 then makes it 80.
        size.w = std::max(size.w, size.h * factor);
        if (element) {
            size.w += indent;
            size.h = std::max(size.h, metrics.height);
        }
        *measure->size = size;
    }

    // Works out the box of the picture or element first, because the text starts at its right edge
    // even when only the text layer is being rebuilt.
    void Draw(const CtlMsgHdr* hdr, const FrameMsgRebuild* rebuild) {
        uint32_t id = hdr->frameId;
        bool element = HasElement(hdr->styles);
        CheckMetrics metrics = element ? Metrics(id) : CheckMetrics{};
        FrameRectF box{0, 0, 0, 0};
        // A picture takes the element's place if both are present. Either is centred vertically: a
        // picture 20 high in a button 30 high gets y = 5 and runs to 25.
        if (imageList) {
            FramePoint dims = FrameImageListGetDims(imageList);
            float y = (rebuild->height - dims.y) / 2;
            box = {0, y, dims.x, y + dims.y};
        } else if (element) {
            float y = (rebuild->height - metrics.height) / 2;
            box = {0, y, metrics.width, y + metrics.height};
        }
        if (rebuild->layers & (1u << IMAGE_LAYER)) {
            if (imageList)
                FrameContentAddImage(id, &box, imageList, imageIndex, IMAGE_LAYER, nullptr);
            else if (element)
                FrameSendDrawMsg(id, 1, 0, &box, IMAGE_LAYER, nullptr);
        }
        if ((rebuild->layers & (1u << TEXT_LAYER)) && text.IsShown()) {
            // Without picture or element the box is empty at 0, so the text gets the full width
            // and is centred in it. Beside an element it is not centred horizontally.
            FrameRectF textBox{box.x1 + (element ? metrics.spacing : 0), 0, rebuild->width,
                               rebuild->height};
            // The text is sent even while blinking hides it, with the last number set to 1, so the
            // class that draws it decides what hidden means.
            FrameSendTextMsg(id, CTLBTN_MSG_DRAW_TEXT, text.Shown(), 0xFFFFFFFFu, &textBox,
                             element ? FRAME_TEXT_VCENTER : FRAME_TEXT_VCENTER | FRAME_TEXT_CENTER,
                             2, int(state & STATE_TEXT_HIDDEN ? 1 : 0), nullptr, nullptr);
        }
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND:
            Draw(hdr, static_cast<const FrameMsgRebuild*>(msg));
            break;
        // The default face and text colours depend on the enabled state and on the mouse being
        // over the button, so these changes need a redraw but no new size.
        case FRAME_MSG_ENABLE:
        case FRAME_MSG_KEY_FOCUS:
        case FRAME_MSG_MOUSE_OVER:
        case FRAME_MSG_SHOW:
            FrameInvalidate(id);
            break;
        case ACTION_MSG:  // {word, kind}
            if (msg && static_cast<const uint32_t*>(msg)[1] == 1) {
                CtlBtnClick(id);
                if (out)
                    *static_cast<uint32_t*>(out) = 1;
            }
            break;
        // The key code is not examined: the hot key, Enter, Space and Escape registrations all end
        // in the same click.
        case FRAME_MSG_KEY_DOWN:
            CtlBtnClick(id);
            break;
        case FRAME_MSG_MOUSE_DOWN: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            // Button 0 is the left one. A press while already pushed is ignored, so
            // CTLBTN_STYLE_FIRE_ON_PRESS cannot click twice for one push.
            if (mouse->button != 0 || !FrameIsEnabled(id) || (state & STATE_PUSHED))
                break;
            Push(id, true);
            if (hdr->styles & CTLBTN_STYLE_FIRE_ON_PRESS)
                CtlBtnClick(id);
            break;
        }
        case FRAME_MSG_MOUSE_MOVE: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (!(mouse->buttonState & 1))
                break;
            // While the left button is held, the pushed state follows the pointer: dragging off
            // releases the button and dragging back pushes it again.
            bool inside = mouse->value != 0;
            if (inside && !(state & STATE_PUSHED) && !FrameIsEnabled(id))
                break;  // a disabled button is not pushed again
            Push(id, inside);
            break;
        }
        case FRAME_MSG_MOUSE_UP: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            // After a drag off the button the pushed bit is already clear, so the release ends
            // here without a click.
            if (mouse->button != 0 || !(state & STATE_PUSHED))
                break;
            // Release before clicking: parents notified by the click then see the button up. The
            // click stays last because a parent's handler may destroy the frame, and this instance
            // with it.
            Push(id, false);
            if (mouse->value && !(hdr->styles & CTLBTN_STYLE_FIRE_ON_PRESS))
                CtlBtnClick(id);
            break;
        }
        case FRAME_MSG_MEASURE:
            Measure(hdr, static_cast<FrameMsgMeasure*>(msg));
            break;
        case FRAME_MSG_TEXT_STYLE:
            FrameInvalidateLayers(id, (1u << IMAGE_LAYER) | (1u << TEXT_LAYER));
            FrameInvalidateSize(id);
            break;
        case FRAME_MSG_DECODED_TEXT:
            if (!text.Accept(static_cast<FrameMsgDecodedText*>(msg)))
                break;
            // Redraw, size and hot key all depend on the shown text, so they follow only once
            // Accept has taken the new one.
            FrameInvalidateLayers(id, 1u << TEXT_LAYER);
            FrameInvalidateSize(id);
            RegisterHotKey(id);
            break;
        case FRAME_MSG_TIMER:
            if (msg && static_cast<const FrameMsgTimer*>(msg)->code == BLINK_TIMER &&
                blinkPeriod > 0) {
                state ^= STATE_TEXT_HIDDEN;
                // Each expiry sets the timer anew with the current period; this is where a period
                // changed during blinking takes effect.
                FrameSetTimer(id, BLINK_TIMER, blinkPeriod);
                FrameInvalidateLayers(id, 1u << TEXT_LAYER);
            }
            break;
        case FRAME_MSG_LANGUAGE:
            // A plain text does not depend on the language and keeps its hot key. For a coded one
            // the marked letter may change, so the key is dropped until the new text is decoded.
            if (!text.IsEmpty() && !text.IsPlain()) {
                UnregisterHotKey(id);
                text.Resolve(id, 0);
            }
            break;
        case CTLBTN_MSG_CLICK:
            if (!(state & STATE_PUSHED))
                CtlBtnClick(id);
            break;
        case CTLBTN_MSG_SET_CHECKED:
            // The message pointer is itself the value: null clears, anything else checks. No
            // parent is notified here, so setting the state from code does not look like a click.
            if (bool(state & STATE_CHECKED) != (msg != nullptr)) {
                state ^= STATE_CHECKED;
                Changed(id);
            }
            break;
        case CTLBTN_MSG_GET_CHECKED:
            ASSERT_TEXT(out, "checked");
            *static_cast<uintptr_t*>(out) = state & STATE_CHECKED ? 1 : 0;
            break;
        case CTLBTN_MSG_GET_PUSHED:
            ASSERT_TEXT(out, "pushed");
            *static_cast<uintptr_t*>(out) = state & STATE_PUSHED ? 1 : 0;
            break;
        case CTLBTN_MSG_SET_IMAGE_INDEX:
            imageIndex = uint32_t(reinterpret_cast<uintptr_t>(msg));
            // The size comes from the list's dimensions and not from the index, so a redraw of the
            // picture layer is enough.
            FrameInvalidateLayers(id, 1u << IMAGE_LAYER);
            break;
        case CTLBTN_MSG_SET_IMAGE_LIST: {
            auto list = static_cast<HFrameImageList>(msg);
            HandleCloseSafe(imageList);
            imageList = list ? HandleDuplicate(list) : nullptr;
            FrameInvalidateLayers(id, 1u << IMAGE_LAYER);
            FrameInvalidateSize(id);
            break;
        }
        case CTLBTN_MSG_SET_CODED:
            ASSERT_TEXT(msg, "codedText");
            // The old key goes at once; redraw, size and the new key wait for
            // FRAME_MSG_DECODED_TEXT.
            UnregisterHotKey(id);
            text.SetCoded(id, static_cast<const char16_t*>(msg));
            break;
        case CTLBTN_MSG_BLINK: {
            float period = msg ? *static_cast<const float*>(msg) : 0;
            // Turning blinking on or off flips the text at once; a new
            // period while blinking is used from the next expiry.
            if (period > 0 && !(blinkPeriod > 0)) {
                state ^= STATE_TEXT_HIDDEN;
                FrameSetTimer(id, BLINK_TIMER, period);
            } else if (!(period > 0) && blinkPeriod > 0) {
                state ^= STATE_TEXT_HIDDEN;
                FrameKillTimer(id, BLINK_TIMER);
            }
            // A null message, zero or a negative period all end up as 0, which keeps "greater than
            // 0" the one test for blinking.
            blinkPeriod = period > 0 ? period : 0;
            FrameInvalidateLayers(id, 1u << TEXT_LAYER);
            break;
        }
        case CTLBTN_MSG_SET_PLAIN:
            ASSERT_TEXT(msg, "text");
            UnregisterHotKey(id);
            // A plain text needs no decoding and so brings no later message. The steps that
            // otherwise follow FRAME_MSG_DECODED_TEXT are done here, with the hot key after the
            // text because it is read from it.
            text.SetPlain(static_cast<const char16_t*>(msg));
            FrameInvalidateLayers(id, 1u << TEXT_LAYER);
            FrameInvalidateSize(id);
            RegisterHotKey(id);
            break;
        case CTLBTN_MSG_GET_HOT_KEY:
            if (out)
                *static_cast<uintptr_t*>(out) = hotKey;
            break;
        // The default drawing, for when no class above has drawn the text itself. Bit 0 of value4
        // is the hidden flag set in Draw.
        case CTLBTN_MSG_DRAW_TEXT: {
            auto* args = static_cast<const FrameMsgTextArgs*>(msg);
            if (args->value4 & 1)
                break;
            // Disabled is tested first, so a disabled button keeps its dim text even under the
            // mouse.
            uint32_t color = !FrameIsEnabled(id)     ? 0xff808080u
                             : FrameIsMouseOver(id) ? 0xffffffffu
                                                    : 0xffdcdcdcu;
            FrameSetText(id, args->text, args->value, &args->rect, uint32_t(args->value2),
                         FRAME_TEXT_STYLE_DEFAULT, uint32_t(args->value3), color, nullptr,
                         static_cast<CArray<HGrModel>*>(args->outArray), TEXT_LAYER);
            break;
        }
        }
    }
};

// Looks at the whole class chain, so a button with a skin class laid over it still counts. Frame
// id 0, the end of a sibling walk, gives false.
bool IsButton(uint32_t frameId) {
    return frameId && FrameHasClass(frameId, CtlBtnProc);
}

}  // namespace

// Answers the face and the client insets itself and stops them here; the rest, including elements
// other than 0, goes to the instance and down the chain.
int CtlBtnProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_DRAW_CONTENT: {
        auto* draw = static_cast<FrameMsgDraw*>(msg);
        if (draw->element != 0)
            break;
        // The flat face; a skin class above draws the real one.
        auto* button = static_cast<Button*>(CtlInstanceGet(hdr));
        // Checked or pushed wins over mouse-over. The face is drawn one unit inside the rectangle
        // on each side, so 0..50 becomes 1..49.
        uint32_t color = (button->state & (STATE_CHECKED | STATE_PUSHED)) ? 0xff8080ffu
                         : FrameIsMouseOver(hdr->frameId)                 ? 0xff808080u
                                                                          : 0xff404040u;
        FrameRectF r = draw->rect;
        FrameContentRect face{hdr->frameId, {r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1}, color, 0,
                              draw->layer, draw->outModel};
        FrameContentAddRect(&face);
        return 0;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        if (out)
            *static_cast<FrameRectF*>(out) = {4, 4, 4, 4};
        return 0;
    }
    return CtlInstanceProc<Button>(hdr, msg, out);
}

// Checked state is read and set through messages, so classes laid over the button see the change
// too. The parent hears of a check or uncheck first and of the click last.
void CtlBtnClick(uint32_t frameId) {
    if (!FrameIsEnabled(frameId))
        return;
    uint32_t styles = FrameTestStyles(frameId, 0xFFFFFFFFu);
    auto checked = [](uint32_t id) { return CtlQueryValue72(id) != 0; };
    if (styles & CTLBTN_STYLE_CHECKBOX) {
        bool now = !checked(frameId);
        CtlSendValue71(frameId, now);
        FrameNotifyParent(frameId, now ? CTLBTN_NOTIFY_CHECKED : CTLBTN_NOTIFY_UNCHECKED,
                          nullptr, nullptr);
    } else if (styles & CTLBTN_STYLE_RADIO) {
        // Clicking a radio button that is already checked sends no second CHECKED, but its
        // neighbours are still cleared and CLICKED still follows.
        if (!checked(frameId)) {
            CtlSendValue71(frameId, 1);
            FrameNotifyParent(frameId, CTLBTN_NOTIFY_CHECKED, nullptr, nullptr);
        }
        uint32_t parent = FrameGetParent(frameId);
        // A radio group is a run of neighbouring buttons whose first one has CTLBTN_STYLE_GROUP; a
        // sibling that is not a button also ends it. For A(group) B C D(group), a click on C
        // clears B and A, then stops before D. A click on D skips this backward walk.
        if (!(styles & CTLBTN_STYLE_GROUP)) {
            for (uint32_t s = FrameGetRelative(parent, FRAME_REL_PREV_CHILD, frameId);
                 IsButton(s); s = FrameGetRelative(parent, FRAME_REL_PREV_CHILD, s)) {
                if (FrameTestStyles(s, CTLBTN_STYLE_RADIO))
                    CtlSendValue71(s, 0);
                // Tested after clearing, because the button that starts the group still belongs to
                // it. The forward walk tests before clearing, since there the style marks the next
                // group.
                if (FrameTestStyles(s, CTLBTN_STYLE_GROUP))
                    break;
            }
        }
        for (uint32_t s = FrameGetRelative(parent, FRAME_REL_NEXT_CHILD, frameId);
             IsButton(s) && !FrameTestStyles(s, CTLBTN_STYLE_GROUP);
             s = FrameGetRelative(parent, FRAME_REL_NEXT_CHILD, s)) {
            if (FrameTestStyles(s, CTLBTN_STYLE_RADIO))
                CtlSendValue71(s, 0);
        }
    }
    // The parent may have destroyed the button while handling the check notification.
    if (FrameIsValid(frameId))
        FrameNotifyParent(frameId, CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
}

// Gives 0 when no hot key is registered or the frame does not answer the message.
uint32_t CtlBtnGetHotKey(uint32_t frameId) {
    uintptr_t key = 0;
    FrameSendMsg(frameId, CTLBTN_MSG_GET_HOT_KEY, nullptr, &key);
    return uint32_t(key);
}

// The text is decoded before it shows; CtlBtnSetText takes text to be shown as it is. In both, the
// cast only fits the message's untyped pointer, and the button reads the text as const.
void CtlBtnSetCodedText(uint32_t frameId, const char16_t* codedText) {
    ASSERT_TEXT(frameId, "frameId");
    ASSERT_TEXT(codedText, "codedText");
    FrameSendMsg(frameId, CTLBTN_MSG_SET_CODED, const_cast<char16_t*>(codedText), nullptr);
}

void CtlBtnSetText(uint32_t frameId, const char16_t* text) {
    ASSERT_TEXT(frameId, "frameId");
    ASSERT_TEXT(text, "text");
    FrameSendMsg(frameId, CTLBTN_MSG_SET_PLAIN, const_cast<char16_t*>(text), nullptr);
}
