// Hash tables: CHashTable<T> finds objects by key through a link embedded in
// each of them. The table owns no node and allocates nothing per node.
//
// A node's CHashLink holds the node's full 32-bit hash and two list links:
// one in the table's full list, which keeps every node in insertion order
// and is what iteration walks, and one in the slot list chosen by the low
// bits of the hash. A node is in the table exactly when its full-list link
// is linked; it leaves by unlinking (its link's destructor does that), and
// the table is not told.
//
// Slots: a power of two, at least 2 (8 for a new table). Adding a node to a
// slot that already holds 4 doubles the slot count first, as long as the
// double stays within the slot limit of 1024; growth depends only on the
// chain that receives the node, never on the total. Beyond 1024 slots
// chains just grow (SetSlotCount may still be called with more, and
// FitSlots does that for a count of nodes). Every
// chain keeps insertion order, also after a resize, which relinks the full
// list's nodes in order.
//
// Keys: a node type derives from its key type, and Find(key) takes a key of
// that type. A key type gives GetHash() and operator== between keys.
// Lookups compare the stored hash first, so the key comparison (a string
// compare for names) runs only on hash matches. The key types here:
//   THashKeyVal<V>   a plain value (an id, two words, a pointer), hashed
//                    with HashComputeBytes over its bytes;
//   CHashKeyDirect   a 32-bit id that is its own hash (ids that are
//                    already spread, such as sequence numbers);
//   CHashKeyStr      a wide name, by StrHash and StrCmp;
//   CHashKeyStrI     a wide name ignoring ASCII case, by StrHashI and
//                    StrCmpI (profiles, the open-file table, file names).
//
// The byte hash (HashComputeBytes) runs over one fixed table of 256 words,
// which the stream compressor shares. Its values stay inside the process.
//
// Misuse (a slot count that is not a power of two, initialising a table in
// use, reordering a node that is not in the table) is an assertion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/list.h"

uint32_t HashComputeBytes(const void* data, size_t bytes);
// HashComputeBytes over the 4 bytes of value, least significant first.
uint32_t HashComputeDword(uint32_t value);
// HashComputeBytes over the 8 bytes of a two-word key.
uint32_t HashBytes8(const void* key);
// The 256 words the byte hash is built on.
const uint32_t* HashGetByteTable();

inline constexpr unsigned HASH_SLOTS_DEFAULT = 8;
inline constexpr unsigned HASH_SLOT_LIMIT = 1024;
inline constexpr unsigned HASH_CHAIN_GROW = 4;  // nodes in a chain that make a new one double
inline constexpr unsigned HASH_FIT_SLOTS_MAX = 1u << 22;  // FitSlots goes no further

class CHashLink {
public:
    uint32_t Hash() const { return m_hash; }
    bool IsLinked() const { return m_linkToFull.IsLinked(); }
    // Leaves the table, if any.
    void Unlink() {
        m_linkToFull.Unlink();
        m_linkToSlot.Unlink();
    }

private:
    template <class T>
    friend class CHashTable;

    uint32_t m_hash = 0;      // the full hash, stored by Add
    CListLink m_linkToFull;   // in the full list: insertion order
    CListLink m_linkToSlot;   // in the slot list of (m_hash AND mask)
};

template <class T>
class CHashTable {
public:
    CHashTable() = default;
    CHashTable(const CHashTable&) = delete;
    CHashTable& operator=(const CHashTable&) = delete;
    ~CHashTable() { Destroy(); }

    // Sets the offset of the CHashLink in T and makes 8 slots.
    void Init(unsigned hashOffset) {
        SetHashOffset(hashOffset);
        SetSlotCount(HASH_SLOTS_DEFAULT);
    }
    // The same for a table never initialised; slotCount is rounded up to a
    // power of two, 8 at least.
    void Init(unsigned hashOffset, unsigned slotCount) {
        ASSERT(!m_fullList.Head());
        ASSERT(!m_slotListArray.Count());
        ASSERT(!m_slotMask);
        ASSERT_TEXT(slotCount <= 0x80000000u, "slotCount <= 0x80000000");
        unsigned count = HASH_SLOTS_DEFAULT;
        while (count < slotCount)
            count *= 2;
        SetHashOffset(hashOffset);
        SetSlotCount(count);
    }

