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
// Reading: the next stream bits sit at the top of a 64-bit window. Far
// from both ends the decoder works in batches of symbols that cannot reach
// either end, refilling the window without bounds tests and copying matches
// in 8- or 16-byte stores that may overshoot inside the output; near either
// end it switches to checked reads (words past the input's end read as
// zero) and exact copies. Past-the-end bits are never valid data: a stream
// whose decoding consumes any of them is corrupt.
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
#include <type_traits>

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
constexpr size_t COPY_SLACK = 16;  // a copy may run 15 bytes past its match
constexpr size_t FAR_BATCH = 64;   // symbols of a batch that tests no match
constexpr unsigned BLOCK_SYMBOL_UNIT = 4096;
// Output still to come from which a block's lookups take their full width.
constexpr size_t FULL_WIDTH_OUTPUT = 8192;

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
        for (unsigned s = 0; s < CMP_DIST_SYMBOLS; ++s) {
            e[s] = s < CMP_DIST_USED
                ? CmpMakeEntry(CMP_ENTRY_DISTANCE, CmpDistanceBase(s) + 1, s_extraBitsDistance[s])
                : CMP_INVALID_ENTRY;
            // The fast path counts on no distance reaching past one window.
            ASSERT(s >= CMP_DIST_USED ||
                   CmpDistanceBase(s) + (1u << s_extraBitsDistance[s]) <= CMP_WINDOW_BYTES);
        }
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
               const CmpEntry* symbols, unsigned alphabet, bool fitToCodes) {
    unsigned n = ReadBits(d, 16);
    if (n > alphabet)
        return false;
    // Runs go from the highest symbol down. Each run is stored as a whole
    // word ending at its last symbol, whose bytes below the run are those
    // the next runs set; the 8 bytes in front take the word of the lowest.
    uint8_t buffer[8 + CMP_MAX_SYMBOLS];
    uint8_t* const lengths = buffer + 8;
    const CmpDecodeTable& runs = CmpRunByteTable();
    const unsigned runShift = 64 - runs.primaryBits;
    // The reading state in locals, as the byte stores could alias it.
    uint64_t bits = d.bits;
    unsigned count = d.count;
    size_t pos = d.pos;
    unsigned i = n;
    while (i) {
        // One word tops the bits up to at least 32, more than the longest
        // run-byte code and what the long-code search needs.
        if (count < 32) {
            const uint32_t word = pos + 4 <= d.inBytes ? ByteLoadLe32(d.in + pos) : 0;
            bits |= uint64_t(word) << (32 - count);
            pos += 4;
            count += 32;
        }
        CmpEntry e = runs.primary[bits >> runShift];
        if (CmpEntryGetKind(e) == CMP_ENTRY_LONG)
            e = CmpDecodeLong(runs, bits);
        ASSERT(CmpEntryGetKind(e) == CMP_ENTRY_RUN);  // the run-byte code is complete
        bits <<= CmpEntryBits(e);
        count -= CmpEntryBits(e);
        const unsigned runByte = CmpEntryValue(e);
        const unsigned run = (runByte >> 5) + 1;
        if (run > i)
            return false;
        const uint64_t word = (runByte & 31) * 0x0101010101010101u;
        std::memcpy(lengths + i - 8, &word, 8);
        i -= run;
    }
    d.bits = bits;
    d.count = count;
    d.pos = pos;
    if (Overrun(d))
        return false;
    return CmpDecodeTableBuild(table, primary, primaryBits, symbols, lengths, n, fitToCodes);
}

// The low n bits of a number (n < 64).
inline uint64_t LowBits(uint64_t v, unsigned n) {
    return v & ((uint64_t(1) << n) - 1);
}

// The extra bits of entry e, which takes the top CmpEntryTotalBits(e) bits
// of `window`: they follow its code, so they are the low ones of that span.
// An entry of the empty code without extra bits takes no bit at all; the
// shift count is then 0 and the mask empty.
inline uint32_t ExtraValue(uint64_t window, CmpEntry e) {
    return uint32_t(LowBits(window >> ((64 - CmpEntryTotalBits(e)) & 63), CmpEntryExtra(e)));
}

