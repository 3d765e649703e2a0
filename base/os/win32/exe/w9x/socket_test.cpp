/*
 * Runs the socket functions against real loopback TCP connections, with the test's own thread
 * playing the peer through plain system sockets. TestListener supplies the far end, and a Client
 * both scripts how a connection's owner behaves and records, under its mutex, what TestNotify sees
 * on the socket thread. Connect passes the Client's address as the connect value; TestNotify takes
 * it from there and keeps it in the user word for later events. The Client is a local variable
 * those events point at, so a passing test waits for the socket's last event before it returns.
 */
#include "base/os/win32/exe/w9x/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/socket.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "testing/testing.h"

namespace {

constexpr int WAIT_MS = 5000;  // bound of every wait for the other side


template <class Pred>
bool AwaitTrue(Pred pred) {
    // The predicates take the client's mutex themselves. A caller must not hold it here:
    // std::mutex is not recursive, and the notify procedure needs it to make progress.
    return TestAwait(pred, WAIT_MS);
}

bool PollFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    // A hangup or an error also counts as one ready descriptor, so true does not promise data; the
    // recv that follows tells them apart. A timeout (0) and a failed poll (-1) both give false.
    return poll(&p, 1, ms) == 1;
}

// The peer: a listening socket on 127.0.0.1 with an ephemeral port, served
// by the test's own thread.
class TestListener {
public:
    // With listening false the port stays bound but refuses connects, which keeps it reserved for
    // a test that needs a refusal.
    explicit TestListener(int backlog = 8, bool listening = true) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        // The bind asked for port 0, so the system chose one; getsockname reads it back for Addr.
        socklen_t length = sizeof at;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length);
        m_port = ntohs(at.sin_port);
        if (listening) {
            EXPECT_EQ(listen(m_fd, backlog), 0);
        }
    }
    ~TestListener() { close(m_fd); }

    SocketAddr Addr() const {
        SocketAddr addr;
        SocketAddrSet(&addr, INADDR_LOOPBACK, m_port);
        return addr;
    }
    // The next connection, or -1 after WAIT_MS.
    int Accept() {
        if (!PollFor(m_fd, POLLIN, WAIT_MS))
            return -1;
        return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    int Fd() const { return m_fd; }

private:
    int m_fd;
    unsigned m_port;
};

