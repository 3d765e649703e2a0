// The drop-down list and its popup. The popup is a multi-column list made
// when it opens and destroyed when it closes, so it always shows the items
// as they are; the drop list keeps the items and the selection.
#include "engine/controls/ctldroplist.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/controls/ctlinput.h"
#include "engine/controls/ctllist.h"

namespace {

// Stands for no selection, no row and, in DropItem::offset, no decoded text yet. It is greater
// than any item index, so one test of an index against items.size() rejects it together with stale
// indices.
constexpr uint32_t NONE = CTL_DROPLIST_INDEX_NULL;
constexpr uint32_t POPUP_STYLES =
    FRAME_STYLE_EPHEMERAL | FRAME_STYLE_POPUP | FRAME_STYLE_PARENT_LAYOUT;
constexpr uint32_t KEY_DOWN = 28, KEY_LEFT = 29, KEY_RIGHT = 30, KEY_UP = 31;
constexpr unsigned TYPE_AHEAD_CHARS = 32;
constexpr uint32_t TYPE_AHEAD_TIMER = 0;
constexpr float TYPE_AHEAD_SECONDS = 1.0f;
constexpr float BUTTON_INSET = 16;
constexpr uint32_t COLOR_BOX = 0xFF202020, COLOR_BUTTON = 0xFF404040, COLOR_BUTTON_OPEN = 0xFF8080FF;
constexpr uint32_t COLOR_POPUP = 0xFF000000;
constexpr uint32_t LIST_MSG_HIT_TEST = 75, LIST_MSG_SELECT = 88;

// Incremented before use, so the first request gets tag 1 and the 0 of a fresh DropItem is not
// handed out at the start.
uint32_t s_nextTag;  // shared by every drop list; one per decoding request

// One entry of the list. Both forms of its text share a single string: the coded text u"_Go" takes
// 3 units and a terminator, so offset becomes 4 and a decoded u"Go" fills units 4 and 5 before its
// own terminator. Cutting the string back to offset restores the coded form.
struct DropItem {
    uint32_t tag = 0;
    uint32_t offset = NONE;  // where the decoded text starts
    uint32_t value = 0;
    std::u16string text;  // the coded text and its terminator, then the decoded one
    bool enabled = true;

    // The pointer leads into text, so it holds only until that string changes or the item is
    // moved, as Sort and an append to items both do.
    const char16_t* Decoded() const { return offset == NONE ? nullptr : text.c_str() + offset; }
};

void AddQuad(uint32_t frameId, FrameRectF rect, uint32_t color, uint32_t layer) {
    FrameContentRect record{frameId, rect, color, 0, layer, nullptr};
    FrameContentAddRect(&record);
}

// The state behind one drop list frame. Items are known by their index, and a popup row has the
// index of its item, so hit tests, clicks and the selection pass plain indices between the two
// frames.
struct DropList : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    std::vector<DropItem> items;
    // The characters typed so far while the popup is open. KeyDown appends to them and the
    // type-ahead timer clears them.
    char16_t typeAhead[TYPE_AHEAD_CHARS] = {};
    unsigned typeAheadCount = 0;
    // The height offered to the popup when Place measures it.
    float maxPopupHeight = 2000;
    uint32_t selection = NONE;
    CtlDropListSortFunc sortFunc = nullptr;
    FrameRectF lastRect{};  // of the last layout, for placing a new popup

    // The popup's id is looked up each time and not stored, so there is no copy to go stale when
    // the popup is destroyed. The result is 0 while the list is closed.
    uint32_t Popup() const { return FrameGetChild(m_frameId, CTL_LIST); }
    bool TabStop(uint32_t styles) const { return styles & CTL_STYLE_TABSTOP; }

    // Asks for the decoded text, which arrives as FRAME_MSG_DECODED_TEXT carrying this tag. The
    // item must already be in items and its offset must be NONE, or the answer is dropped. A new
    // tag for each request keeps a late answer to an earlier one from matching.
    void Decode(DropItem* item) {
        item->tag = ++s_nextTag;
        FrameDecodeText(m_frameId, item->tag, item->text.c_str());
    }

