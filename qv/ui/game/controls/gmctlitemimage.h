// The item image control's layout: where each picture of an item slot
// comes from on its art sheets. A slot shows the slot frame and a state
// overlay from sheets of 52 x 64 cells, the key character in the upper
// right from a sheet of 24 x 24 cells, and the stack count in the lower
// left as up to four digits from a sheet of 20 x 20 cells; the frame may
// wear the item's rarity colour.
//
// The control (GmCtlItemImageProc) shows one item of the inventory, a PvP
// item or a PvP unlock in a slot of its frame's height; windows create it
// with FrameCreate and drive it with the messages below. While the icon's
// file has not arrived yet, a loading picture (child 0) covers the slot; it
// fades out once the file exists. Game thread only.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

// Item kinds: an inventory item, a PvP item, a PvP unlock.
inline constexpr unsigned GM_CTL_ITEM_TYPES = 3;
// The largest stack a caller sets as the shown count.
inline constexpr unsigned ITEM_STACK_SIZE_MAX = 250;
// The stack count's digit slots, and the largest count they show: a
// quantity from the server (up to 65,535) shows as 9999.
inline constexpr unsigned GM_CTL_ITEM_DIGITS = 4;
inline constexpr unsigned GM_CTL_ITEM_COUNT_SHOWN_MAX = 9999;

// A texture rectangle: (u0, v0) - (u1, v1).
struct GmCtlItemImageTexRect {
    float u0, v0, u1, v1;
};

// Cell n of a sheet of sheetW x sheetH texels cut into cells of cellW x
// cellH: sheetW / cellW columns, filled row by row. halfTexelInset takes
// half a texel off each side (the slot frame's sheet, so a cell never
// samples its neighbour).
GmCtlItemImageTexRect GmCtlItemImageSheetCell(unsigned sheetW, unsigned sheetH, unsigned cellW, unsigned cellH,
                                              unsigned n, bool halfTexelInset);

// The key-character sheet's cell of a key character, -1 for one that has
// none: '1'..'9' cells 0..8, '0' and '_' cell 9, 32..43 cells 10..21,
// 96..104 cells 0..8.
int GmCtlItemImageKeyCell(uint32_t character);

// The digits the stack count shows, left to right (the thousands from
// 1000, the hundreds from 100, the tens above 9, the units above 1; a
// count of 0 or 1 shows none); returns how many.
unsigned GmCtlItemImageStackDigits(uint32_t count, unsigned digits[GM_CTL_ITEM_DIGITS]);

// The slot frame's colour: white, unless the frame shows its plain cell
// (0), the player wants rarity colours and the item's flags ask for one:
// 0x10 red with 0x10000000, else green; then 0x400000 purple; then 0x20000
// gold.
uint32_t GmCtlItemImageFrameColor(unsigned frameCell, bool rarityColors, uint32_t itemFlags);

// Style flags.
enum : uint32_t {
    GM_CTL_ITEM_STYLE_NO_FRAME = 0x3,       // any bit: no slot frame
    GM_CTL_ITEM_STYLE_STATE3 = 0x4,         // frame and overlay image 3
    GM_CTL_ITEM_STYLE_DIMMED = 0x8,         // overlay image 2, icon alpha 192
    GM_CTL_ITEM_STYLE_COUNT = 0x20,         // draw the stack count
    GM_CTL_ITEM_STYLE_MARK_A = 0x40,
    GM_CTL_ITEM_STYLE_MARK_B = 0x80,        // wins over mark A
    GM_CTL_ITEM_STYLE_TIP_RAISED = 0x100,   // tip placed with (10, 5), not (12, 3)
    GM_CTL_ITEM_STYLE_REPLACEMENT = 0x200,  // the shared replacement icon
    GM_CTL_ITEM_STYLE_NO_TIP = 0x408,       // any bit: no tool tip
    GM_CTL_ITEM_STYLE_OVERLAY1 = 0x800,
    GM_CTL_ITEM_STYLE_FRAME2 = 0x1000,
};

