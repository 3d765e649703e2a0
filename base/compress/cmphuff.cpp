#include "base/compress/cmphuff.h"

#include <algorithm>

#include "base/compress/cmpio.h"
#include "base/os/win32/exe/errdump/errassert.h"

// Length codes: a match length value (length minus the match kind's minimum)
// is base + extra bits; 255 has a code of its own.
const uint8_t s_baseLength[29] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28,
    32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 255,
};
const uint8_t s_extraBitsLength[29] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0,
};
const uint8_t s_codeLength[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 9, 10, 10, 11, 11,
    12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15,
    16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 17, 17, 17,
    18, 18, 18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 19, 19,
    20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22,
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23,
    24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24,
    24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24,
    25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25,
    25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25,
    26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26,
    26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26,
    27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27,
    27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 28,
};

// Distance codes 0-3 stand for themselves; code m >= 4 has m/2 - 1 extra bits.
const uint8_t s_extraBitsDistance[32] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
};
// Old-source offsets: symbol s is magnitude code s/2, negative when odd.
const uint8_t s_extraBitsDistanceDelta[124] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6,
    7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10,
    11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14,
    15, 15, 15, 15, 16, 16, 16, 16, 17, 17, 17, 17, 18, 18, 18, 18,
    19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21, 22, 22, 22, 22,
    23, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25, 25, 26, 26, 26, 26,
    27, 27, 27, 27, 28, 28, 28, 28, 29, 29, 29, 29,
};

// Code lengths of the fixed code of run bytes; the code is complete.
const uint8_t s_runByteBits[256] = {
    4, 10, 10, 7, 6, 6, 5, 4, 3, 3, 3, 4, 4, 7, 11, 15,
    15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    6, 16, 13, 9, 8, 7, 7, 7, 6, 5, 5, 6, 6, 10, 13, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    6, 16, 16, 10, 10, 10, 9, 8, 7, 7, 6, 8, 8, 11, 14, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    9, 16, 16, 9, 11, 10, 10, 9, 9, 8, 8, 11, 11, 14, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    10, 16, 16, 12, 11, 11, 12, 10, 9, 9, 10, 11, 13, 15, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    9, 16, 16, 16, 11, 11, 12, 12, 10, 10, 11, 15, 15, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    10, 16, 16, 16, 13, 16, 14, 12, 11, 10, 12, 16, 15, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    5, 16, 16, 16, 13, 11, 13, 12, 9, 10, 15, 16, 14, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
};

// Depths the Huffman tree of a block could reach before limiting.
static constexpr unsigned MAX_POSSIBLE_BITS = 48;

unsigned CmpHuffBuildLengths(const uint32_t* freq, unsigned alphabet, uint8_t* lengths) {
    ASSERT(alphabet <= CMP_MAX_SYMBOLS);
    unsigned n = alphabet;
    while (n && !freq[n - 1])
        --n;
    uint16_t sorted[CMP_MAX_SYMBOLS];
    unsigned used = 0;
    for (unsigned s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (freq[s])
            sorted[used++] = uint16_t(s);
    }
    if (used < 2)
        return n;  // a lone symbol takes the empty code
    // Most frequent first, ties by ascending symbol: the order in which the
    // lengths are handed out, shortest first.
    std::sort(sorted, sorted + used, [freq](uint16_t a, uint16_t b) {
        return freq[a] != freq[b] ? freq[a] > freq[b] : a < b;
    });

    // The tree as one list in ascending weight: symbols in ascending
    // frequency interleaved with nodes that pair the two oldest unpaired
    // entries; a symbol goes first when it weighs no more than that pair.
    const unsigned total = 2 * used - 1;
    uint64_t weight[2 * CMP_MAX_SYMBOLS];
    uint16_t parent[2 * CMP_MAX_SYMBOLS];
    bool isSymbol[2 * CMP_MAX_SYMBOLS];
    int next = int(used) - 1;  // next symbol, taken from the least frequent end
    unsigned size = 0, unpaired = 0;
    while (size < total) {
        bool takeSymbol = next >= 0 &&
            (size - unpaired < 2 || freq[sorted[next]] <= weight[unpaired] + weight[unpaired + 1]);
        if (takeSymbol) {
            weight[size] = freq[sorted[next--]];
            isSymbol[size++] = true;
        } else {
            weight[size] = weight[unpaired] + weight[unpaired + 1];
            parent[unpaired] = parent[unpaired + 1] = uint16_t(size);
            unpaired += 2;
            isSymbol[size++] = false;
        }
    }
    unsigned blCount[MAX_POSSIBLE_BITS + 1] = {};
    uint8_t depth[2 * CMP_MAX_SYMBOLS];
    depth[total - 1] = 0;
    for (int i = int(total) - 2; i >= 0; --i) {
        depth[i] = uint8_t(depth[parent[i]] + 1);
        ASSERT(depth[i] <= MAX_POSSIBLE_BITS);
        if (isSymbol[i])
            ++blCount[depth[i]];
    }

    // Move codes up from beyond 31 bits, keeping the code space full: two
    // codes of the longest length become one a bit shorter, and a code of
    // the longest length at least two shorter splits in two.
    for (unsigned g = MAX_POSSIBLE_BITS; g > CMP_MAX_CODE_BITS; --g) {
        while (blCount[g]) {
            unsigned r = g - 2;
            while (!blCount[r])
                --r;
            blCount[g] -= 2;
            blCount[g - 1] += 1;
            blCount[r] -= 1;
            blCount[r + 1] += 2;
        }
    }

    unsigned k = 0;
    for (unsigned bits = 1; bits <= CMP_MAX_CODE_BITS; ++bits)
        for (unsigned c = blCount[bits]; c; --c)
            lengths[sorted[k++]] = uint8_t(bits);
    ASSERT(k == used);
    return n;
}

