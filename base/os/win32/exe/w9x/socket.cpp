// The socket thread and the socket objects.
//
// One thread, "W9xSock", runs the select loop: an epoll set holding every
// socket (edge-triggered: each event is reported once, when it happens) and
// an eventfd through which other threads post it messages. The loop stands
// for a hidden window that the system notifies of socket events: posted
// messages and socket readiness both become the events below, handled one at
// a time on this thread, where every notify procedure runs.
//   connect  the connect has ended: the connect completion asks the socket
//            for its error and its peer, reports event 0 (and destroys the
//            socket) or event 1 (and marks it connected);
//   read     receive into the socket's 2920-byte buffer after the bytes the
//            owner left, call the owner with event 4, compact what it did
//            not consume, and again until the system has nothing more;
//   write    send the pending bytes that the system will take;
//   close    the disconnect processing: event 2 for a connected socket.
// A posted connect (SocketConnectCancel) runs the connect completion early,
// which reports a connect still under way as failed.
//
// Socket table. Entries {id, fd, object, notify procedure} stand in a table
// under the table lock; the loop finds a socket by its id (and fd) there for
// every event, so an event for a socket that has gone in the meantime finds
// nothing. A socket leaves the table when it is disconnected and is freed by
// its owner's SocketClose, or by the platform when its connect fails; the
// loop never touches an object after its last event. Socket ids run 1, 2,
// ... 0xFFFFFFFF and then 1 again; epoll carries the id beside the fd, so a
// reused fd is never taken for the socket that had it before.
//
// Locks: the table lock before a socket's lock; the post lock is taken last
// and only to queue or take a message. No lock is held during a notify call.
//
// States: created (flags 0) -> connected (1) -> disconnected (1 + 2) ->
// closed by the owner; or created -> connect failed (destroyed here).
#include "base/os/win32/exe/w9x/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/socket.h"
#include "base/os/win32/exe/thread.h"
#include "base/rtl/array.h"
#include "base/rtl/fifo.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"

namespace {

enum : uint32_t {
    SOCKET_FLAG_CONNECTED = 1,
    SOCKET_FLAG_DISCONNECTED = 2,
};

enum : uint32_t {
    COMMAND_CONNECT = 0,
    COMMAND_SEND_DONE = 1,
};

// The events of one socket, as the loop handles them.
enum : uint32_t {
    SELECT_READ = 0x01,
    SELECT_WRITE = 0x02,
    SELECT_CONNECT = 0x10,
    SELECT_CLOSE = 0x20,
};

// Messages posted to the loop.
enum : uint32_t {
    SELECT_MSG_CONNECT,    // run the connect completion of socket id
    SELECT_MSG_SEND_DONE,  // run the send completions of socket id
    SELECT_MSG_EVENT,      // socket event (id, fd, event)
    SELECT_MSG_CLOSE,      // end the loop
};

constexpr unsigned PENDING_CHUNK = 256;
constexpr int SELECT_BATCH = 32;        // epoll events taken per wait
constexpr uint64_t WAKE_KEY = 0;        // the eventfd's key; socket ids are never 0

}  // namespace

// A command waits in the socket's list for the event that reports it.
struct SocketCommand {
    CListLink link;
    uint32_t code;           // COMMAND_*
    uintptr_t value;         // the caller's
    const uint8_t* data;     // send completion: the data sent
    uint32_t bytes;          // send completion: its size; connect: the first data byte
};

class CW9xSocket {
public:
    bool IsConnected() const { return m_flags.load() & SOCKET_FLAG_CONNECTED; }
    bool IsDisconnected() const { return m_flags.load() & SOCKET_FLAG_DISCONNECTED; }

    CCritSection m_lock;  // guards the commands and the pending bytes
    CListDecl<SocketCommand, &SocketCommand::link> m_commands;  // oldest first
    CArray<uint8_t> m_pending{PENDING_CHUNK};  // bytes the system has not taken yet
    ExeSocketNotifyProc m_notifyProc = nullptr;
    uint32_t m_id = 0;
    int m_fd = -1;                              // the system socket, -1 when none
    std::atomic<uint32_t> m_flags{0};           // SOCKET_FLAG_*, changed under m_lock
    uint32_t m_fill = 0;                        // bytes held in m_recv; socket thread only
    uintptr_t m_userWord = 0;                   // the owner's
    uint8_t m_recv[SOCKET_RECV_BUFFER_BYTES];
};

