// The multi-column list: rows of items, their data and messages, geometry,
// drawing and mouse. Items are drawn at their place inside the client
// rectangle and their models cached; an item whose place moves (scrolling)
// or whose contents change is drawn again, every other one only re-adds
// its cached models.
#include "engine/controls/ctllist.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/controls/ctlscroll.h"
#include "engine/gr/gr.h"

namespace {

constexpr unsigned SELECTION_LAYER = 4;
constexpr unsigned ITEM_LAYER = 6;
// Drawn and measured are kept apart because a change of selection alters a row's look but not its
// size; a change of contents clears both.
constexpr uint32_t ITEM_DRAWN = 0x1, ITEM_MEASURED = 0x2;
// Stands for no row or column. It is also read as the current selection by DeleteRow, GetFields
// and NotifyPoint, as a wildcard by InvalidateCells, and is passed as the text length where text
// is measured or drawn.
constexpr uint32_t LIST_NONE = 0xFFFFFFFFu;
constexpr uint32_t LIST_KEY_DOWN = 28, LIST_KEY_LEFT = 29, LIST_KEY_RIGHT = 30, LIST_KEY_UP = 31;
constexpr uint32_t SCROLL_DOCK_RIGHT = 0xa00, SCROLL_DOCK_LEFT = 0x900;
constexpr uint32_t LIST_MOUSE_FLAGS = 0x24;
constexpr uint32_t SEPARATOR_COLOR = 0xff000000, SEPARATOR_MATERIAL_FLAGS = 0x3e0;

uint32_t s_nextTextId;  // shared by every list; only grows

// One cell of a row, owned by the list through a raw pointer. FreeItem has to close its models
// before deleting it, as nothing here does so on destruction. The models outlive a draw and are
// reused until the cell is invalidated, changes place or goes out of sight.
struct Item {
    FramePoint pos{};
    FrameSize size{};
    float hitHeight = 0;
    uint32_t flags = 0;
    CArray<HGrModel> models;
    FramePoint drawnAt{};  // where the cached models were made
    uint32_t state = 0;
    uintptr_t param = 0;
    uint32_t color = 0;
    uint32_t textStyle = 0;
    // The fields given when the item was made or last set. Drawing and measuring look here to see
    // whether the item has its own text style and colour.
    uint32_t mask = 0;
    uint32_t textId = 0;
    std::u16string text;  // the coded text and its terminator, then the decoded one
    // Where the decoded text starts in text, or -1 while the answer is awaited. A coded text of
    // two characters takes three places with its terminator, so the decoded one starts at 3.
    int32_t offsetResolved = -1;
    std::vector<uint8_t> data;      // its capacity is fixed at creation
    std::vector<uint32_t> images;   // capacity likewise
    uint32_t imageCount = 0;

    // Null until the answer has come. The pointer goes into text, so it does not survive a change
    // of that string.
    const char16_t* Decoded() const {
        return offsetResolved < 0 ? nullptr : text.c_str() + offsetResolved;
    }
    void ReleaseModels() {
        for (HGrModel model : models)
            HandleClose(model);
        models.Clear();
    }
    // Clears the flags but leaves the models in place; RenderRow closes them when it next places
    // the item.
    void Invalidate() {
        flags &= ~(ITEM_DRAWN | ITEM_MEASURED);
    }
};

// Rows are vectors of owned items, and with a header row 0 is the header. Messages change the
// items and clear their flags, Layout works out the inner size and the page, Draw counts the rows
// that fit and places them, and the mouse code then finds cells by the positions Draw left behind.
// The parent may change the list inside a notification, which is why indexes are tested again
// after several of them.
struct ListControl : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    bool ownerDraw = false;
    uint32_t styles = 0;  // as of the message being handled
    // A size no layout has, so the first Layout counts as a change.
    FrameSize lastSize{-1, -1};
    // The space for the cells: the client size less borders, column gaps and, when shown, the
    // scroll bar.
    FrameSize dims{};
    HFrameImageList imageList = nullptr;
    // How many rows fit when counted from the end of the list, at least 1. It sets how far
    // ScrollTo may go.
    uint32_t pageRows = 1;
    // Counts data rows, leaving out the header; its index into rows is topRow + FirstData().
    uint32_t topRow = 0;
    std::vector<std::vector<Item*>> rows;
    float scrollWidth = 0;
    uint32_t selection = LIST_NONE;
    CtlListCell hovered{LIST_NONE, LIST_NONE};
    // The rows shown by the last draw, the header included. Zero means the positions are out of
    // date: HitTest then finds nothing and Select does not scroll.
    uint32_t visibleRows = 0;
    // The rows that may hold cached drawing: those of the last draw, or all
    // of them after rows were added, removed or moved.
    uint32_t drawnFirst = 0, drawnEnd = 0;
    // Fractions of dims.w that add up to 1, one for each column.
    std::vector<float> widths;

    // ---- basics

    bool Header() const { return styles & CTL_LIST_STYLE_HEADER; }
    bool Bottom() const { return styles & CTL_LIST_STYLE_ORIGIN_BOTTOM; }
    uint32_t FirstData() const { return Header() ? 1 : 0; }
    uint32_t Rows() const { return uint32_t(rows.size()); }
    bool IsItem(uint32_t index) const { return index < rows.size(); }
    // Reads the first cell for the whole row. A row without cells counts as disabled, and the
    // header is made disabled at creation, so neither can be selected or pressed.
    bool Disabled(uint32_t row) const {
        return rows[row].empty() || (rows[row][0]->state & CTL_LIST_STATE_DISABLED);
    }
    uint32_t Column(uint32_t column) const { return widths.size() == 1 ? 0 : column; }
    uint32_t Bar() const { return FrameGetChild(m_frameId, 0); }
    float FontHeight() const { return FrameGetFontHeight(m_frameId); }

    // Asks by a message to its own frame, so a procedure laid over the list can supply the values.
    // The record starts zeroed, so whatever is not filled in stays 0.
    CtlListMetrics Metrics() const {
        CtlListMetrics metrics{};
        FrameSendMsg(m_frameId, CTL_LIST_MSG_METRICS, nullptr, &metrics);
        return metrics;
    }

    template <class F>
    void ForEachItem(F&& f) {
        for (uint32_t r = 0; r < rows.size(); ++r)
            for (uint32_t c = 0; c < rows[r].size(); ++c)
                f(rows[r][c], r, c);
    }
    void RowsMoved() {
        drawnFirst = 0;
        drawnEnd = Rows();
    }
    // LIST_NONE fails the range test, so the caller may pass an empty selection. The measured size
    // is kept.
    void InvalidateRow(uint32_t row) {
        if (row < rows.size())
            for (Item* item : rows[row])
                item->flags &= ~ITEM_DRAWN;
    }
    void InvalidateAll() {
        ForEachItem([](Item* item, uint32_t, uint32_t) { item->Invalidate(); });
    }
    void Refresh() {
        FrameInvalidateSize(m_frameId);
        FrameInvalidate(m_frameId);
    }
    FramePoint ToParent(FramePoint point) const {
        return FrameTransformPoint(point, m_frameId, FrameGetParent(m_frameId));
    }

    // ---- texts

