// The multi-column list (CtlListProc, on CtlDefProc): rows of items, one
// item per column, with an optional header row, a vertical scroll bar
// (child 0), one selected row, and per item a coded text, images from the
// list's image list, a state word, a user value and a private data block.
//
// Rows count from 0; with CTL_LIST_STYLE_HEADER row 0 is the header and
// the data rows start at 1. Texts are shown once decoded; until then an
// item draws as a separator (a one-pixel black line, 3 high). Item sizes
// and drawn models are cached until the item changes or scrolls away, so a
// redraw of a long list only touches its visible rows.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

enum : uint32_t {
    CTL_LIST_STYLE_HEADER = 0x2000,         // row 0 is a header, never selectable
    CTL_LIST_STYLE_SCROLL_LEFT = 0x4000,    // the scroll bar docks on the left
    CTL_LIST_STYLE_NO_SELECT = 0x8000,      // no row is ever selected
    CTL_LIST_STYLE_ORIGIN_BOTTOM = 0x10000, // rows stack from the bottom up
    CTL_LIST_STYLE_OWNER_DRAW = 0x20000,    // the parent draws and measures items
    CTL_LIST_STYLE_SCROLL_ALWAYS = 0x40000, // the scroll bar shows even when all fits
};
inline constexpr uint32_t CTL_LIST_INDEX_HEADER = 0;

// Item state bits.
enum : uint32_t {
    CTL_LIST_STATE_DISABLED = 0x1,     // the row cannot be selected
    CTL_LIST_STATE_SINGLE_LINE = 0x2,  // the text is laid out on one line
};

// An item's fields, given or asked for (messages 70, 74, 76 and 85).
struct CtlListItem {
    enum : uint32_t {
        FIELD_DATA = 0x1,
        FIELD_STATE = 0x2,
        FIELD_IMAGES = 0x4,
        FIELD_INSERT = 0x8,  // index is the insert position (adding only)
        FIELD_PARAM = 0x10,
        FIELD_TEXT = 0x20,
        FIELD_APPEARANCE = 0x40,  // colour and text style
    };
    uint32_t fieldMask;
    uint32_t dataBytes;
    void* data;
    uint32_t state;
    uint32_t imageCount;
    uint32_t* images;     // indices into the list's image list
    uint32_t index;       // in: the row (-1: the selection); out: the row found or made
    uint32_t column;      // taken as 0 in a list of one column
    uintptr_t param;      // reported with mouse notifications
    uint32_t textChars;   // the buffer's size when reading
    char16_t* text;       // coded text in; the decoded text's buffer out
    uint32_t color;
    uint32_t textStyle;
};

// The creation value of a list (or null: one column).
struct CtlListCreateRecord {
    uint32_t columns;                // not 0
    const float* widths;             // columns - 1 fractions; the last column takes the rest
    const CtlListItem* headerItems;  // one per column, with CTL_LIST_STYLE_HEADER
};

// Answered by a skin class laid over the list (message 78); unanswered,
// every field is 0.
struct CtlListMetrics {
    FrameProc scrollSkin;  // pushed on the scroll bar when not null
    float leftBorder, bottomBorder, rightBorder, topBorder;
    float rowSpacing, columnSpacing;
};

enum : uint32_t {
    CTL_LIST_MSG_ADD_ROW = 70,       // CtlListItem[columns]
    CTL_LIST_MSG_CLEAR = 71,
    CTL_LIST_MSG_DELETE_ROW = 72,    // row, -1: the selection
    CTL_LIST_MSG_INVALIDATE = 73,    // CtlListCell (-1: every row or column)
    CTL_LIST_MSG_FIND_ROW = 74,      // CtlListItem; the row in index, -1 for none
    CTL_LIST_MSG_HIT_TEST = 75,      // CtlListHit
    CTL_LIST_MSG_GET_FIELDS = 76,    // CtlListItem
    CTL_LIST_MSG_GET_ROWS = 77,      // out: uintptr_t, header included
    CTL_LIST_MSG_METRICS = 78,       // out: CtlListMetrics
    CTL_LIST_MSG_GET_TOP_ROW = 79,   // out: uintptr_t
    CTL_LIST_MSG_GET_SELECTION = 80, // out: uintptr_t, -1 for none
    CTL_LIST_MSG_CLICK = 81,         // CtlListPoint: notification 10
    CTL_LIST_MSG_MOVE_ROW = 82,      // CtlListMove
    CTL_LIST_MSG_RIGHT_CLICK = 83,   // CtlListPoint: notification 16
    CTL_LIST_MSG_IMAGE_LIST = 84,    // HFrameImageList or null
    CTL_LIST_MSG_SET_FIELDS = 85,    // CtlListItem
    CTL_LIST_MSG_SCROLL_TO = 86,     // row
    CTL_LIST_MSG_SCROLL_SKIN = 87,   // FrameProc pushed on the scroll bar
    CTL_LIST_MSG_SELECT = 88,        // row or -1, without notification
    CTL_LIST_MSG_DRAW_TEXT = 89,     // FrameTextRecord: an ordinary row's text
    CTL_LIST_MSG_DRAW_TEXT_DISABLED = 90,
    CTL_LIST_MSG_DRAW_TEXT_SELECTED = 91,
};

