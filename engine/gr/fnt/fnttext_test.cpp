// Text models: band rendering with restart positions, marks and lines, and
// the models built from it.
#include <bit>
#include <string>
#include <vector>

#include "engine/gr/fnt/fntband.h"
#include "engine/gr/fnt/fnttest.h"
#include "engine/gr/fnt/font.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grmodel.h"

namespace {

class GrFntText : public GrCore {
protected:
    void TearDown() override {
        EXPECT_EQ(GrTestObjectCounts().fonts, 0u);
        EXPECT_EQ(GrTestObjectCounts().models, 0u);
        GrCore::TearDown();
    }
    HGrFont Font(unsigned w, unsigned h, const std::vector<FntTestGlyph>& glyphs) {
        HGrFont font = GrFontCreate(0, w, h);
        std::string name = m_dir.File("f" + std::to_string(m_files++) + ".fnt");
        TestWriteFile(name, FntTestFile(glyphs));
        GrFontAddRange(font, 0x30, unsigned(0x30 + glyphs.size()), TestWide(name).c_str());
        return font;
    }
    TestTempDir m_dir;
    unsigned m_files = 0;
};

// The coverage of every band of a text drawn one unit a pixel, placed side
// by side: the text's pixel columns -1 .. width, rows 0 .. cell height - 1.
struct Rendered {
    unsigned width = 0, height = 0, bands = 0;
    std::vector<std::vector<uint8_t>> rows;  // [row][column + 1]
};

Rendered RenderBands(CIGrFont* font, const std::u16string& text, unsigned flags,
                     bool oneBuffer) {
    Rendered out;
    const char16_t* end = text.c_str() + text.size();
    out.width = IGrFontLayoutText(font, text.c_str(), end, 0xFFFFFFFF, flags, nullptr, &out.height);
    CFontBand band;
    const float clip[4] = {-1e6f, -1e6f, 1e6f, 1e6f};
    FontBandInit(&band, float(out.height), 0, 0, clip, out.width, out.height);
    if (oneBuffer)
        FontBandAlloc(&band, false);  // one band as wide as the text
    out.rows.assign(out.height, std::vector<uint8_t>(out.width + 2, 0));
    const char16_t* restart = text.c_str();
    uint32_t pen = 0;
    unsigned first = 256, last = 0;
    Coord2u dims{};
    while (IGrFontRenderBand(font, &band, out.bands, &dims, end, &restart, &pen, flags, &first,
                             &last)) {
        CFontBandClip c{};
        FontBandGetClip(&band, out.bands, nullptr, &c, nullptr);
        const uint8_t* buffer = FontBandGetLevels(&band)[0];
        for (int y = c.y0; y < c.y1; ++y)
            for (int x = c.x0; x < c.x1; ++x)
                out.rows[size_t(y)][size_t(x + 1)] = buffer[size_t(y - c.y0) * dims.x + size_t(x - c.x0)];
        ++out.bands;
    }
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, out.height);
    return out;
}

