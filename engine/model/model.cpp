// Model instances, the model clock and the model views.
//
// State (game thread only):
//   s_clock         the model clock, 64-bit ticks
//   s_purgeTicks    ticks since the last purge of unused files
//   s_instances     live instances; the last one gone without keep-files
//                   frees every unused file at once
//   s_impostorsOff  nesting counter of ModelDisableImpostors
//   s_highDetail    nesting counter of ModelForceHighDetail
//   s_modelView     the model view stack, one entry from the start
//   dense tables    ModelHot and ModelPlace records, numbered by the
//                   handles (mdlinst.h), read by ModelRender
//   g_modelEye      the number of the view's eye in use (NumberEye)
//
// Impostors (mdlimpostor.cpp) stand in for far instances whose skeleton
// allows them: ModelRender asks them first. ModelRender runs the
// animation step of mdlanim.cpp (key tracks in mdlkey.cpp, the pose in
// mdlpose.cpp, links in mdllink.cpp); clouds, cloths, lightning, streaks
// and the events an advance passes are not stepped yet. Building is in
// mdlbuild.cpp, material sets in mdlmtl.cpp.
#include "engine/model/model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "base/rtl/str.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlcombine.h"
#include "engine/model/mdldebug.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlimpostor.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlpose.h"
#include "engine/model/mdlstate.h"
#include "engine/sound/snd.h"

namespace {

inline constexpr float kModelInfinity = std::numeric_limits<float>::infinity();

// The place records' dense table, indexed by slot (g_modelHot is the
// other).
constinit ModelPlace* s_modelPlace = nullptr;

inline ModelPlace& ModelPlaceAt(uint32_t slot) {
    return s_modelPlace[slot];
}

}  // namespace

// The hot records' dense table, indexed by slot.
constinit ModelHot* g_modelHot = nullptr;
// The number of the eye of the view stack's top under the high-detail
// switch in use: a built instance whose ModelHot::levelEye equals it has
// the detail level this view gives it. Never 0, which no instance's level
// holds under; ~0 until the model system starts.
constinit uint32_t g_modelEye = ~0u;

ModelState::~ModelState() {
    for (uint32_t i = 0; i < hotMade; ++i) {
        hot[i].~ModelHot();
        place[i].~ModelPlace();
    }
    MemFree(hot);
    MemFree(place);
    g_modelHot = nullptr;
    s_modelPlace = nullptr;
}

// A built instance's detail level follows from the eye of the view in use,
// the high-detail switch, and the instance's position, high-detail flag
// and skeleton. A scene pushes, sets and pops its camera every frame, most
// often at the eye of the frame before: the last few eyes keep their
// numbers, so the level an instance took under an eye still holds when
// that eye comes back and the instance has not changed (ModelLevelStale
// marks that it has). A new eye takes a new number; the numbers start
// again only once they run out, and then no instance's level holds.
void ModelState::NumberEye() {
    const float* eye = views.Top().eye;
    const bool high = highDetail != 0;
    for (const EyeNumber& e : eyeNumbers) {
        if (e.number && e.highDetail == high && !std::memcmp(e.eye, eye, sizeof e.eye)) {
            g_modelEye = e.number;
            return;
        }
    }
    if (eyeCount == kLastEyeNumber) {
        for (uint32_t i = 0; i < hotMade; ++i)
            hot[i].levelEye = 0;
        for (EyeNumber& e : eyeNumbers)
            e.number = 0;
        eyeCount = 0;
    }
    EyeNumber& e = eyeNumbers[eyeNext];
    eyeNext = (eyeNext + 1) % kEyeNumbers;
    std::memcpy(e.eye, eye, sizeof e.eye);
    e.highDetail = high;
    e.number = ++eyeCount;
    g_modelEye = e.number;
}

uint32_t ModelState::TakeHot() {
    if (hotFree.Count()) {
        uint32_t slot = hotFree[hotFree.Count() - 1];
        hotFree.SetCount(hotFree.Count() - 1);
        return slot;
    }
    if (!hot) {
        hot = static_cast<ModelHot*>(MEMALLOC(size_t(kMaxHot) * sizeof(ModelHot), 0));
        place = static_cast<ModelPlace*>(MEMALLOC(size_t(kMaxHot) * sizeof(ModelPlace), 0));
        g_modelHot = hot;
        s_modelPlace = place;
    }
    if (hotUsed == hotMade) {
        ASSERT_TEXT(hotMade < kMaxHot, "instances < kMaxHot");
        for (uint32_t i = 0; i < kHotBlock; ++i) {
            new (&hot[hotMade + i]) ModelHot;
            new (&place[hotMade + i]) ModelPlace;
        }
        hotMade += kHotBlock;
    }
    return hotUsed++;
}

