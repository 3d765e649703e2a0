// Posing a model instance. See mdlpose.h.
#include "engine/model/mdlpose.h"

#include <algorithm>
#include <bit>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grcloud.h"
#include "engine/gr/grlight.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlanim.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlkey.h"
#include "engine/model/mdlmtl.h"

namespace mdlpose {

// Poses a model instance for one frame from raw little-endian key data, through several separate
// entry points. The bone walk runs on the world transform stack, where it hands bone matrices to
// the renderer models, places lights, attachment points and emitters, and ends with the texture
// transforms. The model's world matrix must be on top of that stack beforehand, and is on top
// again afterwards. Other entry points turn tracks into submodel colours, material constants and
// visibility, reading the current sequence slot or the model clock. The cursors shared with the
// attachment code only move forward, so file records must follow bone order.
inline float F32At(const uint8_t* p) {
    return std::bit_cast<float>(ByteLoadLe32(p));
}

inline CVector3 Vec3At(const uint8_t* p) {
    return {F32At(p), F32At(p + 4), F32At(p + 8)};
}

// The record whose bone tracks pose the instance for a sequence: an
// animation file with another bone count than the skeleton cannot, so the
// skeleton's own records stand in.
const ModelSkeletonFile* BoneRecord(const ModelInstance* m, const ModelSequence* seq) {
    const ModelSkeletonFile* rec = ModelSeqRecord(m, seq);
    // Equal counts let the caller index both records with the same bone number.
    return rec->m_boneTracks.Count() == m->m_skel->m_boneTracks.Count() ? rec : m->m_skel;
}

// The time a value track is read at: the slot's time, or the model clock
// by the rule of tracks that loop on it.
int32_t TrackTime(const ModelInstance* m, const uint8_t* head, bool sequenceTime) {
    if (sequenceTime)
        return m->m_current.time;
    // A track head keeps its key count at byte 4 and its keys from byte 8 on; the callers that
    // interpolate rely on the same layout.
    return ModelKeyGlobalTime(head + 8, ByteLoadLe32(head + 4), ModelGetClock());
}

// A value track of a list by 1-based number, or null (also for a track
// without keys, which has no value to give).
const uint8_t* Track(const CArray<const uint8_t*>& list, uint32_t number) {
    // Number 0 means no track, so track 1 is list[0] and a number equal to the count is still
    // valid.
    if (!number || number > list.Count())
        return nullptr;
    const uint8_t* head = list[number - 1];
    return ByteLoadLe32(head + 4) ? head : nullptr;
}

// The last key time of a track of n keys (0 without keys).
int32_t LastTime(const uint8_t* times, unsigned n) {
    // The times are packed together ahead of the values, 4 bytes apart: with three keys the last
    // time is at byte 8.
    return n ? int32_t(ByteLoadLe32(times + 4 * size_t(n - 1))) : 0;
}

// The bones' key tracks of a texture animation: translation then scale.
struct TexTracks {
    const uint8_t* translation;
    const uint8_t* scale;
    // Key counts: n[0] for translation, n[1] for scale. Either may be 0, and the poser then skips
    // that part.
    unsigned n[2];
};

// The data is two 16-bit counts, the translation block, then the scale block. A key takes 16 bytes
// in total, a 4-byte time and a 12-byte vector, but a block holds its times first and its vectors
// after them. With three translation keys the scale block starts at byte 4 + 48 = 52.
TexTracks TexAnimTracks(const uint8_t* keys) {
    TexTracks k;
    k.n[0] = ByteLoadLe16(keys);
    k.n[1] = ByteLoadLe16(keys + 2);
    k.translation = keys + 4;
    k.scale = k.translation + size_t(k.n[0]) * 16;
    return k;
}

// Multiplies onto the current texture matrix, so the caller sets it to identity first. Keyed
// translation is added to the base, which applies alone when there are no keys; without scale keys
// no scaling is done.
void PoseTexture(const TexTracks& k, const CVector3& base, int32_t t) {
    CVector3 offset = base;
    if (k.n[0]) {
        const CVector3 d = ModelKeyLerpVec3(k.translation, k.n[0], t);
        offset = {base.x + d.x, base.y + d.y, base.z + d.z};
    }
    GrTransformTranslate(GR_TRANSFORM_TEXTURE, offset);
    if (k.n[1])
        GrTransformScale(GR_TRANSFORM_TEXTURE, ModelKeyLerpVec3(k.scale, k.n[1], t));
}

// Blends two times of the same tracks, with w as the share of t2. The base is added once, outside
// the blend: with w = 0.25, a.x = 4 and b.x = 8 the offset is base.x + 0.25 * 8 + 0.75 * 4 =
// base.x + 5.
void PoseTextureBlend(const TexTracks& k, const CVector3& base, int32_t t1, int32_t t2, float w) {
    CVector3 offset = base;
    if (k.n[0]) {
        const CVector3 a = ModelKeyLerpVec3(k.translation, k.n[0], t1);
        const CVector3 b = ModelKeyLerpVec3(k.translation, k.n[0], t2);
        offset = {base.x + w * b.x + (1 - w) * a.x, base.y + w * b.y + (1 - w) * a.y,
                  base.z + w * b.z + (1 - w) * a.z};
    }
    GrTransformTranslate(GR_TRANSFORM_TEXTURE, offset);
    if (k.n[1]) {
        const CVector3 a = ModelKeyLerpVec3(k.scale, k.n[1], t1);
        const CVector3 b = ModelKeyLerpVec3(k.scale, k.n[1], t2);
        GrTransformScale(GR_TRANSFORM_TEXTURE,
                         {(1 - w) * a.x + w * b.x, (1 - w) * a.y + w * b.y, (1 - w) * a.z + w * b.z});
    }
}

// The colour-animation binding and extra flags of a material index.
struct MtlAnim {
    // A 1-based colour track number; 0 means that no track drives the material.
    uint32_t binding = 0;
    // ModelUpdateColors reads bit 0x1 as "ignore the binding on an effect submodel" and bit 0x4 as
    // "read the track at the sequence time".
    uint32_t extraFlags = 0;
    bool shaded = false;  // a layered material with a pixel shader
};

// One index space covers both material lists, layered first: with 3 layered materials, index 5 is
// binary material 2. An index past both lists returns the defaults, which means no binding.
MtlAnim MaterialAnim(const ModelGeometryFile* geom, unsigned index) {
    MtlAnim a;
    const unsigned layered = geom->m_layeredMtls.mtls.Count();
    if (index < layered) {
        const ModelLayeredMtl& mtl = geom->m_layeredMtls.mtls[index];
        a.binding = mtl.animBinding;
        a.extraFlags = mtl.extraFlags;
        a.shaded = mtl.pixelShaderId != 0;
    } else if (index - layered < geom->m_binaryMtls.mtls.Count()) {
        const ModelBinaryMtl& mtl = geom->m_binaryMtls.mtls[index - layered];
        a.binding = mtl.animBinding;
        a.extraFlags = mtl.extraFlags;
    }
    return a;
}

// Switches one visibility object of a track on or off.
void ApplyVisibilityObject(ModelInstance* m, uint32_t kind, uint32_t index, unsigned on) {
    const ModelGeometryFile* geom = m->m_geom;
    const unsigned parts = geom->PartCount();
    // Returns false for a submodel out of range, so that the caller logs it instead of passing it
    // to the renderer.
    auto submodel = [m, parts, on](uint32_t s) {
        if (s >= parts)
            return false;
        GrModelSetSubmodelVisible(m->m_grModel, s, on);
        // The effect model draws the same submodels, so it has to be switched along with the main
        // one under this flag.
        if ((m->m_flags & MODEL_FLAG_DEBUG_FOLLOWS) && m->m_grEffectModel)
            GrModelSetSubmodelVisible(m->m_grEffectModel, s, on);
        return true;
    };
    bool known = true;
    // The kind selects what the index counts: submodels, lights, clouds, action points, or the
    // submodels that come after the geosets and clouds. The index comes from file data, so it is
    // checked against the matching list before use.
    switch (kind) {
        case 0:
        case 5:
            known = submodel(index);
            break;
        case 1:
            if ((known = index < m->m_lights.Count())) {
                if (on)
                    GrLightEnable(m->m_lights[index]);
                else
                    GrLightDisable(m->m_lights[index]);
            }
            break;
        case 2:
            if ((known = index < m->m_clouds.Count()))
                m->m_clouds[index].flags = on;
            break;
        case 3:
            if ((known = index < m->m_actionPoints.Count()))
                m->m_actionPoints[index].visible = int32_t(on);
            break;
        case 4:
            // The bare index is checked before the sum because the sum could wrap: with 10
            // submodels ahead, index 0xFFFFFFFF would come out as 9 and switch the wrong one.
            known = index < parts && submodel(geom->m_geoCount + geom->m_sClouds.count + index);
            break;
        default:
            known = false;
            break;
    }
    if (!known)
        LogMsgW(2, u"Model %s: visibility object of kind %u and index %u skipped", geom->Name(), unsigned(kind),
                unsigned(index));
}

}  // namespace mdlpose

