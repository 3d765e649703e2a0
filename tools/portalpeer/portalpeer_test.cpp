/*
 * Runs the portal client library against a CPortalPeer on loopback, and sends the peer raw frames
 * from plain sockets. For the library tests, InitializeAt points the client at the peer's port and
 * registers OnNotify, which appends each notification to s_seen; AwaitSeen then pumps window
 * messages until enough have arrived. s_seen is shared by these tests, so its indexes count from
 * the last clear. The raw socket test goes by the peer's statistics instead.
 */
#include "tools/portalpeer/portalpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/portal/portalscript.h"
#include "platform/portal/portalwire.h"
#include "platform/winsys/winsys.h"

using namespace portal;

namespace {

struct Seen {
    uint32_t code;
    uint16_t status;
    std::vector<uint8_t> token;
    std::vector<std::u16string> names;
};
std::vector<Seen> s_seen;

// Copies the token and names out of the record, so the tests can look at them after the callback
// has returned.
void OnNotify(uint32_t code, uintptr_t, const PortalNotifyRecord* record) {
    Seen seen{code, record->status, {record->token, record->token + PORTAL_TOKEN_BYTES}, {}};
    for (uint32_t i = 0; i < record->accountCount; ++i)
        seen.names.push_back(record->accountNames[i]);
    s_seen.push_back(seen);
}

// Dispatches the waiting window messages on each check, so notifications that come through the
// message queue can reach OnNotify. n is the total since s_seen was last cleared, not the number
// of new ones.
bool AwaitSeen(size_t n) {
    return TestAwait([n] {
        win::MSG msg;
        while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE))
            win::DispatchMessageW(&msg);
        return s_seen.size() >= n;
    });
}

// The portal library pointed at the peer.
void InitializeAt(uint16_t port) {
    // A Winsock IPv4 socket address built by hand: the family 2 (AF_INET) in little-endian order,
    // the port at offset 2 and the address at offset 4, both in network order. Port 8080 is stored
    // as 1F 90.
    uint8_t address[24] = {2, 0};
    uint16_t p = htons(port);
    std::memcpy(address + 2, &p, 2);
    uint32_t a = htonl(0x7F000001);
    std::memcpy(address + 4, &a, 4);
    PortalInitializeWithParams(1, 0, address, 6600, u"qv1");
    PortalRegisterNotify(OnNotify, 0);
}

// Resets the library's script state before and after each test, and gives each test a peer of its
// own on an ephemeral port with the demo account.
class PprPeer : public ::testing::Test {
protected:
    void SetUp() override {
        PortalScriptReset();
        s_seen.clear();
        ASSERT_TRUE(m_peer.Start(PortalPeerDemoAccounts()));
    }
    void TearDown() override {
        PortalScriptReset();
        m_peer.Stop();
    }
    CPortalPeer m_peer;
};

}  // namespace

TEST_F(PprPeer, SignInToATokenOverLoopback) {
    InitializeAt(m_peer.Port());
    // The demo account is stored in lower case, so this also checks that the e-mail is matched
    // without regard to case.
    PortalLogin(u"PLAYER@example.test", u"demo", u"de");
    ASSERT_TRUE(AwaitSeen(1));
    EXPECT_EQ(s_seen[0].code, PORTAL_NOTIFY_LOGIN);
    EXPECT_EQ(s_seen[0].status, 0);
    EXPECT_EQ(PortalGetUserId()[0], 0xA0);
    // Two requests on the way at once are answered in order.
    PortalListGameAccounts(u"qv1");
    PortalRequestGameToken(u"qv1", u"main");
    // The login's notification is still in s_seen, so the two new answers make three.
    ASSERT_TRUE(AwaitSeen(3));
    EXPECT_EQ(s_seen[1].code, PORTAL_NOTIFY_GAME_ACCOUNTS);
    EXPECT_EQ(s_seen[1].names, std::vector<std::u16string>{u"main"});
    EXPECT_EQ(s_seen[2].code, PORTAL_NOTIFY_GAME_TOKEN);
    EXPECT_EQ(s_seen[2].token[0], 0x10);
    // The token's bytes count up from 0x10, so the last of 16 is 0x10 + 15 = 0x1F.
    EXPECT_EQ(s_seen[2].token[15], 0x1F);
    PortalPeerStats stats = m_peer.Stats();
    // One connection carried all three requests. The statistics are taken before the failing login
    // below, so kinds holds just these.
    EXPECT_EQ(stats.connections, 1u);
    EXPECT_EQ(stats.kinds,
              (std::vector<uint8_t>{PORTAL_WIRE_LOGIN, PORTAL_WIRE_LIST, PORTAL_WIRE_TOKEN}));

    PortalLogin(u"player@example.test", u"wrong", u"de");
    ASSERT_TRUE(AwaitSeen(4));
    EXPECT_EQ(s_seen[3].status, PORTAL_STATUS_BAD_CREDENTIALS);
}

