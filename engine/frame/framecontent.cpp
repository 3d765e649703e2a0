// Content layers: what a frame shows, as graphics models in ten layers that
// are rebuilt on demand, first in first out, at the next render. Also the
// frame's opacity with its fades, the darkening shade behind modal frames
// and the blinking caret layer of the key-focus frame.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grmatrix.h"
#include "engine/gr/grtransform.h"

namespace {

// FrameContentAddModels hides models added here unless their frame's content is s_keyContent and
// the caret is in its visible phase.
constexpr unsigned CARET_LAYER = 7;
constexpr float CARET_BLINK_SECONDS = 0.5f;
// ShadeSetAlpha multiplies the time left by 4, the reciprocal of this value, so the two must
// change together.
constexpr float SHADE_SECONDS = 0.25f;
// Opacity is inherited from the parents only up to the nearest frame with one of these styles.
constexpr uint32_t TOP_LEVEL_STYLES = FRAME_STYLE_POPUP | FRAME_STYLE_OVERLAY;
// Layers clipped to the whole frame rectangle; the others to the client.
constexpr uint32_t FRAME_AREA_LAYERS = 0x20F;

CList<FrameContent> s_rebuild(ListLinkOffsetOf<FrameContent, &FrameContent::rebuildLink>());
// This list and s_destroys thread through the same fadeLink, so a content sits in at most one of
// them, and putting it in one takes it out of the other.
CList<FrameContent> s_fades(ListLinkOffsetOf<FrameContent, &FrameContent::fadeLink>());
CList<FrameContent> s_destroys(ListLinkOffsetOf<FrameContent, &FrameContent::fadeLink>());
// Holds the shades that are still darkening; FrameContentUpdate unlinks a shade once it has
// reached its final alpha.
CList<FrameShade> s_shades(ListLinkOffsetOf<FrameShade, &FrameShade::link>());
HGrMaterial s_material;        // the shade material, shared by every shade
// Counts the shades that use s_material: the first modal frame creates the material and the last
// one destroyed closes it.
unsigned s_materialRefs;
uint32_t s_layerInvalid;       // the layers being rebuilt, 0 outside a rebuild
float s_blinkTimer;
bool s_caretVisible = true;
FrameContent* s_keyContent;    // the key-focus frame's content
// FrameContentUpdate steps this once per call and stamps it on the records it rebuilds, which is
// how it recognises a record already handled in the same update.
uint32_t s_updateSerial = 1;

unsigned AlphaOf(float opacity) {
    return unsigned(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 255));
}

// Multiplies the frame's own opacity with those above it, up to and including the first popup or
// overlay. A frame at 0.5 under a parent at 0.5 gives 0.25; if the frame is itself a popup, the
// walk stops there and gives 0.5.
float EffectiveOpacity(const CFrame* frame) {
    float x = 1;
    for (const CFrame* walk = frame; walk; walk = walk->Parent()) {
        x *= walk->content.opacity;
        if (walk->styles & TOP_LEVEL_STYLES)
            break;
    }
    return std::clamp(x, 0.0f, 1.0f);
}

void ShadeSetAlpha(FrameShade* shade) {
    if (!shade->model)
        return;
    // Eases out: c falls from 1 to 0 over SHADE_SECONDS and is squared. At t = 0 the alpha is 0,
    // at 0.125 c is 0.5 and the opacity 0.15 (alpha 38), and from 0.25 on it stays at 0.2 (alpha
    // 51).
    float c = std::max(0.0f, (SHADE_SECONDS - shade->t) * 4);
    GrModelSetAlpha(shade->model, AlphaOf(0.2f - 0.2f * c * c));
}

void EnableLayer(FrameContent& content, unsigned layer, bool on) {
    for (HGrModel model : content.layers[layer])
        GrModelSetVisible(model, on ? 1 : 0);
}

// Closes the one reference the layer holds for each entry. An empty layer returns early, so the
// cached command list is not disturbed for nothing.
void ReleaseLayer(CFrame* frame, CArray<HGrModel>& layer) {
    if (!layer.Count())
        return;
    // The command list marks the models it lists: it lets go first.
    FrameCacheInvalidateContent(frame);
    for (unsigned i = layer.Count(); i-- > 0;)
        HandleClose(layer[i]);
    layer.Free();
}

