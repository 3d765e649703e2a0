#include "base/rtl/textfixup.h"

namespace {

constexpr uint32_t ANY = FIXUP_LANGUAGE_ANY;
constexpr uint32_t WORD_END = FIXUP_POSITION_WORD_END;
constexpr uint32_t WORD_START = FIXUP_POSITION_WORD_START;
constexpr uint32_t EITHER = FIXUP_POSITION_ANY;

// Languages: 0 English, 1 Korean, 2 French, 3 German, 4 Italian, 5 Spanish.
// Names in the comments are the tags' names; rows without one are known to
// the string files by their hash.
constexpr TextFixupRule s_rules[TEXT_FIXUP_RULES] = {
    {ANY, FIXUP_TYPE_MARKER, 0x0477E01A, WORD_START},  // the male marker
    {ANY, FIXUP_TYPE_MARKER, 0x0B81B762, WORD_START},  // m
    {ANY, FIXUP_TYPE_MARKER, 0x0C5AEFEC, WORD_START},  // proper
    {ANY, FIXUP_TYPE_MARKER, 0x0EE05402, WORD_START},  // u
    {4, FIXUP_TYPE_PLURAL, 0x0EE05432, WORD_END},      // e
    {3, FIXUP_TYPE_PLURAL, 0x0EE05432, WORD_END},      // e
    {1, FIXUP_TYPE_PARTICLE, 0x0F42F2A2, EITHER},      // 과와
    {3, FIXUP_TYPE_ARTICLE, 0x16B35BF5, EITHER},       // einem
    {ANY, FIXUP_TYPE_MARKER, 0x1BFFDE88, WORD_START},  // pn
    {ANY, FIXUP_TYPE_MARKER, 0x25A194EB, WORD_START},  // pf
    {3, FIXUP_TYPE_ARTICLE, 0x2BF9BD5E, EITHER},       // den
    {0, FIXUP_TYPE_ARTICLE, 0x2D1887E4, EITHER},       // an
    {ANY, FIXUP_TYPE_MARKER, 0x2F8DE7BE, WORD_START},  // nosep
    {5, FIXUP_TYPE_PLURAL, 0x33A5EAC2, WORD_END},      // s
    {0, FIXUP_TYPE_PLURAL, 0x33A5EAC2, WORD_END},      // s
    {2, FIXUP_TYPE_PLURAL, 0x33A5EAC2, WORD_END},      // s
    {3, FIXUP_TYPE_PLURAL, 0x33A5EAC2, WORD_END},      // s
    {4, FIXUP_TYPE_PLURAL, 0x37CA9163, WORD_END},      // _
    {ANY, FIXUP_TYPE_MARKER, 0x41CD9892, WORD_START},  // f
    {ANY, FIXUP_TYPE_ESCAPE, 0x45FB21B0, EITHER},      // rbracket
    {1, FIXUP_TYPE_PARTICLE, 0x46E6B73D, EITHER},      // 은는
    {3, FIXUP_TYPE_PLURAL, 0x47988030, WORD_END},      // en
    {5, FIXUP_TYPE_ARTICLE, 0x47988080, EITHER},       // un
    {2, FIXUP_TYPE_ARTICLE, 0x47988080, EITHER},       // un
    {4, FIXUP_TYPE_ARTICLE, 0x47988080, EITHER},       // un
    {ANY, FIXUP_TYPE_MARKER, 0x48D633B8, EITHER},      // plur
    {4, FIXUP_TYPE_PLURAL, 0x5B0236BF, WORD_END},      // a
    {3, FIXUP_TYPE_ARTICLE, 0x5EAF9055, EITHER},       // eines
    {5, FIXUP_TYPE_ARTICLE, 0x66DDF346, EITHER},       // el
    {ANY, FIXUP_TYPE_ESCAPE, 0x69D5F712, EITHER},      // lbracket
    {4, FIXUP_TYPE_PLURAL, 0x6E0D3F25, WORD_END},      // hi
    {4, FIXUP_TYPE_PLURAL, 0x6F0D9D1D, WORD_END},      // i
    {1, FIXUP_TYPE_PARTICLE, 0x733972C1, EITHER},      // 으로로
    {3, FIXUP_TYPE_PLURAL, 0x7754090C, WORD_END},      // er
    {ANY, FIXUP_TYPE_ESCAPE, 0x782D2CF2, EITHER},      // sep
    {3, FIXUP_TYPE_ARTICLE, 0x7A253792, EITHER},       // der
    {ANY, FIXUP_TYPE_MARKER, 0x7E23DCAA, WORD_START},  // the female marker
    {ANY, FIXUP_TYPE_FEMALE, 0x81FF8DB2, WORD_END},    // f:" and the quoted text
    {3, FIXUP_TYPE_ARTICLE, 0x820B988D, EITHER},       // des
    {3, FIXUP_TYPE_ARTICLE, 0x86A175A2, EITHER},       // einen
    {ANY, FIXUP_TYPE_ESCAPE, 0x9439A742, EITHER},      // null
    {3, FIXUP_TYPE_PLURAL, 0x9BB7CEB3, WORD_END},      // n
    {ANY, FIXUP_TYPE_MARKER, 0x9BB7CEB3, WORD_START},  // n
    {ANY, FIXUP_TYPE_MARKER, 0x9F439ECD, EITHER},      // sing
    {2, FIXUP_TYPE_ARTICLE, 0x9FAFBBCC, EITHER},       // le
    {ANY, FIXUP_TYPE_MARKER, 0x9FFDDB59, WORD_START},  // p
    {5, FIXUP_TYPE_PLURAL, 0xAF66AC63, WORD_END},      // es
    {3, FIXUP_TYPE_ARTICLE, 0xB3910700, EITHER},       // ein
    {0, FIXUP_TYPE_ARTICLE, 0xC067241E, EITHER},       // the
    {2, FIXUP_TYPE_PLURAL, 0xCFDDB272, WORD_END},      // al
    {ANY, FIXUP_TYPE_MARKER, 0xD2D31168, WORD_START},  // pm
    {3, FIXUP_TYPE_ARTICLE, 0xDBEFE72D, EITHER},       // dem
    {1, FIXUP_TYPE_PARTICLE, 0xE55CD33A, EITHER},      // 이가
    {4, FIXUP_TYPE_ARTICLE, 0xE7DD7DAA, EITHER},       // il
    {ANY, FIXUP_TYPE_PLURAL, 0xE87B47C7, WORD_END},    // " and the quoted text
    {ANY, FIXUP_TYPE_BREAK, 0xE87B47E7, EITHER},       // b
    {1, FIXUP_TYPE_PARTICLE, 0xF29C088E, EITHER},      // 을를
    {ANY, FIXUP_TYPE_PLURAL, 0xF327AD12, WORD_END},    // pl:" and the quoted text
    {2, FIXUP_TYPE_PLURAL, 0xF86832CC, WORD_END},      // x
};

constexpr bool Sorted() {
    for (unsigned i = 1; i < TEXT_FIXUP_RULES; ++i) {
        if (s_rules[i - 1].fixup > s_rules[i].fixup)
            return false;
    }
    return true;
}
static_assert(Sorted(), "the lookup bisects on fixup");

bool Fits(uint32_t a, uint32_t b, uint32_t any) { return a == b || a == any || b == any; }

}  // namespace

const TextFixupRule* TextFixupFindRule(uint32_t hash, uint32_t language, uint32_t position) {
    unsigned lo = 0, hi = TEXT_FIXUP_RULES;
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (s_rules[mid].fixup < hash)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (unsigned i = lo; i < TEXT_FIXUP_RULES && s_rules[i].fixup == hash; ++i) {
        const TextFixupRule& rule = s_rules[i];
        if (Fits(rule.language, language, FIXUP_LANGUAGE_ANY) &&
            Fits(rule.position, position, FIXUP_POSITION_ANY))
            return &rule;
    }
    return nullptr;
}
