// Instance building: an instance's two file records become one renderer
// model.
//
// A valid instance (a skeleton with a sequence, a geometry with a part) gets
// the flags its records call for, the geoset detail table of its geometry
// (made once per geometry record), one submodel per geoset, cloud, cloth,
// lightning system and streak system (in that order) with its material and
// colour, the tag, the reserved texture transforms, the default transform,
// its lights and the sounds it starts with. The first build of a geometry
// record binds its materials and texture transforms to the skeleton's
// animations. Anything else, and a geometry whose data the build cannot
// use, draws the white ring placeholder and stays unbuilt.
//
// Each submodel takes its material from the instance's main set (the fade
// set while the instance starts faded in).
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grcloth.h"
#include "engine/gr/grcloud.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grlightning.h"
#include "engine/gr/grstreak.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdldebug.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlpriv.h"
#include "engine/sound/snd.h"

namespace mdlbuild {

inline constexpr uint32_t MODEL_BUILD_SOUND_FLAGS = 0x811;

// The geoset list of one geoset in aligned memory: the record's bytes may
// sit at any offset of the file copy.
template <typename T>
void CopyWords(const uint8_t* p, unsigned count, CArray<T>* out) {
    out->SetCount(count);
    if (count)
        std::memcpy(out->Ptr(), p, size_t(count) * sizeof(T));
}

HGrModel BuildRing() {
    HGrMaterial material = GrMaterialCreateSolidColor(MODEL_PLACEHOLDER_COLOR);
    const float heights[2] = {0, -MODEL_PLACEHOLDER_HEIGHT};
    HGrModel model = GrBuildRingModel({0, 0}, MODEL_PLACEHOLDER_RADIUS, heights,
                                      MODEL_PLACEHOLDER_RINGS, material);
    HandleCloseSafe(material);
    return model;
}

// The 1-based index of the list record whose leading key is key; 0 for
// key 0 or none.
uint32_t FindKey(const CArray<const uint8_t*>& list, uint32_t key) {
    if (!key)
        return 0;
    for (unsigned i = 0; i < list.Count(); ++i)
        if (ByteLoadLe32(list[i]) == key)
            return i + 1;
    return 0;
}

// The texture animation whose key (the word after the flags) is key, or
// 0 when none matches.
uint32_t FindTexAnim(const ModelSkeletonFile* skel, uint32_t key) {
    for (unsigned i = 0; i < skel->m_texAnimCount; ++i)
        if (ByteLoadLe32(skel->m_texAnimHeads + i * MDL_TEX_ANIM_HEAD_BYTES + 16) == key)
            return i;
    return 0;
}

// The first build of a geometry record binds its materials and texture
// transforms to the skeleton's animations. Data the build cannot use
// (a material index past the materials, a slot past the texture
// animations, a transform on a slot the file does not reserve) makes every
// instance of the record unbuilt, with one line naming the file.
bool BindGeometry(ModelGeometryFile* geom, ModelSkeletonFile* skel) {
    if (geom->m_buildCheck != MODEL_BUILD_CHECK_NONE)
        return geom->m_buildCheck == MODEL_BUILD_CHECK_GOOD;
    auto bad = [geom](const char* what, uint32_t value) {
        ModelLogBadData(geom->Name(), what, value);
        geom->m_buildCheck = MODEL_BUILD_CHECK_BAD;
        return false;
    };
    const unsigned mtlCount = geom->m_layeredMtls.mtlCount + geom->m_binaryMtls.mtlCount;
    for (unsigned i = 0; i < geom->m_geoCount; ++i)
        if (geom->m_geosets[i].head.material >= mtlCount)
            return bad("geoset material", geom->m_geosets[i].head.material);
    for (unsigned i = 0; i < geom->m_streakSystemCount; ++i)
        if (ByteLoadLe32(geom->m_streakSystems + i * MDL_STREAK_SYSTEM_BYTES + 4) >= mtlCount)
            return bad("streak material", i);
    for (unsigned i = 0; i < geom->m_lightningSystemCount; ++i)
        if (ByteLoadLe32(geom->m_lightnings + i * MDL_LIGHTNING_BYTES + 4) >= mtlCount)
            return bad("lightning material", i);
    // Lightning ends sit at attachment points of the skeleton.
    for (unsigned i = 0; i < geom->m_lightningSourceCount; ++i)
        if (ByteLoadLe32(geom->m_lightningSources + i * MDL_LIGHTNING_SOURCE_BYTES) >= skel->m_attachPointCount)
            return bad("lightning source point", i);
    for (unsigned i = 0; i < geom->m_lightningTargetCount; ++i)
        if (ByteLoadLe32(geom->m_lightningTargets + i * MDL_LIGHTNING_TARGET_BYTES) >= skel->m_attachPointCount)
            return bad("lightning target point", i);
    // So do cloud and streak emitters.
    const ModelClouds& clouds = geom->m_sClouds;
    for (unsigned i = 0; i < clouds.emitterCount; ++i)
        if (ByteLoadLe32(clouds.emitters.Ptr() + i * MDL_CLOUD_EMITTER_BYTES + 4 * MDL_EMITTER_ATTACH_POINT) >=
            skel->m_attachPointCount)
            return bad("emitter point", i);
    for (unsigned i = 0; i < geom->m_streakCount; ++i) {
        const uint8_t* record = geom->m_streaks + i * MDL_STREAK_BYTES;
        if (ByteLoadLe32(record + 12) >= skel->m_attachPointCount ||
            ByteLoadLe32(record + 16) >= skel->m_attachPointCount)
            return bad("streak point", i);
    }
    // Each bone that carries a light takes the next light of the geometry:
    // the geometry must hold at least as many lights as such bones.
    unsigned lightBones = 0;
    for (const ModelBoneTrack& bone : skel->m_boneTracks)
        if (bone.flags & MDL_BONE_FLAG_LIGHT)
            ++lightBones;
    if (lightBones > geom->m_lightCount)
        return bad("light-bearing bones", lightBones);
    // A flipbook is all zero without its cell count.
    for (unsigned i = 0; i < clouds.count; ++i) {
        const uint8_t* cloud = clouds.clouds + i * MDL_CLOUD_BYTES;
        if (!ByteLoadLe32(cloud + 4 * MDL_CLOUD_FLIPBOOK_X))
            for (unsigned w = MDL_CLOUD_FLIPBOOK_Y; w <= MDL_CLOUD_FLIPBOOK_FPS; ++w)
                if (ByteLoadLe32(cloud + 4 * w))
                    return bad("cloud flipbook without cells", i);
    }
    // Cloths the graphics core can hold: one to four texture sets and at
    // least one vertex group (its first is the root).
    for (unsigned i = 0; i < geom->m_cloths.Count(); ++i) {
        const MdlClothHead& h = geom->m_cloths[i].head;
        const unsigned groups = (h.flags & 0x40) ? h.vertexCount : h.lockCount;
        if (h.material >= mtlCount)
            return bad("cloth material", h.material);
        if (h.texCoordSets < 1 || h.texCoordSets > GR_CLOTH_MAX_TEXTURE_SETS || !h.vertexCount || !groups)
            return bad("cloth", i);
    }

    const uint32_t flags = geom->m_geometryFlags;
    const unsigned n = skel->m_texAnimCount;
    const unsigned identitySlot = n;
    const unsigned projectionSlot =
        n + ((flags & MODEL_GEOMETRY_FLAG_RESERVE_TEX_IDENTITY_TRANSFORM) ? 1 : 0);
    ModelLayerArrays& layers = geom->m_layeredMtls.shaders;
    for (unsigned i = 0; i < layers.texFlags.Count(); ++i) {
        const uint32_t hash = layers.texTransformHash[i];
        uint32_t slot = hash ? FindTexAnim(skel, hash) : 0;
        if (layers.texArray[i] < 0) {
            if (layers.texFlags[i] & 0x800) {
                // The animation at the slot adds the projection remap when
                // the animations are posed.
                if (slot >= n)
                    return bad("projected layer slot", i);
                uint8_t* head = const_cast<uint8_t*>(skel->m_texAnimHeads) + slot * MDL_TEX_ANIM_HEAD_BYTES;
                ByteStoreLe32(head + 12, ByteLoadLe32(head + 12) | MODEL_TEX_ANIM_FLAG_PROJECTION_REMAP);
            } else {
                slot = projectionSlot;
                layers.texFlags[i] |= 0x800;
            }
        }
        layers.texTransform[i] = slot;
    }
    auto& binary = geom->m_binaryMtls;
    for (ModelBinaryConst& k : binary.consts) {
        // Bits 1 and 2 of the flags choose the list: neither, bit 1, bit 2, both.
        const CArray<const uint8_t*>* lists[4] = {&skel->m_constAnims1000, &skel->m_constAnims800,
                                                  &skel->m_colorAnims, &skel->m_constAnims2000};
        k.listBinding = FindKey(*lists[(k.flags >> 1) & 3], k.key);
    }
    for (ModelBinaryTransform& x : binary.transforms) {
        if (x.hash) {
            x.slot = FindTexAnim(skel, x.hash);
        } else if (x.flags & 1) {
            if (!(flags & MODEL_GEOMETRY_FLAG_RESERVE_TEX_PROJECTION_TRANSFORM))
                return bad("transform on an unreserved projection slot", x.flags);
            x.slot = projectionSlot;
        } else {
            if (!(flags & MODEL_GEOMETRY_FLAG_RESERVE_TEX_IDENTITY_TRANSFORM))
                return bad("transform on an unreserved identity slot", x.flags);
            x.slot = identitySlot;
        }
    }
    for (ModelLayeredMtl& mtl : geom->m_layeredMtls.mtls)
        mtl.animBinding = FindKey(skel->m_colorAnims, mtl.key);
    for (ModelBinaryMtl& mtl : binary.mtls)
        mtl.animBinding = FindKey(skel->m_colorAnims, mtl.key);
    ASSERT_TEXT(!geom->m_baseTexs.Count(), "!m_geom->m_baseTexs");
    geom->m_baseTexs.SetCount(geom->m_texturePaths.Count());
    for (HGrTexture& texture : geom->m_baseTexs)
        texture = nullptr;
    geom->m_layeredMtls.tableMade = true;
    geom->m_buildCheck = MODEL_BUILD_CHECK_GOOD;
    return true;
}

// One global light per light record: record type 1 is directional, any
// other omni; the range only when the far distance is set.
void BuildLights(ModelInstance* m) {
    const ModelGeometryFile* geom = m->m_geom;
    m->m_lights.SetCount(geom->m_lightCount);
    for (unsigned i = 0; i < geom->m_lightCount; ++i) {
        const uint8_t* record = geom->m_lights + i * MDL_LIGHT_BYTES;
        const unsigned type = record[0] == 1 ? GR_LIGHT_DIRECTIONAL : GR_LIGHT_OMNI;
        const uint32_t color = uint32_t(record[1]) | uint32_t(record[2]) << 8 | uint32_t(record[3]) << 16;
        CByteReader r(record + 4, MDL_LIGHT_BYTES - 4);
        const float intensity = r.F32(), nearDistance = r.F32(), farDistance = r.F32();
        HGrLight light = GrLightCreateGlobal(type, color, intensity);
        // A directional light reaches everywhere: a range in its record
        // is not for it.
        if (farDistance != 0 && type != GR_LIGHT_DIRECTIONAL)
            GrLightSetRange(light, nearDistance, farDistance);
        m->m_lights[i] = light;
    }
}

// The sounds the model plays from its start: the trailing run of sound
// effects bound to no sequence, each at its offset through the placement.
void BuildSounds(ModelInstance* m) {
    const ModelSkeletonFile* skel = m->m_skel;
    unsigned first = skel->m_soundEffectCount;
    while (first && ByteLoadLe32(skel->m_soundSequences + 4 * (first - 1)) >= skel->m_seqCount)
        --first;
    if (first == skel->m_soundEffectCount)
        return;
    float rows[3][4];
    ModelGetPlacementRows(m, rows);
    for (unsigned i = first; i < skel->m_soundEffectCount; ++i) {
        CByteReader r(skel->m_soundEffects + i * MDL_SOUND_EFFECT_BYTES, MDL_SOUND_EFFECT_BYTES);
        r.U32();  // the order
        const uint32_t path = r.U32();
        const float value = r.F32();
        const CVector3 offset{float(int16_t(r.U16())), float(int16_t(r.U16())), float(int16_t(r.U16()))};
        if (path >= skel->m_soundPaths.Count())
            continue;  // the loader refuses these; kept out all the same
        float position[3];
        for (unsigned k = 0; k < 3; ++k)
            position[k] = rows[k][0] * offset.x + rows[k][1] * offset.y + rows[k][2] * offset.z + rows[k][3];
        const HSound sound =
            SndPlay3d(skel->m_soundPaths.Name(path), MODEL_BUILD_SOUND_FLAGS, position, value);
        m->m_buildSounds.Add({sound, offset});
        for (const ModelSoundVar& var : m->m_soundVars)
            SndSetScriptVar(sound, var.id, float(var.value));
    }
    m->m_flags |= MODEL_FLAG_SOUNDS;
}

// The colour animation a material drives a lightning system with: its
// binding when the material is colour-animated (extra flag 0x1), else none.
const uint8_t* MaterialColorAnim(const ModelGeometryFile* geom, const ModelSkeletonFile* skel,
                                 uint32_t mtlIndex) {
    const unsigned layered = geom->m_layeredMtls.mtlCount;
    uint32_t extraFlags, binding;
    if (mtlIndex < layered) {
        extraFlags = geom->m_layeredMtls.mtls[mtlIndex].extraFlags;
        binding = geom->m_layeredMtls.mtls[mtlIndex].animBinding;
    } else {
        extraFlags = geom->m_binaryMtls.mtls[mtlIndex - layered].extraFlags;
        binding = geom->m_binaryMtls.mtls[mtlIndex - layered].animBinding;
    }
    return (extraFlags & 0x1) && binding ? skel->m_colorAnims[binding - 1] : nullptr;
}

// A value track of the skeleton (key, count, count i32 times in ticks,
// count values) as times in seconds and values.
template <typename T>
void TrackInSeconds(const uint8_t* track, CArray<float>* times, CArray<T>* values) {
    const unsigned keys = ByteLoadLe32(track + 4);
    times->SetCount(keys);
    values->SetCount(keys);
    for (unsigned k = 0; k < keys; ++k) {
        (*times)[k] = float(int32_t(ByteLoadLe32(track + 8 + 4 * k))) * 0.00001f;
        std::memcpy(&(*values)[k], track + 8 + 4 * keys + 4 * k, 4);
    }
}

// The graphics core's emitter shape of a stored emitter kind: the file's
// sphere (3) and rectangle (4) swap, unknown kinds are spheres.
uint32_t EmitterShape(uint32_t kind) {
    static const uint32_t shapes[] = {GR_CLOUD_SHAPE_RING, GR_CLOUD_SHAPE_LINE, GR_CLOUD_SHAPE_MODEL,
                                      GR_CLOUD_SHAPE_SPHERE, GR_CLOUD_SHAPE_RECT};
    return kind < 5 ? shapes[kind] : GR_CLOUD_SHAPE_SPHERE;
}

// The clouds, added to the components: each with its scale ramp, obstacle
// keys, flipbook and colour ramp; then every emitter joins its cloud.
void BuildClouds(ModelInstance* m, CArray<HGrGeoset>* components) {
    const ModelGeometryFile* geom = m->m_geom;
    const ModelSkeletonFile* skel = m->m_skel;
    const ModelClouds& cl = geom->m_sClouds;
    m->m_clouds.SetCount(cl.count);
    unsigned firstKey = 0;
    CArray<float> times;
    for (unsigned i = 0; i < cl.count; ++i) {
        const uint8_t* record = cl.clouds + i * MDL_CLOUD_BYTES;
        auto word = [record](unsigned w) { return ByteLoadLe32(record + 4 * w); };
        auto real = [record](unsigned w) {
            float v;
            std::memcpy(&v, record + 4 * w, 4);
            return v;
        };
        auto vector = [&real](unsigned w) { return CVector3{real(w), real(w + 1), real(w + 2)}; };
        const int32_t transform = int32_t(word(MDL_CLOUD_TRANSFORM));
        HGrCloud cloud = GrCloudCreate(transform < 0 ? geom->m_transformCount : uint32_t(transform),
                                       real(MDL_CLOUD_SCALE), vector(MDL_CLOUD_FORCE),
                                       vector(MDL_CLOUD_ACCELERATION), real(MDL_CLOUD_DRAG),
                                       real(MDL_CLOUD_LIFETIME), real(MDL_CLOUD_LIFETIME + 1), 0.0f,
                                       nullptr, word(MDL_CLOUD_FLAGS));
        m->m_clouds[i] = {1, cloud};
        if (const uint32_t key = word(MDL_CLOUD_SCALE_KEY)) {
            const uint32_t anim = FindKey(skel->m_cloudScaleAnims, key);
            if (!anim) {
                FileLabel label;
                FileLabelInit(&label, skel->Name());
                LOG_THROTTLED(2, "%S: missing cloud scale anim", label.text);
            } else {
                CArray<float> scales;
                TrackInSeconds(skel->m_cloudScaleAnims[anim - 1], &times, &scales);
                if (times.Count())
                    GrCloudSetScaleRamp(cloud, times.Count(), times.Ptr(), scales.Ptr());
            }
        }
        // The keys are the cloud's obstacles: a plane, a kind and a damping.
        const unsigned keys = word(MDL_CLOUD_KEY_COUNT);
        if (keys) {
            CArray<CPlane> planes;
            CArray<float> damping;
            planes.SetCount(keys);
            damping.SetCount(keys);
            std::memcpy(planes.Ptr(), cl.keys + size_t(firstKey) * MDL_CLOUD_KEY_BYTES, size_t(keys) * sizeof(CPlane));
            std::memcpy(damping.Ptr(), cl.keyValues + size_t(firstKey) * 4, size_t(keys) * 4);
            GrCloudSetObstacles(cloud, keys, planes.Ptr(), cl.keyKinds.Ptr() + firstKey, damping.Ptr());
            firstKey += keys;
        }
        if (const uint32_t cellsX = word(MDL_CLOUD_FLIPBOOK_X))
            GrCloudSetFlipbook(cloud, cellsX, word(MDL_CLOUD_FLIPBOOK_Y), word(MDL_CLOUD_FLIPBOOK_START),
                               word(MDL_CLOUD_FLIPBOOK_COUNT), real(MDL_CLOUD_FLIPBOOK_FPS));
        if (const uint8_t* anim = MaterialColorAnim(geom, skel, word(MDL_CLOUD_MATERIAL))) {
            CArray<uint32_t> colors;
            TrackInSeconds(anim, &times, &colors);
            if (times.Count())
                GrCloudSetColorRamp(cloud, times.Count(), times.Ptr(), colors.Ptr());
        }
        components->Add(cloud);
    }
    for (unsigned e = 0; e < cl.emitterCount; ++e) {
        const uint8_t* record = cl.emitters.Ptr() + e * MDL_CLOUD_EMITTER_BYTES;
        float v[20];
        std::memcpy(v, record, sizeof v);
        GrCloudAddEmitter(m->m_clouds[cl.emitterCloud[e]].cloud, EmitterShape(ByteLoadLe32(record)),
                          v[MDL_EMITTER_PERIOD], v[MDL_EMITTER_SIZE], v[MDL_EMITTER_SIZE + 1],
                          {v[MDL_EMITTER_VELOCITY], v[MDL_EMITTER_VELOCITY + 1], v[MDL_EMITTER_VELOCITY + 2]},
                          v[MDL_EMITTER_INHERITED], v[MDL_EMITTER_INHERITED + 1], v[MDL_EMITTER_RADIAL],
                          v[MDL_EMITTER_RADIAL + 1], v[MDL_EMITTER_RANDOM], v[MDL_EMITTER_RANDOM + 1],
                          v[MDL_EMITTER_MASS], v[MDL_EMITTER_MASS + 1]);
    }
}

// The cloths, added to the components: the full mesh with its vertex
// groups, the coarse mesh with the vertices it drops, both meshes' springs,
// the colliders and the soft locks.
void BuildCloths(ModelInstance* m, CArray<HGrGeoset>* components) {
    const ModelGeometryFile* geom = m->m_geom;
    ASSERT_TEXT(!m->m_iCloths.Count(), "!m_iCloths");
    const bool normalize = !(GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) & 0x100);
    m->m_iCloths.SetCount(geom->m_cloths.Count());
    CArray<float> vertices, lengths, weights;
    CArray<uint16_t> indices, pairs, bary;
    CArray<uint32_t> refs, groups, transforms;
    for (unsigned i = 0; i < geom->m_cloths.Count(); ++i) {
        const ModelCloth& c = geom->m_cloths[i];
        const MdlClothHead& h = c.head;
        const bool soft = h.flags & 0x40;
        uint32_t flags = normalize ? uint32_t(GR_CLOTH_NORMALIZE) : 0u;
        if (h.flags & 0x1)
            flags |= GR_CLOTH_DOUBLE_SIDED;
        if (soft)
            flags |= GR_CLOTH_SOFT_LOCK;
        CopyWords(c.vertices, h.vertexCount * (3 + 2 * h.texCoordSets), &vertices);
        CopyWords(c.indices, h.indexCount, &indices);
        CopyWords(c.vertexRefs, soft ? h.vertexCount : h.lockCount, &refs);
        CopyWords(c.groups, h.groupCount, &groups);
        CopyWords(c.transforms, h.transCount, &transforms);
        HGrCloth cloth = GrClothCreate(h.texCoordSets, h.vertexCount, vertices.Ptr(), h.indexCount,
                                       indices.Ptr(), h.lockCount, refs.Ptr(), h.groupCount, groups.Ptr(),
                                       h.transCount, transforms.Ptr(), flags);
        ASSERT_TEXT(cloth, "iCloths[i]");
        m->m_iCloths[i] = cloth;
        const bool coarse = !(h.flags & 0x2);
        if (coarse) {
            const unsigned dropped = h.vertexCount - h.coarseVertexCount;
            CopyWords(c.coarseIndices, h.coarseIndexCount, &indices);
            CopyWords(c.weights, 3 * dropped, &weights);
            CopyWords(c.bary, 3 * dropped, &bary);
            GrClothSetLod1(cloth, h.coarseVertexCount, h.coarseIndexCount, indices.Ptr(), weights.Ptr(),
                           bary.Ptr());
        }
        for (unsigned level = 0; level < (coarse ? 2u : 1u); ++level) {
            CopyWords(c.edges[level], 2 * h.edgeCount[level], &pairs);
            CopyWords(c.edgeLengths[level], h.edgeCount[level], &lengths);
            if (h.edgeCount[level])
                GrClothSetSprings(cloth, level, h.edgeCount[level], pairs.Ptr(), lengths.Ptr());
        }
        for (unsigned k = 0; k < h.springCount; ++k) {
            CByteReader r(c.springs + k * MDL_CLOTH_SPRING_BYTES, MDL_CLOTH_SPRING_BYTES);
            const uint32_t type = r.U32(), bone = r.U32();
            const CVector3 point{r.F32(), r.F32(), r.F32()};
            const CVector3 direction{r.F32(), r.F32(), r.F32()};
            GrClothAddCollider(cloth, type, bone, point, direction, r.F32());
        }
        if (h.softLockCount && soft) {
            CopyWords(c.softLocks, h.softLockCount, &weights);
            GrClothSetSoftLock(cloth, h.softLockCount, weights.Ptr());
        }
        components->Add(cloth);
    }
}

