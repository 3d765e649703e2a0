/*
 * Draws agents' shadows as map overlays, either a plain blob circle or a silhouette of the model
 * rendered into a texture from a limited pool. The quality picks the pool, and a new shadow takes
 * a texture if one is free. Each draw then sets the overlay's colour from light, distance and
 * fade, and renders the silhouette or moves the blob. AvShadowRegroup sorts by distance and starts
 * fading out the shadows whose group must change; AvShadowUpdate swaps their textures afterwards
 * and fades them in. All of it shares s_shadow, where a texture index is either on its group's
 * free list or held by one shadow.
 */
#include "qv/agentview/avshadow.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/agent/agent.h"
#include "engine/gr/gr.h"
#include "engine/gr/grmat.h"
#include "engine/map/map.h"
#include "engine/map/mapenv.h"
#include "engine/map/mapoverlay.h"
#include "engine/model/model.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avmanager.h"
#include "qv/pref/pref.h"

namespace avshadow {

constexpr uint32_t BLOB_TEXTURE_FLAGS = GR_TEXTURE_NO_MIPS;
// Overlay layers: the alternative stage with the layer's op passed on.
constexpr uint32_t LAYER_FLAGS = MAP_OVERLAY_LAYER_ALT_STAGE | MAP_OVERLAY_LAYER_MATERIAL;
// Setup measures with the same flags that RenderTexture draws with, so extents fitted by one suit
// the other.
constexpr uint32_t RENDER_FLAGS = MODEL_RENDER_KEEP_DETAIL | MODEL_RENDER_HIDE_CLOUDS;
// The silhouette is first drawn at this size and then copied into the shadow's own texture, which
// scales it down for the groups of 128.
constexpr unsigned TARGET_SIZE = 256;
constexpr float BLOB_SCALE = 0.75f;
constexpr float EXTENT_MARGIN = 10.0f;
// Counts draws of the one shadow, not time.
constexpr unsigned SHRINK_FRAMES = 500;
constexpr float SORT_EPSILON = 0.0001f;
constexpr float VIEW_DEPTH = 25000.0f;
constexpr float EYE_DISTANCE = 12500.0f;
constexpr float HAZE_NEAR = 0.0009765625f, HAZE_FAR = 1.0009766f;
// Leaves 0.01015625 * 256 = 2.6 texels on each side of the target at the clear colour, so the
// silhouette does not touch the texture's edge.
constexpr float VIEWPORT[4] = {0.01015625f, 0.01015625f, 0.9898437f, 0.9898437f};
// Must stay equal to HAZE_NEAR: CreateQuad counts on the copy quad lying just where the haze
// begins.
constexpr float QUAD_DEPTH = 1.0f / 1024;
// Bounds how far the light can darken a channel: with a secondary colour of 255 and no fade, it
// stays at 255 - 0.75 * 255 = 63.75, rounded to 64.
constexpr float MAX_TINT = 0.75f;
constexpr unsigned ENV_APPLIED = 0, ENV_GLOBAL = 1;

struct GroupDef {
    unsigned count;
    unsigned size;
};
// One group per quality.
constexpr GroupDef GROUP_TABLE[AV_SHADOW_QUALITIES] = {{0, 0}, {0, 0}, {1, 128}, {9, 128}, {32, 256}};

// A pool of equal textures. The free list is a stack of indices into the texture array; each index
// is on it or held by exactly one shadow.
struct Group {
    CArray<HGrTexture> texture;
    CArray<int> freeIndices;
    // Free textures promised to shadows that are still fading out. Setup leaves that many alone.
    unsigned reserved = 0;
};

}  // namespace avshadow

// One shadow; destroyed with its last handle.
struct CAvShadow : CHandleObject {
    ~CAvShadow() override;
    HMapOverlay overlay = nullptr;
    CVector3 position = {0, 0, 0};
    float radius = 0, height = 0;        // the rendered extents
    float maxRadius = 0, maxHeight = 0;  // since the last fit
    unsigned frames = 0;
    // The rate is per second and is subtracted: positive fades out, negative fades in, 0 holds the
    // fade where it is.
    float fade = 1.0f, rate = 0;
    float sortKey = 0;
    // With a texture, the next FitExtents starts again from zero extents; without one, the next
    // AvShadowDraw calls MakeBlob.
    bool dirty = false;
    // Group -1 means a blob. ReturnIndex clears the index alone, so for a moment a shadow can have
    // a group and no texture.
    int group = -1, index = -1;
    // -1 stands both for no change pending and for a change to a blob.
    int pendingGroup = -1;
    // Set only for the fading-out half of a change; Colour clears it when that fade ends.
    bool m_inProximityTransition = false;
    bool priority = false;
    // True while the shadow is in s_shadow.shadows. Models over the caps stay out of that list and
    // so remain blobs.
    bool sortable = false;
};

