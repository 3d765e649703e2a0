// Byte order and the bit writer of the compressed stream.
//
// A stream is a sequence of 32-bit words stored little-endian; bits fill a
// word from its most significant bit down, and every field is written most
// significant bit first. The writer only ever stores whole words, and only
// inside its capacity: a word that would pass the end is dropped and the
// writer remembers the overflow, which makes the compressor keep the data
// raw.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/rtl/bytes.h"

// The two words at p with the first one in the high half: 64 stream bits in
// reading order.
inline uint64_t CmpLoadWords64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return (v << 32) | (v >> 32);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stream words are little-endian");

class CmpBitWriter {
public:
    CmpBitWriter(uint8_t* data, uint32_t capacityBytes)
        : m_data(data), m_capacityWords(capacityBytes / 4) {}

    // value must fit in `bits` bits; bits <= 32.
    void Write(uint32_t value, unsigned bits) {
        if (!bits)
            return;
        m_acc |= uint64_t(value) << (64 - m_bits - bits);
        m_bits += bits;
        if (m_bits >= 32) {
            PutWord(uint32_t(m_acc >> 32));
            m_acc <<= 32;
            m_bits -= 32;
        }
    }

    // Pads the word being filled with zero bits and stores it.
    void Flush() {
        if (m_bits) {
            PutWord(uint32_t(m_acc >> 32));
            m_acc = 0;
            m_bits = 0;
        }
    }

    bool Overflowed() const { return m_overflow; }
    uint32_t BytesWritten() const { return m_words * 4; }

private:
    void PutWord(uint32_t word) {
        if (m_words < m_capacityWords)
            ByteStoreLe32(m_data + size_t(m_words++) * 4, word);
        else
            m_overflow = true;
    }

    uint8_t* m_data;
    uint32_t m_capacityWords;
    uint32_t m_words = 0;     // words stored
    uint64_t m_acc = 0;       // pending bits, at the top
    unsigned m_bits = 0;      // pending bit count, always below 32 between calls
    bool m_overflow = false;  // a word was dropped
};
