/*
 * Runs a modal Yes/No dialog with an optional countdown that holds back Yes. Class registration
 * loads the icon list that the dialogs share; each create then builds an instance with its own
 * layout and timer, kept in the frame's data word until destroy. Ticks drive the countdown,
 * rectangle and measure messages go to the layout, and button clicks are passed to the parent as
 * notifications. The dialog does not close itself: that is left to the parent, which may do it
 * during the notification.
 */
#include "qv/ui/uireconnect.h"

#include <new>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlview.h"
#include "engine/controls/layout.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uitimer.h"

namespace {

constexpr uint32_t MESSAGE_STYLES = 0x20000;  // vertical bar on the right
constexpr uint32_t TIMER_STYLES = 0x28000;    // right-aligned, vertically centred
constexpr uint32_t YES_STYLES = 0x224000;     // framed, Enter, wide
constexpr uint32_t NO_STYLES = 0x222000;      // framed, Escape, wide
constexpr uint32_t RECONNECT_TEXT_YES = 25, RECONNECT_TEXT_NO = 26;
constexpr unsigned ICON_IMAGE = 1;
constexpr float ICON_SIZE = 64, GAP = 8;

HFrameImageList s_imageList;  // the class image list

// State of one open dialog, owned by the frame's data word. The layout refers to the children by
// their codes.
struct ReconnectInstance {
    uint32_t frameId;
    Ui::CLayout layout;
    CUiTimer timer;
};

// Gives null before create has stored the instance and after destroy has cleared the word, hence
// the checks in the handlers.
ReconnectInstance* ReconnectGet(const FrameMsgHdr* hdr) {
    return reinterpret_cast<ReconnectInstance*>(*hdr->param);
}

// The icon and the texts beside it above, the buttons along the bottom
// right.
void BuildLayout(Ui::CLayout* layout) {
    using L = Ui::CLayout;
    layout->BeginColumn(L::H_FILL, L::V_FILL, false);
    layout->BeginRow(L::H_FILL, L::V_BOTTOM, true);
    // No is added before Yes, so it takes the outermost place at the right and Yes ends up to its
    // left.
    layout->AddFrame(DLG_RECONNECT_CHILD_NO, L::H_RIGHT, L::V_BOTTOM, true);
    layout->AddSpace(GAP, L::H_RIGHT, L::V_BOTTOM);
    layout->AddFrame(DLG_RECONNECT_CHILD_YES, L::H_RIGHT, L::V_BOTTOM, true);
    layout->End();
    layout->AddSpace(GAP, L::H_CENTER, L::V_BOTTOM);
    // This row fills what the button row and the gap leave. The icon keeps its fixed 64 x 64 at
    // the left, and the column beside it holds the timer below the message.
    layout->BeginRow(L::H_FILL, L::V_FILL, true);
    layout->AddFrame(DLG_RECONNECT_CHILD_ICON, L::H_LEFT, L::V_TOP, true)
        ->SetDims({ICON_SIZE, ICON_SIZE}, L::DIMS_FIXED);
    layout->AddSpace(GAP, L::H_LEFT, L::V_TOP);
    layout->BeginColumn(L::H_FILL, L::V_FILL, true);
    layout->AddFrame(DLG_RECONNECT_CHILD_TIMER, L::H_LEFT, L::V_BOTTOM, true);
    layout->AddFrame(DLG_RECONNECT_CHILD_MESSAGE, L::H_FILL, L::V_FILL, true);
    layout->End();
    layout->End();
    layout->End();
}

void Build(const FrameMsgHdr* hdr, const DlgReconnectParam* param) {
    const uint32_t id = hdr->frameId;
    // Memory from MEMALLOC with placement new: destroy must run the destructor by hand and then
    // call MemFree, not delete.
    auto* in = ::new (MEMALLOC(sizeof(ReconnectInstance), 0)) ReconnectInstance{id, {}, {}};
    *hdr->param = reinterpret_cast<uintptr_t>(in);
    in->layout.SetFrame(id);
    FrameSubclass(id, UiCtlDlgProc, 0);
    FrameCreate(id, YES_STYLES, DLG_RECONNECT_CHILD_YES, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(RECONNECT_TEXT_YES)), u"BtnYes");
    FrameCreate(id, NO_STYLES, DLG_RECONNECT_CHILD_NO, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(RECONNECT_TEXT_NO)), u"BtnNo");
    // The view hosts the message as its page, a multi-line text control.
    CtlViewPageSpec page{0, CtlTextMlProc, const_cast<char16_t*>(param->codedText)};
    FrameCreate(id, MESSAGE_STYLES, DLG_RECONNECT_CHILD_MESSAGE, UiCtlViewProc, &page, u"TxtMessage");
    CtlImageListRef icon{s_imageList, ICON_IMAGE};
    // When no image list is loaded, the icon frame is still created, but without an image
    // reference.
    FrameCreate(id, 0, DLG_RECONNECT_CHILD_ICON, CtlImageListProc, s_imageList ? &icon : nullptr,
                u"ImgIcon");
    if (param->countdown) {
        // The timer starts at -3 and runs up towards 0. Yes is disabled and ticks are registered
        // only in this branch, so a dialog without a countdown has Yes ready from the start.
        in->timer.SetSeconds(DLG_RECONNECT_COUNTDOWN);
        FrameEnable(FrameGetChild(id, DLG_RECONNECT_CHILD_YES), 0);
        FrameCreate(id, TIMER_STYLES, DLG_RECONNECT_CHILD_TIMER, CtlTextProc,
                    const_cast<char16_t*>(in->timer.Format()), u"TxtTimer");
        FrameRegisterMsg(id, FRAME_MSG_TICK);
    }
    // Applied after all children exist, the timer included, because a loaded form places them.
    FrameApplyForm(id, u"DlgReconnect");
    BuildLayout(&in->layout);
}