    // Adds at the end and leaves the selection alone. The item goes into the vector before Decode,
    // because the answer is matched by searching items.
    void Append(const char16_t* coded, uint32_t value, bool enabled) {
        ASSERT_TEXT(coded, "text");
        DropItem item;
        item.value = value;
        item.enabled = enabled;
        item.text.assign(coded);
        item.text.push_back(0);
        items.push_back(std::move(item));
        Decode(&items.back());
    }

    // An in-place quicksort (middle pivot, explicit stack, the smaller part
    // first). Items not decoded yet never stop a scan and stay where the
    // scans leave them; both scans stop at the range's ends, and a part as
    // large as its range is left as it is, so the sort always ends.
    void Sort() {
        ASSERT_TEXT(sortFunc, "prop->sortFunc");
        if (items.size() < 2)
            return;
        // A nonzero result from sortFunc means the first item belongs after the second. A text not
        // decoded yet is passed as an empty string, never as null; that matters for the pivot,
        // which may be such an item.
        auto after = [&](const DropItem& a, const DropItem& b) {
            const char16_t* ta = a.Decoded();
            const char16_t* tb = b.Decoded();
            return sortFunc(ta ? ta : u"", a.value, tb ? tb : u"", b.value) != 0;
        };
        // Ranges include both ends. The indices are signed because j can step below lo, to -1 in a
        // range that starts at 0.
        std::vector<std::pair<int64_t, int64_t>> pending{{0, int64_t(items.size()) - 1}};
        while (!pending.empty()) {
            auto [lo, hi] = pending.back();
            pending.pop_back();
            while (lo < hi) {
                // A copy, since the swaps below may move the element it was taken from.
                DropItem pivot = items[size_t(lo + (hi - lo) / 2)];
                int64_t i = lo, j = hi;
                // With the texts c, a, b and an ascending sortFunc, the pivot is a. The scans stop
                // at i = 0 and j = 1, and the swap gives a, c, b with i = 1 and j = 0. The parts
                // are then 0..0, which is done, and 1..2, where the next pass puts b before c.
                while (i <= j) {
                    while (i <= hi && (!items[size_t(i)].Decoded() || after(pivot, items[size_t(i)])))
                        ++i;
                    while (j >= lo && (!items[size_t(j)].Decoded() || after(items[size_t(j)], pivot)))
                        --j;
                    if (i <= j) {
                        std::swap(items[size_t(i)], items[size_t(j)]);
                        ++i;
                        --j;
                    }
                }
                std::pair<int64_t, int64_t> left{lo, j}, right{i, hi};
                bool leftProgress = j < hi, rightProgress = i > lo;
                if (!leftProgress || !rightProgress)
                    break;  // nothing was split off
                auto size = [](std::pair<int64_t, int64_t> r) { return r.second - r.first; };
                // The larger part waits on the stack while the smaller one is sorted, which keeps
                // the stack's depth logarithmic in the number of items.
                if (size(left) > size(right)) {
                    pending.push_back(left);
                    std::tie(lo, hi) = right;
                } else {
                    pending.push_back(right);
                    std::tie(lo, hi) = left;
                }
            }
        }
    }

    // ---- the popup

    void ClosePopup(uint32_t styles) {
        // May be called with no popup open, as losing the focus or being hidden does. The parent
        // is not told here: destroying the popup brings FRAME_NOTIFY_DESTROYED back to OnMsg,
        // which sends the closed notification for every route.
        if (uint32_t popup = Popup())
            FrameDestroy(popup);
        // Undoes the registration made by CTL_DROPLIST_MSG_OPEN. The other ways of opening do not
        // register, yet they close through here as well.
        if (TabStop(styles))
            FrameUnregisterAnyKey(m_frameId);
    }

