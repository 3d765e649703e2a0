// The credits and the feats that the game panels show.
//
// Credits are records of up to four texts in categories 2-4, sorted by
// category, and enumerated one category at a time with a cursor. The
// enumeration works over a view of the table, so a test may hand it one of
// its own. The tables are generated from qv/const/data by
// tools/constgen.py; they never change, so any thread may read them.
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint32_t CONST_CREDITS = 209;
inline constexpr uint32_t CONST_FEATS = 13;

struct ConstCredits {
    uint32_t category;    // 2, 3 or 4
    uint32_t textIds[4];  // 100298 where the record has fewer texts
};

struct ConstFeat {
    uint32_t index;
    uint32_t value;
    uint32_t nameTextId;
    uint32_t points;  // 10, 50 or 100
};

// The next record of the category, or null when none is left; *cursor
// starts at 0 and is the enumeration's state.
const ConstCredits* ConstCreditsGetNext(uint32_t category, uint32_t* cursor);
const ConstCredits* ConstCreditsGetNext(std::span<const ConstCredits> credits, uint32_t category, uint32_t* cursor);
std::span<const ConstCredits> ConstCreditsGetTable();

const ConstFeat* ConstFeatGet(uint32_t index);
