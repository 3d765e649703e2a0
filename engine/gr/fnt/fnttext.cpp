// Text models: the metrics update, the layout of one line, band rendering
// and the build of a text model (see font.h, fntband.h, fntconv.h).
//
// A line is laid out by a pen walking the text: Latin letters are kerned
// by their zone profiles, everything else is placed by its plain width, a
// space or a character without a glyph advances by the gap width. The
// build renders the line's visible window band by band into one coverage
// buffer, converts each band through the colour ramp onto its page image,
// places the pages in the shared sheets and draws each band as one quad.
// A band's walk starts at the restart position the band before recorded:
// the last glyph placed at or before the band's first new column.
#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/fnt/font.h"
#include "engine/gr/fnt/fntband.h"
#include "engine/gr/fnt/fntconv.h"
#include "engine/gr/fnt/fntramp.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grtex.h"

namespace {

// TEXT_BOLD also costs width: glyphs then stand one pixel further apart. The same flags word is
// handed on to FontConvert.
enum : unsigned {
    TEXT_BOLD = 0x1,
    TEXT_MARKS = 0x2,        // an underscore marks the next character
    TEXT_STRIKE = 0x80,
    TEXT_UNDERLINE = 0x100,
};

// PAGE_BYTES is the size of one PAGE_FORMAT pixel; the page clearing and FontConvert rely on it,
// so the two change together.
constexpr unsigned PAGE_FORMAT = 2;  // ARGB 4444
constexpr unsigned PAGE_BYTES = 2;
constexpr unsigned TEXT_RENDER_GROUP = 6;
constexpr uint32_t TEXT_VERTEX_FVF = GR_FVF_POSITION | GR_FVF_TEXCOORD0;

bool IsLatinLetter(unsigned ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= 0xC0 && ch <= 0x17F);
}

// Looks ch up and brings the metrics up to date when a range loaded.
const CFontGlyph* FindGlyph(CIGrFont* font, unsigned ch, const uint8_t** data, uint32_t* bytes) {
    // The lookup may load a range and set m_dirty. Callers read glyph->m_profile straight away, so
    // the update has to run before the glyph is handed back.
    const CFontGlyph* glyph = IGrFontFindGlyph(font, ch, data, bytes);
    if (font->m_dirty)
        IGrFontUpdateMetrics(font);
    return glyph;
}

// The pixels between kerned glyphs. A glyph without a valid profile does not use this sum; it
// advances by its plain width plus one pixel when bold.
uint32_t Spacing(const CIGrFont* font, unsigned flags) {
    return font->m_spacing + ((flags & TEXT_BOLD) ? 1 : 0);
}

// Places a glyph after the previous one and answers its x; *right gets the
// line's right end after it.
uint32_t PlaceGlyph(CFontPen* pen, const CFontProfile& profile, uint32_t s, bool previous,
                    unsigned flags, uint32_t* right) {
    // previous is false only after a glyph without a valid profile. The line start and a gap count
    // as true, so no spacing is put in front of what follows them.
    const bool kerned = profile.valid != 0;
    // A kerned glyph normally carries its spacing behind it, in the advance. A plain-width glyph
    // leaves none, so a kerned glyph that follows one brings the spacing in front instead.
    uint32_t x = FontPenPlace(pen, profile, kerned && !previous ? s : 0, previous);
    *right = FontPenAdvance(pen, profile, kerned ? s : ((flags & TEXT_BOLD) ? 1 : 0));
    return x;
}

// Fills [from, to) with full coverage and does nothing for an empty or reversed range. It knows no
// row width, so the caller must clip to.
void FillRow(uint8_t* row, unsigned from, unsigned to) {
    if (to > from)
        std::memset(row + from, 255, to - from);
}

// Gives ImgConvertPacked the signature that FontRampSetPacker takes.
uint32_t PackPixel(unsigned format, uint32_t color) {
    return ImgConvertPacked(format, 0, color);
}

}  // namespace

