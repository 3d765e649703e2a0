// qv-fileserver: serves a data folder to file clients on a loopback port.
//
//   qv-fileserver --root DIR [--port N] [--address 127.x.y.z]
//
// DIR holds "files.txt" (see fileserver.h). Port 0 or none takes an
// ephemeral port; the port is printed once the server listens. Runs until
// SIGINT or SIGTERM.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/os/win32/exe/progmain.h"
#include "base/startup.h"
#include "tools/fileserver/fileserver.h"
#include "tools/peerargs.h"

static int Usage() {
    std::fprintf(stderr, "usage: qv-fileserver --root DIR [--port N] [--address 127.x.y.z]\n");
    return 2;
}

int main(int argc, char** argv) {
    // Block the stop signals before anything can start a thread, so that
    // only the wait below takes them.
    ProgramBlockStopSignals();
    BaseStartup();
    FsvConfig config;
    std::string root;
    PeerArgs args;
    if (!PeerParseArgs(argc, argv, &args, [&](const std::string& option, const char* value) {
            if (option != "--root")
                return false;
            root = value;
            return true;
        }))
        return Usage();
    config.port = args.port;
    config.address = args.address;
    if (root.empty())
        return Usage();

    CFsvServer server;
    if (!server.LoadFolder(root) || !server.Start(config)) {
        std::fprintf(stderr, "qv-fileserver: %s\n", server.Error().c_str());
        return 1;
    }
    std::printf("qv-fileserver: serving %s on %s:%u\n", root.c_str(), config.address.c_str(),
                unsigned(server.Port()));
    std::fflush(stdout);
    ProgramWaitStopSignal();
    server.Stop();
    return 0;
}
