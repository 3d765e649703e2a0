// Name and e-mail checks (see textname.h).
//
// A name check copies the name character by character. Each character has
// a class (the bits below); the mode decides from it and from the class of
// the character before whether it stays, is refused (a foreign character)
// or is misplaced (a capital inside a word, a double space); both become
// '#'. Digits and spaces are reported by their own bits where the rules
// forbid them. At the end the length rules and the mode's end rules add
// their bits, and a name longer than its maximum (or than the destination)
// is cut there, the characters past the maximum shown as '#'.
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/services/charclass.h"
#include "engine/text/textname.h"

namespace {

// Classify gives a character exactly one of these. They are separate bits so that Decide can test
// the previous class against a mask of allowed ones, and CheckName can collect the classes it has
// seen in one word.
enum : unsigned {
    CLASS_OTHER = 1,
    CLASS_SPACE = 2,
    CLASS_LOWER = 4,
    CLASS_UPPER = 8,
    CLASS_DIGIT = 16,
    CLASS_HANGUL = 32,
    CLASS_IDEOGRAPH = 64,
    CLASS_KANA = 128,
    CLASS_MIDDLE_DOT = 256,
    CLASS_PROLONGED = 512,
};

// Indexed by name mode, built from the NAME_RULE_FLAG bits. 0x77 is everything but two words;
// 0x3B, English, asks for two words and so leaves out the ban on spaces; 0x17, Korean, allows both
// digits and spaces.
constexpr uint32_t s_rules[NAME_MODES] = {0x77, 0x77, 0x3B, 0x77, 0x17};
// Neither native characters nor two words are required, but digits and spaces are forbidden in
// every mode.
constexpr uint32_t GUILD_TAG_RULES = 0x73;
// By mode: CHS, CHT, English, JPN, KOR.
constexpr unsigned s_nameMin[NAME_MODES] = {4, 3, 3, 4, 3};
constexpr unsigned s_nameMax[NAME_MODES] = {16, 16, 19, 16, 19};
constexpr unsigned s_guildMax[NAME_MODES] = {16, 16, 31, 16, 31};

// The middle dot and the prolonged mark lie just past the kana range, which ends at 0x30FA, and
// get classes of their own because Decide restricts where they may stand. What matches no range,
// an accented Latin letter for instance, is CLASS_OTHER, which every mode refuses.
unsigned Classify(char16_t c) {
    if (c == u' ')
        return CLASS_SPACE;
    if (c >= u'a' && c <= u'z')
        return CLASS_LOWER;
    if (c >= u'A' && c <= u'Z')
        return CLASS_UPPER;
    if (c >= u'0' && c <= u'9')
        return CLASS_DIGIT;
    if (c >= 0xAC00 && c <= 0xD7A3)
        return CLASS_HANGUL;
    if (c >= CHAR_CJK_FIRST && c <= CHAR_CJK_LAST)
        return CLASS_IDEOGRAPH;
    if (c == 0x30FB)
        return CLASS_MIDDLE_DOT;
    if (c == 0x30FC)
        return CLASS_PROLONGED;
    if ((c >= 0x3041 && c <= 0x3094) || (c >= 0x30A1 && c <= 0x30FA))
        return CLASS_KANA;
    return CLASS_OTHER;
}

struct Verdict {
    bool keep;
    uint32_t flag;  // reported when not kept
};

// Whether a character of class `cls` may stand after class `prev` in `mode`.
Verdict Decide(unsigned mode, uint32_t rules, uint32_t options, char16_t c, unsigned cls,
               unsigned prev) {
    const bool relaxed = options & NAME_OPTION_RELAXED_CAPITALS;
    const Verdict foreign{false, NAME_RULE_FLAG_NO_FOREIGN_CHARS};
    // Keeps the character only if the previous class is in the mask. A misplaced character is
    // reported with the same bit as a foreign one.
    auto after = [&](unsigned allowed) { return Verdict{(prev & allowed) != 0, foreign.flag}; };
    // A verdict for refused digits; the modes that accept a digit return their own. It only picks
    // the bit to report.
    const Verdict digit{false, (mode == NAME_MODE_ENGLISH || (rules & NAME_RULE_FLAG_NO_DIGITS))
                                   ? NAME_RULE_FLAG_NO_DIGITS
                                   : NAME_RULE_FLAG_NO_FOREIGN_CHARS};
    const Verdict space{false, (rules & NAME_RULE_FLAG_NO_SPACES) ? NAME_RULE_FLAG_NO_SPACES
                                                                  : NAME_RULE_FLAG_NO_FOREIGN_CHARS};
    switch (mode) {
    case NAME_MODE_ENGLISH:
        switch (cls) {
        case CLASS_SPACE:
            if (rules & NAME_RULE_FLAG_NO_SPACES)
                return space;
            // A single space may follow anything but a space. The start of a strict name counts as
            // a space, so a leading one is refused too.
            return after(~unsigned(CLASS_SPACE));
        case CLASS_UPPER:
            // In strict mode a capital needs a word start or a CLASS_OTHER character before it:
            // "McDonald" becomes "Mc#onald". The "o" stays because the refused "D" still counts as
            // a capital before it.
            return relaxed ? Verdict{true, 0} : after(CLASS_OTHER | CLASS_SPACE);
        case CLASS_LOWER:
            // A space is not in the mask, so a word cannot begin in lower case: "bob" becomes
            // "#ob".
            return after(CLASS_OTHER | CLASS_LOWER | CLASS_UPPER);
        case CLASS_DIGIT:
            return digit;
        default:
            return foreign;
        }
    case NAME_MODE_KOR:
        switch (cls) {
        case CLASS_HANGUL:
            return {true, 0};
        case CLASS_UPPER:
            // A digit is in neither mask, so a capital directly after a digit is refused even with
            // relaxed capitals, while a lower-case letter there is kept.
            return after(relaxed ? CLASS_OTHER | CLASS_SPACE | CLASS_LOWER | CLASS_UPPER |
                                       CLASS_HANGUL
                                 : CLASS_OTHER | CLASS_SPACE);
        case CLASS_LOWER:
            return after(CLASS_OTHER | CLASS_LOWER | CLASS_UPPER | CLASS_DIGIT | CLASS_HANGUL);
        case CLASS_DIGIT:
            // Korean is the one mode that can keep digits: its name rules lack the digit ban, the
            // guild tag rules have it.
            return (rules & NAME_RULE_FLAG_NO_DIGITS) ? digit : Verdict{true, 0};
        case CLASS_SPACE:
            if (rules & NAME_RULE_FLAG_NO_SPACES)
                return space;
            return after(~unsigned(CLASS_SPACE));
        default:
            return foreign;
        }
    case NAME_MODE_CHS:
    case NAME_MODE_CHT:
    case NAME_MODE_JPN: {
        const bool jpn = mode == NAME_MODE_JPN;
        const unsigned script = jpn ? CLASS_IDEOGRAPH | CLASS_KANA : CLASS_IDEOGRAPH;
        switch (cls) {
        case CLASS_IDEOGRAPH: {
            // Being an ideograph is not enough; it must belong to the character set of the mode,
            // or it is refused as foreign.
            unsigned bit = mode == NAME_MODE_CHS ? CHAR_CJK_GB2312
                           : mode == NAME_MODE_CHT ? CHAR_CJK_BIG5
                                                   : CHAR_CJK_JIS_LEVEL1;
            return {(CharGetCjkClass(c) & bit) != 0, foreign.flag};
        }
        case CLASS_KANA:
            return jpn ? Verdict{true, 0} : foreign;
        case CLASS_MIDDLE_DOT:
            // The dot joins words, so it needs a letter, digit, ideograph or kana before it: it
            // cannot come first or follow another dot. CheckName refuses it at the end of a name.
            return jpn ? after(CLASS_LOWER | CLASS_UPPER | CLASS_DIGIT | script) : foreign;
        case CLASS_PROLONGED:
            // The mark lengthens the sound before it, so it must follow kana or an ideograph; a
            // second mark in a row is refused.
            return jpn ? after(script) : foreign;
        case CLASS_UPPER:
            // Without relaxed capitals a Latin capital cannot directly follow an ideograph or
            // kana; a lower-case letter can.
            return after(relaxed ? CLASS_OTHER | CLASS_SPACE | CLASS_LOWER | CLASS_UPPER | script
                                 : CLASS_OTHER | CLASS_SPACE);
        case CLASS_LOWER:
            return after(CLASS_OTHER | CLASS_LOWER | CLASS_UPPER | script);
        case CLASS_DIGIT:
            return digit;
        case CLASS_SPACE:
            return space;
        default:
            return foreign;
        }
    }
    default:
        ASSERT_SWITCH(mode);
    }
    return foreign;
}

// Towards the length: two for ideographs (and kana in Japanese) in the
// modes that write them. Towards what is left (vacant): two for every
// ideograph and kana, and in Japanese for the middle dot and the
// prolonged mark.
unsigned Weight(unsigned mode, unsigned cls, bool vacant) {
    // Comes before the mode test so that an ideograph typed into an English name, though refused
    // and one towards the length, still takes two from the vacant count.
    if (vacant && (cls == CLASS_IDEOGRAPH || cls == CLASS_KANA))
        return 2;
    if (mode == NAME_MODE_ENGLISH || mode == NAME_MODE_KOR)
        return 1;
    if (cls == CLASS_IDEOGRAPH || (mode == NAME_MODE_JPN && cls == CLASS_KANA))
        return 2;
    if (vacant && mode == NAME_MODE_JPN && (cls == CLASS_MIDDLE_DOT || cls == CLASS_PROLONGED))
        return 2;
    return 1;
}

// Makes one pass over the whole source to judge, copy and count, then applies the length and end
// rules, then masks what exceeds the maximum. dest is always terminated, and both outputs are
// always written. Minimum and maximum are in Weight units, not in characters.
void CheckName(char16_t* dest, const char16_t* source, size_t cchMaxDst, unsigned mode,
               uint32_t rules, unsigned minimum, unsigned maximum, uint32_t options,
               uint32_t* failed, uint32_t* vacant) {
    ASSERT(dest && source && failed && vacant);
    ASSERT(cchMaxDst > 1 && maximum > 1);
    ASSERT(mode < NAME_MODES);
    const bool english = mode == NAME_MODE_ENGLISH;
    const bool one = options & NAME_OPTION_IDEOGRAPH_ONE;
    uint32_t flags = 0;
    // The start acts like a preceding space, so strict names must open with a capital. Relaxed
    // names start after "other", which lets a lower-case letter come first as well.
    unsigned prev = (options & NAME_OPTION_RELAXED_CAPITALS) ? CLASS_OTHER : CLASS_SPACE;
    unsigned length = 0, used = 0;
    unsigned seen = 0;  // classes of the characters kept
    size_t n = 0;       // characters of the source
    // Runs to the end of the source even when dest is full, so the flags and counts describe all
    // that was typed.
    for (; source[n]; ++n) {
        char16_t c = source[n];
        unsigned cls = Classify(c);
        Verdict v = Decide(mode, rules, options, c, cls, prev);
        if (!v.keep)
            flags |= v.flag;
        else
            seen |= cls;
        // Leaves the last element of dest for the terminator.
        if (n < cchMaxDst - 1)
            dest[n] = v.keep ? c : u'#';
        unsigned w = Weight(mode, cls, false);
        length += one ? 1 : w;
        // Ignores the one-per-ideograph option: a tag of two ideographs has length 2 but uses 4,
        // so with a maximum of 4 nothing is vacant. The result is held at 0 once used passes the
        // maximum, since the unsigned difference would wrap.
        used += Weight(mode, cls, true);
        // A digit in an English name counts as "other" for the next one.
        prev = english && cls == CLASS_DIGIT ? CLASS_OTHER : cls;
    }
    size_t end = n < cchMaxDst - 1 ? n : cchMaxDst - 1;
    dest[end] = 0;
    // Text that does not fit dest is reported as too long even when it is within the maximum.
    if (n > cchMaxDst - 1)
        flags |= NAME_RULE_FLAG_MAXIMUM_CHARS;
    // Refused characters count towards the length too, so this bit speaks of what was typed, not
    // of what was kept.
    if (length < minimum)
        flags |= NAME_RULE_FLAG_MINIMUM_CHARS;
    // An empty name gets this bit whatever the rules say, on top of the minimum bit. The branch
    // also protects source[n - 1] below, which needs at least one character.
    if (!n) {
        flags |= english ? NAME_RULE_FLAG_TWO_WORDS : NAME_RULE_FLAG_NATIVE_CHARS;
    } else {
        if (length > maximum)
            flags |= NAME_RULE_FLAG_MAXIMUM_CHARS;
        bool hasSpace = false;
        for (size_t i = 0; i < n; ++i)
            hasSpace |= source[i] == u' ';
        char16_t last = source[n - 1];
        bool trailingSpace = last == u' ' && !(rules & NAME_RULE_FLAG_NO_SPACES);
        // Decide cannot know that a space is the last character, so it kept this one. "Bob "
        // becomes "Bob#" with the foreign bit. The test against end avoids writing to a position
        // that was cut off; where spaces are forbidden, the character is '#' already.
        if ((english || mode == NAME_MODE_KOR) && trailingSpace && n - 1 < end) {
            dest[n - 1] = u'#';
            flags |= NAME_RULE_FLAG_NO_FOREIGN_CHARS;
        }
        // Any space in the source satisfies this, even a refused one, so "Bob " does not get the
        // two-word bit as well.
        if (english && !(rules & NAME_RULE_FLAG_NO_SPACES) && !hasSpace &&
            !(options & NAME_OPTION_ONE_WORD))
            flags |= NAME_RULE_FLAG_TWO_WORDS;
        // Only kept characters are in seen, so a refused one never counts as native. The Chinese
        // and Japanese tests below work the same way.
        if (mode == NAME_MODE_KOR && (rules & NAME_RULE_FLAG_NATIVE_CHARS) &&
            !(seen & CLASS_HANGUL))
            flags |= NAME_RULE_FLAG_NATIVE_CHARS;
        if ((mode == NAME_MODE_CHS || mode == NAME_MODE_CHT) &&
            (rules & NAME_RULE_FLAG_NATIVE_CHARS) && !(seen & CLASS_IDEOGRAPH))
            flags |= NAME_RULE_FLAG_NATIVE_CHARS;
        if (mode == NAME_MODE_JPN) {
            // A middle dot has to stand between two parts, so one at the end is refused here
            // although Decide accepted it.
            if ((last == u' ' || last == 0x30FB) && n - 1 < end) {
                dest[n - 1] = u'#';
                flags |= NAME_RULE_FLAG_NO_FOREIGN_CHARS;
            }
            if ((rules & NAME_RULE_FLAG_NATIVE_CHARS) &&
                !(seen & (CLASS_IDEOGRAPH | CLASS_KANA)))
                flags |= NAME_RULE_FLAG_NATIVE_CHARS;
        }
    }
    // Adds up the same weights as the length did. Nine ideographs in a Chinese name of at most 16
    // reach 18 at the ninth, which becomes '#'. When only dest was too small, the sum may stay
    // within the maximum and nothing is masked.
    if (flags & NAME_RULE_FLAG_MAXIMUM_CHARS) {
        unsigned acc = 0;
        for (size_t i = 0; i < end; ++i) {
            acc += one ? 1 : Weight(mode, Classify(source[i]), false);
            if (acc > maximum)
                dest[i] = u'#';
        }
    }
    *failed = flags;
    *vacant = used < maximum ? maximum - used : 0;
}

}  // namespace