// Finds the file record that holds a sequence's tracks. animFile is 1-based, so 2 selects
// m_lineage[1], while 0 means the skeleton itself. A null sequence, a number past the lineage and
// an empty lineage entry fall back to the skeleton too, so callers need no null check of their
// own.
const ModelSkeletonFile* ModelSeqRecord(const ModelInstance* m, const ModelSequence* seq) {
    const ModelSkeletonFile* skel = m->m_skel;
    if (!seq || !seq->animFile || seq->animFile > skel->m_lineage.Count())
        return skel;
    const ModelSkeletonFile* rec = skel->m_lineage[seq->animFile - 1];
    return rec ? rec : skel;
}

// Here w is the weight of the m_blend slot. At 0 that slot's sequence is not consulted and bones
// take the current slot alone; otherwise m_blend must have a sequence, as the assertion below
// demands.
void ModelPoseBones(ModelInstance* m, float w) {
    using namespace mdlpose;
    const ModelSkeletonFile* skel = m->m_skel;
    const ModelGeometryFile* geom = m->m_geom;
    const ModelSkeletonFile* skel1 = BoneRecord(m, m->m_current.sequence);
    const ModelSkeletonFile* skel2 = w != 0 ? BoneRecord(m, m->m_blend.sequence) : skel1;
    ASSERT_TEXT(skel1 && skel2 && (w == 0 || m->m_blend.sequence), "skel1&&skel2");
    const int32_t t1 = m->m_current.time, t2 = m->m_blend.time;
    const unsigned bones = skel->m_boneTracks.Count();
    const unsigned deformers = m->m_deformers.Count();
    // The deformer and matrix counters run alongside the bone index without matching it, since a
    // bone may have several deformers or no matrix. The depth counts the stack levels the walk has
    // open.
    unsigned deformer = 0, matrix = 0, depth = 0;
    // The renderer models hold the transforms their geometry names; bones
    // past them skin nothing. Each is looked up once for the walk, not once
    // a bone.
    GrModelObject* grModel = IGrModelLookup(m->m_grModel);
    GrModelObject* grEffect =
        (m->m_flags & MODEL_FLAG_DEBUG_FOLLOWS) && m->m_grEffectModel ? IGrModelLookup(m->m_grEffectModel) : nullptr;
    const unsigned matrices = grModel->m_combiner.m_worldToCombined.Count();
    const unsigned effectMatrices = grEffect ? grEffect->m_combiner.m_worldToCombined.Count() : 0;
    ModelPoseCursors cursors;
    for (unsigned b = 0; b < bones; ++b) {
        const uint32_t flags = skel->m_boneTracks[b].flags;
        const ModelBoneTrack& B = skel1->m_boneTracks[b];
        // A pop count of 0 continues from the previous bone's matrix (a
        // child), 1 from the one it started from (a sibling), and so on.
        const unsigned pops = flags & MODEL_BONE_POP_MASK;
        GrTransformRevert(GR_TRANSFORM_WORLD, pops);
        // Each bone opens one level after its pops. Pop counts of 0, 0, 1 give depths 1, 2, 2,
        // which leaves two levels to pop at the end. A bone must not pop more than depth + 1
        // levels, since the counter is unsigned.
        depth = depth + 1 - pops;

        // A bone that places nothing moves back by its pivot in the same
        // product as its own transform.
        const bool unpivot = !(flags & (MDL_BONE_FLAG_LIGHT | MODEL_BONE_ATTACH_MASK << MODEL_BONE_ATTACH_SHIFT));
        // The deformer list has to be sorted by bone: this scan never goes back, so an entry out
        // of order would be passed over.
        while (deformer < deformers && m->m_deformers[deformer].bone < b)
            ++deformer;
        // Deformers take the place of the m_blend blend on their bone: the current pose is blended
        // with the deformer's own sequence, time and weight, and w is not used.
        if (deformer < deformers && m->m_deformers[deformer].bone == b) {
            for (; deformer < deformers && m->m_deformers[deformer].bone == b; ++deformer) {
                const ModelDeformer& d = m->m_deformers[deformer];
                const ModelBoneTrack& D = BoneRecord(m, d.slot.sequence)->m_boneTracks[b];
                // With several deformers on one bone, just the last may take the pivot back; doing
                // it in each call would subtract it repeatedly.
                const bool last = deformer + 1 == deformers || m->m_deformers[deformer + 1].bone != b;
                ModelPoseBoneBlend(B, t1, D, d.slot.time, d.weight, unpivot && last);
            }
        } else if (w == 0) {
            ModelPoseBone(B, t1, unpivot);
        } else {
            ModelPoseBoneBlend(B, t1, skel2->m_boneTracks[b], t2, w, unpivot);
        }

        // Lights are matched to bones by order alone: the next flagged bone takes the next record.
        // Both counts are checked because the instance may hold fewer lights than the file names.
        if ((flags & MDL_BONE_FLAG_LIGHT) && cursors.light < geom->m_lightCount &&
            cursors.light < m->m_lights.Count()) {
            const uint8_t* record = geom->m_lights + size_t(cursors.light) * MDL_LIGHT_BYTES;
            const CVector3 v = Vec3At(record + 16);
            HGrLight light = m->m_lights[cursors.light++];
            // The vector at byte 16 is a position when the record's first byte is 0, and a
            // direction otherwise.
            if (record[0] == 0)
                GrLightSetPosition(light, v, 1);
            else
                GrLightSetDirection(light, v, 1);
        }
        if (const unsigned n = (flags >> MODEL_BONE_ATTACH_SHIFT) & MODEL_BONE_ATTACH_MASK)
            ModelPlaceAttachPoints(m, n, &cursors);
        // Lights and attachment points had to be placed while the bone's pivot was still the
        // origin. The pivot is taken back only now, before the matrix goes to the renderer and to
        // child bones.
        if (!unpivot)
            GrTransformTranslate(GR_TRANSFORM_WORLD, {-B.pivot[0], -B.pivot[1], -B.pivot[2]});
        // A bone without a matrix still moves its children but uses up no matrix slot. If bone 1
        // of bones 0 to 2 has this flag, bone 2 fills matrix 1.
        if (!(flags & MODEL_BONE_NO_MATRIX)) {
            if (matrix < matrices)
                grModel->m_combiner.SetTransform(matrix, grModel->m_tag);
            if (matrix < effectMatrices)
                grEffect->m_combiner.SetTransform(matrix, grEffect->m_tag);
            ++matrix;
        }
    }
    // Every emitter hangs on a point some bone carries; a file whose bones
    // leave emitters out places none of those.
    if ((cursors.emitter != geom->m_sClouds.emitterCount || cursors.streak != geom->m_streakCount) &&
        !m->m_emittersUnplacedLogged) {
        // Set on the instance so that the message appears once and not on every posed frame.
        m->m_emittersUnplacedLogged = true;
        LogMsgW(2, u"Model %s: %u of %u emitters and %u of %u streak emitters sit on bones", skel->Name(),
                cursors.emitter, geom->m_sClouds.emitterCount, cursors.streak, geom->m_streakCount);
    }
    // Back to the world matrix: the levels the walk left open, which the
    // loader holds the skeleton's final pop count to.
    if (depth)
        GrTransformPop(GR_TRANSFORM_WORLD, depth);
    // This comes after the bones but works on the texture stack, so it does not depend on the
    // walk's matrices.
    ModelAnimTextures(m, w);
}

