// Worker threads and idle procedures.
//
// Two worker threads named "W9xWorker" carry the program's ongoing work.
// They share one queue of work items (file requests, queued by the file
// layer through ExeWorkQueue) and take turns at the idle procedures: the
// functions that other subsystems register to be called over and over, the
// event scheduler among them.
//
// The idle token. At most one worker runs idle procedures at any moment: the
// one holding the token, a counter that is -1 when free and that a worker
// owns when its atomic increment returns 0. A worker keeps the token for as
// long as its idle procedures ask to run again at once (result 0), testing
// only for destruction in between; the scheduler of the interactive event
// context always does, so the token holder becomes the game thread and the
// other worker serves the queue. When the procedures ask for a pause, the
// token goes back and both workers serve the queue one item per pass,
// sleeping until work is queued or the pause runs out. Adding an idle
// procedure wakes a worker, so the procedure runs at once even when both
// workers sleep without a time-out.
//
// Work items. A handler object (the file object is the only one) holds one
// reference per queued item. Its Run is called with the worker lock held and
// must take the handler's own lock before leaving the worker lock, so the
// items of one handler run in queue order even with two workers. Request ids
// run 1, 2, ... 0xFFFFFFFF and then 1 again; 0 is never an id. A thread
// waiting for a request (fileWait) hangs a waiter on the item and is woken
// when the item has run; an id that is no longer queued has completed.
//
// Blocking. While a worker runs work items and their notify procedures it
// must not block (s_tlsFailWaitCall is 1); while it runs idle procedures it
// may (0). Idle procedures run with no current property context.
//
// Shutdown. ExeSignalShutdown sets the shutdown event, which ends the main
// thread's ExeWaitShutdown. A requested shutdown stays requested: starting
// the workers again never clears it, so a request made before the main
// thread waits is not lost. Destroying the workers first lets the queue
// drain, then ends both threads.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

class CCritSection;
class CW9xFile;

// The base of the objects whose requests the workers run. Each queued
// item holds a reference; references are dropped under the worker lock.
class CExeWorkHandler : public CHandleObject {
public:
    // Called on a worker with workerLock held: takes the handler's own lock,
    // then leaves workerLock, then does the request.
    virtual void Run(void* request, CCritSection* workerLock, uint32_t requestId) = 0;
    virtual void FreeRequest(void* request) = 0;
};

// Milliseconds until the procedure wants to run again: 0 at once,
// EXE_IDLE_NO_WISH none.
using ExeIdleProc = uint32_t (*)(uint32_t nowMs, uint32_t workerId);
inline constexpr uint32_t EXE_IDLE_NO_WISH = 0xFFFFFFFF;

// Starts the workers when they are not running and adds proc.
void ExeIdleProcAdd(ExeIdleProc proc);
// Makes the idle procedures run again soon even when their last results
// let the workers sleep: for a procedure whose work arrived from another
// thread (an event posted into a sleeping event context).
void ExeIdleWake();
// Removes the first registration of proc (the last one takes its place).
void ExeIdleProcRemove(ExeIdleProc proc);
unsigned ExeIdleProcCount();

// Queues request for handler; returns its id.
uint32_t ExeWorkQueue(CExeWorkHandler* handler, void* request);
// Drops one reference to handler under the worker lock; the last one
// deletes it.
void ExeWorkHandlerRelease(CExeWorkHandler* handler);

// The operation table's worker slots.
void W9xSignalShutdown();
void W9xWaitShutdown();
void W9xInitialize();
void W9xDestroy(uint32_t waitMs);
int W9xFileWait(CW9xFile* file, uint32_t requestId, uint32_t waitMs);

// For tests: forgets a requested shutdown, and sets the next request id.
void ExeShutdownReset();
void ExeWorkSetNextId(uint32_t id);
