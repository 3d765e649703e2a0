/*
 * Answers questions about characters from generated tables: text ids and other properties by
 * index, attributes by profession, the picks of the week, and the conversion of appearance choices
 * between a chapter's own index and one merged numbering. Public functions check their arguments
 * and then call unchecked helpers in the unnamed namespace, so a new caller of those helpers has
 * to check first. The merged numbering has forward rules for kinds 1, 2 and 7; the inverse has no
 * rules of its own but searches the forward ones. The attribute order is the one thing computed at
 * run time, once, on first use.
 */
#include "qv/const/constchar.h"

#include <array>
#include <iterator>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/time.h"
#include "qv/const/constenum.h"

namespace {

#include "qv/const/tool/appearancecount.inc"
#include "qv/const/tool/appearancetotal.inc"
#include "qv/const/tool/attrib.inc"
#include "qv/const/tool/charcondition.inc"
#include "qv/const/tool/chardamage.inc"
#include "qv/const/tool/charfaction.inc"
#include "qv/const/tool/charkind.inc"
#include "qv/const/tool/charmedal.inc"
#include "qv/const/tool/hero.inc"
#include "qv/const/tool/profession.inc"
#include "qv/const/tool/title.inc"
#include "qv/const/tool/weeklypicka.inc"
#include "qv/const/tool/weeklypickb.inc"

// Bounds elsewhere are tested against either the constant or the array size, so the two must
// agree. The appearance table has one row per pair of kind and chapter, 8 * 3 = 24.
static_assert(std::size(s_charProfession) == CHAR_PROFESSIONS && std::size(s_attrib) == CHAR_ATTRIBS &&
              std::size(s_titleClientData) == TITLES && std::size(s_heroClientData) == CONST_HEROES &&
              std::size(s_appearanceCount) == CHAR_APPEARANCES * CHAR_APPEARANCE_CHAPTERS);

// Minutes since 2001-01-01: 154 days * 1440 + 15 * 60 = 222660.
constexpr uint32_t WEEK_FIRST_MINUTE = 222660;  // Monday 2001-06-04 15:00 UTC
constexpr uint32_t WEEK_MINUTES = 10080;
constexpr uint32_t GLOBAL_LIMIT = 32;  // merged indices at or above it are taken as 0
// Rows of s_appearanceTotal. Kind 2 is counted by sex and takes two rows, 2 for sex 0 and 3 for
// sex 1.
constexpr uint32_t TOTAL_KIND1 = 0, TOTAL_KIND7 = 1, TOTAL_KIND2 = 2;

// Kind 1, chapter 1: the merged index of each local index, professions 1-6.
constexpr uint8_t KIND1_CHAPTER1_P1[] = {5, 2, 0, 6, 3, 1, 4, 7};
constexpr uint8_t KIND1_CHAPTER1_P2[] = {7, 8, 4, 0, 2, 3, 9, 10};
constexpr uint8_t KIND1_CHAPTER1_P3[] = {5, 6, 3, 7, 1};
constexpr uint8_t KIND1_CHAPTER1_P4[] = {3, 2, 4, 8, 6, 1, 7, 0, 11, 10, 9};
constexpr uint8_t KIND1_CHAPTER1_P5[] = {8, 7, 9, 10, 5, 11, 12, 13};
constexpr uint8_t KIND1_CHAPTER1_P6[] = {10, 0, 4, 2, 11, 12, 1, 13, 6, 5};
// Indexed by profession - 1. The lists differ in length, and each span carries the length that the
// bound check in Kind1ToGlobal uses.
constexpr std::span<const uint8_t> KIND1_CHAPTER1[] = {KIND1_CHAPTER1_P1, KIND1_CHAPTER1_P2,
                                                       KIND1_CHAPTER1_P3, KIND1_CHAPTER1_P4,
                                                       KIND1_CHAPTER1_P5, KIND1_CHAPTER1_P6};
// Kind 1, chapter 2: what professions 1-6 add to the local index.
constexpr uint8_t KIND1_CHAPTER2_ADD[] = {8, 11, 8, 12, 14, 14};

// Profession 0 is refused as well, because the callers index with profession - 1, which would wrap
// around.
void CheckProfession(uint32_t profession) {
    ASSERT_TEXT(profession, "profession");
    ASSERT_TEXT(profession < CHAR_PROFESSIONS, "profession < CHAR_PROFESSIONS");
}

void CheckAppearance(uint32_t chapter, uint32_t profession) {
    ASSERT_TEXT(chapter < CHAR_APPEARANCE_CHAPTERS, "chapter < 3");
    CheckProfession(profession);
}

// Rows run by kind and then chapter, columns by sex and then profession: kind 2, chapter 1,
// profession 3, sex 1 is row 2 * 3 + 1 = 7, column 10 + 3 - 1 = 12. Nothing is checked here.
uint32_t Count(uint32_t appearance, uint32_t chapter, uint32_t profession, uint32_t sex) {
    return s_appearanceCount[appearance * CHAR_APPEARANCE_CHAPTERS + chapter][sex * 10 + profession - 1];
}

uint32_t Total(uint32_t row, uint32_t profession) {
    CheckProfession(profession);
    return s_appearanceTotal[row][profession - 1];
}

// Chapter 0 keeps its indices, and so do professions 7-10, whose looks all come from one chapter.
// Otherwise chapter 1 goes through a list and chapter 2 adds a fixed amount: for profession 4,
// chapter 1, local 3 becomes 8; for profession 2, chapter 2, local 3 becomes 3 + 11 = 14.
uint32_t Kind1ToGlobal(uint32_t local, uint32_t chapter, uint32_t profession) {
    if (chapter == 0 || profession > 6)
        return local;
    if (chapter == 2)
        return local + KIND1_CHAPTER2_ADD[profession - 1];
    std::span<const uint8_t> map = KIND1_CHAPTER1[profession - 1];
    ASSERT_TEXT(local < map.size(), "local < count");
    return map[local];
}

// Chapters 1 and 2 are mostly shifted by an amount per profession, with single choices sent back
// to a look of chapter 0. Chapter and profession must have been checked by the caller.
uint32_t Kind7ToGlobal(uint32_t local, uint32_t chapter, uint32_t profession) {
    if (chapter == 0 || profession > 6)
        return local;
    if (chapter == 1) {
        // Local choice 5 is chapter 0's first look.
        if (local == 5)
            return 0;
        switch (profession) {
            case 1:
                // The shift drops by one after local 5, which took no new number: local 4 becomes
                // 12 and local 6 becomes 13. Profession 2 does the same one lower.
                return local < 5 ? local + 8 : local + 7;
            case 2:
                return local < 5 ? local + 7 : local + 6;
            case 3:
            case 4:
                return local + 7;
            case 5:
                return local + 6;
            default:
                return local + 9;
        }
    }
    static const uint8_t s_add[6] = {14, 13, 12, 12, 11, 14};
    // This choice repeats merged look 6; by the plain shift it would become 7 + 11 = 18.
    if (profession == 5 && local == 7)
        return 6;
    return local + s_add[profession - 1];
}

// Depends on sex as well, since the counts and the repeated looks differ. Profession 3 has rules
// of its own in both later chapters; the others go by the counts of the chapters before.
uint32_t Kind2ToGlobal(uint32_t local, uint32_t chapter, uint32_t profession, uint32_t sex) {
    if (chapter == 0)
        return local;
    if (profession == 3) {
        if (chapter == 1) {
            // For sex 1, local 6 is merged look 4 and the numbers close up around it: local 5
            // becomes 15 and local 7 becomes 16. For sex 0, local 0 is merged look 0 and local 1
            // becomes 12.
            if (sex)
                return local < 6 ? local + 10 : local == 6 ? 4 : local + 9;
            return local == 0 ? 0 : local + 11;
        }
        // The same pattern in chapter 2: for sex 1, locals 2, 3 and 4 become 21, 4 and 22; for sex
        // 0, locals 0 and 1 become 0 and 19.
        if (sex)
            return local < 3 ? local + 19 : local == 3 ? 4 : local + 18;
        return local == 0 ? 0 : local + 18;
    }
    // New numbers start after all choices of the earlier chapters. With 10 choices in chapter 0
    // and 8 in chapter 1, local 2 of chapter 2 would become 20.
    uint32_t before = Count(2, 0, profession, sex);
    if (chapter == 2) {
        // Here local 1 repeats merged look 0, so local 0 takes 18 and local 2 goes on with 19.
        if (profession == 1 && sex == 0)
            return local == 0 ? 18 : local == 1 ? 0 : local + 17;
        before += Count(2, 1, profession, sex);
    }
    return local + before;
}

// Kinds other than 1 and 2 are treated as kind 7, so a caller must pass 1, 2 or 7.
uint32_t ToGlobal(uint32_t kind, uint32_t local, uint32_t chapter, uint32_t profession, uint32_t sex) {
    switch (kind) {
        case 1:
            return Kind1ToGlobal(local, chapter, profession);
        case 2:
            return Kind2ToGlobal(local, chapter, profession, sex);
        default:
            return Kind7ToGlobal(local, chapter, profession);
    }
}

// The first chapter (and its local index) whose choice has the merged index.
void FromGlobal(uint32_t kind, uint32_t global, uint32_t profession, uint32_t sex, uint32_t* local,
                uint32_t* chapter) {
    // Both outputs are set to the chapter 0 answer first, and the steps below replace it only
    // where another chapter applies.
    CheckProfession(profession);
    ASSERT(local && chapter);
    if (global >= GLOBAL_LIMIT)
        global = 0;
    *local = global;
    *chapter = 0;
    // Professions 7 and 8 belong to chapter 1, 9 and 10 to chapter 2. The index passes through
    // unchanged and is not compared with the number of choices.
    if (profession >= 7) {
        // Chapter 0 has none of their looks, and one later chapter has all.
        *chapter = profession >= 9 ? 2 : 1;
        return;
    }
    // Chapter 0 keeps its indices, so the values already stored are the answer. This also settles
    // looks that later chapters repeat in favour of chapter 0.
    if (global < Count(kind, 0, profession, sex))
        return;
    // Tries the forward rule on each choice, lower chapters first. For kind 1 the chapter 1 count
    // must not exceed the length of the profession's list, or the bound check in Kind1ToGlobal
    // fires. When nothing matches, the chapter is still 0 and the local index is cleared below.
    for (uint32_t c = 1; c < CHAR_APPEARANCE_CHAPTERS; ++c) {
        for (uint32_t l = 0, n = Count(kind, c, profession, sex); l < n; ++l) {
            if (ToGlobal(kind, l, c, profession, sex) == global) {
                *local = l;
                *chapter = c;
                return;
            }
        }
    }
    *local = 0;
}

// Takes the assertion text from the caller, so accessors that share this one table still report
// their own condition. Unlike CheckProfession it accepts profession 0, which has a record.
const ConstCharProfession& Profession(uint32_t profession, const char* text) {
    ASSERT_TEXT(profession < std::size(s_charProfession), text);
    return s_charProfession[profession];
}

const ConstAttrib& Attrib(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_attrib), "index < arrsize(s_attrib)");
    return s_attrib[index];
}

}  // namespace

