// The file client's port reset, default port and receive path for tests
// (filecli.h, fcsrvrules.h) on the server connection's state (fcsrvpriv.h).
// Test support: the tests and the fuzz target link it, the program does
// not.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/socket.h"
#include "base/rtl/mem.h"
#include "net/filecli/fcsrvpriv.h"
#include "net/filecli/fcsrvrules.h"
#include "net/filecli/filecli.h"

void FcSrvSetDefaultPortForTest(unsigned port) {
    FileCliSetDefaultPort(port);
}

void FileCliTestReset() {
    using namespace fcserver;
    CLockGuard guard(s_serverLock);
    ASSERT(s_shutdown);
    s_port = s_portDefault.load();
    s_portSave = 0;
}

namespace {

void TestOnChange(uint32_t, uint32_t) {}
bool TestOnFile(uint32_t fileId, uint32_t, uint32_t, uint32_t, void* data) {
    MemFree(data);
    return !(fileId & 1);  // odd ids stand for files nobody asked for
}
void TestOnCancel(uint32_t) {}
const FileCliServerListener s_testListener = {TestOnChange, TestOnFile, TestOnCancel};

}  // namespace

bool FcSrvReceiveForTest(const uint8_t* data, size_t bytes) {
    using namespace fcserver;
    CLockGuard guard(s_serverLock);
    EnsureTable();
    ASSERT(s_shutdown);
    ASSERT(!s_currSrv);
    FcServer srv;
    srv.flags = FCSRV_FLAG_CONNECTED | FCSRV_FLAG_INFO_SEEN;
    srv.window = FcSrvWindow{0, 0, {FCSRV_WINDOW_START, FCSRV_WINDOW_SMALL_START},
                             FCSRV_WINDOW_START};
    s_shutdown = false;
    s_fcserverListener = &s_testListener;
    s_currSrv = &srv;
    s_busy = false;
    s_windowMode = 0;

    uint8_t buffer[SOCKET_RECV_BUFFER_BYTES];
    unsigned fill = 0;
    size_t at = 0;
    bool ok = true;
    while (ok && at < bytes) {
        size_t n = bytes - at < sizeof buffer - fill ? bytes - at : sizeof buffer - fill;
        if (!n)
            break;  // a full buffer left unconsumed: the platform disconnects
        MemCopy(buffer + fill, data + at, n);
        fill += unsigned(n);
        at += n;
        unsigned consumed = 0;
        ok = FileCliReceive(&srv, buffer, fill, &consumed);
        ASSERT(consumed <= fill);
        fill -= consumed;
        MemMove(buffer, buffer + consumed, fill);
    }

    s_currSrv = nullptr;
    DiscardFile();
    FreeReassembly(&srv);
    s_notices.Clear();
    s_fcserverListener = nullptr;
    s_shutdown = true;
    return ok;
}
