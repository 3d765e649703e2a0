// Props (see props.h for the concepts).
//
// The visible lists: a prop covering several partition cells is listed once
// per list per frame by its view and reflection stamps, which hold the
// partition's query stamp of the pass that last listed it.
#include "engine/map/props/props.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/str.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "engine/map/mapvis.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproc.h"

namespace props {

// Distance per detail level, capped by MAX_VIEW_DISTANCE in PropsCreate: level 1 gives 21504,
// level 2 would give 43008 and is held at 36864, so levels above 2 see no farther.
constexpr float DETAIL_DISTANCE = 21504.0f;
constexpr float MAX_VIEW_DISTANCE = 36864.0f;
// PropsCreate derives partitionLevel from this same number, so the partition's tiles and the
// visibility bits PropsUpdate fetches stay on one grid.
constexpr unsigned PARTITION_TILES = 16;
constexpr unsigned RENDER_GROUP = 3;
constexpr unsigned POST_TARGET_SLOT = 3;
constexpr unsigned BLIT_SLOT_TEXTURE = 3, BLIT_SLOT_CUBE = 4, BLIT_SLOT_POST = 5;
// Models whose unscaled cylinder top is at or below this height are never tested as occluders, so
// low props do not fade.
constexpr float OCCLUDER_MIN_TOP = 36.0f;
// Time factors for the main view, averaging 1.03 (they sum to 7.21). Neighbouring entries differ,
// so props next to each other in the view list advance by unequal steps.
constexpr float MULTIPLIERS[7] = {1.00f, 1.04f, 1.01f, 1.05f, 1.02f, 1.06f, 1.03f};
// Initial stamp of a new prop. It keeps the prop from looking already listed to the first passes,
// which zero-initialised memory could not promise.
constexpr uint32_t NO_STAMP = 0xFFFFFFFF;

// Shared by the whole process and read only in PropsCreate, so a change leaves existing props
// objects at their old view distance.
unsigned s_detailLevel = 1;

IProps::Prop* At(const CProps* props, unsigned index) {
    ASSERT_TEXT(index < props->propArray.Count(), "index < props->propArray.Count()");
    return props->propArray[index];
}

// Copies the representation rather than casting the pointer, which would break the aliasing rules.
// The result feeds the hash in PropSetColorAdjust.
uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// Blit slot 2's texture, else slot 1's, gets the prop's callback or colour
// adjustment.
void ApplyBlitContent(CProps* props, IProps::Prop* prop) {
    unsigned slot = 2;
    HGrTexture texture = ModelGetBlitTexture(prop->model, slot);
    if (!texture) {
        slot = 1;
        texture = ModelGetBlitTexture(prop->model, slot);
    }
    // A model with neither slot has nothing to adjust; the prop keeps its settings all the same.
    if (!texture)
        return;
    ModelUpdateBlitTexture(prop->model, slot);
    // A callback takes precedence: while one is set, the colour adjustment is stored on the prop
    // but not applied. The last argument tells the callback whether it got slot 2 or the fallback.
    if (prop->blitCallback) {
        const PropBlitEntry& e = props->blitCallbacks[prop->blitCallback];
        e.callback(texture, e.context, slot == 2 ? 1 : 0);
    } else if (prop->colorAdjust) {
        const float* v = props->colorAdjusts[prop->colorAdjust].values;
        GrTextureAdjust(texture, v[0], v[1], v[2], v[3], v[4]);
    }
    // The texture handle is owned here, so every path past the null check has to reach this close.
    HandleClose(texture);
}

// A set flag removes the prop from the view that shows its property; mode 2 needs both flags
// clear. Modes 5 and 6 fall to the default and show no debug view.
unsigned DebugViewOf(int mode, uint32_t flags) {
    switch (mode) {
        case 0: return (flags & PROP_FLAG_NO_COLLISION) ? 0 : 2;
        case 1: return (flags & PROP_FLAG_NO_SIGHT) ? 0 : 1;
        case 2: return (flags & (PROP_FLAG_NO_COLLISION | PROP_FLAG_NO_SIGHT)) ? 0 : 3;
        case 3: return 9;
        case 4: return 10;
        default: return 0;
    }
}

// Moves a model between modes. Only mode 5 alters the material, so it must be undone when it is
// the mode being left; a freshly built model passes -1 as previous because there is nothing to
// undo.
void ApplyVisMode(IProps::Prop* prop, int mode, int previous) {
    if (previous == 5)
        ModelSetMaterialMode(prop->model, 0);
    if (mode == 5)
        ModelSetMaterialMode(prop->model, 2);
    ModelSetDebugView(prop->model, DebugViewOf(mode, prop->flags));
}

// Creates the model on first draw and replays onto it what was set on the prop while it had none:
// sequence, blit content, debug mode, placement and scale. Anything new that a prop can be told
// before it is drawn needs the same treatment here.
void BuildModel(CProps* props, IProps::Prop* prop) {
    ASSERT_TEXT(prop->modelData, "prop->modelData");
    // Each filled slot holds a reference owned by this function, which is why the borrowed cube
    // map and post target are duplicated: the loop after creation can then close all six slots
    // alike.
    HGrTexture blits[PROP_BLIT_SLOTS] = {};
    if (prop->blitTextureName)
        blits[BLIT_SLOT_TEXTURE] = GrTextureCreateFromFile(prop->blitTextureName, 0);
    if (prop->flags & PROP_FLAG_CUBE_MAP) {
        // The map's cube map component: none outside a loaded map.
        if (HGrTexture cube = MapCubeMapGetTexture(prop->position))
            blits[BLIT_SLOT_CUBE] = HandleDuplicate(cube);
    }
    // Without a current target the slot stays empty; PropsRender fills it in once a target
    // appears.
    if ((prop->flags & PROP_FLAG_POST_TARGET) && props->postTarget)
        blits[BLIT_SLOT_POST] = HandleDuplicate(props->postTarget);
    prop->model = ModelCreate(prop->modelData->fileName, prop->position,
                              (prop->flags & PROP_FLAG_CREATE_0x40) ? 0x40 : 0, blits);
    ModelPlaySequence(prop->model, prop->sequenceId, prop->sequenceFlags);
    if (prop->blitCallback || prop->colorAdjust)
        ApplyBlitContent(props, prop);
    // The flags are looked at only here, so a key added after the model was built does not change
    // its impostor distance.
    if (prop->flags & (PROP_FLAG_ALWAYS_VISIBLE | PROP_FLAG_KEYED))
        ModelSetImpostorDistance(prop->model, std::numeric_limits<float>::infinity());
    ApplyVisMode(prop, props->visMode, -1);
    for (HGrTexture& t : blits)
        HandleCloseSafe(t);
    PropModelData* data = prop->modelData;
    // The first instance built fills the record for all props of the same file. It is read before
    // this instance's scale is set, because the record is shared by props of different scales.
    if (!(data->flags & PROP_DATA_CYLINDER_READ)) {
        data->flags |= PROP_DATA_CYLINDER_READ;
        ModelGetCylinder(prop->model, 0, &data->radius, &data->top, &data->bottom);
        if (ModelGetFileFlags(prop->model) & 0x40)
            data->flags |= PROP_DATA_CLASS_0x40;
    }
    ModelSetPosition(prop->model, prop->position, prop->forward, prop->up);
    if (prop->scale != 1.0f)
        ModelSetScale(prop->model, prop->scale);
    // The model's own reach replaces the placed one. A model without a
    // cylinder has none: its zero circle would take the prop out of every
    // cell, so the placed circle stays.
    if (!(prop->flags & PROP_FLAG_ALWAYS_VISIBLE) && data->radius > 0)
        props->partition.InsertCircle(prop, prop->position.x, prop->position.y, data->radius * prop->scale);
    ModelSetRenderGroup(prop->model, RENDER_GROUP);
}

// Decides whether the prop hides the camera's target, then advances its fade. With fading
// suspended, or no camera direction, the prop counts as not occluding, so one already faded
// returns to full opacity rather than freezing. PropsRender must have stored the prop's grIndex
// and grCount for this frame first.
void UpdateOpacity(CProps* props, float seconds, IProps::Prop* prop) {
    const PropModelData* data = prop->modelData;
    bool occluded = false;
    if (!props->fadingSuspended && props->cameraDistance > 0 && !(data->flags & PROP_DATA_CLASS_0x40) && data->top > OCCLUDER_MIN_TOP) {
        const CVector3& u = props->cameraDir;
        const float squared = u.x * u.x + u.y * u.y + u.z * u.z;
        if (squared < 0.8f || squared > 1.2f)
            LogMsg(2, "Props: uVec=(%g,%g,%g) pos=(%g,%g,%g) dist=%g", double(u.x), double(u.y), double(u.z),
                   double(props->cameraEye.x), double(props->cameraEye.y), double(props->cameraEye.z),
                   double(props->cameraDistance));
        float t1, t2;
        // A cheap test in the ground plane first: only props whose circle is crossed by the line
        // from eye to target pay for the ray tests against their render models.
        if (MathIntersectSegmentCircle(CCircle{prop->position.x, prop->position.y, data->radius},
                                       CVector2{props->cameraEye.x, props->cameraEye.y},
                                       CVector2{props->cameraDelta.x, props->cameraDelta.y}, &t1, &t2)) {
            for (uint32_t i = 0; i < prop->grCount && !occluded; ++i) {
                // Set afresh for each render model because it is passed by pointer; the ray
                // reaches to the camera's target, and geometry beyond that hides nothing.
                float limit = props->cameraDistance;
                occluded = GrModelIntersectRay(props->grModels[prop->grIndex + i], props->cameraEye, u, 0, &limit,
                                               0) != 0;
            }
        }
    }
    // The model is touched only when the opacity moved. The scale is 0 to 255, so the lowest
    // opacity of 0.2 becomes 51.
    if (PropFadeStep(prop, occluded, seconds))
        ModelSetOpacity(prop->model, uint32_t(MathRoundToInt(prop->opacity * 255.0f)));
}

// Leaves propArray, the visible lists and the partition alone, so it suits only the teardown in
// PropsDestroy, which has emptied the partition beforehand.
void DestroyProp(CProps* props, IProps::Prop* prop) {
    HandleCloseSafe(prop->model);
    MemFree(prop->blitTextureName);
    props->propPool.Delete(prop);
}

}  // namespace props

