/*
 * Changes bits in a growable array of 32-bit words and scans it for set or clear bits. Writers
 * first grow the array with zero words, then edit words in place. Those that can leave zeros at
 * the top finish in Trim, so the last stored word stays nonzero. Both searches share one loop.
 */
#include "base/rtl/bitarray.h"

#include <bit>

#include "base/rtl/mem.h"

void CBitArray::GrowZero(unsigned words) {
    unsigned old = Count();
    if (words <= old)
        return;
    SetCount(words);
    MemZero(Ptr() + old, size_t(words - old) * sizeof(uint32_t));
}

void CBitArray::Set(unsigned i) {
    GrowZero(i / 32 + 1);
    (*this)[i / 32] |= 1u << (i % 32);
}

void CBitArray::ClearBit(unsigned i) {
    unsigned w = i / 32;
    if (w >= Count())
        return;
    uint32_t& word = (*this)[w];
    word &= ~(1u << (i % 32));
    // Only emptying the last word can leave trailing zeros; a zero word lower down must stay, as
    // it holds the place of those above.
    if (!word && w == Count() - 1)
        Trim(w);
}

void CBitArray::WriteWord(unsigned word, unsigned shift, unsigned count, unsigned value) {
    ASSERT(count <= 8 * sizeof(unsigned));
    // A count of 32 needs its own case because 1u << 32 is undefined; SetBits gets here with it
    // only when shift is 0.
    uint32_t mask = count == 32 ? ~0u : ((1u << count) - 1) << shift;
    uint32_t& w = (*this)[word];
    w = (w & ~mask) | ((value << shift) & mask);
}

void CBitArray::SetBits(unsigned position, unsigned count, unsigned value) {
    // The count is checked first: shifting by more than 31 is undefined.
    ASSERT(count <= 8 * sizeof(unsigned));
    ASSERT((count == 8 * sizeof(value)) || !(value >> count));
    if (!count)
        return;
    uint64_t last = uint64_t(position) + count - 1;
    unsigned lastWord = unsigned(last / 32);
    GrowZero(lastWord + 1);
    unsigned shift = position % 32;
    // For position 30, count 4 and value 0xF, shift is 30 and first is 2: word 0 gets 0xC0000000
    // and word 1 gets 0xF >> 2, which is 3.
    unsigned first = count < 32 - shift ? count : 32 - shift;
    WriteWord(position / 32, shift, first, value);
    if (count > first)
        WriteWord(position / 32 + 1, 0, count - first, value >> first);
    if (lastWord == Count() - 1)
        Trim(Count());
}

void CBitArray::SetBytes(const void* data, unsigned bytes) {
    ASSERT(data || !bytes);
    unsigned words = unsigned((uint64_t(bytes) + 3) / 4);
    GrowZero(words);
    ASSERT(Bytes() >= bytes);
    // The partial last word is cleared first: bits of the old set above the
    // image must not survive in it.
    if (words)
        (*this)[words - 1] = 0;
    const uint8_t* b = static_cast<const uint8_t*>(data);
    uint32_t* w = Ptr();
    for (unsigned k = 0; k < bytes; ++k) {
        if (k % 4 == 0)
            w[k / 4] = 0;
        w[k / 4] |= uint32_t(b[k]) << (8 * (k % 4));
    }
    // This also drops old words above the image, which the loop never reached.
    Trim(words);
}

void CBitArray::Or(const CBitArray& other) {
    GrowZero(other.Count());
    uint32_t* w = Ptr();
    const uint32_t* o = other.Ptr();
    for (unsigned i = 0; i < other.Count(); ++i)
        w[i] |= o[i];
    Trim(Count());
}

int CBitArray::Find(unsigned wordIndex, unsigned firstMask, uint32_t flip) const {
    const uint32_t* w = Ptr();
    for (unsigned i = wordIndex; i < Count(); ++i) {
        // The mask applies after the flip, so bits outside firstMask never match, even when clear
        // bits are sought.
        uint32_t bits = (w[i] ^ flip) & (i == wordIndex ? firstMask : ~0u);
        if (bits) {
            uint64_t index = uint64_t(i) * 32 + unsigned(std::countr_zero(bits));
            return index <= INT32_MAX ? int(index) : -1;
        }
    }
    return -1;
}

int CBitArray::FindSet(unsigned wordIndex, unsigned firstMask) const {
    return Find(wordIndex, firstMask, 0);
}

int CBitArray::FindClear(unsigned wordIndex, unsigned firstMask) const {
    return Find(wordIndex, firstMask, ~0u);
}

void CBitArray::Trim(unsigned n) {
    ASSERT(n <= Count());
    const uint32_t* w = Ptr();
    while (n && !w[n - 1])
        --n;
    SetCount(n);
}
