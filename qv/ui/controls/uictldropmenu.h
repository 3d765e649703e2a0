// The drop menu: a button that opens a list of entries below itself, which
// the owner fills each time it opens and hears the choice from.
//
// UiCtlDropMenuProc takes a UiCtlDropMenuParam (required): the button's
// procedure and create value; the button is child 0, the open list child 1
// (a frame list with the tip's look and behaviour). The owner hears
// NOTIFY_FILL when the list has opened (or was emptied by MSG_REFILL) and
// adds its entries then with MSG_ADD_ENTRY, MSG_ADD_DISABLED and
// MSG_ADD_SEPARATOR; NOTIFY_CHOSEN (data: the entry's value) when an entry
// was clicked, after the list closed. A close latches the menu until the
// next update, so the click on the button that dismissed the list does not
// open it again. Disabling the menu closes its list.
//
// UiCtlDropMenuBtnProc is the ready-made button most owners derive their
// look from: a square of at most 24 that toggles open and closed on a left
// press and sends its own frame the draw parts below for the look to draw.
// UiCtlDropMenuEntryProc is the default entry: an icon and a text, lit
// under the mouse, that reports a left release. Game thread only.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

struct UiCtlDropMenuParam {
    FrameProc buttonProc;
    void* buttonParam;
};
// The entry record of MSG_ADD_ENTRY and MSG_ADD_DISABLED; the entry frame is
// made with the record from `entryProc` on as its create value.
struct UiCtlDropMenuEntry {
    uint32_t value;
    FrameProc entryProc;  // null: UiCtlDropMenuEntryProc
    FrameProc iconProc;   // null: no icon
    void* iconParam;
    const char16_t* codedText;  // null: no text
};

enum : uint32_t {
    UI_CTL_DROP_MENU_CHILD_BUTTON = 0,
    UI_CTL_DROP_MENU_CHILD_LIST = 1,
};
enum : uint32_t {
    UI_CTL_DROP_MENU_MSG_ADD_ENTRY = 70,     // msg: const UiCtlDropMenuEntry*
    UI_CTL_DROP_MENU_MSG_ADD_DISABLED = 71,  // msg: const UiCtlDropMenuEntry*
    UI_CTL_DROP_MENU_MSG_ADD_SEPARATOR = 72, // out: the separator's procedure, or null
    UI_CTL_DROP_MENU_MSG_GET_BUTTON = 73,    // out: uint32_t*
    UI_CTL_DROP_MENU_MSG_REFILL = 74,
    UI_CTL_DROP_MENU_MSG_SET_VALUE = 75,     // msg: the value, for the button
};
enum : uint32_t {
    UI_CTL_DROP_MENU_NOTIFY_FILL = 6,
    UI_CTL_DROP_MENU_NOTIFY_CHOSEN = 7,  // data: the entry's value
};
int UiCtlDropMenuProc(const FrameMsgHdr* hdr, void* msg, void* out);
void UiCtlDropMenuAddEntry(uint32_t frameId, const UiCtlDropMenuEntry* entry, bool disable);

// The button: create value the initial value (a word); style TRANSPARENT
// lets the mouse through and draws no background part. It tells its parent
// NOTIFY_CLOSE or NOTIFY_OPEN as a press toggles it.
enum : uint32_t { UI_CTL_DROP_MENU_BTN_STYLE_TRANSPARENT = 0x1000 };
enum : uint32_t {
    UI_CTL_DROP_MENU_BTN_MSG_SET_HOT = 70,    // msg: the flag as the value
    UI_CTL_DROP_MENU_BTN_MSG_SET_VALUE = 71,  // msg: the value
    UI_CTL_DROP_MENU_BTN_MSG_SET_OPEN = 72,   // msg: the flag as the value
};
enum : uint32_t {
    UI_CTL_DROP_MENU_BTN_NOTIFY_CLOSE = 6,
    UI_CTL_DROP_MENU_BTN_NOTIFY_OPEN = 7,
};
// Draw parts sent to the button's own frame (FRAME_MSG_DRAW_CONTENT element).
enum : uint32_t {
    UI_CTL_DROP_MENU_PART_BACK_OPEN = 1,    // layer 0
    UI_CTL_DROP_MENU_PART_BACK_CLOSED = 2,  // layer 0
    UI_CTL_DROP_MENU_PART_HOVER = 3,        // layer 2, closed and under the mouse
    UI_CTL_DROP_MENU_PART_FACE_OPEN = 4,    // layer 1, with the value
    UI_CTL_DROP_MENU_PART_FACE_CLOSED = 5,  // layer 1, with the value
};
inline constexpr float UI_CTL_DROP_MENU_BTN_SIDE = 24;
int UiCtlDropMenuBtnProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The default entry: child 0 the icon (when given), child 1 the text; text
// grey while disabled, highlighted under the mouse; the icon hears
// CTL message 70 with 1 while the entry is lit.
enum : uint32_t {
    UI_CTL_DROP_MENU_ENTRY_CHILD_ICON = 0,
    UI_CTL_DROP_MENU_ENTRY_CHILD_TEXT = 1,
};
inline constexpr uint32_t UI_CTL_DROP_MENU_ENTRY_NOTIFY_CLICKED = 6;
int UiCtlDropMenuEntryProc(const FrameMsgHdr* hdr, void* msg, void* out);
void UiCtlDropMenuEntryRefresh(uint32_t frameId);
