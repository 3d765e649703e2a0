// Crash reports: what a user and a developer get when the program fails.
//
// A report is plain text built in one buffer of ERR_REPORT_TEXT_BYTES taken
// straight from the system (mmap), never from the program's heap, because
// it is written on the failing thread of a process that may be badly
// damaged. Three things write one:
// - a failed assertion (ErrAssert's production handler): "Assertion" with
//   the expression, file and line; the process then ends with status 1;
// - a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), caught on an
//   alternate stack so a stack overflow is reported too: "Exception" with
//   the signal and, for a bad address, whether it was read or written; the
//   signal is then raised again with its default action, so the system
//   writes a core file where core files are enabled (that is this
//   platform's dump: open it with gdb beside the program);
// - the watchdog's deadlock check ("Check Deadlock", deadlock.h), after
//   which the program goes on.
//
// Sections, each opened by "*--> title <--*": Crash (what failed), the
// program line (App, base address, program id, build, time, flags), System
// (computer name, the local interface addresses, processors, OS version),
// the failing thread (its registers, the memory around the general
// registers, the code around the instruction pointer, a trace with the
// module, offset and symbol of each frame, and the top of its stack),
// Error Logs (the queued log messages, repeats of the last four dropped),
// then every section that modules added with ErrReportSection since
// start-up. The report is appended to the crash log "Kestrelo.log" in the
// user data folder (opened in append mode, so two reports finishing at
// once both land whole), and shown in the crash-report dialog when a
// display is there to show it (ErrSetReportDialog).
//
// Refused: the report makes no host-name lookup (that could hang or crash
// inside a broken process; it lists the interface addresses instead) and
// no memory line is read unless the system says it is readable. A line
// feed without its carriage return becomes a blank, so every line of the
// log ends in "\r\n". The report never carries a password or session key:
// nothing here reads them, and modules keep them out of their sections.
//
// Locking: ErrReportSection appends under a lock into a fixed region, and
// publishes the new length only after the text is in place, so a report
// reads the sections without the lock (its holder may be the thread that
// crashed).
#pragma once

#include <signal.h>

#include <cstdint>
#include <ucontext.h>

inline constexpr unsigned ERR_REPORT_TEXT_BYTES = 0x80000;
inline constexpr unsigned ERR_REPORT_TEXTS = 10;
inline constexpr unsigned ERR_SECTIONS_BYTES = 0x40000;  // pending sections kept, at most
inline constexpr const char ERR_CRASH_LOG_NAME[] = "Kestrelo.log";

struct ErrReport {
    uint32_t used;                        // bytes of text
    char logPath[1100];                   // the crash log (host path)
    char text[ERR_REPORT_TEXT_BYTES];
    char terminator;                      // 0, so the text ends even when full
    char recent[4][3072];                 // the error-log part's last four messages
    char line[3072];                      // the error-log part's message being read
};

// The ten texts of the crash dialog (index 0..9); a later index is ignored.
void ErrSetText(unsigned index, const char* text);
const char* ErrGetText(unsigned index);
// Every later report carries "*--> title <--*\r\n" and "text\r\n". Sections
// beyond ERR_SECTIONS_BYTES in all are dropped.
void ErrReportSection(const char* title, const char* text);

// Installs the fatal-signal handlers and the alternate stack of the calling
// thread, and makes the assertion report the production assertion handler. Named threads get their alternate stacks as they start.
void ErrCrashInstall();
// The trap of a break instruction (SIGTRAP from int3): -1 to go on after it
// without a report, 1 to report it (a break instruction followed by a
// return or by another break instruction, a break routine or filler, or
// any other signal). context is the handler's ucontext_t.
int ErrFilterBreakpoint(int sig, const siginfo_t* info, const void* context);
void ErrCrashThreadInit();
void ErrCrashThreadDone();
// True once a fatal report has begun (the process ends after it, maybe
// after the crash dialog): a stop signal then ends the process at once.
bool ErrIsReporting();

// Builds the assertion report, finishes it and ends the process (status 1).
[[noreturn]] void ErrAssertReport(const char* expression, const char* file, int line);

// Shows the finished report to the user; returns when the user is done.
// Set when a display exists; without one no dialog is shown.
using ErrReportDialogProc = void (*)(const char* programBaseName, const char* title,
                                     const char* file, int line, unsigned capacity,
                                     char* reportText);
void ErrSetReportDialog(ErrReportDialogProc proc);

// The report builder, for the three kinds of report and their tests.
ErrReport* ErrReportCreate();  // null when the system has no memory for it
void ErrReportRelease(ErrReport* report);
void ErrReportAppend(ErrReport* report, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void ErrReportAppendPrintable(ErrReport* report, const void* bytes, unsigned count);
void ErrReportAppendSystem(ErrReport* report);
// Reads the machine's facts for the system part ahead of any crash (the
// crash reporter's install does it).
void ErrReportPrepareSystem();
// The thread's registers from context (null: none known), the memory around
// them when registerMemory is set, the code, trace and stack. The trace is
// walked from here when `here` is set (the failing thread itself), else
// only the frame that context names is shown.
void ErrReportAppendThread(ErrReport* report, const char* name, unsigned threadId,
                           const ucontext_t* context, bool registerMemory, bool here);
void ErrReportAppendLogs(ErrReport* report);
// Opens the reader of the log that every later report reads (at install,
// while allocating is still safe); without it the error-log part is empty.
void ErrReportPrepareLogs();
// Closes that reader, as a fresh process has none: a test that prepared it
// leaves the log as it found it (an open reader keeps every later message).
// Test support (report_testsupport.cpp): the tests link it, the program
// does not.
void ErrReportTestReset();
void ErrReportAppendSections(ErrReport* report);
void ErrReportWriteLog(const ErrReport* report);
// Writes the log, shows the dialog; returns the action word 0x22.
unsigned ErrReportFinish(ErrReport* report, const char* title, const char* file, int line);
