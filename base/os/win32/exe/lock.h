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
// leaves it; an explicit Leave and Enter stay only where code lets the lock
// go in the middle (to wait, or to call out). A function that expects its
// caller to hold a lock asserts IsHeld() at its top.
//
// Lock order. A module that takes two locks writes their order down in its
// opening comment. Across modules the rule is that a lock is taken only
// above the locks of the layers below it: the file client's request lock,
// then its server and archive-work locks; an archive's flush lock, then its
// change lock, then the file manager's lock (the archive's too); the worker lock, then a platform file's request lock; the
// socket table lock, then a socket's lock. A leaf lock is one under which no
// other lock of the program is taken, so it may be taken anywhere. The
// global locks:
//
//   lock                         where                          leaf
//   log lock                     base/rtl/log.cpp               yes
//   handle-table lock            base/rtl/handle.cpp            yes
//   sound-device lock            exe/sysinfo.cpp                yes
//   file share-table lock        exe/w9x/file.cpp               yes
//   idle-procedure lock          exe/w9x/worker.cpp             yes
//   lookup message lock          exe/lookup.cpp                 yes
//   socket post lock             exe/w9x/socket.cpp             yes
//   event mark lock (each ctx)   engine/event/evtpriv.h         yes
//   file-server peer lock        tools/fileserver               yes
//   peer server-loop lock        tools/loopserver               yes
//   channel registry lock        net/msg/msgdef.cpp             yes
//   traffic counter lock         net/msg/msgqueue.cpp           yes
//   random pool lock             net/gamelib/gmrandom.cpp       no (log, once)
//   thread-list lock             exe/thread.cpp                 no (log)
//   user-data folder lock        exe/path.cpp                   no (log)
//   platform-table lock          exe/exe.cpp                    no (threads)
//   timer lock                   exe/timer.cpp                  no (threads, log)
//   lookup lock                  exe/lookup.cpp                 no (message lock, threads)
//   socket table lock            exe/w9x/socket.cpp             no (socket, post)
//   socket lock (each socket)    exe/w9x/socket.cpp             no (post)
//   worker lock                  exe/w9x/worker.cpp             no (file request)
//   file request lock (each)     exe/w9x/file.cpp               no (share table)
//   archive change lock (each)   base/rtl/exe/exearchive.cpp    no (file manager)
//   file manager lock            base/rtl/exe/exeio.cpp         no (worker, log)
//   space-pool lock              base/rtl/space.cpp             yes
//   dependency-table lock        base/rtl/exe/filedep.cpp       no (log)
//   event scheduler lock         engine/event/evtcontext.cpp    no (mark, idle procedures)
//   event queue lock (each)      engine/event/evtqueue.h        no (log)
//   request lock                 net/filecli/filecli.cpp        no (all below)
//   server lock                  net/filecli/fcserver.cpp       no (sockets, log)
//   kit device lock              engine/sound/kit/sndkit.cpp    no (mixer, log)
//   archive-work lock            net/filecli/fcarchive.cpp      no (file manager)
//   graphics id manager (each)   engine/gr/grid.cpp             yes
//   graphics device-table lock   engine/gr/grid.cpp             no (id manager)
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
    // Takes the lock only when no other thread holds it; never waits.
    bool TryEnter();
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
