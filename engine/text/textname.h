// Names and e-mail addresses that players type, checked with the rules the
// servers apply, so a screen can show which rule a name breaks before it
// is sent. The checks never fail loudly: they copy the input, replace each
// refused character by '#', and report rule bits or a code.
//
// Name modes are the script families of names; a region allows some and
// has a default one. Each mode has its rule flags (the same bits report the
// rules a name broke) and length limits; character names, guild names and
// guild tags differ only in their limits (tags also in their rules and
// options). Ideographs and kana count two towards the length in the modes
// that write them.
#pragma once

#include <cstddef>
#include <cstdint>

enum : unsigned {
    NAME_MODE_CHS,
    NAME_MODE_CHT,
    NAME_MODE_ENGLISH,
    NAME_MODE_JPN,
    NAME_MODE_KOR,
    NAME_MODES
};

enum : uint32_t {
    NAME_RULE_FLAG_MAXIMUM_CHARS = 0x01,
    NAME_RULE_FLAG_MINIMUM_CHARS = 0x02,
    NAME_RULE_FLAG_NATIVE_CHARS = 0x04,
    NAME_RULE_FLAG_TWO_WORDS = 0x08,
    NAME_RULE_FLAG_NO_FOREIGN_CHARS = 0x10,
    NAME_RULE_FLAG_NO_DIGITS = 0x20,
    NAME_RULE_FLAG_NO_SPACES = 0x40,
};

// Options of the checks.
enum : uint32_t {
    NAME_OPTION_ONE_WORD = 1,          // no two-word requirement
    NAME_OPTION_RELAXED_CAPITALS = 2,  // capitals anywhere, a lower-case start
    NAME_OPTION_IDEOGRAPH_ONE = 4,     // ideographs count as one character
};

// Codes of the checks.
enum : uint32_t {
    TEXT_CHECK_INCOMPLETE = 27,
    TEXT_CHECK_BAD_CHAR = 28,
    TEXT_CHECK_TOO_LONG = 30,
};

// dest holds cchMaxDst characters (at least 2). failedRuleFlags is 0 for an
// acceptable name; vacantEnglishCount is what the maximum leaves (two for
// each ideograph and kana), never below 0.
void GmNameValidate(char16_t* dest, const char16_t* source, size_t cchMaxDst, unsigned mode,
                    uint32_t* failedRuleFlags, uint32_t* vacantEnglishCount);
void GmGuildNameValidate(char16_t* dest, const char16_t* source, size_t cchMaxDst, unsigned mode,
                         uint32_t* failedRuleFlags, uint32_t* vacantEnglishCount);
void GmGuildTagValidate(char16_t* dest, const char16_t* source, size_t cchMaxDst, unsigned mode,
                        uint32_t* failedRuleFlags, uint32_t* vacantEnglishCount);
uint32_t GmNameGetRules(unsigned mode);
uint32_t GmGuildTagGetRules(unsigned mode);
void GmNameGetLengths(unsigned mode, unsigned* minimum, unsigned* maximum);
void GmGuildNameGetLengths(unsigned mode, unsigned* minimum, unsigned* maximum);
void GmGuildTagGetLengths(unsigned mode, unsigned* minimum, unsigned* maximum);
// The region's allowed modes (a region above 6 counts as 0).
const unsigned* GmRegionGetNameModes(unsigned region, unsigned* count);
const unsigned* GmRegionGetDefaultNameModes(unsigned region, unsigned* count);

// In place: one space between words, none around, each word capitalised.
// TEXT_CHECK_INCOMPLETE when fewer than 2 non-space characters remain.
uint32_t GmNameNormalize(char16_t* name);

// E-mail options: 2 no dot needed after the '@', 4 ';' and '\' allowed
// ('\' standing for '@').
uint32_t GmEmailValidate(char16_t* dest, const char16_t* source, size_t destSize,
                         uint32_t options);
// 0, TEXT_CHECK_INCOMPLETE, TEXT_CHECK_BAD_CHAR or TEXT_CHECK_TOO_LONG.
uint32_t GmEmailCheck(char16_t* dest, const char16_t* source, size_t destSize, uint32_t options);
bool ValidateEmailChar(char16_t c, uint32_t options);
bool GmValidateEmailChar(char16_t c, uint32_t options);
bool GmPasswordIsValid(const char16_t* password);
