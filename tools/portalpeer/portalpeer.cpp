// The local portal server (see portalpeer.h).
//
// One thread polls the listening socket, a wake-up eventfd and every
// connection; requests are answered at once from the connection's session.
#include "tools/portalpeer/portalpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/rtl/log.h"
#include "platform/portal/portalwire.h"

using namespace portal;

namespace {

struct PeerConn {
    int fd = -1;
    std::unique_ptr<CPortalSession> session;
    std::vector<uint8_t> in;
    std::vector<uint8_t> pending;  // answers the socket has not taken yet
    bool closing = false;          // close once the pending bytes are out
};

}  // namespace

std::vector<PortalAccount> PortalPeerDemoAccounts() {
    PortalAccount a;
    a.email = u"player@example.test";
    a.password = u"demo";
    for (unsigned i = 0; i < PORTAL_ID_BYTES; ++i)
        a.userId[i] = uint8_t(0xA0 + i);
    a.gameAccounts = {u"main"};
    for (unsigned i = 0; i < PORTAL_TOKEN_BYTES; ++i)
        a.token[i] = uint8_t(0x10 + i);
    return {a};
}

struct CPortalPeer::Impl {
    CCritSection lock;  // leaf
    std::vector<PortalAccount> accounts;
    int listenFd = -1;
    int wakeFd = -1;
    bool stopping = false;
    PortalPeerFault fault = PORTAL_PEER_FAULT_NONE;
    std::thread thread;
    std::vector<std::unique_ptr<PeerConn>> conns;
    PortalPeerStats stats;

    void Wake() {
        uint64_t one = 1;
        (void)!write(wakeFd, &one, sizeof one);
    }

    void Flush(PeerConn* c) {
        ASSERT(lock.IsHeld());
        while (!c->pending.empty()) {
            ssize_t sent =
                send(c->fd, c->pending.data(), c->pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0) {
                if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                c->closing = true;
                c->pending.clear();
                break;
            }
            c->pending.erase(c->pending.begin(), c->pending.begin() + sent);
        }
    }

    void Refuse(PeerConn* c, const char* why) {
        ASSERT(lock.IsHeld());
        LogMsg(1, "Portal peer: connection refused: %s", why);
        ++stats.refused;
        c->closing = true;
        c->pending.clear();
    }

    PortalNote Answer(PeerConn* c, const PortalWireRequest& r) {
        switch (r.kind) {
        case PORTAL_WIRE_LOGIN:
            return c->session->Login(r.text[0], r.text[1]);
        case PORTAL_WIRE_LIST:
            return c->session->ListGameAccounts(r.text[0]);
        case PORTAL_WIRE_TOKEN:
            return c->session->RequestGameToken(r.text[0], r.text[1]);
        default:
            return c->session->SecondaryAuth(r.a, r.b);
        }
    }

    // Answers every whole request in c->in; under the lock.
    void Serve(PeerConn* c) {
        ASSERT(lock.IsHeld());
        for (;;) {
            long size = PortalWireFrameSize(c->in.data(), c->in.size());
            if (size < 0)
                return Refuse(c, "frame length");
            if (size == 0)
                return;
            PortalWireRequest request;
            bool ok = PortalWireGetRequest(c->in.data() + 2, size_t(size) - 2, &request);
            // The request held the password: it goes now.
            std::fill(c->in.begin(), c->in.begin() + size, uint8_t(0));
            c->in.erase(c->in.begin(), c->in.begin() + size);
            if (!ok)
                return Refuse(c, "malformed request");
            ++stats.requests;
            stats.kinds.push_back(request.kind);
            if (fault == PORTAL_PEER_FAULT_CLOSE) {
                c->closing = true;
                c->pending.clear();
                return;
            }
            if (fault == PORTAL_PEER_FAULT_GARBAGE) {
                const uint8_t garbage[] = {3, 0, 0x7F, 1, 2};
                c->pending.insert(c->pending.end(), garbage, garbage + sizeof garbage);
                continue;
            }
            PortalWirePutNote(Answer(c, request), &c->pending);
            std::fill(request.text[1].begin(), request.text[1].end(), u'\0');
        }
    }

