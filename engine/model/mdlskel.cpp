// The skeleton load: chunk 4001 and the skeleton's name lists into a
// skeleton record. The sections follow the header in a fixed order; each
// has its error number, which a section that runs past the chunk or
// breaks a rule returns (see mdlfile.h for why values are checked here).
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/path.h"
#include "base/rtl/file.h"
#include "base/rtl/filename.h"
#include "base/rtl/log.h"
#include "base/services/riff.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlpose.h"
#include "engine/model/mdlpriv.h"

bool MdlKeysIncrease(const uint8_t* p, uint64_t n) {
    for (uint64_t i = 1; i < n; ++i)
        if (int32_t(ByteLoadLe32(p + 4 * i)) <= int32_t(ByteLoadLe32(p + 4 * (i - 1))))
            return false;
    return true;
}

namespace {

void MdlSkelReadNames(HRiff riff, uint32_t id, ModelNameList* list) {
    unsigned bytes = 0;
    const void* data = RiffChunkRead(riff, id, &bytes);
    list->Read(data, bytes);
    if (data)
        RiffChunkReadEnd(riff, id);
}

// A list of value tracks {u32 key, u32 k, k i32 times, k values}.
bool MdlSkelValueList(MdlCursor& c, unsigned count, unsigned valueBytes,
                      CArray<const uint8_t*>* list) {
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t* head = c.Block(1, MDL_VALUE_TRACK_HEAD_BYTES);
        if (!head)
            return false;
        const uint32_t k = ByteLoadLe32(head + 4);
        const uint8_t* keys = c.Block(k, 4 + valueBytes);
        // A track without keys is kept and contributes nothing where it is
        // read; one with keys needs two at least, with times that increase.
        if (!keys || !MdlKeyCountUsable(k) || !MdlKeysIncrease(keys, k))
            return false;
        list->Add(head);
    }
    return true;
}

// Steps over one key run of n i32 times and n values; false when cut or
// when the times cannot be searched.
bool MdlSkelKeyRun(MdlCursor& c, uint32_t n, unsigned valueBytes) {
    const uint8_t* keys = c.Block(n, 4 + valueBytes);
    return keys && MdlKeyCountUsable(n) && MdlKeysIncrease(keys, n);
}

