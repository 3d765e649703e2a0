// Fonts: ranges and their lazy loading, measuring, the page flush and the
// upkeep; the layout of lines.
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/w9x/worktest.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/fnt/fnttest.h"
#include "engine/gr/grcoretest.h"

namespace {

// A font's glyphs: block glyphs of one width, full height, for every
// character from '0' to 'z', except the shapes a test asks for.
std::vector<FntTestGlyph> Blocks(unsigned width, unsigned cellHeight) {
    return std::vector<FntTestGlyph>(0x7B - 0x30, FntTestBlock(0, width, cellHeight));
}

class GrFnt : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        GrFontTestReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        EXPECT_EQ(GrTestObjectCounts().fonts, 0u);
        GrCore::TearDown();
    }
    // A glyph file in the test folder, as a path for a range.
    std::u16string Write(const std::string& name, const std::string& bytes) {
        TestWriteFile(m_dir.File(name), bytes);
        return TestWide(m_dir.File(name));
    }
    // A font of cell (w, h) whose glyphs for '0' .. 'z' are glyphs.
    HGrFont Font(unsigned w, unsigned h, const std::vector<FntTestGlyph>& glyphs,
                 unsigned flag = 0) {
        HGrFont font = GrFontCreate(flag, w, h);
        std::u16string path = Write("f" + std::to_string(m_files++) + ".fnt", FntTestFile(glyphs));
        GrFontAddRange(font, 0x30, unsigned(0x30 + glyphs.size()), path.c_str());
        return font;
    }
    // The width in pixels (measured at the cell height) and the characters
    // that fit.
    static unsigned Measure(HGrFont font, const std::u16string& text, unsigned flags = 0,
                            float limit = 100000, unsigned* fit = nullptr) {
        unsigned w = 0, h = 0, chars = 0;
        GrFontGetCellSize(font, &w, &h);
        float width = 0;
        GrFontMeasureText(font, text.c_str(), unsigned(text.size()), limit, float(h), flags, &chars,
                          &width);
        if (fit)
            *fit = chars;
        return unsigned(width);
    }
    unsigned LogCount(const char16_t* text) {
        m_lines = TestLogRead(m_log);
        unsigned n = 0;
        for (const auto& line : m_lines)
            n += line.second.find(text) != std::u16string::npos;
        return n;
    }

    TestTempDir m_dir;
    unsigned m_files = 0;
    LogQueueNode* m_log = nullptr;
    std::vector<std::pair<int, std::u16string>> m_lines;
};

TEST_F(GrFnt, GrFntSpacesAndGapsFollowTheCellHeight) {
    struct Case {
        unsigned cellHeight;
        const char16_t* text;
        unsigned width;
    } cases[] = {
        {13, u" ", 4}, {16, u" ", 4}, {17, u" ", 5}, {17, u"  ", 10},
        {16, u"\u4e00", 4},  // outside every range: a gap
        {16, u"0\u4e000", 4 + 4 + 4},
    };
    for (const Case& test : cases) {
        HGrFont font = Font(4, test.cellHeight, Blocks(4, test.cellHeight));
        EXPECT_EQ(Measure(font, test.text), test.width) << test.cellHeight;
        HandleClose(font);
    }
}

TEST_F(GrFnt, GrFntKernedLettersTakeTheSpacingAndPlainGlyphsTheirWidth) {
    struct Case {
        unsigned cellHeight;
        const char16_t* text;
        unsigned flags, width;
    } cases[] = {
        // Kerned letters end each glyph with the spacing (cell height + 23) / 24.
        {24, u"AA", 0, 2 * 6 + 2 * 1},
        {25, u"AA", 0, 2 * 6 + 2 * 2},
        {24, u"AA", 0x1, 2 * 6 + 2 * 2},  // bold: one more
        {24, u"File", 0, 4 * 6 + 4 * 1},
        // Digits sit side by side; bold follows each by one pixel.
        {24, u"00", 0, 12},
        {25, u"00", 0, 12},
        {24, u"00", 0x1, 14},
        // A letter after a plain glyph is placed one spacing after it.
        {24, u"_File", 0, 6 + 1 + 4 * 7},
    };
    for (const Case& test : cases) {
        HGrFont font = Font(6, test.cellHeight, Blocks(6, test.cellHeight));
        EXPECT_EQ(Measure(font, test.text, test.flags), test.width)
            << test.cellHeight << " " << test.flags;
        HandleClose(font);
    }
}