namespace {

struct SocketEntry {
    uint32_t id;
    int fd;
    CW9xSocket* object;
    ExeSocketNotifyProc notifyProc;
};

struct SelectMsg {
    uint32_t kind;  // SELECT_MSG_*
    uint32_t id;
    int fd;
    uint32_t event;
};

CCritSection s_tableLock;          // guards the table, the loop's existence, the thread, the ids
CArray<SocketEntry> s_table;       // every socket not yet disconnected or destroyed
bool s_window;                     // the loop takes events
int s_epollFd = -1;                // the loop's epoll set while it runs
OsThread* s_thread;                // the socket thread, null when not started
CEvent* s_readyEvent;              // set once the loop runs
uint32_t s_lastId;                 // the last socket id handed out

CCritSection s_postLock;           // guards the posted messages and the wake fd
CFifo<SelectMsg> s_posted;         // messages for the loop
int s_wakeFd = -1;                 // the loop's eventfd, -1 when no loop runs

void Post(uint32_t kind, uint32_t id, int fd, uint32_t event) {
    CLockGuard guard(s_postLock);
    if (s_wakeFd >= 0) {
        s_posted.Push({kind, id, fd, event});
        uint64_t one = 1;
        ssize_t written = write(s_wakeFd, &one, sizeof one);
        (void)written;  // a full counter already wakes the loop
    }
}

int Notify(CW9xSocket* socket, ExeSocketNotifyProc proc, uint32_t event, void* record,
           uintptr_t* userWord) {
    return proc(socket, event, record, userWord);
}

// The socket with this id (and fd, unless fd is -1); null when it has gone.
CW9xSocket* Find(uint32_t id, int fd) {
    CLockGuard guard(s_tableLock);
    for (const SocketEntry& entry : s_table)
        if (entry.id == id && (fd < 0 || entry.fd == fd))
            return entry.object;
    return nullptr;
}

// Under the table lock.
void TableRemove(const CW9xSocket* socket) {
    ASSERT(s_tableLock.IsHeld());
    for (unsigned i = 0; i < s_table.Count(); ++i) {
        if (s_table[i].object == socket) {
            s_table[i] = s_table[s_table.Count() - 1];
            s_table.SetCount(s_table.Count() - 1);
            return;
        }
    }
}

void SetFlag(CW9xSocket* socket, uint32_t flag) {
    CLockGuard guard(socket->m_lock);
    socket->m_flags.fetch_or(flag);
}

void ShutdownAndPostClose(CW9xSocket* socket) {
    if (socket->m_fd >= 0) {
        shutdown(socket->m_fd, SHUT_RDWR);
        Post(SELECT_MSG_EVENT, socket->m_id, socket->m_fd, SELECT_CLOSE);
    }
}

void Destroy(CW9xSocket* socket) {
    {
        CLockGuard guard(s_tableLock);
        TableRemove(socket);
        if (socket->m_fd >= 0 && s_epollFd >= 0)
            epoll_ctl(s_epollFd, EPOLL_CTL_DEL, socket->m_fd, nullptr);
    }
    // Under the socket's lock, so a thread shutting the socket down never
    // reaches a reused fd, and one still leaving the lock is waited for.
    {
        CLockGuard guard(socket->m_lock);
        if (socket->m_fd >= 0) {
            close(socket->m_fd);
            socket->m_fd = -1;
        }
        while (SocketCommand* command = socket->m_commands.Head()) {
            socket->m_commands.Unlink(command);
            delete command;
        }
    }
    delete socket;
}

void SendCompletions(CW9xSocket* socket) {
    if (!socket->IsConnected() || socket->IsDisconnected())
        return;
    for (;;) {
        SocketCommand* command;
        {
            CLockGuard guard(socket->m_lock);
            command = socket->m_commands.Head();
            if (command)
                socket->m_commands.Unlink(command);
        }
        if (!command)
            return;
        if (command->code != COMMAND_SEND_DONE)
            ASSERT_SWITCH(command->code);
        SocketDataRecord record{command->value, 0, command->data, command->bytes, 0};
        if (!Notify(socket, socket->m_notifyProc, SOCKET_EVENT_SEND_DONE, &record,
                    &socket->m_userWord) &&
            socket->m_fd >= 0)
            shutdown(socket->m_fd, SHUT_RDWR);
        delete command;
    }
}

void ConnectCompletion(CW9xSocket* socket);

// The last event of a connected socket.
void Disconnect(CW9xSocket* socket) {
    if (!socket->IsConnected()) {
        ConnectCompletion(socket);
        return;
    }
    if (socket->IsDisconnected())
        return;
    SendCompletions(socket);
    {
        CLockGuard guard(s_tableLock);
        TableRemove(socket);
    }
    SetFlag(socket, SOCKET_FLAG_DISCONNECTED);
    Notify(socket, socket->m_notifyProc, SOCKET_EVENT_DISCONNECTED, nullptr,
           &socket->m_userWord);
    // The owner may have closed the socket inside the call.
}

void ConnectCompletion(CW9xSocket* socket) {
    if (socket->IsConnected())
        return;
    SocketCommand* command;
    {
        CLockGuard guard(socket->m_lock);
        command = socket->m_commands.Head();
        if (command && command->code == COMMAND_CONNECT)
            socket->m_commands.Unlink(command);
        else
            command = nullptr;
    }
    if (!command)
        return;

    SocketConnectRecord record;
    MemZero(&record, sizeof(record));
    record.value = command->value;
    record.firstByte = command->bytes;
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(socket->m_fd, SOL_SOCKET, SO_ERROR, &error, &length))
        error = errno;
    error = error ? SocketErrorFromErrno(error) : 0;
    sockaddr_in peer{};
    length = sizeof(peer);
    if (getpeername(socket->m_fd, reinterpret_cast<sockaddr*>(&peer), &length)) {
        if (!error)  // a connect still under way has no peer: it fails here
            error = SocketErrorFromErrno(errno);
    } else if (peer.sin_family == AF_INET) {
        record.peer.family = SOCKET_ADDR_FAMILY_INET;
        record.peer.port = peer.sin_port;
        record.peer.address = peer.sin_addr.s_addr;
    }
    delete command;

