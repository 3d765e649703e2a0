#include "base/os/win32/exe/errdump/errassert.h"

#include <gmock/gmock.h>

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

// The production handler: a process that asserts (on the main thread or on
// another thread) writes the text to standard error and exits with 1. The
// child is a fresh process running only this test ("threadsafe" death
// tests), not a fork of one whose other tests have threads running.
static void AssertInProduction(bool onThread) {
    ErrSetAssertHandler(nullptr);
    if (onThread) {
        std::thread t([] { ErrAssert("worker failed", "w.cpp", 5); });
        t.join();
    }
    ErrAssert("main failed", nullptr, 9);
}

TEST(OsErrAssertDeathTest, ProductionHandlerEndsTheProcessWithStatusOne) {
    using ::testing::AllOf;
    using ::testing::HasSubstr;
    using ::testing::Not;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The call never returns: nothing runs after the first failure.
    EXPECT_EXIT(AssertInProduction(false), ::testing::ExitedWithCode(1),
                AllOf(HasSubstr("main failed"), HasSubstr(ERR_ASSERT_DEFAULT_FILE),
                      Not(HasSubstr("worker failed"))));
    EXPECT_EXIT(AssertInProduction(true), ::testing::ExitedWithCode(1),
                AllOf(HasSubstr("worker failed"), Not(HasSubstr("main failed"))));
}
