// The file client's port reset and default port for tests (filecli.h,
// fcsrvrules.h) on the server connection's state (fcsrvpriv.h). Test
// support: the tests and the fuzz target link it, the program does not.
#include "base/os/win32/exe/errdump/errassert.h"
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
