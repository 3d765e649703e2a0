// Impostors: far away, an instance is drawn as a flat quad showing a picture
// of its model rendered beforehand.
//
// Concepts:
//   impostor     one per impostor-capable instance (impostorId, 0 is a
//                reserved dummy): its quad, the fade between model and
//                picture (0..150000 ticks, -1 before the first use), the
//                tilt of an instance that is not upright, and the target
//                set it shows.
//   target set   the pictures of one model (geometry and skeleton record,
//                set flags) facing one octant (targetId, 0 a dummy): eight
//                angle entries, one per camera direction around the model.
//                Instances of the same files facing the same way share it.
//   picture      an angle entry's rectangle of 32 or 64 texels a side in
//                one of 14 render-target sheets of 256 x 256, rendered once
//                from the angle's eye and shown through the built-in
//                impostor material (mdlbuiltin.inc, written by
//                tools/mdlmtlgen.py).
//   scheduling   a draw that wants a picture no sheet has room for is
//                counted as an ask; every 0.5 s after a new allocation the
//                scheduler frees the pictures nobody asked for in the last
//                frame and gives their space to the most asked-for ones.
//
// State (game thread only): the manager s_imp below, s_dummyMtl (the white
// material of quads without a picture) and s_perfCounts.
//
// Outside input: the picture camera's frame comes from the skeleton file's
// first cylinder and impostor distance. A cylinder that puts a corner of its
// box at or behind the picture camera, or a frame that is not finite, gives
// the instance no impostor (logged once per skeleton record); the
// projection would divide by that depth.
#include "engine/model/mdlimpostor.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/hash.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlimppriv.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlkey.h"
#include "engine/model/mdlmtl.h"
#include "engine/model/mdlstate.h"

namespace mdlimp {

// Cosine of 15 degrees, the horizontal share of the camera distance. Each pair in the direction
// table below has this same length, e.g. sqrt(0.892399^2 + 0.369644^2) = 0.96593, which is why one
// frame computed along +x serves all eight angles.
constexpr float kCos15 = 0.9659258f;
// A fixed lift that does not grow with the distance. Heights are subtracted from z throughout this
// code, because up is negative z.
constexpr float kEyeLift = 129.4f;   // the picture camera above the model's middle
constexpr float kMiddle = 76.0f;     // the height the camera looks at

// Camera directions of the eight angles, (x, y) factors of the distance.
constexpr float kAngleDirs[MODEL_IMPOSTOR_ANGLES][2] = {
    {0.892399f, -0.369644f}, {0.369644f, -0.892399f}, {-0.369644f, -0.892399f}, {-0.892399f, -0.369644f},
    {-0.892399f, 0.369644f}, {-0.369644f, 0.892399f}, {0.369644f, 0.892399f},   {0.892399f, 0.369644f}};

// Being a function-local static, the manager is built on the first call, so it does not depend on
// the initialisation order of other globals.
Manager& Imp() {
    static Manager s_imp;
    return s_imp;
}

// Null until a startup finds a capable device, and null again after shutdown. ModelImpostorCreate
// reads null as "no quad can be made yet".
HGrMaterial s_dummyMtl = nullptr;
// AllocTarget and FreePicture must change the same counters for a picture, because Schedule takes
// the number of pictures held from here.
uint32_t s_perfCounts[IMP_COUNTERS] = {};


// The array holds pointers to separately allocated objects, so a returned pointer stays valid when
// the array grows. A released impostor's slot is still returned; callers must not use an id after
// releasing it.
Impostor* ImpostorOf(uint32_t impostorId) {
    Manager& mg = Imp();
    ASSERT_TEXT(impostorId != 0, "impostorId != 0");
    ASSERT_TEXT(impostorId < mg.impostors.Count(), "impostorId < m_impostors.Count()");
    return mg.impostors[impostorId];
}

TargetSet* SetOf(uint32_t targetId) {
    Manager& mg = Imp();
    ASSERT_TEXT(targetId != 0, "targetId != 0");
    ASSERT_TEXT(targetId < mg.targetSets.Count(), "targetId < m_targetSetRef.Count()");
    return mg.targetSets[targetId];
}

// Fills slot 0 of both arrays, so that a real id is never 0 and 0 can mean "none". It must run
// before the first id is handed out, hence the calls from both startup and creation.
void EnsureDummies() {
    Manager& mg = Imp();
    if (!mg.impostors.Count())
        mg.impostors.Add(new Impostor);
    if (!mg.targetSets.Count())
        mg.targetSets.Add(new TargetSet);
}

// The frame of the picture camera for a cylinder at distance d: false when
// a corner of the box lies at or behind the camera, or the numbers are not
// finite.
bool ComputeFrame(const ModelCylinder& c, float distance, float frame[4], float* depth) {
    // Tested first because std::min and std::max below would keep or drop a NaN depending on the
    // argument order.
    if (!std::isfinite(distance) || !std::isfinite(c.radius) || !std::isfinite(c.top) || !std::isfinite(c.bottom))
        return false;
    CVector3 corners[8];
    // The bits of i choose the corner: i = 5 (binary 101) gives +radius, -radius, -bottom. Top and
    // bottom are heights and are negated into the downward z axis.
    for (unsigned i = 0; i < 8; ++i)
        corners[i] = {(i & 1) ? c.radius : -c.radius, (i & 2) ? c.radius : -c.radius, (i & 4) ? -c.bottom : -c.top};
    // The world stack serves only as a calculator here; the push and pop keep the caller's
    // transform intact.
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    // This must stay the same camera as the eyes set in AcquireSet and the view in RenderAngle,
    // only placed at the origin. Otherwise the model would no longer fill the frame computed here.
    GrTransformLookAt(GR_TRANSFORM_WORLD, {distance * kCos15, 0, -kMiddle - kEyeLift}, {0, 0, -kMiddle},
                      {0, 0, -1});
    GrTransformPoints(GR_TRANSFORM_WORLD, 0, 8, corners);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    float d = corners[0].z, nearest = corners[0].z;
    for (const CVector3& p : corners) {
        d = std::max(d, p.z);
        nearest = std::min(nearest, p.z);
    }
    // Written as a negated comparison so that a NaN depth is refused as well.
    if (!(nearest > 0) || !std::isfinite(d))
        return false;
    frame[0] = frame[1] = INFINITY;
    frame[2] = frame[3] = -INFINITY;
    for (const CVector3& p : corners) {
        // Projects the corner onto the plane of the farthest corner. With d = 200, a corner at
        // depth 100 and x = 10 lands at 20, while one at depth 200 stays at 10, so near corners
        // widen the frame.
        const float x = p.x * d / p.z, y = p.y * d / p.z;
        frame[0] = std::min(frame[0], x);
        frame[1] = std::min(frame[1], y);
        frame[2] = std::max(frame[2], x);
        frame[3] = std::max(frame[3], y);
    }
    *depth = d;
    // Finite corners can still overflow when divided by a tiny depth, so the result is tested too.
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(frame[i]))
            return false;
    // Refuses an empty frame, such as that of a cylinder with radius 0, which has no width to
    // project.
    return frame[2] > frame[0] && frame[3] > frame[1];
}

