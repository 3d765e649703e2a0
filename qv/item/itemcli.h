// The item client: a record of every item the game server has told the
// client about in the map instance the player is in, held in the item
// client's context (property-context slot 16) by item id.
//
// The receive handlers create, update and destroy the records through the
// record operations below; every window that shows an item asks through the
// queries. Item ids come from the server: a query with an id that holds no
// item answers none (0, false, or the code's default) and the record
// operations log such an id at severity 2 and drop the message. Only
// ItemCliGetData asserts ("item"): its callers ask ItemCliValidate first.
// Game thread only.
#pragma once

#include <cstdint>

enum : uint32_t {
    ITEM_FLAG_COMPOSITE = 0x4,        // the file id is a composite id
    ITEM_FLAG_NOT_ON_OTHERS = 0x8,    // not shown on other characters
    ITEM_FLAG_LOOT_DEF = 0x40,        // the definition is a loot definition
    ITEM_FLAG_NOT_PLAIN = 0x80,
    ITEM_FLAG_NO_SPARKLE = 0x2000,    // cleared when an assignment ends
    ITEM_FLAG_HIDES_OFF_HAND = 0x200000,
    ITEM_FLAG_PVP = 0x10000000,       // code 630 names its PvP item
    ITEM_FLAG_DYE_FORMAT = 0x20000000,
    ITEM_FLAG_NAME_SUFFIX = 0x40000000,
};

// The record's own bits.
enum : uint32_t {
    ITEM_FLAG_INTERNAL_ASSIGNED = 0x1,
    ITEM_FLAG_INTERNAL_DETAILS = 0x2,
    ITEM_FLAG_INTERNAL_INVENTORY = 0x4,  // it lies in a bag of an inventory
};

// Item ids index the item table directly; the server's ids stay below this.
inline constexpr uint32_t ITEM_ID_LIMIT = 1u << 20;
inline constexpr uint32_t ITEM_CODE_TERMINATOR = 0xC0000000;
// Code words an item's details carry at most (the terminator not counted).
inline constexpr uint32_t ITEM_CODE_MAX_WORDS = 64;
inline constexpr uint32_t ITEM_PROFESSION_NONE = 11;
inline constexpr uint32_t ITEM_TYPE_BAG = 3;
inline constexpr uint32_t ITEM_TYPE_UPGRADE = 8;
inline constexpr uint32_t ITEM_TYPE_BOOK = 43;
inline constexpr uint32_t ITEM_TOOLS = 10;  // no tool

// The codes the item client reads itself, with their defaults.
enum : uint32_t {
    ITEM_CODE_COLOR = 587,
    ITEM_CODE_COMPONENTS = 590,
    ITEM_CODE_ELEMENT = 592,
    ITEM_CODE_VIEW_VALUE = 598,
    ITEM_CODE_UPGRADE_TARGET = 603,
    ITEM_CODE_TOOL = 606,
    ITEM_CODE_UNLOCK = 614,
    ITEM_CODE_PVP = 630,
    ITEM_CODE_BOOK = 647,
    ITEM_CODE_BOOK_PAGES = 648,
};
inline constexpr uint32_t UI_MSG_ITEM_CHANGED = 0x10000000 + 260;  // {item id}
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

// ---- item codes

// The 10-bit code id of a word.
inline uint32_t ItemCodeGetId(uint32_t word) {
    return (word >> 20) & 0x3FF;
}
// The argument, bits 8-17.
inline uint32_t ItemCodeGetArg(uint32_t word) {
    return (word >> 8) & 0x3FF;
}
// The argument read as signed: bit 17 is its sign.
inline int32_t ItemCodeGetSignedArg(uint32_t word) {
    const int32_t arg = int32_t(ItemCodeGetArg(word));
    return arg & 0x200 ? arg - 1024 : arg;
}
inline uint32_t ItemCodeGetLowByte(uint32_t word) {
    return word & 0xFF;
}
// The 18-bit value of codes that carry one number.
inline uint32_t ItemCodeGetValue(uint32_t word) {
    return word & 0x3FFFF;
}
// The first word of code id `code` before the end of the code (its
// terminator, any word at or above it, or `count` words), null when none.
const uint32_t* ItemCodeFind(const uint32_t* words, uint32_t count, uint32_t code);
// Its argument or value, or `def` when the code holds no such word.
uint32_t ItemCodeFindArg(const uint32_t* words, uint32_t count, uint32_t code, uint32_t def);
uint32_t ItemCodeFindValue(const uint32_t* words, uint32_t count, uint32_t code, uint32_t def);

