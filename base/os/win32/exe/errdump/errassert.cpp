// The production handler is the crash report once the crash reporter is
// installed (ErrCrashInstall, report.h); before that, and in programs that
// never install it, a failed check prints to standard error. Either ends the
// process with _Exit rather than exit: other threads are still running, and
// static destructors run under them could crash or deadlock on the way out,
// which would hide the report. The reporter registers itself rather than
// being called from here, so the assertion entry depends on nothing that
// itself asserts.
#include "base/os/win32/exe/errdump/errassert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

void ErrPrintAssertHandler(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s\nFile: %s\nLine: %d\n", expression, file, line);
    std::fflush(stderr);
    std::_Exit(1);
}

std::atomic<ErrAssertHandler> s_production{ErrPrintAssertHandler};  // restored by null
std::atomic<ErrAssertHandler> s_handler{ErrPrintAssertHandler};     // current handler

}  // namespace

ErrAssertHandler ErrSetAssertHandler(ErrAssertHandler handler) {
    return s_handler.exchange(handler ? handler : s_production.load());
}

void ErrSetProductionAssertHandler(ErrAssertHandler handler) {
    ErrAssertHandler old = s_production.exchange(handler ? handler : ErrPrintAssertHandler);
    // A process still on the production handler moves to the new one; a
    // test's own handler stays.
    s_handler.compare_exchange_strong(old, s_production.load());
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
