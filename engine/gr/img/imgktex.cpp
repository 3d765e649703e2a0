// KTEX and KTTX texture files: the DXT blocks of every mip level, with the
// common uniform blocks coded as runs in a bit stream.
//
// A file is a 12-byte head (magic, fourcc, u16 width and height) and one
// record per level: u32 byte count (head included), u32 flags, then 32-bit
// words: the bit stream (when flags is not 0) and the raw section. Each
// coding walks its candidate blocks (those not yet settled in the mask it
// names) and writes runs of equal values, at most 18 blocks long: a length
// code ("1" = 1, "01" = 18, "00" + 4 bits = 17 - length) and a value code.
// A coding is used only when its bits cost less than the 64 bits of every
// half it settles, so a level never grows beyond its raw blocks plus its
// head. The raw section holds the halves no coding settled: first halves
// in block order, then word 0 and word 1 of the colour halves.
//
// KTTX adds one rule for 256 x 256 DXT2 and DXT3 terrain textures: the
// blocks along the edges of each 128 x 128 tile are not stored and are
// rebuilt on reading by mirroring the blocks just inside the edge.
//
// Files are outside data: identify refuses sides of 0 or above
// IMG_TEXTURE_MAX_DIM (logged) and any record that does not fit; reading refuses a file
// whose records disagree with what identify accepted, and a run stops at
// the level's last block.
#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "engine/gr/grimage.h"
#include "engine/gr/img/imgpriv.h"

namespace {

// Stored in files, so the values must not change. Each bit but TERRAIN_BORDERS announces one
// coding, and the codings follow one another in the stream in the order of these bits.
enum : uint32_t {
    KTEX_LEVEL_TRANSPARENT = 0x01,
    KTEX_LEVEL_ALPHA4_RUNS = 0x02,
    KTEX_LEVEL_ALPHA8_RUNS = 0x04,
    KTEX_LEVEL_COLOR_RUNS = 0x08,
    KTEX_LEVEL_TERRAIN_BORDERS = 0x10,
    KTEX_LEVEL_FLAGS = 0x20,  // every flag is below it
};

// One bit for each block along a side of a 32-block tile: bits 0, 1, 30 and 31 mark the two outer
// blocks at either end, a border 8 pixels wide.
constexpr uint32_t TERRAIN_BORDERS = 0xC0000003;
constexpr unsigned KTEX_HEAD = 12;
constexpr unsigned LEVEL_HEAD = 8;
constexpr unsigned MAX_RUN = 18;

// Must follow the order of the formats from GR_FORMAT_DXT1 on: FormatOfFourcc adds the index to
// that constant and ImgKtexWrite subtracts it.
const char s_fourcc[8][5] = {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5", "DXTA", "DXTL", "DXTN"};

bool HasFirstHalf(unsigned format) {
    return (ImgFmtClassify(format) & (IMG_FMT_ALPHA_MULTIBIT | IMG_FMT_NORMAL_MAP)) ||
           format == GR_FORMAT_DXTL;
}
bool HasColorHalf(unsigned format) {
    return ImgFmtClassify(format) & (IMG_FMT_COLOR | IMG_FMT_NORMAL_MAP);
}
bool IsTerrainFormat(unsigned format) {
    return format == GR_FORMAT_DXT2 || format == GR_FORMAT_DXT3;
}
// Splits a block number of the 64 x 64 grid into column and row and tests both against the tile
// pattern. Block 65 is column 1, row 1 and so a border; block 130 is column 2, row 2 and is not.
bool IsBorder(unsigned block) {
    return (TERRAIN_BORDERS >> (block % 64 % 32) & 1) || (TERRAIN_BORDERS >> (block / 64 % 32) & 1);
}

// One level's blocks as 32-bit words, and which halves are settled.
struct Level {
    uint8_t* bits;
    unsigned format;
    unsigned blockWords;  // 2 or 4
    unsigned colorWord;   // where the colour half starts
    uint32_t blocks;
    // Non-zero marks a half that needs no place in the raw section. Writer and reader must set
    // these at the same points, since later codings skip settled blocks and would otherwise count
    // different candidates.
    CArray<uint8_t> alphaMask, colorMask;

    uint32_t Word(uint32_t block, unsigned w) const {
        return ByteLoadLe32(bits + (size_t(block) * blockWords + w) * 4);
    }
    void SetWord(uint32_t block, unsigned w, uint32_t v) {
        ByteStoreLe32(bits + (size_t(block) * blockWords + w) * 4, v);
    }
};

// Clears both masks, which is needed because the callers use one Level for the whole chain. Sides
// shrink to no less than 1 and are rounded up to whole blocks: a 5 x 3 level has 2 x 1 blocks.
void InitLevel(Level* lv, uint8_t* bits, unsigned format, Coord2u dims, unsigned level) {
    lv->bits = bits;
    lv->format = format;
    lv->blockWords = format == GR_FORMAT_DXT1 || format == GR_FORMAT_DXTA ? 2 : 4;
    lv->colorWord = HasFirstHalf(format) ? 2 : 0;
    uint32_t w = dims.x >> level, h = dims.y >> level;
    w = w ? w : 1;
    h = h ? h : 1;
    lv->blocks = ((w + 3) / 4) * ((h + 3) / 4);
    lv->alphaMask.SetCount(lv->blocks);
    lv->colorMask.SetCount(lv->blocks);
    for (uint32_t i = 0; i < lv->blocks; ++i)
        lv->alphaMask[i] = lv->colorMask[i] = 0;
}

// The border code has 64 blocks per row built in, so it may run for a 256 x 256 top level and for
// no other size.
bool TerrainApplies(unsigned format, Coord2u dims, unsigned level) {
    return IsTerrainFormat(format) && level == 0 && dims.x == 256 && dims.y == 256;
}

void MarkBorders(Level* lv) {
    ASSERT(lv->blocks);
    for (uint32_t i = 0; i < lv->blocks; ++i) {
        if (IsBorder(i))
            lv->alphaMask[i] = lv->colorMask[i] = 1;
    }
}

uint32_t SwapHalves(uint32_t v) { return v >> 16 | v << 16; }

uint32_t ReverseNibblesPerRow(uint32_t v) {  // four 4-bit alphas in each 16-bit row
    uint32_t out = 0;
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 4; ++i)
            out |= ((v >> (16 * row + 4 * i)) & 0xF) << (16 * row + 4 * (3 - i));
    return out;
}
// Mirrors four rows of indices left to right: a row byte of 0x1B (3, 2, 1, 0 from the left)
// becomes 0xE4 (0, 1, 2, 3).
uint32_t ReversePairsPerByte(uint32_t v) {  // four 2-bit indices in each byte
    uint32_t out = 0;
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 4; ++i)
            out |= ((v >> (8 * b + 2 * i)) & 3) << (8 * b + 2 * (3 - i));
    return out;
}
uint32_t ReverseBytes(uint32_t v) { return __builtin_bswap32(v); }