    // Links node at the tail of the full list and of its slot. A node that
    // is already in the table moves to the tail under its new hash.
    void Add(T* node, uint32_t hash) {
        CHashLink* link = LinkOf(node);
        link->Unlink();
        link->m_hash = hash;
        unsigned slots = m_slotMask + 1;
        if (2 * slots <= m_slotLimit && ChainReaches(hash & m_slotMask, HASH_CHAIN_GROW))
            SetSlotCount(2 * slots);
        m_fullList.InsertTail(node);
        m_slotListArray[hash & m_slotMask].InsertTail(node);
    }
    // For nodes that carry their key: the key's own hash.
    void Add(T* node) { Add(node, node->GetHash()); }

    // The first node, in insertion order, whose key equals key.
    template <class K>
    T* Find(const K& key) const {
        uint32_t hash = key.GetHash();
        const CList<T>& slot = m_slotListArray[hash & m_slotMask];
        for (T* node = slot.Head(); node; node = slot.Next(node)) {
            if (LinkOf(node)->m_hash == hash && static_cast<const K&>(*node) == key)
                return node;
        }
        return nullptr;
    }

    // Iteration: the full list, in insertion order.
    T* Head() const { return m_fullList.Head(); }
    T* Tail() const { return m_fullList.Tail(); }
    T* Next(const T* node) const { return m_fullList.Next(node); }
    T* Prev(const T* node) const { return m_fullList.Prev(node); }
    typename CList<T>::Iterator begin() const { return m_fullList.begin(); }
    typename CList<T>::Iterator end() const { return m_fullList.end(); }

    // Moves a node of the table within the full list (after or before
    // existingNode; null stands for the ends); its slot is not affected.
    void Reorder(T* node, int linkType, T* existingNode) {
        CHashLink& link = *LinkOf(node);
        ASSERT(link.m_linkToFull.IsLinked());
        m_fullList.Link(node, linkType, existingNode);
    }
    void Unlink(T* node) { LinkOf(node)->Unlink(); }

    unsigned SlotCount() const { return m_slotListArray.Count(); }
    unsigned SlotLimit() const { return m_slotLimit; }
    void SetSlotCount(unsigned count) {
        ASSERT(!(count & (count - 1)));
        ASSERT(count >= 2);
        if (count == m_slotListArray.Count())
            return;
        m_slotMask = count - 1;
        ClearSlots();
        // Lists cannot move; the array rebuilds them empty and they are
        // filled again from the full list.
        m_slotListArray.SetAlloc(count, count);
        for (CList<T>& slot : m_slotListArray)
            slot.SetLinkOffset(m_hashOffset + SLOT_LINK_OFFSET);
        for (T* node = m_fullList.Head(); node; node = m_fullList.Next(node))
            m_slotListArray[LinkOf(node)->m_hash & m_slotMask].InsertTail(node);
    }
    // For a table that outside data can fill far past what the slot limit
    // serves: doubles the slots while `count` nodes would average more than
    // HASH_CHAIN_GROW a chain, so lookups stay short and filling it stays
    // linear. Callers keep the count (the table has none).
    void FitSlots(unsigned count) {
        unsigned slots = SlotCount();
        while (count / HASH_CHAIN_GROW > slots && slots < HASH_FIT_SLOTS_MAX)
            slots *= 2;
        SetSlotCount(slots);
    }
    // Every node leaves its slot list; the full list stays.
    void ClearSlots() {
        for (CList<T>& slot : m_slotListArray)
            slot.UnlinkAll();
    }
    // Every node leaves the table (nodes are their owners' to free); the
    // slots are freed. Init makes the table usable again.
    void Destroy() {
        ClearSlots();
        m_slotListArray.Free();
        m_fullList.UnlinkAll();
        m_slotMask = 0;
    }

private:
    static constexpr unsigned FULL_LINK_OFFSET = offsetof(CHashLink, m_linkToFull);
    static constexpr unsigned SLOT_LINK_OFFSET = offsetof(CHashLink, m_linkToSlot);

