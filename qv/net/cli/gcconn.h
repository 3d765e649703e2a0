// Server connections: the TCP connections of the game client to the login
// server (protocol 3) and the game servers (protocol 0), and the dispatch of
// their events on the game thread.
//
// Two halves that meet only through posted events (event 35 of the client's
// event context):
//   - the socket side (GcConn...) finds the login server by host name
//     ("Auth1.<base>." through the host lookup), picks the preferred address
//     or a random one, connects with one retry for the login server and two
//     for game servers, and turns the socket thread's notifications into
//     network codes 4 to 9. It holds the connection lock and never calls
//     game code;
//   - the dispatcher (GcSrv...) runs on the game thread, keeps one record per
//     open socket and hands each connection's events to its protocol
//     procedure (GcSrvSetProtocolProc), then runs the transaction queue.
//
// Network codes (EventDataMessage.code; source = the record's key):
//   4  key 0        u32 protocol: a connection failed with no retries left
//   5  key 0        GcConnPayload: a connection was made
//   6  record key   the socket closed
//   7  record key   the dispatcher's record may go (posted by the dispatcher)
//   8  record key   the received bytes
//   9  key 0        the login-server host lookup finished
//
// A record (GcConn) lives while referenced: the socket side holds one
// reference from creation until the socket closes or the connect finally
// fails, the dispatcher one from code 5 until code 7. GcConnWaitIdle, after
// GcConnShutdown, waits until every record is gone and every lookup is done.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/sockaddr.h"

class CW9xSocket;
struct GcConn;

enum : uint32_t {
    GC_PROTOCOL_GAME = 0,
    GC_PROTOCOL_AUTH = 3,
};

enum : uint32_t {
    GC_NET_CONNECT_FAILED = 4,
    GC_NET_CONNECTED = 5,
    GC_NET_CLOSED = 6,
    GC_NET_DESTROY = 7,
    GC_NET_DATA = 8,
    GC_NET_LOOKUP_DONE = 9,
};

// Results of GcConnPending besides -1 (still working).
enum : int {
    GC_ERROR_NO_AUTH_ADDRESS = 26,
    GC_ERROR_AUTH_UNREACHABLE = 58,
};

inline constexpr unsigned GC_HOST_NAME_CHARS = 128;
inline constexpr unsigned GC_DEFAULT_PORT = 6112;
inline constexpr unsigned GC_CONN_RANDOM_BYTES = 20;
// What a server may have waiting for the game thread: bytes received and
// posted but not yet read, and bytes of events its messages posted in one
// run of the client's context. Past either the connection is dropped.
inline constexpr uint32_t GC_CONN_UNREAD_MAX = uint32_t(1) << 20;
inline constexpr uint32_t GC_CONN_EVENT_MAX_BYTES = uint32_t(1) << 20;

// Posted with code 5 and handed to the protocol procedure with code 1. An
// in-process record: it never leaves the process.
struct GcConnPayload {
    CW9xSocket* socket;
    GcConn* conn;
    SocketAddr address;
    uint32_t protocol;
    uint32_t key;
    uint8_t random[GC_CONN_RANDOM_BYTES];  // the seed of the key exchange
};

// Socket side (any thread).
void GcConnInit(unsigned port);
int GcConnLoginEnsure(unsigned index, const SocketAddr* preferredAddress);
void GcConnLoginConnect();
void GcConnOpenGame(uint32_t protocol, const SocketAddr* address, const void* data, uint32_t bytes);
void GcConnCloseProtocol(uint32_t protocol);
void GcConnCloseProtocolLocked(uint32_t protocol);
int GcConnPending();
void GcSetLoginServerAddress(const char16_t* text);
void GcConnShutdown();
void GcConnWaitIdle();
void GcConnRelease(GcConn* conn);
// The dispatcher takes the reference that a connect event carries: the
// record of that key, or null when the event is stale (the record is gone,
// or its reference was given back at shutdown because the event was never
// dispatched).
GcConn* GcConnClaim(uint32_t key);
// The game thread read bytes of the connection's received data.
void GcConnDataRead(GcConn* conn, uint32_t bytes);
// The login server's host name as it is looked up.
void GcConnBuildHostName(char16_t* buffer, unsigned chars);

// Game-thread side. A protocol procedure: code 0 connection failed (socket,
// data and state null), 1 new connection (data the payload, state the
// per-socket state to fill), 2 closed, 3 destroy the state, 4 received data.
// A result of 0 for codes 1 and 4 shuts the socket down.
using GcProtocolProc = int (*)(uint32_t code, CW9xSocket* socket, uint32_t bytes, const void* data,
                               void** state);
// Installs the procedure of a protocol (0 or 3); the login and game clients
// install theirs at start.
void GcSrvSetProtocolProc(uint32_t protocol, GcProtocolProc proc);
// Runs after every network event: the login client's transaction queue.
void GcSrvSetTransactionProc(void (*proc)());
void GcSrvRegister();
void GcSrvUnregister();
void GcSrvShutdownSockets();
void GcSrvDestroyAll();
unsigned GcSrvConnectionCount();
// Counts an event that the connection whose data are being handled posts;
// false (post nothing) once it is past GC_CONN_EVENT_MAX_BYTES in this run
// of the context, and the connection is then dropped. True outside such
// handling.
bool GcSrvChargeEvent(uint32_t bytes);

// For tests: the number of records and lookups alive, and the seed of the
// address choice.
int GcConnOutstanding();
// Connect events posted whose reference no dispatcher has claimed yet.
int GcConnUnclaimed();
void GcConnSeedAddressChoice(uint32_t seed);
