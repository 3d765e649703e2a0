// The bag model: inventories, their bags and equip slots, the player's
// weapon sets, the held item, the gold and the PvP equipment record,
// as the game server's item messages change them, with the queries the
// inventory, storage, hero and weapon-bar windows draw from.
//
// Every id in a message comes from the server: a message that names an
// inventory, bag or item the client does not hold, a slot outside its bag
// or already taken, a second equipment bag or a set past the four is
// logged at severity 2 and dropped before anything changes.
#include <cstdarg>
#include <cstdio>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemmsg.h"

using ItemClient::CBag;
using ItemClient::CItem;

namespace {

// Formats the reason into a fixed buffer and logs it with the message number and inventory id.
// vsnprintf ends the text within the 160 bytes, so a long reason is cut at 159 characters. It
// changes no bag data; each caller must still leave its handler before touching the model.
void ItemBagRefuse(uint32_t msg, uint32_t inventoryId, const char* format, ...) {
    char why[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, sizeof why, format, args);
    va_end(args);
    LogMsg(2, "Item: message %u of inventory %u: %s; ignored", msg, inventoryId, why);
}

// Copies the words into a zeroed block of five and broadcasts it, so a message with fewer words
// carries zeros behind them. The word count is not checked: callers must pass at most five. The
// block lives on the stack, so a receiver must copy what it wants to keep.
void ItemBagUi(uint32_t id, std::initializer_list<uint32_t> words) {
    uint32_t payload[5] = {};
    uint32_t n = 0;
    for (uint32_t word : words)
        payload[n++] = word;
    FrameBroadcastMsg(id, payload, nullptr);
}

// A linear search by server id. Released bags leave null holes in m_bagArray, which the test
// skips. Messages 322 and 329 release a bag that already has the id before making another, which
// keeps the first match the right one. Detached bags are found too.
CBag* ItemBagFind(ItemCliContext* context, uint32_t bagId) {
    for (CBag* bag : context->m_bagArray)
        if (bag && bag->bagId == bagId)
            return bag;
    return nullptr;
}

// Tells whether the inventory still points back at the bag. The bag's own inventory pointer is not
// enough: messages 337 and 343 take a bag out of its slot and leave that pointer set, and another
// bag may have taken the slot since.
bool ItemBagIsAttached(const CBag* bag) {
    const ItemCliInventory* inventory = bag->inventory;
    if (!inventory)
        return false;
    if (inventory->m_bagEquip == bag)
        return true;
    // The range test comes first because an equipment bag carries ITEM_BAG_SLOT_NONE as its slot,
    // which must not index m_bag.
    return bag->bagSlot < ITEM_BAG_SLOTS && inventory->m_bag[bag->bagSlot] == bag;
}

// Answers null for a null bag, a slot past the end and an empty slot alike, so callers can pass
// m_bagEquip without first checking that the inventory has one.
CItem* ItemBagSlotItem(const CBag* bag, uint32_t slot) {
    return bag && slot < bag->slots.size() ? bag->slots[slot] : nullptr;
}

// Whether an equipped item shows: a held item hides both hands, a main-hand
// item with ITEM_FLAG_HIDES_OFF_HAND the off hand.
bool ItemBagShown(const ItemCliInventory* inventory, const CItem* item) {
    // An item without the inventory bit is not shown, even if it still has a holding bag left over
    // from a detached one.
    if (!inventory || !item->IsInInventory())
        return false;
    if (item->m_slot == 0)
        return !inventory->heldItem;
    if (item->m_slot == 1) {
        if (inventory->heldItem)
            return false;
        // Looks at the main hand as it is now. That is why a change in slot 0 is followed by a new
        // announcement of slot 1: with a hiding main-hand item the off hand reports 0, and once
        // that item is gone it reports 1.
        const CItem* main = ItemBagSlotItem(inventory->m_bagEquip, 0);
        return !main || !(main->m_data.flags & ITEM_FLAG_HIDES_OFF_HAND);
    }
    // Slots from 2 up do not depend on the hands or on the held item.
    return true;
}

// A hand slot again: its shown flag may have changed with the other hand.
void ItemBagAnnounceHand(const ItemCliInventory* inventory, uint32_t slot) {
    // An empty hand is not announced here; its removal was told by ItemBagRemove.
    if (const CItem* item = ItemBagSlotItem(inventory->m_bagEquip, slot))
        ItemBagUi(UI_MSG_ITEM_EQUIP_ADD,
                  {inventory->inventoryId, item->m_itemId, slot, uint32_t(ItemBagShown(inventory, item))});
    const CItem* held = inventory->heldItem;
    // A held item of this type is reported as if it were in equip slot 0 and shown, though it does
    // not lie in the equipment bag. It follows the real main-hand item, whose own message then
    // says 0.
    if (slot == 0 && held && held->m_data.type == ITEM_TYPE_HELD)
        ItemBagUi(UI_MSG_ITEM_EQUIP_ADD, {inventory->inventoryId, held->m_itemId, 0, 1});
}

// Weapon sets are kept for the player's inventory alone, so the set functions use this as their
// gate. A null inventory answers false, even when there is no player inventory to compare with.
bool ItemBagIsPlayers(const ItemCliInventory* inventory) {
    return inventory && inventory == ItemCliCtx()->playerInventory;
}

// A weapon set takes its two items; the windows hear of each item whose
// set bits change, then of the set.
void ItemBagSetPair(ItemCliInventory* inventory, uint32_t set, CItem* main, CItem* off) {
    CItem* items[2] = {main, off};
    // Place 0 is the main hand and place 1 the off hand. A place whose item stays the same sends
    // no mask message.
    for (unsigned place = 0; place < 2; ++place) {
        CItem* old = inventory->equipSets[set][place];
        if (old == items[place])
            continue;
        inventory->equipSets[set][place] = items[place];
        if (old) {
            // Bit n of m_equipSets stands for set n, so an item can be in several sets at once. An
            // item in sets 0 and 2 has mask 5; leaving set 2 clears bit value 4 and leaves 1.
            old->m_equipSets &= uint8_t(~(1u << set));
            ItemBagUi(UI_MSG_ITEM_SET_MASK, {inventory->inventoryId, old->m_itemId, old->m_equipSets});
        }
        if (CItem* item = items[place]) {
            item->m_equipSets |= uint8_t(1u << set);
            ItemBagUi(UI_MSG_ITEM_SET_MASK, {inventory->inventoryId, item->m_itemId, item->m_equipSets});
        }
    }
    // Sent even when neither place changed, after the mask messages, so a window that redraws on
    // it finds both places and masks up to date.
    ItemBagUi(UI_MSG_ITEM_SET_CHANGED, {inventory->inventoryId, set});
}

// The active set follows what the hands hold (the player's only).
void ItemBagActiveSetTakesHands(ItemCliInventory* inventory) {
    if (!ItemBagIsPlayers(inventory))
        return;
    // An empty hand puts null in its place, so taking off a weapon also takes it out of the active
    // set. The other sets keep their pointers to it until ItemBagSetCleanup.
    ItemBagSetPair(inventory, inventory->activeSet, ItemBagSlotItem(inventory->m_bagEquip, 0),
                   ItemBagSlotItem(inventory->m_bagEquip, 1));
}

// An item that leaves the inventory or goes into storage leaves every
// weapon set that holds it.
void ItemBagSetCleanup(ItemCliInventory* inventory, CItem* item) {
    if (!ItemBagIsPlayers(inventory))
        return;
    // Items of other equip slots cannot be part of a hand pair, so their sets are left alone.
    const uint32_t slot = ItemTypeGetEquipSlot(item->m_data.type);
    if (slot != 0 && slot != 1)
        return;
    ASSERT_TEXT(!(item->m_equipSets & ~ITEM_EQUIP_SET_MASK), "!(setMask & ~ITEM_EQUIP_SET_MASK)");
    // The mask is read again on each round because ItemBagSetPair clears bits as it goes. The
    // partner in the pair is passed back unchanged: removing the main hand from (A, B) gives
    // (null, B), and B gets no mask message.
    for (uint32_t set = 0; set < ITEM_PLAYER_EQUIP_SETS; ++set) {
        if (!(item->m_equipSets & (1u << set)))
            continue;
        CItem* const* pair = inventory->equipSets[set];
        ItemBagSetPair(inventory, set, pair[0] == item ? nullptr : pair[0], pair[1] == item ? nullptr : pair[1]);
    }
}

// The item takes the slot; the windows hear of it by the bag's type.
void ItemBagAdd(CItem* item, CBag* bag, uint32_t slot) {
    // Overwrites the slot without looking, so the caller must have checked it with
    // ItemBagPlaceFree and the item must already be out of its former bag. Otherwise itemCount
    // would no longer match the filled slots.
    bag->slots[slot] = item;
    ++bag->itemCount;
    item->m_internalFlags |= ITEM_FLAG_INTERNAL_INVENTORY;
    item->m_holdingBag = bag;
    item->m_slot = uint8_t(slot);
    ItemCliInventory* inventory = bag->inventory;
    // Everything above is the model's own state and must hold before the broadcasts below, since
    // ItemBagShown reads the item's bit, slot and bag.
    if (!inventory)
        return;
    const uint32_t id = inventory->inventoryId;
    if (bag->type == ITEM_BAG_TYPE_EQUIP) {
        ItemBagUi(UI_MSG_ITEM_EQUIP_ADD, {id, item->m_itemId, slot, uint32_t(ItemBagShown(inventory, item))});
        if (slot < 2) {
            // Slots 0 and 1 are the two hands, so 1 - slot names the other one. Its shown flag can
            // change with this item: a main-hand item that hides the off hand turns slot 1 to 0.
            ItemBagAnnounceHand(inventory, 1 - slot);
            // Comes after the slot is filled, because the active set is copied from what the
            // equipment bag now holds.
            ItemBagActiveSetTakesHands(inventory);
        }
    } else if (bag->type >= ITEM_BAG_TYPE_CARRIED && bag->type <= ITEM_BAG_TYPE_SLOT5) {
        ItemBagUi(UI_MSG_ITEM_BAG_ADD, {id, item->m_itemId, bag->bagSlot, slot});
    }
}

// The item leaves its bag's slot; an item of an inventory is announced
// leaving it.
void ItemBagRemove(CItem* item) {
    // Bag and slot are taken first because the item's own fields are cleared below, while the
    // messages still need both.
    CBag* bag = item->m_holdingBag;
    const uint32_t slot = item->m_slot;
    ASSERT_TEXT(bag, "bag");
    ASSERT_TEXT(ItemBagSlotItem(bag, slot) == item, "bag->GetItem(slot) == item");
    // Read before the bit is cleared. An item that kept its place in a detached bag has no bit,
    // and leaves without a broadcast since the windows were told when the bag went.
    const bool announced = item->IsInInventory();
    bag->slots[slot] = nullptr;
    --bag->itemCount;
    item->m_internalFlags &= ~ITEM_FLAG_INTERNAL_INVENTORY;
    item->m_holdingBag = nullptr;
    item->m_slot = 0;
    ItemCliInventory* inventory = bag->inventory;
    if (!announced || !inventory)
        return;
    const uint32_t id = inventory->inventoryId;
    const bool equip = bag->type == ITEM_BAG_TYPE_EQUIP;
    if (equip) {
        ItemBagUi(UI_MSG_ITEM_EQUIP_REMOVE, {id, item->m_itemId, slot});
        // The slot is already empty here, so an off hand that the leaving main-hand item was
        // hiding is now announced as shown.
        if (slot < 2)
            ItemBagAnnounceHand(inventory, 1 - slot);
    }
    // An equipment bag has no numbered bag slot, so ITEM_BAG_SLOT_NONE goes out in its place.
    if (bag->type >= ITEM_BAG_TYPE_CARRIED && bag->type <= ITEM_BAG_TYPE_SLOT5)
        ItemBagUi(UI_MSG_ITEM_BAG_REMOVE, {id, item->m_itemId, equip ? ITEM_BAG_SLOT_NONE : bag->bagSlot, slot});
    if (equip && slot < 2)
        ItemBagActiveSetTakesHands(inventory);
}

// The bag goes: what still points at it forgets it, and it leaves its
// inventory without a word to the windows.
void ItemBagRelease(ItemCliContext* context, CBag* bag) {
    for (CItem*& item : bag->slots) {
        // The back pointer is tested so that an item which by now belongs to another bag keeps its
        // place there. The items themselves live on; this function frees only the bag.
        if (item && item->m_holdingBag == bag) {
            item->m_holdingBag = nullptr;
            item->m_slot = 0;
            item->m_internalFlags &= ~ITEM_FLAG_INTERNAL_INVENTORY;
        }
        item = nullptr;
    }
    // A worn bag's item has the inventory bit because ItemBagMake gave it, not because it lies in
    // a slot. The bit goes with the bag unless the item also has a holding bag.
    if (CItem* item = bag->item; item && item->m_ownBag == bag) {
        item->m_ownBag = nullptr;
        if (!item->m_holdingBag)
            item->m_internalFlags &= ~ITEM_FLAG_INTERNAL_INVENTORY;
    }
    // A detached bag must not clear a slot that another bag may have taken, nor lower
    // storageBagCount a second time.
    if (ItemCliInventory* inventory = bag->inventory; inventory && ItemBagIsAttached(bag)) {
        if (inventory->m_bagEquip == bag) {
            inventory->m_bagEquip = nullptr;
        } else {
            inventory->m_bag[bag->bagSlot] = nullptr;
            if (bag->type == ITEM_BAG_TYPE_STORAGE)
                --inventory->storageBagCount;
        }
    }
    // The entry becomes a hole and its index goes to freeBags for ItemBagMake. The array does not
    // shrink, so the bagIndex of the other bags stays valid. The index must be read before the
    // pool takes the bag back.
    context->m_bagArray[bag->bagIndex] = nullptr;
    context->freeBags.Add(bag->bagIndex);
    context->bagPool.Delete(bag);
}

// Makes a bag of empty slots and enters it in m_bagArray, but does not attach it: the caller sets
// its inventory, puts it in m_bag or m_bagEquip and counts a storage bag. A bag with the same id
// must have been released before.
CBag* ItemBagMake(ItemCliContext* context, uint32_t type, uint32_t bagSlot, uint32_t bagId, uint32_t size,
                  CItem* bagItem) {
    CBag* bag = context->bagPool.New();
    // Reuses the last freed index if there is one, else appends. Either way
    // m_bagArray[bag->bagIndex] is the bag, which ItemBagRelease relies on. With indexes 4 and 2
    // freed in that order, the next bag gets 2 and the one after it 4.
    if (context->freeBags.Count()) {
        bag->bagIndex = context->freeBags.Top();
        context->freeBags.SetCount(context->freeBags.Count() - 1);
        context->m_bagArray[bag->bagIndex] = bag;
    } else {
        bag->bagIndex = context->m_bagArray.Add(bag);
    }
    bag->type = type;
    bag->bagSlot = bagSlot;
    bag->bagId = bagId;
    bag->slots.assign(size, nullptr);
    if (bagItem) {
        // An item is the item of one bag.
        if (bagItem->m_ownBag && bagItem->m_ownBag->item == bagItem)
            bagItem->m_ownBag->item = nullptr;
        bag->item = bagItem;
        bagItem->m_ownBag = bag;
        // The item of a bag counts as in the inventory even though it lies in no slot and has no
        // holding bag.
        bagItem->m_internalFlags |= ITEM_FLAG_INTERNAL_INVENTORY;
    }
    return bag;
}

// Announces the bag before its contents, with 0 as the item id when the bag has no item.
void ItemBagAnnounceAttached(const ItemCliInventory* inventory, const CBag* bag) {
    ItemBagUi(UI_MSG_ITEM_BAG_ATTACHED,
              {inventory->inventoryId, bag->bagSlot, bag->item ? bag->item->m_itemId : 0});
    for (uint32_t slot = 0; slot < bag->slots.size(); ++slot)
        if (const CItem* item = bag->slots[slot])
            ItemBagUi(UI_MSG_ITEM_BAG_ADD, {inventory->inventoryId, item->m_itemId, bag->bagSlot, slot});
}

// Releases the bags in its numbered slots, cuts the remaining links to the record, then frees it.
// The pointer is dead on return. No window is told of any of it.
void ItemBagDestroyInventory(ItemCliContext* context, ItemCliInventory* inventory) {
    for (CBag*& bag : inventory->m_bag) {
        if (!bag)
            continue;
        CBag* gone = bag;
        // Emptied before the release, so ItemBagRelease sees the bag as unattached and does not
        // lower storageBagCount again.
        bag = nullptr;
        if (gone->type == ITEM_BAG_TYPE_STORAGE)
            --inventory->storageBagCount;
        ItemBagRelease(context, gone);
    }
    // The equipment bag and the bags it never attached stay until the
    // reset or until the server reuses their ids; they keep no pointer to
    // the record that goes.
    for (CBag* bag : context->m_bagArray)
        if (bag && bag->inventory == inventory)
            bag->inventory = nullptr;
    // With the inventory goes the whole set record, so the items' masks are cleared outright
    // instead of bit by bit through ItemBagSetPair.
    for (auto& pair : inventory->equipSets)
        for (CItem* item : pair)
            if (item)
                item->m_equipSets = 0;
    delete inventory->m_equipSpec;
    // Erased while the record still exists, since the key is read from it.
    context->inventoryTable.erase(inventory->inventoryId);
    if (context->playerInventory == inventory)
        context->playerInventory = nullptr;
    delete inventory;
}

// The inventory and the bag of a message, or null (logged).
ItemCliInventory* ItemBagInventory(uint32_t msg, uint32_t inventoryId) {
    ItemCliInventory* inventory = ItemCliFindInventory(inventoryId);
    if (!inventory)
        ItemBagRefuse(msg, inventoryId, "no such inventory");
    return inventory;
}

// Finds a bag by id and insists that it belongs to the inventory of the message. A detached bag
// passes too, as its inventory pointer stays; a handler that needs an attached bag must ask
// ItemBagIsAttached.
CBag* ItemBagOfInventory(uint32_t msg, const ItemCliInventory* inventory, uint32_t bagId) {
    CBag* bag = ItemBagFind(ItemCliCtx(), bagId);
    if (!bag || bag->inventory != inventory) {
        // Both formats take the bag id as their one argument, so one call serves the two reasons.
        ItemBagRefuse(msg, inventory->inventoryId, bag ? "bag %u is not its own" : "no bag %u", bagId);
        return nullptr;
    }
    return bag;
}

// The item lookup for the handlers, logged on failure. It says nothing about where the item lies;
// the handlers check that themselves. Callers skip it for id 0 where a message uses 0 for none.
CItem* ItemBagItem(uint32_t msg, uint32_t inventoryId, uint32_t itemId) {
    CItem* item = ItemCliFindItem(itemId);
    if (!item)
        ItemBagRefuse(msg, inventoryId, "no item %u", itemId);
    return item;
}

// A place the item may take: inside the bag and free (or its own).
bool ItemBagPlaceFree(uint32_t msg, const ItemCliInventory* inventory, const CBag* bag, uint32_t slot,
                      const CItem* item) {
    if (slot >= bag->slots.size()) {
        ItemBagRefuse(msg, inventory->inventoryId, "slot %u outside bag %u of %zu slots", slot, bag->bagId,
                      bag->slots.size());
        return false;
    }
    // The item's own slot passes, so a move onto the place it already has is accepted. Handlers
    // take the item out first and then add it again.
    if (bag->slots[slot] && bag->slots[slot] != item) {
        ItemBagRefuse(msg, inventory->inventoryId, "slot %u of bag %u taken", slot, bag->bagId);
        return false;
    }
    // A worn bag inside itself would leave bag and item each holding the other.
    if (item->m_ownBag == bag) {
        ItemBagRefuse(msg, inventory->inventoryId, "item %u into its own bag", item->m_itemId);
        return false;
    }
    return true;
}

// Each message's record: the message id, then one 32-bit word per field.
uint32_t W(const uint8_t* record, unsigned field) {
    // Field 0 starts at byte 4, behind the message id, and field 3 at byte 4 + 4 * 3 = 16. Words
    // are read as little-endian bytes, so the record needs no alignment.
    return ByteLoadLe32(record + 4 + 4 * field);
}

}  // namespace

