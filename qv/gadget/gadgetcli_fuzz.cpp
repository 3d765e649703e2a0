// Everything the gadget client takes comes from the game server: whatever
// the messages, in whatever order, for whatever agents, the client never
// asserts or faults, its kind table stays below the kind limit and its
// names within their fields.
//
// The input is a run of steps. A step's first byte chooses it (mod 17):
// 0-13 one of the gadget messages 266-268 and 271-280 (271 twice: with a
// text and without), its words and text from the bytes that follow; 14 a
// gadget agent made (definition 2 or 3 by a byte), 15 one destroyed, 16 the
// team texture callback on a texture. Agent ids are taken mod 8 so the
// messages meet the agents; a kind word keeps its value when its top bit
// is set, else it is taken mod 8. One team (token 3) plays, with a colour
// from the input. After each step the reads run.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/rtl/bytes.h"
#include "base/rtl/handle.h"
#include "engine/agent/agentint.h"
#include "engine/agent/agenttest.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/map/map.h"
#include "engine/startup.h"
#include "qv/agentview/av.h"
#include "qv/gadget/gadgetcli.h"
#include "qv/gadget/gadgetmsggen.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionteam.h"

namespace {

struct GadgetFuzzInput {
    const uint8_t* data;
    size_t size, at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= uint32_t(Byte()) << (8 * i);
        return w;
    }
    uint32_t Agent() { return Byte() % 8 + 1; }
    uint32_t Kind() {
        const uint32_t w = Word();
        return (w & 0x80000000u) ? w : w % 8;
    }
    // A text of up to `room` units, ended within its field as the message
    // layer hands it over.
    std::u16string Text(unsigned room) {
        std::u16string text;
        const unsigned n = Byte() % (room + 8);
        for (unsigned i = 0; i < n && i + 1 < room; ++i)
            text.push_back(char16_t(Byte() | Byte() << 8));
        return text;
    }
};

// The views draw on a device of the recording driver over an empty map;
// each input sets them up and takes them down again, unless the process
// has them already (the seed replay runs every target in one process).
struct GadgetFuzzWorld {
    bool ownFrames = !FrameIsInitialized();
    bool ownMap = !MapIsLoaded();
    HGrDevice device = nullptr;
    GadgetFuzzWorld() {
        if (ownFrames) {
            GrFakeInstall();
            device = GrDeviceCreate();
            FrameInitialize(device);
        }
        if (ownMap)
            MapLoad(u"(null)", nullptr, nullptr);
    }
    ~GadgetFuzzWorld() {
        if (ownMap)
            MapUnload();
        if (ownFrames) {
            FrameTestReset();
            HandleClose(device);
            GrFakeUninstall();
        }
    }
};

void GadgetFuzzMakeAgent(uint32_t agent, uint32_t def, uint32_t kind) {
    if (AgentFind(WORLD_SYNC, agent))
        return;
    AgentCreateParams p = AgtParams(agent, 100, 100);
    p.def = def;
    p.defValue = kind;
    CAgent::Create(WORLD_SYNC, p);
    CAgent::Create(WORLD_ASYNC, p);
    AgentNotifyDispatch();
}

void GadgetFuzzDestroyAgent(uint32_t agent) {
    CAgent* sync = AgentFind(WORLD_SYNC, agent);
    if (!sync)
        return;
    sync->Destroy();
    AgentFind(WORLD_ASYNC, agent)->Destroy();
    AgentNotifyDispatch();
}

