// The character module's hand-written senders and dispatch procedures (see
// charmsg.h); the rest of its tables is generated (charmsggen.cpp).
#include "qv/char/charmsg.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "qv/char/charcliint.h"
#include "qv/net/gamemsg.h"
#include "qv/pref/pref.h"

namespace {

// The steps widen as the values grow, from 10 at the start to 100 at the end. CharMsgGetCostStep
// indexes this from 0, so step 5 is 100.
constexpr uint32_t COST_STEPS[CHAR_COST_STEPS] = {50,  60,  70,  80,  90,  100, 125,
                                                  150, 175, 200, 250, 300, 350, 400,
                                                  475, 550, 625, 700, 800, 900, 1000};

void* ContextCreate() {
    return CharCliContextCreate();
}

void ContextDestroy(void* context) {
    CharCliContextDestroy(context);
}

using CRec = CGameMsgReader;

// Neither copies nor swaps bytes: the pointer must be aligned for a word, and the words are read
// in the host's byte order.
const uint32_t* AsWords(const uint8_t* p) {
    return reinterpret_cast<const uint32_t*>(p);
}

// The senders reserve a count word and room for the full most words for each such array, for
// example 4 + 64 bytes for 16 values.
void PutCountedWords(CByteWriter* w, uint32_t count, const uint32_t* values, uint32_t most) {
    GameMsgPutArray(w, count, values, 4, most);
}

}  // namespace

// Ties the creation and destruction of the module's context to its property slot, so this has to
// run before the slot's context is wanted.
void CharMsgStartup() {
    PropRegisterCreate(PROP_SLOT_CHAR, ContextCreate);
    PropRegisterDestroy(PROP_SLOT_CHAR, ContextDestroy);
}

// Either the flag set by CharCliSetActiveCharacter or a controlled character is enough, so
// clearing the flag alone need not make this 0.
int CharCliHasActiveCharacter() {
    const CharCliContext* context = CharCliCtx();
    return context->activeCharacter || context->playerControlledChar ? 1 : 0;
}

void CharCliSetActiveCharacter(int active) {
    CharCliCtx()->activeCharacter = active ? 1 : 0;
}


// A step past the table gets the last value, 1000. The step is unsigned, so a negative number
// passed in ends there as well.
uint32_t CharMsgGetCostStep(uint32_t step) {
    return COST_STEPS[step < CHAR_COST_STEPS ? step : CHAR_COST_STEPS - 1];
}

// The character preference blob from the game server; an empty one is
// passed as no data, which is what the preferences expect of it. Before
// the preferences are loaded there is nothing to load it into.
void CharCliOnMsg182(uint32_t bytes, const uint8_t* data) {
    if (!PrefIsLoaded()) {
        LogMsg(2, "Char: character preferences before the preferences are loaded; ignored");
        return;
    }
    PrefLoadCharacter(bytes, bytes ? data : nullptr);
}

// ---- senders

void CharMsgSend16(uint32_t agent, uint32_t count, const uint32_t* first, const uint32_t* second) {
    // Holds the number, the agent and two full arrays: 4 + 4 + 2 * 68 = 144 bytes.
    uint8_t rec[4 + 4 + 2 * (4 + 64)] = {};
    CByteWriter w(rec, sizeof rec);
    w.U32(16);
    w.U32(agent);
    PutCountedWords(&w, count, first, 16);
    PutCountedWords(&w, count, second, 16);
    GameMsgSend(&w, rec);
}

