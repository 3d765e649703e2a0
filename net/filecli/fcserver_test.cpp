#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/timer.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/profile.h"
#include "base/rtl/prop.h"
#include "net/filecli/fcint.h"
#include "net/filecli/fcsrvrules.h"
#include "net/filecli/filecli.h"
#include "testing/testing.h"
#include "tools/fileserver/fileserver.h"

namespace {

// ---- The rules ---------------------------------------------------------------

TEST(FclServerRules, WindowFollowsStreaksOfReplyTimes) {
    struct Case {
        const char* what;
        unsigned mode;
        uint32_t start;
        std::vector<uint32_t> elapsed;
        uint32_t window;  // afterwards
        unsigned sends;   // changes the server had to be told
    };
    const Case cases[] = {
        {"four replies of exactly 2T are slow", 0, 16384, {20000, 20000, 20000, 20000}, 8192, 1},
        {"four replies of exactly T are fast", 0, 16384, {10000, 10000, 10000, 10000}, 32768, 1},
        {"three slow are not a streak", 0, 16384, {20000, 20000, 20000}, 16384, 0},
        {"a fast reply breaks a slow streak",
         0,
         16384,
         {20000, 20000, 20000, 5, 20000, 20000, 20000},
         16384,
         0},
        {"a middle reply breaks a fast streak", 0, 16384, {5, 5, 5, 15000, 5, 5, 5}, 16384, 0},
        {"the floor holds and is not sent again", 0, 512, {30000, 30000, 30000, 30000}, 512, 0},
        {"the ceiling holds and is not sent again", 0, 32768, {1, 1, 1, 1}, 32768, 0},
        {"eight fast replies double twice", 0, 8192, {1, 1, 1, 1, 1, 1, 1, 1}, 32768, 2},
        {"the small window's T is 500 ms", 1, 512, {500, 500, 500, 500}, 1024, 1},
        {"and its 2T is 1000 ms", 1, 2048, {1000, 1000, 1000, 1000}, 1024, 1},
        {"between T and 2T nothing moves", 1, 2048, {501, 999, 600, 700, 800}, 2048, 0},
    };
    for (const Case& c : cases) {
        FcSrvWindow w{};
        w.window[c.mode] = c.start;
        w.sent = c.start;
        unsigned sends = 0;
        for (uint32_t e : c.elapsed) sends += FcSrvAdaptWindow(&w, c.mode, e);
        EXPECT_EQ(w.window[c.mode], c.window) << c.what;
        EXPECT_EQ(sends, c.sends) << c.what;
        EXPECT_EQ(w.sent, c.window) << c.what;
    }
}

TEST(FclServerRules, SelectionWaitsForSlowDataCentresAndSwitchesOnlyForFifty) {
    const uint32_t now = 100000;
    struct Case {
        const char* what;
        std::vector<FcSrvCandidate> servers;
        int current;
        int expected;
    };
    const Case cases[] = {
        {"nobody connected", {{0, false, 0, now - 20}, {1, false, 0, now - 20}}, -1, -1},
        {"a fast reply is taken at once",
         {{0, true, 150, now - 150}, {1, false, 0, now - 150}, {2, false, 0, now - 150}},
         -1,
         0},
        {"a slow reply waits for the others",
         {{0, true, 250, now - 250}, {1, false, 0, now - 250}, {2, false, 0, now - 250}},
         -1,
         -1},
        {"empty data centres are settled", {{1, true, 250, now - 250}}, -1, 0},
        {"a data centre that gave up after 3001 ms is settled",
         {{0, true, 900, now - 3001}, {1, false, 0, now - 3001}},
         -1,
         0},
        {"after 9999 ms still settled",
         {{0, true, 900, now - 9999}, {1, false, 0, now - 9999}},
         -1,
         0},
        {"after 10000 ms it is trying again",
         {{0, true, 900, now - 9999}, {1, false, 0, now - 10000}},
         -1,
         -1},
        {"two servers of a data centre must both give up",
         {{0, true, 900, now - 5000},
          {1, false, 0, now - 5000},
          {1, false, 0, now - 100},
          {1, false, 0, now - 5000}},
         -1,
         0},
        {"but one of two is not enough",
         {{0, true, 900, now - 5000}, {1, false, 0, now - 5000}, {1, false, 0, now - 100}},
         -1,
         -1},
        {"the lowest reply wins over the data centres",
         {{0, true, 90, now}, {1, true, 40, now}, {2, true, 60, now}},
         -1,
         1},
        {"ties go to the first found", {{0, true, 40, now}, {1, true, 40, now}}, -1, 0},
        {"40 ms better is not worth a switch", {{0, true, 120, now}, {1, true, 80, now}}, 0, -1},
        {"50 ms better is", {{0, true, 120, now}, {1, true, 70, now}}, 0, 1},
        {"the best already current", {{0, true, 70, now}, {1, true, 120, now}}, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FcSrvChoose(c.servers.data(), unsigned(c.servers.size()), c.current, now),
                  c.expected)
            << c.what;
}

TEST(FclServerRules, PortsTakeTurns) {
    EXPECT_EQ(FcSrvSwitchPort(6112), 80u);
    EXPECT_EQ(FcSrvSwitchPort(80), 6112u);
    EXPECT_EQ(FcSrvSwitchPort(4000), 80u);
}

TEST(FclServerRules, ReceivingRefusesWhatNoServerMaySend) {
    auto frame = [](uint8_t seq, uint8_t op, std::vector<uint8_t> payload) {
        std::vector<uint8_t> f = {seq, op, uint8_t(payload.size() + 4),
                                  uint8_t((payload.size() + 4) >> 8)};
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    };
    auto words = [](std::initializer_list<uint32_t> list) {
        std::vector<uint8_t> b;
        for (uint32_t v : list)
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return b;
    };
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> b;
        for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const std::vector<uint8_t> info = frame(0xF1, 2, words({0, 0x3001, 0x3006, 0, 0, 0, 0}));
    auto header = [&](uint32_t uncompressed, uint32_t bytes, uint8_t seq = 0xF1) {
        return frame(seq, 5, words({0x4000, uncompressed, bytes, 0x1234}));
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool stands;
    } cases[] = {
        {"a whole file in two frames",
         cat({info, header(2000, 2000), frame(0xF1, 6, std::vector<uint8_t>(1456)),
              frame(0xF1, 6, std::vector<uint8_t>(544))}),
         true},
        {"a frame of 1461 bytes is reassembled",
         cat({info, header(1457, 1457), frame(0xF1, 6, std::vector<uint8_t>(1457))}), true},
        {"the next exchange's sequence", cat({info, frame(0xF2, 9, {})}), true},
        {"a sequence two ahead", cat({info, frame(0xF3, 9, {})}), false},
        {"a frame below its head", cat({info, {0xF1, 9, 3, 0}}), false},
        {"a frame above 32772 bytes", cat({info, {0xF1, 6, 0x05, 0x80}}), false},
        {"opcode 16", cat({info, frame(0xF1, 16, words({4, 512}))}), false},
        {"opcode 7", cat({info, frame(0xF1, 7, words({1}))}), false},
        {"a server info too short", frame(0xF1, 2, words({0, 1, 2, 3, 4, 5})), false},
        {"a file header too short", cat({info, frame(0xF1, 5, words({0x4000, 1, 1}))}), false},
        {"the largest file", cat({info, header(0x3F00000, 0x3F00000)}), true},
        {"one byte more", cat({info, header(0x3F00001, 16)}), false},
        {"nothing to receive", cat({info, header(16, 0)}), false},
        {"a second header", cat({info, header(16, 16), header(16, 16)}), false},
        {"data beyond the file",
         cat({info, header(16, 16), frame(0xF1, 6, std::vector<uint8_t>(17))}), false},
        {"data without a file", cat({info, frame(0xF1, 6, {1})}), false},
        {"a file nobody asked for (odd ids here)",
         cat({info, frame(0xF1, 5, words({0x4001, 1, 1, 0})), frame(0xF1, 6, {7})}), false},
        {"an empty data frame", cat({info, header(16, 16), frame(0xF1, 6, {})}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FcSrvReceiveForTest(c.bytes.data(), c.bytes.size()), c.stands) << c.what;
}

// ---- Against the local file servers --------------------------------------------

constexpr unsigned PEERS_MAX = 5;
// The port of every peer and of the client in the running test: a free one,
// so two test runs on one machine do not meet.
unsigned g_port;
constexpr uint32_t TABLE_FILE_ID = 0x3001;
constexpr uint32_t PROGRAM_FILE_ID = 0x3006;
constexpr uint32_t SMALL_FILE = 0x4000;
constexpr uint32_t LARGE_FILE = 0x4100;
constexpr int WAIT_MS = 10000;

using Bytes = std::vector<uint8_t>;

template <class Pred>
bool AwaitTrue(Pred pred) {
    return TestAwait(pred, WAIT_MS);
}

Bytes Text(size_t bytes) {
    Bytes b;
    for (size_t i = 0; b.size() < bytes; ++i) {
        std::string line = "record " + std::to_string(i % 113) + " of the small file\n";
        b.insert(b.end(), line.begin(), line.end());
    }
    b.resize(bytes);
    return b;
}

Bytes Noise(size_t bytes, uint32_t seed) {
    Bytes b(bytes);
    uint32_t x = seed;
    for (uint8_t& v : b) {
        x = x * 1103515245 + 12345;
        v = uint8_t(x >> 23);
    }
    return b;
}

// What the request layer would have heard.
struct ServerRecorder {
    struct File {
        uint32_t id, crc, uncompressed, bytes;
        Bytes data;
    };
    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    std::vector<File> files;
    std::vector<uint32_t> refused;
    std::vector<uint32_t> cancels;
    std::set<uint32_t> asked;  // files it would accept

    size_t Changes() {
        std::lock_guard<std::mutex> g(lock);
        return changes.size();
    }
    size_t Files() {
        std::lock_guard<std::mutex> g(lock);
        return files.size();
    }
};
ServerRecorder* g_serverRec;

void OnChange(uint32_t programFileId, uint32_t tableFileId) {
    std::lock_guard<std::mutex> g(g_serverRec->lock);
    g_serverRec->changes.push_back({programFileId, tableFileId});
}

bool OnFile(uint32_t fileId, uint32_t crc, uint32_t uncompressed, uint32_t bytes, void* data) {
    std::lock_guard<std::mutex> g(g_serverRec->lock);
    auto* p = static_cast<uint8_t*>(data);
    bool taken = g_serverRec->asked.count(fileId) != 0;
    if (taken) {
        g_serverRec->asked.erase(fileId);
        g_serverRec->files.push_back({fileId, crc, uncompressed, bytes, Bytes(p, p + bytes)});
    } else {
        g_serverRec->refused.push_back(fileId);
    }
    MemFree(data);
    return taken;
}

void OnCancel(uint32_t fileId) {
    std::lock_guard<std::mutex> g(g_serverRec->lock);
    g_serverRec->cancels.push_back(fileId);
}

const FileCliServerListener s_listener = {OnChange, OnFile, OnCancel};

std::atomic<uint32_t> g_tick;
uint32_t FakeTick() {
    return g_tick.load();
}

// Host-order addresses of the names "File1" to "File12"; 0: no answer.
std::atomic<uint32_t> g_hosts[13];
std::mutex g_namesLock;
std::vector<std::string> g_names;  // every name looked up

int Resolve(const char* name, uint32_t* addresses, unsigned max, unsigned* count) {
    {
        std::lock_guard<std::mutex> g(g_namesLock);
        g_names.push_back(name);
    }
    if (std::strncmp(name, "File", 4) || !max) return 1;
    unsigned n = unsigned(std::atoi(name + 4));
    if (n < 1 || n > 12 || !g_hosts[n]) return 1;
    addresses[0] = htonl(g_hosts[n]);
    *count = 1;
    return 0;
}

uint32_t Loopback(unsigned last) {
    return 0x7F000000u | last;
}

// A port free on every peer address (127.0.0.2 to 127.0.0.6): the system
// picks one on the first address and the others are bound to it as a check,
// then all are let go for the peers to take. 0 when none is found.
unsigned FreePeerPort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        int fds[PEERS_MAX];
        unsigned port = 0, bound = 0;
        for (; bound < PEERS_MAX; ++bound) {
            fds[bound] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(Loopback(2 + bound));
            at.sin_port = htons(uint16_t(port));
            socklen_t length = sizeof at;
            if (fds[bound] < 0 || bind(fds[bound], reinterpret_cast<sockaddr*>(&at), sizeof at) ||
                getsockname(fds[bound], reinterpret_cast<sockaddr*>(&at), &length)) {
                if (fds[bound] >= 0)
                    close(fds[bound]);
                break;
            }
            port = ntohs(at.sin_port);
        }
        for (unsigned i = 0; i < bound; ++i)
            close(fds[i]);
        if (bound == PEERS_MAX)
            return port;
    }
    return 0;
}

class FclServer : public ::testing::Test {
protected:
    void SetUp() override {
        g_tick = 7000000;
        ExeTimeSetTickProc(FakeTick);
        for (auto& h : g_hosts) h = 0;
        {
            // A resolver of the test before may still be answering.
            std::lock_guard<std::mutex> g(g_namesLock);
            g_names.clear();
        }
        AddrLookupSetResolver(Resolve);
        g_serverRec = new ServerRecorder;
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
        g_port = FreePeerPort();
        ASSERT_NE(g_port, 0u) << "no free port on the peer addresses";
        FcSrvSetDefaultPortForTest(g_port);
    }
    void TearDown() override {
        if (m_started) FileCliStopServers();
        for (auto& peer : m_peers)
            if (peer) peer->Stop();
        AddrLookupSetResolver(nullptr);
        ExeTimeSetTickProc(nullptr);
        PropContextDestroy(m_context);
        delete g_serverRec;
        g_serverRec = nullptr;
        FcSrvSetDefaultPortForTest(0);
    }

    // Peer i listens on 127.0.0.(2 + i) and answers to the name File(i + 1),
    // which puts it in data centre i.
    CFsvServer* StartPeer(unsigned i, FsvConfig config = {}) {
        auto peer = std::make_unique<CFsvServer>();
        Bytes small = Text(3000);
        EXPECT_TRUE(peer->AddFile(SMALL_FILE, 0x2000, small.data(), small.size()));
        Bytes large = Noise(100000, 99);
        EXPECT_TRUE(peer->AddFile(LARGE_FILE, 0x2100, large.data(), large.size()));
        config.address = "127.0.0." + std::to_string(2 + i);
        config.port = g_port;
        config.depTableFileId = TABLE_FILE_ID;
        config.programFileId = PROGRAM_FILE_ID;
        // Thrown, not returned: the test ends here instead of calling
        // through a null peer.
        if (!peer->Start(config))
            throw std::runtime_error("peer " + std::to_string(i) + " cannot listen");
        g_hosts[i + 1] = Loopback(2 + i);
        m_peers[i] = std::move(peer);
        return m_peers[i].get();
    }
    void StartClient() {
        FileCliStartServers(u"", nullptr, m_context, &s_listener);
        m_started = true;
    }
    // Moves the clock on and waits for the timer to run at the new time. The
    // clock moves only while the timer thread waits: a run under way would
    // otherwise be rescheduled from the new time and never come due.
    static void Advance(uint32_t ms) {
        EXPECT_TRUE(AwaitTrue([] { return ExeTimerIsWaiting(); }));
        unsigned runs = FcSrvTimerRuns();
        g_tick += ms;
        EXPECT_TRUE(AwaitTrue([&] {
            ExeTimerPoke();
            return FcSrvTimerRuns() > runs;
        }));
    }
    // The peer index of the current server, -1 when none.
    static int Current() {
        CArray<FcSrvInfo> servers;
        FcSrvInspect(&servers);
        for (const FcSrvInfo& s : servers)
            if (s.current) return int(SocketAddrGetHostAddress(&s.addr) & 0xFF) - 2;
        return -1;
    }
    static bool AwaitCurrent() {
        return AwaitTrue([] { return Current() >= 0; });
    }
    static void Request(uint32_t fileId) {
        {
            std::lock_guard<std::mutex> g(g_serverRec->lock);
            g_serverRec->asked.insert(fileId);
        }
        FileCliRequestEntry entry{fileId, 0};
        FileCliSendRequests(1, &entry);
    }
    // The file as the peer holds it, expanded from what the client received.
    static void ExpectIntact(const ServerRecorder::File& f, uint32_t id, const Bytes& original) {
        EXPECT_EQ(f.id, id);
        EXPECT_EQ(f.uncompressed, original.size());
        EXPECT_EQ(f.bytes, f.data.size());
        EXPECT_EQ(f.crc, FsvFileCrc(id, original.data(), original.size()));
        Bytes expanded(original.size());
        ASSERT_TRUE(CmpDecompress(expanded.data(), uint32_t(expanded.size()), f.data.data(),
                                  uint32_t(f.data.size()), nullptr, 0));
        EXPECT_TRUE(expanded == original);
    }

    PropContext* m_context = nullptr;
    bool m_started = false;
    std::unique_ptr<CFsvServer> m_peers[PEERS_MAX];
};

// A hostile server scripted by the test: it answers the opening bytes with
// its server info, reads and ignores whatever the client sends, and sends a
// frame that carries no file data whenever the test asks for one.
class TrickleServer {
public:
    bool Start(uint32_t hostAddress) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(hostAddress);
        at.sin_port = htons(uint16_t(g_port));
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) || listen(m_fd, 4))
            return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    ~TrickleServer() {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        close(m_fd);
    }
    // One opcode-1 frame (ignored by the client) in the current exchange.
    void Trickle() { ++m_trickles; }
    unsigned Accepted() const { return m_accepted; }

private:
    void Run() {
        int conn = -1;
        unsigned sent = 0;
        while (!m_stop) {
            if (conn < 0) {
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 10) <= 0)
                    continue;
                conn = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0)
                    continue;
                ++m_accepted;
                uint8_t opening[21];
                if (recv(conn, opening, sizeof opening, MSG_WAITALL) != ssize_t(sizeof opening)) {
                    close(conn);
                    conn = -1;
                    continue;
                }
                uint8_t info[32] = {0xF1, 2, 32, 0};
                info[8] = uint8_t(TABLE_FILE_ID);
                info[9] = uint8_t(TABLE_FILE_ID >> 8);
                info[12] = uint8_t(PROGRAM_FILE_ID);
                info[13] = uint8_t(PROGRAM_FILE_ID >> 8);
                send(conn, info, sizeof info, MSG_NOSIGNAL);
                sent = m_trickles;
            }
            while (sent < m_trickles) {
                const uint8_t noise[8] = {0xF1, 1, 8, 0, 0, 0, 0, 0};
                send(conn, noise, sizeof noise, MSG_NOSIGNAL);
                ++sent;
            }
            pollfd p{conn, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                uint8_t buf[512];
                if (recv(conn, buf, sizeof buf, 0) <= 0) {
                    close(conn);
                    conn = -1;
                }
            }
        }
        if (conn >= 0)
            close(conn);
    }

    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_trickles{0};
    std::atomic<unsigned> m_accepted{0};
};

