// Crash reports of real failures, each in a fresh process (qv-testchild),
// and the report builder's bounds in-process.
#include "base/os/win32/exe/errdump/report.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/path.h"
#include "base/rtl/log.h"
#include "platform/winsys/xvfbtest.h"
#include "testing/testing.h"

namespace {

struct ChildResult {
    int status = 0;
    std::string out;  // standard output and error together
    std::string log;  // the crash log it left
};

ChildResult RunChild(const std::string& mode, const TestTempDir& dir,
                     const std::string& display = "") {
    ChildResult result;
    // The sanitizer leaves the fatal signals to the program's own handler,
    // and the children leave no core files. The report of a fatal signal is
    // best effort in a process that is already broken (its trace looks up
    // symbols through the loader), so ThreadSanitizer's check for calls that
    // are unsafe in a signal handler is off in the children.
    // With a display, libX11 (not built for the checker) takes and gives
    // back its own locks on two threads as the connection breaks, which
    // ThreadSanitizer reports as a lock fault of ours; it is not checked
    // in that child.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    result.status = TestRunChild(
        {mode, dir.Path()}, &result.out,
        {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
         "handle_abort=0:allow_user_segv_handler=1:disable_coredump=1:detect_leaks=0",
         std::string("TSAN_OPTIONS=") + (tsan && *tsan ? std::string(tsan) + ":" : "") +
             "report_signal_unsafe=0" + (display.empty() ? "" : ":report_mutex_bugs=0"),
         "DISPLAY=" + display});
    result.log = TestReadFile(dir.File(ERR_CRASH_LOG_NAME));
    return result;
}

// The crash report's log reader lives as long as the process; each test
// that opens it closes it again, so later tests see the log as it was.
class OsCrashReport : public testing::Test {
protected:
    void TearDown() override { ErrReportTestReset(); }
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The sections every assertion and exception report has, in order.
void ExpectFullReport(const std::string& log) {
    const char* sections[] = {"*--> Crash <--*",  "App: Qv.exe",        "*--> System <--*",
                              "Thread 0x",        "*--> Code <--*",     "*--> Trace <--*",
                              "*--> Stack <--*",  "*--> Error Logs <--*", "*--> Game Context <--*"};
    size_t at = 0;
    for (const char* s : sections) {
        size_t found = log.find(s, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << s << "\n" << log;
        if (found != std::string::npos)
            at = found;
    }
    EXPECT_NE(log.find("rip="), std::string::npos);
    EXPECT_NE(log.find("\r\ncontext line\r\n"), std::string::npos);
    // A message repeated five times is printed once.
    EXPECT_EQ(Count(log, "(2) disk full\r\n"), 1u);
    EXPECT_EQ(Count(log, "(1) a warning\r\n"), 1u);
    // Every line ends in a carriage return and a line feed.
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\n') {
            ASSERT_TRUE(i > 0 && log[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
}

}  // namespace

TEST_F(OsCrashReport, AssertionWritesTheReportAndEndsWithStatusOne) {
    TestTempDir dir;
    ChildResult r = RunChild("assert", dir);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_NE(r.log.find("Assertion: argc == 99\r\ntesting/child/main.cpp("), std::string::npos)
        << r.log;
    ExpectFullReport(r.log);
    // The trace names the functions it passes through.
    EXPECT_NE(r.log.find("ErrAssertReport"), std::string::npos);
    EXPECT_NE(r.out.find("Assertion failed: argc == 99"), std::string::npos) << r.out;
}

TEST_F(OsCrashReport, FatalSignalsAreReportedThenEndTheProcessBySignal) {
    struct Case { const char* mode; int signal; const char* line; };
    const Case cases[] = {
        {"null-write", SIGSEGV, "Memory at address 0x10 could not be written"},
        {"null-read", SIGSEGV, "Memory at address 0x10 could not be read"},
        {"abort", SIGABRT, "Exception: 00000006 SIGABRT"},
        {"overflow", SIGSEGV, "Exception: 0000000b SIGSEGV"},
        {"int3-filler", SIGTRAP, "Exception: 00000005 SIGTRAP"},
    };
    for (const Case& c : cases) {
        TestTempDir dir;
        ChildResult r = RunChild(c.mode, dir);
        ASSERT_TRUE(WIFSIGNALED(r.status)) << c.mode << "\n" << r.out;
        EXPECT_EQ(WTERMSIG(r.status), c.signal) << c.mode;
        EXPECT_NE(r.log.find(c.line), std::string::npos) << c.mode << "\n" << r.log;
        ExpectFullReport(r.log);
        if (std::string(c.mode) == "overflow") {
            // No room to look around the registers of an overflowed stack.
            EXPECT_EQ(r.log.find("rax-32"), std::string::npos);
        }
    }
}

// A break instruction left in the code is stepped over without a report.
TEST_F(OsCrashReport, ABreakInstructionIsSteppedOverWithoutAReport) {
    TestTempDir dir;
    ChildResult r = RunChild("int3", dir);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_NE(r.out.find("went on"), std::string::npos) << r.out;
    EXPECT_EQ(r.log.find("Crash"), std::string::npos) << r.log;
}

// The display going away under the crash dialog ends the process: nobody
// can answer the dialog any more, and the report is in the log already.
TEST_F(OsCrashReport, TheDisplayGoingAwayUnderTheDialogEndsTheProcess) {
    wintest::XvfbServer x;
    std::string error;
    ASSERT_TRUE(x.Start(&error, 800, 600)) << error;
    TestTempDir dir;
    ChildResult r;
    std::thread child([&] { r = RunChild("assert-on-display", dir, x.Name()); });
    // The dialog is up once a window of the child is mapped.
    bool shown = TestAwait([&] {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        XQueryTree(x.Peer(), DefaultRootWindow(x.Peer()), &root, &parent, &children, &count);
        bool mapped = false;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            mapped = mapped || (XGetWindowAttributes(x.Peer(), children[i], &a) &&
                                a.map_state == IsViewable);
        }
        if (children)
            XFree(children);
        return mapped;
    }, 60000);
    EXPECT_TRUE(shown);
    x.Kill();
    child.join();
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.out;
    EXPECT_NE(r.log.find("Assertion: argc == 98"), std::string::npos) << r.log;
}

// Ctrl+C while the crash dialog waits ends the program at once (the report
// is in the log already), not after the dialog.
TEST_F(OsCrashReport, CtrlCUnderTheCrashDialogEndsTheProgramAtOnce) {
    wintest::XvfbServer x;
    std::string error;
    ASSERT_TRUE(x.Start(&error, 800, 600)) << error;
    TestTempDir dir;
    ChildResult r;
    std::thread child([&] { r = RunChild("program-assert-on-display", dir, x.Name()); });
    bool shown = TestAwait([&] {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        XQueryTree(x.Peer(), DefaultRootWindow(x.Peer()), &root, &parent, &children, &count);
        bool mapped = false;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            mapped = mapped || (XGetWindowAttributes(x.Peer(), children[i], &a) &&
                                a.map_state == IsViewable);
        }
        if (children)
            XFree(children);
        return mapped;
    }, 60000);
    EXPECT_TRUE(shown);
    // The child's process id is on its window (_NET_WM_PID).
    pid_t pid = -1;
    {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        XQueryTree(x.Peer(), DefaultRootWindow(x.Peer()), &root, &parent, &children, &count);
        Atom wmPid = XInternAtom(x.Peer(), "_NET_WM_PID", False);
        for (unsigned i = 0; i < count && pid < 0; ++i) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(x.Peer(), children[i], wmPid, 0, 1, False, AnyPropertyType,
                                   &type, &format, &items, &after, &data) == Success &&
                data && items == 1)
                pid = pid_t(*reinterpret_cast<long*>(data));
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
    }
    ASSERT_GT(pid, 0);
    kill(pid, SIGINT);
    child.join();
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 128 + SIGINT) << r.out;
    EXPECT_NE(r.log.find("Assertion: !\"shown on the display\""), std::string::npos) << r.log;
}