TEST_F(GrFnt, GrFntUnderscoreMarksCountButTakeNoRoom) {
    std::vector<FntTestGlyph> glyphs = Blocks(6, 16);
    glyphs[u'_' - 0x30] = {15, {"######"}};  // a real underscore: the bottom row
    HGrFont font = Font(6, 16, glyphs);
    unsigned fit = 0;
    EXPECT_EQ(Measure(font, u"_File", 0x2, 100000, &fit), Measure(font, u"File"));
    EXPECT_EQ(fit, 5u);
    // Two in a row are one drawn underscore.
    EXPECT_EQ(Measure(font, u"a__b", 0x2, 100000, &fit), Measure(font, u"a_b"));
    EXPECT_EQ(fit, 4u);
    EXPECT_GT(Measure(font, u"_File"), Measure(font, u"File"));  // without the flag: a glyph
    HandleClose(font);
}

TEST_F(GrFnt, GrFntTheCharacterPastTheMaximumWidthEndsTheLine) {
    HGrFont font = Font(6, 16, Blocks(6, 16));
    struct Case {
        float limit;
        unsigned fit, width;
    } cases[] = {{21, 3, 21}, {20.4f, 2, 14}, {14, 2, 14}, {13, 1, 7}, {0, 0, 0}, {-5, 0, 0}};
    for (const Case& test : cases) {
        unsigned fit = 99;
        EXPECT_EQ(Measure(font, u"AAA", 0, test.limit, &fit), test.width) << test.limit;
        EXPECT_EQ(fit, test.fit) << test.limit;
    }
    // Measured at twice the cell height: the limit and the width scale.
    unsigned fit = 0;
    float width = 0;
    GrFontMeasureText(font, u"AAA", 3, 28, 32, 0, &fit, &width);
    EXPECT_EQ(fit, 2u);
    EXPECT_EQ(width, 28);
    // A character 0 ends the text.
    GrFontMeasureText(font, u"AA\0A", 4, 1000, 16, 0, &fit, &width);
    EXPECT_EQ(fit, 2u);
    GrFontMeasureText(font, u"AAA", ~0u, 1000, 16, 0, &fit, &width);  // up to the 0
    EXPECT_EQ(fit, 3u);
    HandleClose(font);
}

TEST_F(GrFnt, GrFntLatinLettersTuckUnderTheirNeighboursAndDigitsDoNot) {
    // 'P' (and '0') ink only in the top zone, 'Q' (and '1') only in the
    // bottom one; cell 9 x 24, spacing 1.
    std::vector<FntTestGlyph> glyphs = Blocks(9, 24);
    const FntTestGlyph top = FntTestBlock(0, 9, 6), bottom = FntTestBlock(18, 9, 6);
    glyphs[u'P' - 0x30] = glyphs[u'0' - 0x30] = top;
    glyphs[u'Q' - 0x30] = glyphs[u'1' - 0x30] = bottom;
    HGrFont font = Font(9, 24, glyphs);
    // Q starts a third of its ink (3) left of P's right edge (10): at 7,
    // ending at 7 + 1 + 9.
    EXPECT_EQ(Measure(font, u"PQ"), 17u);
    EXPECT_EQ(Measure(font, u"01"), 18u);
    HandleClose(font);
}

TEST_F(GrFnt, GrFntComputedLevelsFollowTheGlyphCoverage) {
    // Every glyph: 8 pixels of coverage 165 (value nibble 5), 4 full.
    std::vector<FntTestGlyph> glyphs(0x7B - 0x30, FntTestGlyph{0, {"5555##", "5555##"}});
    HGrFont computed = Font(6, 16, glyphs, 1);
    HGrFont fixed = Font(6, 16, glyphs, 0);
    Measure(computed, u"A");
    Measure(fixed, u"A");
    uint8_t levels[4];
    unsigned threshold = 0;
    // L2 falls to the commonest strong coverage, L3 rises to the 95th
    // percentile above it, L1 to the 90th below it (nothing there: 1); the
    // ink threshold is half of L0 + L1.
    GrFontTestLevels(computed, levels, &threshold);
    EXPECT_EQ(std::vector<int>(levels, levels + 4), (std::vector<int>{0, 1, 165, 255}));
    EXPECT_EQ(threshold, 0u);
    GrFontTestLevels(fixed, levels, &threshold);
    EXPECT_EQ(std::vector<int>(levels, levels + 4), (std::vector<int>{0, 255, 255, 255}));
    EXPECT_EQ(threshold, 127u);
    HandleClose(computed);
    HandleClose(fixed);
}