    void SetHashOffset(unsigned hashOffset) {
        m_fullList.SetLinkOffset(hashOffset + FULL_LINK_OFFSET);
        m_hashOffset = hashOffset;
    }
    CHashLink* LinkOf(const T* node) const {
        ASSERT(m_hashOffset != LINK_OFFSET_UNINIT);
        return reinterpret_cast<CHashLink*>((uintptr_t)node + m_hashOffset);
    }
    // Whether slot already holds at least count nodes.
    bool ChainReaches(unsigned slot, unsigned count) const {
        const CList<T>& list = m_slotListArray[slot];
        for (T* node = list.Head(); node; node = list.Next(node)) {
            if (!--count)
                return true;
        }
        return false;
    }

    CList<T> m_fullList;                          // every node, insertion order
    unsigned m_hashOffset = LINK_OFFSET_UNINIT;   // offset of the CHashLink in T
    CArray<CList<T>> m_slotListArray;             // one list per slot
    unsigned m_slotMask = 0;                      // slot count - 1
    unsigned m_slotLimit = HASH_SLOT_LIMIT;       // automatic growth stops here
};

// A table declared by its member link: CHashTableDecl<CNode, &CNode::m_link>.
template <class T, CHashLink T::*M>
class CHashTableDecl : public CHashTable<T> {
public:
    CHashTableDecl() { this->Init(MemberOffset(M)); }
    explicit CHashTableDecl(unsigned slotCount) { this->Init(MemberOffset(M), slotCount); }
};

// A plain value as the key. Its bytes are hashed, so the value type has no
// padding and equal values have equal bytes.
template <class V>
class THashKeyVal {
public:
    static_assert(std::has_unique_object_representations_v<V>, "keys are hashed by their bytes");

    THashKeyVal() = default;
    explicit THashKeyVal(const V& value) : m_value(value) {}

    uint32_t GetHash() const { return HashComputeBytes(&m_value, sizeof m_value); }
    bool operator==(const THashKeyVal& other) const { return m_value == other.m_value; }
    const V& GetValue() const { return m_value; }
    void SetValue(const V& value) { m_value = value; }

protected:
    V m_value{};
};

// A 32-bit id used as its own hash: the slot is the id's low bits.
class CHashKeyDirect {
public:
    CHashKeyDirect() = default;
    explicit CHashKeyDirect(uint32_t id) : m_id(id) {}

    uint32_t GetHash() const { return m_id; }
    bool operator==(const CHashKeyDirect& other) const { return m_id == other.m_id; }
    uint32_t GetValue() const { return m_id; }
    void SetValue(uint32_t id) { m_id = id; }

protected:
    uint32_t m_id = 0;
};

// A wide name as the key, compared with its case (StrHash, StrCmp). The key
// holds the name's address; a node keeps its own copy of the name alive
// while it is in a table.
class CHashKeyStr {
public:
    CHashKeyStr() = default;
    explicit CHashKeyStr(const char16_t* str) : m_str(str) {}

    uint32_t GetHash() const;
    bool operator==(const CHashKeyStr& other) const;
    const char16_t* GetString() const { return m_str; }
    void SetString(const char16_t* str) { m_str = str; }

protected:
    const char16_t* m_str = nullptr;
};

// A wide name as the key, ignoring ASCII case (StrHashI, StrCmpI).
class CHashKeyStrI {
public:
    CHashKeyStrI() = default;
    explicit CHashKeyStrI(const char16_t* str) : m_str(str) {}

    uint32_t GetHash() const;
    bool operator==(const CHashKeyStrI& other) const;
    const char16_t* GetString() const { return m_str; }
    void SetString(const char16_t* str) { m_str = str; }

protected:
    const char16_t* m_str = nullptr;
};