// Recomputes the levels, the ink threshold, the glyph profiles and the spacings, in that order,
// because the profiles depend on the threshold and the threshold on the levels. Bits 0x1 to 0x8 of
// m_levelFlags select L[0] to L[3], 0x10 the spacing and 0x20 the gap width; a value whose bit is
// clear keeps what it had. Call it only while m_dirty is set.
void IGrFontUpdateMetrics(CIGrFont* font) {
    ASSERT_TEXT(font->m_dirty, "m_dirty");
    font->m_dirty = false;
    const unsigned flags = font->m_levelFlags;
    uint8_t* L = font->m_levels;
    if (flags & 0xF) {
        // L[2] becomes a minimum over the ranges and L[1] and L[3] maxima, so they start from the
        // opposite extremes.
        if (flags & 0x4)
            L[2] = 255;
        if (flags & 0x2)
            L[1] = 0;
        if (flags & 0x8)
            L[3] = 0;
        for (auto& range : font->m_ranges) {
            uint32_t counts[256];
            // A range without data gets an empty histogram, so the queries below still read
            // defined counts.
            if (range->bytes)
                FontHistBuild(range->bytes, range->bytes + range->size, counts);
            else
                std::memset(counts, 0, sizeof counts);
            if (flags & 0x4) {
                // Coverage 0 and 255 are left out, and the mode is sought from the median up, so
                // that faint edge pixels do not decide the level.
                unsigned m = FontHistPercentile(counts, 1, 254, 50);
                L[2] = uint8_t(std::min<unsigned>(L[2], FontHistMode(counts, m, 254)));
            }
            // The neighbours of L[2] split the histogram for L[1] below and L[3] above, so L[2]
            // must be updated first. An L[2] of 200 gives 199 and 201; at 0 or 255 the bound stays
            // put instead of wrapping.
            unsigned lo = L[2] > 1 ? L[2] - 1 : L[2];
            unsigned hi = L[2] < 255 ? L[2] + 1 : L[2];
            if (flags & 0x1)
                L[0] = 0;
            if ((flags & 0x2) && lo >= 1)
                L[1] = uint8_t(std::max<unsigned>(L[1], FontHistPercentile(counts, 1, lo, 90)));
            if (flags & 0x8)
                L[3] = uint8_t(std::max<unsigned>(L[3], FontHistPercentile(counts, hi, 255, 95)));
        }
    }
    // Taken before L[1] is raised to L[0]: levels 40 and 20 give a threshold of 30, where the
    // raised pair would give 40.
    font->m_inkThreshold = uint8_t((L[0] + L[1]) / 2);
    L[1] = std::max(L[1], L[0]);
    L[3] = std::max(L[3], L[2]);
    // Every range with data is profiled again, not just the newly loaded one, since the threshold
    // may have moved for all of them.
    for (auto& range : font->m_ranges) {
        if (!range->bytes)
            continue;
        unsigned ch = 0;
        for (CFontGlyph* glyph = FontGlyphTableWalk(&range->table, nullptr, &ch); glyph;
             glyph = FontGlyphTableWalk(&range->table, glyph, &ch))
            FontGlyphCalcProfile(glyph, range->bytes, range->size, font->m_cellWidth,
                                 font->m_cellHeight, font->m_inkThreshold, IsLatinLetter(ch));
    }
    // Both divisions round up: a cell height of 14 gives a spacing of 1 and a gap of 4, and any
    // height above zero gives at least 1.
    if (flags & 0x10)
        font->m_spacing = (font->m_cellHeight + 23) / 24;
    if (flags & 0x20)
        font->m_gapWidth = (font->m_cellHeight + 3) / 4;
}

