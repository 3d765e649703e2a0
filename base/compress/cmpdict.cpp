// The compressor (CmpCompress): LZ77 matching with lazy evaluation, blocks
// of Huffman-coded symbols.
//
// Every choice here fixes the exact output (the decoder reads any stream
// that follows the format, so only this file decides the bytes):
// - window matches are 3-258 bytes at distances up to 32768, found through
//   hash chains over 3 bytes; old-source matches (delta mode) are 6-261
//   bytes anywhere in the old source, found through chains over 6 bytes.
//   Both searches look at fewer than 256 candidates and stop early once
//   they hold a long enough match;
// - a match found at one position waits one position: a strictly longer
//   match starting at the next position replaces it, and the byte between
//   is sent as a literal;
// - a block ends at 65536 symbols, or at a multiple of 4096 symbols when
//   the match rate rises (twice the matches so far minus those at the
//   previous check reaches 5120); each block carries its own code tables;
// - the result is kept only when it saves at least 4 bytes; otherwise, and
//   whenever it would not fit in the source's size, the data is stored raw.
//
// Delta mode is chosen when an old source between half and twice the
// source's size is given. The old-source cursor follows the same rule as in
// the decoder, so offsets stay small while the new data follows the old.
#include "base/compress/cmpapi.h"

#include <algorithm>
#include <cstring>

#include "base/compress/cmphuff.h"
#include "base/compress/cmpio.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/mem.h"