namespace avshadow {

struct Module {
    bool ready = false;
    int quality = 0;
    float sunCos = 0, sunSin = 1, sunCot = 0, sunElevation = AV_SHADOW_SUN_MIN;
    HGrTexture blob = nullptr;
    HGrTexture target = nullptr;
    HGrModel quad = nullptr;
    // SetGroups compares this pointer, not the contents, to see whether the groups already fit the
    // quality.
    const GroupDef* table = nullptr;  // the groups built (null: none)
    unsigned tableCount = 0;
    CArray<Group> groups;
    // Plain pointers that keep nothing alive; a sortable shadow takes itself out in its
    // destructor.
    CArray<CAvShadow*> shadows;  // sortable
    CArray<CAvShadow*> transitions;
    // Shared by Setup and RenderTexture, which both clear it before and after use.
    CArray<HGrModel> scratch;
};
Module s_shadow;

CAvShadow* Lookup(HShadow shadow) {
    auto* object = static_cast<CAvShadow*>(HandleGetObject(shadow, AV_SHADOW_KEY));
    ASSERT_TEXT(object, "shadow");
    return object;
}

bool DeviceCanRender() {
    // The device must be known to exist before its metric is asked for, so the order of the two
    // tests matters.
    return GrDeviceExists() && (GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) & AV_SHADOW_CAPS_RENDER_TARGET);
}

// Leaves the group as it was, which Assign depends on between its two passes. A second call does
// nothing, because the index is then -1.
void ReturnIndex(CAvShadow* s) {
    if (s->index < 0)
        return;
    ASSERT_TEXT(unsigned(s->group) < s_shadow.groups.Count(), "group < m_freeIndices.Count()");
    Group& g = s_shadow.groups[unsigned(s->group)];
    ASSERT_TEXT(unsigned(s->index) < g.texture.Count(), "index < m_texture.Count()");
    g.freeIndices.Add(s->index);
    s->index = -1;
}

// Overwrites the old index, so a texture still held must go through ReturnIndex first or it is
// lost to its group.
void TakeIndex(CAvShadow* s, int group) {
    s->group = group;
    s->index = -1;
    if (group < 0)
        return;
    Group& g = s_shadow.groups[unsigned(group)];
    ASSERT_TEXT(g.freeIndices.Count(), "m_freeIndices[group].Count()");
    s->index = g.freeIndices[g.freeIndices.Count() - 1];
    g.freeIndices.SetCount(g.freeIndices.Count() - 1);
}

// The result can be null when the blob texture is not there; SetMaterial then leaves the overlay's
// layer alone.
HGrTexture TextureOf(const CAvShadow* s) {
    if (s->group < 0 || s->index < 0)
        return s_shadow.blob;
    return s_shadow.groups[unsigned(s->group)].texture[unsigned(s->index)];
}

void SetMaterial(CAvShadow* s) {
    if (s->overlay && TextureOf(s))
        MapOverlaySetLayerMaterial(s->overlay, 0, TextureOf(s));
}

void Remove(CArray<CAvShadow*>* array, CAvShadow* s) {
    for (unsigned i = 0; i < array->Count(); ++i)
        if ((*array)[i] == s) {
            array->RemoveAt(i);
            return;
        }
}

// ---------------------------------------------------------------- groups

void EndTransitions() {
    for (CAvShadow* s : s_shadow.transitions) {
        s->m_inProximityTransition = false;
        s->pendingGroup = -1;
    }
    s_shadow.transitions.Clear();
}

void FreeGroups() {
    for (Group& g : s_shadow.groups) {
        for (HGrTexture t : g.texture)
            HandleCloseSafe(t);
        g.texture.Free();
        g.freeIndices.Free();
    }
    s_shadow.groups.Free();
    // A null table makes the next SetGroups rebuild, even for the table just freed.
    s_shadow.table = nullptr;
    s_shadow.tableCount = 0;
}

void BuildGroups(const GroupDef* table, unsigned count) {
    s_shadow.table = table;
    s_shadow.tableCount = count;
    s_shadow.groups.SetCount(count);
    CArray<HGrTexture> all;
    for (unsigned i = 0; i < count; ++i) {
        Group& g = s_shadow.groups[i];
        g.reserved = 0;
        for (unsigned k = 0; k < table[i].count; ++k) {
            HGrTexture t = GrTextureCreateRenderTarget({table[i].size, table[i].size}, 1);
            // A failed creation leaves the group short. Distribute therefore counts the textures
            // really made and not the table's number.
            if (!t)
                break;
            g.texture.Add(t);
            all.Add(t);
        }
        // Taken from the back: the first texture goes first.
        for (unsigned k = g.texture.Count(); k-- > 0;)
            g.freeIndices.Add(int(k));
    }
    if (all.Count())
        GrDevicePreloadTextures(nullptr, all.Count(), all.Ptr());
    all.Free();
}

