#include "base/os/win32/install/patch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/instance.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/path.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"

extern char** environ;

namespace {

constexpr uint32_t PATCH_CHUNK = 0x10000;   // bytes per system write
constexpr unsigned PATCH_NUMBERED = 1000;   // ".000" to ".999"
constexpr unsigned PATCH_LEFTOVERS = 100;   // cleaned at start: ".000" to ".099"
constexpr uint32_t PATCH_STEP_MS = 50;
constexpr unsigned PATCH_MAX_ARGS = 64;
constexpr size_t PATCH_MAX_IMAGE = size_t(1) << 30;

int s_lock = -1;  // the patch lock file, held with flock; -1 when not held
char s_error[OS_HOST_PATH_BYTES + 128];  // why the last OsPatchRun failed

// A path that does not fit becomes empty, which every file call refuses.
void Host(const char16_t* path, char* out) {
    if (!OsHostPath(out, path, OS_HOST_PATH_BYTES))
        out[0] = 0;
}

// path with ".tmp" (n < 0) or ".NNN" added.
void TempName(const char16_t* path, int n, char16_t* out) {
    if (n < 0)
        StrPrintf(out, MAX_PATH, u"%s.tmp", path);
    else
        StrPrintf(out, MAX_PATH, u"%s.%03u", path, unsigned(n));
}

bool IsPasswordOption(const char* arg, bool* takesNext) {
    if (arg[0] != '-' && arg[0] != '/')
        return false;
    const char* name = arg + 1;
    if (*name == '-')
        ++name;
    static const char word[] = "password";
    for (size_t i = 0; i < sizeof word - 1; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    *takesNext = name[sizeof word - 1] == 0;
    return true;
}

void SyncFolderOf(const char* path) {
    char folder[OS_HOST_PATH_BYTES];
    std::snprintf(folder, sizeof folder, "%s", path);
    char* slash = std::strrchr(folder, '/');
    if (!slash)
        return;
    *(slash == folder ? slash + 1 : slash) = 0;
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

bool OsPatchIsTemporaryName(const char16_t* path) {
    size_t n = StrLen(path);
    if (n < 4 || path[n - 4] != u'.')
        return false;
    const char16_t* ext = path + n - 3;
    bool digits = true;
    for (int i = 0; i < 3; ++i)
        digits = digits && ext[i] >= u'0' && ext[i] <= u'9';
    if (digits)
        return true;
    char16_t lower[3];
    for (int i = 0; i < 3; ++i)
        lower[i] = ext[i] >= u'A' && ext[i] <= u'Z' ? char16_t(ext[i] - u'A' + u'a') : ext[i];
    return lower[0] == u't' && lower[1] == u'm' && lower[2] == u'p';
}

void OsPatchLock() {
    if (s_lock >= 0)
        return;
    // The lock file lives where the single-instance lock does, and is made
    // there on the first start as well (this runs before that check).
    int fd = OsInstanceOpenLockFile("KT-Mutex-OsPatch");
    if (fd < 0) {
        // Without a place for the lock (no usable runtime folder and no
        // private folder in /tmp) the program still starts: patches are
        // rare, and a start that ends in a crash report helps nobody.
        LogMsg(2, "OsPatchLock: no lock file can be made; patching runs unguarded");
        return;
    }
    // No time-out: the holder is patching, and its end releases the lock.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    s_lock = fd;
}

void OsPatchUnlock() {
    if (s_lock < 0)
        return;
    ASSERT_TEXT(flock(s_lock, LOCK_UN) == 0, "result");
    close(s_lock);
    s_lock = -1;
}

int OsPatchOpen(const char16_t* path, bool write, uint32_t waitMs) {
    char host[OS_HOST_PATH_BYTES];
    Host(path, host);
    bool movedAside = false;
    for (;;) {
        int fd = write ? open(host, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0700)
                       : open(host, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (write)
                fchmod(fd, 0700);
            return fd;
        }
        if (write && !movedAside) {
            // A running program cannot be written: move it to the first free
            // numbered name and make a new file.
            movedAside = true;
            for (unsigned i = 0; i < PATCH_LEFTOVERS; ++i) {
                char16_t numbered[MAX_PATH];
                TempName(path, int(i), numbered);
                char other[OS_HOST_PATH_BYTES];
                Host(numbered, other);
                unlink(other);
                if (rename(host, other) == 0)
                    break;
            }
            continue;
        }
        if (errno != ETXTBSY && errno != EBUSY)
            return -1;
        if (!waitMs)
            return -1;
        uint32_t step = waitMs < PATCH_STEP_MS ? waitMs : PATCH_STEP_MS;
        ExeSleep(step);
        waitMs -= step;
    }
}

bool OsPatch(const char16_t* path, const void* buffer, uint32_t bytes, uint32_t waitMs) {
    char host[OS_HOST_PATH_BYTES];
    Host(path, host);
    char temp[OS_HOST_PATH_BYTES + 32];
    std::snprintf(temp, sizeof temp, "%s.new%d", host, int(getpid()));
    unlink(temp);
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    fchmod(fd, 0700);  // whatever the umask
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    bool ok = true;
    for (uint32_t done = 0; done < bytes;) {
        uint32_t chunk = bytes - done < PATCH_CHUNK ? bytes - done : PATCH_CHUNK;
        ssize_t n = write(fd, p + done, chunk);
        if (n != ssize_t(chunk)) {
            LogMsg(2, "OsPatch: write failed [%u]", unsigned(errno));
            ok = false;
            break;
        }
        done += chunk;
    }
    if (ok && fsync(fd) != 0) {
        LogMsg(2, "OsPatch: write failed [%u]", unsigned(errno));
        ok = false;
    }
    if (close(fd) != 0) {
        LogMsg(2, "OsPatch: close failed [%u]", unsigned(errno));
        ok = false;
    }
    // The rename replaces the old file in one step; a busy file system is
    // given the wait the caller allows.
    while (ok && rename(temp, host) != 0) {
        if ((errno != EBUSY && errno != ETXTBSY) || !waitMs) {
            ok = false;
            break;
        }
        uint32_t step = waitMs < PATCH_STEP_MS ? waitMs : PATCH_STEP_MS;
        ExeSleep(step);
        waitMs -= step;
    }
    if (!ok) {
        unlink(temp);
        return false;
    }
    SyncFolderOf(host);
    return true;
}

unsigned OsPatchKeptArguments(char (*args)[1024], unsigned maxArgs) {
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    static char s_line[64 * 1024];  // the relaunch runs once, on one thread
    ssize_t total = 0, n;
    while (total < ssize_t(sizeof s_line) - 1 &&
           (n = read(fd, s_line + total, sizeof s_line - 1 - size_t(total))) > 0)
        total += n;
    close(fd);
    s_line[total] = 0;
    unsigned count = 0;
    bool skipNext = false;
    // The program's own name comes first and is not an argument.
    for (ssize_t at = ssize_t(std::strlen(s_line)) + 1; at < total && count < maxArgs;) {
        const char* arg = s_line + at;
        at += ssize_t(std::strlen(arg)) + 1;
        if (skipNext) {
            skipNext = false;
            continue;
        }
        // "-image" is this module's own mark, added again only for an
        // image launch, so patches never pile it up.
        if (std::strcmp(arg, "-image") == 0)
            continue;
        bool takesNext = false;
        if (IsPasswordOption(arg, &takesNext)) {
            skipNext = takesNext;
            continue;
        }
        std::snprintf(args[count++], 1024, "%.1023s", arg);  // a longer argument is cut
    }
    return count;
}

bool OsPatchLaunch(const char16_t* exePath, bool imageFlag) {
    static char s_args[PATCH_MAX_ARGS][1024];
    unsigned count = OsPatchKeptArguments(s_args, PATCH_MAX_ARGS - 1);
    char host[OS_HOST_PATH_BYTES];
    Host(exePath, host);
    char image[] = "-image";
    char* argv[PATCH_MAX_ARGS + 2];
    unsigned argc = 0;
    argv[argc++] = host;
    for (unsigned i = 0; i < count; ++i)
        argv[argc++] = s_args[i];
    if (imageFlag)
        argv[argc++] = image;
    argv[argc] = nullptr;
    pid_t pid;
    int error = posix_spawn(&pid, host, nullptr, nullptr, argv, environ);
    if (error) {
        LogMsg(2, "CreateProcess(%s) failed [%u]", host, unsigned(error));
        errno = error;
        return false;
    }
    return true;
}

bool OsPatchRun(const void* image, uint32_t bytes, const char16_t* targetPath, bool imageFlag) {
    OsPatchLock();
    s_error[0] = 0;
    char16_t path[MAX_PATH];
    if (targetPath && OsFileExists(targetPath))
        StrCopy(path, targetPath, MAX_PATH);
    else
        GetProgramPath(path, MAX_PATH);
    char16_t target[MAX_PATH];
    StrCopy(target, path, MAX_PATH);
    const char* failure = nullptr;
    int error = 0;
    if (bytes) {
        bool written = false;
        for (int n = -1; n < int(PATCH_NUMBERED) && !written; ++n) {
            // A path that is a temporary name already (the install's image
            // beside the running program) is written as it is, not given a
            // second ".tmp".
            if (n < 0 && OsPatchIsTemporaryName(path))
                StrCopy(target, path, MAX_PATH);
            else
                TempName(path, n, target);
            written = OsPatch(target, image, bytes, 0);
            error = written ? 0 : errno;
            if (!written && !OsFileExists(target))
                break;
        }
        if (!written)
            failure = "Unable to write patch file";
    }
    if (!failure && !OsPatchLaunch(target, imageFlag)) {
        failure = "Unable to execute patch file";
        error = errno;
    }
    if (!failure)
        return true;
    char host[OS_HOST_PATH_BYTES];
    Host(target, host);
    std::snprintf(s_error, sizeof s_error, "%s '%s': %s", failure, host,
                  std::strerror(error ? error : EIO));
    LogMsg(2, "%s", s_error);
    // Nothing is patching any more: another process may.
    OsPatchUnlock();
    return false;
}

const char* OsPatchGetError() {
    return s_error;
}

int OsPatchStartup() {
    OsPatchLock();
    char16_t own[MAX_PATH];
    GetProgramPath(own, MAX_PATH);
    int result = 1;
    if (OsPatchIsTemporaryName(own)) {
        // A temporary copy: put its own image in place of the real program.
        char16_t real[MAX_PATH];
        StrCopy(real, own, MAX_PATH);
        real[StrLen(real) - 4] = 0;
        int fd = OsPatchOpen(own, false, 0);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            size_t(st.st_size) <= PATCH_MAX_IMAGE) {
            size_t size = size_t(st.st_size);
            auto* data = static_cast<uint8_t*>(MemAlloc(size, 0, __FILE__, __LINE__));
            size_t got = 0;
            ssize_t n;
            while (got < size && (n = read(fd, data + got, size - got)) > 0)
                got += size_t(n);
            if (got == size && OsPatch(real, data, uint32_t(size), 2000) &&
                OsPatchLaunch(real, false))
                result = 0;
            MemFree(data);
        }
        if (fd >= 0)
            close(fd);
        if (result == 0)
            return 0;  // the lock stays held until this process ends
    } else {
        char16_t name[MAX_PATH];
        TempName(own, -1, name);
        OsPatch(name, nullptr, 0, 0);
        for (unsigned i = 0; i < PATCH_LEFTOVERS; ++i) {
            TempName(own, int(i), name);
            if (!OsDeleteFile(name))
                break;
        }
    }
    OsPatchUnlock();
    return result;
}
