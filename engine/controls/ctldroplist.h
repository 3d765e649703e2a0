// The drop-down list (CtlDropListProc, on CtlDefProc): the selected item's
// text in a box with a button at its right end; a click, Down or Right
// opens a popup list of every item under the box (or above it at the
// bottom of the screen), from which the user picks one with the mouse or
// the keys, also by typing the first letters within a second (tab-stop
// lists only). Items are coded texts, decoded as they arrive, with a value
// each, optionally kept sorted.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

inline constexpr uint32_t CTL_DROPLIST_INDEX_NULL = 0xFFFFFFFFu;
inline constexpr uint32_t CTL_LIST = 0;  // the popup's child code

enum : uint32_t {
    CTL_DROPLIST_STYLE_TEXT_FLAG = 0x2000,  // popup rows on one line each
};

enum : uint32_t {
    CTL_DROPLIST_NOTIFY_CHANGED = 6,  // the user changed the selection; data: the index
    CTL_DROPLIST_NOTIFY_CLOSED = 7,   // the popup went
    CTL_DROPLIST_NOTIFY_OPENED = 8,   // a click, Down or Right opened the popup
};

enum : uint32_t {
    CTL_DROPLIST_MSG_ADD = 70,           // CtlDropListAdd: an enabled item
    CTL_DROPLIST_MSG_ADD_DISABLED = 71,  // CtlDropListAdd: a disabled row in the popup
    CTL_DROPLIST_MSG_CLEAR = 72,
    CTL_DROPLIST_MSG_CLOSE = 73,
    CTL_DROPLIST_MSG_COUNT = 74,          // msg: uint32_t* count
    CTL_DROPLIST_MSG_POPUP_METRICS = 75,  // sent to itself; out: CtlDropListPopupMetrics
    CTL_DROPLIST_MSG_SELECTION = 76,      // msg: uint32_t* selection
    CTL_DROPLIST_MSG_ITEM_TEXT = 77,      // CtlDropListText
    CTL_DROPLIST_MSG_ITEM_VALUE = 78,     // CtlDropListValue
    CTL_DROPLIST_MSG_OPEN = 79,
    CTL_DROPLIST_MSG_MAX_HEIGHT = 80,     // msg: const float*
    CTL_DROPLIST_MSG_SELECT = 81,         // index, -1 for the last; no notification
    CTL_DROPLIST_MSG_SORT = 82,           // CtlDropListSortFunc or null
    CTL_DROPLIST_MSG_SET_VALUE = 83,      // uintptr_t[2] {index (-1: the last), value}
    CTL_DROPLIST_MSG_DRAW_TEXT = 84,      // FrameTextRecord: the box's text
};

struct CtlDropListAdd {
    const char16_t* codedText;
    uint32_t value;
};
struct CtlDropListText {
    uint32_t index;
    uint32_t length;  // of the buffer, terminator included
    char16_t* buffer;
};
struct CtlDropListValue {
    uint32_t index;
    uint32_t* value;
};
// Answered by a class laid over the drop list (zeroed: the defaults).
struct CtlDropListPopupMetrics {
    FrameProc popupProc;  // the popup's class; null: a plain black popup
    float xOffset;
    float widthAddition;
    float yOffsetBelow;
    float yOffsetAbove;
};
// Non-zero when item a belongs after item b.
using CtlDropListSortFunc = int (*)(const char16_t* textA, uint32_t valueA, const char16_t* textB,
                                    uint32_t valueB);

int CtlDropListProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The popup's default class and the class laid over every popup.
int CtlDropListPopupProc(const CtlMsgHdr* hdr, void* msg, void* out);
int CtlDropListPopupHoverProc(const CtlMsgHdr* hdr, void* msg, void* out);

void CtlDropListAddItem(uint32_t frameId, const char16_t* codedText, uint32_t value);
void CtlDropListAddItemEx(uint32_t frameId, const char16_t* codedText, uint32_t value);
void CtlDropListGetItemText(uint32_t frameId, uint32_t index, uint32_t length, char16_t* buffer);
uint32_t CtlDropListGetItemValue(uint32_t frameId, uint32_t index);
bool CtlDropListHasPopup(uint32_t frameId);
// With the wrappers CtlSendMsg72 (clear), CtlSendMsg73 (close the popup),
// CtlSendMsg79 (open it), CtlGetValueByParam74 (count),
// CtlGetValueByParam76 (selection), CtlSendArgs80 (maximum popup height),
// CtlSendValue81 (select), CtlSendValue82 (sort function) and
// CtlSendPair83 (index, value).
