// The frame list: arbitrary child frames (its items, each named by its child
// code) kept in a column, in the order of an optional sort handler, laid
// out from the top down at full width (or by a layout handler) and measured
// from them (or by a measure handler). Items' notifications reach the
// list's parent wrapped in one of its own.
//
// The selection layer (CtlFrameListSelectProc, a class over the list) keeps
// at most one selected item: the item gets message 71 when it is selected
// and 70 when it is not any more; the parent hears of both.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "engine/controls/ctl.h"

// Styles of the list frame.
enum : uint32_t {
    CTL_FRAMELIST_STYLE_KEEP_HIDDEN = 0x2000,   // hidden items keep their place
    CTL_FRAMELIST_STYLE_FIT_WIDTH = 0x4000,     // measured width is the widest item's
    CTL_FRAMELIST_STYLE_RESELECT = 0x8000,      // a removed selection moves to a neighbour
    CTL_FRAMELIST_STYLE_SELECT_FIRST = 0x10000, // the first item added is selected
};

// Where an item stands against a sibling.
enum : uint32_t {
    CTL_FRAMELIST_REL_AFTER = 0,
    CTL_FRAMELIST_REL_BEFORE = 1,
    CTL_FRAMELIST_REL_FIRST = 2,
    CTL_FRAMELIST_REL_LAST = 3,
};

// Notifications to the list's parent.
enum : uint32_t {
    CTL_FRAMELIST_NOTIFY_ITEM = 6,      // data: FrameMsgNotify* (a copy of the item's)
    CTL_FRAMELIST_NOTIFY_DESELECT = 7,  // data: the code that was selected
    CTL_FRAMELIST_NOTIFY_SELECT = 8,    // data: the code now selected
};

// Messages sent to items by the selection layer.
enum : uint32_t {
    CTL_FRAMELIST_ITEM_DESELECTED = 70,
    CTL_FRAMELIST_ITEM_SELECTED = 71,
};

// Handlers. The item array holds the item frames in order: only the shown
// ones unless CTL_FRAMELIST_STYLE_KEEP_HIDDEN.
using CtlFrameListSortHandler = int (*)(uint32_t itemA, uint32_t itemB);  // a after b
using CtlFrameListLayoutHandler = void (*)(const CArray<uint32_t>& items,
                                           const FrameMsgRectChanged* msg);
using CtlFrameListMeasureHandler = void (*)(const CArray<uint32_t>& items,
                                            const FrameMsgMeasure* msg);

// Message records.
struct CtlFrameListItemSpec {  // 71; out: uint32_t item frame
    uint32_t styles;
    uint32_t code;
    FrameProc proc;
    void* argument;
};
struct CtlFrameListRelated {  // 73 and 74
    uint32_t relation;
    uint32_t siblingCode;
    uint32_t* outFrame;  // each out may be null
    uint32_t* outCode;
};
struct CtlFrameListMove {  // 79
    uint32_t itemCode;
    uint32_t relation;
    uint32_t siblingCode;
};
struct CtlFrameListSelection {  // 87 (out)
    uint32_t selected;
    uint32_t code;
};

int CtlFrameListProc(const CtlMsgHdr* hdr, void* msg, void* out);
int CtlFrameListSelectProc(const CtlMsgHdr* hdr, void* msg, void* out);

uint32_t CtlFrameListAddItem(uint32_t listId, uint32_t styles, uint32_t code, FrameProc proc,
                             void* argument);
void CtlFrameListGetRelatedItem(uint32_t listId, uint32_t relation, uint32_t siblingCode,
                                uint32_t* outFrame, uint32_t* outCode);
void CtlFrameListGetRelatedShownItem(uint32_t listId, uint32_t relation, uint32_t siblingCode,
                                     uint32_t* outFrame, uint32_t* outCode);
uint32_t CtlFrameListGetItemFrameId(uint32_t listId, uint32_t code);
// The item's rectangle in root coordinates; zero when there is no such item.
void CtlFrameListGetItemRect(uint32_t listId, uint32_t code, FrameRectF* rect);
void CtlFrameListMoveItem(uint32_t listId, uint32_t itemCode, uint32_t relation,
                          uint32_t siblingCode);
// Whether something is selected; its code in *code (0 when nothing is).
bool CtlFrameListGetSelection(uint32_t listId, uint32_t* code);
