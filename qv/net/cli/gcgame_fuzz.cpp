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
// queue login-server requests), in a world whose agents have their bounds,
// with the character client's agents and the agent views over them, so the
// value updates reach the character views. Its name never resolves, so no
// request reaches a network. The game frame is up, with the game view over
// the world as the agents' ready report makes it, so what the modules tell
// the interface (the dialogs the game asks for, trade requests, the error
// line, party registration, friends, the HUD's notices) reaches the game
// view's windows. Every input starts from a new world: the game frame and
// its view, the interface's context, the map, the character client, the
// agents and the views go between inputs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "engine/agent/agent.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/startup.h"
#include "net/msg/msgconn.h"
#include "platform/registry/registry.h"
#include "net/startup.h"
#include "net/msg/msgfuzztest.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avmannequin.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "qv/gadget/gadgetmsg.h"
#include "qv/item/itemcli.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/gcgame.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/uigame.h"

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

// The preferences start from their defaults, never read or write a file and
// arm no flush timer.
void NoFlushTimer(float, unsigned) {}
void NoFlushTimerRemove(unsigned) {}
bool ResetLocal() {
    return true;
}

bool g_started;
HGrDevice g_device;
std::string g_registry;  // a store folder of our own: the login screen reads the territory
HArchive g_archive;      // the program's data archive, empty, in that folder

void RemoveRegistry() {
    if (g_registry.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(g_registry, ec);
    g_registry.clear();
}

// A fuzzing process ends with its world up and its threads' queues gone:
// at its exit only what the graphics core's exit checks look for goes (the
// view's snapshots, kept for its next frame), as the device's end takes it.
void StopAtExit() {
    if (g_started)
        GrFrustumDestroyAll();
    RemoveRegistry();
}

// Once per process, from libFuzzer's start or the first input (the seeds'
// replay in the test executable has no start of its own; it ends the world
// after the seeds, through QvFuzzStop; a fuzzing process at its exit,
// through StopAtExit).
void Start() {
    if (g_started)
        return;
    g_started = true;
    EngineStartup();
    NetStartup();
    EventSchedulerUseWorkers(false);
    EventContextCreate(OnStart, 0, nullptr, nullptr);  // the game thread draws: interactive
    while (!g_gameThread)
        EventSchedulerIdle(TimeGetRealMs(), 1);
    AddrLookupSetResolver(NoSuchHost);
    PrefEnv prefs = PrefGetEnv();
    prefs.timerAdd = NoFlushTimer;
    prefs.timerRemove = NoFlushTimerRemove;
    prefs.resetLocal = ResetLocal;
    PrefSetEnv(&prefs);
    // The game frame opens on the login screen, which reads the
    // installation's territory: the installation as the program's start
    // makes it, over a registry of our own.
    char folder[] = "/tmp/gcgame_fuzz.XXXXXX";
    g_registry = mkdtemp(folder) ? folder : "";
    static const bool s_stoppedAtExit = std::atexit(StopAtExit) == 0;
    (void)s_stoppedAtExit;
    win::RegSetStoreFolder(g_registry.empty() ? nullptr : g_registry.c_str());
    static const char* const s_install[INSTALL_STRINGS] = {"Quorvane"};
    static const uint8_t s_guid[16] = {};
    InstallInit(s_install, s_guid);
    // The program never runs without its data archive: maps and models the
    // messages name are looked for in an empty one (and not found).
    if (!g_registry.empty()) {
        const std::string path = g_registry + "/data.dat";
        const std::u16string wide(path.begin(), path.end());
        g_archive = ArchiveOpen(wide.c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE, nullptr, nullptr,
                                nullptr);
        if (g_archive)
            FileSetDefaultArchive(g_archive);
    }
    DownloadEnable(false);  // no file client: the files messages ask for are dropped
    DownloadSetFileCli(DlmTestConnectedFileCli());  // the screens ask for the progress
    GrFakeInstall();
    g_device = GrDeviceCreate();
    const SocketAddr none{};
    GcConnLoginEnsure(0, &none);
}

}  // namespace

// What Start made, ended: the seeds' replay calls it after the seeds, so
// the tests after them find no frames, map or device of ours.
extern "C" void QvFuzzStop() {
    if (!g_started)
        return;
    FrameTestReset();
    HandleClose(g_device);
    g_device = nullptr;
    GrFakeUninstall();
    DownloadShutdown();  // a map's load leaves its download mode
    DownloadSetFileCli(nullptr);
    DownloadEnable(true);
    PrefSetEnv(nullptr);
    InstallReset();
    if (g_archive)
        HandleClose(g_archive);  // no longer the default
    g_archive = nullptr;
    win::RegSetStoreFolder(nullptr);
    RemoveRegistry();
    AddrLookupSetResolver(nullptr);
    GcTestReset();
    // The game thread's context quits, and goes at the scheduler's next
    // turns.
    EventQuit();
    for (int i = 0; i < 100 && EventContextCount(); ++i)
        EventSchedulerIdle(TimeGetRealMs(), 1);
    EventSchedulerReset();
    EventSchedulerUseWorkers(true);
    g_gameThread = nullptr;
    g_started = false;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size)
        return 0;
    Start();
    // The frame system over the recording device, outside the game thread's
    // context as the world's start made it: it takes no events of its own.
    FrameInitialize(g_device);
    PropContextSet(g_gameThread);
    GcTestReset();
    GcGameRegister();
    const std::vector<uint8_t>& params = msgfuzz::Params();
    MsgConn* conn = MsgConnCreate(nullptr, GC_PROTOCOL_GAME, Ready, uint32_t(params.size()),
                                  params.data(), sizeof msgfuzz::SEED, msgfuzz::SEED);
    MsgConnReceive(conn, msgfuzz::KEY_PACKET, sizeof msgfuzz::KEY_PACKET, nullptr);
    void* state = GcGameTestAttach(conn);
    PrefTestReset();  // whatever ran before us in the process may have loaded them
    PrefLoad();
    GmContextCreate();  // the interface's context, as the interface's start makes it
    // The game frame is made before the map, as the interface makes it
    // before the first map loads; its view comes with the agents' ready
    // report.
    const uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
    MapLoad(u"(null)", nullptr, nullptr);  // the empty map the views are filed over
    MapRect rect;
    MapGetRect(&rect);
    AgentSetWorldBounds(rect.x0, rect.y0, rect.x1, rect.y1);
    CharCliCtx();  // registers the character definition with the agents
    AvInit();
    FrameBroadcastMsg(UI_MSG_AGENT_INIT_REPORTING, nullptr, nullptr);
    std::vector<uint8_t> stream(data + 1, data + size);
    msgfuzz::Encrypt(&stream);
    msgfuzz::FeedBlocks(data[0], stream, [&](const uint8_t* block, uint32_t n) {
        return GcGameDispatch(4, nullptr, n, block, &state) != 0;
    });
    GcGameDispatch(2, nullptr, 0, nullptr, &state);
    GcGameDispatch(3, nullptr, 0, nullptr, &state);
    // The game frame leaves the world as it goes: with the map, the views,
    // the engine agents and the figures the messages placed go (a map the
    // messages failed to load took them already).
    FrameDestroy(game);
    FrameTestReset();  // the broadcast lists too: the next input's frames start afresh
    GmContextDestroy();
    PrefTestReset();
    GcTestReset();
    GcGameUnregister();
    GadgetMsgTestReset();
    MissionCliTestReset();
    CharCliResetRecords();
    ItemCliResetRecords();  // the items' assignment timers with them
    AgentTestReset();
    PropContextSet(nullptr);
    return 0;
}
