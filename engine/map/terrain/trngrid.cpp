/*
 * Builds terrain sample grids as one allocation plus a table of block pointers, and converts float
 * arrays between block order and row order. TrnGridInit drops the old contents, allocates the
 * blocks, then fills the table that CTrnGrid::At reads through. The order conversions work on
 * plain arrays without the edge samples and touch no grid.
 */
#include "engine/map/terrain/trngrid.h"

#include <cstring>

#include "base/os/win32/exe/memory.h"

uint32_t TrnGridExtraBlocks(uint32_t w, uint32_t h) {
    uint32_t bw = w / TRN_BLOCK_SIZE, bh = h / TRN_BLOCK_SIZE;
    uint32_t e = (bh + TRN_BLOCK_SIZE - 1) / TRN_BLOCK_SIZE + (bw + TRN_BLOCK_SIZE - 1) / TRN_BLOCK_SIZE;
    // The corner makes the bottom strip bw + 1 rows long: w = 1024 gives bw = 32, so 33 rows and a
    // second block.
    if (bw % TRN_BLOCK_SIZE == 0)
        ++e;
    return e;
}

template <class T>
uint32_t CTrnGrid<T>::ExtraBlockCount() const {
    return TrnGridExtraBlocks(w, h);
}

template <class T>
void CTrnGrid<T>::Free() {
    MemFree(m_blocks);
    m_blocks = nullptr;
    m_table.Free();
    w = h = blockCols = blockRows = 0;
}

template <class T>
void TrnGridInit(CTrnGrid<T>* grid, const TrnDims& dims) {
    ASSERT(dims.x % TRN_BLOCK_SIZE == 0 && dims.y % TRN_BLOCK_SIZE == 0);
    grid->Free();
    grid->w = dims.x;
    grid->h = dims.y;
    uint32_t bw = dims.x / TRN_BLOCK_SIZE, bh = dims.y / TRN_BLOCK_SIZE;
    grid->blockCols = bw + 1;
    grid->blockRows = bh + 1;
    uint32_t regular = bw * bh;
    uint32_t extra = TrnGridExtraBlocks(dims.x, dims.y);
    size_t blockBytes = sizeof(T) * TRN_BLOCK_ELEMENTS;
    grid->m_blocks = static_cast<T*>(MEMALLOC(blockBytes * (size_t(regular) + extra), 0));
    T* extraBase = grid->RegularBlock(regular);
    std::memset(static_cast<void*>(extraBase), 0, blockBytes * extra);

    // This split must agree with TrnGridExtraBlocks, or the bottom strip would run past the
    // allocation.
    uint32_t rightBlocks = (bh + TRN_BLOCK_SIZE - 1) / TRN_BLOCK_SIZE;
    T* bottomBase = extraBase + size_t(rightBlocks) * TRN_BLOCK_ELEMENTS;
    grid->m_table.SetAlloc(grid->blockCols * grid->blockRows, grid->blockCols * grid->blockRows);
    T** table = grid->m_table.Ptr();
    for (uint32_t j = 0; j < bh; ++j) {
        for (uint32_t i = 0; i < bw; ++i)
            table[j * grid->blockCols + i] = grid->RegularBlock(j * bw + i);
        // At x = w, x % 32 is 0, so At uses one element per row from this pointer and 32 block
        // rows can share a block side by side. With w = 64, sample (64, 40) has j = 1 and lands at
        // extraBase + 1 + 8 * 32.
        table[j * grid->blockCols + bw] =
            extraBase + size_t(j / TRN_BLOCK_SIZE) * TRN_BLOCK_ELEMENTS + j % TRN_BLOCK_SIZE;
    }
    // At y = h only row 0 is reached through these pointers, so a spacing of 32 elements keeps
    // them apart.
    for (uint32_t i = 0; i <= bw; ++i)
        table[bh * grid->blockCols + i] = bottomBase + size_t(i) * TRN_BLOCK_SIZE;
}

void TrnBlocksToRows(const TrnDims& dims, const float* blocks, float* rows) {
    uint32_t bw = dims.x / TRN_BLOCK_SIZE, bh = dims.y / TRN_BLOCK_SIZE;
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const float* block = blocks + (size_t(by) * bw + bx) * TRN_BLOCK_ELEMENTS;
            for (uint32_t r = 0; r < TRN_BLOCK_SIZE; ++r)
                std::memcpy(rows + (size_t(by) * TRN_BLOCK_SIZE + r) * dims.x + bx * TRN_BLOCK_SIZE,
                            block + r * TRN_BLOCK_SIZE, TRN_BLOCK_SIZE * sizeof(float));
        }
}

void TrnRowsToBlocks(const TrnDims& dims, const float* rows, float* blocks) {
    uint32_t bw = dims.x / TRN_BLOCK_SIZE, bh = dims.y / TRN_BLOCK_SIZE;
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            float* block = blocks + (size_t(by) * bw + bx) * TRN_BLOCK_ELEMENTS;
            for (uint32_t r = 0; r < TRN_BLOCK_SIZE; ++r)
                std::memcpy(block + r * TRN_BLOCK_SIZE,
                            rows + (size_t(by) * TRN_BLOCK_SIZE + r) * dims.x + bx * TRN_BLOCK_SIZE,
                            TRN_BLOCK_SIZE * sizeof(float));
        }
}

// The template bodies live in this .cpp, so other files can link only the element types
// instantiated here, after those bodies.
template struct CTrnGrid<uint8_t>;
template struct CTrnGrid<float>;
template void TrnGridInit(CTrnGrid<uint8_t>*, const TrnDims&);
template void TrnGridInit(CTrnGrid<float>*, const TrnDims&);