namespace {

// Fixed, well-mixed words; the match finders hash consecutive bytes by
// summing their entries.
const uint32_t s_byteHash[256] = {
    0x2EB3C21D, 0xA6F1D482, 0xBE24628F, 0x35699E30, 0xC87EE224, 0x04BA0097,
    0x791F0EAF, 0xA162D466, 0xCCAF43F7, 0x7A239A42, 0x5497FE30, 0x8C790084,
    0xF737C8E0, 0x39D92998, 0x2B25A518, 0x3E8F21DF, 0x5A5DE1C9, 0x4325B038,
    0x5217E1D3, 0xCFAF8968, 0xB958284F, 0xA032DFFB, 0x8AEF815F, 0xA19B48B2,
    0x80812DFF, 0xBF6C9D5B, 0x56E5C10E, 0xA8221808, 0xAD9A60A0, 0x9DF4AABF,
    0xD054C880, 0x81107A51, 0x3DD5C993, 0xD36EF8FD, 0xB3FDE774, 0xA3931E6A,
    0x93A41A9B, 0x15426A61, 0xE962FDB6, 0x1ED3DEF4, 0xF86D68DA, 0x73CD8B9A,
    0x1ACCFCEE, 0x5772AAAF, 0xDD504454, 0x03E85F43, 0x49347774, 0x4F10E37F,
    0x64193BBA, 0x70206935, 0x2D0E2612, 0x5542A989, 0xBCC8F0A8, 0x08A7D95E,
    0x36B342A0, 0x3E9A8EA3, 0xD2008C36, 0xF0D08A2C, 0xD04D1ABB, 0xB15B2D70,
    0x14EAA09E, 0xDE0E6BC1, 0x8C774813, 0x2778EF05, 0x243F2A4B, 0xA6A87488,
    0x7114E332, 0xA1299B52, 0xAC79D009, 0x8294BF33, 0xC5C44A5C, 0x89F92749,
    0x0A55346B, 0x459D9536, 0x70DF97D3, 0x47C04E8A, 0xEB49E60F, 0x0151399B,
    0x1D420FF1, 0xE5157F70, 0x7996C242, 0xC1BDF5CC, 0xC9CFEB90, 0xC8909C5F,
    0x579CFE8C, 0x001DD60D, 0x18C60119, 0x11FF93BB, 0xFD28DFFB, 0xA1009EA2,
    0x3F5DD40E, 0x3C84EC77, 0x2B2AF38D, 0x75FB2409, 0xBACA1908, 0x7C7520FF,
    0xAD9614F9, 0xEF813258, 0xFB9F5A3F, 0x4DCE8191, 0x222D4AF0, 0xE9295E24,
    0xAF35496B, 0xA0398565, 0xD24B560C, 0x715B24C2, 0x122CFBDB, 0x39A69755,
    0xAD52A17C, 0x142BB84B, 0x46DE06DE, 0x2E4AA437, 0xED17DD95, 0xBD925F5E,
    0x0E3BE0FF, 0xB8425074, 0x9860783A, 0x2CE89984, 0xBC953AAF, 0xBCB364E3,
    0xEB45AAE9, 0xF82723B6, 0x9ECC8C79, 0x795550E3, 0xC46ADE6C, 0x4FC9D883,
    0x173DCE4B, 0xCF1B4353, 0xE8650686, 0xE2D7EC39, 0x3EEFF19D, 0x0685EE6E,
    0xFB579B67, 0xBF45FB10, 0xA7ACD80B, 0x8461D63B, 0xABF2E468, 0xD27EF34A,
    0x74318326, 0xEAFC0659, 0x5FDCA46A, 0x2EBD9FF8, 0xA67B5142, 0xE8B1671E,
    0x8366753B, 0xEE54C10B, 0xBD1DB164, 0x06EE9A34, 0xB724A93D, 0xEC3C55FF,
    0x899FF5FA, 0x54DEEC50, 0x617E67CB, 0xE2A58C3D, 0x68A91156, 0x73A55FF0,
    0xE43D13B8, 0x7B618F87, 0x840BA5DF, 0x6157B4EB, 0xFAD986D0, 0xFCBD5BCE,
    0xDDCBE091, 0x8A156BD6, 0xC89781B9, 0x37E4C42B, 0xE2C2F01B, 0x80860312,
    0x98D7396B, 0x5470EFEB, 0x31642A00, 0x358EC7B0, 0x18DE5FAE, 0x994C3216,
    0xF5512E7A, 0x145C82BB, 0xFBDA432E, 0xE937F4E1, 0x1AC41177, 0x8888C73A,
    0x31266666, 0x92A75220, 0x9804A633, 0xAAE4D9D4, 0x88486A7F, 0xB27ADE4B,
    0x6ED755D0, 0x37C636CB, 0xDC9E3CC3, 0x6D254FE2, 0x5E1AD2B5, 0xFE4D5A7B,
    0xB64A0C70, 0x1FDDFB64, 0x06F79AE0, 0x1296D22A, 0x3DFE38E4, 0x0E9A8586,
    0x04964B54, 0x87C04B30, 0x5B4E34C0, 0x317D77E9, 0x0C08CE2D, 0x5035799D,
    0x3FC6B649, 0xA7307552, 0xB5CF16DB, 0xF6E9C49F, 0xD3F1E991, 0x1C135405,
    0x491D85AE, 0x018B1315, 0xF166DA3C, 0xECAB5DE9, 0x08CEFF43, 0x491EA595,
    0xE7DE2DEC, 0xA3726165, 0xBB0B1844, 0x6FE65FDB, 0x465F7C1D, 0xB4AA120F,
    0xEF3F2682, 0x53A1D622, 0x20CFFCAD, 0x92DB3745, 0x200133BC, 0xC3D32FB7,
    0x7CA19F2C, 0xC129AF7D, 0x38EB37D5, 0x7AD99B31, 0xF3E40EDE, 0x8AE54C53,
    0x80DAF864, 0x5AA4B4AC, 0xF9F74EB8, 0xF12BF60C, 0x9403222F, 0x65ECE3F8,
    0xC388B12C, 0x2878BC2A, 0x0861DFEA, 0x68E404A0, 0x38AF018A, 0xC4F18711,
    0x5A054903, 0xCBEE09D3, 0xFEE6E9D1, 0x95ED3CF3, 0xE6975CC1, 0x93641B06,
    0x1940A011, 0xBBB55074, 0x21432C6D, 0xACC56541,
};

constexpr unsigned WINDOW_HASH_MASK = (1u << 15) - 1;
constexpr int32_t WINDOW_MASK = CMP_WINDOW_BYTES - 1;
// Older than any window; a repeated byte, so the heads are set by memset.
constexpr int32_t WINDOW_EMPTY = int32_t(0x80808080);
static_assert(WINDOW_EMPTY < -int32_t(CMP_WINDOW_BYTES));
constexpr unsigned OLD_HASH_SLOTS = 1u << 18;
constexpr unsigned WINDOW_MIN = 3;
constexpr unsigned OLD_MIN = 6;
constexpr unsigned WINDOW_MAX = WINDOW_MIN + CMP_MAX_LENGTH_VALUE;  // 258
constexpr unsigned OLD_MAX = OLD_MIN + CMP_MAX_LENGTH_VALUE;        // 261
constexpr int64_t OLD_REANCHOR = OLD_MIN + CMP_MAX_LENGTH_VALUE;
constexpr unsigned MAX_CANDIDATES = 255;
constexpr unsigned BLOCK_MAX_SYMBOLS = 65536;
constexpr unsigned BLOCK_CHECK_SYMBOLS = 4096;
constexpr unsigned BLOCK_END_SCORE = 5120;

struct Compressor {
    const uint8_t* src;
    uint32_t srcBytes;
    const uint8_t* old;
    uint32_t oldBytes;
    bool delta;
    CmpBitWriter* writer;

