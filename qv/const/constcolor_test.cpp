/*
 * Checks the colour decodings and the dye mix, then the item tables, against results worked out
 * apart from the code under test. The wide sweeps take their expected numbers from a Python script
 * run through a pipe and compare floats by bit pattern, so a change in the order of the arithmetic
 * can fail them. The mix runs on a small material table built by a fixture, which also holds a log
 * queue open so that messages about bad input can be read back. The remaining tests compare chosen
 * entries with literal values and probe the bounds, where one group of functions asserts and
 * another returns false.
 */
#include <bit>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "qv/const/constcolor.h"
#include "qv/const/constitem.h"
#include "testing/testing.h"

namespace {

// Lines of qv/const/testdata/color_ref.py (numpy's float32 arithmetic and
// Python's colorsys), each a list of numbers read in `base`.
std::vector<std::vector<uint32_t>> Reference(const char* mode, int base) {
    // The mode is handed to the script as its only argument and selects which table it prints.
    std::string command = "/usr/bin/python3 " + TestDataPath("qv/const/testdata/color_ref.py") + " " + mode;
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<std::vector<uint32_t>> rows;
    // Without a pipe the result is empty, and the callers' checks on the number of rows then stop
    // their tests.
    if (!pipe)
        return rows;
    // A line must fit in 255 characters, since fgets would return a longer one in pieces and each
    // piece would become a row.
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::vector<uint32_t> row;
        char* p = line;
        char* end;
        // The first number is the input value and is read as decimal whatever the base is; only
        // the numbers after it follow `base`. With base 16, the line "10 3f800000" gives 10 and
        // 0x3F800000.
        row.push_back(uint32_t(std::strtoul(p, &end, 10)));
        for (p = end; *p && *p != '\n'; p = end) {
            row.push_back(uint32_t(std::strtoul(p, &end, base)));
            if (end == p)
                break;
        }
        rows.push_back(row);
    }
    // The exit status counts too: a script that fails after printing some rows fails the test even
    // if those rows are right.
    EXPECT_EQ(pclose(pipe), 0);
    return rows;
}

// Comparing bit patterns demands the identical float. It also tells -0 from +0, which a comparison
// of float values would not.
std::vector<uint32_t> Bits(const ConstColorRecord& record) {
    std::vector<uint32_t> bits;
    for (float c : record.c)
        bits.push_back(std::bit_cast<uint32_t>(c));
    return bits;
}

// The vector must hold five bytes, because only its pointer is passed on and the decoder cannot
// see its length.
ConstColorRecord Decoded(std::vector<uint8_t> color) {
    ConstColorRecord record;
    ConstColorDecode5(color.data(), &record);
    return record;
}

TEST(ConstColor, DecodingsMatchSinglePrecisionArithmetic) {
    // Each byte of a colour is scaled on its own, so 256 rows with one value in all five places
    // cover every value in every place. The rest of a row is the five expected bit patterns.
    std::vector<std::vector<uint32_t>> decode = Reference("decode", 16);
    ASSERT_EQ(decode.size(), 256u);
    for (const auto& row : decode) {
        uint8_t b = uint8_t(row[0]);
        EXPECT_EQ(Bits(Decoded({b, b, b, b, b})), std::vector<uint32_t>(row.begin() + 1, row.end())) << row[0];
    }
    std::vector<std::vector<uint32_t>> packed = Reference("packa", 16);
    ASSERT_EQ(packed.size(), 65536u);
    for (const auto& row : packed) {
        // The flag word 0x1000 lacks ITEM_COLOR_PACKING_B, so packing A is read and the material,
        // 7 here, has no influence on the expected record.
        ConstColorRecord record;
        // Only the low 16 bits count, whatever lies above them.
        ConstItemColorUnpack(row[0] | 0x5A0000, 0x1000, 7, &record);
        // ASSERT stops at the first mismatch; otherwise one wrong field could report thousands of
        // the 65536 values.
        ASSERT_EQ(Bits(record), std::vector<uint32_t>(row.begin() + 1, row.end())) << row[0];
    }
    // The uncoloured value: field 3 is 14 of 31.
    ConstColorRecord record;
    ConstItemColorUnpack(ITEM_COLOR_DEFAULT_A, 0, 0, &record);
    // Fourteen steps of 31 do not land exactly on 1, hence 0.99987 and a tolerance. The exact bits
    // of this value were already compared in the loop above.
    const float expected[5] = {0, 1.0f, 0, 0.99987f, 1.0f};
    for (unsigned k = 0; k < 5; ++k)
        EXPECT_NEAR(record.c[k], expected[k], 1e-5) << k;
}

