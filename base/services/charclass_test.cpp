/*
 * Checks the classifiers against expectations stated separately from their tables. Letters are
 * tried at range boundaries, while case mapping and range lookup are swept over all 65536 units.
 * The ideograph table is checked by rules between its bits and by totals for each set, then by a
 * few known characters. Those characters matter because totals alone would not notice two entries
 * being swapped.
 */
#include "base/services/charclass.h"

#include "testing/testing.h"

TEST(RtlCharClass, Letters) {
    // Both ends of every letter range, and the units just outside them.
    const char16_t letters[] = {u'A',   u'Z',   u'a',   u'z',   0x00C0, 0x00D7, 0x00F7, 0x017F,
                                0x0391, 0x045F, 0x3041, 0x3094, 0x30A1, 0x30FE, 0x3105, 0x3129,
                                0x3131, 0x318E, 0x4E00, 0x9FA5, 0xAC00, 0xD7A3, 0xF900, 0xFA6A,
                                0xFF21, 0xFF3A, 0xFF41, 0xFF5A};
    // 0xD800 and 0xF8FF are the two ends of the gap between Hangul and the compatibility
    // ideographs. 0xFFFF lies above the last range, so the scan runs out instead of stopping
    // early.
    const char16_t others[] = {0,      u'0',   u'9',   u' ',   u'@',   u'[',   u'`',   u'{',
                               0x007F, 0x00BF, 0x0180, 0x0390, 0x0460, 0x3040, 0x3095, 0x30A0,
                               0x30FF, 0x3104, 0x312A, 0x3130, 0x318F, 0x4DFF, 0x9FA6, 0xABFF,
                               0xD7A4, 0xD800, 0xF8FF, 0xFA6B, 0xFF20, 0xFF3B, 0xFF40, 0xFF5B,
                               0xFFFF};
    for (char16_t c : letters)
        EXPECT_TRUE(CharIsLetter(c)) << std::hex << unsigned(c);
    for (char16_t c : others)
        EXPECT_FALSE(CharIsLetter(c)) << std::hex << unsigned(c);
}

TEST(RtlCharClass, AsciiCase) {
    // The counter is wider than char16_t, which would wrap from 0xFFFF to 0 and never end the
    // loop.
    for (unsigned c = 0; c < 0x10000; ++c) {
        // Accented and fullwidth letters must come back unchanged, although CharIsLetter accepts
        // them.
        char16_t lower = c >= 'A' && c <= 'Z' ? char16_t(c + 32) : char16_t(c);
        char16_t upper = c >= 'a' && c <= 'z' ? char16_t(c - 32) : char16_t(c);
        ASSERT_EQ(CharToLowerAscii(char16_t(c)), lower) << c;
        ASSERT_EQ(CharToUpperAscii(char16_t(c)), upper) << c;
    }
}

TEST(RtlCharClass, RangesOverEveryUnit) {
    // A second copy of the table in charclass.cpp: a deliberate change to a range has to be made
    // in both, and the indices are part of what is checked.
    const struct {
        char16_t first, last;
    } ranges[CHAR_RANGES] = {
        {0x0000, 0x001F}, {0x0020, 0x007E}, {0x00A1, 0x017F}, {0x0391, 0x045F}, {0x2010, 0x20B5},
        {0x2100, 0x266A}, {0x3000, 0x301F}, {0x3041, 0x3094}, {0x30A1, 0x30FE}, {0x3105, 0x3129},
        {0x3131, 0x318E}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3}, {0xF900, 0xFA6A}, {0xFF01, 0xFF64},
        {0xFF65, 0xFF9F}, {0xFFE0, 0xFFE6},
    };
    for (unsigned c = 0; c < 0x10000; ++c) {
        int expected = -1;
        // This scan does not depend on the order of the ranges, unlike the bisection it checks.
        for (unsigned i = 0; i < CHAR_RANGES; ++i) {
            if (c >= ranges[i].first && c <= ranges[i].last)
                expected = int(i);
        }
        ASSERT_EQ(CharFindRange(char16_t(c)), expected) << std::hex << c;
    }
    EXPECT_EQ(CharFindRange(u' '), 1);
    EXPECT_EQ(CharFindRange(0x00A1), 2);
    // 0x0080 and 0x00A0 lie in the gap between ranges 1 and 2, which runs from 0x007F to 0x00A0.
    EXPECT_EQ(CharFindRange(0x0080), -1);
    EXPECT_EQ(CharFindRange(0x00A0), -1);
    EXPECT_EQ(CharFindRange(0xFFE6), 16);
}