    void RequestDecode(Item* item) {
        // A fresh id for each request lets OnDecoded ignore an answer to a text that has since
        // been replaced.
        item->textId = ++s_nextTextId;
        FrameDecodeText(m_frameId, item->textId, item->text.c_str());
    }
    // The coded text, not asked for yet.
    static void StoreText(Item* item, const char16_t* coded) {
        // Null is stored as an empty text. The terminator pushed after it keeps the string from
        // being empty, so an empty string marks an item that was given no text.
        item->text.assign(coded ? coded : u"");
        item->text.push_back(0);
        item->offsetResolved = -1;
    }
    void SetText(Item* item, const char16_t* coded) {
        StoreText(item, coded);
        RequestDecode(item);
    }
    void OnDecoded(const FrameMsgDecodedText* decoded) {
        Item* found = nullptr;
        ForEachItem([&](Item* item, uint32_t, uint32_t) {
            if (!found && item->textId == decoded->tag && !item->text.empty())
                found = item;
        });
        if (!found || found->offsetResolved != -1)
            return;  // a text replaced since, or already answered
        // The offset is taken before the append, while size() is still the place just past the
        // coded text's terminator.
        found->offsetResolved = int32_t(found->text.size());
        found->text.append(decoded->text ? decoded->text : u"");
        found->text.push_back(0);
        found->Invalidate();
        Refresh();
    }
    void OnLanguage() {
        ForEachItem([&](Item* item, uint32_t, uint32_t) {
            if (item->text.empty())
                return;
            // Cuts off the old decoded text but keeps the coded one with its terminator to be
            // decoded again.
            if (item->offsetResolved >= 0)
                item->text.resize(size_t(item->offsetResolved));
            // Must precede the request: the answer can come within the call, and OnDecoded drops
            // it unless the offset is -1.
            item->offsetResolved = -1;
            item->Invalidate();
            RequestDecode(item);
        });
        Refresh();
    }

    // ---- items and rows

    Item* MakeItem(const CtlListItem* msg) {
        // The row must exist already and still have room for a cell, which is why AddRow inserts
        // an empty row first.
        ASSERT_TEXT(msg->index < rows.size(), "msg->index < m_rowArray.Count()");
        ASSERT_TEXT(!msg->imageCount || msg->images, "!imageCount || images");
        ASSERT_TEXT(!msg->dataBytes || msg->data, "!dataBytes || data");
        ASSERT_TEXT(rows[msg->index].size() < widths.size(),
                    "m_rowArray[msg->index].Count() < m_widths.Count()");
        auto* item = new Item;
        item->mask = msg->fieldMask;
        if (msg->fieldMask & CtlListItem::FIELD_IMAGES) {
            item->images.assign(msg->images, msg->images + msg->imageCount);
            item->imageCount = msg->imageCount;
        }
        if (msg->fieldMask & CtlListItem::FIELD_DATA) {
            auto* bytes = static_cast<const uint8_t*>(msg->data);
            item->data.assign(bytes, bytes + msg->dataBytes);
        }
        if (msg->fieldMask & CtlListItem::FIELD_STATE)
            item->state = msg->state;
        if (msg->fieldMask & CtlListItem::FIELD_PARAM)
            item->param = msg->param;
        if (msg->fieldMask & CtlListItem::FIELD_APPEARANCE) {
            item->color = msg->color;
            item->textStyle = msg->textStyle;
        }
        // Decoded once it is in its row (AddRow): a text the cache holds is
        // answered at once, and an answer for an item not in the rows yet
        // would be lost.
        if (msg->fieldMask & CtlListItem::FIELD_TEXT)
            StoreText(item, msg->text);
        return item;
    }

    void FreeItem(Item* item) {
        item->ReleaseModels();
        delete item;
    }

    void SetScrollRange() {
        // The range is inclusive: ten data rows give {0, 9}, and a list with no data rows gives
        // {0, 0}. With the origin at the bottom the position depends on the row count, so it is
        // sent again.
        uint32_t bar = Bar();
        uint32_t data = Rows() - FirstData();
        CtlScrollRange range{0, data ? data - 1 : 0};
        FrameSendMsg(bar, CTL_SCROLL_MSG_SET_RANGE, &range, nullptr);
        if (Bottom())
            SendScrollPos();
    }
    void SendScrollPos() {
        uint32_t pos = topRow;
        if (Bottom()) {
            // Turns the position round: 20 rows, a page of 5 and topRow 3 give 12. A list shorter
            // than a page would come out negative and is held at 0. The header needs no place in
            // the sum, as creation asserts that it is not combined with this style.
            int64_t mirrored = int64_t(Rows()) - pageRows - topRow;
            pos = uint32_t(std::max<int64_t>(0, mirrored));
        }
        CtlSendValue78(Bar(), pos);
    }

    uint32_t AddRow(CtlListItem* items) {
        ASSERT_TEXT(items, "msg");
        // The row goes in before the given index only with FIELD_INSERT and an index in range;
        // otherwise it is appended. The items array needs an entry for each column.
        uint32_t at = Rows();
        if ((items[0].fieldMask & CtlListItem::FIELD_INSERT) && items[0].index < Rows())
            at = items[0].index;
        ASSERT_TEXT(!(Header() && at == CTL_LIST_INDEX_HEADER) || rows.empty(),
                    "!(header && insert == CTL_LIST_INDEX_HEADER) || !m_rowArray.Count()");
        rows.insert(rows.begin() + at, std::vector<Item*>{});
        RowsMoved();
        for (uint32_t c = 0; c < widths.size(); ++c) {
            items[c].index = at;
            items[c].column = c;
            rows[at].push_back(MakeItem(&items[c]));
        }
        for (uint32_t c = 0; c < widths.size() && at < rows.size() && c < rows[at].size(); ++c)
            if (rows[at][c]->mask & CtlListItem::FIELD_TEXT)
                RequestDecode(rows[at][c]);
        hovered = {LIST_NONE, LIST_NONE};
        // Keeps the selection on the same row: inserting at 3 with row 3 selected makes it 4.
        if (selection != LIST_NONE && selection >= at)
            ++selection;
        Refresh();
        SetScrollRange();
        return at;
    }

    void DeleteRowItems(uint32_t index) {
        // The parent is told while the row is still there to be read.
        if (!rows[index].empty())
            FrameNotifyParent(m_frameId, CTL_LIST_NOTIFY_ROW_DELETED,
                              reinterpret_cast<void*>(uintptr_t(index)), nullptr);
        if (index >= rows.size())
            return;  // the parent changed the list inside the notification
        for (Item* item : rows[index])
            FreeItem(item);
        rows.erase(rows.begin() + index);
        RowsMoved();
    }

