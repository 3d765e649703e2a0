// A game master's aids in the game view: debug keys only under their
// modifier word, the post-processing presets they step through, the free
// camera, the skill-activity lines, the chat commands and examine mode;
// and the view's overlays: the performance line and graph, the flash.
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/os/win32/exe/time.h"
#include "base/rtl/log.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grtest.h"
#include "engine/map/map.h"
#include "engine/map/props/props.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproctest.h"
#include "engine/sound/sndtest.h"
#include "net/msg/msgqueue.h"
#include "qv/comm/commcli.h"
#include "qv/comm/commtest.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmhud.h"
#include "qv/ui/game/gmhudtest.h"
#include "qv/ui/game/gmoverlay.h"
#include "qv/ui/game/gmviewtest.h"
#include "qv/agentview/avselect.h"
#include "qv/net/cli/lscli.h"

namespace gmviewdebugtest {

struct Line {
    uint32_t channel;
    std::u16string text;
};
std::vector<Line> g_lines;

int ListenProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_COMM_CHAT_LINE) {
        const auto* line = static_cast<const CommChatLine*>(msg);
        g_lines.push_back({line->channel, line->text});
    }
    return FrameDefProc(hdr, msg, out);
}

constexpr uint32_t UI_MSG_SKILL_EXECUTED = 0x10000024;
constexpr uint32_t UI_MSG_EXAMINE_TARGET = 0x10000191;
constexpr uint32_t UI_MSG_EXAMINE_TOGGLE = 0x10000192;

// The key as the frame system delivers it to the view.
int PressKey(uint32_t view, uint32_t key, uint32_t modifiers = GMVIEW_DEBUG_MODIFIERS) {
    FrameMsgKey msg{key, 0, modifiers};
    return FrameSendInternal(FrameFromId(view), FRAME_MSG_KEY_DOWN, &msg, nullptr);
}

class UiGameDebug : public GmHudFixture {
protected:
    void SetUp() override {
        GmHudFixture::SetUp();
        CommCliReset();
        GmViewDebugTestReset();
        MissionCliCtx().playerFlags |= MISSION_PLAYER_GAME_MASTER;
        MakeView(MISSION_MAP_OUTPOST);
        g_lines.clear();
        m_listener = FrameCreate(0, 0, 0, ListenProc, nullptr);
        FrameRegisterMsg(m_listener, UI_MSG_COMM_CHAT_LINE);
    }
    void TearDown() override {
        FrameDestroy(m_listener);
        GmHudFixture::TearDown();
        GmViewDebugTestReset();
        MissionCliCtx().playerFlags &= ~MISSION_PLAYER_GAME_MASTER;
        CommCliReset();
        g_lines.clear();
    }
    int Press(uint32_t key, uint32_t modifiers = GMVIEW_DEBUG_MODIFIERS) {
        return PressKey(m_view, key, modifiers);
    }
    // The last line sent to the server, empty when none was.
    static std::u16string LastSent() {
        const unsigned index = CommCliTestWriteIndex();
        const char16_t* text = CommCliTestSlot((index + COMM_RING_SLOTS - 1) % COMM_RING_SLOTS);
        return text ? text : u"";
    }
    GmViewData& View() { return *GmViewGetData(); }
    uint32_t m_listener = 0;
};

}  // namespace gmviewdebugtest

using namespace gmviewdebugtest;

// The chat-command keys send their fixed texts under modifier word 6 only;
// any other word, and a key that is none of the debug keys, is left to the
// key commands.
TEST_F(UiGameDebug, DebugKeysAnswerOnlyTheirModifierWord) {
    struct Case {
        uint32_t key, modifiers;
        bool handled;
        std::u16string sent;
    };
    const Case cases[] = {
        {41, 6, true, u"/.write"}, {90, 6, true, u"/.hotkey 1 4"}, {41, 0, false, u""},
        {90, 2, false, u""},       {41, 4, false, u""},            {90, 7, false, u""},
        {100, 6, false, u""},      {69, 6, true, u""},             {82, 6, true, u""},
    };
    for (const Case& c : cases) {
        CommCliReset();
        EXPECT_EQ(GmViewDebugKey(m_view, c.key, c.modifiers), c.handled) << c.key << " with " << c.modifiers;
        EXPECT_EQ(LastSent(), c.sent) << c.key << " with " << c.modifiers;
    }
    // Through the view's key handling as well.
    CommCliReset();
    Press(90);
    EXPECT_EQ(LastSent(), u"/.hotkey 1 4");
}

