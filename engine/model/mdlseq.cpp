// Sequences by id: the queries over a skeleton's sequence table and the
// program's fallback table for ids a skeleton lacks.
//
// A skeleton's sequence records are sorted by id; an id may occur several
// times (variants), so an id names a range of indexes. The fallback table
// maps an id to a replacement id (or none); it is installed once, by the
// agent views' start-up, and lives until the program ends.
#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/file.h"
#include "engine/model/mdlanim.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlpose.h"
#include "engine/model/model.h"

namespace mdlseq {

CArray<ModelSequenceFallback> s_fallback;  // sorted by id
bool s_fallbackInstalled;

const ModelSkeletonFile* Skeleton(HModel model) {
    return ModelFromHandle(model)->m_skel;
}

inline constexpr int32_t kCrossFadeTicks = 20000;
// Children at this attachment key never restart what they already play.
inline constexpr uint32_t kKeepPlayingKey = 36543;

// The first record of an id and how many there are (0 when none).
unsigned Range(const ModelSkeletonFile* skel, uint32_t id, unsigned* first) {
    const ModelSequence* begin = skel->m_sequences.Ptr();
    const ModelSequence* end = begin + skel->m_sequences.Count();
    const ModelSequence* lo =
        std::lower_bound(begin, end, id, [](const ModelSequence& s, uint32_t key) { return s.id < key; });
    const ModelSequence* hi = lo;
    while (hi != end && hi->id == id)
        ++hi;
    *first = unsigned(lo - begin);
    return unsigned(hi - lo);
}

// The record an id plays: its first, else its fallback's first (one step
// only), else the skeleton's first record.
const ModelSequence* Find(const ModelSkeletonFile* skel, uint32_t id) {
    unsigned first;
    if (Range(skel, id, &first))
        return &skel->m_sequences[first];
    const uint32_t fallback = ModelGetSequenceFallback(id);
    if (fallback != 0xFFFFFFFF && Range(skel, fallback, &first))
        return &skel->m_sequences[first];
    return &skel->m_sequences[0];
}

void PassOn(ModelInstance* m, uint32_t id);

void Start(ModelInstance* m, const ModelSequence* r, uint32_t flags) {
    if ((flags & MODEL_PLAY_KEEP_TIME) && m->m_current.sequence == r) {
        m->m_current.playFlags = flags;
        m->m_flags |= MODEL_FLAG_DIRTY;
        return;
    }
    if (flags & MODEL_PLAY_NO_SEAM) {
        m->m_blendRatio = 0;
        m->m_blendElapsed = 0;
        m->m_blendTime = 0;
        m->m_flags &= ~MODEL_FLAG_BLENDING;
    } else if (m->m_flags & MODEL_FLAG_BLENDING) {
        // A change during a timed blend shortens the blend to a fifth of a
        // second scaled by its weight, from the pose being left.
        const float a = ModelBlendRamp(m) * m->m_blendRatio;
        if (a < 0.5f) {
            m->m_blend = m->m_current;
            m->m_blendRatio = 1 - a;
            m->m_blendTime = int32_t(a * 0.2f * float(MODEL_TICKS_PER_SECOND));
            m->m_rampInTime = 0;
            m->m_rampOutTime = m->m_blendTime;
        }
    } else if (m->m_blendElapsed >= m->m_blendTime || ModelBlendRamp(m) * m->m_blendRatio < 0.5f) {
        // A cross-fade from the pose being left, unless the running one
        // still weighs its older pose at half or more.
        m->m_blend = m->m_current;
        m->m_blendRatio = 1;
        m->m_blendTime = kCrossFadeTicks;
        m->m_rampInTime = 0;
        m->m_rampOutTime = kCrossFadeTicks;
        m->m_blendElapsed = 0;
    }
    m->m_current = {flags, int32_t((flags & MODEL_PLAY_AT_END) ? r->end : r->start), r};
    m->m_flags |= MODEL_FLAG_DIRTY;
    PassOn(m, r->id);
}

void PlayId(ModelInstance* m, uint32_t id, uint32_t flags) {
    const ModelSkeletonFile* skel = m->m_skel;
    if (!skel || !skel->m_sequences.Count())
        return;
    Start(m, Find(skel, id), flags);
}

// Children that follow their parent's sequences play its id with their own
// play flags; at the key that keeps them playing, and as one-shots, they
// do not restart what they already play.
void PassOn(ModelInstance* m, uint32_t id) {
    if (!m->m_linkCount)
        return;
    for (const ModelActionPoint& point : m->m_actionPoints) {
        if (!point.children)
            continue;
        for (ModelInstance* child : *point.children) {
            if (!(child->m_flags & MODEL_FLAG_FOLLOW_SEQUENCES))
                continue;
            uint32_t flags = child->m_current.playFlags;
            if (point.key == kKeepPlayingKey || (child->m_flags & MODEL_FLAG_ONE_SHOT))
                flags |= MODEL_PLAY_KEEP_TIME;
            PlayId(child, id, flags);
        }
    }
}

void LogNoDeformers(const ModelSkeletonFile* skel, uint32_t id, const int* variant) {
    FileLabel label;
    FileLabelInit(&label, skel->Name());
    if (variant)
        LogMsg(0, "model %S has no deformers for sequence 0x%x:%d", label.text, unsigned(id), *variant);
    else
        LogMsg(0, "model %S has no deformers for sequence 0x%x", label.text, unsigned(id));
}

// The first record of an id, null when the skeleton has none.
const ModelSequence* FirstOf(const ModelInstance* m, uint32_t id) {
    unsigned first;
    if (!m->m_skel->m_sequences.Count() || !Range(m->m_skel, id, &first))
        return nullptr;
    return &m->m_skel->m_sequences[first];
}

}  // namespace mdlseq

