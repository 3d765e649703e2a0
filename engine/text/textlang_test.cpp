/*
 * Tests the language order and the name text ids through the public functions of textlang.h. The
 * order lives in one table shared by the whole program, so each order test first builds it, from a
 * given id or from the LC_ALL locale, and then reads it back position by position. The order tests
 * end with the plain order in place, which keeps one test's language from leaking into the next.
 * The name test needs no set-up, since those ids come from a constant table.
 */
#include "engine/text/textlang.h"

#include <cstdlib>

#include "engine/text/text.h"

namespace {

struct LangOrderCase {
    int userLanguage;
    unsigned order[LANG_ENUM_COUNT];
};

// Reads all positions through LangGetEnum, so a comparison covers the sequence as callers see it
// and also shows a duplicate or a missing id.
std::vector<unsigned> Order() {
    std::vector<unsigned> order;
    for (unsigned i = 0; i < LANG_ENUM_COUNT; ++i)
        order.push_back(LangGetEnum(i));
    return order;
}

}  // namespace

TEST(TxtLang, UserLanguageComesFirst) {
    const LangOrderCase cases[] = {
        {3, {3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 17}},
        {0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17}},
        {10, {10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 17}},
        {17, {17, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        // Not one of the twelve: English leads and nothing is listed twice.
        {11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17}},
        {-1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17}},
        {99, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17}},
    };
    for (const LangOrderCase& c : cases) {
        LangEnumLutInitFor(c.userLanguage);
        EXPECT_EQ(Order(), std::vector<unsigned>(std::begin(c.order), std::end(c.order)))
            << "user language " << c.userLanguage;
    }
    // Puts the plain order back, because the last case's table would otherwise outlive this test.
    LangEnumLutInitFor(0);
}

TEST(TxtLang, OrderFollowsTheSystemLocale) {
    TestEnvGuard all("LC_ALL");
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    LangEnumLutInit();
    // German is id 3: it moves to position 0, ids 0-2 shift back by one, and position 4 holds 4
    // again because 3 is not repeated.
    EXPECT_EQ(LangGetEnum(0), 3u);
    EXPECT_EQ(LangGetEnum(1), 0u);
    EXPECT_EQ(LangGetEnum(3), 2u);
    EXPECT_EQ(LangGetEnum(4), 4u);
    // A locale the client has no language for lists in plain order.
    setenv("LC_ALL", "sv_SE.UTF-8", 1);
    LangEnumLutInit();
    EXPECT_EQ(Order(), (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17}));
    // Position 12 is the first one past the end.
    EXPECT_ASSERT(LangGetEnum(LANG_ENUM_COUNT), "position < LANG_ENUM_COUNT");
}

// The rows cover both ends of the gap (11 and 16), the first id past the table (18) and the
// largest unsigned value.
TEST(TxtLang, NameTextIds) {
    struct {
        unsigned language;
        uint32_t name, altName;
    } const cases[] = {
        {0, 2563, 57796},
        {7, 2570, 57803},
        {8, 57795, 57804},
        {9, 44179, 57805},
        {10, 58781, 58782},
        {17, 2572, 57806},
        {11, TEXT_ID_NONE, TEXT_ID_NONE},
        {16, TEXT_ID_NONE, TEXT_ID_NONE},
        {LANGUAGES, TEXT_ID_NONE, TEXT_ID_NONE},
        {0xFFFFFFFF, TEXT_ID_NONE, TEXT_ID_NONE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LangGetNameTextId(c.language), c.name) << c.language;
        EXPECT_EQ(LangGetAltNameTextId(c.language), c.altName) << c.language;
    }
}
