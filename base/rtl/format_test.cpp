#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/str.h"
#include "testing/testing.h"

namespace {

std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Formats into a large buffer, checks the text and the result, then into
// every smaller buffer: each must hold the cut prefix, terminated, return
// chars - 1 and leave the bytes beyond the buffer alone. The arguments come
// as a va_list, so each width is one function, not one instantiation per
// call (this file used to be the slowest of the tests to compile).
template <class C>
void CheckFormatted(int line, const std::basic_string<C>& expected, const C* format,
                    va_list args) {
    std::vector<C> buf(expected.size() + 8, C('#'));
    auto print = [&](size_t chars) {
        va_list copy;
        va_copy(copy, args);
        int r;
        if constexpr (sizeof(C) == 1)
            r = StrVPrintfA(buf.data(), chars, format, copy);
        else
            r = StrPrintfV(buf.data(), chars, format, copy);
        va_end(copy);
        return r;
    };
    SCOPED_TRACE(line);
    int r = print(buf.size());
    EXPECT_EQ(std::basic_string<C>(buf.data()), expected);
    EXPECT_EQ(r, int(expected.size()));
    for (size_t chars = 0; chars <= expected.size(); ++chars) {
        std::fill(buf.begin(), buf.end(), C('#'));
        r = print(chars);
        if (chars == 0) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(buf[0], C('#'));
            continue;
        }
        EXPECT_EQ(r, int(chars - 1));
        EXPECT_EQ(std::basic_string<C>(buf.data()), expected.substr(0, chars - 1));
        EXPECT_EQ(buf[chars], C('#'));
    }
}

void ExpectFormatted(int line, const std::string& expected, const char* format, ...) {
    va_list args;
    va_start(args, format);
    CheckFormatted<char>(line, expected, format, args);
    va_end(args);
}

void ExpectFormatted(int line, const std::u16string& expected, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    CheckFormatted<char16_t>(line, expected, format, args);
    va_end(args);
}

// Runs a case with no string arguments in both widths.
void ExpectBoth(int line, const std::string& expected, const char* format, ...) {
    va_list args;
    va_start(args, format);
    CheckFormatted<char>(line, expected, format, args);
    std::u16string wideFormat = Widen(format);
    CheckFormatted<char16_t>(line, Widen(expected), wideFormat.c_str(), args);
    va_end(args);
}

TEST(RtlFormat, ConversionsUsedByTheProgram) {
    ExpectBoth(__LINE__, "42 -7 4294967295", "%u %d %u", 42u, -7, 0xFFFFFFFFu);
    ExpectBoth(__LINE__, "beef BEEF 0xbeef 0XBEEF", "%x %X %#x %#X", 0xBEEFu, 0xBEEFu, 0xBEEFu, 0xBEEFu);
    ExpectBoth(__LINE__, "0x001234 00001234 0", "%#08x %08x %#x", 0x1234u, 0x1234u, 0u);
    ExpectBoth(__LINE__, "07 007 -03 +5", "%02u %03u %03d %+i", 7u, 7u, -3, 5);
    ExpectBoth(__LINE__, "[   42][42   ][-0042]", "[%5d][%-5d][%05d]", 42, 42, -42);
    ExpectBoth(__LINE__, "[ 42][+42][  +42]", "[% d][%+d][%+ 5d]", 42, 42, 42);
    ExpectBoth(__LINE__, "[00042][  042][]", "[%.5d][%5.3d][%.0d]", 42, 42, 0);
    ExpectBoth(__LINE__, "[    7][7    ]", "[%*u][%-*u]", 5, 7u, 5, 7u);
    ExpectBoth(__LINE__, "[7    ][0042]", "[%*u][%.*d]", -5, 7u, 4, 42);  // negative * width: left
    ExpectBoth(__LINE__, "-2147483648 2147483647", "%d %i", INT32_MIN, INT32_MAX);
    ExpectBoth(__LINE__, "100% 50%", "%u%% %d%%", 100u, 50);
    ExpectBoth(__LINE__, "17 021", "%o %#o", 15u, 17u);
    ExpectBoth(__LINE__, "0.500000 1.50 2 -3.1 0.5", "%f %.2f %.0f %.1f %g", 0.5, 1.5, 2.0, -3.14, 0.5);
    ExpectBoth(__LINE__, "[  1.50][1.50  ][001.50][-01.50]", "[%6.2f][%-6.2f][%06.2f][%06.2f]", 1.5, 1.5, 1.5, -1.5);
    ExpectBoth(__LINE__, "[   inf][  -nan]", "[%06f][%06f]", HUGE_VAL, -std::numeric_limits<double>::quiet_NaN());
    ExpectBoth(__LINE__, "1e+06 1.5E-07", "%g %G", 1e6, 1.5e-7);
    ExpectBoth(__LINE__, "x", "%c", 'x');
    ExpectBoth(__LINE__, "[  x][x  ]", "[%3c][%-3c]", 'x', 'x');
}

