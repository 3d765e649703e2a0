// The gadget client: its kinds, the objects and views of gadget agents, the
// commands it hands the views and the map's props, the team texture
// callback, and what it does with values the server should not send.
#include "qv/gadget/gadgetcli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/rtl/calllog.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/agent/agentint.h"
#include "engine/gr/grtest.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avgadget.h"
#include "qv/agentview/avtest.h"
#include "qv/composite/comptest.h"
#include "qv/const/constcolor.h"
#include "qv/gadget/gadgetmsggen.h"
#include "qv/guild/guildcli.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionteam.h"
#include "testing/testing.h"

namespace {

// What the map was asked, one line per call.
std::vector<std::string> g_map;
bool g_mapLoaded = true;

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%#x", v);
    return text;
}

const GadgetMapOps s_recorder = {
    [] { return g_mapLoaded; },
    [](uint32_t key, uint32_t sequence, uint32_t mode) {
        g_map.push_back("play " + Hex(key) + " " + Hex(sequence) + " " + std::to_string(mode));
    },
    [](uint32_t key, const float v[5]) {
        char text[128];
        std::snprintf(text, sizeof text, "record %#x %g %g %g %g %g", key, v[0], v[1], v[2], v[3], v[4]);
        g_map.push_back(text);
    },
    [](uint32_t key, unsigned slot) { g_map.push_back("blit " + Hex(key) + " " + std::to_string(slot)); },
    [](uint32_t key, uint32_t team, void (*callback)(HHandle, uint32_t, int)) {
        const bool ours = callback == GadgetCliTeamTextureCallback;
        g_map.push_back("callback " + Hex(key) + " " + std::to_string(team) + (callback ? ours ? " team" : " other" : " none"));
    },
    [](uint32_t key, unsigned layer, bool enable) {
        g_map.push_back("layer " + Hex(key) + " " + std::to_string(layer) + " " + std::to_string(enable));
    },
    [](uint32_t key, uint32_t state) { g_map.push_back("sight " + Hex(key) + " " + std::to_string(state)); },
};

std::string Record(uint32_t key, uint32_t color) {
    const float* v = ConstColorGetInfo(color)->c;
    char text[128];
    std::snprintf(text, sizeof text, "record %#x %g %g %g %g %g", key, v[0], v[1], v[2], v[3], v[4]);
    return text;
}

// The views' calls the client made: name and words.
std::vector<std::string> ViewCalls() {
    std::vector<std::string> out;
    for (unsigned i = 0; i < CallLogCount(); ++i) {
        const CallLogEntry* e = CallLogGet(i);
        std::string line = e->name;
        for (uint32_t at = 0; at + 5 <= e->bytes && e->data[at] == CALLLOG_ARG_WORD; at += 5)
            line += " " + std::to_string(ByteLoadLe32(e->data + at + 1));
        out.push_back(line);
    }
    CallLogClear();
    return out;
}

constexpr uint32_t VIEWED = 1, HIDDEN = 2;  // kinds: with a view, flags bit 0
constexpr uint32_t TEAM = 3, PARTY = 5, EMBLEM_TEAM = 4, EMBLEM_PARTY = 6;

