#include "net/msg/msgconn.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "base/crypt/bignum.h"
#include "base/crypt/crypt.h"
#include "base/crypt/cryptsettings.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/socket.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "base/rtl/str.h"
#include "net/gamelib/gmrandom.h"
#include "net/msg/msgint.h"
#include "net/msg/msgqueue.h"

namespace {

constexpr uint8_t CTRL_CLIENT_PUBLIC = 0;
constexpr uint8_t CTRL_SERVER_KEY = 1;
constexpr uint8_t CTRL_SERVER_CODE = 2;
constexpr uint32_t CTRL_KEY_BYTES = 22;
constexpr uint32_t CTRL_CODE_MIN_BYTES = 6;
constexpr uint32_t DH_VALUE_BYTES = 64;
constexpr uint32_t DH_DIGITS = DH_VALUE_BYTES / 4;
constexpr uint32_t DH_EXPONENT_BITS = 512;
constexpr uint32_t ID_FLAG = 0x8000;
constexpr uint32_t DECRYPT_CHUNK_BYTES = 4096;

// The build's parameter record, assembled once from the settings.
struct DhParams {
    uint8_t bytes[MSGCONN_DH_PARAM_BYTES];
    DhParams() {
        ByteStoreLe32(bytes, MSG_DH_VERSION);
        ByteStoreLe32(bytes + 4, MSG_DH_GENERATOR);
        for (uint32_t i = 0; i < DH_DIGITS; ++i) {
            ByteStoreLe32(bytes + 8 + 4 * i, MSG_DH_PRIME_DIGITS[i]);
            ByteStoreLe32(bytes + 8 + DH_VALUE_BYTES + 4 * i, MSG_DH_SERVER_PUBLIC_DIGITS[i]);
        }
    }
};

[[noreturn]] void MsgDefError(uint32_t header, const char* file, int line) {
    char text[32];
    StrPrintfA(text, sizeof text, "MsgDefErr: %u", header & 0x7FFF);
    ErrAssert(text, file, line);
}

#define MSGDEF_CHECK(cond, header) ((cond) ? (void)0 : MsgDefError((header), __FILE__, __LINE__))

// The mixed key of both directions: the 20 bytes through the key-mixing
// step, then the RC4 key schedule.
void MsgCryptInit(Rc4State* state, const uint8_t* key, uint32_t bytes) {
    ASSERT_TEXT(bytes <= MSGCONN_SEED_BYTES, "init");
    uint8_t padded[MSGCONN_SEED_BYTES] = {};
    std::memcpy(padded, key, bytes);
    CArray<uint8_t> mixed;
    CryptMakeKeyBytes(CRYPT_ALG_RC4, sizeof padded, padded, &mixed);
    Rc4Init(state, mixed.Count(), mixed.Ptr());
    MemZero(mixed.Ptr(), mixed.Count());
    MemZero(padded, sizeof padded);
}

void MsgConnWrite(MsgConn* mc, const void* data, uint32_t bytes) {
    if (mc->socket)
        SocketSend(mc->socket, data, bytes);
    else if (mc->write)
        mc->write(mc->writeUser, data, bytes);
}

// Copies a field's few bytes without a call: two overlapping moves cover
// any length up to twice their width. Longer runs go to memcpy.
inline void MsgCopy(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n >= 8) {
        if (n <= 16) {
            const uint64_t a = ByteLoadLe64(src), b = ByteLoadLe64(src + n - 8);
            ByteStoreLe64(dst, a);
            ByteStoreLe64(dst + n - 8, b);
        } else if (n <= 32) {
            uint8_t a[16], b[16];
            std::memcpy(a, src, 16);
            std::memcpy(b, src + n - 16, 16);
            std::memcpy(dst, a, 16);
            std::memcpy(dst + n - 16, b, 16);
        } else {
            std::memcpy(dst, src, n);
        }
    } else if (n >= 4) {
        const uint32_t a = ByteLoadLe32(src), b = ByteLoadLe32(src + n - 4);
        ByteStoreLe32(dst, a);
        ByteStoreLe32(dst + n - 4, b);
    } else if (n) {
        const uint8_t a = src[0], b = src[n >> 1], c = src[n - 1];
        dst[0] = a;
        dst[n >> 1] = b;
        dst[n - 1] = c;
    }
}

// ---- sending ---------------------------------------------------------------

// The fields of a message sent as argument words, pointers standing for
// byte fields and strings. Records go through the definition's plan
// (MsgConnSendRecord); the login server's few requests come this way.
class CArgsSource {
public:
    CArgsSource(const uintptr_t* words, uint32_t count, uint32_t header)
        : m_words(words), m_count(count), m_header(header) {}

    uintptr_t Take() {
        MSGDEF_CHECK(m_pos < m_count, m_header);
        return m_words[m_pos++];
    }
    uint32_t Word() { return uint32_t(Take()); }
    const uint8_t* Bytes(uint32_t) { return Pointer(); }
    const uint8_t* VarBytes(uint32_t bytes, uint32_t) {
        const uint8_t* p = Pointer();
        ASSERT(p || !bytes);
        return p;
    }
    const uint8_t* String(uint32_t, uint32_t* length) {
        const char16_t* str = reinterpret_cast<const char16_t*>(Take());
        ASSERT(str);
        *length = uint32_t(StrLen(str));
        // The units are read through the byte helpers like a record's.
        return reinterpret_cast<const uint8_t*>(str);
    }
    void Finish() { MSGDEF_CHECK(m_pos == m_count, m_header); }

private:
    const uint8_t* Pointer() {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(Take());
        return p;
    }
    const uintptr_t* m_words;
    uint32_t m_count;
    uint32_t m_pos = 1;  // past the id
    uint32_t m_header;
};