// One timer serves both directions. A hidden target first runs it down from 1.5 s, then opacity
// drops by 2 per second, from 1 to 0.2 in 0.4 s. Once clear, the timer climbs from 0 to 0.5 s,
// then opacity rises by 4 per second, back to 1 in 0.2 s. The delays keep brief changes from
// making a prop flicker.
bool PropFadeStep(IProps::Prop* prop, bool occluded, float seconds) {
    const float before = prop->opacity;
    if (occluded) {
        // The timer is clamped to exactly 0 below, which is what makes this comparison reliable.
        // Time left over in the step that reaches 0 is not spent on fading.
        if (prop->fadeTimer != 0) {
            prop->fadeTimer = prop->fadeTimer - seconds > 0 ? prop->fadeTimer - seconds : 0;
        } else {
            const float o = prop->opacity - 2 * seconds;
            prop->opacity = o > PROP_MIN_OPACITY ? o : PROP_MIN_OPACITY;
        }
    } else {
        if (prop->fadeTimer < PROP_CLEAR_DELAY) {
            const float t = prop->fadeTimer + seconds;
            prop->fadeTimer = t < PROP_CLEAR_DELAY ? t : PROP_CLEAR_DELAY;
        } else {
            prop->opacity += 4 * seconds;
            if (prop->opacity >= 1.0f) {
                prop->opacity = 1.0f;
                // Only full opacity restores the long delay. A prop hidden again while still
                // returning has at most 0.5 s on the timer and so resumes fading sooner.
                prop->fadeTimer = PROP_FADE_DELAY;
            }
        }
    }
    return prop->opacity != before;
}

