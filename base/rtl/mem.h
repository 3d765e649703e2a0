// Memory helpers over the memory front end. The global operator new and
// operator delete of the program are defined in mem.cpp on MemAlloc/MemFree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/os/win32/exe/memory.h"

// -1, 0 or 1: the first differing byte decides, compared unsigned.
int MemCmp(const void* a, const void* b, size_t bytes);
void MemCopy(void* dst, const void* src, size_t bytes);  // ranges must not overlap
void MemMove(void* dst, const void* src, size_t bytes);  // ranges may overlap
void MemSet(void* dst, int value, size_t bytes);
void MemZero(void* dst, size_t bytes);
// Copies count 32-bit words one at a time from the lowest up, so a
// destination just above an overlapping source repeats the source's first
// words.
void MemCopyWords(uint32_t* dst, const uint32_t* src, size_t count);
