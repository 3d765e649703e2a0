// Sequence fallbacks and the agent views' log helpers.
//
// Animation sequences are named by 32-bit ids, and not every model has
// every sequence: the views try the id itself, then up to SEQ_FALLBACKS
// replacements from a fixed table. The same table gives the model system
// replacements for the letter variants of those sequences (an id followed
// by one suffix letter: (id x 23 + code(letter) - 0x20000000) mod 2^32),
// installed once at start-up. Here too: picking one of a model's variants
// of an id, the time of a key in a sequence, a sequence's duration, and the
// log lines of every agent-view module.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

using HModel = HHandle;

inline constexpr unsigned SEQ_FALLBACKS = 2;
inline constexpr unsigned AV_SEQ_FALLBACK_RECORDS = 57;
inline constexpr uint32_t AV_SEQ_NONE = 0xFFFFFFFF;
// The suffix letters of the variants the model system is given.
inline constexpr char AV_SEQ_VARIANT_LETTERS[] = "bhwsutpd";
// The coded text that carries a view's log line.
inline constexpr uint32_t AV_LOG_CODED_TEXT = 1864;

struct AvSeqFallbackRecord {
    uint32_t sequenceId;
    uint32_t fallback[SEQ_FALLBACKS];
    uint32_t letterVariantFallback;
};
extern const AvSeqFallbackRecord AvSeqFallbackTable[AV_SEQ_FALLBACK_RECORDS];

// Builds the lookup table (once; the start-up list calls it).
void AvSeqTableInit();
// Hands the letter variants of the table to the model system (once).
void AvSeqInstallModelFallbacks();
// The module's start-up: both of the above.
void AvStartup();

// Attempt 0: the id; attempt 1 or 2: the record's fallback (AV_SEQ_NONE
// without a record or without that fallback). Attempts above 2 assert.
uint32_t AvSeqFallback(uint32_t sequenceId, unsigned attempt);
// The id of a sequence id followed by one suffix letter a..z.
uint32_t AvSeqLetterVariant(uint32_t sequenceId, char letter);
// One of the model's sequences of the id: -1 when none; variant n > 0 the
// (n - 1) mod count-th; variant 0 a random one.
int AvSeqPick(HModel model, uint32_t sequenceId, unsigned variant);
// The time of the first key of that id in the sequence, in seconds;
// +infinity for index -1 or a sequence without the key.
float AvSeqKeyTime(HModel model, int sequenceIndex, uint32_t key);
// The sequence's duration in seconds; 1.0 for index -1.
float AvSeqDuration(HModel model, int sequenceIndex);

// A log line of at most 256 characters.
void AvLog(int severity, const char16_t* format, ...);
// A log line behind a coded text (a character's name, say): logged by
// AvLogCodedDone once the text is decoded.
void AvLogCoded(int severity, const char16_t* codedText, const char16_t* format, ...);
void AvLogCodedDone(uintptr_t severity, const char16_t* text);