TEST(RtlFormat, LengthModifiers) {
    // "l" is 32 bits: a 32-bit value passed to "%08lx" prints right.
    ExpectBoth(__LINE__, "deadbeef 0000abcd -1", "%08lx %08lx %ld", 0xDEADBEEFu, 0xABCDu, -1);
    ExpectBoth(__LINE__, "123456789abcdef0 -9223372036854775808",
               "%llx %lld", 0x123456789ABCDEF0ull, INT64_MIN);
    ExpectBoth(__LINE__, "18446744073709551615 -5", "%I64u %I64d", UINT64_MAX, -5ll);
    ExpectBoth(__LINE__, "4294967296 ff", "%zu %I32x", size_t(1) << 32, 255u);
    ExpectBoth(__LINE__, "65535 -1 255 -1", "%hu %hd %hhu %hhd", 0x1FFFF, 0xFFFF, 0x1FF, 0xFF);
}

// Every combination of flags, width and precision against the C library,
// whose integer and float rules are the standard ones we follow.
TEST(RtlFormat, AgreesWithTheCLibrary) {
    const char* flagSets[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "#0", "- #", "+ 0"};
    const char* widths[] = {"", "1", "8"};
    const char* precisions[] = {"", ".0", ".3"};
    const int ints[] = {0, 1, -1, 42, -42, 0xDEAD, INT32_MIN, INT32_MAX};
    const double doubles[] = {0.0, -0.0, 1.5, -123.456, 1e300, 1e-5, 0.99999, HUGE_VAL};
    for (const char* flags : flagSets)
        for (const char* width : widths)
            for (const char* prec : precisions) {
                for (char conv : std::string("diuxXo")) {
                    if (std::strchr(flags, '#') && (conv == 'd' || conv == 'i' || conv == 'u'))
                        continue;  // undefined in C
                    std::string format = std::string("[%") + flags + width + prec + conv + "]";
                    for (int v : ints) {
                        char want[64], got[64];
                        std::snprintf(want, sizeof want, format.c_str(), v);
                        StrPrintfA(got, sizeof got, format.c_str(), v);
                        EXPECT_STREQ(got, want) << format << " " << v;
                        char16_t wide[64];
                        StrPrintf(wide, 64, Widen(format).c_str(), v);
                        EXPECT_EQ(std::u16string(wide), Widen(want)) << format;
                    }
                }
                for (char conv : std::string("feEgGa")) {
                    std::string format = std::string("[%") + flags + width + prec + conv + "]";
                    for (double v : doubles) {
                        char want[400], got[400];
                        std::snprintf(want, sizeof want, format.c_str(), v);
                        StrPrintfA(got, sizeof got, format.c_str(), v);
                        EXPECT_STREQ(got, want) << format << " " << v;
                    }
                }
            }
}

TEST(RtlFormat, StringsOfBothWidths) {
    const char16_t* wide = u"\u00e9t\u00e9";
    const char* utf8 = "\xC3\xA9t\xC3\xA9";
    ExpectFormatted(__LINE__, "name=abc", "name=%s", "abc");
    ExpectFormatted(__LINE__, "[\xC3\xA9t\xC3\xA9]", "[%S]", wide);
    ExpectFormatted(__LINE__, "[\xC3\xA9t\xC3\xA9][\xC3\xA9t\xC3\xA9]", "[%ls][%hs]", wide, utf8);
    ExpectFormatted(__LINE__, u"[\u00e9t\u00e9]", u"[%s]", wide);
    ExpectFormatted(__LINE__, u"[\u00e9t\u00e9]", u"[%S]", utf8);
    ExpectFormatted(__LINE__, u"[\u00e9t\u00e9][\u00e9t\u00e9]", u"[%hs][%ls]", utf8, wide);
    // Width and precision: in characters of the output.
    ExpectFormatted(__LINE__, "[  abc][abc  ][ab]", "[%5s][%-5s][%.2s]", "abc", "abc", "abcdef");
    ExpectFormatted(__LINE__, "[abc]", "[%.*s]", 3, "abcdef");
    ExpectFormatted(__LINE__, u"[  \u00e9t\u00e9][\u00e9t]", u"[%5S][%.2S]", utf8, utf8);
    // A character that would cross the precision is left out whole.
    ExpectFormatted(__LINE__, "[a\xC3\xA9][a]", "[%.3S][%.2S]", u"a\u00e9b", u"a\u00e9b");
    // Precision bounds the read: an unterminated array is fine.
    const char letters[3] = {'x', 'y', 'z'};
    ExpectFormatted(__LINE__, "xyz", "%.3s", letters);
    // Null strings.
    ExpectFormatted(__LINE__, "(null) (null)", "%s %S", (const char*)nullptr,
                          (const char16_t*)nullptr);
    ExpectFormatted(__LINE__, u"(null) (null)", u"%s %S", (const char16_t*)nullptr,
                              (const char*)nullptr);
    // Characters of the other width.
    ExpectFormatted(__LINE__, "\xE2\x82\xAC|A", "%C|%lc", int(u'\u20ac'), int(u'A'));
    ExpectFormatted(__LINE__, u"\u20ac|A", u"%c|%C", int(u'\u20ac'), int('A'));
}

