/*
 * Turns money amounts into coded texts and answers questions about item types from a constant
 * table indexed by type. The table is built at compile time and never changes. ItemTypeGet insists
 * on a valid type, while the two equip lookups accept any number and answer "no slot"; the mask is
 * derived from the slot lookup.
 */
#include "qv/item/itemmsg.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/text/text.h"

namespace {

// The array sits in a struct because a function cannot return a bare array.
struct ItemTypeTable {
    ItemTypeRecord rows[ITEM_TYPES];
};

// As the game fills it: every type without slot, name, flags or bits, then
// the types that have them.
constexpr ItemTypeTable MakeItemTypes() {
    ItemTypeTable t{};
    for (ItemTypeRecord& r : t.rows)
        r = {ITEM_EQUIP_SLOTS, TEXT_ID_NONE, 0, 0};
    // A row's position is its type, so rows must not be reordered. A row left out at the end would
    // still compile and be all zeros, which means equip slot 0, a real slot, not none.
    constexpr ItemTypeRecord ROWS[ITEM_TYPES] = {
        {2, 37284, 0x2, 0x0},         {0, 100298, 0x0, 0x400},       {0, 37285, 0x2000000, 0x1E9},
        {9, 100298, 0x0, 0x0},        {5, 37287, 0x2, 0x182},        {0, 37288, 0x2200000, 0x1E9},
        {0, 100298, 0x800, 0x400},    {2, 37289, 0x2, 0x182},        {9, 37290, 0x1000000, 0x0},
        {9, 37291, 0x1080000, 0x0},   {9, 37292, 0x1080000, 0x0},    {9, 37293, 0x80000, 0x0},
        {1, 37294, 0x0, 0x351},       {6, 37295, 0x2, 0x182},        {9, 100298, 0x0, 0x0},
        {0, 37297, 0x2200000, 0x1E9}, {4, 37308, 0x2, 0x182},        {9, 37309, 0x0, 0x0},
        {9, 37310, 0x1080000, 0x0},   {3, 37311, 0x2, 0x182},        {9, 37312, 0x80000, 0x0},
        {9, 37313, 0x0, 0x0},         {0, 37314, 0x2000000, 0x365},  {9, 100298, 0x0, 0x0},
        {1, 37316, 0x0, 0x351},       {2, 100298, 0x0, 0x400},       {0, 37317, 0x2200000, 0x1E5},
        {0, 37318, 0x2000000, 0x1E9}, {0, 37319, 0x0, 0x400},        {9, 37320, 0x1000000, 0x0},
        {9, 37322, 0x80000, 0x0},     {9, 37379, 0x1080000, 0x0},    {0, 37380, 0x2200000, 0x1E9},
        {9, 100298, 0x1000000, 0x0},  {9, 37381, 0x1000000, 0x0},    {0, 37382, 0x2200000, 0x1E9},
        {0, 37383, 0x2000000, 0x1E9}, {9, 37395, 0x0, 0x400},        {9, 37384, 0x0, 0x400},
        {9, 37403, 0x0, 0x400},       {9, 37397, 0x0, 0x400},        {9, 56061, 0x0, 0x400},
        {0, 57908, 0x0, 0x400},       {9, 69414, 0x1000000, 0x0},    {7, 89031, 0x2, 0x2},
        {8, 89032, 0x2, 0x2},
    };
    for (uint32_t i = 0; i < ITEM_TYPES; ++i)
        t.rows[i] = ROWS[i];
    return t;
}

constexpr ItemTypeTable ITEM_TYPE_TABLE = MakeItemTypes();

}  // namespace

// 40 gives the rest text with 40, 2000 the thousands text with 2, and 2500 a text with 2 and 500.
// Zero counts as a rest of 0. The flag matters only when both parts are present.
const char16_t* ItemFormatMoney(uint32_t amount, uint32_t flag) {
    const uint32_t thousands = amount / 1000;
    const uint32_t rest = amount % 1000;
    if (!thousands)
        return TextBuildCoded(ITEM_TEXT_MONEY_REST, {{TEXT_PARAM_NUM1, rest}});
    if (!rest)
        return TextBuildCoded(ITEM_TEXT_MONEY_THOUSANDS, {{TEXT_PARAM_NUM1, thousands}});
    return TextBuildCoded(flag ? ITEM_TEXT_MONEY_BOTH : ITEM_TEXT_MONEY_BOTH_PLAIN,
                          {{TEXT_PARAM_NUM1, thousands}, {TEXT_PARAM_NUM1 + 1, rest}});
}

const ItemTypeRecord& ItemTypeGet(uint32_t type) {
    ASSERT(type < ITEM_TYPES);
    return ITEM_TYPE_TABLE.rows[type];
}

uint32_t ItemTypeGetEquipSlot(uint32_t type) {
    return type < ITEM_TYPES ? ITEM_TYPE_TABLE.rows[type].equipSlot : ITEM_EQUIP_SLOTS;
}

// Slot 2 gives 4. Without the test, the no-slot value 9 would set bit 9 and look like a slot.
uint32_t ItemTypeGetEquipMask(uint32_t type) {
    const uint32_t slot = ItemTypeGetEquipSlot(type);
    return slot < ITEM_EQUIP_SLOTS ? 1u << slot : 0;
}
