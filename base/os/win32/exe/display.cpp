// Choosing and starting the window system's display (display.h).
//
// Start-up and shut-down run on the main thread; only the event thread runs
// besides, and it touches nothing here but the shutdown request.
#include "base/os/win32/exe/display.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/progmain.h"
#include "base/os/win32/exe/thread.h"
#include "base/rtl/log.h"
#include "platform/winsys/x11.h"

namespace {

OsThread* s_events;                        // the X11 event thread, null when headless
OsDisplayKind s_kind = OS_DISPLAY_HEADLESS;

uint32_t EventThread(void*) {
    win::WinX11RunEvents();
    return 0;
}

void DisplayLost() {
    if (ErrIsReporting()) {
        // The crash dialog went with the display; its report is in the log
        // already, and nobody can answer the dialog now.
        static const char text[] = "The display went away under the crash dialog: ending\n";
        ssize_t n = write(2, text, sizeof text - 1);
        (void)n;
        _exit(1);
    }
    LogMsg(1, "The display connection was lost: shutting down");
    ProgramRequestStop();
}

char16_t Fold(char16_t c) {
    return c >= 'A' && c <= 'Z' ? char16_t(c - 'A' + 'a') : c;
}

// Whether the command line holds the token "-headless" or "/headless".
bool HasHeadlessOption(const char16_t* line) {
    static const char16_t kName[] = u"headless";
    const size_t n = sizeof kName / sizeof kName[0] - 1;
    for (const char16_t* p = line; *p;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        const char16_t* start = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        if (size_t(p - start) != n + 1 || (*start != '-' && *start != '/'))
            continue;
        size_t i = 0;
        while (i < n && Fold(start[1 + i]) == kName[i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

}  // namespace

bool OsDisplayHeadlessAsked(const char16_t* commandLine, const char* headlessEnv) {
    if (headlessEnv && *headlessEnv && std::strcmp(headlessEnv, "0") != 0)
        return true;
    return commandLine && HasHeadlessOption(commandLine);
}

bool OsDisplayStartX11(const char* displayName) {
    if (s_kind != OS_DISPLAY_HEADLESS)
        return true;
    win::WinX11Options options{displayName, DisplayLost, false};
    if (!win::WinX11Open(options))
        return false;
    s_events = ThreadCreate(EventThread, nullptr, u"WinX11Events");
    s_kind = OS_DISPLAY_X11;
    LogMsg(0, "Windows show on X display %s (%s)",
           displayName ? displayName : std::getenv("DISPLAY"),
           win::WinX11UsesShm() ? "MIT-SHM" : "XPutImage");
    return true;
}

OsDisplayKind OsDisplayStart() {
    if (OsDisplayHeadlessAsked(OsGetCommandLine(), std::getenv("QV_HEADLESS")))
        return s_kind;
    const char* name = std::getenv("DISPLAY");
    if (name && *name && !OsDisplayStartX11(name))
        LogMsg(1, "X display %s does not open: the windows are not shown", name);
    return s_kind;
}

void OsDisplayStop() {
    if (s_kind == OS_DISPLAY_HEADLESS)
        return;
    win::WinX11Close();
    OsWaitAndClose(s_events);
    s_events = nullptr;
    s_kind = OS_DISPLAY_HEADLESS;
}

OsDisplayKind OsDisplayCurrent() {
    return s_kind;
}
