// Bit streams of the terrain's codecs (heights, shadow runs, packed lists).
//
// A stream is a sequence of bytes read as one run of bits, each byte from
// its most significant bit down; a value of n bits is read most significant
// bit first. The reader's window always shows the next 32 bits of the
// stream, zeros past its end; bitsLeft counts the valid bits in it and drops
// below 32 only near the end, so a reader is exhausted when it reaches 0.
// Reading past the end is not an error here: it reads zeros, and the codecs
// test exhaustion where the format says a value must follow.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"

struct TrnBitReader {
    const uint8_t* m_start = nullptr;
    const uint8_t* m_end = nullptr;
    const uint8_t* m_pos = nullptr;  // the next byte to load into the look-ahead
    uint32_t m_bitsLeft = 0;         // valid bits of the window, at most 32
    uint32_t m_window = 0;           // the next 32 bits of the stream
    uint64_t m_ahead = 0;            // look-ahead bits after the window, left-aligned
    uint32_t m_aheadBits = 0;
    uint64_t m_consumed = 0;         // bits consumed, at most the stream's bits
    bool m_overrun = false;          // bits past the end were consumed (they read as 0)

    void Open(const void* data, uint32_t bytes) {
        m_start = m_pos = static_cast<const uint8_t*>(data);
        m_end = m_start + bytes;
        m_window = 0;
        m_bitsLeft = 0;
        m_ahead = 0;
        m_aheadBits = 0;
        m_consumed = 0;
        m_overrun = false;
        Fill();
    }
    // The top n bits of the window (n 0 to 32).
    uint32_t Peek(unsigned n) const {
        return n ? uint32_t(m_window >> (32 - n)) : 0;
    }
    void Skip(unsigned n) {
        ASSERT_TEXT(n < 32, "bitCount < 8 * sizeof(dword)");
        if (!n)
            return;
        m_window = (m_window << n) | uint32_t(m_ahead >> (64 - n));
        if (m_aheadBits >= n) {
            m_ahead <<= n;
            m_aheadBits -= n;
        } else {
            unsigned missing = n - m_aheadBits;
            m_ahead = 0;
            m_aheadBits = 0;
            m_bitsLeft = m_bitsLeft > missing ? m_bitsLeft - missing : 0;
        }
        uint64_t total = uint64_t(m_end - m_start) * 8;
        if (m_consumed + n > total) {
            m_consumed = total;
            m_overrun = true;
        } else {
            m_consumed += n;
        }
        if (m_aheadBits <= 32)
            Fill();
    }
    uint32_t Read(unsigned n) {
        ASSERT_TEXT(n, "bitCount");
        uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    void Align() { Skip(unsigned((8 - m_consumed % 8) % 8)); }
    uint32_t ConsumedBytes() const { return uint32_t((m_consumed + 7) / 8); }
    bool Exhausted() const { return m_bitsLeft == 0; }
    bool Overrun() const { return m_overrun; }

private:
    // Loads bytes into the look-ahead, then tops up the window from it.
    void Fill() {
        while (m_aheadBits <= 56 && m_pos < m_end) {
            m_ahead |= uint64_t(*m_pos++) << (56 - m_aheadBits);
            m_aheadBits += 8;
        }
        if (m_bitsLeft < 32) {
            unsigned need = 32 - m_bitsLeft;
            unsigned take = need < m_aheadBits ? need : m_aheadBits;
            if (take) {
                m_window |= uint32_t(m_ahead >> (64 - take)) << (need - take);
                m_ahead = take < 64 ? m_ahead << take : 0;
                m_aheadBits -= take;
                m_bitsLeft += take;
            }
        }
    }
};

// Writes values of up to 31 bits, most significant bit first, into
// [position, end); bytes past the end are dropped. The caller flushes the
// last bits.
struct TrnBitWriter {
    uint8_t* m_pos = nullptr;
    uint8_t* m_end = nullptr;
    uint32_t m_pending = 0;  // bits not yet emitted, left-aligned
    uint32_t m_free = 32;    // free bits of the pending word

    void Open(void* out, uint32_t bytes) {
        m_pos = static_cast<uint8_t*>(out);
        m_end = m_pos + bytes;
        m_pending = 0;
        m_free = 32;
    }
    void Write(uint32_t value, unsigned n) {
        ASSERT_TEXT(n < 32, "bitCount < 8 * sizeof(dword)");
        ASSERT_TEXT(!(value & ~((1u << n) - 1)), "!(value & ~((1 << bitCount) - 1))");
        if (!n)
            return;
        // m_free is above 24 between calls, so up to 31 bits take at most two steps.
        if (n > m_free) {
            unsigned rest = n - m_free;
            m_pending |= value >> rest;
            m_free = 0;
            Emit();
            value &= (1u << rest) - 1;
            n = rest;
        }
        m_pending |= value << (m_free - n);
        m_free -= n;
        Emit();
    }
    // Emits the pending partial byte too (its low bits zero).
    void Flush() {
        while (m_free < 32) {
            Put(uint8_t(m_pending >> 24));
            m_pending <<= 8;
            m_free += 8;
        }
        m_pending = 0;
        m_free = 32;
    }
    uint8_t* Position() const { return m_pos; }

private:
    void Emit() {
        while (m_free <= 24) {
            Put(uint8_t(m_pending >> 24));
            m_pending <<= 8;
            m_free += 8;
        }
    }
    void Put(uint8_t b) {
        if (m_pos < m_end)
            *m_pos++ = b;
    }
};