TEST_F(FclServer, DiscoversEveryNameAndTakesAServerThatAnswersFast) {
    // Real time here: reply times are what this test is about.
    ExeTimeSetTickProc(nullptr);
    FsvConfig slow;
    slow.delayMs = 1500;
    StartPeer(0, slow)->SetFault(FSV_FAULT_DELAY, 1);
    StartPeer(1);
    StartPeer(2);
    EXPECT_EQ(FileCliGetServerState(), FILECLI_STATE_NO_SERVER);
    StartClient();
    ASSERT_TRUE(AwaitCurrent());
    EXPECT_NE(Current(), 0) << "the delayed server must not be chosen";
    EXPECT_EQ(FileCliGetServerState(), FILECLI_STATE_CONNECTED);
    ASSERT_TRUE(AwaitTrue([] { return g_serverRec->Changes() >= 1; }));
    {
        std::lock_guard<std::mutex> g(g_serverRec->lock);
        ASSERT_GE(g_serverRec->changes.size(), 1u);
        EXPECT_EQ(g_serverRec->changes[0], std::make_pair(PROGRAM_FILE_ID, TABLE_FILE_ID));
    }
    // Every name is looked up, each under its own number. Under load a
    // lookup can be asked again before the last name's turn: wait for the
    // twelve different names, not for twelve lookups.
    ASSERT_TRUE(AwaitTrue([] {
        std::lock_guard<std::mutex> g(g_namesLock);
        return std::set<std::string>(g_names.begin(), g_names.end()).size() >= 12;
    }));
    {
        std::lock_guard<std::mutex> g(g_namesLock);
        std::set<std::string> names(g_names.begin(), g_names.end());
        EXPECT_EQ(names.size(), 12u);
        EXPECT_TRUE(names.count("File1.kestrelo.example"));
        EXPECT_TRUE(names.count("File12.kestrelo.example"));
    }
    // All three data centres were tried, each with the opening bytes.
    for (unsigned i = 0; i < 3; ++i) {
        unsigned peer = i;
        EXPECT_TRUE(AwaitTrue([&] { return m_peers[peer]->Stats().hellos >= 1; })) << i;
        EXPECT_EQ(m_peers[i]->Stats().helloProgramId, ProgramGetId());
    }
    EXPECT_EQ(FileCliGetPort(), g_port);
}

