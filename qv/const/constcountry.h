// The country and state lists of the account forms: two-letter codes and
// coded names. Six country codes occur twice (AU, SV, SK, PF, AN, LC), each
// occurrence with a name of its own: servers store the index, so both stay.
// An index past a list's end gives null.
// Its tables are generated from qv/const/data by tools/constgen.py; they
// never change, so any thread may read them.
#pragma once

#include <cstdint>

inline constexpr unsigned CONST_COUNTRIES = 196;
inline constexpr unsigned CONST_STATES = 61;

struct ConstCountry {
    const char16_t* code;
    uint32_t nameTextId;
};

const char16_t* ConstCountryGetCode(unsigned index);
// A coded string in the calling thread's text buffer (engine/text/text.h).
const char16_t* ConstCountryGetNameText(unsigned index);
const char16_t* ConstStateGetCode(unsigned index);
const char16_t* ConstStateGetNameText(unsigned index);