// Measures the longest start of the text whose right end stays within maxWidth and answers its
// width. The text stops at end or at a zero character, whichever comes first. *chars counts the
// characters taken, marks included.
uint32_t IGrFontLayoutText(CIGrFont* font, const char16_t* text, const char16_t* end,
                           uint32_t maxWidth, unsigned flags, unsigned* chars,
                           unsigned* cellHeight) {
    if (chars)
        *chars = 0;
    // A pending update may change m_spacing, so it has to run before Spacing reads it.
    if (font->m_dirty)
        IGrFontUpdateMetrics(font);
    const uint32_t s = Spacing(font, flags);
    CFontPen pen;
    FontPenClear(&pen);
    bool previous = true, marked = false;
    uint32_t width = 0;
    unsigned count = 0;
    for (const char16_t* p = text; p < end && *p; ++p) {
        // The first underscore is swallowed as a mark; a second one finds marked set and is laid
        // out as a glyph. The mark counts as a character even if the one after it no longer fits.
        if ((flags & TEXT_MARKS) && *p == u'_' && !marked) {
            ++count;
            marked = true;
            continue;
        }
        const uint8_t* data = nullptr;
        uint32_t bytes = 0;
        const CFontGlyph* glyph = FindGlyph(font, *p, &data, &bytes);
        uint32_t candidate;
        bool kerned = true;
        if (glyph) {
            kerned = glyph->m_profile.valid != 0;
            PlaceGlyph(&pen, glyph->m_profile, s, previous, flags, &candidate);
        } else {
            // FontPenSkip answers where the gap starts, so its width is added to get the right
            // end. kerned stays true, which makes the next glyph follow without extra spacing.
            candidate = FontPenSkip(&pen, font->m_gapWidth) + font->m_gapWidth;
        }
        // A character ending exactly at maxWidth still fits. The state below is committed only
        // after this test, so the answer excludes the character that overflowed.
        if (candidate > maxWidth)
            break;
        ++count;
        previous = kerned;
        marked = false;
        width = candidate;
    }
    if (chars)
        *chars = count;
    if (cellHeight)
        *cellHeight = font->m_cellHeight;
    return width;
}

// Renders band index into the band's buffer and answers false when there is no such band. Call it
// with 0, 1, 2 and so on, passing the same restart variables: each call reads where to begin and
// leaves the start for the next. firstRow and lastRow gather the rows over the calls.
bool IGrFontRenderBand(CIGrFont* font, CFontBand* band, unsigned index, Coord2u* bandDims,
                       const char16_t* end, const char16_t** restartText, uint32_t* restartPen,
                       unsigned flags, unsigned* firstRow, unsigned* lastRow) {
    Coord2u dims{};
    CFontBandClip clip{};
    int nextClipLeft = 0;
    if (!FontBandGetClip(band, index, &dims, &clip, &nextClipLeft))
        return false;
    *bandDims = dims;
    uint8_t* buffer = FontBandClear(band, dims);
    CFontPen pen;
    FontPenInit(&pen, *restartPen);
    const uint32_t s = Spacing(font, flags);
    // One past the last row to draw: a clip reaching row 16 over a cell 12 high stops at 12.
    const unsigned r = std::min<unsigned>(unsigned(clip.y1), font->m_cellHeight);
    // The left edge can be negative, and compared with an unsigned pen position it would turn into
    // a huge number; 64 bits hold both.
    const int64_t left = clip.x0, right = clip.x1;
    // The restart pen is a glyph's final x, with any leading spacing already in it. Starting with
    // previous true keeps that spacing from being added twice.
    bool previous = true, marked = false, underlined = false;
    unsigned underlineFrom = 0, underlineLength = 0;
    for (const char16_t* p = *restartText; p < end && *p; ++p) {
        if ((flags & TEXT_MARKS) && *p == u'_' && !marked) {
            marked = true;
            continue;
        }
        const uint8_t* data = nullptr;
        uint32_t bytes = 0;
        const CFontGlyph* glyph = FindGlyph(font, *p, &data, &bytes);
        uint32_t x;
        if (glyph) {
            const bool kerned = glyph->m_profile.valid != 0;
            x = FontPenPlace(&pen, glyph->m_profile, kerned && !previous ? s : 0, previous);
            // A glyph that starts left of the band is drawn from column 0 with its hidden columns
            // skipped: with left 100 and x 97, the window begins at glyph column 3.
            const unsigned column = unsigned(std::max<int64_t>(x, left) - left);
            // The cell width stands in for the glyph's own width here. Passing x < right also
            // keeps the unsigned right - x below from wrapping.
            if (int64_t(x) + font->m_cellWidth > left && int64_t(x) < right) {
                FontGlyphClip window{unsigned(std::max<int64_t>(0, left - int64_t(x))),
                                     unsigned(clip.y0), unsigned(right - int64_t(x)), r};
                FontGlyphBlit(*glyph, buffer + column, data, bytes, dims.x, window);
            }
            if (marked && !underlined) {
                unsigned w = 0, h = 0;
                FontGlyphGetDims(*glyph, data, bytes, &w, &h);
                underlined = true;
                underlineFrom = column;
                underlineLength = w;
            }
            // The pen advances for glyphs outside the band too, since later positions depend on
            // it.
            FontPenAdvance(&pen, glyph->m_profile, kerned ? s : ((flags & TEXT_BOLD) ? 1 : 0));
            previous = kerned;
        } else {
            x = FontPenSkip(&pen, font->m_gapWidth);
            previous = true;
        }
        marked = false;
        // Later characters overwrite the restart while they still start at or before the next
        // band's left edge, so the last one stays. A gap can be a restart as well.
        if (int64_t(x) <= nextClipLeft) {
            *restartText = p;
            *restartPen = x;
        }
        if (int64_t(x) >= right)
            break;
    }
    const unsigned y0 = unsigned(clip.y0);
    // right is a text column, not a buffer column, so it is limited to the row's width; a band
    // wholly left of the text gives 0 and fills nothing.
    const unsigned across = unsigned(std::min<int64_t>(dims.x, std::max<int64_t>(right, 0)));
    // Without this test r - 1 - y0 would wrap when the clip leaves no cell rows. For rows 4 to 12
    // the bottom one is buffer row 7.
    if (r > y0) {
        uint8_t* bottom = buffer + size_t(r - 1 - y0) * dims.x;
        if (underlined && !(flags & TEXT_UNDERLINE))
            FillRow(bottom, underlineFrom, unsigned(std::min<uint64_t>(
                                               uint64_t(underlineFrom) + underlineLength, dims.x)));
        if (flags & TEXT_UNDERLINE)
            FillRow(bottom, 0, across);
    }
    if (flags & TEXT_STRIKE) {
        // The middle of the visible rows: 6 for rows 0 to 12.
        unsigned row = r > y0 ? (r - y0) / 2 : 0;
        FillRow(buffer + size_t(row) * dims.x, 0, across);
    }
    *firstRow = std::min(*firstRow, y0);
    *lastRow = std::max(*lastRow, r);
    return true;
}

