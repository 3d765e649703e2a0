#include "base/rtl/random.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/prop.h"
#include "testing/testing.h"

namespace {

// Rows of base/rtl/testdata/random_reference.txt (made by
// tools/numref.py) whose first word is `kind`, without that word.
std::vector<std::vector<uint32_t>> RandomLoadReference(const std::string& kind) {
    const char* root = std::getenv("QV_TESTDATA");
    std::string path = std::string(root ? root : ".") + "/base/rtl/testdata/random_reference.txt";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    std::vector<std::vector<uint32_t>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first != kind)
            continue;
        std::vector<uint32_t> row;
        for (std::string w; words >> w;)
            row.push_back(uint32_t(std::stoul(w, nullptr, 16)));
        rows.push_back(row);
    }
    EXPECT_FALSE(rows.empty()) << kind;
    return rows;
}

// The context entry points share the default record; each test starts it
// from the default seeds.
class RtlRandomContext : public testing::Test {
protected:
    void SetUp() override { RandomSeed(0, 0); }
    void TearDown() override { RandomSeed(0, 0); }
};

}  // namespace

TEST(RtlRandom, ContextSequencesMatchReference) {
    auto floats = RandomLoadReference("mwcfloat");
    auto sequences = RandomLoadReference("mwc");
    ASSERT_EQ(floats.size(), sequences.size());
    for (size_t s = 0; s < sequences.size(); ++s) {
        const auto& row = sequences[s];
        CRandom draws, floatDraws;
        draws.Seed(row[0], row[1]);
        floatDraws.Seed(row[0], row[1]);
        for (size_t k = 2; k < row.size(); ++k) {
            EXPECT_EQ(draws.Unsigned(), row[k]) << "seeds " << row[0] << "," << row[1] << " #" << k;
            EXPECT_EQ(std::bit_cast<uint32_t>(floatDraws.Float()), floats[s][k]);
        }
    }
}

TEST(RtlRandom, NewRecordStartsFromTheDefaults) {
    CRandom* record = static_cast<CRandom*>(RandomRecordCreate());
    EXPECT_EQ(record->m_seedW, 0x1F123BB5u);
    EXPECT_EQ(record->m_seedZ, 0x159A55E5u);
    EXPECT_EQ(record->Unsigned(), 0x30ED45A2u);
    EXPECT_EQ(record->m_stateZ, 0x30742087u);
    EXPECT_EQ(record->m_stateW, 0x106645A2u);
    RandomRecordDestroy(record);
    // The default context's record is static: destroying it frees nothing.
    RandomRecordDestroy(RandomRecordDefault());
}

TEST(RtlRandom, FloatStaysBelowOne) {
    // States whose next draw is 0xFFFFFFFF, which rounds to 2^32 as a float.
    CRandom r;
    r.m_stateZ = (28566u << 16) | 1;  // next z: 0xFFFF
    r.m_stateW = (11535u << 16) | 3;  // next w: 0xFFFF
    float f = r.Float();
    EXPECT_EQ(f, 0.99999994f);
    EXPECT_LT(f, 1.0f);

    for (int i = 0; i < 1000; ++i) {
        float v = r.FloatRange(-2.0f, 4.0f);
        EXPECT_GE(v, -2.0f);
        EXPECT_LT(v, 4.0f);
    }
}

TEST_F(RtlRandomContext, SeedingAndTheEntryPoints) {
    EXPECT_EQ(RandomUnsigned(), 0x30ED45A2u);
    uint32_t second = RandomUnsigned();
    RandomSeed(0, 0);  // restores the defaults
    EXPECT_EQ(RandomUnsigned(), 0x30ED45A2u);
    EXPECT_EQ(RandomUnsigned(), second);

    RandomSeed(1, 2);
    EXPECT_EQ(RandomRecordDefault()->m_seedW, 1u);
    EXPECT_EQ(RandomRecordDefault()->m_stateZ, 2u);
    EXPECT_EQ(RandomUnsigned(), RandomLoadReference("mwc")[1][2]);  // the row of seeds 1, 2

    float f = RandomFloat();
    EXPECT_TRUE(f >= 0.0f && f < 1.0f);
    f = RandomFloatRange(10.0f, 11.0f);
    EXPECT_TRUE(f >= 10.0f && f < 11.0f);
}

TEST_F(RtlRandomContext, IntRanges) {
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(RandomInt(5, 6), 5);
    // An empty range gives min and draws nothing.
    uint32_t before = RandomRecordDefault()->m_stateZ;
    EXPECT_EQ(RandomInt(7, 7), 7);
    EXPECT_EQ(RandomInt(-3, -3), -3);
    EXPECT_EQ(RandomRecordDefault()->m_stateZ, before);

    std::set<int> seen;
    for (int i = 0; i < 1000; ++i) {
        int v = RandomInt(-3, 3);
        EXPECT_TRUE(v >= -3 && v < 3) << v;
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 6u);
    // The whole span of int: unsigned arithmetic, no overflow.
    for (int i = 0; i < 100; ++i)
        RandomInt(INT_MIN, INT_MAX);
}

