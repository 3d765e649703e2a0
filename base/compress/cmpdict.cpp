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
#include "base/rtl/hash.h"
#include "base/rtl/mem.h"

namespace {

constexpr unsigned WINDOW_HASH_MASK = (1u << 15) - 1;
constexpr int32_t WINDOW_MASK = CMP_WINDOW_BYTES - 1;
// Older than any window.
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

// The newest position of each hash: a full table indexed by the hash, or,
// for small inputs, which use few hashes, an open-addressed table of those
// in use, at most half full. Clearing a full table costs far more than a
// small call's whole work; both give the same heads, so the same output.
class CHeads {
public:
    CHeads(unsigned hashes, int32_t empty, uint32_t inserts) : m_empty(empty) {
        if (inserts < hashes / 16) {
            uint32_t slots = 16;
            while (slots < 2 * inserts)
                slots *= 2;
            m_mask = slots - 1;
            m_slots = static_cast<Slot*>(MEMALLOC(slots * sizeof(Slot), 0));
            for (uint32_t i = 0; i < slots; ++i)
                m_slots[i].hash = UNUSED;
        } else {
            m_direct = static_cast<int32_t*>(MEMALLOC(hashes * sizeof(int32_t), 0));
            for (unsigned i = 0; i < hashes; ++i)
                m_direct[i] = empty;
        }
    }
    ~CHeads() { MemFree(m_direct ? static_cast<void*>(m_direct) : m_slots); }
    CHeads(const CHeads&) = delete;
    CHeads& operator=(const CHeads&) = delete;

    int32_t Get(unsigned h) const {
        if (m_direct)
            return m_direct[h];
        for (uint32_t i = h & m_mask;; i = (i + 1) & m_mask) {
            if (m_slots[i].hash == h)
                return m_slots[i].head;
            if (m_slots[i].hash == UNUSED)
                return m_empty;
        }
    }
    // Makes position the head of h and returns the previous head.
    int32_t Push(unsigned h, int32_t position) {
        int32_t* head;
        if (m_direct) {
            head = &m_direct[h];
        } else {
            uint32_t i = h & m_mask;
            while (m_slots[i].hash != h && m_slots[i].hash != UNUSED)
                i = (i + 1) & m_mask;
            if (m_slots[i].hash == UNUSED)
                m_slots[i] = {h, m_empty};
            head = &m_slots[i].head;
        }
        int32_t previous = *head;
        *head = position;
        return previous;
    }

private:
    static constexpr uint32_t UNUSED = 0xFFFFFFFF;
    struct Slot {
        uint32_t hash;
        int32_t head;
    };
    int32_t* m_direct = nullptr;
    Slot* m_slots = nullptr;
    uint32_t m_mask = 0;
    int32_t m_empty;
};

// The window chains: for each position, the distances back to the next
// four older positions of the same hash, 16 bits each, or
// WINDOW_FAR for one past the window. A search then reaches every fourth
// candidate with one dependent load instead of four, so the walk is no
// longer one long chain of loads (it is walked in the same order, so the
// result is the same). Distances add up along the chain, so a new entry is
// its predecessor's shifted by one with the distance to it added: a
// distance below the window plus one of at most WINDOW_FAR fits in 16 bits,
// so the four sums are one 64-bit addition.
constexpr uint64_t WINDOW_FAR = CMP_WINDOW_BYTES;
constexpr uint64_t WINDOW_LANES = 0x0001000100010001;
static_assert(2 * CMP_WINDOW_BYTES - 1 <= 0xFFFF);

inline unsigned WindowBack(uint64_t links, unsigned i) {
    return unsigned(links >> 16 * i) & 0xFFFF;
}

struct Compressor {
    const uint8_t* src;
    uint32_t srcBytes;
    const uint8_t* old;
    uint32_t oldBytes;
    bool delta;
    CmpBitWriter* writer;
    const uint32_t* byteHash;  // the byte hash's table; hashes sum its words

