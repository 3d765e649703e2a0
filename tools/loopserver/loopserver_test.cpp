// The one server loop of the local peers, over a session of a few bytes:
// an answer, an answer then the end, a cut, sends of the peer's own, drops
// and cut writes.
#include "tools/loopserver/loopserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/os/win32/exe/lock.h"
#include "testing/testing.h"

namespace {

// 'a' is answered "A"; 'e' is answered "E" and ends the connection; 'c'
// cuts it, its answer "C" unsent.
class CLetterSession : public CLoopSession {
public:
    bool Receive(const uint8_t* data, size_t bytes, std::vector<uint8_t>* out) override {
        for (size_t i = 0; i < bytes; ++i) {
            out->push_back(uint8_t(data[i] - 'a' + 'A'));
            if (data[i] == 'c')
                m_cut = true;
            if (data[i] == 'e' || data[i] == 'c')
                return false;
        }
        return true;
    }
    bool Cut() const override { return m_cut; }

private:
    bool m_cut = false;
};

int Dial(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    return fd;
}

// What the server writes until it closes (or 5 s pass).
std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return text + "<open>";
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return text;
        text.append(buffer, size_t(n));
    }
}

std::string ReadSome(int fd, size_t bytes) {
    std::string text;
    char buffer[256];
    while (text.size() < bytes) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            break;
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, bytes - text.size()), 0);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    return text;
}

class LoopServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.Start([] { return std::make_unique<CLetterSession>(); }));
    }
    void TearDown() override { m_server.Stop(); }
    CLoopServer m_server;
};

TEST_F(LoopServer, AnswersEndsAndCutsConnections) {
    struct Case {
        const char* sent;
        const char* seen;  // all the client reads before the server closes
    } cases[] = {
        {"ab", "AB<open>"},
        {"abe", "ABE"},
        {"aec", "AE"},  // nothing after the end is read
        {"abc", ""},    // a cut drops the answer given with it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        const int fd = Dial(m_server.Port());
        const std::string sent = c.sent;
        ASSERT_EQ(send(fd, sent.data(), sent.size(), 0), ssize_t(sent.size()));
        if (std::string(c.seen).find("<open>") != std::string::npos) {
            EXPECT_EQ(ReadSome(fd, sent.size()) + "<open>", c.seen);
        } else {
            EXPECT_EQ(ReadToEnd(fd), c.seen);
        }
        close(fd);
    }
    EXPECT_TRUE(TestAwait([&] { return m_server.Counters().connections == 4; }));
}

TEST_F(LoopServer, SendsToEveryConnectionInPiecesAndDropsThemAll) {
    const int a = Dial(m_server.Port()), b = Dial(m_server.Port());
    ASSERT_TRUE(TestAwait([&] { return m_server.Connections() == 2; }));
    m_server.SetWriteChunk(3);
    m_server.SendEach([](CLoopSession*, std::vector<uint8_t>* out) {
        const std::string text = "hello";
        out->assign(text.begin(), text.end());
    });
    EXPECT_EQ(ReadSome(a, 5), "hello");
    EXPECT_EQ(ReadSome(b, 5), "hello");
    // Both sockets took their two pieces.
    EXPECT_EQ(m_server.Counters().bytesOut, 10u);
    ASSERT_EQ(send(a, "a", 1, 0), 1);
    EXPECT_EQ(ReadSome(a, 1), "A");
    EXPECT_TRUE(TestAwait([&] { return m_server.Counters().bytesIn == 1; }));
    m_server.DropAll();
    EXPECT_EQ(ReadToEnd(a), "");
    EXPECT_EQ(ReadToEnd(b), "");
    close(a);
    close(b);
}

TEST(LoopServerStart, OnlyLoopbackAddressesAndOneStart) {
    CLoopServer server;
    auto factory = [] { return std::make_unique<CLetterSession>(); };
    EXPECT_FALSE(server.Start(factory, "10.0.0.1"));
    EXPECT_FALSE(server.Start(factory, "localhost"));
    EXPECT_FALSE(server.Start(nullptr));
    ASSERT_TRUE(server.Start(factory, "127.0.0.2"));
    EXPECT_FALSE(server.Start(factory));
    server.Stop();
    server.Stop();
}

TEST(LoopServerStart, StartsAgainOnItsPortWhileOldConnectionsWaitButNotBesideAListener) {
    auto factory = [] { return std::make_unique<CLetterSession>(); };
    uint16_t port;
    {
        CLoopServer first;
        ASSERT_TRUE(first.Start(factory));
        port = first.Port();
        // The server ends this connection, so its side waits in TIME-WAIT.
        const int fd = Dial(port);
        ASSERT_EQ(send(fd, "e", 1, MSG_NOSIGNAL), 1);
        EXPECT_EQ(ReadToEnd(fd), "E");
        close(fd);
        first.Stop();
    }
    CLoopServer again;
    ASSERT_TRUE(again.Start(factory, "127.0.0.1", port));
    CLoopServer beside;
    EXPECT_FALSE(beside.Start(factory, "127.0.0.1", port));
    again.Stop();
}

}  // namespace