namespace {

bool ModelIsUnitLength(const CVector3& v, float* squared) {
    *squared = v.x * v.x + v.y * v.y + v.z * v.z;
    return std::fabs(*squared - 1.0f) < 0.01f;
}

// Closes what a build made: the renderer model and its components, the
// lights.
void ModelReleaseBuild(ModelInstance* m) {
    if (m->m_iOpaqueMtls)
        ModelMtlSetRelease(m->m_geom, m->m_iOpaqueMtls);
    if (m->m_iFadeMtls)
        ModelMtlSetRelease(m->m_geom, m->m_iFadeMtls);
    m->m_iOpaqueMtls = m->m_iFadeMtls = nullptr;
    HandleCloseSafe(m->m_grModel);
    m->m_grModel = nullptr;
    for (HGrLight& light : m->m_lights)
        HandleCloseSafe(light);
    for (HGrStreak& streak : m->m_streaks)
        HandleCloseSafe(streak);
    for (HGrLightning& lightning : m->m_lightnings)
        HandleCloseSafe(lightning);
    for (ModelInstance::Cloud& cloud : m->m_clouds)
        HandleCloseSafe(cloud.cloud);
    for (HGrCloth& cloth : m->m_iCloths)
        HandleCloseSafe(cloth);
    m->m_lights.Free();
    m->m_streaks.Free();
    m->m_streakEmitters.Free();
    m->m_lightnings.Free();
    m->m_clouds.Free();
    m->m_iCloths.Free();
}

// Fresh attachment-point states for the instance's skeleton: unplaced
// (+infinity), visible, keyed like the skeleton's points.
void ModelMakeActionPoints(ModelInstance* m) {
    const ModelSkeletonFile* skel = m->m_skel;
    m->m_actionPoints.SetCount(skel->m_attachPointCount);
    for (unsigned i = 0; i < skel->m_attachPointCount; ++i) {
        ModelActionPoint& p = m->m_actionPoints[i];
        p.position = {kModelInfinity, kModelInfinity, kModelInfinity};
        p.direction = {0, 0, 0};
        p.visible = 1;
        p.key = ByteLoadLe32(skel->m_attachPoints + i * MDL_ATTACH_POINT_BYTES);
        p.children = nullptr;
    }
}

void ModelConstruct(ModelInstance* m, ModelGeometryFile* geom, ModelSkeletonFile* skel,
                    const CVector3& position, uint32_t flags, const HGrTexture* blitTextures) {
    m->m_position = position;
    m->m_flags = flags | MODEL_FLAG_DIRTY | MODEL_FLAG_ORIENTED;
    m->m_values[3][0] = 0.4f;
    m->m_values[3][1] = 0.4f;
    m->m_values[3][2] = 0.5f;
    m->m_values[3][3] = 1.0f;
    ASSERT_TEXT(!m->m_geom, "!m_geom");
    m->m_geom = geom;
    m->m_skel = skel;
    ModelFileAddRef(geom);
    ModelFileAddRef(skel);
    ModelMakeActionPoints(m);
    if (skel->m_seqCount)
        m->m_current = {0, int32_t(skel->m_sequences[0].start), &skel->m_sequences[0]};
    m->m_impostorDistance = kModelInfinity;
    if (!(flags & MODEL_FLAG_NO_IMPOSTOR) && (skel->m_skeletonFlags & MODEL_SKELETON_FLAG_IMPOSTOR)) {
        m->m_impostorId = ModelImpostorCreate(geom, skel, position, m->m_forward, m->m_up, MODEL_IMPOSTOR_ANGLES,
                                              flags & MODEL_FLAG_IMPOSTOR_40);
        if (m->m_impostorId) {
            m->m_flags |= MODEL_FLAG_IMPOSTOR;
            const float d = skel->m_impostorDistance;
            m->m_impostorDistance = d * std::fabs(d);
        }
    }
    for (unsigned i = 0; blitTextures && i < MODEL_NUM_TEX_BLITIDS; ++i)
        if (blitTextures[i])
            m->m_blitTextures[i] = HandleDuplicate(blitTextures[i]);
    ModelBuildInstance(m);
}

void ModelBuildWorldTransform(const ModelInstance* m) {
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    if (m->m_flags & MODEL_FLAG_ORIENTED) {
        float rows[3][4];
        ModelGetPlacementRows(m, rows);
        GrTransformAxes(GR_TRANSFORM_WORLD, rows[0], rows[1], rows[2]);
    } else {
        GrTransformTranslate(GR_TRANSFORM_WORLD, m->m_position);
    }
    if (m->m_scale != 1.0f)
        GrTransformScaleUniform(GR_TRANSFORM_WORLD, m->m_scale);
    GrModelSetTransform(m->m_grModel, 0);
    if (m->m_grEffectModel)
        GrModelSetTransform(m->m_grEffectModel, 0);
}

void ModelReleaseFile(ModelFileRecord* record) {
    // Private records (a composited skeleton, an empty geometry) are in no
    // registry: nobody can find them again.
    const bool isPrivate = !record->m_registryLink.IsLinked();
    ModelFileRelease(record, isPrivate);
}

}  // namespace

ModelState& MdlState() {
    static ModelState s_model;
    return s_model;
}

// ---------------------------------------------------------------- records

namespace {
uint32_t ModelTakeHot(ModelInstance* instance) {
    ModelState& s = MdlState();
    // Records come fresh from their block or cleared by the last owner.
    const uint32_t slot = s.TakeHot();
    ModelPlaceAt(slot).instance = instance;
    return slot;
}
}  // namespace

ModelInstance::ModelInstance()
    : m_slot(ModelTakeHot(this)), m_hot(g_modelHot[m_slot]), m_place(ModelPlaceAt(m_slot)) {
    ++MdlState().instances;
}

ModelInstance::~ModelInstance() {
    for (HGrTexture& texture : m_blitTextures)
        HandleCloseSafe(texture);
    ModelReleaseChildren(this);
    ModelCloseSounds(this);
    ModelReleaseBuild(this);
    HandleCloseSafe(m_grEffectModel);
    ModelImpostorRelease(m_impostorId);
    if (m_geom)
        ModelReleaseFile(m_geom);
    if (m_skel)
        ModelReleaseFile(m_skel);
    ModelState& s = MdlState();
    m_hot = ModelHot{};
    m_place = ModelPlace{};
    s.hotFree.Add(m_slot);
    if (!--s.instances && !ModelGetKeepFiles())
        ModelDestroyUnusedFiles();
}