// The knots come as pairs of numbers, so the array must hold twice knotCount values. It may be
// null only when knotCount is 0.
void CharMsgSend49(uint32_t value, uint32_t knotCount, const int32_t* knots) {
    ASSERT_TEXT(knotCount <= CHAR_MAX_KNOT_COUNT, "knotCount <= arrsize(message.knotData)");
    ASSERT(knots || !knotCount);
    uint32_t packed[CHAR_MAX_KNOT_COUNT];
    // The first number of a pair goes in the low half and the second in the high half: -1 and 2
    // become 0x0002FFFF. The mask keeps the sign bits of the first out of the second. KnotFromWord
    // is the reverse.
    for (uint32_t i = 0; i < knotCount; ++i)
        packed[i] = uint32_t(knots[2 * i + 1]) << 16 | (uint32_t(knots[2 * i]) & 0xFFFF);
    uint8_t rec[4 + 4 + 4 + 64] = {};
    CByteWriter w(rec, sizeof rec);
    w.U32(49);
    w.U32(value);
    PutCountedWords(&w, knotCount, packed, CHAR_MAX_KNOT_COUNT);
    GameMsgSend(&w, rec);
}

void CharMsgSend58(uint32_t byteValue, uint32_t value, uint32_t itemCount, const uint32_t* items) {
    uint8_t rec[4 + 4 + 4 + 4 + 16] = {};
    CByteWriter w(rec, sizeof rec);
    w.U32(58);
    // The record has these two in the opposite order to the parameters, and byteValue still takes
    // a whole word.
    w.U32(value);
    w.U32(byteValue);
    PutCountedWords(&w, itemCount, items, 4);
    GameMsgSend(&w, rec);
}

// The block must have seven readable words; with the number and value they fill the 36 bytes
// exactly.
void CharMsgSend62(uint32_t value, const uint32_t* block) {
    ASSERT(block);
    uint8_t rec[4 + 8 * 4] = {};
    CByteWriter w(rec, sizeof rec);
    w.U32(62);
    w.U32(value);
    for (int i = 0; i < 7; ++i)
        w.U32(block[i]);
    GameMsgSend(&w, rec);
}

void CharMsgSend67(const GamePosition* pos, const float* point, uint32_t value) {
    ASSERT(point);
    // The position takes 12 bytes, and the two floats and the value another 12.
    uint8_t rec[4 + 12 + 12] = {};
    CByteWriter w(rec, sizeof rec);
    w.U32(67);
    GameMsgPutPosition(&w, pos);
    w.F32(point[0]);
    w.F32(point[1]);
    w.U32(value);
    GameMsgSend(&w, rec);
}

void CharMsgSend80(uint32_t kind, uint32_t giveValue, uint32_t giveCount, const uint32_t* giveItems,
                   const uint32_t* giveFlags, uint32_t recvValue, uint32_t recvCount,
                   const uint32_t* recvItems, const uint32_t* recvFlags) {
    ASSERT_TEXT(giveCount <= CHAR_MAX_TRANSACT_ITEM_COUNT,
                "giveItemCount <= CHAR_MAX_TRANSACT_ITEM_COUNT");
    ASSERT_TEXT(recvCount <= CHAR_MAX_TRANSACT_ITEM_COUNT,
                "recvItemCount <= CHAR_MAX_TRANSACT_ITEM_COUNT");
    // One record form serves both lists, so flags given for either side switch the whole message
    // from 80 to 83.
    const bool flags = giveFlags || recvFlags;
    uint8_t rec[4 + 4 + 2 * (4 + 4 + 64 + 4 + 16)] = {};
    CByteWriter w(rec, sizeof rec);
    w.U32(flags ? 83 : 80);
    w.U32(kind);
    // Writes one side of the exchange. It is called for the giving side first and then the
    // receiving side, which is their order in the record.
    auto list = [&](uint32_t value, uint32_t count, const uint32_t* items, const uint32_t* itemFlags) {
        w.U32(value);
        PutCountedWords(&w, count, items, CHAR_MAX_TRANSACT_ITEM_COUNT);
        if (!flags)
            return;
        uint8_t bytes[CHAR_MAX_TRANSACT_ITEM_COUNT];
        // A side without flags of its own gets 1 for each item. Given flags keep just their low
        // byte, so 256 would be sent as 0.
        for (uint32_t i = 0; i < count; ++i)
            bytes[i] = itemFlags ? uint8_t(itemFlags[i]) : 1;
        GameMsgPutArray(&w, count, bytes, 1, CHAR_MAX_TRANSACT_ITEM_COUNT);
    };
    list(giveValue, giveCount, giveItems, giveFlags);
    list(recvValue, recvCount, recvItems, recvFlags);
    GameMsgSend(&w, rec);
}