uint32_t ConstCharGetProfessionTextId(uint32_t profession) {
    return Profession(profession, "profession < arrsize(s_charProfession)").nameTextId;
}

uint32_t ConstCharGetProfessionAbbrevTextId(uint32_t profession) {
    return Profession(profession, "profession < arrsize(s_charProfessionAbbrev)").abbrevTextId;
}

uint32_t ConstCharGetProfessionTextId2(uint32_t profession) {
    return Profession(profession, "profession < arrsize(s_charProfession)").secondTextId;
}

uint32_t ConstCharGetProfessionChapter(uint32_t profession) {
    return Profession(profession, "profession < arrsize(s_profChapter)").chapter;
}

uint32_t ConstAttribGetTextId(uint32_t index) {
    return Attrib(index).nameTextId;
}

uint32_t ConstAttribGetDescTextId(uint32_t index) {
    return Attrib(index).descTextId;
}

uint32_t ConstAttribGetProfession(uint32_t index) {
    return Attrib(index).profession;
}

bool ConstAttribIsPrimary(uint32_t index) {
    return Attrib(index).primary != 0;
}

std::span<const ConstAttrib> ConstAttribGetTable() {
    return s_attrib;
}

// An in-place quicksort that isn't stable: three records a, b, c of one profession come out as b,
// a, c. Changing the pivot choice or the scan conditions would change the order that callers see.
// An empty span gives hi = -1 and returns at once.
void ConstAttribSortByProfession(std::span<const ConstAttrib*> records) {
    // The middle record is the pivot, kept at the front while both ends are
    // scanned; records equal to the pivot may stay on either side, which is
    // what fixes the order within a profession. The larger part waits on
    // the stack, so it never holds more than log2(n) parts.
    struct Part {
        ptrdiff_t lo, hi;
    };
    Part stack[64];
    unsigned depth = 0;
    ptrdiff_t lo = 0, hi = ptrdiff_t(records.size()) - 1;
    for (;;) {
        while (hi > lo) {
            // Rounds up for an even number of records: lo 0 and hi 3 give 2.
            ptrdiff_t mid = lo + (hi - lo + 1) / 2;
            std::swap(records[size_t(lo)], records[size_t(mid)]);
            const uint32_t pivot = records[size_t(lo)]->profession;
            ptrdiff_t i = lo, j = hi + 1;
            // Both scans pass over records equal to the pivot. The upward one may run to hi + 1
            // and the downward one stops at lo, where the pivot is.
            for (;;) {
                do
                    ++i;
                while (i <= hi && records[size_t(i)]->profession <= pivot);
                do
                    --j;
                while (j > lo && records[size_t(j)]->profession >= pivot);
                if (j < i)
                    break;
                std::swap(records[size_t(i)], records[size_t(j)]);
            }
            // Position j now holds a record not above the pivot, so the swap puts the pivot in its
            // final place. Anything between j and i equals the pivot, and both parts leave it out.
            std::swap(records[size_t(lo)], records[size_t(j)]);
            ASSERT(depth < std::size(stack));
            // Sizes are compared less one, so an empty part counts as -1. A part of one record or
            // none may be pushed; the inner loop passes over it when it comes off the stack.
            if (j - 1 - lo >= hi - i) {
                stack[depth++] = {lo, j - 1};
                lo = i;
            } else {
                stack[depth++] = {i, hi};
                hi = j - 1;
            }
        }
        if (!depth)
            return;
        --depth;
        lo = stack[depth].lo;
        hi = stack[depth].hi;
    }
}

