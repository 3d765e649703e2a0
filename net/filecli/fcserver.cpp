// The file client's server connection: finding the file servers, keeping
// one of them current, and the framed protocol spoken with it.
//
// Names and servers. The file servers are named "File1" to "File12"
// (DnsNameBuild); s_dns2dc gives each name its data centre (0-2) until a
// lookup of it returns an address, when its byte becomes FCSRV_DNS_RESOLVED
// and the name is never looked up again. Every address found gets one
// server record (FcServer), kept until shutdown in the hash table by socket
// address and in its data centre's list, whose order is the order servers
// are tried in (a server tried moves to the end).
//
// Connecting. Up to 5 connects run at once, at most 2 sockets per data
// centre, one new attempt per data centre per round, none in a data centre
// that tried or dropped a server in the last 5000 ms, and a server is tried
// again only after 10000 ms. A connect that fails, or a connection that
// closes before its server info arrived, makes the next attempt use the
// other port (6112 <-> 80). The connect sends the 21 opening bytes; the
// server answers with its server info (opcode 2), and the time from the
// attempt to that answer is the server's reply time.
//
// Selection picks the connected server with the lowest reply time. A reply
// under 200 ms is taken at once; a slower best waits until every data
// centre has settled (answered, or given up on its first attempts). A
// current server is replaced only by one at least 50 ms faster. Every other
// connection is shut down when a server becomes current.
//
// The protocol. Frames are {u8 sequence, u8 opcode, u16 bytes, payload},
// 4 to 32772 bytes. The client's send sequence S moves on by one when it
// starts a new exchange (a request batch or an acknowledgement forced by the
// window), but only when the server has answered the last one (S equals the
// last received sequence R); the server's frames carry R or R + 1, and
// R + 1 ends an exchange, whose duration steers the window (fcsrvrules.h).
// Frames up to 1460 bytes are dispatched from the socket's buffer; larger
// ones are gathered in the server's reassembly buffer (32772 bytes).
//
// Drops. A current server is dropped when it sends nothing for 360 s while
// idle or 30 s while requests are in flight, and also when, with requests
// in flight, no file data comes for 30 s whatever else it sends: bytes that
// carry no data do not keep a stalled server current. A connection that
// has not brought its server info within 30 s is given up. A server dropped
// for bad data (a protocol violation, or files that keep failing their CRC)
// takes a strike, and each strike doubles its pause before the next
// attempt (up to 10 minutes), so one bad server cannot make the client
// fetch the same large file over and over at full speed. Strikes last
// until the client stops: the request layer reshuffles its requests at
// every server change, so there is no sure sign that a server has mended.
//
// Everything a server sends is outside input. A bad sequence, a size out of
// bounds, an opcode it may not send, a frame too short for its payload, a
// second file header, data beyond what the header announced or a file the
// request layer refuses is logged and ends the connection: the server
// loses current status, a partial file is discarded, and selection takes
// another server. Nothing a server sends is asserted on; the receive buffer
// grows only as data arrives, up to the announced size (at most
// FCSRV_FILE_MAX_BYTES).
//
// Locking. One lock, the server lock, guards all of the module's state. The
// socket thread (socket events), the lookup thread (lookup results), the
// timer thread (the 300 ms timer) and the request layer (sends, state) all
// take it. It is never held while calling the request layer: what the
// request layer must hear about a server change or a cancel reply is queued
// under the lock and delivered, in order and by one thread at a time, once
// the lock is let go (DeliverNotices); a received file is handed over by the
// socket thread with the lock let go. Server records are freed only at
// shutdown, once they have no connect and no socket, so a record reached
// through a socket event stays valid for the whole event.
#include <atomic>
#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/os/win32/exe/socket.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/timer.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/hash.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "base/rtl/profile.h"
#include "base/rtl/prop.h"
#include "base/rtl/random.h"
#include "base/services/dnsname.h"
#include "net/filecli/fcint.h"
#include "net/filecli/fcsrvpriv.h"
#include "net/filecli/fcsrvrules.h"
#include "net/filecli/filecli.h"

namespace {

constexpr unsigned FCSRV_DNS_NAMES = 12;
constexpr uint8_t FCSRV_DNS_RESOLVED = 3;
constexpr uint8_t FCSRV_DNS_TO_DC[FCSRV_DNS_NAMES] = {0, 1, 2, 0, 0, 0, 2, 2, 2, 1, 1, 1};
constexpr uint32_t FCSRV_REFRESH_MS = 30000;

constexpr unsigned FCSRV_CONNECTS_MAX = 5;
constexpr unsigned FCSRV_DC_SOCKETS_MAX = 2;
constexpr int32_t FCSRV_DC_RETRY_MS = 5000;
constexpr int32_t FCSRV_SERVER_RETRY_MS = 10000;

constexpr int32_t FCSRV_TIMER_MS = 300;
constexpr int32_t FCSRV_PING_MS = 300000;
constexpr int32_t FCSRV_DROP_BUSY_MS = 30000;
constexpr int32_t FCSRV_DROP_IDLE_MS = 360000;
constexpr int32_t FCSRV_INFO_WAIT_MS = 30000;     // a connection without its server info is given up
// A current server whose file data come slower than 1 KB/s over 20 s is
// dropped, with a strike, when another server is known: a trickle of
// bytes keeps it from being silent or stalled, not from being slow.
constexpr int32_t FCSRV_RATE_WINDOW_MS = 20000;
constexpr uint32_t FCSRV_RATE_FLOOR_BYTES = 1024 * (FCSRV_RATE_WINDOW_MS / 1000);
constexpr unsigned FCSRV_STRIKES_MAX = 6;         // each doubles the pause before the next attempt
constexpr int32_t FCSRV_STRIKE_PAUSE_MAX_MS = 600000;
constexpr unsigned FCSRV_PORT_SAVE_COUNT = 17;  // timer rounds before a new port is saved
constexpr unsigned FCSRV_PORT_DEFAULT = 6112;
constexpr uint32_t FCSRV_SETTINGS_FILE_ID = 1;

constexpr unsigned FCSRV_HEAD_BYTES = 4;
constexpr unsigned FCSRV_FRAME_MAX_BYTES = 32772;
constexpr unsigned FCSRV_FRAME_SMALL_BYTES = 1460;  // larger frames are reassembled
constexpr uint32_t FCSRV_FILE_MAX_BYTES = 0x3F00000;
constexpr uint32_t FCSRV_RECV_GROW_BYTES = 65536;   // the receive buffer's first size
constexpr unsigned FCSRV_OPENING_BYTES = 21;

enum : uint8_t {
    FCSRV_OP_HELLO = 0,
    FCSRV_OP_INFO = 2,
    FCSRV_OP_REQUEST = 3,
    FCSRV_OP_FILE_HEADER = 5,
    FCSRV_OP_FILE_DATA = 6,
    FCSRV_OP_ACK = 7,
    FCSRV_OP_PING = 8,
    FCSRV_OP_CANCEL = 15,
    FCSRV_OP_WINDOW = 16,
    FCSRV_OPCODES = 16,  // the dispatch table's size
};

// A server's key: its IPv4 address and port, as stored in the socket address.
uint64_t AddrKey(const SocketAddr& addr) {
    return uint64_t(addr.address) << 16 | addr.port;
}

}  // namespace

