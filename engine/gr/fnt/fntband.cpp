// Glyph bands: the visible window of a text, its coverage buffer, its bands,
// pages and quads (see fntband.h).
//
// Positions and the clip come from callers as floats; the window is clamped
// to the text's own pixels before it becomes unsigned, so a text far off or
// entirely outside the clip gets the empty window instead of wrapped
// columns.
#include "engine/gr/fnt/fntband.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"

namespace {

// Works out which pixels of a text survive the clip, cuts them into overlapping bands and turns
// those into page positions and quads. FontBandInit stores the window and has FontBandAlloc size
// the buffer from it; the window and m_bandDims then drive everything else. FontBandBuildQuads
// joins the columns from FontBandGetClip with the places from FontBandGetPagePos and the page
// sizes from FontBandCalcPages. After a change to the window FontBandAlloc must run again, because
// the step between bands comes from the buffer's width.
unsigned Log2(unsigned v) {
    return MathHighBitPos(v);
}

// floor(v) for v in [0, limit], clamped into it.
unsigned FloorIn(float v, unsigned limit) {
    // Written as a negation so that NaN also ends here; converting it to unsigned would be
    // undefined.
    if (!(v > 0))
        return 0;
    if (v >= float(limit))
        return limit;
    return unsigned(std::floor(v));
}

// Rounds up so that a partly visible column stays in the window: 20.5 gives an end column of 21.
unsigned CeilIn(float v, unsigned limit) {
    if (!(v > 0))
        return 0;
    if (v >= float(limit))
        return limit;
    return unsigned(std::ceil(v));
}

// Each side halves per level but stops at 1: level 3 of 16 x 4 is 2 x 1, so 2 bytes.
size_t LevelBytes(Coord2u dims, unsigned l) {
    return size_t(std::max(dims.x >> l, 1u)) * std::max(dims.y >> l, 1u);
}

}  // namespace

CFontBand::~CFontBand() {
    delete[] m_block;
}

void FontBandInit(CFontBand* band, float h, float X, float Y, const float clip[4], unsigned w,
                  unsigned hpx) {
    // The empty window is set first, so a text without size or outside the clip simply keeps it
    // and still gets a 4 x 4 buffer with 3 levels.
    band->m_bandDims = {4, 4};
    delete[] band->m_block;
    band->m_block = nullptr;
    band->m_levels = nullptr;
    band->m_levelCount = 0;
    band->m_x0 = band->m_y0 = band->m_x1 = band->m_y1 = 0;
    float W = w && hpx ? h * float(w) / float(hpx) : 0;
    if (w && hpx && W != 0 && h != 0) {
        unsigned x0 = 0, y0 = 0, x1 = w, y1 = hpx;
        const float cx0 = clip[0], cy0 = clip[1], cx1 = clip[2], cy1 = clip[3];
        // Units are turned into text pixels by w / W: 100 pixels drawn 200 units wide from 10,
        // clipped at 20, lose (20 - 10) * 100 / 200 = 5 columns.
        if (X < cx0)
            x0 = FloorIn((cx0 - X) * float(w) / W, w);
        if (X + W > cx1)
            x1 = CeilIn(float(w) * std::max(cx1 - X, 0.0f) / W, w);
        // Y grows upwards but rows count down from the top, so the clip's lower edge cuts y1 and
        // its upper edge y0. For 12 rows drawn 24 units high from 5, a clip of 9 to 23 leaves rows
        // 3 to 9.
        if (Y < cy0)
            y1 = hpx - FloorIn((cy0 - Y) * float(hpx) / h, hpx);
        if (Y + h > cy1)
            y0 = FloorIn((Y + h - cy1) * float(hpx) / h, hpx);
        if (x0 < x1 && y0 < y1) {
            band->m_x0 = x0;
            band->m_y0 = y0;
            band->m_x1 = x1;
            band->m_y1 = y1;
        }
    }
    FontBandAlloc(band, true);
}

