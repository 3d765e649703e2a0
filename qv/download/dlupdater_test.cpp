// The updater against the local file server: the current program, the full
// image, a newer program with self-update off and on, no server, and an
// installation with its install dialog; the disc install from folders made
// by the test.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/registry.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/timer.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/exe/exearchive.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/path.h"
#include "base/rtl/profile.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/startup.h"
#include "net/filecli/filecli.h"
#include "net/startup.h"
#include "platform/winsys/inject.h"
#include "qv/const/constmanifest.h"
#include "qv/const/consttxtemb.h"
#include "qv/download/dldialog.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "testing/testing.h"
#include "tools/fileserver/fileserver.h"
#include "tools/tcpprobe/tcpprobe.h"
#include "platform/winsys/surface.h"
#include "platform/winsys/xvfbtest.h"

namespace {

// The server is told to offer its dependency table under this id; StartPeer puts it into the
// configuration.
constexpr uint32_t TABLE_FILE_ID = 0x1005;
// The program file is linked to this base id on the server, whatever its own file id is. The
// client learns the current program's id through that link.
constexpr uint32_t PROGRAM_BASE_ID = 0x1006;


// Arguments for the next run. OnStart is a plain function and cannot be handed them, so a test
// sets them here before RunUpdater.
struct RunArgs {
    bool installMode = false, fullImage = false, update = false;
};
RunArgs g_run;
// Stays -1 until the updater has returned, which RunUpdater takes as still running.
int g_dlupdaterResult = -1;
PropContext* g_prop;
// Plays the user while the updater sleeps between its passes.
std::function<void()> g_user;
int g_passes;

// The whole updater runs inside this one event handler. The property context is kept because
// TearDown has to make it current again before it can quit the event context.
void OnStart(const EventHdr*, const void*) {
    g_prop = PropContextGet();
    g_dlupdaterResult = DownloadRunUpdater(g_run.installMode, g_run.fullImage, g_run.update, 0, false);
}

// Replaces the updater's sleep, so each pass comes through here. The test clock jumps by the full
// time while only about 1 ms really passes, which gives the client's threads and the server a
// chance to work; long timeouts thus run out quickly. The user's part comes last and sees the
// clock already moved.
void Sleep(uint32_t ms) {
    g_dlmTick += ms;
    ++g_passes;
    ExeTimerPoke();
    TestPause(1);
    if (g_user)
        g_user();
}

// What the patch procedures were given. The image is copied because the updater's own buffer is
// gone once DownloadInstallProgram returns.
struct Patched {
    std::vector<uint8_t> image;
    std::u16string target;
    int calls = 0;
};
Patched g_patched;
void RecordPatch(const void* image, uint32_t bytes, const char16_t* target) {
    g_patched.calls++;
    g_patched.image.assign(static_cast<const uint8_t*>(image), static_cast<const uint8_t*>(image) + bytes);
    g_patched.target = target;
}
// The installer's procedure has one more argument than the updater's. Both record in the same
// place, so calls counts the two kinds together.
void RecordInstallPatch(const void* image, uint32_t bytes, const char16_t* target, bool) {
    RecordPatch(image, bytes, target);
}

std::vector<std::string> g_messages;
std::string g_error;  // what the error procedure was given
void RecordMessage(const char* text, const char*) {
    g_messages.push_back(text);
}

// The same seed gives the same bytes, so contents can be compared without being kept. Every third
// byte, from the first on, is the generator's top byte and the others are letters of a short word,
// a mix of noise and repetition. For seed 0, x starts at 7, the first step wraps to 3429651764 and
// the first byte is 204.
std::vector<uint8_t> Data(uint32_t seed, size_t bytes) {
    std::vector<uint8_t> b(bytes);
    uint32_t x = seed * 2654435761u + 7;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = (i % 3) ? uint8_t("updater!"[(x >> 16) % 8]) : uint8_t(x >> 24);
    }
    return b;
}

const char* const* InstallerTexts() {
    // Static because the pointer is handed out. Entry i is embedded text 27 + i, so entry 3, which
    // the folder dialog test uses as its caption, is text 30.
    static const char* texts[INSTALL_STRINGS];
    for (unsigned i = 0; i < INSTALL_STRINGS; ++i)
        texts[i] = ConstTextEmbGet(27 + i);
    return texts;
}

std::string Narrow(const char16_t* text) {
    char out[1024];
    StrToUtf8(out, text, sizeof out);
    return out;
}

bool HasFile(uint32_t baseId, uint32_t fileId) {
    // Starts at 0 so that a base without a link cannot match one of the tests' file ids by chance.
    uint32_t lo = 0, hi = 0;
    FileGetLinkedIds(DownloadArchiveGet(), baseId, &lo, &hi);
    return hi == fileId;
}