void CharMsgSend82(uint32_t kind, uint32_t flag, uint32_t giveValue, uint32_t giveCount,
                   const uint32_t* giveItems, uint32_t recvValue, uint32_t recvCount,
                   const uint32_t* recvItems) {
    ASSERT_TEXT(giveCount <= CHAR_MAX_TRANSACT_ITEM_COUNT,
                "giveItemCount <= CHAR_MAX_TRANSACT_ITEM_COUNT");
    ASSERT_TEXT(recvCount <= CHAR_MAX_TRANSACT_ITEM_COUNT,
                "recvItemCount <= CHAR_MAX_TRANSACT_ITEM_COUNT");
    uint8_t rec[4 + 8 + 2 * (4 + 4 + 64)] = {};
    CByteWriter w(rec, sizeof rec);
    w.U32(82);
    w.U32(kind);
    // Any nonzero flag is sent as 1.
    w.U32(flag ? 1 : 0);
    w.U32(giveValue);
    PutCountedWords(&w, giveCount, giveItems, CHAR_MAX_TRANSACT_ITEM_COUNT);
    w.U32(recvValue);
    PutCountedWords(&w, recvCount, recvItems, CHAR_MAX_TRANSACT_ITEM_COUNT);
    GameMsgSend(&w, rec);
}

void CharMsgSend99(uint32_t agent, uint32_t count, const uint32_t* values) {
    uint8_t rec[4 + 4 + 4 + 32] = {};
    CByteWriter w(rec, sizeof rec);
    w.U32(99);
    w.U32(agent);
    // A count above 8 is cut here rather than handed on: with 10 values the first 8 are sent.
    PutCountedWords(&w, count < 8 ? count : 8, values, 8);
    GameMsgSend(&w, rec);
}

// ---- dispatch procedures that reshape their records

int CharMsgRecv59(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t agent = r.U();
    uint32_t count;
    const uint32_t* e = AsWords(r.Arr(48, 4, &count));
    // The array holds three lists of equal length one after another. With 9 words each has 3,
    // starting at 0, 3 and 6; a remainder is ignored, so a tenth word is not passed on.
    const uint32_t third = count / 3;
    CharCliOnMsg59(agent, third, e, e + third, e + 2 * third);
    return 1;
}

int CharMsgRecv71(const uint8_t* record, void*) {
    CRec r(record);
    // The reads follow the order of the record and each one moves the reader on. They are made in
    // separate declarations because C++ does not fix the order in which call arguments are
    // evaluated.
    const float a = r.F(), b = r.F();
    const GamePositionRecord pos = r.Pos();
    CharCliOnMsg71(a, b, &pos);
    return 1;
}

int CharMsgRecv73(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U();
    const GamePositionRecord pos = r.Pos();
    const uint32_t d = r.U(), e = r.U();
    const char16_t* s1 = r.S(8);
    const char16_t* s2 = r.S(8);
    const char16_t* s3 = r.S(8);
    // A read inside the call is fine as long as it is the only one and the last field of the
    // record.
    CharCliOnMsg73(a, &pos, d, e, s1, s2, s3, r.U());
    return 1;
}

namespace {

// The count of a word array as bytes, and the elements.
template <void (*Body)(uint32_t, const uint8_t*), uint32_t Most>
int ByteCounted(const uint8_t* record, void*) {
    CRec r(record);
    uint32_t count;
    const uint8_t* e = r.Arr(Most, 4, &count);
    // The body takes bytes while the record counts words: 3 words are passed as 12. The byte count
    // is therefore a multiple of 4.
    Body(count * 4, e);
    return 1;
}

}  // namespace

