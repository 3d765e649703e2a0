#include "base/os/win32/exe/progmain.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/oswindow.h"
#include "base/os/win32/exe/thread.h"
#include "base/rtl/log.h"
#include "platform/winsys/winsys.h"

namespace {

// This system's timers already have millisecond resolution or better, so
// there is nothing to raise; the capabilities are those the program expects
// of a capable machine, and the request always succeeds.
bool TimerGetCaps(ProgramTimerCaps* caps) {
    caps->periodMin = 1;
    caps->periodMax = 1000000;
    return true;
}

bool TimerBeginPeriod(uint32_t) {
    return true;
}

void TimerEndPeriod(uint32_t) {}

// The thread that waits for the stop signals, while ProgramMain runs. It is
// a named thread, so the watchdog lists it, and ProgramMain ends it before
// returning, so the exit's grace period does not wait for it.
OsThread* s_signalThread;
std::atomic<bool> s_signalStop{false};       // ProgramMain is done: the thread ends
std::atomic<bool> s_signalWaiting{false};    // s_signalPthread is set
pthread_t s_signalPthread;
std::atomic<int> s_exitStatus{0};                 // what ProgramMain returns
std::atomic<uint32_t> s_mainThread{0};           // the main thread's window-system id

void StopSignals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
}

uint32_t SignalThread(void*) {
    s_signalPthread = pthread_self();
    s_signalWaiting.store(true);
    bool requested = false;
    for (;;) {
        int sig = ProgramWaitStopSignal();
        if (s_signalStop.load())
            return 0;
        if (requested || ErrIsReporting()) {
            // The shutdown already asked for has not finished, or the
            // program is failing and its report is written (the crash
            // dialog waits for the user): stop now.
            _exit(128 + sig);
        }
        requested = true;
        LogMsg(1, "Signal %d: shutting down", sig);
        ProgramRequestStop();
    }
}

// Starts the thread that waits for the stop signals, with them blocked in
// the calling thread (and so in every thread it starts from now on).
void SignalsStart() {
    if (s_signalThread)
        return;
    ProgramBlockStopSignals();
    s_signalStop.store(false);
    s_signalWaiting.store(false);
    s_signalThread = ThreadCreate(SignalThread, nullptr, u"ExeSignal");
}

// Ends the signal thread: a stop signal aimed at it wakes its wait.
void SignalsStop() {
    if (!s_signalThread)
        return;
    s_signalStop.store(true);
    while (!s_signalWaiting.load())
        sched_yield();
    pthread_kill(s_signalPthread, SIGTERM);
    OsWaitAndClose(s_signalThread);
    s_signalThread = nullptr;
}

}  // namespace

void ProgramBlockStopSignals() {
    sigset_t set;
    StopSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int ProgramWaitStopSignal() {
    sigset_t set;
    StopSignals(&set);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

uint32_t ProgramTimerPeriod(const ProgramTimerCaps& caps) {
    uint32_t period = caps.periodMin ? caps.periodMin : 1;
    if (period >= caps.periodMax)
        period = caps.periodMax;
    return period;
}

int ProgramMain(ProgramPhaseProc startup, ProgramPhaseProc shutdown) {
    ASSERT(startup);
    ASSERT(shutdown);
    SignalsStart();

    uint32_t period = 0;
    ProgramTimerCaps caps{};
    if (TimerGetCaps(&caps)) {
        period = ProgramTimerPeriod(caps);
        if (!TimerBeginPeriod(period))
            period = 0;
    }

    s_mainThread.store(uint32_t(win::GetCurrentThreadId()));
    startup();
    ExeWaitShutdown();
    shutdown();

    if (period)
        TimerEndPeriod(period);
    SignalsStop();
    return s_exitStatus.load();
}

void ProgramRequestStop() {
    ExeSignalShutdown();
    // A window the start is waiting on (an error box, a dialog) would hold
    // the main thread: its message loop ends on the quit message.
    if (uint32_t thread = s_mainThread.load())
        win::PostThreadMessageW(thread, win::WM_QUIT, 0, 0);
    // So would a question that an event context's thread waits on.
    OsWindowQuitWaits();
}

void ProgramSetExitStatus(int status) {
    s_exitStatus.store(status);
}
