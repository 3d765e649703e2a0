// Start-up brings up, in a fixed order, what the program needs before the
// game exists; shut-down undoes it after the shutdown request. Steps for
// services the program does not have yet (the game itself) join this
// sequence as those services arrive. Today start-up reads the command
// line, sets the user data folder, runs the diagnostics or the uninstall
// when asked, offers the installed copy, opens the data archive, and the
// main event context paces its frames and runs the updater against the
// file servers; then the program waits for a shutdown request (a signal).
// Without a display every message goes to standard error, and a start that
// failed ends with status 1.
#include "qv/main/startup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/os/win32/exe/display.h"
#include "base/os/win32/exe/errdump/dialog.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/progmain.h"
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
#include "net/diaglib/diagdlg.h"
#include "net/filecli/filecli.h"
#include "qv/alert/alert.h"
#include "qv/const/constmanifest.h"
#include "qv/const/consttxtemb.h"
#include "qv/download/dldialog.h"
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

bool s_headless;  // no display: messages go to standard error

// A message for the user when nobody can see a window: standard error, the
// title line and the text on one line each.
void SayOnStderr(const char* text) {
    std::fprintf(stderr, "quorvane: %s\n", text);
    std::fflush(stderr);
}

// A failure that ends the start: the window (or standard error) says what
// went wrong, and the program's exit status says that it did.
void ReportStartFailure(const char* text) {
    SayOnStderr(text);
    ProgramSetExitStatus(1);
}

void ShowCrashReport(const char* programBaseName, const char* title, const char* file, int line,
                     unsigned capacity, char* reportText) {
    ErrShowReportDialog(programBaseName, title, file, line, capacity, reportText);
}

void ShowMessage(const char* text, const char* caption) {
    (void)caption;
    if (s_headless)
        SayOnStderr(text);
    else
        AlertShow(text, 0);
}

void ReportDataFolder(const char* folder, int error) {
    char text[4 * MAX_PATH + 256];
    std::snprintf(text, sizeof text,
                  "Quorvane cannot write its data folder %s: %s. Its crash reports are not "
                  "kept there.",
                  folder, std::strerror(error));
    LogMsg(2, "%s", text);
    ShowMessage(text, nullptr);
}

