// Inside the server connection (fcserver.cpp): its lock, the port state
// and the current server under it, and the receive path, shared with its
// test support (fcserver_testsupport.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/rtl/array.h"
#include "base/rtl/hash.h"
#include "base/rtl/list.h"
#include "net/filecli/fcsrvrules.h"
#include "net/filecli/fcint.h"

class CW9xSocket;

namespace fcserver {

inline constexpr uint8_t FCSRV_SEQ_START = 0xF1;
inline constexpr uint32_t FCSRV_WINDOW_START = 16384;
inline constexpr uint32_t FCSRV_WINDOW_SMALL_START = 512;

enum : uint32_t {
    FCSRV_FLAG_CONNECTED = 1,    // its server info arrived and it was not dropped since
    FCSRV_FLAG_INFO_SEEN = 2,    // the current connection brought a server info
    FCSRV_FLAG_SWITCH_PORT = 4,  // the next attempt uses the other port
};

struct FcServer : THashKeyVal<uint64_t> {
    CHashLink hashLink;
    CListLink dcLink;
    SocketAddr addr;
    unsigned dc = 0;
    uint32_t flags = 0;
    bool connecting = false;       // a connect is under way
    uint32_t connectId = 0;
    CW9xSocket* sock = nullptr;    // while connected
    uint32_t replyMs = 0;
    uint32_t lastAttempt = 0;      // the latest attempt or drop
    uint32_t unacked = 0;          // data bytes received and not acknowledged
    uint32_t lastRecv = 0;
    uint32_t lastProgress = 0;     // file data last came, or requests began
    uint32_t rateStart = 0;        // the current window of the data rate
    uint32_t rateBytes = 0;        // file data bytes in it
    uint32_t connectedAt = 0;      // the socket stood; the server info is due
    unsigned strikes = 0;          // drops for bad data, each doubling its retry pause
    uint32_t pingTime = 0;
    uint32_t tableFileId = 0;      // of its server info
    uint32_t programFileId = 0;
    uint8_t sendSeq = FCSRV_SEQ_START;
    uint8_t recvSeq = FCSRV_SEQ_START;
    uint32_t exchangeStart = 0;
    FcSrvWindow window{};
    uint8_t* msgAlloc = nullptr;   // the reassembly buffer, FCSRV_FRAME_MAX_BYTES
    unsigned msgFill = 0;
    unsigned msgEnd = 0;           // non-zero while a frame is being reassembled
};

enum FcNoticeKind { FCSRV_NOTICE_CHANGE, FCSRV_NOTICE_CANCEL };
struct FcNotice {
    FcNoticeKind kind;
    uint32_t a;  // change: program file id; cancel: file id
    uint32_t b;  // change: dependency table file id
};

extern CCritSection s_serverLock;  // the server lock
extern unsigned s_port;            // the configured port
extern std::atomic<unsigned> s_portDefault;  // the port when the settings name none
extern unsigned s_portSave;        // timer rounds until the port is saved, 0: none
extern bool s_shutdown;
extern FcServer* s_currSrv;        // the server files come from, or null
extern bool s_busy;                // requests are in flight
extern unsigned s_windowMode;
extern const FileCliServerListener* s_fcserverListener;
extern CArray<FcNotice> s_notices;  // for the request layer, oldest first

// The server table, made on first need.
void EnsureTable();
// Forgets the file being received, and a server's frame being reassembled.
void DiscardFile();
void FreeReassembly(FcServer* srv);
// Takes what it can of the received bytes; false drops the server.
bool FileCliReceive(FcServer* srv, const uint8_t* data, unsigned bytes, unsigned* consumed);

}  // namespace fcserver