// Ten presses of 38 aim the effects at presets 0 to 8 in turn, each at
// full weight, and the tenth fades them out.
TEST_F(UiGameDebug, PresetKeyWalksThePresetsThenSwitchesOff) {
    PostProcReset();
    PostProcCheckSupport();
    auto settle = [] {
        for (int i = 0; i < 300; ++i)
            PostProcUpdate(0.1f);
    };
    for (uint32_t preset = 0; preset < GMVIEW_POSTPROC_PRESETS; ++preset) {
        Press(38);
        settle();
        const PostProcTestState state = PostProcTestGetState();
        const GmViewPostProcTargets want = GmViewPostProcPreset(preset, 1.0f);
        EXPECT_EQ(state.fadeTarget, 1.0f) << "preset " << preset;
        EXPECT_NEAR(state.motionBlur[0], want.motion[0], 1e-4f) << "preset " << preset;
        EXPECT_NEAR(state.motionBlur[1], want.motion[1], 1e-4f) << "preset " << preset;
        EXPECT_NEAR(state.distortion[0], want.distortion[0], 1e-4f) << "preset " << preset;
    }
    Press(38);
    EXPECT_EQ(PostProcTestGetState().fadeTarget, 0.0f) << "the tenth press switches the effects off";
    Press(38);
    EXPECT_EQ(PostProcTestGetState().fadeTarget, 1.0f) << "and the next starts again at preset 0";
    PostProcReset();
}

// 70 turns the free camera on and off; the keys are registered again each
// time, the debug keys among them.
TEST_F(UiGameDebug, FreeCameraKeyTogglesTheMode) {
    ASSERT_EQ(GmCamGetMode(GMCAM_MODE_FREE), 0u);
    Press(70);
    EXPECT_NE(GmCamGetMode(GMCAM_MODE_FREE), 0u);
    Press(70);
    EXPECT_EQ(GmCamGetMode(GMCAM_MODE_FREE), 0u);
}

// 76 registers the skill-activity messages: "<agent> executed <skill>" on
// channel 5, with the unknown agent's text for an agent that does not
// exist; a second 76 takes them back.
TEST_F(UiGameDebug, SkillActivityLinesFollowKey76) {
    const uint32_t activity[2] = {4321, 1};
    FrameBroadcastMsg(UI_MSG_SKILL_EXECUTED, const_cast<uint32_t*>(activity), nullptr);
    EXPECT_TRUE(g_lines.empty()) << "off until 76";
    Press(76);
    EXPECT_TRUE(View().flags & GMVIEW_FLAG_SKILL_ACTIVITY);
    FrameBroadcastMsg(UI_MSG_SKILL_EXECUTED, const_cast<uint32_t*>(activity), nullptr);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].channel, 5u);
    EXPECT_EQ(UiFixture::CodedTextId(g_lines[0].text.c_str()), 3u) << "the unknown agent's name first";
    EXPECT_NE(g_lines[0].text.find(u" executed"), std::u16string::npos);
    Press(76);
    g_lines.clear();
    FrameBroadcastMsg(UI_MSG_SKILL_EXECUTED, const_cast<uint32_t*>(activity), nullptr);
    EXPECT_TRUE(g_lines.empty());
}