void SetGroups(const GroupDef* table, unsigned count) {
    if (!DeviceCanRender())
        return;
    // The qualities without textures leave the table null, so for them this test does not match
    // and the steps below run again on empty groups.
    if (table == s_shadow.table && count == s_shadow.tableCount)
        return;
    if (s_shadow.ready) {
        // This list reaches every shadow with a texture, since Setup gives one only to shadows it
        // also adds here. They must let go before FreeGroups, as ReturnIndex looks into the
        // groups.
        for (CAvShadow* s : s_shadow.shadows) {
            if (s->group < 0)
                continue;
            ReturnIndex(s);
            // The shadow is a blob from here until a later Assign or AvShadowRegroup deals out the
            // new textures.
            s->group = -1;
            s->dirty = true;
            SetMaterial(s);
        }
    }
    EndTransitions();
    FreeGroups();
    if (count && table[0].count)
        BuildGroups(table, count);
}

void CreateQuad() {
    if (s_shadow.target)
        return;
    s_shadow.target = GrTextureCreateRenderTarget({TARGET_SIZE, TARGET_SIZE}, 0);
    // Without a target no quad is made either; RenderTexture tests for both.
    if (!s_shadow.target)
        return;
    GrDevicePreloadTextures(nullptr, 1, &s_shadow.target);
    const unsigned op = GR_TEXOP_LOAD;
    HGrMaterial material = GrMaterialCreate(1, &s_shadow.target, &op, nullptr, nullptr, nullptr, 0, 0);
    // Drawn through identity transforms, which the core takes as a
    // perspective with its near plane at 1/1024: a square of half-side
    // 1/1024 at that depth covers exactly the whole texture it is drawn
    // into, and sits at the start of the shadow's haze, so it takes none.
    const float rect[4] = {-QUAD_DEPTH, -QUAD_DEPTH, QUAD_DEPTH, QUAD_DEPTH};
    s_shadow.quad = GrBuildRectModel(rect, QUAD_DEPTH, 1, material);
    HandleCloseSafe(material);
    const unsigned order[3] = {GR_TRANSFORM_WORLD, GR_TRANSFORM_VIEW, GR_TRANSFORM_PROJECTION};
    // The quad keeps the identity transforms captured while these are pushed, and the pops give
    // the caller's back.
    for (unsigned t : order) {
        GrTransformPush(t);
        GrTransformIdentity(t);
    }
    GrModelSetTransform(s_shadow.quad, 0);
    GrModelCaptureTransforms(s_shadow.quad);
    for (unsigned t : order)
        GrTransformPop(t, 1);
}

void DestroyQuad() {
    HandleCloseSafe(s_shadow.quad);
    HandleCloseSafe(s_shadow.target);
    s_shadow.quad = nullptr;
    s_shadow.target = nullptr;
}

// ---------------------------------------------------------------- one shadow

void MakeBlob(CAvShadow* s, HModel model) {
    float r1 = 0, top = 0, bottom = 0;
    ModelGetCylinder(model, 1, &r1, &top, &bottom);
    // A scale of 1 and an r1 of 40 give 40 * 0.75 = 30, if the cap is not lower.
    float radius = std::min(ModelGetScale(model) * r1 * BLOB_SCALE, AV_SHADOW_RADIUS_CAP);
    // Written as a negation so that a radius that is no number also becomes 0.
    if (!(radius > 0))
        radius = 0;
    s->dirty = false;
    if (s->overlay) {
        MapOverlaySetRadius(s->overlay, radius);
        return;
    }
    if (!MapIsLoaded() || !s_shadow.blob)
        return;
    s->overlay = MapOverlayCreateCircle(radius, 1, &s_shadow.blob, &LAYER_FLAGS);
}

