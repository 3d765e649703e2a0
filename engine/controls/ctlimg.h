// The image and image-list controls: pictures that other controls and
// screens place. Neither names a base class, and both are transparent to
// the mouse until their creator sets mouse flags on them; then a press, the
// mouse entering or leaving and a drag ending reach the parent as
// CTLIMG_NOTIFY_PRESSED, CTLIMG_NOTIFY_HOVER and CTLIMG_NOTIFY_DRAG_ENDED
// with the frame system's record as data.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

// The image control (CtlImgProc): one material, or the part of it from the
// texture origin over the texture extent, fitted to the frame by the style.
// Creation value: a CtlPicture, or null.
enum : uint32_t {
    CTLIMG_STYLE_COVER = 0x2000,           // fills the frame; the overflow cut from both sides
    CTLIMG_STYLE_COVER_TOP_LEFT = 0x4000,  // fills it; the cut from the right or bottom only
    CTLIMG_STYLE_CONTAIN = 0x8000,         // the whole image, centred, at its aspect ratio
};

// The picture of an image control. The control takes a reference of its
// own on the material; a null material draws nothing.
struct CtlPicture {
    HGrMaterial material;
    float extentU, extentV;  // the part of the texture shown, in texture coordinates
    float originU, originV;
    float width, height;     // the natural size
};

// A point in and its mapping out (messages 70 and 71).
struct CtlImgPoint {
    float x, y;
    FramePoint* out;
};

// A texture transform applied to the drawn quad: the texture stage and the
// three rows of GrTransformAxes.
struct CtlImgTexTransform {
    uint32_t stage;
    float axes[3][4];
};
struct CtlImgTexTransforms {
    uint32_t count;
    const CtlImgTexTransform* records;
};

enum : uint32_t {
    CTLIMG_MSG_TO_FRAME = 70,       // CtlImgPoint {u, v}: image to frame coordinates
    CTLIMG_MSG_TO_IMAGE = 71,       // CtlImgPoint {x, y}: frame to image coordinates
    CTL_MSG_IMAGE = 72,             // CtlPicture
    CTLIMG_MSG_SET_TRANSFORMS = 73,  // CtlImgTexTransforms, copied
};
enum : uint32_t {
    CTLIMG_NOTIFY_HOVER = FRAME_NOTIFY_EX,
    CTLIMG_NOTIFY_PRESSED = FRAME_NOTIFY_EX + 1,
    CTLIMG_NOTIFY_DRAG_ENDED = FRAME_NOTIFY_EX + 2,
};

int CtlImgProc(const FrameMsgHdr* hdr, void* msg, void* out);
void CtlImgSetMaterial(uint32_t frameId, HGrMaterial material, FrameSize naturalSize,
                       FramePoint extent, FramePoint origin);

// The image-list control (CtlImageListProc): one image of a frame image
// list at the frame's size. The list and index travel as a pair of words
// (CtlImageListRef): the creation value (or null), message 73 (set, the
// list asserted non-null) and message 70 (query: a new reference on the
// list, which the caller closes). Message 71 answers the index, message 72
// sets it (a list must be set). Index -1 shows nothing.
struct CtlImageListRef {
    HFrameImageList list;
    intptr_t index;
};

int CtlImageListProc(const FrameMsgHdr* hdr, void* msg, void* out);
