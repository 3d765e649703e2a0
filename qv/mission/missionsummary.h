// The character summary: the small record the game servers keep of each
// character for the screens outside the game (identity words, appearance
// fields and up to five visible equipment entries), and its stored blob.
//
// The blob is little-endian, version 6 today, 37 + 5 x count bytes:
//   0 version (16)   2 field E (16)   4 word F   8 word A   12 words M0-M3
//   28 packed: bits 0-3 field B, 4-8 field D, 9 flag G, 10-13 field H,
//      14 flag I, the rest zero
//   32 entry count (8, at most 5)   33 reserved word, zero
//   37 + 5i entry i: first (16), second (16), third (8)
// Versions 5 and 4 have 4-byte entries without the third value (4 also
// without flag I); version 3 is 33 + 4 x count bytes with an unused word
// after word A, no packed word and no reserved word. Older blobs are
// converted on reading. Blobs come from the login server: every size and
// count is checked before a read. Any thread.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

inline constexpr unsigned MISSION_SUMMARY_VERSION = 6;
inline constexpr unsigned MISSION_SUMMARY_ENTRIES = 5;
inline constexpr unsigned MISSION_SUMMARY_HEADER_BYTES = 37;  // versions 4-6
inline constexpr unsigned MISSION_SUMMARY_V3_HEADER_BYTES = 33;

// The record as the character screens fill and read it: 28 words.
struct MissionCharSummary {
    uint32_t wordA;
    uint32_t fieldB;  // 4 bits
    uint32_t words[4];  // M0-M3
    uint32_t count;     // entries, 0-5
    uint32_t first[MISSION_SUMMARY_ENTRIES];   // 16 bits each
    uint32_t second[MISSION_SUMMARY_ENTRIES];  // 16 bits each
    uint32_t third[MISSION_SUMMARY_ENTRIES];   // 8 bits each
    uint32_t fieldD;  // 5 bits
    uint32_t fieldE;  // 16 bits
    uint32_t wordF;
    uint32_t flagG;   // 1 bit
    uint32_t fieldH;  // 4 bits
    uint32_t flagI;   // 1 bit
};
static_assert(sizeof(MissionCharSummary) == 28 * 4);

// Appends one version-6 blob of the record (fields cut to their widths).
// The count must be at most 5.
void MissionSummaryEncode(const MissionCharSummary& summary, CArray<uint8_t>* out);

// Reads a blob of any version from 3 to 6 into summary. upgraded says
// whether it came from a version-3 blob. False (summary unspecified) for a
// blob too short for its version and count, a count above 5, or a version
// outside 3-6.
bool MissionSummaryDecode(unsigned bytes, const void* blob, MissionCharSummary* summary,
                          bool* upgraded);
