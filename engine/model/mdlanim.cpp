// Sequence slots of model animation. See mdlanim.h.
#include "engine/model/mdlanim.h"

#include "engine/gr/gr.h"
#include "engine/gr/grcloud.h"
#include "engine/gr/grlight.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlformat.h"

#include <algorithm>
#include <bit>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlkey.h"
#include "engine/model/mdlpose.h"

namespace {

inline constexpr unsigned kMdlSoundEventBytes = 18;

}  // namespace

bool ModelSeqAdvanceTime(uint32_t playFlags, const ModelSequence& seq, int32_t dt, int32_t* time,
                         ModelSeqInterval fired[2], unsigned* firedCount) {
    *firedCount = 0;
    const int64_t S = int32_t(seq.start), E = int32_t(seq.end);
    const int64_t t0 = *time;
    if (playFlags & MODEL_PLAY_FROZEN)
        return S != E;
    const int64_t t = t0 + dt;
    if (S <= t && t < E) {
        *time = int32_t(t);
        fired[(*firedCount)++] = {int32_t(t0), int32_t(t)};
        return true;
    }
    if (S == E) {
        // A sequence of no length never changes the pose; its time keeps
        // going, held inside 32 bits.
        *time = int32_t(t > INT32_MAX ? INT32_MAX : t < INT32_MIN ? INT32_MIN : t);
        return false;
    }
    if (playFlags & MODEL_PLAY_HOLD) {
        *time = int32_t(E);
        if (t0 < E) {
            fired[(*firedCount)++] = {int32_t(t0), int32_t(E)};
            return true;
        }
        return false;
    }
    int64_t L = seq.loopOffset;
    if (L >= E - S)
        L = 0;
    const int64_t P = S + L, span = E - P;
    const int64_t wrapped = t >= E ? (t - P) % span + P : E - (E - t) % span;
    *time = int32_t(wrapped);
    fired[(*firedCount)++] = {int32_t(t0), int32_t(E)};
    fired[(*firedCount)++] = {int32_t(P), int32_t(wrapped)};
    return true;
}

