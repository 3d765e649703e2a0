// What a model carries beside its skinned geometry, fed once per animation
// step: the cloud emitters on its attachment points, the clouds, cloths,
// lightning and streaks, the models its sequences spawn and the sounds
// they play, which follow the model while they last.
//
// The graphics objects get seconds (ticks x 0.00001). Every index read
// from the files here (attachment points, clouds, streak systems, name and
// path indices, cloth rigidness) was checked when the file was loaded or
// first built; the names a file gives for spawned models and sounds go
// through the file name resolver, so an archive model opens only archive
// files.
#include <algorithm>
#include <bit>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/filename.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/gr/gr.h"
#include "engine/gr/grcloth.h"
#include "engine/gr/grcloud.h"
#include "engine/gr/grlightning.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grstreak.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlkey.h"
#include "engine/model/mdlpose.h"
#include "engine/sound/snd.h"

namespace mdlfx {

// At 0.00001 s per tick this is 0.005 s, the least time ModelUpdateClouds gathers before it steps
// the clouds.
inline constexpr int32_t kCloudStepTicks = 500;
inline constexpr float kSecondsPerTick = 0.00001f;
// Acts along +z, which is down here; ModelUpdateCloths scales it by the cloth's weight.
inline constexpr float kClothGravity = 980.0f;
inline constexpr uint32_t kEventSoundFlags = 0x801;
inline constexpr uint32_t kEventSoundFlag2000 = 0x2000;
// The largest tick value stands for no moment in a sequence: ModelSpawnEvent compares the event's
// time with it to choose a lasting link instead of a one-shot one.
inline constexpr int32_t kSpawnAtBuild = 0x7FFFFFFF;
// Spawned models spawn at build in turn; a file that (through others)
// spawns itself would never end.
inline constexpr unsigned kSpawnDepthMax = 8;

// Raised only around the ModelCreateBasic call in ModelSpawnEvent, so a build nested in that call
// sees how many spawns led to it.
unsigned s_spawnDepth = 0;
// Enable flags of one update of all clouds, reused (game thread only).
CArray<uint32_t> s_cloudFlags;

inline float F32At(const uint8_t* p) {
    return std::bit_cast<float>(ByteLoadLe32(p));
}

inline CVector3 Vec3At(const uint8_t* p) {
    return {F32At(p), F32At(p + 4), F32At(p + 8)};
}

bool HasTransform(HGrModel model, unsigned index) {
    return index < IGrModelLookup(model)->m_combiner.m_worldToCombined.Count();
}

// Makes the renderer model's transform index current (identity when the
// model holds no such transform).
void LoadTransform(HGrModel model, unsigned index) {
    if (HasTransform(model, index))
        GrModelApplyTransform(model, index);
    else
        GrTransformIdentity(GR_TRANSFORM_WORLD);
}

// An offset on the model through its placement without scale.
void PlaceOffset(const float rows[3][4], const CVector3& offset, float out[3]) {
    // The fourth column is the translation. With unturned rows and a model at (200, 0, 0), the
    // offset (1, 2, 3) lands at (201, 2, 3).
    for (unsigned k = 0; k < 3; ++k)
        out[k] = rows[k][0] * offset.x + rows[k][1] * offset.y + rows[k][2] * offset.z + rows[k][3];
}

// Moves each sound to its offset; the ones that no longer play are closed
// and the last entry takes their place. Whether any still plays.
bool MoveSounds(CArray<ModelBuildSound>* sounds, const float rows[3][4]) {
    bool playing = false;
    // The index advances only past a sound that still plays. After a removal the former last entry
    // sits at i and has not been moved yet, so the same index is visited again: of A (ended), B, C
    // the list becomes C, B.
    for (unsigned i = 0; i < sounds->Count();) {
        float position[3];
        PlaceOffset(rows, (*sounds)[i].offset, position);
        if (SndSetPosition((*sounds)[i].sound, position)) {
            playing = true;
            ++i;
            continue;
        }
        SndDetach((*sounds)[i].sound);
        const unsigned last = sounds->Count() - 1;
        (*sounds)[i] = (*sounds)[last];
        sounds->SetCount(last);
    }
    return playing;
}

}  // namespace mdlfx

