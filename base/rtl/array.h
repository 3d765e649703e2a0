// Growable arrays: CArray<T> is the one growable sequence of the program.
//
// An array is {m_data, m_alloc, m_count, m_chunk}: storage for m_alloc
// elements, of which the first m_count are in use. Invariants: m_count <=
// m_alloc, and m_data is null exactly when m_alloc is 0. Counts are 32-bit.
//
// Growth: asking for more room than m_alloc takes the capacity from
// ArrayCalcGrowth, so small arrays double and large ones grow by m_chunk,
// and the chunk itself doubles once an array reaches sixteen chunks. SetAlloc
// is the one exact resize; every other resize goes through it.
//
// Moving storage: a resize first tries to stay where the block is; when the
// block moves, elements are carried over by plain byte copies. So an element
// must not point into itself. New elements beyond the old count are left
// uninitialised and dropped ones are not touched, which is what plain data,
// pointers and handles want. Element kinds that need more (ArrayElemKind):
//   - a type with a destructor is default-constructed when the count grows
//     and destroyed (last first) when it shrinks or the array goes;
//   - an array of arrays copies each inner array into the new storage (exact
//     size, chunk kept) and destroys the old ones; new inner arrays start
//     empty with chunk 64;
//   - an array of lists cannot carry its lists over, because every node
//     points at its list's terminator: moving storage builds fresh empty
//     lists with the same link offset (the old lists unlink their nodes) and
//     the owner relinks the nodes. Such arrays refuse Insert, RemoveAt and
//     copies, which would have to move lists.
// Arrays whose elements are pointers to owned objects free those objects
// themselves, with a loop over the elements before the storage goes.
//
// Index and range checks are assertions: a bad index is a programming
// error, never a recoverable one. Callers bound outside input first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"

// The growth step of most arrays; others use powers of two from 16 to 256.
inline constexpr unsigned ARRAY_CHUNK_DEFAULT = 64;

// The capacity for n elements of an array holding alloc, growing by *chunk.
// Doubles *chunk when the array has reached sixteen chunks.
unsigned ArrayCalcGrowth(unsigned n, unsigned alloc, unsigned* chunk);
// Resizes storage to bytes: the old block where it stands when it can, else a
// new block (the caller carries the elements over and frees the old one).
// 0 bytes gives null.
void* ArrayReallocData(void* old, size_t bytes);

enum ArrayElemKind {
    ARRAY_ELEM_BYTES,   // moved by byte copies, never constructed or destroyed
    ARRAY_ELEM_OWNING,  // moved by byte copies, constructed and destroyed
    ARRAY_ELEM_ARRAY,   // inner arrays: copied exactly when storage moves
    ARRAY_ELEM_LIST,    // lists: rebuilt empty when storage moves
};

// A type names its kind with a static member ARRAY_ELEM_KIND; otherwise a
// trivially destructible type is plain bytes and any other type is owning.
// A list kind also provides static ArrayRelocate(T* dest, T* source), which
// builds an empty dest like source and destroys source.
template <class T>
constexpr ArrayElemKind ArrayElemKindOf() {
    if constexpr (requires { T::ARRAY_ELEM_KIND; })
        return T::ARRAY_ELEM_KIND;
    else if constexpr (std::is_trivially_destructible_v<T>)
        return ARRAY_ELEM_BYTES;
    else
        return ARRAY_ELEM_OWNING;
}

template <class T>
class CArray {
public:
    static constexpr ArrayElemKind ARRAY_ELEM_KIND = ARRAY_ELEM_ARRAY;

    explicit CArray(unsigned chunk = ARRAY_CHUNK_DEFAULT) : m_chunk(chunk) {}
    CArray(const CArray& source) : m_chunk(source.m_chunk) { CopyFrom(source); }
    CArray(CArray&& source) noexcept
        : m_data(source.m_data), m_alloc(source.m_alloc), m_count(source.m_count),
          m_chunk(source.m_chunk) {
        source.m_data = nullptr;
        source.m_alloc = source.m_count = 0;
    }
    CArray& operator=(const CArray& source) {
        if (this != &source) {
            Free();
            m_chunk = source.m_chunk;
            CopyFrom(source);
        }
        return *this;
    }
    CArray& operator=(CArray&& source) noexcept {
        if (this != &source) {
            Free();
            m_data = source.m_data;
            m_alloc = source.m_alloc;
            m_count = source.m_count;
            m_chunk = source.m_chunk;
            source.m_data = nullptr;
            source.m_alloc = source.m_count = 0;
        }
        return *this;
    }
    ~CArray() { Free(); }

    unsigned Count() const { return m_count; }
    unsigned Alloc() const { return m_alloc; }
    unsigned Chunk() const { return m_chunk; }
    void SetChunk(unsigned chunk) { m_chunk = chunk; }
    size_t Bytes() const { return size_t(m_count) * sizeof(T); }