// Layer bits add up until Rebuild takes them, so several calls before a render cost one rebuild.
// Passing ~0u also sets bits above the ten layers; Rebuild masks them off.
void Invalidate(CFrame* frame, uint32_t layers) {
    frame->content.invalidLayers |= layers;
    s_rebuild.InsertTail(&frame->content);  // moves it to the end when queued
}

// Queues a parent before its children, and since the queue runs first in first out they are also
// rebuilt in that order.
void InvalidateSubtree(CFrame* frame) {
    Invalidate(frame, ~0u);
    for (CFrame* child = FrameRelative(frame, FRAME_REL_FIRST_CHILD, nullptr); child;
         child = FrameRelative(frame, FRAME_REL_NEXT_CHILD, child))
        InvalidateSubtree(child);
}

// Places a model at the frame's client corner. The turn or scale its
// builder gave its transform 0 (a vertical bar is built turned and turned
// back) stays; where it stands is the corner's alone, so placing it again
// (the frame moved, the model is shown again in a rebuilt layer) only moves
// it. A model never given a transform stands unturned.
void PlaceModel(HGrModel model, FramePoint corner) {
    // The model's own matrix can only be read back through the current world transform, so it is
    // loaded there, edited and stored again. This leaves the world transform changed, and
    // SetLayerTransforms resets it when it is done.
    GrModelApplyTransform(model, 0);
    GrMatrix m = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
    // An all-zero upper 3x3 part is taken to mean that no transform was ever set. Using it as it
    // is would collapse the model to a point, so identity replaces it.
    bool none = true;
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j)
            none = none && m.m[i][j] == 0;
    if (none)
        GrMatrixIdentity(&m);
    // The position is overwritten, not added to, which is what makes placing a model twice
    // harmless.
    m.m[0][3] = corner.x;
    m.m[1][3] = corner.y;
    m.m[2][3] = 0;
    GrTransformSet(GR_TRANSFORM_WORLD, m);
    GrModelSetTransform(model, 0);
}

// Places the models of the layers at the frame's client corner, snapped to
// whole pixels.
void SetLayerTransforms(CFrame* frame, uint32_t layers) {
    const FramePoint corner = FrameSnapPoint({frame->rect.client.x0, frame->rect.client.y0});
    FrameContent& content = frame->content;
    for (unsigned layer = 0; layer < content.layerCount; ++layer) {
        if (!(layers & (1u << layer)))
            continue;
        for (HGrModel model : content.layers[layer])
            PlaceModel(model, corner);
    }
    // The shade is not an entry of the layer arrays, so it has to be placed separately, together
    // with layer 0.
    if ((layers & 1) && content.shade && content.shade->model)
        PlaceModel(content.shade->model, corner);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
}

// Follows the same order as ReleaseLayer: the command list lets go of the model before its handle
// is closed.
void ReleaseShadeModel(CFrame* frame, FrameShade* shade) {
    if (shade->model) {
        FrameCacheInvalidateContent(frame);
        HandleClose(shade->model);
        shade->model = nullptr;
    }
}

void BuildShadeModel(CFrame* frame) {
    FrameShade* shade = frame->content.shade;
    ReleaseShadeModel(frame, shade);
    const FrameRectF& root = FrameGetRoot()->rect.frame;
    const FrameRectF& client = frame->rect.client;
    // The shade covers the whole root, but its model is placed at the client corner, so the root
    // is expressed relative to that corner. With a root of 0,0 to 1024,768 and a client corner at
    // 100,50 the quad runs from -100,-50 to 924,718.
    FrameRectF rect{root.x0 - client.x0, root.y0 - client.y0, root.x1 - client.x0,
                    root.y1 - client.y0};
    shade->model = FrameModelQuad(rect, {0, 0}, {1, 1}, s_material);
    // A model rebuilt after the darkening has ended gets no more updates from s_shades, so its
    // alpha must be set here from the time already elapsed.
    ShadeSetAlpha(shade);
}

