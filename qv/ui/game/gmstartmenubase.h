// The start menu's items: the fixed table of what each of the seventeen
// entries is called, which key command and icon it has, which window
// preference keeps its HUD icon, and whether the current map shows and
// enables it; and the HUD icons themselves, created, placed and removed
// with that preference. Game thread only.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

inline constexpr uint32_t START_MENU_ITEMS = 17;
// The OS-key answer of GmStartMenuGetItemKey when no key is bound.
inline constexpr uint32_t START_MENU_NO_OS_KEY = 117;

// The icon's window preference: not on the HUD, and placed at least once.
enum : uint32_t {
    START_MENU_PREF_PLACED = 0x1,
    START_MENU_PREF_HIDDEN = 0x2,
};

const char16_t* GmStartMenuGetItemName(uint32_t item);
uint32_t GmStartMenuGetItemIconSlot(uint32_t item);
// Either out may be null. The OS key is the first bound to the item's key
// command, START_MENU_NO_OS_KEY when none is.
void GmStartMenuGetItemKey(uint32_t item, uint32_t* outKey, uint32_t* outOsKey);
// The next item (by *index, which it advances) whose key command is the
// given one; START_MENU_ITEMS when there is no further one.
uint32_t GmStartMenuFindItemByKey(uint32_t keyCommand, uint32_t* index);
bool GmStartMenuIsItemShown(uint32_t item);
bool GmStartMenuIsItemEnabled(uint32_t item);
bool GmStartMenuIsItemAvailable(uint32_t item);
unsigned GmStartMenuGetWindowPref(uint32_t item);
bool GmStartMenuIsIconPlaced(uint32_t item);
// HUD icons: each replaces the parent's child of the code. Create places
// the icon where its preference says; Place puts it at the point (anchored
// to the nearer edges) and stores that place; Remove takes it off the HUD
// and marks the preference so.
void GmStartMenuCreateIcon(uint32_t item, uint32_t parentFrame, uint32_t childCode);
void GmStartMenuPlaceIcon(uint32_t item, uint32_t parentFrame, uint32_t childCode, FramePoint point);
void GmStartMenuRemoveIcon(uint32_t item, uint32_t parentFrame, uint32_t childCode);
// The anchors an icon of the size gets at the point in a parent of the size.
uint32_t GmStartMenuChooseAnchors(FramePoint point, FrameSize icon, FrameSize parent);

// An item's icon button (create parameter: the item).
int GmStartMenuIconProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The view's HUD icons take the child codes from this one up, by item.
inline constexpr uint32_t START_MENU_ICON_CODE_BASE = 114;
// Gives the view an icon for each shown item whose preference places one
// and which has none yet, from the last item down.
void GmViewCreateStartMenuIcons(uint32_t viewId);

// What the bar tells the view (child code GMVIEW_START_MENU_BAR_CODE):
// place an item's icon ({item, point}: GmStartMenuDrop) or activate an
// item (data: the item word). An icon tells it that it was clicked (6),
// dropped on the bar (9: remove) or moved (11, data: the drop point); the
// bar and an icon answer a dragged icon's drop query with 9 and 10.
inline constexpr uint32_t GMVIEW_START_MENU_BAR_CODE = 110;
enum : uint32_t {
    START_MENU_NOTIFY_CLICK = 6,
    START_MENU_NOTIFY_PLACE = 9,
    START_MENU_NOTIFY_ACTIVATE = 10,
    START_MENU_NOTIFY_REMOVE = 9,
    START_MENU_NOTIFY_MOVE = 11,
    START_MENU_NOTIFY_HOVER = 10,  // from an icon (data: 1 entered, 0 left)
};
struct GmStartMenuDrop {
    uint32_t item;
    FramePoint point;
};
// Carries out an item where it is available (else nothing).
void GmViewActivateStartMenuItem(uint32_t viewId, uint32_t item);
// The question whether to leave the observed match (child 87).
void GmViewShowExitPrompt(uint32_t viewId);
// The view's share of the start menu: the bar's and icons' notifications,
// the exit prompt's answer, and the icons again when the player's flags
// change. True when the message was the start menu's alone.
void GmViewRegisterStartMenuMessages(uint32_t viewId);
bool GmViewOnStartMenuMsg(const FrameMsgHdr* hdr, void* msg);