// Item kinds.
enum : uint32_t {
    GM_CTL_ITEM_TYPE_ITEM = 0,    // an item id of the item client
    GM_CTL_ITEM_TYPE_PVP = 1,     // an index of the PvP item table
    GM_CTL_ITEM_TYPE_UNLOCK = 2,  // an index of the PvP unlock table
};

// The create record (optional).
struct GmCtlItemImageCreate {
    uint32_t styles;
    uint32_t second;  // the PvP icon's variant
    uint32_t itemId;
    uint32_t kind;
};
// GM_CTL_ITEM_MSG_SET_ITEM's record.
struct GmCtlItemImageItem {
    uint32_t second;
    uint32_t itemId;
    uint32_t kind;
};
// GM_CTL_ITEM_MSG_SET_SIZE's record: the size the control measures as.
struct GmCtlItemImageSize {
    float width, height;
};

enum : uint32_t {
    GM_CTL_ITEM_MSG_GET_ITEM = 70,        // out: uint32_t item id
    GM_CTL_ITEM_MSG_GET_COUNT = 71,       // out: uint32_t the shown count
    GM_CTL_ITEM_MSG_SET_COUNT = 72,       // msg: the count (uintptr_t), -1 the item's quantity
    GM_CTL_ITEM_MSG_SET_STYLES = 73,      // msg: the style flags (uintptr_t)
    GM_CTL_ITEM_MSG_SET_KEY = 74,         // msg: the key character (uintptr_t), 0 none
    GM_CTL_ITEM_MSG_SET_ITEM = 75,        // msg: const GmCtlItemImageItem*
    GM_CTL_ITEM_MSG_SET_SIZE = 76,        // msg: const GmCtlItemImageSize*
};
// The loading child's notification to the control: the icon arrived.
inline constexpr uint32_t GM_CTL_ITEM_NOTIFY_ICON_ARRIVED = FRAME_NOTIFY_EX;
inline constexpr uint32_t GM_CTL_ITEM_STACK_COUNT_ITEM = 0xFFFFFFFF;

// The art the control draws with (archive files).
enum : uint32_t {
    GM_CTL_ITEM_ART_FRAME = 108152,        // 128 x 128, 2 x 2 cells of 52 x 64
    GM_CTL_ITEM_ART_OVERLAY = 108154,      // as the frame
    GM_CTL_ITEM_ART_KEYS = 143031,         // 128 x 128, 5 x 5 cells of 24 x 24
    GM_CTL_ITEM_ART_DIGITS = 107278,       // 128 x 64, 6 x 3 cells of 20 x 20; cell 11 mark A
    GM_CTL_ITEM_ART_MARK_B = 337391,       // 32 x 32
    GM_CTL_ITEM_ART_REPLACEMENT = 197730,  // an icon
    GM_CTL_ITEM_ART_LOADING = 257172,      // 64 x 64, one 56 x 56 picture
};
// The content layers the control fills.
enum : unsigned {
    GM_CTL_ITEM_LAYER_FRAME = 1,
    GM_CTL_ITEM_LAYER_ICON = 2,
    GM_CTL_ITEM_LAYER_OVERLAY = 4,
    GM_CTL_ITEM_LAYER_MARKS = 5,  // mark and key character
    GM_CTL_ITEM_LAYER_DIGITS = 6,
};
// The flag preference: rarity colours on slot frames.
inline constexpr unsigned GM_CTL_ITEM_PREF_RARITY_COLORS = 88;

int GmCtlItemImageProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The loading picture (created by the control as its child 0).
int GmCtlItemImageLoadingProc(const CtlMsgHdr* hdr, void* msg, void* out);
// Whether the icon's file of an item (not 0) of a kind is in the archive.
// An item unknown to its table has none.
bool GmCtlItemImageIconExists(uint32_t itemId, uint32_t kind);