class GadgetCli : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        GadgetCliResetRecords();
        GadgetCliContextDestroy(GadgetCliContextCreate());  // registers the factories
        GadgetCliSetMapOps(&s_recorder);
        g_map.clear();
        g_mapLoaded = true;
        AvFwdSetRecording(true);
        CallLogClear();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        AvFwdSetRecording(false);
        CallLogClear();
        GadgetCliSetMapOps(nullptr);
        AvTestReset();
        AgentTestReset();
        GadgetCliResetRecords();
        MissionCliTestResetTeams();
        MissionCliCtx().map = MISSION_MAPS;
        AvViews::TearDown();
    }
    static void Kind(uint32_t kind, uint32_t flags, const char16_t* name = u"") {
        const uint32_t block[3] = {0x4601, flags, 100};
        GadgetCliOnMsg266(kind, block, name);
    }
    static void Agent(uint32_t agent, uint32_t def, uint32_t value) {
        AgentCreateParams p = AgtParams(agent, 100, 100);
        p.def = def;
        p.defValue = value;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
        AgentNotifyDispatch();
    }
    static void Destroy(uint32_t agent) {
        AgentFind(WORLD_SYNC, agent)->Destroy();
        AgentFind(WORLD_ASYNC, agent)->Destroy();
        AgentNotifyDispatch();
    }
    // The client's own log lines since the last look (the views log of
    // their models too).
    size_t Logged() {
        size_t n = 0;
        for (const auto& [severity, line] : TestLogRead(m_log))
            for (const char16_t* what : {u"Gadget message", u"Gadget agent", u"Gadget team"})
                n += severity == 2 && line.find(what) != std::u16string::npos;
        return n;
    }
    // Two gadgets: 11 of a kind with a view, 12 of a kind without.
    void TwoGadgets() {
        Kind(VIEWED, 0x2);
        Kind(HIDDEN, 0x1);
        Agent(11, QV_AGENTDEF_GADGET, VIEWED);
        Agent(12, QV_AGENTDEF_GADGET, HIDDEN);
        ViewCalls();
        Logged();
    }
    static void Teams() {
        MissionCliCtx().map = MISSION_MAP_GAME;
        ASSERT_TRUE(MissionCliTestAddTeamParty(PARTY, TEAM, 2));
        GuildEmblem emblem{};
        emblem.bytes[0] = 0x12;
        ASSERT_TRUE(MissionCliTestAddTeamParty(EMBLEM_PARTY, EMBLEM_TEAM, 3, &emblem));
        CallLogClear();  // the team records' own calls
    }

    LogQueueNode* m_log = nullptr;
};

// 266 grows the table to the kind and stores it, a name only when one
// came; 267 grows it too and hides the kind; kinds never described read as
// zero; kind ids past the limit are logged and change nothing.
TEST_F(GadgetCli, KindsGrowToTheIdAndKeepTheirNames) {
    const uint32_t block[3] = {0x4601, 0x2, 150};
    GadgetCliOnMsg266(5, block, u"Chest");
    EXPECT_EQ(GadgetCliGetKindCount(), 6u);
    for (uint32_t kind = 0; kind < 5; ++kind) {
        const GadgetKind& k = GadgetCliGetKind(kind);
        EXPECT_EQ(k.modelFileId + k.flags + k.scalePercent, 0u) << kind;
        EXPECT_TRUE(k.name.empty()) << kind;
    }
    const uint32_t again[3] = {0x4602, 0x6, 90};
    GadgetCliOnMsg266(5, again, u"");
    EXPECT_EQ(GadgetCliGetKind(5).modelFileId, 0x4602u);
    EXPECT_EQ(GadgetCliGetKind(5).flags, 0x6u);
    EXPECT_EQ(GadgetCliGetKind(5).scalePercent, 90u);
    EXPECT_EQ(GadgetCliGetKind(5).name, u"Chest");
    // A name fills its field at most.
    const std::u16string longName(40, u'n');
    GadgetCliOnMsg266(2, block, longName.c_str());
    EXPECT_EQ(GadgetCliGetKind(2).name, longName.substr(0, GADGET_NAME_CHARS));

    GadgetCliOnMsg267(8);
    EXPECT_EQ(GadgetCliGetKindCount(), 9u);
    EXPECT_EQ(GadgetCliGetKind(8).flags, GADGET_KIND_FLAG_NO_VIEW);
    EXPECT_EQ(Logged(), 0u);

    GadgetCliOnMsg266(70000, block, u"Far");
    GadgetCliOnMsg267(GADGET_KIND_LIMIT);
    EXPECT_EQ(Logged(), 2u);
    EXPECT_EQ(GadgetCliGetKindCount(), 9u);
    EXPECT_EQ(GadgetCliGetKind(70000).modelFileId, 0u);

    // A model id no archive path names leaves the kind without a model,
    // logged; the highest one that has a path is kept.
    const uint32_t nameless[3] = {FILE_ID_PATH_MAX + 1, 0x2, 100};
    GadgetCliOnMsg266(3, nameless, u"Crate");
    EXPECT_EQ(Logged(), 1u);
    EXPECT_EQ(GadgetCliGetKind(3).modelFileId, 0u);
    EXPECT_EQ(GadgetCliGetKind(3).name, u"Crate");
    const uint32_t last[3] = {FILE_ID_PATH_MAX, 0x2, 100};
    GadgetCliOnMsg266(3, last, u"");
    EXPECT_EQ(Logged(), 0u);
    EXPECT_EQ(GadgetCliGetKind(3).modelFileId, FILE_ID_PATH_MAX);
}