// Places the next n attachment points under the bone matrix now on the world stack, along with the
// emitters and streaks that hang on them. The cursors carry over from bone to bone, so points
// belong to bones purely by order. Points beyond what the skeleton or the instance holds are
// ignored.
void ModelPlaceAttachPoints(ModelInstance* m, unsigned n, ModelPoseCursors* c) {
    const ModelSkeletonFile* skel = m->m_skel;
    const ModelGeometryFile* geom = m->m_geom;
    const ModelClouds& clouds = geom->m_sClouds;
    const unsigned points = std::min(skel->m_attachPointCount, m->m_actionPoints.Count());
    for (unsigned i = 0; i < n && c->attach < points; ++i, ++c->attach) {
        const uint8_t* P = skel->m_attachPoints + size_t(c->attach) * MDL_ATTACH_POINT_BYTES;
        ModelActionPoint& S = m->m_actionPoints[c->attach];
        const CVector3 local = mdlpose::Vec3At(P + 4);
        // Linked children are handled before S is updated, so during this call S still has its
        // earlier position and direction. The point is passed in bone space.
        ModelPlaceLinkedChildren(m, S, local);
        CVector3 position = local;
        GrTransformPoints(GR_TRANSFORM_WORLD, 0, 1, &position);
        S.position = position;
        S.key = ByteLoadLe32(P);
        // Emitters must be sorted by attachment point. One that names a point already passed holds
        // the cursor there, so it and those after it stay unplaced, and ModelPoseBones reports the
        // shortfall.
        while (c->emitter < clouds.emitterCount &&
               ByteLoadLe32(clouds.emitters.Ptr() + size_t(c->emitter) * MDL_CLOUD_EMITTER_BYTES +
                            4 * MDL_EMITTER_ATTACH_POINT) == c->attach)
            ModelPlaceCloudEmitter(m, c->emitter++, local);
        while (c->streak < geom->m_streakCount &&
               ByteLoadLe32(geom->m_streaks + size_t(c->streak) * MDL_STREAK_BYTES + 12) == c->attach) {
            const uint8_t* record = geom->m_streaks + size_t(c->streak) * MDL_STREAK_BYTES;
            CVector3 dirs[2] = {mdlpose::Vec3At(record + 44), mdlpose::Vec3At(record + 56)};
            // These are directions, so they go through the vector transform and not the point
            // transform used for the position above.
            GrTransformVectors(GR_TRANSFORM_WORLD, 0, 2, dirs);
            // A streak owns 7 words: word 0 is left alone and words 1 to 6 take the two directions
            // as float bits. Streak 2 owns words 14 to 20, so the array needs at least 21.
            if (7 * size_t(c->streak) + 7 <= m->m_streakEmitters.Count()) {
                uint32_t* words = &m->m_streakEmitters[7 * c->streak];
                const float values[6] = {dirs[0].x, dirs[0].y, dirs[0].z, dirs[1].x, dirs[1].y, dirs[1].z};
                for (unsigned k = 0; k < 6; ++k)
                    words[1 + k] = std::bit_cast<uint32_t>(values[k]);
            }
            // The cursor advances even when the words did not fit, so that later streaks still
            // meet their own points.
            ++c->streak;
        }
        // The point's direction is the bone's +y axis in world space. It is not normalised here,
        // so any scale in the matrix stays in its length.
        CVector3 direction{0, 1, 0};
        GrTransformVectors(GR_TRANSFORM_WORLD, 0, 1, &direction);
        S.direction = direction;
    }
}

