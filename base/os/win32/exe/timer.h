// The timer thread: timer procedures called at their due times, apart from
// the event loop.
//
// A thread named "ExeTimer", started by the first timer made, keeps every
// queued timer in one priority queue ordered by due time on the millisecond
// clock. Due times are compared by signed 32-bit difference, so the order
// survives the clock's wrap. The queue, the list of destroyed timers and the
// thread's state are guarded by the timer lock; procedures run on the timer
// thread without it, one at a time, each with its timer's property context
// current. A procedure may create, set and destroy any timer, its own
// included.
//
// A procedure returns its next delay in ms: -1 means not again (unless it
// re-queued itself meanwhile), and any other negative delay is an error,
// logged once per timer, that becomes 120000 ms. When a procedure re-queued
// its own timer while it ran, the earlier of the two due times wins.
//
// A destroyed timer is only handed to the timer thread, which frees it on
// its next pass; destroying with EXE_TIMER_DESTROY_WAIT also waits until the
// timer thread is not running that timer. Such a wait may block, so threads
// that must not block may not ask for it.
#pragma once

#include <cstdint>

struct CExeTimer;
struct PropContext;

// Returns the delay until the next call.
using ExeTimerProc = int32_t (*)(void* param);

enum : uint32_t {
    EXE_TIMER_SET_EARLIER = 1,   // ExeTimerSet: move only to an earlier due time, never stop
    EXE_TIMER_DESTROY_WAIT = 1,  // ExeTimerDestroy: wait until the timer is not running
};

inline constexpr int32_t EXE_TIMER_STOPPED = -1;               // a delay meaning "not again"
inline constexpr int32_t EXE_TIMER_NEGATIVE_DELAY_MS = 120000;  // what other negatives become

// Makes a timer due in ms (EXE_TIMER_STOPPED: made stopped). The timer is
// stored through timerOut before its procedure can run.
void ExeTimerCreate(CExeTimer** timerOut, ExeTimerProc proc, int32_t ms, void* param,
                    PropContext* context);
void ExeTimerSet(CExeTimer* timer, int32_t ms, uint32_t flags);
void ExeTimerDestroy(CExeTimer* timer, uint32_t flags);

// Process exit: ends the timer thread (waiting at most waitMs) and frees the
// destroyed timers. A timer still queued or an idle procedure still
// registered is logged; the next ExeTimerCreate starts the thread again.
void ExeTimerStop(uint32_t waitMs);

// For tests that drive the millisecond clock: wakes the timer thread so it
// reads the clock again.
void ExeTimerPoke();
// For tests: true while the timer thread sleeps with every due time worked
// out from the clock it last read (no procedure running or being requeued).
bool ExeTimerIsWaiting();
