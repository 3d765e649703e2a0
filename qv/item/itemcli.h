// What the agent views and the composites read of the item client: an
// item's data block, its names and two of its code values.
//
// The item table is not filled from the game server yet: this is its least
// form, a store its owner fills. ItemCliGetData asserts on an id that holds
// no item (callers ask ItemCliValidate first); the other reads answer such
// an id with none (names), 14 (ItemCliGetItemColor) or 0
// (ItemCliGetItemViewValue). Game thread only.
#pragma once

#include <cstdint>

enum : uint32_t {
    ITEM_FLAG_COMPOSITE = 0x4,       // the file id is a composite id
    ITEM_FLAG_NOT_ON_OTHERS = 0x8,   // not shown on other characters
    ITEM_FLAG_NO_SPARKLE = 0x2000,
};
inline constexpr uint32_t ITEM_CODE_COLOR = 587;
inline constexpr uint32_t ITEM_CODE_VIEW_VALUE = 598;
inline constexpr uint32_t ITEM_COLOR_NONE = 14;  // ItemCliGetItemColor without code 587

// The item's data block, in the item client's order.
struct ItemData {
    uint32_t fileId;
    uint8_t type;
    uint8_t dyeByte;
    uint16_t dyeColor;
    uint32_t value;
    uint32_t flags;
};

// An item as its owner enters it.
struct ItemCliRecord {
    ItemData data;
    const char16_t* name;          // the single name (null none)
    const char16_t* composedName;  // the name with quantity (null: the single name)
    bool hasColor;                 // code 587 present
    uint32_t color;
    uint32_t viewValue;  // code 598, 0 when absent
};

bool ItemCliValidate(uint32_t itemId);
const ItemData& ItemCliGetData(uint32_t itemId);
// Flags 255 or 254: bit 0x2 gives the name with quantity, else the single name.
const char16_t* ItemCliComposeItemName(uint32_t itemId, uint32_t flags, uint32_t quantity);
const char16_t* ItemCliGetItemName(uint32_t itemId, uint32_t flags, uint32_t quantity);
uint32_t ItemCliGetItemColor(uint32_t itemId);
uint32_t ItemCliGetItemViewValue(uint32_t itemId);

void ItemCliSetItem(uint32_t itemId, const ItemCliRecord& record);
void ItemCliRemoveItem(uint32_t itemId);
void ItemCliResetRecords();

// Message 354: an item's general fields create or update its record (the
// names and the rest come with later messages). A file id of 0 is logged
// and the message dropped.
int ItemCliOnMsg354(const uint8_t* record, void* user);

// Items on the ground: the factory of agent definition 4 (the item id as
// the definition value), whose agents get their item views. An agent of an
// item the client does not hold gets none (logged).
void ItemCliRegisterAgents();
unsigned ItemCliCountAgents();
// Slot 16's context: the item agents' records go with it.
void ItemMsgStartup();

// The file table's arrival notices (the item data files are not built yet:
// the switch is only kept). The reset clears it.
void ItemCliEnableFileNotify();
bool ItemCliIsFileNotifyOn();
