// Sequence fallbacks and log helpers (see avseq.h).
//
// The lookup table is open addressing: capacity 128 (twice the smallest
// power of two above the record count), keys -1 when free, linear probing
// from a mixed hash of the id.
#include "qv/agentview/avseq.h"

#include <cmath>
#include <cstdarg>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "base/rtl/str.h"
#include "engine/model/mdlfile.h"
#include "engine/model/model.h"
#include "engine/text/text.h"

// Each row gives an id, its replacements in the order of attempts, and the id whose letter
// variants stand in for this id's own. The ids must be unique, since AvSeqTableInit does not look
// for duplicates and Find stops at the first match. Rows may name each other, as 30 and 31 do,
// because AvSeqFallback does not look a replacement up in its turn. A record count above the
// number of rows would add zero-filled records.
const AvSeqFallbackRecord AvSeqFallbackTable[AV_SEQ_FALLBACK_RECORDS] = {
    {0x337c96c1, {0x3712868a, 0xffffffff}, 0x9f04883f},  // 0
    {0x34d2901f, {0x337c96c1, 0x3712868a}, 0x9f04883f},  // 1
    {0x30213bc4, {0x3001eff5, 0xffffffff}, 0x9f04883f},  // 2
    {0x3001dcfe, {0x337c96c1, 0x3712868a}, 0x9f04883f},  // 3
    {0x33e47bf0, {0xffffffff, 0xffffffff}, 0xffffffff},  // 4
    {0x3001eff5, {0x338019b5, 0xffffffff}, 0x9f04883f},  // 5
    {0x37128598, {0x3712868a, 0x33e46f23}, 0xffffffff},  // 6
    {0x33e46e31, {0x33e46f23, 0xffffffff}, 0xffffffff},  // 7
    {0x370d234d, {0x33e48d3c, 0xffffffff}, 0xffffffff},  // 8
    {0x372f7bdc, {0x33e48df5, 0xffffffff}, 0xffffffff},  // 9
    {0x30022d0d, {0x3001ce8e, 0xffffffff}, 0xffffffff},  // 10
    {0x3001ce8e, {0x3001eff5, 0xffffffff}, 0x9f04883f},  // 11
    {0x3011e7b1, {0x337c96c1, 0xffffffff}, 0x9f04883f},  // 12
    {0x35b1c59c, {0x33e46f23, 0xffffffff}, 0xffffffff},  // 13
    {0x365bd0e4, {0x365bea51, 0x365be353}, 0x9f04883f},  // 14
    {0x37136d6f, {0x371386dc, 0x365bea51}, 0x9f04883f},  // 15
    {0x372d0c35, {0x372d25a2, 0x365bea51}, 0x9f04883f},  // 16
    {0x35a3bf31, {0x365be353, 0x365bea51}, 0x9f04883f},  // 17
    {0x365bea51, {0x37316ac3, 0x365be353}, 0x9f04883f},  // 18
    {0x371386dc, {0x365bea51, 0x365be353}, 0x9f04883f},  // 19
    {0x372d25a2, {0x365bea51, 0x365be353}, 0x9f04883f},  // 20
    {0x304ed229, {0x365bea51, 0x365be353}, 0x9f04883f},  // 21
    {0x304fef53, {0x365bea51, 0x365be353}, 0x9f04883f},  // 22
    {0x37316ac3, {0x365bea51, 0x365be353}, 0x9f04883f},  // 23
    {0x300025fb, {0x33e46f23, 0xffffffff}, 0xffffffff},  // 24
    {0x33e48d3c, {0x33e46f23, 0xffffffff}, 0xffffffff},  // 25
    {0x305ea15b, {0x30321b82, 0x3158bd67}, 0x9f04883f},  // 26
    {0x34249693, {0x35731eb7, 0x305009be}, 0x9f04883f},  // 27
    {0x30398267, {0x305009be, 0x337c96c1}, 0x9f04883f},  // 28
    {0x3160244c, {0x30398267, 0x305009be}, 0x9f04883f},  // 29
    {0x305009be, {0x3176aba3, 0x337c96c1}, 0x9f04883f},  // 30
    {0x3176aba3, {0x305009be, 0x337c96c1}, 0x9f04883f},  // 31
    {0x3869a0d8, {0x3712868a, 0xffffffff}, 0xffffffff},  // 32
    {0x37306e37, {0x305009be, 0x337c96c1}, 0x9f04883f},  // 33
    {0x30500ff1, {0x37306e37, 0x337c96c1}, 0x9f04883f},  // 34
    {0x35621277, {0x35731eb7, 0x305009be}, 0x9f04883f},  // 35
    {0x30321b82, {0x3158bd67, 0x3712868a}, 0x9f04883f},  // 36
    {0x3158bd67, {0x30321b82, 0x3712868a}, 0x9f04883f},  // 37
    {0x36557af2, {0x30321b82, 0x3158bd67}, 0x9f04883f},  // 38
    {0x3719e6e0, {0x30321b82, 0x33e46f23}, 0x9f04883f},  // 39
    {0x300f0b66, {0x3712868a, 0xffffffff}, 0xffffffff},  // 40
    {0x3712868a, {0x33e46f23, 0xffffffff}, 0xffffffff},  // 41
    {0x33d7112b, {0x300f0b66, 0x3712868a}, 0xffffffff},  // 42
    {0x33e46f23, {0x3712868a, 0xffffffff}, 0xffffffff},  // 43
    {0x370d243f, {0x33d7112b, 0xffffffff}, 0xffffffff},  // 44
    {0x372f7cce, {0x370d243f, 0xffffffff}, 0xffffffff},  // 45
    {0x338019b5, {0xffffffff, 0xffffffff}, 0xffffffff},  // 46
    {0x36ff1a97, {0x304fef10, 0x33e46f23}, 0x9f04883f},  // 47
    {0x304fef10, {0x36ff1a97, 0x33e46f23}, 0x9f04883f},  // 48
    {0x33e48df5, {0x33e48d3c, 0x33e46f23}, 0xffffffff},  // 49
    {0x36738a6d, {0x338019b5, 0xffffffff}, 0xffffffff},  // 50
    {0x31b7057b, {0x300025fb, 0x33e46f23}, 0xffffffff},  // 51
    {0x33bbd495, {0x300f0b66, 0x305009be}, 0x9f04883f},  // 52
    {0x337428c9, {0x365be353, 0xffffffff}, 0x9f04883f},  // 53
    {0x3712c1c2, {0x365be353, 0xffffffff}, 0x9f04883f},  // 54
    {0x372c6088, {0x365be353, 0xffffffff}, 0x9f04883f},  // 55
    {0x365be353, {0x365bea51, 0x337428c9}, 0x9f04883f},  // 56
};

