#include "engine/gr/img/imgtest.h"

namespace {

std::vector<uint32_t> Scale(const std::vector<uint32_t>& in, Coord2u from, Coord2u to, float s) {
    std::vector<uint32_t> out(size_t(to.x) * to.y);
    ImgScale(reinterpret_cast<uint8_t*>(out.data()), &to,
             reinterpret_cast<const uint8_t*>(in.data()), &from, s);
    return out;
}

TEST(ImgScale, SameSizeLeavesTheImage) {
    std::vector<uint32_t> in(6 * 5);
    std::mt19937 rng(2);
    for (auto& p : in)
        p = uint32_t(rng());
    EXPECT_EQ(Scale(in, {6, 5}, {6, 5}, 0.5f), in);
}

TEST(ImgScale, HalvingWeights) {
    // Sharpness 0 is a box over the 2 x 2 square: sums / 4, halves to even.
    std::vector<uint32_t> in = {0xFF000001, 0xFF000002, 0xFF000000, 0xFF000000,
                                0xFF000002, 0xFF000001, 0xFF000000, 0xFF000000};
    auto box = Scale(in, {4, 2}, {2, 1}, 0.0f);
    EXPECT_EQ(box[0], 0xFF000002u);  // 6 / 4 = 1.5 rounds to 2
    EXPECT_EQ(box[1], 0xFF000000u);
    // White left half, black right half, sharpness 1/2: the taps wrap.
    std::vector<uint32_t> bars(16);
    for (int i = 0; i < 16; ++i)
        bars[i] = i % 4 < 2 ? 0xFFFFFFFF : 0xFF000000;
    auto half = Scale(bars, {4, 4}, {2, 2}, 0.5f);
    EXPECT_EQ(half[0], 0xFFFFFFFFu);
    EXPECT_EQ(half[1], 0xFF000000u);
    EXPECT_EQ(half[2], 0xFFFFFFFFu);
    // A 1 x 1 result from 2 x 2 takes the halving path and wraps into the
    // same four pixels.
    auto one = Scale({0xFF000004, 0xFF000008, 0xFF000004, 0xFF000008}, {2, 2}, {1, 1}, 0.0f);
    EXPECT_EQ(one[0], 0xFF000006u);
}

TEST(ImgScale, TransparentPixelsDoNotBleed) {
    // Half transparent red, half opaque blue: the result's colour comes
    // from the opaque pixels only.
    std::vector<uint32_t> in = {0x00FF0000, 0xFF0000FF, 0x00FF0000, 0xFF0000FF};
    auto out = Scale(in, {2, 2}, {1, 1}, 0.0f);
    EXPECT_EQ(out[0], 0x800000FFu);
    // A result whose alpha rounds to 0 takes the plain colour sum.
    auto clear = Scale({0x00FF0000, 0x000000FF, 0x00FF0000, 0x000000FF}, {2, 2}, {1, 1}, 0.0f);
    EXPECT_EQ(clear[0], 0x00800080u);
    // Upscaling samples before the first row, which wraps to the last: at
    // t = 3/4 the white bottom row weighs 0.15625 (255 x 0.15625 = 40), and
    // a one-pixel-wide source wraps every column tap onto itself.
    auto up = Scale({0xFF000000, 0xFFFFFFFF}, {1, 2}, {1, 4}, 0.0f);
    EXPECT_EQ(up[0], 0xFF282828u);
}

// The filter against a reference written apart from it in Python (double
// precision): halving and general paths, up and down, with alpha that is
// 0, 255 and between, at several sharpness values. Every channel within 1.
TEST(ImgScale, AgreesWithAnIndependentReference) {
    TestTempDir dir;
    const struct {
        Coord2u from, to;
        float sharpness;
    } cases[] = {
        {{16, 8}, {8, 4}, 0.5f},  {{16, 8}, {8, 4}, 0.0f}, {{16, 16}, {8, 8}, 1.0f},
        {{13, 7}, {29, 11}, 0.5f}, {{20, 10}, {7, 3}, 0.75f}, {{5, 9}, {5, 9}, 0.5f},
        {{2, 3}, {9, 1}, 0.25f},
    };
    uint32_t seed = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.x << "x" << c.from.y << " -> " << c.to.x << "x"
                                        << c.to.y << " s " << c.sharpness);
        std::mt19937 rng(seed++);
        std::vector<uint32_t> in(size_t(c.from.x) * c.from.y);
        for (auto& p : in) {
            uint32_t alpha[] = {0, 255, uint32_t(rng() & 0xFF)};
            p = (uint32_t(rng()) & 0xFFFFFF) | alpha[rng() % 3] << 24;
        }
        std::string inFile = dir.File("in.argb"), outFile = dir.File("out.argb");
        TestWriteBytes(inFile, in.data(), in.size() * 4);
        TestRun(std::string(TestPython()) + " " + TestSourceRoot() + "/tools/img_scale_ref.py " +
                inFile + " " + std::to_string(c.from.x) + " " + std::to_string(c.from.y) + " " +
                outFile + " " + std::to_string(c.to.x) + " " + std::to_string(c.to.y) + " " +
                std::to_string(c.sharpness));
        std::vector<uint8_t> ref = TestReadBytes(outFile);
        std::vector<uint32_t> got = Scale(in, c.from, c.to, c.sharpness);
        ASSERT_EQ(ref.size(), got.size() * 4);
        for (size_t i = 0; i < got.size(); ++i)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_NEAR(int((got[i] >> (8 * ch)) & 0xFF), int(ref[4 * i + ch]), 1)
                    << "pixel " << i << " channel " << ch;
    }
}

}  // namespace
