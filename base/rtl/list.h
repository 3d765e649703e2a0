// Intrusive lists: CList<T> orders objects through a CListLink embedded in
// each of them. Lists never allocate, and an object with several links can
// sit in several lists at once.
//
// A link is two words: prevLink, the previous link (a link, not an object),
// and nextNode, the next object, that is the address of the object holding
// the next link. The list itself holds the byte offset of the link inside T
// (m_linkOffset, LINK_OFFSET_UNINIT until set) and a terminator link that
// closes the ring.
//
// The terminator value. Every nextNode that leads back to the terminator
// holds (address of the terminator - m_linkOffset) + 1: the address the
// terminator would have as an object, with bit 0 set. Objects are at least
// 2-aligned, so bit 0 marks the end (TermCheck), and because of the
// subtraction, nextNode without bit 0, plus the link offset, is always the
// next link, terminator included. That is what lets a link leave its list
// in constant time without knowing the list (CListLink::Unlink): the link's
// offset is its own address less the object its previous link points to.
//
// An unlinked link points to itself (prevLink) and carries its own object's
// address, or its own address, plus 1 as nextNode; IsLinked() tells. A new
// link is unlinked, and destroying a link (so an object) unlinks it. Copying
// an object gives the copy unlinked links: membership is not copied.
//
// A list cannot move bitwise (its nodes point at its terminator), so objects
// holding links and lists must not live by value in storage that moves
// bytewise. Arrays of lists are the exception that CArray supports: moving
// their storage rebuilds the lists empty and their owner relinks the nodes.
//
// Misuse (an unset offset, linking a node next to itself or next to a node
// in no list, an unknown link type) is an assertion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"

using unsigned_ptr = uintptr_t;

inline constexpr unsigned LINK_OFFSET_UNINIT = 0xDDDDDDDD;

enum {
    LIST_LINK_AFTER = 1,
    LIST_LINK_BEFORE = 2,
};

class CListLink {
public:
    CListLink() {
        ASSERT(!((unsigned_ptr)this & 3));
        SetUnlinked((unsigned_ptr)this);
    }
    // A copy belongs to no list.
    CListLink(const CListLink&) : CListLink() {}
    CListLink& operator=(const CListLink&) { return *this; }
    ~CListLink() { Unlink(); }

    bool IsLinked() const { return m_prevLink != this; }
    // Leaves whatever list holds this link; nothing for an unlinked link.
    void Unlink();

    const CListLink* PrevLink() const { return m_prevLink; }
    unsigned_ptr NextNode() const { return m_nextNode; }
    // This link's offset in its object, as the list holding it sees it.
    unsigned CalcLinkOffset() const {
        return unsigned((unsigned_ptr)this - (m_prevLink->m_nextNode & ~unsigned_ptr(1)));
    }

private:
    friend class CListBase;

    void SetUnlinked(unsigned_ptr object) {
        m_prevLink = this;
        m_nextNode = object | 1;
    }
    void InsertAfter(CListLink* prev, unsigned_ptr node, unsigned linkOffset);
    void InsertBefore(CListLink* next, unsigned_ptr node, unsigned linkOffset);

    CListLink* m_prevLink;    // the previous link; this link when unlinked
    unsigned_ptr m_nextNode;  // the next object, or a value with bit 0 set
};

// The untyped core of CList: everything works on object addresses.
class CListBase {
public:
    CListBase(const CListBase&) = delete;
    CListBase& operator=(const CListBase&) = delete;

    unsigned LinkOffset() const { return m_linkOffset; }
    // Sets the link offset of an empty list.
    void SetLinkOffset(unsigned linkOffset);
    void Init(unsigned linkOffset) { SetLinkOffset(linkOffset); }
    const CListLink* Terminator() const { return &m_terminator; }
    bool IsEmpty() const { return m_terminator.m_nextNode & 1; }

    // Every node leaves the list (each link left unlinked), tail first.
    void UnlinkAll();

protected:
    CListBase() { ResetTerminator(); }
    ~CListBase() {
        UnlinkAll();
        m_terminator.SetUnlinked((unsigned_ptr)&m_terminator);
    }

    static void* Untag(unsigned_ptr value) {
        return (value & 1) ? nullptr : reinterpret_cast<void*>(value);
    }
    void* HeadNode() const { return Untag(m_terminator.m_nextNode); }
    void* TailNode() const { return Untag(m_terminator.m_prevLink->m_prevLink->m_nextNode); }
    CListLink* LinkOf(const void* node) const {
        ASSERT(m_linkOffset != LINK_OFFSET_UNINIT);
        return reinterpret_cast<CListLink*>((unsigned_ptr)node + m_linkOffset);
    }
    void* NextNode(const void* node) const;
    void* PrevNode(const void* node) const;
    void UnlinkNode(void* node);
    void LinkNode(void* node, int linkType, void* existingNode);
    void SpliceNodes(CListBase* list, void* afterNode, void* beforeNode, int linkType,
                     void* existingNode);

private:
    unsigned_ptr TerminatorValue() const {
        return ((unsigned_ptr)&m_terminator - m_linkOffset) | 1;
    }
    void ResetTerminator() {
        m_terminator.m_prevLink = &m_terminator;
        m_terminator.m_nextNode = TerminatorValue();
    }

    unsigned m_linkOffset = LINK_OFFSET_UNINIT;  // byte offset of the link in a node
    CListLink m_terminator;                      // closes the ring
};

