// The glyph table of a range, and the loading of a range's glyph records
// into it.
//
// The table is an open hash whose first mask + 1 entries are the home slots;
// a collision copies the home slot's entry to the end of the array and puts
// the new glyph in the home slot, chained to the copy, so newer glyphs stand
// first in their chain and every home slot holds only characters of its own
// slot. A table grows by at most one entry per insert, and the loader
// inserts at most one glyph per character of its range, so the memory a
// downloaded file can make it take is bounded by the range, not the file.
#include <cstddef>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/fnt/fntglyph.h"

void FontGlyphTableReserve(CFontGlyphTable* table, unsigned n) {
    ASSERT(!table->m_entries.Count());
    unsigned slots = 1;
    while (slots < n)
        slots <<= 1;
    table->m_mask = slots - 1;
}

CFontGlyph* FontGlyphTableInsert(CFontGlyphTable* table, unsigned ch) {
    ASSERT(ch);
    ASSERT(ch <= 0xFFFF);
    CArray<CFontGlyphEntry>& entries = table->m_entries;
    if (!entries.Count()) {
        entries.SetCount(table->m_mask + 1);
        std::memset(&entries[0], 0, sizeof(CFontGlyphEntry) * entries.Count());
    }
    const unsigned home = ch & table->m_mask;
    if (entries[home].ch) {
        // Copied out first: the add may move the array.
        const CFontGlyphEntry older = entries[home];
        entries[home].next = entries.Add(older);
    }
    CFontGlyphEntry& entry = entries[home];
    std::memset(&entry.glyph, 0, sizeof entry.glyph);
    entry.ch = uint16_t(ch);
    return &entry.glyph;
}

CFontGlyph* FontGlyphTableFind(CFontGlyphTable* table, unsigned ch) {
    CArray<CFontGlyphEntry>& entries = table->m_entries;
    if (!ch || !entries.Count())
        return nullptr;
    unsigned index = ch & table->m_mask;
    for (;;) {
        CFontGlyphEntry& entry = entries[index];
        if (entry.ch == ch)
            return &entry.glyph;
        if (!entry.next)
            return nullptr;
        index = entry.next;
    }
}

CFontGlyph* FontGlyphTableWalk(CFontGlyphTable* table, const CFontGlyph* prev, unsigned* ch) {
    CArray<CFontGlyphEntry>& entries = table->m_entries;
    unsigned index = 0;
    if (prev) {
        const auto* entry = reinterpret_cast<const CFontGlyphEntry*>(
            reinterpret_cast<const char*>(prev) - offsetof(CFontGlyphEntry, glyph));
        index = unsigned(entry - &entries[0]) + 1;
    }
    for (; index < entries.Count(); ++index) {
        if (entries[index].ch) {
            if (ch)
                *ch = entries[index].ch;
            return &entries[index].glyph;
        }
    }
    return nullptr;
}

void FontGlyphTableFree(CFontGlyphTable* table) {
    table->m_entries.Free();
    table->m_mask = FONT_GLYPH_TABLE_DEFAULT_MASK;
}

unsigned FontGlyphTableLoad(CFontGlyphTable* table, const uint8_t* data, uint32_t bytes,
                            unsigned first, unsigned term, uint32_t rangeIndex,
                            uint32_t* loadedBytes) {
    ASSERT(first < term);
    ASSERT(term <= 0x10000);
    FontGlyphTableReserve(table, term - first + 1);
    uint32_t index = 0;
    unsigned ch = first;
    for (; index < bytes; ++ch) {
        if (ch >= term) {
            LogMsg(2, "Font range 0x%x - 0x%x has more glyphs than characters", first, term);
            break;
        }
        CFontGlyph glyph;
        const uint32_t length = FontGlyphSetup(&glyph, data, bytes, index, rangeIndex);
        if (!length) {
            LogMsg(2, "Font range 0x%x - 0x%x has a bad glyph for character 0x%x", first, term,
                   ch);
            break;
        }
        *FontGlyphTableInsert(table, ch) = glyph;
        index += length;
    }
    if (loadedBytes)
        *loadedBytes = index;
    return ch - first;
}
