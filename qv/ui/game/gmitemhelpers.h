// What the item windows share: using an item on an agent, moving, splitting
// or re-bagging an item into a bag slot, and the two small dialogs that ask
// how many of a stack or how much gold. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// Plays the use sound; the controlled character uses the item itself, a
// hero of the player's has it used on it. Callers pass one of the two.
void GmItemUseOnAgent(uint32_t item, uint32_t agent);
// Moves the quantity of a held item (asserted) into the bag slot (-1: the
// first carried bag with room; below 21, asserted) at the slot: the whole
// stack moves, part of it splits off, a bag in a bag slot moves only while
// empty. Taking an equipped item off into a bag is not built yet (logged).
void GmItemMoveToBag(uint32_t item, uint32_t quantity, int32_t bagSlot, uint32_t slot);

// The stack split dialog's create record.
struct GmItemSplitParam {
    uint32_t item;
    const char16_t* okText;      // coded
    const char16_t* promptText;  // coded
};
enum : uint32_t {
    GM_ITEM_SPLIT_MSG_GET_SLOT = 70,  // out: {bag, slot} stored
    GM_ITEM_SPLIT_MSG_SET_SLOT = 71,  // msg: {bag, slot} to store
};
// The stack split dialog: it keeps the item (its frame's user value) and
// the {bag, slot} its owner stores and reads back, and notifies its parent
// 6 with {item, count}. Least form until its controls are built: it asks
// nothing yet (gmwindow.h).
int GmItemSplitProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The gold drop dialog: create record {coded text, coded text}; notifies 6
// with the amount. Least form until it is built (gmwindow.h).
int GmGoldDropProc(const FrameMsgHdr* hdr, void* msg, void* out);