// At most 64 words, so the body gets up to 256 bytes.
int CharMsgRecv75(const uint8_t* record, void* user) {
    return ByteCounted<CharCliOnMsg75, 64>(record, user);
}

// At most 128 words, so the body gets up to 512 bytes.
int CharMsgRecv212(const uint8_t* record, void* user) {
    return ByteCounted<CharCliOnMsg212, 128>(record, user);
}

int CharMsgRecv251(const uint8_t* record, void* user) {
    return ByteCounted<CharCliOnMsg251, 32>(record, user);
}

namespace {

// (field 1, position, field 4) of 77, 81 and 83.
template <void (*Body)(uint32_t, const GamePositionRecord*, uint32_t)>
int PositionBetween(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U();
    const GamePositionRecord pos = r.Pos();
    Body(a, &pos, r.U());
    return 1;
}

}  // namespace

int CharMsgRecv77(const uint8_t* record, void* user) {
    return PositionBetween<CharCliOnMsg77>(record, user);
}

int CharMsgRecv81(const uint8_t* record, void* user) {
    return PositionBetween<CharCliOnMsg81>(record, user);
}

int CharMsgRecv83(const uint8_t* record, void* user) {
    return PositionBetween<CharCliOnMsg83>(record, user);
}

int CharMsgRecv86(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U();
    // The record carries seven words for eight slots: six fill slots 0 to 5, the seventh goes to
    // slot 7, and slot 6 stays zero.
    uint32_t block[8] = {};
    for (int i = 0; i < 6; ++i)
        block[i] = r.U();
    block[7] = r.U();
    CharCliOnMsg86(a, block, r.S(8));
    return 1;
}

int CharMsgRecv89(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U(), agent = r.U(), appearance = r.U(), b = r.U(), c = r.U();
    // The value is dropped but must still be read, or the string after it would be taken from the
    // wrong place.
    r.U();  // not used
    // Builds the block from single fields. Slots 0 to 2 and 7 stay zero, and slot 5 is not in the
    // record but looked up from the appearance.
    uint32_t block[8] = {};
    block[3] = appearance;
    block[4] = c;
    block[5] = CharDataAppearanceGetSlot(3, appearance);
    block[6] = b;
    CharCliOnMsg89(a, agent, block, r.S(32));
    return 1;
}

int CharMsgRecv95(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t agent = r.U(), b = r.U();
    CharCliOnMsg95(agent, r.S(8), b);
    // The string is the last field of the record, though the body takes it before b.
    return 1;
}

int CharMsgRecv96(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U();
    const char16_t* s1 = r.S(32);
    CharCliOnMsg96(s1, r.S(6), a);
    return 1;
}

int CharMsgRecv102(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t agent = r.U();
    const GamePositionRecord pos = r.Pos();
    CharCliOnMsg102(agent, &pos);
    return 1;
}

int CharMsgRecv103(const uint8_t* record, void*) {
    CRec r(record);
    const GamePositionRecord pos = r.Pos();
    CharCliOnMsg103(&pos);
    return 1;
}

int CharMsgRecv109(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t agent = r.U();
    CharCliOnMsg109(agent, r.Words(2));
    return 1;
}

int CharMsgRecv110(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t agent = r.U();
    CharCliOnMsg110(agent, r.Words(9));
    return 1;
}

int CharMsgRecv115(const uint8_t* record, void*) {
    CRec r(record);
    uint32_t f[8];
    for (uint32_t& v : f)
        v = r.U();
    // This short form uses the same body as 116, with 0 for the ninth field, zeros for both blocks
    // and no string. The zeros live on the stack, so they can be read only during the call.
    const uint32_t zero[5] = {};
    CharCliOnMsg115(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], 0, zero, zero, nullptr);
    return 1;
}