// The extents grow at once with a margin and shrink to what was seen only
// every SHRINK_FRAMES frames, so the overlay is rarely rebuilt.
void FitExtents(CAvShadow* s, const CArray<HGrModel>& list, const CVector3& position) {
    // The inverted range covers an empty list: the height below becomes minus infinity and is then
    // set to 0.
    float d = 0, zRange[2] = {INFINITY, -INFINITY};
    if (list.Count())
        GrModelsGetCylinder(list.Count(), list.Ptr(), {position.x, position.y}, &d, zRange);
    // Up is towards smaller z: a position at 0 and a top at -70 give a height of 70.
    float h = position.z - zRange[0];
    // A bad bound or a huge model stays within the caps.
    d = d > 0 ? std::min(d, AV_SHADOW_RADIUS_CAP) : 0;
    h = h > 0 ? std::min(h, AV_SHADOW_HEIGHT_CAP) : 0;
    if (s->dirty) {
        // With zero extents, any positive size counts as growth, so the overlay gets its rectangle
        // again even if the size is the old one.
        s->radius = s->height = 0;
        s->dirty = false;
    }
    bool changed = false;
    if (d > s->radius) {
        // From 0, a measured 30 sets 40. A later 38 changes nothing, and 41 sets 51.
        s->radius = d + EXTENT_MARGIN;
        changed = true;
    }
    if (h > s->height) {
        s->height = h + EXTENT_MARGIN;
        changed = true;
    }
    if (!changed) {
        s->maxRadius = std::max(s->maxRadius, d);
        s->maxHeight = std::max(s->maxHeight, h);
        if (++s->frames >= SHRINK_FRAMES) {
            // The shrink takes the largest extents since the last fit without a margin; the next
            // growth adds one.
            s->radius = s->maxRadius;
            s->height = s->maxHeight;
            changed = true;
        }
    }
    if (!changed)
        return;
    s->maxRadius = s->maxHeight = 0;
    s->frames = 0;
    const float r = s->radius;
    // The shadow falls towards +x by height times the cotangent of the sun's elevation. At 40
    // degrees, with r = 40 and height 80, x runs from -40 to 40 + 80 * 1.19 = 135.
    const MapRect rect = {-r, -r, r + s->height * s_shadow.sunCot, r};
    if (s->overlay) {
        MapOverlaySetRect(s->overlay, rect);
    } else if (rect.x1 > rect.x0 && rect.y1 > rect.y0 && MapIsLoaded()) {
        HGrTexture texture = TextureOf(s);
        s->overlay = MapOverlayCreateRect(rect, 1, &texture, &LAYER_FLAGS);
    }
}

void Setup(CAvShadow* s, HModel model, const CVector3& position) {
    s->position = position;
    s->radius = s->height = s->maxRadius = s->maxHeight = 0;
    s->frames = 0;
    s->fade = 1.0f;
    s->rate = 0;
    s->pendingGroup = -1;
    s->m_inProximityTransition = false;
    const float scale = ModelGetScale(model);
    float r = 0, top = 0, bottom = 0;
    ModelGetCylinder(model, 0, &r, &top, &bottom);
    // The negated comparisons also count a size that is no number as big.
    const bool big = !(scale * r < AV_SHADOW_RADIUS_CAP) || !(scale * (top - bottom) < AV_SHADOW_HEIGHT_CAP);
    s->group = -1;
    s->index = -1;
    if (!big) {
        for (unsigned i = 0; i < s_shadow.groups.Count(); ++i) {
            const Group& g = s_shadow.groups[i];
            // With 3 free and 2 reserved, a new shadow may take one; with 2 and 2 the group counts
            // as full.
            if (g.reserved < g.freeIndices.Count()) {
                TakeIndex(s, int(i));
                break;
            }
        }
    }
    if (s->group < 0) {
        MakeBlob(s, model);
    } else {
        s_shadow.scratch.Clear();
        // An advance of 0 measures the model without moving its animation on.
        ModelRender(model, 0, &s_shadow.scratch, RENDER_FLAGS);
        FitExtents(s, s_shadow.scratch, position);
        s_shadow.scratch.Clear();
    }
    if (!big) {
        s->sortable = true;
        s_shadow.shadows.Add(s);
    }
}

