// Start-up brings up, in a fixed order, what the program needs before the
// game exists; shut-down undoes it after the shutdown request. Steps for
// services the program does not have yet (crash-report texts, command-line
// parameters, install-location check, downloads, the main event context)
// join this sequence as those services arrive; until then the program waits
// for a shutdown request (a signal) once start-up is done.
#include "qv/main/startup.h"

#include "base/os/win32/exe/display.h"
#include "base/os/win32/exe/errdump/dialog.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/os/win32/exe/thread.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/services/url.h"
#include "net/diaglib/diag.h"
#include "qv/param/param.h"

namespace {
LogQueueNode* s_logQueue;  // the start-up reader: keeps the newest messages for the crash report

void ShowCrashReport(const char* programBaseName, const char* title, const char* file, int line,
                     unsigned capacity, char* reportText) {
    ErrShowReportDialog(programBaseName, title, file, line, capacity, reportText);
}
}

void StartupMain() {
    ParamParse();
    ErrCrashInstall();
    OsSetCurrentDirToProgram();
    UrlSetLanguage(OsGetUserLanguage());
    s_logQueue = LogQueueOpen(0);
    ExeWatchdogSet(1, 0);
    // A crash report is offered to the user only where a window can show it.
    if (OsDisplayStart() == OS_DISPLAY_X11)
        ErrSetReportDialog(ShowCrashReport);
    LogMsg(0, "Start-up complete");

    // The diag option runs the network diagnostics instead of the game;
    // their report lies beside the program.
    if (ParamGetFlag(PARAM_FLAG_DIAG)) {
        char16_t program[MAX_PATH];
        GetProgramPath(program, MAX_PATH);
        *PathGetFileName(program) = 0;
        char16_t report[MAX_PATH];
        PathCombine(report, program, DiagGetLogFileName(), MAX_PATH);
        DiagRunDialog(report);
        LogMsgW(0, u"Network diagnostics written to %s", report);
        ExeSignalShutdown();
    }
}

void ShutdownMain() {
    ErrSetReportDialog(nullptr);
    OsDisplayStop();
    if (s_logQueue) {
        LogQueueClose(s_logQueue);
        s_logQueue = nullptr;
    }
}
