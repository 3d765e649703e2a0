// The item requests to the game server: each checks its arguments against
// the item client's records (the callers' contract, asserted), builds one
// message of the item channel and sends it at once. Nothing in the item
// client changes until the server answers (itembag.cpp, itemclimsg.cpp).
#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/const/constcolor.h"
#include "qv/const/constitem.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemmsg.h"

using ItemClient::CBag;
using ItemClient::CItem;

namespace {

// Pages count from 0, so ItemCliSendMsg109 takes 0 to 17 and asserts on 18.
constexpr uint32_t ITEM_BOOK_PAGES = 18;
constexpr uint32_t ITEM_DYE_MIX_MAX = 4;
constexpr uint32_t ITEM_UPGRADE_SLOTS_MAX = 4;

// The text parameter lets an assertion quote the caller's own expression, and the tests compare
// that text, so changing a default or an argument here changes what they see. Callers that need
// only the existence check drop the returned pointer; the move and bag requests go on to read the
// item's fields.
CItem* ItemReqItem(uint32_t itemId, const char* text = "context->itemTable.Get(itemId)") {
    CItem* item = ItemCliFindItem(itemId);
    ASSERT_TEXT(item, text);
    return item;
}

// Asserts that there is a player inventory. ItemCliAcceptAuxItems and ItemCliSendMsg122 read the
// pointer themselves instead, because for them a missing inventory means sending nothing.
ItemCliInventory* ItemReqPlayer() {
    ItemCliInventory* inventory = ItemCliCtx()->playerInventory;
    ASSERT_TEXT(inventory, "inventory");
    return inventory;
}

// The player's bag in a bag slot (21: the equipment bag), null when none.
const CBag* ItemReqBag(const ItemCliInventory* inventory, int32_t bagSlot) {
    // The bound is inclusive because ITEM_BAG_SLOT_NONE is a legal argument here: it picks
    // m_bagEquip and must not be used as an index into m_bag. The sign is tested before the cast
    // to unsigned.
    ASSERT_TEXT(bagSlot >= 0 && uint32_t(bagSlot) <= ITEM_BAG_SLOT_NONE, "bagSlot < ITEM_BAG_SLOTS");
    return uint32_t(bagSlot) == ITEM_BAG_SLOT_NONE ? inventory->m_bagEquip : inventory->m_bag[bagSlot];
}

// The bag a move goes to: bag slot -1 is the first carried bag with room.
const CBag* ItemReqMoveTarget(int32_t bagSlot) {
    const ItemCliInventory* inventory = ItemReqPlayer();
    // -1 has to be settled before ItemReqBag, which asserts on negative slots. A named slot is
    // returned without a look at its free room, so a full bag can still be the target.
    if (bagSlot != -1)
        return ItemReqBag(inventory, bagSlot);
    // The lowest slot with room wins. A bag has room while itemCount is below its number of slots:
    // with bag 11 holding 2 of 2 and bag 13 holding 1 of 1, the search ends in null and the move
    // is not sent.
    for (uint32_t slot = 0; slot < ITEM_BAG_SLOT_CARRIED; ++slot) {
        const CBag* bag = inventory->m_bag[slot];
        if (bag && bag->itemCount < bag->slots.size())
            return bag;
    }
    return nullptr;
}

}  // namespace

void ItemCliSendMsg107(uint32_t itemId) {
    ItemReqItem(itemId);
    ItemMsgSend107(itemId);
}

void ItemCliSendMsg108(uint32_t sourceItemId, uint32_t targetItemId, uint32_t page) {
    ItemReqItem(sourceItemId, "context->itemTable.Get(sourceItemId)");
    ItemReqItem(targetItemId, "context->itemTable.Get(targetItemId)");
    ItemMsgSend108(sourceItemId, targetItemId, page);
}

