// The animated selection: a textured ring along the frame's edges whose
// outer half scrolls round it, laid over a selected portrait or swatch.
//
// The ring is two submodels over the same ten vertices: the inner half of
// the art (v 0.5 to 1) stands still, the outer half (v 0 to 0.5) moves by
// the model's texture transform 0, a translation by -offset. A frame timer
// (code 0, about 60 steps a second) advances the offset by the speed times
// the time the step took and keeps it in [0, 1), however long it runs.
//
// The ring's width is a fraction of the frame's width and height. The
// frame system places its content models by their own world transform, so
// the ring is not scaled by a transform: its ten vertices are laid out at
// the frame's size, again only when the size changes.
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grtransform.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uiart.h"

namespace {

constexpr uint32_t RING_ART = 164397;
constexpr unsigned RING_TEXTURE_FLAGS = 32;
constexpr unsigned RING_TEXTURE_OP = 4;
constexpr uint32_t RING_LAYER_FLAGS = 794;
constexpr uint32_t RING_MATERIAL_FLAGS = 480;
constexpr unsigned RING_SORT_ORDER = 15;
constexpr unsigned RING_CONTENT_LAYER = 9;
constexpr uint32_t RING_TIMER = 0;
constexpr float RING_STEP_SECONDS = 0.01666f;

struct AnimSelection {
    float offset = 0;  // in [0, 1)
    float speed;       // texture units a second
    float width;       // of the frame's width and height
    HGrModel model = nullptr;
    FrameSize laidOut = {-1, -1};  // the size the vertices are laid out for
};

HGrMaterial RingMaterial(HGrTexture texture, uint32_t layerFlags) {
    const int transform = 0;
    return GrMaterialCreate(1, &texture, &RING_TEXTURE_OP, &layerFlags, nullptr, &transform, RING_MATERIAL_FLAGS,
                            RING_SORT_ORDER);
}

// The two halves laid out over rect.
void RingGeosets(const AnimSelection& a, FrameSize size, HGrGeoset out[2]) {
    const float rect[4] = {0, 0, size.w, size.h};
    out[0] = UiArtCreateRingGeoset(rect, a.width * size.w, a.width * size.h, 0, 0.5f, 1.0f);
    out[1] = UiArtCreateRingGeoset(rect, a.width * size.w, a.width * size.h, 0, 0.0f, 0.5f);
}

HGrModel RingModel(const AnimSelection& a) {
    HGrTexture texture = UiArtTexture(RING_ART, RING_TEXTURE_FLAGS);
    HGrMaterial materials[2] = {RingMaterial(texture, RING_LAYER_FLAGS),
                                RingMaterial(texture, RING_LAYER_FLAGS | GR_TEXFLAG_TRANSFORM)};
    HGrGeoset geosets[2] = {};
    RingGeosets(a, {1, 1}, geosets);
    HGrModel model = nullptr;
    if (materials[0] && materials[1] && geosets[0] && geosets[1])
        model = GrModelCreate(2, geosets, materials, nullptr, nullptr);
    for (unsigned k = 0; k < 2; ++k) {
        HandleCloseSafe(materials[k]);
        HandleCloseSafe(geosets[k]);
    }
    HandleCloseSafe(texture);
    return model;
}

void ApplyOffset(const AnimSelection& a) {
    if (!a.model)
        return;
    GrTransformPush(GR_TRANSFORM_TEXTURE);
    GrTransformIdentity(GR_TRANSFORM_TEXTURE);
    GrTransformTranslate(GR_TRANSFORM_TEXTURE, {-a.offset, 0, 0});
    GrModelSetTextureTransform(a.model, 0);
    GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
}

void Relayout(AnimSelection* a, FrameSize size) {
    if (!a->model || (size.w == a->laidOut.w && size.h == a->laidOut.h))
        return;
    HGrGeoset geosets[2] = {};
    RingGeosets(*a, size, geosets);
    if (geosets[0] && geosets[1]) {
        GrModelSetGeosets(a->model, 2, geosets);
        a->laidOut = size;
    }
    for (HGrGeoset geoset : geosets)
        HandleCloseSafe(geoset);
}

}  // namespace

float UiCtlAnimSelectionAdvance(float offset, float speed, float elapsed) {
    const float moved = std::fmod(offset + speed * elapsed, 1.0f);
    return moved < 0 ? moved + 1.0f : moved;
}

int UiCtlAnimSelectionProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // Class messages come without a data word.
    auto* a = hdr->param ? reinterpret_cast<AnimSelection*>(*hdr->param) : nullptr;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(hdr->param && !a, "!obj");
        a = new AnimSelection;
        const bool thin = FrameTestStyles(hdr->frameId, UI_CTL_ANIM_SELECTION_STYLE_THIN);
        a->speed = thin ? 0.2f : 0.5f;
        a->width = thin ? 4.0f / 77 : 10.0f / 77;
        a->model = RingModel(*a);
        *hdr->param = reinterpret_cast<uintptr_t>(a);
        ApplyOffset(*a);
        FrameSetTimer(hdr->frameId, RING_TIMER, RING_STEP_SECONDS);
        break;
    }
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (a && a->model && (rebuild->layers & (1u << RING_CONTENT_LAYER))) {
            Relayout(a, {rebuild->width, rebuild->height});
            FrameContentSetModels(hdr->frameId, 1, &a->model, RING_CONTENT_LAYER);
        }
        break;
    }
    case FRAME_MSG_TIMER: {
        const auto* timer = static_cast<const FrameMsgTimer*>(msg);
        if (a && timer->code == RING_TIMER) {
            FrameSetTimer(hdr->frameId, RING_TIMER, RING_STEP_SECONDS);
            a->offset = UiCtlAnimSelectionAdvance(a->offset, a->speed, timer->elapsed);
            ApplyOffset(*a);
            FrameInvalidate(hdr->frameId);
        }
        break;
    }
    case FRAME_MSG_DESTROY:
        if (a) {
            HandleCloseSafe(a->model);
            delete a;
            *hdr->param = 0;
        }
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
