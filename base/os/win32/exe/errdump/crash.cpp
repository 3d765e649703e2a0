// Assertion and fatal-signal reports, and what happens after them.
//
// Two threads may fail at once: each builds its own report (each buffer is
// its own mapping) and appends it to the crash log; the first to be done
// waits a little for reports still being built before the process ends,
// so both reach the log. A thread that fails again while reporting (a
// fault inside the report) ends the process at once.
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/path.h"

namespace {

constexpr unsigned ERR_ACTION = 0x22;            // bit 0x02: end the process
constexpr size_t ERR_ALT_STACK_BYTES = 0x20000;  // room for the report of a stack overflow
constexpr int ERR_EXIT_WAIT_MS = 2000;          // for other reports still being built
constexpr int ERR_EXIT_SETTLE_MS = 200;         // for a report about to start

const int s_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<ErrReportDialogProc> s_dialog{nullptr};
std::atomic<bool> s_installed{false};  // the handlers are in place
std::atomic<int> s_building{0};        // reports being built now
std::atomic<bool> s_failing{false};    // a report has begun: the process is ending
thread_local bool t_reporting;         // this thread is writing a report
thread_local void* t_altStack;         // this thread's signal stack, if it made one

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        default: return "";
    }
}

unsigned ThreadId() {
    return unsigned(syscall(SYS_gettid));
}

// The program's file base name, for the dialog's caption and the mail.
void ProgramBaseName(char* out, size_t chars) {
    char16_t path[MAX_PATH];
    GetProgramPath(path, MAX_PATH);
    char host[OS_HOST_PATH_BYTES];
    if (!OsHostPath(host, path, sizeof host))
        std::strcpy(host, "quorvane");  // a path of MAX_PATH characters always fits
    const char* slash = std::strrchr(host, '/');
    const char* name = slash ? slash + 1 : host;
    size_t n = std::strlen(name) < chars - 1 ? std::strlen(name) : chars - 1;
    std::memcpy(out, name, n);
    out[n] = 0;
}

// Gives reports that other threads are building a moment to reach the log.
// Another thread that failed at the same moment may not have begun its
// report yet when this one is done: a short settle lets it begin, so both
// reach the log, and then every report under way is waited for.
void WaitForOtherReports() {
    for (int i = 0; i < ERR_EXIT_WAIT_MS && (i < ERR_EXIT_SETTLE_MS || s_building.load() > 0);
         ++i) {
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

void ReportStart() {
    if (t_reporting) {
        // Failing inside our own report: nothing more can be trusted.
        static const char text[] = "Fault while writing the crash report\n";
        ssize_t n = write(2, text, sizeof text - 1);
        (void)n;
        _exit(1);
    }
    t_reporting = true;
    s_failing.store(true);
    s_building.fetch_add(1);
}

void CrashHandler(int sig, siginfo_t* info, void* context) {
    ReportStart();
    auto* uc = static_cast<ucontext_t*>(context);
    if (ErrReport* report = ErrReportCreate()) {
        ErrReportAppend(report, "*--> %s <--*\r\n", "Crash");
        ErrReportAppend(report, "%s: %08x %s\r\n", "Exception", unsigned(sig), SignalName(sig));
        if (sig == SIGSEGV || sig == SIGBUS) {
            bool written = false;
#if defined(__x86_64__)
            written = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;  // page-fault error code
#endif
            ErrReportAppend(report, "Memory at address %p could not be %s\r\n", info->si_addr,
                            written ? "written" : "read");
        }
        ErrReportAppendSystem(report);
        // A stack overflow leaves no room to look around the registers.
        bool overflow = false;
#if defined(__x86_64__)
        overflow = sig == SIGSEGV &&
                   uint64_t(uc->uc_mcontext.gregs[REG_RSP]) - uint64_t(uintptr_t(info->si_addr)) +
                           4096 <= 8192;
#endif
        ErrReportAppendThread(report, "", ThreadId(), uc, !overflow, true);
        ErrReportAppendLogs(report);
        ErrReportAppendSections(report);
        ErrReportFinish(report, "Exception", __FILE__, __LINE__);
        ErrReportRelease(report);
    }
    s_building.fetch_sub(1);
    WaitForOtherReports();
    // The default action ends the process, with a core file where the
    // system writes them. A fault re-raises itself when the handler returns.
    signal(sig, SIG_DFL);
    // A trap has already stepped over its instruction: it would not come
    // again by itself.
    if (info->si_code <= 0 || sig == SIGABRT || sig == SIGTRAP)
        raise(sig);
}

// A break instruction left in the code is stepped over; one that stands
// for a break routine or filler is reported like a fault.
void TrapHandler(int sig, siginfo_t* info, void* context) {
    if (ErrFilterBreakpoint(sig, info, context) < 0)
        return;
    CrashHandler(sig, info, context);
}

}  // namespace

void ErrCrashThreadInit() {
    if (t_altStack || !s_installed.load())
        return;
    // A stack that someone else gave the thread (a sanitizer) stays.
    stack_t old{};
    if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE))
        return;
    void* p = mmap(nullptr, ERR_ALT_STACK_BYTES, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return;
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = ERR_ALT_STACK_BYTES;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(p, ERR_ALT_STACK_BYTES);
        return;
    }
    t_altStack = p;
}