// Writes the fields of cmds[first, last) once from the argument words.
void EncodeFields(const MsgDef* cmds, uint32_t first, uint32_t last, CArgsSource* src,
                  CByteWriter* out, uint32_t* varBytes, uint32_t* varRoom) {
    for (uint32_t i = first; i < last; ++i) {
        const MsgDef* cmd = &cmds[i];
        const uint32_t count = MSG_FIELD_COUNT_GET(*cmd);
        switch (MSG_FIELD_TYPE_GET(*cmd)) {
        case MSG_FIELD_WORD:
        case MSG_FIELD_FLOAT:
            out->U32(src->Word());
            break;
        case MSG_FIELD_VEC2:
            for (int k = 0; k < 2; ++k)
                out->U32(src->Word());
            break;
        case MSG_FIELD_VEC3:
            for (int k = 0; k < 3; ++k)
                out->U32(src->Word());
            break;
        case MSG_FIELD_INT:
        case MSG_FIELD_INT_ALT: {
            const uint32_t value = src->Word();
            for (uint32_t k = 0; k < count; ++k)
                out->U8(uint8_t(value >> (8 * k)));
            break;
        }
        case MSG_FIELD_BYTES:
        case MSG_FIELD_BYTES_ALT:
            out->Write(src->Bytes(count), count);
            break;
        case MSG_FIELD_COUNT: {
            const uint32_t varCount = src->Word();
            const uint32_t maxVarBytes = count;
            ASSERT_TEXT(varCount <= maxVarBytes, "varBytes <= maxVarBytes");
            out->U16(uint16_t(varCount));
            *varBytes = varCount << MSG_FIELD_INDEX_GET(*cmd);
            *varRoom = count << MSG_FIELD_INDEX_GET(*cmd);
            break;
        }
        case MSG_FIELD_VAR_BYTES:
        case MSG_FIELD_VAR_BYTES_ALT:
            out->Write(src->VarBytes(*varBytes, *varRoom), *varBytes);
            *varBytes = *varRoom = 0;
            break;
        case MSG_FIELD_STRING: {
            uint32_t strLen;
            const uint8_t* units = src->String(count, &strLen);
            ASSERT_TEXT(strLen < MSG_FIELD_COUNT_GET(*cmd), "strLen < MSG_FIELD_COUNT_GET(*cmd)");
            out->U16(uint16_t(strLen));
            out->Write(units, 2 * strLen);
            break;
        }
        case MSG_FIELD_STRUCT: {
            const uint32_t structCount = src->Word();
            ASSERT_TEXT(structCount <= MSG_FIELD_COUNT_GET(*cmd),
                        "structCount <= MSG_FIELD_COUNT_GET(*cmd)");
            out->U8(uint8_t(structCount));
            for (uint32_t item = 0; item < structCount; ++item)
                EncodeFields(cmds, i + 1, last, src, out, varBytes, varRoom);
            return;  // the items were the rest of the definition
        }
        default:
            ASSERT_SWITCH(*cmd);
        }
    }
}

// The u16 id of the next message: bit 15 unless this one was asked plain.
uint16_t MsgConnTakeHeader(MsgConn* mc, uint32_t id) {
    const uint32_t header = (id & 0xFFFF) | mc->idFlag;
    mc->idFlag = ID_FLAG;
    return uint16_t(header);
}

// Encrypts and writes the first n bytes of the send buffer and moves the
// rest to its start.
void MsgConnFlushBytes(MsgConn* mc, uint32_t n) {
    ASSERT(n <= MSGCONN_SEND_BUFFER_BYTES && n <= mc->sendBytes);
    uint8_t cipher[MSGCONN_SEND_BUFFER_BYTES];
    Rc4Process(&mc->sendCrypt, n, mc->sendBuffer, cipher);
    mc->sendBytes -= n;
    std::memmove(mc->sendBuffer, mc->sendBuffer + n, mc->sendBytes);
    if (n)
        MsgConnWrite(mc, cipher, n);
    MsgPerfCountBlock(1, n);
}

// A message of n bytes was written after the bytes waiting: every full
// segment goes out, so a message may be split across two flushes, and the
// connection is listed with its queue.
void MsgConnSent(MsgConn* mc, uint32_t n) {
    mc->sendBytes += n;
    while (mc->sendBytes >= MSGCONN_SEND_BUFFER_BYTES)
        MsgConnFlushBytes(mc, MSGCONN_SEND_BUFFER_BYTES);
    if (mc->queue)
        MsgQueueListConn(mc->queue, mc);
}

void MsgConnSendArgsFrom(MsgConn* mc, uint32_t id, CArgsSource* src) {
    const MsgSendEntry* entry = MsgChannelGetSendDef(mc->channel, id);
    // A wire message is never longer than its record, which the channel
    // bounded when it registered the definition.
    CByteWriter out(mc->sendBuffer + mc->sendBytes, MSG_MAX_BUFFER_SIZE);
    out.U16(MsgConnTakeHeader(mc, id));
    uint32_t varBytes = 0, varRoom = 0;
    EncodeFields(entry->cmds, 1, entry->count, src, &out, &varBytes, &varRoom);
    src->Finish();
    ASSERT(!out.Error());
    MsgConnSent(mc, uint32_t(out.Offset()));
}

// Copies a record's string of at most `chars` units up to its first zero
// unit to out and returns its units. Eight units (on x86-64) or four a
// load, each load stored whole (up to 14 bytes past the string, which the
// send buffer's slack holds), and only loads inside the string's room; a
// lane's top flag marks the first zero unit (borrows only flag lanes above
// a zero one).
uint32_t MsgStringCopy(uint8_t* out, const uint8_t* p, uint32_t chars) {
    uint32_t n = 0;
#if defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    for (; n + 8 <= chars; n += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n), x);
        const uint32_t mask = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(x, zero)));
        if (mask)
            return n + uint32_t(std::countr_zero(mask)) / 2;
    }
#endif
    for (; n + 4 <= chars; n += 4) {
        const uint64_t x = ByteLoadLe64(p + 2 * n);
        ByteStoreLe64(out + 2 * n, x);
        const uint64_t zero = (x - 0x0001000100010001ull) & ~x & 0x8000800080008000ull;
        if (zero)
            return n + uint32_t(std::countr_zero(zero)) / 16;
    }
    for (; n < chars; ++n) {
        const uint16_t unit = ByteLoadLe16(p + 2 * n);
        if (!unit)
            break;
        ByteStoreLe16(out + 2 * n, unit);
    }
    return n;
}

// Writes the wire bytes of a range of segments from *rec at out and
// returns the end; *rec moves past their record bytes.
inline uint8_t* EncodeSegments(const MsgPlan* plan, MsgSegmentRange range, const uint8_t** rec,
                               uint8_t* out) {
    const uint8_t* r = *rec;
    const MsgSegment* seg = plan->segments.Ptr() + range.first;
    for (const MsgSegment* end = seg + range.count; seg != end; ++seg) {
        const uint32_t wire = seg->wire, gap = seg->gap;
        MsgCopy(out, r, wire);
        out += wire;
        r += wire + gap;
    }
    *rec = r;
    return out;
}

