// The item slot's pictures: the stack count's digits, the key character's
// cell and the sheets' cell rectangles.
#include <string>

#include "qv/ui/game/controls/gmctlitemimage.h"
#include "testing/testing.h"

namespace {

std::string ItemImageDigitsText(uint32_t count) {
    unsigned digits[GM_CTL_ITEM_DIGITS] = {};
    const unsigned n = GmCtlItemImageStackDigits(count, digits);
    std::string text;
    for (unsigned i = 0; i < n; ++i)
        text += (i ? " " : "") + std::to_string(digits[i]);
    return text;
}

}  // namespace

TEST(GmCtlItemImage, StackCountsShowUpToFourDigits) {
    const struct {
        uint32_t count;
        const char* shown;
    } cases[] = {
        {0, ""},           {1, ""},           {2, "2"},          {9, "9"},
        {10, "1 0"},       {11, "1 1"},       {100, "1 0 0"},    {250, "2 5 0"},
        {999, "9 9 9"},    {1000, "1 0 0 0"}, {1001, "1 0 0 1"}, {9999, "9 9 9 9"},
        {12345, "9 9 9 9"}, {65535, "9 9 9 9"}, {0xFFFFFFFF, "9 9 9 9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ItemImageDigitsText(c.count), c.shown) << c.count;
}

TEST(GmCtlItemImage, KeyCharactersPickTheirCells) {
    const struct {
        uint32_t character;
        int cell;
    } cases[] = {
        {'1', 0}, {'9', 8}, {'0', 9}, {'_', 9}, {32, 10}, {43, 21}, {96, 0}, {'a', 1}, {104, 8},
        {'A', -1}, {105, -1}, {44, -1}, {31, -1}, {0, -1}, {0x10031, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GmCtlItemImageKeyCell(c.character), c.cell) << c.character;
}

TEST(GmCtlItemImage, CellsFollowTheSheetWithTheFramesHalfTexelInset) {
    const struct {
        unsigned sheetW, sheetH, cellW, cellH, n;
        bool inset;
        GmCtlItemImageTexRect want;
    } cases[] = {
        // The slot frame: 2 x 2 cells of 52 x 64 on 128 x 128, less half a
        // texel each side.
        {128, 128, 52, 64, 0, true, {0.5f / 128, 0.5f / 128, 51.5f / 128, 63.5f / 128}},
        {128, 128, 52, 64, 3, true, {52.5f / 128, 64.5f / 128, 103.5f / 128, 127.5f / 128}},
        // Key characters: 5 columns of 24 x 24; cell 21 is row 4, column 1.
        {128, 128, 24, 24, 21, false, {24.0f / 128, 96.0f / 128, 48.0f / 128, 120.0f / 128}},
        // Digits: 6 columns of 20 x 20 on 128 x 64; 9 is row 1, column 3.
        {128, 64, 20, 20, 9, false, {60.0f / 128, 20.0f / 64, 80.0f / 128, 40.0f / 64}},
        // Mark A, cell 11: row 1, column 5.
        {128, 64, 20, 20, 11, false, {100.0f / 128, 20.0f / 64, 120.0f / 128, 40.0f / 64}},
    };
    for (const auto& c : cases) {
        const GmCtlItemImageTexRect r = GmCtlItemImageSheetCell(c.sheetW, c.sheetH, c.cellW, c.cellH, c.n, c.inset);
        EXPECT_FLOAT_EQ(r.u0, c.want.u0) << c.n;
        EXPECT_FLOAT_EQ(r.v0, c.want.v0) << c.n;
        EXPECT_FLOAT_EQ(r.u1, c.want.u1) << c.n;
        EXPECT_FLOAT_EQ(r.v1, c.want.v1) << c.n;
    }
    EXPECT_ASSERT(GmCtlItemImageSheetCell(128, 128, 0, 24, 0, false), "cell");
}

TEST(GmCtlItemImage, TheFrameTakesTheRarityColourOnlyWhenAskedAndPlain) {
    const struct {
        unsigned cell;
        bool pref;
        uint32_t flags, color;
    } cases[] = {
        {0, true, 0, 0xFFFFFFFF},
        {0, true, 0x10, 0xFF00FF00},
        {0, true, 0x10 | 0x10000000, 0xFFED1C24},
        {0, true, 0x10 | 0x400000 | 0x20000, 0xFF00FF00},  // 0x10 first
        {0, true, 0x400000 | 0x20000, 0xFFAF78FF},
        {0, true, 0x20000, 0xFFFFD232},
        {0, true, 0x10000000, 0xFFFFFFFF},  // the red bit alone asks nothing
        {0, false, 0x10, 0xFFFFFFFF},       // the preference off
        {2, true, 0x10, 0xFFFFFFFF},        // the frame's other cells stay white
        {3, true, 0x20000, 0xFFFFFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GmCtlItemImageFrameColor(c.cell, c.pref, c.flags), c.color)
            << c.cell << " " << c.pref << " " << std::hex << c.flags;
}
