// The least image control: an instance of the control template drawing
// its picture into its own content layer.
#include <algorithm>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/gr/gr.h"

namespace {

constexpr unsigned IMAGE_LAYER = 4;

// The rebuild gives the client rectangle in its own coordinates; only the extent is kept and the
// corner moves to 0,0. A rectangle from x 10 to 110 becomes a box from 0 to 100.
FrameRectF ClientBox(const FrameMsgRebuild* rebuild) {
    return {0, 0, rebuild->clientRect.x1 - rebuild->clientRect.x0,
            rebuild->clientRect.y1 - rebuild->clientRect.y0};
}

struct ImageControl : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;
    CtlPicture picture{};

    // The control owns its material handle: the old one is closed first, then the struct copy
    // brings in the caller's handle, which is at once replaced by a duplicate. Without that,
    // OnDestroy would close a handle the caller still owns.
    void SetPicture(const CtlPicture* source) {
        HandleCloseSafe(picture.material);
        picture = *source;
        if (source->material)
            picture.material = HandleDuplicate(source->material);
    }
    void OnCreate(const CtlMsgHdr*, void* createParam) {
        if (auto* source = static_cast<const CtlPicture*>(createParam))
            SetPicture(source);
    }
    void OnDestroy(const CtlMsgHdr*) { HandleCloseSafe(picture.material); }
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
        switch (hdr->msgId) {
        case CTL_MSG_IMAGE:
            ASSERT(msg);
            SetPicture(static_cast<const CtlPicture*>(msg));
            // A new picture can differ in both look and size, so the layer is redrawn and the
            // frame measured again.
            FrameInvalidateLayers(hdr->frameId, 1u << IMAGE_LAYER);
            FrameInvalidateSize(hdr->frameId);
            break;
        case FRAME_MSG_MEASURE:
            *static_cast<FrameMsgMeasure*>(msg)->size = {picture.width, picture.height};
            break;
        case FRAME_MSG_DRAW_BACKGROUND: {
            auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
            // Layer 4 is bit 0x10 of the mask; a rebuild of other layers adds nothing.
            if (picture.material && (rebuild->layers & (1u << IMAGE_LAYER))) {
                const CtlPicture& p = picture;
                FrameRectF box = ClientBox(rebuild);
                // The texture area goes in as corner and extent: u0 0.25 and u1 0.75 give an
                // offset of 0.25 and a width of 0.5.
                FrameContentAddMaterial(hdr->frameId, &box, p.material, {p.u0, p.v0},
                                        {p.u1 - p.u0, p.v1 - p.v0}, IMAGE_LAYER, nullptr);
            }
            break;
        }
        }
    }
};

}  // namespace

int CtlImgProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<ImageControl>(hdr, msg, out);
}