// The dialog's pixels as artifacts/<name> (a PNG), for people to look at.
void SaveDialogShot(DownloadDialog* d, const std::string& name) {
    win::WinSurface surface{};
    ASSERT_TRUE(win::WinSurfaceGet(d->Window(), &surface));
    std::vector<uint32_t> pixels;
    // Rows are pitch pixels apart, which may be more than the width, so each row is addressed
    // through the pitch. The mask drops the top byte and keeps the colour.
    for (int y = 0; y < surface.height; ++y) {
        for (int x = 0; x < surface.width; ++x)
            pixels.push_back(surface.pixels[size_t(y) * size_t(surface.pitch) + size_t(x)] & 0xFFFFFF);
    }
    const std::string png = wintest::ArtifactPath(name);
    EXPECT_TRUE(wintest::WritePpm(png + ".ppm", pixels, surface.width, surface.height) &&
                wintest::PpmToPng(png + ".ppm", png));
}

// Gives each test its own settings store, data folder, clock and empty archive, and takes them
// down again in a fixed order. A test calls StartPeer and Manifest as needed, sets g_run and
// g_user, and then RunUpdater.
class DlmUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        NetStartup();
        // Comes before the archive and the client are used, so that they never see the system's
        // clock or lookup. No server can be found until a test points the client at one.
        DlmTestNetInstall(7000000);
        // Without workers events run only when Pump is called, on the test's own thread, so g_user
        // and the updater need no locks between them.
        EventSchedulerUseWorkers(false);
        EventSchedulerReset();
        // The install and self-update keys are written for real; this keeps them out of the user's
        // own settings.
        win::RegSetStoreFolder((m_home.Path() + "/reg").c_str());
        m_xdg = std::make_unique<TestEnvGuard>("XDG_DATA_HOME");
        setenv("XDG_DATA_HOME", (m_home.Path() + "/share").c_str(), 1);
        InstallReset();
        InstallInit(InstallerTexts(), m_guid);
        InstallTreatAsSetupProgram(true);  // the proposal is a folder of the test's own
        // The messages are recorded, because a message box would wait for somebody to press its
        // button.
        InstallSetMessageProc(RecordMessage);
        InstallSetPatchProc(RecordInstallPatch);
        DownloadSetSleepProc(Sleep);
        DownloadSetPatchProc(RecordPatch);
        g_run = RunArgs{};
        g_dlupdaterResult = -1;
        g_prop = nullptr;
        g_user = nullptr;
        g_passes = 0;
        g_patched = Patched{};
        g_messages.clear();
        char16_t program[260];
        GetProgramPath(program, 260);
        // The archive lies beside the test program with the extension .dat. One left by an earlier
        // run would hold files that HasFile then took for downloaded, so it is removed before it
        // is opened.
        PathSetExt(m_archive, program, u".dat", 260);
        std::remove(Narrow(m_archive).c_str());
        DownloadEnable(true);
        ASSERT_EQ(DownloadArchiveOpen(true), 1);
    }
    void TearDown() override {
        // Only tests that ran the updater have a context to end. It must be current for EventQuit;
        // after that it takes some idle passes to go away, and the count limits the wait if it
        // does not.
        if (g_prop) {
            PropContextSet(g_prop);
            EventQuit();
            PropContextSet(nullptr);
            for (int i = 0; i < 100 && EventContextCount(); ++i)
                Pump();
            g_prop = nullptr;
        }
        // The client is shut down before its server is stopped, and the clock is given back near
        // the end because the steps before it still read it.
        DownloadShutdown();
        if (m_peer)
            m_peer->Stop();
        // Manifests are global to the program, so one left set would give its files to the next
        // test.
        for (unsigned m = 0; m < CONST_MANIFESTS; ++m)
            ConstManifestSet(m, nullptr, 0);
        DownloadSetSleepProc(nullptr);
        DownloadSetPatchProc(nullptr);
        InstallReset();
        win::RegSetStoreFolder(nullptr);
        DlmTestResolverRemove();
        EventSchedulerReset();
        EventSchedulerUseWorkers(true);
        DlmTestClockRemove();
        std::remove(Narrow(m_archive).c_str());
    }
    // The scheduler runs on real time although the download client runs on the test clock.
    void Pump() { EventSchedulerIdle(TimeGetRealMs(), 1); }
    // delayMs: every answer is held back that long (real time).
    void StartPeer(uint32_t programFileId,
                   const std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint8_t>, std::vector<uint32_t>>>& files,
                   uint32_t delayMs = 0) {
        m_peer = std::make_unique<CFsvServer>();
        for (const auto& [fileId, baseId, data, deps] : files)
            ASSERT_TRUE(m_peer->AddFile(fileId, baseId, data.data(), data.size(), deps));
        // Each server also offers a program of 5000 bytes, kept in m_program so that tests can
        // compare what reached the patch procedure.
        m_program = Data(99, 5000);
        ASSERT_TRUE(m_peer->AddFile(programFileId, PROGRAM_BASE_ID, m_program.data(), m_program.size(), {}));
        FsvConfig config;
        config.address = "127.0.0.61";
        config.depTableFileId = TABLE_FILE_ID;
        if (delayMs) {
            // The delay works only with the fault switched on, here for each answer.
            config.delayMs = delayMs;
            m_peer->SetFault(FSV_FAULT_DELAY, FSV_FAULT_ALWAYS);
        }
        ASSERT_TRUE(m_peer->Start(config));
        // The lookup's address has to be the one the server listens on: 0x3D is 61, the last part
        // of the address in the configuration. The port is known only after Start.
        DlmTestPointClientAt(m_peer->Port(), 0x7F00003D);
    }
    // Runs the updater in a new interactive context until it returns.
    int RunUpdater() {
        // The scheduler runs OnStart during one of the pumps. If that never happens the loop gives
        // up after 2000 rounds and returns -1, which no test expects.
        EXPECT_NE(EventContextCreate(OnStart, 0, nullptr, nullptr), nullptr);
        for (int i = 0; i < 2000 && g_dlupdaterResult < 0; ++i) {
            Pump();
            TestPause(1);
        }
        return g_dlupdaterResult;
    }
    // Writes the value under the same key that DownloadIsSelfUpdateOn reads.
    void SetSelfUpdate(uint32_t on) {
        char16_t key[260];
        StrPrintf(key, 260, u"Software\\Kestrelo\\%s", ProgramGetName());
        win::HKEY k = OsRegCreateKey(win::HKEY_CURRENT_USER, key, win::KEY_ALL_ACCESS);
        OsRegSetNumber(k, u"SelfUpdate", on);
        OsRegCloseKey(k);
    }
    void NewerProgram(uint32_t selfUpdate) {
        // The updater only compares the two ids for being different, so any other id would count
        // as newer.
        StartPeer(ProgramGetFileId() + 2, {{0x2001, 0x2000, Data(1, 3000), {}}});
        Manifest({0x2000});
        SetSelfUpdate(selfUpdate);
        RunUpdater();
    }
    static void Manifest(std::vector<uint32_t> ids) {
        ConstManifestSet(0, ids.data(), unsigned(ids.size()));
    }

    TestTempDir m_home;
    std::unique_ptr<TestEnvGuard> m_xdg;
    const uint8_t m_guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    char16_t m_archive[260];
    std::unique_ptr<CFsvServer> m_peer;
    std::vector<uint8_t> m_program;
};

}  // namespace

