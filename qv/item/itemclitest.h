// Test support of the item client: items entered as the game server enters
// them, and the parts of a record that later modules fill.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/item/itemcli.h"

namespace ItemClient {
struct CBag;
}

// An item as a test describes it.
struct ItemCliTestItem {
    ItemData data;
    const char16_t* name;          // the single name (null none)
    const char16_t* composedName;  // the name with quantity (null: the single name)
    bool hasColor;                 // code 587 present
    uint32_t color;
    uint32_t viewValue;  // code 598, 0 when absent
};

// Message 354 with the general fields, through the game channel's handler.
void ItemCliTestSendGeneral(const ItemCliGeneral& general);
// The item's general message, then its details (codes 587 and 598 as
// given); the names stand where the description composer puts its texts.
void ItemCliTestPutItem(uint32_t itemId, const ItemCliTestItem& item);
// What the bag model and the assignment timers set on a record.
void ItemCliTestPlace(uint32_t itemId, ItemClient::CBag* bag, uint32_t slot, uint32_t equipSets);
void ItemCliTestSetAssigned(uint32_t itemId);
// The agent of an item lying in the world.
void ItemCliTestSetAgent(uint32_t itemId, uint32_t agent);
// The data files the file table was asked for, in order.
std::vector<uint32_t> ItemCliTestFiles();
// Items held in the table.
unsigned ItemCliTestCountItems();
// The bag model and the item records as text: inventories, bags and items
// with every field the messages change, so a test sees that a refused
// message changed nothing.
std::string ItemCliTestDumpModel();
// A server message of the item channel, its record laid out as the message
// layer lays it out: the id, then a word per field (strings and arrays as
// the words given), handed to its handler.
void ItemCliTestReceive(uint32_t id, const std::vector<uint32_t>& words);
// What is wrong with the model: a pointer to a record that is gone, an item
// and its bag that disagree, a miscount; empty when nothing.
std::string ItemCliTestCheckModel();
