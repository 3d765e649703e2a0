/*
 * Looks up item records and text ids in static tables, mostly by plain index. The accessors assert
 * against constants, and the static_asserts tie those constants to the sizes of the tables held
 * here, so the two must change together. Starter items differ: chapter and type fold into one row,
 * with the profession as the column. The IsValid functions apply the accessors' own bounds but
 * return false where an accessor would assert.
 */
#include "qv/const/constitem.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/const/constchar.h"

namespace {

#include "qv/const/tool/itemattribute.inc"
#include "qv/const/tool/itembook.inc"
#include "qv/const/tool/itemcolor.inc"
#include "qv/const/tool/itemdescription.inc"
#include "qv/const/tool/itemelement.inc"
#include "qv/const/tool/itemformula.inc"
#include "qv/const/tool/itempvp.inc"
#include "qv/const/tool/itempvpunlock.inc"
#include "qv/const/tool/itemstarter.inc"
#include "qv/const/tool/itemstarter2.inc"

constexpr uint32_t MISSION_CHAPTER_COUNT = 5;

static_assert(std::size(s_itemColor) == ITEM_COLORS && std::size(s_itemAttribute) == ITEM_ATTRIBUTES &&
              std::size(s_itemDescription) == ITEM_DESCRIPTIONS && std::size(s_itemBook) == ITEM_BOOKS &&
              std::size(s_itemElement) == ITEM_ELEMENTS && std::size(s_itemFormula) == ITEM_FORMULAS &&
              std::size(s_itemPvp) == ITEM_PVP_ITEM_COUNT &&
              std::size(s_itemPvpUnlock) == ITEM_PVP_UNLOCK_COUNT);
// Both starter tables hold one row per chapter and type, 5 * 6 = 30, and are read with the same
// row number, so a new chapter or type needs rows in both.
static_assert(std::size(s_itemStarter) == MISSION_CHAPTER_COUNT * ITEM_STARTER_TYPES &&
              std::size(s_itemStarterValue) == std::size(s_itemStarter) &&
              std::size(s_itemStarter[0]) == CHAR_PROFESSIONS);

}  // namespace

uint32_t ConstItemGetColor(uint32_t color) {
    ASSERT_TEXT(color < ITEM_COLORS, "color < ITEM_COLORS");
    return s_itemColor[color];
}

const uint8_t* ConstItemGetMaterialColor(uint32_t color, uint32_t material) {
    ASSERT_TEXT(color < ITEM_COLORS, "color < ITEM_COLORS");
    ASSERT_TEXT(material < ITEM_MATERIALS, "material < ITEM_MATERIALS");
    // The material picks the record and its Color picks the dye, so both indexes are checked
    // before either is used.
    return ConstItemGetMaterialTable()[material].Color(color);
}

uint32_t ConstItemGetAttribute(uint32_t attribute) {
    ASSERT_TEXT(attribute < ITEM_ATTRIBUTES, "attribute < ITEM_ATTRIBUTES");
    return s_itemAttribute[attribute];
}

uint32_t ConstItemGetDescription(uint32_t description) {
    ASSERT_TEXT(description < ITEM_DESCRIPTIONS, "description < ITEM_DESCRIPTIONS");
    return s_itemDescription[description];
}

const ConstItemBook* ConstItemGetBook(uint32_t book) {
    ASSERT_TEXT(book < ITEM_BOOKS, "book < ITEM_BOOKS");
    return &s_itemBook[book];
}

const ConstItemElement* ConstItemGetElement(uint32_t element) {
    ASSERT_TEXT(element < ITEM_ELEMENTS, "element < ITEM_ELEMENTS");
    return &s_itemElement[element];
}

const ConstItemFormula* ConstItemGetFormula(uint32_t formula) {
    ASSERT_TEXT(formula < ITEM_FORMULAS, "formula < ITEM_FORMULAS");
    return &s_itemFormula[formula];
}

uint32_t ConstItemGetStarter(uint32_t chapter, uint32_t profession, uint32_t type, uint32_t* value) {
    // Chapters count from 1; with 0 the unsigned chapter - 1 below would wrap to a huge number.
    ASSERT(chapter);
    ASSERT(chapter <= MISSION_CHAPTER_COUNT);
    ASSERT(profession < CHAR_PROFESSIONS);
    ASSERT(type < ITEM_STARTER_TYPES);
    // Chapter 3 with type 2 gives (3 - 1) * 6 + 2 = 14; the highest, chapter 5 with type 5, gives
    // 29, the last row.
    uint32_t row = (chapter - 1) * ITEM_STARTER_TYPES + type;
    // The second value is optional: a null pointer skips it.
    if (value)
        *value = s_itemStarterValue[row][profession];
    return s_itemStarter[row][profession];
}

const ConstItemPvp* ConstItemPvpGet(uint32_t index) {
    ASSERT_TEXT(index < ITEM_PVP_ITEM_COUNT, "index < ITEM_PVP_ITEM_COUNT");
    return &s_itemPvp[index];
}

const ConstItemPvpUnlock* ConstItemPvpGetUnlock(uint32_t unlockIndex) {
    ASSERT_TEXT(unlockIndex < ITEM_PVP_UNLOCK_COUNT, "unlockIndex < ITEM_PVP_UNLOCK_COUNT");
    return &s_itemPvpUnlock[unlockIndex];
}

// The argument is unsigned, so a negative number from outside arrives as a huge one and fails the
// same single comparison.
bool ConstItemColorIsValid(uint32_t color) { return color < ITEM_COLORS; }
bool ConstItemMaterialIsValid(uint32_t material) { return material < ITEM_MATERIALS; }
bool ConstItemAttributeIsValid(uint32_t attribute) { return attribute < ITEM_ATTRIBUTES; }
bool ConstItemDescriptionIsValid(uint32_t description) { return description < ITEM_DESCRIPTIONS; }
bool ConstItemBookIsValid(uint32_t book) { return book < ITEM_BOOKS; }
bool ConstItemElementIsValid(uint32_t element) { return element < ITEM_ELEMENTS; }
bool ConstItemFormulaIsValid(uint32_t formula) { return formula < ITEM_FORMULAS; }
bool ConstItemPvpIsValid(uint32_t index) { return index < ITEM_PVP_ITEM_COUNT; }
bool ConstItemPvpUnlockIsValid(uint32_t unlockIndex) { return unlockIndex < ITEM_PVP_UNLOCK_COUNT; }
