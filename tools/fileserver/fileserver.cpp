// The local file server (see fileserver.h for the exchange it serves and the
// faults it offers).
//
// One thread owns the listening socket and every connection; it sleeps in
// poll() and is woken through an eventfd by Stop and by every change a test
// makes (a file added, a fault armed). The lock guards only what tests reach
// from their own thread: the files, the fault counts and the statistics.
// Answers are compressed when they start, under the lock, so a file added
// later cannot move memory an answer still reads.
#include "tools/fileserver/fileserver.h"

#include "base/rtl/crc.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/rtl/bytes.h"
#include "base/rtl/exe/archivefmt.h"
#include "base/rtl/log.h"

namespace {

constexpr uint32_t CLIENT_FRAME_MAX_BYTES = 256;  // a batch of 16 is 132
constexpr size_t CLIENT_QUEUE_MAX = 64;           // the client keeps 32 in flight
constexpr uint32_t CLIENT_WINDOW_MAX = 1 << 20;
// One byte, a 32-bit word and a 16-byte hello frame: 1 + 4 + 16 = 21. ParseOpening reads exactly
// this layout.
constexpr size_t OPENING_BYTES = 21;
constexpr size_t OUT_HIGH_BYTES = 65536;  // answers wait while this much is unsent
constexpr size_t STATS_MAX_REQUESTS = 4096;

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    const size_t at = out->size();
    out->resize(at + 4);
    ByteStoreLe32(out->data() + at, v);
}

// A frame head whose size field is given apart, so faults can lie in it.
void PutHead(std::vector<uint8_t>* out, uint8_t seq, uint8_t opcode, uint16_t bytes) {
    const size_t at = out->size();
    out->resize(at + 4);
    CByteWriter w(out->data() + at, 4);
    w.U8(seq);
    w.U8(opcode);
    w.U16(bytes);
}

uint64_t NowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool IsGameFileId(uint32_t id) {
    return id && !(id & FILE_ID_RESERVED_BIT);
}

}  // namespace

// One file the server holds. Entries are added and never changed or removed; a pointer to one is
// good only while the lock is held, because adding another may move the whole vector.
struct FsvFileEntry {
    uint32_t fileId;
    uint32_t baseId;
    // At most one entry per base id may have this set, which Add enforces. Old versions serve as
    // delta bases and can still be requested by their own id.
    bool current;  // listed in the dependency table
    std::vector<uint8_t> data;
    std::vector<uint32_t> deps;
};

// State of one client, touched by the server thread alone until Stop has joined it. Input gathers
// in the in buffer until a whole frame is there; Dispatch turns requests into queue entries, Pump
// turns those into frames in out, and Flush hands out to the socket.
struct FsvConnection {
    int fd = -1;
    uint8_t in[CLIENT_FRAME_MAX_BYTES];  // received, not yet parsed
    size_t inBytes = 0;
    bool hello = false;        // the opening bytes arrived
    bool infoDue = false;      // the server info is owed
    uint8_t seq = 0;           // of the client's latest frame; every answer carries it
    std::deque<FsvRequest> queue;
    bool answering = false;    // a file's data is going out
    bool stalled = false;      // the answer stops after its first data frame
    bool trickling = false;    // one byte a frame, as Trickle() lets them
    uint32_t trickled = 0;     // trickle frames sent, of Impl::trickles
    uint32_t answerFileId = 0;
    std::vector<uint8_t> stream;  // the answer's compressed bytes
    size_t streamSent = 0;
    uint32_t unacked = 0;      // data bytes sent and not acknowledged
    uint32_t window = FSV_WINDOW_START;
    bool delaying = false;     // the next answer is held back until delayUntil
    uint64_t delayUntil = 0;
    std::vector<uint8_t> out;  // frames not yet handed to the socket
    size_t outSent = 0;
    bool closeAfterFlush = false;
    bool closed = false;
};

struct CFsvServer::Impl {
    CCritSection lock;                // guards the three below
    std::vector<FsvFileEntry> files;  // in the order added; the table keeps it
    uint32_t faults[FSV_NUM_FAULTS] = {};
    FsvStats stats;
    uint32_t trickles = 0;            // Trickle() calls

    // Start fills it before the thread exists, so the thread can read it without the lock. The
    // table line of a data folder writes depTableFileId here as well, so LoadFolder has to come
    // before Start.
    FsvConfig config;                 // fixed while the thread runs
    int listenFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::vector<FsvConnection*> conns;  // the thread's own
    // Compressed answers by file id and delta base (config.keepAnswers).
    struct KeptAnswer {
        std::vector<uint8_t> stream;
        uint32_t crc;
    };
    // Entries outlive a Stop and a new Start; they stay right because a file's bytes never change
    // once added.
    std::map<uint64_t, KeptAnswer> kept;  // under lock

