#include "base/rtl/str.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/os/win32/exe/memory.h"
#include "base/rtl/array.h"
#include "testing/testing.h"

namespace {

// A buffer filled with a guard value, to see exactly what a routine wrote.
template <class C>
std::vector<C> Guarded(size_t n) {
    return std::vector<C>(n, C('#'));
}

TEST(RtlStr, CopyCutsAndAlwaysTerminates) {
    auto buf = Guarded<char16_t>(8);
    StrCopy(buf.data(), u"abc", 0);
    EXPECT_EQ(buf[0], u'#');  // size 0 writes nothing
    StrCopy(buf.data(), u"abc", 1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], u'#');
    EXPECT_EQ(StrCopyCount(buf.data(), u"abcdef", 4), 3u);
    EXPECT_EQ(std::u16string(buf.data()), u"abc");
    EXPECT_EQ(buf[4], u'#');
    buf = Guarded<char16_t>(8);
    EXPECT_EQ(StrCopyCount(buf.data(), u"ab", 8), 2u);
    EXPECT_EQ(buf[3], u'#');  // stops after the terminator

    char a[4];
    StrCopyA(a, "wxyz", sizeof a);
    EXPECT_STREQ(a, "wxy");
}

TEST(RtlStr, CatAppendsWithinTheWholeBuffer) {
    char16_t buf[8] = u"ab";
    StrCat(buf, u"cd", 8);
    EXPECT_EQ(std::u16string(buf), u"abcd");
    StrCat(buf, u"efghij", 8);
    EXPECT_EQ(std::u16string(buf), u"abcdefg");
    // A destination with no terminator in range gets one in its last place.
    char raw[4] = {'x', 'x', 'x', 'x'};
    StrCatA(raw, "y", sizeof raw);
    EXPECT_STREQ(raw, "xxx");
    char full[6] = "abc";
    StrCatA(full, "de", 6);
    EXPECT_STREQ(full, "abcde");
}

TEST(RtlStr, LengthsAndDuplicates) {
    EXPECT_EQ(StrLen(u""), 0u);
    EXPECT_EQ(StrBytes(u"abc"), 8u);
    EXPECT_EQ(StrBytesA("abc"), 4u);
    char16_t* w = StrDupW(u"h\u00e9llo");
    EXPECT_EQ(std::u16string(w), u"h\u00e9llo");
    EXPECT_EQ(MemSize(w) >= 12, true);
    MemFree(w);
    char* a = StrDup("");
    EXPECT_STREQ(a, "");
    MemFree(a);
}

TEST(RtlStr, CompareRanksByCharacterType) {
    EXPECT_EQ(StrCmp(u"abc", u"abd", 2), 0);
    EXPECT_EQ(StrCmp(u"abc", u"abd"), -1);
    EXPECT_EQ(StrCmp(u"abd", u"abc"), 1);
    EXPECT_EQ(StrCmp(u"ab", u"ab", 10), 0);   // both end together
    EXPECT_EQ(StrCmp(u"ab", u"abc"), -1);     // the shorter ranks first
    EXPECT_EQ(StrCmp(u"abc", u"xyz", 0), 0);
    // Wide units are unsigned; char bytes are signed.
    EXPECT_EQ(StrCmp(u"\u0080", u"a"), 1);
    EXPECT_EQ(StrCmpA("\x80", "a"), -1);
    EXPECT_EQ(StrCmpA("a", "\x80"), 1);
    EXPECT_EQ(StrCmpA("", "\xff"), 1);
}

TEST(RtlStr, CaseInsensitiveCompareFoldsAsciiDown) {
    EXPECT_EQ(StrCmpI(u"HeLLo", u"hello"), 0);
    EXPECT_EQ(StrCmpIA("ABC", "abd"), -1);
    // Folding goes to lower case: '[' (between 'Z' and 'a') ranks below 'A'.
    EXPECT_EQ(StrCmpIA("[", "A"), -1);
    EXPECT_EQ(StrCmpI(u"_", u"a"), -1);
    // Only ASCII folds.
    EXPECT_NE(StrCmpI(u"\u00c0", u"\u00e0"), 0);
}

