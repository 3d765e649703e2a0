// Cursors over the terrain's tiled sample grids (engine/map/terrain/trngrid.h).
//
// A cursor walks a rectangle of samples row by row. The caller sets the
// grid and the rectangle, then seeks; the cursor keeps its table entry, its
// element and the end of its run: the last element of the same block row
// inside the rectangle, so that walking a run is a pointer increment and
// only the step to the next block or row looks at the table again.
// BitGridIterSeek serves the grids of 32-bit values (heights), and
// ByteGridIterSeek those of bytes (tile ids, intensities).
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/map/terrain/trngrid.h"

template <class T>
struct CGridIter {
    const CTrnGrid<T>* grid = nullptr;
    TrnSampleRect rect{};  // x1 and y1 exclusive
    uint32_t x = 0, y = 0;
    T* const* entry = nullptr;  // the block table entry of (x, y)
    uint32_t run = 0;           // elements of the run from (x, y) on
    T* ptr = nullptr;           // element (x, y)
    T* runEnd = nullptr;        // the run's last element

    T& Value() const { return *ptr; }
    // The next sample of the rectangle, row by row; false past its end.
    bool Next() {
        if (ptr < runEnd) {
            ++ptr;
            ++x;
            return true;
        }
        return Advance(1);
    }
    // Moves n samples on through the rectangle, row by row; false past its end.
    bool Advance(uint32_t n);
};

template <class T>
void GridIterSeek(CGridIter<T>* iter, uint32_t x, uint32_t y) {
    const CTrnGrid<T>* grid = iter->grid;
    uint32_t index = (y / TRN_BLOCK_SIZE) * grid->blockCols + x / TRN_BLOCK_SIZE;
    if (index >= grid->m_table.Count()) {
        x = y = 0;
        index = 0;
    }
    iter->x = x;
    iter->y = y;
    iter->entry = grid->m_table.Ptr() + index;
    iter->ptr = *iter->entry + (y % TRN_BLOCK_SIZE) * TRN_BLOCK_SIZE + x % TRN_BLOCK_SIZE;
    uint32_t toRectEnd = iter->rect.x1 > x ? iter->rect.x1 - x : 1;
    iter->run = std::min(toRectEnd, TRN_BLOCK_SIZE - x % TRN_BLOCK_SIZE);
    iter->runEnd = iter->ptr + (iter->run - 1);
}

template <class T>
bool CGridIter<T>::Advance(uint32_t n) {
    uint32_t width = rect.x1 - rect.x0;
    uint64_t pos = uint64_t(y - rect.y0) * width + (x - rect.x0) + n;
    uint32_t ny = rect.y0 + uint32_t(pos / width);
    if (ny >= rect.y1) {
        x = rect.x1;
        y = rect.y1;
        return false;
    }
    GridIterSeek(this, rect.x0 + uint32_t(pos % width), ny);
    return true;
}

inline void BitGridIterSeek(CGridIter<float>* iter, uint32_t x, uint32_t y) {
    GridIterSeek(iter, x, y);
}
inline void ByteGridIterSeek(CGridIter<uint8_t>* iter, uint32_t x, uint32_t y) {
    GridIterSeek(iter, x, y);
}