// The static is initialised once, even when several threads make the first call, and isn't changed
// afterwards. The returned span therefore stays valid, and its pointers lead into s_attrib.
std::span<const ConstAttrib* const> ConstAttribGetOrder() {
    static const auto s_order = [] {
        std::array<const ConstAttrib*, CHAR_ATTRIBS> order;
        for (uint32_t i = 0; i < CHAR_ATTRIBS; ++i)
            order[i] = &s_attrib[i];
        ConstAttribSortByProfession(order);
        return order;
    }();
    return s_order;
}

uint32_t ConstAttribGetNextOfProfession(uint32_t profession, uint32_t* cursor) {
    return ConstAttribGetNextOfProfession(ConstAttribGetOrder(), profession, cursor);
}

uint32_t ConstAttribGetNextOfProfession(std::span<const ConstAttrib* const> order, uint32_t profession,
                                        uint32_t* cursor) {
    // The result points to an entry of the order, itself a pointer to the record, hence the double
    // dereference. The record's id is returned, not its position in the order.
    const ConstAttrib* const* next =
        ConstEnumNext(order, profession, cursor, [](const ConstAttrib* a) { return a->profession; });
    return next ? (*next)->id : CHAR_ATTRIBS;
}

const ConstTitle* ConstTitleGetClientData(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_titleClientData), "index < arrsize(s_titleClientData)");
    return &s_titleClientData[index];
}