uint32_t MdlSkelParse(ModelSkeletonFile* skel, MdlCursor& c) {
    const uint8_t* h = c.Block(1, MDL_SKEL_HEADER_BYTES);
    if (!h)
        return MODEL_ERROR_HEADER;
    auto u32 = [h](unsigned offset) { return ByteLoadLe32(h + offset); };

    // Cylinders: a slot without its own record takes the first record's.
    const uint32_t cylinderCount = u32(MDL_SKEL_CYLINDERS);
    const uint8_t* cylinders = c.Block(cylinderCount, MDL_CYLINDER_BYTES);
    if (!cylinders)
        return MODEL_ERROR_CYLINDERS;
    if (cylinderCount) {
        uint32_t next = 0;
        for (uint32_t slot = 0; slot < 3; ++slot) {
            uint32_t from = 0;
            if (next < cylinderCount && ByteLoadLe32(cylinders + next * MDL_CYLINDER_BYTES) == slot)
                from = next++;
            CByteReader r(cylinders + from * MDL_CYLINDER_BYTES + 4, 12);
            skel->m_cylinders[slot].radius = r.F32();
            skel->m_cylinders[slot].top = r.F32();
            skel->m_cylinders[slot].bottom = r.F32();
        }
    }

    skel->m_attachPointCount = u32(MDL_SKEL_ATTACH_POINTS);
    skel->m_attachPoints = c.Block(skel->m_attachPointCount, MDL_ATTACH_POINT_BYTES);
    if (!skel->m_attachPoints && skel->m_attachPointCount)
        return MODEL_ERROR_ATTACH_POINTS;
    if (c.Error())
        return MODEL_ERROR_ATTACH_POINTS;
    skel->m_linkKey = u32(MDL_SKEL_LINK_KEY);
    {
        CByteReader r(h + MDL_SKEL_DEFAULT_SCALE, 4);
        skel->m_defaultScale = r.F32();
    }

    // Bone tracks: the head table, then each track's key block. The
    // transform walk pushes once per bone and pops its pop count: it must
    // never pop past the root nor go deeper than the stack, the pushes that
    // place a bone's attachment points included.
    const uint32_t boneCount = u32(MDL_SKEL_BONE_TRACKS);
    skel->m_boneWord = u32(MDL_SKEL_BONE_WORD);
    const uint8_t* boneHeads = c.Block(boneCount, MDL_BONE_TRACK_HEAD_BYTES);
    if (!boneCount || !boneHeads)
        return MODEL_ERROR_BONE_TRACKS;
    skel->m_boneTracks.SetCount(boneCount);
    uint32_t depth = 0;
    for (uint32_t i = 0; i < boneCount; ++i) {
        ModelBoneTrack& track = skel->m_boneTracks[i];
        CByteReader head(boneHeads + i * MDL_BONE_TRACK_HEAD_BYTES, MDL_BONE_TRACK_HEAD_BYTES);
        for (float& v : track.pivot)
            v = head.F32();
        track.flags = head.U32();
        const uint32_t pops = track.flags & 0xFF;
        if (++depth > MDL_MAX_BONE_DEPTH || pops > depth)
            return MODEL_ERROR_BONE_TRACKS;
        // The bone's push comes before its pops: the walk reaches this
        // depth even when the bone then climbs back.
        skel->m_walkDepth = std::max(skel->m_walkDepth, depth);
        depth -= pops;
        const uint32_t placing = (track.flags >> MODEL_BONE_ATTACH_SHIFT) & MODEL_BONE_ATTACH_MASK ? 2 : 0;
        skel->m_walkDepth = std::max(skel->m_walkDepth, depth + placing);
        if (skel->m_walkDepth > MDL_MAX_BONE_DEPTH)
            return MODEL_ERROR_BONE_TRACKS;
        track.keys = c.Block(1, 6);
        if (!track.keys)
            return MODEL_ERROR_BONE_TRACKS;
        for (unsigned k = 0; k < 3; ++k)
            track.keyCounts[k] = ByteLoadLe16(track.keys + 2 * k);
        if (!MdlSkelKeyRun(c, track.keyCounts[0], 12) || !MdlSkelKeyRun(c, track.keyCounts[1], 16) ||
            !MdlSkelKeyRun(c, track.keyCounts[2], 12))
            return MODEL_ERROR_BONE_TRACKS;
    }
    if ((skel->m_boneWord & 0xFF) > depth)
        return MODEL_ERROR_BONE_TRACKS;

    // Visibility tracks: a 12-byte head {parent bit, k, initial}, k times.
    const uint32_t visCount = u32(MDL_SKEL_VIS_TRACKS);
    if (uint64_t(visCount) * MDL_VIS_TRACK_HEAD_BYTES > c.Remaining())
        return MODEL_ERROR_VIS_TRACKS;
    for (uint32_t i = 0; i < visCount; ++i) {
        const uint8_t* vis = c.Block(1, MDL_VIS_TRACK_HEAD_BYTES);
        if (!vis)
            return MODEL_ERROR_VIS_TRACKS;
        const uint32_t k = ByteLoadLe32(vis + 4);
        const uint8_t* times = c.Block(k, 4);
        if (!times || !MdlKeysIncrease(times, k))
            return MODEL_ERROR_VIS_TRACKS;
        skel->m_visTracks.Add(vis);
    }

    // The sequence time table becomes the events.
    const uint32_t timeCount = ByteLoadLe16(h + MDL_SKEL_SEQUENCE_TIMES);
    const uint8_t* times = c.Block(timeCount, 4);
    const uint8_t* values = c.Block(timeCount, 1);
    if (c.Error())
        return MODEL_ERROR_SEQUENCE_TIMES;
    skel->m_events.SetCount(timeCount);
    for (uint32_t i = 0; i < timeCount; ++i) {
        skel->m_events[i].value = values[i];
        skel->m_events[i].time = float(int32_t(ByteLoadLe32(times + 4 * i))) * 0.00001f;
    }

    // Sequences, each owning a range of the events.
    const uint32_t seqCount = u32(MDL_SKEL_SEQUENCES);
    if (!seqCount || uint64_t(seqCount) * MDL_SEQUENCE_BYTES > c.Remaining())
        return MODEL_ERROR_SEQUENCES;
    skel->m_sequences.SetCount(seqCount);
    for (uint32_t i = 0; i < seqCount; ++i) {
        MdlSequenceRecord rec;
        MdlRead(c, &rec);
        if (rec.firstEvent > rec.endEvent || rec.endEvent > timeCount ||
            rec.animFile > skel->m_lineageNames.Count())
            return MODEL_ERROR_SEQUENCES;
        ModelSequence& seq = skel->m_sequences[i];
        seq.id = rec.id;
        seq.animFile = rec.animFile;
        seq.start = rec.start;
        seq.end = rec.end;
        seq.value = rec.value;
        seq.loopOffset = rec.loopOffset;
        seq.firstEvent = rec.firstEvent;
        seq.eventCount = uint32_t(rec.endEvent - rec.firstEvent);
    }
    if (c.Error())
        return MODEL_ERROR_SEQUENCES;
    skel->m_seqCount = seqCount;

    // Deformers: 16-byte heads, each followed by its fourth word of u32.
    const uint32_t deformerCount = ByteLoadLe16(h + MDL_SKEL_DEFORMERS);
    for (uint32_t i = 0; i < deformerCount; ++i) {
        const uint8_t* d = c.Block(1, MDL_DEFORMER_HEAD_BYTES);
        if (!d || !c.Block(ByteLoadLe32(d + 12), 4))
            return MODEL_ERROR_DEFORMERS;
        skel->m_deformers.Add(d);
    }

    // Sound effects: a sequence index per effect, the 18-byte effects, then
    // the 12-byte records. Indices name a sequence or none; path indices
    // name a sound path.
    skel->m_soundEffectCount = u32(MDL_SKEL_SOUND_EFFECTS);
    skel->m_soundRecordCount = u32(MDL_SKEL_SOUND_RECORDS);
    skel->m_soundSequences = c.Block(skel->m_soundEffectCount, 4);
    skel->m_soundEffects = c.Block(skel->m_soundEffectCount, MDL_SOUND_EFFECT_BYTES);
    skel->m_soundRecords = c.Block(skel->m_soundRecordCount, MDL_SOUND_RECORD_BYTES);
    if (c.Error())
        return MODEL_ERROR_SOUNDS;
    for (uint32_t i = 0; i < skel->m_soundEffectCount; ++i) {
        const uint32_t seq = ByteLoadLe32(skel->m_soundSequences + 4 * i);
        const uint32_t path = ByteLoadLe32(skel->m_soundEffects + i * MDL_SOUND_EFFECT_BYTES + 4);
        if ((seq >= seqCount && seq != MDL_SOUND_NO_SEQUENCE) ||
            (i && seq < ByteLoadLe32(skel->m_soundSequences + 4 * (i - 1))) ||
            path >= skel->m_soundPaths.Count())
            return MODEL_ERROR_SOUNDS;
    }

    // Texture animation tracks: the 20-byte head table, then per track
    // u16 A, u16 B, A translation keys and B scale keys.
    skel->m_texAnimCount = u32(MDL_SKEL_TEX_ANIMS);
    skel->m_texAnimHeads = c.Block(skel->m_texAnimCount, MDL_TEX_ANIM_HEAD_BYTES);
    if (c.Error())
        return MODEL_ERROR_TEX_ANIMS;
    for (uint32_t i = 0; i < skel->m_texAnimCount; ++i) {
        const uint8_t* keys = c.Block(1, 4);
        if (!keys || !MdlSkelKeyRun(c, ByteLoadLe16(keys), 12) ||
            !MdlSkelKeyRun(c, ByteLoadLe16(keys + 2), 12))
            return MODEL_ERROR_TEX_ANIMS;
        skel->m_texAnimKeys.Add(keys);
    }

    if (!MdlSkelValueList(c, ByteLoadLe16(h + MDL_SKEL_COLOR_ANIMS), MDL_VALUE_BYTES_COLOR,
                          &skel->m_colorAnims))
        return MODEL_ERROR_COLOR_ANIMS;
    if (!MdlSkelValueList(c, h[MDL_SKEL_CLOUD_SCALE_ANIMS], MDL_VALUE_BYTES_F32,
                          &skel->m_cloudScaleAnims))
        return MODEL_ERROR_CLOUDS;
    if (!MdlSkelValueList(c, h[MDL_SKEL_CONST_ANIMS_800], MDL_VALUE_BYTES_F32,
                          &skel->m_constAnims800))
        return MODEL_ERROR_CONST_ANIMS_800;
    if (!MdlSkelValueList(c, h[MDL_SKEL_CONST_ANIMS_2000], MDL_VALUE_BYTES_BYTE,
                          &skel->m_constAnims2000))
        return MODEL_ERROR_CONST_ANIMS_2000;
    if (!MdlSkelValueList(c, h[MDL_SKEL_CONST_ANIMS_1000], MDL_VALUE_BYTES_VEC4,
                          &skel->m_constAnims1000))
        return MODEL_ERROR_CONST_ANIMS_1000;

    // Spawn events: times, then {kind, name index} records.
    skel->m_spawnEventCount = ByteLoadLe16(h + MDL_SKEL_SPAWN_EVENTS);
    skel->m_spawnTimes = c.Block(skel->m_spawnEventCount, 4);
    skel->m_spawnRecords = c.Block(skel->m_spawnEventCount, MDL_SPAWN_EVENT_BYTES);
    if (c.Error())
        return MODEL_ERROR_SPAWN_EVENTS;
    for (uint32_t i = 0; i < skel->m_spawnEventCount; ++i) {
        const uint8_t* rec = skel->m_spawnRecords + i * MDL_SPAWN_EVENT_BYTES;
        if (ByteLoadLe32(rec) == 0 && ByteLoadLe32(rec + 4) >= skel->m_spawnNames.Count())
            return MODEL_ERROR_SPAWN_EVENTS;
    }

    const uint32_t flags = u32(MDL_SKEL_FLAGS);
    if (flags & MDL_SKEL_FLAG_COMPOSITED)
        skel->m_skeletonFlags |= MODEL_SKELETON_FLAG_COMPOSITED;
    if (flags & (MDL_SKEL_FLAG_IMPOSTOR_A | MDL_SKEL_FLAG_IMPOSTOR_B))
        skel->m_skeletonFlags |= MODEL_SKELETON_FLAG_IMPOSTOR;
    {
        CByteReader r(h + MDL_SKEL_IMPOSTOR_DISTANCE, 4);
        const float distance = r.F32();
        skel->m_impostorDistance =
            distance > 0 ? distance : ModelDefaultImpostorDistance(skel->m_cylinders[0]);
    }
    skel->m_modelSignature = u32(MDL_SKEL_MODEL_SIGNATURE);
    skel->m_visSignature = u32(MDL_SKEL_VIS_SIGNATURE);
    skel->m_classFlags = u32(MDL_SKEL_CLASS_FLAGS);
    skel->m_skeletonFlags |= MODEL_SKELETON_FLAG_ANIMATED;
    const ModelBoneTrack& bone = skel->m_boneTracks[0];
    if (seqCount == 1 && boneCount == 1 && !bone.keyCounts[0] && !bone.keyCounts[1] &&
        !bone.keyCounts[2] && int32_t(skel->m_boneWord) >= 0 && !visCount &&
        !skel->m_colorAnims.Count() && !skel->m_constAnims800.Count() &&
        !skel->m_constAnims1000.Count() && !skel->m_constAnims2000.Count() &&
        !skel->m_texAnimCount)
        skel->m_skeletonFlags &= ~MODEL_SKELETON_FLAG_ANIMATED;
    return MODEL_ERROR_NONE;
}

}  // namespace

