/*
 * Turns a summary record into a version-6 blob and back. Encoding appends to the caller's array.
 * Decoding reads the version first, sends an older blob through a table of one-version converters,
 * and then parses the single version-6 layout, so a field is unpacked in one place only. Each
 * converter checks its own input before it grows the output, and both directions lean on the zero
 * fill of SummaryGrow for bytes they never store.
 */
#include "qv/mission/missionsummary.h"

#include <cstring>

#include "base/rtl/bytes.h"
#include "base/rtl/dataupgrade.h"
#include "base/os/win32/exe/errdump/errassert.h"

namespace {

// Byte offsets of the blob of versions 4 to 6.
enum : unsigned {
    SUM_VERSION = 0,
    SUM_FIELD_E = 2,
    SUM_WORD_F = 4,
    SUM_WORD_A = 8,
    SUM_WORDS_M = 12,
    SUM_PACKED = 28,
    SUM_COUNT = 32,
    // No code stores here: the four bytes are zero because SummaryGrow clears what it adds.
    SUM_RESERVED = 33,
    SUM_ENTRIES = 37,
};

// Byte offsets of the version-3 blob: an unused word after word A, then the
// M words, the count and the entries.
enum : unsigned {
    SUM3_WORDS_M = 16,
    SUM3_COUNT = 32,
    SUM3_ENTRIES = 33,
};

// Each shift is the sum of the widths below it: 4, then 4 + 5 = 9, then 10, then 14. The masks are
// unshifted, so they apply before shifting up and after shifting down.
enum : uint32_t {
    SUM_PACK_B_SHIFT = 0,
    SUM_PACK_D_SHIFT = 4,
    SUM_PACK_G_SHIFT = 9,
    SUM_PACK_H_SHIFT = 10,
    SUM_PACK_I_SHIFT = 14,
    SUM_PACK_B_MASK = 0xf,
    SUM_PACK_D_MASK = 0x1f,
    SUM_PACK_G_MASK = 0x1,
    SUM_PACK_H_MASK = 0xf,
    SUM_PACK_I_MASK = 0x1,
    SUM_PACK_LOW_BITS = 0x3fff,  // bits 0-13: B, D, G and H
};

// Travels as the userData of the converter chain; only SummaryConvert3 sets it, the later steps
// ignore theirs.
struct SummaryUpgrade {
    bool upgraded;
};

// Adds zeroed bytes after whatever the array holds and returns their start. The pointer is taken
// after SetCount, since growing may move the storage.
uint8_t* SummaryGrow(CArray<uint8_t>* out, unsigned bytes) {
    const unsigned at = out->Count();
    out->SetCount(at + bytes);
    uint8_t* p = out->Ptr() + at;
    std::memset(p, 0, bytes);
    return p;
}

// Version 3 to 4: the packed word appears with field B guessed from word A
// (2 for the two kinds of bits 20-23 that are 7 and 8, else 1), the unused
// word goes and a reserved word comes.
bool SummaryConvert3(unsigned bytes, const void* data, void* userData, CArray<uint8_t>* out) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // The converter reads no blob shorter than a version-4 header, even one
    // whose count leaves its own entries out.
    if (bytes < SUM_ENTRIES || ByteLoadLe16(in + SUM_VERSION) != 3)
        return false;
    const unsigned count = in[SUM3_COUNT];
    if (count > MISSION_SUMMARY_ENTRIES || bytes < SUM3_ENTRIES + 4 * count)
        return false;
    // Set only once the input has passed its checks, so a refused version-3 blob does not count as
    // upgraded.
    static_cast<SummaryUpgrade*>(userData)->upgraded = true;
    uint8_t* o = SummaryGrow(out, SUM_ENTRIES + 4 * count);
    ByteStoreLe16(o + SUM_VERSION, 4);
    // E, F and A have the same offsets in both layouts, so one 10-byte copy from offset 2 serves;
    // the M words move from 16 to 12.
    std::memcpy(o + SUM_FIELD_E, in + SUM_FIELD_E, 2 + 4 + 4);  // E, F, A
    std::memcpy(o + SUM_WORDS_M, in + SUM3_WORDS_M, 16);
    const uint32_t kind = (ByteLoadLe32(in + SUM_WORD_A) >> 20) & 0xf;
    ByteStoreLe32(o + SUM_PACKED, kind == 7 || kind == 8 ? 2 : 1);
    o[SUM_COUNT] = uint8_t(count);
    std::memcpy(o + SUM_ENTRIES, in + SUM3_ENTRIES, 4 * count);
    return true;
}

