// The string routines of str.h other than formatting (format.cpp). Most are
// one template over the character type; the char and wide entry points
// differ only in how a character ranks (signed byte or unsigned unit).
#include "base/rtl/str.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/array.h"

namespace {

// The value a character compares and hashes by.
inline int32_t CharValue(char c) {
    return static_cast<signed char>(c);
}
inline int32_t CharValue(char16_t c) {
    return c;
}

template <class C>
inline C FoldAscii(C c) {
    return (c >= 'A' && c <= 'Z') ? C(c + ('a' - 'A')) : c;
}

template <class C>
size_t Len(const C* str) {
    ASSERT(str);
    const C* p = str;
    while (*p)
        ++p;
    return size_t(p - str);
}

template <class C>
size_t Copy(C* dst, const C* src, size_t dstChars) {
    if (!dstChars)
        return 0;
    ASSERT(dst);
    ASSERT(src);
    size_t i = 0;
    for (; i + 1 < dstChars && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return i;
}

template <class C>
void Cat(C* dst, const C* src, size_t dstChars) {
    if (!dstChars)
        return;
    ASSERT(dst);
    size_t len = 0;
    while (len + 1 < dstChars && dst[len])
        ++len;
    Copy(dst + len, src, dstChars - len);
}

template <class C, bool fold>
int Cmp(const C* a, const C* b, size_t count) {
    ASSERT(a);
    ASSERT(b);
    for (; count; --count, ++a, ++b) {
        C ca = fold ? FoldAscii(*a) : *a;
        C cb = fold ? FoldAscii(*b) : *b;
        if (ca != cb)
            return CharValue(ca) > CharValue(cb) ? 1 : -1;
        if (!ca)
            return 0;
    }
    return 0;
}

template <class C>
const C* Chr(const C* str, C ch, size_t count) {
    ASSERT(str);
    for (; count; --count, ++str) {
        if (*str == ch)
            return str;
        if (!*str)
            break;
    }
    return nullptr;
}

template <class C>
const C* ChrR(const C* str, C ch) {
    ASSERT(str);
    const C* found = nullptr;
    for (; *str; ++str)
        if (*str == ch)
            found = str;
    return found;
}

template <class C, bool fold>
const C* Str(const C* str, const C* pattern) {
    ASSERT(str);
    ASSERT(pattern);
    for (;; ++str) {
        size_t i = 0;
        while (pattern[i] &&
               (fold ? FoldAscii(str[i]) == FoldAscii(pattern[i]) : str[i] == pattern[i]))
            ++i;
        if (!pattern[i])
            return str;
        if (!*str)
            return nullptr;
    }
}

const uint32_t s_hashMix[16] = {  // mixes the running state into the hash
    0x92B9A528, 0x25D4FC88, 0xEDCBEFB8, 0x51063A80, 0x91341C61, 0x0261229D,
    0x726F48ED, 0xCE1C088C, 0x76253EB5, 0x31E3A0DE, 0xA2AAD215, 0xCA7D6D27,
    0xA5F98970, 0x0541C365, 0x3C14FF04, 0x5056AF4F,
};

// Stored data (string tables, fix-up rules) hold these hashes: the
// constants and the order of the steps are fixed forever.
template <class C, bool fold>
uint32_t Hash(const C* str, size_t count) {
    ASSERT(str);
    uint32_t x = 0xE2C15C9D, a = 0x2170A28A, h = 0x325D1EAE;
    for (; count && *str; --count, ++str) {
        C c = *str;
        if (fold && c >= 'a' && c <= 'z')
            c = C(c - ('a' - 'A'));
        x = (x << 3) ^ uint32_t(CharValue(c));
        a += s_hashMix[x & 15];
        h ^= a + x;
    }
    return h;
}

bool IsNumberSpace(char16_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Characters that the C library's number parsers may take after the
// leading white space: signs, digits and letters (bases up to 36, "0x",
// exponents, "inf", "nan"), the point, and "nan(...)".
bool IsNumberChar(char16_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '+' || c == '-' || c == '.' || c == '(' || c == ')' || c == '_';
}

// The C library parses only char text, and a number is ASCII: the wide
// parsers copy the run that can be part of a number into a char buffer,
// parse it there and map the end back.
class NarrowNumber {
public:
    explicit NarrowNumber(const char16_t* str) {
        ASSERT(str);
        m_lead = 0;
        while (IsNumberSpace(str[m_lead]))
            ++m_lead;
        size_t n = 0;
        while (IsNumberChar(str[m_lead + n]))
            ++n;
        m_text = n < sizeof m_local ? m_local : static_cast<char*>(MEMALLOC(n + 1, 0));
        for (size_t i = 0; i < n; ++i)
            m_text[i] = char(str[m_lead + i]);
        m_text[n] = 0;
        m_str = str;
    }
    ~NarrowNumber() {
        if (m_text != m_local)
            MemFree(m_text);
    }
    const char* Text() const { return m_text; }
    // Where parsing ended in the wide string; str itself when nothing was
    // taken, as the C library does.
    const char16_t* End(const char* narrowEnd) const {
        return narrowEnd == m_text ? m_str : m_str + m_lead + (narrowEnd - m_text);
    }

private:
    const char16_t* m_str;
    size_t m_lead;  // white space before the number
    char* m_text;   // m_local or a heap block for very long runs
    char m_local[128];
};

// long is 64-bit here; the program's numbers are 32-bit, so out-of-range
// values are pulled to the 32-bit limits as a 32-bit C library would.
int ToInt(const char* str, char** end, int base) {
    long v = std::strtol(str, end, base);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

unsigned ToUnsigned(const char* str, char** end, int base) {
    errno = 0;
    unsigned long long v = std::strtoull(str, end, base);
    if (errno == ERANGE)
        return UINT_MAX;
    const char* p = str;
    while (IsNumberSpace(char16_t(static_cast<unsigned char>(*p))))
        ++p;
    // A negative number negates its magnitude, which must itself fit.
    unsigned long long magnitude = *p == '-' ? 0 - v : v;
    if (magnitude > UINT_MAX)
        return UINT_MAX;
    return unsigned(v);
}

}  // namespace

size_t StrLen(const char16_t* str) { return Len(str); }
size_t StrLenA(const char* str) { return Len(str); }
size_t StrBytes(const char16_t* str) { return (Len(str) + 1) * sizeof(char16_t); }
size_t StrBytesA(const char* str) { return Len(str) + 1; }

void StrCopy(char16_t* dst, const char16_t* src, size_t dstChars) { Copy(dst, src, dstChars); }
void StrCopyA(char* dst, const char* src, size_t dstChars) { Copy(dst, src, dstChars); }
size_t StrCopyCount(char16_t* dst, const char16_t* src, size_t dstChars) {
    return Copy(dst, src, dstChars);
}
void StrCat(char16_t* dst, const char16_t* src, size_t dstChars) { Cat(dst, src, dstChars); }
void StrCatA(char* dst, const char* src, size_t dstChars) { Cat(dst, src, dstChars); }

char* StrDup(const char* src) {
    size_t bytes = StrBytesA(src);
    return static_cast<char*>(MEMDUP(src, bytes, 0));
}

char16_t* StrDupW(const char16_t* src) {
    size_t bytes = StrBytes(src);
    return static_cast<char16_t*>(MEMDUP(src, bytes, 0));
}

int StrCmp(const char16_t* a, const char16_t* b, size_t count) { return Cmp<char16_t, false>(a, b, count); }
int StrCmpA(const char* a, const char* b, size_t count) { return Cmp<char, false>(a, b, count); }
int StrCmpI(const char16_t* a, const char16_t* b, size_t count) { return Cmp<char16_t, true>(a, b, count); }
int StrCmpIA(const char* a, const char* b, size_t count) { return Cmp<char, true>(a, b, count); }

const char16_t* StrChr(const char16_t* str, char16_t ch, size_t count) { return Chr(str, ch, count); }
const char* StrChrA(const char* str, char ch, size_t count) { return Chr(str, ch, count); }
const char16_t* StrChrR(const char16_t* str, char16_t ch) { return ChrR(str, ch); }
const char* StrChrRA(const char* str, char ch) { return ChrR(str, ch); }
const char16_t* StrStr(const char16_t* str, const char16_t* pattern) { return Str<char16_t, false>(str, pattern); }
const char* StrStrA(const char* str, const char* pattern) { return Str<char, false>(str, pattern); }
const char16_t* StrStrI(const char16_t* str, const char16_t* pattern) { return Str<char16_t, true>(str, pattern); }
const char* StrStrIA(const char* str, const char* pattern) { return Str<char, true>(str, pattern); }

char16_t StrCharToLower(char16_t ch) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 0xC0 && ch <= 0xD6) || (ch >= 0xD9 && ch <= 0xDD))
        return char16_t(ch + 0x20);
    return ch;
}