namespace avseq {

constexpr unsigned TABLE_CAPACITY = 128;
// At least half the slots stay null, so the unbounded probe in Find comes to an end. 57 records
// need 2 * 58 = 116 slots. The check holds up to 63 records; a 64th calls for a capacity of 256,
// which must stay a power of two for the index mask.
static_assert(TABLE_CAPACITY >= 2 * (AV_SEQ_FALLBACK_RECORDS + 1));
constexpr unsigned LOG_CHARS = 256;

const AvSeqFallbackRecord* s_table[TABLE_CAPACITY];  // null: free
bool s_tableBuilt;
bool s_modelFallbacksInstalled;

uint32_t AvSeqHash(uint32_t key) {
    // A 32-bit finaliser: every input bit reaches every output bit.
    key ^= key >> 16;
    // Both multipliers are odd, and an xor with a right shift can be undone, so distinct ids keep
    // distinct hashes. Two ids meet only once the mask cuts the hash to 7 bits.
    key *= 0x7feb352d;
    key ^= key >> 15;
    key *= 0x846ca68b;
    key ^= key >> 16;
    return key;
}

const AvSeqFallbackRecord* Find(uint32_t sequenceId) {
    for (unsigned i = AvSeqHash(sequenceId) & (TABLE_CAPACITY - 1);; i = (i + 1) & (TABLE_CAPACITY - 1)) {
        const AvSeqFallbackRecord* record = s_table[i];
        // A null slot ends the search because records are never removed, so no gap can open in a
        // probe chain. Before AvSeqTableInit has run, every id ends here.
        if (!record)
            return nullptr;
        if (record->sequenceId == sequenceId)
            return record;
    }
}

uint32_t LetterCode(char letter) {
    uint32_t code = uint32_t(letter - 'a');
    // The comparisons count as 0 or 1 and fold the 26 letters into codes 0 to 22, below the factor
    // 23 in AvSeqLetterVariant. Three pairs share a code: j and k give 9, q and v give 15, x and z
    // give 21. For v: 21 - 1 - 1 - 4 = 15.
    code -= letter > 'j';
    code -= letter > 'u';
    code -= 4 * (letter == 'v');
    code -= letter == 'z';
    code -= letter > 'y';
    return code;
}

}  // namespace avseq

void AvSeqTableInit() {
    using namespace avseq;
    if (s_tableBuilt)
        return;
    // Static storage starts the slots at null, which the probe below relies on. A second pass
    // would enter every record twice, so the flag keeps it to one.
    s_tableBuilt = true;
    for (const AvSeqFallbackRecord& record : AvSeqFallbackTable) {
        unsigned i = AvSeqHash(record.sequenceId) & (TABLE_CAPACITY - 1);
        while (s_table[i])
            i = (i + 1) & (TABLE_CAPACITY - 1);
        s_table[i] = &record;
    }
}