TEST(RtlRandom, MinStdSequencesMatchReference) {
    auto floats = RandomLoadReference("minstdfloat");
    auto sequences = RandomLoadReference("minstd");
    ASSERT_EQ(floats.size(), sequences.size());
    for (size_t s = 0; s < sequences.size(); ++s) {
        const auto& row = sequences[s];
        CRandomMinStd draws(row[0]), floatDraws(row[0]);
        for (size_t k = 1; k < row.size(); ++k) {
            EXPECT_EQ(draws.Next(), row[k]) << "seed " << row[0] << " #" << k;
            EXPECT_EQ(std::bit_cast<uint32_t>(floatDraws.NextFloat()), floats[s][k]);
        }
    }
    CRandomMinStd zero;
    zero.Init(0);
    EXPECT_EQ(zero.Next(), 264553971u);
    CRandomMinStd byDefault;
    EXPECT_EQ(byDefault.Next(), 264553971u);
}

TEST(RtlRandom, MinStdPartsFromTheTextbookAtTheFirstNegativeStep) {
    for (const auto& row : RandomLoadReference("minstdpart")) {
        uint32_t seed = row[0], index = row[1];
        CRandomMinStd ours(seed);
        uint64_t book = seed ? seed : 123459876;
        for (uint32_t k = 0; k < index; ++k) {
            book = book * 48271 % 0x7FFFFFFF;
            ASSERT_EQ(ours.Next(), book) << "seed " << seed << " #" << k;
        }
        book = book * 48271 % 0x7FFFFFFF;
        EXPECT_EQ(book, row[3]);
        EXPECT_EQ(ours.Next(), row[2]) << "seed " << seed;
        EXPECT_EQ(row[2], row[3] + 1);  // one above, from 2^31 in place of 2^31 - 1
    }
}

TEST(RtlRandom, MinStdEdges) {
    // 0x7FFFFFFF steps to 0, which restarts at the default seed.
    CRandomMinStd r(0x7FFFFFFF);
    EXPECT_EQ(r.Next(), 123459876u);

    // The top of the range rounds to exactly 1 as a float.
    for (const auto& row : RandomLoadReference("minstdtop")) {
        CRandomMinStd a(row[0]), b(row[0]);
        EXPECT_EQ(a.Next(), row[1]);
        EXPECT_EQ(std::bit_cast<uint32_t>(b.NextFloat()), row[2]);
    }

    std::set<int> seen;
    CRandomMinStd dice(42);
    for (int i = 0; i < 600; ++i) {
        int v = dice.NextRange(1, 6);
        EXPECT_TRUE(v >= 1 && v <= 6) << v;
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(dice.NextRange(9, 9), 9);
    // The whole 32-bit span: the range count wraps to 0, which must not
    // divide; the value is min + draw.
    CRandomMinStd full(5), same(5);
    EXPECT_EQ(full.NextRange(INT_MIN, INT_MAX), int(uint32_t(INT_MIN) + same.Next()));
}

TEST_F(RtlRandomContext, EachContextDrawsItsOwnSequence) {
    PropContext* context = PropContextCreate(0);
    PropContextSet(context);
    EXPECT_NE(PropGet(PROP_SLOT_RANDOM), RandomRecordDefault());
    RandomSeed(1, 2);
    uint32_t drawn = RandomUnsigned();
    PropContextSet(nullptr);
    // The default context's generator did not move.
    EXPECT_EQ(RandomUnsigned(), 0x30ED45A2u);
    PropContextSet(context);
    EXPECT_NE(RandomUnsigned(), drawn);
    PropContextSet(nullptr);
    PropContextDestroy(context);
}

TEST(RtlRandom, StdGeneratorRepeatsTheRuntimeSequence) {
    // The runtime's sequences after seeding 1 (its start) and 12345.
    struct Case {
        uint32_t seed;
        std::vector<int> draws;
    };
    const Case cases[] = {
        {1, {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086}},
        {12345, {21468, 9988, 22117, 3498, 16927}},
    };
    for (const Case& c : cases) {
        RandomStdSeed(c.seed);
        std::vector<int> got;
        for (size_t i = 0; i < c.draws.size(); ++i)
            got.push_back(RandomStdNext());
        EXPECT_EQ(got, c.draws) << c.seed;
    }
    // Every draw stays within 15 bits, and the range is reached at both ends.
    RandomStdSeed(7);
    int lo = RANDOM_STD_MAX, hi = 0;
    for (int i = 0; i < 200000; ++i) {
        int r = RandomStdNext();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, RANDOM_STD_MAX);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, RANDOM_STD_MAX);
    RandomStdSeed(1);
}
