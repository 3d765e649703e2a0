/*
 * Builds, splits, resolves and compares UTF-16 paths, and creates, removes and searches
 * directories through the Os* calls. PathFromString is the common step: directory creation and
 * removal, GetDir and GetModuleName use it to get a full path before they act or return.
 * PathWriter does the bounded joining for PathMake, GetDir, PathGetRelative and the file search.
 * Both '/' and '\\' are accepted as separators, and PathWriter writes '/'. The user data folder is
 * the state kept between calls: the first set or get fixes it under s_userDataLock, and it holds
 * until the reset.
 */
#include "base/os/win32/exe/path.h"

#include <cerrno>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "base/rtl/str.h"

static CCritSection s_userDataLock;          // guards the two below
static char16_t s_userDataFolder[MAX_PATH];  // where crash reports and user files go
static bool s_userDataSet;                   // s_userDataFolder holds a folder

namespace {

bool IsSlash(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Each part buffer must hold PATH_PART_CHARS characters, as no size is passed in. A longer part is
// cut without notice, and a null dst means the caller does not want that part.
void CopyPart(char16_t* dst, const char16_t* src, size_t n) {
    if (!dst)
        return;
    if (n > PATH_PART_CHARS - 1)
        n = PATH_PART_CHARS - 1;
    MemCopy(dst, src, n * sizeof(char16_t));
    dst[n] = 0;
}

// Writes into a bounded buffer, turning separators into '/' and keeping the
// terminator's place; what does not fit is dropped and remembered.
struct PathWriter {
    char16_t* dst;
    unsigned chars;
    unsigned pos = 0;
    bool cut = false;

    // The test on pos + 1 leaves one place for the terminator. With chars 4, three characters go
    // in and the fourth sets cut; with chars 0 nothing is written at all. Callers that must not
    // return a shortened path check cut afterwards.
    void Put(char16_t c) {
        if (pos + 1 < chars)
            dst[pos++] = IsSlash(c) ? u'/' : c;
        else
            cut = true;
    }
    // Stops at n characters or at the terminator, whichever comes first, so the default n takes
    // the whole string.
    void Append(const char16_t* s, size_t n = STR_UNBOUNDED) {
        for (size_t i = 0; i < n && s[i]; ++i)
            Put(s[i]);
    }
    char16_t Last() const { return pos ? dst[pos - 1] : 0; }
    // Has to be called after the last Put, since nothing before it terminates dst.
    void Finish() {
        if (chars)
            dst[pos] = 0;
    }
};

// The directory part of path: its length up to and including the last
// separator.
size_t DirLength(const char16_t* path) {
    // The name pointer minus the start is the length: "a/b.c" gives 2, and a path without a
    // separator gives 0. Writing a terminator at this index cuts off the file name but keeps the
    // separator.
    return size_t(PathGetFileName(path) - path);
}

}  // namespace

// The dot stays with the extension and the last separator with the directory: "a/b.tar.gz" gives
// "a/", "b.tar" and ".gz". Since only the last dot counts, ".profile" gives an empty name and the
// extension ".profile".
void PathSplit(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* fname,
               char16_t* ext) {
    ASSERT(path);
    ASSERT(path != drive);
    ASSERT(path != dir);
    ASSERT(path != fname);
    ASSERT(path != ext);
    if (drive)
        drive[0] = 0;  // no drives on this platform
    const char16_t* name = PathGetFileName(path);
    const char16_t* end = name + StrLen(name);
    const char16_t* dot = StrChrR(name, u'.');
    CopyPart(dir, path, size_t(name - path));
    // Without a dot the extension starts at the terminator, so ext comes out empty and fname takes
    // the whole name.
    if (!dot)
        dot = end;
    CopyPart(fname, name, size_t(dot - name));
    CopyPart(ext, dot, size_t(end - dot));
}

// Null and empty parts are skipped. "a", "b" and "txt" as dir, fname and ext give "a/b.txt": the
// separator and the dot are added only where missing. dest must not be one of the parts, because
// it is written while they are still being read.
int PathMake(char16_t* dest, unsigned destChars, const char16_t* drive, const char16_t* dir,
             const char16_t* fname, const char16_t* ext) {
    char16_t* path = dest;
    ASSERT(path);
    ASSERT(path != drive);
    ASSERT(path != dir);
    ASSERT(path != fname);
    ASSERT(path != ext);
    PathWriter w{dest, destChars};
    if (drive && *drive) {
        w.Append(drive);
        ASSERT_TEXT(!IsSlash(w.Last()), "!IsSlash(path[-1])");
    }
    if (dir && *dir) {
        w.Append(dir);
        if (w.Last() != u'/')
            w.Put(u'/');
    }
    // One leading separator of the name is dropped, so "a/" and "/b" do not join as "a//b".
    if (fname && *fname)
        w.Append(IsSlash(*fname) ? fname + 1 : fname);
    if (ext && *ext) {
        if (*ext != u'.')
            w.Put(u'.');
        w.Append(ext);
    }
    w.Finish();
    return 0;
}

// Returns 1 with the full path in dst, or 0 with dst empty and the reason in errno. dst may be the
// same buffer as src.
int PathFromString(char16_t* dst, const char16_t* src, unsigned dstChars) {
    ASSERT(dst);
    ASSERT(src);
    ASSERT(dstChars);
    char16_t copy[MAX_PATH];
    // Resolving in place would overwrite the source while it is read, so it is copied first; a
    // source that does not fit the copy is refused rather than cut.
    if (dst == src) {
        if (StrLen(src) >= MAX_PATH) {
            errno = ENAMETOOLONG;
            dst[0] = 0;
            return 0;
        }
        StrCopy(copy, src, MAX_PATH);
        src = copy;
    }
    unsigned n = OsGetFullPathName(src, dstChars, dst, nullptr);
    // A length of dstChars or more means the result did not fit. When the length is 0, errno is
    // left as the call set it.
    if (n && n < dstChars && dst[0])
        return 1;
    if (n)
        errno = ENAMETOOLONG;
    dst[0] = 0;
    return 0;
}

// Resolving against baseDir by text gives what making it current and asking
// for the full path gave: the full-path rule folds "." and ".." by text too,
// and a directory that cannot be made current is one that is not there.
int GetDir(char16_t* dst, const char16_t* path, unsigned dstChars, const char16_t* baseDir) {
    ASSERT(baseDir);
    ASSERT(dstChars);
    ASSERT(dst);
    ASSERT(path);
    char16_t base[MAX_PATH];
    char16_t joined[MAX_PATH * 2];
    // The base must exist as a directory even when path is absolute and the base is not used for
    // joining. An empty path fails as well.
    uint32_t attributes = PathFromString(base, baseDir, MAX_PATH) ? OsGetFileAttributes(base)
                                                                  : INVALID_FILE_ATTRIBUTES;
    bool ok = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
              *path;
    if (ok && PathIsRelative(path)) {
        PathWriter w{joined, MAX_PATH * 2};
        w.Append(base);
        if (w.Last() != u'/')
            w.Put(u'/');
        w.Append(path);
        w.Finish();
        // A cut join would name a different file, so it counts as failure.
        ok = !w.cut;
        path = joined;
    }
    if (!ok) {
        dst[0] = 0;
        return 0;
    }
    if (path != joined && path == dst) {
        // PathFromString copies only MAX_PATH characters of an aliased source.
        StrCopy(joined, path, MAX_PATH * 2);
        path = joined;
    }
    return PathFromString(dst, path, dstChars);
}

// For the directory "/a/b/c" and the target "/a/d/e" the common part is "/a". The two components
// left, "b" and "c", become "../..", and the rest of the target is appended to give "../../d/e".
// Neither path is resolved first, so "." and ".." inside them are compared as plain names. On
// failure it returns 0 and dst is empty.
int PathGetRelative(char16_t* dst, uint32_t fromFlags, const char16_t* from, uint32_t toFlags,
                    const char16_t* to, unsigned dstChars) {
    (void)toFlags;
    ASSERT(dst);
    ASSERT(from);
    ASSERT(to);
    ASSERT(dstChars);
    dst[0] = 0;

    // The directory the relative path starts from. Comparing it, rather than
    // `from` with its file name, keeps a file name that equals a directory
    // of `to` out of the common part.
    size_t srcLen = (fromFlags & PATH_RELATIVE_IS_DIR) ? StrLen(from) : DirLength(from);

    // Common part: whole components, compared exactly (host paths are case
    // sensitive). A separator matches either separator.
    size_t prefix = 0;
    for (size_t i = 0;;) {
        size_t a = i, b = i;
        while (a < srcLen && !IsSlash(from[a]))
            ++a;
        while (to[b] && !IsSlash(to[b]))
            ++b;
        // Differing lengths settle it before the compare, so MemCmp sees equal ranges. Matching
        // whole components keeps "/ab" and "/abc" from sharing more than the root.
        if (a != b || MemCmp(from + i, to + i, (a - i) * sizeof(char16_t)))
            break;
        prefix = a;
        if (a >= srcLen || !to[b])
            break;
        i = a + 1;
    }
    // Two absolute paths always share the root.
    if (!prefix && srcLen && IsSlash(from[0]) && IsSlash(to[0]))
        prefix = 1;
    // Happens when the first components differ and the paths are not both absolute, as with
    // "src/a" and "lib/b": no chain of ".." is known to join them.
    if (!prefix)
        return 0;

    PathWriter w{dst, dstChars};
    size_t rest = prefix;
    if (rest < srcLen && IsSlash(from[rest]))
        ++rest;
    unsigned ups = 0;
    // Counts the components of the start directory below the common part, one ".." for each. Empty
    // components from doubled or trailing separators are passed over.
    for (size_t i = rest; i < srcLen;) {
        size_t e = i;
        while (e < srcLen && !IsSlash(from[e]))
            ++e;
        if (e > i) {
            w.Append(ups++ ? u"/.." : u"..");
        }
        i = e + 1;
    }
    // With nothing to climb the path starts at ".", so a file in the start directory comes out as
    // "./name".
    if (!ups)
        w.Put(u'.');
    if (to[prefix]) {
        size_t at = prefix;
        // When only the root is shared, prefix is 1 and to[1] is already the first letter of a
        // name. Stepping back picks up the root's separator, so "/x" to "/y" gives "../y".
        if (!IsSlash(to[at]))
            --at;
        ASSERT_TEXT(IsSlash(to[at]), "IsSlash(to[prefixLength])");
        w.Append(to + at);
    }
    w.Finish();
    if (w.cut) {
        dst[0] = 0;
        return 0;
    }
    return 1;
}

// Only a leading separator makes a path absolute. An empty path, or one that starts with a drive
// letter, counts as relative.
bool PathIsRelative(const char16_t* src) {
    ASSERT(src);
    return !IsSlash(src[0]);
}

// The result points into path. It is the terminator when path ends in a separator, so it is never
// null.
const char16_t* PathGetFileName(const char16_t* path) {
    ASSERT(path);
    const char16_t* name = path;
    for (const char16_t* p = path; *p; ++p)
        if (IsSlash(*p))
            name = p + 1;
    return name;
}

// Looks for the dot in the file name alone, so "a.b/c" has no extension. The result includes the
// dot, or points at the terminator when there is none.
const char16_t* PathGetExtension(const char16_t* path) {
    ASSERT(path);
    const char16_t* name = PathGetFileName(path);
    const char16_t* dot = StrChrR(name, u'.');
    return dot ? dot : name + StrLen(name);
}

namespace {

// Full path of path, cut to its directory part when it names a file.
bool FullDirPath(const char16_t* path, bool filePath, char16_t* full) {
    if (!PathFromString(full, path, MAX_PATH))
        return false;
    if (filePath)
        full[DirLength(full)] = 0;
    return true;
}

}  // namespace

// The result has two forms. With PATH_CREATE_SYSTEM_ERRORS it is an errno value, 0 for success;
// otherwise it is one of the PATH_CREATE_ result codes.
unsigned PathCreateDirectory(const char16_t* path, uint32_t flags) {
    ASSERT(path);
    char16_t full[MAX_PATH];
    if (!FullDirPath(path, flags & PATH_CREATE_FILE_PATH, full)) {
        // An errno of 0 would read as success here, so it is replaced by ENAMETOOLONG.
        if (flags & PATH_CREATE_SYSTEM_ERRORS)
            return errno ? unsigned(errno) : unsigned(ENAMETOOLONG);
        return PATH_CREATE_ERROR;
    }
    if (flags & PATH_CREATE_PARENTS) {
        // Each prefix that ends in a separator, root first; only the last
        // creation decides the result.
        size_t i = 0;
        while (IsSlash(full[i]))
            ++i;
        for (; full[i]; ++i) {
            if (!IsSlash(full[i]))
                continue;
            // The character after the separator is replaced by a terminator for the call and then
            // put back. "/a/b/c" thus tries "/a/" and "/a/b/" here and leaves the full path to the
            // call below. Failures are ignored, since most parents usually exist already.
            char16_t keep = full[i + 1];
            full[i + 1] = 0;
            OsCreateDirectory(full);
            full[i + 1] = keep;
        }
    }
    if (OsCreateDirectory(full))
        return PATH_CREATE_OK;
    // Saved at once, because the attribute query below may change errno.
    int error = errno;
    uint32_t attributes = OsGetFileAttributes(full);
    bool isDir = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (flags & PATH_CREATE_SYSTEM_ERRORS) {
        if (error == EEXIST && isDir && !(flags & PATH_CREATE_REPORT_EXISTS))
            return 0;
        return unsigned(error);
    }
    if (error == EACCES || error == EPERM)
        return PATH_CREATE_ACCESS_DENIED;
    if (error != EEXIST)
        return PATH_CREATE_ERROR;
    // The name is taken, but by something other than a directory.
    if (!isDir)
        return PATH_CREATE_FILE_EXISTS;
    return (flags & PATH_CREATE_REPORT_EXISTS) ? PATH_CREATE_ALREADY_EXISTS : PATH_CREATE_OK;
}

// Gives no result: it stops quietly at the first directory it cannot remove. With
// PATH_REMOVE_PARENTS it goes on upwards, and a parent that still holds something ends the climb,
// as removing it fails.
void PathRemoveDirectory(const char16_t* path, uint32_t flags) {
    ASSERT(path);
    char16_t full[MAX_PATH];
    if (!FullDirPath(path, flags & PATH_REMOVE_FILE_PATH, full))
        return;
    for (size_t len = StrLen(full);;) {
        uint32_t attributes = OsGetFileAttributes(full);
        // A reparse point (a link) is left alone, and the climb ends there too.
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !OsRemoveDirectory(full))
            return;
        if (!(flags & PATH_REMOVE_PARENTS))
            return;
        // Drop the trailing separators, the last component and the
        // separators before it.
        size_t n = len;
        while (n && IsSlash(full[n - 1]))
            --n;
        while (n && !IsSlash(full[n - 1]))
            --n;
        // Stopping at 1 keeps the root's separator: "/a/b" becomes "/a", then "/". From "/" the
        // loops above reach 0 and the function returns.
        while (n > 1 && IsSlash(full[n - 1]))
            --n;
        if (n == len || !n)
            return;
        full[n] = 0;
        len = n;
    }
}

