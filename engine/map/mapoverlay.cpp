// Ground overlays (see mapoverlay.h).
#include "engine/map/mapoverlay.h"

#include <cmath>
#include <cstddef>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "engine/agent/agent.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapoverlaypriv.h"
#include "engine/map/mapstate.h"
#include "engine/map/path/path.h"
#include "engine/map/props/props.h"
#include "engine/map/terrain/trnoverlay.h"
#include "engine/model/model.h"

namespace mapoverlay {

// Entries 0 to 2 are the alpha pulse's depth, time offset and frequency, 3 to 5 the same for the
// scale pulse, and 6 is the turning speed in radians per unit of time. The default speed, a
// quarter of pi, makes a full turn in 8 units.
constexpr float DEFAULT_PARAMS[MAP_OVERLAY_PARAMS] = {0.5f, 0.0f, 0.5f, 0.1f, 0.0f, 2.0f, 0.7853982f};
constexpr float TWO_PI = 6.2831853f;
constexpr float GROUND_LIFT = -0.5f;  // z points down: half a unit above the ground

CMapOverlay* Get(HMapOverlay overlay) {
    auto* ptr = static_cast<CMapOverlay*>(HandleGetObject(overlay, MAP_OVERLAY_KEY));
    ASSERT_TEXT(ptr, "ptr");
    return ptr;
}

// The ground, model and material: what the map's destruction and the last
// handle give back.
void ReleaseDrawing(CMapOverlay* o) {
    HandleCloseSafe(o->model);
    HandleCloseSafe(o->geoset);
    HandleCloseSafe(o->material);
    o->model = o->geoset = o->material = nullptr;
    // The checksum describes the geoset just closed, and Rebuild hands both to the ground
    // builders, so they are reset together.
    o->checksum = 0;
}

// Builds one material from parallel arrays in which entry i describes layer i. The transform index
// is also i, matching the slot MapOverlaysRender fills for that layer. It overwrites o->material,
// so a caller replacing one must close the old handle first.
void BuildMaterial(CMapOverlay* o) {
    const unsigned n = o->layers.Count();
    CArray<HGrTexture> textures;
    CArray<unsigned> ops;
    CArray<uint32_t> flags;
    CArray<int> arrays, transforms;
    for (unsigned i = 0; i < n; ++i) {
        const MapOverlayLayer& layer = o->layers[i];
        textures.Add(layer.texture);
        flags.Add((layer.flags & MAP_OVERLAY_LAYER_ALT_STAGE) ? 0x99au : 0x980u);
        ops.Add(7u | (layer.flags & MAP_OVERLAY_LAYER_MATERIAL));
        arrays.Add(-1);
        transforms.Add(int(i));
    }
    o->material = GrMaterialCreate(n, textures.Ptr(), ops.Ptr(), flags.Ptr(), arrays.Ptr(), transforms.Ptr(), 64, 4);
}

// The alpha pulse is the overlay's: every pulsing layer agrees on it.
bool Validated(const CMapOverlay* o) {
    // Points at the parameters of the last alpha-pulsing layer seen. All such layers must match
    // because they write the same submodel color, where the last one would win.
    const float* alpha = nullptr;
    for (const MapOverlayLayer& layer : o->layers) {
        const float* p = layer.params;
        if (layer.flags & MAP_OVERLAY_LAYER_ALPHA_PULSE) {
            // Written as a negated condition so that a NaN depth or frequency is refused too.
            if (!(p[0] > 0 && p[0] <= 1.0f && p[2] >= 0))
                return false;
            if (alpha && (alpha[0] != p[0] || alpha[1] != p[1] || alpha[2] != p[2]))
                return false;
            alpha = p;
        }
        if ((layer.flags & MAP_OVERLAY_LAYER_SCALE_PULSE) && !(p[3] > 0 && p[3] <= 1.0f && p[5] >= 0))
            return false;
    }
    return true;
}

// The radius is half the diagonal, so it reaches the corners: a 6 by 8 rectangle gives 5. The
// texture scale spans the image once across the shape, with y flipped.
void SetRectShape(CMapOverlay* o, const CRect& rect) {
    const float w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
    o->radius = 0.5f * std::sqrt(w * w + h * h);
    o->rect = rect;
    o->texScale = {1.0f / w, -1.0f / h};
}

void SetCircleShape(CMapOverlay* o, float radius) {
    o->radius = radius;
    o->rect = {-radius, -radius, radius, radius};
    // One over the diameter, so a radius of 2 gives 0.25 and the image spans the circle once. Here
    // y is not flipped.
    o->texScale = {0.5f / radius, 0.5f / radius};
}

// Finishes an overlay whose shape is already set: fills its layers, builds the material, links it
// into the current map and wraps it in a handle. Textures are duplicated, so the caller keeps its
// own handles; null layerFlags means 0 for each layer.
HMapOverlay Create(CMapOverlay* o, unsigned layerCount, const HGrTexture* textures, const uint32_t* layerFlags) {
    CMap* map = MapCurrentGet();
    ASSERT_TEXT(map, "map");
    ASSERT_TEXT(layerCount && textures, "layerCount && textures");
    o->scaleFactor = 1.0f;
    o->color = 0xffffffff;
    for (unsigned i = 0; i < layerCount; ++i) {
        MapOverlayLayer layer{HandleDuplicate(textures[i]), layerFlags ? layerFlags[i] : 0, {}};
        for (unsigned k = 0; k < MAP_OVERLAY_PARAMS; ++k)
            layer.params[k] = DEFAULT_PARAMS[k];
        o->layers.Add(layer);
    }
    BuildMaterial(o);
    map->overlays.list.InsertTail(o);
    return HandleCreate(o, "HMapOverlay", MAP_OVERLAY_KEY);
}

void SubmodelColor(CMapOverlay* o, uint32_t color) {
    // Without a model there is nothing to update: Rebuild passes o->color when it creates one.
    if (o->model)
        GrModelSetSubmodelColor(o->model, 0, color);
}

// Fetches the ground under the overlay and, if it changed, makes a new model from it. A plane
// other than 0 belongs to a prop, whose collision geometry is used; plane 0 is the terrain, cut by
// a circle or a turned rectangle.
void Rebuild(CMap* map, CMapOverlay* o) {
    ++o->rebuilds;
    int changed = 0;
    const AgentPoint& p = o->position;
    if (p.plane) {
        if (!map->path || !map->props)
            return;
        // Starting at -1 makes a plane for which no prop is filled in fail the check below.
        int32_t propIndex = -1, propLayer = -1;
        PathGetProp(map->path, p.plane, &propIndex, &propLayer);
        if (propIndex < 0 || propLayer < 0 || unsigned(propIndex) >= PropsGetCount(map->props))
            return;
        HModel propModel = PropGetModel(map->props, unsigned(propIndex));
        if (!propModel)
            return;
        float height = 0;
        MapQueryAltitude(MapPoint{p.x, p.y, p.plane}, o->radius, &height, nullptr);
        ModelGetCollisionGeoset(propModel, CVector3{p.x, p.y, height}, unsigned(propLayer) + 1, o->radius, &o->geoset,
                                &o->checksum, &changed);
        // The handle from PropGetModel is closed here; the overlay keeps just the geoset.
        HandleClose(propModel);
    } else {
        if (!map->terrain)
            return;
        if (o->flags & MAP_OVERLAY_CIRCLE) {
            TrnBuildOverlayCircle(map->terrain, CCircle{p.x, p.y, o->radius}, &o->geoset, &o->checksum, &changed);
        } else {
            // The direction is stored as (sine, cosine), so (0, 1) means no turn. With (1, 0) a
            // local corner (2, 0) lands at (p.x, p.y + 2).
            const float s = o->direction.x, c = o->direction.y;
            const CRect& r = o->rect;
            // The corners run round the rectangle in order, so the quad's edges do not cross.
            const CVector2 local[4] = {{r.x0, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}, {r.x1, r.y0}};
            TrnQuad quad;
            for (unsigned k = 0; k < 4; ++k)
                quad.corner[k] = {p.x + c * local[k].x - s * local[k].y, p.y + s * local[k].x + c * local[k].y};
            TrnBuildOverlayQuad(map->terrain, quad, &o->geoset, &o->checksum, &changed);
        }
    }
    // The same ground as last time keeps its model, which saves making a new one on each camera
    // move.
    if (!changed)
        return;
    HandleCloseSafe(o->model);
    o->model = nullptr;
    if (!o->geoset)
        return;
    o->model = GrModelCreate(1, &o->geoset, &o->material, nullptr, &o->color);
    // The model takes its transform from the current world matrix, so that is set to the lift
    // alone, and the pop gives the caller's matrix back.
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformTranslate(GR_TRANSFORM_WORLD, CVector3{0, 0, GROUND_LIFT});
    GrModelSetTransform(o->model, 0);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
}

// Closes the model handles listed by the last render. The render's output array holds the same
// handles, not further duplicates, so its user must not close them or use them after this.
void ReleaseDrawn(CMapOverlays* overlays) {
    for (HHandle model : overlays->drawn)
        HandleClose(model);
    overlays->drawn.Clear();
}

bool Finite(const GrMatrix& m) {
    for (const auto& row : m.m)
        for (float v : row)
            if (!std::isfinite(v))
                return false;
    return true;
}

}  // namespace mapoverlay

