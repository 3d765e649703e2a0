#include "base/os/win32/exe/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"

namespace {

constexpr char MUTEX_PREFIX[] = "KT-Mutex-Window-";
constexpr size_t MUTEX_NAME_CHARS = 256;  // the name with its terminator
constexpr long POLL_NS = 5000000;         // how often a waiting copy retries the lock

std::atomic<int> s_instanceFd{-1};                         // the held lock file, or -1
std::atomic<OsInstanceWindowProc> s_windowProc{nullptr};  // finds the other copy's window

uint64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// Retries the lock until it is ours or stepMs have passed.
bool WaitForLock(int fd, uint32_t stepMs) {
    uint64_t deadline = NowNs() + uint64_t(stepMs) * 1000000u;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        uint64_t now = NowNs();
        if (now >= deadline)
            return false;
        uint64_t pause = deadline - now < uint64_t(POLL_NS) ? deadline - now : uint64_t(POLL_NS);
        timespec ts{0, long(pause)};
        nanosleep(&ts, nullptr);
    }
}

// Opens (making it when missing) the lock file, refusing anything but a
// regular file of this user's own. -1 when there is none to use; then
// *refused says whether a file was there and refused (rather than none
// could be made).
int OpenLockFile(const char* path, bool* refused = nullptr) {
    if (refused)
        *refused = false;
    int fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        LogMsg(2, "CreateMutexA() failed with GetLastError() %x", unsigned(errno));
        fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            LogMsg(2, "OpenMutexA() failed with GetLastError() %x", unsigned(errno));
            // A link in the lock's place is refused, not gone round.
            if (refused)
                *refused = errno == ELOOP;
            return -1;
        }
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        LogMsg(2, "Instance lock %s is not a file of this user", path);
        close(fd);
        if (refused)
            *refused = true;
        return -1;
    }
    if (st.st_mode & 077)
        fchmod(fd, 0600);
    return fd;
}

}  // namespace

namespace {

// The runtime folder when XDG_RUNTIME_DIR names one, else null.
const char* RuntimeFolder() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return dir && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) ? dir : nullptr;
}

// "<folder>/<file>"; false when it does not fit in `chars`.
bool JoinLockPath(const char* folder, const char* file, char* path, size_t chars) {
    int written = std::snprintf(path, chars, "%s/%s", folder, file);
    return written >= 0 && size_t(written) < chars;
}

void PrivateFolderName(char* folder, size_t chars) {
    std::snprintf(folder, chars, "%s%u", OS_INSTANCE_TMP_FOLDER, unsigned(geteuid()));
}

}  // namespace

bool OsInstanceLockPath(const char* name, char* path, size_t chars) {
    ASSERT(name);
    ASSERT(path);
    char mutexName[MUTEX_NAME_CHARS];
    std::snprintf(mutexName, sizeof mutexName, "%s%s", MUTEX_PREFIX, name);
    // The title is one file name: a separator in it must not lead elsewhere.
    for (char* c = mutexName; *c; ++c) {
        if (*c == '/')
            *c = '_';
    }
    if (std::strlen(mutexName) > NAME_MAX)
        mutexName[NAME_MAX] = 0;
    const char* dir = RuntimeFolder();
    char folder[64];
    if (!dir) {
        // /tmp is shared by every user: the lock goes to a folder of this
        // user's own there, so nobody else can make the file first.
        PrivateFolderName(folder, sizeof folder);
        dir = folder;
    }
    return JoinLockPath(dir, mutexName, path, chars);
}

int OsInstanceOpenLockFile(const char* fileName) {
    ASSERT(fileName);
    char path[PATH_MAX];
    // A runtime folder that cannot take the file (read-only, full, not
    // ours) is no reason to stop: the private folder in /tmp serves then.
    // A file there that is refused (a link, another user's) is not gone
    // round: a second copy would find the same and must not run beside.
    if (const char* dir = RuntimeFolder()) {
        if (JoinLockPath(dir, fileName, path, sizeof path)) {
            bool refused = false;
            int fd = OpenLockFile(path, &refused);
            if (fd >= 0 || refused)
                return fd;
        }
    }
    char folder[64];
    PrivateFolderName(folder, sizeof folder);
    if (!JoinLockPath(folder, fileName, path, sizeof path) || !OsInstancePrivateFolder(folder))
        return -1;
    return OpenLockFile(path);
}

bool OsInstancePrivateFolder(const char* folder) {
    ASSERT(folder);
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) {
        LogMsg(2, "Instance folder %s cannot be made (errno %x)", folder, unsigned(errno));
        return false;
    }
    // Opened without following a link, so what is checked is what is used;
    // a folder of this user's own in /tmp cannot be swapped by anyone else.
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ok && (st.st_mode & 077))
        ok = fchmod(fd, 0700) == 0;
    if (fd >= 0)
        close(fd);
    if (!ok)
        LogMsg(2, "Instance folder %s is not a private folder of this user", folder);
    return ok;
}

int OsInstanceAcquire(const char* name, int* timedOut) {
    return OsInstanceAcquireTimed(name, timedOut, OS_INSTANCE_WAIT_MS, OS_INSTANCE_STEP_MS);
}

int OsInstanceAcquireTimed(const char* name, int* timedOut, uint32_t waitMs, uint32_t stepMs) {
    ASSERT(name);
    ASSERT(timedOut);
    ASSERT(stepMs);
    *timedOut = 0;
    char path[PATH_MAX];
    int fd = -1;
    if (!OsInstanceLockPath(name, path, sizeof path))
        LogMsg(2, "Instance lock path too long for %s", name);
    else
        fd = OsInstanceOpenLockFile(std::strrchr(path, '/') + 1);
    if (fd < 0) {
        *timedOut = 1;
        return 1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        OsInstanceRelease();
        s_instanceFd.store(fd);
        return 0;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
        LogMsg(2, "flock() failed with errno %x", unsigned(errno));
        close(fd);
        *timedOut = 1;
        return 1;
    }

    for (uint32_t waited = 0; waited < waitMs;) {
        OsInstanceWindowProc findWindow = s_windowProc.load();
        if (findWindow && findWindow(name)) {
            close(fd);
            return 1;
        }
        waited += stepMs;
        // The other copy's lock goes with its process, whether it ended
        // normally or not: then this one is the instance.
        if (WaitForLock(fd, stepMs)) {
            OsInstanceRelease();
            s_instanceFd.store(fd);
            return 0;
        }
    }
    close(fd);
    *timedOut = 1;
    return 1;
}

void OsInstanceSetWindowProc(OsInstanceWindowProc proc) {
    s_windowProc.store(proc);
}

void OsInstanceRelease() {
    int fd = s_instanceFd.exchange(-1);
    if (fd >= 0)
        close(fd);
}