void ModelGetPlacementRows(const ModelInstance* m, float rows[3][4]) {
    const CVector3& p = m->m_position;
    if (!(m->m_flags & MODEL_FLAG_ORIENTED)) {
        const float plain[3][4] = {{1, 0, 0, p.x}, {0, 1, 0, p.y}, {0, 0, 1, p.z}};
        std::memcpy(rows, plain, sizeof(plain));
        return;
    }
    const CVector3& f = m->m_forward;
    const CVector3& u = m->m_up;
    CVector3 c;
    MathCross(&c, f, u);
    const float oriented[3][4] = {
        {-c.x, c.y, -c.z, p.x}, {-f.x, f.y, -f.z, p.y}, {-u.x, u.y, -u.z, p.z}};
    std::memcpy(rows, oriented, sizeof(oriented));
}

ModelInstance* ModelFromHandle(HModel model) {
    auto* m = static_cast<ModelInstance*>(HandleGetObject(model, MODEL_HANDLE_KEY));
    ASSERT_TEXT(m, "iModel");
    return m;
}


HModel ModelMakeHandle(ModelInstance* instance) {
    HModel model = HandleCreate(instance, "HModel", MODEL_HANDLE_KEY);
    model->ownerSlot = instance->m_slot;
    return model;
}

int64_t ModelGetClock() {
    return MdlState().clock;
}

bool ModelMtlsReady(const ModelInstance* m) {
    const ModelState& s = MdlState();
    return ModelGetPlainRender() || (s.mtlsReady && ModelMtlSetsReady(m));
}

// ---------------------------------------------------------------- creation

HModel ModelCreate(const char16_t* fileName, const CVector3& position, uint32_t flags,
                   const HGrTexture* blitTextures) {
    ASSERT_TEXT(fileName, "fileName");
    ModelGeometryFile* geom = nullptr;
    ModelSkeletonFile* skel = nullptr;
    HFile stream = nullptr;
    ModelLoadFile(fileName, &geom, &skel, &stream);
    auto* m = new ModelInstance;
    ModelConstruct(m, geom, skel, position, flags, blitTextures);
    HandleCloseSafe(stream);
    return ModelMakeHandle(m);
}

HModel ModelCreateFromRecords(ModelGeometryFile* geom, ModelSkeletonFile* skel, const CVector3& position,
                              uint32_t flags) {
    auto* m = new ModelInstance;
    ModelConstruct(m, geom, skel, position, flags, nullptr);
    return ModelMakeHandle(m);
}

HModel ModelCreateBasic(const char16_t* fileName, const CVector3& position) {
    return ModelCreate(fileName, position, 0, nullptr);
}

namespace {

// A private copy of a loaded skeleton that shares its data: the arrays that
// point into the parent's block stay valid while the copy holds the parent.
ModelSkeletonFile* ModelCopySkeleton(ModelSkeletonFile* parent);

// Makes an empty copy take the fields of its parent again (and private
// copies of the parent's lineage), holding the parent.
void ModelSkeletonTakeParent(ModelSkeletonFile* copy, ModelSkeletonFile* parent) {
    ASSERT_TEXT(!parent->m_parent, "!m_parent");
    ModelFileAddRef(parent);
    copy->m_parent = parent;
    copy->m_skeletonFlags = parent->m_skeletonFlags;
    copy->m_modelSignature = parent->m_modelSignature;
    copy->m_visSignature = parent->m_visSignature;
    copy->m_classFlags = parent->m_classFlags;
    for (int i = 0; i < 3; ++i)
        copy->m_cylinders[i] = parent->m_cylinders[i];
    copy->m_seqCount = parent->m_seqCount;
    copy->m_sequences = parent->m_sequences;
    copy->m_soundEffectCount = parent->m_soundEffectCount;
    copy->m_soundRecordCount = parent->m_soundRecordCount;
    copy->m_soundSequences = parent->m_soundSequences;
    copy->m_soundEffects = parent->m_soundEffects;
    copy->m_soundRecords = parent->m_soundRecords;
    copy->m_soundPaths = parent->m_soundPaths;
    copy->m_events = parent->m_events;
    copy->m_spawnEventCount = parent->m_spawnEventCount;
    copy->m_spawnTimes = parent->m_spawnTimes;
    copy->m_spawnRecords = parent->m_spawnRecords;
    copy->m_spawnNames = parent->m_spawnNames;
    copy->m_deformers = parent->m_deformers;
    copy->m_boneWord = parent->m_boneWord;
    copy->m_boneTracks = parent->m_boneTracks;
    copy->m_walkDepth = parent->m_walkDepth;
    copy->m_visTracks = parent->m_visTracks;
    copy->m_texAnimCount = parent->m_texAnimCount;
    copy->m_texAnimHeads = parent->m_texAnimHeads;
    copy->m_texAnimKeys = parent->m_texAnimKeys;
    copy->m_cloudScaleAnims = parent->m_cloudScaleAnims;
    copy->m_colorAnims = parent->m_colorAnims;
    copy->m_constAnims800 = parent->m_constAnims800;
    copy->m_constAnims1000 = parent->m_constAnims1000;
    copy->m_constAnims2000 = parent->m_constAnims2000;
    copy->m_attachPointCount = parent->m_attachPointCount;
    copy->m_attachPoints = parent->m_attachPoints;
    copy->m_linkKey = parent->m_linkKey;
    copy->m_defaultScale = parent->m_defaultScale;
    copy->m_impostorDistance = parent->m_impostorDistance;
    copy->m_lineageNames = parent->m_lineageNames;
    copy->m_lineage.SetCount(parent->m_lineage.Count());
    for (unsigned i = 0; i < parent->m_lineage.Count(); ++i) {
        ASSERT_TEXT(parent->m_lineage[i], "m_lineage[i]");
        ASSERT_TEXT(!parent->m_lineage[i]->m_parent, "!m_lineage[i]->m_parent");
        copy->m_lineage[i] = ModelCopySkeleton(parent->m_lineage[i]);
        ModelFileAddRef(copy->m_lineage[i]);
    }
}

// A private copy of a loaded skeleton that shares its data.
ModelSkeletonFile* ModelCopySkeleton(ModelSkeletonFile* parent) {
    auto* copy = new ModelSkeletonFile(parent->Name());
    ModelSkeletonTakeParent(copy, parent);
    return copy;
}

}  // namespace