// ---- queries

bool ItemCliValidate(uint32_t itemId);
const ItemData& ItemCliGetData(uint32_t itemId);
uint32_t ItemCliGetItemQuantity(uint32_t itemId);
uint32_t ItemCliGetItemFormula(uint32_t itemId);  // ITEM_FORMULAS when none
uint32_t ItemCliGetItemFormulaCount(uint32_t itemId);
uint32_t ItemCliGetItemProfession(uint32_t itemId);  // ITEM_PROFESSION_NONE when none
uint32_t ItemCliGetItemSlot(uint32_t itemId);
uint32_t ItemCliGetItemEquipSets(uint32_t itemId);
bool ItemCliIsItemInInventory(uint32_t itemId);
bool ItemCliItemHasOwnName(uint32_t itemId);
// Quantity 1 at most, no own name and ITEM_FLAG_NOT_PLAIN clear.
bool ItemCliIsItemPlain(uint32_t itemId);
bool ItemCliIsItemEquippable(uint32_t itemId);
// ITEM_EQUIP_SLOTS for a type past the type table.
uint32_t ItemCliTypeGetEquipSlot(uint32_t type);
uint32_t ItemCliGetItemEquipMask(uint32_t itemId);
// The definition of an item with details (ITEM_FLAG_LOOT_DEF clear, or set
// for the loot definition); false and 0 otherwise.
bool ItemCliGetItemDef(uint32_t itemId, uint32_t* def);
bool ItemCliGetLootDef(uint32_t itemId, uint32_t* def);

// The code readers: an item without details reads as one without the code.
uint32_t ItemCliGetItemColor(uint32_t itemId);
// *components gets code 590's value or 0; the result is the value or 14.
uint32_t ItemCliGetItemComponents(uint32_t itemId, uint32_t* components);
uint32_t ItemCliGetItemElement(uint32_t itemId);    // ITEM_ELEMENTS when none
uint32_t ItemCliGetItemViewValue(uint32_t itemId);  // 0 when none
uint32_t ItemCliGetUpgradeTargetType(uint32_t itemId);  // ITEM_TYPES unless an upgrade names one
uint32_t ItemCliGetItemTool(uint32_t itemId);       // ITEM_TOOLS when none
uint32_t ItemCliGetItemUnlock(uint32_t itemId);
uint32_t ItemCliGetItemBook(uint32_t itemId);       // ITEM_BOOKS when none
uint32_t ItemCliGetBookPageMask(uint32_t itemId);
uint32_t ItemCliGetItemPvpIndex(uint32_t itemId);
// Whether the upgrade component fits the base item: an upgrade of the
// base's profession (or none), whose flags fit the base's flags and type,
// naming the base's type or a group the type belongs to.
bool ItemCliCanApplyUpgrade(uint32_t baseItemId, uint32_t componentItemId);

// ---- bags, inventories and weapon sets (itembag.cpp)
//
// The game server tells the client which inventories exist (the player's
// own, one per hero), which bag lies in which bag slot of each and which
// item in which slot of which bag; every change reaches the windows as a
// UI message (UI_MSG_ITEM_*). Queries without an inventory id read the
// player's own; an inventory, bag or item id that names nothing answers
// none (0, false, bag slot 21, equip slot 9). Bag slots are the callers'
// own arguments and are asserted.

inline constexpr uint32_t ITEM_BAG_SLOTS = 21;       // bag slots 0-20
inline constexpr uint32_t ITEM_BAG_SLOT_NONE = 21;   // not in a bag slot (the equipment bag's)
inline constexpr uint32_t ITEM_BAG_SLOT_CARRIED = 5; // carried bags: slots 0-4
inline constexpr uint32_t ITEM_PLAYER_EQUIP_SETS = 4;
inline constexpr uint32_t ITEM_EQUIP_SET_MASK = 0x0F;
inline constexpr uint32_t ITEM_EQUIP_SPEC_ENTRIES = 7;
inline constexpr uint32_t ITEM_UPGRADE_SLOTS = 3;
inline constexpr uint32_t ITEM_TYPE_HELD = 6;  // a held item shows in the main hand

