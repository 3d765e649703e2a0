// The item module: its tables on the game channel (itemmsggen.h, from
// itemmsg.txt by tools/msggen.py), the money formatter and the item type
// table that the item client reads.
#pragma once

#include <cstdint>

#include "qv/item/itemmsggen.h"

inline constexpr uint32_t ITEM_TYPES = 46;
inline constexpr uint32_t ITEM_EQUIP_SLOTS = 9;  // the equip slot of no slot

enum : uint32_t {
    ITEM_TEXT_MONEY_REST = 2498,       // rest
    ITEM_TEXT_MONEY_THOUSANDS = 2499,  // thousands
    ITEM_TEXT_MONEY_BOTH = 2500,       // thousands and rest, flag set
    ITEM_TEXT_MONEY_BOTH_PLAIN = 2501,
};

// A coded money text: the thousands and the rest of amount.
const char16_t* ItemFormatMoney(uint32_t amount, uint32_t flag);

struct ItemTypeRecord {
    uint32_t equipSlot;  // 0-8, ITEM_EQUIP_SLOTS for none
    uint32_t nameText;   // TEXT_ID_NONE for none
    uint32_t flags;
    uint32_t bits;       // tested by the compatibility checks
};

// The record of a type below ITEM_TYPES.
const ItemTypeRecord& ItemTypeGet(uint32_t type);
// ITEM_EQUIP_SLOTS for a type of ITEM_TYPES or more.
uint32_t ItemTypeGetEquipSlot(uint32_t type);
// 1 << slot; 0 for no slot and for types past the table.
uint32_t ItemTypeGetEquipMask(uint32_t type);