CMapOverlay::~CMapOverlay() {
    mapoverlay::ReleaseDrawing(this);
    // Textures are closed here and not in ReleaseDrawing, so an overlay that outlives its map
    // still has them for MapOverlayGetTexture.
    for (MapOverlayLayer& layer : layers)
        HandleCloseSafe(layer.texture);
}

// ---------------------------------------------------------------- creation and settings

HMapOverlay MapOverlayCreateRect(const MapRect& rect, unsigned layerCount, const HGrTexture* textures,
                                 const uint32_t* layerFlags) {
    using namespace mapoverlay;
    ASSERT_TEXT(!MathRectIsEmpty(rect), "!MathRectIsEmpty(rect)");
    CRect r{rect.x0, rect.y0, rect.x1, rect.y1};
    // Sides shorter than one unit grow from their lower edge: 10 to 10.25 becomes 10 to 11. This
    // keeps the texture scale from being divided by a tiny width.
    if (r.x1 < r.x0 + 1.0f)
        r.x1 = r.x0 + 1.0f;
    if (r.y1 < r.y0 + 1.0f)
        r.y1 = r.y0 + 1.0f;
    ASSERT_TEXT(MathRectIsValid(r), "MathRectIsValid(rect)");
    auto* o = new CMapOverlay;
    SetRectShape(o, r);
    return Create(o, layerCount, textures, layerFlags);
}