// Has to run last, when the inner blocks have been read. A source block is never a border itself,
// so the order of the walk does not matter.
void RebuildBorders(Level* lv) {
    for (uint32_t i = 0; i < lv->blocks; ++i) {
        if (!IsBorder(i))
            continue;
        uint32_t x = i % 64, y = i / 64;
        bool bx = TERRAIN_BORDERS >> (x % 32) & 1, by = TERRAIN_BORDERS >> (y % 32) & 1;
        // Exclusive or with 3 reflects a position within its group of four: columns 0 and 1 take
        // from 3 and 2, columns 30 and 31 from 29 and 28. A corner is reflected both ways.
        uint32_t xSource = bx ? x ^ 3 : x, ySource = by ? y ^ 3 : y;
        ASSERT(!(1 << (xSource & 31) & TERRAIN_BORDERS));
        ASSERT(!(1 << (ySource & 31) & TERRAIN_BORDERS));
        uint32_t src = ySource * 64 + xSource;
        uint32_t a0 = lv->Word(src, 0), a1 = lv->Word(src, 1), c = lv->Word(src, 2),
                 idx = lv->Word(src, 3);
        if (bx) {
            a0 = ReverseNibblesPerRow(a0);
            a1 = ReverseNibblesPerRow(a1);
            idx = ReversePairsPerByte(idx);
        }
        // The four alpha rows are the 16-bit halves of a0 and then a1, low half first, so turning
        // them upside down exchanges the words as well as the halves in each. The end points in c
        // stay, since a mirror moves pixels and not colours.
        if (by) {
            uint32_t n0 = SwapHalves(a1), n1 = SwapHalves(a0);
            a0 = n0;
            a1 = n1;
            idx = ReverseBytes(idx);
        }
        lv->SetWord(i, 0, a0);
        lv->SetWord(i, 1, a1);
        lv->SetWord(i, 2, c);
        lv->SetWord(i, 3, idx);
    }
}

// ---------------------------------------------------------------- bit stream

class CBitWriter {
public:
    explicit CBitWriter(CArray<uint32_t>* words) : m_words(words) {}
    // Fills each word from bit 31 down. The value must fit in n bits, with n from 1 to 32. When 3
    // bits are free, a 6-bit value puts its top 3 bits at the end of this word and the other 3 at
    // the top of the next.
    void Put(uint32_t value, unsigned n) {
        if (n < m_free) {
            m_acc |= value << (m_free - n);
            m_free -= n;
            return;
        }
        unsigned rest = n - m_free;
        m_acc |= rest ? value >> rest : value;
        m_words->Add(m_acc);
        m_free = 32 - rest;
        // With nothing left over m_free is 32, and a shift by that much is undefined.
        m_acc = rest ? value << m_free : 0;
    }
    // Pads the stream with zeros to a word boundary. An empty stream adds no word, so a level
    // whose one flag is TERRAIN_BORDERS goes straight to its raw section.
    void Flush() {
        if (m_free < 32)
            m_words->Add(m_acc);
        m_acc = 0;
        m_free = 32;
    }

private:
    CArray<uint32_t>* m_words;
    uint32_t m_acc = 0;
    unsigned m_free = 32;
};