// The same number means different things in the two packings: 0 is the default only in packing B
// and 57400 only in packing A. The flag word must therefore travel with the packed value.
TEST(ConstColor, DefaultValuesOfBothPackings) {
    EXPECT_TRUE(ConstItemColorIsDefault(0, ITEM_COLOR_PACKING_B));
    EXPECT_FALSE(ConstItemColorIsDefault(57400, ITEM_COLOR_PACKING_B));
    EXPECT_TRUE(ConstItemColorIsDefault(57400, 0));
    EXPECT_FALSE(ConstItemColorIsDefault(0, 0));
    // With every other flag bit set the value is still read as packing A, so only that one bit
    // decides.
    EXPECT_TRUE(ConstItemColorIsDefault(57400, ~ITEM_COLOR_PACKING_B));
}

TEST(ConstColor, RgbAgreesWithColorsys) {
    std::vector<std::vector<uint32_t>> rows = Reference("rgb", 10);
    // This guards against a script that prints little or nothing, for which the loop below would
    // pass without checking anything.
    ASSERT_GT(rows.size(), 90000u);
    for (const auto& row : rows) {
        // The expected channels depend on the last three bytes alone. 77 and 200 fill the
        // brightness and scale places, which must not affect the result.
        const uint8_t color[5] = {77, 200, uint8_t(row[0]), uint8_t(row[1]), uint8_t(row[2])};
        uint8_t bgr[3];
        ConstColorToRgb(color, bgr);
        // The function writes blue first while the reference rows list red first, so the order is
        // turned round before comparing.
        const uint8_t rgb[3] = {bgr[2], bgr[1], bgr[0]};
        for (unsigned i = 0; i < 3; ++i) {
            // colorsys works in doubles with exact thirds: a channel that
            // lands on a half step may round either way here.
            uint32_t thousandths = row[3 + i];
            // The reference gives channels in thousandths. 127600 must come out as 128, while
            // 127505 has nearest 128 but is within 10 of the half step, so 127 passes as well.
            uint32_t nearest = (thousandths + 500) / 1000;
            bool tie = thousandths % 1000 >= 490 && thousandths % 1000 <= 510;
            ASSERT_TRUE(rgb[i] == nearest || (tie && rgb[i] == thousandths / 1000))
                << row[0] << " " << row[1] << " " << row[2] << " channel " << i << ": " << int(rgb[i]);
        }
    }
}

// A synthetic material table: material 1's colours 1 and 2 are greys
// (saturation 0) and colour 3 a red, so the mix can be followed by hand.
class ConstColorMix : public ::testing::Test {
protected:
    // The table has its full length with every byte zero, and the calls below fill a few colours.
    // Material 0 gets different bytes for colours 1 and 2, so a lookup that lands on the wrong
    // material shows up in the result.
    ConstColorMix() : m_materials(ITEM_MATERIALS, ConstItemMaterial{}) {
        auto set = [&](uint32_t material, uint32_t color, std::vector<uint8_t> bytes) {
            std::copy(bytes.begin(), bytes.end(), m_materials[material].colors + 5 * color);
        };
        set(1, 1, {100, 250, 0, 0, 0});    // grey 0.25: 64
        set(1, 2, {201, 251, 0, 0, 255});  // grey 0.75: 191
        set(1, 3, {90, 60, 0, 64, 0});     // red 0.5: 128, 0, 0
        set(0, 1, {1, 2, 3, 4, 5});
        set(0, 2, {6, 7, 8, 9, 10});
        // The queue is opened before the test body runs, so messages logged by any mix in it can
        // be found.
        m_log = LogQueueOpen(0);
    }
    ~ConstColorMix() override { LogQueueClose(m_log); }