enum : uint32_t {
    ITEM_BAG_TYPE_CARRIED = 1,
    ITEM_BAG_TYPE_EQUIP = 2,
    ITEM_BAG_TYPE_AUX = 3,      // bag slot 6; its items are never equippable
    ITEM_BAG_TYPE_STORAGE = 4,  // bag slots 7-20
    ITEM_BAG_TYPE_SLOT5 = 5,    // bag slot 5
    ITEM_BAG_TYPE_NEW = 7,      // a bag not yet set
};

// The item UI messages (0x10000000 + n); the payload is the 32-bit words
// given, or none.
enum : uint32_t {
    UI_MSG_ITEM_BAG_ATTACHED = 0x10000000 + 225,    // {inventory, bag slot, bag item or 0}
    UI_MSG_ITEM_BAG_COMPACTED = 0x10000000 + 226,   // {inventory, bag slot}
    UI_MSG_ITEM_BAGS_SWAPPED = 0x10000000 + 227,    // {inventory, slot 1, slot 2}
    UI_MSG_ITEM_BAG_DETACHED = 0x10000000 + 228,    // {inventory, bag slot}
    UI_MSG_ITEM_BAG_RESIZED = 0x10000000 + 229,     // {inventory, bag slot, size}
    UI_MSG_ITEM_ACTIVE_SET = 0x10000000 + 231,      // {inventory, set}
    UI_MSG_ITEM_232 = 0x10000000 + 232,             // {0, value}: message 319 of kind 3
    UI_MSG_ITEM_SET_CHANGED = 0x10000000 + 233,     // {inventory, set}
    UI_MSG_ITEM_GOLD = 0x10000000 + 234,            // {inventory, gold}
    UI_MSG_ITEM_STORAGE_GOLD = 0x10000000 + 235,    // {inventory, storage gold}
    UI_MSG_ITEM_BAG_ADD = 0x10000000 + 236,         // {inventory, item, bag slot, slot}
    UI_MSG_ITEM_EQUIP_ADD = 0x10000000 + 237,       // {inventory, item, equip slot, shown}
    UI_MSG_ITEM_SET_MASK = 0x10000000 + 238,        // {inventory, item, set mask}
    UI_MSG_ITEM_BAG_REMOVE = 0x10000000 + 239,      // {inventory, item, bag slot (21: equipment), slot}
    UI_MSG_ITEM_EQUIP_REMOVE = 0x10000000 + 240,    // {inventory, item, equip slot}
    UI_MSG_ITEM_241 = 0x10000000 + 241,             // {value}: message 313
    UI_MSG_ITEM_BOOK_OPEN = 0x10000000 + 242,       // {a, b}: message 314
    UI_MSG_ITEM_MARKET_LIST = 0x10000000 + 243,     // {list}: a market list changed
    UI_MSG_ITEM_245 = 0x10000000 + 245,             // {a}: message 351
    UI_MSG_ITEM_246 = 0x10000000 + 246,             // {a}: message 353
    UI_MSG_ITEM_DESTROYED = 0x10000000 + 247,       // {item}: message 353
    UI_MSG_ITEM_EQUIP_SPEC = 0x10000000 + 248,      // {inventory}
    UI_MSG_ITEM_249 = 0x10000000 + 249,             // {a}: message 353 with a = b
    UI_MSG_ITEM_251 = 0x10000000 + 251,             // {a, b, c0, c1, c2}: message 359
    UI_MSG_ITEM_252 = 0x10000000 + 252,             // none: message 360
    UI_MSG_ITEM_253 = 0x10000000 + 253,             // none: message 361
    UI_MSG_ITEM_254 = 0x10000000 + 254,             // none: message 362
    UI_MSG_ITEM_255 = 0x10000000 + 255,             // {a}: message 363
    UI_MSG_ITEM_257 = 0x10000000 + 257,             // {item, a, b}: message 344
    UI_MSG_ITEM_FILES_READY = 0x10000000 + 261,     // {item}: the files it waited for are in
    UI_MSG_ITEM_262 = 0x10000000 + 262,             // {a, b, c0, c1, c2}: message 366
    UI_MSG_ITEM_263 = 0x10000000 + 263,             // {a, b}: message 365
    UI_MSG_ITEM_264 = 0x10000000 + 264,             // none: message 367
    UI_MSG_ITEM_265 = 0x10000000 + 265,             // none: message 368
    UI_MSG_ITEM_266 = 0x10000000 + 266,             // {a}: message 369
};