// A stale place is a holding bag without the inventory bit, as message 337 leaves it for the
// contents of a detached bag. Such an item must leave the old slot before ItemBagAdd, or two slots
// would point at it. The removal sends no message.
void ItemCliBagDropStalePlace(CItem* item) {
    if (item->m_holdingBag && !item->IsInInventory())
        ItemBagRemove(item);
}

ItemCliInventory* ItemCliFindInventory(uint32_t inventoryId) {
    auto& table = ItemCliCtx()->inventoryTable;
    auto it = table.find(inventoryId);
    return it == table.end() ? nullptr : it->second;
}

// Removes the item from the whole model: its slot, its weapon sets, the bags it is the item of,
// and the held item. After it, no bag or inventory here points at the item any more.
void ItemCliBagForgetItem(CItem* item) {
    ItemCliContext* context = ItemCliCtx();
    if (item->m_holdingBag) {
        // Taken before the removal, which clears both the holding bag and the bit this depends on.
        ItemCliInventory* inventory = item->IsInInventory() ? item->m_holdingBag->inventory : nullptr;
        ItemBagRemove(item);
        // The removal may already have taken the item out of the active set, so the mask is tested
        // afterwards. This pass tells the windows; the loops below then clear what is left in
        // silence.
        if (inventory && item->m_equipSets)
            ItemBagSetCleanup(inventory, item);
    }
    for (CBag* bag : context->m_bagArray)
        if (bag && bag->item == item)
            bag->item = nullptr;
    item->m_ownBag = nullptr;
    for (auto& [id, inventory] : context->inventoryTable) {
        if (inventory->heldItem == item)
            inventory->heldItem = nullptr;
        for (auto& pair : inventory->equipSets)
            for (CItem*& place : pair)
                if (place == item)
                    place = nullptr;
    }
}