const ConstHero* ConstHeroGetClientData(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_heroClientData), "index < arrsize(s_heroClientData)");
    return &s_heroClientData[index];
}

// Keeps the public counts equal to the table lengths, so a loop up to one of them stays within its
// accessor's bound.
static_assert(std::size(s_charCondition) == CHAR_CONDITIONS && std::size(s_charDamage) == CHAR_DAMAGE_TYPES &&
              std::size(s_charKind) == CHAR_KINDS);

uint32_t ConstCharGetConditionTextId(uint32_t condition) {
    ASSERT_TEXT(condition < std::size(s_charCondition), "condition < arrsize(s_charCondition)");
    return s_charCondition[condition];
}

uint32_t ConstCharGetDamageTextId(uint32_t damage) {
    ASSERT_TEXT(damage < std::size(s_charDamage), "damage < arrsize(s_charDamage)");
    return s_charDamage[damage].nameTextId;
}

uint32_t ConstCharGetDamageTextId2(uint32_t damage) {
    ASSERT_TEXT(damage < std::size(s_charDamage), "damage < arrsize(s_charDamage)");
    return s_charDamage[damage].textId2;
}

uint32_t ConstCharGetFactionTextId(uint32_t faction) {
    ASSERT_TEXT(faction < std::size(s_charFaction), "faction < arrsize(s_charFaction)");
    return s_charFaction[faction];
}

