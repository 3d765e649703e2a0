// The chunk manager: the grid of live chunk records, their reuse list, the
// block buffer of the box maps' leaf chains, and the module's pending-split
// node pool and scratch stacks.
#include <cstring>

#include "base/os/win32/exe/memory.h"
#include "base/rtl/space.h"
#include "engine/map/terrain/terrain.h"

namespace trnchunk {

// Split nodes of all terrains: returned lists wait here for reuse; the pool
// goes when the last chunk record holding lists does.
CListDecl<CTrnSplitNode, &CTrnSplitNode::m_link> s_splitFree;
// Goes up by DIRECTIONS for each new record in TrnChunkGetOrCreate and down by one for each list
// given to TrnSplitListFree, so records waiting for reuse still count.
unsigned s_splitOwners;  // chunk records alive times four lists

void* s_stack[TRN_SCRATCH_STACKS];  // scratch stacks of the queries

// Deletes the waiting nodes only. Nodes still linked in a chunk's list are not reached, so it runs
// when the owner count has dropped to zero.
void FreeSplitPool() {
    while (CTrnSplitNode* node = s_splitFree.Head()) {
        s_splitFree.Unlink(node);
        delete node;
    }
}

}  // namespace trnchunk

// ---------------------------------------------------------------- chains

uint16_t TrnChainAlloc(CTrnChunkMgr* mgr, unsigned n) {
    uint16_t result = 0;
    while (n > 0) {
        uint16_t block = mgr->m_freeBlock;
        if (block) {
            mgr->m_freeBlock = mgr->m_chunkBuffer[block].link;
        } else {
            // Block numbers are stored in 16 bits, so the buffer must stop growing before an index
            // no longer fits.
            ASSERT_TEXT(mgr->m_chunkBuffer.Count() < (1 << 16) - 1, "m_chunkBuffer.Count() < (1 << 16) - 1");
            block = uint16_t(mgr->m_chunkBuffer.Count());
            mgr->m_chunkBuffer.Push();
        }
        mgr->m_chunkBuffer[block].link = result;
        result = block;
        // Subtracts at most what is left, since n is unsigned and would wrap past zero on a partly
        // filled last block.
        n -= n < TRN_CHAIN_BLOCK_VALUES ? n : TRN_CHAIN_BLOCK_VALUES;
    }
    return result;
}

// Pushes each block onto the manager's free list. The head comes in by value, so a caller that
// keeps its chain must reset its own m_head, or the next free would link the same blocks twice.
void TrnChainFree(CTrnChunkMgr* mgr, uint16_t head) {
    while (head) {
        ASSERT_TEXT(head < mgr->m_chunkBuffer.Count(), "index < m_chunkBuffer.Count()");
        // The one link field serves both the chain and the free list, so the next block must be
        // read before the link is overwritten.
        uint16_t next = mgr->m_chunkBuffer[head].link;
        mgr->m_chunkBuffer[head].link = mgr->m_freeBlock;
        mgr->m_freeBlock = head;
        head = next;
    }
}

// Replaces the whole contents. The old blocks go back first, so the allocation that follows can
// take them again before the buffer grows.
void TrnChainSetValues(CTrnChain* chain, const uint16_t* values, unsigned n) {
    ASSERT(chain->m_allocator);
    // m_count holds 16 bits; a larger n would be cut short without notice.
    ASSERT(n < 65536);
    TrnChainFree(chain->m_allocator, chain->m_head);
    // Only the values beyond the inline ones need blocks: TRN_CHAIN_INLINE + 1 values take a
    // single block, TRN_CHAIN_INLINE or fewer take none.
    uint16_t head = n > TRN_CHAIN_INLINE ? TrnChainAlloc(chain->m_allocator, n - TRN_CHAIN_INLINE) : 0;
    chain->m_head = chain->m_cursor = head;
    chain->m_count = uint16_t(n);
    chain->m_read = 0;
    unsigned i = 0;
    for (; i < n && i < TRN_CHAIN_INLINE; ++i)
        chain->m_inline[i] = values[i];
    for (uint16_t block = head; i < n; block = chain->m_allocator->m_chunkBuffer[block].link)
        for (unsigned k = 0; k < TRN_CHAIN_BLOCK_VALUES && i < n; ++k, ++i)
            chain->m_allocator->m_chunkBuffer[block].values[k] = values[i];
}

