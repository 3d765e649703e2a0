// The production handler writes the crash report (report.h) and ends the
// process with status 1. It ends the process with _Exit rather than exit:
// other threads are still running, and static destructors run under them
// could crash or deadlock on the way out, which would hide the report.
#include "base/os/win32/exe/errdump/errassert.h"

#include "base/os/win32/exe/errdump/report.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

void ErrDefaultAssertHandler(const char* expression, const char* file, int line) {
    ErrAssertReport(expression, file, line);
}

std::atomic<ErrAssertHandler> s_handler{ErrDefaultAssertHandler};  // current handler

}  // namespace

ErrAssertHandler ErrSetAssertHandler(ErrAssertHandler handler) {
    return s_handler.exchange(handler ? handler : ErrDefaultAssertHandler);
}

void ErrAssert(const char* expression, const char* file, int line) {
    if (!expression)
        expression = "";
    if (!file)
        file = ERR_ASSERT_DEFAULT_FILE;
    s_handler.load()(expression, file, line);
    // A handler that returns breaks the contract; nobody may continue.
    std::_Exit(1);
}