TEST(RtlStr, SearchEdges) {
    const char16_t* s = u"abcabc";
    EXPECT_EQ(StrChr(s, u'c'), s + 2);
    EXPECT_EQ(StrChr(s, u'c', 2), nullptr);
    EXPECT_EQ(StrChr(s, 0), s + 6);  // the terminator is found
    EXPECT_EQ(StrChr(s, u'z'), nullptr);
    EXPECT_EQ(StrChrR(s, u'a'), s + 3);
    EXPECT_EQ(StrChrR(u"", u'a'), nullptr);
    EXPECT_EQ(StrChrR(s, 0), nullptr);
    EXPECT_EQ(StrStr(s, u""), s);
    EXPECT_EQ(StrStr(s, u"ca"), s + 2);
    EXPECT_EQ(StrStr(s, u"bc"), s + 1);
    EXPECT_EQ(StrStr(s, u"cabcx"), nullptr);
    const char16_t* mixed = u"xxHeLLo";
    EXPECT_EQ(StrStrI(mixed, u"hello"), mixed + 2);
    const char* a = "path/to/File.TXT";
    EXPECT_EQ(StrStrIA(a, ".txt"), a + 12);
    EXPECT_EQ(StrChrRA(a, '/'), a + 7);
    EXPECT_EQ(StrChrA(a, '/'), a + 4);
    EXPECT_EQ(StrStrA(a, "to/"), a + 5);
    const char* empty = "";
    EXPECT_EQ(StrStrA(empty, ""), empty);
    EXPECT_EQ(StrStrA("ab", "abc"), nullptr);
}

TEST(RtlStr, CharToLowerCoversLatinCapitalsOnly) {
    struct {
        char16_t in, out;
    } cases[] = {
        {u'A', u'a'},       {u'Z', u'z'},       {u'a', u'a'},       {u'@', u'@'},
        {u'[', u'['},       {0x00C0, 0x00E0},   {0x00D6, 0x00F6},   {0x00D7, 0x00D7},
        {0x00D8, 0x00D8},   {0x00D9, 0x00F9},   {0x00DD, 0x00FD},   {0x00DE, 0x00DE},
        {0x0100, 0x0100},   {0x0410, 0x0410},
    };
    for (auto& c : cases)
        EXPECT_EQ(StrCharToLower(c.in), c.out) << int(c.in);
}

TEST(RtlStr, ToLowerIsAsciiAndBounded) {
    char16_t buf[] = u"ABC\u00c0DEF";
    StrToLower(buf, 4);  // at most 3 characters
    EXPECT_EQ(std::u16string(buf), u"abc\u00c0DEF");
    StrToLower(buf, 100);  // stops at the terminator
    EXPECT_EQ(std::u16string(buf), u"abc\u00c0def");

    char16_t dst[6];
    char16_t* end = StrToLowerCopy(dst, u"MiXeD\u00c9XTRA", 6);
    EXPECT_EQ(std::u16string(dst), u"mixed");
    EXPECT_EQ(end, dst + 5);
    EXPECT_EQ(*end, 0);
    EXPECT_EQ(StrToLowerCopy(dst, u"ABC", 0), nullptr);
    end = StrToLowerCopy(dst, u"\u00c9A", 6);
    EXPECT_EQ(std::u16string(dst), u"\u00c9a");
    EXPECT_EQ(end, dst + 2);
    EXPECT_EQ(StrHexDigit(0x1A), 'A');
    EXPECT_EQ(StrHexDigit(0x37), '7');
}

