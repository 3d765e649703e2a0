// The statements of cinematic scripts, by statement code (the first byte of
// a statement): how the script reader takes each statement's values.
//
// A definition is a word (0) and entries {target field, value kind, third
// word}, ended by the entry whose target field is CINE_FIELD_END (value
// kind 5). Value kinds: 0 a byte, 1 a 16-bit unit, 3 a zero-terminated
// UTF-16 string, 2 and 4 a 32-bit value of two 16-bit units. Target fields
// 0-23 are the decoded statement's slots; 23 is read only on request. The
// third word is not read. Some codes share one definition.
#pragma once

#include <cstdint>

inline constexpr uint32_t CINE_STATEMENTS = 95;
inline constexpr uint32_t CINE_FIELD_END = 24;
inline constexpr uint32_t CINE_KIND_END = 5;

struct CineStatementEntry {
    uint32_t targetField;
    uint32_t kind;
    uint32_t third;
};

struct CineStatementDef {
    uint32_t word;  // 0 in every definition
    const CineStatementEntry* entries;  // through the end entry
};

// The definition of a statement code, or null; the code is asserted
// ("statement < CINE_STATEMENTS").
const CineStatementDef* CineGetStatementDef(uint32_t statement);