// Copies a window match of `length` bytes from `distance` back, in whole
// 8- or 16-byte stores that may write up to 15 bytes past its end. Every
// load reads bytes already written: a source less than a store's width back
// is copied in steps of its distance (each store has its first `distance`
// bytes right, and the next one starts there), and distance 1, a run of
// one byte, is an exact fill, which is fastest for long runs.
inline void CopyMatchFast(uint8_t* out, uint32_t distance, uint32_t length) {
    const uint8_t* src = out - distance;
    uint8_t* const end = out + length;
    if (distance >= 16) [[likely]] {
        do {
            std::memcpy(out, src, 16);  // most matches take one store
            out += 16;
            src += 16;
        } while (out < end);
    } else if (distance >= 8) {
        do {
            std::memcpy(out, src, 8);
            out += 8;
            src += 8;
        } while (out < end);
    } else if (distance == 1) {
        std::memset(out, *src, length);
    } else {
        do {
            std::memcpy(out, src, 8);
            out += distance;
            src += distance;
        } while (out < end);
    }
}

// Exact copy of a window match, for the checked path near the ends.
inline void CopyMatchExact(uint8_t* out, uint32_t distance, uint32_t length) {
    const uint8_t* src = out - distance;
    if (distance == 1)
        std::memset(out, *src, length);
    else if (distance >= length)
        std::memcpy(out, src, length);
    else
        for (uint32_t i = 0; i < length; ++i)
            out[i] = src[i];
}

// Places an old-source match of `length` bytes at `out`, `magnitude` away
// from the cursor in the direction of the offset entry's sign, and moves the
// cursor. False when it leaves the old source.
inline bool CopyOldSource(Decoder& d, uint8_t* out, uint32_t length, CmpEntryKind sign,
                          uint32_t magnitude) {
    const int64_t outPos = out - d.outStart;
    const int64_t p = outPos + d.cursorBias + (sign == CMP_ENTRY_OFFSET_NEG ? -int64_t(magnitude)
                                                                            : int64_t(magnitude));
    if (p < 0 || p + length > int64_t(d.oldBytes))
        return false;
    std::memcpy(out, d.old + p, length);
    const int64_t gap = p - d.lastMatch;
    if (gap >= -d.reanchor && gap <= d.reanchor)
        d.cursorBias = p - outPos;  // the cursor moves to the match's end
    d.lastMatch = p;
    return true;
}

inline bool IsOffset(CmpEntryKind kind) {
    return kind == CMP_ENTRY_OFFSET_POS || kind == CMP_ENTRY_OFFSET_NEG;
}

// The checked path: decodes the rest of the current block, or of the
// output, with bounded reads (words past the input's end read as zero) and
// exact copies. False on corrupt data, and as soon as a symbol has read past
// the input's end.
bool DecodeChecked(Decoder& d, uint32_t& symbolsLeft) {
    // The reading state in locals, as the output stores could alias it.
    uint64_t bits = d.bits;
    unsigned count = d.count;
    size_t pos = d.pos;
    uint8_t* out = d.out;
    uint32_t left = symbolsLeft;
    const uint8_t* const in = d.in;
    const size_t inBytes = d.inBytes;
    uint8_t* const outStart = d.outStart;
    uint8_t* const outEnd = d.outEnd;

    // One word tops the bits up to at least 32.
    auto refill = [&] {
        if (count < 32) {
            const uint32_t word = pos + 4 <= inBytes ? ByteLoadLe32(in + pos) : 0;
            bits |= uint64_t(word) << (32 - count);
            pos += 4;
            count += 32;
        }
    };
    auto consume = [&](unsigned n) {
        bits <<= n & 63;
        count -= n;
    };
    // The entry of the next code, whose code bits are consumed; its extra
    // bits are still to read.
    auto next = [&](const CmpDecodeTable& table) {
        refill();
        CmpEntry e = table.primary[bits >> (64 - table.primaryBits)];
        if (CmpEntryGetKind(e) == CMP_ENTRY_LONG)
            e = CmpDecodeLong(table, bits);
        consume(CmpEntryBits(e));
        return e;
    };
    // The next n bits (n <= 32) as a number.
    auto take = [&](unsigned n) -> uint32_t {
        refill();
        const uint32_t v = uint32_t((bits >> 1) >> (63 - n));
        consume(n);
        return v;
    };

    bool ok = true;
    while (left && out < outEnd) {
        CmpEntry e = next(d.litLen);
        --left;
        const CmpEntryKind kind = CmpEntryGetKind(e);
        if (kind == CMP_ENTRY_LITERAL) {
            *out++ = uint8_t(CmpEntryValue(e));
        } else {
            ok = false;
            if (kind == CMP_ENTRY_INVALID)
                break;
            const uint32_t length = CmpEntryValue(e) + take(CmpEntryExtra(e));
            if (length > size_t(outEnd - out))
                break;
            if (kind == CMP_ENTRY_WINDOW) {
                e = next(d.dist);
                if (CmpEntryGetKind(e) != CMP_ENTRY_DISTANCE)
                    break;
                const uint32_t distance = CmpEntryValue(e) + take(CmpEntryExtra(e));
                if (distance > size_t(out - outStart))
                    break;
                CopyMatchExact(out, distance, length);
            } else {
                e = next(d.offset);
                if (!IsOffset(CmpEntryGetKind(e)))
                    break;
                const uint32_t magnitude = CmpEntryValue(e) + take(CmpEntryExtra(e));
                if (!CopyOldSource(d, out, length, CmpEntryGetKind(e), magnitude))
                    break;
            }
            out += length;
            ok = true;
        }
        if (pos * 8 - count > inBytes * 8) {
            ok = false;
            break;
        }
    }
    d.bits = bits;
    d.count = count;
    d.pos = pos;
    d.out = out;
    symbolsLeft = left;
    return ok;
}