void ErrCrashThreadDone() {
    if (!t_altStack)
        return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(t_altStack, ERR_ALT_STACK_BYTES);
    t_altStack = nullptr;
}

int ErrFilterBreakpoint(int sig, const siginfo_t* info, const void* context) {
    // Only the break instruction itself: the kernel marks its trap so, a
    // trap sent by another process or by raise() is not one.
    if (sig != SIGTRAP || !info || (info->si_code != SI_KERNEL && info->si_code != TRAP_BRKPT))
        return 1;
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    // The trap leaves the instruction pointer after the one-byte break
    // instruction: going on needs no step over it here.
    uintptr_t at = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]) - 1;
    uint8_t bytes[2] = {};
    // Read through the kernel, so an address that cannot be read is a
    // failed read, not a second fault.
    iovec local{bytes, sizeof bytes}, remote{reinterpret_cast<void*>(at), sizeof bytes};
    bool read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(sizeof bytes);
    if (read && bytes[0] == 0xCC && (bytes[1] == 0xC3 || bytes[1] == 0xCC))
        return 1;
    return -1;
#else
    (void)context;
    return 1;
#endif
}

void ErrCrashInstall() {
    // The trace routine loads its unwinder at its first call; that must not
    // happen for the first time inside a crash.
    void* warm[1];
    backtrace(warm, 1);
    // Nor may the time zone be read for the first time there: that
    // allocates, and a crash inside the allocator would hang on its lock.
    tzset();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    ErrReportPrepareSystem();
    ErrReportPrepareLogs();
    s_installed.store(true);
    ErrCrashThreadInit();
    struct sigaction action{};
    action.sa_sigaction = CrashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : s_signals)
        sigaction(sig, &action, nullptr);
    action.sa_sigaction = TrapHandler;
    sigaction(SIGTRAP, &action, nullptr);
    ErrSetProductionAssertHandler(ErrAssertReport);
}

bool ErrIsReporting() {
    return s_failing.load();
}

void ErrSetReportDialog(ErrReportDialogProc proc) {
    s_dialog.store(proc);
}

unsigned ErrReportFinish(ErrReport* report, const char* title, const char* file, int line) {
    ErrReportWriteLog(report);
    if (ErrReportDialogProc dialog = s_dialog.load()) {
        char base[256];
        ProgramBaseName(base, sizeof base);
        dialog(base, title, file, line, ERR_REPORT_TEXT_BYTES, report->text);
    }
    return ERR_ACTION;
}

void ErrAssertReport(const char* expression, const char* file, int line) {
    ReportStart();
    // The failure also goes to standard error, where a developer running
    // the program looks first.
    std::fprintf(stderr, "Assertion failed: %s\nFile: %s\nLine: %d\n", expression, file, line);
    std::fflush(stderr);
    if (ErrReport* report = ErrReportCreate()) {
        ucontext_t context;
        getcontext(&context);
        ErrReportAppend(report, "*--> %s <--*\r\n", "Crash");
        ErrReportAppend(report, "%s: %s\r\n%s(%d)\r\n", "Assertion", expression, file, line);
        ErrReportAppendSystem(report);
        ErrReportAppendThread(report, "", ThreadId(), &context, true, true);
        ErrReportAppendLogs(report);
        ErrReportAppendSections(report);
        ErrReportFinish(report, "Assertion", file, line);
        ErrReportRelease(report);
    }
    s_building.fetch_sub(1);
    WaitForOtherReports();
    std::_Exit(1);
}
