// The labelled edit field: a caption and a game edit box laid out as one
// control that pages talk to as if it were the edit box.
#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/frame/frame.h"
#include "qv/ui/controls/uictledit.h"

namespace {

// Both children are created with these bits. The edit box also gets the creator's own editStyles
// ORed in, while the caption gets nothing else.
constexpr uint32_t CHILD_STYLES = 0x300;
constexpr uint32_t CAPTION_EFFECTS = 16;
// The caption at the left, from the (centred) top, taking its width out.
constexpr uint32_t CAPTION_PLACEMENT = FRAME_MARGIN_TOP | FRAME_MARGIN_CONSUME_X | FRAME_MARGIN_LEFT;
// The edit box from the top across the rest.
constexpr uint32_t EDIT_PLACEMENT = FRAME_MARGIN_TOP | FRAME_MARGIN_FILL_WIDTH;
// Both ends of the range are included, and so are both ends of the message range below.
constexpr uint32_t EDIT_NOTIFY_FIRST = CTL_EDIT_NOTIFY_CHANGED, EDIT_NOTIFY_LAST = CTL_EDIT_NOTIFY_TAB;
constexpr uint32_t EDIT_MSG_FIRST = 70, EDIT_MSG_LAST = 81;

// A result of 0 means the child does not exist, which can happen while OnCreate is still between
// its two FrameCreate calls.
uint32_t FieldEdit(uint32_t frameId) {
    return FrameGetChild(frameId, UI_CTL_LABEL_EDIT_CHILD_EDIT);
}

uint32_t FieldCaption(uint32_t frameId) {
    return FrameGetChild(frameId, UI_CTL_LABEL_EDIT_CHILD_CAPTION);
}

// Has no fields. The children are looked up by child code for each message, so no frame id kept
// here can go stale.
struct LabelEdit : CCtlInstance {
    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        const auto* param = static_cast<const UiCtlLabelEditParam*>(createParam);
        ASSERT_TEXT(param, "param");
        const uint32_t id = hdr->frameId;
        // The edit box is made first, so for a moment the field has an edit box and no caption.
        // Code that needs both children has to test for both.
        FrameCreate(id, param->editStyles | CHILD_STYLES, UI_CTL_LABEL_EDIT_CHILD_EDIT, UiCtlEditProc, nullptr);
        const uint32_t caption = FrameCreate(id, CHILD_STYLES, UI_CTL_LABEL_EDIT_CHILD_CAPTION, CtlTextMlProc,
                                             const_cast<char16_t*>(param->caption));
        // The number travels in the message pointer itself, not behind it.
        FrameSendMsg(caption, CTLTEXTML_MSG_SET_EFFECTS, reinterpret_cast<void*>(uintptr_t(CAPTION_EFFECTS)),
                     nullptr);
        FrameSetMouseFlags(caption, 0, 0xFFFFFFFF);
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        (void)out;
        switch (hdr->msgId) {
        case FRAME_MSG_ENABLE:
            // The message word is the flag itself, not a pointer to one. Only the edit box is
            // switched here; the caption is left as it is.
            FrameEnable(FieldEdit(hdr->frameId), int(reinterpret_cast<intptr_t>(msg)));
            break;
        case FRAME_MSG_RECT_CHANGED:
            Arrange(hdr->frameId, static_cast<const FrameMsgRectChanged*>(msg));
            break;
        default:
            break;
        }
    }