namespace {

// Appends dir (separators made '/') and name into out; false when it does
// not fit.
bool JoinFound(char16_t* out, const char16_t* dir, size_t dirLen, const char16_t* name,
               const char16_t* tail = nullptr) {
    PathWriter w{out, MAX_PATH};
    w.Append(dir, dirLen);
    w.Append(name);
    if (tail) {
        w.Put(u'/');
        w.Append(tail);
    }
    w.Finish();
    return !w.cut;
}

// Hidden and system entries each need their own flag; an entry that is both needs both flags.
bool Wanted(const OsFindData& data, uint32_t flags) {
    if ((data.attributes & FILE_ATTRIBUTE_HIDDEN) && !(flags & PATH_FIND_HIDDEN))
        return false;
    if ((data.attributes & FILE_ATTRIBUTE_SYSTEM) && !(flags & PATH_FIND_SYSTEM))
        return false;
    return true;
}

// Matches "." and ".." exactly. Following them in a recursive search would revisit the same folder
// or climb out of it.
bool IsDotName(const char16_t* name) {
    return name[0] == u'.' && (!name[1] || (name[1] == u'.' && !name[2]));
}

void FindIn(CArray<PathFindEntry>* list, const char16_t* pattern, uint32_t flags, bool recurse) {
    size_t dirLen = DirLength(pattern);
    const char16_t* namePattern = pattern + dirLen;
    OsFindData data;
    if (OsFindHandle* find = OsFindFirstFile(pattern, &data)) {
        do {
            bool isDir = data.attributes & FILE_ATTRIBUTE_DIRECTORY;
            if (isDir ? !(flags & PATH_FIND_DIRECTORIES) || IsDotName(data.name)
                      : !(flags & PATH_FIND_FILES))
                continue;
            if (!Wanted(data, flags))
                continue;
            PathFindEntry entry;
            entry.kind = isDir ? PATH_KIND_DIRECTORY : PATH_KIND_FILE;
            if (data.attributes & FILE_ATTRIBUTE_HIDDEN)
                entry.kind += PATH_KIND_HIDDEN;
            if (data.attributes & FILE_ATTRIBUTE_SYSTEM)
                entry.kind += PATH_KIND_SYSTEM;
            entry.reserved = 0;
            entry.size = data.size;
            entry.lastWriteTime = data.lastWriteTime;
            // A match whose path does not fit in MAX_PATH is left out, not listed with a cut path.
            if (JoinFound(entry.path, pattern, dirLen, data.name))
                list->Add(entry);
        } while (OsFindNextFile(find, &data));
        OsFindClose(find);
    } else if (errno != ENOENT) {
        // Logging may change errno, so the search's error is put back afterwards. Finding no match
        // (ENOENT) is not logged.
        int error = errno;
        LogMsgW(2, u"PathFindFiles(%s) failed %#x", pattern, unsigned(error));
        errno = error;
    }
    if (!recurse)
        return;

    // The subdirectories are gathered first and searched after the folder
    // is closed, so the depth of the tree never holds folders open.
    char16_t all[MAX_PATH];
    // A second pass with "*" is needed because the name pattern need not match folder names:
    // "*.cpp" would not find "lib".
    if (!JoinFound(all, pattern, dirLen, u"*"))
        return;
    CArray<char16_t> names;
    if (OsFindHandle* find = OsFindFirstFile(all, &data)) {
        do {
            // Linked directories are skipped, as a link to a parent would make the recursion go
            // round. Hidden and system folders are entered only with their flags, while
            // PATH_FIND_DIRECTORIES affects the listing and not the descent.
            if (!(data.attributes & FILE_ATTRIBUTE_DIRECTORY) ||
                (data.attributes & FILE_ATTRIBUTE_REPARSE_POINT) || IsDotName(data.name) ||
                !Wanted(data, flags))
                continue;
            // Names are packed one after another, each with its terminator; the loop below steps
            // by length plus one to reach the next.
            names.Append(data.name, unsigned(StrLen(data.name)) + 1);
        } while (OsFindNextFile(find, &data));
        OsFindClose(find);
    }
    char16_t sub[MAX_PATH];
    for (unsigned at = 0; at < names.Count(); at += unsigned(StrLen(&names[at])) + 1) {
        if (JoinFound(sub, pattern, dirLen, &names[at], namePattern))
            FindIn(list, sub, flags, true);
    }
}

}  // namespace

