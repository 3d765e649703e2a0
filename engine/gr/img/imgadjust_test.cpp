#include <cmath>

#include "engine/gr/img/imgtest.h"

namespace {

std::vector<float> Identity() {
    std::vector<float> m(12);
    ImgAdjustMatrixIdentity(m.data());
    return m;
}

// Every packed and luminance format is unchanged by the identity, whatever
// its bytes: widening and narrowing give each value back, the alpha bits
// are kept and a grey folds back to itself. (RGB 555's top bit is written
// as 0.)
TEST(ImgAdjust, IdentityKeepsPixelFormats) {
    ImgStartup();
    std::vector<float> m = Identity();
    const unsigned formats[] = {GR_FORMAT_ARGB8888, GR_FORMAT_XRGB8888, GR_FORMAT_ARGB4444,
                                GR_FORMAT_ARGB1555, GR_FORMAT_RGB888,   GR_FORMAT_RGB565,
                                GR_FORMAT_RGB555,   GR_FORMAT_AL88,     GR_FORMAT_AL44,
                                GR_FORMAT_AL8,      GR_FORMAT_L8};
    uint32_t seed = 1;
    for (unsigned format : formats) {
        SCOPED_TRACE(format);
        TestImage image(format, {16, 16});
        for (unsigned n = 0; n < image.Levels(); ++n)
            image.Fill(n, TestRandomBytes(image.Size(n), seed++));
        if (format == GR_FORMAT_RGB555)
            for (unsigned n = 0; n < image.Levels(); ++n)
                for (size_t i = 1; i < image.Size(n); i += 2)
                    image.Level(n)[i] &= 0x7F;
        std::vector<std::vector<uint8_t>> before;
        for (unsigned n = 0; n < image.Levels(); ++n)
            before.push_back(image.Bytes(n));
        ImgAdjust(image.Bits(), format, image.Dims(), image.Levels(), m.data());
        for (unsigned n = 0; n < image.Levels(); ++n)
            EXPECT_EQ(image.Bytes(n), before[n]) << "level " << n;
    }
    EXPECT_EQ(ImgAdjusterCount(), 17u);
}

// One ARGB 8888 pixel through a matrix.
uint32_t AdjustOne(uint32_t pixel, const std::vector<float>& m, unsigned format = GR_FORMAT_ARGB8888) {
    TestImage image(format, {1, 1}, 1);
    std::vector<uint8_t> bytes(image.Size(0));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(pixel >> (8 * i));
    image.Fill(0, bytes);
    ImgAdjust(image.Bits(), format, {1, 1}, 1, m.data());
    uint32_t out = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        out |= uint32_t(image.Level(0)[i]) << (8 * i);
    return out;
}

TEST(ImgAdjust, MatrixBuilders) {
    ImgStartup();
    auto bc = [](float b, float c) {
        std::vector<float> m = Identity();
        ImgAdjustMatrixBrightnessContrast(b, c, m.data());
        return m;
    };
    const struct {
        const char* what;
        std::vector<float> m;
        uint32_t in, out;
    } cases[] = {
        {"brightness 1", bc(1, 1), 0x80102030, 0x80FFFFFF},
        {"brightness -1", bc(-1, 1), 0x80F0E0D0, 0x80000000},
        {"brightness 0.5 adds 128 and saturates", bc(0.5f, 1), 0x7F10A0FF, 0x7F90FFFF},
        {"contrast 0", bc(0, 0), 0x00FF0012, 0x00808080},
        {"contrast 2 about 128", bc(0, 2), 0xFF60A080, 0xFF40C080},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdjustOne(c.in, c.m), c.out) << c.what;

    std::vector<float> black = Identity();
    ImgAdjustMatrixScale(0, 0, 0, black.data());
    EXPECT_EQ(AdjustOne(0x7A123456, black), 0x7A000000u);
    EXPECT_EQ(AdjustOne(0xFFFF, black, GR_FORMAT_ARGB1555), 0x8000u);  // the alpha bit is kept
    EXPECT_EQ(AdjustOne(0x7FFF, black, GR_FORMAT_ARGB1555), 0x0000u);

    // Channel brightness row by row; scale then brightness, in that order.
    std::vector<float> m = Identity();
    ImgAdjustMatrixScale(0.5f, 1, 2, m.data());
    ImgAdjustMatrixChannelBrightnessContrast(0.25f, 0, -0.25f, 1, m.data());
    EXPECT_EQ(AdjustOne(0xFF404040, m), 0xFF404060u);  // blue 32 + 64, red 128 - 64

    // The hue rotation keeps greys, and a full turn (or none) keeps colours
    // up to rounding; half a turn sends red towards cyan.
    for (float hue : {0.0f, 6.2831853f}) {
        std::vector<float> h = Identity();
        ImgAdjustMatrixHueSaturation(hue, 1, 1, h.data());
        uint32_t out = AdjustOne(0xFFC04020, h);
        for (int c = 0; c < 24; c += 8)
            EXPECT_NEAR(int((out >> c) & 0xFF), int((0xFFC04020u >> c) & 0xFF), 1) << hue;
    }
    std::vector<float> half = Identity();
    ImgAdjustMatrixHueSaturation(3.14159265f, 1, 1, half.data());
    uint32_t grey = AdjustOne(0xFF777777, half), red = AdjustOne(0xFFFF0000, half);
    for (int c = 0; c < 24; c += 8)
        EXPECT_NEAR(int((grey >> c) & 0xFF), 0x77, 1);
    EXPECT_LT((red >> 16) & 0xFF, 10u);
    EXPECT_GT(red & 0xFF, 150u);
    EXPECT_EQ((red >> 8) & 0xFF, red & 0xFF);
    // Saturation 0 folds every colour to a grey.
    std::vector<float> desat = Identity();
    ImgAdjustMatrixHueSaturation(0, 0, 1, desat.data());
    uint32_t g = AdjustOne(0xFF306090, desat);
    EXPECT_NEAR(int(g & 0xFF), int((g >> 8) & 0xFF), 1);
    EXPECT_NEAR(int(g & 0xFF), int((g >> 16) & 0xFF), 1);
}

uint32_t Decode(const std::vector<uint8_t>& block, unsigned format, unsigned i) {
    TestImage image(format, {4, 4}, 1);
    image.Fill(0, block);
    return TestToArgb(image, format)[i];
}

std::vector<uint8_t> AdjustBlock(std::vector<uint8_t> block, unsigned format,
                                 const std::vector<float>& m) {
    uint8_t* levels[1] = {block.data()};
    ImgAdjust(levels, format, {4, 4}, 1, m.data());
    return block;
}

std::vector<uint8_t> Dxt1(uint16_t c0, uint16_t c1, uint32_t idx) {
    std::vector<uint8_t> b(8);
    ByteStoreLe16(&b[0], c0);
    ByteStoreLe16(&b[2], c1);
    ByteStoreLe32(&b[4], idx);
    return b;
}

// DXT blocks: end points through the matrix, their order repaired so the
// picture keeps its layout and transparent pixels stay transparent.
TEST(ImgAdjust, BlockEndPointsAndIndexOrder) {
    ImgStartup();
    std::vector<float> id = Identity();
    // The identity keeps DXT1 blocks; a three-colour block with equal
    // colours has indices 0 and 1 exchanged (they show the same colour).
    std::vector<uint8_t> four = Dxt1(0xF800, 0x001F, 0x1B1B1B1B);
    EXPECT_EQ(AdjustBlock(four, GR_FORMAT_DXT1, id), four);
    std::vector<uint8_t> three = Dxt1(0x001F, 0xF800, 0xE4E4E4E4);
    EXPECT_EQ(AdjustBlock(three, GR_FORMAT_DXT1, id), three);
    EXPECT_EQ(AdjustBlock(Dxt1(0x1234, 0x1234, 0xE4E4E4E4), GR_FORMAT_DXT1, id),
              Dxt1(0x1234, 0x1234, 0xE1E1E1E1));

    // Inverting the colours reverses the end points' order: the colours
    // are exchanged back and the indices remapped, so each pixel shows the
    // inverse of its old colour; a transparent pixel stays transparent.
    std::vector<float> inv(12, 0.0f);
    for (int r = 0; r < 3; ++r)
        inv[4 * r + r] = -1, inv[4 * r + 3] = 255;
    for (const auto& block : {four, three, Dxt1(0xF81F, 0x07E0, 0x4E4E4E4E)}) {
        std::vector<uint8_t> out = AdjustBlock(block, GR_FORMAT_DXT1, inv);
        EXPECT_EQ(ByteLoadLe16(&out[0]) > ByteLoadLe16(&out[2]),
                  ByteLoadLe16(&block[0]) > ByteLoadLe16(&block[2]));
        for (unsigned i = 0; i < 16; ++i) {
            uint32_t was = Decode(block, GR_FORMAT_DXT1, i), now = Decode(out, GR_FORMAT_DXT1, i);
            ASSERT_EQ(now >> 24, was >> 24) << i;
            if (!(was >> 24))
                continue;
            for (int c = 0; c < 24; c += 8)
                ASSERT_NEAR(int((now >> c) & 0xFF), 255 - int((was >> c) & 0xFF), 1) << i;
        }
    }

    // DXT5: the alpha half is untouched; a colour half whose colour 0 is
    // the smaller is reordered even by the identity (its two end points
    // keep their pixels; the blends between them become four-colour ones).
    std::vector<uint8_t> dxt5 = {0x20, 0xF0, 1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> half = Dxt1(0x001F, 0xF800, 0x1B1B1B1B);
    dxt5.insert(dxt5.end(), half.begin(), half.end());
    std::vector<uint8_t> out = AdjustBlock(dxt5, GR_FORMAT_DXT5, id);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
              std::vector<uint8_t>(dxt5.begin(), dxt5.begin() + 8));
    EXPECT_EQ(ByteLoadLe16(&out[8]), 0xF800);
    EXPECT_EQ(ByteLoadLe16(&out[10]), 0x001F);
    EXPECT_EQ(ByteLoadLe32(&out[12]), 0x1B1B1B1Bu ^ 0x55555555u);
    for (unsigned i = 0; i < 16; ++i)  // the end points themselves show the same colour
        if (((0x1B1B1B1Bu >> (2 * i)) & 3) < 2) {
            EXPECT_EQ(Decode(out, GR_FORMAT_DXT5, i), Decode(dxt5, GR_FORMAT_DXT5, i)) << i;
        }

    // DXTL is decoded, adjusted and coded again: scaling by 0 makes it
    // black.
    std::vector<float> black = Identity();
    ImgAdjustMatrixScale(0, 0, 0, black.data());
    TestImage argb(GR_FORMAT_ARGB8888, {4, 4}, 1), dxtl(GR_FORMAT_DXTL, {4, 4}, 1);
    argb.Fill(0, TestRandomBytes(64, 5));
    ImgBlt(dxtl.Bits(), nullptr, GR_FORMAT_DXTL, nullptr, argb.Bits(), nullptr, GR_FORMAT_ARGB8888,
           nullptr, {4, 4}, 1, 0, nullptr);
    ImgAdjust(dxtl.Bits(), GR_FORMAT_DXTL, {4, 4}, 1, black.data());
    EXPECT_EQ(TestToArgb(dxtl, GR_FORMAT_DXTL), std::vector<uint32_t>(16, 0xFF000000));
}

TEST(ImgAdjust, FormatsWithoutAnAdjusterAssert) {
    ImgStartup();
    std::vector<float> m = Identity();
    uint8_t pixel[4] = {};
    uint8_t* levels[1] = {pixel};
    EXPECT_ASSERT(ImgAdjust(levels, GR_FORMAT_R32F, {1, 1}, 1, m.data()), "adj");
    for (unsigned f : {GR_FORMAT_A8, GR_FORMAT_VU88, GR_FORMAT_DXTA, GR_FORMAT_DXTN})
        EXPECT_ASSERT(ImgAdjust(levels, f, {1, 1}, 1, m.data()),
                      "ImgFmtClassify(format) & (IMG_FMT_COLOR | IMG_FMT_LUMINANCE)");
    EXPECT_ASSERT(ImgAdjust(levels, GR_FORMAT_P8, {1, 1}, 1, m.data()),
                  "!(ImgFmtClassify(format) & IMG_FMT_PALETTED)");
}

}  // namespace
