#include "base/rtl/blockpool.h"

#include <cstring>

#include "base/os/win32/exe/memory.h"

// Links are read and written by copies: blocks of an odd size (20 bytes, say)
// put the link word of most blocks off its natural alignment.
static void* LinkGet(const void* block) {
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}
static void LinkSet(void* block, void* next) {
    std::memcpy(block, &next, sizeof next);
}

static constexpr size_t CHUNK_HEADER = sizeof(void*);

unsigned BlockPoolChunkBlocks(size_t blockBytes, unsigned previous) {
    size_t n = size_t(previous) * 2;
    size_t lower = 256 / blockBytes;
    if (lower < 1)
        lower = 1;
    size_t upper = 32768 / blockBytes;
    if (upper < 512)
        upper = 512;
    if (n < lower)
        n = lower;
    else if (n > upper)
        n = upper;
    return unsigned(n);
}

void* CBlockPool::Alloc(size_t blockBytes, const char* tag) {
    ASSERT(blockBytes >= sizeof(void*));
    if (!m_free) {
        unsigned n = BlockPoolChunkBlocks(blockBytes, m_blocksPerChunk);
        // A request the front end refuses (past MAX_ALLOC) fails its
        // assertion there; the product cannot wrap in 64 bits.
        auto* chunk = static_cast<unsigned char*>(MemAlloc(blockBytes * n + CHUNK_HEADER, 0, tag, 0));
        LinkSet(chunk, m_chunks);
        m_chunks = chunk;
        m_blocksPerChunk = n;
        unsigned char* block = chunk + CHUNK_HEADER;
        for (unsigned i = 0; i < n; ++i, block += blockBytes) {
            LinkSet(block, m_free);
            m_free = block;
        }
    }
    void* block = m_free;
    m_free = LinkGet(block);
    return block;
}

void CBlockPool::Free(void* block) {
    ASSERT(block);
    LinkSet(block, m_free);
    m_free = block;
}

void CBlockPool::Destroy() {
    while (void* chunk = m_chunks) {
        m_chunks = LinkGet(chunk);
        MemFree(chunk);
    }
    m_free = nullptr;
    m_blocksPerChunk = 0;
}

unsigned CBlockPool::ChunkCount() const {
    unsigned n = 0;
    for (const void* c = m_chunks; c; c = LinkGet(c))
        ++n;
    return n;
}

unsigned CBlockPool::FreeCount() const {
    unsigned n = 0;
    for (const void* b = m_free; b; b = LinkGet(b))
        ++n;
    return n;
}
