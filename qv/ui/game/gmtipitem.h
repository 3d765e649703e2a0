// Item tool tips: the tip frames that windows hand to FrameSetTooltip over
// an item, a stack, a PvP item or a PvP unlock, with a create record of
// 32-bit words (below). Each is a tip of one coded text (UiTipProc) with
// the item's name; an item its client or table does not know shows text
// id 1. Game thread only.
//
// Not yet: the description line, the stack line, the level of the holder
// and the refresh when the item changes.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

// {item id, name flags}
int GmTipItemProc(const CtlMsgHdr* hdr, void* msg, void* out);
// {item id, stack size, name flags}
int GmTipItemStackProc(const CtlMsgHdr* hdr, void* msg, void* out);
// {PvP item index, name flags}
int GmTipItemPvpProc(const CtlMsgHdr* hdr, void* msg, void* out);
// {PvP unlock index, name flags}
int GmTipItemUnlockProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The coded text a tip shows for an item of a kind (0 item, 1 PvP item, 2
// PvP unlock); valid until the next text is composed.
const char16_t* GmTipItemCompose(uint32_t kind, uint32_t itemId, uint32_t flags);