void ItemCliBagReset(ItemCliContext* context) {
    // Starts from begin() on each round because destroying an inventory erases its entry from the
    // table.
    while (!context->inventoryTable.empty())
        ItemBagDestroyInventory(context, context->inventoryTable.begin()->second);
    // What remains are equipment bags and detached bags. Their inventory pointers were nulled
    // along with the inventories, so the release does not reach into freed records. It also leaves
    // the array's length alone, so the loop may go on.
    for (CBag* bag : context->m_bagArray)
        if (bag)
            ItemBagRelease(context, bag);
    context->m_bagArray.Free();
    context->freeBags.Free();
}

// ---------------------------------------------------------------- messages

// 327: inventory id, not own.
int ItemCliOnMsg327(const uint8_t* record, void*) {
    // An id already in use is refused and the existing inventory stays as it is, with its bags. An
    // inventory whose second word is 0 becomes the player's, in place of any earlier one.
    const uint32_t id = W(record, 0);
    ItemCliContext* context = ItemCliCtx();
    if (ItemCliFindInventory(id)) {
        ItemBagRefuse(327, id, "the inventory exists");
        return 1;
    }
    auto* inventory = new ItemCliInventory;
    inventory->inventoryId = id;
    inventory->notOwn = W(record, 1) != 0;
    context->inventoryTable[id] = inventory;
    if (!inventory->notOwn)
        context->playerInventory = inventory;
    return 1;
}