    int keep = Notify(error ? nullptr : socket, socket->m_notifyProc,
                      error ? SOCKET_EVENT_CONNECT_FAILED : SOCKET_EVENT_CONNECTED, &record,
                      &socket->m_userWord);
    if (error) {
        Destroy(socket);
        return;
    }
    SetFlag(socket, SOCKET_FLAG_CONNECTED);
    if (!keep) {
        ShutdownAndPostClose(socket);
        Disconnect(socket);
    }
}

// Receive failed or the peer has closed.
void ClosePath(CW9xSocket* socket) {
    ShutdownAndPostClose(socket);
    Disconnect(socket);
}

void OnRead(CW9xSocket* socket) {
    for (;;) {
        if (socket->m_fill >= SOCKET_RECV_BUFFER_BYTES) {
            // The owner keeps a full buffer: there is no room to read into,
            // and waiting would only leave the peer stalled for ever.
            LogMsg(2, "Socket %u: receive buffer full (%u bytes unconsumed), disconnecting",
                   socket->m_id, socket->m_fill);
            ClosePath(socket);
            return;
        }
        ssize_t received = recv(socket->m_fd, socket->m_recv + socket->m_fill,
                                SOCKET_RECV_BUFFER_BYTES - socket->m_fill, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (received <= 0) {
            ClosePath(socket);
            return;
        }
        socket->m_fill += uint32_t(received);
        SocketDataRecord record{0, 0, socket->m_recv, socket->m_fill, 0};
        int keep = Notify(socket, socket->m_notifyProc, SOCKET_EVENT_DATA, &record,
                          &socket->m_userWord);
        if (record.consumed >= socket->m_fill) {
            socket->m_fill = 0;
        } else if (record.consumed) {
            socket->m_fill -= record.consumed;
            MemMove(socket->m_recv, socket->m_recv + record.consumed, socket->m_fill);
        }
        if (!keep) {
            if (socket->m_fd >= 0)
                shutdown(socket->m_fd, SHUT_RDWR);
            return;
        }
    }
}

void OnWrite(CW9xSocket* socket) {
    if (!socket->IsConnected() || socket->IsDisconnected())
        return;
    int error = 0;
    {
        CLockGuard guard(socket->m_lock);
        CArray<uint8_t>& pending = socket->m_pending;
        while (pending.Count()) {
            ssize_t sent = send(socket->m_fd, pending.Ptr(), pending.Count(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    error = errno;
                break;
            }
            unsigned rest = pending.Count() - unsigned(sent);
            MemMove(pending.Ptr(), pending.Ptr() + sent, rest);
            pending.SetCount(rest);
        }
        if (!pending.Count())
            pending.Free();
    }
    if (error) {
        ShutdownAndPostClose(socket);
        Disconnect(socket);
    }
}

void OnSocketEvent(uint32_t id, int fd, uint32_t event) {
    CW9xSocket* object = Find(id, fd);
    ASSERT(!object || !object->IsDisconnected());
    if (!object)
        return;
    switch (event) {
    case SELECT_READ:
        OnRead(object);
        break;
    case SELECT_WRITE:
        OnWrite(object);
        break;
    case SELECT_CONNECT:
        ConnectCompletion(object);
        break;
    case SELECT_CLOSE:
        Disconnect(object);
        break;
    default:
        break;
    }
}

// One epoll report. Each step looks the socket up again: the one before may
// have ended it.
void OnReadiness(uint32_t id, int fd, uint32_t events) {
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
        CW9xSocket* object = Find(id, fd);
        if (object && !object->IsConnected())
            OnSocketEvent(id, fd, SELECT_CONNECT);
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        CW9xSocket* object = Find(id, fd);
        if (object && object->IsConnected())
            OnSocketEvent(id, fd, SELECT_READ);
    }
    if (events & EPOLLOUT)
        OnSocketEvent(id, fd, SELECT_WRITE);
}

// False once the loop must end.
bool OnPosted(const SelectMsg& msg) {
    switch (msg.kind) {
    case SELECT_MSG_CONNECT:
        if (CW9xSocket* object = Find(msg.id, -1))
            ConnectCompletion(object);
        return true;
    case SELECT_MSG_SEND_DONE:
        if (CW9xSocket* object = Find(msg.id, -1))
            SendCompletions(object);
        return true;
    case SELECT_MSG_EVENT:
        OnSocketEvent(msg.id, msg.fd, msg.event);
        return true;
    case SELECT_MSG_CLOSE:
        return false;
    default:
        ASSERT_SWITCH(msg.kind);
    }
}

uint32_t SelectThreadProc(void*) {
    int epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0)
        ExeFatal("epoll_create1 %#x", errno);
    int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        ExeFatal("eventfd %#x", errno);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = WAKE_KEY;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wake))
        ExeFatal("epoll_ctl %#x", errno);

    CEvent* ready;
    {
        CLockGuard guard(s_tableLock);
        ASSERT(!s_window);
        s_epollFd = epollFd;
        s_window = true;
        ready = s_readyEvent;
    }
    {
        CLockGuard guard(s_postLock);
        s_wakeFd = wakeFd;
    }
    ready->Set();

    for (bool running = true; running;) {
        epoll_event events[SELECT_BATCH];
        int n = epoll_wait(epollFd, events, SELECT_BATCH, -1);
        for (int i = 0; i < n && running; ++i) {
            uint64_t key = events[i].data.u64;
            if (key != WAKE_KEY) {
                OnReadiness(uint32_t(key >> 32), int(uint32_t(key)), events[i].events);
                continue;
            }
            uint64_t count;
            ssize_t got = read(wakeFd, &count, sizeof count);
            (void)got;  // drained; the queue itself says what is there
            for (;;) {
                bool any;
                SelectMsg msg;
                {
                    CLockGuard guard(s_postLock);
                    any = s_posted.Count() != 0;
                    msg = any ? s_posted.Pop() : SelectMsg{};
                }
                if (!any)
                    break;
                if (!OnPosted(msg)) {
                    running = false;
                    break;
                }
            }
        }
    }

    {
        CLockGuard guard(s_tableLock);
        s_window = false;
        s_epollFd = -1;
    }
    {
        CLockGuard guard(s_postLock);
        s_wakeFd = -1;
        s_posted.Free();
    }
    close(wakeFd);
    close(epollFd);
    return 0;
}