    // Passes the fixture's own table to the overload that takes a span, so these results do not
    // depend on the compiled materials.
    std::vector<uint32_t> Mix(uint32_t packed, uint32_t material) {
        ConstColorRecord record;
        ConstItemColorMix(m_materials, packed, material, &record);
        return Bits(record);
    }
    // Severity 2 is part of the check: the same text logged at another level does not count.
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }

    std::vector<ConstItemMaterial> m_materials;
    LogQueueNode* m_log = nullptr;
};

TEST_F(ConstColorMix, AveragesTheDyesOfTheMaterial) {
    // Greys 64 and 191 average to 128 (rounded up): hue 0, saturation 0
    // (+0.1: byte 6), lightness 128; b0 = 301 / 2; b1 = 10 + 250, wrapped.
    std::vector<uint32_t> greys = Bits(Decoded({150, 4, 0, 6, 128}));
    EXPECT_EQ(Mix(0x21, 1), greys);
    // Swapping the nibbles gives the same average, so the order of the dyes does not matter.
    EXPECT_EQ(Mix(0x12, 1), greys);
    EXPECT_EQ(Mix(0x201, 1), greys);   // a nibble 0 inside is no dye
    EXPECT_EQ(Mix(0xF2E1, 1), greys);  // nor are 14 and 15
    // One colour alone is its material colour as it stands.
    EXPECT_EQ(Mix(0x3, 1), Bits(Decoded({90, 60, 0, 64, 0})));
    // Twice the red goes through the bytes: red is hue 0, saturation 1
    // (1.1 x 255 / 4 = 70.125), lightness 64; blue in its place would be
    // hue 170.
    EXPECT_EQ(Mix(0x33, 1), Bits(Decoded({90, 70, 0, 70, 64})));
    // Materials past the table are material 1.
    EXPECT_EQ(Mix(0x21, 60), greys);
    // 50 is the first index past the table, whose last material is 49; together with 60 it pins
    // where the fallback to material 1 begins.
    EXPECT_EQ(Mix(0x21, ITEM_MATERIALS), greys);
    // Material 0 is a real entry and is used as it stands. The difference also proves that the
    // fallback above did not pick material 0.
    EXPECT_NE(Mix(0x21, 0), greys);
    // Skipping a nibble 0, 14 or 15 beside real dyes is silent; a message is due only when no dye
    // is left or there are too many.
    EXPECT_FALSE(Logged(u"Item colour"));
    // The value 0 is asserted here, not turned into the neutral colour as 14 is, so a caller of
    // the mix must deal with it beforehand.
    EXPECT_ASSERT(Mix(ITEM_COLOR_IDENTITY, 1), "packed != ITEM_COLOR_IDENTITY");
}

TEST_F(ConstColorMix, ServerValuesOutsideTheDyesAreLoggedAndSafe) {
    // Five dyes: the first four are mixed.
    EXPECT_EQ(Mix(0x11111, 1), Mix(0x1111, 1));
    EXPECT_TRUE(Logged(u"Item colour 0x11111 names more than 4 dyes"));
    // Read from the lowest nibble the dyes are 1, 2, 1, 1, then 1, 2, 3. The first four are kept,
    // which is 0x1121, and the red in the top nibble must leave no trace.
    EXPECT_EQ(Mix(0x3211121, 1), Mix(0x1121, 1));
    // No dye at all: the neutral colour.
    std::vector<uint32_t> neutral = Bits(Decoded({128, 64, 0, 64, 128}));
    // The nibbles of these values are 0, 14 or 15 only, so no dye remains to average.
    for (uint32_t packed : {14u, 15u, 0xEEu, 0xF0u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Mix(packed, 1), neutral) << packed;
        EXPECT_TRUE(Logged(u"names no dye")) << packed;
    }
}

