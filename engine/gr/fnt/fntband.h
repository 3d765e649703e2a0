// Glyph bands: how a line of text reaches the glyph pages.
//
// A text of w x hpx text pixels (its cell height hpx, its laid-out width w)
// is drawn at height h from (X, Y), so it covers X to X + h w / hpx and Y
// to Y + h; its pixel row 0 is the top one. The band object keeps the
// window of pixel columns x0..x1-1 and rows y0..y1-1 that the clip
// rectangle leaves visible ((0, 0, 0, 0) when none is) and one coverage
// buffer, m_bandDims: the window's width plus 2 and height plus 1, each
// capped at 256, rounded up to a power of two and at least 4.
//
// The window is cut into bands of m_bandDims.x columns. Band i starts at
// column x0 + i (m_bandDims.x - 1) - 1: consecutive bands share one column,
// the first begins one column left of x0 and the last ends one right of x1,
// so sampling at a band's edge sees its neighbour's pixels. A band adds at
// most 255 columns; the last is only as wide as it needs (a power of two).
//
// Pages are FONT_MAX_CY rows high and 256 wide; 256 / m_bandDims.y bands
// stack on a page, band i at page i / bandsPerPage, row (i mod
// bandsPerPage) m_bandDims.y. The last page is only as large as its bands
// (never flatter than 8 : 1). Every band is one quad whose texture rows and
// columns are its window.
//
// The buffer is one block: the level pointers, then the levels (level l is
// max(x >> l, 1) x max(y >> l, 1) bytes). FontBandClear reinterprets level 0
// with each band's own dims, so one buffer serves the whole text.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/gr/img/img.h"

inline constexpr unsigned FONT_MAX_CY = 256;  // rows of a glyph page, and its width

// A band's window in text pixels: first column, first row, end column, end
// row (signed: the first band's left is -1 when the window starts at 0).
struct CFontBandClip {
    int x0, y0, x1, y1;
};

struct CFontQuadVertex {
    float x, y, z, u, v;
};

class CFontBand {
public:
    CFontBand() = default;
    CFontBand(const CFontBand&) = delete;
    CFontBand& operator=(const CFontBand&) = delete;
    ~CFontBand();

    Coord2u m_bandDims{4, 4};
    uint8_t* m_block = nullptr;   // owned: the level pointers, then the levels
    uint8_t** m_levels = nullptr; // the start of the block
    unsigned m_levelCount = 0;
    unsigned m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;  // the visible window
};

// Sets up the window of a text of pixel size (w, hpx) drawn at height h
// from (X, Y) inside clip {x0, y0, x1, y1} and allocates the buffer with
// levels.
void FontBandInit(CFontBand* band, float h, float X, float Y, const float clip[4], unsigned w,
                  unsigned hpx);
// Sizes and (re)allocates the buffer: with levels capped, powers of two and
// a mip chain; without, the plain size and one level. Answers the level
// count.
unsigned FontBandAlloc(CFontBand* band, bool withLevels);
// Band i's buffer dims, window and the last column at which the next band's
// walk may restart; false past the last band. Any output may be null, not
// all.
bool FontBandGetClip(const CFontBand* band, unsigned i, Coord2u* bandDims, CFontBandClip* bandClip,
                     int* nextClipLeft);
// The pages: their count, the full pages' dims and the last page's, and
// their level counts; answers the last page's level count.
unsigned FontBandCalcPages(const CFontBand* band, unsigned* pages, Coord2u* fullDims,
                           Coord2u* lastDims, unsigned* fullLevels, unsigned* lastLevels);
void FontBandGetPagePos(const CFontBand* band, unsigned i, unsigned* page, Coord2u* pos);
// One quad per band (4 vertices with page texture coordinates, 6 indices
// counted from the band's page's first vertex) and the first vertex of
// every page (pages + 1 entries).
void FontBandBuildQuads(const CFontBand* band, float h, const float pos[3], const float clip[4],
                        unsigned w, unsigned hpx, unsigned bands,
                        std::vector<CFontQuadVertex>* vertices, std::vector<uint16_t>* indices,
                        std::vector<unsigned>* pageStarts);
inline uint8_t** FontBandGetLevels(const CFontBand* band) {
    return band->m_levels;
}
// Zeroes dims.x x dims.y bytes of level 0 and answers level 0.
uint8_t* FontBandClear(CFontBand* band, Coord2u dims);
