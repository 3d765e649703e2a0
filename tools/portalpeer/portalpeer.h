// The local portal server: the portal side of the portal library's
// exchange (platform/portal/portalwire.h), which the library's server mode
// and the client's portal login are tested against.
//
// Each connection is one portal session (CPortalSession over the server's
// accounts): requests are answered in order, one notification each. The
// accounts are a small data set of the test's own (or, for the program,
// PortalPeerDemoAccounts).
//
// Everything a client sends is outside input: a frame out of bounds or a
// malformed body ends that connection, counted in the statistics.
//
// Faults on request: every answer replaced by a malformed frame, or the
// connection closed instead of answering.
//
// The server (tools/loopserver) listens on a loopback address only
// (127.0.0.0/8) and runs on a thread of its own, which Stop joins.
// Locking: the sessions, the fault switch and the statistics are guarded by
// the loop server's lock, under which it calls the sessions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/portal/portalservice.h"
#include "tools/loopserver/loopserver.h"

enum PortalPeerFault {
    PORTAL_PEER_FAULT_NONE,
    PORTAL_PEER_FAULT_GARBAGE,  // answer with a frame that is not a notification
    PORTAL_PEER_FAULT_CLOSE,    // close the connection instead of answering
};

struct PortalPeerStats {
    uint32_t connections = 0;
    uint32_t requests = 0;
    uint32_t refused = 0;        // connections ended for a malformed frame
    std::vector<uint8_t> kinds;  // the kind of every request, in order
};

// Accounts for the standalone program: "player@example.test" with the
// password "demo" and one game account "main".
std::vector<portal::PortalAccount> PortalPeerDemoAccounts();
// An account of the local world's accounts file as the portal knows it: its
// e-mail, password and user id, the one game account "main" with the
// account's token, and its second factor, which its sign-ins are asked for
// (notification 1) when it has one.
struct WorldAccount;
portal::PortalAccount PortalAccountFromWorld(const WorldAccount& world);

class CPortalPeer {
public:
    CPortalPeer();
    ~CPortalPeer();
    CPortalPeer(const CPortalPeer&) = delete;
    CPortalPeer& operator=(const CPortalPeer&) = delete;

    // The local world's accounts file: each sign-in reads it again, so an
    // address another server changed signs in at once (a file that cannot
    // be read keeps the accounts read before). Empty: the accounts given.
    void SetAccountsFile(const std::string& path);
    // Binds (port 0: an ephemeral one), listens and starts the thread;
    // false when the address is not loopback or cannot be had.
    bool Start(std::vector<portal::PortalAccount> accounts,
               const std::string& address = "127.0.0.1", uint16_t port = 0);
    uint16_t Port() const { return m_server.Port(); }
    void Stop();

    void SetFault(PortalPeerFault fault);
    PortalPeerStats Stats();

    struct Shared;

private:
    Shared* m_shared;
    CLoopServer m_server;
};