TEST_F(DlmUpdater, TheCurrentProgramFetchesManifestZeroAndTheGameStarts) {
    // File 0x2001 is in the manifest through its base 0x2000 and depends on base 0x2100. The
    // second file must therefore arrive although the manifest does not name it, and the third must
    // not.
    StartPeer(ProgramGetFileId(), {
        {0x2001, 0x2000, Data(1, 20000), {0x2100}},
        {0x2101, 0x2100, Data(2, 9000), {}},
        {0x2201, 0x2200, Data(3, 4000), {}},  // in no manifest
    });
    Manifest({0x2000});
    bool sawDialog = false;
    // The window exists only while the updater runs, so it has to be looked for during its sleeps.
    g_user = [&] { sawDialog = sawDialog || DownloadGetSplash() != nullptr; };
    EXPECT_EQ(RunUpdater(), 1);
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(DownloadGetSplash(), nullptr);
    EXPECT_TRUE(HasFile(0x2000, 0x2001));
    EXPECT_TRUE(HasFile(0x2100, 0x2101));  // what it depends on
    EXPECT_FALSE(HasFile(0x2200, 0x2201));
    EXPECT_FALSE(DownloadIsUpdateAvailable());
    EXPECT_EQ(g_patched.calls, 0);
    // With the ids equal the updater goes straight to the data, so the program file must not even
    // be asked for.
    for (const FsvRequest& r : m_peer->Stats().requests)
        EXPECT_NE(r.fileId, ProgramGetFileId());
}

