#include "base/crypt/mdblock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"

bool ShaMethodAvailable(ShaMethod method) {
    if (method == ShaMethod::Plain)
        return true;
#if defined(__x86_64__) || defined(__i386__)
    // Read from the processor itself: not every compiler's feature test
    // knows the SHA extensions.
    static const bool s_extensions = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1))
            return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
    }();
    return s_extensions;
#else
    return false;
#endif
}

void MdUpdate(uint32_t* h, uint8_t block[64], uint64_t* bytes, const void* data, size_t count,
              MdBlockProc proc) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t used = size_t(*bytes % 64);
    *bytes += count;
    if (used) {
        const size_t take = count < 64 - used ? count : 64 - used;
        MemCopy(block + used, p, take);
        p += take;
        count -= take;
        if (used + take < 64)
            return;
        proc(h, block, 1);
    }
    // Whole blocks straight from the caller's bytes, in one call, so a
    // method keeps its state in registers across them.
    if (count >= 64) {
        proc(h, p, count / 64);
        p += count & ~size_t(63);
        count &= 63;
    }
    MemCopy(block, p, count);
}

void MdFinal(uint32_t* h, uint8_t block[64], uint64_t bytes, MdBlockProc proc) {
    const uint64_t bits = bytes * 8;
    size_t used = size_t(bytes % 64);
    block[used++] = 0x80;
    if (used > 56) {
        MemZero(block + used, 64 - used);
        proc(h, block, 1);
        used = 0;
    }
    MemZero(block + used, 56 - used);
    ByteStoreBe64(block + 56, bits);
    proc(h, block, 1);
}