TEST(ConstColor, ItemDyesOnTheCompiledMaterials) {
    // Packing B unpacks through the mix; material 0's colours 1 and 12 are given.
    ConstColorRecord record;
    ConstItemColorUnpack(1, ITEM_COLOR_PACKING_B, 0, &record);
    EXPECT_EQ(Bits(record), Bits(Decoded({128, 64, 0, 64, 128})));
    // The extra flag 0x40 must not disturb the choice of packing B.
    ConstItemColorUnpack(12, ITEM_COLOR_PACKING_B | 0x40, 0, &record);
    EXPECT_EQ(Bits(record), Bits(Decoded({157, 64, 27, 0, 255})));
    // 13 is the highest dye colour, the last one a material holds.
    ConstItemColorUnpack(13, ITEM_COLOR_PACKING_B, 0, &record);
    EXPECT_EQ(Bits(record), Bits(Decoded({210, 95, 250, 80, 210})));

    // Position 0 offers colour 9 and positions 1 to 7 offer colours 2 to 8. Positions 8 and 9 are
    // past the lists and give 0, the value for no dye.
    const uint32_t choices[] = {9, 2, 3, 4, 5, 6, 7, 8, 0, 0};
    for (uint32_t i = 0; i < std::size(choices); ++i)
        EXPECT_EQ(ConstItemColorGetChoice(i), choices[i]) << i;
    EXPECT_EQ(ConstItemColorGetChoice(0xFFFFFFFF), 0u);
}