// Expects the current world transform to be the one in which local is expressed, normally that of
// the point's bone. The pushes and pops balance, and the early return comes before the first push,
// so the caller finds its transform unchanged.
void ModelPlaceCloudEmitter(ModelInstance* m, unsigned e, const CVector3& local) {
    const ModelGeometryFile* geom = m->m_geom;
    const ModelClouds& cl = geom->m_sClouds;
    const unsigned cloud = cl.emitterCloud[e];
    if (cloud >= m->m_clouds.Count() || !m->m_clouds[cloud].cloud)
        return;
    // The point's world placement in the cloud's own space: its transform
    // undone from the point's matrix.
    const int32_t index = int32_t(ByteLoadLe32(cl.clouds + size_t(cloud) * MDL_CLOUD_BYTES + 4 * MDL_CLOUD_TRANSFORM));
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformTranslate(GR_TRANSFORM_WORLD, local);
    // The second push gives the cloud's transform a level of its own to overwrite; the relative
    // pop then combines it with the point's matrix one level below.
    GrTransformPush(GR_TRANSFORM_WORLD);
    mdlfx::LoadTransform(m->m_grModel, index < 0 ? geom->m_transformCount : 0);
    GrTransformPopRelative(GR_TRANSFORM_WORLD);
    GrCloudSetEmitterTransform(m->m_clouds[cloud].cloud, cl.emitterNumber[e]);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
}

// Returns nonzero while the clouds count as alive: an emitter is on, a cloud's update reports so,
// or too little time has gathered to tell. The waiting case must not return 0, or the instance
// would look finished between two steps.
uint32_t ModelUpdateClouds(ModelInstance* m, int32_t dt) {
    using namespace mdlfx;
    m->m_cloudTicks += dt;
    if (m->m_cloudTicks < kCloudStepTicks)
        return 1;
    const ModelClouds& cl = m->m_geom->m_sClouds;
    const unsigned clouds = std::min<unsigned>(cl.count, m->m_clouds.Count());
    // Each cloud's flags, one per emitter number, sit together in the
    // order of the clouds; clouds past the last one owning an emitter stay
    // still.
    unsigned used = 0;
    // Becomes the start of each cloud's flags, with the end at the next entry. Emitters owned by
    // clouds 0, 0 and 2 count up to 0, 2, 0, 1 and sum to 0, 2, 2, 3: cloud 0 has slots 0 and 1,
    // cloud 1 none, cloud 2 slot 2. The extra entry holds the end for cloud index 255.
    unsigned first[256 + 1] = {};
    for (unsigned e = 0; e < cl.emitterCount; ++e) {
        used = std::max(used, unsigned(cl.emitterCloud[e]) + 1);
        ++first[cl.emitterCloud[e] + 1];
    }
    used = std::min(used, clouds);
    for (unsigned c = 0; c < used; ++c)
        first[c + 1] += first[c];
    CArray<uint32_t>& flags = s_cloudFlags;
    flags.SetCount(cl.emitterCount);
    // The array still belongs to the previous update, perhaps of another model, so a slot that no
    // emitter fills must be set to off here.
    for (uint32_t& f : flags)
        f = 0;
    uint32_t result = 0;
    for (unsigned e = 0; e < cl.emitterCount; ++e) {
        const unsigned c = cl.emitterCloud[e];
        if (c >= used)
            continue;
        const uint32_t point =
            ByteLoadLe32(cl.emitters.Ptr() + size_t(e) * MDL_CLOUD_EMITTER_BYTES + 4 * MDL_EMITTER_ATTACH_POINT);
        const uint32_t on = m->m_clouds[c].flags && point < m->m_actionPoints.Count() &&
                            m->m_actionPoints[point].visible;
        const unsigned slot = first[c] + cl.emitterNumber[e];
        // An emitter number beyond its cloud's share would switch an emitter of the next cloud, so
        // it is dropped.
        if (slot < first[c + 1])
            flags[slot] = on;
        result |= on;
    }
    const float seconds = float(m->m_cloudTicks) * kSecondsPerTick;
    // Clouds are updated even when all their flags are off, so that particles already emitted can
    // live out their time.
    for (unsigned c = 0; c < used; ++c)
        if (m->m_clouds[c].cloud &&
            GrCloudUpdate(m->m_clouds[c].cloud, seconds, first[c + 1] - first[c], flags.Ptr() + first[c]))
            result = 1;
    // The whole gathered time was handed over, not just 500 ticks: three frames of 200 give one
    // step of 0.006 s and leave no remainder.
    m->m_cloudTicks = 0;
    return result;
}

