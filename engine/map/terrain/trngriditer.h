// Neighbour reads and skips of a grid cursor (engine/map/griditer.h).
//
// A neighbour inside the cursor's block is one pointer step away (a row is
// 32 elements); across a block edge it is looked up through the table,
// which also reaches the right and bottom edge strips.
#pragma once

#include "engine/map/griditer.h"

// The value one sample to the right of the cursor.
template <class T>
T TrnGridValueRight(const CGridIter<T>& iter) {
    if (iter.x % TRN_BLOCK_SIZE != TRN_BLOCK_SIZE - 1 && iter.x < iter.grid->w)
        return iter.ptr[1];
    return iter.grid->At(iter.x + 1, iter.y);
}

// The value one sample below the cursor.
template <class T>
T TrnGridValueBelow(const CGridIter<T>& iter) {
    if (iter.y % TRN_BLOCK_SIZE != TRN_BLOCK_SIZE - 1 && iter.y < iter.grid->h)
        return iter.ptr[TRN_BLOCK_SIZE];
    return iter.grid->At(iter.x, iter.y + 1);
}

// The value one sample above the cursor (y > 0).
template <class T>
T TrnGridIterAbove(const CGridIter<T>& iter) {
    if (iter.y % TRN_BLOCK_SIZE != 0)
        return iter.ptr[-int(TRN_BLOCK_SIZE)];
    return iter.grid->At(iter.x, iter.y - 1);
}

// The value one sample left of the cursor (x > 0).
template <class T>
T TrnGridIterLeft(const CGridIter<T>& iter) {
    if (iter.x % TRN_BLOCK_SIZE != 0)
        return iter.ptr[-1];
    return iter.grid->At(iter.x - 1, iter.y);
}

// Moves the cursor n samples on through its rectangle; false past its end.
template <class T>
bool TrnGridIterSkip(CGridIter<T>* iter, uint32_t n) {
    if (n <= uint32_t(iter->runEnd - iter->ptr)) {
        iter->ptr += n;
        iter->x += n;
        return true;
    }
    return iter->Advance(n);
}