// Builds two rotations, one from the part of the up vector sideways to the forward vector and one
// from the part along it; ModelImpostorOrient blends them by view direction. An upright u = (0, 0,
// -1) gives e = g = 0 and both become (0, 0, 0, -1), which is no rotation.
void SetTilt(Impostor* imp, const CVector3& u, const CVector3& f) {
    const float e = f.y * u.x - u.y * f.x;
    const float g = u.x * f.x + f.y * u.y;
    // Squares the value but keeps its sign, so the lean direction survives.
    float E = e * std::fabs(e), G = g * std::fabs(g);
    float m = -1, l = -1;
    // With z pointing down, a positive u.z is an up vector facing the ground. Swapping the two
    // components turns the result by a half turn: u = (0, 0, 1) gives (0, -1, 0, 0).
    if (u.z > 0) {  // upside down
        l = G;
        m = E;
        E = G = -1;
    }
    // One term under each root is always 1, so neither length can be zero and the divisions below
    // hold for every finite input.
    const float a = std::sqrt(m * m + E * E), b = std::sqrt(G * G + l * l);
    const float first[4] = {0, E / a, 0, m / a}, second[4] = {0, G / b, 0, l / b};
    std::copy(first, first + 4, imp->tilt[0]);
    std::copy(second, second + 4, imp->tilt[1]);
}

// Drops the vertical part and returns a unit vector, or the zero vector when forward is exactly
// vertical. Callers must cope with zero, as FacingOf does.
CVector3 Flatten(const CVector3& forward) {
    CVector3 f = forward;
    const float h = std::sqrt(f.x * f.x + f.y * f.y);
    if (h > 0) {
        f.x /= h;
        f.y /= h;
    }
    f.z = 0;
    // The second pass takes out the rounding error the first one leaves in the length.
    const float n = std::sqrt(f.x * f.x + f.y * f.y);
    if (n > 0) {
        f.x /= n;
        f.y /= n;
    }
    return f;
}

// Only signs and the larger component matter, so forward need not be normalised. A vertical
// forward is treated as (0, 1) and gets octant 2; passing (0, 0) on would give 5.
unsigned FacingOf(const CVector3& forward) {
    if (forward.x == 0 && forward.y == 0)
        return ModelImpostorAngleIndex(0, 1);
    return ModelImpostorAngleIndex(forward.x, forward.y);
}

// Hashes the two addresses, not the file contents. Facing and set flags are left out, so sets of
// one model share a hash and every lookup has to compare them itself.
uint32_t KeyHash(const ModelGeometryFile* geom, const ModelSkeletonFile* skel) {
    const void* key[2] = {geom, skel};
    return HashComputeBytes(key, sizeof key);
}

// Returns a set with one more reference, which the caller must give back through ReleaseSet. A new
// set keeps the position and forward of the instance that caused it, and its pictures are rendered
// from those even when other instances share them.
uint32_t AcquireSet(uint32_t impostorId, ModelGeometryFile* geom, ModelSkeletonFile* skel, const CVector3& p,
                    const CVector3& forward, uint32_t setFlags) {
    Manager& mg = Imp();
    const unsigned a = FacingOf(forward);
    const uint32_t hash = KeyHash(geom, skel);
    auto range = mg.setTable.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
        TargetSet* existing = mg.targetSets[it->second];
        if (existing->geom == geom && existing->skel == skel && existing->facing == a &&
            existing->setFlags == setFlags) {
            // A set in the table has at least one user, since ReleaseSet removes it from the table
            // when the count reaches zero.
            ASSERT_TEXT(existing->count, "existing->count");
            ASSERT_TEXT(existing->skel == skel, "existing->skel == skel");
            ++existing->count;
            return it->second;
        }
    }
    uint32_t id;
    // Ids of released sets are reused, last freed first, along with their objects. The slot is
    // then reset as a whole, so nothing of the former set remains.
    if (mg.freeSets.Count()) {
        id = mg.freeSets[mg.freeSets.Count() - 1];
        mg.freeSets.SetCount(mg.freeSets.Count() - 1);
    } else {
        id = mg.targetSets.Count();
        mg.targetSets.Add(new TargetSet);
    }
    TargetSet* s = mg.targetSets[id];
    *s = TargetSet{};
    s->hash = hash;
    s->geom = geom;
    s->skel = skel;
    s->facing = a;
    s->setFlags = setFlags;
    s->count = 1;
    // Read from the impostor, so its numAngles must be filled in before this call.
    ASSERT_TEXT(mg.impostors[impostorId]->numAngles, "m_impostors[impostorId]->numAngles");
    s->numAngles = mg.impostors[impostorId]->numAngles;
    // Without layered materials one draw is enough; RenderModel reads this to choose between one
    // and two passes.
    s->singlePass = geom->m_layeredMtls.mtls.Count() == 0;
    s->position = p;
    s->forward = Flatten(forward);
    const float distance = skel->m_impostorDistance;
    const ModelCylinder& c = skel->m_cylinders[0];
    ComputeFrame(c, distance, s->frame, &s->depth);  // checked at the impostor's creation
    const float r = c.radius, h = std::fabs(c.top - c.bottom);
    unsigned w = MODEL_IMPOSTOR_SMALL, hh = MODEL_IMPOSTOR_SMALL;
    // Up to radius 45 and height 90 a picture is 32 x 32. Beyond that it is 64 x 64, halved along
    // the short side of stretched models: radius 100 with height 40 gives 64 x 32, and radius 50
    // with height 250 gives 32 x 64.
    if (!(r <= 45 && h <= 90)) {
        w = hh = MODEL_IMPOSTOR_LARGE;
        if (r > 2 * h)
            hh /= 2;
        else if (h > 4 * r)
            w /= 2;
    }
    for (unsigned i = 0; i < MODEL_IMPOSTOR_ANGLES; ++i) {
        Angle& t = s->targets[i];
        t.width = w;
        t.height = hh;
        t.eye = {p.x + distance * kAngleDirs[i][0], p.y + distance * kAngleDirs[i][1], p.z - kMiddle - kEyeLift};
    }
    mg.setTable.emplace(hash, id);
    return id;
}