// Answers a new model that the caller owns. The layout comes first because the band geometry needs
// the whole width, and quads are built last because they need the band count.
GrModelObject* IGrFontBuildModel(CIGrFont* font, const char16_t* text, const char16_t* end,
                                 float height, const float origin[3], const float clip[4],
                                 uint32_t color, unsigned flags) {
    unsigned cellHeight = 0;
    const uint32_t width = IGrFontLayoutText(font, text, end, 0xFFFFFFFF, flags, nullptr, &cellHeight);

    CFontBand band;
    FontBandInit(&band, height, origin[0], origin[1], clip, width, cellHeight);
    unsigned pages = 0;
    Coord2u fullDims{}, lastDims{};
    FontBandCalcPages(&band, &pages, &fullDims, &lastDims, nullptr, nullptr);
    std::vector<uint8_t**> images(pages);
    for (unsigned p = 0; p < pages; ++p) {
        // The last page may be smaller than the others. The loops below repeat this choice, and it
        // must agree with the allocation because dims.x is also the row stride.
        const Coord2u dims = p + 1 == pages ? lastDims : fullDims;
        images[p] = GrImageAlloc(PAGE_FORMAT, dims, 1, nullptr);
        std::memset(images[p][0], 0, size_t(dims.x) * dims.y * PAGE_BYTES);
    }

    FontRampSetPacker(PackPixel);
    // The layout above has already looked up the text's characters, so level changes from ranges
    // loaded on the way are in before the ramp is made.
    const uint8_t* L = font->m_levels;
    const uint32_t* ramp = FontRampGet(PAGE_FORMAT, color, L[0], L[1], L[2], L[3]);

    const char16_t* restartText = text;
    uint32_t restartPen = 0;
    // Starting values for a minimum and a maximum; if no band is drawn, lastRow stays below
    // firstRow and the used height comes out as 0.
    unsigned firstRow = FONT_MAX_CY, lastRow = 0, bands = 0;
    Coord2u bandDims{};
    while (IGrFontRenderBand(font, &band, bands, &bandDims, end, &restartText, &restartPen, flags,
                             &firstRow, &lastRow)) {
        unsigned page = 0;
        Coord2u pos{};
        FontBandGetPagePos(&band, bands, &page, &pos);
        ASSERT(page < pages);
        const Coord2u dims = page + 1 == pages ? lastDims : fullDims;
        // This must happen before the next IGrFontRenderBand call, which clears the same coverage
        // buffer.
        FontConvert(images[page], pos, dims.x, FontBandGetLevels(&band), bandDims, 1, flags, ramp,
                    PAGE_BYTES);
        ++bands;
    }

    std::vector<CIGrTexture*> textures(pages);
    std::vector<uint32_t> origins(size_t(pages) * 2);
    for (unsigned p = 0; p < pages; ++p) {
        const Coord2u dims = p + 1 == pages ? lastDims : fullDims;
        Coord2u dataDims = dims;
        if (bands <= 1) {
            unsigned used = lastRow > firstRow ? lastRow - firstRow : 0;
            // Rounds up to a multiple of 4 strictly above used: 14 gives 16, 16 gives 20 and 0
            // gives 4. Unless dims.y caps it, a spare row remains below the text for the
            // half-texel shift of v further down.
            dataDims.y = std::min(dims.y, std::max(4u, (used + 4) & ~3u));
        }
        uint32_t rect[4] = {};
        textures[p] = IGrFontPagePlace(dataDims, images[p], dims, rect);
        origins[size_t(p) * 2] = rect[0];
        origins[size_t(p) * 2 + 1] = rect[1];
        GrImageFree(images[p]);
    }

    std::vector<CFontQuadVertex> vertices;
    std::vector<uint16_t> indices;
    std::vector<unsigned> pageStarts;
    FontBandBuildQuads(&band, height, origin, clip, width, cellHeight, bands, &vertices, &indices,
                       &pageStarts);
    // Half a texel of a 256-texel sheet.
    const float half = 1.0f / 512;
    for (unsigned p = 0; p < pages; ++p) {
        const Coord2u dims = p + 1 == pages ? lastDims : fullDims;
        for (unsigned v = pageStarts[p]; v < pageStarts[p + 1]; ++v) {
            CFontQuadVertex& vertex = vertices[v];
            // Turns a fraction of the page into a sheet coordinate: u 0.5 on a page 64 wide placed
            // at 128 gives (32 + 128) / 256 = 0.625. The fraction refers to dims, not to the
            // shortened dataDims.
            vertex.u = (vertex.u * float(dims.x) + float(origins[size_t(p) * 2])) / 256;
            vertex.v = (vertex.v * float(dims.y) + float(origins[size_t(p) * 2 + 1])) / 256;
            // Vertices 0 and 2 of a quad are its left side, 1 and 3 its right; both move inward so
            // that sampling keeps off the neighbouring page.
            vertex.u += (v % 4 == 0 || v % 4 == 2) ? half : -half;
            vertex.v += half;
        }
    }

    std::vector<GrIdObject*> geosets(pages);
    std::vector<CGrMaterial*> materials(pages);
    for (unsigned p = 0; p < pages; ++p) {
        const unsigned op = 7;  // blend by texture alpha
        const uint32_t layerFlags = 0x19A;
        materials[p] = GrMaterialCreateRef(1, &textures[p], &op, &layerFlags, nullptr, nullptr,
                                           0x3E0, 0);
        // Four vertices carry six indices, hence the factor 3 / 2: a page starting at vertex 64
        // starts at index 96. The vertex pointer moves along too, so a page's indices must count
        // from its own first vertex.
        const unsigned first = pageStarts[p], count = pageStarts[p + 1] - first;
        geosets[p] = GrGeosetCreateRef(count, TEXT_VERTEX_FVF, vertices.data() + first,
                                       count * 3 / 2, indices.data() + first * 3 / 2, 0);
    }
    GrModelObject* model =
        IGrModelCreate(pages, geosets.data(), materials.data(), nullptr, nullptr);
    IGrModelSetRenderGroup(model, TEXT_RENDER_GROUP);
    if (pages)
        IGrModelResetTransform(model, 0);
    if (GrTestNoteModelText) {
        // The records of draws in tests tell the text and its colour.
        const char16_t* stop = text;
        while (stop < end && *stop)
            ++stop;
        GrTestNoteModelText(model, std::u16string_view(text, size_t(stop - text)), color);
    }
    // Drops the references made here; the model must hold its own to keep the parts alive.
    for (unsigned p = 0; p < pages; ++p) {
        textures[p]->Release();
        materials[p]->Release();
        geosets[p]->Release();
    }
    return model;
}