unsigned FontBandAlloc(CFontBand* band, bool withLevels) {
    // The extra columns are the neighbours left and right of the window. A 10 x 12 window needs 12
    // x 13, which becomes 16 x 16 with 5 levels.
    unsigned width = band->m_x1 - band->m_x0 + 2;
    unsigned height = band->m_y1 - band->m_y0 + 1;
    unsigned levels = 1;
    if (withLevels) {
        // Capping before rounding keeps the result within 256, which FontBandCalcPages relies on
        // to stack whole bands on a page.
        width = std::max(std::bit_ceil(std::min(width, FONT_MAX_CY)), 4u);
        height = std::max(std::bit_ceil(std::min(height, FONT_MAX_CY)), 4u);
        levels = std::max(Log2(width), Log2(height)) + 1;
    } else {
        width = std::max(width, 4u);
        height = std::max(height, 4u);
    }
    band->m_bandDims = {width, height};
    size_t bytes = levels * sizeof(uint8_t*);
    for (unsigned l = 0; l < levels; ++l)
        bytes += LevelBytes(band->m_bandDims, l);
    // Level pointers obtained earlier dangle from here on, and the new bytes are uninitialised
    // until FontBandClear.
    delete[] band->m_block;
    band->m_block = new uint8_t[bytes];
    // The pointer table has to stay at the front, where the allocation is suitably aligned for
    // pointers; the levels are bytes and may start anywhere.
    band->m_levels = reinterpret_cast<uint8_t**>(band->m_block);
    uint8_t* level = band->m_block + levels * sizeof(uint8_t*);
    for (unsigned l = 0; l < levels; ++l) {
        band->m_levels[l] = level;
        level += LevelBytes(band->m_bandDims, l);
    }
    band->m_levelCount = levels;
    return levels;
}

bool FontBandGetClip(const CFontBand* band, unsigned i, Coord2u* bandDims, CFontBandClip* bandClip,
                     int* nextClipLeft) {
    ASSERT_TEXT(bandDims || bandClip || nextClipLeft, "bandDims || bandClip || nextClipLeft");
    Coord2u dims = band->m_bandDims;
    const int step = int(dims.x) - 1;
    // Widths stay below 2^22 and a text's bands number at most its width,
    // so the products fit.
    if (i > band->m_x1)
        return false;
    // For 260 columns and a width of 256, band 0 has a = 0 and covers -1 to 254, band 1 has a =
    // 255 and covers 254 to 260, and band 2 has a = 510 and is refused.
    const int64_t a = int64_t(band->m_x0) + int64_t(i) * step;
    // Equality passes, so the empty window still yields band 0, and a window of 255 columns gets a
    // second band for its right neighbour column.
    if (a > int64_t(band->m_x1))
        return false;
    int64_t right;
    if (a + int64_t(dims.x) - 3 < int64_t(band->m_x1)) {
        right = a + dims.x - 1;
    } else {
        right = int64_t(band->m_x1) + 1;
        // The last band shrinks to what it holds: 260 - 255 + 2 = 7 columns give a width of 8.
        dims.x = std::max(std::bit_ceil(unsigned(int64_t(band->m_x1) - a + 2)), 4u);
    }
    if (bandDims)
        *bandDims = dims;
    if (bandClip)
        *bandClip = {int(a - 1), int(band->m_y0), int(right), int(band->m_y1)};
    if (nextClipLeft)
        *nextClipLeft = int(right - 1);
    return true;
}

unsigned FontBandCalcPages(const CFontBand* band, unsigned* pages, Coord2u* fullDims,
                           Coord2u* lastDims, unsigned* fullLevels, unsigned* lastLevels) {
    const Coord2u bandDims = band->m_bandDims;
    // Needs a band height that divides 256, which the buffer with levels guarantees; a plain one
    // of 13 rows fails the assertion.
    const unsigned perPage = FONT_MAX_CY / bandDims.y;
    ASSERT_TEXT(perPage * bandDims.y == FONT_MAX_CY, "bandsPerPage * m_bandDims.y == FONT_MAX_CY");
    const unsigned extent = band->m_x1 - band->m_x0;
    // A window without columns still has its one band (an empty quad), so
    // it gets its one page too.
    const unsigned bands = std::max((extent + 255) / 255, 1u);
    const unsigned count = (bands + perPage - 1) / perPage;
    // Taking 1 off before the modulo makes a full last page count as full: 12 bands at 4 a page
    // give 4, not 0.
    const unsigned onLast = (bands - 1) % perPage + 1;
    Coord2u last;
    // With two or more bands at least one is full width, so the page must be 256 wide.
    if (onLast >= 2) {
        last = {FONT_MAX_CY, std::max(std::bit_ceil(onLast * bandDims.y), 4u)};
    } else {
        // A lone last band after others needs only its remainder: 600 columns leave 600 % 255 + 2
        // = 92.
        unsigned width = extent + 2 > FONT_MAX_CY ? extent % 255 + 2 : extent + 2;
        last = {std::max({std::bit_ceil(width), bandDims.y, 4u}), bandDims.y};
    }
    // A 256 x 8 page grows to 256 x 32, the first height within the 8 : 1 limit.
    while (Log2(last.x) > Log2(last.y) + 3)
        last.y *= 2;
    unsigned lastCount = std::min(band->m_levelCount, std::max(Log2(last.x), Log2(last.y)) + 1);
    if (pages)
        *pages = count;
    if (lastDims)
        *lastDims = last;
    if (fullDims)
        *fullDims = count >= 2 ? Coord2u{FONT_MAX_CY, FONT_MAX_CY} : last;
    if (lastLevels)
        *lastLevels = lastCount;
    if (fullLevels)
        *fullLevels = count >= 2 ? band->m_levelCount : lastCount;
    return lastCount;
}

