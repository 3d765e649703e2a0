#include "base/os/win32/exe/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/deadlock.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/log.h"
#include "platform/winsys/vkeys.h"

struct OsThread {
    pthread_t thread{};
    CEvent ended{true};          // set once the procedure has returned
    std::atomic<int> refs{2};    // the creator's and the thread's
    bool joined = false;         // the creator's: the thread has been joined
};

namespace {

// The watched combination: Ctrl+Alt+Shift+D+L (letters are their own
// virtual keys).
constexpr unsigned kWatchKeys[] = {'D', 'L', win::VK_MENU, win::VK_SHIFT, win::VK_CONTROL};

constexpr uint32_t EXIT_STEP_MS = 10;  // the exit grace is waited out in these steps

// One run of the watchdog thread: its own wake event and stop flag, so a
// watchdog that misses its stop never sees the next one's.
struct Watchdog {
    CEvent wake{false};            // auto reset: wakes it early
    std::atomic<bool> stop{false};  // asks it to end
    OsThread* thread = nullptr;
};

CCritSection s_threadLock;                           // guards the thread list
std::atomic<uint32_t> s_watchdogFlags{0};           // WATCHDOG_FLAG_*
std::atomic<bool> s_watchdogStarted{false};         // set by the first start
Watchdog* s_watchdog;                               // the running watchdog, or null
std::atomic<ExeKeyDownProc> s_keyProc{nullptr};     // the window system's key state
std::atomic<ThreadReportProc> s_reportProc{nullptr};  // null: ErrDeadlockReport
std::atomic<uint32_t> s_periodMs{WATCHDOG_PERIOD_MS};     // between wake-ups
std::atomic<uint32_t> s_exitGraceMs{THREAD_EXIT_GRACE_MS};  // for threads at exit

std::atomic<int> s_gameThread{0};  // the game thread's system id, 0 while none

int ThisThreadId() {
    thread_local int t_id = int(syscall(SYS_gettid));
    return t_id;
}

ThreadList& Threads() {
    // Made on first use, so threads started during static start-up find it;
    // never destroyed, so threads that run while the process exits do too.
    static ThreadList* list = new ThreadList;
    return *list;
}

void Release(OsThread* thread) {
    if (thread->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete thread;
}

void Report(const ThreadList& threads) {
    ThreadReportProc proc = s_reportProc.load();
    (proc ? proc : ErrDeadlockReport)(threads);
}

void* ThreadStart(void* param) {
    auto* rec = static_cast<ThreadRec*>(param);
    __atomic_store_n(&rec->osThreadId, int(syscall(SYS_gettid)), __ATOMIC_RELEASE);
    char name[THREAD_NAME_CHARS];
    OsStrToAnsi(name, rec->name, sizeof name);
    if (name[0])
        pthread_setname_np(pthread_self(), name);
    bool listed = rec->listed;
    ErrCrashThreadInit();

    rec->proc(rec->arg);

    ErrCrashThreadDone();
    OsThread* handle = rec->handle;
    if (listed) {
        CLockGuard guard(s_threadLock);
        Threads().Unlink(rec);
    }
    delete rec;
    if (listed)
        ExeIoPerfDecrement(IOPERF_THREADS_RUNNING);
    handle->ended.Set();
    Release(handle);
    return nullptr;
}

OsThread* Start(ThreadProc proc, void* arg, const char16_t* name, bool listed) {
    auto* rec = new ThreadRec;
    rec->proc = proc;
    rec->arg = arg;
    rec->osThreadId = 0;
    rec->listed = listed;
    rec->name[0] = 0;
    if (name) {
        unsigned i = 0;
        for (; i < THREAD_NAME_CHARS - 1 && name[i]; ++i)
            rec->name[i] = name[i];
        rec->name[i] = 0;
    }
    auto* handle = new OsThread;
    rec->handle = handle;

    // The record joins the list and the thread counts as running before it
    // can run, so the exit's grace period never misses a thread that was
    // started but has not been scheduled yet.
    if (listed) {
        {
            CLockGuard guard(s_threadLock);
            Threads().InsertTail(rec);
        }
        ExeIoPerfIncrement(IOPERF_THREADS_STARTED);
        ExeIoPerfIncrement(IOPERF_THREADS_RUNNING);
    }
    int err = pthread_create(&handle->thread, nullptr, ThreadStart, rec);
    if (err) {
        if (listed) {
            {
                CLockGuard guard(s_threadLock);
                Threads().Unlink(rec);
            }
            ExeIoPerfDecrement(IOPERF_THREADS_STARTED);
            ExeIoPerfDecrement(IOPERF_THREADS_RUNNING);
        }
        delete rec;
        delete handle;
        LogMsg(2, "%s (%u)", __FILE__, unsigned(err));
        ErrAssert("_beginthreadex", __FILE__, __LINE__);
    }
    return handle;
}

uint32_t WatchdogProc(void* arg) {
    auto* watchdog = static_cast<Watchdog*>(arg);
    for (;;) {
        watchdog->wake.Wait(s_periodMs.load());
        if (watchdog->stop.load())
            return 0;
        CLockGuard guard(s_threadLock);
        ExeKeyDownProc keyDown = s_keyProc.load();
        if ((s_watchdogFlags.load() & WATCHDOG_FLAG_KEYS) && keyDown &&
            std::all_of(std::begin(kWatchKeys), std::end(kWatchKeys), keyDown))
            Report(Threads());
    }
}

}  // namespace

OsThread* ThreadCreate(ThreadProc proc, void* arg, const char16_t* name) {
    ASSERT(proc);
    return Start(proc, arg, name, true);
}

bool OsThreadWait(OsThread* thread, uint32_t ms) {
    ASSERT(thread);
    if (!thread->ended.Wait(ms))
        return false;
    if (!thread->joined) {
        // The procedure has returned; the join only waits for the last few
        // instructions of the thread.
        pthread_join(thread->thread, nullptr);
        thread->joined = true;
    }
    return true;
}

void OsThreadClose(OsThread* thread) {
    ASSERT(thread);
    if (!thread->joined)
        pthread_detach(thread->thread);
    Release(thread);
}

void OsWaitAndClose(OsThread* thread) {
    OsThreadWait(thread, OS_WAIT_INFINITE);
    OsThreadClose(thread);
}

void ThreadClaimGameThread() {
    s_gameThread.store(ThisThreadId(), std::memory_order_relaxed);
}

void ThreadReleaseGameThread() {
    int self = ThisThreadId();
    s_gameThread.compare_exchange_strong(self, 0, std::memory_order_relaxed);
}

bool ThreadIsGameThread() {
    int game = s_gameThread.load(std::memory_order_relaxed);
    return !game || game == ThisThreadId();
}

void ExeWatchdogSet(uint32_t set, uint32_t clear) {
    uint32_t flags = s_watchdogFlags.load();
    while (!s_watchdogFlags.compare_exchange_weak(flags, (flags | set) & ~clear))
        ;
    if (set && !s_watchdogStarted.exchange(true)) {
        // Not a named thread: the watchdog must not report itself. The
        // system gives a normal process no higher priority than its other
        // threads; the watchdog sleeps nearly always, so it still wakes.
        auto* watchdog = new Watchdog;
        watchdog->thread = Start(WatchdogProc, watchdog, nullptr, false);
        s_watchdog = watchdog;
    }
}

void ExeWatchdogSetKeyProc(ExeKeyDownProc proc) {
    s_keyProc.store(proc);
}

void ExeWatchdogSetTiming(uint32_t periodMs, uint32_t exitGraceMs) {
    s_periodMs.store(periodMs ? periodMs : WATCHDOG_PERIOD_MS);
    s_exitGraceMs.store(exitGraceMs ? exitGraceMs : THREAD_EXIT_GRACE_MS);
}

void ExeWatchdogSetReportProc(ThreadReportProc proc) {
    s_reportProc.store(proc);
}

void ExeThreadsStop(uint32_t waitMs) {
    if (Watchdog* watchdog = s_watchdog) {
        s_watchdog = nullptr;
        watchdog->stop.store(true);
        watchdog->wake.Set();
        bool ended = OsThreadWait(watchdog->thread, waitMs);
        OsThreadClose(watchdog->thread);
        // One that did not end in time may still wait on its event; its
        // record is left to it rather than freed under it.
        if (ended)
            delete watchdog;
        s_watchdogStarted.store(false);
    }

    uint32_t grace = s_exitGraceMs.load();
    for (uint32_t slept = 0; ExeGetIoPerfCounter(IOPERF_THREADS_RUNNING) && slept < grace;
         slept += EXIT_STEP_MS)
        ExeSleep(EXIT_STEP_MS);

    CLockGuard guard(s_threadLock);
    if (!Threads().IsEmpty()) {
        LogMsg(2, "Deadlock on shutdown");
        Report(Threads());
    }
}
