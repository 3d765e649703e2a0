// CBitArray2d: a chain of rows of 32-bit words, all as wide as the first,
// for cell marks of the world agents. The array itself is the first row;
// each further row is a node of its own, reached through the row before.
// Words that growth adds are zero.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

class CBitArray2d {
public:
    CBitArray2d() = default;
    CBitArray2d(const CBitArray2d&) = delete;
    CBitArray2d& operator=(const CBitArray2d&) = delete;
    ~CBitArray2d();

    // The words of row index (0 is this array's own); the row must exist.
    CArray<uint32_t>* GetRow(unsigned index);
    // Advances *cursor (null: to the first row) and returns that row's
    // words, or null past the last row.
    CArray<uint32_t>* NextRow(CBitArray2d** cursor);
    // Makes sure count rows follow the first, each as wide as it.
    void AddRows(unsigned count);
    // Every row gets at least wordIndex + 1 words.
    void Reserve(unsigned wordIndex);

    CArray<uint32_t> m_words{64};
    CBitArray2d* m_next = nullptr;
};
