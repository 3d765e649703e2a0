/*
 * Thin wrappers over the C memory routines, plus a word-by-word copy whose upward order is part of
 * its result.
 */
#include "base/rtl/mem.h"

#include <cstring>

int MemCmp(const void* a, const void* b, size_t bytes) {
    int r = std::memcmp(a, b, bytes);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

void MemCopy(void* dst, const void* src, size_t bytes) {
    // The C library wants valid pointers even for zero bytes, so the test lets an empty range be
    // null.
    if (bytes)
        std::memcpy(dst, src, bytes);
}

void MemMove(void* dst, const void* src, size_t bytes) {
    if (bytes)
        std::memmove(dst, src, bytes);
}

void MemSet(void* dst, int value, size_t bytes) {
    if (bytes)
        std::memset(dst, value, bytes);
}

void MemZero(void* dst, size_t bytes) {
    if (bytes)
        std::memset(dst, 0, bytes);
}

void MemCopyWords(uint32_t* dst, const uint32_t* src, size_t count) {
    for (size_t i = 0; i < count; ++i)
        dst[i] = src[i];
}