// The lightning systems, added to the components, with their sources at
// (-100, 0, 0) and targets at (100, 0, 0) until the attachment points place
// them.
void BuildLightnings(ModelInstance* m, CArray<HGrGeoset>* components) {
    const ModelGeometryFile* geom = m->m_geom;
    m->m_lightnings.SetCount(geom->m_lightningSystemCount);
    unsigned source = 0, target = 0;
    for (unsigned i = 0; i < geom->m_lightningSystemCount; ++i) {
        const uint8_t* record = geom->m_lightnings + i * MDL_LIGHTNING_BYTES;
        CByteReader r(record, MDL_LIGHTNING_BYTES);
        const uint32_t flags = r.U32(), mtlIndex = r.U32();
        const float lifetimeMin = r.F32(), lifetimeMax = r.F32(), frequency = r.F32();
        const uint32_t segments = r.U32();
        const float scrollRate = r.F32(), repeatLength = r.F32(), halfWidth = r.F32(), jitter = r.F32();
        const uint32_t sources = r.U32(), targets = r.U32();
        HGrLightning lightning =
            GrLightningCreate(geom->m_transformCount, lifetimeMin, lifetimeMax, frequency, segments,
                              scrollRate, repeatLength, halfWidth, jitter, (flags >> 2) & 1);
        ASSERT_TEXT(lightning, "iLightnings[i]");
        m->m_lightnings[i] = lightning;
        for (unsigned k = 0; k < sources; ++k, ++source) {
            CByteReader e(geom->m_lightningSources + source * MDL_LIGHTNING_SOURCE_BYTES + 4,
                          MDL_LIGHTNING_SOURCE_BYTES - 4);
            const uint32_t kind = e.U32();
            const float period = e.F32(), sizeMin = e.F32(), sizeMax = e.F32();
            const uint32_t targetMask = e.U32();
            GrLightningAddSource(lightning, kind <= 2 ? kind : 0, period, sizeMin, sizeMax,
                                 {-100.0f, 0, 0}, targetMask);
        }
        for (unsigned k = 0; k < targets; ++k, ++target) {
            CByteReader e(geom->m_lightningTargets + target * MDL_LIGHTNING_TARGET_BYTES + 4,
                          MDL_LIGHTNING_TARGET_BYTES - 4);
            const uint32_t kind = e.U32();
            const float sizeMin = e.F32(), sizeMax = e.F32();
            GrLightningAddTarget(lightning, kind <= 2 ? kind : 0, sizeMin, sizeMax, {100.0f, 0, 0});
        }
        if (const uint8_t* anim = MaterialColorAnim(geom, m->m_skel, mtlIndex)) {
            CArray<float> times;
            CArray<uint32_t> colors;
            TrackInSeconds(anim, &times, &colors);
            GrLightningSetColorRamp(lightning, times.Count(), times.Ptr(), colors.Ptr());
        }
        components->Add(lightning);
    }
}

