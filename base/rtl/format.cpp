// The bounded formatter: one printf for both character widths.
//
// The formatter walks the format once, writing what fits into the buffer
// and counting what the whole text would need, so a caller learns the full
// length in the same pass (StrPrintf reports a cut; growing arrays size
// themselves from it). Output never goes past chars - 1 characters, and the
// text is always terminated when chars > 0. The array forms append to a
// text array that keeps exactly one terminator at its end.
//
// Directives: %[flags][width][.precision][length]conversion with flags
// - + space # 0, width and precision as digits or *, lengths h hh l ll I64
// I32 I z j t w, and conversions d i u o x X c C s S p f F e E g G a A %.
// On integers "l" reads 32 bits, as on the platform the formats were written
// for (a caller passing a 32-bit value with "%lx" stays correct, and a long
// passed there still gives its low half); "ll" and "I64" read 64 bits, "z"
// and "I" a size.
// Numbers, strings, characters and padding are formatted here; a float's
// digits come from the C library's snprintf into a local buffer (its
// precision is capped at FORMAT_MAX_FLOAT_PRECISION so that any double fits),
// and are padded here. "%n" and anything unknown are copied as they stand
// and take no argument: a format must never make us write through an
// argument.
#include <climits>
#include <cstdio>
#include <type_traits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/str.h"