// Starts the socket thread when it is not running; returns once its loop
// takes events.
void StartThread() {
    s_tableLock.Enter();
    if (!s_window) {
        if (!s_thread) {
            ASSERT(!s_readyEvent);
            s_readyEvent = new CEvent(true);
            s_thread = ThreadCreate(SelectThreadProc, nullptr, u"W9xSock");
        }
        CEvent* ready = s_readyEvent;
        s_tableLock.Leave();
        ready->Wait(OS_WAIT_INFINITE);
        s_tableLock.Enter();
    }
    s_tableLock.Leave();
}

// The send routine: at once when connected and nothing is pending, the rest
// behind the pending bytes. False when the bytes would pass the bound.
bool SendOrQueue(CW9xSocket* socket, const void* data, uint32_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sent = 0;
    bool overflow = false;
    CLockGuard guard(socket->m_lock);
    CArray<uint8_t>& pending = socket->m_pending;
    if (socket->IsConnected() && !pending.Count() && bytes) {
        ssize_t n;
        do
            n = send(socket->m_fd, p, bytes, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        sent = n > 0 ? uint32_t(n) : 0;
    }
    if (sent < bytes) {
        uint32_t rest = bytes - sent;
        if (uint64_t(pending.Count()) + rest > SOCKET_PENDING_MAX_BYTES) {
            overflow = true;
            pending.Free();
        } else {
            unsigned at = pending.Count();
            pending.SetCount(at + rest);
            MemCopy(pending.Ptr() + at, p + sent, rest);
        }
    }
    return !overflow;
}

}  // namespace

