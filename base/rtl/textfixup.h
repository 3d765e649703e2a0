// Text fix-up rules: the constant table of the bracketed tags ("[sep]",
// "[plur]", "[the]", ...) that the language fix-ups of coded text rewrite,
// and the lookup into it.
//
// A rule is keyed by the StrHashI of the tag's name (a quoted tag's name
// runs through its opening double quote), so names compare without regard
// to ASCII case and some rows are known only by their hash. A rule applies
// to one text language or to any (FIXUP_LANGUAGE_ANY), and to tags that end
// a word, start one, or either (FIXUP_POSITION_ANY). One name can have
// several rules (the plural "s" in four languages, "n" as a German plural
// and as a marker); they stand together in table order.
//
// The table is sorted by hash as unsigned 32-bit values and never changes.
// TextFixupFindRule bisects to the first row of the hash, then returns the
// first row of its run whose language and position fit, either side's
// wildcard fitting anything; at most four rows share a hash. It allocates
// nothing, takes no lock and may run on any thread. Callers that find no
// rule for the text language try language 0 (English) once more.
#pragma once

#include <cstdint>

struct TextFixupRule {
    uint32_t language;  // a text language 0 to 5, or FIXUP_LANGUAGE_ANY
    uint32_t type;      // FIXUP_TYPE_*
    uint32_t fixup;     // StrHashI of the tag name: the key
    uint32_t position;  // FIXUP_POSITION_*
};

enum : uint32_t {
    FIXUP_LANGUAGE_ANY = 18,
};

enum : uint32_t {
    FIXUP_POSITION_WORD_END = 0,    // the tag directly follows word characters
    FIXUP_POSITION_WORD_START = 1,  // it does not: start of text, after a space or markup
    FIXUP_POSITION_ANY = 2,
};

enum : uint32_t {
    FIXUP_TYPE_BREAK,     // writes nothing; ends the searches for markers
    FIXUP_TYPE_ESCAPE,    // brackets, the null escape and the digit separator
    FIXUP_TYPE_FEMALE,    // quoted replacement of the word before it
    FIXUP_TYPE_PLURAL,    // plural endings and quoted plural forms
    FIXUP_TYPE_MARKER,    // markers the other fix-ups look for; writes nothing
    FIXUP_TYPE_ARTICLE,   // articles, chosen by the language's handler
    FIXUP_TYPE_PARTICLE,  // Korean particles, chosen by the word before them
    FIXUP_TYPES
};

// The name hash of "sep", the escape that writes the digit separator.
inline constexpr uint32_t FIXUP_ESCAPE_AUTO_DIGIT_SEPARATOR = 0x782D2CF2;

inline constexpr unsigned TEXT_FIXUP_RULES = 59;

// The first rule of the table for the hash that fits language and position,
// or null. The row stays valid for the life of the process.
const TextFixupRule* TextFixupFindRule(uint32_t hash, uint32_t language, uint32_t position);
