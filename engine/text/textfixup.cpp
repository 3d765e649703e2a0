// The language fix-ups: the last step of every resolution.
//
// The resolved text is split into spans: tags ('[' to the next ']'),
// markup ('<' to the next '>'), words (digits, ASCII letters and every code
// point above 191) and separators (everything else, with each escape '\'
// plus the character after it, and the segment words TERM_INTERMEDIATE and
// CONCAT_LITERAL that resolution leaves between literal runs). Each tag is
// looked up in the fix-up table (base/rtl/textfixup.h) by its name hash,
// the text language and its position (after a word, or at a word start),
// falling back to English; a tag the table does not know is logged and
// shown unchanged, as is a '[' or '<' that is never closed.
//
// Tags then write their words: first the rules of their name (brackets,
// the digit separator, the female and plural forms with a quoted
// argument), then those of their row's language (articles that agree with
// the markers of the next noun, plural endings that follow the number
// before them, Korean particles that follow the last syllable). The rules
// look around with the scans below; markers write nothing and only steer
// them. Every scan stays inside the span array, and the span array inside
// the source's terminator. The scans' answers for every span are worked
// out in one pass each before writing, so a text of many tags costs time
// linear in its length; a '[' or '<' that is never closed is searched for
// its end once. A text with unknown tags logs the first of them once.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "base/rtl/textfixup.h"
#include "engine/text/textpriv.h"

namespace {

enum : uint32_t {
    SPAN_TYPE_FIXUP = 0,
    SPAN_TYPE_MARKUP = 1,
    SPAN_TYPE_WORD = 2,
    SPAN_TYPE_SEPARATOR = 3,
};

// Tag names by hash (StrHashI of the name).
enum : uint32_t {
    H_MALE = 0x0477E01A,
    H_M = 0x0B81B762,
    H_PROPER = 0x0C5AEFEC,
    H_U = 0x0EE05402,
    H_E = 0x0EE05432,
    H_GWA = 0x0F42F2A2,  // 과와
    H_EINEM = 0x16B35BF5,
    H_PN = 0x1BFFDE88,
    H_PF = 0x25A194EB,
    H_DEN = 0x2BF9BD5E,
    H_AN = 0x2D1887E4,
    H_NOSEP = 0x2F8DE7BE,
    H_S = 0x33A5EAC2,
    H_UNDERSCORE = 0x37CA9163,
    H_F = 0x41CD9892,
    H_RBRACKET = 0x45FB21B0,
    H_EUN = 0x46E6B73D,  // 은는
    H_EN = 0x47988030,
    H_UN = 0x47988080,
    H_PLUR = 0x48D633B8,
    H_A = 0x5B0236BF,
    H_EINES = 0x5EAF9055,
    H_EL = 0x66DDF346,
    H_LBRACKET = 0x69D5F712,
    H_HI = 0x6E0D3F25,
    H_I = 0x6F0D9D1D,
    H_EURO = 0x733972C1,  // 으로로
    H_ER = 0x7754090C,
    H_SEP = FIXUP_ESCAPE_AUTO_DIGIT_SEPARATOR,
    H_DER = 0x7A253792,
    H_FEMALE = 0x7E23DCAA,
    H_FEMALE_FORM = 0x81FF8DB2,  // f:"
    H_DES = 0x820B988D,
    H_EINEN = 0x86A175A2,
    H_NULL = 0x9439A742,
    H_N = 0x9BB7CEB3,
    H_SING = 0x9F439ECD,
    H_LE = 0x9FAFBBCC,
    H_P = 0x9FFDDB59,
    H_ES = 0xAF66AC63,
    H_EIN = 0xB3910700,
    H_THE = 0xC067241E,
    H_AL = 0xCFDDB272,
    H_PM = 0xD2D31168,
    H_DEM = 0xDBEFE72D,
    H_I_GA = 0xE55CD33A,  // 이가
    H_IL = 0xE7DD7DAA,
    H_BARE_PLURAL = 0xE87B47C7,  // "
    H_B = 0xE87B47E7,
    H_EUL = 0xF29C088E,  // 을를
    H_NAMED_PLURAL = 0xF327AD12,  // pl:"
    H_X = 0xF86832CC,
};

enum Gender { GENDER_M, GENDER_F, GENDER_N, GENDER_PM, GENDER_PF, GENDER_PN };

bool IsWordChar(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
           c > 191;
}

bool IsSegmentWord(char16_t c) {
    return c == TERM_INTERMEDIATE || c == CONCAT_LITERAL;
}

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// A tag's lookup key and argument: the name, or for a tag with a quoted
// argument the name through its first quote and the text up to the last.
struct TagName {
    const char16_t* key;
    size_t keyLength;
    const char16_t* arg = nullptr;
    size_t argLength = 0;
};

TagName NameOf(const TextSpan& span) {
    const char16_t* begin = span.first + 1;
    size_t length = size_t(span.last - begin);  // without ']'
    TagName name{begin, length};
    if (length >= 2 && begin[length - 1] == u'"') {
        size_t quote = 0;
        while (begin[quote] != u'"')
            ++quote;
        name.keyLength = quote + 1;
        name.arg = begin + quote + 1;
        name.argLength = quote + 1 < length ? length - quote - 2 : 0;
    }
    return name;
}

class CFixup {
public:
    CFixup(std::vector<TextSpan>* spans, CArray<char16_t>* out, const char16_t* source,
           unsigned language, bool female)
        : m_spans(*spans), m_out(out), m_source(source), m_language(language), m_female(female) {}