    void DeleteRow(uint32_t index) {
        if (index == LIST_NONE)
            index = selection;
        ASSERT_TEXT(!Header() || index != CTL_LIST_INDEX_HEADER,
                    "!header || index != CTL_LIST_INDEX_HEADER");
        // Also ends the call when the selection was meant and nothing is selected, as LIST_NONE is
        // out of range.
        if (index >= rows.size() || widths.empty())
            return;
        hovered = {LIST_NONE, LIST_NONE};
        DeleteRowItems(index);
        ScrollTo(topRow);
        if (selection != LIST_NONE && selection != index && selection > index) {
            --selection;
        } else if (selection == index) {
            // The nearest row that can be selected: the one that took its
            // place and those above it first, then those below.
            uint32_t found = LIST_NONE;
            // After the last of five rows goes, index 4 is out of range and the search starts at
            // 3. The loop below counts from start + 1 because r is lowered before its body runs,
            // so start itself is the first row tried.
            uint32_t start = std::min<uint32_t>(index, Rows() ? Rows() - 1 : 0);
            for (uint32_t r = start + 1; r-- > FirstData() && Rows();)
                if (!Disabled(r)) {
                    found = r;
                    break;
                }
            for (uint32_t r = start + 1; found == LIST_NONE && r < Rows(); ++r)
                if (!Disabled(r))
                    found = r;
            // The row found often has the deleted one's index; clearing the selection first makes
            // Select see a change.
            selection = LIST_NONE;
            Select(found, true);
        }
        // Set after Select, which needs the count to bring the new row into view. From here the
        // mouse finds no cell until the next draw.
        visibleRows = 0;
        Refresh();
        SetScrollRange();
    }

    void Clear() {
        // From the end, so deleting does not shift the rows still to come. The inner test covers a
        // parent that removes rows in the notification. A header stays.
        for (uint32_t r = Rows(); r-- > FirstData();)
            if (r < Rows())
                DeleteRowItems(r);
        selection = LIST_NONE;
        visibleRows = 0;
        hovered = {LIST_NONE, LIST_NONE};
        InvalidateAll();
        FrameRequestLayout(m_frameId);
        Refresh();
        CtlScrollRange range{0, 0};
        FrameSendMsg(Bar(), CTL_SCROLL_MSG_SET_RANGE, &range, nullptr);
        UpdatePageRows(Metrics());
    }

    void MoveRow(const CtlListMove* move) {
        ASSERT_TEXT(IsItem(move->srcIndex), "IsItem(msg.srcIndex)");
        ASSERT_TEXT(IsItem(move->dstIndex), "IsItem(msg.dstIndex)");
        if (Header()) {
            ASSERT_TEXT(move->srcIndex != CTL_LIST_INDEX_HEADER,
                        "msg.srcIndex != CTL_LIST_INDEX_HEADER");
            ASSERT_TEXT(move->dstIndex != CTL_LIST_INDEX_HEADER,
                        "msg.dstIndex != CTL_LIST_INDEX_HEADER");
        }
        // dst is the row's index after the move: in A B C D, moving 1 to 3 gives A C D B. Rows
        // between the two places shift by one, so a selection on C goes from 2 to 1.
        uint32_t src = move->srcIndex, dst = move->dstIndex;
        if (src == dst)
            return;
        std::vector<Item*> row = std::move(rows[src]);
        rows.erase(rows.begin() + src);
        rows.insert(rows.begin() + dst, std::move(row));
        RowsMoved();
        if (selection == src)
            selection = dst;
        else if (selection != LIST_NONE && src < dst && selection > src && selection <= dst)
            --selection;
        else if (selection != LIST_NONE && dst < src && selection >= dst && selection < src)
            ++selection;
        hovered = {LIST_NONE, LIST_NONE};
        InvalidateAll();  // every moved row draws at a new place
        FrameInvalidate(m_frameId);
    }

    void Select(uint32_t index, bool notify) {
        // With this style the call has no effect, not even a notification.
        if (styles & CTL_LIST_STYLE_NO_SELECT)
            return;
        ASSERT_TEXT(index == LIST_NONE || IsItem(index), "index == (unsigned)-1 || IsItem(index)");
        if (index != selection) {
            // Both rows draw again: the selected row's text has its own look.
            InvalidateRow(selection);
            if (index != LIST_NONE && Disabled(index))
                index = LIST_NONE;
            selection = index;
            InvalidateRow(selection);
            FrameInvalidate(m_frameId);
            // visibleRows includes the header, so topRow + visibleRows is the index just past the
            // last row shown. With a header, topRow 0 and 5 shown, selecting row 5 scrolls to 5 -
            // 5 + 1 = 1, which leaves it as the last row.
            if (selection != LIST_NONE && visibleRows) {
                uint32_t first = topRow + FirstData();
                if (selection < first)
                    ScrollTo(selection - FirstData());
                else if (selection >= topRow + visibleRows)
                    ScrollTo(selection - visibleRows + 1);
            }
        }
        // Sent even if the selection did not change, so pressing the selected row again tells the
        // parent.
        if (notify)
            FrameNotifyParent(m_frameId, CTL_LIST_NOTIFY_SELECT,
                              reinterpret_cast<void*>(uintptr_t(selection)), nullptr);
    }

    void OnKey(uint32_t key) {
        bool forward = key == LIST_KEY_DOWN || key == LIST_KEY_RIGHT;
        if (!forward && key != LIST_KEY_UP && key != LIST_KEY_LEFT)
            return;
        uint32_t found = LIST_NONE;
        if (forward) {
            for (uint32_t r = selection == LIST_NONE ? 0 : selection + 1; r < Rows(); ++r)
                if (!Disabled(r)) {
                    found = r;
                    break;
                }
        } else {
            for (uint32_t r = selection == LIST_NONE ? Rows() : selection; r-- > 0;)
                if (!Disabled(r)) {
                    found = r;
                    break;
                }
        }
        // At either end the current row is selected again, which changes nothing but still
        // notifies.
        Select(found == LIST_NONE ? selection : found, true);
    }

    void InvalidateCells(const CtlListCell* cell) {
        uint32_t column = cell->column == LIST_NONE ? LIST_NONE : Column(cell->column);
        ForEachItem([&](Item* item, uint32_t r, uint32_t c) {
            if ((cell->row == LIST_NONE || cell->row == r) && (column == LIST_NONE || column == c))
                item->Invalidate();
        });
        Refresh();
    }

    bool Matches(const Item* item, const CtlListItem* msg) const {
        uint32_t mask = msg->fieldMask;
        if (mask & CtlListItem::FIELD_TEXT) {
            // Compares the coded text, up to its first terminator. An item whose decoded text has
            // not come yet does not match.
            if (item->offsetResolved < 0 || !msg->text ||
                std::u16string_view(item->text.c_str()) != std::u16string_view(msg->text))
                return false;
        }
        if ((mask & CtlListItem::FIELD_STATE) && item->state != msg->state)
            return false;
        if (mask & CtlListItem::FIELD_IMAGES) {
            // A shorter list in the message matches as a prefix: {1, 2} matches an item with {1,
            // 2, 3}. The data bytes below compare the same way.
            if (msg->imageCount > item->imageCount ||
                (msg->imageCount &&
                 std::memcmp(item->images.data(), msg->images, msg->imageCount * 4)))
                return false;
        }
        if (mask & CtlListItem::FIELD_DATA) {
            if (msg->dataBytes > item->data.size() ||
                (msg->dataBytes && std::memcmp(item->data.data(), msg->data, msg->dataBytes)))
                return false;
        }
        if ((mask & CtlListItem::FIELD_PARAM) && item->param != msg->param)
            return false;
        if ((mask & CtlListItem::FIELD_APPEARANCE) &&
            (item->textStyle != msg->textStyle || item->color != msg->color))
            return false;
        return true;
    }