// Reads from the start on each call and stops at capacity, so a return value equal to capacity may
// mean that values were left out. The read position is kept in the chain, which is why the chain
// is not const.
unsigned TrnChainRead(CTrnChain* chain, uint16_t* out, unsigned capacity) {
    unsigned count = chain->m_count < capacity ? chain->m_count : capacity;
    chain->m_cursor = chain->m_head;
    chain->m_read = uint16_t(count < TRN_CHAIN_INLINE ? count : TRN_CHAIN_INLINE);
    unsigned i = 0;
    for (; i < chain->m_read; ++i)
        out[i] = chain->m_inline[i];
    while (chain->m_read < count) {
        ASSERT_TEXT(chain->m_cursor < chain->m_allocator->m_chunkBuffer.Count(), "index < m_chunkBuffer.Count()");
        const CTrnChainBlock& block = chain->m_allocator->m_chunkBuffer[chain->m_cursor];
        // The cursor moves on before the block is copied, so a read that capacity ends inside a
        // block leaves it at the following block.
        chain->m_cursor = block.link;
        for (unsigned k = 0; k < TRN_CHAIN_BLOCK_VALUES && chain->m_read < count; ++k, ++chain->m_read)
            out[i++] = block.values[k];
    }
    return count;
}

// ---------------------------------------------------------------- box maps

void TrnBoxMapInit(CTrnBoxMap* map) {
    map->m_leaves = CTrnChain{};
    // One allocation holds both maps, with m_triMap pointing into it behind the box bytes. Only
    // m_boxMap may be passed to MemFree.
    map->m_boxMap = static_cast<uint8_t*>(MEMALLOC(TRN_BOXMAP_BYTES + TRN_TRIMAP_BYTES, 0));
    map->m_stamp = 1;
    map->m_signature = 0;
    map->m_triMap = map->m_boxMap + TRN_BOXMAP_BYTES;
    std::memset(map->m_boxMap, 0, TRN_BOXMAP_BYTES);
    map->m_boxMap[0] = 0xFF;
}

void TrnBoxMapFree(CTrnBoxMap* map) {
    MemFree(map->m_boxMap);
    map->m_boxMap = map->m_triMap = nullptr;
    // A map that was never bound has no allocator, and its chain then owns no blocks.
    if (map->m_leaves.m_allocator)
        TrnChainFree(map->m_leaves.m_allocator, map->m_leaves.m_head);
    map->m_leaves.m_head = 0;
    map->m_leaves.m_count = 0;
}

// Gives back the leaf blocks but keeps the map memory and the allocator, so that a record can be
// reused without allocating again.
void TrnBoxMapEmpty(CTrnBoxMap* map) {
    if (map->m_leaves.m_allocator)
        TrnChainFree(map->m_leaves.m_allocator, map->m_leaves.m_head);
    map->m_leaves.m_head = map->m_leaves.m_cursor = 0;
    map->m_leaves.m_count = map->m_leaves.m_read = 0;
}

// The allocator is set before the emptying, so blocks still held would go to the new manager's
// free list. The chain must therefore be empty already or belong to mgr.
void TrnBoxMapBind(CTrnBoxMap* map, CTrnChunkMgr* mgr) {
    map->m_leaves.m_allocator = mgr;
    TrnBoxMapEmpty(map);
}

// ---------------------------------------------------------------- the manager

void TrnChunkMgrInit(CTrnChunkMgr* mgr, const TrnDims& sampleDims) {
    mgr->m_chunkBuffer.SetChunk(65536);
    mgr->m_chunkBuffer.SetCount(1);  // block 0 means none
    std::memset(mgr->m_chunkBuffer.Ptr(), 0, sizeof(CTrnChainBlock));
    mgr->m_freeBlock = 0;
    // The division drops a remainder: 2 * CHUNK_SIZE + 1 samples give two chunks along that side.
    mgr->m_gridDims = {sampleDims.x / CHUNK_SIZE, sampleDims.y / CHUNK_SIZE};
    uint32_t count = mgr->m_gridDims.x * mgr->m_gridDims.y;
    mgr->m_grid.SetAlloc(count, count);
    if (count)
        std::memset(mgr->m_grid.Ptr(), 0, mgr->m_grid.Bytes());
}

namespace trnchunk {

// Expects a record that TrnChunkClear has been through, because the handles and the index buffer
// are not released here. The manager's block buffer must still exist, since freeing the box maps
// may write links into it.
void FreeRecord(CTrnChunkMgr* mgr, CTrnChunk* chunk) {
    ASSERT(chunk->m_peakField);
    MemFree(chunk->m_peakField);
    // m_errorField points into the peak field's allocation, so it is cleared with it and not freed
    // by itself.
    chunk->m_peakField = chunk->m_errorField = nullptr;
    chunk->m_reuseLink.Unlink();
    for (auto& list : chunk->m_pendingSplits)
        TrnSplitListFree(&list);
    TrnBoxMapFree(&chunk->m_boxes);
    TrnBoxMapFree(&chunk->m_prevBoxes);
    (void)mgr;
    delete chunk;
}

}  // namespace trnchunk