int CharMsgRecv116(const uint8_t* record, void*) {
    CRec r(record);
    uint32_t f[9];
    for (uint32_t& v : f)
        v = r.U();
    // Both blocks are read into names first, so that the string is the only read left for the
    // call.
    const uint32_t* first = r.Words(5);
    const uint32_t* second = r.Words(5);
    CharCliOnMsg115(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], first, second, r.S(32));
    return 1;
}

int CharMsgRecv120(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U();
    const uint32_t count = r.U();
    // Each item is a row of 30 words, of which the record supplies five and the loop sets one more
    // itself. The rest must be zero, hence the initializer. The body gets one flat array, with
    // item 1 starting at word 30.
    uint32_t items[32][30] = {};
    for (uint32_t i = 0; i < count && i < 32; ++i) {
        items[i][0] = r.U();
        items[i][2] = 20;
        items[i][3] = r.U();
        items[i][5] = r.U();
        items[i][6] = r.U();
        // Any nonzero value becomes 2, so the word passed on is either 0 or 2.
        items[i][8] = r.U() ? 2 : 0;
    }
    CharCliOnMsg120(a, count, &items[0][0]);
    return 1;
}

int CharMsgRecv126(const uint8_t* record, void*) {
    CRec r(record);
    CharMsg126Record info;
    info.kind = r.U();
    info.text = r.S(128);
    info.a = r.U();
    info.b = r.U();
    CharCliOnMsg126(&info);
    return 1;
}

int CharMsgRecv131(const uint8_t* record, void*) {
    // The temporary reader lives until the end of the whole statement, so it is still there while
    // the body runs.
    CharCliOnMsg131(CRec(record).Words(3));
    return 1;
}

int CharMsgRecv135(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U(), b = r.U(), c = r.U();
    const uint32_t* x = r.Words(5);
    const uint32_t* y = r.Words(5);
    CharCliOnMsg135(a, b, c, x, y, r.Words(5));
    return 1;
}

int CharMsgRecv137(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U();
    float v3[3], v2[2];
    for (float& v : v3)
        v = r.F();
    for (float& v : v2)
        v = r.F();
    CharCliOnMsg137(a, v3, v2);
    return 1;
}

int CharMsgRecv139(const uint8_t* record, void*) {
    CRec r(record);
    // Read before the call, since the value passed after the pair also follows it in the record.
    const uint32_t* pair = r.Words(2);
    CharCliOnMsg139(pair, r.U());
    return 1;
}

int CharMsgRecv140(const uint8_t* record, void*) {
    CharCliOnMsg140(CRec(record).Words(2));
    return 1;
}

int CharMsgRecv141(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U();
    const GamePositionRecord pos = r.Pos();
    const uint32_t d = r.U(), e = r.U(), f = r.U();
    CharCliOnMsg141(a, &pos, d, e, f, r.S(8));
    return 1;
}

// The casts to int16_t bring the signs back: 0x0002FFFF gives -1 and 2.
static GameKnot KnotFromWord(uint32_t word) {
    return {int16_t(word & 0xFFFF), int16_t(word >> 16)};
}

int CharMsgRecv146(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U(), b = r.U();
    uint32_t count;
    const uint8_t* e = r.Arr(16, 4, &count);
    // Checked before the loop, because knots has a fixed size and count comes from the record.
    ASSERT_TEXT(count <= CHAR_MAX_DRAW_MINIMAP_KNOT_COUNT,
                "message.knotCount <= CHAR_MAX_DRAW_MINIMAP_KNOT_COUNT");
    GameKnot knots[CHAR_MAX_DRAW_MINIMAP_KNOT_COUNT];
    for (uint32_t i = 0; i < count; ++i)
        knots[i] = KnotFromWord(ByteLoadLe32(e + 4 * i));
    CharCliOnMsg146(a, b, count, knots);
    return 1;
}

int CharMsgRecv147(const uint8_t* record, void*) {
    CRec r(record);
    const GameKnot knot = KnotFromWord(r.U());
    CharCliOnMsg147(&knot, r.U());
    return 1;
}

