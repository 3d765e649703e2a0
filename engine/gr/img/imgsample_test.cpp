#include "engine/gr/img/imgtest.h"

namespace {

// A DXT5 alpha half with every pixel's code the same, colour half zero.
std::vector<uint8_t> AlphaBlock(uint8_t a0, uint8_t a1, unsigned code) {
    std::vector<uint8_t> b(16, 0);
    b[0] = a0;
    b[1] = a1;
    uint64_t codes = 0;
    for (int i = 0; i < 16; ++i)
        codes |= uint64_t(code) << (3 * i);
    for (int i = 0; i < 6; ++i)
        b[2 + i] = uint8_t(codes >> (8 * i));
    return b;
}

TEST(ImgSample, InterpolatedAlphaOfABlock) {
    ImgStartup();
    const struct {
        uint8_t a0, a1;
        unsigned code, alpha;
    } cases[] = {
        {200, 100, 0, 200}, {200, 100, 1, 100}, {200, 100, 2, 186}, {200, 100, 7, 114},
        {100, 200, 2, 120}, {100, 200, 5, 180}, {100, 200, 6, 0},   {100, 200, 7, 255},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> block = AlphaBlock(c.a0, c.a1, c.code);
        EXPECT_EQ(ImgSample(block.data(), GR_FORMAT_DXT5, {4, 4}, 0.5f, 0.5f), c.alpha)
            << int(c.a0) << " " << int(c.a1) << " code " << c.code;
    }
}

// The coordinate picks the pixel, its block and its code: (1, 1) of a
// 64 x 64 image is pixel (63, 63), block 255, code position 15; a width
// that is no multiple of 4 still has whole rows of blocks. Every pixel
// agrees with the block decoder.
TEST(ImgSample, CoordinatesPickPixelAndBlock) {
    ImgStartup();
    for (Coord2u dims : {Coord2u{64, 64}, Coord2u{6, 9}}) {
        SCOPED_TRACE(dims.x);
        TestImage argb(GR_FORMAT_ARGB8888, dims, 1), dxt5(GR_FORMAT_DXT5, dims, 1);
        argb.Fill(0, TestRandomBytes(argb.Size(0), dims.x));
        ImgBlt(dxt5.Bits(), nullptr, GR_FORMAT_DXT5, nullptr, argb.Bits(), nullptr,
               GR_FORMAT_ARGB8888, nullptr, dims, 1, 0, nullptr);
        std::vector<uint32_t> decoded = TestToArgb(dxt5, GR_FORMAT_DXT5);
        for (uint32_t y = 0; y < dims.y; ++y)
            for (uint32_t x = 0; x < dims.x; ++x) {
                float u = float(x) / float(dims.x - 1), v = float(y) / float(dims.y - 1);
                ASSERT_EQ(ImgSample(dxt5.Level(0), GR_FORMAT_DXT5, dims, u, v),
                          decoded[size_t(y) * dims.x + x] >> 24)
                    << x << "," << y;
            }
    }
    // Only code position 15 of block 255 differs from the rest.
    std::vector<uint8_t> image;
    for (int b = 0; b < 256; ++b) {
        std::vector<uint8_t> block = AlphaBlock(10, 20, 0);
        if (b == 255)
            block[7] = 0x20;  // code 1 at position 15 (bits 45-47)
        image.insert(image.end(), block.begin(), block.end());
    }
    EXPECT_EQ(ImgSample(image.data(), GR_FORMAT_DXT5, {64, 64}, 1, 1), 20u);
    EXPECT_EQ(ImgSample(image.data(), GR_FORMAT_DXT5, {64, 64}, 0, 0), 10u);
    EXPECT_EQ(ImgSample(image.data(), GR_FORMAT_DXT5, {64, 64}, 0.98f, 1), 10u);
    EXPECT_ASSERT(ImgSample(image.data(), GR_FORMAT_DXT1, {64, 64}, 0, 0),
                  "format == GR_FORMAT_DXT5");
    EXPECT_ASSERT(ImgSample(image.data(), GR_FORMAT_DXT5, {64, 64}, 1.5f, 0),
                  "u >= 0 && u <= 1 && v >= 0 && v <= 1");
}

TEST(ImgSample, UnpackSplitsTheTwoMasks) {
    ImgStartup();
    const uint8_t alphas[] = {0, 64, 127, 128, 192, 255};
    const uint8_t lower[] = {0, 128, 254, 255, 255, 255}, upper[] = {0, 0, 0, 0, 128, 254};
    for (uint32_t key : {1u, 0u}) {
        TestImage image(GR_FORMAT_ARGB8888, {6, 2});  // levels 6 x 2, 3 x 1, 1 x 1
        for (unsigned n = 0; n < image.Levels(); ++n) {
            std::vector<uint8_t> bytes(image.Size(n));
            for (size_t i = 0; i < bytes.size() / 4; ++i) {
                ByteStoreLe32(&bytes[4 * i], 0x123456u | uint32_t(alphas[i % 6]) << 24);
            }
            image.Fill(n, bytes);
        }
        ImgUnpack(image.Bits(), GR_FORMAT_ARGB8888, image.Dims(), image.Levels(), key);
        const uint8_t* want = key ? lower : upper;
        for (unsigned n = 0; n < image.Levels(); ++n)
            for (size_t i = 0; i < image.Size(n) / 4; ++i)
                EXPECT_EQ(ByteLoadLe32(image.Level(n) + 4 * i),
                          0x123456u | uint32_t(want[i % 6]) << 24)
                    << "key " << key << " level " << n << " pixel " << i;
    }

    // DXT5: the alpha half of each block maps its values; a block whose
    // alpha 0 is 0 stays as it is, even where its pixels are not 0.
    std::vector<uint8_t> blocks = AlphaBlock(0, 255, 1);  // every pixel 255, alpha0 0
    std::vector<uint8_t> second = AlphaBlock(200, 40, 0);
    second[8] = 0x1F;  // a colour half that must stay
    blocks.insert(blocks.end(), second.begin(), second.end());
    std::vector<uint8_t> before = blocks;
    uint8_t* levels[1] = {blocks.data()};
    ImgUnpack(levels, GR_FORMAT_DXT5, {8, 4}, 1, 0);
    EXPECT_EQ(std::vector<uint8_t>(blocks.begin(), blocks.begin() + 16),
              std::vector<uint8_t>(before.begin(), before.begin() + 16));
    EXPECT_EQ(ImgSample(blocks.data(), GR_FORMAT_DXT5, {8, 4}, 1, 0), 144u);  // 2 x (200 - 128)
    EXPECT_EQ(std::vector<uint8_t>(blocks.begin() + 24, blocks.end()),
              std::vector<uint8_t>(before.begin() + 24, before.end()));

    uint8_t pixel[4] = {};
    uint8_t* one[1] = {pixel};
    EXPECT_ASSERT(ImgUnpack(one, GR_FORMAT_ARGB4444, {1, 1}, 1, 1), "unpack");
    EXPECT_ASSERT(ImgUnpack(one, GR_FORMAT_ARGB8888, {1, 1}, 1, 2), "unpack");
}

}  // namespace