HModel ModelCreateSkeletal(const char16_t* skelFileName, const CVector3& position, uint32_t flags,
                           const HGrTexture* blitTextures) {
    ASSERT_TEXT(skelFileName, "skelFileName");
    ModelSkeletonFile* loaded = nullptr;
    ModelLoadFile(skelFileName, nullptr, &loaded, nullptr);
    ModelFileAddRef(loaded);
    ModelSkeletonFile* skel = ModelCopySkeleton(loaded);
    ModelFileRelease(loaded, false);
    auto* geom = new ModelGeometryFile(u"");
    auto* m = new ModelInstance;
    ModelConstruct(m, geom, skel, position, flags | MODEL_FLAG_NO_IMPOSTOR, blitTextures);
    return ModelMakeHandle(m);
}

void ModelSetGeometry(HModel model, unsigned geomCount, const char16_t* const* geomFileNames,
                      uint32_t* output) {
    ASSERT_TEXT(geomCount, "geomCount");
    ASSERT_TEXT(geomFileNames, "geomFileNames");
    ModelInstance* m = ModelFromHandle(model);
    ModelSkeletonFile* skel = m->m_skel;
    ASSERT_TEXT((skel->m_skeletonFlags & MODEL_SKELETON_FLAG_COMPOSITED) || !skel->IsValid(),
                "(m_skel->m_skeletonFlags & MODEL_SKELETON_FLAG_COMPOSITED) || !m_skel->IsValid()");
    ModelReleaseBuild(m);

    // The skeleton takes its parent's fields again; the sequence slots
    // follow to the same records of the refreshed list.
    CArray<ModelActionPoint> oldPoints(std::move(m->m_actionPoints));
    m->m_actionPoints = CArray<ModelActionPoint>();
    auto seqIndex = [skel](const ModelSequenceSlot& slot) {
        return slot.sequence ? int(slot.sequence - skel->m_sequences.Ptr()) : -1;
    };
    const int current = seqIndex(m->m_current), blend = seqIndex(m->m_blend);
    if (ModelSkeletonFile* parent = skel->m_parent) {
        ModelFileAddRef(parent);  // the clear lets go of it
        skel->Clear();
        ModelSkeletonTakeParent(skel, parent);
        ModelFileRelease(parent, false);
    }
    auto reseat = [skel](ModelSequenceSlot* slot, int index) {
        slot->sequence = index >= 0 && unsigned(index) < skel->m_seqCount ? &skel->m_sequences[unsigned(index)]
                                                                          : nullptr;
        if (!slot->sequence)
            *slot = {};
    };
    reseat(&m->m_current, current);
    reseat(&m->m_blend, blend);

    // The geometry starts empty: the combination of the new files is what
    // it holds; a failed combination leaves it empty and the instance
    // draws the placeholder.
    // A file's own record is shared with its other instances: this one
    // takes a private record instead of clearing it.
    if (m->m_geom->m_registryLink.IsLinked()) {
        ModelReleaseFile(m->m_geom);
        m->m_geom = new ModelGeometryFile(u"");
        ModelFileAddRef(m->m_geom);
    }
    ModelGeometryFile* geom = m->m_geom;
    geom->Clear();
    if (m->m_renderState & MODEL_RENDER_STATE_FADE_PENDING)
        m->m_flags &= ~MODEL_FLAG_NO_FADE;
    m->m_renderState = (m->m_renderState & ~(0x2u | 0x4u | 0x70000000u)) | 1;
    ModelLevelStale(m);
    if (m->m_flags & MODEL_FLAG_COMPOSITED)
        geom->m_geometryFlags |= MODEL_GEOMETRY_FLAG_COMPOSITED;
    CArray<ModelGeometryFile*> parts;
    parts.SetCount(geomCount);
    for (unsigned i = 0; i < geomCount; ++i) {
        parts[i] = nullptr;
        ModelLoadFile(geomFileNames[i], &parts[i], nullptr, nullptr);
        ModelFileAddRef(parts[i]);
    }
    uint32_t enabled[MODEL_NUM_TEX_BLITIDS];
    for (unsigned s = 0; s < MODEL_NUM_TEX_BLITIDS; ++s)
        enabled[s] = m->m_blitTextures[s] != nullptr;
    ModelCombineGeometry(geom, geomCount, parts.Ptr(), skel, enabled, output);
    for (ModelGeometryFile* part : parts)
        ModelFileRelease(part, false);

    ModelBuildInstance(m);
    GrModelSetRenderGroup(m->m_grModel, 1);

    // Attachment points whose key the refreshed skeleton still has keep
    // their state and children; the others let their children go.
    ModelMakeActionPoints(m);
    for (ModelActionPoint& old : oldPoints) {
        ModelActionPoint* found = nullptr;
        for (ModelActionPoint& point : m->m_actionPoints)
            if (old.key && point.key == old.key)
                found = &point;
        if (found) {
            *found = old;
            found->visible = 1;
        } else if (old.children) {
            // The point went: its children are let go.
            for (ModelInstance* child : *old.children) {
                child->m_flags &= ~MODEL_FLAG_LINKED;
                --m->m_linkCount;
                child->Release();
            }
            delete old.children;
        }
    }
    m->m_visibilityMask = 0xFFFFFFFF;
    m->m_flags |= MODEL_FLAG_DIRTY;
    if (m->m_currentOpacity != 255)
        m->m_flags |= MODEL_FLAG_DIRTY | MODEL_FLAG_COLORS_CHANGED;
}