CProps* PropsCreate(const MapRect& rect) {
    using namespace props;
    CProps* p = new CProps();  // value-initialised: the plain fields start at 0
    // The value is fixed for the life of the object; PropsUpdate can shorten it with the far limit
    // but not extend it.
    p->viewDistance = std::fmin(float(s_detailLevel) * DETAIL_DISTANCE, MAX_VIEW_DISTANCE);
    // Mode 6 is the ordinary look, with no debug view and the default material.
    p->visMode = 6;
    p->frameCounter = 1;
    // Entry 0 of both pools means none.
    p->colorAdjusts.Add(PropColorAdjust{});
    p->blitCallbacks.Add(PropBlitEntry{});
    p->partition.Create(CRect{rect.x0, rect.y0, rect.x1, rect.y1}, PARTITION_TILES);
    // Gives the partition the place of the tags inside a prop, so its entries live in the prop
    // itself and not in separate allocations.
    p->partition.m_tagOffset = MemberOffset(&IProps::Prop::tags);
    // The number of doublings from 2 to the partition's tile count: for 16 that is 4 - 1 = 3. It
    // must match PARTITION_TILES, as the visibility bits are fetched at this level for the
    // partition's cells.
    p->partitionLevel = MathHighBitPos(PARTITION_TILES) - MathHighBitPos(2);
    return p;
}

