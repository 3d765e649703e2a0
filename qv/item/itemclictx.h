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

namespace ItemClient {

// The bag model fills bags in; the item client reads only where they sit.
struct CBag {
    uint32_t bagIndex;
    uint32_t bagSlot;  // 6: the bag of items that cannot be equipped
};

// Data files that items need. Until the downloads are built the table only
// collects the file ids it is asked for.
struct CFileTable {
    CArray<uint32_t> files;
    bool notify = false;  // arrival notices on

    void Add(uint32_t fileId);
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
struct ItemCliInventory;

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
    std::map<uint32_t, ItemCliInventory*> inventoryTable;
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
