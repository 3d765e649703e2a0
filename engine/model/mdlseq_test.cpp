// Sequences by id over a generated skeleton: the range of an id among its
// variants, the data of an index (a bad index is logged and reads the
// first), the events of a sequence, and the fallback table's one install.
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/model/mdlanim.h"
#include "engine/gr/grcoretest.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

namespace {

class MdlSeq : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
    }
    void TearDown() override {
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        ModelTestReset();
        m_archive.Close();
        GrCore::TearDown();
    }
    HModel Create(uint32_t fileId, const std::string& desc) {
        const std::u16string name = MdlTestPutArchive(fileId, MdlTestGenerate(desc));
        return ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
    }
    MdlTestArchive m_archive;
};

// Ids 5, 5 and 7: the second 5 lasts 2.5 seconds and carries two events.
const char* const kMdlSeqSkeleton = R"({"skeleton": {
    "sequences": [{"id": 5, "end": 100000, "value": 1.5},
                  {"id": 5, "start": 100000, "end": 350000, "first": 0, "endEvent": 2},
                  {"id": 7, "end": 50000}],
    "times": [[20000, 1], [150000, 3]]}})";

TEST_F(MdlSeq, RangesInfoAndEventsById) {
    HModel model = Create(0x3001, kMdlSeqSkeleton);
    struct Case {
        uint32_t id;
        unsigned count, first;
    };
    for (const Case& c : {Case{5, 2, 0}, Case{7, 1, 2}, Case{6, 0, 2}, Case{9, 0, 3}}) {
        unsigned count = 99, first = 99;
        ModelGetSequenceRange(model, c.id, &count, &first);
        EXPECT_EQ(count, c.count) << c.id;
        if (c.count) {
            EXPECT_EQ(first, c.first) << c.id;
        }
    }
    ModelSequenceInfo info;
    ModelGetSequenceInfo(model, 1, &info);
    EXPECT_EQ(info.id, 5u);
    EXPECT_FLOAT_EQ(info.duration, 2.5f);
    LogQueueNode* log = LogQueueOpen(0);
    ModelGetSequenceInfo(model, 3, &info);  // beyond the table: the first, logged
    EXPECT_EQ(info.value, 1.5f);
    auto lines = TestLogRead(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 2);
    EXPECT_EQ(lines[0].second.find(u"Attempt to query invalid sequence 3 on model "), 0u);
    LogQueueClose(log);

    unsigned count = 0;
    const ModelSeqEvent* events = ModelGetSequenceEvents(model, 1, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(events[1].value, 3u);
    EXPECT_FLOAT_EQ(events[1].time, 1.5f);
    EXPECT_EQ(ModelGetSequenceEvents(model, 3, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_ASSERT(ModelGetSequenceRange(model, 5, nullptr, &count), "seqCount");
    HandleClose(model);
}

TEST_F(MdlSeq, SequenceIdsAndAttachKeysInTableOrder) {
    HModel model = Create(0x3002, R"({"skeleton": {
        "sequences": [{"id": 5, "end": 100000}, {"id": 5, "end": 100000}, {"id": 7, "end": 50000}],
        "attach": [[9, 0.0, 0.0, 0.0, 0, 0], [3, 1.0, 0.0, 0.0, 0, 0], [4294967295, 0.0, 0.0, 0.0, 0, 0]]}})");
    CArray<uint32_t> ids, keys;
    ids.Add(1);  // appended after what the array holds
    ModelGetSequenceArray(model, &ids);
    ModelGetAttachKeys(model, &keys);
    EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.end()), (std::vector<uint32_t>{1, 5, 5, 7}));
    EXPECT_EQ(std::vector<uint32_t>(keys.begin(), keys.end()), (std::vector<uint32_t>{9, 3, 0xFFFFFFFF}));
    EXPECT_ASSERT(ModelGetSequenceArray(model, nullptr), "sequenceArray");
    HandleClose(model);
}

// The client's start-up installs the table; these tests install their own.
void MdlSeqInstallFallbacks() {
    if (!ModelGetSequenceFallbackCount()) {
        const ModelSequenceFallback table[] = {{9, 2}, {6, 8}};
        ModelSetSequenceFallback(2, table);
    }
}

TEST_F(MdlSeq, TheFallbackTableGoesInOnce) {
    MdlSeqInstallFallbacks();
    EXPECT_EQ(ModelGetSequenceFallback(6), 8u);
    EXPECT_EQ(ModelGetSequenceFallback(7), 0xFFFFFFFFu);
    EXPECT_ASSERT(ModelSetSequenceFallback(0, nullptr), "!s_fallback");
}