namespace {

constexpr int FORMAT_MAX_FLOAT_PRECISION = 99;
// A double printed with "%f" has at most 309 integer digits, a sign and a
// point before its (capped) fraction.
constexpr size_t FORMAT_FLOAT_BUFFER = 320 + FORMAT_MAX_FLOAT_PRECISION;
constexpr size_t FORMAT_MAX_WIDTH = 0x7FFFFFFF;  // beyond any buffer we can have

template <class C>
class Sink {
public:
    Sink(C* buf, size_t chars) : m_buf(chars ? buf : nullptr), m_room(chars ? chars - 1 : 0) {}
    void Put(C c) {
        if (m_n < m_room)
            m_buf[m_n] = c;
        ++m_n;
    }
    void Fill(C c, size_t k) {
        for (size_t i = m_n; i < m_room && i < m_n + k; ++i)
            m_buf[i] = c;
        m_n += k;
    }
    void PutAscii(const char* s, size_t k) {
        for (size_t i = 0; i < k; ++i)
            Put(C(static_cast<unsigned char>(s[i])));
    }
    // Terminates what was written and returns the length the whole text needs.
    size_t Finish() {
        if (m_buf)
            m_buf[m_n < m_room ? m_n : m_room] = 0;
        return m_n;
    }

private:
    C* m_buf;       // null when there is no room at all
    size_t m_room;  // characters we may write before the terminator
    size_t m_n = 0; // characters the text needs so far
};

enum Length { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_SIZE, LEN_WIDE };

struct Spec {
    bool minus = false, plus = false, space = false, alt = false, zero = false;
    size_t width = 0;
    int prec = -1;  // -1: none given
    Length length = LEN_NONE;
};

template <class C>
void PadBefore(Sink<C>& out, const Spec& sp, size_t len) {
    if (!sp.minus && sp.width > len)
        out.Fill(' ', sp.width - len);
}

template <class C>
void PadAfter(Sink<C>& out, const Spec& sp, size_t len) {
    if (sp.minus && sp.width > len)
        out.Fill(' ', sp.width - len);
}

// prefix (sign, "0x"), then zeros, then the body; zeros fill the width when
// the 0 flag asks for it.
template <class C>
void PutNumber(Sink<C>& out, const Spec& sp, const char* prefix, size_t nPrefix, size_t zeros,
               const char* body, size_t nBody, bool zeroPad) {
    size_t len = nPrefix + zeros + nBody;
    if (zeroPad && !sp.minus && sp.width > len) {
        zeros += sp.width - len;
        len = sp.width;
    }
    PadBefore(out, sp, len);
    out.PutAscii(prefix, nPrefix);
    out.Fill('0', zeros);
    out.PutAscii(body, nBody);
    PadAfter(out, sp, len);
}

template <class C>
void PutInteger(Sink<C>& out, const Spec& sp, char conv, unsigned long long magnitude,
                bool negative) {
    unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
    const char* digitSet = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    char digits[24];
    size_t n = sizeof digits;
    if (magnitude || sp.prec)
        do {
            digits[--n] = digitSet[magnitude % base];
            magnitude /= base;
        } while (magnitude);
    size_t nDigits = sizeof digits - n;

    char prefix[2];
    size_t nPrefix = 0;
    if (conv == 'd' || conv == 'i') {
        if (negative)
            prefix[nPrefix++] = '-';
        else if (sp.plus)
            prefix[nPrefix++] = '+';
        else if (sp.space)
            prefix[nPrefix++] = ' ';
    } else if (sp.alt && (conv == 'x' || conv == 'X') && nDigits && digits[n] != '0') {
        prefix[nPrefix++] = '0';
        prefix[nPrefix++] = conv;
    }
    size_t zeros = sp.prec > 0 && size_t(sp.prec) > nDigits ? size_t(sp.prec) - nDigits : 0;
    if (conv == 'o' && sp.alt && !zeros && (!nDigits || digits[n] != '0'))
        zeros = 1;
    PutNumber(out, sp, prefix, nPrefix, zeros, digits + n, nDigits, sp.zero && sp.prec < 0);
}

template <class C>
void PutFloat(Sink<C>& out, const Spec& sp, char conv, double value) {
    char format[16];
    size_t f = 0;
    format[f++] = '%';
    if (sp.plus)
        format[f++] = '+';
    if (sp.space)
        format[f++] = ' ';
    if (sp.alt)
        format[f++] = '#';
    format[f++] = '.';
    format[f++] = '*';
    format[f++] = conv;
    format[f] = 0;
    int prec = sp.prec < 0 ? -1 : sp.prec > FORMAT_MAX_FLOAT_PRECISION ? FORMAT_MAX_FLOAT_PRECISION
                                                                       : sp.prec;
    char text[FORMAT_FLOAT_BUFFER];
    int r = std::snprintf(text, sizeof text, format, prec, value);
    size_t len = r < 0 ? 0 : size_t(r) < sizeof text ? size_t(r) : sizeof text - 1;

    // Zeros go after the sign (and the "0x" of hex floats); infinities and
    // NaNs are padded with spaces only.
    size_t nPrefix = 0;
    if (nPrefix < len && (text[0] == '-' || text[0] == '+' || text[0] == ' '))
        ++nPrefix;
    if ((conv == 'a' || conv == 'A') && nPrefix + 1 < len && text[nPrefix] == '0')
        nPrefix += 2;
    bool finite = nPrefix < len && text[nPrefix] >= '0' && text[nPrefix] <= '9';
    PutNumber(out, sp, text, nPrefix, 0, text + nPrefix, len - nPrefix, sp.zero && finite);
}

// A string of the format's own width: at most prec characters are read.
template <class C>
void PutString(Sink<C>& out, const Spec& sp, const C* s) {
    size_t len = 0;
    while ((sp.prec < 0 || len < size_t(sp.prec)) && s[len])
        ++len;
    PadBefore(out, sp, len);
    for (size_t i = 0; i < len; ++i)
        out.Put(s[i]);
    PadAfter(out, sp, len);
}

// A wide string into char output: UTF-8, precision and width in bytes; a
// character that would cross the precision is left out whole.
void PutOtherString(Sink<char>& out, const Spec& sp, const char16_t* s) {
    size_t len = 0;
    const char16_t* p = s;
    for (; *p; ++p) {
        size_t k = *p < 0x80 ? 1 : *p < 0x800 ? 2 : 3;
        if (sp.prec >= 0 && len + k > size_t(sp.prec))
            break;
        len += k;
    }
    PadBefore(out, sp, len);
    for (; s != p; ++s) {
        char bytes[3];
        size_t k = StrUtf8Encode(*s, bytes);
        for (size_t i = 0; i < k; ++i)
            out.Put(bytes[i]);
    }
    PadAfter(out, sp, len);
}

// A UTF-8 string into wide output: precision and width in wide units.
void PutOtherString(Sink<char16_t>& out, const Spec& sp, const char* s) {
    size_t len = 0;
    for (const char* p = s; *p && (sp.prec < 0 || len < size_t(sp.prec));) {
        char16_t unit;
        if (StrUtf8Decode(&p, &unit))
            ++len;
    }
    PadBefore(out, sp, len);
    for (size_t done = 0; done < len;) {
        char16_t unit;
        if (StrUtf8Decode(&s, &unit)) {
            out.Put(unit);
            ++done;
        }
    }
    PadAfter(out, sp, len);
}

void PutOtherChar(Sink<char>& out, const Spec& sp, int arg) {
    char bytes[3];
    size_t k = StrUtf8Encode(char16_t(arg), bytes);
    PadBefore(out, sp, k);
    for (size_t i = 0; i < k; ++i)
        out.Put(bytes[i]);
    PadAfter(out, sp, k);
}

// A lone byte has no UTF-8 meaning beyond ASCII: it is taken as its value.
void PutOtherChar(Sink<char16_t>& out, const Spec& sp, int arg) {
    PadBefore(out, sp, 1);
    out.Put(char16_t(static_cast<unsigned char>(arg)));
    PadAfter(out, sp, 1);
}

template <class C>
size_t Format(C* buf, size_t chars, const C* format, va_list args) {
    // The "other" width of this format: char for wide, wide for char.
    using Other = std::conditional_t<sizeof(C) == 1, char16_t, char>;
    constexpr bool isWide = sizeof(C) == 2;
    static const C s_null[] = {'(', 'n', 'u', 'l', 'l', ')', 0};

    ASSERT(format);
    va_list ap;
    va_copy(ap, args);
    Sink<C> out(buf, chars);
    const C* f = format;
    while (*f) {
        if (*f != '%') {
            out.Put(*f++);
            continue;
        }
        const C* start = f++;
        Spec sp;
        for (;; ++f) {
            if (*f == '-')
                sp.minus = true;
            else if (*f == '+')
                sp.plus = true;
            else if (*f == ' ')
                sp.space = true;
            else if (*f == '#')
                sp.alt = true;
            else if (*f == '0')
                sp.zero = true;
            else
                break;
        }
        if (*f == '*') {
            ++f;
            int w = va_arg(ap, int);
            if (w < 0) {
                sp.minus = true;
                w = w == INT_MIN ? INT_MAX : -w;
            }
            sp.width = size_t(w);
        } else {
            for (; *f >= '0' && *f <= '9'; ++f)
                if (sp.width < FORMAT_MAX_WIDTH)
                    sp.width = sp.width * 10 + size_t(*f - '0');
        }
        if (sp.width > FORMAT_MAX_WIDTH)
            sp.width = FORMAT_MAX_WIDTH;
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                ++f;
                int p = va_arg(ap, int);
                sp.prec = p < 0 ? -1 : p;
            } else {
                sp.prec = 0;
                for (; *f >= '0' && *f <= '9'; ++f)
                    if (sp.prec < int(FORMAT_MAX_WIDTH / 10))
                        sp.prec = sp.prec * 10 + int(*f - '0');
            }
        }
        switch (*f) {
        case 'h':
            sp.length = f[1] == 'h' ? LEN_HH : LEN_H;
            f += sp.length == LEN_HH ? 2 : 1;
            break;
        case 'l':
            sp.length = f[1] == 'l' ? LEN_LL : LEN_L;
            f += sp.length == LEN_LL ? 2 : 1;
            break;
        case 'I':
            if (f[1] == '6' && f[2] == '4') {
                sp.length = LEN_LL;
                f += 3;
            } else if (f[1] == '3' && f[2] == '2') {
                f += 3;
            } else {
                sp.length = LEN_SIZE;
                ++f;
            }
            break;
        case 'z':
        case 'j':
        case 't':
            sp.length = *f == 'j' ? LEN_LL : LEN_SIZE;
            ++f;
            break;
        case 'w':
            sp.length = LEN_WIDE;
            ++f;
            break;
        default:
            break;
        }