// The fade by camera distance and by the running fade; the overlay's
// colour from the map's light. False when nothing shows.
bool Colour(CAvShadow* s, float elapsed, float distance) {
    float f = 1;
    if (distance > AV_SHADOW_FADE_START) {
        const float far = AvShadowGetDistance();
        // Falls linearly from 1 at the start distance to 0 at the far one, so halfway gives 0.5.
        // Beyond it the value is negative until the clamp below.
        f = (far - distance) / (far - AV_SHADOW_FADE_START);
    }
    if (s->rate != 0) {
        // A rate of 2 and 0.1 s take the fade from 1 to 0.8. The clamp lands exactly on 0 or 1,
        // which makes the equality test below reliable.
        s->fade = std::clamp(s->fade - s->rate * elapsed, 0.0f, 1.0f);
        if (s->fade == 0 || s->fade == 1)
            s->rate = 0;
    }
    // The fade holds where it ended: a shadow faded out stays out until it
    // is faded again.
    f = std::min(f, s->fade);
    // Comes after the rate has been updated, so the change counts as faded out in the same draw
    // that reaches 0.
    if (s->m_inProximityTransition && s->rate == 0)
        s->m_inProximityTransition = false;
    f = std::clamp(f, 0.0f, 1.0f);
    if (s->overlay && MapIsLoaded()) {
        EnvLightGroup light;
        MapEnvGetLight(ENV_APPLIED, &light);
        float intensity = light.sunIntensity, darkness = light.secondaryIntensity;
        if (!std::isfinite(intensity)) {
            LogMsg(2, "Shadows: the light's intensity is not a number; 1.0 is taken");
            intensity = 1.0f;
        }
        if (!std::isfinite(darkness)) {
            LogMsg(2, "Shadows: the shadow's darkness is not a number; 0 is taken");
            darkness = 0;
        }
        // The colours are stored blue first, and the weights add up to 1, so white light of 255 at
        // intensity 1 gives 255.
        const float lum = (0.71516f * light.sunBgr[1] + 0.212671f * light.sunBgr[2] + 0.072169f * light.sunBgr[0]) *
                          intensity;
        // White light and a darkness of 0.4 give t = 0.4; a secondary channel of 100 then yields
        // 255 - 40 = 215. Light brighter than 255 can make t negative, and the clamp on the
        // channel catches that.
        const float t = std::min(1 - lum / 255 + darkness, MAX_TINT);
        uint32_t colour = 0xFF000000u;
        for (unsigned i = 0; i < 3; ++i) {
            const float v = std::clamp(f * (255 - t * light.secondaryBgr[i]), 0.0f, 255.0f);
            colour |= uint32_t(std::lround(v)) << (8 * i);
        }
        // Also set when f is 0, so the overlay goes to its fully faded colour and not the last
        // faint one before AvShadowDraw returns early.
        MapOverlaySetColor(s->overlay, colour);
    }
    return f != 0;
}

void MoveOverlay(CAvShadow* s, const CVector3& position, uint32_t plane) {
    if (s->overlay)
        MapOverlaySetPosition(s->overlay, AgentPoint{position.x, position.y, plane, 0}, {0, 1});
}

void RenderTexture(CAvShadow* s, HModel model, const CVector3& position, uint32_t plane, float advance) {
    MoveOverlay(s, position, plane);
    GrDevicePushHaze(nullptr);
    const uint32_t white = 0xFFFFFFFF;
    GrDeviceSetHaze(nullptr, &white, HAZE_NEAR, HAZE_FAR);
    CArray<HGrModel>& scratch = s_shadow.scratch;
    scratch.Clear();
    ModelRender(model, advance, &scratch, RENDER_FLAGS);
    // Comes before the test below because it settles the extents the camera uses and may create
    // the overlay.
    FitExtents(s, scratch, position);
    // The index is required because TextureOf would otherwise give the blob all shadows share, and
    // the copy would draw over it.
    if (s->overlay && s_shadow.target && s_shadow.quad && scratch.Count() && s->index >= 0) {
        const float r = s->radius, h = s->height;
        // Half the width of the box seen along the sun's direction. The overlay's length 2r + h *
        // cot, times the sine, is 2r * sin + h * cos = 2f, so the texture covers just the
        // overlay's rectangle. At 40 degrees, r = 40 and h = 80 give 25.7 + 30.6 = 56.3.
        const float f = r * s_shadow.sunSin + (h / 2) * s_shadow.sunCos;
        const CVector3 middle = {position.x, position.y, position.z - h / 2};
        // Half of VIEW_DEPTH back along the sun's direction, which puts the model in the middle of
        // the depth range.
        const CVector3 eye = {middle.x - s_shadow.sunCos * EYE_DISTANCE, middle.y,
                              middle.z - s_shadow.sunSin * EYE_DISTANCE};
        GrTransformPush(GR_TRANSFORM_PROJECTION);
        GrTransformPush(GR_TRANSFORM_VIEW);
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        const float rect[4] = {-f, -r, f, r};
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, rect, VIEW_DEPTH);
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, eye, middle, {0, 1, 0});
        // Must run while the sun's view and projection are in force, since the models are drawn
        // with what is captured here.
        GrModelCaptureTransformsList(scratch.Count(), scratch.Ptr());
        float viewport[4];
        GrDeviceGetViewport(nullptr, viewport);
        // A target is only taken with no draws pending: the frame's go
        // first, then the silhouette's. The return to the frame sends the
        // copy's draws itself.
        GrDeviceFlush(nullptr);
        // The silhouette is one colour, so it is drawn without a depth
        // buffer: the device would lend the target the frame's own, and
        // clearing and writing it here would undo the frame's depths
        // under the target's corner of the screen.
        GrDeviceSetRenderTarget(nullptr, s_shadow.target, 0);
        GrDeviceClear(nullptr, GR_CLEAR_COLOR, 0);
        GrDeviceSetViewport(nullptr, VIEWPORT);
        GrDeviceDrawModels(nullptr, scratch.Count(), scratch.Ptr(), 0);
        GrDeviceFlush(nullptr);
        GrDeviceSetRenderTarget(nullptr, TextureOf(s), 0);
        const float full[4] = {0, 0, 1, 1};
        // The copy fills the whole texture; the border cleared around the silhouette comes along
        // with it.
        GrDeviceSetViewport(nullptr, full);
        GrDeviceDrawModels(nullptr, 1, &s_shadow.quad, 0);
        GrDeviceSetRenderTarget(nullptr, nullptr, 1);
        // The viewport saved above returns only after the frame is the target again.
        GrDeviceSetViewport(nullptr, viewport);
        GrTransformPop(GR_TRANSFORM_VIEW, 1);
        GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    }
    scratch.Clear();
    GrDevicePopHaze(nullptr);
}

