// Glyph records and their decoder, histograms, the glyph table and range
// loading, spacing profiles, the pen and the blit.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/fnt/fntglyph.h"
#include "testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kNone = FONT_PROFILE_NO_GAP;

// A record from its nibbles, low nibble of each byte first.
Bytes Nibbles(std::initializer_list<unsigned> nibbles) {
    Bytes out;
    bool high = false;
    for (unsigned n : nibbles) {
        if (high)
            out.back() |= uint8_t(n << 4);
        else
            out.push_back(uint8_t(n));
        high = !high;
    }
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every pixel of the record by NextPixel; *end gets the record's length.
std::vector<uint8_t> DecodePixels(const Bytes& data, bool* failed, size_t* length = nullptr) {
    CFontRle rle;
    std::vector<uint8_t> pixels;
    if (rle.Begin(data.data(), data.data() + data.size())) {
        uint8_t c;
        while (rle.NextPixel(&c))
            pixels.push_back(c);
    }
    *failed = rle.Failed();
    if (length)
        *length = size_t(rle.End() - data.data());
    return pixels;
}

std::vector<uint8_t> Repeat(uint8_t v, size_t n) {
    return std::vector<uint8_t>(n, v);
}

// Width 3, height 2, type 0, runs 2 and 4.
const Bytes kThreeByTwo = Nibbles({0, 2, 1, 0, 1, 3});

TEST(GrFntRle, DecodesTheRecordKinds) {
    struct Case {
        const char* name;
        Bytes record;
        std::vector<uint8_t> pixels;
        size_t length;
    };
    std::vector<uint8_t> mixed = {189, 0, 0, 255, 102, 247};
    const Case cases[] = {
        {"two-level from empty", kThreeByTwo, {0, 0, 255, 255, 255, 255}, 3},
        {"two-level from full", Nibbles({0, 1, 0, 15, 0, 0}), {255, 0}, 3},
        // A single pixel of value nibble 7, a run of 2 empty pixels, one of 1
        // full pixel, then value nibbles 1 and 14; 13 nibbles end mid-byte.
        {"mixed", Nibbles({0, 5, 0, 1, 7, 0, 1, 15, 0, 1, 14}), mixed, 6},
        // Run length nibbles 15, 15, 0: 31 pixels; width 31 is the small
        // number 30 = (14 & 7) | 3 << 3.
        {"long run", Nibbles({0, 14, 3, 0, 15, 15, 15, 0}), Repeat(255, 31), 4},
        // Width 128 (small 127) and height 1: 128 = 1 + 15 x 8 + 7.
        {"widest row",
         Nibbles({0, 15, 15, 0, 0, 15, 15, 15, 15, 15, 15, 15, 15, 7}), Repeat(0, 128), 7},
    };
    for (const Case& c : cases) {
        bool failed = true;
        size_t length = 0;
        EXPECT_EQ(DecodePixels(c.record, &failed, &length), c.pixels) << c.name;
        EXPECT_FALSE(failed) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        // By spans the same pixels come out.
        CFontRle rle;
        ASSERT_TRUE(rle.Begin(c.record.data(), c.record.data() + c.record.size()));
        std::vector<uint8_t> spans;
        uint8_t coverage;
        unsigned count;
        while (rle.NextSpan(&coverage, &count))
            spans.insert(spans.end(), count, coverage);
        EXPECT_EQ(spans, c.pixels) << c.name;
    }
}

TEST(GrFntRle, BadRecordsFailWithoutReadingPastTheirEnd) {
    struct Case {
        const char* name;
        Bytes record;
        bool beginOk;  // the header is whole and its type valid
    };
    const Case cases[] = {
        {"coding type 2", Nibbles({0, 0, 0, 2, 0, 0}), false},
        {"coding type 14", Nibbles({0, 0, 0, 14, 0, 0}), false},
        {"header cut in the width", Nibbles({0, 9}), false},
        {"no type", Nibbles({0, 0, 0}), false},
        {"empty", {}, false},
        // 3 x 2 pixels but runs of 2 and then the data ends.
        {"runs cut", Nibbles({0, 2, 1, 0, 1}), true},
        // Width 31: a run of 1, then one of 15 + 15 + 1 whose next nibble
        // is missing.
        {"continuation cut", Nibbles({0, 14, 3, 0, 0, 0, 15, 15}), true},
        // A run of 1, then a run of 7 over the 5 pixels left.
        {"run too long", Nibbles({0, 2, 1, 0, 0, 6}), true},
        // A mixed record whose value nibble is missing.
        {"mixed cut", Nibbles({0, 1, 0, 1, 7}), true},
    };
    for (const Case& c : cases) {
        // An exact-sized copy, so AddressSanitizer sees any read past it.
        auto* copy = new uint8_t[c.record.size() + 1];
        if (!c.record.empty())
            std::memcpy(copy, c.record.data(), c.record.size());
        CFontRle rle;
        EXPECT_EQ(rle.Begin(copy, copy + c.record.size()), c.beginOk) << c.name;
        uint8_t coverage;
        while (rle.NextPixel(&coverage)) {
        }
        EXPECT_TRUE(rle.Failed()) << c.name;
        EXPECT_EQ(rle.Remaining(), 0u) << c.name;
        // A failed decoder skips nothing and asserts nothing.
        rle.Advance(5);
        delete[] copy;
    }
}

TEST(GrFntRle, AdvanceLandsOnThePixelItNames) {
    const Bytes record = Nibbles({0, 5, 0, 1, 7, 0, 1, 15, 0, 1, 14});
    bool failed;
    const std::vector<uint8_t> all = DecodePixels(record, &failed);
    for (unsigned skip = 0; skip <= all.size(); ++skip) {
        CFontRle rle;
        ASSERT_TRUE(rle.Begin(record.data(), record.data() + record.size()));
        rle.Advance(skip);
        uint8_t c;
        if (skip < all.size()) {
            ASSERT_TRUE(rle.NextPixel(&c));
            EXPECT_EQ(c, all[skip]) << skip;
        } else {
            EXPECT_FALSE(rle.NextPixel(&c));
        }
    }
    CFontRle rle;
    ASSERT_TRUE(rle.Begin(record.data(), record.data() + record.size()));
    EXPECT_ASSERT(rle.Advance(7), "advance <= m_remaining");
}

TEST(GrFntHist, CountsModeAndPercentile) {
    uint32_t counts[256];
    const Bytes two = Concat({kThreeByTwo, Nibbles({0, 5, 0, 1, 7, 0, 1, 15, 0, 1, 14})});
    FontHistBuild(two.data(), two.data() + two.size(), counts);
    EXPECT_EQ(counts[0], 4u);
    EXPECT_EQ(counts[255], 5u);
    EXPECT_EQ(counts[189], 1u);
    EXPECT_EQ(counts[102], 1u);
    EXPECT_EQ(counts[247], 1u);
    // A bad record ends the count; what came before stays.
    const Bytes bad = Concat({kThreeByTwo, Nibbles({0, 0, 0, 2})});
    FontHistBuild(bad.data(), bad.data() + bad.size(), counts);
    EXPECT_EQ(counts[0] + counts[255], 6u);

    uint32_t h[256] = {};
    h[0] = h[1] = 10;
    EXPECT_EQ(FontHistPercentile(h, 0, 1, 50), 1u);
    EXPECT_EQ(FontHistPercentile(h, 0, 1, 49), 0u);
    EXPECT_EQ(FontHistPercentile(h, 0, 1, 100), 1u);  // none passes: the last
    EXPECT_EQ(FontHistPercentile(h, 5, 9, 50), 5u);   // no pixels: the first
    EXPECT_EQ(FontHistMode(h, 0, 1), 0u);             // a tie keeps the lower
    h[7] = 11;
    EXPECT_EQ(FontHistMode(h, 0, 255), 7u);
    EXPECT_EQ(FontHistMode(h, 8, 255), 8u);
    // Totals that 32 bits cannot multiply by a percentage still split right.
    uint32_t big[256] = {};
    big[3] = big[4] = 50000000;
    EXPECT_EQ(FontHistPercentile(big, 0, 255, 50), 4u);
    EXPECT_EQ(FontHistPercentile(big, 0, 255, 49), 3u);
    EXPECT_ASSERT(FontHistMode(h, 2, 1), "first <= last");
}

TEST(GrFntTable, ChainsFindsAndWalks) {
    struct ReserveCase {
        unsigned n, mask;
    };
    for (const ReserveCase& c : {ReserveCase{95, 127}, ReserveCase{128, 127},
                                 ReserveCase{129, 255}, ReserveCase{1, 0}}) {
        CFontGlyphTable t;
        FontGlyphTableReserve(&t, c.n);
        EXPECT_EQ(t.m_mask, c.mask) << c.n;
    }
    CFontGlyphTable table;
    EXPECT_EQ(FontGlyphTableFind(&table, 'a'), nullptr);  // empty
    FontGlyphTableReserve(&table, 4);
    // 'a', 'e' and 'i' share slot 1 of four; 'b' has slot 2.
    const unsigned chars[] = {'a', 'b', 'e', 'i'};
    for (unsigned i = 0; i < 4; ++i)
        FontGlyphTableInsert(&table, chars[i])->m_offset = 100 + i;
    for (unsigned i = 0; i < 4; ++i) {
        CFontGlyph* g = FontGlyphTableFind(&table, chars[i]);
        ASSERT_NE(g, nullptr) << chars[i];
        EXPECT_EQ(g->m_offset, 100 + i);
    }
    EXPECT_EQ(table.m_entries[1].ch, 'i');  // the newest holds the home slot
    EXPECT_EQ(FontGlyphTableFind(&table, 'm'), nullptr);  // same slot, absent
    EXPECT_EQ(FontGlyphTableFind(&table, 'c'), nullptr);  // empty slot
    EXPECT_EQ(FontGlyphTableFind(&table, 0), nullptr);
    // A character inserted again is found as its newest glyph.
    FontGlyphTableInsert(&table, 'e')->m_offset = 7;
    EXPECT_EQ(FontGlyphTableFind(&table, 'e')->m_offset, 7u);
    // The walk meets every entry once, the older 'e' included.
    unsigned ch = 0, seen = 0, sum = 0;
    for (CFontGlyph* g = FontGlyphTableWalk(&table, nullptr, &ch); g;
         g = FontGlyphTableWalk(&table, g, &ch)) {
        ++seen;
        sum += ch;
    }
    EXPECT_EQ(seen, 5u);
    EXPECT_EQ(sum, 'a' + 'b' + 'e' + 'i' + 'e');
    EXPECT_ASSERT(FontGlyphTableInsert(&table, 0), "ch");
    FontGlyphTableFree(&table);
    EXPECT_EQ(FontGlyphTableFind(&table, 'a'), nullptr);
}

class GrFntLoad : public ::testing::Test {
protected:
    void SetUp() override { m_log = LogQueueOpen(0); }
    void TearDown() override {
        FontGlyphTableFree(&m_table);
        LogQueueClose(m_log);
    }
    // Loads the bytes as an exact-sized copy (so AddressSanitizer sees any
    // read past them) for 'A'..'D'; returns the glyph count.
    unsigned Load(const Bytes& data, uint32_t* loaded = nullptr) {
        FontGlyphTableFree(&m_table);
        m_copy.assign(data.begin(), data.end());
        m_copy.shrink_to_fit();
        return FontGlyphTableLoad(&m_table, m_copy.empty() ? nullptr : m_copy.data(),
                                  uint32_t(m_copy.size()), 'A', 'E', 3, loaded);
    }
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }

    LogQueueNode* m_log = nullptr;
    CFontGlyphTable m_table;
    std::vector<uint8_t> m_copy;
};