// Gives every quad showing a picture of the set the white material again:
// its next draw takes the picture anew.
void ResetQuadsOf(uint32_t targetId) {
    // Quads showing any angle of the set are reset, because an impostor records its material but
    // not its angle. It has to run before the materials are closed: ModelImpostorDraw compares
    // handles, and a stale one could match a new material and keep the old texture rectangle.
    Manager& mg = Imp();
    for (unsigned i = 1; i < mg.impostors.Count(); ++i) {
        Impostor* imp = mg.impostors[i];
        if (imp->free || imp->targetId != targetId || !imp->quad || imp->currentMtl == s_dummyMtl)
            continue;
        GrModelSetMaterial(imp->quad, s_dummyMtl);
        imp->currentMtl = s_dummyMtl;
    }
}

// The picture must exist. The sheet lists are left as they are, so the caller follows up with
// ReturnFreedSheets; otherwise a sheet in the full list would stay unused although it has room
// again.
void FreePicture(uint32_t targetId, unsigned angle) {
    TargetSet* s = SetOf(targetId);
    Angle& t = s->targets[angle];
    ASSERT_TEXT(t.renderTarget, "m_targetSetRef[targetId]->targets[angle].renderTarget");
    ASSERT_TEXT(s_perfCounts[IMP_COUNTER_TARGETS], "s_perfCounts[IMP_COUNTER_TARGETS]");
    ASSERT_TEXT(s_dummyMtl, "s_dummyMtl");
    ResetQuadsOf(targetId);
    HandleCloseSafe(t.mtl);
    HandleCloseSafe(t.renderTarget);
    t.mtl = t.renderTarget = nullptr;
    t.sheet = nullptr;
    t.status = IMP_STATUS_NOT_AVAILABLE;
    t.requestCount = 0;
    --s_perfCounts[IMP_COUNTER_TARGETS];
    // The size classes must mirror those in AllocTarget. The entry's size does not change while it
    // holds a picture, so both pick the same counter.
    if (t.width == 64 && t.height == 64)
        --s_perfCounts[IMP_COUNTER_LARGE];
    else if (t.width == 32 && t.height == 32)
        --s_perfCounts[IMP_COUNTER_SMALL];
    else
        --s_perfCounts[IMP_COUNTER_OTHER];
    --s_perfCounts[s->singlePass ? IMP_COUNTER_SINGLE : IMP_COUNTER_TWO_PASS];
}

// Sheets of the full list that have free texels again go back.
void ReturnFreedSheets() {
    Manager& mg = Imp();
    // The index stays put after a removal, because another sheet not yet looked at has taken that
    // place.
    for (unsigned i = 0; i < mg.fullSheets.Count();) {
        if (!GrTextureSheetIsFull(mg.fullSheets[i])) {
            mg.freeSheets.Add(mg.fullSheets[i]);
            mg.fullSheets.RemoveAt(i);
        } else {
            ++i;
        }
    }
}

// AllocTarget and the fit test in ModelImpostorDraw search only the free list, so sheets without
// room are taken out of their way. ReturnFreedSheets is the way back.
void MoveFullSheets() {
    Manager& mg = Imp();
    for (unsigned i = 0; i < mg.freeSheets.Count();) {
        if (GrTextureSheetIsFull(mg.freeSheets[i])) {
            mg.fullSheets.Add(mg.freeSheets[i]);
            mg.freeSheets.RemoveAt(i);
        } else {
            ++i;
        }
    }
}

// Drops one reference. With the last one the pictures go, the set leaves the table and its id
// becomes reusable; the object itself stays, and its zero count makes Rebuild pass over it and
// Schedule give it no priority.
void ReleaseSet(uint32_t targetId) {
    Manager& mg = Imp();
    TargetSet* s = SetOf(targetId);
    ASSERT_TEXT(s->count, "existing->count");
    if (--s->count)
        return;
    for (unsigned a = 0; a < MODEL_IMPOSTOR_ANGLES; ++a)
        if (s->targets[a].renderTarget)
            FreePicture(targetId, a);
    ReturnFreedSheets();
    auto range = mg.setTable.equal_range(s->hash);
    // Matched by id because other sets may carry the same hash. The loop must end after the erase,
    // which invalidates the iterator.
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == targetId) {
            mg.setTable.erase(it);
            break;
        }
    mg.freeSets.Add(targetId);
}

// Needs the impostor's target set and the white material to exist already.
void CreateQuad(uint32_t impostorId) {
    Impostor* imp = ImpostorOf(impostorId);
    const TargetSet* s = SetOf(imp->targetId);
    const ModelSkeletonFile* skel = s->skel;
    const float d = skel->m_impostorDistance;
    // The frame was measured on the plane at s->depth; this scales it to the model's horizontal
    // distance. With distance 500 and depth 600, k is 482.96 / 600 = 0.805, so a frame edge at -60
    // becomes -48.3.
    const float k = d * kCos15 / s->depth;
    const float x0 = k * s->frame[0], x1 = k * s->frame[2];
    const ModelCylinder& c = skel->m_cylinders[0];
    // The quad is centred on the cylinder's middle height: bottom 0 and top 90 give mid = -45. z0
    // is the upper edge, since up is negative.
    const float mid = (-c.bottom - c.top) / 2, e = (k * s->frame[3] - k * s->frame[1]) / 2;
    const float z0 = mid - e, z1 = mid + e;
    const float vertices[4][5] = {{x0, 0, z0, 1, 1}, {x1, 0, z0, 0, 1}, {x0, 0, z1, 1, 0}, {x1, 0, z1, 0, 0}};
    const uint16_t indices[6] = {0, 2, 1, 1, 2, 3};
    HGrGeoset geoset = GrGeosetCreate(4, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), vertices, 6, indices, 0);
    imp->quad = GrModelCreate(1, &geoset, &s_dummyMtl, nullptr, nullptr);
    HandleClose(geoset);
    ASSERT_TEXT(imp->quad, "grImpostor");
    imp->currentMtl = s_dummyMtl;
    imp->alpha = 255;
    GrModelSetRenderGroup(imp->quad, 3);
    GrModelSetTag(imp->quad, ExtractArchiveFileId(skel->Name(), nullptr) | MODEL_IMPOSTOR_TAG);
}

