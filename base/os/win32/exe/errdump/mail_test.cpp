// The crash dialog and its mail against a real SMTP server on loopback
// (tools/smtpsink.py over Debian's aiosmtpd), and the relay's first byte
// against a bare socket.
#include "base/os/win32/exe/errdump/mail.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/dialog.h"
#include "base/os/win32/exe/errdump/report.h"
#include "platform/winsys/inject.h"
#include "platform/winsys/surface.h"
#include "platform/winsys/xvfbtest.h"
#include "testing/testing.h"

extern char** environ;

namespace {

// The local SMTP server, started for one test and stopped with it.
class SmtpSink {
public:
    SmtpSink() {
        const char* root = std::getenv("QV_TESTDATA");
        std::string script = std::string(root ? root : ".") + "/tools/smtpsink.py";
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string python = "/usr/bin/python3";
        std::string dir = m_dir.Path();
        char* argv[] = {python.data(), script.data(), dir.data(), nullptr};
        if (posix_spawn(&m_pid, python.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        // "port N" once it listens; a server that never says so is bounded
        // by the poll.
        std::string said;
        char buf[64];
        while (m_pid > 0 && said.find('\n') == std::string::npos) {
            struct pollfd p = {out[0], POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            said.append(buf, size_t(n));
        }
        close(out[0]);
        if (said.rfind("port ", 0) == 0)
            m_port = std::atoi(said.c_str() + 5);
    }
    ~SmtpSink() {
        if (m_stdin >= 0)
            close(m_stdin);  // the server's signal to stop
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    int Port() const { return m_port; }
    // While held, the sink leaves a message's data unanswered.
    void Hold(bool on) {
        std::string hold = m_dir.File("hold");
        if (on)
            std::ofstream(hold).put('\n');
        else
            std::remove(hold.c_str());
    }
    std::string Message(int n) const {
        return TestReadFile(m_dir.File("message-" + std::to_string(n) + ".eml"));
    }
    std::string Envelope(int n) const {
        return TestReadFile(m_dir.File("message-" + std::to_string(n) + ".env"));
    }

private:
    TestTempDir m_dir;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};

// A report buffer as the crash report hands it to the dialog.
struct Report {
    Report(const std::string& text) : buffer(ERR_REPORT_TEXT_BYTES + 1, 0) {
        std::memcpy(buffer.data(), text.data(), text.size());
    }
    std::vector<char> buffer;
};

class OsCrashMail : public ::testing::Test {
protected:
    void SetUp() override {
        win::WinInjectReset();
        win::WinInjectSetScreenSize(1024, 768);
        s_now = 5000;
        win::WinInjectSetTickProc([] { return s_now; });
    }
    void TearDown() override {
        ErrSetMailEndpoint(nullptr);
        ErrSetMailRecipients("errors@quorvane.example");
        ErrSetReportSender(u"");
        win::WinInjectReset();
    }
    static void ClickControl(CErrReportDialog* dialog, int id) {
        win::RECT r = CErrReportDialog::ControlRect(id);
        win::POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        win::ClientToScreen(dialog->Window(), &p);
        win::WinInjectMouseMove(p.x, p.y);
        win::WinInjectClick(win::WIN_BUTTON_LEFT);
        Pump();
    }
    static void Pump() {
        win::MSG msg;
        while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_NOREMOVE))
            OsWindowPumpMessages(false);
    }
    // Pumps until the dialog has left `state`, with the clock moving on by
    // step each time so the window timer fires (by default slowly enough
    // that the wait ends well before the dialog's deadline).
    // The dialog's clock moves a little with each look, so a loaded machine
    // gets up to 30 s of real time before the 60 s send deadline is reached.
    static void PumpWhile(CErrReportDialog* dialog, ErrDialogState state, uint32_t step = 1) {
        TestAwait(
            [&] {
                s_now += step;
                Pump();
                return dialog->State() != state;
            },
            30000);
    }
    static inline uint32_t s_now;
};

}  // namespace

TEST_F(OsCrashMail, SendsTheReportAfterTheUserAgreesWithBodyIntact) {
    SmtpSink sink;
    ASSERT_GT(sink.Port(), 0);
    ErrSetMailEndpoint(("smtp://127.0.0.1:" + std::to_string(sink.Port())).c_str());
    ErrSetMailRecipients("first@quorvane.example; second@quorvane.example");
    ErrSetReportSender(u"player@mail.example");
    // A line with a single dot, bare line feeds and a line starting with a
    // dot: none may end the message early.
    Report report("*--> Crash <--*\r\nline one\n.\nafter the dot\r\n..two dots\r\n.\r\nend");
    CErrReportDialog dialog("quorvane", "Assertion", "p:\\code\\x\\file.cpp", 12, ERR_REPORT_TEXT_BYTES,
                            report.buffer.data());
    EXPECT_FALSE(dialog.IncludeReply());  // nothing leaves without the user's say

    const uint8_t SCAN_BACKSPACE = 0x0E, SCAN_ENTER = 0x1C;
    for (char16_t c : std::u16string(u"it brokee"))
        win::WinInjectChar(c);
    win::WinInjectKeyPress(SCAN_BACKSPACE, false);
    win::WinInjectKeyPress(SCAN_ENTER, false);
    for (char16_t c : std::u16string(u"agéin"))
        win::WinInjectChar(c);
    Pump();
    EXPECT_STREQ(dialog.Notes(), "it broke\nag\xc3\xa9in");
    ClickControl(&dialog, ERR_ID_INCLUDE_REPLY);
    EXPECT_TRUE(dialog.IncludeReply());
    // The sink holds the message until the sending state has been seen: a
    // local sink may otherwise answer before the click's pump is over.
    sink.Hold(true);
    ClickControl(&dialog, ERR_ID_SEND);
    EXPECT_EQ(dialog.State(), ERR_DIALOG_SENDING);
    EXPECT_FALSE(dialog.ControlVisible(ERR_ID_DONT_SEND));
    EXPECT_STREQ(dialog.ButtonText(), "Cancel send:60");
    sink.Hold(false);
    PumpWhile(&dialog, ERR_DIALOG_SENDING);
    ASSERT_EQ(dialog.State(), ERR_DIALOG_SENT);

    std::string mail = sink.Message(1);
    std::string body = mail.substr(mail.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.rfind("*--> Crash <--*\r\nline one\r\n.\r\nafter the dot\r\n..two dots\r\n.\r\nend\r\n", 0), 0u)
        << body;
    EXPECT_NE(body.find("*--> Email from <--*\r\nplayer@mail.example\r\n"), std::string::npos);
    EXPECT_NE(body.find("User notes:\r\nit broke\r\nag\xc3\xa9in\r\n"), std::string::npos) << body;
    EXPECT_NE(mail.find("Subject: Error:Assertion quorvane (file.cpp:12) (notes)\r\n"),
              std::string::npos)
        << mail;
    EXPECT_EQ(sink.Envelope(1),
              "from noreply@quorvane.example\nto first@quorvane.example\nto second@quorvane.example\n");
    // OK ends the dialog.
    ClickControl(&dialog, ERR_ID_SEND);
    EXPECT_TRUE(dialog.Ended());
}

TEST_F(OsCrashMail, OutsideTextCannotAddHeadersOrCommands) {
    SmtpSink sink;
    ASSERT_GT(sink.Port(), 0);
    std::string endpoint = "smtp://127.0.0.1:" + std::to_string(sink.Port());
    ErrSetReportSender(u"a@b.example>\r\nrcpt to:<evil@x.example");
    Report report("text\r\n.\r\nmail from:<x@y>\r\n");
    ErrMailJob* job = ErrMailStart("quorvane", endpoint.c_str(), "Title\r\nBcc: evil@x.example",
                                   "f.cpp", 1, "notes\r\n.\r\nquit", ERR_REPORT_TEXT_BYTES,
                                   report.buffer.data(), true);
    ASSERT_TRUE(job);
    uint32_t code = 99;
    ASSERT_TRUE(TestAwait([&] { return ErrMailThreadDone(job, &code); }));
    ErrMailThreadKill(job);
    EXPECT_EQ(code, 0u);
    std::string mail = sink.Message(1);
    std::string header = mail.substr(0, mail.find("\r\n\r\n"));
    EXPECT_EQ(header.find("\r\nBcc:"), std::string::npos) << header;
    EXPECT_NE(mail.find("\r\nquit"), std::string::npos);  // the notes arrived whole, as text
    EXPECT_EQ(sink.Envelope(1).find("evil"), std::string::npos) << sink.Envelope(1);
}

TEST_F(OsCrashMail, AServerThatFailsOrVanishesEndsInTheFailureState) {
    // A port where nobody listens.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    close(probe);
    ErrSetMailEndpoint(("smtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str());
    Report report("r");
    CErrReportDialog dialog("quorvane", "Exception", "e.cpp", 1, ERR_REPORT_TEXT_BYTES,
                            report.buffer.data());
    ClickControl(&dialog, ERR_ID_SEND);
    PumpWhile(&dialog, ERR_DIALOG_SENDING);
    EXPECT_EQ(dialog.State(), ERR_DIALOG_FAILED);
    // The outcome in full and a button to end with: OK in the send button's place.
    EXPECT_TRUE(dialog.ControlVisible(ERR_ID_SEND));
    EXPECT_FALSE(dialog.ControlVisible(ERR_ID_DONT_SEND));
    EXPECT_FALSE(dialog.Ended());
    win::WinSurface surface{};
    ASSERT_TRUE(win::WinSurfaceGet(dialog.Window(), &surface));
    std::vector<uint32_t> pixels;
    for (int y = 0; y < surface.height; ++y) {
        for (int x = 0; x < surface.width; ++x)
            pixels.push_back(surface.pixels[size_t(y) * size_t(surface.pitch) + size_t(x)] &
                             0xFFFFFF);
    }
    // The outcome's line holds dark text beyond the old half-width box's
    // left edge (the sentence starts at the dialog's margin).
    const win::RECT line = CErrReportDialog::ControlRect(ERR_ID_INCLUDE_REPLY);
    int dark = 0;
    for (int y = line.top; y < line.bottom; ++y) {
        for (int x = 16; x < line.left; ++x)
            dark += pixels[size_t(y) * size_t(surface.width) + size_t(x)] == 0;
    }
    EXPECT_GT(dark, 50);
    const std::string png = wintest::ArtifactPath("crash-dialog-send-failed.png");
    EXPECT_TRUE(wintest::WritePpm(png + ".ppm", pixels, surface.width, surface.height) &&
                wintest::PpmToPng(png + ".ppm", png));
    ClickControl(&dialog, ERR_ID_SEND);
    EXPECT_TRUE(dialog.Ended());
}

TEST_F(OsCrashMail, CancelStopsAHangingSendAndTheDeadlineFails) {
    // A server that accepts and never says a word.
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t len = sizeof a;
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);

    // The relay form (not port 25, no "smtp://"): its first byte is 0x08.
    ErrSetMailEndpoint(("127.0.0.1:0x" + [&] {
                           char hex[8];
                           std::snprintf(hex, sizeof hex, "%x", port);
                           return std::string(hex);
                       }())
                           .c_str());
    for (bool cancel : {true, false}) {
        Report report("r");
        CErrReportDialog dialog("quorvane", "Exception", "e.cpp", 1, ERR_REPORT_TEXT_BYTES,
                                report.buffer.data());
        ClickControl(&dialog, ERR_ID_SEND);
        int peer = accept(server, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        char first = 0;
        ASSERT_EQ(recv(peer, &first, 1, 0), 1);
        EXPECT_EQ(first, '\x08');
        if (cancel) {
            ClickControl(&dialog, ERR_ID_SEND);  // the button cancels while sending
            EXPECT_TRUE(dialog.Ended());
        } else {
            s_now += ERR_MAIL_TIMEOUT_MS - 500;
            Pump();
            EXPECT_STREQ(dialog.ButtonText(), "Cancel send:0");
            PumpWhile(&dialog, ERR_DIALOG_SENDING, 50);
            EXPECT_EQ(dialog.State(), ERR_DIALOG_FAILED);
        }
        // The mail thread has stopped: the socket it held is closed.
        char byte;
        EXPECT_EQ(recv(peer, &byte, 1, 0), 0);
        close(peer);
    }
    close(server);
}

// A relay that never answers the connect (a full accept queue drops the
// SYNs, as a black hole would): stopping the mail thread ends its connect
// at once instead of leaving it to the system's minutes of retries.
TEST_F(OsCrashMail, StoppingTheMailEndsAConnectThatNeverCompletes) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(server, 0), 0);
    socklen_t len = sizeof a;
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    // Fill the accept queue until a further connect hangs.
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 50) == 0)
            break;  // this one hangs: the queue is full
    }
    Report report("r");
    const std::string endpoint = "smtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ErrMailJob* job = ErrMailStart("quorvane", endpoint.c_str(), "Exception", "e.cpp", 1, "",
                                   ERR_REPORT_TEXT_BYTES, report.buffer.data(), false);
    ASSERT_NE(job, nullptr);
    uint32_t code = 0;
    EXPECT_FALSE(ErrMailThreadDone(job, &code));  // connecting
    TestPause(50);
    const auto start = std::chrono::steady_clock::now();
    ErrMailThreadKill(job);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 1.0);
    EXPECT_TRUE(ErrMailThreadDone(job, &code));
    EXPECT_EQ(code, 1u);
    for (int fd : fillers)
        close(fd);
    close(server);
}

