/*
 * Offers file, folder, path, search and command line calls with char16_t strings on top of the
 * POSIX ones. Incoming paths are first converted to a host path, and a failed call gives false, 0
 * or null, mostly with the reason in errno. Calls that return a path into a caller's buffer
 * largely share one convention for a buffer that is too small. The command line is built once and
 * kept, so text masked in it stays masked. The calls that work below a folder walk there by
 * descriptor, one step at a time, instead of handing the system a joined path.
 */
#include "base/os/win32/exe/osstr.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/w9x/file.h"

namespace {

// A host path; when it does not fit, ok is false, errno ENAMETOOLONG.
struct OsPath {
    char text[OS_HOST_PATH_BYTES];
    bool ok;
    explicit OsPath(const char16_t* path) : ok(OsHostPath(text, path, sizeof text)) {}
};

// Callers tell success by a result below chars: that is the length without terminator. For "/tmp/"
// a buffer of 5 gets 6 back and is left untouched, while a buffer of 6 is filled.
unsigned WideResult(const char* src, unsigned chars, char16_t* dst) {
    // The size needed, terminator included, when it does not fit.
    unsigned needed = OsStrWideLength(src);
    if (needed + 1 > chars)
        return needed + 1;
    return OsStrToWide(dst, src, chars);
}

}  // namespace

bool OsCreateDirectory(const char16_t* path) {
    OsPath p(path);
    return p.ok && mkdir(p.text, 0777) == 0;
}

bool OsRemoveDirectory(const char16_t* path) {
    OsPath p(path);
    return p.ok && rmdir(p.text) == 0;
}

bool OsDeleteFile(const char16_t* path) {
    OsPath p(path);
    if (!p.ok)
        return false;
    struct stat st;
    // Deleting a directory through the file call fails, as it should.
    if (stat(p.text, &st) == 0 && S_ISDIR(st.st_mode)) {
        // stat follows links, so a link to a directory is refused here as well.
        errno = EISDIR;
        return false;
    }
    // unlink succeeds even on a file that is open, so the sharing rule has to be asked for before
    // the name goes away.
    if (!W9xFileShareAllowsDelete(p.text))
        return false;
    return unlink(p.text) == 0;
}

bool OsFileDeletePath(const char16_t* path) {
    return OsDeleteFile(path);
}

