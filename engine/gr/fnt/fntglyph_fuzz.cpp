// Glyph files are downloaded. Whatever the bytes, a range loads at most one
// glyph per character and only records that lie inside the data, and every
// loaded glyph's profile stays within its 128 columns and its blit within
// the rows and columns of its clip window.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/gr/fnt/fntglyph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte sets the range's size, so both ends of it are reached.
    if (!size || size > 1 << 20)
        return 0;
    const unsigned count = data[0] + 1u;
    ++data;
    --size;
    CFontGlyphTable table;
    uint32_t loaded = 0;
    const unsigned glyphs =
        FontGlyphTableLoad(&table, data, uint32_t(size), 0x21, 0x21 + count, 0, &loaded);
    if (glyphs > count || loaded > size)
        std::abort();
    uint32_t counts[256];
    FontHistBuild(data, data + loaded, counts);
    // A band of 256 x 256 whose clip windows reach 128 x 128 from (0, 0).
    static uint8_t band[256 * 256];
    std::memset(band, 0, sizeof band);
    unsigned ch = 0, seen = 0;
    for (CFontGlyph* g = FontGlyphTableWalk(&table, nullptr, &ch); g;
         g = FontGlyphTableWalk(&table, g, &ch), ++seen) {
        if (ch < 0x21 || ch >= 0x21 + count || g->m_offset >= loaded)
            std::abort();
        FontGlyphCalcProfile(g, data, uint32_t(size), 16, 1 + ch % 32, ch & 0xFF, true);
        for (unsigned z = 0; z < FONT_ZONES; ++z)
            if (g->m_profile.inkWidth[z] &&
                (g->m_profile.gap[z] >= 128 || g->m_profile.gap[z] + g->m_profile.inkWidth[z] > 128))
                std::abort();
        const FontGlyphClip clip = {ch % 7, ch % 5, 128 - ch % 3, 128 - ch % 11};
        FontGlyphBlit(*g, band, data, uint32_t(size), 256, clip);
    }
    if (seen != glyphs)
        std::abort();
    for (unsigned y = 0; y < 256; ++y)
        for (unsigned x = 0; x < 256; ++x)
            if (band[y * 256 + x] && (y >= 128 || x >= 128))
                std::abort();
    FontGlyphTableFree(&table);
    return 0;
}
