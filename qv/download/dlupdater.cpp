// The updater and its screens: before the game starts it waits for the file
// servers, checks the program against theirs, downloads what the game needs
// and shows how far it got.
//
// A newer program from the servers is vouched for only by their CRC, so it
// is taken (and started) only with self-update on; otherwise the updater
// notes that an update exists and the game goes on with this program.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/registry.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/install/install.h"
#include "base/os/win32/install/patch.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "net/filecli/filecli.h"
#include "qv/const/constmanifest.h"
#include "qv/const/consttxtemb.h"
#include "qv/download/dldialog.h"
#include "qv/download/download.h"

namespace {

// Capacity in UTF-16 units of the path and registry key buffers here. The UTF-8 copies made for
// the folder label and the write check take four bytes a unit, which is enough because one unit
// never needs more than three.
constexpr unsigned UPDATER_PATH_CHARS = 260;
// The main loop passes about every 10 ms; figures that changed on each pass could not be read.
constexpr uint32_t TEXT_THROTTLE_MS = 200;

void RealSleep(uint32_t ms) {
    ExeSleep(ms);
}
// The procedure type returns nothing, so a failed patch has to be reported here:
// DownloadInstallProgram cannot see it and returns true either way.
void RealPatch(const void* image, uint32_t bytes, const char16_t* target) {
    if (!OsPatchRun(image, bytes, target, false))
        DownloadShowError(OsPatchGetError());
}

DownloadSleepProc s_sleep = RealSleep;
DownloadPatchProc s_patch = RealPatch;
bool s_installMode;
// Polled once at the top of each pass of the main loop. It is atomic so that another thread may
// set it while the loop runs.
std::atomic<bool> s_stop;  // the program is shutting down
bool s_updateAvailable;
// Where an install goes. DownloadUpdaterMain empties it and may put in the default folder, the
// folder dialog can change it, and DownloadInstallProgram joins the program's file name to it.
char16_t s_installFolder[UPDATER_PATH_CHARS];

// Adds exactly two controls, the pattern and the logo. UpdateDialog::BuildProgress counts on that
// number when it picks its labels by index, so a third control here means new indexes there.
void AddBackground(DownloadDialog* d) {
    const DownloadImage* logo = DownloadDialogGetLogo();
    // The logo is centred in a space 460 wide and 136 high, whatever its own size.
    AlertRect area{28, 50, 488, 186};
    d->AddControls({
        new DownloadPattern({0, 0, 512, 360}, DOWNLOAD_BACKGROUND, 4),
        new DownloadPicture(DownloadDialogCenter(area, int(logo->width), int(logo->height),
                                                 DOWNLOAD_DIALOG_WIDTH, DOWNLOAD_DIALOG_HEIGHT),
                            logo, false),
    });
}

// The updater's window, of one of two kinds.
class UpdaterDialog : public DownloadDialog {
public:
    explicit UpdaterDialog(uint32_t flags) : DownloadDialog(flags) {}
    // 0 ends the updater.
    virtual int Update(unsigned state, const FileCliProgress& progress) = 0;
    // Tells the main loop that a downloaded program may be installed now. The download can finish
    // while the user is still choosing a folder, so the loop holds the program back until this is
    // true.
    virtual bool Ready() const = 0;
    // Reached only in install mode: without it the main loop ends as soon as
    // DownloadInstallProgram returns, whether it worked or not.
    virtual void ShowInstallFailed() {}
    // The step the dialog is in. Each of the two kinds numbers its own steps, and 0 means that
    // nothing has been built yet. Update and OnCommand both move it, so a click takes effect on
    // the next pass.
    uint32_t screen = 0;

protected:
    // Handles the waiting window messages without blocking, then gives 0 if the user closed the
    // window. Update hands that 0 on, which ends the updater.
    int PumpOnce() {
        OsWindowPumpMessages(false);
        return (!closed && Window()) ? 1 : 0;
    }
};

// The one updater window, or null. The main loop creates it on demand and DownloadCloseSplash
// deletes it, also in mid-run before a disc install, so it must be tested before use outside the
// part of the loop that follows its creation.
UpdaterDialog* s_dlg;

// The texts of the detailed status, as the update dialog shows them.
void PhaseText(const DownloadStatus& s, char* out, size_t bytes) {
    // Writes one line for the phase; a phase without a case of its own gets the default text.
    switch (s.phase) {
        case DOWNLOAD_PHASE_CONNECTING:
            std::snprintf(out, bytes, "%s", ConstTextEmbGet(14));
            break;
        case DOWNLOAD_PHASE_DOWNLOADING:
            // Below 1024000 bytes the amount is shown in units of 1024, so 512000 reads 500. From
            // there on it is shown in units of 1024000 with one decimal: 1536000 gives 1 and 15 %
            // 10 = 5, thus 1.5. Adding 512 rounds the rate to the nearest unit: 1536 becomes 2048
            // / 1024 = 2.
            if (s.bytes < 1024000)
                std::snprintf(out, bytes, ConstTextEmbGet(18), s.bytes / 1024, (s.rate + 512) / 1024);
            else
                std::snprintf(out, bytes, ConstTextEmbGet(17), s.bytes / 1024000, (s.bytes / 102400) % 10,
                              (s.rate + 512) / 1024);
            break;
        case DOWNLOAD_PHASE_EXPANDING:
            std::snprintf(out, bytes, "%s", ConstTextEmbGet(19));
            break;
        case DOWNLOAD_PHASE_DONE:
            std::snprintf(out, bytes, "%s", ConstTextEmbGet(20));
            break;
        default:
            std::snprintf(out, bytes, "%s", ConstTextEmbGet(21));
            break;
    }
}

// The window for a program that is already installed. Its screen goes from 0 (nothing built) to 1
// (progress), then on a failure to 2 (box with a button) and, once the button is pressed, to 3,
// which makes the next Update return 0.
class UpdateDialog : public UpdaterDialog {
public:
    UpdateDialog() : UpdaterDialog(1) {}
    int Update(unsigned state, const FileCliProgress& progress) override {
        // Built on the first Update and not in the constructor; the same call goes on to fill in
        // the first status.
        if (screen == 0) {
            BuildProgress();
            Redraw();
            screen = 1;
        } else if (screen != 1) {
            // With the failure box up the status is no longer followed: only messages are pumped
            // until the button sets screen 3 or the window is closed.
            return screen == 3 ? 0 : PumpOnce();
        }
        DownloadStatus s;
        DownloadTrackGetStatus(state, progress, &s);
        uint32_t now = ExeTimeGetMs();
        // The signed difference stays right when the millisecond clock wraps: from 0xFFFFFFF0 to
        // 0x50 is 96 ms, still inside the 200. The first status and 100 % skip the wait, the
        // latter because the window closes right after it.
        bool throttled = m_shown && int32_t(now - m_lastTextMs) < int32_t(TEXT_THROTTLE_MS) &&
                         s.percent != 100;
        // A status with the same signature is not sent again, which saves a redraw. The signature
        // and time are stored only when something is shown, so a change that falls within the wait
        // is not lost but appears on a later pass.
        if (!throttled && (!m_shown || s.signature != m_lastSignature)) {
            m_shown = true;
            m_lastSignature = s.signature;
            m_lastTextMs = now;
            DownloadDialogSetData(this, 2, &s.percent, 4);
            char text[256];
            PhaseText(s, text, sizeof text);
            DownloadDialogSetText(this, 3, text);
            // This value means that the number of files is not known, so the line is left empty.
            // One file takes a text of its own for the singular.
            if (s.filesLeft == 0xFFFFFFFF)
                text[0] = 0;
            else
                std::snprintf(text, sizeof text, ConstTextEmbGet(s.filesLeft == 1 ? 22 : 23), s.filesLeft);
            DownloadDialogSetText(this, 4, text);
            Redraw();
        }
        // The failure states sort after FILECLI_STATE_DONE, so this comparison and those in the
        // main loop depend on the order of the enumerators.
        if (state > FILECLI_STATE_DONE) {
            ASSERT_TEXT(state == FILECLI_STATE_NO_SERVER, "state == FILECLI_STATE_CONNECT_FAILURE");
            // An installed error procedure stands in for the box: there may be no display on which
            // anyone could press the button, so the text is handed over and the updater ends at
            // once.
            if (DownloadShowErrorProc report = DownloadGetShowErrorProc()) {
                report(ConstTextEmbGet(8));
                return 0;
            }
            AddControls({
                new AlertFill({20, 180, 492, 340}, 0xFFC02040),
                new DownloadFrame({20, 180, 492, 340}, 0xFFC02040),
                new AlertLabel({24, 184, 470, 334}, 0xFFFFFFE0, ALERT_TEXT_WRAP | ALERT_TEXT_BOLD,
                               ConstTextEmbGet(8)),
                new AlertButton(6, {400, 308, 484, 332}, ALERT_STATE_DEFAULT, 0xE0E0E0C0, 0x20202020,
                                ConstTextEmbGet(13)),
            });
            Redraw();
            // Keeps later passes from adding the box again while the state still says failure.
            screen = 2;
        }
        return PumpOnce();
    }
    bool Ready() const override { return screen == 1; }
    void OnCommand(uint32_t id) override {
        if (id == 6)
            screen = 3;
    }

private:
    void BuildProgress() {
        DownloadDialogClear(this);
        AddBackground(this);
        AddControls({
            new AlertLabel({28, 234, 484, 254}, 0xFFE0E0E0, ALERT_TEXT_BOLD, ConstTextEmbGet(14)),
            new AlertLabel({28, 234, 484, 254}, 0xFFE0E0E0, ALERT_TEXT_BOLD | ALERT_TEXT_RIGHT, ""),
            new DownloadPercentBar(2, {28, 254, 484, 278}, 0xFF464646, 0xFFE0E0E0),
        });
        // The labels carry ids 3 and 4.
        ControlAt(2)->id = 3;
        ControlAt(3)->id = 4;
    }
    AlertControl* ControlAt(unsigned i) { return Control(i); }