TEST_F(GrFntLoad, WholeFilesLoadEveryGlyph) {
    const Bytes pixel = Nibbles({0, 0, 0, 0, 0, 0});  // 1 x 1, empty
    const Bytes file = Concat({kThreeByTwo, pixel, kThreeByTwo});
    uint32_t loaded = 0;
    EXPECT_EQ(Load(file, &loaded), 3u);
    EXPECT_EQ(loaded, file.size());
    EXPECT_EQ(m_table.m_mask, 7u);  // reserved for the 4 characters and one more
    const CFontGlyph* c = FontGlyphTableFind(&m_table, 'C');
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_offset, kThreeByTwo.size() + pixel.size());
    EXPECT_EQ(c->m_rangeIndex, 3u);
    EXPECT_EQ(FontGlyphTableFind(&m_table, 'D'), nullptr);
    EXPECT_EQ(Load({}), 0u);
    EXPECT_TRUE(TestLogRead(m_log).empty());
}

TEST_F(GrFntLoad, BadDataStopsTheLoadAndKeepsTheGlyphsBefore) {
    struct Case {
        const char* name;
        Bytes file;
        unsigned glyphs;
        const char16_t* log;
    };
    const Case cases[] = {
        {"record past the end", Concat({kThreeByTwo, Nibbles({0, 2, 1, 0, 1})}), 1,
         u"has a bad glyph for character 0x42"},
        {"coding type 3", Concat({kThreeByTwo, kThreeByTwo, Nibbles({0, 0, 0, 3, 0, 0})}), 2,
         u"has a bad glyph for character 0x43"},
        {"run past the glyph", Nibbles({0, 2, 1, 0, 6, 0}), 0,
         u"has a bad glyph for character 0x41"},
        {"more records than characters",
         Concat({kThreeByTwo, kThreeByTwo, kThreeByTwo, kThreeByTwo, kThreeByTwo}), 4,
         u"Font range 0x41 - 0x45 has more glyphs than characters"},
    };
    for (const Case& c : cases) {
        uint32_t loaded = 0;
        EXPECT_EQ(Load(c.file, &loaded), c.glyphs) << c.name;
        EXPECT_EQ(loaded, c.glyphs * kThreeByTwo.size()) << c.name;
        EXPECT_TRUE(Logged(c.log)) << c.name;
        for (unsigned i = 0; i < c.glyphs; ++i)
            EXPECT_NE(FontGlyphTableFind(&m_table, 'A' + i), nullptr) << c.name;
        EXPECT_EQ(FontGlyphTableFind(&m_table, 'A' + c.glyphs), nullptr) << c.name;
    }
}