namespace fcserver {

CCritSection s_serverLock;  // the server lock: everything below
unsigned s_port = FCSRV_PORT_DEFAULT;        // the configured port
std::atomic<unsigned> s_portDefault{FCSRV_PORT_DEFAULT};  // tests: a free port
unsigned s_portSave;                         // timer rounds until the port is saved, 0: none
bool s_shutdown = true;
FcServer* s_currSrv;
bool s_busy;                                  // requests are in flight
unsigned s_windowMode;
const FileCliServerListener* s_fcserverListener;
CArray<FcNotice> s_notices;                   // for the request layer, oldest first

}  // namespace fcserver

namespace {

using fcserver::FCSRV_FLAG_CONNECTED;
using fcserver::FCSRV_FLAG_INFO_SEEN;
using fcserver::FCSRV_FLAG_SWITCH_PORT;
using fcserver::FCSRV_NOTICE_CANCEL;
using fcserver::FCSRV_NOTICE_CHANGE;
using fcserver::FCSRV_SEQ_START;
using fcserver::FCSRV_WINDOW_SMALL_START;
using fcserver::FCSRV_WINDOW_START;
using fcserver::FcNotice;
using fcserver::FcNoticeKind;
using fcserver::FcServer;
using fcserver::s_busy;
using fcserver::s_currSrv;
using fcserver::s_fcserverListener;
using fcserver::s_notices;
using fcserver::s_port;
using fcserver::s_portDefault;
using fcserver::s_portSave;
using fcserver::s_serverLock;
using fcserver::s_shutdown;
using fcserver::s_windowMode;

uint8_t s_dns2dc[FCSRV_DNS_NAMES];           // data centre per name, or FCSRV_DNS_RESOLVED
uint32_t s_dnsPending;                       // bit per name whose lookup runs
unsigned s_lookups;                          // lookups whose result has not come back
uint32_t s_lastRefresh;
bool s_refreshed;                            // s_lastRefresh holds a time

CHashTable<FcServer> s_servers;              // every server record, by address
CListDecl<FcServer, &FcServer::dcLink> s_dcList[FCSRV_DATA_CENTRES];
unsigned s_connects;                         // connects in flight
unsigned s_dcSockets[FCSRV_DATA_CENTRES];    // sockets connecting or open, per data centre

char16_t s_name[LOOKUP_NAME_CHARS];          // the name argument of the start
uint8_t s_opening[FCSRV_OPENING_BYTES];
HProfile s_profile;                          // the settings, when the archive had them
bool s_haveArchive;

CExeTimer* s_timer;

// The file being received from the current server.
bool s_recvActive;
uint32_t s_recvFileId;
uint32_t s_recvUncompressed;
uint32_t s_recvBytes;                        // to receive
uint32_t s_recvCrc;
uint32_t s_recvDone;                         // received so far
uint8_t* s_recvBuffer;
uint32_t s_recvAlloc;
uint32_t s_totalReceived;

bool s_delivering;                           // a thread is delivering them
unsigned s_callsOut;                         // calls into the request layer under way
unsigned s_timerRuns;                        // FileCliTimer calls, for tests

int FileCliOnSocket(CW9xSocket* socket, uint32_t event, void* record, uintptr_t* userWord);
void FileCliOnLookup(uintptr_t param, const char16_t* name, unsigned count,
                     const SocketAddr* addresses);

uint32_t Now() {
    return ExeTimeGetMs();
}

int32_t Since(uint32_t then) {
    return int32_t(Now() - then);
}

void PutHead(CByteWriter* w, uint8_t seq, uint8_t opcode, unsigned bytes) {
    w->U8(seq);
    w->U8(opcode);
    w->U16(uint16_t(bytes));
}

void Notice(FcNoticeKind kind, uint32_t a, uint32_t b) {
    ASSERT(s_serverLock.IsHeld());
    s_notices.Add(FcNotice{kind, a, b});
}

// Delivers the queued notices with the lock let go. The lock is held once
// by the caller; a thread that finds another delivering leaves its notices
// to it, which keeps them in order.
void DeliverNotices() {
    ASSERT(s_serverLock.IsHeld());
    if (s_delivering)
        return;
    s_delivering = true;
    while (s_notices.Count()) {
        FcNotice notice = s_notices[0];
        s_notices.RemoveAt(0);
        const FileCliServerListener* listener = s_fcserverListener;
        if (s_shutdown || !listener)
            continue;  // the request layer is going away and will not ask again
        ++s_callsOut;
        s_serverLock.Leave();
        if (notice.kind == FCSRV_NOTICE_CHANGE)
            listener->onServerChange(notice.a, notice.b);
        else
            listener->onServerCancel(notice.a);
        s_serverLock.Enter();
        --s_callsOut;
    }
    s_delivering = false;
}

// ---- Sending ---------------------------------------------------------------

void Send(FcServer* srv, const uint8_t* data, unsigned bytes) {
    if (srv->sock)
        SocketSend(srv->sock, data, bytes);
}

void SendSimple(FcServer* srv, uint8_t opcode) {
    uint8_t frame[FCSRV_HEAD_BYTES];
    CByteWriter w(frame, sizeof frame);
    PutHead(&w, srv->sendSeq, opcode, sizeof frame);
    ASSERT(!w.Error());
    Send(srv, frame, sizeof frame);
}

void SendWindow(FcServer* srv, uint32_t window) {
    uint8_t frame[12];
    CByteWriter w(frame, sizeof frame);
    PutHead(&w, srv->sendSeq, FCSRV_OP_WINDOW, sizeof frame);
    w.U32(4);
    w.U32(window);
    ASSERT(!w.Error());
    Send(srv, frame, sizeof frame);
}

// The acknowledgement frame (8 bytes); the count starts again.
constexpr unsigned FCSRV_ACK_BYTES = 8;
void MakeAck(FcServer* srv, CByteWriter* w) {
    PutHead(w, srv->sendSeq, FCSRV_OP_ACK, FCSRV_ACK_BYTES);
    w->U32(srv->unacked);
    srv->unacked = 0;
}

void SendAck(FcServer* srv) {
    uint8_t frame[FCSRV_ACK_BYTES];
    CByteWriter w(frame, sizeof frame);
    MakeAck(srv, &w);
    ASSERT(!w.Error());
    Send(srv, frame, sizeof frame);
}

// Starts a new exchange when the server has answered the last one.
void FileCliNextSeq(FcServer* srv) {
    if (srv->sendSeq == srv->recvSeq) {
        ++srv->sendSeq;
        srv->exchangeStart = Now();
    }
}

void SendWindowIfChanged(FcServer* srv) {
    uint32_t window = srv->window.window[s_windowMode];
    if (window != srv->window.sent) {
        srv->window.sent = window;
        SendWindow(srv, window);
    }
}

// ---- Server records --------------------------------------------------------

}  // namespace

