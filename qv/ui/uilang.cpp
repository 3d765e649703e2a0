/*
 * Holds a saved language and a temporary override for each use, and decides which languages may be
 * chosen. UiLanguageCheck applies the rules to values read through s_env; UiLanguageSet asks it
 * first and then hands over to UiLanguageApply, which does not check them itself. Applying stores
 * the language, drops the override and passes the change on to the preferences and the mission
 * client, and for the interface also to texts, URLs and frames. The toggle functions change only
 * the override and what is displayed, so UiLanguageRestore can return to the saved language.
 */
#include "qv/ui/uilang.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/os/win32/install/install.h"
#include "base/services/url.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "engine/text/textlang.h"
#include "qv/const/consttext.h"
#include "qv/download/download.h"
#include "qv/mission/missionui.h"
#include "qv/net/cli/lscli.h"
#include "qv/pref/pref.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uistate.h"

namespace uilang {

unsigned s_language[LANGUAGE_USES] = {UI_LANGUAGE_NONE, UI_LANGUAGE_NONE};
unsigned s_override[LANGUAGE_USES] = {UI_LANGUAGE_NONE, UI_LANGUAGE_NONE};

}  // namespace uilang

namespace {

unsigned UiStateDefault() {
    return UiGetState();
}
uint32_t TerritoryDefault() {
    return InstallGetTerritory();
}
bool GameMasterDefault() {
    return MissionCliIsGameMaster();
}

const UiLangEnv s_defaultEnv = {UiStateDefault, TerritoryDefault, GcGetHomeRegion,
                                GameMasterDefault, OsGetUserLanguage};
UiLangEnv s_env = s_defaultEnv;

using uilang::s_language;
using uilang::s_override;

bool ValidForUse(unsigned language, unsigned use) {
    return use == 0 ? LangIsValidUse0(language) : LangIsValidUse1(language);
}

void SetReason(unsigned* reason, unsigned value) {
    if (reason)
        *reason = value;
}

// The interface language becomes current everywhere it matters.
void ApplyInterface(unsigned language) {
    // Both values are stored before anyone is told, so a listener that asks for the language
    // already gets the new one. The frames come last, when the text service has switched.
    s_language[0] = language;
    s_override[0] = UI_LANGUAGE_NONE;
    PrefSetValue(PREF_VALUE_LANGUAGE, language);
    TextSetLanguage(language);
    GcSetLanguage(int(language));
    UrlSetLanguage(int(language));
    MissionCliSetLanguage(language);
    FrameSetLanguage(language, 0);
}

void ApplyAudio(unsigned language) {
    s_language[1] = language;
    s_override[1] = UI_LANGUAGE_NONE;
    MissionCliSetLanguageAlt(language);
    PrefSetValue(PREF_VALUE_LANGUAGE_AUDIO, language);
}

}  // namespace

void UiLangSetEnv(const UiLangEnv* env) {
    // The struct is copied, so the caller's may be a local; the functions it points to must stay
    // valid.
    s_env = env ? *env : s_defaultEnv;
}

unsigned UiLanguageGet(unsigned use) {
    ASSERT(use < LANGUAGE_USES);
    return s_language[use];
}

unsigned UiLanguageGetEffective(unsigned use) {
    ASSERT(use < LANGUAGE_USES);
    return s_override[use] < UI_LANGUAGE_NONE ? s_override[use] : s_language[use];
}

bool LangIsChineseSimplified(unsigned language) {
    return language == 7;
}

bool UiLanguageCheck(unsigned language, unsigned use, unsigned* reason) {
    // This value also remains when a language is allowed, so callers must go by the result and not
    // by the reason.
    SetReason(reason, UI_LANG_REFUSED);
    if (use >= LANGUAGE_USES || language >= LANGUAGES || !ValidForUse(language, use)) {
        SetReason(reason, UI_LANG_REFUSED_USE);
        return false;
    }
    const unsigned state = s_env.uiState();
    // In these two states the territory decides instead of the home region, and game-master status
    // is not consulted. In state 10 with territory 5, language 3 is refused with reason 0, while
    // audio language 0 passes.
    if (state == 1 || state == 10) {
        const uint32_t territory = s_env.territory();
        if (territory != 5 && territory != 6)
            return true;
        return LangIsChineseSimplified(language) || (use == 1 && language == 0);
    }
    if (s_env.gameMaster())
        return true;
    const int32_t home = s_env.homeRegion();
    if (home == 5 || home == 6) {
        if (LangIsChineseSimplified(language) || (use == 1 && language == 0))
            return true;
        SetReason(reason, UI_LANG_REFUSED_REGION);
        return false;
    }
    // Only audio requests get this far with Chinese simplified, as ValidForUse has already turned
    // it down for the interface.
    if (LangIsChineseSimplified(language)) {
        SetReason(reason, UI_LANG_REFUSED_CHS);
        return false;
    }
    return true;
}