void ModelPlaySequenceOf(ModelInstance* m, uint32_t sequenceId, uint32_t flags) {
    mdlseq::PlayId(m, sequenceId, flags);
}

void ModelPlaySequence(HModel model, uint32_t sequenceId, uint32_t flags) {
    mdlseq::PlayId(ModelFromHandle(model), sequenceId, flags);
}

void ModelBlendSequence(HModel model, unsigned index, float startOffset, float blendTime, float rampInTime,
                        float rampOutTime, float blendRatio) {
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TEXT(blendRatio > 0 && blendRatio <= 1.0f, "blendRatio > 0 && blendRatio <= 1.0f");
    ASSERT_TEXT(rampInTime + rampOutTime <= blendTime, "rampInTime+rampOutTime<=blendTime");
    const ModelSkeletonFile* skel = m->m_skel;
    if (!skel->m_sequences.Count() || (m->m_flags & MODEL_FLAG_BLENDING))
        return;
    ASSERT_TEXT(index < skel->m_sequences.Count(), "seqIndex < m_skel->m_seqCount");
    auto ticks = [](float seconds) { return int32_t(double(seconds) * MODEL_TICKS_PER_SECOND); };
    const ModelSequence* r = &skel->m_sequences[index];
    const int64_t at = std::min<int64_t>(int64_t(int32_t(r->start)) + ticks(startOffset), int32_t(r->end));
    m->m_blend = {0, int32_t(at), r};
    m->m_blendTime = ticks(blendTime);
    m->m_blendRatio = blendRatio;
    m->m_rampInTime = ticks(rampInTime);
    m->m_rampOutTime = ticks(rampOutTime);
    m->m_blendElapsed = 0;
    m->m_flags |= MODEL_FLAG_DIRTY | MODEL_FLAG_BLENDING;
    mdlseq::PassOn(m, r->id);
}