namespace fcserver {

void DiscardFile() {
    MemFree(s_recvBuffer);
    s_recvBuffer = nullptr;
    s_recvAlloc = 0;
    s_recvActive = false;
    s_recvFileId = s_recvUncompressed = s_recvBytes = s_recvCrc = s_recvDone = 0;
}

void FreeReassembly(FcServer* srv) {
    MemFree(srv->msgAlloc);
    srv->msgAlloc = nullptr;
    srv->msgFill = srv->msgEnd = 0;
}

}  // namespace fcserver

namespace {

using fcserver::DiscardFile;
using fcserver::FreeReassembly;

void FileCliAddServer(const SocketAddr& addr, unsigned dc) {
    auto* srv = new FcServer;
    srv->SetValue(AddrKey(addr));
    srv->addr = addr;
    srv->dc = dc;
    // A new server may be tried at once.
    srv->lastAttempt = Now() - uint32_t(FCSRV_SERVER_RETRY_MS) - 1;
    s_servers.Add(srv);
    s_dcList[dc].InsertTail(srv);
}

void FileCliFreeServer(FcServer* srv) {
    ASSERT(!srv->sock);
    ASSERT(!srv->connecting);
    ASSERT(srv != s_currSrv);
    ASSERT(!srv->msgAlloc);
    s_servers.Unlink(srv);
    s_dcList[srv->dc].Unlink(srv);
    delete srv;
}

void FileCliDropServer(FcServer* srv) {
    ASSERT(s_serverLock.IsHeld());
    srv->flags &= ~FCSRV_FLAG_CONNECTED;
    srv->lastAttempt = Now();
    if (srv != s_currSrv)
        return;
    s_currSrv = nullptr;
    DiscardFile();
    Notice(FCSRV_NOTICE_CHANGE, 0, 0);
}

void Strike(FcServer* srv) {
    if (srv->strikes < FCSRV_STRIKES_MAX)
        ++srv->strikes;
}

// How long after its latest attempt or drop a server may be tried again.
int32_t RetryPause(const FcServer* srv) {
    int32_t pause = FCSRV_SERVER_RETRY_MS << srv->strikes;
    return pause < FCSRV_STRIKE_PAUSE_MAX_MS ? pause : FCSRV_STRIKE_PAUSE_MAX_MS;
}

// Drops a server for something it sent.
void DropForViolation(FcServer* srv, const char* what) {
    char16_t text[32];
    SocketAddrFormat(&srv->addr, text, std::size(text), SOCKET_ADDR_FORMAT_PORT);
    LogMsgW(2, u"FileCli: server %s dropped: %S", text, what);
    Strike(srv);
    FileCliDropServer(srv);
}

// ---- Discovery and connecting ----------------------------------------------

void FileCliRefreshServers(bool force) {
    ASSERT(s_serverLock.IsHeld());
    if (s_shutdown)
        return;
    if (!force && s_refreshed && Since(s_lastRefresh) < int32_t(FCSRV_REFRESH_MS))
        return;
    s_refreshed = true;
    s_lastRefresh = Now();

    unsigned names[FCSRV_DNS_NAMES];
    unsigned n = 0;
    for (unsigned i = 0; i < FCSRV_DNS_NAMES; ++i)
        if (s_dns2dc[i] != FCSRV_DNS_RESOLVED)
            names[n++] = i;
    if (!n)
        return;
    // Spread the clients over the servers of a data centre.
    CRandomMinStd random(Now());
    for (unsigned i = 0; i < 2 * n; ++i) {
        unsigned a = random.Next() % n;
        unsigned b = random.Next() % n;
        if (a != b) {
            unsigned t = names[a];
            names[a] = names[b];
            names[b] = t;
        }
    }
    for (unsigned i = 0; i < n; ++i) {
        unsigned index = names[i];
        if (s_dnsPending & (1u << index))
            continue;
        s_dnsPending |= 1u << index;
        ++s_lookups;
        char16_t host[LOOKUP_NAME_CHARS];
        DnsNameBuild(DNS_BASE_MAKER, u"File", index + 1, int(ProgramGetId()), std::size(host),
                     host, s_name[0] ? unsigned(DNS_NAME_FLAG_FQDN) : 0u);
        uint32_t cancelId = 0;
        AddrLookupStart(&cancelId, FileCliOnLookup, host, s_port, index);
    }
}

// dcOnly: one data centre, or -1 for all three.
void FileCliConnectServers(int dcOnly) {
    ASSERT(s_serverLock.IsHeld());
    if (s_shutdown)
        return;
    unsigned first = dcOnly < 0 ? 0 : unsigned(dcOnly);
    unsigned last = dcOnly < 0 ? FCSRV_DATA_CENTRES - 1 : unsigned(dcOnly);
    for (unsigned dc = first; dc <= last; ++dc) {
        if (s_connects >= FCSRV_CONNECTS_MAX)
            return;
        if (s_dcSockets[dc] >= FCSRV_DC_SOCKETS_MAX)
            continue;
        CList<FcServer>& list = s_dcList[dc];
        bool recent = false;
        for (FcServer* srv = list.Head(); srv && !recent; srv = list.Next(srv))
            recent = Since(srv->lastAttempt) < FCSRV_DC_RETRY_MS;
        if (recent)
            continue;
        FcServer* pick = nullptr;
        for (FcServer* srv = list.Head(); srv && !pick; srv = list.Next(srv))
            if (!srv->connecting && !srv->sock && Since(srv->lastAttempt) >= RetryPause(srv))
                pick = srv;
        if (!pick)
            continue;
        list.Unlink(pick);
        list.InsertTail(pick);
        pick->lastAttempt = Now();
        if (pick->flags & FCSRV_FLAG_SWITCH_PORT) {
            pick->flags &= ~FCSRV_FLAG_SWITCH_PORT;
            SocketAddrSetPort(FcSrvSwitchPort(SocketAddrGetPort(&pick->addr)), &pick->addr);
            pick->SetValue(AddrKey(pick->addr));
            s_servers.Add(pick);  // moves it under its new key
        }
        ++s_connects;
        ++s_dcSockets[dc];
        pick->connecting = true;
        SocketConnect(&pick->connectId, &pick->addr, FileCliOnSocket, 0, uintptr_t(pick),
                      s_opening, sizeof s_opening, 0, 0, SOCKET_SYSTEM_BUFFER_BYTES,
                      SOCKET_SYSTEM_BUFFER_BYTES);
    }
}

// ---- Selection ---------------------------------------------------------------

void FileCliSelectServer() {
    ASSERT(s_serverLock.IsHeld());
    if (s_shutdown)
        return;
    CArray<FcSrvCandidate> candidates;
    CArray<FcServer*> servers;
    int current = -1;
    for (unsigned dc = 0; dc < FCSRV_DATA_CENTRES; ++dc) {
        for (FcServer* srv = s_dcList[dc].Head(); srv; srv = s_dcList[dc].Next(srv)) {
            if (srv == s_currSrv)
                current = int(servers.Count());
            candidates.Add(FcSrvCandidate{dc, (srv->flags & FCSRV_FLAG_CONNECTED) != 0,
                                          srv->replyMs, srv->lastAttempt});
            servers.Add(srv);
        }
    }
    int pick = FcSrvChoose(candidates.Ptr(), candidates.Count(), current, Now());
    if (pick < 0)
        return;
    FcServer* best = servers[unsigned(pick)];
    if (s_currSrv) {
        if (s_currSrv->sock)
            SocketShutdown(s_currSrv->sock, 0);
        FileCliDropServer(s_currSrv);
    }
    for (FcServer* srv : s_servers)
        if (srv != best && srv->sock)
            SocketShutdown(srv->sock, 0);
    s_currSrv = best;
    best->lastRecv = best->pingTime = best->lastProgress = best->rateStart = Now();
    best->rateBytes = 0;
    SendWindowIfChanged(best);
    unsigned port = SocketAddrGetPort(&best->addr);
    if (port != s_port) {
        s_port = port;
        if (!s_portSave)
            s_portSave = FCSRV_PORT_SAVE_COUNT;
    }
    Notice(FCSRV_NOTICE_CHANGE, best->programFileId, best->tableFileId);
}

// ---- Receiving ---------------------------------------------------------------

// Frame handlers: false refuses the frame, which ends the connection.
using FrameProc = bool (*)(FcServer* srv, const uint8_t* frame, unsigned bytes);

bool OnIgnored(FcServer*, const uint8_t*, unsigned) {
    return true;
}

bool OnServerInfo(FcServer* srv, const uint8_t* frame, unsigned bytes) {
    CByteReader r(frame, bytes);
    r.Skip(FCSRV_HEAD_BYTES + 4);
    const uint32_t table = r.U32();
    const uint32_t program = r.U32();
    r.Skip(12);
    const uint32_t programSecond = r.U32();  // when not 0, it names the program
    if (r.Error())
        return false;
    srv->tableFileId = table;
    srv->programFileId = programSecond ? programSecond : program;
    srv->flags |= FCSRV_FLAG_CONNECTED | FCSRV_FLAG_INFO_SEEN;
    srv->replyMs = uint32_t(Since(srv->lastAttempt));
    FileCliSelectServer();
    return true;
}

bool OnFileHeader(FcServer* srv, const uint8_t* frame, unsigned bytes) {
    CByteReader r(frame, bytes);
    r.Skip(FCSRV_HEAD_BYTES);
    const uint32_t fileId = r.U32();
    const uint32_t uncompressed = r.U32();
    const uint32_t toReceive = r.U32();
    const uint32_t crc = r.U32();
    if (srv != s_currSrv || r.Error())
        return false;
    if (s_recvActive) {
        LogMsg(2, "FileCli: second file header %#x while receiving %#x", fileId, s_recvFileId);
        DiscardFile();
        return false;
    }
    if (!uncompressed || uncompressed > FCSRV_FILE_MAX_BYTES || !toReceive ||
        toReceive > FCSRV_FILE_MAX_BYTES) {
        LogMsg(2, "FileCli: file %#x announced with sizes %u, %u", fileId, uncompressed,
               toReceive);
        return false;
    }
    s_recvActive = true;
    s_recvFileId = fileId;
    s_recvUncompressed = uncompressed;
    s_recvBytes = toReceive;
    s_recvCrc = crc;
    s_recvDone = 0;
    return true;
}

// Hands a complete file to the request layer with the lock let go; false
// when it refused the file.
bool HandOver(uint32_t fileId, uint32_t crc, uint32_t uncompressed, uint32_t bytes, void* data) {
    ASSERT(s_serverLock.IsHeld());
    const FileCliServerListener* listener = s_fcserverListener;
    if (s_shutdown || !listener) {
        MemFree(data);
        return true;
    }
    // Server changes queued before the file reach the request layer first.
    DeliverNotices();
    ++s_callsOut;
    s_serverLock.Leave();
    bool taken = listener->onFileReceived(fileId, crc, uncompressed, bytes, data);
    s_serverLock.Enter();
    --s_callsOut;
    return taken;
}

bool OnFileData(FcServer* srv, const uint8_t* frame, unsigned bytes) {
    if (srv != s_currSrv || bytes <= FCSRV_HEAD_BYTES)
        return false;
    unsigned n = bytes - FCSRV_HEAD_BYTES;
    if (!s_recvActive || n > s_recvBytes - s_recvDone) {
        LogMsg(2, "FileCli: %u data bytes beyond the file (%u of %u received)", n, s_recvDone,
               s_recvBytes);
        return false;
    }
    if (s_recvDone + n > s_recvAlloc) {
        // Grow with the data, never past what the header announced.
        uint32_t alloc = s_recvAlloc ? s_recvAlloc : FCSRV_RECV_GROW_BYTES;
        while (alloc < s_recvDone + n)
            alloc = alloc > s_recvBytes / 2 ? s_recvBytes : alloc * 2;
        if (alloc > s_recvBytes)
            alloc = s_recvBytes;
        s_recvBuffer = static_cast<uint8_t*>(MEMREALLOC(s_recvBuffer, alloc, 0));
        s_recvAlloc = alloc;
    }
    MemCopy(s_recvBuffer + s_recvDone, frame + FCSRV_HEAD_BYTES, n);
    s_recvDone += n;
    srv->lastProgress = Now();
    srv->rateBytes += n;
    srv->unacked += n;
    s_totalReceived += n;

    bool complete = s_recvDone == s_recvBytes;
    if (s_busy || !complete) {
        if (srv->unacked >= srv->window.window[s_windowMode]) {
            FileCliNextSeq(srv);
            SendAck(srv);
        }
    } else {
        SendAck(srv);
    }
    if (!complete)
        return true;

    uint32_t fileId = s_recvFileId, crc = s_recvCrc, uncompressed = s_recvUncompressed;
    uint32_t size = s_recvBytes;
    void* data = s_recvBuffer;
    s_recvBuffer = nullptr;
    DiscardFile();
    if (!HandOver(fileId, crc, uncompressed, size, data)) {
        LogMsg(2, "FileCli: file %#x was not asked for", fileId);
        return false;
    }
    return true;
}

bool OnCancelReply(FcServer* srv, const uint8_t* frame, unsigned bytes) {
    CByteReader r(frame, bytes);
    r.Skip(FCSRV_HEAD_BYTES);
    const uint32_t fileId = r.U32();
    if (srv != s_currSrv || r.Error())
        return false;
    Notice(FCSRV_NOTICE_CANCEL, fileId, 0);
    return true;
}

bool OnCurrentIgnored(FcServer* srv, const uint8_t*, unsigned) {
    return srv == s_currSrv;
}

struct FrameRule {
    unsigned minBytes;
    FrameProc proc;  // null: never sent by a server
};
const FrameRule s_dispatch[FCSRV_OPCODES] = {
    {0, nullptr},                                // 0
    {8, OnIgnored},                              // 1
    {32, OnServerInfo},                          // 2
    {0, nullptr},                                // 3
    {0, nullptr},                                // 4
    {20, OnFileHeader},                          // 5
    {FCSRV_HEAD_BYTES + 1, OnFileData},          // 6
    {0, nullptr},                                // 7
    {0, nullptr},                                // 8
    {FCSRV_HEAD_BYTES, OnCurrentIgnored},        // 9
    {0, nullptr},                                // 10
    {0, nullptr},                                // 11
    {0, nullptr},                                // 12
    {0, nullptr},                                // 13
    {0, nullptr},                                // 14
    {8, OnCancelReply},                          // 15
};

bool Dispatch(FcServer* srv, const uint8_t* frame, unsigned bytes) {
    uint8_t opcode = frame[1];
    if (opcode >= FCSRV_OPCODES || !s_dispatch[opcode].proc) {
        LogMsg(2, "FileCli: opcode %u from a server", opcode);
        return false;
    }
    if (bytes < s_dispatch[opcode].minBytes) {
        LogMsg(2, "FileCli: opcode %u in a frame of %u bytes", opcode, bytes);
        return false;
    }
    return s_dispatch[opcode].proc(srv, frame, bytes);
}

bool CheckSequence(FcServer* srv, uint8_t seq) {
    if (seq == srv->recvSeq)
        return true;
    if (seq != uint8_t(srv->recvSeq + 1)) {
        LogMsg(2, "FileCli: sequence %u, expected %u or %u", seq, srv->recvSeq,
               uint8_t(srv->recvSeq + 1));
        return false;
    }
    srv->recvSeq = seq;
    if (FcSrvAdaptWindow(&srv->window, s_windowMode, uint32_t(Since(srv->exchangeStart))))
        SendWindow(srv, srv->window.sent);
    return true;
}

}  // namespace

