// The static text control: one text, coded (resolved in the current
// language, again after each language change) or plain, drawn with the
// colour, effects and alignment its style and messages give.
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"

namespace {

constexpr unsigned TEXT_LAYER = 6;

// The language-changed broadcast's record.
struct LanguageView {
    uint32_t language;
    uint32_t tag;
};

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

    // The coded text and its terminator, then the resolved text; or the
    // plain text alone.
    std::u16string text;
    int32_t decodedStart = -1;  // -1 resolving (or nothing held), 0 plain
    uint32_t color = 0;         // alpha 0: the text style's colour
    uint32_t effects = 0;

    bool Shown() const { return !text.empty() && decodedStart >= 0; }
    const char16_t* Visible() const { return text.c_str() + decodedStart; }

    void SetCoded(uint32_t frameId, const char16_t* coded) {
        text.assign(coded);
        text.push_back(0);
        decodedStart = -1;
        FrameDecodeText(frameId, 0, coded);
    }

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        if (auto* coded = static_cast<const char16_t*>(createParam))
            SetCoded(hdr->frameId, coded);
        FrameRegisterMsg(hdr->frameId, FRAME_MSG_LANGUAGE);
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND: {
            auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
            if (Shown() && (rebuild->layers & (1u << TEXT_LAYER))) {
                FrameRectF box{0, 0, rebuild->width, rebuild->height};
                FrameSetText(id, Visible(), 0xFFFFFFFFu, &box, TextFlags(hdr->styles),
                             FRAME_TEXT_STYLE_DEFAULT, effects, color, nullptr, nullptr,
                             TEXT_LAYER);
            }
            break;
        }
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            if (!Shown()) {
                *measure->size = {0, (hdr->styles & CTLTEXT_STYLE_NO_WORD_WRAP)
                                         ? FrameGetFontHeight(id)
                                         : 0};
                break;
            }
            FrameRectF box{0, 0, measure->availWidth, measure->availHeight};
            *measure->size = FrameMeasureText(id, Visible(), 0xFFFFFFFFu, &box,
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
            if (decodedStart != -1 || text.empty())
                break;  // an answer for a text no longer held
            decodedStart = int32_t(text.size());
            text.append(decoded->text ? decoded->text : u"");
            text.push_back(0);
            FrameInvalidateLayers(id, 1u << TEXT_LAYER);
            FrameInvalidateSize(id);
            FrameNotifyParent(id, CTLTEXT_NOTIFY_RESOLVED,
                              reinterpret_cast<void*>(uintptr_t(decoded->tag)), nullptr);
            break;
        }
        case FRAME_MSG_LANGUAGE:
            // Plain texts stay as set.
            if (decodedStart != 0 && !text.empty()) {
                auto* language = static_cast<const LanguageView*>(msg);
                text.resize(std::char_traits<char16_t>::length(text.c_str()) + 1);
                decodedStart = -1;
                FrameDecodeText(id, language ? language->tag : 0, text.c_str());
            }
            break;
        case CTLTEXT_MSG_GET_STORED: {
            ASSERT(out);
            auto* array = static_cast<CArray<char16_t>*>(out);
            const char16_t* stored = text.empty() ? u"" : text.c_str();
            array->Clear();
            array->Append(stored, unsigned(std::char_traits<char16_t>::length(stored)) + 1);
            break;
        }
        case CTLTEXT_MSG_GET_COLOR:
            ASSERT_TEXT(out, "color");
            *static_cast<uintptr_t*>(out) = color;
            break;
        case CTLTEXT_MSG_GET_TEXT: {
            ASSERT_TEXT(out, "decodedText");
            auto* array = static_cast<CArray<char16_t>*>(out);
            const char16_t* shown = Shown() ? Visible() : u"";
            array->Clear();
            array->Append(shown, unsigned(std::char_traits<char16_t>::length(shown)) + 1);
            break;
        }
        case CTLTEXT_MSG_SET_COLOR: {
            uint32_t value = msg ? *static_cast<const uint32_t*>(msg) : 0;
            if (value != color) {
                color = value;
                FrameInvalidateLayers(id, 1u << TEXT_LAYER);
            }
            break;
        }
        case CTLTEXT_MSG_SET_EFFECTS: {
            uint32_t value = uint32_t(reinterpret_cast<uintptr_t>(msg));
            if (value != effects) {
                effects = value;
                FrameInvalidateLayers(id, 1u << TEXT_LAYER);
                FrameInvalidateSize(id);
            }
            break;
        }
        case CTLTEXT_MSG_SET_CODED:
            ASSERT_TEXT(msg, "codedText");
            SetCoded(id, static_cast<const char16_t*>(msg));
            break;
        case CTLTEXT_MSG_SET_PLAIN:
            ASSERT_TEXT(msg, "text");
            text.assign(static_cast<const char16_t*>(msg));
            text.push_back(0);
            decodedStart = 0;
            FrameInvalidateLayers(id, 1u << TEXT_LAYER);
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
    FrameSendMsg(frameId, CTLTEXT_MSG_SET_CODED, const_cast<char16_t*>(codedText), nullptr);
}

void CtlTextSetText(uint32_t frameId, const char16_t* text) {
    ASSERT_TEXT(text, "text");
    FrameSendMsg(frameId, CTLTEXT_MSG_SET_PLAIN, const_cast<char16_t*>(text), nullptr);
}

void CtlTextGetText(uint32_t frameId, CArray<char16_t>* text) {
    ASSERT_TEXT(text, "decodedText");
    text->Clear();
    text->Add(u'\0');
    FrameSendMsg(frameId, CTLTEXT_MSG_GET_TEXT, nullptr, text);
}