TEST(GrFntBuiltin, EveryGlyphDecodesInsideItsCell) {
    const FontBuiltinData& font = FontGetBuiltinData();
    EXPECT_EQ(font.cellWidth, 8u);
    EXPECT_EQ(font.cellHeight, 14u);
    EXPECT_EQ(font.first, 0x21u);
    EXPECT_EQ(font.term, 0x7Fu);
    CFontGlyphTable table;
    uint32_t loaded = 0;
    EXPECT_EQ(FontGlyphTableLoad(&table, font.data, font.bytes, font.first, font.term, 0, &loaded),
              font.term - font.first);
    EXPECT_EQ(loaded, font.bytes);
    unsigned ch = 0;
    for (CFontGlyph* g = FontGlyphTableWalk(&table, nullptr, &ch); g;
         g = FontGlyphTableWalk(&table, g, &ch)) {
        CFontRle rle;
        ASSERT_TRUE(rle.Begin(font.data + g->m_offset, font.data + font.bytes));
        EXPECT_LE(rle.Top() + rle.Height(), font.cellHeight) << ch;
        EXPECT_LE(rle.Width(), font.cellWidth) << ch;
        // Some ink in every printable character.
        uint8_t c, most = 0;
        while (rle.NextPixel(&c))
            most = std::max(most, c);
        EXPECT_GE(most, 200) << ch;
    }
    FontGlyphTableFree(&table);
}

