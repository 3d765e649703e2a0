// Colour ramps, their cache and the glyph converters.
#include "engine/gr/fnt/fntconv.h"
#include "engine/gr/fnt/fntramp.h"

#include <vector>

#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {

struct RampKey {
    uint32_t color;
    uint8_t p0, p1, q0, q1;
};

class GrFntRamp : public ::testing::Test {
protected:
    void TearDown() override {
        FontRampAge(1);
        FontRampSetPacker(nullptr);
    }
};

uint32_t Channel(uint32_t pixel, unsigned k) {
    return (pixel >> (8 * k)) & 0xFF;
}

TEST_F(GrFntRamp, BlendedRowZeroIsTheNormalRowAndEmptyCoverageIsClear) {
    // Ordinary keys, a knee of 0, an alpha pair that is reversed, full and
    // empty colours.
    const RampKey keys[] = {
        {0xFFF0D080, 0x00, 0xFF, 0xFF, 0xFF}, {0x80204060, 30, 90, 120, 200},
        {0xFF102030, 0, 0, 0, 0},             {0xFFFFFFFF, 200, 100, 0, 255},
        {0x00000000, 10, 20, 30, 40},         {0xC0FF0000, 0, 255, 255, 1},
    };
    for (const RampKey& key : keys) {
        SCOPED_TRACE(testing::Message() << std::hex << key.color << " " << int(key.p0) << " "
                                        << int(key.p1) << " " << int(key.q0) << " " << int(key.q1));
        const uint32_t* ramp = FontRampGet(0, key.color, key.p0, key.p1, key.q0, key.q1);
        for (unsigned c = 0; c < 256; ++c)
            ASSERT_EQ(ramp[FONT_RAMP_BLENDED_BLACK + c], ramp[FONT_RAMP_NORMAL + c]) << c;
        EXPECT_EQ(ramp[FONT_RAMP_NORMAL] >> 24, 0u);
    }
}

TEST_F(GrFntRamp, ColoursDimBelowTheKneeAndBrightenAboveIt) {
    // Colour c0..c2 = (90, 30, 60), alpha 200; alpha from 16 to 64, knee 128,
    // bright from 192. Dim = c x 64 / 128; bright = (5 c + max of the
    // others) / 3.
    const uint32_t color = 0xC83C1E5A;
    const uint32_t* ramp = FontRampGet(0, color, 16, 64, 128, 192);
    struct Point {
        unsigned coverage;
        uint32_t alpha, r0, r1, r2;
    } points[] = {
        {0, 0, 45, 15, 30},      {16, 0, 45, 15, 30},    {40, 100, 45, 15, 30},
        {64, 200, 45, 15, 30},   {96, 200, 67, 22, 45},  {128, 200, 90, 30, 60},
        {160, 200, 130, 55, 95}, {192, 200, 170, 80, 130}, {255, 200, 170, 80, 130},
    };
    for (const Point& p : points) {
        uint32_t px = ramp[FONT_RAMP_NORMAL + p.coverage];
        EXPECT_EQ(Channel(px, 3), p.alpha) << p.coverage;
        EXPECT_EQ(Channel(px, 0), p.r0) << p.coverage;
        EXPECT_EQ(Channel(px, 1), p.r1) << p.coverage;
        EXPECT_EQ(Channel(px, 2), p.r2) << p.coverage;
    }
    // Over the black layer of coverage 16 x 3 (alpha 200 x 32 / 48 = 133),
    // coverage 40 (alpha 100): T = 122 x 155 / 255 = 74, alpha 181, colour
    // x 100 / 181.
    uint32_t px = ramp[FONT_RAMP_BLENDED_BLACK + 256 * 3 + 40];
    EXPECT_EQ(Channel(px, 3), 181u);
    EXPECT_EQ(Channel(px, 0), 45u * 100 / 181);
    EXPECT_EQ(Channel(px, 2), 30u * 100 / 181);
}

TEST_F(GrFntRamp, AKneeOfZeroIsBuiltAsOne) {
    std::vector<uint32_t> zero(FONT_RAMP_ENTRIES), one(FONT_RAMP_ENTRIES);
    FontRampBuild(zero.data(), nullptr, 0, 0xFF8090A0, 0, 40, 0, 200);
    FontRampBuild(one.data(), nullptr, 0, 0xFF8090A0, 0, 40, 1, 200);
    EXPECT_EQ(zero, one);
}

