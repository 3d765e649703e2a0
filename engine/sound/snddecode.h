// The decode thread and its tasks, and what a task reads before it
// decodes: a sound file's optional trim header, and whether a file is
// decoded whole or streamed.
//
// One worker thread ("DsDecodeThread") decodes files, fills streamed
// buffers and fades out stopped buffers, so the game thread never waits on
// them. Each piece of work is a task the thread steps until it reports that
// it is done. The game thread creates tasks, polls them through their
// HDecodeTask and collects the finished ones; the two task lists (pending,
// finished) sit under one lock that is never held while a task runs.
//
// Kinds: a whole-file decode (one MP3 frame of 4608 bytes at most per
// chunk, the preset's number of chunks per step, then one buffer with the
// PCM); an MP3 stream (a looping buffer of 152 frames, refilled behind the
// play cursor in whole frames, 32 bytes short of it, every 166 ms; a
// one-shot ends with EndLoop once its data is in); a fade-out (the volume
// steps down every 50 ms, then the buffer goes).
//
// A task over a file keeps its own lock on the file's data, so its owner
// may drop the file while the task still runs.
//
// The trim header ("AMP" header, 11 bytes at the start of a file longer
// than 10 bytes): 'A', 'M', 'P', then the samples to drop at the start
// (skip) and at the end (cut), each a u32 little-endian. Encoders pad the
// start and the end of MP3 data; a looping sound trims them away so its
// loop joins without a gap.
//
// The counts come from the file: trimming never drops more than the
// decoded PCM holds (the start first, then the end from what is left). A
// whole-file decode stops at SND_DECODE_MAX_PCM bytes of PCM (a trimmed
// loop is decoded whole whatever its size) and keeps what it has.
#pragma once

#include <cstdint>

#include "engine/sound/snddevice.h"

#include "base/rtl/file.h"

class CSndFilter;

inline constexpr unsigned SND_TRIM_HEADER_BYTES = 11;
// Files of at most this many bytes are decoded whole.
inline constexpr uint32_t SND_DECODE_WHOLE_BYTES = 0x40000;
inline constexpr uint32_t SND_DECODE_CHUNK_BYTES = 4608;
inline constexpr uint32_t SND_DECODE_MAX_PCM = 64u << 20;
inline constexpr uint32_t SND_STREAM_FRAMES = 152;
inline constexpr uint32_t SND_STREAM_WAIT_MS = 166;
inline constexpr uint32_t SND_STREAM_CURSOR_GAP = 32;
inline constexpr uint32_t SND_FADE_WAIT_MS = 50;
inline constexpr uint32_t SND_COLLECT_MS = 166;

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

// The owner's record of a task; null once closed.
struct SndDecodeTask;
using HDecodeTask = SndDecodeTask*;
using SndDecodeCallback = void (*)(void* arg);

// Builds the MP3 tables and starts the thread (there must be none:
// "!s_decodeThread"); 1.
int SndDecodeThreadStart();
// Ends the thread and destroys every task (no callback is called).
void SndDecodeThreadStop();
// A whole-file decode, or with SND_FLAG_STREAMING an MP3 stream, of size
// bytes at data (which must be given: "fileDataPtr"); file (may be null)
// is the open file the data was locked from, which the task locks again
// for itself. filters (may be null) gets the decoded PCM; the task holds a
// reference.
HDecodeTask SndDecodeTaskCreate(HFile file, const void* data, uint32_t size, uint32_t flags,
                                CSndFilter* filters);
// A stream of the optional music library's instance (not 0: "m_context"):
// a looping buffer of four seconds refilled a hundredth at a time; the
// library's stream stops when the task goes.
HDecodeTask SndDecodeMusicStreamCreate(uint32_t instance);
// Fades the buffer ("buffer") out over fadeMs from baseVolume (hundredths
// of a decibel), then releases it; the task takes its own reference.
void SndDecodeFadeOut(SndBuffer buffer, uint32_t fadeMs, int32_t baseVolume);
// 0 while the task runs; else 1 with the buffer (a reference of the
// caller's, or null), its bytes and format. The handle is closed and
// cleared, except for a stream that has its buffer (it goes on filling it).
int SndDecodePoll(HDecodeTask* task, SndBuffer* buffer, uint32_t* bytes, SndWaveFormat* format);
// Called with arg when the task goes (at once when it is gone already);
// a null function clears it.
void SndDecodeSetCallback(HDecodeTask task, SndDecodeCallback function, void* arg);
// Drops the handle (null is allowed): a stream stops at its next step.
void SndDecodeClose(HDecodeTask* task);
// Game thread, every update: destroys finished tasks no one waits for
// (at most every 166 ms) and hands the thread the engine's clock and
// preset.
void SndDecodeCollect();
// Whole-file decodes created and not yet destroyed.
uint32_t SndDecodeGetPending();