// A 4 x 4 glyph at top offset 2: rows of columns 1-2, 0-3, nothing, column 3
// only (coverage 102 in the last one).
const Bytes kProfiled = Nibbles({2, 3, 3, 1, 0, 0, 15, 1, 0, 0, 15, 3, 0, 6, 1});

TEST(GrFntProfile, ZonesFromTheInkOfEachRow) {
    bool failed;
    ASSERT_EQ(DecodePixels(kProfiled, &failed),
              (std::vector<uint8_t>{0, 255, 255, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 102}));
    CFontGlyph glyph;
    ASSERT_EQ(FontGlyphSetup(&glyph, kProfiled.data(), uint32_t(kProfiled.size()), 0, 0),
              kProfiled.size());
    struct Case {
        unsigned cellHeight, threshold;
        bool zoned;
        CFontProfile want;
    };
    const Case cases[] = {
        // Cell of 8 rows: glyph rows 2-5 lie in zones 1, 1, 2, 2.
        {8, 128, true, {{kNone, 0, kNone, kNone}, {0, 4, 0, 0}, 1}},
        {8, 100, true, {{kNone, 0, 3, kNone}, {0, 4, 1, 0}, 1}},
        // Cell of 4 rows: the glyph reaches two rows below it; those count
        // in zone 3 with the row above (zones 2, 3, 3, 3).
        {4, 100, true, {{kNone, kNone, 1, 0}, {0, 0, 2, 4}, 1}},
        {8, 128, false, {{0, 0, 0, 0}, {4, 4, 4, 4}, 0}},
    };
    for (const Case& c : cases) {
        FontGlyphCalcProfile(&glyph, kProfiled.data(), uint32_t(kProfiled.size()), 8, c.cellHeight,
                             c.threshold, c.zoned);
        EXPECT_EQ(std::memcmp(&glyph.m_profile, &c.want, sizeof c.want), 0)
            << c.cellHeight << " " << c.threshold;
    }
    unsigned w = 0, h = 0;
    FontGlyphGetDims(glyph, kProfiled.data(), uint32_t(kProfiled.size()), &w, &h);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 4u);
}