    // The caption centred on the edit box's height, the edit box after it.
    static void Arrange(uint32_t id, const FrameMsgRectChanged* changed) {
        const uint32_t caption = FieldCaption(id), edit = FieldEdit(id);
        // With either child missing nothing is placed.
        if (!caption || !edit)
            return;
        FrameRectF margins{0, 0, changed->clientWidth, changed->clientHeight};
        const FrameSize c = FrameCalcSize(caption, {0, 0}), e = FrameCalcSize(edit, {0, 0});
        // Half the height difference centres the caption: an edit box 30 high and a caption 20
        // high give an inset of 5. A caption taller than the edit box gives a negative inset.
        FrameMarginsInset((e.h - c.h) / 2, FRAME_EDGE_TOP, &margins);
        FramePlaceInMargins(caption, CAPTION_PLACEMENT, &margins, nullptr);
        // Undoes the caption's vertical inset so that the edit box gets the full client height.
        // The x margins are left alone, because they hold the width the caption has consumed.
        margins.y0 = 0;
        margins.y1 = changed->clientHeight;
        // Leaves a gap of half a font height between the caption and the edit box.
        FrameMarginsInset(FrameGetFontHeight(id) / 2, FRAME_EDGE_LEFT, &margins);
        FramePlaceInMargins(edit, EDIT_PLACEMENT, &margins, nullptr);
    }
};

}  // namespace

// Messages that return from this switch never reach the LabelEdit object. The remaining ones,
// among them creation, enabling and rectangle changes, go through CtlInstanceProc, which calls
// OnCreate and OnMsg.
int UiCtlLabelEditProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_MEASURE: {
        // The default runs first because the size is overwritten below. Its result is still the
        // one returned.
        const int result = FrameDefProc(hdr, msg, out);
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        const FrameSize avail{measure->availWidth, measure->availHeight};
        // A missing child counts as 0 high. With an edit box 24 high and a caption 18 high, the
        // field asks for the whole available width and a height of 24.
        const float edit = FieldEdit(id) ? FrameCalcSize(FieldEdit(id), avail).h : 0;
        const float caption = FieldCaption(id) ? FrameCalcSize(FieldCaption(id), avail).h : 0;
        *measure->size = {measure->availWidth, std::max(edit, caption)};
        return result;
    }
    case FRAME_MSG_CHILD_NOTIFY: {
        // The edit box's own notifications are the field's; the rest stays
        // inside.
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        // The parent sees the field's id as the sender and the original notification id and data,
        // and its answer goes back to the edit box.
        if (notify->childCode == UI_CTL_LABEL_EDIT_CHILD_EDIT && notify->notifyId >= EDIT_NOTIFY_FIRST &&
            notify->notifyId <= EDIT_NOTIFY_LAST)
            return FrameNotifyParent(id, notify->notifyId, notify->data, notify->out);
        return 0;
    }
    case UI_CTL_LABEL_EDIT_MSG_LABEL_SIZE:
        // The size is written through out without a further test, so the sender must supply it.
        // Without a caption the answer is 0 by 0.
        ASSERT_TEXT(out, "param");
        *static_cast<FrameSize*>(out) = FieldCaption(id) ? FrameCalcSize(FieldCaption(id), {0, 0}) : FrameSize{0, 0};
        return 0;
    case UI_CTL_LABEL_EDIT_MSG_LABEL_COLOR: {
        const uint32_t caption = FieldCaption(id);
        return caption ? FrameSendMsg(caption, CTLTEXTML_MSG_SET_TEXT_COLOR, msg, out) : 0;
    }
    default:
        // Messages 70 to 81 go to the edit box unchanged, and its result is returned. The field's
        // own messages are matched by the cases above before this range is tested.
        if (hdr->msgId >= EDIT_MSG_FIRST && hdr->msgId <= EDIT_MSG_LAST) {
            const uint32_t edit = FieldEdit(id);
            return edit ? FrameSendMsg(edit, hdr->msgId, msg, out) : 0;
        }
        break;
    }
    return CtlInstanceProc<LabelEdit>(hdr, msg, out);
}

FrameSize UiCtlLabelEditGetLabelSize(uint32_t frameId) {
    // Starts at zero so that the caller gets a defined size even if the frame does not answer the
    // message.
    FrameSize size{0, 0};
    FrameSendMsg(frameId, UI_CTL_LABEL_EDIT_MSG_LABEL_SIZE, nullptr, &size);
    return size;
}