class CBitReader {
public:
    CBitReader(const uint8_t* data, size_t words) : m_data(data), m_words(words) { Fill(); }
    // n must be from 1 to 32: Fill leaves at least 33 valid bits in the window, and n = 0 would
    // shift by 64.
    uint32_t Peek(unsigned n) const { return uint32_t(m_window >> (64 - n)); }
    void Skip(unsigned n) {
        m_window <<= n;
        m_avail -= n;
        m_used += n;
        Fill();
    }
    uint32_t Get(unsigned n) {
        uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    // The first word after the stream.
    size_t WordsUsed() const { return (m_used + 31) / 32; }

private:
    // Past the end of the record the stream reads as zeros, so a stream that is cut short still
    // decodes, to runs of 17 with value 0, and no byte outside the data is touched.
    void Fill() {
        while (m_avail <= 32) {
            uint64_t word = m_next < m_words ? ByteLoadLe32(m_data + 4 * m_next) : 0;
            ++m_next;
            m_window |= word << (32 - m_avail);
            m_avail += 32;
        }
    }
    const uint8_t* m_data;
    size_t m_words;          // whole data words of the record
    size_t m_next = 0;       // next word to load
    uint64_t m_window = 0;   // the next bits, from bit 63 down
    unsigned m_avail = 0;    // valid bits in the window
    uint64_t m_used = 0;     // bits consumed
};

// ---------------------------------------------------------------- codings

struct Coding {
    uint32_t flag;
    bool wideValues;  // values 0, 1, 2 coded "0", "10", "11"; else one bit
    CArray<uint8_t>* candidateMask;
};

// These counts must agree with PutLength and PutValue, because WriteCoding weighs a coding by them
// before it writes a bit.
unsigned LengthBits(unsigned length) { return length == 1 ? 1 : length == MAX_RUN ? 2 : 6; }
unsigned ValueBits(bool wide, unsigned value) { return wide && value ? 2 : 1; }

// Lengths 2 to 17 give 17 - length, at most 15, which leaves the two leading zeros that set these
// codes apart. A run of 5 becomes 12, written 001100.
void PutLength(CBitWriter* w, unsigned length) {
    if (length == 1)
        w->Put(1, 1);
    else if (length == MAX_RUN)
        w->Put(1, 2);
    else
        w->Put(17 - length, 6);
}
void PutValue(CBitWriter* w, bool wide, unsigned value) {
    if (!wide)
        w->Put(value, 1);
    else if (!value)
        w->Put(0, 1);
    else
        w->Put(value == 1 ? 2 : 3, 2);
}

// The runs of a coding's values over its candidates, in block order.
struct Runs {
    CArray<uint32_t> lengths;
    CArray<uint8_t> values;
};

// Settled blocks are left out without ending a run, so candidates on both sides of a border can
// share one. Twenty equal candidates become runs of 18 and 2.
void MakeRuns(Runs* runs, const CArray<uint8_t>& mask, const CArray<uint8_t>& value) {
    runs->lengths.Clear();
    runs->values.Clear();
    for (uint32_t i = 0; i < mask.Count(); ++i) {
        if (mask[i])
            continue;
        if (runs->lengths.Count() && runs->values.Top() == value[i] &&
            runs->lengths.Top() < MAX_RUN)
            ++runs->lengths.Top();
        else {
            runs->lengths.Add(1);
            runs->values.Add(value[i]);
        }
    }
}

// Decides and, when it pays, writes one coding; returns whether it is used.
bool WriteCoding(CBitWriter* w, const Coding& c, const CArray<uint8_t>& value, uint32_t header,
                 unsigned headerBits) {
    Runs runs;
    MakeRuns(&runs, *c.candidateMask, value);
    // Blocks of value 0 cost bits and save nothing. A single solid colour at the start of 4096
    // blocks costs 24 for the header, 2 for its own run and 688 for the zeros, 714 in all against
    // 64 saved, so the coding is dropped.
    uint64_t cost = headerBits, saving = 0;
    for (unsigned r = 0; r < runs.lengths.Count(); ++r) {
        cost += LengthBits(runs.lengths[r]) + ValueBits(c.wideValues, runs.values[r]);
        if (runs.values[r])
            saving += 64ull * runs.lengths[r];
    }
    // The test is strict and savings come in steps of 64, so padding the stream to a 32-bit word
    // cannot make the level larger than its raw form. ImgKtexWrite asserts this.
    if (cost >= saving)
        return false;
    // The transparent coding has no header, and Put must not be given a width of 0.
    if (headerBits)
        w->Put(header, headerBits);
    for (unsigned r = 0; r < runs.lengths.Count(); ++r) {
        PutLength(w, runs.lengths[r]);
        PutValue(w, c.wideValues, runs.values[r]);
    }
    return true;
}

// Reads the runs of one coding: apply(block, value) for every candidate.
template <class Apply>
void ReadCoding(CBitReader* r, bool wide, const CArray<uint8_t>& mask, Apply apply) {
    uint32_t block = 0, count = mask.Count();
    auto nextCandidate = [&]() {
        while (block < count && mask[block])
            ++block;
        return block < count;
    };
    // Each turn uses up at least one block, so the loop ends whatever the bits hold. Apply may
    // settle the block it is given, because the walk steps past that block right after.
    while (nextCandidate()) {
        uint32_t six = r->Peek(6), length;
        if (six & 0x20) {
            length = 1;
            r->Skip(1);
        } else if (six & 0x10) {
            length = MAX_RUN;
            r->Skip(2);
        } else {
            length = 17 - (six & 0xF);
            r->Skip(6);
        }
        unsigned value = r->Get(1);
        if (wide && value)
            value = r->Get(1) ? 2 : 1;
        // A run never reaches past the level's last block.
        for (uint32_t n = 0; n < length && nextCandidate(); ++n) {
            apply(block, value);
            ++block;
        }
    }
}

// The sixteen alphas are equal when both words repeat the lowest nibble; multiplying by 0x11111111
// spreads it, so 7 gives 0x77777777.
bool IsSolidAlpha4(uint32_t w0, uint32_t w1, unsigned* alpha) {
    uint32_t nibble = w0 & 0xF;
    if (w0 != nibble * 0x11111111u || w1 != w0)
        return false;
    *alpha = nibble;
    return true;
}

// Tests whether all sixteen 3-bit indices are the same. w1 holds the last 32 of the 48 index bits
// and must repeat one group of three. The first 16 bits lie in w0 and must equal bits 24 to 39,
// since equal indices repeat every 24 bits. Equal end points with mixed indices do not count as
// uniform.
bool ImgIsBlockUniformAlpha8(uint32_t w0, uint32_t w1) {
    static const uint32_t patterns[8] = {0x00000000, 0x24924924, 0x49249249, 0x6DB6DB6D,
                                         0x92492492, 0xB6DB6DB6, 0xDB6DB6DB, 0xFFFFFFFF};
    bool any = false;
    for (uint32_t p : patterns)
        any |= w1 == p;
    // bytes 2-3 equal bytes 5-6
    return any && (w0 >> 16) == ((w1 >> 8) & 0xFFFF);
}

unsigned ImgAlpha8GetSolidValue(uint32_t w0, uint32_t w1) {
    uint32_t table[8];
    ImgDxtBuildAlphaTable(table, w0 & 0xFF, (w0 >> 8) & 0xFF);
    return table[w1 & 7];
}

// The most frequent non-zero value; the first to reach the count wins ties.
template <unsigned N>
unsigned MostFrequent(const CArray<uint8_t>& solid, const CArray<uint8_t>& isSolid,
                      const CArray<uint8_t>& mask) {
    // N has to exceed the largest value: 16 covers a 4-bit alpha, 256 a byte. Zero is not counted,
    // as it has a value code of its own.
    uint32_t counts[N] = {};
    unsigned best = 0, bestCount = 0;
    for (uint32_t i = 0; i < mask.Count(); ++i) {
        if (mask[i] || !isSolid[i] || !solid[i])
            continue;
        if (++counts[solid[i]] > bestCount) {
            bestCount = counts[solid[i]];
            best = solid[i];
        }
    }
    return best;
}

// Encodes and decodes until the colour stops changing, so that the header holds a colour which the
// reader's encoder reproduces. Sixty-four rounds bound the loop; if the colour has not settled by
// then, the last result is used.
uint32_t StoredColor(uint32_t chosen, bool dxt1) {
    uint32_t c = chosen & 0xFFFFFF;
    for (int i = 0; i < 64; ++i) {
        uint32_t half[2];
        ImgDxtEncodeSolidColor(half, c, dxt1);
        uint32_t back = ImgDxtGetSolidColor(half) & 0xFFFFFF;
        if (back == c)
            break;
        c = back;
    }
    return c;
}

// ---------------------------------------------------------------- writing one level

void WriteLevel(Level* lv, bool terrain, CArray<uint32_t>* words, uint32_t* flags) {
    *flags = 0;
    // Borders are settled before any coding looks at the masks, so they neither count towards the
    // most frequent values nor take part in runs. ReadLevel marks them at the same point.
    if (terrain) {
        MarkBorders(lv);
        *flags |= KTEX_LEVEL_TERRAIN_BORDERS;
    }
    CBitWriter w(words);
    CArray<uint8_t> value;
    value.SetCount(lv->blocks);
    unsigned format = lv->format;
    const uint32_t n = lv->blocks;

    if (format == GR_FORMAT_DXT1) {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t c = lv->Word(i, 0);
            // A DXT1 block is clear all over when each index is 3 and the second end point, the
            // upper half of c, is not below the first: that order selects the three-colour mode,
            // in which index 3 is transparent.
            value[i] = lv->Word(i, 1) == 0xFFFFFFFF && (c >> 16) >= (c & 0xFFFF);
        }
        if (WriteCoding(&w, {KTEX_LEVEL_TRANSPARENT, false, &lv->colorMask}, value, 0, 0)) {
            *flags |= KTEX_LEVEL_TRANSPARENT;
            // Blocks are settled after the coding is written, because its runs were built from the
            // mask as it was before. The reader reaches the same state block by block.
            for (uint32_t i = 0; i < n; ++i)
                if (!lv->colorMask[i] && value[i])
                    lv->alphaMask[i] = lv->colorMask[i] = 1;
        }
    }
    if (IsTerrainFormat(format) || format == GR_FORMAT_DXT4 || format == GR_FORMAT_DXT5 ||
        format == GR_FORMAT_DXTA || format == GR_FORMAT_DXTL) {
        bool four = IsTerrainFormat(format);
        CArray<uint8_t> solid, isSolid;
        solid.SetCount(n);
        isSolid.SetCount(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t w0 = lv->Word(i, 0), w1 = lv->Word(i, 1);
            unsigned a = 0;
            bool s = four ? IsSolidAlpha4(w0, w1, &a) : ImgIsBlockUniformAlpha8(w0, w1);
            if (s && !four)
                a = ImgAlpha8GetSolidValue(w0, w1);
            isSolid[i] = s;
            solid[i] = uint8_t(a);
        }
        unsigned best = four ? MostFrequent<16>(solid, isSolid, lv->alphaMask)
                             : MostFrequent<256>(solid, isSolid, lv->alphaMask);
        // Value 1 is alpha 0, value 2 the most frequent other alpha, and value 0 a block that
        // stays raw. With best = 15, solid blocks of 0, 15 and 7 get 1, 2 and 0.
        for (uint32_t i = 0; i < n; ++i)
            value[i] = !isSolid[i] ? 0 : solid[i] == 0 ? 1 : solid[i] == best ? 2 : 0;
        if (four)
            ASSERT(best <= 0x0f);
        uint32_t flag = four ? KTEX_LEVEL_ALPHA4_RUNS : KTEX_LEVEL_ALPHA8_RUNS;
        if (WriteCoding(&w, {flag, true, &lv->alphaMask}, value, best, four ? 4 : 8)) {
            *flags |= flag;
            for (uint32_t i = 0; i < n; ++i)
                if (!lv->alphaMask[i] && value[i])
                    lv->alphaMask[i] = 1;
        }
    }
    if (HasColorHalf(format)) {
        CArray<uint32_t> colors;
        colors.SetCount(n);
        CArray<uint32_t> sorted;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t half[2] = {lv->Word(i, lv->colorWord), lv->Word(i, lv->colorWord + 1)};
            // Zero stands for no colour to count, either because the block is settled or because
            // ImgDxtGetSolidColor gave 0.
            colors[i] = lv->colorMask[i] ? 0 : ImgDxtGetSolidColor(half);
            if (colors[i])
                sorted.Add(colors[i]);
        }
        // The most frequent colour; the smallest among equals.
        std::sort(sorted.begin(), sorted.end());
        uint32_t chosen = 0, bestCount = 0;
        for (uint32_t i = 0; i < sorted.Count();) {
            uint32_t j = i;
            while (j < sorted.Count() && sorted[j] == sorted[i])
                ++j;
            if (j - i > bestCount) {
                bestCount = j - i;
                chosen = sorted[i];
            }
            i = j;
        }
        for (uint32_t i = 0; i < n; ++i)
            value[i] = chosen && colors[i] == chosen;
        // Blocks are matched by their decoded colour but rebuilt from the stored one, so the file
        // does not keep their own end points and indices.
        uint32_t stored = chosen ? StoredColor(chosen, format == GR_FORMAT_DXT1) : 0;
        if (chosen && WriteCoding(&w, {KTEX_LEVEL_COLOR_RUNS, false, &lv->colorMask}, value,
                                  stored, 24)) {
            *flags |= KTEX_LEVEL_COLOR_RUNS;
            for (uint32_t i = 0; i < n; ++i)
                if (!lv->colorMask[i] && value[i])
                    lv->colorMask[i] = 1;
        }
    }
    if (*flags)
        w.Flush();
    else
        words->Clear();
    if (HasFirstHalf(format)) {
        for (uint32_t i = 0; i < n; ++i) {
            if (!lv->alphaMask[i]) {
                words->Add(lv->Word(i, 0));
                words->Add(lv->Word(i, 1));
            }
        }
    }
    if (HasColorHalf(format)) {
        for (unsigned half = 0; half < 2; ++half)
            for (uint32_t i = 0; i < n; ++i)
                if (!lv->colorMask[i])
                    words->Add(lv->Word(i, lv->colorWord + half));
    }
}