namespace {

// Shared by messages 325 and 328, which differ here only in the number that the log shows.
int ItemBagOnDestroy(const uint8_t* record, uint32_t msg) {
    if (ItemCliInventory* inventory = ItemBagInventory(msg, W(record, 0)))
        ItemBagDestroyInventory(ItemCliCtx(), inventory);
    return 1;
}

}  // namespace

int ItemCliOnMsg325(const uint8_t* record, void*) {
    return ItemBagOnDestroy(record, 325);
}

int ItemCliOnMsg328(const uint8_t* record, void*) {
    return ItemBagOnDestroy(record, 328);
}

// 322: inventory id, bag type, bag slot, bag id, size, bag item id.
int ItemCliOnMsg322(const uint8_t* record, void*) {
    // Checks everything first, then releases an old bag of the same id, then makes and attaches
    // the new one. The contents of the old bag lose their place; they are not carried over.
    const uint32_t type = W(record, 1), bagId = W(record, 3), size = W(record, 4), bagItemId = W(record, 5);
    ItemCliInventory* inventory = ItemBagInventory(322, W(record, 0));
    if (!inventory)
        return 1;
    CItem* bagItem = nullptr;
    if (bagItemId && !(bagItem = ItemBagItem(322, inventory->inventoryId, bagItemId)))
        return 1;
    // Carried and storage bags bring their slot, two types have a fixed one, and the equipment bag
    // stays at ITEM_BAG_SLOT_NONE. For type ITEM_BAG_TYPE_SLOT5 the slot is 5 whatever the message
    // says.
    uint32_t bagSlot = ITEM_BAG_SLOT_NONE;
    if (type == ITEM_BAG_TYPE_CARRIED || type == ITEM_BAG_TYPE_STORAGE)
        bagSlot = W(record, 2);
    else if (type == ITEM_BAG_TYPE_AUX)
        bagSlot = 6;
    else if (type == ITEM_BAG_TYPE_SLOT5)
        bagSlot = 5;
    ItemCliContext* context = ItemCliCtx();
    // A bag that already has this id may stand in the wanted place, since it is released below.
    // Any other bag there is a conflict.
    CBag* old = ItemBagFind(context, bagId);
    if (type == ITEM_BAG_TYPE_EQUIP) {
        if (inventory->m_bagEquip && inventory->m_bagEquip != old) {
            ItemBagRefuse(322, inventory->inventoryId, "a second equipment bag %u", bagId);
            return 1;
        }
    } else if (bagSlot < ITEM_BAG_SLOTS && inventory->m_bag[bagSlot] && inventory->m_bag[bagSlot] != old) {
        ItemBagRefuse(322, inventory->inventoryId, "bag slot %u taken", bagSlot);
        return 1;
    }
    if (old)
        ItemBagRelease(context, old);
    CBag* bag = ItemBagMake(context, type, bagSlot, bagId, size, bagItem);
    bag->inventory = inventory;
    if (type == ITEM_BAG_TYPE_EQUIP) {
        // A bag that is neither equipment nor has a slot below ITEM_BAG_SLOTS is in no inventory
        // slot; it can still be found by its id.
        inventory->m_bagEquip = bag;
    } else if (bagSlot < ITEM_BAG_SLOTS) {
        inventory->m_bag[bagSlot] = bag;
        // Balanced by the decrements in ItemBagRelease, ItemBagDestroyInventory and message 337.
        if (type == ITEM_BAG_TYPE_STORAGE)
            ++inventory->storageBagCount;
    }
    // Storage, equipment and the other bag types come without a message to the windows.
    if (type == ITEM_BAG_TYPE_CARRIED)
        ItemBagAnnounceAttached(inventory, bag);
    return 1;
}

// 329: inventory id, bag slot, bag id, size, bag item id.
int ItemCliOnMsg329(const uint8_t* record, void*) {
    // Puts on a carried bag, unlike 322 with a bag item that may still lie in some slot. The type
    // is fixed, so only slots below ITEM_BAG_SLOT_CARRIED are accepted.
    const uint32_t bagSlot = W(record, 1), bagId = W(record, 2), size = W(record, 3), bagItemId = W(record, 4);
    ItemCliInventory* inventory = ItemBagInventory(329, W(record, 0));
    if (!inventory)
        return 1;
    if (bagSlot >= ITEM_BAG_SLOT_CARRIED) {
        ItemBagRefuse(329, inventory->inventoryId, "bag slot %u is no carried slot", bagSlot);
        return 1;
    }
    CItem* bagItem = nullptr;
    if (bagItemId && !(bagItem = ItemBagItem(329, inventory->inventoryId, bagItemId)))
        return 1;
    ItemCliContext* context = ItemCliCtx();
    CBag* old = ItemBagFind(context, bagId);
    if (inventory->m_bag[bagSlot] && inventory->m_bag[bagSlot] != old) {
        ItemBagRefuse(329, inventory->inventoryId, "bag slot %u taken", bagSlot);
        return 1;
    }
    // The item leaves its slot before it becomes a worn bag, so it does not count both as contents
    // and as a bag. This stands after the refusals, so a refused message leaves the item where it
    // was.
    if (bagItem && bagItem->m_holdingBag) {
        ItemCliInventory* from = bagItem->IsInInventory() ? bagItem->m_holdingBag->inventory : nullptr;
        ItemBagRemove(bagItem);
        if (from && bagItem->m_equipSets)
            ItemBagSetCleanup(from, bagItem);
    }
    if ((old = ItemBagFind(context, bagId)))
        ItemBagRelease(context, old);
    CBag* bag = ItemBagMake(context, ITEM_BAG_TYPE_CARRIED, bagSlot, bagId, size, bagItem);
    bag->inventory = inventory;
    inventory->m_bag[bagSlot] = bag;
    ItemBagAnnounceAttached(inventory, bag);
    return 1;
}

