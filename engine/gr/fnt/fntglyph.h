// Glyphs of the bitmap fonts: their run-length records, the per-range glyph
// table, the coverage histogram, the spacing profiles and the pen that
// places glyphs along a line, and the drawing of a glyph into a band's
// coverage buffer.
//
// Glyph records. A glyph file is the records of consecutive characters,
// first character first, with no header. A record is a stream of 4-bit
// nibbles, low nibble of each byte first: the top offset (rows of the cell
// above the glyph), width - 1 and height - 1 as small numbers (one nibble n,
// or when n >= 8 a second nibble m: (n & 7) | (m << 3)), the coding type
// (`m_rleType`), then runs until width x height pixels, row by row, are
// covered:
//   - type 0 and type 15: run lengths whose coverage alternates between 0
//     and 255, starting with 0 (type 0) or 255 (type 15);
//   - type 1: a value nibble v; 1 to 14 is one pixel of FONT_RLE_COVERAGE[v],
//     0 and 15 are followed by a run length of coverage 0 or 255.
// A run length is a nibble r giving r + 1; while the nibble read is 15 the
// next one is added too (15, 15, 3 is 34). A record ends at the next whole
// byte. Cell row 0 is the top row; a glyph covers cell rows top offset to
// top offset + height - 1 and columns 0 to width - 1 of its own box.
//
// Glyph files are downloaded, so the decoder never reads past the end it is
// given: a record that runs past it, a coding type other than 0, 15 or 1,
// or a run longer than the pixels left makes the decoder fail (Failed()),
// after which it yields no pixels. FontGlyphTableLoad stops a range's load
// at the first such record, or at a record beyond the range's last
// character, with a log line at severity 2, keeping the glyphs before it.
// Once loaded, every record of a table decodes cleanly, so the profile, the
// dimensions and the blit work on it without further checks.
//
// Spacing profiles. The cell is cut into four horizontal zones of equal
// share; cell row r lies in zone 4 r / cell height. A zoned profile keeps,
// per zone, the first glyph column whose coverage reaches the ink threshold
// (the gap; FONT_PROFILE_NO_GAP when none does) and the width of the ink
// from there to the last such column (0 when none). A plain profile has
// gaps 0 and ink widths the glyph's width. A glyph reaching below its cell
// counts those rows in zone 3.
//
// The pen (`CFontPen`) places glyphs along one line in text pixels: x is
// the next glyph's box, and each zone's edge is the column after the ink
// placed so far plus the spacing. A kerned glyph may tuck into the space its
// neighbour left, never by more than a third of its own ink extent.
//
// Everything here runs on the interactive thread with the fonts; nothing is
// locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/rtl/array.h"

// The coverage of a type-1 value nibble.
inline constexpr uint8_t FONT_RLE_COVERAGE[16] = {0,   102, 121, 141, 151, 165, 175, 189,
                                                  198, 206, 214, 222, 231, 239, 247, 255};

enum : uint8_t {
    FONT_RLE_TYPE_EMPTY_FIRST = 0,  // two-level runs starting with coverage 0
    FONT_RLE_TYPE_MIXED = 1,        // value nibbles and runs
    FONT_RLE_TYPE_FULL_FIRST = 15,  // two-level runs starting with coverage 255
};

inline constexpr unsigned FONT_ZONES = 4;
inline constexpr uint32_t FONT_PROFILE_NO_GAP = 0xFFFFFFFF;
// The default slot mask of a glyph table that was never reserved.
inline constexpr uint32_t FONT_GLYPH_TABLE_DEFAULT_MASK = 2047;

// The decoder of one glyph record.
class CFontRle {
public:
    // Reads the header and the first run of the record at record; end is the
    // end of the data it lies in. False (and Failed()) when the header runs
    // past end or the coding type is invalid.
    bool Begin(const uint8_t* record, const uint8_t* end);
    // The next pixel's coverage; false when no pixel remains.
    bool NextPixel(uint8_t* coverage) {
        if (!m_remaining)
            return false;
        *coverage = m_coverage;
        --m_remaining;
        if (--m_spanCount == 0 && m_remaining)
            ReadRun();
        return true;
    }
    // The rest of the current run: its coverage and pixel count; false when
    // no pixel remains.
    bool NextSpan(uint8_t* coverage, unsigned* count) {
        if (!m_remaining)
            return false;
        *coverage = m_coverage;
        *count = m_spanCount;
        m_remaining -= m_spanCount;
        m_spanCount = 0;
        if (m_remaining)
            ReadRun();
        return true;
    }
    // Skips count pixels; asserts "advance <= m_remaining".
    void Advance(unsigned count);
    // Skips every pixel left.
    void AdvanceAll();
    // The byte after the record (meaningful once no pixel remains).
    const uint8_t* End() const;
    // Whether the record was bad: past the end, a bad type or a run longer
    // than the pixels left. A failed decoder has no pixels left.
    bool Failed() const { return m_failed; }