void TrnChunkMgrDestroy(CTrnChunkMgr* mgr) {
    for (CTrnChunk*& chunk : mgr->m_grid)
        if (chunk) {
            TrnChunkClear(mgr, chunk);
            trnchunk::FreeRecord(mgr, chunk);
            chunk = nullptr;
        }
    // FreeRecord takes the record off the reuse list, which is what moves the head on and ends
    // this loop. These records were already cleared on release.
    while (CTrnChunk* chunk = mgr->m_reuse.Head())
        trnchunk::FreeRecord(mgr, chunk);
    mgr->m_grid.Free();
    mgr->m_chunkBuffer.Free();
    mgr->m_freeBlock = 0;
}

// The grid is stored row by row: in a grid 4 wide, coord (1, 2) is cell 2 * 4 + 1 = 9. Null means
// that no chunk is live there.
CTrnChunk* TrnChunkGet(const CTrnChunkMgr* mgr, const TrnDims& coord) {
    ASSERT_TEXT(coord.x < mgr->m_gridDims.x, "coord.x < m_gridDims.x");
    ASSERT_TEXT(coord.y < mgr->m_gridDims.y, "coord.y < m_gridDims.y");
    return mgr->m_grid[coord.y * mgr->m_gridDims.x + coord.x];
}

// A new or reused record comes back with coordinate and origin at zero; the caller places it with
// TrnChunkSetCoord.
CTrnChunk* TrnChunkGetOrCreate(CTrnChunkMgr* mgr, const TrnDims& coord) {
    CTrnChunk* chunk = TrnChunkGet(mgr, coord);
    if (chunk)
        return chunk;
    chunk = mgr->m_reuse.Head();
    if (chunk) {
        ASSERT_TEXT(chunk->FlagTest(CHUNK_FLAG_DESTROYED), "chunk->FlagTest(CHUNK_FLAG_DESTROYED)");
        mgr->m_reuse.Unlink(chunk);
    } else {
        chunk = new CTrnChunk;
        TrnBoxMapInit(&chunk->m_boxes);
        TrnBoxMapInit(&chunk->m_prevBoxes);
        // Counted only for a new record, because a reused one never gave up its lists' share.
        trnchunk::s_splitOwners += DIRECTIONS;
    }
    TrnChunkInit(mgr, chunk);
    mgr->m_grid[coord.y * mgr->m_gridDims.x + coord.x] = chunk;
    return chunk;
}

// The cell must hold a chunk. Its record goes to the tail of the reuse list while creation takes
// from the head, so the record released longest ago is used first.
void TrnChunkRelease(CTrnChunkMgr* mgr, const TrnDims& coord) {
    CTrnChunk* chunk = TrnChunkGet(mgr, coord);
    ASSERT(chunk);
    TrnChunkClear(mgr, chunk);
    mgr->m_reuse.InsertTail(chunk);
    mgr->m_grid[coord.y * mgr->m_gridDims.x + coord.x] = nullptr;
}

CTrnChunkIter TrnChunkIterBegin(CTrnChunkMgr* mgr, const TrnSampleRect& rect) {
    ASSERT_TEXT(rect.x1 <= mgr->m_gridDims.x && rect.y1 <= mgr->m_gridDims.y,
                "rect.x1 <= m_mgr->m_gridDims.x && rect.y1 <= m_mgr->m_gridDims.y");
    ASSERT_TEXT(rect.x1 >= rect.x0 && rect.y1 >= rect.y0, "rect.x1 >= rect.x0 && rect.y1 >= rect.y0");
    CTrnChunkIter iter;
    iter.m_mgr = mgr;
    iter.m_rect = rect;
    iter.x = rect.x0;
    // The rectangle's far edges are exclusive. One without width starts at its end row, so that
    // Next stops at once instead of looking at a cell outside the rectangle.
    iter.y = rect.x0 < rect.x1 ? rect.y0 : rect.y1;
    return iter;
}

CTrnChunk* CTrnChunkIter::Next() {
    while (y < m_rect.y1) {
        CTrnChunk* chunk = m_mgr->m_grid[y * m_mgr->m_gridDims.x + x];
        // The position moves on before the chunk is returned, so the caller may release that chunk
        // during the walk. For x 1 to 3 and y 0 to 2 the order is (1,0), (2,0), (1,1), (2,1), with
        // empty cells skipped.
        if (++x >= m_rect.x1) {
            x = m_rect.x0;
            ++y;
        }
        if (chunk)
            return chunk;
    }
    return nullptr;
}

