// Glyph bands: windows, band cuts, pages and quads.
#include "engine/gr/fnt/fntband.h"

#include <vector>

#include "testing/testing.h"

namespace {

struct BandInfo {
    Coord2u dims;
    CFontBandClip clip;
    int nextClipLeft;
};

std::vector<BandInfo> Bands(const CFontBand& band) {
    std::vector<BandInfo> bands;
    BandInfo info{};
    while (FontBandGetClip(&band, unsigned(bands.size()), &info.dims, &info.clip, &info.nextClipLeft))
        bands.push_back(info);
    return bands;
}

// A text of w x hpx pixels drawn one unit a pixel at the origin, with a
// clip that shows all of it.
void InitVisible(CFontBand* band, unsigned w, unsigned hpx) {
    const float clip[4] = {-1, -1, 100000, 100000};
    FontBandInit(band, float(hpx), 0, 0, clip, w, hpx);
}

bool operator==(const CFontBandClip& a, const CFontBandClip& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

TEST(GrFntBand, SizesBandsAndPagesOfTexts) {
    struct Case {
        unsigned w, hpx;
        Coord2u bandDims;
        unsigned levels, bands, pages;
        Coord2u fullDims, lastDims;
    } cases[] = {
        {10, 12, {16, 16}, 5, 1, 1, {16, 16}, {16, 16}},
        {260, 8, {256, 16}, 9, 2, 1, {256, 32}, {256, 32}},
        {260, 3, {256, 4}, 9, 2, 1, {256, 32}, {256, 32}},     // 256 x 8, raised by the aspect rule
        {3000, 63, {256, 64}, 9, 12, 3, {256, 256}, {256, 256}},
        {3000, 64, {256, 128}, 9, 12, 6, {256, 256}, {256, 256}},
        {254, 10, {256, 16}, 9, 1, 1, {256, 32}, {256, 32}},  // 256 x 16, raised
        {255, 10, {256, 16}, 9, 2, 1, {256, 32}, {256, 32}},
        {600, 200, {256, 256}, 9, 3, 3, {256, 256}, {256, 256}},  // 92 columns raised to the band height
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.w << " x " << test.hpx);
        CFontBand band;
        InitVisible(&band, test.w, test.hpx);
        EXPECT_EQ(band.m_bandDims.x, test.bandDims.x);
        EXPECT_EQ(band.m_bandDims.y, test.bandDims.y);
        EXPECT_EQ(band.m_levelCount, test.levels);
        const std::vector<BandInfo> bands = Bands(band);
        EXPECT_EQ(bands.size(), test.bands);
        unsigned pages = 0;
        Coord2u full{}, last{};
        FontBandCalcPages(&band, &pages, &full, &last, nullptr, nullptr);
        EXPECT_EQ(pages, test.pages);
        EXPECT_EQ(full.x, test.fullDims.x);
        EXPECT_EQ(full.y, test.fullDims.y);
        EXPECT_EQ(last.x, test.lastDims.x);
        EXPECT_EQ(last.y, test.lastDims.y);
        // Every band fits its page, the bands share one column, and the
        // last ends one column right of the window.
        unsigned page = 0;
        Coord2u pos{};
        for (size_t i = 0; i < bands.size(); ++i) {
            FontBandGetPagePos(&band, unsigned(i), &page, &pos);
            Coord2u dims = page + 1 == pages ? last : full;
            EXPECT_LE(bands[i].dims.x, dims.x);
            EXPECT_LE(pos.y + band.m_bandDims.y, dims.y);
            EXPECT_LE(unsigned(bands[i].clip.x1 - bands[i].clip.x0), bands[i].dims.x);
            if (i) {
                EXPECT_EQ(bands[i].clip.x0, bands[i - 1].clip.x1 - 1);
            }
        }
        EXPECT_EQ(bands.back().clip.x1, int(test.w) + 1);
    }
}

TEST(GrFntBand, CutsBandsWithTheirWindowsAndRestartColumns) {
    CFontBand small;
    InitVisible(&small, 10, 12);
    std::vector<BandInfo> bands = Bands(small);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_TRUE((bands[0].clip == CFontBandClip{-1, 0, 11, 12}));
    EXPECT_EQ(bands[0].nextClipLeft, 10);
    EXPECT_EQ(bands[0].dims.x, 16u);

    CFontBand wide;
    InitVisible(&wide, 260, 8);
    bands = Bands(wide);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_TRUE((bands[0].clip == CFontBandClip{-1, 0, 255, 8}));
    EXPECT_EQ(bands[0].nextClipLeft, 254);
    EXPECT_TRUE((bands[1].clip == CFontBandClip{254, 0, 261, 8}));
    EXPECT_EQ(bands[1].dims.x, 8u);
    EXPECT_EQ(bands[1].dims.y, 16u);

    CFontBand tall;
    InitVisible(&tall, 3000, 63);
    unsigned page = 0;
    Coord2u pos{};
    FontBandGetPagePos(&tall, 5, &page, &pos);
    EXPECT_EQ(page, 1u);
    EXPECT_EQ(pos.x, 0u);
    EXPECT_EQ(pos.y, 64u);
}

TEST(GrFntBand, ClipInsetsTheWindowAndAHiddenTextGetsTheEmptyOne) {
    struct Case {
        float x, y, h;
        float clip[4];
        unsigned x0, y0, x1, y1;
    } cases[] = {
        // 100 x 12 pixels drawn at height 24 (2 units a pixel) from (10, 5).
        {10, 5, 24, {-1000, -1000, 1000, 1000}, 0, 0, 100, 12},
        {10, 5, 24, {20, -1000, 51, 1000}, 5, 0, 21, 12},   // columns 5 .. 20 (20.5 rounds up)
        {10, 5, 24, {-1000, 9, 1000, 23}, 0, 3, 100, 10},   // rows cut at the top and bottom
        {10, 5, 24, {300, -1000, 400, 1000}, 0, 0, 0, 0},   // all to the right of the text
        {10, 5, 24, {-400, -1000, -300, 1000}, 0, 0, 0, 0}, // all to the left
        {10, 5, 24, {-1000, 50, 1000, 60}, 0, 0, 0, 0},     // all above
        {10, 5, 24, {-1000, -60, 1000, -50}, 0, 0, 0, 0},   // all below
        {10, 5, 24, {10, 5, 10, 29}, 0, 0, 0, 0},           // a clip without width
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.clip[0] << " " << test.clip[1] << " " << test.clip[2]
                                        << " " << test.clip[3]);
        CFontBand band;
        FontBandInit(&band, test.h, test.x, test.y, test.clip, 100, 12);
        EXPECT_EQ(band.m_x0, test.x0);
        EXPECT_EQ(band.m_y0, test.y0);
        EXPECT_EQ(band.m_x1, test.x1);
        EXPECT_EQ(band.m_y1, test.y1);
        if (test.x1 == 0) {
            EXPECT_EQ(band.m_bandDims.x, 4u);
            EXPECT_EQ(band.m_bandDims.y, 4u);
            EXPECT_EQ(band.m_levelCount, 3u);
            // One band without rows on one small page: an empty quad.
            ASSERT_EQ(Bands(band).size(), 1u);
            unsigned pages = 0;
            Coord2u last{};
            FontBandCalcPages(&band, &pages, nullptr, &last, nullptr, nullptr);
            EXPECT_EQ(pages, 1u);
            EXPECT_EQ(last.x, 4u);
            EXPECT_EQ(last.y, 4u);
        }
    }
}