TEST_F(DlmUpdater, TheFullImageFetchesTheWholeTableAndEndsTheProgram) {
    StartPeer(ProgramGetFileId(), {
        {0x2001, 0x2000, Data(1, 3000), {}},
        {0x2201, 0x2200, Data(3, 4000), {}},
    });
    Manifest({0x2000});
    // Asks for the whole table, which brings in 0x2200 although the manifest does not name it. The
    // run then ends with 0 instead of letting the game start.
    g_run.fullImage = true;
    EXPECT_EQ(RunUpdater(), 0);
    EXPECT_TRUE(HasFile(0x2000, 0x2001));
    EXPECT_TRUE(HasFile(0x2200, 0x2201));
}

TEST_F(DlmUpdater, ANewerProgramWithSelfUpdateOffLetsTheGameStart) {
    // The helper runs the updater too; the results are read from the globals afterwards.
    NewerProgram(0);
    EXPECT_EQ(g_dlupdaterResult, 1);
    EXPECT_TRUE(DownloadIsUpdateAvailable());
    EXPECT_EQ(g_patched.calls, 0);
    EXPECT_TRUE(HasFile(0x2000, 0x2001));
}

TEST_F(DlmUpdater, ANewerProgramWithSelfUpdateOnIsHandedToTheSelfPatch) {
    NewerProgram(1);
    EXPECT_EQ(g_dlupdaterResult, 0);  // the new program takes over
    ASSERT_EQ(g_patched.calls, 1);
    // The bytes must come through download, archive and copy unchanged, and the target must be the
    // running program itself.
    EXPECT_EQ(g_patched.image, m_program);
    char16_t program[260];
    GetProgramPath(program, 260);
    EXPECT_EQ(g_patched.target, std::u16string(program));
}

TEST_F(DlmUpdater, WithoutAServerTheFailureBoxEndsTheProgram) {
    // Nothing resolves: the client has no server to try.
    bool failureShown = false;
    g_user = [&] {
        DownloadDialog* d = DownloadGetSplash();
        // The button with id 6 is there only once the failure box is. Pressing it sets screen 3,
        // and the next Update ends the updater with 0.
        if (!d || !d->FindControl(6))
            return;
        failureShown = true;
        d->OnCommand(6);
    };
    EXPECT_EQ(RunUpdater(), 0);
    EXPECT_TRUE(failureShown);
}

// A server that accepts and never speaks is dropped and tried again by the
// file client, for ever; the updater gives up on it after a while and says
// so, through the error procedure a headless start installs, and ends.
// (Servers that refuse are the program test's case.)
TEST_F(DlmUpdater, ASilentServerIsGivenUpWithUnableToConnect) {
    CTcpProbe probe;
    // The probe takes the connection and keeps it open without a word, so the client never reaches
    // the connected state and the give-up time in SERVER_WAIT decides.
    ASSERT_TRUE(probe.Start("127.0.0.62", 0, TCP_PROBE_KEEP));
    DlmTestPointClientAt(probe.Port(), 0x7F00003E);
    g_error.clear();
    DownloadSetShowErrorProc([](const char* text) { g_error = text; });
    const uint32_t start = g_dlmTick;
    EXPECT_EQ(RunUpdater(), 0);
    // Taken out again right after the run, because with it in place later tests would get reports
    // instead of dialogs.
    DownloadSetShowErrorProc(nullptr);
    EXPECT_EQ(g_error.rfind("Unable To Connect", 0), 0u) << g_error;
    // The lower limit shows that the updater did not give up early. Passes are 10 ms of test time,
    // so 1000 ms is ample room for the last of them.
    EXPECT_GE(g_dlmTick - start, DOWNLOAD_CONNECT_GIVE_UP_MS);
    EXPECT_LT(g_dlmTick - start, DOWNLOAD_CONNECT_GIVE_UP_MS + 1000);
    EXPECT_GE(probe.Accepted(), 1u);
}