void ModelSetGeometryByFileId(HModel model, unsigned count, const uint32_t* fileIds, uint32_t* output) {
    ASSERT_TEXT(count, "geomCount");
    CArray<char16_t> paths;
    CArray<const char16_t*> names;
    paths.SetCount(count * 4);
    names.SetCount(count);
    for (unsigned i = 0; i < count; ++i)
        FileMakeArchivePathId(fileIds[i], &paths[i * 4]);
    for (unsigned i = 0; i < count; ++i)
        names[i] = &paths[i * 4];
    ModelSetGeometry(model, count, names.Ptr(), output);
}

void ModelShutdown() {
    ModelPreloadClear();
    ModelMtlSetPurgeUnused();
    ModelDestroyUnusedFiles();
    ModelTexShutdown();
}

// ---------------------------------------------------------------- placement

void ModelSetPosition(HModel model, const CVector3& position, const CVector3& forward,
                      const CVector3& up) {
    ModelInstance* m = ModelFromHandle(model);
    float f2, u2;
    const bool fOk = ModelIsUnitLength(forward, &f2);
    const bool uOk = ModelIsUnitLength(up, &u2);
    m->m_position = position;
    if (fOk && uOk) {
        m->m_forward = forward;
        m->m_up = up;
    } else {
        LogMsg(2, "ModelSetPosition: Invalid forward(%f,%f,%f) mag %f or up(%f,%f,%f) mag %f",
               double(forward.x), double(forward.y), double(forward.z), double(f2), double(up.x),
               double(up.y), double(up.z), double(u2));
        m->m_forward = {0, 1, 0};
        m->m_up = {0, 0, -1};
    }
    m->m_flags |= MODEL_FLAG_DIRTY | MODEL_FLAG_ORIENTED;
    ModelLevelStale(m);
    ModelImpostorSetPlacement(m->m_impostorId, m->m_position, m->m_forward, m->m_up);
}

void ModelSetPositionForward(HModel model, const CVector3& position, const CVector3& forward) {
    ModelInstance* m = ModelFromHandle(model);
    float f2;
    if (!ModelIsUnitLength(forward, &f2))
        LogMsg(2, "ModelSetPosition: Invalid forward(%f,%f,%f)", double(forward.x),
               double(forward.y), double(forward.z));
    m->m_position = position;
    m->m_forward = forward;
    m->m_up = {0, 0, -1};
    m->m_flags |= MODEL_FLAG_DIRTY | MODEL_FLAG_ORIENTED;
    ModelLevelStale(m);
    ModelImpostorSetPlacement(m->m_impostorId, m->m_position, m->m_forward, m->m_up);
}

void ModelSetPositionOnly(HModel model, const CVector3& position) {
    ModelInstance* m = ModelFromHandle(model);
    m->m_position = position;
    m->m_forward = {0, 1, 0};
    m->m_up = {0, 0, -1};
    m->m_flags = (m->m_flags & ~MODEL_FLAG_ORIENTED) | MODEL_FLAG_DIRTY;
    ModelLevelStale(m);
    ModelImpostorSetPlacement(m->m_impostorId, m->m_position, m->m_forward, m->m_up);
}

void ModelSetScale(HModel model, float scale) {
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TEXT(scale > 0, "scale>0");
    ASSERT_TEXT(scale < 10000.0f, "scale<10000.0f");
    m->m_scale = scale;
    m->m_flags |= MODEL_FLAG_DIRTY;
}

float ModelGetScale(HModel model) {
    return ModelFromHandle(model)->m_scale;
}

// ---------------------------------------------------------------- opacity

void ModelSetCurrentOpacity(ModelInstance* m, int32_t opacity) {
    const int32_t old = m->m_currentOpacity;
    if (opacity != old && (old == 255 || opacity == 255)) {
        // The material sets come later; the choice is what binds.
        m->m_lastRebind = ((m->m_flags & MODEL_FLAG_MAIN_SET_ALWAYS) || opacity == 255)
                              ? MODEL_REBIND_MAIN
                              : MODEL_REBIND_FADE;
        ++m->m_rebinds;
        m->m_currentOpacity = opacity;
        ModelReassignMtls(m);
    }
    m->m_currentOpacity = opacity;
    m->m_flags |= MODEL_FLAG_DIRTY | MODEL_FLAG_COLORS_CHANGED;
    if (!m->m_linkCount)
        return;
    for (const ModelActionPoint& point : m->m_actionPoints)
        if (point.children)
            for (ModelInstance* child : *point.children)
                if ((child->m_flags & (MODEL_FLAG_FOLLOW_OPACITY | MODEL_FLAG_BUILT)) ==
                    (MODEL_FLAG_FOLLOW_OPACITY | MODEL_FLAG_BUILT))
                    ModelSetCurrentOpacity(child, opacity);
}

void ModelSetOpacity(HModel model, uint32_t opacity) {
    ModelSetTargetOpacity(ModelFromHandle(model), int32_t(opacity & 0xFF));
}

// ---------------------------------------------------------------- rendering

void ModelCollectModels(const ModelInstance* m, CArray<HGrModel>* list) {
    if (m->m_currentOpacity)
        list->Add(m->m_grModel);
    if (m->m_grEffectModel)
        list->Add(m->m_grEffectModel);
    if (!(m->m_flags & MODEL_FLAG_BUILT) || !m->m_linkCount)
        return;
    for (const ModelActionPoint& point : m->m_actionPoints)
        if (point.visible && point.children)
            for (const ModelInstance* child : *point.children)
                ModelCollectModels(child, list);
}

