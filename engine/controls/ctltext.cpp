// The static text control: one text, coded (resolved in the current
// language, again after each language change) or plain, drawn with the
// colour, effects and alignment its style and messages give. It lets the
// mouse through to what lies below it.
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlheldtext.h"
#include "engine/gr/gr.h"

namespace {

// Shows one text on a single layer and measures it with the same flags and effects it is drawn
// with. A coded text is handed to CCtlHeldText for resolving, and the result comes back as
// FRAME_MSG_DECODED_TEXT, which redraws, asks for a new size and tells the parent; a plain text
// takes effect at once. Setters compare with the stored value where they can and invalidate only
// what the change affects. With CTLTEXT_STYLE_MODEL the control also keeps the drawn glyph models
// and must close their handles.
constexpr unsigned TEXT_TEXT_LAYER = 6;

// Each style bit is tested by itself, so combinations such as RIGHT with BOTTOM pass through
// together; no bits give 0.
uint32_t TextFlags(uint32_t styles) {
    uint32_t flags = 0;
    if (styles & CTLTEXT_STYLE_HCENTER)
        flags |= FRAME_TEXT_CENTER;
    if (styles & CTLTEXT_STYLE_RIGHT)
        flags |= FRAME_TEXT_RIGHT;
    if (styles & CTLTEXT_STYLE_BOTTOM)
        flags |= FRAME_TEXT_BOTTOM;
    if (styles & CTLTEXT_STYLE_VCENTER)
        flags |= FRAME_TEXT_VCENTER;
    if (styles & CTLTEXT_STYLE_NO_WORD_WRAP)
        flags |= FRAME_TEXT_SINGLE_LINE;
    return flags;
}

struct TextControl : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    CCtlHeldText text;
    uint32_t color = 0;  // alpha 0: the text style's colour
    uint32_t effects = 0;
    // With CTLTEXT_STYLE_MODEL: the glyph models of the last draw, which
    // take the model colour, so recolouring needs no new layout.
    CArray<HGrModel> models;
    // Kept apart from the models so that it outlives them: each new layout is given this colour
    // again.
    uint32_t modelColor = 0xffffffff;