    void Wake() {
        if (wakeFd >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
        }
    }
    // Uses up one firing of a fault and says whether it was armed; FSV_FAULT_ALWAYS is not counted
    // down. Dispatch calls this, and Refuse, with the lock already held, so the lock must let its
    // owner take it again.
    bool TakeFault(FsvFault fault) {
        CLockGuard guard(lock);
        bool fire = faults[fault] != 0;
        if (fire && faults[fault] != FSV_FAULT_ALWAYS)
            --faults[fault];
        return fire;
    }
    const FsvFileEntry* FindFile(uint32_t fileId) const {
        ASSERT(lock.IsHeld());
        for (const FsvFileEntry& f : files)
            if (f.fileId == fileId)
                return &f;
        return nullptr;
    }
    uint32_t ProgramFileId() const {
        ASSERT(lock.IsHeld());
        if (config.programFileId)
            return config.programFileId;
        for (const FsvFileEntry& f : files)
            if (f.current && f.baseId == FSV_BASE_ID_PROGRAM)
                return f.fileId;
        return 0;
    }
    std::vector<uint8_t> TableLocked() const {
        ASSERT(lock.IsHeld());
        std::vector<FsvDepRecord> records;
        for (const FsvFileEntry& f : files)
            if (f.current)
                records.push_back({f.fileId, f.baseId, f.deps});
        return FsvDepTableWrite(records);
    }
    bool Add(uint32_t fileId, uint32_t baseId, bool current, const void* data, size_t bytes,
             const std::vector<uint32_t>& deps);

    void Run();
    void Accept();
    void Receive(FsvConnection* c);
    bool ParseOpening(FsvConnection* c);
    bool Dispatch(FsvConnection* c, const uint8_t* frame, uint32_t bytes);
    void Pump(FsvConnection* c, uint64_t now);
    bool DelayDone(FsvConnection* c, uint64_t now);
    void StartAnswer(FsvConnection* c, FsvRequest req);
    void Flush(FsvConnection* c);
    void Refuse(FsvConnection* c, const char* why);
    void Close(FsvConnection* c);
};

// Writes 32-bit words: one leading 0, then for each record its file id, base id, dependencies and
// a closing 0. A record {5, 2, {7, 8}} gives 0, 5, 2, 7, 8, 0; no records at all give the single
// leading 0.
std::vector<uint8_t> FsvDepTableWrite(const std::vector<FsvDepRecord>& records) {
    std::vector<uint8_t> out;
    PutU32(&out, 0);
    for (const FsvDepRecord& r : records) {
        ASSERT(r.fileId && r.baseId);
        PutU32(&out, r.fileId);
        PutU32(&out, r.baseId);
        for (uint32_t dep : r.deps) {
            ASSERT(dep);  // a 0 would end the list early
            PutU32(&out, dep);
        }
        PutU32(&out, 0);
    }
    return out;
}

// The CRC of the data is carried on over the id's four little-endian bytes, so the result depends
// on the file id as well as on the contents.
uint32_t FsvFileCrc(uint32_t fileId, const void* data, size_t bytes) {
    uint8_t id[4];
    ByteStoreLe32(id, fileId);
    return CrcCompute(CrcCompute(0, data, bytes), id, sizeof id);
}

CFsvServer::CFsvServer() : m_impl(new Impl) {}

CFsvServer::~CFsvServer() {
    Stop();
    delete m_impl;
}

bool CFsvServer::Impl::Add(uint32_t fileId, uint32_t baseId, bool current, const void* data,
                           size_t bytes, const std::vector<uint32_t>& deps) {
    if (!IsGameFileId(fileId) || !IsGameFileId(baseId) || !bytes || bytes > FSV_FILE_MAX_BYTES)
        return false;
    if (std::find(deps.begin(), deps.end(), 0u) != deps.end())
        return false;
    bool ok;
    {
        CLockGuard guard(lock);
        ok = !FindFile(fileId);
        // The table is made from the files; a second current version of one
        // base id would make the table name it twice.
        for (const FsvFileEntry& f : files)
            ok = ok && !(current && f.current && f.baseId == baseId);
        if (ok) {
            auto* p = static_cast<const uint8_t*>(data);
            files.push_back({fileId, baseId, current, std::vector<uint8_t>(p, p + bytes), deps});
        }
    }
    Wake();
    return ok;
}

bool CFsvServer::AddFile(uint32_t fileId, uint32_t baseId, const void* data, size_t bytes,
                         const std::vector<uint32_t>& deps) {
    if (baseId == FSV_BASE_ID_DEPTABLE)
        return false;  // the table is made from the files, never added
    return m_impl->Add(fileId, baseId, true, data, bytes, deps);
}

