#include "base/rtl/bitarray.h"

#include <random>
#include <set>

#include "testing/testing.h"

TEST(RtlBitArray, SetAndClearKeepNoTrailingZeroWords) {
    CBitArray b;
    EXPECT_EQ(b.FindSet(0, ~0u), -1);
    b.Set(70);
    EXPECT_EQ(b.Count(), 3u);
    EXPECT_EQ(b[0], 0u);
    EXPECT_TRUE(b.BitTest(70));
    EXPECT_FALSE(b.BitTest(69));
    EXPECT_FALSE(b.BitTest(5000));  // beyond the words
    b.Set(3);
    b.ClearBit(70);
    EXPECT_EQ(b.Count(), 1u);  // trailing zero words go, not just the last one
    b.ClearBit(3);
    EXPECT_EQ(b.Count(), 0u);
    b.ClearBit(1000);  // beyond the words: nothing
    EXPECT_EQ(b.Count(), 0u);
    b.Set(40);
    b.Set(100);
    b.ClearBit(40);  // not the last word: the zero word stays
    EXPECT_EQ(b.Count(), 4u);
}

TEST(RtlBitArray, SetBitsAcrossWords) {
    CBitArray b;
    b.SetBits(30, 4, 0xF);
    ASSERT_EQ(b.Count(), 2u);
    EXPECT_EQ(b[0], 0xC0000000u);
    EXPECT_EQ(b[1], 0x3u);
    b.SetBits(31, 2, 0x1);  // overwrites, clearing bit 32
    EXPECT_EQ(b[0], 0xC0000000u);
    EXPECT_EQ(b[1], 0x2u);
    b.SetBits(32, 32, 0);  // zeros in the last word: it goes
    EXPECT_EQ(b.Count(), 1u);
    b.SetBits(64, 32, 0xFFFFFFFF);
    EXPECT_EQ(b.Count(), 3u);
    EXPECT_EQ(b[2], 0xFFFFFFFFu);
    b.SetBits(0, 8, 0);  // zero below the top: nothing is trimmed
    EXPECT_EQ(b.Count(), 3u);
    EXPECT_ASSERT(b.SetBits(0, 4, 0x10), "(count == 8 * sizeof(value)) || !(value >> count)");
    EXPECT_ASSERT(b.SetBits(0, 33, 0), "count <= 8 * sizeof(unsigned)");
}

TEST(RtlBitArray, SetBytesReplacesTheSet) {
    CBitArray b;
    for (unsigned i = 0; i < 96; ++i)
        b.Set(i);
    const uint8_t image[] = {0x01, 0x00, 0x00, 0x80, 0x02};
    b.SetBytes(image, 5);
    ASSERT_EQ(b.Count(), 2u);
    EXPECT_EQ(b[0], 0x80000001u);
    EXPECT_EQ(b[1], 0x2u);  // the old bits above the image are gone
    const uint8_t zeros[] = {0, 0, 0, 0, 0};
    b.SetBytes(zeros, 5);
    EXPECT_EQ(b.Count(), 0u);
    b.SetBytes(nullptr, 0);
    EXPECT_EQ(b.Count(), 0u);
}

TEST(RtlBitArray, OrAndTrim) {
    CBitArray a, b;
    a.Set(1);
    b.Set(33);
    b.Set(200);
    a.Or(b);
    EXPECT_EQ(a.Count(), 7u);
    EXPECT_TRUE(a.BitTest(1) && a.BitTest(33) && a.BitTest(200));
    a.Trim(5);  // words 2-4 are zero: only two stay
    EXPECT_EQ(a.Count(), 2u);
    EXPECT_ASSERT(a.Trim(3), "n <= Count()");
}

TEST(RtlBitArray, FindEnumeratesInOrder) {
    std::mt19937 rng(7);
    CBitArray b;
    std::set<unsigned> bits;
    for (int i = 0; i < 300; ++i) {
        unsigned bit = rng() % 2000;
        b.Set(bit);
        bits.insert(bit);
    }
    // The callers' walk: continue after each found bit.
    std::set<unsigned> found;
    for (int i = b.FindSet(0, ~0u); i >= 0;) {
        found.insert(unsigned(i));
        unsigned next = unsigned(i) + 1;
        i = b.FindSet(next / 32, ~0u << (next % 32));
    }
    EXPECT_EQ(found, bits);
    unsigned clear = 0;
    while (bits.count(clear))
        ++clear;
    EXPECT_EQ(b.FindClear(0, ~0u), int(clear));

    CBitArray full;
    full.SetBits(0, 32, 0xFFFFFFFF);
    full.SetBits(32, 32, 0xFFFFFFFF);
    EXPECT_EQ(full.FindClear(0, ~0u), -1);  // only stored words are searched
    EXPECT_EQ(full.FindSet(1, 0xF0), 36);   // first word limited to the mask
    EXPECT_EQ(full.FindSet(0, 0), 32);      // an empty first mask skips that word
    EXPECT_EQ(full.FindSet(2, ~0u), -1);
}