// Gathers a stream that may arrive in pieces. WAIT_MS bounds each wait for more, not the whole
// read; a timeout, an error or an early end of stream gives false.
bool ReadExactly(int fd, void* buffer, size_t bytes) {
    auto* p = static_cast<char*>(buffer);
    while (bytes) {
        if (!PollFor(fd, POLLIN, WAIT_MS))
            return false;
        ssize_t n = recv(fd, p, bytes, 0);
        if (n <= 0)
            return false;
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

std::string ReadString(int fd, size_t bytes) {
    std::string text(bytes, '\0');
    // A short read yields an empty string rather than a partial one, so the caller's comparison
    // fails.
    if (!ReadExactly(fd, text.data(), bytes))
        text.clear();
    return text;
}

bool WriteAll(int fd, const std::string& text) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of ending the
    // test process with SIGPIPE.
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

// True once the other side has closed (end of stream or reset).
bool AwaitPeerClosed(int fd) {
    char byte;
    for (;;) {
        if (!PollFor(fd, POLLIN, WAIT_MS))
            return false;
        // Data still in flight is read and thrown away until the end shows. A reset counts as
        // closed too, since closing a socket with unread input can produce one instead of an
        // orderly end.
        ssize_t n = recv(fd, &byte, 1, 0);
        if (n <= 0)
            return true;
    }
}

// What one connection's owner saw. The notify procedure runs on the socket
// thread; the test reads under the mutex.
struct Client {
    std::mutex mutex;
    std::vector<uint32_t> events;
    std::vector<std::string> dataEvents;  // the buffer as each data event showed it
    std::string received;                 // the bytes consumed, in order
    std::vector<uintptr_t> sendDone;      // values of send completions
    SocketConnectRecord connectRecord{};
    CW9xSocket* socket = nullptr;
    std::string thread;                   // where the notify procedure ran

    // How the owner behaves.
    std::vector<uint32_t> consume;  // per data event; beyond the list, all
    // The default -1 equals no event index, so every data event then keeps the connection.
    int keepFromDataEvent = -1;     // the data event (0-based) that returns 0
    std::string sendWhenConnected;  // sent from inside the connected event

    bool Has(uint32_t event) {
        std::lock_guard<std::mutex> hold(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    size_t EventCount() {
        std::lock_guard<std::mutex> hold(mutex);
        return events.size();
    }
    size_t DataEvents() {
        std::lock_guard<std::mutex> hold(mutex);
        return dataEvents.size();
    }
    CW9xSocket* Socket() {
        std::lock_guard<std::mutex> hold(mutex);
        return socket;
    }
};

int TestNotify(CW9xSocket* socket, uint32_t event, void* record, uintptr_t* userWord) {
    Client* client;
    // Only the two connect events carry the Client in their record. A send completion's value
    // belongs to that send, and the disconnect has no record at all, so later events rely on the
    // user word set here.
    if (event == SOCKET_EVENT_CONNECT_FAILED || event == SOCKET_EVENT_CONNECTED) {
        client = reinterpret_cast<Client*>(static_cast<SocketConnectRecord*>(record)->value);
        *userWord = uintptr_t(client);
    } else {
        client = reinterpret_cast<Client*>(*userWord);
    }
    // Linux thread names take at most 16 bytes with the terminator, and pthread_getname_np wants
    // room for that.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);

    std::unique_lock<std::mutex> hold(client->mutex);
    client->thread = name;
    client->events.push_back(event);
    int keep = 1;
    switch (event) {
    case SOCKET_EVENT_CONNECT_FAILED:
    case SOCKET_EVENT_CONNECTED:
        client->connectRecord = *static_cast<SocketConnectRecord*>(record);
        client->socket = socket;
        // The socket is null when the connect failed. On success it is not yet marked connected
        // during this call, so the bytes queue behind the connect data and leave with it.
        if (socket && !client->sendWhenConnected.empty())
            SocketSend(socket, client->sendWhenConnected.data(),
                       uint32_t(client->sendWhenConnected.size()));
        break;
    case SOCKET_EVENT_DATA: {
        auto* data = static_cast<SocketDataRecord*>(record);
        size_t index = client->dataEvents.size();
        client->dataEvents.emplace_back(reinterpret_cast<const char*>(data->data), data->bytes);
        // The script decides how much to take: with consume {3}, event 0 takes 3 bytes and event 1
        // takes the whole buffer.
        data->consumed = index < client->consume.size() ? client->consume[index] : data->bytes;
        client->received.append(reinterpret_cast<const char*>(data->data),
                                std::min(data->consumed, data->bytes));
        // Returning 0 makes OnRead shut the system socket down after it has applied the consumed
        // count; the disconnect event follows later.
        if (int(index) == client->keepFromDataEvent)
            keep = 0;
        break;
    }
    case SOCKET_EVENT_SEND_DONE:
        client->sendDone.push_back(static_cast<SocketDataRecord*>(record)->value);
        break;
    case SOCKET_EVENT_DISCONNECTED:
        // Cleared under the mutex before the socket is freed, so Socket() does not hand the test a
        // dead pointer.
        client->socket = nullptr;
        // Once the mutex is released the waiting test may return and destroy the client, so
        // nothing below touches it; only the local socket pointer is used.
        hold.unlock();
        SocketClose(socket);  // as owners do, from inside the last event
        break;
    default:
        ADD_FAILURE() << "unexpected event " << event;
    }
    return keep;
}

// A second owner, to show that cancels go by notify procedure.
int OtherNotify(CW9xSocket* socket, uint32_t event, void* record, uintptr_t* userWord) {
    // The behaviour is the same; what differs is the function's address, which
    // W9xSocketConnectCancel compares with the one stored in the table.
    return TestNotify(socket, event, record, userWord);
}

// Starts a connect and returns its immediate result, which is not the outcome: that comes as an
// event, possibly before this returns. The id must be nonzero even when the connect is refused, as
// 0 means that no socket could be created.
int Connect(Client* client, const SocketAddr& addr, const std::string& first = "",
            uint32_t* idOut = nullptr, ExeSocketNotifyProc proc = TestNotify) {
    uint32_t id = 0;
    int result = SocketConnect(&id, &addr, proc, 0, uintptr_t(client), first.data(),
                               uint32_t(first.size()), 0, 0, SOCKET_SYSTEM_BUFFER_BYTES,
                               SOCKET_SYSTEM_BUFFER_BYTES);
    EXPECT_NE(id, 0u);
    if (idOut)
        *idOut = id;
    return result;
}

bool LogHas(LogQueueNode* log, const char16_t* text) {
    // The 2 is the level that socket.cpp passes to LogMsg for its disconnect messages.
    return TestLogHas(TestLogRead(log), 2, text);
}

class OsSocket : public testing::Test {
protected:
    // Runs after the test body, when its Client is already gone.
    void TearDown() override { ExeIoShutdown(); }
};

TEST_F(OsSocket, FirstDataLeavesBeforeLaterSends) {
    TestListener listener;
    Client client;
    client.sendWhenConnected = "second|";
    int result = Connect(&client, listener.Addr(), "first|");
    // A non-blocking connect may finish at once or, more often, report that it is still under way.
    EXPECT_TRUE(result == 0 || result == SOCKET_ERROR_WOULDBLOCK) << result;
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(AwaitTrue([&] { return client.Socket() != nullptr; }));
    ASSERT_EQ(SocketSend(client.Socket(), "third|", 6), 1);
    // 6 + 7 + 6 = 19 bytes. "first|" was queued before the connect and "second|" inside the
    // connected event; "third|" comes from this thread and must not overtake them.
    EXPECT_EQ(ReadString(peer, 19), "first|second|third|");

    {
        std::lock_guard<std::mutex> hold(client.mutex);
        EXPECT_EQ(client.thread, "W9xSock");
        EXPECT_EQ(client.connectRecord.value, uintptr_t(&client));
        EXPECT_EQ(client.connectRecord.firstByte, uint32_t('f'));
        SocketAddr expect = listener.Addr();
        EXPECT_EQ(SocketAddrCompare(&client.connectRecord.peer, &expect), 0);
        EXPECT_EQ(client.connectRecord.peer.family, SOCKET_ADDR_FAMILY_INET);
    }

    // A cancel does not touch a connected socket.
    SocketConnectCancel(TestNotify, 0);
    // The send completion hands this pointer back after the call has returned, so the array has to
    // outlive it.
    static const char notified[] = "fourth|";
    EXPECT_EQ(SocketSendNotify(client.Socket(), notified, 7, 77), 1);
    EXPECT_EQ(ReadString(peer, 7), "fourth|");
    ASSERT_TRUE(WriteAll(peer, "pong"));
    ASSERT_TRUE(AwaitTrue([&] {
        std::lock_guard<std::mutex> hold(client.mutex);
        return client.received == "pong" && client.sendDone.size() == 1;
    }));
    EXPECT_EQ(client.sendDone[0], 77u);

    // The peer's close reaches the socket thread as a receive of 0 bytes, which leads to the
    // disconnect event.
    close(peer);
    ASSERT_TRUE(AwaitTrue([&] { return client.Has(SOCKET_EVENT_DISCONNECTED); }));
    std::lock_guard<std::mutex> hold(client.mutex);
    EXPECT_EQ(client.events.front(), SOCKET_EVENT_CONNECTED);
    EXPECT_EQ(client.events.back(), SOCKET_EVENT_DISCONNECTED);
    EXPECT_EQ(std::count(client.events.begin(), client.events.end(), SOCKET_EVENT_CONNECT_FAILED),
              0);
}

TEST_F(OsSocket, UnconsumedBytesStayAtTheFrontOfTheBuffer) {
    TestListener listener;
    Client client;
    // Of "0123456789" the owner takes "012"; the other 7 bytes move to the front, and "abcde"
    // lands behind them, so the second event shows 12 bytes.
    client.consume = {3};
    client.keepFromDataEvent = 1;  // the second data event shuts the socket down
    Connect(&client, listener.Addr());
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WriteAll(peer, "0123456789"));
    // Without this wait both writes could arrive in one receive, and there would be no second
    // event to check.
    ASSERT_TRUE(AwaitTrue([&] { return client.DataEvents() == 1; }));
    ASSERT_TRUE(WriteAll(peer, "abcde"));
    ASSERT_TRUE(AwaitTrue([&] { return client.Has(SOCKET_EVENT_DISCONNECTED); }));
    EXPECT_TRUE(AwaitPeerClosed(peer));
    close(peer);

    std::lock_guard<std::mutex> hold(client.mutex);
    ASSERT_EQ(client.dataEvents.size(), 2u);
    EXPECT_EQ(client.dataEvents[0], "0123456789");
    EXPECT_EQ(client.dataEvents[1], "3456789abcde");
    EXPECT_EQ(client.received, "0123456789abcde");
}

TEST_F(OsSocket, SlowReaderGetsALargeSendWholeAndInOrder) {
    TestListener listener;
    Client client;
    Connect(&client, listener.Addr());
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(AwaitTrue([&] { return client.Socket() != nullptr; }));

    // Far more than the system buffers take at once: the rest is pending,
    // and the short send after it must wait its turn behind it.
    std::string big(3 << 20, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256
    // is 1792 + 1, which is 1 as a char. A lost or swapped block therefore shows.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 251);
    ASSERT_EQ(SocketSend(client.Socket(), big.data(), uint32_t(big.size())), 1);
    ASSERT_EQ(SocketSend(client.Socket(), "tail", 4), 1);

    std::string got;
    char chunk[16384];
    for (int i = 0; got.size() < big.size() + 4; ++i) {
        if (i < 20)
            TestPause(1);  // slow at first, so the sender's pending bytes back up
        ASSERT_TRUE(PollFor(peer, POLLIN, WAIT_MS)) << got.size();
        ssize_t n = recv(peer, chunk, i < 20 ? 1024 : sizeof chunk, 0);
        ASSERT_GT(n, 0);
        got.append(chunk, size_t(n));
    }
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(got.compare(0, big.size(), big) == 0);
    EXPECT_EQ(got.substr(big.size()), "tail");

    SocketShutdown(client.Socket(), 1);
    ASSERT_TRUE(AwaitTrue([&] { return client.Has(SOCKET_EVENT_DISCONNECTED); }));
    EXPECT_TRUE(AwaitPeerClosed(peer));
    close(peer);
}

TEST_F(OsSocket, FullReceiveBufferDisconnectsAndSaysWhy) {
    TestListener listener;
    Client client;
    client.consume.assign(100, 0);  // never consumes
    LogQueueNode* log = LogQueueOpen(0);
    Connect(&client, listener.Addr());
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // The 80 bytes beyond the buffer size have nowhere to go: once the buffer is full and nothing
    // was consumed, OnRead logs the reason and disconnects instead of receiving again.
    ASSERT_TRUE(WriteAll(peer, std::string(SOCKET_RECV_BUFFER_BYTES + 80, 'x')));
    ASSERT_TRUE(AwaitTrue([&] { return client.Has(SOCKET_EVENT_DISCONNECTED); }));
    EXPECT_TRUE(LogHas(log, u"receive buffer full"));
    LogQueueClose(log);
    EXPECT_TRUE(AwaitPeerClosed(peer));
    close(peer);
    std::lock_guard<std::mutex> hold(client.mutex);
    ASSERT_FALSE(client.dataEvents.empty());
    EXPECT_EQ(client.dataEvents.back().size(), SOCKET_RECV_BUFFER_BYTES);
}

TEST_F(OsSocket, PendingSendsToAPeerThatDoesNotReadAreBounded) {
    TestListener listener;
    Client client;
    LogQueueNode* log = LogQueueOpen(0);
    Connect(&client, listener.Addr());
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(AwaitTrue([&] { return client.Socket() != nullptr; }));
    // The refused send below triggers the disconnect, whose handler frees the socket. The loop
    // therefore stops at the first 0 and never uses this pointer again.
    CW9xSocket* socket = client.Socket();

    std::string chunk(1 << 20, 'z');
    uint64_t accepted = 0;
    int result = 1;
    for (int i = 0; i < 64 && result; ++i) {
        result = SocketSend(socket, chunk.data(), uint32_t(chunk.size()));
        accepted += result ? chunk.size() : 0;
    }
    EXPECT_EQ(result, 0);
    // Counts whole accepted sends, including what the system buffers took, and leaves out the
    // refused one.
    EXPECT_GE(accepted, uint64_t(SOCKET_PENDING_MAX_BYTES));
    ASSERT_TRUE(AwaitTrue([&] { return client.Has(SOCKET_EVENT_DISCONNECTED); }));
    EXPECT_TRUE(LogHas(log, u"pending sends"));
    LogQueueClose(log);
    close(peer);
}

TEST_F(OsSocket, RefusedConnectReportsFailureWithoutASocket) {
    TestListener bound(0, false);  // bound, not listening: the connect is refused
    Client client;
    int result = Connect(&client, bound.Addr(), "x");
    EXPECT_TRUE(result == SOCKET_ERROR_WOULDBLOCK || result == SOCKET_ERROR_CONNREFUSED)
        << result;
    ASSERT_TRUE(AwaitTrue([&] { return client.Has(SOCKET_EVENT_CONNECT_FAILED); }));
    // Leaves time for a wrong second event to arrive, so that the count of 1 means something. A
    // failed connect gets no disconnect event and no SocketClose; ConnectCompletion destroys the
    // socket itself.
    TestPause(10);
    std::lock_guard<std::mutex> hold(client.mutex);
    EXPECT_EQ(client.events.size(), 1u);
    EXPECT_EQ(client.socket, nullptr);
    EXPECT_EQ(client.connectRecord.value, uintptr_t(&client));
    // The first byte is reported back although the data never left.
    EXPECT_EQ(client.connectRecord.firstByte, uint32_t('x'));
}

TEST_F(OsSocket, CancelEndsConnectsUnderWayByProcedureOrId) {
    // A listener whose accept queue is full drops further handshakes, so
    // connects to it stay under way.
    TestListener listener(0);
    std::vector<int> fillers;
    for (int i = 0; i < 16; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        SocketAddr addr = listener.Addr();
        // SocketAddr already holds port and address in the byte order sockaddr_in uses, so they go
        // in unconverted.
        sockaddr_in to{AF_INET, addr.port, {addr.address}, {}};
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fillers.push_back(fd);
        if (!PollFor(fd, POLLOUT, 50))
            break;  // this one hangs: the queue is full
    }
    // The rest of the test depends on this: if the last filler had connected, the connects below
    // could succeed as well.
    ASSERT_FALSE(PollFor(fillers.back(), POLLOUT, 0)) << "the accept queue never filled";

    Client a, b, other;
    uint32_t otherId;
    Connect(&a, listener.Addr());
    Connect(&b, listener.Addr());
    Connect(&other, listener.Addr(), "", &otherId, OtherNotify);
    TestPause(20);
    EXPECT_EQ(a.EventCount() + b.EventCount() + other.EventCount(), 0u);

    // Id 0 selects every table entry with this notify procedure. The early completion finds no
    // socket error, but getpeername fails because there is no peer yet, and that becomes the
    // connect failure.
    SocketConnectCancel(TestNotify, 0);
    ASSERT_TRUE(AwaitTrue([&] {
        return a.Has(SOCKET_EVENT_CONNECT_FAILED) && b.Has(SOCKET_EVENT_CONNECT_FAILED);
    }));
    TestPause(10);
    // The third connect hangs just the same but belongs to the other procedure, so it must still
    // be waiting.
    EXPECT_FALSE(other.Has(SOCKET_EVENT_CONNECT_FAILED));
    SocketConnectCancel(OtherNotify, otherId);
    ASSERT_TRUE(AwaitTrue([&] { return other.Has(SOCKET_EVENT_CONNECT_FAILED); }));
    for (int fd : fillers)
        close(fd);
}

TEST_F(OsSocket, NagleOnAndOffAndClosingWhileConnected) {
    TestListener listener;
    Client client;
    Connect(&client, listener.Addr());
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(AwaitTrue([&] { return client.Socket() != nullptr; }));
    // The socket counts as connected once the connect event has returned;
    // a byte from the peer arrives on the same thread after it.
    ASSERT_EQ(send(peer, "x", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(AwaitTrue([&] { return client.Has(SOCKET_EVENT_DATA); }));
    CW9xSocket* socket = client.Socket();
    int fd = W9xSocketGetSystemSocket(socket);
    auto noDelay = [fd] {
        // Stays -1 if getsockopt fails, which matches neither expected value.
        int value = -1;
        socklen_t length = sizeof value;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length);
        return value;
    };
    // The option is Nagle's algorithm, the inverse of TCP_NODELAY: 0 here turns TCP_NODELAY on,
    // and 1 turns it off.
    SocketSetOption(socket, 0);
    EXPECT_EQ(noDelay(), 1);
    SocketSetOption(socket, 1);
    EXPECT_EQ(noDelay(), 0);

    // The assertion fires before anything is freed, so the socket is still whole for the shutdown
    // that follows.
    EXPECT_ASSERT(SocketClose(socket), "IsDisconnected() || !IsConnected()");
    SocketShutdown(socket, 1);
    ASSERT_TRUE(AwaitTrue([&] { return client.Has(SOCKET_EVENT_DISCONNECTED); }));
    close(peer);
}

}  // namespace