    int32_t* head;      // window chains: newest position of each hash
    int32_t* chain;     // previous position of the same hash, by position mod window
    int32_t* oldHead;   // old-source chains: -1 ends them
    int32_t* oldChain;  // one entry per old-source position

    uint16_t* symbols;  // literal b, 256 + window length - 3, 512 + old length - 6
    uint16_t* distances;  // window distances - 1
    int32_t* offsets;     // old-source offsets
    uint32_t symbolCount;
    uint32_t distanceCount;
    uint32_t offsetCount;
    uint32_t matches;       // in the block
    uint32_t savedMatches;  // at the previous check
    uint32_t litLenFreq[CMP_LITLEN_DELTA];
    uint32_t distFreq[CMP_DIST_SYMBOLS];
    uint32_t offsetFreq[CMP_OFFSET_SYMBOLS];
};

inline unsigned OffsetSymbol(int32_t offset) {
    // Zero takes the negative code.
    return offset > 0 ? 2 * CmpDistanceCode(uint32_t(offset))
                      : 2 * CmpDistanceCode(uint32_t(-int64_t(offset))) + 1;
}

void EndBlock(Compressor& c) {
    if (!c.symbolCount)
        return;
    CmpBitWriter& w = *c.writer;
    const unsigned litLenAlphabet = c.delta ? CMP_LITLEN_DELTA : CMP_LITLEN_PLAIN;
    uint8_t litLenBits[CMP_LITLEN_DELTA], distBits[CMP_DIST_SYMBOLS], offsetBits[CMP_OFFSET_SYMBOLS];
    CmpCode litLen[CMP_LITLEN_DELTA], dist[CMP_DIST_SYMBOLS], offset[CMP_OFFSET_SYMBOLS];

    unsigned n = CmpHuffBuildLengths(c.litLenFreq, litLenAlphabet, litLenBits);
    bool ok = CmpHuffAssignCodes(litLenBits, n, litLen);
    CmpHuffWriteTable(&w, litLenBits, n);
    n = CmpHuffBuildLengths(c.distFreq, CMP_DIST_SYMBOLS, distBits);
    ok = CmpHuffAssignCodes(distBits, n, dist) && ok;
    CmpHuffWriteTable(&w, distBits, n);
    if (c.delta) {
        n = CmpHuffBuildLengths(c.offsetFreq, CMP_OFFSET_SYMBOLS, offsetBits);
        ok = CmpHuffAssignCodes(offsetBits, n, offset) && ok;
        CmpHuffWriteTable(&w, offsetBits, n);
    }
    ASSERT(ok);
    unsigned totalCode = (c.symbolCount + BLOCK_CHECK_SYMBOLS - 1) / BLOCK_CHECK_SYMBOLS - 1;
    ASSERT(totalCode < 0x10);
    w.Write(totalCode, 4);

    uint32_t di = 0, oi = 0;
    for (uint32_t i = 0; i < c.symbolCount; ++i) {
        unsigned s = c.symbols[i];
        if (s < 256) {
            w.Write(litLen[s].value, litLen[s].bits);
            continue;
        }
        bool window = s < 512;
        unsigned lengthValue = window ? s - 256 : s - 512;
        unsigned k = s_codeLength[lengthValue];
        const CmpCode& code = litLen[(window ? 256 : 256 + CMP_LENGTH_CODES) + k];
        w.Write(code.value, code.bits);
        w.Write(lengthValue - s_baseLength[k], s_extraBitsLength[k]);
        if (window) {
            uint32_t value = c.distances[di++];
            unsigned m = CmpDistanceCode(value);
            w.Write(dist[m].value, dist[m].bits);
            w.Write(value - CmpDistanceBase(m), s_extraBitsDistance[m]);
        } else {
            int32_t off = c.offsets[oi++];
            unsigned sym = OffsetSymbol(off);
            uint32_t magnitude = uint32_t(off < 0 ? -int64_t(off) : off);
            w.Write(offset[sym].value, offset[sym].bits);
            w.Write(magnitude - CmpDistanceBase(sym / 2), s_extraBitsDistanceDelta[sym]);
        }
    }
    ASSERT(di == c.distanceCount && oi == c.offsetCount);

    c.symbolCount = c.distanceCount = c.offsetCount = 0;
    c.matches = c.savedMatches = 0;
    std::memset(c.litLenFreq, 0, sizeof c.litLenFreq);
    std::memset(c.distFreq, 0, sizeof c.distFreq);
    std::memset(c.offsetFreq, 0, sizeof c.offsetFreq);
}

void AfterSymbol(Compressor& c) {
    if (c.symbolCount % BLOCK_CHECK_SYMBOLS)
        return;
    if (c.symbolCount == BLOCK_MAX_SYMBOLS || 2 * c.matches - c.savedMatches >= BLOCK_END_SCORE)
        EndBlock(c);
    else
        c.savedMatches = c.matches;
}

void EmitLiteral(Compressor& c, uint8_t b) {
    c.symbols[c.symbolCount++] = b;
    ++c.litLenFreq[b];
    AfterSymbol(c);
}

void EmitWindowMatch(Compressor& c, unsigned length, uint32_t distanceMinus1) {
    unsigned lengthValue = length - WINDOW_MIN;
    c.symbols[c.symbolCount++] = uint16_t(256 + lengthValue);
    ++c.litLenFreq[256 + s_codeLength[lengthValue]];
    c.distances[c.distanceCount++] = uint16_t(distanceMinus1);
    ++c.distFreq[CmpDistanceCode(distanceMinus1)];
    ++c.matches;
    AfterSymbol(c);
}

void EmitOldMatch(Compressor& c, unsigned length, int32_t offset) {
    unsigned lengthValue = length - OLD_MIN;
    c.symbols[c.symbolCount++] = uint16_t(512 + lengthValue);
    ++c.litLenFreq[256 + CMP_LENGTH_CODES + s_codeLength[lengthValue]];
    c.offsets[c.offsetCount++] = offset;
    ++c.offsetFreq[OffsetSymbol(offset)];
    ++c.matches;
    AfterSymbol(c);
}

// Equal bytes at a and b, up to limit.
inline unsigned MatchLength(const uint8_t* a, const uint8_t* b, unsigned limit) {
    unsigned n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + unsigned(__builtin_ctzll(x ^ y)) / 8;
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

inline unsigned WindowHash(const uint8_t* p) {
    return (s_byteHash[p[0]] + s_byteHash[p[1]] + s_byteHash[p[2]]) & WINDOW_HASH_MASK;
}

inline unsigned OldHash(const uint8_t* p) {
    uint32_t h = 0;
    for (unsigned i = 0; i < 6; ++i)
        h += s_byteHash[p[i]];
    return h & (OLD_HASH_SLOTS - 1);
}

inline void WindowInsert(Compressor& c, uint32_t p) {
    if (p + 3 >= c.srcBytes)  // the last three positions stay out
        return;
    unsigned h = WindowHash(c.src + p);
    c.chain[p & WINDOW_MASK] = c.head[h];
    c.head[h] = int32_t(p);
}

// Longest window match at p (3 bytes or more), or 0; sets *distanceMinus1.
unsigned WindowSearch(const Compressor& c, uint32_t p, uint32_t* distanceMinus1) {
    const uint8_t* s = c.src;
    unsigned best = WINDOW_MIN - 1;
    if (p + best >= c.srcBytes)
        return 0;
    const unsigned limit = std::min<uint32_t>(WINDOW_MAX, c.srcBytes - p);
    const int32_t oldest = int32_t(p) - int32_t(CMP_WINDOW_BYTES);
    int32_t cand = c.head[WindowHash(s + p)];
    for (unsigned n = 1; cand >= oldest; ++n, cand = c.chain[cand & WINDOW_MASK]) {
        if (n == 64 || n == 128 || n == 192) {
            if (best > 9)
                break;
        } else if (n > MAX_CANDIDATES) {
            break;
        }
        uint32_t q = uint32_t(cand);
        if (q + best >= c.srcBytes || s[q + best] != s[p + best] || s[q] != s[p] ||
            s[q + 1] != s[p + 1] || s[q + 2] != s[p + 2])
            continue;
        unsigned length = MatchLength(s + q, s + p, limit);
        if (length > best) {
            best = length;
            *distanceMinus1 = p - q - 1;
            if (best == WINDOW_MAX || p + best >= c.srcBytes)
                break;
        }
    }
    return best >= WINDOW_MIN ? best : 0;
}

// Longest old-source match at t (6 bytes or more), or 0; sets *position.
unsigned OldSearch(const Compressor& c, uint32_t t, uint32_t* position) {
    unsigned best = OLD_MIN - 1;
    if (t + best >= c.srcBytes)
        return 0;
    const uint8_t* s = c.src + t;
    const uint32_t skipFrom = std::min(c.oldBytes, c.srcBytes);
    int32_t cand = c.oldHead[OldHash(s)];
    for (unsigned n = 1; cand >= 0; ++n, cand = c.oldChain[cand]) {
        if (n == 64 || n == 128 || n == 192) {
            if (best > 12)
                break;
        } else if (n > MAX_CANDIDATES) {
            break;
        }
        uint32_t i = uint32_t(cand);
        const uint8_t* o = c.old + i;
        if (i + best >= skipFrom || o[best] != s[best] || std::memcmp(o, s, OLD_MIN) != 0)
            continue;
        unsigned limit = std::min({OLD_MAX, c.oldBytes - i, c.srcBytes - t});
        unsigned length = MatchLength(o, s, limit);
        if (length > best) {
            best = length;
            *position = i;
            if (best == OLD_MAX || t + best >= c.srcBytes)
                break;
        }
    }
    return best >= OLD_MIN ? best : 0;
}

bool Abandoned(const Compressor& c) {
    // Output that no longer fits will be stored raw whatever follows.
    return c.writer->Overflowed();
}

void CompressPlain(Compressor& c) {
    c.writer->Write(WINDOW_MIN - 1, 4);
    unsigned pending = 0;  // length of the match waiting at p - 1
    uint32_t pendingDist = 0;
    uint32_t p = 0;
    while (p < c.srcBytes && !Abandoned(c)) {
        uint32_t dist = 0;
        unsigned h = WindowSearch(c, p, &dist);
        if (pending && pending >= h) {
            EmitWindowMatch(c, pending, pendingDist);
            uint32_t end = p - 1 + pending;
            for (; p < end; ++p)
                WindowInsert(c, p);
            pending = 0;
            continue;
        }
        if (pending)
            EmitLiteral(c, c.src[p - 1]);
        else if (!h)
            EmitLiteral(c, c.src[p]);
        pending = h;
        pendingDist = dist;
        WindowInsert(c, p);
        ++p;
    }
    ASSERT(!pending || Abandoned(c));
    EndBlock(c);
}

void CompressDelta(Compressor& c) {
    c.writer->Write(WINDOW_MIN - 1, 4);
    c.writer->Write(OLD_MIN - 1, 4);
    for (uint32_t i = 0; i + 7 <= c.oldBytes; ++i) {
        unsigned h = OldHash(c.old + i);
        c.oldChain[i] = c.oldHead[h];
        c.oldHead[h] = int32_t(i);
    }

    // The waiting match and the cursor it leaves behind once sent.
    enum { NONE, WINDOW, OLD } pendingKind = NONE;
    unsigned pending = 0;
    uint32_t pendingDist = 0;
    int32_t pendingOffset = 0;
    int64_t pendingOldPos = 0;
    int64_t pendingCursor = 0;

    int64_t cursor = 0;        // the decoder's old-source cursor at t
    int64_t lastOldMatch = 0;  // old-source position of the last old match sent
    uint32_t t = 0;
    while (t < c.srcBytes && !Abandoned(c)) {
        uint32_t dist = 0, oldPos = 0;
        unsigned w = WindowSearch(c, t, &dist);
        unsigned f = OldSearch(c, t, &oldPos);
        if (f && (int64_t(oldPos) - cursor > INT32_MAX || cursor - int64_t(oldPos) > INT32_MAX))
            f = 0;  // beyond the offset code (sources of a gigabyte and more)
        if (pendingKind != NONE && pending >= std::max(w, f)) {
            if (pendingKind == WINDOW) {
                EmitWindowMatch(c, pending, pendingDist);
            } else {
                EmitOldMatch(c, pending, pendingOffset);
                lastOldMatch = pendingOldPos;
            }
            cursor = pendingCursor;
            uint32_t end = t - 1 + pending;
            for (; t < end; ++t)
                WindowInsert(c, t);
            pendingKind = NONE;
            continue;
        }
        if (pendingKind != NONE)
            EmitLiteral(c, c.src[t - 1]);
        else if (!w && !f)
            EmitLiteral(c, c.src[t]);
        WindowInsert(c, t);
        if (w && w >= f) {
            pendingKind = WINDOW;
            pending = w;
            pendingDist = dist;
            pendingCursor = cursor + w;
        } else if (f) {
            pendingKind = OLD;
            pending = f;
            pendingOffset = int32_t(int64_t(oldPos) - cursor);
            pendingOldPos = oldPos;
            int64_t gap = int64_t(oldPos) - lastOldMatch;
            pendingCursor = (gap > OLD_REANCHOR || gap < -OLD_REANCHOR) ? cursor + f : oldPos + f;
        } else {
            pendingKind = NONE;
        }
        ++t;
        ++cursor;
    }
    ASSERT(pendingKind == NONE || Abandoned(c));
    EndBlock(c);
}

bool Overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
    auto* pa = static_cast<const uint8_t*>(a);
    auto* pb = static_cast<const uint8_t*>(b);
    return aBytes && bBytes && pa < pb + bBytes && pb < pa + aBytes;
}

}  // namespace