// The most input bits one symbol takes: the longest length code with its
// extra bits, then the longest offset code with its extra bits.
constexpr unsigned MAX_SYMBOL_BITS = (CMP_MAX_CODE_BITS + 5) + (CMP_MAX_CODE_BITS + 29);

// The fast path: decodes symbols of the current block while it lasts and
// both ends are far, reading without bounds tests and copying in whole
// words. Returns false on corrupt data, true when it stops for the caller to
// go on.
//
// The next stream bits are kept at the top of `bits`, with `count` of them
// counted as valid; a refill tops it up to at least 32 without a branch.
// One shift consumes a symbol's code and extra bits together. Each lookup
// is made from the bits in hand before the refill that follows it, and the
// entry of the next symbol is looked up before a match is copied, so the
// lookups overlap the refills and the copies.
enum class BatchEnd { Done, Early, Corrupt };

//
// With kFullWidth the literal/length and distance lookups are known to be
// LITLEN_BITS and DIST_BITS wide, and are indexed with fixed shifts, which
// frees the registers that would hold their widths.
template <bool kDelta, bool kFullWidth>
bool DecodeFast(Decoder& d, uint32_t& symbolsLeft) {
    // The decoder's fields in locals: every output byte is stored through a
    // byte pointer, which could alias them, so fields would be loaded again
    // after each store.
    uint64_t bits = d.bits;
    unsigned count = d.count;
    const uint8_t* const in = d.in;
    const uint8_t* next = in + d.pos;  // where the next word is loaded
    uint8_t* out = d.out;
    uint32_t left = symbolsLeft;
    const size_t inBytes = d.inBytes;
    uint8_t* const outStart = d.outStart;
    uint8_t* const outEnd = d.outEnd;
    const CmpEntry* const litLenPrimary = d.litLen.primary;
    const CmpEntry* const distPrimary = d.dist.primary;
    const CmpEntry* const offsetPrimary = d.offset.primary;
    const unsigned litLenShift = kFullWidth ? 64 - LITLEN_BITS : 64 - d.litLen.primaryBits;
    const unsigned distShift = kFullWidth ? 64 - DIST_BITS : 64 - d.dist.primaryBits;
    const unsigned offsetShift = kDelta ? 64 - d.offset.primaryBits : 63;

    // Whole words only advance `next`; the bits of a word that did not fit
    // lie below `count` and are loaded again, identically. count < 64, so a
    // word is added exactly when bit 5 of count is clear, and setting that
    // bit counts the word's 32 bits.
    auto refill = [&]() __attribute__((always_inline)) {
        bits |= CmpLoadWords64(next) >> count;
        const unsigned topped = count | 32;
        next += (topped - count) >> 3;
        count = topped;
    };
    auto consume = [&](unsigned n) __attribute__((always_inline)) {
        bits <<= n & 63;
        count -= n;
    };
    // A code longer than the first level (with at least 32 bits in hand):
    // its code bits are consumed and the entry is left with its extra bits
    // only, which the refill then covers.
    auto resolveLong = [&](const CmpDecodeTable& table) __attribute__((always_inline)) {
        CmpEntry e = CmpDecodeLong(table, bits);
        const unsigned codeBits = CmpEntryBits(e);
        consume(codeBits);
        refill();
        return e - codeBits;
    };

    // Decodes `batch` symbols, or fewer when a match near the output's end
    // ends the batch early; `far` says the batch keeps clear of the end,
    // `deep` that a whole window of output lies behind it, so that no
    // window distance can reach before the output's start.
    auto batchLoop = [&](auto far, auto deep, uint32_t batch) __attribute__((always_inline)) {
        constexpr bool kFar = decltype(far)::value;
        constexpr bool kDeep = decltype(deep)::value;
        // Whether the match of `length` bytes now due leaves the room the
        // rest of the batch needs.
        auto roomFor = [&](uint32_t length) __attribute__((always_inline)) {
            return kFar || size_t(outEnd - out) >= length + COPY_SLACK + (batch - 1);
        };

        refill();
        CmpEntry e = litLenPrimary[bits >> litLenShift];
        do {
            // Here at least 32 bits are in hand and e is the entry at their top.
            uint64_t window = bits;
            if (!(e & 0xFF0000)) [[likely]] {  // a literal
                consume(CmpEntryTotalBits(e));
                *out++ = uint8_t(CmpEntryValue(e));
                // A literal takes at most the first level's width of the
                // 32 bits, so the next lookup has its bits before the refill.
                e = litLenPrimary[bits >> litLenShift];
                refill();
                continue;
            }
            // The kind is the top byte of the entry's low half.
            CmpEntryKind kind = CmpEntryGetKind(e);
            if (uint32_t(e) >= uint32_t(CMP_ENTRY_LONG) << 16) [[unlikely]] {
                if (kind == CMP_ENTRY_INVALID)
                    return BatchEnd::Corrupt;
                e = resolveLong(d.litLen);
                kind = CmpEntryGetKind(e);
                if (kind == CMP_ENTRY_INVALID)
                    return BatchEnd::Corrupt;
                window = bits;
                if (kind == CMP_ENTRY_LITERAL) {
                    *out++ = uint8_t(CmpEntryValue(e));
                    e = litLenPrimary[bits >> litLenShift];
                    continue;
                }
            }
            consume(CmpEntryTotalBits(e));
            const uint32_t length = CmpEntryValue(e) + ExtraValue(window, e);

            // A length takes at most 15 of the 32 bits, a distance code
            // with its extra bits at most 22.
            if (!kDelta || kind == CMP_ENTRY_WINDOW) {
                e = distPrimary[bits >> distShift];
                refill();
                if (uint32_t(e) - (uint32_t(CMP_ENTRY_DISTANCE) << 16) >= 1u << 16) [[unlikely]] {
                    if (CmpEntryGetKind(e) != CMP_ENTRY_LONG)
                        return BatchEnd::Corrupt;
                    e = resolveLong(d.dist);
                    if (CmpEntryGetKind(e) != CMP_ENTRY_DISTANCE)
                        return BatchEnd::Corrupt;
                }
                window = bits;
                consume(CmpEntryTotalBits(e));
                const uint32_t distance = CmpEntryValue(e) + ExtraValue(window, e);
                if (!kDeep && distance > size_t(out - outStart)) [[unlikely]]
                    return BatchEnd::Corrupt;
                // At least 10 bits are left of the 32.
                e = litLenPrimary[bits >> litLenShift];
                refill();
                if (!roomFor(length)) [[unlikely]] {
                    if (length > size_t(outEnd - out))
                        return BatchEnd::Corrupt;
                    CopyMatchExact(out, distance, length);
                    out += length;
                    left += batch - 1;
                    return BatchEnd::Early;
                }
                CopyMatchFast(out, distance, length);
            } else {
                refill();
                e = offsetPrimary[bits >> offsetShift];
                if (CmpEntryGetKind(e) == CMP_ENTRY_LONG) [[unlikely]]
                    e = resolveLong(d.offset);
                if (!IsOffset(CmpEntryGetKind(e))) [[unlikely]]
                    return BatchEnd::Corrupt;
                if (CmpEntryTotalBits(e) > count) {
                    // Far offsets have up to 29 extra bits.
                    const unsigned codeBits = CmpEntryBits(e);
                    consume(codeBits);
                    refill();
                    e -= codeBits;
                }
                window = bits;
                consume(CmpEntryTotalBits(e));
                if (length > size_t(outEnd - out) ||
                    !CopyOldSource(d, out, length, CmpEntryGetKind(e),
                                   CmpEntryValue(e) + ExtraValue(window, e)))
                    return BatchEnd::Corrupt;
                refill();
                e = litLenPrimary[bits >> litLenShift];
                if (!roomFor(length)) [[unlikely]] {
                    out += length;
                    left += batch - 1;
                    return BatchEnd::Early;
                }
            }
            out += length;
        } while (--batch);
        return BatchEnd::Done;
    };

    for (;;) {
        // Batches of symbols that read with no test of the input's end:
        // each reads at most MAX_SYMBOL_BITS, with a refill loading 8 bytes
        // from up to 63 bits ahead of what it has consumed. On the output
        // side, a batch keeps room for one byte per symbol still to come
        // beyond the slack of a copy: a literal needs no test, and a match
        // that would eat into that room is copied exactly and ends the
        // batch.
        const size_t outRoom = size_t(outEnd - out);
        const uint64_t readBits = uint64_t(next - in) * 8 - count;
        const uint64_t inRoomBits = uint64_t(inBytes) * 8;
        if (outRoom <= COPY_SLACK || readBits + 63 + 64 + MAX_SYMBOL_BITS > inRoomBits)
            break;
        // Far from the output's end, a batch is short enough for every
        // symbol to be a longest match, and matches are not tested.
        const bool farFromEnd = outRoom >= COPY_SLACK + FAR_BATCH * MAX_MATCH;
        uint32_t batch = uint32_t(std::min<uint64_t>(
            {left, farFromEnd ? (outRoom - COPY_SLACK) / MAX_MATCH : outRoom - COPY_SLACK,
             (inRoomBits - readBits - 63 - 64) / MAX_SYMBOL_BITS}));
        if (!batch)
            break;
        left -= batch;
        // A far batch is its own copy of the loop, so that it carries no
        // room test at all.
        const bool deep = size_t(out - outStart) >= CMP_WINDOW_BYTES;
        const BatchEnd end = !farFromEnd ? batchLoop(std::false_type(), std::false_type(), batch)
            : deep ? batchLoop(std::true_type(), std::true_type(), batch)
                   : batchLoop(std::true_type(), std::false_type(), batch);
        if (end == BatchEnd::Corrupt)
            return false;
    }
    d.bits = bits;
    d.count = count;
    d.pos = size_t(next - in);
    d.out = out;
    symbolsLeft = left;
    return true;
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
        // Near the output's end the first-level lookups are only as wide as
        // the block's longest codes, which makes the tables of small streams
        // cheap to build; before that they take their full width, which the
        // fast path indexes with fixed shifts.
        const bool fit = size_t(d.outEnd - d.out) < FULL_WIDTH_OUTPUT;
        if (!ReadTable(d, &d.litLen, d.litLenPrimary, LITLEN_BITS, d.litLenSymbols, litLenAlphabet,
                       fit))
            return false;
        if (!ReadTable(d, &d.dist, d.distPrimary, DIST_BITS, DistanceSymbols(), CMP_DIST_SYMBOLS,
                       fit))
            return false;
        if (d.delta && !ReadTable(d, &d.offset, d.offsetPrimary, OFFSET_BITS, OffsetSymbols(),
                                  CMP_OFFSET_SYMBOLS, true))
            return false;
        uint32_t symbolsLeft = (ReadBits(d, 4) + 1) * BLOCK_SYMBOL_UNIT;
        if (Overrun(d))
            return false;
        // The fast path stops only near either end, where the checked one
        // finishes the block.
        const bool fullWidth =
            d.litLen.primaryBits == LITLEN_BITS && d.dist.primaryBits == DIST_BITS;
        const bool fastOk = d.delta
            ? (fullWidth ? DecodeFast<true, true>(d, symbolsLeft) : DecodeFast<true, false>(d, symbolsLeft))
            : (fullWidth ? DecodeFast<false, true>(d, symbolsLeft)
                         : DecodeFast<false, false>(d, symbolsLeft));
        if (!fastOk)
            return false;
        if (!DecodeChecked(d, symbolsLeft))
            return false;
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
