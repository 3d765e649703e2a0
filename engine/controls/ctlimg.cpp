// The image and image-list controls. The image control fits its picture
// to the frame by its style and remembers where the whole image lay at the
// last draw, so points map between the frame and the image; the image-list
// control shows one cell of a frame image list.
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/gr/gr.h"

namespace {

// Both controls draw on this one layer. The same number serves as a bit, 1 << 5, when a layer is
// invalidated and when a draw message says which layers are wanted, so the two uses have to stay
// in step.
constexpr unsigned IMG_IMAGE_LAYER = 5;

// A press, the mouse entering or leaving and a drag ending go to the
// parent; true when msgId is one of them.
bool NotifyMouse(const CtlMsgHdr* hdr, void* msg) {
    uint32_t notify;
    switch (hdr->msgId) {
    case FRAME_MSG_MOUSE_DOWN:
        notify = CTLIMG_NOTIFY_PRESSED;
        break;
    case FRAME_MSG_MOUSE_OVER:
        notify = CTLIMG_NOTIFY_HOVER;
        break;
    case FRAME_MSG_DRAG_END:
        notify = CTLIMG_NOTIFY_DRAG_ENDED;
        break;
    default:
        return false;
    }
    FrameNotifyParent(hdr->frameId, notify, msg, nullptr);
    return true;
}

// Where the quad goes, which part of the texture it shows, and where the
// whole image lies. Content coordinates run up from the frame's bottom
// edge, and the texture's origin is the image's top-left.
struct Fit {
    // For the cover styles the quad stays the frame and drawn can reach past it; for contain and
    // stretch the two are equal. Points are mapped through drawn, so it has to describe the uncut
    // image even where the quad shows a part of it.
    FrameRectF quad;
    FramePoint texPos, texSize;
    FrameRectF drawn;
};

// Compares the two aspect ratios to find the side that limits the fit, then either cuts the
// texture window (cover) or shrinks the quad (contain). The cover bits are tested first and win
// over contain; with no style bit the initial stretch values are returned.
Fit FitPicture(uint32_t styles, const CtlPicture& picture, float w, float h) {
    FramePoint extent{picture.extentU, picture.extentV};
    Fit fit{{0, 0, w, h}, {picture.originU, picture.originV}, extent, {0, 0, w, h}};
    // A picture or frame without area has no aspect ratio: it is stretched.
    if (!(picture.width > 0 && picture.height > 0 && w > 0 && h > 0))
        return fit;
    float imageAspect = picture.width / picture.height, frameAspect = w / h;
    bool wider = imageAspect >= frameAspect;
    if (styles & (CTLIMG_STYLE_COVER | CTLIMG_STYLE_COVER_TOP_LEFT)) {
        bool centred = styles & CTLIMG_STYLE_COVER;
        if (wider) {
            // A 200x100 image in a 64x64 frame has aspects 2 and 1, so half the extent is shown.
            // The whole image would be 128 wide: centred, the window starts at 0.25 and drawn runs
            // from -32 to 96; otherwise it runs from 0 to 128.
            fit.texSize.x = extent.x * frameAspect / imageAspect;
            float width = h * imageAspect;
            if (centred) {
                fit.texPos.x += (extent.x - fit.texSize.x) / 2;
                fit.drawn = {(w - width) / 2, 0, (w + width) / 2, h};
            } else {
                fit.drawn = {0, 0, width, h};
            }
        } else {
            // The same cut on the other axis. A 100x200 image in a 64x64 frame shows half the
            // texture's height and lies 128 high, from -32 to 96 when centred and from -64 to 64
            // when its top is kept.
            fit.texSize.y = extent.y * imageAspect / frameAspect;
            float height = w / imageAspect;
            if (centred) {
                fit.texPos.y += (extent.y - fit.texSize.y) / 2;
                fit.drawn = {0, (h - height) / 2, w, (h + height) / 2};
            } else {
                fit.drawn = {0, h - height, w, h};  // the image's top stays at the frame's top
            }
        }
    } else if (styles & CTLIMG_STYLE_CONTAIN) {
        if (wider) {
            float height = h * frameAspect / imageAspect;
            fit.quad = {0, (h - height) / 2, w, (h + height) / 2};
        } else {
            float width = w * imageAspect / frameAspect;
            fit.quad = {(w - width) / 2, 0, (w + width) / 2, h};
        }
        fit.drawn = fit.quad;
    }
    return fit;
}

// Keeps the picture between messages and fits it anew at each draw. Only Draw writes the rectangle
// that the two mapping messages read, so after a new picture or size they answer for the previous
// draw until the next one has run.
struct ImageControl : CCtlInstance {
    CtlPicture picture{};
    FrameRectF drawn{};
    std::vector<CtlImgTexTransform> transforms;