void StrToLower(char16_t* str, size_t chars) {
    if (!chars)
        return;
    ASSERT(str);
    for (size_t i = 0; i + 1 < chars && str[i]; ++i)
        str[i] = FoldAscii(str[i]);
}

char16_t* StrToLowerCopy(char16_t* dst, const char16_t* src, size_t chars) {
    if (!chars)
        return nullptr;
    ASSERT(dst);
    ASSERT(src);
    size_t i = 0;
    for (; i + 1 < chars && src[i]; ++i)
        dst[i] = FoldAscii(src[i]);
    dst[i] = 0;
    return dst + i;
}

char StrHexDigit(unsigned value) {
    return "0123456789ABCDEF"[value & 15];
}

uint32_t StrHash(const char16_t* str, size_t count) { return Hash<char16_t, false>(str, count); }
uint32_t StrHashA(const char* str, size_t count) { return Hash<char, false>(str, count); }
uint32_t StrHashI(const char16_t* str, size_t count) { return Hash<char16_t, true>(str, count); }

size_t StrUtf8Encode(char16_t unit, char* out) {
    if (unit < 0x80) {
        out[0] = char(unit);
        return 1;
    }
    if (unit < 0x800) {
        out[0] = char(0xC0 | (unit >> 6));
        out[1] = char(0x80 | (unit & 0x3F));
        return 2;
    }
    out[0] = char(0xE0 | (unit >> 12));
    out[1] = char(0x80 | ((unit >> 6) & 0x3F));
    out[2] = char(0x80 | (unit & 0x3F));
    return 3;
}