// Unlike AddFile this lets FSV_BASE_ID_DEPTABLE through: StartAnswer treats the table as having
// that base id, so an earlier table added here can be the delta base for the current one. Old
// versions carry no dependencies because the table leaves them out.
bool CFsvServer::AddOldFile(uint32_t fileId, uint32_t baseId, const void* data, size_t bytes) {
    return m_impl->Add(fileId, baseId, false, data, bytes, {});
}

std::vector<uint8_t> CFsvServer::DepTable() {
    CLockGuard guard(m_impl->lock);
    return m_impl->TableLocked();
}

void CFsvServer::SetFault(FsvFault fault, uint32_t count) {
    ASSERT(unsigned(fault) < FSV_NUM_FAULTS);
    {
        CLockGuard guard(m_impl->lock);
        m_impl->faults[fault] = count;
    }
    m_impl->Wake();
}

// Grants one more single-byte frame to an answer that is trickling. Calls made before an answer
// starts do not count for it, as StartAnswer notes the current number first.
void CFsvServer::Trickle() {
    {
        CLockGuard guard(m_impl->lock);
        ++m_impl->trickles;
    }
    m_impl->Wake();
}

FsvStats CFsvServer::Stats() {
    CLockGuard guard(m_impl->lock);
    return m_impl->stats;
}

// ---- Data folder ----------------------------------------------------------

namespace {

// Base 0 lets the text choose its notation: 0x10 is 16, 10 is 10 and 010 is 8. strtoull would
// accept a minus sign and wrap the value, hence the check up front; *end catches trailing
// characters as in 12x, errno catches values past 64 bits, and the last test those past 32.
bool ParseId(const std::string& text, uint32_t* id) {
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno || *end || v > 0xFFFFFFFFull)
        return false;
    *id = uint32_t(v);
    return true;
}

// Only relative paths that never climb out of the folder by their words;
// where they really lead is checked when the file is read.
bool PathStaysInside(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return false;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == "..")
            return false;
    return true;
}

constexpr size_t MANIFEST_MAX_BYTES = 1 << 20;

// Reads a whole regular file of 1 to maxBytes bytes. The type is checked
// before the open and again on the open file, which is opened without
// blocking, so a FIFO or a device never holds the server up; with a root,
// the real path (links resolved) must lie inside it. false with the reason.
bool ReadWholeFile(const std::string& path, const std::string& root, size_t maxBytes,
                   std::vector<uint8_t>* data, std::string* why) {
    std::string real = path;
    if (!root.empty()) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (!resolved) {
            *why = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        real = resolved;
        std::free(resolved);
        char* base = realpath(root.c_str(), nullptr);
        std::string folder = base ? base : "";
        std::free(base);
        // A matching prefix is not enough: with folder /srv/data, /srv/data2/x matches too, so the
        // next character must be a slash. A folder that itself ends in one, which a resolved path
        // does only for the root /, needs no such test.
        bool inside = !folder.empty() && real.compare(0, folder.size(), folder) == 0 &&
                      (folder.back() == '/' || (real.size() > folder.size() && real[folder.size()] == '/'));
        if (!inside) {
            *why = "leads outside the folder";
            return false;
        }
    }
    struct stat st;
    if (stat(real.c_str(), &st) != 0) {
        *why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "is not a regular file";
        return false;
    }
    int fd = open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok)
        *why = "is not a regular file";
    else if (st.st_size <= 0 || uint64_t(st.st_size) > maxBytes)
        *why = st.st_size <= 0 ? "is empty" : "is larger than " + std::to_string(maxBytes) + " bytes";
    ok = ok && st.st_size > 0 && uint64_t(st.st_size) <= maxBytes;
    if (ok) {
        data->resize(size_t(st.st_size));
        size_t done = 0;
        while (done < data->size()) {
            ssize_t n = read(fd, data->data() + done, data->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ok = done == data->size();
        if (!ok)
            *why = "was cut short while read";
    }
    close(fd);
    return ok;
}

}  // namespace