// Drops the invalid layers, lets the frame's handlers fill them again through
// FrameContentAddModels, then places the new models. Handlers may destroy the frame, so its id is
// validated after each message before the frame or its content is touched again.
void Rebuild(CFrame* frame) {
    FrameContent& content = frame->content;
    const FrameRect& r = frame->rect;
    // Everything from the client rectangle's corner, where the models are
    // placed: the client's size and rectangle, and the frame around it.
    float w = r.client.x1 - r.client.x0, h = r.client.y1 - r.client.y0;
    // For a client of 10,20 to 110,70 inside a frame of 5,5 to 115,75, the frame rectangle becomes
    // -5,-15 to 105,55 and the client rectangle 0,0 to 100,50.
    FrameMsgRebuild record{0, w, h,
                           {r.frame.x0 - r.client.x0, r.frame.y0 - r.client.y0,
                            r.frame.x1 - r.client.x0, r.frame.y1 - r.client.y0},
                           {0, 0, w, h}};
    // The record has already left s_rebuild, so it takes another Invalidate, such as the one from
    // a state or size change, to bring it back here.
    if (!FrameShownInTree(frame) || w <= 0 || h <= 0) {
        // Nothing to show: the bits stay, so it is rebuilt once visible.
        content.Release();
        if (content.shade)
            ReleaseShadeModel(frame, content.shade);
        return;
    }
    uint32_t invalid = content.invalidLayers;
    for (unsigned layer = FRAME_CONTENT_LAYERS; layer-- > 0;)
        if (invalid & (1u << layer))
            ReleaseLayer(frame, content.layers[layer]);
    // Opens these layers for adding: FrameContentAddModels asserts that its layer is among them.
    s_layerInvalid = invalid & ((1u << FRAME_CONTENT_LAYERS) - 1);
    // Cleared before the handlers run, so bits found set afterwards come from a handler
    // invalidating its own frame while drawing. Those bits are logged below and wait for the next
    // update.
    content.invalidLayers = 0;
    record.layers = s_layerInvalid;
    uint32_t id = frame->Id();
    bool alive = true;
    // Only a rebuild of layer 0 renews the shade and sends FRAME_MSG_DRAW_CONTENT; the background
    // message goes out whichever layers are rebuilt.
    if (s_layerInvalid & 1) {
        if (content.shade)
            BuildShadeModel(frame);
        FrameMsgDraw draw{0, 0,
                          {record.frameRect.x0 - record.clientRect.x0,
                           record.frameRect.y0 - record.clientRect.y0,
                           record.frameRect.x1 - record.clientRect.x0,
                           record.frameRect.y1 - record.clientRect.y0},
                          0, nullptr};
        FrameSendInternal(frame, FRAME_MSG_DRAW_CONTENT, &draw, nullptr);
        alive = CMsg::Validate(id);
    }
    if (alive) {
        FrameSendInternal(frame, FRAME_MSG_DRAW_BACKGROUND, &record, nullptr);
        alive = CMsg::Validate(id);
    }
    if (alive) {
        SetLayerTransforms(frame, s_layerInvalid);
        if (content.invalidLayers)
            LogMsg(1, "Frame: Cyclical model invalidation detected (layers:%u)",
                   content.invalidLayers);
    }
    s_layerInvalid = 0;
}

