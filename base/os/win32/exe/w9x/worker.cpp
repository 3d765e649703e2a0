#include "base/os/win32/exe/w9x/worker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/thread.h"
#include "base/os/win32/exe/w9x/socket.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/array.h"
#include "base/rtl/list.h"
#include "base/rtl/prop.h"

namespace {

constexpr unsigned NUM_WORKERS = 2;
constexpr uint32_t DRAIN_STEP_MS = 10;  // destroy waits for the queue in these steps

struct Waiter {
    CEvent event{false};
    CListLink link;
};

struct CExeWorkItem {
    CExeWorkHandler* handler;
    void* request;
    uint32_t id;
    CListDecl<Waiter, &Waiter::link> waiters;
    CListLink link;  // in the pending list, then in the running list
};

using WorkList = CListDecl<CExeWorkItem, &CExeWorkItem::link>;

// The workers' wake-up: a manual-reset destroy signal and a work signal,
// waited for together; the destroy signal wins when both are set. The work
// signal wakes one waiting worker per Set. It counts its Sets, up to the
// number of workers, rather than keeping one flag: two requests queued
// while both workers wait must wake both, even when the first worker has
// been woken but has not yet run. Extra counts cost a worker one empty pass.
enum WakeResult { WAKE_DESTROY, WAKE_SIGNAL, WAKE_TIMEOUT };

std::mutex s_wakeMutex;
std::condition_variable s_wakeChanged;
bool s_destroySet;       // guarded by s_wakeMutex
unsigned s_signalCount;  // guarded by s_wakeMutex; at most NUM_WORKERS
bool s_signalMade;       // the work signal exists (between initialize and destroy)

CEvent& ShutdownEvent() {
    static CEvent* event = new CEvent(true);  // manual reset; never freed
    return *event;
}

CCritSection s_workerLock;                   // guards the lists, ids, s_destroying, waiters
WorkList* s_pending;                          // queued items, oldest first
WorkList* s_running;                          // items being run
uint32_t s_nextId = 1;                        // the next request id, never 0
bool s_destroying;                            // the workers are being stopped
OsThread* s_workers[NUM_WORKERS];             // changed under the exe lock and by destroy

CCritSection s_idleLock;                      // guards s_idleProcs
CArray<ExeIdleProc>* s_idleProcs;             // the registered idle procedures
std::atomic<int32_t> s_idleToken{-1};         // -1 when no worker holds it
std::atomic<bool> s_idleWake{false};          // ExeIdleWake since the holder last ran them

WorkList& Pending() {
    if (!s_pending)
        s_pending = new WorkList;  // under the worker lock; never freed
    return *s_pending;
}

WorkList& Running() {
    if (!s_running)
        s_running = new WorkList;
    return *s_running;
}

CArray<ExeIdleProc>& IdleProcs() {
    if (!s_idleProcs)
        s_idleProcs = new CArray<ExeIdleProc>(16);  // under the idle lock; never freed
    return *s_idleProcs;
}

void SetSignal() {
    std::lock_guard<std::mutex> hold(s_wakeMutex);
    if (!s_signalMade)
        return;
    if (s_signalCount < NUM_WORKERS)
        ++s_signalCount;
    s_wakeChanged.notify_one();
}

WakeResult WaitWake(uint32_t ms) {
    std::unique_lock<std::mutex> hold(s_wakeMutex);
    auto ready = [] { return s_destroySet || s_signalCount; };
    if (ms == OS_WAIT_INFINITE)
        s_wakeChanged.wait(hold, ready);
    else if (ms)
        s_wakeChanged.wait_for(hold, std::chrono::milliseconds(ms), ready);
    if (s_destroySet)
        return WAKE_DESTROY;
    if (ms && s_signalCount) {
        --s_signalCount;
        return WAKE_SIGNAL;
    }
    return WAKE_TIMEOUT;
}

CExeWorkItem* FindItem(WorkList& list, uint32_t id) {
    for (CExeWorkItem* item : list)
        if (item->id == id)
            return item;
    return nullptr;
}

uint32_t RunIdleProcs(uint32_t nowMs, uint32_t workerId, CArray<ExeIdleProc>* procs) {
    PropContextSet(nullptr);
    {
        CLockGuard guard(s_idleLock);
        CArray<ExeIdleProc>& registered = IdleProcs();
        procs->SetCount(registered.Count());
        for (unsigned i = 0; i < registered.Count(); ++i)
            (*procs)[i] = registered[i];
    }

    s_tlsFailWaitCall = 0;
    uint32_t wait = EXE_IDLE_NO_WISH;
    for (ExeIdleProc proc : *procs) {
        uint32_t ms = proc(nowMs, workerId);
        if (ms < wait)
            wait = ms;
    }
    s_tlsFailWaitCall = 1;
    PropContextSet(nullptr);
    return wait;
}

// Runs the oldest queued item, if any; true when one ran.
bool RunWorkItem() {
    s_workerLock.Enter();
    CExeWorkItem* item = Pending().Head();
    if (!item) {
        s_workerLock.Leave();
        return false;
    }
    Running().InsertTail(item);
    item->handler->Run(item->request, &s_workerLock, item->id);  // leaves the lock
    item->handler->FreeRequest(item->request);

    {
        CLockGuard guard(s_workerLock);
        Running().Unlink(item);
        while (Waiter* waiter = item->waiters.Head()) {
            item->waiters.Unlink(waiter);
            waiter->event.Set();
        }
        item->handler->Release();
    }
    delete item;
    return true;
}

uint32_t WorkerProc(void* arg) {
    uint32_t workerId = uint32_t(uintptr_t(arg)) + 1;
    s_tlsFailWaitCall = 1;
    ExeClock clock;
    ExeClockInit(&clock);
    CArray<ExeIdleProc> procs(16);  // this worker's copy of the idle procedures
    bool holding = false;
    for (;;) {
        uint32_t wait = OS_WAIT_INFINITE;
        if (!holding) {
            holding = s_idleToken.fetch_add(1, std::memory_order_acq_rel) + 1 == 0;
            if (!holding)
                s_idleToken.fetch_sub(1, std::memory_order_acq_rel);
        }
        if (holding) {
            s_idleWake.store(false);
            wait = RunIdleProcs(ExeClockGetMs(&clock), workerId, &procs);
            if (wait) {
                s_idleToken.fetch_sub(1, std::memory_order_acq_rel);
                holding = false;
                // A wake that came after the procedures ran finds the token
                // free (its signal wakes a worker that can take it) or is
                // seen here: either way the procedures run again.
                if (s_idleWake.load())
                    wait = 0;
            }
        }
        if (wait && RunWorkItem())
            wait = 0;
        if (WaitWake(wait) == WAKE_DESTROY)
            break;
    }
    // A worker started again later must be able to take the token.
    if (holding)
        s_idleToken.fetch_sub(1, std::memory_order_acq_rel);
    return 0;
}

}  // namespace

