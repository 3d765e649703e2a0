// Memory helpers over the memory front end. The global operator new and
// operator delete of the program are defined in mem.cpp on MemAlloc/MemFree.
#pragma once

#include <cstddef>

#include "base/os/win32/exe/memory.h"

// -1, 0 or 1: the first differing byte decides, compared unsigned.
int MemCmp(const void* a, const void* b, size_t bytes);
void MemCopy(void* dst, const void* src, size_t bytes);  // ranges must not overlap
void MemMove(void* dst, const void* src, size_t bytes);  // ranges may overlap
void MemSet(void* dst, int value, size_t bytes);
void MemZero(void* dst, size_t bytes);