// ---------------------------------------------------------------- sorting

template <class T, class Key>
void QuickSort(T* items, unsigned count, Key key) {
    if (count < 2)
        return;
    struct Range {
        int lo, hi;
    };
    // The larger part waits on the stack and the smaller one goes on, so
    // the stack never holds more than log2(count) ranges.
    Range stack[40];
    unsigned top = 0;
    stack[top++] = {0, int(count) - 1};
    while (top) {
        Range range = stack[--top];
        int lo = range.lo, hi = range.hi;
        while (lo < hi) {
            // The pivot's key is copied, since the swaps may move the item it came from.
            const float pivot = key(items[lo + (hi - lo) / 2]);
            int i = lo, j = hi;
            while (i <= j) {
                while (key(items[i]) < pivot)
                    ++i;
                while (pivot < key(items[j]))
                    --j;
                if (i <= j) {
                    std::swap(items[i], items[j]);
                    ++i;
                    --j;
                }
            }
            // After the split j < i, and anything between them equals the pivot. For 3, 1, 2 the
            // pivot is 1: the first swap gives 1, 3, 2 with j = 0 and i = 1, so the pair at 1 to 2
            // is stacked and then sorted.
            if (j - lo < hi - i) {
                if (i < hi)
                    stack[top++] = {i, hi};
                hi = j;
            } else {
                if (lo < j)
                    stack[top++] = {lo, j};
                lo = i;
            }
        }
    }
}

void Sort(const CVector3& point, CArray<CAvShadow*>* shadows) {
    ASSERT_TEXT(shadows->Count() != 0, "count != 0");
    // Both callers see to this: Assign ends the changes first, and AvShadowRegroup returns while
    // there are some.
    ASSERT_TEXT(s_shadow.transitions.Count() == 0, "s_transitionArray.Count() == 0");
    for (CAvShadow* s : *shadows) {
        const CVector3 d = s->position - point;
        // The epsilon keeps an ordinary shadow behind a priority one even when it stands exactly
        // on the point.
        s->sortKey = s->priority ? 0 : MathMagnitudeSq(d) + SORT_EPSILON;
        // A position that is no number sorts last.
        if (!(s->sortKey == s->sortKey))
            s->sortKey = INFINITY;
    }
    QuickSort(shadows->Ptr(), shadows->Count(), [](const CAvShadow* s) { return s->sortKey; });
}

CVector3 SortPoint(uint32_t agent) {
    if (CAvAgent* view = agent ? ManagerFindAgent(agent) : nullptr)
        return view->GetPosition();
    // Without an agent, or without a view for it, distances are taken from the map's origin.
    return {0, 0, 0};
}

// Calls give(shadow, group) for each sorted shadow: the groups take the
// nearest in order, the rest are blobs.
template <class Give>
void Distribute(Give give) {
    CArray<CAvShadow*>& all = s_shadow.shadows;
    unsigned next = 0;
    for (unsigned i = 0; i < s_shadow.groups.Count(); ++i) {
        Group& g = s_shadow.groups[i];
        // Reset before this group's calls, so that AvShadowRegroup can count new reservations from
        // within them.
        g.reserved = 0;
        // With 9 textures and 12 shadows, the first 9 get group 0 and the last 3 get -1.
        for (unsigned k = 0; k < g.texture.Count() && next < all.Count(); ++k)
            give(all[next++], int(i));
    }
    for (; next < all.Count(); ++next)
        give(all[next], -1);
}