TEST(RtlFormat, PointersAreFixedWidthHex) {
    void* p = reinterpret_cast<void*>(uintptr_t(0x12AB));
    ExpectFormatted(__LINE__, "00000000000012AB", "%p", p);
    ExpectFormatted(__LINE__, u"[0000000000000000  ]", u"[%-18p]", (void*)nullptr);
}

TEST(RtlFormat, RefusedAndUnknownDirectivesStayAsText) {
    // "%n" writes nothing and takes no argument: the next one still lines up.
    ExpectFormatted(__LINE__, "ab%n 7", "ab%n %d", 7);
    ExpectFormatted(__LINE__, "%q %5k 3", "%q %5k %u", 3u);
    ExpectFormatted(__LINE__, u"%y 9", u"%y %u", 9u);
    ExpectFormatted(__LINE__, "end%", "end%");
}

TEST(RtlFormat, CutTextKeepsTheLimitAndCountsNothingExtra) {
    // A 10-character text into 10 characters: 9 kept and terminated.
    char buf[12];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(StrPrintfA(buf, 10, "%s", "0123456789"), 9);
    EXPECT_STREQ(buf, "012345678");
    EXPECT_EQ(buf[10], '#');
    // An enormous width is counted, not written.
    EXPECT_EQ(StrPrintfA(buf, 4, "%2000000000d", 1), 3);
    EXPECT_STREQ(buf, "   ");
    // Float digits beyond the cap are not produced; the text stays bounded.
    char big[512];
    int n = StrPrintfA(big, sizeof big, "%.300f", 1e300);
    EXPECT_EQ(n, int(std::strlen(big)));
    EXPECT_LT(n, int(sizeof big) - 1);
}

TEST(RtlFormatAppend, KeepsExactlyOneTerminator) {
    CArray<char16_t> text;
    StrAppendFormat(&text, u"%s=%u", u"id", 7u);
    EXPECT_EQ(text.Count(), 5u);
    EXPECT_EQ(std::u16string(text.Ptr()), u"id=7");
    // The second text goes over the old terminator, not after it.
    StrAppendFormat(&text, u";%S", "x");
    EXPECT_EQ(text.Count(), 7u);
    EXPECT_EQ(std::u16string(text.Ptr()), u"id=7;x");
    // An empty text still leaves the one terminator.
    StrAppendFormat(&text, u"");
    EXPECT_EQ(text.Count(), 7u);

    // Text with no terminator at its end is kept whole.
    CArray<char> raw;
    raw.Append("ab", 2);
    StrAppendFormatA(&raw, "%d", 12);
    EXPECT_EQ(raw.Count(), 5u);
    EXPECT_STREQ(raw.Ptr(), "ab12");
}

TEST(RtlFormatAppend, GrowsPastTheFirstRooms) {
    // Texts around the 128- and 256-character rooms, appended in steps.
    CArray<char> text;
    std::string want;
    for (int len : {127, 128, 129, 255, 256, 1000}) {
        std::string part(size_t(len), char('a' + len % 26));
        StrAppendFormatA(&text, "%s|", part.c_str());
        want += part + "|";
        ASSERT_EQ(text.Count(), want.size() + 1);
        EXPECT_EQ(std::string(text.Ptr()), want);
    }
    // Through an argument list, as the log and reports call it.
    auto viaList = [](CArray<char>* array, const char* format, ...) {
        va_list args;
        va_start(args, format);
        StrAppendFormatV(array, format, args);
        va_end(args);
    };
    CArray<char> report;
    viaList(&report, "%0300d", 5);
    EXPECT_EQ(report.Count(), 301u);
    EXPECT_EQ(report[299], '5');
}

TEST(RtlFormat, MisuseAsserts) {
    char buf[4];
    EXPECT_ASSERT(StrPrintfA(nullptr, 4, "x"), "buf");
    EXPECT_ASSERT(StrPrintfA(buf, 4, nullptr), "format");
}

}  // namespace