uint32_t ModelSkeletonLoad(ModelSkeletonFile* skel, HRiff riff) {
    MdlSkelReadNames(riff, MDL_CHUNK_SOUND_PATHS, &skel->m_soundPaths);
    MdlSkelReadNames(riff, MDL_CHUNK_ANIM_FILES, &skel->m_lineageNames);
    MdlSkelReadNames(riff, MDL_CHUNK_SPAWN_NAMES, &skel->m_spawnNames);

    unsigned bytes = 0;
    if (const void* data = RiffChunkRead(riff, MDL_CHUNK_SKELETON, &bytes)) {
        uint32_t error = MODEL_ERROR_VERSION;
        if (bytes >= 4 && ByteLoadLe32(data) == MDL_FORMAT_VERSION) {
            skel->m_data.Append(static_cast<const uint8_t*>(data), bytes);
            MdlCursor c(skel->m_data.Ptr(), skel->m_data.Count());
            error = MdlSkelParse(skel, c);
        }
        RiffChunkReadEnd(riff, MDL_CHUNK_SKELETON);
        if (error) {
            ModelLogLoadFailed(skel->Name(), error);
            skel->Clear();
            return error;
        }
    }

    // The lineage: the animation files merged into this skeleton, each a
    // skeleton of its own that must hold sequences. A file that names this
    // one, itself or through the files it names, would hold a reference on
    // it for good: it is refused like a file that does not load, and the
    // skeleton with it.
    const unsigned lineageCount = skel->m_lineageNames.Count();
    skel->m_lineage.SetCount(lineageCount);
    for (unsigned i = 0; i < lineageCount; ++i)
        skel->m_lineage[i] = nullptr;
    skel->m_lineageLoading = true;
    for (unsigned i = 0; i < lineageCount; ++i) {
        char16_t path[MAX_PATH];
        ModelSkeletonFile* entry = nullptr;
        if (FileResolveName(skel->Name(), skel->m_lineageNames.Name(i), path, MAX_PATH))
            ModelLoadFile(path, nullptr, &entry, nullptr);
        const bool circle = entry && entry->m_lineageLoading;
        if (!entry || circle || !entry->IsValid()) {
            ModelLogLoadFailed(skel->Name(), MODEL_ERROR_LINEAGE_EMPTY);
            if (entry && !circle && !entry->m_instanceCount)
                ModelFileDrop(entry);
            skel->m_lineageLoading = false;
            skel->Clear();
            return MODEL_ERROR_LEFTOVER;
        }
        ModelFileAddRef(entry);
        skel->m_lineage[i] = entry;
    }
    skel->m_lineageLoading = false;
    return MODEL_ERROR_NONE;
}
