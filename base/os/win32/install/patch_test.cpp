#include "base/os/win32/install/patch.h"

#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/os/win32/exe/instance.h"
#include "base/os/win32/exe/osstr.h"
#include "testing/testing.h"

extern char** environ;

namespace {

std::u16string Wide(const std::string& s) {
    return TestWide(s);
}

mode_t Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace

TEST(OsPatch, RelaunchesTheNewImageWithItsArgumentsButNotThePassword) {
    TestTempDir dir;
    std::string child = TestProgramPath("qv-testchild");
    std::string program = dir.File("prog");
    TestWriteFile(program, TestReadFile(child));
    chmod(program.c_str(), 0755);
    TestWriteFile(program + ".003", "leftover");

    std::string mode = "patch", folder = dir.Path();
    std::string a1 = "-password", a2 = "secret", a3 = "-user", a4 = "bob", a5 = "/PASSWORD:x";
    char* argv[] = {program.data(), mode.data(), folder.data(), a1.data(), a2.data(),
                    a3.data(), a4.data(), a5.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The old program started the temporary copy, which put itself in place
    // and started the patched program.
    ASSERT_TRUE(TestAwait([&] { return !TestReadFile(dir.File("result")).empty(); }, 20000));
    EXPECT_EQ(TestReadFile(dir.File("result")), "patch " + folder + " -user bob\n");
    EXPECT_EQ(TestReadFile(dir.File("temporary-ran")), "yes");
    std::string patched = TestReadFile(program);
    EXPECT_EQ(patched.substr(patched.size() - 16), "QV-NEW-IMAGE-TAG");
    EXPECT_EQ(Mode(program), 0700u);  // never wider than the user's own
    // The patched program emptied the temporary copy and removed leftovers
    // up to the first name that was not there.
    EXPECT_TRUE(TestAwait([&] { return TestReadFile(program + ".tmp").empty(); }));
    EXPECT_EQ(access((program + ".003").c_str(), F_OK), 0);  // ".000" was missing: stops there
}

TEST(OsPatch, WritesReplaceTheFileWholeAndKeepItPrivate) {
    TestTempDir dir;
    std::string path = dir.File("target");
    TestWriteFile(path, "old contents that are longer");
    chmod(path.c_str(), 0666);
    std::string data(0x10000 * 2 + 5, 'n');
    ASSERT_TRUE(OsPatch(Wide(path).c_str(), data.data(), uint32_t(data.size()), 0));
    EXPECT_EQ(TestReadFile(path), data);
    EXPECT_EQ(Mode(path), 0700u);
    ASSERT_TRUE(OsPatch(Wide(path).c_str(), nullptr, 0, 0));
    EXPECT_EQ(TestReadFile(path), "");
    // Nothing is left beside it.
    EXPECT_EQ(access((path + ".new" + std::to_string(getpid())).c_str(), F_OK), -1);
    // A folder that cannot be written fails cleanly.
    EXPECT_FALSE(OsPatch(u"/proc/no-such-folder/file", "x", 1, 0));
}

TEST(OsPatch, TemporaryNamesAndKeptArguments) {
    struct Case { const char16_t* path; bool temporary; };
    const Case cases[] = {
        {u"/a/prog.tmp", true}, {u"/a/prog.TMP", true}, {u"/a/prog.000", true},
        {u"/a/prog.999", true}, {u"/a/prog", false},    {u"/a/prog.EXE", false},
        {u"/a/prog.12", false}, {u"/a/tmp", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsPatchIsTemporaryName(c.path), c.temporary);
    // The test executable's own arguments pass on as they are (here: no
    // password option among them).
    char args[64][1024];
    unsigned count = OsPatchKeptArguments(args, 64);
    std::string cmdline = TestReadFile("/proc/self/cmdline");
    unsigned expected = 0;
    for (char c : cmdline)
        expected += c == 0;
    EXPECT_EQ(count, expected - 1);
}

// An image that cannot be started is the user's to know about, with the
// file and the system's reason; it is not a crash, and it leaves the patch
// lock free.
TEST(OsPatch, AnImageThatCannotBeStartedIsAnErrorWithTheReason) {
    TestTempDir dir;
    std::string target = dir.File("prog");
    TestWriteFile(target, "old");
    const std::string image = "not a program at all";
    EXPECT_FALSE(OsPatchRun(image.data(), uint32_t(image.size()), Wide(target).c_str(), true));
    const std::string error = OsPatchGetError();
    EXPECT_EQ(error, "Unable to execute patch file '" + target + ".tmp': " + std::strerror(ENOEXEC))
        << error;
    EXPECT_EQ(TestReadFile(target + ".tmp"), image);
    std::remove((target + ".tmp").c_str());
    // Nothing holds the lock now: a patch of another process could start.
    int fd = OsInstanceOpenLockFile("KT-Mutex-OsPatch");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}