TEST_F(DlmUpdater, TextsChangeAtMostEvery200MsWhileThePercentMoves) {
    // Eight files, each answer held back a little, so the download spans
    // many passes of the updater; the test clock moves 10 ms a pass.
    std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint8_t>, std::vector<uint32_t>>> files;
    std::vector<uint32_t> manifest;
    for (uint32_t i = 0; i < 8; ++i) {
        // File and base ids go up in steps of two: i = 3 gives file 0x2007 on base 0x2006, so no
        // file id meets a base id.
        files.push_back({0x2001 + 2 * i, 0x2000 + 2 * i, Data(10 + i, 30000), {}});
        manifest.push_back(0x2000 + 2 * i);
    }
    StartPeer(ProgramGetFileId(), files, 15);
    Manifest(manifest);
    struct Shown {
        uint32_t ms;
        std::string text;
        uint32_t percent;
    };
    std::vector<Shown> shown;
    g_user = [&] {
        DownloadDialog* d = DownloadGetSplash();
        if (!d || !d->FindControl(3))
            return;
        std::string t = d->FindControl(3)->Text();
        uint32_t percent = 0;
        std::memcpy(&percent, d->FindControl(2)->Data(), 4);
        // Only changes are kept, each with its time on the test clock, so the difference between
        // neighbours is the time between two changes of the window.
        if (shown.empty() || shown.back().text != t || shown.back().percent != percent)
            shown.push_back({g_dlmTick.load(), t, percent});
    };
    EXPECT_EQ(RunUpdater(), 1);
    ASSERT_GE(shown.size(), 3u);
    // Held at 0 until the data are requested, then only growing. (The last
    // pass shows 100 and closes the window at once, before a user could
    // look.)
    EXPECT_EQ(shown[0].percent, 0u);
    bool between = false, asSoonAsAllowed = false;
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i].text);
        between = between || (shown[i].percent > 0 && shown[i].percent < 100);
        if (i == 0)
            continue;
        EXPECT_GE(shown[i].percent, shown[i - 1].percent);
        uint32_t gap = shown[i].ms - shown[i - 1].ms;
        // Only the percent reaching 100 may skip the wait.
        if (shown[i].percent != 100) {
            EXPECT_GE(gap, 200u) << shown[i].percent;
        }
        // A pass moves the clock by 10 ms, so a status that was only waiting for the throttle
        // shows up within a pass or two of the 200 ms. A longer gap would mean that the status
        // itself had stood still.
        asSoonAsAllowed = asSoonAsAllowed || (gap >= 200 && gap < 220);
    }
    EXPECT_TRUE(between);
    // The status changed on every pass (bytes, rate): the throttle, not
    // the status, decided when the texts changed.
    EXPECT_TRUE(asSoonAsAllowed);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_TRUE(HasFile(0x2000 + 2 * i, 0x2001 + 2 * i)) << i;
}

TEST_F(DlmUpdater, InstallModeInstallsTheProgramIntoTheChosenFolder) {
    StartPeer(ProgramGetFileId(), {{0x2001, 0x2000, Data(1, 3000), {}}});
    // The check of the folder must not depend on how full the disk of the test machine is.
    InstallSetRequiredSpace(0);
    g_run.installMode = true;
    std::vector<uint32_t> screens;
    g_user = [&] {
        DownloadDialog* d = DownloadGetSplash();
        if (!d)
            return;
        // The folder screen: take the proposed folder.
        if (d->FindControl(3) && d->FindControl(2)) {
            SaveDialogShot(d, "install-folder-screen.png");
            d->OnCommand(3);
        }
    };
    EXPECT_EQ(RunUpdater(), 0);  // the installed program takes over
    ASSERT_EQ(g_patched.calls, 1);
    EXPECT_EQ(g_patched.image, m_program);
    char16_t folder[260], program[260], expected[260];
    InstallGetUserDataPath(folder, 260);
    GetProgramPath(program, 260);
    PathCombine(expected, folder, PathGetFileName(program), 260);
    EXPECT_EQ(g_patched.target, std::u16string(expected));
    // The installer wrote the file as well as calling the patch procedure, so both are compared
    // with the program the server offered.
    EXPECT_EQ(TestReadFile(Narrow(expected)), std::string(m_program.begin(), m_program.end()));
    char16_t installed[260];
    ASSERT_EQ(InstallGetPath(260, installed), 1);
    EXPECT_EQ(std::u16string(installed), std::u16string(expected));
    // Removing the installation must take away both the recorded path and the file.
    InstallRemove();
    EXPECT_EQ(InstallGetPath(260, installed), 0);
    EXPECT_TRUE(TestReadFile(Narrow(expected)).empty());
}

