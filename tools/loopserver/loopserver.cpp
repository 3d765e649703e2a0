// The loopback server of the local test peers (see loopserver.h).
//
// One thread polls a wake-up eventfd, the listening socket and every
// connection; it reads outside the lock, then calls the session and writes
// its answer under it with non-blocking sends.
#include "tools/loopserver/loopserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/rtl/log.h"

// Serves loopback TCP clients from one polling thread, with a bounded queue of unsent bytes for
// each. Run rebuilds its poll list on each pass, accepts, flushes and reads; Read hands bytes to
// the session, and Deliver queues and sends the answer. Callers on other threads reach the
// connections through SendEach and DropAll, which change state under the lock and then wake the
// poll. While the thread runs, it alone closes and erases connections, so one marked closing stays
// listed until its queue is empty.
bool CLoopPending::Append(const uint8_t* data, size_t bytes) {
    // Bytes() never passes the bound, so this subtraction cannot wrap. With 4,194,000 bytes
    // waiting, 304 more fit and 305 are refused.
    if (bytes > LOOP_PENDING_MAX_BYTES - Bytes())
        return false;
    // The sent front goes once it is half the buffer, so sending stays
    // linear in the bytes.
    if (m_sent && m_sent >= m_bytes.size() / 2) {
        // With 10 bytes held, 5 sent trigger the move and 4 do not. The offset goes back to 0 with
        // it, since it indexes the buffer.
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + long(m_sent));
        m_sent = 0;
    }
    m_bytes.insert(m_bytes.end(), data, data + bytes);
    return true;
}

// Sends until the queue is empty or the socket is full, so chunk limits one send and not the
// total: 5 bytes with a chunk of 3 go as 3, then 2. What a full socket leaves waits for the next
// POLLOUT.
long CLoopPending::Flush(int fd, size_t chunk) {
    size_t total = 0;
    while (!Empty()) {
        size_t n = Bytes();
        if (chunk && n > chunk)
            n = chunk;
        // MSG_NOSIGNAL makes a write to a closed connection an error here instead of a SIGPIPE
        // that would end the process.
        const ssize_t sent = send(fd, m_bytes.data() + m_sent, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) {
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // Run closes a connection only when its queue is empty, so bytes that can no longer be
            // sent must go.
            Clear();
            return -1;
        }
        m_sent += size_t(sent);
        total += size_t(sent);
    }
    if (Empty())
        Clear();
    return long(total);
}

void CLoopPending::Clear() {
    m_bytes.clear();
    m_sent = 0;
}

namespace {

// Nothing here closes fd on destruction: whoever removes a connection from the list closes it
// first.
struct LoopConn {
    int fd = -1;
    std::unique_ptr<CLoopSession> session;
    CLoopPending pending;      // answers the socket has not taken yet
    bool closing = false;      // close once the pending bytes are out
};

}  // namespace

struct CLoopServer::Impl {
    CCritSection lock;  // leaf
    SessionFactory factory;
    int listenFd = -1;
    int wakeFd = -1;
    bool stopping = false;
    LoopCounters counters;
    size_t writeChunk = 0;
    const char* logName = "Peer";
    std::thread thread;
    std::vector<std::unique_ptr<LoopConn>> conns;

    void Wake() {
        uint64_t one = 1;
        (void)!write(wakeFd, &one, sizeof one);
    }

    // A failure only marks the connection, which keeps the list intact for callers that are
    // iterating over it.
    void Flush(LoopConn* c) {
        ASSERT(lock.IsHeld());
        const long sent = c->pending.Flush(c->fd, writeChunk);
        if (sent < 0)
            c->closing = true;
        else
            counters.bytesOut += uint64_t(sent);
    }

    // Queues a session's answer and writes what the socket takes; a client
    // that leaves too much unread is dropped.
    void Deliver(LoopConn* c, const std::vector<uint8_t>& answer) {
        ASSERT(lock.IsHeld());
        if (!c->pending.Append(answer.data(), answer.size())) {
            LogMsg(2, "%s: a client that does not read dropped (%u bytes unsent)", logName,
                   unsigned(c->pending.Bytes()));
            // Comes after the log line, because Cut empties the queue whose size is logged.
            Cut(c, true);
            return;
        }
        Flush(c);
    }

    // With shut the client sees the end at once, before the polling thread gets to close the
    // descriptor. Clearing the queue lets the next pass close it.
    void Cut(LoopConn* c, bool shut) {
        if (shut)
            shutdown(c->fd, SHUT_RDWR);
        c->closing = true;
        c->pending.Clear();
    }

    void Read(LoopConn* c) {
        uint8_t buffer[4096];
        const ssize_t n = recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Saved at once, since taking the lock may change errno.
        const int error = errno;
        CLockGuard guard(lock);
        if (n == 0 || (n < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR)) {
            Cut(c, false);
            return;
        }
        // DropAll may have marked the connection between the recv and the lock, or an earlier end
        // may still be flushing. Such bytes reach neither the session nor the counter.
        if (n < 0 || c->closing)
            return;
        counters.bytesIn += uint64_t(n);
        std::vector<uint8_t> answer;
        if (!c->session->Receive(buffer, size_t(n), &answer)) {
            if (c->session->Cut()) {
                Cut(c, false);
                return;
            }
            // Set before Deliver, which still sends the final answer; Run closes the connection
            // once that is out.
            c->closing = true;
        }
        Deliver(c, answer);
    }