// The order matters. The partition's entries are embedded in the props, so it is emptied before
// they go; the props and key records return to their pools before the pools are destroyed.
void PropsDestroy(CProps* p) {
    ASSERT_TEXT(p, "props");
    p->partition.Clear();
    p->partition.Reset();
    for (IProps::Prop* prop : p->propArray)
        props::DestroyProp(p, prop);
    while (PropKeyRecord* record = p->keyTable.Head()) {
        // Unlinking is what moves Head on to the next record; the loop would not end without it.
        record->link.Unlink();
        p->keyPool.Delete(record);
    }
    while (PropModelData* data = p->modelDataTable.Head()) {
        data->link.Unlink();
        MemFree(data->fileName);
        delete data;
    }
    HandleCloseSafe(p->postTarget);
    p->propPool.Destroy();
    p->keyPool.Destroy();
    delete p;
}

// Stores the placement without creating a model, so placing a whole map stays cheap. The returned
// index is the prop's position in propArray and stays valid, since props are not removed singly.
unsigned PropsAddProp(CProps* p, const PropPlacement& placement) {
    using namespace props;
    IProps::Prop* prop = p->propPool.New();  // value-initialised: all zero
    prop->viewStamp = prop->reflectionStamp = NO_STAMP;
    prop->index = p->propArray.Count();
    prop->position = placement.position;
    prop->forward = placement.forward;
    prop->up = placement.up;
    prop->scale = placement.scale;
    PropModelData* data = p->modelDataTable.Find(CHashKeyStrI(placement.fileName));
    if (!data) {
        data = new PropModelData{};
        data->fileName = StrDupW(placement.fileName);
        // The key is set from the record's own copy, so that it does not depend on the caller's
        // string, which need not outlive the call.
        data->SetString(data->fileName);
        p->modelDataTable.Add(data);
    }
    prop->modelData = data;
    prop->opacity = 1.0f;
    prop->fadeTimer = PROP_FADE_DELAY;
    prop->flags = placement.flags;
    if (placement.blitTextureName)
        prop->blitTextureName = StrDupW(placement.blitTextureName);
    float radius = placement.radius;
    // The shared radius is zero until some instance of the file has been built, so most props
    // start with the default of 200. With a known radius of 120 and a scale of 1.5 the circle gets
    // 180. BuildModel later corrects the guess.
    if (radius == 0)
        radius = data->radius != 0 ? data->radius * prop->scale : PROP_DEFAULT_RADIUS;
    // Such props stay out of the partition altogether; PropsUpdate relies on that to add them
    // without checking stamps.
    if (prop->flags & PROP_FLAG_ALWAYS_VISIBLE)
        p->alwaysVisible.Add(prop);
    else
        p->partition.InsertCircle(prop, prop->position.x, prop->position.y, radius);
    p->propArray.Add(prop);
    return prop->index;
}

// Links both ways: the table leads from key to index, and the prop points at its record for
// PropsGetSightPlacements. Adding a second key makes the prop point at the newer record, while
// both keys stay in the table.
void PropsAddKey(CProps* p, uint32_t key, unsigned propIndex) {
    IProps::Prop* prop = props::At(p, propIndex);
    PropKeyRecord* record = p->keyPool.New();
    record->key = key;
    record->propIndex = propIndex;
    p->keyTable.Add(record);
    prop->keyRecord = record;
    // The keep flag wins: such a prop can still be found by key but does not get the infinite
    // impostor distance in BuildModel.
    if (!(prop->flags & PROP_FLAG_KEEP_IMPOSTOR))
        prop->flags |= PROP_FLAG_KEYED;
}