// ---------------------------------------------------------------- reading one level

void ReadLevel(Level* lv, const uint8_t* data, size_t dataBytes, uint32_t flags, bool terrain) {
    size_t words = dataBytes / 4;
    size_t raw = 0;
    unsigned format = lv->format;
    if (flags) {
        CBitReader r(data, words);
        if (terrain)
            MarkBorders(lv);
        // A flag that does not suit the format is passed over, and no bits are taken from the
        // stream for it.
        if ((flags & KTEX_LEVEL_TRANSPARENT) && format == GR_FORMAT_DXT1) {
            ReadCoding(&r, false, lv->colorMask, [&](uint32_t b, unsigned v) {
                if (!v)
                    return;
                // The end points are 0xFFFE and 0xFFFF, the first being the smaller, and each
                // index is 3, so the block shows as transparent whatever end points it was written
                // with.
                lv->SetWord(b, 0, 0xFFFFFFFE);
                lv->SetWord(b, 1, 0xFFFFFFFF);
                lv->alphaMask[b] = lv->colorMask[b] = 1;
            });
        }
        bool four = IsTerrainFormat(format);
        bool eight = format == GR_FORMAT_DXT4 || format == GR_FORMAT_DXT5 ||
                     format == GR_FORMAT_DXTA || format == GR_FORMAT_DXTL;
        if (((flags & KTEX_LEVEL_ALPHA4_RUNS) && four) || ((flags & KTEX_LEVEL_ALPHA8_RUNS) && eight)) {
            uint32_t best = r.Get(four ? 4 : 8);
            ReadCoding(&r, true, lv->alphaMask, [&](uint32_t b, unsigned v) {
                if (!v)
                    return;
                // Value 1 leaves both words 0, which is alpha 0 in either layout. For value 2, a
                // 4-bit alpha of 7 fills both words with 0x77777777, while an 8-bit alpha of 0x80
                // gives 0x8080 and 0: both end points alike and each index 0.
                uint32_t w0 = 0, w1 = 0;
                if (v == 2) {
                    w0 = four ? best * 0x11111111u : best | best << 8;
                    w1 = four ? w0 : 0;
                }
                lv->SetWord(b, 0, w0);
                lv->SetWord(b, 1, w1);
                lv->alphaMask[b] = 1;
            });
        }
        if ((flags & KTEX_LEVEL_COLOR_RUNS) && HasColorHalf(format)) {
            uint32_t color = r.Get(24);
            uint32_t half[2];
            ImgDxtEncodeSolidColor(half, color, format == GR_FORMAT_DXT1);
            ReadCoding(&r, false, lv->colorMask, [&](uint32_t b, unsigned v) {
                if (!v)
                    return;
                lv->SetWord(b, lv->colorWord, half[0]);
                lv->SetWord(b, lv->colorWord + 1, half[1]);
                lv->colorMask[b] = 1;
            });
        }
        raw = r.WordsUsed();
    }
    // A record with too few words supplies zeros, so each unsettled half is still written and
    // nothing beyond the record is read.
    auto next = [&]() { return raw < words ? ByteLoadLe32(data + 4 * raw++) : (++raw, 0u); };
    if (HasFirstHalf(format)) {
        for (uint32_t i = 0; i < lv->blocks; ++i) {
            if (lv->alphaMask[i])
                continue;
            lv->SetWord(i, 0, next());
            lv->SetWord(i, 1, next());
        }
    }
    if (HasColorHalf(format)) {
        for (unsigned half = 0; half < 2; ++half)
            for (uint32_t i = 0; i < lv->blocks; ++i)
                if (!lv->colorMask[i])
                    lv->SetWord(i, lv->colorWord + half, next());
    }
    if (terrain)
        RebuildBorders(lv);
}

