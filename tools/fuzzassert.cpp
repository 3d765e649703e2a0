// Linked into every fuzz target: a failed check aborts instead of ending the
// process quietly, so libFuzzer sees a crash and keeps the input that made it
// (an ordinary exit leaves nothing to replay).
#include <cstdio>
#include <cstdlib>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

[[noreturn]] void FuzzAbortOnAssert(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s\nFile: %s\nLine: %d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

const bool s_fuzzAssertInstalled = (ErrSetAssertHandler(FuzzAbortOnAssert), true);

}  // namespace