    T* Ptr() { return m_data; }
    const T* Ptr() const { return m_data; }
    T* Term() { return m_data + m_count; }  // one past the last element
    const T* Term() const { return m_data + m_count; }
    T& Top() {
        ASSERT(m_count);
        return m_data[m_count - 1];
    }
    const T& Top() const {
        ASSERT(m_count);
        return m_data[m_count - 1];
    }
    T* begin() { return Ptr(); }
    T* end() { return Term(); }
    const T* begin() const { return Ptr(); }
    const T* end() const { return Term(); }

    T& operator[](unsigned index) {
        ASSERT(index < m_count);
        return m_data[index];
    }
    const T& operator[](unsigned index) const {
        ASSERT(index < m_count);
        return m_data[index];
    }

    // Exactly alloc elements of storage; the count becomes count (a larger
    // count exposes new elements, a smaller one drops the last ones).
    void SetAlloc(unsigned alloc, unsigned count) {
        ASSERT_TEXT(count <= alloc, "count <= alloc");
        if (count < m_count)
            Shrink(count);
        if (alloc != m_alloc)
            Relocate(alloc);
        if (count > m_count)
            Extend(count);
    }
    // Room for at least minAlloc elements, then the count becomes count.
    void Grow(unsigned minAlloc, unsigned count) {
        if (minAlloc > m_alloc)
            Relocate(ArrayCalcGrowth(minAlloc, m_alloc, &m_chunk));
        ASSERT_TEXT(count <= this->m_alloc, "count <= this->m_alloc");
        SetCountInPlace(count);
    }
    // Room for at least n elements; a count above n drops to n.
    void Reserve(unsigned n) {
        if (n > m_alloc)
            Relocate(ArrayCalcGrowth(n, m_alloc, &m_chunk));
        if (m_count > n)
            Shrink(n);
    }
    void SetCount(unsigned n) {
        if (n > m_alloc)
            Relocate(ArrayCalcGrowth(n, m_alloc, &m_chunk));
        SetCountInPlace(n);
    }
    void Clear() { SetCountInPlace(0); }

    // Appends a copy of element (which may be one of this array's own
    // elements) and returns its index.
    unsigned Add(const T& element) {
        unsigned index = m_count;
        const T* source = Rebased(&element, index + 1);
        ::new (static_cast<void*>(m_data + index)) T(*source);
        m_count = index + 1;
        return index;
    }
    unsigned Add(T&& element) {
        unsigned index = m_count;
        T* source = const_cast<T*>(Rebased(&element, index + 1));
        ::new (static_cast<void*>(m_data + index)) T(std::move(*source));
        m_count = index + 1;
        return index;
    }
    // A new last element: uninitialised for plain data, constructed empty
    // for the other kinds.
    T* Push() {
        unsigned index = m_count;
        SetCount(index + 1);
        return m_data + index;
    }
    // Appends copies of n elements (which may lie in this array); returns the
    // index of the first.
    unsigned Append(const T* elements, unsigned n) {
        ASSERT_TEXT(n <= UINT32_MAX - m_count, "n <= UINT32_MAX - m_count");
        unsigned index = m_count;
        if (!n)
            return index;
        const T* source = Rebased(elements, index + n);
        if constexpr (std::is_trivially_copyable_v<T>) {
            Copy(m_data + index, source, n);
        } else {
            for (unsigned i = 0; i < n; ++i)
                ::new (static_cast<void*>(m_data + index + i)) T(source[i]);
        }
        m_count = index + n;
        return index;
    }
    // Stores a copy of element at index, moving the later elements up; index
    // == Count() appends. Returns the stored element.
    T* Insert(unsigned index, const T& element) {
        static_assert(ArrayElemKindOf<T>() != ARRAY_ELEM_LIST, "lists cannot move bitwise");
        ASSERT_TEXT(index <= this->m_count, "index <= this->m_count");
        unsigned count = m_count;
        const T* source = Rebased(&element, count + 1);
        m_count = count + 1;
        if (source >= m_data + index && source < m_data + count)
            ++source;  // the element moves up with the rest
        Move(index + 1, index, count - index);
        ::new (static_cast<void*>(m_data + index)) T(*source);
        return m_data + index;
    }
    void RemoveAt(unsigned index) {
        static_assert(ArrayElemKindOf<T>() != ARRAY_ELEM_LIST, "lists cannot move bitwise");
        ASSERT(index < this->m_count);
        if constexpr (ArrayElemKindOf<T>() != ARRAY_ELEM_BYTES)
            m_data[index].~T();
        Move(index, index + 1, m_count - index - 1);
        --m_count;
    }
    // Frees the storage; data, count and capacity become 0, the chunk stays.
    void Free() {
        if (m_count)
            Shrink(0);
        if (m_data)
            MemFree(m_data);
        m_data = nullptr;
        m_alloc = 0;
    }

