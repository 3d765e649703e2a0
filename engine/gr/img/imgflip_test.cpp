#include "engine/gr/img/imgtest.h"

namespace {

// Every level of an image as ARGB 8888.
std::vector<std::vector<uint32_t>> FlipDecode(const TestImage& image, unsigned format) {
    TestImage argb(GR_FORMAT_ARGB8888, image.Dims(), image.Levels());
    ImgBlt(argb.Bits(), nullptr, GR_FORMAT_ARGB8888, nullptr, image.Bits(), nullptr, format,
           nullptr, image.Dims(), image.Levels(), 0, nullptr);
    std::vector<std::vector<uint32_t>> out;
    for (unsigned n = 0; n < image.Levels(); ++n) {
        std::vector<uint8_t> bytes = argb.Bytes(n);
        std::vector<uint32_t> level(bytes.size() / 4);
        for (size_t i = 0; i < level.size(); ++i)
            level[i] = ByteLoadLe32(&bytes[i * 4]);
        out.push_back(level);
    }
    return out;
}

struct FlipCase {
    unsigned format;
    Coord2u dims;
};

// Flipped images decode to the mirrored pixels of the original, level by
// level, for every direction: pixel formats of every size and odd sides,
// and block formats whose chains end in levels inside one block (4 x 2,
// 2 x 1 ...), which flip their corner and leave the rest of the block.
TEST(ImgFlip, LevelsDecodeToMirroredPixels) {
    ImgStartup();
    const FlipCase cases[] = {
        {GR_FORMAT_ARGB8888, {5, 3}}, {GR_FORMAT_RGB888, {7, 4}}, {GR_FORMAT_RGB565, {6, 5}},
        {GR_FORMAT_L8, {3, 7}},       {GR_FORMAT_DXT1, {8, 8}},   {GR_FORMAT_DXT1, {8, 4}},
        {GR_FORMAT_DXT3, {8, 4}},     {GR_FORMAT_DXT3, {4, 8}},   {GR_FORMAT_DXT5, {16, 8}},
        {GR_FORMAT_DXTA, {8, 8}},     {GR_FORMAT_DXTL, {8, 4}},
    };
    uint32_t seed = 1;
    for (const FlipCase& c : cases) {
        for (int dir = 1; dir <= 3; ++dir) {
            bool fx = dir & 1, fy = dir & 2;
            SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.dims.x << "x"
                                            << c.dims.y << " flip " << fx << fy);
            TestImage image(c.format, c.dims);
            for (unsigned n = 0; n < image.Levels(); ++n)
                image.Fill(n, TestRandomBytes(image.Size(n), seed++));
            auto before = FlipDecode(image, c.format);
            ImgFlip(image.Bits(), c.format, c.dims, image.Levels(), fx, fy);
            auto after = FlipDecode(image, c.format);
            for (unsigned n = 0; n < image.Levels(); ++n) {
                uint32_t w = std::max(1u, c.dims.x >> n), h = std::max(1u, c.dims.y >> n);
                for (uint32_t r = 0; r < h; ++r)
                    for (uint32_t x = 0; x < w; ++x)
                        ASSERT_EQ(after[n][r * w + x],
                                  before[n][(fy ? h - 1 - r : r) * w + (fx ? w - 1 - x : x)])
                            << "level " << n << " at " << x << "," << r;
            }
        }
    }
}

// A DXT1 block whose rows count 3, 2, 1, 0: left to right each row byte
// turns round; top to bottom the rows swap; the end points stay.
TEST(ImgFlip, BlockIndexBits) {
    ImgStartup();
    struct {
        bool fx, fy;
        uint32_t indices;
    } const cases[] = {{true, false, 0xE4E4E4E4}, {false, true, 0x1B1B1B1B}, {true, true, 0xE4E4E4E4}};
    for (const auto& c : cases) {
        uint8_t block[8] = {0x12, 0x34, 0x56, 0x78};
        ByteStoreLe32(block + 4, 0x1B1B1B1B);
        uint8_t* bits[1] = {block};
        ImgFlip(bits, GR_FORMAT_DXT1, {4, 4}, 1, c.fx, c.fy);
        EXPECT_EQ(ByteLoadLe32(block), 0x78563412u);
        EXPECT_EQ(ByteLoadLe32(block + 4), c.indices);
    }
    // Rows 0 and 1 of a 2 x 2 level: only the corner's fields move.
    uint8_t block[8] = {};
    ByteStoreLe32(block + 4, 0xFFFF0401);  // (0,0)=1, (1,1)=1, rows 2-3 all 3
    Coord2u small = {2, 2};
    uint8_t* bits[1] = {block};
    ImgFlip(bits, GR_FORMAT_DXT1, small, 1, true, false);
    EXPECT_EQ(ByteLoadLe32(block + 4), 0xFFFF0104u);
}

// A 6 x 4 DXT1 level is neither whole blocks nor inside one: it goes
// through ARGB 8888 and is encoded again. Two colours that 565 holds
// exactly survive the round trip, so the mirror shows exactly.
TEST(ImgFlip, LeftoverLevelsGoThroughArgb) {
    ImgStartup();
    const Coord2u dims = {6, 4};
    TestImage argb(GR_FORMAT_ARGB8888, dims, 1);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            ByteStoreLe32(argb.Level(0) + (y * 6 + x) * 4, x < 1 || y == 2 ? 0xFFFF0000 : 0xFF0000FF);
    TestImage dxt(GR_FORMAT_DXT1, dims, 1);
    ImgBlt(dxt.Bits(), nullptr, GR_FORMAT_DXT1, nullptr, argb.Bits(), nullptr, GR_FORMAT_ARGB8888,
           nullptr, dims, 1, 0, nullptr);
    auto before = FlipDecode(dxt, GR_FORMAT_DXT1);
    ImgFlip(dxt.Bits(), GR_FORMAT_DXT1, dims, 1, true, false);
    auto after = FlipDecode(dxt, GR_FORMAT_DXT1);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(after[0][y * 6 + x], before[0][y * 6 + 5 - x]) << x << "," << y;
}

TEST(ImgFlip, Registry) {
    EXPECT_EQ(ImgFlipperCount(), 24u);
    for (uint32_t kind : {0u, 1u, 2u, 3u, 8u, 16u, 24u, 32u}) {
        EXPECT_EQ(ImgFlipperFind(kind, 0, 0), nullptr);
        EXPECT_NE(ImgFlipperFind(kind, 1, 0), nullptr);
        EXPECT_NE(ImgFlipperFind(kind, 1, 1), ImgFlipperFind(kind, 0, 1));
    }
    EXPECT_EQ(ImgFlipperFind(4, 1, 0), nullptr);
}

}  // namespace