unsigned FormatOfFourcc(uint32_t fourcc) {
    for (unsigned i = 0; i < 8; ++i) {
        if (fourcc == ByteLoadLe32(s_fourcc[i]))
            return GR_FORMAT_DXT1 + i;
    }
    return GR_FORMATS;
}

}  // namespace

bool ImgKtexIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                     unsigned* levels) {
    if (!data || bytes < 20)
        return false;
    CByteReader head(data, bytes);
    uint32_t magic = head.U32();
    if (magic != KTEX_MAGIC && magic != KTTX_MAGIC)
        return false;
    unsigned fmt = FormatOfFourcc(head.U32());
    if (fmt == GR_FORMATS)
        return false;
    uint32_t w = head.U16(), h = head.U16();
    if (!w || !h)
        return false;
    // A texture: one level record can settle every block of its level, so
    // the data bound nothing; the sides are those a device accepts.
    if (w > IMG_TEXTURE_MAX_DIM || h > IMG_TEXTURE_MAX_DIM) {
        LogMsg(2, "Texture of %u x %u refused: sides above %u", w, h, IMG_TEXTURE_MAX_DIM);
        return false;
    }
    auto* p = static_cast<const uint8_t*>(data);
    size_t offset = KTEX_HEAD;
    unsigned n = 0;
    // Stops at the end of the data or once both sides have run out: an 8 x 8 file has at most 4
    // records, since 8 >> 4 is 0. Bytes after the last possible level are ignored.
    while (offset != bytes && !(n && !(w >> n) && !(h >> n))) {
        if (bytes - offset < LEVEL_HEAD)
            return false;
        uint32_t recordBytes = ByteLoadLe32(p + offset), flags = ByteLoadLe32(p + offset + 4);
        // A record with no data after its head is refused too. The size is compared with what is
        // left, so offset can never pass bytes, which the loop test relies on.
        if (recordBytes <= LEVEL_HEAD || recordBytes > bytes - offset || flags >= KTEX_LEVEL_FLAGS)
            return false;
        offset += recordBytes;
        ++n;
    }
    if (!n)
        return false;
    // Results are written on success alone, and a caller may pass null for those it does not want.
    if (format)
        *format = fmt;
    if (dims)
        *dims = {w, h};
    if (levels)
        *levels = n;
    return true;
}

int ImgKtexRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
                uint8_t* const* bits, const uint32_t* palette) {
    ASSERT(!palette);
    unsigned idFormat, idLevels;
    Coord2u idDims;
    // Identifies the file again, because the walk below relies on record sizes that are checked
    // there, and the buffers must fit the format and sides given. Asking for fewer levels than the
    // file has is allowed.
    if (!ImgKtexIdentify(data, bytes, &idFormat, &idDims, &idLevels) || idFormat != format ||
        idDims.x != dims.x || idDims.y != dims.y || levels > idLevels) {
        LogMsg(2, "ImgKtexRead: the file does not match what was identified");
        return 0;
    }
    auto* p = static_cast<const uint8_t*>(data);
    size_t offset = KTEX_HEAD;
    Level lv;
    for (unsigned level = 0; level < levels; ++level) {
        uint32_t recordBytes = ByteLoadLe32(p + offset), flags = ByteLoadLe32(p + offset + 4);
        InitLevel(&lv, bits[level], format, dims, level);
        // The flag decides here, not the magic, and it counts only where the border rule can
        // apply; elsewhere the blocks are read as stored.
        bool terrain = (flags & KTEX_LEVEL_TERRAIN_BORDERS) && TerrainApplies(format, dims, level);
        ReadLevel(&lv, p + offset + LEVEL_HEAD, recordBytes - LEVEL_HEAD, flags, terrain);
        offset += recordBytes;
    }
    return 1;
}

