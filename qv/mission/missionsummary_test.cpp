/*
 * Checks the summary blob code against reference cases from a text file and against one record
 * with oversized fields. The file's cases drive both directions: every blob is decoded and
 * compared with its expected words, and the accepted version-6 ones are also encoded again from
 * those words and compared byte for byte. The last test needs no file and covers field widths and
 * too-short input.
 */
#include "qv/mission/missionsummary.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv/mission/missioncli.h"
#include "testing/testing.h"

namespace {

// The 28 words stand in the member order of MissionCharSummary, as the tests copy them to and from
// the record with memcpy.
struct SummaryCase {
    std::string name;
    std::vector<uint8_t> blob;
    bool ok = false, upgraded = false;
    uint32_t words[28] = {};
};

// The blobs written with Python's struct from the layouts alone
// (tools/charsummary_ref.py), and what each must decode to.
std::vector<SummaryCase> ReadSummaryCases() {
    std::ifstream in(TestDataPath("qv/mission/testdata/charsummary.txt"));
    std::vector<SummaryCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SummaryCase c;
        std::string hex;
        int ok, upgraded;
        fields >> c.name >> hex >> ok >> upgraded;
        // Takes whole digit pairs only, so a one-character token stands for an empty blob.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            c.blob.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        c.ok = ok != 0;
        c.upgraded = upgraded != 0;
        // All 28 words must be present, even for a blob that is to be refused, or the line is
        // reported as unreadable.
        for (uint32_t& w : c.words)
            fields >> std::hex >> w;
        if (fields.fail())
            ADD_FAILURE() << "unreadable case line: " << line;
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace

TEST(MisSummary, BlobsOfEveryVersionDecodeToTheirRecords) {
    const std::vector<SummaryCase> cases = ReadSummaryCases();
    ASSERT_GE(cases.size(), 20u);
    for (const SummaryCase& c : cases) {
        MissionCharSummary s;
        // A nonzero fill exposes any word the decoder leaves unset, unused entries included.
        std::memset(&s, 0xA5, sizeof s);
        // Starts as the opposite of the expected value, so the decoder has to write it, on refusal
        // too.
        bool upgraded = !c.upgraded;
        const bool ok = MissionCliDecodeCharSummary(unsigned(c.blob.size()), c.blob.data(), &s,
                                                    &upgraded);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(upgraded, c.upgraded) << c.name;
        if (!ok || !c.ok)
            continue;
        uint32_t words[28];
        std::memcpy(words, &s, sizeof words);
        for (unsigned i = 0; i < 28; ++i)
            EXPECT_EQ(words[i], c.words[i]) << c.name << " word " << i;
    }
}

TEST(MisSummary, TheEncoderWritesTheVersion6BlobsByteForByte) {
    unsigned seen = 0;
    for (const SummaryCase& c : ReadSummaryCases()) {
        // ok is tested first, which keeps blob[0] from being read on a refused, possibly empty
        // blob. blob[0] is the low byte of the version.
        if (!c.ok || c.blob[0] != MISSION_SUMMARY_VERSION)
            continue;
        MissionCharSummary s;
        std::memcpy(&s, c.words, sizeof s);
        CArray<uint8_t> out;
        out.Add(0xEE);  // the blob is appended
        MissionCliEncodeCharSummary(s, &out);
        // Stops the test on a wrong size, before memcmp could run past the output.
        ASSERT_EQ(out.Count(), c.blob.size() + 1) << c.name;
        EXPECT_EQ(out[0], 0xEE);
        EXPECT_EQ(std::memcmp(out.Ptr() + 1, c.blob.data(), c.blob.size()), 0) << c.name;
        ++seen;
    }
    // Without this the test would pass if the file held no version-6 case.
    EXPECT_GE(seen, 2u);
}

TEST(MisSummary, FieldsAreCutToTheirWidthsOnTheWayThrough) {
    MissionCharSummary s{};
    s.wordA = 0xFFFFFFFF;
    s.fieldB = 0x1F;   // 4 bits
    s.fieldD = 0x3F;   // 5 bits
    s.fieldE = 0x12345;  // 16 bits
    s.flagG = 3;
    s.fieldH = 0x13;
    s.flagI = 2;
    s.count = 1;
    s.first[0] = 0x1FFFF;
    s.second[0] = 0x10002;
    s.third[0] = 0x1FF;
    CArray<uint8_t> blob;
    MissionSummaryEncode(s, &blob);
    // One entry: 37 + 5 = 42 bytes.
    ASSERT_EQ(blob.Count(), MISSION_SUMMARY_HEADER_BYTES + 5);
    MissionCharSummary back;
    bool upgraded = true;
    ASSERT_TRUE(MissionSummaryDecode(blob.Count(), blob.Ptr(), &back, &upgraded));
    EXPECT_FALSE(upgraded);
    EXPECT_EQ(back.wordA, 0xFFFFFFFFu);
    EXPECT_EQ(back.fieldB, 0xFu);
    EXPECT_EQ(back.fieldD, 0x1Fu);
    EXPECT_EQ(back.fieldE, 0x2345u);
    EXPECT_EQ(back.flagG, 1u);
    EXPECT_EQ(back.fieldH, 0x3u);
    // The input 2 has a clear lowest bit. Field H's extra bit, from 0x13, would land on bit 14 if
    // unmasked, so this 0 checks H's cut as well.
    EXPECT_EQ(back.flagI, 0u);
    EXPECT_EQ(back.first[0], 0xFFFFu);
    EXPECT_EQ(back.second[0], 0x2u);
    EXPECT_EQ(back.third[0], 0xFFu);
    // One byte cannot hold the version.
    EXPECT_FALSE(MissionSummaryDecode(1, blob.Ptr(), &back, &upgraded));
    EXPECT_FALSE(MissionSummaryDecode(0, nullptr, &back, &upgraded));
}
