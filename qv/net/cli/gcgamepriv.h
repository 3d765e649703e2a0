// Inside the game connection (gcgame.cpp): its state, shared with its test
// support (lscli_testsupport.cpp).
#pragma once

#include <cstdint>

struct MsgConn;

namespace gcgame {

struct GcGameState {
    MsgConn* conn = nullptr;  // none while not connected
    uint32_t key = 0;         // of its server connection
    uint32_t transId = 0;     // the outstanding connect transaction, 0 for none
    uint32_t reason = 0;      // the disconnect reason; the first one set wins
    bool ready = false;       // the connect transaction completed with 0
    bool goodbye = false;     // send message 9 when closing
    bool timerArmed = false;  // the close timer runs
};

extern GcGameState s_game;
extern int s_marker;  // the per-socket state of the socket holding conn

}  // namespace gcgame
