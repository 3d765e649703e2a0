// The language list: the twelve languages the client knows by id, the order
// in which the language options list them, and the text ids of their names.
//
// Ids 0 English, 1 Korean, 2 French, 3 German, 4 Italian, 5 Spanish, 6
// Chinese traditional, 7 Chinese simplified, 8 Japanese, 9 Polish, 10
// Russian and 17, a twelfth language the operating system never reports.
// Ids 11-16 name no language; LANGUAGES bounds every per-language table.
//
// The order is built once at program start (LangEnumLutInit) and read
// everywhere after: the user's own language first, so the list opens on
// it, then the other eleven by id.
#pragma once

#include <cstdint>

inline constexpr unsigned LANGUAGES = 18;
inline constexpr unsigned LANG_ENUM_COUNT = 12;
inline constexpr unsigned LANG_TWELFTH = 17;

// Builds the order from the operating system's user language (English when
// it is not one of the twelve). Runs before any code that lists languages.
void LangEnumLutInit();
// The same for a given user language: start-up passes the system's, tests
// their own.
void LangEnumLutInitFor(int userLanguage);

// The language id at a position 0-11 of the order (asserts the position).
unsigned LangGetEnum(unsigned position);
// The text ids of a language's name and of its second name (the party
// search shows the second); TEXT_ID_NONE for an id that names no language.
uint32_t LangGetNameTextId(unsigned language);
uint32_t LangGetAltNameTextId(unsigned language);

// Which languages serve which use: every language but Chinese simplified
// (7) for the interface (use 0); 0-5 and 7 for the audio (use 1).
bool LangIsValidUse0(unsigned language);
bool LangIsValidUse1(unsigned language);
// The audio language for a language: itself when it has audio, else the
// user's language when that has, else English.
unsigned LangGetAudioFallback(unsigned language);
unsigned LangGetAudioFallbackFor(unsigned language, int userLanguage);