TEST(RtlCharClass, IdeographClassesFollowTheCharacterSets) {
    // Sizes of the sets within U+4E00-U+9FA5: GB 2312 has 6763 hanzi, JIS X
    // 0208 2965 kanji in level 1 and 3390 in level 2, Big5 13053 hanzi less
    // its two duplicates, KS X 1001 4888 hanja less 268 compatibility forms.
    unsigned counts[8] = {};
    for (unsigned c = CHAR_CJK_FIRST; c <= CHAR_CJK_LAST; ++c) {
        unsigned cls = CharGetCjkClass(char16_t(c));
        // Exactly one of these two bits must be set. Every ideograph therefore has a nonzero
        // class, and 0 is left to mean a unit outside the block.
        ASSERT_EQ(!(cls & CHAR_CJK_GB2312), !!(cls & CHAR_CJK_NOT_GB2312)) << std::hex << c;
        ASSERT_FALSE(cls & ~0xDDu) << std::hex << c;  // bits 1 and 5 are never set
        ASSERT_FALSE((cls & CHAR_CJK_JIS_LEVEL1) && (cls & CHAR_CJK_JIS_LEVEL2));
        for (unsigned bit = 0; bit < 8; ++bit)
            counts[bit] += cls >> bit & 1;
    }
    // The totals follow from the set sizes above: 4888 - 268 = 4620 here, and 13053 - 2 = 13051
    // for bit 4.
    EXPECT_EQ(counts[0], 4620u);
    EXPECT_EQ(counts[2], 2965u);
    EXPECT_EQ(counts[3], 3390u);
    EXPECT_EQ(counts[4], 13051u);
    EXPECT_EQ(counts[6], 6763u);
    // 0x4E00 to 0x9FA5 inclusive is 20902 units, and those outside GB 2312 are the remainder.
    EXPECT_EQ(counts[7], 20902u - 6763u);

    const struct {
        char16_t c;
        unsigned cls;
    } known[] = {
        {u'一', CHAR_CJK_GB2312 | CHAR_CJK_BIG5 | CHAR_CJK_JIS_LEVEL1 | CHAR_CJK_KSX1001},
        {u'们', CHAR_CJK_GB2312},  // simplified only
        {u'們', CHAR_CJK_NOT_GB2312 | CHAR_CJK_BIG5 | CHAR_CJK_JIS_LEVEL2 | CHAR_CJK_KSX1001},
        {u'国', CHAR_CJK_GB2312 | CHAR_CJK_JIS_LEVEL1},
        {u'國', CHAR_CJK_NOT_GB2312 | CHAR_CJK_BIG5 | CHAR_CJK_JIS_LEVEL2 | CHAR_CJK_KSX1001},
        {u'亜', CHAR_CJK_NOT_GB2312 | CHAR_CJK_JIS_LEVEL1},  // Japanese form only
        {0x9FA5, CHAR_CJK_NOT_GB2312},
    };
    for (const auto& k : known)
        EXPECT_EQ(CharGetCjkClass(k.c), k.cls) << std::hex << unsigned(k.c);
    // Includes both neighbours of the block. 0xF900 counts as a letter but lies outside the block,
    // so it has no class.
    for (char16_t c : {char16_t(0), char16_t(u'A'), char16_t(0x4DFF), char16_t(0x9FA6),
                       char16_t(0xF900), char16_t(0xFFFF)})
        EXPECT_EQ(CharGetCjkClass(c), 0u) << std::hex << unsigned(c);
}
