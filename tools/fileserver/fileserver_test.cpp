/*
 * Runs a CFsvServer in the test process and talks to it over real loopback sockets, comparing its
 * answers with frames built by hand. The helpers at the top build client frames, RawClient sends
 * them and cuts the reply stream back into frames and whole files, and Expand undoes the
 * compression. The fixture registers its files but leaves starting the server to each test, so a
 * test can set its config first. Sequence numbers matter throughout: the hello uses 0xF1, the next
 * exchange 0xF2, and replies are expected to carry the sequence the client sent last. Faults are
 * armed on the server object, and the moment of arming decides which answer they hit.
 */
#include "tools/fileserver/fileserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/compress/cmpapi.h"
#include "testing/testing.h"

namespace {

constexpr int WAIT_MS = 5000;  // bound of every wait for the server
// Differs from the default table id 0x1001, so a table served under the default instead of the
// configured id would show up.
constexpr uint32_t TABLE_ID = 0x3001;
constexpr uint32_t PROGRAM_ID = 0x3006;
constexpr uint32_t FILE_A = 0x4000;  // base 0x2000
constexpr uint32_t FILE_A_OLD = 0x3FFF;
constexpr uint32_t FILE_B = 0x4100;  // base 0x2100, needs 0x2000

using Bytes = std::vector<uint8_t>;

// Reads a little-endian value. The top byte is widened before the shift, since 0x80 or more
// shifted by 24 would not fit a signed int. Nothing checks the range: at + 4 must not exceed the
// vector's size.
uint32_t U32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

void Put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b->push_back(uint8_t(v >> (8 * i)));
}

