// The game-server connection (see gcgame.h).
//
// There is at most one game connection. The connect transaction's id is
// kept from the connect until the connection's record is destroyed (code
// 3) or the connect failed (code 0): while it is kept no new connect
// begins, so a second connect waits for the first connection to be gone.
// The socket that holds the message connection is marked through its
// per-socket state; events of another socket (one refused at code 1 while
// a connection was being closed) never touch the connection.
#include "qv/net/cli/gcgame.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"
#include "engine/agent/agent.h"
#include "engine/event/event.h"
#include "engine/gr/gr.h"
#include "net/msg/msgconn.h"
#include "net/msg/msgdef.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/gcgamepriv.h"
#include "qv/net/cli/lspriv.h"
#include "qv/net/gamemsg.h"

namespace gcgame {

GcGameState s_game;
int s_marker;  // the per-socket state of the socket holding conn

}  // namespace gcgame

namespace {

constexpr MsgDef U32 = MSG_FIELD_MAKE(MSG_FIELD_INT, 4);
constexpr MsgDef T256 = MSG_FIELD_MAKE(MSG_FIELD_STRING, 256, 1);
// The frame time reported while the graphics core has no frame rate.
constexpr uint32_t DEFAULT_FRAME_MS = 40;

const MsgDef C9[] = {GC_GAME_C_GOODBYE};
const MsgDef C11[] = {GC_GAME_C_FRAME_TIME, U32};
const MsgDef S10[] = {GC_GAME_S_RESULT, U32, U32};
const MsgDef S11[] = {GC_GAME_S_REASON, U32};
const MsgDef S12[] = {GC_GAME_S_FRAME_QUERY};
const MsgDef S13[] = {GC_GAME_S_PING, U32};
const MsgDef S14[] = {GC_GAME_S_TEXT, U32, U32, T256, T256};

using gcgame::GcGameState;
using gcgame::s_game;
using gcgame::s_marker;
const uintptr_t s_handlerUser[2] = {};  // the handlers' user value: a pair of zero words

void SetReason(uint32_t reason) {
    if (!s_game.reason)
        s_game.reason = reason;
}

void Send(std::initializer_list<uintptr_t> words) {
    if (s_game.conn)
        MsgConnSendArgs(s_game.conn, words.begin(), uint32_t(words.size()));
}

// A received record's words after its message id.
struct Words {
    CByteReader r;
    explicit Words(const uint8_t* record) : r(record, MSG_MAX_BUFFER_SIZE) { r.U32(); }
    uint32_t U() { return r.U32(); }
};

int OnResult(const uint8_t* record, void*) {
    Words m(record);
    const uint32_t id = m.U();
    GcTransactionComplete(id, int32_t(m.U()));
    return 1;
}

int OnReason(const uint8_t* record, void*) {
    SetReason(Words(record).U());
    return 1;
}

int OnFrameQuery(const uint8_t*, void*) {
    const uint32_t frames = GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_WINDOW);
    Send({GC_GAME_C_FRAME_TIME, frames ? 1000 / frames : DEFAULT_FRAME_MS});
    return 1;
}

int OnPing(const uint8_t* record, void*) {
    GcTakePing(Words(record).U());
    return 1;
}

#define GC_SEND(def) {def, uint32_t(std::size(def))}
#define GC_RECV(def, proc) {def, uint32_t(std::size(def)), proc}
const MsgSendEntry SENDS[] = {GC_SEND(C9), GC_SEND(C11)};
const MsgRecvEntry RECVS[] = {
    GC_RECV(S10, OnResult),     GC_RECV(S11, OnReason), GC_RECV(S12, OnFrameQuery),
    GC_RECV(S13, OnPing),       GC_RECV(S14, GcOnServerText),
};

void OnCloseTimer(const EventHdr*, const void*) {
    s_game.timerArmed = false;
    GcConnCloseProtocolLocked(GC_PROTOCOL_GAME);
}

bool HoldsConnection(void** state) {
    return state && *state == &s_marker;
}

}  // namespace

void GcGameRegister() {
    MsgChannelRegister(GC_PROTOCOL_GAME, 0, SENDS, uint32_t(std::size(SENDS)), RECVS,
                       uint32_t(std::size(RECVS)));
    // Unregistering drops the whole channel, so every module's tables join
    // it again at each start.
    GameMsgRegisterAll();
}