// The PvP equipment of an inventory as the server describes it (message
// 352): 200 bytes.
struct ItemEquipSpecEntry {
    uint32_t equipSlot;
    uint32_t pvpItemIndex;
    uint32_t unlockCount;  // valid unlock ids
    uint32_t unlockIds[ITEM_UPGRADE_SLOTS];
    uint32_t dyeColor;
};
struct ItemEquipSpec {
    uint32_t count;
    ItemEquipSpecEntry entries[ITEM_EQUIP_SPEC_ENTRIES];
};
static_assert(sizeof(ItemEquipSpec) == 200);

uint32_t ItemCliGetPlayerInventory();  // 0 when none
bool ItemCliHasPlayerInventory();
uint32_t ItemCliGetGold();
uint32_t ItemCliGetStorageGold();
uint32_t ItemCliGetStorageBagCount();
uint32_t ItemCliGetActiveEquipSet();
// The set's main-hand item and off-hand item (none when the main hand's
// item hides the off hand); asserts set < ITEM_PLAYER_EQUIP_SETS.
void ItemCliGetEquipSetItems(uint32_t set, uint32_t items[2]);
// -1: 0; 21: the equipment bag's id.
uint32_t ItemCliGetBagIdBySlot(int32_t bagSlot);
uint32_t ItemCliGetBagItemCount(int32_t bagSlot);
uint32_t ItemCliGetBagSize(int32_t bagSlot);
uint32_t ItemCliGetBagItem(int32_t bagSlot);  // the bag item's id
// One entry per slot of the bag (the item id or 0), at most max; the
// number written.
uint32_t ItemCliGetBagItems(int32_t bagSlot, uint32_t* ids, uint32_t max);
bool ItemCliIsCarriedBagSlot(int32_t bagSlot);
uint32_t ItemCliGetItemBagSlot(uint32_t itemId);    // 21 when in no bag slot
// The bag slot the item lies in (21: none) and its slot within that bag (0
// when none).
void ItemCliGetItemLocation(uint32_t itemId, uint32_t* bagSlot, uint32_t* slot);
uint32_t ItemCliGetItemEquipSlot(uint32_t itemId);  // ITEM_EQUIP_SLOTS unless equipped
uint32_t ItemCliGetItemInventory(uint32_t itemId);
// For an item that is a bag: that bag's slot and item count; else 21 and 0.
void ItemCliGetItemBagInfo(uint32_t itemId, uint32_t* bagSlot, uint32_t* itemCount);
// The item in the equip slot (slot < ITEM_EQUIP_SLOTS, asserted) and
// whether it shows: a held item hides both hands, a main-hand item with
// ITEM_FLAG_HIDES_OFF_HAND the off hand.
uint32_t ItemCliGetEquippedItem(uint32_t inventoryId, uint32_t slot, bool* shown);
// The items of the carried bags (bag then slot order), then those of the
// equipment bag, at most max; *count gets the number written.
void ItemCliGetInventoryItems(uint32_t inventoryId, uint32_t max, uint32_t* ids, uint32_t* count);
// The next item of the player's carried bags after prevItemId (0: from the
// first) whose definition is defId; 0 when none, or when prevItemId lies
// in none of them.
uint32_t ItemCliFindItemByDef(uint32_t defId, uint32_t prevItemId);
bool ItemCliGetEquipSpec(uint32_t inventoryId, ItemEquipSpec* spec);
bool ItemCliIsEquipSpecReady(uint32_t inventoryId);
// Asks the server for the inventory's equipment record (message 139).
void ItemCliRequestEquipSpec(uint32_t inventoryId);

// ---- requests to the game server (itemreq.cpp)
//
// Each checks its arguments against the records (the callers' contract:
// an item or inventory that is not held is asserted), sends one message
// of the item channel at once, and changes nothing: the server's answer
// does. Bag slot -1 of a move is the first carried bag with room; 21 is
// the equipment bag.