void ModelUpdateCloths(ModelInstance* m, int32_t dt, bool lodChange) {
    using namespace mdlfx;
    const ModelGeometryFile* geom = m->m_geom;
    const unsigned count = std::min(m->m_iCloths.Count(), geom->m_cloths.Count());
    if (!count)
        return;
    uint32_t& rs = m->m_renderState;
    const bool lod = (rs & 0x6) != 0;
    // The render state bit remembers the level last sent to the cloths, so they are told only when
    // it really changes.
    if (lodChange && lod != ((rs & MODEL_RENDER_STATE_CLOTH_LOD) != 0)) {
        for (unsigned i = 0; i < count; ++i)
            GrClothSetLod(m->m_iCloths[i], lod ? 1 : 0);
        rs = lod ? rs | MODEL_RENDER_STATE_CLOTH_LOD : rs & ~MODEL_RENDER_STATE_CLOTH_LOD;
    }
    const CVector3 wind = ModelGetWind();
    const float seconds = float(dt) * kSecondsPerTick;
    for (unsigned i = 0; i < count; ++i) {
        const MdlClothHead& h = geom->m_cloths[i].head;
        ASSERT_TEXT(h.rigidness > 0 && h.rigidness < 32, "pCloth->rigidness > 0 && pCloth->rigidness < 32");
        const float w = h.weight;
        // Wind is divided by the weight and gravity multiplied by it, so the weight must not be
        // zero. Weight 2 with a wind of (100, 0, 0) gives (50, 0, 1960).
        const CVector3 force{wind.x / w, wind.y / w, wind.z / w + kClothGravity * w};
        // The renderer model's transforms run geosets first, then clouds, then cloths: with 3
        // geosets and 2 clouds, cloth 1 uses transform 6.
        GrClothUpdate(m->m_iCloths[i], seconds, h.rigidness, m->m_grModel, geom->m_geoCount + geom->m_sClouds.count + i,
                      force, w);
    }
}

void ModelUpdateLightning(ModelInstance* m, int32_t dt) {
    using namespace mdlfx;
    const ModelGeometryFile* geom = m->m_geom;
    const float seconds = float(dt) * kSecondsPerTick;
    // The two world points of the instance, in model space.
    CVector3 world[2] = {{m->m_values[1][0], m->m_values[1][1], m->m_values[1][2]},
                         {m->m_values[2][0], m->m_values[2][1], m->m_values[2][2]}};
    // Relies on the caller having made the world to model transform current. For an instance at
    // (100, 0, 0), the world point (110, 20, -30) becomes (10, 20, -30).
    GrTransformPoints(GR_TRANSFORM_WORLD, 1, 2, world);
    // Both run on across the systems, because the file keeps the ends of all systems in one list
    // each: if system 0 has 2 sources, those of system 1 start at entry 2.
    unsigned source = 0, target = 0;
    const unsigned systems = std::min(geom->m_lightningSystemCount, m->m_lightnings.Count());
    for (unsigned j = 0; j < systems; ++j) {
        HGrLightning L = m->m_lightnings[j];
        ASSERT_TEXT(L, "m_iLightnings[i]");
        const uint8_t* record = geom->m_lightnings + size_t(j) * MDL_LIGHTNING_BYTES;
        const uint32_t flags = ByteLoadLe32(record);
        const unsigned sources = ByteLoadLe32(record + 40), targets = ByteLoadLe32(record + 44);
        uint32_t sourceMask = 0, targetMask = 0;
        for (unsigned k = 0; k < sources && source < geom->m_lightningSourceCount; ++k, ++source) {
            const uint8_t* s = geom->m_lightningSources + size_t(source) * MDL_LIGHTNING_SOURCE_BYTES;
            const ModelActionPoint& point = m->m_actionPoints[ByteLoadLe32(s)];
            const CVector3 position = (flags & 0x2) ? world[0] : point.position;
            // The mask has 32 bits and a wider shift is undefined, so a source past the 32nd is
            // still placed but gets no bit.
            if (point.visible && k < 32)
                sourceMask |= 1u << k;
            const uint32_t kind = ByteLoadLe32(s + 4);
            GrLightningSetSource(L, k, kind <= 2 ? kind : 0, F32At(s + 8), F32At(s + 12), F32At(s + 16), position,
                                 ByteLoadLe32(s + 20));
        }
        for (unsigned k = 0; k < targets && target < geom->m_lightningTargetCount; ++k, ++target) {
            const uint8_t* t = geom->m_lightningTargets + size_t(target) * MDL_LIGHTNING_TARGET_BYTES;
            const ModelActionPoint& point = m->m_actionPoints[ByteLoadLe32(t)];
            CVector3 position = (flags & 0x2) ? world[1] : point.position;
            // Replaces only the height: a target at (104, 0, 0) with the second world point at z
            // -50 goes to (104, 0, -50). Together with 0x2 it changes nothing, as the whole point
            // is already taken.
            if (flags & 0x1)
                position.z = world[1].z;
            if (point.visible && k < 32)
                targetMask |= 1u << k;
            const uint32_t kind = ByteLoadLe32(t + 4);
            GrLightningSetTarget(L, k, kind <= 2 ? kind : 0, F32At(t + 8), F32At(t + 12), position);
        }
        // Comes after all ends are set, so the step works with this frame's positions.
        GrLightningUpdate(L, seconds, sourceMask, targetMask);
    }
}