    unsigned Width() const { return m_width; }
    unsigned Height() const { return m_height; }
    unsigned Top() const { return m_top; }
    unsigned Remaining() const { return m_remaining; }

private:
    bool ReadNibble(unsigned* nibble);
    bool ReadSmall(unsigned* value);
    bool ReadRunLength(unsigned* length);
    // Loads the next run into m_coverage and m_spanCount.
    void ReadRun();
    void Fail();

    const uint8_t* m_record = nullptr;  // the record's first byte
    size_t m_nibble = 0;                // the next nibble, counted from m_record's low one
    size_t m_nibbleEnd = 0;             // the nibbles of the data from m_record
    bool m_failed = false;
    uint8_t m_rleType = 0;
    uint8_t m_coverage = 0;    // the current run's coverage
    unsigned m_width = 0;
    unsigned m_height = 0;
    unsigned m_top = 0;
    unsigned m_remaining = 0;  // pixels not yet read, the current run's included
    unsigned m_spanCount = 0;  // pixels of the current run not yet read
};

// The decoder's inner steps, inline for the callers' loops.
inline bool CFontRle::ReadNibble(unsigned* nibble) {
    if (m_nibble >= m_nibbleEnd)
        return false;
    *nibble = (m_record[m_nibble >> 1] >> ((m_nibble & 1) << 2)) & 15;
    ++m_nibble;
    return true;
}

// A run of r + 1, extended while the nibble read is 15. A length beyond the
// pixels left is refused as soon as it passes them, so a stream of 15s
// cannot count up to a wrap.
inline bool CFontRle::ReadRunLength(unsigned* length) {
    unsigned r;
    if (!ReadNibble(&r))
        return false;
    unsigned total = r + 1;
    while (r == 15) {
        if (total > m_remaining || !ReadNibble(&r))
            return false;
        total += r;
    }
    *length = total;
    return true;
}

inline void CFontRle::Fail() {
    m_failed = true;
    m_remaining = 0;
    m_spanCount = 0;
}

inline void CFontRle::ReadRun() {
    unsigned length;
    if (m_rleType == FONT_RLE_TYPE_MIXED) {
        unsigned v;
        if (!ReadNibble(&v))
            return Fail();
        if (v != 0 && v != 15) {
            m_coverage = FONT_RLE_COVERAGE[v];
            m_spanCount = 1;
            return;
        }
        m_coverage = v ? 255 : 0;
    } else {
        m_coverage = uint8_t(~m_coverage);
    }
    if (!ReadRunLength(&length) || length > m_remaining)
        return Fail();
    m_spanCount = length;
}

// Histograms of coded glyph data: counts[c] is the number of pixels of
// coverage c in the records from begin to end. Stops at a bad record.
void FontHistBuild(const uint8_t* begin, const uint8_t* end, uint32_t counts[256]);
// The first coverage in first..last with the largest count.
unsigned FontHistMode(const uint32_t counts[256], unsigned first, unsigned last);
// The coverage in first..last at which the running count passes percent of
// the total; first when the total is 0, last when none passes.
unsigned FontHistPercentile(const uint32_t counts[256], unsigned first, unsigned last,
                            unsigned percent);

struct CFontProfile {
    uint32_t gap[FONT_ZONES];       // first ink column per zone, FONT_PROFILE_NO_GAP for none
    uint32_t inkWidth[FONT_ZONES];  // ink columns per zone, 0 for none
    uint32_t valid;                 // 1 zoned, 0 plain
};

struct CFontPen {
    uint32_t x;                 // the next glyph's box
    uint32_t edge[FONT_ZONES];  // per zone, the column after the ink placed so far plus spacing
};

// One character of a loaded range.
struct CFontGlyph {
    uint32_t m_offset;  // byte offset of the glyph record in the range's data
    CFontProfile m_profile;
    uint32_t m_rangeIndex;  // the font's range whose data holds the record
};

