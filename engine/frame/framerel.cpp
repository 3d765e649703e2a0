// Frame relations: the tree, the creation and depth orders of each
// parent's children, lookups by child code and by name, the popup list with
// its activation order and the overlay list.
//
// Lookups: the code table holds every frame under (parent, child code), the
// first created first, so FrameGetChild finds the oldest live child of a
// code. The name table holds only the first frame ever linked under a
// (parent, name hash) while it lives: a second frame of that name is never
// found by name, not even after the first is gone.
//
// Popups are kept in activation order, the active one last; the tool-tip
// frame stays on top of every popup activated after it and the drag frame
// right below it.
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"
#include "engine/frame/framepriv.h"

namespace {

// A null parent is a valid part of a key: the root is kept in the code table under it. The value
// is a child code in one table and a name hash in the other.
struct RelKey {
    const CFrame* parent;
    uint32_t value;
    bool operator==(const RelKey&) const = default;
};
struct RelKeyHash {
    size_t operator()(const RelKey& key) const {
        return std::hash<const void*>()(key.parent) * 31 + key.value;
    }
};

// Keys hold the parent's address, so a frame's children have to be unlinked before its memory
// goes. A key is erased with its last frame, so a key that is found has at least one frame and
// front() can be called on it.
std::unordered_map<RelKey, std::vector<CFrame*>, RelKeyHash> s_codeTable;  // oldest first
std::unordered_map<RelKey, CFrame*, RelKeyHash> s_nameTable;  // first live frame of a name
CArray<CFrame*> s_popupTable;    // popups in activation order, the active one last
CArray<CFrame*> s_overlayTable;  // overlays in creation order

int FindIndex(const CArray<CFrame*>& table, const CFrame* frame) {
    for (unsigned i = 0; i < table.Count(); ++i)
        if (table[i] == frame)
            return int(i);
    return -1;
}

// The kind has to pass CheckKind first: the default takes every kind that is not a depth one,
// out-of-range values included.
CList<FrameRelation>& ListOf(CFrame* parent, uint32_t kind) {
    switch (kind) {
    case FRAME_REL_FIRST_DEPTH:
    case FRAME_REL_NEXT_DEPTH:
    case FRAME_REL_PREV_DEPTH:
    case FRAME_REL_LAST_DEPTH:
        return parent->relation.m_depthList;
    default:
        return parent->relation.m_childList;
    }
}

bool Forward(uint32_t kind) {
    return kind == FRAME_REL_FIRST_DEPTH || kind == FRAME_REL_FIRST_CHILD ||
           kind == FRAME_REL_NEXT_DEPTH || kind == FRAME_REL_NEXT_CHILD;
}

// The first relation that is not a marker, from node on in the direction.
FrameRelation* SkipMarkers(const CList<FrameRelation>& list, FrameRelation* node, bool forward) {
    while (node && !node->frame)
        node = forward ? list.Next(node) : list.Prev(node);
    return node;
}

void CheckKind(uint32_t kind) {
    if (kind >= FRAME_RELS)
        ErrAssert("No valid case for switch variable 'relation'", __FILE__, __LINE__);
}

// Depth insertion: after every sibling whose key is not greater.
void InsertByDepth(CFrame* parent, FrameRelation* rel) {
    // The strict comparison puts a frame behind its equals: a 1 put into depths 0, 1, 2 goes right
    // before the 2. Markers are passed over, as they are no sibling to compare with.
    CList<FrameRelation>& list = parent->relation.m_depthList;
    for (FrameRelation* node = list.Head(); node; node = list.Next(node)) {
        if (node->frame && node->depth > rel->depth) {
            list.Link(rel, LIST_LINK_BEFORE, node);
            return;
        }
    }
    list.InsertTail(rel);
}

// Tells the popup on top that it lost activation, moves the given popup to its place and tells it
// that it gained activation. Null sends only the first message and leaves the order alone.
// Handlers run during the sends and may destroy frames or change the list, so the popup is
// validated and its index looked up only after the first one.
void ActivatePopup(CFrame* popup) {
    if (s_popupTable.Count()) {
        CFrame* active = s_popupTable.Top();
        // Read before the send, because a popup destroyed by the handler could no longer be asked
        // for its id.
        uint32_t popupId = popup ? popup->Id() : 0;
        FrameSendInternal(active, FRAME_MSG_ACTIVATE, reinterpret_cast<void*>(intptr_t(0)),
                          nullptr);
        if (popup && !CMsg::Validate(popupId))
            return;
    }
    if (!popup)
        return;
    int index = FindIndex(s_popupTable, popup);
    if (index < 0)
        return;  // left the list while it heard of the deactivation
    CArray<CFrame*> before = s_popupTable;
    unsigned count = s_popupTable.Count();
    if (FrameIsToolTip(popup)) {
        s_popupTable.RemoveAt(unsigned(index));
        s_popupTable.Add(popup);
    } else if (FrameIsDragFrame(popup)) {
        // A drag frame just added at the end changes places with the entry before it: [p1, p2,
        // tip, drag] becomes [p1, p2, drag, tip].
        if (count >= 2 && s_popupTable[count - 2] != popup) {
            CFrame* below = s_popupTable[count - 2];
            s_popupTable.RemoveAt(count - 2);
            s_popupTable.Add(below);
        }
    } else {
        // The popup is taken out first so that the search from the end cannot stop at it. With
        // [p1, tip, p2] and p2 activated, [p1, tip] is left, the last ordinary entry is at 0 and
        // p2 goes in at 1, giving [p1, p2, tip].
        s_popupTable.RemoveAt(unsigned(index));
        int after = -1;
        for (int i = int(s_popupTable.Count()) - 1; i >= 0; --i) {
            CFrame* entry = s_popupTable[unsigned(i)];
            if (!FrameIsToolTip(entry) && !FrameIsDragFrame(entry)) {
                after = i;
                break;
            }
        }
        s_popupTable.Insert(after >= 0 ? unsigned(after + 1) : unsigned(index), popup);
    }
    // A changed order is a new draw order.
    FrameCacheInvalidateDrawList();
    // Sent last, so a handler that asks for the popups sees the new order.
    FrameSendInternal(popup, FRAME_MSG_ACTIVATE, reinterpret_cast<void*>(intptr_t(1)), nullptr);
}

}  // namespace

