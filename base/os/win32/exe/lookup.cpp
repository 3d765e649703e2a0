#include "base/os/win32/exe/lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/ostext.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/os/win32/exe/thread.h"
#include "base/rtl/fifo.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"

namespace {

// One system lookup. Its resolver thread owns it until the answer is posted
// to the lookup thread, which then frees it.
struct LookupJob {
    char name[LOOKUP_NAME_CHARS];  // UTF-8, port suffix cut off
    int error;                     // getaddrinfo's result
    unsigned count;
    uint32_t addresses[LOOKUP_MAX_ADDRESSES];  // network byte order
};

struct LookupRec {
    CListLink link;
    uint32_t cancelId = 0;
    LookupJob* request = nullptr;  // the running system lookup; null once answered or cancelled
    AddrLookupProc proc = nullptr;
    unsigned port = 0;             // host order
    uintptr_t param = 0;
    char16_t name[LOOKUP_NAME_CHARS] = {};  // as passed
};

// Stands for the window messages of a system with asynchronous lookups.
enum : uint32_t {
    LOOKUP_MSG_QUIT,  // end the lookup thread
    LOOKUP_MSG_DONE,  // job answered, or (job null) one cancelled lookup to report
};

struct LookupMsg {
    uint32_t kind;
    LookupJob* job;
};

CCritSection s_lookupLock;                           // guards the list, the thread and the ids
CListDecl<LookupRec, &LookupRec::link> s_lookups;    // running lookups, oldest first
OsThread* s_lookupThread;                            // null when not running
bool s_lookupWindow;                                 // the lookup thread takes messages
uint32_t s_nextLookupCancelId = 1;                   // the last id handed out; odd

CCritSection s_msgLock;        // guards the queue; taken last, held briefly
CFifo<LookupMsg> s_msgs;       // messages to the lookup thread
CEvent* s_msgEvent;            // auto reset: a message was queued; null: no lookup thread

std::atomic<AddrResolveProc> s_resolver{nullptr};  // null: getaddrinfo

void Post(uint32_t kind, LookupJob* job) {
    bool posted;
    {
        CLockGuard guard(s_msgLock);
        posted = s_msgEvent != nullptr;
        if (posted) {
            s_msgs.Push({kind, job});
            s_msgEvent->Set();
        }
    }
    if (!posted)
        delete job;  // no lookup thread waits for it any more
}

int SystemResolve(const char* name, uint32_t* addresses, unsigned max, unsigned* count) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* list = nullptr;
    int error = getaddrinfo(name, nullptr, &hints, &list);
    *count = 0;
    if (error)
        return error;
    for (addrinfo* ai = list; ai && *count < max; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            addresses[(*count)++] = in->sin_addr.s_addr;
        }
    }
    freeaddrinfo(list);
    return 0;
}

uint32_t ResolveProc(void* arg) {
    auto* job = static_cast<LookupJob*>(arg);
    AddrResolveProc resolve = s_resolver.load();
    job->count = 0;
    job->error = (resolve ? resolve : SystemResolve)(job->name, job->addresses,
                                                     LOOKUP_MAX_ADDRESSES, &job->count);
    if (job->count > LOOKUP_MAX_ADDRESSES)
        job->count = LOOKUP_MAX_ADDRESSES;
    Post(LOOKUP_MSG_DONE, job);
    return 0;
}

// Calls the procedure once with the job's addresses (none for a null job or
// a failed lookup) and frees the record.
void Complete(LookupRec* lookup, const LookupJob* job) {
    SocketAddr addresses[LOOKUP_MAX_ADDRESSES];
    unsigned count = 0;
    if (job && !job->error) {
        for (; count < job->count; ++count) {
            SocketAddr* addr = &addresses[count];
            SocketAddrSet(addr, 0, lookup->port);
            addr->address = job->addresses[count];
        }
    }
    lookup->proc(lookup->param, lookup->name, count, count ? addresses : nullptr);
    ASSERT(!lookup->link.IsLinked());
    delete lookup;
    ExeIoPerfDecrement(IOPERF_LOOKUPS_RUNNING);
}

// The record waiting for this answer: the first whose request is job (for a
// null job, the first cancelled one); unlinked.
LookupRec* TakeLookup(const LookupJob* job) {
    CLockGuard guard(s_lookupLock);
    for (LookupRec* lookup : s_lookups) {
        if (lookup->request == job) {
            lookup->request = nullptr;
            s_lookups.Unlink(lookup);
            return lookup;
        }
    }
    return nullptr;
}

