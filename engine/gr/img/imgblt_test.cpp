/*
 * Checks the blitter registry, the choice between one and two passes, and both blit drivers on
 * images small enough for the expected bytes to be written out. Pixels and blocks are given as
 * little-endian words, run through ImgBlt or ImgBltRect, and compared as bytes or after decoding.
 * The first half covers conversions, block decoding, block encoding and direct block transcoding,
 * followed by blending of pixels and blocks. The last part paints whole level chains and checks
 * which levels a rectangle copy takes from the source and which it rebuilds from the destination.
 */
#include <cstring>

#include "engine/gr/img/imgtest.h"

namespace {

// Converts one row of pixels given as bytes; returns the destination bytes.
std::vector<uint8_t> Convert(unsigned dest, unsigned source, const std::vector<uint8_t>& in,
                             uint32_t width, const uint32_t* palette = nullptr,
                             unsigned* passes = nullptr, uint32_t flags = 0) {
    TestImage s(source, {width, 1}, 1), d(dest, {width, 1}, 1);
    s.Fill(0, in);
    if (palette) {
        // Each image has palette storage of its own, 256 entries of 4 bytes. P 8 to P 8 through
        // this helper therefore passes two different pointers and counts as a change of palette,
        // even with equal contents.
        if (s.Palette())
            MemCopy(s.Palette(), palette, 1024);
        if (d.Palette())
            MemCopy(d.Palette(), palette, 1024);
    }
    ImgBlt(d.Bits(), d.Palette(), dest, nullptr, s.Bits(), s.Palette(), source, nullptr,
           {width, 1}, 1, flags, passes);
    return d.Bytes(0);
}

// Lowest byte first, the order of these formats in memory: an ARGB 8888 word lies there as blue,
// green, red, alpha.
std::vector<uint8_t> Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
std::vector<uint8_t> Le16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> FloatBytes(float f) {
    uint32_t bits;
    // Copies the float's bit pattern, since R 32F pixels are compared and stored as raw bytes.
    std::memcpy(&bits, &f, 4);
    return Le32(bits);
}

TEST(ImgBlt, RegistryHoldsEveryBlitter) {
    // An exact count, so adding or dropping a registration must be matched here. It also has to
    // stay within the pool's 160 slots.
    EXPECT_EQ(ImgBltRegisteredCount(), 154u);
    // The three checks per format are what the two-pass route rests on. Each format can be copied
    // onto itself and can reach ARGB 8888, and each but R 32F can be reached from it. With flags
    // 0, any pair whose destination is not R 32F thus has a route.
    for (unsigned f = 0; f < GR_FORMATS; ++f) {
        EXPECT_TRUE(ImgBltFind(f, f, 0)) << f;
        EXPECT_TRUE(ImgBltFind(GR_FORMAT_ARGB8888, f, 0) || f == GR_FORMAT_ARGB8888) << f;
        EXPECT_EQ(ImgBltFind(f, GR_FORMAT_ARGB8888, 0) != nullptr, f != GR_FORMAT_R32F) << f;
    }
    EXPECT_FALSE(ImgBltFind(GR_FORMAT_R32F, GR_FORMAT_ARGB8888, 0));
    EXPECT_TRUE(ImgBltFind(GR_FORMAT_DXT1, GR_FORMAT_ARGB8888, GR_BLT_PRESERVE_DEST_ALPHA));
}

TEST(ImgBlt, PassCounts) {
    unsigned passes = 0;
    // passes starts at 0, a value the driver does not report, so the checks also show that it was
    // written.
    Convert(GR_FORMAT_DXT1, GR_FORMAT_ARGB8888, std::vector<uint8_t>(16), 4, nullptr, &passes);
    EXPECT_EQ(passes, 1u);
    Convert(GR_FORMAT_RGB565, GR_FORMAT_ARGB4444, Le16(0xF00F), 1, nullptr, &passes);
    EXPECT_EQ(passes, 2u);
    // P 8 to P 8: one copy with one palette, two passes with two.
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | uint32_t(i) * 0x010101u;
    TestImage s(GR_FORMAT_P8, {1, 1}, 1), d(GR_FORMAT_P8, {1, 1}, 1);
    MemCopy(s.Palette(), palette, 1024);
    s.Level(0)[0] = 0;
    // The source's palette is handed in for both sides. Equal pointers select the plain index
    // copy.
    ImgBlt(d.Bits(), s.Palette(), GR_FORMAT_P8, nullptr, s.Bits(), s.Palette(), GR_FORMAT_P8,
           nullptr, {1, 1}, 1, 0, &passes);
    EXPECT_EQ(passes, 1u);
    // Reversing the greys puts black at index 255. Index 0 has to become 255 for the picture to
    // stay black, which a mere index copy would get wrong.
    for (int i = 0; i < 256; ++i)
        d.Palette()[i] = palette[255 - i];
    ImgBlt(d.Bits(), d.Palette(), GR_FORMAT_P8, nullptr, s.Bits(), s.Palette(), GR_FORMAT_P8,
           nullptr, {1, 1}, 1, 0, &passes);
    EXPECT_EQ(passes, 2u);
    EXPECT_EQ(d.Level(0)[0], 255);  // black in the reversed palette
    const CImgBlitter *one, *two;
    // RGB 565 does reach ARGB 8888, so the first pass is found and the assert comes from the
    // second: nothing leads from ARGB 8888 to R 32F.
    EXPECT_ASSERT(ImgBltFindPasses(GR_FORMAT_R32F, GR_FORMAT_RGB565, 0, true, &one, &two),
                  "*passTwo");
    // No blitter has this key with flags 5. The fallback then finds the ARGB 8888 copy as pass one
    // and repeats the failed search as pass two.
    EXPECT_ASSERT(ImgBltFindPasses(GR_FORMAT_DXT5, GR_FORMAT_ARGB8888, 5, true, &one, &two),
                  "*passTwo");
    // The same flags are registered from DXT5 to DXT5, which shows that a flag value is valid only
    // for particular format pairs.
    ImgBltFindPasses(GR_FORMAT_DXT5, GR_FORMAT_DXT5, 5, true, &one, &two);
    EXPECT_EQ(one, ImgBltFind(GR_FORMAT_DXT5, GR_FORMAT_DXT5, 5));
    EXPECT_EQ(two, nullptr);
    // P 8 onto P 8 with blending is the direct blend, even between palettes.
    ImgBltFindPasses(GR_FORMAT_P8, GR_FORMAT_P8, GR_BLT_BLEND, false, &one, &two);
    EXPECT_EQ(one, ImgBltFind(GR_FORMAT_P8, GR_FORMAT_P8, GR_BLT_BLEND));
    EXPECT_EQ(two, nullptr);
}

TEST(ImgBlt, FullChainOfAWideImageConverts) {
    // 4096 x 1 has 13 levels; every level converts in one call.
    TestImage s(GR_FORMAT_RGB565, {4096, 1}), d(GR_FORMAT_ARGB8888, {4096, 1});
    // 4096 is 2^12, so the width takes 12 halvings to reach 1, which makes 13 levels. The height
    // is 1 throughout.
    ASSERT_EQ(s.Levels(), 13u);
    for (unsigned n = 0; n < 13; ++n)
        MemSet(s.Level(n), 0xFF, s.Size(n));
    ImgBlt(d.Bits(), nullptr, GR_FORMAT_ARGB8888, nullptr, s.Bits(), nullptr, GR_FORMAT_RGB565,
           nullptr, {4096, 1}, 13, 0, nullptr);
    // The single pixel of the last level and the far end of the first: a chain cut short or a row
    // converted only in part would leave one of them unset.
    EXPECT_EQ(d.Pixel32(12, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(d.Pixel32(0, 4095, 0), 0xFFFFFFFFu);
}

// The cases pin down rounding and weights. Alpha 0x7F gives a 1-bit alpha of 0 and 0x80 gives 1.
// For ARGB 4444, alpha 0x08 becomes 1 and 0x7F becomes 8, where plain truncation would give 0 and
// 7. Full red, green and blue turn into greys 56, 181 and 18, which add up to white's 255.
TEST(ImgBlt, PlainConversions) {
    // Floats are scaled by 255 and cut off: 0.5 gives 127 = 0x7F. For 1.5 the expected 0x7E is the
    // low byte of 382 = 0x17E. VU 88 bytes are signed and offset by 128, so 0x7F becomes 255 and
    // 0x81, which is -127, becomes 1. A 4-bit value is widened by repeating it, so AL 44's 0x5A
    // gives alpha 0x55 and grey 0xAA.
    struct Case {
        unsigned dest, source;
        // Both sides are byte lists, because the pixel sizes in the table range from one byte to
        // four.
        std::vector<uint8_t> in, out;
    } cases[] = {
        {GR_FORMAT_ARGB8888, GR_FORMAT_ARGB1555, Le16(0x8000), Le32(0xFF000000)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_ARGB1555, Le16(0x7FFF), Le32(0x00FFFFFF)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_RGB565, Le16(0xF800), Le32(0xFFFF0000)},
        {GR_FORMAT_RGB565, GR_FORMAT_ARGB8888, Le32(0xFFFF0000), Le16(0xF800)},
        {GR_FORMAT_ARGB1555, GR_FORMAT_ARGB8888, Le32(0x7FFFFFFF), Le16(0x7FFF)},
        {GR_FORMAT_ARGB1555, GR_FORMAT_ARGB8888, Le32(0x80000000), Le16(0x8000)},
        {GR_FORMAT_ARGB4444, GR_FORMAT_ARGB8888, Le32(0x08000000), Le16(0x1000)},
        {GR_FORMAT_ARGB4444, GR_FORMAT_ARGB8888, Le32(0x7F000000), Le16(0x8000)},
        {GR_FORMAT_L8, GR_FORMAT_ARGB8888, Le32(0xFFFFFFFF), {255}},
        {GR_FORMAT_L8, GR_FORMAT_ARGB8888, Le32(0xFF00FF00), {181}},
        {GR_FORMAT_AL8, GR_FORMAT_ARGB8888, Le32(0x00FF0000), {56}},
        {GR_FORMAT_L8, GR_FORMAT_ARGB8888, Le32(0xFF0000FF), {18}},
        {GR_FORMAT_ARGB8888, GR_FORMAT_VU88, {0x00, 0x00}, Le32(0xFF8080FF)},
        {GR_FORMAT_VU88, GR_FORMAT_ARGB8888, Le32(0xFF8080FF), {0x00, 0x00}},
        {GR_FORMAT_ARGB8888, GR_FORMAT_VU88, {0x7F, 0x81}, Le32(0xFFFF01FF)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_R32F, FloatBytes(1.0f), Le32(0xFFFFFFFF)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_R32F, FloatBytes(0.5f), Le32(0xFF7F7F7F)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_R32F, FloatBytes(1.5f), Le32(0xFF7E7E7E)},
        // Outside floats are clamped, not fatal.
        {GR_FORMAT_ARGB8888, GR_FORMAT_R32F, FloatBytes(-3.0f), Le32(0xFF000000)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_R32F, FloatBytes(1e30f), Le32(0xFFFFFFFF)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_R32F, FloatBytes(std::nanf("")), Le32(0xFF000000)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_XRGB8888, Le32(0x12345678), Le32(0xFF345678)},
        {GR_FORMAT_XRGB8888, GR_FORMAT_ARGB8888, Le32(0x12345678), Le32(0x12345678)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_AL44, {0x5A}, Le32(0x55AAAAAA)},
        {GR_FORMAT_AL88, GR_FORMAT_ARGB8888, Le32(0x80FFFFFF), {0xFF, 0x80}},
        {GR_FORMAT_ARGB8888, GR_FORMAT_A8, {0x42}, Le32(0x42FFFFFF)},
        {GR_FORMAT_RGB888, GR_FORMAT_ARGB8888, Le32(0x80123456), {0x56, 0x34, 0x12}},
        {GR_FORMAT_ARGB4444, GR_FORMAT_A8, {0x80}, Le16(0x8FFF)},
        {GR_FORMAT_RGB565, GR_FORMAT_L8, {0xFF}, Le16(0xFFFF)},
        {GR_FORMAT_RGB555, GR_FORMAT_ARGB8888, Le32(0xFFFFFFFF), Le16(0x7FFF)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Convert(c.dest, c.source, c.in, 1), c.out) << c.dest << " <- " << c.source;
}

TEST(ImgBlt, PalettedConversions) {
    uint32_t palette[256];
    // A grey ramp in which entry i has colour i, so an index can be read straight from the
    // expected colour. Entry 3 alone is transparent.
    for (int i = 0; i < 256; ++i)
        palette[i] = uint32_t(i == 3 ? 0x00 : 0xFF) << 24 | uint32_t(i) * 0x010101u;
    // Alpha below 128 takes the transparent entry, whatever the colour.
    EXPECT_EQ(Convert(GR_FORMAT_P8, GR_FORMAT_ARGB8888, Le32(0x7FFFFFFF), 1, palette),
              std::vector<uint8_t>{3});
    // Opaque white is matched by colour and finds the end of the ramp.
    EXPECT_EQ(Convert(GR_FORMAT_P8, GR_FORMAT_ARGB8888, Le32(0xFFFFFFFF), 1, palette),
              std::vector<uint8_t>{255});
    // Alpha comes from the palette entry as well, so index 3 yields its grey with alpha 0.
    EXPECT_EQ(Convert(GR_FORMAT_ARGB8888, GR_FORMAT_P8, {3}, 1, palette), Le32(0x00030303));
    EXPECT_EQ(Convert(GR_FORMAT_RGB888, GR_FORMAT_P8, {9}, 1, palette),
              (std::vector<uint8_t>{9, 9, 9}));
}

TEST(ImgBlt, CopiesKeepBytesOutsideTheRectangle) {
    // 2 x 3 pixels of 4 bytes between pitches of 12 and 16 bytes.
    std::vector<uint8_t> source = TestRandomBytes(3 * 12, 1), dest(3 * 16, 0xEE);
    const uint8_t* s[1] = {source.data()};
    uint8_t* d[1] = {dest.data()};
    uint32_t sp[1] = {12}, dp[1] = {16};
    // A row holds 8 bytes of pixels, leaving 4 spare bytes per row in the source and 8 in the
    // destination. Passing explicit pitches makes the driver step over both.
    ImgBlt(d, nullptr, GR_FORMAT_ARGB8888, dp, s, nullptr, GR_FORMAT_ARGB8888, sp, {2, 3}, 1, 0, nullptr);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(0, std::memcmp(dest.data() + 16 * y, source.data() + 12 * y, 8));
        // The 0xEE filler past the pixels must survive, or the copy has used the pitch as the row
        // length.
        for (int x = 8; x < 16; ++x)
            EXPECT_EQ(dest[16 * y + x], 0xEE);
    }
    // A 6 x 6 DXT copy moves 2 x 2 blocks.
    std::vector<uint8_t> blocks = TestRandomBytes(4 * 8, 2), out(4 * 8 + 8, 0xEE);
    s[0] = blocks.data();
    d[0] = out.data();
    // With null pitches the driver computes packed ones. 6 pixels round up to 2 blocks each way,
    // so 4 blocks of 8 bytes are moved.
    ImgBlt(d, nullptr, GR_FORMAT_DXT1, nullptr, s, nullptr, GR_FORMAT_DXT1, nullptr, {6, 6}, 1, 0, nullptr);
    EXPECT_EQ(0, std::memcmp(out.data(), blocks.data(), 32));
    // The first byte after the fourth block guards against a copy that runs on.
    EXPECT_EQ(out[32], 0xEE);
}

// Decodes one block through the blitter into ARGB 8888.
std::vector<uint32_t> DecodeOne(unsigned format, std::vector<uint8_t> block) {
    // A single block, so that pixel i of the result is the block's index position i, counted row
    // by row.
    TestImage s(format, {4, 4}, 1), d(GR_FORMAT_ARGB8888, {4, 4}, 1);
    s.Fill(0, block);
    ImgBlt(d.Bits(), nullptr, GR_FORMAT_ARGB8888, nullptr, s.Bits(), nullptr, format, nullptr,
           {4, 4}, 1, 0, nullptr);
    std::vector<uint32_t> px(16);
    for (int i = 0; i < 16; ++i)
        px[i] = d.Pixel32(0, i % 4, i / 4);
    return px;
}

// Builds blocks from little-endian words. In a DXT1 block the first word holds colour 0 in its low
// half and colour 1 in its high half, and the second holds the indices with pixel 0 in the lowest
// two bits. In 16-byte blocks the first two words are the alpha half.
std::vector<uint8_t> Block(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (uint8_t b : Le32(w))
            out.push_back(b);
    return out;
}

TEST(ImgBlt, BlockDecoders) {
    // Colour 0 is 0 and colour 1 is 0xFFFF, so the block is in three-colour mode. Index 3 is
    // transparent there, yet it is expected to carry the halfway grey 0x808080, not black.
    EXPECT_EQ(DecodeOne(GR_FORMAT_DXT1, Block({0xFFFF0000, 0xFFFFFFFF}))[0], 0x00808080u);
    // Equal colours also select three-colour mode. 0x0E is binary 1110, so pixel 0 has index 2 and
    // pixel 1 has index 3: the same red, once opaque and once with alpha 0.
    auto same = DecodeOne(GR_FORMAT_DXT1, Block({0xF800F800, 0x0000000E}));  // idx 2 then 3
    EXPECT_EQ(same[0], 0xFFFF0000u);
    EXPECT_EQ(same[1], 0x00FF0000u);
    // DXT5 alpha entries in both modes.
    uint32_t table[8];
    // With the first end above the second there are six blends in sevenths, rounded to nearest: 6
    // * 255 / 7 = 218.6 gives 219 and 255 / 7 = 36.4 gives 36.
    const uint32_t eight[8] = {255, 0, 219, 182, 146, 109, 73, 36};
    ImgDxtBuildAlphaTable(table, 255, 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(table[i], eight[i]);
    // With the first end not above the second there are four blends in fifths, 255 / 5 = 51 apart,
    // and the last two entries are fixed at 0 and 255.
    const uint32_t six[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    ImgDxtBuildAlphaTable(table, 0, 255);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(table[i], six[i]);
    // DXT2 nibble 8: 66 becomes 124, 255 stays; nibble 0 keeps its colour.
    // Colour entry 0 = 0x4208 widens to (66, 65, 66).
    auto dxt2 = DecodeOne(GR_FORMAT_DXT2, Block({0x00000008, 0, 0x00004208, 0}));
    // DXT2 colours are stored multiplied by alpha and are divided again on decoding. Nibble 8
    // widens to 136, and 66 * 255 / 136 = 123.75 rounds to 124.
    EXPECT_EQ(dxt2[0] & 0xFF, 124u);
    EXPECT_EQ(dxt2[0] >> 24, 136u);
    EXPECT_EQ(dxt2[1], 0x00424142u);
    // DXTL: (255, 130, 0) at intensity 128 -> 0xFF804100; entry 0 = 0xFC00
    // widens to (255, 130, 0).
    uint32_t a128 = 0x8080;  // a0 = a1 = 128, codes 0
    // The intensity scales each channel: 255 * 128 / 255 = 128 = 0x80 and 130 * 128 / 255 = 65.3,
    // giving 65 = 0x41. The result is opaque, since this alpha half holds brightness.
    EXPECT_EQ(DecodeOne(GR_FORMAT_DXTL, Block({a128, 0, 0xFC00, 0}))[0], 0xFF804100u);
    // DXTN: red from the alpha half (200), green and blue from the colour
    // entry (16, 32, 49) = 0x1106.
    EXPECT_EQ(DecodeOne(GR_FORMAT_DXTN, Block({0xC8C8, 0, 0x1106, 0}))[0], 0xFFC82031u);
    // DXTA a0 = a1 = 0x80: six-value mode; codes 6 and 7 are 0 and 255.
    auto dxta = DecodeOne(GR_FORMAT_DXTA, Block({0x8080 | 0x6u << 16 | 0x7u << 19, 0}));
    // The 3-bit codes begin at bit 16, after the two end points. Pixel 0 thus has code 6, pixel 1
    // code 7, and pixel 2 code 0, which is the first end point.
    EXPECT_EQ(dxta[0], 0x00FFFFFFu);
    EXPECT_EQ(dxta[1], 0xFFFFFFFFu);
    EXPECT_EQ(dxta[2], 0x80FFFFFFu);
}

TEST(ImgBlt, EncodingRepeatsThePreviousPixelOutsideTheRectangle) {
    // A 2 x 1 image: positions 2 and 3 of row 0 and rows 1 to 3 repeat
    // pixel 1, so a two-colour block comes out.
    TestImage s(GR_FORMAT_ARGB8888, {2, 1}, 1), d(GR_FORMAT_DXT1, {2, 1}, 1);
    s.Fill(0, Block({0xFF000000, 0xFFFFFFFF}));
    ImgBlt(d.Bits(), nullptr, GR_FORMAT_DXT1, nullptr, s.Bits(), nullptr, GR_FORMAT_ARGB8888,
           nullptr, {2, 1}, 1, 0, nullptr);
    // The encoder may store the two colours in either order. The test therefore looks each index
    // up in the decoded colour table instead of comparing block bytes.
    uint32_t words[2] = {ByteLoadLe32(d.Level(0)), ByteLoadLe32(d.Level(0) + 4)};
    uint32_t table[4];
    ImgDxtBuildColorTable(table, words[0], true);
    EXPECT_EQ(table[words[1] & 3], 0xFF000000u);
    // Pixel 1 and the 14 positions filled in after it must all come out white. A stray colour read
    // from outside the image would show up here.
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(table[(words[1] >> (2 * i)) & 3], 0xFFFFFFFFu) << i;
}

TEST(ImgBlt, Transcoders) {
    // Converts one 4 x 4 block. destInit gives the destination a known content, which matters to
    // the cases that keep a part of it.
    auto run = [](unsigned dest, unsigned source, std::vector<uint8_t> in, std::vector<uint8_t> destInit,
                  uint32_t flags = 0) {
        TestImage s(source, {4, 4}, 1), d(dest, {4, 4}, 1);
        s.Fill(0, in);
        if (!destInit.empty())
            d.Fill(0, destInit);
        unsigned passes = 0;
        ImgBlt(d.Bits(), nullptr, dest, nullptr, s.Bits(), nullptr, source, nullptr, {4, 4}, 1,
               flags, &passes);
        // One pass proves that the pair has its own blitter. Going through ARGB 8888 would report
        // 2 and could also alter the colour half.
        EXPECT_EQ(passes, 1u);
        return d.Bytes(0);
    };
    // DXT1 four-colour to DXT5: an alpha half of eight 0xFF bytes.
    EXPECT_EQ(run(GR_FORMAT_DXT5, GR_FORMAT_DXT1, Block({0x0000FFFF, 0x1B1B1B1B}), {}),
              Block({0xFFFFFFFF, 0xFFFFFFFF, 0x0000FFFF, 0x1B1B1B1B}));
    // DXT1 three-colour to DXT3: nibble 0 where the index is 3.
    EXPECT_EQ(run(GR_FORMAT_DXT3, GR_FORMAT_DXT1, Block({0xFFFF0000, 0x000000FF}), {}),
              Block({0xFFFF0000, 0xFFFFFFFF, 0xFFFF0000, 0x000000FF}));
    // DXT3 all transparent to DXT1: c0 = c1 = the source's c0, indices 3.
    EXPECT_EQ(run(GR_FORMAT_DXT1, GR_FORMAT_DXT3, Block({0, 0, 0x1234ABCD, 0}), {}),
              Block({0xABCDABCD, 0xFFFFFFFF}));
    // DXT3 opaque to DXT1: the colour half as it is.
    EXPECT_EQ(run(GR_FORMAT_DXT1, GR_FORMAT_DXT3, Block({~0u, ~0u, 0x1234ABCD, 0x1B1B}), {}),
              Block({0x1234ABCD, 0x1B1B}));
    // DXTA to DXT5: opaque white colour half.
    EXPECT_EQ(run(GR_FORMAT_DXT5, GR_FORMAT_DXTA, Block({0x12345678, 0x9ABCDEF0}), {}),
              Block({0x12345678, 0x9ABCDEF0, 0xFFFEFFFF, 0}));
    // DXTL fully transparent (a0 = 0, codes 0) to DXT1: opaque black.
    EXPECT_EQ(run(GR_FORMAT_DXT1, GR_FORMAT_DXTL, Block({0x0000FF00, 0, 0x1234, 0}), {}),
              Block({0x00000001, 0x55555555}));
    // DXT5 to DXT3: nibbles rounded to nearest.
    auto d3 = run(GR_FORMAT_DXT3, GR_FORMAT_DXT5, Block({0x8888, 0, 0xABCD, 0x1B}), {});
    EXPECT_EQ(ByteLoadLe32(d3.data()), 0x88888888u);  // (136 x 15 + 128) / 255 = 8
    // The colour words are carried over bit for bit, not decoded and encoded again.
    EXPECT_EQ(ByteLoadLe32(d3.data() + 8), 0xABCDu);
    // Keeping the colour half: bytes 8 to 15 unchanged.
    std::vector<uint8_t> keep = Block({0, 0, 0xCAFEBABE, 0xDEADBEEF});
    // Each source byte is 0x80, so alpha is 128 and (128 x 15 + 128) / 255 = 8. That is where the
    // nibbles of 0x88888888 checked below come from.
    auto rgbKept = run(GR_FORMAT_DXT3, GR_FORMAT_ARGB8888, std::vector<uint8_t>(64, 0x80), keep,
                       GR_BLT_PRESERVE_DEST_RGB);
    EXPECT_EQ(std::vector<uint8_t>(rgbKept.begin() + 8, rgbKept.end()),
              std::vector<uint8_t>(keep.begin() + 8, keep.end()));
    EXPECT_EQ(ByteLoadLe32(rgbKept.data()), 0x88888888u);
    // Between equal formats the same flag copies the alpha words untouched and leaves the
    // destination's last two words in place.
    auto alphaCopied = run(GR_FORMAT_DXT5, GR_FORMAT_DXT5, Block({0x11223344, 0x55667788, 1, 2}),
                           Block({0, 0, 0xCAFEBABE, 0xDEADBEEF}), GR_BLT_PRESERVE_DEST_RGB);
    EXPECT_EQ(alphaCopied, Block({0x11223344, 0x55667788, 0xCAFEBABE, 0xDEADBEEF}));
}

TEST(ImgBlt, DirectPairsEqualTheTwoPasses) {
    struct Pair {
        unsigned dest, source;
    } pairs[] = {{GR_FORMAT_RGB565, GR_FORMAT_DXT1}, {GR_FORMAT_L8, GR_FORMAT_DXT1},
                 {GR_FORMAT_A8, GR_FORMAT_DXT1},     {GR_FORMAT_ARGB1555, GR_FORMAT_DXT1},
                 {GR_FORMAT_ARGB4444, GR_FORMAT_DXT2}, {GR_FORMAT_ARGB4444, GR_FORMAT_DXT3},
                 {GR_FORMAT_ARGB4444, GR_FORMAT_DXT4}, {GR_FORMAT_ARGB4444, GR_FORMAT_DXT5},
                 {GR_FORMAT_ARGB4444, GR_FORMAT_DXTA}, {GR_FORMAT_RGB565, GR_FORMAT_DXTL},
                 {GR_FORMAT_ARGB4444, GR_FORMAT_A8},   {GR_FORMAT_RGB565, GR_FORMAT_L8},
                 {GR_FORMAT_DXT5, GR_FORMAT_ARGB4444}};
    // A direct blitter is a shortcut and has to give the same bytes as the route through ARGB
    // 8888, rounding included. Otherwise registering one would change pictures.
    for (const Pair& p : pairs) {
        // 12 x 8 pixels make 3 x 2 blocks, so stepping along a row and from one block row to the
        // next are both exercised.
        Coord2u dims = {12, 8};
        TestImage s(p.source, dims, 1), direct(p.dest, dims, 1), wide(GR_FORMAT_ARGB8888, dims, 1),
            twoPass(p.dest, dims, 1);
        // The seed depends on the pair alone, so each pair has data of its own and a failure can
        // be repeated.
        s.Fill(0, TestRandomBytes(s.Size(0), p.dest * 31 + p.source));
        ImgBlt(direct.Bits(), nullptr, p.dest, nullptr, s.Bits(), nullptr, p.source, nullptr, dims,
               1, 0, nullptr);
        ImgBlt(wide.Bits(), nullptr, GR_FORMAT_ARGB8888, nullptr, s.Bits(), nullptr, p.source,
               nullptr, dims, 1, 0, nullptr);
        ImgBlt(twoPass.Bits(), nullptr, p.dest, nullptr, wide.Bits(), nullptr, GR_FORMAT_ARGB8888,
               nullptr, dims, 1, 0, nullptr);
        EXPECT_EQ(direct.Bytes(0), twoPass.Bytes(0)) << p.dest << " <- " << p.source;
    }
}

// Blends one pixel (as bytes) onto a destination pixel of the same size.
std::vector<uint8_t> BlendOne(unsigned dest, unsigned source, std::vector<uint8_t> s,
                              std::vector<uint8_t> d, const uint32_t* palette = nullptr) {
    TestImage si(source, {1, 1}, 1), di(dest, {1, 1}, 1);
    si.Fill(0, s);
    di.Fill(0, d);
    // Both images must be paletted when a palette is given, as it is copied into each without a
    // check.
    if (palette) {
        MemCopy(si.Palette(), palette, 1024);
        MemCopy(di.Palette(), palette, 1024);
    }
    unsigned passes = 0;
    ImgBlt(di.Bits(), di.Palette(), dest, nullptr, si.Bits(), si.Palette(), source, nullptr, {1, 1},
           1, GR_BLT_BLEND, &passes);
    // The two palette copies lie at different addresses, yet the P 8 cases still expect one pass,
    // because blending is exempt from the palette comparison.
    EXPECT_EQ(passes, 1u);
    return di.Bytes(0);
}

// Besides the half-way mix, the cases cover both ends of the weight. Source alpha 0x08 leaves the
// destination as it was, while 0xF7 replaces the colour outright. The resulting alpha is the
// larger of the two, as in A 8, where 0x30 over 0x50 stays 0x50. With a 1-bit alpha the source
// pixel is either taken whole or ignored.
TEST(ImgBlt, BlendingPixels) {
    struct Case {
        unsigned dest, source;
        std::vector<uint8_t> s, d, out;
    } cases[] = {
        // w = 8: red T[8][255] = 136, blue T[7][255] = 119, alpha the maximum.
        {GR_FORMAT_ARGB8888, GR_FORMAT_ARGB8888, Le32(0x80FF0000), Le32(0xFF0000FF), Le32(0xFF880077)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_ARGB8888, Le32(0x08FF0000), Le32(0x400000FF), Le32(0x400000FF)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_ARGB8888, Le32(0xF7FF0000), Le32(0x400000FF), Le32(0xF7FF0000)},
        {GR_FORMAT_ARGB8888, GR_FORMAT_ARGB8888, Le32(0x00123456), Le32(0x00ABCDEF), Le32(0x00ABCDEF)},
        {GR_FORMAT_ARGB1555, GR_FORMAT_ARGB1555, Le16(0x7FFF), Le16(0x1234), Le16(0x1234)},
        {GR_FORMAT_ARGB1555, GR_FORMAT_ARGB1555, Le16(0x8000), Le16(0x1234), Le16(0x8000)},
        {GR_FORMAT_A8, GR_FORMAT_A8, {0x30}, {0x50}, {0x50}},
        {GR_FORMAT_AL8, GR_FORMAT_AL8, {0xFF}, {0x12}, {0xFF}},
        {GR_FORMAT_RGB565, GR_FORMAT_ARGB8888, Le32(0x80FF0000), Le16(0x001F), Le16(0x880F)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlendOne(c.dest, c.source, c.s, c.d), c.out) << c.dest << " <- " << c.source;
    // P 8: a translucent source entry keeps the destination's colour.
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | uint32_t(i) * 0x010101u;
    // Alpha 0x7F is just under the 128 limit, so index 1 counts as transparent despite its green.
    palette[1] = 0x7F00FF00;
    EXPECT_EQ(BlendOne(GR_FORMAT_P8, GR_FORMAT_P8, {1}, {255}, palette), std::vector<uint8_t>{255});
    // Entry 0 is opaque and replaces index 200.
    EXPECT_EQ(BlendOne(GR_FORMAT_P8, GR_FORMAT_P8, {0}, {200}, palette), std::vector<uint8_t>{0});
}

TEST(ImgBlt, BlendingBlocks) {
    // Runs one block of source over one block of destination with the given flags and returns the
    // destination's bytes.
    auto run = [](unsigned dest, unsigned source, std::vector<uint8_t> s, std::vector<uint8_t> d,
                  uint32_t flags) {
        TestImage si(source, {4, 4}, 1), di(dest, {4, 4}, 1);
        si.Fill(0, s);
        di.Fill(0, d);
        ImgBlt(di.Bits(), nullptr, dest, nullptr, si.Bits(), nullptr, source, nullptr, {4, 4}, 1,
               flags, nullptr);
        return di.Bytes(0);
    };
    std::vector<uint8_t> dest = Block({0x12345678, 0x9ABCDEF0, 0x0000FFFF, 0x55555555});
    // DXT3 onto DXT3: alpha all 15 copies the block, all 0 leaves it.
    std::vector<uint8_t> opaque = Block({~0u, ~0u, 0xF800001F, 0xAAAAAAAA});
    EXPECT_EQ(run(GR_FORMAT_DXT3, GR_FORMAT_DXT3, opaque, dest, 1), opaque);
    EXPECT_EQ(run(GR_FORMAT_DXT3, GR_FORMAT_DXT3, Block({0, 0, 0xF800001F, 1}), dest, 1), dest);
    // DXT5 flags 5, source fully opaque: bytes 0-7 from the source, 8-15 kept.
    std::vector<uint8_t> opaque5 = Block({0x000000FF, 0, 0xF800001F, 0xAAAAAAAA});
    // The alpha word 0x000000FF has first end 255, second end 0 and codes of 0, so each pixel's
    // alpha is 255.
    auto kept = run(GR_FORMAT_DXT5, GR_FORMAT_DXT5, opaque5, dest, 5);
    EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.begin() + 8),
              std::vector<uint8_t>(opaque5.begin(), opaque5.begin() + 8));
    EXPECT_EQ(std::vector<uint8_t>(kept.begin() + 8, kept.end()),
              std::vector<uint8_t>(dest.begin() + 8, dest.end()));
    // DXT1 flags 1: a four-colour source block is copied whole.
    std::vector<uint8_t> four = Block({0x0000FFFF, 0xFFFFFFFF});
    // Colour 0 is above colour 1, so this is a four-colour block. Index 3 is then an opaque blend,
    // and no pixel lets the destination through.
    EXPECT_EQ(run(GR_FORMAT_DXT1, GR_FORMAT_DXT1, four, Block({0x1234, 0}), 1), four);
    // DXT2 onto DXT2: 206 and 202 (stored) at nibble 8 over 255 clamp at 255.
    uint32_t px[16];
    auto d2 = run(GR_FORMAT_DXT2, GR_FORMAT_DXT2, Block({0x88888888, 0x88888888, 0xCE59CE59, 0}),
                  Block({~0u, ~0u, 0xFFFFFFFF, 0}), 1);
    uint32_t words[4];
    for (int w = 0; w < 4; ++w)
        words[w] = ByteLoadLe32(d2.data() + 4 * w);
    // Checked after decoding, since the encoder is free in how it writes a solid white block. The
    // destination's share of 255 at weight 7 of 15 is 119, and 206 + 119 = 325 as well as 202 +
    // 119 = 321 exceed 255, which is why white is expected.
    ImgDxtDecodeBlock(px, words, IMG_DXT_ALPHA_EXPLICIT, IMG_DXT_COLOR_PREMULTIPLIED);
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    // ARGB 8888 into DXTA: alpha 0x40 over 0x90 leaves 0x90.
    uint32_t half[2];
    ImgDxtEncodeSolidAlpha(half, 0x90);
    std::vector<uint8_t> argb;
    for (int i = 0; i < 16; ++i)
        for (uint8_t b : Le32(0x40FFFFFF))
            argb.push_back(b);
    // The larger alpha wins here as well, so the fainter source must not lower the block's 0x90.
    auto a = run(GR_FORMAT_DXTA, GR_FORMAT_ARGB8888, argb, Block({half[0], half[1]}), 1);
    uint32_t alpha[16] = {};
    uint32_t aw[2] = {ByteLoadLe32(a.data()), ByteLoadLe32(a.data() + 4)};
    ImgDxtDecodeAlpha8(alpha, aw);
    EXPECT_EQ(alpha[5] >> 24, 0x90u);
}

// ---------------------------------------------------------------- rectangles

// A chain whose every pixel of level n holds the byte 0x10 * (n + 1) + tag.
void Paint(const TestImage& img, uint8_t tag) {
    // The high digit names the level and the low digit the image. With tags 1 and 2, 0x31 is level
    // 2 of the source and 0x32 is level 2 of the destination, so a wrong level shows up as clearly
    // as a wrong image.
    for (unsigned n = 0; n < img.Levels(); ++n)
        MemSet(img.Level(n), 0x10 * (n + 1) + tag, img.Size(n));
}

// The destination start runs 4, 2, 1 and then 1/2, while the source start stays 0. Levels 0 to 2
// can therefore be copied, and at level 3 the phases differ, so that level and level 4 are
// rebuilt.
TEST(ImgBlt, RectCopiesWhileThePhasesAgreeThenRebuilds) {
    TestImage src(GR_FORMAT_ARGB8888, {16, 16}, 5), dst(GR_FORMAT_ARGB8888, {16, 16}, 5);
    Paint(src, 1);
    Paint(dst, 2);
    unsigned passes = 0;
    ImgBltRect(dst.Bits(), nullptr, GR_FORMAT_ARGB8888, {4, 4}, {16, 16}, nullptr, src.Bits(),
               nullptr, GR_FORMAT_ARGB8888, {0, 0, 4, 4}, {16, 16}, nullptr, 5, 0, &passes);
    EXPECT_EQ(passes, 1u);
    auto at = [&](unsigned n, uint32_t x, uint32_t y) { return dst.Pixel32(n, x, y) & 0xFF; };
    // Level 0: 4 x 4 at (4, 4); level 1: 2 x 2 at (2, 2); level 2: 1 x 1 at (1, 1).
    EXPECT_EQ(at(0, 4, 4), 0x11u);
    EXPECT_EQ(at(0, 7, 7), 0x11u);
    EXPECT_EQ(at(0, 8, 8), 0x12u);
    EXPECT_EQ(at(0, 3, 3), 0x12u);
    EXPECT_EQ(at(1, 2, 2), 0x21u);
    EXPECT_EQ(at(1, 3, 3), 0x21u);
    EXPECT_EQ(at(1, 1, 1), 0x22u);
    // Checks that the source's own level 2 was used. Filtering the destination's level 1 would
    // give 0x21, not 0x31.
    EXPECT_EQ(at(2, 1, 1), 0x31u);
    EXPECT_EQ(at(2, 0, 0), 0x32u);
    // Levels 3 and 4 are rebuilt from the destination's own level 2 and 3:
    // pixel (0, 0) of level 3 averages level 2's (0..1, 0..1), one of
    // which now holds the copied source value.
    auto px = [&](unsigned n, uint32_t x, uint32_t y) { return dst.Pixel32(n, x, y); };
    EXPECT_EQ(px(3, 0, 0), ImgMipAverage4(px(2, 0, 0), px(2, 1, 0), px(2, 0, 1), px(2, 1, 1)));
    // 0x42 in each byte is what level 3 was painted with, so a level that had been skipped would
    // be caught here.
    EXPECT_NE(px(3, 0, 0), 0x42424242u);
    // Level 4 has to use level 3 as already rebuilt, which holds only if the levels are processed
    // from fine to coarse.
    EXPECT_EQ(px(4, 0, 0), ImgMipAverage4(px(3, 0, 0), px(3, 1, 0), px(3, 0, 1), px(3, 1, 1)));
    EXPECT_EQ(at(3, 1, 1), 0x42u);  // outside the rectangle: untouched
}

// Destination block 1 halves to 1/2 and source block 2 halves to 1. Both are whole pixel
// positions, but they lie differently within a block, so copying ends after level 0. Levels 1 and
// 2 are then rebuilt from the destination.
TEST(ImgBlt, RectOfBlocksRebuildsWhenTheBlockPhasesDiffer) {
    TestImage src(GR_FORMAT_DXT1, {16, 16}, 5), dst(GR_FORMAT_DXT1, {16, 16}, 5);
    // Opaque solid blocks: source white, destination black.
    uint32_t white[2], black[2];
    // Solid colours survive coding exactly, so any white found in the destination stems from the
    // copied block.
    ImgDxtEncodeSolidColor(white, 0xFFFFFF, false);
    ImgDxtEncodeSolidColor(black, 0x000000, false);
    for (unsigned n = 0; n < 5; ++n) {
        for (size_t b = 0; b < src.Size(n) / 8; ++b) {
            ByteStoreLe32(src.Level(n) + 8 * b, white[0]);
            ByteStoreLe32(src.Level(n) + 8 * b + 4, white[1]);
            ByteStoreLe32(dst.Level(n) + 8 * b, black[0]);
            ByteStoreLe32(dst.Level(n) + 8 * b + 4, black[1]);
        }
    }
    std::vector<uint8_t> level4Before = dst.Bytes(4);
    // The count is 3 although both images have 5 levels, which leaves level 4 as a witness for the
    // last check.
    ImgBltRect(dst.Bits(), nullptr, GR_FORMAT_DXT1, {4, 4}, {16, 16}, nullptr, src.Bits(), nullptr,
               GR_FORMAT_DXT1, {8, 8, 12, 12}, {16, 16}, nullptr, 3, 0, nullptr);
    // Level 0: block (1, 1) copied.
    EXPECT_EQ(ByteLoadLe32(dst.Level(0) + 5 * 8), white[0]);
    EXPECT_EQ(ByteLoadLe32(dst.Level(0) + 0 * 8), black[0]);
    // Level 1 (8 x 8, 2 x 2 blocks): block (0, 0) rebuilt from level 0,
    // where one of its four 4 x 4 areas is white: a grey quarter.
    TestImage out(GR_FORMAT_ARGB8888, {8, 8}, 1);
    // Level 1 is decoded as an 8 x 8 image of its own, which avoids depending on how the rebuilt
    // block was coded.
    const uint8_t* level1[1] = {dst.Level(1)};
    ImgBlt(out.Bits(), nullptr, GR_FORMAT_ARGB8888, nullptr, level1, nullptr, GR_FORMAT_DXT1,
           nullptr, {8, 8}, 1, 0, nullptr);
    EXPECT_EQ(out.Pixel32(0, 3, 3) & 0xFF, 0xFFu);  // from level 0's (6..7, 6..7): white
    // Pixel (0, 0) derives from level 0's pixels (0..1, 0..1), which lie in a block that stayed
    // black.
    EXPECT_EQ(out.Pixel32(0, 0, 0) & 0xFF, 0x00u);
    EXPECT_EQ(out.Pixel32(0, 4, 4) & 0xFF, 0x00u);  // block (1, 1) untouched
    // Levels at or beyond the count are never touched.
    EXPECT_EQ(dst.Bytes(4), level4Before);
}

TEST(ImgBlt, RectThroughTwoPasses) {
    // ARGB 4444 into RGB 565 has no direct blitter: each level's interior
    // goes through the ARGB 8888 scratch rectangle.
    TestImage src(GR_FORMAT_ARGB4444, {8, 8}, 2), dst(GR_FORMAT_RGB565, {8, 8}, 2);
    for (unsigned n = 0; n < 2; ++n) {
        // Both levels are painted red directly, so level 1 is right whether or not it matches a
        // filtered level 0.
        for (size_t i = 0; i < src.Size(n); i += 2)
            ByteStoreLe16(src.Level(n) + i, 0xFF00);  // opaque red
        MemZero(dst.Level(n), dst.Size(n));
    }
    unsigned passes = 0;
    ImgBltRect(dst.Bits(), nullptr, GR_FORMAT_RGB565, {4, 0}, {8, 8}, nullptr, src.Bits(), nullptr,
               GR_FORMAT_ARGB4444, {0, 0, 4, 8}, {8, 8}, nullptr, 2, 0, &passes);
    EXPECT_EQ(passes, 2u);
    // Offsets are (row * width + column) * 2 bytes: row 3, column 4 is the first column of the
    // rectangle, and column 3 in the next check lies just outside it.
    EXPECT_EQ(ByteLoadLe16(dst.Level(0) + (3 * 8 + 4) * 2), 0xF800);
    EXPECT_EQ(ByteLoadLe16(dst.Level(0) + (3 * 8 + 3) * 2), 0);
    // On level 1 the rectangle starts at column 2 and the level is 4 pixels wide, so the red must
    // begin exactly there.
    EXPECT_EQ(ByteLoadLe16(dst.Level(1) + (1 * 4 + 2) * 2), 0xF800);
    EXPECT_EQ(ByteLoadLe16(dst.Level(1) + (1 * 4 + 1) * 2), 0);
}

TEST(ImgBlt, RectChecks) {
    TestImage a(GR_FORMAT_ARGB8888, {16, 16}, 2), b(GR_FORMAT_ARGB8888, {16, 16}, 2);
    // The rectangle runs from x = 4 to x = 4. Nothing lies inside it at level 0, and the driver's
    // assert on level reports that.
    EXPECT_ASSERT(ImgBltRect(a.Bits(), nullptr, GR_FORMAT_ARGB8888, {0, 0}, {16, 16}, nullptr,
                             b.Bits(), nullptr, GR_FORMAT_ARGB8888, {4, 4, 4, 8}, {16, 16}, nullptr,
                             2, 0, nullptr),
                  "level");
    TestImage c(GR_FORMAT_DXT1, {16, 16}, 1), d(GR_FORMAT_DXT1, {16, 16}, 1);
    // x = 2 is not a multiple of the 4 pixel block width, so the destination edge would cut
    // through a block.
    EXPECT_ASSERT(ImgBltRect(c.Bits(), nullptr, GR_FORMAT_DXT1, {2, 0}, {16, 16}, nullptr,
                             d.Bits(), nullptr, GR_FORMAT_DXT1, {0, 0, 4, 4}, {16, 16}, nullptr, 1,
                             0, nullptr),
                  "!(destRect.x0 & destBlockMaskX)");
    // A source wider than the room right of the position is clipped.
    Paint(a, 1);
    Paint(b, 2);
    // 8 columns are offered but only 16 - 12 = 4 fit, so columns 12 to 15 of rows 0 and 1 are
    // written.
    ImgBltRect(a.Bits(), nullptr, GR_FORMAT_ARGB8888, {12, 0}, {16, 16}, nullptr, b.Bits(), nullptr,
               GR_FORMAT_ARGB8888, {0, 0, 8, 2}, {16, 16}, nullptr, 1, 0, nullptr);
    EXPECT_EQ(a.Pixel32(0, 15, 1) & 0xFF, 0x12u);
    // The neighbours to the left and below keep the destination's 0x11. A width that was not
    // clipped would spill into the start of the next row.
    EXPECT_EQ(a.Pixel32(0, 11, 1) & 0xFF, 0x11u);
    EXPECT_EQ(a.Pixel32(0, 12, 2) & 0xFF, 0x11u);
}

}  // namespace