enum : uint32_t {
    CTL_LIST_NOTIFY_DOUBLE_CLICK = 6,   // CtlListNotifyClick
    CTL_LIST_NOTIFY_ROW_DELETED = 7,    // the row index
    CTL_LIST_NOTIFY_PRESS = 8,          // CtlListNotifyPress
    CTL_LIST_NOTIFY_DRAW_ITEM = 9,      // CtlListNotifyDrawItem
    CTL_LIST_NOTIFY_CLICK = 10,         // CtlListNotifyClick
    CTL_LIST_NOTIFY_MEASURE_ITEM = 11,  // CtlListNotifyMeasureItem
    CTL_LIST_NOTIFY_DRAG_END = 12,      // 12-15: CtlListNotifyDrag
    CTL_LIST_NOTIFY_DRAG_MOVE = 13,
    CTL_LIST_NOTIFY_DROP = 14,
    CTL_LIST_NOTIFY_DRAG_QUERY = 15,
    CTL_LIST_NOTIFY_RIGHT_CLICK = 16,   // CtlListNotifyClick
    CTL_LIST_NOTIFY_SELECT = 17,        // the selection after the change
    CTL_LIST_NOTIFY_HOVER = 18,         // CtlListNotifyHover
    CTL_LIST_NOTIFY_UNHOVER = 19,       // CtlListNotifyHover
};

struct CtlListCell {
    uint32_t row;
    uint32_t column;
};
struct CtlListHit {  // 75
    float x, y;
    uint32_t* row;     // -1 when no item is there
    uint32_t* column;
};
struct CtlListPoint {  // 81, 83
    uint32_t row;  // -1: the selection
    uint32_t column;
    float x, y;
};
struct CtlListMove {  // 82
    uint32_t srcIndex;
    uint32_t dstIndex;
};
struct CtlListNotifyClick {
    uint32_t row;
    uint32_t column;
    FramePoint point;  // in the parent
};
struct CtlListNotifyPress {
    uint32_t row;
    uint32_t column;
    uintptr_t param;
    FramePoint point;     // in the parent
    FramePoint relative;  // from the item's corner
    float width, height;  // of the item
    uint32_t buttons;     // held
    uint32_t modifiers;
};
struct CtlListNotifyDrag {
    uint32_t row;  // -1 when no item is there
    uintptr_t param;
    FramePoint point;
    const void* mouse;  // the frame's message record
    FramePoint relative;
};
struct CtlListNotifyHover {
    uint32_t row;
    uint32_t column;
    uintptr_t param;
    FramePoint point;
    FramePoint relative;
};
struct CtlListNotifyDrawItem {
    uint32_t row;
    uint32_t column;
    FrameRectF rect;  // 0, 0, cell width, row height
    FramePoint position;
    CArray<HGrModel>* models;  // the parent adds the item's models
};
struct CtlListNotifyMeasureItem {
    uint32_t row;
    uint32_t column;
    float maxWidth, maxHeight;
    FrameSize* size;  // zeroed; the parent writes the item's size
};

int CtlListProc(const CtlMsgHdr* hdr, void* msg, void* out);

// Adds a row from one item per column; returns the row's index.
uint32_t CtlListAddRow(uint32_t listId, CtlListItem* items);
