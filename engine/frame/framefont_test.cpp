#include "engine/frame/frametest.h"
#include "engine/gr/fnt/fnttest.h"
#include "engine/gr/gr.h"

namespace {

const uint32_t s_ranges[3][2] = {{0x21, 0x7F}, {0xA1, 0xFF}, {0x4E00, 0x9FA6}};

// Glyph files of our own: block glyphs 10 wide for the Latin range, one for
// the first ideograph; the second range's file is missing.
struct GlyphFiles {
    GlyphFiles() {
        TestWriteFile(dir.File("latin.fnt"),
                      FntTestFile(std::vector<FntTestGlyph>(0x7F - 0x21, FntTestBlock(0, 10, 12))));
        TestWriteFile(dir.File("ideographs.fnt"), FntTestFile({FntTestBlock(0, 10, 12)}));
        latin = TestWide(dir.File("latin.fnt"));
        ideographs = TestWide(dir.File("ideographs.fnt"));
    }
    TestTempDir dir;
    std::u16string latin, ideographs;
};

GlyphFiles* s_files;  // the running test's

GlyphFiles& Files() {
    return *s_files;
}

void Register(unsigned language, unsigned level, unsigned fontId, uint32_t width,
              uint32_t height, uint32_t value = 0) {
    const char16_t* files[3] = {Files().latin.c_str(), nullptr, Files().ideographs.c_str()};
    const uint32_t extents[2] = {width, height};
    FrameRegisterFont(language, level, fontId, value, extents, 3, files, s_ranges);
}

struct Got {
    unsigned cellWidth, cellHeight;
    float height;
    uint32_t value;
    CHandleObject* object;
};

Got Get(unsigned fontId) {
    HHandle font = nullptr;
    Got got{};
    FontGet(fontId, &font, &got.height, &got.value);
    GrFontGetCellSize(font, &got.cellWidth, &got.cellHeight);
    got.object = HandleGetObject(font, HANDLE_KEY('g', 'r', 'f', 'o'));
    HandleClose(font);
    return got;
}

class FrmFonts : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        s_files = &m_files;
    }
    void TearDown() override {
        FrmFixture::TearDown();
        s_files = nullptr;
    }
    GlyphFiles m_files;
};

TEST_F(FrmFonts, FrmFontsWithNothingRegisteredUseTheDefaultFontAt14) {
    Got got = Get(3);
    EXPECT_EQ(got.height, 14);
    EXPECT_EQ(got.value, 0u);
    EXPECT_EQ(FrameGetUiFontScale(), 1);
}

TEST_F(FrmFonts, FrmFontIdsFallBackToTheNearestLowerRegisteredFont) {
    Register(0, 0, 0, 10, 12, 0x40);
    Register(0, 0, 2, 14, 16);
    Register(0, 0, 4, 18, 20);
    EXPECT_EQ(Get(0).value, 0x40u);
    Got two = Get(2), three = Get(3), nine = Get(9);
    EXPECT_EQ(three.object, two.object);  // the empty id shares the lower font
    EXPECT_EQ(three.height, 16);
    EXPECT_EQ(nine.cellHeight, 20u);  // above the registered ids: the highest
    EXPECT_EQ(GrTestObjectCounts().fonts, 3u);  // built once each, lazily

    // The files became the font's glyph ranges; the missing one did not.
    HHandle font = nullptr;
    FontGet(0, &font, nullptr, nullptr);
    float width = 0;
    unsigned fit = 0;
    GrFontMeasureText(font, u"A\u00e9\u4e00", 3, 1000, 12, 0, &fit, &width);
    EXPECT_EQ(fit, 3u);
    // A letter ends with the spacing (12 + 23) / 24; 0xE9 has no glyph file:
    // a gap of (12 + 3) / 4.
    EXPECT_EQ(width, 10 + 1 + 3 + 10);
    HandleClose(font);

    EXPECT_ASSERT(Register(0, 0, 2, 14, 16), "data->fileCount == 0");
    EXPECT_ASSERT(Register(0, 0, 5, 14, 0), "extents.y");
}

TEST_F(FrmFonts, FrmFontLanguageAndScaleFallBacksAndTheUiFontScale) {
    Register(0, 0, 0, 10, 12);
    Register(0, 1, 0, 12, 15);
    Register(1, 0, 0, 12, 18);
    EXPECT_EQ(Get(0).cellHeight, 12u);

    FrameSetLanguage(1, 1);
    EXPECT_EQ(Get(0).cellHeight, 18u);  // the cache was emptied
    EXPECT_FLOAT_EQ(FrameGetUiFontScale(), 18.0f / 12);
    FrameSetUiScale(2);  // language 1 has only level 0
    EXPECT_EQ(Get(0).cellHeight, 18u);

    FrameSetLanguage(6, 1);  // no fonts of its own: language 0
    EXPECT_EQ(Get(0).cellHeight, 15u);  // level 2 clamps to 1
    EXPECT_FLOAT_EQ(FrameGetUiFontScale(), 15.0f / 12);

    FrameSetUiScale(-1);
    EXPECT_FLOAT_EQ(FrameGetUiFontScale(), 0.9f);
    EXPECT_EQ(Get(0).cellHeight, 12u);  // negative levels use level 0
    // Heights come in UI units: 12 pixels times the UI unit.
    EXPECT_NEAR(Get(0).height, 12 * FrameGetUiScale(), 1e-4);
    EXPECT_ASSERT(FrameSetUiScale(-10), "s_curScale > -10");
}

}  // namespace
