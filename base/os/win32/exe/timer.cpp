#include "base/os/win32/exe/timer.h"

#include <atomic>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/thread.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/w9x/worker.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"
#include "base/rtl/priq.h"
#include "base/rtl/prop.h"

struct CExeTimer {
    CPriorityTime priority;  // queued by due time (m_time, on ExeTimeGetMs)
    ExeTimerProc proc;
    void* param;
    PropContext* context;    // current while proc runs
    CListLink deleteLink;    // in the delete list once destroyed
    bool warned;             // a negative delay has been logged
};

namespace {

using TimerQueue = CPriQueueDecl<CExeTimer, CPriorityTime, &CExeTimer::priority>;
using DeleteList = CListDecl<CExeTimer, &CExeTimer::deleteLink>;

CCritSection s_timerLock;                      // guards everything below but the atomics
TimerQueue* s_timerProcs;                      // queued timers, earliest first
DeleteList* s_deleteList;                      // destroyed timers, freed by the thread
OsThread* s_timerThread;                       // null when no timer thread exists
std::atomic<bool> s_timerRunning{false};       // cleared to end the thread
std::atomic<bool> s_timerWaiting{false};       // the thread sleeps with its queue up to date
std::atomic<CExeTimer*> s_runningTimer{nullptr};  // the timer whose proc runs now
thread_local bool t_onTimerThread;             // the calling thread is the timer thread

// Made on first use under the timer lock and never freed, so that timers
// made or destroyed while the process exits still find them.
TimerQueue& Queue() {
    if (!s_timerProcs)
        s_timerProcs = new TimerQueue;
    return *s_timerProcs;
}

DeleteList& Deleted() {
    if (!s_deleteList)
        s_deleteList = new DeleteList;
    return *s_deleteList;
}

CEvent& Wake() {
    static CEvent* event = new CEvent(false);  // auto reset; never freed
    return *event;
}

// Under the timer lock.
int32_t CheckDelay(CExeTimer* timer, int32_t ms) {
    ASSERT(s_timerLock.IsHeld());
    if (ms >= 0)
        return ms;
    if (!timer->warned) {
        timer->warned = true;
        LogMsg(2, "ExeTimer: negative sleep from %p", reinterpret_cast<void*>(timer->proc));
    }
    return EXE_TIMER_NEGATIVE_DELAY_MS;
}

// Under the timer lock: queues the timer at due, or moves it there.
void Schedule(CExeTimer* timer, uint32_t due) {
    ASSERT(s_timerLock.IsHeld());
    if (timer->priority.IsLinked())
        timer->priority.Unlink();
    timer->priority.m_time = due;
    Queue().PriqInsert(timer);
}

// Under the timer lock.
void FreeDeleted() {
    ASSERT(s_timerLock.IsHeld());
    while (CExeTimer* timer = Deleted().Head()) {
        Deleted().Unlink(timer);
        timer->priority.Unlink();
        delete timer;
    }
}

uint32_t TimerThreadProc(void*) {
    t_onTimerThread = true;
    s_timerLock.Enter();
    uint32_t now = ExeTimeGetMs();
    // Checked on every pass, not only after a wait: a procedure that keeps
    // asking for 0 ms must not keep the thread from ending.
    while (s_timerRunning.load()) {
        FreeDeleted();
        CExeTimer* timer = Queue().Root();
        int32_t untilDue = timer ? int32_t(timer->priority.m_time - now) : 0;
        if (!timer || untilDue > 0) {
            s_timerWaiting.store(true);
            s_timerLock.Leave();
            Wake().Wait(timer ? uint32_t(untilDue) : OS_WAIT_INFINITE);
            s_timerLock.Enter();
            s_timerWaiting.store(false);
            now = ExeTimeGetMs();
            continue;
        }
        timer->priority.Unlink();
        s_runningTimer.store(timer);
        s_timerLock.Leave();
        PropContextSet(timer->context);
        int32_t next = timer->proc(timer->param);
        PropContextSet(nullptr);
        s_runningTimer.store(nullptr);
        s_timerLock.Enter();
        now = ExeTimeGetMs();
        if (next != EXE_TIMER_STOPPED) {
            uint32_t due = now + uint32_t(CheckDelay(timer, next));
            // The procedure may have queued its timer itself; the earlier of
            // the two due times wins.
            if (!timer->priority.IsLinked() || int32_t(timer->priority.m_time - due) > 0)
                Schedule(timer, due);
        }
    }
    s_timerLock.Leave();
    t_onTimerThread = false;
    return 0;
}

}  // namespace