// Writes the wire form of the record's fields of steps [first, last) at
// out and returns the end; *rec moves past their record bytes. The record's
// size was checked against the plan before, and out has room for the
// plan's longest message.
[[gnu::always_inline]] inline uint8_t* EncodeSteps(const MsgPlan* plan, uint32_t first, uint32_t last, const uint8_t** rec,
                     uint8_t* out) {
    const uint8_t* r = *rec;
    const MsgStep* step = plan->steps.Ptr() + first;
    const MsgStep* stop = plan->steps.Ptr() + last;
    for (; step != stop; ++step) {
        switch (step->op) {
        case MSG_STEP_FIXED: {
            if (step->segCount == 1) {
                MsgCopy(out, r, step->wire);
                out += step->wire;
                r += step->record;
                break;
            }
            const MsgSegment* seg = plan->segments.Ptr() + step->segFirst;
            for (uint32_t k = 0; k < step->segCount; ++k, ++seg) {
                MsgCopy(out, r, seg->wire);
                out += seg->wire;
                r += seg->wire + seg->gap;
            }
            break;
        }
        case MSG_STEP_VAR: {
            const uint32_t n = ByteLoadLe32(r);
            ASSERT_TEXT(n <= step->max, "varBytes <= maxVarBytes");
            const uint32_t bytes = n << step->shift;
            ByteStoreLe16(out, uint16_t(n));
            std::memcpy(out + 2, r + 4, bytes);
            out += 2 + bytes;
            r += step->record;
            break;
        }
        case MSG_STEP_STRING: {
            const uint32_t n = MsgStringCopy(out + 2, r, step->max);
            ASSERT_TEXT(n < step->max, "strLen < MSG_FIELD_COUNT_GET(*cmd)");
            ByteStoreLe16(out, uint16_t(n));
            out += 2 + 2 * n;
            r += step->record;
            break;
        }
        case MSG_STEP_STRUCT:
            ASSERT(false);  // items are walked by the caller
        }
    }
    *rec = r;
    return out;
}

// Writes the wire form of a checked record at out; returns its bytes.
[[gnu::always_inline]] inline uint32_t EncodeRecord(const MsgPlan* plan, uint32_t items,
                                                    const uint8_t* rec, uint8_t* out,
                                                    uint16_t header) {
    ByteStoreLe16(out, header);
    const uint8_t* r = rec + 4;
    uint8_t* o = EncodeSteps(plan, 0, plan->structStep, &r, out + 2);
    if (plan->HasItems()) {
        *o++ = uint8_t(items);
        r += 4;
        if (plan->itemsWhole) {
            MsgCopy(o, r, items * plan->itemWire);
            o += items * plan->itemWire;
        } else if (plan->fixedItems && items) {
            o = EncodeSegments(plan, plan->itemFirst, &r, o);
            if (plan->itemSteady.count == 1) {
                // The usual item: one copy and one gap, the same each time.
                const MsgSegment seg = plan->segments[plan->itemSteady.first];
                for (uint32_t k = 1; k < items; ++k) {
                    MsgCopy(o, r, seg.wire);
                    o += seg.wire;
                    r += seg.wire + seg.gap;
                }
            } else {
                for (uint32_t k = 1; k < items; ++k)
                    o = EncodeSegments(plan, plan->itemSteady, &r, o);
            }
            o = EncodeSegments(plan, plan->itemLast, &r, o);
        } else {
            const uint32_t itemStep = plan->structStep + 1, stepCount = plan->steps.Count();
            for (uint32_t k = 0; k < items; ++k)
                o = EncodeSteps(plan, itemStep, stepCount, &r, o);
        }
    }
    return uint32_t(o - out);
}

// Sends a record through its definition's plan: the record's size is
// checked once against the plan, and the message is written straight into
// the send buffer.
[[gnu::noinline]] void MsgConnSendPlanned(MsgConn* mc, const MsgPlan* plan, uint32_t id,
                                          const uint8_t* rec, uint32_t bytes) {
    uint32_t items = 0;
    if (!plan->HasItems()) {
        MSGDEF_CHECK(bytes == plan->headBytes, id);
    } else {
        // The record holds room for the most items; with none the message
        // ends at the count, and whatever room the sender's record has
        // after it is not looked at.
        MSGDEF_CHECK(bytes >= plan->headBytes, id);
        items = ByteLoadLe32(rec + plan->headBytes - 4);
        const uint32_t maxItems = plan->maxItems;
        ASSERT_TEXT(items <= maxItems, "structCount <= MSG_FIELD_COUNT_GET(*cmd)");
        if (items)
            MSGDEF_CHECK(bytes - plan->headBytes == maxItems * plan->itemBytes, id);
    }
    MsgConnSent(mc, EncodeRecord(plan, items, rec, mc->sendBuffer + mc->sendBytes,
                                 MsgConnTakeHeader(mc, id)));
}

// A plan of one fixed run is one copy; the rest walk their plans.
inline void MsgConnSendRecord(MsgConn* mc, const uint8_t* rec, uint32_t bytes) {
    const uint32_t id = ByteLoadLe32(rec);
    const MsgPlan* plan = id < mc->sendPlans.count ? mc->sendPlans.plans[id] : nullptr;
    if (!plan) {
        MsgChannelGetSendDef(mc->channel, id);  // asserts on an id without a definition
        ASSERT(plan);
    }
    if (const uint32_t wire = plan->simpleWire) {
        MSGDEF_CHECK(bytes == plan->headBytes, id);
        uint8_t* out = mc->sendBuffer + mc->sendBytes;
        ByteStoreLe16(out, MsgConnTakeHeader(mc, id));
        MsgCopy(out + 2, rec + 4, wire);
        MsgConnSent(mc, 2 + wire);
        return;
    }
    MsgConnSendPlanned(mc, plan, id, rec, bytes);
}

// ---- receiving -------------------------------------------------------------

enum FieldResult { FIELD_DONE, FIELD_MORE, FIELD_BROKEN, FIELD_LAST };

// What a server's bad count is logged as, by either decoder.
void MsgLogCountBeyond(uint32_t id, uint32_t n, uint32_t max) {
    LogMsg(2, "MsgConn: message %u counts %u elements, at most %u", id, n, max);
}
void MsgLogStringBeyond(uint32_t id, uint32_t n, uint32_t chars) {
    LogMsg(2, "MsgConn: message %u has a string of %u units, room for %u", id, n, chars - 1);
}
void MsgLogItemsBeyond(uint32_t id, uint32_t n, uint32_t max) {
    LogMsg(2, "MsgConn: message %u has %u items, at most %u", id, n, max);
}

