/*
 * Checks the constant tables through their accessors: string files, account feature names, fonts,
 * text styles, embedded texts, credits, feats, licences, manifests and agent sounds. Chosen
 * records are pinned to literal values, and where file ids follow a rule the expected id is
 * computed from the index. Many tests also pass the first index past the end to see the bound
 * assertion fire. File references go through one helper that turns them back into numeric ids. The
 * frame system test changes state outside itself, so it resets that system when done.
 */
#include <cstring>
#include <vector>

#include "base/rtl/file.h"
#include "qv/const/constaccount.h"
#include "qv/const/constcredits.h"
#include "qv/const/consteula.h"
#include "qv/const/constfont.h"
#include "qv/const/constmanifest.h"
#include "qv/const/constsound.h"
#include "qv/const/consttext.h"
#include "qv/const/consttxtemb.h"
#include "testing/testing.h"

namespace {

// A file reference: an 8-byte archive pseudo path, which the file layer
// reads back as the file id.
uint32_t FileIdOf(const char16_t* path) {
    // Four char16_t units make up the 8 bytes, so the last two must be zero.
    EXPECT_EQ(path[2], 0);
    EXPECT_EQ(path[3], 0);  // the padding
    return ExtractArchiveFileId(path, nullptr);
}

// Languages 0-10 and 17 have their string files, one run of our own per
// language in the layout of the local data set; 11-16 name no language.
TEST(ConstText, StringFilesByLanguage) {
    for (unsigned language = 0; language < CONST_TEXT_LANGUAGES; ++language) {
        SCOPED_TRACE(language);
        const char16_t* const* files = ConstTextGetFileId(language);
        bool filled = language <= 10 || language == 17;
        for (unsigned f = 0; f < CONST_TEXT_FILES; ++f) {
            if (!filled) {
                EXPECT_EQ(files[f], nullptr);
                continue;
            }
            // A null has to end the test here, because FileIdOf reads through the pointer.
            ASSERT_NE(files[f], nullptr);
            // Languages lie 0x800 ids apart and their files 16 apart: language 17, file 2 gives
            // 0x70000 + 0x8800 + 0x20 + 1 = 0x78821.
            EXPECT_EQ(FileIdOf(files[f]), 0x70000 + 0x800 * language + 16 * f + 1);
        }
    }
    EXPECT_ASSERT(ConstTextGetFileId(CONST_TEXT_LANGUAGES), "language < arrsize(s_fileId)");
    // No id is enciphered until the game data says otherwise.
    const uint32_t* bits = ConstEncryptedStringBits();
    // One bit stands for one string id, and the word count is rounded up so that a partly used
    // last word is checked too: 33 ids would take 2 words.
    for (unsigned word = 0; word < (CONST_STRING_IDS + 31) / 32; ++word)
        EXPECT_EQ(bits[word], 0u) << word;
}

// Text ids can't be worked out from the feature number: features 2 and 44 share 2074, 3 and 45
// share 2075, and 4 and 5 map in reverse order to 2077 and 2076. The cases take in both ends of
// the table, 0 and 131.
TEST(ConstAccount, FeatureNames) {
    const uint32_t cases[][2] = {{0, 100298}, {1, 2073}, {2, 2074}, {44, 2074}, {3, 2075},
                                 {45, 2075}, {4, 2077}, {5, 2076}, {36, 78987}, {131, 100298}};
    for (const auto& c : cases)
        EXPECT_EQ(ConstAccountGetFeatureTextId(c[0]), c[1]) << c[0];
    EXPECT_ASSERT(ConstAccountGetFeatureTextId(ACCOUNT_FEATURES), "accountFeature < ACCOUNT_FEATURES");
}

TEST(ConstFont, RowsFollowGroupSizeAndFontOrder) {
    struct Case {
        unsigned row, group, size, font, width, height, flags, files;
    };
    // A group takes 24 rows, three size classes of eight fonts: row 34 is 24 + 8 + 2, so group 1,
    // size 1, font 2. The group number is not simply row / 24, though: row 119 lies in the fifth
    // block and belongs to group 8.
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
        for (unsigned range = 0; range < CONST_FONT_RANGES; ++range) {
            const char16_t* file = font->files[range];
            // Files fill the ranges from the front without gaps, so a count is enough to tell
            // which entries must be null.
            EXPECT_EQ(file != nullptr, range < test.files) << range;
            if (file) {
                ++files;
                // Sixteen ids are set aside per row: row 14, range 2 is 0x7F000 + 0xE0 + 2 =
                // 0x7F0E2.
                EXPECT_EQ(FileIdOf(file), 0x7F000 + 16 * test.row + range);
            }
        }
    }
    for (unsigned row = 0; row < CONST_FONTS; ++row)
        EXPECT_NE(ConstFontGet(row)->cellHeight, 0u);
    EXPECT_ASSERT(ConstFontGet(CONST_FONTS), "index < arrsize(s_font)");
}