TEST_F(GrFntRamp, PackerShapesEveryEntry) {
    FontRampSetPacker([](unsigned format, uint32_t color) { return ImgConvertPacked(format, 0, color); });
    const uint32_t* ramp = FontRampGet(2, 0xFFFF8000, 0, 255, 255, 255);
    for (unsigned i = 0; i < FONT_RAMP_ENTRIES; ++i)
        ASSERT_LE(ramp[i], 0xFFFFu) << i;
    EXPECT_EQ(ramp[FONT_RAMP_NORMAL + 255], 0xFF80u);  // ARGB 4444 of the full colour
    EXPECT_EQ(ramp[FONT_RAMP_NORMAL + 0] >> 12, 0u);  // clear
}

TEST_F(GrFntRamp, CacheSharesRampsAndFreesThoseUnusedFor6001Frames) {
    const uint32_t* kept = FontRampGet(2, 0xFF112233, 0, 255, 255, 255);
    EXPECT_EQ(FontRampGet(2, 0xFF112233, 0, 255, 255, 255), kept);
    // Same plain sum, other key: a ramp of its own.
    const uint32_t* other = FontRampGet(2, 0xFF112233, 1, 254, 255, 255);
    EXPECT_NE(other, kept);
    EXPECT_EQ(FontRampCount(), 2u);
    for (unsigned frame = 0; frame < 6000; ++frame) {
        FontRampAge(0);
        if (frame == 2999)
            FontRampGet(2, 0xFF112233, 0, 255, 255, 255);  // kept fresh halfway
    }
    EXPECT_EQ(FontRampCount(), 2u);  // 6000 frames without a lookup: still there
    FontRampAge(0);
    EXPECT_EQ(FontRampCount(), 1u);  // the 6001st frees the other
    for (unsigned frame = 0; frame < 3001; ++frame)
        FontRampAge(0);
    EXPECT_EQ(FontRampCount(), 0u);
    FontRampGet(2, 0xFF112233, 0, 255, 255, 255);  // built again
    EXPECT_EQ(FontRampCount(), 1u);
    FontRampAge(1);
    EXPECT_EQ(FontRampCount(), 0u);
}

// ---------------------------------------------------------------- converters

// A ramp whose entry i packs to i: a converter's output is then the entry
// it chose.
std::vector<uint32_t> IdentityRamp() {
    std::vector<uint32_t> ramp(FONT_RAMP_ENTRIES);
    for (unsigned i = 0; i < FONT_RAMP_ENTRIES; ++i)
        ramp[i] = i | 0xAB000000;  // high bytes show where too much is written
    return ramp;
}

// Converts a 3 x 3 coverage with one full pixel in the middle through the
// identity ramp into 2-byte pixels.
std::vector<unsigned> ConvertDot(unsigned effects) {
    uint8_t coverage[9] = {0, 0, 0, 0, 255, 0, 0, 0, 0};
    const uint8_t* levels[1] = {coverage};
    uint16_t out[9] = {};
    uint8_t* dest[1] = {reinterpret_cast<uint8_t*>(out)};
    std::vector<uint32_t> ramp = IdentityRamp();
    FontConvert(dest, {0, 0}, 3, levels, {3, 3}, 1, effects, ramp.data(), 2);
    return std::vector<unsigned>(out, out + 9);
}