    void Read(PeerConn* c) {
        uint8_t buffer[4096];
        const ssize_t n = recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        const int error = errno;
        CLockGuard guard(lock);
        if (n == 0 || (n < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR)) {
            c->closing = true;
            c->pending.clear();
            return;
        }
        if (n < 0)
            return;
        if (c->in.size() + size_t(n) > PORTAL_WIRE_BODY_MAX + 2 + sizeof buffer)
            return Refuse(c, "too much unanswered input");
        c->in.insert(c->in.end(), buffer, buffer + n);
        Serve(c);
        Flush(c);
    }

    void Accept() {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<PeerConn>();
        c->fd = fd;
        c->session = std::make_unique<CPortalSession>(&accounts);
        CLockGuard guard(lock);
        ++stats.connections;
        conns.push_back(std::move(c));
    }

    void Run() {
        for (;;) {
            std::vector<pollfd> fds;
            {
                CLockGuard guard(lock);
                if (stopping)
                    return;
                for (size_t i = 0; i < conns.size();) {
                    if (conns[i]->closing && conns[i]->pending.empty()) {
                        close(conns[i]->fd);
                        conns.erase(conns.begin() + long(i));
                    } else {
                        ++i;
                    }
                }
                fds.push_back({wakeFd, POLLIN, 0});
                fds.push_back({listenFd, POLLIN, 0});
                for (const std::unique_ptr<PeerConn>& c : conns)
                    fds.push_back({c->fd, short(POLLIN | (c->pending.empty() ? 0 : POLLOUT)), 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                (void)!read(wakeFd, &count, sizeof count);
            }
            if (fds[1].revents & POLLIN)
                Accept();
            for (size_t i = 2; i < fds.size(); ++i) {
                PeerConn* c = nullptr;
                {
                    CLockGuard guard(lock);
                    for (const std::unique_ptr<PeerConn>& conn : conns) {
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

CPortalPeer::CPortalPeer() : m_impl(new Impl) {}

CPortalPeer::~CPortalPeer() {
    Stop();
    delete m_impl;
}

bool CPortalPeer::Start(std::vector<PortalAccount> accounts, const std::string& address,
                        uint16_t port) {
    Impl* s = m_impl;
    in_addr addr{};
    if (s->listenFd >= 0 || inet_pton(AF_INET, address.c_str(), &addr) != 1 ||
        (ntohl(addr.s_addr) >> 24) != 127)
        return false;
    s->accounts = std::move(accounts);
    s->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr = addr;
    at.sin_port = htons(port);
    socklen_t length = sizeof at;
    if (s->listenFd < 0 || bind(s->listenFd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(s->listenFd, 16) != 0 ||
        getsockname(s->listenFd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        if (s->listenFd >= 0)
            close(s->listenFd);
        s->listenFd = -1;
        return false;
    }
    m_port = ntohs(at.sin_port);
    s->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s->stopping = false;
    s->thread = std::thread([s] { s->Run(); });
    return true;
}

void CPortalPeer::Stop() {
    Impl* s = m_impl;
    if (s->listenFd < 0)
        return;
    {
        CLockGuard guard(s->lock);
        s->stopping = true;
    }
    s->Wake();
    s->thread.join();
    for (const std::unique_ptr<PeerConn>& c : s->conns)
        close(c->fd);
    s->conns.clear();
    close(s->listenFd);
    close(s->wakeFd);
    s->listenFd = s->wakeFd = -1;
}

void CPortalPeer::SetFault(PortalPeerFault fault) {
    CLockGuard guard(m_impl->lock);
    m_impl->fault = fault;
}

PortalPeerStats CPortalPeer::Stats() {
    CLockGuard guard(m_impl->lock);
    return m_impl->stats;
}