    // Builds a new popup from the current items. The caller must have checked that none is open,
    // and it is also the caller that tells the parent of the opening.
    void OpenPopup(uint32_t styles) {
        uint32_t id = m_frameId;
        ASSERT_TEXT(!Popup(), "!FrameGetChild(frameId, CTL_LIST)");
        // Zeroed first, so if nothing fills in popupProc the standard popup procedure is used.
        CtlDropListPopupMetrics metrics{};
        FrameSendMsg(id, CTL_DROPLIST_MSG_POPUP_METRICS, nullptr, &metrics);
        uint32_t popup = FrameCreate(id, POPUP_STYLES, CTL_LIST,
                                     metrics.popupProc ? metrics.popupProc : CtlDropListPopupProc,
                                     nullptr);
        if (!popup)
            return;
        // Added on top of whichever procedure was chosen, so a popup supplied through the metrics
        // follows the mouse too.
        FrameSubclass(popup, CtlDropListPopupHoverProc, 0);
        // Rows are added in item order with none left out, disabled items included. This is what
        // makes row numbers and item indices interchangeable.
        for (DropItem& item : items) {
            CtlListItem row{};
            row.fieldMask = CtlListItem::FIELD_STATE | CtlListItem::FIELD_TEXT;
            row.state = ((styles & CTL_DROPLIST_STYLE_TEXT_FLAG) ? uint32_t(CTL_LIST_STATE_SINGLE_LINE) : 0u) |
                        (item.enabled ? 0u : uint32_t(CTL_LIST_STATE_DISABLED));
            // Points at the start of the string, so the row gets the coded text; the terminator in
            // the middle hides the decoded part.
            row.text = item.text.data();
            CtlListAddRow(popup, &row);
        }
        if (selection != NONE)
            FrameSendMsg(popup, LIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(selection)),
                         nullptr);
        // Comes after the rows because Place measures the popup to find its height.
        Place(lastRect);
    }

    // Remembers the drop list's rectangle even while closed, then puts an open popup against it.
    // The y axis points up. For a box from (10, 100) to (110, 120), a popup 60 high and zero
    // metrics, the popup goes to (10, 40) with a width of 100.
    void Place(const FrameRectF& rect) {
        lastRect = rect;
        uint32_t popup = Popup();
        if (!popup)
            return;
        CtlDropListPopupMetrics m{};
        FrameSendMsg(m_frameId, CTL_DROPLIST_MSG_POPUP_METRICS, nullptr, &m);
        float w = rect.x1 - rect.x0;
        float ph = FrameCalcSize(popup, {w, maxPopupHeight}).h;
        // First try: the popup's top edge touches the bottom of the box, shifted by yOffsetBelow.
        FramePoint at{rect.x0 + m.xOffset, rect.y0 - ph + m.yOffsetBelow};
        // Off the bottom of the screen: above the box instead.
        if (FrameTransformPoint(at, m_frameId, 0).y < 0)
            at = {rect.x0 + m.xOffset, rect.y1 + m.yOffsetAbove};
        // Taking xOffset off the width keeps the right edges level: with an offset of 5, a box
        // from 10 to 110 gets a popup at 15 that is 95 wide. widthAddition then extends it past
        // that edge.
        FrameSetPosition(popup, at, {w - m.xOffset + m.widthAddition, ph});
    }

    // The popup row under a point of the drop list, or NONE.
    uint32_t RowAt(float x, float y) {
        uint32_t popup = Popup();
        if (!popup)
            return NONE;
        FramePoint p = FrameTransformPoint({x, y}, m_frameId, popup);
        // Preset to NONE, so a hit test that finds no row and writes nothing still reads as a
        // miss.
        uint32_t row = NONE, column = NONE;
        CtlListHit hit{p.x, p.y, &row, &column};
        FrameSendMsg(popup, LIST_MSG_HIT_TEST, &hit, nullptr);
        // Callers index items with the result, so a row beyond the end counts as a miss too.
        return row < items.size() ? row : NONE;
    }

    // Takes over a row picked with the mouse. Picking the current item again sends no
    // notification. The popup's own selection is not updated, as both callers close it right
    // afterwards.
    void Choose(uint32_t index) {
        if (index != selection) {
            selection = index;
            FrameInvalidate(m_frameId);
            FrameNotifyParent(m_frameId, CTL_DROPLIST_NOTIFY_CHANGED,
                              reinterpret_cast<void*>(uintptr_t(index)), nullptr);
        }
    }

    // ---- keys

    bool KeyDown(uint32_t styles, uint32_t key) {
        // Returns true if the key was used. On false, CtlDropListProc hands the message to
        // FrameDefProc.
        uint32_t id = m_frameId;
        bool open = Popup() != 0;
        // The cases below only work out the new index; the code after the switch stores it and
        // reports it. A case that finds nothing leaves next equal to selection, and then nothing
        // is sent.
        uint32_t next = selection;
        switch (key) {
        case CTL_KEY_ESCAPE:
        case CTL_KEY_ENTER:
        case CTL_KEY_KEYPAD_ENTER:
            if (!open)
                return false;
            ClosePopup(styles);
            return true;
        case KEY_DOWN:
        case KEY_RIGHT:
            // The first press only opens the popup and leaves the selection where it is.
            if (!open) {
                OpenPopup(styles);
                FrameNotifyParent(id, CTL_DROPLIST_NOTIFY_OPENED, nullptr, nullptr);
                return true;
            }
            // Starts at the first item if nothing is selected, and does not wrap: with 3 items and
            // selection 2, the test 3 < 3 fails and the selection stays.
            if (selection == NONE) {
                if (!items.empty())
                    next = 0;
            } else if (selection + 1 < items.size()) {
                next = selection + 1;
            }
            break;
        case KEY_UP:
        case KEY_LEFT:
            // Unlike down and right, these keys do not open a closed list.
            if (!open)
                return false;
            if (selection == NONE)
                next = items.empty() ? NONE : uint32_t(items.size() - 1);
            else if (selection > 0)
                next = selection - 1;
            break;
        default: {
            // Type-ahead works only in an open list that is a tab stop. There, every remaining key
            // counts as typed text and is used up, even if no item matches.
            if (!TabStop(styles) || !open)
                return false;
            // Once the buffer is full, further keys are not stored.
            if (typeAheadCount < TYPE_AHEAD_CHARS)
                typeAhead[typeAheadCount++] = key == CTL_KEY_SPACE ? u' ' : char16_t(key);
            // The search restarts at the first item with the whole typed prefix, so typing N and
            // then E looks for an item beginning with NE, not for one beginning with E. An item
            // not decoded yet yields an empty text, which is shorter than any prefix and cannot
            // match.
            for (uint32_t i = 0; i < items.size(); ++i) {
                char16_t text[TYPE_AHEAD_CHARS] = {};
                CtlDropListGetItemText(id, i, TYPE_AHEAD_CHARS, text);
                if (StrLen(text) >= typeAheadCount && !StrCmpI(text, typeAhead, typeAheadCount)) {
                    next = i;
                    break;
                }
            }
            // Set on each typed key; when it expires, the next key begins a new prefix.
            FrameSetTimer(id, TYPE_AHEAD_TIMER, TYPE_AHEAD_SECONDS);
            break;
        }
        }
        if (next != selection) {
            // Stored before the parent is notified, so a handler that asks for the selection gets
            // the new one.
            selection = next;
            FrameInvalidate(id);
            FrameNotifyParent(id, CTL_DROPLIST_NOTIFY_CHANGED,
                              reinterpret_cast<void*>(uintptr_t(next)), nullptr);
            // Looked up again because the parent's handler may have closed the popup.
            if (uint32_t popup = Popup())
                FrameSendMsg(popup, LIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(next)),
                             nullptr);
        }
        return true;
    }

    // ---- messages

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        if (auto* texts = static_cast<const char16_t*>(createParam)) {
            // Coded strings one after another, ended by an empty one.
            for (const char16_t* text = texts; *text; text += StrLen(text) + 1)
                Append(text, 0, true);
        }
        // Only texts given at creation select the first item. A list filled later by messages
        // keeps NONE until something selects an item.
        selection = items.empty() ? NONE : 0;
        // Without this registration the FRAME_MSG_LANGUAGE case, which decodes the items again,
        // would not be told of a change.
        FrameRegisterMsg(hdr->frameId, FRAME_MSG_LANGUAGE);
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        uint32_t styles = hdr->styles;
        // For FRAME_MSG_SHOW and CTL_DROPLIST_MSG_SELECT the msg pointer is itself the number, not
        // an address.
        uintptr_t value = reinterpret_cast<uintptr_t>(msg);
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND: {
            auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            // Nothing is drawn with no selection or while the text is still undecoded; the answer
            // to the request invalidates the frame later.
            const char16_t* text = selection < items.size() ? items[selection].Decoded() : nullptr;
            if (text) {
                FrameTextRecord record{text, NONE, {0, 0, rebuild->width, rebuild->height}, 0, 0,
                                       nullptr, nullptr};
                // Sent as a message to the frame itself, so a procedure layered over this one can
                // draw the text its own way. The default is the CTL_DROPLIST_MSG_DRAW_TEXT case
                // below.
                FrameSendMsg(id, CTL_DROPLIST_MSG_DRAW_TEXT, &record, nullptr);
            }
            break;
        }
        case FRAME_MSG_KEY_FOCUS:
            if (!static_cast<const FrameMsgKeyFocus*>(msg)->focus)
                ClosePopup(styles);
            FrameInvalidate(id);
            break;
        case FRAME_MSG_MOUSE_DOWN:
            if (static_cast<const FrameMsgMouse*>(msg)->button == 0) {
                // A press while open closes the list; it does not open it anew.
                if (Popup()) {
                    ClosePopup(styles);
                } else {
                    OpenPopup(styles);
                    FrameNotifyParent(id, CTL_DROPLIST_NOTIFY_OPENED, nullptr, nullptr);
                }
            }
            break;
        case FRAME_MSG_MOUSE_MOVE: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            // Dragging with the left button held moves only the popup's highlight. The drop list's
            // selection changes on release.
            if ((mouse->buttonState & 1) && Popup()) {
                uint32_t row = RowAt(mouse->x, mouse->y);
                if (row != NONE)
                    FrameSendMsg(Popup(), LIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(row)),
                                 nullptr);
            }
            break;
        }
        case FRAME_MSG_MOUSE_UP: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (mouse->button == 0 && Popup()) {
                uint32_t row = RowAt(mouse->x, mouse->y);
                // A release that is not over a row leaves the popup open. That is why a plain
                // click on the box opens the list and keeps it open.
                if (row != NONE) {
                    // Must come before closing, so the parent hears of the change before it hears
                    // that the list has closed.
                    Choose(row);
                    ClosePopup(styles);
                }
            }
            break;
        }
        case FRAME_MSG_CHILD_NOTIFY: {
            auto* notify = static_cast<const FrameMsgNotify*>(msg);
            if (notify->childCode != CTL_LIST)
                break;
            switch (notify->notifyId) {
            case FRAME_NOTIFY_CREATED:
                // The button's colour depends on whether a popup exists, so both creation and
                // destruction need a redraw.
                FrameInvalidate(id);
                FrameRequestLayout(id);
                break;
            case FRAME_NOTIFY_DESTROYED:
                // The one place that reports closing, reached whether the popup went through
                // ClosePopup or was destroyed by other means.
                FrameNotifyParent(id, CTL_DROPLIST_NOTIFY_CLOSED, nullptr, nullptr);
                FrameInvalidate(id);
                FrameRequestLayout(id);
                break;
            case CTL_LIST_NOTIFY_CLICK:
            case CTL_LIST_NOTIFY_RIGHT_CLICK:
                if (auto* click = static_cast<const CtlListNotifyClick*>(notify->data)) {
                    // A click that names no valid row changes nothing but still closes the popup.
                    if (click->row < items.size())
                        Choose(click->row);
                    ClosePopup(styles);
                }
                break;
            default:
                break;
            }
            break;
        }
        case FRAME_MSG_SHOW:
            if (!value)
                ClosePopup(styles);
            break;
        case FRAME_MSG_RECT_CHANGED:
            Place(static_cast<const FrameMsgRectChanged*>(msg)->frame);
            break;
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<const FrameMsgMeasure*>(msg);
            float font = FrameGetFontHeight(id);
            // The width is at least the font height, so an empty or undecoded list still has a
            // size.
            float width = font;
            for (const DropItem& item : items)
                if (const char16_t* text = item.Decoded()) {
                    FrameRectF rect{0, 0, 0, 0};
                    width = std::max(width, FrameMeasureText(id, text, NONE, &rect, 0,
                                                             FRAME_TEXT_STYLE_DEFAULT, 0, nullptr)
                                                .w);
                }
            *measure->size = {width, font};
            break;
        }
        case FRAME_MSG_TEXT_STYLE:
            FrameInvalidate(id);
            FrameInvalidateSize(id);
            break;
        case FRAME_MSG_DECODED_TEXT: {
            auto* decoded = static_cast<const FrameMsgDecodedText*>(msg);
            // Matched by tag and not by index, since sorting may have moved the item after it was
            // asked for.
            auto found = std::find_if(items.begin(), items.end(),
                                      [&](const DropItem& item) { return item.tag == decoded->tag; });
            if (found == items.end() || found->offset != NONE)
                break;  // replaced or cleared since it was asked for
            // Taken before the append: the current length is exactly where the decoded text will
            // start. A null text is stored as an empty one and counts as decoded.
            found->offset = uint32_t(found->text.size());
            found->text.append(decoded->text ? decoded->text : u"");
            found->text.push_back(0);
            // Sorted after every answer, because items still undecoded take no proper part in the
            // order. From here on found may refer to a different item.
            if (sortFunc)
                Sort();
            FrameInvalidate(id);
            FrameInvalidateSize(id);
            break;
        }
        case FRAME_MSG_TIMER:
            if (static_cast<const FrameMsgTimer*>(msg)->code == TYPE_AHEAD_TIMER) {
                typeAheadCount = 0;
                std::fill(std::begin(typeAhead), std::end(typeAhead), u'\0');
            }
            break;
        case FRAME_MSG_LANGUAGE:
            // Each string is cut back to its coded part, and offset must return to NONE before
            // Decode, or the new answer would be ignored as a duplicate. Until it arrives the item
            // has no text.
            for (DropItem& item : items) {
                if (item.offset != NONE)
                    item.text.resize(item.offset);
                item.offset = NONE;
                Decode(&item);
            }
            break;
        case CTL_DROPLIST_MSG_ADD:
        case CTL_DROPLIST_MSG_ADD_DISABLED: {
            auto* add = static_cast<const CtlDropListAdd*>(msg);
            Append(add->codedText, add->value, hdr->msgId == CTL_DROPLIST_MSG_ADD);
            break;
        }
        case CTL_DROPLIST_MSG_CLEAR:
            // The popup's rows mirror the items, so it has to go before they do. The parent gets
            // no change notification for the lost selection.
            ClosePopup(styles);
            items.clear();
            selection = NONE;
            FrameInvalidate(id);
            FrameInvalidateSize(id);
            break;
        case CTL_DROPLIST_MSG_CLOSE:
            ClosePopup(styles);
            break;
        case CTL_DROPLIST_MSG_COUNT:
            *static_cast<uint32_t*>(msg) = uint32_t(items.size());
            break;
        case CTL_DROPLIST_MSG_SELECTION:
            *static_cast<uint32_t*>(msg) = selection;
            break;
        case CTL_DROPLIST_MSG_ITEM_TEXT: {
            auto* request = static_cast<const CtlDropListText*>(msg);
            // With no room even for a terminator, the buffer is left untouched.
            if (!request->buffer || !request->length)
                break;
            // A bad index or an undecoded item gives an empty string. The value request below is
            // stricter and asserts on a bad index.
            const char16_t* text =
                request->index < items.size() ? items[request->index].Decoded() : nullptr;
            StrCopy(request->buffer, text ? text : u"", request->length);
            break;
        }
        case CTL_DROPLIST_MSG_ITEM_VALUE: {
            auto* request = static_cast<const CtlDropListValue*>(msg);
            ASSERT_TEXT(request->index < items.size(), "msg->index < prop->items.Count()");
            *request->value = items[request->index].value;
            break;
        }
        case CTL_DROPLIST_MSG_OPEN:
            // Opening by message is ignored if already open and, unlike a click or a key, does not
            // send the opened notification. A tab stop also takes the focus, so that losing it
            // later closes the popup.
            if (!Popup()) {
                OpenPopup(styles);
                if (TabStop(styles)) {
                    FrameRegisterAnyKey(id, 1);
                    FrameSetKeyFocus(id);
                }
            }
            break;
        case CTL_DROPLIST_MSG_MAX_HEIGHT:
            maxPopupHeight = *static_cast<const float*>(msg);
            if (Popup())
                FrameRequestLayout(id);
            break;
        case CTL_DROPLIST_MSG_SELECT: {
            uint32_t index = uint32_t(value);
            // In a request NONE means the last item, not no selection: with 3 items it selects
            // index 2. Only an empty list ends up with NONE.
            if (index == NONE)
                index = items.empty() ? NONE : uint32_t(items.size() - 1);
            ASSERT_TEXT(index == NONE || index < items.size(),
                        "selection == (unsigned)-1 || selection < prop->items.Count()");
            // A selection made by message updates the popup but sends the parent no notification,
            // in contrast to Choose and KeyDown.
            if (index != selection) {
                selection = index;
                FrameInvalidate(id);
                if (uint32_t popup = Popup())
                    FrameSendMsg(popup, LIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(index)),
                                 nullptr);
            }
            break;
        }
        case CTL_DROPLIST_MSG_SORT: {
            auto func = reinterpret_cast<CtlDropListSortFunc>(msg);
            // Sending the function already in use does not sort again. Null stops later sorting
            // and leaves the present order.
            if (func != sortFunc) {
                sortFunc = func;
                if (func)
                    Sort();
            }
            break;
        }
        case CTL_DROPLIST_MSG_SET_VALUE: {
            // msg points to two values, the index and then the new item value. As in
            // CTL_DROPLIST_MSG_SELECT, NONE means the last item; on an empty list the request does
            // nothing.
            auto* pair = static_cast<const uintptr_t*>(msg);
            auto index = uint32_t(pair[0]);
            ASSERT_TEXT(index == NONE || index < items.size(),
                        "msg.index == (unsigned)-1 || msg.index < prop->items.Count()");
            if (index == NONE)
                index = items.empty() ? NONE : uint32_t(items.size() - 1);
            if (index != NONE)
                items[index].value = uint32_t(pair[1]);
            break;
        }
        case CTL_DROPLIST_MSG_DRAW_TEXT:
            FrameSetTextRecord(id, static_cast<const FrameTextRecord*>(msg));
            break;
        default:
            break;
        }
        (void)out;
    }
};

}  // namespace