// The layouts of versions 4 and 5: the same header and 4-byte entries.
bool SummaryCheck45(const uint8_t* in, unsigned bytes, unsigned version, unsigned* count) {
    if (bytes < SUM_ENTRIES || ByteLoadLe16(in + SUM_VERSION) != version)
        return false;
    *count = in[SUM_COUNT];
    // The count is bounded before it is multiplied. Five entries need 37 + 20 = 57 bytes; longer
    // input passes, and the converters copy only the counted part.
    return *count <= MISSION_SUMMARY_ENTRIES && bytes >= SUM_ENTRIES + 4 * *count;
}

// Version 4 to 5: flag I set.
bool SummaryConvert4(unsigned bytes, const void* data, void*, CArray<uint8_t>* out) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    unsigned count;
    if (!SummaryCheck45(in, bytes, 4, &count))
        return false;
    uint8_t* o = SummaryGrow(out, SUM_ENTRIES + 4 * count);
    std::memcpy(o, in, SUM_ENTRIES + 4 * count);
    ByteStoreLe16(o + SUM_VERSION, 5);
    ByteStoreLe32(o + SUM_PACKED, (ByteLoadLe32(in + SUM_PACKED) & SUM_PACK_LOW_BITS) |
                                      SUM_PACK_I_MASK << SUM_PACK_I_SHIFT);
    return true;
}

// Version 5 to 6: every entry gains a third value, 0.
bool SummaryConvert5(unsigned bytes, const void* data, void*, CArray<uint8_t>* out) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    unsigned count;
    if (!SummaryCheck45(in, bytes, 5, &count))
        return false;
    uint8_t* o = SummaryGrow(out, SUM_ENTRIES + 5 * count);
    std::memcpy(o, in, SUM_ENTRIES);
    ByteStoreLe16(o + SUM_VERSION, 6);
    // Entries spread from a stride of 4 to 5, so entry 1 moves from offset 41 to 42. The fifth
    // byte keeps the zero from SummaryGrow.
    for (unsigned i = 0; i < count; ++i)
        std::memcpy(o + SUM_ENTRIES + 5 * i, in + SUM_ENTRIES + 4 * i, 4);
    return true;
}

// Indexed by the version converted from; versions 0 to 2 have no converter. Raising
// MISSION_SUMMARY_VERSION adds a null last slot until a converter for the previous version is
// listed.
constexpr DataUpgradeProc s_summaryConverters[MISSION_SUMMARY_VERSION] = {
    nullptr, nullptr, nullptr, SummaryConvert3, SummaryConvert4, SummaryConvert5,
};

}  // namespace

