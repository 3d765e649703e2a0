/*
 * Keeps the heap array and the links inside the elements in step: a slot that gets an element has
 * that element's link rewritten, and a leaving element has its link cleared. Insertion appends and
 * sifts up; removal fills the hole with the last element, which then moves up or down.
 */
#include "base/rtl/priq.h"

void CPriQueueBase::PriqSetIndex(unsigned index) {
    CPriority* link = LinkOf(m_heap[index]);
    link->m_index = index;
    link->m_queue = this;
}

// The null queue keeps the element's later Unlink or destructor from removing it a second time.
void CPriQueueBase::PriqClearLink(unsigned index) {
    CPriority* link = LinkOf(m_heap[index]);
    link->m_index = 0;
    link->m_queue = nullptr;
}

// Moves node up from index while it comes before its parent, then stores
// it; an element equal to its parent stays below it.
unsigned CPriQueueBase::SiftUp(void* node, unsigned index) {
    while (index > 0) {
        unsigned parent = (index - 1) / 2;
        if (!Before(node, m_heap[parent]))
            break;
        m_heap[index] = m_heap[parent];
        PriqSetIndex(index);
        index = parent;
    }
    m_heap[index] = node;
    PriqSetIndex(index);
    return index;
}

unsigned CPriQueueBase::InsertNode(void* node) {
    CPriority* priority = LinkOf(node);
    ASSERT(!priority->IsLinked());
    return SiftUp(node, m_heap.Add(node));
}

void CPriQueueBase::PriqRemoveAt(unsigned index) {
    ASSERT_TEXT(m_heap.Count(), "this->m_count");
    ASSERT_TEXT(index < m_heap.Count(), "index < this->m_count");
    PriqClearLink(index);
    unsigned count = m_heap.Count() - 1;
    void* last = m_heap[count];
    m_heap.SetCount(count);
    if (index == count)
        return;
    // The last element may come from another branch and belong above the hole. With times 1, 10,
    // 2, 11, 12, 3, 4, removing index 3 puts 4 under 10, so 4 rises to index 1 and 10 drops to
    // index 3.
    if (index > 0 && Before(last, m_heap[(index - 1) / 2])) {
        SiftUp(last, index);
        return;
    }
    // Sift down; a child equal to the moved element rises past it.
    for (unsigned child = 2 * index + 1; child < count; child = 2 * index + 1) {
        if (child + 1 < count && Before(m_heap[child + 1], m_heap[child]))
            ++child;
        if (Before(last, m_heap[child]))
            break;
        m_heap[index] = m_heap[child];
        PriqSetIndex(index);
        index = child;
    }
    m_heap[index] = last;
    PriqSetIndex(index);
}

void CPriQueueBase::PriqClear() {
    for (unsigned index = m_heap.Count(); index > 0; --index)
        PriqClearLink(index - 1);
    m_heap.Free();
}