// Each list threads through its own link member, so one relation can stand in its parent's
// creation order and depth order at the same time.
FrameRelation::FrameRelation() {
    m_childList.Init(ListLinkOffsetOf<FrameRelation, &FrameRelation::childLink>());
    m_depthList.Init(ListLinkOffsetOf<FrameRelation, &FrameRelation::depthLink>());
}

// A frame without a parent is accepted only while the code table is empty, which allows a single
// root. The childCode has to equal frame->msg.m_code, because FrameRelationUnlink looks the frame
// up under that.
void FrameRelationLink(CFrame* frame, CFrame* parent, uint32_t childCode, const char16_t* name) {
    ASSERT_TEXT(parent || s_codeTable.empty(), "m_keyCode.m_parent || !s_codeTable.Head()");
    FrameRelation& rel = frame->relation;
    // Has to be set before the relation enters a list, where a null frame means a marker.
    rel.frame = frame;
    rel.parent = parent;
    // 0 stands for no name, so a null and an empty name are treated alike and stay out of the name
    // table.
    rel.nameHash = name && *name ? StrHashI(name) : 0;
    s_codeTable[{parent, childCode}].push_back(frame);
    if (!parent)
        return;
    parent->relation.m_childList.InsertTail(&rel);
    InsertByDepth(parent, &rel);
    if (rel.nameHash)
        s_nameTable.try_emplace({parent, rel.nameHash}, frame);
}

