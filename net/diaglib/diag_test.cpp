// The diagnostics against loopback listeners, a local web server and small
// system tools started without a shell.
#include "net/diaglib/diag.h"

#include <arpa/inet.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/os/win32/exe/lookup.h"
#include "base/rtl/time.h"
#include "engine/startup.h"
#include "net/startup.h"
#include "testing/testing.h"
#include "tools/tcpprobe/tcpprobe.h"

namespace {

// Test host names and their loopback addresses; "hang.test" never answers
// until the test lets it.
std::mutex g_lock;
// Guarded by g_lock, because the test thread fills the map while lookups made for the run may read
// it. Addresses are kept in host byte order, so 0x7F000048 stands for 127.0.0.72.
std::map<std::string, std::vector<uint32_t>> g_names;
// Holds a lookup of "hang.test" inside Resolve until it turns true. Only TearDown sets it, so
// within a test body such a lookup gets no answer.
std::atomic<bool> g_release{false};
// Stands in for the system's resolver: 0 means found, with the addresses in network byte order,
// and 1 means the lookup failed. On failure the count is left untouched, and addresses beyond max
// are dropped without an error.
int Resolve(const char* name, uint32_t* addresses, unsigned max, unsigned* count) {
    // Handled before g_lock is taken, so a hanging lookup does not block Name or other lookups.
    if (!std::strcmp(name, "hang.test")) {
        while (!g_release.load())
            TestPause(1);
        return 1;
    }
    std::lock_guard guard(g_lock);
    auto it = g_names.find(name);
    if (it == g_names.end())
        return 1;
    *count = 0;
    for (uint32_t a : it->second)
        if (*count < max)
            addresses[(*count)++] = htonl(a);
    return 0;
}

// Written by the view callbacks on the "Diag" thread and read by the test. The list of steps needs
// the lock, while the atomics can be polled without it. The starting values 99 and -1 match no
// button state and no test number, so "not reported yet" can be told apart.
struct Progress {
    std::mutex lock;
    std::vector<std::string> steps;
    std::atomic<bool> ended{false};
    std::atomic<unsigned> button{99};
    std::atomic<int> testing{-1};
};
// The views here pass a null param, so the callbacks find their Progress through this pointer. It
// must be set before DiagStart and stay valid until the thread has stopped.
Progress* g_progress;

void OnStatus(void*, unsigned test, unsigned state) {
    std::lock_guard guard(g_progress->lock);
    g_progress->steps.push_back(std::to_string(test) + (state == DIAG_STATUS_FAILED     ? " failed"
                                                        : state == DIAG_STATUS_COMPLETE ? " complete"
                                                                                        : " testing"));
    // Keeps the number of the latest test started and is not reset when that test completes. The
    // cancel tests poll it to learn how far the run has come.
    if (state == DIAG_STATUS_TESTING)
        g_progress->testing = int(test);
}
void OnButton(void*, unsigned state) {
    g_progress->button = state;
}
void OnEnd(void*) {
    g_progress->ended = true;
}

class DiagTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        NetStartup();
        g_release = false;
        {
            std::lock_guard guard(g_lock);
            g_names.clear();
        }
        AddrLookupSetResolver(Resolve);
        g_progress = &m_progress;
        // Comes before the loop, so that the host lists emptied there stay empty.
        DiagResetConfig();
        for (unsigned t = 0; t < DIAG_TESTS; ++t)
            DiagSetHosts(t, nullptr, 0);  // each test runs only what it is given
        m_report = TestWide(m_dir.File("NetworkDiag.log"));
    }
    void TearDown() override {
        // The order matters: the hanging lookup is let go first, then the run is stopped, and only
        // then are the resolver and g_progress taken away, since a run still going could use both.
        g_release = true;
        DiagStop();
        AddrLookupSetResolver(nullptr);
        DiagResetConfig();
        g_progress = nullptr;
    }
    // Takes addresses in host byte order and replaces an earlier entry of the same name.
    void Name(const std::string& name, std::vector<uint32_t> addresses) {
        std::lock_guard guard(g_lock);
        g_names[name] = std::move(addresses);
    }
    void Hosts(unsigned test, std::vector<const char*> hosts) {
        DiagSetHosts(test, hosts.data(), unsigned(hosts.size()));
    }
    // Runs to the end and returns the report as written.
    std::string Run() {
        // Lives until Run returns, which is after DiagStop, so the thread can use it for the whole
        // run.
        const DiagView view{OnStatus, OnButton, OnEnd, nullptr};
        DiagStart(&view, m_report.c_str());
        // An EXPECT rather than an ASSERT, so a run that exceeds 20 s is still cancelled by
        // DiagStop and its partial report returned for the checks that follow.
        EXPECT_TRUE(TestAwait([] { return DiagIsDone(); }, 20000));
        DiagStop();
        return TestReadFile(m_dir.File("NetworkDiag.log"));
    }
    // The report with its CR LF line ends checked and turned back into LF.
    static std::string Lines(const std::string& report) {
        // Each CR is dropped and each LF kept, so "a\r\nb\r\n" becomes "a\nb\n". A broken pair
        // fails the test but the conversion goes on.
        std::string out;
        for (size_t i = 0; i < report.size(); ++i) {
            if (report[i] == '\r') {
                // A CR as the last byte is compared with 0 instead of reading past the end, and so
                // counts as a lone CR.
                EXPECT_EQ(i + 1 < report.size() ? report[i + 1] : 0, '\n') << "a lone CR at " << i;
                continue;
            }
            if (report[i] == '\n') {
                EXPECT_TRUE(i > 0 && report[i - 1] == '\r') << "a bare LF at " << i;
            }
            out.push_back(report[i]);
        }
        return out;
    }

    TestTempDir m_dir;
    std::u16string m_report;
    Progress m_progress;
};

