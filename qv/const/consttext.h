// The string files of each language and the set of enciphered string ids,
// which the start-up hands to coded text (TextSetLanguageFiles,
// TextSetEncryptedStrings).
// Its tables are generated from qv/const/data by tools/constgen.py; they
// never change, so any thread may read them.
#pragma once

#include <cstdint>

inline constexpr unsigned CONST_TEXT_LANGUAGES = 18;
inline constexpr unsigned CONST_TEXT_FILES = 99;
// The number of string ids, which the bit set covers.
inline constexpr uint32_t CONST_STRING_IDS = 100298;

// Language id 0-17: its CONST_TEXT_FILES string files in string-file order,
// as archive pseudo paths; all null for ids 11 to 16, which name no
// language.
const char16_t* const* ConstTextGetFileId(unsigned language);
// Bit i of word i / 32 is set when the strings of id i are enciphered.
const uint32_t* ConstEncryptedStringBits();