uint32_t LookupThreadProc(void* arg) {
    {
        CLockGuard guard(s_msgLock);
        s_msgEvent = new CEvent(false);
    }
    s_lookupWindow = true;
    static_cast<CEvent*>(arg)->Set();

    for (bool quit = false; !quit;) {
        s_msgEvent->Wait(OS_WAIT_INFINITE);
        for (;;) {
            bool any;
            LookupMsg msg;
            {
                CLockGuard guard(s_msgLock);
                any = s_msgs.Count() != 0;
                msg = any ? s_msgs.Pop() : LookupMsg{};
            }
            if (!any)
                break;
            if (msg.kind == LOOKUP_MSG_QUIT) {
                quit = true;
                break;
            }
            // An answer that finds no record belongs to a cancelled lookup,
            // which was reported when it was cancelled.
            if (LookupRec* lookup = TakeLookup(msg.job))
                Complete(lookup, msg.job);
            delete msg.job;
        }
    }

    s_lookupLock.Enter();
    while (LookupRec* lookup = s_lookups.Head()) {
        lookup->request = nullptr;  // its resolver's answer will find no thread and be dropped
        s_lookups.Unlink(lookup);
        s_lookupLock.Leave();
        Complete(lookup, nullptr);
        s_lookupLock.Enter();
    }
    s_lookupWindow = false;
    s_lookupLock.Leave();

    CLockGuard guard(s_msgLock);
    while (s_msgs.Count())
        delete s_msgs.Pop().job;
    s_msgs.Free();
    delete s_msgEvent;
    s_msgEvent = nullptr;
    return 0;
}

// Under the lookup lock.
void StartLookupThread() {
    ASSERT(s_lookupLock.IsHeld());
    CEvent started(true);
    s_lookupThread = ThreadCreate(LookupThreadProc, &started, u"ExeLookup");
    started.Wait(OS_WAIT_INFINITE);
    ASSERT(s_lookupWindow);
}

}  // namespace

void AddrLookupStart(uint32_t* cancelIdOut, AddrLookupProc lookupProc, const char16_t* name,
                     unsigned defaultPort, uintptr_t param) {
    ASSERT(lookupProc);
    ASSERT(name);
    ExeIoInitialize();
    ExeIoPerfIncrement(IOPERF_LOOKUPS_RUNNING);
    ExeIoPerfIncrement(IOPERF_LOOKUPS_STARTED);

    auto* job = new LookupJob;
    OsStrToAnsi(job->name, name, LOOKUP_NAME_CHARS);
    unsigned port = defaultPort;
    if (char* colon = StrChrA(job->name, ':')) {
        *colon = 0;
        unsigned value = SocketAddrReadNumberA(colon + 1, nullptr);
        if (value > SOCKET_ADDR_PORT_MAX)
            LogMsg(2, "AddrLookupStart: port %u of '%s' out of range, using %u", value,
                   job->name, defaultPort);
        else if (value)
            port = value;
    }

    auto* lookup = new LookupRec;
    lookup->proc = lookupProc;
    lookup->port = port;
    lookup->param = param;
    StrCopy(lookup->name, name, LOOKUP_NAME_CHARS);

    CLockGuard guard(s_lookupLock);
    if (!s_lookupThread)
        StartLookupThread();
    s_lookups.InsertTail(lookup);
    ASSERT(s_nextLookupCancelId & 1);
    s_nextLookupCancelId += 2;
    lookup->cancelId = s_nextLookupCancelId;
    if (cancelIdOut)
        *cancelIdOut = lookup->cancelId;
    if (job->name[0]) {
        lookup->request = job;
        OsThreadClose(ThreadCreate(ResolveProc, job, u"ExeResolve"));
    } else {
        delete job;  // nothing to resolve: fails like a lookup the system refused
        Post(LOOKUP_MSG_DONE, nullptr);
    }
}

void AddrLookupCancel(AddrLookupProc lookupProc, uint32_t cancelId) {
    CLockGuard guard(s_lookupLock);
    for (LookupRec* lookup : s_lookups) {
        if (lookup->proc == lookupProc && (!cancelId || lookup->cancelId == cancelId) &&
            lookup->request) {
            lookup->request = nullptr;
            Post(LOOKUP_MSG_DONE, nullptr);
        }
    }
}

void AddrLookupSetResolver(AddrResolveProc proc) {
    s_resolver.store(proc);
}

void AddrLookupStop(uint32_t waitMs) {
    OsThread* thread;
    {
        CLockGuard guard(s_lookupLock);
        thread = s_lookupThread;
    }
    if (!thread)
        return;
    Post(LOOKUP_MSG_QUIT, nullptr);
    OsThreadWait(thread, waitMs);
    OsThreadClose(thread);
    bool window;
    {
        CLockGuard guard(s_lookupLock);
        s_lookupThread = nullptr;
        window = s_lookupWindow;
    }
    ASSERT_TEXT(!window, "!s_lookupWindow");
}

int AddrLookupSystemResolve(const char* name, uint32_t* addresses, unsigned max, unsigned* count) {
    return SystemResolve(name, addresses, max, count);
}
