// The arithmetic of the server connection, apart from its sockets: how the
// transfer window follows the reply times, which server is chosen, and the
// port a failed server is tried on next. Kept apart so each rule can be
// checked against a table of cases.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/sockaddr.h"
#include "base/rtl/array.h"

inline constexpr unsigned FCSRV_WINDOW_MODES = 2;
inline constexpr uint32_t FCSRV_WINDOW_FLOOR = 512;
inline constexpr uint32_t FCSRV_WINDOW_CEILING = 32768;
inline constexpr unsigned FCSRV_STREAK = 4;            // replies in a row that move the window
inline constexpr uint32_t FCSRV_SELECT_FAST_MS = 200;  // a reply this fast is taken at once
inline constexpr uint32_t FCSRV_SELECT_SWITCH_MS = 50; // what a new server must be faster by
inline constexpr unsigned FCSRV_DATA_CENTRES = 3;

// The window of one server.
struct FcSrvWindow {
    unsigned fast;                        // fast replies in a row
    unsigned slow;                        // slow replies in a row
    uint32_t window[FCSRV_WINDOW_MODES];  // per window mode
    uint32_t sent;                        // the last window the server was told
};

// The time a reply may take in mode: 10000 ms for bulk transfers, 500 ms
// for the small window.
uint32_t FcSrvReplyLimit(unsigned mode);
// Counts one reply that took elapsed ms. True when the window of mode
// changed to something the server has not been told: the caller sends it,
// and w->sent already holds it.
bool FcSrvAdaptWindow(FcSrvWindow* w, unsigned mode, uint32_t elapsed);

// One server as selection sees it, in data-centre list order.
struct FcSrvCandidate {
    unsigned dc;           // 0-2
    bool connected;        // its server info arrived
    uint32_t replyMs;      // from the attempt to the server info
    uint32_t lastAttempt;  // ms clock
};
// The index of the server to make current, or -1 to keep things as they
// are (no server yet, the best is current, or it is worth waiting for the
// data centres still trying). current is the index of the current server,
// -1 when none.
int FcSrvChoose(const FcSrvCandidate* servers, unsigned count, int current, uint32_t now);

// The port of the next attempt after a failed one: the two ports of the
// file servers take turns, and any other port falls back to 80.
unsigned FcSrvSwitchPort(unsigned port);
// For tests: the port used when the settings name none, in place of 6112,
// so test servers listen on a free port (0 restores 6112).
void FcSrvSetDefaultPortForTest(unsigned port);

// What the connection holds about each server, in data-centre list order,
// for tests and diagnostics.
struct FcSrvInfo {
    SocketAddr addr;     // the port of its latest attempt
    unsigned dc;
    bool connecting;
    bool open;           // it has a socket
    bool connected;      // its server info arrived
    bool current;
    bool switchPort;     // its next attempt uses the other port
    uint32_t replyMs;
    uint32_t windowSent;
    uint32_t lastRecv;   // ms clock of the latest data from it
    unsigned strikes;    // drops for bad data, each doubling its pause before a new attempt
};
void FcSrvInspect(CArray<FcSrvInfo>* servers);
// How often the 300 ms timer has run.
unsigned FcSrvTimerRuns();

// Runs the receive path over bytes as a current server would send them,
// through a socket buffer of the platform's size, without a socket and
// with a listener that only frees what it gets. False when the connection
// would have been dropped. For the fuzz target (test support); not while
// the client runs.
bool FcSrvReceiveForTest(const uint8_t* data, size_t bytes);