// The streak systems, added to the components, and their emitters.
void BuildStreaks(ModelInstance* m, CArray<HGrGeoset>* components) {
    const ModelGeometryFile* geom = m->m_geom;
    const ModelSkeletonFile* skel = m->m_skel;
    ASSERT_TEXT(!m->m_streaks.Count(), "iStreaks&&!*iStreaks");
    m->m_streaks.SetCount(geom->m_streakSystemCount);
    for (unsigned i = 0; i < geom->m_streakSystemCount; ++i) {
        const uint8_t* record = geom->m_streakSystems + i * MDL_STREAK_SYSTEM_BYTES;
        const int32_t transform = int32_t(ByteLoadLe32(record + 8));
        m->m_streaks[i] = GrStreakCreate(transform < 0 ? geom->m_transformCount : uint32_t(transform));
        components->Add(m->m_streaks[i]);
    }
    m->m_streakEmitters.SetCount(7 * geom->m_streakCount);
    for (unsigned i = 0; i < geom->m_streakCount; ++i) {
        const uint8_t* record = geom->m_streaks + i * MDL_STREAK_BYTES;
        CByteReader r(record + 17 * 4, 3 * 4);
        const float lifeTime = r.F32(), period = r.F32(), textureScale = r.F32();
        GrStreakAddEmitter(m->m_streaks[ByteLoadLe32(record + 4)], lifeTime, period, textureScale,
                           ByteLoadLe32(record) & 7);
        uint32_t* words = &m->m_streakEmitters[7 * i];
        words[0] = FindKey(skel->m_colorAnims, ByteLoadLe32(record + 20 * 4));
        for (unsigned k = 1; k < 7; ++k)
            words[k] = 0;
    }
}

