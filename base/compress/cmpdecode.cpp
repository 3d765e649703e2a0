// The decoder of the compressed stream (CmpDecompress).
//
// Stream: a 4-bit mode (0 plain, 1 delta), the minimum match length(s) less
// one in 4 bits each (window, then old source in delta mode), then blocks
// until the output is full. A block is its code tables (literal/length,
// window distance, and in delta mode old-source offset), a 4-bit size v
// (up to (v + 1) * 4096 symbols) and the symbols; the output's end may cut a
// block short and any bits after it are ignored.
//
// Old-source matches address the old source relative to a cursor that both
// sides move the same way: a literal or window match advances it by its
// length; an old-source match at p = cursor + offset advances it by its
// length when p is more than (old minimum + 255) away from the previous
// old-source match, and otherwise moves it to the match's end. The cursor
// minus the output position changes only at re-anchoring, so the decoder
// keeps that difference instead of the cursor.
//
// Reading: the next stream bits sit at the top of a 64-bit window. While
// there are at least 32 input bytes and 280 output bytes left, the decoder
// refills the window without bounds tests and copies matches in 8-byte
// steps that may overshoot inside the output; near either end it switches
// to checked reads (words past the input's end read as zero) and exact
// copies. Past-the-end bits are never valid data: a stream whose decoding
// consumes any of them is corrupt.
//
// Refused as corrupt, with one log line: a mode other than 0 or 1, a code
// table that is overfull, runs below symbol 0 or describes more symbols
// than its alphabet, a code that no symbol holds, a symbol outside the
// alphabet (window distance codes 30-31), a match past the output's end, a
// window distance beyond the output produced, an old-source range outside
// the old source, and a read past the end of the stream.
#include "base/compress/cmpapi.h"

#include <algorithm>
#include <cstring>

#include "base/compress/cmphuff.h"
#include "base/compress/cmpio.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"

namespace {

constexpr unsigned LITLEN_BITS = 10;  // first-level lookup sizes
constexpr unsigned DIST_BITS = 8;
constexpr unsigned OFFSET_BITS = 8;
constexpr unsigned MAX_MATCH = CMP_MAX_LENGTH_VALUE + 16;  // longest copy a symbol makes
constexpr size_t FAST_OUT_ROOM = MAX_MATCH + 16;  // a copy may run 15 bytes past its match
constexpr size_t FAST_IN_ROOM = 32;
constexpr unsigned BLOCK_SYMBOL_UNIT = 4096;

struct Decoder {
    const uint8_t* in;
    size_t inBytes;  // whole words only
    size_t pos;      // byte offset of the next word to load; may pass inBytes
    uint64_t bits;   // next stream bits at the top
    unsigned count;  // valid bits in `bits`, below 64

    uint8_t* outStart;
    uint8_t* out;
    uint8_t* outEnd;

    bool delta;
    const uint8_t* old;
    uint32_t oldBytes;
    int64_t cursorBias;  // old-source cursor minus the output position
    int64_t lastMatch;   // old-source position of the previous old-source match
    int64_t reanchor;    // old-source matches closer than this re-anchor the cursor