int ImgKtexWrite(const uint8_t* const* bits, unsigned format, Coord2u dims, unsigned levels,
                 uint32_t magic, CArray<uint8_t>* out) {
    if (format >= GR_FORMATS || !(ImgFmtClassify(format) & IMG_FMT_COMPRESSED) || !levels ||
        !dims.x || !dims.y || dims.x >= 65536 || dims.y >= 65536 || levels > ImgCalcLevelCount(dims))
        return 0;
    Coord2u block = {DXT_BLOCK_CX, DXT_BLOCK_CY};
    unsigned bitCount = ImgFmtGetBitCount(format);
    // Room for the largest case, each level raw behind its head. The array is cut to the real size
    // at the end.
    uint64_t total = KTEX_HEAD;
    for (unsigned level = 0; level < levels; ++level)
        total += LEVEL_HEAD + ImgCalcLevelSize(bitCount, block, dims, level);
    ASSERT_TEXT(total < 0x7FFFFFFF, "file size < 0x7FFFFFFF");
    out->SetCount(unsigned(total));
    uint8_t* p = out->Ptr();
    ByteStoreLe32(p, magic);
    ByteStoreLe32(p + 4, ByteLoadLe32(s_fourcc[format - GR_FORMAT_DXT1]));
    ByteStoreLe16(p + 8, uint16_t(dims.x));
    ByteStoreLe16(p + 10, uint16_t(dims.y));
    size_t offset = KTEX_HEAD;
    Level lv;
    CArray<uint32_t> words;
    for (unsigned level = 0; level < levels; ++level) {
        // The writer only reads the blocks through the level record.
        InitLevel(&lv, const_cast<uint8_t*>(bits[level]), format, dims, level);
        // The magic selects the border rule, so the same terrain texture saved as KTEX keeps its
        // border blocks.
        bool terrain = magic == KTTX_MAGIC && TerrainApplies(format, dims, level);
        uint32_t flags;
        words.Clear();
        WriteLevel(&lv, terrain, &words, &flags);
        uint64_t recordBytes = LEVEL_HEAD + uint64_t(words.Count()) * 4;
        ASSERT(recordBytes <= 2 * sizeof(uint32_t) + ImgCalcLevelSize(bitCount, Coord2u{DXT_BLOCK_CX, DXT_BLOCK_CY}, dims, level));
        ByteStoreLe32(p + offset, uint32_t(recordBytes));
        ByteStoreLe32(p + offset + 4, flags);
        for (unsigned i = 0; i < words.Count(); ++i)
            ByteStoreLe32(p + offset + LEVEL_HEAD + 4 * i, words[i]);
        offset += size_t(recordBytes);
    }
    out->SetCount(unsigned(offset));
    return 1;
}

int ImgKtexSave(const uint8_t* const* bits, const uint32_t*, unsigned format, Coord2u dims,
                unsigned levels, CArray<uint8_t>* out) {
    return ImgKtexWrite(bits, format, dims, levels, KTEX_MAGIC, out);
}