// Tag names and the hashes stored for them in the text fix-up rule table
// and the placeholder table of coded texts: an independent record of the
// hash that data files depend on.
TEST(RtlStrHash, MatchesStoredNameHashes) {
    struct {
        const char16_t* name;
        uint32_t hash;
    } cases[] = {
        {u"e", 0x0EE05432},     {u"einem", 0x16B35BF5}, {u"den", 0x2BF9BD5E},
        {u"an", 0x2D1887E4},    {u"nosep", 0x2F8DE7BE}, {u"s", 0x33A5EAC2},
        {u"un", 0x47988080},    {u"plur", 0x48D633B8},  {u"a", 0x5B0236BF},
        {u"eines", 0x5EAF9055}, {u"el", 0x66DDF346},    {u"hi", 0x6E0D3F25},
        {u"i", 0x6F0D9D1D},     {u"er", 0x7754090C},    {u"sep", 0x782D2CF2},
        {u"der", 0x7A253792},   {u"des", 0x820B988D},   {u"einen", 0x86A175A2},
        {u"n", 0x9BB7CEB3},     {u"sing", 0x9F439ECD},  {u"le", 0x9FAFBBCC},
        {u"ein", 0xB3910700},   {u"the", 0xC067241E},   {u"dem", 0xDBEFE72D},
        {u"il", 0xE7DD7DAA},    {u"x", 0xF86832CC},     {u"\"", 0xE87B47C7},
        {u"", 0x325D1EAE},
        {u"num1%", 0x5829E095}, {u"num2%", 0x7C9A0264}, {u"num3%", 0xA8306315},
        {u"num4%", 0x7D560162}, {u"num5%", 0x24A97EA7}, {u"num6%", 0xA9970028},
        {u"str1%", 0x91B35395}, {u"str2%", 0xEE949334}, {u"str3%", 0x11325663},
    };
    for (auto& c : cases) {
        std::u16string upper(c.name);
        for (auto& ch : upper)
            if (ch >= u'a' && ch <= u'z')
                ch = char16_t(ch - 32);
        EXPECT_EQ(StrHashI(c.name), c.hash) << std::string(c.name, c.name + StrLen(c.name));
        EXPECT_EQ(StrHashI(upper.c_str()), c.hash);
        // Upper-case names are unchanged by the folding, so StrHash agrees.
        EXPECT_EQ(StrHash(upper.c_str()), c.hash);
    }
}

TEST(RtlStrHash, CountAndCharacterWidth) {
    EXPECT_EQ(StrHash(u"SEPARATE", 3), StrHash(u"SEP"));
    EXPECT_EQ(StrHash(u"SEP", 0), 0x325D1EAEu);
    EXPECT_NE(StrHash(u"sep"), StrHashI(u"sep"));
    // ASCII hashes alike in both widths; a char byte above 0x7F is
    // sign-extended, so it differs from the wide unit of the same value.
    EXPECT_EQ(StrHashA("Texture01.dds"), StrHash(u"Texture01.dds"));
    EXPECT_EQ(StrHashA("\xC3" "A"), 0x8AC4BDDAu);
    EXPECT_EQ(StrHash(u"\u00c3A"), 0xFD8D3CDAu);
}

std::string StrBytes(const char* s) {
    return std::string(s);
}

TEST(RtlStrUtf8, EncodeFitsWholeCharactersOnly) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(StrToUtf8(buf, u"\u20ac", 3), 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], '#');
    EXPECT_EQ(StrToUtf8(buf, u"\u20ac", 4), 3u);
    EXPECT_EQ(StrBytes(buf), "\xE2\x82\xAC");
    EXPECT_EQ(StrToUtf8(buf, u"a\u00e9\u20acz", 5), 3u);  // the euro sign does not fit
    EXPECT_EQ(StrBytes(buf), "a\xC3\xA9");
    EXPECT_EQ(StrToUtf8(buf, u"abc", 0), 0u);
    // Each unit of a surrogate pair is written as its own three bytes.
    char pair[8];
    EXPECT_EQ(StrToUtf8(pair, u"\U0001F600", sizeof pair), 6u);
    EXPECT_EQ(StrBytes(pair), "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(StrUtf8Bytes(u"\U0001F600"), 7u);
    EXPECT_EQ(StrUtf8Bytes(u"a\u07ff\u0800"), 7u);
    EXPECT_EQ(StrUtf8Bytes(u"abc", 0), 1u);
    EXPECT_EQ(StrUtf8Bytes(u"abc", 2), 3u);
}