// ---- decoding a message that lies whole in the block

// Zeroes a segment's gap, the high bytes of a short integer (at most 3, as
// the plan was compiled), by one word store: what it writes past the gap
// belongs to the fields after it, which are written later, or to the
// record's 3 bytes of slack.
inline void ZeroGap(uint8_t* r, uint32_t gap) {
    if (gap)
        ByteStoreLe32(r, 0);
}

enum WholeResult { WHOLE_DONE, WHOLE_SHORT, WHOLE_BROKEN };

// Zeroes the room of a variable field or string from `from` to `to`; the
// record is zero from `clean` on already.
inline void ZeroRoomUpTo(uint8_t* from, const uint8_t* to, const uint8_t* clean) {
    const uint8_t* stop = to < clean ? to : clean;
    if (stop > from)
        std::memset(from, 0, size_t(stop - from));
}

// Decodes steps [first, last) from *in into *rec; both move past what was
// used, and *data past the last byte that may not be zero. Every count is
// checked against its step before it is used, and every read against the
// block's end; SHORT when the block ends first. The record was sized for
// the channel's largest definition, which holds every step's record bytes.
// The room of a variable field or string past what arrived is zeroed, so a
// handler never sees an older message there; the record is zero from
// `clean` on, so only the room before that is written.
[[gnu::always_inline]] inline WholeResult DecodeSteps(const MsgPlan* plan, uint32_t first,
                                                      uint32_t last, uint32_t id,
                                                      const uint8_t** in, const uint8_t* end,
                                                      uint8_t** rec, const uint8_t* clean,
                                                      uint8_t** data) {
    const uint8_t* p = *in;
    uint8_t* r = *rec;
    uint8_t* d = *data;
    const MsgStep* step = plan->steps.Ptr() + first;
    const MsgStep* stop = plan->steps.Ptr() + last;
    for (; step != stop; ++step) {
        switch (step->op) {
        case MSG_STEP_FIXED: {
            if (uint32_t(end - p) < step->wire)
                return WHOLE_SHORT;
            if (step->segCount == 1) {
                MsgCopy(r, p, step->wire);
                p += step->wire;
                ZeroGap(r + step->wire, step->record - step->wire);
                r += step->record;
                d = r;
                break;
            }
            const MsgSegment* seg = plan->segments.Ptr() + step->segFirst;
            for (uint32_t k = 0; k < step->segCount; ++k, ++seg) {
                MsgCopy(r, p, seg->wire);
                p += seg->wire;
                r += seg->wire;
                ZeroGap(r, seg->gap);
                r += seg->gap;
            }
            d = r;
            break;
        }
        case MSG_STEP_VAR: {
            if (end - p < 2)
                return WHOLE_SHORT;
            const uint32_t n = ByteLoadLe16(p);
            if (n > step->max) {
                MsgLogCountBeyond(id, n, step->max);
                return WHOLE_BROKEN;
            }
            const uint32_t bytes = n << step->shift;
            if (uint32_t(end - p) - 2 < bytes)
                return WHOLE_SHORT;
            ByteStoreLe32(r, n);
            std::memcpy(r + 4, p + 2, bytes);
            d = r + 4 + bytes;
            ZeroRoomUpTo(d, r + step->record, clean);
            p += 2 + bytes;
            r += step->record;
            break;
        }
        case MSG_STEP_STRING: {
            if (end - p < 2)
                return WHOLE_SHORT;
            const uint32_t n = ByteLoadLe16(p);
            if (n >= step->max) {
                MsgLogStringBeyond(id, n, step->max);
                return WHOLE_BROKEN;
            }
            if (uint32_t(end - p) - 2 < 2 * n)
                return WHOLE_SHORT;
            std::memcpy(r, p + 2, 2 * n);
            // The terminator and the room after it.
            d = r + 2 * n;
            ZeroRoomUpTo(d, r + step->record, clean);
            p += 2 + 2 * n;
            r += step->record;
            break;
        }
        case MSG_STEP_STRUCT:
            ASSERT(false);  // items are walked by the caller
        }
    }
    *in = p;
    *rec = r;
    *data = d;
    return WHOLE_DONE;
}

// Copies the wire bytes of a range of segments from *in into the record at
// *rec, zeroing the high bytes of short integers; the caller checked that
// the block holds them.
inline void DecodeSegments(const MsgPlan* plan, MsgSegmentRange range, const uint8_t** in,
                           uint8_t** rec) {
    const uint8_t* p = *in;
    uint8_t* r = *rec;
    const MsgSegment* seg = plan->segments.Ptr() + range.first;
    for (const MsgSegment* end = seg + range.count; seg != end; ++seg) {
        const uint32_t wire = seg->wire, gap = seg->gap;
        MsgCopy(r, p, wire);
        p += wire;
        r += wire;
        ZeroGap(r, gap);
        r += gap;
    }
    *in = p;
    *rec = r;
}

