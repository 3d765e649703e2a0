// The diagnostics window: its rows and button through a run, cancel by the
// button, by Escape and by the close box, the results opened, and the
// window on a private X server with a screenshot to look at.
#include "net/diaglib/diagdlg.h"

#include <X11/Xlib.h>

#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/display.h"
#include "base/os/win32/exe/lookup.h"
#include "base/services/url.h"
#include "engine/startup.h"
#include "net/startup.h"
#include "platform/winsys/inject.h"
#include "platform/winsys/x11.h"
#include "platform/winsys/xvfbtest.h"
#include "testing/testing.h"

using namespace win;

namespace {

std::vector<std::vector<std::string>> g_launched;
bool RecordLaunch(const char* const* argv) {
    std::vector<std::string> args;
    for (; *argv; ++argv)
        args.push_back(*argv);
    g_launched.push_back(args);
    return true;
}

class DiagDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        NetStartup();
        WinInjectReset();
        DiagResetConfig();
        // The command tests run "true" and the network tests have no
        // hosts: every test is quick and nothing leaves the machine.
        for (unsigned t = 0; t < DIAG_TESTS; ++t) {
            static const char* const local[] = {""};
            const bool command = t == 0 || t == 1 || t == 5;
            DiagSetHosts(t, local, command ? 1 : 0);
            DiagSetCommand(t, "true");
        }
        m_report = TestWide(m_dir.File("NetworkDiag.log"));
        g_launched.clear();
        m_launcher = UrlSetLaunchProc(RecordLaunch);
    }
    void TearDown() override {
        UrlSetLaunchProc(m_launcher);
        DiagStop();
        DiagResetConfig();
        WinInjectReset();
    }
    // Pumps the window until pred holds (twenty seconds at most).
    template <class Pred>
    bool PumpUntil(CDiagDialog* dialog, Pred pred) {
        return TestAwait([&] {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE) && OsWindowPumpMessages(false)) {
            }
            dialog->Sync();
            return pred();
        });
    }
    static void ClickButton(CDiagDialog* dialog) {
        RECT r = CDiagDialog::ButtonRect();
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(dialog->Window(), &p);
        WinInjectMouseMove(p.x, p.y);
        WinInjectClick(WIN_BUTTON_LEFT);
    }
    std::string Report() { return TestReadFile(m_dir.File("NetworkDiag.log")); }

    TestTempDir m_dir;
    std::u16string m_report;
    UrlLaunchProc m_launcher = nullptr;
};

}  // namespace

TEST_F(DiagDialogTest, ACompleteRunOffersTheResultsAndTheButtonOrCloseBoxEndsIt) {
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox);
        CDiagDialog dialog(u"Quorvane", m_report.c_str());
        EXPECT_EQ(dialog.ButtonState(), unsigned(DIAG_BUTTON_CANCEL));
        ASSERT_TRUE(PumpUntil(&dialog, [&] { return dialog.ButtonState() == DIAG_BUTTON_RESULTS; }));
        for (unsigned t = 0; t < DIAG_TESTS; ++t)
            EXPECT_STREQ(dialog.StatusText(t), "Complete") << t;
        EXPECT_EQ(dialog.Result(), DIAG_DIALOG_RUNNING);
        if (closeBox)
            WinInjectClose(dialog.Window());
        else
            ClickButton(&dialog);
        ASSERT_TRUE(PumpUntil(&dialog, [&] { return dialog.Result() != DIAG_DIALOG_RUNNING; }));
        EXPECT_EQ(dialog.Result(), DIAG_DIALOG_RESULTS);
        EXPECT_EQ(dialog.Window(), nullptr);
        EXPECT_TRUE(Report().find("Test complete") != std::string::npos);
    }
}

TEST_F(DiagDialogTest, CancelWhileATestRunsClosesTheWindowByItself) {
    enum How { BUTTON, ESCAPE, CLOSE_BOX };
    for (How how : {BUTTON, ESCAPE, CLOSE_BOX}) {
        SCOPED_TRACE(how);
        DiagSetCommand(1, "sleep 30");
        CDiagDialog dialog(u"Quorvane", m_report.c_str());
        ASSERT_TRUE(PumpUntil(&dialog, [&] {
            return std::string(dialog.StatusText(1)) == "Testing...";
        }));
        EXPECT_STREQ(dialog.StatusText(0), "Complete");
        EXPECT_STREQ(dialog.StatusText(2), "");
        switch (how) {
            case BUTTON:
                ClickButton(&dialog);
                break;
            case ESCAPE:
                WinInjectKeyPress(0x01, false);
                break;
            case CLOSE_BOX:
                WinInjectClose(dialog.Window());
                break;
        }
        ASSERT_TRUE(PumpUntil(&dialog, [&] { return dialog.Result() != DIAG_DIALOG_RUNNING; }));
        EXPECT_EQ(dialog.Result(), DIAG_DIALOG_CANCELLED);
        EXPECT_EQ(dialog.Window(), nullptr);
        EXPECT_TRUE(Report().ends_with("Test canceled\r\n<EOF>\r\n"));
        EXPECT_TRUE(Report().find(DiagGetTestTitle(2)) == std::string::npos);
    }
}