TEST_F(OsCrashMail, DetailsGrowTheWindowAboutItsCentre) {
    Report report("*--> Crash <--*\r\nAssertion: x\r\n");
    CErrReportDialog dialog("quorvane", "Assertion", "f.cpp", 1, ERR_REPORT_TEXT_BYTES,
                            report.buffer.data());
    win::RECT before, after;
    win::GetWindowRect(dialog.Window(), &before);
    EXPECT_FALSE(dialog.ControlVisible(ERR_ID_DETAILS));
    ClickControl(&dialog, ERR_ID_SHOW_DETAILS);
    EXPECT_TRUE(dialog.ControlVisible(ERR_ID_DETAILS));
    EXPECT_FALSE(dialog.ControlVisible(ERR_ID_SHOW_DETAILS));
    win::GetWindowRect(dialog.Window(), &after);
    int d = (after.bottom - after.top) - (before.bottom - before.top);
    EXPECT_GT(d, 0);
    EXPECT_EQ(before.top - after.top, d / 2);
    // The report shows in the details box: some pixels in its top line are ink.
    win::RECT r = CErrReportDialog::ControlRect(ERR_ID_DETAILS);
    int ink = 0;
    for (int y = r.top + 2; y < r.top + 14; ++y)
        for (int x = r.left + 3; x < r.left + 120; ++x)
            ink += OsWindowGetPixel(&dialog, x, y) == 0;
    EXPECT_GT(ink, 20);
    // "Don't send" ends the dialog and sends nothing.
    ClickControl(&dialog, ERR_ID_DONT_SEND);
    EXPECT_TRUE(dialog.Ended());
    EXPECT_EQ(dialog.State(), ERR_DIALOG_IDLE);
}