void FrameRelationApplyStyles(CFrame* frame) {
    uint32_t styles = frame->styles;
    ASSERT_TEXT(!((styles & FRAME_STYLE_POPUP) && (styles & FRAME_STYLE_OVERLAY)),
                "A frame cannot be both a popup and an overlay.");
    if (styles & FRAME_STYLE_POPUP) {
        // Added before the activation, because ActivatePopup gives up on a popup that is not in
        // the list.
        s_popupTable.Add(frame);
        ActivatePopup(frame);
    } else if (styles & FRAME_STYLE_OVERLAY) {
        s_overlayTable.Add(frame);
    }
}

// Has to run before FrameRelationUnlink, which asserts that the frame is in neither list.
void FrameRelationLeaveLists(CFrame* frame) {
    if (frame->styles & FRAME_STYLE_POPUP) {
        int index = FindIndex(s_popupTable, frame);
        ASSERT_TEXT(index >= 0, "thisNode");
        if (unsigned(index) + 1 == s_popupTable.Count()) {
            uint32_t id = frame->Id();
            // The frame is still listed here, so it is the one told of the loss. With [a, b] and b
            // leaving, a moves up to give [b, a], and the removal below leaves [a]. With nothing
            // under it, null is passed and only the loss is sent.
            ActivatePopup(index > 0 ? s_popupTable[unsigned(index) - 1] : nullptr);
            // A handler may have destroyed the frame, after which its members must not be read.
            if (!CMsg::Validate(id))
                return;
        }
        // Looked up again because the activation can shift entries: in the example above b went
        // from 1 to 0.
        index = FindIndex(s_popupTable, frame);
        if (index >= 0)
            s_popupTable.RemoveAt(unsigned(index));
    }
    if (frame->styles & FRAME_STYLE_OVERLAY) {
        int index = FindIndex(s_overlayTable, frame);
        if (index >= 0)
            s_overlayTable.RemoveAt(unsigned(index));
    }
}

void FrameRelationUnlink(CFrame* frame) {
    FrameRelation& rel = frame->relation;
    CFrame* parent = rel.parent;
    ASSERT_TEXT(!parent || rel.childLink.IsLinked(),
                "!m_keyCode.m_parent || m_keyCode.m_parent->m_childList.IsLinked(this)");
    ASSERT_TEXT(!parent || rel.depthLink.IsLinked(),
                "!m_keyCode.m_parent || m_keyCode.m_parent->m_depthList.IsLinked(this)");
    ASSERT_TEXT(FindIndex(s_overlayTable, frame) < 0, "!s_overlayTable.Find(this)");
    ASSERT_TEXT(FindIndex(s_popupTable, frame) < 0, "!s_popupTable.Find(this)");
    auto codes = s_codeTable.find({parent, frame->msg.m_code});
    if (codes != s_codeTable.end()) {
        std::vector<CFrame*>& frames = codes->second;
        // Erasing keeps the rest in order of age: once a leaves [a, b], b is at the front for
        // FrameGetChild.
        for (size_t i = frames.size(); i-- > 0;) {
            if (frames[i] == frame) {
                frames.erase(frames.begin() + ptrdiff_t(i));
                break;
            }
        }
        if (frames.empty())
            s_codeTable.erase(codes);
    }
    if (rel.nameHash) {
        auto named = s_nameTable.find({parent, rel.nameHash});
        // A later frame of the same name has the same hash but no entry, and must not remove the
        // entry of the first.
        if (named != s_nameTable.end() && named->second == frame)
            s_nameTable.erase(named);
    }
    rel.childLink.Unlink();
    rel.depthLink.Unlink();
}

