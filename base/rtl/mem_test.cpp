/*
 * Checks the copy order of MemCopyWords on overlapping ranges in both directions, and that a zero
 * count touches nothing.
 */
#include "base/rtl/mem.h"

#include "testing/testing.h"

TEST(RtlMem, CopyWordsGoesUpwards) {
    uint32_t w[5] = {1, 2, 3, 4, 5};
    MemCopyWords(w + 1, w, 4);  // each word copied is the one just written
    for (uint32_t v : w)
        EXPECT_EQ(v, 1u);
    uint32_t d[5] = {1, 2, 3, 4, 5};
    MemCopyWords(d, d + 1, 4);
    // The last word is only read, so 5 appears twice.
    const uint32_t shifted[5] = {2, 3, 4, 5, 5};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d[i], shifted[i]);
    MemCopyWords(nullptr, nullptr, 0);
    uint32_t e[2] = {7, 8};
    MemCopyWords(e, d, 0);
    EXPECT_EQ(e[0], 7u);
}