void ModelSeqCollectEvents(const ModelSkeletonFile* skel, const ModelSequence& seq, bool withSounds,
                           const ModelSeqInterval* fired, unsigned firedCount, ModelSeqEvents* out) {
    const int32_t S = int32_t(seq.start);
    const unsigned seqIndex = unsigned(&seq - skel->m_sequences.Ptr());
    ASSERT(seqIndex < skel->m_sequences.Count());
    if (withSounds && skel->m_soundEffectCount) {
        // The first event of the sequence by its index, then its events in
        // time order, the bounds taken from the sequence's start.
        const unsigned n = skel->m_soundEffectCount;
        unsigned lo = 0, hi = n;
        while (lo < hi) {
            const unsigned mid = lo + (hi - lo) / 2;
            if (ByteLoadLe32(skel->m_soundSequences + 4 * mid) < seqIndex)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (unsigned k = 0; k < firedCount; ++k) {
            const int64_t from = int64_t(fired[k].a) - S, to = int64_t(fired[k].b) - S;
            for (unsigned i = lo; i < n && ByteLoadLe32(skel->m_soundSequences + 4 * i) == seqIndex; ++i) {
                const int32_t rel = int32_t(ByteLoadLe32(skel->m_soundEffects + kMdlSoundEventBytes * i));
                if (rel >= to)
                    break;
                if (rel >= from)
                    out->sounds.Add(i);
            }
        }
    }
    const ModelSkeletonFile* file = skel;
    if (seq.animFile)
        file = seq.animFile <= skel->m_lineage.Count() ? skel->m_lineage[seq.animFile - 1] : nullptr;
    out->spawnFile = file;
    if (!file || !file->m_spawnEventCount)
        return;
    const unsigned n = file->m_spawnEventCount;
    for (unsigned k = 0; k < firedCount; ++k) {
        // From the key at or before a, the events inside [a, b); an event
        // before a at the start is passed over, not taken as the end.
        unsigned i = n >= 2 ? ModelKeyFindIndex(file->m_spawnTimes, n, fired[k].a) : 0;
        for (; i < n; ++i) {
            const int32_t at = int32_t(ByteLoadLe32(file->m_spawnTimes + 4 * i));
            if (at >= fired[k].b)
                break;
            if (at >= fired[k].a)
                out->spawns.Add(i);
        }
    }
}

bool ModelSeqSlotAdvance(ModelInstance* m, ModelSequenceSlot* slot, int32_t dt, ModelSeqEvents* events) {
    ASSERT(slot->sequence);
    ModelSeqInterval fired[2];
    unsigned count = 0;
    const bool changed = ModelSeqAdvanceTime(slot->playFlags, *slot->sequence, dt, &slot->time, fired, &count);
    if (!count)
        return changed;
    const bool sounds = !(m->m_flags & MODEL_FLAG_NO_BUILD_SOUNDS);
    if (events) {
        ModelSeqCollectEvents(m->m_skel, *slot->sequence, sounds, fired, count, events);
        return changed;
    }
    // Acted on at once: the sounds of every stretch, then the spawns.
    ModelSeqEvents passed;
    ModelSeqCollectEvents(m->m_skel, *slot->sequence, sounds, fired, count, &passed);
    if (passed.sounds.Count())
        ModelFireSoundEvents(m, passed.sounds.Ptr(), passed.sounds.Count());
    if (passed.spawns.Count())
        ModelFireSpawnEvents(m, passed.spawnFile, passed.spawns.Ptr(), passed.spawns.Count());
    return changed;
}

float ModelBlendRamp(const ModelInstance* m) {
    const int32_t e = m->m_blendElapsed, T = m->m_blendTime, I = m->m_rampInTime, O = m->m_rampOutTime;
    if (e < I)
        return 1 - float(I - e) / float(I);
    if (e > T - O)
        return 1 - float(e - (T - O)) / float(O);
    return 1;
}

namespace {

inline constexpr int32_t kMdlSeamTicks = 20000;

// Advances the blend slot of a running blend or cross-fade: its weight, or
// 0 when it has run out (then the blend is over).
float MdlAnimAdvanceBlend(ModelInstance* m, int32_t dt, ModelSeqEvents* events, bool timed) {
    m->m_blendElapsed += dt;
    if (0 < m->m_blendElapsed && m->m_blendElapsed < m->m_blendTime) {
        const float w = ModelBlendRamp(m) * m->m_blendRatio;
        if (m->m_blend.sequence && ModelSeqSlotAdvance(m, &m->m_blend, dt, events))
            m->m_flags |= MODEL_FLAG_DIRTY;
        return w;
    }
    if (timed)
        m->m_flags &= ~MODEL_FLAG_BLENDING;
    m->m_blendElapsed = 0;
    m->m_blendTime = 0;
    return 0;
}

}  // namespace

float ModelSeqUpdate(ModelInstance* m, int32_t dt, ModelSeqEvents* events) {
    if (m->m_current.sequence && ModelSeqSlotAdvance(m, &m->m_current, dt, events))
        m->m_flags |= MODEL_FLAG_DIRTY;
    float w = 0;
    if (m->m_flags & MODEL_FLAG_BLENDING)
        w = MdlAnimAdvanceBlend(m, dt, events, true);
    if (!(m->m_flags & MODEL_FLAG_BLENDING)) {
        if (m->m_blendTime) {
            w = MdlAnimAdvanceBlend(m, dt, events, false);
        } else if (const ModelSequence* seq = m->m_current.sequence) {
            // The seam of a long loop blends with the pose at its other end.
            const int64_t S = int32_t(seq->start), E = int32_t(seq->end), t = m->m_current.time;
            if (!(m->m_current.playFlags & (MODEL_PLAY_NO_SEAM | MODEL_PLAY_HOLD)) && !seq->loopOffset &&
                E - S > kMdlSeamTicks) {
                if (t - S < kMdlSeamTicks / 2) {
                    m->m_blend = m->m_current;
                    m->m_blend.time = int32_t(E);
                    w = 0.5f - float(t - S) / float(kMdlSeamTicks);
                    m->m_blendRatio = 0;
                } else if (E - t < kMdlSeamTicks / 2) {
                    m->m_blend = m->m_current;
                    m->m_blend.time = int32_t(S);
                    w = 0.5f - float(E - t) / float(kMdlSeamTicks);
                    m->m_blendRatio = 0;
                }
            }
        }
    }
    for (unsigned i = 0; i < m->m_deformers.Count();) {
        if (ModelSeqSlotAdvance(m, &m->m_deformers[i].slot, dt, events)) {
            m->m_flags |= MODEL_FLAG_DIRTY;
            ++i;
        } else {
            m->m_deformers.RemoveAt(i);
        }
    }
    return w;
}

namespace {

// The three tracks of a bone's key block: translation (vec3), rotation
// (quaternion), scale (vec3), one after another behind the three counts.
struct MdlBoneTracks {
    const uint8_t* translation;
    const uint8_t* rotation;
    const uint8_t* scale;
    unsigned n[3];
};

MdlBoneTracks MdlAnimBoneTracks(const ModelBoneTrack& bone) {
    MdlBoneTracks k;
    for (unsigned i = 0; i < 3; ++i)
        k.n[i] = bone.keyCounts[i];
    k.translation = bone.keys + 6;
    k.rotation = k.translation + size_t(k.n[0]) * 16;
    k.scale = k.rotation + size_t(k.n[1]) * 20;
    return k;
}

// A bone's scale as the world transform takes it: positive. A track that
// shrinks a bone to nothing (or mirrors it, or holds no number) gives the
// smallest scale instead.
CVector3 MdlAnimBoneScale(const CVector3& s) {
    constexpr float kSmallest = 1e-4f;
    auto one = [](float v) { return v > kSmallest ? v : kSmallest; };
    return {one(s.x), one(s.y), one(s.z)};
}

// A billboard bone drops the rotation its chain gave it, keeping each
// axis's length, and takes the view's: the camera-facing basis, or the
// upright one that turns about the vertical only.
void MdlAnimBillboard(uint32_t flags) {
    GrTransformStrip(GR_TRANSFORM_WORLD, GR_STRIP_ROTATION);
    float eye[3], facing[3][4], upright[3][4];
    ModelViewGetTop(eye, facing, upright);
    const float (*basis)[4] = (flags & MODEL_BONE_UPRIGHT) ? upright : facing;
    GrTransformAxes(GR_TRANSFORM_WORLD, basis[0], basis[1], basis[2]);
}

// Multiplies a bone's local transform onto the world transform: to p
// rotated by q (none: translated only), the billboard's turn, scaled by s
// (none: no scale step), and with unpivot moved back by -pivot. Without a
// billboard the rotation, scale and move back are one product of the same
// arithmetic.
void MdlAnimApply(const ModelBoneTrack& bone, const CVector3& p, const float* q, const CVector3* s, bool unpivot) {
    const CVector3 back{-bone.pivot[0], -bone.pivot[1], -bone.pivot[2]};
    const CVector3* last = unpivot ? &back : nullptr;
    float rows[3][4];
    if (q)
        ModelQuatToMatrix(q, p, rows);
    if (bone.flags & (MODEL_BONE_FACING | MODEL_BONE_UPRIGHT)) {
        if (q)
            GrTransformAxes(GR_TRANSFORM_WORLD, rows[0], rows[1], rows[2]);
        else
            GrTransformTranslate(GR_TRANSFORM_WORLD, p);
        MdlAnimBillboard(bone.flags);
    } else if (q) {
        GrTransformAxesScaleTranslate(GR_TRANSFORM_WORLD, rows, s, last);
        return;
    } else {
        GrTransformTranslate(GR_TRANSFORM_WORLD, p);
    }
    if (s || last)
        GrTransformAxesScaleTranslate(GR_TRANSFORM_WORLD, nullptr, s, last);
}

}  // namespace

void ModelPoseBone(const ModelBoneTrack& bone, int32_t t, bool unpivot) {
    const MdlBoneTracks k = MdlAnimBoneTracks(bone);
    ModelKeyAt at;
    CVector3 p{bone.pivot[0], bone.pivot[1], bone.pivot[2]};
    if (k.n[0]) {
        ModelKeyFindAt(&at, k.translation, k.n[0], t);
        const CVector3 d = ModelKeyMixVec3(k.translation, k.n[0], at);
        p = {p.x + d.x, p.y + d.y, p.z + d.z};
    }
    float q[4];
    if (k.n[1]) {
        ModelKeyFindAt(&at, k.rotation, k.n[1], t);
        ModelKeyMixQuat(k.rotation, k.n[1], at, q);
    }
    CVector3 s;
    if (k.n[2]) {
        ModelKeyFindAt(&at, k.scale, k.n[2], t);
        s = MdlAnimBoneScale(ModelKeyMixVec3(k.scale, k.n[2], at));
    }
    MdlAnimApply(bone, p, k.n[1] ? q : nullptr, k.n[2] ? &s : nullptr, unpivot);
}

void ModelPoseBoneBlend(const ModelBoneTrack& bone, int32_t t1, const ModelBoneTrack& bone2, int32_t t2, float w,
                        bool unpivot) {
    const MdlBoneTracks a = MdlAnimBoneTracks(bone), b = MdlAnimBoneTracks(bone2);
    ModelKeyAt at1, at2;
    CVector3 p{bone.pivot[0], bone.pivot[1], bone.pivot[2]};
    if (a.n[0]) {
        ModelKeyFindAt(&at1, a.translation, a.n[0], t1);
        const CVector3 d = ModelKeyMixVec3(a.translation, a.n[0], at1);
        p = {p.x + (1 - w) * d.x, p.y + (1 - w) * d.y, p.z + (1 - w) * d.z};
    }
    if (b.n[0]) {
        ModelKeyFindAt(&at2, b.translation, b.n[0], t2);
        const CVector3 d = ModelKeyMixVec3(b.translation, b.n[0], at2);
        p = {p.x + w * d.x, p.y + w * d.y, p.z + w * d.z};
    }
    float q[4];
    const bool rotated = a.n[1] || b.n[1];
    if (rotated) {
        float q1[4] = {0, 0, 0, 1}, q2[4] = {0, 0, 0, 1};
        if (a.n[1]) {
            ModelKeyFindAt(&at1, a.rotation, a.n[1], t1);
            ModelKeyMixQuat(a.rotation, a.n[1], at1, q1);
        }
        if (b.n[1]) {
            ModelKeyFindAt(&at2, b.rotation, b.n[1], t2);
            ModelKeyMixQuat(b.rotation, b.n[1], at2, q2);
        }
        ModelQuatBlend(q1, q2, w, q);
    }
    CVector3 s;
    const bool scaled = a.n[2] || b.n[2];
    if (scaled) {
        CVector3 s1{1, 1, 1}, s2{1, 1, 1};
        if (a.n[2]) {
            ModelKeyFindAt(&at1, a.scale, a.n[2], t1);
            s1 = ModelKeyMixVec3(a.scale, a.n[2], at1);
        }
        if (b.n[2]) {
            ModelKeyFindAt(&at2, b.scale, b.n[2], t2);
            s2 = ModelKeyMixVec3(b.scale, b.n[2], at2);
        }
        s = MdlAnimBoneScale({(1 - w) * s1.x + w * s2.x, (1 - w) * s1.y + w * s2.y, (1 - w) * s1.z + w * s2.z});
    }
    MdlAnimApply(bone, p, rotated ? q : nullptr, scaled ? &s : nullptr, unpivot);
}

void ModelAnimateLights(ModelInstance* m, int32_t t) {
    const ModelGeometryFile* geom = m->m_geom;
    for (const uint8_t* head : geom->m_lightAnims) {
        const uint32_t lightId = ByteLoadLe32(head);
        ASSERT_TEXT(lightId, "anim->lightId");
        const unsigned index = lightId - 1;
        ASSERT_TEXT(index < geom->m_lightCount && index < m->m_lights.Count(), "lightIndex<m_geom->m_lightCount");
        const uint8_t* record = geom->m_lights + size_t(index) * MDL_LIGHT_BYTES;
        uint32_t color = uint32_t(record[1]) | uint32_t(record[2]) << 8 | uint32_t(record[3]) << 16;
        float values[3] = {std::bit_cast<float>(ByteLoadLe32(record + 4)),
                           std::bit_cast<float>(ByteLoadLe32(record + 8)),
                           std::bit_cast<float>(ByteLoadLe32(record + 12))};  // intensity, near, far
        // The colour keys (3-byte values), then the three f32 tracks.
        const uint8_t* track = head + MDL_LIGHT_ANIM_HEAD_BYTES;
        const unsigned colorKeys = ByteLoadLe32(head + 8);
        if (colorKeys) {
            uint8_t rgb[3];
            ModelKeyLerpLightColor(track, colorKeys, t, rgb);
            color = uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16;
        }
        track += size_t(colorKeys) * 7;
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned n = ByteLoadLe32(head + 12 + 4 * k);
            if (n)
                values[k] = ModelKeyLerpF32(track, n, t);
            track += size_t(n) * 8;
        }
        HGrLight light = m->m_lights[index];
        GrLightSetColor(light, color, values[0]);
        // Directional lights have no range (the record's type byte 1).
        if (values[2] != 0 && record[0] != 1)
            GrLightSetRange(light, values[1], values[2]);
    }
}