CFontPen Pen(uint32_t x, std::initializer_list<uint32_t> edges) {
    CFontPen pen{x, {}};
    unsigned z = 0;
    for (uint32_t e : edges)
        pen.edge[z++] = e;
    return pen;
}

TEST(GrFntPen, PlacesAdvancesAndSkips) {
    const CFontProfile zoned = {{3, 1, 0, 5}, {6, 5, 9, 2}, 1};
    CFontPen pen = Pen(10, {20, 18, 15, 12});
    // Limits 17, 17, 15, 7; ink 9, so at most 3 tucked in: 17.
    EXPECT_EQ(FontPenPlace(&pen, zoned, 0, false), 17u);
    EXPECT_EQ(pen.x, 17u);
    EXPECT_EQ(FontPenAdvance(&pen, zoned, 1), 27u);
    EXPECT_EQ(pen.x, 18u);
    EXPECT_EQ(std::memcmp(pen.edge, Pen(0, {27, 24, 27, 25}).edge, sizeof pen.edge), 0);

    // A zone whose gap exceeds the edge holds the glyph at the edge, not 0.
    const CFontProfile wideGap = {{7, kNone, kNone, kNone}, {2, 0, 0, 0}, 1};
    pen = Pen(0, {5, 0, 0, 0});
    EXPECT_EQ(FontPenPlace(&pen, wideGap, 0, false), 5u);
    // Zones without ink ask nothing: only zone 0's edge counts, less the
    // tuck of a third of its 9 columns.
    pen = Pen(0, {5, 30, 30, 30});
    const CFontProfile top = {{3, kNone, kNone, kNone}, {6, 0, 0, 0}, 1};
    EXPECT_EQ(FontPenPlace(&pen, top, 0, false), 27u);  // 30 - 9 / 3

    pen = Pen(10, {20, 18, 15, 12});
    EXPECT_EQ(FontPenSkip(&pen, 3), 20u);
    const CFontPen skipped = Pen(23, {23, 23, 23, 23});
    EXPECT_EQ(std::memcmp(&pen, &skipped, sizeof pen), 0);

    // Plain glyphs follow edge 0 by their width.
    CFontProfile plain;
    FontProfileInitPlain(&plain, 6, 9);
    pen = Pen(4, {9, 2, 2, 2});
    EXPECT_EQ(FontPenPlace(&pen, plain, 1, false), 10u);
    EXPECT_EQ(FontPenAdvance(&pen, plain, 0), 16u);
    EXPECT_EQ(std::memcmp(pen.edge, Pen(0, {16, 16, 16, 16}).edge, sizeof pen.edge), 0);
    // Forced, a plain glyph is placed by all its zones (edge 3 asks for 18).
    pen = Pen(4, {9, 2, 2, 18});
    EXPECT_EQ(FontPenPlace(&pen, plain, 0, true), 18u);
}