// The detail level in use follows the view; the geoset lists switch once
// the geometry has them.
void ModelUpdateDetailLevel(ModelInstance* m) {
    if (!(m->m_flags & MODEL_FLAG_BUILT))
        return;
    const unsigned level = ModelComputeDetailLevel(m);
    if (level == (m->m_renderState & MODEL_RENDER_STATE_LEVELS))
        return;
    const ModelGeometryFile* geom = m->m_geom;
    if (geom->m_geosetLevels.Count() == 3 * geom->m_geoCount && geom->m_geoCount) {
        for (unsigned i = 0; i < geom->m_geoCount; ++i)
            if (geom->m_geosets[i].head.flags & 1)
                GrModelSetSubmodelVisible(m->m_grModel, i, level != 4);
        const unsigned row = level == 1 ? 0 : level == 2 ? 1 : 2;
        GrModelSetGeosets(m->m_grModel, geom->m_geoCount,
                          geom->m_geosetLevels.Ptr() + row * geom->m_geoCount);
    }
    m->m_renderState = (m->m_renderState & ~MODEL_RENDER_STATE_LEVELS) | level;
    m->m_flags |= MODEL_FLAG_DIRTY;
}

// The fade-in: decided once the materials are ready, then 40000 ticks
// from nothing to the target; without a fade running the current opacity
// follows the target unless an impostor is fading the instance.
void ModelUpdateFade(ModelInstance* m) {
    const int64_t clock = MdlState().clock;
    uint32_t& rs = m->m_renderState;
    if (!(rs & MODEL_RENDER_STATE_FADE_DECIDED)) {
        if (ModelMtlsReady(m)) {
            m->m_fadeStart = clock;
            rs |= MODEL_RENDER_STATE_FADE_DECIDED;
        } else {
            rs |= MODEL_RENDER_STATE_FADE_PENDING;
        }
    }
    if (m->m_fadeStart && (rs & MODEL_RENDER_STATE_FADE_PENDING)) {
        if (m->m_fadeStart + MODEL_FADE_TICKS > clock) {
            const double elapsed = double(clock - m->m_fadeStart);
            ModelSetCurrentOpacity(
                m, int32_t(255.0 * elapsed / MODEL_FADE_TICKS * m->m_targetOpacity / 255.0));
        } else {
            rs &= ~MODEL_RENDER_STATE_FADE_PENDING;
            ModelSetCurrentOpacity(m, m->m_targetOpacity);
        }
    } else if (m->m_currentOpacity != m->m_targetOpacity && ModelImpostorGetFade(m->m_impostorId) == -1) {
        ModelSetCurrentOpacity(m, m->m_targetOpacity);
    }
}

unsigned ModelComputeDetailLevel(const ModelInstance* m) {
    return ModelComputeDetailLevel(m->m_hot, m->m_place);
}

unsigned ModelComputeDetailLevel(const ModelHot& m, const ModelPlace& place) {
    ModelState& s = MdlState();
    if (s.highDetail || (m.flags & MODEL_FLAG_HIGH_DETAIL))
        return 1;
    ASSERT_TEXT(s.views.Count(), "s_modelView.Count()");
    const float* eye = s.views.Top().eye;
    const CVector3& p = place.position;
    const float dx = p.x - eye[0], dy = p.y - eye[1], dz = p.z - eye[2];
    const float d2 = dx * dx + dy * dy + dz * dz;
    const ModelCylinder& c = place.skel->m_cylinders[0];
    const float height = c.top - c.bottom;
    const float size = height >= 2 * c.radius ? height : 2 * c.radius;
    const float metric = d2 * 72.0f / size;
    if (metric < 250000.0f)
        return 1;
    if (metric < 1562500.0f)
        return 2;
    return 4;
}

namespace {
// The render flags that hide submodels, and the render state bits that
// remember them hidden.
constexpr uint32_t kModelHideFlags = MODEL_RENDER_HIDE_CLOUDS | MODEL_RENDER_HIDE_GEOSETS;
constexpr uint32_t kModelHiddenState = MODEL_RENDER_STATE_CLOUDS_HIDDEN | MODEL_RENDER_STATE_GEOSETS_HIDDEN;

// Everything but a clean instance that is only appended.
void ModelRenderStep(ModelHot& h, uint32_t slot, CArray<HGrModel>* list, uint32_t renderFlags, int32_t dt) {
    ModelState& s = MdlState();
    ModelPlace& place = ModelPlaceAt(slot);
    ModelInstance* m = place.instance;
    if ((h.flags & MODEL_FLAG_IMPOSTOR) && ModelImpostorAvailable()) {
        if (!s.impostorsOff) {
            if (ModelImpostorRenderStep(m, list, renderFlags))
                return;
        } else if (h.currentOpacity != m->m_targetOpacity) {
            ModelSetCurrentOpacity(m, m->m_targetOpacity);
        }
    }
    if (h.flags & MODEL_FLAG_BUILT) {
        // The level taken under this eye holds while the instance has not
        // changed.
        if (!(renderFlags & MODEL_RENDER_KEEP_DETAIL) && h.levelEye != g_modelEye) {
            const uint32_t eye = g_modelEye;
            if (ModelComputeDetailLevel(h, place) != (h.renderState & MODEL_RENDER_STATE_LEVELS))
                ModelUpdateDetailLevel(m);
            h.levelEye = eye;
        }
        if ((renderFlags & kModelHideFlags) || (h.flags & MODEL_FLAG_PARTICLES_ONLY) ||
            (h.renderState & kModelHiddenState))
            ModelUpdateSubmodelSwitches(m, renderFlags | MODEL_RENDER_KEEP_DETAIL);
        // A clean render appends from the hot record alone: not with hidden
        // submodels to show again or children to collect, nor for a linked
        // child, which its parent moves.
        if ((h.renderState & kModelHiddenState) || (h.flags & MODEL_FLAG_LINKED) || m->m_linkCount)
            h.levelEye = 0;
    }
    if (!(h.flags & MODEL_FLAGS_RENDER_STEP)) {
        if (list) {
            if ((h.flags & MODEL_FLAG_BUILT) && m->m_linkCount)
                return ModelCollectModels(m, list);
            if (h.currentOpacity)
                list->Add(h.grModel);
            if (h.grEffectModel)
                list->Add(h.grEffectModel);
        }
        return;
    }
    if (list)
        ModelBuildWorldTransform(m);
    ModelAnimate(m, dt, list, renderFlags);
    if (list)
        m->m_flags |= MODEL_FLAG_NO_FADE;
}
}  // namespace