// "Change..." opens the folder dialog: a cancel keeps the proposed folder,
// a confirmed folder is shown and installed into.
TEST_F(DlmUpdater, TheFolderDialogChangesTheInstallFolderAndCancelKeepsIt) {
    StartPeer(ProgramGetFileId(), {{0x2001, 0x2000, Data(1, 3000), {}}});
    InstallSetRequiredSpace(0);
    g_run.installMode = true;
    char16_t caption[256];
    StrFromUtf8(caption, InstallerTexts()[3], 256);
    std::vector<std::string> shown;  // the folder screen's folder after each change
    // Works through three visits to the folder screen, told apart by how many folders were
    // recorded: first the dialog is cancelled, then confirmed with a changed folder, and then the
    // folder is accepted.
    g_user = [&] {
        DownloadDialog* d = DownloadGetSplash();
        if (!d || !d->FindControl(3) || !d->FindControl(2))
            return;
        if (shown.size() == 2) {
            d->OnCommand(3);
            return;
        }
        const bool confirm = shown.size() == 1;
        const int waiter = TestThreadId();
        // OnCommand(2) does not return until the folder dialog is closed, so the keys have to come
        // from another thread. It waits for the window with the caption and then until the test's
        // thread is blocked, so that the keys reach a dialog that is ready for them.
        std::thread user([&caption, confirm, waiter] {
            TestAwait([&] { return win::FindWindowW(nullptr, caption) != nullptr; });
            TestAwaitBlocked(waiter);
            if (confirm) {
                // The character is added to the proposed folder, so a proposal of /x/q becomes
                // /x/q2.
                win::WinInjectChar(u'2');
                win::WinInjectKeyPress(0x1C, false);  // Enter
            } else {
                win::WinInjectKeyPress(0x01, false);  // Escape
            }
        });
        d->OnCommand(2);
        user.join();
        std::string folder;
        // The folder label has no id; it is recognised as the only label whose text starts with a
        // slash.
        for (unsigned i = 0; i < d->ControlCount(); ++i) {
            auto* label = dynamic_cast<AlertLabel*>(d->Control(i));
            if (label && label->Text()[0] == '/')
                folder = label->Text();
        }
        shown.push_back(folder);
    };
    EXPECT_EQ(RunUpdater(), 0);
    char16_t proposed[260];
    InstallGetUserDataPath(proposed, 260);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], Narrow(proposed));
    EXPECT_EQ(shown[1], Narrow(proposed) + "2");
    char16_t program[260];
    GetProgramPath(program, 260);
    ASSERT_EQ(g_patched.calls, 1);
    // The program must land in the changed folder and not in the one proposed at first.
    EXPECT_EQ(Narrow(g_patched.target.c_str()),
              Narrow(proposed) + "2/" + Narrow(PathGetFileName(program)));
    InstallRemove();
}

// Disc install ----------------------------------------------------------

namespace {

// Adds a disc to the updater's fixture: a folder for the disc's data and the registry values that
// name it and the installed program. Insert changes what is in the drive, and Prompted tells which
// disc is being asked for.
class DlmDisc : public DlmUpdater {
protected:
    void SetUp() override {
        DlmUpdater::SetUp();
        m_data = m_discs.Path() + "/data";
        mkdir(m_data.c_str(), 0700);
        char16_t program[260], base[260];
        GetProgramPath(program, 260);
        PathRemoveExt(base, PathGetFileName(program), 260);
        m_base = Narrow(base);
        // An installed program, whose chapters can be recorded.
        char16_t key[260];
        StrPrintf(key, 260, u"Software\\Kestrelo\\%s", ProgramGetName());
        win::HKEY k = OsRegCreateKey(win::HKEY_CURRENT_USER, key, win::KEY_ALL_ACCESS);
        OsRegSetString(k, u"Path", program);
        // This value leads the disc install to the data folder; NoDiscFolderIsNothingToDo deletes
        // it again.
        OsRegSetString(k, u"CD", TestWide(m_data).c_str());
        OsRegCloseKey(k);
    }
    // Puts disc number `disc` of a series of `discs` in the drive.
    void Insert(unsigned disc, unsigned discs, unsigned bytes, unsigned series, int chapter,
                std::vector<uint32_t> fileIds) {
        // Bytes holds the size of this disc and that of the whole series. In the two-disc test
        // 6000 and 3000 add up to 9000, and each file written below has 3000 bytes.
        TestWriteFile(m_discs.File("CDROM.ini"),
                      "[CDROM]\nBytes=" + std::to_string(bytes) + "," + std::to_string(series) +
                          "\nDisc=" + std::to_string(disc) + "," + std::to_string(discs) +
                          "\nChapter=" + std::to_string(chapter) + "\n");
        // The first disc's archive has the program's base name alone and later ones add their
        // number, so for a base qvgame disc 2 is qvgame2.dat. An archive left from an earlier
        // Insert is removed first.
        std::string name = m_data + "/" + m_base + (disc == 1 ? "" : std::to_string(disc)) + ".dat";
        std::remove(name.c_str());
        uint32_t error = 0;
        HArchive archive = ArchiveOpen(TestWide(name).c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE, &error,
                                       nullptr, nullptr);
        ASSERT_NE(archive, nullptr);
        for (uint32_t id : fileIds) {
            HFile f = FileOpenInArchive(archive, id, 0, FILE_OPEN_WRITE, &error);
            ASSERT_NE(f, nullptr);
            std::vector<uint8_t> bytesOf = Data(id, 3000);
            FileWriteData(f, bytesOf.data(), uint32_t(bytesOf.size()));
            HandleClose(f);
        }
        HandleClose(archive);
    }
    bool Chapter(int n) {
        char16_t key[260], name[32], value[8];
        StrPrintf(key, 260, u"Software\\Kestrelo\\%s", ProgramGetName());
        StrPrintf(name, 32, u"Chapter %d", n);
        win::HKEY k = OsRegOpenKey(win::HKEY_CURRENT_USER, key, win::KEY_READ);
        OsRegQueryString(k, name, 8, value);
        OsRegCloseKey(k);
        return std::u16string(value) == u"1";
    }
    static bool Copied(uint32_t id) { return FileExists(DownloadArchiveGet(), id, 0); }
    // The prompt on screen asks for this disc (0: none).
    static unsigned Prompted() {
        DownloadDialog* d = DownloadGetDiscDialog();
        if (!d || !d->FindControl(1))
            return 0;
        // The prompt is not available as a number, so its text is built for each disc from 1 to 9
        // and compared with the texts on screen.
        for (unsigned disc = 1; disc < 10; ++disc) {
            char text[128];
            std::snprintf(text, sizeof text, ConstTextEmbGet(25), disc);
            for (unsigned i = 0; i < d->ControlCount(); ++i)
                if (d->Control(i)->Text() && std::string(d->Control(i)->Text()) == text)
                    return disc;
        }
        return 0;
    }

