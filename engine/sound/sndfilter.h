// Amplitude filters: a loudness curve of a sound's PCM, one value a
// millisecond, for what must move with a voice (lips).
//
// While the decode task makes a tracked sound's PCM it hands the samples
// to the filter (Process): each millisecond block's peak pulls a level
// that moves with a limited acceleration (it rises by at most 0.00009 more
// each block, falls by at most 0.00004 more) and stays within 0..0.4; the
// levels go into a ring. While the sound plays the engine sets the step to
// the milliseconds since its last read and reads (Get): the ring is read
// 200 ms ahead of the playing time, so the lips open before the sound.
//
// Filters form a chain through next; the engine uses chains of one.
// Reference counted: the cache entry and the decode task each hold one.
// The decode thread writes a chain while the game thread reads it: the
// chain functions below take one lock of the module.
//
// The ring has at least one value, and a read index past a short ring
// wraps to it, so a sound shorter than the read-ahead reads its own
// values, never past the ring.
#pragma once

#include <cstdint>

#include "engine/sound/snddevice.h"

inline constexpr uint32_t SND_FILTER_READ_AHEAD_MS = 200;

class CSndFilter {
public:
    void Destroy();
    // format must be given ("wfx"); ringSize values of 0 (one, at least).
    void Init(const SndWaveFormat* format, uint32_t ringSize);
    float Get();
    // bytes of 16-bit samples, channels interleaved (an odd last byte
    // counts as a sample of its own).
    void Process(const void* samples, uint32_t bytes);
    void Reset();

    int32_t m_refCount = 1;
    SndWaveFormat m_format{};
    uint32_t m_ringSize = 0;
    uint32_t m_step = 0;  // ms a read advances
    CSndFilter* m_next = nullptr;
    float* m_ring = nullptr;
    uint32_t m_read = SND_FILTER_READ_AHEAD_MS, m_write = 0;
    uint32_t m_samplesPerBlock = 0, m_blockCount = 0;
    float m_peak = 0, m_level = 0, m_velocity = 0;
    int32_t m_hasData = 0;
};

// kind 0 (anything else is the assertion "0").
CSndFilter* SndFilterCreate(int kind);
void SndFilterAddRef(CSndFilter* chain);
void SndFilterRelease(CSndFilter* chain);
void SndFilterSetStep(CSndFilter* chain, uint32_t ms);
// Init on every filter of the chain.
void SndFilterInit(CSndFilter* chain, const SndWaveFormat* format, uint32_t ringSize);
// The chain's first filter's value (Get).
float SndFilterGet(CSndFilter* chain);
void SndFilterProcess(CSndFilter* chain, const void* samples, uint32_t bytes);
void SndFilterReset(CSndFilter* chain);
