/*
 * Checks the pixel-format tables and the conversion of packed values against known answers. The
 * lookup tables are compared with the output of a separate Python tool and then probed with
 * hand-written rows, while format lookups and conversions run through small case lists that pair
 * an input with its expected result. Misuse is covered as well: a format out of range, or one that
 * is not packed, must raise an assert with a given text.
 */
#include <cstring>

#include "engine/gr/img/imgtest.h"

namespace {

TEST(ImgFmt, TablesEqualTheirFormulasByteForByte) {
    std::string bin = TestRun(std::string(TestPython()) + " " + TestSourceRoot() +
                              "/tools/img_tables.py --bin");
    // memcmp below reads this many bytes from both buffers, so a wrong size has to stop the test
    // here.
    ASSERT_EQ(bin.size(), (1104 + 16 * 256 + 16) * 4u);
    std::vector<uint8_t> ours;
    // Writes each word low byte first, so the comparison does not depend on the byte order of the
    // host.
    auto append = [&](const uint32_t* words, size_t n) {
        for (size_t i = 0; i < n; ++i)
            for (int b = 0; b < 4; ++b)
                ours.push_back(uint8_t(words[i] >> (8 * b)));
    };
    append(g_imgPrecTable, IMG_PREC_ENTRIES);
    append(&g_alphaBlendTable[0][0], 16 * 256);
    append(g_alphaExpandTable, 16);
    EXPECT_EQ(0, std::memcmp(bin.data(), ours.data(), bin.size()));
    // The start-up checks accept them, and the sample rows hold.
    ImgFmtCheckTables();
    const uint32_t up85[] = {0, 8, 16, 24, 33, 41, 49, 57}, dn54[] = {0, 1, 1, 2, 2, 3, 3, 4};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(g_imgPrecTable[IMG_PREC_UP_5_8 + i], up85[i]);
        EXPECT_EQ(g_imgPrecTable[IMG_PREC_DN_5_4 + i], dn54[i]);
    }
    // The two weights of a blend, a and 15 - a, must add back to v exactly, or mixing a value with
    // itself would change it.
    for (int a = 0; a < 16; ++a)
        for (int v = 0; v < 256; ++v)
            EXPECT_EQ(g_alphaBlendTable[a][v] + g_alphaBlendTable[15 - a][v], uint32_t(v));
}

// Masks are listed blue, green, red, alpha. The red mask of 0xFF appears alone twice to show that
// the luminance argument decides between L 8 and no match.
TEST(ImgFmt, FromMasksFindsTheFirstPackedFormat) {
    struct Case {
        ImgMasks masks;
        bool luminance;
        unsigned format;
    } cases[] = {
        {{0xFF, 0xFF00, 0xFF0000, 0}, false, GR_FORMAT_XRGB8888},
        {{0xFF, 0xFF00, 0xFF0000, 0xFF000000}, false, GR_FORMAT_ARGB8888},
        {{0, 0, 0, 0xFF}, false, GR_FORMAT_A8},
        {{0, 0, 0xFF, 0xFF}, true, GR_FORMAT_AL8},
        {{0, 0, 0xFF, 0}, true, GR_FORMAT_L8},
        {{0, 0, 0xFF, 0}, false, GR_FORMATS},
        {{0x1F, 0x7E0, 0xF800, 0}, false, GR_FORMAT_RGB565},
        {{0x1F, 0x3E0, 0x7C00, 0x8000}, false, GR_FORMAT_ARGB1555},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImgFmtFromMasks(c.masks, c.luminance), c.format) << c.format;
}

TEST(ImgFmt, MasksBlocksAndBitCounts) {
    ImgMasks m;
    for (unsigned f : {GR_FORMAT_R32F, GR_FORMAT_P8, GR_FORMAT_DXT5}) {
        ImgFmtGetMasks(&m, f);
        EXPECT_EQ(m.b | m.g | m.r | m.a, 0u) << f;
    }
    ImgFmtGetMasks(&m, GR_FORMAT_VU88);
    EXPECT_TRUE(m.b == 0 && m.g == 0xFF00 && m.r == 0xFF && m.a == 0);
    ImgFmtGetMasks(&m, GR_FORMAT_AL88);
    EXPECT_TRUE(m.r == 0xFF && m.a == 0xFF00);
    Coord2u d;
    ImgFmtGetBlockDims(&d, GR_FORMAT_DXTA);
    EXPECT_TRUE(d.x == 4 && d.y == 4);
    EXPECT_EQ(ImgFmtGetBitCount(GR_FORMAT_DXTA), 4u);
    // Sixteen pixels of 4 bits make 64 bits, the 8 bytes of one block.
    EXPECT_EQ(ImgCalcFormatLevelSize(GR_FORMAT_DXTA, {4, 4}, 0), 8u);
    ImgFmtGetBlockDims(&d, GR_FORMAT_R32F);
    EXPECT_TRUE(d.x == 1 && d.y == 1);
    EXPECT_EQ(ImgFmtGetBitCount(GR_FORMAT_R32F), 32u);
    EXPECT_EQ(std::u16string(ImgFmtGetName(GR_FORMAT_ARGB4444)), u"ARGB 4444");
    EXPECT_EQ(ImgFmtGetAlphaBits(GR_FORMAT_XRGB8888), 8u);
    EXPECT_ASSERT(ImgFmtClassify(GR_FORMATS), "format < GR_FORMATS");
}

// The case of 0x08FFFFFF to 0x1FFF shows that narrowing to 4 bits rounds: alpha 0x08 becomes 1,
// where cutting off the low bits would give 0.
TEST(ImgFmt, ConvertPackedValues) {
    struct Case {
        unsigned dest, source;
        uint32_t value, expect;
    } cases[] = {
        {GR_FORMAT_RGB565, GR_FORMAT_ARGB8888, 0xFF00FF00, 0x07E0},
        {GR_FORMAT_ARGB1555, GR_FORMAT_ARGB8888, 0x7FFFFFFF, 0x7FFF},
        {GR_FORMAT_A8, GR_FORMAT_ARGB8888, 0x80123456, 0x80},
        {GR_FORMAT_L8, GR_FORMAT_ARGB8888, 0xFF306090, 0x60},  // plain average
        {GR_FORMAT_ARGB8888, GR_FORMAT_L8, 0x42, 0xFF424242},
        {GR_FORMAT_ARGB8888, GR_FORMAT_A8, 0x42, 0x42FFFFFF},
        {GR_FORMAT_ARGB8888, GR_FORMAT_AL8, 0x42, 0x42424242},
        {GR_FORMAT_AL8, GR_FORMAT_ARGB8888, 0x00306090, 0x60},
        {GR_FORMAT_ARGB4444, GR_FORMAT_ARGB8888, 0x08FFFFFF, 0x1FFF},
        {GR_FORMAT_ARGB8888, GR_FORMAT_RGB565, 0xF800, 0xFFFF0000},
        {GR_FORMAT_AL44, GR_FORMAT_AL88, 0x80FF, 0x8F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImgConvertPacked(c.dest, c.source, c.value), c.expect)
            << c.dest << " <- " << c.source << " " << std::hex << c.value;
    EXPECT_ASSERT(ImgConvertPacked(GR_FORMAT_DXT1, GR_FORMAT_ARGB8888, 0),
                  "s_flags[destFormat] & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)");
    EXPECT_ASSERT(ImgConvertPacked(GR_FORMAT_ARGB8888, GR_FORMAT_P8, 0),
                  "s_flags[sourceFormat] & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)");
}

}  // namespace
