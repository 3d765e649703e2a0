// The language fix-ups, one table per language.
#include <algorithm>
#include <string>

#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/text/textpriv.h"
#include "testing/testing.h"

namespace {

// One row of a language table: Check resolves source and compares the result with text. The female
// flag stands for the player and only counts where no [male] or [female] marker in the source
// decides first.
struct FixupCase {
    const char16_t* source;
    const char16_t* text;
    bool female = false;
};

class TxtFixup : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept so that TearDown can make it current again before it destroys the test's own
        // context; otherwise a destroyed context would stay current.
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
        PropContextSet(m_context);
        // TextFixup borrows the span array of the current text context and asserts that it is
        // empty, so a context has to be in place before the first Fix.
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
    }
    std::u16string Fix(const char16_t* source, unsigned language, bool female = false) {
        CArray<char16_t> out;
        TextFixup(&out, source, language, female);
        // TextFixup ends its output with a zero, even for an empty result, so Count is at least 1.
        // The conversion to a string below relies on that zero to find the end.
        EXPECT_TRUE(out.Count() && out[out.Count() - 1] == 0);
        return out.Ptr();
    }
    void Check(unsigned language, const std::vector<FixupCase>& cases) {
        // The loop variable must stay a reference: the failure message gets the row's index,
        // counted from 0, by subtracting the table's start from its address.
        for (const FixupCase& c : cases) {
            std::u16string source = c.source;
            EXPECT_EQ(Fix(source.c_str(), language, c.female), c.text)
                << "language " << language << " case " << (&c - cases.data());
        }
    }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
    LogQueueNode* m_log = nullptr;
};

// An article looks at the first character of the next word, so the '8' of "8,000" gives "an". A
// [u] or [proper] name takes no article, and the space after the tag goes too. A quoted form first
// strips the word already written: "Knife" is removed, then "Knives" appended.
TEST_F(TxtFixup, English) {
    // In the last row the literal is split because a \x escape takes in every hex digit that
    // follows, and 'b' and 'c' are hex digits.
    Check(0, {
                 {u"[an] apple", u"an apple"},
                 {u"[An] Apple", u"an Apple"},  // tag names ignore case
                 {u"[an] 8[sep]000[plur] coins", u"an 8,000 coins"},
                 {u"[an] sword", u"a sword"},
                 {u"take [an]", u"take a(n)"},
                 {u"[the] [proper]Mira", u"Mira"},
                 {u"[an] [u]Excalibur", u"Excalibur"},
                 {u"[the] [u]Excalibur", u"Excalibur"},
                 {u"[the] sword", u"the sword"},
                 {u"2[plur] sword[s]", u"2 swords"},
                 {u"1[sing] sword[s]", u"1 sword"},
                 {u"[the] sword", u"the sword"},
                 {u"2[plur] sword[s]", u"2 swords"},
                 {u"1[sing] sword[s]", u"1 sword"},
                 {u"1[sep]234[sep]567[plur]", u"1,234,567"},
                 {u"[nosep]1[sep]234[sep]567[plur]", u"1234567"},
                 {u"3[plur] Knife[pl:\"Knives\"]", u"3 Knives"},
                 {u"1[sing] Knife[pl:\"Knives\"]", u"1 Knife"},
                 {u"3[plur] Ox[\"Oxen\"]", u"3 Oxen"},
                 {u"Elf[f:\"Elfin\"] ranger", u"Elfin ranger", true},
                 {u"Elf[f:\"Elfin\"] ranger", u"Elf ranger", false},
                 {u"\\[m\\] \\\\", u"[m] \\"},
                 {u"[lbracket]b[rbracket]", u"[b]"},
                 {u"a[null]b[b]c", u"abc"},
                 {u"<c=#ff0000>red</c>", u"<c=#ff0000>red</c>"},
                 {u"open [ and < never closed", u"open [ and < never closed"},
                 {u"a\x0001" u"b\x0003" u"c", u"abc"},  // segment words are left out
             });
}

TEST_F(TxtFixup, UnknownTagsAreLoggedAndShown) {
    // Lookup turns an unknown tag into a separator span, which WriteText then copies with its
    // brackets.
    EXPECT_EQ(Fix(u"x[xyz]y", 0), u"x[xyz]y");
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Invalid text fixup [xyz]"));
    // [s] has no Italian row and uses the English one; [sep] writes ','
    // in Korean.
    EXPECT_EQ(Fix(u"2[plur] euro[s] 1[sep]000", 4), u"2 euros 1.000");
    // The digit separator depends on the text's language, not on the row found: languages 2 to 5
    // write '.', and the rest, such as 1 here, write ','.
    EXPECT_EQ(Fix(u"1[sep]000[plur]", 1), u"1,000");
}