uint32_t GmNameGetRules(unsigned mode) {
    return mode < NAME_MODES ? s_rules[mode] : 0;
}

// The mode is ignored: one rule set serves all tags.
uint32_t GmGuildTagGetRules(unsigned) {
    return GUILD_TAG_RULES;
}

// An unknown mode gives 0 for both limits; CheckName asserts on such a maximum, so the mode must
// be valid before a name is checked.
void GmNameGetLengths(unsigned mode, unsigned* minimum, unsigned* maximum) {
    ASSERT(minimum && maximum);
    *minimum = mode < NAME_MODES ? s_nameMin[mode] : 0;
    *maximum = mode < NAME_MODES ? s_nameMax[mode] : 0;
}

// The minimum is that of character names; only the English and Korean maxima differ, 31 instead of
// 19.
void GmGuildNameGetLengths(unsigned mode, unsigned* minimum, unsigned* maximum) {
    ASSERT(minimum && maximum);
    *minimum = mode < NAME_MODES ? s_nameMin[mode] : 0;
    *maximum = mode < NAME_MODES ? s_guildMax[mode] : 0;
}

void GmGuildTagGetLengths(unsigned mode, unsigned* minimum, unsigned* maximum) {
    ASSERT(minimum && maximum);
    *minimum = mode < NAME_MODES ? 2 : 0;
    *maximum = mode < NAME_MODES ? 4 : 0;
}