void MissionSummaryEncode(const MissionCharSummary& s, CArray<uint8_t>* out) {
    ASSERT(out);
    // The count also indexes the record's five-element arrays below, so a larger one would read
    // past them.
    ASSERT(s.count <= MISSION_SUMMARY_ENTRIES);
    uint8_t* o = SummaryGrow(out, SUM_ENTRIES + 5 * s.count);
    ByteStoreLe16(o + SUM_VERSION, MISSION_SUMMARY_VERSION);
    ByteStoreLe16(o + SUM_FIELD_E, uint16_t(s.fieldE));
    ByteStoreLe32(o + SUM_WORD_F, s.wordF);
    ByteStoreLe32(o + SUM_WORD_A, s.wordA);
    for (unsigned i = 0; i < 4; ++i)
        ByteStoreLe32(o + SUM_WORDS_M + 4 * i, s.words[i]);
    // Masking comes before the shift so that an oversized field cannot spill into its neighbour: a
    // field B of 0x1F would otherwise set bit 4, the lowest bit of field D.
    ByteStoreLe32(o + SUM_PACKED, (s.fieldB & SUM_PACK_B_MASK) << SUM_PACK_B_SHIFT |
                                      (s.fieldD & SUM_PACK_D_MASK) << SUM_PACK_D_SHIFT |
                                      (s.flagG & SUM_PACK_G_MASK) << SUM_PACK_G_SHIFT |
                                      (s.fieldH & SUM_PACK_H_MASK) << SUM_PACK_H_SHIFT |
                                      (s.flagI & SUM_PACK_I_MASK) << SUM_PACK_I_SHIFT);
    o[SUM_COUNT] = uint8_t(s.count);
    for (unsigned i = 0; i < s.count; ++i) {
        uint8_t* e = o + SUM_ENTRIES + 5 * i;
        ByteStoreLe16(e, uint16_t(s.first[i]));
        ByteStoreLe16(e + 2, uint16_t(s.second[i]));
        e[4] = uint8_t(s.third[i]);
    }
}

bool MissionSummaryDecode(unsigned bytes, const void* blob, MissionCharSummary* s,
                          bool* upgraded) {
    ASSERT(s);
    ASSERT(upgraded);
    *upgraded = false;
    // Two bytes are enough to read the version; the full header length is checked further down.
    if (!blob || bytes < 2)
        return false;
    const uint8_t* in = static_cast<const uint8_t*>(blob);
    const unsigned version = ByteLoadLe16(in + SUM_VERSION);
    if (version > MISSION_SUMMARY_VERSION)
        return false;
    // Declared outside the branch because in points into it until the last entry is read.
    CArray<uint8_t> converted;
    if (version < MISSION_SUMMARY_VERSION) {
        SummaryUpgrade state = {false};
        const unsigned reached =
            DataUpgradeVersion(bytes, blob, version, MISSION_SUMMARY_VERSION, s_summaryConverters,
                               &state, &converted);
        *upgraded = state.upgraded;
        // The upgraded flag has already been handed out here, so it can be true even when the call
        // returns false.
        if (reached != MISSION_SUMMARY_VERSION)
            return false;
        in = converted.Ptr();
        bytes = converted.Count();
    }
    if (bytes < SUM_ENTRIES)
        return false;
    // Entries past the count must read as 0, not as the caller's old contents: the tests and the
    // fuzzer compare whole records.
    std::memset(s, 0, sizeof *s);
    const uint32_t packed = ByteLoadLe32(in + SUM_PACKED);
    s->wordA = ByteLoadLe32(in + SUM_WORD_A);
    s->fieldB = packed >> SUM_PACK_B_SHIFT & SUM_PACK_B_MASK;
    for (unsigned i = 0; i < 4; ++i)
        s->words[i] = ByteLoadLe32(in + SUM_WORDS_M + 4 * i);
    s->count = in[SUM_COUNT];
    s->fieldD = packed >> SUM_PACK_D_SHIFT & SUM_PACK_D_MASK;
    s->fieldE = ByteLoadLe16(in + SUM_FIELD_E);
    s->wordF = ByteLoadLe32(in + SUM_WORD_F);
    s->flagG = packed >> SUM_PACK_G_SHIFT & SUM_PACK_G_MASK;
    s->fieldH = packed >> SUM_PACK_H_SHIFT & SUM_PACK_H_MASK;
    s->flagI = packed >> SUM_PACK_I_SHIFT & SUM_PACK_I_MASK;
    // Checked after the header fields are stored, so a refusal here leaves the record partly
    // filled. Five entries need 37 + 25 = 62 bytes.
    if (s->count > MISSION_SUMMARY_ENTRIES || bytes < SUM_ENTRIES + 5 * s->count)
        return false;
    for (unsigned i = 0; i < s->count; ++i) {
        const uint8_t* e = in + SUM_ENTRIES + 5 * i;
        s->first[i] = ByteLoadLe16(e);
        s->second[i] = ByteLoadLe16(e + 2);
        s->third[i] = e[4];
    }
    return true;
}