// 337: inventory id, bag id.
int ItemCliOnMsg337(const uint8_t* record, void*) {
    // Takes the bag out of its inventory but does not free it. It stays in m_bagArray with its
    // contents and its inventory pointer, so its id still resolves and its items keep a stale
    // place until they are put elsewhere.
    ItemCliInventory* inventory = ItemBagInventory(337, W(record, 0));
    if (!inventory)
        return 1;
    CBag* bag = ItemBagOfInventory(337, inventory, W(record, 1));
    if (!bag)
        return 1;
    // Guards the code below, which clears the bag's slot: for a bag already detached, that slot
    // may be empty or belong to another bag.
    if (!ItemBagIsAttached(bag)) {
        ItemBagRefuse(337, inventory->inventoryId, "bag %u is not attached", bag->bagId);
        return 1;
    }
    if (bag->item && bag->item->m_ownBag == bag)
        bag->item->m_ownBag = nullptr;
    for (CItem* item : bag->slots) {
        if (!item)
            continue;
        // Clears the bit but leaves the holding bag and slot, which is the state that
        // ItemCliBagDropStalePlace looks for.
        item->m_internalFlags &= ~ITEM_FLAG_INTERNAL_INVENTORY;
        if (item->m_equipSets)
            ItemBagSetCleanup(inventory, item);
    }
    if (inventory->m_bagEquip == bag) {
        inventory->m_bagEquip = nullptr;
    } else {
        inventory->m_bag[bag->bagSlot] = nullptr;
        if (bag->type == ITEM_BAG_TYPE_STORAGE)
            --inventory->storageBagCount;
    }
    if (bag->type == ITEM_BAG_TYPE_CARRIED) {
        // The contents are announced leaving before the bag itself, the reverse of
        // ItemBagAnnounceAttached.
        for (uint32_t slot = 0; slot < bag->slots.size(); ++slot)
            if (const CItem* item = bag->slots[slot])
                ItemBagUi(UI_MSG_ITEM_BAG_REMOVE, {inventory->inventoryId, item->m_itemId, bag->bagSlot, slot});
        ItemBagUi(UI_MSG_ITEM_BAG_DETACHED, {inventory->inventoryId, bag->bagSlot});
    }
    return 1;
}

// 332: inventory id, bag id, size.
int ItemCliOnMsg332(const uint8_t* record, void*) {
    // Grows or shrinks the bag in place. A bag of 10 slots with an item in slot 7 refuses size 5
    // but takes size 8. Only empty slots are cut, so itemCount stays right.
    const uint32_t size = W(record, 2);
    ItemCliInventory* inventory = ItemBagInventory(332, W(record, 0));
    CBag* bag = inventory ? ItemBagOfInventory(332, inventory, W(record, 1)) : nullptr;
    if (!bag)
        return 1;
    // The server empties the slots it takes away first.
    for (uint32_t slot = size; slot < bag->slots.size(); ++slot)
        if (bag->slots[slot]) {
            ItemBagRefuse(332, inventory->inventoryId, "size %u would drop item %u of bag %u", size,
                          bag->slots[slot]->m_itemId, bag->bagId);
            return 1;
        }
    bag->slots.resize(size, nullptr);
    ItemBagUi(UI_MSG_ITEM_BAG_RESIZED, {inventory->inventoryId, bag->bagSlot, size});
    return 1;
}

// 326: inventory id, bag id.
int ItemCliOnMsg326(const uint8_t* record, void*) {
    ItemCliInventory* inventory = ItemBagInventory(326, W(record, 0));
    CBag* bag = inventory ? ItemBagOfInventory(326, inventory, W(record, 1)) : nullptr;
    if (!bag)
        return 1;
    // Closes the gaps and keeps the order: A, empty, B, empty, C becomes A, B, C, with slots 0, 1,
    // 2. As to is never past from, no item still to be read is overwritten.
    uint32_t to = 0;
    for (uint32_t from = 0; from < bag->slots.size(); ++from) {
        CItem* item = bag->slots[from];
        if (!item)
            continue;
        // Emptied before the write to slots[to]. While no gap has been met the two are the same
        // slot, and the other order would wipe the item.
        bag->slots[from] = nullptr;
        bag->slots[to] = item;
        item->m_slot = uint8_t(to++);
    }
    if (bag->type == ITEM_BAG_TYPE_CARRIED)
        ItemBagUi(UI_MSG_ITEM_BAG_COMPACTED, {inventory->inventoryId, bag->bagSlot});
    return 1;
}

// 335: inventory id, slot 1, slot 2.
int ItemCliOnMsg335(const uint8_t* record, void*) {
    const uint32_t slot1 = W(record, 1), slot2 = W(record, 2);
    ItemCliInventory* inventory = ItemBagInventory(335, W(record, 0));
    if (!inventory || slot1 == slot2)
        return 1;
    if (slot1 >= ITEM_BAG_SLOT_CARRIED || slot2 >= ITEM_BAG_SLOT_CARRIED) {
        ItemBagRefuse(335, inventory->inventoryId, "slots %u and %u are not both carried slots", slot1, slot2);
        return 1;
    }
    // Either slot may be empty, so the same message also moves one bag to a free slot. The items
    // inside need no change, as their slots count from their own bag.
    CBag* bag1 = inventory->m_bag[slot1];
    CBag* bag2 = inventory->m_bag[slot2];
    inventory->m_bag[slot1] = bag2;
    inventory->m_bag[slot2] = bag1;
    // bagSlot must follow the bag; ItemBagIsAttached compares it with m_bag and would call the bag
    // detached.
    if (bag1)
        bag1->bagSlot = slot2;
    if (bag2)
        bag2->bagSlot = slot1;
    ItemBagUi(UI_MSG_ITEM_BAGS_SWAPPED, {inventory->inventoryId, slot1, slot2});
    return 1;
}

// 321: inventory id, item id, bag id, slot.
int ItemCliOnMsg321(const uint8_t* record, void*) {
    const uint32_t slot = W(record, 3);
    ItemCliInventory* inventory = ItemBagInventory(321, W(record, 0));
    if (!inventory)
        return 1;
    CItem* item = ItemBagItem(321, inventory->inventoryId, W(record, 1));
    CBag* bag = item ? ItemBagOfInventory(321, inventory, W(record, 2)) : nullptr;
    if (!bag || !ItemBagPlaceFree(321, inventory, bag, slot, item))
        return 1;
    // This message places an item that lies nowhere yet; moving one that already has a live place
    // is for message 334. A stale place in a detached bag does not count and is dropped below.
    if (item->m_holdingBag && item->IsInInventory()) {
        ItemBagRefuse(321, inventory->inventoryId, "item %u lies in bag %u", item->m_itemId,
                      item->m_holdingBag->bagId);
        return 1;
    }
    ItemCliBagDropStalePlace(item);
    ItemBagAdd(item, bag, slot);
    if (item->m_data.flags & ITEM_FLAG_COMPOSITE)
        ItemCliCtx()->fileTable.AddComposite(item->m_itemId, item->m_data.fileId);
    return 1;
}

// 334: inventory id, item id, bag id, slot.
int ItemCliOnMsg334(const uint8_t* record, void*) {
    const uint32_t slot = W(record, 3);
    ItemCliInventory* inventory = ItemBagInventory(334, W(record, 0));
    if (!inventory)
        return 1;
    CItem* item = ItemBagItem(334, inventory->inventoryId, W(record, 1));
    CBag* bag = item ? ItemBagOfInventory(334, inventory, W(record, 2)) : nullptr;
    if (!bag || !ItemBagPlaceFree(334, inventory, bag, slot, item))
        return 1;
    // Removed only after all checks have passed, so a refused move leaves the item where it was.
    if (item->m_holdingBag)
        ItemBagRemove(item);
    ItemBagAdd(item, bag, slot);
    // Storage breaks membership in the sets. For a player's weapon in sets 0 and 2, mask 5, with
    // set 0 active, the move out of the hand leaves 4 and the cleanup 0.
    if (bag->type == ITEM_BAG_TYPE_STORAGE && item->m_equipSets)
        ItemBagSetCleanup(inventory, item);
    return 1;
}

