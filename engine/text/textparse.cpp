// The coded-string parser: validation of the word structure, the gate for
// strings from outside, and the fault dump.
//
// The parser walks one loop with a nesting depth instead of recursing: a
// nested string always returns to the parameters of the segment that
// opened it, so the depth is all the state a nested string needs, and a
// string from a server nested thousands deep costs no stack. Every state
// stops at the first zero word (a zero is never a character or a value
// word), so a parse never reads past a string's terminator, and never past
// term.
//
// The fault dump writes the parsed words to the log for the program's own
// broken strings. A segment's string key is the secret with which its
// text is enciphered in the string files, so the dump never writes a key:
// the keys the parse passed are masked, and past the fault, where the
// structure is unknown, every multi-word value is masked as if it were one.
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/text/textpriv.h"

namespace {

struct Span {
    const char16_t* begin;
    const char16_t* end;
};

// Clears the context's parse record however the parse ends (a strict
// fault asserts, and tests' assertions throw).
class CDebugScope {
public:
    CDebugScope(TextContext* context, const char16_t* start, const char16_t* term)
        : m_context(context) {
        ASSERT(!context->parserDebugDataStart && !context->parserDebugDataTerm);
        context->parserDebugDataStart = start;
        context->parserDebugDataTerm = term;
    }
    ~CDebugScope() {
        m_context->parserDebugDataStart = nullptr;
        m_context->parserDebugDataTerm = nullptr;
    }

private:
    TextContext* m_context;
};

// Writes words [start, term) eight to a line; words inside `masked` and,
// from `reached` on, runs of WORD_BIT_MORE words with their last word are
// written as "xxxx".
void DumpWords(const char16_t* start, const char16_t* term, const std::vector<Span>& masked,
               const char16_t* reached) {
    char line[8 * 5 + 1];
    unsigned used = 0;
    bool inRun = false;  // past `reached`: inside a multi-word value
    for (const char16_t* p = start; p < term; ++p) {
        bool mask = false;
        for (const Span& span : masked)
            mask |= p >= span.begin && p < span.end;
        if (p >= reached) {
            bool more = (*p & WORD_BIT_MORE) != 0;
            mask |= more || inRun;
            inRun = more;
        }
        if (mask)
            StrCopyA(line + used, "xxxx ", sizeof line - used);
        else
            StrPrintfA(line + used, sizeof line - used, "%04x ", unsigned(*p));
        used += 5;
        if (used == 40 || p + 1 == term) {
            LogMsg(2, "%s", line);
            used = 0;
        }
    }
    LogMsg(2, "");
}

void FaultDump(const TextContext* context, const std::vector<Span>& keys,
               const char16_t* reached) {
    LogMsg(2, "Text parser data string:");
    DumpWords(context->parserDebugDataStart, context->parserDebugDataTerm, keys, reached);
    if (const char16_t* text = context->substituteText) {
        LogMsg(2, "Text parser substitute string %u:", context->substituteTextId);
        const char16_t* end = text;
        while (*end && end - text < ptrdiff_t(TEXT_CODED_MAX_WORDS))
            ++end;
        // Display text carries no keys.
        DumpWords(text, end, {}, end);
    }
}

class CWalk {
public:
    CWalk(const char16_t* start, const char16_t* term, unsigned maxDepth)
        : m_p(start), m_term(term), m_maxDepth(maxDepth) {}

    const char16_t* Run(TextParseVisitor* visitor, std::vector<Span>* keys);
    const char16_t* Position() const { return m_p; }
    const char* Fault() const { return m_fault; }

private:
    bool Read(char16_t* w) {
        if (m_p >= m_term)
            return Fail("runs past its end");
        *w = *m_p++;
        return true;
    }
    bool Fail(const char* why) {
        m_fault = why;
        return false;
    }
    // A value whose first word is w (already read).
    bool Value(char16_t w) {
        for (;;) {
            if (!TextIsValueWord(w))
                return Fail("a value word is below 0x100");
            if (!(w & WORD_BIT_MORE))
                return true;
            if (!Read(&w))
                return false;
        }
    }
    bool Literal() {
        for (char16_t w;;) {
            if (!Read(&w))
                return false;
            if (w == TERM_INTERMEDIATE)
                return true;
            if (w < STRING_CHAR_FIRST)
                return Fail("a literal run holds a word below 10");
        }
    }

