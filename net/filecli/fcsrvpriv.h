// Inside the server connection (fcserver.cpp): its lock and the port state
// under it, shared with its test support (fcserver_testsupport.cpp).
#pragma once

#include <atomic>

#include "base/os/win32/exe/lock.h"

namespace fcserver {

extern CCritSection s_serverLock;  // the server lock
extern unsigned s_port;            // the configured port
extern std::atomic<unsigned> s_portDefault;  // the port when the settings name none
extern unsigned s_portSave;        // timer rounds until the port is saved, 0: none
extern bool s_shutdown;

}  // namespace fcserver
