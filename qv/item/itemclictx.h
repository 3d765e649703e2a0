// The item client's context and its records, for the item modules and their
// test support. Game thread only.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/blockpool.h"
#include "engine/agent/agentint.h"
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

// Data files that items need, asked for once per map. With the arrival
// notices on, the items whose files were asked for wait for the download
// system to fall idle and are then announced (UI_MSG_ITEM_FILES_READY).
struct CFileTable {
    struct FileDef {
        uint32_t fileId;
        bool ready;  // the download system was idle once since it was asked for
    };
    std::vector<FileDef> defs;                    // in the order asked for
    std::unordered_map<uint32_t, uint32_t> index;  // file id -> its place in defs
    std::vector<uint32_t> waiting;                // item ids to announce
    bool callbackQueued = false;
    bool notify = false;  // arrival notices on

    // The files an item needs: the whole list is requested when one of them
    // is new; known ones alone ask for nothing.
    void Add(uint32_t itemId, uint32_t count, const uint32_t* fileIds);
    // The composite files of an item that dresses characters.
    void AddComposite(uint32_t itemId, uint32_t compositeId);
    // The download system fell idle: every file asked for is ready.
    void OnIdle();
    void Clear();
};

// A timer of the item client on the agent timer queue: a list of nodes
// {target ms, a, b}, earliest first (of equal targets the newest first);
// the queue holds the timer at its head's target. Game thread only.
class CItemTimer : public CAgentTimer {
public:
    ~CItemTimer() override;  // the list must be empty
    // Delay 0 expires at once and adds nothing.
    void Add(uint32_t a, uint32_t delayMs, uint32_t b);
    // The first node of value a is discarded.
    void Remove(uint32_t a);
    // Every node is discarded, then the timer deletes itself.
    void FlushAndDelete();
    unsigned NodeCount() const { return unsigned(m_list.size()); }
    // The head is taken off and expires; the expiry may delete the timer.
    void OnTimer() override;

protected:
    virtual void Expire(uint32_t a, uint32_t b) = 0;
    virtual void Discard(uint32_t, uint32_t) {}

private:
    struct Node {
        uint32_t target, a, b;
    };
    void Reschedule();  // to the head's target, or out of the queue
    std::list<Node> m_list;
};

// The assignment of an item: while it runs the item's world view shows the
// assignee; its expiry ends the assignment. One per item id, in the
// context's timer table, which it leaves when deleted.
class CAssignTimer : public CItemTimer {
public:
    CAssignTimer(std::map<uint32_t, CAssignTimer*>* table, uint32_t itemId);
    ~CAssignTimer() override;
    // The context goes: the table is being emptied by its owner.
    void Orphan() { m_table = nullptr; }

    uint32_t m_itemId;
    uint32_t m_assignee = 0;

protected:
    void Expire(uint32_t a, uint32_t b) override;

private:
    std::map<uint32_t, CAssignTimer*>* m_table;
};

// An agent of definition 4: an item lying in the world.
struct CItemAgent {
    uint32_t agent;
    uint32_t itemId;
};

// The market: entries the server stages (347) and six lists it commits
// them to (348).
struct CMarketEntry {
    uint32_t itemId, a, b;
    uint32_t time;  // seconds since 1970
};
struct CMarketList {
    std::vector<CMarketEntry> entries;
    uint32_t value = 0;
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
    std::map<uint32_t, ItemClient::CAssignTimer*> timers;  // assignment timers by item id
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
    std::vector<ItemClient::CMarketEntry> marketPending;
    std::unique_ptr<ItemClient::CMarketList> marketLists[ITEM_MARKET_LISTS];
    CTypedPool<ItemClient::CItemAgent> agentPool;  // one per living item agent
    unsigned agentCount = 0;
    ItemNameComposer composer;
    ItemCliUseRequest useRequest{};  // the current item use (least form)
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
// Assignment: the item, which must exist, is assigned for ms (0: the
// assignment ends at once; at most ITEM_ASSIGN_MAX_MS), ending an earlier
// assignment first. The end flushes its timer and tells the item's world
// view; tellView false leaves the view alone (the records go with the
// reset).
void ItemCliAssignItem(uint32_t itemId, uint32_t assignee, uint32_t ms);
void ItemCliEndAssignment(ItemClient::CItem* item, bool tellView = true);
// Every remaining timer is deleted (the context goes).
void ItemCliTimersFree(ItemCliContext* context);
// The market: a staged entry (347), a commit (348), an item replaced (355,
// 358) and the reset.
void ItemCliMarketPending(uint32_t itemId, uint32_t a, uint32_t b, uint32_t age);
void ItemCliMarketCommit(uint32_t list, uint32_t value);
void ItemCliMarketDropItem(uint32_t itemId);
void ItemCliMarketClear(ItemCliContext* context);
// A book cell (315): false (logged) past the table's bounds.
bool ItemCliBookTextSet(uint32_t row, uint32_t column, const char16_t* const texts[4]);