namespace fcserver {

// Takes what it can of the received bytes; false drops the server.
bool FileCliReceive(FcServer* srv, const uint8_t* data, unsigned bytes, unsigned* consumed) {
    ASSERT(s_serverLock.IsHeld());
    srv->lastRecv = srv->pingTime = Now();
    unsigned pos = 0;
    bool ok = true;
    while (ok && !s_shutdown) {
        if (srv->msgEnd) {
            unsigned n = srv->msgEnd - srv->msgFill;
            if (n > bytes - pos)
                n = bytes - pos;
            MemCopy(srv->msgAlloc + srv->msgFill, data + pos, n);
            srv->msgFill += n;
            pos += n;
            if (srv->msgFill < srv->msgEnd)
                break;
            unsigned frameBytes = srv->msgEnd;
            srv->msgFill = srv->msgEnd = 0;
            ok = Dispatch(srv, srv->msgAlloc, frameBytes);
            continue;
        }
        const uint8_t* head = data + pos;
        CByteReader r(head, bytes - pos);
        const uint8_t seq = r.U8();
        r.Skip(1);  // the opcode, for Dispatch
        const unsigned frameBytes = r.U16();
        if (r.Error())
            break;  // the rest of the head has not arrived
        if (!CheckSequence(srv, seq)) {
            ok = false;
            break;
        }
        if (frameBytes < FCSRV_HEAD_BYTES || frameBytes > FCSRV_FRAME_MAX_BYTES) {
            LogMsg(2, "FileCli: frame of %u bytes", frameBytes);
            ok = false;
            break;
        }
        if (frameBytes > FCSRV_FRAME_SMALL_BYTES) {
            if (!srv->msgAlloc)
                srv->msgAlloc = static_cast<uint8_t*>(MEMALLOC(FCSRV_FRAME_MAX_BYTES, 0));
            srv->msgEnd = frameBytes;
            srv->msgFill = 0;
            continue;
        }
        if (bytes - pos < frameBytes)
            break;
        pos += frameBytes;
        ok = Dispatch(srv, head, frameBytes);
    }
    *consumed = bytes;  // a dropped server's remaining bytes are of no use
    if (ok)
        *consumed = pos;
    return ok;
}

}  // namespace fcserver

