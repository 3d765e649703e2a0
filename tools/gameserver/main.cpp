// qv-gameserver: a game server for the client on a loopback port.
//
//   qv-gameserver [--port N] [--address 127.x.y.z] [--accounts FILE]
//                 [--ping-seconds N] [--say TEXT] [--redirect MISSION]
//                 [--drop-once SECONDS] [--world FILE]
//
// FILE is the local world's accounts (tools/dataset/make_dataset.py writes
// accounts.txt): only their accounts and characters may connect. Every
// connection is asked its frame time and pinged every N seconds (default
// 5, 0 for never), and gets the server text TEXT once keyed. With
// --redirect, a connection to any other mission is sent on to MISSION on
// this server, which asks the client to keep a reconnect record; with
// --drop-once as well, the first connection there is closed with reason 7
// (connection lost) after SECONDS, once, so that the client offers to
// reconnect. --world FILE is the world script (tools/gameserver/gsworld.h;
// make_dataset.py writes world.txt): what a connection to the world's
// mission is sent once keyed, once ready and on the client's messages; a
// line that does not parse stops the server with its line number. The
// script's routines: `run agents` (at the end of [ready]) starts the agent
// world (tools/gameserver/gsagents.h), which takes the server's clock from
// the 32 line and the agents 1-4 from the 33 lines before it, and sends the
// time messages every 100 ms and the moves of agents 2-4; `run
// agent-report` (in [on 77]) moves agent 1's server copy to each position
// the client reports; `run recharge` (in [on 32]) answers each use of a hot
// key with its recharge; `run item-move` (in [on 120]) and `run
// item-destroy` (in [on 111]) answer the client's item moves and destroys
// (tools/gameserver/gsitems.cpp); `run chat-forward` (in [on 106]) asks the
// client to forward each chat line to the login server. The log shows the
// player's walking orders (by direction and to a point), where it reports
// to be, once a second, and its manifest messages (142, 153, 154).
// Port 0 or none takes an ephemeral port, printed once the server listens.
// Runs until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/os/win32/exe/progmain.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/startup.h"
#include "tools/gameserver/gameserver.h"
#include "tools/gameserver/gsagents.h"
#include "tools/peerargs.h"

