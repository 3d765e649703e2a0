// Models linked to attachment points of other models: linking and
// unlinking, the children's placement and animation under their parent,
// and the queries on attachment points.
//
// A point's child list is made on its first link and kept, possibly empty,
// until the instance goes; each entry holds one reference on its child and
// the parent's link count counts the entries.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grgeohit.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlanim.h"
#include "engine/model/mdlimpostor.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlpose.h"
#include "engine/model/model.h"

namespace mdllink {

inline constexpr unsigned kChildGrowth = 64;

// Takes the child at index off the point, as the unlink does once it has
// found it.
void Remove(ModelInstance* parent, ModelActionPoint& point, unsigned index) {
    // The pointer is kept here because the list entry is gone after the removal, while the flags
    // and the final release still need the child.
    ModelInstance* child = (*point.children)[index];
    ModelLinkCloudEmitters(parent, child, false);
    point.children->RemoveAt(index);
    // Clearing the linked flag is what lets the child be linked again, as ModelLinkInstance
    // refuses a child that still has it.
    child->m_flags &= ~(MODEL_FLAG_LINKED | MODEL_FLAG_ONE_SHOT | MODEL_FLAG_LINK_WORLD |
                        MODEL_FLAG_FOLLOW_SEQUENCES | MODEL_FLAG_FOLLOW_OPACITY);
    child->m_flags |= MODEL_FLAG_DIRTY;
    --parent->m_linkCount;
    // This gives back the reference the list entry held. It comes last because it may be the
    // child's last one, after which the pointer must not be used.
    child->Release();
}

}  // namespace mdllink

// The point's position in the space of the current world transform is handed to each child in one
// of two ways. World-linked children get a position and axes in world space, the others a matrix
// stored on their renderer model, which ModelAnimateChildren applies later. The caller must
// therefore have the matrix that local belongs to on top of the stack.
void ModelPlaceLinkedChildren(ModelInstance* parent, ModelActionPoint& point, const CVector3& local) {
    (void)parent;
    if (!point.children)
        return;
    for (ModelInstance* child : *point.children) {
        if (child->m_flags & MODEL_FLAG_LINK_WORLD) {
            // Placed in the world and drawn by itself.
            CVector3 position = local;
            // The position goes through the points call and the axes through the vectors call, as
            // directions must not take up the matrix's translation.
            GrTransformPoints(GR_TRANSFORM_WORLD, 0, 1, &position);
            // Forward is +y and up is -z, since height grows towards negative z here.
            CVector3 axes[2] = {{0, 1, 0}, {0, 0, -1}};
            GrTransformVectors(GR_TRANSFORM_WORLD, 0, 2, axes);
            child->m_position = position;
            child->m_forward = axes[0];
            child->m_up = axes[1];
            child->m_flags |= MODEL_FLAG_DIRTY | MODEL_FLAG_ORIENTED;
            ModelImpostorSetPlacement(child->m_impostorId, position, axes[0], axes[1]);
            continue;
        }
        // The translation lives on a level of its own, so the next child on the point starts from
        // the same matrix and the offsets do not add up.
        GrTransformPush(GR_TRANSFORM_WORLD);
        GrTransformTranslate(GR_TRANSFORM_WORLD, local);
        GrModelSetTransform(child->m_grModel, 0);
        GrTransformPop(GR_TRANSFORM_WORLD, 1);
        // This is still the point's local position; ModelAnimateChildren overwrites it with the
        // parent's position when it reaches the child.
        child->m_position = local;
    }
}