TEST_F(DiagDialogTest, TheButtonReadsCancelingOnceAndIgnoresMorePresses) {
    DiagSetCommand(0, "sleep 30");
    CDiagDialog dialog(u"Quorvane", m_report.c_str());
    ASSERT_TRUE(PumpUntil(&dialog, [&] { return std::string(dialog.StatusText(0)) == "Testing..."; }));
    // Pressed twice before the run has noticed: the second press changes
    // nothing, and the window closes when the run has ended.
    dialog.Press();
    EXPECT_EQ(dialog.ButtonState(), unsigned(DIAG_BUTTON_CANCELING));
    dialog.Press();
    EXPECT_EQ(dialog.ButtonState(), unsigned(DIAG_BUTTON_CANCELING));
    EXPECT_EQ(dialog.Result(), DIAG_DIALOG_RUNNING);
    ASSERT_TRUE(PumpUntil(&dialog, [&] { return dialog.Result() == DIAG_DIALOG_CANCELLED; }));
}

// On a private X server: the whole run through DiagRunDialog, with the
// window shown and the report opened at the end.
class DiagDialogX11 : public DiagDialogTest {
protected:
    void SetUp() override {
        DiagDialogTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_server.Start(&error)) << error;
        ASSERT_TRUE(OsDisplayStartX11(m_server.Name().c_str()));
    }
    void TearDown() override {
        OsDisplayStop();
        DiagDialogTest::TearDown();
    }
    wintest::XvfbServer m_server;
};

TEST_F(DiagDialogX11, TheWindowShowsTheRunAndItsScreenshotIsKept) {
    DiagSetCommand(1, "sleep 30");
    CDiagDialog dialog(u"Quorvane \u2013 Network diagnostics", m_report.c_str());
    ASSERT_TRUE(PumpUntil(&dialog, [&] { return std::string(dialog.StatusText(1)) == "Testing..."; }));
    // Let the last paint reach the server.
    PumpUntil(&dialog, [] { return true; });
    XSync(m_server.Peer(), False);
    ASSERT_TRUE(WinX11Sync());
    const int width = dialog.Width(), height = dialog.Height();
    std::vector<uint32_t> shown =
        wintest::XGrab(m_server.Peer(), WinX11WindowOf(dialog.Window()), 0, 0, width, height);
    ASSERT_EQ(shown.size(), size_t(width) * size_t(height));
    size_t wrong = 0, ink = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t want = OsWindowGetPixel(&dialog, x, y);
            wrong += shown[size_t(y) * size_t(width) + size_t(x)] != want;
            ink += want != OS_WINDOW_FACE_COLOUR;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(ink, 1500u);  // six titles, two statuses and the button

    EXPECT_TRUE(wintest::SaveWindowShot(m_server.Peer(), dialog.Window(), width, height, 20,
                                        "diag-window.png"));
    dialog.Press();
    ASSERT_TRUE(PumpUntil(&dialog, [&] { return dialog.Result() == DIAG_DIALOG_CANCELLED; }));
}

TEST_F(DiagDialogX11, ViewResultsOpensTheReport) {
    // The player presses Escape once the run is done; the button has the
    // focus and offers the results by then.
    std::thread player([this] {
        // This run's report first: the run before it was done too.
        TestAwait([this] { return Report().find("<EOF>") != std::string::npos; });
        TestAwait([] { return DiagIsDone(); });
        WinInjectKeyPress(0x01, false);
    });
    const int result = DiagRunDialog(m_report.c_str());
    player.join();
    EXPECT_EQ(result, 1);
    ASSERT_EQ(g_launched.size(), 1u);
    EXPECT_EQ(g_launched[0], (std::vector<std::string>{"xdg-open", m_dir.File("NetworkDiag.log")}));
}

// A test whose host cannot be looked up shows "Failed"; the button's
// longest caption fits it; without a desktop opener "View results" ends in
// a result that has the caller name the file.
TEST_F(DiagDialogX11, AFailedLookupShowsFailedAndWithoutAnOpenerTheFileIsNamed) {
    UrlSetLaunchProc([](const char* const*) { return false; });
    AddrLookupSetResolver([](const char*, uint32_t*, unsigned, unsigned*) { return 1; });
    static const char* const nowhere[] = {"nowhere.test"};
    DiagSetHosts(2, nowhere, 1);
    std::thread player([this] {
        TestAwait([this] { return Report().find("<EOF>") != std::string::npos; });
        TestAwait([] { return DiagIsDone(); });
        // Time for the window to take in the end of the run and paint it.
        TestAwait([this] {
            std::vector<uint32_t> screen =
                wintest::XGrab(m_server.Peer(), DefaultRootWindow(m_server.Peer()), 0, 0, 1024, 768);
            return !screen.empty();
        });
        TestPause(100);
        std::vector<uint32_t> screen =
            wintest::XGrab(m_server.Peer(), DefaultRootWindow(m_server.Peer()), 0, 0, 1024, 768);
        const std::string png = wintest::ArtifactPath("diag-window-results.png");
        EXPECT_TRUE(wintest::WritePpm(png + ".ppm", screen, 1024, 768) &&
                    wintest::PpmToPng(png + ".ppm", png));
        WinInjectKeyPress(0x01, false);
    });
    const int result = DiagRunDialog(m_report.c_str());
    player.join();
    AddrLookupSetResolver(nullptr);
    EXPECT_EQ(result, DIAG_DIALOG_RESULTS_UNOPENED);
    EXPECT_NE(Report().find("nowhere.test - address lookup failed"), std::string::npos);
    const RECT button = CDiagDialog::ButtonRect();
    EXPECT_GE(button.right - button.left, 12 * 8 + 16);  // "View results" in the 13-pixel font
}