    bool m_shown = false;
    uint32_t m_lastSignature = 0;
    uint32_t m_lastTextMs = 0;
};

// The install window. Its screens are 1 connecting, 2 choice of folder, 3 folder about to be
// checked, 4 downloading, 5 connection failed, 6 install failed and 7 end. The usual path is 0, 1,
// 2, 3, 4; a refused folder leads from 3 back to 2. Control ids are 1 for the glint, 2 to change
// the folder, 3 to accept it, 4 to leave after a failure and 5 for the progress bar.
class InstallDialog : public UpdaterDialog {
public:
    InstallDialog() : UpdaterDialog(1) {}
    int Update(unsigned state, const FileCliProgress& progress) override {
        switch (screen) {
            case 0:
                BuildConnecting();
                screen = 1;
                [[fallthrough]];
            case 1:
                if (state > FILECLI_STATE_DONE) {
                    if (DownloadShowErrorProc report = DownloadGetShowErrorProc()) {
                        report(ConstTextEmbGet(8));
                        return 0;
                    }
                    BuildFailure(8, false);
                    screen = 5;
                } else if (Animate(state == FILECLI_STATE_CONNECTED || state == FILECLI_STATE_DONE)) {
                    // The path itself is not used, only whether an installation is already
                    // recorded: then the folder screen is skipped and the check of screen 3
                    // follows directly.
                    char16_t path[UPDATER_PATH_CHARS];
                    if (InstallGetPath(UPDATER_PATH_CHARS, path)) {
                        BuildDownload();
                        screen = 3;
                    } else {
                        BuildFolder();
                        screen = 2;
                    }
                }
                break;
            case 3:
                // The check runs a pass after the choice, with the download screen already built
                // by OnCommand. Only when it succeeds does screen 4 make Ready true, so nothing is
                // installed into an unchecked folder.
                if (InstallCheckFolder(nullptr, UPDATER_PATH_CHARS, s_installFolder)) {
                    BuildDownload();
                    screen = 4;
                } else {
                    BuildFolder();
                    screen = 2;
                }
                break;
            case 4: {
                // The connection can also fail after the folder was chosen, so the failure is
                // tested here as well as on screen 1.
                if (state > FILECLI_STATE_DONE) {
                    if (DownloadShowErrorProc report = DownloadGetShowErrorProc()) {
                        report(ConstTextEmbGet(8));
                        return 0;
                    }
                    BuildFailure(8, false);
                    screen = 5;
                    break;
                }
                DownloadStatus s;
                DownloadTrackGetStatus(state, progress, &s);
                SetBar(s.fraction);
                break;
            }
            case 2:
                // Without a display nobody can choose: the proposed folder.
                if (DownloadGetShowErrorProc())
                    OnCommand(3);
                break;
            case 7:
                // Reached through the button of either failure screen, or directly after an
                // install failure was given to the error procedure.
                return 0;
            default:
                break;
        }
        return PumpOnce();
    }
    bool Ready() const override { return screen == 4; }
    void ShowInstallFailed() override {
        if (DownloadShowErrorProc report = DownloadGetShowErrorProc()) {
            report(ConstTextEmbGet(9));
            // The error was delivered without a window to answer, so the next Update ends the
            // updater.
            screen = 7;
            return;
        }
        BuildFailure(9, true);
        screen = 6;
    }
    void OnCommand(uint32_t id) override {
        switch (id) {
            case 2:
                // A cancelled folder dialog returns 0 and the screen stays as it is. After a
                // confirmed one the screen is rebuilt, because its label holds the text of the
                // earlier folder.
                if (InstallFolderDialog(UPDATER_PATH_CHARS, s_installFolder))
                    BuildFolder();
                break;
            case 3:
                BuildDownload();
                screen = 3;
                break;
            case 4:
                screen = 7;
                break;
            default:
                break;
        }
    }

private:
    // Skips the redraw when the value stands still. A full bar is 4096, as Animate sets it.
    void SetBar(uint32_t value) {
        if (value == m_bar)
            return;
        m_bar = value;
        DownloadDialogSetData(this, 5, &value, 4);
        Redraw();
    }
    // True once connected and the full bar has shown for 500 ms.
    bool Animate(bool connected) {
        uint32_t now = ExeTimeGetMs();
        // The clock starts with the first call and not with the dialog's construction, so the
        // animation begins when the connecting screen is first shown.
        if (!m_started) {
            m_started = true;
            m_t0 = now;
        }
        uint32_t elapsed = now - m_t0;
        // Even an instant connection shows the moving bar for 750 ms, and the glint then takes 500
        // more, so this screen lasts at least 1250 ms.
        if (!connected || elapsed < 750) {
            SetBar(DownloadConnectingValue(elapsed));
            return false;
        }
        // Done once: the controls must not be added again on each pass, and m_t1 must keep the
        // moment at which the full bar first appeared.
        if (!m_glint) {
            m_glint = true;
            m_t1 = now;
            AddControls({
                new DownloadPicture({415, 292, 495, 356}, &g_downloadThrobber, false),
                new DownloadGlint(1, {415, 292, 495, 356}, 0xFFE0E0E0, 0xFF404040, 0xFF6A6A6A),
            });
        }
        // The glint moves one step every 2 ms, from 0 to 250 over the 500 ms.
        uint32_t position = (now - m_t1) / 2;
        DownloadDialogSetData(this, 1, &position, 4);
        SetBar(4096);
        Redraw();
        return now - m_t1 >= 500;
    }
    void BuildConnecting() {
        DownloadDialogClear(this);
        AddBackground(this);
        AddControls({
            new AlertLabel({60, 298, 502, 326}, 0xFF464646, ALERT_TEXT_LARGE, ConstTextEmbGet(15)),
            new DownloadProgressBar(5, {80, 330, 404, 334}, 0xFF464646),
        });
        // The bar control is new and has been given no value yet. A remembered value that cannot
        // occur makes the next SetBar send even an unchanged one.
        m_bar = 0xFFFFFFFF;
        Redraw();
    }
    void BuildFolder() {
        DownloadDialogClear(this);
        AddBackground(this);
        char folder[4 * UPDATER_PATH_CHARS];
        StrToUtf8(folder, s_installFolder, sizeof folder);
        AddControls({
            new DownloadPicture({415, 292, 495, 356}, &g_downloadThrobber, false),
            new DownloadPicture({0, 214, 512, 298}, &g_downloadBanner, true),
            new AlertFill({15, 230, 394, 254}, 0xFFD4D0C8),
            new DownloadFrame({15, 230, 394, 254}, 0xFF404040),
            new DownloadPicture({22, 234, 38, 252}, &g_downloadIcon, false),
            new AlertLabel({42, 234, 392, 252}, 0xFF000000, 0, folder),
            // Wide enough for "Change..." in the built-in font, with room.
            new AlertButton(3, {402, 258, 500, 282}, ALERT_STATE_DEFAULT, 0xFFD4D0C8, 0xFF000000,
                            ConstTextEmbGet(13)),
            new AlertButton(2, {402, 230, 500, 254}, 0, 0xFFD4D0C8, 0xFF000000, ConstTextEmbGet(12)),
        });
        Redraw();
    }
    void BuildDownload() {
        DownloadDialogClear(this);
        AddBackground(this);
        AddControls({
            new DownloadPicture({415, 292, 495, 356}, &g_downloadThrobber, false),
            new AlertLabel({60, 298, 502, 326}, 0xFF464646, ALERT_TEXT_LARGE, ConstTextEmbGet(16)),
            new DownloadProgressBar(5, {80, 330, 404, 334}, 0xFF464646),
        });
        m_bar = 0xFFFFFFFF;
        Redraw();
    }
    // The connection failure and the install failure share this screen; they differ in the text
    // and in whether the throbber picture is there. Button 4 leads to screen 7.
    void BuildFailure(unsigned text, bool throbber) {
        DownloadDialogClear(this);
        AddBackground(this);
        if (throbber)
            AddControls({new DownloadPicture({415, 292, 495, 356}, &g_downloadThrobber, false)});
        AddControls({
            new AlertFill(DOWNLOAD_ERROR_BOX, 0xFF804040),
            new DownloadFrame(DOWNLOAD_ERROR_BOX, 0xFF000000),
            new AlertLabel(DOWNLOAD_ERROR_TEXT, 0xFFFFFFFF, ALERT_TEXT_WRAP | ALERT_TEXT_BOLD,
                           ConstTextEmbGet(text)),
            new AlertButton(4, DOWNLOAD_ERROR_BUTTON, 0, 0xFFD4D0C8, 0xFF000000, ConstTextEmbGet(13)),
        });
        Redraw();
    }