// Takes room in the first sheet that has it and returns false, with the entry unchanged, when none
// does. On success the entry has a rectangle but no image or material yet, so the caller must call
// RenderAngle next.
bool AllocTarget(uint32_t targetId, unsigned angle) {
    Manager& mg = Imp();
    TargetSet* s = SetOf(targetId);
    Angle& t = s->targets[angle];
    ASSERT_TEXT(t.status == IMP_STATUS_NOT_AVAILABLE,
                "m_targetSetRef[id]->targets[angle].status == IMP_STATUS_NOT_AVAILABLE");
    for (HGrTextureSheet sheet : mg.freeSheets) {
        ImgRect rect{};
        HGrTexture texture = GrTextureSheetAlloc(sheet, {t.width, t.height}, &rect);
        if (!texture)
            continue;
        const float w = float(mg.sheetWidth), h = float(mg.sheetHeight);
        // The rectangle is stored as fractions of the sheet: texels 128 to 192 of 256 become 0.5
        // to 0.75. RenderModel uses it as the viewport and ModelImpostorDraw as texture
        // coordinates.
        t.rect[0] = float(rect.x0) / w;
        t.rect[1] = float(rect.y0) / h;
        t.rect[2] = float(rect.x1) / w;
        t.rect[3] = float(rect.y1) / h;
        ASSERT_TEXT(!t.renderTarget, "!impostor->renderTarget");
        t.renderTarget = texture;
        t.sheet = sheet;
        t.status = IMP_STATUS_ALLOCATED;
        if (t.width == 64 && t.height == 64)
            ++s_perfCounts[IMP_COUNTER_LARGE];
        else if (t.width == 32 && t.height == 32)
            ++s_perfCounts[IMP_COUNTER_SMALL];
        else
            ++s_perfCounts[IMP_COUNTER_OTHER];
        ++s_perfCounts[s->singlePass ? IMP_COUNTER_SINGLE : IMP_COUNTER_TWO_PASS];
        ++s_perfCounts[IMP_COUNTER_TARGETS];
        // Tells ModelImpostorUpdate that the sheets have changed and the next period must look at
        // them again.
        mg.pending = true;
        return true;
    }
    return false;
}

// The device test comes first so that no capability is asked for without a device; the answer is
// then simply false.
bool DeviceCaps(uint32_t bit) {
    return GrDeviceExists() && (GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) & bit);
}

// Draws the model into the entry's rectangle. The projection and view must already be set by
// RenderAngle; haze, debug mode, target and viewport are changed here and put back before
// returning.
void RenderModel(HModel model, const TargetSet* s, unsigned angle) {
    Manager& mg = Imp();
    const Angle& t = s->targets[angle];
    mg.modelArray.SetCount(0);
    ModelRender(model, 0, &mg.modelArray, 0);
    ASSERT_TEXT(mg.modelArray.Count() > 0, "s_modelArray.Count() > 0");
    GrModelCaptureTransformsList(mg.modelArray.Count(), mg.modelArray.Ptr());
    ASSERT_TEXT(t.renderTarget, "tex");
    // What the frame has queued goes first, to the target it was meant for.
    GrDeviceFlush(nullptr);
    GrDeviceSetRenderTarget(nullptr, t.renderTarget, 1);
    // The scene's haze is switched off while the picture is taken, so that the haze of the current
    // view is not baked into an image that is reused later.
    GrDevicePushHaze(nullptr);
    const uint32_t black = 0;
    GrDeviceSetHaze(nullptr, &black, 0, 0);
    GrDeviceSetHazeHeight(nullptr, 0, 0);
    const unsigned debugMode = GrDeviceGetDebugMode(nullptr);
    if (debugMode != 1 && debugMode != 0)
        GrDeviceSetDebugMode(nullptr, 0);
    // The sheet holds other pictures too, so the viewport is narrowed to this rectangle before the
    // clear and the draws.
    GrDeviceSetViewport(nullptr, t.rect);
    GrDeviceClear(nullptr, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0);
    const bool effect = DeviceCaps(0x8000);
    if (s->singlePass) {
        if (effect)
            ModelEffectAdd(model, 2);
        GrDeviceDrawModels(nullptr, mg.modelArray.Count(), mg.modelArray.Ptr(), 0);
        GrDeviceFlush(nullptr);
    } else {
        // The first pass has to be flushed before the effect is added, so that it is drawn without
        // it; the second pass then draws the same models again with the effect.
        GrDeviceDrawModels(nullptr, mg.modelArray.Count(), mg.modelArray.Ptr(), 0);
        GrDeviceFlush(nullptr);
        if (effect) {
            ModelEffectAdd(model, 2);
            GrDeviceDrawModels(nullptr, mg.modelArray.Count(), mg.modelArray.Ptr(), 0);
            GrDeviceFlush(nullptr);
        }
    }
    GrDeviceSetRenderTarget(nullptr, nullptr, 1);
    const float whole[4] = {0, 0, 1, 1};
    GrDeviceSetViewport(nullptr, whole);
    GrDevicePopHaze(nullptr);
    if (debugMode != 1 && debugMode != 0)
        GrDeviceSetDebugMode(nullptr, debugMode);
    ++s_perfCounts[IMP_COUNTER_RENDERED];
    // This total keeps growing, unlike the counter above it, which ModelImpostorUpdate sets back
    // to zero every period.
    ++mg.renders;
    mg.modelArray.SetCount(0);
}

