/*
 * Checks the message peer from the client's side, first over real loopback sockets and then on a
 * bare session with no network. A small client does its own key exchange: it sends a public value,
 * combines the peer's 20 random bytes with the shared secret, and then runs one cipher stream per
 * direction. Those streams carry state from call to call, so bytes must be encrypted in the order
 * they are sent and decrypted in the order they arrive. The socket helpers wait with a time limit,
 * so a silent peer makes a test fail instead of hanging it.
 */
#include "tools/msgpeer/msgpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/crypt/bignum.h"
#include "base/crypt/crypt.h"
#include "base/crypt/cryptsettings.h"
#include "base/crypt/rc4.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "tools/loopserver/loopserver.h"
#include "testing/testing.h"

namespace {

// Writes each 32-bit digit low byte first, lowest digit first: 0x11223344 becomes 44 33 22 11. The
// 16 digits of the prime thus give the 64 little-endian bytes that the big integers take.
std::vector<uint8_t> Digits(const uint32_t* d, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            out.push_back(uint8_t(d[i] >> (8 * k)));
    return out;
}

// Copies the bytes out, so the result doesn't depend on the number staying alive. The length is
// whatever GetBytes reports, with no padding to 64 here.
std::vector<uint8_t> Bytes(const CBigNum& n) {
    size_t count;
    const uint8_t* p = n.GetBytes(&count);
    return std::vector<uint8_t>(p, p + count);
}

// A client written here from the exchange as the peer's header gives it,
// with the base library's numbers and ciphers.
struct RawClient {
    std::vector<uint8_t> opening;  // {0, n + 2, A}
    std::vector<uint8_t> shared;
    Rc4State in{}, out{};

    RawClient() {
        const std::vector<uint8_t> prime = Digits(MSG_DH_PRIME_DIGITS, 16);
        const std::vector<uint8_t> server = Digits(MSG_DH_SERVER_PUBLIC_DIGITS, 16);
        CBigNum p(prime.size(), prime.data()), g(MSG_DH_GENERATOR), y(server.size(), server.data());
        // A fixed exponent, so every run opens with the same public value; the variation between
        // sessions comes from the peer's random bytes.
        const uint8_t secret[] = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F, 0x11};
        CBigNum a(sizeof secret, secret), pub, s;
        pub.PowMod(g, a, p);
        s.PowMod(y, a, p);
        const std::vector<uint8_t> pubBytes = Bytes(pub);
        // The length byte counts the two header bytes as well as the value, so a 64-byte value is
        // announced as 66.
        opening = {0, uint8_t(pubBytes.size() + 2)};
        opening.insert(opening.end(), pubBytes.begin(), pubBytes.end());
        shared = Bytes(s);
        // Only the low 20 bytes enter the key. A shorter result is filled with zeros at the high
        // end, which leaves its little-endian value unchanged.
        shared.resize(20);
    }
    // Keys both streams from the peer's key packet.
    void Key(const uint8_t* packet) {
        uint8_t key[20];
        for (int k = 0; k < 20; ++k)
            key[k] = uint8_t(shared[k] ^ packet[2 + k]);
        CArray<uint8_t> mixed;
        CryptMakeKeyBytes(CRYPT_ALG_RC4, 20, key, &mixed);
        Rc4Init(&in, mixed.Count(), mixed.Ptr());
        // Both directions start from the same cipher state but advance separately from here.
        // Calling Key again would restart both streams and lose step with the peer.
        out = in;
    }
    std::vector<uint8_t> Seal(std::vector<uint8_t> plain) {
        Rc4Process(&out, plain.size(), plain.data(), plain.data());
        return plain;
    }
    std::vector<uint8_t> Open(std::vector<uint8_t> cipher) {
        Rc4Process(&in, cipher.size(), cipher.data(), cipher.data());
        return cipher;
    }
};

// A failed connect is recorded as a test failure, yet the descriptor is still returned; closing it
// is up to the caller.
int Dial(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    return fd;
}

// Returns fewer bytes than asked when the peer closes, an error occurs or nothing arrives for 5
// seconds, so callers check the size. The limit applies to each wait, not to the whole read.
std::vector<uint8_t> ReadExactly(int fd, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    size_t got = 0;
    while (got < bytes) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            break;
        const ssize_t n = recv(fd, out.data() + got, bytes - got, 0);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    out.resize(got);
    return out;
}

// True once the peer has closed the connection.
bool AwaitClosed(int fd) {
    uint8_t byte;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return false;
        // Data still queued ahead of the close is read and thrown away. A receive error, such as a
        // reset, counts as closed too.
        if (recv(fd, &byte, 1, 0) <= 0)
            return true;
    }
}

}  // namespace