// Each gadget agent gets an object with its kind's flags: a view unless the
// kind hides it, none for a kind past the table (logged) or for the silent
// definition; the agent's end takes the view and the object with it.
TEST_F(GadgetCli, GadgetAgentsGetObjectsAndViewsByTheirKind) {
    Kind(VIEWED, 0x2, u"Chest");
    Kind(HIDDEN, 0x1, u"Banner");
    const struct {
        uint32_t agent, def, kind;
        bool viewed;
        const char16_t* name;
        size_t logged;
    } cases[] = {
        {11, QV_AGENTDEF_GADGET, VIEWED, true, u"Chest", 0},
        {12, QV_AGENTDEF_GADGET, HIDDEN, false, u"Banner", 0},
        {13, QV_AGENTDEF_GADGET, 70000, false, nullptr, 1},
        {14, QV_AGENTDEF_GADGET_SILENT, VIEWED, false, nullptr, 0},
    };
    for (const auto& c : cases) {
        Agent(c.agent, c.def, c.kind);
        EXPECT_EQ(AvGadgetFind(c.agent) != nullptr, c.viewed) << c.agent;
        EXPECT_EQ(c.name ? std::u16string(c.name) : u"?",
                  GadgetCliGetName(c.agent) ? std::u16string(GadgetCliGetName(c.agent)) : u"?")
            << c.agent;
        EXPECT_EQ(Logged(), c.logged) << c.agent;
    }
    EXPECT_EQ(GadgetCliCountObjects(), 3u);
    // 278: the gadget's own name, an empty one kept out; none for others.
    GadgetCliOnMsg278(11, u"Old chest");
    GadgetCliOnMsg278(11, u"");
    GadgetCliOnMsg278(14, u"Silent");
    EXPECT_EQ(std::u16string(GadgetCliGetName(11)), u"Old chest");
    EXPECT_EQ(GadgetCliGetName(14), nullptr);
    EXPECT_EQ(GadgetCliGetName(99), nullptr);
    for (const auto& c : cases)
        Destroy(c.agent);
    EXPECT_EQ(AvGadgetFind(11), nullptr);
    EXPECT_EQ(GadgetCliCountObjects(), 0u);
    EXPECT_EQ(ViewCalls(), std::vector<std::string>{"AvRemoveGadget 11"});
}

// The agent commands reach a viewed gadget's view with their words; a
// gadget without a view takes names and state flags but no view call, and
// anything that is not a gadget agent is left alone.
TEST_F(GadgetCli, AgentCommandsReachTheViewsOfGadgetsOnly) {
    TwoGadgets();
    Teams();
    Agent(20, QV_AGENTDEF_CHAR, 0);
    ViewCalls();
    using Calls = std::vector<std::string>;
    const struct {
        const char* what;
        void (*send)(uint32_t agent);
        Calls viewed;         // for agent 11
        uint32_t state, hidden;  // the state flags of agents 11 and 12 after it
    } cases[] = {
        {"280 open", [](uint32_t a) { GadgetCliOnMsg280(a, 0x3); }, {"AvGadgetOpen 11 3"}, 0x3, 0x3},
        {"272 launch clears the open bit", [](uint32_t a) { GadgetCliOnMsg272(a); }, {"AvGadgetLaunch 11"}, 0x2, 0x3},
        {"277 value", [](uint32_t a) { GadgetCliOnMsg277(a, 5); }, {"AvGadgetSetColor 11 5"}, 0x2, 0x3},
        {"279 team", [](uint32_t a) { GadgetCliOnMsg279(a, TEAM); }, {"AvGadgetSetParty 11 5"}, 0x2, 0x3},
        {"280 close, bit 5 set", [](uint32_t a) { GadgetCliOnMsg280(a, 0x24); },
         {"AvGadgetClose 11 36", "AvGadgetSetDisabled 11 1"}, 0x24, 0x24},
        {"280 bit 5 unchanged", [](uint32_t a) { GadgetCliOnMsg280(a, 0x21); }, {"AvGadgetOpen 11 33"}, 0x21, 0x21},
        {"280 bit 5 cleared", [](uint32_t a) { GadgetCliOnMsg280(a, 0x0); },
         {"AvGadgetClose 11 0", "AvGadgetSetDisabled 11 0"}, 0x0, 0x0},
    };
    for (const auto& c : cases) {
        c.send(11);
        EXPECT_EQ(ViewCalls(), c.viewed) << c.what;
        EXPECT_EQ(GadgetCliGetState(11), c.state) << c.what;
        for (uint32_t other : {12u, 20u, 99u}) {
            c.send(other);
            EXPECT_EQ(ViewCalls(), Calls{}) << c.what << " for " << other;
        }
        EXPECT_EQ(GadgetCliGetState(12), c.hidden) << c.what;
        EXPECT_EQ(GadgetCliGetState(20), 0u) << c.what;
    }
    EXPECT_EQ(Logged(), 0u);
    EXPECT_TRUE(g_map.empty());
}