// Handles drawing, insets and keys itself and passes the rest to the DropList instance. Keys are
// kept apart because KeyDown has to say whether it used them.
int CtlDropListProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_DRAW_CONTENT: {
        auto* draw = static_cast<FrameMsgDraw*>(msg);
        if (draw->element != 0)
            break;
        // The box, and the button at its right end: as wide as it is high.
        const FrameRectF& r = draw->rect;
        // In a rectangle 100 wide and 20 high the button covers x from 80 to 100 and the box the
        // 80 to its left.
        float h = r.y1 - r.y0;
        bool open = FrameGetChild(hdr->frameId, CTL_LIST) != 0;
        AddQuad(hdr->frameId, {r.x1 - h, r.y0, r.x1, r.y1}, open ? COLOR_BUTTON_OPEN : COLOR_BUTTON,
                draw->layer);
        AddQuad(hdr->frameId, {r.x0, r.y0, r.x1 - h, r.y1}, COLOR_BOX, draw->layer);
        return 0;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        *static_cast<FrameRectF*>(out) = {0, 0, BUTTON_INSET, 0};
        return 0;
    case FRAME_MSG_KEY_DOWN:
        // The slot is empty while no instance exists; a key arriving then gets only the default
        // handling.
        if (*hdr->param) {
            auto* self = static_cast<DropList*>(reinterpret_cast<CCtlInstance*>(*hdr->param));
            if (self->KeyDown(hdr->styles, static_cast<const FrameMsgKey*>(msg)->key))
                return 0;
        }
        return FrameDefProc(hdr, msg, out);
    default:
        break;
    }
    return CtlInstanceProc<DropList>(hdr, msg, out);
}