// Loads files.txt line by line and stops at the first bad line with its number in m_error; files
// added by earlier lines stay. A line such as 0x20 3 maps/a.bin 4 5 adds file 32 as base id 3 with
// dependencies 4 and 5.
bool CFsvServer::LoadFolder(const std::string& root) {
    std::vector<uint8_t> text;
    std::string why;
    if (!ReadWholeFile(root + "/files.txt", "", MANIFEST_MAX_BYTES, &text, &why)) {
        m_error = root + "/files.txt " + why;
        LogMsg(2, "Fsv: %s", m_error.c_str());
        return false;
    }
    std::stringstream manifest(std::string(text.begin(), text.end()));
    std::string line;
    for (unsigned lineNo = 1; std::getline(manifest, line); ++lineNo) {
        line = line.substr(0, line.find('#'));
        std::stringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        uint32_t fileId = 0;
        uint32_t baseId = 0;
        std::vector<uint8_t> data;
        why.clear();
        auto file = [&](const std::string& path) {
            if (!PathStaysInside(path)) {
                why = path + " is not a relative path inside the folder";
                return false;
            }
            if (!ReadWholeFile(root + "/" + path, root, FSV_FILE_MAX_BYTES, &data, &why)) {
                why = path + " " + why;
                return false;
            }
            return true;
        };
        auto id = [&](const std::string& word, uint32_t* out) {
            if (ParseId(word, out))
                return true;
            why = "\"" + word + "\" is not a 32-bit id";
            return false;
        };
        // Still true at the end only if the whole line was accepted. The helpers set why when they
        // fail, and the add calls inside the conditions are reached only after the helpers
        // succeed, so an exact message is not overwritten by the general one.
        bool ok = false;
        if (w[0] == "table") {
            if (w.size() != 2)
                why = "expected: table <file id>";
            else if (id(w[1], &fileId) && !(ok = IsGameFileId(fileId)))
                why = "the table's file id must be non-zero without bit 31";
            if (ok)
                m_impl->config.depTableFileId = fileId;
        } else if (w[0] == "old") {
            if (w.size() != 4)
                why = "expected: old <file id> <base id> <path>";
            else if (id(w[1], &fileId) && id(w[2], &baseId) && file(w[3]) &&
                     !(ok = AddOldFile(fileId, baseId, data.data(), data.size())))
                why = "file id taken twice, or an id that is 0 or has bit 31";
        } else if (w.size() < 3) {
            why = "expected: <file id> <base id> <path> [dependency base ids]";
        } else {
            std::vector<uint32_t> deps(w.size() - 3);
            ok = id(w[0], &fileId) && id(w[1], &baseId);
            for (size_t i = 3; ok && i < w.size(); ++i)
                ok = id(w[i], &deps[i - 3]);
            ok = ok && file(w[2]);
            if (ok && !(ok = AddFile(fileId, baseId, data.data(), data.size(), deps)))
                why = "file id taken twice, a base id listed twice, or an id that is 0 or has bit 31";
        }
        if (!ok) {
            m_error = root + "/files.txt line " + std::to_string(lineNo) + ": " + why;
            LogMsg(2, "Fsv: %s", m_error.c_str());
            return false;
        }
    }
    return true;
}

// ---- Serving --------------------------------------------------------------

bool CFsvServer::Start(const FsvConfig& config) {
    Impl& s = *m_impl;
    ASSERT(!s.thread.joinable());
    in_addr addr{};
    if (inet_pton(AF_INET, config.address.c_str(), &addr) != 1 ||
        (ntohl(addr.s_addr) >> 24) != 127) {
        m_error = config.address + " is not a loopback address (127.x.y.z)";
        LogMsg(2, "Fsv: %s", m_error.c_str());
        return false;
    }
    // A data frame needs its 4-byte head and at least one byte of data; with a size of 4, Pump
    // would queue empty frames and never get through the stream.
    if (config.dataFrameBytes < 5 || config.dataFrameBytes > FSV_FRAME_MAX_BYTES ||
        !IsGameFileId(config.depTableFileId)) {
        m_error = "bad configuration";
        return false;
    }
    // A table id named by the data folder stays unless the caller names one.
    uint32_t tableId = s.config.depTableFileId;
    s.config = config;
    if (config.depTableFileId == FSV_BASE_ID_DEPTABLE)
        s.config.depTableFileId = tableId;

    s.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr = addr;
    at.sin_port = htons(config.port);
    int one = 1;
    socklen_t len = sizeof at;
    // Each step runs only if the ones before it succeeded. getsockname reads back the bound
    // address, since port 0 lets the system choose the port and m_port must hold the real one.
    if (s.listenFd < 0 || setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) ||
        bind(s.listenFd, reinterpret_cast<sockaddr*>(&at), sizeof at) || listen(s.listenFd, 16) ||
        getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&at), &len)) {
        m_error = "cannot listen on " + config.address + ":" + std::to_string(config.port) + ": " +
                  std::strerror(errno);
        LogMsg(2, "Fsv: %s", m_error.c_str());
        if (s.listenFd >= 0)
            close(s.listenFd);
        s.listenFd = -1;
        return false;
    }
    m_port = ntohs(at.sin_port);
    s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT(s.wakeFd >= 0);
    s.stop = false;
    s.thread = std::thread([&s] {
        pthread_setname_np(pthread_self(), "FsvServer");
        s.Run();
    });
    return true;
}