void ModelAnimTextures(ModelInstance* m, float w) {
    using namespace mdlpose;
    const ModelSkeletonFile* skel = m->m_skel;
    // Heads and key blocks are separate arrays read by the same index, so the smaller count limits
    // both.
    const unsigned count = std::min<unsigned>(skel->m_texAnimCount, skel->m_texAnimKeys.Count());
    if (!count)
        return;
    GrTransformPush(GR_TRANSFORM_TEXTURE);
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t* head = skel->m_texAnimHeads + size_t(i) * MDL_TEX_ANIM_HEAD_BYTES;
        const CVector3 base = Vec3At(head);
        const uint32_t flags = ByteLoadLe32(head + 12);
        const TexTracks k = TexAnimTracks(skel->m_texAnimKeys[i]);
        GrTransformIdentity(GR_TRANSFORM_TEXTURE);
        if (flags & MODEL_TEX_ANIM_MODEL_CLOCK) {
            // The longer of the two tracks sets the loop: last keys at 1000 and 1500 with the
            // clock at 3700 give 3700 % 1500 = 700. A period of 0 would make the remainder
            // undefined, so time 0 is used instead.
            const int64_t period = std::max(LastTime(k.translation, k.n[0]), LastTime(k.scale, k.n[1]));
            PoseTexture(k, base, period > 0 ? int32_t(ModelGetClock() % period) : 0);
        } else if (w == 0) {
            PoseTexture(k, base, m->m_current.time);
        } else {
            PoseTextureBlend(k, base, m->m_current.time, m->m_blend.time, w);
        }
        // Later calls act on the coordinate first, so this moves the texture's centre to the
        // origin before the animated scale, which then works about the centre.
        GrTransformTranslate(GR_TRANSFORM_TEXTURE, {-0.5f, -0.5f, 0});
        if (flags & MODEL_TEX_ANIM_FLAG_PROJECTION_REMAP) {
            // This shift cancels the -0.5 above. Coordinates from -1 to 1 then reach the animated
            // transform as -0.5 to 0.5 with y flipped, so (1, 1) becomes (0.5, -0.5).
            GrTransformTranslate(GR_TRANSFORM_TEXTURE, {0.5f, 0.5f, 0});
            GrTransformScale(GR_TRANSFORM_TEXTURE, {0.5f, -0.5f, 1});
        }
        GrModelSetTextureTransform(m->m_grModel, i);
    }
    GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
}

