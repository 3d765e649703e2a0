#include <cstring>

#include "qv/const/constfont.h"
#include "qv/const/consttxtemb.h"
#include "testing/testing.h"

namespace {

TEST(ConstFont, RowsFollowGroupSizeAndFontOrder) {
    struct Case {
        unsigned row, group, size, font, width, height, flags, files;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 14, 12, 0, 3},    {7, 0, 0, 7, 53, 52, 0, 4},
        {14, 0, 1, 6, 28, 28, 0, 5},   {23, 0, 2, 7, 64, 70, 0, 4},
        {26, 1, 0, 2, 13, 12, 1, 3},   {34, 1, 1, 2, 15, 14, 1, 3},
        {42, 1, 2, 2, 17, 16, 1, 3},   {119, 8, 2, 7, 64, 70, 0, 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.row);
        const ConstFont* font = ConstFontGet(test.row);
        EXPECT_EQ(font->languageGroup, test.group);
        EXPECT_EQ(font->sizeClass, test.size);
        EXPECT_EQ(font->fontIndex, test.font);
        EXPECT_EQ(font->cellWidth, test.width);
        EXPECT_EQ(font->cellHeight, test.height);
        EXPECT_EQ(font->flags, test.flags);
        unsigned files = 0;
        for (const char16_t* file : font->files) {
            if (!file)
                continue;
            ++files;
            EXPECT_GE(file[0], 0x100);  // an archive pseudo path
            EXPECT_GE(file[1], 0x100);
            EXPECT_EQ(file[2], 0);
        }
        EXPECT_EQ(files, test.files);
    }
    for (unsigned row = 0; row < CONST_FONTS; ++row)
        EXPECT_NE(ConstFontGet(row)->cellHeight, 0u);
    EXPECT_ASSERT(ConstFontGet(CONST_FONTS), "index < arrsize(s_font)");
}

TEST(ConstFont, RangesAndTextStyles) {
    const uint32_t(*ranges)[2] = ConstFontGetCharRanges();
    EXPECT_EQ(ranges[1][0], 0xA1u);
    EXPECT_EQ(ranges[1][1], 0xFFu);  // 0xFF itself is outside
    EXPECT_EQ(ranges[12][1], 0xFFE7u);
    const ConstTextStyle* banner = ConstTextStyleGet(9);
    EXPECT_EQ(banner->font, 6u);
    EXPECT_EQ(banner->flags, 16u);
    EXPECT_EQ(std::u16string(banner->tag), u"BannerSub");
    EXPECT_EQ(std::u16string(ConstTextStyleGet(3)->tag), u"");
    EXPECT_EQ(ConstTextStyleGet(14)->blue, 71u);
    EXPECT_ASSERT(ConstTextStyleGet(15), "style < arrsize(s_textStyle)");
}

TEST(ConstTextEmb, VariantNeedsACodePageThatCanShowIt) {
    struct Case {
        int group, language;
        unsigned variant;
    };
    const Case cases[] = {
        {1, 1, 0},  // Korean user on a Western code page: English
        {2, 1, 1},  {2, 0, 0}, {1, 3, 3}, {1, 5, 5}, {6, 2, 0},  // French on 1250: English
        {3, 6, 6},  {4, 7, 7}, {5, 8, 8}, {6, 9, 9}, {7, 10, 10}, {0, 3, 0},
    };
    for (const Case& test : cases)
        EXPECT_EQ(ConstTextEmbVariant(test.group, test.language), test.variant)
            << test.group << "/" << test.language;
}

TEST(ConstTextEmb, TextsByIdAndTheirBound) {
    EXPECT_STREQ(ConstTextEmbGet(13), "OK");
    EXPECT_STREQ(ConstTextEmbGet(50), "Cancel send:%u");
    EXPECT_STREQ(ConstTextEmbGet(71), "&View results");
    EXPECT_NE(std::strstr(ConstTextEmbGet(57), "System\xE2\x80\x99s"), nullptr);
    EXPECT_ASSERT(ConstTextEmbGet(TEXTEMBS), "textEmb < TEXTEMBS");
}

}  // namespace

#include "engine/frame/framepriv.h"

namespace {

// The interface start-up's registration of every font record: the UI font
// scale follows the size class from the table's cell heights.
TEST(ConstFont, EveryRecordRegistersWithTheFrameSystem) {
    for (unsigned row = 0; row < CONST_FONTS; ++row) {
        const ConstFont* font = ConstFontGet(row);
        const uint32_t extents[2] = {font->cellWidth, font->cellHeight};
        FrameRegisterFont(font->languageGroup, font->sizeClass, font->fontIndex, font->flags,
                          extents, CONST_FONT_RANGES, font->files, ConstFontGetCharRanges());
    }
    EXPECT_EQ(FrameGetUiFontScale(), 1);
    FrameSetUiScale(1);
    EXPECT_FLOAT_EQ(FrameGetUiFontScale(), 14.0f / 12);
    FrameSetUiScale(2);
    EXPECT_FLOAT_EQ(FrameGetUiFontScale(), 16.0f / 12);
    FrameTestReset();
}

}  // namespace