    CmpDecodeTable litLen;
    CmpDecodeTable dist;
    CmpDecodeTable offset;
    CmpEntry litLenPrimary[1 << LITLEN_BITS];
    CmpEntry distPrimary[1 << DIST_BITS];
    CmpEntry offsetPrimary[1 << OFFSET_BITS];
    CmpEntry litLenSymbols[CMP_LITLEN_DELTA];
};

const CmpEntry* DistanceSymbols() {
    static const CmpEntry* entries = [] {
        static CmpEntry e[CMP_DIST_SYMBOLS];
        for (unsigned s = 0; s < CMP_DIST_SYMBOLS; ++s)
            e[s] = s < CMP_DIST_USED
                ? CmpMakeEntry(CMP_ENTRY_DISTANCE, CmpDistanceBase(s) + 1, s_extraBitsDistance[s])
                : CMP_INVALID_ENTRY;
        return e;
    }();
    return entries;
}

const CmpEntry* OffsetSymbols() {
    static const CmpEntry* entries = [] {
        static CmpEntry e[CMP_OFFSET_SYMBOLS];
        for (unsigned s = 0; s < CMP_OFFSET_SYMBOLS; ++s)
            e[s] = CmpMakeEntry((s & 1) ? CMP_ENTRY_OFFSET_NEG : CMP_ENTRY_OFFSET_POS,
                                CmpDistanceBase(s / 2), s_extraBitsDistanceDelta[s]);
        return e;
    }();
    return entries;
}

// Checked refill: leaves at least 32 valid bits.
inline void RefillSafe(Decoder& d) {
    while (d.count < 32) {
        uint32_t word = d.pos + 4 <= d.inBytes ? ByteLoadLe32(d.in + d.pos) : 0;
        d.bits |= uint64_t(word) << (32 - d.count);
        d.pos += 4;
        d.count += 32;
    }
}

uint32_t ReadBits(Decoder& d, unsigned n) {
    RefillSafe(d);
    if (!n)
        return 0;
    uint32_t v = uint32_t(d.bits >> (64 - n));
    d.bits <<= n;
    d.count -= n;
    return v;
}

bool Overrun(const Decoder& d) {
    return d.pos * 8 - d.count > d.inBytes * 8;
}

bool ReadTable(Decoder& d, CmpDecodeTable* table, CmpEntry* primary, unsigned primaryBits,
               const CmpEntry* symbols, unsigned alphabet) {
    unsigned n = ReadBits(d, 16);
    if (n > alphabet)
        return false;
    uint8_t lengths[CMP_MAX_SYMBOLS];
    const CmpDecodeTable& runs = CmpRunByteTable();
    // Runs go from the highest symbol down.
    unsigned i = n;
    while (i) {
        RefillSafe(d);
        CmpEntry e = runs.primary[d.bits >> (64 - runs.primaryBits)];
        if (CmpEntryGetKind(e) == CMP_ENTRY_LONG)
            e = CmpDecodeLong(runs, d.bits);
        ASSERT(CmpEntryGetKind(e) == CMP_ENTRY_RUN);  // the run-byte code is complete
        d.bits <<= CmpEntryBits(e);
        d.count -= CmpEntryBits(e);
        unsigned runByte = CmpEntryValue(e);
        unsigned run = (runByte >> 5) + 1;
        if (run > i)
            return false;
        std::memset(lengths + i - run, runByte & 31, run);
        i -= run;
    }
    if (Overrun(d))
        return false;
    return CmpDecodeTableBuild(table, primary, primaryBits, symbols, lengths, n);
}

// Copies a window match in whole pieces of N bytes, which may write up to
// N - 1 bytes past its end; the source lies at least N bytes back, so each
// piece reads only bytes already written.
template <size_t N>
inline void CopyPieces(uint8_t* dst, const uint8_t* src, uint32_t length) {
    uint8_t* const end = dst + length;
    do {
        std::memcpy(dst, src, N);
        dst += N;
        src += N;
    } while (dst < end);
}

// Decodes symbols of the current block. The fast form runs while both ends
// are far and the block lasts; the checked form decodes one symbol (the
// caller makes sure the block and the output have room for one). False on
// corrupt data.
template <bool kFast>
bool DecodeSymbols(Decoder& d, uint32_t& symbolsLeft) {
    uint64_t bits = d.bits;
    unsigned count = d.count;
    size_t pos = d.pos;
    uint8_t* out = d.out;
    bool ok = false;
    // The decoder's fields in locals: every output byte is stored through a
    // byte pointer, which could alias them, so fields would be loaded again
    // after each store.
    const uint8_t* const in = d.in;
    const size_t inBytes = d.inBytes;
    uint8_t* const outStart = d.outStart;
    uint8_t* const outEnd = d.outEnd;
    const CmpEntry* const litLenPrimary = d.litLen.primary;
    const CmpEntry* const distPrimary = d.dist.primary;
    const CmpEntry* const offsetPrimary = d.delta ? d.offset.primary : nullptr;
    // The lookups are as wide as each table's longest code needs.
    const unsigned litLenShift = 64 - d.litLen.primaryBits;
    const unsigned distShift = 64 - d.dist.primaryBits;
    const unsigned offsetShift = d.delta ? 64 - d.offset.primaryBits : 63;

    auto refill = [&] {
        if constexpr (kFast) {
            // Whole words only advance pos; the bits of a word that did not
            // fit lie below `count` and are loaded again, identically.
            bits |= CmpLoadWords64(in + pos) >> count;
            unsigned words = (63 - count) >> 5;
            pos += words * 4;
            count += words * 32;
        } else {
            while (count < 32) {
                uint32_t word = pos + 4 <= inBytes ? ByteLoadLe32(in + pos) : 0;
                bits |= uint64_t(word) << (32 - count);
                pos += 4;
                count += 32;
            }
        }
    };
    auto consume = [&](unsigned n) {
        bits <<= n;
        count -= n;
    };
    // The next n bits (n <= 32) as a number.
    auto take = [&](unsigned n) -> uint32_t {
        if (count < n)
            refill();
        uint32_t v = uint32_t((bits >> 1) >> (63 - n));
        consume(n);
        return v;
    };

    // The checked form stops on bits read past the stream's end; the fast
    // form never reaches them.
    auto withinStream = [&] { return pos * 8 - count <= inBytes * 8; };

    for (;;) {
        if constexpr (kFast) {
            if (!symbolsLeft || size_t(outEnd - out) < FAST_OUT_ROOM ||
                pos + FAST_IN_ROOM > inBytes) {
                ok = true;
                break;
            }
        }
        // A refill adds bits below those already held, so a lookup with
        // enough bits in hand can go first and the two overlap.
        CmpEntry e;
        if (kFast && count >= LITLEN_BITS) {
            e = litLenPrimary[bits >> litLenShift];
            refill();
        } else {
            refill();
            e = litLenPrimary[bits >> litLenShift];
        }
        if (CmpEntryGetKind(e) == CMP_ENTRY_LONG) [[unlikely]]
            e = CmpDecodeLong(d.litLen, bits);
        consume(CmpEntryBits(e));
        --symbolsLeft;
        CmpEntryKind kind = CmpEntryGetKind(e);
        if (kind == CMP_ENTRY_LITERAL) {
            *out++ = uint8_t(CmpEntryValue(e));
            if constexpr (!kFast) {
                ok = withinStream();
                break;
            }
            continue;
        }
        if (kind == CMP_ENTRY_INVALID) [[unlikely]]
            break;
        uint32_t length = CmpEntryValue(e) + take(CmpEntryExtra(e));
        if (length > size_t(outEnd - out))
            break;

        if (kind == CMP_ENTRY_WINDOW) {
            if (kFast && count >= DIST_BITS) {
                e = distPrimary[bits >> distShift];
                refill();
            } else {
                refill();
                e = distPrimary[bits >> distShift];
            }
            if (CmpEntryGetKind(e) == CMP_ENTRY_LONG) [[unlikely]]
                e = CmpDecodeLong(d.dist, bits);
            consume(CmpEntryBits(e));
            if (CmpEntryGetKind(e) != CMP_ENTRY_DISTANCE) [[unlikely]]
                break;
            uint32_t distance = CmpEntryValue(e) + take(CmpEntryExtra(e));
            if (distance > size_t(out - outStart))
                break;
            const uint8_t* src = out - distance;
            if constexpr (kFast) {
                if (distance >= 16) {
                    CopyPieces<16>(out, src, length);  // most matches take one piece
                } else if (distance >= 8) {
                    CopyPieces<8>(out, src, length);
                } else if (distance == 1) {
                    std::memset(out, *src, length);
                } else {
                    for (uint32_t i = 0; i < length; ++i)
                        out[i] = src[i];
                }
            } else if (distance == 1) {
                // Exact copies near the ends; a small stream of long runs
                // is decoded here whole, so runs and distant matches are
                // not copied byte by byte.
                std::memset(out, *src, length);
            } else if (distance >= length) {
                std::memcpy(out, src, length);
            } else {
                for (uint32_t i = 0; i < length; ++i)
                    out[i] = src[i];
            }
            out += length;
        } else {
            refill();
            e = offsetPrimary[bits >> offsetShift];
            if (CmpEntryGetKind(e) == CMP_ENTRY_LONG) [[unlikely]]
                e = CmpDecodeLong(d.offset, bits);
            consume(CmpEntryBits(e));
            CmpEntryKind sign = CmpEntryGetKind(e);
            if (sign != CMP_ENTRY_OFFSET_POS && sign != CMP_ENTRY_OFFSET_NEG) [[unlikely]]
                break;
            int64_t magnitude = int64_t(CmpEntryValue(e)) + take(CmpEntryExtra(e));
            int64_t outPos = out - outStart;
            int64_t p = outPos + d.cursorBias + (sign == CMP_ENTRY_OFFSET_NEG ? -magnitude : magnitude);
            if (p < 0 || p + length > int64_t(d.oldBytes))
                break;
            std::memcpy(out, d.old + p, length);
            int64_t gap = p - d.lastMatch;
            if (gap >= -d.reanchor && gap <= d.reanchor)
                d.cursorBias = p - outPos;  // the cursor moves to the match's end
            d.lastMatch = p;
            out += length;
        }
        if constexpr (!kFast) {
            ok = withinStream();
            break;
        }
    }
    d.bits = bits;
    d.count = count;
    d.pos = pos;
    d.out = out;
    return ok;
}

bool DecodeStream(Decoder& d) {
    unsigned mode = ReadBits(d, 4);
    if (mode > 1)
        return false;
    d.delta = mode == 1;
    unsigned windowMin = ReadBits(d, 4) + 1;
    unsigned oldMin = d.delta ? ReadBits(d, 4) + 1 : 0;
    d.cursorBias = 0;
    d.lastMatch = 0;
    d.reanchor = int64_t(oldMin) + 255;

    for (unsigned b = 0; b < 256; ++b)
        d.litLenSymbols[b] = CmpMakeEntry(CMP_ENTRY_LITERAL, b, 0);
    for (unsigned k = 0; k < CMP_LENGTH_CODES; ++k) {
        d.litLenSymbols[256 + k] =
            CmpMakeEntry(CMP_ENTRY_WINDOW, s_baseLength[k] + windowMin, s_extraBitsLength[k]);
        d.litLenSymbols[256 + CMP_LENGTH_CODES + k] =
            CmpMakeEntry(CMP_ENTRY_OLD, s_baseLength[k] + oldMin, s_extraBitsLength[k]);
    }
    const unsigned litLenAlphabet = d.delta ? CMP_LITLEN_DELTA : CMP_LITLEN_PLAIN;

    while (d.out < d.outEnd) {
        if (!ReadTable(d, &d.litLen, d.litLenPrimary, LITLEN_BITS, d.litLenSymbols, litLenAlphabet))
            return false;
        if (!ReadTable(d, &d.dist, d.distPrimary, DIST_BITS, DistanceSymbols(), CMP_DIST_SYMBOLS))
            return false;
        if (d.delta && !ReadTable(d, &d.offset, d.offsetPrimary, OFFSET_BITS, OffsetSymbols(),
                                  CMP_OFFSET_SYMBOLS))
            return false;
        uint32_t symbolsLeft = (ReadBits(d, 4) + 1) * BLOCK_SYMBOL_UNIT;
        if (Overrun(d))
            return false;
        while (symbolsLeft && d.out < d.outEnd) {
            bool fast = size_t(d.outEnd - d.out) >= FAST_OUT_ROOM && d.pos + FAST_IN_ROOM <= d.inBytes;
            if (!(fast ? DecodeSymbols<true>(d, symbolsLeft) : DecodeSymbols<false>(d, symbolsLeft)))
                return false;
        }
    }
    return !Overrun(d);
}

}  // namespace

