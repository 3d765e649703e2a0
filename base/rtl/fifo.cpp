#include "base/rtl/fifo.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {
std::atomic<size_t> s_allocSlack{0};  // extra bytes per new ring block (tests only)
}

unsigned FifoCalcGrowth(unsigned r, unsigned c, unsigned* s) {
    if (r <= c)
        return c;
    if (!c)
        return r;
    // Worked in 64 bits so a doubled or rounded capacity cannot wrap; a
    // result past 32 bits is clamped and the allocation refuses it.
    uint64_t twice = 2ull * c;
    uint64_t grown;
    if (r >= std::max<uint64_t>(*s, twice)) {
        grown = r;
    } else {
        if (!*s && r >= 64)
            *s = 64;
        uint64_t step = *s;
        if (!step)
            grown = twice;
        else if (c + step >= r)
            grown = c + step;
        else
            grown = (r + step - 1) / step * step;
    }
    return unsigned(std::min<uint64_t>(grown, UINT32_MAX));
}

void FifoSetAllocSlack(size_t bytes) {
    s_allocSlack.store(bytes, std::memory_order_relaxed);
}

size_t FifoAllocSlack() {
    return s_allocSlack.load(std::memory_order_relaxed);
}