// Does nothing unless the colours changed or colour animations exist. Submodels driven by a track
// are rewritten on every call, those with a fixed colour only after a change.
void ModelUpdateColors(ModelInstance* m) {
    using namespace mdlpose;
    if (!(m->m_flags & (MODEL_FLAG_COLORS_CHANGED | MODEL_FLAG_COLOR_ANIMS)))
        return;
    // Truncates, so 0.5 gives 127. The input is meant to lie in 0 to 1: the mask keeps the low
    // byte, so 1.01 gives 257 and wraps to 1.
    auto channel = [](float v) { return uint32_t(int32_t(255 * v)) & 0xFF; };
    const uint32_t fallback = uint32_t(m->m_currentOpacity & 0xFF) << 24 | channel(m->m_values[3][0]) << 16 |
                              channel(m->m_values[3][1]) << 8 | channel(m->m_values[3][2]);
    const float a = float(m->m_currentOpacity) / 255.0f;
    // Read before the flag is cleared, because the loop below still needs it.
    const bool changed = (m->m_flags & MODEL_FLAG_COLORS_CHANGED) != 0;
    m->m_flags &= ~MODEL_FLAG_COLORS_CHANGED;
    // With this flag the submodel colours are left alone, but the change still counts as handled.
    if (m->m_flags & MODEL_MTL_SET_COLOR)
        return;
    const ModelGeometryFile* geom = m->m_geom;
    const CArray<const uint8_t*>& tracks = ModelSeqRecord(m, m->m_current.sequence)->m_colorAnims;
    const unsigned geosets = geom->m_geoCount, clouds = geom->m_sClouds.count;
    const unsigned cloths = geom->m_cloths.Count();
    // Submodels are numbered geosets, clouds, cloths, then lightning systems; the effect test
    // below depends on this order.
    const unsigned count = geosets + clouds + cloths + geom->m_lightningSystemCount;
    for (unsigned s = 0; s < count; ++s) {
        const MtlAnim mtl = MaterialAnim(geom, ModelSubmodelMaterialIndex(geom, s));
        // Clouds and lightning systems count as effects, cloths do not. With 4 geosets, 2 clouds,
        // 1 cloth and 1 lightning system, the effects are submodels 4, 5 and 7.
        const bool effect = (s >= geosets && s < geosets + clouds) || s >= geosets + clouds + cloths;
        uint32_t binding = mtl.binding;
        // Effects ignore their track by a material flag, other submodels when their material has a
        // pixel shader. They then use the instance colour.
        if (effect ? (mtl.extraFlags & 0x1) != 0 : mtl.shaded)
            binding = 0;
        uint32_t color;
        // A bound material in a record without any colour tracks becomes white at the current
        // opacity. If tracks exist but the bound one is missing or has no keys, the instance
        // colour is used instead, and only after a change.
        if (binding && !tracks.Count()) {
            color = 0x00FFFFFF | uint32_t(int32_t(255 * a)) << 24;
        } else if (const uint8_t* head = binding ? Track(tracks, binding) : nullptr) {
            const int32_t t = TrackTime(m, head, (mtl.extraFlags & 0x4) != 0);
            color = ModelKeyLerpColor(head + 8, ByteLoadLe32(head + 4), t, a);
        } else if (changed) {
            color = fallback;
        } else {
            continue;
        }
        GrModelSetSubmodelColor(m->m_grModel, s, color);
    }
}

