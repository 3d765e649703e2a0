// Id cache: CIdCache is a set of nonzero 32-bit ids with constant-time
// insertion and membership tests, for remembering which nodes or objects a
// search has already seen. Ids are never removed one by one; Clear empties
// the whole set and keeps its size for the next search.
//
// Slots are an open-addressed table whose size is a power of two; 0 marks an
// empty slot, which is why id 0 cannot be stored. An id is its own hash: its
// home slot is id AND mask, and collisions probe the following slots one by
// one, wrapping at the end. Ids that differ only above the mask share a home
// slot.
//
// Load: a batch that would bring the table to two thirds full or more first
// rebuilds it at twice the resulting count (rounded up to a power of two).
// Single additions follow the same rule, so the table never fills; a probe
// that comes back to its home slot would mean it had, and is an assertion.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

class CIdCache {
public:
    // Sizes an empty cache for `expected` ids; does nothing once it holds ids.
    void Init(unsigned expected);
    // Empties every slot, keeping the size.
    void Clear();
    // Adds ids; one already present is not counted twice.
    void AddIds(unsigned count, const uint32_t* ids);
    // True when id was new.
    bool AddId(uint32_t id);
    bool Contains(uint32_t id) const;

    unsigned Count() const { return m_count; }
    unsigned Slots() const { return m_slots.Count(); }

private:
    void Resize(unsigned slots);
    bool Insert(uint32_t id);

    CArray<uint32_t> m_slots;  // a power of two of them, 0 when empty
    uint32_t m_mask = 0;       // slot count - 1
    unsigned m_count = 0;      // ids stored
};