// Ranges are pairs of a first character and an end that is itself excluded.
TEST(ConstFont, RangesAndTextStyles) {
    const uint32_t(*ranges)[2] = ConstFontGetCharRanges();
    EXPECT_EQ(ranges[0][0], 0x21u);
    EXPECT_EQ(ranges[1][0], 0xA1u);
    EXPECT_EQ(ranges[1][1], 0xFFu);  // 0xFF itself is outside
    EXPECT_EQ(ranges[9][0], 0xAC00u);
    EXPECT_EQ(ranges[12][1], 0xFFE7u);
    const ConstTextStyle* banner = ConstTextStyleGet(9);
    EXPECT_EQ(banner->font, 6u);
    EXPECT_EQ(banner->flags, 16u);
    EXPECT_EQ(std::u16string(banner->tag), u"BannerSub");
    EXPECT_EQ(std::u16string(ConstTextStyleGet(3)->tag), u"");
    EXPECT_EQ(ConstTextStyleGet(14)->blue, 71u);
    EXPECT_ASSERT(ConstTextStyleGet(15), "style < arrsize(s_textStyle)");
}

// The expected variant is either the language itself or 0, the English fallback. The same language
// can go both ways: language 1 gives 1 with group 2 but 0 with group 1.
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
    // The apostrophe is U+2019 in UTF-8, so the table's texts are compared as UTF-8 bytes.
    EXPECT_NE(std::strstr(ConstTextEmbGet(57), "System\xE2\x80\x99s"), nullptr);
    EXPECT_STREQ(ConstTextEmbGet(35), "C:\\Program Files");
    EXPECT_NE(std::strstr(ConstTextEmbGet(40), "space.\n    Required:  %u MB\n    Available: %u MB\n\nPlease"),
              nullptr);
    EXPECT_ASSERT(ConstTextEmbGet(TEXTEMBS), "textEmb < TEXTEMBS");
}

}  // namespace

#include "engine/frame/framepriv.h"

