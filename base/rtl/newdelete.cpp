// The global operator new and operator delete of the program. Every object
// is allocated through them, so every allocation obeys the memory front
// end's cap and out-of-memory rule.
//
// This file is linked into each executable as an object, not from the
// library archive: a sanitizer runtime also defines these operators, and an
// archive member would lose to it.
#include <cstdlib>
#include <new>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"

void* operator new(size_t bytes) {
    return MemAlloc(bytes, 0, __FILE__, __LINE__);
}
void* operator new[](size_t bytes) {
    return MemAlloc(bytes, 0, __FILE__, __LINE__);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    return MemAlloc(bytes, 0, __FILE__, __LINE__);
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    return MemAlloc(bytes, 0, __FILE__, __LINE__);
}
void operator delete(void* block) noexcept {
    MemFree(block);
}
void operator delete[](void* block) noexcept {
    MemFree(block);
}
void operator delete(void* block, size_t) noexcept {
    MemFree(block);
}
void operator delete[](void* block, size_t) noexcept {
    MemFree(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    MemFree(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    MemFree(block);
}

// Over-aligned objects need an aligned block; the cap and the out-of-memory
// rule still hold. MemFree releases these blocks as well.
static void* MemAllocAligned(size_t bytes, std::align_val_t align) {
    ASSERT(bytes < MAX_ALLOC);
    size_t a = size_t(align);
    size_t rounded = (bytes + a - 1) / a * a;
    void* block = std::aligned_alloc(a, rounded ? rounded : a);
    if (!block)
        MemOutOfMemory(__FILE__, __LINE__);
    return block;
}
void* operator new(size_t bytes, std::align_val_t align) {
    return MemAllocAligned(bytes, align);
}
void* operator new[](size_t bytes, std::align_val_t align) {
    return MemAllocAligned(bytes, align);
}
void operator delete(void* block, std::align_val_t) noexcept {
    MemFree(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    MemFree(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
    MemFree(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
    MemFree(block);
}
