// Strings: the program's one family of bounded string routines.
//
// Two character types: the 16-bit "wide" string (char16_t, UTF-16 code
// units taken one at a time: surrogate pairs are never combined) is the
// program's text; the 8-bit "char" string is for names, logs and the
// operating-system boundary, where it is UTF-8. The wide routine has the
// plain name, the char routine an `A` suffix (StrDup/StrDupW are the one
// exception). Both behave alike unless a comment says otherwise.
//
// Invariants every routine keeps:
// - Strings are zero-terminated; lengths and buffer sizes are in characters;
//   a buffer size ("chars") counts the terminator's place.
// - A count of -1 (STR_UNBOUNDED) means "up to the terminator".
// - Nothing writes past its buffer: copies, appends and prints cut the text
//   and always terminate when the buffer has any room; a size of 0 writes
//   nothing. Cutting is silent: callers that care compare lengths.
// - Wide characters compare as unsigned 16-bit values, char characters as
//   signed bytes (bytes 0x80-0xFF sort below 0x00-0x7F).
// - Case folding is ASCII only ('A'-'Z'), except StrCharToLower, which also
//   folds the Latin-1 capitals; hash folding goes the other way ('a'-'z' to
//   upper case) so that StrHashI matches the hashes stored in data files.
//
// UTF-8 here is the three-byte form of each 16-bit unit: a unit is never
// combined with its pair partner, and four-byte sequences are skipped when
// decoding. Stored texts and peers rely on exactly this, so it stays.
//
// Formatting is our own bounded printf for both widths (format.cpp). In a
// char format "%s" takes a char string and "%S" a wide one (written as
// UTF-8); in a wide format "%s" takes a wide string and "%S" a char string
// (read as UTF-8). "%hs" always means char and "%ls" always wide, likewise
// for %c/%C. A null string prints "(null)". "%p" prints the address as
// upper-case hex padded to the pointer's width. On integers "l" reads 32
// bits, as on the platform the program's formats were written for; "ll" and
// "I64" read 64 bits, "z" and "I" a size. "%n" is refused (it would
// write through an argument): it and any unknown directive are copied to the
// output as they stand and take no argument. Floats take their digits from
// the C library; everything else is formatted here.
//
// Misuse (a null buffer or string where one is required) is a programming
// error and asserts.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

template <class T>
class CArray;

inline constexpr size_t STR_UNBOUNDED = size_t(-1);

// Length and copy.
size_t StrLen(const char16_t* str);
size_t StrLenA(const char* str);
size_t StrBytes(const char16_t* str);  // bytes with the terminator
size_t StrBytesA(const char* str);
void StrCopy(char16_t* dst, const char16_t* src, size_t dstChars);
void StrCopyA(char* dst, const char* src, size_t dstChars);
size_t StrCopyCount(char16_t* dst, const char16_t* src, size_t dstChars);  // chars copied
// dstChars is the whole buffer; a dst with no terminator inside it gets one
// in its last place and nothing is appended.
void StrCat(char16_t* dst, const char16_t* src, size_t dstChars);
void StrCatA(char* dst, const char* src, size_t dstChars);
// Heap copies; the caller frees them with MemFree.
char* StrDup(const char* src);
char16_t* StrDupW(const char16_t* src);

// Comparison and search: -1, 0 or 1 at the first difference within count.
int StrCmp(const char16_t* a, const char16_t* b, size_t count = STR_UNBOUNDED);
int StrCmpA(const char* a, const char* b, size_t count = STR_UNBOUNDED);
int StrCmpI(const char16_t* a, const char16_t* b, size_t count = STR_UNBOUNDED);
int StrCmpIA(const char* a, const char* b, size_t count = STR_UNBOUNDED);
// The terminator counts as part of the string: searching for 0 finds it.
const char16_t* StrChr(const char16_t* str, char16_t ch, size_t count = STR_UNBOUNDED);
const char* StrChrA(const char* str, char ch, size_t count = STR_UNBOUNDED);
// The terminator does not count: searching for 0 finds nothing.
const char16_t* StrChrR(const char16_t* str, char16_t ch);
const char* StrChrRA(const char* str, char ch);
// An empty pattern matches at str.
const char16_t* StrStr(const char16_t* str, const char16_t* pattern);
const char* StrStrA(const char* str, const char* pattern);
const char16_t* StrStrI(const char16_t* str, const char16_t* pattern);
const char* StrStrIA(const char* str, const char* pattern);

