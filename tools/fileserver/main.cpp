// qv-fileserver: serves a data folder to file clients on a loopback port.
//
//   qv-fileserver --root DIR [--port N] [--address 127.x.y.z]
//
// DIR holds "files.txt" (see fileserver.h). Port 0 or none takes an
// ephemeral port; the port is printed once the server listens. Runs until
// SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/os/win32/exe/progmain.h"
#include "base/startup.h"
#include "tools/fileserver/fileserver.h"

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
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc)
            return Usage();
        std::string arg = argv[i];
        const char* value = argv[++i];
        if (arg == "--root") {
            root = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            unsigned long port = std::strtoul(value, &end, 10);
            if (*end || !*value || port > 65535)
                return Usage();
            config.port = uint16_t(port);
        } else if (arg == "--address") {
            config.address = value;
        } else {
            return Usage();
        }
    }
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