void PropsSetDetailLevel(unsigned level) {
    props::s_detailLevel = level > 1 ? level : 1;
}

unsigned PropsGetDetailLevel() {
    return props::s_detailLevel;
}

void PropsEnableFading(CProps* p, bool enable) {
    // Stored inverted, so the zero-initialised object starts with fading enabled.
    p->fadingSuspended = enable ? 0 : 1;
}

// Rebuilds both visible lists and the camera state. Call it before PropsRender, which draws these
// lists, and before PropsIntersectSegment, which searches the view list.
void PropsUpdate(CProps* p, const CVector3& eye, const CVector3& target, float farLimit) {
    p->cameraEye = eye;
    p->cameraDelta = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
    const CVector3& d = p->cameraDelta;
    const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // An eye on its target gives no direction: the last one stands and the
    // fade skips the occlusion test this frame.
    if (distance > 0) {
        p->cameraDistance = distance;
        p->cameraDir = {d.x / distance, d.y / distance, d.z / distance};
    } else {
        p->cameraDistance = 0;
    }
    const float radius = std::fmin(p->viewDistance, farLimit);
    // Converts the distance to whole cells, rounding up so that a partly reached cell is included:
    // 2500 units over cells of 1000 give 3.
    p->visibleRadius = uint32_t(std::ceil(radius * p->partition.m_inverseCellSize));
    p->partition.m_visibleRadius = p->visibleRadius;
    p->viewList.Clear();
    p->reflectionList.Clear();
    const uint32_t* view = MapVisGetLevelBits(0, p->partitionLevel, nullptr);
    const uint32_t* reflection = MapVisGetLevelBits(1, p->partitionLevel, nullptr);
    p->partition.QueryVisible(eye, view, reflection);
    // A fresh stamp makes every prop count as unlisted without a pass to reset them. The two views
    // keep separate stamps because a prop may be seen in one through one cell and in the other
    // through another.
    const uint32_t stamp = ++p->partition.m_queryStamp;
    const CArray<IPartition::Cell*>& cells = p->partition.Results();
    const CArray<uint32_t>& flags = p->partition.ResultFlags();
    for (unsigned i = 0; i < cells.Count(); ++i)
        for (IPartition::Tag* tag : cells[i]->tags) {
            IProps::Prop* prop = static_cast<IProps::Prop*>(tag->object);
            if ((flags[i] & PARTITION_VISIBLE_VIEW) && prop->viewStamp != stamp) {
                prop->viewStamp = stamp;
                p->viewList.Add(prop);
            }
            if ((flags[i] & PARTITION_VISIBLE_REFLECTION) && prop->reflectionStamp != stamp) {
                prop->reflectionStamp = stamp;
                p->reflectionList.Add(prop);
            }
        }
    for (IProps::Prop* prop : p->alwaysVisible) {
        p->viewList.Add(prop);
        p->reflectionList.Add(prop);
    }
}

