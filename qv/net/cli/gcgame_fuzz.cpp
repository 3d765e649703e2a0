// Everything a game server sends is outside input. Whatever the message
// stream of protocol 0, the game connection's dispatch and its handlers
// (the game commands and every game module's tables, which the connection
// registers) must neither fault nor read or write outside their records.
//
// The input is the decrypted stream of one ready game connection; the
// harness encrypts it with the key of a fixed key packet over parameters
// whose shared value is known (a server public value of 1), so the fuzzer
// works on messages, and feeds it to GcGameDispatch as received data.
// Byte 0 gives the block size ((byte 0 & 0x7F) + 1).
//
// The handlers run where a playing client runs them: on the game thread of
// an event context (they add timers), with the login server chosen (they
// queue login-server requests). Its name never resolves, so no request
// reaches a network.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/startup.h"
#include "net/msg/msgconn.h"
#include "net/startup.h"
#include "net/msg/msgfuzztest.h"
#include "qv/agentview/avmannequin.h"
#include "qv/gadget/gadgetmsg.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/gcgame.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/lspriv.h"

namespace {

int Ready(void*, uint32_t code) {
    return code == 0;
}

PropContext* g_gameThread;

void OnStart(const EventHdr*, const void*) {
    g_gameThread = PropContextGet();
}

int NoSuchHost(const char*, uint32_t*, unsigned, unsigned*) {
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EngineStartup();
    NetStartup();
    EventSchedulerUseWorkers(false);
    EventContextCreateBackground(OnStart, 0, nullptr);
    while (!g_gameThread)
        EventSchedulerIdle(TimeGetRealMs(), 1);
    AddrLookupSetResolver(NoSuchHost);
    const SocketAddr none{};
    GcConnLoginEnsure(0, &none);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size)
        return 0;
    PropContextSet(g_gameThread);
    GcTestReset();
    GcGameRegister();
    const std::vector<uint8_t>& params = msgfuzz::Params();
    MsgConn* conn = MsgConnCreate(nullptr, GC_PROTOCOL_GAME, Ready, uint32_t(params.size()),
                                  params.data(), sizeof msgfuzz::SEED, msgfuzz::SEED);
    MsgConnReceive(conn, msgfuzz::KEY_PACKET, sizeof msgfuzz::KEY_PACKET, nullptr);
    void* state = GcGameTestAttach(conn);
    std::vector<uint8_t> stream(data + 1, data + size);
    msgfuzz::Encrypt(&stream);
    msgfuzz::FeedBlocks(data[0], stream, [&](const uint8_t* block, uint32_t n) {
        return GcGameDispatch(4, nullptr, n, block, &state) != 0;
    });
    GcGameDispatch(2, nullptr, 0, nullptr, &state);
    GcGameDispatch(3, nullptr, 0, nullptr, &state);
    GcTestReset();
    GcGameUnregister();
    GadgetMsgTestReset();
    MissionCliTestReset();
    AvMannequinShutdown();  // figures the messages placed, which the map's end frees in the game
    PropContextSet(nullptr);
    return 0;
}