// Children are animated after they have been placed, each on a pushed level of the world
// transform, and ModelAnimate gets the same list so that they can join their parent's. The result
// is the OR of what the children returned, leaving out those skipped and those removed as
// finished.
uint32_t ModelAnimateChildren(ModelInstance* parent, int32_t dt, CArray<HGrModel>* list, uint32_t renderFlags) {
    uint32_t collected = 0;
    for (ModelActionPoint& point : parent->m_actionPoints) {
        if (!point.children)
            continue;
        // The index moves on only when the child stays. With children a, b, c and b removed at
        // index 1, c slides to index 1 and is visited next; an iterator over the list would not
        // survive the removal.
        for (unsigned i = 0; i < point.children->Count();) {
            ModelInstance* child = (*point.children)[i];
            const uint32_t classFlags = child->m_skel->m_classFlags;
            // A hidden point hides its children unless the link asked otherwise or the class bit
            // 0x4 is set. World-linked children are skipped in either case. A skipped child is not
            // animated at all, so a one-shot child cannot finish while its point hides it.
            if ((!point.visible && !(child->m_flags & MODEL_FLAG_LINK_HIDDEN) && !(classFlags & 0x4)) ||
                (child->m_flags & MODEL_FLAG_LINK_WORLD)) {
                ++i;
                continue;
            }
            // Each link level takes one push of the world transform, and the
            // child's bone walk its own: a child whose walk would not fit
            // under the levels open is left out, with its own children.
            if (GrTransformPushesLeft(GR_TRANSFORM_WORLD) < 1 + child->m_skel->m_walkDepth) {
                // The flag stays on the instance, so a child left out on every frame is named in
                // the log only once.
                if (!child->m_linkTooDeepLogged) {
                    child->m_linkTooDeepLogged = true;
                    FileLabel label;
                    FileLabelInit(&label, child->m_skel->Name());
                    LogMsg(2, "Model %S: linked too deep for the transform stack, not drawn", label.text);
                }
                ++i;
                continue;
            }
            // A copy for each child, so that the flag added for one does not reach its siblings.
            uint32_t flags = renderFlags;
            if ((renderFlags & MODEL_RENDER_HIDE_CLOUDS) && (classFlags & 0xF2))
                flags |= MODEL_RENDER_NO_APPEND;
            GrTransformPush(GR_TRANSFORM_WORLD);
            // Brings in the matrix that ModelPlaceLinkedChildren stored on the renderer model, so
            // the placement has to come before this walk.
            GrModelApplyTransform(child->m_grModel, 0);
            if (child->m_scale != 1.0f)
                GrTransformScaleUniform(GR_TRANSFORM_WORLD, child->m_scale);
            child->m_position = parent->m_position;
            if (classFlags & 0xC0) {
                // On the parent's position only, or its full placement.
                float rows[3][4];
                ModelGetPlacementRows(parent, rows);
                // These children drop the point's placement: the pushed level is rebuilt from the
                // parent's placement alone. If both class bits are set, 0x40 wins and only the
                // position is used.
                GrTransformIdentity(GR_TRANSFORM_WORLD);
                if (classFlags & 0x40)
                    GrTransformTranslate(GR_TRANSFORM_WORLD, parent->m_position);
                else
                    GrTransformAxes(GR_TRANSFORM_WORLD, rows[0], rows[1], rows[2]);
                // The rebuilt matrix replaces the one the point's placement had stored on the
                // renderer model.
                GrModelSetTransform(child->m_grModel, 0);
            }
            ModelUpdateSubmodelSwitches(child, flags);
            const unsigned before = list ? list->Count() : 0;
            const uint32_t got = ModelAnimate(child, dt, list, flags);
            // The level is closed before the one-shot test, so the stack is balanced whether the
            // child stays or goes.
            GrTransformPop(GR_TRANSFORM_WORLD, 1);
            // No dirty bit in the result means the held sequence has stopped changing. A sequence
            // of 1000 stepped by 600 reaches 600, then is held at its end, and the third step
            // changes nothing, so the child goes on that frame. It must have added nothing to the
            // list, because its release may destroy it.
            if ((child->m_flags & MODEL_FLAG_ONE_SHOT) && !(got & MODEL_FLAG_DIRTY)) {
                // A one-shot child that has finished goes.
                ASSERT_TEXT(!list || before == list->Count(), "oldQueueCount==grModels->Count()");
                mdllink::Remove(parent, point, i);
                continue;
            }
            collected |= got;
            ++i;
        }
    }
    return collected;
}

// Drops every link of the instance together with the lists. A child that is still referenced
// elsewhere lives on and, with its linked flag cleared, can be linked to another parent.
void ModelReleaseChildren(ModelInstance* m) {
    for (unsigned p = m->m_actionPoints.Count(); p--;) {
        ModelActionPoint& point = m->m_actionPoints[p];
        if (!point.children)
            continue;
        for (ModelInstance* child : *point.children) {
            // Cleared before the release, which may destroy the child.
            child->m_flags &= ~MODEL_FLAG_LINKED;
            --m->m_linkCount;
            child->Release();
        }
        delete point.children;
        // Null means "no list" to the other functions here, so a second call finds nothing to
        // release.
        point.children = nullptr;
    }
}

