// The dialog class, the game's message box and the network wait dialog.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"

namespace {

constexpr uint32_t KEY_ESCAPE = 9;
constexpr unsigned PREF_FLAG_NO_ESCAPE_CLOSE = 69;  // Escape closes no dialog
constexpr uint32_t NET_CANCEL_STYLES = uint32_t(FRAME_STYLE_HIDDEN) | DLG_MSG_STYLE_BTN_CANCEL |
                                       DLG_MSG_STYLE_NO_DESTROY;
constexpr uint32_t NET_CANCEL_TIMER = 0;

uint32_t DialogFlags(uint32_t classFlags) {
    uint32_t flags = classFlags & 0xFF;
    if (flags & (UI_CTL_DLG_FLAG_SIZE_X | UI_CTL_DLG_FLAG_SIZE_Y))
        flags |= UI_CTL_DLG_FLAG_TITLE;
    return flags;
}

FrameRectF DialogInsets(uint32_t flags) {
    FrameRectF insets{9, 10, 9, 3};  // left, bottom, right, top
    if (!(flags & UI_CTL_DLG_FLAG_THIN))
        insets = FrameRectF{insets.x0 + 5, insets.y0 + 6, insets.x1 + 5, insets.y1 + 7};
    if (flags & UI_CTL_DLG_FLAG_TITLE)
        insets.y1 += 20;
    else if (flags & UI_CTL_DLG_FLAG_CLOSE)
        insets.y1 = 16;
    return insets;
}

constexpr uint32_t BORDER_ART_FILE_ID = 134710;  // nine-slice, 128 x 128
constexpr unsigned ART_VALUE = 7;                // the art's texture operation
constexpr uint32_t LAYER_1 = 0x2;                // the rebuild mask's bit of content layer 1
constexpr uint32_t TRANSLUCENT_TINT = 0x50FFFFFF;

// An untitled dialog's border art: nine-slice art over the frame grown by
// 3 at the sides, 5 below and 12 above, in content layer 1; tinted pale
// and see-through for a translucent dialog.
void DrawBorder(uint32_t frameId, uint32_t flags, const FrameMsgRebuild* rebuild) {
    if ((flags & UI_CTL_DLG_FLAG_TITLE) || !(rebuild->layers & LAYER_1))
        return;
    const FrameRectF& r = rebuild->frameRect;
    const FrameRectF outer{r.x0 - 3, r.y0 - 5, r.x1 + 3, r.y1 + 12};
    char16_t path[4];
    FileMakeArchivePath(BORDER_ART_FILE_ID, 0, path);
    HGrModel model = nullptr;
    FrameContentAddArtNineSlice(frameId, &outer, path, {128, 128}, ART_VALUE, 0, 1,
                                (flags & UI_CTL_DLG_FLAG_TRANSLUCENT) ? &model : nullptr);
    if (model) {
        GrModelSetColor(model, TRANSLUCENT_TINT);
        HandleClose(model);
    }
}

// The button and view classes the game's message boxes put on their
// children; never changed.
const DlgMsgSkin s_msgSkin = {UiCtlBtnProc, UiCtlViewProc};

}  // namespace

void UiCtlDlgUpdateEscapeKey(uint32_t frameId, bool hasClose, bool escapeAllowed) {
    // Before the preferences are loaded (start-up screens) Escape works.
    const bool prefOff = PrefIsLoaded() && PrefGetFlag(PREF_FLAG_NO_ESCAPE_CLOSE);
    if (hasClose && escapeAllowed && !prefOff)
        FrameRegisterKey(frameId, KEY_ESCAPE, 0);
    else
        FrameUnregisterKey(frameId, KEY_ESCAPE, 0);
}

int UiCtlDlgProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t flags = DialogFlags(hdr->flags);
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        UiCtlDlgUpdateEscapeKey(hdr->frameId, flags & UI_CTL_DLG_FLAG_CLOSE,
                                !(flags & UI_CTL_DLG_FLAG_NO_ESCAPE));
        FrameRegisterMsg(hdr->frameId, PREF_MSG_FLAG);
        break;
    case PREF_MSG_FLAG:
        if (static_cast<const UiMsgPrefFlag*>(msg)->id == PREF_FLAG_NO_ESCAPE_CLOSE)
            UiCtlDlgUpdateEscapeKey(hdr->frameId, flags & UI_CTL_DLG_FLAG_CLOSE,
                                    !(flags & UI_CTL_DLG_FLAG_NO_ESCAPE));
        break;
    case FRAME_MSG_KEY_DOWN:
        if (static_cast<const FrameMsgKey*>(msg)->key == KEY_ESCAPE) {
            FrameClose(hdr->frameId);
            return 1;
        }
        break;
    case FRAME_MSG_GET_CLIENT_INSETS:
        *static_cast<FrameRectF*>(out) = DialogInsets(flags);
        return 0;
    case FRAME_MSG_DRAW_BACKGROUND:
        DrawBorder(hdr->frameId, flags, static_cast<const FrameMsgRebuild*>(msg));
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiDlgMsgProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = DlgMsgProc;
        break;
    case DLG_MSG_MSG_GET_SKIN:
        *static_cast<DlgMsgSkin*>(out) = s_msgSkin;
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int DlgNetCancelProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiDlgMsgProc;
        *base->styles |= NET_CANCEL_STYLES;
        break;
    }
    case FRAME_MSG_CREATE:
        FrameSendMsg(hdr->frameId, DLG_MSG_MSG_SET_CANCEL_TEXT,
                     const_cast<char16_t*>(TextBuildCodedId(UI_TEXT_ID_CANCEL)), nullptr);
        FrameSendMsg(hdr->frameId, DLG_MSG_MSG_SET_TEXT,
                     const_cast<char16_t*>(TextBuildCodedId(DLG_NET_CANCEL_TEXT_ID)), nullptr);
        FrameSetTimer(hdr->frameId, NET_CANCEL_TIMER, DLG_NET_CANCEL_DELAY);
        FrameSubclass(hdr->frameId, UiCtlDlgProc, 0);
        break;
    case FRAME_MSG_TIMER:
        ASSERT_TEXT(static_cast<const FrameMsgTimer*>(msg)->code == NET_CANCEL_TIMER,
                    "((FrameMsgTimer const *)msg)->code == 0");
        FrameShow(hdr->frameId, 1);
        // A frame shown from hidden counts as shown only once a layout pass
        // placed it; until then the focus is refused, so it is taken then.
        if (!FrameSetKeyFocus(hdr->frameId))
            *hdr->param = 1;
        break;
    case FRAME_MSG_LAYOUT_DONE:
        if (*hdr->param) {
            *hdr->param = 0;
            FrameSetKeyFocus(hdr->frameId);
        }
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
