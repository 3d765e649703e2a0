// The command line the local test peers share: "--port N" and
// "--address 127.x.y.z", in pairs of option and value, plus options of a
// peer's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "base/os/win32/exe/progmain.h"

struct PeerArgs {
    std::string address = "127.0.0.1";
    uint16_t port = 0;  // 0: an ephemeral one
};

// Takes "--port" and "--address"; every other option goes to own(option,
// value), which returns false to refuse it. False on a line to refuse (an
// option without its value, a bad port, an unknown option).
bool PeerParseArgs(int argc, char** argv, PeerArgs* args,
                   const std::function<bool(const std::string&, const char*)>& own = {});

// Runs a peer's program once its options are read: start() makes the peer
// listen (false: it cannot); says where it listens, or that it cannot, as
// program `name`; serves until SIGINT or SIGTERM and stops the peer. The
// program's exit code.
template <class Peer>
int PeerServe(const char* name, const PeerArgs& args, Peer& peer,
              const std::function<bool()>& start) {
    if (!start()) {
        std::fprintf(stderr, "%s: cannot listen on %s:%u (loopback only)\n", name,
                     args.address.c_str(), unsigned(args.port));
        return 1;
    }
    std::printf("%s: listening on %s:%u\n", name, args.address.c_str(), unsigned(peer.Port()));
    std::fflush(stdout);
    ProgramWaitStopSignal();
    peer.Stop();
    return 0;
}
