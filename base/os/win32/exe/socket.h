// Sockets: outgoing TCP connections over IPv4, as their owners see them.
//
// Everything that happens on a socket reaches its owner through one notify
// procedure (ExeSocketNotifyProc), called on the socket thread ("W9xSock")
// without any lock held, so the notify procedures of all sockets run one at
// a time. Events, in the order a socket lives them:
//   SOCKET_EVENT_CONNECT_FAILED  socket null: the platform has already
//                                destroyed it; record SocketConnectRecord;
//   SOCKET_EVENT_CONNECTED       record SocketConnectRecord; the owner gets
//                                the socket object here and keeps it while
//                                it returns non-zero;
//   SOCKET_EVENT_DATA            record SocketDataRecord over the socket's
//                                receive buffer: the owner sets `consumed`,
//                                and unconsumed bytes stay at the front of
//                                the buffer for the next data event;
//   SOCKET_EVENT_SEND_DONE       record SocketDataRecord of a SocketSendNotify;
//   SOCKET_EVENT_DISCONNECTED    record null: the last event; the owner
//                                then closes the socket (SocketClose), even
//                                from inside this call.
// A notify result of 0 shuts the socket down; the disconnect event follows.
//
// Data given to SocketConnect leaves once the connection is made, before any
// byte of a later SocketSend. Sends go out at once when nothing is pending;
// otherwise they queue behind the pending bytes, which the socket thread
// flushes as the system takes them, so bytes leave in the order of the calls
// from any thread. The pending bytes of one socket are bounded
// (SOCKET_PENDING_MAX_BYTES): a peer that stops reading cannot make us hold
// without limit, and a send past the bound logs, shuts the socket down and
// returns 0. A notify procedure that leaves its receive buffer full takes
// away the room to read: the socket goes down, and the log says why.
//
// Errors that SocketConnect returns are the numbers of the system this
// program was written for (SOCKET_ERROR_*), so logs and owners agree on
// them everywhere.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/sockaddr.h"

enum : uint32_t {
    SOCKET_EVENT_CONNECT_FAILED = 0,
    SOCKET_EVENT_CONNECTED = 1,
    SOCKET_EVENT_DISCONNECTED = 2,
    SOCKET_EVENT_DATA = 4,
    SOCKET_EVENT_SEND_DONE = 5,
};

inline constexpr unsigned SOCKET_RECV_BUFFER_BYTES = 2920;            // two full segments
inline constexpr uint32_t SOCKET_PENDING_MAX_BYTES = uint32_t(4) << 20;
inline constexpr uint32_t SOCKET_SYSTEM_BUFFER_BYTES = 65535;         // what every owner asks for

enum : int {
    SOCKET_ERROR_INTR = 10004,
    SOCKET_ERROR_BADF = 10009,
    SOCKET_ERROR_ACCES = 10013,
    SOCKET_ERROR_INVAL = 10022,
    SOCKET_ERROR_MFILE = 10024,
    SOCKET_ERROR_WOULDBLOCK = 10035,  // a connect under way: the normal result
    SOCKET_ERROR_NOTSOCK = 10038,
    SOCKET_ERROR_AFNOSUPPORT = 10047,
    SOCKET_ERROR_ADDRINUSE = 10048,
    SOCKET_ERROR_ADDRNOTAVAIL = 10049,
    SOCKET_ERROR_NETDOWN = 10050,
    SOCKET_ERROR_NETUNREACH = 10051,
    SOCKET_ERROR_CONNABORTED = 10053,
    SOCKET_ERROR_CONNRESET = 10054,
    SOCKET_ERROR_NOBUFS = 10055,
    SOCKET_ERROR_ISCONN = 10056,
    SOCKET_ERROR_NOTCONN = 10057,
    SOCKET_ERROR_TIMEDOUT = 10060,
    SOCKET_ERROR_CONNREFUSED = 10061,
    SOCKET_ERROR_HOSTDOWN = 10064,
    SOCKET_ERROR_HOSTUNREACH = 10065,
};

// Events 0 and 1.
struct SocketConnectRecord {
    uintptr_t value;        // given to SocketConnect
    uintptr_t zero;
    uint8_t reserved[24];   // zero
    SocketAddr peer;        // as the system reports it; zero when it has none
    uint32_t firstByte;     // the first byte of the connect data, 0 when none
};

// Events 4 and 5.
struct SocketDataRecord {
    uintptr_t value;        // 0 for data; given to SocketSendNotify for a send
    uintptr_t zero;
    const uint8_t* data;
    uint32_t bytes;
    uint32_t consumed;      // data: set by the procedure, 0 on entry
};

// The system's error number as the program reports it.
int SocketErrorFromErrno(int error);

// Connects to address; the socket id (for SocketConnectCancel) is stored
// through idOut before the call returns. Returns 0 or the error of the
// connect call, normally SOCKET_ERROR_WOULDBLOCK; either way the outcome
// reaches notifyProc as event 0 or 1. The reserved words are 0; every owner
// passes SOCKET_SYSTEM_BUFFER_BYTES for both buffer sizes (0 keeps the
// system's size).
int SocketConnect(uint32_t* idOut, const SocketAddr* address, ExeSocketNotifyProc notifyProc,
                  uintptr_t reserved, uintptr_t value, const void* data, uint32_t bytes,
                  uintptr_t reserved2, uintptr_t reserved3, uint32_t sendBufferSize,
                  uint32_t receiveBufferSize);
// Reports the connect of socketId as failed when it is still under way (id
// 0: every connect under way of notifyProc); connected sockets are not
// touched.
void SocketConnectCancel(ExeSocketNotifyProc notifyProc, uint32_t socketId);
// 1, or 0 when the socket is down or the send would pass the pending bound.
int SocketSend(CW9xSocket* socket, const void* data, uint32_t bytes);
// As SocketSend, and event 5 reports the send once earlier events are out.
int SocketSendNotify(CW9xSocket* socket, const void* data, uint32_t bytes, uintptr_t value);
// Shuts the connection down both ways; the disconnect event follows.
void SocketShutdown(CW9xSocket* socket, int postClose);
// Frees a socket that is disconnected or never connected (null ignored).
void SocketClose(CW9xSocket* socket);
// Nagle's algorithm on (value non-zero) or off (0: send without delay).
void SocketSetOption(CW9xSocket* socket, int value);
