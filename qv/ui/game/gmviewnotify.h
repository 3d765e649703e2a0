// The game view's answers to what its children report and to the items,
// gold and objects dragged into the world, and the confirmations it asks
// before an item leaves the character: an item is dropped, split, moved or
// salvaged only once the player answered. Item ids and amounts that come
// back with an answer may be stale: a vanished item does nothing, and
// amounts are bounded by what the item client holds. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
struct FrameMsgNotify;
struct FrameMsgDragTarget;

// Child codes of the confirmations.
inline constexpr uint32_t GMVIEW_CHILD_CONFIRM_DROP = 91;
inline constexpr uint32_t GMVIEW_CHILD_SALVAGE_CONFIRM = 98;
inline constexpr uint32_t GMVIEW_CHILD_SALVAGE_RARE = 99;
inline constexpr uint32_t GMVIEW_CHILD_GOLD_DROP = 105;
inline constexpr uint32_t GMVIEW_CHILD_SPLIT_DROP = 106;
inline constexpr uint32_t GMVIEW_CHILD_SPLIT_MOVE = 107;
// A single item dropped this long after the last trade activity goes at
// once; sooner the player confirms.
inline constexpr uint32_t GMVIEW_TRADE_QUIET_MS = 60000;

// A notification of a child (floating dialogs by their row): false for
// one the view does not answer.
bool GmViewOnChildNotify(uint32_t viewId, const FrameMsgNotify& notify);
bool GmViewOnDialogNotify(uint32_t viewId, uint32_t row, const FrameMsgNotify& notify);
// What the view answers a drag over the world (by drag kind).
void GmViewOnDropQuery(const FrameMsgDragTarget& drop);

// A stack opens the split dialog (child 106); a single item asks (box 91)
// while a trade runs or within a minute after the last trade activity, and
// is dropped at once otherwise.
void GmViewConfirmItemDrop(uint32_t viewId, uint32_t item);
// The split dialog for a move (child 107), holding the target {bag, slot}.
void GmViewShowItemSplit(uint32_t viewId, uint32_t item, int32_t bagSlot, uint32_t slot);
// UI message 0x1000019e: {item, bag slot, slot, split}.
struct GmViewMoveRecord {
    uint32_t item;
    int32_t bagSlot;
    uint32_t slot;
    uint32_t split;
};
void GmViewMoveItem(uint32_t viewId, const GmViewMoveRecord& record);
// UI message 0x100000fb: {word 0, item, word 2, word 3}, with the kit the
// last 0x10000100 named.
struct GmViewSalvageRecord {
    uint32_t word0;
    uint32_t item;
    uint32_t word2;
    uint32_t word3;
};
void GmViewStartSalvage(uint32_t viewId, const GmViewSalvageRecord& record);
// An agent the player may offer a trade: another player's character that
// is not hostile.
bool GmViewCanTradeWith(uint32_t agent);

// The view's item, trade and party messages and its frame messages for
// children and drops: registered at creation (which forgets the pending
// item use and the salvage kit); false for another message.
void GmViewRegisterNotifyMessages(uint32_t viewId);
bool GmViewOnNotifyMsg(const FrameMsgHdr* hdr, void* msg, void* out);