// Overwrites handles and the index list without releasing them, so the record must be new or
// cleared.
void TrnChunkInit(CTrnChunkMgr* mgr, CTrnChunk* chunk) {
    chunk->m_coord = {0, 0};
    chunk->m_origin = {0, 0};
    for (CTrnChunk*& neighbor : chunk->m_neighbors)
        neighbor = nullptr;
    chunk->m_lodDistance = 0;
    for (float& z : chunk->m_cornerZ)
        z = 0;
    chunk->m_zMax = chunk->m_zMin = 0;
    chunk->m_indexBuffer = CTrnIndexList{};
    // A reused record still has its field block from its earlier life; only a new one allocates.
    if (!chunk->m_peakField) {
        ASSERT(!chunk->m_errorField);
        chunk->m_peakField = static_cast<uint8_t*>(MEMALLOC(TRN_PEAK_BLOCK_BYTES, 0));
        chunk->m_errorField = chunk->m_peakField + TRN_ERROR_FIELD_OFFSET;
    }
    TrnBoxMapBind(&chunk->m_boxes, mgr);
    TrnBoxMapBind(&chunk->m_prevBoxes, mgr);
    chunk->m_meshBoxes = &chunk->m_boxes;
    // A plain assignment, not an OR: it also drops CHUNK_FLAG_DESTROYED, which the setters assert
    // against.
    chunk->m_flags = CHUNK_FLAG_REFRESH_FIELDS | CHUNK_FLAG_RESTITCH;
    chunk->m_level = chunk->m_texLevel = -1;
    chunk->m_triangleCount = 0;
    chunk->m_splitsFromNeighbors = chunk->m_splitsToBeSent = 0;
    chunk->m_geoset = chunk->m_pendingGeoset = nullptr;
    chunk->m_material = chunk->m_pendingMaterial = nullptr;
    chunk->m_model = chunk->m_lightTexture = chunk->m_debugModel = nullptr;
}

// Releases what belongs to the chunk's place on the map but keeps the field block and the box map
// memory for reuse. FreeRecord gives those back.
void TrnChunkClear(CTrnChunkMgr* mgr, CTrnChunk* chunk) {
    HHandle* handles[] = {&chunk->m_geoset, &chunk->m_pendingGeoset, &chunk->m_material,
                          &chunk->m_pendingMaterial, &chunk->m_model, &chunk->m_lightTexture,
                          &chunk->m_debugModel};
    for (HHandle* handle : handles) {
        HandleCloseSafe(*handle);
        *handle = nullptr;
    }
    MemFree(chunk->m_indexBuffer.indices);
    chunk->m_indexBuffer = CTrnIndexList{};
    (void)mgr;
    TrnBoxMapEmpty(&chunk->m_boxes);
    TrnBoxMapEmpty(&chunk->m_prevBoxes);
    for (auto& list : chunk->m_pendingSplits)
        TrnSplitListEmpty(&list);
    chunk->m_flags |= CHUNK_FLAG_DESTROYED;
}

void TrnChunkSetCoord(CTrnChunk* chunk, const TrnDims& coord, const CRect& mapRect) {
    ASSERT_TEXT(!chunk->FlagTest(CHUNK_FLAG_DESTROYED), "!FlagTest(CHUNK_FLAG_DESTROYED)");
    chunk->m_coord = coord;
    // World y falls as the row number grows. With x0 = 0 and y1 = 2 * TRN_CHUNK_WORLD, coord (1,
    // 0) has its origin at (TRN_CHUNK_WORLD, 2 * TRN_CHUNK_WORLD).
    chunk->m_origin = {mapRect.x0 + TRN_CHUNK_WORLD * float(coord.x), mapRect.y1 - TRN_CHUNK_WORLD * float(coord.y)};
}

void TrnChunkSetCornerZ(CTrnChunk* chunk, const float z[4]) {
    for (int i = 0; i < 4; ++i)
        chunk->m_cornerZ[i] = z[i];
}

namespace trnchunk {

// The slot owns a duplicate of its own, so the caller keeps and closes the handle it passed. A
// null value just empties the slot.
void ReplaceHandle(CTrnChunk* chunk, HHandle* slot, HHandle value) {
    ASSERT_TEXT(!chunk->FlagTest(CHUNK_FLAG_DESTROYED), "!FlagTest(CHUNK_FLAG_DESTROYED)");
    HandleCloseSafe(*slot);
    *slot = value ? HandleDuplicate(value) : nullptr;
}

}  // namespace trnchunk

