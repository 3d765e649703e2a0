// The crash-report builder (see report.h). Everything here may run on a
// thread that has just failed: no heap, no lookups, memory read only after
// the system has said it is readable.
#include "base/os/win32/exe/errdump/report.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/os/win32/exe/errdump/reportpriv.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/oswindow.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"

namespace {

const char* s_texts[ERR_REPORT_TEXTS] = {
    "&Send report to Kestrelo",
    "Don't send",
    ("A serious error has occurred that prevents the program from continuing to run; however, "
     "your help can help prevent this error from occurring in the future by reporting the error "
     "to Kestrelo. Please press the send button to report this error."),
    ("Your assistance in tracking this error is greatly appreciated, and your email address will "
     "not be used for any purpose other than in relation to this error report."),
    "&Please enter any notes you think might be helpful to solving this problem.",
    "&Include email reply address",
    "Your error log has been sent to Kestrelo. Your help is appreciated!",
    "An error prevented your email from being sent to Kestrelo!",
    "Cancel send:%u",
    "Sho&w details >>",
};

CCritSection s_sectionsLock;           // serialises appends to the sections
char* s_sections;                      // ERR_SECTIONS_BYTES, mapped at the first append
std::atomic<uint32_t> s_sectionsUsed;  // published after the bytes are in place

// Whether bytes bytes at address may be read, asked of the system so a bad
// address never faults.
bool Readable(const void* address, size_t bytes, void* copy) {
    struct iovec local = {copy, bytes};
    struct iovec remote = {const_cast<void*>(address), bytes};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(bytes);
}

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The interface addresses, separated by blanks (loopback only when there is
// nothing else).
void InterfaceAddresses(char* line, size_t chars) {
    line[0] = 0;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    struct ifreq requests[32];
    struct ifconf conf;
    conf.ifc_len = sizeof requests;
    conf.ifc_req = requests;
    if (ioctl(fd, SIOCGIFCONF, &conf) == 0) {
        int count = conf.ifc_len / int(sizeof(struct ifreq));
        size_t used = 0;
        for (int pass = 0; pass < 2 && !used; ++pass) {
            for (int i = 0; i < count; ++i) {
                auto* in = reinterpret_cast<const sockaddr_in*>(&requests[i].ifr_addr);
                if (in->sin_family != AF_INET)
                    continue;
                bool loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
                if (loopback != (pass == 1))
                    continue;
                char text[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
                int n = std::snprintf(line + used, chars - used, used ? " %s" : "%s", text);
                if (n < 0 || size_t(n) >= chars - used)
                    break;
                used += size_t(n);
            }
        }
    }
    close(fd);
}

void AppendMemoryLine(ErrReport* report, const uint8_t* address) {
    uint8_t b[16];
    if (!Readable(address, 16, b))
        return;
    ErrReportAppend(report,
                    "%p  %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x ",
                    static_cast<const void*>(address), b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                    b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    ErrReportAppendPrintable(report, b, 16);
    ErrReportAppend(report, "\r\n");
}

void AppendRegisterMemory(ErrReport* report, const char* label, uint64_t value) {
    uintptr_t base = uintptr_t(value) & ~uintptr_t(3);
    for (int offset = -32; offset <= 48; offset += 16) {
        uint32_t w[4];
        const void* address = reinterpret_cast<const void*>(base + uintptr_t(intptr_t(offset)));
        if (!Readable(address, 16, w))
            continue;
        ErrReportAppend(report, "%s%+3d %p  %08x %08x %08x %08x \r\n", label, offset, address,
                        w[0], w[1], w[2], w[3]);
    }
}

void AppendFrame(ErrReport* report, const void* pc) {
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    if (dladdr(pc, &info) && info.dli_fname) {
        uintptr_t moduleOffset = uintptr_t(pc) - uintptr_t(info.dli_fbase);
        if (info.dli_sname)
            ErrReportAppend(report, "Pc:%p %s+%#lx %s+%#lx\r\n", pc, BaseName(info.dli_fname),
                            static_cast<unsigned long>(moduleOffset), info.dli_sname,
                            static_cast<unsigned long>(uintptr_t(pc) - uintptr_t(info.dli_saddr)));
        else
            ErrReportAppend(report, "Pc:%p %s+%#lx\r\n", pc, BaseName(info.dli_fname),
                            static_cast<unsigned long>(moduleOffset));
    } else {
        ErrReportAppend(report, "Pc:%p\r\n", pc);
    }
}

}  // namespace

void ErrSetText(unsigned index, const char* text) {
    if (index < ERR_REPORT_TEXTS && text)
        s_texts[index] = text;
}

const char* ErrGetText(unsigned index) {
    return index < ERR_REPORT_TEXTS ? s_texts[index] : "";
}

void ErrReportSection(const char* title, const char* text) {
    CLockGuard guard(s_sectionsLock);
    if (!s_sections) {
        void* p = mmap(nullptr, ERR_SECTIONS_BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        s_sections = static_cast<char*>(p);
    }
    uint32_t used = s_sectionsUsed.load(std::memory_order_relaxed);
    int n = std::snprintf(s_sections + used, ERR_SECTIONS_BYTES - used, "*--> %s <--*\r\n%s\r\n",
                          title ? title : "", text ? text : "");
    // A section that does not fit whole is dropped, not cut.
    if (n < 0 || uint32_t(n) >= ERR_SECTIONS_BYTES - used) {
        s_sections[used] = 0;
        return;
    }
    s_sectionsUsed.store(used + uint32_t(n), std::memory_order_release);
}

ErrReport* ErrReportCreate() {
    void* p = mmap(nullptr, sizeof(ErrReport), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    auto* report = static_cast<ErrReport*>(p);  // the system gives it zeroed
    char16_t folder[MAX_PATH];
    OsGetUserDataFolder(MAX_PATH, folder);
    char host[OS_HOST_PATH_BYTES];
    size_t n = OsHostPath(host, folder, sizeof host) ? std::strlen(host) : 0;
    // Without a folder the log goes to the current one, never to "/".
    std::snprintf(report->logPath, sizeof report->logPath, "%s%s%s", n ? host : "",
                  n && host[n - 1] != '/' ? "/" : "", ERR_CRASH_LOG_NAME);
    return report;
}

void ErrReportRelease(ErrReport* report) {
    if (report)
        munmap(report, sizeof(ErrReport));
}

void ErrReportAppend(ErrReport* report, const char* format, ...) {
    uint32_t room = ERR_REPORT_TEXT_BYTES - report->used;
    if (!room)
        return;
    char* start = report->text + report->used;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(start, room, format, args);
    va_end(args);
    if (n < 0)
        return;
    uint32_t written = uint32_t(n) < room ? uint32_t(n) : room - 1;
    // The last byte of a full buffer stays the terminator.
    for (uint32_t i = 0; i < written; ++i) {
        if (start[i] == '\n' && (i == 0 || start[i - 1] != '\r'))
            start[i] = ' ';
    }
    report->used += written;
}

void ErrReportAppendPrintable(ErrReport* report, const void* bytes, unsigned count) {
    if (report->used + count >= ERR_REPORT_TEXT_BYTES)
        return;
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    for (unsigned i = 0; i < count; ++i)
        report->text[report->used + i] = b[i] < 32 || b[i] > 126 ? '.' : char(b[i]);
    report->used += count;
}

namespace {

// What the system part says of the machine. Reading it opens files and
// folders, which allocates: not something to do inside a signal handler, so
// the crash reporter reads it once when it is installed.
struct SystemFacts {
    char name[128];
    char addresses[256];
    OsSystemInfo sys;
};

SystemFacts s_systemFacts;                  // read by ErrReportPrepareSystem
std::atomic<bool> s_systemFactsReady{false};  // set once they are read

void ReadSystemFacts(SystemFacts* facts) {
    if (gethostname(facts->name, sizeof facts->name) != 0)
        std::strcpy(facts->name, "*unknown*");
    facts->name[sizeof facts->name - 1] = 0;
    InterfaceAddresses(facts->addresses, sizeof facts->addresses);
    OsGetSystemInfo(&facts->sys);
}

}  // namespace

void ErrReportPrepareSystem() {
    if (s_systemFactsReady.load())
        return;
    ReadSystemFacts(&s_systemFacts);
    s_systemFactsReady.store(true);
}

void ErrReportAppendSystem(ErrReport* report) {
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    dladdr(reinterpret_cast<void*>(&ErrReportAppendSystem), &info);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    ErrReportAppend(report,
                    "App: %s\r\nBaseAddr: %p\r\nProgramId: %u\r\nBuild: %u\r\n"
                    "When: %d/%d/%d %02d:%02d:%02d\r\nFlags: %#x\r\n\r\n",
                    "Qv.exe", info.dli_fbase, ProgramGetId(), ProgramGetBuild(), local.tm_mon + 1,
                    local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                    OsGetAppValue() ? 1u : 0u);

    // Without an installed reporter (an assertion in a program that never
    // installed it) the facts are read now, outside any signal handler.
    SystemFacts fresh;
    const SystemFacts* facts = &s_systemFacts;
    if (!s_systemFactsReady.load()) {
        ReadSystemFacts(&fresh);
        facts = &fresh;
    }
    const OsSystemInfo& sys = facts->sys;
    ErrReportAppend(report, "*--> %s <--*\r\n", "System");
    ErrReportAppend(report,
                    "Name: %s\r\nIpAddr: %s\r\nProcessors: %u [%.*s:%d:%d:%d]\r\n"
                    "OSVersion: %d.%d (%s bit)\r\n\r\n",
                    facts->name, facts->addresses, unsigned(sys.processors), 12, sys.cpuVendor,
                    (sys.cpuSignature >> 8) & 15, (sys.cpuSignature >> 4) & 15,
                    sys.cpuSignature & 15, sys.osMajor, sys.osMinor,
                    sizeof(void*) == 8 ? "64" : "32");
}

void ErrReportAppendThread(ErrReport* report, const char* name, unsigned threadId,
                           const ucontext_t* context, bool registerMemory, bool here) {
    ErrReportAppend(report, "*--> %sThread %#x <--*\r\n", name ? name : "", threadId);
    uint64_t pc = 0, sp = 0;
#if defined(__x86_64__)
    if (context) {
        const greg_t* g = context->uc_mcontext.gregs;
        ErrReportAppend(report,
                        "rax=%016llx rbx=%016llx rcx=%016llx rdx=%016llx\r\n"
                        "rsi=%016llx rdi=%016llx rbp=%016llx rsp=%016llx\r\n"
                        "r8=%016llx r9=%016llx r10=%016llx r11=%016llx\r\n"
                        "r12=%016llx r13=%016llx r14=%016llx r15=%016llx\r\n"
                        "rip=%016llx efl=%08llx cs=%04llx gs=%04llx fs=%04llx\r\n\r\n",
                        g[REG_RAX], g[REG_RBX], g[REG_RCX], g[REG_RDX], g[REG_RSI], g[REG_RDI],
                        g[REG_RBP], g[REG_RSP], g[REG_R8], g[REG_R9], g[REG_R10], g[REG_R11],
                        g[REG_R12], g[REG_R13], g[REG_R14], g[REG_R15], g[REG_RIP], g[REG_EFL],
                        g[REG_CSGSFS] & 0xFFFF, (g[REG_CSGSFS] >> 16) & 0xFFFF,
                        (g[REG_CSGSFS] >> 32) & 0xFFFF);
        if (registerMemory) {
            const struct { const char* label; int reg; } regs[] = {
                {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX},
                {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI},
            };
            for (const auto& r : regs)
                AppendRegisterMemory(report, r.label, uint64_t(g[r.reg]));
        }
        pc = uint64_t(g[REG_RIP]);
        sp = uint64_t(g[REG_RSP]);
    }
#else
    (void)registerMemory;
    (void)context;
#endif
    ErrReportAppend(report, "\r\n*--> %s <--*\r\n", "Code");
    if (pc) {
        for (int i = 0; i < 6; ++i)
            AppendMemoryLine(report, reinterpret_cast<const uint8_t*>(pc - 32 + uint64_t(i) * 16));
    }
    ErrReportAppend(report, "\r\n*--> %s <--*\r\n", "Trace");
    if (here) {
        void* frames[100];
        int count = backtrace(frames, 100);
        // From a signal, the walk passes the handler first: start at the
        // frame that failed when it is found.
        int first = 0;
        for (int i = 0; pc && i < count; ++i) {
            if (uint64_t(frames[i]) == pc) {
                first = i;
                break;
            }
        }
        for (int i = first; i < count; ++i)
            AppendFrame(report, frames[i]);
    } else if (pc) {
        AppendFrame(report, reinterpret_cast<void*>(pc));
    }
    ErrReportAppend(report, "\r\n*--> %s <--*\r\n", "Stack");
    if (sp) {
        for (int i = 0; i < 64; ++i) {
            const uint8_t* address = reinterpret_cast<const uint8_t*>(sp + uint64_t(i) * 16);
            uint8_t probe[16];
            if (!Readable(address, 16, probe))
                break;
            AppendMemoryLine(report, address);
        }
    }
    ErrReportAppend(report, "\r\n");
}

LogQueueNode* g_errCrashLog;

namespace {

// How long the report waits for another thread to leave the log lock.
constexpr unsigned ERR_LOG_WAIT_MS = 100;

struct LogWalk {
    ErrReport* report;
    unsigned next;  // the ring slot the next printed message takes
};

void AppendLogMessage(void* arg, int severity, const char16_t* message) {
    auto* walk = static_cast<LogWalk*>(arg);
    ErrReport* report = walk->report;
    OsStrToAnsi(report->line, message, sizeof report->line);
    for (const auto& r : report->recent)
        if (std::strcmp(r, report->line) == 0)
            return;
    ErrReportAppend(report, "(%u) %s\r\n", unsigned(severity), report->line);
    std::memcpy(report->recent[walk->next], report->line, sizeof report->line);
    walk->next = (walk->next + 1) % 4;
}

}  // namespace

void ErrReportPrepareLogs() {
    if (!g_errCrashLog)
        g_errCrashLog = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
}

void ErrReportAppendLogs(ErrReport* report) {
    ErrReportAppend(report, "*--> %s <--*\r\n", "Error Logs");
    // The reader was opened while the program was sound: reading it here
    // allocates nothing and never waits long on a lock the failing thread
    // (or a thread it stopped) may hold.
    if (g_errCrashLog) {
        // The last four messages printed; an empty message matches the
        // initial entries and is never printed.
        for (auto& r : report->recent)
            r[0] = 0;
        LogWalk walk{report, 0};
        if (!LogQueueWalk(g_errCrashLog, ERR_LOG_WAIT_MS, AppendLogMessage, &walk))
            ErrReportAppend(report, "(the log was busy)\r\n");
    }
    ErrReportAppend(report, "\r\n");
}

void ErrReportAppendSections(ErrReport* report) {
    uint32_t length = s_sectionsUsed.load(std::memory_order_acquire);
    uint32_t room = ERR_REPORT_TEXT_BYTES - report->used;
    uint32_t n = length < room ? length : room;
    if (n)
        std::memcpy(report->text + report->used, s_sections, n);
    report->used += n;
}

void ErrReportWriteLog(const ErrReport* report) {
    int fd = open(report->logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // One write, so a report finishing at the same moment in another thread
    // or process lands before or after this one, not inside it.
    size_t done = 0;
    while (done < report->used) {
        ssize_t n = write(fd, report->text + done, report->used - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    close(fd);
}
