// Start-up brings up, in a fixed order, what the program needs before the
// game exists; shut-down undoes it after the shutdown request. Start-up
// installs the crash handler, reads the command line, decides whether a
// display can show windows (without one every message and question goes
// to standard error and a start that failed ends with status 1), sets the
// user data folder, runs the diagnostics or the uninstall when asked,
// offers the installed copy, starts the updater against the file servers,
// loads the preferences and creates the game's event context, whose start
// event runs the updater and then the client: its interface, the login
// and the game. The main thread then waits for a shutdown request (a
// signal or the game's own quit).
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
#include "qv/main/client.h"
#include "qv/main/loginrec.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/lscli.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/ui/uistart.h"

namespace {

LogQueueNode* s_logQueue;  // the start-up reader: keeps the newest messages for the crash report
bool s_downloadStarted;
bool s_installMode;
bool s_installedCopy;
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

// "a.b.c.d" or "a.b.c.d:port".
void UseFileServerSetting() {
    const char* setting = std::getenv("QV_FILE_SERVER_ADDRESS");
    if (!setting)
        return;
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

// The install module, and the user data folder (the XDG data folder) that
// takes the crash reports ("Kestrelo.log") and the diagnostics' report.
void InstallAndDataFolder(char16_t* dataFolder) {
    ClientInstallInit();
    InstallSetMessageProc(ShowMessage);
    InstallGetUserDataPath(dataFolder, MAX_PATH);
    OsSetUserDataFolder(dataFolder);
    CheckUserDataFolder(dataFolder);
}

// The diag option runs the network diagnostics instead of the game; their
// report goes to the user data folder.
void RunDiagnostics(const char16_t* dataFolder) {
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
}

void Uninstall() {
    char16_t installed[MAX_PATH];
    if (InstallGetPath(MAX_PATH, installed))
        InstallRemove();
    else
        ShowMessage("Quorvane is not installed for this user: there is nothing to uninstall.",
                    nullptr);
}

void CreateGameContext(const ClientLoginRecord* record) {
    // A data set's manifests, when one sits beside the program.
    char16_t folder[260], manifest[260];
    PathGetProgramDir(folder, 260);
    PathCombine(manifest, folder, u"manifest.ini", 260);
    ConstManifestLoad(manifest);
    EventContextCreate(ClientStartEvent, sizeof *record, record, nullptr);
}

// Without a display nobody can answer the UI start's questions: they are
// said on standard error and the start goes on, as a user who read them
// would most likely choose.
void SayAlert(const char* message, unsigned) {
    SayOnStderr(message);
}
int SayAndGoOn(const char* message, const char* question, unsigned) {
    char text[2048];
    std::snprintf(text, sizeof text, "%s %s: going on", message, question);
    SayOnStderr(text);
    return 1;
}

void SayStarted(bool uiStarted) {
    if (!s_headless)
        return;
    SayOnStderr(uiStarted ? "the interface is up: graphics device and root screen"
                          : "the interface could not start");
}

// The updater in the start event; without a display its outcome is said
// on standard error too.
int RunUpdaterSaying() {
    const int go = ClientRunUpdater();
    if (go && s_headless)
        SayOnStderr("the data are up to date; the client shows its interface (Ctrl+C stops it)");
    return go;
}

// The steps of the start that tests record in place of the real ones.
const StartupEnv s_startupDefaultEnv = {
    InstallAndDataFolder, RunDiagnostics, ClientInstallCheck, GcSetLoginServerAddress,
    [](bool on) { DownloadEnable(on); }, DownloadStartup, PrefLoad, CreateGameContext, EventQuit,
};
StartupEnv s_startupEnv = s_startupDefaultEnv;
ClientStartEnv s_clientEnv = {RunUpdaterSaying, GcInit, UiStart, UiShowRootScreen, GcShutdown};

}  // namespace

void ClientInstallInit() {
    for (unsigned i = 0; i < INSTALL_STRINGS; ++i)
        s_installTexts[i] = ConstTextEmbGet(27 + i);
    InstallInit(s_installTexts, GAME_INSTANCE_ID);
}

bool ClientIsInstalledCopy() {
    return s_installedCopy;
}

int ClientRunUpdater() {
    return DownloadRunUpdater(s_installMode, ParamGetFlag(PARAM_FLAG_IMAGE) != 0,
                              ParamGetFlag(PARAM_FLAG_UPDATE) || ParamGetFlag(PARAM_FLAG_REPAIR),
                              0, ParamGetFlag(PARAM_FLAG_FQDN) != 0);
}

// The installed copy is known by its path. Without one the program runs
// where it is; "-install" asks the updater to install it (into the folder
// the user confirms).
int ClientInstallCheck(unsigned mode) {
    (void)mode;
    s_installMode = ParamGetFlag(PARAM_FLAG_INSTALL) != 0;
    char16_t installed[MAX_PATH], program[MAX_PATH];
    GetProgramPath(program, MAX_PATH);
    const bool hasInstall = InstallGetPath(MAX_PATH, installed) != 0;
    // The installed copy itself, started by its own install with the
    // options kept, does not install again.
    if (hasInstall && StrCmp(installed, program) == 0) {
        s_installedCopy = true;
        s_installMode = false;
        return 1;
    }
    // A temporary copy of a patch is not where the game is installed: it
    // only puts itself in place (the download start-up's first step).
    if (!hasInstall || OsPatchIsTemporaryName(program))
        return 1;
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
            return 0;
        case 1:  // reinstall here: this copy becomes the installed one
            s_installMode = true;
            s_installedCopy = false;
            return 1;
        case 2:
            InstallRemove();
            return 0;
        case 3:
            return 0;
        default:
            ASSERT_SWITCH(choice);
    }
    return 0;
}

