/*
 * Builds an open-addressed hash table from a keyword list and looks texts up in it, whole or as a
 * prefix. The builder and both lookups must agree on the hash length, the mask and the step to the
 * next slot, or stored tokens become unreachable. Lookups only read the table; a build replaces
 * its slots.
 */
#include "base/services/tokentable.h"

#include "base/rtl/mem.h"
#include "base/rtl/str.h"

void TokenTableBuild(CTokenTable* table, unsigned count, const TokenTablePair* pairs) {
    ASSERT(table);
    ASSERT(count);
    ASSERT(count <= 0x40000000);  // twice the count must fit the slot index

    unsigned hashLength = ~0u;
    for (unsigned i = 0; i < count; ++i) {
        ASSERT(pairs[i].token);
        size_t length = StrLen(pairs[i].token);
        if (length < hashLength)
            hashLength = unsigned(length);
    }
    ASSERT_TEXT(hashLength, "m_hashLength");  // an empty token
    table->m_hashLength = hashLength;

    unsigned slots = 1;
    // Three tokens need 6, so slots goes 1, 2, 4, 8. At the largest count allowed it stops at
    // 0x80000000; one more doubling would wrap to 0 and never end.
    while (slots < 2 * count)
        slots *= 2;
    table->m_slots.Free();
    table->m_slots.SetAlloc(slots, slots);
    // A null token marks a free slot, which both the insertion below and the lookups stop at.
    MemZero(table->m_slots.Ptr(), table->m_slots.Bytes());

    unsigned mask = slots - 1;
    for (unsigned i = 0; i < count; ++i) {
        CTokenTable::Slot slot;
        slot.token = pairs[i].token;
        slot.value = pairs[i].value;
        slot.hash = StrHashI(slot.token, hashLength);
        slot.length = unsigned(StrLen(slot.token));
        unsigned index = slot.hash & mask;
        // Duplicates are not detected: a later one lands further along the chain, so lookups meet
        // the earlier one first.
        while (table->m_slots[index].token)
            index = (index + 1) & mask;
        table->m_slots[index] = slot;
    }
}

bool CTokenTable::Find(const char16_t* text, unsigned* id) const {
    ASSERT(text);
    ASSERT(id);
    // Without slots the mask would wrap to all ones and the probe would read a slot that does not
    // exist.
    if (m_slots.Count()) {
        uint32_t hash = StrHashI(text, m_hashLength);
        unsigned mask = m_slots.Count() - 1;
        for (unsigned i = hash & mask; m_slots[i].token; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.hash == hash && !StrCmpI(text, slot.token)) {
                *id = slot.value;
                return true;
            }
        }
    }
    *id = TOKEN_NOT_FOUND;
    return false;
}

bool CTokenTable::FindPrefix(const char16_t** cursor, unsigned* id) const {
    ASSERT(cursor && *cursor);
    ASSERT(id);
    const char16_t* text = *cursor;
    if (m_slots.Count()) {
        uint32_t hash = StrHashI(text, m_hashLength);
        unsigned mask = m_slots.Count() - 1;
        for (unsigned i = hash & mask; m_slots[i].token; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            // Only the token's own length is compared, so "BOLDLY" matches "bold" and leaves the
            // cursor at "LY".
            if (slot.hash == hash && !StrCmpI(text, slot.token, slot.length)) {
                *id = slot.value;
                *cursor = text + slot.length;
                return true;
            }
        }
    }
    *id = TOKEN_NOT_FOUND;
    return false;
}