TEST_F(FclServer, FailedConnectsAlternateThePort) {
    g_hosts[1] = Loopback(9);  // nobody listens there
    StartClient();
    auto attempt = [](unsigned port) {
        return AwaitTrue([port] {
            CArray<FcSrvInfo> s;
            FcSrvInspect(&s);
            return s.Count() == 1 && SocketAddrGetPort(&s[0].addr) == port && !s[0].connecting &&
                   s[0].switchPort;
        });
    };
    ASSERT_TRUE(attempt(g_port));
    EXPECT_EQ(FileCliGetServerState(), FILECLI_STATE_CONNECTING);
    // Not tried again within 10000 ms.
    Advance(9000);
    EXPECT_TRUE(attempt(g_port));
    Advance(1500);
    EXPECT_TRUE(attempt(80));
    Advance(10500);
    EXPECT_TRUE(attempt(g_port));
    EXPECT_EQ(FileCliGetServerState(), FILECLI_STATE_CONNECTING);
}

TEST_F(FclServer, ADataCentreStartsOneServerEveryFiveSecondsAndHoldsTwoAtMost) {
    // Names 1, 4 and 5 are all in data centre 0; none of them answers.
    FsvConfig silent;
    silent.delayMs = 600000;
    for (unsigned i : {0u, 3u, 4u}) StartPeer(i, silent)->SetFault(FSV_FAULT_DELAY, 1);
    StartClient();
    auto open = [](unsigned n) {
        return AwaitTrue([n] {
            CArray<FcSrvInfo> s;
            FcSrvInspect(&s);
            unsigned opened = 0, idle = 0;
            for (const FcSrvInfo& i : s) {
                EXPECT_EQ(i.dc, 0u);
                opened += i.open;
                idle += !i.open && !i.connecting;
            }
            return s.Count() == 3 && opened == n && idle == 3 - n;
        });
    };
    ASSERT_TRUE(open(1));
    Advance(4700);
    EXPECT_TRUE(open(1));
    Advance(600);
    EXPECT_TRUE(open(2));
    Advance(5300);
    EXPECT_TRUE(open(2)) << "two sockets per data centre";
    EXPECT_EQ(FileCliGetServerState(), FILECLI_STATE_CONNECTING);
}