void ModelRenderFull(HModel model, float seconds, CArray<HGrModel>* list, uint32_t renderFlags) {
    // The handle's record is checked, not its object; a handle that is not
    // a live model's asserts as ModelFromHandle does.
    if (!model || !model->object || model->accessKey != MODEL_HANDLE_KEY) {
        ModelFromHandle(model);
        return;
    }
    const uint32_t slot = model->ownerSlot;
    ModelHot& h = g_modelHot[slot];
    // A clean instance is only appended (the impostor flag is one of the
    // step's). An unbuilt one is marked clean under this eye, so that its
    // next render appends it inline as a built one's does; it stays clean
    // until a step flag is set, its build marks the level stale, or the
    // eye changes.
    if (ModelHotClean(h, renderFlags)) {
        if (!(h.flags & MODEL_FLAG_BUILT))
            h.levelEye = g_modelEye;
        if (list) {
            if (h.currentOpacity)
                list->Add(h.grModel);
            if (h.grEffectModel)
                list->Add(h.grEffectModel);
        }
        return;
    }
    // Seconds to ticks, truncated (kept inside 32 bits: a step is short).
    const double ticks = double(seconds) * MODEL_TICKS_PER_SECOND;
    const int32_t dt = ticks >= INT32_MAX ? INT32_MAX : ticks <= INT32_MIN ? INT32_MIN : int32_t(ticks);
    ModelRenderStep(h, slot, list, renderFlags, dt);
}

void ModelAdvanceTime(float seconds) {
    ModelState& s = MdlState();
    ModelImpostorUpdate(s.clock);
    const int64_t ticks = int64_t(double(seconds) * MODEL_TICKS_PER_SECOND);
    s.clock += ticks;
    s.purgeTicks += ticks;
    ModelMtlSetPurge(int32_t(ticks));
    ModelPreloadUpdate();
    if (s.purgeTicks >= MODEL_PURGE_TICKS) {
        s.purgeTicks = 0;
        ModelPurgeUnusedFiles();
    }
}

// ---------------------------------------------------------------- settings

void ModelSetRenderGroup(HModel model, unsigned group) {
    ModelInstance* m = ModelFromHandle(model);
    GrModelSetRenderGroup(m->m_grModel, group);
    if (m->m_grEffectModel)
        GrModelSetRenderGroup(m->m_grEffectModel, group);
}

void ModelSetSoundVar(HModel model, uint32_t id, int32_t value) {
    ModelInstance* m = ModelFromHandle(model);
    CArray<ModelSoundVar>& vars = m->m_soundVars;
    const ModelSoundVar* at = std::lower_bound(vars.begin(), vars.end(), id,
                                               [](const ModelSoundVar& v, uint32_t key) { return v.id < key; });
    const unsigned index = unsigned(at - vars.begin());
    if (index < vars.Count() && vars[index].id == id) {
        if (vars[index].value == value)
            return;
        vars[index].value = value;
    } else {
        vars.Insert(index, {id, value});
    }
    for (const ModelBuildSound& sound : m->m_eventSounds)
        SndSetScriptVar(sound.sound, id, float(value));
    for (const ModelBuildSound& sound : m->m_buildSounds)
        SndSetScriptVar(sound.sound, id, float(value));
}

void ModelSetImpostorDistance(HModel model, float distance) {
    ModelInstance* m = ModelFromHandle(model);
    if (!(m->m_flags & MODEL_FLAG_BUILT) || !(m->m_skel->m_skeletonFlags & MODEL_SKELETON_FLAG_IMPOSTOR))
        return;
    if (distance == 0)
        distance = m->m_skel->m_impostorDistance;
    m->m_impostorDistance = distance * std::fabs(distance);
    if (std::isinf(distance) && distance > 0) {
        m->m_flags = (m->m_flags & ~MODEL_FLAG_IMPOSTOR) | MODEL_FLAG_DIRTY;
        return;
    }
    if (m->m_impostorId)
        m->m_flags |= MODEL_FLAG_IMPOSTOR;
}

void ModelDisableImpostors(int on) {
    MdlState().impostorsOff += on ? 1 : -1;
}

void ModelForceHighDetail(int on) {
    ModelState& s = MdlState();
    s.highDetail += on ? 1 : -1;
    s.NumberEye();
}

namespace mdldebugflag {
bool s_debug;
}  // namespace mdldebugflag

bool ModelToggleDebug() {
    mdldebugflag::s_debug = !mdldebugflag::s_debug;
    return mdldebugflag::s_debug;
}

bool ModelIsDebug() {
    return mdldebugflag::s_debug;
}

bool ModelIsBuilt(HModel model) {
    return (ModelFromHandle(model)->m_flags & MODEL_FLAG_BUILT) != 0;
}

bool ModelIsAnimated(HModel model) {
    return (ModelFromHandle(model)->m_flags & MODEL_FLAG_ANIMATED) != 0;
}

uint32_t ModelGetFileFlags(HModel model) {
    return ModelFromHandle(model)->m_geom->m_classFlags;
}

void ModelGetFileName(HModel model, unsigned chars, char16_t* buffer) {
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TEXT(buffer, "filename");
    StrCopy(buffer, m->m_skel->Name(), chars);
}