// Matches are appended in file order and the arrays are not emptied first, so a caller that reuses
// one has to reset it. Either array may be null; if both are given, equal indices belong to the
// same point. An instance that is not built yields nothing.
void ModelFindAttachPoints(HModel model, uint32_t key, CArray<CVector3>* positions, CArray<CVector3>* directions) {
    ModelInstance* m = ModelFromHandle(model);
    if (m->m_flags & MODEL_FLAG_BUILT) {
        // Placed points once the instance was posed, else the instance's
        // own position and forward.
        const bool placed = (m->m_flags & MODEL_FLAG_ANIMATED) != 0;
        const ModelSkeletonFile* skel = m->m_skel;
        // File records and action points are paired by index, so the shorter of the two bounds the
        // walk.
        const unsigned count = std::min(skel->m_attachPointCount, m->m_actionPoints.Count());
        for (unsigned i = 0; i < count; ++i) {
            if (ByteLoadLe32(skel->m_attachPoints + size_t(i) * MDL_ATTACH_POINT_BYTES) != key)
                continue;
            const ModelActionPoint& point = m->m_actionPoints[i];
            if (positions)
                positions->Add(placed ? point.position : m->m_position);
            if (directions)
                directions->Add(placed ? point.direction : m->m_forward);
        }
    }
}

namespace mdllink {

// A new target opacity, passed on to the children that follow it.
void SetTarget(ModelInstance* m, int32_t value) {
    // An equal value ends the recursion here, so children are visited only when the target really
    // changes. An instance that is not built ignores the call and passes nothing on.
    if (!(m->m_flags & MODEL_FLAG_BUILT) || value == m->m_targetOpacity)
        return;
    m->m_targetOpacity = value;
    m->m_flags |= MODEL_FLAG_DIRTY | MODEL_FLAG_COLORS_CHANGED;
    // A child that keeps its own opacity also shields the children below it: if the parent goes to
    // 100, that child stays at 255 and its subtree is not visited.
    for (const ModelActionPoint& point : m->m_actionPoints)
        if (point.children)
            for (ModelInstance* child : *point.children)
                if (child->m_flags & MODEL_FLAG_FOLLOW_OPACITY)
                    SetTarget(child, value);
}

}  // namespace mdllink

void ModelSetTargetOpacity(ModelInstance* m, int32_t value) {
    mdllink::SetTarget(m, value);
}

// Every refusal comes before the first change, so a refused link leaves parent and child as they
// were. A key that no point has is ignored without a log line.
void ModelLinkInstance(ModelInstance* parent, uint32_t key, ModelInstance* child, uint32_t options) {
    if (child->m_flags & MODEL_FLAG_LINKED) {
        LogMsg(2, "ModelLink(): Trying to link model that is already linked");
        return;
    }
    ModelActionPoint* point = nullptr;
    // The first point with the key takes the link. With points keyed 7, 7 and 36543, key 7 always
    // links to the first of them.
    for (ModelActionPoint& p : parent->m_actionPoints)
        if (p.key == key) {
            point = &p;
            break;
        }
    if (!point)
        return;
    if ((options & MODEL_LINK_ONE_SHOT) && !(child->m_flags & MODEL_FLAG_BUILT)) {
        // Linked, it would never finish and so never go.
        FileLabel label;
        FileLabelInit(&label, child->m_skel->Name());
        LogMsg(2, "Model %S: invalid model file cannot be linked", label.text);
        return;
    }
    if (!point->children)
        point->children = new CArray<ModelInstance*>(mdllink::kChildGrowth);
    point->children->Add(child);
    child->m_flags |= MODEL_FLAG_LINKED;
    uint32_t playFlags = MODEL_PLAY_NO_SEAM;
    // Holding at the end is what lets a one-shot child finish: once the sequence stops changing,
    // ModelAnimateChildren takes the child off.
    if (options & MODEL_LINK_ONE_SHOT) {
        child->m_flags |= MODEL_FLAG_ONE_SHOT;
        playFlags |= MODEL_PLAY_HOLD;
    }
    ++parent->m_linkCount;
    // The list's own reference, so the caller may close its handle and the child lives until it is
    // unlinked or the parent releases its children.
    child->AddRef();
    // The parent collects its children now; the child follows the parent.
    ModelLevelStale(parent);
    ModelLevelStale(child);
    if (options & MODEL_LINK_SHOW_HIDDEN)
        child->m_flags |= MODEL_FLAG_LINK_HIDDEN;
    // The child takes the parent's target at once, and later changes reach it through the flag.
    if (!(options & MODEL_LINK_OWN_OPACITY)) {
        child->m_flags |= MODEL_FLAG_FOLLOW_OPACITY;
        ModelSetTargetOpacity(child, parent->m_targetOpacity);
    }
    if (!(options & MODEL_LINK_OWN_SEQUENCES)) {
        child->m_flags |= MODEL_FLAG_FOLLOW_SEQUENCES;
        // A parent without a current sequence leaves the child playing what it has.
        if (parent->m_current.sequence)
            ModelPlaySequenceOf(child, parent->m_current.sequence->id, playFlags);
    }
    if (options & MODEL_LINK_WORLD)
        child->m_flags |= MODEL_FLAG_LINK_WORLD;
    ModelLinkCloudEmitters(parent, child, true);
    parent->m_flags |= MODEL_FLAG_DIRTY;
    if (parent->m_flags & MODEL_FLAG_HIGH_DETAIL)
        child->m_flags |= MODEL_FLAG_HIGH_DETAIL;
}

