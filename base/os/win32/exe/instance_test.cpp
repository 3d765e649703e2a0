#include "base/os/win32/exe/instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include "testing/testing.h"

namespace {

using InstanceClock = std::chrono::steady_clock;

// The lock files go to a fresh runtime folder; every test ends without an
// instance lock and without a window procedure.
class OsInstance : public testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_hadRuntimeDir = old != nullptr;
        if (old)
            m_oldRuntimeDir = old;
        setenv("XDG_RUNTIME_DIR", m_dir.Path().c_str(), 1);
    }
    void TearDown() override {
        OsInstanceRelease();
        OsInstanceSetWindowProc(nullptr);
        if (m_hadRuntimeDir)
            setenv("XDG_RUNTIME_DIR", m_oldRuntimeDir.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

    std::string LockPath(const char* name) {
        char path[PATH_MAX];
        EXPECT_TRUE(OsInstanceLockPath(name, path, sizeof path));
        return path;
    }

    TestTempDir m_dir;

private:
    bool m_hadRuntimeDir = false;
    std::string m_oldRuntimeDir;
};

// A second process that takes the instance lock and holds it until told to
// end (its command pipe closes) or killed.
struct Holder {
    pid_t pid = -1;
    int command = -1;  // closing it ends the holder

    bool Start(const char* name) {
        int ready[2], cmd[2];
        if (pipe(ready) != 0 || pipe(cmd) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(cmd[1]);
            char result = 'x';
            try {
                int timedOut = 0;
                result = char('0' + OsInstanceAcquireTimed(name, &timedOut, 0, 1));
            } catch (...) {
            }
            if (write(ready[1], &result, 1) != 1)
                _exit(2);
            char c;
            while (read(cmd[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(cmd[0]);
        command = cmd[1];
        char result = 0;
        bool ok = read(ready[0], &result, 1) == 1 && result == '0';
        close(ready[0]);
        return pid > 0 && ok;
    }
    void AskToEnd() {
        if (command >= 0)
            close(command);
        command = -1;
    }
    int Reap() {
        AskToEnd();
        int status = 0;
        if (pid > 0)
            waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    ~Holder() { Reap(); }
};

// Window procedures the tests install.
std::string s_lookedFor;   // the title the last lookup asked for
int s_lookups = 0;         // lookups so far
Holder* s_endOnLookup;     // the holder that the first lookup tells to end

int WindowFound(const char* title) {
    s_lookedFor = title;
    ++s_lookups;
    return 1;
}

int WindowMissing(const char* title) {
    s_lookedFor = title;
    ++s_lookups;
    if (s_endOnLookup)
        s_endOnLookup->AskToEnd();
    return 0;
}

TEST_F(OsInstance, FirstCopyOwnsAPrivateLockFile) {
    int timedOut = -1;
    EXPECT_EQ(OsInstanceAcquire("Quorvane", &timedOut), 0);
    EXPECT_EQ(timedOut, 0);
    std::string path = LockPath("Quorvane");
    EXPECT_EQ(path, m_dir.Path() + "/KT-Mutex-Window-Quorvane");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(OsInstance, LockFileNames) {
    // A separator in the title stays inside the folder.
    EXPECT_EQ(LockPath("a/../b"), m_dir.Path() + "/KT-Mutex-Window-a_.._b");
    // Without a usable runtime folder, the user's private folder in /tmp.
    std::string uid = std::to_string(geteuid());
    setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    EXPECT_EQ(LockPath("Q"), "/tmp/quorvane-" + uid + "/KT-Mutex-Window-Q");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(LockPath("Q"), "/tmp/quorvane-" + uid + "/KT-Mutex-Window-Q");
    // A title too long for one file name is cut.
    std::string longName(400, 'n');
    std::string path = LockPath(longName.c_str());
    std::string file = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(file.size(), size_t(NAME_MAX));
    char tiny[8];
    EXPECT_FALSE(OsInstanceLockPath("Q", tiny, sizeof tiny));
}

TEST_F(OsInstance, SecondProcessRaisesTheFirstCopysWindow) {
    Holder first;
    ASSERT_TRUE(first.Start("Game"));
    OsInstanceSetWindowProc(WindowFound);
    s_lookups = 0;
    int timedOut = -1;
    auto start = InstanceClock::now();
    EXPECT_EQ(OsInstanceAcquire("Game", &timedOut), 1);
    EXPECT_EQ(timedOut, 0);
    EXPECT_LT(InstanceClock::now() - start, std::chrono::milliseconds(200)) << "must not wait";
    EXPECT_EQ(s_lookups, 1);
    EXPECT_EQ(s_lookedFor, "Game");
}

TEST_F(OsInstance, SecondProcessTakesOverWhenTheFirstEnds) {
    Holder first;
    ASSERT_TRUE(first.Start("Game"));
    // The first copy is told to end once the second has begun to wait.
    s_endOnLookup = &first;
    OsInstanceSetWindowProc(WindowMissing);
    int timedOut = -1;
    auto start = InstanceClock::now();
    EXPECT_EQ(OsInstanceAcquire("Game", &timedOut), 0);
    s_endOnLookup = nullptr;
    EXPECT_EQ(timedOut, 0);
    EXPECT_LT(InstanceClock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(first.Reap(), 0);
    // Now this process is the instance: a further copy is refused.
    Holder third;
    EXPECT_FALSE(third.Start("Game"));
}

TEST_F(OsInstance, KilledFirstCopyLeavesNoLockBehind) {
    Holder first;
    ASSERT_TRUE(first.Start("Game"));
    kill(first.pid, SIGKILL);
    first.Reap();
    int timedOut = -1;
    EXPECT_EQ(OsInstanceAcquireTimed("Game", &timedOut, 0, 1), 0);
    EXPECT_EQ(timedOut, 0);
}

TEST_F(OsInstance, FirstCopyThatStaysAndShowsNothingTimesOut) {
    Holder first;
    ASSERT_TRUE(first.Start("Game"));
    OsInstanceSetWindowProc(WindowMissing);
    s_lookups = 0;
    int timedOut = -1;
    auto start = InstanceClock::now();
    EXPECT_EQ(OsInstanceAcquireTimed("Game", &timedOut, 60, 20), 1);
    EXPECT_EQ(timedOut, 1);
    EXPECT_GE(InstanceClock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(s_lookups, 3);  // one look for the window per step
    // Other names are other instances.
    EXPECT_EQ(OsInstanceAcquireTimed("Other", &timedOut, 0, 1), 0);
}

TEST_F(OsInstance, RefusesALockFileThatIsNotItsOwn) {
    std::string target = m_dir.File("target");
    int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(symlink(target.c_str(), LockPath("Linked").c_str()), 0);
    int timedOut = -1;
    EXPECT_EQ(OsInstanceAcquireTimed("Linked", &timedOut, 0, 1), 1);
    EXPECT_EQ(timedOut, 1);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "the link's target must stay untouched";

    // A file of this user's own that others could read is made private.
    std::string open644 = LockPath("Loose");
    fd = open(open644.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0644);
    close(fd);
    EXPECT_EQ(OsInstanceAcquireTimed("Loose", &timedOut, 0, 1), 0);
    ASSERT_EQ(stat(open644.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    if (geteuid() == 0) {
        // Planted by another user (only root can make one here).
        std::string planted = LockPath("Planted");
        fd = open(planted.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchown(fd, 65534, 65534), 0);
        close(fd);
        EXPECT_EQ(OsInstanceAcquireTimed("Planted", &timedOut, 0, 1), 1);
        EXPECT_EQ(timedOut, 1);
    }
}

TEST_F(OsInstance, ArgumentsAreChecked) {
    int timedOut;
    EXPECT_ASSERT(OsInstanceAcquire(nullptr, &timedOut), "name");
    EXPECT_ASSERT(OsInstanceAcquire("Game", nullptr), "timedOut");
}

}  // namespace

// The folder for lock files in a shared place is made private, and one that
// is not a real folder of this user's own is refused.
TEST_F(OsInstance, PrivateFolderIsMadeOrRefused) {
    const std::string fresh = m_dir.File("fresh");
    EXPECT_TRUE(OsInstancePrivateFolder(fresh.c_str()));
    struct stat st {};
    ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(OsInstancePrivateFolder(fresh.c_str()));  // and again

    const std::string open = m_dir.File("open");
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    EXPECT_TRUE(OsInstancePrivateFolder(open.c_str()));
    ASSERT_EQ(stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string link = m_dir.File("link");
    ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
    const std::string file = m_dir.File("file");
    TestWriteFile(file, "x");
    for (const std::string& bad : {link, file, m_dir.File("missing/deeper")})
        EXPECT_FALSE(OsInstancePrivateFolder(bad.c_str())) << bad;
    if (geteuid() != 0) {
        // Another user's folder (root's) is never taken.
        EXPECT_FALSE(OsInstancePrivateFolder("/"));
    }
}

// Without a runtime folder the lock lives in the private folder in /tmp.
TEST_F(OsInstance, WithoutARuntimeFolderTheLockIsInAPrivateFolder) {
    unsetenv("XDG_RUNTIME_DIR");
    int timedOut = -1;
    const std::string name = "QvTest" + std::to_string(getpid());
    ASSERT_EQ(OsInstanceAcquire(name.c_str(), &timedOut), 0);
    std::string path = LockPath(name.c_str());
    std::string folder = path.substr(0, path.rfind('/'));
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    OsInstanceRelease();
    unlink(path.c_str());
}

// A runtime folder that cannot take a file (here one where nothing can be
// made, even by root) sends the lock to the private folder; the patch lock
// takes the same way, and makes that folder on a first start.
TEST_F(OsInstance, ARuntimeFolderThatTakesNoFileSendsTheLockToThePrivateFolder) {
    setenv("XDG_RUNTIME_DIR", "/proc", 1);
    const std::string file = "QvTestUnwritable" + std::to_string(getpid());
    int fd = OsInstanceOpenLockFile(file.c_str());
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = "/tmp/quorvane-" + std::to_string(geteuid()) + "/" + file;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(path.c_str());
    // The instance lock too.
    int timedOut = -1;
    EXPECT_EQ(OsInstanceAcquire(file.c_str(), &timedOut), 0);
    OsInstanceRelease();
    unlink(("/tmp/quorvane-" + std::to_string(geteuid()) + "/KT-Mutex-Window-" + file).c_str());
}