TEST_F(FclServer, APortThatAnswersIsSavedToTheSettings) {
    // The settings name a port nobody listens on; 80 fails too, and the
    // server is found on the default port, which the settings then keep.
    TestTempDir dir;
    uint32_t error = 0;
    HArchive archive = ArchiveOpen(TestWide(dir.File("data.dat")).c_str(),
                                   FILE_OPEN_READ | FILE_OPEN_WRITE, &error, nullptr, nullptr);
    ASSERT_NE(archive, nullptr);
    FileSetDefaultArchive(archive);
    char16_t settings[4];
    FileMakeArchivePathId(1, settings);
    auto savedPort = [&] {
        HProfile profile = ProfileCreate();
        ProfileLoad(profile, settings);
        unsigned port = ProfileGetUnsigned(profile, u"File", u"ClientPort", 0, 0);
        HandleClose(profile);
        return port;
    };
    {
        HProfile profile = ProfileCreate();
        ProfileSetString(profile, u"File", u"Other", u"kept", 0);
        ProfileSetInt(profile, u"File", u"ClientPort", 6111, 0);
        ASSERT_TRUE(ProfileSave(profile, settings));
        HandleClose(profile);
    }
    StartPeer(0);
    FileCliStartServers(u"", ArchiveGetExeArchive(archive), m_context, &s_listener);
    m_started = true;
    EXPECT_EQ(FileCliGetPort(), 6111u);
    auto failedOn = [](unsigned port) {
        return AwaitTrue([port] {
            CArray<FcSrvInfo> s;
            FcSrvInspect(&s);
            return s.Count() == 1 && SocketAddrGetPort(&s[0].addr) == port && !s[0].connecting &&
                   !s[0].open;
        });
    };
    ASSERT_TRUE(failedOn(6111));
    Advance(10500);
    ASSERT_TRUE(failedOn(80));
    Advance(10500);
    ASSERT_TRUE(AwaitCurrent());
    EXPECT_EQ(FileCliGetPort(), g_port);
    for (int i = 0; i < 16; ++i)
        Advance(300);
    EXPECT_EQ(savedPort(), 6111u) << "saved only after 17 rounds of the timer";
    Advance(300);
    EXPECT_EQ(savedPort(), g_port);
    FileCliStopServers();
    m_started = false;
    HProfile profile = ProfileCreate();
    ProfileLoad(profile, settings);
    EXPECT_EQ(std::u16string(ProfileGetString(profile, u"File", u"Other", u"", 0)), u"kept");
    HandleClose(profile);
    HandleClose(archive);
}

