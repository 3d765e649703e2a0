// Amplitude filters (sndfilter.h).
#include "engine/sound/sndfilter.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/bytes.h"

namespace {

// Turns PCM into a smoothed loudness curve that a reader follows in step with playback.
// SndFilterProcess closes blocks of samples and pushes one level per block into a ring;
// SndFilterSetStep and SndFilterGet take levels out, and SndFilterReset rewinds the reader. The
// class's own methods take no lock, so threads sharing a chain must use these functions.
CCritSection s_filterLock;  // the chains' state, between the decode and game threads

// The tail's m_refCount stands for the chain, so adding and releasing references both start here.
CSndFilter* SndFilterLast(CSndFilter* chain) {
    ASSERT(chain);
    while (chain->m_next)
        chain = chain->m_next;
    return chain;
}

}  // namespace

void CSndFilter::Destroy() {
    MemFree(m_ring);
    delete this;
}

void CSndFilter::Init(const SndWaveFormat* format, uint32_t ringSize) {
    ASSERT_TEXT(format, "wfx");
    m_format = *format;
    // At least one slot, because Get and Process take indexes modulo this size.
    m_ringSize = ringSize ? ringSize : 1;
    Reset();
    MemFree(m_ring);
    m_ring = static_cast<float*>(MEMALLOC(size_t(m_ringSize) * sizeof(float), MEM_FLAG_ZERO));
    m_samplesPerBlock = m_format.samplesPerSec / 1000;
}

float CSndFilter::Get() {
    if (!m_step || !m_hasData || !m_ring)
        return m_level;
    // The starting index 200 becomes 0 in a ring of 50; m_write is already below the size, so the
    // comparison that follows holds.
    if (m_read >= m_ringSize)
        m_read %= m_ringSize;
    if (m_read == m_write)
        return 0.0f;
    const float value = m_ring[m_read];
    // Stopping at m_write keeps a long step from running past the newest level.
    for (uint32_t i = 0; i < m_step && m_read != m_write; ++i)
        m_read = (m_read + 1) % m_ringSize;
    return value;
}

void CSndFilter::Process(const void* samples, uint32_t bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(samples);
    const uint32_t count = uint32_t((uint64_t(bytes) + 1) / 2);
    for (uint32_t i = 0; i < count; ++i) {
        // An odd last byte is the low byte of a sample whose high byte is 0.
        const int16_t v = 2 * i + 1 < bytes ? int16_t(ByteLoadLe16(p + 2 * i)) : int16_t(p[2 * i]);
        // A block closes on the first sample of the next one; count and peak carry over between
        // calls, so input may be split between any two samples.
        if (m_blockCount == m_samplesPerBlock) {
            const float target = m_peak * (1.0f / 32768.0f) * 0.9f;
            // The velocity change that would land on the target in one block, before limiting.
            // From rest under a loud tone the velocity goes 0.00009, 0.00018 and the level
            // 0.00009, 0.00027.
            float change = (target - m_level) - m_velocity;
            if (change < -0.00004f)
                change = -0.00004f;
            if (change > 0.00009f)
                change = 0.00009f;
            m_velocity = m_velocity + change;
            m_level = m_level + m_velocity;
            // Velocity is dropped at either limit; otherwise the level would stay pinned until
            // limited changes had reversed it.
            if (m_level < 0.0f) {
                m_level = 0.0f;
                m_velocity = 0.0f;
            } else if (m_level > 0.4f) {
                m_level = 0.4f;
                m_velocity = 0.0f;
            }
            if (m_ring) {
                m_ring[m_write] = m_level;
                m_write = (m_write + 1) % m_ringSize;
            }
            m_blockCount = 0;
            m_peak = 0.0f;
        }
        ++m_blockCount;
        const float magnitude = v < 0 ? -float(v) : float(v);
        if (magnitude > m_peak)
            m_peak = magnitude;
    }
    m_hasData = 1;
}

void CSndFilter::Reset() {
    m_read = SND_FILTER_READ_AHEAD_MS;
}

CSndFilter* SndFilterCreate(int kind) {
    ASSERT_TEXT(kind == 0, "0");
    return new CSndFilter;
}

void SndFilterAddRef(CSndFilter* chain) {
    ++SndFilterLast(chain)->m_refCount;
}

void SndFilterRelease(CSndFilter* chain) {
    CSndFilter* last = SndFilterLast(chain);
    ASSERT(last->m_refCount > 0);
    if (!--last->m_refCount)
        last->Destroy();
}

void SndFilterSetStep(CSndFilter* chain, uint32_t ms) {
    CLockGuard guard(s_filterLock);
    for (CSndFilter* f = chain; f; f = f->m_next)
        f->m_step = ms;
}

void SndFilterProcess(CSndFilter* chain, const void* samples, uint32_t bytes) {
    CLockGuard guard(s_filterLock);
    for (CSndFilter* f = chain; f; f = f->m_next)
        f->Process(samples, bytes);
}

void SndFilterReset(CSndFilter* chain) {
    CLockGuard guard(s_filterLock);
    for (CSndFilter* f = chain; f; f = f->m_next)
        f->Reset();
}

void SndFilterInit(CSndFilter* chain, const SndWaveFormat* format, uint32_t ringSize) {
    CLockGuard guard(s_filterLock);
    for (CSndFilter* f = chain; f; f = f->m_next)
        f->Init(format, ringSize);
}

// The chain must not be null here, while the loops above take null as empty.
float SndFilterGet(CSndFilter* chain) {
    CLockGuard guard(s_filterLock);
    return chain->Get();
}