// Applies opacity x to the frame and its subtree; popups and overlays under
// it keep their own.
void ApplyOpacity(CFrame* frame, float x) {
    unsigned alpha = AlphaOf(x);
    // Acts only when the transparent state disagrees with the new alpha, so a fade changes the
    // state when it reaches or leaves zero and not on each step.
    if ((alpha == 0) != frame->Test(FRAME_STATE_TRANSPARENT))
        FrameSetState(frame, 0, 0, FRAME_STATE_TRANSPARENT);
    uint32_t id = frame->Id();
    // Such a frame is told the combined opacity and its models are left alone here;
    // FrameContentAddModels likewise skips them.
    if (frame->Test(FRAME_STATE_OWN_OPACITY)) {
        FrameSendInternal(frame, FRAME_MSG_OPACITY, &x, nullptr);
        if (!CMsg::Validate(id))
            return;
    } else {
        for (unsigned layer = 0; layer < frame->content.layerCount; ++layer)
            for (HGrModel model : frame->content.layers[layer])
                GrModelSetAlpha(model, alpha);
    }
    // The children are gathered as ids first, because an opacity handler further down may destroy
    // siblings or this frame and break a walk over the live tree.
    std::vector<uint32_t> children;
    for (CFrame* child = FrameRelative(frame, FRAME_REL_FIRST_CHILD, nullptr); child;
         child = FrameRelative(frame, FRAME_REL_NEXT_CHILD, child))
        if (!(child->styles & TOP_LEVEL_STYLES))
            children.push_back(child->Id());
    for (uint32_t childId : children) {
        if (!CMsg::Validate(childId))
            continue;
        CFrame* child = FrameFromId(childId);
        // x already holds the product of everything above, so one multiplication per child gives
        // the same result as EffectiveOpacity.
        ApplyOpacity(child, child->content.opacity * x);
        if (!CMsg::Validate(id))
            return;
    }
}

void ApplyEffective(CFrame* frame) {
    ApplyOpacity(frame, EffectiveOpacity(frame));
}

// The elapsed time at which a fade shows the current opacity, so a fade
// started part way keeps the speed of the full one.
float ProportionalElapsed(const FrameContent& content) {
    // Inverts the interpolation in FrameContentUpdate: a fade from 0 to 1 over 2 seconds that
    // stands at 0.25 has elapsed 0.5. An opacity short of the source gives a negative time, so a 2
    // second fade from 0.5 to 1 that stands at 0 starts at -2. Equal ends would divide by zero,
    // and the full duration returned instead lets the fade finish at the next update.
    if (content.duration > 0 && content.targetOpacity != content.sourceOpacity)
        return content.duration * (content.opacity - content.sourceOpacity) /
               (content.targetOpacity - content.sourceOpacity);
    return content.duration;
}

// Frame id 0 asserts here, unlike in the opacity and invalidate calls, which go through
// FrameLookupOrRoot. Callers must handle a null result.
CFrame* LookupContent(uint32_t frameId, unsigned layer) {
    ASSERT_TEXT(frameId, "frameId");
    ASSERT_TEXT(layer < FRAME_CONTENT_LAYERS, "layer < FRAME_CONTENT_LAYERS");
    return FrameLookup(frameId);
}

// Adds a model built for the frame: the layer takes it over, or with
// outModel the caller keeps the creation reference and the layer adds one.
void AddBuilt(CFrame* frame, HGrModel model, unsigned layer, HGrModel* outModel) {
    FrameContentAddModels(frame, 1, &model, layer, outModel == nullptr);
    if (outModel)
        *outModel = model;
}

bool ArtDimsValid(FramePoint artDims) {
    // A power of two shares no bits with the number below it: 256 & 255 is 0, while 96 & 95 is 64.
    // Fractions and values below 1 fail the other two tests.
    auto pow2 = [](float v) {
        unsigned u = unsigned(v);
        return v >= 1 && float(u) == v && !(u & (u - 1));
    };
    ASSERT_TEXT(pow2(artDims.x), "MathIsPow2(artDims.x)");
    ASSERT_TEXT(pow2(artDims.y), "MathIsPow2(artDims.y)");
    ASSERT_TEXT(artDims.x >= artDims.y, "artDims.x >= artDims.y");
    return true;
}

}  // namespace

// Frees the models only; the shade, the invalid bits and layerCount stay as they are.
void FrameContent::Release() {
    for (unsigned layer = FRAME_CONTENT_LAYERS; layer-- > 0;)
        ReleaseLayer(frame, layers[layer]);
}

void FrameContentInit(CFrame* frame) {
    FrameContent& content = frame->content;
    // Must be set before the record is queued, because FrameContentUpdate finds the frame through
    // it.
    content.frame = frame;
    Invalidate(frame, ~0u);
    if (frame->styles & FRAME_STYLE_MODAL) {
        if (!s_materialRefs++) {
            ASSERT_TEXT(!s_material, "!s_material");
            // The texture is opaque black; how dark the shade looks comes entirely from the model
            // alpha set by ShadeSetAlpha.
            HGrTexture texture = GrTextureCreateSolidColorFlags(0xFF000000, 0);
            const unsigned ops[1] = {7}, flags[1] = {18};
            s_material = GrMaterialCreate(1, &texture, ops, flags, nullptr, nullptr, 0x3E0, 10);
            HandleClose(texture);
        }
        content.shade = new FrameShade;
        s_shades.InsertTail(content.shade);
    }
}

