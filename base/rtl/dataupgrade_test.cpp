#include "base/rtl/dataupgrade.h"

#include <vector>

#include "testing/testing.h"

namespace {

struct Chain {
    unsigned failAt = ~0u;  // the step whose converter returns false
    unsigned calls = 0;
    bool sawDirtyOutput = false;
};

// Version v + 1 of a record is version v with the byte 0x10 + v appended;
// a failing step scribbles into its output first, as a half-done conversion
// would.
bool Step(unsigned version, unsigned bytes, const void* data, void* userData,
          CArray<uint8_t>* output) {
    Chain* chain = static_cast<Chain*>(userData);
    ++chain->calls;
    if (output->Count())
        chain->sawDirtyOutput = true;
    output->Append(static_cast<const uint8_t*>(data), bytes);
    if (version == chain->failAt) {
        output->Add(0xEE);
        return false;
    }
    output->Add(uint8_t(0x10 + version));
    return true;
}

template <unsigned V>
bool StepV(unsigned bytes, const void* data, void* userData, CArray<uint8_t>* output) {
    return Step(V, bytes, data, userData, output);
}

const DataUpgradeProc kChain[] = {StepV<0>, StepV<1>, StepV<2>, StepV<3>, nullptr, StepV<5>};

std::vector<uint8_t> Bytes(const CArray<uint8_t>& a) { return std::vector<uint8_t>(a.begin(), a.end()); }

}  // namespace

TEST(RtlDataUpgrade, StepsFailuresAndGaps) {
    struct Case {
        unsigned start, target, failAt;
        unsigned reached;
        std::vector<uint8_t> tail;  // what the steps added to the input
    };
    const Case cases[] = {
        {1, 1, ~0u, 1, {}},                        // nothing to do: a copy
        {3, 1, ~0u, 3, {}},                        // newer than wanted: a copy
        {0, 1, ~0u, 1, {0x10}},                    // one step: via the temporary array
        {0, 2, ~0u, 2, {0x10, 0x11}},              // two: straight into the output
        {0, 4, ~0u, 4, {0x10, 0x11, 0x12, 0x13}},  // four
        {1, 4, ~0u, 4, {0x11, 0x12, 0x13}},        // three
        {0, 4, 0, 0, {}},                          // the first step fails
        {0, 4, 1, 1, {0x10}},                      // fails writing the output
        {0, 4, 2, 2, {0x10, 0x11}},                // fails writing the temporary
        {2, 6, ~0u, 4, {0x12, 0x13}},              // stops at the missing step 4
        {5, 6, ~0u, 6, {0x15}},                    // a step above the gap
    };
    const std::vector<uint8_t> input = {0xA0, 0xA1, 0xA2};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " -> " << c.target << " failing at " << c.failAt);
        Chain chain;
        chain.failAt = c.failAt;
        CArray<uint8_t> out;
        out.Add(0x55);  // stale contents are replaced
        unsigned reached = DataUpgradeVersion(unsigned(input.size()), input.data(), c.start,
                                              c.target, kChain, &chain, &out);
        EXPECT_EQ(reached, c.reached);
        std::vector<uint8_t> expected = input;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(Bytes(out), expected);
        EXPECT_FALSE(chain.sawDirtyOutput);
    }
}

TEST(RtlDataUpgrade, UpgradesTheOutputsOwnContents) {
    for (unsigned target : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(target);
        Chain chain;
        CArray<uint8_t> buf;
        for (uint8_t b : {1, 2, 3, 4, 5})
            buf.Add(b);
        unsigned reached = DataUpgradeVersion(buf.Count(), buf.Ptr(), 0, target, kChain, &chain, &buf);
        EXPECT_EQ(reached, target);
        std::vector<uint8_t> expected = {1, 2, 3, 4, 5};
        for (unsigned v = 0; v < target; ++v)
            expected.push_back(uint8_t(0x10 + v));
        EXPECT_EQ(Bytes(buf), expected);
    }
    // No step, and the input is the tail of the output: it moves to the front.
    CArray<uint8_t> buf;
    for (uint8_t b : {9, 8, 7, 6})
        buf.Add(b);
    EXPECT_EQ(DataUpgradeVersion(2, buf.Ptr() + 2, 3, 3, kChain, nullptr, &buf), 3u);
    EXPECT_EQ(Bytes(buf), (std::vector<uint8_t>{7, 6}));
}

TEST(RtlDataUpgrade, EmptyRecord) {
    Chain chain;
    CArray<uint8_t> out;
    out.Add(1);
    EXPECT_EQ(DataUpgradeVersion(0, nullptr, 1, 1, kChain, &chain, &out), 1u);
    EXPECT_EQ(out.Count(), 0u);
    EXPECT_EQ(DataUpgradeVersion(0, nullptr, 0, 1, kChain, &chain, &out), 1u);
    EXPECT_EQ(Bytes(out), std::vector<uint8_t>{0x10});
}