TEST_F(OsCrashReport, TwoAssertionsAtOnceBothReachTheLog) {
    TestTempDir dir;
    ChildResult r = RunChild("two-asserts", dir);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(Count(r.log, "*--> Crash <--*"), 2u) << r.log;
    EXPECT_NE(r.log.find("Assertion: first thread"), std::string::npos);
    EXPECT_NE(r.log.find("Assertion: second thread"), std::string::npos);
}

TEST_F(OsCrashReport, DeadlockCheckWritesTheThreadsAndTheProgramGoesOn) {
    TestTempDir dir;
    ChildResult r = RunChild("deadlock", dir);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_NE(r.out.find("went on"), std::string::npos);
    EXPECT_NE(r.log.find("*--> Crash <--*\r\nCheck Deadlock\r\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("*--> System <--*"), std::string::npos);
    EXPECT_NE(r.log.find("StuckThreadThread 0x"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("*--> Error Logs <--*"), std::string::npos);
}

TEST_F(OsCrashReport, AppendsAreBoundedAndLinesEndInCarriageReturns) {
    ErrReport* report = ErrReportCreate();
    ASSERT_TRUE(report);
    ErrReportAppend(report, "a\nb\r\n%s", "\nc");
    EXPECT_STREQ(report->text, "a b\r\n c");
    const uint8_t raw[] = {'x', 0, 200, '~', 127};
    ErrReportAppendPrintable(report, raw, sizeof raw);
    EXPECT_STREQ(report->text, "a b\r\n cx..~.");

    // Formatted appends stop one byte short of the end; raw copies that do
    // not fit are dropped whole.
    std::string big(ERR_REPORT_TEXT_BYTES, 'y');
    ErrReportAppend(report, "%s", big.c_str());
    EXPECT_EQ(report->used, ERR_REPORT_TEXT_BYTES - 1);
    ErrReportAppendPrintable(report, raw, 1);
    EXPECT_EQ(report->used, ERR_REPORT_TEXT_BYTES - 1);
    ErrReportAppend(report, "more");
    EXPECT_EQ(report->used, ERR_REPORT_TEXT_BYTES - 1);
    EXPECT_EQ(report->text[ERR_REPORT_TEXT_BYTES - 1], 0);
    ErrReportRelease(report);
}

TEST_F(OsCrashReport, SectionsFillTheRoomLeftExactly) {
    std::string body(1000, 's');
    ErrReportSection("Open files", body.c_str());
    ErrReport* report = ErrReportCreate();
    ASSERT_TRUE(report);
    std::string fill(ERR_REPORT_TEXT_BYTES - 500, 'f');
    ErrReportAppend(report, "%s", fill.c_str());
    ErrReportAppendSections(report);
    EXPECT_EQ(report->used, ERR_REPORT_TEXT_BYTES);
    EXPECT_EQ(report->terminator, 0);
    ErrReportRelease(report);
}

TEST_F(OsCrashReport, ErrorLogPartDropsRepeatsOfTheLastFour) {
    ErrReportPrepareLogs();
    LogQueueNode* keep = LogQueueOpen(0);
    for (const char* m : {"r-one", "r-one", "r-two", "", "r-three", "r-four", "r-five", "r-one",
                          "r-five"})
        LogMsg(2, "%s", m);
    ErrReport* report = ErrReportCreate();
    ASSERT_TRUE(report);
    ErrReportAppendLogs(report);
    std::string text = report->text;
    // "r-one" comes back after four others pushed it out of the ring;
    // "r-five" is still among the last four printed.
    EXPECT_EQ(Count(text, "(2) r-one\r\n"), 2u) << text;
    EXPECT_EQ(Count(text, "(2) r-five\r\n"), 1u) << text;
    EXPECT_EQ(Count(text, "(2) \r\n"), 0u);
    ErrReportRelease(report);
    LogQueueClose(keep);
}

// The sanitizers' allocation hooks (every test build has one of them).
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));

namespace {

// Allocations made on the counting thread, seen by the sanitizer's hooks.
thread_local bool t_counting;
std::atomic<int> s_allocations{0};
void CountMalloc(const volatile void*, size_t) {
    if (t_counting)
        ++s_allocations;
}
void CountFree(const volatile void*) {
    if (t_counting)
        ++s_allocations;
}

struct HeldLog {
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    static void Hold(void* arg, int, const char16_t*) {
        auto* held = static_cast<HeldLog*>(arg);
        held->holding = true;
        while (!held->release)
            TestPause(1);
    }
};

}  // namespace

// The error-log part reads a reader opened at install: it allocates and
// frees nothing on the failing thread, and a log lock that another thread
// holds makes it say so instead of waiting.
TEST_F(OsCrashReport, TheErrorLogPartAllocatesNothingAndNeverWaitsLong) {
    ErrReportPrepareLogs();
    LogMsg(2, "before the failure");
    ErrReport* report = ErrReportCreate();
    ASSERT_TRUE(report);
    if (!__sanitizer_install_malloc_and_free_hooks)
        GTEST_SKIP() << "no sanitizer to count allocations";
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree);
    ASSERT_TRUE(hooked);
    s_allocations = 0;
    t_counting = true;
    ErrReportAppendLogs(report);
    t_counting = false;
    EXPECT_EQ(s_allocations.load(), 0);
    EXPECT_NE(std::string(report->text).find("(2) before the failure\r\n"), std::string::npos);
    ErrReportRelease(report);

    LogQueueNode* other = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    HeldLog held;
    std::thread holder([&] { LogQueueWalk(other, 0, HeldLog::Hold, &held); });
    ASSERT_TRUE(TestAwait([&] { return held.holding.load(); }));
    report = ErrReportCreate();
    ASSERT_TRUE(report);
    ErrReportAppendLogs(report);
    EXPECT_NE(std::string(report->text).find("(the log was busy)"), std::string::npos);
    ErrReportRelease(report);
    held.release = true;
    holder.join();
    LogQueueClose(other);
}

TEST_F(OsCrashReport, SystemPartListsInterfaceAddresses) {
    ErrReport* report = ErrReportCreate();
    ASSERT_TRUE(report);
    ErrReportAppendSystem(report);
    std::string text = report->text;
    size_t at = text.find("IpAddr: ");
    ASSERT_NE(at, std::string::npos);
    std::string line = text.substr(at + 8, text.find("\r\n", at) - at - 8);
    // At least one dotted address; several are separated by single blanks.
    EXPECT_NE(line.find('.'), std::string::npos) << line;
    EXPECT_EQ(line.find("  "), std::string::npos) << line;
    EXPECT_NE(text.find("OSVersion: 6.1 (64 bit)"), std::string::npos) << text;
    ErrReportRelease(report);
}