void FontBandGetPagePos(const CFontBand* band, unsigned i, unsigned* page, Coord2u* pos) {
    unsigned perPage = band->m_bandDims.y ? FONT_MAX_CY / band->m_bandDims.y : 1;
    if (page)
        *page = i / perPage;
    if (pos)
        *pos = {0, (i % perPage) * band->m_bandDims.y};
}

// The band count must be the one FontBandGetClip yields, and pos and h those given to
// FontBandInit, or quads and window disagree.
void FontBandBuildQuads(const CFontBand* band, float h, const float pos[3], const float clip[4],
                        unsigned, unsigned hpx, unsigned bands,
                        std::vector<CFontQuadVertex>* vertices, std::vector<uint16_t>* indices,
                        std::vector<unsigned>* pageStarts) {
    unsigned pages = 0;
    Coord2u fullDims{}, lastDims{};
    FontBandCalcPages(band, &pages, &fullDims, &lastDims, nullptr, nullptr);
    vertices->assign(size_t(bands) * 4, CFontQuadVertex{});
    indices->assign(size_t(bands) * 6, 0);
    pageStarts->assign(size_t(pages) + 1, 0);
    float left = std::max(pos[0], clip[0]);
    const float bottom = std::max(pos[1], clip[1]);
    const float z = pos[2];
    const float s = h / float(hpx);
    unsigned lastPage = 0, base = 0;
    for (unsigned i = 0; i < bands; ++i) {
        CFontBandClip c{};
        bool present = FontBandGetClip(band, i, nullptr, &c, nullptr);
        ASSERT(present);
        const float cols = float(c.x1 - c.x0), rows = float(c.y1 - c.y0);
        unsigned page = 0;
        Coord2u at{};
        FontBandGetPagePos(band, i, &page, &at);
        ASSERT_TEXT(page >= lastPage, "page >= lastPage");
        ASSERT(page < pages);
        // Indices restart on each page. At most 64 bands of 4 rows share one, so they easily fit
        // 16 bits.
        if (page != lastPage)
            base = 0;
        lastPage = page;
        const Coord2u dims = page + 1 == pages ? lastDims : fullDims;
        const float u0 = float(at.x) / float(dims.x), u1 = (float(at.x) + cols) / float(dims.x);
        const float v0 = float(at.y) / float(dims.y), v1 = (float(at.y) + rows) / float(dims.y);
        // The quad advances one column less than it holds, since the next band begins with that
        // shared column: 256 columns at 2 units move on by 510.
        const float right = left + (cols - 1) * s, top = bottom + rows * s;
        CFontQuadVertex* v = &(*vertices)[size_t(i) * 4];
        v[0] = {left, top, z, u0, v0};
        v[1] = {right, top, z, u1, v0};
        v[2] = {left, bottom, z, u0, v1};
        v[3] = {right, bottom, z, u1, v1};
        uint16_t* index = &(*indices)[size_t(i) * 6];
        const uint16_t b = uint16_t(base);
        const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2),
                                  uint16_t(b + 1), uint16_t(b + 3)};
        std::memcpy(index, quad, sizeof quad);
        // Each band overwrites its page's end, so the last one stands: 17 bands at 16 a page give
        // 0, 64, 68.
        base += 4;
        (*pageStarts)[page + 1] = 4 * (i + 1);
        left = right;
    }
}

// Only the first dims.x * dims.y bytes are zeroed; those behind them keep their old content.
uint8_t* FontBandClear(CFontBand* band, Coord2u dims) {
    ASSERT(size_t(dims.x) * dims.y <= size_t(band->m_bandDims.x) * band->m_bandDims.y);
    std::memset(band->m_levels[0], 0, size_t(dims.x) * dims.y);
    return band->m_levels[0];
}