// Adds the elapsed time to the negative timer and ends the countdown once its whole seconds reach
// 0. From -3, a tick of 1 gives -2 and new text; a further 0.5 gives -1.5, which still counts as
// -2, so the text is left alone. A single tick of 4 gives 1 and ends it at once.
void Countdown(ReconnectInstance* in, float elapsed) {
    bool changed = false;
    in->timer.Advance(elapsed, &changed);
    const uint32_t timer = FrameGetChild(in->frameId, DLG_RECONNECT_CHILD_TIMER);
    if (in->timer.GetSeconds() >= 0) {
        if (timer)
            FrameDestroy(timer);
        FrameEnable(FrameGetChild(in->frameId, DLG_RECONNECT_CHILD_YES), 1);
        // Stops the ticks; otherwise this branch would run again on each later one.
        FrameUnregisterMsg(in->frameId, FRAME_MSG_TICK);
    } else if (changed && timer) {
        CtlTextSetCodedText(timer, in->timer.Format());
    }
}

}  // namespace

int DlgReconnectProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->styles |= FRAME_STYLE_MODAL;
        break;
    case FRAME_MSG_CLASS_REGISTER: {
        // The list belongs to the class, not to a dialog, so it must be loaded once per
        // registration. Unregistering sets it back to null, which lets a later registration pass
        // this check.
        ASSERT_TEXT(!s_imageList, "!s_imageList");
        char16_t path[4];
        FileMakeArchivePath(DLG_RECONNECT_ICON_FILE_ID, 0, path);
        s_imageList = FrameImageListCreate(0, 7, 0, {64, 64}, {256, 64}, path, 3);
        break;
    }
    case FRAME_MSG_CLASS_UNREGISTER:
        if (s_imageList)
            HandleClose(s_imageList);
        s_imageList = nullptr;
        break;
    case FRAME_MSG_CREATE: {
        auto* param = static_cast<const DlgReconnectParam*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(param, "msg.createParam");
        Build(hdr, param);
        break;
    }
    case FRAME_MSG_DESTROY:
        // The word is cleared before the destructor runs, so a message arriving meanwhile finds no
        // instance.
        if (ReconnectInstance* in = ReconnectGet(hdr)) {
            *hdr->param = 0;
            in->~ReconnectInstance();
            MemFree(in);
        }
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (notify->notifyId == CTLBTN_NOTIFY_CLICKED &&
            (notify->childCode == DLG_RECONNECT_CHILD_YES || notify->childCode == DLG_RECONNECT_CHILD_NO)) {
            // The id is copied because the parent may destroy this frame inside the notification.
            // The instance is then gone as well, and the default procedure must not be called for
            // a dead frame.
            const uint32_t id = hdr->frameId;
            FrameNotifyParent(id, notify->childCode == DLG_RECONNECT_CHILD_YES ? DLG_RECONNECT_NOTIFY_YES
                                                                               : DLG_RECONNECT_NOTIFY_NO,
                              nullptr, nullptr);
            // The parent, as a rule, ends the dialog right there.
            if (!FrameIsValid(id))
                return 0;
        }
        break;
    }
    case FRAME_MSG_RECT_CHANGED:
        if (ReconnectInstance* in = ReconnectGet(hdr)) {
            auto* rc = static_cast<const FrameMsgRectChanged*>(msg);
            FrameRectF rect{0, 0, rc->clientWidth, rc->clientHeight};
            in->layout.Arrange(&rect);
        }
        break;
    case FRAME_MSG_MEASURE:
        if (ReconnectInstance* in = ReconnectGet(hdr)) {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            FrameSize size = in->layout.Measure({measure->availWidth, measure->availHeight});
            // If either extent is zero, the layout's result is dropped and the size is left as it
            // was for the default procedure.
            if (size.w != 0 && size.h != 0)
                *measure->size = size;
        }
        break;
    case FRAME_MSG_TICK:
        if (ReconnectInstance* in = ReconnectGet(hdr))
            Countdown(in, static_cast<const FrameMsgTick*>(msg)->elapsed);
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
