// A chunk's box map and the block chains of its leaf list.
//
// A box map describes a chunk's level of detail: a quadtree bitmap of split
// boxes and a triangle bitmap, in one 684-byte block for the record's whole
// life, and its leaf boxes in drawing order as a chain of u16 values. All
// chains of a terrain share the chunk manager's m_chunkBuffer: 34-byte
// blocks (a u16 link, sixteen u16 values); block 0 is never used, so 0
// means none, and freed blocks form the manager's free list, linked through
// their first u16. A chain of n values keeps min(n, 4) inline and the rest
// in ceil((n - 4) / 16) blocks, read from its head through the links.
#pragma once

#include <cstdint>

struct CTrnChunkMgr;

inline constexpr unsigned TRN_BOXMAP_BYTES = 172;
inline constexpr unsigned TRN_TRIMAP_BYTES = 512;
inline constexpr unsigned TRN_CHAIN_INLINE = 4;
inline constexpr unsigned TRN_CHAIN_BLOCK_VALUES = 16;

struct CTrnChainBlock {
    uint16_t link;
    uint16_t values[TRN_CHAIN_BLOCK_VALUES];
};
static_assert(sizeof(CTrnChainBlock) == 34);

struct CTrnChain {
    CTrnChunkMgr* m_allocator = nullptr;
    uint16_t m_inline[TRN_CHAIN_INLINE] = {};
    uint16_t m_head = 0;
    uint16_t m_cursor = 0;
    uint16_t m_count = 0;
    uint16_t m_read = 0;
};

struct CTrnBoxMap {
    uint32_t m_stamp = 1;
    CTrnChain m_leaves;
    uint8_t* m_boxMap = nullptr;  // the 684-byte block
    uint32_t m_signature = 0;
    uint8_t* m_triMap = nullptr;  // byte 172 of the block
};

void TrnBoxMapInit(CTrnBoxMap* map);
void TrnBoxMapFree(CTrnBoxMap* map);
// Binds the map's chain to the manager and empties it.
void TrnBoxMapBind(CTrnBoxMap* map, CTrnChunkMgr* mgr);
// Returns the chain's blocks to the free list; head and count become 0.
void TrnBoxMapEmpty(CTrnBoxMap* map);

// Builds a chain of blocks for n values; returns its head (the last block taken).
uint16_t TrnChainAlloc(CTrnChunkMgr* mgr, unsigned n);
void TrnChainFree(CTrnChunkMgr* mgr, uint16_t head);
// The chain becomes the n values (the first four inline, the rest in blocks).
void TrnChainSetValues(CTrnChain* chain, const uint16_t* values, unsigned n);
// Reads the chain's values into out (count of them).
unsigned TrnChainRead(CTrnChain* chain, uint16_t* out, unsigned capacity);
// Frees this chain and takes over the other's; the other becomes empty.
// Both chains must share one allocator.
void TrnChainMove(CTrnChain* chain, CTrnChain* other);

// Boxes 0..340 can split; a split sets the four child bits of the box.
void TrnBoxMapReset(CTrnBoxMap* map);
void TrnBoxMapSplitAll(CTrnBoxMap* map);
void TrnBoxMapSplit(CTrnBoxMap* map, unsigned index);
bool TrnBoxExists(const CTrnBoxMap* map, unsigned index);
bool TrnBoxIsSplit(const CTrnBoxMap* map, unsigned index);
// The deepest existing box on the path from box a up to the root.
unsigned TrnBoxMapFindLeaf(const CTrnBoxMap* map, unsigned a);
// Rebuilds the leaf list from the box bitmap, in drawing order.
void TrnBoxMapBuildLeaves(CTrnBoxMap* map);
// Copies the other's stamp, signature and bitmaps and takes its chain.
void TrnBoxMapAssign(CTrnBoxMap* map, CTrnBoxMap* other);
// Takes only the other's chain.
void TrnBoxMapTakeLeaves(CTrnBoxMap* map, CTrnBoxMap* other);
