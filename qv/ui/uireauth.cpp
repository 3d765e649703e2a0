/*
 * Runs a panel whose button opens a login dialog as a further child of the panel. The button's
 * enabled state follows the dialog: a click disables it, and the dialog's cancel notification
 * enables it again. Both notifications are consumed here, while other messages go on to the
 * default procedure. The data word owns a small heap object from create to destroy.
 */
#include "qv/ui/uireauth.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uidialog.h"

namespace {

constexpr uint32_t BUTTON_STYLES = 0x324000;
constexpr uint32_t TEXT_STYLES = CTLTEXT_STYLE_HCENTER | CTLTEXT_STYLE_VCENTER;
// The login dialog's cancel, as it reports it.
constexpr uint32_t LOGIN_NOTIFY_CANCELLED = UI_DIALOG_NOTIFY_OK;

struct Reauth {
    uint32_t frameId;
};

// Positions are fractions of the client area, with y counted from the lower edge. At a width of
// 800 the text starts at 100 and is 600 wide; it spans 0.45 to 0.95 of the height, above the
// button, whose lower edge is at 0.25. The button keeps its measured size and is centred by half
// the width left over.
void Arrange(uint32_t id, const FrameMsgRectChanged* changed) {
    const float w = changed->clientWidth, h = changed->clientHeight;
    if (uint32_t text = FrameGetChild(id, UI_REAUTH_CHILD_TEXT))
        FrameSetPosition(text, {0.125f * w, 0.45f * h}, {0.75f * w, 0.5f * h});
    if (uint32_t button = FrameGetChild(id, UI_REAUTH_CHILD_BUTTON)) {
        const FrameSize size = FrameCalcSize(button, {0, 0});
        FrameSetPosition(button, {(w - size.w) / 2, 0.25f * h}, size);
    }
}

}  // namespace

int UiReauthProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        // A word already set would mean a second create, and the first object would be lost.
        ASSERT_TEXT(!*hdr->param, "!obj");
        *hdr->param = reinterpret_cast<uintptr_t>(new Reauth{id});
        FrameCreate(id, BUTTON_STYLES, UI_REAUTH_CHILD_BUTTON, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(UI_REAUTH_TEXT_BUTTON)));
        FrameCreate(id, TEXT_STYLES, UI_REAUTH_CHILD_TEXT, CtlTextProc,
                    const_cast<char16_t*>(TextBuildCodedId(UI_REAUTH_TEXT)));
        break;
    case FRAME_MSG_DESTROY:
        ASSERT_TEXT(*hdr->param, "obj");
        delete reinterpret_cast<Reauth*>(*hdr->param);
        *hdr->param = 0;
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        const uint32_t button = FrameGetChild(id, UI_REAUTH_CHILD_BUTTON);
        if (notify->childCode == UI_REAUTH_CHILD_BUTTON && notify->notifyId == CTLBTN_NOTIFY_CLICKED) {
            FrameEnable(button, 0);
            // The lookup keeps a repeated click from creating a second child under the same code.
            if (!FrameGetChild(id, UI_REAUTH_CHILD_LOGIN))
                UiCreateLoginDialog(id, UI_REAUTH_CHILD_LOGIN);
            return 0;
        }
        if (notify->childCode == UI_REAUTH_CHILD_LOGIN && notify->notifyId == LOGIN_NOTIFY_CANCELLED) {
            FrameEnable(button, 1);
            return 0;
        }
        break;
    }
    case FRAME_MSG_RECT_CHANGED:
        Arrange(id, static_cast<const FrameMsgRectChanged*>(msg));
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
