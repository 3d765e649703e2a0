// Bitmap fonts: cell sizes and character ranges, measured and built into
// text models with deterministic advances (see gr.h).
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grmodel.h"

namespace {

struct GrFontRange {
    unsigned first;
    unsigned term;  // excluded
    std::u16string fileName;
};

struct CGrFont : CGrCounted<g_grFonts> {
    unsigned m_cellWidth = 0;
    unsigned m_cellHeight = 0;
    unsigned m_levelFlags = 0x30;
    std::vector<GrFontRange> m_ranges;

    bool HasGlyph(unsigned ch) const {
        if (ch == u' ')
            return false;
        for (const GrFontRange& range : m_ranges)
            if (ch >= range.first && ch < range.term)
                return true;
        return false;
    }
    unsigned GapWidth() const { return (m_cellHeight + 3) / 4; }
    unsigned Advance(unsigned ch) const { return HasGlyph(ch) ? m_cellWidth : GapWidth(); }
};

CGrFont* Lookup(HGrFont font) {
    auto* ptr = static_cast<CGrFont*>(HandleGetObject(font, GR_KEY_FONT));
    ASSERT_TEXT(ptr, "fontPtr");
    return ptr;
}

HGrFont MakeFont(unsigned flag, unsigned cellWidth, unsigned cellHeight) {
    ASSERT(cellHeight);
    auto* font = new CGrFont;
    font->m_cellWidth = cellWidth;
    font->m_cellHeight = cellHeight;
    font->m_levelFlags = flag ? 0xFFFFFFFF : 0x30;
    return HandleCreate(font, "HGrFont", GR_KEY_FONT);
}

// Characters of text up to chars or its first 0.
unsigned Length(const char16_t* text, unsigned chars) {
    unsigned n = 0;
    while (n < chars && text[n])
        ++n;
    return n;
}

}  // namespace

HGrFont GrFontCreate(unsigned flag, unsigned cellWidth, unsigned cellHeight) {
    return MakeFont(flag, cellWidth, cellHeight);
}

HGrFont GrFontCreateDefault() {
    HGrFont font = MakeFont(0, 8, 14);
    Lookup(font)->m_ranges.push_back({0x21, 0x7F, u""});
    return font;
}

void GrFontAddRange(HGrFont font, unsigned first, unsigned term, const char16_t* fileName) {
    CGrFont* ptr = Lookup(font);
    ASSERT(fileName);
    ASSERT(first < term);
    ptr->m_ranges.push_back({first, term, fileName});
}

void GrFontGetCellSize(HGrFont font, unsigned* cellWidth, unsigned* cellHeight) {
    CGrFont* ptr = Lookup(font);
    if (cellWidth)
        *cellWidth = ptr->m_cellWidth;
    if (cellHeight)
        *cellHeight = ptr->m_cellHeight;
}

void GrFontMeasureText(HGrFont font, const char16_t* text, unsigned chars, float width,
                       float height, unsigned, unsigned* outChars, float* outWidth) {
    CGrFont* ptr = Lookup(font);
    ASSERT(text);
    ASSERT(height > 0);
    ASSERT(outChars || outWidth);
    // The limit in the font's own pixels, rounded to the nearest.
    double limit = width > 0 ? unsigned((width * ptr->m_cellHeight + height / 2) / height) : 0;
    // The text is read only as far as the width reaches: a line measured
    // from the middle of a long text costs the line, not the rest.
    unsigned fit = 0;
    unsigned pixels = 0;
    for (; fit < chars && text[fit]; ++fit) {
        unsigned advance = ptr->Advance(text[fit]);
        if (pixels + advance > limit)
            break;
        pixels += advance;
    }
    if (outChars)
        *outChars = fit;
    if (outWidth)
        *outWidth = float(pixels) * height / float(ptr->m_cellHeight);
}

HGrModel GrFontBuildModel(HGrFont font, const char16_t* text, unsigned chars, float height,
                          const float origin[3], const float clip[4], uint32_t color,
                          unsigned) {
    Lookup(font);
    ASSERT(text);
    ASSERT(height > 0);
    ASSERT(origin && clip);
    // Until glyphs are drawn: one submodel of a geoset without area at the
    // origin (drawn, but covering no pixel) in a material of the colour,
    // keeping the text for the tests.
    const float vertex[3] = {origin[0], origin[1], origin[2]};
    const uint16_t indices[3] = {0, 0, 0};
    GrGeosetObject* geoset = GrGeosetCreateRef(1, GR_FVF_POSITION, vertex, 3, indices, 0);
    HGrMaterial material = GrMaterialCreateSolidColorFlags(color, 0, 0);
    GrIdObject* geometry = geoset;
    CGrMaterial* object = GrMaterialLookup(material);
    GrModelObject* model = IGrModelCreate(1, &geometry, &object, nullptr, nullptr);
    geoset->Release();
    HandleClose(material);
    IGrModelResetTransform(model, 0);
    model->m_text.assign(text, Length(text, chars));
    model->m_textColor = color;
    return IGrModelHandle(model);
}