void CFsvServer::Stop() {
    Impl& s = *m_impl;
    if (!s.thread.joinable())
        return;
    // stop is set before the wake, or the thread could wake, find it still false and go back to
    // sleep.
    s.stop = true;
    s.Wake();
    s.thread.join();
    // After the join the server thread no longer touches conns, so they can be closed and deleted
    // here. One already closed must not have its descriptor closed twice, as the number may be in
    // use again.
    for (FsvConnection* c : s.conns) {
        if (!c->closed)
            close(c->fd);
        delete c;
    }
    s.conns.clear();
    close(s.listenFd);
    close(s.wakeFd);
    s.listenFd = s.wakeFd = -1;
}

// Each round first lets every connection produce and send what it can, then sleeps until a socket,
// a wake or a due delay calls for another. What Receive takes in is therefore answered at the top
// of the next round.
void CFsvServer::Impl::Run() {
    std::vector<pollfd> fds;
    while (!stop) {
        uint64_t now = NowMs();
        int timeout = -1;
        for (FsvConnection* c : conns) {
            Pump(c, now);
            Flush(c);
            // The nearest delay sets the sleep: with 50 ms and 30 ms left on two connections,
            // timeout becomes 30. It stays -1, an endless sleep, if none is waiting, and an
            // overdue one gives 0.
            if (!c->closed && c->delaying)
                timeout = int(std::min<uint64_t>(c->delayUntil > now ? c->delayUntil - now : 0,
                                                 timeout < 0 ? INT32_MAX : timeout));
        }
        // While the thread runs, closed connections are deleted only here, so the loops over conns
        // can go on after a Close. remove_if calls the predicate once per element, so each is
        // deleted once.
        conns.erase(std::remove_if(conns.begin(), conns.end(),
                                   [](FsvConnection* c) {
                                       bool gone = c->closed;
                                       if (gone)
                                           delete c;
                                       return gone;
                                   }),
                    conns.end());

        // Slots 0 and 1 are fixed, so conns[i] is at fds[i + 2]. This holds through the round, as
        // Accept only appends and Receive only marks connections closed.
        fds.assign({{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}});
        for (FsvConnection* c : conns) {
            short events = POLLIN;
            if (c->outSent < c->out.size())
                events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
        }
        if (poll(fds.data(), fds.size(), timeout) < 0)
            continue;  // EINTR: go round
        if (fds[0].revents) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = read(wakeFd, &count, sizeof count);
        }
        // Connections accepted below are not in fds; the next round polls them.
        size_t polled = conns.size();
        if (fds[1].revents)
            Accept();
        for (size_t i = 0; i < polled; ++i)
            if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))
                Receive(conns[i]);
    }
}

void CFsvServer::Impl::Accept() {
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        {
            CLockGuard guard(lock);
            ++stats.connections;
        }
        if (conns.size() >= config.maxConnections) {
            close(fd);
            continue;
        }
        // Frames go out as soon as they are written: small answers must not
        // wait for the acknowledgement of the previous segment.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto* c = new FsvConnection;
        c->fd = fd;
        conns.push_back(c);
    }
}

// Closes the socket but leaves the object alone, since callers up the stack still hold the
// pointer. Unsent bytes in out are dropped, and a second call does nothing.
void CFsvServer::Impl::Close(FsvConnection* c) {
    if (c->closed)
        return;
    shutdown(c->fd, SHUT_RDWR);
    close(c->fd);
    c->closed = true;
}

void CFsvServer::Impl::Refuse(FsvConnection* c, const char* why) {
    LogMsg(1, "Fsv: connection closed: %s", why);
    {
        CLockGuard guard(lock);
        ++stats.refused;
    }
    Close(c);
}

void CFsvServer::Impl::Receive(FsvConnection* c) {
    if (c->closed)
        return;
    // There is always room here: what the last call left is an incomplete frame or opening,
    // shorter than the 256 bytes of the buffer. With a full buffer recv would be asked for 0
    // bytes, and its 0 would read as the client closing.
    ssize_t n = recv(c->fd, c->in + c->inBytes, sizeof c->in - c->inBytes, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        Close(c);
        return;
    }
    if (n < 0)
        return;
    c->inBytes += size_t(n);
    size_t used = 0;
    // One recv can bring several frames or part of one. Whole ones are handled in turn, used
    // counts their bytes, and the rest moves to the front afterwards to be completed by a later
    // call.
    while (!c->closed) {
        const uint8_t* p = c->in + used;
        size_t left = c->inBytes - used;
        if (!c->hello) {
            if (left < OPENING_BYTES)
                break;
            if (!ParseOpening(c))
                return;
            used += OPENING_BYTES;
            continue;
        }
        CByteReader head(p, left);
        const uint8_t seq = head.U8();
        head.Skip(1);  // the opcode, for Dispatch
        const uint32_t bytes = head.U16();
        if (head.Error())
            break;
        if (bytes < 4 || bytes > CLIENT_FRAME_MAX_BYTES) {
            Refuse(c, "frame size out of range");
            return;
        }
        if (left < bytes)
            break;
        // The client moves to a new exchange one step at a time.
        if (seq != c->seq && seq != uint8_t(c->seq + 1)) {
            Refuse(c, "sequence out of step");
            return;
        }
        c->seq = seq;
        if (!Dispatch(c, p, bytes))
            return;
        used += bytes;
    }
    if (!c->closed) {
        memmove(c->in, c->in + used, c->inBytes - used);
        c->inBytes -= used;
    }
}

