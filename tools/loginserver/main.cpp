// qv-loginserver: a login server for the client on a loopback port.
//
//   qv-loginserver [--port N] [--address 127.x.y.z] [--filter FILE]
//                  [--account EMAIL,PASSWORD,TOKEN[,CHARACTER...]]...
//                  [--accounts WORLD] [--game 127.x.y.z]
//                  [--creation-mission MISSION]
//
// TOKEN is the account's 16-byte game token in 32 hex digits. FILE, when
// given, is served as the login data file. WORLD is the local world's
// accounts file (tools/dataset/worldaccounts.h), with the ids the game
// server checks. --game names the game server that character choices and
// redirects send the client to; --creation-mission the mission (the
// world's) that a request for a creation connection is sent to. Port 0 or
// none takes an ephemeral port, printed once the server listens. Runs
// until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/os/win32/exe/progmain.h"
#include "base/startup.h"
#include "base/os/win32/exe/sockaddr.h"
#include "tools/peerargs.h"
#include "tools/loginserver/loginserver.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: qv-loginserver [--port N] [--address 127.x.y.z] [--filter FILE]\n"
                 "                      [--account EMAIL,PASSWORD,TOKEN[,CHARACTER...]]...\n"
                 "                      [--accounts WORLD] [--game 127.x.y.z]\n"
                 "                      [--creation-mission MISSION]\n");
    return 2;
}

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());  // the data set is ASCII
}

bool ParseAccount(const std::string& text, LsAccount* out) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    if (parts.size() < 3 || parts[2].size() != 32)
        return false;
    out->email = Wide(parts[0]);
    out->password = Wide(parts[1]);
    for (size_t i = 0; i < 16; ++i) {
        char* end = nullptr;
        const std::string hex = parts[2].substr(2 * i, 2);
        const unsigned long byte = std::strtoul(hex.c_str(), &end, 16);
        if (*end)
            return false;
        out->token.push_back(uint8_t(byte));
    }
    out->accountId.assign(16, 0xA1);
    for (size_t i = 3; i < parts.size(); ++i) {
        LsCharacter ch;
        ch.name = Wide(parts[i]);
        ch.id.assign(16, uint8_t(i));
        out->characters.push_back(ch);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ProgramBlockStopSignals();
    BaseStartup();
    CLsServer server;
    PeerArgs args;
    const bool ok = PeerParseArgs(argc, argv, &args, [&](const std::string& option,
                                                           const char* value) {
        if (option == "--filter") {
            std::ifstream file(value, std::ios::binary);
            if (!file)
                return false;
            const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                            std::istreambuf_iterator<char>());
            server.SetFilterTransfer(LsMakeFilterTransfer(data));
            return true;
        }
        if (option == "--accounts") {
            std::vector<WorldAccount> world;
            std::string error;
            uint32_t territory = 0;
            if (!WorldAccountsRead(value, &world, &error, &territory)) {
                std::fprintf(stderr, "qv-loginserver: %s\n", error.c_str());
                return false;
            }
            for (const WorldAccount& w : world)
                server.AddAccount(LsAccountFromWorld(w));
            server.SetWelcomeValue(territory);
            // Deletions and renames are written back to it.
            server.SetAccountsFile(value);
            return true;
        }
        if (option == "--creation-mission") {
            char* end = nullptr;
            const unsigned long mission = std::strtoul(value, &end, 10);
            if (*end || !*value || mission >= 877)
                return false;
            server.SetCreationMission(uint32_t(mission));
            return true;
        }
        if (option == "--game") {
            // The game server's address record; its port is the client's
            // file-server port anyway.
            SocketAddr address;
            const std::u16string text = Wide(value);
            if (!SocketAddrParse(&address, text.c_str(), 6112) ||
                (SocketAddrGetHostAddress(&address) >> 24) != 127)
                return false;
            std::vector<uint8_t> record(sizeof address);
            std::memcpy(record.data(), &address, sizeof address);
            server.SetGameAddress(record);
            return true;
        }
        if (option == "--account") {
            LsAccount account;
            if (!ParseAccount(value, &account))
                return false;
            server.AddAccount(account);
            return true;
        }
        return false;
    });
    if (!ok)
        return Usage();
    return PeerServe("qv-loginserver", args, server,
                     [&] { return server.Start(args.address, args.port); });
}