uint32_t ModelAnimate(ModelInstance* m, int32_t dt, CArray<HGrModel>* list, uint32_t renderFlags) {
    if (m->m_flags & MODEL_FLAG_SOUNDS)
        ModelUpdateSounds(m);
    if (!(m->m_flags & MODEL_FLAG_BUILT) || !(m->m_flags & (MODEL_FLAG_DIRTY | MODEL_FLAG_DYNAMIC))) {
        if (list) {
            GrModelSetTransform(m->m_grModel, 0);
            if (m->m_currentOpacity)
                list->Add(m->m_grModel);
            if (m->m_grEffectModel)
                list->Add(m->m_grEffectModel);
            // The placeholder of an unbuilt instance has nothing more to
            // place until it moves again.
            if (!(m->m_flags & MODEL_FLAG_BUILT))
                m->m_flags &= ~(MODEL_FLAG_DIRTY | MODEL_FLAG_COLORS_CHANGED);
        }
        return m->m_flags;
    }
    if (list)
        m->m_flags &= ~MODEL_FLAG_DIRTY;
    const float w = ModelSeqUpdate(m, dt, nullptr);
    if ((m->m_flags & MODEL_FLAG_ONE_SHOT) && !(m->m_flags & MODEL_FLAG_DIRTY)) {
        // Its sequence has ended: what is left is its particles, until the
        // parent unlinks it.
        if (ModelParticleLife(m, true) <= 0)
            return m->m_flags;
        m->m_flags |= MODEL_FLAG_DIRTY;
    }
    if (!list)
        return m->m_flags;
    ModelUpdateFade(m);
    if (!(renderFlags & MODEL_RENDER_NO_APPEND) && (m->m_renderState & MODEL_RENDER_STATE_FADE_DECIDED)) {
        if (m->m_currentOpacity)
            list->Add(m->m_grModel);
        if (m->m_grEffectModel)
            list->Add(m->m_grEffectModel);
    }
    ModelPoseBones(m, w);
    m->m_flags |= MODEL_FLAG_ANIMATED;
    ModelUpdateColors(m);
    ModelUpdateMaterialConsts(m);
    ModelUpdateVisibility(m);
    if (m->m_clouds.Count() && ModelUpdateClouds(m, dt))
        m->m_flags |= MODEL_FLAG_PARTICLES;
    else
        m->m_flags &= ~MODEL_FLAG_PARTICLES;
    ModelUpdateCloths(m, dt, !(renderFlags & MODEL_RENDER_KEEP_DETAIL));
    ModelUpdateLightning(m, dt);
    ModelUpdateStreaks(m, dt);
    if (m->m_current.sequence)
        ModelAnimateLights(m, m->m_current.time);
    if (m->m_linkCount && (ModelAnimateChildren(m, dt, list, renderFlags) & MODEL_FLAGS_RENDER_STEP))
        m->m_flags |= MODEL_FLAG_DIRTY;
    return m->m_flags;
}

float ModelParticleLife(ModelInstance* m, bool hide) {
    if (hide)
        m->m_flags |= MODEL_FLAG_PARTICLES_ONLY;
    float life = 0;
    // The emitters stay: they emit while their points are visible, so an
    // effect that should die out hides its points by its own tracks.
    for (const ModelInstance::Cloud& cloud : m->m_clouds) {
        if (!cloud.cloud)
            continue;
        for (const GrCloudParticle& p : IGrCloudFromHandle(cloud.cloud)->m_particleArray)
            life = std::max(life, p.lifetime - p.age);
    }
    for (const ModelActionPoint& point : m->m_actionPoints)
        if (point.children)
            for (ModelInstance* child : *point.children)
                life = std::max(life, ModelParticleLife(child, hide));
    return life;
}

float ModelGetParticleLife(HModel model, int hide) {
    return ModelParticleLife(ModelFromHandle(model), hide != 0);
}
