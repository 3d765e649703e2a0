/*
 * Implements a wake-up flag guarded by a pthread mutex, with a condition variable for the
 * sleepers. Set and Reset change the flag under the mutex; Wait sleeps until it finds the flag set
 * or its deadline passes. An auto-reset flag is tested and cleared in one hold of the mutex, so
 * two waiters cannot both take the same Set.
 */
#include "base/os/win32/exe/event.h"

#include <cerrno>
#include <ctime>

#include "base/os/win32/exe/errdump/errassert.h"

CEvent::CEvent(bool manualReset, bool signalled)
    : m_manualReset(manualReset), m_signalled(signalled) {
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock that Wait reads for its deadline; the default condition clock is the wall
    // clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_changed, &attr);
    pthread_condattr_destroy(&attr);
}

CEvent::~CEvent() {
    pthread_cond_destroy(&m_changed);
    pthread_mutex_destroy(&m_mutex);
}

void CEvent::Set() {
    pthread_mutex_lock(&m_mutex);
    m_signalled = true;
    // An auto-reset event lets one waiter through; waking more would only
    // make the others find it cleared again.
    if (m_manualReset)
        pthread_cond_broadcast(&m_changed);
    else
        pthread_cond_signal(&m_changed);
    pthread_mutex_unlock(&m_mutex);
}

void CEvent::Reset() {
    pthread_mutex_lock(&m_mutex);
    m_signalled = false;
    pthread_mutex_unlock(&m_mutex);
}

bool CEvent::Wait(uint32_t ms) {
    timespec deadline{};
    if (ms != OS_WAIT_INFINITE) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += long(ms % 1000) * 1000000;
        // pthread_cond_timedwait needs tv_nsec below one second. At 10.7 s, a wait of 1500 ms
        // gives 11 s and 1200000000 ns, carried to 12.2 s. Both addends are below a second, so one
        // carry is enough.
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
    }
    pthread_mutex_lock(&m_mutex);
    // A wake-up proves nothing by itself: it may be spurious, or another waiter may have cleared
    // the flag first.
    while (!m_signalled) {
        int err = ms == OS_WAIT_INFINITE ? pthread_cond_wait(&m_changed, &m_mutex)
                                         : pthread_cond_timedwait(&m_changed, &m_mutex, &deadline);
        if (err == ETIMEDOUT)
            break;
        ASSERT(!err || err == EINTR);
    }
    // Read again after a time-out too, so a Set that arrived just before the mutex was retaken
    // still counts.
    bool signalled = m_signalled;
    if (signalled && !m_manualReset)
        m_signalled = false;
    pthread_mutex_unlock(&m_mutex);
    return signalled;
}
