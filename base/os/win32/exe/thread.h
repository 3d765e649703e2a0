// Named threads and the watchdog.
//
// Every long-lived thread of the program except the watchdog starts through
// ThreadCreate, which names it (the system shows at most 15 characters, and
// the record keeps the same cut) and keeps a record of it in the thread list
// from just before the thread first runs until its procedure has returned.
// The list is what a deadlock report walks; it is guarded by the thread-list
// lock, and the report runs under that lock, so no thread starts or ends
// while the report reads the list. I/O counter 2 counts threads started and
// counter 1 threads running; like the list, both count a thread from
// ThreadCreate on, before it is first scheduled, so the exit's grace period
// cannot miss a thread that was started an instant before.
//
// A thread handle (OsThread) belongs to whoever created the thread: it waits
// for the thread (OsThreadWait, with a time-out) and closes the handle
// (OsThreadClose). Closing a handle whose thread still runs lets the thread
// go on alone; the handle's memory lasts until both sides are done with it.
//
// The watchdog is a thread of its own, outside the list. It wakes every
// 5000 ms; while flag WATCHDOG_FLAG_KEYS is set and the keys Ctrl, Alt,
// Shift, D and L are all held at the moment it wakes, it writes a deadlock
// report of the listed threads, once per wake. The key state comes from the
// window system, which installs a key procedure; without one no key is ever
// down. At process exit (ExeThreadsStop) the watchdog ends, the threads
// still running get a grace period of 10 s, and when named threads are left
// after it the report is written ("Deadlock on shutdown"). Such threads are
// reported, never killed.
#pragma once

#include <cstdint>

#include "base/rtl/list.h"

struct OsThread;

// A thread procedure returns its exit code.
using ThreadProc = uint32_t (*)(void* arg);

inline constexpr unsigned THREAD_NAME_CHARS = 16;  // 15 characters and a terminator

struct ThreadRec {
    CListLink link;
    ThreadProc proc;
    OsThread* handle;
    void* arg;
    int osThreadId;  // the system's id of the thread, 0 until it runs; atomic
    bool listed;     // in the thread list (every thread but the watchdog)
    char16_t name[THREAD_NAME_CHARS];
};

using ThreadList = CListDecl<ThreadRec, &ThreadRec::link>;

// Starts proc(arg) on a new thread named `name` (null: unnamed); the caller
// owns the handle. Failing to start a thread is fatal.
OsThread* ThreadCreate(ThreadProc proc, void* arg, const char16_t* name);
// True once the thread has ended (waiting at most ms), false on time-out.
bool OsThreadWait(OsThread* thread, uint32_t ms);
void OsThreadClose(OsThread* thread);
// Waits without time-out for the thread, then closes the handle.
void OsWaitAndClose(OsThread* thread);

enum : uint32_t {
    WATCHDOG_FLAG_KEYS = 1,  // the key combination is watched
};

inline constexpr uint32_t WATCHDOG_PERIOD_MS = 5000;
inline constexpr uint32_t THREAD_EXIT_GRACE_MS = 10000;

// flags = (flags | set) & ~clear; a non-zero set starts the watchdog when it
// is not running. Clearing the key flag stops only the key check.
void ExeWatchdogSet(uint32_t set, uint32_t clear);

// Whether a key (the program's virtual-key code) is down at this moment.
using ExeKeyDownProc = bool (*)(unsigned vkey);
void ExeWatchdogSetKeyProc(ExeKeyDownProc proc);

// Process exit: ends the watchdog (waiting at most waitMs for it), then
// waits out the grace period for running threads and reports those left.
void ExeThreadsStop(uint32_t waitMs);

// The game thread: the thread that runs the interactive event context and
// with it the game window, its input queue and the interactive context's
// handlers and timers, none of which takes a lock. Code that only it may run
// asserts ThreadIsGameThread(). The event scheduler claims the role for the
// worker that first pumps the interactive context, and that worker gives it
// up when the context ends. While no thread holds the role (start-up before
// the interactive context first runs, and after it has ended) one thread
// does the game work, so the check passes on every thread. A test that
// calls game-thread code directly claims the role for its own thread when
// another may hold it, and gives it up at its end.
void ThreadClaimGameThread();    // the calling thread becomes the game thread
void ThreadReleaseGameThread();  // on the game thread: there is none any more
bool ThreadIsGameThread();

// Writes the report of the threads in the list; called with the thread-list
// lock held.
using ThreadReportProc = void (*)(const ThreadList& threads);

// For tests: the watchdog period and the exit grace (0 restores each
// default), and the report procedure (null restores ErrDeadlockReport).
void ExeWatchdogSetTiming(uint32_t periodMs, uint32_t exitGraceMs);
void ExeWatchdogSetReportProc(ThreadReportProc proc);
