/*
 * Checks the character and colour tables by comparing their accessors with literal values and by
 * running inverse functions against each other. The attribute tests drive a cursor enumeration
 * over both the built-in order index and indexes sorted during the test. The appearance test sends
 * each chapter's looks through the merged numbering and back, and the colour test recovers list
 * positions from the returned pointers. The last test swaps in its own property context and clock,
 * steps time to each week's turn, and has to put both back before it destroys the context.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "base/rtl/prop.h"
#include "base/rtl/random.h"
#include "base/rtl/time.h"
#include "qv/const/constchar.h"
#include "qv/const/constcolor.h"
#include "testing/testing.h"

namespace {

// The attributes of each profession in the order the game enumerates them.
const std::map<uint32_t, std::vector<uint32_t>> ATTRIBUTE_ORDER = {
    {1, {20, 21, 17, 19, 18}},  {2, {25, 22, 23, 24}},  {3, {16, 15, 13, 14}},  {4, {6, 7, 5, 4}},
    {5, {0, 3, 1, 2}},          {6, {11, 8, 10, 9, 12}}, {7, {31, 35, 29, 30}}, {8, {36, 32, 34, 33}},
    {9, {37, 39, 40, 38}},      {10, {44, 41, 43, 42}}, {11, {27, 26, 28, 45, 46, 47, 48, 49, 50}},
};

// Collects what the cursor yields over a given order index, so the tests can enumerate an index
// they sorted themselves. The cursor starts at 0 and has to be kept between calls; CHAR_ATTRIBS is
// the end mark, not an id.
std::vector<uint32_t> Enumerate(std::span<const ConstAttrib* const> order, uint32_t profession) {
    std::vector<uint32_t> ids;
    uint32_t cursor = 0;
    for (uint32_t id; (id = ConstAttribGetNextOfProfession(order, profession, &cursor)) != CHAR_ATTRIBS;) {
        ids.push_back(id);
        // A cursor that never reached its end would loop forever. Stopping at CHAR_ATTRIBS + 1 ids
        // leaves a list longer than any right answer, so the caller's comparison fails instead of
        // hanging.
        if (ids.size() > CHAR_ATTRIBS)
            break;
    }
    return ids;
}

// Professions 0 and 12 lie just outside the table's keys 1 to 11 and have to enumerate nothing,
// which covers both edges of the index.
TEST(ConstChar, AttributesEnumerateByProfessionInTheGamesOrder) {
    for (uint32_t profession = 0; profession <= 12; ++profession) {
        SCOPED_TRACE(profession);
        std::vector<uint32_t> ids;
        // Each profession needs a fresh cursor. It is declared outside the loop because the check
        // after the loop goes on with the spent cursor.
        uint32_t cursor = 0;
        for (uint32_t id; (id = ConstAttribGetNextOfProfession(profession, &cursor)) != CHAR_ATTRIBS;)
            ids.push_back(id);
        auto expected = ATTRIBUTE_ORDER.find(profession);
        // A profession with no entry in ATTRIBUTE_ORDER is expected to give an empty list, so 0
        // and 12 are compared rather than skipped.
        EXPECT_EQ(ids, expected == ATTRIBUTE_ORDER.end() ? std::vector<uint32_t>{} : expected->second);
        // Once done, it stays done.
        EXPECT_EQ(ConstAttribGetNextOfProfession(profession, &cursor), CHAR_ATTRIBS);
    }
    // Every profession has one primary attribute, the group of all none.
    for (const auto& [profession, ids] : ATTRIBUTE_ORDER) {
        // Counts over the expected ids, not the enumerated ones, so this part still reports on
        // ConstAttribIsPrimary when the enumeration above has failed.
        auto primaries = std::count_if(ids.begin(), ids.end(), [](uint32_t id) { return ConstAttribIsPrimary(id); });
        EXPECT_EQ(primaries, profession == CHAR_PROFESSIONS ? 0 : 1) << profession;
        for (uint32_t id : ids)
            EXPECT_EQ(ConstAttribGetProfession(id), profession);
    }
    EXPECT_EQ(ConstAttribGetTextId(39), 36890u);
    EXPECT_EQ(ConstAttribGetDescTextId(39), 36914u);
    EXPECT_EQ(ConstAttribGetTextId(50), 100265u);
}

// The game's quicksort, run over the compiled records in id order, gives
// the table above; over random keys it sorts.
TEST(ConstChar, TheQuicksortRuleGivesTheOrderIndex) {
    // The records are collected as pointers in table order. That starting order matters:
    // profession 1 expects 20, 21, 17, 19, 18, which is not id order, so records of equal
    // profession end where this particular sort leaves them. A stable sort would give 17, 18, 19,
    // 20, 21 and fail.
    std::vector<const ConstAttrib*> records;
    for (const ConstAttrib& a : ConstAttribGetTable())
        records.push_back(&a);
    ConstAttribSortByProfession(records);
    for (const auto& [profession, ids] : ATTRIBUTE_ORDER)
        EXPECT_EQ(Enumerate(records, profession), ids) << profession;
    // Compares pointers, so the built-in order has to refer to the very same record objects in the
    // same sequence, not merely to equal ones.
    EXPECT_TRUE(std::equal(records.begin(), records.end(), ConstAttribGetOrder().begin()));

    // The fixed seed makes every run draw the same keys, so a failure can be repeated.
    CRandom random;
    random.Seed(7, 11);
    for (unsigned n : {0u, 1u, 2u, 3u, 17u, CHAR_ATTRIBS}) {  // ids below the "none" 51
        // Sized once, because the sort index below holds pointers into this vector and a
        // reallocation would leave them dangling.
        std::vector<ConstAttrib> keys(n);
        // The modulus keeps the keys few so that many are equal: 17 records draw from 17 / 4 + 2 =
        // 6 values, 0 to 5. The id is the record's position, which the permutation check relies
        // on.
        for (uint32_t i = 0; i < n; ++i)
            keys[i] = {random.Unsigned() % (n / 4 + 2), i, 0, 0, 0};
        std::vector<const ConstAttrib*> sorted;
        for (const ConstAttrib& k : keys)
            sorted.push_back(&k);
        ConstAttribSortByProfession(sorted);
        // Only the profession is compared, as the sort promises nothing about the order of equal
        // keys beyond what the fixed table above pins down.
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const ConstAttrib* a, const ConstAttrib* b) {
            return a->profession < b->profession;
        })) << n;
        // Being sorted is not enough, since a sort that copied one record over another could still
        // pass. Once the ids are sorted, position i has to hold id i, so nothing was lost or
        // doubled.
        std::vector<uint32_t> seen;
        for (const ConstAttrib* k : sorted)
            seen.push_back(k->id);
        std::sort(seen.begin(), seen.end());
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(seen[i], i);  // a permutation
        // The enumeration finds each key's records over this index too.
        for (uint32_t profession = 1; profession < n / 4 + 2; ++profession) {
            // Only the number of ids is compared, because their order within one profession is not
            // known in advance for random keys. Key 0 may be drawn too, but the loop starts at
            // profession 1.
            auto ids = Enumerate(sorted, profession);
            EXPECT_EQ(ids.size(), size_t(std::count_if(keys.begin(), keys.end(), [&](const ConstAttrib& k) {
                          return k.profession == profession;
                      })));
        }
    }
}

TEST(ConstChar, ProfessionsTitlesHeroesAndSmallTables) {
    // Each row holds the profession, its text id, its abbreviation's text id, its second text id
    // and its chapter, in the order the loop below reads them.
    const uint32_t professions[][5] = {
        {0, 2040, 2049, 2058, 0},  {1, 2041, 2050, 2059, 0},  {7, 2047, 2056, 2065, 2},
        {9, 31548, 31553, 31556, 3}, {10, 31549, 31554, 34524, 3},
    };
    for (const auto& p : professions) {
        EXPECT_EQ(ConstCharGetProfessionTextId(p[0]), p[1]);
        EXPECT_EQ(ConstCharGetProfessionAbbrevTextId(p[0]), p[2]);
        EXPECT_EQ(ConstCharGetProfessionTextId2(p[0]), p[3]);
        EXPECT_EQ(ConstCharGetProfessionChapter(p[0]), p[4]);
    }
    EXPECT_EQ(ConstTitleGetClientData(0)->nameTextId, 16419u);
    EXPECT_EQ(ConstTitleGetClientData(34)->nameTextId, 57731u);
    EXPECT_EQ(ConstTitleGetClientData(47)->id, 47u);
    // Hero 0 is a real row: it has no file, yet it carries a name, so callers get a valid pointer
    // for it.
    const ConstHero* none = ConstHeroGetClientData(0);
    EXPECT_EQ(none->fileId, 0u);
    EXPECT_EQ(none->nameTextId, 100298u);
    // These eight heroes share one file, and their text ids run on without a gap: hero 28 has
    // 93656 and hero 35 has 93656 + 35 - 28 = 93663.
    for (uint32_t hero = 28; hero <= 35; ++hero) {
        const ConstHero* h = ConstHeroGetClientData(hero);
        EXPECT_EQ(h->nameTextId, 93656 + hero - 28);
        EXPECT_EQ(h->textId3, h->nameTextId);
        EXPECT_EQ(h->fileId, 157942u);
    }
    EXPECT_EQ(ConstCharGetConditionTextId(8), 24984u);
    // Two damage types may share one text, so a text id does not identify its damage type.
    EXPECT_EQ(ConstCharGetDamageTextId(13), ConstCharGetDamageTextId(7));
    EXPECT_EQ(ConstCharGetDamageTextId2(11), 2018u);
    EXPECT_EQ(ConstCharGetFactionTextId(3), 95122u);
    EXPECT_EQ(ConstCharGetKindTextId(0), 2039u);
    EXPECT_EQ(ConstCharGetKindSlayingTextId(11), 2403u);
    EXPECT_EQ(ConstCharGetMissionMedal(2), 33635u);
    EXPECT_EQ(ConstCharMapIdToCode(0), 28u);
    EXPECT_EQ(ConstCharMapIdToCode(7), 35u);
    // Puts the first character in the highest byte, so "nonc" becomes 0x6E6F6E63. The casts
    // through uint8_t keep a negative char from spreading its sign over the higher bytes.
    auto tag = [](const char* code) {
        return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
               uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
    };
    // The last letter decides between "nonc", "nonn" and "none", and only the first two count.
    // "cnon" is "nonc" with its bytes reversed, so it shows that byte order matters.
    EXPECT_TRUE(ConstCharIsNoneTag(tag("nonc")));
    EXPECT_TRUE(ConstCharIsNoneTag(tag("nonn")));
    EXPECT_FALSE(ConstCharIsNoneTag(tag("none")));
    EXPECT_FALSE(ConstCharIsNoneTag(tag("cnon")));
    EXPECT_FALSE(ConstCharIsNoneTag(0));
}

// Most calls pass the first value past a limit, so a table that grows needs its line here changed
// as well. The expected string is the asserted condition, which tells a bound failing on one
// argument from a failure on another.
TEST(ConstChar, BoundsAssertAndIdsFromOutsideAreChecked) {
    EXPECT_ASSERT(ConstCharGetProfessionTextId(11), "profession < arrsize(s_charProfession)");
    EXPECT_ASSERT(ConstCharGetProfessionAbbrevTextId(11), "profession < arrsize(s_charProfessionAbbrev)");
    EXPECT_ASSERT(ConstCharGetProfessionChapter(11), "profession < arrsize(s_profChapter)");
    EXPECT_ASSERT(ConstAttribGetTextId(CHAR_ATTRIBS), "index < arrsize(s_attrib)");
    EXPECT_ASSERT(ConstTitleGetClientData(TITLES), "index < arrsize(s_titleClientData)");
    EXPECT_ASSERT(ConstHeroGetClientData(CONST_HEROES), "index < arrsize(s_heroClientData)");
    EXPECT_ASSERT(ConstCharGetConditionTextId(9), "condition < arrsize(s_charCondition)");
    EXPECT_ASSERT(ConstCharGetDamageTextId2(14), "damage < arrsize(s_charDamage)");
    EXPECT_ASSERT(ConstCharGetFactionTextId(4), "faction < arrsize(s_charFaction)");
    EXPECT_ASSERT(ConstCharGetKindSlayingTextId(12), "kind < arrsize(s_charKindSlaying)");
    // The none value is refused by an assertion of its own, separate from the table bound that
    // refuses 4 on the next line.
    EXPECT_ASSERT(ConstCharGetMissionMedal(CHAR_MISSION_MEDAL_NONE), "missionMedal != CHAR_MISSION_MEDAL_NONE");
    EXPECT_ASSERT(ConstCharGetMissionMedal(4), "missionMedal < arrsize(s_charMissionMedal)");
    // One argument is wrong in each of these calls while the others stay in range, so each reaches
    // the assertion meant for it. Profession 0 is refused here although
    // ConstCharGetProfessionTextId accepts it.
    EXPECT_ASSERT(ConstCharGetAppearanceCount(8, 0, 1, 0), "appearance < CHAR_APPEARANCES");
    EXPECT_ASSERT(ConstCharGetAppearanceCount(0, 3, 1, 0), "chapter < 3");
    EXPECT_ASSERT(ConstCharGetAppearanceCount(0, 0, 0, 0), "profession");
    EXPECT_ASSERT(ConstCharGetAppearance1Total(11), "profession < CHAR_PROFESSIONS");
    EXPECT_ASSERT(ConstCharGetAppearance2Total(1, 2), "sex <= 1");
    EXPECT_ASSERT(ConstCharMapIdToCode(8), "id < 8");
    uint32_t count;
    EXPECT_ASSERT(ConstColorHairGet(4, 0, 1, &count), "race < arrsize(s_colorInfo)");
    EXPECT_ASSERT(ConstColorSkinGet(0, 0, 11, &count), "profession < arrsize(s_colorInfo[0])");
    EXPECT_ASSERT(ConstColorHairGetFlags(COLOR_HAIR_ENTRIES), "index < arrsize(s_flags)");
    EXPECT_ASSERT(ConstColorSkinGetFlags(COLOR_SKIN_ENTRIES), "index < arrsize(s_flags)");
    // Pairs a validity predicate with the size of the table it guards. The predicates answer false
    // where the accessors above assert, so an id from outside can be tested first.
    struct Case {
        bool (*valid)(uint32_t);
        uint32_t count;
    };
    for (const Case& c : {Case{ConstAttribIsValid, CHAR_ATTRIBS}, Case{ConstTitleIsValid, TITLES},
                          Case{ConstHeroIsValid, CONST_HEROES}}) {
        EXPECT_TRUE(c.valid(0));
        EXPECT_TRUE(c.valid(c.count - 1));
        EXPECT_FALSE(c.valid(c.count));
        // The largest value catches a predicate that compares as signed: it would see -1 and
        // accept it.
        EXPECT_FALSE(c.valid(0xFFFFFFFF));
    }
}

// Gives the appearance kinds 1, 2 and 7 one signature so that a single loop can test them all. A
// look has a local number within its chapter and a global number in the numbering merged over the
// three chapters.
struct Kind {
    uint32_t kind;
    uint32_t (*toGlobal)(uint32_t local, uint32_t chapter, uint32_t profession, uint32_t sex);
    // The inverse of toGlobal where a look belongs to one chapter; for a shared look it names the
    // earlier chapter.
    void (*fromGlobal)(uint32_t global, uint32_t profession, uint32_t* local, uint32_t* chapter, uint32_t sex);
    // The size of the merged numbering, so global indexes run from 0 to total - 1.
    uint32_t (*total)(uint32_t profession, uint32_t sex);
};

// Only kind 2's functions take the sex. The lambdas of kinds 1 and 7 accept it and drop it.
const Kind KINDS[] = {
    {1, [](uint32_t l, uint32_t c, uint32_t p, uint32_t) { return ConstCharAppearance1ToGlobal(l, c, p); },
     [](uint32_t g, uint32_t p, uint32_t* l, uint32_t* c, uint32_t) { ConstCharAppearance1FromGlobal(g, p, l, c); },
     [](uint32_t p, uint32_t) { return ConstCharGetAppearance1Total(p); }},
    {2, ConstCharAppearance2ToGlobal, ConstCharAppearance2FromGlobal, ConstCharGetAppearance2Total},
    {7, [](uint32_t l, uint32_t c, uint32_t p, uint32_t) { return ConstCharAppearance7ToGlobal(l, c, p); },
     [](uint32_t g, uint32_t p, uint32_t* l, uint32_t* c, uint32_t) { ConstCharAppearance7FromGlobal(g, p, l, c); },
     [](uint32_t p, uint32_t) { return ConstCharGetAppearance7Total(p); }},
};

// Every choice of every chapter lands inside the merged numbering, every
// merged index is some chapter's choice, and each choice maps back to
// itself, except the looks that a later chapter shares with an earlier one.
TEST(ConstChar, MergedAppearancesRoundTripExceptSharedLooks) {
    for (const Kind& k : KINDS) {
        for (uint32_t profession = 1; profession <= 10; ++profession) {
            for (uint32_t sex = 0; sex <= 1; ++sex) {
                SCOPED_TRACE(testing::Message() << "kind " << k.kind << " profession " << profession << " sex " << sex);
                const uint32_t total = k.total(profession, sex);
                // One mark for each merged index. The marks are set by the chapters' looks and
                // counted at the end, where a gap in the numbering shows as a missing mark.
                std::vector<bool> covered(total);
                for (uint32_t chapter = 0; chapter < 3; ++chapter) {
                    for (uint32_t local = 0; local < ConstCharGetAppearanceCount(k.kind, chapter, profession, sex);
                         ++local) {
                        uint32_t global = k.toGlobal(local, chapter, profession, sex);
                        // This has to stop the test rather than only report, because the next line
                        // indexes the vector without a bounds check.
                        ASSERT_LT(global, total) << chapter << " " << local;
                        covered[global] = true;
                        // 99 is no valid chapter, so an output that fromGlobal left unwritten
                        // fails the comparisons below.
                        uint32_t backLocal = 99, backChapter = 99;
                        k.fromGlobal(global, profession, &backLocal, &backChapter, sex);
                        // A shared look: below chapter 0's count (mapped onto a
                        // chapter-0 look), or profession 5's kind-7 look 7 of
                        // chapter 2, which is chapter 1's look 0.
                        bool shared = (chapter > 0 && global < ConstCharGetAppearanceCount(k.kind, 0, profession, sex)) ||
                                      (k.kind == 7 && profession == 5 && chapter == 2 && local == 7);
                        if (shared) {
                            // A shared look cannot come back as itself, since one global index
                            // stands for two local ones. It has to name an earlier chapter, and
                            // that chapter's look has to lead to the same global index.
                            EXPECT_LT(backChapter, chapter) << local;
                            EXPECT_EQ(k.toGlobal(backLocal, backChapter, profession, sex), global);
                        } else {
                            EXPECT_EQ(backChapter, chapter) << local;
                            EXPECT_EQ(backLocal, local) << chapter;
                        }
                    }
                }
                // Together with the bound above, this proves that the looks fill the range from 0
                // to total - 1 exactly.
                EXPECT_EQ(std::count(covered.begin(), covered.end(), true), ptrdiff_t(total));
            }
        }
    }
    // The Part's own cases.
    EXPECT_EQ(ConstCharAppearance7ToGlobal(5, 1, 1), 0u);
    // Chapter 1's look 5 and chapter 0's look 0 share global index 0 for profession 1, so going
    // back has to pick chapter 0. The starting 9s differ from that answer, so an unwritten output
    // shows.
    uint32_t local = 9, chapter = 9;
    ConstCharAppearance7FromGlobal(0, 1, &local, &chapter);
    EXPECT_EQ(chapter, 0u);
    EXPECT_EQ(local, 0u);
    ConstCharAppearance1FromGlobal(32, 4, &local, &chapter);  // 32 and more is 0
    EXPECT_EQ(chapter, 0u);
    EXPECT_EQ(local, 0u);
    // Professions 9 and 8 show looks that start in a later chapter: the merged index equals the
    // local one, and the chapter comes back as 2 for profession 9 and 1 for profession 8.
    ConstCharAppearance2FromGlobal(5, 9, &local, &chapter, 1);
    EXPECT_EQ(chapter, 2u);
    EXPECT_EQ(local, 5u);
    ConstCharAppearance1FromGlobal(3, 8, &local, &chapter);
    EXPECT_EQ(chapter, 1u);
    EXPECT_EQ(local, 3u);
    // The merged index can lie on either side of the local one: look 0 goes up to 18, look 6 down
    // to 4, and look 8 up to 11.
    EXPECT_EQ(ConstCharAppearance2ToGlobal(0, 2, 1, 0), 18u);
    EXPECT_EQ(ConstCharAppearance2ToGlobal(6, 1, 3, 1), 4u);
    EXPECT_EQ(ConstCharAppearance1ToGlobal(8, 1, 4), 11u);
}

// Kinds 3 to 6 have no looks that depend on chapter, profession or sex, so a count of 0 is a valid
// answer there and not an error.
TEST(ConstChar, AppearanceCountsAndTotals) {
    for (uint32_t kind = 3; kind <= 6; ++kind)
        for (uint32_t chapter = 0; chapter < 3; ++chapter)
            for (uint32_t profession = 1; profession <= 10; ++profession)
                for (uint32_t sex = 0; sex <= 1; ++sex)
                    EXPECT_EQ(ConstCharGetAppearanceCount(kind, chapter, profession, sex), 0u);
    EXPECT_EQ(ConstCharGetAppearanceCount(0, 0, 1, 1), 16u);
    EXPECT_EQ(ConstCharGetAppearanceCount(0, 1, 6, 1), 8u);
    EXPECT_EQ(ConstCharGetAppearanceCount(2, 2, 9, 1), 13u);
    EXPECT_EQ(ConstCharGetAppearanceCount(7, 1, 8, 0), 7u);
    EXPECT_EQ(ConstCharGetAppearance1Total(10), 16u);
    // This total is smaller than the three chapters' counts added up, because chapter 2's look 7
    // repeats chapter 1's look 0 and is numbered once.
    EXPECT_EQ(ConstCharGetAppearance7Total(5), 18u);
    EXPECT_EQ(ConstCharGetAppearance2Total(4, 1), 32u);
}

// Every race and profession that creation offers has a colour range, its
// first colour flagged; the ranges lie in the lists.
TEST(ConstChar, HairAndSkinColours) {
    // Holds the accessors and expected ranges of one colour list, so hair and skin run through the
    // same checks.
    struct List {
        const uint8_t* (*get)(uint32_t, uint32_t, uint32_t, uint32_t*);
        const uint32_t* (*flags)(uint32_t);
        uint32_t entries;
        std::vector<std::vector<uint32_t>> race0;  // {first, count} of professions 1-6
        // Where the range of race 3's profession 1 starts; its length is 2 in both lists.
        uint32_t race3First;
    };
    // In race 0 each range starts where the one before it ends: hair has 0 + 8 = 8, 8 + 7 = 15, 15
    // + 5 = 20, and so on. Changing one count therefore moves every later start.
    const List lists[] = {
        {ConstColorHairGet, ConstColorHairGetFlags, COLOR_HAIR_ENTRIES,
         {{0, 8}, {8, 7}, {15, 5}, {20, 11}, {31, 8}, {39, 10}}, 241},
        {ConstColorSkinGet, ConstColorSkinGetFlags, COLOR_SKIN_ENTRIES,
         {{0, 8}, {8, 7}, {15, 7}, {22, 7}, {29, 6}, {35, 9}}, 159},
    };
    for (const List& list : lists) {
        // The accessor asserts that it is given a count pointer, so one is passed even where the
        // count is not wanted.
        uint32_t ignored;
        const uint8_t* base0 = list.get(0, 0, 1, &ignored);  // race 0, profession 1 starts at entry 0
        for (uint32_t race = 0; race < COLOR_RACES; ++race) {
            for (uint32_t profession = 0; profession < 11; ++profession) {
                SCOPED_TRACE(testing::Message() << list.entries << " race " << race << " profession " << profession);
                bool offered = (race == 0 && profession >= 1 && profession <= 6) ||
                               (race == 1 && profession >= 1 && profession <= 8) ||
                               (race == 2 && ((profession >= 1 && profession <= 6) || profession >= 9)) ||
                               (race == 3 && profession == 1);
                uint32_t count = 99;
                const uint8_t* first = list.get(race, 0, profession, &count);
                // A combination that is not offered returns normally with a count of 0. The
                // pointer is then not examined, since it stands for no colour.
                if (!offered) {
                    EXPECT_EQ(count, 0u);
                    continue;
                }
                ASSERT_GE(count, 1u);
                // A colour takes 5 bytes, so the byte distance from entry 0 gives the entry: race
                // 0's profession 3 hair lies 75 bytes in, which is entry 15. The remainder check
                // rejects a pointer into the middle of a colour.
                ptrdiff_t index = (first - base0) / 5;
                ASSERT_EQ((first - base0) % 5, 0);
                ASSERT_LE(index + ptrdiff_t(count), ptrdiff_t(list.entries));
                // The flags are indexed by entry alone, without the sex, so sex 0's index serves
                // both halves of the list.
                EXPECT_EQ(*list.flags(uint32_t(index)), 1u);
                const std::vector<uint32_t> range = {uint32_t(index), count};
                if (race == 0) {
                    EXPECT_EQ(range, list.race0[profession - 1]);
                } else if (race == 3) {
                    EXPECT_EQ(range, (std::vector<uint32_t>{list.race3First, 2}));
                }
                // Sex 1's list follows sex 0's; the placeholder colour is neutral.
                uint32_t count1 = 0;
                EXPECT_EQ(list.get(race, 1, profession, &count1), first + 5 * list.entries);
                EXPECT_EQ(count1, count);
                EXPECT_EQ(std::vector<uint8_t>(first, first + 5), (std::vector<uint8_t>{128, 64, 0, 64, 128}));
            }
        }
    }
}

// The weeks of the picks begin at 222660 + k x 10080 minutes after
// 2001-01-01, counted here by Python's datetime: Mondays at 15:00 UTC.
TEST(ConstChar, WeeklyPicksTurnOnMondaysAt1500Utc) {
    // The script stands between single quotes for the shell and so must contain none itself. The
    // first line it prints can be checked by hand: 154 days and 15 hours make 154 x 1440 + 900 =
    // 222660 minutes.
    FILE* pipe = popen("/usr/bin/python3 -c '"
                       "from datetime import datetime, timedelta\n"
                       "e = datetime(2001, 1, 1)\n"
                       "for k in (0, 1, 2, 8, 9, 53, 1000):\n"
                       "    t = datetime(2001, 6, 4, 15) + timedelta(weeks=k)\n"
                       "    assert t.weekday() == 0\n"
                       "    print(k, (t - e) // timedelta(minutes=1))'",
                       "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::pair<uint32_t, uint32_t>> weeks;
    unsigned k, minutes;
    while (std::fscanf(pipe, "%u %u", &k, &minutes) == 2)
        weeks.push_back({k, minutes});
    // Closing yields Python's exit status, which is not 0 when its weekday assertion failed.
    // Without this check, a script that died early would only show as too few lines.
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(weeks.size(), 7u);
    EXPECT_EQ(weeks[0].second, 222660u);

    // The two lists turn at different lengths, 9 and 6 weeks. Week 53 gives 53 % 9 = 8 and 53 % 6
    // = 5, the last of each, and week 1000 gives entries 1 and 4. Weeks 8 and 9 straddle the wrap
    // of the longer list.
    const uint32_t picksA[] = {12, 130, 25, 24, 131, 129, 23, 132, 128};
    const uint32_t picksB[] = {28, 9, 14, 92, 6, 30};
    // The caller's context is remembered so that it can be made current again at the end.
    PropContext* previous = PropContextGet();
    PropContext* context = PropContextCreate(0);
    PropContextSet(context);
    TimeUseContextClock();
    // The context clock is set once; the event loop's advance moves it.
    const uint32_t start = weeks[0].second - 1;
    // Widened to 64 bits before the multiplication, because a count of 100-nanosecond units since
    // 1601 is far beyond 32 bits.
    TimeSetContextTime((uint64_t(start) + TIME_EPOCH_MINUTES) * TIME_FILETIME_PER_MINUTE, 0);
    uint32_t now = start;
    auto advanceTo = [&](uint32_t minute) {
        while (now < minute) {
            // 40000 minutes are 2,400,000,000 ms, which fits in 32 bits, while 71583 minutes would
            // wrap. The way from week 53 to week 1000 therefore takes 239 advances.
            uint32_t step = std::min<uint32_t>(minute - now, 40000);  // minutes per advance, in ms < 2^32
            TimeAdvance(step * 60000);
            now += step;
        }
    };
    EXPECT_EQ(TimeGetMinutes(), start);
    for (const auto& [week, minute] : weeks) {
        SCOPED_TRACE(week);
        // Time only moves forward here, so the weeks have to come in rising order. Stopping one
        // minute early proves that the old picks last right up to the turn.
        advanceTo(minute - 1);
        EXPECT_EQ(TimeGetMinutes(), minute - 1);
        // Week 0 has no week before it, and subtracting 1 from the unsigned 0 would wrap, so its
        // last minute is reached but its picks are not compared.
        uint32_t before = week ? week - 1 : 0;
        if (week) {
            EXPECT_EQ(ConstCharGetWeeklyPickA(), picksA[before % 9]);
            EXPECT_EQ(ConstCharGetWeeklyPickB(), picksB[before % 6]);
        }
        advanceTo(minute);
        EXPECT_EQ(ConstCharGetWeeklyPickA(), picksA[week % 9]);
        EXPECT_EQ(ConstCharGetWeeklyPickB(), picksB[week % 6]);
    }
    // The clock leaves the context first, then the previous context becomes current, and only then
    // is the test's own destroyed, so nothing current refers to it any more.
    TimeUseRealClock();
    PropContextSet(previous);
    PropContextDestroy(context);
}

}  // namespace