inline char16_t* StrChr(char16_t* str, char16_t ch, size_t count = STR_UNBOUNDED) {
    return const_cast<char16_t*>(StrChr(static_cast<const char16_t*>(str), ch, count));
}
inline char* StrChrA(char* str, char ch, size_t count = STR_UNBOUNDED) {
    return const_cast<char*>(StrChrA(static_cast<const char*>(str), ch, count));
}
inline char16_t* StrChrR(char16_t* str, char16_t ch) {
    return const_cast<char16_t*>(StrChrR(static_cast<const char16_t*>(str), ch));
}
inline char* StrChrRA(char* str, char ch) {
    return const_cast<char*>(StrChrRA(static_cast<const char*>(str), ch));
}
inline char16_t* StrStr(char16_t* str, const char16_t* pattern) {
    return const_cast<char16_t*>(StrStr(static_cast<const char16_t*>(str), pattern));
}
inline char* StrStrA(char* str, const char* pattern) {
    return const_cast<char*>(StrStrA(static_cast<const char*>(str), pattern));
}
inline char16_t* StrStrI(char16_t* str, const char16_t* pattern) {
    return const_cast<char16_t*>(StrStrI(static_cast<const char16_t*>(str), pattern));
}
inline char* StrStrIA(char* str, const char* pattern) {
    return const_cast<char*>(StrStrIA(static_cast<const char*>(str), pattern));
}

// Case. StrCharToLower folds 'A'-'Z', U+00C0-U+00D6 and U+00D9-U+00DD (the
// multiplication sign U+00D7 and U+00D8 stay); the others fold ASCII only.
char16_t StrCharToLower(char16_t ch);
void StrToLower(char16_t* str, size_t chars);
// Returns the written terminator, or null when chars is 0.
char16_t* StrToLowerCopy(char16_t* dst, const char16_t* src, size_t chars);
char StrHexDigit(unsigned value);  // of the low 4 bits, upper case

// Name hashes (hash tables, name lookups, hashes stored in data files).
uint32_t StrHash(const char16_t* str, size_t count = STR_UNBOUNDED);
uint32_t StrHashA(const char* str, size_t count = STR_UNBOUNDED);
uint32_t StrHashI(const char16_t* str, size_t count = STR_UNBOUNDED);

// Bounded print: returns the characters written without the terminator;
// when the text is cut, returns chars - 1 with the buffer full and
// terminated. chars 0 returns 0 and writes nothing.
int StrPrintf(char16_t* buf, size_t chars, const char16_t* format, ...);
int StrPrintfA(char* buf, size_t chars, const char* format, ...);
int StrPrintfV(char16_t* buf, size_t chars, const char16_t* format, va_list args);
int StrVPrintfA(char* buf, size_t chars, const char* format, va_list args);
// Appends formatted text to a text array that keeps exactly one terminator
// at its end: an old terminator is written over, and the array grows as
// far as the text needs.
void StrAppendFormat(CArray<char16_t>* array, const char16_t* format, ...);
void StrAppendFormatA(CArray<char>* array, const char* format, ...);
void StrAppendFormatV(CArray<char>* array, const char* format, va_list args);

// UTF-8. StrToUtf8 writes a character only when it and a terminator still
// fit, and returns the bytes written without the terminator. StrFromUtf8
// returns the characters written without the terminator; a sequence cut off
// by the end of the input yields nothing.
size_t StrToUtf8(char* dst, const char16_t* src, size_t dstBytes);
size_t StrUtf8Bytes(const char16_t* src, size_t count = STR_UNBOUNDED);  // with the terminator
size_t StrFromUtf8(char16_t* dst, const char* src, size_t dstChars);
// The single steps of the two conversions. StrUtf8Encode writes 1 to 3
// bytes and returns their number. StrUtf8Decode reads one sequence at
// *cursor (which must not be at the terminator), moves the cursor past it,
// and returns whether it gave a unit; it never moves past the terminator.
size_t StrUtf8Encode(char16_t unit, char* out);
bool StrUtf8Decode(const char** cursor, char16_t* unit);

// Tokens. The separator set is a wide string. A double quote that is
// itself a separator opens a quoted token that only another double quote
// (or the end) closes. Returns whether a token was found; an empty quoted
// token counts. dst may be null with dstChars 0 to skip a token; a token
// longer than dstChars - 1 is cut but passed over whole.
bool StrTokenize(const char16_t** cursor, char16_t* dst, size_t dstChars,
                 const char16_t* separators);
// The same into an empty array, uncut; the array ends with one terminator
// even when no token was found.
bool StrTokenizeArray(const char16_t** cursor, CArray<char16_t>* destArray,
                      const char16_t* separators);

// Numbers by the C library's rules for 32-bit long: out-of-range values
// give the nearest limit (StrToUnsigned: 0xFFFFFFFF).
float StrToFloat(const char16_t* str, const char16_t** end);
int StrToInt(const char16_t* str, const char16_t** end, int base);
int StrToIntA(const char* str, const char** end, int base);
unsigned StrToUnsigned(const char16_t* str, const char16_t** end, int base);
unsigned StrToUnsignedA(const char* str, const char** end, int base);
