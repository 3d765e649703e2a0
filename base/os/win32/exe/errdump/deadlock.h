// Deadlock report: what every named thread is doing, written when the
// watchdog is asked for it or when threads outlive the exit grace period.
//
// This is the report's least form: for each thread of the list, in list
// order, its name, its system thread id and the scheduler state the system
// gives for it (running, sleeping, waiting on disk, ...). The report goes to
// the log with severity 2 and to standard error, and, as a crash report with
// the system part and, for each thread blocked in the system, its
// instruction pointer and the top of its stack, to the crash log
// (report.h); the program goes on after it. The caller holds the thread-list lock, so the list cannot change while
// the report reads it.
#pragma once

#include "base/os/win32/exe/thread.h"

void ErrDeadlockReport(const ThreadList& threads);
// The report's text, cut to chars - 1 and terminated; returns its length.
unsigned ErrDeadlockReportFormat(const ThreadList& threads, char* buffer, unsigned chars);
