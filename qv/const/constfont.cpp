/*
 * Gives out pointers into static font, character range and text style tables; only the font and
 * style getters take an index to assert.
 */
#include "qv/const/constfont.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

#include "qv/const/tool/charrange.inc"
#include "qv/const/tool/font.inc"
#include "qv/const/tool/textstyle.inc"

static_assert(std::size(s_font) == CONST_FONTS && std::size(s_charRanges) == CONST_FONT_RANGES &&
              std::size(s_textStyle) == CONST_TEXT_STYLES);

}  // namespace

const ConstFont* ConstFontGet(unsigned index) {
    ASSERT_TEXT(index < std::size(s_font), "index < arrsize(s_font)");
    return &s_font[index];
}

// The pointer carries no length, so callers must stop after CONST_FONT_RANGES pairs.
const uint32_t (*ConstFontGetCharRanges())[2] {
    return s_charRanges;
}

const ConstTextStyle* ConstTextStyleGet(unsigned style) {
    ASSERT_TEXT(style < std::size(s_textStyle), "style < arrsize(s_textStyle)");
    return &s_textStyle[style];
}
