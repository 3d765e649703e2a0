// The start menu's pop-up list (child 0 of the bar while open) and its
// rows: one row per item the map lists, in a fixed order with three
// separators. A row's click reaches the list's parent as notification 7
// (data: the item word); key action 2 as 8. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    START_MENU_LIST_NOTIFY_ACTIVATE = 7,
    START_MENU_LIST_NOTIFY_CLOSE = 8,
};
inline constexpr uint32_t START_MENU_SEPARATORS = 3;
// The separators' child codes: -16, -15 and -14.
inline constexpr uint32_t START_MENU_SEPARATOR_CODE = uint32_t(-16);
inline constexpr float START_MENU_MIN_WIDTH = 180;
inline constexpr float START_MENU_ROW_HEIGHT = 24;

int GmStartMenuProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmStartMenuItemProc(const FrameMsgHdr* hdr, void* msg, void* out);