namespace {

using fcserver::FileCliReceive;

// ---- Events ------------------------------------------------------------------

void FreeIfDone(FcServer* srv) {
    if (s_shutdown && !srv->sock && !srv->connecting && srv != s_currSrv)
        FileCliFreeServer(srv);
}

int OnSocketLocked(CW9xSocket* socket, uint32_t event, void* record, uintptr_t* userWord) {
    switch (event) {
        case SOCKET_EVENT_CONNECT_FAILED: {
            auto* connect = static_cast<SocketConnectRecord*>(record);
            auto* srv = reinterpret_cast<FcServer*>(connect->value);
            --s_connects;
            --s_dcSockets[srv->dc];
            srv->flags |= FCSRV_FLAG_SWITCH_PORT;
            srv->connecting = false;
            srv->connectId = 0;
            FileCliConnectServers(int(srv->dc));
            FileCliSelectServer();
            FreeIfDone(srv);
            return 0;
        }
        case SOCKET_EVENT_CONNECTED: {
            auto* connect = static_cast<SocketConnectRecord*>(record);
            auto* srv = reinterpret_cast<FcServer*>(connect->value);
            *userWord = uintptr_t(srv);
            --s_connects;
            srv->connecting = false;
            srv->connectId = 0;
            srv->sock = socket;
            // Requests and acknowledgements are small frames the server waits
            // for: they go out at once instead of after the previous
            // segment's acknowledgement.
            SocketSetOption(socket, 0);
            srv->flags &= ~(FCSRV_FLAG_CONNECTED | FCSRV_FLAG_INFO_SEEN);
            srv->unacked = 0;
            srv->sendSeq = srv->recvSeq = FCSRV_SEQ_START;
            srv->window = FcSrvWindow{0, 0, {FCSRV_WINDOW_START, FCSRV_WINDOW_SMALL_START},
                                      FCSRV_WINDOW_START};
            srv->exchangeStart = Now();
            srv->lastRecv = srv->pingTime = srv->connectedAt = Now();
            return s_shutdown ? 0 : 1;
        }
        case SOCKET_EVENT_DISCONNECTED: {
            auto* srv = reinterpret_cast<FcServer*>(*userWord);
            SocketClose(socket);
            srv->sock = nullptr;
            if (!(srv->flags & FCSRV_FLAG_INFO_SEEN))
                srv->flags |= FCSRV_FLAG_SWITCH_PORT;
            --s_dcSockets[srv->dc];
            FreeReassembly(srv);
            FileCliDropServer(srv);
            FileCliConnectServers(int(srv->dc));
            FileCliSelectServer();
            FreeIfDone(srv);
            return 0;
        }
        case SOCKET_EVENT_DATA: {
            auto* srv = reinterpret_cast<FcServer*>(*userWord);
            auto* data = static_cast<SocketDataRecord*>(record);
            unsigned consumed = 0;
            if (!FileCliReceive(srv, data->data, data->bytes, &consumed)) {
                data->consumed = consumed;
                // A server the request layer dropped meanwhile is no violator.
                if (srv->flags & FCSRV_FLAG_CONNECTED)
                    DropForViolation(srv, "protocol violation");
                else
                    FileCliDropServer(srv);
                FileCliSelectServer();
                return 0;
            }
            data->consumed = consumed;
            return 1;
        }
        default:
            return 1;
    }
}

int FileCliOnSocket(CW9xSocket* socket, uint32_t event, void* record, uintptr_t* userWord) {
    CLockGuard guard(s_serverLock);
    int keep = OnSocketLocked(socket, event, record, userWord);
    DeliverNotices();
    return keep;
}

void FileCliOnLookup(uintptr_t param, const char16_t*, unsigned count,
                     const SocketAddr* addresses) {
    ASSERT_TEXT(param < std::size(s_dns2dc), "dnsIndex < arrsize(s_dns2dc)");
    unsigned index = unsigned(param);
    CLockGuard guard(s_serverLock);
    --s_lookups;
    s_dnsPending &= ~(1u << index);
    if (count && !s_shutdown && s_dns2dc[index] != FCSRV_DNS_RESOLVED) {
        unsigned dc = s_dns2dc[index];
        for (unsigned i = 0; i < count; ++i) {
            THashKeyVal<uint64_t> key(AddrKey(addresses[i]));
            if (!s_servers.Find(key))
                FileCliAddServer(addresses[i], dc);
        }
        s_dns2dc[index] = FCSRV_DNS_RESOLVED;
        FileCliConnectServers(int(dc));
    }
    DeliverNotices();
}

}  // namespace