void GadgetFuzzReadAll() {
    if (GadgetCliGetKindCount() > GADGET_KIND_LIMIT)
        __builtin_trap();
    for (uint32_t kind = 0; kind < 9; ++kind)
        if (GadgetCliGetKind(kind).name.size() > GADGET_NAME_CHARS)
            __builtin_trap();
    for (uint32_t agent = 0; agent < 10; ++agent) {
        const char16_t* name = GadgetCliGetName(agent);
        size_t n = 0;
        while (name && name[n])
            ++n;
        if (n > GADGET_NAME_CHARS)
            __builtin_trap();
        (void)GadgetCliGetState(agent);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    // The registrations the program makes at its start (the image
    // converters the textures are made with); the list runs once.
    EngineStartup();
    GadgetFuzzWorld world;
    AgentTestReset();
    AgentSetWorldBounds(0, 0, 10000, 10000);
    AvInit();
    GadgetCliResetRecords();
    GadgetCliContextDestroy(GadgetCliContextCreate());  // the factories
    GadgetFuzzInput in{data, size};
    MissionCliCtx().map = MISSION_MAP_GAME;
    MissionCliTestResetTeams();
    MissionCliTestAddTeamParty(5, 3, in.Byte());
    uint32_t texels[16] = {};
    uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels)};
    HGrTexture texture = GrTextureCreate(level, GR_FORMAT_ARGB8888, {4, 4}, 1, GR_TEXTURE_ENABLE_MODIFICATION);
    while (in.More()) {
        switch (in.Byte() % 17) {
        case 0: {
            const uint32_t kind = in.Kind();
            const uint32_t block[3] = {in.Word(), in.Word(), in.Byte()};
            GadgetCliOnMsg266(kind, block, in.Text(GADGET_NAME_CHARS).c_str());
            break;
        }
        case 1: GadgetCliOnMsg267(in.Kind()); break;
        case 2: {
            const uint32_t value = in.Word();
            GadgetCliOnMsg268(value, in.Text(GADGET_TEXT_CHARS).c_str());
            break;
        }
        case 3: {
            const uint32_t value = in.Word();
            GadgetCliOnMsg271(value, in.Text(GADGET_TEXT_CHARS).c_str());
            break;
        }
        case 4: GadgetCliOnMsg271(in.Word(), nullptr); break;
        case 5: GadgetCliOnMsg272(in.Agent()); break;
        case 6: {
            const uint32_t key = in.Word() & 0xFFFF, index = in.Byte();
            GadgetCliOnMsg273(key, index, in.Word());
            break;
        }
        case 7: {
            const uint32_t key = in.Word() & 0xFFFF;
            GadgetCliOnMsg274(key, in.Byte());
            break;
        }
        case 8: {
            const uint32_t key = in.Word() & 0xFFFF;
            GadgetCliOnMsg275(key, in.Byte() % 5);
            break;
        }
        case 9: {
            const uint32_t key = in.Word() & 0xFFFF, bits = in.Word();
            GadgetCliOnMsg276(key, bits, in.Word());
            break;
        }
        case 10: {
            const uint32_t agent = in.Agent();
            GadgetCliOnMsg277(agent, in.Byte());
            break;
        }
        case 11: {
            const uint32_t agent = in.Agent();
            GadgetCliOnMsg278(agent, in.Text(GADGET_NAME_CHARS).c_str());
            break;
        }
        case 12: {
            const uint32_t agent = in.Agent();
            GadgetCliOnMsg279(agent, in.Byte() % 5);
            break;
        }
        case 13: {
            const uint32_t agent = in.Agent();
            GadgetCliOnMsg280(agent, in.Word());
            break;
        }
        case 14: {
            const uint32_t agent = in.Agent(), def = in.Byte() % 2 ? QV_AGENTDEF_GADGET : QV_AGENTDEF_GADGET_SILENT;
            GadgetFuzzMakeAgent(agent, def, in.Kind());
            break;
        }
        case 15: GadgetFuzzDestroyAgent(in.Agent()); break;
        default: {
            const uint32_t team = in.Byte() % 5;
            GadgetCliTeamTextureCallback(texture, team, in.Byte() % 2);
            break;
        }
        }
        GadgetFuzzReadAll();
    }
    HandleClose(texture);
    AvDestroyAll();
    AgentTestReset();
    GadgetCliResetRecords();
    MissionCliTestResetTeams();
    MissionCliCtx().map = MISSION_MAPS;
    return 0;
}