void PropsRender(CProps* p, unsigned mode, float seconds, uint32_t frameId, CArray<HGrModel>* models,
                 CArray<HGrModel>* secondModels) {
    using namespace props;
    ASSERT_TEXT(p, "props");
    ASSERT_TEXT(models, "models");
    HGrTexture target = PostProcGetRenderTarget(POST_TARGET_SLOT);
    // Done before any drawing: built models get the new target here, while those built later in
    // this call take it from postTarget in BuildModel. A target that went away is passed on as
    // null.
    if (target != p->postTargetSeen) {
        p->postTargetSeen = target;
        HandleCloseSafe(p->postTarget);
        p->postTarget = target ? HandleDuplicate(target) : nullptr;
        for (IProps::Prop* prop : p->propArray)
            if ((prop->flags & PROP_FLAG_POST_TARGET) && prop->model)
                ModelSetBlitTexture(prop->model, BLIT_SLOT_POST, target);
    }
    if (mode == 0) {
        // Marks the render model runs of earlier main views as stale. The counter starts at 1 and
        // a new prop's renderedFrame at 0, so a prop never drawn does not match either.
        ++p->frameCounter;
        p->grModels.Clear();
        for (unsigned i = 0; i < p->viewList.Count(); ++i) {
            IProps::Prop* prop = p->viewList[i];
            if (!prop->model)
                BuildModel(p, prop);
            // A prop already advanced this frame by the other view gets no time, so it does not
            // animate twice. The factor moves one entry per frame: frame 9 and position 4 give (2
            // + 4) % 7 = 6, hence 1.03. A prop keeping its position passes through all seven
            // entries in seven frames, which evens out the difference between neighbours.
            const float time = prop->lastAnimatedFrame == frameId ? 0 : seconds * MULTIPLIERS[(frameId % 7 + i) % 7];
            const unsigned first = p->grModels.Count();
            ModelRender(prop->model, time, &p->grModels, 0);
            // The run has to be recorded before UpdateOpacity, which casts its ray against exactly
            // these entries. It stays meaningful until the next main view clears grModels.
            prop->grIndex = first;
            prop->grCount = p->grModels.Count() - first;
            prop->lastAnimatedFrame = frameId;
            prop->renderedFrame = p->frameCounter;
            UpdateOpacity(p, seconds, prop);
            models->Append(p->grModels.Ptr() + first, prop->grCount);
            if (secondModels && (prop->flags & PROP_FLAG_POST_TARGET))
                secondModels->Append(p->grModels.Ptr() + first, prop->grCount);
        }
        return;
    }
    for (IProps::Prop* prop : p->reflectionList) {
        if (!prop->model)
            BuildModel(p, prop);
        // The reflection adds to the caller's list only. It leaves grModels and the fade alone, so
        // ray tests and opacity follow the main view.
        ModelRender(prop->model, prop->lastAnimatedFrame == frameId ? 0 : seconds, models, 2);
        prop->lastAnimatedFrame = frameId;
    }
}

unsigned PropsGetCount(const CProps* p) {
    return p->propArray.Count();
}

// Gives null until the prop has been drawn once, even though the name is already known. The string
// belongs to the props object.
const char16_t* PropGetFileName(const CProps* p, unsigned propIndex) {
    ASSERT_TEXT(propIndex < p->propArray.Count(), "propIndex < props->propArray.Count()");
    const IProps::Prop* prop = p->propArray[propIndex];
    return prop->model ? prop->modelData->fileName : nullptr;
}

// The caller receives a reference of its own and has to close it; null means the model has not
// been built yet.
HModel PropGetModel(const CProps* p, unsigned index) {
    const IProps::Prop* prop = props::At(p, index);
    return prop->model ? HandleDuplicate(prop->model) : nullptr;
}

int PropQueryAltitude(const CProps* p, unsigned index, unsigned layer, const CVector3& point, float radius,
                      float* altitude) {
    ASSERT_TEXT(p, "props");
    ASSERT_TEXT(altitude, "altitude");
    *altitude = 0;
    // An index out of range is an ordinary miss here, not an assertion as in the neighbouring
    // queries, and the altitude is already 0 by then.
    if (index >= p->propArray.Count() || !p->propArray[index]->model)
        return 0;
    return ModelQueryHeight(p->propArray[index]->model, layer + 1, point, radius, altitude) ? 1 : 0;
}

// Tests the scaled bounding cylinder, so it needs the cylinder to have been read but not a model
// of this prop. On entry dist is the reach of the ray; on a hit it is replaced, on a miss it is
// left as it was.
int PropIntersectCylinder(const CProps* p, unsigned propIndex, const CVector3& origin, const CVector3& direction,
                          float* dist) {
    ASSERT_TEXT(p, "props");
    ASSERT_TEXT(propIndex < p->propArray.Count(), "propIndex < props->propArray.Count()");
    ASSERT_TEXT(dist, "dist");
    if (*dist < 0.1f)
        return 0;
    const IProps::Prop* prop = p->propArray[propIndex];
    const PropModelData* data = prop->modelData;
    const float s = prop->scale;
    float t1, t2;
    const CVector2 d{direction.x * *dist, direction.y * *dist};
    if (!MathIntersectSegmentCircle(CCircle{prop->position.x, prop->position.y, s * data->radius},
                                    CVector2{origin.x, origin.y}, d, &t1, &t2))
        return 0;
    // Heights of the ray where it enters and leaves the circle; t1 and t2 are fractions of the
    // reach, not distances.
    const float z1 = origin.z + direction.z * *dist * t1, z2 = origin.z + direction.z * *dist * t2;
    const float h1 = prop->position.z - s * data->top, h2 = prop->position.z - s * data->bottom;
    // Height grows towards smaller z, so the top is the smaller bound. For a prop at z 0 with
    // scale 2, top 50 and bottom 0 the span is -100 to 0: a ray crossing from -120 to -110 passes
    // above, one from -120 to -90 hits.
    if ((h1 >= z1 && h1 >= z2) || (z1 >= h2 && z2 >= h2))
        return 0;
    // Only the ground-plane offset to the entry point counts; the height difference is left out of
    // the result.
    float horizontal = (d.x * t1) * (d.x * t1) + (d.y * t1) * (d.y * t1);
    MathFastSqrt(horizontal);
    *dist = horizontal;
    return 1;
}

