#include "base/rtl/array.h"

#include <algorithm>

unsigned ArrayCalcGrowth(unsigned n, unsigned alloc, unsigned* chunk) {
    if (!alloc)
        return n;
    // Worked in 64 bits: near the top of the range a doubled capacity or a
    // rounded count would wrap to a small one. A result past 32 bits is
    // clamped; the allocation then refuses it.
    uint64_t c = *chunk;
    uint64_t twice = 2ull * alloc;
    uint64_t grown;
    if (n >= std::max(twice, c)) {
        grown = n;
    } else if (n < c) {
        grown = std::max<uint64_t>(n, twice);
    } else if (n >= alloc + c) {
        grown = c ? (n + c - 1) / c * c : n;
    } else {
        // Large arrays: one step at a time, and a step twice as large once
        // the array has reached sixteen of them.
        if (n >= 16 * c) {
            c *= 2;
            *chunk = unsigned(c);
        }
        grown = alloc + c;
    }
    return unsigned(std::min<uint64_t>(grown, UINT32_MAX));
}

void* ArrayReallocData(void* old, size_t bytes) {
    if (!bytes)
        return nullptr;
    if (old) {
        if (void* same = MEMREALLOC(old, bytes, MEM_FLAG_INPLACE))
            return same;
    }
    return MEMALLOC(bytes, 0);
}