void ModelUpdateStreaks(ModelInstance* m, int32_t dt) {
    using namespace mdlfx;
    const ModelGeometryFile* geom = m->m_geom;
    // Goes on only when every streak system exists and each emitter has its 7 words: a color
    // animation number, then two directions of three floats stored as bits.
    if (!geom->m_streakSystemCount || m->m_streaks.Count() != geom->m_streakSystemCount ||
        m->m_streakEmitters.Count() < 7 * size_t(geom->m_streakCount))
        return;
    const float seconds = float(dt) * kSecondsPerTick;
    const float alpha = float(m->m_currentOpacity) / 255.0f;
    const CArray<const uint8_t*>& colors = m->m_skel->m_colorAnims;
    for (unsigned i = 0; i < geom->m_streakCount; ++i) {
        const uint8_t* r = geom->m_streaks + size_t(i) * MDL_STREAK_BYTES;
        const uint32_t system = ByteLoadLe32(r + 4);
        if (system >= geom->m_streakSystemCount)
            continue;
        HGrStreak streak = m->m_streaks[system];
        const uint32_t* words = &m->m_streakEmitters[7 * i];
        const int32_t index = int32_t(ByteLoadLe32(geom->m_streakSystems + size_t(system) * MDL_STREAK_SYSTEM_BYTES + 8));
        CVector3 points[2] = {m->m_actionPoints[ByteLoadLe32(r + 12)].position,
                              m->m_actionPoints[ByteLoadLe32(r + 16)].position};
        CVector3 dirs[2];
        for (unsigned k = 0; k < 2; ++k)
            dirs[k] = {std::bit_cast<float>(words[1 + 3 * k]), std::bit_cast<float>(words[2 + 3 * k]),
                       std::bit_cast<float>(words[3 + 3 * k])};
        GrTransformPush(GR_TRANSFORM_WORLD);
        // -1 selects the slot just after the file's own transforms; when the renderer model has no
        // such slot, LoadTransform falls back to identity.
        LoadTransform(m->m_grModel, index == -1 ? geom->m_transformCount : uint32_t(index));
        GrTransformPoints(GR_TRANSFORM_WORLD, 1, 2, points);
        GrTransformVectors(GR_TRANSFORM_WORLD, 1, 2, dirs);
        GrStreakUpdateEmitter(streak, ByteLoadLe32(r + 8), seconds, points[0], dirs[0], points[1], dirs[1]);
        GrTransformPop(GR_TRANSFORM_WORLD, 1);
        // The number is one-based and 0 means no color animation, so 3 reads entry 2. An animation
        // without keys leaves the emitter's color as it was.
        if (words[0] && words[0] <= colors.Count()) {
            const uint8_t* head = colors[words[0] - 1];
            const unsigned n = ByteLoadLe32(head + 4);
            if (n) {
                // Bit 0x8 ties the color to the time of the current sequence; without it the keys
                // run on the global clock, whatever sequence plays.
                const int32_t t = (r[0] & 0x8) ? m->m_current.time : ModelKeyGlobalTime(head + 8, n, ModelGetClock());
                GrStreakSetEmitterColor(streak, ByteLoadLe32(r + 8), ModelKeyLerpColor(head + 8, n, t, alpha));
            }
        }
    }
    // Waits until all emitters are updated, since several of them may feed the same system.
    for (HGrStreak streak : m->m_streaks)
        GrStreakUpdateBounds(streak);
}

void ModelUpdateSounds(ModelInstance* m) {
    using namespace mdlfx;
    // Cleared before the early return, so an instance whose lists are empty also loses the flag.
    m->m_flags &= ~MODEL_FLAG_SOUNDS;
    if (!m->m_eventSounds.Count() && !m->m_buildSounds.Count())
        return;
    float rows[3][4];
    ModelGetPlacementRows(m, rows);
    bool playing = MoveSounds(&m->m_eventSounds, rows);
    // The call must stay left of the ||. The other way round, a playing event sound would skip it
    // and the build sounds would stop following the model.
    playing = MoveSounds(&m->m_buildSounds, rows) || playing;
    if (playing)
        m->m_flags |= MODEL_FLAG_SOUNDS;
}

