// Memory front end: every block of the program is taken and returned here,
// with the caller's source file and line.
//
// The release heap sits directly on the C library's heap and adds only the
// size cap and zero-filling. Running out of memory is fatal (the assertion
// "Out of memory"); only an in-place resize reports failure, with null.
// The C library's heap starts with the limits it would otherwise reach
// only after the first large blocks: blocks below 8 MiB come from the heap
// and a thread's heap keeps up to 16 MiB free before it gives memory back.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t MAX_ALLOC = 0x7FFFFFFF;  // every request is below it

enum : uint32_t {
    MEM_FLAG_INPLACE = 1,  // resize only where the block stands
    MEM_FLAG_ZERO = 2,     // zero-fill a new block
};

struct MemStatus {  // all sizes in MB
    uint32_t totalPhys;
    uint32_t availPhys;
    uint32_t totalPageFile;
    uint32_t availPageFile;
    uint32_t totalVirtual;
    uint32_t availVirtual;
    uint32_t memoryLoad;  // percent of physical memory in use
};

void* MemAlloc(size_t bytes, uint32_t flags, const char* file, int line);
void* MemDup(const void* source, size_t bytes, uint32_t flags, const char* file, int line);
void MemFree(void* block);
// Null block: allocates. With MEM_FLAG_INPLACE returns null when the block
// cannot hold `bytes` where it stands; the caller keeps its block.
void* MemRealloc(void* block, size_t bytes, uint32_t flags, const char* file, int line);
size_t MemSize(const void* block);
void MemGetStatus(MemStatus* status);
[[noreturn]] void MemOutOfMemory(const char* file, int line);

#define MEMALLOC(bytes, flags) MemAlloc((bytes), (flags), __FILE__, __LINE__)
#define MEMDUP(source, bytes, flags) MemDup((source), (bytes), (flags), __FILE__, __LINE__)
#define MEMREALLOC(block, bytes, flags) MemRealloc((block), (bytes), (flags), __FILE__, __LINE__)