float ModelGetFileScale(HModel model) {
    const float scale = ModelFromHandle(model)->m_skel->m_defaultScale;
    return scale == 0 ? 1.0f : scale;
}

uint32_t ModelGetSkeletonFlags(HModel model) {
    return ModelFromHandle(model)->m_skel->m_classFlags;
}

int ModelGetImpostorsDisabled() {
    return MdlState().impostorsOff;
}

int ModelGetHighDetail() {
    return MdlState().highDetail;
}

int64_t ModelGetPurgeAccumulator() {
    return MdlState().purgeTicks;
}

unsigned ModelGetInstanceCount() {
    return MdlState().instances;
}

// ---------------------------------------------------------------- views

void ModelViewSetCamera(const CVector3& eye, const CVector3& direction) {
    ModelState& s = MdlState();
    ASSERT_TEXT(s.views.Count(), "view");
    ModelView& v = s.views.Top();
    v.eye[0] = eye.x;
    v.eye[1] = eye.y;
    v.eye[2] = eye.z;
    s.NumberEye();
    const CVector3 d{-direction.x, -direction.y, -direction.z};
    if (d.x == 0 && d.y == 0)
        return;  // straight up or down: the bases keep their values
    CVector2 sv;
    MathNormalize2(&sv, CVector2{d.y, -d.x});
    CVector3 q;
    MathNormalize3(&q, d);
    const float facing[3][4] = {{sv.x, q.x, q.z * sv.y, 0},
                                {sv.y, q.y, -sv.x * q.z, 0},
                                {0, q.z, sv.x * q.y - sv.y * q.x, 0}};
    const float upright[3][4] = {{sv.x, -sv.y, 0, 0}, {sv.y, sv.x, 0, 0}, {0, 0, 1, 0}};
    std::memcpy(v.facing, facing, sizeof facing);
    std::memcpy(v.upright, upright, sizeof upright);
}

void ModelViewPush() {
    ModelState& s = MdlState();
    const ModelView top = s.views.Top();
    s.views.Add(top);
    ASSERT_TEXT(s.views.Count() < MODEL_VIEW_ABUSE, "s_modelView.Count()<MODEL_VIEW_ABUSE");
}

void ModelViewPop() {
    ModelState& s = MdlState();
    ASSERT_TEXT(s.views.Count() > 1, "s_modelView.Count()");
    s.views.SetCount(s.views.Count() - 1);
    s.NumberEye();
}

void ModelViewGetTop(float eye[3], float facing[3][4], float upright[3][4]) {
    const ModelView& v = MdlState().views.Top();
    std::memcpy(eye, v.eye, sizeof v.eye);
    std::memcpy(facing, v.facing, sizeof v.facing);
    std::memcpy(upright, v.upright, sizeof v.upright);
}

// ------------------------------------------ wind, texture mode and per-instance settings

void ModelSetWind(const CVector3& wind) {
    MdlState().wind = wind;
}

void ModelSetTextureMode(int on) {
    // Sets kept for their grace period were built under the old mode: a
    // model made again within it would find them and draw the old way.
    if (on != MdlState().textureMode)
        ModelMtlSetPurgeUnused();
    MdlState().textureMode = on;
}

CVector3 ModelGetWind() {
    return MdlState().wind;
}

int ModelGetTextureMode() {
    return MdlState().textureMode;
}

void ModelSetBlitTexture(HModel model, unsigned slot, HGrTexture texture) {
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TEXT(slot < MODEL_NUM_TEX_BLITIDS, "slot < MODEL_NUM_TEX_BLITIDS");
    const bool built = m->m_flags & MODEL_FLAG_BUILT;
    if (built) {
        for (ModelMtlSet** set : {&m->m_iOpaqueMtls, &m->m_iFadeMtls})
            if (*set) {
                m->m_flags &= ~(*set == m->m_iOpaqueMtls ? (*set)->flags : 0);
                ModelMtlSetRelease(m->m_geom, *set);
                *set = nullptr;
            }
    }
    HandleCloseSafe(m->m_blitTextures[slot]);
    m->m_blitTextures[slot] = texture ? HandleDuplicate(texture) : nullptr;
    if (built) {
        ModelTexLoad(m->m_geom, (m->m_flags & MODEL_FLAG_TEXTURE_80) != 0, m->m_blitTextures, m->m_flags);
        ModelAcquireMtls(m);
        ModelReassignMtls(m);
    }
}

void ModelEffectAdd(HModel model, unsigned id) {
    ModelEffectAddTo(ModelFromHandle(model), id);
}

void ModelEffectRemove(HModel model, unsigned id) {
    ModelEffectRemoveFrom(ModelFromHandle(model), id);
}

int ModelSetMaterialMode(HModel model, unsigned mode) {
    return ModelSetMaterialModeOf(ModelFromHandle(model), mode) ? 1 : 0;
}

void ModelSetParam(HModel model, unsigned index, const uint32_t value[4]) {
    ModelSetParamOf(ModelFromHandle(model), index, value);
}

HGrTexture ModelGetBlitTexture(HModel model, unsigned slot) {
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TEXT(slot < MODEL_NUM_TEX_BLITIDS, "slot < MODEL_NUM_TEX_BLITIDS");
    return m->m_blitTextures[slot] ? HandleDuplicate(m->m_blitTextures[slot]) : nullptr;
}

unsigned ModelSetDebugView(HModel model, unsigned view) {
    ModelInstance* m = ModelFromHandle(model);
    HandleCloseSafe(m->m_grEffectModel);
    m->m_grEffectModel = nullptr;
    m->m_flags &= ~MODEL_FLAG_DEBUG_FOLLOWS;
    m->m_debugView = view;
    return ModelBuildDebugView(m, view);
}

unsigned ModelGetDebugView(HModel model) {
    return ModelFromHandle(model)->m_debugView;
}