void ModelUpdateMaterialConsts(ModelInstance* m) {
    using namespace mdlpose;
    if (!(m->m_flags & MODEL_FLAG_CONST_ANIMS))
        return;
    const ModelGeometryFile* geom = m->m_geom;
    const ModelSkeletonFile* skel = m->m_skel;
    const bool fade = !(m->m_flags & MODEL_MTL_SET_COLOR) && m->m_currentOpacity < 255;
    // The fading set is used while the instance is partly transparent, unless the set colour flag
    // is on or no such set was made; the opaque set serves otherwise.
    const ModelMtlSet* set = fade && m->m_iFadeMtls ? m->m_iFadeMtls : m->m_iOpaqueMtls;
    if (!set)
        return;
    const CArray<ModelBinaryConst>& consts = geom->m_binaryMtls.consts;
    const unsigned parts = geom->PartCount();
    for (unsigned s = 0; s < parts; ++s) {
        const unsigned mtl = ModelSubmodelMaterialIndex(geom, s);
        if (mtl >= set->animStart.Count() || mtl >= set->animEnd.Count())
            continue;
        // Each material owns the half-open range from animStart to animEnd in anims, whose entries
        // are in turn indices into consts. Both steps are bounds checked.
        for (uint32_t j = set->animStart[mtl]; j < set->animEnd[mtl] && j < set->anims.Count(); ++j) {
            if (set->anims[j] >= consts.Count())
                continue;
            const ModelBinaryConst& k = consts[set->anims[j]];
            // A constant whose track is missing or has no keys is still sent, as four zeros.
            float value[4] = {0, 0, 0, 0};
            // Bits 1 and 2 of the flags select the list and with it the value type; bit 0 selects
            // sequence time. Flags of 5 mean list 2, a colour, at sequence time. The lists are the
            // skeleton's own, even when the sequence comes from an animation file.
            const CArray<const uint8_t*>* lists[4] = {&skel->m_constAnims1000, &skel->m_constAnims800,
                                                      &skel->m_colorAnims, &skel->m_constAnims2000};
            if (const uint8_t* head = Track(*lists[(k.flags >> 1) & 3], k.listBinding)) {
                const unsigned n = ByteLoadLe32(head + 4);
                const int32_t t = TrackTime(m, head, (k.flags & 0x1) != 0);
                switch ((k.flags >> 1) & 3) {
                    case 0:
                        ModelKeyLerpVec4(head + 8, n, t, value);
                        break;
                    case 1:
                        value[0] = value[1] = value[2] = value[3] = ModelKeyLerpF32(head + 8, n, t);
                        break;
                    case 2: {
                        // The packed colour has alpha in its top byte, while the constant is
                        // ordered red, green, blue, alpha: 0x80FF0000 becomes 1, 0, 0 and about
                        // 0.5.
                        const uint32_t c = ModelKeyLerpColor(head + 8, n, t, 1.0f);
                        value[0] = float((c >> 16) & 0xFF) / 255.0f;
                        value[1] = float((c >> 8) & 0xFF) / 255.0f;
                        value[2] = float(c & 0xFF) / 255.0f;
                        value[3] = float(c >> 24) / 255.0f;
                        break;
                    }
                    default:
                        value[0] = value[1] = value[2] = value[3] = float(ModelKeyLerpByte(head + 8, n, t)) / 255.0f;
                        break;
                }
            }
            GrModelSetSubmodelConstant(m->m_grModel, s, k.constantId, value);
        }
    }
}

