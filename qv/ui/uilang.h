// Language selection: the interface language (use 0, preference
// "Language") in which texts resolve, and the audio language (use 1,
// preference "LanguageAudio"), each with a temporary override; which
// languages are allowed (by the user's language, the install territory,
// the UI state, game-master status and the account's home region); and the
// text cache's string files of every language. Game thread only.
#pragma once

#include <cstdint>

inline constexpr unsigned LANGUAGE_USES = 2;
inline constexpr unsigned UI_LANGUAGE_NONE = 18;  // no language, no override

// Why UiLanguageCheck refused.
enum : unsigned {
    UI_LANG_REFUSED = 0,         // no reason given
    UI_LANG_REFUSED_CHS = 1,     // Chinese simplified outside the home regions 5 and 6
    UI_LANG_REFUSED_USE = 2,     // not a language of this use
    UI_LANG_REFUSED_REGION = 4,  // regions 5 and 6 allow only Chinese simplified
};

unsigned UiLanguageGet(unsigned use);
unsigned UiLanguageGetEffective(unsigned use);
bool LangIsChineseSimplified(unsigned language);
bool UiLanguageCheck(unsigned language, unsigned use, unsigned* reason);
bool UiLanguageSet(unsigned language, unsigned use, unsigned* reason);
void UiLanguageApply(unsigned language, unsigned use);
unsigned UiLanguagePickDefault();
void UiLanguageApplyDefault();
void UiLanguageToggleOverride(unsigned primary, unsigned alternate, unsigned use);
void UiLanguageToggleDefault();
// Clears the overrides again where the saved languages are still allowed
// (the language key released).
void UiLanguageRestore();

// The text cache: the download procedure and the string files of every
// language (1024 strings a file).
inline constexpr uint32_t UI_STRINGS_PER_FILE = 1024;
void TextSetupFiles();
// Asks the download system for one string file.
void TextDownloadFile(uint32_t archiveFileId);

// What the rules read outside this module; tests replace them (null
// restores the defaults).
struct UiLangEnv {
    unsigned (*uiState)();         // UiGetState
    uint32_t (*territory)();       // the install territory (above 6: none)
    int32_t (*homeRegion)();       // the account's home region
    bool (*gameMaster)();
    int (*userLanguage)();         // the operating system's
};
void UiLangSetEnv(const UiLangEnv* env);
// Both uses back to no language and no override (tests).
void UiLangTestReset();
