// Sequence fallbacks: the table's lookups, the letter variants the model
// system is given, picking a variant of a model's sequences, and the log
// line helper.
#include "qv/agentview/avseq.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "qv/agentview/avtest.h"
#include "testing/testing.h"

namespace {

TEST(AvSeq, FallbacksByAttempt) {
    struct Case {
        uint32_t id;
        unsigned attempt;
        uint32_t expect;
    };
    const Case cases[] = {
        {0x12345678, 0, 0x12345678},  // attempt 0 is the id, record or not
        {0x12345678, 1, AV_SEQ_NONE},
        {0x33e47bf0, 1, AV_SEQ_NONE},  // a record without fallbacks
        {0x34d2901f, 1, 0x337c96c1},
        {0x34d2901f, 2, 0x3712868a},
        {0x337c96c1, 2, AV_SEQ_NONE},
        {0x365be353, 2, 0x337428c9},  // the last record
    };
    for (const Case& c : cases)
        EXPECT_EQ(AvSeqFallback(c.id, c.attempt), c.expect) << std::hex << c.id << " " << c.attempt;
    EXPECT_ASSERT(AvSeqFallback(0x34d2901f, 3), "attempt <= SEQ_FALLBACKS");
}

TEST(AvSeq, TheModelSystemHasEveryLetterVariant) {
    // The idle sequence that mannequins and previews play.
    EXPECT_EQ(AvSeqLetterVariant(0x33e46f23, 'u'), 0x8985fc38u);
    // The start-up installed 8 letters of each of the 37 records with a
    // letter-variant fallback.
    EXPECT_EQ(ModelGetSequenceFallbackCount(), 296u);
    unsigned records = 0;
    for (const AvSeqFallbackRecord& record : AvSeqFallbackTable)
        if (record.letterVariantFallback != AV_SEQ_NONE) {
            ++records;
            for (char letter : {'b', 'h', 'w', 's', 'u', 't', 'p', 'd'})
                EXPECT_EQ(ModelGetSequenceFallback(AvSeqLetterVariant(record.sequenceId, letter)),
                          AvSeqLetterVariant(record.letterVariantFallback, letter));
        }
    EXPECT_EQ(records, 37u);
    EXPECT_EQ(ModelGetSequenceFallback(0x33e47bf0), AV_SEQ_NONE);
    AvSeqInstallModelFallbacks();  // once: a second call gives nothing more
    EXPECT_EQ(ModelGetSequenceFallbackCount(), 296u);
}

TEST(AvSeq, KeyTimeAndDurationWithoutASequence) {
    EXPECT_EQ(AvSeqKeyTime(nullptr, -1, 1), INFINITY);
    EXPECT_EQ(AvSeqDuration(nullptr, -1), 1.0f);
}

class AvSeqModel : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        ASSERT_TRUE(m_archive.Open());
    }
    void TearDown() override {
        m_archive.Close();
        AvViews::TearDown();
    }
    MdlTestArchive m_archive;
};

TEST_F(AvSeqModel, PickVariantsKeyTimesAndDurations) {
    // Three variants of id 4, then id 8 of 0.75 s with key 1 at 0.2 s.
    const std::u16string name = MdlTestPutArchive(0x4401, MdlTestGenerate(R"({"skeleton": {
        "sequences": [{"id": 4, "end": 1000}, {"id": 4, "end": 1000}, {"id": 4, "end": 1000},
                      {"id": 8, "end": 75000, "first": 0, "endEvent": 2}],
        "times": [[20000, 1], [30000, 2]]}})"));
    HModel model = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
    EXPECT_EQ(AvSeqPick(model, 4, 5), 1);  // (5 - 1) mod 3 past the first
    EXPECT_EQ(AvSeqPick(model, 4, 1), 0);
    for (int i = 0; i < 20; ++i) {
        int random = AvSeqPick(model, 4, 0);
        EXPECT_TRUE(random >= 0 && random < 3) << random;
    }
    EXPECT_EQ(AvSeqPick(model, 8, 7), 3);  // one sequence: it
    EXPECT_EQ(AvSeqPick(model, 6, 0), -1);
    EXPECT_FLOAT_EQ(AvSeqKeyTime(model, 3, 1), 0.2f);
    EXPECT_EQ(AvSeqKeyTime(model, 3, 5), INFINITY);
    EXPECT_FLOAT_EQ(AvSeqDuration(model, 3), 0.75f);
    HandleClose(model);
}

}  // namespace
