// Token tables: a fixed set of keywords recognised in wide text, ignoring
// ASCII case (markup tags, chat commands, flag words).
//
// The table is open-addressed: its slot count is the smallest power of two
// at least twice the token count, so a probe always meets an empty slot.
// Each token is hashed with StrHashI on its first m_hashLength characters
// only, m_hashLength being the length of the shortest token; so a lookup can
// hash the start of a text before knowing which token, if any, is there.
// Tokens sharing those first characters share a probe chain, in the order
// they were given. A lookup walks the chain from the text's hash to the
// first empty slot and compares only tokens of the same hash; the first
// token that matches wins, which for FindPrefix is not necessarily the
// longest one. Tokens and values stay in the caller's list (usually static
// data): the table keeps pointers to them and copies nothing.
// An empty token cannot be hashed like the others and is refused; so is an
// empty list.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

struct TokenTablePair {
    const char16_t* token;
    unsigned value;
};

inline constexpr unsigned TOKEN_NOT_FOUND = 0xFFFFFFFF;  // the id of a failed lookup (-1)

class CTokenTable {
public:
    // True with the value of the token equal to the whole text, ignoring
    // ASCII case; otherwise false and TOKEN_NOT_FOUND.
    bool Find(const char16_t* text, unsigned* id) const;
    // True with the value of the first token in probe order that the text at
    // *cursor starts with, and *cursor moved past it; otherwise false,
    // TOKEN_NOT_FOUND, and the cursor stays.
    bool FindPrefix(const char16_t** cursor, unsigned* id) const;
    unsigned HashLength() const { return m_hashLength; }

private:
    friend void TokenTableBuild(CTokenTable* table, unsigned count, const TokenTablePair* pairs);

    struct Slot {
        const char16_t* token;  // null: empty
        unsigned value;
        uint32_t hash;          // StrHashI of the first m_hashLength characters
        unsigned length;        // characters
    };

    CArray<Slot> m_slots;       // a power of two, at least twice the tokens
    unsigned m_hashLength = 0;  // length of the shortest token
};

// Fills table from count (at least 1) pairs, replacing what it held.
void TokenTableBuild(CTokenTable* table, unsigned count, const TokenTablePair* pairs);