// The linked flag only tells that the child is linked somewhere, so the lists under the key are
// searched, and a child not found there stays linked. Unlike linking, this looks at every point
// with the key.
void ModelUnlinkInstance(ModelInstance* parent, uint32_t key, ModelInstance* child) {
    if (!(child->m_flags & MODEL_FLAG_LINKED))
        return;
    for (ModelActionPoint& point : parent->m_actionPoints) {
        if (point.key != key || !point.children)
            continue;
        for (unsigned i = 0; i < point.children->Count(); ++i)
            if ((*point.children)[i] == child) {
                mdllink::Remove(parent, point, i);
                // Leaving at once matters: the list has just been shortened and the child may no
                // longer exist. A child is in one list at most, so there is nothing more to find.
                return;
            }
    }
}

namespace mdllink {

ModelInstance* Child(HModel link) {
    auto* child = static_cast<ModelInstance*>(HandleGetObject(link, MODEL_HANDLE_KEY));
    ASSERT_TEXT(child, "iLink");
    return child;
}

}  // namespace mdllink

void ModelLink(HModel model, uint32_t key, HModel link, uint32_t options) {
    ModelInstance* parent = ModelFromHandle(model);
    ModelLinkInstance(parent, key, mdllink::Child(link), options);
}

void ModelUnlink(HModel model, uint32_t key, HModel link) {
    ModelInstance* parent = ModelFromHandle(model);
    ModelUnlinkInstance(parent, key, mdllink::Child(link));
}

uint32_t ModelGetLinkKey(HModel model) {
    return ModelFromHandle(model)->m_skel->m_linkKey;
}

int ModelGetCylinderCenter(HModel model, unsigned slot, CVector3* position, float* radius) {
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TEXT(radius, "radius");
    if (slot != 2)
        return 0;
    CArray<CVector3> points;
    ModelFindAttachPoints(model, MODEL_ATTACH_CYLINDER_CENTER, &points, nullptr);
    // No match or several give no single centre, so both fail and leave the outputs untouched. An
    // instance that is not built always ends here.
    if (points.Count() != 1)
        return 0;
    if (position)
        *position = points[0];
    *radius = m->m_skel->m_cylinders[2].radius;
    return 1;
}