TEST_F(GrFntText, GrFntBandsRestartWhereTheWholeLineDrawsTheSame) {
    HGrFont handle = GrFontCreateDefault();
    CIGrFont* font = IGrFontLookup(handle);
    const std::u16string text =
        u"The quick brown fox jumps over the lazy dog; AVATAR Wolf, 0123456789 {[(<>)]} kerning!";
    for (unsigned flags : {0u, 0x1u, 0x100u}) {
        SCOPED_TRACE(flags);
        Rendered bands = RenderBands(font, text, flags, false);
        Rendered whole = RenderBands(font, text, flags, true);
        EXPECT_GE(bands.bands, 3u);
        EXPECT_EQ(whole.bands, 1u);
        EXPECT_EQ(bands.width, whole.width);
        // Every column of the text and the spare one on its left (an
        // underline may run on into the last band's spare columns).
        unsigned ink = 0, differ = 0;
        for (unsigned y = 0; y < bands.height; ++y) {
            for (unsigned x = 0; x <= bands.width; ++x) {
                differ += bands.rows[y][x] != whole.rows[y][x];
                ink += bands.rows[y][x] != 0;
            }
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(ink, bands.width);  // glyphs were drawn
    }
    HandleClose(handle);
}

TEST_F(GrFntText, GrFntMarksUnderlinesAndStrikesFillTheirRows) {
    // Cell 6 x 12; glyphs of 4 x 8 from the top, an underscore on the last row.
    std::vector<FntTestGlyph> glyphs(0x7B - 0x30, FntTestBlock(0, 4, 8));
    glyphs[u'_' - 0x30] = {11, {"######"}};
    HGrFont handle = Font(6, 12, glyphs);
    CIGrFont* font = IGrFontLookup(handle);
    auto row = [](const Rendered& r, unsigned y) {
        std::string s;
        for (unsigned x = 1; x <= r.width; ++x)
            s += r.rows[y][x] ? '#' : '.';
        return s;
    };
    // "0_A1" marks A (kerned one spacing after the 0, at 5): its 4 columns
    // underlined on the bottom row.
    Rendered marked = RenderBands(font, u"0_A1", 0x2, false);
    Rendered plain = RenderBands(font, u"0A1", 0, false);
    ASSERT_EQ(marked.width, plain.width);
    EXPECT_EQ(row(plain, 11), std::string(plain.width, '.'));
    EXPECT_EQ(row(marked, 11), ".....####" + std::string(plain.width - 9, '.'));
    for (unsigned y = 0; y < 11; ++y)
        EXPECT_EQ(row(marked, y), row(plain, y)) << y;
    // Two underscores draw one, with nothing underlined beside it.
    EXPECT_EQ(row(RenderBands(font, u"0__1", 0x2, false), 11),
              row(RenderBands(font, u"0_1", 0, false), 11));
    // Underline and strike-through run the whole text.
    Rendered lines = RenderBands(font, u"0 1", 0x100 | 0x80, false);
    EXPECT_EQ(row(lines, 11), std::string(lines.width, '#'));
    EXPECT_EQ(row(lines, 6), std::string(lines.width, '#'));
    EXPECT_EQ(row(lines, 3), "####" + std::string(lines.width - 8, '.') + "####");
    HandleClose(handle);
}

// ---------------------------------------------------------------- models

struct Built {
    std::vector<float> vertices;  // {x, y, z, u, v}
    std::vector<uint16_t> indices;
    unsigned submodels, renderGroup;
    std::u16string text;
    uint32_t rect[4];
};

Built Build(HGrFont font, const std::u16string& text, float height, const float origin[3],
            const float clip[4], unsigned flags = 0) {
    HGrModel model = GrFontBuildModel(font, text.c_str(), unsigned(text.size()), height, origin,
                                      clip, 0xFFE0C080, flags);
    Built b;
    b.vertices = GrTestModelVertices(model);
    b.indices = GrTestModelIndices(model);
    GrModelObject* object = IGrModelLookup(model);
    b.submodels = unsigned(object->m_submodel.size());
    b.renderGroup = object->m_renderGroup;
    b.text = GrTestModelText(model);
    GrFontTestLastPageRect(b.rect);
    HandleClose(model);
    return b;
}

TEST_F(GrFntText, GrFntAModelIsOneQuadPerBandOnItsPageInGroup6) {
    HGrFont font = GrFontCreateDefault();
    const float origin[3] = {10, 20, 0.5f}, clip[4] = {0, 0, 1000, 1000};
    Built b = Build(font, u"Hello", 28, origin, clip);  // twice the cell height of 14
    EXPECT_EQ(b.submodels, 1u);
    EXPECT_EQ(b.renderGroup, 6u);
    EXPECT_EQ(b.text, u"Hello");
    ASSERT_EQ(b.vertices.size(), 20u);
    EXPECT_EQ(b.indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    unsigned width = 0;
    {
        unsigned chars = 0;
        float w = 0;
        GrFontMeasureText(font, u"Hello", 5, 1000, 14, 0, &chars, &w);
        width = unsigned(w);
    }
    // The window is the text's columns -1 .. width; the quad spans
    // width + 1 of them at 2 units each, from the origin; 14 rows tall.
    const float* v = b.vertices.data();
    EXPECT_FLOAT_EQ(v[0], 10);
    EXPECT_FLOAT_EQ(v[1], 20 + 28);
    EXPECT_FLOAT_EQ(v[2], 0.5f);
    EXPECT_FLOAT_EQ(v[5], 10 + 2 * float(width + 1));
    EXPECT_FLOAT_EQ(v[11], 20);
    // Texture coordinates: the page's rectangle in its 256 x 256 sheet,
    // half a texel inward at the sides and half a texel down.
    const unsigned pageWidth = std::max(16u, std::bit_ceil(width + 2));
    const float x0 = float(b.rect[0]) / 256, y0 = float(b.rect[1]) / 256;
    const float h = 1.0f / 512;
    EXPECT_FLOAT_EQ(v[3], x0 + h);
    EXPECT_FLOAT_EQ(v[4], y0 + h);
    EXPECT_FLOAT_EQ(v[8], x0 + float(width + 2) / 256 - h);
    EXPECT_FLOAT_EQ(v[14], y0 + 14.0f / 256 + h);
    EXPECT_EQ(b.rect[2] - b.rect[0], pageWidth);
    EXPECT_EQ(b.rect[3] - b.rect[1], 16u);  // 14 rows used: a page 16 high, not the band's 16
    HandleClose(font);
}

TEST_F(GrFntText, GrFntASingleBandPageIsOnlyAsHighAsItsRows) {
    HGrFont font = Font(6, 16, std::vector<FntTestGlyph>(0x7B - 0x30, FntTestBlock(0, 6, 16)));
    const float origin[3] = {0, 0, 0};
    struct Case {
        float clipBottom;
        unsigned rows;
    } cases[] = {{-100, 20}, {3, 16}, {4, 16}, {8, 12}, {15.5f, 4}};
    for (const Case& test : cases) {
        const float clip[4] = {-100, test.clipBottom, 1000, 1000};
        Built b = Build(font, u"0000", 16, origin, clip);
        EXPECT_EQ(b.rect[3] - b.rect[1], test.rows) << test.clipBottom;
    }
    HandleClose(font);
}

TEST_F(GrFntText, GrFntEmptyAndHiddenTextsAreAQuadWithoutHeight) {
    HGrFont font = GrFontCreateDefault();
    const float origin[3] = {10, 20, 0}, clip[4] = {0, 0, 1000, 1000};
    const float away[4] = {500, 500, 600, 600};
    for (const Built& b : {Build(font, u"", 14, origin, clip), Build(font, u"Hidden", 14, origin, away)}) {
        EXPECT_EQ(b.submodels, 1u);
        ASSERT_EQ(b.vertices.size(), 20u);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(b.vertices[i * 5 + 1], b.vertices[1]);
    }
    HandleClose(font);
}

TEST_F(GrFntText, GrFntLongTextsSpreadOverPagesAndClipsInsetThem) {
    // Cell 6 x 12: bands 16 rows high, 16 to a page; drawn one unit a pixel.
    HGrFont font = Font(6, 12, std::vector<FntTestGlyph>(0x7B - 0x30, FntTestBlock(0, 6, 12)));
    const float origin[3] = {0, 0, 0}, clip[4] = {-1, -1, 100000, 100000};
    // 600 digits: 3600 pixels, 15 bands of 255 new columns on one page.
    Built b = Build(font, std::u16string(600, u'0'), 12, origin, clip);
    EXPECT_EQ(b.submodels, 1u);
    EXPECT_EQ(b.vertices.size(), 15u * 4 * 5);
    // 720 digits: 17 bands, the 17th on a second page.
    b = Build(font, std::u16string(720, u'0'), 12, origin, clip);
    EXPECT_EQ(b.submodels, 2u);
    EXPECT_EQ(b.vertices.size(), 16u * 4 * 5);  // the first page's geoset
    // A clip that keeps columns 1000 .. 1099 and the top 8 rows: one band
    // from the clip's left and bottom.
    const float inset[4] = {1000, 4, 1100, 100000};
    b = Build(font, std::u16string(720, u'0'), 12, origin, inset);
    ASSERT_EQ(b.vertices.size(), 20u);
    EXPECT_FLOAT_EQ(b.vertices[0], 1000);
    EXPECT_FLOAT_EQ(b.vertices[1], 4 + 8);
    EXPECT_FLOAT_EQ(b.vertices[5], 1000 + 101);  // columns 999 .. 1100
    EXPECT_FLOAT_EQ(b.vertices[11], 4);
    HandleClose(font);
}

TEST_F(GrFntText, GrFntPagesShareSheetsThatOutliveTheirFonts) {
    HGrFont font = GrFontCreateDefault();
    const float origin[3] = {0, 0, 0}, clip[4] = {0, 0, 1000, 1000};
    std::vector<HGrModel> models;
    std::vector<std::vector<uint32_t>> rects;
    // Pages of 64 x 16 texels: 64 fill a sheet, the 65th takes a second.
    while (IGrFontPageCount() < 2 && models.size() < 100) {
        models.push_back(GrFontBuildModel(font, u"Hello!", 6, 14, origin, clip, 0xFFFFFFFF, 0));
        uint32_t rect[4];
        GrFontTestLastPageRect(rect);
        rects.push_back({rect[0], rect[1], rect[2], rect[3]});
    }
    EXPECT_EQ(models.size(), 65u);
    EXPECT_EQ(rects[0], (std::vector<uint32_t>{0, 0, 64, 16}));
    EXPECT_EQ(rects[1], (std::vector<uint32_t>{64, 0, 128, 16}));
    // A released page leaves room that the next page takes.
    HandleClose(models[1]);
    models[1] = GrFontBuildModel(font, u"Hello!", 6, 14, origin, clip, 0xFFFFFFFF, 0);
    uint32_t rect[4];
    GrFontTestLastPageRect(rect);
    EXPECT_EQ(std::vector<uint32_t>(rect, rect + 4), rects[1]);
    // The last font takes the pool with it; the models keep their pages.
    HandleClose(font);
    EXPECT_EQ(IGrFontPageCount(), 0u);
    GrTestMaterial page = GrTestModelMaterial(models[64]);
    ASSERT_EQ(page.textures.size(), 1u);
    EXPECT_EQ(page.sizes, (std::vector<unsigned>{256, 256}));  // its sheet's texture
    for (HGrModel model : models)
        HandleClose(model);
}

}  // namespace