void ModelUpdateVisibility(ModelInstance* m) {
    const ModelSkeletonFile* rec = ModelSeqRecord(m, m->m_current.sequence);
    // The visibility mask has one bit per track in 32 bits, so further tracks are ignored.
    const unsigned count = std::min(rec->m_visTracks.Count(), 32u);
    const int32_t t = m->m_current.time;
    const ModelGeometryFile* geom = m->m_geom;
    for (unsigned j = 0; j < count; ++j) {
        const uint8_t* V = rec->m_visTracks[j];
        const uint32_t parent = ByteLoadLe32(V), n = ByteLoadLe32(V + 4), initial = ByteLoadLe32(V + 8);
        bool on = false;
        // A track is on only while its parent's bit is set. Parents with a lower index were
        // already updated in this pass, so hiding one reaches its children in the same call. A
        // track without keys is off.
        if (parent < 32 && (m->m_visibilityMask >> parent) & 1 && n) {
            const uint8_t* times = V + MDL_VIS_TRACK_HEAD_BYTES;
            // One key marks the start only: the index is 0 either side.
            const unsigned i = n >= 2 ? ModelKeyFindIndex(times, n, t) : 0;
            // Every key flips the state, so the parity of the key index decides: with an initial
            // value of 1, indices 0, 1, 2 give on, off, on.
            on = (i & 1) != (initial & 1);
        }
        const uint32_t bit = 1u << j;
        // Objects are touched only when the state flips, which keeps repeated calls cheap.
        if (on == ((m->m_visibilityMask & bit) != 0))
            continue;
        // The bit flips even when no object list exists, because child tracks depend on it.
        m->m_visibilityMask ^= bit;
        if (j >= geom->m_section100.Count())
            continue;
        const uint8_t* list = geom->m_section100[j];
        // The list is a count followed by 8-byte pairs of kind and index: the second pair is read
        // at bytes 12 and 16.
        const uint32_t objects = ByteLoadLe32(list);
        for (uint32_t o = 0; o < objects; ++o)
            mdlpose::ApplyVisibilityObject(m, ByteLoadLe32(list + 4 + 8 * size_t(o)),
                                           ByteLoadLe32(list + 8 + 8 * size_t(o)), on ? 1 : 0);
    }
}

