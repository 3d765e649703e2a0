// The vocabulary of characters: professions, attributes, titles, heroes,
// conditions, damage types, factions, creature kinds, mission medals and
// the appearance choices of character creation.
//
// Professions are 1-10; 0 is CHAR_PROFESSION_NONE, and CHAR_PROFESSIONS
// (11) groups the attributes that belong to every profession. A table's
// count is its "none": attribute 51, title 48. Sex is 0 or 1; character
// creation has the chapters 0-2.
//
// Attributes are enumerated by profession through the order index: every
// attribute record sorted by profession with the game's own quicksort,
// whose order within a profession is what the attribute windows show. The
// index is built on first use; the enumeration works over any index, so a
// test may hand it one of its own.
//
// Appearance choices (faces, hair and the like; CHAR_APPEARANCES kinds, of
// which only 0, 1, 2 and 7 have choices) are counted per chapter,
// profession and sex. Kinds 1, 2 and 7 merge the chapters' choices into one
// numbering: chapter 0 keeps its indices, and the later chapters' choices
// map into it by fixed rules, some onto a choice of an earlier chapter
// (the same look). The inverse maps a merged index back to the first
// chapter that has it.
//
// Accessors assert their bounds: ids from servers are checked with the
// IsValid functions first. Its tables are generated from qv/const/data by
// tools/constgen.py; they never change, so any thread may read them.
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint32_t CHAR_PROFESSION_NONE = 0;
inline constexpr uint32_t CHAR_PROFESSIONS = 11;
inline constexpr uint32_t CHAR_ATTRIBS = 51;
inline constexpr uint32_t CHAR_DAMAGE_TYPES = 14;
inline constexpr uint32_t CHAR_CONDITIONS = 9;
inline constexpr uint32_t CHAR_KINDS = 12;
inline constexpr uint32_t TITLES = 48;
inline constexpr uint32_t CONST_HEROES = 38;
inline constexpr uint32_t CHAR_APPEARANCES = 8;
inline constexpr uint32_t CHAR_APPEARANCE_CHAPTERS = 3;
inline constexpr uint32_t CHAR_MISSION_MEDAL_NONE = 0;
inline constexpr uint32_t CHAR_TAG_NONC = 0x6E6F6E63;  // 'nonc'
inline constexpr uint32_t CHAR_TAG_NONN = 0x6E6F6E6E;  // 'nonn'

struct ConstCharProfession {
    uint32_t nameTextId;
    uint32_t abbrevTextId;
    uint32_t secondTextId;  // the text for it as a second profession
    uint32_t chapter;       // the chapter that introduces it
};

struct ConstAttrib {
    uint32_t profession;  // 1-10, or CHAR_PROFESSIONS for every profession
    uint32_t id;          // equal to the index
    uint32_t nameTextId;
    uint32_t descTextId;
    uint32_t primary;  // 1 for the profession's one primary attribute
};

struct ConstTitle {
    uint32_t id;
    uint32_t nameTextId;
};

struct ConstHero {
    uint32_t id;
    uint32_t value;
    uint32_t fileId;
    uint32_t nameTextId;
    uint32_t textId2;
    uint32_t textId3;
};

struct ConstCharDamage {
    uint32_t nameTextId;
    uint32_t textId2;
};

struct ConstCharKind {
    uint32_t nameTextId;
    uint32_t slayingTextId;
};

uint32_t ConstCharGetProfessionTextId(uint32_t profession);
uint32_t ConstCharGetProfessionAbbrevTextId(uint32_t profession);
uint32_t ConstCharGetProfessionTextId2(uint32_t profession);
uint32_t ConstCharGetProfessionChapter(uint32_t profession);

uint32_t ConstAttribGetTextId(uint32_t index);
uint32_t ConstAttribGetDescTextId(uint32_t index);
uint32_t ConstAttribGetProfession(uint32_t index);
bool ConstAttribIsPrimary(uint32_t index);
// The next attribute of the profession, CHAR_ATTRIBS when none is left;
// *cursor starts at 0 and is the enumeration's state.
uint32_t ConstAttribGetNextOfProfession(uint32_t profession, uint32_t* cursor);
uint32_t ConstAttribGetNextOfProfession(std::span<const ConstAttrib* const> order, uint32_t profession,
                                        uint32_t* cursor);
// The compiled attribute table and its order index.
std::span<const ConstAttrib> ConstAttribGetTable();
std::span<const ConstAttrib* const> ConstAttribGetOrder();
// Sorts records by profession in place, as the game's quicksort does (the
// order of equal professions depends on it).
void ConstAttribSortByProfession(std::span<const ConstAttrib*> records);

const ConstTitle* ConstTitleGetClientData(uint32_t index);
const ConstHero* ConstHeroGetClientData(uint32_t index);

uint32_t ConstCharGetConditionTextId(uint32_t condition);
uint32_t ConstCharGetDamageTextId(uint32_t damage);
uint32_t ConstCharGetDamageTextId2(uint32_t damage);
uint32_t ConstCharGetFactionTextId(uint32_t faction);
uint32_t ConstCharGetKindTextId(uint32_t kind);
uint32_t ConstCharGetKindSlayingTextId(uint32_t kind);
uint32_t ConstCharGetMissionMedal(uint32_t missionMedal);

uint32_t ConstCharGetAppearanceCount(uint32_t appearance, uint32_t chapter, uint32_t profession, uint32_t sex);
uint32_t ConstCharGetAppearance1Total(uint32_t profession);
uint32_t ConstCharGetAppearance2Total(uint32_t profession, uint32_t sex);
uint32_t ConstCharGetAppearance7Total(uint32_t profession);
uint32_t ConstCharAppearance1ToGlobal(uint32_t local, uint32_t chapter, uint32_t profession);
uint32_t ConstCharAppearance2ToGlobal(uint32_t local, uint32_t chapter, uint32_t profession, uint32_t sex);
uint32_t ConstCharAppearance7ToGlobal(uint32_t local, uint32_t chapter, uint32_t profession);
// A merged index of 32 or more, or one that no chapter has, is taken as 0.
void ConstCharAppearance1FromGlobal(uint32_t global, uint32_t profession, uint32_t* local, uint32_t* chapter);
void ConstCharAppearance2FromGlobal(uint32_t global, uint32_t profession, uint32_t* local, uint32_t* chapter,
                                    uint32_t sex);
void ConstCharAppearance7FromGlobal(uint32_t global, uint32_t profession, uint32_t* local, uint32_t* chapter);

// The values of the current week (weeks begin on Monday 15:00 UTC).
uint32_t ConstCharGetWeeklyPickA();
uint32_t ConstCharGetWeeklyPickB();
// The same at a minute count since 2001-01-01.
uint32_t ConstCharGetWeeklyPickA(uint32_t minutes);
uint32_t ConstCharGetWeeklyPickB(uint32_t minutes);
// The week's position in a list of `length` values at a minute count since
// 2001-01-01.
uint32_t ConstCharWeeklyPickIndex(uint32_t minutes, uint32_t length);

uint32_t ConstCharMapIdToCode(uint32_t id);
bool ConstCharIsNoneTag(uint32_t tag);

// For ids from outside: whether the asserting accessor takes them.
bool ConstAttribIsValid(uint32_t attribute);
bool ConstTitleIsValid(uint32_t title);
bool ConstHeroIsValid(uint32_t hero);