// Notes the chunk's detail state at the moment the geoset is set, so a later change of
// CHUNK_FLAG_FULL_DETAIL does not alter what is recorded about this geoset.
void TrnChunkSetPendingGeoset(CTrnChunk* chunk, HHandle geoset) {
    trnchunk::ReplaceHandle(chunk, &chunk->m_pendingGeoset, geoset);
    if (chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL))
        chunk->m_flags |= CHUNK_FLAG_GEOSET_FULL_DETAIL;
    else
        chunk->m_flags &= ~CHUNK_FLAG_GEOSET_FULL_DETAIL;
}

// The material has a detail flag separate from the geoset's, as the two are set by separate calls.
void TrnChunkSetPendingMaterial(CTrnChunk* chunk, HHandle material) {
    trnchunk::ReplaceHandle(chunk, &chunk->m_pendingMaterial, material);
    if (chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL))
        chunk->m_flags |= CHUNK_FLAG_MATERIAL_FULL_DETAIL;
    else
        chunk->m_flags &= ~CHUNK_FLAG_MATERIAL_FULL_DETAIL;
}

void TrnChunkSetTexture(CTrnChunk* chunk, HHandle texture) {
    trnchunk::ReplaceHandle(chunk, &chunk->m_lightTexture, texture);
}

// Gives up one list for good, so it must be called once per list as its record dies. The nodes
// move to the pool before the count drops, so the last call deletes them too.
void TrnSplitListFree(CList<CTrnSplitNode>* list) {
    while (CTrnSplitNode* node = list->Head()) {
        list->Unlink(node);
        trnchunk::s_splitFree.InsertTail(node);
    }
    ASSERT(trnchunk::s_splitOwners);
    if (--trnchunk::s_splitOwners == 0)
        trnchunk::FreeSplitPool();
}

// A reused node keeps whatever its last user left in it, and the node comes back linked in no
// list.
CTrnSplitNode* TrnSplitNodeAlloc() {
    CTrnSplitNode* node = trnchunk::s_splitFree.Head();
    if (node)
        trnchunk::s_splitFree.Unlink(node);
    else
        node = new CTrnSplitNode;
    return node;
}

// Unlike TrnSplitListFree it leaves the owner count alone, since the record and its lists live on.
void TrnSplitListEmpty(CList<CTrnSplitNode>* list) {
    while (CTrnSplitNode* node = list->Head()) {
        list->Unlink(node);
        trnchunk::s_splitFree.InsertTail(node);
    }
}

unsigned TrnSplitListOwners() {
    return trnchunk::s_splitOwners;
}

// Two triangles a quad, sharing the edge between its second and third vertex: quad 1 has base 4
// and gives 4, 5, 6 and 6, 5, 7. The buffer needs room for TRN_QUAD_INDICES entries.
void TrnFillQuadIndices(uint16_t* buffer) {
    for (uint16_t i = 0; i < TRN_QUAD_INDICES / 6; ++i) {
        uint16_t base = uint16_t(4 * i);
        const uint16_t quad[6] = {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2),
                                  uint16_t(base + 1), uint16_t(base + 3)};
        std::memcpy(buffer + 6 * i, quad, sizeof quad);
    }
}

// Each index holds one stack at a time, so a second allocation needs TrnScratchStackFree first.
void* TrnScratchStackAlloc(unsigned index) {
    ASSERT_TEXT(index < TRN_SCRATCH_STACKS, "index < arrsize(s_stack)");
    ASSERT_TEXT(!trnchunk::s_stack[index], "!s_stack[index]");
    trnchunk::s_stack[index] = SpaceAlloc(TRN_SCRATCH_STACK_BYTES, false);
    return trnchunk::s_stack[index];
}

void TrnScratchStackFree(unsigned index) {
    ASSERT_TEXT(index < TRN_SCRATCH_STACKS, "index < arrsize(s_stack)");
    ASSERT_TEXT(trnchunk::s_stack[index], "s_stack[index]");
    SpaceFree(trnchunk::s_stack[index]);
    // The null lets the index be allocated again and makes a late TrnScratchStackGet assert.
    trnchunk::s_stack[index] = nullptr;
}

// Hands out the same memory on each call, so two users of one index at the same time would
// overwrite each other.
void* TrnScratchStackGet(unsigned index) {
    ASSERT_TEXT(index < TRN_SCRATCH_STACKS, "index < arrsize(s_stack)");
    ASSERT_TEXT(trnchunk::s_stack[index], "s_stack[index]");
    return trnchunk::s_stack[index];
}