namespace fcserver {

void EnsureTable() {
    if (!s_servers.SlotCount())
        s_servers.Init(MemberOffset(&FcServer::hashLink));
}

}  // namespace fcserver

namespace {

using fcserver::EnsureTable;

void SettingsPath(char16_t* path) {
    FileMakeArchivePathId(FCSRV_SETTINGS_FILE_ID, path);
}

void FileCliSavePort() {
    if (!s_profile)
        return;
    char16_t path[4];
    SettingsPath(path);
    ProfileSetInt(s_profile, u"File", u"ClientPort", int(s_port), 0);
    ProfileSave(s_profile, path);
}

int32_t FileCliTimer(void*) {
    CLockGuard guard(s_serverLock);
    ++s_timerRuns;
    if (s_portSave && !--s_portSave)
        FileCliSavePort();
    for (FcServer* srv : s_servers) {
        if (srv->sock && !(srv->flags & FCSRV_FLAG_INFO_SEEN) &&
            Since(srv->connectedAt) >= FCSRV_INFO_WAIT_MS) {
            LogMsg(1, "FileCli: a server sent no server info; connection given up");
            SocketShutdown(srv->sock, 0);
            srv->connectedAt = Now();  // the close follows; no second notice meanwhile
        }
    }
    if (FcServer* srv = s_currSrv) {
        if (Since(srv->pingTime) >= FCSRV_PING_MS) {
            SendSimple(srv, FCSRV_OP_PING);
            srv->pingTime = Now();
        }
        if (!s_recvActive) {
            srv->rateStart = Now();
            srv->rateBytes = 0;
        } else if (Since(srv->rateStart) >= FCSRV_RATE_WINDOW_MS) {
            const bool slow = srv->rateBytes < FCSRV_RATE_FLOOR_BYTES;
            srv->rateStart = Now();
            srv->rateBytes = 0;
            bool another = false;
            for (FcServer* other : s_servers)
                another = another || other != srv;
            if (slow && another) {
                if (srv->sock)
                    SocketShutdown(srv->sock, 0);
                DropForViolation(srv, "file data slower than 1 KB/s");
                FileCliSelectServer();
                DeliverNotices();
                return FCSRV_TIMER_MS;
            }
        }
        bool silent = Since(srv->lastRecv) >= (s_busy ? FCSRV_DROP_BUSY_MS : FCSRV_DROP_IDLE_MS);
        bool stalled = s_busy && Since(srv->lastProgress) >= FCSRV_DROP_BUSY_MS;
        if (silent || stalled) {
            LogMsg(1, silent ? "FileCli: current server silent, dropped"
                             : "FileCli: current server sends no file data, dropped");
            if (srv->sock)
                SocketShutdown(srv->sock, 0);
            FileCliDropServer(srv);
            FileCliSelectServer();
        }
    } else {
        FileCliRefreshServers(false);
        FileCliConnectServers(-1);
        FileCliSelectServer();
    }
    DeliverNotices();
    return FCSRV_TIMER_MS;
}

}  // namespace

