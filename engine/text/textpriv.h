// Inside coded text: the text context record and the helpers the builders,
// the parser and the resolver share.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/list.h"
#include "engine/text/text.h"

// One buffer of the ring: a word array and its place in the in-use or the
// free list.
struct TextBuffer {
    CListLink link;
    CArray<char16_t> words{128};
};
using TextBufferList = CListDecl<TextBuffer, &TextBuffer::link>;

struct TextContext {
    unsigned m_useCount = 0;  // buffers handed out since the last release
    TextBufferList m_useList;
    unsigned m_freeCount = 0;  // buffers kept for reuse, oldest first
    TextBufferList m_freeList;
    // The string being validated, for the fault dump; null outside a parse.
    const char16_t* parserDebugDataStart = nullptr;
    const char16_t* parserDebugDataTerm = nullptr;
    // The substitution in progress (text id and display text), for the dump.
    uint32_t substituteTextId = 0;
    const char16_t* substituteText = nullptr;
    uint32_t playerFemale = 0;
    uint32_t language = 0;            // 0-17
    uint32_t strCount = 0;            // ids covered by the encrypted-id bits
    const uint32_t* encryptedIds = nullptr;  // borrowed bit set, or null
};

// The calling thread's text context (asserted to exist).
TextContext* TextContextGet();

inline bool TextIsValueWord(char16_t w) {
    return (w & 0x7FFF) >= WORD_VALUE_BASE;
}
inline bool IsParam(char16_t w) {
    return w >= 0x101 && w <= 0x10F;
}
inline bool IsParamNumeric(char16_t w) {
    return (w >= 0x101 && w <= 0x106) || (w >= 0x10D && w <= 0x10F);
}
inline bool IsParamSegment(char16_t w) {
    return w >= 0x10A && w <= 0x10C;
}
inline bool IsParamLiteral(char16_t w) {
    return w >= 0x107 && w <= 0x109;
}

// A value read from its words (wrapping past the type's range); *cursor
// moves past them. The caller has checked the words.
uint64_t TextReadValue(const char16_t** cursor);
void TextAppendValue(CArray<char16_t>* buf, uint64_t value);

// Sets the substitution that a fault dump reports (0, null: none).
void TextParserSetSubstitute(uint32_t textId, const char16_t* text);

// Observers of a lenient or strict parse: called in string order.
struct TextParseVisitor {
    // A string key's words [begin, end).
    virtual void OnKey(const char16_t* begin, const char16_t* end) = 0;
    // A numeric parameter: its marker and one past its value.
    virtual void OnNumeric(const char16_t* marker, const char16_t* end) = 0;

protected:
    ~TextParseVisitor() = default;
};

// The parser with its observer and, on a fault, why (a constant text).
// Returns one past the end word, or null (lenient) on a fault.
const char16_t* TextParse(const char16_t* start, const char16_t* term, bool strict,
                          TextParseVisitor* visitor, const char** fault);