TEST(RtlStrUtf8, DecodeTable) {
    struct {
        const char* in;
        std::u16string out;
    } cases[] = {
        {"plain", u"plain"},
        {"\xC3\xA9t\xC3\xA9", u"\u00e9t\u00e9"},
        {"\xE2\x82\xAC", u"\u20ac"},
        {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},  // separate units pair up again
        {"a\xF0\x9F\x98\x80z", u"az"},                 // four-byte sequences vanish
        {"\x80\xBFx", u"x"},                           // stray continuation bytes
        {"\xC3xy", u"\u0003y"},  // a bad following byte is consumed and adds nothing
        {"ab\xE2\x82", u"ab"},   // cut off by the end: nothing, no read past it
        {"\xC3", u""},
    };
    for (auto& c : cases) {
        // An exact-size copy, so reading past the terminator is caught.
        std::vector<char> in(c.in, c.in + std::strlen(c.in) + 1);
        char16_t out[16];
        size_t n = StrFromUtf8(out, in.data(), 16);
        EXPECT_EQ(std::u16string(out), c.out) << c.in;
        EXPECT_EQ(n, c.out.size());
    }
}

TEST(RtlStrUtf8, DecodeStopsAtTheBuffer) {
    auto buf = Guarded<char16_t>(4);
    EXPECT_EQ(StrFromUtf8(buf.data(), "abcdef", 3), 2u);
    EXPECT_EQ(std::u16string(buf.data()), u"ab");
    EXPECT_EQ(buf[3], u'#');
    EXPECT_EQ(StrFromUtf8(buf.data(), "abc", 0), 0u);
    EXPECT_EQ(StrFromUtf8(buf.data(), "", 4), 0u);
    EXPECT_EQ(buf[0], 0);
}

TEST(RtlStrTokenize, QuotedAndPlainTokens) {
    const char16_t* cursor = u"  \"a b\" c";
    char16_t tok[16];
    ASSERT_TRUE(StrTokenize(&cursor, tok, 16, u" \""));
    EXPECT_EQ(std::u16string(tok), u"a b");
    ASSERT_TRUE(StrTokenize(&cursor, tok, 16, u" \""));
    EXPECT_EQ(std::u16string(tok), u"c");
    EXPECT_FALSE(StrTokenize(&cursor, tok, 16, u" \""));
    EXPECT_EQ(std::u16string(tok), u"");
    EXPECT_EQ(*cursor, 0);
}

TEST(RtlStrTokenize, EdgeTokens) {
    char16_t tok[4];
    // An empty quoted token counts.
    const char16_t* cursor = u"\"\" x";
    EXPECT_TRUE(StrTokenize(&cursor, tok, 4, u" \""));
    EXPECT_EQ(std::u16string(tok), u"");
    EXPECT_TRUE(StrTokenize(&cursor, tok, 4, u" \""));
    EXPECT_EQ(std::u16string(tok), u"x");

    // A long token is cut in the buffer but passed over whole.
    cursor = u"abcdefg;h";
    EXPECT_TRUE(StrTokenize(&cursor, tok, 4, u";"));
    EXPECT_EQ(std::u16string(tok), u"abc");
    EXPECT_EQ(*cursor, u';');
    EXPECT_TRUE(StrTokenize(&cursor, tok, 4, u";"));
    EXPECT_EQ(std::u16string(tok), u"h");

    // Skipping a token without storing it still reports it.
    cursor = u"skip;keep";
    EXPECT_TRUE(StrTokenize(&cursor, nullptr, 0, u";"));
    EXPECT_TRUE(StrTokenize(&cursor, tok, 4, u";"));
    EXPECT_EQ(std::u16string(tok), u"kee");

    // An unclosed quote runs to the end, separators included.
    cursor = u"\"a;b";
    EXPECT_TRUE(StrTokenize(&cursor, tok, 4, u";\""));
    EXPECT_EQ(std::u16string(tok), u"a;b");
    EXPECT_EQ(*cursor, 0);

    // A double quote that is not a separator is an ordinary character.
    cursor = u" \"a b";
    EXPECT_TRUE(StrTokenize(&cursor, tok, 4, u" "));
    EXPECT_EQ(std::u16string(tok), u"\"a");
}

