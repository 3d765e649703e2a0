// Costumes: the costume sets (four items each, per profession) and the
// single costumes (one item per profession), each with a value. Sets and
// costumes are numbered from 1; professions here are profession indices
// (profession - 1, 0-9).
//
// The Find functions work over a view of their table, so a test may hand
// them one of its own. The tables are generated from qv/const/data by
// tools/constgen.py; they never change, so any thread may read them.
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint32_t COSTUME_BODY_COUNT = 23;
inline constexpr uint32_t COSTUME_HAT_COUNT = 59;
inline constexpr uint32_t COSTUME_PROFESSIONS = 10;
inline constexpr uint32_t COSTUME_SET_SLOTS = 4;
inline constexpr uint32_t COSTUME_SET_FIND_SLOT = 3;  // the slot a set is found by

struct ConstCostumeSet {
    uint32_t value;
    uint32_t items[COSTUME_PROFESSIONS * COSTUME_SET_SLOTS];  // at profession x 4 + slot

    uint32_t Item(uint32_t profession, uint32_t slot) const { return items[profession * COSTUME_SET_SLOTS + slot]; }
};

struct ConstCostumeSingle {
    uint32_t value;
    uint32_t items[COSTUME_PROFESSIONS];
};

uint32_t ConstCostumeSetGetValue(uint32_t set);
uint32_t ConstCostumeSetGetItem(uint32_t set, uint32_t slot, uint32_t profession);
// The first set whose slot-3 item of the profession is the item; 0 if none.
uint32_t ConstCostumeSetFind(uint32_t item, uint32_t profession);
uint32_t ConstCostumeSetFind(std::span<const ConstCostumeSet> sets, uint32_t item, uint32_t profession);

uint32_t ConstCostumeSingleGetValue(uint32_t costume);
uint32_t ConstCostumeSingleGetItem(uint32_t costume, uint32_t profession);
// The first costume whose item of the profession is the item; 0 if none.
uint32_t ConstCostumeSingleFind(uint32_t item, uint32_t profession);
uint32_t ConstCostumeSingleFind(std::span<const ConstCostumeSingle> costumes, uint32_t item, uint32_t profession);
