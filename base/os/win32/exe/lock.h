// The lock of the program.
//
// CCritSection is the one lock type of the program. It is recursive for the
// thread that holds it, so a function that takes a lock may call another that
// takes the same lock. Its constructor is constant (a global lock is usable
// before any static constructor runs, whatever the order of the files) and
// its destructor does nothing, so a global lock keeps working for threads
// that still run while the process exits. Init and Destroy exist for owners that make and retire a
// lock explicitly; a destroyed lock refuses Enter with an assertion instead of
// silently not locking. Leaving a lock the thread does not hold is an
// assertion. Take a lock with CLockGuard, so every path out of the scope
// leaves it. Lock order is the business of each module that holds two; the
// module's opening comment writes it down, with the locks it takes last
// (leaf locks, under which nothing else is taken).
#pragma once

#include <pthread.h>

class CCritSection {
public:
    constexpr CCritSection() = default;
    CCritSection(const CCritSection&) = delete;
    CCritSection& operator=(const CCritSection&) = delete;

    // Makes the lock ready again after Destroy; a new lock is already ready.
    CCritSection* Init();
    // The lock must not be held; Enter fails until the next Init.
    void Destroy();
    int Enter();  // returns 0
    int Leave();  // returns 0
    // Whether the calling thread holds the lock; a function that expects its
    // caller to hold it asserts this.
    bool IsHeld() const;

private:
    pthread_mutex_t m_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    // Read by other threads only to find that they do not hold the lock.
    unsigned m_owner = 0;      // the holder's thread number, 0 when free
    unsigned m_depth = 0;      // Enters not yet left by the holder
    bool m_destroyed = false;  // set by Destroy, cleared by Init
};

// Holds lock for the guard's scope.
class CLockGuard {
public:
    explicit CLockGuard(CCritSection& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CLockGuard() { m_lock.Leave(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CCritSection& m_lock;
};