// Decodes the fields of a message whose id (already in the record) was
// read, when the block holds all of it; *in moves past it only then.
// *clean is the record offset from which it is zero, before and after.
[[gnu::always_inline]] inline WholeResult DecodeWhole(const MsgPlan* plan, uint32_t id,
                                                      const uint8_t** in, const uint8_t* end,
                                                      uint8_t* record, uint32_t* clean) {
    const uint8_t* p = *in;
    uint8_t* r = record + 4;
    const uint8_t* cleanAt = record + *clean;
    if (const uint32_t wire = plan->simpleWire) {
        if (uint32_t(end - p) < wire)
            return WHOLE_SHORT;
        MsgCopy(r, p, wire);
        ZeroGap(r + wire, plan->headBytes - 4 - wire);
        r += plan->headBytes - 4;
        if (r >= cleanAt)
            *clean = uint32_t(r - record);
        *in = p + wire;
        return WHOLE_DONE;
    }
    uint8_t* d = r;
    WholeResult result = DecodeSteps(plan, 0, plan->structStep, id, &p, end, &r, cleanAt, &d);
    if (result != WHOLE_DONE)
        return result;
    if (plan->HasItems()) {
        if (p == end)
            return WHOLE_SHORT;
        const uint32_t items = *p++;
        const uint32_t maxItems = plan->maxItems;
        if (items > maxItems) {
            MsgLogItemsBeyond(id, items, maxItems);
            return WHOLE_BROKEN;
        }
        ByteStoreLe32(r, items);
        r += 4;
        d = r;
        if (plan->fixedItems) {
            // All the items at once: their wire bytes are known now.
            if (uint32_t(end - p) / plan->itemWire < items)
                return WHOLE_SHORT;
            if (plan->itemsWhole) {
                MsgCopy(r, p, items * plan->itemWire);
                p += items * plan->itemWire;
                r += items * plan->itemWire;
            } else if (items) {
                DecodeSegments(plan, plan->itemFirst, &p, &r);
                if (plan->itemSteady.count == 1) {
                    // The usual item: one copy and one gap, the same each time.
                    const MsgSegment seg = plan->segments[plan->itemSteady.first];
                    for (uint32_t k = 1; k < items; ++k) {
                        MsgCopy(r, p, seg.wire);
                        p += seg.wire;
                        r += seg.wire;
                        ZeroGap(r, seg.gap);
                        r += seg.gap;
                    }
                } else {
                    for (uint32_t k = 1; k < items; ++k)
                        DecodeSegments(plan, plan->itemSteady, &p, &r);
                }
                DecodeSegments(plan, plan->itemLast, &p, &r);
            }
            d = r;
        } else {
            const uint32_t itemStep = plan->structStep + 1, stepCount = plan->steps.Count();
            for (uint32_t k = 0; k < items; ++k) {
                result = DecodeSteps(plan, itemStep, stepCount, id, &p, end, &r, cleanAt, &d);
                if (result != WHOLE_DONE)
                    return result;
            }
        }
    }
    // Past the message the record is as it was: zero from *clean on. Where
    // the message reaches that far, its own zeroed room and gaps after its
    // last data are zero too.
    if (r >= cleanAt)
        *clean = uint32_t(d - record);
    *in = p;
    return WHOLE_DONE;
}

// ---- decoding a message across blocks, resumable at any byte

class CDecoder {
public:
    CDecoder(MsgConn* mc, const uint8_t* data, const uint8_t* end)
        : m_mc(mc), m_p(data), m_end(end) {}

    bool Empty() const { return m_p == m_end; }
    const uint8_t* Pos() const { return m_p; }
    const uint8_t* End() const { return m_end; }
    void SetPos(const uint8_t* p) { m_p = p; }

    // Gathers an n-byte little-endian scalar across blocks.
    bool Scalar(uint32_t n, uint32_t* value) {
        // Whole in this block: read in place.
        if (!m_mc->recvScalarBytes && n - 1 < 4 && uint32_t(m_end - m_p) >= n) {
            uint32_t v;
            switch (n) {
            case 4: v = ByteLoadLe32(m_p); break;
            case 2: v = ByteLoadLe16(m_p); break;
            case 3: v = ByteLoadLe16(m_p) | uint32_t(m_p[2]) << 16; break;
            default: v = m_p[0]; break;
            }
            m_p += n;
            *value = v;
            return true;
        }
        while (m_mc->recvScalarBytes < n) {
            if (m_p == m_end)
                return false;
            m_mc->recvScalar[m_mc->recvScalarBytes++] = *m_p++;
        }
        uint32_t v = 0;
        for (uint32_t k = 0; k < n; ++k)
            v |= uint32_t(m_mc->recvScalar[k]) << (8 * k);
        m_mc->recvScalarBytes = 0;
        *value = v;
        return true;
    }

    // Copies the rest of the current byte field into the record.
    bool FieldBytes() {
        MsgConn* mc = m_mc;
        uint32_t want = mc->recvFieldBytes - mc->recvFieldOffset;
        uint32_t have = uint32_t(m_end - m_p);
        uint32_t n = want < have ? want : have;
        RecordCheck(mc->recvPos + mc->recvFieldOffset, n);
        std::memcpy(mc->recvRecord + mc->recvPos + mc->recvFieldOffset, m_p, n);
        m_p += n;
        mc->recvFieldOffset += n;
        return mc->recvFieldOffset == mc->recvFieldBytes;
    }

    void PutWord(uint32_t value) {
        RecordCheck(m_mc->recvPos, 4);
        ByteStoreLe32(m_mc->recvRecord + m_mc->recvPos, value);
        m_mc->recvPos += 4;
    }

    FieldResult Field(uint32_t cmd);

private:
    // The record was sized for the largest definition of the channel, so a
    // write outside it is a fault of this layer, not of the server.
    void RecordCheck(uint32_t at, uint32_t n) const { ASSERT(at <= m_mc->recvBytes && n <= m_mc->recvBytes - at); }
    // The room of the current variable field or string past its first
    // `from` bytes: a handler that reads past the received count sees
    // zeros, never an older message's bytes.
    void ZeroRoom(uint32_t from) {
        MsgConn* mc = m_mc;
        if (from >= mc->recvFieldMaxBytes)
            return;
        RecordCheck(mc->recvPos + from, mc->recvFieldMaxBytes - from);
        std::memset(mc->recvRecord + mc->recvPos + from, 0, mc->recvFieldMaxBytes - from);
    }
    void FieldClear() {
        m_mc->recvFieldOffset = m_mc->recvFieldBytes = m_mc->recvFieldMaxBytes = 0;
    }

    MsgConn* m_mc;
    const uint8_t* m_p;
    const uint8_t* m_end;
};

