// The interface font definitions and markup text styles of the constant
// tables. The interface start-up registers every font record with the frame
// system (FrameRegisterFont) and every text style as a markup font tag.
//
// Rows are ordered by language group (0, 1, 6, 7, 8), then size class
// (0..2), then font index (0..7): row = 24 x group position + 8 x size
// class + font index. File references are archive pseudo paths of file ids
// (base/rtl/file.h), one per character range, null where the font has no
// glyphs for that range. The tables are generated from qv/const/data
// (tools/constgen.py) and never change, so any thread may read them.
#pragma once

#include <cstdint>

inline constexpr unsigned CONST_FONTS = 120;
inline constexpr unsigned CONST_FONT_RANGES = 13;
inline constexpr unsigned CONST_TEXT_STYLES = 15;

struct ConstFont {
    uint32_t languageGroup;
    uint32_t sizeClass;
    uint32_t fontIndex;
    uint32_t flags;
    uint32_t cellWidth;
    uint32_t cellHeight;  // never 0
    const char16_t* files[CONST_FONT_RANGES];
};

struct ConstTextStyle {
    uint32_t style;
    uint32_t font;
    uint32_t flags;
    uint32_t red, green, blue;  // opaque
    const char16_t* tag;        // empty when the style has no markup tag
};

const ConstFont* ConstFontGet(unsigned index);
// The 13 ranges {first character, terminating character (excluded)}, in the
// order of the file slots.
const uint32_t (*ConstFontGetCharRanges())[2];
const ConstTextStyle* ConstTextStyleGet(unsigned style);