void ItemCliSendMsg107(uint32_t itemId);
void ItemCliSendMsg108(uint32_t sourceItemId, uint32_t targetItemId, uint32_t page);
// Bag slot -1 or 21 sends bag id 0; an empty bag slot sends nothing.
void ItemCliSendMsg109(uint32_t itemId, uint32_t page, int32_t bagSlot, uint32_t value);
void ItemCliDestroyItem(uint32_t itemId);
void ItemCliDye(uint32_t dstItemId, uint32_t dyeItemCount, const uint32_t* dyeItemIds);  // 1 to 4 dyes
void ItemCliEquipBag(uint32_t itemId, uint32_t bagSlot);
void ItemCliUseItemOnItem(uint32_t srcItemId, uint32_t dstItemId);
void ItemCliUseTome(uint32_t itemId, uint32_t value);
void ItemCliUseItem(uint32_t itemId);
// False, and nothing sent, without a bag there (or with room, for -1), to
// the place the item already has, or (the quantity form) for more than the
// item's quantity.
bool ItemCliMoveItem(uint32_t itemId, int32_t bagSlot, uint32_t slot);
bool ItemCliMoveItemQuantity(uint32_t itemId, uint32_t quantity, int32_t bagSlot, uint32_t slot);
void ItemCliAcceptAuxItems(int32_t bagSlot);  // bag slot 6 only
void ItemCliSendMsg122(int32_t bagSlot, int32_t value);
void ItemCliApplyItemTo(uint32_t sourceItemId, uint32_t targetInventoryId, uint32_t targetItemId);
void ItemCliSendMsg126();
void ItemCliSendMsg127();
void ItemCliSendMsg128();
void ItemCliSendMsg129(uint32_t value);
void ItemCliTransferGold(uint32_t a, uint32_t b);
void ItemCliMoveBagItem(uint32_t itemId, int32_t bagSlot, uint32_t slot);
void ItemCliSendMsg132(uint32_t itemId);
void ItemCliSendUpgrade(uint32_t a, uint32_t upgradeItemId);
void ItemCliSendMsg134(uint32_t targetInventoryId, uint32_t targetItemId);
void ItemCliSendMsg135();
void ItemCliSendMsg136();
void ItemCliSetEquipColor(uint32_t equipSlot, uint32_t color);
// Asks for a PvP item in an inventory: unlock ids (at most 3) go as 16-bit
// values; the PvP windows pass value 255.
void ItemCliApplyPvpUnlock(uint32_t inventoryId, uint32_t pvpItemIndex, uint32_t unlockCount,
                           const uint32_t* unlockIds, uint32_t dyeColor, uint32_t equipSlot, uint32_t value);

// ---- item uses that wait for the player (itemreq.cpp)
//
// An item used on something the player still has to pick (an agent, an
// item, a kit's confirmation) goes through three steps: the start, the
// continuation with what was picked, and the continuation of the pending
// use after a confirmation. The game server's messages for them are not
// built yet: each step is kept as the item client's current use request,
// which the next step or the map's reset replaces.

// The use record the windows pass: the item, then three words.
struct ItemCliUseRecord {
    uint32_t itemId;
    uint32_t words[3];
};
enum : uint32_t {
    ITEM_USE_NONE,
    ITEM_USE_STARTED,
    ITEM_USE_CONTINUED,
    ITEM_USE_PENDING_CONTINUED,
};
struct ItemCliUseRequest {
    uint32_t stage;  // ITEM_USE_*
    uint32_t inventoryId;
    ItemCliUseRecord record;
    uint32_t kitId;
};
void ItemCliStartUse(uint32_t inventoryId, uint32_t itemId);
void ItemCliContinueUse(const ItemCliUseRecord& record, uint32_t kitId);
// Continues the use last started or continued; nothing without one.
void ItemCliContinuePending();
const ItemCliUseRequest& ItemCliGetUseRequest();

// ---- names and descriptions (itemcliname.cpp), as coded text
//
// Request flags are those of itemname.h. An item without details has no
// name: the results are null. Stored texts are the item's own (valid until
// the item changes); composed ones come from the text context's buffers.

// Flags & 3 = 3 with quantity 0: the stored name with quantity; otherwise
// composed for the quantity (0: the item's), with quantity (0x2) or single.
const char16_t* ItemCliComposeItemName(uint32_t itemId, uint32_t flags, uint32_t quantity);
// The name (as ItemCliComposeItemName picks it, stored for flags & 0xFD =
// 0xFD and quantity 0) and the description, null when there is none. With
// 0x4 and an own name the description ends with it, or, when no
// description is asked for, the name is the own name; with 0x10 an item of
// ITEM_FLAG_NAME_SUFFIX ends its description with text 77462.
const char16_t* ItemCliGetItemName(uint32_t itemId, uint32_t flags, uint32_t quantity, uint32_t level = 0,
                                   const char16_t** name = nullptr, const char16_t** description = nullptr);
const char16_t* ItemCliGetItemNameEx(uint32_t itemId, uint32_t flags, uint32_t quantity, const char16_t** name,
                                     const char16_t** description);