bool StrUtf8Decode(const char** cursor, char16_t* unit) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
    unsigned lead = *p++;
    ASSERT(lead);
    unsigned follow;
    uint32_t value;
    if (lead < 0x80) {
        follow = 0;
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        follow = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        follow = 2;
        value = lead & 0x0F;
    } else {
        // A stray continuation byte or a lead of four or more bytes: the
        // program's text has no such characters, so they are dropped.
        *cursor = reinterpret_cast<const char*>(p);
        return false;
    }
    for (; follow; --follow) {
        if (!*p) {  // cut off by the end of the text
            *cursor = reinterpret_cast<const char*>(p);
            return false;
        }
        unsigned b = *p++;
        if ((b & 0xC0) == 0x80)
            value = (value << 6) | (b & 0x3F);
    }
    *cursor = reinterpret_cast<const char*>(p);
    *unit = char16_t(value);
    return true;
}

size_t StrToUtf8(char* dst, const char16_t* src, size_t dstBytes) {
    if (!dstBytes)
        return 0;
    ASSERT(dst);
    ASSERT(src);
    size_t n = 0;
    for (; *src; ++src) {
        char bytes[3];
        size_t k = StrUtf8Encode(*src, bytes);
        if (n + k + 1 > dstBytes)
            break;
        for (size_t i = 0; i < k; ++i)
            dst[n++] = bytes[i];
    }
    dst[n] = 0;
    return n;
}

