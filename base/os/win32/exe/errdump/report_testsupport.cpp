// The error report's reset for tests (report.h). Test support: the tests
// link it, the program does not.
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/errdump/reportpriv.h"
#include "base/rtl/log.h"

void ErrReportTestReset() {
    if (g_errCrashLog)
        LogQueueClose(g_errCrashLog);
    g_errCrashLog = nullptr;
}