// The frame passed first is the parent whose children are walked. FIRST and LAST ignore other,
// while NEXT and PREV need it to be a child of that parent. Null means the walk has reached its
// end.
CFrame* FrameRelative(CFrame* frame, uint32_t kind, CFrame* other) {
    CheckKind(kind);
    CList<FrameRelation>& list = ListOf(frame, kind);
    bool forward = Forward(kind);
    FrameRelation* start;
    switch (kind) {
    case FRAME_REL_FIRST_DEPTH:
    case FRAME_REL_FIRST_CHILD:
        start = list.Head();
        break;
    case FRAME_REL_LAST_CHILD:
    case FRAME_REL_LAST_DEPTH:
        start = list.Tail();
        break;
    default:
        ASSERT_TEXT(other, "sibling");
        ASSERT_TEXT(other->Parent() == frame, "!sibling || sibling->relation.GetParent() == parent");
        start = forward ? list.Next(&other->relation) : list.Prev(&other->relation);
        break;
    }
    FrameRelation* node = SkipMarkers(list, start, forward);
    return node ? node->frame : nullptr;
}

// Steps a walk that survives changes to the list. The marker is a relation without a frame, parked
// beside the child just returned. Only the order and direction of the kind count, so FIRST and
// NEXT act alike: an unlinked marker starts at the end of the list, a linked one goes on from its
// place. With [a, b, c] the first forward step returns a and leaves [a, marker, b, c]; if b then
// goes, the next step returns c.
CFrame* FrameRelationStep(FrameRelation* marker, CFrame* parent, uint32_t kind) {
    ASSERT(marker);
    ASSERT(!marker->frame);
    CheckKind(kind);
    CList<FrameRelation>& list = ListOf(parent, kind);
    CListLink& link = list.LinkOffset() == ListLinkOffsetOf<FrameRelation, &FrameRelation::childLink>()
                          ? marker->childLink
                          : marker->depthLink;
    bool forward = Forward(kind);
    FrameRelation* start;
    // The next node is found while the marker is still linked, since its link is what holds the
    // position.
    if (link.IsLinked())
        start = forward ? list.Next(marker) : list.Prev(marker);
    else
        start = forward ? list.Head() : list.Tail();
    FrameRelation* node = SkipMarkers(list, start, forward);
    if (link.IsLinked())
        list.Unlink(marker);
    // At the end the marker stays out of the list, so it can start a new walk.
    if (!node)
        return nullptr;
    // The marker goes on the far side of the node, so the next step neither returns that node
    // again nor needs it to exist.
    list.Link(marker, forward ? LIST_LINK_AFTER : LIST_LINK_BEFORE, node);
    return node->frame;
}

// A frame counts as its own ancestor, and a null other gives false.
bool FrameIsAncestor(const CFrame* frame, const CFrame* other) {
    for (const CFrame* walk = other; walk; walk = walk->Parent())
        if (walk == frame)
            return true;
    return false;
}

// One frame that is not shown on the way to the root is enough, and popups do not stop the climb.
bool FrameShownInTree(const CFrame* frame) {
    for (const CFrame* walk = frame; walk; walk = walk->Parent())
        if (walk->Test(FRAME_STATE_NOT_SHOWN))
            return false;
    return true;
}

// A parent without a parent is the root, so the code has this meaning only on the root's direct
// children.
bool FrameIsToolTip(const CFrame* frame) {
    return frame->Parent() && !frame->Parent()->Parent() && frame->msg.m_code == FRAME_CODE_TOOLTIP;
}

bool FrameIsDragFrame(const CFrame* frame) {
    return frame->Parent() && !frame->Parent()->Parent() && frame->msg.m_code == FRAME_CODE_DRAG;
}

// Gives 0 for an unknown id and for the root itself; a direct child of the root gets the root's
// real id.
uint32_t FrameGetParent(uint32_t frameId) {
    CFrame* frame = FrameLookup(frameId);
    return frame && frame->Parent() ? frame->Parent()->Id() : 0;
}

uint32_t FrameGetChild(uint32_t parentId, uint32_t childCode) {
    CFrame* parent = FrameLookupOrRoot(parentId);
    if (!parent)
        return 0;
    auto found = s_codeTable.find({parent, childCode});
    return found == s_codeTable.end() ? 0 : found->second.front()->Id();
}

