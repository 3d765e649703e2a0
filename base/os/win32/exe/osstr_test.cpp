/*
 * Runs the text conversions and the file-system wrappers on the real system and checks results,
 * errno and assertion texts. W and A carry strings between UTF-8 and UTF-16 for the other tests,
 * so many of the path checks rest on the conversions tested first. Tests that change the disk work
 * below a TestTempDir. An environment variable or argument list set for a test is taken back
 * before that test ends, and the command line is masked only in a forked child.
 */
#include "base/os/win32/exe/osstr.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "testing/testing.h"

// Keep inputs below 1024 units: OsStrToWide cuts the rest and this helper does not report it.
static std::u16string W(const std::string& s) {
    char16_t buf[1024];
    OsStrToWide(buf, s.c_str(), 1024);
    return buf;
}

static std::string A(const std::u16string& s) {
    char buf[4096];
    OsStrToAnsi(buf, s.c_str(), sizeof buf);
    return buf;
}

TEST(OsStr, ConversionsCutAtCharacterBoundaries) {
    struct Case { const char16_t* wide; unsigned chars; const char* ansi; unsigned result; };
    const Case cases[] = {
        {u"0123456789", 5, "0123", 4},
        {u"0123456789", 0, "", 0},
        {u"\u20ac", 3, "", 0},                 // needs 3 bytes and a terminator
        {u"\u20ac", 4, "\xE2\x82\xAC", 3},
        {u"a\U0001F600", 5, "a", 1},           // a pair is never split
        {u"a\U0001F600", 6, "a\xF0\x9F\x98\x80", 5},
        {u"\xD800z", 16, "\xEF\xBF\xBDz", 4},  // a lone surrogate is replaced
    };
    for (const Case& c : cases) {
        // The preset text shows whether anything was written: with size 0 it must survive,
        // terminator and all.
        char out[16] = "untouched";
        unsigned r = OsStrToAnsi(out, c.wide, c.chars);
        EXPECT_EQ(r, c.result);
        if (c.chars)
            EXPECT_STREQ(out, c.ansi);
        else
            EXPECT_STREQ(out, "untouched");
    }
}