TEST(ConstColor, ColorIds) {
    struct Case {
        uint32_t id, argb, light, text;
        float info[5];
    };
    // The text ids follow the colour id as 2173 + id, so id 6 gives 2179. The ids 9 and 0xFFFFFFFF
    // must repeat the row of 7 in every column.
    const Case cases[] = {
        {1, 0xFF0000FF, 0xFF99CCFF, 2174, {0, 1, 3.89f, 0.59f, 1}},
        {3, 0xFFFFFF00, 0xFFFFFF99, 2176, {0, 1, 1.05f, 1.18f, 1.08f}},
        {6, 0xFF00FF00, 0xFF99FF99, 2179, {0, 1, 1.89f, 0.73f, 1}},
        {7, 0xFF606060, 0xFFCCCCCC, 2180, {0, 1, 0, 0, 1}},
        {9, 0xFF606060, 0xFFCCCCCC, 2180, {0, 1, 0, 0, 1}},  // above 7: as 7
        {0xFFFFFFFF, 0xFF606060, 0xFFCCCCCC, 2180, {0, 1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Starting from 0 shows that the getter stores the colour through the pointer as well as
        // returning it.
        uint32_t argb = 0;
        EXPECT_EQ(ConstColorGetArgb(&argb, c.id), c.argb);
        EXPECT_EQ(argb, c.argb);
        EXPECT_EQ(ConstColorGetArgbLight(&argb, c.id), c.light);
        EXPECT_EQ(argb, c.light);
        EXPECT_EQ(ConstColorGetTextId(c.id), c.text);
        for (unsigned k = 0; k < 5; ++k)
            EXPECT_FLOAT_EQ(ConstColorGetInfo(c.id)->c[k], c.info[k]) << k;
    }
    // Only the upper end is clamped. Id 0 is below the first colour and is asserted by each
    // getter.
    uint32_t argb;
    EXPECT_ASSERT(ConstColorGetArgb(&argb, 0), "colorId");
    EXPECT_ASSERT(ConstColorGetArgbLight(&argb, 0), "colorId");
    EXPECT_ASSERT(ConstColorGetTextId(0), "colorId");
    EXPECT_ASSERT(ConstColorGetInfo(0), "colorId");
}

TEST(ConstColor, GuildColors) {
    // 3 x 16 + 5 = 53, which is 0x35: the colour id is the high nibble and the brightness the low
    // one.
    EXPECT_EQ(ConstColorGetGuild({3, 5}), 0x35);
    EXPECT_EQ(ConstColorGetGuild({15, 15}), 0xFF);
    ConstColorGuild unpacked = ConstColorUnpack(0xA7);
    EXPECT_EQ(unpacked.colorId, 10u);
    EXPECT_EQ(unpacked.brightness, 7u);

    struct Case {
        uint32_t packed;
        float c0, hue, saturation, lightness;
    };
    // Brightness 0 to 15 moves the first float evenly across a range that belongs to the colour
    // id. Colour 0 runs from -0.4 to 0.4; for 0x47, colour 4 starts at -1 and 7 of 15 steps of a
    // span of 1.1 give about -0.487.
    const Case cases[] = {
        {0x00, -0.4f, 0, 1, 1},           {0x0F, 0.4f, 0, 1, 1},
        {0x47, -1.0f + 7 / 15.0f * 1.1f, 1.41f, 1, 0.2f},
        {0x9F, 0.0f, 3.84f, 0.9f, 0.8f},  {0xE0, -0.05f, 5.9f, 0.8f, 0.6f},
        {0xF5, -0.2f + 5 / 15.0f * 0.8f, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packed);
        ConstColorRecord record;
        ConstColorGetGuildRecord(c.packed, &record);
        // An absolute tolerance is needed because 0x9F expects 0, where rounding can leave a tiny
        // remainder that a relative comparison would reject.
        EXPECT_NEAR(record.c[0], c.c0, 1e-6);
        EXPECT_EQ(record.c[1], 1.0f);
        EXPECT_FLOAT_EQ(record.c[2], c.hue);
        EXPECT_FLOAT_EQ(record.c[3], c.saturation);
        EXPECT_FLOAT_EQ(record.c[4], c.lightness);
        ConstColorRecord same;
        // Unpacking first and then asking by pair must give the very same bits as asking by byte.
        ConstColorGetGuildColorRecord(ConstColorUnpack(c.packed), &same);
        EXPECT_EQ(Bits(same), Bits(record));
    }
    ConstColorRecord record;
    // Sixteen does not fit a nibble. Packed as it is, brightness 16 of colour 0 would equal colour
    // 1 with brightness 0.
    EXPECT_ASSERT(ConstColorGetGuild({16, 0}), "color.colorId < COLOR_COUNT_GUILD");
    EXPECT_ASSERT(ConstColorGetGuild({0, 16}), "color.brightness < COLOR_COUNT_GUILD_BRIGHTNESS");
    EXPECT_ASSERT(ConstColorUnpack(256), "packed < 256");
    EXPECT_ASSERT(ConstColorGetGuildRecord(256, &record), "packed < 256");
    EXPECT_ASSERT(ConstColorGetGuildColorRecord({16, 0}, &record), "colorGuild.colorId < COLOR_COUNT_GUILD");
    EXPECT_ASSERT(ConstColorGetGuildColorRecord({0, 16}, &record),
                  "colorGuild.brightness < COLOR_COUNT_GUILD_BRIGHTNESS");
    EXPECT_ASSERT(ConstColorGetGuildRecord(0, nullptr), "result");
}

TEST(ConstColor, AngleAndScaleBytes) {
    struct Case {
        uint8_t bytes[3];
        int steps;  // of the angle
        float y, z;
    };
    // The three bytes treat the sign differently: 0x80 as the angle becomes -128 + 100 = -28
    // steps, but as a scale it stays -128 and gives 1 - 1.28 = -0.28. Angles up to 127 steps are
    // kept, not reduced to one turn.
    const Case cases[] = {
        {{0, 0, 0}, 0, 1.0f, 1.0f},
        {{25, 10, 0xF6}, 25, 1.1f, 0.9f},
        {{0x7F, 0x7F, 0x80}, 127, 2.27f, -0.28f},
        {{0x80, 0xFF, 0x01}, -28, 0.99f, 1.01f},  // 0x80: -128 + 100
        {{0xFF, 0, 0}, 99, 1.0f, 1.0f},           // 0xFF: -1 + 100
        {{0x9C, 0, 0}, 0, 1.0f, 1.0f},            // -100 + 100: a whole turn back is none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        CVector3 v;
        ConstUnpackAngleScale(c.bytes, &v);
        // 0.06283186 is a hundredth of a turn in radians. The comparison is exact, so the whole
        // number of steps must be formed first and multiplied once.
        EXPECT_EQ(v.x, float(c.steps) * 0.06283186f);
        EXPECT_FLOAT_EQ(v.y, c.y);
        EXPECT_FLOAT_EQ(v.z, c.z);
    }
}

TEST(ConstItem, CompiledTables) {
    // The first eleven values run on from 2156 but the last three do not, so the value cannot be
    // computed from the colour.
    const uint32_t colors[] = {2156, 2157, 2158, 2159, 2160, 2161, 2162,
                               2163, 2164, 2165, 2166, 53231, 53649, 92318};
    for (uint32_t i = 0; i < ITEM_COLORS; ++i)
        EXPECT_EQ(ConstItemGetColor(i), colors[i]) << i;
    // The colour comes first and the material second, the reverse of the fixture's `set`. The 27
    // here and the 210 below are the bytes behind the unpacked colours 12 and 13 tested earlier.
    EXPECT_EQ(ConstItemGetMaterialColor(12, 0)[2], 27);
    EXPECT_EQ(ConstItemGetMaterialColor(13, 0)[0], 210);
    EXPECT_EQ(ConstItemGetMaterialColor(0, 49)[4], 128);
    EXPECT_EQ(ConstItemGetDescription(0), 55112u);
    EXPECT_EQ(ConstItemGetDescription(2), 55759u);
    EXPECT_EQ(ConstItemGetAttribute(ITEM_ATTRIBUTES - 1), 100298u);
    // Each of these books stores its own index, and equal begin and end mean that its range of
    // pages is empty.
    for (uint32_t book : {5u, 16u, 17u, 18u, 19u}) {
        EXPECT_EQ(ConstItemGetBook(book)->index, book);
        EXPECT_EQ(ConstItemGetBook(book)->kind, 4u);
        EXPECT_EQ(ConstItemGetBook(book)->pagesBegin, ConstItemGetBook(book)->pagesEnd);
    }
    EXPECT_EQ(ConstItemGetFormula(ITEM_FORMULAS - 1)->componentCount, 0u);
    EXPECT_EQ(ConstItemGetElement(ITEM_ELEMENTS - 1)->textId, 100298u);

    // Entry 0 belongs to profession 1, hence the index profession - 1 in the loop.
    const uint32_t items[] = {91, 149, 231, 320, 411, 497};
    const uint32_t values[] = {19, 7, 1, 20, 33, 8};
    for (uint32_t profession = 1; profession <= 6; ++profession) {
        // None of the expected values is 0, so a call that fails to write its output is noticed.
        uint32_t value = 0;
        EXPECT_EQ(ConstItemGetStarter(1, profession, 0, &value), items[profession - 1]);
        EXPECT_EQ(value, values[profession - 1]);
    }
    uint32_t value = 1;
    // Chapter 5 and profession 10 are the highest accepted; this combination has no item, and the
    // result is 0 without an assertion.
    EXPECT_EQ(ConstItemGetStarter(5, 10, 5, &value), 0u);

    const ConstItemPvp* empty = ConstItemPvpGet(0);
    EXPECT_EQ(empty->nameTextId, 100298u);
    EXPECT_EQ(empty->type, 46u);
    EXPECT_EQ(empty->modifierCount, 0u);
    // A set drops duplicates, so its size equals the number of entries only if no two share an
    // unlock id.
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < ITEM_PVP_UNLOCK_COUNT; ++i)
        ids.insert(ConstItemPvpGetUnlock(i)->unlockId);
    EXPECT_EQ(ids.size(), ITEM_PVP_UNLOCK_COUNT);
    EXPECT_EQ(ConstItemPvpGetUnlock(0)->unlockId, 10009u);
    EXPECT_EQ(ConstItemPvpGetUnlock(1)->unlockId, 10010u);
}

TEST(ConstItem, BoundsAssertAndIndexesFromOutsideAreChecked) {
    // Each call passes the first value out of range, so a bound that is off by one is caught.
    EXPECT_ASSERT(ConstItemGetColor(ITEM_COLORS), "color < ITEM_COLORS");
    EXPECT_ASSERT(ConstItemGetMaterialColor(ITEM_COLORS, 0), "color < ITEM_COLORS");
    EXPECT_ASSERT(ConstItemGetMaterialColor(0, ITEM_MATERIALS), "material < ITEM_MATERIALS");
    EXPECT_ASSERT(ConstItemGetAttribute(ITEM_ATTRIBUTES), "attribute < ITEM_ATTRIBUTES");
    EXPECT_ASSERT(ConstItemGetDescription(ITEM_DESCRIPTIONS), "description < ITEM_DESCRIPTIONS");
    EXPECT_ASSERT(ConstItemGetBook(ITEM_BOOKS), "book < ITEM_BOOKS");
    EXPECT_ASSERT(ConstItemGetElement(ITEM_ELEMENTS), "element < ITEM_ELEMENTS");
    EXPECT_ASSERT(ConstItemGetFormula(ITEM_FORMULAS), "formula < ITEM_FORMULAS");
    uint32_t value;
    // Chapters count from 1, so both ends need a check: 0 and 6 are asserted and 5 is the last
    // valid one.
    EXPECT_ASSERT(ConstItemGetStarter(0, 1, 0, &value), "chapter");
    EXPECT_ASSERT(ConstItemGetStarter(6, 1, 0, &value), "chapter <= MISSION_CHAPTER_COUNT");
    EXPECT_ASSERT(ConstItemGetStarter(1, 11, 0, &value), "profession < CHAR_PROFESSIONS");
    EXPECT_ASSERT(ConstItemGetStarter(1, 1, ITEM_STARTER_TYPES, &value), "type < ITEM_STARTER_TYPES");
    EXPECT_ASSERT(ConstItemPvpGet(ITEM_PVP_ITEM_COUNT), "index < ITEM_PVP_ITEM_COUNT");
    EXPECT_ASSERT(ConstItemPvpGetUnlock(ITEM_PVP_UNLOCK_COUNT), "unlockIndex < ITEM_PVP_UNLOCK_COUNT");

    struct Case {
        bool (*valid)(uint32_t);
        uint32_t count;
    };
    // These functions answer instead of asserting, for indexes the program did not make itself.
    // With 14 colours, 0 and 13 are valid while 14 and 0xFFFFFFFF are not.
    const Case cases[] = {
        {ConstItemColorIsValid, ITEM_COLORS},           {ConstItemMaterialIsValid, ITEM_MATERIALS},
        {ConstItemAttributeIsValid, ITEM_ATTRIBUTES},   {ConstItemDescriptionIsValid, ITEM_DESCRIPTIONS},
        {ConstItemBookIsValid, ITEM_BOOKS},             {ConstItemElementIsValid, ITEM_ELEMENTS},
        {ConstItemFormulaIsValid, ITEM_FORMULAS},       {ConstItemPvpIsValid, ITEM_PVP_ITEM_COUNT},
        {ConstItemPvpUnlockIsValid, ITEM_PVP_UNLOCK_COUNT},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.valid(0)) << c.count;
        EXPECT_TRUE(c.valid(c.count - 1)) << c.count;
        EXPECT_FALSE(c.valid(c.count)) << c.count;
        EXPECT_FALSE(c.valid(0xFFFFFFFF)) << c.count;
    }
}

}  // namespace