bool CmpHuffAssignCodes(const uint8_t* lengths, unsigned n, CmpCode* codes) {
    unsigned count[CMP_MAX_CODE_BITS + 1] = {};
    for (unsigned s = 0; s < n; ++s)
        ++count[lengths[s]];
    int64_t next[CMP_MAX_CODE_BITS + 1];
    int64_t c = 0;
    for (unsigned bits = 1; bits <= CMP_MAX_CODE_BITS; ++bits) {
        c = 2 * c + 1;
        next[bits] = c;
        c -= count[bits];
        if (c < -1)
            return false;
    }
    for (unsigned s = 0; s < n; ++s) {
        unsigned bits = lengths[s];
        codes[s].bits = bits;
        codes[s].value = bits ? uint32_t(next[bits]--) : 0;
    }
    return true;
}

const CmpCode* CmpRunByteCodes() {
    static const CmpCode* codes = [] {
        static CmpCode table[256];
        bool ok = CmpHuffAssignCodes(s_runByteBits, 256, table);
        ASSERT(ok);
        return table;
    }();
    return codes;
}

void CmpHuffWriteTable(CmpBitWriter* writer, const uint8_t* lengths, unsigned n) {
    ASSERT(n <= 0xFFFF);
    const CmpCode* runCodes = CmpRunByteCodes();
    writer->Write(n, 16);
    unsigned i = n;
    while (i) {
        unsigned bits = lengths[i - 1];
        unsigned run = 1;
        while (run < 8 && run < i && lengths[i - 1 - run] == bits)
            ++run;
        const CmpCode& code = runCodes[bits | (run - 1) << 5];
        writer->Write(code.value, code.bits);
        i -= run;
    }
}

static void FillEntries(CmpEntry* dst, size_t count, CmpEntry e) {
    std::fill(dst, dst + count, e);
}