FieldResult CDecoder::Field(uint32_t cmd) {
    MsgConn* mc = m_mc;
    const uint32_t count = MSG_FIELD_COUNT_GET(cmd);
    const uint32_t id = ByteLoadLe32(mc->recvRecord);
    uint32_t v;
    switch (MSG_FIELD_TYPE_GET(cmd)) {
    case MSG_FIELD_WORD:
    case MSG_FIELD_FLOAT:
    case MSG_FIELD_VEC2:
    case MSG_FIELD_VEC3: {
        const uint32_t kind = MSG_FIELD_TYPE_GET(cmd);
        const uint32_t words = kind == MSG_FIELD_VEC3 ? 3 : kind == MSG_FIELD_VEC2 ? 2 : 1;
        while (mc->recvFieldOffset < words) {
            if (!Scalar(4, &v))
                return FIELD_MORE;
            PutWord(v);
            ++mc->recvFieldOffset;
        }
        mc->recvFieldOffset = 0;
        return FIELD_DONE;
    }
    case MSG_FIELD_INT:
    case MSG_FIELD_INT_ALT:
        if (!Scalar(count, &v))
            return FIELD_MORE;
        PutWord(v);
        return FIELD_DONE;
    case MSG_FIELD_BYTES:
    case MSG_FIELD_BYTES_ALT:
        mc->recvFieldBytes = mc->recvFieldMaxBytes = count;
        if (!FieldBytes())
            return FIELD_MORE;
        mc->recvPos += count;
        FieldClear();
        return FIELD_DONE;
    case MSG_FIELD_COUNT:
        ASSERT_TEXT(!mc->recvFieldBytes, "!mc->recvFieldBytes");
        if (!Scalar(2, &v))
            return FIELD_MORE;
        if (v > count) {
            MsgLogCountBeyond(id, v, count);
            return FIELD_BROKEN;
        }
        PutWord(v);
        mc->recvFieldBytes = v << MSG_FIELD_INDEX_GET(cmd);
        mc->recvFieldMaxBytes = count << MSG_FIELD_INDEX_GET(cmd);
        return FIELD_DONE;
    case MSG_FIELD_VAR_BYTES:
    case MSG_FIELD_VAR_BYTES_ALT:
        if (!FieldBytes())
            return FIELD_MORE;
        ZeroRoom(mc->recvFieldBytes);
        mc->recvPos += mc->recvFieldMaxBytes;
        FieldClear();
        return FIELD_DONE;
    case MSG_FIELD_STRING:
        if (!mc->recvFieldMaxBytes) {
            if (!Scalar(2, &v))
                return FIELD_MORE;
            if (v >= count) {
                MsgLogStringBeyond(id, v, count);
                return FIELD_BROKEN;
            }
            mc->recvFieldBytes = 2 * v;
            mc->recvFieldMaxBytes = count << MSG_FIELD_INDEX_GET(cmd);
        }
        if (!FieldBytes())
            return FIELD_MORE;
        ASSERT_TEXT(mc->recvFieldOffset + 2 <= mc->recvFieldMaxBytes,
                    "mc->recvFieldOffset + sizeof(wchar) <= mc->recvFieldMaxBytes");
        RecordCheck(mc->recvPos + mc->recvFieldOffset, 2);
        ByteStoreLe16(mc->recvRecord + mc->recvPos + mc->recvFieldOffset, 0);
        ZeroRoom(mc->recvFieldOffset + 2);
        mc->recvPos += mc->recvFieldMaxBytes;
        FieldClear();
        return FIELD_DONE;
    case MSG_FIELD_STRUCT:
        if (!Scalar(1, &v))
            return FIELD_MORE;
        if (v > count) {
            MsgLogItemsBeyond(id, v, count);
            return FIELD_BROKEN;
        }
        PutWord(v);
        if (!v)
            return FIELD_LAST;
        mc->recvStructCmd = mc->recvCmd + 1;
        mc->recvStructCount = v;
        return FIELD_DONE;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'MsgField'");
        return FIELD_BROKEN;
    }
}

void MsgConnResetParse(MsgConn* mc) {
    mc->recvEntry = nullptr;
    mc->recvCmd = mc->recvStructCmd = mc->recvStructCount = 0;
    mc->recvFieldOffset = mc->recvFieldBytes = mc->recvFieldMaxBytes = 0;
    mc->recvScalarBytes = 0;
    mc->recvPos = 0;
}

// Decodes the block's messages, resuming the one a previous block left
// unfinished. 0 when the input is broken.
// Runs the handler of the message in the record; false when it refuses.
bool MsgConnHandle(MsgConn* mc, const MsgRecvEntry* entry, void* user) {
    if (entry->dispatch(mc->recvRecord, user))
        return true;
    LogMsg(2, "MsgConn: the handler of message %u refused it", ByteLoadLe32(mc->recvRecord));
    return false;
}

int MsgConnDispatch(MsgConn* mc, const uint8_t* data, uint32_t bytes, void* user) {
    CDecoder dec(mc, data, data + bytes);
    for (;;) {
        if (!mc->recvEntry) {
            uint32_t id;
            if (!dec.Scalar(2, &id))
                return 1;
            const MsgPlan* plan = id < mc->recvPlans.count ? mc->recvPlans.plans[id] : nullptr;
            if (!plan) {
                LogMsg(2, "MsgConn: protocol %u received the unknown message %u", mc->protocol,
                       id);
                return 0;
            }
            // Between messages the field state is clear: one test, the
            // assertions only when it fails.
            if (mc->recvFieldOffset | mc->recvFieldBytes | mc->recvFieldMaxBytes |
                mc->recvStructCount) {
                ASSERT_TEXT(!mc->recvFieldOffset, "!mc->recvFieldOffset");
                ASSERT_TEXT(!mc->recvFieldBytes, "!mc->recvFieldBytes");
                ASSERT_TEXT(!mc->recvFieldMaxBytes, "!mc->recvFieldMaxBytes");
                ASSERT_TEXT(!mc->recvStructCount, "!mc->recvStructCount");
            }
            const MsgRecvEntry* entry = &mc->recvPlans.entries[id];
            ByteStoreLe32(mc->recvRecord, id);
            // Most messages lie whole in the block and are decoded by the
            // plan at once; one the block cuts short is decoded again from
            // its first field by the resumable decoder, which keeps its
            // place across blocks.
            const uint8_t* p = dec.Pos();
            switch (DecodeWhole(plan, id, &p, dec.End(), mc->recvRecord, &mc->recvClean)) {
            case WHOLE_DONE:
                dec.SetPos(p);
                if (!MsgConnHandle(mc, entry, user))
                    return 0;
                continue;
            case WHOLE_BROKEN:
                return 0;
            case WHOLE_SHORT:
                break;
            }
            mc->recvEntry = entry;
            mc->recvPos = 4;
            mc->recvCmd = 1;
        }
        const MsgRecvEntry* entry = mc->recvEntry;
        bool complete = false;
        while (!complete) {
            if (mc->recvCmd >= entry->count) {
                // The end of the definition closes an item; more items
                // start over at the first item word.
                if (mc->recvStructCount > 1) {
                    --mc->recvStructCount;
                    mc->recvCmd = mc->recvStructCmd;
                    continue;
                }
                complete = true;
                break;
            }
            switch (dec.Field(entry->cmds[mc->recvCmd])) {
            case FIELD_DONE:
                ++mc->recvCmd;
                break;
            case FIELD_MORE:
                return 1;
            case FIELD_BROKEN:
                return 0;
            case FIELD_LAST:
                complete = true;
                break;
            }
        }
        // Everything this decoder wrote lies before its position.
        if (mc->recvPos > mc->recvClean)
            mc->recvClean = mc->recvPos;
        MsgConnResetParse(mc);
        if (!MsgConnHandle(mc, entry, user))
            return 0;
    }
}

