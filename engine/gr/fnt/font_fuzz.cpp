// Glyph files are downloaded. Whatever their bytes, a range loads only the
// glyphs of good records, and measuring, laying out and rendering every
// character of it into bands stays inside the band buffer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/gr/fnt/fntband.h"
#include "engine/gr/fnt/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The cell and the level flags come from the input too, so small and
    // large cells and computed levels are reached.
    const unsigned cellWidth = data[0] % 32 + 1, cellHeight = data[1] % 40 + 1;
    auto* font = new CIGrFont;
    font->m_cellWidth = cellWidth;
    font->m_cellHeight = cellHeight;
    font->m_levelFlags = (data[0] & 0x80) ? 0xFFFFFFFF : 0x30;
    auto range = std::make_unique<CIGrFontRange>();
    range->first = 0x21;
    range->term = 0x21 + 96;
    font->m_ranges.push_back(std::move(range));
    IGrFontLoadRangeData(font, 0, data + 2, uint32_t(size - 2));
    std::u16string text;
    for (char16_t ch = 0x20; ch < 0x21 + 96; ++ch)
        text += ch;
    const char16_t* end = text.c_str() + text.size();
    unsigned height = 0;
    const uint32_t width =
        IGrFontLayoutText(font, text.c_str(), end, 0xFFFFFFFF, 0x3, nullptr, &height);
    if (height != cellHeight)
        std::abort();
    CFontBand band;
    const float clip[4] = {-1e6f, -1e6f, 1e6f, 1e6f};
    FontBandInit(&band, float(height), 0, 0, clip, width, height);
    const char16_t* restart = text.c_str();
    uint32_t pen = 0;
    unsigned first = 256, last = 0, index = 0;
    Coord2u dims{};
    while (IGrFontRenderBand(font, &band, index, &dims, end, &restart, &pen, 0x183, &first, &last))
        ++index;
    delete font;  // never handed out: no reference to drop
    return 0;
}