// Renders an entry AllocTarget has given room, using a temporary model placed like the set's first
// instance, and then makes the material that shows it. The entry must have no material at this
// point; Rebuild closes the old one first for that reason.
void RenderAngle(uint32_t targetId, unsigned angle, uint32_t setFlags) {
    ASSERT_TEXT(targetId != 0, "targetId != 0");
    TargetSet* s = SetOf(targetId);
    ASSERT_TEXT(angle < s->numAngles, "angle < m_targetSetRef[targetId]->numAngles");
    Angle& t = s->targets[angle];
    ASSERT_TEXT(t.status != IMP_STATUS_NOT_AVAILABLE, "status");
    // Nonzero set flags add the bit 0x40 to the creation flags: 0x36 | 0x40 = 0x76.
    const uint32_t flags = setFlags ? 0x76 : 0x36;
    HModel model = ModelCreateFromRecords(s->geom, s->skel, s->position, flags);
    ModelSetPosition(model, s->position, s->forward, {0, 0, -1});
    ModelPlaySequence(model, MODEL_IMPOSTOR_SEQUENCE, 2);
    GrTransformPush(GR_TRANSFORM_PROJECTION);
    GrTransformPush(GR_TRANSFORM_VIEW);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    // Frame and depth belong together: the frame's edges are measured on the plane at exactly this
    // depth.
    GrTransformFrustum(GR_TRANSFORM_PROJECTION, s->frame, s->depth);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, t.eye, {s->position.x, s->position.y, s->position.z - kMiddle},
                      {0, 0, -1});
    RenderModel(model, s, angle);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    HandleClose(model);
    ASSERT_TEXT(!t.mtl, "!m_targetSetRef[targetId]->targets[angle].mtl");
    const ModelMtlBuiltinData image = ModelMtlImpostorImage();
    const uint32_t transform = 0;
    t.mtl = GrMaterialCreateFromData(image.size, image.bytes, 1, &t.renderTarget, 1, &transform, 0x40);
}

// Run after a device reset. Pictures keep their rectangles and are rendered again in place with
// new materials; if the device no longer has the needed capability, everything is shut down
// instead.
void Rebuild() {
    Manager& mg = Imp();
    if (!DeviceCaps(0x100000)) {
        ModelImpostorShutdown();
        return;
    }
    if (!mg.sheetCount && mg.available) {
        mg.available = false;
        ModelImpostorStartup();
    }
    for (uint32_t id = 1; id < mg.targetSets.Count(); ++id) {
        TargetSet* s = mg.targetSets[id];
        if (!s->count)
            continue;
        for (unsigned a = 0; a < MODEL_IMPOSTOR_ANGLES; ++a) {
            Angle& t = s->targets[a];
            if (t.status != IMP_STATUS_ALLOCATED)
                continue;
            ASSERT_TEXT(t.mtl, "m_targetSetRef[id]->targets[angle].mtl");
            // The quads let go of the old material first; their next draw picks up the new one and
            // sets the texture rectangle again.
            ResetQuadsOf(id);
            HandleClose(t.mtl);
            t.mtl = nullptr;
            RenderAngle(id, a, s->setFlags);
        }
    }
}

struct Entry {
    uint32_t targetId;
    unsigned angle;
    uint32_t priority;
};

// Runs in two steps: free the unasked pictures at the end of the sorted list, then, if asked-for
// entries still lie beyond the number of pictures held, take from the least asked-for to serve the
// front. Freed room not handed out here is taken by later draws through AllocTarget.
void Schedule(int64_t clock) {
    Manager& mg = Imp();
    CArray<Entry> entries;
    entries.SetCount(mg.targetSets.Count() * MODEL_IMPOSTOR_ANGLES);
    for (uint32_t id = 0; id < mg.targetSets.Count(); ++id) {
        const TargetSet* s = mg.targetSets[id];
        for (unsigned a = 0; a < MODEL_IMPOSTOR_ANGLES; ++a) {
            const Angle& t = s->targets[a];
            // Only asks stamped with this very clock count, so the caller must pass the clock
            // value the draws of the frame used. Older requests weigh nothing.
            const uint32_t priority = id && s->count && t.requestStamp == clock ? t.requestCount : 0;
            entries[id * MODEL_IMPOSTOR_ANGLES + a] = {id, a, priority};
        }
    }
    // Equal priorities have no order of their own: pictures held go last,
    // so that the tail the scheduler frees from holds the unasked ones.
    auto holds = [&mg](const Entry& e) {
        return e.targetId && mg.targetSets[e.targetId]->targets[e.angle].renderTarget != nullptr;
    };
    std::sort(entries.begin(), entries.end(), [&holds](const Entry& x, const Entry& y) {
        if (x.priority != y.priority)
            return x.priority > y.priority;
        return !holds(x) && holds(y);
    });
    // Read once before anything is freed, because FreePicture lowers the counter. It is signed so
    // that held - 1 can be -1 when there are no pictures; an unsigned value would wrap.
    const int64_t held = s_perfCounts[IMP_COUNTER_TARGETS];
    int64_t tail = int64_t(entries.Count()) - 1;
    // With 3 pictures held and 24 entries, this walks from index 23 down to 3 at the lowest and
    // stops early at the first entry somebody asked for.
    while (tail > held - 1 && entries[unsigned(tail)].priority == 0) {
        if (holds(entries[unsigned(tail)]))
            FreePicture(entries[unsigned(tail)].targetId, entries[unsigned(tail)].angle);
        --tail;
    }
    ReturnFreedSheets();
    if (tail <= held - 1 || held - 1 <= 0)
        return;
    for (int64_t i = 0; i < held - 1; ++i) {
        const Entry& want = entries[unsigned(i)];
        if (!want.targetId || mg.targetSets[want.targetId]->targets[want.angle].renderTarget)
            continue;
        bool placed = false;
        // Victims are given up one at a time until the wanted picture fits, so a 64 x 64 picture
        // may cost several small ones. The tail is not reset between wanted entries, so each
        // candidate is considered once.
        while (tail > held - 1) {
            const Entry victim = entries[unsigned(tail--)];
            if (!holds(victim))
                continue;
            FreePicture(victim.targetId, victim.angle);
            ReturnFreedSheets();
            if (AllocTarget(want.targetId, want.angle)) {
                // Rendered at once, since an allocated entry is expected to have a material by the
                // next draw or rebuild.
                RenderAngle(want.targetId, want.angle, mg.targetSets[want.targetId]->setFlags);
                MoveFullSheets();
                placed = true;
                break;
            }
        }
        // No victims are left, so the less asked-for entries that follow cannot be served either.
        if (!placed)
            return;
    }
}

}  // namespace mdlimp