    void FindRow(CtlListItem* msg) {
        msg->index = LIST_NONE;
        uint32_t column = Column(msg->column);
        ASSERT_TEXT(column < widths.size(), "column < m_widths.Count()");
        for (uint32_t r = FirstData(); r < Rows(); ++r)
            if (column < rows[r].size() && Matches(rows[r][column], msg)) {
                msg->index = r;
                return;
            }
    }

    Item* FieldItem(uint32_t row, uint32_t column) {
        ASSERT_TEXT(row < rows.size(), "field.row < m_rowArray.Count()");
        ASSERT_TEXT(column < widths.size(), "field.column < m_widths.Count()");
        return column < rows[row].size() ? rows[row][column] : nullptr;
    }

    void GetFields(CtlListItem* msg) {
        if (!msg->fieldMask)
            return;
        if (msg->index == LIST_NONE)
            msg->index = selection;
        if (msg->index >= Rows()) {
            msg->index = LIST_NONE;
            return;
        }
        Item* item = FieldItem(msg->index, Column(msg->column));
        if (!item)
            return;
        uint32_t mask = msg->fieldMask;
        if ((mask & CtlListItem::FIELD_TEXT) && msg->text && msg->textChars) {
            const char16_t* decoded = item->Decoded();
            // One place is kept for the terminator: with room for 4 characters, "Hello" comes back
            // as "Hel". A text not decoded yet reads as empty.
            size_t n = decoded ? std::char_traits<char16_t>::length(decoded) : 0;
            n = std::min<size_t>(n, msg->textChars - 1);
            if (n)
                std::memcpy(msg->text, decoded, n * sizeof(char16_t));
            msg->text[n] = 0;
        }
        if (mask & CtlListItem::FIELD_STATE)
            msg->state = item->state;
        if (mask & CtlListItem::FIELD_PARAM)
            msg->param = item->param;
        if (mask & CtlListItem::FIELD_APPEARANCE) {
            msg->color = item->color;
            msg->textStyle = item->textStyle;
        }
        if (mask & CtlListItem::FIELD_IMAGES) {
            uint32_t n = std::min(msg->imageCount, item->imageCount);
            if (n && msg->images)
                std::memcpy(msg->images, item->images.data(), n * 4);
            // Tells the caller how many of the wanted images the item has, also when no array was
            // given.
            msg->imageCount = n;
        }
        if (mask & CtlListItem::FIELD_DATA) {
            size_t n = std::min<size_t>(msg->dataBytes, item->data.size());
            if (n && msg->data)
                std::memcpy(msg->data, item->data.data(), n);
        }
    }

    void SetFields(const CtlListItem* msg) {
        if (!msg->fieldMask)
            return;
        ASSERT_TEXT(msg->index < Rows(), "msg.index < m_rowArray.Count()");
        Item* item = FieldItem(msg->index, Column(msg->column));
        if (!item)
            return;
        uint32_t mask = msg->fieldMask;
        // Checked before the first write, so a failed check leaves the item as it was. The new
        // contents may be shorter than those made at creation but not longer; the rest then keeps
        // its old values.
        if (mask & CtlListItem::FIELD_IMAGES) {
            ASSERT_TEXT(!msg->imageCount || msg->images, "!imageCount || images");
            ASSERT_TEXT(msg->imageCount <= item->imageCount, "msg.imageCount <= ptr->imageCount");
        }
        if (mask & CtlListItem::FIELD_DATA) {
            ASSERT_TEXT(!msg->dataBytes || msg->data, "!dataBytes || data");
            ASSERT_TEXT(msg->dataBytes <= item->data.size(), "msg.dataBytes <= ptr->dataBytes");
        }
        // Replaces the earlier mask, so the item's own style and colour are used while drawing
        // only if this call sets them.
        item->mask = mask;
        if (mask & CtlListItem::FIELD_TEXT) {
            SetText(item, msg->text);
            FrameInvalidateSize(m_frameId);
        }
        if (mask & CtlListItem::FIELD_STATE)
            item->state = msg->state;
        if ((mask & CtlListItem::FIELD_IMAGES) && msg->imageCount)
            std::memcpy(item->images.data(), msg->images, msg->imageCount * 4);
        if ((mask & CtlListItem::FIELD_DATA) && msg->dataBytes)
            std::memcpy(item->data.data(), msg->data, msg->dataBytes);
        if (mask & CtlListItem::FIELD_PARAM)
            item->param = msg->param;
        if (mask & CtlListItem::FIELD_APPEARANCE) {
            item->color = msg->color;
            item->textStyle = msg->textStyle;
        }
        item->Invalidate();
        FrameInvalidate(m_frameId);
    }

    // ---- geometry

    FrameSize MeasureItem(uint32_t row, uint32_t column, float maxW, float maxH) {
        Item* item = rows[row][column];
        // The owner writes into size through the record; if it does not, the item measures 0 by 0.
        if (ownerDraw) {
            FrameSize size{0, 0};
            CtlListNotifyMeasureItem record{row, column, maxW, maxH, &size};
            FrameNotifyParent(m_frameId, CTL_LIST_NOTIFY_MEASURE_ITEM, &record, nullptr);
            return size;
        }
        const char16_t* decoded = item->Decoded();
        if (!decoded)
            return {0, 3};  // a separator
        // Images stand before the text in squares of one font height: two images at height 12
        // shift it by 24. DrawItem applies the same indent, so the text gets the width it was
        // measured for.
        float indent = float(item->imageCount) * FontHeight();
        FrameRectF rect{indent, 0, std::max(indent, maxW), maxH};
        uint32_t flags = (item->state & CTL_LIST_STATE_SINGLE_LINE) ? uint32_t(FRAME_TEXT_SINGLE_LINE) : 0u;
        int32_t style = (item->mask & CtlListItem::FIELD_APPEARANCE) ? int32_t(item->textStyle)
                                                                     : FRAME_TEXT_STYLE_DEFAULT;
        FrameSize size = FrameMeasureText(m_frameId, decoded, LIST_NONE, &rect, flags, style, 0, nullptr);
        size.w += indent;
        size.h = std::max(size.h, FontHeight());
        return size;
    }

    float MeasureRow(uint32_t row, const CtlListMetrics& m) {
        // Measures just the cells without ITEM_MEASURED, then gives the whole row the height of
        // its tallest cell, so callers can read the height from cell 0.
        float height = 0;
        for (uint32_t c = 0; c < rows[row].size(); ++c) {
            Item* item = rows[row][c];
            if (!(item->flags & ITEM_MEASURED)) {
                item->size = MeasureItem(row, c, widths[c] * dims.w, dims.h);
                item->flags |= ITEM_MEASURED;
                if (row >= rows.size())
                    return 0;  // an owner changed the list while measuring
            }
            height = std::max(height, item->size.h);
        }
        for (Item* item : rows[row]) {
            item->size.h = height;
            // The gap above a row counts as part of it for the mouse, so no strip between rows is
            // dead.
            item->hitHeight = height + (row ? m.rowSpacing : 0);
        }
        return height;
    }

