// Priority queues: binary heaps of pointers to elements that carry their own
// priority link.
//
// The link (a CPriority, embedded in the element at the queue's link
// offset) records the queue that holds the element and the element's heap
// index, so an element leaves the heap from any position in logarithmic time
// with no search, and destroying an element takes it out of its queue. The
// key sits in the link type, directly after the link, and the link type
// fixes the order:
//   CPriorityTime     earliest first: (a - b) in 32 bits, read as signed, is
//                     negative, so millisecond times that wrap still order;
//   CPriorityTime2    the same, equal times by the smaller second key;
//   CPriorityFloat    smallest float first;
//   CPriorityMax      largest unsigned first.
//
// Heap shape: the children of index i are 2i + 1 and 2i + 2. Invariants:
// no element comes before its parent; every stored element's link holds this
// queue and its own index; an element not in a queue has a null queue and
// index 0. An element equal to its parent stays below it, and on removal a
// child equal to the moved last element rises past it, so equal keys come
// out in an order fixed by the operations, not by chance.
//
// A key must not change while its element is queued except in a way that
// keeps every pair's order (shifting all times by one amount); otherwise
// remove the element, change the key and insert it again. Inserting a
// queued element is an assertion. Queues do not lock; their owners do.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/list.h"

class CPriQueueBase;

class CPriority {
public:
    CPriority() = default;
    // A copy is not queued: membership is not copied.
    CPriority(const CPriority&) {}
    CPriority& operator=(const CPriority&) { return *this; }
    virtual ~CPriority() { Unlink(); }

    bool IsLinked() const { return m_queue != nullptr; }
    CPriQueueBase* Queue() const { return m_queue; }
    unsigned Index() const { return m_index; }
    // Leaves the queue that holds the element, if any.
    void Unlink();

private:
    friend class CPriQueueBase;

    CPriQueueBase* m_queue = nullptr;  // the owning queue, null when not queued
    unsigned m_index = 0;              // position in the heap, 0 when not queued
};

class CPriorityTime : public CPriority {
public:
    static bool IsBefore(const CPriorityTime& a, const CPriorityTime& b) {
        return int32_t(a.m_time - b.m_time) < 0;
    }
    uint32_t m_time = 0;  // milliseconds on a wrapping 32-bit clock
};

class CPriorityTime2 : public CPriority {
public:
    static bool IsBefore(const CPriorityTime2& a, const CPriorityTime2& b) {
        int32_t diff = int32_t(a.m_time - b.m_time);
        return diff < 0 || (diff == 0 && a.m_key2 < b.m_key2);
    }
    uint32_t m_time = 0;
    uint32_t m_key2 = 0;  // breaks ties between equal times, smaller first
};

class CPriorityFloat : public CPriority {
public:
    static bool IsBefore(const CPriorityFloat& a, const CPriorityFloat& b) {
        return a.m_key < b.m_key;
    }
    float m_key = 0;
};

class CPriorityMax : public CPriority {
public:
    static bool IsBefore(const CPriorityMax& a, const CPriorityMax& b) {
        return a.m_key > b.m_key;
    }
    uint32_t m_key = 0;
};

// The untyped core: elements are addresses, links are found through the
// link offset and ordered through the link type's comparison.
class CPriQueueBase {
public:
    using BeforeProc = bool (*)(const CPriority* a, const CPriority* b);

    CPriQueueBase(const CPriQueueBase&) = delete;
    CPriQueueBase& operator=(const CPriQueueBase&) = delete;

    void SetLinkOffset(unsigned linkOffset) {
        ASSERT(m_linkOffset == LINK_OFFSET_UNINIT);
        m_linkOffset = linkOffset;
    }
    unsigned LinkOffset() const { return m_linkOffset; }
    unsigned Count() const { return m_heap.Count(); }
    void SetChunk(unsigned chunk) { m_heap.SetChunk(chunk); }

    // Removes the element at a heap index (any index) and restores the heap.
    void PriqRemoveAt(unsigned index);
    // Every element leaves the queue (last first); the storage is freed.
    void PriqClear();

protected:
    explicit CPriQueueBase(BeforeProc before) : m_before(before) {}
    // A queue that goes takes its elements out first, so they never point
    // at a dead queue.
    ~CPriQueueBase() { PriqClear(); }

    CPriority* LinkOf(const void* node) const {
        ASSERT(m_linkOffset != LINK_OFFSET_UNINIT);
        return reinterpret_cast<CPriority*>((uintptr_t)node + m_linkOffset);
    }
    void* NodeAt(unsigned index) const { return m_heap[index]; }
    unsigned InsertNode(void* node);

private:
    bool Before(const void* a, const void* b) const { return m_before(LinkOf(a), LinkOf(b)); }
    void PriqSetIndex(unsigned index);
    void PriqClearLink(unsigned index);
    unsigned SiftUp(void* node, unsigned index);

    unsigned m_linkOffset = LINK_OFFSET_UNINIT;  // offset of the link in an element
    CArray<void*> m_heap;                        // the heap of element addresses
    BeforeProc m_before;                         // the link type's order
};

inline void CPriority::Unlink() {
    if (m_queue)
        m_queue->PriqRemoveAt(m_index);
}

// A queue of T whose link, of type P, sits at a given offset in T.
template <class T, class P>
class CPriQueue : public CPriQueueBase {
public:
    CPriQueue() : CPriQueueBase(&Before) {}
    explicit CPriQueue(unsigned linkOffset) : CPriQueueBase(&Before) { SetLinkOffset(linkOffset); }

    // Returns the element's index after sifting.
    unsigned PriqInsert(T* element) { return InsertNode(element); }
    // The element that comes before all others; null when empty.
    T* Root() const { return Count() ? At(0) : nullptr; }
    T* At(unsigned index) const { return static_cast<T*>(NodeAt(index)); }
    P* PriqGetLink(T* element) const { return static_cast<P*>(LinkOf(element)); }

private:
    static bool Before(const CPriority* a, const CPriority* b) {
        return P::IsBefore(*static_cast<const P*>(a), *static_cast<const P*>(b));
    }
};

// A queue declared by its member link: CPriQueueDecl<CTimer, CPriorityTime,
// &CTimer::m_priority>.
template <class T, class P, P T::*M>
class CPriQueueDecl : public CPriQueue<T, P> {
public:
    CPriQueueDecl() : CPriQueue<T, P>(MemberOffset(M)) {}
};
