#include "base/os/win32/exe/lock.h"

#include <atomic>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

std::atomic<unsigned> s_lastThreadNumber{0};  // numbers given out so far
thread_local unsigned t_threadNumber;           // this thread's, 0 until it locks

unsigned ThisThread() {
    if (!t_threadNumber)
        t_threadNumber = s_lastThreadNumber.fetch_add(1, std::memory_order_relaxed) + 1;
    return t_threadNumber;
}

}  // namespace

// The owner and depth are checked here rather than left to the mutex, so a
// misuse is an assertion with a clear text before the mutex sees it.

CCritSection* CCritSection::Init() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int err = pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    ASSERT(!err);
    __atomic_store_n(&m_owner, 0u, __ATOMIC_RELAXED);
    m_depth = 0;
    __atomic_store_n(&m_destroyed, false, __ATOMIC_RELEASE);
    return this;
}

void CCritSection::Destroy() {
    ASSERT_TEXT(!__atomic_load_n(&m_owner, __ATOMIC_RELAXED), "Destroy of a held lock");
    // The mutex itself holds no resources; marking it is enough to refuse
    // later use.
    __atomic_store_n(&m_destroyed, true, __ATOMIC_RELEASE);
}

int CCritSection::Enter() {
    ASSERT_TEXT(!__atomic_load_n(&m_destroyed, __ATOMIC_ACQUIRE), "Enter of a destroyed lock");
    int err = pthread_mutex_lock(&m_mutex);
    ASSERT(!err);
    if (m_depth++ == 0)
        __atomic_store_n(&m_owner, ThisThread(), __ATOMIC_RELAXED);
    return 0;
}

bool CCritSection::TryEnter() {
    if (__atomic_load_n(&m_destroyed, __ATOMIC_ACQUIRE) || pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    if (m_depth++ == 0)
        __atomic_store_n(&m_owner, ThisThread(), __ATOMIC_RELAXED);
    return true;
}

int CCritSection::Leave() {
    ASSERT_TEXT(__atomic_load_n(&m_owner, __ATOMIC_RELAXED) == ThisThread(),
                "Leave of a lock the thread does not hold");
    if (--m_depth == 0)
        __atomic_store_n(&m_owner, 0u, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&m_mutex);
    return 0;
}

bool CCritSection::IsHeld() const {
    // Only this thread can make the owner its own number, so the relaxed
    // load is exact for the question asked.
    return __atomic_load_n(&m_owner, __ATOMIC_RELAXED) == ThisThread();
}