    CHeads* head;       // window chains: newest position of each hash
    uint64_t* links;    // by position mod window
    // Old-source chains: of a small old source, the newest position of each
    // hash and the previous position of the same hash (-1 ends them); of a
    // large one, positions by hash, newest first, hash h's from
    // oldStarts[h] up to oldStarts[h + 1].
    CHeads* oldHead;
    int32_t* oldChain;
    uint32_t* oldStarts;
    uint32_t* oldRuns;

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

inline unsigned WindowHash(const uint32_t* t, const uint8_t* p) {
    return (t[p[0]] + t[p[1]] + t[p[2]]) & WINDOW_HASH_MASK;
}

inline unsigned OldHash(const uint32_t* t, const uint8_t* p) {
    uint32_t h = 0;
    for (unsigned i = 0; i < 6; ++i)
        h += t[p[i]];
    return h & (OLD_HASH_SLOTS - 1);
}

inline void WindowInsert(Compressor& c, uint32_t p) {
    if (p + 3 >= c.srcBytes)  // the last three positions stay out
        return;
    unsigned h = WindowHash(c.byteHash, c.src + p);
    const int64_t previous = c.head->Push(h, int32_t(p));
    const int64_t back = int64_t(p) - previous;
    if (back >= CMP_WINDOW_BYTES) {
        // Outside every later window, and its entry may be another's now.
        c.links[p & WINDOW_MASK] = WINDOW_FAR * WINDOW_LANES;
        return;
    }
    uint64_t links = (c.links[previous & WINDOW_MASK] << 16) + uint64_t(back) * WINDOW_LANES;
    // A sum at or past the window's size is past every later window.
    const uint64_t far = links & (WINDOW_FAR * WINDOW_LANES);
    c.links[p & WINDOW_MASK] = links & ~(far - (far >> 15));
}

// Longest window match at p (3 bytes or more) when longer than floor, or 0;
// sets *distanceMinus1. A match of floor bytes or fewer is of no use to the
// caller (the match waiting at p - 1 is that long), so the search only looks
// for longer ones; but whether one longer than 9 bytes was seen decides where
// it stops, so it looks for those until it has seen one.
unsigned WindowSearch(const Compressor& c, uint32_t p, unsigned floor, uint32_t* distanceMinus1) {
    const uint8_t* s = c.src;
    unsigned best = floor ? std::min(floor, 9u) : WINDOW_MIN - 1;
    if (p + best >= c.srcBytes)
        return 0;
    const unsigned limit = std::min<uint32_t>(WINDOW_MAX, c.srcBytes - p);
    if (floor >= limit)
        return 0;
    const int32_t oldest = int32_t(p) - int32_t(CMP_WINDOW_BYTES);
    const uint8_t* const at = s + p;
    int32_t anchor = c.head->Get(WindowHash(c.byteHash, at));
    if (anchor < oldest)
        return 0;
    // A candidate lies before p, so its byte at best is inside the source
    // whenever p's is; it must match there to be longer, which rules most
    // out with one compare.
    uint8_t next = at[best];
    const uint16_t first2 = uint16_t(at[0] | at[1] << 8);
    // With 8 bytes readable at p, they are readable at every candidate.
    const bool wide = p + 8 <= c.srcBytes;
    const uint64_t at8 = wide ? ByteLoadLe64(at) : 0;
    // The search stops before candidate 256, and before candidates 64, 128
    // and 192 once it holds a match longer than 9 bytes: left counts down
    // to the next of these.
    static_assert(MAX_CANDIDATES == 4 * 64 - 1);
    unsigned left = 64;
    unsigned checks = 0;
    // Looks at the next candidate; false once the search ends. Called from
    // five places but kept inline: as a call, best, next and the counters
    // would live in memory and each candidate would cost twice as much.
    auto visit = [&](int32_t cand) __attribute__((always_inline)) {
        if (--left == 0) {
            if (best > 9 || ++checks == 4)
                return false;
            left = 64;
        }
        const uint8_t* q = s + cand;
        unsigned length;
        if (best < 8 && wide) {
            // The length itself, up to 8, costs no more than the test and
            // only a longer match branches.
            const uint64_t differ = ByteLoadLe64(q) ^ at8;
            length = differ ? unsigned(__builtin_ctzll(differ)) / 8 : 8;
            if (length <= best)
                return true;
            if (length == 8)
                length += MatchLength(q + 8, at + 8, limit - 8);
        } else {
            if (q[best] != next || uint16_t(q[0] | q[1] << 8) != first2 || q[2] != at[2])
                return true;
            length = MatchLength(q, at, limit);
        }
        if (length > best) {
            best = length;
            *distanceMinus1 = p - uint32_t(cand) - 1;
            if (best == WINDOW_MAX || p + best >= c.srcBytes)
                return false;
            if (best > 9 && best < floor)
                best = floor;
            next = at[best];
        }
        return true;
    };
    const unsigned result = std::max(floor, WINDOW_MIN - 1);
    if (!visit(anchor))
        return best > result ? best : 0;
    for (;;) {
        // The last of an entry's candidates leads on.
        const uint64_t links = c.links[anchor & WINDOW_MASK];
        int32_t cand = anchor - int32_t(WindowBack(links, 0));
        if (cand < oldest || !visit(cand))
            break;
        cand = anchor - int32_t(WindowBack(links, 1));
        if (cand < oldest || !visit(cand))
            break;
        cand = anchor - int32_t(WindowBack(links, 2));
        if (cand < oldest || !visit(cand))
            break;
        anchor -= int32_t(WindowBack(links, 3));
        if (anchor < oldest || !visit(anchor))
            break;
    }
    return best > result ? best : 0;
}

// The old-source chains. A small old source links each position to the
// previous one of its hash. A large one is known whole, so its chains are
// built at once as runs: the positions of each hash newest first, one run
// after another, counted out by hash over a table of every hash (taken
// from a sixteenth as many positions as hashes on, where the chains' heads
// would fill a table of every hash too). A search then reads its
// candidates in a row instead of following links through the whole old
// source. The set-up is proportional to the old source.
bool OldChainsAreRuns(uint32_t count) {
    return count >= OLD_HASH_SLOTS / 16;
}

void BuildOldChains(Compressor& c, uint32_t count) {
    if (!OldChainsAreRuns(count)) {
        c.oldChain = static_cast<int32_t*>(MEMALLOC(size_t(count) * sizeof(int32_t) + 1, 0));
        for (uint32_t i = 0; i < count; ++i)
            c.oldChain[i] = c.oldHead->Push(OldHash(c.byteHash, c.old + i), int32_t(i));
        return;
    }
    c.oldRuns = static_cast<uint32_t*>(MEMALLOC(size_t(count) * sizeof(uint32_t), 0));
    c.oldStarts = static_cast<uint32_t*>(MEMALLOC((OLD_HASH_SLOTS + 2) * sizeof(uint32_t), 0));
    uint32_t* const starts = c.oldStarts;
    auto* hashes = static_cast<uint32_t*>(MEMALLOC(size_t(count) * sizeof(uint32_t), 0));
    std::memset(starts, 0, (OLD_HASH_SLOTS + 2) * sizeof(uint32_t));
    for (uint32_t i = 0; i < count; ++i) {
        hashes[i] = OldHash(c.byteHash, c.old + i);
        ++starts[hashes[i] + 2];
    }
    for (unsigned h = 2; h < OLD_HASH_SLOTS + 2; ++h)
        starts[h] += starts[h - 1];
    // starts[h + 1] is where h's run starts; filled newest first, it becomes
    // where the run ends, which is where h + 1's starts.
    for (uint32_t i = count; i--;)
        c.oldRuns[starts[hashes[i] + 1]++] = i;
    MemFree(hashes);
}

// Longest old-source match at t (6 bytes or more) when longer than floor,
// or 0; sets *position. As in the window search, matches of floor bytes or
// fewer are of no use, and the search looks for one over 12 bytes (which
// decides where it stops) until it has seen one.
template <bool RUNS>
unsigned OldSearch(const Compressor& c, uint32_t t, unsigned floor, uint32_t* position) {
    unsigned best = floor ? std::max(OLD_MIN - 1, std::min(floor, 12u)) : OLD_MIN - 1;
    if (t + best >= c.srcBytes || floor >= c.srcBytes - t)
        return 0;
    const uint8_t* s = c.src + t;
    const uint32_t skipFrom = std::min(c.oldBytes, c.srcBytes);
    const unsigned h = OldHash(c.byteHash, s);
    // The newest candidate and, with RUNS, the end of its run.
    uint32_t cand, end = 0;
    if (RUNS) {
        cand = c.oldStarts[h];
        end = c.oldStarts[h + 1];
        // Positions past INT32_MAX end a chain; a run holds its newest first.
        if (cand == end || c.oldRuns[cand] > uint32_t(INT32_MAX))
            return 0;
    } else {
        const int32_t head = c.oldHead->Get(h);
        if (head < 0)
            return 0;
        cand = uint32_t(head);
    }
    for (unsigned n = 1;; ++n) {
        if (n == 64 || n == 128 || n == 192) {
            if (best > 12)
                break;
        } else if (n > MAX_CANDIDATES) {
            break;
        }
        const uint32_t i = RUNS ? c.oldRuns[cand] : cand;
        const uint8_t* o = c.old + i;
        if (i + best < skipFrom && o[best] == s[best] && std::memcmp(o, s, OLD_MIN) == 0) {
            unsigned limit = std::min({OLD_MAX, c.oldBytes - i, c.srcBytes - t});
            unsigned length = MatchLength(o, s, limit);
            if (length > best) {
                best = length;
                *position = i;
                if (best == OLD_MAX || t + best >= c.srcBytes)
                    break;
                if (best > 12 && best < floor)
                    best = floor;
            }
        }
        if (RUNS) {
            if (++cand == end)
                break;
        } else {
            const int32_t next = c.oldChain[cand];
            if (next < 0)
                break;
            cand = uint32_t(next);
        }
    }
    return best > std::max(floor, OLD_MIN - 1) ? best : 0;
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
        unsigned h = WindowSearch(c, p, pending, &dist);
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
        const unsigned floor = pendingKind != NONE ? pending : 0;
        unsigned w = WindowSearch(c, t, floor, &dist);
        unsigned f = c.oldRuns ? OldSearch<true>(c, t, floor, &oldPos) : OldSearch<false>(c, t, floor, &oldPos);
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
    c.byteHash = HashGetByteTable();

    const size_t blockSymbols = std::min(BLOCK_MAX_SYMBOLS, sourceBytes);
    CHeads heads(CMP_WINDOW_BYTES, WINDOW_EMPTY, sourceBytes);
    c.head = &heads;
    // Positions mod the window index the chain; a smaller source needs no more.
    c.links = static_cast<uint64_t*>(
        MEMALLOC(std::min(CMP_WINDOW_BYTES, sourceBytes) * sizeof(uint64_t), 0));
    c.symbols = static_cast<uint16_t*>(MEMALLOC(blockSymbols * sizeof(uint16_t), 0));
    c.distances = static_cast<uint16_t*>(MEMALLOC(blockSymbols * sizeof(uint16_t), 0));

    writer.Write(c.delta ? 1 : 0, 4);
    if (c.delta) {
        c.offsets = static_cast<int32_t*>(MEMALLOC(blockSymbols * sizeof(int32_t), 0));
        const uint32_t count = c.oldBytes > OLD_MIN ? c.oldBytes - OLD_MIN : 0;
        CHeads oldHeads(OLD_HASH_SLOTS, -1, OldChainsAreRuns(count) ? 0 : count);
        c.oldHead = &oldHeads;
        BuildOldChains(c, count);
        CompressDelta(c);
        MemFree(c.oldStarts);
        MemFree(c.oldRuns);
        MemFree(c.oldChain);
        MemFree(c.offsets);
    } else {
        CompressPlain(c);
    }
    writer.Flush();
    MemFree(c.distances);
    MemFree(c.symbols);
    MemFree(c.links);

    *outputBytes = writer.BytesWritten();
    if (writer.Overflowed() || *outputBytes + 4 > sourceBytes) {
        MemCopy(out, sourceData, sourceBytes);
        *outputBytes = sourceBytes;
    }
    ASSERT(*outputBytes <= sourceBytes);
}
