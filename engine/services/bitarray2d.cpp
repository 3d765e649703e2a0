/*
 * Grows, walks and frees a singly linked chain of word rows whose head is the object itself.
 * AddRows lengthens the chain and Reserve widens its rows, both zeroing the words they add. GetRow
 * and NextRow hand out pointers into the rows, which stay owned by the chain.
 */
#include "engine/services/bitarray2d.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"

CBitArray2d::~CBitArray2d() {
    // The chain is freed from here without recursing through every row.
    CBitArray2d* row = m_next;
    m_next = nullptr;
    while (row) {
        CBitArray2d* next = row->m_next;
        // Cut before the delete, or the row's own destructor would free the rest of the chain and
        // next would dangle.
        row->m_next = nullptr;
        delete row;
        row = next;
    }
}

CArray<uint32_t>* CBitArray2d::GetRow(unsigned index) {
    CBitArray2d* array = this;
    for (unsigned i = 0; i < index; ++i) {
        array = array->m_next;
        ASSERT(array);
    }
    return &array->m_words;
}

// Past the last row the cursor is null again, so one more call starts over at the first row.
CArray<uint32_t>* CBitArray2d::NextRow(CBitArray2d** cursor) {
    *cursor = *cursor ? (*cursor)->m_next : this;
    return *cursor ? &(*cursor)->m_words : nullptr;
}

void CBitArray2d::AddRows(unsigned count) {
    const unsigned width = m_words.Count();
    CBitArray2d* row = this;
    for (unsigned i = 0; i < count; ++i) {
        // Rows already there count: with two further rows, AddRows(3) adds one.
        if (!row->m_next) {
            auto* added = new CBitArray2d;
            added->m_words.SetAlloc(width, width);
            if (width)
                std::memset(added->m_words.Ptr(), 0, added->m_words.Bytes());
            row->m_next = added;
        }
        row = row->m_next;
    }
}

void CBitArray2d::Reserve(unsigned wordIndex) {
    for (CBitArray2d* row = this; row; row = row->m_next) {
        const unsigned old = row->m_words.Count();
        if (old >= wordIndex + 1)
            continue;
        row->m_words.SetCount(wordIndex + 1);
        std::memset(row->m_words.Ptr() + old, 0, (wordIndex + 1 - old) * sizeof(uint32_t));
    }
}
