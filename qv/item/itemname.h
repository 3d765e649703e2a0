// The item-name composer: an item's name and description as coded text,
// built from its base name, type, flags, quantity, prices and item code.
//
// An item code is a list of words (itemcli.h); each word names a code id
// (bits 20-29) with an argument d (bits 8-17, signed s when bit 17 is its
// sign), a low byte f and an 18-bit value e. The composer reads the code in
// groups: a group runs up to and including the next word with bit 19 set,
// and each group becomes one line of the description. Every described word
// (below ITEM_CODE_TERMINATOR, bit 18 clear) adds text to the current line,
// to the line's condition list ("requires ...", kept beside the line) or to
// the name parts, through one row of the code table in itemname.cpp.
//
// A line belongs to one of three groups of the description (0 the head, 1
// the bonuses, 2 the notes) and has a colour, an index into the colour
// texts; colour 2 stands for the item's rarity colour and becomes 3-7 when
// the line is ended. With colour wrapping (request 0x1) every line is
// wrapped in its colour's text. The description is group 0, 1 and 2, one
// after the other, separated by line breaks (text 2).
//
// The name is the base name with the name parts A (before) and B (after)
// that upgrades, damage types, skills and dyes give, in a quantity form
// when there is more than one, optionally wrapped in the rarity colour.
// The first writer of a name part wins.
//
// Outside input. Code words come from the game server and their arguments
// index small tables (attributes, damage types, kinds, conditions, skills,
// descriptions, colours, item types, the composer's extra texts). Every
// lookup is bounded: a word whose lookup falls past its table adds nothing
// at all, and the composition logs that once at severity 2. What the
// composer asserts is its own: its colour table and its arguments.
//
// Game thread only: it builds into its own buffers and the text context's.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

// Request flags, the caller's.
enum : uint32_t {
    ITEM_NAME_WRAP_COLOR = 0x1,
    ITEM_NAME_QUANTITY = 0x2,   // the name with quantity, else the single name
    ITEM_NAME_OWN_NAME = 0x4,   // the item's own name joins the description
    ITEM_NAME_PRICE = 0x8,      // the price, when there is one
    ITEM_NAME_SUFFIX = 0x10,    // text 77462 for items with ITEM_FLAG_NAME_SUFFIX
    ITEM_NAME_TYPE_LINE = 0x20,
    ITEM_NAME_TYPE_NAME_LINE = 0x40,
    ITEM_NAME_VALUE_LINE = 0x80,
    ITEM_NAME_SKIP_UPGRADES = 0x100,
    ITEM_NAME_REQUIRE_LINE = 0x200,
    ITEM_NAME_ALWAYS_QUANTITY = 0x400,
    // What the item client composes an item's stored texts with.
    ITEM_NAME_STORED = 0xFF,
};

// Composition flags.
enum : uint32_t {
    ITEM_COMPOSE_RARITY_USED = 0x1,   // a line took the rarity colour
    ITEM_COMPOSE_DAMAGE_PART = 0x2,   // name part A holds the damage name
    ITEM_COMPOSE_WRAP = 0x4,
    ITEM_COMPOSE_QUANTITY_FORM = 0x8,
    ITEM_COMPOSE_ATTRIB_TEXT = 0x10,  // an upgrade gave the attribute text
    ITEM_COMPOSE_UPGRADE_A = 0x20,    // ... name part A
    ITEM_COMPOSE_UPGRADE_B = 0x40,    // ... name part B
    ITEM_COMPOSE_NO_CODE = 0x80,      // type 17: the code is not described
    ITEM_COMPOSE_PRICE = 0x100,
    ITEM_COMPOSE_REQUIRE_LINE = 0x200,
    ITEM_COMPOSE_REQUIREMENT = 0x400,  // the condition list holds a requirement
    ITEM_COMPOSE_TYPE_LINE = 0x800,
    ITEM_COMPOSE_SKIP_UPGRADES = 0x1000,
    ITEM_COMPOSE_DYED = 0x2000,
};

inline constexpr uint32_t ITEM_NAME_COLORS = 9;      // s_colorText
inline constexpr uint32_t ITEM_NAME_GROUPS = 3;
inline constexpr uint32_t ITEM_NAME_EXTRA_TEXTS = 18;
inline constexpr uint32_t ITEM_NAME_RANKS = 4;

// What to compose.
struct ItemNameInput {
    const char16_t* baseName;  // a valid coded string, not empty
    uint32_t quantity;
    uint32_t type;
    uint32_t level;  // 0-20, 0 none
    uint32_t request;
    uint32_t itemFlags;
    uint32_t unitValue;
    uint32_t price;
    const uint32_t* code;
    uint32_t codeCount;  // words, the terminator counted or not
};

// Where to put it: each output that is not null is emptied and then gets
// its text; the description stays empty when there is none.
struct ItemNameOutput {
    CArray<char16_t>* nameWithQuantity = nullptr;
    CArray<char16_t>* singleName = nullptr;
    CArray<char16_t>* description = nullptr;
};

struct ItemNameComposer {
    uint32_t m_attribRank = 0;
    uint32_t m_attribRestrict = 0;  // 51: none; 45-50 groups of attributes
    const char16_t* m_baseName = nullptr;
    uint32_t m_colorCurr = 0;
    uint32_t m_damage = 0;  // 14: none
    uint32_t m_flags = 0;
    uint32_t m_attribText = 0;
    uint32_t m_itemFlags = 0;
    uint32_t m_type = 0;
    uint32_t m_level = 0;
    uint32_t m_skillOrKind = 0;
    uint32_t m_attribute = 0;
    uint32_t m_lineGroup = 0;
    CArray<char16_t> m_condList;
    CArray<char16_t> m_namePartA;
    CArray<char16_t> m_line;
    CArray<char16_t> m_groups[ITEM_NAME_GROUPS];
    CArray<char16_t> m_namePartB;

    // The word being described: what an upgrade word left for it, and
    // whether it is to be skipped.
    uint32_t m_kindNext = 0;
    bool m_skipNext = false;
    bool m_logged = false;  // this composition logged a bad word
    // Scratch strings of the word being described.
    CArray<char16_t> m_args[4];
    CArray<char16_t> m_scratch;
};

void ItemNameCompose(ItemNameComposer* composer, const ItemNameInput& input, const ItemNameOutput& output);

// A skill's scaled value for an item code's skill rank r (1 and up): the
// value at attribute rank (r x 15 - 14) / 2 between its values at rank 0
// and 15, as the skill table scales them, never below 0 nor past 32 bits.
uint32_t ItemNameSkillValue(uint64_t rank, uint32_t low, uint32_t high);

// The flag test of an upgrade component (flags F) on a base item (flags
// B) whose type has the compatibility word W.
bool ItemNameUpgradeFlagsFit(uint32_t componentFlags, uint32_t baseFlags, uint32_t typeBits);