// ---- The rules ---------------------------------------------------------------

uint32_t FcSrvReplyLimit(unsigned mode) {
    return mode ? 500 : 10000;
}

bool FcSrvAdaptWindow(FcSrvWindow* w, unsigned mode, uint32_t elapsed) {
    ASSERT(mode < FCSRV_WINDOW_MODES);
    uint32_t limit = FcSrvReplyLimit(mode);
    bool changed = false;
    if (elapsed >= 2 * limit) {
        if (w->fast) {
            w->fast = w->slow = 0;
        } else if (++w->slow >= FCSRV_STREAK) {
            w->window[mode] = w->window[mode] / 2 < FCSRV_WINDOW_FLOOR ? FCSRV_WINDOW_FLOOR
                                                                       : w->window[mode] / 2;
            changed = true;
        }
    } else if (elapsed > limit) {
        w->fast = w->slow = 0;
    } else {
        if (w->slow) {
            w->fast = w->slow = 0;
        } else if (++w->fast >= FCSRV_STREAK) {
            w->window[mode] = w->window[mode] > FCSRV_WINDOW_CEILING / 2 ? FCSRV_WINDOW_CEILING
                                                                          : w->window[mode] * 2;
            changed = true;
        }
    }
    if (!changed)
        return false;
    w->fast = w->slow = 0;
    if (w->window[mode] == w->sent)
        return false;
    w->sent = w->window[mode];
    return true;
}

int FcSrvChoose(const FcSrvCandidate* servers, unsigned count, int current, uint32_t now) {
    int best = -1;
    bool allSettled = true;
    for (unsigned dc = 0; dc < FCSRV_DATA_CENTRES; ++dc) {
        unsigned listed = 0, gaveUp = 0;
        bool connected = false;
        for (unsigned i = 0; i < count; ++i) {
            const FcSrvCandidate& c = servers[i];
            if (c.dc != dc)
                continue;
            ++listed;
            int32_t age = int32_t(now - c.lastAttempt);
            if (age >= 3001 && age <= 9999)
                ++gaveUp;
            if (!c.connected)
                continue;
            connected = true;
            if (best < 0 || c.replyMs < servers[best].replyMs)
                best = int(i);
        }
        bool settled = !listed || connected || gaveUp >= (listed < 2 ? listed : 2);
        allSettled = allSettled && settled;
    }
    if (best < 0 || best == current)
        return -1;
    if (servers[best].replyMs >= FCSRV_SELECT_FAST_MS && !allSettled)
        return -1;
    if (current >= 0 && servers[current].replyMs < servers[best].replyMs + FCSRV_SELECT_SWITCH_MS)
        return -1;
    return best;
}

unsigned FcSrvSwitchPort(unsigned port) {
    return port == 80 ? s_portDefault.load() : 80;
}

// ---- Interface -----------------------------------------------------------------

void FileCliStartServers(const char16_t* name, CExeArchive* archive, PropContext* context,
                         const FileCliServerListener* listener) {
    ASSERT(listener);
    CLockGuard guard(s_serverLock);
    EnsureTable();
    ASSERT(!s_timer);
    ASSERT(!s_servers.Head());
    s_shutdown = false;
    s_fcserverListener = listener;
    s_name[0] = 0;
    if (name) {
        unsigned i = 0;
        for (; name[i] && i + 1 < std::size(s_name); ++i)
            s_name[i] = name[i];
        s_name[i] = 0;
    }
    // Every start looks every name up again: the servers found by the last
    // run were freed with it.
    MemCopy(s_dns2dc, FCSRV_DNS_TO_DC, sizeof s_dns2dc);
    s_dnsPending = 0;
    s_refreshed = false;
    s_connects = 0;
    MemZero(s_dcSockets, sizeof s_dcSockets);
    s_currSrv = nullptr;
    s_portSave = 0;
    s_busy = false;
    s_windowMode = 0;
    s_totalReceived = 0;
    DiscardFile();

    // The port from the settings; the settings are a file of the archive.
    s_port = s_portDefault.load();
    s_haveArchive = archive != nullptr;
    if (archive) {
        s_profile = ProfileCreate();
        char16_t path[4];
        SettingsPath(path);
        ProfileLoad(s_profile, path);
        unsigned port =
            ProfileGetUnsigned(s_profile, u"File", u"ClientPort", s_portDefault.load(), 0);
        if (port && port <= SOCKET_ADDR_PORT_MAX)
            s_port = port;
        else
            LogMsg(1, "FileCli: port %u in the settings ignored", port);
    }

    CByteWriter opening(s_opening, sizeof s_opening);
    opening.U8(1);
    opening.U32(0);
    PutHead(&opening, FCSRV_SEQ_START, FCSRV_OP_HELLO, 16);
    opening.U32(ProgramGetId());
    opening.U32(0);
    opening.U32(0);
    ASSERT(!opening.Error() && opening.Offset() == sizeof s_opening);

    FileCliRefreshServers(true);
    ExeTimerCreate(&s_timer, FileCliTimer, FCSRV_TIMER_MS, nullptr, context);
    DeliverNotices();
}