int SocketErrorFromErrno(int error) {
    switch (error) {
    case EAGAIN:
    case EINPROGRESS:
    case EALREADY:
        return SOCKET_ERROR_WOULDBLOCK;
    case EINTR:
        return SOCKET_ERROR_INTR;
    case EBADF:
        return SOCKET_ERROR_BADF;
    case EACCES:
    case EPERM:
        return SOCKET_ERROR_ACCES;
    case EINVAL:
        return SOCKET_ERROR_INVAL;
    case EMFILE:
    case ENFILE:
        return SOCKET_ERROR_MFILE;
    case ENOTSOCK:
        return SOCKET_ERROR_NOTSOCK;
    case EAFNOSUPPORT:
        return SOCKET_ERROR_AFNOSUPPORT;
    case EADDRINUSE:
        return SOCKET_ERROR_ADDRINUSE;
    case EADDRNOTAVAIL:
        return SOCKET_ERROR_ADDRNOTAVAIL;
    case ENETDOWN:
        return SOCKET_ERROR_NETDOWN;
    case ENETUNREACH:
        return SOCKET_ERROR_NETUNREACH;
    case ECONNABORTED:
        return SOCKET_ERROR_CONNABORTED;
    case ECONNRESET:
    case EPIPE:
        return SOCKET_ERROR_CONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return SOCKET_ERROR_NOBUFS;
    case EISCONN:
        return SOCKET_ERROR_ISCONN;
    case ENOTCONN:
        return SOCKET_ERROR_NOTCONN;
    case ETIMEDOUT:
        return SOCKET_ERROR_TIMEDOUT;
    case ECONNREFUSED:
        return SOCKET_ERROR_CONNREFUSED;
    case EHOSTDOWN:
        return SOCKET_ERROR_HOSTDOWN;
    case EHOSTUNREACH:
        return SOCKET_ERROR_HOSTUNREACH;
    default:
        return SOCKET_ERROR_INVAL;
    }
}

int W9xSocketConnect(uint32_t* idOut, const SocketAddr* address, ExeSocketNotifyProc notifyProc,
                     uintptr_t value, const void* data, uint32_t bytes, uintptr_t, uintptr_t,
                     uintptr_t, uint32_t sendBufferSize, uint32_t receiveBufferSize) {
    ASSERT(idOut);
    ASSERT(address);
    ASSERT(notifyProc);
    StartThread();

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int error = SocketErrorFromErrno(errno);
        LogMsg(2, "Socket: cannot create a socket (%d)", error);
        *idOut = 0;
        return error;
    }
    if (sendBufferSize) {
        int size = int(sendBufferSize);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    if (receiveBufferSize) {
        int size = int(receiveBufferSize);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

    auto* socket = new CW9xSocket;
    socket->m_notifyProc = notifyProc;
    socket->m_fd = fd;
    {
        CLockGuard guard(s_tableLock);
        if (!++s_lastId)
            s_lastId = 1;
        socket->m_id = s_lastId;
    }
    *idOut = socket->m_id;
    ASSERT_TEXT(!socket->IsConnected() && !socket->IsDisconnected(),
                "!IsConnected() && !IsDisconnected()");

    auto* command = new SocketCommand;
    command->code = COMMAND_CONNECT;
    command->value = value;
    command->data = nullptr;
    command->bytes = bytes ? *static_cast<const uint8_t*>(data) : 0;
    socket->m_commands.InsertTail(command);
    if (bytes && !SendOrQueue(socket, data, bytes))
        LogMsg(2, "Socket %u: %u bytes of connect data pass the send bound, dropped",
               socket->m_id, bytes);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = address->port;
    to.sin_addr.s_addr = address->address;
    int result = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to))
        result = SocketErrorFromErrno(errno);

    // The socket joins the table and the epoll set only now that its connect
    // is under way: an unconnected socket reads as hung up, and nothing may
    // cancel (and close) it before the connect call has been made.
    CLockGuard guard(s_tableLock);
    s_table.Add({socket->m_id, fd, socket, notifyProc});
    if (s_epollFd >= 0) {
        epoll_event interest{};
        interest.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        interest.data.u64 = uint64_t(socket->m_id) << 32 | uint32_t(fd);
        if (epoll_ctl(s_epollFd, EPOLL_CTL_ADD, fd, &interest))
            LogMsg(2, "Socket %u: epoll_ctl failed (%d)", socket->m_id, errno);
    }
    return result;
}