TEST_F(PprPeer, ABrokenServerFailsTheRequestsUnderWay) {
    for (PortalPeerFault fault : {PORTAL_PEER_FAULT_GARBAGE, PORTAL_PEER_FAULT_CLOSE}) {
        SCOPED_TRACE(int(fault));
        s_seen.clear();
        m_peer.SetFault(fault);
        InitializeAt(m_peer.Port());
        PortalLogin(u"player@example.test", u"demo", u"en");
        PortalListGameAccounts(u"qv1");
        // Each request under way gets its own failed notification, in the order sent, although the
        // first fault already breaks the connection.
        ASSERT_TRUE(AwaitSeen(2));
        EXPECT_EQ(s_seen[0].code, PORTAL_NOTIFY_LOGIN);
        EXPECT_EQ(s_seen[0].status, PORTAL_STATUS_NO_SERVICE);
        EXPECT_EQ(s_seen[1].code, PORTAL_NOTIFY_GAME_ACCOUNTS);
        EXPECT_EQ(s_seen[1].status, PORTAL_STATUS_NO_SERVICE);
        // Ends this round's client, so the next InitializeAt starts a new one against the next
        // fault.
        PortalDestroy();
    }
    // Nobody listening answers the same way.
    m_peer.SetFault(PORTAL_PEER_FAULT_NONE);
    // Taken while the peer still runs; once it has stopped, the login goes to a port where it no
    // longer listens.
    uint16_t port = m_peer.Port();
    m_peer.Stop();
    s_seen.clear();
    InitializeAt(port);
    PortalLogin(u"player@example.test", u"demo", u"en");
    ASSERT_TRUE(AwaitSeen(1));
    EXPECT_EQ(s_seen[0].status, PORTAL_STATUS_NO_SERVICE);
}

TEST_F(PprPeer, MalformedRequestsEndTheConnection) {
    // The first two bytes are the body's length, low byte first. {0xFF, 0xFF} comes without a
    // body, so the peer has to refuse it on the length alone instead of waiting for more. In {3,
    // 0, 2, 5, 0} the body is the three bytes 2, 5, 0.
    const std::vector<std::vector<uint8_t>> frames = {
        {0, 0},           // empty body
        {0xFF, 0xFF},     // longer than any frame
        {1, 0, 9},        // unknown kind
        {3, 0, 2, 5, 0},  // a text longer than the frame
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(m_peer.Port());
        at.sin_addr.s_addr = htonl(0x7F000001);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(send(fd, frames[i].data(), frames[i].size(), MSG_NOSIGNAL),
                  ssize_t(frames[i].size()));
        // The peer closes: the read sees the end, not an answer.
        uint8_t byte;
        // 0 is an orderly end of the stream; an answer would give 1 and a reset -1.
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << i;
        close(fd);
        // The count adds up over the loop, one per connection: 1 after the first frame, 4 after
        // the last.
        EXPECT_TRUE(TestAwait([&] { return m_peer.Stats().refused == i + 1; })) << i;
    }
    // A request is counted only once it has been decoded, and none of these frames gets that far.
    EXPECT_EQ(m_peer.Stats().requests, 0u);
}

TEST(PprStart, OnlyLoopbackAddresses) {
    CPortalPeer peer;
    EXPECT_FALSE(peer.Start(PortalPeerDemoAccounts(), "10.0.0.1"));
    EXPECT_FALSE(peer.Start(PortalPeerDemoAccounts(), "not an address"));
    EXPECT_TRUE(peer.Start(PortalPeerDemoAccounts(), "127.0.0.2"));
    peer.Stop();
}
