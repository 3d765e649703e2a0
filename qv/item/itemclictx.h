// The item client's context and its records, for the item modules and their
// test support. Game thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/blockpool.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemname.h"

struct ItemCliInventory;

namespace ItemClient {

class CItem;

// A bag: its place in the inventory, its slots and the item that is the bag.
struct CBag {
    uint32_t type = ITEM_BAG_TYPE_NEW;
    uint32_t bagSlot = ITEM_BAG_SLOT_NONE;  // 21: not attached by slot
    uint32_t bagId = 0;                     // the server's id
    CItem* item = nullptr;                  // the bag item, null for none
    uint32_t itemCount = 0;                 // occupied slots
    ItemCliInventory* inventory = nullptr;  // null until attached, and after its inventory went
    std::vector<CItem*> slots;              // its size is the bag's
    uint32_t bagIndex = 0;                  // in the context's bag table
};

// Data files that items need. Until the downloads are built the table only
// collects the file ids it is asked for.
struct CFileTable {
    CArray<uint32_t> files;
    bool notify = false;  // arrival notices on

    void Add(uint32_t fileId);
    // The composite files of an item that dresses characters; recorded in
    // the call log until the downloads are built.
    void AddComposite(uint32_t itemId, uint32_t fileId);
    void Clear();
};

class CItem {
public:
    bool IsAssigned() const { return m_internalFlags & ITEM_FLAG_INTERNAL_ASSIGNED; }
    bool IsDetailHigh() const { return m_internalFlags & ITEM_FLAG_INTERNAL_DETAILS; }
    bool IsInInventory() const { return m_internalFlags & ITEM_FLAG_INTERNAL_INVENTORY; }
    CBag* GetBag() const { return m_ownBag; }
    // Code lookups over the record's code (none without details).
    uint32_t CodeArg(uint32_t code, uint32_t def) const;
    uint32_t CodeValue(uint32_t code, uint32_t def) const;

    uint32_t m_itemId = 0;
    uint32_t m_agent = 0;
    CBag* m_ownBag = nullptr;
    CBag* m_holdingBag = nullptr;
    CArray<uint32_t> m_code;  // the words and the terminator; empty when none
    CArray<char16_t> m_ownName;
    ItemData m_data = {};
    uint32_t m_definition = 0;
    CArray<char16_t> m_description;
    CArray<char16_t> m_baseName;
    CArray<char16_t> m_composedName;
    CArray<char16_t> m_singleName;
    uint32_t m_internalFlags = 0;
    uint32_t m_price = 0;
    uint16_t m_formula = 0;
    uint8_t m_formulaCount = 0;
    uint16_t m_quantity = 0;
    uint8_t m_equipSets = 0;
    uint8_t m_profession = ITEM_PROFESSION_NONE;
    uint8_t m_slot = 0;
};

}  // namespace ItemClient

struct ItemCliTimer;

// An inventory: the player's own or a hero's.
struct ItemCliInventory {
    uint32_t inventoryId = 0;
    ItemClient::CBag* m_bag[ITEM_BAG_SLOTS] = {};
    ItemClient::CBag* m_bagEquip = nullptr;
    ItemClient::CItem* heldItem = nullptr;
    uint32_t storageBagCount = 0;
    ItemClient::CItem* equipSets[ITEM_PLAYER_EQUIP_SETS][2] = {};  // {main hand, off hand}
    uint32_t activeSet = 0;
    ItemEquipSpec* m_equipSpec = nullptr;  // made by the first request
    bool equipSpecReady = false;
    bool notOwn = false;
    uint32_t gold = 0;
    uint32_t storageGold = 0;
};

struct ItemCliContext {
    std::map<uint32_t, ItemCliTimer*> timers;  // assignment timers by item id
    CArray<ItemClient::CBag*> m_bagArray;
    CArray<uint32_t> freeBags;
    CTypedPool<ItemClient::CBag> bagPool;
    // Rows of cells of four texts that fill book pages.
    std::vector<std::vector<std::array<std::u16string, 4>>> bookTexts;
    ItemClient::CFileTable fileTable;
    CArray<ItemClient::CItem*> m_itemArray;  // by item id; null where none
    CTypedPool<ItemClient::CItem> itemPool;
    std::map<uint32_t, ItemCliInventory*> inventoryTable;  // by inventory id
    ItemCliInventory* playerInventory = nullptr;
    CArray<uint32_t> marketPending;
    CArray<uint32_t> marketLists[6];
    ItemNameComposer composer;
};

// The current property context's item context, made when first asked for.
ItemCliContext* ItemCliCtx();
// The held item of the id, null when none.
ItemClient::CItem* ItemCliFindItem(uint32_t itemId);
// Composes the item's stored name with quantity, single name and
// description (request ITEM_NAME_STORED).
void ItemCliComposeTexts(ItemClient::CItem* item);
// The inventory of the id, null when none.
ItemCliInventory* ItemCliFindInventory(uint32_t inventoryId);
// Takes the item out of every place the bag model keeps it (its bag, the
// weapon sets, the held items, the bag it is the item of) before its
// record goes: an item in an inventory leaves it as message 336 takes it.
void ItemCliBagForgetItem(ItemClient::CItem* item);
// An item still placed in a bag that is no longer its inventory's (the bag
// was detached) leaves that slot quietly.
void ItemCliBagDropStalePlace(ItemClient::CItem* item);
// Frees every inventory and bag (the reset).
void ItemCliBagReset(ItemCliContext* context);
// Assignment (its timers come with the item agents' timers; until then
// the calls are recorded in the call log): the item, which must exist, is
// assigned for ms (0: the assignment ends at once), ending an earlier
// assignment first; the end tells the item's world view.
void ItemCliAssignItem(uint32_t itemId, uint32_t assignee, uint32_t ms);
void ItemCliEndAssignment(ItemClient::CItem* item);
// The market lists drop the item's entries (recorded in the call log).
void ItemCliMarketDropItem(uint32_t itemId);