    void UpdatePageRows(const CtlListMetrics& m) {
        // Walks up from the last row, as the last page must be full when scrolled to the end. At
        // height 100, without a header, rows of 20 and gaps of 5 give the sums 20, 45, 70, 95 and
        // then 120, so a page is 4.
        float sum = Header() && !rows.empty() ? MeasureRow(0, m) : 0;
        uint32_t count = 0;
        for (uint32_t r = Rows(); r-- > FirstData();) {
            float next = sum + MeasureRow(r, m) + (count ? m.rowSpacing : 0);
            if (next > dims.h + 0.00001f)
                break;
            sum = next;
            ++count;
        }
        // At least one, so a row taller than the list can still be scrolled to.
        count = std::max<uint32_t>(count, 1);
        if (count != pageRows) {
            pageRows = count;
            CtlSendValue77(Bar(), pageRows);
        }
    }

    void ScrollTo(int64_t row) {
        // Ten rows and a page of 4 give 6. A short list makes this negative, and the outer max
        // then brings the row to 0, so callers may pass values beyond either end.
        int64_t largest = int64_t(Rows()) - pageRows - FirstData();
        row = std::max<int64_t>(0, std::min(row, largest));
        if (uint32_t(row) == topRow)
            return;
        topRow = uint32_t(row);
        visibleRows = 0;
        FrameInvalidate(m_frameId);
        SendScrollPos();
    }

    void Layout(float width, float height) {
        bool changed = false;
        if (width != lastSize.w || height != lastSize.h) {
            InvalidateAll();
            changed = true;
        }
        lastSize = {width, height};
        CtlListMetrics m = Metrics();
        FrameSize before = dims;
        // Worked out first as if there were no scroll bar; its width comes off below once it is
        // known to be needed.
        dims.w = width - (m.leftBorder + m.rightBorder + float(widths.size()) * m.columnSpacing);
        dims.h = height - (m.topBorder + m.bottomBorder);
        UpdatePageRows(m);
        uint32_t bar = Bar();
        // The bar's range is inclusive, so {0, 9} counts as 10.
        uint32_t min = 0, max = 0;
        CtlQueryPair74(bar, &min, &max);
        bool show = (styles & CTL_LIST_STYLE_SCROLL_ALWAYS) ||
                    CtlQueryValue72(bar) < uint64_t(max) - min + 1;
        FrameShow(bar, show);
        if (show) {
            scrollWidth = FrameCalcSize(bar, {width, height}).w + 0.25f * FontHeight();
            // The narrower cells can wrap text into more lines, so the sizes are dropped and the
            // page counted again. If the bar was there last time, before has its width taken off
            // too, so an unchanged list keeps its sizes.
            dims.w -= scrollWidth;
            if (dims.w != before.w || dims.h != before.h) {
                InvalidateAll();
                changed = true;
            }
            UpdatePageRows(m);
        } else {
            scrollWidth = 0;
        }
        // A longer page lowers the last allowed top row, so the old one is clamped again.
        ScrollTo(topRow);
        SendScrollPos();
        if (changed)
            FrameInvalidate(m_frameId);
    }

    void Measure(const FrameMsgMeasure* msg) {
        // Measures anew without touching the cached sizes, since the offered width need not be the
        // laid-out one. Rows are added until one no longer fits: with rows of 20, gaps of 5 and 50
        // available the answer is 45 plus borders.
        CtlListMetrics m = Metrics();
        float gaps = m.columnSpacing * float(widths.empty() ? 0 : widths.size() - 1);
        float innerW = msg->availWidth - (m.leftBorder + m.rightBorder) - gaps;
        float innerH = msg->availHeight - (m.topBorder + m.bottomBorder);
        float width = 0, height = 0;
        for (uint32_t r = 0; r < rows.size(); ++r) {
            float rowW = 0, rowH = 0;
            for (uint32_t c = 0; c < rows[r].size(); ++c) {
                FrameSize size = MeasureItem(r, c, widths[c] * innerW, innerH);
                if (r >= rows.size())
                    return;
                rowW += size.w;
                rowH = std::max(rowH, size.h);
            }
            bool firstShown = r == 0 || (Header() && r == 1);
            float next = height + rowH + (firstShown ? 0 : m.rowSpacing);
            if (next > innerH + 0.00001f)
                break;
            height = next;
            width = std::max(width, rowW);
        }
        msg->size->w = width + gaps + m.leftBorder + m.rightBorder;
        msg->size->h = height + m.topBorder + m.bottomBorder;
    }

    // ---- drawing

    void DrawItem(uint32_t row, uint32_t column, Item* item, const FrameRectF& cell) {
        uint32_t id = m_frameId;
        // Models kept from an earlier draw are added again and the work ends here. RenderRow has
        // already closed them if the item changed or moved.
        if (item->models.Count()) {
            FrameContentSetModels(id, item->models.Count(), item->models.Ptr(), ITEM_LAYER);
            return;
        }
        if (ownerDraw) {
            // The cell is given with its corner at 0, 0 and its place separately. Models the owner
            // adds to the array become the item's and are closed with it; with none added, the
            // owner is asked again at the next draw.
            CtlListNotifyDrawItem record{row, column, {0, 0, cell.x1 - cell.x0, cell.y1 - cell.y0},
                                         item->pos, &item->models};
            FrameNotifyParent(id, CTL_LIST_NOTIFY_DRAW_ITEM, &record, nullptr);
            if (item->models.Count())
                FrameContentSetModels(id, item->models.Count(), item->models.Ptr(), ITEM_LAYER);
            return;
        }
        const char16_t* decoded = item->Decoded();
        if (!decoded) {
            HGrMaterial material =
                GrMaterialCreateSolidColorFlags(SEPARATOR_COLOR, SEPARATOR_MATERIAL_FLAGS, 0);
            // One unit high in the middle of the 3 that MeasureItem gives a separator. A text
            // still being decoded looks like this too.
            FrameRectF line{cell.x0, cell.y0 + 1, cell.x1, cell.y0 + 2};
            HGrModel model = nullptr;
            FrameContentAddMaterial(id, &line, material, {0, 0}, {1, 1}, ITEM_LAYER, &model);
            HandleClose(material);
            if (model)
                item->models.Add(model);
            return;
        }
        float font = FontHeight();
        FrameRectF rect = cell;
        rect.x0 += float(item->imageCount) * font;
        uint32_t flags = (item->state & CTL_LIST_STATE_SINGLE_LINE) ? uint32_t(FRAME_TEXT_SINGLE_LINE) : 0u;
        if (item->mask & CtlListItem::FIELD_APPEARANCE) {
            FrameSetText(id, decoded, LIST_NONE, &rect, flags, int32_t(item->textStyle), 0, item->color,
                         nullptr, &item->models, ITEM_LAYER);
        } else {
            // Sent to the list's own frame so a procedure laid over it can draw the text its own
            // way; OnMsg has the plain drawing. Selection goes before disabled, and since the look
            // is cached, Select invalidates both rows.
            uint32_t msgId = row == selection ? CTL_LIST_MSG_DRAW_TEXT_SELECTED
                             : (item->state & CTL_LIST_STATE_DISABLED) ? CTL_LIST_MSG_DRAW_TEXT_DISABLED
                                                                       : CTL_LIST_MSG_DRAW_TEXT;
            FrameTextRecord record{decoded, LIST_NONE, rect, flags, 0, nullptr, &item->models};
            FrameSendMsg(id, msgId, &record, nullptr);
        }
        float width = cell.x1 - cell.x0, height = cell.y1 - cell.y0;
        for (uint32_t i = 0; i < item->imageCount && imageList; ++i) {
            // Stops before an image that would not fit whole: at font height 12 and width 30 two
            // boxes end at 24, and the third would end at 36.
            if (float(i + 1) * font > width)
                break;
            FrameRectF box{cell.x0 + float(i) * font, cell.y0 + height - font,
                           cell.x0 + float(i + 1) * font, cell.y0 + height};
            HGrModel model = nullptr;
            FrameContentAddImage(id, &box, imageList, item->images[i], ITEM_LAYER, &model);
            if (model)
                item->models.Add(model);
        }
    }