    void Split();
    void Lookup();
    void Prepare();
    void Write();

private:
    size_t Count() const { return m_spans.size(); }
    bool IsTag(size_t i) const { return m_spans[i].type == SPAN_TYPE_FIXUP && m_spans[i].fixup; }
    uint32_t Hash(size_t i) const { return m_spans[i].fixup->fixup; }
    bool IsMarker(size_t i, uint32_t hash) const {
        return IsTag(i) && Hash(i) == hash && m_spans[i].fixup->type == FIXUP_TYPE_MARKER;
    }
    bool EndsScan(size_t i) const {
        uint32_t type = m_spans[i].fixup->type;
        return type == FIXUP_TYPE_ARTICLE || type == FIXUP_TYPE_BREAK;
    }
    bool IsNonDigitWord(size_t i) const {
        return m_spans[i].type == SPAN_TYPE_WORD &&
               !(*m_spans[i].first >= u'0' && *m_spans[i].first <= u'9');
    }

    bool PluralBefore(size_t tag) const;
    bool PluralAfter(size_t tag) const;
    Gender GenderAfter(size_t tag) const;
    Gender GenderNumberAfter(size_t tag) const;
    bool MarkerAfter(size_t tag, uint32_t hash) const;
    // The first two characters of the next word (0 where there is none).
    void NextWord(size_t tag, char16_t* c, char16_t* d) const;
    char16_t PreviousChar(size_t tag) const;
    bool Feminine() const;
    // An article tag's kind: ARTICLE_NONE where a [u] name follows (the
    // article and the space after it go), else definite for a definite tag
    // or before a [proper] name.
    enum Article { ARTICLE_NONE, ARTICLE_INDEFINITE, ARTICLE_DEFINITE };
    Article ArticleKind(size_t tag, bool definiteTag);
    // A plural ending: the text a tag writes after a plural number.
    struct Ending {
        uint32_t hash;
        const char* text;
    };
    // Writes the row of tag i's name when a plural number stands before it.
    template <size_t N>
    void PutEnding(size_t i, const Ending (&rows)[N]);
    // The first character of the next word in lower case (0 where there is none).
    char16_t NextLower(size_t tag) const {
        char16_t c, d;
        NextWord(tag, &c, &d);
        return Lower(c);
    }

    void Put(const char* text) {
        for (; *text; ++text)
            m_out->Add(char16_t(uint8_t(*text)));
    }
    void Put(const char16_t* text) {
        for (; *text; ++text)
            m_out->Add(*text);
    }
    void StripWord() {
        while (m_out->Count() && IsWordChar((*m_out)[m_out->Count() - 1]))
            m_out->SetCount(m_out->Count() - 1);
    }
    char16_t LastWritten() const { return m_out->Count() ? (*m_out)[m_out->Count() - 1] : 0; }
    void DropSpace(size_t tag) { m_dropSpaceSpan = tag + 1; }