// Reads from the start of the buffer without an offset, which holds because the opening is the
// first thing a connection parses. The size 16 covers the frame's own 4-byte head and the three
// words after it. The answer is only noted in infoDue; Pump sends it.
bool CFsvServer::Impl::ParseOpening(FsvConnection* c) {
    CByteReader r(c->in, OPENING_BYTES);
    const uint8_t kind = r.U8();
    const uint32_t zero1 = r.U32();
    const uint8_t seq = r.U8();
    const uint8_t opcode = r.U8();
    const uint16_t bytes = r.U16();
    const uint32_t programId = r.U32();
    const uint32_t zero2 = r.U32();
    const uint32_t zero3 = r.U32();
    if (r.Error() || kind != 1 || zero1 || opcode != FSV_OP_HELLO || bytes != 16 || zero2 ||
        zero3) {
        Refuse(c, "bad opening bytes");
        return false;
    }
    c->hello = true;
    c->seq = seq;
    c->infoDue = true;
    CLockGuard guard(lock);
    ++stats.hellos;
    stats.helloProgramId = programId;
    return true;
}

// Handles one complete frame. Replies are only appended to out, for Flush to send in the next
// round; false means the connection has been refused and its remaining input is not to be parsed.
bool CFsvServer::Impl::Dispatch(FsvConnection* c, const uint8_t* frame, uint32_t bytes) {
    const char* bad = nullptr;
    CByteReader r(frame, bytes);
    r.Skip(1);
    const uint8_t opcode = r.U8();
    r.Skip(2);
    CLockGuard guard(lock);
    switch (opcode) {
        case FSV_OP_REQUEST: {
            // A batch is 1 to 16 pairs of 8 bytes after the head: 132 bytes give (132 - 4) / 8 =
            // 16. A bad or overfull batch is refused before any of it is queued.
            uint32_t n = (bytes - 4) / 8;
            if (bytes < 12 || (bytes - 4) % 8 || n > 16 || c->queue.size() + n > CLIENT_QUEUE_MAX) {
                bad = "bad request batch";
                break;
            }
            for (uint32_t i = 0; i < n; ++i) {
                FsvRequest req;
                req.fileId = r.U32();
                req.deltaBase = r.U32();
                c->queue.push_back(req);
                if (stats.requests.size() < STATS_MAX_REQUESTS)
                    stats.requests.push_back(req);
            }
            break;
        }
        case FSV_OP_ACK: {
            if (bytes != 8) {
                bad = "bad acknowledgement";
                break;
            }
            uint32_t count = r.U32();
            // Capped so that the unsigned count cannot wrap: with 100 unacknowledged, an
            // acknowledgement of 150 leaves 0. bytesAcked still gets the full 150.
            c->unacked -= std::min(count, c->unacked);
            stats.bytesAcked += count;
            break;
        }
        case FSV_OP_PING:
            if (bytes != 4) {
                bad = "bad ping";
                break;
            }
            ++stats.pings;
            if (!TakeFault(FSV_FAULT_MUTE))
                PutHead(&c->out, c->seq, FSV_OP_PONG, 4);
            break;
        case FSV_OP_CANCEL:
            if (bytes != 4) {
                bad = "bad cancel";
                break;
            }
            ++stats.cancels;
            // Only requests not yet started are dropped. An answer already going out runs on, and
            // the reply names its file, or 0 if there is none.
            c->queue.clear();
            PutHead(&c->out, c->seq, FSV_OP_CANCEL, 8);
            PutU32(&c->out, c->answering ? c->answerFileId : 0);
            break;
        case FSV_OP_WINDOW: {
            const uint32_t windowBytes = r.U32();
            const uint32_t window = r.U32();
            if (bytes != 12 || windowBytes != 4 || !window || window > CLIENT_WINDOW_MAX) {
                bad = "bad window";
                break;
            }
            c->window = window;
            stats.lastWindow = window;
            break;
        }
        default:
            bad = "opcode a client never sends";
            break;
    }
    if (bad)
        Refuse(c, bad);
    return !bad;
}

