// The built-in font's glyph data, generated once from DejaVu Sans Mono by
// tools/fntgen/make_builtin.sh (see the include for its licence).
#include "engine/gr/fnt/fntglyph.h"

namespace {
#include "engine/gr/fnt/fntbuiltin.inc"
}  // namespace

const FontBuiltinData& FontGetBuiltinData() {
    static const FontBuiltinData s_data = {s_builtinGlyphs, uint32_t(sizeof s_builtinGlyphs),
                                           s_builtinCellWidth, s_builtinCellHeight,
                                           s_builtinFirst, s_builtinTerm};
    return s_data;
}