// Stores offset and range index; returns the record's length in bytes, 0
// when the record is bad (offset at or past bytes included).
uint32_t FontGlyphSetup(CFontGlyph* glyph, const uint8_t* data, uint32_t bytes, uint32_t offset,
                        uint32_t rangeIndex);
// (width, height) of the glyph's record.
void FontGlyphGetDims(const CFontGlyph& glyph, const uint8_t* data, uint32_t bytes,
                      unsigned* width, unsigned* height);
// Fills glyph->m_profile: zoned with the ink threshold, or plain.
void FontGlyphCalcProfile(CFontGlyph* glyph, const uint8_t* data, uint32_t bytes,
                          unsigned cellWidth, unsigned cellHeight, unsigned threshold,
                          bool zoned);
// A zoned profile from a decoder that has just begun a record. bottomMargin
// is cell height - height - top offset, negative for a glyph reaching below
// its cell.
void FontProfileCompute(CFontProfile* profile, CFontRle* rle, unsigned top, int bottomMargin,
                        unsigned threshold);
void FontProfileInitPlain(CFontProfile* profile, unsigned width, unsigned height);

// x and the four edges all become start (0 for clear).
void FontPenInit(CFontPen* pen, uint32_t start);
void FontPenClear(CFontPen* pen);
// Returns the largest of x and the edges; all five become it + gap.
uint32_t FontPenSkip(CFontPen* pen, uint32_t gap);
// The next glyph's x (also stored).
uint32_t FontPenPlace(CFontPen* pen, const CFontProfile& profile, uint32_t spacing, bool force);
// The right end of the line after the glyph.
uint32_t FontPenAdvance(CFontPen* pen, const CFontProfile& profile, uint32_t spacing);

// The window of a glyph that a blit draws: glyph columns x0 to x1 - 1 and
// cell rows y0 to y1 - 1; cell row y0 is the destination's row 0.
struct FontGlyphClip {
    unsigned x0, y0, x1, y1;
};
// Draws the visible coverage of the glyph into dest (the buffer byte of the
// glyph's first visible column in the clip's first row), keeping in each
// byte the larger of the glyph's and the buffer's coverage.
void FontGlyphBlit(const CFontGlyph& glyph, uint8_t* dest, const uint8_t* data, uint32_t bytes,
                   unsigned pitch, const FontGlyphClip& clip);

// The glyph table of one range: a hash of characters to glyphs whose chains
// run through the entries' next indices (0 ends a chain: slot 0 is a home
// slot, never a chain's later entry).
struct CFontGlyphEntry {
    CFontGlyph glyph;
    uint16_t ch;    // 0: empty
    uint32_t next;  // index of the chain's next entry, 0 at the end
};
struct CFontGlyphTable {
    CArray<CFontGlyphEntry> m_entries;
    uint32_t m_mask = FONT_GLYPH_TABLE_DEFAULT_MASK;
};

// Sizes the table's slots for n characters (a power of two at least n).
void FontGlyphTableReserve(CFontGlyphTable* table, unsigned n);
// A new glyph for ch (asserts "ch"); newer glyphs stand first in a chain.
// The pointer is valid until the next insert.
CFontGlyph* FontGlyphTableInsert(CFontGlyphTable* table, unsigned ch);
// The glyph of ch; null for none (character 0, an empty table).
CFontGlyph* FontGlyphTableFind(CFontGlyphTable* table, unsigned ch);
// The entry after prev (from the start when prev is null) with a
// character, and that character; null at the end.
CFontGlyph* FontGlyphTableWalk(CFontGlyphTable* table, const CFontGlyph* prev, unsigned* ch);
void FontGlyphTableFree(CFontGlyphTable* table);
// Reserves the table for first..term - 1 and inserts a glyph for each
// record of data from first upward. Bad data or more records than
// characters stop the load with a log line at severity 2; the glyphs before
// stay. Returns the number of glyphs inserted; *loadedBytes (when given)
// receives the bytes their records take, the data a histogram should count.
unsigned FontGlyphTableLoad(CFontGlyphTable* table, const uint8_t* data, uint32_t bytes,
                            unsigned first, unsigned term, uint32_t rangeIndex,
                            uint32_t* loadedBytes = nullptr);

// The built-in font's glyph data: the records of first..term - 1 at the
// given cell size.
struct FontBuiltinData {
    const uint8_t* data;
    uint32_t bytes;
    unsigned cellWidth, cellHeight;
    unsigned first, term;
};
const FontBuiltinData& FontGetBuiltinData();