void CmpCompress(void* outputData, uint32_t* outputBytes, const void* sourceData,
                 uint32_t sourceBytes, const void* oldSourceData, uint32_t oldSourceBytes,
                 uint32_t flags) {
    ASSERT(!flags);
    ASSERT(outputBytes);
    ASSERT(!Overlaps(outputData, sourceBytes, sourceData, sourceBytes));
    ASSERT(!oldSourceData || !Overlaps(outputData, sourceBytes, oldSourceData, oldSourceBytes));
    auto* out = static_cast<uint8_t*>(outputData);
    if (!sourceBytes) {
        *outputBytes = 0;
        return;
    }

    Compressor c{};
    c.src = static_cast<const uint8_t*>(sourceData);
    c.srcBytes = sourceBytes;
    c.delta = oldSourceData && 2 * uint64_t(oldSourceBytes) >= sourceBytes &&
              2 * uint64_t(sourceBytes) >= oldSourceBytes;
    if (c.delta) {
        c.old = static_cast<const uint8_t*>(oldSourceData);
        c.oldBytes = oldSourceBytes;
    }
    CmpBitWriter writer(out, sourceBytes);
    c.writer = &writer;

    const size_t blockSymbols = std::min(BLOCK_MAX_SYMBOLS, sourceBytes);
    c.head = static_cast<int32_t*>(MEMALLOC(CMP_WINDOW_BYTES * sizeof(int32_t), 0));
    // Positions mod the window index the chain; a smaller source needs no more.
    c.chain = static_cast<int32_t*>(
        MEMALLOC(std::min(CMP_WINDOW_BYTES, sourceBytes) * sizeof(int32_t), 0));
    c.symbols = static_cast<uint16_t*>(MEMALLOC(blockSymbols * sizeof(uint16_t), 0));
    c.distances = static_cast<uint16_t*>(MEMALLOC(blockSymbols * sizeof(uint16_t), 0));
    std::memset(c.head, 0x80, CMP_WINDOW_BYTES * sizeof(int32_t));

    writer.Write(c.delta ? 1 : 0, 4);
    if (c.delta) {
        c.offsets = static_cast<int32_t*>(MEMALLOC(blockSymbols * sizeof(int32_t), 0));
        c.oldHead = static_cast<int32_t*>(MEMALLOC(OLD_HASH_SLOTS * sizeof(int32_t), 0));
        c.oldChain = static_cast<int32_t*>(MEMALLOC(size_t(c.oldBytes) * sizeof(int32_t), 0));
        std::memset(c.oldHead, 0xFF, OLD_HASH_SLOTS * sizeof(int32_t));  // all -1
        CompressDelta(c);
        MemFree(c.oldChain);
        MemFree(c.oldHead);
        MemFree(c.offsets);
    } else {
        CompressPlain(c);
    }
    writer.Flush();
    MemFree(c.distances);
    MemFree(c.symbols);
    MemFree(c.chain);
    MemFree(c.head);

    *outputBytes = writer.BytesWritten();
    if (writer.Overflowed() || *outputBytes + 4 > sourceBytes) {
        MemCopy(out, sourceData, sourceBytes);
        *outputBytes = sourceBytes;
    }
    ASSERT(*outputBytes <= sourceBytes);
}