uint32_t FrameGetChildByName(uint32_t parentId, const char16_t* name) {
    ASSERT(name);
    CFrame* parent = FrameLookupOrRoot(parentId);
    if (!parent || !*name)
        return 0;
    auto found = s_nameTable.find({parent, StrHashI(name)});
    return found == s_nameTable.end() ? 0 : found->second->Id();
}

// With relativeToId 0 the FIRST and LAST kinds work, while NEXT and PREV assert in FrameRelative.
// An id that no longer resolves gives 0, the same as the end of a walk.
uint32_t FrameGetRelative(uint32_t frameId, uint32_t kind, uint32_t relativeToId) {
    CFrame* frame = FrameLookupOrRoot(frameId);
    if (!frame)
        return 0;
    CFrame* other = nullptr;
    if (relativeToId && !(other = FrameLookup(relativeToId)))
        return 0;
    CFrame* found = FrameRelative(frame, kind, other);
    return found ? found->Id() : 0;
}

bool FrameIsAncestorOf(uint32_t frameId, uint32_t otherId) {
    if (!otherId)
        return false;
    CFrame* frame = FrameLookup(frameId);
    CFrame* other = FrameLookup(otherId);
    return frame && other && FrameIsAncestor(frame, other);
}

// An unchanged depth returns early, so the frame keeps its place among equals. A changed one puts
// it behind the siblings that already have that depth.
void FrameSetDepth(uint32_t frameId, int32_t depth) {
    CFrame* frame = FrameLookup(frameId);
    if (!frame || frame->relation.depth == depth)
        return;
    frame->relation.depth = depth;
    if (CFrame* parent = frame->Parent()) {
        parent->relation.m_depthList.Unlink(&frame->relation);
        InsertByDepth(parent, &frame->relation);
    }
    FrameCacheInvalidateDrawList();  // overlays sort by depth too
}

// Changes the creation order only; the depth order and the age order used by FrameGetChild stay. A
// where of 0 puts the frame after the sibling and 1 before it; without a sibling, 0 makes it first
// and 1 last.
void FrameSetSiblingOrder(uint32_t frameId, uint32_t where, uint32_t siblingId) {
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    CFrame* parent = frame->Parent();
    ASSERT(parent);
    CFrame* sibling = nullptr;
    if (siblingId && !(sibling = FrameLookup(siblingId)))
        return;
    ASSERT(!sibling || sibling->relation.parent == parent);
    // A frame cannot be its own anchor, because it is unlinked before the anchor is used.
    if (where > 1 || sibling == frame)
        return;
    CList<FrameRelation>& list = parent->relation.m_childList;
    list.Unlink(&frame->relation);
    if (where == 0)
        list.Link(&frame->relation, LIST_LINK_AFTER, sibling ? &sibling->relation : nullptr);
    else
        list.Link(&frame->relation, LIST_LINK_BEFORE, sibling ? &sibling->relation : nullptr);
    FrameCacheInvalidateDrawList();
}

// Climbs to the nearest popup, starting with the frame itself. Without one, ActivatePopup gets
// null and the order does not change.
void FrameActivate(uint32_t frameId) {
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    CFrame* popup = frame;
    while (popup && !(popup->styles & FRAME_STYLE_POPUP))
        popup = popup->Parent();
    ActivatePopup(popup);
}

// Returns the full count even when max cuts the copy short, so the caller has to clamp it before
// reading ids. With max 0 it only counts and ids is not touched.
unsigned FrameGetPopups(uint32_t* ids, unsigned max) {
    for (unsigned i = 0; i < s_popupTable.Count() && i < max; ++i)
        ids[i] = s_popupTable[i]->Id();
    return s_popupTable.Count();
}

unsigned FrameGetOverlays(uint32_t* ids, unsigned max) {
    for (unsigned i = 0; i < s_overlayTable.Count() && i < max; ++i)
        ids[i] = s_overlayTable[i]->Id();
    return s_overlayTable.Count();
}
