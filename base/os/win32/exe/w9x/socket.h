// The socket slots of the operation table and the socket thread "W9xSock".
//
// The front ends and the owners' contract are in base/os/win32/exe/socket.h;
// this is what fills the table and what the worker system stops.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/exe.h"

int W9xSocketConnect(uint32_t* idOut, const SocketAddr* address, ExeSocketNotifyProc notifyProc,
                     uintptr_t value, const void* data, uint32_t bytes, uintptr_t reserved1,
                     uintptr_t reserved2, uintptr_t reserved3, uint32_t sendBufferSize,
                     uint32_t receiveBufferSize);
void W9xSocketConnectCancel(ExeSocketNotifyProc notifyProc, uint32_t socketId);
int W9xSocketSend(CW9xSocket* socket, const void* data, uint32_t bytes);
int W9xSocketSendNotify(CW9xSocket* socket, const void* data, uint32_t bytes, uintptr_t value);
void W9xSocketShutdown(CW9xSocket* socket, int postClose);
void W9xSocketClose(CW9xSocket* socket);
void W9xSocketSetNagle(CW9xSocket* socket, int value);

// The system socket, -1 when there is none; for diagnostics and tests.
int W9xSocketGetSystemSocket(const CW9xSocket* socket);

// Ends the socket thread; sockets still open get no further events.
void W9xSocketThreadStop();