TEST_F(FclServer, NoAnswerFromAnyNameMeansNoServer) {
    StartClient();
    EXPECT_TRUE(AwaitTrue([] { return FileCliGetServerState() == FILECLI_STATE_NO_SERVER; }));
}

TEST_F(FclServer, PingsAfterFiveMinutesAndDropsAnIdleServerAfterSix) {
    CFsvServer* peer = StartPeer(0);
    StartClient();
    ASSERT_TRUE(AwaitCurrent());
    Advance(299700);
    EXPECT_EQ(peer->Stats().pings, 0u);
    Advance(600);
    ASSERT_TRUE(AwaitTrue([&] { return peer->Stats().pings == 1; }));
    // The answer counts as data; wait until it is in.
    ASSERT_TRUE(AwaitTrue([] {
        CArray<FcSrvInfo> s;
        FcSrvInspect(&s);
        return s.Count() == 1 && s[0].lastRecv == ExeTimeGetMs();
    }));
    peer->SetFault(FSV_FAULT_MUTE, FSV_FAULT_ALWAYS);
    Advance(300000);
    ASSERT_TRUE(AwaitTrue([&] { return peer->Stats().pings == 2; }));
    Advance(59000);
    EXPECT_EQ(Current(), 0);
    Advance(1300);
    EXPECT_EQ(Current(), -1);
    EXPECT_TRUE(AwaitTrue([] { return g_serverRec->Changes() == 2; }));
    std::lock_guard<std::mutex> g(g_serverRec->lock);
    EXPECT_EQ(g_serverRec->changes.back(), std::make_pair(0u, 0u));
}