    void RenderRow(uint32_t index, float offset, float height, const CtlListMetrics& m) {
        float x = m.leftBorder + ((styles & CTL_LIST_STYLE_SCROLL_LEFT) ? scrollWidth : 0);
        // offset runs from the top edge, while y is the row's bottom edge and grows upward: in a
        // height of 100, offset 25 and height 20 give 55 plus the border. With the origin at the
        // bottom offset already points up.
        float y = (Bottom() ? offset : dims.h - offset - height) + m.bottomBorder;
        for (uint32_t c = 0; c < rows[index].size(); ++c) {
            Item* item = rows[index][c];
            item->pos = FrameSnapPoint({x, y});
            float cellW = widths[c] * dims.w;
            x += cellW + m.columnSpacing;
            if (!(item->flags & ITEM_DRAWN) || item->drawnAt.x != item->pos.x ||
                item->drawnAt.y != item->pos.y)
                item->ReleaseModels();
            // Set before drawing, so an owner that invalidates the item during the draw is not
            // overruled.
            item->flags |= ITEM_DRAWN;
            item->drawnAt = item->pos;
            DrawItem(index, c, item, {item->pos.x, item->pos.y, item->pos.x + cellW,
                                      item->pos.y + height});
        }
    }

    void Draw(const FrameMsgRebuild* rebuild) {
        CtlListMetrics m = Metrics();
        if (std::fabs(rebuild->height - dims.h - m.bottomBorder - m.topBorder) >= 0.001f)
            Layout(rebuild->width, rebuild->height);  // drawn before its layout caught up
        if (!(rebuild->layers & (1u << ITEM_LAYER)))
            return;
        // A quarter unit of tolerance, so rounding does not drop the last row.
        float limit = dims.h + 0.25f;
        uint32_t first = topRow + FirstData();
        float used = 0;
        uint32_t visible = 0;
        bool headerFits = true;
        if (Header() && !rows.empty()) {
            used = MeasureRow(0, m);
            // If not even the header fits, visible stays 0 and no row is drawn.
            headerFits = used <= limit;
            if (headerFits)
                visible = 1;
        }
        for (uint32_t r = first; headerFits && r < rows.size(); ++r) {
            float next = used + MeasureRow(r, m) + (r > first ? m.rowSpacing : 0);
            if (next > limit)
                break;
            used = next;
            ++visible;
        }
        visibleRows = visible;
        uint32_t dataShown = visible - (Header() && visible ? 1 : 0);
        // Only rows drawn before can hold models: a long list costs nothing
        // for the rows that stay out of sight.
        for (uint32_t r = std::max(drawnFirst, FirstData()); r < std::min(drawnEnd, Rows()); ++r)
            if (r < first || r >= first + dataShown)
                for (Item* item : rows[r]) {
                    item->ReleaseModels();
                    item->flags &= ~ITEM_DRAWN;
                }
        drawnFirst = first;
        drawnEnd = first + dataShown;
        float offset = 0;
        if (Header() && visible) {
            float h = rows[0].empty() ? 0 : rows[0][0]->size.h;
            RenderRow(0, 0, h, m);
            offset = h;
        }
        for (uint32_t r = first; r < first + dataShown; ++r) {
            if (r > first)
                offset += m.rowSpacing;
            float h = rows[r].empty() ? 0 : rows[r][0]->size.h;
            RenderRow(r, offset, h, m);
            offset += h;
        }
        // Comes after the rows because it takes its place from the position RenderRow has just
        // set. The bar is dims.w wide, so it reaches past the first cell into the other columns.
        if (selection != LIST_NONE && selection >= first && selection < first + dataShown &&
            !rows[selection].empty() && (rebuild->layers & (1u << SELECTION_LAYER))) {
            const Item* item = rows[selection][0];
            FrameRectF bar{item->pos.x, item->pos.y, item->pos.x + dims.w,
                           item->pos.y + item->size.h};
            FrameSendDrawMsg(m_frameId, 1, 0, &bar, SELECTION_LAYER, nullptr);
        }
    }

    // ---- mouse

    CtlListCell HitTest(FramePoint point) {
        if (!visibleRows)
            return {LIST_NONE, LIST_NONE};
        if (Rows() < topRow + visibleRows) {
            // Rows went away since the last draw; it will be found again.
            std::string path;
            // Builds the path from the outermost frame down by putting each parent's code in
            // front, such as ",0,3,1".
            for (uint32_t id = m_frameId; id; id = FrameGetParent(id))
                path = "," + std::to_string(int32_t(FrameGetCode(id))) + path;
            LogMsg(2, "Field out of bounds %s", path.c_str());
            return {LIST_NONE, LIST_NONE};
        }
        auto inside = [&](uint32_t r) -> uint32_t {
            for (uint32_t c = 0; c < rows[r].size(); ++c) {
                const Item* item = rows[r][c];
                // The near edges count and the far ones do not, so a point on the border of two
                // cells belongs to one of them.
                if (item->pos.x <= point.x && point.x < item->pos.x + widths[c] * dims.w &&
                    item->pos.y <= point.y && point.y < item->pos.y + item->hitHeight)
                    return c;
            }
            return LIST_NONE;
        };
        // Asked first: the row below the header has the gap in its hitHeight although no gap is
        // drawn there, so it reaches into the header.
        if (Header()) {
            uint32_t c = inside(0);
            if (c != LIST_NONE)
                return {0, c};
        }
        uint32_t first = topRow + FirstData();
        uint32_t last = std::min<uint32_t>(Rows(), topRow + visibleRows);
        for (uint32_t r = first; r < last; ++r) {
            uint32_t c = inside(r);
            if (c != LIST_NONE)
                return {r, c};
        }
        return {LIST_NONE, LIST_NONE};
    }

    FramePoint Relative(CtlListCell cell, FramePoint point) const {
        const Item* item = rows[cell.row][cell.column];
        return {point.x - item->pos.x, point.y - item->pos.y};
    }

    void SetHover(CtlListCell cell, FramePoint point) {
        if (cell.row == hovered.row && cell.column == hovered.column)
            return;
        FramePoint parent = ToParent(point);
        auto notify = [&](uint32_t id, CtlListCell at) {
            // The cell left may have gone with its row, and the first notification may change the
            // list before the second, so each call tests again.
            if (at.row == LIST_NONE || at.row >= rows.size() || at.column >= rows[at.row].size())
                return;
            CtlListNotifyHover record{at.row, at.column, rows[at.row][at.column]->param, parent,
                                      Relative(at, point)};
            FrameNotifyParent(m_frameId, id, &record, nullptr);
        };
        CtlListCell left = hovered;
        // Stored before the parent is told, so a nested mouse message compares with the new cell.
        hovered = cell;
        notify(CTL_LIST_NOTIFY_UNHOVER, left);
        notify(CTL_LIST_NOTIFY_HOVER, cell);
    }