// The prop commands: 273's sequence by index and its mode by the flags, 274's
// colour record or its two blits, 275's callback on and off, 276's path
// layer and sight state per mask bit; none without a map (logged).
TEST_F(GadgetCli, PropCommandsReachTheMap) {
    using Lines = std::vector<std::string>;
    const uint32_t ids[GADGET_SEQUENCES] = {0,          0x35E6AE29, 0x3D1F8A72, 0x31D3EDC8, 0x30502BC2,
                                            0x30B261B9, 0x311497B0, 0x3176CDA7, 0x31D9039E};
    for (uint32_t index = 0; index < GADGET_SEQUENCES; ++index) {
        GadgetCliOnMsg273(0x1234, index, index % 4);
        const uint32_t mode = Lines{"0", "3", "4", "7"}[index % 4][0] - '0';
        EXPECT_EQ(std::exchange(g_map, {}), Lines{"play 0x1234 " + Hex(ids[index]) + " " + std::to_string(mode)})
            << index;
    }
    GadgetCliOnMsg273(0x1234, 1, 0xFFFFFFFC);  // bits above 1 add nothing
    EXPECT_EQ(std::exchange(g_map, {}), Lines{"play 0x1234 0x35e6ae29 0"});

    const struct {
        const char* what;
        void (*send)();
        Lines map;
    } cases[] = {
        {"274 colour 2", [] { GadgetCliOnMsg274(0x1234, 2); }, {Record(0x1234, 2)}},
        {"274 colour past 7", [] { GadgetCliOnMsg274(0x1234, 200); }, {Record(0x1234, 7)}},
        {"274 colour 0", [] { GadgetCliOnMsg274(0x1234, 0); }, {"blit 0x1234 1", "blit 0x1234 2"}},
        {"275 on", [] { GadgetCliOnMsg275(0x1234, 3); }, {"callback 0x1234 3 team"}},
        {"275 off", [] { GadgetCliOnMsg275(0x1234, 0); }, {"callback 0x1234 0 none"}},
        {"276 mask 0", [] { GadgetCliOnMsg276(0x1234, 0xFFFFFFFF, 0); }, {}},
        {"276 bits 101 of mask 1101", [] { GadgetCliOnMsg276(0x1234, 0x5, 0xD); },
         {"layer 0x1234 0 0", "sight 0x1234 2", "layer 0x1234 2 0", "sight 0x1234 2", "layer 0x1234 3 1",
          "sight 0x1234 1"}},
        {"276 the top bit", [] { GadgetCliOnMsg276(0x1234, 0, 0x80000000); },
         {"layer 0x1234 31 1", "sight 0x1234 1"}},
    };
    for (const auto& c : cases) {
        c.send();
        EXPECT_EQ(std::exchange(g_map, {}), c.map) << c.what;
    }
    EXPECT_EQ(Logged(), 0u);

    g_mapLoaded = false;
    GadgetCliOnMsg273(0x1234, 1, 0);
    GadgetCliOnMsg274(0x1234, 2);
    GadgetCliOnMsg275(0x1234, 3);
    GadgetCliOnMsg276(0x1234, 1, 1);
    EXPECT_TRUE(g_map.empty());
    EXPECT_EQ(Logged(), 4u);
}

