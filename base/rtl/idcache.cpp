/*
 * Adds ids to an open-addressed set and looks them up. All additions go through AddIds, which
 * either inserts into the present slots or rebuilds the table through Resize. Insert and Contains
 * walk the same probe path, so a lookup can stop at the first empty slot; this holds because ids
 * are never removed singly.
 */
#include "base/rtl/idcache.h"

#include <bit>

#include "base/rtl/mem.h"

// Enough slots for n ids: twice n, rounded up to a power of two.
static unsigned SlotsFor(uint64_t n) {
    // Twice this limit is 2^31, the largest power of two a 32-bit unsigned holds.
    ASSERT_TEXT(n <= 0x40000000, "n <= 0x40000000");
    return std::bit_ceil(unsigned(2 * n));
}

void CIdCache::Resize(unsigned slots) {
    m_slots.SetAlloc(slots, slots);
    MemZero(m_slots.Ptr(), m_slots.Bytes());
    m_mask = slots - 1;
    m_count = 0;
}

void CIdCache::Init(unsigned expected) {
    if (m_count)
        return;
    Resize(SlotsFor(expected));
}

void CIdCache::Clear() {
    if (m_slots.Count())
        MemZero(m_slots.Ptr(), m_slots.Bytes());
    m_count = 0;
}

bool CIdCache::Insert(uint32_t id) {
    ASSERT(id);
    uint32_t* slots = m_slots.Ptr();
    uint32_t start = id & m_mask;
    uint32_t index = start;
    for (;;) {
        if (slots[index] == id)
            return false;
        if (!slots[index]) {
            slots[index] = id;
            ++m_count;
            return true;
        }
        index = (index + 1) & m_mask;
        ASSERT(index != start);
    }
}

void CIdCache::AddIds(unsigned count, const uint32_t* ids) {
    if (!count)
        return;
    ASSERT(ids);
    // With no slots yet the test is false, so the first batch allocates them even without Init.
    if ((uint64_t(m_count) + count) * 3 < uint64_t(m_slots.Count()) * 2) {
        for (unsigned i = 0; i < count; ++i)
            Insert(ids[i]);
        return;
    }
    // Rebuild for the stored ids and the whole batch, duplicates included,
    // so the load ends at one half or less.
    unsigned slots = SlotsFor(uint64_t(m_count) + count);
    // Resize zeroes the slots, so the stored ids must be copied out first.
    CArray<uint32_t> all;
    all.Reserve(m_count + count);
    for (uint32_t id : m_slots)
        if (id)
            all.Add(id);
    all.Append(ids, count);
    Resize(slots);
    for (uint32_t id : all)
        Insert(id);
}

bool CIdCache::AddId(uint32_t id) {
    unsigned before = m_count;
    AddIds(1, &id);
    return m_count != before;
}

bool CIdCache::Contains(uint32_t id) const {
    // A zero count also covers a cache without slots, where the probe would read out of bounds.
    if (!m_count || !id)
        return false;
    const uint32_t* slots = m_slots.Ptr();
    uint32_t start = id & m_mask;
    uint32_t index = start;
    do {
        if (slots[index] == id)
            return true;
        if (!slots[index])
            return false;
        index = (index + 1) & m_mask;
    } while (index != start);
    return false;
}
