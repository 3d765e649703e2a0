// The font page pool: one for all fonts, created with the first and
// destroyed with the last. Glyph pages of every text share its 256 x 256
// ARGB 4444 sheets; a page's texture holds its rectangle until the text
// model that draws it goes, so sheets fill and empty with the texts on
// screen. A new sheet is made only when no sheet has room for a page.
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/fnt/font.h"
#include "engine/gr/fnt/fntband.h"
#include "engine/gr/fnt/fontpriv.h"
#include "engine/gr/grsheet.h"

namespace fontpage {

uint32_t s_lastRect[4];    // the last page placed, for tests

}  // namespace fontpage

namespace {

struct CIGrFontPagePool {
    unsigned refCount = 0;
    std::vector<CIGrTextureSheet*> sheets;  // in the order they were made
};

CIGrFontPagePool* s_pool;  // while a font lives
using fontpage::s_lastRect;

void Keep(const ImgRect& placed, uint32_t rect[4]) {
    const uint32_t r[4] = {placed.x0, placed.y0, placed.x1, placed.y1};
    for (unsigned i = 0; i < 4; ++i)
        rect[i] = s_lastRect[i] = r[i];
}

}  // namespace

void IGrFontPagePoolAddRef() {
    if (!s_pool)
        s_pool = new CIGrFontPagePool;
    ++s_pool->refCount;
}

void IGrFontPagePoolRelease() {
    ASSERT(s_pool && s_pool->refCount);
    if (--s_pool->refCount)
        return;
    // Pages still drawn by text models keep their textures; the sheets let
    // them go without touching a destroyed sheet.
    for (CIGrTextureSheet* sheet : s_pool->sheets)
        IGrTextureSheetDestroy(sheet);
    delete s_pool;
    s_pool = nullptr;
}

CIGrTexture* IGrFontPagePlace(Coord2u dataDims, uint8_t** image, Coord2u pageDims,
                              uint32_t rect[4]) {
    ASSERT(s_pool);
    const uint8_t* const* bits = image;
    ImgRect placed{};
    for (CIGrTextureSheet* sheet : s_pool->sheets) {
        if (CIGrTexture* texture =
                IGrTextureSheetAllocBits(sheet, dataDims, bits, 2, pageDims, 1, &placed)) {
            Keep(placed, rect);
            return texture;
        }
    }
    CIGrTextureSheet* sheet =
        IGrTextureSheetCreate({FONT_MAX_CY, FONT_MAX_CY}, 2, GR_TEXTURE_NO_MIPS);
    s_pool->sheets.push_back(sheet);
    CIGrTexture* texture = IGrTextureSheetAllocBits(sheet, dataDims, bits, 2, pageDims, 1, &placed);
    ASSERT(texture);  // a page is never larger than an empty sheet
    Keep(placed, rect);
    return texture;
}

unsigned IGrFontPageCount() {
    return s_pool ? unsigned(s_pool->sheets.size()) : 0;
}