// Playing by id: the first record of the id, else the fallback's first
// (one step: 6 falls back to 8, which is absent too), else the first
// record; flag 0x1 starts at the end.
TEST_F(MdlSeq, MdlSeqPlayByIdWithFallback) {
    MdlSeqInstallFallbacks();
    HModel model = Create(0x3003, kMdlSeqSkeleton);
    ModelInstance* m = ModelFromHandle(model);
    const ModelSequence* seqs = m->m_skel->m_sequences.Ptr();
    const struct {
        uint32_t id, flags;
        unsigned index;
        int32_t time;
    } cases[] = {{7, 0, 2, 0}, {5, 0, 0, 0}, {7, MODEL_PLAY_AT_END, 2, 50000}, {6, 0, 0, 0}, {42, 0, 0, 0}};
    for (const auto& c : cases) {
        ModelPlaySequence(model, c.id, c.flags);
        EXPECT_EQ(m->m_current.sequence, &seqs[c.index]) << c.id;
        EXPECT_EQ(m->m_current.time, c.time) << c.id;
        EXPECT_EQ(m->m_current.playFlags, c.flags) << c.id;
    }
    ModelPlaySequenceIndex(model, 1, 0);
    EXPECT_EQ(m->m_current.sequence, &seqs[1]);
    EXPECT_EQ(m->m_current.time, 100000);
    EXPECT_ASSERT(ModelPlaySequenceIndex(model, 3, 0), "seqIndex < m_skel->m_seqCount");
    HandleClose(model);
}

// A change cross-fades from the pose it leaves over 20000 ticks; a second
// change while the running cross-fade still weighs its pose at half or
// more (5000 ticks in: 0.75) keeps it, one at 15000 ticks (0.25) starts a
// new one from the first change's sequence. Replaying with 0x10 keeps the
// time, without it restarts; 0x2 plays without a cross-fade.
TEST_F(MdlSeq, MdlSeqCrossFadesAndReplays) {
    HModel model = Create(0x3004, kMdlSeqSkeleton);
    ModelInstance* m = ModelFromHandle(model);
    const ModelSequence* seqs = m->m_skel->m_sequences.Ptr();
    for (const int32_t apart : {5000, 15000}) {
        ModelPlaySequence(model, 5, MODEL_PLAY_NO_SEAM);  // from a clean state
        ModelSeqUpdate(m, 100, nullptr);
        ModelPlaySequence(model, 7, 0);
        EXPECT_EQ(m->m_blend.sequence, &seqs[0]);
        EXPECT_EQ(m->m_blendTime, 20000);
        EXPECT_FLOAT_EQ(ModelSeqUpdate(m, apart, nullptr), 1.0f - float(apart) / 20000) << apart;
        ModelPlaySequenceIndex(model, 1, 0);
        if (apart == 5000) {
            EXPECT_EQ(m->m_blend.sequence, &seqs[0]);
            EXPECT_EQ(m->m_blendElapsed, 5000);
        } else {
            EXPECT_EQ(m->m_blend.sequence, &seqs[2]);
            EXPECT_EQ(m->m_blend.time, 15000);
            EXPECT_EQ(m->m_blendElapsed, 0);
        }
    }
    ModelSeqUpdate(m, 700, nullptr);
    const int32_t time = m->m_current.time;
    ModelPlaySequenceIndex(model, 1, MODEL_PLAY_KEEP_TIME | MODEL_PLAY_HOLD);
    EXPECT_EQ(m->m_current.time, time);
    EXPECT_EQ(m->m_current.playFlags, uint32_t(MODEL_PLAY_KEEP_TIME | MODEL_PLAY_HOLD));
    ModelPlaySequenceIndex(model, 1, MODEL_PLAY_NO_SEAM);
    EXPECT_EQ(m->m_current.time, 100000);
    EXPECT_EQ(m->m_blendTime, 0);
    HandleClose(model);
}

