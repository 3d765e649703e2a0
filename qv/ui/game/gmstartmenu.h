// The start menu: the HUD's bar, its pop-up list (child 0 of the bar while
// open) and the list's rows, one per item the map lists, in a fixed order
// with three separators. Pressing the bar opens the list; releasing over a
// row after dragging across the list, or clicking a row, activates the
// item; a row dragged out of the list and dropped on the HUD gives the
// item an icon there. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"
#include "engine/frame/frame.h"

using HGrModel = HHandle;

// What the list tells the bar (and a row the list): the entry was dropped
// on a target that took it (6: the row's data is the drop point in the
// list's coordinates; the list's a GmStartMenuDrop in the bar's parent's),
// clicked (7: the list's data is the item word) or cancelled (8).
enum : uint32_t {
    START_MENU_LIST_NOTIFY_DROP = 6,
    START_MENU_LIST_NOTIFY_ACTIVATE = 7,
    START_MENU_LIST_NOTIFY_CLOSE = 8,
};
inline constexpr uint32_t START_MENU_SEPARATORS = 3;
// The separators' child codes: -16, -15 and -14.
inline constexpr uint32_t START_MENU_SEPARATOR_CODE = uint32_t(-16);
inline constexpr float START_MENU_MIN_WIDTH = 180;
inline constexpr float START_MENU_ROW_HEIGHT = 24;

// Control messages.
enum : uint32_t {
    // To the list (msg: FramePoint* in its coordinates): activate the row
    // under the point; track the row under the point as hovered.
    START_MENU_MSG_ACTIVATE_AT = 70,
    START_MENU_MSG_TRACK = 71,
    // To a row (msg: 1 hovered, 0 not).
    START_MENU_MSG_ROW_HOVER = 70,
    // To the bar: open the list, or close it when open.
    START_MENU_MSG_TOGGLE = 81,
    // To an icon: its drag model (msg: GmStartMenuDragModelArgs*; out:
    // HGrModel*, one reference for the caller); the row's hover (msg: 1 or 0).
    START_MENU_MSG_DRAG_MODEL = 81,
    START_MENU_MSG_ICON_ROW_HOVER = 82,
    // A key action (msg: 1 accept, 2 cancel).
    START_MENU_MSG_KEY_ACTION = 15,
};
struct GmStartMenuDragModelArgs {
    FrameSize size;
    FramePoint offset;  // the model's point under the pointer
};

// The kinds of drag: an entry out of the list, an icon off the HUD. The
// drag data is the item index.
enum : uint32_t {
    START_MENU_DRAG_ENTRY = 9,
    START_MENU_DRAG_ICON = 10,
};

// The art (ours): the bar's four 128 x 27 looks in 128 x 128; the list's
// nine-slice frame, 128 x 128; the icons, 72 cells of 24 x 24 in 256 x 256
// (four looks of each slot: normal, hot, pushed, pushed and hot); the
// cursors over a place that refuses a drop, over one that takes it, and
// over an icon on the HUD.
enum : uint32_t {
    START_MENU_ART_BAR = 0x4000C40,
    START_MENU_ART_LIST = 0x4000C41,
    START_MENU_ART_ICONS = 0x4000C42,
    START_MENU_ART_CURSOR_REFUSED = 0x4000C43,
    START_MENU_ART_CURSOR_DROP = 0x4000C44,
    START_MENU_ART_CURSOR_HOVER = 0x4000C45,
};
inline constexpr unsigned START_MENU_ICON_CELLS = 72;
// Icon styles: no tool tip, and the hover cursor while the pointer is over
// it (a row's icon has both).
inline constexpr uint32_t START_MENU_ICON_STYLE_NO_TIP = 0x800000;
inline constexpr uint32_t START_MENU_ICON_STYLE_HOVER_CURSOR = 0x1000000;

// The HUD's bar (child GMVIEW_START_MENU_BAR_CODE of the game view).
int GmStartMenuBarProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmStartMenuProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmStartMenuItemProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The picture carried under the pointer while an icon is dragged: the
// icon's normal look at 7/8 of the size, shifted by minus the offset.
HGrModel GmStartMenuIconBuildDragModel(uint32_t iconFrameId, const GmStartMenuDragModelArgs& args);
// Live icon frames (rows' and the HUD's): they share one image list.
unsigned GmStartMenuIconInstances();