// The content must leave every list and s_keyContent before its memory goes, or the next
// FrameContentUpdate would follow a dangling pointer.
void FrameContentDestroy(CFrame* frame) {
    FrameContent& content = frame->content;
    content.Release();
    if (FrameShade* shade = content.shade) {
        ReleaseShadeModel(frame, shade);
        ASSERT_TEXT(s_material, "s_material");
        if (!--s_materialRefs) {
            HandleClose(s_material);
            s_material = nullptr;
        }
        shade->link.Unlink();
        delete shade;
        content.shade = nullptr;
    }
    // Takes the content out of s_fades or s_destroys, whichever holds it, since both use this
    // link.
    content.fadeLink.Unlink();
    content.rebuildLink.Unlink();
    if (s_keyContent == &content)
        s_keyContent = nullptr;
}

// Appends to the layer and never replaces what is there. With takeOwnership the caller's
// references pass to the layer; without it each handle is duplicated and the caller still has to
// close its own.
void FrameContentAddModels(CFrame* frame, unsigned count, const HGrModel* models, unsigned layer,
                           bool takeOwnership) {
    ASSERT_TEXT(count, "modelCount");
    ASSERT_TEXT(models, "models");
    ASSERT(layer < FRAME_CONTENT_LAYERS);
    FrameContent& content = frame->content;
    content.layerCount = std::max(content.layerCount, layer + 1);
    CArray<HGrModel>& array = content.layers[layer];
    array.SetChunk(16);
    // Marks where the new models start, so that alpha and visibility below touch just those and
    // not the ones already in the layer.
    unsigned first = array.Count();
    for (unsigned i = 0; i < count; ++i)
        array.Add(takeOwnership ? models[i] : HandleDuplicate(models[i]));
    if (!frame->Test(FRAME_STATE_OWN_OPACITY)) {
        // ApplyOpacity runs only when an opacity changes, so models added later must pick up the
        // current value here.
        unsigned alpha = AlphaOf(EffectiveOpacity(frame));
        if (alpha != 255)
            for (unsigned i = first; i < array.Count(); ++i)
                GrModelSetAlpha(array[i], alpha);
    }
    FrameCacheInvalidateContent(frame);
    if (layer == CARET_LAYER && (s_keyContent != &content || !s_caretVisible))
        for (unsigned i = first; i < array.Count(); ++i)
            GrModelSetVisible(array[i], 0);
    // Asserted last: a model added outside a rebuild is still kept, so
    // nothing leaks when the assertion handler returns.
    ASSERT_TEXT(s_layerInvalid & (1u << layer), "s_layerInvalid & 1 << layer");
}

// Elements 0 and 2 queue a full rebuild and element 4 the given layers. Elements 1 and 3 just
// place the existing models again at once, with nothing queued and no handler called.
void FrameContentRectChanged(CFrame* frame, unsigned element, uint32_t layers) {
    switch (element) {
    case 0:
    case 2:
        Invalidate(frame, ~0u);
        break;
    case 1:
    case 3:
        SetLayerTransforms(frame, ~0u);
        break;
    case 4:
        Invalidate(frame, layers);
        break;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'element'");
    }
}

void FrameContentStateChanged(CFrame* frame, uint32_t newState, uint32_t changed) {
    FrameContent& content = frame->content;
    if (changed & FRAME_STATE_KEY_FOCUS) {
        bool focus = newState & FRAME_STATE_KEY_FOCUS;
        EnableLayer(content, CARET_LAYER, focus);
        // Each focus change restarts the blink, so a newly focused frame shows its caret for a
        // full interval.
        s_caretVisible = true;
        s_blinkTimer = 0;
        // The gaining frame may be told before the losing one. The loser therefore clears the
        // pointer only while it still points at itself.
        if (focus)
            s_keyContent = &content;
        else if (s_keyContent == &content)
            s_keyContent = nullptr;
    }
    // Whether a frame is shown depends on its ancestors, so the whole subtree is queued: Rebuild
    // frees the models of hidden frames and builds those of frames shown again.
    if (changed & FRAME_STATE_NOT_SHOWN)
        InvalidateSubtree(frame);
}