void GcGameUnregister() {
    MsgChannelUnregister(GC_PROTOCOL_GAME, 0);
}

MsgConn* GcGetGameConnection() {
    return s_game.conn;
}

void GcGameBeginConnect(uint32_t transactionId, const SocketAddr* address, uint32_t bytes,
                        const void* data) {
    ASSERT_TEXT(!s_game.transId, "!s_transId");
    s_game.transId = transactionId;
    s_game.reason = 0;
    GcConnOpenGame(GC_PROTOCOL_GAME, address, data, bytes);
}

int GcGameIsConnecting() {
    return s_game.transId != 0;
}

uint32_t GcGameGetDisconnectReason() {
    return s_game.reason;
}

void GcGameClose() {
    SetReason(GC_GAME_REASON_CLIENT);
    if (s_game.goodbye) {
        s_game.goodbye = false;
        if (s_game.conn) {
            Send({GC_GAME_C_GOODBYE});
            MsgConnFlushIfPending(s_game.conn);
        }
    }
    if (!s_game.conn) {
        // Also stops a connect in progress.
        GcConnCloseProtocolLocked(GC_PROTOCOL_GAME);
        return;
    }
    if (s_game.timerArmed)
        return;
    // The server has four seconds to close after the goodbye; without an
    // event context (no timer to wait on) the socket goes at once.
    if (!EventContextGetActive()) {
        GcConnCloseProtocolLocked(GC_PROTOCOL_GAME);
        return;
    }
    EventTimerAdd(GC_GAME_CLOSE_SECONDS, OnCloseTimer, 0);
    s_game.timerArmed = true;
}

int GcGameDispatch(uint32_t code, CW9xSocket*, uint32_t bytes, const void* data, void** state) {
    switch (code) {
    case 0:
        SetReason(GC_GAME_REASON_CONNECT_FAILED);
        s_game.transId = 0;
        return 0;
    case 1: {
        // A connection given up or closed meanwhile is not taken.
        if (s_game.reason || s_game.conn || !state || bytes != sizeof(GcConnPayload))
            return 0;
        GcConnPayload payload;
        std::memcpy(&payload, data, sizeof payload);
        uint32_t paramBytes = 0;
        const uint8_t* params = MsgConnGetDhParams(&paramBytes);
        s_game.conn = MsgConnCreate(payload.socket, GC_PROTOCOL_GAME, GcGameOnReady, paramBytes,
                                    params, GC_CONN_RANDOM_BYTES, payload.random);
        MemZero(payload.random, sizeof payload.random);
        if (!s_game.conn)
            return 0;
        s_game.key = payload.key;
        *state = &s_marker;
        return 1;
    }
    case 2:
        SetReason(GC_GAME_REASON_LOST);
        if (HoldsConnection(state) && s_game.ready) {
            const uint32_t reason = s_game.reason;
            GcPostEvent(GC_EVENT_GAME_LOST, &reason, sizeof reason);
        }
        return 0;
    case 3:
        // A socket refused at code 1 while another holds the connection.
        if (!HoldsConnection(state) && s_game.conn)
            return 0;
        if (s_game.conn)
            MsgConnDestroy(s_game.conn, 0, 0);
        s_game.conn = nullptr;
        s_game.key = 0;
        s_game.transId = 0;
        s_game.ready = false;
        s_game.goodbye = false;
        if (s_game.timerArmed) {
            EventTimerRemove(OnCloseTimer, 0);
            s_game.timerArmed = false;
        }
        AgentSetConnection(nullptr);
        if (state)
            *state = nullptr;
        return 0;  // the reason stays until the next connect
    case 4:
        if (!HoldsConnection(state) || !s_game.conn)
            return 0;
        return MsgConnReceive(s_game.conn, data, bytes, const_cast<uintptr_t*>(s_handlerUser));
    default:
        ErrAssert("No valid case for switch variable 'code'", __FILE__, __LINE__);
    }
}

int GcGameOnReady(void*, uint32_t code) {
    // A server's code completes the transaction with it and ends the
    // connection; so does a key that no waiting transaction expects.
    if (!GcTransactionComplete(s_game.transId, int32_t(code)) || code)
        return 0;
    MsgConnSetSocketOption(s_game.conn, 0);
    MsgConnSetQueue(s_game.conn, GcState().queue);
    s_game.ready = true;
    s_game.goodbye = true;
    AgentSetConnection(s_game.conn);
    return 1;
}