HMapOverlay MapOverlayCreateCircle(float radius, unsigned layerCount, const HGrTexture* textures,
                                   const uint32_t* layerFlags) {
    using namespace mapoverlay;
    auto* o = new CMapOverlay;
    o->flags |= MAP_OVERLAY_CIRCLE;
    // The comparison is this way round so that a NaN radius also becomes 1.
    SetCircleShape(o, radius >= 1.0f ? radius : 1.0f);
    return Create(o, layerCount, textures, layerFlags);
}

HGrTexture MapOverlayGetTexture(HMapOverlay overlay, unsigned layerIndex) {
    CMapOverlay* o = mapoverlay::Get(overlay);
    ASSERT_TEXT(layerIndex < o->layers.Count(), "index < m_count");
    // The caller gets a handle of its own and has to close it.
    return HandleDuplicate(o->layers[layerIndex].texture);
}

void MapOverlayHide(HMapOverlay overlay) {
    mapoverlay::Get(overlay)->flags |= MAP_OVERLAY_HIDDEN;
}

void MapOverlayShow(HMapOverlay overlay) {
    mapoverlay::Get(overlay)->flags &= ~MAP_OVERLAY_HIDDEN;
}

void MapOverlaySetColor(HMapOverlay overlay, uint32_t color) {
    CMapOverlay* o = mapoverlay::Get(overlay);
    if (o->color == color)
        return;
    o->color = color;
    mapoverlay::SubmodelColor(o, color);
}

void MapOverlaySetAlpha(HMapOverlay overlay, unsigned alpha) {
    CMapOverlay* o = mapoverlay::Get(overlay);
    // Only the low byte counts, so 256 acts as 0, which makes the render skip the overlay. Alpha
    // is the color's top byte: 0xff112233 with alpha 0x80 becomes 0x80112233.
    const uint32_t a = alpha & 0xff;
    if (o->color >> 24 == a)
        return;
    o->color = (o->color & 0xffffff) | a << 24;
    mapoverlay::SubmodelColor(o, o->color);
}

void MapOverlaySetParam(HMapOverlay overlay, unsigned count, const MapOverlayParam* entries) {
    CMapOverlay* o = mapoverlay::Get(overlay);
    for (unsigned i = 0; i < count; ++i) {
        const MapOverlayParam* ptr = entries + i;
        ASSERT_TEXT(ptr->layerIndex < o->layers.Count(), "ptr->layerIndex < m_layerArray.Count()");
        ASSERT_TEXT(ptr->param < MAP_OVERLAY_PARAMS, "ptr->param < MAP_OVERLAY_PARAMS");
        o->layers[ptr->layerIndex].params[ptr->param] = ptr->value;
    }
    // Checked after the whole batch, since layers with an alpha pulse must agree: changing its
    // depth on two of them takes both entries in one call.
    ASSERT_TEXT(mapoverlay::Validated(o), "validated");
}