// The user data folder takes the log and the crash reports: one that cannot
// be written is named with the system's reason. The program goes on (the
// game itself does not need the folder), but the user knows where the
// reports are not.
void CheckUserDataFolder(const char16_t* folder) {
    char host[4 * MAX_PATH];
    StrToUtf8(host, folder, sizeof host);
    struct stat st {};
    if (stat(host, &st) != 0) {
        // Not made: the reason is the first missing level's, below the
        // deepest folder that exists.
        std::string existing = host;
        while (existing.size() > 1 && stat(existing.c_str(), &st) != 0)
            existing.resize(existing.rfind('/') ? existing.rfind('/') : 1);
        std::string level = host;
        size_t next = level.find('/', existing.size() + 1);
        if (next != std::string::npos)
            level.resize(next);
        int error = mkdir(level.c_str(), 0700) == 0 ? (rmdir(level.c_str()), ENOENT) : errno;
        ReportDataFolder(host, error);
        return;
    }
    char probe[sizeof host + 32];
    std::snprintf(probe, sizeof probe, "%s/.quorvane-probe-%d", host, int(getpid()));
    int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && write(fd, "x", 1) != 1)
        error = errno ? errno : ENOSPC;
    if (fd >= 0) {
        close(fd);
        unlink(probe);
    }
    if (error)
        ReportDataFolder(host, error);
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
    // The client paces its frames: between them the game thread sleeps.
    EventSetFrameRate(60);
    int go = DownloadRunUpdater(s_installMode, ParamGetFlag(PARAM_FLAG_IMAGE) != 0,
                                ParamGetFlag(PARAM_FLAG_UPDATE) || ParamGetFlag(PARAM_FLAG_REPAIR),
                                0, ParamGetFlag(PARAM_FLAG_FQDN) != 0);
    if (!go) {
        LogMsg(0, "The updater ended the program");
        ExeSignalShutdown();
        return;
    }
    LogMsg(0, "The data are up to date; the game is not built yet");
    if (s_headless)
        SayOnStderr("the data are up to date; there is no game yet, so the client waits until it "
                    "is stopped (Ctrl+C)");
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
    if (OsDisplayStart() == OS_DISPLAY_X11) {
        ErrSetReportDialog(ShowCrashReport);
    } else {
        // Nobody could press a window's button: failures go to standard
        // error and end the start with a non-zero status.
        s_headless = true;
        DownloadSetShowErrorProc(ReportStartFailure);
    }

    // The install module, and the user data folder that takes the crash
    // reports ("Kestrelo.log") and the diagnostics' report.
    for (unsigned i = 0; i < INSTALL_STRINGS; ++i)
        s_installTexts[i] = ConstTextEmbGet(27 + i);
    InstallInit(s_installTexts, GAME_INSTANCE_ID);
    InstallSetMessageProc(ShowMessage);
    char16_t dataFolder[MAX_PATH];
    InstallGetUserDataPath(dataFolder, MAX_PATH);
    OsSetUserDataFolder(dataFolder);
    CheckUserDataFolder(dataFolder);

    // "a.b.c.d" or "a.b.c.d:port".
    if (const char* setting = std::getenv("QV_FILE_SERVER_ADDRESS")) {
        char address[64];
        std::snprintf(address, sizeof address, "%s", setting);
        unsigned port = 0;
        char* colon = std::strchr(address, ':');
        bool portOk = true;
        if (colon) {
            *colon = 0;
            char* end = nullptr;
            unsigned long value = std::strtoul(colon + 1, &end, 10);
            portOk = end != colon + 1 && !*end && value && value <= 65535;
            port = unsigned(value);
        }
        in_addr a{};
        if (portOk && inet_pton(AF_INET, address, &a) == 1) {
            s_fileServerAddress = a.s_addr;
            AddrLookupSetResolver(ResolveWithSetting);
            if (port)
                FileCliSetDefaultPort(port);
        } else {
            SayOnStderr("QV_FILE_SERVER_ADDRESS is not an IPv4 address with an optional port "
                        "(127.77.0.1 or 127.77.0.1:6112); the usual servers are asked");
            LogMsg(2, "Start-up: QV_FILE_SERVER_ADDRESS is not an IPv4 address");
        }
    }
    // The diag option runs the network diagnostics instead of the game;
    // their report goes to the user data folder.
    if (ParamGetFlag(PARAM_FLAG_DIAG)) {
        char16_t report[MAX_PATH];
        PathCombine(report, dataFolder, DiagGetLogFileName(), MAX_PATH);
        int shown = DiagRunDialog(report);
        LogMsgW(0, u"Network diagnostics written to %s", report);
        char host[4 * MAX_PATH];
        StrToUtf8(host, report, sizeof host);
        // Where the report went, wherever the user looks.
        std::fprintf(stderr, "Network diagnostics written to %s\n", host);
        if (!s_headless && shown == DIAG_DIALOG_RESULTS_UNOPENED) {
            char text[4 * MAX_PATH + 256];
            std::snprintf(text, sizeof text,
                          "The results of the network diagnostics are in %s. No program was "
                          "found to open them (xdg-open, of the package xdg-utils): open that "
                          "file with a text editor.",
                          host);
            ShowMessage(text, nullptr);
        }
        ExeSignalShutdown();
        return;
    }
    if (ParamGetFlag(PARAM_FLAG_UNINSTALL)) {
        char16_t installed[MAX_PATH];
        if (InstallGetPath(MAX_PATH, installed))
            InstallRemove();
        else
            ShowMessage("Quorvane is not installed for this user: there is nothing to uninstall.",
                        nullptr);
        ExeSignalShutdown();
        return;
    }
    // Without an installed copy the program runs where it is; "-install"
    // asks the updater to install it (into the folder the user confirms).
    s_installMode = ParamGetFlag(PARAM_FLAG_INSTALL) != 0;
    char16_t installed[260], program[260];
    GetProgramPath(program, 260);
    // The installed copy itself, started by its own install with the
    // options kept, does not install again.
    if (s_installMode && InstallGetPath(260, installed) && StrCmp(installed, program) == 0)
        s_installMode = false;
    // A temporary copy of a patch is not where the game is installed: it
    // only puts itself in place (the download start-up's first step).
    if (!OsPatchIsTemporaryName(program) && InstallGetPath(260, installed) &&
        StrCmp(installed, program) != 0) {
        // Without a display nobody can choose: the installed copy runs.
        int choice = 0;
        if (s_headless) {
            char where[4 * MAX_PATH], text[4 * MAX_PATH + 64];
            StrToUtf8(where, installed, sizeof where);
            std::snprintf(text, sizeof text, "Quorvane is installed at %s: starting that copy", where);
            SayOnStderr(text);
        } else {
            choice = DownloadSplashRun(installed, false, false);
        }
        switch (choice) {
            case 0:  // run the installed copy instead
                if (!OsPatchLaunch(installed, false))
                    ReportStartFailure("Quorvane could not start its installed copy.");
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
    if (s_headless)
        SayOnStderr("started without a display; asking the file servers for the data");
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