uint32_t AvSeqLetterVariant(uint32_t sequenceId, char letter) {
    ASSERT(letter >= 'a' && letter <= 'z');
    // Unsigned arithmetic wraps, which gives the mod 2^32. For 0x33e46f23 with u (code 19), the
    // wrapped product is 0xa985fc25, plus 19 is 0xa985fc38, less 0x20000000 is 0x8985fc38.
    return sequenceId * 23u + avseq::LetterCode(letter) - 0x20000000u;
}

void AvSeqInstallModelFallbacks() {
    if (avseq::s_modelFallbacksInstalled)
        return;
    avseq::s_modelFallbacksInstalled = true;
    CArray<ModelSequenceFallback> pairs;
    for (const AvSeqFallbackRecord& record : AvSeqFallbackTable) {
        // AV_SEQ_NONE must not go through the letter formula: with b it would come out as
        // 0xdfffffea, which looks like an ordinary id.
        if (record.letterVariantFallback == AV_SEQ_NONE)
            continue;
        // Both sides of a pair get the same letter. 37 records with 8 letters each make 296 pairs.
        for (const char* letter = AV_SEQ_VARIANT_LETTERS; *letter; ++letter)
            pairs.Add({AvSeqLetterVariant(record.sequenceId, *letter),
                       AvSeqLetterVariant(record.letterVariantFallback, *letter)});
    }
    ModelSetSequenceFallback(pairs.Count(), pairs.Ptr());
}

void AvStartup() {
    // The two calls could go in either order: the second walks AvSeqFallbackTable itself and not
    // the hashed slots.
    AvSeqTableInit();
    AvSeqInstallModelFallbacks();
}

uint32_t AvSeqFallback(uint32_t sequenceId, unsigned attempt) {
    ASSERT_TEXT(attempt <= SEQ_FALLBACKS, "attempt <= SEQ_FALLBACKS");
    // Attempt 0 answers without a lookup, which also keeps attempt - 1 below from wrapping.
    if (attempt == 0)
        return sequenceId;
    // A caller ahead of AvStartup gets a filled table too; later calls return at the flag.
    AvSeqTableInit();
    const AvSeqFallbackRecord* record = avseq::Find(sequenceId);
    return record ? record->fallback[attempt - 1] : AV_SEQ_NONE;
}

int AvSeqPick(HModel model, uint32_t sequenceId, unsigned variant) {
    unsigned count = 0, first = 0;
    ModelGetSequenceRange(model, sequenceId, &count, &first);
    // This return also keeps a zero count out of the modulo below.
    if (!count)
        return -1;
    if (count == 1)
        return int(first);
    // A model's sequences of one id lie side by side from first. With first 0 and count 3, variant
    // 5 gives 0 + 4 % 3 = 1. Subtracting 1 makes variant 1 the first and leaves 0 free to mean
    // random.
    if (variant > 0)
        return int(first + (variant - 1) % count);
    return int(first + RandomUnsigned() % count);
}

float AvSeqKeyTime(HModel model, int sequenceIndex, uint32_t key) {
    // AvSeqPick's -1 can be passed straight in. It has to stop here, as the cast below would turn
    // it into 4294967295.
    if (sequenceIndex < 0)
        return INFINITY;
    unsigned count = 0;
    const ModelSeqEvent* keys = ModelGetSequenceEvents(model, unsigned(sequenceIndex), &count);
    // If several keys have this id, the one that stands first in the list wins.
    for (unsigned i = 0; i < count; ++i)
        if (keys[i].value == key)
            return keys[i].time;
    return INFINITY;
}

float AvSeqDuration(HModel model, int sequenceIndex) {
    if (sequenceIndex < 0)
        return 1.0f;
    ModelSequenceInfo info;
    ModelGetSequenceInfo(model, unsigned(sequenceIndex), &info);
    return info.duration;
}

void AvLog(int severity, const char16_t* format, ...) {
    char16_t text[avseq::LOG_CHARS];
    va_list args;
    va_start(args, format);
    StrPrintfV(text, avseq::LOG_CHARS, format, args);
    va_end(args);
    // The finished text goes in as an argument and not as the format, so a percent sign in it is
    // not read a second time.
    LogMsgW(severity, u"%s", text);
}

void AvLogCoded(int severity, const char16_t* codedText, const char16_t* format, ...) {
    char16_t text[avseq::LOG_CHARS];
    va_list args;
    va_start(args, format);
    StrPrintfV(text, avseq::LOG_CHARS, format, args);
    va_end(args);
    // The line is already formatted here, so the caller's arguments are read during this call and
    // not when the callback runs.
    const char16_t* coded = TextBuildCoded(AV_LOG_CODED_TEXT, {{TEXT_PARAM_CODED1, codedText}, {8, text}});
    // The severity travels as the callback's parameter, and AvLogCodedDone casts it back to int.
    TextResolveCoded(coded, &AvLogCodedDone, uintptr_t(severity));
}

void AvLogCodedDone(uintptr_t severity, const char16_t* text) {
    LogMsgW(int(severity), u"%s", text);
}
