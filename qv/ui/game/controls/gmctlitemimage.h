// The item image control's layout: where each picture of an item slot
// comes from on its art sheets. A slot shows the slot frame and a state
// overlay from sheets of 52 x 64 cells, the key character in the upper
// right from a sheet of 24 x 24 cells, and the stack count in the lower
// left as up to four digits from a sheet of 20 x 20 cells; the frame may
// wear the item's rarity colour.
//
// The control that draws them (its instance, class resources, messages,
// tool tip and loading picture) is not built yet.
#pragma once

#include <cstdint>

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