// 341: inventory id, item 1, item 2.
int ItemCliOnMsg341(const uint8_t* record, void*) {
    ItemCliInventory* inventory = ItemBagInventory(341, W(record, 0));
    if (!inventory)
        return 1;
    CItem* item1 = ItemBagItem(341, inventory->inventoryId, W(record, 1));
    CItem* item2 = item1 ? ItemBagItem(341, inventory->inventoryId, W(record, 2)) : nullptr;
    if (!item2 || item1 == item2)
        return 1;
    // Both items need a live place, as each is to take the other's.
    for (const CItem* item : {item1, item2})
        if (!item->IsInInventory() || !item->m_holdingBag) {
            ItemBagRefuse(341, inventory->inventoryId, "item %u lies in no bag of an inventory", item->m_itemId);
            return 1;
        }
    CBag* bag1 = item1->m_holdingBag;
    CBag* bag2 = item2->m_holdingBag;
    // Noted before the removals, which reset each item's bag and slot. With item 1 in bag A slot 3
    // and item 2 in bag B slot 0, item 1 ends in B slot 0 and item 2 in A slot 3.
    const uint32_t slot1 = item1->m_slot, slot2 = item2->m_slot;
    // The item about to enter storage leaves its weapon sets, in the inventory it comes from. The
    // two tests cross over: item 2 goes to bag 1 and item 1 to bag 2.
    if (bag1->type == ITEM_BAG_TYPE_STORAGE && item2->m_equipSets)
        ItemBagSetCleanup(bag2->inventory, item2);
    if (bag2->type == ITEM_BAG_TYPE_STORAGE && item1->m_equipSets)
        ItemBagSetCleanup(bag1->inventory, item1);
    // Both leave before either is added. Adding item 1 first would overwrite slot 2, and the
    // assertion in ItemBagRemove would then fail for item 2.
    ItemBagRemove(item1);
    ItemBagRemove(item2);
    ItemBagAdd(item1, bag2, slot2);
    ItemBagAdd(item2, bag1, slot1);
    return 1;
}

// 336: inventory id, item id.
int ItemCliOnMsg336(const uint8_t* record, void*) {
    // An unknown item is passed over without a log line. The inventory acted on is the one the
    // item lies in; the id in the message serves only the log.
    CItem* item = ItemCliFindItem(W(record, 1));
    if (!item)
        return 1;
    if (!item->IsInInventory() || !item->m_holdingBag) {
        ItemBagRefuse(336, W(record, 0), "item %u lies in no bag of an inventory", item->m_itemId);
        return 1;
    }
    // Read before the removal clears the holding bag. The set cleanup comes after it, when a hand
    // item has already left the active set.
    ItemCliInventory* inventory = item->m_holdingBag->inventory;
    ItemBagRemove(item);
    if (inventory && item->m_equipSets)
        ItemBagSetCleanup(inventory, item);
    return 1;
}

// 343: inventory id, item id, bag id, slot.
int ItemCliOnMsg343(const uint8_t* record, void*) {
    // Takes off a carried bag and lays its item in another bag's slot. All refusals come before
    // the first change, so a refused message leaves the bag on.
    const uint32_t slot = W(record, 3);
    ItemCliInventory* inventory = ItemBagInventory(343, W(record, 0));
    if (!inventory)
        return 1;
    CItem* item = ItemBagItem(343, inventory->inventoryId, W(record, 1));
    if (!item)
        return 1;
    CBag* own = item->m_ownBag;
    // The bag must really stand in its carried slot, not just be linked to the item. The range
    // test protects the m_bag lookup after it.
    if (!own || own->inventory != inventory || own->bagSlot >= ITEM_BAG_SLOT_CARRIED ||
        inventory->m_bag[own->bagSlot] != own) {
        ItemBagRefuse(343, inventory->inventoryId, "item %u is no carried bag", item->m_itemId);
        return 1;
    }
    CBag* target = ItemBagOfInventory(343, inventory, W(record, 2));
    // The item's link to its own bag is still set here, which is what lets ItemBagPlaceFree refuse
    // the bag as its own target.
    if (!target || !ItemBagPlaceFree(343, inventory, target, slot, item))
        return 1;
    if (item->m_holdingBag && item->IsInInventory()) {
        ItemBagRefuse(343, inventory->inventoryId, "item %u lies in bag %u", item->m_itemId,
                      item->m_holdingBag->bagId);
        return 1;
    }
    // The bag leaves its slot; its items keep their bits.
    inventory->m_bag[own->bagSlot] = nullptr;
    for (uint32_t s = 0; s < own->slots.size(); ++s)
        if (const CItem* inside = own->slots[s])
            ItemBagUi(UI_MSG_ITEM_BAG_REMOVE, {inventory->inventoryId, inside->m_itemId, own->bagSlot, s});
    // own->bagSlot still has the old number after m_bag was emptied, so the windows hear which
    // slot became free.
    ItemBagUi(UI_MSG_ITEM_BAG_DETACHED, {inventory->inventoryId, own->bagSlot});
    item->m_ownBag = nullptr;
    ItemCliBagDropStalePlace(item);
    ItemBagAdd(item, target, slot);
    return 1;
}

namespace {

// Serves the four gold messages: 323 and 324 add, 338 and 339 subtract; 324 and 339 work on the
// storage gold. The windows get the new total, not the change.
int ItemBagOnGold(const uint8_t* record, uint32_t msg, bool storage, bool subtract) {
    ItemCliInventory* inventory = ItemBagInventory(msg, W(record, 0));
    if (!inventory)
        return 1;
    // Subtraction is done as the addition of the unsigned negative. Taking 30 from 100 adds
    // 4294967266, and the sum modulo 2^32 is 70.
    const uint32_t amount = subtract ? 0u - W(record, 1) : W(record, 1);
    uint32_t& gold = storage ? inventory->storageGold : inventory->gold;
    gold += amount;
    ItemBagUi(storage ? UI_MSG_ITEM_STORAGE_GOLD : UI_MSG_ITEM_GOLD, {inventory->inventoryId, gold});
    return 1;
}

}  // namespace

int ItemCliOnMsg323(const uint8_t* record, void*) {
    return ItemBagOnGold(record, 323, false, false);
}
int ItemCliOnMsg324(const uint8_t* record, void*) {
    return ItemBagOnGold(record, 324, true, false);
}
int ItemCliOnMsg338(const uint8_t* record, void*) {
    return ItemBagOnGold(record, 338, false, true);
}
int ItemCliOnMsg339(const uint8_t* record, void*) {
    return ItemBagOnGold(record, 339, true, true);
}

// 331: inventory id, set.
int ItemCliOnMsg331(const uint8_t* record, void*) {
    const uint32_t set = W(record, 1);
    ItemCliInventory* inventory = ItemBagInventory(331, W(record, 0));
    if (!inventory)
        return 1;
    if (set >= ITEM_PLAYER_EQUIP_SETS) {
        ItemBagRefuse(331, inventory->inventoryId, "set %u past the four", set);
        return 1;
    }
    // Other inventories have no active set to follow, and a repeat of the current set sends no
    // message.
    if (!ItemBagIsPlayers(inventory) || inventory->activeSet == set)
        return 1;
    // Changes just the number; it moves no items. Later hand changes are written into this set by
    // ItemBagActiveSetTakesHands, so a hand change that arrives before this message still goes
    // into the former set.
    inventory->activeSet = set;
    ItemBagUi(UI_MSG_ITEM_ACTIVE_SET, {inventory->inventoryId, set});
    return 1;
}