    void OnPress(const FrameMsgMouse* mouse) {
        FramePoint point{mouse->x, mouse->y};
        CtlListCell hit = HitTest(point);
        if (hit.row == LIST_NONE || Disabled(hit.row))
            return;
        Select(hit.row, true);
        if (hit.row >= rows.size() || hit.column >= rows[hit.row].size())
            return;  // the parent changed the list
        FramePoint parent = ToParent(point);
        if (mouse->button == 0 && mouse->doubleClick) {
            CtlListNotifyClick record{hit.row, hit.column, parent};
            FrameNotifyParent(m_frameId, CTL_LIST_NOTIFY_DOUBLE_CLICK, &record, nullptr);
        } else if (mouse->buttonState == 1) {
            const Item* item = rows[hit.row][hit.column];
            CtlListNotifyPress record{hit.row,     hit.column,        item->param,
                                      parent,      Relative(hit, point),
                                      widths[hit.column] * dims.w, item->hitHeight,
                                      mouse->buttonState, mouse->modifiers};
            FrameNotifyParent(m_frameId, CTL_LIST_NOTIFY_PRESS, &record, nullptr);
        }
    }

    void NotifyMouse(uint32_t notifyId, const void* record) {
        auto* at = static_cast<const FramePoint*>(record);  // every drag record starts with x, y
        FramePoint point = *at;
        CtlListCell hit = HitTest(point);
        // Off the cells the notification still goes out, with row LIST_NONE and zero for the
        // item's value and offset; the parent learns of a drag over empty space.
        CtlListNotifyDrag drag{hit.row, 0, ToParent(point), record, {0, 0}};
        if (hit.row != LIST_NONE) {
            drag.param = rows[hit.row][hit.column]->param;
            drag.relative = Relative(hit, point);
        }
        FrameNotifyParent(m_frameId, notifyId, &drag, nullptr);
    }

    void NotifyPoint(uint32_t notifyId, const CtlListPoint* msg) {
        uint32_t row = msg->row == LIST_NONE ? selection : msg->row;
        if (row >= Rows())
            return;
        CtlListNotifyClick record{row, msg->column, ToParent({msg->x, msg->y})};
        FrameNotifyParent(m_frameId, notifyId, &record, nullptr);
    }

    void OnScrollNotify(const FrameMsgNotify* notify) {
        // With the origin at the bottom the bar runs against the rows, so each move is turned
        // round.
        int64_t step = Bottom() ? -1 : 1;
        int64_t top = topRow;
        switch (notify->notifyId) {
        case CTL_SCROLL_NOTIFY_STEP_FORWARD: ScrollTo(top + step); break;
        case CTL_SCROLL_NOTIFY_STEP_BACK: ScrollTo(top - step); break;
        case CTL_SCROLL_NOTIFY_PAGE_FORWARD: ScrollTo(top + step * (int64_t(visibleRows) - 1)); break;
        case CTL_SCROLL_NOTIFY_PAGE_BACK: ScrollTo(top - step * (int64_t(visibleRows) + 1)); break;
        case CTL_SCROLL_NOTIFY_POSITION: {
            auto value = int64_t(reinterpret_cast<uintptr_t>(notify->data));
            // Undoes the mirroring of SendScrollPos: 20 rows, 5 of them visible and a value of 12
            // give 3.
            ScrollTo(Bottom() ? int64_t(Rows()) - visibleRows - value : value);
            break;
        }
        default: break;
        }
    }