using namespace mdlimp;

// Maps a direction to an octant by its signs and larger component: (3, 1) gives 3, (1, -2) gives
// 5, (-3, 1) gives 0. Ties count as |y| larger and y = 0 counts as negative. For drawing, the
// vector runs from eye to model, so entry 3 has its camera on the opposite side, at (-0.89,
// -0.37).
unsigned ModelImpostorAngleIndex(float x, float y) {
    if (std::fabs(x) <= std::fabs(y))
        return x >= 0 ? (y > 0 ? 2 : 5) : (y > 0 ? 1 : 6);
    return x >= 0 ? (y > 0 ? 3 : 4) : (y > 0 ? 0 : 7);
}

// Without a capable device only the dummies are made and the sheets stay absent; draws then find
// no room and the instances keep their models.
void ModelImpostorStartup() {
    Manager& mg = Imp();
    ASSERT_TEXT(!mg.freeSheets.Count(), "!m_freeSheetCount");
    EnsureDummies();
    if (!DeviceCaps(0x100000))
        return;
    mg.sheetCount = MODEL_IMPOSTOR_SHEETS;
    mg.sheetWidth = mg.sheetHeight = MODEL_IMPOSTOR_SHEET_SIZE;
    mg.available = mg.pending = true;
    CArray<HGrTexture> textures;
    for (unsigned i = 0; i < MODEL_IMPOSTOR_SHEETS; ++i) {
        HGrTextureSheet sheet = GrTextureSheetCreate({MODEL_IMPOSTOR_SHEET_SIZE, MODEL_IMPOSTOR_SHEET_SIZE});
        mg.freeSheets.Add(sheet);
        textures.Add(GrTextureSheetGetTexture(sheet));
    }
    GrDevicePreloadTextures(nullptr, textures.Count(), textures.Ptr());
    // These handles were needed only for the preload; the sheets themselves stay in the free list.
    for (HGrTexture texture : textures)
        HandleClose(texture);
    // Remembered now so that the first update does not mistake earlier resets for a new one and
    // rebuild.
    mg.lastResetCount = GrDeviceGetResetCount(nullptr);
    if (!s_dummyMtl)
        s_dummyMtl = GrMaterialCreateSolidColor(0xFFFFFFFF);
}

// Closes all graphics objects but keeps impostors, target sets and their ids, so instances may go
// on using theirs. After another startup, quads and pictures are made again as they are drawn.
void ModelImpostorShutdown() {
    Manager& mg = Imp();
    for (TargetSet* s : mg.targetSets)
        for (Angle& t : s->targets) {
            HandleCloseSafe(t.mtl);
            HandleCloseSafe(t.renderTarget);
            t.mtl = t.renderTarget = nullptr;
            t.sheet = nullptr;
            t.status = IMP_STATUS_NOT_AVAILABLE;
        }
    for (Impostor* imp : mg.impostors) {
        HandleCloseSafe(imp->quad);
        imp->quad = nullptr;
        imp->currentMtl = nullptr;
    }
    for (HGrTextureSheet sheet : mg.freeSheets)
        HandleClose(sheet);
    for (HGrTextureSheet sheet : mg.fullSheets)
        HandleClose(sheet);
    mg.freeSheets.Free();
    mg.fullSheets.Free();
    mg.sheetCount = 0;
    std::fill(s_perfCounts, s_perfCounts + IMP_COUNTERS, 0);
    HandleCloseSafe(s_dummyMtl);
    s_dummyMtl = nullptr;
    mg.available = false;
}

bool ModelImpostorAvailable() {
    return Imp().available;
}

// Returns 0 when no frame can be computed. The frame found here is thrown away: this is the test
// that lets AcquireSet compute it again without looking at the result.
uint32_t ModelImpostorCreate(ModelGeometryFile* geom, ModelSkeletonFile* skel, const CVector3& position,
                             const CVector3& forward, const CVector3& up, unsigned angles, uint32_t setFlags) {
    Manager& mg = Imp();
    EnsureDummies();
    float frame[4], depth;
    if (!ComputeFrame(skel->m_cylinders[0], skel->m_impostorDistance, frame, &depth)) {
        if (!skel->m_impostorLogged) {
            skel->m_impostorLogged = true;
            const ModelCylinder& c = skel->m_cylinders[0];
            LogMsg(2, "Model impostor: no picture frame for '%S' (radius %f, top %f, bottom %f, distance %f)",
                   skel->Name(), double(c.radius), double(c.top), double(c.bottom),
                   double(skel->m_impostorDistance));
        }
        return 0;
    }
    const CVector3 f = Flatten(forward);
    uint32_t id;
    if (mg.freeImpostors.Count()) {
        id = mg.freeImpostors[mg.freeImpostors.Count() - 1];
        mg.freeImpostors.SetCount(mg.freeImpostors.Count() - 1);
    } else {
        id = mg.impostors.Count();
        mg.impostors.Add(new Impostor);
    }
    ASSERT_TEXT(id, "newIndex");
    Impostor* imp = mg.impostors[id];
    *imp = Impostor{};
    imp->index = id;
    imp->numAngles = angles;
    imp->position = position;
    imp->geom = geom;
    imp->skel = skel;
    imp->setFlags = setFlags;
    SetTilt(imp, up, f);
    // The impostor's fields must be set before this, as AcquireSet reads its angle count, and the
    // quad comes after it, as CreateQuad reads the set.
    imp->targetId = AcquireSet(id, geom, skel, position, f, setFlags);
    // The quad needs the white material: without a device it comes with
    // the first draw.
    if (s_dummyMtl)
        CreateQuad(id);
    return id;
}

int ModelImpostorRelease(uint32_t impostorId) {
    if (!impostorId)
        return 0;
    Manager& mg = Imp();
    Impostor* imp = ImpostorOf(impostorId);
    ASSERT_TEXT(imp->index == impostorId, "m_impostors[impostorId]->index == impostorId");
    // The set goes first, while the impostor still owns a valid quad: freeing the last pictures
    // walks over the quads showing them and resets their material.
    ReleaseSet(imp->targetId);
    HandleCloseSafe(imp->quad);
    imp->quad = nullptr;
    imp->targetId = 0;
    // Keeps ResetQuadsOf from touching the slot until ModelImpostorCreate reuses it.
    imp->free = true;
    mg.freeImpostors.Add(impostorId);
    return 1;
}

