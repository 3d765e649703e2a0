// qv-msgpeer: the server side of the message layer on a loopback port,
// speaking the test channel (msgpeer.h) and echoing what clients send.
//
//   qv-msgpeer [--port N] [--address 127.x.y.z]
//
// Port 0 or none takes an ephemeral port; the port is printed once the
// peer listens. Runs until SIGINT or SIGTERM.
#include <cstdio>
#include <string>

#include "base/os/win32/exe/progmain.h"
#include "base/startup.h"
#include "tools/peerargs.h"
#include "tools/msgpeer/msgpeer.h"

static int Usage() {
    std::fprintf(stderr, "usage: qv-msgpeer [--port N] [--address 127.x.y.z]\n");
    return 2;
}

int main(int argc, char** argv) {
    ProgramBlockStopSignals();
    BaseStartup();
    PeerArgs args;
    if (!PeerParseArgs(argc, argv, &args))
        return Usage();
    CMprServer peer;
    return PeerServe("qv-msgpeer", args, peer,
                     [&] { return peer.Start(MprConfig{}, args.address, args.port); });
}
