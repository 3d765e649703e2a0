// Sequences by id over a generated skeleton: the range of an id among its
// variants, the data of an index (a bad index is logged and reads the
// first), the events of a sequence, and the fallback table's one install.
#include <string>

#include "base/rtl/log.h"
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

TEST_F(MdlSeq, TheFallbackTableGoesInOnce) {
    // The client's start-up installs the table; these tests install their own.
    if (!ModelGetSequenceFallbackCount()) {
        const ModelSequenceFallback table[] = {{9, 2}, {6, 8}};
        ModelSetSequenceFallback(2, table);
    }
    EXPECT_EQ(ModelGetSequenceFallback(6), 8u);
    EXPECT_EQ(ModelGetSequenceFallback(7), 0xFFFFFFFFu);
    EXPECT_ASSERT(ModelSetSequenceFallback(0, nullptr), "!s_fallback");
}

}  // namespace