// Fix-ups cost time linear in the text for every kind of tag: 4x the
// characters cost at most 8x the time, and a record of 64 KiB takes well
// under 100 ms. A text of unknown tags logs one of them, once.
TEST_F(TxtFixup, TimeIsLinearInTheTextForEveryTagKind) {
    const struct {
        const char16_t* unit;  // repeated to make the text
        unsigned language;
    } kinds[] = {
        {u"2[plur] a[s] ", 0},         {u"1[sep]000[nosep] ", 0}, {u"[an] apple[u] ", 0},
        {u"[the] x[proper] ", 0},      {u"[der] Hund[m] ", 3},    {u"[ein] Katze[f] ", 3},
        {u"[un] chat[m] ", 2},         {u"[le] ami ", 2},         {u"[il] gatto[pm] ", 4},
        {u"[el] perro[plur] ", 5},     {u"a[f:\"b\"] ", 0},        {u"a[pl:\"b\"] ", 0},
        {u"\uac00[\uc774\uac00] ", 1}, {u"a[zz] ", 0},            {u"[s", 0},
        {u"<b", 0},                    {u"[s]", 0},               {u"<i>[b]", 0},
    };
    // Repeats whole units, so the text may run slightly over: the 13 characters of "[un] chat[m] "
    // reach 4108 for a request of 4096. An empty unit would loop forever.
    auto text = [](const char16_t* unit, size_t chars) {
        std::u16string t;
        while (t.size() < chars)
            t += unit;
        return t;
    };
    // The thread's own processor time, best of several runs: a machine busy
    // with other tests stops long runs more often than short ones, which
    // wall time would count against the long ones.
    auto best = [&](const std::u16string& source, unsigned language) {
        double fastest = 1e9;
        for (int run = 0; run < 7; ++run) {
            const double start = TestThreadSeconds();
            // The context's span array is cleared but keeps its capacity, so a later run can reuse
            // what an earlier one allocated; the minimum favours those runs.
            Fix(source.c_str(), language);
            fastest = std::min(fastest, TestThreadSeconds() - start);
        }
        return fastest;
    };
    for (const auto& k : kinds) {
        // Only a label for failures, so cutting each character to one byte will do; ASCII units
        // stay readable.
        const std::string name(k.unit, k.unit + std::char_traits<char16_t>::length(k.unit));
        SCOPED_TRACE(name);
        // Eight times the text: eight times the time when linear, 64 times
        // when quadratic; the bound sits between them with room for a
        // machine whose caches other work keeps busy.
        const double small = best(text(k.unit, 4096), k.language);
        const double large = best(text(k.unit, 32768), k.language);
        // With small at 0.5 ms the bound is 14 ms: linear growth gives about 4 ms, quadratic 32
        // ms. The added 2 ms keeps timer noise from deciding when small is close to zero.
        EXPECT_LT(large, 24 * small + 0.002) << small << " s, then " << large << " s";
        // 32768 characters of two bytes are 64 KiB. This absolute limit also catches work that is
        // linear but slow.
        EXPECT_LT(large, 0.1);
    }
    // Empties the queue of lines from the timed runs, where each run over unknown tags logged its
    // own, so the count below covers a single Fix.
    TestLogRead(m_log);
    Fix(text(u"a[zz] ", 32768).c_str(), 0);
    size_t lines = 0;
    // Each report has a second line that quotes the start of the text; matching on the first
    // line's wording counts a report once.
    for (const auto& [severity, line] : TestLogRead(m_log))
        lines += line.find(u"Invalid text fixup") != std::u16string::npos;
    // The text holds 5462 unknown tags, yet Lookup logs only the first.
    EXPECT_EQ(lines, 1u);
}

// A syllable's offset from U+AC00 modulo 28 is 0 when it has no final consonant. 검 is U+AC80, 128
// % 28 = 16, so it takes 은; 무 is U+BB34, 3892 % 28 = 0, so it takes 로. Digits have a fixed class,
// and after Latin letters or no word both forms are written.
TEST_F(TxtFixup, Korean) {
    Check(1, {
                 {u"검[은는]", u"검은"},
                 {u"활[을를]", u"활을"},
                 {u"나무[으로로]", u"나무로"},
                 {u"ABC[이가]", u"ABC이(가)"},
                 {u"2[과와]", u"2와"},
                 {u"3[이가]", u"3이"},
                 {u"[은는]", u"은(는)"},
             });
}

// Plural is tested before elision, and elision before gender. A name turns [un] into the definite
// article, and with no gender marker that reads "le(la)". For "l'arme" the dropped space is the
// span right after the article, so the [f] behind it does not matter.
TEST_F(TxtFixup, French) {
    Check(2, {
                 {u"[le] [f]arme", u"l'arme"},
                 {u"[le] [f]épée", u"la épée"},  // accented letters are no vowel here
                 {u"[le] [m]bouclier", u"le bouclier"},
                 {u"[le] bouclier", u"le(la) bouclier"},
                 {u"[un] 2[plur] [f]épées", u"des 2 épées"},
                 {u"[le] 2[plur] [f]épées", u"les 2 épées"},
                 {u"[un] [f]épée", u"une épée"},
                 {u"[un] bouclier", u"un(e) bouclier"},
                 {u"[un] [proper]Paris", u"le(la) Paris"},
                 {u"2[plur] bijou[x]", u"2 bijoux"},
                 {u"2[plur] arme[s]", u"2 armes"},
                 {u"[le] [u]Excalibur", u"Excalibur"},
                 {u"[un] [u]Excalibur", u"Excalibur"},
                 {u"2[plur] cheval[al]", u"2 chevaax"},  // the 'l' becomes "ax"
                 {u"2[plur] bijou[al]", u"2 bijou"},     // only after an 'l'
                 {u"1[sing] cheval[al]", u"1 cheval"},
                 {u"1[sep]000[plur]", u"1.000"},
             });
}