void MapOverlaySetPosition(HMapOverlay overlay, const AgentPoint& point, const CVector2& direction) {
    CMapOverlay* o = mapoverlay::Get(overlay);
    // Setting the same place again costs nothing, so callers may do it every frame without causing
    // a rebuild.
    if (o->position.x == point.x && o->position.y == point.y && o->position.plane == point.plane &&
        o->direction.x == direction.x && o->direction.y == direction.y)
        return;
    o->position = point;
    o->direction = direction;
    o->flags |= MAP_OVERLAY_OUT_OF_DATE;
}

void MapOverlaySetScale(HMapOverlay overlay, float scale) {
    CMapOverlay* o = mapoverlay::Get(overlay);
    ASSERT_TEXT(scale <= 1.0f, "scale <= 1.0f");
    // Stored inverted because it multiplies texture coordinates: a scale of 0.5 doubles them,
    // which shrinks the image to half its size on the ground.
    o->scaleFactor = 1.0f / scale;
    o->flags |= MAP_OVERLAY_OUT_OF_DATE;
}

void MapOverlaySetRect(HMapOverlay overlay, const MapRect& rect) {
    CMapOverlay* o = mapoverlay::Get(overlay);
    mapoverlay::SetRectShape(o, CRect{rect.x0, rect.y0, rect.x1, rect.y1});
    // Clearing the circle flag matters, as Rebuild chooses the terrain cut by it. There is no
    // one-unit minimum here, unlike at creation.
    o->flags = (o->flags & ~MAP_OVERLAY_CIRCLE) | MAP_OVERLAY_OUT_OF_DATE;
}

void MapOverlaySetRadius(HMapOverlay overlay, float radius) {
    CMapOverlay* o = mapoverlay::Get(overlay);
    mapoverlay::SetCircleShape(o, radius);
    o->flags |= MAP_OVERLAY_CIRCLE | MAP_OVERLAY_OUT_OF_DATE;
}

void MapOverlaySetLayerMaterial(HMapOverlay overlay, unsigned layerIndex, HGrTexture texture) {
    CMapOverlay* o = mapoverlay::Get(overlay);
    ASSERT_TEXT(layerIndex < o->layers.Count(), "layerIndex < m_layerArray.Count()");
    MapOverlayLayer& layer = o->layers[layerIndex];
    HandleCloseSafe(layer.texture);
    HandleCloseSafe(o->material);
    layer.texture = HandleDuplicate(texture);
    // The material is built from the layers' textures, so the new texture must be in place first.
    // An existing model is then switched over, as it was made with the old material.
    mapoverlay::BuildMaterial(o);
    if (o->model)
        GrModelSetSubmodelMaterial(o->model, 0, o->material);
    o->flags |= MAP_OVERLAY_OUT_OF_DATE;
}

// ---------------------------------------------------------------- the manager

void MapOverlaysInit(CMapOverlays* overlays) {
    overlays->time = 0;
    overlays->cameraMoved = 0;
    overlays->list.Init(ListLinkOffsetOf<CMapOverlay, &CMapOverlay::link>());
}

void MapOverlaysDestroy(CMapOverlays* overlays) {
    mapoverlay::ReleaseDrawn(overlays);
    // Holders may still close their handles later: the objects stay theirs.
    while (CMapOverlay* o = overlays->list.Head()) {
        mapoverlay::ReleaseDrawing(o);
        // Unlinking moves the list's head on, which is what ends the loop.
        o->link.Unlink();
    }
    ASSERT_TEXT(!overlays->list.Head(), "!m_list.Head()");
}

void MapOverlaysCameraMoved(CMapOverlays* overlays) {
    overlays->cameraMoved = 1;
}

