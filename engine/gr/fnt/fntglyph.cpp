// Glyph entries over a range's data: their set-up from a record, their
// dimensions and profiles, and the blit of a glyph's coverage into a band.
#include <algorithm>
#include <cstring>

#include "engine/gr/fnt/fntglyph.h"

// Turns run-length records into glyph entries, measurements and band pixels. An entry keeps only
// the offset of its record, its range index and a profile, so each function here starts a new
// decoder at that offset and needs the same range data the entry was set up from. Setup decodes
// the whole record, because its length, where a following record would start, is known only after
// the last run.
uint32_t FontGlyphSetup(CFontGlyph* glyph, const uint8_t* data, uint32_t bytes, uint32_t offset,
                        uint32_t rangeIndex) {
    std::memset(glyph, 0, sizeof *glyph);
    glyph->m_offset = offset;
    glyph->m_rangeIndex = rangeIndex;
    if (offset >= bytes)
        return 0;
    CFontRle rle;
    if (!rle.Begin(data + offset, data + bytes))
        return 0;
    rle.AdvanceAll();
    if (rle.Failed())
        return 0;
    return uint32_t(rle.End() - (data + offset));
}

void FontGlyphGetDims(const CFontGlyph& glyph, const uint8_t* data, uint32_t bytes,
                      unsigned* width, unsigned* height) {
    CFontRle rle;
    if (glyph.m_offset >= bytes || !rle.Begin(data + glyph.m_offset, data + bytes)) {
        *width = *height = 0;
        return;
    }
    *width = rle.Width();
    *height = rle.Height();
}

void FontGlyphCalcProfile(CFontGlyph* glyph, const uint8_t* data, uint32_t bytes,
                          unsigned /*cellWidth*/, unsigned cellHeight, unsigned threshold,
                          bool zoned) {
    CFontRle rle;
    if (glyph->m_offset >= bytes || !rle.Begin(data + glyph->m_offset, data + bytes)) {
        FontProfileInitPlain(&glyph->m_profile, 0, 0);
        return;
    }
    // The bottom margin is computed signed since it can be negative: cell height 4, height 4 and
    // top 2 give -2.
    if (zoned)
        FontProfileCompute(&glyph->m_profile, &rle, rle.Top(),
                           int(cellHeight) - int(rle.Height()) - int(rle.Top()), threshold);
    else
        FontProfileInitPlain(&glyph->m_profile, rle.Width(), rle.Height());
}

void FontGlyphBlit(const CFontGlyph& glyph, uint8_t* dest, const uint8_t* data, uint32_t bytes,
                   unsigned pitch, const FontGlyphClip& clip) {
    CFontRle rle;
    if (glyph.m_offset >= bytes || !rle.Begin(data + glyph.m_offset, data + bytes))
        return;
    const unsigned t = rle.Top(), w = rle.Width(), h = rle.Height();
    const unsigned rowStart = std::max(t, clip.y0);
    // Clamping to rowStart keeps the unsigned row count from wrapping: clip rows 0 to 1 over a
    // glyph at top 2 give 2 - 2 = 0.
    const unsigned rowEnd = std::max(std::min(clip.y1, t + h), rowStart);
    const unsigned columnEnd = std::max(std::min(clip.x1, w), clip.x0);
    const unsigned rows = rowEnd - rowStart;
    const unsigned columns = columnEnd - clip.x0;
    // A window beside the glyph shows nothing (its skip would pass the record).
    if (!rows || !columns)
        return;
    // For a 4 x 4 glyph at top 2, a clip from column 1 and row 3 skips 1 + 1 * 4 = 5 pixels.
    rle.Advance(clip.x0 + (rowStart - t) * w);
    dest += size_t(rowStart - clip.y0) * pitch;
    for (unsigned row = 0;; dest += pitch) {
        for (unsigned column = 0; column < columns; ++column) {
            uint8_t coverage = 0;
            rle.NextPixel(&coverage);
            dest[column] = std::max(dest[column], coverage);
        }
        // Leaves before the skip, which after the last row could exceed the pixels left and trip
        // Advance's assert.
        if (++row == rows)
            break;
        // Passes this row's columns right of the window and the next row's x0 columns left of it.
        rle.Advance(w - columns);
    }
}
