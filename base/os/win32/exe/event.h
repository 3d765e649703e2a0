// Events: wake-up flags with timed waits, for threads that sleep until work
// arrives, a stop is asked for or a time-out runs out.
//
// A manual-reset event stays set until Reset and releases every waiter. An
// auto-reset event releases one waiter per Set and clears itself as that
// waiter goes; a Set with nobody waiting is kept for the next Wait, and
// several Sets before a Wait count as one. Time-outs run on the monotonic
// clock, so changing the wall clock neither shortens nor stretches a wait.
#pragma once

#include <pthread.h>

#include <cstdint>

inline constexpr uint32_t OS_WAIT_INFINITE = 0xFFFFFFFF;  // a wait without time-out

class CEvent {
public:
    explicit CEvent(bool manualReset, bool signalled = false);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was (or became) set within ms, false on time-out;
    // ms 0 only tests it. A true result clears an auto-reset event.
    bool Wait(uint32_t ms);

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_changed;
    const bool m_manualReset;
    bool m_signalled;  // guarded by m_mutex
};