void StartupMain() {
    ErrCrashInstall();
    OsSetCurrentDirToProgram();
    UrlSetLanguage(OsGetUserLanguage());
    LangEnumLutInit();
    for (unsigned i = 0; i < 10; ++i)
        ErrSetText(i, ConstTextEmbGet(42 + i));
    s_logQueue = LogQueueOpen(0);
    ExeWatchdogSet(1, 0);
    ParamParse();
    // A crash report is offered to the user only where a window can show it.
    if (OsDisplayStart() == OS_DISPLAY_X11) {
        ErrSetReportDialog(ShowCrashReport);
    } else {
        // Nobody could press a window's button: failures go to standard
        // error and end the start with a non-zero status.
        s_headless = true;
        DownloadSetShowErrorProc(ReportStartFailure);
        const UiStartEnv env = {SayAlert, SayAndGoOn};
        UiStartSetEnv(&env);
    }
    UseFileServerSetting();
    ClientSetStartEnv(&s_clientEnv);
    ClientSetStartedProc(SayStarted);
    StartupRun();
}

void StartupRun() {
    if (ParamGetFlag(PARAM_FLAG_LOCALHOST)) {
        ParamSetString(PARAM_STRING_AUTHSRV, u"127.0.0.1");
        ParamSetString(PARAM_STRING_PORTAL, u"127.0.0.1");
    }
    if (ParamGetFlag(PARAM_FLAG_EXIT)) {
        s_startupEnv.quit();
        return;
    }
    char16_t dataFolder[MAX_PATH];
    s_startupEnv.installInit(dataFolder);
    if (ParamGetFlag(PARAM_FLAG_DIAG)) {
        s_startupEnv.runDiagnostics(dataFolder);
        s_startupEnv.quit();
        return;
    }
    if (ParamGetFlag(PARAM_FLAG_UNINSTALL)) {
        Uninstall();
        s_startupEnv.quit();
        return;
    }
    if (!s_startupEnv.installCheck(0)) {
        s_startupEnv.quit();
        return;
    }
    const char16_t* authsrv = ParamGetString(PARAM_STRING_AUTHSRV);
    if (authsrv && authsrv[0])
        s_startupEnv.setLoginServerAddress(authsrv);
    s_downloadStarted = true;
    s_startupEnv.downloadEnable(!ParamGetFlag(PARAM_FLAG_NO_DOWNLOAD));
    if (!s_startupEnv.downloadStartup()) {
        s_startupEnv.quit();
        return;
    }
    // A recording to play back, and a stop string, have no option on this
    // platform; the start always goes on to the live context.
    s_startupEnv.prefLoad();
    ClientLoginRecord record;
    ClientFillLoginRecord(&record);
    s_startupEnv.createContext(&record);
    ClientWipeLoginRecord(&record);
    LogMsg(0, "Start-up complete");
    if (s_headless)
        SayOnStderr("started without a display; asking the file servers for the data");
}

void StartupSetEnv(const StartupEnv* env) {
    s_startupEnv = env ? *env : s_startupDefaultEnv;
}

void ShutdownMain() {
    if (s_downloadStarted) {
        // The updater ends at its next pass; the game context then quits.
        // The file client may only stop once that context has run its exit:
        // on a busy machine that takes seconds, so wait for it, but not for
        // ever; a context that never ends leaves the file client running
        // (the process ends anyway) rather than stopping it under a context
        // still using it.
        DownloadRequestStop();
        EventQuit();
        for (int i = 0; i < 6000 && EventContextCount(); ++i)
            ExeSleep(10);
        if (EventContextCount())
            LogMsg(2, "Shutdown: the game context did not end within a minute; the file client is left running");
        else
            DownloadShutdown();
        s_downloadStarted = false;
    }
    ErrSetReportDialog(nullptr);
    OsDisplayStop();
    if (s_logQueue) {
        LogQueueClose(s_logQueue);
        s_logQueue = nullptr;
    }
    if (ParamGetFlag(PARAM_FLAG_MCE))
        OsRunMediaCenterShell();
}