// 330: inventory id, set, main-hand item, off-hand item (0 none).
int ItemCliOnMsg330(const uint8_t* record, void*) {
    const uint32_t set = W(record, 1), mainId = W(record, 2), offId = W(record, 3);
    ItemCliInventory* inventory = ItemBagInventory(330, W(record, 0));
    if (!inventory)
        return 1;
    if (set >= ITEM_PLAYER_EQUIP_SETS) {
        ItemBagRefuse(330, inventory->inventoryId, "set %u past the four", set);
        return 1;
    }
    CItem* main = mainId ? ItemBagItem(330, inventory->inventoryId, mainId) : nullptr;
    CItem* off = offId ? ItemBagItem(330, inventory->inventoryId, offId) : nullptr;
    // If either named item is unknown the set stays whole as it was. An id of 0 is no failure: it
    // empties that place.
    if ((mainId && !main) || (offId && !off))
        return 1;
    if (ItemBagIsPlayers(inventory))
        ItemBagSetPair(inventory, set, main, off);
    return 1;
}

// 340: inventory id, item id (0 none).
int ItemCliOnMsg340(const uint8_t* record, void*) {
    const uint32_t itemId = W(record, 1);
    ItemCliInventory* inventory = ItemBagInventory(340, W(record, 0));
    if (!inventory)
        return 1;
    CItem* item = itemId ? ItemBagItem(340, inventory->inventoryId, itemId) : nullptr;
    if (itemId && !item)
        return 1;
    inventory->heldItem = item;
    // A held item hides both hands, so both are announced again, whether it was taken up or put
    // down.
    ItemBagAnnounceHand(inventory, 0);
    ItemBagAnnounceHand(inventory, 1);
    return 1;
}

// 352: inventory id, entries {equip slot, PvP item index, unlock count,
// three unlock ids, dye colour}.
int ItemCliOnMsg352(const uint8_t* record, void*) {
    const uint32_t inventoryId = W(record, 0);
    ItemCliInventory* inventory = ItemBagInventory(352, inventoryId);
    // Without a record made by ItemCliRequestEquipSpec there is nowhere to store the answer, so it
    // is passed over without a log line.
    if (!inventory || !inventory->m_equipSpec)
        return 1;
    constexpr unsigned ITEM_SPEC_FIELDS = 7;
    const uint32_t count = W(record, 1);
    if (count > ITEM_EQUIP_SPEC_ENTRIES) {
        ItemBagRefuse(352, inventoryId, "%u entries", count);
        return 1;
    }
    // The entries start after the message id, the inventory id and the count, 12 bytes in all.
    const uint8_t* entries = record + 12;
    // Checks every entry before any is copied, because unlockCount later bounds the writes into
    // unlockIds. An entry is seven words, so the unlock count of entry 1 is at 4 * (7 * 1 + 2) =
    // 36 bytes from the first entry.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t unlocks = ByteLoadLe32(entries + 4 * (ITEM_SPEC_FIELDS * i + 2));
        if (unlocks > ITEM_UPGRADE_SLOTS) {
            ItemBagRefuse(352, inventoryId, "entry %u with %u unlock ids", i, unlocks);
            return 1;
        }
    }
    // Built aside and stored whole, so entries past the count do not keep values from an earlier
    // answer.
    ItemEquipSpec spec = {};
    spec.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries + 4 * ITEM_SPEC_FIELDS * i;
        ItemEquipSpecEntry& entry = spec.entries[i];
        entry.equipSlot = ByteLoadLe32(e);
        entry.pvpItemIndex = ByteLoadLe32(e + 4);
        entry.unlockCount = ByteLoadLe32(e + 8);
        for (uint32_t u = 0; u < entry.unlockCount; ++u)
            entry.unlockIds[u] = ByteLoadLe32(e + 12 + 4 * u);
        // The three unlock ids take their room even when fewer are used, so the dye is always at
        // 12 + 3 * 4 = 24.
        entry.dyeColor = ByteLoadLe32(e + 24);
    }
    *inventory->m_equipSpec = spec;
    // Set before the broadcast, so a window that asks on hearing it gets the record.
    inventory->equipSpecReady = true;
    ItemBagUi(UI_MSG_ITEM_EQUIP_SPEC, {inventoryId});
    return 1;
}

// ---------------------------------------------------------------- queries

namespace {

ItemCliInventory* ItemBagPlayer() {
    return ItemCliCtx()->playerInventory;
}

// The bag in a numbered slot of the player's inventory, or null when the slot is empty or there is
// no inventory yet. The slot must be below ITEM_BAG_SLOTS, so the equipment bag cannot be asked
// for here.
const CBag* ItemBagBySlot(int32_t bagSlot) {
    ASSERT_TEXT(bagSlot >= 0, "bagSlot >= 0");
    ASSERT_TEXT(uint32_t(bagSlot) < ITEM_BAG_SLOTS, "bagSlot < ITEM_BAG_SLOTS");
    const ItemCliInventory* inventory = ItemBagPlayer();
    return inventory ? inventory->m_bag[bagSlot] : nullptr;
}

// The inventory an item belongs to, when its record is still there.
const ItemCliInventory* ItemBagInventoryOf(const CItem* item) {
    // The holding bag decides if there is one, even when its inventory is gone and the answer is
    // null. A worn bag's item lies in no slot and is found through the bag it is.
    if (item->m_holdingBag)
        return item->m_holdingBag->inventory;
    return item->m_ownBag ? item->m_ownBag->inventory : nullptr;
}

}  // namespace

uint32_t ItemCliGetPlayerInventory() {
    const ItemCliInventory* inventory = ItemBagPlayer();
    return inventory ? inventory->inventoryId : 0;
}

bool ItemCliHasPlayerInventory() {
    return ItemBagPlayer() != nullptr;
}

uint32_t ItemCliGetGold() {
    const ItemCliInventory* inventory = ItemBagPlayer();
    return inventory ? inventory->gold : 0;
}

uint32_t ItemCliGetStorageGold() {
    const ItemCliInventory* inventory = ItemBagPlayer();
    return inventory ? inventory->storageGold : 0;
}

uint32_t ItemCliGetStorageBagCount() {
    const ItemCliInventory* inventory = ItemBagPlayer();
    return inventory ? inventory->storageBagCount : 0;
}

uint32_t ItemCliGetActiveEquipSet() {
    const ItemCliInventory* inventory = ItemBagPlayer();
    return inventory ? inventory->activeSet : 0;
}

void ItemCliGetEquipSetItems(uint32_t set, uint32_t items[2]) {
    ASSERT_TEXT(set < ITEM_PLAYER_EQUIP_SETS, "set < ITEM_PLAYER_EQUIP_SETS");
    items[0] = items[1] = 0;
    const ItemCliInventory* inventory = ItemBagPlayer();
    if (!inventory)
        return;
    const CItem* main = inventory->equipSets[set][0];
    const CItem* off = inventory->equipSets[set][1];
    items[0] = main ? main->m_itemId : 0;
    // The set keeps its off-hand item, but it is reported as 0 while the main-hand item hides it,
    // as ItemBagShown does for the hands.
    if (off && !(main && (main->m_data.flags & ITEM_FLAG_HIDES_OFF_HAND)))
        items[1] = off->m_itemId;
}

// -1 asks for nothing and gives 0. ITEM_BAG_SLOT_NONE names the equipment bag here; other values
// index the numbered slots.
uint32_t ItemCliGetBagIdBySlot(int32_t bagSlot) {
    if (bagSlot == -1)
        return 0;
    ASSERT_TEXT(bagSlot >= 0, "bagSlot >= 0");
    ASSERT_TEXT(uint32_t(bagSlot) <= ITEM_BAG_SLOT_NONE, "bagSlot <= ITEM_BAG_SLOTS");
    const ItemCliInventory* inventory = ItemBagPlayer();
    if (!inventory)
        return 0;
    const CBag* bag = uint32_t(bagSlot) == ITEM_BAG_SLOT_NONE ? inventory->m_bagEquip : inventory->m_bag[bagSlot];
    return bag ? bag->bagId : 0;
}

