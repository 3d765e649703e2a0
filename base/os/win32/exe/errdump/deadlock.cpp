#include "base/os/win32/exe/errdump/deadlock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/log.h"

namespace {

// The system's one-letter state of a thread of this process, or '?' when it
// cannot be read (the thread has not started or has just ended).
char ThreadState(int osThreadId) {
    if (!osThreadId)
        return '?';
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", osThreadId);
    FILE* file = std::fopen(path, "re");
    if (!file)
        return '?';
    char line[512];
    size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[n] = 0;
    // "tid (name) S ...": the name may hold spaces and parentheses, so the
    // state follows the last ')'.
    const char* close = std::strrchr(line, ')');
    if (!close || close[1] != ' ' || !close[2])
        return '?';
    return close[2];
}

const char* StateText(char state) {
    switch (state) {
        case 'R': return "running";
        case 'S': return "sleeping";
        case 'D': return "waiting on disk";
        case 'T': return "stopped";
        case 't': return "stopped by a tracer";
        case 'Z': return "ended";
        case 'X': return "ended";
        default: return "unknown";
    }
}

// Appends to a cut-off buffer: *used never passes chars - 1.
void Append(char* buffer, unsigned chars, unsigned* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Append(char* buffer, unsigned chars, unsigned* used, const char* format, ...) {
    if (*used + 1 >= chars)
        return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer + *used, chars - *used, format, args);
    va_end(args);
    if (n > 0)
        *used += unsigned(n) < chars - *used ? unsigned(n) : chars - *used - 1;
}

}  // namespace

unsigned ErrDeadlockReportFormat(const ThreadList& threads, char* buffer, unsigned chars) {
    if (!chars)
        return 0;
    buffer[0] = 0;
    unsigned used = 0;
    Append(buffer, chars, &used, "*--> %s <--*\r\n", "Crash");
    Append(buffer, chars, &used, "%s\r\n", "Check Deadlock");
    for (const ThreadRec* rec : threads) {
        char name[THREAD_NAME_CHARS * 3];
        OsStrToAnsi(name, rec->name, sizeof name);
        int id = __atomic_load_n(&rec->osThreadId, __ATOMIC_ACQUIRE);
        char state = ThreadState(id);
        Append(buffer, chars, &used, "*--> %sThread %#x <--*\r\nState: %c (%s)\r\n\r\n", name,
               unsigned(id), state, StateText(state));
    }
    return used;
}

namespace {

// Where a thread blocked in a system call stands: its instruction and stack
// pointers as the system reports them ("nr args... sp pc"); false when it
// is running or the system does not say.
bool BlockedAt(int osThreadId, uint64_t* pc, uint64_t* sp) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", osThreadId);
    FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char line[512];
    size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[n] = 0;
    const char* fields[9];
    unsigned count = 0;
    for (char* p = line; *p && count < 9;) {
        while (*p == ' ')
            ++p;
        if (!*p || *p == '\n')
            break;
        fields[count++] = p;
        while (*p && *p != ' ' && *p != '\n')
            ++p;
    }
    if (count != 9)
        return false;
    *sp = std::strtoull(fields[7], nullptr, 16);
    *pc = std::strtoull(fields[8], nullptr, 16);
    return *pc != 0;
}

// The same report in the crash log, with where each waiting thread stands
// and the top of its stack.
void WriteCrashLog(const ThreadList& threads) {
    ErrReport* report = ErrReportCreate();
    if (!report)
        return;
    ErrReportAppend(report, "*--> %s <--*\r\n", "Crash");
    ErrReportAppend(report, "%s\r\n", "Check Deadlock");
    ErrReportAppendSystem(report);
    for (const ThreadRec* rec : threads) {
        char name[THREAD_NAME_CHARS * 3];
        OsStrToAnsi(name, rec->name, sizeof name);
        int id = __atomic_load_n(&rec->osThreadId, __ATOMIC_ACQUIRE);
        char state = ThreadState(id);
        ucontext_t context;
        std::memset(&context, 0, sizeof context);
        uint64_t pc = 0, sp = 0;
        bool blocked = id && BlockedAt(id, &pc, &sp);
#if defined(__x86_64__)
        context.uc_mcontext.gregs[REG_RIP] = greg_t(pc);
        context.uc_mcontext.gregs[REG_RSP] = greg_t(sp);
#endif
        ErrReportAppend(report, "State: %c (%s)\r\n", state, StateText(state));
        ErrReportAppendThread(report, name, unsigned(id), blocked ? &context : nullptr, false,
                              false);
    }
    ErrReportWriteLog(report);
    ErrReportRelease(report);
}

}  // namespace

void ErrDeadlockReport(const ThreadList& threads) {
    static char s_report[16384];  // the caller's lock keeps reports one at a time
    ErrDeadlockReportFormat(threads, s_report, sizeof s_report);
    LogMsg(2, "%s", s_report);
    std::fputs(s_report, stderr);
    std::fflush(stderr);
    WriteCrashLog(threads);
}