    bool m_started = false, m_glint = false;
    uint32_t m_t0 = 0, m_t1 = 0;
    uint32_t m_bar = 0xFFFFFFFF;
};

// The self-patch step writes beside the program: a folder the user cannot
// write ends the updater (there is no elevated restart here).
bool CanWriteBesideProgram() {
    char16_t folder[UPDATER_PATH_CHARS];
    PathGetProgramDir(folder, UPDATER_PATH_CHARS);
    char narrow[4 * UPDATER_PATH_CHARS];
    StrToUtf8(narrow, folder, sizeof narrow);
    if (access(narrow, W_OK) == 0)
        return true;
    LogMsg(2, "Download: the program's folder %s is not writable", narrow);
    return false;
}

// A file client table may leave this entry null, as the one for the screens' tests does; the real
// client's function then answers.
unsigned GetProgramFileId(const DownloadFileCli* fc, uint32_t* id) {
    return fc->getProgramFileId ? fc->getProgramFileId(id) : FileCliGetProgramFileId(id);
}

uint32_t RequestProgramFile(const DownloadFileCli* fc) {
    return fc->requestProgramFile ? fc->requestProgramFile() : FileCliRequestProgramFile();
}

// Takes the window down before the result goes out, so the updater leaves no dialog behind. The
// exits from the main loop go through here.
int End(int result) {
    DownloadCloseSplash();
    return result;
}

}  // namespace

