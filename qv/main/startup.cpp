// Start-up brings up, in a fixed order, what the program needs before the
// game exists; shut-down undoes it after the shutdown request. Steps for
// services the program does not have yet (command-line parameters, the
// install-location screen, the game itself) join this sequence as those
// services arrive. Today start-up opens the data archive, and the main
// event context runs the updater against the file servers; then the
// program waits for a shutdown request (a signal).
#include "qv/main/startup.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "base/os/win32/exe/display.h"
#include "base/os/win32/exe/errdump/dialog.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/os/win32/exe/thread.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/install/install.h"
#include "base/os/win32/install/patch.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/rtl/str.h"
#include "base/services/url.h"
#include "engine/event/event.h"
#include "engine/text/textlang.h"
#include "net/diaglib/diag.h"
#include "qv/alert/alert.h"
#include "qv/const/constmanifest.h"
#include "qv/const/consttxtemb.h"
#include "qv/download/download.h"
#include "qv/param/param.h"

namespace {

LogQueueNode* s_logQueue;  // the start-up reader: keeps the newest messages for the crash report
bool s_downloadStarted;
bool s_installMode;
const char* s_installTexts[INSTALL_STRINGS];
// The product's instance id.
constexpr uint8_t GAME_INSTANCE_ID[16] = {0x51, 0x76, 0x6e, 0x65, 0x2d, 0x47, 0x61, 0x6d,
                                          0x65, 0x2d, 0x49, 0x6e, 0x73, 0x74, 0x00, 0x01};

// Whether the command line holds "-name" (or "/name") as a word of its own.
bool HasOption(const char16_t* name) {
    const char16_t* line = OsGetCommandLine();
    if (!line)
        return false;
    size_t n = StrLen(name);
    for (const char16_t* p = line; *p; ++p) {
        if ((*p == u'-' || *p == u'/') && (p == line || p[-1] == u' ') &&
            StrCmpI(p + 1, name, n) == 0 && (p[1 + n] == 0 || p[1 + n] == u' '))
            return true;
    }
    return false;
}

void ShowCrashReport(const char* programBaseName, const char* title, const char* file, int line,
                     unsigned capacity, char* reportText) {
    ErrShowReportDialog(programBaseName, title, file, line, capacity, reportText);
}

void ShowMessage(const char* text, const char* caption) {
    (void)caption;
    AlertShow(text, 0);
}

// With the setting QV_FILE_SERVER_ADDRESS (a dotted IPv4 address), the file
// servers' names ("File1" ...) resolve to it; every other name goes to the
// system as usual. It points a client at a local file server.
uint32_t s_fileServerAddress;  // network order; 0 without the setting
int ResolveWithSetting(const char* name, uint32_t* addresses, unsigned max, unsigned* count) {
    if (std::strncmp(name, "File", 4) == 0 && name[4] >= '1' && name[4] <= '9') {
        if (!max)
            return 1;
        addresses[0] = s_fileServerAddress;
        *count = 1;
        return 0;
    }
    return AddrLookupSystemResolve(name, addresses, max, count);
}

void OnGameStart(const EventHdr*, const void*) {
    int go = DownloadRunUpdater(s_installMode, HasOption(u"image"),
                                HasOption(u"update") || HasOption(u"repair"), 0, HasOption(u"fqdn"));
    if (!go) {
        LogMsg(0, "The updater ended the program");
        ExeSignalShutdown();
        return;
    }
    LogMsg(0, "The data are up to date; the game is not built yet");
}

}  // namespace

void StartupMain() {
    ParamParse();
    ErrCrashInstall();
    OsSetCurrentDirToProgram();
    UrlSetLanguage(OsGetUserLanguage());
    LangEnumLutInit();
    s_logQueue = LogQueueOpen(0);
    ExeWatchdogSet(1, 0);
    // A crash report is offered to the user only where a window can show it.
    if (OsDisplayStart() == OS_DISPLAY_X11)
        ErrSetReportDialog(ShowCrashReport);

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
        return;
    }
    for (unsigned i = 0; i < INSTALL_STRINGS; ++i)
        s_installTexts[i] = ConstTextEmbGet(27 + i);
    InstallInit(s_installTexts, GAME_INSTANCE_ID);
    InstallSetMessageProc(ShowMessage);
    if (HasOption(u"uninstall")) {
        InstallRemove();
        ExeSignalShutdown();
        return;
    }
    // Without an installed copy the program runs where it is; "-install"
    // asks the updater to install it into the user's data folder.
    s_installMode = HasOption(u"install");
    char16_t installed[260], program[260];
    GetProgramPath(program, 260);
    if (InstallGetPath(260, installed) && StrCmp(installed, program) != 0) {
        switch (int choice = DownloadSplashRun(installed, false, false)) {
            case 0:  // run the installed copy instead
                OsPatchLaunch(installed, false);
                ExeSignalShutdown();
                return;
            case 1:  // reinstall here: this copy becomes the installed one
                s_installMode = true;
                break;
            case 2:
                InstallRemove();
                ExeSignalShutdown();
                return;
            case 3:
                ExeSignalShutdown();
                return;
            default:
                ASSERT_SWITCH(choice);
        }
    }
    if (const char* address = std::getenv("QV_FILE_SERVER_ADDRESS")) {
        in_addr a{};
        if (inet_pton(AF_INET, address, &a) == 1) {
            s_fileServerAddress = a.s_addr;
            AddrLookupSetResolver(ResolveWithSetting);
        } else {
            LogMsg(2, "Start-up: QV_FILE_SERVER_ADDRESS is not an IPv4 address");
        }
    }
    // A data set's manifests, when one sits beside the program.
    char16_t folder[260], manifest[260];
    PathGetProgramDir(folder, 260);
    PathCombine(manifest, folder, u"manifest.ini", 260);
    ConstManifestLoad(manifest);
    if (!DownloadStartup()) {
        ExeSignalShutdown();
        return;
    }
    s_downloadStarted = true;
    EventContextCreate(OnGameStart, 0, nullptr, nullptr);
    LogMsg(0, "Start-up complete");
}

void ShutdownMain() {
    if (s_downloadStarted) {
        // The updater ends at its next pass; the game context then quits.
        DownloadRequestStop();
        EventQuit();
        for (int i = 0; i < 500 && EventContextCount(); ++i)
            ExeSleep(10);
        DownloadShutdown();
        s_downloadStarted = false;
    }
    ErrSetReportDialog(nullptr);
    OsDisplayStop();
    if (s_logQueue) {
        LogQueueClose(s_logQueue);
        s_logQueue = nullptr;
    }
}