        C conv = *f;
        switch (conv) {
        case 'd':
        case 'i': {
            long long v;
            switch (sp.length) {
            case LEN_HH: v = static_cast<signed char>(va_arg(ap, int)); break;
            case LEN_H: v = static_cast<short>(va_arg(ap, int)); break;
            case LEN_LL: v = va_arg(ap, long long); break;
            case LEN_SIZE: v = va_arg(ap, ptrdiff_t); break;
            default: v = va_arg(ap, int); break;
            }
            unsigned long long magnitude = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                                 : static_cast<unsigned long long>(v);
            PutInteger(out, sp, char(conv), magnitude, v < 0);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            unsigned long long v;
            switch (sp.length) {
            case LEN_HH: v = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
            case LEN_H: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
            case LEN_LL: v = va_arg(ap, unsigned long long); break;
            case LEN_SIZE: v = va_arg(ap, size_t); break;
            default: v = va_arg(ap, unsigned); break;
            }
            PutInteger(out, sp, char(conv), v, false);
            break;
        }
        case 'p': {
            // The address as fixed-width upper-case hex, so columns of
            // addresses line up in reports.
            Spec pointer;
            pointer.minus = sp.minus;
            pointer.width = sp.width;
            pointer.prec = int(2 * sizeof(void*));
            PutInteger(out, pointer, 'X', reinterpret_cast<uintptr_t>(va_arg(ap, void*)), false);
            break;
        }
        case 'c':
        case 'C': {
            int v = va_arg(ap, int);
            bool wide = sp.length == LEN_H    ? false
                        : sp.length == LEN_L || sp.length == LEN_WIDE ? true
                                                                      : (conv == 'c') == isWide;
            if (wide == isWide) {
                PadBefore(out, sp, 1);
                out.Put(C(v));
                PadAfter(out, sp, 1);
            } else {
                PutOtherChar(out, sp, v);
            }
            break;
        }
        case 's':
        case 'S': {
            bool wide = sp.length == LEN_H    ? false
                        : sp.length == LEN_L || sp.length == LEN_WIDE ? true
                                                                      : (conv == 's') == isWide;
            if (wide == isWide) {
                const C* s = va_arg(ap, const C*);
                PutString(out, sp, s ? s : s_null);
            } else {
                const Other* s = va_arg(ap, const Other*);
                if (s)
                    PutOtherString(out, sp, s);
                else
                    PutString(out, sp, s_null);
            }
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            PutFloat(out, sp, char(conv), va_arg(ap, double));
            break;
        case '%':
            out.Put('%');
            break;
        default:
            // Unknown, unfinished, or "%n": written as it stands.
            for (const C* p = start; p != f; ++p)
                out.Put(*p);
            if (*f)
                out.Put(*f);
            break;
        }
        if (*f)
            ++f;
    }
    va_end(ap);
    return out.Finish();
}