int ImgKttxSave(const uint8_t* const* bits, const uint32_t*, unsigned format, Coord2u dims,
                unsigned levels, CArray<uint8_t>* out) {
    return ImgKtexWrite(bits, format, dims, levels, KTTX_MAGIC, out);
}

// ---------------------------------------------------------------- expanding a downloaded texture

namespace {

// What an expansion keeps between calls of BloatStep. It must start zeroed; the fields themselves
// then tell which stage comes next: loading, widening to ARGB 8888, scaling, converting back or
// saving.
struct KtexBloatState {
    uint8_t** bits;           // the texture, whole chain allocated
    unsigned format;
    Coord2u dims;
    unsigned levelsProvided;  // levels the download carried
    unsigned levelCount;      // the whole chain
    unsigned nextBuild;       // next level to scale in the work image
    unsigned nextConvert;     // next level to convert back
    uint8_t** work;           // ARGB 8888 work image (the bits themselves for ARGB 8888)
    bool loaded;
};

Coord2u LevelDims(Coord2u dims, unsigned level) {
    Coord2u d = {dims.x >> level, dims.y >> level};
    return {d.x ? d.x : 1, d.y ? d.y : 1};
}

// For ARGB 8888 the work image is the texture itself and must not be freed twice. Both pointers
// are cleared, so a second call does nothing.
void FreeBloat(KtexBloatState* st) {
    if (st->work && st->work != st->bits)
        GrImageFree(st->work);
    if (st->bits)
        GrImageFree(st->bits);
    st->work = st->bits = nullptr;
}

enum { BLOAT_MORE = -1 };

// One unit of work; BLOAT_MORE while work remains, else the final result.
int BloatStep(KtexBloatState* st, size_t bytes, const void* data, CArray<uint8_t>* out) {
    for (;;) {
        if (!st->loaded) {
            // The data is read in this step alone; later steps work from the loaded image.
            if (!GrImageLoadMemory(bytes, data, &st->bits, nullptr, &st->format, &st->dims,
                                   &st->levelsProvided)) {
                FreeBloat(st);
                return 0;
            }
            // A download carries one level (a normal map may carry more);
            // anything else is not ours to expand.
            if (st->levelsProvided != 1 && st->format != GR_FORMAT_DXTN) {
                LogMsg(2, "ImgKtexBloat: a downloaded texture carries %u levels", st->levelsProvided);
                FreeBloat(st);
                return 0;
            }
            st->levelCount = GrImageGetLevelCount(st->dims);
            st->nextBuild = st->nextConvert = st->levelsProvided;
            st->loaded = true;
            return BLOAT_MORE;
        }
        if (!st->work) {
            if (st->format == GR_FORMAT_ARGB8888) {
                st->work = st->bits;
                continue;  // nothing to convert
            }
            st->work = GrImageAlloc(GR_FORMAT_ARGB8888, st->dims, 0, nullptr);
            GrImageBlt(st->work, nullptr, GR_FORMAT_ARGB8888, st->bits, nullptr, st->format,
                       st->dims, st->levelsProvided, 0);
            return BLOAT_MORE;
        }
        if (st->nextBuild < st->levelCount) {
            unsigned level = st->nextBuild++;
            // Each level is scaled from the ARGB 8888 level above it and not from converted
            // blocks, so the losses of block coding do not build up down the chain.
            GrImageScale(st->work[level], nullptr, GR_FORMAT_ARGB8888, LevelDims(st->dims, level),
                         st->work[level - 1], nullptr, GR_FORMAT_ARGB8888,
                         LevelDims(st->dims, level - 1), 1.0f);
            return BLOAT_MORE;
        }
        if (st->format != GR_FORMAT_ARGB8888 && st->nextConvert < st->levelCount) {
            unsigned level = st->nextConvert++;
            uint8_t* dest[1] = {st->bits[level]};
            const uint8_t* source[1] = {st->work[level]};
            GrImageBlt(dest, nullptr, st->format, source, nullptr, GR_FORMAT_ARGB8888,
                       LevelDims(st->dims, level), 1, 0);
            return BLOAT_MORE;
        }
        int result = GrImageSave(out, ".ktex", st->bits, nullptr, st->format, st->dims, st->levelCount);
        FreeBloat(st);
        return result;
    }
}

}  // namespace

int ImgKtexBloat(size_t bytes, const void* data, CArray<uint8_t>* out, void** state) {
    if (!state) {
        KtexBloatState local = {};
        int result;
        while ((result = BloatStep(&local, bytes, data, out)) == BLOAT_MORE) {
        }
        return result;
    }
    // The first call creates the state. While work remains the answer is 1 and *state stays set;
    // the call that clears *state carries the real result. Callers must go on until then, since
    // the last step is what frees the images and the state.
    if (!*state)
        *state = MEMALLOC(sizeof(KtexBloatState), MEM_FLAG_ZERO);
    auto* st = static_cast<KtexBloatState*>(*state);
    int result = BloatStep(st, bytes, data, out);
    if (result == BLOAT_MORE)
        return 1;
    MemFree(st);
    *state = nullptr;
    return result;
}