void ModelApplySequenceDeformers(HModel model, uint32_t sequenceId, float weight, uint32_t flags) {
    ModelInstance* m = ModelFromHandle(model);
    const ModelSkeletonFile* skel = m->m_skel;
    unsigned first;
    if (!skel->m_sequences.Count() || !mdlseq::Range(skel, sequenceId, &first)) {
        mdlseq::LogNoDeformers(skel, sequenceId, nullptr);
        return;
    }
    const ModelSequence* r = &skel->m_sequences[first];
    weight = std::clamp(weight, 0.0f, 1.0f);
    bool found = false;
    for (ModelDeformer& d : m->m_deformers)
        if (d.slot.sequence == r) {
            d.slot.playFlags = flags;
            if (!(flags & MODEL_PLAY_KEEP_TIME))
                d.slot.time = int32_t(r->start);
            found = true;
        }
    if (found) {
        m->m_flags |= MODEL_FLAG_DIRTY;
        return;
    }
    // The definitions of the file that holds the sequence, sorted by id
    // and variant: the first of (id, variant 0) or after.
    const ModelSkeletonFile* file = ModelSeqRecord(m, r);
    const CArray<const uint8_t*>& defs = file->m_deformers;
    const uint8_t* const* at = std::lower_bound(defs.begin(), defs.end(), r->id, [](const uint8_t* d, uint32_t id) {
        return ByteLoadLe32(d + 4) < id;
    });
    if (at == defs.end() || ByteLoadLe32(*at + 4) != r->id) {
        const int variant = 0;
        mdlseq::LogNoDeformers(skel, sequenceId, &variant);
        return;
    }
    const uint8_t* def = *at;
    const uint32_t bones = ByteLoadLe32(def + 12);
    const unsigned boneCount = skel->m_boneTracks.Count();
    for (uint32_t i = 0; i < bones; ++i) {
        const uint32_t number = ByteLoadLe32(def + MDL_DEFORMER_HEAD_BYTES + 4 * size_t(i));
        // Bone numbers count from 1; one past the skeleton deforms nothing.
        if (number && number <= boneCount)
            m->m_deformers.Add({{flags, int32_t(r->start), r}, number - 1, weight});
    }
    std::stable_sort(m->m_deformers.begin(), m->m_deformers.end(),
                     [](const ModelDeformer& a, const ModelDeformer& b) { return a.bone < b.bone; });
    m->m_flags |= MODEL_FLAG_DIRTY;
}

void ModelSetDeformerTime(HModel model, uint32_t sequenceId, float fraction) {
    ModelInstance* m = ModelFromHandle(model);
    const ModelSequence* r = mdlseq::FirstOf(m, sequenceId);
    if (!r)
        return;
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    const int32_t time =
        int32_t(int64_t(int32_t(r->start)) + int64_t(fraction * float(int64_t(int32_t(r->end)) - int32_t(r->start))));
    for (ModelDeformer& d : m->m_deformers)
        if (d.slot.sequence == r)
            d.slot.time = time;
    m->m_flags |= MODEL_FLAG_DIRTY;
}

void ModelSetSequenceDeformerWeight(HModel model, uint32_t sequenceId, float weight) {
    ModelInstance* m = ModelFromHandle(model);
    const ModelSequence* r = mdlseq::FirstOf(m, sequenceId);
    if (!r)
        return;
    weight = weight >= 0 ? std::min(weight, 1.0f) : 0.0f;
    for (ModelDeformer& d : m->m_deformers)
        if (d.slot.sequence == r) {
            d.weight = weight;
            m->m_flags |= MODEL_FLAG_DIRTY;
        }
}

void ModelRemoveSequenceDeformers(HModel model, uint32_t sequenceId) {
    ModelInstance* m = ModelFromHandle(model);
    const ModelSequence* r = mdlseq::FirstOf(m, sequenceId);
    if (!r)
        return;
    for (unsigned i = 0; i < m->m_deformers.Count();) {
        if (m->m_deformers[i].slot.sequence == r)
            m->m_deformers.RemoveAt(i);
        else
            ++i;
    }
    m->m_flags |= MODEL_FLAG_DIRTY;
}

void ModelGetSequenceRange(HModel model, uint32_t sequenceId, unsigned* seqCount, unsigned* seqStartIndex) {
    ASSERT_TEXT(seqCount, "seqCount");
    ASSERT_TEXT(seqStartIndex, "seqStartIndex");
    const ModelSkeletonFile* skel = mdlseq::Skeleton(model);
    *seqCount = 0;
    *seqStartIndex = 0;
    if (!skel)
        return;
    *seqCount = mdlseq::Range(skel, sequenceId, seqStartIndex);
}

