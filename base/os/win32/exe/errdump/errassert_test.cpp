#include "base/os/win32/exe/errdump/errassert.h"

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "testing/testing.h"

TEST(OsErrAssert, ReportsExpressionFileAndLine) {
    int line = 0;
    try {
        line = __LINE__ + 1;
        ASSERT(1 + 1 == 3);
        FAIL();
    } catch (const ErrAssertFailure& f) {
        EXPECT_EQ(f.expression, "1 + 1 == 3");
        EXPECT_EQ(f.file, "base/os/win32/exe/errdump/errassert_test.cpp");
        EXPECT_EQ(f.line, line);
    }
}

TEST(OsErrAssert, MissingFileReportsTheCrashModulePath) {
    try {
        ErrAssert("x", nullptr, 77);
    } catch (const ErrAssertFailure& f) {
        EXPECT_EQ(f.file, ERR_ASSERT_DEFAULT_FILE);
        EXPECT_EQ(f.line, 77);
    }
}

TEST(OsErrAssert, SwitchTextNamesTheVariable) {
    int kind = 7;
    EXPECT_ASSERT(ASSERT_SWITCH(kind), "No valid case for switch variable 'kind'");
}

// The production handler: a child process that asserts (on the main thread
// or another thread) writes the text to standard error and exits with 1.
static std::string RunChildThatAsserts(bool onThread, int* status) {
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        ErrSetAssertHandler(nullptr);
        if (onThread) {
            std::thread t([] { ErrAssert("worker failed", "w.cpp", 5); });
            t.join();
        }
        ErrAssert("main failed", nullptr, 9);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    waitpid(pid, status, 0);
    return out;
}

TEST(OsErrAssert, ProductionHandlerEndsTheProcessWithStatusOne) {
    struct Case { bool onThread; const char* expected; const char* notExpected; };
    const Case cases[] = {
        {false, "main failed", "worker failed"},
        {true, "worker failed", "main failed"},
    };
    for (const Case& c : cases) {
        int status = 0;
        std::string out = RunChildThatAsserts(c.onThread, &status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        // The call never returned: nothing ran after the first failure.
        EXPECT_EQ(out.find(c.notExpected), std::string::npos) << out;
    }
    int status = 0;
    std::string out = RunChildThatAsserts(false, &status);
    EXPECT_NE(out.find(ERR_ASSERT_DEFAULT_FILE), std::string::npos) << out;
}
