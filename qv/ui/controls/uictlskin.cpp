// The button, view and tool-tip classes of the game's look.
#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlscroll.h"
#include "engine/frame/frame.h"
#include "qv/ui/controls/uictl.h"

namespace {

constexpr uint32_t TIP_TEXT_STYLES = FRAME_STYLE_FILL_PARENT | FRAME_STYLE_PARENT_SIZE;  // 640
constexpr float TIP_WIDTH_NARROW = 200, TIP_WIDTH_WIDE = 600, TIP_WIDTH = 400;

int NameBase(const CtlMsgHdr* hdr, void* msg, void* out, FrameProc base) {
    if (hdr->msgId == FRAME_MSG_GET_BASE)
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = base;
    return FrameDefProc(hdr, msg, out);
}

}  // namespace

int UiCtlBtnProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return NameBase(hdr, msg, out, CtlBtnProc);
}

int UiCtlScrollProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return NameBase(hdr, msg, out, CtlScrollProc);
}

int UiCtlTipProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}

int UiTipProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = UiCtlTipProc;
        break;
    case FRAME_MSG_CREATE: {
        // The record is only the frame id: its presence marks a built tip.
        ASSERT_TEXT(!*hdr->param, "!obj");
        void* text = static_cast<FrameMsgCreate*>(msg)->createParam;
        ASSERT_TEXT(text, "msg.createParam");
        *hdr->param = hdr->frameId;
        uint32_t child = FrameCreate(hdr->frameId, TIP_TEXT_STYLES, 0, CtlTextMlProc, text);
        FrameSetMouseFlags(child, 0, 0xFFFFFFFF);
        break;
    }
    case FRAME_MSG_DESTROY:
        *hdr->param = 0;
        break;
    case FRAME_MSG_MEASURE: {
        // The lower classes measure first; the text's size is the answer.
        int result = FrameDefProc(hdr, msg, out);
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        const float max = (hdr->styles & UI_TIP_STYLE_NARROW) ? TIP_WIDTH_NARROW
                          : (hdr->styles & UI_TIP_STYLE_WIDE) ? TIP_WIDTH_WIDE
                                                              : TIP_WIDTH;
        // An available width of 0 is no bound at all.
        const float width = measure->availWidth > 0 ? std::min(measure->availWidth, max) : max;
        if (uint32_t child = FrameGetChild(hdr->frameId, 0))
            *measure->size = FrameCalcSize(child, FrameSize{width, measure->availHeight});
        return result;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
