// The language list (see textlang.h).
#include "engine/text/textlang.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sysinfo.h"
#include "engine/text/text.h"

namespace {

struct LangNames {
    uint32_t name;
    uint32_t altName;
};

// By language id; ids 11-16 name no language.
constexpr LangNames s_names[LANGUAGES] = {
    {2563, 57796},
    {2564, 57797},
    {2565, 57798},
    {2566, 57799},
    {2567, 57800},
    {2568, 57801},
    {2569, 57802},
    {2570, 57803},
    {57795, 57804},
    {44179, 57805},
    {58781, 58782},
    {TEXT_ID_NONE, TEXT_ID_NONE},
    {TEXT_ID_NONE, TEXT_ID_NONE},
    {TEXT_ID_NONE, TEXT_ID_NONE},
    {TEXT_ID_NONE, TEXT_ID_NONE},
    {TEXT_ID_NONE, TEXT_ID_NONE},
    {TEXT_ID_NONE, TEXT_ID_NONE},
    {2572, 57806},
};

// The twelve ids by id, the order that follows the user's language.
constexpr unsigned s_byId[LANG_ENUM_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, LANG_TWELFTH};

// Before LangEnumLutInit runs the order is the plain one, so a caller that
// comes too early still sees twelve languages.
unsigned s_langEnumLUT[LANG_ENUM_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, LANG_TWELFTH};

// Compares as signed, so a negative user language matches no entry instead of wrapping to a large
// id.
bool IsListed(int language) {
    for (unsigned id : s_byId) {
        if (int(id) == language)
            return true;
    }
    return false;
}

}  // namespace

void LangEnumLutInit() {
    LangEnumLutInitFor(OsGetUserLanguage());
}

// Writes the leading id first, then walks s_byId and skips that id; user language 3 gives 3, 0, 1,
// 2, 4 and so on up to 17.
void LangEnumLutInitFor(int userLanguage) {
    // The leading id must come from s_byId: the loop then skips exactly one entry and n ends at
    // 12. An unlisted id such as 11 would skip nothing and write a thirteenth entry past the
    // table.
    unsigned first = IsListed(userLanguage) ? unsigned(userLanguage) : 0;
    unsigned n = 0;
    s_langEnumLUT[n++] = first;
    for (unsigned id : s_byId) {
        if (id != first)
            s_langEnumLUT[n++] = id;
    }
    ASSERT(n == LANG_ENUM_COUNT);
}

unsigned LangGetEnum(unsigned position) {
    ASSERT_TEXT(position < LANG_ENUM_COUNT, "position < LANG_ENUM_COUNT");
    return s_langEnumLUT[position];
}

// The bound is tested before the table is read, so ids of 18 and above get TEXT_ID_NONE, as the
// empty rows 11-16 do.
uint32_t LangGetNameTextId(unsigned language) {
    return language < LANGUAGES ? s_names[language].name : TEXT_ID_NONE;
}

uint32_t LangGetAltNameTextId(unsigned language) {
    return language < LANGUAGES ? s_names[language].altName : TEXT_ID_NONE;
}

bool LangIsValidUse0(unsigned language) {
    return language != 7;
}

bool LangIsValidUse1(unsigned language) {
    return language <= 5 || language == 7;
}

// Tries the language, then the user's, then 0. Language 9 with user language 3 gives 3; with user
// language 10, which has no audio either, it gives 0.
unsigned LangGetAudioFallbackFor(unsigned language, int userLanguage) {
    if (LangIsValidUse1(language))
        return language;
    if (userLanguage >= 0 && LangIsValidUse1(unsigned(userLanguage)))
        return unsigned(userLanguage);
    return 0;
}

unsigned LangGetAudioFallback(unsigned language) {
    return LangGetAudioFallbackFor(language, OsGetUserLanguage());
}
