// The text button: a clickable text with no face of its own, drawn in one
// colour and in another under the mouse (underlined by default). The link
// of the markup text control and the entries of drop menus.
#include <algorithm>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlheldtext.h"
#include "engine/controls/ctlinput.h"
#include "engine/gr/gr.h"

namespace {

// Used both as a bit in the rebuild mask (1 << 6 = 64) and as the layer handed to FrameSetText;
// the two must agree or the text is not redrawn when its layer is rebuilt.
constexpr unsigned TEXTBTN_TEXT_LAYER = 6;
// The frame system's cursor slot of things to click.
constexpr unsigned LINK_CURSOR = 1;

// Shared by the key-down path in CtlTextBtnProc and the key-up path in OnMsg, so a press and its
// release accept the same keys.
bool IsPressKey(uint32_t key) {
    return key == CTL_KEY_ENTER || key == CTL_KEY_SPACE || key == CTL_KEY_KEYPAD_ENTER;
}

// Mouse and key input both run through the pressed flag and end in Click, which tells the parent.
// The text itself lives in the held text: a coded one is shown only once its decoded answer has
// been accepted, and drawing and measuring skip it until then.
struct TextButton : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    // Set by mouse button 0 or a press key going down, rewritten by moves with the button held,
    // and cleared on release. A release without it fires nothing.
    bool pressed = false;
    CCtlHeldText text;
    uint32_t color = 0xff64beeb;
    uint32_t hoverColor = 0xff78d2ff;
    uint32_t effects = 0x100;
    CArray<HGrModel> models;  // of the last draw, with CTLTEXTBTN_STYLE_TINT
    uint32_t tint = 0;

    // The button owns these handles. Clearing the array after closing them keeps a second call,
    // such as the one in OnDestroy, from closing a handle twice.
    void ReleaseModels() {
        for (HGrModel model : models)
            HandleClose(model);
        models.Clear();
    }
    // The data is 1 only for the second press of a double click with fire-on-press; the other
    // callers pass 0.
    void Click(uint32_t frameId, uintptr_t data) {
        FrameNotifyParent(frameId, CTLTEXTBTN_NOTIFY_CLICKED, reinterpret_cast<void*>(data),
                          nullptr);
    }
    // Without the tint style the array stays empty, so this does nothing and the tint is merely
    // remembered.
    void Tint() {
        for (HGrModel model : models)
            GrModelSetColor(model, tint);
    }

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        if (auto* coded = static_cast<const char16_t*>(createParam))
            text.SetCoded(hdr->frameId, coded);
        // Without this registration the button would not hear of a language change and would keep
        // its old text.
        FrameRegisterMsg(hdr->frameId, FRAME_MSG_LANGUAGE);
        FrameSetCursor(hdr->frameId, LINK_CURSOR);
    }
    void OnDestroy(const CtlMsgHdr*) { ReleaseModels(); }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        bool onPress = hdr->styles & CTLTEXTBTN_STYLE_FIRE_ON_PRESS;
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND: {
            auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            if (!text.IsShown() || !(rebuild->layers & (1u << TEXTBTN_TEXT_LAYER)))
                break;
            FrameRectF box{0, 0, rebuild->width, rebuild->height};
            bool keep = hdr->styles & CTLTEXTBTN_STYLE_TINT;
            // The draw below hands out new handles through the same array, so the old ones are
            // closed first.
            if (keep)
                ReleaseModels();
            FrameSetText(id, text.Shown(), 0xFFFFFFFFu, &box, FRAME_TEXT_VCENTER,
                         FRAME_TEXT_STYLE_DEFAULT, effects,
                         FrameIsMouseOver(id) ? hoverColor : color, nullptr,
                         keep ? &models : nullptr, TEXTBTN_TEXT_LAYER);
            // Freshly drawn models do not carry the tint, so it is applied again after each draw.
            Tint();
            break;
        }
        case FRAME_MSG_KEY_FOCUS:
            FrameInvalidate(id);
            break;
        case FRAME_MSG_KEY_UP: {
            auto* key = static_cast<const FrameMsgKey*>(msg);
            // With fire-on-press the click already went out on key down, so the release only
            // clears the flag.
            if (IsPressKey(key->key) && pressed) {
                pressed = false;
                if (!onPress)
                    Click(id, 0);
            }
            break;
        }
        case FRAME_MSG_MOUSE_DOWN: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (mouse->button != 0)
                break;
            pressed = true;
            if (onPress)
                Click(id, mouse->doubleClick & 1);
            break;
        }
        case FRAME_MSG_MOUSE_OVER:
            FrameInvalidate(id);
            FrameNotifyParent(id, CTLTEXTBTN_NOTIFY_HOVER, msg, nullptr);
            break;
        case FRAME_MSG_MOUSE_MOVE: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            // Dragging off the button disarms it and dragging back arms it again: down, move out,
            // move in, release inside gives one click, while releasing outside gives none.
            if (mouse->buttonState & 1)
                pressed = mouse->value != 0;
            break;
        }
        case FRAME_MSG_MOUSE_UP: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (mouse->button != 0 || !pressed)
                break;
            pressed = false;
            if (mouse->value && !onPress)
                Click(id, 0);
            break;
        }
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            if (!text.IsShown())
                break;
            FrameRectF box{0, 0, measure->availWidth, measure->availHeight};
            *measure->size = FrameMeasureText(id, text.Shown(), 0xFFFFFFFFu, &box, 0,
                                              FRAME_TEXT_STYLE_DEFAULT, effects, nullptr);
            break;
        }
        case FRAME_MSG_TEXT_STYLE:
            FrameInvalidate(id);
            FrameInvalidateSize(id);
            break;
        case FRAME_MSG_DECODED_TEXT: {
            auto* decoded = static_cast<FrameMsgDecodedText*>(msg);
            // An answer the held text does not accept changes nothing: no redraw, no new size and
            // no notification.
            if (!text.Accept(decoded))
                break;
            FrameInvalidate(id);
            FrameInvalidateSize(id);
            FrameNotifyParent(id, CTLTEXTBTN_NOTIFY_RESOLVED,
                              reinterpret_cast<void*>(uintptr_t(decoded->tag)), nullptr);
            break;
        }
        case FRAME_MSG_LANGUAGE:
            // The tag of the broadcast comes back with the decoded text and is passed on to the
            // parent in the resolved notification.
            text.Resolve(id, CtlLanguageTag(msg));
            break;
        case CTLTEXTBTN_MSG_CLICK:
            // A click by message is ignored while the button is held down by mouse or key.
            if (!pressed)
                Click(id, 0);
            break;
        case CTLTEXTBTN_MSG_GET_COLOR:
            ASSERT(msg);
            *static_cast<uint32_t*>(msg) = color;
            break;
        case CTLTEXTBTN_MSG_GET_HOVER_COLOR:
            ASSERT(msg);
            *static_cast<uint32_t*>(msg) = hoverColor;
            break;
        case CTLTEXTBTN_MSG_GET_TEXT: {
            auto* buffer = static_cast<const CtlTextBuffer*>(msg);
            ASSERT_TEXT(buffer && buffer->text, "text");
            // The length counts the terminator, so zero leaves no room for one, and length - 1
            // below would wrap around.
            if (!buffer->length)
                break;
            std::u16string_view shown = text.Shown();
            // For "ab" and a length of 2, n is min(2, 1) = 1 and the buffer receives "a" and the
            // terminator.
            size_t n = std::min<size_t>(shown.size(), buffer->length - 1);
            std::copy_n(shown.data(), n, buffer->text);
            buffer->text[n] = 0;
            break;
        }
        case CTLTEXTBTN_MSG_GET_LENGTH:
            ASSERT_TEXT(msg, "textLen");
            *static_cast<uint32_t*>(msg) = uint32_t(text.ShownLength());
            break;
        case CTLTEXTBTN_MSG_SET_COLOR:
            // A null message sets the colour to 0; the hover colour, effects and tint setters
            // treat null the same way.
            color = msg ? *static_cast<const uint32_t*>(msg) : 0;
            FrameInvalidate(id);
            break;
        case CTLTEXTBTN_MSG_SET_EFFECTS:
            effects = msg ? *static_cast<const uint32_t*>(msg) : 0;
            FrameInvalidate(id);
            // Effects also enter the measurement, unlike the colours, so the size has to be worked
            // out again.
            FrameInvalidateSize(id);
            break;
        case CTLTEXTBTN_MSG_SET_HOVER_COLOR:
            hoverColor = msg ? *static_cast<const uint32_t*>(msg) : 0;
            FrameInvalidate(id);
            break;
        case CTLTEXTBTN_MSG_SET_TINT:
            tint = msg ? *static_cast<const uint32_t*>(msg) : 0;
            // Recolours the kept models in place, so no redraw is requested.
            Tint();
            break;
        case CTLTEXTBTN_MSG_SET_CODED: {
            auto* coded = static_cast<const char16_t* const*>(msg);
            ASSERT_TEXT(coded && *coded, "codedText");
            // No redraw here: that follows when the decoded answer is accepted.
            text.SetCoded(id, *coded);
            break;
        }
        case CTLTEXTBTN_MSG_SET_PLAIN: {
            auto* plain = static_cast<const CtlTextBuffer*>(msg);
            ASSERT_TEXT(plain && plain->text, "text");
            text.SetPlain(plain->text, plain->length);
            break;
        }
        }
        (void)out;
    }
};

}  // namespace

int CtlTextBtnProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    // Enter and Space are the button's own: the classes below never see them.
    if (hdr->msgId == FRAME_MSG_KEY_DOWN && msg &&
        IsPressKey(static_cast<const FrameMsgKey*>(msg)->key)) {
        // This path returns before CtlInstanceProc, so it has to fetch the instance itself. The
        // key release goes the normal way and finds the flag set here.
        auto* button = static_cast<TextButton*>(CtlInstanceGet(hdr));
        button->pressed = true;
        if (hdr->styles & CTLTEXTBTN_STYLE_FIRE_ON_PRESS)
            button->Click(hdr->frameId, 0);
        return 0;
    }
    return CtlInstanceProc<TextButton>(hdr, msg, out);
}

void CtlTextBtnGetText(uint32_t frameId, char16_t* buffer, uint32_t length) {
    ASSERT_TEXT(buffer, "text");
    CtlTextBuffer record{buffer, length};
    FrameSendMsg(frameId, CTLTEXTBTN_MSG_GET_TEXT, &record, nullptr);
}

void CtlTextBtnSetCodedText(uint32_t frameId, const char16_t* codedText) {
    ASSERT_TEXT(codedText, "codedText");
    // The message carries the address of the pointer, and the handler dereferences it once to
    // reach the text.
    FrameSendMsg(frameId, CTLTEXTBTN_MSG_SET_CODED, &codedText, nullptr);
}

void CtlTextBtnSetText(uint32_t frameId, const char16_t* text, uint32_t length) {
    ASSERT_TEXT(text, "text");
    // The cast is needed because the same record type serves CtlTextBtnGetText, which writes
    // through the pointer. The length is an upper limit; a shorter text ends at its terminator.
    CtlTextBuffer record{const_cast<char16_t*>(text), length};
    FrameSendMsg(frameId, CTLTEXTBTN_MSG_SET_PLAIN, &record, nullptr);
}