bool CmpIsPlainStream(const void* compressedData, uint32_t compressedBytes, uint32_t outputBytes) {
    ASSERT(compressedData || !compressedBytes);
    // The mode is the top 4 bits of the first word.
    return compressedBytes >= 4 && compressedBytes < outputBytes &&
           ByteLoadLe32(static_cast<const uint8_t*>(compressedData)) >> 28 == 0;
}

uint64_t CmpMaxDecompressedBytes(uint32_t compressedBytes) {
    // The stream head takes at least 8 bits (mode and window minimum); a
    // block at least two 16-bit table sizes and its 4-bit symbol count, and
    // it makes at most 16 units of symbols, each a longest match.
    constexpr uint64_t HEAD_BITS = 8;
    constexpr uint64_t BLOCK_MIN_BITS = 16 + 16 + 4;
    constexpr uint64_t BLOCK_MAX_BYTES = uint64_t(16) * BLOCK_SYMBOL_UNIT * MAX_MATCH;
    const uint64_t bits = uint64_t(compressedBytes) * 8;
    const uint64_t blocks = bits > HEAD_BITS ? (bits - HEAD_BITS) / BLOCK_MIN_BITS : 0;
    // The raw form stores the data as it is.
    return std::max<uint64_t>(compressedBytes, blocks * BLOCK_MAX_BYTES);
}

