#include "base/rtl/textfixup.h"

#include "base/rtl/str.h"
#include "testing/testing.h"

namespace {

// Rows are reported by their index in table order; the smallest hash is row 0.
int RowOf(const TextFixupRule* rule) {
    if (!rule)
        return -1;
    const TextFixupRule* first = TextFixupFindRule(0x0477E01A, 0, FIXUP_POSITION_WORD_START);
    return int(rule - first);
}

int Find(uint32_t hash, uint32_t language, uint32_t position) {
    return RowOf(TextFixupFindRule(hash, language, position));
}

}  // namespace

TEST(RtlTextFixup, LookupRules) {
    const uint32_t s = StrHashI(u"s"), n = StrHashI(u"n"), e = StrHashI(u"e");
    const uint32_t the = StrHashI(u"the"), nosep = StrHashI(u"nosep"), un = StrHashI(u"un");
    const struct {
        uint32_t hash, language, position;
        int row;
    } cases[] = {
        {s, 0, 0, 14},
        {s, 3, 0, 16},
        {s, 4, 0, -1},  // no Italian "s": the caller's second try with English finds 14
        {s, 0, 1, -1},
        {s, 3, 1, -1},
        {s, 18, 0, 13},  // any language: the first of the run
        {s, 18, 2, 13},
        {n, 3, 0, 41},
        {n, 3, 1, 42},  // the marker of any language
        {n, 0, 1, 42},
        {n, 0, 0, -1},
        {n, 0, 2, 42},  // the German plural does not fit English
        {n, 18, 2, 41},
        {e, 3, 0, 5},  // passes over the Italian row 4
        {e, 4, 0, 4},
        {e, 5, 0, -1},
        {the, 2, 0, -1},
        {the, 0, 0, 48},
        {the, 0, 1, 48},
        {nosep, 0, 1, 12},
        {nosep, 0, 0, -1},
        {un, 18, 0, 22},
        {un, 4, 1, 24},
        {un, 0, 1, -1},
        {StrHashI(u""), 0, 1, -1},
        {0, 0, 1, -1},
        {0x0477E01A, 0, 1, 0},  // the smallest hash
        {0x0477E019, 0, 1, -1},
        {0xF86832CC, 2, 0, 58},  // the largest
        {0xF86832CD, 2, 0, -1},  // past the end
        {0xFFFFFFFF, 18, 2, -1},
        {0x81FF8DB2, 5, 0, 37},  // unsigned order: above 0x80000000
        {0x81FF8DB2, 5, 1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Find(c.hash, c.language, c.position), c.row)
            << std::hex << c.hash << std::dec << " language " << c.language << " position "
            << c.position;
    // "sep" fits every language and position, even ones no row names.
    for (uint32_t language : {0u, 1u, 5u, 7u, 18u}) {
        for (uint32_t position : {0u, 1u, 2u, 3u})
            EXPECT_EQ(Find(FIXUP_ESCAPE_AUTO_DIGIT_SEPARATOR, language, position), 34);
    }
    EXPECT_EQ(StrHashI(u"SEP"), FIXUP_ESCAPE_AUTO_DIGIT_SEPARATOR);
}

// Each row found by the name that texts use for it, with the row's own
// language and position: the table's hashes, languages, types and order
// against the names.
TEST(RtlTextFixup, EveryNamedRow) {
    const struct {
        const char16_t* name;
        int row;
        uint32_t type;
    } rows[] = {
        {u"m", 1, FIXUP_TYPE_MARKER},           {u"proper", 2, FIXUP_TYPE_MARKER},
        {u"u", 3, FIXUP_TYPE_MARKER},           {u"e", 4, FIXUP_TYPE_PLURAL},
        {u"e", 5, FIXUP_TYPE_PLURAL},           {u"과와", 6, FIXUP_TYPE_PARTICLE},
        {u"einem", 7, FIXUP_TYPE_ARTICLE},      {u"pn", 8, FIXUP_TYPE_MARKER},
        {u"pf", 9, FIXUP_TYPE_MARKER},          {u"den", 10, FIXUP_TYPE_ARTICLE},
        {u"an", 11, FIXUP_TYPE_ARTICLE},        {u"nosep", 12, FIXUP_TYPE_MARKER},
        {u"s", 13, FIXUP_TYPE_PLURAL},          {u"s", 14, FIXUP_TYPE_PLURAL},
        {u"s", 15, FIXUP_TYPE_PLURAL},          {u"s", 16, FIXUP_TYPE_PLURAL},
        {u"_", 17, FIXUP_TYPE_PLURAL},          {u"f", 18, FIXUP_TYPE_MARKER},
        {u"rbracket", 19, FIXUP_TYPE_ESCAPE},   {u"은는", 20, FIXUP_TYPE_PARTICLE},
        {u"en", 21, FIXUP_TYPE_PLURAL},         {u"un", 22, FIXUP_TYPE_ARTICLE},
        {u"un", 23, FIXUP_TYPE_ARTICLE},        {u"un", 24, FIXUP_TYPE_ARTICLE},
        {u"plur", 25, FIXUP_TYPE_MARKER},       {u"a", 26, FIXUP_TYPE_PLURAL},
        {u"eines", 27, FIXUP_TYPE_ARTICLE},     {u"el", 28, FIXUP_TYPE_ARTICLE},
        {u"lbracket", 29, FIXUP_TYPE_ESCAPE},   {u"hi", 30, FIXUP_TYPE_PLURAL},
        {u"i", 31, FIXUP_TYPE_PLURAL},          {u"으로로", 32, FIXUP_TYPE_PARTICLE},
        {u"er", 33, FIXUP_TYPE_PLURAL},         {u"sep", 34, FIXUP_TYPE_ESCAPE},
        {u"der", 35, FIXUP_TYPE_ARTICLE},       {u"f:\"", 37, FIXUP_TYPE_FEMALE},
        {u"des", 38, FIXUP_TYPE_ARTICLE},       {u"einen", 39, FIXUP_TYPE_ARTICLE},
        {u"null", 40, FIXUP_TYPE_ESCAPE},       {u"n", 41, FIXUP_TYPE_PLURAL},
        {u"n", 42, FIXUP_TYPE_MARKER},          {u"sing", 43, FIXUP_TYPE_MARKER},
        {u"le", 44, FIXUP_TYPE_ARTICLE},        {u"p", 45, FIXUP_TYPE_MARKER},
        {u"es", 46, FIXUP_TYPE_PLURAL},         {u"ein", 47, FIXUP_TYPE_ARTICLE},
        {u"the", 48, FIXUP_TYPE_ARTICLE},       {u"al", 49, FIXUP_TYPE_PLURAL},
        {u"pm", 50, FIXUP_TYPE_MARKER},         {u"dem", 51, FIXUP_TYPE_ARTICLE},
        {u"이가", 52, FIXUP_TYPE_PARTICLE},     {u"il", 53, FIXUP_TYPE_ARTICLE},
        {u"\"", 54, FIXUP_TYPE_PLURAL},         {u"b", 55, FIXUP_TYPE_BREAK},
        {u"을를", 56, FIXUP_TYPE_PARTICLE},     {u"pl:\"", 57, FIXUP_TYPE_PLURAL},
        {u"x", 58, FIXUP_TYPE_PLURAL},
    };
    const TextFixupRule* first = TextFixupFindRule(0x0477E01A, 0, FIXUP_POSITION_WORD_START);
    ASSERT_TRUE(first);
    for (const auto& r : rows) {
        const TextFixupRule& rule = first[r.row];
        EXPECT_EQ(rule.fixup, StrHashI(r.name)) << r.row;
        EXPECT_EQ(rule.type, r.type) << r.row;
        // Names ignore ASCII case: the upper-case form finds the same row.
        char16_t upper[16];
        StrCopy(upper, r.name, 16);
        for (char16_t* c = upper; *c; ++c)
            *c = *c >= u'a' && *c <= u'z' ? char16_t(*c - 32) : *c;
        uint32_t language = rule.language == FIXUP_LANGUAGE_ANY ? 0 : rule.language;
        uint32_t position = rule.position == FIXUP_POSITION_ANY ? 1 : rule.position;
        EXPECT_EQ(Find(StrHashI(upper), language, position), r.row) << r.row;
    }
}

TEST(RtlTextFixup, TableShape) {
    // Sorted as unsigned values with at most four rows a hash; the counts of
    // each type are those the fix-ups are written for.
    const TextFixupRule* rules = TextFixupFindRule(0x0477E01A, 0, FIXUP_POSITION_WORD_START);
    const unsigned typeRows[FIXUP_TYPES] = {1, 4, 1, 18, 14, 16, 5};
    unsigned counts[FIXUP_TYPES] = {}, run = 1;
    for (unsigned i = 0; i < TEXT_FIXUP_RULES; ++i) {
        ASSERT_LT(rules[i].type, unsigned(FIXUP_TYPES));
        ++counts[rules[i].type];
        EXPECT_TRUE(rules[i].language <= 5 || rules[i].language == FIXUP_LANGUAGE_ANY);
        EXPECT_LE(rules[i].position, 2u);
        if (i) {
            EXPECT_LE(rules[i - 1].fixup, rules[i].fixup);
            run = rules[i - 1].fixup == rules[i].fixup ? run + 1 : 1;
            EXPECT_LE(run, 4u);
        }
    }
    for (unsigned t = 0; t < FIXUP_TYPES; ++t)
        EXPECT_EQ(counts[t], typeRows[t]) << t;
    EXPECT_EQ(TextFixupFindRule(0xF86832CC, 2, 0), rules + TEXT_FIXUP_RULES - 1);
}