// 0x10000192 toggles examine mode with its chat line on channel 10; a
// session that lost its rights loses the mode with the new player flags.
// The command carries any id whole.
TEST_F(UiGameDebug, ExamineModeAndItsCommand) {
    FrameBroadcastMsg(UI_MSG_EXAMINE_TOGGLE, nullptr, nullptr);
    EXPECT_TRUE(View().flags & GMVIEW_FLAG_EXAMINE);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].channel, 10u);
    EXPECT_NE(g_lines[0].text.find(u"Examine mode enabled."), std::u16string::npos);
    FrameBroadcastMsg(UI_MSG_EXAMINE_TOGGLE, nullptr, nullptr);
    EXPECT_FALSE(View().flags & GMVIEW_FLAG_EXAMINE);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_NE(g_lines[1].text.find(u"Examine mode disabled."), std::u16string::npos);

    FrameBroadcastMsg(UI_MSG_EXAMINE_TOGGLE, nullptr, nullptr);
    MissionCliCtx().playerFlags &= ~MISSION_PLAYER_GAME_MASTER;
    FrameBroadcastMsg(UI_MSG_MISSION_PLAYER_FLAGS, nullptr, nullptr);
    EXPECT_FALSE(View().flags & GMVIEW_FLAG_EXAMINE);
    CommCliReset();
    FrameBroadcastMsg(UI_MSG_EXAMINE_TARGET, nullptr, nullptr);
    EXPECT_EQ(LastSent(), u"") << "no command without the rights";

    GmViewSendExamine(1234567);
    EXPECT_EQ(LastSent(), u"/.examine 1234567");
    GmViewSendExamine(4294967295u);
    EXPECT_EQ(LastSent(), u"/.examine 4294967295");
}

// The quick toggle flips preference 50 on the press and back on the
// release, once each.
TEST_F(UiGameDebug, QuickToggleFlipsThePreferenceUntilReleased) {
    const uint32_t before = PrefGetFlag(50);
    Press(68);
    Press(68);
    EXPECT_EQ(PrefGetFlag(50), before ? 0u : 1u);
    EXPECT_TRUE(View().flags & GMVIEW_FLAG_QUICK_TOGGLE);
    FrameMsgKey up{68, 0, 0};
    FrameSendInternal(FrameFromId(m_view), FRAME_MSG_KEY_UP, &up, nullptr);
    EXPECT_EQ(PrefGetFlag(50), before);
    EXPECT_FALSE(View().flags & GMVIEW_FLAG_QUICK_TOGGLE);
}

// The performance overlays share one sound graph, made with the first and
// released with the last; each second every overlay gets the line of
// figures, the server's load as a percentage with two decimals.
TEST_F(UiGameDebug, PerformanceOverlaysShareTheGraphAndTheLine) {
    const std::pair<float, std::u16string> loads[] = {{0.5f, u"50.00%"}, {0, u"0.00%"}, {1, u"100.00%"},
                                                       {0.0725f, u"7.25%"}};
    for (const auto& [load, text] : loads) {
        char16_t buf[32];
        GmPerfFormatLoad(load, buf, std::size(buf));
        EXPECT_EQ(std::u16string(buf), text);
    }
    ASSERT_EQ(GmPerfGetGraph(), nullptr);
    const uint32_t first = FrameCreate(m_view, 0, 200, GmPerfProc, nullptr);
    const HGrPerfGraph graph = GmPerfGetGraph();
    EXPECT_NE(graph, nullptr);
    const uint32_t second = FrameCreate(m_view, 0, 201, GmPerfProc, nullptr);
    EXPECT_EQ(GmPerfGetGraph(), graph) << "one graph for all";
    EXPECT_EQ(GmPerfGetText(first), nullptr);

    GcSetServerLoad(0.5f);
    GmPerfUpdateText();
    for (uint32_t frame : {first, second}) {
        const char16_t* line = GmPerfGetText(frame);
        ASSERT_NE(line, nullptr);
        const std::u16string text = line;
        EXPECT_EQ(UiFixture::CodedTextId(line), 1115u);
        EXPECT_NE(text.find(u" SrvCpu"), std::u16string::npos);
        EXPECT_NE(text.find(u"50.00%"), std::u16string::npos);
    }
    GcSetServerLoad(0);
    FrameDestroy(first);
    EXPECT_EQ(GmPerfGetGraph(), graph);
    FrameDestroy(second);
    EXPECT_EQ(GmPerfGetGraph(), nullptr) << "released with the last";
}