void GmNameValidate(char16_t* dest, const char16_t* source, size_t cchMaxDst, unsigned mode,
                    uint32_t* failedRuleFlags, uint32_t* vacantEnglishCount) {
    unsigned minimum, maximum;
    GmNameGetLengths(mode, &minimum, &maximum);
    CheckName(dest, source, cchMaxDst, mode, GmNameGetRules(mode), minimum, maximum, 0,
              failedRuleFlags, vacantEnglishCount);
}

// Uses the character name rules unchanged, so an English guild name needs two words as well.
void GmGuildNameValidate(char16_t* dest, const char16_t* source, size_t cchMaxDst, unsigned mode,
                         uint32_t* failedRuleFlags, uint32_t* vacantEnglishCount) {
    unsigned minimum, maximum;
    GmGuildNameGetLengths(mode, &minimum, &maximum);
    CheckName(dest, source, cchMaxDst, mode, GmNameGetRules(mode), minimum, maximum, 0,
              failedRuleFlags, vacantEnglishCount);
}

// The relaxed options let "AB" and "ab" both pass in English, each with length 2 and 2 vacant. An
// ideograph counts as one, so four of them fit.
void GmGuildTagValidate(char16_t* dest, const char16_t* source, size_t cchMaxDst, unsigned mode,
                        uint32_t* failedRuleFlags, uint32_t* vacantEnglishCount) {
    unsigned minimum, maximum;
    GmGuildTagGetLengths(mode, &minimum, &maximum);
    CheckName(dest, source, cchMaxDst, mode, GmGuildTagGetRules(mode), minimum, maximum,
              NAME_OPTION_RELAXED_CAPITALS | NAME_OPTION_IDEOGRAPH_ONE, failedRuleFlags,
              vacantEnglishCount);
}