// The stored description for level 0 and flags & 0xE5 = 0xE5, else composed.
const char16_t* ItemCliGetItemDescription(uint32_t itemId, uint32_t flags, uint32_t level);
const char16_t* ItemCliFormatGold(uint32_t amount, uint32_t flag);
// The name of a crafting element; "no text" (logged) past the element table.
const char16_t* ItemCliGetElementName(uint32_t element);
// PvP items and unlocks by their tables' indexes; an index past its table
// gives no name (null, logged).
const char16_t* ItemCliGetPvpItemName(uint32_t pvpItemIndex, uint32_t flags, const char16_t** name,
                                      const char16_t** description);
const char16_t* ItemCliGetPvpUnlockName(uint32_t unlockIndex, uint32_t flags, uint32_t codeCount, const uint32_t* code,
                                        const char16_t** name, const char16_t** description);
// The attribute restriction of a PvP item's code: code 633 (true) or, short
// of it, code 1 (false); 51 and rank 0 without either.
bool ItemCliGetPvpItemRestriction(uint32_t pvpItemIndex, uint32_t* attribute, uint32_t* rank);

// ---- records, as the game server's messages change them

// An item's general data (message 354 and the messages that carry it).
struct ItemCliGeneral {
    uint32_t itemId;
    uint32_t fileId;  // bit 31: fetch the item's data file
    uint32_t type;
    uint32_t dyeByte;
    uint32_t dyeColor;
    uint32_t formulaPlusOne;  // 0 none
    uint32_t formulaCount;
    uint32_t flags;
    uint32_t value;
};
// Creates or updates the item; an existing one keeps its bag place and its
// price and loses its details. *existed tells which. False (logged) when
// the server's data break the item client's rules: then nothing changed.
// `detailName` points to the details' name word when the details come in
// the same message (for the log line).
bool ItemCliItemGeneral(const ItemCliGeneral& general, bool* existed, const uint32_t* detailName = nullptr);
// The item's details: its definition, quantity, base name (coded text) and
// code words (without the terminator), and the texts composed from them. A
// base name that is no coded string is logged and shown as "no text".
// False (logged) when refused.
bool ItemCliItemDetails(uint32_t itemId, uint32_t def, uint32_t quantity, const char16_t* baseName,
                        const uint32_t* code, uint32_t count);
bool ItemCliItemSetPrice(uint32_t itemId, uint32_t price);  // 0 clears it
// A new quantity of an item with details (message 316). False (logged) when
// refused.
bool ItemCliItemSetQuantity(uint32_t itemId, uint32_t quantity);
bool ItemCliItemDestroy(uint32_t itemId);
// Tells the views, the windows (UI 260) and the composites that the item
// changed.
void ItemCliItemChanged(uint32_t itemId);

int ItemCliOnMsg354(const uint8_t* record, void* user);

// Empties the context for a new map: inventories, bags, items, the file
// table and the market lists; the book texts stay.
void ItemCliReset();
// The reset, when the context exists (tests and the leave clean-up).
void ItemCliResetRecords();

// Items on the ground: the factory of agent definition 4 (the item id as
// the definition value), whose agents get their item views. An agent of an
// item the client does not hold gets none (logged).
void ItemCliRegisterAgents();
unsigned ItemCliCountAgents();
// Slot 16's context.
void ItemMsgStartup();

// The file table's arrival notices. The reset clears the switch.
void ItemCliEnableFileNotify();
bool ItemCliIsFileNotifyOn();

// ---- timers, book texts and market lists

// The longest assignment (message 312), the agent timer's longest delay.
inline constexpr uint32_t ITEM_ASSIGN_MAX_MS = 0x1FFFFFFF;
// What the server may make the client hold: book text rows and cells,
// staged market entries, data files asked for in one map.
inline constexpr uint32_t ITEM_BOOK_ROWS_MAX = 4096;
inline constexpr uint32_t ITEM_BOOK_CELLS_MAX = 256;
inline constexpr uint32_t ITEM_MARKET_PENDING_MAX = 4096;
inline constexpr uint32_t ITEM_MARKET_LISTS = 6;
inline constexpr uint32_t ITEM_FILES_MAX = 0xFFFF;

// The four texts of a page of the item's book (the book, code 647, is the
// row; the page's position the column): false and four empty texts when
// the server sent none. The texts stay the client's.
bool ItemCliGetBookPage(uint32_t itemId, uint32_t page, const char16_t* texts[4]);