void FileCliStopServers() {
    // The timer procedure takes the server lock: wait for it outside.
    CExeTimer* timer;
    {
        CLockGuard guard(s_serverLock);
        timer = s_timer;
        s_timer = nullptr;
    }
    if (timer)
        ExeTimerDestroy(timer, EXE_TIMER_DESTROY_WAIT);

    {
        CLockGuard guard(s_serverLock);
        EnsureTable();
        s_shutdown = true;
        for (FcServer* srv : s_servers)
            if (srv->sock)
                SocketShutdown(srv->sock, 0);
    }
    SocketConnectCancel(FileCliOnSocket, 0);
    AddrLookupCancel(FileCliOnLookup, 0);

    for (;;) {
        bool done;
        {
            CLockGuard guard(s_serverLock);
            for (FcServer* srv = s_servers.Head(); srv;) {
                FcServer* next = s_servers.Next(srv);
                if (!srv->sock && !srv->connecting) {
                    if (srv == s_currSrv)
                        s_currSrv = nullptr;
                    FreeReassembly(srv);
                    FileCliFreeServer(srv);
                }
                srv = next;
            }
            done = !s_servers.Head() && !s_lookups && !s_callsOut && !s_delivering;
        }
        if (done)
            break;
        ExeSleep(10);
    }

    CLockGuard guard(s_serverLock);
    s_currSrv = nullptr;
    DiscardFile();
    s_notices.Free();
    if (s_profile) {
        HandleClose(s_profile);
        s_profile = nullptr;
    }
    s_fcserverListener = nullptr;
}

void FileCliSendRequests(unsigned count, const FileCliRequestEntry* entries) {
    ASSERT(entries);
    ASSERT(count && count <= FILECLI_BATCH_MAX);
    CLockGuard guard(s_serverLock);
    if (FcServer* srv = s_currSrv) {
        uint8_t frames[FCSRV_ACK_BYTES + FCSRV_HEAD_BYTES + 8 * FILECLI_BATCH_MAX];
        CByteWriter w(frames, sizeof frames);
        FileCliNextSeq(srv);
        if (srv->unacked)
            MakeAck(srv, &w);
        PutHead(&w, srv->sendSeq, FCSRV_OP_REQUEST, FCSRV_HEAD_BYTES + 8 * count);
        for (unsigned i = 0; i < count; ++i) {
            w.U32(entries[i].fileId);
            w.U32(entries[i].deltaBaseId);
        }
        ASSERT(!w.Error());
        Send(srv, frames, unsigned(w.Offset()));
    }
}

void FileCliSendCancel() {
    CLockGuard guard(s_serverLock);
    if (s_currSrv)
        SendSimple(s_currSrv, FCSRV_OP_CANCEL);
}

void FileCliSendWindow(unsigned mode) {
    ASSERT(mode < FCSRV_WINDOW_MODES);
    CLockGuard guard(s_serverLock);
    s_windowMode = mode;
    if (s_currSrv)
        SendWindowIfChanged(s_currSrv);
}

void FileCliSetBusy(bool busy) {
    CLockGuard guard(s_serverLock);
    if (FcServer* srv = s_currSrv) {
        if (busy)
            srv->lastRecv = srv->pingTime = Now();
        if (busy && !s_busy)
            srv->lastProgress = Now();
    }
    s_busy = busy;
}

void FileCliDropCurrent() {
    CLockGuard guard(s_serverLock);
    if (FcServer* srv = s_currSrv) {
        Strike(srv);
        if (srv->sock)
            SocketShutdown(srv->sock, 0);
        FileCliDropServer(srv);
        FileCliSelectServer();
    }
    DeliverNotices();
}

unsigned FileCliGetServerState() {
    CLockGuard guard(s_serverLock);
    EnsureTable();
    return s_currSrv          ? FILECLI_STATE_CONNECTED
           : s_servers.Head() ? FILECLI_STATE_CONNECTING
           : s_lookups        ? FILECLI_STATE_LOOKING_UP
                              : FILECLI_STATE_NO_SERVER;
}

void FileCliGetTransfer(uint32_t* bytesReceived, uint32_t* fileBytes, uint32_t* totalReceived) {
    CLockGuard guard(s_serverLock);
    *bytesReceived = s_recvActive ? s_recvDone : 0;
    *fileBytes = s_recvActive ? s_recvBytes : 0;
    *totalReceived = s_totalReceived;
}

void FcSrvInspect(CArray<FcSrvInfo>* servers) {
    servers->Clear();
    CLockGuard guard(s_serverLock);
    for (unsigned dc = 0; dc < FCSRV_DATA_CENTRES; ++dc)
        for (FcServer* srv = s_dcList[dc].Head(); srv; srv = s_dcList[dc].Next(srv))
            servers->Add(FcSrvInfo{srv->addr, dc, srv->connecting, srv->sock != nullptr,
                                   (srv->flags & FCSRV_FLAG_CONNECTED) != 0, srv == s_currSrv,
                                   (srv->flags & FCSRV_FLAG_SWITCH_PORT) != 0, srv->replyMs,
                                   srv->window.sent, srv->lastRecv, srv->strikes});
}

unsigned FcSrvTimerRuns() {
    CLockGuard guard(s_serverLock);
    return s_timerRuns;
}

unsigned FileCliGetPort() {
    CLockGuard guard(s_serverLock);
    return s_port;
}

void FileCliSetDefaultPort(unsigned port) {
    s_portDefault.store(port ? port : FCSRV_PORT_DEFAULT);
}
