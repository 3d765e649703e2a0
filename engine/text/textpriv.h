// Inside coded text: the text context record and the helpers the builders,
// the parser and the resolver share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/list.h"
#include "engine/text/text.h"

// One buffer of the ring: a word array and its place in the in-use or the
// free list.
struct TextBuffer {
    CListLink link;
    CArray<char16_t> words{128};
};
using TextBufferList = CListDecl<TextBuffer, &TextBuffer::link>;

struct TextResolution;

// A string that was read or requested: its record from the string file
// (header included) once read, and the resolutions waiting for it.
struct TextString {
    uint32_t textId = 0;
    uint32_t language = 0;
    CArray<TextResolution*> m_pendingArray{64};
    std::vector<uint8_t> data;  // the whole record; empty until read
    bool hasData = false;
    uint32_t lastUse = 0;  // cache clock at the last request or arrival
    CListLink lruLink;     // the cache's list, least recently used first
    CListLink readyLink;   // the ready list: data and waiting requesters
};
using TextStringLru = CListDecl<TextString, &TextString::lruLink>;
using TextStringReady = CListDecl<TextString, &TextString::readyLink>;

// One string file of a language: text ids [first, end).
struct TextFile {
    bool downloadRequested = false;
    uint32_t pollTime = 0;  // ms since the first poll of this load
    const char16_t* fileId = nullptr;  // pseudo path or disk path, borrowed
    HHandle file = nullptr;            // open while loading
    uint32_t language = 0;
    uint32_t first = 0;
    uint32_t end = 0;
    CListLink loadLink;  // in the list of files being loaded
};
using TextFileLoadList = CListDecl<TextFile, &TextFile::loadLink>;

inline constexpr unsigned TEXT_LANGUAGES = 18;

// How the cache reaches string files: the file system, or a stand-in that
// a test installs to see and time every access.
struct TextFileOps {
    HHandle (*open)(const char16_t* fileId);  // null when it cannot open now
    bool (*isReady)(HHandle file);
    const void* (*lock)(HHandle file, uint32_t* bytes);
    void (*unlock)(HHandle file, const void* data);
    void (*close)(HHandle file);
};
// Null restores the file system.
void TextCacheSetFileOps(const TextFileOps* ops);

struct TextCache {
    void (*m_downloadFunc)(uint32_t archiveFileId) = nullptr;
    TextStringReady ready;
    std::unordered_map<uint64_t, std::unique_ptr<TextString>> table;  // by (language, id)
    TextStringLru lru;
    std::vector<std::unique_ptr<TextFile>> m_fileArray[TEXT_LANGUAGES];
    TextFileLoadList loading;
    uint32_t m_stringsPerFile = 0;
    uint32_t clock = 0;  // advanced only by TextUpdate
    const TextFileOps* fileOps = nullptr;  // null: the file system
    unsigned delivering = 0;  // TextCacheDeliver calls under way
};

// A resolution in progress (textresolve.cpp).
struct TextResolution {
    TextResultProc proc = nullptr;  // null once cancelled
    uintptr_t param = 0;
    unsigned current = 0;  // which buffer holds the string
    CArray<char16_t> buffers[2]{CArray<char16_t>(128), CArray<char16_t>(128)};
    uint32_t language = 0;
    uint32_t playerFemale = 0;
    unsigned m_pendingCount = 0;  // deliveries expected, +1 while a step runs
    bool hashed = false;          // in the context's table by proc ^ param
    bool cut = false;             // the text reached TEXT_MAX_CHARS
    // Strings that arrived since the last pass, by text id, and the string
    // key of each text id in the current buffer (the last one counts).
    std::vector<std::pair<uint32_t, std::u16string>> arrived;
    std::unordered_map<uint32_t, uint64_t> keys;
    CListLink useLink;
    CListLink freeLink;
};
using TextResolutionUse = CListDecl<TextResolution, &TextResolution::useLink>;
using TextResolutionFree = CListDecl<TextResolution, &TextResolution::freeLink>;

// A fix-up span: [first, last] of the source, its type and its table row.
struct TextFixupRule;
struct TextSpan {
    const char16_t* first;
    const char16_t* last;
    uint32_t type;
    const TextFixupRule* fixup;
};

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
    TextCache cache;
    std::vector<uint8_t> stringData;     // a deciphered string record's data
    CArray<uint32_t> decodeIdArray{64};  // ids a pass found ready
    CArray<char16_t> decoded{128};       // the last decoded string
    TextResolutionUse resolveUse;
    std::unordered_multimap<uintptr_t, TextResolution*> resolveTable;  // proc ^ param
    TextResolutionFree resolveFree;
    std::vector<TextSpan> m_spanArray;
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
// Returns one past the end word, or null (lenient) on a fault. Nested
// strings deeper than maxDepth are a fault.
const char16_t* TextParse(const char16_t* start, const char16_t* term, bool strict,
                          TextParseVisitor* visitor, const char** fault,
                          unsigned maxDepth = ~0u);

// The string cache (textcache.cpp).
void TextCacheRequest(unsigned language, uint32_t textId, TextResolution* resolution);
void TextCacheDestroy(TextCache* cache);
// The update without the plain texts (the resolver's own, with 0 ms).
void TextCacheUpdate(unsigned elapsedMs);
// Step 4 of the update: hands every ready string to its requesters.
void TextCacheDeliver();
// The resolver's entry for a delivered string (textresolve.cpp).
void TextResolveArrived(TextResolution* resolution, uint32_t textId, const TextString* string);
void TextResolveDestroyAll(TextContext* context);
// A string's text, deciphered with `key` when it is not 0, as UTF-16 in the
// context's word array (valid until the next decode).
const char16_t* TextDecodeString(const TextString* string, uint64_t key);
// Delivers the plain texts queued since the last update.
void TextResolveFlushPlain();