// Draws up the frame's list of overlay models: advances the shared clock, frees the last frame's
// handles, rebuilds ground that is out of date, then sets each layer's color and texture frame. An
// overlay with one layer that cannot be drawn is left out whole.
void MapOverlaysRender(CMap* map, float elapsed, CArray<HHandle>* models) {
    using namespace mapoverlay;
    CMapOverlays& m = map->overlays;
    m.time += double(elapsed);
    // With no overlays the clock restarts, so it does not grow without need and lose precision
    // when narrowed to float.
    if (!m.list.Head())
        m.time = 0.0;
    const float t = float(m.time);
    // The last frame has been drawn: its models may go now.
    ReleaseDrawn(&m);
    for (CMapOverlay* o : m.list) {
        // Skipped before the out-of-date flag is cleared, so a change made while hidden is still
        // pending when the overlay is shown.
        if ((o->flags & MAP_OVERLAY_HIDDEN) || !(o->color >> 24))
            continue;
        if ((o->flags & MAP_OVERLAY_OUT_OF_DATE) || m.cameraMoved) {
            o->flags &= ~MAP_OVERLAY_OUT_OF_DATE;
            Rebuild(map, o);
        }
        if (!o->model)
            continue;
        bool drawable = true;
        GrTransformPush(GR_TRANSFORM_TEXTURE);
        for (unsigned i = 0; i < o->layers.Count() && drawable; ++i) {
            const MapOverlayLayer& layer = o->layers[i];
            const float* p = layer.params;
            if (layer.flags & MAP_OVERLAY_LAYER_ALPHA_PULSE) {
                const float base = float(o->color >> 24);
                // Runs from 0 to p[0] and only ever dims. With a base of 200 and the default 0.5,
                // alpha swings between 200 and 100 and is 150 at time 0. The overlay's own color
                // stays untouched.
                const float pulse = (std::sin((t + p[1]) * TWO_PI * p[2]) + 1.0f) * p[0] * 0.5f;
                const uint32_t alpha = uint32_t(MathRoundToInt(base * (1.0f - pulse))) & 0xff;
                GrModelSetSubmodelColor(o->model, 0, (o->color & 0xffffff) | alpha << 24);
            }
            CVector2 dir = o->direction;
            if (layer.flags & MAP_OVERLAY_LAYER_ROTATE)
                dir = {std::sin(t * p[6]), std::cos(t * p[6])};
            float sx = o->scaleFactor * o->texScale.x, sy = o->scaleFactor * o->texScale.y;
            if (layer.flags & MAP_OVERLAY_LAYER_SCALE_PULSE) {
                // Runs from 1 to 1 / (1 - p[3]), so the image shrinks and comes back: the default
                // 0.1 peaks at about 1.11. At p[3] = 1 the divisor can reach 0.
                const float k = 2.0f / (2.0f - (std::sin((p[4] + t) * TWO_PI * p[5]) + 1.0f) * p[3]);
                sx *= k;
                sy *= k;
            }
            if (!std::isfinite(sx) || !std::isfinite(sy)) {
                drawable = false;
                // Leaves the layer loop only, so the pop below still balances the push.
                break;
            }
            // The texture coordinates are the camera-space position: back
            // to the world, then into the layer's frame, where the shape's
            // centre is the texture's.
            const float s = dir.x, c = dir.y;
            const CRect& r = o->rect;
            // The inverse of the turn Rebuild applies to the corners, taking world offsets back to
            // the shape's own axes.
            const float axis0[4] = {c, s, 0, 0}, axis1[4] = {-s, c, 0, 0}, axis2[4] = {0, 0, 1.0f, 0};
            GrTransformIdentity(GR_TRANSFORM_TEXTURE);
            // The calls apply to a coordinate in reverse order, so this step comes last. For a
            // rectangle from 0 to 4 in x, the centre 2 becomes 0 and then 0.5, and the edge 4
            // becomes 2 * 0.25 + 0.5 = 1.
            GrTransformScaleTranslate(GR_TRANSFORM_TEXTURE, CVector3{sx, sy, 1.0f}, CVector3{0.5f, 0.5f, 0});
            GrTransformTranslate(GR_TRANSFORM_TEXTURE, CVector3{-(r.x0 + r.x1) * 0.5f, -(r.y0 + r.y1) * 0.5f, 0});
            GrTransformAxes(GR_TRANSFORM_TEXTURE, axis0, axis1, axis2);
            GrTransformTranslate(GR_TRANSFORM_TEXTURE, CVector3{-o->position.x, -o->position.y, 0});
            GrTransformMultiplyInverseView(GR_TRANSFORM_TEXTURE);
            // A radius or scale of 0, or a pulse at full amplitude, has no
            // finite texture frame: such a frame draws nothing.
            drawable = Finite(GrTransformGetCurrent(GR_TRANSFORM_TEXTURE));
            if (drawable)
                GrModelSetTextureTransform(o->model, i);
        }
        GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
        if (drawable) {
            // One duplicate goes into both lists; it keeps the model alive for the frame even if a
            // rebuild or the overlay's end closes o->model.
            HHandle listed = HandleDuplicate(o->model);
            models->Add(listed);
            m.drawn.Add(listed);
        }
    }
    // Cleared after the loop, so that one camera move reaches every overlay drawn in this pass.
    m.cameraMoved = 0;
}