    TestTempDir m_discs;
    std::string m_data, m_base;
};

}  // namespace

TEST_F(DlmDisc, OneDiscIsCopiedAndItsChapterRecorded) {
    Insert(1, 1, 6000, 6000, 2, {0x5001, 0x5002});
    EXPECT_EQ(DownloadInstallFromDisc(), 1);
    EXPECT_TRUE(Copied(0x5001));
    EXPECT_TRUE(Copied(0x5002));
    EXPECT_TRUE(Chapter(2));
    EXPECT_EQ(DownloadGetDiscDialog(), nullptr);
}

TEST_F(DlmDisc, TwoDiscsWithPromptsForTheSecondAndForAWrongOne) {
    // The second disc first, then a disc of no size: both are asked again.
    Insert(2, 2, 3000, 9000, 4, {0x6003});
    std::vector<unsigned> prompts;
    int step = 0;
    // Each prompt is answered with the next disc. Disc 2 is in at the start, so 1 is asked for;
    // wrong sizes make it ask for 1 again; the right disc 1 is copied and 2 is asked for; another
    // chapter makes it ask for 2 again; the last one completes the series. That gives 1, 1, 2, 2.
    g_user = [&] {
        unsigned p = Prompted();
        if (!p)
            return;
        prompts.push_back(p);
        switch (step++) {
            case 0: Insert(1, 2, 6000, 0, 4, {0x6001}); break;       // sizes that do not add up
            case 1: Insert(1, 2, 6000, 9000, 4, {0x6001, 0x6002}); break;
            case 2: Insert(2, 2, 3000, 9000, 5, {0x6003}); break;    // another series' chapter
            default: Insert(2, 2, 3000, 9000, 4, {0x6003}); break;
        }
        // Changing the files alone is not noticed; this plays the system's message that the drive
        // has a new disc.
        DownloadGetDiscDialog()->OnDeviceChange();
    };
    EXPECT_EQ(DownloadInstallFromDisc(), 1);
    EXPECT_EQ(prompts, (std::vector<unsigned>{1, 1, 2, 2}));
    EXPECT_TRUE(Copied(0x6001));
    EXPECT_TRUE(Copied(0x6002));
    EXPECT_TRUE(Copied(0x6003));
    EXPECT_TRUE(Chapter(4));
}

TEST_F(DlmDisc, ClosingThePromptCancelsTheInstall) {
    Insert(2, 2, 3000, 9000, 4, {0x7003});
    g_user = [&] {
        // Destroying the window is what the user's close does. Nothing may have been copied and no
        // chapter recorded after it.
        if (Prompted())
            OsWindowDestroyWindow(DownloadGetDiscDialog());
    };
    EXPECT_EQ(DownloadInstallFromDisc(), 0);
    EXPECT_FALSE(Copied(0x7003));
    EXPECT_FALSE(Chapter(4));
}