TEST(OsStr, WideFromUtf8RoundTripsAndRejectsMalformedBytes) {
    std::u16string names[] = {u"plain", u"caf\u00e9", u"\u65e5\u672c", u"\U0001F600\U00010348"};
    for (const auto& n : names)
        EXPECT_EQ(W(A(n)), n);
    // Stray continuation, truncated sequence, overlong form, surrogate code
    // point: each becomes one replacement character and decoding goes on.
    EXPECT_EQ(W("a\x80" "b"), u"a\uFFFDb");
    // E2 asks for two more bytes, but the terminator comes after 82. E2 alone is consumed as
    // malformed, then 82 is a stray continuation, hence two replacements.
    EXPECT_EQ(W("a\xE2\x82"), u"a\uFFFD\uFFFD");
    // C0 AF would decode to 0x2F, which fits in one byte, so the form is rejected and AF is then
    // read on its own.
    EXPECT_EQ(W("\xC0\xAF" "x"), u"\uFFFD\uFFFDx");
    EXPECT_EQ(W("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
    char16_t small[3];
    // The pair takes two units and the terminator the third, so the z is dropped and the result is
    // 2.
    EXPECT_EQ(OsStrToWide(small, "\xF0\x9F\x98\x80z", 3), 2u);
    EXPECT_EQ(small[2], 0);
    // The expected string is the condition as spelled in ostext.cpp; rewording the ASSERT there
    // breaks these checks.
    EXPECT_ASSERT(OsStrToWide(nullptr, "x", 4), "dest != NULL");
    EXPECT_ASSERT(OsStrToAnsi(reinterpret_cast<char*>(small), u"x", (unsigned)-1), "destChars != (unsigned)-1");
}

TEST(OsStr, FullPathFoldsDotsAndKeepsTrailingSeparator) {
    char16_t cwd[MAX_PATH];
    ASSERT_GT(OsGetCurrentDirectory(MAX_PATH, cwd), 0u);
    struct Case { const char16_t* in; std::u16string out; const char16_t* filePart; };
    const Case cases[] = {
        {u"/a/b/../c/./d.txt", u"/a/c/d.txt", u"d.txt"},
        {u"\\a\\b\\", u"/a/b/", nullptr},
        {u"/..", u"/", nullptr},
        {u"x\\y", std::u16string(cwd) + (cwd[1] ? u"/" : u"") + u"x/y", u"y"},
    };
    for (const Case& c : cases) {
        char16_t out[MAX_PATH];
        // Starts non-null, so a null afterwards proves that the call itself cleared it for a path
        // ending in a separator.
        char16_t* part = out;
        unsigned n = OsGetFullPathName(c.in, MAX_PATH, out, &part);
        EXPECT_EQ(std::u16string(out), c.out);
        EXPECT_EQ(n, c.out.size());
        if (c.filePart)
            EXPECT_EQ(std::u16string(part), c.filePart);
        else
            EXPECT_EQ(part, nullptr);
    }
    // Too small a buffer reports the size needed and writes nothing useful.
    char16_t tiny[4];
    // Seven characters and the terminator make the 8.
    EXPECT_EQ(OsGetFullPathName(u"/abcdef", 4, tiny, nullptr), 8u);
}

TEST(OsStr, FileOperationsOnDisk) {
    TestTempDir tmp;
    std::u16string dir = W(tmp.Path()) + u"/sub";
    std::u16string file = W(tmp.Path()) + u"\\f.txt";  // '\' is a separator too
    ASSERT_TRUE(OsCreateDirectory(dir.c_str()));
    EXPECT_FALSE(OsCreateDirectory(dir.c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(OsGetFileAttributes(dir.c_str()), uint32_t(FILE_ATTRIBUTE_DIRECTORY));
    // Deleting a file must not remove a folder; OsRemoveDirectory does that further down.
    EXPECT_FALSE(OsDeleteFile(dir.c_str()));

    FILE* f = std::fopen(tmp.File("f.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(OsGetFileAttributes(file.c_str()), uint32_t(FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(OsSetFileAttributes(file.c_str(), FILE_ATTRIBUTE_READONLY));
    // An exact comparison: a read-only file reports that bit alone, without FILE_ATTRIBUTE_NORMAL.
    EXPECT_EQ(OsGetFileAttributes(file.c_str()), uint32_t(FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(OsSetFileAttributes(file.c_str(), 0));

    std::u16string moved = dir + u"/g.txt";
    ASSERT_TRUE(OsMoveFile(file.c_str(), moved.c_str()));
    // The first move took the source away. A new one makes the existing target the only reason for
    // the next move to fail.
    f = std::fopen(tmp.File("f.txt").c_str(), "w");
    std::fclose(f);
    EXPECT_FALSE(OsMoveFile(file.c_str(), moved.c_str()));  // never replaces
    EXPECT_TRUE(OsFileDeletePath(moved.c_str()));
    EXPECT_EQ(OsGetFileAttributes(moved.c_str()), uint32_t(INVALID_FILE_ATTRIBUTES));
    // Works only because g.txt was deleted just before; the system removes empty folders only.
    EXPECT_TRUE(OsRemoveDirectory(dir.c_str()));

    uint64_t a = OsGetDiskFreeSpace(W(tmp.Path()).c_str());
    uint64_t b = OsGetDiskFreeSpace((W(tmp.Path()) + u"/").c_str());
    EXPECT_GT(a, 0u);
    // Other programs may write to the volume between the two calls, so the figures need only agree
    // within 64 MiB.
    EXPECT_NEAR(double(a), double(b), 64.0 * 1024 * 1024);
}

TEST(OsStr, SystemFoldersAndErrorText) {
    char16_t buf[MAX_PATH];
    ASSERT_GT(OsGetModuleFileName(buf, MAX_PATH), 0u);
    // Ties the test to the name of the test executable, as does the search for "_tests" in the
    // masking test.
    EXPECT_NE(std::u16string(buf).find(u"base_tests"), std::u16string::npos);
    ASSERT_GT(OsGetTempPath(MAX_PATH, buf), 0u);
    EXPECT_EQ(std::u16string(buf).back(), u'/');
    ASSERT_GT(OsFormatErrorText(ENOENT, buf, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(buf).find(u'\n'), std::u16string::npos);

    TestTempDir home;
    std::string docs = home.Path() + "/Docs";
    // Docs does not exist yet, so the attribute check below also proves that the call created it.
    // The variable is removed before the checks, so a failing one cannot leave it set for later
    // tests.
    setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
    unsigned n = OsGetPersonalFolder(buf, MAX_PATH);
    unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(std::u16string(buf, n), W(docs));
    EXPECT_EQ(OsGetFileAttributes(buf), uint32_t(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_ASSERT(OsGetPersonalFolder(buf, 10), "chars >= MAX_PATH");
}

// A path too long for the host buffer is refused whole, never cut: cut,
// this one would name a new folder inside D and create it.
TEST(OsStr, PathsTooLongForTheHostBufferFail) {
    TestTempDir tmp;
    std::string prefix = tmp.Path();
    for (char c : {'a', 'b', 'c', 'd'}) {
        // Four names of 240 bytes, each within the usual 255-byte limit for one name, bring the
        // path close to the 1040 bytes of OS_HOST_PATH_BYTES.
        prefix += "/" + std::string(240, c);
        ASSERT_TRUE(OsCreateDirectory(W(prefix).c_str())) << errno;
    }
    prefix += "/";
    // Guards the subtractions below, which are unsigned and would wrap if the temporary folder's
    // own path were too long.
    ASSERT_LT(prefix.size() + 8, size_t(OS_HOST_PATH_BYTES));
    std::u16string tooLong = W(prefix) + std::u16string(OS_HOST_PATH_BYTES + 40 - prefix.size(), u'z');

    char host[OS_HOST_PATH_BYTES];
    errno = 0;
    EXPECT_FALSE(OsHostPath(host, tooLong.c_str(), sizeof host));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(host, "");
    // The longest that fits, ending in a two-byte character.
    std::u16string fits = W(prefix) + std::u16string(OS_HOST_PATH_BYTES - 3 - prefix.size(), u'z') + u"\u00e9";
    // The prefix and the z's make 1037 bytes and the last character two more: 1039, which leaves
    // exactly one for the terminator. One further z must then fail.
    EXPECT_TRUE(OsHostPath(host, fits.c_str(), sizeof host));
    EXPECT_EQ(std::string(host).size(), size_t(OS_HOST_PATH_BYTES - 1));
    fits += u"z";
    EXPECT_FALSE(OsHostPath(host, fits.c_str(), sizeof host));

    errno = 0;
    EXPECT_FALSE(OsCreateDirectory(tooLong.c_str()));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(OsGetFileAttributes(tooLong.c_str()), uint32_t(INVALID_FILE_ATTRIBUTES));
    EXPECT_FALSE(OsDeleteFile(tooLong.c_str()));
    std::string cut = prefix + std::string(OS_HOST_PATH_BYTES - 1 - prefix.size(), 'z');
    EXPECT_EQ(OsGetFileAttributes(W(cut).c_str()), uint32_t(INVALID_FILE_ATTRIBUTES))
        << "nothing was made under a cut name";
}

TEST(OsStr, HiddenTextIsMaskedInTheCommandLineAndTheArguments) {
    // Arrays rather than literals, because the masking writes into these strings.
    char a0[] = "prog", a1[] = "-password", a2[] = "pa55word", a3[] = "-x=pa55word,pa55word";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    OsSetProcessArgs(4, argv);
    // In a child, so the test program's own command line stays as it was.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (!child) {
        std::u16string before = OsGetCommandLine();
        size_t at = before.find(u"_tests");
        OsHideCommandLineText(u"pa55word");
        OsHideCommandLineText(u"_tests");
        std::u16string after = OsGetCommandLine();
        // The position is tested first because substr throws when it is npos. Masking keeps
        // lengths: six stars for "_tests", eight for each password, both times in a3.
        bool ok = at != std::u16string::npos && after.find(u"_tests") == std::u16string::npos &&
                  after.substr(at, 6) == u"******" && after.size() == before.size() &&
                  std::string(a2) == "********" && std::string(a3) == "-x=********,********" &&
                  std::string(a1) == "-password" && std::string(a0) == "prog";
        // _exit skips the exit handlers and the buffered output inherited from the parent, which
        // would otherwise run or print twice.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The registered pointers lead to arrays on this stack frame, so they must be dropped before
    // the test returns.
    OsSetProcessArgs(0, nullptr);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