TEST_F(FclServer, ABusyServerIsDroppedAfterThirtySecondsOfSilence) {
    StartPeer(0);
    StartClient();
    ASSERT_TRUE(AwaitCurrent());
    Advance(100000);
    FileCliSetBusy(true);  // counts from now
    Advance(29700);
    EXPECT_EQ(Current(), 0);
    Advance(600);
    EXPECT_EQ(Current(), -1);
}

TEST_F(FclServer, FilesArriveWholeWhateverTheFrameSize) {
    // 1460-byte frames are taken from the socket's buffer; anything larger
    // is reassembled, up to the largest frame there is.
    const Bytes large = Noise(100000, 99);
    const Bytes small = Text(3000);
    for (uint32_t frame : {1460u, 1461u, 32772u}) {
        SCOPED_TRACE(frame);
        FsvConfig config;
        config.dataFrameBytes = frame;
        StartPeer(0, config);
        StartClient();
        ASSERT_TRUE(AwaitCurrent());
        Request(LARGE_FILE);
        Request(SMALL_FILE);
        ASSERT_TRUE(AwaitTrue([] { return g_serverRec->Files() == 2; }));
        {
            std::lock_guard<std::mutex> g(g_serverRec->lock);
            ExpectIntact(g_serverRec->files[0], LARGE_FILE, large);
            ExpectIntact(g_serverRec->files[1], SMALL_FILE, small);
            uint32_t received, size, total;
            FileCliGetTransfer(&received, &size, &total);
            EXPECT_EQ(received, 0u);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(total, g_serverRec->files[0].bytes + g_serverRec->files[1].bytes);
            g_serverRec->files.clear();
        }
        FileCliStopServers();
        m_started = false;
        m_peers[0]->Stop();
        m_peers[0].reset();
    }
}

TEST_F(FclServer, AcknowledgementsKeepALargeTransferFlowing) {
    CFsvServer* peer = StartPeer(0);
    const uint32_t big = 0x4300;
    const Bytes data = Noise(1 << 20, 7);
    ASSERT_TRUE(peer->AddFile(big, 0x2300, data.data(), data.size()));
    StartClient();
    ASSERT_TRUE(AwaitCurrent());
    // While requests are in flight, only a full window is acknowledged:
    // the server holds back after a window of unacknowledged bytes, so the
    // file arrives only if the acknowledgements come.
    FileCliSetBusy(true);
    Request(big);
    ASSERT_TRUE(AwaitTrue([] { return g_serverRec->Files() == 1; }));
    uint32_t received;
    {
        std::lock_guard<std::mutex> g(g_serverRec->lock);
        ExpectIntact(g_serverRec->files[0], big, data);
        received = g_serverRec->files[0].bytes;
    }
    // Fast replies have grown the window meanwhile.
    CArray<FcSrvInfo> info;
    FcSrvInspect(&info);
    ASSERT_EQ(info.Count(), 1u);
    EXPECT_EQ(info[0].windowSent, 32768u);
    EXPECT_EQ(peer->Stats().lastWindow, 32768u);
    EXPECT_TRUE(AwaitTrue([&] { return peer->Stats().bytesAcked + 32768 + 1460 >= received; }));
    uint64_t acked = peer->Stats().bytesAcked;
    EXPECT_LT(acked, received) << "the tail stays owed while busy";
    // The owed acknowledgement goes out in front of the next batch.
    Request(SMALL_FILE);
    ASSERT_TRUE(AwaitTrue([] { return g_serverRec->Files() == 2; }));
    EXPECT_GE(peer->Stats().bytesAcked, received);
    // An idle client acknowledges a finished file at once.
    FileCliSetBusy(false);
    Request(LARGE_FILE);
    ASSERT_TRUE(AwaitTrue([] { return g_serverRec->Files() == 3; }));
    uint64_t all = 0;
    for (const ServerRecorder::File& f : g_serverRec->files) all += f.bytes;
    EXPECT_TRUE(AwaitTrue([&] { return peer->Stats().bytesAcked == all; }));
}

TEST_F(FclServer, WindowModeAndCancelReachTheServer) {
    CFsvServer* peer = StartPeer(0);
    StartClient();
    ASSERT_TRUE(AwaitCurrent());
    FileCliSendWindow(1);
    EXPECT_TRUE(AwaitTrue([&] { return peer->Stats().lastWindow == 512; }));
    FileCliSendWindow(0);
    EXPECT_TRUE(AwaitTrue([&] { return peer->Stats().lastWindow == 16384; }));
    FileCliSendCancel();
    ASSERT_TRUE(AwaitTrue([] {
        std::lock_guard<std::mutex> g(g_serverRec->lock);
        return g_serverRec->cancels.size() == 1;
    }));
    EXPECT_EQ(g_serverRec->cancels[0], 0u);  // nothing was being sent
    EXPECT_EQ(Current(), 0);
}