// Appends bare handles without taking references, so the list is good only until the layer is
// released. The shade comes ahead of the models of layer 0.
void FrameContentCollect(CFrame* frame, unsigned layer, CArray<HGrModel>* out) {
    FrameContent& content = frame->content;
    if (layer == 0 && content.shade && content.shade->model)
        out->Add(content.shade->model);
    if (layer < content.layerCount)
        out->Append(content.layers[layer].Ptr(), content.layers[layer].Count());
}

void FrameContentUpdate(float dt) {
    // Each record is rebuilt at most once per update; one that is
    // invalidated again while it draws waits for the next.
    ++s_updateSerial;
    CList<FrameContent> later(ListLinkOffsetOf<FrameContent, &FrameContent::rebuildLink>());
    while (FrameContent* content = s_rebuild.Head()) {
        // Moving a repeated record to the other list is what lets this loop end when a handler
        // keeps invalidating its own frame.
        if (content->rebuiltAt == s_updateSerial) {
            later.InsertTail(content);
            continue;
        }
        s_rebuild.Unlink(content);
        // Stamped before the call because the handlers run by Rebuild may destroy the frame and
        // its content with it.
        content->rebuiltAt = s_updateSerial;
        Rebuild(content->frame);
    }
    s_rebuild.Splice(&later, nullptr, nullptr, LIST_LINK_BEFORE, nullptr);

    // Frames whose fade ended in the previous update are destroyed here, so their last opacity has
    // been through one render pass. Each is unlinked first, so the loop always advances.
    while (FrameContent* content = s_destroys.Head()) {
        s_destroys.Unlink(content);
        FrameDestroyInternal(content->frame);
    }

    s_blinkTimer += dt;
    if (s_blinkTimer > CARET_BLINK_SECONDS) {
        // Toggles the layer before the flag flips. With no key-focus frame the phase still runs
        // on, and gaining focus resets it.
        if (s_keyContent)
            EnableLayer(*s_keyContent, CARET_LAYER, !s_caretVisible);
        s_blinkTimer = 0;
        s_caretVisible = !s_caretVisible;
    }

    // Opacity handlers may destroy frames: walk by ids.
    std::vector<uint32_t> fading;
    for (FrameContent* content : s_fades)
        fading.push_back(content->frame->Id());
    for (uint32_t id : fading) {
        if (!CMsg::Validate(id))
            continue;
        CFrame* frame = FrameFromId(id);
        FrameContent& c = frame->content;
        if (!c.fadeLink.IsLinked())
            continue;
        c.elapsed += dt;
        // A fade from 0 to 1 over 2 seconds shows 0.25 after 0.5 seconds. The cap at 1 stops a
        // long dt from overshooting the target, and a zero duration goes straight to the target
        // instead of dividing by zero.
        c.opacity = c.duration > 0 ? c.sourceOpacity + std::min(c.elapsed / c.duration, 1.0f) *
                                                           (c.targetOpacity - c.sourceOpacity)
                                   : c.targetOpacity;
        ApplyEffective(frame);
        if (!CMsg::Validate(id))
            continue;
        if (c.elapsed >= c.duration) {
            if (c.fadeFlags & FRAME_FADE_FOCUS) {
                // Focus handlers may destroy the frame, so c must not be used again until the id
                // has been checked.
                FrameSetKeyFocus(id);
                if (!CMsg::Validate(id))
                    continue;
            }
            // Queues the content for the next update and, through the shared link, takes it off
            // s_fades.
            if (c.fadeFlags & FRAME_FADE_DESTROY)
                s_destroys.InsertTail(&c);
            else
                c.fadeLink.Unlink();
        }
    }

    for (FrameShade* shade : s_shades) {
        // Time advances even while the shade has no model, so a model built later starts at the
        // right darkness.
        shade->t += dt;
        ShadeSetAlpha(shade);
        if (shade->t >= SHADE_SECONDS)
            shade->link.Unlink();
    }
}