void Assign(const CVector3& point) {
    EndTransitions();
    if (!s_shadow.shadows.Count())
        return;
    Sort(point, &s_shadow.shadows);
    // Those that leave a group first, so the indices they free are there
    // for those that come.
    Distribute([](CAvShadow* s, int group) {
        // The group stays unchanged here so that the second pass still sees the difference and
        // gives the shadow its new place.
        if (s->group != group)
            ReturnIndex(s);
    });
    Distribute([](CAvShadow* s, int group) {
        if (s->group == group)
            return;
        // An index is there to take: a group is dealt no more shadows than it has textures, and
        // those leaving have handed theirs back.
        TakeIndex(s, group);
        s->dirty = true;
        SetMaterial(s);
    });
}

}  // namespace avshadow

using namespace avshadow;

CAvShadow::~CAvShadow() {
    HandleCloseSafe(overlay);
    overlay = nullptr;
    // The bounds test covers a shadow that outlives the groups it was in.
    if (group >= 0 && unsigned(group) < s_shadow.groups.Count())
        ReturnIndex(this);
    if (sortable)
        Remove(&s_shadow.shadows, this);
    if (m_inProximityTransition || pendingGroup >= 0)
        Remove(&s_shadow.transitions, this);
}

// ---------------------------------------------------------------- module

void AvShadowInit() {
    float elevation = AV_SHADOW_SUN_MIN;
    if (MapIsLoaded()) {
        EnvLightGroup light;
        MapEnvGetLight(ENV_GLOBAL, &light);
        elevation = light.sunAngle;
        if (!std::isfinite(elevation)) {
            LogMsg(2, "Shadows: the sun's elevation is not a number; 40 degrees are taken");
            elevation = AV_SHADOW_SUN_MIN;
        }
    }
    // The clamp comes before the sine is divided by, so a sun on the horizon cannot make the
    // cotangent endless.
    elevation = std::clamp(elevation, AV_SHADOW_SUN_MIN, AV_SHADOW_SUN_MAX);
    s_shadow.sunElevation = elevation;
    s_shadow.sunCos = std::cos(elevation);
    s_shadow.sunSin = std::sin(elevation);
    s_shadow.sunCot = s_shadow.sunCos / s_shadow.sunSin;
    if (!s_shadow.blob) {
        char16_t path[4];
        FileMakeArchivePathId(AV_SHADOW_BLOB_FILE, path);
        s_shadow.blob = GrTextureCreateFromFile(path, BLOB_TEXTURE_FLAGS);
    }
    if (s_shadow.quality >= 2 && DeviceCanRender())
        CreateQuad();
    SetGroups(GROUP_TABLE + s_shadow.quality, 1);
    s_shadow.ready = true;
}

void AvShadowDestroy() {
    EndTransitions();
    // Shadows still held lose their textures; their handles free the rest.
    for (CAvShadow* s : s_shadow.shadows) {
        // Has to happen before FreeGroups, while the group's free list still exists.
        ReturnIndex(s);
        s->group = -1;
        // Tells the destructor that there is no list left to search.
        s->sortable = false;
    }
    s_shadow.shadows.Free();
    s_shadow.transitions.Free();
    FreeGroups();
    HandleCloseSafe(s_shadow.blob);
    s_shadow.blob = nullptr;
    DestroyQuad();
    s_shadow.scratch.Free();
    // The quality is kept, so a later AvShadowInit builds the groups for it again.
    s_shadow.ready = false;
}

int AvShadowGetPref() {
    return s_shadow.quality;
}

void AvShadowSetPref(int quality) {
    if (quality == s_shadow.quality)
        return;
    switch (quality) {
    case 0:
    case 1:
        DestroyQuad();
        break;
    case 2:
    case 3:
    case 4:
        // Before AvShadowInit the quad is not made here; that call makes it from the quality
        // stored below.
        if (s_shadow.ready && DeviceCanRender())
            CreateQuad();
        break;
    default:
        // The quality comes from the stored preferences: a value past the
        // table is logged and leaves the shadows as they are.
        LogMsg(2, "Shadows: quality %d is not one of 0 to 4; left at %d", quality, s_shadow.quality);
        return;
    }
    s_shadow.quality = quality;
    // The switch has let only 0 to 4 through, so the pointer stays within the table.
    SetGroups(GROUP_TABLE + quality, 1);
}