    void WriteText(size_t i);
    void WriteTag(size_t i);
    void WriteEnglish(size_t i);
    void WriteFrench(size_t i);
    void WriteGerman(size_t i);
    void WriteItalian(size_t i);
    void WriteSpanish(size_t i);
    void WriteKorean(size_t i);
    void WriteGermanArticle(size_t i, uint32_t hash);

    std::vector<TextSpan>& m_spans;
    CArray<char16_t>* m_out;
    const char16_t* m_source;
    unsigned m_language;
    bool m_female;
    size_t m_dropSpaceSpan = SIZE_MAX;

    // The scans' answers by span, from Prepare: looking back from span i
    // (before it) and looking on from span i (it included).
    struct Back {
        bool pluralBefore = false;
        bool nosep = false;          // a [nosep] in the current word
        uint32_t previousWord = 0;   // the nearest word span before, + 1; 0 none
    };
    struct On {
        bool plural[2] = {};         // plural after, without and with a word seen
        int8_t pluralSwitch[2] = {-1, -1};  // the last switch: -1 none, 0 off, 1 on
        int8_t gender = GENDER_N;    // gender after
        int8_t firstGender = -1;     // the first gender marker before a scan's end
        bool proper = false, u = false;
        uint32_t nextWord = 0;       // the first word span from here, + 1; 0 none
    };
    std::vector<Back> m_back;
    std::vector<On> m_on;
    int m_feminine = -1;  // the first female or male marker decides; -1 neither
};

void CFixup::Split() {
    auto add = [&](const char16_t* first, const char16_t* last, uint32_t type) {
        if (type != SPAN_TYPE_FIXUP && !m_spans.empty() && m_spans.back().type == type &&
            m_spans.back().last + 1 == first) {
            m_spans.back().last = last;
            return;
        }
        m_spans.push_back({first, last, type, nullptr});
    };
    bool unclosedTag = false, unclosedMarkup = false;
    for (const char16_t* p = m_source; *p;) {
        char16_t c = *p;
        if (c == u'\\') {
            const char16_t* last = p[1] ? p + 1 : p;
            add(p, last, SPAN_TYPE_SEPARATOR);
            p = last + 1;
            continue;
        }
        if (c == u'[' || c == u'<') {
            char16_t close = c == u'[' ? u']' : u'>';
            // Once a search found no close, none follows any later opening.
            bool& unclosed = c == u'[' ? unclosedTag : unclosedMarkup;
            const char16_t* end = p + 1;
            while (!unclosed && *end && *end != close)
                ++end;
            if (!*end)
                unclosed = true;
            if (!unclosed) {
                add(p, end, c == u'[' ? SPAN_TYPE_FIXUP : SPAN_TYPE_MARKUP);
                p = end + 1;
            } else {
                add(p, p, SPAN_TYPE_SEPARATOR);  // never closed: shown as it is
                ++p;
            }
            continue;
        }
        if (!IsSegmentWord(c))
            ASSERT_TEXT(c >= STRING_CHAR_FIRST, "c >= STRING_CHAR_FIRST");
        add(p, p, IsWordChar(c) ? SPAN_TYPE_WORD : SPAN_TYPE_SEPARATOR);
        ++p;
    }
}

void CFixup::Lookup() {
    uint32_t position = FIXUP_POSITION_WORD_START;
    bool logged = false;  // one line per text
    for (TextSpan& span : m_spans) {
        if (span.type == SPAN_TYPE_WORD) {
            position = FIXUP_POSITION_WORD_END;
            continue;
        }
        if (span.type != SPAN_TYPE_FIXUP) {
            position = FIXUP_POSITION_WORD_START;
            continue;
        }
        TagName name = NameOf(span);
        uint32_t hash = StrHashI(name.key, name.keyLength);
        span.fixup = TextFixupFindRule(hash, m_language, position);
        if (!span.fixup && m_language)
            span.fixup = TextFixupFindRule(hash, 0, position);
        if (span.fixup)
            continue;
        span.type = SPAN_TYPE_SEPARATOR;
        if (logged)
            continue;
        logged = true;
        char16_t shown[16];
        size_t n = 0;
        for (; n < 15 && span.first + n <= span.last; ++n)
            shown[n] = span.first[n];
        shown[n] = 0;
        LogMsg(2, "Invalid text fixup %S hash %u language %u position %u", shown, hash,
               m_language, position);
        // The text's start names it; a whole text can be 64 Ki characters.
        char16_t start[65];
        size_t k = 0;
        for (; k < 64 && m_source[k]; ++k)
            start[k] = m_source[k];
        start[k] = 0;
        LogMsg(2, "in text string \"%S%s\"", start, m_source[k] ? "..." : "");
    }
}

void CFixup::Prepare() {
    const size_t n = Count();
    m_back.assign(n, Back{});
    m_on.assign(n + 1, On{});
    static const uint32_t s_genders[6] = {H_M, H_F, H_N, H_PM, H_PF, H_PN};
    // Looking back: a forward pass.
    Back state;
    for (size_t j = 0; j < n; ++j) {
        m_back[j] = state;
        const TextSpan& span = m_spans[j];
        if (span.type == SPAN_TYPE_WORD)
            state.previousWord = uint32_t(j + 1);
        if (span.type == SPAN_TYPE_SEPARATOR || span.type == SPAN_TYPE_MARKUP)
            state.nosep = false;
        if (!IsTag(j))
            continue;
        const uint32_t h = Hash(j);
        if (EndsScan(j)) {
            state.pluralBefore = false;
            if (m_spans[j].fixup->type == FIXUP_TYPE_BREAK)
                state.nosep = false;
        } else if (h == H_PN || h == H_PF || h == H_PLUR || h == H_P || h == H_PM) {
            state.pluralBefore = true;
        } else if (h == H_SING) {
            state.pluralBefore = false;
        }
        if (IsMarker(j, H_NOSEP))
            state.nosep = true;
        if (m_feminine < 0 && (IsMarker(j, H_FEMALE) || IsMarker(j, H_MALE)))
            m_feminine = IsMarker(j, H_FEMALE) ? 1 : 0;
    }
    // Looking on: a backward pass; m_on[n] is the end of the text.
    for (size_t j = n; j-- > 0;) {
        const On& next = m_on[j + 1];
        On& on = m_on[j];
        on = next;
        if (m_spans[j].type == SPAN_TYPE_WORD)
            on.nextWord = uint32_t(j + 1);
        if (!IsTag(j)) {
            if (IsNonDigitWord(j)) {
                on.plural[0] = next.plural[1];
                on.pluralSwitch[0] = next.pluralSwitch[1];
            }
            continue;
        }
        const uint32_t h = Hash(j);
        if (EndsScan(j)) {
            on.plural[0] = on.plural[1] = false;
            on.pluralSwitch[0] = on.pluralSwitch[1] = -1;
            on.gender = GENDER_N;
            on.firstGender = -1;
            on.proper = on.u = false;
            continue;
        }
        for (int ws = 0; ws < 2; ++ws) {
            if (h == H_PN || h == H_PF || h == H_P || h == H_PM || (h == H_PLUR && !ws))
                on.plural[ws] = true;
            else if (h == H_SING)
                on.plural[ws] = false;
            // A later switch wins; this one counts where none follows.
            if (next.pluralSwitch[ws] < 0) {
                if ((h == H_PLUR && !ws) || IsMarker(j, H_P))
                    on.pluralSwitch[ws] = 1;
                else if (h == H_SING)
                    on.pluralSwitch[ws] = 0;
            }
        }
        for (int g = 0; g < 6; ++g) {
            if (IsMarker(j, s_genders[g])) {
                on.firstGender = int8_t(g);
                on.gender = int8_t(g % 3);
            }
        }
        if (IsMarker(j, H_PROPER))
            on.proper = true;
        if (IsMarker(j, H_U))
            on.u = true;
    }
}

bool CFixup::PluralBefore(size_t tag) const {
    return m_back[tag].pluralBefore;
}

bool CFixup::PluralAfter(size_t tag) const {
    return m_on[tag + 1].plural[0];
}

Gender CFixup::GenderAfter(size_t tag) const {
    return Gender(m_on[tag + 1].gender);
}

Gender CFixup::GenderNumberAfter(size_t tag) const {
    const On& on = m_on[tag + 1];
    int gender = on.firstGender < 0 ? int(GENDER_N) : on.firstGender;
    if (on.pluralSwitch[0] == 1 && gender <= GENDER_N)
        gender += GENDER_PM;
    return Gender(gender);
}

bool CFixup::MarkerAfter(size_t tag, uint32_t hash) const {
    ASSERT(hash == H_U || hash == H_PROPER);
    return hash == H_U ? m_on[tag + 1].u : m_on[tag + 1].proper;
}

void CFixup::NextWord(size_t tag, char16_t* c, char16_t* d) const {
    *c = *d = 0;
    if (const uint32_t word = m_on[tag + 1].nextWord) {
        const TextSpan& span = m_spans[word - 1];
        *c = span.first[0];
        *d = span.first < span.last ? span.first[1] : 0;
    }
}

char16_t CFixup::PreviousChar(size_t tag) const {
    const uint32_t word = m_back[tag].previousWord;
    return word ? *m_spans[word - 1].last : 0;
}

bool CFixup::Feminine() const {
    return m_feminine < 0 ? m_female : m_feminine == 1;
}

CFixup::Article CFixup::ArticleKind(size_t tag, bool definiteTag) {
    if (MarkerAfter(tag, H_U)) {
        DropSpace(tag);
        return ARTICLE_NONE;
    }
    return definiteTag || MarkerAfter(tag, H_PROPER) ? ARTICLE_DEFINITE : ARTICLE_INDEFINITE;
}

template <size_t N>
void CFixup::PutEnding(size_t i, const Ending (&rows)[N]) {
    for (const Ending& row : rows)
        if (row.hash == Hash(i) && PluralBefore(i))
            Put(row.text);
}

void CFixup::WriteText(size_t i) {
    const TextSpan& span = m_spans[i];
    const char16_t* p = span.first;
    if (i == m_dropSpaceSpan && span.type == SPAN_TYPE_SEPARATOR && *p == u' ')
        ++p;
    for (; p <= span.last; ++p) {
        char16_t c = *p;
        if (IsSegmentWord(c))
            continue;
        if (c == u'\\' && p < span.last)
            c = *++p;  // the escaped character, whatever it is
        m_out->Add(c);
    }
}

void CFixup::WriteTag(size_t i) {
    uint32_t h = Hash(i);
    // The rules of the name.
    if (h == H_LBRACKET) {
        Put("[");
    } else if (h == H_RBRACKET) {
        Put("]");
    } else if (h == H_SEP) {
        if (!m_back[i].nosep)
            Put(m_language >= 2 && m_language <= 5 ? "." : ",");
    } else if (h == H_FEMALE_FORM || h == H_NAMED_PLURAL || h == H_BARE_PLURAL) {
        bool apply = h == H_FEMALE_FORM ? Feminine() : PluralBefore(i);
        if (apply) {
            TagName name = NameOf(m_spans[i]);
            StripWord();
            m_out->Append(name.arg, unsigned(name.argLength));
        }
    }
    // The rules of the row's language.
    switch (m_spans[i].fixup->language) {
    case 0: WriteEnglish(i); break;
    case 1: WriteKorean(i); break;
    case 2: WriteFrench(i); break;
    case 3: WriteGerman(i); break;
    case 4: WriteItalian(i); break;
    case 5: WriteSpanish(i); break;
    default: break;
    }
}

void CFixup::WriteEnglish(size_t i) {
    uint32_t h = Hash(i);
    if (h == H_AN || h == H_THE) {
        // Before a name English writes no article at all.
        if (ArticleKind(i, h == H_THE) == ARTICLE_NONE || MarkerAfter(i, H_PROPER)) {
            DropSpace(i);
            return;
        }
        if (h == H_THE) {
            Put("the");
            return;
        }
        char16_t c = NextLower(i);
        if (!c)
            Put("a(n)");
        else if (c == u'a' || c == u'e' || c == u'i' || c == u'o' || c == u'u' || c == u'8')
            Put("an");
        else
            Put("a");
    } else {
        static const Ending s_endings[] = {{H_S, "s"}};
        PutEnding(i, s_endings);
    }
}

void CFixup::WriteFrench(size_t i) {
    uint32_t h = Hash(i);
    if (h == H_UN || h == H_LE) {
        Article kind = ArticleKind(i, h == H_LE);
        if (kind == ARTICLE_NONE)
            return;
        bool definite = kind == ARTICLE_DEFINITE;
        if (PluralAfter(i)) {
            Put(definite ? "les" : "des");
            return;
        }
        if (definite) {
            char16_t c = NextLower(i);
            if (c == u'a' || c == u'e' || c == u'i' || c == u'o' || c == u'u' || c == u'y') {
                Put("l'");
                DropSpace(i);
                return;
            }
        }
        static const char* const s_forms[2][3] = {{"un", "une", "un(e)"},
                                                  {"le", "la", "le(la)"}};
        Put(s_forms[definite][GenderAfter(i)]);
    } else if (h == H_AL) {
        // The one ending that replaces a letter.
        if (PluralBefore(i) && LastWritten() == u'l') {
            m_out->SetCount(m_out->Count() - 1);
            Put("ax");
        }
    } else {
        static const Ending s_endings[] = {{H_S, "s"}, {H_X, "x"}};
        PutEnding(i, s_endings);
    }
}

void CFixup::WriteGermanArticle(size_t i, uint32_t h) {
    struct Row {
        uint32_t hash;
        const char* forms[4];  // plural, masculine, feminine, neuter
    };
    static const Row s_rows[8] = {
        {H_DER, {"die", "der", "die", "das"}},     {H_DEN, {"die", "den", "die", "das"}},
        {H_DEM, {"den", "dem", "der", "dem"}},     {H_DES, {"der", "des", "der", "des"}},
        {H_EIN, {nullptr, "ein", "eine", "ein"}},  {H_EINEN, {nullptr, "einen", "eine", "ein"}},
        {H_EINEM, {nullptr, "einem", "einer", "einem"}},
        {H_EINES, {nullptr, "eines", "einer", "eines"}},
    };
    unsigned row = 0;
    while (s_rows[row].hash != h)
        ++row;
    Article kind = ArticleKind(i, row < 4);
    if (kind == ARTICLE_NONE)
        return;
    if (row >= 4 && kind == ARTICLE_DEFINITE)
        row -= 4;  // a name takes the definite article of the case
    if (PluralAfter(i)) {
        if (const char* plural = s_rows[row].forms[0])
            Put(plural);
        else
            DropSpace(i);
        return;
    }
    Put(s_rows[row].forms[1 + GenderAfter(i)]);
}

void CFixup::WriteGerman(size_t i) {
    uint32_t h = Hash(i);
    if (m_spans[i].fixup->type == FIXUP_TYPE_ARTICLE) {
        WriteGermanArticle(i, h);
        return;
    }
    static const Ending s_endings[] = {{H_S, "s"}, {H_E, "e"}, {H_EN, "en"}, {H_ER, "er"}, {H_N, "n"}};
    PutEnding(i, s_endings);
}

bool IsItalianVowel(char16_t c) {
    switch (c) {
    case u'a': case u'e': case u'i': case u'o': case u'u':
    case u'à': case u'ä': case u'è': case u'ë': case u'ì':
    case u'ï': case u'ò': case u'ö': case u'ù': case u'ü':
        return true;
    default:
        return false;
    }
}

char16_t LowerItalian(char16_t c) {
    // ASCII and the accented capitals of the vowel list.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return char16_t(c + 32);
    return Lower(c);
}

void CFixup::WriteItalian(size_t i) {
    uint32_t h = Hash(i);
    if (h == H_UN || h == H_IL) {
        Article kind = ArticleKind(i, h == H_IL);
        if (kind == ARTICLE_NONE)
            return;
        bool definite = kind == ARTICLE_DEFINITE;
        char16_t c, d;
        NextWord(i, &c, &d);
        c = LowerItalian(c);
        d = LowerItalian(d);
        unsigned sound;
        if (!c)
            sound = 3;
        else if ((c == u'i' || c == u'ì' || c == u'ï') && IsItalianVowel(d))
            sound = 2;
        else if (IsItalianVowel(c) || c == u'h' || c == u'y')
            sound = 1;
        else if ((c == u'g' && d == u'n') || (c == u'p' && d == u'n') || (c == u'p' && d == u's') ||
                 (c == u's' && !IsItalianVowel(d)) || c == u'x' || c == u'z')
            sound = 2;
        else
            sound = 0;
        if (sound == 3)
            return;
        // Columns: [m], [f], [n] and [pn], [pm], [pf].
        static const char* const s_un[3][5] = {{"un", "una", "un", "dei", "delle"},
                                               {"un", "un'", "un", "degli", "delle"},
                                               {"uno", "una", "uno", "degli", "delle"}};
        static const char* const s_il[3][5] = {{"il", "la", "il", "i", "le"},
                                               {"l'", "l'", "l'", "gli", "le"},
                                               {"lo", "la", "lo", "gli", "le"}};
        static const unsigned s_column[6] = {0, 1, 2, 3, 4, 2};
        unsigned column = s_column[GenderNumberAfter(i)];
        const char* form = (definite ? s_il : s_un)[sound][column];
        Put(form);
        if (form[std::char_traits<char>::length(form) - 1] == '\'')
            DropSpace(i);
        return;
    }
    // Italian endings replace the last vowel ([_] only removes it).
    if (!PluralBefore(i) || !IsItalianVowel(LowerItalian(LastWritten())))
        return;
    m_out->SetCount(m_out->Count() - 1);
    static const Ending s_endings[] = {{H_E, "e"}, {H_I, "i"}, {H_A, "a"}, {H_HI, "hi"}};
    PutEnding(i, s_endings);
}

void CFixup::WriteSpanish(size_t i) {
    uint32_t h = Hash(i);
    if (h == H_UN || h == H_EL) {
        Article kind = ArticleKind(i, h == H_EL);
        if (kind == ARTICLE_NONE)
            return;
        bool definite = kind == ARTICLE_DEFINITE;
        Gender g = GenderNumberAfter(i);
        if (definite)
            Put(g == GENDER_PF ? "las" : g == GENDER_F ? "la" : g == GENDER_PM ? "los" : "el");
        else
            Put(g == GENDER_PF ? "unas" : g == GENDER_F ? "una" : g == GENDER_PM ? "unos" : "un");
    } else {
        static const Ending s_endings[] = {{H_S, "s"}, {H_ES, "es"}};
        PutEnding(i, s_endings);
    }
}

void CFixup::WriteKorean(size_t i) {
    char16_t c = PreviousChar(i);
    unsigned cls = 3;
    if (c >= 0xAC00 && c <= 0xD7A3)
        cls = (c - 0xAC00) % 28 ? 0 : 1;
    else if (c == u'0' || c == u'1' || c == u'3' || c == u'6' || c == u'7' || c == u'8')
        cls = 0;
    else if (c == u'2' || c == u'4' || c == u'5' || c == u'9')
        cls = 1;
    struct Row {
        uint32_t hash;
        const char16_t* forms[3];  // class 0, 1, 3
    };
    static const Row s_rows[5] = {
        {H_EUN, {u"은", u"는", u"은(는)"}},
        {H_I_GA, {u"이", u"가", u"이(가)"}},
        {H_EUL, {u"을", u"를", u"을(를)"}},
        {H_GWA, {u"과", u"와", u"과(와)"}},
        {H_EURO, {u"으로", u"로", u"(으)로"}},
    };
    for (const Row& row : s_rows)
        if (row.hash == Hash(i))
            Put(row.forms[cls == 3 ? 2 : cls]);
}

void CFixup::Write() {
    for (size_t i = 0; i < Count(); ++i) {
        if (m_spans[i].type == SPAN_TYPE_FIXUP)
            WriteTag(i);
        else
            WriteText(i);
    }
}

}  // namespace

void TextFixup(CArray<char16_t>* dest, const char16_t* source, unsigned language,
               bool playerFemale) {
    ASSERT(dest && source);
    TextContext* context = TextContextGet();
    ASSERT(context->m_spanArray.empty());
    dest->Clear();
    // The span array is shared by the context's fix-ups: empty it however
    // this one ends.
    struct Clear {
        std::vector<TextSpan>* spans;
        ~Clear() { spans->clear(); }
    } clear{&context->m_spanArray};
    CFixup fixup(&context->m_spanArray, dest, source, language, playerFemale);
    fixup.Split();
    fixup.Lookup();
    fixup.Prepare();
    fixup.Write();
    dest->Add(0);
}