void W9xSocketConnectCancel(ExeSocketNotifyProc notifyProc, uint32_t socketId) {
    CLockGuard guard(s_tableLock);
    if (socketId) {
        Post(SELECT_MSG_CONNECT, socketId, -1, 0);
    } else {
        for (const SocketEntry& entry : s_table) {
            if (entry.notifyProc == notifyProc)
                Post(SELECT_MSG_CONNECT, entry.id, -1, 0);
        }
    }
}

int W9xSocketSend(CW9xSocket* socket, const void* data, uint32_t bytes) {
    ASSERT(socket);
    if (socket->IsDisconnected())
        return 0;
    if (!SendOrQueue(socket, data, bytes)) {
        LogMsg(2, "Socket %u: peer not reading, pending sends pass %u bytes; disconnecting",
               socket->m_id, SOCKET_PENDING_MAX_BYTES);
        W9xSocketShutdown(socket, 1);
        return 0;
    }
    return 1;
}

int W9xSocketSendNotify(CW9xSocket* socket, const void* data, uint32_t bytes, uintptr_t value) {
    if (!W9xSocketSend(socket, data, bytes))
        return 0;
    ASSERT_TEXT(!socket->IsDisconnected(), "!IsDisconnected()");
    auto* command = new SocketCommand;
    command->code = COMMAND_SEND_DONE;
    command->value = value;
    command->data = static_cast<const uint8_t*>(data);
    command->bytes = bytes;
    {
        CLockGuard guard(socket->m_lock);
        socket->m_commands.InsertTail(command);
    }
    CLockGuard guard(s_tableLock);
    Post(SELECT_MSG_SEND_DONE, socket->m_id, -1, 0);
    return 1;
}

void W9xSocketShutdown(CW9xSocket* socket, int postClose) {
    ASSERT(socket);
    // Once the system hears of the shutdown, the socket thread may run the
    // disconnect and the owner close the socket: nothing of it is touched
    // after the lock is left, and Destroy waits for that.
    int fd;
    uint32_t id;
    {
        CLockGuard guard(socket->m_lock);
        fd = socket->m_fd;
        id = socket->m_id;
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
    }
    if (fd >= 0 && postClose)
        Post(SELECT_MSG_EVENT, id, fd, SELECT_CLOSE);
}

void W9xSocketClose(CW9xSocket* socket) {
    if (!socket)
        return;
    ASSERT_TEXT(socket->IsDisconnected() || !socket->IsConnected(),
                "IsDisconnected() || !IsConnected()");
    Destroy(socket);
}

void W9xSocketSetNagle(CW9xSocket* socket, int value) {
    ASSERT(socket);
    int noDelay = !value;
    setsockopt(socket->m_fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

int W9xSocketGetSystemSocket(const CW9xSocket* socket) {
    ASSERT(socket);
    return socket->m_fd;
}

void W9xSocketThreadStop() {
    s_tableLock.Enter();
    if (s_window) {
        Post(SELECT_MSG_CLOSE, 0, -1, 0);
        s_window = false;
    }
    if (OsThread* thread = s_thread) {
        s_thread = nullptr;
        s_tableLock.Leave();
        OsWaitAndClose(thread);
        s_tableLock.Enter();
    }
    delete s_readyEvent;
    s_readyEvent = nullptr;
    s_tableLock.Leave();
}