// Says whether the next answer may go out. An armed delay is taken at the first call; when its
// time has passed the call returns true without asking for the fault again, so even an
// always-armed delay holds each answer once and then lets it go.
bool CFsvServer::Impl::DelayDone(FsvConnection* c, uint64_t now) {
    if (c->delaying) {
        if (now < c->delayUntil)
            return false;
        c->delaying = false;
        return true;
    }
    if (TakeFault(FSV_FAULT_DELAY)) {
        c->delaying = true;
        c->delayUntil = now + config.delayMs;
        return false;
    }
    return true;
}

// Fills out with as much as may be sent now: the owed server info first, then the running answer,
// then the next request. It returns when out is full enough, the window is used up, a delay runs
// or nothing is left, and picks up there when called again.
void CFsvServer::Impl::Pump(FsvConnection* c, uint64_t now) {
    if (c->closed || c->closeAfterFlush)
        return;
    if (c->infoDue) {
        if (!DelayDone(c, now))
            return;
        c->infoDue = false;
        if (TakeFault(FSV_FAULT_DROP)) {
            c->closeAfterFlush = true;
            return;
        }
        uint32_t programFileId;
        {
            CLockGuard guard(lock);
            programFileId = ProgramFileId();
        }
        // 32 is the 4-byte head and seven words; the program's file id goes out in the third and
        // the last.
        PutHead(&c->out, c->seq, FSV_OP_SERVER_INFO, 32);
        PutU32(&c->out, 0);
        PutU32(&c->out, config.depTableFileId);
        PutU32(&c->out, programFileId);
        for (int i = 0; i < 3; ++i)
            PutU32(&c->out, 0);
        PutU32(&c->out, programFileId);
    }
    while (!c->closeAfterFlush && c->out.size() - c->outSent < OUT_HIGH_BYTES) {
        if (c->answering) {
            // The window is tested before a frame, not against its size, so one frame may
            // overshoot: with a window of 100 and 99 unacknowledged, a full frame still goes. A
            // stalled answer gets past this only while streamSent is 0 and keeps answering set, so
            // later requests wait behind it.
            if (c->unacked >= c->window || (c->stalled && c->streamSent))
                return;
            size_t chunk = std::min<size_t>(c->stream.size() - c->streamSent,
                                            config.dataFrameBytes - 4);
            if (c->trickling) {
                CLockGuard guard(lock);
                if (c->trickled >= trickles)
                    return;
                ++c->trickled;
                chunk = 1;
            }
            PutHead(&c->out, c->seq, FSV_OP_FILE_DATA, uint16_t(chunk + 4));
            c->out.insert(c->out.end(), c->stream.begin() + c->streamSent,
                          c->stream.begin() + c->streamSent + chunk);
            c->streamSent += chunk;
            c->unacked += uint32_t(chunk);
            if (c->streamSent == c->stream.size()) {
                c->answering = false;
                c->stream = {};
                CLockGuard guard(lock);
                ++stats.filesSent;
            }
            continue;
        }
        if (c->queue.empty() || !DelayDone(c, now))
            return;
        FsvRequest req = c->queue.front();
        c->queue.pop_front();
        StartAnswer(c, req);
    }
}