uint32_t ConstCharGetKindTextId(uint32_t kind) {
    ASSERT_TEXT(kind < std::size(s_charKind), "kind < arrsize(s_charKind)");
    return s_charKind[kind].nameTextId;
}

// Both texts of a kind sit in one record, so the length of s_charKind bounds this lookup too.
uint32_t ConstCharGetKindSlayingTextId(uint32_t kind) {
    ASSERT_TEXT(kind < std::size(s_charKind), "kind < arrsize(s_charKindSlaying)");
    return s_charKind[kind].slayingTextId;
}

// The index is not shifted for the refused 0: medal 1 reads entry 1.
uint32_t ConstCharGetMissionMedal(uint32_t missionMedal) {
    ASSERT_TEXT(missionMedal != CHAR_MISSION_MEDAL_NONE, "missionMedal != CHAR_MISSION_MEDAL_NONE");
    ASSERT_TEXT(missionMedal < std::size(s_charMissionMedal), "missionMedal < arrsize(s_charMissionMedal)");
    return s_charMissionMedal[missionMedal];
}

// Count does no checks, so all four arguments are tested here before the table is read.
uint32_t ConstCharGetAppearanceCount(uint32_t appearance, uint32_t chapter, uint32_t profession, uint32_t sex) {
    ASSERT_TEXT(appearance < CHAR_APPEARANCES, "appearance < CHAR_APPEARANCES");
    CheckAppearance(chapter, profession);
    ASSERT_TEXT(sex <= 1, "sex <= 1");
    return Count(appearance, chapter, profession, sex);
}

uint32_t ConstCharGetAppearance1Total(uint32_t profession) {
    return Total(TOTAL_KIND1, profession);
}

// Sex picks the row, 2 or 3; Total checks the profession itself.
uint32_t ConstCharGetAppearance2Total(uint32_t profession, uint32_t sex) {
    ASSERT_TEXT(sex <= 1, "sex <= 1");
    return Total(TOTAL_KIND2 + sex, profession);
}