void ExeTimerCreate(CExeTimer** timerOut, ExeTimerProc proc, int32_t ms, void* param,
                    PropContext* context) {
    ASSERT(timerOut);
    ASSERT(proc);
    auto* timer = new CExeTimer;
    timer->proc = proc;
    timer->param = param;
    timer->context = context;
    timer->warned = false;
    uint32_t now = ExeTimeGetMs();
    *timerOut = timer;

    bool top;
    {
        CLockGuard guard(s_timerLock);
        if (!s_timerThread) {
            s_timerRunning.store(true);
            Wake();
            s_timerThread = ThreadCreate(TimerThreadProc, nullptr, u"ExeTimer");
        }
        top = false;
        if (ms != EXE_TIMER_STOPPED) {
            Schedule(timer, now + uint32_t(CheckDelay(timer, ms)));
            top = Queue().Root() == timer;
        }
    }
    if (top)
        Wake().Set();
}

void ExeTimerSet(CExeTimer* timer, int32_t ms, uint32_t flags) {
    ASSERT(timer);
    bool top;
    {
        CLockGuard guard(s_timerLock);
        if (ms == EXE_TIMER_STOPPED) {
            if (!(flags & EXE_TIMER_SET_EARLIER))
                timer->priority.Unlink();
            return;
        }
        uint32_t due = ExeTimeGetMs() + uint32_t(CheckDelay(timer, ms));
        if (!timer->priority.IsLinked() || !(flags & EXE_TIMER_SET_EARLIER) ||
            int32_t(due - timer->priority.m_time) <= 0)
            Schedule(timer, due);
        top = Queue().Root() == timer;
    }
    if (top)
        Wake().Set();
}

void ExeTimerDestroy(CExeTimer* timer, uint32_t flags) {
    ASSERT(timer);
    ASSERT(!timer->deleteLink.IsLinked());
    {
        CLockGuard guard(s_timerLock);
        Deleted().InsertTail(timer);
    }
    if (!(flags & EXE_TIMER_DESTROY_WAIT))
        return;
    AssertCanWait();
    // The wait is for this timer, not for its procedure, which other timers
    // may share. On the timer thread itself nothing else runs, and the
    // running timer is the caller's own, which can only end after the call.
    if (t_onTimerThread)
        return;
    while (s_runningTimer.load() == timer)
        ExeSleep(1);
}

void ExeTimerStop(uint32_t waitMs) {
    OsThread* thread;
    {
        CLockGuard guard(s_timerLock);
        s_timerRunning.store(false);
        thread = s_timerThread;
    }
    if (thread) {
        Wake().Set();
        OsThreadWait(thread, waitMs);
        OsThreadClose(thread);
        CLockGuard guard(s_timerLock);
        s_timerThread = nullptr;
    }

    {
        CLockGuard guard(s_timerLock);
        FreeDeleted();
        // Timers and idle procedures left registered at exit are a leak in
        // their owners, not a reason to turn a normal exit into a crash.
        if (CExeTimer* timer = Queue().Root())
            LogMsg(2, "ExeTimer: timer %p still queued at exit", reinterpret_cast<void*>(timer->proc));
    }
    if (unsigned count = ExeIdleProcCount())
        LogMsg(2, "ExeTimer: %u idle procedures still registered at exit", count);
}

bool ExeTimerIsWaiting() {
    return s_timerWaiting.load();
}

void ExeTimerPoke() {
    Wake().Set();
}
