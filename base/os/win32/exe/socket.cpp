// Front ends of the socket slots of the operation table.
#include "base/os/win32/exe/socket.h"

// Forwards each socket call to its slot in s_api and hands back the slot's result, keeping no
// state here. Connecting alone does more, as it first initializes the I/O layer.
int SocketConnect(uint32_t* idOut, const SocketAddr* address, ExeSocketNotifyProc notifyProc,
                  uintptr_t, uintptr_t value, const void* data, uint32_t bytes, uintptr_t,
                  uintptr_t, uint32_t sendBufferSize, uint32_t receiveBufferSize) {
    // Runs on every connect, before the slot is used; the other front ends do not call it.
    ExeIoInitialize();
    // The three unnamed parameters are dropped, so the slot gets zeros whatever the caller passed.
    return s_api.socketConnect(idOut, address, notifyProc, value, data, bytes, 0, 0, 0,
                               sendBufferSize, receiveBufferSize);
}

void SocketConnectCancel(ExeSocketNotifyProc notifyProc, uint32_t socketId) {
    s_api.socketConnectCancel(notifyProc, socketId);
}

int SocketSend(CW9xSocket* socket, const void* data, uint32_t bytes) {
    return s_api.socketSend(socket, data, bytes);
}

int SocketSendNotify(CW9xSocket* socket, const void* data, uint32_t bytes, uintptr_t value) {
    return s_api.socketSendNotify(socket, data, bytes, value);
}

void SocketShutdown(CW9xSocket* socket, int postClose) {
    s_api.socketShutdown(socket, postClose);
}

void SocketClose(CW9xSocket* socket) {
    s_api.socketClose(socket);
}

// Despite the general name, value reaches only the Nagle slot.
void SocketSetOption(CW9xSocket* socket, int value) {
    s_api.socketSetNagle(socket, value);
}