// Closes the shared material whatever its count, so frames with a shade must be destroyed first:
// FrameContentDestroy asserts that the material exists and counts it down.
void FrameContentReset() {
    s_rebuild.UnlinkAll();
    s_fades.UnlinkAll();
    s_destroys.UnlinkAll();
    s_shades.UnlinkAll();
    if (s_material)
        HandleClose(s_material);
    s_material = nullptr;
    s_materialRefs = 0;
    s_layerInvalid = 0;
    s_blinkTimer = 0;
    s_caretVisible = true;
    s_keyContent = nullptr;
}

void FrameInvalidate(uint32_t frameId) {
    if (CFrame* frame = FrameLookupOrRoot(frameId))
        Invalidate(frame, ~0u);
}

// Bit n of layerFlags stands for layer n, so 0x5 queues layers 0 and 2. Nothing is redrawn until
// the next FrameContentUpdate.
void FrameInvalidateLayers(uint32_t frameId, uint32_t layerFlags) {
    ASSERT_TEXT(layerFlags, "flags");
    if (CFrame* frame = FrameLookupOrRoot(frameId))
        Invalidate(frame, layerFlags);
}

void FrameSetOpacity(uint32_t frameId, float opacity) {
    ASSERT(opacity >= 0 && opacity <= 1);
    CFrame* frame = FrameLookupOrRoot(frameId);
    if (!frame || frame->content.opacity == opacity)
        return;
    FrameContent& content = frame->content;
    content.opacity = opacity;
    // A running fade goes on from the new opacity at its old speed: setting 0.5 during a 2 second
    // fade from 0 to 1 moves its elapsed time to 1.
    if (content.fadeLink.IsLinked())
        content.elapsed = ProportionalElapsed(content);
    ApplyEffective(frame);
}

// Returns the frame's own value, not the product with its parents, and 0 when the frame is not
// found.
float FrameGetOpacity(uint32_t frameId) {
    CFrame* frame = FrameLookupOrRoot(frameId);
    return frame ? frame->content.opacity : 0;
}

void FrameFadeOpacity(uint32_t frameId, float sourceOpacity, float targetOpacity, float seconds,
                      uint32_t fadeFlags) {
    ASSERT(seconds >= 0);
    ASSERT(sourceOpacity >= 0 && sourceOpacity <= 1);
    ASSERT(targetOpacity >= 0 && targetOpacity <= 1);
    CFrame* frame = FrameLookupOrRoot(frameId);
    if (!frame)
        return;
    FrameContent& content = frame->content;
    // Without FRAME_FADE_FROM_SOURCE the fade picks up at the current opacity, and
    // ProportionalElapsed shortens the time left to match.
    if ((fadeFlags & FRAME_FADE_FROM_SOURCE) && content.opacity != sourceOpacity) {
        content.opacity = sourceOpacity;
        uint32_t id = frame->Id();
        ApplyEffective(frame);
        if (!CMsg::Validate(id))
            return;
    }
    content.duration = seconds;
    content.fadeFlags = fadeFlags;
    content.sourceOpacity = sourceOpacity;
    content.targetOpacity = targetOpacity;
    content.elapsed = ProportionalElapsed(content);
    // A frame has one fade at a time: the new values replace a running one, and the shared link
    // also takes the frame back from s_destroys if an earlier fade had queued it there. Even a
    // zero-second fade is finished by the next update, not here.
    s_fades.InsertTail(&content);
}

void FrameContentAddImage(uint32_t frameId, const FrameRectF* rect, HFrameImageList imgList,
                          unsigned imageIndex, unsigned layer, HGrModel* outModel) {
    CFrame* frame = LookupContent(frameId, layer);
    if (!frame)
        return;
    FramePoint texDims, texPos;
    HGrMaterial material = FrameImageListGetImage(imgList, imageIndex, &texDims, &texPos);
    if (!material)
        return;
    HGrModel model = FrameModelQuad(FrameSnapRect(*rect), texPos,
                                    {texPos.x + texDims.x, texPos.y + texDims.y}, material);
    // The material handle from the image list belongs to this call and is closed once the quad is
    // built.
    HandleClose(material);
    AddBuilt(frame, model, layer, outModel);
}

