// Ring queues: CFifo<T> keeps elements (mostly pointers) first in, first out.
//
// Seven words: count, capacity, growth step, and four positions in the
// storage: begin, write, read and end. Elements run from the read position to
// the write position, wrapping from the end of the storage to its beginning.
// Read equals write both when the queue is empty and when it is full; the
// count tells which. Both positions stay inside [begin, end): they wrap as
// they advance.
//
// Capacity grows by the ring rule (FifoCalcGrowth): small queues double,
// larger ones grow by a step of 64 that is taken up the first time a queue
// reaches 64. The queue never shrinks until Free. Growing first tries to keep
// the block where it stands; elements that wrap then move to the end of the
// grown block so the ring stays in order. A block that must move is copied
// into the new one in queue order, starting at its beginning.
//
// Elements move by byte copies and are never constructed or destroyed.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"

// The capacity a ring of capacity c and step *s gives for request r; may
// take up the step of 64.
unsigned FifoCalcGrowth(unsigned r, unsigned c, unsigned* s);

// Extra bytes every new ring block gets beyond its capacity: 0 in the
// program. Tests raise it so a block can grow where it stands.
void FifoSetAllocSlack(size_t bytes);
size_t FifoAllocSlack();

template <class T>
class CFifo {
    static_assert(std::is_trivially_copyable_v<T>, "ring elements move by byte copies");

public:
    CFifo() = default;
    CFifo(const CFifo&) = delete;
    CFifo& operator=(const CFifo&) = delete;
    ~CFifo() { Free(); }

    unsigned Count() const { return m_count; }
    unsigned Alloc() const { return m_alloc; }
    const T* Storage() const { return m_begin; }

    // Capacity by the ring rule for `capacity`; a smaller count drops that
    // many of the oldest elements, a larger one takes the next slots into
    // the queue uninitialised.
    void SetAlloc(unsigned capacity, unsigned count) {
        if (count < m_count) {
            unsigned drop = m_count - count;
            m_read = Advance(m_read, drop);
            m_count = count;
        }
        unsigned alloc = FifoCalcGrowth(capacity, m_alloc, &m_chunk);
        if (alloc != m_alloc)
            Regrow(alloc);
        if (count > m_count) {
            ASSERT_TEXT(count <= m_alloc, "count <= m_alloc");
            m_write = Advance(m_write, count - m_count);
            m_count = count;
        }
    }
    void Push(const T& element) {
        T copy = element;  // element may lie in the storage that moves
        SetAlloc(m_count + 1, m_count);
        *m_write = copy;
        m_write = Advance(m_write, 1);
        ++m_count;
    }
    T Pop() {
        ASSERT(m_count);
        T element = *m_read;
        SetAlloc(m_alloc, m_count - 1);
        return element;
    }
    T& Peek() {  // the oldest element
        ASSERT(m_count);
        return *m_read;
    }
    void Free() {
        if (m_begin)
            MemFree(m_begin);
        m_begin = m_write = m_read = m_end = nullptr;
        m_count = m_alloc = 0;
    }

private:
    T* Advance(T* p, unsigned n) const {
        size_t offset = size_t(p - m_begin) + n;
        if (offset >= m_alloc)
            offset -= m_alloc;
        return m_begin + offset;
    }

    void Regrow(unsigned alloc) {
        size_t bytes = size_t(alloc) * sizeof(T);
        unsigned oldAlloc = m_alloc;
        size_t readOffset = size_t(m_read - m_begin);
        size_t writeOffset = size_t(m_write - m_begin);
        if (m_begin && MEMREALLOC(m_begin, bytes, MEM_FLAG_INPLACE)) {
            if (m_count && readOffset >= writeOffset) {
                // The elements wrap: the part from the read position to the
                // old end moves to the new end, so the ring stays in order.
                size_t tail = oldAlloc - readOffset;
                T* read = m_begin + alloc - tail;
                std::memmove(static_cast<void*>(read), m_read, tail * sizeof(T));
                m_read = read;
            }
            m_end = m_begin + alloc;
            m_alloc = alloc;
            return;
        }
        T* block = static_cast<T*>(MEMALLOC(bytes + FifoAllocSlack(), 0));
        if (m_count) {
            size_t first = oldAlloc - readOffset;
            if (first > m_count)
                first = m_count;
            std::memcpy(static_cast<void*>(block), m_read, first * sizeof(T));
            std::memcpy(static_cast<void*>(block + first), m_begin, (m_count - first) * sizeof(T));
        }
        if (m_begin)
            MemFree(m_begin);
        m_begin = m_read = block;
        m_end = block + alloc;
        m_alloc = alloc;
        m_write = Advance(block, m_count);
    }

    unsigned m_count = 0;  // elements queued
    unsigned m_alloc = 0;  // capacity in elements
    unsigned m_chunk = 0;  // growth step; 0 until a queue first reaches 64
    T* m_begin = nullptr;  // storage
    T* m_write = nullptr;  // where the next element goes
    T* m_read = nullptr;   // the oldest element
    T* m_end = nullptr;    // one past the storage
};