// ---------------------------------------------------------------- ranges

TEST_F(GrFnt, GrFntRangesLoadOnFirstUseAndIdleOnesAreReleased) {
    HGrFont font = Font(6, 16, Blocks(6, 16));
    EXPECT_EQ(GrFontTestRangeKind(font, 0), 2u);
    Measure(font, u" \u4e00");  // no character of the range
    EXPECT_EQ(GrFontTestRangeKind(font, 0), 2u);
    EXPECT_EQ(Measure(font, u"0"), 6u);
    EXPECT_EQ(GrFontTestRangeKind(font, 0), 0u);
    Advance(300000);
    GrFontFlushPages();
    EXPECT_EQ(GrFontTestRangeKind(font, 0), 0u);  // five minutes exactly: kept
    Advance(1);
    GrFontFlushPages();
    EXPECT_EQ(GrFontTestRangeKind(font, 0), 4u);
    EXPECT_EQ(Measure(font, u"00"), 12u);  // loaded again
    EXPECT_EQ(GrFontTestRangeKind(font, 0), 0u);
    HandleClose(font);

    HGrFont builtin = GrFontCreateDefault();
    unsigned w = 0, h = 0;
    GrFontGetCellSize(builtin, &w, &h);
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 14u);
    EXPECT_EQ(GrFontTestRangeKind(builtin, 0), 3u);
    Advance(400000);
    GrFontFlushPages();
    EXPECT_EQ(GrFontTestRangeKind(builtin, 0), 3u);  // built-in data stays
    HandleClose(builtin);
}

TEST_F(GrFnt, GrFntTheTwoRangeCacheFindsEachRangesGlyphs) {
    // Three ranges of different widths, used in turns.
    HGrFont font = GrFontCreate(0, 8, 16);
    const unsigned widths[3] = {3, 5, 7};
    const unsigned firsts[3] = {0x30, 0x41, 0x61};
    for (unsigned r = 0; r < 3; ++r) {
        std::u16string path = Write("r" + std::to_string(r) + ".fnt",
                                    FntTestFile(std::vector<FntTestGlyph>(10, FntTestBlock(0, widths[r], 16))));
        GrFontAddRange(font, firsts[r], firsts[r] + 10, path.c_str());
    }
    for (const char16_t* text : {u"0", u"A", u"0", u"a", u"A", u"0", u"a"}) {
        unsigned r = text[0] == u'0' ? 0 : text[0] == u'A' ? 1 : 2;
        unsigned expected = widths[r] + (r ? 1 : 0);  // letters end with the spacing
        EXPECT_EQ(Measure(font, text), expected) << char(text[0]);
    }
    for (unsigned r = 0; r < 3; ++r)
        EXPECT_EQ(GrFontTestRangeKind(font, r), 0u);
    HandleClose(font);
}

TEST_F(GrFnt, GrFntAMissingDiskFileFailsOnceAndAnArchiveFileIsAwaited) {
    HGrFont font = GrFontCreate(0, 6, 16);
    std::u16string missing = TestWide(m_dir.File("none.fnt"));
    GrFontAddRange(font, 0x41, 0x5B, missing.c_str());
    char16_t pseudo[4];
    FileMakeArchivePath(0x7F001, 0, pseudo);
    GrFontAddRange(font, 0x61, 0x7B, pseudo);
    for (int use = 0; use < 3; ++use) {
        EXPECT_EQ(Measure(font, u"A"), 4u);  // a gap
        EXPECT_EQ(Measure(font, u"a"), 4u);
    }
    EXPECT_EQ(LogCount(u"Failed to load font range 0x41 - 0x5b"), 1u);
    EXPECT_EQ(LogCount(u"0x61"), 0u);
    EXPECT_EQ(GrFontTestRangeKind(font, 0), 1u);
    EXPECT_EQ(GrFontTestRangeKind(font, 1), 2u);  // no archive yet: still waiting
    HandleClose(font);
}

