// The font object behind an HGrFont, shared by the font files: font.cpp
// (ranges, loading, the public calls and the upkeep), fontpage.cpp (the
// page pool) and fnttext.cpp (metrics, layout, bands and text models).
//
// A font is a cell size, layout metrics and a list of glyph ranges. A range
// names a glyph file (an archive pseudo path for game fonts) and the
// characters first .. term - 1 whose records it holds, and moves between
// these kinds:
//   FONT_RANGE_WAITING   not loaded yet; loaded on the first use of one of
//                        its characters. An archive file that has not
//                        arrived keeps it waiting, and the next use tries
//                        again;
//   FONT_RANGE_LOADED    its bytes and glyph table are held;
//   FONT_RANGE_FAILED    a disk file that is missing, or data without a
//                        single good record: logged once, never retried;
//   FONT_RANGE_BUILTIN   glyph data compiled into the program;
//   FONT_RANGE_RELEASED  idle for five minutes and dropped by the page
//                        flush; loaded again on use.
// Glyph files are downloaded: their size is bounded, and the glyph decoder
// stops a load at the first bad record, keeping the glyphs before it.
//
// m_dirty says the metrics (levels, ink threshold, profiles, spacing and
// gap width) must be computed again: set at creation and whenever a range
// loads, cleared by IGrFontUpdateMetrics. All of it runs on the interactive
// thread; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/list.h"
#include "engine/gr/fnt/fntglyph.h"
#include "engine/gr/grpriv.h"

class CFontBand;
class CIGrTexture;
class GrModelObject;

enum : unsigned {
    FONT_RANGE_LOADED = 0,
    FONT_RANGE_FAILED = 1,
    FONT_RANGE_WAITING = 2,
    FONT_RANGE_BUILTIN = 3,
    FONT_RANGE_RELEASED = 4,
};

// A glyph file holds at most this many bytes (records of up to 128 x 128
// pixels for at most 65535 characters come nowhere near it in practice).
inline constexpr uint32_t FONT_RANGE_MAX_BYTES = 16u << 20;
// Idle time after which the page flush releases a range's glyph data.
inline constexpr uint32_t FONT_RANGE_IDLE_MS = 300000;
// Cells are at most this high: a band holds the rows of one cell.
inline constexpr unsigned FONT_MAX_CELL = 255;

struct CIGrFontRange {
    unsigned kind = FONT_RANGE_WAITING;
    std::u16string fileName;
    unsigned first = 0, term = 0;  // characters first .. term - 1
    uint32_t lastUse = 0;          // ms of the last use or load
    uint32_t lastTry = 0;          // the measure or build that last looked for its file
    std::vector<uint8_t> data;     // the file's bytes while loaded
    const uint8_t* bytes = nullptr;  // data, or the built-in glyph data
    uint32_t size = 0;
    CFontGlyphTable table;
};

class CIGrFont : public CGrCounted<g_grFonts> {
public:
    CIGrFont();
    ~CIGrFont() override;

    bool m_dirty = true;
    unsigned m_serial = 0;
    unsigned m_levelFlags = 0x30;
    uint8_t m_levels[4] = {0x00, 0xFF, 0xFF, 0xFF};  // L0, L1 the alpha pair; L2, L3 the colour pair
    unsigned m_spacing = 0;
    unsigned m_gapWidth = 0;
    uint8_t m_inkThreshold = 0;
    unsigned m_cellWidth = 0, m_cellHeight = 0;
    int m_cache[2] = {-1, -1};  // the two most recently used ranges, most recent first
    CListLink m_link;           // in the list of fonts
    std::vector<std::unique_ptr<CIGrFontRange>> m_ranges;
};

CIGrFont* IGrFontLookup(HGrFont font);
// The glyph of ch, loading its range when needed (space and characters of
// no loaded range have none); the range's data in *data and *bytes.
const CFontGlyph* IGrFontFindGlyph(CIGrFont* font, unsigned ch, const uint8_t** data,
                                   uint32_t* bytes);
// Takes a range's file content (copied): bounded, parsed into its glyph
// table, and the range loaded, or failed for good when not one glyph came
// of it.
void IGrFontLoadRangeData(CIGrFont* font, uint32_t index, const void* content, uint32_t size);
// The current time in ms (the graphics clock, which tests drive).
uint32_t IGrFontNow();
// The count of text builds behind the report of frequent builds
// (font.cpp), which its test support reads and resets.
struct GrFontBuildCounts {
    unsigned calls = 0;           // GrFontBuildModel calls since the last upkeep
    unsigned frequentFrames = 0;  // frames in a row with more than 50 builds (decays)
    unsigned sum = 0;             // builds counted towards the warning
    uint32_t lastUpkeep = 0;      // ms of the last upkeep
};
extern GrFontBuildCounts g_grFontBuilds;

// Text models (fnttext.cpp).
void IGrFontUpdateMetrics(CIGrFont* font);
uint32_t IGrFontLayoutText(CIGrFont* font, const char16_t* text, const char16_t* end,
                           uint32_t maxWidth, unsigned flags, unsigned* chars,
                           unsigned* cellHeight);
bool IGrFontRenderBand(CIGrFont* font, CFontBand* band, unsigned index, Coord2u* bandDims,
                       const char16_t* end, const char16_t** restartText, uint32_t* restartPen,
                       unsigned flags, unsigned* firstRow, unsigned* lastRow);
GrModelObject* IGrFontBuildModel(CIGrFont* font, const char16_t* text, const char16_t* end,
                                 float height, const float origin[3], const float clip[4],
                                 uint32_t color, unsigned flags);

// The page pool (fontpage.cpp): one for all fonts, held by each.
void IGrFontPagePoolAddRef();
void IGrFontPagePoolRelease();
// Places the top-left dataDims texels of a one-level ARGB 4444 image of
// pageDims into a sheet; the page texture with one reference, and its
// rectangle {x0, y0, x1, y1}.
CIGrTexture* IGrFontPagePlace(Coord2u dataDims, uint8_t** image, Coord2u pageDims,
                              uint32_t rect[4]);
unsigned IGrFontPageCount();
