#include "base/os/win32/exe/memory.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {
std::atomic<int> s_outOfMemory{0};  // set while one thread reports running out

// By default the C library gives a thread heap's free top back to the
// system once it passes 128 KiB, and maps every block from 128 KiB up on
// its own, raising both limits only as large blocks come and go. Blocks
// that one thread takes and another frees, a few KiB each (a download
// received on the socket thread, checked and stored on others), then cost
// a shrink of the heap and a regrowth with fresh page faults per block.
// The limits start where they would settle.
constexpr int HEAP_MMAP_THRESHOLD = 8 << 20;
constexpr int HEAP_TRIM_THRESHOLD = 16 << 20;
const bool s_heapTuned = [] {
    mallopt(M_MMAP_THRESHOLD, HEAP_MMAP_THRESHOLD);
    mallopt(M_TRIM_THRESHOLD, HEAP_TRIM_THRESHOLD);
    return true;
}();
}

void* MemAlloc(size_t bytes, uint32_t flags, const char* file, int line) {
    ASSERT(bytes < MAX_ALLOC);
    // malloc(0) may return null; a zero-byte request still gets a real block.
    void* block = (flags & MEM_FLAG_ZERO) ? std::calloc(1, bytes ? bytes : 1)
                                          : std::malloc(bytes ? bytes : 1);
    if (!block)
        MemOutOfMemory(file, line);
    return block;
}

void* MemDup(const void* source, size_t bytes, uint32_t flags, const char* file, int line) {
    void* block = MemAlloc(bytes, flags, file, line);
    if (bytes)
        std::memcpy(block, source, bytes);
    return block;
}

void MemFree(void* block) {
    std::free(block);
}

void* MemRealloc(void* block, size_t bytes, uint32_t flags, const char* file, int line) {
    ASSERT(bytes < MAX_ALLOC);
    if (!block)
        return MemAlloc(bytes, flags, file, line);
    if (flags & MEM_FLAG_INPLACE) {
        // The C library cannot grow a block in place on request; a block
        // that already has the room is resized where it stands.
        return malloc_usable_size(block) >= bytes ? block : nullptr;
    }
    // realloc(p, 0) frees p; a zero-byte resize keeps a real block instead.
    void* moved = std::realloc(block, bytes ? bytes : 1);
    if (!moved)
        MemOutOfMemory(file, line);
    return moved;
}

size_t MemSize(const void* block) {
    return block ? malloc_usable_size(const_cast<void*>(block)) : 0;
}

void MemGetStatus(MemStatus* status) {
    ASSERT(status);
    struct sysinfo info {};
    sysinfo(&info);
    auto mb = [&](unsigned long units) {
        uint64_t bytes = uint64_t(units) * info.mem_unit;
        uint64_t m = bytes >> 20;
        return uint32_t(m > 0xFFFFFFFFu ? 0xFFFFFFFFu : m);
    };
    status->totalPhys = mb(info.totalram);
    status->availPhys = mb(info.freeram + info.bufferram);
    status->totalPageFile = mb(info.totalswap);
    status->availPageFile = mb(info.freeswap);
    // The address-space limit of this process; unlimited reads as the
    // largest value the record can hold.
    rlimit as{};
    uint64_t totalVirtual = 0xFFFFFFFFull << 20;
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        totalVirtual = as.rlim_cur;
    status->totalVirtual = uint32_t(std::min<uint64_t>(totalVirtual >> 20, 0xFFFFFFFFu));
    uint64_t used = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "re")) {
        unsigned long pages = 0;
        if (std::fscanf(f, "%lu", &pages) == 1)
            used = uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    status->availVirtual = uint32_t(std::min<uint64_t>(
        (totalVirtual > used ? totalVirtual - used : 0) >> 20, 0xFFFFFFFFu));
    status->memoryLoad = status->totalPhys
        ? uint32_t(100 - uint64_t(status->availPhys) * 100 / status->totalPhys)
        : 0;
}

void MemOutOfMemory(const char* file, int line) {
    if (s_outOfMemory.exchange(1))
        pthread_exit(nullptr);  // another thread is already reporting
    // The release heap tracks no blocks, so there is no block report to
    // write; the assertion carries the report.
    ErrAssert("Out of memory", file, line);
}
