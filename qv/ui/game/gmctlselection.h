// The selection highlight laid behind list items: the selection border of
// the game's art over the whole frame, lit while hovered (message 70, value
// 1 or 0) and shown as selected while selected (message 71, value 1 or 0).
// It lets the mouse through to the item. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    GM_CTL_SELECTION_MSG_HOVER = 70,     // msg: 1 hovered, 0 not
    GM_CTL_SELECTION_MSG_SELECTED = 71,  // msg: 1 selected, 0 not
    GM_CTL_SELECTION_MSG_GET_STATE = 72, // out: uintptr_t, bit 0 hovered, bit 1 selected
};

int GmCtlSelectionProc(const FrameMsgHdr* hdr, void* msg, void* out);