bool UiLanguageSet(unsigned language, unsigned use, unsigned* reason) {
    if (!UiLanguageCheck(language, use, reason))
        return false;
    UiLanguageApply(language, use);
    return true;
}

void UiLanguageApply(unsigned language, unsigned use) {
    ASSERT(language < LANGUAGES);
    ASSERT(use < LANGUAGE_USES);
    // An override in force also survives this early return.
    if (s_language[use] == language)
        return;
    if (use == 0)
        ApplyInterface(language);
    else
        ApplyAudio(language);
}

unsigned UiLanguagePickDefault() {
    const int user = s_env.userLanguage();
    if (user >= 0 && unsigned(user) < LANGUAGES && UiLanguageCheck(unsigned(user), 0, nullptr))
        return unsigned(user);
    // Reached when the user's language is out of range or refused: user language 7 is no interface
    // language, so without regional limits the search yields 0.
    for (unsigned language = 0; language <= 10; ++language)
        if (UiLanguageCheck(language, 0, nullptr))
            return language;
    // If the rules refuse every candidate, the user's language is returned unchecked. In state 10
    // with territory 5, user language 3 still gives 3.
    return user >= 0 && unsigned(user) < LANGUAGES ? unsigned(user) : 0;
}

void UiLanguageApplyDefault() {
    const unsigned language = UiLanguagePickDefault();
    ASSERT(language < LANGUAGES);
    if (language != s_language[0])
        ApplyInterface(language);
    // Read after ApplyInterface, so the audio follows the new interface language. For user
    // language 8, which has no audio, the fallback gives 0.
    const unsigned audio = LangIsValidUse1(s_language[0])
                               ? s_language[0]
                               : LangGetAudioFallbackFor(s_language[0], s_env.userLanguage());
    if (audio != s_language[1])
        ApplyAudio(audio);
}

void UiLanguageToggleOverride(unsigned primary, unsigned alternate, unsigned use) {
    ASSERT_TEXT(primary < LANGUAGES, "ValidateLanguage(primaryLanguage)");
    ASSERT_TEXT(alternate < LANGUAGES, "ValidateLanguage(alternateLanguage)");
    ASSERT(use < LANGUAGE_USES);
    const unsigned effective = UiLanguageGetEffective(use);
    // With primary 0 and alternate 3, showing 3 switches to 0 and showing 0 switches to 3. If both
    // are the language already in effect, nothing happens.
    const unsigned target = effective != primary ? primary : alternate;
    if (target == effective || !UiLanguageCheck(target, use, nullptr))
        return;
    s_override[use] = target;
    if (use == 0) {
        TextSetLanguage(target);
        FrameSetLanguage(target, 2 | (target == 0 ? 1 : 0));
    }
}

void UiLanguageToggleDefault() {
    UiLanguageToggleOverride(0, UiLanguagePickDefault(), 0);
}

void UiLanguageRestore() {
    for (unsigned use = 0; use < LANGUAGE_USES; ++use) {
        const unsigned saved = s_language[use];
        // An override stays in place while there is no saved language or the rules refuse it; a
        // later call can still clear it.
        if (s_override[use] >= UI_LANGUAGE_NONE || saved >= UI_LANGUAGE_NONE ||
            !UiLanguageCheck(saved, use, nullptr))
            continue;
        s_override[use] = UI_LANGUAGE_NONE;
        if (use == 0) {
            TextSetLanguage(saved);
            FrameSetLanguage(saved, 2);
        }
    }
}

void TextDownloadFile(uint32_t archiveFileId) {
    DownloadRequestFiles(1, &archiveFileId, 16);
}

void TextSetupFiles() {
    TextSetDownloadFunc(TextDownloadFile, UI_STRINGS_PER_FILE);
    // Languages 11 to 16 are not listed, so no string files are registered for them here.
    static constexpr unsigned ORDER[] = {0, 1, 2, 3, 4, 5, 6, 8, 17, 7, 9, 10};
    for (unsigned language : ORDER)
        TextSetLanguageFiles(language, CONST_TEXT_FILES, ConstTextGetFileId(language));
}