uint32_t ComponentColor(const ModelInstance* m) {
    auto channel = [](float v) {
        const float scaled = 255.0f * v;
        return scaled <= 0 ? 0u : scaled >= 255 ? 255u : uint32_t(scaled);
    };
    return uint32_t(m->m_currentOpacity & 0xFF) << 24 | channel(m->m_values[3][0]) << 16 |
           channel(m->m_values[3][1]) << 8 | channel(m->m_values[3][2]);
}

}  // namespace mdlbuild

void ModelGeometryMakeGeosets(ModelGeometryFile* geom) {
    const unsigned count = geom->m_geoCount;
    if (geom->m_geosetLevels.Count() == 3 * count)
        return;
    ASSERT_TEXT(!geom->m_geosetLevels.Count(), "!m_geosetLevels");
    geom->m_geosetLevels.SetCount(3 * count);
    CArray<uint16_t> indices;
    CArray<uint32_t> groups, transforms;
    for (unsigned i = 0; i < count; ++i) {
        const ModelGeoset& g = geom->m_geosets[i];
        const MdlGeosetHead& h = g.head;
        mdlbuild::CopyWords(g.indices[0], h.indexCount[0], &indices);
        mdlbuild::CopyWords(g.groupTransformCounts, h.groupCount, &groups);
        mdlbuild::CopyWords(g.transformIndices, h.transformCount, &transforms);
        HGrGeoset level = GrGeosetCreateGroups(h.vertexCount, h.vertexFlags, g.vertices,
                                               h.indexCount[0], indices.Ptr(), h.groupCount,
                                               groups.Ptr(), h.transformCount, transforms.Ptr(), 0);
        geom->m_geosetLevels[i] = level;
        for (unsigned k = 1; k < 3; ++k) {
            if (h.indexCount[k] == h.indexCount[k - 1]) {
                level = HandleDuplicate(level);
            } else {
                mdlbuild::CopyWords(g.indices[k], h.indexCount[k], &indices);
                level = GrGeosetCopy(level, h.indexCount[k], indices.Ptr(), 0);
            }
            geom->m_geosetLevels[k * count + i] = level;
        }
    }
}

