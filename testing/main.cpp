// GoogleTest entry for every test executable: assertions throw, so tests
// check them in-process.
#include <gtest/gtest.h>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/startup.h"
#include "testing/testing.h"

// Weak: a folder's start-up list is linked into every executable that links
// the folder (cmake/quorvane.cmake), so these are present exactly in the
// test executables of the engine and the network clients, which run them as
// the program does; the base tests run without event contexts.
void EngineStartup() __attribute__((weak));
void NetStartup() __attribute__((weak));
void QvStartup() __attribute__((weak));
// The sound engine's test support, where linked (engine/sound/sndtest.h).
void SndTestAfterEach() __attribute__((weak));
void SndTestAtEnd() __attribute__((weak));

// Process-wide state of the base library that a fresh process would not
// have: each test starts without it, so it passes whatever ran before it
// (tests run shuffled, and a repeated run runs every test again).
class TestFreshStart : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { LogThrottleTestReset(); }
    void OnTestEnd(const testing::TestInfo&) override {
        if (SndTestAfterEach)
            SndTestAfterEach();
    }
    void OnTestProgramEnd(const testing::UnitTest&) override {
        if (SndTestAtEnd)
            SndTestAtEnd();
    }
};

static void TestAssertHandler(const char* expression, const char* file, int line) {
    throw ErrAssertFailure(expression, file, line);
}

int main(int argc, char** argv) {
    ErrSetAssertHandler(TestAssertHandler);
    BaseStartup();
    if (EngineStartup)
        EngineStartup();
    if (NetStartup)
        NetStartup();
    if (QvStartup)
        QvStartup();
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TestFreshStart);
    return RUN_ALL_TESTS();
}