// Each render hands the sound graph the sound engine's five figures, the
// cache's bytes in MiB; the graph is the one the overlay describes.
TEST_F(UiGameDebug, PerformanceGraphShowsTheSoundFigures) {
    const uint32_t stats[SND_TEST_STATS] = {7, 3, 5, 3u << 20 | 1u << 19, 2};
    SndTestSetStats(stats);
    const uint32_t perf = FrameCreate(m_view, 0, 200, GmPerfProc, nullptr);
    GrFakeClearRecord();
    FrameMsgRender render{0.1f};
    FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
    SndTestSetStats(nullptr);
    GrTestFlush(m_device);
    const std::vector<GrFakeCommand> sent = GrFakeCommands(GrTestDeviceId(m_device), DDI_CMD_PERF_GRAPH);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].bytes.size(), sizeof(DdiCmdPerfGraph));
    DdiCmdPerfGraph cmd;
    std::memcpy(&cmd, sent[0].bytes.data(), sizeof cmd);
    const float want[5] = {7, 3, 5, 3.5f, 2};
    for (unsigned i = 0; i < 5; ++i) {
        float value;
        std::memcpy(&value, &cmd.values[i], sizeof value);
        EXPECT_EQ(value, want[i]) << "series " << i;
    }

    const char16_t* title = nullptr;
    uint32_t series = 0, toggles = 0, toggleState = 0;
    const char16_t* const* names = nullptr;
    const char16_t* const* toggleNames = nullptr;
    const uint32_t* colors = nullptr;
    float range[2] = {};
    GrDdiGetCallbacks()->perfGraphGetInfo(cmd.graphId, &title, &series, &names, &colors, range, &toggles,
                                          &toggleNames, &toggleState);
    ASSERT_EQ(series, 5u);
    EXPECT_EQ(std::u16string(title), u"Sounds");
    const std::u16string wantNames[5] = {u"Sounds", u"Streams", u"Scripts", u"Memory", u"Cache Misses"};
    const uint32_t wantColors[5] = {0xFF00FF00, 0xFFFFFF40, 0xFF8080FF, 0xFFFF0000, 0xFFFF00FF};
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(names[i], wantNames[i]);
        EXPECT_EQ(colors[i], wantColors[i]) << "series " << i;
    }
    EXPECT_EQ(range[0], 0.0f);
    EXPECT_EQ(range[1], 100.0f);
    FrameDestroy(perf);
}

namespace gmviewdebugtest {
std::atomic<uint32_t> g_ms{0};  // the clock under the network's rates
}  // namespace gmviewdebugtest

// Each second's line carries the last frame's triangles, the frames of the
// last second and the larger of the two traffic rates, whichever way the
// bytes go.
TEST_F(UiGameDebug, PerformanceLineCarriesTheFigures) {
    // The renderer's clock stands still and the network's moves only as the
    // test moves it; both go back at the end.
    struct Clocks {
        ~Clocks() {
            ExeTimeSetTickProc(nullptr);
            MsgPerfReset();
            GrTestSetClock(nullptr);
            GrPerfTestReset();
        }
    } clocks;
    GrTestSetClock([] { return uint64_t(1000000000); });
    ExeTimeSetTickProc([] { return g_ms.load(); });
    const uint32_t perf = FrameCreate(m_view, 0, 200, GmPerfProc, nullptr);
    GrPerfTestReset();
    for (uint32_t frame = 1; frame <= 7; ++frame) {
        GrPerfTestAddCounter(GR_COUNTER_TRIANGLES, 1000 * frame);
        GrDeviceEndFrame(m_device);
    }
    struct Case {
        uint32_t received, sent;  // bytes over 1024 ms
        uint32_t rate;
    };
    const Case cases[] = {{2048, 1024, 2000}, {512, 3072, 3000}};
    for (const Case& c : cases) {
        MsgPerfReset();
        g_ms = 1u << 20;  // the start of a period
        MsgPerfAdd(0, 0);
        MsgPerfAdd(1, 0);
        g_ms += 1024;
        MsgPerfAdd(0, c.received);
        MsgPerfAdd(1, c.sent);
        GmPerfUpdateText();
        const char16_t* line = GmPerfGetText(perf);
        ASSERT_NE(line, nullptr);
        const std::u16string figures =
            TextBuildCoded(1115, {{TEXT_PARAM_NUM1, 7000}, {TEXT_PARAM_NUM1 + 1, 7}, {TEXT_PARAM_NUM1 + 2, c.rate}});
        EXPECT_EQ(std::u16string(line).substr(0, figures.size()), figures) << c.received << " in, " << c.sent << " out";
    }
    FrameDestroy(perf);
}