void ModelGetKeyedSounds(HModel model, uint32_t key, CArray<const char16_t*>* files) {
    ASSERT_TEXT(files, "files");
    const ModelSkeletonFile* skel = ModelFromHandle(model)->m_skel;
    // Records {path index, word, key}, sorted by key.
    const unsigned n = skel->m_soundRecordCount;
    // The key is the third 32-bit word of a record, at byte 8.
    auto keyOf = [skel](unsigned i) { return ByteLoadLe32(skel->m_soundRecords + size_t(i) * MDL_SOUND_RECORD_BYTES + 8); };
    // Finds the first record whose key is not below the wanted one. For keys 3, 7, 7 and key 7:
    // mid 1 holds 7, so hi becomes 1; mid 0 holds 3, so lo becomes 1. The loop below then takes
    // records 1 and 2.
    unsigned lo = 0, hi = n;
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (keyOf(mid) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (unsigned i = lo; i < n && keyOf(i) == key; ++i) {
        const uint32_t path = ByteLoadLe32(skel->m_soundRecords + size_t(i) * MDL_SOUND_RECORD_BYTES);
        // A record whose index lies past the path table is passed over.
        if (path < skel->m_soundPaths.Count())
            files->Add(skel->m_soundPaths.Name(path));
    }
}

void ModelUpdateBlitTexture(HModel model, unsigned slot) {
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TEXT(slot < MODEL_NUM_TEX_BLITIDS, "blitTexId < MODEL_NUM_TEX_BLITIDS");
    if (m->m_blitTextures[slot] && m->m_geom->m_slotTexs[slot])
        GrTextureBltAll(m->m_blitTextures[slot], {0, 0}, m->m_geom->m_slotTexs[slot], 0);
}

bool ModelGetCylinder(HModel model, unsigned slot, float* radius, float* top, float* bottom) {
    const ModelSkeletonFile* skel = ModelFromHandle(model)->m_skel;
    ASSERT_TEXT(slot < 3, "slot < 3");
    *radius = skel->m_cylinders[slot].radius;
    *top = skel->m_cylinders[slot].top;
    *bottom = skel->m_cylinders[slot].bottom;
    return true;
}

namespace mdllink {

// How far above the point the downward queries start. Up is -z, so it is subtracted from z, and
// surfaces up to this far above the point are found too.
inline constexpr float kQueryLift = 12000.0f;

// The instance's world matrix on a level of its own, for the geoset
// queries; the renderer model keeps what it had.
void PushWorld(const ModelInstance* m) {
    float rows[3][4];
    ModelGetPlacementRows(m, rows);
    // The caller must pop this level on every way out.
    GrTransformPush(GR_TRANSFORM_WORLD);
    // The placement rows are complete in themselves, so whatever matrix the caller had on top must
    // not be mixed in.
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformAxes(GR_TRANSFORM_WORLD, rows[0], rows[1], rows[2]);
    if (m->m_scale != 1.0f)
        GrTransformScaleUniform(GR_TRANSFORM_WORLD, m->m_scale);
}

}  // namespace mdllink

bool ModelQueryHeight(HModel model, unsigned layer, const CVector3& point, float radius, float* altitude) {
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TEXT(altitude, "height");
    const ModelGeometryFile* geom = m->m_geom;
    // Layers count from 1. Layer 0 wraps to the largest unsigned value and fails the same test as
    // a layer past the end.
    if (layer - 1 >= geom->m_collisionCount)
        return false;
    const CVector3 start{point.x, point.y, point.z - mdllink::kQueryLift};
    float distance = std::numeric_limits<float>::infinity();
    mdllink::PushWorld(m);
    // The ray runs down along +z from the lifted start. For a point at z = 50 the start is -11950;
    // a surface at z = -5 is hit at distance 11945, and the sum gives back -5. The altitude is
    // written only on a hit.
    const int hit = GrGeosetIntersectCylinder(geom->m_collision[layer - 1].geoset, start, {0, 0, 1}, radius, &distance);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    if (!hit)
        return false;
    *altitude = start.z + distance;
    return true;
}

bool ModelIntersectLine(HModel model, const CVector3& start, const CVector3& end, float radius, float* distance,
                        unsigned* layer) {
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TEXT(distance, "dist");
    ASSERT_TEXT(layer, "layer");
    *layer = 0;
    const ModelGeometryFile* geom = m->m_geom;
    CVector3 direction{end.x - start.x, end.y - start.y, end.z - start.z};
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // A zero length would divide by zero below; the layer has already been set to 0 for this
    // return.
    if (!geom->m_collisionCount || length == 0)
        return false;
    direction = {direction.x / length, direction.y / length, direction.z / length};
    // The distance is input as well as output: each layer starts from the caller's value, and a
    // miss leaves it unchanged.
    const float kept = *distance;
    bool hit = false;
    mdllink::PushWorld(m);
    // The first layer hit wins, nearer hits of later layers or not.
    for (unsigned i = 0; i < geom->m_collisionCount && !hit; ++i) {
        float d = kept;
        if (GrGeosetIntersectCylinder(geom->m_collision[i].geoset, start, direction, radius, &d)) {
            *distance = d;
            *layer = i + 1;
            // From z = -100 towards +z, with layer 1 at z = 0 and layer 2 at z = -5, the answer is
            // layer 1 at 100, although layer 2 lies at 95.
            hit = true;
        }
    }
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    return hit;
}

// The geoset and checksum are carried by the caller from call to call, starting as null and 0.
// While the triangles keep the same checksum the old geoset stays; otherwise it is closed and
// replaced, so the caller must not keep a second copy of the handle. The return value equals
// geosetChanged.
int ModelGetCollisionGeoset(HModel model, const CVector3& point, unsigned layer, float radius, HGrGeoset* geoset,
                            uint32_t* checksum, int* geosetChanged) {
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TEXT(layer, "layer");
    ASSERT_TEXT(geoset, "geoset");
    ASSERT_TEXT(checksum, "checksum");
    ASSERT_TEXT(geosetChanged, "geosetChanged");
    const ModelGeometryFile* geom = m->m_geom;
    // Layers count from 1 here as in the height query.
    ASSERT_TEXT(layer - 1 < geom->m_collisionCount, "layer < m_collisionCount");
    CArray<CVector3> corners;
    mdllink::PushWorld(m);
    GrGeosetCollectTriangles(geom->m_collision[layer - 1].geoset, {point.x, point.y, point.z - mdllink::kQueryLift},
                             {0, 0, 1}, radius, &corners);
    // Whole triangles that 16-bit indices can number.
    if (corners.Count() > 0xFFFF)
        corners.SetCount(0xFFFF - 0xFFFF % 3);
    // The corners are moved into world space while the instance's matrix is still on the stack, so
    // this has to precede the pop. The checksum and the geoset are both made from these placed
    // corners.
    GrTransformPoints(GR_TRANSFORM_WORLD, 0, corners.Count(), corners.Ptr());
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    *geosetChanged = 1;
    // Having no triangles counts as a change on every call, even if the geoset was null before.
    if (!corners.Count()) {
        *checksum = 0;
        HandleCloseSafe(*geoset);
        *geoset = nullptr;
        return 1;
    }
    uint32_t h = corners.Count();
    for (const CVector3& v : corners)
        h = (h << 4) ^ std::bit_cast<uint32_t>(v.z) ^ std::bit_cast<uint32_t>(v.x) ^ std::bit_cast<uint32_t>(v.y);
    if (h == *checksum) {
        *geosetChanged = 0;
        return 0;
    }
    CArray<uint16_t> indices;
    indices.SetCount(corners.Count());
    // Corners are not shared between triangles, so the indices simply count up; the cap above
    // keeps them within 16 bits.
    for (unsigned i = 0; i < corners.Count(); ++i)
        indices[i] = uint16_t(i);
    HGrGeoset made = GrGeosetCreate(corners.Count(), GR_FVF_POSITION, corners.Ptr(), corners.Count(), indices.Ptr(), 0);
    HandleCloseSafe(*geoset);
    *geoset = made;
    *checksum = h;
    return 1;
}

// Each handle returned is a duplicate that the caller has to close. Either output may be null if
// it is not wanted, and a slot without a texture gives null.
void ModelGetBlitTexture(HModel model, unsigned slot, HGrTexture* instanceTexture, HGrTexture* fileTexture) {
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TEXT(slot < MODEL_NUM_TEX_BLITIDS, "blitTexId < MODEL_NUM_TEX_BLITIDS");
    if (instanceTexture)
        *instanceTexture = m->m_blitTextures[slot] ? HandleDuplicate(m->m_blitTextures[slot]) : nullptr;
    if (fileTexture) {
        HGrTexture file = m->m_geom->m_secondSlotTexs[slot];
        *fileTexture = file ? HandleDuplicate(file) : nullptr;
    }
}
