// GoogleTest entry for every test executable: assertions throw, so tests
// check them in-process.
#include <gtest/gtest.h>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/startup.h"
#include "testing/testing.h"

static void TestAssertHandler(const char* expression, const char* file, int line) {
    throw ErrAssertFailure(expression, file, line);
}

int main(int argc, char** argv) {
    ErrSetAssertHandler(TestAssertHandler);
    BaseStartup();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