// A [proper] name moves an indefinite article four rows up to the definite one of the same case:
// [einem] becomes [dem]. The indefinite rows have no plural form, so [einen] before "3[plur]"
// writes nothing and drops its space.
TEST_F(TxtFixup, German) {
    Check(3, {
                 {u"[ein] [f]Axt", u"eine Axt"},
                 {u"[einen] 3[plur] Äxte", u"3 Äxte"},
                 {u"1[sep]234[sep]567[plur]", u"1.234.567"},
                 {u"[der] [m]Mann", u"der Mann"},
                 {u"[dem] [f]Frau", u"der Frau"},
                 {u"[des] [n]Schwertes", u"des Schwertes"},
                 {u"[der] 2[plur] [m]Hunde", u"die 2 Hunde"},
                 {u"[einem] [proper][m]Gott", u"dem Gott"},
                 {u"[ein] [u]Gott", u"Gott"},
                 {u"2[plur] Hund[e]", u"2 Hunde"},
                 {u"1[sing] Hund[e]", u"1 Hund"},
                 {u"2[plur] Frau[en]", u"2 Frauen"},
                 {u"2[plur] Kind[er]", u"2 Kinder"},
                 {u"2[plur] Blume[n]", u"2 Blumen"},
                 {u"2[plur] Auto[s]", u"2 Autos"},
                 {u"[der] [u]Gott", u"Gott"},
                 {u"[eines] [proper][n]Gottes", u"des Gottes"},
             });
}

// The article follows the sound of the next word, and a number is a word too: before "2 spade" the
// '2' decides, giving "delle". An 'i' before a vowel is tested ahead of plain vowels, hence "la
// iena", not "l'iena". An ending first removes a final vowel, and without one, as in "cas", it
// writes nothing.
TEST_F(TxtFixup, Italian) {
    Check(4, {
                 {u"[un] [m]libro", u"un libro"},
                 {u"[un] [f]arma", u"un'arma"},
                 {u"[un] [m]zaino", u"uno zaino"},
                 {u"[il] [m]zaino", u"lo zaino"},
                 {u"[il] [m]albero", u"l'albero"},
                 {u"[il] [f]iena", u"la iena"},  // 'i' before a vowel
                 {u"[il] [f]spada", u"la spada"},
                 {u"[il] 2[plur] [m]libri", u"i 2 libri"},
                 {u"[un] 2[plur] [f]spade", u"delle 2 spade"},
                 {u"[il] [pm]gnomi", u"gli gnomi"},
                 {u"[un] [proper][m]Marco", u"il Marco"},
                 {u"[il]", u""},  // before no word
                 {u"2[plur] libro[i]", u"2 libri"},
                 {u"2[plur] cas[a]", u"2 cas"},  // not after a vowel
                 {u"2[plur] mela[_]", u"2 mel"},
                 {u"1[sing] libro[i]", u"1 libro"},
                 {u"2[plur] libro[e]", u"2 libre"},
                 {u"2[plur] foglio[a]", u"2 foglia"},
                 {u"2[plur] bosco[hi]", u"2 boschi"},
                 {u"[il] [u]Durlindana", u"Durlindana"},
                 {u"[un] [u]Durlindana", u"Durlindana"},
             });
}

// Gender and number are combined: [f] with a [plur] after the digits gives the feminine plural
// "las", while [pm] carries both by itself. A [plur] that comes after a word other than a number
// no longer reaches the article.
TEST_F(TxtFixup, Spanish) {
    Check(5, {
                 {u"[el] [f]espada", u"la espada"},
                 {u"[el] [m]escudo", u"el escudo"},
                 {u"[el] 2[plur] [f]espadas", u"las 2 espadas"},
                 {u"[un] [pm]escudos", u"unos escudos"},
                 {u"[un] [f]espada", u"una espada"},
                 {u"[un] [proper][f]Ana", u"la Ana"},
                 {u"2[plur] arma[s]", u"2 armas"},
                 {u"2[plur] flor[es]", u"2 flores"},
                 {u"1[sing] flor[es]", u"1 flor"},
                 {u"[el] [u]Tizona", u"Tizona"},
                 {u"[un] [u]Tizona", u"Tizona"},
             });
}

}  // namespace
