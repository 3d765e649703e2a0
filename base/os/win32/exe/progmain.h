// The process entry: raise the system timer resolution, run the shell's
// start-up, wait on the main thread until a shutdown is requested, run the
// shell's shut-down, restore the resolution.
//
// SIGINT and SIGTERM request the shutdown, as closing the program does: a
// thread of its own waits for them, so the request is made from an ordinary
// thread rather than inside a signal handler. A second such signal while the
// program is already shutting down ends the process at once.
#pragma once

#include <cstdint>

// The multimedia timer's capabilities in milliseconds.
struct ProgramTimerCaps {
    uint32_t periodMin;
    uint32_t periodMax;
};

// The period to request for the given capabilities: the minimum, at least 1,
// at most the maximum.
uint32_t ProgramTimerPeriod(const ProgramTimerCaps& caps);

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread it
// starts from then on. A program's main calls it first of all, before a
// start-up list or anything else can start a thread: a thread that left
// them unblocked could take one, and its default action would end the
// process without the shutdown. ProgramMain calls it too.
void ProgramBlockStopSignals();
// Takes the next SIGINT or SIGTERM, waiting until one is pending; returns
// its number. The calling thread must have them blocked.
int ProgramWaitStopSignal();

using ProgramPhaseProc = void (*)();

// Returns the exit status (0 unless set). `startup` and `shutdown` are the
// shell's phases.
int ProgramMain(ProgramPhaseProc startup, ProgramPhaseProc shutdown);
// Requests the shutdown, as a stop signal does: the main thread's wait
// ends, and so does a window loop the start runs on the main thread.
void ProgramRequestStop();
// The status ProgramMain returns: a start that ends on a failure the user
// was told of (no server, an unusable folder, a second copy) sets 1, so
// scripts see it.
void ProgramSetExitStatus(int status);