// The flash holds a material of its colour while it lives; the mouse goes
// through it.
TEST_F(UiGameDebug, TheFlashHoldsItsMaterialWhileItLives) {
    uint32_t color[2] = {0xFF102030, 0};
    FrameBroadcastMsg(0x1000001f, color, nullptr);
    const uint32_t flash = Child(9);
    ASSERT_NE(flash, 0u);
    EXPECT_NE(GmOverlayGetMaterial(flash), nullptr);
    EXPECT_EQ(FrameGetMouseFlags(flash) & FRAME_MOUSE_ALL, 0u);
    FrameDestroy(flash);
    EXPECT_EQ(GmOverlayGetMaterial(flash), nullptr);
}

// The monitor, made by the first row message the view is sent, keeps one
// row per agent, made by the first row message and updated by the next; it shows with its rows and hides when the last one
// goes. A text that is no coded string leaves its column as it was.
TEST_F(UiGameDebug, AnimationMonitorKeepsARowPerAgent) {
    const char16_t* name = TextBuildCodedId(100298);
    std::u16string sequence = TextBuildCodedId(1735);
    const GmAnimMonitorRow seven{7, name, sequence.c_str(), sequence.c_str()};
    FrameSendMsg(m_view, UI_MSG_ANIM_MONITOR_ROW, const_cast<GmAnimMonitorRow*>(&seven), nullptr);
    const uint32_t monitor = FrameGetChildByName(m_view, u"AnimMonitor");
    ASSERT_NE(monitor, 0u);
    EXPECT_TRUE(FrameIsShown(monitor));
    const char16_t broken[] = {0x0101, 0x0005, 0};  // an open parameter, no end
    const GmAnimMonitorRow nine{9, broken, sequence.c_str(), sequence.c_str()};
    FrameSendMsg(m_view, UI_MSG_ANIM_MONITOR_ROW, const_cast<GmAnimMonitorRow*>(&nine), nullptr);
    FrameSendMsg(m_view, UI_MSG_ANIM_MONITOR_ROW, const_cast<GmAnimMonitorRow*>(&seven), nullptr);
    EXPECT_EQ(GmAnimMonitorGetAgents(monitor), (std::vector<uint32_t>{7, 9}));

    uint32_t agent = 7;
    FrameSendMsg(FrameGetChildByName(m_view, u"AnimMonitor"), UI_MSG_ANIM_MONITOR_REMOVE, &agent, nullptr);
    EXPECT_EQ(GmAnimMonitorGetAgents(monitor), (std::vector<uint32_t>{9}));
    EXPECT_TRUE(FrameIsShown(monitor));
    agent = 9;
    FrameSendMsg(FrameGetChildByName(m_view, u"AnimMonitor"), UI_MSG_ANIM_MONITOR_REMOVE, &agent, nullptr);
    EXPECT_TRUE(GmAnimMonitorGetAgents(monitor).empty());
    EXPECT_FALSE(FrameIsShown(monitor)) << "hidden when empty";

    FrameSendMsg(m_view, UI_MSG_ANIM_MONITOR_ROW, const_cast<GmAnimMonitorRow*>(&seven), nullptr);
    FrameSendInternal(FrameFromId(monitor), FRAME_MSG_CLOSE_QUERY, nullptr, nullptr);
    EXPECT_FALSE(FrameIsShown(monitor)) << "a close hides it";
    EXPECT_EQ(FrameGetChildByName(m_view, u"AnimMonitor"), monitor) << "and keeps it";
    EXPECT_EQ(GmAnimMonitorGetAgents(monitor), (std::vector<uint32_t>{7}));
}

// The toggles flip their module's state and flip it back on the second
// press; the developer dialogs come and go with their keys.
TEST_F(UiGameDebug, TogglesFlipAndFlipBack) {
    struct Toggle {
        uint32_t key;
        bool (*state)();
    };
    const Toggle toggles[] = {
        {35, [] { return ModelIsDebug(); }},
        {40, [] { return GrGetDebugValue(); }},
        {86, [] { return MapGetPref(MAP_PREF_VIS_DEBUG) == 1; }},
        {36, [] { return FrameGetChild(GmViewGetData()->frameId, 16) != 0; }},
        {37, [] { return FrameGetChildByName(GmViewGetData()->frameId, u"DevText") != 0; }},
    };
    for (const Toggle& t : toggles) {
        const bool before = t.state();
        EXPECT_EQ(Press(t.key), 1) << t.key;
        EXPECT_NE(t.state(), before) << t.key;
        Press(t.key);
        EXPECT_EQ(t.state(), before) << t.key;
    }
    // Without a map's points the steps do nothing.
    EXPECT_EQ(Press(26), 1);
    EXPECT_EQ(Press(27), 1);
}

