// Bit streams: fields of 0 to 32 bits packed densely into bytes.
//
// Bit order, which stored preferences and the template codes that players
// pass to each other depend on: fields follow each other with no padding,
// least significant bit first. The first field's bit 0 is bit 0 of the first
// byte; when a byte is full the field goes on in the low bits of the next
// one. Put another way, the stream is the fields' bits from low to high,
// concatenated and cut into bytes from bit 0 upwards; the last byte is
// padded with zero bits.
//
// Both ends keep a 64-bit rack: the next bit to read (or the first bit not
// yet written out) is its bit 0. The reader takes bytes into the rack one at
// a time, only as a field needs them, so the bytes consumed are known at any
// moment. The writer hands every complete byte to its array at once and
// keeps fewer than 8 bits between calls.
//
// The reader reads outside data: running out is not an error of the
// program. The missing bits read as 0 and the error flag is set, and the
// caller checks the flag once after decoding. A field wider than 32 bits,
// or a value that does not fit its width, is a programming error.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

class CBitReader {
public:
    CBitReader() = default;  // holds nothing: every read of 1 bit or more fails
    explicit CBitReader(const CArray<uint8_t>& data) { Init(data); }
    CBitReader(const void* data, unsigned bytes) { Init(data, bytes); }

    void Init(const void* data, unsigned bytes);
    void Init(const CArray<uint8_t>& data) { Init(data.Ptr(), data.Count()); }

    // The next bitCount (0 to 32) bits as an unsigned value.
    unsigned Read(unsigned bitCount);
    // True once no bits are buffered and every byte has been taken.
    bool IsDone() const { return !m_rackBitCount && m_read == m_end; }
    // True when any read ran past the end of the data.
    bool Error() const { return m_error; }
    // Bytes taken into the rack so far, partly read ones included.
    unsigned BytesRead() const { return unsigned(m_read - m_start); }

private:
    bool m_error = false;
    unsigned m_rackBitCount = 0;  // bits buffered in m_rackData
    uint64_t m_rackData = 0;      // buffered bits, the next one lowest
    const uint8_t* m_read = nullptr;   // next byte to take
    const uint8_t* m_start = nullptr;  // first byte of the data
    const uint8_t* m_end = nullptr;    // one past the last byte
};

class CBitWriter {
public:
    CBitWriter() = default;  // without a target: Write asserts
    explicit CBitWriter(CArray<uint8_t>* target) { Init(target); }

    // Starts writing after the array's current contents.
    void Init(CArray<uint8_t>* target);

    // Appends the low bitCount (0 to 32) bits; value must have no others.
    void Write(unsigned bitCount, unsigned value);
    // Appends the last partial byte, zero-padded; nothing when none is pending.
    void Flush();

private:
    unsigned m_rackBitCount = 0;  // bits buffered, below 8 between calls
    uint64_t m_rackData = 0;      // buffered bits, the oldest lowest
    CArray<uint8_t>* m_targetArray = nullptr;  // receives whole bytes
};