void ModelGetSequenceInfo(HModel model, unsigned index, ModelSequenceInfo* data) {
    ASSERT_TEXT(data, "data");
    const ModelSkeletonFile* skel = mdlseq::Skeleton(model);
    *data = {0, 0, 0};
    // A skeleton without sequences has nothing to tell: all zero.
    if (!skel || !skel->m_sequences.Count())
        return;
    if (index >= skel->m_sequences.Count()) {
        LogMsgW(2, u"Attempt to query invalid sequence %d on model %s", int(index), skel->Name());
        index = 0;
    }
    const ModelSequence& s = skel->m_sequences[index];
    *data = {s.id, float(int32_t(s.end - s.start)) * 0.00001f, s.value};
}

void ModelPlaySequenceIndex(HModel model, unsigned index, uint32_t flags) {
    ModelInstance* m = ModelFromHandle(model);
    const ModelSkeletonFile* skel = m->m_skel;
    if (!skel || !skel->m_sequences.Count())
        return;
    ASSERT_TEXT(index < skel->m_sequences.Count(), "seqIndex < m_skel->m_seqCount");
    mdlseq::Start(m, &skel->m_sequences[index], flags);
}

void ModelGetSequenceArray(HModel model, CArray<uint32_t>* sequenceArray) {
    ASSERT_TEXT(sequenceArray, "sequenceArray");
    const ModelSkeletonFile* skel = mdlseq::Skeleton(model);
    if (!skel)
        return;
    for (const ModelSequence& s : skel->m_sequences)
        sequenceArray->Add(s.id);
}

void ModelGetAttachKeys(HModel model, CArray<uint32_t>* keys) {
    ASSERT(keys);
    const ModelSkeletonFile* skel = mdlseq::Skeleton(model);
    if (!skel)
        return;
    for (unsigned i = 0; i < skel->m_attachPointCount; ++i)
        keys->Add(ByteLoadLe32(skel->m_attachPoints + i * MDL_ATTACH_POINT_BYTES));
}

const ModelSeqEvent* ModelGetSequenceEvents(HModel model, unsigned index, unsigned* count) {
    ASSERT_TEXT(count, "count");
    const ModelSkeletonFile* skel = mdlseq::Skeleton(model);
    *count = 0;
    if (!skel || index >= skel->m_sequences.Count())
        return nullptr;
    const ModelSequence& s = skel->m_sequences[index];
    if (s.firstEvent > skel->m_events.Count() || s.eventCount > skel->m_events.Count() - s.firstEvent)
        return nullptr;
    *count = s.eventCount;
    return s.eventCount ? skel->m_events.Ptr() + s.firstEvent : nullptr;
}

void ModelSetSequenceFallback(unsigned count, const ModelSequenceFallback* entries) {
    ASSERT_TEXT(!mdlseq::s_fallbackInstalled, "!s_fallback");
    mdlseq::s_fallbackInstalled = true;
    mdlseq::s_fallback.Free();
    mdlseq::s_fallback.Append(entries, count);
    std::stable_sort(mdlseq::s_fallback.Ptr(), mdlseq::s_fallback.Ptr() + count,
                     [](const ModelSequenceFallback& a, const ModelSequenceFallback& b) { return a.id < b.id; });
}

uint32_t ModelGetSequenceFallback(uint32_t sequenceId) {
    const ModelSequenceFallback* begin = mdlseq::s_fallback.Ptr();
    const ModelSequenceFallback* end = begin + mdlseq::s_fallback.Count();
    const ModelSequenceFallback* found = std::lower_bound(
        begin, end, sequenceId, [](const ModelSequenceFallback& e, uint32_t id) { return e.id < id; });
    return found != end && found->id == sequenceId ? found->fallback : 0xFFFFFFFF;
}

unsigned ModelGetSequenceFallbackCount() {
    return mdlseq::s_fallback.Count();
}
