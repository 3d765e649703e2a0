#include "engine/frame/frametest.h"
#include "engine/gr/gr.h"

namespace {

const uint32_t s_ranges[3][2] = {{0x21, 0x7F}, {0xA1, 0xFF}, {0x4E00, 0x9FA6}};

void Register(unsigned language, unsigned level, unsigned fontId, uint32_t width,
              uint32_t height, uint32_t value = 0) {
    const char16_t* files[3] = {u"latin.fnt", nullptr, u"ideographs.fnt"};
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

TEST_F(FrmFixture, FrmFontsWithNothingRegisteredUseTheDefaultFontAt14) {
    Got got = Get(3);
    EXPECT_EQ(got.height, 14);
    EXPECT_EQ(got.value, 0u);
    EXPECT_EQ(FrameGetUiFontScale(), 1);
}

TEST_F(FrmFixture, FrmFontIdsFallBackToTheNearestLowerRegisteredFont) {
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
    EXPECT_EQ(width, 10 + 3 + 10);  // 0xE9 has no glyph file: a gap of (12 + 3) / 4
    HandleClose(font);

    EXPECT_ASSERT(Register(0, 0, 2, 14, 16), "data->fileCount == 0");
    EXPECT_ASSERT(Register(0, 0, 5, 14, 0), "extents.y");
}

TEST_F(FrmFixture, FrmFontLanguageAndScaleFallBacksAndTheUiFontScale) {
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