bool DownloadIsSelfUpdateOn() {
    char16_t key[UPDATER_PATH_CHARS];
    StrPrintf(key, UPDATER_PATH_CHARS, u"Software\\Kestrelo\\%s", ProgramGetName());
    win::HKEY hkey = OsRegOpenKey(win::HKEY_CURRENT_USER, key, win::KEY_READ);
    // A missing value leaves 0, and anything but exactly 1 counts as off, so self-update has to be
    // asked for explicitly.
    uint32_t value = 0;
    int found = OsRegQueryNumber(hkey, u"SelfUpdate", &value);
    OsRegCloseKey(hkey);
    return found && value == 1;
}

bool DownloadIsUpdateAvailable() {
    return s_updateAvailable;
}

// Runs the steps SERVER_WAIT, then PROGRAM or DATA and DATA_WAIT, one small piece per pass, with
// the window updated and a 10 ms sleep in each. The result is 1 when the game may start and 0 when
// this program should end: after a stop, a closed window, a failure, an install, a handed-over
// patch or a full image.
int DownloadUpdaterMain(bool installMode, bool fullImage, bool update, uint32_t reserved) {
    (void)reserved;
    s_installMode = installMode;
    s_updateAvailable = false;
    // No window exists yet, so returning without End leaves nothing open.
    if (installMode && !InstallCheckAdmin())
        return 0;
    s_installFolder[0] = 0;
    if (*IInStrGetLocalizedGameName())
        InstallGetDefaultFolder(UPDATER_PATH_CHARS, s_installFolder);
    const DownloadFileCli* fc = DownloadGetFileCli();
    enum { SERVER_WAIT, PROGRAM, DATA, DATA_WAIT } step = SERVER_WAIT;
    uint32_t sequence = 0, programFileId = 0;
    bool requested = false, programReady = false, installFailed = false;
    bool serverSeen = false;
    unsigned noProgramPasses = 0;
    const uint32_t waitStart = ExeTimeGetMs();
    // The estimate counts from the updater's own request: before it the
    // file client has nothing to do, which would read as done and hold the
    // bar at 100 % for the whole download.
    bool tracked = false;
    // With a window the estimate restarts at the request. Without one, after a disc install closed
    // it, only the flag is set, and the creation of the next window below starts the estimate
    // unheld.
    auto trackFromRequest = [&tracked] {
        tracked = true;
        if (s_dlg)
            DownloadTrackBegin(false, false);
    };
    for (;;) {
        if (s_stop.load())
            return End(0);
        // Stands for no answer; the assertion after the switch catches a step that forgot to set
        // the state.
        unsigned state = unsigned(-1);
        FileCliProgress progress{};
        switch (step) {
            case SERVER_WAIT:
                fc->poll();
                state = GetProgramFileId(fc, &programFileId);
                // If the progress call already reports more than a connection, the answer just
                // read is out of date and is fetched again. Otherwise the window would show a
                // state older than its progress.
                if (state < FILECLI_STATE_DONE && fc->getProgress(&progress) > FILECLI_STATE_CONNECTED)
                    state = GetProgramFileId(fc, &programFileId);
                // Servers that refuse or never answer keep the file client
                // trying for ever; the user is told after a while instead.
                if (!serverSeen && state < FILECLI_STATE_CONNECTED &&
                    int32_t(ExeTimeGetMs() - waitStart) >= int32_t(DOWNLOAD_CONNECT_GIVE_UP_MS)) {
                    LogMsg(2, "Download: no file server answered within %u s",
                           unsigned(DOWNLOAD_CONNECT_GIVE_UP_MS / 1000));
                    state = FILECLI_STATE_NO_SERVER;
                }
                // Once a server has been seen the give-up time no longer applies, even if the
                // connection is lost later.
                serverSeen = serverSeen || state == FILECLI_STATE_CONNECTED;
                // A current server that named no program file (a data set
                // without one): an install has nothing to install, the game
                // goes on to its data. A few passes, so the server's
                // values have surely been taken in.
                noProgramPasses = state == FILECLI_STATE_CONNECTED ? noProgramPasses + 1 : 0;
                if (noProgramPasses >= 3 && installMode) {
                    LogMsg(2, "Download: the file servers offer no program to install");
                    const char* text =
                        "Unable To Install\n\nThe file servers offer no program to install.";
                    if (DownloadShowErrorProc report = DownloadGetShowErrorProc())
                        report(text);
                    else
                        DownloadShowError(text);
                    return End(0);
                }
                if (noProgramPasses >= 3) {
                    LogMsg(1, "Download: the file servers name no program file");
                    step = DATA;
                }
                if (state == FILECLI_STATE_DONE) {
                    bool newer = programFileId != ProgramGetFileId();
                    if (newer && !installMode && !DownloadIsSelfUpdateOn()) {
                        LogMsg(1, "Download: a newer program (file %#x) exists; self-update is off",
                               programFileId);
                        s_updateAvailable = true;
                        newer = false;
                    }
                    // In effect this asks only when a newer program is to replace this one; an
                    // install writes to its own folder, which InstallDialog checks.
                    if ((newer || installMode) && !installMode && !CanWriteBesideProgram())
                        return End(0);
                    step = (installMode || newer) ? PROGRAM : DATA;
                }
                break;
            case PROGRAM:
                fc->poll();
                if (!requested) {
                    sequence = RequestProgramFile(fc);
                    requested = true;
                    trackFromRequest();
                }
                state = fc->getState(sequence);
                if (state < FILECLI_STATE_DONE && fc->getProgress(&progress) > FILECLI_STATE_CONNECTED)
                    state = fc->getState(sequence);
                // The state stays done on each later pass. Without installFailed a failed install
                // would be tried again and again behind its own error screen.
                if (state == FILECLI_STATE_DONE && !installFailed)
                    programReady = true;
                break;
            case DATA:
                if (update) {
                    // The disc install shows its own dialog, so the updater's window goes first; a
                    // new one is created below after the request.
                    DownloadCloseSplash();
                    if (!DownloadInstallFromDisc())
                        return End(0);
                }
                step = DATA_WAIT;
                [[fallthrough]];
            case DATA_WAIT: {
                fc->poll();
                if (!requested) {
                    unsigned count = 0;
                    const uint32_t* ids = ConstManifestGet(0, &count);
                    sequence = fc->request(ids, count,
                                           fullImage ? (2 | FILECLI_REQUEST_ALL) : 2);
                    requested = true;
                    trackFromRequest();
                }
                state = fc->getState(sequence);
                if (state < FILECLI_STATE_DONE && fc->getProgress(&progress) > FILECLI_STATE_CONNECTED)
                    state = fc->getState(sequence);
                break;
            }
        }
        if (!s_dlg) {
            s_dlg = installMode ? static_cast<UpdaterDialog*>(new InstallDialog)
                                : static_cast<UpdaterDialog*>(new UpdateDialog);
            // Held at 0 until a request starts it.
            DownloadTrackBegin(!tracked, false);
        }
        ASSERT_TEXT(state != unsigned(-1), "state != (EFileCliState)-1");
        // The calls in the switch happen only in some steps, so the progress is read here in any
        // case before the window uses it.
        fc->getProgress(&progress);
        if (!s_dlg->Update(state, progress))
            return End(0);
        if (programReady && s_dlg->Ready()) {
            programReady = false;
            // Outside install mode the updater ends whatever the outcome. A failed install keeps
            // the loop going instead, so that the user can read the message.
            if (DownloadInstallProgram(programFileId, 0) || !installMode)
                return End(0);
            installFailed = true;
            s_dlg->ShowInstallFailed();
        }
        // The window was just given the final status; drawing and pumping once more lets it reach
        // the screen before End deletes it.
        if (step == DATA_WAIT && state == FILECLI_STATE_DONE) {
            s_dlg->Redraw();
            OsWindowPumpMessages(false);
            return End(fullImage ? 0 : 1);
        }
        s_sleep(10);
    }
}