// Pictures depend on the octant, not on the place, so a move within the same octant updates just
// the position. A turn into another octant exchanges the target set.
void ModelImpostorSetPlacement(uint32_t impostorId, const CVector3& position, const CVector3& forward,
                               const CVector3& up) {
    if (!impostorId)
        return;
    Impostor* imp = ImpostorOf(impostorId);
    imp->position = position;
    ASSERT_TEXT(imp->targetId, "targetId");
    const unsigned a = FacingOf(forward);
    if (a == SetOf(imp->targetId)->facing)
        return;
    ReleaseSet(imp->targetId);
    imp->targetId = AcquireSet(impostorId, imp->geom, imp->skel, position, forward, imp->setFlags);
    SetTilt(imp, up, forward);
    // The quad may still show a picture of the former set, which lives on if others share it;
    // white forces the next draw to fetch the right one.
    if (imp->quad && imp->currentMtl != s_dummyMtl) {
        GrModelSetMaterial(imp->quad, s_dummyMtl);
        imp->currentMtl = s_dummyMtl;
    }
}

// Advances the fade, records the ask and makes sure a picture is there. Returns true when the quad
// can be drawn; reached stays unset only when an impostor-only pass finds the instance too near.
bool ModelImpostorDraw(uint32_t impostorId, const ModelView& view, float threshold, int64_t clock,
                       uint32_t renderFlags, bool* reached) {
    Manager& mg = Imp();
    Impostor* imp = ImpostorOf(impostorId);
    const float dx = imp->position.x - view.eye[0], dy = imp->position.y - view.eye[1],
                dz = imp->position.z - view.eye[2];
    const float d2 = dx * dx + dy * dy + dz * dz;
    const unsigned a = ModelImpostorAngleIndex(dx, dy);
    TargetSet* s = SetOf(imp->targetId);
    Angle& t = s->targets[a];
    auto canFit = [&mg, &t]() {
        for (HHandle sheet : mg.freeSheets)
            if (GrTextureSheetCanFit(sheet, {t.width, t.height}))
                return true;
        return false;
    };
    // The threshold is a squared distance, which saves the root: 1000000 stands for 1000 units.
    const bool near = d2 < threshold;
    const bool fits = t.status == IMP_STATUS_ALLOCATED || canFit();
    const bool use = !near && fits;
    // On the first use the fade starts at one end, so an instance that appears far away does not
    // visibly change from model to picture.
    if (imp->fade == kFadeUnset) {
        imp->lastClock = clock;
        imp->fade = use ? MODEL_IMPOSTOR_FADE : 0;
    }
    // The fade moves by the time passed: 140000 plus a step of 16000 is clamped to 150000. It is
    // computed in 64 bits so that a long gap cannot overflow before the clamp. A second draw at
    // the same clock adds nothing, and draws that keep detail leave fade and clock alone.
    if (!(renderFlags & MODEL_RENDER_KEEP_DETAIL)) {
        const int64_t step = clock - imp->lastClock;
        const int64_t fade = use ? imp->fade + step : imp->fade - step;
        imp->fade = int32_t(std::clamp<int64_t>(fade, 0, MODEL_IMPOSTOR_FADE));
        imp->lastClock = clock;
    }
    if ((renderFlags & MODEL_RENDER_IMPOSTOR_ONLY) && near)
        return false;
    // A near instance still asks while its fade is above 0, because the picture is visible until
    // the fade has run out.
    if (!(renderFlags & MODEL_RENDER_KEEP_DETAIL) && !(near && imp->fade == 0)) {
        // The first ask with a new clock restarts the count, so it holds the instances wanting
        // this picture in one frame. Asks are counted even when there is no room, which is how
        // Schedule learns of them.
        if (t.requestStamp != clock) {
            t.requestStamp = clock;
            t.priority = 0;
            t.requestCount = 0;
        }
        ++t.requestCount;
        t.priority = std::max(t.priority, uint32_t(imp->fade));
    }
    *reached = true;
    if (!fits)
        return false;
    if (!imp->quad)
        CreateQuad(impostorId);
    if (t.status != IMP_STATUS_ALLOCATED) {
        // The fit test was only a forecast; the allocation itself decides.
        if (!AllocTarget(imp->targetId, a))
            return false;
        RenderAngle(imp->targetId, a, s->setFlags);
    }
    ASSERT_TEXT(t.mtl, "mtl");
    // The texture rectangle is set only when the material changes, so currentMtl must always tell
    // what the quad really shows.
    if (t.mtl != imp->currentMtl) {
        GrModelSetSubmodelMaterial(imp->quad, 0, t.mtl);
        imp->currentMtl = t.mtl;
        // The inset keeps texture filtering from reaching into neighbouring pictures of the sheet.
        const float u0 = t.rect[0] + MODEL_IMPOSTOR_INSET, v0 = t.rect[1] + MODEL_IMPOSTOR_INSET;
        const float u1 = t.rect[2] - MODEL_IMPOSTOR_INSET, v1 = t.rect[3] - MODEL_IMPOSTOR_INSET;
        GrTransformIdentity(GR_TRANSFORM_TEXTURE);
        // Maps the quad's 0..1 coordinates onto the rectangle with v reversed: v = 0 becomes 1 -
        // v0 and v = 1 becomes 1 - v1.
        GrTransformTranslate(GR_TRANSFORM_TEXTURE, {u0, 1 - v0, 0});
        GrTransformScale(GR_TRANSFORM_TEXTURE, {u1 - u0, -(v1 - v0), 1});
        GrModelSetTextureTransform(imp->quad, 0);
    }
    return true;
}

int32_t ModelImpostorGetFade(uint32_t impostorId) {
    return impostorId ? ImpostorOf(impostorId)->fade : kFadeUnset;
}

HGrModel ModelImpostorGetModel(uint32_t impostorId) {
    return ImpostorOf(impostorId)->quad;
}