// The standard popup: a list with CtlListProc as its base, which changes only the background.
// Elements other than 0 are passed on.
int CtlDropListPopupProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlListProc;
        return FrameDefProc(hdr, msg, out);
    case FRAME_MSG_DRAW_CONTENT: {
        auto* draw = static_cast<FrameMsgDraw*>(msg);
        if (draw->element == 0) {
            AddQuad(hdr->frameId, draw->rect, COLOR_POPUP, draw->layer);
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Makes the highlight follow the mouse while no button is down; the drop list itself handles
// dragging. The message is always passed on, so the list still sees each move.
int CtlDropListPopupHoverProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_MOUSE_MOVE) {
        auto* mouse = static_cast<const FrameMsgMouse*>(msg);
        if (!mouse->buttonState) {
            uint32_t row = 0xFFFFFFFFu, column = 0xFFFFFFFFu;
            CtlListHit hit{mouse->x, mouse->y, &row, &column};
            FrameSendMsg(hdr->frameId, LIST_MSG_HIT_TEST, &hit, nullptr);
            if (row != 0xFFFFFFFFu)
                FrameSendMsg(hdr->frameId, LIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(row)),
                             nullptr);
        }
    }
    return FrameDefProc(hdr, msg, out);
}

void CtlDropListAddItem(uint32_t frameId, const char16_t* codedText, uint32_t value) {
    ASSERT_TEXT(codedText, "text");
    CtlDropListAdd add{codedText, value};
    FrameSendMsg(frameId, CTL_DROPLIST_MSG_ADD, &add, nullptr);
}