void ModelUpdateSubmodelSwitches(ModelInstance* m, uint32_t renderFlags) {
    if (!(renderFlags & MODEL_RENDER_KEEP_DETAIL))
        ModelUpdateDetailLevel(m);
    const ModelGeometryFile* geom = m->m_geom;
    if (!(m->m_flags & MODEL_FLAG_BUILT))
        return;
    // Remembers which groups are hidden, so the renderer is called when a request starts or ends
    // and not on every frame it lasts.
    uint32_t& rs = m->m_renderState;
    auto show = [m](unsigned first, unsigned count, unsigned on) {
        for (unsigned i = 0; i < count; ++i)
            GrModelSetSubmodelVisible(m->m_grModel, first + i, on);
    };
    if (renderFlags & MODEL_RENDER_HIDE_CLOUDS) {
        if (!(rs & MODEL_RENDER_STATE_CLOUDS_HIDDEN))
            show(geom->m_geoCount, geom->m_sClouds.count, 0);
        rs |= MODEL_RENDER_STATE_CLOUDS_HIDDEN;
    } else if (rs & MODEL_RENDER_STATE_CLOUDS_HIDDEN) {
        show(geom->m_geoCount, geom->m_sClouds.count, 1);
        rs &= ~MODEL_RENDER_STATE_CLOUDS_HIDDEN;
    }
    if ((renderFlags & MODEL_RENDER_HIDE_GEOSETS) || (m->m_flags & MODEL_FLAG_PARTICLES_ONLY)) {
        if (!(rs & MODEL_RENDER_STATE_GEOSETS_HIDDEN))
            show(0, geom->m_geoCount, 0);
        rs |= MODEL_RENDER_STATE_GEOSETS_HIDDEN;
    } else if (rs & MODEL_RENDER_STATE_GEOSETS_HIDDEN) {
        show(0, geom->m_geoCount, 1);
        rs &= ~MODEL_RENDER_STATE_GEOSETS_HIDDEN;
    }
}

// Fills three rows of a world matrix from position p, forward f, up u and scale s, with the
// position in the last column. For a plain rotation and scale, f and u must be perpendicular unit
// vectors.
void ModelBuildWorldRows(const CVector3& p, const CVector3& f, const CVector3& u, float s, float rows[3][4]) {
    CVector3 c;
    MathCross(&c, f, u);
    // With f = (0, 1, 0) and u = (0, 0, -1), the cross product is (-1, 0, 0). For s = 2 and p =
    // (10, 20, 30) the rows come out as (2, 0, 0, 10), (0, 2, 0, 20) and (0, 0, 2, 30).
    const float out[3][4] = {{-s * c.x, s * c.y, -s * c.z, p.x},
                             {-s * f.x, s * f.y, -s * f.z, p.y},
                             {-s * u.x, s * u.y, -s * u.z, p.z}};
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned k = 0; k < 4; ++k)
            rows[r][k] = out[r][k];
}