// Appends to a text array. Rooms double from 128 characters until the text
// fits; the formatter's count tells the final room at once, so the text is
// printed at most twice.
template <class C>
void AppendV(CArray<C>* array, const C* format, va_list args) {
    ASSERT(array);
    unsigned n = array->Count();
    if (n && !array->Top())
        --n;  // the old terminator is written over
    size_t room = 128;
    for (;;) {
        ASSERT_TEXT(room <= MAX_ALLOC / sizeof(C) - n, "n + room <= MAX_ALLOC / sizeof(C)");
        array->Grow(unsigned(n + room), unsigned(n + room));
        size_t need = Format(array->Ptr() + n, room, format, args);
        if (need < room) {
            array->SetCount(unsigned(n + need + 1));
            break;
        }
        while (room <= need)
            room *= 2;
    }
    ASSERT_TEXT(!array->Top(), "!*dest->Top()");
}

template <class C>
int PrintV(C* buf, size_t chars, const C* format, va_list args) {
    if (!chars)
        return 0;
    ASSERT(buf);
    size_t need = Format(buf, chars, format, args);
    return int(need < chars ? need : chars - 1);
}

}  // namespace

int StrPrintfV(char16_t* buf, size_t chars, const char16_t* format, va_list args) {
    return PrintV(buf, chars, format, args);
}

int StrVPrintfA(char* buf, size_t chars, const char* format, va_list args) {
    return PrintV(buf, chars, format, args);
}

int StrPrintf(char16_t* buf, size_t chars, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int r = PrintV(buf, chars, format, args);
    va_end(args);
    return r;
}

int StrPrintfA(char* buf, size_t chars, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = PrintV(buf, chars, format, args);
    va_end(args);
    return r;
}

void StrAppendFormat(CArray<char16_t>* array, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    AppendV(array, format, args);
    va_end(args);
}

void StrAppendFormatA(CArray<char>* array, const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendV(array, format, args);
    va_end(args);
}

void StrAppendFormatV(CArray<char>* array, const char* format, va_list args) {
    AppendV(array, format, args);
}