void ExeIdleProcAdd(ExeIdleProc proc) {
    ASSERT(proc);
    ExeIoInitialize();
    {
        CLockGuard guard(s_idleLock);
        IdleProcs().Add(proc);
    }
    // Workers with nothing to do sleep without time-out: wake one so the new
    // procedure runs now rather than at the next queued request.
    SetSignal();
}

void ExeIdleWake() {
    s_idleWake.store(true);
    SetSignal();
}

void ExeIdleProcRemove(ExeIdleProc proc) {
    CLockGuard guard(s_idleLock);
    CArray<ExeIdleProc>& procs = IdleProcs();
    for (unsigned i = 0; i < procs.Count(); ++i) {
        if (procs[i] == proc) {
            procs[i] = procs[procs.Count() - 1];
            procs.SetCount(procs.Count() - 1);
            return;
        }
    }
}

unsigned ExeIdleProcCount() {
    CLockGuard guard(s_idleLock);
    return IdleProcs().Count();
}

uint32_t ExeWorkQueue(CExeWorkHandler* handler, void* request) {
    ASSERT(handler);
    s_workerLock.Enter();
    if (bool destroying = s_destroying) {
        s_workerLock.Leave();  // not held into the failure
        ASSERT_TEXT(!destroying, "!s_destroying");
    }
    auto* item = new CExeWorkItem;
    item->handler = handler;
    item->request = request;
    handler->AddRef();
    item->id = s_nextId;
    s_nextId = s_nextId == 0xFFFFFFFF ? 1 : s_nextId + 1;
    Pending().InsertTail(item);
    uint32_t id = item->id;
    s_workerLock.Leave();
    SetSignal();
    return id;
}

void ExeWorkHandlerRelease(CExeWorkHandler* handler) {
    CLockGuard guard(s_workerLock);
    handler->Release();
}

void W9xSignalShutdown() {
    ShutdownEvent().Set();
}

void W9xWaitShutdown() {
    SetSignal();
    ShutdownEvent().Wait(OS_WAIT_INFINITE);
}

void W9xInitialize() {
    {
        CLockGuard guard(s_workerLock);
        s_destroying = false;
    }
    {
        std::lock_guard<std::mutex> hold(s_wakeMutex);
        s_destroySet = false;
        if (!s_signalMade) {
            s_signalMade = true;
            s_signalCount = 0;
        }
    }
    // The shutdown event is made once and never reset here: a shutdown
    // requested before the workers start must still end the main wait.
    ShutdownEvent();
    for (unsigned i = 0; i < NUM_WORKERS; ++i)
        if (!s_workers[i])
            s_workers[i] = ThreadCreate(WorkerProc, reinterpret_cast<void*>(uintptr_t(i)),
                                        u"W9xWorker");
}

void W9xDestroy(uint32_t waitMs) {
    for (;;) {
        s_workerLock.Enter();
        if (Pending().IsEmpty() && Running().IsEmpty())
            break;
        s_workerLock.Leave();
        ExeSleep(DRAIN_STEP_MS);
    }
    s_destroying = true;
    s_workerLock.Leave();
    {
        std::lock_guard<std::mutex> hold(s_wakeMutex);
        s_destroySet = true;
        s_wakeChanged.notify_all();
    }
    for (unsigned i = NUM_WORKERS; i-- > 0;) {
        if (s_workers[i]) {
            OsThreadWait(s_workers[i], waitMs);
            OsThreadClose(s_workers[i]);
            s_workers[i] = nullptr;
        }
    }
    W9xSocketThreadStop();
    std::lock_guard<std::mutex> hold(s_wakeMutex);
    s_signalMade = false;
    s_signalCount = 0;
}

int W9xFileWait(CW9xFile*, uint32_t requestId, uint32_t waitMs) {
    Waiter waiter;
    {
        CLockGuard guard(s_workerLock);
        CExeWorkItem* item = FindItem(Pending(), requestId);
        if (!item)
            item = FindItem(Running(), requestId);
        if (!item)
            return 1;
        if (!waitMs)
            return 0;
        item->waiters.InsertTail(&waiter);
    }

    if (waiter.event.Wait(waitMs))
        return 1;
    // Timed out; the item may have completed since, which unlinked the
    // waiter under the lock.
    CLockGuard guard(s_workerLock);
    bool done = !waiter.link.IsLinked();
    waiter.link.Unlink();
    return done;
}

void ExeShutdownReset() {
    ShutdownEvent().Reset();
}

void ExeWorkSetNextId(uint32_t id) {
    ASSERT(id);
    CLockGuard guard(s_workerLock);
    s_nextId = id;
}
