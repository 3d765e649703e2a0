// Bit arrays: CBitArray is a growable set of bit flags over CArray.
//
// Bit i is bit (i mod 32) of word i / 32. Bits beyond the stored words read
// as clear. Every operation that can clear the top bits drops the trailing
// all-zero words it leaves, so the word count is always the number of words
// up to the highest set bit and an empty set has no words. Words that growth
// adds are zero.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

class CBitArray : public CArray<uint32_t> {
public:
    explicit CBitArray(unsigned chunk = ARRAY_CHUNK_DEFAULT) : CArray(chunk) {}

    bool BitTest(unsigned i) const {
        unsigned w = i / 32;
        return w < Count() && ((*this)[w] >> (i % 32) & 1);
    }
    void Set(unsigned i);
    void ClearBit(unsigned i);
    // Writes the low count bits of value (count 1 to 32; higher bits of value
    // must be clear) at bits position .. position + count - 1.
    void SetBits(unsigned position, unsigned count, unsigned value);
    // Replaces the set with a little-endian byte image: byte k holds bits
    // 8k .. 8k + 7.
    void SetBytes(const void* data, unsigned bytes);
    void Or(const CBitArray& other);
    // The first set (clear) bit from word wordIndex upward, counting only the
    // bits of firstMask in that first word; -1 when the stored words hold
    // none. Bits beyond the stored words are not reported.
    int FindSet(unsigned wordIndex, unsigned firstMask) const;
    int FindClear(unsigned wordIndex, unsigned firstMask) const;
    // Keeps the first n words less the zero words at their end.
    void Trim(unsigned n);

private:
    void GrowZero(unsigned words);
    void WriteWord(unsigned word, unsigned shift, unsigned count, unsigned value);
    int Find(unsigned wordIndex, unsigned firstMask, uint32_t flip) const;
};
