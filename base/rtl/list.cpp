#include "base/rtl/list.h"

namespace {

constexpr unsigned_ptr kTermBit = 1;

CListLink* LinkAt(unsigned_ptr node, unsigned offset) {
    return reinterpret_cast<CListLink*>((node & ~kTermBit) + offset);
}

}  // namespace

void CListLink::Unlink() {
    // The offset comes from the link itself: the previous link names this
    // link's object, so no list is needed.
    unsigned offset = CalcLinkOffset();
    CListLink* next = LinkAt(m_nextNode, offset);
    next->m_prevLink = m_prevLink;
    m_prevLink->m_nextNode = m_nextNode;
    SetUnlinked((unsigned_ptr)this);
}

void CListLink::InsertAfter(CListLink* prev, unsigned_ptr node, unsigned linkOffset) {
    // prev must be a link of a list with this offset (its terminator, or a
    // node's link); a link in no list would join a ring without terminator.
    ASSERT_TEXT(linkOffset == prev->CalcLinkOffset(), "linkOffset == CalcLinkOffset()");
    m_prevLink = prev;
    m_nextNode = prev->m_nextNode;
    LinkAt(prev->m_nextNode, linkOffset)->m_prevLink = this;
    prev->m_nextNode = node;
}

void CListLink::InsertBefore(CListLink* next, unsigned_ptr node, unsigned linkOffset) {
    ASSERT_TEXT(linkOffset == next->CalcLinkOffset(), "linkOffset == CalcLinkOffset()");
    CListLink* prev = next->m_prevLink;
    m_prevLink = prev;
    m_nextNode = prev->m_nextNode;
    prev->m_nextNode = node;
    next->m_prevLink = this;
}

void CListBase::SetLinkOffset(unsigned linkOffset) {
    ASSERT_TEXT(!HeadNode(), "!Head()");
    m_linkOffset = linkOffset;
    ResetTerminator();
}

void CListBase::UnlinkAll() {
    CListLink* link = m_terminator.m_prevLink;
    while (link != &m_terminator) {
        CListLink* prev = link->m_prevLink;
        link->SetUnlinked((unsigned_ptr)link - m_linkOffset);
        link = prev;
    }
    ResetTerminator();
}

void* CListBase::NextNode(const void* node) const {
    ASSERT(node);
    return Untag(LinkOf(node)->m_nextNode);
}

void* CListBase::PrevNode(const void* node) const {
    ASSERT(node);
    return Untag(LinkOf(node)->m_prevLink->m_prevLink->m_nextNode);
}

void CListBase::UnlinkNode(void* node) {
    ASSERT(node);
    LinkOf(node)->Unlink();
}

void CListBase::LinkNode(void* node, int linkType, void* existingNode) {
    ASSERT(node != existingNode);
    ASSERT((linkType == LIST_LINK_AFTER) || (linkType == LIST_LINK_BEFORE));
    CListLink* link = LinkOf(node);
    link->Unlink();
    CListLink* existing = existingNode ? LinkOf(existingNode) : &m_terminator;
    if (linkType == LIST_LINK_AFTER)
        link->InsertAfter(existing, (unsigned_ptr)node, m_linkOffset);
    else
        link->InsertBefore(existing, (unsigned_ptr)node, m_linkOffset);
}

void CListBase::SpliceNodes(CListBase* list, void* afterNode, void* beforeNode, int linkType,
                            void* existingNode) {
    ASSERT(m_linkOffset == list->m_linkOffset);
    ASSERT(m_linkOffset != LINK_OFFSET_UNINIT);
    CListLink* sourceTerminator = &list->m_terminator;
    ASSERT(sourceTerminator != &m_terminator);
    CListLink* afterLink = afterNode ? LinkOf(afterNode) : sourceTerminator;
    CListLink* beforeLink = beforeNode ? LinkOf(beforeNode) : sourceTerminator;
    if (beforeLink->m_prevLink == afterLink)
        return;  // nothing between them
    CListLink* firstLink = LinkAt(afterLink->m_nextNode, m_linkOffset);
    ASSERT(firstLink != beforeLink);
    // A range that starts or ends at the source's terminator would take the
    // terminator along: afterNode was not before beforeNode.
    void* firstNode = Untag(afterLink->m_nextNode);
    ASSERT(firstNode);
    CListLink* lastLink = beforeLink->m_prevLink;
    void* lastNextNode = Untag(lastLink->m_prevLink->m_nextNode);
    ASSERT(lastNextNode);

    // Find where the range goes before changing anything.
    CListLink* prev;
    CListLink* next;
    CListLink* existing = existingNode ? LinkOf(existingNode) : &m_terminator;
    switch (linkType) {
    case LIST_LINK_AFTER:
        prev = existing;
        next = LinkAt(existing->m_nextNode, m_linkOffset);
        break;
    case LIST_LINK_BEFORE:
        next = existing;
        prev = existing->m_prevLink;
        break;
    default:
        ASSERT_SWITCH(linkType);
    }
    ASSERT_TEXT(m_linkOffset == existing->CalcLinkOffset(), "linkOffset == CalcLinkOffset()");

    // Close the gap in the source.
    afterLink->m_nextNode = lastLink->m_nextNode;
    beforeLink->m_prevLink = afterLink;
    // Open one in this list.
    firstLink->m_prevLink = prev;
    lastLink->m_nextNode = prev->m_nextNode;
    prev->m_nextNode = (unsigned_ptr)firstNode;
    next->m_prevLink = lastLink;
}
