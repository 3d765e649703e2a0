// The game-server connection: the client's one connection to the server of
// the map instance the player is in (protocol 0).
//
// The connect transaction (GcGameConnect, lscli.h) opens it with a 64-byte
// record that says who connects, sent in clear before the key exchange:
//   u32 0x000C0500, u32 build, u32 program id, u32 a, u32 b, u32 c,
//   account id (16 bytes), character id (16 bytes), u32 d, u32 e.
// After the key exchange the connection is ready: it completes the connect
// transaction, sends without delay through the client's send queue, and
// the agent system holds it (AgentSetConnection). Every game module sends
// its messages on GcGetGameConnection().
//
// Besides the modules' tables protocol 0 carries the game-command channel
// registered here: to the server 9 goodbye and 11 the frame time (answer to
// 12); from it 10 a transaction's result, 11 the disconnect reason, 12 the
// frame-time query, 13 a ping value and 14 a server text (event 46).
//
// The disconnect reason: 0 while none; 1 this client closed, 5 the
// connection could not be made, 7 the socket closed, or the server's value
// (message 11). The first one set wins until the next connect begins, and
// the connect transaction reads it. A ready connection that goes down posts
// event 31 with it. Closing is polite: the goodbye goes out and the server
// gets 4 s to close before the client shuts the socket itself.
//
// Game thread only: events come through the dispatcher (gcconn.h), the
// close timer through the client's event context.
#pragma once

#include <cstdint>

class CW9xSocket;
struct MsgConn;
struct SocketAddr;

inline constexpr uint32_t GC_GAME_RECORD_BYTES = 64;
inline constexpr uint32_t GC_GAME_RECORD_MAGIC = 0x000C0500;
inline constexpr float GC_GAME_CLOSE_SECONDS = 4.0f;

enum : uint32_t {
    GC_GAME_REASON_CLIENT = 1,
    GC_GAME_REASON_CONNECT_FAILED = 5,
    GC_GAME_REASON_LOST = 7,
};

// Message ids of the game-command channel.
enum : uint32_t {
    GC_GAME_C_GOODBYE = 9,
    GC_GAME_C_FRAME_TIME = 11,
    GC_GAME_S_RESULT = 10,
    GC_GAME_S_REASON = 11,
    GC_GAME_S_FRAME_QUERY = 12,
    GC_GAME_S_PING = 13,
    GC_GAME_S_TEXT = 14,
};

void GcGameRegister();
void GcGameUnregister();
MsgConn* GcGetGameConnection();
// Called by the connect transaction's connect step; asserts that no
// connect is outstanding.
void GcGameBeginConnect(uint32_t transactionId, const SocketAddr* address, uint32_t bytes,
                        const void* data);
int GcGameIsConnecting();
uint32_t GcGameGetDisconnectReason();
void GcGameClose();
// The protocol procedure of protocol 0 (contract in gcconn.h).
int GcGameDispatch(uint32_t code, CW9xSocket* socket, uint32_t bytes, const void* data,
                   void** state);
int GcGameOnReady(void* user, uint32_t code);

// For tests: the module back to a fresh process's state; and a keyed
// connection made elsewhere taken as the ready game connection (the state
// to pass to GcGameDispatch is returned).
void GcGameTestReset();
void* GcGameTestAttach(MsgConn* conn);
