// The enumeration that tables sorted by a key share (attributes by
// profession, credits by category): with the cursor at 0 a binary search
// finds the key's first record; after that the cursor is the position of
// the next one. Null when no record of the key is left.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "base/os/win32/exe/errdump/errassert.h"

template <class T, class KeyOf>
const T* ConstEnumNext(std::span<const T> table, uint32_t key, uint32_t* cursor, KeyOf keyOf) {
    ASSERT(cursor);
    size_t position = *cursor;
    if (!position)
        position = size_t(std::partition_point(table.begin(), table.end(),
                                               [&](const T& record) { return keyOf(record) < key; }) -
                          table.begin());
    if (position >= table.size() || keyOf(table[position]) != key)
        return nullptr;
    *cursor = uint32_t(position + 1);
    return &table[position];
}
