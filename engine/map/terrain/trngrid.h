// Tiled sample grids of the terrain.
//
// A terrain of w x h cells (both multiples of 32) keeps one value per sample
// in (w + 1) x (h + 1) grids. The samples of the w x h cells' upper-left
// corners lie in (w/32) x (h/32) regular blocks of 32 x 32 elements, so one
// chunk's samples are one block plus the shared edge samples of its right
// and lower neighbours. The right edge column x = w and the bottom edge row
// y = h live in E extra blocks after the regular ones, reached through the
// same block table, so every sample (x, y) with x <= w and y <= h is
//
//     table[(y / 32) * (w/32 + 1) + x / 32][(y % 32) * 32 + x % 32]
//
// with no case for the edges:
//   - table entry (j, w/32) of the right edge is right-strip block j / 32,
//     offset by j % 32 elements: in that block, row r and column j % 32 hold
//     sample (w, 32j + r);
//   - table entries of block row h/32 point 32 elements apart into the
//     bottom-strip blocks that follow the right strip: each such block holds
//     the bottom row of 32 block columns, one 32-element row per column, the
//     last of them the corner (w, h).
// E = ceil((h/32)/32) + ceil((w/32)/32), plus 1 when w/32 is a multiple of
// 32 (the corner's block column then starts a block of its own).
//
// Grids never change size. Cursors over them (BitGridIterSeek and
// ByteGridIterSeek, engine/map/griditer.h) walk a rectangle row by row.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

inline constexpr unsigned TRN_BLOCK_SIZE = 32;  // samples per block side
inline constexpr unsigned TRN_BLOCK_ELEMENTS = TRN_BLOCK_SIZE * TRN_BLOCK_SIZE;

struct TrnDims {
    uint32_t x, y;
};

// Sample rectangle, x1 and y1 exclusive.
struct TrnSampleRect {
    uint32_t x0, y0, x1, y1;
};

template <class T>
struct CTrnGrid {
    uint32_t w = 0, h = 0;
    uint32_t blockCols = 0;  // w/32 + 1, the right strip's column included
    uint32_t blockRows = 0;  // h/32 + 1
    CArray<T*> m_table;      // block pointers, row-major by block row
    T* m_blocks = nullptr;   // the one allocation: regular blocks, then the strips

    CTrnGrid() = default;
    CTrnGrid(const CTrnGrid&) = delete;
    CTrnGrid& operator=(const CTrnGrid&) = delete;
    ~CTrnGrid() { Free(); }

    void Free();
    // Table entry of block (column bx, row by).
    T* Block(uint32_t bx, uint32_t by) const {
        return m_table[by * blockCols + bx];
    }
    T& At(uint32_t x, uint32_t y) const {
        return Block(x / TRN_BLOCK_SIZE, y / TRN_BLOCK_SIZE)[(y % TRN_BLOCK_SIZE) * TRN_BLOCK_SIZE + x % TRN_BLOCK_SIZE];
    }
    uint32_t RegularBlockCount() const { return (w / TRN_BLOCK_SIZE) * (h / TRN_BLOCK_SIZE); }
    uint32_t ExtraBlockCount() const;
    // Regular block number n (row-major) in the one allocation.
    T* RegularBlock(uint32_t n) const { return m_blocks + size_t(n) * TRN_BLOCK_ELEMENTS; }
};

// Builds grid for w x h cells (multiples of 32): the regular blocks left as
// allocated, the extra blocks zeroed.
template <class T>
void TrnGridInit(CTrnGrid<T>* grid, const TrnDims& dims);

// The extra block count E for w x h cells.
uint32_t TrnGridExtraBlocks(uint32_t w, uint32_t h);

// Copies a dims.x x dims.y float grid from block order (blocks of 32 x 32,
// block rows from the top, each block row-major) to row order and back.
void TrnBlocksToRows(const TrnDims& dims, const float* blocks, float* rows);
void TrnRowsToBlocks(const TrnDims& dims, const float* rows, float* blocks);
