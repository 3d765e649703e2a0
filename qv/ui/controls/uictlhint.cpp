// The hint box: a framed panel in one of three looks with an optional close
// button; its content is drawn by the classes below it.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "engine/frame/frame.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlpriv.h"

namespace {

enum : uint32_t {
    ART_HINT = 151817,
    ART_HINT_WARNING = 151819,
    ART_HINT_THIRD = 344369,
    ART_HINT_CLOSE = 151818,
    ART_HINT_CLOSE_RED = 151820,
};

// The close buttons by look (normal, hot), 16 x 16 in a 32 x 16 art.
HFrameImageList s_closeStandardImgList;
// Loads the same art as the warning list but has its own handle, so ReleaseList can close each
// list once.
HFrameImageList s_closeThirdImgList;
HFrameImageList s_closeWarningImgList;

HFrameImageList CreateCloseList(uint32_t art) {
    return FrameImageListCreate(0, UI_CTL_ART_VALUE, 18, {16, 16}, {32, 16}, UiCtlArtPath(art).path, 2);
}

// Clearing the handle lets the assertions pass when the class is registered again; a list that is
// null is skipped.
void ReleaseList(HFrameImageList* list) {
    if (*list)
        HandleClose(*list);
    *list = nullptr;
}

}  // namespace

int UiCtlHintProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const bool hasClose = hdr->flags & UI_CTL_HINT_FLAG_CLOSE;
    const bool warning = hdr->flags & UI_CTL_HINT_FLAG_WARNING;
    // The warning look wins when both flags are set.
    const bool third = !warning && (hdr->flags & UI_CTL_HINT_FLAG_THIRD);
    switch (hdr->msgId) {
    case FRAME_MSG_CLASS_REGISTER:
        // The lists are shared by all hint boxes, so they are made once per class registration,
        // not per frame.
        ASSERT_TEXT(!s_closeStandardImgList, "!s_closeStandardImgList");
        ASSERT_TEXT(!s_closeWarningImgList, "!s_closeWarningImgList");
        s_closeStandardImgList = CreateCloseList(ART_HINT_CLOSE);
        s_closeThirdImgList = CreateCloseList(ART_HINT_CLOSE_RED);
        s_closeWarningImgList = CreateCloseList(ART_HINT_CLOSE_RED);
        break;
    case FRAME_MSG_CLASS_UNREGISTER:
        ReleaseList(&s_closeStandardImgList);
        ReleaseList(&s_closeThirdImgList);
        ReleaseList(&s_closeWarningImgList);
        break;
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        const FrameRectF& r = rebuild->frameRect;
        // Panel and close button sit on separate layers, bits 0x2 and 0x4, so the button can
        // change its look without the panel being rebuilt.
        if (rebuild->layers & 0x2)
            UiCtlAddNineSlice(hdr->frameId, r, warning ? ART_HINT_WARNING : third ? ART_HINT_THIRD : ART_HINT, {32, 32},
                              1);
        const HFrameImageList list =
            warning ? s_closeWarningImgList : third ? s_closeThirdImgList : s_closeStandardImgList;
        if ((rebuild->layers & 0x4) && hasClose && list) {
            // A 16 x 16 box held 2 from the x1 edge and 10 from the y1 edge: in a rectangle from
            // 0, 0 to 200, 100 it covers x 182 to 198 and y 74 to 90.
            const FrameRectF box{r.x1 - 18, r.y1 - 26, r.x1 - 2, r.y1 - 10};
            // Lit already while the mouse is over it.
            FrameContentAddImage(hdr->frameId, &box, list, UiCtlCloseImage(hdr->frameId) ? 1 : 0, 2, nullptr);
        }
        break;
    }
    // With a close button the y1 inset grows from 12 to 26, exactly where the button's box begins,
    // so the content stays clear of it.
    case FRAME_MSG_GET_CLIENT_INSETS:
        *static_cast<FrameRectF*>(out) = FrameRectF{10, 12, 10, hasClose ? 26.0f : 12.0f};
        return 0;
    case FRAME_MSG_HIT_TEST: {
        const auto* hit = static_cast<const FrameMsgHitTest*>(msg);
        // Must match the box drawn above. The near edges count and the far ones don't: at width
        // 200, x 182 hits and 198 misses.
        if (hasClose && hit->x >= hit->width - 18 && hit->x < hit->width - 2 && hit->y >= hit->height - 26 &&
            hit->y < hit->height - 10)
            *hit->element = FRAME_ELEMENT_CLOSE;
        return 0;
    }
    case FRAME_MSG_NONCLIENT_STATE:
        // Other elements' changes are ignored, since only the close button has a lit image.
        if (static_cast<const FrameMsgNonClientState*>(msg)->changed & (1u << FRAME_ELEMENT_CLOSE))
            FrameInvalidateLayers(hdr->frameId, 0x4);
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