TEST(GrFntConvert, EachEffectChoosesItsEntries) {
    const unsigned B = FONT_RAMP_BLENDED_BLACK;
    struct Case {
        unsigned effects;
        std::vector<unsigned> expected;
    } cases[] = {
        {0x00, {0, 0, 0, 0, 255, 0, 0, 0, 0}},
        {0x01, {0, 0, 0, 0, 255, 255, 0, 0, 0}},  // bold: the left neighbour spreads right
        {0x04, {255, 255, 255, 255, 0, 255, 255, 255, 255}},
        // outline: every 3 x 3 sum is 255, half of it 127, layer 7
        {0x08, {B + 7 * 256, B + 7 * 256, B + 7 * 256, B + 7 * 256, B + 7 * 256 + 255, B + 7 * 256,
                B + 7 * 256, B + 7 * 256, B + 7 * 256}},
        // shadow: the pixel below right of the dot lies over layer 15
        {0x10, {0, 0, 0, 0, 255, 0, 0, 0, B + 15 * 256}},
        {0x20, {B + 15 * 256, 0, 0, 0, 255, 0, 0, 0, 0}},
        // glow: every 5 x 5 sum is 255, a twelfth 21, layer 1
        {0x40, {B + 256, B + 256, B + 256, B + 256, B + 256 + 255, B + 256, B + 256, B + 256, B + 256}},
        // the renderer's own bits choose nothing
        {0x02 | 0x80 | 0x100, {0, 0, 0, 0, 255, 0, 0, 0, 0}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(ConvertDot(test.effects), test.expected) << std::hex << test.effects;
}

TEST(GrFntConvert, CombinedEffectsFallBackToPlainWithALogLine) {
    LogQueueNode* log = LogQueueOpen(0);
    EXPECT_EQ(ConvertDot(0x18), ConvertDot(0));
    EXPECT_EQ(ConvertDot(0x02), ConvertDot(0));
    const auto lines = TestLogRead(log);
    LogQueueClose(log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"FontConvert(): No converter available for effects 0x18"));
    EXPECT_FALSE(TestLogHas(lines, -1, u"effects 0x2"));
    EXPECT_FALSE(TestLogHas(lines, -1, u"effects 0x0"));
}

TEST(GrFntConvert, TableHoldsTheSixteenRegistrationsByDepth) {
    struct Key {
        unsigned bytes, effects;
        bool present;
    } keys[] = {
        {1, 0, true},     {2, 0, true},     {4, 0, true},     {2, 0x01, true},  {1, 0x04, true},
        {2, 0x04, true},  {4, 0x04, true},  {2, 0x08, true},  {1, 0x10, true},  {2, 0x10, true},
        {4, 0x10, true},  {2, 0x20, true},  {2, 0x40, true},  {1, 0x01, false}, {4, 0x08, false},
        {4, 0x40, false}, {3, 0, false},    {2, 0x18, false},
    };
    for (const Key& key : keys)
        EXPECT_EQ(FontConverterFind(key.bytes, key.effects) != nullptr, key.present)
            << key.bytes << " " << key.effects;
}

TEST(GrFntConvert, DepthsWriteTheirBytesAndLevelsLandAtHalvedPositions) {
    std::vector<uint32_t> ramp = IdentityRamp();
    // Two levels of a 4 x 2 band: level 0 all 200, level 1 (2 x 1) all 100.
    uint8_t level0[8], level1[2];
    std::fill(level0, level0 + 8, 200);
    std::fill(level1, level1 + 2, 100);
    const uint8_t* coverage[2] = {level0, level1};
    for (unsigned bytes : {1u, 4u}) {
        SCOPED_TRACE(bytes);
        // Destination 8 x 4 with its level 1 (4 x 2), guard bytes around.
        std::vector<uint8_t> dest0(8 * 4 * bytes + 8, 0xEE), dest1(4 * 2 * bytes + 8, 0xEE);
        uint8_t* dest[2] = {dest0.data(), dest1.data()};
        FontConvert(dest, {2, 2}, 8, coverage, {4, 2}, 2, FONT_EFFECT_INVERSE, ramp.data(), bytes);
        auto at = [&](std::vector<uint8_t>& d, unsigned pitch, unsigned x, unsigned y) {
            uint32_t v = 0;
            for (unsigned b = 0; b < bytes; ++b)
                v |= uint32_t(d[(y * pitch + x) * bytes + b]) << (8 * b);
            return v;
        };
        const uint32_t high = bytes == 4 ? 0xAB000000 : 0;
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < 8; ++x) {
                bool inside = x >= 2 && x < 6 && y >= 2;
                uint32_t fill = bytes == 4 ? 0xEEEEEEEE : 0xEE;
                EXPECT_EQ(at(dest0, 8, x, y), inside ? (55 | high) : fill) << x << "," << y;
            }
        for (unsigned x = 0; x < 4; ++x) {
            bool inside = x >= 1 && x < 3;
            uint32_t fill = bytes == 4 ? 0xEEEEEEEE : 0xEE;
            EXPECT_EQ(at(dest1, 4, x, 1), inside ? (155 | high) : fill) << x;
            EXPECT_EQ(at(dest1, 4, x, 0), fill) << x;
        }
        EXPECT_EQ(dest0.back(), 0xEE);
        EXPECT_EQ(dest1.back(), 0xEE);
    }
}

}  // namespace