bool CmpDecodeTableBuild(CmpDecodeTable* t, CmpEntry* primary, unsigned primaryBits,
                         const CmpEntry* symbolEntries, const uint8_t* lengths, unsigned n,
                         bool fitToCodes) {
    ASSERT(n <= CMP_MAX_SYMBOLS);
    ASSERT(primaryBits >= 1 && primaryBits <= 16);
    t->primary = primary;
    t->symbols = symbolEntries;
    t->maxBits = 0;

    // Four counts per length, so that symbols of equal length in a row do
    // not each wait for the previous one's count.
    uint16_t counts[4][CMP_MAX_CODE_BITS + 1] = {};
    unsigned i = 0;
    for (; i + 4 <= n; i += 4)
        for (unsigned k = 0; k < 4; ++k)
            ++counts[k][lengths[i + k]];
    for (; i < n; ++i)
        ++counts[0][lengths[i]];
    uint16_t count[CMP_MAX_CODE_BITS + 1];
    for (unsigned bits = 0; bits <= CMP_MAX_CODE_BITS; ++bits)
        count[bits] = uint16_t(counts[0][bits] + counts[1][bits] + counts[2][bits] + counts[3][bits]);
    // The first level is no wider than the longest code needs: a block with
    // few symbols fills a small lookup, not the whole one.
    unsigned longest = 1;
    for (unsigned bits = 1; bits <= CMP_MAX_CODE_BITS; ++bits)
        if (count[bits])
            longest = bits;
    if (fitToCodes)
        primaryBits = std::min(primaryBits, longest);
    t->primaryBits = primaryBits;
    const size_t entries = size_t(1) << primaryBits;
    if (count[0] == n) {
        // No code at all, or the one symbol N-1 that takes no bits.
        FillEntries(primary, entries, n ? symbolEntries[n - 1] : CMP_INVALID_ENTRY);
        return true;
    }

    int64_t c = 0;
    unsigned pos = 0;
    uint16_t next[CMP_MAX_CODE_BITS + 1];
    for (unsigned bits = 1; bits <= CMP_MAX_CODE_BITS; ++bits) {
        c = 2 * c + 1;
        t->firstCode[bits] = c;
        t->count[bits] = count[bits];
        t->start[bits] = uint16_t(pos);
        next[bits] = uint16_t(pos);
        pos += count[bits];
        c -= count[bits];
        if (c < -1)
            return false;
        if (count[bits])
            t->maxBits = bits;
    }
    for (unsigned s = 0; s < n; ++s)
        if (lengths[s])
            t->sorted[next[lengths[s]]++] = uint16_t(s);

    // Codes are handed out downwards from all ones, so the space no code
    // reaches is one range at the all-zero end: c is its highest 31-bit
    // code (-1 when the code is complete). Every entry is written once.
    FillEntries(primary, size_t((c + 1) >> (CMP_MAX_CODE_BITS - primaryBits)), CMP_INVALID_ENTRY);
    for (unsigned bits = 1; bits <= t->maxBits && bits <= primaryBits; ++bits) {
        unsigned shift = primaryBits - bits;
        for (unsigned i = 0; i < count[bits]; ++i) {
            uint64_t code = uint64_t(t->firstCode[bits] - i);
            CmpEntry e = symbolEntries[t->sorted[t->start[bits] + i]] + bits;
            FillEntries(primary + (code << shift), size_t(1) << shift, e);
        }
    }
    const CmpEntry longEntry = CmpMakeEntry(CMP_ENTRY_LONG, 0, 0);
    for (unsigned bits = primaryBits + 1; bits <= t->maxBits; ++bits) {
        if (!count[bits])
            continue;
        unsigned shift = bits - primaryBits;
        uint64_t lo = uint64_t(t->firstCode[bits] - count[bits] + 1) >> shift;
        uint64_t hi = uint64_t(t->firstCode[bits]) >> shift;
        FillEntries(primary + lo, size_t(hi - lo + 1), longEntry);
    }
    return true;
}

CmpEntry CmpDecodeLong(const CmpDecodeTable& t, uint64_t window) {
    const uint32_t top = uint32_t(window >> 32);
    for (unsigned bits = t.primaryBits + 1; bits <= t.maxBits; ++bits) {
        int64_t code = top >> (32 - bits);
        int64_t first = t.firstCode[bits];
        if (code <= first && code > first - t.count[bits])
            return t.symbols[t.sorted[t.start[bits] + (first - code)]] + bits;
    }
    return CMP_INVALID_ENTRY;
}

const CmpDecodeTable& CmpRunByteTable() {
    static const CmpDecodeTable* table = [] {
        static CmpEntry symbols[256];
        static CmpEntry primary[1 << 10];
        static CmpDecodeTable t;
        for (unsigned b = 0; b < 256; ++b)
            symbols[b] = CmpMakeEntry(CMP_ENTRY_RUN, b, 0);
        bool ok = CmpDecodeTableBuild(&t, primary, 10, symbols, s_runByteBits, 256);
        ASSERT(ok);
        return &t;
    }();
    return *table;
}