namespace {

// The floats of a walking order or position report (67: the start and the
// offset; 68 and 77: the point); false for any other message or a value of
// another size.
bool GsMovementFloats(const MprMessage& m, float v[4]) {
    const unsigned points = m.id == 67 ? 2 : (m.id == 68 || m.id == 77) ? 1 : 0;
    if (!points || m.values.size() < 2 * points)
        return false;
    for (unsigned i = 0; i < points; ++i) {
        const std::vector<uint8_t>& bytes = m.values[2 * i].bytes;
        if (bytes.size() != 8)
            return false;
        std::memcpy(&v[2 * i], bytes.data(), 4);
        std::memcpy(&v[2 * i + 1], bytes.data() + 4, 4);
    }
    return true;
}

// The client's manifest messages: a map's files are in (142), a mission's
// manifest asked for (154) and the missions whose manifests it holds (153).
void GsLogManifestMessage(const MprMessage& m) {
    if (m.id == 142) {
        std::fprintf(stderr, "qv-gameserver: the client has the map's files (142)\n");
    } else if (m.id == 154 && !m.values.empty()) {
        std::fprintf(stderr, "qv-gameserver: the client asks for mission %u's manifest (154)\n",
                     m.values[0].word);
    } else if (m.id == 153 && m.values.size() == 2) {
        std::string missions;
        const std::vector<uint8_t>& mask = m.values[1].bytes;
        for (size_t bit = 0; bit < mask.size() * 8; ++bit)
            if (mask[bit / 8] >> (bit % 8) & 1)
                missions += " " + std::to_string(bit);
        std::fprintf(stderr, "qv-gameserver: the client's current manifests (153):%s\n",
                     missions.empty() ? " none" : missions.c_str());
    }
}

}  // namespace

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: qv-gameserver [--port N] [--address 127.x.y.z] [--accounts FILE]\n"
                 "                     [--ping-seconds N] [--say TEXT] [--redirect MISSION]\n"
                 "                     [--drop-once SECONDS] [--world FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ProgramBlockStopSignals();
    BaseStartup();
    CGsServer server;
    CGsAgentWorld agents(server);
    agents.Register();
    unsigned pingSeconds = 5;
    unsigned long redirect = 877;
    unsigned long dropSeconds = 0;
    PeerArgs args;
    const bool ok = PeerParseArgs(argc, argv, &args, [&](const std::string& option,
                                                           const char* value) {
        if (option == "--accounts") {
            std::vector<WorldAccount> accounts;
            std::string error;
            if (!WorldAccountsRead(value, &accounts, &error)) {
                std::fprintf(stderr, "qv-gameserver: %s\n", error.c_str());
                return false;
            }
            for (const WorldAccount& a : accounts)
                server.AddAccount(GsAccountFromWorld(a));
            server.SetAccountsFile(value);
            return true;
        }
        if (option == "--world") {
            GsWorldScript world;
            std::string error;
            if (!GsWorldRead(value, server.RoutineNames(), &world, &error)) {
                std::fprintf(stderr, "qv-gameserver: %s\n", error.c_str());
                return false;
            }
            server.SetWorld(world);
            agents.Load(world);
            return true;
        }
        if (option == "--ping-seconds") {
            char* end = nullptr;
            const unsigned long n = std::strtoul(value, &end, 10);
            if (*end || !*value || n > 3600)
                return false;
            pingSeconds = unsigned(n);
            return true;
        }
        if (option == "--redirect") {
            char* end = nullptr;
            redirect = std::strtoul(value, &end, 10);
            return !*end && *value && redirect < 877;
        }
        if (option == "--drop-once") {
            char* end = nullptr;
            dropSeconds = std::strtoul(value, &end, 10);
            return !*end && *value && dropSeconds > 0 && dropSeconds <= 3600;
        }
        if (option == "--say") {
            const std::string text = value;
            if (text.size() > 255)
                return false;
            MprMessage say;
            say.id = 14;
            say.values.resize(4);
            say.values[2].text.assign(text.begin(), text.end());  // ASCII is enough here
            server.SetScript({say});
            return true;
        }
        return false;
    });
    if (!ok)
        return Usage();
    server.SetPingInterval(pingSeconds * 1000);
    if (redirect != 877) {
        // The redirect names this server's own address.
        SocketAddr address;
        const std::u16string text(args.address.begin(), args.address.end());
        if (!SocketAddrParse(&address, text.c_str(), 6112))
            return Usage();
        std::vector<uint8_t> record(sizeof address);
        std::memcpy(record.data(), &address, sizeof address);
        server.SetRedirect(uint32_t(redirect), record);
    }
    // The watcher: the one drop, timed from the first record naming the
    // redirect mission, then the reason, a moment for it to leave, and the
    // close; and the player's walking orders in the log (a position report
    // at most once a second).
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        using Clock = std::chrono::steady_clock;
        size_t seen = 0;
        bool armed = false, dropped = false;
        Clock::time_point since, lastReport;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (const MprMessage& m : server.TakeReceived()) {
                GsLogManifestMessage(m);
                float v[4];
                if (!GsMovementFloats(m, v))
                    continue;
                if (m.id == 67)
                    std::fprintf(stderr, "qv-gameserver: the player walks from (%.1f, %.1f) by (%.1f, %.1f)\n",
                                 double(v[0]), double(v[1]), double(v[2]), double(v[3]));
                else if (m.id == 68)
                    std::fprintf(stderr, "qv-gameserver: the player walks to (%.1f, %.1f)\n", double(v[0]),
                                 double(v[1]));
                else if (m.id == 77 && Clock::now() - lastReport >= std::chrono::seconds(1)) {
                    lastReport = Clock::now();
                    std::fprintf(stderr, "qv-gameserver: the player is at (%.1f, %.1f)\n", double(v[0]),
                                 double(v[1]));
                }
            }
            if (!dropSeconds || redirect == 877 || dropped)
                continue;
            const std::vector<GsRecord> records = server.Records();
            for (; seen < records.size(); ++seen) {
                if (!armed && records[seen].b == redirect) {
                    armed = true;
                    since = Clock::now();
                }
            }
            if (armed && Clock::now() - since >= std::chrono::seconds(dropSeconds)) {
                std::fprintf(stderr, "qv-gameserver: closing the connection with reason 7, once\n");
                server.SendReason(7);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                server.DropAll();
                dropped = true;
            }
        }
    });
    const int status = PeerServe("qv-gameserver", args, server,
                                 [&] { return server.Start(args.address, args.port); });
    stop = true;
    watcher.join();
    return status;
}
