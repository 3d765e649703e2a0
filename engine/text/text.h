// Coded text: every text the client shows travels as a coded string, a
// zero-terminated array of 16-bit words that names a localized text by its
// text id and carries the parameters to put into it. Windows build coded
// strings with the builders below, servers send them inside their
// messages, and the resolver turns them into display text in the current
// language, asynchronously.
//
// Words. Outside literal runs a word is one of:
//   TERM_FINAL (0)         ends the whole string; always its last word
//   TERM_INTERMEDIATE (1)  ends a literal run or a nested string
//   CONCAT_CODED (2)       another segment follows
//   CONCAT_LITERAL (3)     a literal run follows
//   4 - 9                  never valid
//   0x101 - 0x10F          a parameter marker (0x100 + kind), where a
//                          parameter may begin
//   (w & 0x7FFF) >= 0x100  a value word, where a value is expected
// Inside a literal run every word >= STRING_CHAR_FIRST (10) is one UTF-16
// unit, up to TERM_INTERMEDIATE.
//
// Values (text ids and numbers: 32 bits; string keys: 64 bits) are written
// as base-0x7F00 digits, most significant first, each digit d as d + 0x100,
// every word but the last with WORD_BIT_MORE. So 32511 is 0x7FFF, 32512 is
// 0x8101 0x0100, and a 32-bit value takes at most three words.
//
// A string is items and its end word: the first item a segment (or a
// literal run), every further one introduced by CONCAT_CODED or
// CONCAT_LITERAL. A segment is a text id, the optional string key (present
// exactly when the word after the id carries WORD_BIT_MORE, so a key below
// 0x7F00 cannot be carried), and parameters: kinds 1-6 and 13-15 carry one
// value, 7-9 a literal run, 10-12 a nested coded string closed by
// TERM_INTERMEDIATE. Literal parameters escape '[', '\' and ']' with a
// backslash, so text from users and servers never forms a bracket tag.
//
// Text buffers. Builders that return a new string take it from a ring of
// buffers in the calling thread's text context (property slot 6); the
// result stays valid until that context's next TextReleaseBuffers, which
// the UI root calls every tick. Callers that keep a string copy it.
//
// Outside input. Coded strings from servers are checked with
// TextValidateCoded before use: it refuses malformed strings with a log
// line and never asserts. Builder misuse (an invalid string handed to a
// builder, a bad kind) is the caller's bug and asserts.
//
// Everything runs on the thread that owns the context (the game thread)
// and takes no lock.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

template <class T>
class CArray;

inline constexpr char16_t TERM_FINAL = 0x0000;
inline constexpr char16_t TERM_INTERMEDIATE = 0x0001;
inline constexpr char16_t CONCAT_CODED = 0x0002;
inline constexpr char16_t CONCAT_LITERAL = 0x0003;
inline constexpr char16_t STRING_CHAR_FIRST = 10;
inline constexpr char16_t WORD_VALUE_BASE = 0x0100;
inline constexpr char16_t WORD_BIT_MORE = 0x8000;
inline constexpr uint32_t WORD_VALUE_RADIX = 0x7F00;

inline constexpr uint32_t TEXT_ID_NONE = 100298;  // no text
// The longest coded string TextValidateCoded and TextReplaceParams look at,
// terminator included.
inline constexpr size_t TEXT_CODED_MAX_WORDS = 0x10000;
// The deepest nesting of coded strings inside parameters that the gate
// lets in: each level costs the resolver one pass over the string.
inline constexpr unsigned TEXT_CODED_MAX_DEPTH = 64;

