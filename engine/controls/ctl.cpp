// The least controls: static text, image and progress bar. Each keeps its
// instance record in its class slot.
#include <algorithm>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/gr/gr.h"

namespace {

constexpr unsigned TEXT_LAYER = 6;
constexpr unsigned IMAGE_LAYER = 4;
constexpr unsigned BAR_LAYER = 5;

struct TextControl {
    std::u16string text;
    uint32_t color = 0;  // 0: the style's colour
    uintptr_t displayValue = 0;
};

struct ImageControl {
    CtlPicture picture{};
};

struct ProgressControl {
    unsigned percent = 0;
};

template <class T>
T* Instance(const CtlMsgHdr* hdr) {
    return reinterpret_cast<T*>(*hdr->param);
}

// Creates the instance at FRAME_MSG_CREATE and deletes it at
// FRAME_MSG_DESTROY; null for every other message before or after.
template <class T>
T* Track(const CtlMsgHdr* hdr) {
    if (hdr->msgId == FRAME_MSG_CREATE && !*hdr->param)
        *hdr->param = reinterpret_cast<uintptr_t>(new T);
    return Instance<T>(hdr);
}

template <class T>
void Untrack(const CtlMsgHdr* hdr) {
    delete Instance<T>(hdr);
    *hdr->param = 0;
}

void SetPicture(ImageControl* control, const CtlPicture* picture) {
    if (control->picture.material)
        HandleClose(control->picture.material);
    control->picture = *picture;
    if (picture->material)
        control->picture.material = HandleDuplicate(picture->material);
}

}  // namespace

int CtlTextProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlDefProc;
        return 0;
    case FRAME_MSG_CREATE: {
        Track<TextControl>(hdr);
        auto* coded = static_cast<const char16_t*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        if (coded)
            FrameDecodeText(hdr->frameId, 0, coded);
        return 0;
    }
    case FRAME_MSG_DESTROY:
        Untrack<TextControl>(hdr);
        return FrameDefProc(hdr, msg, out);
    case FRAME_MSG_DECODED_TEXT: {
        auto* decoded = static_cast<FrameMsgDecodedText*>(msg);
        if (TextControl* control = Instance<TextControl>(hdr)) {
            control->text = decoded->text ? decoded->text : u"";
            FrameInvalidateLayers(hdr->frameId, 1u << TEXT_LAYER);
            FrameInvalidateSize(hdr->frameId);
        }
        return 0;
    }
    case CTL_MSG_VALUE_74:
        if (TextControl* control = Instance<TextControl>(hdr)) {
            control->color = msg ? *static_cast<const uint32_t*>(msg) : 0;
            FrameInvalidateLayers(hdr->frameId, 1u << TEXT_LAYER);
        }
        return 0;
    case CTL_MSG_VALUE_75:
        if (TextControl* control = Instance<TextControl>(hdr)) {
            control->displayValue = reinterpret_cast<uintptr_t>(msg);
            FrameInvalidateLayers(hdr->frameId, 1u << TEXT_LAYER);
        }
        return 0;
    case FRAME_MSG_MEASURE: {
        TextControl* control = Instance<TextControl>(hdr);
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        if (control && !control->text.empty()) {
            FrameRectF box{0, 0, measure->availWidth, measure->availHeight};
            *measure->size = FrameMeasureText(hdr->frameId, control->text.c_str(), 0xFFFFFFFFu,
                                              &box, 0, FRAME_TEXT_STYLE_DEFAULT, 0, nullptr);
        }
        return 0;
    }
    case FRAME_MSG_DRAW_BACKGROUND: {
        auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
        TextControl* control = Instance<TextControl>(hdr);
        if (control && !control->text.empty() && (rebuild->layers & (1u << TEXT_LAYER))) {
            FrameRectF box{0, 0, rebuild->clientRect.x1 - rebuild->clientRect.x0,
                           rebuild->clientRect.y1 - rebuild->clientRect.y0};
            FrameSetText(hdr->frameId, control->text.c_str(), 0xFFFFFFFFu, &box, 0,
                         FRAME_TEXT_STYLE_DEFAULT, 0, control->color, nullptr, nullptr,
                         TEXT_LAYER);
        }
        return FrameDefProc(hdr, msg, out);
    }
    default:
        return FrameDefProc(hdr, msg, out);
    }
}

int CtlImgProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlDefProc;
        return 0;
    case FRAME_MSG_CREATE: {
        ImageControl* control = Track<ImageControl>(hdr);
        if (auto* picture =
                static_cast<const CtlPicture*>(static_cast<FrameMsgCreate*>(msg)->createParam))
            SetPicture(control, picture);
        return 0;
    }
    case FRAME_MSG_DESTROY:
        if (ImageControl* control = Instance<ImageControl>(hdr))
            HandleCloseSafe(control->picture.material);
        Untrack<ImageControl>(hdr);
        return FrameDefProc(hdr, msg, out);
    case CTL_MSG_IMAGE:
        if (ImageControl* control = Instance<ImageControl>(hdr)) {
            ASSERT(msg);
            SetPicture(control, static_cast<const CtlPicture*>(msg));
            FrameInvalidateLayers(hdr->frameId, 1u << IMAGE_LAYER);
            FrameInvalidateSize(hdr->frameId);
        }
        return 0;
    case FRAME_MSG_MEASURE:
        if (ImageControl* control = Instance<ImageControl>(hdr))
            *static_cast<FrameMsgMeasure*>(msg)->size = {control->picture.width,
                                                         control->picture.height};
        return 0;
    case FRAME_MSG_DRAW_BACKGROUND: {
        auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
        ImageControl* control = Instance<ImageControl>(hdr);
        if (control && control->picture.material && (rebuild->layers & (1u << IMAGE_LAYER))) {
            const CtlPicture& p = control->picture;
            FrameRectF box{0, 0, rebuild->clientRect.x1 - rebuild->clientRect.x0,
                           rebuild->clientRect.y1 - rebuild->clientRect.y0};
            FrameContentAddMaterial(hdr->frameId, &box, p.material, {p.u0, p.v0},
                                    {p.u1 - p.u0, p.v1 - p.v0}, IMAGE_LAYER, nullptr);
        }
        return FrameDefProc(hdr, msg, out);
    }
    default:
        return FrameDefProc(hdr, msg, out);
    }
}

int CtlProgressProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlDefProc;
        return 0;
    case FRAME_MSG_CREATE:
        Track<ProgressControl>(hdr);
        return 0;
    case FRAME_MSG_DESTROY:
        Untrack<ProgressControl>(hdr);
        return FrameDefProc(hdr, msg, out);
    case CTL_MSG_VALUE_75:
        if (ProgressControl* control = Instance<ProgressControl>(hdr)) {
            // A percent from a caller's data: out-of-range values are held
            // to the bar's ends.
            unsigned percent = unsigned(std::min<uintptr_t>(reinterpret_cast<uintptr_t>(msg), 100));
            if (percent != control->percent) {
                control->percent = percent;
                FrameInvalidateLayers(hdr->frameId, 1u << BAR_LAYER);
            }
        }
        return 0;
    case FRAME_MSG_DRAW_BACKGROUND: {
        auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
        ProgressControl* control = Instance<ProgressControl>(hdr);
        if (control && control->percent && (rebuild->layers & (1u << BAR_LAYER))) {
            float w = rebuild->clientRect.x1 - rebuild->clientRect.x0;
            float h = rebuild->clientRect.y1 - rebuild->clientRect.y0;
            FrameContentRect bar{hdr->frameId, {0, 0, w * float(control->percent) / 100, h},
                                 0xFFFFFFFF, 0, BAR_LAYER, nullptr};
            FrameContentAddRect(&bar);
        }
        return FrameDefProc(hdr, msg, out);
    }
    default:
        return FrameDefProc(hdr, msg, out);
    }
}

void CtlTextSetCodedText(uint32_t frameId, const char16_t* codedText) {
    ASSERT(codedText);
    FrameDecodeText(frameId, 0, codedText);
}