bool OsMoveFile(const char16_t* from, const char16_t* to) {
    OsPath a(from), b(to);
    // Both conversions have run by now, whichever failed, so errno is set again to cover either
    // case.
    if (!a.ok || !b.ok) {
        errno = ENAMETOOLONG;
        return false;
    }
    // A move never replaces an existing file.
    if (access(b.text, F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    if (!W9xFileShareAllowsDelete(a.text))
        return false;
    // rename works within one file system only; between two it fails with EXDEV, and nothing here
    // falls back to copying.
    return rename(a.text, b.text) == 0;
}

namespace {

// Maps mode bits and name to attribute bits. Only the owner's write bit decides about read-only,
// and name must be the last path component alone: ".profile" with mode 0444 gives hidden and
// read-only.
uint32_t AttributesOf(const struct stat& st, const char* name, bool link) {
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    // The test of name[1] leaves out "." and the comparison leaves out "..", so neither folder
    // entry counts as hidden.
    if (name[0] == '.' && name[1] && std::strcmp(name, "..") != 0)
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (link)
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    // The normal attribute is given only when no other bit is set.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Whether the path itself (not what a trailing '/' resolves to) is a link.
bool IsSymbolicLink(const char* path) {
    char bare[MAX_PATH * 4];
    std::snprintf(bare, sizeof bare, "%s", path);
    // lstat on "link/" would look at the target, so the slashes are cut first. Stopping at one
    // character keeps "/" itself.
    for (size_t n = std::strlen(bare); n > 1 && bare[n - 1] == '/'; --n)
        bare[n - 1] = 0;
    struct stat st;
    return lstat(bare, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

uint32_t OsGetFileAttributes(const char16_t* path) {
    OsPath p(path);
    struct stat st;
    // stat describes the target of a link, so a dangling link reads as a missing file. That the
    // path is a link is found out separately below.
    if (!p.ok || stat(p.text, &st) != 0)
        return INVALID_FILE_ATTRIBUTES;
    const char* name = std::strrchr(p.text, '/');
    name = name ? name + 1 : p.text;
    return AttributesOf(st, name, IsSymbolicLink(p.text));
}

bool OsSetFileAttributes(const char16_t* path, uint32_t attributes) {
    OsPath p(path);
    struct stat st;
    if (!p.ok || stat(p.text, &st) != 0)
        return false;
    mode_t mode = st.st_mode & 07777;
    // Only the read-only bit has an effect; other attributes are ignored. Setting it takes write
    // permission from everyone, clearing it gives it back to the owner alone: 0664 becomes 0444
    // and then 0644.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH))
                                                  : (mode | S_IWUSR);
    return chmod(p.text, mode) == 0;
}

unsigned OsGetCurrentDirectory(unsigned chars, char16_t* dst) {
    char buf[MAX_PATH * 4];
    if (!getcwd(buf, sizeof buf))
        return 0;
    return WideResult(buf, chars, dst);
}

bool OsSetCurrentDirectory(const char16_t* dir) {
    ASSERT(dir);
    OsPath p(dir);
    return p.ok && chdir(p.text) == 0;
}

unsigned OsGetFullPathName(const char16_t* path, unsigned chars, char16_t* dst,
                           char16_t** filePart) {
    OsPath p(path);
    if (!p.ok)
        return 0;
    if (!p.text[0]) {
        errno = EINVAL;
        return 0;
    }
    // Absolute form: the current directory in front of a relative path, then
    // "." and ".." folded lexically, as the system's full-path call does.
    char joined[MAX_PATH * 8];
    // Nothing below looks at the disk, so links are not resolved and the path need not exist. With
    // "/home/u" as current directory, "../x/./y/" is joined to "/home/u/../x/./y/" and comes out
    // as "/home/x/y/".
    if (p.text[0] == '/') {
        std::snprintf(joined, sizeof joined, "%s", p.text);
    } else {
        char cwd[MAX_PATH * 4];
        if (!getcwd(cwd, sizeof cwd))
            return 0;
        std::snprintf(joined, sizeof joined, "%s/%s", cwd, p.text);
    }
    char out[MAX_PATH * 8];
    size_t n = 0;
    const char* s = joined;
    while (*s) {
        while (*s == '/')
            ++s;
        const char* e = s;
        while (*e && *e != '/')
            ++e;
        size_t len = size_t(e - s);
        if (len == 1 && s[0] == '.') {
        } else if (len == 2 && s[0] == '.' && s[1] == '.') {
            // Drops the last name and then the slash before it, so "/home/u" becomes "/home". With
            // nothing left to drop both steps do nothing, and ".." at the root stays at the root.
            while (n > 0 && out[n - 1] != '/')
                --n;
            if (n > 0)
                --n;
        } else if (len) {
            // Leaves room for the slash, the name and the terminator, which is written after the
            // loop without another check.
            if (n + 1 + len >= sizeof out) {
                errno = ENAMETOOLONG;
                return 0;
            }
            out[n++] = '/';
            std::memcpy(out + n, s, len);
            n += len;
        }
        s = e;
    }
    // A trailing separator stays: it says the path names a directory.
    size_t inLen = std::strlen(p.text);
    // An empty result stands for the root, as from "/" or "/..", and needs its slash in any case.
    if (n == 0 || (p.text[inLen - 1] == '/' && n + 1 < sizeof out))
        out[n++] = '/';
    out[n] = 0;
    unsigned r = WideResult(out, chars, dst);
    // filePart is set only when the path fitted, since it points into dst. It becomes null when
    // the path ends in a slash and so has no last name.
    if (r < chars && filePart) {
        char16_t* last = dst;
        for (char16_t* q = dst; *q; ++q)
            if (*q == u'/')
                last = q + 1;
        *filePart = *last ? last : nullptr;
    }
    return r;
}

unsigned OsGetModuleFileName(char16_t* dst, unsigned chars) {
    char buf[MAX_PATH * 4];
    // readlink writes no terminator, so one byte is held back for the zero added below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return 0;
    buf[n] = 0;
    return OsStrToWide(dst, buf, chars);
}

unsigned OsGetTempPath(unsigned chars, char16_t* dst) {
    const char* tmp = std::getenv("TMPDIR");
    char buf[MAX_PATH * 4];
    // An empty TMPDIR counts as unset. The text is therefore never empty, which the look at buf[n
    // - 1] below relies on.
    std::snprintf(buf, sizeof buf, "%s", tmp && *tmp ? tmp : "/tmp");
    size_t n = std::strlen(buf);
    if (n + 1 < sizeof buf && buf[n - 1] != '/') {
        buf[n] = '/';
        buf[n + 1] = 0;
    }
    return WideResult(buf, chars, dst);
}

unsigned OsGetPersonalFolder(char16_t* dst, unsigned chars) {
    ASSERT(chars >= MAX_PATH);
    // Failures from here on leave an empty string in dst along with the result 0.
    dst[0] = 0;
    char buf[MAX_PATH * 4];
    const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
    const char* home = std::getenv("HOME");
    if (docs && *docs)
        std::snprintf(buf, sizeof buf, "%s", docs);
    else if (home && *home)
        std::snprintf(buf, sizeof buf, "%s/Documents", home);
    else
        return 0;
    // Creates only the last folder of the path; when its parent is missing the call fails. A
    // folder that is already there is fine.
    if (mkdir(buf, 0777) != 0 && errno != EEXIST)
        return 0;
    unsigned n = WideResult(buf, chars, dst);
    // The size-needed answer of WideResult is turned into a plain failure, so callers see either a
    // length or 0.
    if (n >= chars) {
        dst[0] = 0;
        return 0;
    }
    return n;
}

// One search in progress. It owns the open directory stream from OsFindFirstFile until
// OsFindClose.
struct OsFindHandle {
    DIR* dir;
    char folder[MAX_PATH * 4];  // with its trailing '/', or empty
    char pattern[MAX_PATH * 4];
};

namespace {

// '*' any run, '?' any one character; everything else stands for itself.
bool WildcardMatch(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. For "*ab" against "aab" the first try fails at the second "a"; the star then
            // takes the first "a", and "ab" matches the rest.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "a*" accepts "a".
    while (*pattern == '*')
        ++pattern;
    return !*pattern;
}

bool FindFill(OsFindHandle* find, OsFindData* data) {
    // Goes on to the next entry that matches and can still be examined. "." and ".." are reported
    // like other names when the pattern allows them.
    while (struct dirent* entry = readdir(find->dir)) {
        if (!WildcardMatch(find->pattern, entry->d_name))
            continue;
        char full[MAX_PATH * 8];
        std::snprintf(full, sizeof full, "%s%s", find->folder, entry->d_name);
        struct stat st;
        // lstat tells whether the entry is a link; for a link the following stat replaces size and
        // time with those of its target, while the link flag is kept for the attributes.
        bool link = lstat(full, &st) == 0 && S_ISLNK(st.st_mode);
        if (link && stat(full, &st) != 0)
            link = false;  // dangling: report the link itself
        else if (!link && lstat(full, &st) != 0)
            continue;  // went away meanwhile
        data->attributes = AttributesOf(st, entry->d_name, link);
        data->size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
        data->lastWriteTime = OsFileTimeFromUnix(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec));
        OsStrToWide(data->name, entry->d_name, MAX_PATH);
        return true;
    }
    // The end of the folder is reported as ENOENT, which is how a caller of OsFindNextFile learns
    // that there are no more names.
    errno = ENOENT;
    return false;
}

}  // namespace

OsFindHandle* OsFindFirstFile(const char16_t* pattern, OsFindData* data) {
    ASSERT(data);
    OsPath p(pattern);
    if (!p.ok)
        return nullptr;
    auto* find = new OsFindHandle;
    const char* slash = std::strrchr(p.text, '/');
    size_t folderLen = slash ? size_t(slash - p.text) + 1 : 0;
    std::memcpy(find->folder, p.text, folderLen);
    find->folder[folderLen] = 0;
    std::snprintf(find->pattern, sizeof find->pattern, "%s", p.text + folderLen);
    // Taken literally this pattern would pass over names without a dot, such as "README"; cutting
    // it after the first star leaves "*".
    if (!std::strcmp(find->pattern, "*.*"))
        find->pattern[1] = 0;  // every name, as the program's patterns mean it
    find->dir = opendir(folderLen ? find->folder : ".");
    if (!find->dir) {
        // The error is kept aside because freeing the handle may change errno.
        int error = errno == ENOTDIR ? ENOENT : errno;
        delete find;
        errno = error;
        return nullptr;
    }
    if (!FindFill(find, data)) {
        OsFindClose(find);
        errno = ENOENT;
        return nullptr;
    }
    return find;
}

bool OsFindNextFile(OsFindHandle* find, OsFindData* data) {
    ASSERT(find);
    return FindFill(find, data);
}

void OsFindClose(OsFindHandle* find) {
    if (!find)
        return;
    // errno is preserved so that a caller can close the search first and look at the reason for
    // its end afterwards.
    int error = errno;
    closedir(find->dir);
    delete find;
    errno = error;
}

namespace {

char16_t s_line[OS_COMMAND_LINE_CHARS];  // built at the first call
// The process's own argument array, borrowed and not copied, because masking has to overwrite the
// very bytes that the system shows for this process.
int s_argc;
char** s_argv;

}  // namespace

const char16_t* OsGetCommandLine() {
    // The initializer of a static runs once, even with several threads calling. If the file cannot
    // be opened, the line stays empty for good.
    static bool s_built = [] {
        int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return true;
        // Each argument ends in a zero byte; a line longer than the result
        // could hold is not read further.
        static char raw[OS_COMMAND_LINE_CHARS * 3];
        size_t n = 0;
        while (n < sizeof raw) {
            ssize_t got = read(fd, raw + n, sizeof raw - n);
            if (got <= 0)
                break;
            n += size_t(got);
        }
        close(fd);
        unsigned len = 0;
        static char16_t arg[OS_COMMAND_LINE_CHARS];
        for (size_t at = 0; at < n;) {
            size_t end = at;
            while (end < n && raw[end])
                ++end;
            if (end == n)
                break;  // cut off by the read limit
            unsigned argLen = OsStrToWide(arg, raw + at, OS_COMMAND_LINE_CHARS);
            // Empty arguments and those with blanks are quoted so that they stay recognizable as
            // one: app, a b and an empty one become app "a b" "". Quotes inside an argument are
            // not escaped.
            bool quote = !argLen || std::strpbrk(raw + at, " \t");
            // Counts the quotes and the separating blank: "a b" after another argument needs 3 + 2
            // + 1 = 6. An argument that does not fit with the terminator ends the line and is not
            // stored in part.
            unsigned need = argLen + (quote ? 2 : 0) + (len ? 1 : 0);
            if (len + need + 1 > OS_COMMAND_LINE_CHARS)
                break;
            if (len)
                s_line[len++] = u' ';
            if (quote)
                s_line[len++] = u'"';
            std::memcpy(s_line + len, arg, argLen * sizeof(char16_t));
            len += argLen;
            if (quote)
                s_line[len++] = u'"';
            at = end + 1;
        }
        s_line[len] = 0;
        // The scratch copies may hold a password typed on the command line.
        explicit_bzero(raw, sizeof raw);
        explicit_bzero(arg, sizeof arg);
        return true;
    }();
    (void)s_built;
    return s_line;
}

void OsSetProcessArgs(int argc, char** argv) {
    ASSERT(argc >= 0 && (argv || !argc));
    s_argc = argc;
    s_argv = argv;
}

// Masks the text in both places where it can be read: the line kept here and the process's own
// arguments. The number of characters stays the same in the kept line.
void OsHideCommandLineText(const char16_t* text) {
    ASSERT(text);
    size_t chars = 0;
    while (text[chars])
        ++chars;
    // An empty text would match at every position, so there is nothing to mask.
    if (!chars)
        return;
    // Makes sure that the line exists before it is searched, in case nobody has asked for it yet.
    OsGetCommandLine();
    for (char16_t* at = s_line; *at; ++at) {
        size_t same = 0;
        while (same < chars && at[same] == text[same])
            ++same;  // stops at the line's terminator, which text lacks
        if (same == chars) {
            for (size_t i = 0; i < chars; ++i)
                at[i] = u'*';
            at += chars - 1;
        }
    }
    static char bytes[OS_COMMAND_LINE_CHARS * 3];
    size_t len = OsStrToAnsi(bytes, text, sizeof bytes);
    // The test of len matters: strstr finds an empty string at once without moving on, and the
    // inner loop would never end. Stars replace byte for byte, so the arguments keep their lengths
    // and terminators.
    for (int i = 0; i < s_argc && len; ++i)
        for (char* found = s_argv[i]; (found = std::strstr(found, bytes));)
            for (size_t j = 0; j < len; ++j)
                *found++ = '*';
    explicit_bzero(bytes, len);
}

unsigned OsFormatErrorText(int error, char16_t* dst, unsigned chars) {
    ASSERT(chars);
    char buf[512];
    // This form of strerror_r returns the text's address, which need not be buf, so only the
    // returned pointer is used.
    const char* text = strerror_r(error, buf, sizeof buf);
    unsigned n = OsStrToWide(dst, text, chars);
    // Line breaks become blanks, which keeps the message on one line.
    for (unsigned i = 0; i < n; ++i)
        if (dst[i] == u'\r' || dst[i] == u'\n')
            dst[i] = u' ';
    return n;
}

// A failure gives 0, the same answer as a full disk.
uint64_t OsGetDiskFreeSpace(const char16_t* path) {
    struct statvfs st;
    if (statvfs(OsPath(path).text, &st) != 0)
        return 0;
    // Bytes available to this user; never more than what is free in all.
    uint64_t avail = uint64_t(st.f_bavail) * st.f_frsize;
    uint64_t free = uint64_t(st.f_bfree) * st.f_frsize;
    return avail < free ? avail : free;
}

namespace {

// The folder that holds the relative path's last name, opened step by step
// without following links (creating missing steps when asked), and that
// name. The caller closes the descriptor.
int OpenParentBelow(const char16_t* folder, const char16_t* relative, bool create,
                    std::string* leaf) {
    OsPath base(folder), rel(relative);
    if (!base.ok || !rel.ok)
        return -1;
    std::vector<std::string> steps;
    // The whole relative path is checked before anything is opened or created. "a/b/c.txt" gives
    // three steps; a leading, doubled or trailing slash gives an empty step and fails, and ".." is
    // refused so that the path cannot climb out of the folder.
    for (const char* p = rel.text;;) {
        const char* end = std::strchr(p, '/');
        std::string step(p, end ? size_t(end - p) : std::strlen(p));
        if (step.empty() || step == "." || step == "..") {
            errno = EINVAL;
            return -1;
        }
        steps.push_back(std::move(step));
        if (!end)
            break;
        p = end + 1;
    }
    // The base folder itself may be reached through a link; only the steps below it must not be.
    int dir = open(base.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        // A step that already exists is accepted here; if it is not a folder, the open that
        // follows fails.
        if (create && mkdirat(dir, steps[i].c_str(), 0777) != 0 && errno != EEXIST) {
            close(dir);
            return -1;
        }
        // Each step is opened relative to the descriptor of the one before, so renaming a folder
        // already passed does not redirect the walk. The old descriptor is closed right after,
        // which leaves one open at a time.
        int next = openat(dir, steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        close(dir);
        if (next < 0) {
            errno = error;
            return -1;
        }
        dir = next;
    }
    *leaf = std::move(steps.back());
    return dir;
}

}  // namespace

bool OsReadFileBelow(const char16_t* folder, const char16_t* relative, size_t maxBytes,
                     std::vector<char>* out) {
    ASSERT(out);
    out->clear();
    std::string leaf;
    int dir = OpenParentBelow(folder, relative, false, &leaf);
    if (dir < 0)
        return false;
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang; the check for a
    // regular file below then turns it away.
    int fd = openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    int error = errno;
    close(dir);
    if (fd < 0) {
        errno = error;
        return false;
    }
    struct stat st;
    // Anything but a regular file is reported as EISDIR, pipes and devices included.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return false;
    }
    // Room for maxBytes is taken up front, whatever the file's size, and cut to what was read at
    // the end. A longer file is not an error: with maxBytes 4 a file of 10 bytes gives its first 4
    // and true.
    out->resize(maxBytes);
    size_t done = 0;
    while (done < maxBytes) {
        ssize_t n = read(fd, out->data() + done, maxBytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            close(fd);
            out->clear();
            errno = error;
            return false;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    close(fd);
    out->resize(done);
    return true;
}

bool OsWriteFileBelow(const char16_t* folder, const char16_t* relative, const void* data,
                      size_t bytes, bool replace) {
    std::string leaf;
    int dir = OpenParentBelow(folder, relative, true, &leaf);
    if (dir < 0)
        return false;
    // Without replace, O_EXCL makes an existing file fail with EEXIST in the same step that would
    // create it.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
    int fd = openat(dir, leaf.c_str(), flags, 0666);
    int error = errno;
    close(dir);
    if (fd < 0) {
        errno = error;
        return false;
    }
    auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = write(fd, p + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for the reason. The part
            // already written stays in the file.
            error = n < 0 ? errno : EIO;
            close(fd);
            errno = error;
            return false;
        }
        done += size_t(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(fd) != 0)
        return false;
    return true;
}

bool OsDeleteFileBelow(const char16_t* folder, const char16_t* relative) {
    std::string leaf;
    int dir = OpenParentBelow(folder, relative, false, &leaf);
    if (dir < 0)
        return false;
    // With flag 0 this removes files but not folders, and a link is removed itself, not its
    // target.
    bool ok = unlinkat(dir, leaf.c_str(), 0) == 0;
    int error = errno;
    close(dir);
    errno = error;
    return ok;
}