// Without a prop under the pointer the picker says so in the log.
TEST_F(UiGameDebug, PropPickWithoutAPropLogsTheMiss) {
    LogQueueNode* log = LogQueueOpen(0);
    EXPECT_EQ(Press(42), 1);
    const auto lines = TestLogRead(log);
    LogQueueClose(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 0);
    EXPECT_EQ(lines[0].second, u"No prop intersection found");
}

namespace gmviewdebugtest {

// The view over the test world with a game master's character and a
// second player's beside it.
class UiGameDebugWorld : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        CommCliReset();
        MissionCliCtx().playerFlags |= MISSION_PLAYER_GAME_MASTER;
        GmViewTestLoadWorld();
        ASSERT_FALSE(HasFatalFailure());
        GmViewTestAddCharacter(OWN, 1, 2000, 2500);
        GmViewTestAddCharacter(OTHER, 2, 2100, 2500);
        m_view = GmViewTestCreateView(OWN, 2000, 2500);
    }
    void TearDown() override {
        GmViewTestUnloadWorld(m_view);
        ModelTestReset();  // the model files the world's props and characters loaded
        MissionCliCtx().playerFlags &= ~MISSION_PLAYER_GAME_MASTER;
        CommCliReset();
        UiFixture::TearDown();
    }
    static constexpr uint32_t OWN = 5, OTHER = 6;
    uint32_t m_view = 0;
};

}  // namespace gmviewdebugtest

// In examine mode every selection of an agent asks the server about the
// target; out of it, a selection asks nothing, and 0x10000191 asks once.
TEST_F(UiGameDebugWorld, ExamineModeAsksAboutEachSelection) {
    auto sent = [] {
        const unsigned index = CommCliTestWriteIndex();
        const char16_t* text = CommCliTestSlot((index + COMM_RING_SLOTS - 1) % COMM_RING_SLOTS);
        return std::u16string(text ? text : u"");
    };
    AvSelectSet(OTHER, 0);
    EXPECT_EQ(sent(), u"") << "not in examine mode";
    FrameBroadcastMsg(UI_MSG_EXAMINE_TARGET, nullptr, nullptr);
    EXPECT_EQ(sent(), u"/.examine 6");
    CommCliReset();
    AvSelectSet(0, 0);
    FrameBroadcastMsg(UI_MSG_EXAMINE_TOGGLE, nullptr, nullptr);
    AvSelectSet(OTHER, 0);
    EXPECT_EQ(sent(), u"/.examine 6");
    CommCliReset();
    AvSelectSet(0, 0);
    EXPECT_EQ(sent(), u"") << "no agent, no question";
}

namespace gmviewdebugtest {

// The world with the data set's crate at hand under two names: its archive
// file (a pseudo path) and a copy on disk. Each case puts one crate in the
// map's props.
class UiGameDebugProps : public UiGameDebugWorld {
protected:
    static constexpr uint32_t CRATE_FILE = 0x4000101;
    void SetUp() override {
        ASSERT_TRUE(m_archive.Open());  // before the interface's context
        UiGameDebugWorld::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const std::string crate = TestRunReference("tools/dataset/models.py", "crate expanded");
        m_archiveName = MdlTestPutArchive(CRATE_FILE, crate);
        TestWriteFile(m_dir.File("crate.mdl"), crate);
        m_diskName = TestWide(m_dir.File("crate.mdl"));
    }
    static void PlaceCrate(const std::u16string& file, float x, float y) {
        CMap* map = MapCurrentGet();
        PropsDestroy(map->props);
        map->props = PropsCreate(map->params.rect);
        PropsAddProp(map->props,
                     PropPlacement{file.c_str(), {x, y, 0}, {0, 1, 0}, {0, 0, -1.0f}, 1.0f, 0, 0, nullptr});
    }
    // The ground at z within radius of (x, y) (none for 0), flat at 0
    // elsewhere.
    static void Ground(float x, float y, float radius, float z) {
        CTerrain* t = MapCurrentGet()->terrain;
        for (uint32_t j = 0; j <= t->dims.y; ++j)
            for (uint32_t i = 0; i <= t->dims.x; ++i) {
                const float dx = t->mapRect.x0 + 96.0f * float(i) - x, dy = t->mapRect.y1 - 96.0f * float(j) - y;
                t->mapMgr.m_heights.At(i, j) = radius > 0 && dx * dx + dy * dy <= radius * radius ? z : 0;
            }
        TrnMapComputeAllHeightRanges(&t->mapMgr);
    }
    // The ray through a device point, as the view's camera sees it.
    static void Ray(float x, float y, CVector3* start, CVector3* direction) {
        const GmViewSnapshot& s = GmViewGetData()->snapshot;
        GrTransformPush(GR_TRANSFORM_PROJECTION);
        GrTransformPush(GR_TRANSFORM_VIEW);
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, s.fov, 48000.0f, EGrPerspectiveType(2));
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, s.position, s.target, CVector3{0, 0, -1.0f});
        CVector3 end;
        GrTransformScreenToWorld(start, x, y, 0);
        GrTransformScreenToWorld(&end, x, y, 1);
        MathVec3Normalize(direction, end - *start);
        GrTransformPop(GR_TRANSFORM_VIEW, 1);
        GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    }
    int Press(uint32_t key) { return PressKey(m_view, key); }
    TestArchive m_archive;
    TestTempDir m_dir;
    std::u16string m_archiveName, m_diskName;
};

}  // namespace gmviewdebugtest