// ---- control packets -------------------------------------------------------

// Runs one whole control packet; false refuses it.
bool MsgConnControl(MsgConn* mc, const uint8_t* packet, uint32_t length, void* user) {
    switch (packet[0]) {
    case CTRL_SERVER_KEY: {
        if (length != CTRL_KEY_BYTES) {
            LogMsg(2, "MsgConn: a key packet of %u bytes", length);
            return false;
        }
        uint8_t key[MSGCONN_SEED_BYTES];
        for (uint32_t k = 0; k < MSGCONN_SEED_BYTES; ++k)
            key[k] = mc->key[k] ^ packet[2 + k];
        mc->mode = MSGCONN_MODE_ENCRYPTED;
        MsgCryptInit(&mc->recvCrypt, key, MSGCONN_SEED_BYTES);
        mc->sendCrypt = mc->recvCrypt;
        MemZero(key, sizeof key);
        MemZero(mc->key, sizeof mc->key);
        return !mc->callback || mc->callback(user, 0);
    }
    case CTRL_SERVER_CODE:
        if (length < CTRL_CODE_MIN_BYTES) {
            LogMsg(2, "MsgConn: a code packet of %u bytes", length);
            return false;
        }
        if (mc->callback)
            mc->callback(user, ByteLoadLe32(packet + 2));
        return false;  // a code always ends the connection
    default:
        LogMsg(2, "MsgConn: a control packet of type %u from the server", packet[0]);
        return false;
    }
}

// Takes control packets from the block while the connection is plain;
// returns the bytes used, or -1 when the input is broken.
int64_t MsgConnPlain(MsgConn* mc, const uint8_t* data, uint32_t bytes, void* user) {
    uint32_t used = 0;
    while (mc->mode == MSGCONN_MODE_PLAIN && used < bytes) {
        while (mc->ctrlBytes < 2 && used < bytes)
            mc->ctrl[mc->ctrlBytes++] = data[used++];
        if (mc->ctrlBytes < 2)
            break;
        const uint32_t length = mc->ctrl[1];
        if (mc->ctrl[0] > CTRL_SERVER_CODE || length < 2) {
            LogMsg(2, "MsgConn: a control packet of type %u, %u bytes", mc->ctrl[0], length);
            return -1;
        }
        uint32_t n = length - mc->ctrlBytes;
        if (n > bytes - used)
            n = bytes - used;
        std::memcpy(mc->ctrl + mc->ctrlBytes, data + used, n);
        mc->ctrlBytes += n;
        used += n;
        if (mc->ctrlBytes < length)
            break;
        mc->ctrlBytes = 0;
        if (!MsgConnControl(mc, mc->ctrl, length, user))
            return -1;
    }
    return used;
}

MsgConn* MsgConnCreateCommon(CW9xSocket* socket, MsgConnWriteProc write, void* writeUser,
                             uint32_t protocol, MsgConnCallback callback, uint32_t paramBytes,
                             const void* params, uint32_t seedBytes, const void* seed) {
    ASSERT(params || !paramBytes);
    ASSERT(seed || !seedBytes);
    uint32_t maxRecvBytes;
    MsgChannel* channel = MsgChannelAcquire(protocol, 0, &maxRecvBytes);
    if (!channel)
        return nullptr;
    MsgConn* mc = new MsgConn();
    mc->socket = socket;
    mc->write = write;
    mc->writeUser = writeUser;
    mc->protocol = protocol;
    mc->channel = channel;
    mc->sendPlans = MsgChannelGetSendPlans(channel);
    mc->recvPlans = MsgChannelGetReceivePlans(channel);
    mc->recvOk = 1;
    mc->idFlag = ID_FLAG;
    mc->mode = MSGCONN_MODE_PLAIN;
    mc->callback = callback;
    // 3 bytes of slack past the largest record: a short integer's high
    // bytes are zeroed by a word store (ZeroGap).
    mc->recvBytes = maxRecvBytes + 3;
    mc->recvRecord = new uint8_t[mc->recvBytes]();
    mc->recvClean = 4;  // past the id word, which every message writes

    if (seedBytes)
        std::memcpy(mc->key, seed, seedBytes < MSGCONN_SEED_BYTES ? seedBytes : MSGCONN_SEED_BYTES);
    else
        GmRandomBytes(MSGCONN_SEED_BYTES, mc->key);

    // The secret exponent is drawn from the key material; it and the
    // shared value live only for this step.
    uint8_t publicValue[DH_VALUE_BYTES] = {};
    uint8_t shared[DH_VALUE_BYTES] = {};
    size_t publicBytes = 0, sharedBytes = 0;
    {
        CBigNum seedNum(MSGCONN_SEED_BYTES, mc->key);
        CBigNum x;
        x.Random(DH_EXPONENT_BITS, &seedNum);
        size_t xBytes;
        const uint8_t* xData = x.GetBytes(&xBytes);
        MsgConnDhCompute(paramBytes, params, xBytes, xData, publicValue, &publicBytes, shared,
                         &sharedBytes);
        MemZero(const_cast<uint8_t*>(xData), xBytes);
        size_t seedBytes;
        uint8_t* seedData = const_cast<uint8_t*>(seedNum.GetBytes(&seedBytes));
        MemZero(seedData, seedBytes);
    }
    MemZero(mc->key, sizeof mc->key);
    std::memcpy(mc->key, shared, sharedBytes < MSGCONN_SEED_BYTES ? sharedBytes : MSGCONN_SEED_BYTES);
    MemZero(shared, sizeof shared);

    if (socket || write) {
        ASSERT(publicBytes <= DH_VALUE_BYTES);
        uint8_t packet[2 + DH_VALUE_BYTES];
        packet[0] = CTRL_CLIENT_PUBLIC;
        packet[1] = uint8_t(publicBytes + 2);
        std::memcpy(packet + 2, publicValue, publicBytes);
        MsgConnWrite(mc, packet, uint32_t(publicBytes + 2));
    }
    return mc;
}

}  // namespace