int PropIntersectRenderModels(const CProps* p, unsigned propIndex, const CVector3& origin,
                              const CVector3& direction, float* dist) {
    ASSERT_TEXT(p, "props");
    ASSERT_TEXT(propIndex < p->propArray.Count(), "propIndex < props->propArray.Count()");
    ASSERT_TEXT(dist, "dist");
    const IProps::Prop* prop = p->propArray[propIndex];
    // The run is usable only if the latest main view drew this prop; otherwise grIndex refers to a
    // list since cleared and refilled with other props' models.
    if (!prop->model || !prop->grCount || prop->renderedFrame != p->frameCounter)
        return 0;
    ASSERT_TEXT(prop->grIndex + prop->grCount <= p->grModels.Count(),
                "prop->grIndex + prop->grCount <= props->grModels.Count()");
    int hit = 0;
    for (uint32_t i = 0; i < prop->grCount; ++i)
        hit |= GrModelIntersectRay(p->grModels[prop->grIndex + i], origin, direction, 0, dist, 0) != 0;
    return hit;
}

// Covers the props listed for the main view by the last PropsUpdate that have a model. All of them
// share one distance pointer, and the last one reporting a hit names the prop and layer.
int PropsIntersectSegment(const CProps* p, const CVector3& start, const CVector3& end, float* distance,
                          unsigned* propIndex, unsigned* propLayer) {
    ASSERT_TEXT(p, "props");
    ASSERT_TEXT(propIndex, "propIndex");
    ASSERT_TEXT(propLayer, "propLayer");
    int hit = 0;
    for (const IProps::Prop* prop : p->viewList) {
        unsigned layer = 0;
        if (prop->model && ModelIntersectLine(prop->model, start, end, 0, distance, &layer)) {
            *propIndex = prop->index;
            *propLayer = layer;
            hit = 1;
        }
    }
    // Index 0 is also a real prop, so callers must go by the return value to tell a miss from a
    // hit on it.
    if (!hit)
        *propIndex = *propLayer = 0;
    return hit;
}

void PropBlitTexture(CProps* p, unsigned index, unsigned slot) {
    IProps::Prop* prop = props::At(p, index);
    if (prop->model)
        ModelUpdateBlitTexture(prop->model, slot);
}

void PropPlaySequence(CProps* p, unsigned index, uint32_t sequence, uint32_t flags) {
    IProps::Prop* prop = props::At(p, index);
    // Kept on the prop even when there is no model yet; BuildModel starts it then.
    prop->sequenceId = sequence;
    prop->sequenceFlags = flags;
    if (prop->model)
        ModelPlaySequence(prop->model, sequence, flags);
}

// Equal adjustments share one pooled entry, and the prop stores only its index.
void PropSetColorAdjust(CProps* p, unsigned index, const float values[5]) {
    IProps::Prop* prop = props::At(p, index);
    uint32_t hash = 0;
    // The XOR is a quick filter, not an identity: the same values in another order, or two equal
    // values cancelling out, give the same hash. The values themselves are therefore compared as
    // well.
    for (unsigned i = 0; i < 5; ++i)
        hash ^= props::Bits(values[i]);
    unsigned found = 0;
    // Starts at 1 because entry 0 means none; five zeros are a real adjustment and must not be
    // matched to it.
    for (unsigned i = 1; i < p->colorAdjusts.Count() && !found; ++i) {
        const PropColorAdjust& e = p->colorAdjusts[i];
        if (e.hash == hash && e.values[0] == values[0] && e.values[1] == values[1] && e.values[2] == values[2] &&
            e.values[3] == values[3] && e.values[4] == values[4])
            found = i;
    }
    if (!found) {
        PropColorAdjust e{hash, {values[0], values[1], values[2], values[3], values[4]}};
        found = p->colorAdjusts.Count();
        p->colorAdjusts.Add(e);
    }
    // Setting the same values again is free, as the texture is redone only when the index changes.
    if (found != prop->colorAdjust) {
        prop->colorAdjust = uint16_t(found);
        if (prop->model)
            props::ApplyBlitContent(p, prop);
    }
}