// Only sets the flag. The updater itself leaves at its next pass, so the window is deleted by the
// loop that uses it and not under its feet.
void DownloadRequestStop() {
    s_stop = true;
}

void DownloadCloseSplash() {
    if (!s_dlg)
        return;
    delete s_dlg;
    s_dlg = nullptr;
    DownloadTrackEnd();
}

DownloadDialog* DownloadGetSplash() {
    return s_dlg;
}

bool DownloadInstallProgram(uint32_t programFileId, uint32_t reserved) {
    (void)reserved;
    uint32_t error = 0;
    HFile file = FileOpenById(programFileId, FILE_OPEN_READ, &error);
    if (!file) {
        LogMsg(2, "Download: the program file %#x cannot be opened (%u)", programFileId, error);
        return false;
    }
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    // The bytes are copied so that the file can be unlocked and closed before the patch or install
    // starts. Emptiness is tested after that, which keeps the early return from leaving the file
    // open.
    CArray<uint8_t> image;
    image.Append(static_cast<const uint8_t*>(data), bytes);
    FileUnlock(file, data);
    HandleClose(file);
    if (!bytes) {
        LogMsg(2, "Download: the program file %#x is empty", programFileId);
        return false;
    }
    char16_t program[UPDATER_PATH_CHARS];
    GetProgramPath(program, UPDATER_PATH_CHARS);
    if (s_installMode) {
        char16_t target[UPDATER_PATH_CHARS];
        // The program keeps its file name: folder /opt/q and a running program named qvgame give
        // /opt/q/qvgame.
        PathCombine(target, s_installFolder, PathGetFileName(program), UPDATER_PATH_CHARS);
        return InstallRun(image.Ptr(), bytes, target, false) != 0;
    }
    s_patch(image.Ptr(), bytes, program);
    return true;
}

