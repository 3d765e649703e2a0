/*
 * Checks the path routines against real files and folders as well as pure text. The text tests run
 * tables of inputs with expected results, while the file system tests build a tree in a
 * TestTempDir, call the routines with wide paths and inspect the outcome through narrow POSIX
 * calls. PathW and PathA convert between the two forms. The current directory, two environment
 * variables and the user data folder belong to the whole process, so the tests that change them
 * put them back before they end. Output buffers are often filled with junk first, so that an
 * expected empty result must really have been written.
 */
#include "base/os/win32/exe/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/array.h"
#include "testing/testing.h"

// The returned string copies the buffer up to its terminator, so the converted path has to fit in
// 2048 characters including it.
static std::u16string PathW(const std::string& s) {
    char16_t buf[2048];
    OsStrToWide(buf, s.c_str(), 2048);
    return buf;
}

static std::string PathA(const char16_t* s) {
    char buf[4096];
    OsStrToAnsi(buf, s, sizeof buf);
    return buf;
}

// Mode "w" empties a file that is already there, so the file size is exactly the length of text;
// the search test relies on this when "12345" must be reported as 5 bytes.
static void Touch(const std::string& path, const char* text = "x") {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

// stat follows symbolic links, so a link to a directory counts as a directory and a link whose
// target is gone does not. The removal test depends on both.
static bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(OsPath, SplitKeepsPartsAsWritten) {
    struct Case { const char16_t* path; const char16_t* dir; const char16_t* name; const char16_t* ext; };
    // The split points are the last separator of either kind and the last '.' after it. In
    // "a\b/c.tar.gz" the directory ends at the '/', and only ".gz" is the extension, leaving
    // "c.tar" as the name. In "/x/.cfg" the last '.' is also the first character, so the name is
    // empty and the whole of ".cfg" is the extension.
    const Case cases[] = {
        // A server-style path is an ordinary absolute path here: no drive.
        {u"\\\\srv\\share\\dir\\name.ext", u"\\\\srv\\share\\dir\\", u"name", u".ext"},
        {u"/d/a.b/c", u"/d/a.b/", u"c", u""},  // a dot in a directory is no extension
        {u"/x/.cfg", u"/x/", u"", u".cfg"},
        {u"a\\b/c.tar.gz", u"a\\b/", u"c.tar", u".gz"},
        {u"name", u"", u"name", u""},
        {u"C:file.txt", u"", u"C:file", u".txt"},  // no drive letters
        {u"", u"", u"", u""},
    };
    for (const Case& c : cases) {
        // drive starts as "junk" because PathSplit must write an empty string there, not merely
        // leave the buffer alone.
        char16_t drive[PATH_PART_CHARS] = u"junk", dir[PATH_PART_CHARS], name[PATH_PART_CHARS],
                 ext[PATH_PART_CHARS];
        PathSplit(c.path, drive, dir, name, ext);
        EXPECT_EQ(std::u16string(drive), u"");
        EXPECT_EQ(std::u16string(dir), c.dir) << PathA(c.path);
        EXPECT_EQ(std::u16string(name), c.name) << PathA(c.path);
        EXPECT_EQ(std::u16string(ext), c.ext) << PathA(c.path);
    }
    // Parts longer than a part buffer are cut, never overrun.
    std::u16string longName(400, u'n');
    // Of the 400 characters, 255 are kept and the last place holds the terminator. The null
    // outputs show that a caller may ask for a single part.
    char16_t name[PATH_PART_CHARS];
    PathSplit((u"/d/" + longName + u".e").c_str(), nullptr, nullptr, name, nullptr);
    EXPECT_EQ(std::u16string(name), longName.substr(0, PATH_PART_CHARS - 1));
    // Writing a part over the path being read would destroy the input during the split, so the
    // overlap is an assertion and not an error result.
    EXPECT_ASSERT(PathSplit(name, nullptr, nullptr, name, nullptr), "path != fname");
}

TEST(OsPath, MakeJoinsWithForwardSlashes) {
    struct Case {
        const char16_t* dir; const char16_t* name; const char16_t* ext; unsigned chars; const char16_t* out;
    };
    // A separator or '.' is added only where the parts do not already supply it: "a/b" with "/c"
    // gives one '/', and both "txt" and ".txt" give one '.'. An empty directory adds no separator,
    // hence "n" and ".e". With 6 characters of room, "abc/def.g" keeps 5 and the terminator,
    // giving "abc/d"; with 1 only the terminator fits. PathMake returns 0 in the cut cases too, so
    // its result does not reveal a cut.
    const Case cases[] = {
        {u"a/b", u"/c", u"txt", MAX_PATH, u"a/b/c.txt"},
        {u"a\\b\\", u"c", u".txt", MAX_PATH, u"a/b/c.txt"},
        {u"\\root", u"n\\m", nullptr, MAX_PATH, u"/root/n/m"},
        {nullptr, u"n", u"", MAX_PATH, u"n"},
        {u"", u"", u"e", MAX_PATH, u".e"},
        {u"abc", u"def", u"g", 6, u"abc/d"},  // cut at the room left
        {u"abc", u"def", u"g", 1, u""},
    };
    for (const Case& c : cases) {
        char16_t out[MAX_PATH];
        EXPECT_EQ(PathMake(out, c.chars, nullptr, c.dir, c.name, c.ext), 0);
        EXPECT_EQ(std::u16string(out), c.out);
    }
    char16_t out[MAX_PATH] = u"x";
    // dest may not double as a part, and a drive may not end in a separator; both are caller
    // errors caught by assertion.
    EXPECT_ASSERT(PathMake(out, MAX_PATH, nullptr, out, u"n", nullptr), "path != dir");
    EXPECT_ASSERT(PathMake(out, MAX_PATH, u"drive/", nullptr, u"n", nullptr), "!IsSlash(path[-1])");
}

TEST(OsPath, FullPathsFailRatherThanCut) {
    char16_t cwd[MAX_PATH];
    ASSERT_GT(OsGetCurrentDirectory(MAX_PATH, cwd), 0u);
    char16_t out[MAX_PATH];
    // Folding is by text: ".." removes the "x" before it, and neither "a" nor "x" has to exist.
    // Both kinds of separator come out as '/'.
    ASSERT_EQ(PathFromString(out, u"a\\x/../b", MAX_PATH), 1);
    EXPECT_EQ(std::u16string(out), std::u16string(cwd) + u"/a/b");

    // Source and destination are the same buffer here, which PathFromString has to support, unlike
    // PathSplit and PathMake.
    char16_t same[MAX_PATH] = u"/p/./q/../r";
    EXPECT_EQ(PathFromString(same, same, MAX_PATH), 1);
    EXPECT_EQ(std::u16string(same), u"/p/r");

    // "/abcdef" needs 8 places with its terminator and only 5 are given. The call must fail and
    // clear the buffer, since a cut "/abc" could name a different, existing file.
    char16_t tiny[5] = u"junk";
    EXPECT_EQ(PathFromString(tiny, u"/abcdef", 5), 0);
    EXPECT_EQ(tiny[0], 0);
    EXPECT_EQ(PathFromString(out, u"", MAX_PATH), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_ASSERT(PathFromString(out, u"x", 0), "dstChars");
}

TEST(OsPath, GetDirResolvesAgainstBaseWithoutMovingTheCurrentDirectory) {
    TestTempDir tmp;
    std::u16string base = PathW(tmp.Path());
    Touch(tmp.File("file"));
    char16_t before[MAX_PATH], after[MAX_PATH], out[MAX_PATH];
    OsGetCurrentDirectory(MAX_PATH, before);

    // The three results show a relative path appended to the base and folded, an absolute path
    // that ignores the base, and ".." against a base ending in '/'. The last must give the parent
    // of the base, so the trailing separator may not count as a folder of its own.
    ASSERT_EQ(GetDir(out, u"x/../y\\z", MAX_PATH, base.c_str()), 1);
    EXPECT_EQ(std::u16string(out), base + u"/y/z");
    ASSERT_EQ(GetDir(out, u"/abs/./p", MAX_PATH, base.c_str()), 1);
    EXPECT_EQ(std::u16string(out), u"/abs/p");
    ASSERT_EQ(GetDir(out, u"..", MAX_PATH, (base + u"/").c_str()), 1);
    EXPECT_EQ(std::u16string(out), base.substr(0, base.rfind(u'/')));

    // A base that cannot be entered, and an empty path, fail with nothing.
    std::u16string missing = base + u"/missing", file = base + u"/file";
    // A missing base and a base that is a plain file must fail alike. The junk character is
    // written anew for each, so an empty result left by the first cannot hide a failure to clear
    // in the second.
    for (const char16_t* b : {missing.c_str(), file.c_str()}) {
        out[0] = u'j';
        EXPECT_EQ(GetDir(out, u"y", MAX_PATH, b), 0);
        EXPECT_EQ(out[0], 0);
    }
    EXPECT_EQ(GetDir(out, u"", MAX_PATH, base.c_str()), 0);
    // The path itself is short, but the joined result has to fit in the 5 places, and the base
    // alone is already longer than that.
    EXPECT_EQ(GetDir(out, u"y", 5, base.c_str()), 0);
    EXPECT_EQ(out[0], 0);

    // The result may replace the path it came from.
    char16_t inPlace[MAX_PATH] = u"q";
    ASSERT_EQ(GetDir(inPlace, inPlace, MAX_PATH, base.c_str()), 1);
    EXPECT_EQ(std::u16string(inPlace), base + u"/q");

    OsGetCurrentDirectory(MAX_PATH, after);
    EXPECT_EQ(std::u16string(before), std::u16string(after));
    EXPECT_ASSERT(GetDir(out, u"y", MAX_PATH, nullptr), "baseDir");
}

// Another thread resolving relative paths must never see GetDir's base.
TEST(OsPath, GetDirLeavesOtherThreadsPathsAlone) {
    TestTempDir tmp;
    std::u16string base = PathW(tmp.Path());
    char16_t cwd[MAX_PATH];
    OsGetCurrentDirectory(MAX_PATH, cwd);
    std::u16string expected = std::u16string(cwd) + u"/rel";
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    // The reader resolves "rel" over and over while the main thread calls GetDir with another
    // base. A failed call and a path under the wrong folder both count as wrong. If GetDir
    // switched the process-wide current directory even briefly, the reader could pick up the base
    // instead of cwd.
    std::thread reader([&] {
        char16_t out[MAX_PATH];
        while (!stop.load()) {
            if (!PathFromString(out, u"rel", MAX_PATH) || expected != out)
                wrong.fetch_add(1);
        }
    });
    char16_t out[MAX_PATH];
    for (int i = 0; i < 3000; ++i)
        GetDir(out, u"x", MAX_PATH, base.c_str());
    // stop must be set before join, because the reader's loop has no other exit. After join the
    // reader has finished, so the count is final.
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(OsPath, RelativePaths) {
    struct Case { uint32_t fromFlags; const char16_t* from; const char16_t* to; int result; const char16_t* out; };
    // Without PATH_RELATIVE_IS_DIR the last part of from is a file and is dropped first. From
    // "/a/b/file" the start is "/a/b"; it shares "/a" with "/a/x/y", so one ".." and then "x/y"
    // follow. With the flag, "/a/b/c" is itself the start, and reaching "/a" takes two steps up.
    // When no step up is needed the result begins with "./". Two relative paths work only if they
    // share their first folder, as "a/b/f" and "a/c" do.
    const Case cases[] = {
        {0, u"/a/b/file", u"/a/x/y", 1, u"../x/y"},
        {PATH_RELATIVE_IS_DIR, u"/a", u"/a", 1, u"."},
        {PATH_RELATIVE_IS_DIR, u"/a/b/c", u"/a", 1, u"../.."},
        {0, u"/x/file", u"/y/z", 1, u"../y/z"},  // only the root in common
        {0, u"\\a\\b\\f", u"/a/c", 1, u"../c"},
        {0, u"/a/b/f", u"/a/b/g/h", 1, u"./g/h"},
        // A file name equal to a folder of the target is not shared.
        {0, u"/a/b", u"/a/b/c", 1, u"./b/c"},
        // Host paths differ by case.
        {0, u"/x/A/f", u"/x/a/g", 1, u"../a/g"},
        {0, u"a/b/f", u"a/c", 1, u"../c"},
        // Nothing in common.
        {0, u"rel/f", u"/abs/g", 0, u""},
        {0, u"a/b/f", u"c/d", 0, u""},
    };
    for (const Case& c : cases) {
        char16_t out[MAX_PATH] = u"junk";
        EXPECT_EQ(PathGetRelative(out, c.fromFlags, c.from, 0, c.to, MAX_PATH), c.result) << PathA(c.to);
        EXPECT_EQ(std::u16string(out), c.out) << PathA(c.from) << " -> " << PathA(c.to);
    }
    // "../x/y" needs 7 places with its terminator, so a buffer of 4 must come back empty and not
    // hold "../".
    char16_t small[4] = u"jun";
    EXPECT_EQ(PathGetRelative(small, 0, u"/a/b/file", 0, u"/a/x/y", 4), 0);
    EXPECT_EQ(small[0], 0);
}

TEST(OsPath, NamePartsAndRelativeTest) {
    struct Case { const char16_t* path; bool relative; const char16_t* name; const char16_t* ext; };
    // PathGetFileName keeps the extension, unlike the name from PathSplit: ".hidden" is both the
    // full file name and the extension. A path ending in a separator has an empty name.
    const Case cases[] = {
        {u"", true, u"", u""},
        {u"/a/b.c/d", false, u"d", u""},
        {u"\\a\\n.tar.gz", false, u"n.tar.gz", u".gz"},
        {u"C:x.y", true, u"C:x.y", u".y"},
        {u"dir/", true, u"", u""},
        {u".hidden", true, u".hidden", u".hidden"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathIsRelative(c.path), c.relative) << PathA(c.path);
        EXPECT_EQ(std::u16string(PathGetFileName(c.path)), c.name);
        EXPECT_EQ(std::u16string(PathGetExtension(c.path)), c.ext);
    }
}

TEST(OsPath, CreateDirectoryCodes) {
    TestTempDir tmp;
    std::u16string base = PathW(tmp.Path());
    std::u16string deep = base + u"\\a\\b\\c";
    // The order matters: the first two calls fail because the parents are missing and create
    // nothing, so the third still has all three folders to make. The same failure reads as the
    // general error code or as ENOENT, depending on the flag.
    EXPECT_EQ(PathCreateDirectory(deep.c_str(), 0), unsigned(PATH_CREATE_ERROR));
    EXPECT_EQ(PathCreateDirectory(deep.c_str(), PATH_CREATE_SYSTEM_ERRORS), unsigned(ENOENT));
    EXPECT_EQ(PathCreateDirectory(deep.c_str(), PATH_CREATE_PARENTS), unsigned(PATH_CREATE_OK));
    EXPECT_TRUE(IsDir(tmp.Path() + "/a/b/c"));

    EXPECT_EQ(PathCreateDirectory(deep.c_str(), 0), unsigned(PATH_CREATE_OK));
    EXPECT_EQ(PathCreateDirectory(deep.c_str(), PATH_CREATE_REPORT_EXISTS),
              unsigned(PATH_CREATE_ALREADY_EXISTS));
    // PATH_CREATE_SYSTEM_ERRORS changes only how a result is expressed. An existing directory is
    // still success unless PATH_CREATE_REPORT_EXISTS is also given, which turns it into EEXIST.
    EXPECT_EQ(PathCreateDirectory(deep.c_str(), PATH_CREATE_SYSTEM_ERRORS), 0u);
    EXPECT_EQ(PathCreateDirectory(deep.c_str(), PATH_CREATE_SYSTEM_ERRORS | PATH_CREATE_REPORT_EXISTS),
              unsigned(EEXIST));

    // A plain file in the way is a failure even without PATH_CREATE_REPORT_EXISTS, because no
    // directory can be used at that path afterwards.
    Touch(tmp.File("plain"));
    std::u16string plain = base + u"/plain";
    EXPECT_EQ(PathCreateDirectory(plain.c_str(), PATH_CREATE_PARENTS), unsigned(PATH_CREATE_FILE_EXISTS));
    EXPECT_EQ(PathCreateDirectory(plain.c_str(), PATH_CREATE_SYSTEM_ERRORS), unsigned(EEXIST));

    std::u16string forFile = base + u"/f1/f2/name.dat";
    EXPECT_EQ(PathCreateDirectory(forFile.c_str(), PATH_CREATE_PARENTS | PATH_CREATE_FILE_PATH), 0u);
    EXPECT_TRUE(IsDir(tmp.Path() + "/f1/f2"));
    EXPECT_FALSE(IsDir(tmp.Path() + "/f1/f2/name.dat"));

    if (geteuid() != 0) {  // root may write anywhere
        // Mode 0500 takes away write permission, so making an entry inside "a" fails with EACCES.
        // The mode is restored at the end, since without it a normal user could not delete what
        // lies inside.
        ASSERT_EQ(chmod((tmp.Path() + "/a").c_str(), 0500), 0);
        std::u16string denied = base + u"/a/new";
        EXPECT_EQ(PathCreateDirectory(denied.c_str(), 0), unsigned(PATH_CREATE_ACCESS_DENIED));
        EXPECT_EQ(PathCreateDirectory(denied.c_str(), PATH_CREATE_SYSTEM_ERRORS), unsigned(EACCES));
        chmod((tmp.Path() + "/a").c_str(), 0700);
    }
}

TEST(OsPath, RemoveDirectoryClimbsOnlyThroughEmptyRealFolders) {
    TestTempDir tmp;
    std::u16string base = PathW(tmp.Path());
    ASSERT_EQ(PathCreateDirectory((base + u"/keep/a/b/c").c_str(), PATH_CREATE_PARENTS), 0u);
    // The file keeps "keep" from being empty, which is where the climb has to stop: c, b and a go
    // in turn, then removal ends. The path passed next also ends in a separator, which must not
    // disturb finding the parents.
    Touch(tmp.File("keep/file"));
    PathRemoveDirectory((base + u"/keep/a/b/c/").c_str(), PATH_REMOVE_PARENTS);
    EXPECT_FALSE(IsDir(tmp.Path() + "/keep/a"));
    EXPECT_TRUE(IsDir(tmp.Path() + "/keep"));  // not empty

    ASSERT_EQ(PathCreateDirectory((base + u"/one/two").c_str(), PATH_CREATE_PARENTS), 0u);
    // "x.txt" does not exist and need not; the flag only drops the last part, so "two" is removed.
    // "one" is then empty as well, but stays because PATH_REMOVE_PARENTS is absent.
    PathRemoveDirectory((base + u"/one/two/x.txt").c_str(), PATH_REMOVE_FILE_PATH);
    EXPECT_FALSE(IsDir(tmp.Path() + "/one/two"));
    EXPECT_TRUE(IsDir(tmp.Path() + "/one"));  // no climbing without the flag

    ASSERT_EQ(PathCreateDirectory((base + u"/target").c_str(), 0), 0u);
    ASSERT_EQ(symlink((tmp.Path() + "/target").c_str(), (tmp.Path() + "/link").c_str()), 0);
    PathRemoveDirectory((base + u"/link").c_str(), 0);
    // A trailing separator makes a POSIX lookup go through the link to its target, so this form
    // could reach the real folder. Both forms have to leave link and target in place.
    PathRemoveDirectory((base + u"/link/").c_str(), 0);
    EXPECT_TRUE(IsDir(tmp.Path() + "/link"));
    EXPECT_TRUE(IsDir(tmp.Path() + "/target"));
}

// Returns the found paths without their root, in sorted order, because a directory lists its
// entries in no fixed order. Kind and name are sorted as pairs, so kinds lines up with the
// returned names. Values are appended to kinds, so the caller passes an empty vector.
static std::vector<std::string> Found(const CArray<PathFindEntry>& list, const std::string& root,
                                      std::vector<uint32_t>* kinds = nullptr) {
    std::vector<std::pair<std::string, uint32_t>> items;
    for (const PathFindEntry& e : list) {
        std::string p = PathA(e.path);
        EXPECT_EQ(p.compare(0, root.size(), root), 0) << p;
        items.push_back({p.substr(root.size()), e.kind});
    }
    std::sort(items.begin(), items.end());
    std::vector<std::string> names;
    for (auto& [n, k] : items) {
        names.push_back(n);
        if (kinds)
            kinds->push_back(k);
    }
    return names;
}

TEST(OsPath, FindFilesFiltersAndRecurses) {
    TestTempDir tmp;
    std::string r = tmp.Path();
    mkdir((r + "/sub").c_str(), 0700);
    mkdir((r + "/sub/deep").c_str(), 0700);
    mkdir((r + "/.hdir").c_str(), 0700);
    Touch(r + "/f1.txt", "12345");
    Touch(r + "/noext");
    Touch(r + "/.hid.txt");
    Touch(r + "/sub/f2.txt");
    Touch(r + "/sub/deep/f3.txt");
    Touch(r + "/.hdir/f4.txt");
    ASSERT_EQ(symlink(r.c_str(), (r + "/sub/loop").c_str()), 0);  // would recurse forever
    std::u16string root = PathW(r);

    // The list is made with 8, yet Chunk() must read 64 after the search: PathFindFiles sets its
    // own growth step on the caller's list.
    CArray<PathFindEntry> list(8);
    PathFindFiles(&list, (root + u"\\*.txt").c_str(), PATH_FIND_FILES);
    EXPECT_EQ(list.Chunk(), 64u);
    ASSERT_EQ(Found(list, r), std::vector<std::string>{"/f1.txt"});
    EXPECT_EQ(list[0].size, 5u);
    EXPECT_EQ(list[0].kind, uint32_t(PATH_KIND_FILE));
    EXPECT_GT(list[0].lastWriteTime, 116444736000000000ull);  // after 1970

    // PathFindFiles appends, so the list is emptied before each new search.
    list.Clear();
    std::vector<uint32_t> kinds;
    PathFindFiles(&list, (root + u"/*.txt").c_str(), PATH_FIND_FILES | PATH_FIND_HIDDEN);
    EXPECT_EQ(Found(list, r, &kinds), (std::vector<std::string>{"/.hid.txt", "/f1.txt"}));
    EXPECT_EQ(kinds, (std::vector<uint32_t>{PATH_KIND_FILE | PATH_KIND_HIDDEN, PATH_KIND_FILE}));

    list.Clear();
    // "*.*" also matches names without a '.', as on Windows, so "noext" and "sub" are found. The
    // entries starting with '.' are hidden and stay out without PATH_FIND_HIDDEN.
    PathFindFiles(&list, (root + u"/*.*").c_str(), PATH_FIND_FILES | PATH_FIND_DIRECTORIES);
    EXPECT_EQ(Found(list, r), (std::vector<std::string>{"/f1.txt", "/noext", "/sub"}));

    list.Clear();
    // "**" turns on recursion without the flag. "f4.txt" is missing from the result although its
    // own name is not hidden, because the hidden folder holding it is not searched.
    PathFindFiles(&list, (root + u"/**").c_str(), PATH_FIND_FILES);
    EXPECT_EQ(Found(list, r),
              (std::vector<std::string>{"/f1.txt", "/noext", "/sub/deep/f3.txt", "/sub/f2.txt"}));

    list.Clear();
    // The pattern filters what is listed, not which folders are searched: "sub" does not match
    // "f?.txt", yet the files below it are found. PATH_FIND_HIDDEN now opens ".hdir" too, so
    // "f4.txt" appears.
    PathFindFiles(&list, (root + u"/f?.txt").c_str(), PATH_FIND_FILES | PATH_FIND_HIDDEN | PATH_FIND_RECURSE);
    EXPECT_EQ(Found(list, r), (std::vector<std::string>{"/.hdir/f4.txt", "/f1.txt", "/sub/deep/f3.txt",
                                                        "/sub/f2.txt"}));

    // A link to a folder is listed as a folder but not searched.
    list.Clear();
    PathFindFiles(&list, (root + u"/sub/*").c_str(), PATH_FIND_DIRECTORIES | PATH_FIND_RECURSE);
    EXPECT_EQ(Found(list, r), (std::vector<std::string>{"/sub/deep", "/sub/loop"}));

    list.Clear();
    errno = 0;
    PathFindFiles(&list, (root + u"/missing/*").c_str(), PATH_FIND_FILES | PATH_FIND_RECURSE);
    EXPECT_EQ(list.Count(), 0u);
}

TEST(OsPath, FileExistsAndProgramFolders) {
    TestTempDir tmp;
    Touch(tmp.File("f"));
    EXPECT_TRUE(OsFileExists(PathW(tmp.File("f")).c_str()));
    EXPECT_FALSE(OsFileExists(PathW(tmp.Path()).c_str()));
    EXPECT_FALSE(OsFileExists(PathW(tmp.File("none")).c_str()));

    char16_t program[MAX_PATH], instance[MAX_PATH];
    GetProgramPath(program, MAX_PATH);
    GetInstancePath(instance, MAX_PATH);
    // The expected name is that of the test executable, so renaming that program means changing
    // this line.
    EXPECT_EQ(std::u16string(PathGetFileName(program)), u"base_tests");
    EXPECT_FALSE(PathIsRelative(program));
    EXPECT_EQ(std::u16string(program), std::u16string(instance));
    // The program's path cannot fit in 4 places, and the result must be empty instead of cut.
    char16_t small[4] = u"jun";
    GetModuleName(nullptr, small, 4);
    EXPECT_EQ(small[0], 0);

    char16_t cwd[MAX_PATH], now[MAX_PATH];
    OsGetCurrentDirectory(MAX_PATH, cwd);
    // This moves the current directory of the whole process, so cwd is saved beforehand and set
    // again at the end; other tests resolve relative paths against it.
    OsSetCurrentDirToProgram();
    OsGetCurrentDirectory(MAX_PATH, now);
    *PathGetFileName(program) = 0;
    // Ending the program path right after its last separator leaves the folder with a trailing
    // '/', which the current directory lacks, so one is added for the comparison.
    EXPECT_EQ(std::u16string(now) + u"/", std::u16string(program));
    OsSetCurrentDirectory(cwd);
}

TEST(OsPath, SpecialFoldersFollowTheEnvironment) {
    TestTempDir tmp;
    // The values are copied into strings because setenv may invalidate the pointer getenv
    // returned.
    std::string oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    std::string oldDocs = std::getenv("XDG_DOCUMENTS_DIR") ? std::getenv("XDG_DOCUMENTS_DIR") : "";
    setenv("TMPDIR", tmp.Path().c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", tmp.File("docs").c_str(), 1);

    char16_t out[MAX_PATH];
    GetTempDir(out, MAX_PATH);
    EXPECT_EQ(PathA(out), tmp.Path() + "/");
    // The TMPDIR path does not fit in 4 places, so "/tmp/" is used instead and cut to 3 characters
    // and the terminator.
    GetTempDir(out, 4);
    EXPECT_EQ(PathA(out), "/tm");  // the fallback, cut like any copy

    EXPECT_EQ(GetPersonalDir(out, MAX_PATH), tmp.File("docs").size());
    EXPECT_EQ(PathA(out), tmp.File("docs"));
    // The test never creates "docs" itself, so its presence shows that GetPersonalDir made it.
    EXPECT_TRUE(IsDir(tmp.File("docs")));
    EXPECT_EQ(GetPersonalDir(out, 8), 0u);
    EXPECT_EQ(out[0], 0);

    oldTmp.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", oldTmp.c_str(), 1);
    oldDocs.empty() ? unsetenv("XDG_DOCUMENTS_DIR") : setenv("XDG_DOCUMENTS_DIR", oldDocs.c_str(), 1);
}

TEST(OsPath, UserDataFolderIsSetOnce) {
    TestTempDir tmp;
    // Setting the folder works only while none is set, so a value left from earlier would make the
    // first call below do nothing.
    OsResetUserDataFolder();
    std::u16string first = PathW(tmp.File("user/data")), second = PathW(tmp.File("other"));
    OsSetUserDataFolder(first.c_str());
    OsSetUserDataFolder(second.c_str());
    char16_t out[MAX_PATH];
    OsGetUserDataFolder(MAX_PATH, out);
    EXPECT_EQ(std::u16string(out), first);
    // The missing parent "user" was created as well, while the ignored second call must not leave
    // a folder behind.
    EXPECT_TRUE(IsDir(tmp.File("user/data")));
    EXPECT_FALSE(IsDir(tmp.File("other")));

    // Unset, it becomes the program's folder.
    OsResetUserDataFolder();
    OsGetUserDataFolder(MAX_PATH, out);
    char16_t program[MAX_PATH];
    GetProgramPath(program, MAX_PATH);
    *PathGetFileName(program) = 0;
    EXPECT_EQ(std::u16string(out), std::u16string(program));
    // Clears the state again so that later tests start with no user data folder set.
    OsResetUserDataFolder();
}