    // Binary search of elements sorted by their first 32-bit word (unsigned).
    // Returns the element or null; *index gets its position or the position
    // where key would be inserted.
    T* FindSorted(unsigned key, unsigned* index = nullptr) {
        static_assert(sizeof(T) >= sizeof(uint32_t), "elements start with a 32-bit key");
        unsigned lo = 0, hi = m_count;
        while (lo < hi) {
            unsigned mid = lo + (hi - lo) / 2;
            uint32_t k;
            std::memcpy(&k, static_cast<const void*>(m_data + mid), sizeof k);
            if (k < key) {
                lo = mid + 1;
            } else if (k > key) {
                hi = mid;
            } else {
                if (index)
                    *index = mid;
                return m_data + mid;
            }
        }
        if (index)
            *index = lo;
        return nullptr;
    }

private:
    static constexpr ArrayElemKind Kind() { return ArrayElemKindOf<T>(); }

    // Copies between distinct blocks.
    static void Copy(T* dest, const T* source, unsigned count) {
        ASSERT((dest + count <= source) || (source + count <= dest));
        std::memcpy(static_cast<void*>(dest), static_cast<const void*>(source),
                    size_t(count) * sizeof(T));
    }
    // Moves count elements within the array, bytewise; the vacated slots keep
    // stale bytes that the caller overwrites or forgets.
    void Move(unsigned destIndex, unsigned sourceIndex, unsigned count) {
        // Summed in 64 bits so a wrapped index cannot pass the check.
        ASSERT_TEXT(uint64_t(destIndex) + count <= this->m_count,
                    "destIndex + count <= this->m_count");
        ASSERT_TEXT(uint64_t(sourceIndex) + count <= this->m_count,
                    "sourceIndex + count <= this->m_count");
        if (count)
            std::memmove(static_cast<void*>(m_data + destIndex),
                         static_cast<const void*>(m_data + sourceIndex), size_t(count) * sizeof(T));
    }

    // Makes room for n elements and returns where `p` is afterwards: when p
    // points into this array, growing would leave it dangling.
    const T* Rebased(const T* p, unsigned n) {
        if (n <= m_alloc)
            return p;
        bool inside = p >= m_data && p < m_data + m_count;
        size_t offset = inside ? size_t(p - m_data) : 0;
        Relocate(ArrayCalcGrowth(n, m_alloc, &m_chunk));
        return inside ? m_data + offset : p;
    }

    void SetCountInPlace(unsigned n) {
        if (n < m_count)
            Shrink(n);
        else if (n > m_count)
            Extend(n);
    }
    void Shrink(unsigned n) {
        if constexpr (Kind() != ARRAY_ELEM_BYTES) {
            for (unsigned i = m_count; i > n; --i)
                m_data[i - 1].~T();
        }
        m_count = n;
    }
    void Extend(unsigned n) {
        if constexpr (Kind() != ARRAY_ELEM_BYTES) {
            static_assert(std::is_default_constructible_v<T>,
                          "new elements of this kind are constructed empty");
            for (unsigned i = m_count; i < n; ++i)
                ::new (static_cast<void*>(m_data + i)) T();
        }
        m_count = n;
    }

    // Exactly alloc elements of storage; the count already fits.
    void Relocate(unsigned alloc) {
        static_assert(alignof(T) <= alignof(std::max_align_t), "storage is max_align_t aligned");
        T* old = m_data;
        T* data = static_cast<T*>(ArrayReallocData(old, size_t(alloc) * sizeof(T)));
        if (data != old) {
            if constexpr (Kind() == ARRAY_ELEM_ARRAY) {
                for (unsigned i = 0; i < m_count; ++i)
                    ::new (static_cast<void*>(data + i)) T(old[i]);
                for (unsigned i = m_count; i > 0; --i)
                    old[i - 1].~T();
            } else if constexpr (Kind() == ARRAY_ELEM_LIST) {
                for (unsigned i = 0; i < m_count; ++i)
                    T::ArrayRelocate(data + i, old + i);
            } else if (m_count) {
                Copy(data, old, m_count);
            }
            if (old)
                MemFree(old);
        }
        m_data = data;
        m_alloc = alloc;
    }

    void CopyFrom(const CArray& source) {
        static_assert(Kind() != ARRAY_ELEM_LIST, "lists cannot be copied");
        m_data = nullptr;
        m_alloc = m_count = 0;
        if (!source.m_count)
            return;
        m_data = static_cast<T*>(MEMALLOC(size_t(source.m_count) * sizeof(T), 0));
        m_alloc = source.m_count;
        if constexpr (std::is_trivially_copyable_v<T>) {
            Copy(m_data, source.m_data, source.m_count);
        } else {
            for (unsigned i = 0; i < source.m_count; ++i)
                ::new (static_cast<void*>(m_data + i)) T(source.m_data[i]);
        }
        m_count = source.m_count;
    }

    T* m_data = nullptr;   // storage; null when m_alloc is 0
    unsigned m_alloc = 0;  // capacity in elements
    unsigned m_count = 0;  // elements in use, at most m_alloc
    unsigned m_chunk;      // growth step for ArrayCalcGrowth
};