// A glyph file stored in the archive whose read is still in flight when a
// text first needs it: the text waits for it and gets its glyphs, since a
// text laid out with gaps would stay so.
TEST_F(GrFnt, GrFntAStoredArchiveFileStillBeingReadIsWaitedFor) {
    uint32_t error = 0;
    HArchive archive = ArchiveOpen(TestWide(m_dir.File("a.dat")).c_str(),
                                   FILE_OPEN_READ | FILE_OPEN_WRITE, &error, nullptr, nullptr);
    ASSERT_NE(archive, nullptr);
    FileSetDefaultArchive(archive);
    char16_t pseudo[4];
    FileMakeArchivePath(0x7F001, 0, pseudo);
    HFile writer = FileOpen(pseudo, FILE_OPEN_WRITE, &error);
    ASSERT_NE(writer, nullptr);
    const std::string bytes = FntTestFile({FntTestBlock(0, 6, 16)});
    FileWriteData(writer, bytes.data(), uint32_t(bytes.size()));
    HandleClose(writer);
    HGrFont font = GrFontCreate(0, 6, 16);
    GrFontAddRange(font, 0x61, 0x62, pseudo);
    // The workers hold the read until it is queued, and then let it run.
    WorkerGate* gate = WorkerGate::Hold();
    std::thread opener([gate] {
        TestAwait([] { return ExeIoPendingBytes() > 0; });
        gate->Open();
    });
    EXPECT_EQ(Measure(font, u"a"), 7u);  // the glyph and the spacing; a gap is 4
    opener.join();
    EXPECT_EQ(GrFontTestRangeKind(font, 0), 0u);
    HandleClose(font);
    HandleClose(archive);
}

TEST_F(GrFnt, GrFntBadGlyphDataKeepsTheGlyphsBeforeIt) {
    HGrFont font = GrFontCreate(0, 6, 16);
    // '0' and '1' good, then a record of coding type 7.
    std::string bytes = FntTestFile({FntTestBlock(0, 6, 16), FntTestBlock(0, 4, 16)});
    bytes += std::string("\x00\x70\xFF\xFF", 4);
    std::u16string part = Write("part.fnt", bytes);
    GrFontAddRange(font, 0x30, 0x3A, part.c_str());
    std::u16string bad = Write("bad.fnt", std::string("\x00\x70\xFF\xFF", 4));
    GrFontAddRange(font, 0x41, 0x5B, bad.c_str());
    EXPECT_EQ(Measure(font, u"01"), 10u);
    EXPECT_EQ(Measure(font, u"2"), 4u);  // past the bad record: a gap
    EXPECT_EQ(GrFontTestRangeKind(font, 0), 0u);
    EXPECT_EQ(Measure(font, u"A"), 4u);
    EXPECT_EQ(GrFontTestRangeKind(font, 1), 1u);  // not one good record
    EXPECT_EQ(LogCount(u"Failed to load font range 0x41 - 0x5b"), 1u);
    for (const auto& line : m_lines)
        EXPECT_LE(line.first, 2);
    HandleClose(font);
}

// ---------------------------------------------------------------- upkeep

TEST_F(GrFnt, GrFntTheUpkeepCountsOnlyFramesInARowWithMoreThan50Builds) {
    HGrFont font = Font(6, 16, Blocks(6, 16));
    const float origin[3] = {0, 0, 0}, clip[4] = {0, 0, 100, 100};
    auto frame = [&](unsigned builds) {
        for (unsigned i = 0; i < builds; ++i)
            HandleClose(GrFontBuildModel(font, u"", 0, 16, origin, clip, 0xFFFFFFFF, 0));
        Advance(16);
        GrDeviceEndFrame(m_device);
    };
    for (int i = 0; i < 20; ++i)
        frame(50);
    EXPECT_EQ(GrFontTestBuildSum(), 0u);
    frame(60);  // the first frequent frame only starts the count
    EXPECT_EQ(GrFontTestBuildSum(), 0u);
    for (int i = 0; i < 13; ++i)
        frame(60);
    EXPECT_EQ(GrFontTestBuildSum(), 13u * 59);  // each frame adds 60 and cools by 1
    frame(60);  // 800 reached: reported, and the count starts over
    EXPECT_EQ(GrFontTestBuildSum(), 0u);
    frame(60);
    frame(60);
    EXPECT_EQ(GrFontTestBuildSum(), 118u);
    Advance(101);  // a pause of more than 100 ms forgets it
    GrDeviceEndFrame(m_device);
    EXPECT_EQ(GrFontTestBuildSum(), 0u);
    HandleClose(font);
}

}  // namespace