// Returns a static array that the caller must not free or change. The region's default mode comes
// first, English last.
const unsigned* GmRegionGetNameModes(unsigned region, unsigned* count) {
    ASSERT(count);
    static const unsigned s_english[] = {NAME_MODE_ENGLISH};
    static const unsigned s_kor[] = {NAME_MODE_KOR, NAME_MODE_ENGLISH};
    static const unsigned s_cht[] = {NAME_MODE_CHT, NAME_MODE_ENGLISH};
    static const unsigned s_jpn[] = {NAME_MODE_JPN, NAME_MODE_ENGLISH};
    static const unsigned s_chs[] = {NAME_MODE_CHS, NAME_MODE_ENGLISH};
    static const unsigned* const s_modes[7] = {s_english, s_kor, s_english, s_cht,
                                               s_jpn,     s_chs, s_chs};
    // The count is worked out apart from the arrays: regions 0 and 2 have one mode, the rest two.
    // It must change together with s_modes, or callers read past an array.
    unsigned r = region > 6 ? 0 : region;
    *count = r == 0 || r == 2 ? 1 : 2;
    return s_modes[r];
}

// Returns a pointer to a single table element, so only index 0 may be read; the form matches
// GmRegionGetNameModes so that callers can use either.
const unsigned* GmRegionGetDefaultNameModes(unsigned region, unsigned* count) {
    ASSERT(count);
    static const unsigned s_defaults[7] = {NAME_MODE_ENGLISH, NAME_MODE_KOR, NAME_MODE_ENGLISH,
                                           NAME_MODE_CHT,     NAME_MODE_JPN, NAME_MODE_CHS,
                                           NAME_MODE_CHS};
    *count = 1;
    return &s_defaults[region > 6 ? 0 : region];
}