// Adds the item disabled; apart from that it works like CtlDropListAddItem.
void CtlDropListAddItemEx(uint32_t frameId, const char16_t* codedText, uint32_t value) {
    ASSERT_TEXT(codedText, "text");
    CtlDropListAdd add{codedText, value};
    FrameSendMsg(frameId, CTL_DROPLIST_MSG_ADD_DISABLED, &add, nullptr);
}

// length counts char16_t units, not bytes.
void CtlDropListGetItemText(uint32_t frameId, uint32_t index, uint32_t length, char16_t* buffer) {
    CtlDropListText request{index, length, buffer};
    FrameSendMsg(frameId, CTL_DROPLIST_MSG_ITEM_TEXT, &request, nullptr);
}

// The index must exist, as the handler asserts it. The preset 0 is returned if the frame does not
// answer the message.
uint32_t CtlDropListGetItemValue(uint32_t frameId, uint32_t index) {
    uint32_t value = 0;
    CtlDropListValue request{index, &value};
    FrameSendMsg(frameId, CTL_DROPLIST_MSG_ITEM_VALUE, &request, nullptr);
    return value;
}

bool CtlDropListHasPopup(uint32_t frameId) {
    ASSERT_TEXT(frameId, "frameId");
    return FrameGetChild(frameId, CTL_LIST) != 0;
}