    const char16_t* m_p;
    const char16_t* m_term;
    unsigned m_maxDepth;
    const char* m_fault = nullptr;
};

const char16_t* CWalk::Run(TextParseVisitor* visitor, std::vector<Span>* keys) {
    unsigned depth = 0;  // nested strings open
    bool params = false;  // reading a segment's parameters, else an item
    char16_t w;
    if (!Read(&w))
        return nullptr;
    for (;;) {
        if (params) {
            if (!Read(&w))
                return nullptr;
            if (w <= CONCAT_LITERAL) {
                params = false;  // w ends the segment: continue as an item
            } else if (IsParamSegment(w)) {
                if (++depth > m_maxDepth) {
                    Fail("nested deeper than the limit");
                    return nullptr;
                }
                params = false;
                if (!Read(&w))
                    return nullptr;
            } else if (IsParamLiteral(w)) {
                if (!Literal())
                    return nullptr;
            } else if (IsParamNumeric(w)) {
                const char16_t* marker = m_p - 1;
                if (!Read(&w) || !Value(w))
                    return nullptr;
                if (visitor)
                    visitor->OnNumeric(marker, m_p);
            } else {
                Fail("an unknown word where a parameter may begin");
                return nullptr;
            }
            continue;
        }
        // An item whose first word is w.
        if (w == TERM_INTERMEDIATE) {
            if (m_p == m_term) {
                Fail("ends on an intermediate terminator");
                return nullptr;
            }
            if (!depth)
                return m_p;
            --depth;
            params = true;  // back to the parameters of the enclosing segment
            continue;
        }
        if (w == TERM_FINAL) {
            if (depth) {
                Fail("a nested string ends with the final terminator");
                return nullptr;
            }
            if (m_p != m_term) {
                Fail("the final terminator is not the last word");
                return nullptr;
            }
            return m_p;
        }
        if (w == CONCAT_LITERAL) {
            if (!Literal() || !Read(&w))
                return nullptr;
            continue;
        }
        if (w == CONCAT_CODED && !Read(&w))
            return nullptr;
        if (!Value(w))
            return nullptr;  // the text id
        if (m_p < m_term && (*m_p & WORD_BIT_MORE)) {
            const char16_t* key = m_p;
            if (!Read(&w) || !Value(w))
                return nullptr;
            if (keys)
                keys->push_back({key, m_p});
            if (visitor)
                visitor->OnKey(key, m_p);
        }
        params = true;
    }
}

}  // namespace

const char16_t* TextParse(const char16_t* start, const char16_t* term, bool strict,
                          TextParseVisitor* visitor, const char** fault, unsigned maxDepth) {
    ASSERT(start && term >= start);
    TextContext* context = TextContextGet();
    CDebugScope scope(context, start, term);
    CWalk walk(start, term, maxDepth);
    std::vector<Span> keys;
    const char16_t* end = walk.Run(visitor, strict ? &keys : nullptr);
    if (fault)
        *fault = walk.Fault();
    if (end)
        return end;
    if (strict) {
        FaultDump(context, keys, walk.Position());
        ErrAssert(walk.Fault(), __FILE__, __LINE__);
    }
    LogMsg(2, "Text: coded string refused: %s (word %u of %u).", walk.Fault(),
           unsigned(walk.Position() - start), unsigned(term - start));
    return nullptr;
}

const char16_t* CParser::Validate(const char16_t* start, const char16_t* term, bool strict) {
    return TextParse(start, term, strict, nullptr, nullptr);
}

bool TextValidateCoded(const char16_t* coded, size_t maxWords) {
    ASSERT(coded);
    if (!maxWords || !TextIsValueWord(coded[0])) {
        LogMsg(2, "Text: coded string refused: it does not begin with a text id.");
        return false;
    }
    const char16_t* term = coded;
    const char16_t* limit = coded + maxWords;
    while (term < limit && *term)
        ++term;
    if (term == limit) {
        LogMsg(2, "Text: coded string refused: no terminator within %u words.",
               unsigned(maxWords));
        return false;
    }
    ++term;
    const char16_t* end =
        TextParse(coded, term, false, nullptr, nullptr, TEXT_CODED_MAX_DEPTH);
    if (end && end != term)
        LogMsg(2, "Text: coded string refused: it ends before its terminator.");
    return end == term;
}

void TextParserSetSubstitute(uint32_t textId, const char16_t* text) {
    TextContext* context = TextContextGet();
    context->substituteTextId = textId;
    context->substituteText = text;
}