    // Closes the handles and then empties the array, so none is closed twice. Runs before a new
    // layout fills the array and when the control is destroyed.
    void ReleaseModels() {
        for (HGrModel model : models)
            HandleClose(model);
        models.Clear();
    }

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        // A null creation value leaves the control without a text until a message sets one.
        if (auto* coded = static_cast<const char16_t*>(createParam))
            text.SetCoded(hdr->frameId, coded);
        FrameSetMouseFlags(hdr->frameId, 0, FRAME_MOUSE_ALL);
        // The FRAME_MSG_LANGUAGE case below depends on this registration.
        FrameRegisterMsg(hdr->frameId, FRAME_MSG_LANGUAGE);
    }
    void OnDestroy(const CtlMsgHdr*) { ReleaseModels(); }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND: {
            auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
            // Without a shown text, or when only other layers are rebuilt, nothing is laid out and
            // the kept models stay as they are.
            if (!text.IsShown() || !(rebuild->layers & (1u << TEXT_TEXT_LAYER)))
                break;
            bool keep = hdr->styles & CTLTEXT_STYLE_MODEL;
            if (keep)
                ReleaseModels();
            FrameRectF box{0, 0, rebuild->width, rebuild->height};
            // The models are collected only with the style; otherwise null is passed and the loop
            // below has nothing new to colour.
            FrameSetText(id, text.Shown(), 0xFFFFFFFFu, &box, TextFlags(hdr->styles),
                         FRAME_TEXT_STYLE_DEFAULT, effects, color, nullptr,
                         keep ? &models : nullptr, TEXT_TEXT_LAYER);
            for (HGrModel model : models)
                GrModelSetColor(model, modelColor);
            break;
        }
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            // While no text is shown, a single-line control still measures one font height, so its
            // row does not collapse; a wrapping one measures 0 by 0.
            if (!text.IsShown()) {
                *measure->size = {0, (hdr->styles & CTLTEXT_STYLE_NO_WORD_WRAP)
                                         ? FrameGetFontHeight(id)
                                         : 0};
                break;
            }
            // Flags, text style and effects must match those given to FrameSetText in the draw
            // case, or the text may not fit the size measured here.
            FrameRectF box{0, 0, measure->availWidth, measure->availHeight};
            *measure->size = FrameMeasureText(id, text.Shown(), 0xFFFFFFFFu, &box,
                                              TextFlags(hdr->styles), FRAME_TEXT_STYLE_DEFAULT,
                                              effects, nullptr);
            break;
        }
        case FRAME_MSG_TEXT_STYLE:
            FrameInvalidate(id);
            FrameInvalidateSize(id);
            break;
        case FRAME_MSG_DECODED_TEXT: {
            auto* decoded = static_cast<FrameMsgDecodedText*>(msg);
            // A result the held text does not accept changes nothing and is not reported to the
            // parent.
            if (!text.Accept(decoded))
                break;
            FrameInvalidateLayers(id, 1u << TEXT_TEXT_LAYER);
            FrameInvalidateSize(id);
            // Comes last, after the redraw and new size are requested, because the parent's
            // handler may change or destroy the control.
            FrameNotifyParent(id, CTLTEXT_NOTIFY_RESOLVED,
                              reinterpret_cast<void*>(uintptr_t(decoded->tag)), nullptr);
            break;
        }
        case FRAME_MSG_LANGUAGE:
            text.Resolve(id, CtlLanguageTag(msg));  // plain texts stay as set
            break;
        case CTLTEXT_MSG_GET_STORED: {
            ASSERT(out);
            auto* array = static_cast<CArray<char16_t>*>(out);
            const char16_t* stored = text.Stored();
            array->Clear();
            // The + 1 copies the terminator too, so a two-character text appends three units. This
            // is the text as stored; CTLTEXT_MSG_GET_TEXT gives the one shown.
            array->Append(stored, unsigned(std::char_traits<char16_t>::length(stored)) + 1);
            break;
        }
        case CTLTEXT_MSG_GET_COLOR:
            // Gives the colour as set, so 0 comes back while the text style's colour is in use.
            ASSERT_TEXT(out, "color");
            *static_cast<uintptr_t*>(out) = color;
            break;
        case CTLTEXT_MSG_GET_TEXT: {
            ASSERT_TEXT(out, "decodedText");
            auto* array = static_cast<CArray<char16_t>*>(out);
            const char16_t* shown = text.Shown();
            array->Clear();
            array->Append(shown, unsigned(std::char_traits<char16_t>::length(shown)) + 1);
            break;
        }
        case CTLTEXT_MSG_SET_MODEL_COLOR: {
            ASSERT_TEXT(FrameTestStyles(id, CTLTEXT_STYLE_MODEL),
                        "FrameTestStyles(hdr.frameId, CTLTEXT_STYLE_MODEL)");
            // The message points to the colour, and null counts as 0. Before the first draw there
            // are no models, and the value waits in modelColor for them.
            uint32_t value = msg ? *static_cast<const uint32_t*>(msg) : 0;
            if (value != modelColor) {
                modelColor = value;
                for (HGrModel model : models)
                    GrModelSetColor(model, modelColor);
            }
            break;
        }
        case CTLTEXT_MSG_SET_COLOR: {
            // Null resets the colour to 0, which returns the text to its style's colour. Only the
            // layer is redrawn, since colour takes no part in measuring.
            uint32_t value = msg ? *static_cast<const uint32_t*>(msg) : 0;
            if (value != color) {
                color = value;
                FrameInvalidateLayers(id, 1u << TEXT_TEXT_LAYER);
            }
            break;
        }
        case CTLTEXT_MSG_SET_EFFECTS: {
            // The effects travel in the pointer itself, unlike the colours, which are pointed to.
            // They are an input to FrameMeasureText, so a change needs a new size as well as a
            // redraw.
            uint32_t value = uint32_t(reinterpret_cast<uintptr_t>(msg));
            if (value != effects) {
                effects = value;
                FrameInvalidateLayers(id, 1u << TEXT_TEXT_LAYER);
                FrameInvalidateSize(id);
            }
            break;
        }
        case CTLTEXT_MSG_SET_CODED:
            ASSERT_TEXT(msg, "codedText");
            // No invalidation here: the FRAME_MSG_DECODED_TEXT case does that once the resolved
            // text is accepted.
            text.SetCoded(id, static_cast<const char16_t*>(msg));
            break;
        case CTLTEXT_MSG_SET_PLAIN:
            ASSERT_TEXT(msg, "text");
            // Nothing has to be resolved, so the redraw and the new size are requested right here,
            // and the parent gets no CTLTEXT_NOTIFY_RESOLVED.
            text.SetPlain(static_cast<const char16_t*>(msg));
            FrameInvalidateLayers(id, 1u << TEXT_TEXT_LAYER);
            FrameInvalidateSize(id);
            break;
        }
    }
};

}  // namespace

int CtlTextProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<TextControl>(hdr, msg, out);
}

void CtlTextSetCodedText(uint32_t frameId, const char16_t* codedText) {
    ASSERT_TEXT(codedText, "codedText");
    // The cast only fits the text into the message's void pointer; the handler reads it as const
    // again.
    FrameSendMsg(frameId, CTLTEXT_MSG_SET_CODED, const_cast<char16_t*>(codedText), nullptr);
}

void CtlTextSetText(uint32_t frameId, const char16_t* text) {
    ASSERT_TEXT(text, "text");
    FrameSendMsg(frameId, CTLTEXT_MSG_SET_PLAIN, const_cast<char16_t*>(text), nullptr);
}

void CtlTextGetText(uint32_t frameId, CArray<char16_t>* text) {
    ASSERT_TEXT(text, "decodedText");
    text->Clear();
    // Leaves a terminated empty string if the frame does not answer the message; the handler
    // clears the array before filling it.
    text->Add(u'\0');
    FrameSendMsg(frameId, CTLTEXT_MSG_GET_TEXT, nullptr, text);
}