void ModelFireSoundEvents(ModelInstance* m, const uint32_t* events, unsigned count) {
    using namespace mdlfx;
    const ModelSkeletonFile* skel = m->m_skel;
    float rows[3][4];
    ModelGetPlacementRows(m, rows);
    for (unsigned i = 0; i < count; ++i) {
        if (events[i] >= skel->m_soundEffectCount)
            continue;
        CByteReader r(skel->m_soundEffects + size_t(events[i]) * MDL_SOUND_EFFECT_BYTES, MDL_SOUND_EFFECT_BYTES);
        r.U32();  // the time
        const uint32_t path = r.U32();
        const float value = r.F32();
        // Braced initializers are evaluated left to right, which keeps the reads in x, y, z order.
        // The components are signed 16-bit values, so 0xFFFF means -1.
        const CVector3 offset{float(int16_t(r.U16())), float(int16_t(r.U16())), float(int16_t(r.U16()))};
        if (path >= skel->m_soundPaths.Count())
            continue;
        char16_t name[MAX_PATH];
        if (!FileResolveName(skel->Name(), skel->m_soundPaths.Name(path), name, MAX_PATH))
            continue;
        float position[3];
        PlaceOffset(rows, offset, position);
        const uint32_t flags = kEventSoundFlags | ((m->m_flags & MODEL_FLAG_EVENT_SOUND_2000) ? kEventSoundFlag2000 : 0);
        const HSound sound = SndPlay3d(name, flags, position, value);
        // Added even if the sound did not start; MoveSounds drops it at the next update. The
        // offset is kept rather than the position, because the model may move.
        m->m_eventSounds.Add({sound, offset});
        // ModelSetSoundVar reaches the sounds that exist when it is called, so a new one has to be
        // given the values set earlier.
        for (const ModelSoundVar& var : m->m_soundVars)
            SndSetScriptVar(sound, var.id, float(var.value));
        m->m_flags |= MODEL_FLAG_SOUNDS;
    }
}

void ModelFireSpawnEvents(ModelInstance* m, const ModelSkeletonFile* file, const uint32_t* events, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        ModelSpawnEvent(m, file, events[i]);
}

// Creates the model an event names and links it to the action point with the child's own link key.
// Events out of range, of another kind than 0 or with an unusable name do nothing.
void ModelSpawnEvent(ModelInstance* m, const ModelSkeletonFile* file, unsigned index) {
    using namespace mdlfx;
    if (!file || index >= file->m_spawnEventCount)
        return;
    const uint8_t* record = file->m_spawnRecords + size_t(index) * MDL_SPAWN_EVENT_BYTES;
    const uint32_t nameIndex = ByteLoadLe32(record + 4);
    if (ByteLoadLe32(record) != 0 || nameIndex >= file->m_spawnNames.Count())
        return;
    // Models that spawn themselves at build pass this at depths 0 to 7, so the outermost one gets
    // 8 descendants, 9 instances in all.
    if (s_spawnDepth >= kSpawnDepthMax) {
        FileLabel label;
        FileLabelInit(&label, file->Name());
        LogMsgW(2, u"Model %s: spawned models nest too deep", label.text);
        return;
    }
    char16_t name[MAX_PATH];
    if (!FileResolveName(file->Name(), file->m_spawnNames.Name(nameIndex), name, MAX_PATH))
        return;
    const int32_t time = int32_t(ByteLoadLe32(file->m_spawnTimes + 4 * size_t(index)));
    // The build inside this call may spawn in turn and come back here, so the counter must enclose
    // exactly this call.
    ++s_spawnDepth;
    HModel spawned = ModelCreateBasic(name, {0, 0, 0});
    --s_spawnDepth;
    ModelInstance* child = ModelFromHandle(spawned);
    if (const uint32_t key = child->m_skel->m_linkKey)
        ModelLinkInstance(m, key, child, time == kSpawnAtBuild ? 0u : uint32_t(MODEL_LINK_ONE_SHOT));
    // Gives up the creator's hold. A linked child lives on through its link; one whose link key is
    // 0 was never linked and goes at once.
    HandleClose(spawned);
}

// Unlike MoveSounds, which detaches sounds that have ended, this stops those still playing. It
// leaves MODEL_FLAG_SOUNDS alone; the next ModelUpdateSounds clears it.
void ModelCloseSounds(ModelInstance* m) {
    for (CArray<ModelBuildSound>* sounds : {&m->m_eventSounds, &m->m_buildSounds}) {
        for (const ModelBuildSound& s : *sounds)
            if (s.sound)
                SndStop(s.sound, 0);
        sounds->Free();
    }
}