// Turns the quad by the view's basis, places it at the instance and applies its tilt. v is the
// horizontal unit direction from eye to model, or zero when the eye is straight above or below.
// The world transform is overwritten and not restored.
void ModelImpostorOrient(uint32_t impostorId, const float basis[3][4], const CVector2& v, float scale) {
    Impostor* imp = ImpostorOf(impostorId);
    const float r0[4] = {basis[0][0], basis[0][1], basis[0][2], imp->position.x};
    const float r1[4] = {basis[1][0], basis[1][1], basis[1][2], imp->position.y};
    const float r2[4] = {basis[2][0], basis[2][1], basis[2][2], imp->position.z};
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformAxes(GR_TRANSFORM_WORLD, r0, r1, r2);
    float first[4] = {imp->tilt[0][0], imp->tilt[0][1], imp->tilt[0][2], imp->tilt[0][3]};
    if (v.y > 0)
        first[1] = -first[1];
    float q[4];
    // For a unit v the squared component lies between 0 and 1 and is the blend weight: v = (0.6,
    // 0.8) gives 0.64. For an upright instance both rotations are equal and the blend changes
    // nothing.
    ModelQuatBlend(imp->tilt[1], first, v.y * v.y, q);
    float rows[3][4];
    ModelQuatToMatrix(q, {0, 0, 0}, rows);
    GrTransformAxes(GR_TRANSFORM_WORLD, rows[0], rows[1], rows[2]);
    if (scale != 1.0f)
        GrTransformScaleUniform(GR_TRANSFORM_WORLD, scale);
    if (!imp->quad)
        CreateQuad(impostorId);
    GrModelSetTransform(imp->quad, 0);
}

// Splits the target opacity between picture and model so that the two add up to it: a fade of
// 75000 at 255 gives 127.5, cut to 127 for the picture and 128 for the model. Returns true only at
// the full fade, when the model is no longer needed.
bool ModelImpostorBlend(uint32_t impostorId, float targetOpacity, uint8_t* modelOpacity) {
    Impostor* imp = ImpostorOf(impostorId);
    const float alpha = std::trunc(float(imp->fade) / float(MODEL_IMPOSTOR_FADE) * targetOpacity);
    *modelOpacity = uint8_t(std::trunc(targetOpacity - alpha));
    // The quad's colour is touched only when the rounded alpha changes. Alpha sits in the top byte
    // over white, so 127 gives 0x7FFFFFFF.
    if (uint8_t(alpha) != imp->alpha) {
        imp->alpha = uint8_t(alpha);
        if (imp->quad)
            GrModelSetSubmodelColor(imp->quad, 0, 0x00FFFFFFu | uint32_t(imp->alpha) << 24);
    }
    return imp->fade > MODEL_IMPOSTOR_FADE - 1;
}

// Device resets are handled on every call, ahead of the period test, because lost pictures cannot
// wait for the next scheduling.
void ModelImpostorUpdate(int64_t clock) {
    Manager& mg = Imp();
    if (!mg.available && !mg.sheetCount)
        return;
    if (GrDeviceExists()) {
        const unsigned resets = GrDeviceGetResetCount(nullptr);
        if (resets != mg.lastResetCount) {
            mg.lastResetCount = resets;
            Rebuild();
        }
    }
    if (mg.lastSchedule + MODEL_IMPOSTOR_PERIOD >= clock)
        return;
    mg.lastSchedule = clock;
    s_perfCounts[IMP_COUNTER_RENDERED] = 0;
    if (!mg.pending)
        return;
    MoveFullSheets();
    ReturnFreedSheets();
    // While a sheet still has room for a small picture nothing is evicted; draws take such room
    // themselves. The flag stays down until the next allocation raises it.
    for (HHandle sheet : mg.freeSheets)
        if (GrTextureSheetCanFit(sheet, {MODEL_IMPOSTOR_SMALL, MODEL_IMPOSTOR_SMALL})) {
            mg.pending = false;
            return;
        }
    Schedule(mg.lastSchedule);
    // Cleared after Schedule, whose own allocations raise the flag again; otherwise each run that
    // placed a picture would cause another one.
    mg.pending = false;
}

// Returns true when the quad stands in for the model, and false when the model must be drawn,
// alone or together with the quad during a fade. Without a list it only reports whether a picture
// is ready.
bool ModelImpostorRenderStep(ModelInstance* m, CArray<HGrModel>* list, uint32_t renderFlags) {
    ModelState& st = MdlState();
    const ModelView& view = st.views.Top();
    bool reached = false;
    const uint32_t id = m->m_impostorId;
    const bool drawn = ModelImpostorDraw(id, view, m->m_impostorDistance, st.clock, renderFlags, &reached);
    const int32_t fade = ModelImpostorGetFade(id);
    // The fade is over on the model's side, so the opacity lowered by ModelSetCurrentOpacity
    // during the fade is put back.
    if (reached && fade == 0) {
        if (m->m_currentOpacity != m->m_targetOpacity)
            ModelSetCurrentOpacity(m, m->m_targetOpacity);
        return false;
    }
    if (!drawn)
        return false;
    if (!(m->m_renderState & MODEL_RENDER_STATE_FADE_DECIDED) && !ModelMtlsReady(m))
        return false;
    if (!list)
        return true;
    HGrModel quad = ModelImpostorGetModel(id);
    ASSERT_TEXT(quad, "impostor");
    list->Add(quad);
    CVector2 v{m->m_position.x - view.eye[0], m->m_position.y - view.eye[1]};
    const float length = std::sqrt(v.x * v.x + v.y * v.y);
    // With the eye straight above or below the model, v stays zero instead of being divided by
    // zero.
    if (length > 0) {
        v.x /= length;
        v.y /= length;
    }
    ModelImpostorOrient(id, view.facing, v, m->m_scale);
    // Such a pass draws no model to share the opacity with, so the blend is skipped.
    if (renderFlags & MODEL_RENDER_IMPOSTOR_ONLY)
        return true;
    uint8_t opacity = 0;
    // In mid-fade the quad is already in the list; the model gets the rest of the opacity and
    // false lets it be drawn as well.
    if (!ModelImpostorBlend(id, float(m->m_targetOpacity), &opacity)) {
        ModelSetCurrentOpacity(m, opacity);
        return false;
    }
    return true;
}
