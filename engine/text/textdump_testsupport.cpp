// The coded-string reader of the tests: an independent walk over the words
// (it shares nothing with the parser it checks), producing the notation of
// textdumptest.h.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/text/text.h"
#include "engine/text/textdumptest.h"

namespace {

// Walks a coded string once from front to back with the cursor p, each reader leaving p just past
// what it consumed. String splits the words into items, Segment and Literal render one item each,
// and Segment calls String again for nested parameters. The flag bad is never cleared once set, so
// callers test it before they read on.
struct TextInspector {
    const char16_t* p;
    bool bad = false;

    bool IsValue(char16_t w) const { return (w & 0x7FFF) >= WORD_VALUE_BASE; }

    uint64_t Value() {
        uint64_t value = 0;
        for (;; ++p) {
            const char16_t w = *p;
            if (!IsValue(w)) {
                bad = true;
                return 0;
            }
            // Digits come most significant first: 0x8103 0x0AA0 gives 3, then 3 * 32512 + 2464 =
            // 100000.
            value = value * WORD_VALUE_RADIX + ((w & 0x7FFF) - WORD_VALUE_BASE);
            if (!(w & WORD_BIT_MORE)) {
                ++p;
                return value;
            }
        }
    }

    std::string Literal() {
        std::string out = "\"";
        for (; *p >= STRING_CHAR_FIRST; ++p) {
            char16_t c = *p;
            // A backslash is dropped only when a character follows, so an escape can't carry the
            // cursor over a terminator.
            if (c == u'\\' && p[1] >= STRING_CHAR_FIRST)
                c = *++p;
            if (c < 0x80) {
                out += char(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04X", unsigned(c));
                out += hex;
            }
        }
        if (*p != TERM_INTERMEDIATE)
            bad = true;
        else
            ++p;
        return out + "\"";
    }

    std::string Segment() {
        std::string out = std::to_string(Value());
        if (bad)
            return out;
        // Parameter markers lack the more bit, so a word with it here starts the key, which is
        // read past and not printed.
        if (*p & WORD_BIT_MORE)
            Value();  // the string key
        bool first = true;
        // bad is tested first because a failed nested String may have left p beyond the final
        // terminator.
        while (!bad && *p > WORD_VALUE_BASE && *p <= WORD_VALUE_BASE + TEXT_PARAM_ID3) {
            const uint32_t kind = *p++ - WORD_VALUE_BASE;
            out += first ? "(" : ", ";
            first = false;
            if (kind >= TEXT_PARAM_STR1 && kind <= TEXT_PARAM_STR3) {
                out += Literal();
            } else if (kind >= TEXT_PARAM_CODED1 && kind <= TEXT_PARAM_CODED3) {
                // The nested call consumes the intermediate terminator itself.
                out += "[" + String(TERM_INTERMEDIATE) + "]";
            } else {
                out += std::to_string(Value());
            }
        }
        return first ? out : out + ")";
    }

    // Items up to `end`, which is consumed.
    std::string String(char16_t end) {
        std::string out;
        bool literal = !IsValue(*p) && *p >= STRING_CHAR_FIRST;
        for (;;) {
            if (bad)
                return out;
            out += literal ? Literal() : Segment();
            if (bad)
                return out;
            // The word is consumed before it is judged, so a final terminator inside a nested
            // string sets bad with p already past it.
            const char16_t w = *p++;
            if (w == end)
                return out;
            if (w != CONCAT_CODED && w != CONCAT_LITERAL) {
                bad = true;
                return out;
            }
            literal = w == CONCAT_LITERAL;
            out += " + ";
        }
    }
};

}  // namespace

std::string TextInspect(const char16_t* coded) {
    if (!coded || !*coded)
        return "<invalid>";
    TextInspector reader{coded};
    std::string out = reader.String(TERM_FINAL);
    // Text gathered before a fault is discarded.
    return reader.bad ? "<invalid>" : out;
}