bool MsgConnDhCompute(uint32_t paramBytes, const void* params, size_t exponentBytes,
                      const void* exponent, uint8_t publicOut[64], size_t* publicBytes,
                      uint8_t sharedOut[64], size_t* sharedBytes) {
    ASSERT(publicOut && publicBytes && sharedOut && sharedBytes);
    *publicBytes = *sharedBytes = 0;
    const uint8_t* rec = static_cast<const uint8_t*>(params);
    if (paramBytes != MSGCONN_DH_PARAM_BYTES || ByteLoadLe32(rec) != 1)
        return false;
    CBigNum p(DH_VALUE_BYTES, rec + 8);
    CBigNum g(ByteLoadLe32(rec + 4));
    CBigNum y(DH_VALUE_BYTES, rec + 8 + DH_VALUE_BYTES);
    ASSERT(exponent || !exponentBytes);
    CBigNum x(exponentBytes, exponent);
    CBigNum shared, pub;
    shared.PowMod(y, x, p);
    pub.PowMod(g, x, p);
    size_t n;
    const uint8_t* bytes = pub.GetBytes(&n);
    ASSERT(n <= DH_VALUE_BYTES);
    std::memcpy(publicOut, bytes, n);
    *publicBytes = n;
    bytes = shared.GetBytes(&n);
    ASSERT(n <= DH_VALUE_BYTES);
    std::memcpy(sharedOut, bytes, n);
    *sharedBytes = n;
    return true;
}

const uint8_t* MsgConnGetDhParams(uint32_t* bytes) {
    static const DhParams s_params;  // built once, read only
    ASSERT(bytes);
    *bytes = MSGCONN_DH_PARAM_BYTES;
    return s_params.bytes;
}

MsgConn* MsgConnCreate(CW9xSocket* socket, uint32_t protocol, MsgConnCallback callback,
                       uint32_t paramBytes, const void* params, uint32_t seedBytes,
                       const void* seed) {
    return MsgConnCreateCommon(socket, nullptr, nullptr, protocol, callback, paramBytes, params,
                               seedBytes, seed);
}

MsgConn* MsgConnCreateOnWriter(MsgConnWriteProc write, void* writeUser, uint32_t protocol,
                               MsgConnCallback callback, uint32_t paramBytes,
                               const void* params, uint32_t seedBytes, const void* seed) {
    ASSERT(write);
    return MsgConnCreateCommon(nullptr, write, writeUser, protocol, callback, paramBytes, params,
                               seedBytes, seed);
}

void MsgConnDestroy(MsgConn* conn, int closeSocket, uint32_t playerId) {
    ASSERT(conn);
    MsgChannelRelease(conn->channel);
    if (closeSocket && conn->socket)
        SocketClose(conn->socket);
    if (playerId)
        MsgPropRemoveConn(conn, playerId);
    conn->queueLink.Unlink();
    delete[] conn->recvRecord;
    MemZero(conn->key, sizeof conn->key);
    MemZero(&conn->recvCrypt, sizeof conn->recvCrypt);
    MemZero(&conn->sendCrypt, sizeof conn->sendCrypt);
    delete conn;
}

void MsgConnSend(MsgConn* conn, uint32_t bytes, const void* record) {
    MsgConn* mc = conn;
    ASSERT(mc);
    const void* data = record;
    ASSERT(data);
    const bool plainId = bytes & MSGCONN_SEND_ID_PLAIN;
    bytes &= ~MSGCONN_SEND_ID_PLAIN;
    ASSERT_TEXT(bytes >= sizeof(uint32_t), "bytes >= sizeof(dword)");
    // Dropped unsent, and without touching the id flag: the flag belongs to
    // the message that asked for it.
    if (mc->mode != MSGCONN_MODE_ENCRYPTED)
        return;
    if (plainId)
        mc->idFlag = 0;
    MsgConnSendRecord(mc, static_cast<const uint8_t*>(record), bytes);
}

void MsgConnSendArgs(MsgConn* conn, const uintptr_t* words, uint32_t count) {
    MsgConn* mc = conn;
    ASSERT(mc);
    const uintptr_t* msg = words;
    ASSERT(msg);
    const bool plainId = count & MSGCONN_SEND_ID_PLAIN;
    count &= ~MSGCONN_SEND_ID_PLAIN;
    ASSERT(count);
    if (mc->mode != MSGCONN_MODE_ENCRYPTED)
        return;
    if (plainId)
        mc->idFlag = 0;
    const uint32_t id = uint32_t(words[0]);
    CArgsSource src(words, count, id);
    MsgConnSendArgsFrom(mc, id, &src);
}

int MsgConnReceive(MsgConn* conn, const void* data, uint32_t bytes, void* user) {
    MsgConn* mc = conn;
    ASSERT(mc);
    ASSERT(data || !bytes);
    MsgPerfCountBlock(0, bytes);
    if (!mc->recvOk)
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (mc->mode == MSGCONN_MODE_PLAIN) {
        const int64_t used = MsgConnPlain(mc, p, bytes, user);
        if (used < 0) {
            mc->recvOk = 0;
            return 0;
        }
        p += used;
        bytes -= uint32_t(used);
    }
    // Decrypted a piece at a time onto the stack; the decoder resumes
    // across pieces as it does across blocks.
    uint8_t plain[DECRYPT_CHUNK_BYTES];
    while (bytes) {
        const uint32_t n = bytes < sizeof plain ? bytes : uint32_t(sizeof plain);
        Rc4Process(&mc->recvCrypt, n, p, plain);
        if (!MsgConnDispatch(mc, plain, n, user)) {
            mc->recvOk = 0;
            return 0;
        }
        p += n;
        bytes -= n;
    }
    return 1;
}

void MsgConnFlush(MsgConn* conn) {
    MsgConn* mc = conn;
    ASSERT(mc);
    ASSERT(mc->mode == MSGCONN_MODE_ENCRYPTED);
    MsgConnFlushBytes(mc, mc->sendBytes);
}

void MsgConnFlushIfPending(MsgConn* conn) {
    ASSERT(conn);
    if (conn->sendBytes)
        MsgConnFlush(conn);
}

void MsgConnSetQueue(MsgConn* conn, MsgQueue* queue) {
    ASSERT(conn);
    conn->queue = queue;
}

void MsgConnSetSocketOption(MsgConn* conn, int option) {
    ASSERT(conn);
    if (conn->socket)
        SocketSetOption(conn->socket, option);
}

uint32_t MsgConnGetMode(const MsgConn* conn) {
    ASSERT(conn);
    return conn->mode;
}

uint32_t MsgConnGetPendingBytes(const MsgConn* conn) {
    ASSERT(conn);
    return conn->sendBytes;
}