TEST(MprSettings, SecretMatchesTheBuildsServerValue) {
    const std::vector<uint8_t> prime = Digits(MSG_DH_PRIME_DIGITS, 16);
    const std::vector<uint8_t> secret = MprDefaultSecret();
    CBigNum p(prime.size(), prime.data()), g(MSG_DH_GENERATOR), x(secret.size(), secret.data()), y;
    y.PowMod(g, x, p);
    EXPECT_EQ(Bytes(y), Digits(MSG_DH_SERVER_PUBLIC_DIGITS, 16));
}

TEST(MprServer, KeysAndEchoesOverLoopback) {
    CMprServer peer;
    // A refused address must leave the server usable, since the same object is started again on
    // the next line.
    EXPECT_FALSE(peer.Start(MprConfig{}, "10.0.0.1"));
    ASSERT_TRUE(peer.Start(MprConfig{}));
    RawClient client;
    const int fd = Dial(peer.Port());
    // The opening in two writes: the peer gathers it.
    ASSERT_EQ(send(fd, client.opening.data(), 3, 0), 3);
    ASSERT_EQ(send(fd, client.opening.data() + 3, client.opening.size() - 3, 0),
              ssize_t(client.opening.size() - 3));
    const std::vector<uint8_t> key = ReadExactly(fd, 22);
    ASSERT_EQ(key.size(), 22u);
    EXPECT_EQ(key[0], 1);
    EXPECT_EQ(key[1], 22);
    client.Key(key.data());

    // Ping {word} with the client's flag; chat {int 4, string}.
    const std::vector<uint8_t> sent = client.Seal(
        {0x01, 0x80, 0x44, 0x33, 0x22, 0x11, 0x03, 0x80, 9, 0, 0, 0, 2, 0, 'h', 0, 'i', 0});
    ASSERT_EQ(send(fd, sent.data(), sent.size(), 0), ssize_t(sent.size()));
    // Both echoes are decrypted in one call because the stream has no framing: 6 bytes of ping and
    // 12 of chat make 18. The ids return without bit 15, so 01 80 comes back as 01 00.
    const std::vector<uint8_t> echo = client.Open(ReadExactly(fd, 18));
    EXPECT_EQ(echo, (std::vector<uint8_t>{0x01, 0x00, 0x44, 0x33, 0x22, 0x11, 0x03, 0x00, 9, 0, 0,
                                          0, 2, 0, 'h', 0, 'i', 0}));
    const std::vector<MprMessage> got = peer.TakeReceived();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].idFlag);
    EXPECT_EQ(got[0].values[0].word, 0x11223344u);
    EXPECT_EQ(got[1].values[1].text, u"hi");

    // A count beyond its field ends the connection.
    const std::vector<uint8_t> bad = client.Seal({0x05, 0x80, 0, 0, 0, 0, 17});
    // Message 5 holds an int and then a struct of at most 16 items. The count byte 17 must be
    // refused by itself, as no item bytes follow it.
    ASSERT_EQ(send(fd, bad.data(), bad.size(), 0), ssize_t(bad.size()));
    EXPECT_TRUE(AwaitClosed(fd));
    // The counter belongs to the server's thread, so it is awaited instead of being read once.
    EXPECT_TRUE(TestAwait([&] { return peer.Stats().refused == 1; }));
    close(fd);
    peer.Stop();
}

