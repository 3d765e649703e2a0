/*
 * Converts text between UTF-16 and UTF-8 one code point at a time. The two NextCodePoint overloads
 * decode and move the source pointer on, putting U+FFFD for malformed input; the public functions
 * measure or encode what they yield. Lengths are counted with the same decoders that the
 * conversions use, so a measured size matches what is written. A null source counts as empty text,
 * except in OsHostPath, which asserts a path.
 */
#include "base/os/win32/exe/ostext.h"

#include <cerrno>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

// One code point from UTF-16; unpaired surrogates become U+FFFD.
uint32_t NextCodePoint(const char16_t*& s) {
    uint32_t c = *s++;
    if (c >= 0xD800 && c <= 0xDBFF) {
        // At the end of the text *s is the terminator, which fails this test, so a lone high
        // surrogate never leads past it. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (*s >= 0xDC00 && *s <= 0xDFFF)
            return 0x10000 + ((c - 0xD800) << 10) + (uint32_t(*s++) - 0xDC00);
        return 0xFFFD;
    }
    if (c >= 0xDC00 && c <= 0xDFFF)
        return 0xFFFD;
    return c;
}

// One code point from UTF-8; malformed input becomes U+FFFD and consumes one
// byte, so decoding never reads past the terminator.
uint32_t NextCodePoint(const char*& s) {
    auto* p = reinterpret_cast<const unsigned char*>(s);
    uint32_t c = p[0];
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) {
        ++s;
        return 0xFFFD;
    }
    // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three more
    // bytes. E2 82 AC goes 0x2, 0x82, 0x20AC.
    uint32_t cp = more == 0 ? c : c & (0x3F >> more);
    for (int i = 1; i <= more; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            ++s;
            return 0xFFFD;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Smallest code point for each sequence length; anything below it is an overlong form.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++s;
        return 0xFFFD;
    }
    s += more + 1;
    return cp;
}

}  // namespace

unsigned OsStrWideLength(const char* ansiSrc) {
    unsigned needed = 0;
    for (const char* s = ansiSrc ? ansiSrc : ""; *s;) {
        uint32_t cp = NextCodePoint(s);
        needed += cp >= 0x10000 ? 2 : 1;
    }
    return needed;
}

bool OsHostPath(char* dst, const char16_t* path, unsigned dstBytes) {
    ASSERT(path);
    ASSERT(dstBytes);
    size_t needed = 1;  // the terminator
    for (const char16_t* s = path; *s;) {
        uint32_t cp = NextCodePoint(s);
        needed += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    // The size is known before anything is written, so a path is either converted whole or
    // refused.
    if (needed > dstBytes) {
        dst[0] = 0;
        errno = ENAMETOOLONG;
        return false;
    }
    // Slashes can be replaced bytewise afterwards: every byte of a multi-byte character is 0x80 or
    // more, so none equals '\\'.
    OsStrToAnsi(dst, path, dstBytes);
    // The program writes '\\' as well as '/'; the system knows '/'.
    for (char* p = dst; *p; ++p)
        if (*p == '\\')
            *p = '/';
    return true;
}

unsigned OsStrToAnsi(char* dest, const char16_t* wideSrc, unsigned destChars) {
    ASSERT(destChars != (unsigned)-1);
    ASSERT(dest != NULL);
    if (!destChars)
        return 0;
    unsigned n = 0;
    const char16_t* s = wideSrc ? wideSrc : u"";
    while (*s) {
        uint32_t cp = NextCodePoint(s);
        char buf[4];
        unsigned len;
        if (cp < 0x80) {
            buf[0] = char(cp);
            len = 1;
        } else if (cp < 0x800) {
            buf[0] = char(0xC0 | (cp >> 6));
            buf[1] = char(0x80 | (cp & 0x3F));
            len = 2;
        } else if (cp < 0x10000) {
            buf[0] = char(0xE0 | (cp >> 12));
            buf[1] = char(0x80 | ((cp >> 6) & 0x3F));
            buf[2] = char(0x80 | (cp & 0x3F));
            len = 3;
        } else {
            buf[0] = char(0xF0 | (cp >> 18));
            buf[1] = char(0x80 | ((cp >> 12) & 0x3F));
            buf[2] = char(0x80 | ((cp >> 6) & 0x3F));
            buf[3] = char(0x80 | (cp & 0x3F));
            len = 4;
        }
        if (n + len + 1 > destChars)
            break;  // cut: never half a character
        std::memcpy(dest + n, buf, len);
        n += len;
    }
    dest[n] = 0;
    return n;
}

unsigned OsStrToWide(char16_t* dest, const char* ansiSrc, unsigned destChars) {
    ASSERT(destChars != (unsigned)-1);
    ASSERT(dest != NULL);
    if (!destChars)
        return 0;
    unsigned n = 0;
    const char* s = ansiSrc ? ansiSrc : "";
    while (*s) {
        uint32_t cp = NextCodePoint(s);
        unsigned len = cp >= 0x10000 ? 2 : 1;
        if (n + len + 1 > destChars)
            break;
        if (len == 2) {
            // The reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, whose upper bits
            // give D83D and lower ten bits DE00.
            dest[n++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            dest[n++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            dest[n++] = char16_t(cp);
        }
    }
    dest[n] = 0;
    return n;
}
