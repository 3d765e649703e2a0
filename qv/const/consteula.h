// The licence agreement of each territory: a value and the text's file of
// each language variant (the embedded texts' order: 0 English, 1 Korean,
// ... 10 Russian). The table is generated from qv/const/data by
// tools/constgen.py; it never changes, so any thread may read it.
#pragma once

#include <cstdint>

inline constexpr uint32_t CONST_EULA_TERRITORIES = 7;
inline constexpr uint32_t CONST_EULA_LANGUAGES = 11;

struct ConstEula {
    uint32_t territory;  // equal to the index
    uint32_t value;
    const char16_t* files[CONST_EULA_LANGUAGES];  // file references; null: none
};

const ConstEula* ConstEulaGet(uint32_t territory);
