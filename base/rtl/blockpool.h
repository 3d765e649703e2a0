// Block pools: free lists of equal-sized blocks for objects that are made and
// destroyed in large numbers (path nodes, layout nodes, timers, tree items).
//
// A pool is three words: the free list head, the chunk list head and the
// block count of the newest chunk. Blocks are carved out of chunks taken from
// the memory front end; a chunk is one pointer-sized chain word (the previous
// chunk) followed by its blocks back to back. A free block's first word links
// to the next free block, so there is no per-block header and a block must
// hold a pointer. Blocks never go back to the heap one by one: they are
// recycled inside the pool, and Destroy returns every chunk at once.
//
// Chunk growth: each new chunk holds twice the blocks of the one before,
// kept between about 256 bytes and about 32 KB (or 512 blocks, for blocks
// over 64 bytes). A new chunk's blocks are pushed from the lowest address up,
// so the highest one is handed out first.
//
// Tags: every chunk is allocated under a tag that stands where a source file
// would, with line 0, so memory accounting shows which kind of object holds
// it. CTypedPool<T> tags with T's name as the compiler's run-time type
// information gives it; other users pass a text of their own.
//
// A pool has no lock; its users must not call it at the same time. One pool
// serves one block size: every Alloc on it passes the same size.
#pragma once

#include <cstddef>
#include <new>
#include <typeinfo>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"

class CBlockPool {
public:
    constexpr CBlockPool() = default;
    CBlockPool(const CBlockPool&) = delete;
    CBlockPool& operator=(const CBlockPool&) = delete;
    ~CBlockPool() { Destroy(); }

    void Init() { m_free = m_chunks = nullptr, m_blocksPerChunk = 0; }
    // An uninitialised block of blockBytes (at least a pointer's size).
    void* Alloc(size_t blockBytes, const char* tag);
    // The block is handed out again by the next Alloc.
    void Free(void* block);
    // Frees every chunk; blocks still in use become invalid.
    void Destroy();

    unsigned BlocksPerChunk() const { return m_blocksPerChunk; }
    // Diagnostics: chunks held and blocks on the free list (both walk lists).
    unsigned ChunkCount() const;
    unsigned FreeCount() const;

private:
    void* m_free = nullptr;         // first free block; its first word links on
    void* m_chunks = nullptr;       // newest chunk; its first word is the one before
    unsigned m_blocksPerChunk = 0;  // blocks in the newest chunk, 0 before the first
};

// The block count of the chunk after one of `previous` blocks.
unsigned BlockPoolChunkBlocks(size_t blockBytes, unsigned previous);

template <class T>
class CTypedPool {
    // Chunks give blocks 8-byte alignment (the chain word before them).
    static_assert(alignof(T) <= alignof(void*), "pool blocks are pointer aligned");

public:
    static constexpr size_t BLOCK_BYTES = sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T);

    static const char* Tag() { return typeid(T).name(); }

    template <class... Args>
    T* New(Args&&... args) {
        return ::new (m_pool.Alloc(BLOCK_BYTES, Tag())) T(std::forward<Args>(args)...);
    }
    void Delete(T* element) {
        if (!element)
            return;
        element->~T();
        m_pool.Free(element);
    }
    // Elements still alive must have been deleted first.
    void Destroy() { m_pool.Destroy(); }

    CBlockPool& Pool() { return m_pool; }

private:
    CBlockPool m_pool;
};
