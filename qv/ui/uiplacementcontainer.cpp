/*
 * Places child frames by anchor flags derived from where the container lies in its own parent. A
 * finished layout yields the flags, which stay in the frame's data word; when they change, another
 * layout is requested, and the rectangle message places the children by the stored word. The owner
 * manages children through three messages, which return 1 and skip the default procedure.
 */
#include "qv/ui/uiplacementcontainer.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/ui/uistart.h"

namespace {

constexpr uint32_t PLACE_LEFT = 0x2, PLACE_RIGHT = 0x8;
constexpr uint32_t PLACE_LOW = 0x4, PLACE_HIGH = 0x10;
constexpr uint32_t PLACE_CHILD_STYLES = FRAME_STYLE_PARENT_LAYOUT | FRAME_STYLE_PARENT_SIZE;

// Where a child of extent `child` goes in `avail` by the flags of one axis.
float PlaceAlign(uint32_t anchors, uint32_t nearFlag, uint32_t farFlag, float avail, float child) {
    // The near flag is tested first, so it wins if both are set. With 200 available and a child of
    // 100, near gives 0, far gives 100 and neither gives 50.
    if (anchors & nearFlag)
        return 0;
    if (anchors & farFlag)
        return avail - child;
    return avail / 2 - child / 2;
}

void PlaceChildren(uint32_t frameId, uint32_t anchors, float w, float h) {
    for (uint32_t child = FrameGetRelative(frameId, FRAME_REL_FIRST_CHILD, 0); child;
         child = FrameGetRelative(frameId, FRAME_REL_NEXT_CHILD, child)) {
        // Each child is measured against the whole container and placed on its own, so siblings
        // with the same anchors can overlap.
        const FrameSize size = FrameCalcSize(child, {w, h});
        FrameSetPosition(child,
                         {PlaceAlign(anchors, PLACE_LEFT, PLACE_RIGHT, w, size.w),
                          PlaceAlign(anchors, PLACE_LOW, PLACE_HIGH, h, size.h)},
                         size);
    }
}

uint32_t PlaceChildOf(uint32_t frameId, const void* msg) {
    return FrameGetChild(frameId, *static_cast<const uint32_t*>(msg));
}

}  // namespace

int UiPlacementContainerProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        FrameSetMouseFlags(hdr->frameId, 0, 0xFFFFFFFF);
        break;
    case FRAME_MSG_LAYOUT_DONE: {
        auto* done = static_cast<const FrameMsgLayoutDone*>(msg);
        const float position[2] = {done->x, done->y};
        const float size[2] = {done->width, done->height};
        const float parent[2] = {done->parentWidth, done->parentHeight};
        const uint32_t anchors = UiPlacementAnchor(position, size, parent, 0);
        // Without this comparison each finished layout would ask for another one, even when the
        // anchors stay the same.
        if (anchors != *hdr->param) {
            *hdr->param = anchors;
            FrameRequestLayout(hdr->frameId);
        }
        break;
    }
    case FRAME_MSG_RECT_CHANGED: {
        auto* rc = static_cast<const FrameMsgRectChanged*>(msg);
        PlaceChildren(hdr->frameId, uint32_t(*hdr->param), rc->clientWidth, rc->clientHeight);
        break;
    }
    case FRAME_MSG_MEASURE: {
        // Claims all the space offered, whatever the children measure.
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        *measure->size = FrameSize{measure->availWidth, measure->availHeight};
        return 0;
    }
    case UI_PLACEMENT_MSG_CREATE_CHILD: {
        auto* child = static_cast<const UiPlacementChild*>(msg);
        const uint32_t id = FrameCreate(hdr->frameId, child->styles | PLACE_CHILD_STYLES,
                                        child->childCode, child->proc, child->createParam);
        if (out)
            *static_cast<uint32_t*>(out) = id;
        return 1;
    }
    case UI_PLACEMENT_MSG_DESTROY_CHILD: {
        // The code is resolved among direct children; one that matches none gives 0 and trips the
        // assert.
        const uint32_t item = PlaceChildOf(hdr->frameId, msg);
        ASSERT_TEXT(item, "itemFrame");
        FrameDestroy(item);
        return 1;
    }
    case UI_PLACEMENT_MSG_GET_CHILD: {
        const uint32_t item = PlaceChildOf(hdr->frameId, msg);
        ASSERT_TEXT(item, "itemFrame");
        *static_cast<uint32_t*>(out) = item;
        return 1;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

uint32_t UiPlacementContainerGetItem(uint32_t containerId, uint32_t childCode) {
    return containerId ? FrameGetChild(containerId, childCode) : 0;
}