size_t StrUtf8Bytes(const char16_t* src, size_t count) {
    ASSERT(src);
    size_t n = 1;
    for (; count && *src; --count, ++src)
        n += *src < 0x80 ? 1 : *src < 0x800 ? 2 : 3;
    return n;
}

size_t StrFromUtf8(char16_t* dst, const char* src, size_t dstChars) {
    if (!dstChars)
        return 0;
    ASSERT(dst);
    ASSERT(src);
    size_t n = 0;
    while (*src && n + 1 < dstChars) {
        char16_t unit;
        if (StrUtf8Decode(&src, &unit))
            dst[n++] = unit;
    }
    dst[n] = 0;
    return n;
}

namespace {

// Takes the next token at *cursor, handing each of its characters to
// store; returns whether a token was found.
template <class Store>
bool Tokenize(const char16_t** cursor, const char16_t* separators, Store store) {
    ASSERT(cursor);
    ASSERT(*cursor);
    ASSERT(separators);
    auto isSeparator = [separators](char16_t c) { return c && Chr(separators, c, STR_UNBOUNDED); };
    const char16_t* p = *cursor;
    bool quoted = false;
    while (isSeparator(*p)) {
        if (*p++ == '"') {
            quoted = true;
            break;
        }
    }
    // A token counts as found even when none of it could be stored (a
    // skipped token, a buffer of one character).
    bool found = quoted;
    for (; *p; ++p) {
        if (quoted ? *p == '"' : isSeparator(*p))
            break;
        store(*p);
        found = true;
    }
    if (quoted && *p == '"')
        ++p;
    *cursor = p;
    return found;
}

}  // namespace

bool StrTokenize(const char16_t** cursor, char16_t* dst, size_t dstChars,
                 const char16_t* separators) {
    ASSERT(dst || !dstChars);
    size_t offset = 0;
    bool found = Tokenize(cursor, separators, [&](char16_t c) {
        if (offset + 1 < dstChars)
            dst[offset++] = c;
    });
    if (dstChars) {
        ASSERT_TEXT(offset < dstChars, "offset < chars");
        dst[offset] = 0;
    }
    return found;
}

bool StrTokenizeArray(const char16_t** cursor, CArray<char16_t>* destArray,
                      const char16_t* separators) {
    ASSERT(destArray);
    ASSERT(!destArray->Count());
    bool found = Tokenize(cursor, separators, [destArray](char16_t c) { destArray->Add(c); });
    destArray->Add(0);
    return found;
}

float StrToFloat(const char16_t* str, const char16_t** end) {
    NarrowNumber number(str);
    char* narrowEnd;
    float v = float(std::strtod(number.Text(), &narrowEnd));
    if (end)
        *end = number.End(narrowEnd);
    return v;
}

int StrToInt(const char16_t* str, const char16_t** end, int base) {
    NarrowNumber number(str);
    char* narrowEnd;
    int v = ToInt(number.Text(), &narrowEnd, base);
    if (end)
        *end = number.End(narrowEnd);
    return v;
}

int StrToIntA(const char* str, const char** end, int base) {
    ASSERT(str);
    char* narrowEnd;
    int v = ToInt(str, &narrowEnd, base);
    if (end)
        *end = narrowEnd;
    return v;
}

unsigned StrToUnsigned(const char16_t* str, const char16_t** end, int base) {
    NarrowNumber number(str);
    char* narrowEnd;
    unsigned v = ToUnsigned(number.Text(), &narrowEnd, base);
    if (end)
        *end = number.End(narrowEnd);
    return v;
}

unsigned StrToUnsignedA(const char* str, const char** end, int base) {
    ASSERT(str);
    char* narrowEnd;
    unsigned v = ToUnsigned(str, &narrowEnd, base);
    if (end)
        *end = narrowEnd;
    return v;
}