TEST(GrFntBlit, ClipsAndKeepsTheLargerCoverage) {
    const uint32_t bytes = uint32_t(kProfiled.size());
    CFontGlyph glyph;
    FontGlyphSetup(&glyph, kProfiled.data(), bytes, 0, 0);
    // Two glyphs over each other, the second one column right; a buffer of
    // 6 rows of 8, pre-set to 200 at one pixel where the second glyph has
    // 102; the first glyph's 102 beside it outlasts the second one's 0.
    constexpr unsigned pitch = 8;
    std::vector<uint8_t> buffer(pitch * 6, 0);
    buffer[5 * pitch + 5] = 200;
    const FontGlyphClip whole = {0, 0, 4, 6};
    FontGlyphBlit(glyph, &buffer[1], kProfiled.data(), bytes, pitch, whole);
    FontGlyphBlit(glyph, &buffer[2], kProfiled.data(), bytes, pitch, whole);
    const uint8_t want[6][pitch] = {
        {0}, {0},
        {0, 0, 255, 255, 255, 0, 0, 0},
        {0, 255, 255, 255, 255, 255, 0, 0},
        {0},
        {0, 0, 0, 0, 102, 200, 0, 0},
    };
    EXPECT_EQ(std::memcmp(buffer.data(), want, sizeof want), 0);

    // A window of glyph columns 1-2 and cell rows 3-4: row 3 of the glyph's
    // columns 1 and 2 lands in the destination's row 0.
    std::fill(buffer.begin(), buffer.end(), 0);
    FontGlyphBlit(glyph, &buffer[0], kProfiled.data(), bytes, pitch, {1, 3, 3, 5});
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(buffer[1], 255);
    EXPECT_EQ(buffer[2], 0);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), int(buffer.size()) - 2);

    // Windows beside the glyph (columns past its width, rows above or below
    // it) draw nothing and skip nothing past the record.
    const FontGlyphClip beside[] = {{4, 0, 9, 6}, {6, 2, 8, 6}, {0, 0, 4, 2}, {0, 6, 4, 9}};
    std::fill(buffer.begin(), buffer.end(), 0);
    for (const FontGlyphClip& clip : beside)
        FontGlyphBlit(glyph, &buffer[0], kProfiled.data(), bytes, pitch, clip);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), int(buffer.size()));
    // The last row alone, from column 3: the skip after it would pass the
    // record's end.
    FontGlyphBlit(glyph, &buffer[0], kProfiled.data(), bytes, pitch, {3, 5, 4, 6});
    EXPECT_EQ(buffer[0], 102);
}

}  // namespace
