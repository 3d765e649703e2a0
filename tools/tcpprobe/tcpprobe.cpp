/*
 * Gives tests TCP endpoints on loopback that behave in a chosen way. CTcpProbe accepts connections
 * on a thread of its own, records what each one sends and, depending on its mode, closes at once,
 * replies after a blank line or just keeps reading. Its other methods reach that thread through an
 * eventfd and share the reply and the received text under m_lock. CTcpStall has no thread: it
 * fills a listener's queue so that further connects hang.
 */
#include "tools/tcpprobe/tcpprobe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool Loopback(const std::string& address, in_addr* out) {
    return inet_pton(AF_INET, address.c_str(), out) == 1 && (ntohl(out->s_addr) >> 24) == 127;
}

}  // namespace

// A running probe has to be stopped before it is started again: assigning to a std::thread that is
// still joinable ends the program.
bool CTcpProbe::Start(const std::string& address, uint16_t port, TcpProbeMode mode) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (!Loopback(address, &at.sin_addr)) {
        errno = EADDRNOTAVAIL;
        return false;
    }
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(m_listenFd, 16) != 0) {
        // close may change errno, so the cause of the failure is put aside and restored for the
        // caller.
        int error = errno;
        if (m_listenFd >= 0)
            close(m_listenFd);
        m_listenFd = -1;
        errno = error;
        return false;
    }
    // With port 0 the system picks the port, so the real number is read back from the socket.
    socklen_t len = sizeof at;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&at), &len);
    m_port = ntohs(at.sin_port);
    // Mode and wake descriptor are set before the thread exists, since Run reads both without the
    // lock.
    m_mode = mode;
    m_wakeFd = eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Does nothing unless the thread was started and not yet joined, so a second call is harmless. The
// descriptors are closed only after the join, because Run polls them until it leaves its loop.
void CTcpProbe::Stop() {
    if (!m_thread.joinable())
        return;
    uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    close(m_wakeFd);
    close(m_listenFd);
    m_listenFd = m_wakeFd = -1;
}

void CTcpProbe::SetReply(const std::string& reply) {
    std::lock_guard guard(m_lock);
    m_reply = reply;
}

// The flag is set before the wake, so Run finds it when it wakes. The call does not wait: the
// connections are closed a little later, on the probe's thread, and the listener stays open.
void CTcpProbe::CloseAll() {
    m_closeAll = true;
    uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
}

// One entry per accepted connection, in the order accepted; an entry stays after its connection
// closes and is empty if nothing was read.
std::vector<std::string> CTcpProbe::Received() {
    std::lock_guard guard(m_lock);
    return m_received;
}

// Binds an ephemeral port without listening, reads its number and lets it go, so a connect there
// is refused as long as nobody else takes the port. Returns 0 on failure.
uint16_t CTcpProbe::Refusing(const std::string& address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    if (!Loopback(address, &at.sin_addr))
        return 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t len = sizeof at;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0)
        port = ntohs(at.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

void CTcpProbe::Run() {
    struct Conn {
        int fd;
        // Position in m_received. Run only appends there, so it stays right while other
        // connections come and go.
        unsigned index;
        bool answered;
    };
    std::vector<Conn> conns;
    for (;;) {
        // Rebuilt on each pass: slot 0 is the wake, slot 1 the listener, and connection k sits in
        // slot k + 2.
        std::vector<pollfd> fds{{m_wakeFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        for (const Conn& c : conns)
            fds.push_back({c.fd, POLLIN, 0});
        // After EINTR all revents are zero, so the pass does nothing and polls again.
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            uint64_t value;
            (void)!read(m_wakeFd, &value, sizeof value);
            // A wake with m_closeAll set closes the connections and clears the flag; a wake
            // without it ends the loop.
            if (!m_closeAll.exchange(false))
                break;
            for (const Conn& c : conns)
                close(c.fd);
            conns.clear();
            // fds still lists the descriptors just closed, so this pass must not go on to read
            // them.
            continue;
        }
        if (fds[1].revents & POLLIN) {
            int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                unsigned index;
                {
                    std::lock_guard guard(m_lock);
                    // The entry is made in every mode, so a connection closed at once also shows
                    // up in Received, as an empty string.
                    index = unsigned(m_received.size());
                    m_received.emplace_back();
                }
                ++m_accepted;
                if (m_mode == TCP_PROBE_CLOSE)
                    close(fd);
                else
                    conns.push_back({fd, index, false});
            }
        }
        // A connection accepted in this pass is at the end of conns and has no slot in fds yet; it
        // is first read after the next poll.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            Conn& c = conns[i - 2];
            char buf[4096];
            ssize_t n = read(c.fd, buf, sizeof buf);
            bool done = n <= 0;
            if (n > 0) {
                std::lock_guard guard(m_lock);
                std::string& got = m_received[c.index];
                got.append(buf, size_t(n));
                // Searches all the text so far, not just this read, so a blank line split over two
                // reads is still found. Anything sent after it is not waited for.
                if (m_mode == TCP_PROBE_REPLY && !c.answered && got.find("\r\n\r\n") != std::string::npos) {
                    c.answered = true;
                    size_t off = 0;
                    // write may take only part: if 4 of 10 bytes go out, the next round sends the
                    // other 6. m_lock is held, so SetReply cannot change the text midway.
                    while (off < m_reply.size()) {
                        ssize_t w = write(c.fd, m_reply.data() + off, m_reply.size() - off);
                        if (w <= 0)
                            break;
                        off += size_t(w);
                    }
                    done = true;
                }
            }
            if (done) {
                close(c.fd);
                // Only marked here; removing it now would shift the connections behind it away
                // from their slots in fds.
                c.fd = -1;
            }
        }
        std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
    }
    for (const Conn& c : conns)
        close(c.fd);
}

CTcpStall::~CTcpStall() {
    for (int fd : m_fillers)
        close(fd);
    if (m_listenFd >= 0)
        close(m_listenFd);
}

// Works once per object: a listener left from an earlier call, even a failed one, makes it return
// false, and the destructor closes it.
bool CTcpStall::Start(const std::string& address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    if (m_listenFd >= 0 || !Loopback(address, &at.sin_addr))
        return false;
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof at;
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(m_listenFd, 0) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return false;
    m_port = ntohs(at.sin_port);
    // Connect until one hangs: then the queue is full.
    for (int i = 0; i < 64; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // Kept open until the destructor, since these connections are what occupies the queue;
        // nobody ever accepts them.
        m_fillers.push_back(fd);
        connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        pollfd p{fd, POLLOUT, 0};
        // The socket does not block, so connect returns at once and poll waits up to 50 ms for the
        // outcome. 0 means none came, so the queue is full; a finished connect makes the loop try
        // another, up to 64.
        if (poll(&p, 1, 50) == 0)
            return true;
    }
    return false;
}
