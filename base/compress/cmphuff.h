// Huffman codes of the compressed stream, for both directions.
//
// A code table is given by the code length (0-31 bits, 0 = unused) of each
// symbol; the code values follow from the lengths by the canonical rule: a
// running value c starts at 0; for each length L from 1 to 31, c becomes
// 2c + 1, then the symbols of length L in ascending order each take the
// L-bit code c and c decreases by 1. Short codes are therefore made of one
// bits, and within a length the lowest symbol has the highest code. More
// symbols than a length has room for make the table invalid.
//
// Tables travel as a 16-bit symbol count N and run bytes (length in the low
// 5 bits, repeat count - 1 in the high 3) from symbol N-1 down to 0, each
// run byte written with one fixed code over the 256 byte values. A table
// with no nonzero length and N >= 1 gives symbol N-1 the empty code, which
// is decoded without reading any bit.
//
// The decoder turns a table into a first-level lookup indexed by the next
// few stream bits (entries carry the symbol's decoded meaning and its code
// length) and a canonical search for the rare longer codes. Code space that
// no symbol holds decodes to an invalid entry, so incomplete tables are
// accepted and only their missing codes are refused.
#pragma once

#include <cstdint>

class CmpBitWriter;

inline constexpr unsigned CMP_MAX_CODE_BITS = 31;
inline constexpr unsigned CMP_LENGTH_CODES = 29;          // per match kind
inline constexpr unsigned CMP_LITLEN_PLAIN = 256 + 29;    // literals, window lengths
inline constexpr unsigned CMP_LITLEN_DELTA = 256 + 2 * 29;  // and old-source lengths
inline constexpr unsigned CMP_DIST_SYMBOLS = 32;          // table size of window distances
inline constexpr unsigned CMP_DIST_USED = 30;             // distances up to 32768
inline constexpr unsigned CMP_OFFSET_SYMBOLS = 124;       // old-source offsets, sign in bit 0
inline constexpr unsigned CMP_MAX_SYMBOLS = CMP_LITLEN_DELTA;
inline constexpr unsigned CMP_WINDOW_BYTES = 32768;
inline constexpr unsigned CMP_MAX_LENGTH_VALUE = 255;     // match length minus the minimum

extern const uint8_t s_codeLength[256];         // length value -> length code
extern const uint8_t s_extraBitsLength[29];
extern const uint8_t s_baseLength[29];
extern const uint8_t s_extraBitsDistance[32];
extern const uint8_t s_extraBitsDistanceDelta[124];

// Distance code of a stored value (distance - 1, or an offset magnitude) and
// the base value of a code; codes 0-61 are defined.
inline unsigned CmpDistanceCode(uint32_t value) {
    if (value < 4)
        return value;
    unsigned top = 31 - __builtin_clz(value);
    return 2 * top + ((value >> (top - 1)) & 1);
}
inline uint32_t CmpDistanceBase(unsigned code) {
    return code < 4 ? code : (2u + (code & 1)) << (code / 2 - 1);
}

// Encoder side.

struct CmpCode {
    uint32_t value;
    uint32_t bits;
};

// Code lengths of a block's symbols from their frequencies (at most 31 bits);
// returns N, the alphabet cut after the last used symbol. lengths[0..N) is set.
unsigned CmpHuffBuildLengths(const uint32_t* freq, unsigned alphabet, uint8_t* lengths);
// Canonical codes of lengths[0..n); false when the lengths overfill the code space.
bool CmpHuffAssignCodes(const uint8_t* lengths, unsigned n, CmpCode* codes);
void CmpHuffWriteTable(CmpBitWriter* writer, const uint8_t* lengths, unsigned n);

// Decoder side.

// A decode entry: bits 0-7 the bits the symbol takes with its extra bits
// (code length plus extra bit count, so that one shift consumes both), 8-15
// extra bit count, 16-23 kind, 32-63 value (literal byte, match length with
// its minimum, distance base plus one, offset magnitude base, or run byte).
// A symbol's meaning carries its extra bit count in bits 0-7 too; the table
// adds the code length to it.
using CmpEntry = uint64_t;

enum CmpEntryKind : uint32_t {
    CMP_ENTRY_LITERAL,
    CMP_ENTRY_WINDOW,      // window match; value = length without extra bits
    CMP_ENTRY_OLD,         // old-source match; value = length without extra bits
    CMP_ENTRY_DISTANCE,    // value = distance without extra bits
    CMP_ENTRY_OFFSET_POS,  // value = offset magnitude without extra bits
    CMP_ENTRY_OFFSET_NEG,
    CMP_ENTRY_RUN,         // value = run byte of a code table
    CMP_ENTRY_LONG,        // code longer than the first-level lookup
    CMP_ENTRY_INVALID,     // no symbol, or one outside the alphabet
    CMP_ENTRY_KINDS
};

inline constexpr CmpEntry CmpMakeEntry(CmpEntryKind kind, uint32_t value, unsigned extraBits) {
    return (CmpEntry(value) << 32) | (CmpEntry(kind) << 16) | (extraBits << 8) | extraBits;
}
inline unsigned CmpEntryTotalBits(CmpEntry e) { return unsigned(e) & 0xFF; }
inline unsigned CmpEntryExtra(CmpEntry e) { return (unsigned(e) >> 8) & 0xFF; }
inline unsigned CmpEntryBits(CmpEntry e) { return CmpEntryTotalBits(e) - CmpEntryExtra(e); }
inline CmpEntryKind CmpEntryGetKind(CmpEntry e) { return CmpEntryKind((unsigned(e) >> 16) & 0xFF); }
inline uint32_t CmpEntryValue(CmpEntry e) { return uint32_t(e >> 32); }
inline constexpr CmpEntry CMP_INVALID_ENTRY = CmpMakeEntry(CMP_ENTRY_INVALID, 0, 0);

struct CmpDecodeTable {
    CmpEntry* primary;       // 1 << primaryBits entries
    unsigned primaryBits;
    const CmpEntry* symbols;  // meaning of each symbol, without code length
    // Codes longer than primaryBits, by length: the first (highest) code,
    // how many codes, and where their symbols start in `sorted`.
    int64_t firstCode[CMP_MAX_CODE_BITS + 1];
    uint16_t count[CMP_MAX_CODE_BITS + 1];
    uint16_t start[CMP_MAX_CODE_BITS + 1];
    unsigned maxBits;
    uint16_t sorted[CMP_MAX_SYMBOLS];
};

// Builds the table of lengths[0..n) (n <= CMP_MAX_SYMBOLS) over `primary`;
// symbolEntries[s] gives the meaning of symbol s. False when the lengths
// overfill the code space. With fitToCodes the first level is narrowed to
// the longest code when that is shorter than primaryBits, which makes a
// small table cheap to build; without it the first level is always
// primaryBits wide, so that a reader may index it with a fixed shift.
bool CmpDecodeTableBuild(CmpDecodeTable* table, CmpEntry* primary, unsigned primaryBits,
                         const CmpEntry* symbolEntries, const uint8_t* lengths, unsigned n,
                         bool fitToCodes = true);

// The entry of a code longer than the first level; `window` holds the next
// stream bits at its top (at least 31 of them valid).
CmpEntry CmpDecodeLong(const CmpDecodeTable& table, uint64_t window);

// The fixed code of run bytes, built once.
const CmpDecodeTable& CmpRunByteTable();
const CmpCode* CmpRunByteCodes();
extern const uint8_t s_runByteBits[256];