// Turns one request into a header in out and a stream for Pump to send. A file that is not held
// gets no frame at all, only a log line and a count, and Pump goes on to the next request.
void CFsvServer::Impl::StartAnswer(FsvConnection* c, FsvRequest req) {
    std::vector<uint8_t> stream;
    uint32_t size = 0, stored = 0, crc = 0;
    bool held = false;
    {
        CLockGuard guard(lock);
        std::vector<uint8_t> table;
        const std::vector<uint8_t>* data = nullptr;
        uint32_t baseId = 0;
        if (req.fileId == config.depTableFileId) {
            table = TableLocked();
            data = &table;
            baseId = FSV_BASE_ID_DEPTABLE;
        } else if (const FsvFileEntry* f = FindFile(req.fileId)) {
            data = &f->data;
            baseId = f->baseId;
        }
        if (data) {
            held = true;
            // A delta answer only against an older version of the same file.
            const FsvFileEntry* old = req.deltaBase ? FindFile(req.deltaBase) : nullptr;
            if (old && old->baseId != baseId)
                old = nullptr;
            size = uint32_t(data->size());
            // The table changes as files are added; a file never does.
            const bool keep = config.keepAnswers && req.fileId != config.depTableFileId;
            // File id in the upper half, delta base in the lower: file 0x12 against 0x10 gives
            // 0x0000001200000010. Without a usable delta base the lower half is 0, which no added
            // file can have as its id.
            const uint64_t key = uint64_t(req.fileId) << 32 | (old ? old->fileId : 0);
            auto it = keep ? kept.find(key) : kept.end();
            if (it != kept.end()) {
                stream = it->second.stream;
                crc = it->second.crc;
            } else {
                // The output gets as many bytes as the data has, so this relies on CmpCompress
                // needing no more than that; stored then cuts it to the real length.
                stream.resize(size);
                CmpCompress(stream.data(), &stored, data->data(), size,
                            old ? old->data.data() : nullptr, old ? uint32_t(old->data.size()) : 0, 0);
                stream.resize(stored);
                crc = FsvFileCrc(req.fileId, data->data(), size);
                if (keep)
                    kept[key] = {stream, crc};
            }
            stored = uint32_t(stream.size());
        } else {
            ++stats.unknownFiles;
        }
    }
    if (!held) {
        LogMsg(1, "Fsv: file %#x requested, not held", req.fileId);
        return;
    }

    if (TakeFault(FSV_FAULT_UNREQUESTED)) {
        // Stored raw: a stream as long as its data is the data itself.
        std::vector<uint8_t> junk(FSV_UNREQUESTED_FILE_BYTES, 'U');
        PutHead(&c->out, c->seq, FSV_OP_FILE_HEADER, 20);
        PutU32(&c->out, FSV_UNREQUESTED_FILE_ID);
        PutU32(&c->out, FSV_UNREQUESTED_FILE_BYTES);
        PutU32(&c->out, FSV_UNREQUESTED_FILE_BYTES);
        PutU32(&c->out, FsvFileCrc(FSV_UNREQUESTED_FILE_ID, junk.data(), junk.size()));
        PutHead(&c->out, c->seq, FSV_OP_FILE_DATA, uint16_t(4 + junk.size()));
        c->out.insert(c->out.end(), junk.begin(), junk.end());
        c->unacked += FSV_UNREQUESTED_FILE_BYTES;
    }
    if (TakeFault(FSV_FAULT_MALFORMED))
        PutHead(&c->out, c->seq, FSV_OP_FILE_DATA, 3);
    if (TakeFault(FSV_FAULT_BAD_OPCODE))
        PutHead(&c->out, c->seq, 12, 4);
    // Two ahead is neither the current exchange nor the next. Only the headers carry it; the data
    // frames use the connection's own seq.
    uint8_t seq = TakeFault(FSV_FAULT_WRONG_SEQ) ? uint8_t(c->seq + 2) : c->seq;
    if (TakeFault(FSV_FAULT_BAD_CRC))
        crc = ~crc;
    // The frame's size shrinks along with the missing CRC, 16 instead of 20, so the frames after
    // it still start where their sizes say.
    bool shortHeader = TakeFault(FSV_FAULT_SHORT_FRAME);
    uint32_t announced = TakeFault(FSV_FAULT_OVERSIZE) ? FSV_FILE_MAX_BYTES + 1 : size;
    // The header announces one byte less than is sent: of a 100-byte stream it says 99. The order
    // of the test matters, as a stream of one byte neither drops to 0 nor uses the fault up.
    uint32_t toSend = stored > 1 && TakeFault(FSV_FAULT_EXTRA_DATA) ? stored - 1 : stored;
    for (int copies = TakeFault(FSV_FAULT_SECOND_HEADER) ? 2 : 1; copies; --copies) {
        PutHead(&c->out, seq, FSV_OP_FILE_HEADER, shortHeader ? 16 : 20);
        PutU32(&c->out, req.fileId);
        PutU32(&c->out, announced);
        PutU32(&c->out, toSend);
        if (!shortHeader)
            PutU32(&c->out, crc);
    }
    if (TakeFault(FSV_FAULT_DROP)) {
        c->closeAfterFlush = true;
        return;
    }
    c->answering = true;
    c->stalled = TakeFault(FSV_FAULT_STALL);
    c->trickling = TakeFault(FSV_FAULT_TRICKLE);
    if (c->trickling) {
        CLockGuard guard(lock);
        c->trickled = trickles;
    }
    c->answerFileId = req.fileId;
    c->stream = std::move(stream);
    c->streamSent = 0;
}

// Sends until the socket takes no more; what is left waits for POLLOUT. MSG_NOSIGNAL turns a
// client that has gone into an error return instead of a SIGPIPE, which by default ends the
// process.
void CFsvServer::Impl::Flush(FsvConnection* c) {
    while (!c->closed && c->outSent < c->out.size()) {
        ssize_t n = send(c->fd, c->out.data() + c->outSent, c->out.size() - c->outSent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            Close(c);
            return;
        }
        if (n < 0)
            break;
        c->outSent += size_t(n);
    }
    if (c->closed)
        return;
    // The sent part is removed only when everything is out or 65536 bytes of it have gathered, so
    // the remaining bytes are not moved after every small send.
    if (c->outSent == c->out.size() || c->outSent >= OUT_HIGH_BYTES) {
        c->out.erase(c->out.begin(), c->out.begin() + ptrdiff_t(c->outSent));
        c->outSent = 0;
    }
    if (c->closeAfterFlush && c->out.empty())
        Close(c);
}