void DownloadSleep(uint32_t ms) {
    s_sleep(ms);
}

void DownloadSetSleepProc(DownloadSleepProc proc) {
    s_sleep = proc ? proc : RealSleep;
}

void DownloadSetPatchProc(DownloadPatchProc proc) {
    s_patch = proc ? proc : RealPatch;
}

// The install-location screen ------------------------------------------

namespace {

// The screen with the installed path and its links. Links 1 to 3 turn into the values 0 to 2; a
// value of 0xFFFFFFFF means that nothing has been chosen, and DownloadSplashRun loops on it.
class SplashDialog : public DownloadDialog {
public:
    // Each line in the medium size when it fits the window, else smaller:
    // the texts come in every language.
    static AlertControl* Line(const AlertRect& r, const char* text, uint32_t colour = 0xFF464646) {
        return new AlertLabel(r, colour, AlertFitStyle(ALERT_TEXT_MEDIUM, text, r.right - r.left),
                              text);
    }
    static AlertControl* Link(uint32_t id, const AlertRect& r, const char* text) {
        return new DownloadLink(id, r, 0, 0xFF464646, 0xFFE0E0E0,
                                AlertFitStyle(ALERT_TEXT_MEDIUM, text, r.right - r.left), text);
    }
    SplashDialog(const char16_t* installedPath, bool uninstallOption, bool cafe) : DownloadDialog(1) {
        value = uint32_t(-1);
        AddBackground(this);
        char path[780];
        StrToUtf8(path, installedPath ? installedPath : u"", sizeof path);
        AddControls({
            new AlertFill({54, 204, 466, 228}, 0xFF949088),
            new DownloadFrame({54, 204, 466, 228}, 0xFF404040),
            new DownloadPicture({61, 208, 77, 224}, &g_downloadIcon, false),
            new AlertLabel({81, 208, 464, 226}, 0xFF000000, 0, path),
            Line({54, 180, 508, 204}, ConstTextEmbGet(0)),
        });
        // With this option the first link is left out, so the answer 0 cannot be picked; links 2
        // and 3 keep their ids and answers.
        if (uninstallOption) {
            AddControls({Line({54, 264, 508, 288}, ConstTextEmbGet(1))});
        } else {
            AddControls({
                Line({54, 240, 508, 264}, ConstTextEmbGet(cafe ? 2 : 1), cafe ? 0xFFCF0000 : 0xFF464646),
                Link(1, {54, 264, 508, 288}, ConstTextEmbGet(cafe ? 6 : 3)),
            });
        }
        AddControls({
            Link(2, {54, 288, 508, 312}, ConstTextEmbGet(4)),
            Link(3, {54, 312, 508, 336}, ConstTextEmbGet(5)),
        });
    }
    void OnCommand(uint32_t id) override {
        if (id >= 1 && id <= 3)
            value = id - 1;
    }
};

SplashDialog* s_splash;

}  // namespace

int DownloadSplashRun(const char16_t* installedPath, bool uninstallOption, bool cafe) {
    SplashDialog dialog(installedPath, uninstallOption, cafe);
    // The dialog lives on this function's stack; the pointer is set only for the duration of the
    // loop and cleared before the dialog is destroyed.
    s_splash = &dialog;
    while (dialog.value == uint32_t(-1) && !dialog.closed && dialog.Window()) {
        // A stop request ends the window's loop: the window was closed.
        if (!OsWindowPumpMessages(false))
            break;
        // Tested again because the pump may have delivered the click, and then there is no reason
        // to sleep.
        if (dialog.value == uint32_t(-1))
            DownloadSleep(10);
    }
    s_splash = nullptr;
    // Closing the window, or a stop, counts as a fourth answer, 3, after the links' 0 to 2.
    return dialog.value == uint32_t(-1) ? 3 : int(dialog.value);
}

DownloadDialog* DownloadGetSplashRun() {
    return s_splash;
}