void ItemCliSendMsg109(uint32_t itemId, uint32_t page, int32_t bagSlot, uint32_t value) {
    ItemReqItem(itemId);
    ASSERT_TEXT(page < ITEM_BOOK_PAGES, "page < 18");
    const ItemCliInventory* inventory = ItemReqPlayer();
    uint32_t bagId = 0;
    // Both -1 and the equipment slot travel as bag id 0, so neither needs a lookup. Another slot
    // sends its bag's id, for example slot 1 gives 13 in the test world, while a slot without a
    // bag sends nothing at all, which keeps it distinct from the 0 case.
    if (bagSlot != -1 && uint32_t(bagSlot) != ITEM_BAG_SLOT_NONE) {
        const CBag* bag = ItemReqBag(inventory, bagSlot);
        if (!bag)
            return;
        bagId = bag->bagId;
    }
    ItemMsgSend109(itemId, page, bagId, value);
}

void ItemCliDestroyItem(uint32_t itemId) {
    ItemReqItem(itemId);
    ItemMsgSend111(itemId);
}

// The count is checked before the loop reads dyeItemIds, which must hold at least dyeItemCount
// ids. Each id only has to be a known item; its type is not looked at.
void ItemCliDye(uint32_t dstItemId, uint32_t dyeItemCount, const uint32_t* dyeItemIds) {
    ItemReqItem(dstItemId, "context->itemTable.Get(dstItemId)");
    ASSERT_TEXT(dyeItemCount > 0, "dyeItemCount > 0");
    ASSERT_TEXT(dyeItemCount <= ITEM_DYE_MIX_MAX, "dyeItemCount <= ITEM_DYE_MIX_MAX");
    for (uint32_t i = 0; i < dyeItemCount; ++i)
        ItemReqItem(dyeItemIds[i], "context->itemTable.Get(dyeItemId[index])");
    ItemMsgSend112(dstItemId, dyeItemCount, dyeItemIds);
}

void ItemCliEquipBag(uint32_t itemId, uint32_t bagSlot) {
    const CItem* item = ItemReqItem(itemId, "item");
    ASSERT_TEXT(item->m_data.type == ITEM_TYPE_BAG, "item->GetType() == ITEM_TYPE_BAG");
    // An item that already has a bag belongs to ItemCliMoveBagItem, which asserts the opposite
    // condition.
    ASSERT_TEXT(!item->GetBag(), "!item->GetBag()");
    // The message counts bag slots from 1, so slot 2 is sent as 3.
    ItemMsgSend113(itemId, bagSlot + 1);
}

void ItemCliUseItemOnItem(uint32_t srcItemId, uint32_t dstItemId) {
    ItemReqItem(srcItemId, "context->itemTable.Get(srcItemId)");
    ItemReqItem(dstItemId, "context->itemTable.Get(dstItemId)");
    ItemMsgSend114(srcItemId, dstItemId);
}

void ItemCliUseTome(uint32_t itemId, uint32_t value) {
    ItemReqItem(itemId);
    ItemMsgSend115(itemId, value);
}

void ItemCliUseItem(uint32_t itemId) {
    ItemReqItem(itemId);
    ItemMsgSend118(itemId);
}

// True means that the request was sent, not that the item has moved. False means that nothing was
// sent: no target bag, the item's present place, or more than the item holds.
bool ItemCliMoveItemQuantity(uint32_t itemId, uint32_t quantity, int32_t bagSlot, uint32_t slot) {
    const CItem* item = ItemReqItem(itemId, "item");
    const CBag* bag = ItemReqMoveTarget(bagSlot);
    // The null test comes first, as the code after it needs a bag. The full quantity is allowed:
    // of 5 pieces, 5 are sent and 6 are refused.
    if (!bag || (item->m_holdingBag == bag && item->m_slot == slot) || quantity > item->m_quantity)
        return false;
    // The slot goes out as it is, counted from 0, unlike in messages 113 and 131.
    ItemMsgSend123(itemId, quantity, bag->bagId, slot);
    return true;
}

// Follows the same rules as ItemCliMoveItemQuantity, but names no quantity and so has none to
// check.
bool ItemCliMoveItem(uint32_t itemId, int32_t bagSlot, uint32_t slot) {
    const CItem* item = ItemReqItem(itemId, "item");
    const CBag* bag = ItemReqMoveTarget(bagSlot);
    if (!bag || (item->m_holdingBag == bag && item->m_slot == slot))
        return false;
    ItemMsgSend120(itemId, bag->bagId, slot);
    return true;
}

