/*
 * Runs the path edits on literal strings: first a table of single calls, then a chain of edits in
 * which dst is also a source, then a cut result and calls that must assert, and last the program's
 * own folder. Buffers hold MAX_PATH units except where a short one forces a cut. A failed table
 * row does not stop the rows after it.
 */
#include "base/rtl/path.h"

#include <string>

#include "base/os/win32/exe/path.h"
#include "testing/testing.h"

TEST(RtlPath, CompositesRebuildFromParts) {
    enum Op { COMBINE, DEFAULT_EXT, SET_EXT, REMOVE_EXT, GET_DIR, GET_FILENAME };
    struct Case { Op op; const char16_t* a; const char16_t* b; const char16_t* out; };
    // b is null for the operations that take one path. In /a.d/file the dot belongs to the
    // directory, so ini is still added. Of file.tar.gz only .gz counts as the extension, and the
    // name .cfg is all extension, so setting bak gives .bak.
    const Case cases[] = {
        {COMBINE, u"dir\\sub", u"name.txt", u"dir/sub/name.txt"},
        {COMBINE, u"dir/", u"/name", u"dir/name"},  // the name never reaches the root
        {COMBINE, u"", u"name", u"name"},
        {COMBINE, u"/a", u"b\\c", u"/a/b/c"},
        {DEFAULT_EXT, u"/a/file", u"ini", u"/a/file.ini"},
        {DEFAULT_EXT, u"/a/file.cfg", u".ini", u"/a/file.cfg"},
        {DEFAULT_EXT, u"/a.d/file", u"ini", u"/a.d/file.ini"},
        {SET_EXT, u"/a/file.cfg", u"ini", u"/a/file.ini"},
        {SET_EXT, u"/a/file.tar.gz", u"", u"/a/file.tar"},
        {SET_EXT, u"/x/.cfg", u"bak", u"/x/.bak"},
        {REMOVE_EXT, u"C:\\dir\\name.ext", nullptr, u"C:/dir/name"},
        {GET_DIR, u"\\a\\b\\name.ext", nullptr, u"/a/b/"},
        {GET_DIR, u"name.ext", nullptr, u""},
        {GET_FILENAME, u"/a/b/name.ext", nullptr, u"name.ext"},
        {GET_FILENAME, u"/a/b/", nullptr, u""},
    };
    for (const Case& c : cases) {
        // Starting from junk makes a routine fail if it leaves dst alone or appends to it.
        char16_t out[MAX_PATH] = u"junk";
        switch (c.op) {
            case COMBINE: PathCombine(out, c.a, c.b, MAX_PATH); break;
            case DEFAULT_EXT: PathSetDefaultExt(out, c.a, c.b, MAX_PATH); break;
            case SET_EXT: PathSetExt(out, c.a, c.b, MAX_PATH); break;
            case REMOVE_EXT: PathRemoveExt(out, c.a, MAX_PATH); break;
            case GET_DIR: PathGetDir(out, c.a, MAX_PATH); break;
            case GET_FILENAME: PathGetFilename(out, c.a, MAX_PATH); break;
        }
        EXPECT_EQ(std::u16string(out), c.out) << int(c.op);
    }
}

TEST(RtlPath, DestinationMayBeTheSourceAndIsAlwaysBounded) {
    // Each result in buf is the source of the next edit, so the calls must stay in this order.
    char16_t buf[MAX_PATH] = u"/base/dir";
    PathCombine(buf, buf, u"f.txt", MAX_PATH);
    EXPECT_EQ(std::u16string(buf), u"/base/dir/f.txt");
    char16_t name[MAX_PATH] = u"g.txt";
    PathCombine(name, u"/d", name, MAX_PATH);
    EXPECT_EQ(std::u16string(name), u"/d/g.txt");
    PathSetExt(buf, buf, u"dat", MAX_PATH);
    EXPECT_EQ(std::u16string(buf), u"/base/dir/f.dat");
    PathGetDir(buf, buf, MAX_PATH);
    EXPECT_EQ(std::u16string(buf), u"/base/dir/");

    char16_t small[8];
    // Eight units hold seven characters and the terminator, so /long/dir/file is cut to /long/d.
    PathCombine(small, u"/long/dir", u"file", 8);
    EXPECT_EQ(std::u16string(small), u"/long/d");

    EXPECT_ASSERT(PathSetExt(buf, u"/a.b", buf, MAX_PATH), "dst != ext");
    EXPECT_ASSERT(PathSetDefaultExt(buf, u"/a", buf, MAX_PATH), "dst != ext");
    EXPECT_ASSERT(PathGetDir(buf, nullptr, MAX_PATH), "src");
    EXPECT_ASSERT(PathCombine(buf, u"a", u"b", 0), "dstChars");
}

TEST(RtlPath, ProgramDirIsTheExecutablesFolder) {
    char16_t dir[MAX_PATH], program[MAX_PATH];
    PathGetProgramDir(dir, MAX_PATH);
    GetProgramPath(program, MAX_PATH);
    std::u16string d = dir;
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), u'/');
    // Holds only while the test executable is named base_tests, with no extension.
    EXPECT_EQ(d + u"base_tests", std::u16string(program));
}