// The size field counts the 4 head bytes too, so a frame without payload says 4 and the 12-byte
// hello payload gives 16. Only 16 bits of the size are written.
Bytes Frame(uint8_t seq, uint8_t opcode, const Bytes& payload = {}) {
    size_t bytes = 4 + payload.size();
    Bytes f = {seq, opcode, uint8_t(bytes), uint8_t(bytes >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Builds the 21 opening bytes: 5 fixed ones, then a hello frame of 4 + 12 bytes whose first
// payload word is the program id.
Bytes Opening(uint32_t programId = 7) {
    Bytes b = {1, 0, 0, 0, 0};
    Bytes hello;
    Put32(&hello, programId);
    Put32(&hello, 0);
    Put32(&hello, 0);
    Bytes f = Frame(FSV_SEQ_START, FSV_OP_HELLO, hello);
    b.insert(b.end(), f.begin(), f.end());
    return b;
}

// Each entry adds 8 bytes, so a batch of two is a 20-byte frame. A delta base of 0 asks for the
// plain file. The count is not checked here.
Bytes Request(uint8_t seq, std::initializer_list<FsvRequest> entries) {
    Bytes p;
    for (const FsvRequest& e : entries) {
        Put32(&p, e.fileId);
        Put32(&p, e.deltaBase);
    }
    return Frame(seq, FSV_OP_REQUEST, p);
}

// Bytes that compress well and differ a little between versions.
Bytes Text(size_t bytes, char salt) {
    Bytes b;
    // Whole lines are appended until the length is reached, and the surplus is cut off afterwards.
    // Two texts of equal length but different salt differ in one character a line, which makes one
    // a good delta base for the other.
    for (size_t i = 0; b.size() < bytes; ++i) {
        std::string line = "line " + std::to_string(i % 97) + " of the file " + salt + "\n";
        b.insert(b.end(), line.begin(), line.end());
    }
    b.resize(bytes);
    return b;
}

Bytes Noise(size_t bytes) {
    Bytes b(bytes);
    // A fixed seed gives the same bytes on every run, and unsigned wrap-around is well defined.
    // The byte is taken from bits 23 to 30 because the low bits of such a generator repeat after
    // short periods, which a compressor could exploit.
    uint32_t x = 12345;
    for (uint8_t& v : b) {
        x = x * 1103515245 + 12345;
        v = uint8_t(x >> 23);
    }
    return b;
}

// The client's side, spoken byte by byte.
class RawClient {
public:
    explicit RawClient(uint16_t port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(port);
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // connect is only recorded here and the test runs on.
        EXPECT_EQ(connect(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    }
    ~RawClient() { close(m_fd); }

    void Send(const Bytes& b) {
        // MSG_NOSIGNAL turns a send on a connection the server has closed into an error; without
        // it SIGPIPE would end the whole test program. A partial send also fails the check.
        ASSERT_EQ(send(m_fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }
    // Exactly n bytes, or fewer when the server closes or ms pass.
    Bytes Read(size_t n, int ms = WAIT_MS) {
        Bytes b(n);
        size_t got = 0;
        // The deadline is fixed once for the whole read, so bytes that trickle in do not extend
        // it.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got < n) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               end - std::chrono::steady_clock::now())
                               .count());
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                break;
            // Asks for no more than the missing bytes, so the start of the next frame stays in the
            // socket for the next call. End of stream also wakes poll, and recv then returns 0.
            ssize_t r = recv(m_fd, b.data() + got, n - got, 0);
            if (r <= 0)
                break;
            got += size_t(r);
        }
        b.resize(got);
        return b;
    }
    // One whole frame, or empty when none came within ms.
    Bytes ReadFrame(int ms = WAIT_MS) {
        // The caller's timeout covers the head only; the rest gets the full WAIT_MS. A short wait
        // used to detect quiet therefore cannot cut a frame in half and leave the stream out of
        // step.
        Bytes head = Read(4, ms);
        if (head.size() < 4)
            return {};
        size_t bytes = head[2] | head[3] << 8;
        // A size of 4 or less has nothing behind the head. This also keeps bytes - 4 from wrapping
        // around for a malformed size such as 3.
        if (bytes <= 4)
            return head;
        Bytes rest = Read(bytes - 4);
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }
    // True when the server has closed: end of stream with nothing before it.
    bool Closed() {
        Bytes b = Read(1);
        return b.empty();
    }
    Bytes Hello() {
        Send(Opening());
        return ReadFrame();
    }

    struct File {
        Bytes header;
        Bytes stream;
        // The sequence of the last data frame read, kept apart from the header's because a fault
        // can alter the header's alone.
        uint8_t dataSeq = 0;
        // Counts the 4 head bytes, to compare directly with dataFrameBytes.
        size_t largestFrame = 0;
    };
    // A file header and the data frames that complete it.
    File ReadFile() {
        // Collects data until the stream reaches the byte count the header announces at offset 12.
        // A header of another size or opcode returns at once with an empty stream, and a frame
        // that is not data ends the loop after it has been consumed, so callers must compare sizes
        // or contents to notice a broken answer.
        File f;
        f.header = ReadFrame();
        if (f.header.size() != 20 || f.header[1] != FSV_OP_FILE_HEADER)
            return f;
        while (f.stream.size() < U32(f.header, 12)) {
            Bytes d = ReadFrame();
            if (d.size() <= 4 || d[1] != FSV_OP_FILE_DATA)
                break;
            f.dataSeq = d[0];
            f.largestFrame = std::max(f.largestFrame, d.size());
            f.stream.insert(f.stream.end(), d.begin() + 4, d.end());
        }
        return f;
    }

private:
    int m_fd = -1;
};

// Gives an empty result when decompression fails, so comparing it with a non-empty file fails the
// test. A delta stream needs the same old version the server compressed against; a plain one takes
// none.
Bytes Expand(const Bytes& stream, uint32_t bytes, const Bytes* old = nullptr) {
    Bytes out(bytes);
    bool ok = CmpDecompress(out.data(), bytes, stream.data(), uint32_t(stream.size()),
                            old ? old->data() : nullptr, old ? uint32_t(old->size()) : 0);
    return ok ? out : Bytes{};
}

class FsvServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The 'a' and 'z' texts are registered under the same base id 0x2000, one as the current
        // file and one as the old version, which is what lets the second serve as delta base for
        // the first.
        m_a = Text(5000, 'a');
        m_aOld = Text(5000, 'z');
        m_b = Text(300, 'b');
        m_program = Text(100, 'p');
        ASSERT_TRUE(m_server.AddFile(FILE_A, 0x2000, m_a.data(), m_a.size()));
        ASSERT_TRUE(m_server.AddOldFile(FILE_A_OLD, 0x2000, m_aOld.data(), m_aOld.size()));
        ASSERT_TRUE(m_server.AddFile(FILE_B, 0x2100, m_b.data(), m_b.size(), {0x2000}));
        ASSERT_TRUE(m_server.AddFile(PROGRAM_ID, FSV_BASE_ID_PROGRAM, m_program.data(),
                                     m_program.size()));
    }
    // Overrides the table id whatever the caller passes, and leaves the port at 0 unless set, so
    // the system picks a free one and RawClient must ask Port() afterwards.
    void Start(FsvConfig config = {}) {
        config.depTableFileId = TABLE_ID;
        ASSERT_TRUE(m_server.Start(config));
    }
    // Hello done, one request sent in the next exchange (sequence 0xF2).
    std::unique_ptr<RawClient> Requested(std::initializer_list<FsvRequest> entries) {
        // EXPECT is used because a function returning a value cannot use ASSERT. The hello is
        // answered before the request goes out, so a fault armed before this call that applies to
        // server info, such as the drop, would fire there and not on the file.
        auto client = std::make_unique<RawClient>(m_server.Port());
        EXPECT_EQ(client->Hello().size(), 32u);
        client->Send(Request(0xF2, entries));
        return client;
    }
    // The data is the uncompressed file: its length belongs at offset 8 and its CRC at offset 16,
    // while offset 12 holds the compressed length. Passing the size of the received stream as
    // stored checks that the announced count matches what arrived.
    void ExpectHeader(const Bytes& h, uint8_t seq, uint32_t fileId, const Bytes& data,
                      size_t stored) {
        ASSERT_EQ(h.size(), 20u);
        EXPECT_EQ(h[0], seq);
        EXPECT_EQ(h[1], FSV_OP_FILE_HEADER);
        EXPECT_EQ(h[2] | h[3] << 8, 20);
        EXPECT_EQ(U32(h, 4), fileId);
        EXPECT_EQ(U32(h, 8), data.size());
        EXPECT_EQ(U32(h, 12), stored);
        EXPECT_EQ(U32(h, 16), FsvFileCrc(fileId, data.data(), data.size()));
    }

    CFsvServer m_server;
    Bytes m_a, m_aOld, m_b, m_program;
};

TEST(FsvTable, WriterLaysOutRecordsAndTheCrcCoversTheFileId) {
    // Worked layout: a leading 0, then 0x2000, 0x100, 0x101, 0x102, 0 for the first record and
    // 0x2001, 0x101, 0 for the second, nine words or 36 bytes. No records at all still leave the
    // leading word.
    Bytes table = FsvDepTableWrite({{0x2000, 0x100, {0x101, 0x102}}, {0x2001, 0x101, {}}});
    Bytes expect;
    for (uint32_t v : {0u, 0x2000u, 0x100u, 0x101u, 0x102u, 0u, 0x2001u, 0x101u, 0u})
        Put32(&expect, v);
    EXPECT_EQ(table, expect);
    EXPECT_EQ(FsvDepTableWrite({}), Bytes(4, 0));
    // A dependency of 0 would read as the closing 0 and end its record early, so the writer
    // rejects it.
    EXPECT_ASSERT(FsvDepTableWrite({{0x2000, 0x100, {0}}}), "dep");

    const char* check = "123456789";
    EXPECT_EQ(FsvFileCrc(0x1234, check, 9), 0x932AD688u);  // zlib's crc32 of the 13 bytes
}

TEST_F(FsvServer, TableListsCurrentFilesInOrderAndRefusesBadFiles) {
    // The records follow the order in which the files were added, not their ids: the program has a
    // lower file id than FILE_A and the lowest base id, yet comes last. The old version is not
    // listed.
    Bytes expect = FsvDepTableWrite(
        {{FILE_A, 0x2000, {}}, {FILE_B, 0x2100, {0x2000}}, {PROGRAM_ID, FSV_BASE_ID_PROGRAM, {}}});
    EXPECT_EQ(m_server.DepTable(), expect);

    uint8_t x = 1;
    EXPECT_FALSE(m_server.AddFile(FILE_A, 0x2200, &x, 1));              // file id taken
    EXPECT_FALSE(m_server.AddFile(0x5000, 0x2000, &x, 1));              // base id current twice
    EXPECT_FALSE(m_server.AddFile(0x5000, 0x2200, &x, 0));              // empty
    EXPECT_FALSE(m_server.AddFile(0x80005000, 0x2200, &x, 1));          // reserved bit
    EXPECT_FALSE(m_server.AddFile(0x5000, FSV_BASE_ID_DEPTABLE, &x, 1));  // the table is made
    EXPECT_FALSE(m_server.AddFile(0x5000, 0x2200, &x, 1, {0x2000, 0}));
    // None of the refused calls may leave a partial entry behind, so the table must still be the
    // one from before.
    EXPECT_EQ(m_server.DepTable(), expect);
}

TEST_F(FsvServer, RefusesAnAddressOutsideLoopbackOrAPortInUse) {
    FsvConfig config;
    config.address = "10.0.0.1";
    EXPECT_FALSE(m_server.Start(config));
    EXPECT_EQ(m_server.Error(), "10.0.0.1 is not a loopback address (127.x.y.z)");
    // A host name is refused as well, even one that commonly resolves to loopback; the address has
    // to be numeric.
    config.address = "localhost";
    EXPECT_FALSE(m_server.Start(config));
    // The same object starts normally after two failed attempts. Its ephemeral port is then known
    // to be taken, which the second server needs for its failure.
    Start();
    config.address = "127.0.0.1";
    config.port = m_server.Port();
    CFsvServer second;
    EXPECT_FALSE(second.Start(config));
    EXPECT_EQ(second.Error(), "cannot listen on 127.0.0.1:" + std::to_string(config.port) +
                                  ": Address already in use");
}

TEST_F(FsvServer, HelloIsAnsweredByServerInfo) {
    Start();
    RawClient client(m_server.Port());
    Bytes info = client.Hello();
    // 32 bytes are the head and seven words. The table's file id sits at offset 8 and the
    // program's at 12 and again at 28. The program id is found through base id 0x1006, since the
    // config leaves programFileId at 0.
    Bytes expect = {FSV_SEQ_START, FSV_OP_SERVER_INFO, 32, 0};
    for (uint32_t v : {0u, TABLE_ID, PROGRAM_ID, 0u, 0u, 0u, PROGRAM_ID})
        Put32(&expect, v);
    EXPECT_EQ(info, expect);
    EXPECT_EQ(m_server.Stats().helloProgramId, 7u);
}

TEST_F(FsvServer, FileAnswersExpandToTheFileInOrder) {
    FsvConfig config;
    // The limit includes the head, so each data frame carries at most 96 bytes of the stream.
    config.dataFrameBytes = 100;
    Start(config);
    // An acknowledgement in front of the batch, as the client sends it.
    RawClient client(m_server.Port());
    ASSERT_EQ(client.Hello().size(), 32u);
    // Acknowledges 0 bytes, as nothing has been received yet. Both frames go out in one send, so
    // the server has to split them by their size fields.
    Bytes ack = {0xF2, FSV_OP_ACK, 8, 0, 0, 0, 0, 0};
    Bytes batch = Request(0xF2, {{FILE_B, 0}, {TABLE_ID, 0}, {FILE_A, 0}});
    ack.insert(ack.end(), batch.begin(), batch.end());
    client.Send(ack);

    // The table is made by the server, so its expected bytes are taken from DepTable(); it is
    // requested and compressed like any other file.
    Bytes table = m_server.DepTable();
    struct {
        uint32_t id;
        const Bytes* data;
    } order[] = {{FILE_B, &m_b}, {TABLE_ID, &table}, {FILE_A, &m_a}};
    for (auto& want : order) {
        RawClient::File f = client.ReadFile();
        ASSERT_EQ(f.header.size(), 20u) << std::hex << want.id;
        ExpectHeader(f.header, 0xF2, want.id, *want.data, f.stream.size());
        EXPECT_EQ(f.dataSeq, 0xF2);
        EXPECT_LE(f.largestFrame, 100u);
        EXPECT_EQ(Expand(f.stream, U32(f.header, 8)), *want.data);
    }
    FsvStats stats = m_server.Stats();
    ASSERT_EQ(stats.requests.size(), 3u);
    EXPECT_EQ(stats.requests[1].fileId, TABLE_ID);
    EXPECT_EQ(stats.filesSent, 3u);
}

TEST_F(FsvServer, DeltaAnswerNeedsTheOldVersion) {
    Start();
    // Asks for one file three ways: against its old version, plain, and against a file of another
    // base id.
    auto client = Requested({{FILE_A, FILE_A_OLD}, {FILE_A, 0}, {FILE_A, FILE_B}});
    RawClient::File delta = client->ReadFile();
    RawClient::File plain = client->ReadFile();
    RawClient::File otherBase = client->ReadFile();  // not a version of FILE_A: plain
    EXPECT_EQ(Expand(delta.stream, 5000, &m_aOld), m_a);
    // Shows that the old version was really used: a server ignoring the delta base would send two
    // streams of equal size.
    EXPECT_LT(delta.stream.size(), plain.stream.size());
    EXPECT_EQ(Expand(plain.stream, 5000), m_a);
    EXPECT_EQ(otherBase.stream, plain.stream);
}

TEST_F(FsvServer, DataWaitsForTheWindowAndTheAcknowledgement) {
    Bytes noise = Noise(40000);  // stays raw: 40000 bytes to receive
    ASSERT_TRUE(m_server.AddFile(0x5000, 0x2200, noise.data(), noise.size()));
    Start();
    auto client = Requested({{0x5000, 0}});
    Bytes header = client->ReadFrame();
    ExpectHeader(header, 0xF2, 0x5000, noise, 40000);

    // Reads at least `least` bytes (waiting as long as a loaded machine
    // needs), then whatever else comes before 50 ms of quiet: the server must
    // stop within one frame of its window.
    auto readWindow = [&](size_t least) {
        size_t got = 0;
        // The size test comes first, so once enough has arrived no further 5-second wait is
        // started.
        for (Bytes d; got < least && !(d = client->ReadFrame(5000)).empty();)
            got += d.size() - 4;
        for (Bytes d; !(d = client->ReadFrame(50)).empty();)
            got += d.size() - 4;
        return got;
    };
    size_t first = readWindow(FSV_WINDOW_START);
    EXPECT_GE(first, FSV_WINDOW_START);
    // Data goes out while the unacknowledged bytes are below the window, so the last frame may
    // overshoot. With 1456 data bytes a frame, 11 frames make 16016, still below 16384, so a
    // twelfth follows and the total is 17472.
    EXPECT_LT(first, FSV_WINDOW_START + 1456);
    // A smaller window, then an acknowledgement of all so far: one window more.
    Bytes window = {0xF2, FSV_OP_WINDOW, 12, 0};
    Put32(&window, 4);
    Put32(&window, 1000);
    // The window must shrink before the acknowledgement is sent. In the other order the
    // acknowledgement would release data under the old window of 16384 and the second count would
    // be far too high.
    client->Send(window);
    Bytes ack = {0xF3, FSV_OP_ACK, 8, 0};
    Put32(&ack, uint32_t(first));
    client->Send(ack);
    size_t second = readWindow(1000);
    EXPECT_GE(second, 1000u);
    // With everything acknowledged, one full frame of 1456 bytes already passes the window of
    // 1000, so sending stops there.
    EXPECT_LT(second, 1000u + 1456);
    FsvStats stats = m_server.Stats();
    EXPECT_EQ(stats.lastWindow, 1000u);
    EXPECT_EQ(stats.bytesAcked, first);
}

TEST_F(FsvServer, PingCancelAndUnknownFiles) {
    Bytes noise = Noise(40000);
    ASSERT_TRUE(m_server.AddFile(0x5000, 0x2200, noise.data(), noise.size()));
    Start();
    // One id the server does not hold, one file too large for the first window, and one that is
    // still queued when the cancel arrives.
    auto client = Requested({{0x7000, 0}, {0x5000, 0}, {FILE_A, 0}});
    Bytes header = client->ReadFrame();  // 0x7000 is not held: no answer for it
    EXPECT_EQ(U32(header, 4), 0x5000u);
    // Read the whole first window however slowly it comes, then what else
    // arrives before 50 ms of quiet.
    size_t got = 0;
    for (Bytes d; got < FSV_WINDOW_START && !(d = client->ReadFrame(5000)).empty();)
        got += d.size() - 4;
    for (Bytes d; !(d = client->ReadFrame(50)).empty();)
        got += d.size() - 4;
    // The window is full; the cancel keeps the file under way and drops FILE_A.
    client->Send(Frame(0xF2, FSV_OP_CANCEL));
    // The reply names the file still being sent. It can be expected as the very next frame only
    // because all data allowed by the window has been read above.
    Bytes reply = {0xF2, FSV_OP_CANCEL, 8, 0};
    Put32(&reply, 0x5000);
    EXPECT_EQ(client->ReadFrame(), reply);
    client->Send(Frame(0xF3, FSV_OP_PING));
    EXPECT_EQ(client->ReadFrame(), Bytes({0xF3, FSV_OP_PONG, 4, 0}));

    Bytes window = {0xF3, FSV_OP_WINDOW, 12, 0};
    Put32(&window, 4);
    // 1 MB is the largest window a client may set, and the 40000-byte file fits in it whole. The
    // acknowledgement below also names 1048576 bytes, more than were sent, and the rest of the
    // file is still expected to arrive.
    Put32(&window, 1 << 20);
    Bytes ack = {0xF3, FSV_OP_ACK, 8, 0};
    Put32(&ack, 1 << 20);
    window.insert(window.end(), ack.begin(), ack.end());
    client->Send(window);
    // The rest of the file follows, and nothing after it.
    while (got < noise.size()) {
        Bytes d = client->ReadFrame(5000);
        ASSERT_FALSE(d.empty());
        ASSERT_EQ(d[1], FSV_OP_FILE_DATA);
        got += d.size() - 4;
    }
    EXPECT_EQ(got, noise.size());
    client->Send(Frame(0xF3, FSV_OP_CANCEL));
    // Nothing is being sent any more, so the reply names file 0. Since frames arrive in order,
    // getting this reply directly after the last data also proves that FILE_A was dropped from the
    // queue.
    EXPECT_EQ(client->ReadFrame(), Bytes({0xF3, FSV_OP_CANCEL, 8, 0, 0, 0, 0, 0}));
    FsvStats stats = m_server.Stats();
    EXPECT_EQ(stats.unknownFiles, 1u);
    EXPECT_EQ(stats.filesSent, 1u);
    EXPECT_EQ(stats.pings, 1u);
    EXPECT_EQ(stats.cancels, 2u);
}

TEST_F(FsvServer, ClientInputOutOfBoundsClosesTheConnection) {
    Start();
    Bytes opening = Opening();
    Bytes badOpening = opening;
    badOpening[0] = 2;
    Bytes window0 = {0xF1, FSV_OP_WINDOW, 12, 0};
    Put32(&window0, 4);
    Put32(&window0, 0);
    // Starts with four zero bytes where the head goes, filled in below once the length is known.
    // 17 entries give 4 + 136 = 140 bytes, which fits the low size byte and stays under the
    // 256-byte bound, so only the entry count is wrong.
    Bytes batch17(4, 0);
    for (int i = 0; i < 17; ++i) {
        Put32(&batch17, FILE_A);
        Put32(&batch17, 0);
    }
    batch17[0] = 0xF1;
    batch17[1] = FSV_OP_REQUEST;
    batch17[2] = uint8_t(batch17.size());
    // Each case breaks a single rule. The size bytes 0x2C, 1 mean 300, above 256, and must be
    // refused from the head alone as no payload follows. Sequence 0xF3 skips 0xF2, the one after
    // the hello.
    const struct {
        const char* what;
        Bytes after;  // sent after the opening; the opening itself when empty
    } cases[] = {
        {"bad opening", {}},
        {"size below the head", {0xF1, FSV_OP_PING, 3, 0}},
        {"size above the bound", {0xF1, FSV_OP_REQUEST, 0x2C, 1}},
        {"server opcode", Frame(0xF1, FSV_OP_FILE_HEADER, Bytes(16))},
        {"sequence two ahead", Frame(0xF3, FSV_OP_PING)},
        {"ping with payload", Frame(0xF1, FSV_OP_PING, Bytes(4))},
        {"batch of 17", batch17},
        {"window 0", window0},
    };
    uint32_t refused = 0;
    for (const auto& c : cases) {
        // A new connection for each case, since the server closes the one that broke a rule but
        // must go on accepting others.
        RawClient client(m_server.Port());
        if (c.after.empty()) {
            client.Send(badOpening);
        } else {
            ASSERT_EQ(client.Hello().size(), 32u);
            client.Send(c.after);
        }
        EXPECT_TRUE(client.Closed()) << c.what;
        // Exactly one more refusal for each case. This relies on the server counting it by the
        // time the client sees the close.
        EXPECT_EQ(m_server.Stats().refused, ++refused) << c.what;
    }
}

TEST_F(FsvServer, EachFaultMakesExactlyItsMisbehaviourOnce) {
    FsvConfig config;
    config.delayMs = 60;
    Start(config);
    const Bytes& a = m_a;
    {
        // Armed before the hello, so the server info is the answer held back. The clock starts
        // before the opening is sent, so the measured time includes the whole delay.
        m_server.SetFault(FSV_FAULT_DELAY, 1);
        RawClient client(m_server.Port());
        auto t0 = std::chrono::steady_clock::now();
        client.Send(Opening());
        EXPECT_EQ(client.ReadFrame().size(), 32u);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
    }
    {
        m_server.SetFault(FSV_FAULT_DROP, 1);
        RawClient client(m_server.Port());
        client.Send(Opening());
        EXPECT_TRUE(client.Closed());
    }
    {
        RawClient client0(m_server.Port());  // the drop after a file header
        ASSERT_EQ(client0.Hello().size(), 32u);
        // Armed only after the hello has been answered; earlier it would close the connection in
        // place of the server info, as in the block above.
        m_server.SetFault(FSV_FAULT_DROP, 1);
        client0.Send(Request(0xF2, {{FILE_A, 0}}));
        RawClient* client = &client0;
        Bytes header = client->ReadFrame();
        EXPECT_EQ(header.size(), 20u);
        EXPECT_TRUE(client->Closed());
    }
    {
        m_server.SetFault(FSV_FAULT_SHORT_FRAME, 1);
        // Two requests for the same file: the first answer takes the fault, and the second must be
        // normal, which shows that a count of 1 fires once.
        auto client = Requested({{FILE_A, 0}, {FILE_A, 0}});
        Bytes header = client->ReadFrame();
        ASSERT_EQ(header.size(), 16u);
        EXPECT_EQ((Bytes{header.begin(), header.begin() + 4}),
                  Bytes({0xF2, FSV_OP_FILE_HEADER, 16, 0}));
        EXPECT_EQ(U32(header, 4), FILE_A);
        EXPECT_EQ(U32(header, 8), 5000u);
        Bytes stream;
        while (stream.size() < U32(header, 12))
            stream = client->ReadFrame();  // the data goes on as usual
        RawClient::File next = client->ReadFile();  // once only
        ExpectHeader(next.header, 0xF2, FILE_A, a, next.stream.size());
    }
    {
        m_server.SetFault(FSV_FAULT_MALFORMED, 1);
        auto client = Requested({{FILE_A, 0}});
        // The bad head is four extra bytes and nothing more; the regular answer begins right
        // behind it.
        EXPECT_EQ(client->Read(4), Bytes({0xF2, FSV_OP_FILE_DATA, 3, 0}));
        RawClient::File f = client->ReadFile();
        ExpectHeader(f.header, 0xF2, FILE_A, a, f.stream.size());
    }
    {
        m_server.SetFault(FSV_FAULT_BAD_CRC, 1);
        auto client = Requested({{FILE_A, 0}, {FILE_A, 0}});
        RawClient::File f = client->ReadFile();
        ASSERT_EQ(f.header.size(), 20u);
        EXPECT_EQ(U32(f.header, 16), ~FsvFileCrc(FILE_A, a.data(), a.size()));
        // Only the CRC is altered; the stream still expands to the right file.
        EXPECT_EQ(Expand(f.stream, 5000), a);
        RawClient::File next = client->ReadFile();
        ExpectHeader(next.header, 0xF2, FILE_A, a, next.stream.size());
    }
    {
        m_server.SetFault(FSV_FAULT_UNREQUESTED, 1);
        auto client = Requested({{FILE_A, 0}});
        RawClient::File junk = client->ReadFile();
        // These 16 bytes travel uncompressed, so the stream is compared directly without Expand,
        // and the header's CRC is valid for them.
        Bytes junkData(FSV_UNREQUESTED_FILE_BYTES, 'U');
        ExpectHeader(junk.header, 0xF2, FSV_UNREQUESTED_FILE_ID, junkData, 16);
        EXPECT_EQ(junk.stream, junkData);
        RawClient::File f = client->ReadFile();
        ExpectHeader(f.header, 0xF2, FILE_A, a, f.stream.size());
    }
    {
        m_server.SetFault(FSV_FAULT_WRONG_SEQ, 1);
        auto client = Requested({{FILE_A, 0}, {FILE_A, 0}});
        RawClient::File f = client->ReadFile();
        ExpectHeader(f.header, 0xF4, FILE_A, a, f.stream.size());
        // The header alone is two ahead (0xF2 + 2 = 0xF4); its data frames keep the client's
        // sequence.
        EXPECT_EQ(f.dataSeq, 0xF2);
        RawClient::File next = client->ReadFile();
        EXPECT_EQ(next.header[0], 0xF2);
    }
    // Faults, the two drops included, are the server's own doing and do not count as refused
    // connections.
    EXPECT_EQ(m_server.Stats().refused, 0u);
}

TEST_F(FsvServer, FaultsAgainstTheClientsBounds) {
    Start();
    const Bytes& a = m_a;
    {
        m_server.SetFault(FSV_FAULT_OVERSIZE, 1);
        auto client = Requested({{FILE_A, 0}});
        Bytes header = client->ReadFrame();
        ASSERT_EQ(header.size(), 20u);
        EXPECT_EQ(U32(header, 8), FSV_FILE_MAX_BYTES + 1);
    }
    {
        m_server.SetFault(FSV_FAULT_SECOND_HEADER, 1);
        auto client = Requested({{FILE_A, 0}});
        Bytes first = client->ReadFrame();
        ASSERT_EQ(first.size(), 20u);
        // The repeat is byte for byte the same and comes before any data.
        EXPECT_EQ(client->ReadFrame(), first);
    }
    {
        m_server.SetFault(FSV_FAULT_BAD_OPCODE, 1);
        auto client = Requested({{FILE_A, 0}});
        EXPECT_EQ(client->ReadFrame(), Bytes({0xF2, 12, 4, 0}));
        RawClient::File f = client->ReadFile();
        ExpectHeader(f.header, 0xF2, FILE_A, a, f.stream.size());
    }
    {
        m_server.SetFault(FSV_FAULT_EXTRA_DATA, 1);
        auto client = Requested({{FILE_A, 0}});
        Bytes header = client->ReadFrame();
        ASSERT_EQ(header.size(), 20u);
        size_t data = 0;
        // Counts the frames by hand, since one byte more than announced must arrive: a header
        // saying 99 would be followed by 100.
        while (data < U32(header, 12) + 1) {
            Bytes frame = client->ReadFrame();
            ASSERT_GT(frame.size(), 4u);
            data += frame.size() - 4;
        }
        EXPECT_EQ(data, U32(header, 12) + 1);
    }
    {
        // One ping goes unanswered; the next is answered as usual.
        m_server.SetFault(FSV_FAULT_MUTE, 1);
        RawClient client(m_server.Port());
        ASSERT_EQ(client.Hello().size(), 32u);
        client.Send(Frame(0xF1, FSV_OP_PING));
        // A different sequence from the first ping, so the pong shows which of the two was
        // answered.
        client.Send(Frame(0xF2, FSV_OP_PING));
        EXPECT_EQ(client.ReadFrame(), Bytes({0xF2, FSV_OP_PONG, 4, 0}));
    }
    {
        // After its first data frame the answer stops; pings still answer.
        Bytes noise = Noise(5000);
        ASSERT_TRUE(m_server.AddFile(0x5000, 0x2500, noise.data(), noise.size()));
        m_server.SetFault(FSV_FAULT_STALL, 1);
        auto client = Requested({{0x5000, 0}});
        Bytes header = client->ReadFrame();
        ASSERT_EQ(header.size(), 20u);
        Bytes data = client->ReadFrame();
        ASSERT_GT(data.size(), 4u);
        EXPECT_EQ(data[1], FSV_OP_FILE_DATA);
        EXPECT_LT(data.size() - 4, U32(header, 12));
        client->Send(Frame(0xF2, FSV_OP_PING));
        // The pong being the next frame shows both that no more data was sent and that the
        // connection still works.
        EXPECT_EQ(client->ReadFrame(), Bytes({0xF2, FSV_OP_PONG, 4, 0}));
    }
    EXPECT_EQ(m_server.Stats().refused, 0u);
}

TEST_F(FsvServer, FaultArmedAlwaysKeepsFiring) {
    Start();
    m_server.SetFault(FSV_FAULT_BAD_CRC, FSV_FAULT_ALWAYS);
    auto client = Requested({{FILE_A, 0}, {FILE_B, 0}});
    for (const Bytes* data : {&m_a, &m_b}) {
        RawClient::File f = client->ReadFile();
        ASSERT_EQ(f.header.size(), 20u);
        EXPECT_EQ(U32(f.header, 16), ~FsvFileCrc(U32(f.header, 4), data->data(), data->size()));
    }
    // A count of 0 disarms the fault; the following request on the same connection gets a correct
    // header again.
    m_server.SetFault(FSV_FAULT_BAD_CRC, 0);
    client->Send(Request(0xF2, {{FILE_B, 0}}));
    RawClient::File f = client->ReadFile();
    ExpectHeader(f.header, 0xF2, FILE_B, m_b, f.stream.size());
}

TEST(FsvFolder, ServesTheManifestAndRefusesPathsOutside) {
    TestTempDir dir;
    Bytes a = Text(700, 'a'), old = Text(700, 'o');
    std::ofstream(dir.File("a.bin"), std::ios::binary).write(reinterpret_cast<char*>(a.data()), 700);
    std::ofstream(dir.File("old.bin"), std::ios::binary)
        .write(reinterpret_cast<char*>(old.data()), 700);
    // The list names the same path under two file ids, which is allowed because only the ids must
    // be unique, and has a comment after an entry as well as on a line of its own.
    std::ofstream(dir.File("files.txt")) << "# the test set\n"
                                            "table 0x3001\n"
                                            "0x4000 0x2000 a.bin\n"
                                            "0x4100 0x2100 a.bin 0x2000  # same bytes\n"
                                            "old 0x3fff 0x2000 old.bin\n";
    CFsvServer server;
    ASSERT_TRUE(server.LoadFolder(dir.Path()));
    EXPECT_EQ(server.DepTable(),
              FsvDepTableWrite({{0x4000, 0x2000, {}}, {0x4100, 0x2100, {0x2000}}}));
    ASSERT_TRUE(server.Start({}));
    RawClient client(server.Port());
    Bytes info = client.Hello();
    ASSERT_EQ(info.size(), 32u);
    // The config passed to Start keeps the default table id, so this value can only come from the
    // folder's table line.
    EXPECT_EQ(U32(info, 8), 0x3001u);
    client.Send(Request(0xF2, {{0x4000, 0x3FFF}}));
    RawClient::File f = client.ReadFile();
    EXPECT_EQ(Expand(f.stream, 700, &old), a);

    // In order: a path climbing out, an absolute path, a missing file, an id of 33 bits, an entry
    // without a path and a table id of 0. A fresh folder and server for each keep one failure from
    // causing the next.
    for (const char* line : {"0x4200 0x2200 ../a.bin", "0x4200 0x2200 /etc/hostname",
                             "0x4200 0x2200 missing.bin", "0x4200 0x1ffffffff a.bin",
                             "0x4200 0x2200", "table 0"}) {
        TestTempDir bad;
        std::ofstream(bad.File("a.bin")) << "x";
        std::ofstream(bad.File("files.txt")) << line << "\n";
        CFsvServer refused;
        EXPECT_FALSE(refused.LoadFolder(bad.Path())) << line;
    }
}

// Every refusal names the line and the reason; what is not a regular file
// inside the folder (a FIFO, which would block an open, or a link leading
// out) is refused without being opened, and a link that stays inside is
// served.
TEST(FsvFolder, RefusalsNameTheLineAndTheReason) {
    TestTempDir outside;
    // The link's target exists and is readable, so out.bin can only be refused for where it leads.
    std::ofstream(outside.File("secret.bin")) << "secret";
    struct Case {
        std::string line;
        std::string error;  // what Error() ends with; empty: loads
    };
    const Case cases[] = {
        {"0x4200 0x2200 fifo", "line 2: fifo is not a regular file"},
        {"0x4200 0x2200 out.bin", "line 2: out.bin leads outside the folder"},
        {"0x4200 0x2200 in.bin", ""},
        {"0x4200 0x2200 missing.bin", "line 2: missing.bin cannot be read: No such file or directory"},
        {"0x4200 0x2200 ../a.bin", "line 2: ../a.bin is not a relative path inside the folder"},
        {"0x4200 0x2200 empty.bin", "line 2: empty.bin is empty"},
        {"0x4200 zz a.bin", "line 2: \"zz\" is not a 32-bit id"},
        {"0x4200 0x2200", "line 2: expected: <file id> <base id> <path> [dependency base ids]"},
        {"table", "line 2: expected: table <file id>"},
        {"old 1 2", "line 2: expected: old <file id> <base id> <path>"},
        {"0x4000 0x2300 a.bin", "line 2: file id taken twice, a base id listed twice, or an id that is 0 or has bit 31"},
    };
    for (const Case& c : cases) {
        TestTempDir dir;
        std::ofstream(dir.File("a.bin")) << "x";
        std::ofstream(dir.File("empty.bin"));
        ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
        ASSERT_EQ(symlink(outside.File("secret.bin").c_str(), dir.File("out.bin").c_str()), 0);
        ASSERT_EQ(symlink("a.bin", dir.File("in.bin").c_str()), 0);
        std::ofstream(dir.File("files.txt")) << "0x4000 0x2000 a.bin\n" << c.line << "\n";
        CFsvServer server;
        EXPECT_EQ(server.LoadFolder(dir.Path()), c.error.empty()) << c.line;
        const std::string& error = server.Error();
        if (!c.error.empty()) {
            // Only the end of the message is compared, as what stands before it is not fixed by
            // the cases. The length check must stop the test here: a shorter message would make
            // the subtraction below wrap and substr throw.
            ASSERT_GE(error.size(), c.error.size()) << c.line;
            EXPECT_EQ(error.substr(error.size() - c.error.size()), c.error) << c.line;
        }
    }
    // The list itself must be a regular file too.
    TestTempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, so a server that opened
    // the list before checking its type would hang here. No line has been read yet, so the error
    // names the file alone.
    ASSERT_EQ(mkfifo(dir.File("files.txt").c_str(), 0600), 0);
    CFsvServer server;
    EXPECT_FALSE(server.LoadFolder(dir.Path()));
    EXPECT_EQ(server.Error(), dir.File("files.txt") + " is not a regular file");
}

}  // namespace