// The picker follows the ray under the stored pointer to the first prop it
// meets: an archive file is named by its id, a file on disk by its path;
// a crate beside the ray, or one that a hill between it and the eye hides,
// is no hit.
TEST_F(UiGameDebugProps, PropPickNamesTheFileOfThePropUnderThePointer) {
    for (int i = 0; i < 10; ++i)
        GmViewTestDraw(0.05f);  // the camera settles behind the character
    const float pointer[2] = {0.2f, 0.05f};
    GmViewGetData()->pointer[0] = pointer[0];
    GmViewGetData()->pointer[1] = pointer[1];
    const GmViewSnapshot camera = GmViewGetData()->snapshot;
    CVector3 start, direction;
    Ray(pointer[0], pointer[1], &start, &direction);
    ASSERT_GT(direction.z, 0.0f) << "the ray goes down to the ground";
    // Where the ray passes 40 units over the ground, halfway up a crate,
    // and halfway there.
    const float reach = (-40 - start.z) / direction.z;
    ASSERT_GT(reach, 500.0f) << "room for a hill between the eye and the crate";
    const CVector3 crate = start + direction * reach, half = start + direction * (reach / 2);
    struct Case {
        const char* what;
        const std::u16string& file;
        float aside;  // the crate's offset across the ray
        bool hill;    // a hill over the ray halfway to the crate
        std::u16string line;
    };
    const Case cases[] = {
        {"an archive file", m_archiveName, 0, false, u"Intersection with prop file 0x4000101 found"},
        {"a file on disk", m_diskName, 0, false, u"Intersection with prop file \"" + m_diskName + u"\" found"},
        {"a crate beside the ray", m_archiveName, 300, false, u"No prop intersection found"},
        {"a hill before the crate", m_archiveName, 0, true, u"No prop intersection found"},
    };
    for (const Case& c : cases) {
        PlaceCrate(c.file, crate.x + c.aside, crate.y);
        Ground(half.x, half.y, c.hill ? 150.0f : 0.0f, half.z - 100);
        // The crate's model is built and fades in, drawn without waiting for
        // its texture (which the archive does not hold).
        ModelSetPlainRender(1);
        for (int i = 0; i < 3; ++i)
            GmViewTestDraw(0.05f);
        ModelSetPlainRender(0);
        GmViewGetData()->snapshot = camera;  // the camera of the ray, wherever the hill pushed it
        LogQueueNode* log = LogQueueOpen(0);
        EXPECT_EQ(Press(42), 1);
        std::vector<std::pair<int, std::u16string>> lines;
        for (const auto& line : TestLogRead(log))
            if (line.second.find(u"prop ") != std::u16string::npos)
                lines.push_back(line);
        LogQueueClose(log);
        EXPECT_EQ(lines, (std::vector<std::pair<int, std::u16string>>{{0, c.line}})) << c.what;
    }
}