// Rewrites the text in place: "  jOHN   smith " becomes "John Smith". The write position never
// overtakes the read position, because a written space replaces at least one skipped one.
uint32_t GmNameNormalize(char16_t* name) {
    ASSERT(name);
    auto white = [](char16_t c) { return c == u' ' || (c >= 9 && c <= 13); };
    size_t out = 0, letters = 0;
    bool wordStart = true, pendingSpace = false;
    for (const char16_t* p = name; *p; ++p) {
        char16_t c = *p;
        if (white(c)) {
            // A space is only noted here and written before the next word, so trailing ones
            // vanish; with nothing written yet, leading ones are dropped too.
            pendingSpace = out != 0;
            wordStart = true;
            continue;
        }
        if (pendingSpace)
            name[out++] = u' ';
        pendingSpace = false;
        name[out++] = wordStart ? CharToUpperAscii(c) : CharToLowerAscii(c);
        wordStart = false;
        ++letters;
    }
    name[out] = 0;
    // Counts every non-space character, digits included: "a" becomes "A" and still returns the
    // incomplete code.
    return letters < 2 ? uint32_t(TEXT_CHECK_INCOMPLETE) : 0u;
}

// Capitals are refused, which is why GmEmailValidate lowers the text first.
bool ValidateEmailChar(char16_t c, uint32_t options) {
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    switch (c) {
    case u'+': case u'-': case u'.': case u'@': case u'_':
        return true;
    case u';': case u'\\':
        return (options & 4) != 0;
    default:
        return false;
    }
}