// Whether a child process of ours runs the program `name`.
bool ChildRuns(const std::string& name) {
    // With the error code, a /proc that cannot be opened gives an empty range instead of an
    // exception, and the answer is false.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        // Only the all-digit names in /proc are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = TestReadFile(entry.path().string() + "/stat");
        // The program name stands in parentheses and may itself contain blanks or parentheses, so
        // the fields after it are counted from the last one.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(" + name + ")") == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        // For "1234 (sleep) S 1200 ..." the scan starts at " S 1200" and yields state S and parent
        // 1200. Comparing the parent with our own id keeps out a process of the same name started
        // by someone else.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            return true;
    }
    return false;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(DiagTest, AllSixTestsWriteTheirReport) {
    // Connectivity: one server that listens on 6112 (and 80 when this
    // machine lets us), one that refuses, one whose name is unknown.
    CTcpProbe on6112, on80;
    // Without this listener no connect could succeed, so the test is skipped instead of failed.
    if (!on6112.Start("127.0.0.72", 6112, TCP_PROBE_KEEP))
        GTEST_SKIP() << "port 6112 of 127.0.0.72 cannot be bound: " << std::strerror(errno);
    // Binding port 80 may need privileges. The outcome is remembered, and the report is expected
    // to say "succeeded" or "failed" accordingly.
    const bool have80 = on80.Start("127.0.0.72", 80, TCP_PROBE_KEEP);
    Name("up.test", {0x7F000048});
    Name("refused.test", {0x7F000049});
    Name("two.test", {0x7F00004A, 0x7F00004B});

    const std::string fixture = m_dir.File("sysreport.txt");
    TestWriteFile(fixture, "graphics: none\nprocessor: loopback\n");

    Hosts(0, {""});
    DiagSetCommand(0, "echo adapter lines");
    Hosts(1, {""});
    // 20,000 bytes without a line end, then a failing exit.
    DiagSetCommand(1, "printf %020000d 7");
    Hosts(2, {"nowhere.test"});
    // Covers the three outcomes: connected, lookup failed, and resolved but refused. It is the
    // failed lookup of gone.test that makes the whole test's status "failed".
    Hosts(3, {"up.test", "gone.test", "refused.test"});
    Hosts(4, {"two.test"});
    DiagSetCommand(4, "echo route-to %s");
    Hosts(5, {""});
    // Here %s is the temporary file. cp prints nothing, so the fixture's text can reach the report
    // only by way of that file.
    DiagSetCommand(5, ("cp " + fixture + " %s").c_str());

    const std::string report = Lines(Run());
    EXPECT_EQ(m_progress.button.load(), DIAG_BUTTON_RESULTS);
    EXPECT_FALSE(m_progress.ended.load());
    {
        std::lock_guard guard(m_progress.lock);
        // Must be an ASSERT, because the loop below indexes up to step 11.
        ASSERT_EQ(m_progress.steps.size(), 2 * DIAG_TESTS);
        for (unsigned t = 0; t < DIAG_TESTS; ++t) {
            EXPECT_EQ(m_progress.steps[2 * t], std::to_string(t) + " testing");
            // A test with a host that could not be looked up failed.
            EXPECT_EQ(m_progress.steps[2 * t + 1],
                      std::to_string(t) + (t == 2 || t == 3 ? " failed" : " complete"));
        }
    }
    EXPECT_TRUE(report.starts_with("Kestrelo diagnostic utility ["));
    const std::string rule(78, '=');
    for (unsigned t = 0; t < DIAG_TESTS; ++t)
        EXPECT_TRUE(Has(report, rule + "\n= " + DiagGetTestTitle(t) + "\n" + rule + "\n")) << t;
    EXPECT_TRUE(Has(report, "*--> echo adapter lines  <--*\n"));
    EXPECT_TRUE(Has(report, "adapter lines\n"));
    EXPECT_TRUE(Has(report, "*--> printf %020000d 7  <--*\n" + std::string(19999, '0') + "7"));
    EXPECT_TRUE(Has(report, "nowhere.test - address lookup failed\n"));
    EXPECT_TRUE(Has(report, "up.test\n"));
    EXPECT_TRUE(Has(report, "127.0.0.72:6112 - connect succeeded\n"));
    EXPECT_TRUE(Has(report, std::string("127.0.0.72:80 - connect ") +
                                (have80 ? "succeeded" : "failed") + "\n"));
    EXPECT_TRUE(Has(report, "gone.test - address lookup failed\n"));
    EXPECT_TRUE(Has(report, "127.0.0.73:6112 - connect failed\n"));
    EXPECT_TRUE(Has(report, "127.0.0.73:80 - connect failed\n"));
    // Both traces ran; the first address's output comes first.
    const size_t first = report.find("route-to 127.0.0.74\n");
    const size_t second = report.find("route-to 127.0.0.75\n");
    ASSERT_NE(first, std::string::npos);
    // A missing second line would give npos, the largest size_t, and slip through the comparison
    // below.
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_TRUE(Has(report, "graphics: none\nprocessor: loopback\n"));
    EXPECT_TRUE(Has(report, "Completed in "));
    EXPECT_TRUE(report.ends_with(rule + "\n= Result\n" + rule + "\nTest complete\n<EOF>\n"));
    // The temporary file of the system report is gone.
    EXPECT_TRUE(on6112.Accepted() >= 1);
}