int CharMsgRecv149(const uint8_t* record, void*) {
    CRec r(record);
    uint32_t n[5];
    const uint8_t* e[5];
    for (int i = 0; i < 5; ++i) {
        e[i] = r.Arr(32, 4, &n[i]);
        // The body wants bytes, so each count is turned from words to bytes in place: 3 becomes
        // 12. With at most 32 words an array is no longer than 128 bytes.
        n[i] *= 4;
    }
    CharCliOnMsg149(n[0], e[0], n[1], e[1], n[2], e[2], n[3], e[3], n[4], e[4]);
    return 1;
}

int CharMsgRecv159(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t agent = r.U();
    const char16_t* s1 = r.S(32);
    const uint32_t c = r.U();
    // In the record c stands between the two strings, so it is read before the second one,
    // although it is passed after it.
    CharCliOnMsg159(agent, s1, r.S(122), c);
    return 1;
}

int CharMsgRecv160(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U(), agent = r.U();
    // The third argument is not in the record and is passed as a fixed 0; the last field of the
    // record becomes the fourth.
    CharCliOnMsg160(a, agent, 0, r.U());
    return 1;
}

int CharMsgRecv162(const uint8_t* record, void*) {
    CRec r(record);
    const GamePositionRecord pos = r.Pos();
    const uint32_t a = r.U(), b = r.U(), c = r.U();
    CharCliOnMsg162(&pos, a, b, c, r.U());
    return 1;
}

int CharMsgRecv163(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U(), agent = r.U();
    CharCliOnMsg163(a, agent, 0, r.F());
    return 1;
}

int CharMsgRecv165(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t agent = r.U();
    const GamePositionRecord pos = r.Pos();
    const float f = r.F();
    const uint32_t a = r.U(), b = r.U();
    CharCliOnMsg165(agent, &pos, f, a, b, r.U());
    return 1;
}

int CharMsgRecv169(const uint8_t* record, void*) {
    CRec r(record);
    const GamePositionRecord pos = r.Pos();
    CharCliOnMsg169(&pos, r.U());
    return 1;
}

int CharMsgRecv193(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U(), b = r.U(), c = r.U();
    const char16_t* s1 = r.S(128);
    // The three numbers come before both strings in the record, while the body takes them in turn
    // with the strings.
    CharCliOnMsg193(a, s1, b, r.S(128), c);
    return 1;
}

// The second count is not passed: the body reads as many elements of the
// second array as the first says, and the decoder has zeroed the rest.
int CharMsgRecv219(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t agent = r.U();
    uint32_t first, second;
    const uint32_t* e1 = AsWords(r.Arr(8, 4, &first));
    const uint32_t* e2 = AsWords(r.Arr(8, 4, &second));
    CharCliOnMsg219(agent, first, e1, e2, r.U());
    return 1;
}

int CharMsgRecv225(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t kind = r.U();
    uint32_t count;
    const uint32_t* e = AsWords(r.Arr(16, 4, &count));
    // Only kind 2 is passed as 1; each other kind becomes 0, so the body cannot tell those apart.
    CharCliOnMsg225(kind == 2 ? 1 : 0, count, e);
    return 1;
}

int CharMsgRecv234(const uint8_t* record, void*) {
    CharCliOnMsg234(CRec(record).Words(15));
    return 1;
}

int CharMsgRecv244(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U();
    const uint32_t* pair = r.Words(2);
    CharCliOnMsg244(a, pair, r.S(8));
    return 1;
}

int CharMsgRecv247(const uint8_t* record, void*) {
    CRec r(record);
    const uint32_t a = r.U();
    const uint32_t* block = r.Words(8);
    // The first of the two strings needs a name of its own, because two reads in one call could
    // happen in either order and swap them.
    const char16_t* s1 = r.S(8);
    CharCliOnMsg247(a, block, s1, r.S(8));
    return 1;
}