template <class T>
class CList : public CListBase {
public:
    static constexpr ArrayElemKind ARRAY_ELEM_KIND = ARRAY_ELEM_LIST;

    CList() = default;
    explicit CList(unsigned linkOffset) { Init(linkOffset); }

    T* Head() const { return static_cast<T*>(HeadNode()); }
    T* Tail() const { return static_cast<T*>(TailNode()); }
    T* Next(const T* node) const { return static_cast<T*>(NextNode(node)); }
    T* Prev(const T* node) const { return static_cast<T*>(PrevNode(node)); }

    // Takes node out of whatever list holds it, then links it after or
    // before existingNode; a null existingNode stands for the terminator, so
    // "after null" is the head and "before null" the tail.
    void Link(T* node, int linkType, T* existingNode) { LinkNode(node, linkType, existingNode); }
    void InsertHead(T* node) { LinkNode(node, LIST_LINK_AFTER, nullptr); }
    void InsertTail(T* node) { LinkNode(node, LIST_LINK_BEFORE, nullptr); }
    void Unlink(T* node) { UnlinkNode(node); }
    // Moves the nodes strictly between afterNode and beforeNode of list (null
    // afterNode: from its head; null beforeNode: to its end) into this list
    // after or before existingNode, keeping their order, in constant time.
    // afterNode must come before beforeNode.
    void Splice(CList* list, T* afterNode, T* beforeNode, int linkType, T* existingNode) {
        SpliceNodes(list, afterNode, beforeNode, linkType, existingNode);
    }

    // Walks head to tail. The walk has already read the next node when the
    // loop body runs, so the body may unlink or free the current one.
    class Iterator {
    public:
        Iterator(const CList* list, T* node)
            : m_list(list), m_node(node), m_next(node ? list->Next(node) : nullptr) {}
        T* operator*() const { return m_node; }
        Iterator& operator++() {
            m_node = m_next;
            m_next = m_node ? m_list->Next(m_node) : nullptr;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_node != other.m_node; }

    private:
        const CList* m_list;
        T* m_node;
        T* m_next;
    };
    Iterator begin() const { return Iterator(this, Head()); }
    Iterator end() const { return Iterator(this, nullptr); }

    // For arrays of lists: dest becomes an empty list with source's link
    // offset and source is destroyed (leaving its nodes unlinked).
    static void ArrayRelocate(CList* dest, CList* source) {
        unsigned offset = source->LinkOffset();
        ::new (static_cast<void*>(dest)) CList();
        if (offset != LINK_OFFSET_UNINIT)
            dest->SetLinkOffset(offset);
        source->~CList();
    }
};

// The byte offset of a data member in T. A pointer to a data member is held
// as that offset on this platform's C++ ABI; reading it there avoids
// offsetof, which objects with virtual functions do not support. Every
// intrusive container finds its links this way.
template <class T, class M>
unsigned MemberOffset(M T::*member) {
    static_assert(sizeof(member) == sizeof(ptrdiff_t), "a data member pointer is an offset");
    ptrdiff_t offset;
    std::memcpy(&offset, &member, sizeof offset);
    return unsigned(offset);
}

// The byte offset of the link member M in T.
template <class T, CListLink T::*M>
unsigned ListLinkOffsetOf() {
    return MemberOffset(M);
}

// A list declared by its member link: CListDecl<CTimer, &CTimer::m_link>.
template <class T, CListLink T::*M>
class CListDecl : public CList<T> {
public:
    CListDecl() : CList<T>(ListLinkOffsetOf<T, M>()) {}

    static void ArrayRelocate(CListDecl* dest, CListDecl* source) {
        ::new (static_cast<void*>(dest)) CListDecl();
        source->~CListDecl();
    }
};

// Owner ring: links of several holders of a shared resource form a circular
// doubly linked ring, each link carrying the ring's current owner. A lone
// link points to itself and has no owner.
template <class T>
class CRingLink {
public:
    CRingLink() : m_prev(this), m_next(this), m_owner(nullptr) {}
    CRingLink(const CRingLink&) = delete;
    CRingLink& operator=(const CRingLink&) = delete;
    ~CRingLink() { Unlink(); }

    bool IsLinked() const { return m_next != this; }
    CRingLink* Next() const { return m_next; }
    CRingLink* Prev() const { return m_prev; }
    T* Owner() const { return m_owner; }

    // Joins the ring of other (after other), leaving this link's ring first.
    void Link(CRingLink* other) {
        ASSERT(other != this);
        Unlink();
        m_prev = other;
        m_next = other->m_next;
        other->m_next->m_prev = this;
        other->m_next = this;
        m_owner = other->m_owner;
    }
    // Leaves the ring; the link keeps no owner.
    void Unlink() {
        m_prev->m_next = m_next;
        m_next->m_prev = m_prev;
        m_prev = m_next = this;
        m_owner = nullptr;
    }
    // Stores owner into every link of the ring.
    void SetOwner(T* owner) {
        CRingLink* link = this;
        do {
            link->m_owner = owner;
            link = link->m_next;
        } while (link != this);
    }
    // Every link of the ring is left alone, self-linked with no owner.
    void UnlinkAll() {
        CRingLink* link = this;
        do {
            CRingLink* next = link->m_next;
            link->m_prev = link->m_next = link;
            link->m_owner = nullptr;
            link = next;
        } while (link != this);
    }

private:
    CRingLink* m_prev;  // previous link of the ring
    CRingLink* m_next;  // next link of the ring
    T* m_owner;         // the ring's owner, null when there is none
};