void FrameContentAddMaterial(uint32_t frameId, const FrameRectF* rect, HGrMaterial material,
                             FramePoint texPos, FramePoint texSize, unsigned layer,
                             HGrModel* outModel) {
    CFrame* frame = LookupContent(frameId, layer);
    if (!frame)
        return;
    // The material stays the caller's: unlike in FrameContentAddImage, it is not closed here.
    HGrModel model = FrameModelQuad(FrameSnapRect(*rect), texPos,
                                    {texPos.x + texSize.x, texPos.y + texSize.y}, material);
    AddBuilt(frame, model, layer, outModel);
}

void FrameContentAddArt(uint32_t frameId, const FrameRectF* rect, const char16_t* artFilename,
                        FramePoint artDims, FramePoint artPos, FramePoint artSize,
                        unsigned materialValue, unsigned materialFlags, unsigned layer,
                        HGrModel* outModel) {
    CFrame* frame = LookupContent(frameId, layer);
    // Cleared before the early returns, so the caller sees null when no model was added.
    if (outModel)
        *outModel = nullptr;
    if (!frame || !ArtDimsValid(artDims))
        return;
    // An empty or inverted rectangle adds no model.
    if (rect->x0 >= rect->x1 || rect->y0 >= rect->y1)
        return;
    HGrModel model = FrameModelArtQuad(FrameSnapRect(*rect), artFilename, artDims, artPos,
                                       artSize, materialValue, materialFlags);
    AddBuilt(frame, model, layer, outModel);
}

void FrameContentAddArtFramed(uint32_t frameId, const FrameRectF* rect,
                              const FrameRectF* borderRect, const char16_t* artFilename,
                              FramePoint artDims, unsigned materialValue, unsigned materialFlags,
                              unsigned layer, HGrModel* outModel) {
    CFrame* frame = LookupContent(frameId, layer);
    if (!frame || !ArtDimsValid(artDims))
        return;
    HGrModel model = FrameModelNineSlice(FrameSnapRect(*rect), *borderRect, artFilename, artDims,
                                         materialValue, materialFlags);
    AddBuilt(frame, model, layer, outModel);
}

void FrameContentAddArtNineSlice(uint32_t frameId, const FrameRectF* rect,
                                 const char16_t* artFilename, FramePoint artDims,
                                 unsigned materialValue, unsigned materialFlags, unsigned layer,
                                 HGrModel* outModel) {
    // The four fields are border widths, not corner positions, hence the equal pairs: art of 64 by
    // 32 gets about 21.3 left and right and 10.7 above and below.
    FrameRectF border{artDims.x / 3, artDims.y / 3, artDims.x / 3, artDims.y / 3};
    FrameContentAddArtFramed(frameId, rect, &border, artFilename, artDims, materialValue,
                             materialFlags, layer, outModel);
}

void FrameContentAddRect(const FrameContentRect* record) {
    ASSERT(record);
    CFrame* frame = LookupContent(record->frameId, record->layer);
    if (!frame)
        return;
    HGrMaterial material = GrMaterialCreateSolidColorFlags(record->color, 0x3E0, 0);
    // The rectangle is relative to the client corner, because SetLayerTransforms moves the model
    // there after the handlers have run.
    HGrModel model = FrameModelQuad(FrameSnapRect(record->rect), {0, 0}, {1, 1}, material);
    HandleClose(material);
    AddBuilt(frame, model, record->layer, record->outModel);
}

// Adds to the layer's present models; a count of zero changes nothing and does not empty the
// layer. The caller keeps its own references.
void FrameContentSetModels(uint32_t frameId, unsigned modelCount, const HGrModel* models,
                           unsigned layer) {
    ASSERT_TEXT(!modelCount || models, "!modelCount || models");
    CFrame* frame = LookupContent(frameId, layer);
    if (!frame || !modelCount)
        return;
    FrameContentAddModels(frame, modelCount, models, layer, false);
}