TEST_F(DlmDisc, NoDiscFolderIsNothingToDo) {
    char16_t key[260];
    StrPrintf(key, 260, u"Software\\Kestrelo\\%s", ProgramGetName());
    win::HKEY k = OsRegOpenKey(win::HKEY_CURRENT_USER, key, win::KEY_ALL_ACCESS);
    OsRegDeleteValue(k, u"CD");
    OsRegCloseKey(k);
    // Without a disc folder the answer is 1, as after a finished copy, so the updater goes on to
    // its downloads.
    EXPECT_EQ(DownloadInstallFromDisc(), 1);
    EXPECT_EQ(DownloadGetDiscDialog(), nullptr);
}

namespace {
// Global because the sleep procedure that fills it is a lambda without captures.
std::vector<uint32_t> g_sleeps;
}  // namespace

TEST_F(DlmUpdater, AnArchiveThatCannotBeOpenedIsTriedTenTimesThenReported) {
    // SetUp has already opened the archive, so it is closed before its file is replaced by a
    // folder.
    DownloadShutdown();
    // A folder in the archive's place: no attempt can open it.
    std::string path = Narrow(m_archive);
    std::remove(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    g_sleeps.clear();
    g_error.clear();
    DownloadSetSleepProc([](uint32_t ms) { g_sleeps.push_back(ms); });
    DownloadSetShowErrorProc([](const char* text) { g_error = text; });
    EXPECT_EQ(DownloadArchiveOpen(true), 0);
    DownloadSetShowErrorProc(nullptr);
    // Ten attempts have nine waits between them and none after the last: 9 times 500 ms.
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>(9, 500));
    EXPECT_EQ(g_error.rfind("Unable To Open Archive File", 0), 0u) << g_error;
    EXPECT_NE(g_error.find(Narrow(m_archive)), std::string::npos) << g_error;
    // With the system's reason.
    EXPECT_NE(g_error.find(Narrow(m_archive) + ": " + std::strerror(EISDIR)), std::string::npos)
        << g_error;
    DownloadArchiveRelease();
    rmdir(path.c_str());
    // With the folder gone the archive opens again, which also gives TearDown the state that it
    // expects.
    ASSERT_EQ(DownloadArchiveOpen(true), 1);
}

TEST_F(DlmUpdater, TheInstallLocationScreenAnswersByItsLinks) {
    struct Case {
        bool uninstallOption;
        int command;  // 0: close the window
        int answer;
        bool runLink;  // the first link is there
    };
    // Links 1 to 3 answer 0 to 2 and closing the window answers 3. The last case has the uninstall
    // option, where the first link is missing but link 3 still answers 2.
    const Case cases[] = {
        {false, 1, 0, true}, {false, 2, 1, true}, {false, 3, 2, true},
        {false, 0, 3, true}, {true, 3, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << (c.uninstallOption ? " with" : " without"));
        bool sawRunLink = false;
        // Runs from DownloadSleep inside the screen's own loop, the only time at which the dialog
        // exists.
        g_user = [&] {
            DownloadDialog* d = DownloadGetSplashRun();
            ASSERT_NE(d, nullptr);
            sawRunLink = d->FindControl(1) != nullptr;
            if (c.command == 1)
                SaveDialogShot(d, "install-location.png");
            if (c.command)
                d->OnCommand(uint32_t(c.command));
            else
                OsWindowDestroyWindow(d);
        };
        EXPECT_EQ(DownloadSplashRun(u"/home/someone/Quorvane/qvgame", c.uninstallOption, false), c.answer);
        EXPECT_EQ(sawRunLink, c.runLink);
        EXPECT_EQ(DownloadGetSplashRun(), nullptr);
    }
}

TEST(DlmRepair, TheRepairWindowShowsProgressAndGoesWhenDone) {
    // Reads the bar of the repair window, where 4096 is full: 1 of 4 is 1024, and 3 of 4 is 3072.
    auto bar = [] {
        uint32_t v = 0;
        std::memcpy(&v, DownloadGetRepairScreen()->FindControl(1)->Data(), 4);
        return v;
    };
    DownloadArchiveRepairProgress(nullptr, 0, 0);  // nothing to repair: no window
    EXPECT_EQ(DownloadGetRepairScreen(), nullptr);
    DownloadArchiveRepairProgress(nullptr, 1, 4);
    ASSERT_NE(DownloadGetRepairScreen(), nullptr);
    EXPECT_EQ(bar(), 1024u);
    // Counts beyond 32 bits' product stay exact.
    DownloadArchiveRepairProgress(nullptr, 3000000000u, 4000000000u);
    EXPECT_EQ(bar(), 3072u);
    // A count equal to the total means finished and closes the window; there is no separate call
    // for it.
    DownloadArchiveRepairProgress(nullptr, 4, 4);
    EXPECT_EQ(DownloadGetRepairScreen(), nullptr);
}
