#include "engine/gr/img/imgtest.h"

namespace {

// Builds level 1 of a 2 x 2 image from four pixel words of a packed format.
uint32_t Shrink4(unsigned format, std::vector<uint32_t> px) {
    TestImage img(format, {2, 2}, 2);
    unsigned bytes = ImgFmtGetBitCount(format) / 8;
    for (int i = 0; i < 4; ++i)
        for (unsigned b = 0; b < bytes; ++b)
            img.Level(0)[i * bytes + b] = uint8_t(px[i] >> (8 * b));
    Coord2u dims = {2, 2};
    ImgBuildMips(img.Bits(), format, &dims, nullptr, 1, 2);
    uint32_t v = 0;
    for (unsigned b = 0; b < bytes; ++b)
        v |= uint32_t(img.Level(1)[b]) << (8 * b);
    return v;
}

TEST(ImgMip, AveragingRules) {
    struct Case {
        unsigned format;
        std::vector<uint32_t> px;
        uint32_t expect;
    } cases[] = {
        // Equal alphas: plain rounded average of the colour.
        {GR_FORMAT_ARGB8888, {0x80010000, 0x80020000, 0x80020000, 0x80020000}, 0x80020000},
        // Unequal alphas: colour weighted by alpha, alpha truncated.
        {GR_FORMAT_ARGB8888, {0xFFFF0000, 0xFFFF0000, 0x01000000, 0x01000000}, 0x80FE0000},
        // One-bit alpha: one opaque pixel gives its colour, transparent.
        {GR_FORMAT_ARGB1555, {0x801F, 0x0000, 0x03E0, 0x7C00}, 0x001F},
        // Two opaque pixels: their truncated average, opaque.
        {GR_FORMAT_ARGB1555, {0x801F, 0x8000, 0x03E0, 0x7C00}, 0x800F},
        // RGB 555 never sets bit 15.
        {GR_FORMAT_RGB555, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0x7FFF},
        {GR_FORMAT_RGB565, {0xF800, 0x0000, 0x0000, 0x0000}, 0x4000},
        {GR_FORMAT_AL88, {0xFF10, 0x0020, 0x0030, 0x0040}, 0x3F10},
        {GR_FORMAT_L8, {1, 2, 2, 2}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shrink4(c.format, c.px), c.expect) << c.format;
    // A pair with one opaque pixel gives the opaque pixel (a 2 x 1 level).
    TestImage img(GR_FORMAT_ARGB1555, {2, 1}, 2);
    ByteStoreLe16(img.Level(0), 0x0123);
    ByteStoreLe16(img.Level(0) + 2, 0x8456);
    Coord2u dims = {2, 1};
    ImgBuildMips(img.Bits(), GR_FORMAT_ARGB1555, &dims, nullptr, 1, 2);
    EXPECT_EQ(ByteLoadLe16(img.Level(1)), 0x8456);
    EXPECT_EQ(ImgMipUnpremultiply(0x80404040), 0x807F7F7Fu);
    EXPECT_EQ(ImgMipUnpremultiply(0x00123456), 0x00123456u);
}

std::vector<uint32_t> MipDecode(unsigned format, const uint8_t* bits, Coord2u dims) {
    TestImage out(GR_FORMAT_ARGB8888, dims, 1);
    const uint8_t* in[1] = {bits};
    ImgBlt(out.Bits(), nullptr, GR_FORMAT_ARGB8888, nullptr, in, nullptr, format, nullptr, dims,
           1, 0, nullptr);
    std::vector<uint32_t> px;
    for (uint32_t y = 0; y < dims.y; ++y)
        for (uint32_t x = 0; x < dims.x; ++x)
            px.push_back(out.Pixel32(0, x, y));
    return px;
}

TEST(ImgMip, BlockLevelsAverageDecodedQuadrants) {
    // DXT1 4 x 8 (two blocks stacked, black over white) to 2 x 4: rows 0-1
    // from the upper block, rows 2-3 from the lower one.
    TestImage img(GR_FORMAT_DXT1, {4, 8}, 2);
    uint32_t black[2], white[2];
    ImgDxtEncodeSolidColor(black, 0, false);
    ImgDxtEncodeSolidColor(white, 0xFFFFFF, false);
    ByteStoreLe32(img.Level(0), black[0]);
    ByteStoreLe32(img.Level(0) + 4, black[1]);
    ByteStoreLe32(img.Level(0) + 8, white[0]);
    ByteStoreLe32(img.Level(0) + 12, white[1]);
    Coord2u dims = {4, 8};
    ImgBuildMips(img.Bits(), GR_FORMAT_DXT1, &dims, nullptr, 1, 2);
    auto px = MipDecode(GR_FORMAT_DXT1, img.Level(1), {2, 4});
    EXPECT_EQ(px[0], 0xFF000000u);
    EXPECT_EQ(px[3], 0xFF000000u);
    EXPECT_EQ(px[4], 0xFFFFFFFFu);
    EXPECT_EQ(px[7], 0xFFFFFFFFu);

    // Every filtered block format keeps a flat colour flat through the chain.
    for (unsigned format : {GR_FORMAT_DXT1, GR_FORMAT_DXT2, GR_FORMAT_DXT3, GR_FORMAT_DXT4,
                            GR_FORMAT_DXT5, GR_FORMAT_DXTA, GR_FORMAT_DXTL}) {
        TestImage argb(GR_FORMAT_ARGB8888, {16, 16}, 1), blocks(format, {16, 16});
        for (uint32_t i = 0; i < 256; ++i)
            ByteStoreLe32(argb.Level(0) + 4 * i, 0xFF8040C0);
        ImgBlt(blocks.Bits(), nullptr, format, nullptr, argb.Bits(), nullptr, GR_FORMAT_ARGB8888,
               nullptr, {16, 16}, 1, 0, nullptr);
        Coord2u d = {16, 16};
        ImgBuildMips(blocks.Bits(), format, &d, nullptr, 1, blocks.Levels());
        auto top = MipDecode(format, blocks.Level(0), {16, 16});
        for (unsigned n = 1; n < blocks.Levels(); ++n) {
            Coord2u ld = {16u >> n, 16u >> n};
            for (uint32_t p : MipDecode(format, blocks.Level(n), ld))
                ASSERT_EQ(p, top[0]) << format << " level " << n;
        }
    }
}

TEST(ImgMip, SmallBlockLevelRepeatsItsComputedQuadrant) {
    // A 4 x 4 DXT1 level to 2 x 2: the whole destination block is the one
    // computed quadrant repeated, so a two-colour quadrant stays exact.
    TestImage argb(GR_FORMAT_ARGB8888, {4, 4}, 1), img(GR_FORMAT_DXT1, {4, 4}, 2);
    for (uint32_t i = 0; i < 16; ++i)
        ByteStoreLe32(argb.Level(0) + 4 * i, (i % 4) < 2 ? 0xFF000000 : 0xFFFFFFFF);
    ImgBlt(img.Bits(), nullptr, GR_FORMAT_DXT1, nullptr, argb.Bits(), nullptr, GR_FORMAT_ARGB8888,
           nullptr, {4, 4}, 1, 0, nullptr);
    Coord2u dims = {4, 4};
    ImgBuildMips(img.Bits(), GR_FORMAT_DXT1, &dims, nullptr, 1, 2);
    uint32_t words[2] = {ByteLoadLe32(img.Level(1)), ByteLoadLe32(img.Level(1) + 4)};
    uint32_t px[16];
    ImgDxtDecodeBlock(px, words, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_PLAIN);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(px[i], px[(i / 4 % 2) * 4 + i % 2]) << i;  // quadrant by quadrant
    EXPECT_EQ(px[0], 0xFF000000u);
    EXPECT_EQ(px[1], 0xFFFFFFFFu);
}

TEST(ImgMip, Checks) {
    TestImage img(GR_FORMAT_ARGB8888, {1, 1}, 1);
    Coord2u one = {1, 1};
    EXPECT_ASSERT(ImgBuildMips(img.Bits(), GR_FORMAT_ARGB8888, &one, nullptr, 1, 2),
                  "prevDims.y > nextDims.y");
    ImgBuildMips(img.Bits(), GR_FORMAT_ARGB8888, &one, nullptr, 1, 1);  // nothing to build
    for (unsigned format : {GR_FORMAT_DXTN, GR_FORMAT_R32F, GR_FORMAT_VU88})
        EXPECT_ASSERT(ImgBuildMips(img.Bits(), format, &one, nullptr, 1, 2), "shrink");
    EXPECT_ASSERT(ImgBuildMips(img.Bits(), GR_FORMAT_P8, &one, nullptr, 1, 2),
                  "!(ImgFmtClassify(format) & IMG_FMT_PALETTED)");
    EXPECT_ASSERT(ImgBuildMips(img.Bits(), GR_FORMAT_ARGB8888, &one, nullptr, 0, 2),
                  "levelsProvided");
}

}  // namespace