// A client that sends without reading the answers is dropped once
// LOOP_PENDING_MAX_BYTES of them wait, with a line; the server keeps only
// the newest MPR_RECEIVED_MAX messages for the tests to take.
TEST(MprServer, AClientThatDoesNotReadIsDroppedAndTheBacklogIsBounded) {
    CMprServer peer;
    ASSERT_TRUE(peer.Start(MprConfig{}));
    // Opened before any traffic, so that the line logged at the drop is caught.
    LogQueueNode* log = LogQueueOpen(0);
    RawClient client;
    const int fd = Dial(peer.Port());
    ASSERT_EQ(send(fd, client.opening.data(), client.opening.size(), 0),
              ssize_t(client.opening.size()));
    const std::vector<uint8_t> key = ReadExactly(fd, 22);
    ASSERT_EQ(key.size(), 22u);
    client.Key(key.data());
    // Chats of 127 characters, echoed as 262 bytes each: 4 x the bound.
    std::vector<uint8_t> chat = {0x03, 0x80, 1, 0, 0, 0, 127, 0};
    // Each character takes two bytes, so the 8 bytes already there plus 254 give the 262 of one
    // chat.
    for (int i = 0; i < 127; ++i)
        chat.insert(chat.end(), {'x', 0});
    const size_t count = 4 * LOOP_PENDING_MAX_BYTES / 262;
    size_t sent = 0;
    for (size_t batch = 0; batch * 1024 < count; ++batch) {
        std::vector<uint8_t> plain;
        for (int i = 0; i < 1024; ++i)
            plain.insert(plain.end(), chat.begin(), chat.end());
        const std::vector<uint8_t> sealed = client.Seal(plain);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole test program.
        const ssize_t n = send(fd, sealed.data(), sealed.size(), MSG_NOSIGNAL);
        if (n != ssize_t(sealed.size()))
            break;  // the peer has dropped us
        sent += 1024;
    }
    // What the peer wrote is read in bulk until it closes.
    bool closed = false;
    std::vector<uint8_t> sink(1 << 16);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            break;
        if (recv(fd, sink.data(), sink.size(), 0) <= 0) {
            closed = true;
            break;
        }
    }
    EXPECT_TRUE(closed) << sent << " chats sent";
    EXPECT_TRUE(TestAwait([&] { return TestLogHas(TestLogRead(log), 2, u"does not read"); }));
    // The total must pass the bound first, or the exact size checked below would not show that
    // older messages were discarded.
    EXPECT_GT(peer.Stats().messages, uint64_t(MPR_RECEIVED_MAX));
    const std::vector<MprMessage> kept = peer.TakeReceived();
    EXPECT_EQ(kept.size(), MPR_RECEIVED_MAX);
    EXPECT_TRUE(peer.TakeReceived().empty());
    LogQueueClose(log);
    close(fd);
    peer.Stop();
}

TEST(MprSession, RefusesWhatAClientMayNotSend) {
    RawClient good;
    struct Case {
        const char* name;
        std::vector<uint8_t> opening;
    } cases[] = {
        {"key packet from the client", {1, 22}},
        {"public value of 1", {0, 3, 1}},
        {"public value of 0 bytes", {0, 2}},
        {"public value longer than 64 bytes", {0, 67}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh session, because one that has failed ignores all later input.
        CMprSession session(MprConfig{});
        // The last case announces 67 - 2 = 65 bytes and is refused on the length alone, before any
        // of them arrive.
        EXPECT_FALSE(session.Receive(c.opening.data(), c.opening.size()));
        EXPECT_TRUE(session.TakeOutput().empty());
    }

    MprConfig coded;
    coded.keyMode = MPR_KEY_CODE;
    coded.code = 0x01020304;
    CMprSession code(coded);
    // Answering with a code is not a protocol violation, so Receive still reports success. The
    // code goes out low byte first, after a length byte of 6 that counts the header.
    ASSERT_TRUE(code.Receive(good.opening.data(), good.opening.size()));
    EXPECT_EQ(code.TakeOutput(), (std::vector<uint8_t>{2, 6, 4, 3, 2, 1}));

    MprConfig shortKey;
    shortKey.keyMode = MPR_KEY_SHORT;
    CMprSession brief(shortKey);
    ASSERT_TRUE(brief.Receive(good.opening.data(), good.opening.size()));
    const std::vector<uint8_t> out = brief.TakeOutput();
    ASSERT_EQ(out.size(), 21u);
    EXPECT_EQ(out[1], 21);

    // Unknown ids, and a message that never ends within any definition.
    CMprSession session(MprConfig{});
    ASSERT_TRUE(session.Receive(good.opening.data(), good.opening.size()));
    good.Key(session.TakeOutput().data());
    // These bytes read as 0x8063; without the client's flag that is 0x63, or 99, which the test
    // channel doesn't define.
    const std::vector<uint8_t> unknown = good.Seal({0x63, 0x80});
    EXPECT_FALSE(session.Receive(unknown.data(), unknown.size()));
    EXPECT_NE(session.Error().find("unknown message 99"), std::string::npos);

    // Values that do not fit their definition are not sent.
    MprMessage notice;
    notice.id = 6;
    notice.values.resize(1);
    // The field's size of 64 includes room for the terminator, so 64 characters are one too many
    // and 63 fit. The session has already failed on the unknown id, and the test relies on Send
    // still judging by the definition.
    notice.values[0].text = std::u16string(64, u'x');
    EXPECT_FALSE(session.Send(notice));
    notice.values[0].text.pop_back();
    EXPECT_TRUE(session.Send(notice));
    MprMessage wide;
    wide.id = 4;
    wide.values.resize(4);
    // Gives the vec2 its 8 bytes, so that the oversized int is the only value that doesn't fit.
    wide.values[1].bytes.resize(8);
    wide.values[3].word = 0x10000;  // an int of 2 bytes
    EXPECT_FALSE(session.Send(wide));
}