uint32_t ConstCharGetAppearance7Total(uint32_t profession) {
    return Total(TOTAL_KIND7, profession);
}

uint32_t ConstCharAppearance1ToGlobal(uint32_t local, uint32_t chapter, uint32_t profession) {
    CheckAppearance(chapter, profession);
    return Kind1ToGlobal(local, chapter, profession);
}

uint32_t ConstCharAppearance2ToGlobal(uint32_t local, uint32_t chapter, uint32_t profession, uint32_t sex) {
    CheckAppearance(chapter, profession);
    ASSERT_TEXT(sex <= 1, "sex <= 1");
    return Kind2ToGlobal(local, chapter, profession, sex);
}

uint32_t ConstCharAppearance7ToGlobal(uint32_t local, uint32_t chapter, uint32_t profession) {
    CheckAppearance(chapter, profession);
    return Kind7ToGlobal(local, chapter, profession);
}

// Kind 1 numbering ignores sex, so 0 is passed and the choices are counted from the columns for
// sex 0. Kind 7 below does the same.
void ConstCharAppearance1FromGlobal(uint32_t global, uint32_t profession, uint32_t* local, uint32_t* chapter) {
    FromGlobal(1, global, profession, 0, local, chapter);
}

void ConstCharAppearance2FromGlobal(uint32_t global, uint32_t profession, uint32_t* local, uint32_t* chapter,
                                    uint32_t sex) {
    ASSERT_TEXT(sex <= 1, "sex <= 1");
    FromGlobal(2, global, profession, sex, local, chapter);
}

void ConstCharAppearance7FromGlobal(uint32_t global, uint32_t profession, uint32_t* local, uint32_t* chapter) {
    FromGlobal(7, global, profession, 0, local, chapter);
}

// Counts whole weeks since the first one and wraps at the list's end: minute 243000 is 20340
// minutes in, week 2, which is position 2 of 5 but 0 of 2. The subtraction is unsigned, so minutes
// must not lie before WEEK_FIRST_MINUTE.
uint32_t ConstCharWeeklyPickIndex(uint32_t minutes, uint32_t length) {
    ASSERT(length);
    return (minutes - WEEK_FIRST_MINUTE) / WEEK_MINUTES % length;
}

// Reads the clock and leaves the rest to the overload that takes the minutes, which gives the same
// answer for the same time.
uint32_t ConstCharGetWeeklyPickA() {
    return ConstCharGetWeeklyPickA(TimeGetMinutes());
}

uint32_t ConstCharGetWeeklyPickB() {
    return ConstCharGetWeeklyPickB(TimeGetMinutes());
}

// The remainder is taken by the table's own length, which keeps the index in range; lists A and B
// may repeat at different intervals.
uint32_t ConstCharGetWeeklyPickA(uint32_t minutes) {
    return s_weeklyPickA[ConstCharWeeklyPickIndex(minutes, std::size(s_weeklyPickA))];
}

uint32_t ConstCharGetWeeklyPickB(uint32_t minutes) {
    return s_weeklyPickB[ConstCharWeeklyPickIndex(minutes, std::size(s_weeklyPickB))];
}

// Maps 0-7 to the codes 28-35.
uint32_t ConstCharMapIdToCode(uint32_t id) {
    ASSERT_TEXT(id < 8, "id < 8");
    return 28 + id;
}

bool ConstCharIsNoneTag(uint32_t tag) {
    return tag == CHAR_TAG_NONC || tag == CHAR_TAG_NONN;
}

// The count itself, 51, serves as "none" and is reported as invalid here, just as the accessors
// refuse it.
bool ConstAttribIsValid(uint32_t attribute) {
    return attribute < std::size(s_attrib);
}

bool ConstTitleIsValid(uint32_t title) {
    return title < std::size(s_titleClientData);
}

bool ConstHeroIsValid(uint32_t hero) {
    return hero < std::size(s_heroClientData);
}
