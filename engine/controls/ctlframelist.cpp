// The frame list and its selection layer. Items are the list's child frames
// in the frame system's child order; the list never keeps its own copy of
// that order, so moving an item is moving its frame among its siblings.
#include "engine/controls/ctlframelist.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/mem.h"

namespace {

// Added to the styles the caller asks for whenever message 71 creates an item, so a caller cannot
// create one without them.
constexpr uint32_t FRAMELIST_ITEM_STYLES = FRAME_STYLE_PARENT_LAYOUT | FRAME_STYLE_PARENT_SIZE;
// Room taken up front to spare regrowth, not a limit: CollectItems goes on adding past it.
constexpr unsigned ITEM_ARRAY_RESERVE = 50;

// State of the base list, one per frame, held in the class slot. Each handler may be null: layout
// and measure then fall back to the built-in stacking, and without a sort handler new items stay
// where they were created.
struct CCtlFrameList {
    uint32_t m_frameId = 0;
    CtlFrameListLayoutHandler m_layoutHandler = nullptr;
    CtlFrameListMeasureHandler m_measureHandler = nullptr;
    // Called as handler(a, b); true means a belongs after b. For ties it should return false both
    // ways, which is what lets SortAll keep equal items in their order.
    CtlFrameListSortHandler m_sortHandler = nullptr;
};

// State of the selection layer, kept apart from the list's own instance. The selection is held as
// an item code and looked up again at each use, so the item must still be a child whenever the
// selection is cleared.
struct CCtlFrameListSelect {
    uint32_t m_frameId = 0;
    // Tells whether m_selectedCode means anything. The code alone cannot, because it is 0 when
    // nothing is selected and SelectCode does not refuse 0.
    bool m_selected = false;
    uint32_t m_selectedCode = 0;
};

// Builds the instance in the frame's class slot, which must be empty. The memory comes from
// MEMALLOC with placement new, so Destroy has to run the destructor by hand and use MemFree, never
// delete.
template <class T>
T* Create(const CtlMsgHdr* hdr) {
    ASSERT_TEXT(!*hdr->param, "!*hdr.param");
    T* self = ::new (MEMALLOC(sizeof(T), 0)) T;
    self->m_frameId = hdr->frameId;
    *hdr->param = reinterpret_cast<uintptr_t>(self);
    return self;
}

// Takes an empty slot without complaint. The slot is cleared before the destructor runs, so
// nothing can find the half-destroyed object through it.
template <class T>
void Destroy(const CtlMsgHdr* hdr) {
    if (auto* self = reinterpret_cast<T*>(*hdr->param)) {
        *hdr->param = 0;
        self->~T();
        MemFree(self);
    }
}

// Valid only between Create and Destroy, which is why both procedures handle the creation and
// destruction messages before they call this.
template <class T>
T* Instance(const CtlMsgHdr* hdr) {
    auto* self = reinterpret_cast<T*>(*hdr->param);
    ASSERT_TEXT(self, "ptr");
    return self;
}

uint32_t First(uint32_t list) { return FrameGetRelative(list, FRAME_REL_FIRST_CHILD, 0); }
uint32_t Last(uint32_t list) { return FrameGetRelative(list, FRAME_REL_LAST_CHILD, 0); }
uint32_t Next(uint32_t list, uint32_t item) {
    return FrameGetRelative(list, FRAME_REL_NEXT_CHILD, item);
}
uint32_t Prev(uint32_t list, uint32_t item) {
    return FrameGetRelative(list, FRAME_REL_PREV_CHILD, item);
}

// Replaces the array's contents with the items in child order. Hidden items are left out unless
// CTL_FRAMELIST_STYLE_KEEP_HIDDEN is set, so by default they take no room in Layout or Measure.
void CollectItems(uint32_t list, uint32_t styles, CArray<uint32_t>* items) {
    ASSERT_TEXT(items, "itemFrameIdArray");
    items->Clear();
    items->Reserve(ITEM_ARRAY_RESERVE);
    bool keepHidden = styles & CTL_FRAMELIST_STYLE_KEEP_HIDDEN;
    for (uint32_t item = First(list); item; item = Next(list, item))
        if (keepHidden || FrameIsShown(item))
            items->Add(item);
}

// ---- order

void Move(uint32_t item, uint32_t relation, uint32_t sibling) {
    // The second argument of FrameSetSiblingOrder picks the side: 0 puts the item right after the
    // sibling, 1 right before it. With sibling 0 the same values mean the front and the end of the
    // list.
    switch (relation) {
    case CTL_FRAMELIST_REL_AFTER: FrameSetSiblingOrder(item, 0, sibling); break;
    case CTL_FRAMELIST_REL_BEFORE: FrameSetSiblingOrder(item, 1, sibling); break;
    case CTL_FRAMELIST_REL_FIRST: FrameSetSiblingOrder(item, 0, 0); break;
    case CTL_FRAMELIST_REL_LAST: FrameSetSiblingOrder(item, 1, 0); break;
    default: ErrAssert("No valid case for switch variable 'msg.relation'", __FILE__, __LINE__);
    }
}

// Moves x forward past every following item it belongs after, or else
// backward past every preceding item that belongs after it.
bool PlaceSorted(const CCtlFrameList* self, uint32_t x) {
    // Counts on the other items being in order already, since each walk stops at the first item
    // that need not be passed. Hidden items are compared too. With numbers for keys, moving 5 in
    // 5, 2, 3, 7 passes 2 and 3, stops at 7 and gives 2, 3, 5, 7.
    uint32_t list = self->m_frameId;
    CtlFrameListSortHandler after = self->m_sortHandler;
    uint32_t next = Next(list, x);
    if (next && after(x, next)) {
        uint32_t last = next;
        for (uint32_t y = Next(list, next); y && after(x, y); y = Next(list, y))
            last = y;
        // One move past the whole stretch, made only after the walk; moving x at each step would
        // change the siblings the walk is following.
        FrameSetSiblingOrder(x, 0, last);
        return true;
    }
    uint32_t prev = Prev(list, x);
    if (prev && after(prev, x)) {
        uint32_t last = prev;
        for (uint32_t y = Prev(list, prev); y && after(y, x); y = Prev(list, y))
            last = y;
        FrameSetSiblingOrder(x, 1, last);
        return true;
    }
    // False means x already stood in its place, so callers can skip the layout.
    return false;
}

// A stable bottom-up merge sort carried out on the child order itself.
bool SortAll(const CCtlFrameList* self) {
    ASSERT_TEXT(self->m_sortHandler, "m_sortHandler");
    uint32_t list = self->m_frameId;
    bool moved = false;
    // Each pass merges neighbouring runs of width items into runs twice as long. For 3, 1, 2 the
    // pass with width 1 gives 1, 3, 2, the pass with width 2 gives 1, 2, 3, and the pass with
    // width 4 finds a single run and ends the sort.
    for (unsigned width = 1;; width *= 2) {
        unsigned runs = 0;
        uint32_t p = First(list);
        while (p) {
            ++runs;
            // q starts the second run of the pair.
            uint32_t q = p;
            for (unsigned i = 0; i < width && q; ++i)
                q = Next(list, q);
            // The last run has no partner and stays as it is; the next, wider pass picks it up.
            if (!q)
                break;
            ++runs;
            // Items left in each run. The runs are not separate lists, so these counts alone mark
            // where each one ends.
            unsigned leftP = width, leftQ = width;
            while (leftP && leftQ && q) {
                // Only a strict "p belongs after q" moves q, so items that tie keep their order.
                if (self->m_sortHandler(p, q)) {
                    // Must be read before the move: afterwards the item following q is p, and the
                    // merge would run back into the left run.
                    uint32_t nextQ = Next(list, q);
                    FrameSetSiblingOrder(q, 1, p);
                    moved = true;
                    q = nextQ;
                    --leftQ;
                } else {
                    p = Next(list, p);
                    --leftP;
                }
            }
            // Past the second run: the next pair starts there.
            while (leftQ && q) {
                q = Next(list, q);
                --leftQ;
            }
            // When the right run was used up first, q already stands at the next pair, and the
            // rest of the left run is in place behind the moved items.
            p = q;
        }
        // A single run means the whole list was in order for this width; an empty list gives 0 and
        // ends here as well.
        if (runs <= 1)
            break;
    }
    return moved;
}

// Places a newly created item, trying both ends before the step-by-step search. The other items
// must already be in order. With 2, 4, 6 in the list, a new 1 goes straight to the front and a new
// 9 straight to the end, while a new 5 is left to PlaceSorted.
void AddSorted(const CCtlFrameList* self, uint32_t c) {
    ASSERT_TEXT(c, "itemFrameId");
    ASSERT_TEXT(self->m_sortHandler, "m_sortHandler");
    uint32_t list = self->m_frameId;
    bool moved = false;
    uint32_t f = First(list);
    // An item that ties with the first one also lands in front of it. When c is itself the first
    // child there is nothing to compare, and the check of the last item decides.
    if (f && f != c && !self->m_sortHandler(c, f)) {
        FrameSetSiblingOrder(c, 1, f);
        moved = true;
    } else {
        uint32_t l = Last(list);
        // Reached with c already last, or with the last item belonging after c; in both cases the
        // place has to be searched for from where c stands now.
        if (!l || l == c || self->m_sortHandler(l, c)) {
            moved = PlaceSorted(self, c);
        } else {
            FrameSetSiblingOrder(c, 0, l);
            moved = true;
        }
    }
    if (moved)
        FrameRequestLayout(list);
}

// Finds an item by its relation to a sibling or to the ends; 0 when there is none. The sibling
// code is read only for the after and before relations, and that sibling must exist, though it may
// be hidden.
uint32_t Related(uint32_t list, const CtlFrameListRelated* msg, bool shownOnly) {
    uint32_t sibling = 0;
    if (msg->relation == CTL_FRAMELIST_REL_AFTER || msg->relation == CTL_FRAMELIST_REL_BEFORE) {
        sibling = FrameGetChild(list, msg->siblingCode);
        ASSERT_TEXT(sibling, "siblingFrameId");
    }
    uint32_t item = 0;
    bool forward = true;
    switch (msg->relation) {
    case CTL_FRAMELIST_REL_AFTER: item = Next(list, sibling); break;
    case CTL_FRAMELIST_REL_BEFORE: item = Prev(list, sibling); forward = false; break;
    case CTL_FRAMELIST_REL_FIRST: item = First(list); break;
    case CTL_FRAMELIST_REL_LAST: item = Last(list); forward = false; break;
    default: ErrAssert("No valid case for switch variable 'msg.relation'", __FILE__, __LINE__);
    }
    // Goes on in the direction of the request: with A, hidden B and C, the shown item after A is
    // C, and the shown item before C is A. From the last item it walks backward.
    while (shownOnly && item && !FrameIsShown(item))
        item = forward ? Next(list, item) : Prev(list, item);
    return item;
}

// ---- layout and measure

void Layout(const CCtlFrameList* self, uint32_t styles, const FrameMsgRectChanged* msg) {
    CArray<uint32_t> items;
    CollectItems(self->m_frameId, styles, &items);
    // A layout handler takes over completely; it gets the same filtered items and must position
    // them itself.
    if (self->m_layoutHandler) {
        self->m_layoutHandler(items, msg);
        return;
    }
    float width = msg->clientWidth;
    // Stacks from the client height towards 0, so the first item lies at the high end of y. With a
    // height of 100 and items 30 and 20 high, they are placed at y 70 and 50. Items that do not
    // fit get negative positions.
    float y = msg->clientHeight;
    for (uint32_t item : items) {
        float h = FrameCalcSize(item, {width, 0}).h;  // height 0: no limit
        y -= h;
        FrameSetPosition(item, {0, y}, {width, h});
    }
}

// Must agree with Layout: both use the same filtered items and the same unlimited height, so the
// height reported here is what the stacking uses when the width is the same.
void Measure(const CCtlFrameList* self, uint32_t styles, const FrameMsgMeasure* msg) {
    CArray<uint32_t> items;
    CollectItems(self->m_frameId, styles, &items);
    if (self->m_measureHandler) {
        self->m_measureHandler(items, msg);
        return;
    }
    FrameSize size{0, 0};
    for (uint32_t item : items) {
        FrameSize one = FrameCalcSize(item, {msg->availWidth, 0});
        if (one.w > size.w)
            size.w = one.w;
        size.h += one.h;
    }
    // Items of 40 x 10 and 60 x 20 with 100 available give 60 x 30 when fitting the width,
    // otherwise 100 x 30.
    if (!(styles & CTL_FRAMELIST_STYLE_FIT_WIDTH))
        size.w = msg->availWidth;
    *msg->size = size;
}

uint32_t ItemOf(uint32_t list, uintptr_t code) {
    return FrameGetChild(list, uint32_t(code));
}

// ---- the selection

uint32_t SelectedItem(const CCtlFrameListSelect* self) {
    return self->m_selected ? FrameGetChild(self->m_frameId, self->m_selectedCode) : 0;
}

// The selected item must still exist, because it is looked up to be told. Callers that remove
// items therefore come here before the frames are destroyed.
void ClearSelection(CCtlFrameListSelect* self) {
    if (!self->m_selected)
        return;
    uint32_t item = SelectedItem(self);
    ASSERT_TEXT(item, "itemFrameId");
    uint32_t code = self->m_selectedCode;
    // Reset before anyone is told, so a receiver that asks for the selection finds none and a
    // nested call returns at once. The local copy of the code is for the parent's notification.
    self->m_selected = false;
    self->m_selectedCode = 0;
    FrameSendMsg(item, CTL_FRAMELIST_ITEM_DESELECTED, nullptr, nullptr);
    FrameNotifyParent(self->m_frameId, CTL_FRAMELIST_NOTIFY_DESELECT,
                      reinterpret_cast<void*>(uintptr_t(code)), nullptr);
}

// Selecting the current code again sends nothing. Otherwise the old item and the parent hear of
// the deselection first, then the new item and the parent of the selection. The new item must
// exist and be shown.
void SelectCode(CCtlFrameListSelect* self, uint32_t code) {
    if (self->m_selected && self->m_selectedCode == code)
        return;
    ClearSelection(self);
    uint32_t item = FrameGetChild(self->m_frameId, code);
    ASSERT_TEXT(item, "itemFrameId");
    ASSERT_TEXT(FrameIsShown(item), "FrameIsShown(itemFrameId)");
    self->m_selected = true;
    self->m_selectedCode = code;
    FrameSendMsg(item, CTL_FRAMELIST_ITEM_SELECTED, nullptr, nullptr);
    FrameNotifyParent(self->m_frameId, CTL_FRAMELIST_NOTIFY_SELECT,
                      reinterpret_cast<void*>(uintptr_t(code)), nullptr);
}

// The selected item is going away or out of sight.
void MoveSelectionOn(CCtlFrameListSelect* self, uint32_t styles) {
    if (!self->m_selected)
        return;
    uint32_t list = self->m_frameId;
    uint32_t selected = SelectedItem(self);
    uint32_t other = 0;
    // Needs the item still among its siblings, as the search starts from it. The nearest shown
    // item after it is preferred, then the nearest before it: in A, B, C, losing B selects C, and
    // losing C selects B.
    if ((styles & CTL_FRAMELIST_STYLE_RESELECT) && selected) {
        for (other = Next(list, selected); other && !FrameIsShown(other);)
            other = Next(list, other);
        if (!other)
            for (other = Prev(list, selected); other && !FrameIsShown(other);)
                other = Prev(list, other);
    }
    if (other)
        SelectCode(self, FrameGetCode(other));
    else
        ClearSelection(self);
}

// Counts hidden items too, unlike CollectItems.
unsigned CountItems(uint32_t list) {
    unsigned count = 0;
    for (uint32_t item = First(list); item; item = Next(list, item))
        ++count;
    return count;
}

}  // namespace

int CtlFrameListProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    uint32_t list = hdr->frameId;
    uintptr_t value = reinterpret_cast<uintptr_t>(msg);
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
    case FRAME_MSG_CLASS_REGISTER:
    case FRAME_MSG_CLASS_UNREGISTER:
        return 0;
    case FRAME_MSG_CREATE:
        Create<CCtlFrameList>(hdr);
        return 0;
    case FRAME_MSG_DESTROY:
        Destroy<CCtlFrameList>(hdr);
        return 0;
    default:
        break;
    }
    CCtlFrameList* self = Instance<CCtlFrameList>(hdr);
    switch (hdr->msgId) {
    case FRAME_MSG_CHILD_NOTIFY: {
        auto* notify = static_cast<FrameMsgNotify*>(msg);
        if (notify->notifyId >= FRAME_NOTIFY_EX) {
            // The parent gets a copy wrapped in the list's own notification, so it can still read
            // which item sent what. The copy lives only for this call, and changes made to it do
            // not reach the sender's message.
            FrameMsgNotify copy = *notify;
            FrameNotifyParent(list, CTL_FRAMELIST_NOTIFY_ITEM, &copy, nullptr);
        }
        break;
    }
    case FRAME_MSG_RECT_CHANGED:
        Layout(self, hdr->styles, static_cast<const FrameMsgRectChanged*>(msg));
        break;
    case FRAME_MSG_MEASURE:
        Measure(self, hdr->styles, static_cast<const FrameMsgMeasure*>(msg));
        break;
    case 70:
        FrameDestroyChildren(list);
        break;
    case 71: {
        auto* spec = static_cast<const CtlFrameListItemSpec*>(msg);
        uint32_t item = FrameCreate(list, spec->styles | FRAMELIST_ITEM_STYLES, spec->code, spec->proc,
                                    spec->argument);
        // Without a sort handler the item stays where FrameCreate put it. If creation failed, 0 is
        // handed back through out.
        if (item && self->m_sortHandler)
            AddSorted(self, item);
        if (out)
            *static_cast<uint32_t*>(out) = item;
        break;
    }
    case 72: {
        uint32_t item = ItemOf(list, value);
        ASSERT_TEXT(item, "itemFrameId");
        FrameDestroy(item);
        break;
    }
    case 73:
    case 74: {
        auto* related = static_cast<const CtlFrameListRelated*>(msg);
        // Messages 73 and 74 differ only in that 74 skips hidden items. Either output pointer may
        // be null.
        uint32_t item = Related(list, related, hdr->msgId == 74);
        if (related->outFrame)
            *related->outFrame = item;
        if (related->outCode)
            *related->outCode = item ? FrameGetCode(item) : 0;
        break;
    }
    case 75:
        ASSERT_TEXT(out, "itemFrameId");
        *static_cast<uint32_t*>(out) = ItemOf(list, value);
        break;
    case 76: {
        auto* rect = static_cast<FrameRectF*>(out);
        ASSERT_TEXT(rect, "itemRect");
        uint32_t item = ItemOf(list, value);
        ASSERT_TEXT(item, "itemFrameId");
        *rect = FrameGetFrameRect(item);
        break;
    }
    case 77:
        // A list whose items are all hidden is not empty. The answer is written as a uintptr_t, so
        // out must point to a variable of that width.
        ASSERT_TEXT(out, "isEmpty");
        *static_cast<uintptr_t*>(out) = First(list) == 0;
        break;
    case 78: {
        ASSERT_TEXT(out, "isShown");
        uint32_t item = ItemOf(list, value);
        ASSERT_TEXT(item, "itemFrameId");
        *static_cast<uintptr_t*>(out) = FrameIsShown(item);
        break;
    }
    case 79: {
        auto* move = static_cast<const CtlFrameListMove*>(msg);
        uint32_t item = ItemOf(list, move->itemCode);
        ASSERT_TEXT(item, "itemFrameId");
        uint32_t sibling = 0;
        if (move->relation == CTL_FRAMELIST_REL_AFTER || move->relation == CTL_FRAMELIST_REL_BEFORE) {
            sibling = ItemOf(list, move->siblingCode);
            ASSERT_TEXT(sibling, "siblingFrameId");
        }
        // Moves without asking the sort handler, so on a sorted list the item stays out of order
        // until message 80 or 81 sorts it again.
        Move(item, move->relation, sibling);
        FrameRequestLayout(list);
        break;
    }
    // For use after the sort keys of several items changed; message 81 is the cheaper way for one
    // item when the others are still in order.
    case 80:
        if (self->m_sortHandler && SortAll(self))
            FrameRequestLayout(list);
        break;
    case 81: {
        uint32_t item = ItemOf(list, value);
        ASSERT_TEXT(item, "itemFrameId");
        if (self->m_sortHandler && PlaceSorted(self, item))
            FrameRequestLayout(list);
        break;
    }
    case 82: {
        auto handler = reinterpret_cast<CtlFrameListLayoutHandler>(value);
        if (handler != self->m_layoutHandler) {
            self->m_layoutHandler = handler;
            FrameRequestLayout(list);
        }
        break;
    }
    case 83: {
        auto handler = reinterpret_cast<CtlFrameListMeasureHandler>(value);
        if (handler != self->m_measureHandler) {
            self->m_measureHandler = handler;
            // A new measure handler can change the list's own size, so the size is invalidated
            // rather than just the layout.
            FrameInvalidateSize(list);
        }
        break;
    }
    case 84: {
        auto handler = reinterpret_cast<CtlFrameListSortHandler>(value);
        if (handler != self->m_sortHandler) {
            self->m_sortHandler = handler;
            // A new handler sorts the existing items at once, because AddSorted counts on an
            // ordered list. Setting null keeps the order as it stands.
            if (handler && SortAll(self))
                FrameRequestLayout(list);
        }
        break;
    }
    case 85: {
        // The message carries two values: the item code, then nonzero to show or 0 to hide.
        auto* pair = static_cast<const uintptr_t*>(msg);
        uint32_t item = ItemOf(list, pair[0]);
        ASSERT_TEXT(item, "itemFrameId");
        bool was = FrameIsShown(item);
        FrameShow(item, pair[1] != 0);
        // With KEEP_HIDDEN a hidden item keeps its room, so nothing has to move. Otherwise the
        // size and layout are redone only when the visibility really changed.
        if (!(hdr->styles & CTL_FRAMELIST_STYLE_KEEP_HIDDEN) && was != FrameIsShown(item)) {
            FrameInvalidateSize(list);
            FrameRequestLayout(list);
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

// The selection layer over CtlFrameListProc, which it names as its base. It updates the selection
// before removals and hiding are passed on with FrameDefProc, while the item is still there, but
// after an addition, once the item exists.
int CtlFrameListSelectProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlFrameListProc;
        return FrameDefProc(hdr, msg, out);
    case FRAME_MSG_CLASS_REGISTER:
    case FRAME_MSG_CLASS_UNREGISTER:
        return FrameDefProc(hdr, msg, out);
    case FRAME_MSG_CREATE:  // each class hears of its creation from the frame system
        Create<CCtlFrameListSelect>(hdr);
        return 0;
    case FRAME_MSG_DESTROY:
        ASSERT_TEXT(*hdr->param, "ptr");
        Destroy<CCtlFrameListSelect>(hdr);
        return 0;
    default:
        break;
    }
    CCtlFrameListSelect* self = Instance<CCtlFrameListSelect>(hdr);
    uintptr_t value = reinterpret_cast<uintptr_t>(msg);
    switch (hdr->msgId) {
    case FRAME_MSG_CHILD_NOTIFY: {
        auto* notify = static_cast<FrameMsgNotify*>(msg);
        // An item sending 7 becomes the selection; 6 matters only from the selected item, which
        // then gives it up. Both end here, so the list below does not forward them to the parent.
        if (notify->notifyId == 7) {
            SelectCode(self, notify->childCode);
            return 0;
        }
        if (notify->notifyId == 6) {
            if (self->m_selected && notify->childCode == self->m_selectedCode)
                MoveSelectionOn(self, hdr->styles);
            return 0;
        }
        break;
    }
    case 70:
        // Has to come before the base destroys the children, or the selected item could no longer
        // be found and told.
        ClearSelection(self);
        break;
    case 71: {
        int result = FrameDefProc(hdr, msg, out);
        // Checked after the base created the item, so a count of 1 means it is the only child.
        // Under this style the first item must be created shown, since SelectCode asserts that.
        if ((hdr->styles & CTL_FRAMELIST_STYLE_SELECT_FIRST) && CountItems(hdr->frameId) == 1)
            SelectCode(self, FrameGetCode(First(hdr->frameId)));
        return result;
    }
    case 72:
        if (self->m_selected && uint32_t(value) == self->m_selectedCode)
            MoveSelectionOn(self, hdr->styles);
        break;
    case 85: {
        auto* pair = static_cast<const uintptr_t*>(msg);
        // Only hiding the selected item moves the selection; showing an item never selects it.
        if (!pair[1] && self->m_selected && uint32_t(pair[0]) == self->m_selectedCode)
            MoveSelectionOn(self, hdr->styles);
        break;
    }
    case 86:
        ClearSelection(self);
        return 0;
    case 87: {
        auto* selection = static_cast<CtlFrameListSelection*>(out);
        ASSERT_TEXT(selection, "selection");
        // The code is 0 when nothing is selected, so readers must go by the flag.
        selection->selected = self->m_selected;
        selection->code = self->m_selectedCode;
        return 0;
    }
    case 88:
        SelectCode(self, uint32_t(value));
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// The spec lives on this stack frame and is used only during the send. Returns 0 if no item was
// created.
uint32_t CtlFrameListAddItem(uint32_t listId, uint32_t styles, uint32_t code, FrameProc proc,
                             void* argument) {
    CtlFrameListItemSpec spec{styles, code, proc, argument};
    uint32_t item = 0;
    FrameSendMsg(listId, 71, &spec, &item);
    return item;
}

void CtlFrameListGetRelatedItem(uint32_t listId, uint32_t relation, uint32_t siblingCode,
                                uint32_t* outFrame, uint32_t* outCode) {
    CtlFrameListRelated related{relation, siblingCode, outFrame, outCode};
    FrameSendMsg(listId, 73, &related, nullptr);
}

void CtlFrameListGetRelatedShownItem(uint32_t listId, uint32_t relation, uint32_t siblingCode,
                                     uint32_t* outFrame, uint32_t* outCode) {
    CtlFrameListRelated related{relation, siblingCode, outFrame, outCode};
    FrameSendMsg(listId, 74, &related, nullptr);
}

uint32_t CtlFrameListGetItemFrameId(uint32_t listId, uint32_t code) {
    uint32_t item = 0;
    // The code travels in the message pointer itself, not behind it; the list casts it back.
    FrameSendMsg(listId, 75, reinterpret_cast<void*>(uintptr_t(code)), &item);
    return item;
}

void CtlFrameListGetItemRect(uint32_t listId, uint32_t code, FrameRectF* rect) {
    ASSERT_TEXT(rect, "itemRect");
    *rect = {};
    FrameSendMsg(listId, 76, reinterpret_cast<void*>(uintptr_t(code)), rect);
}

// The sibling code counts only for the after and before relations; for first and last it is
// ignored.
void CtlFrameListMoveItem(uint32_t listId, uint32_t itemCode, uint32_t relation,
                          uint32_t siblingCode) {
    CtlFrameListMove move{itemCode, relation, siblingCode};
    FrameSendMsg(listId, 79, &move, nullptr);
}

bool CtlFrameListGetSelection(uint32_t listId, uint32_t* code) {
    ASSERT_TEXT(code, "selectedCode");
    // Zeroed first because a list without the selection layer ignores message 87; it then reports
    // no selection and code 0.
    CtlFrameListSelection selection{};
    FrameSendMsg(listId, 87, nullptr, &selection);
    *code = selection.code;
    return selection.selected;
}
