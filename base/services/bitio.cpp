/*
 * Moves bit fields through a 64-bit shift register so that they need not line up with bytes. The
 * reader adds bytes above the buffered bits and takes fields from the bottom; the writer adds
 * fields at the top and sheds bytes from the bottom.
 */
#include "base/services/bitio.h"

#include "base/rtl/math.h"

void CBitReader::Init(const void* data, unsigned bytes) {
    m_error = false;
    m_rackBitCount = 0;
    m_rackData = 0;
    m_start = static_cast<const uint8_t*>(data);
    m_read = m_start;
    // Null data makes an empty stream, whatever size is given.
    m_end = m_start ? m_start + bytes : m_start;
}

unsigned CBitReader::Read(unsigned bitCount) {
    ASSERT_TEXT(bitCount <= 8 * sizeof(unsigned), "count <= 8 * sizeof(unsigned)");
    while (m_rackBitCount < bitCount) {
        if (m_read == m_end) {
            // The missing high bits read as 0; what was buffered is used up.
            m_error = true;
            unsigned value = unsigned(m_rackData);
            m_rackData = 0;
            m_rackBitCount = 0;
            return value;
        }
        // At most 31 bits are buffered here, so the rack peaks at 39.
        m_rackData |= uint64_t(*m_read++) << m_rackBitCount;
        m_rackBitCount += 8;
    }
    unsigned value = unsigned(m_rackData) & MathBitMaskCreate(bitCount);
    m_rackData >>= bitCount;
    m_rackBitCount -= bitCount;
    return value;
}

void CBitWriter::Init(CArray<uint8_t>* target) {
    m_targetArray = target;
    m_rackBitCount = 0;
    m_rackData = 0;
}

void CBitWriter::Write(unsigned bitCount, unsigned value) {
    ASSERT(bitCount <= 32);
    ASSERT(!(value & ~MathBitMaskCreate(bitCount)));
    ASSERT(m_targetArray);
    // With 4 bits 0x9 pending, a 12-bit 0xABC makes 0xABC9, which leaves as 0xC9, then 0xAB.
    m_rackData |= uint64_t(value) << m_rackBitCount;
    m_rackBitCount += bitCount;
    while (m_rackBitCount >= 8) {
        m_targetArray->Add(uint8_t(m_rackData));
        m_rackData >>= 8;
        m_rackBitCount -= 8;
    }
}

void CBitWriter::Flush() {
    if (m_rackBitCount)  // only Write fills the rack, and it has checked the target
        m_targetArray->Add(uint8_t(m_rackData));
    m_rackData = 0;
    m_rackBitCount = 0;
}
