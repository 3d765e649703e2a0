/*
 * Runs a menu that opens from a bar button: the bar toggles a list, the list stacks rows and
 * separators, and a row holds an icon, a selection, a name and sometimes a key name. Activations
 * and drops travel upward: a row reports them, the list adds the item from the row's child code,
 * and the bar tells its own parent and destroys the list. While a press on the bar is held, hover
 * travels downward through the list to the rows and icons. Each frame keeps its state behind
 * hdr->param from create to destroy; the icons share one counted image list.
 */
#include "qv/ui/game/gmstartmenu.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctl3dmodel.h"
#include "engine/gr/gr.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grtransform.h"
#include "engine/text/text.h"
#include "qv/const/constkey.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/gmctlselection.h"
#include "qv/ui/game/gmstartmenubase.h"
#include "qv/ui/uiart.h"

namespace gmstartmenu {

// One past the last item serves both as the separator mark in s_order and as the answer for no
// row, so neither can be taken for a real item.
constexpr uint32_t SEPARATOR = START_MENU_ITEMS;
constexpr uint32_t NO_ROW = START_MENU_ITEMS;
// Lowest first: the list stacks upward.
constexpr uint32_t s_order[] = {3, 12, 6, SEPARATOR, 16, 13, 14, 5, 4, SEPARATOR,
                                10, 11, 9, 8, SEPARATOR, 15, 2, 0, 7, 1};
constexpr uint32_t LIST_STYLES = 0x28;
constexpr uint32_t CHILD_STYLES = 0x300;
constexpr uint32_t ROW_ICON = 0, ROW_SELECTION = 1, ROW_NAME = 2, ROW_KEY = 3;
constexpr uint32_t ICON_STYLES = 0x1800300, SELECTION_STYLES = 0x80, NAME_STYLES = 0x22300, KEY_STYLES = 0x24300;
constexpr uint32_t COLOR_ENABLED = 0xFFFFEAB8, COLOR_DISABLED = 0xFFA0A0A0;
constexpr int32_t TEXT_STYLE = 7;
constexpr uintptr_t TEXT_EFFECTS = 16;
constexpr float ICON_SIZE = 21, NAME_X = 28, KEY_COLUMN = 26;
constexpr float DRAG_START_ROW = 16, DRAG_START_ICON = 64;  // squared distances
constexpr float DRAG_SIZE = 24, DRAG_GRAB = 12;
constexpr FrameRectF LIST_INSETS{4, 24, 10, 10};  // left, bottom, right, top
constexpr FramePoint ART_DIMS{128, 128};
constexpr FramePoint HOVER_HOT_SPOT{7, 14}, REFUSED_HOT_SPOT{16, 16}, DROP_HOT_SPOT{8, 0};

// Left squared because the drag thresholds are squared too: a move of (3, 2) gives 13 and stays a
// click against DRAG_START_ROW, while (4, 0) gives 16 and starts a drag.
float Distance2(FramePoint a, FramePoint b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// An archive picture's path.
struct ArtPath {
    // The path lives inside the object, so ArtPath(id).path is good only until the end of the full
    // expression that makes it. Pass it to a call there and do not keep the pointer.
    explicit ArtPath(uint32_t fileId) { FileMakeArchivePathId(fileId, path); }
    char16_t path[4];
};

void SetCursor(uint32_t frameId, uint32_t art, FramePoint hotSpot) {
    FrameSetCursorArt(frameId, ArtPath(art).path, hotSpot);
}

// The cursor while dragging over a target that answered `accepted`.
void DragFeedback(uint32_t frameId, int32_t accepted, int32_t takes) {
    // Zero means refused. The drop cursor stands for an entry or for the kind the source itself
    // takes; any other answer leaves the cursor as it was.
    if (accepted == 0)
        SetCursor(frameId, START_MENU_ART_CURSOR_REFUSED, REFUSED_HOT_SPOT);
    else if (accepted == START_MENU_DRAG_ENTRY || accepted == takes)
        SetCursor(frameId, START_MENU_ART_CURSOR_DROP, DROP_HOT_SPOT);
}

// Where the frame's middle lies in its parent. The list lies where its bar
// does: it opens from the bar towards the middle of the bar's parent.
bool RightHalf(uint32_t frameId) {
    // A bar 84 wide at x 480 in a parent 1000 wide has its middle at 522, past 500, so it counts
    // as right; a middle exactly on 500 counts as left. UpperHalf works the same way, with y
    // growing upward.
    FramePoint pos{};
    FrameSize size{}, parent{};
    FrameGetMetrics(frameId, &pos, &size, &parent, nullptr);
    return pos.x + size.w / 2 > parent.w / 2;
}
bool UpperHalf(uint32_t frameId) {
    FramePoint pos{};
    FrameSize size{}, parent{};
    FrameGetMetrics(frameId, &pos, &size, &parent, nullptr);
    return pos.y + size.h / 2 > parent.h / 2;
}

// The list's children in their order, lowest first.
unsigned Children(uint32_t list, uint32_t* out) {
    // Separators are numbered by their place in s_order even when a child is absent, just as the
    // list's create step numbers them; the two walks must stay alike or the lookup misses. The
    // caller's array needs room for every entry of s_order.
    unsigned count = 0, separators = 0;
    for (uint32_t place : s_order) {
        const uint32_t code = place == SEPARATOR ? START_MENU_SEPARATOR_CODE + separators++ : place;
        if (const uint32_t child = FrameGetChild(list, code))
            out[count++] = child;
    }
    return count;
}

float Width(uint32_t frame) {
    return frame ? FrameCalcSize(frame, {0, 0}).w : 0;
}

uint32_t CreateText(uint32_t row, uint32_t styles, uint32_t code, const char16_t* coded, uint32_t color) {
    const uint32_t text = FrameCreate(row, styles, code, CtlTextProc, const_cast<char16_t*>(coded));
    if (!text)
        return 0;
    FrameSetTextStyle(text, TEXT_STYLE);
    FrameSendMsg(text, CTLTEXT_MSG_SET_EFFECTS, reinterpret_cast<void*>(TEXT_EFFECTS), nullptr);
    FrameSendMsg(text, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    return text;
}

void CreateRow(uint32_t row, uint32_t item) {
    const uint32_t icon =
        FrameCreate(row, ICON_STYLES, ROW_ICON, GmStartMenuIconProc, reinterpret_cast<void*>(uintptr_t(item)));
    ASSERT_TEXT(icon, "iconFrameId");
    const uint32_t selection = FrameCreate(row, SELECTION_STYLES, ROW_SELECTION, GmCtlSelectionProc, nullptr);
    ASSERT_TEXT(selection, "selectionFrameId");
    FrameSetDepth(selection, -1);
    const bool enabled = GmStartMenuIsItemEnabled(item);
    const uint32_t label =
        CreateText(row, NAME_STYLES, ROW_NAME, GmStartMenuGetItemName(item), enabled ? COLOR_ENABLED : COLOR_DISABLED);
    ASSERT_TEXT(label, "labelFrameId");
    // Starts as no key, so the row gets a key text only if GmStartMenuGetItemKey stores a lower
    // value.
    uint32_t osKey = START_MENU_NO_OS_KEY;
    GmStartMenuGetItemKey(item, nullptr, &osKey);
    if (osKey < START_MENU_NO_OS_KEY) {
        // The key's name is a coded text like the item's.
        CreateText(row, KEY_STYLES, ROW_KEY, ConstKeyGetName(osKey), enabled ? COLOR_ENABLED : COLOR_DISABLED);
    }
}

// The row under a point of the list's client area; NO_ROW when none.
uint32_t RowAt(uint32_t list, FramePoint point) {
    for (uint32_t item = 0; item < START_MENU_ITEMS; ++item) {
        const uint32_t row = FrameGetChild(list, item);
        if (!row)
            continue;
        FramePoint pos{};
        FrameSize size{};
        FrameGetMetrics(row, &pos, &size, nullptr, nullptr);
        // A row owns its left and lower edges but not the opposite ones, so a point on the line
        // between two stacked rows belongs to the upper one alone. Points over a separator or
        // outside the rows give NO_ROW.
        if (point.x >= pos.x && point.x < pos.x + size.w && point.y >= pos.y && point.y < pos.y + size.h)
            return item;
    }
    return NO_ROW;
}

struct List {
    uint32_t hover = NO_ROW;
};

struct Row {
    FramePoint down{};
    // Set from the start of a drag to its end; it keeps a second drag from starting and a release
    // from counting as a click.
    bool dragging = false;
    uint32_t item = 0;
};

// Lights the selection and the icon together. The icon answers this message with a repaint at most
// and sends no hover notice back, so passing on a hover that came from the icon cannot loop.
void SetRowHover(uint32_t row, bool hover) {
    if (const uint32_t selection = FrameGetChild(row, ROW_SELECTION))
        FrameSendMsg(selection, GM_CTL_SELECTION_MSG_HOVER, reinterpret_cast<void*>(uintptr_t(hover)), nullptr);
    if (const uint32_t icon = FrameGetChild(row, ROW_ICON))
        FrameSendMsg(icon, START_MENU_MSG_ICON_ROW_HOVER, reinterpret_cast<void*>(uintptr_t(hover)), nullptr);
}

// Starts carrying a picture of the frame's icon under the pointer.
void BeginDrag(uint32_t source, uint32_t icon, uint32_t kind, uint32_t item) {
    const GmStartMenuDragModelArgs args{{DRAG_SIZE, DRAG_SIZE}, {DRAG_GRAB, DRAG_GRAB}};
    // The model handle is owned here and closed once the drag frame has been created with it. A
    // null model does not stop the drag; only the close is skipped.
    HGrModel model = GmStartMenuIconBuildDragModel(icon, args);
    FrameCreateDragFrame(0, CtlDragModelProc, &model, {DRAG_SIZE, DRAG_SIZE}, {0, 0});
    if (model)
        HandleClose(model);
    FrameBeginDrag(source, 0, 0, kind, reinterpret_cast<void*>(uintptr_t(item)), 0);
}

// The drop point less the grab offset, in the parent's coordinates.
FramePoint DropPoint(uint32_t frameId, const FrameMsgDragSource& end) {
    // Takes off the 12 by which the picture is held: a drop at (30, 20) becomes (18, 8) before the
    // change of coordinates.
    const FramePoint point{end.x - DRAG_GRAB, end.y - DRAG_GRAB};
    return FrameTransformPoint(point, frameId, FrameGetParent(frameId));
}

}  // namespace gmstartmenu

int GmStartMenuProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmstartmenu;
    const uint32_t id = hdr->frameId;
    auto* list = hdr->param ? reinterpret_cast<List*>(*hdr->param) : nullptr;
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE:
            *static_cast<FrameMsgGetBase*>(msg)->styles |= LIST_STYLES;
            break;
        case FRAME_MSG_CREATE: {
            *hdr->param = reinterpret_cast<uintptr_t>(new List);
            FrameSetMouseFlags(id, 0, 0xFFFFFFFF);
            uint32_t separators = 0;
            for (uint32_t place : s_order) {
                // A row's child code is its item number, which RowAt and the notification handling
                // below rely on. Items that are not shown get no child at all.
                if (place == SEPARATOR)
                    FrameCreate(id, CHILD_STYLES, START_MENU_SEPARATOR_CODE + separators++, UiCtlSeparatorProc,
                                nullptr);
                else if (GmStartMenuIsItemShown(place))
                    FrameCreate(id, CHILD_STYLES, place, GmStartMenuItemProc, reinterpret_cast<void*>(uintptr_t(place)));
            }
            break;
        }
        case FRAME_MSG_DESTROY:
            delete list;
            *hdr->param = 0;
            break;
        case FRAME_MSG_DRAW_BACKGROUND: {
            const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            if (!(rebuild->layers & 0x1))
                break;
            // Mirrored so that the tail side faces the bar.
            FrameRectF rect = rebuild->frameRect;
            if (RightHalf(FrameGetParent(id)))
                std::swap(rect.x0, rect.x1);
            if (UpperHalf(FrameGetParent(id)))
                std::swap(rect.y0, rect.y1);
            FrameContentAddArtNineSlice(id, &rect, ArtPath(START_MENU_ART_LIST).path, ART_DIMS, 7, 0, 0, nullptr);
            return 0;
        }
        case FRAME_MSG_GET_CLIENT_INSETS: {
            // The 24 side lies towards the bar. With the bar in the lower left the insets stay 4,
            // 24, 10, 10; with it in the upper right they become 10, 10, 4, 24.
            FrameRectF insets = LIST_INSETS;
            if (RightHalf(FrameGetParent(id)))
                std::swap(insets.x0, insets.x1);
            if (UpperHalf(FrameGetParent(id)))
                std::swap(insets.y0, insets.y1);
            *static_cast<FrameRectF*>(out) = insets;
            return 0;
        }
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            uint32_t children[std::size(s_order)];
            // The widest child sets the width, never below START_MENU_MIN_WIDTH, and the heights
            // add up. The layout step below takes its heights from the same call, so the children
            // fill the list without gaps.
            FrameSize size{START_MENU_MIN_WIDTH, 0};
            for (unsigned i = 0, n = Children(id, children); i < n; ++i) {
                const FrameSize child = FrameCalcSize(children[i], {0, 0});
                size.w = std::max(size.w, child.w);
                size.h += child.h;
            }
            *measure->size = size;
            return 0;
        }
        case FRAME_MSG_RECT_CHANGED: {
            const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
            uint32_t children[std::size(s_order)];
            float y = 0;
            for (unsigned i = 0, n = Children(id, children); i < n; ++i) {
                const float h = FrameCalcSize(children[i], {0, 0}).h;
                FrameSetPosition(children[i], {0, y}, {changed->clientWidth, h});
                y += h;
            }
            break;
        }
        case START_MENU_MSG_ACTIVATE_AT:
            if (const auto* point = static_cast<const FramePoint*>(msg)) {
                uint32_t item = RowAt(id, *point);
                // Away from the rows no notice is sent, so a tracked press released over a
                // separator or outside leaves the list open.
                if (item != NO_ROW)
                    FrameNotifyParent(id, START_MENU_LIST_NOTIFY_ACTIVATE, &item, nullptr);
            }
            return 0;
        case START_MENU_MSG_TRACK:
            if (const auto* point = static_cast<const FramePoint*>(msg); point && list) {
                const uint32_t item = RowAt(id, *point);
                // Moves within one row send nothing. On a change the old row is put out before the
                // new one is lit; going from item 5 to a separator only puts out 5 and stores
                // NO_ROW.
                if (item == list->hover)
                    return 0;
                if (const uint32_t old = list->hover != NO_ROW ? FrameGetChild(id, list->hover) : 0)
                    FrameSendMsg(old, START_MENU_MSG_ROW_HOVER, nullptr, nullptr);
                if (const uint32_t row = item != NO_ROW ? FrameGetChild(id, item) : 0)
                    FrameSendMsg(row, START_MENU_MSG_ROW_HOVER, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
                list->hover = item;
            }
            return 0;
        case FRAME_MSG_CHILD_NOTIFY: {
            const auto* n = static_cast<const FrameMsgNotify*>(msg);
            if (n->childCode >= START_MENU_ITEMS)
                break;
            // Rows send no item with an activation; their child code supplies it here.
            uint32_t item = n->childCode;
            switch (n->notifyId) {
                case START_MENU_LIST_NOTIFY_DROP:
                    if (const auto* point = static_cast<const FramePoint*>(n->data)) {
                        // The row has already turned its point into the list's coordinates. Here
                        // it goes on to those of the bar's parent, the frame that receives the
                        // place notice from the bar.
                        const uint32_t bar = FrameGetParent(id);
                        GmStartMenuDrop drop{item, FrameTransformPoint(*point, id, FrameGetParent(bar))};
                        FrameNotifyParent(id, START_MENU_LIST_NOTIFY_DROP, &drop, nullptr);
                    }
                    return 0;
                case START_MENU_LIST_NOTIFY_ACTIVATE:
                    FrameNotifyParent(id, START_MENU_LIST_NOTIFY_ACTIVATE, &item, nullptr);
                    return 0;
                case START_MENU_LIST_NOTIFY_CLOSE:
                    FrameNotifyParent(id, START_MENU_LIST_NOTIFY_CLOSE, nullptr, nullptr);
                    return 0;
                default:
                    break;
            }
            break;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

int GmStartMenuItemProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmstartmenu;
    const uint32_t id = hdr->frameId;
    auto* row = hdr->param ? reinterpret_cast<Row*>(*hdr->param) : nullptr;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE: {
            const auto* create = static_cast<const FrameMsgCreate*>(msg);
            // The item comes as the pointer's own value. Without create data it becomes
            // START_MENU_ITEMS and fails the assert.
            const uintptr_t item = create ? reinterpret_cast<uintptr_t>(create->createParam) : START_MENU_ITEMS;
            ASSERT_TEXT(item < START_MENU_ITEMS, "m_item < START_MENU_ITEMS");
            row = new Row;
            row->item = uint32_t(item);
            *hdr->param = reinterpret_cast<uintptr_t>(row);
            CreateRow(id, row->item);
            FrameSetMouseFlags(id, FRAME_MOUSE_BUTTON0 | FRAME_MOUSE_MOTION, 0);
            break;
        }
        case FRAME_MSG_DESTROY:
            delete row;
            *hdr->param = 0;
            break;
        case FRAME_MSG_MEASURE: {
            // A name 100 wide with a key 20 wide needs 24 + 100 + 4 + 30 = 158; with a key 40 wide
            // it needs 24 + 100 + 4 + 48 = 176. A missing key measures 0 and still reserves the
            // 30, which keeps the key column in such rows.
            const float key = Width(FrameGetChild(id, ROW_KEY));
            const float name = Width(FrameGetChild(id, ROW_NAME));
            *static_cast<FrameMsgMeasure*>(msg)->size = {
                24 + name + 4 + (key <= KEY_COLUMN ? 30 : key + 8), START_MENU_ROW_HEIGHT};
            return 0;
        }
        case FRAME_MSG_RECT_CHANGED: {
            const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
            const float w = changed->clientWidth, h = changed->clientHeight;
            if (const uint32_t icon = FrameGetChild(id, ROW_ICON))
                FrameSetPosition(icon, {0, (h - ICON_SIZE) / 2}, {ICON_SIZE, ICON_SIZE});
            if (const uint32_t selection = FrameGetChild(id, ROW_SELECTION))
                FrameSetPosition(selection, {0, 0}, {w, h});
            if (const uint32_t name = FrameGetChild(id, ROW_NAME))
                FrameSetPosition(name, {NAME_X, 0}, {Width(name), h});
            if (const uint32_t key = FrameGetChild(id, ROW_KEY)) {
                const float kw = Width(key);
                // A short key is centered in the last 26 units: in a row 158 wide, a key of 20
                // starts at 158 - 13 - 10 = 135. A wider one ends 4 before the right edge: in a
                // row 176 wide, a key of 40 starts at 132, 4 past the end of a name of 100 that
                // began at 28.
                const float x = kw <= KEY_COLUMN ? w - 13 - kw / 2 : w - kw - 4;
                FrameSetPosition(key, {x, 0}, {kw, h});
            }
            break;
        }
        case FRAME_MSG_MOUSE_DOWN: {
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (mouse->button == 0 && row) {
                row->down = {mouse->x, mouse->y};
                row->dragging = false;
            }
            break;
        }
        case FRAME_MSG_MOUSE_MOVE: {
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            // A drag needs button 0 still held and the pointer at least 4 units from the press;
            // until then the move gets the default handling.
            if (!row || row->dragging || !(mouse->buttonState & 1) ||
                Distance2({mouse->x, mouse->y}, row->down) < DRAG_START_ROW)
                break;
            row->dragging = true;
            BeginDrag(id, FrameGetChild(id, ROW_ICON), START_MENU_DRAG_ENTRY, row->item);
            return 0;
        }
        case FRAME_MSG_MOUSE_UP:
            if (static_cast<const FrameMsgMouse*>(msg)->button == 0 && row && !row->dragging)
                FrameNotifyParent(id, START_MENU_LIST_NOTIFY_ACTIVATE, nullptr, nullptr);
            break;
        case FRAME_MSG_DRAG_MOVE:
            DragFeedback(id, static_cast<const FrameMsgDragSource*>(msg)->accepted, START_MENU_DRAG_ENTRY);
            return 0;
        case FRAME_MSG_DRAG_END: {
            const auto* end = static_cast<const FrameMsgDragSource*>(msg);
            if (row)
                row->dragging = false;
            // The picture and cursor are removed whatever the answer was, and before the drop is
            // reported, because that report makes the bar destroy the list and this row with it.
            FrameDestroyDragFrame();
            FrameClearCursor(id);
            if (end->accepted > 0) {
                FramePoint point = DropPoint(id, *end);
                FrameNotifyParent(id, START_MENU_LIST_NOTIFY_DROP, &point, nullptr);
            }
            return 0;
        }
        case START_MENU_MSG_KEY_ACTION: {
            // msg is the action number itself, not a pointer: 1 activates the entry and 2 closes
            // the list. Other numbers do nothing but still return 1.
            const auto action = reinterpret_cast<uintptr_t>(msg);
            if (action == 1)
                FrameNotifyParent(id, START_MENU_LIST_NOTIFY_ACTIVATE, nullptr, nullptr);
            else if (action == 2)
                FrameNotifyParent(id, START_MENU_LIST_NOTIFY_CLOSE, nullptr, nullptr);
            return 1;
        }
        case FRAME_MSG_MOUSE_OVER:
        case START_MENU_MSG_ROW_HOVER:
            // msg is a flag here, not a pointer, both for the pointer entering or leaving and for
            // the hover the list sends while tracking.
            SetRowHover(id, msg != nullptr);
            break;
        case FRAME_MSG_CHILD_NOTIFY: {
            const auto* n = static_cast<const FrameMsgNotify*>(msg);
            if (n->childCode != ROW_ICON)
                break;
            if (n->notifyId == START_MENU_NOTIFY_HOVER) {
                SetRowHover(id, n->data != nullptr);
                return 0;
            }
            // A click on the entry's icon is a click on the entry.
            if (n->notifyId == START_MENU_NOTIFY_CLICK) {
                FrameNotifyParent(id, START_MENU_LIST_NOTIFY_ACTIVATE, nullptr, nullptr);
                return 0;
            }
            break;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

namespace gmstartmenu {

constexpr uint32_t BAR_STYLES = 0x38000;
constexpr uint32_t BAR_CAPTION = 842;
constexpr uint32_t BAR_CAPTION_COLOR = 0xFFF0F0F0;
constexpr uint32_t BAR_TEXT_FLAGS = 64;
constexpr uint32_t LIST_CODE = 0;
constexpr float BAR_WIDTH = 84, BAR_HEIGHT = 21, LIST_OVERLAP = 15;
constexpr FrameImageDims BAR_CELL{128, 27}, BAR_ART{128, 128};
constexpr float CAPTION_NEAR = 9, CAPTION_FAR = 22;
constexpr float TRACK_START = 16;  // squared distance

HFrameImageList sm_imageList;

struct Bar {
    FramePoint down{};
    bool tracking = false;
    bool leftSide = true;  // the bar's left edge lies left of its parent's middle
};

void OpenList(uint32_t bar) {
    const uint32_t list = FrameCreate(bar, CHILD_STYLES, LIST_CODE, GmStartMenuProc, nullptr);
    if (!list)
        return;
    const FrameSize size = FrameGetSize(bar);
    // Take a bar of 84 by 21 and a list of 200 by 300. Under an upper bar y is 15 - 300 = -285,
    // which puts the list's top 15 into the bar; over a lower bar y is 21 - 15 = 6, again an
    // overlap of 15. In the right half x is 84 - 200 = -116, which lines up the right edges.
    const FrameSize own = FrameCalcSize(list, {0, 0});
    // Upward from a bar in the lower half, downward from one in the upper;
    // left-aligned from the left half, right-aligned from the right.
    const float y = UpperHalf(bar) ? LIST_OVERLAP - own.h : size.h - LIST_OVERLAP;
    const float x = RightHalf(bar) ? size.w - own.w : 0;
    FrameSetPosition(list, {x, y}, own);
}

// The child at LIST_CODE is itself the open state. No separate flag is kept, so after the list is
// destroyed by another route the next toggle opens a new one.
void ToggleList(uint32_t bar) {
    if (const uint32_t list = FrameGetChild(bar, LIST_CODE))
        FrameDestroy(list);
    else
        OpenList(bar);
}

// Adds 2 for pressed and 1 for hot to choose among four cells: a checked bar under the pointer
// gives 3, key focus alone gives 1.
uint32_t BarCell(uint32_t bar) {
    uintptr_t checked = 0, pushed = 0;
    FrameSendMsg(bar, CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
    FrameSendMsg(bar, CTLBTN_MSG_GET_PUSHED, nullptr, &pushed);
    const bool hot = FrameIsMouseOver(bar) || (FrameGetState(bar) & FRAME_STATE_KEY_FOCUS);
    return (checked || pushed ? 2 : 0) + (hot ? 1 : 0);
}

void DrawBar(uint32_t bar, const Bar& state, const FrameMsgDraw& draw) {
    if (!sm_imageList)
        return;
    const FrameRectF& r = draw.rect;
    // The cell is 27 high for a bar of 21, so 3 scaled units stick out above and below: at a
    // height of 42 the scale is 2 and the cell is 256 wide and 54 high. Its width follows the
    // height, not the bar's width, so it is held to the left edge on the left side and to the
    // right edge otherwise.
    const float scale = (r.y1 - r.y0) / BAR_HEIGHT;
    const float w = float(BAR_CELL.x) * scale;
    const float x0 = state.leftSide ? r.x0 : r.x1 - w;
    const FrameRectF cell{x0, r.y0 - 3 * scale, x0 + w, r.y1 + 3 * scale};
    FrameContentAddImage(bar, &cell, sm_imageList, BarCell(bar), draw.layer, draw.outModel);
}

// The caption 9 from the edge the art's tail faces away from, and as far
// as 22 from the other.
void DrawCaption(uint32_t bar, const Bar& state, FrameMsgTextArgs* args) {
    FrameRectF box = args->rect;
    const FrameSize text = FrameMeasureText(bar, args->text, args->value, &box, BAR_TEXT_FLAGS, TEXT_STYLE, 0, nullptr);
    // The far gap shrinks when the text needs the room: in a box 84 wide, a text of 50 leaves 25
    // and the gap is capped at 22, while a text of 60 leaves 15 and gets just that.
    const float far = std::min(CAPTION_FAR, (box.x1 - box.x0) - CAPTION_NEAR - text.w);
    if (state.leftSide)
        box.x0 += far, box.x1 -= CAPTION_NEAR;
    else
        box.x0 += CAPTION_NEAR, box.x1 -= far;
    FrameSetText(bar, args->text, args->value, &box, uint32_t(args->value2), TEXT_STYLE, BAR_TEXT_FLAGS,
                 BAR_CAPTION_COLOR, static_cast<FrameTextParams*>(args->data),
                 static_cast<CArray<HGrModel>*>(args->outArray), 6);
}

}  // namespace gmstartmenu

int GmStartMenuBarProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmstartmenu;
    const uint32_t id = hdr->frameId;
    auto* bar = hdr->param ? reinterpret_cast<Bar*>(*hdr->param) : nullptr;
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE: {
            auto* base = static_cast<FrameMsgGetBase*>(msg);
            *base->styles |= BAR_STYLES;
            *base->baseCreateParam = const_cast<char16_t*>(TextBuildCodedId(BAR_CAPTION));
            *base->baseProc = UiCtlBtnProc;
            break;
        }
        case FRAME_MSG_CLASS_REGISTER:
            ASSERT_TEXT(!sm_imageList, "!sm_imageList");
            sm_imageList = FrameImageListCreate(0, 7, 0, BAR_CELL, BAR_ART, ArtPath(START_MENU_ART_BAR).path, 4);
            break;
        case FRAME_MSG_CLASS_UNREGISTER:
            ASSERT_TEXT(sm_imageList, "sm_imageList");
            HandleClose(sm_imageList);
            sm_imageList = nullptr;
            break;
        case FRAME_MSG_CREATE:
            *hdr->param = reinterpret_cast<uintptr_t>(new Bar);
            FrameSetMouseFlags(id, FRAME_MOUSE_DROP, 0);
            break;
        case FRAME_MSG_DESTROY:
            delete bar;
            *hdr->param = 0;
            break;
        case FRAME_MSG_MEASURE:
            *static_cast<FrameMsgMeasure*>(msg)->size = {BAR_WIDTH, BAR_HEIGHT};
            return 0;
        case FRAME_MSG_GET_CLIENT_INSETS:
            *static_cast<FrameRectF*>(out) = {0, 0, 0, 0};
            return 0;
        case FRAME_MSG_DRAW_CONTENT: {
            const auto* draw = static_cast<const FrameMsgDraw*>(msg);
            if (draw->element != 0 || !bar)
                break;
            DrawBar(id, *bar, *draw);
            return 0;
        }
        case CTLBTN_MSG_DRAW_TEXT:
            if (!bar)
                break;
            DrawCaption(id, *bar, static_cast<FrameMsgTextArgs*>(msg));
            return 0;
        case FRAME_MSG_LAYOUT_DONE: {
            if (!bar)
                break;
            FramePoint pos{};
            FrameSize parent{};
            FrameGetMetrics(id, &pos, nullptr, &parent, nullptr);
            // This goes by the left edge while RightHalf goes by the middle: x 480 in a parent
            // 1000 wide is the left side here, whatever the bar's width. A redraw is asked for
            // only when the side changes.
            const bool left = pos.x < parent.w / 2;
            if (left != bar->leftSide) {
                bar->leftSide = left;
                FrameInvalidate(id);
            }
            break;
        }
        case FRAME_MSG_MOUSE_DOWN: {
            const int result = FrameDefProc(hdr, msg, out);
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (mouse->button == 0 && bar) {
                // The press itself toggles the list, so one gesture can open it, slide to a row
                // and release there. A release without enough movement leaves the list open for a
                // separate click.
                ToggleList(id);
                bar->down = {mouse->x, mouse->y};
                bar->tracking = false;
            }
            return result;
        }
        case FRAME_MSG_MOUSE_MOVE: {
            const int result = FrameDefProc(hdr, msg, out);
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            const uint32_t list = FrameGetChild(id, LIST_CODE);
            if (!bar || !list || !(mouse->buttonState & 1))
                return result;
            // Once tracking has begun the distance no longer counts, so the pointer may come back
            // close to where it was pressed and still be followed.
            if (bar->tracking || Distance2({mouse->x, mouse->y}, bar->down) >= TRACK_START) {
                FramePoint point = FrameTransformPoint({mouse->x, mouse->y}, id, list);
                FrameSendMsg(list, START_MENU_MSG_TRACK, &point, nullptr);
                bar->tracking = true;
            }
            return result;
        }
        case FRAME_MSG_MOUSE_UP: {
            const int result = FrameDefProc(hdr, msg, out);
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (!bar || !bar->tracking)
                return result;
            // Cleared before the list is told, because an activation comes back through the child
            // notification below and can destroy the list before the send returns.
            bar->tracking = false;
            if (const uint32_t list = FrameGetChild(id, LIST_CODE)) {
                FramePoint point = FrameTransformPoint({mouse->x, mouse->y}, id, list);
                FrameSendMsg(list, START_MENU_MSG_ACTIVATE_AT, &point, nullptr);
            }
            return result;
        }
        case START_MENU_MSG_TOGGLE:
            ToggleList(id);
            return 0;
        case FRAME_MSG_DRAG_QUERY: {
            const auto* query = static_cast<const FrameMsgDragTarget*>(msg);
            // An icon dropped on the bar is to be taken away: this answer reaches the icon as
            // accepted when its drag ends, and the icon then asks its parent for the removal. For
            // other kinds the answer stays as it came.
            if (query->kind == START_MENU_DRAG_ICON && query->accepted)
                *query->accepted = START_MENU_NOTIFY_REMOVE;
            return 0;
        }
        case FRAME_MSG_CHILD_NOTIFY: {
            const auto* n = static_cast<const FrameMsgNotify*>(msg);
            if (n->childCode != LIST_CODE)
                break;
            // A drop, an activation of an enabled item and a close leave the switch by break and
            // reach the destroy below; the other cases return and leave the list alone.
            switch (n->notifyId) {
                case FRAME_NOTIFY_DESTROYED:
                    // The list is going: the bar no longer shows pushed.
                    FrameSendMsg(id, CTLBTN_MSG_SET_CHECKED, nullptr, nullptr);
                    // Returns before the destroy below, as the list is already being destroyed.
                    return 0;
                case START_MENU_LIST_NOTIFY_DROP:
                    if (const auto* drop = static_cast<const GmStartMenuDrop*>(n->data)) {
                        GmStartMenuDrop copy = *drop;
                        FrameNotifyParent(id, START_MENU_NOTIFY_PLACE, &copy, nullptr);
                    }
                    break;
                case START_MENU_LIST_NOTIFY_ACTIVATE: {
                    if (!n->data)
                        return 0;
                    uint32_t item = *static_cast<const uint32_t*>(n->data);
                    // A listed but disabled entry does nothing and the list stays.
                    if (item >= START_MENU_ITEMS || !GmStartMenuIsItemEnabled(item))
                        return 0;
                    FrameNotifyParent(id, START_MENU_NOTIFY_ACTIVATE, &item, nullptr);
                    break;
                }
                case START_MENU_LIST_NOTIFY_CLOSE:
                    break;
                default:
                    return 0;
            }
            // Looked up only now, after the parent has handled its notice, so a list that went
            // away in the meantime is not destroyed twice.
            if (const uint32_t list = FrameGetChild(id, LIST_CODE))
                FrameDestroy(list);
            return 0;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

namespace gmstartmenu {

constexpr uint32_t ICON_STYLES_ADDED = 0x20000;
constexpr unsigned ICON_CONTENT_LAYER = 5;
constexpr FrameImageDims ICON_CELL{24, 24}, ICON_ART{256, 256};
constexpr float ICON_SIZE_FULL = 24;
constexpr unsigned CELLS_PER_SLOT = 4;
constexpr float TIP_NEAR = 10, TIP_FAR = 12, TIP_SHIFT = 7;

// One image list serves every icon. It is made with the first instance and closed with the last,
// so it must only change together with s_instanceCount.
HFrameImageList s_icons;
unsigned s_instanceCount;

struct Icon {
    FramePoint down{};
    bool dragging = false;
    bool rowHover = false;
    uint32_t firstCell = 0;
    uint32_t item = 0;
};

// Gives 0 for plain, 1 for hot, 2 for pushed and 3 for both, to be added to firstCell. An item in
// slot 5 starts at cell 5 * 4 = 20, so pushed and hot it draws cell 23.
uint32_t IconState(uint32_t frameId, const Icon& icon) {
    uintptr_t pushed = 0;
    FrameSendMsg(frameId, CTLBTN_MSG_GET_PUSHED, nullptr, &pushed);
    const bool hot = icon.rowHover || FrameIsMouseOver(frameId) || (FrameGetState(frameId) & FRAME_STATE_KEY_FOCUS);
    return pushed ? (hot ? 3 : 2) : (hot ? 1 : 0);
}

// The tip beside the icon, towards the screen's middle.
void PlaceTip(uint32_t frameId) {
    FramePoint pos{};
    FrameSize parent{};
    // At or below the parent's middle the anchor and alignment are 10 and 3 on the left, 12 and 5
    // on the right. Above the middle each pair is swapped, to 3 and 10 or 5 and 12.
    FrameGetMetrics(frameId, &pos, nullptr, &parent, nullptr);
    const float c = pos.x <= parent.w / 2 ? TIP_NEAR : TIP_FAR;
    const bool low = pos.y <= parent.h / 2;
    const float anchor = low ? c : c - TIP_SHIFT, align = low ? c - TIP_SHIFT : c;
    FrameSetTooltipPlacement(frameId, uint32_t(anchor), uint32_t(align), {0, 0});
}

}  // namespace gmstartmenu

unsigned GmStartMenuIconInstances() {
    return gmstartmenu::s_instanceCount;
}

HGrModel GmStartMenuIconBuildDragModel(uint32_t iconFrameId, const GmStartMenuDragModelArgs& args) {
    using namespace gmstartmenu;
    // Stays null if the frame builds no model. A model that comes back is the caller's to close,
    // as BeginDrag does.
    HGrModel model = nullptr;
    FrameSendMsg(iconFrameId, START_MENU_MSG_DRAG_MODEL, const_cast<GmStartMenuDragModelArgs*>(&args), &model);
    return model;
}

int GmStartMenuIconProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmstartmenu;
    const uint32_t id = hdr->frameId;
    auto* icon = hdr->param ? reinterpret_cast<Icon*>(*hdr->param) : nullptr;
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE: {
            auto* base = static_cast<FrameMsgGetBase*>(msg);
            *base->styles |= ICON_STYLES_ADDED;
            *base->baseProc = UiCtlBtnProc;
            *base->baseCreateParam = nullptr;  // no caption
            break;
        }
        case FRAME_MSG_CREATE: {
            const auto* create = static_cast<const FrameMsgCreate*>(msg);
            const uintptr_t item = create ? reinterpret_cast<uintptr_t>(create->createParam) : START_MENU_ITEMS;
            ASSERT_TEXT(item < START_MENU_ITEMS, "m_item < START_MENU_ITEMS");
            // The count rises only after the item has passed its assert, and testing the old value
            // makes the image list for the first icon alone.
            if (s_instanceCount++ == 0) {
                ASSERT_TEXT(!s_icons, "!s_icons");
                s_icons = FrameImageListCreate(0, 7, 0, ICON_CELL, ICON_ART, ArtPath(START_MENU_ART_ICONS).path,
                                               START_MENU_ICON_CELLS);
            }
            icon = new Icon;
            icon->item = uint32_t(item);
            icon->firstCell = GmStartMenuGetItemIconSlot(icon->item) * CELLS_PER_SLOT;
            *hdr->param = reinterpret_cast<uintptr_t>(icon);
            FrameSetMouseFlags(id, FRAME_MOUSE_DROP, 0);
            if (!(hdr->styles & START_MENU_ICON_STYLE_NO_TIP)) {
                const char16_t* name = GmStartMenuGetItemName(icon->item);
                // The size includes the ending zero: a name of 3 characters gives 4 * 2 = 8 bytes.
                const size_t bytes = (std::char_traits<char16_t>::length(name) + 1) * sizeof(char16_t);
                FrameSetTooltip(id, 0, UiTipProc, const_cast<char16_t*>(name), uint32_t(bytes));
            }
            break;
        }
        case FRAME_MSG_DESTROY:
            // A frame without state was not counted at creation, so the count is left alone.
            // Nulling the handle after the last icon lets the next first icon pass its !s_icons
            // assert.
            if (icon) {
                ASSERT_TEXT(s_instanceCount, "s_instanceCount");
                if (--s_instanceCount == 0) {
                    ASSERT_TEXT(s_icons, "s_icons");
                    HandleClose(s_icons);
                    s_icons = nullptr;
                }
                delete icon;
                *hdr->param = 0;
            }
            break;
        case FRAME_MSG_DRAW_CONTENT: {
            const auto* draw = static_cast<const FrameMsgDraw*>(msg);
            if (draw->element != 0 || !icon)
                break;
            ASSERT_TEXT(s_instanceCount, "s_instanceCount");
            const FrameRectF& r = draw->rect;
            // The cell is widened by 24/21 and reaches 3 further down, so a rect of 21 by 21, the
            // size the row gives its icon, shows the 24 by 24 cell at full size.
            const FrameRectF cell{r.x0, r.y0 - 3, r.x0 + (r.x1 - r.x0) * ICON_SIZE_FULL / ICON_SIZE, r.y1};
            if (s_icons)
                FrameContentAddImage(id, &cell, s_icons, icon->firstCell + IconState(id, *icon), ICON_CONTENT_LAYER,
                                     draw->outModel);
            return 0;
        }
        case FRAME_MSG_GET_CLIENT_INSETS:
            *static_cast<FrameRectF*>(out) = {0, 0, 0, 0};
            return 0;
        case FRAME_MSG_MEASURE:
            *static_cast<FrameMsgMeasure*>(msg)->size = {ICON_SIZE_FULL, ICON_SIZE_FULL};
            return 0;
        case FRAME_MSG_MOUSE_OVER: {
            const bool enter = msg != nullptr;
            if (hdr->styles & START_MENU_ICON_STYLE_HOVER_CURSOR) {
                if (enter)
                    SetCursor(id, START_MENU_ART_CURSOR_HOVER, HOVER_HOT_SPOT);
                else
                    FrameClearCursor(id);
            }
            FrameNotifyParent(id, START_MENU_NOTIFY_HOVER, reinterpret_cast<void*>(uintptr_t(enter)), nullptr);
            break;
        }
        case START_MENU_MSG_ICON_ROW_HOVER:
            if (icon && icon->rowHover != (msg != nullptr)) {
                icon->rowHover = msg != nullptr;
                FrameInvalidate(id);
            }
            return 0;
        case FRAME_MSG_MOUSE_DOWN: {
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (mouse->button == 0 && icon) {
                icon->down = {mouse->x, mouse->y};
                icon->dragging = false;
            }
            break;
        }
        case FRAME_MSG_MOUSE_MOVE: {
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            // The threshold is 8 units against the row's 4: a move of (5, 5) gives 50 and stays a
            // click, while (8, 0) gives 64 and starts the drag.
            if (!icon || icon->dragging || !(mouse->buttonState & 1) ||
                Distance2({mouse->x, mouse->y}, icon->down) < DRAG_START_ICON)
                break;
            icon->dragging = true;
            BeginDrag(id, id, START_MENU_DRAG_ICON, icon->item);
            return 0;
        }
        case FRAME_MSG_DRAG_MOVE:
            DragFeedback(id, static_cast<const FrameMsgDragSource*>(msg)->accepted, START_MENU_DRAG_ICON);
            return 0;
        case FRAME_MSG_DRAG_END: {
            const auto* end = static_cast<const FrameMsgDragSource*>(msg);
            if (icon)
                icon->dragging = false;
            FrameDestroyDragFrame();
            FrameClearCursor(id);
            // The answer tells what was under the pointer: an icon answers START_MENU_DRAG_ICON,
            // which asks for a move, and the bar answers START_MENU_NOTIFY_REMOVE. With other
            // answers the parent is told nothing.
            if (end->accepted == START_MENU_DRAG_ICON) {
                FramePoint point = DropPoint(id, *end);
                FrameNotifyParent(id, START_MENU_NOTIFY_MOVE, &point, nullptr);
            } else if (end->accepted == START_MENU_NOTIFY_REMOVE) {
                FrameNotifyParent(id, START_MENU_NOTIFY_REMOVE, nullptr, nullptr);
            }
            return 0;
        }
        case FRAME_MSG_DRAG_QUERY: {
            const auto* query = static_cast<const FrameMsgDragTarget*>(msg);
            if (query->kind == START_MENU_DRAG_ICON && query->accepted)
                *query->accepted = START_MENU_DRAG_ICON;
            return 0;
        }
        case FRAME_MSG_LAYOUT_DONE: {
            const int result = FrameDefProc(hdr, msg, out);
            PlaceTip(id);
            return result;
        }
        case START_MENU_MSG_DRAG_MODEL: {
            const auto* args = static_cast<const GmStartMenuDragModelArgs*>(msg);
            // Declining leaves the caller's handle untouched, which GmStartMenuIconBuildDragModel
            // has set to null beforehand.
            if (!icon || !args || !out)
                return 0;
            ASSERT_TEXT(s_instanceCount, "s_instanceCount");
            ASSERT_TEXT(s_icons, "s_icons");
            FramePoint span{}, origin{};
            HGrTexture texture = FrameImageListCreateImageTexture(s_icons, icon->firstCell, &span, &origin);
            if (!texture)
                return 0;
            const UiArtTexPoint spans[1] = {{span.x, span.y}}, origins[1] = {{origin.x, origin.y}};
            float vertices[4 * 5];
            // The picture takes seven eighths of the size asked for: 24 gives 21.
            UiArtBuildQuadVertices(args->size.w * 7 / 8, args->size.h * 7 / 8, 1, spans, origins, vertices);
            // A vertex is 5 floats with x and y in front, so the loop shifts the floats at 0, 5,
            // 10 and 15 and the one after each. Taking off the offset puts the grab point at the
            // model's origin.
            for (unsigned v = 0; v < 4; ++v)
                vertices[v * 5] -= args->offset.x, vertices[v * 5 + 1] -= args->offset.y;
            HGrGeoset geoset = GrGeosetCreate(4, UiArtQuadVertexFormat(1), vertices, 6, UI_ART_QUAD_INDICES, 0);
            HGrMaterial material = UiArtLayerMaterial(texture, {7, 0, 0x3E0, 0});
            // Each handle made here is closed once the step that needs it has run: the texture
            // after the material, the geoset and material after the model. Only the model leaves,
            // through out.
            HandleClose(texture);
            HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
            HandleClose(geoset);
            if (material)
                HandleClose(material);
            GrTransformIdentity(GR_TRANSFORM_WORLD);
            GrModelSetTransform(model, 0);
            *static_cast<HGrModel*>(out) = model;
            return 0;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
