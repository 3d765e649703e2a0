#include "qv/const/constfont.h"

#include <array>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

constexpr uint32_t s_charRanges[CONST_FONT_RANGES][2] = {
    {0x21, 0x7F},     {0xA1, 0xFF},     {0x100, 0x180},   {0x391, 0x460},   {0x2010, 0x266B},
    {0x3000, 0x3020}, {0x3041, 0x3100}, {0x3105, 0x312A}, {0x3131, 0x318F}, {0xAC00, 0xD7A4},
    {0x4E00, 0x9FA6}, {0xF900, 0xFA6B}, {0xFF01, 0xFFE7},
};

constexpr uint32_t GROUPS[5] = {0, 1, 6, 7, 8};

// Cell sizes {width, height} of language group 0 by size class and font.
constexpr uint32_t s_cells[3][8][2] = {
    {{14, 12}, {13, 12}, {13, 12}, {16, 14}, {18, 16}, {18, 16}, {25, 24}, {53, 52}},
    {{16, 14}, {15, 14}, {15, 14}, {18, 16}, {20, 18}, {20, 18}, {28, 28}, {60, 60}},
    {{18, 16}, {17, 16}, {17, 16}, {20, 18}, {22, 21}, {22, 21}, {33, 33}, {64, 70}},
};

// The glyph file ids come with the game data and are not known here. OUR
// OWN PLACEHOLDERS: every row refers to files 0x7F000 + 16 x row + range for
// the Latin ranges it has (the first three; font 6 of group 0 also its fourth
// and fifth, font 7 its fourth), so the frame system registers real ranges;
// the archive has no such files, so their glyphs stay missing until the real
// ids replace these. The other language groups take group 0's cell sizes,
// also our own.
constexpr uint32_t PLACEHOLDER_FILE_BASE = 0x7F000;

unsigned LatinRanges(unsigned group, unsigned font) {
    if (group == 0 && font == 6)
        return 5;
    if (group == 0 && font == 7)
        return 4;
    return 3;
}

// Archive pseudo paths: two characters and a terminator, padded to four.
using PseudoPath = std::array<char16_t, 4>;

constexpr PseudoPath MakePath(uint32_t id) {
    return {char16_t((id - 1) % 0xFF00 + 0x100), char16_t((id - 1) / 0xFF00 + 0x100), 0, 0};
}

struct Tables {
    PseudoPath paths[CONST_FONTS][CONST_FONT_RANGES];
    ConstFont fonts[CONST_FONTS];
};

void Fill(Tables* tables) {
    for (unsigned row = 0; row < CONST_FONTS; ++row) {
        unsigned group = row / 24, size = row / 8 % 3, font = row % 8;
        ConstFont& rec = tables->fonts[row];
        rec = {GROUPS[group],
               size,
               font,
               row == 26 || row == 34 || row == 42 ? 1u : 0u,
               s_cells[size][font][0],
               s_cells[size][font][1],
               {}};
        for (unsigned range = 0; range < LatinRanges(group, font); ++range) {
            tables->paths[row][range] = MakePath(PLACEHOLDER_FILE_BASE + 16 * row + range);
            rec.files[range] = tables->paths[row][range].data();
        }
    }
}

// Built once, in place: the records point into the table's own paths.
const Tables& BuildTables() {
    static Tables s_tables;
    static const bool s_filled = (Fill(&s_tables), true);
    (void)s_filled;
    return s_tables;
}

constexpr ConstTextStyle s_textStyle[CONST_TEXT_STYLES] = {
    {0, 0, 0, 240, 240, 240, u"Body"},
    {1, 1, 0, 255, 255, 255, u"Emphasis"},
    {2, 0, 0, 180, 180, 180, u"Deemphasis"},
    {3, 0, 66, 255, 234, 184, u""},
    {4, 0, 66, 160, 160, 160, u""},
    {5, 0, 66, 255, 245, 223, u""},
    {6, 2, 64, 255, 241, 215, u""},
    {7, 3, 64, 255, 245, 223, u"Header1"},
    {8, 4, 64, 255, 234, 184, u"Header2"},
    {9, 6, 16, 235, 215, 160, u"BannerSub"},
    {10, 7, 16, 255, 235, 180, u""},
    {11, 5, 64, 240, 240, 240, u""},
    {12, 0, 0, 15, 15, 15, u""},
    {13, 3, 0, 0, 10, 32, u""},
    {14, 4, 0, 0, 21, 71, u""},
};

}  // namespace

const ConstFont* ConstFontGet(unsigned index) {
    ASSERT_TEXT(index < CONST_FONTS, "index < arrsize(s_font)");
    return &BuildTables().fonts[index];
}

const uint32_t (*ConstFontGetCharRanges())[2] {
    return s_charRanges;
}

const ConstTextStyle* ConstTextStyleGet(unsigned style) {
    ASSERT_TEXT(style < CONST_TEXT_STYLES, "style < arrsize(s_textStyle)");
    return &s_textStyle[style];
}