// What the server should not send: a sequence index past the table, a team
// token that names no team (in 279 and in the callback), a kind past the
// limit; each logged, nothing played or changed.
TEST_F(GadgetCli, HostileValuesAreLoggedAndIgnored) {
    TwoGadgets();
    Teams();
    for (uint32_t index : {9u, 255u})
        GadgetCliOnMsg273(0x1234, index, 3);
    EXPECT_TRUE(g_map.empty());
    EXPECT_EQ(Logged(), 2u);

    GadgetCliOnMsg279(11, 77);
    EXPECT_EQ(ViewCalls(), std::vector<std::string>{});
    EXPECT_EQ(Logged(), 1u);

    std::vector<uint32_t> texels(16, 0xFF604020);
    uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels.data())};
    HGrTexture texture = GrTextureCreate(level, GR_FORMAT_ARGB8888, {4, 4}, 1, GR_TEXTURE_ENABLE_MODIFICATION);
    GadgetCliTeamTextureCallback(texture, 77, 1);
    EXPECT_EQ(GrTestTexturePixels(texture), texels);
    EXPECT_EQ(Logged(), 1u);
    HandleClose(texture);

    const uint32_t block[3] = {1, 0, 100};
    GadgetCliOnMsg266(70000, block, u"Far");
    EXPECT_EQ(Logged(), 1u);
    Agent(13, QV_AGENTDEF_GADGET, 70000);
    EXPECT_EQ(AvGadgetFind(13), nullptr);
    EXPECT_EQ(Logged(), 1u);
}

// The callback tints the texture with the team's colour, as adjusting it by
// the colour's record does; with the emblem flag and a team emblem it draws
// the emblem in the team's colour instead.
TEST_F(GadgetCli, TeamTextureCallbackTintsOrDrawsTheEmblem) {
    Teams();
    auto solid = [] {
        std::vector<uint32_t> texels(16, 0xFF604020);
        uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels.data())};
        return GrTextureCreate(level, GR_FORMAT_ARGB8888, {4, 4}, 1, GR_TEXTURE_ENABLE_MODIFICATION);
    };
    const struct {
        uint32_t team;
        int flag;
        uint32_t color;
    } tints[] = {{TEAM, 1, 2}, {TEAM, 0, 2}, {EMBLEM_TEAM, 0, 3}};
    for (const auto& c : tints) {
        HGrTexture tinted = solid(), twin = solid(), plain = solid();
        GadgetCliTeamTextureCallback(tinted, c.team, c.flag);
        const ConstColorRecord* r = ConstColorGetInfo(c.color);
        GrTextureAdjust(twin, r->c[0], r->c[1], r->c[2], r->c[3], r->c[4]);
        EXPECT_EQ(GrTestTexturePixels(tinted), GrTestTexturePixels(twin)) << c.team << " " << c.flag;
        EXPECT_NE(GrTestTexturePixels(tinted), GrTestTexturePixels(plain)) << c.team << " " << c.flag;
        for (HGrTexture t : {tinted, twin, plain})
            HandleClose(t);
    }

    // The emblem on the composites' recording texture driver: drawn into
    // the texture.
    comptest::FakeGrScope fake;
    HGrTexture target = comptest::FakeMake("emblem");
    GadgetCliTeamTextureCallback(target, EMBLEM_TEAM, 1);
    const std::vector<std::string> drawn = fake.Take();
    ASSERT_FALSE(drawn.empty());
    bool tinted = false;
    for (const std::string& line : drawn)
        tinted |= line.rfind("adjust emblem ", 0) == 0;
    EXPECT_TRUE(tinted) << drawn.front();
    HandleClose(target);
    EXPECT_EQ(Logged(), 0u);
}

}  // namespace