TEST_F(FclServer, AMisbehavingServerIsDroppedAndAnotherTakesOver) {
    const Bytes small = Text(3000);
    struct Case {
        FsvFault fault;
        const char* what;
    };
    const Case cases[] = {
        {FSV_FAULT_DROP, "closes after a file header"},
        {FSV_FAULT_SHORT_FRAME, "a file header too short for its CRC"},
        {FSV_FAULT_MALFORMED, "a frame head of 3 bytes"},
        {FSV_FAULT_WRONG_SEQ, "a sequence two ahead"},
        {FSV_FAULT_UNREQUESTED, "a file nobody asked for"},
        {FSV_FAULT_OVERSIZE, "a file one byte over the limit"},
        {FSV_FAULT_EXTRA_DATA, "more data than announced"},
        {FSV_FAULT_SECOND_HEADER, "a second file header"},
        {FSV_FAULT_BAD_OPCODE, "an opcode servers never send"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPeer(0);
        StartPeer(1);
        StartClient();
        ASSERT_TRUE(AwaitCurrent());
        int bad = Current();
        int good = 1 - bad;
        m_peers[bad]->SetFault(c.fault, 1);
        LogQueueNode* log = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
        Request(SMALL_FILE);
        ASSERT_TRUE(AwaitTrue([bad] { return Current() != bad; }));
        EXPECT_TRUE(AwaitTrue([] {
            std::lock_guard<std::mutex> g(g_serverRec->lock);
            for (const auto& change : g_serverRec->changes)
                if (change == std::make_pair(0u, 0u)) return true;
            return false;
        }));
        bool logged = false;
        int severity;
        while (LogQueueRead(log, &severity)) logged = logged || severity == 2;
        LogQueueClose(log);
        if (c.fault != FSV_FAULT_DROP) {
            EXPECT_TRUE(logged);
        }
        EXPECT_EQ(g_serverRec->Files(), 0u) << "nothing partial is handed on";

        m_peers[bad]->Stop();
        // The good server's connection may have been closed when the bad
        // one became current: then it is tried again after 10 s (on port 80
        // first when its server info had not come yet), and it waits for
        // the other data centre to settle when it answers after the clock
        // moved. Time goes on in steps until it is current.
        auto settled = [good] {
            // Current, or its attempt is over and an open connection has
            // brought its server info.
            CArray<FcSrvInfo> s;
            FcSrvInspect(&s);
            for (const FcSrvInfo& i : s)
                if (SocketAddrGetHostAddress(&i.addr) == Loopback(2 + unsigned(good)))
                    return i.current || (!i.connecting && (!i.open || i.connected));
            return false;
        };
        for (int round = 0; round < 12 && Current() != good; ++round) {
            ASSERT_TRUE(AwaitTrue(settled));
            if (Current() != good)
                Advance(3500);
        }
        ASSERT_EQ(Current(), good);
        {
            std::lock_guard<std::mutex> g(g_serverRec->lock);
            g_serverRec->asked.clear();
        }
        Request(SMALL_FILE);
        ASSERT_TRUE(AwaitTrue([] { return g_serverRec->Files() == 1; }));
        {
            std::lock_guard<std::mutex> g(g_serverRec->lock);
            ExpectIntact(g_serverRec->files[0], SMALL_FILE, small);
            g_serverRec->files.clear();
            g_serverRec->changes.clear();
            g_serverRec->refused.clear();
        }
        FileCliStopServers();
        m_started = false;
        for (auto& peer : m_peers) peer.reset();
    }
}

TEST_F(FclServer, StoppingDuringATransferEndsCleanly) {
    FsvConfig config;
    config.dataFrameBytes = 32772;  // the client holds a reassembly buffer too
    CFsvServer* peer = StartPeer(0, config);
    const uint32_t big = 0x4400;
    const Bytes data = Noise(300000, 11);
    ASSERT_TRUE(peer->AddFile(big, 0x2400, data.data(), data.size()));
    peer->SetFault(FSV_FAULT_STALL, 1);  // holds the transfer half done
    StartClient();
    ASSERT_TRUE(AwaitCurrent());
    Request(big);
    ASSERT_TRUE(AwaitTrue([] {
        uint32_t received, size, total;
        FileCliGetTransfer(&received, &size, &total);
        return received > 0;
    }));
    FileCliStopServers();
    m_started = false;
    EXPECT_EQ(FileCliGetServerState(), FILECLI_STATE_NO_SERVER);
    uint32_t received, size, total;
    FileCliGetTransfer(&received, &size, &total);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(g_serverRec->Files(), 0u);
}

// With requests in flight, a server that sends bytes but no file data is
// dropped after the busy limit like a silent one: the bytes keep it from
// being silent, not from being stalled.
TEST_F(FclServer, ABusyServerThatSendsNoFileDataIsDropped) {
    TrickleServer peer;
    ASSERT_TRUE(peer.Start(Loopback(2)));
    g_hosts[1] = Loopback(2);
    StartClient();
    ASSERT_TRUE(AwaitCurrent());
    FileCliSetBusy(true);
    Request(SMALL_FILE);
    // The peer's thread and the client's receive must both run between the
    // steps: on a machine loaded far beyond its cores that took longer than
    // the usual bound once. The wait ends as soon as the frame is in.
    auto heardAt = [](uint32_t now) {
        return TestAwait(
            [now] {
                CArray<FcSrvInfo> s;
                FcSrvInspect(&s);
                return s.Count() == 1 && s[0].lastRecv == now;
            },
            6 * WAIT_MS);
    };
    for (int step = 0; step < 9; ++step) {
        Advance(3300);
        peer.Trickle();
        ASSERT_TRUE(heardAt(ExeTimeGetMs()));
    }
    EXPECT_EQ(Current(), 0);  // 29700 ms, and never silent
    Advance(600);
    EXPECT_EQ(Current(), -1);
}

// A current server whose file data come slower than 1 KB/s over 20 s of the
// clock is dropped, with a strike and a line, while another server is
// known, even though each byte keeps it from being silent or stalled;
// alone it is kept, as a slow server beats none.
TEST_F(FclServer, AServerThatTricklesFileDataIsDroppedWhileAnotherIsKnown) {
    for (bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "alone" : "beside a good server");
        StartPeer(0);
        if (!alone)
            StartPeer(1);
        StartClient();
        ASSERT_TRUE(AwaitCurrent());
        const int bad = Current();
        m_peers[bad]->SetFault(FSV_FAULT_TRICKLE, 1);
        LogQueueNode* log = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
        FileCliSetBusy(true);
        Request(LARGE_FILE);
        auto received = [] {
            uint32_t done, size, total;
            FileCliGetTransfer(&done, &size, &total);
            return done;
        };
        // The header is in (its answer began): the trickle counts from here.
        ASSERT_TRUE(AwaitTrue([] {
            uint32_t done, size, total;
            FileCliGetTransfer(&done, &size, &total);
            return size != 0;
        }));
        // A byte every 2 s, for 22 s.
        for (uint32_t step = 1; step <= 11 && Current() == bad; ++step) {
            m_peers[bad]->Trickle();
            ASSERT_TRUE(AwaitTrue([&] { return received() == step; }));
            Advance(2000);
        }
        bool slowLine = false;
        int severity;
        while (const char16_t* line = LogQueueRead(log, &severity))
            slowLine = slowLine || (severity == 2 && std::u16string(line).find(
                                                         u"slower than 1 KB/s") != std::u16string::npos);
        LogQueueClose(log);
        CArray<FcSrvInfo> servers;
        FcSrvInspect(&servers);
        unsigned strikes = 0;
        for (const FcSrvInfo& info : servers)
            if (SocketAddrGetHostAddress(&info.addr) == Loopback(2 + unsigned(bad)))
                strikes = info.strikes;
        if (alone) {
            EXPECT_EQ(Current(), bad);
            EXPECT_FALSE(slowLine);
            EXPECT_EQ(strikes, 0u);
        } else {
            EXPECT_NE(Current(), bad);
            EXPECT_TRUE(slowLine);
            EXPECT_EQ(strikes, 1u);
        }
        FileCliStopServers();
        m_started = false;
        for (auto& peer : m_peers) peer.reset();
    }
}

