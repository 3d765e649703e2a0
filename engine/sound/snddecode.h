// What a decode task reads before it decodes: a sound file's optional trim
// header, and whether a file is decoded whole or streamed.
//
// The trim header ("AMP" header, 11 bytes at the start of a file longer
// than 10 bytes): 'A', 'M', 'P', then the samples to drop at the start
// (skip) and at the end (cut), each a u32 little-endian. Encoders pad the
// start and the end of MP3 data; a looping sound trims them away so its
// loop joins without a gap.
//
// The counts come from the file: trimming never drops more than the
// decoded PCM holds (the start first, then the end from what is left).
#pragma once

#include <cstdint>

inline constexpr unsigned SND_TRIM_HEADER_BYTES = 11;
// Files of at most this many bytes are decoded whole.
inline constexpr uint32_t SND_DECODE_WHOLE_BYTES = 0x40000;

struct SndTrim {
    uint32_t skip, cut;  // samples
};
// The header's counts (zero without one); the bytes the header takes
// (SND_TRIM_HEADER_BYTES or 0).
unsigned SndDecodeReadTrim(const void* data, uint32_t size, SndTrim* trim);
// Whether a file of these flags streams: one over 256 KB does, unless it
// loops (SND_FLAG_LOOPING or SND_FLAG_TIMED) with a nonzero trim count.
int SndDecodeShouldStream(const void* data, uint32_t size, uint32_t flags);
// Drops the trimmed samples of bitsPerSample from decoded PCM in place;
// the bytes left.
uint32_t SndDecodeTrim(uint8_t* pcm, uint32_t bytes, const SndTrim& trim, unsigned bitsPerSample);