bool GmValidateEmailChar(char16_t c, uint32_t options) {
    return ValidateEmailChar(c, options);
}

uint32_t GmEmailCheck(char16_t* dest, const char16_t* source, size_t destSize, uint32_t options) {
    ASSERT(dest && source && destSize);
    const char16_t literals[2] = {u'@', u'.'};
    const unsigned literalCount = (options & 2) ? 1 : 2;
    unsigned matched = 0;
    uint32_t code = 0;
    char16_t prev = 0;
    for (size_t i = 0; i < destSize; ++i) {
        char16_t c = source[i];
        dest[i] = c;
        // A missing literal outranks a bad character: the code is then incomplete, though the '#'
        // marks stay in dest.
        if (!c)
            return matched < literalCount ? TEXT_CHECK_INCOMPLETE : code;
        // With option 4 a backslash is matched as '@' but copied as typed.
        char16_t pattern = (options & 4) && c == u'\\' ? u'@' : c;
        bool afterAt = matched >= 1;
        bool literal = matched < literalCount && pattern == literals[matched];
        if (literal) {
            ++matched;
            if (pattern == u'@' && i == 0)
                code = TEXT_CHECK_INCOMPLETE;
        }
        bool alnum = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                     (c >= u'0' && c <= u'9');
        // Bad are: a character outside the allowed set, a last one that is no letter or digit, a
        // '+' after the '@', a second '@', and a dot or '@' right after another. "a@.b" becomes
        // "a@#b". Reading source[i + 1] stays within the text because c is not the terminator.
        bool bad = !ValidateEmailChar(c, options) || (!source[i + 1] && !alnum) ||
                   (c == u'+' && afterAt) || (pattern == u'@' && !literal) ||
                   ((pattern == u'.' || pattern == u'@') && (prev == u'.' || prev == u'@'));
        if (bad) {
            code = TEXT_CHECK_BAD_CHAR;
            dest[i] = u'#';
        }
        prev = pattern;
    }
    // Reached only when the first destSize characters hold no terminator. The last copied
    // character gives way to one, and this code replaces any found before.
    dest[destSize - 1] = 0;
    return TEXT_CHECK_TOO_LONG;
}

// Checks a lower-case copy, so capitals are accepted and dest receives the address in lower case.
uint32_t GmEmailValidate(char16_t* dest, const char16_t* source, size_t destSize,
                         uint32_t options) {
    ASSERT(source);
    std::u16string lower;
    for (const char16_t* p = source; *p; ++p)
        lower += CharToLowerAscii(*p);
    return GmEmailCheck(dest, lower.c_str(), destSize, options);
}

bool GmPasswordIsValid(const char16_t* password) {
    ASSERT(password);
    size_t n = 0;
    // Stops at the seventh character, since seven are enough to pass; the rest of a long password
    // is not read.
    while (password[n] && n <= 6)
        ++n;
    return n > 6;
}