// A server that takes the connection and never sends its server info is
// given up after 30 s, so the data centre's sockets are free to try again.
TEST_F(FclServer, AConnectionWithoutServerInfoIsGivenUp) {
    FsvConfig silent;
    silent.delayMs = 600000;
    StartPeer(0, silent)->SetFault(FSV_FAULT_DELAY, 1);
    StartClient();
    auto state = [](bool open) {
        return AwaitTrue([open] {
            CArray<FcSrvInfo> s;
            FcSrvInspect(&s);
            return s.Count() == 1 && s[0].open == open && !s[0].connecting &&
                   (open || s[0].switchPort);
        });
    };
    ASSERT_TRUE(state(true));
    Advance(29700);
    EXPECT_TRUE(state(true));
    Advance(600);
    EXPECT_TRUE(state(false)) << "given up, and the next attempt takes the other port";
}

// Each drop for bad files doubles the pause before the server is tried
// again.
TEST_F(FclServer, ServersDroppedForBadFilesWaitLongerEachTime) {
    CFsvServer* peer = StartPeer(0);
    StartClient();
    ASSERT_TRUE(AwaitCurrent());
    auto strikes = [] {
        CArray<FcSrvInfo> s;
        FcSrvInspect(&s);
        return s.Count() == 1 ? s[0].strikes : 99u;
    };
    unsigned drops = 0;
    for (uint32_t pause : {20000u, 40000u, 80000u}) {
        SCOPED_TRACE(pause);
        unsigned hellos = peer->Stats().hellos;
        FileCliDropCurrent();  // as the request layer does after a second bad copy
        EXPECT_EQ(Current(), -1);
        EXPECT_EQ(strikes(), ++drops);
        // The close comes back from the socket thread; the pause counts from it.
        ASSERT_TRUE(AwaitTrue([] {
            CArray<FcSrvInfo> s;
            FcSrvInspect(&s);
            return s.Count() == 1 && !s[0].open;
        }));
        Advance(pause - 600);
        EXPECT_EQ(peer->Stats().hellos, hellos) << "tried again too soon";
        Advance(900);
        ASSERT_TRUE(AwaitTrue([&] { return peer->Stats().hellos > hellos; }));
        ASSERT_TRUE(AwaitCurrent());
    }
}

}  // namespace