TEST(GrFntBand, AllocLaysOutTheLevelsOrThePlainBuffer) {
    CFontBand band;
    InitVisible(&band, 10, 12);
    uint8_t** levels = FontBandGetLevels(&band);
    EXPECT_EQ(levels[1] - levels[0], 16 * 16);
    EXPECT_EQ(levels[4] - levels[3], 2 * 2);
    band.m_x1 = 300;
    EXPECT_EQ(FontBandAlloc(&band, false), 1u);
    EXPECT_EQ(band.m_bandDims.x, 302u);  // no cap and no rounding
    EXPECT_EQ(band.m_bandDims.y, 13u);
    uint8_t* level0 = FontBandClear(&band, band.m_bandDims);
    level0[302 * 13 - 1] = 1;  // the whole plain buffer is there
    EXPECT_EQ(FontBandClear(&band, {4, 4}), level0);
    EXPECT_EQ(level0[302 * 13 - 1], 1);
    EXPECT_EQ(level0[15], 0);
}

TEST(GrFntBand, QuadsFollowTheBandsAcrossPages) {
    // 260 x 8 pixels at height 16 (2 units a pixel) from (5, 7, 3).
    CFontBand band;
    const float pos[3] = {5, 7, 3};
    const float clip[4] = {-1000, -1000, 1000, 1000};
    FontBandInit(&band, 16, 5, 7, clip, 260, 8);
    std::vector<CFontQuadVertex> v;
    std::vector<uint16_t> indices;
    std::vector<unsigned> starts;
    FontBandBuildQuads(&band, 16, pos, clip, 260, 8, 2, &v, &indices, &starts);
    ASSERT_EQ(v.size(), 8u);
    // Band 0: 256 columns, 8 rows at the top of the 256 x 32 page.
    EXPECT_FLOAT_EQ(v[0].x, 5);
    EXPECT_FLOAT_EQ(v[0].y, 7 + 16);
    EXPECT_FLOAT_EQ(v[1].x, 5 + 255 * 2);
    EXPECT_FLOAT_EQ(v[3].y, 7);
    EXPECT_FLOAT_EQ(v[3].z, 3);
    EXPECT_FLOAT_EQ(v[1].u, 1);
    EXPECT_FLOAT_EQ(v[2].v, 8.0f / 32);
    // Band 1 starts where band 0 ended, 7 columns, at row 16 of the page.
    EXPECT_FLOAT_EQ(v[4].x, 5 + 255 * 2);
    EXPECT_FLOAT_EQ(v[5].x, 5 + 255 * 2 + 6 * 2);
    EXPECT_FLOAT_EQ(v[5].u, 7.0f / 256);
    EXPECT_FLOAT_EQ(v[4].v, 16.0f / 32);
    EXPECT_FLOAT_EQ(v[6].v, 24.0f / 32);
    EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));
    EXPECT_EQ(starts, (std::vector<unsigned>{0, 8}));

    // 17 bands of height 16: the 17th starts a second page, its indices at 0.
    CFontBand many;
    const float wide[4] = {-1, -1, 100000, 100000};
    FontBandInit(&many, 10, 0, 0, wide, 17 * 255 - 10, 10);
    ASSERT_EQ(Bands(many).size(), 17u);
    FontBandBuildQuads(&many, 10, pos, wide, 17 * 255 - 10, 10, 17, &v, &indices, &starts);
    EXPECT_EQ(starts, (std::vector<unsigned>{0, 64, 68}));
    EXPECT_EQ(indices[15 * 6], 60);
    EXPECT_EQ(indices[16 * 6], 0);
    EXPECT_EQ(indices[16 * 6 + 5], 3);
    EXPECT_FLOAT_EQ(v[64].v, 0);  // the second page's first row
}

}  // namespace
