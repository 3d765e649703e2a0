// qv-portalpeer: the local portal server on a loopback port, with the demo
// account of PortalPeerDemoAccounts. Start the client with
// "-portal 127.0.0.1:N" to sign in through it.
//
//   qv-portalpeer [--port N] [--address 127.x.y.z]
//
// Port 0 or none takes an ephemeral port; the port is printed once the
// peer listens. Runs until SIGINT or SIGTERM.
#include <cstdio>
#include <string>

#include "base/os/win32/exe/progmain.h"
#include "base/startup.h"
#include "tools/peerargs.h"
#include "tools/portalpeer/portalpeer.h"

static int Usage() {
    std::fprintf(stderr, "usage: qv-portalpeer [--port N] [--address 127.x.y.z]\n");
    return 2;
}

int main(int argc, char** argv) {
    ProgramBlockStopSignals();
    BaseStartup();
    PeerArgs args;
    if (!PeerParseArgs(argc, argv, &args))
        return Usage();
    CPortalPeer peer;
    return PeerServe("qv-portalpeer", args, peer, [&] {
        return peer.Start(PortalPeerDemoAccounts(), args.address, args.port);
    });
}