void ModelBuildInstance(ModelInstance* m) {
    ASSERT_TEXT(!m->m_grModel, "!m_grModel");
    ModelGeometryFile* geom = m->m_geom;
    ModelSkeletonFile* skel = m->m_skel;
    if (!skel->IsValid() || !geom->PartCount() || !mdlbuild::BindGeometry(geom, skel)) {
        m->m_flags &= ~MODEL_FLAG_BUILT;
        m->m_grModel = mdlbuild::BuildRing();
        return;
    }

    m->m_flags |= MODEL_FLAG_BUILT;
    if ((skel->m_skeletonFlags & MODEL_SKELETON_FLAG_ANIMATED) ||
        (geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_EFFECTS) || geom->m_lightCount ||
        geom->m_lightAnims.Count() || geom->m_cloths.Count() || skel->m_texAnimCount ||
        geom->m_streakCount)
        m->m_flags |= MODEL_FLAG_DYNAMIC;
    if (skel->m_colorAnims.Count())
        m->m_flags |= MODEL_FLAG_COLOR_ANIMS | MODEL_FLAG_DYNAMIC;
    if (geom->m_binaryMtls.mtlCount)
        m->m_flags |= MODEL_FLAG_CONST_ANIMS | MODEL_FLAG_DYNAMIC;

    ModelGeometryMakeGeosets(geom);
    // The textures the materials will take: the file's, and the instance's
    // blit slots filled from the file's defaults where it has none.
    ModelTexLoad(geom, (m->m_flags & MODEL_FLAG_TEXTURE_80) != 0, m->m_blitTextures, m->m_flags);

    // The components in order: the full-detail geosets, the clouds, the
    // cloths, the lightning systems and the streak systems; each with
    // the material of its index in the set in use.
    CArray<HGrGeoset> components;
    for (unsigned i = 0; i < geom->m_geoCount; ++i)
        components.Add(geom->m_geosetLevels[i]);
    mdlbuild::BuildClouds(m, &components);
    mdlbuild::BuildCloths(m, &components);
    mdlbuild::BuildLightnings(m, &components);
    mdlbuild::BuildStreaks(m, &components);
    const unsigned count = components.Count();
    ModelAcquireMtls(m);
    const bool fade = m->m_currentOpacity < 255 && !(m->m_flags & MODEL_FLAG_MAIN_SET_ALWAYS);
    const ModelMtlSet* set = fade ? m->m_iFadeMtls : m->m_iOpaqueMtls;
    CArray<HGrMaterial> materials;
    CArray<uint32_t> colors;
    materials.SetCount(count);
    colors.SetCount(count);
    for (unsigned i = 0; i < count; ++i) {
        materials[i] = ModelSubmodelMaterial(set, geom, i);
        colors[i] = mdlbuild::ComponentColor(m);
    }
    m->m_grModel = GrModelCreate(count, components.Ptr(), materials.Ptr(), nullptr, colors.Ptr());
    if (m->m_currentOpacity != 255) {
        m->m_lastRebind = (m->m_flags & MODEL_FLAG_MAIN_SET_ALWAYS) ? MODEL_REBIND_MAIN
                                                                     : MODEL_REBIND_FADE;
        ++m->m_rebinds;
    }
    m->m_renderState |= 1;
    if (m->m_flags & MODEL_FLAG_NO_FADE)
        m->m_renderState |= MODEL_RENDER_STATE_FADE_DECIDED;

    const uint32_t fileId = ExtractArchiveFileId(skel->Name(), nullptr);
    GrModelSetTag(m->m_grModel, fileId | (geom->Name()[0] ? MODEL_TAG_FILE : MODEL_TAG_COMPOSITED));

    // The reserved texture transforms follow the skeleton's texture
    // animations: the identity, then the projection into [0, 1].
    unsigned slot = skel->m_texAnimCount;
    GrTransformPush(GR_TRANSFORM_TEXTURE);
    if (geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_RESERVE_TEX_IDENTITY_TRANSFORM) {
        GrTransformIdentity(GR_TRANSFORM_TEXTURE);
        GrModelSetTextureTransform(m->m_grModel, slot++);
    }
    if (geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_RESERVE_TEX_PROJECTION_TRANSFORM) {
        GrTransformIdentity(GR_TRANSFORM_TEXTURE);
        GrTransformTranslate(GR_TRANSFORM_TEXTURE, {0.5f, 0.5f, 0});
        GrTransformScale(GR_TRANSFORM_TEXTURE, {0.5f, -0.5f, 1.0f});
        GrModelSetTextureTransform(m->m_grModel, slot);
    }
    GrTransformPop(GR_TRANSFORM_TEXTURE, 1);

    if (geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_UNTRANSFORMED) {
        GrTransformPush(GR_TRANSFORM_WORLD);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        GrModelSetTransform(m->m_grModel, geom->m_transformCount);
        GrModelSetTransform(m->m_grModel, 0);
        GrTransformPop(GR_TRANSFORM_WORLD, 1);
    }

    mdlbuild::BuildLights(m);
    if (!(m->m_flags & MODEL_FLAG_NO_BUILD_SOUNDS))
        mdlbuild::BuildSounds(m);
    for (const ModelActionPoint& point : m->m_actionPoints)
        if (point.children)
            for (ModelInstance* child : *point.children)
                ModelLinkCloudEmitters(m, child, true);
    // A last spawn event at the end of time hangs its model on from the start.
    if (const unsigned n = skel->m_spawnEventCount; n && ByteLoadLe32(skel->m_spawnTimes + 4 * (n - 1)) == 0x7FFFFFFF)
        ModelSpawnEvent(m, skel, n - 1);
    ModelRebuildDebugView(m);
}

void ModelLinkCloudEmitters(ModelInstance* parent, ModelInstance* child, bool bind) {
    const unsigned geosets = parent->m_geom->m_geoCount;
    const ModelClouds& cl = child->m_geom->m_sClouds;
    if (!geosets || child->m_clouds.Count() != cl.count)
        return;
    CArray<uint32_t> submodels;
    submodels.SetCount(geosets);
    for (unsigned i = 0; i < geosets; ++i)
        submodels[i] = i;
    for (unsigned e = 0; e < cl.emitterCount; ++e)
        if (ByteLoadLe32(cl.emitters.Ptr() + e * MDL_CLOUD_EMITTER_BYTES) == MDL_EMITTER_KIND_SURFACE)
            GrCloudSetEmitterModel(child->m_clouds[cl.emitterCloud[e]].cloud, cl.emitterNumber[e],
                                   bind ? parent->m_grModel : nullptr, geosets, submodels.Ptr());
}