    void Accept() {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<LoopConn>();
        c->fd = fd;
        CLockGuard guard(lock);
        c->session = factory();
        ++counters.connections;
        // The current poll list does not hold this connection; it is first polled on the next
        // pass.
        conns.push_back(std::move(c));
    }

    void Run() {
        for (;;) {
            std::vector<pollfd> fds;
            {
                CLockGuard guard(lock);
                if (stopping)
                    return;
                // Connections done with are closed here, on the thread that
                // polls them.
                for (size_t i = 0; i < conns.size();) {
                    if (conns[i]->closing && conns[i]->pending.Empty()) {
                        close(conns[i]->fd);
                        conns.erase(conns.begin() + long(i));
                    } else {
                        ++i;
                    }
                }
                fds.push_back({wakeFd, POLLIN, 0});
                fds.push_back({listenFd, POLLIN, 0});
                // POLLOUT is asked for only while bytes wait: an idle socket is usually writable
                // and would make poll return at once, over and over.
                for (const std::unique_ptr<LoopConn>& c : conns)
                    fds.push_back({c->fd, short(POLLIN | (c->pending.Empty() ? 0 : POLLOUT)), 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            // The read resets the eventfd to 0, without which poll would keep returning. Several
            // wakes before it count as one.
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                (void)!read(wakeFd, &count, sizeof count);
            }
            if (fds[1].revents & POLLIN)
                Accept();
            for (size_t i = 2; i < fds.size(); ++i) {
                // Looked up by descriptor, as the list may have grown in Accept. The pointer stays
                // good after the lock is released because only this thread erases connections.
                LoopConn* c = nullptr;
                {
                    CLockGuard guard(lock);
                    for (const std::unique_ptr<LoopConn>& conn : conns) {
                        if (conn->fd == fds[i].fd)
                            c = conn.get();
                    }
                    if (c && (fds[i].revents & POLLOUT))
                        Flush(c);
                }
                if (c && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    Read(c);
            }
        }
    }
};

CLoopServer::CLoopServer() : m_impl(new Impl) {}

CLoopServer::~CLoopServer() {
    Stop();
    delete m_impl;
}

bool CLoopServer::Start(SessionFactory factory, const std::string& address, uint16_t port) {
    Impl* s = m_impl;
    in_addr addr{};
    if (s->listenFd >= 0 || !factory || inet_pton(AF_INET, address.c_str(), &addr) != 1 ||
        (ntohl(addr.s_addr) >> 24) != 127)
        return false;
    s->factory = std::move(factory);
    s->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr = addr;
    at.sin_port = htons(port);
    socklen_t length = sizeof at;
    // A restarted local world binds again while the last run's connections
    // wait out TIME-WAIT; a listener still holding the address refuses it.
    const int one = 1;
    if (s->listenFd < 0 ||
        setsockopt(s->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 || bind(s->listenFd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(s->listenFd, 16) != 0 ||
        getsockname(s->listenFd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        if (s->listenFd >= 0)
            close(s->listenFd);
        s->listenFd = -1;
        return false;
    }
    // getsockname has overwritten the address, so a requested port 0 now reads as the one
    // assigned.
    m_port = ntohs(at.sin_port);
    s->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s->stopping = false;
    s->thread = std::thread([s] { s->Run(); });
    return true;
}

// The order matters: flag, wake, join, and only then close what the thread was polling. A second
// call finds no listener and returns.
void CLoopServer::Stop() {
    Impl* s = m_impl;
    if (s->listenFd < 0)
        return;
    {
        CLockGuard guard(s->lock);
        s->stopping = true;
    }
    s->Wake();
    s->thread.join();
    for (const std::unique_ptr<LoopConn>& c : s->conns)
        close(c->fd);
    s->conns.clear();
    close(s->listenFd);
    close(s->wakeFd);
    s->listenFd = s->wakeFd = -1;
}

CCritSection& CLoopServer::Lock() {
    return m_impl->lock;
}

uint32_t CLoopServer::Connections() {
    return Counters().connections;
}

LoopCounters CLoopServer::Counters() {
    CLockGuard guard(m_impl->lock);
    return m_impl->counters;
}

void CLoopServer::SendEach(
    const std::function<void(CLoopSession* session, std::vector<uint8_t>* out)>& send) {
    Impl* s = m_impl;
    {
        CLockGuard guard(s->lock);
        for (const std::unique_ptr<LoopConn>& c : s->conns) {
            std::vector<uint8_t> out;
            send(c->session.get(), &out);
            s->Deliver(c.get(), out);
        }
    }
    // The poll list was built before these sends; waking rebuilds it with POLLOUT for the
    // connections that still have bytes queued.
    if (s->wakeFd >= 0)
        s->Wake();
}

void CLoopServer::DropAll() {
    Impl* s = m_impl;
    {
        CLockGuard guard(s->lock);
        for (const std::unique_ptr<LoopConn>& c : s->conns)
            s->Cut(c.get(), true);
    }
    if (s->wakeFd >= 0)
        s->Wake();
}

void CLoopServer::SetWriteChunk(size_t bytes) {
    CLockGuard guard(m_impl->lock);
    m_impl->writeChunk = bytes;
}

// Keeps the pointer and not a copy, so the text must outlive its use in log lines.
void CLoopServer::SetLogName(const char* name) {
    CLockGuard guard(m_impl->lock);
    m_impl->logName = name;
}