    // ---- creation

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        uint32_t id = hdr->frameId;
        styles = hdr->styles;
        ownerDraw = styles & CTL_LIST_STYLE_OWNER_DRAW;
        FrameSetMouseFlags(id, LIST_MOUSE_FLAGS, 0);
        FrameRegisterMsg(id, FRAME_MSG_LANGUAGE);
        uint32_t bar = FrameCreate(id, 0, 0, CtlScrollProc, nullptr);
        // UpdatePageRows writes to the bar only when the page changes, so the initial 1 has to be
        // sent here.
        CtlSendValue77(bar, pageRows);
        FrameAddLayoutItem(id, 0,
                           (styles & CTL_LIST_STYLE_SCROLL_LEFT) ? SCROLL_DOCK_LEFT
                                                                  : SCROLL_DOCK_RIGHT,
                           -1);
        auto* create = static_cast<const CtlListCreateRecord*>(createParam);
        ASSERT_TEXT(widths.empty(), "!m_widths.Count()");
        if (create) {
            ASSERT_TEXT(create->columns, "create->columns");
            // Widths are read for all columns but the last, which takes what is left: 0.3 and 0.2
            // leave 0.5. Without a record there is one column of full width.
            float remaining = 1.0f;
            for (uint32_t c = 0; c + 1 < create->columns; ++c) {
                float width = create->widths[c];
                ASSERT_TEXT(width > -1.1920929e-7f, "colWidth > -FLT_EPSILON");
                ASSERT_TEXT(width <= remaining, "colWidth <= remainingWidth");
                widths.push_back(width);
                remaining -= width;
            }
            widths.push_back(remaining);
        } else {
            widths.push_back(1.0f);
        }
        if (Header()) {
            ASSERT_TEXT(!Bottom(), "!(styles & CTL_LIST_STYLE_ORIGIN_BOTTOM)");
            ASSERT_TEXT(create && create->headerItems, "create->headerItems");
            // A copy, as AddRow writes the index and column into the items it gets and the fields
            // below are changed too.
            std::vector<CtlListItem> header(create->headerItems,
                                            create->headerItems + widths.size());
            for (CtlListItem& item : header) {
                item.fieldMask |= CtlListItem::FIELD_INSERT;
                item.index = 0;
                // The caller's state counts only if its flag was set; either way the row becomes
                // disabled, which keeps keys, presses and Select off it.
                item.state = (item.fieldMask & CtlListItem::FIELD_STATE)
                                 ? item.state | CTL_LIST_STATE_DISABLED
                                 : CTL_LIST_STATE_DISABLED;
                item.fieldMask |= CtlListItem::FIELD_STATE;
            }
            AddRow(header.data());
        }
        UpdatePageRows(Metrics());
    }

    void OnDestroy(const CtlMsgHdr*) {
        for (auto& row : rows)
            for (Item* item : row)
                FreeItem(item);
        rows.clear();
        HandleCloseSafe(imageList);
        imageList = nullptr;
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        styles = hdr->styles;
        uintptr_t value = reinterpret_cast<uintptr_t>(msg);
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND:
            Draw(static_cast<const FrameMsgRebuild*>(msg));
            break;
        case FRAME_MSG_CREATED:
            if (FrameProc skin = Metrics().scrollSkin)
                FrameSubclass(Bar(), skin, 0);
            break;
        case FRAME_MSG_KEY_DOWN:
            OnKey(static_cast<const FrameMsgKey*>(msg)->key);
            break;
        case FRAME_MSG_MOUSE_DOWN:
            OnPress(static_cast<const FrameMsgMouse*>(msg));
            break;
        case FRAME_MSG_MOUSE_OVER:
            if (!value)  // left
                SetHover({LIST_NONE, LIST_NONE}, {0, 0});
            break;
        case FRAME_MSG_DRAG_END: NotifyMouse(CTL_LIST_NOTIFY_DRAG_END, msg); break;
        case FRAME_MSG_DRAG_MOVE: NotifyMouse(CTL_LIST_NOTIFY_DRAG_MOVE, msg); break;
        case FRAME_MSG_DROP: NotifyMouse(CTL_LIST_NOTIFY_DROP, msg); break;
        case FRAME_MSG_DRAG_QUERY: NotifyMouse(CTL_LIST_NOTIFY_DRAG_QUERY, msg); break;
        case FRAME_MSG_MOUSE_MOVE: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (!mouse->buttonState)
                SetHover(HitTest({mouse->x, mouse->y}), {mouse->x, mouse->y});
            break;
        }
        case FRAME_MSG_MOUSE_UP: {
            auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            // The click is reported for the selected row, wherever the button was released, and
            // goes through the list's own message so it can be caught on the way.
            if (selection != LIST_NONE && (mouse->button == 0 || mouse->button == 2)) {
                CtlListPoint point{selection, 0, mouse->x, mouse->y};
                FrameSendMsg(m_frameId, mouse->button == 0 ? CTL_LIST_MSG_CLICK
                                                           : CTL_LIST_MSG_RIGHT_CLICK,
                             &point, nullptr);
            }
            break;
        }
        case FRAME_MSG_MOUSE_WHEEL: {
            auto delta = int32_t(static_cast<const FrameMsgMouse*>(msg)->button);
            // One row for a wheel message whatever its size. A positive delta goes to lower row
            // indexes, or to higher ones with the origin at the bottom.
            int64_t step = (delta > 0) != Bottom() ? -1 : 1;
            ScrollTo(int64_t(topRow) + step);
            break;
        }
        case FRAME_MSG_CHILD_NOTIFY: {
            auto* notify = static_cast<const FrameMsgNotify*>(msg);
            if (notify->childCode == 0 && notify->childId == Bar())
                OnScrollNotify(notify);
            break;
        }
        case FRAME_MSG_RECT_CHANGED: {
            auto* rect = static_cast<const FrameMsgRectChanged*>(msg);
            Layout(rect->clientWidth, rect->clientHeight);
            break;
        }
        case FRAME_MSG_MEASURE:
            Measure(static_cast<const FrameMsgMeasure*>(msg));
            break;
        case FRAME_MSG_TEXT_STYLE:
            InvalidateAll();
            FrameRequestLayout(m_frameId);
            Refresh();
            break;
        case FRAME_MSG_DECODED_TEXT:
            OnDecoded(static_cast<const FrameMsgDecodedText*>(msg));
            break;
        case FRAME_MSG_LANGUAGE:
            OnLanguage();
            break;
        case CTL_LIST_MSG_ADD_ROW:
            AddRow(static_cast<CtlListItem*>(msg));
            break;
        case CTL_LIST_MSG_CLEAR:
            Clear();
            break;
        case CTL_LIST_MSG_DELETE_ROW:
            DeleteRow(uint32_t(value));
            break;
        case CTL_LIST_MSG_INVALIDATE:
            InvalidateCells(static_cast<const CtlListCell*>(msg));
            break;
        case CTL_LIST_MSG_FIND_ROW:
            FindRow(static_cast<CtlListItem*>(msg));
            break;
        case CTL_LIST_MSG_HIT_TEST: {
            auto* hit = static_cast<const CtlListHit*>(msg);
            CtlListCell cell = HitTest({hit->x, hit->y});
            if (hit->row)
                *hit->row = cell.row;
            if (hit->column)
                *hit->column = cell.column;
            break;
        }
        case CTL_LIST_MSG_GET_FIELDS:
            GetFields(static_cast<CtlListItem*>(msg));
            break;
        case CTL_LIST_MSG_GET_ROWS:
            *static_cast<uintptr_t*>(out) = Rows();
            break;
        case CTL_LIST_MSG_GET_TOP_ROW:
            *static_cast<uintptr_t*>(out) = topRow;
            break;
        // LIST_NONE is widened by hand: copied as it is, it would arrive as 0xFFFFFFFF where a
        // word has 64 bits, not as -1.
        case CTL_LIST_MSG_GET_SELECTION:
            *static_cast<uintptr_t*>(out) = selection == LIST_NONE ? uintptr_t(-1) : selection;
            break;
        case CTL_LIST_MSG_CLICK:
            NotifyPoint(CTL_LIST_NOTIFY_CLICK, static_cast<const CtlListPoint*>(msg));
            break;
        case CTL_LIST_MSG_RIGHT_CLICK:
            NotifyPoint(CTL_LIST_NOTIFY_RIGHT_CLICK, static_cast<const CtlListPoint*>(msg));
            break;
        case CTL_LIST_MSG_MOVE_ROW:
            MoveRow(static_cast<const CtlListMove*>(msg));
            break;
        case CTL_LIST_MSG_IMAGE_LIST: {
            auto list = reinterpret_cast<HFrameImageList>(msg);
            HandleCloseSafe(imageList);
            imageList = list ? HandleDuplicate(list) : nullptr;
            InvalidateAll();
            FrameInvalidate(m_frameId);
            break;
        }
        case CTL_LIST_MSG_SET_FIELDS:
            SetFields(static_cast<const CtlListItem*>(msg));
            break;
        case CTL_LIST_MSG_SCROLL_TO:
            ASSERT_TEXT(value < Rows(), "index < m_rowArray.Count()");
            ScrollTo(int64_t(value));
            break;
        case CTL_LIST_MSG_SCROLL_SKIN: {
            uint32_t bar = Bar();
            ASSERT_TEXT(bar, "scroll");
            FrameSubclass(bar, reinterpret_cast<FrameProc>(msg), 0);
            break;
        }
        case CTL_LIST_MSG_SELECT: {
            auto index = uint32_t(value);
            ASSERT_TEXT(index == LIST_NONE || IsItem(index), "index == (unsigned)-1 || IsItem(index)");
            // Selecting by message does not notify the parent, unlike keys and presses.
            if (index != selection)
                Select(index, false);
            break;
        }
        case CTL_LIST_MSG_DRAW_TEXT:
        case CTL_LIST_MSG_DRAW_TEXT_DISABLED:
        case CTL_LIST_MSG_DRAW_TEXT_SELECTED:
            FrameSetTextRecord(m_frameId, static_cast<const FrameTextRecord*>(msg));
            break;
        default:
            break;
        }
    }
};

}  // namespace

int CtlListProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<ListControl>(hdr, msg, out);
}

uint32_t CtlListAddRow(uint32_t listId, CtlListItem* items) {
    FrameSendMsg(listId, CTL_LIST_MSG_ADD_ROW, items, nullptr);
    // AddRow has overwritten the index the caller passed in, so an item sent without FIELD_INSERT
    // also yields its row here.
    return items[0].index;
}
