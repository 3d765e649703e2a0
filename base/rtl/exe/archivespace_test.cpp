#include "base/rtl/exe/archivespace.h"

#include <vector>

#include "testing/testing.h"

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

Ranges Free(const CArchiveSpace& s) {
    Ranges out;
    s.ForEachFree([&](uint64_t offset, uint64_t bytes) { out.push_back({offset, bytes}); });
    return out;
}

// `blocks` pieces of one 512-byte block each, from offset 0 up.
CArchiveSpace Filled(unsigned blocks) {
    CArchiveSpace s(512);
    for (unsigned i = 0; i < blocks; ++i)
        EXPECT_EQ(s.Alloc(1 + i % 512), i * 512u);
    return s;
}

}  // namespace

TEST(ArcSpace, BestFitAndMerging) {
    CArchiveSpace s = Filled(10);
    // Free blocks 1, 3-4 and 6-8: released at once they merge with neighbours only.
    for (unsigned b : {1u, 3u, 4u, 6u, 8u, 7u})
        s.Release(b * 512, 512);
    EXPECT_EQ(Free(s), (Ranges{{512, 512}, {1536, 1024}, {3072, 1536}}));
    // The smallest range that holds the piece; the remainder stays free.
    EXPECT_EQ(s.Alloc(600), 1536u);
    EXPECT_EQ(Free(s), (Ranges{{512, 512}, {3072, 1536}}));
    EXPECT_EQ(s.Alloc(512), 512u);
    EXPECT_EQ(s.Alloc(2000), 5120u);  // nothing holds 4 blocks: the end of data
    EXPECT_EQ(s.EndOfData(), 7168u);
    EXPECT_EQ(s.Alloc(1), 3072u);
}

TEST(ArcSpace, ReleasingTheTailShrinksTheEndOfData) {
    CArchiveSpace s = Filled(6);
    s.Release(3 * 512, 1024);  // blocks 3-4 free
    EXPECT_EQ(s.EndOfData(), 3072u);
    s.Release(5 * 512, 512);   // the last block takes the free range below with it
    EXPECT_EQ(s.EndOfData(), 1536u);
    EXPECT_TRUE(Free(s).empty());
}

// Space given up waits for the flush after the one that starts next; a
// failed flush keeps it waiting.
TEST(ArcSpace, FreedSpaceWaitsForADurableFlush) {
    CArchiveSpace s = Filled(4);
    s.FreeLater(512, 100);
    EXPECT_EQ(s.Alloc(512), 2048u);  // not block 1
    s.FlushBegin();
    s.FreeLater(1024, 512);
    s.FlushEnd(false);
    EXPECT_EQ(s.Pending().Count(), 2u);
    EXPECT_TRUE(Free(s).empty());
    s.FlushBegin();
    s.FlushEnd(true);
    EXPECT_EQ(Free(s), (Ranges{{512, 1024}}));
    EXPECT_EQ(s.Pending().Count(), 0u);

    s.FreeLater(0, 512);
    s.CancelLastFree(0, 512);
    EXPECT_EQ(s.Pending().Count(), 0u);
}