    // The struct copy brings in the caller's handle, which is then replaced by a duplicate, so
    // that closing it later releases the control's own reference. The size is invalidated as well
    // because measuring uses the picture's natural size.
    void SetPicture(uint32_t frameId, const CtlPicture& source) {
        HandleCloseSafe(picture.material);
        picture = source;
        if (source.material)
            picture.material = HandleDuplicate(source.material);
        FrameInvalidateLayers(frameId, 1u << IMG_IMAGE_LAYER);
        FrameInvalidateSize(frameId);
    }

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        FrameSetMouseFlags(hdr->frameId, 0, FRAME_MOUSE_ALL);
        if (auto* source = static_cast<const CtlPicture*>(createParam))
            SetPicture(hdr->frameId, *source);
    }
    void OnDestroy(const CtlMsgHdr*) { HandleCloseSafe(picture.material); }

    void Draw(const CtlMsgHdr* hdr, const FrameMsgRebuild* rebuild) {
        if (!picture.material || !(rebuild->layers & (1u << IMG_IMAGE_LAYER)))
            return;
        Fit fit = FitPicture(hdr->styles, picture, rebuild->width, rebuild->height);
        drawn = fit.drawn;
        HGrModel model = nullptr;
        // A model is asked for only when there are transforms to put on it; otherwise the null
        // pointer passed here leaves model null and the function ends after drawing.
        FrameContentAddMaterial(hdr->frameId, &fit.quad, picture.material, fit.texPos,
                                fit.texSize, IMG_IMAGE_LAYER, transforms.empty() ? nullptr : &model);
        if (!model)
            return;
        for (const CtlImgTexTransform& t : transforms) {
            GrTransformIdentity(GR_TRANSFORM_TEXTURE);
            GrTransformAxes(GR_TRANSFORM_TEXTURE, t.axes[0], t.axes[1], t.axes[2]);
            GrModelSetTextureTransform(model, t.stage);
        }
        HandleClose(model);
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
        if (NotifyMouse(hdr, msg))
            return;
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND:
            Draw(hdr, static_cast<const FrameMsgRebuild*>(msg));
            break;
        case FRAME_MSG_MEASURE: {
            // The natural size, scaled down to fit the width and then the height.
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            FrameSize size{picture.width, picture.height};
            if (size.w > measure->availWidth) {
                // The height has to be scaled before the width is overwritten, as the ratio needs
                // the old width. A 200x100 picture given 300x40 passes this step unchanged and is
                // then scaled by 0.4 to 80x40.
                size.h *= measure->availWidth / size.w;
                size.w = measure->availWidth;
            }
            if (size.h > measure->availHeight) {
                size.w *= measure->availHeight / size.h;
                size.h = measure->availHeight;
            }
            *measure->size = size;
            break;
        }
        // Image y runs down and frame y runs up, hence the 1 - y. With drawn at (0, 16) to (64,
        // 48), image point (0, 0) gives (0, 48), the top-left corner.
        case CTLIMG_MSG_TO_FRAME: {
            auto* point = static_cast<const CtlImgPoint*>(msg);
            ASSERT(point && point->out);
            *point->out = {point->x * (drawn.x1 - drawn.x0) + drawn.x0,
                           (1 - point->y) * (drawn.y1 - drawn.y0) + drawn.y0};
            break;
        }
        case CTLIMG_MSG_TO_IMAGE: {
            auto* point = static_cast<const CtlImgPoint*>(msg);
            ASSERT(point && point->out);
            float dw = drawn.x1 - drawn.x0, dh = drawn.y1 - drawn.y0;
            // Besides the time before the first draw, this keeps a rectangle without width or
            // height from being divided by.
            if (dw == 0 || dh == 0)
                *point->out = {0, 0};  // not drawn yet
            else
                *point->out = {(point->x - drawn.x0) / dw, 1 - (point->y - drawn.y0) / dh};
            break;
        }
        case CTL_MSG_IMAGE:
            ASSERT_TEXT(msg, "prop");
            SetPicture(hdr->frameId, *static_cast<const CtlPicture*>(msg));
            break;
        case CTLIMG_MSG_SET_TRANSFORMS: {
            auto* set = static_cast<const CtlImgTexTransforms*>(msg);
            ASSERT(set && (!set->count || set->records));
            transforms.assign(set->records, set->records + set->count);
            FrameInvalidateLayers(hdr->frameId, 1u << IMG_IMAGE_LAYER);
            break;
        }
        }
    }
};