// Parameter kinds.
enum : uint32_t {
    TEXT_PARAM_END = 0,
    TEXT_PARAM_NUM1 = 1,  // 1-6: numbers for %num1% .. %num6%
    TEXT_PARAM_NUM6 = 6,
    TEXT_PARAM_STR1 = 7,  // 7-9: literal text for %str1% .. %str3%
    TEXT_PARAM_STR3 = 9,
    TEXT_PARAM_CODED1 = 10,  // 10-12: a nested coded string for %str1% .. %str3%
    TEXT_PARAM_CODED3 = 12,
    TEXT_PARAM_ID1 = 13,  // 13-15: numbers a receiver turns into names
    TEXT_PARAM_ID3 = 15,
};

// One parameter: a kind and a number (kinds 1-6, 13-15) or a text (7-9: a
// plain UTF-16 text; 10-12: a coded string). A list ends at its last
// element or at kind TEXT_PARAM_END.
struct TextParam {
    uint32_t kind;
    uint32_t number = 0;
    const char16_t* text = nullptr;

    template <std::integral N>
    constexpr TextParam(uint32_t k, N n) : kind(k), number(uint32_t(n)) {}
    constexpr TextParam(uint32_t k, const char16_t* t) : kind(k), text(t) {}
};
using TextParams = std::initializer_list<TextParam>;

// The text context of property slot 6 (registered by TextStartup).
struct TextContext;
void* TextContextCreate();
void TextContextDestroy(void* context);
void TextStartup();

// Builders. The *Buf forms write into the caller's array (and return its
// data); the others return a new text buffer.
const char16_t* TextBuildCodedId(uint32_t textId);
const char16_t* TextBuildCoded(uint32_t textId, TextParams params);
const char16_t* TextBuildCodedBufId(CArray<char16_t>* buf, uint32_t textId);
const char16_t* TextBuildCodedBuf(CArray<char16_t>* buf, uint32_t textId, TextParams params);
// The array is empty or holds a valid coded string; the segment is added.
const char16_t* TextAppendCodedBufId(CArray<char16_t>* buf, uint32_t textId);
const char16_t* TextAppendCodedBuf(CArray<char16_t>* buf, uint32_t textId, TextParams params);
const char16_t* TextAppendCodedStrBuf(CArray<char16_t>* buf, const char16_t* coded);
// A copy of `existing` (empty or valid) followed by the new segment or string.
const char16_t* TextAppendCodedId(const char16_t* existing, uint32_t textId);
const char16_t* TextAppendCoded(const char16_t* existing, uint32_t textId, TextParams params);
const char16_t* TextAppendCodedStr(const char16_t* existing, const char16_t* coded);
// base's first text id (and key) with new parameters; base's own are dropped.
const char16_t* TextBuildCodedParams(const char16_t* base, TextParams params);

// Rebuilds `coded` with every numeric parameter of kind firstKind ..
// lastKind (at most three kinds) replaced by what nameProc makes of its
// value: a nested coded string (kind TEXT_PARAM_CODED1 + k - firstKind), or
// an empty literal (TEXT_PARAM_STR1 + ...) when it returns null. Never
// returns an invalid string: when the result is not valid, text id 0.
using TextNameProc = const char16_t* (*)(uint32_t value);
const char16_t* TextReplaceParams(const char16_t* coded, uint32_t firstKind, uint32_t lastKind,
                                  TextNameProc nameProc);

// The gate for coded strings from outside: true when the first word is a
// value word and the string is valid up to its first zero word, which must
// lie within maxWords, with nested strings at most TEXT_CODED_MAX_DEPTH
// deep. A refused string is logged at severity 2.
bool TextValidateCoded(const char16_t* coded, size_t maxWords = TEXT_CODED_MAX_WORDS);

// The structural parser. Validate walks [start, term) and returns one past
// the end word it reached. Strict mode is for the program's own strings:
// a fault writes the parser's fault dump and asserts. Lenient mode returns
// null on any fault.
class CParser {
public:
    static const char16_t* Validate(const char16_t* start, const char16_t* term, bool strict);
};