TEST(RtlStrTokenize, IntoArraysWithTheCommandLineSeparators) {
    const char16_t* seps = u" \"\t\r\n\x1a";
    const char16_t* cursor = u"qv.exe  \"C:/Program Files/x\"\t-image";
    std::vector<std::u16string> tokens;
    for (;;) {
        CArray<char16_t> token;
        bool found = StrTokenizeArray(&cursor, &token, seps);
        // Always exactly one terminator, found or not.
        ASSERT_GE(token.Count(), 1u);
        EXPECT_EQ(token.Top(), 0);
        EXPECT_EQ(StrLen(token.Ptr()), token.Count() - 1);
        if (!found)
            break;
        tokens.emplace_back(token.Ptr());
    }
    EXPECT_EQ(tokens, (std::vector<std::u16string>{u"qv.exe", u"C:/Program Files/x", u"-image"}));

    // Long tokens are not cut.
    std::u16string longText(300, u'z');
    cursor = longText.c_str();
    CArray<char16_t> token;
    EXPECT_TRUE(StrTokenizeArray(&cursor, &token, seps));
    EXPECT_EQ(std::u16string(token.Ptr()), longText);
    EXPECT_ASSERT(StrTokenizeArray(&cursor, &token, seps), "!destArray->Count()");
}

TEST(RtlStrNumber, ParsesLikeAThirtyTwoBitLibrary) {
    const char16_t* end;
    const char16_t* s = u"  -42xyz";
    EXPECT_EQ(StrToInt(s, &end, 10), -42);
    EXPECT_EQ(end, s + 5);
    s = u"0x1Fg";
    EXPECT_EQ(StrToInt(s, &end, 0), 31);
    EXPECT_EQ(end, s + 4);
    s = u"  nope";
    EXPECT_EQ(StrToInt(s, &end, 10), 0);
    EXPECT_EQ(end, s);  // nothing taken: end is the start
    EXPECT_EQ(StrToInt(u"99999999999", nullptr, 10), INT32_MAX);
    EXPECT_EQ(StrToInt(u"-99999999999", nullptr, 10), INT32_MIN);
    EXPECT_EQ(StrToUnsigned(u"4294967295", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(StrToUnsigned(u"4294967296", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(StrToUnsigned(u"-1", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(StrToUnsigned(u"-4294967295", nullptr, 10), 1u);
    EXPECT_EQ(StrToUnsigned(u"-4294967296", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(StrToUnsignedA("ff", nullptr, 16), 255u);
    const char* aend;
    EXPECT_EQ(StrToIntA("12 3", &aend, 10), 12);
    EXPECT_STREQ(aend, " 3");
    s = u"\t1.5e2\u00e9";
    EXPECT_EQ(StrToFloat(s, &end), 150.0f);
    EXPECT_EQ(end, s + 6);
    // A number longer than any local buffer still parses.
    std::u16string longNumber = u"1." + std::u16string(400, u'0') + u"1x";
    EXPECT_EQ(StrToFloat(longNumber.c_str(), &end), 1.0f);
    EXPECT_EQ(end, longNumber.c_str() + longNumber.size() - 1);
}

TEST(RtlStr, MisuseAsserts) {
    char16_t buf[4];
    EXPECT_ASSERT(StrCopy(nullptr, u"a", 4), "dst");
    EXPECT_ASSERT(StrCopy(buf, nullptr, 4), "src");
    EXPECT_ASSERT(StrLen(nullptr), "str");
    EXPECT_ASSERT(StrFromUtf8(buf, nullptr, 4), "src");
    const char16_t* cursor = u"a";
    EXPECT_ASSERT(StrTokenize(&cursor, nullptr, 4, u" "), "dst || !dstChars");
}

}  // namespace