bool CmpDecompress(void* outputData, uint32_t outputBytes, const void* compressedData,
                   uint32_t compressedBytes, const void* oldSourceData, uint32_t oldSourceBytes) {
    ASSERT(oldSourceData || !oldSourceBytes);
    // Both sizes come from a file record or a server: a stream can never be
    // larger than what it expands to, so such a pair is corrupt data.
    if (compressedBytes > outputBytes) {
        LogMsg(2, "CmpDecompress(): corrupt data");
        return false;
    }
    auto* out = static_cast<uint8_t*>(outputData);
    auto* in = static_cast<const uint8_t*>(compressedData);
    auto* old = static_cast<const uint8_t*>(oldSourceData);
    ASSERT(!outputBytes || !compressedBytes || out + outputBytes <= in || in + compressedBytes <= out);
    ASSERT(!outputBytes || !oldSourceBytes || out + outputBytes <= old || old + oldSourceBytes <= out);

    if (compressedBytes == outputBytes) {
        MemCopy(out, in, outputBytes);
        return true;
    }

    Decoder d;
    d.in = in;
    d.inBytes = compressedBytes & ~3u;
    d.pos = 0;
    d.bits = 0;
    d.count = 0;
    d.outStart = out;
    d.out = out;
    d.outEnd = out + outputBytes;
    d.old = old;
    d.oldBytes = old ? oldSourceBytes : 0;
    if (!DecodeStream(d)) {
        LogMsg(2, "CmpDecompress(): corrupt data");
        return false;
    }
    return true;
}