void PropSetBlitCallback(CProps* p, unsigned index, uint32_t context, PropBlitCallback callback) {
    IProps::Prop* prop = props::At(p, index);
    unsigned found = 0;
    // Context 0 takes the callback away by selecting entry 0. Other contexts share an entry, and
    // the context alone identifies it: the callback stored at its first use stays with it.
    if (context) {
        for (unsigned i = 1; i < p->blitCallbacks.Count() && !found; ++i)
            if (p->blitCallbacks[i].context == context)
                found = i;
        if (!found) {
            found = p->blitCallbacks.Count();
            p->blitCallbacks.Add(PropBlitEntry{context, callback});
        }
    }
    prop->blitCallback = uint16_t(found);
    // Unlike the colour adjustment this runs even when the index is unchanged, so calling again
    // refreshes the texture. A prop without a model gets its callback from BuildModel.
    if (prop->model && found)
        props::ApplyBlitContent(p, prop);
}

void PropsCycleVisMode(CProps* p) {
    // Remembered so that ApplyVisMode can restore the material when mode 5 gives way to 6. Props
    // built later take the current mode in BuildModel.
    const int previous = p->visMode;
    switch (p->visMode) {
        case 0: case 1: case 2: case 3: case 4: case 5:
            ++p->visMode;
            break;
        case 6:
            p->visMode = 0;
            break;
        default:
            ErrAssert("No valid case for switch variable 'props->visMode'", __FILE__, __LINE__);
    }
    for (IProps::Prop* prop : p->propArray)
        if (prop->model)
            props::ApplyVisMode(prop, p->visMode, previous);
}

int PropFindIndex(const CProps* p, uint32_t key) {
    ASSERT_TEXT(p, "props");
    // Only the key takes part in the hash and the comparison, so the other fields of the probe do
    // not matter.
    PropKeyRecord probe{key, 0, {}};
    const PropKeyRecord* record = p->keyTable.Find(probe);
    return record ? int(record->propIndex) : -1;
}

const uint16_t* PropGetPathLayers(const CProps* p, unsigned* count) {
    ASSERT_TEXT(p, "props");
    ASSERT_TEXT(count, "count");
    *count = p->pathLayers.Count();
    // Points into the props object's own array, so it must not be used after PropsDestroy.
    return p->pathLayers.Ptr();
}

void PropGetPathSegments(const CProps* p, CArray<PropCollisionPoint>* collisionPoints,
                         CArray<PropPortalPoint>* portalPoints) {
    ASSERT_TEXT(p, "props");
    ASSERT_TEXT(collisionPoints, "collisionPoints");
    ASSERT_TEXT(portalPoints, "portalPoints");
    // Appends without clearing, so the caller decides whether to gather into an empty list. Both
    // lists stay empty if the import did not keep the path data.
    collisionPoints->Append(p->collisionPoints.Ptr(), p->collisionPoints.Count());
    portalPoints->Append(p->portalPoints.Ptr(), p->portalPoints.Count());
}

// Works from placements alone, so props never drawn are included. The file names are borrowed from
// the model data and last only as long as the props object.
void PropsGetSightPlacements(const CProps* p, CArray<PropSightPlacement>* placements) {
    ASSERT_TEXT(p, "props");
    for (const IProps::Prop* prop : p->propArray)
        placements->Add(PropSightPlacement{prop->modelData->fileName, prop->position, prop->forward, prop->up,
                                           prop->scale, prop->keyRecord ? prop->keyRecord->key : 0xFFFFFFFFu,
                                           prop->flags, prop->index});
}
