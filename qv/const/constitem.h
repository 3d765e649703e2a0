// The item vocabulary: dye colour names and material colours, item
// attributes and descriptions, books, elements, crafting formulas, starter
// items and the items and unlocks of player-against-player play.
//
// Accessors assert their bounds; an index from a server is checked with
// the IsValid functions first. The lists a record points to (book pages,
// formula components, modifier words) come with the game data; until then
// they are empty (null pointers, count 0).
// Its tables are generated from qv/const/data by tools/constgen.py; they
// never change, so any thread may read them.
#pragma once

#include <cstdint>

#include "qv/const/constcolor.h"

inline constexpr uint32_t ITEM_ATTRIBUTES = 549;
inline constexpr uint32_t ITEM_DESCRIPTIONS = 354;
inline constexpr uint32_t ITEM_BOOKS = 33;
inline constexpr uint32_t ITEM_ELEMENTS = 41;
inline constexpr uint32_t ITEM_FORMULAS = 1498;
inline constexpr uint32_t ITEM_STARTER_TYPES = 6;
inline constexpr uint32_t ITEM_PVP_ITEM_COUNT = 340;
inline constexpr uint32_t ITEM_PVP_UNLOCK_COUNT = 390;

struct ConstItemBook {
    uint32_t index;
    uint32_t kind;  // 0-4; 4 an empty book
    uint32_t value;
    uint32_t titleTextId;
    uint32_t fileId;  // 0 when none
    const uint32_t* pagesBegin = nullptr;  // page file ids
    const uint32_t* pagesEnd = nullptr;
};

struct ConstItemElement {
    uint32_t textId;
    uint32_t value;
    uint32_t order;
};

struct ConstItemFormulaComponent {
    uint32_t materialItem;
    uint32_t quantity;
    float values[2];
};

struct ConstItemFormula {
    float price;
    uint32_t quantity;
    uint32_t flag;
    uint32_t componentCount;
    const ConstItemFormulaComponent* components = nullptr;
};

struct ConstItemPvp {
    uint32_t key;
    uint32_t nameTextId;
    uint32_t type;
    uint32_t subType;
    uint32_t profession;  // 11 for all
    uint32_t value;
    uint32_t flags;
    uint32_t modifierCount;
    const uint32_t* modifiers = nullptr;  // item modifier words
};

struct ConstItemPvpUnlock {
    uint32_t key;
    uint32_t textId;
    uint32_t type;
    uint32_t value;
    uint32_t flags;
    uint32_t value2;
    uint32_t profession;  // 11 for all
    uint32_t unlockId;    // unique
    uint32_t kind;
    const uint32_t* modifiers = nullptr;  // the default modifier words
    uint32_t modifierCount = 0;
};

uint32_t ConstItemGetColor(uint32_t color);
const uint8_t* ConstItemGetMaterialColor(uint32_t color, uint32_t material);
uint32_t ConstItemGetAttribute(uint32_t attribute);
uint32_t ConstItemGetDescription(uint32_t description);
const ConstItemBook* ConstItemGetBook(uint32_t book);
const ConstItemElement* ConstItemGetElement(uint32_t element);
const ConstItemFormula* ConstItemGetFormula(uint32_t formula);
// The starter item of a chapter (1-5), profession and type; *value gets
// its second value.
uint32_t ConstItemGetStarter(uint32_t chapter, uint32_t profession, uint32_t type, uint32_t* value);
const ConstItemPvp* ConstItemPvpGet(uint32_t index);
const ConstItemPvpUnlock* ConstItemPvpGetUnlock(uint32_t unlockIndex);

// For indexes from outside: whether the asserting accessor takes them.
bool ConstItemColorIsValid(uint32_t color);
bool ConstItemMaterialIsValid(uint32_t material);
bool ConstItemAttributeIsValid(uint32_t attribute);
bool ConstItemDescriptionIsValid(uint32_t description);
bool ConstItemBookIsValid(uint32_t book);
bool ConstItemElementIsValid(uint32_t element);
bool ConstItemFormulaIsValid(uint32_t formula);
bool ConstItemPvpIsValid(uint32_t index);
bool ConstItemPvpUnlockIsValid(uint32_t unlockIndex);
