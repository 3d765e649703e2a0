/*
 * Makes a frame a wizard button by answering one message: on FRAME_MSG_GET_BASE the shared helper
 * supplies the base procedure, label and styles, and the exported procedures differ only in text
 * id and key style.
 */
#include "qv/ui/uiwizbtn.h"

#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/ui/controls/uictl.h"

namespace {

constexpr uint32_t FRAMED = 0x20000;

int WizardButton(const FrameMsgHdr* hdr, void* msg, void* out, uint32_t textId, uint32_t styles) {
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        // Styles are or-ed in, so bits already set there stay.
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->styles |= styles | FRAMED;
        *base->baseCreateParam = const_cast<char16_t*>(TextBuildCodedId(textId));
        *base->baseProc = UiCtlBtnProc;
    }
    // FRAME_MSG_GET_BASE goes on to the default procedure too, once its fields are filled.
    return FrameDefProc(hdr, msg, out);
}

}  // namespace

int UiBtnCancelProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return WizardButton(hdr, msg, out, UI_TEXT_ID_CANCEL, CTLBTN_STYLE_ESCAPE);
}

int UiBtnNextProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return WizardButton(hdr, msg, out, UI_TEXT_ID_NEXT, CTLBTN_STYLE_ENTER);
}

int UiBtnPrevProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return WizardButton(hdr, msg, out, UI_TEXT_ID_PREV, CTLBTN_STYLE_ESCAPE);
}