void ItemCliAcceptAuxItems(int32_t bagSlot) {
    constexpr int32_t ITEM_BAG_SLOT_AUX = 6;
    const ItemCliInventory* inventory = ItemCliCtx()->playerInventory;
    // The order of the tests matters: the slot is known to be 6 and the inventory to exist before
    // m_bag is indexed. Any other case returns silently, without an assertion.
    if (bagSlot != ITEM_BAG_SLOT_AUX || !inventory || !inventory->m_bag[bagSlot])
        return;
    ItemMsgSend121(inventory->m_bag[bagSlot]->bagId);
}

void ItemCliSendMsg122(int32_t bagSlot, int32_t value) {
    const ItemCliInventory* inventory = ItemCliCtx()->playerInventory;
    // Negative values are turned away before the casts, which would make them huge numbers, and
    // the slot's range is checked before it indexes m_bag.
    if (bagSlot < 0 || value < 0 || uint32_t(bagSlot) >= ITEM_BAG_SLOTS || !inventory || !inventory->m_bag[bagSlot])
        return;
    // The slot number itself is sent here, not the id of the bag in it.
    ItemMsgSend122(uint32_t(bagSlot), uint32_t(value));
}

void ItemCliApplyItemTo(uint32_t sourceItemId, uint32_t targetInventoryId, uint32_t targetItemId) {
    // The zero checks come ahead of the table lookups, so a zero id is reported under its own
    // text.
    ASSERT_TEXT(targetInventoryId, "targetInventoryId");
    ASSERT_TEXT(sourceItemId, "sourceItemId");
    ASSERT_TEXT(targetItemId, "targetItemId");
    ASSERT_TEXT(ItemCliFindInventory(targetInventoryId), "context->inventoryTable.Get(targetInventoryId)");
    ItemReqItem(sourceItemId, "context->itemTable.Get(sourceItemId)");
    ItemReqItem(targetItemId, "context->itemTable.Get(targetItemId)");
    // The message puts the inventory first, while this function takes the source item first.
    ItemMsgSend125(targetInventoryId, sourceItemId, targetItemId);
}

void ItemCliSendMsg126() {
    ItemMsgSend126();
}
void ItemCliSendMsg127() {
    ItemMsgSend127();
}
void ItemCliSendMsg128() {
    ItemMsgSend128();
}
void ItemCliSendMsg129(uint32_t value) {
    ItemMsgSend129(value);
}
void ItemCliTransferGold(uint32_t a, uint32_t b) {
    ItemMsgSend130(a, b);
}

void ItemCliMoveBagItem(uint32_t itemId, int32_t bagSlot, uint32_t slot) {
    const CItem* item = ItemReqItem(itemId, "item");
    ASSERT_TEXT(item->m_data.type == ITEM_TYPE_BAG, "item->GetType() == ITEM_TYPE_BAG");
    // Moving needs an item that is already in use as a bag; ItemCliEquipBag handles one that is
    // not.
    ASSERT_TEXT(item->GetBag(), "item->GetBag()");
    const CBag* bag = ItemReqBag(ItemReqPlayer(), bagSlot);
    // An empty bag slot is no error here: it is sent as bag id 0. The slot counts from 1 in the
    // message, so item 4 to slot 1 of bag 11 becomes 4, 11, 2.
    ItemMsgSend131(itemId, bag ? bag->bagId : 0, slot + 1);
}

void ItemCliSendMsg132(uint32_t itemId) {
    ASSERT_TEXT(itemId, "itemId");
    ItemReqItem(itemId);
    ItemMsgSend132(itemId);
}

void ItemCliSendUpgrade(uint32_t a, uint32_t upgradeItemId) {
    ASSERT_TEXT(upgradeItemId, "upgradeItemId");
    ItemReqItem(upgradeItemId, "context->itemTable.Get(upgradeItemId)");
    ItemMsgSend133(a, upgradeItemId);
}

void ItemCliSendMsg134(uint32_t targetInventoryId, uint32_t targetItemId) {
    ASSERT_TEXT(targetInventoryId, "targetInventoryId");
    ASSERT_TEXT(ItemCliFindInventory(targetInventoryId), "context->inventoryTable.Get(targetInventoryId)");
    ASSERT_TEXT(targetItemId, "targetItemId");
    ItemReqItem(targetItemId, "context->itemTable.Get(targetItemId)");
    ItemMsgSend134(targetInventoryId, targetItemId);
}

