#include "qv/ui/controls/uictlhideui.h"

#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/ui/controls/uictl.h"

int UiCtlHideUiProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiCtlBtnProc;
        *base->styles |= CTLBTN_STYLE_CHECKBOX;
        *base->baseCreateParam = const_cast<char16_t*>(TextBuildCodedId(UI_CTL_HIDE_UI_TEXT));
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlHoverFadeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}