// A timed blend starts its slot at start + offset, at most the end, and a
// second one while it runs is ignored; a sequence change during it with a
// weight under 0.5 shortens it to a fifth of a second scaled by the weight.
TEST_F(MdlSeq, MdlSeqTimedBlends) {
    HModel model = Create(0x3005, kMdlSeqSkeleton);
    ModelInstance* m = ModelFromHandle(model);
    const ModelSequence* seqs = m->m_skel->m_sequences.Ptr();
    ModelBlendSequence(model, 2, 9.0f, 1.0f, 0.25f, 0.25f, 0.5f);
    EXPECT_EQ(m->m_blend.sequence, &seqs[2]);
    EXPECT_EQ(m->m_blend.time, 50000);
    EXPECT_EQ(m->m_blendTime, 100000);
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_BLENDING);
    ModelBlendSequence(model, 1, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(m->m_blend.sequence, &seqs[2]);
    EXPECT_ASSERT(ModelBlendSequence(model, 1, 0.0f, 1.0f, 0.0f, 0.0f, 1.5f), "blendRatio > 0 && blendRatio <= 1.0f");
    EXPECT_ASSERT(ModelBlendSequence(model, 1, 0.0f, 1.0f, 0.75f, 0.5f, 1.0f), "rampInTime+rampOutTime<=blendTime");

    // 12500 ticks into a ramp-in of 25000: ramp 0.5, weight 0.25.
    ModelSeqUpdate(m, 12500, nullptr);
    ModelPlaySequenceIndex(model, 1, 0);
    EXPECT_EQ(m->m_blend.sequence, &seqs[0]);
    EXPECT_FLOAT_EQ(m->m_blendRatio, 0.75f);
    EXPECT_EQ(m->m_blendTime, 5000);
    EXPECT_EQ(m->m_rampOutTime, 5000);
    HandleClose(model);
}

// Deformers: one per bone the animation file lists for the id (bone number
// less one, weight clamped, sorted by bone); applying again only takes the
// flags (keeping the time with 0x10); a fraction moves them, a weight
// sets theirs; removing
// drops them; an id without sequence or definitions is logged.
TEST_F(MdlSeq, MdlSeqDeformers) {
    HModel model = Create(0x3006, R"({"skeleton": {
        "sequences": [{"id": 5, "start": 1000, "end": 5000}, {"id": 7, "end": 500}],
        "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 0}, {"pivot": [0.0, 0.0, 0.0], "flags": 1},
                  {"pivot": [0.0, 0.0, 0.0], "flags": 1}], "boneWord": 1,
        "deformers": [{"h1": 5, "h2": 0, "refs": [3, 1]}]}})");
    ModelInstance* m = ModelFromHandle(model);
    ModelApplySequenceDeformers(model, 5, 1.5f, 0);
    ASSERT_EQ(m->m_deformers.Count(), 2u);
    EXPECT_EQ(m->m_deformers[0].bone, 0u);
    EXPECT_EQ(m->m_deformers[1].bone, 2u);
    EXPECT_EQ(m->m_deformers[1].weight, 1.0f);
    EXPECT_EQ(m->m_deformers[1].slot.time, 1000);
    m->m_deformers[0].slot.time = 3000;
    ModelApplySequenceDeformers(model, 5, 0.5f, MODEL_PLAY_KEEP_TIME | MODEL_PLAY_HOLD);
    ASSERT_EQ(m->m_deformers.Count(), 2u);
    EXPECT_EQ(m->m_deformers[0].slot.time, 3000);
    EXPECT_EQ(m->m_deformers[0].slot.playFlags, uint32_t(MODEL_PLAY_KEEP_TIME | MODEL_PLAY_HOLD));
    ModelSetDeformerTime(model, 5, 0.25f);
    EXPECT_EQ(m->m_deformers[1].slot.time, 2000);
    // A weight reaches every deformer of the id, clamped; no number is none.
    for (const auto& [weight, expected] : {std::pair{0.25f, 0.25f}, {2.0f, 1.0f}, {-1.0f, 0.0f}, {NAN, 0.0f}}) {
        ModelSetSequenceDeformerWeight(model, 5, weight);
        EXPECT_EQ(m->m_deformers[0].weight, expected) << weight;
        EXPECT_EQ(m->m_deformers[1].weight, expected) << weight;
    }
    ModelSetSequenceDeformerWeight(model, 9, 0.5f);  // no such id: nothing

    LogQueueNode* log = LogQueueOpen(0);
    ModelApplySequenceDeformers(model, 9, 1.0f, 0);
    ModelApplySequenceDeformers(model, 7, 1.0f, 0);
    const auto lines = TestLogRead(log);
    LogQueueClose(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, 0);
    EXPECT_NE(lines[0].second.find(u"has no deformers for sequence 0x9"), std::u16string::npos);
    EXPECT_NE(lines[1].second.find(u"has no deformers for sequence 0x7:0"), std::u16string::npos);
    ModelRemoveSequenceDeformers(model, 5);
    EXPECT_EQ(m->m_deformers.Count(), 0u);
    HandleClose(model);
}

}  // namespace