uint32_t ItemCliGetBagItemCount(int32_t bagSlot) {
    const CBag* bag = ItemBagBySlot(bagSlot);
    return bag ? bag->itemCount : 0;
}

uint32_t ItemCliGetBagSize(int32_t bagSlot) {
    const CBag* bag = ItemBagBySlot(bagSlot);
    return bag ? uint32_t(bag->slots.size()) : 0;
}

uint32_t ItemCliGetBagItem(int32_t bagSlot) {
    const CBag* bag = ItemBagBySlot(bagSlot);
    return bag && bag->item ? bag->item->m_itemId : 0;
}

// The position in ids is the slot, with 0 for an empty one. The result counts slots written, not
// items: a bag of 5 slots with 2 items gives 5, or 3 if max is 3.
uint32_t ItemCliGetBagItems(int32_t bagSlot, uint32_t* ids, uint32_t max) {
    const CBag* bag = ItemBagBySlot(bagSlot);
    if (!bag)
        return 0;
    uint32_t n = 0;
    for (; n < bag->slots.size() && n < max; ++n)
        ids[n] = bag->slots[n] ? bag->slots[n]->m_itemId : 0;
    return n;
}

bool ItemCliIsCarriedBagSlot(int32_t bagSlot) {
    return bagSlot < int32_t(ITEM_BAG_SLOT_CARRIED);
}

uint32_t ItemCliGetItemBagSlot(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    // ITEM_BAG_SLOT_NONE can mean no bag or the equipment bag, which has that slot number too.
    // ItemCliGetItemEquipSlot tells the two apart.
    return item && item->m_holdingBag ? item->m_holdingBag->bagSlot : ITEM_BAG_SLOT_NONE;
}

void ItemCliGetItemLocation(uint32_t itemId, uint32_t* bagSlot, uint32_t* slot) {
    const CItem* item = ItemCliFindItem(itemId);
    // The inventory bit is not tested, so an item left in a detached bag still reports its former
    // place.
    const bool held = item && item->m_holdingBag;
    *bagSlot = held ? item->m_holdingBag->bagSlot : ITEM_BAG_SLOT_NONE;
    *slot = held ? item->m_slot : 0;
}

uint32_t ItemCliGetItemEquipSlot(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    // ITEM_EQUIP_SLOTS stands for not equipped, since 0 is a real slot, the main hand.
    return item && item->m_holdingBag && item->m_holdingBag->type == ITEM_BAG_TYPE_EQUIP ? item->m_slot
                                                                                          : ITEM_EQUIP_SLOTS;
}

uint32_t ItemCliGetItemInventory(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    const ItemCliInventory* inventory = item ? ItemBagInventoryOf(item) : nullptr;
    return inventory ? inventory->inventoryId : 0;
}

void ItemCliGetItemBagInfo(uint32_t itemId, uint32_t* bagSlot, uint32_t* itemCount) {
    const CItem* item = ItemCliFindItem(itemId);
    // The type test limits this to bag items; for them the answer describes the bag they are, not
    // the one they lie in.
    const CBag* bag = item && item->m_data.type == ITEM_TYPE_BAG ? item->m_ownBag : nullptr;
    *bagSlot = bag ? bag->bagSlot : ITEM_BAG_SLOT_NONE;
    *itemCount = bag ? bag->itemCount : 0;
}

// The id comes back even for a hidden item; shown then says false. It works for any known
// inventory, not just the player's.
uint32_t ItemCliGetEquippedItem(uint32_t inventoryId, uint32_t slot, bool* shown) {
    ASSERT_TEXT(slot < ITEM_EQUIP_SLOTS, "slot < ITEM_EQUIP_SLOTS");
    *shown = false;
    const ItemCliInventory* inventory = ItemCliFindInventory(inventoryId);
    const CItem* item = inventory ? ItemBagSlotItem(inventory->m_bagEquip, slot) : nullptr;
    if (!item)
        return 0;
    *shown = ItemBagShown(inventory, item);
    return item->m_itemId;
}

void ItemCliGetInventoryItems(uint32_t inventoryId, uint32_t max, uint32_t* ids, uint32_t* count) {
    *count = 0;
    const ItemCliInventory* inventory = ItemCliFindInventory(inventoryId);
    if (!inventory)
        return;
    // The carried bags in slot order, with the equipment bag last. Bags in the slots from
    // ITEM_BAG_SLOT_CARRIED on, such as 5 and 6, are left out.
    const CBag* bags[ITEM_BAG_SLOT_CARRIED + 1];
    for (uint32_t slot = 0; slot < ITEM_BAG_SLOT_CARRIED; ++slot)
        bags[slot] = inventory->m_bag[slot];
    bags[ITEM_BAG_SLOT_CARRIED] = inventory->m_bagEquip;
    for (const CBag* bag : bags) {
        if (!bag)
            continue;
        for (const CItem* item : bag->slots) {
            if (!item)
                continue;
            // Tested before the write, so ids needs room for max entries and no more. When it is
            // full, the later items are left out without a sign.
            if (*count == max)
                return;
            ids[(*count)++] = item->m_itemId;
        }
    }
}

// Steps through the items of one definition in the carried bags, by bag slot and then by slot. If
// items 5, 8 and 9 match, 0 gives 5, 5 gives 8 and 9 gives 0. If the previous item has since left
// these bags, the search does not start and gives 0.
uint32_t ItemCliFindItemByDef(uint32_t defId, uint32_t prevItemId) {
    const ItemCliInventory* inventory = ItemBagPlayer();
    if (!inventory)
        return 0;
    bool started = prevItemId == 0;
    for (uint32_t bagSlot = 0; bagSlot < ITEM_BAG_SLOT_CARRIED; ++bagSlot) {
        const CBag* bag = inventory->m_bag[bagSlot];
        if (!bag)
            continue;
        for (const CItem* item : bag->slots) {
            if (!item)
                continue;
            if (!started) {
                // The previous item itself is passed over; matching begins with the one after it.
                started = item->m_itemId == prevItemId;
                continue;
            }
            if (item->m_definition == defId)
                return item->m_itemId;
        }
    }
    return 0;
}

bool ItemCliGetEquipSpec(uint32_t inventoryId, ItemEquipSpec* spec) {
    *spec = {};
    const ItemCliInventory* inventory = ItemCliFindInventory(inventoryId);
    // A record that was asked for but not yet answered counts as missing, and the caller's copy
    // stays reset.
    if (!inventory || !inventory->m_equipSpec || !inventory->equipSpecReady)
        return false;
    *spec = *inventory->m_equipSpec;
    return true;
}

bool ItemCliIsEquipSpecReady(uint32_t inventoryId) {
    const ItemCliInventory* inventory = ItemCliFindInventory(inventoryId);
    return inventory && inventory->m_equipSpec && inventory->equipSpecReady;
}

void ItemCliRequestEquipSpec(uint32_t inventoryId) {
    ItemCliInventory* inventory = ItemCliFindInventory(inventoryId);
    if (!inventory)
        return;
    // Message 352 fills a record only if it exists, so it must be there before the request goes
    // out. It is kept for later requests and freed with the inventory.
    if (!inventory->m_equipSpec)
        inventory->m_equipSpec = new ItemEquipSpec{};
    // The old contents stay in place but cannot be read until the answer sets the flag again.
    inventory->equipSpecReady = false;
    ItemMsgSend139(inventoryId);
}
