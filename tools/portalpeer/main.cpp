// qv-portalpeer: the local portal server on a loopback port, with the demo
// account of PortalPeerDemoAccounts or the local world's accounts file
// (tools/dataset/worldaccounts.h; each gets the one game account "main", and
// an account with a second factor is asked for it).
// Start the client with "-portal 127.0.0.1:N" to sign in through it.
//
//   qv-portalpeer [--port N] [--address 127.x.y.z] [--accounts FILE]
//
// Port 0 or none takes an ephemeral port; the port is printed once the
// peer listens. Runs until SIGINT or SIGTERM.
#include <cstdio>
#include <string>

#include "base/os/win32/exe/progmain.h"
#include "base/startup.h"
#include <cstring>

#include "tools/dataset/worldaccounts.h"
#include "tools/peerargs.h"
#include "tools/portalpeer/portalpeer.h"

static int Usage() {
    std::fprintf(stderr,
                 "usage: qv-portalpeer [--port N] [--address 127.x.y.z] [--accounts FILE]\n");
    return 2;
}

int main(int argc, char** argv) {
    ProgramBlockStopSignals();
    BaseStartup();
    PeerArgs args;
    std::vector<portal::PortalAccount> accounts = PortalPeerDemoAccounts();
    std::string accountsFile;
    if (!PeerParseArgs(argc, argv, &args, [&](const std::string& option, const char* value) {
            if (option != "--accounts")
                return false;
            std::vector<WorldAccount> world;
            std::string error;
            if (!WorldAccountsRead(value, &world, &error)) {
                std::fprintf(stderr, "qv-portalpeer: %s\n", error.c_str());
                return false;
            }
            accountsFile = value;
            accounts.clear();
            for (const WorldAccount& w : world)
                accounts.push_back(PortalAccountFromWorld(w));
            return true;
        }))
        return Usage();
    CPortalPeer peer;
    peer.SetAccountsFile(accountsFile);
    return PeerServe("qv-portalpeer", args, peer,
                     [&] { return peer.Start(accounts, args.address, args.port); });
}