// The enciphered text ids: bit i of word i / 32 set means text id i may not
// be encoded (its text is keyed); such ids are encoded as text id 0 with a
// log line. The bit set is borrowed and must outlive the context; a second
// registration must give the same count.
void TextSetEncryptedStrings(uint32_t strCount, const uint32_t* bits);
unsigned TextGetLanguage();
void TextSetLanguage(unsigned language);
void TextSetPlayerFemale(bool female);
bool TextIsPlayerFemale();

// The ring of text buffers. A buffer stays valid until the next
// TextReleaseBuffers; at most TEXT_FREE_BUFFERS_MAX stay between ticks.
inline constexpr unsigned TEXT_FREE_BUFFERS_MAX = 16;
CArray<char16_t>* TextContextGetBuffer();
void TextReleaseBuffers();

// String files. Each language has its own files in the data archive, file
// f holding the records of text ids f * S .. f * S + S - 1 (S strings per
// file) one after the other, without a header. A record is its size in
// bytes (u16, header included, at least 6), the first code point of its
// character range (u16), bits per character (u8, 1-16), a reserved byte,
// then the characters: plain UTF-16 when the range starts at 0, bits is 16
// and the data is even, else packed little-endian bit fields (index 0 ends
// the text, 1-31 are fixed characters, 32 and up base + index - 32). The
// data of enciphered texts is RC4 under a key made from the 64-bit string
// key that servers send inside their coded strings.
//
// The cache requests missing files through the download procedure (the
// client's, installed at start-up: this layer cannot reach the file
// client), polls them on TextUpdate, 32 ms apart for the first 256 ms and
// 128 ms apart after that, reads a file once it is present (all of its
// non-empty strings are kept), hands strings to the resolutions waiting for
// them, and forgets strings nobody used for TEXT_CACHE_EXPIRE_MS of its
// clock. A file is outside input: a bad record (one shorter than its
// header, running past the file, or with 0 or more than 16 bits) stops the
// reading of that file with a log line, and nothing of it is delivered.
using TextDownloadProc = void (*)(uint32_t archiveFileId);
inline constexpr uint32_t TEXT_CACHE_EXPIRE_MS = 60000;
inline constexpr uint32_t TEXT_STRINGS_PER_FILE = 1024;
void TextSetDownloadFunc(TextDownloadProc proc, uint32_t stringsPerFile);
// The file ids are archive pseudo paths (or disk paths) and are borrowed:
// they must outlive the context.
void TextSetLanguageFiles(unsigned language, unsigned fileCount, const char16_t* const* fileIds);
// Advances the cache clock, expires strings, polls the files being loaded
// and delivers what is ready. Called every UI tick.
void TextUpdate(unsigned elapsedMs);

// Resolution: the coded string becomes display text in the context's
// language, bottom-up (a segment is fetched once every segment nested in
// its parameters is text), with the placeholders %num1%-%num6% and
// %str1%-%str3% filled and the language fix-ups applied. proc(param, text)
// is called with the finished text, during this call when every string is
// in memory, else from a later TextUpdate; the text is valid only during
// the call. The string must be strictly valid (the program's own, or one
// that passed TextValidateCoded). A text that is not a coded string (its
// first word is no value word: plain words that tools and tests put on
// frames) is delivered unchanged at the next TextUpdate.
using TextResultProc = void (*)(uintptr_t param, const char16_t* text);
struct TextResolution;
TextResolution* TextResolveCoded(const char16_t* codedString, TextResultProc proc,
                                 uintptr_t param);
// Cancels every resolution with this procedure and parameter: it is not
// called, even when its strings arrive later.
void TextResolveCancel(TextResultProc proc, uintptr_t param);
// Cancels every resolution and forgets pending plain texts (tests, shutdown).
void TextResolveReset();

// The language fix-ups: the resolved text (literal runs with their
// bracket tags) becomes the final words of `language` in dest, 0-terminated.
void TextFixup(CArray<char16_t>* dest, const char16_t* source, unsigned language,
               bool playerFemale);

inline constexpr unsigned TEXT_MAX_CHARS = 0x10000;