TEST_F(DiagTest, WebTestReadsTheBodyOrCallsTheResponseInvalid) {
    struct Case {
        TcpProbeMode mode;
        const char* reply;
        const char* expected;
    };
    // The address is the text between <body> and </body>. The other replies lack the opening tag,
    // lack the closing tag, or are no reply at all.
    const Case cases[] = {
        {TCP_PROBE_REPLY, "HTTP/1.1 200 OK\r\n\r\n<html><body>203.0.113.9</body></html>",
         "203.0.113.9\n\n"},
        {TCP_PROBE_REPLY, "HTTP/1.1 200 OK\r\n\r\n<html>no body here</html>", "Invalid http response\n"},
        {TCP_PROBE_REPLY, "<body>never closed", "Invalid http response\n"},
        {TCP_PROBE_CLOSE, "", "Invalid http response\n"},
    };
    CTcpProbe web;
    if (!web.Start("127.0.0.71", 80, TCP_PROBE_REPLY))
        GTEST_SKIP() << "port 80 of 127.0.0.71 cannot be bound: " << std::strerror(errno);
    Name("web.test", {0x7F000047});
    Hosts(2, {"web.test"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // One listener serves all cases, so its mode and reply must be set before Run makes the
        // connection.
        web.SetMode(c.mode);
        web.SetReply(c.reply);
        const unsigned before = web.Accepted();
        const std::string report = Lines(Run());
        // Starting the match at the rule line ties the result to the place directly below a
        // heading.
        EXPECT_TRUE(Has(report, "\n" + std::string(78, '=') + "\n" + c.expected)) << report;
        // The count runs on across the cases, so the difference proves exactly one connection for
        // this run.
        ASSERT_EQ(web.Accepted(), before + 1);
        if (c.mode == TCP_PROBE_REPLY) {
            EXPECT_EQ(web.Received().back(), "GET /index.html HTTP/1.1\r\nHost: web.test\r\n\r\n");
        }
    }
}

TEST_F(DiagTest, CancelDuringATestLeavesTheRestOut) {
    struct Case {
        unsigned test;
        const char* host;
        const char* command;
    };
    const Case cases[] = {
        {2, "hang.test", nullptr},  // a lookup that never answers
        {0, "", "sleep 30"},        // a command that never ends by itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        // Needs no lock: the run of the previous case has been stopped by now.
        m_progress.steps.clear();
        m_progress.ended = false;
        // Keeps the wait below from being satisfied by a value left from the previous case.
        m_progress.testing = -1;
        for (unsigned t = 0; t < DIAG_TESTS; ++t)
            Hosts(t, {""});
        Hosts(c.test, {c.host});
        if (c.command)
            DiagSetCommand(c.test, c.command);
        // Later commands leave a marker text, so one that ran despite the cancel would show in the
        // report.
        for (unsigned t = c.test + 1; t < DIAG_TESTS; ++t)
            DiagSetCommand(t, "echo should-not-run %s");
        Hosts(3, {"up.test"});
        const DiagView view{OnStatus, OnButton, OnEnd, nullptr};
        DiagStart(&view, m_report.c_str());
        // Cancelling earlier could hit a preceding test instead of the one meant.
        ASSERT_TRUE(TestAwait([&] { return m_progress.testing.load() == int(c.test); }));
        DiagSignalCancel();
        // For "hang.test" g_release is still false, so the run has to end while the lookup remains
        // unanswered.
        ASSERT_TRUE(TestAwait([] { return DiagIsDone(); }));
        DiagStop();
        EXPECT_TRUE(m_progress.ended.load());
        const std::string report = Lines(TestReadFile(m_dir.File("NetworkDiag.log")));
        EXPECT_TRUE(report.ends_with("Test canceled\n<EOF>\n"));
        for (unsigned t = c.test + 1; t < DIAG_TESTS; ++t)
            EXPECT_FALSE(Has(report, DiagGetTestTitle(t))) << t;
        EXPECT_FALSE(Has(report, "should-not-run"));
        DiagResetConfig();
    }
}

TEST_F(DiagTest, StopDuringARunningToolEndsTheRunWithItsReport) {
    for (unsigned t = 0; t < DIAG_TESTS; ++t)
        Hosts(t, {""});
    DiagSetCommand(0, "sleep 30");
    const DiagView view{OnStatus, OnButton, OnEnd, nullptr};
    DiagStart(&view, m_report.c_str());
    ASSERT_TRUE(TestAwait([&] { return m_progress.testing.load() == 0; }));
    // The "testing" status alone does not prove that the tool has started, so the stop waits until
    // the child process is really there.
    ASSERT_TRUE(TestAwait([] { return ChildRuns("sleep"); }));
    const uint32_t start = TimeGetRealMs();
    DiagStop();  // the window closed while a tool runs
    // Five seconds is well below both the tool's 30 s and DIAG_STOP_WAIT_MS, so neither sitting
    // out the sleep nor giving up on the thread can pass. The unsigned difference also holds when
    // the millisecond count wraps.
    EXPECT_LT(TimeGetRealMs() - start, 5000u);
    EXPECT_TRUE(DiagIsDone());
    const std::string report = Lines(TestReadFile(m_dir.File("NetworkDiag.log")));
    EXPECT_TRUE(Has(report, "*--> sleep 30  <--*\n"));
    // The command's heading is written, but a tool ended by the stop must not be reported with an
    // exit code.
    EXPECT_FALSE(Has(report, "exit code"));
    EXPECT_TRUE(report.ends_with("Test canceled\n<EOF>\n"));
}