struct ImageListControl : CCtlInstance {
    HFrameImageList list = nullptr;
    intptr_t index = -1;

    bool Showing() const { return list && index != -1; }
    void Set(uint32_t frameId, const CtlImageListRef& image) {
        ASSERT_TEXT(image.list, "image.imageList");
        // The new reference is taken before the old one is given up, so setting the list already
        // held cannot release it in between.
        HFrameImageList old = list;
        list = HandleDuplicate(image.list);
        HandleCloseSafe(old);
        index = image.index;
        FrameInvalidateLayers(frameId, 1u << IMG_IMAGE_LAYER);
    }

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        FrameSetMouseFlags(hdr->frameId, 0, FRAME_MOUSE_ALL);
        if (auto* image = static_cast<const CtlImageListRef*>(createParam))
            Set(hdr->frameId, *image);
    }
    void OnDestroy(const CtlMsgHdr*) { HandleCloseSafe(list); }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        if (NotifyMouse(hdr, msg))
            return;
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND: {
            auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            if (Showing() && (rebuild->layers & (1u << IMG_IMAGE_LAYER))) {
                FrameRectF box{0, 0, rebuild->width, rebuild->height};
                FrameContentAddImage(hdr->frameId, &box, list, unsigned(index), IMG_IMAGE_LAYER,
                                     nullptr);
            }
            break;
        }
        case FRAME_MSG_MEASURE:
            if (Showing()) {
                FramePoint dims = FrameImageListGetDims(list);
                *static_cast<FrameMsgMeasure*>(msg)->size = {dims.x, dims.y};
            }
            break;
        case 70: {
            ASSERT_TEXT(out, "image");
            auto* image = static_cast<CtlImageListRef*>(out);
            image->list = list ? HandleDuplicate(list) : nullptr;
            image->index = index;
            break;
        }
        case 71:
            // An index of -1 goes out as the largest word, and message 72 turns that word back
            // into -1.
            ASSERT_TEXT(out, "imageIndex");
            *static_cast<uintptr_t*>(out) = uintptr_t(index);
            break;
        case 72:
            ASSERT_TEXT(list, "m_imageList");
            index = intptr_t(reinterpret_cast<uintptr_t>(msg));
            FrameInvalidateLayers(hdr->frameId, 1u << IMG_IMAGE_LAYER);
            break;
        case 73:
            ASSERT(msg);
            Set(hdr->frameId, *static_cast<const CtlImageListRef*>(msg));
            break;
        }
    }
};

static_assert(sizeof(CtlImageListRef) == 2 * sizeof(uintptr_t),
              "the list and index travel as the pair of words of CtlSendPair73");

}  // namespace

int CtlImgProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<ImageControl>(hdr, msg, out);
}

void CtlImgSetMaterial(uint32_t frameId, HGrMaterial material, FrameSize naturalSize,
                       FramePoint extent, FramePoint origin) {
    // The fields are filled by position and are mostly plain floats, so a changed order would
    // still compile: extent, then origin, then natural size. The record lives on the stack;
    // SetPicture copies it before the handler returns.
    CtlPicture picture{material, extent.x, extent.y, origin.x,
                       origin.y, naturalSize.w, naturalSize.h};
    FrameSendMsg(frameId, CTL_MSG_IMAGE, &picture, nullptr);
}

int CtlImageListProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<ImageListControl>(hdr, msg, out);
}