void ItemCliSendMsg135() {
    ItemMsgSend135();
}
void ItemCliSendMsg136() {
    ItemMsgSend136();
}

void ItemCliSetEquipColor(uint32_t equipSlot, uint32_t color) {
    // Both limits are exclusive: slot 8 and color 13 pass, slot 9 and color 14 assert.
    ASSERT_TEXT(equipSlot < ITEM_EQUIP_SLOTS, "equipSlot < ITEM_EQUIP_SLOTS");
    ASSERT_TEXT(color < ITEM_COLORS, "color < ITEM_COLORS");
    ItemMsgSend138(equipSlot, color);
}

void ItemCliApplyPvpUnlock(uint32_t inventoryId, uint32_t pvpItemIndex, uint32_t unlockCount,
                           const uint32_t* unlockIds, uint32_t dyeColor, uint32_t equipSlot, uint32_t value) {
    ASSERT_TEXT(ItemCliFindInventory(inventoryId), "context->inventoryTable.Get(inventoryId)");
    // Must stay ahead of the loop, because ids has room for just ITEM_UPGRADE_SLOTS entries.
    ASSERT_TEXT(unlockCount <= ITEM_UPGRADE_SLOTS, "unlockCount <= ITEM_UPGRADE_SLOTS");
    ASSERT_TEXT(pvpItemIndex < ITEM_PVP_ITEM_COUNT, "pvpItemIndex < ITEM_PVP_ITEM_COUNT");
    // Inclusive, unlike the check in ItemCliSetEquipColor: the value ITEM_EQUIP_SLOTS itself is
    // accepted, so 9 passes and 10 asserts.
    ASSERT_TEXT(equipSlot <= ITEM_EQUIP_SLOTS, "equipSlot <= ITEM_EQUIP_SLOTS");
    uint16_t ids[ITEM_UPGRADE_SLOTS] = {};
    for (uint32_t i = 0; i < unlockCount; ++i) {
        // Checked at full width before the cast, which would otherwise cut a large id down to 16
        // bits and could turn it into a valid one.
        ASSERT_TEXT(unlockIds[i] < ITEM_PVP_UNLOCK_COUNT, "unlockId[index] < ITEM_PVP_UNLOCK_COUNT");
        ids[i] = uint16_t(unlockIds[i]);
    }
    ASSERT_TEXT(unlockCount < ITEM_UPGRADE_SLOTS_MAX, "unlockCount < ITEM_UPGRADE_SLOTS_MAX");
    ItemMsgSend140(inventoryId, pvpItemIndex, unlockCount, ids, dyeColor, equipSlot, value);
}

void ItemCliStartUse(uint32_t inventoryId, uint32_t itemId) {
    ItemReqItem(itemId);
    // Nothing is sent: the request is only recorded in the context, replacing an earlier one. The
    // record starts with the item id alone and the kit id is 0.
    ItemCliCtx()->useRequest = {ITEM_USE_STARTED, inventoryId, {itemId, {}}, 0};
}

void ItemCliContinueUse(const ItemCliUseRecord& record, uint32_t kitId) {
    ItemReqItem(record.itemId);
    ItemCliUseRequest& request = ItemCliCtx()->useRequest;
    // The right side is built in full before the assignment, so the inventory id given to
    // ItemCliStartUse carries over.
    request = {ITEM_USE_CONTINUED, request.inventoryId, record, kitId};
}

void ItemCliContinuePending() {
    ItemCliUseRequest& request = ItemCliCtx()->useRequest;
    // Only a started or continued request moves on to pending. Other stages stay as they are, so a
    // second call changes nothing, and the inventory, record and kit id are kept.
    if (request.stage == ITEM_USE_STARTED || request.stage == ITEM_USE_CONTINUED)
        request.stage = ITEM_USE_PENDING_CONTINUED;
}

// Returns the context's own record, not a copy, so a caller holding the reference sees later
// changes of stage.
const ItemCliUseRequest& ItemCliGetUseRequest() {
    return ItemCliCtx()->useRequest;
}