float AvShadowGetDistance() {
    return PrefIsLoaded() && PrefGetEnum(AV_SHADOW_PREF) == AV_SHADOW_PREF_FAR ? AV_SHADOW_DISTANCE_FAR
                                                                               : AV_SHADOW_DISTANCE;
}

HShadow AvShadowCreate(HModel model, const CVector3& position, bool priority) {
    auto* s = new CAvShadow;
    s->priority = priority;
    HShadow handle = HandleCreate(s, "HShadow", AV_SHADOW_KEY);
    Setup(s, model, position);
    // A priority shadow has everything dealt out again at once, without fades and with distances
    // measured from its own position, so it need not wait for the next regrouping.
    if (priority)
        Assign(position);
    return handle;
}

bool AvShadowDraw(HShadow shadow, HModel model, const CVector3& position, uint32_t plane, float elapsed,
                  float speed, float cameraDistance) {
    CAvShadow* s = Lookup(shadow);
    // Stored even when nothing shows, because sorting uses it.
    s->position = position;
    if (!Colour(s, elapsed, cameraDistance))
        return false;
    if (s->group >= 0) {
        // True is returned just when the model was rendered, and so advanced by elapsed * speed,
        // here. On the other paths its animation is not moved on.
        RenderTexture(s, model, position, plane, elapsed * speed);
        return true;
    }
    if (s->dirty)
        MakeBlob(s, model);
    MoveOverlay(s, position, plane);
    return false;
}

void AvShadowFadeOut(HShadow shadow, float seconds) {
    CAvShadow* s = Lookup(shadow);
    s->fade = 1.0f;
    // 2 seconds give a rate of 0.5, so the fade is 0.5 after one second of draws.
    s->rate = seconds > 0 ? 1 / seconds : 0;
}

void AvShadowRegroup(uint32_t controlledAgent) {
    if (!s_shadow.shadows.Count() || s_shadow.transitions.Count())
        return;
    Sort(SortPoint(controlledAgent), &s_shadow.shadows);
    Distribute([](CAvShadow* s, int group) {
        if (s->group == group)
            return;
        ASSERT_TEXT(s->m_inProximityTransition == false, "m_inProximityTransition == false");
        s_shadow.transitions.Add(s);
        // Keeps a shadow created during the fade from taking the texture this one is about to get.
        if (group >= 0)
            ++s_shadow.groups[unsigned(group)].reserved;
        s->fade = 1.0f;
        s->rate = AV_SHADOW_TRANSITION_RATE;
        s->pendingGroup = group;
        s->m_inProximityTransition = true;
    });
}

void AvShadowUpdate() {
    CArray<CAvShadow*>& list = s_shadow.transitions;
    // The swap waits for the first shadow's flag, which Colour clears at the end of its fade-out.
    if (!list.Count() || list[0]->m_inProximityTransition)
        return;
    // All indices go back before any is taken: when two shadows trade places in a full group, the
    // one coming in needs the texture of the one leaving.
    for (CAvShadow* s : list) {
        ReturnIndex(s);
        s->dirty = true;
    }
    for (CAvShadow* s : list) {
        TakeIndex(s, s->pendingGroup);
        s->pendingGroup = -1;
        // Starts the second half from nothing, with the negative rate raising the fade back to 1.
        s->fade = 0;
        s->rate = -AV_SHADOW_TRANSITION_RATE;
        s->m_inProximityTransition = false;
        SetMaterial(s);
    }
    // The promised textures have now been taken, so new shadows may have whatever is still free.
    for (Group& g : s_shadow.groups)
        g.reserved = 0;
    list.Clear();
}

// Sorts plain numbers in place, ascending, with the same routine that orders the shadows.
void AvShadowSortKeys(float* keys, unsigned count) {
    QuickSort(keys, count, [](float k) { return k; });
}

void AvShadowGetInfo(HShadow shadow, AvShadowInfo* info) {
    const CAvShadow* s = Lookup(shadow);
    *info = {s->group, s->index, s->pendingGroup, s->m_inProximityTransition, s->dirty, s->fade, s->rate,
             s->radius, s->height, s->overlay, TextureOf(s)};
}

float AvShadowGetSunElevation() {
    // In radians and already clamped; the lower limit until AvShadowInit has run.
    return s_shadow.sunElevation;
}

unsigned AvShadowGetTextureCount() {
    // Counts the textures really created, which can be fewer than the quality's table asks for.
    unsigned n = 0;
    for (const Group& g : s_shadow.groups)
        n += g.texture.Count();
    return n;
}

unsigned AvShadowGetTransitionCount() {
    return s_shadow.transitions.Count();
}
