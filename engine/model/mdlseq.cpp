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
#include "base/rtl/log.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"

namespace mdlseq {

CArray<ModelSequenceFallback> s_fallback;  // sorted by id
bool s_fallbackInstalled;

const ModelSkeletonFile* Skeleton(HModel model) {
    return ModelFromHandle(model)->m_skel;
}

}  // namespace mdlseq

void ModelGetSequenceRange(HModel model, uint32_t sequenceId, unsigned* seqCount, unsigned* seqStartIndex) {
    ASSERT_TEXT(seqCount, "seqCount");
    ASSERT_TEXT(seqStartIndex, "seqStartIndex");
    const ModelSkeletonFile* skel = mdlseq::Skeleton(model);
    *seqCount = 0;
    *seqStartIndex = 0;
    if (!skel)
        return;
    const ModelSequence* begin = skel->m_sequences.Ptr();
    const ModelSequence* end = begin + skel->m_sequences.Count();
    const ModelSequence* first = std::lower_bound(
        begin, end, sequenceId, [](const ModelSequence& s, uint32_t id) { return s.id < id; });
    const ModelSequence* last = first;
    while (last != end && last->id == sequenceId)
        ++last;
    *seqStartIndex = unsigned(first - begin);
    *seqCount = unsigned(last - first);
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