namespace {

// The interface start-up's registration of every font record: the UI font
// scale follows the size class from the table's cell heights.
TEST(ConstFont, EveryRecordRegistersWithTheFrameSystem) {
    // Registration comes before the scale is read, since the scale is a ratio of the registered
    // cell heights.
    for (unsigned row = 0; row < CONST_FONTS; ++row) {
        const ConstFont* font = ConstFontGet(row);
        const uint32_t extents[2] = {font->cellWidth, font->cellHeight};
        FrameRegisterFont(font->languageGroup, font->sizeClass, font->fontIndex, font->flags,
                          extents, CONST_FONT_RANGES, font->files, ConstFontGetCharRanges());
    }
    EXPECT_EQ(FrameGetUiFontScale(), 1);
    FrameSetUiScale(1);
    // Cell heights 12, 14 and 16 belong to size classes 0, 1 and 2, as in rows 26, 34 and 42
    // above; the scale is the class's height over that of class 0.
    EXPECT_FLOAT_EQ(FrameGetUiFontScale(), 14.0f / 12);
    FrameSetUiScale(2);
    EXPECT_FLOAT_EQ(FrameGetUiFontScale(), 16.0f / 12);
    // The registered fonts and the UI scale would otherwise outlive this test.
    FrameTestReset();
}

// Credits come one category at a time, in table order.
TEST(ConstCredits, EnumerationByCategory) {
    // Collects a whole category by calling with one cursor until null comes back. The pointers
    // lead into the caller's table, which must outlive the result.
    auto all = [](std::span<const ConstCredits> table, uint32_t category) {
        std::vector<const ConstCredits*> records;
        uint32_t cursor = 0;
        while (const ConstCredits* c = ConstCreditsGetNext(table, category, &cursor)) {
            records.push_back(c);
            // An enumeration that never ends is cut off once it has returned more records than the
            // table holds, so it fails the comparison instead of hanging the test.
            if (records.size() > table.size())
                break;
        }
        return records;
    };
    const std::vector<ConstCredits> table = {
        {2, {1}}, {2, {2}}, {3, {3}}, {4, {4}}, {4, {5}}, {4, {6}},
    };
    const std::span<const ConstCredits> view = table;
    // Comparing addresses rather than contents shows that the records come from the table itself,
    // in its order.
    EXPECT_EQ(all(view, 2), (std::vector<const ConstCredits*>{&table[0], &table[1]}));
    EXPECT_EQ(all(view, 3), (std::vector<const ConstCredits*>{&table[2]}));
    EXPECT_EQ(all(view, 4), (std::vector<const ConstCredits*>{&table[3], &table[4], &table[5]}));
    // Categories below the first, above the last and at the top of the number range all give
    // nothing.
    for (uint32_t none : {0u, 1u, 5u, 0xFFFFFFFFu})
        EXPECT_TRUE(all(view, none).empty()) << none;
    EXPECT_TRUE(all({}, 2).empty());

    // The compiled table: its first two records, and nothing in category 5.
    uint32_t cursor = 0;
    const ConstCredits* first = ConstCreditsGetNext(2, &cursor);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(first->textIds, first->textIds + 4),
              (std::vector<uint32_t>{34088, 32430, 100298, 32431}));
    // The cursor is carried over from the first call, which is what makes this the second record.
    const ConstCredits* second = ConstCreditsGetNext(2, &cursor);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->textIds[3], 32434u);
    // A new enumeration has to start from 0; a category without records then leaves the cursor
    // there.
    cursor = 0;
    EXPECT_EQ(ConstCreditsGetNext(5, &cursor), nullptr);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(ConstCreditsGetTable().size(), CONST_CREDITS);
}

TEST(ConstSmallTables, FeatsLicencesManifestsAndAgentSounds) {
    // Feats 9 and 10 differ in their index alone, so value, name and points don't identify a feat.
    const uint32_t feats[][4] = {{0, 3, 100298, 10}, {1, 272, 32475, 50}, {9, 467, 58567, 100}, {10, 467, 58567, 100}};
    for (const auto& f : feats) {
        const ConstFeat* feat = ConstFeatGet(f[0]);
        EXPECT_EQ((std::vector<uint32_t>{feat->index, feat->value, feat->nameTextId, feat->points}),
                  std::vector<uint32_t>(f, f + 4));
    }
    EXPECT_ASSERT(ConstFeatGet(CONST_FEATS), "index < arrsize(s_featData)");

    // One value per territory, read by the loop below, so this list has to grow along with
    // CONST_EULA_TERRITORIES.
    const uint32_t values[] = {17, 1, 23, 10, 0, 0, 0};
    for (uint32_t territory = 0; territory < CONST_EULA_TERRITORIES; ++territory) {
        EXPECT_EQ(ConstEulaGet(territory)->territory, territory);
        EXPECT_EQ(ConstEulaGet(territory)->value, values[territory]);
    }
    EXPECT_ASSERT(ConstEulaGet(CONST_EULA_TERRITORIES), "index < arrsize(s_eula)");

    uint32_t count;
    EXPECT_ASSERT(ConstManifestGet(3, &count), "No valid case for switch variable 'manifest'");
    EXPECT_EQ(ConstManifestGetLimit(), 381143u);
    // The program's file id and the manifest limit are one number and have to change together.
    EXPECT_EQ(ProgramGetFileId(), ConstManifestGetLimit());

    for (uint32_t kind = 0; kind < CONST_AGENT_SOUND_KINDS; ++kind) {
        // Starting from 99 makes a rolloff that was never written stand out, as the expected
        // results are 4 for kinds 0-21 and 0 for the rest.
        uint32_t rolloff = 99, parameter = 99;
        ConstAgentSoundGet3d(kind, &rolloff, &parameter);
        EXPECT_EQ(rolloff, kind < 22 ? 4u : 0u) << kind;
    }
    uint32_t rolloff, parameter;
    EXPECT_ASSERT(ConstAgentSoundGet3d(CONST_AGENT_SOUND_KINDS, &rolloff, &parameter),
                  "kind < arrsize(s_agentSound3d)");
}

}  // namespace