// Matches are added to what the list already holds. A "**" anywhere in the pattern turns on
// recursion just as the flag does.
void PathFindFiles(CArray<PathFindEntry>* list, const char16_t* pattern, uint32_t flags) {
    ASSERT(list);
    ASSERT(pattern);
    // Raises a small growth step, so that a long listing does not regrow the array every few
    // entries.
    if (list->Chunk() < 64)
        list->SetChunk(64);
    FindIn(list, pattern, flags, (flags & PATH_FIND_RECURSE) || StrStr(pattern, u"**"));
}

// True for anything that exists and is not a directory; any failure to read the attributes counts
// as absent.
bool OsFileExists(const char16_t* path) {
    uint32_t attributes = OsGetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// module is ignored: the result is always the running program's full path. On failure dst is left
// empty, which is what callers can test for.
void GetModuleName(const void* module, char16_t* dst, unsigned dstChars) {
    (void)module;
    ASSERT(dst);
    ASSERT(dstChars);
    dst[0] = 0;
    char16_t name[MAX_PATH * 2];
    unsigned n = OsGetModuleFileName(name, MAX_PATH * 2);
    // A length this close to the buffer's size is treated as a possibly cut path and refused.
    if (!n || n >= MAX_PATH * 2 - 2) {
        LogMsg(2, "GetModuleName() failed %#x", unsigned(errno));
        return;
    }
    if (!PathFromString(dst, name, dstChars))
        LogMsg(2, "GetFullPathName() failed %#x", unsigned(errno));
}

void GetProgramPath(char16_t* dst, unsigned dstChars) {
    GetModuleName(nullptr, dst, dstChars);
}

void GetInstancePath(char16_t* dst, unsigned dstChars) {
    GetModuleName(nullptr, dst, dstChars);
}

// Returns the length without the terminator, or 0 with dst empty when the folder is unknown or
// does not fit.
unsigned GetPersonalDir(char16_t* dst, unsigned dstChars) {
    ASSERT(dst);
    ASSERT(dstChars);
    char16_t folder[MAX_PATH];
    unsigned n = OsGetPersonalFolder(folder, MAX_PATH);
    if (!n || n >= dstChars) {
        LogMsg(2, "GetPersonalDir() failed %#x", unsigned(errno));
        dst[0] = 0;
        return 0;
    }
    StrCopy(dst, folder, dstChars);
    return n;
}

// Falls back to "/tmp/" when the system gives no folder or one too long for dst.
void GetTempDir(char16_t* dst, unsigned dstChars) {
    ASSERT(dst);
    ASSERT(dstChars);
    unsigned n = OsGetTempPath(dstChars, dst);
    if (!n || n >= dstChars)
        StrCopy(dst, u"/tmp/", dstChars);
}

void OsSetCurrentDirToProgram() {
    char16_t dir[MAX_PATH];
    GetProgramPath(dir, MAX_PATH);
    if (!dir[0])
        return;
    // Cuts off the program's file name, keeping the last separator.
    dir[DirLength(dir)] = 0;
    OsSetCurrentDirectory(dir);
}

// The first folder stays: later calls do nothing until OsResetUserDataFolder. A call to
// OsGetUserDataFolder also fixes the folder, so this has to come before the first get to have
// effect. A path that is too long is logged and leaves the choice open.
void OsSetUserDataFolder(const char16_t* path) {
    ASSERT(path);
    CLockGuard guard(s_userDataLock);
    if (!s_userDataSet) {
        if (StrLen(path) < MAX_PATH) {
            StrCopy(s_userDataFolder, path, MAX_PATH);
            s_userDataSet = true;
            PathCreateDirectory(s_userDataFolder, PATH_CREATE_PARENTS);
        } else {
            LogMsg(2, "OsSetUserDataFolder: path too long");
        }
    }
}

// Without an earlier set, the program's own directory is chosen, created if needed and kept for
// later calls. The copy to dst is made under the lock, so a reset on another thread cannot empty
// the folder halfway through.
void OsGetUserDataFolder(unsigned dstChars, char16_t* dst) {
    ASSERT(dst);
    CLockGuard guard(s_userDataLock);
    if (!s_userDataSet) {
        GetProgramPath(s_userDataFolder, MAX_PATH);
        s_userDataFolder[DirLength(s_userDataFolder)] = 0;
        s_userDataSet = true;
        PathCreateDirectory(s_userDataFolder, PATH_CREATE_PARENTS);
    }
    StrCopy(dst, s_userDataFolder, dstChars);
}

// Only forgets the choice; the directory on disk stays. The next set or get chooses again.
void OsResetUserDataFolder() {
    CLockGuard guard(s_userDataLock);
    s_userDataSet = false;
    s_userDataFolder[0] = 0;
}
