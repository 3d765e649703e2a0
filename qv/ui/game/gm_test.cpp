// The game view walks the controlled character: the movement keys of the
// default key map give direction orders relative to the camera's facing,
// letting go stops it, and the camera follows it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "base/os/win32/exe/input.h"
#include "base/rtl/time.h"
#include "base/rtl/log.h"
#include "engine/gr/grtransform.h"
#include "engine/agent/agenttest.h"
#include "engine/controls/ctl.h"
#include "engine/event/event.h"
#include "engine/frame/framepriv.h"
#include "engine/map/map.h"
#include "engine/text/text.h"
#include "engine/map/mapint.h"
#include "engine/map/mapoverlay.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/map/mapstate.h"
#include "engine/map/path/pathtest.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avshadow.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/char/charobj.h"
#include "qv/const/constkey.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"
#include "qv/ui/game/agenttext/agenttextint.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/gmviewtest.h"
#include "qv/ui/game/gmwalk.h"
#include "qv/ui/game/gmcamtest.h"
#include "qv/ui/uidnstat.h"
#include "qv/ui/game/gmcamint.h"
#include "qv/ui/game/gmlabel.h"
#include "qv/ui/game/gmletterbox.h"
#include "qv/ui/game/gmnpcline.h"
#include "qv/ui/game/gmwalkint.h"
#include "qv/ui/uiframequeue.h"
#include "qv/const/constmissiontest.h"
#include "qv/char/charnotice.h"
#include "qv/char/charbuff.h"
#include "qv/agentview/avselect.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/cinematic/cinematiccli.h"
#include "qv/pref/pref.h"
#include "engine/services/postproc/postproctest.h"
#include "qv/ui/uiroot.h"
#include "qv/ui/uitest.h"

namespace {

constexpr uint32_t GM_TEST_AGENT = 5;

int g_uiReady;
int UiGameViewReadyProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_UI_READY)
        ++g_uiReady;
    return FrameDefProc(hdr, msg, out);
}
constexpr float GM_TEST_X = 2000, GM_TEST_Y = 2500;

class UiGameView : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        GmViewTestLoadWorld();
        ASSERT_FALSE(HasFatalFailure());
        // The player's agent, controlled, facing +y: the game camera
        // stands behind it, looking along +y.
        GmViewTestAddCharacter(GM_TEST_AGENT, 1, GM_TEST_X, GM_TEST_Y);
        m_view = GmViewTestCreateView(GM_TEST_AGENT, GM_TEST_X, GM_TEST_Y);
    }
    void TearDown() override {
        GmViewTestUnloadWorld(m_view);
        UiFixture::TearDown();
    }
    static void Key(uint32_t eventId, uint32_t key) {
        uint32_t handled = 0;
        EventDataKey data{key, 0, 0};
        EventHdr hdr{0, eventId, sizeof data, &handled, nullptr};
        (eventId == EVENT_KEY_DOWN ? FrameKeyOnKeyDown : FrameKeyOnKeyUp)(&hdr, &data);
    }
    static void Mouse(uint32_t eventId, float x, float y) {
        uint32_t handled = 0;
        EventDataMouse data{0, 0, x, y, eventId == EVENT_BUTTON_DOWN ? 1u : 0u, 0};
        EventHdr hdr{0, eventId, sizeof data, &handled, nullptr};
        (eventId == EVENT_BUTTON_DOWN ? FrameMouseOnButtonDown : FrameMouseOnButtonUp)(&hdr, &data);
    }
    // A frame and the server's time message for it: the agents' clock
    // runs ahead of the server's only so far.
    static void Frame(float seconds) {
        Step(seconds);
        uint8_t record[8];
        ByteStoreLe32(record, 31);
        ByteStoreLe32(record + 4, uint32_t(std::lround(seconds * 1000)));
        AgentMsgTime(record, nullptr);
    }
    // A tick (the movement input) and the frame drawn.
    static void Step(float seconds) {
        FrameMsgTick tick{seconds, seconds};
        FrameBroadcastInternal(FRAME_MSG_TICK, &tick, nullptr);
        Draw(seconds);
    }
    // A frame's update, render and scene draw, as the render event sends them.
    static void Draw(float seconds) {
        GmViewTestDraw(seconds);
    }
    static CVector2 Velocity() {
        CVector2 v;
        AgentGetVelocity(&v, GM_TEST_AGENT);
        return v;
    }
    static AgentPoint Point() {
        AgentPoint p;
        AgentGetPoint(&p, GM_TEST_AGENT);
        return p;
    }

    uint32_t m_view = 0;
};

TEST_F(UiGameView, MovementKeysWalkRelativeToTheCameraAndLettingGoStops) {
    const float d = 1 / std::sqrt(5.0f);
    const uint32_t W = OS_KEY_A + ('W' - 'A'), S = OS_KEY_A + ('S' - 'A');
    const uint32_t Q = OS_KEY_A + ('Q' - 'A'), E = OS_KEY_A + ('E' - 'A');
    struct Case {
        std::vector<uint32_t> keys;
        float x, y;  // the expected ground direction; the camera faces +y
    } cases[] = {
        {{OS_KEY_UP}, 0, 1},
        {{W}, 0, 1},
        {{OS_KEY_DOWN}, 0, -1},
        {{S}, 0, -1},
        {{E}, 1, 0},  // screen right: up (-z) x forward
        {{Q}, -1, 0},
        {{W, E}, d, 2 * d},  // forward leans two to one
        {{S, Q}, -1 / std::sqrt(2.0f), -1 / std::sqrt(2.0f)},  // backward halfway
        {{OS_KEY_LEFT}, 0, 0},  // turning in place does not walk
    };
    for (const Case& c : cases) {
        for (uint32_t key : c.keys)
            Key(EVENT_KEY_DOWN, key);
        Step(0.05f);
        Step(0.05f);
        const CVector2 v = Velocity();
        const float speed = std::hypot(v.x, v.y);
        if (c.x == 0 && c.y == 0) {
            EXPECT_EQ(speed, 0.0f) << c.keys.size();
        } else {
            ASSERT_GT(speed, 0.0f) << c.x << " " << c.y;
            EXPECT_NEAR(v.x / speed, c.x, 5e-3f) << c.x << " " << c.y;
            EXPECT_NEAR(v.y / speed, c.y, 5e-3f) << c.x << " " << c.y;
        }
        for (uint32_t key : c.keys)
            Key(EVENT_KEY_UP, key);
        Step(0.05f);
        EXPECT_EQ(Velocity().x, 0.0f) << "letting go stops";
        EXPECT_EQ(Velocity().y, 0.0f);
        // Back to looking along +y for the next case.
        CharCliSetHeading(0, 1);
    }
}

// The side arrows turn the character: in place at 120 degrees a second,
// and the walking camera swings round behind it as it walks on.
TEST_F(UiGameView, SideArrowsTurnAndTheCameraSwingsBehind) {
    Step(0.1f);
    Key(EVENT_KEY_DOWN, OS_KEY_LEFT);
    for (int i = 0; i < 15; ++i)
        Step(0.05f);  // three quarters of a second: 90 degrees
    Key(EVENT_KEY_UP, OS_KEY_LEFT);
    float x, y;
    CharCliGetHeading(&x, &y);
    EXPECT_NEAR(std::atan2(y, x), 3.1415927f, 0.12f) << "a quarter turn left of +y: -x";
    Key(EVENT_KEY_DOWN, OS_KEY_UP);
    for (int i = 0; i < 20; ++i)
        Step(0.05f);
    const CVector2 v = Velocity();
    EXPECT_LT(v.x, 0.0f) << "walking along -x";
    float eye[3], target[3];
    GmViewGetCamera(eye, target);
    EXPECT_NEAR(std::atan2(target[1] - eye[1], target[0] - eye[0]), std::atan2(y, x), 0.05f)
        << "the camera looks along the heading";
    Key(EVENT_KEY_UP, OS_KEY_UP);
    Step(0.05f);
}

// The game camera stands 400 units behind the character and follows it as
// it walks, keeping its facing while the character walks straight on;
// walking by keys, with nothing selected and the zoom never touched, it
// drifts in 5 units a second. The wheel brings it a step (93.75 units)
// closer, and the drift ends.
TEST_F(UiGameView, TheCameraFollowsTheCharacterAndTheWheelZooms) {
    Key(EVENT_KEY_DOWN, OS_KEY_UP);
    for (int i = 0; i < 10; ++i)
        Step(0.1f);
    Key(EVENT_KEY_UP, OS_KEY_UP);
    for (int i = 0; i < 20; ++i)
        Step(0.1f);  // the camera eases in behind
    const AgentPoint p = Point();
    EXPECT_GT(p.y, GM_TEST_Y + 100);
    float eye[3], target[3];
    GmViewGetCamera(eye, target);
    EXPECT_NEAR(target[0], p.x, 0.01f);
    EXPECT_NEAR(target[1], p.y, 0.01f);
    EXPECT_NEAR(eye[1] - target[1], -395 * std::cos(0.224f), 0.05f) << "behind, a second's drift in";
    EXPECT_NEAR(eye[0], target[0], 1e-2f) << "along the character's facing";
    uint32_t handled = 0;
    EventDataMouse wheel{120, 0, 0.5f, 0.5f, 0, 0};
    EventHdr hdr{0, EVENT_WHEEL, sizeof wheel, &handled, nullptr};
    FrameMouseOnWheel(&hdr, &wheel);
    Key(EVENT_KEY_DOWN, OS_KEY_UP);
    for (int i = 0; i < 10; ++i)
        Step(0.1f);
    Key(EVENT_KEY_UP, OS_KEY_UP);
    for (int i = 0; i < 20; ++i)
        Step(0.1f);
    GmViewGetCamera(eye, target);
    EXPECT_NEAR(std::hypot(eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]), 395 - 93.75f, 0.05f);
}

// A drag with the right button turns the camera and the character with
// it, 0.08 degrees a pixel.
TEST_F(UiGameView, ARightDragTurnsTheCameraAndTheCharacter) {
    Draw(1);
    // The motion the frame system reports while the button is held.
    FrameMsgMouse drag{5, 0, -1125, 0, 1, 4, 0};  // a quarter turn
    FrameSendInternal(FrameFromId(m_view), FRAME_MSG_MOUSE_DELTA, &drag, nullptr);
    for (int i = 0; i < 10; ++i)
        Draw(0.1f);
    float eye[3], target[3];
    GmViewGetCamera(eye, target);
    // It looked along +y; a quarter turn left looks along -x.
    EXPECT_LT(target[0] - eye[0], -300.0f);
    EXPECT_NEAR(target[1] - eye[1], 0, 2.0f);
    float x, y;
    CharCliGetHeading(&x, &y);
    EXPECT_NEAR(x, -1, 1e-3f);
    EXPECT_NEAR(y, 0, 1e-3f);
}

// The character's shadow is a ground overlay that the character view
// places as it renders: the frame draws it from where the character
// stands in that same frame, so the map never draws a shadow still
// waiting to be moved after it (it would trail its character a frame).
TEST_F(UiGameView, TheShadowIsDrawnWhereTheCharacterStandsInTheSameFrame) {
    // The archive belongs to the program's default context.
    MdlTestArchive archive;
    PropContextSet(m_previous);
    ASSERT_TRUE(archive.Open());
    // A caster of cylinders {radius 20, height 60}, one triangle drawn.
    const std::u16string file = MdlTestPutArchive(0x5311, MdlTestGenerate(R"({
        "skeleton": {"cylinders": [[0, 20.0, 60.0, 0.0], [1, 20.0, 60.0, 0.0]],
                     "sequences": [{"id": 1, "start": 0, "end": 1000}], "boneWord": 1,
                     "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 0}]},
        "geometry": {"geosets": [{"material": 0, "indices": [[0, 1, 2]], "vertexFlags": 7, "groups": [1],
            "transforms": [0], "vertices": [{"p": [-20.0, 0.0, 0.0], "g": 0}, {"p": [20.0, 0.0, 0.0], "g": 0},
                                            {"p": [0.0, 0.0, -60.0], "g": 0}]}]}})"));
    PropContextSet(m_context);
    CAvChar* view = AvCharFind(GM_TEST_AGENT);
    ASSERT_NE(view, nullptr);
    HModel model = ModelCreate(file.c_str(), view->GetPosition(), 0, nullptr);
    view->SetModel(model);
    HandleClose(model);
    Draw(0.05f);
    Draw(0.05f);  // the first frame drawn makes the shadow
    ASSERT_NE(view->m_shadow, nullptr);
    AvShadowInfo shadow;
    AvShadowGetInfo(view->m_shadow, &shadow);
    ASSERT_NE(shadow.overlay, nullptr);
    const uint32_t strafeLeft = OS_KEY_A + ('Q' - 'A');
    Key(EVENT_KEY_DOWN, strafeLeft);
    const AgentPoint start = Point();
    for (int i = 0; i < 6; ++i) {
        Step(0.05f);
        MapOverlayTestInfo drawn;
        MapOverlayTestGetInfo(shadow.overlay, &drawn);
        EXPECT_FALSE(drawn.flags & MAP_OVERLAY_OUT_OF_DATE) << "frame " << i;
    }
    EXPECT_LT(Point().x, start.x - 10) << "the character walked left";
    Key(EVENT_KEY_UP, strafeLeft);
    ManagerTestReset();  // the views let their models go before the archive closes
    PropContextSet(m_previous);
    archive.Close();
    PropContextSet(m_context);
}

// A left click walks the character to the ground under the mouse: the
// middle of the screen below the horizon lies straight ahead along the
// camera's facing (+y), the right half to the right (+x); the sky above
// the horizon gives no order.
TEST_F(UiGameView, AClickOnTheGroundWalksTheCharacterThere) {
    struct Case {
        float x, y;  // a share of the screen from its bottom-left corner
        int side;    // -1 left, 0 straight ahead, 1 right; 2 no move
    } cases[] = {{0.5f, 0.95f, 2}, {0.5f, 0.45f, 0}, {0.75f, 0.45f, 1}, {0.25f, 0.45f, -1}};
    // Preference 23 (a click walks) as its default has it.
    GmViewGetData()->flags &= ~GMVIEW_FLAG_NO_GROUND_WALK;
    for (const Case& c : cases) {
        Draw(0.05f);
        const AgentPoint from = Point();
        Mouse(EVENT_BUTTON_DOWN, c.x, c.y);
        Mouse(EVENT_BUTTON_UP, c.x, c.y);
        Step(0.05f);
        const CVector2 v = Velocity();
        if (c.side == 2) {
            EXPECT_EQ(v.x, 0.0f) << "the sky";
            EXPECT_EQ(v.y, 0.0f);
            continue;
        }
        ASSERT_TRUE(v.x != 0 || v.y != 0) << c.x << " " << c.y;
        for (int i = 0; i < 60 && (Velocity().x != 0 || Velocity().y != 0); ++i)
            Frame(0.1f);
        ASSERT_EQ(Velocity().x, 0.0f) << "it arrived";
        const AgentPoint at = Point();
        EXPECT_GT(at.y - from.y, 50.0f) << c.x << ": ahead";
        if (c.side == 0)
            EXPECT_NEAR(at.x, from.x, 1.0f);
        else
            EXPECT_GT((at.x - from.x) * float(c.side), 20.0f) << c.x;
    }
}

// Once the agents are reported ready the UI root leaves the frame's upkeep
// to the view: without it the texts' buffers would pile up and nothing the
// client sends would leave the send queue.
TEST_F(UiGameView, TheViewTakesOverTheFramesUpkeep) {
    // What the view's children built while they were made goes first.
    TextReleaseBuffers();
    CArray<char16_t>* before = TextContextGetBuffer();
    FrameMsgUpdate update{0.016f, 0.016f, nullptr};
    FrameBroadcastInternal(FRAME_MSG_UPDATE, &update, nullptr);
    // A released buffer is free to be taken again (after the others free
    // before it).
    bool released = false;
    for (unsigned i = 0; i <= TEXT_FREE_BUFFERS_MAX && !released; ++i)
        released = TextContextGetBuffer() == before;
    EXPECT_TRUE(released) << "the buffers were released";
    // The view's end gives the upkeep back to the root.
    const uint32_t listener = FrameCreate(0, 0, 0, UiGameViewReadyProc, nullptr);
    FrameRegisterMsg(listener, UI_MSG_UI_READY);
    g_uiReady = 0;
    FrameDestroy(m_view);
    m_view = 0;
    EXPECT_EQ(g_uiReady, 1);
    FrameDestroy(listener);
}

// The scene calls of a frame, recorded in their order; the map's main pass
// answers as the case sets it.
std::vector<std::string> g_sceneCalls;
int g_mapClear;
uint32_t g_postClear, g_postColor;
void RecAdvance(float) {
    g_sceneCalls.push_back("advance");
}
void RecMapUpdate(float, const CVector3&, const CVector3&, const CVector3& up, CVector3* dir) {
    g_sceneCalls.push_back(up.z == -1 ? "mapUpdate" : "mapUpdate up?");
    *dir = {0, 1, 0};
}
void RecModelCamera(const CVector3&, const CVector3&) {
    g_sceneCalls.push_back("modelCamera");
}
void RecLightZone(unsigned zone) {
    g_sceneCalls.push_back("zone" + std::to_string(zone));
}
void RecAvRender(float, CArray<HGrModel>*, unsigned* first, unsigned* count) {
    g_sceneCalls.push_back("avRender");
    *first = *count = 0;
}
void RecPush() {
    g_sceneCalls.push_back("push");
}
void RecPop() {
    g_sceneCalls.push_back("pop");
}
void RecReflection(float, unsigned, const HHandle*) {
    g_sceneCalls.push_back("reflection");
}
void RecMapRender(const MapRenderParams& params) {
    g_sceneCalls.push_back("mapRender");
    *params.clear = g_mapClear;
    *params.clearColor = g_mapClear ? 0xFF102030 : 0;
}
void RecFlush() {
    g_sceneCalls.push_back("flush");
}
void RecPostProc(const CArray<HGrModel>*, const CArray<HGrModel>*, int clear, uint32_t color) {
    g_sceneCalls.push_back("postProc");
    g_postClear = uint32_t(clear);
    g_postColor = color;
}
constexpr GmViewSceneOps REC_OPS{RecAdvance, RecMapUpdate, RecModelCamera, RecLightZone,
                                 RecAvRender, RecPush,      RecPop,         RecReflection,
                                 RecMapRender, RecFlush,    RecPostProc};

// The render message collects the scene in the map's order (camera, the
// agents inside the light collection, the reflection inside its own model
// view, the main pass, the flush) and the scene draw hands it to
// post-processing; the main pass's answer decides the clear flag, and a
// view entered with the HUD hidden draws nothing until the cinematic.
TEST_F(UiGameView, TheFrameRunsTheSceneInTheMapsOrder) {
    GmViewSetSceneOps(&REC_OPS);
    const std::vector<std::string> order = {"advance", "mapUpdate",  "modelCamera", "zone1",    "avRender",
                                            "zone0",   "push",       "reflection",  "pop",      "mapRender",
                                            "flush",   "postProc"};
    struct Case {
        int mapClear;
        uint32_t viewFlags;
        bool drawn;
        uint32_t color;
    } cases[] = {{1, 0, true, 0xFF102030},
                 {0, 0, true, GMVIEW_SKYLESS_CLEAR},
                 {1, GMVIEW_FLAG_HUD_HIDDEN, false, 0},
                 {1, GMVIEW_FLAG_WORLD_MAP, false, 0}};
    for (const Case& c : cases) {
        g_mapClear = c.mapClear;
        GmViewGetData()->flags = (GmViewGetData()->flags & ~(GMVIEW_FLAG_HUD_HIDDEN | GMVIEW_FLAG_WORLD_MAP)) | c.viewFlags;
        g_sceneCalls.clear();
        g_postColor = 0;
        Step(0.05f);
        std::vector<std::string> expected = order;
        if (!c.drawn)
            expected.pop_back();
        EXPECT_EQ(g_sceneCalls, expected) << c.mapClear << " " << c.viewFlags;
        EXPECT_EQ((GmViewGetData()->flags & GMVIEW_FLAG_CLEAR) != 0, c.mapClear != 0);
        if (c.drawn) {
            EXPECT_EQ(g_postClear, 1u);
            EXPECT_EQ(g_postColor, c.color);
        }
    }
    // The world map open at full size hides the world unless its own hide
    // byte is set.
    GmViewGetData()->flags = GMVIEW_FLAG_WORLD_MAP;
    GmViewGetData()->hide[CONTROL_WORLD_MAP] = 1;
    g_sceneCalls.clear();
    Draw(0.05f);
    EXPECT_EQ(g_sceneCalls.back(), "postProc");
    GmViewSetSceneOps(nullptr);
}

// The view's creation for a player and an observer, entered with the HUD
// shown or hidden (connect bit 0).
TEST_F(UiGameView, CreationSetsTheStateForPlayerAndObserver) {
    FrameDestroy(m_view);
    m_view = 0;
    struct Case {
        bool observer;
        uint32_t connect;
    } cases[] = {{false, 0}, {false, 1}, {true, 0}, {true, 1}};
    for (const Case& c : cases) {
        if (c.observer)
            MissionCliCtx().playerFlags |= MISSION_PLAYER_OBSERVER;
        const uint32_t partyResets = AgentTextGetCounts().partyResets;
        const uint32_t before = TimeGetMs();
        m_view = FrameCreate(0, 0x80, 6, GmViewProc, reinterpret_cast<void*>(uintptr_t(c.connect)));
        const GmViewData* view = GmViewGetData();
        ASSERT_NE(view, nullptr);
        const std::string name = std::string(c.observer ? "observer" : "player") + " connect " + std::to_string(c.connect);
        EXPECT_EQ(view->flags & 0x40020, c.connect ? 0x40020u : 0u) << name;
        EXPECT_EQ(view->flags & GMVIEW_FLAG_MATCH_OFFERED, c.connect ? 0u : GMVIEW_FLAG_MATCH_OFFERED) << name;
        EXPECT_EQ(view->hide[10], c.connect ? 2 : 0) << name << ": the HUD hidden for the cinematic";
        EXPECT_EQ(view->hide[133], c.connect ? 2 : 0) << name;
        EXPECT_EQ(view->hide[9], 0) << name << ": below the HUD";
        const uint32_t effects = FrameGetChild(m_view, 1);
        ASSERT_NE(effects, 0u) << name;
        EXPECT_TRUE(FrameHasClass(effects, GmCinematicEffectsProc));
        EXPECT_EQ(FrameFromId(effects)->styles & 0x1000, c.connect ? 0x1000u : 0u) << name;
        EXPECT_EQ(AvGetNearNameMask(), 1028u) << name;
        EXPECT_EQ(AgentTextGetCounts().partyResets, partyResets + 1) << name;
        // The last trade activity lies 7.5 s back.
        EXPECT_LE(view->tradeTime, before - 7500 + 50) << name;
        EXPECT_GE(view->tradeTime + 7500, before) << name;
        FrameDestroy(m_view);
        m_view = 0;
        EXPECT_EQ(GmViewGetData(), nullptr);
        MissionCliCtx().playerFlags &= ~MISSION_PLAYER_OBSERVER;
    }
}

// In the world the download status is among the view's children, and its
// ticks read the download progress while something is on its way: that
// reading is what runs the procedures waiting for files (a map's manifest
// reports its files in through it).
namespace dnstat_in_view {
bool g_busy = true;
int g_reads = 0;
const DnStatDownloads kDownloads = {
    [] { return g_busy; },
    [] {
        ++g_reads;
        return uint32_t(g_reads) * 1024;
    },
    [] {},
    [] {},
};
}  // namespace dnstat_in_view

TEST_F(UiGameView, TheDownloadStatusReadsTheProgressWhileFilesArrive) {
    using namespace dnstat_in_view;
    g_busy = true;
    g_reads = 0;
    DnStatSetDownloads(&kDownloads);
    DnStatSetEnabled(true);
    // The pregame's status may still stand when the view comes: one class.
    FrameDestroy(m_view);
    const uint32_t pregame = FrameCreate(0, 0, 3, DnStatProc, nullptr, u"DnStat");
    m_view = FrameCreate(0, 0x80, 0, GmViewProc, nullptr);
    FrameDestroy(pregame);
    const uint32_t status = FrameGetChild(m_view, CONTROL_DNSTAT);
    ASSERT_NE(status, 0u) << "the view makes its download status";
    EXPECT_TRUE(FrameHasClass(status, DnStatProc));
    Step(0.1f);
    Step(0.1f);
    EXPECT_GE(g_reads, 2) << "each tick reads the progress while busy";
    DnStatSetEnabled(false);
    DnStatSetDownloads(nullptr);
}

// A child is shown exactly when no reason hides it; the HUD's reasons
// cover their own ranges of codes.
TEST_F(UiGameView, ChildrenShowWhenNoReasonHidesThem) {
    const uint32_t child = FrameCreate(m_view, 0, 20, UiGameViewReadyProc, nullptr);
    const uint32_t low = FrameCreate(m_view, 0, 10, UiGameViewReadyProc, nullptr);
    GmViewSetChildShown(m_view, 20, false, GMVIEW_SHOW_PLAYER);
    GmViewSetHudShown(m_view, GMVIEW_SHOW_CINEMATIC, false);
    EXPECT_FALSE(FrameIsShown(child));
    GmViewSetChildShown(m_view, 20, true, GMVIEW_SHOW_PLAYER);
    EXPECT_FALSE(FrameIsShown(child)) << "the cinematic still hides it";
    GmViewSetHudShown(m_view, GMVIEW_SHOW_WORLD_MAP, false);
    GmViewSetHudShown(m_view, GMVIEW_SHOW_CINEMATIC, true);
    EXPECT_FALSE(FrameIsShown(child)) << "the world map hides it";
    EXPECT_TRUE(FrameIsShown(low)) << "code 10 is not the world map's";
    GmViewSetHudShown(m_view, GMVIEW_SHOW_WORLD_MAP, true);
    EXPECT_TRUE(FrameIsShown(child));
    EXPECT_EQ(GmViewGetData()->hide[20], 0);
}

// A snapshot whose frustum leaves the world's bounds is logged, leaves the
// view transform the identity, and the view runs on; a sound one keeps
// its look-at.
TEST_F(UiGameView, ABadSnapshotIsLoggedAndTheViewRunsOn) {
    LogQueueNode* log = LogQueueOpen(0);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    const GrMatrix identity = GrTransformGetCurrent(GR_TRANSFORM_VIEW);
    EXPECT_FALSE(GmViewCheckFrustum(m_view, {3e6f, 0, -100}, {3e6f, 10, -100}, 0.9f));
    GrMatrix after = GrTransformGetCurrent(GR_TRANSFORM_VIEW);
    EXPECT_EQ(std::memcmp(&after, &identity, sizeof after), 0);
    std::vector<std::u16string> lines;
    int severity;
    while (const char16_t* line = LogQueueRead(log, &severity))
        if (severity == 2)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_NE(lines[0].find(u"Invalid frustum:"), std::u16string::npos);
    EXPECT_NE(lines[2].find(u"Position = 3000000.0"), std::u16string::npos);
    EXPECT_NE(lines[12].find(u"Point 7: "), std::u16string::npos);
    LogQueueClose(log);
    EXPECT_TRUE(GmViewCheckFrustum(m_view, {0, 0, -100}, {0, 10, -100}, 0.9f));
    after = GrTransformGetCurrent(GR_TRANSFORM_VIEW);
    EXPECT_NE(std::memcmp(&after, &identity, sizeof after), 0);
    Step(0.05f);
    EXPECT_NE(GmViewGetData(), nullptr);
}

// The wheel's delta is signed, a step per 120; under the world map at full
// size it does nothing.
TEST_F(UiGameView, TheWheelZoomsBothWaysButNotUnderTheWorldMap) {
    Draw(0.05f);
    auto distance = [] {
        float eye[3], target[3];
        GmViewGetCamera(eye, target);
        return std::hypot(eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]);
    };
    for (int i = 0; i < 30; ++i)
        Draw(0.1f);
    const float start = distance();
    struct Case {
        int32_t delta;
        uint32_t flags;
        float change;
    } cases[] = {{-240, 0, 2 * 93.75f}, {120, GMVIEW_FLAG_WORLD_MAP, 0}, {120, 0, -93.75f}};
    float expected = start;
    for (const Case& c : cases) {
        GmViewGetData()->flags = c.flags;
        FrameMsgMouse wheel{uint32_t(c.delta), 0, 0, 0, 0, 0, 0};
        FrameSendInternal(FrameFromId(m_view), FRAME_MSG_MOUSE_WHEEL, &wheel, nullptr);
        GmViewGetData()->flags = 0;
        for (int i = 0; i < 30; ++i)
            Draw(0.1f);
        expected += c.change;
        EXPECT_NEAR(distance(), expected, 0.5f) << c.delta << " " << c.flags;
    }
}

// The view's children with a code.
unsigned GmChildren(uint32_t view, uint32_t code) {
    unsigned n = 0;
    for (uint32_t child = FrameGetRelative(view, FRAME_REL_FIRST_CHILD, 0); child;
         child = FrameGetRelative(view, FRAME_REL_NEXT_CHILD, child))
        n += FrameGetCode(child) == code;
    return n;
}

// Severity-2 lines of a log queue that hold the text.
unsigned GmLogLines(LogQueueNode* log, const char16_t* text) {
    unsigned n = 0;
    int severity;
    while (const char16_t* line = LogQueueRead(log, &severity))
        n += severity == 2 && std::u16string(line).find(text) != std::u16string::npos;
    return n;
}

// A character of another player (player 2) where the test puts it.
void GmAddPlayerAgent(uint32_t agent, float x, float y) {
    GmViewTestAddCharacter(agent, 2, x, y);
}

// Each kind of frame over an agent carries the agent's code in its range;
// several frames may share it (a speech replaces the last), and one
// message destroys them all. Ids from the server past the agents' range
// are logged and dropped.
TEST_F(UiGameView, AgentFramesComeAndGoByTheirAgentsCode) {
    struct Case {
        uint32_t create, destroy, base;
        FrameProc proc;
        unsigned made;  // frames after two creates
    } cases[] = {
        {0x1000000d, 0x1000000e, 0x1000000, AgentTextProc, 2},
        {0x1000000f, 0x10000010, 0x1000000, AgentModelNumberProc, 2},
        {0x10000011, 0x10000012, 0x1000000, AgentModelTextProc, 2},
        {0x10000017, 0x10000018, 0x2000000, AgentSpeechProc, 1},
        {0x10000019, 0x1000001a, 0x3000000, AgentMarkProc, 2},
    };
    constexpr uint32_t agent = 7;
    for (const Case& c : cases) {
        alignas(8) uint32_t record[16] = {agent};  // any record: the agent first, the rest empty
        FrameBroadcastMsg(c.create, record, nullptr);
        FrameBroadcastMsg(c.create, record, nullptr);
        const uint32_t code = c.base + agent;
        ASSERT_EQ(GmChildren(m_view, code), c.made) << std::hex << c.create;
        EXPECT_TRUE(FrameHasClass(FrameGetChild(m_view, code), c.proc)) << std::hex << c.create;
        uint32_t id = agent;
        FrameBroadcastMsg(c.destroy, &id, nullptr);
        EXPECT_EQ(GmChildren(m_view, code), 0u) << std::hex << c.destroy;
        FrameBroadcastMsg(c.destroy, &id, nullptr);  // none left: nothing to do
        EXPECT_EQ(GmChildren(m_view, code), 0u);
    }
    LogQueueNode* log = LogQueueOpen(0);
    for (const Case& c : cases) {
        alignas(8) uint32_t record[16] = {AGENT_ID_LIMIT};
        FrameBroadcastMsg(c.create, record, nullptr);
        FrameBroadcastMsg(c.destroy, record, nullptr);
        EXPECT_EQ(GmChildren(m_view, c.base + AGENT_ID_LIMIT), 0u) << std::hex << c.create;
    }
    EXPECT_EQ(GmLogLines(log, u"past the id limit"), 10u);
    LogQueueClose(log);
}

// What an NPC's dialogue window was asked to queue.
struct GmQueued {
    uint32_t styles, code;
    FrameProc proc;
};
std::vector<GmQueued> g_queued;
int GmDialogueProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_FRAME_QUEUE_MSG_ADD) {
        const auto* entry = static_cast<const UiPlacementChild*>(msg);
        g_queued.push_back({entry->styles, entry->childCode, entry->proc});
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}
std::vector<CharUiChatShort> g_chatShort;
int GmChatListenerProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_CHAR_CHAT_SHORT)
        g_chatShort.push_back(*static_cast<const CharUiChatShort*>(msg));
    return FrameDefProc(hdr, msg, out);
}

// An NPC's line goes to its dialogue window (92 for a flagged line, 93
// for an ambient one), or, while that window is hidden by the HUD
// customization or absent (an observer has none), to the chat on channel
// 11, which floats it over the speaker for 3 s.
TEST_F(UiGameView, NpcSpeechGoesToItsDialogueOrToTheChat) {
    const uint32_t chat = FrameCreate(0, 0, 0, GmChatListenerProc, nullptr);
    FrameRegisterMsg(chat, UI_MSG_CHAR_CHAT_SHORT);
    struct Case {
        uint32_t flag;
        bool child, hidden, observer;
        bool queued;
    } cases[] = {{1, true, false, false, true},
                 {0, true, false, false, true},
                 {1, true, true, false, false},
                 {0, true, true, false, false},
                 {1, false, false, true, false}};
    const uint32_t speechCode = 0x2000000 + GM_TEST_AGENT;
    for (const Case& c : cases) {
        const std::string name = "flag " + std::to_string(c.flag) + (c.child ? " child" : "") +
                                 (c.hidden ? " hidden" : "") + (c.observer ? " observer" : "");
        if (c.observer)
            MissionCliCtx().playerFlags |= MISSION_PLAYER_OBSERVER;
        const uint32_t code = c.flag ? 92 : 93;
        // The HUD's own queue gives way to one that records.
        GmViewDestroyChildren(m_view, code);
        uint32_t dialogue = 0;
        if (c.child)
            dialogue = FrameCreate(m_view, 0, code, GmDialogueProc, nullptr);
        GmViewSetChildShown(m_view, code, !c.hidden, GMVIEW_SHOW_CUSTOM);
        g_queued.clear();
        g_chatShort.clear();
        CharUiAgentSpeech speech{GM_TEST_AGENT, u"Speaker", u"A line", 0, c.flag};
        FrameBroadcastMsg(UI_MSG_CHAR_AGENT_SPEECH, &speech, nullptr);
        if (c.queued) {
            ASSERT_EQ(g_queued.size(), 1u) << name;
            EXPECT_EQ(g_queued[0].styles, c.flag ? 0u : 4096u) << name;
            EXPECT_EQ(g_queued[0].code, GM_TEST_AGENT) << name;
            EXPECT_EQ(g_queued[0].proc, GmNpcLineProc) << name;
            EXPECT_TRUE(g_chatShort.empty()) << name;
            EXPECT_EQ(GmChildren(m_view, speechCode), 0u) << name;
        } else {
            EXPECT_TRUE(g_queued.empty()) << name;
            ASSERT_EQ(g_chatShort.size(), 1u) << name;
            EXPECT_EQ(g_chatShort[0].channel, 11u) << name;
            EXPECT_EQ(g_chatShort[0].agent, GM_TEST_AGENT) << name;
            EXPECT_EQ(std::u16string(g_chatShort[0].shortText), u"Speaker") << name;
            EXPECT_EQ(g_chatShort[0].zero, 0u) << name;
            const AgentTextRecord* over = AgentTextFind(FrameGetChild(m_view, speechCode));
            ASSERT_NE(over, nullptr) << name << ": the line floats over the speaker";
            EXPECT_EQ(over->createWords[2], 3000u) << name;
            EXPECT_EQ(over->createWords[3], 0u) << name;
        }
        if (dialogue)
            FrameDestroy(dialogue);
        GmViewSetChildShown(m_view, code, true, GMVIEW_SHOW_CUSTOM);
        GmViewDestroyChildren(m_view, speechCode);
        MissionCliCtx().playerFlags &= ~MISSION_PLAYER_OBSERVER;
    }
    FrameDestroy(chat);
}

// A blow or an impact shakes the camera with the strength left after
// 0.0032 a unit of distance from the controlled character (3-D to an
// agent, on the ground plane to a point): nothing at 0 or less, nor for a
// strength that is not a number or not finite.
TEST_F(UiGameView, DistantJittersFadeWithDistanceAndStopAtZero) {
    GmAddPlayerAgent(6, GM_TEST_X, GM_TEST_Y + 1250);
    Draw(0.05f);
    ASSERT_TRUE(AvAgentIsValid(6));
    const float atZero = 1250.0f * 0.0032f;
    struct Case {
        float strength, left;
    } cases[] = {{5, 5 - atZero}, {atZero, 0}, {3, 0}, {NAN, 0}, {INFINITY, 0}};
    for (const Case& c : cases) {
        for (bool planar : {false, true}) {
            GmCamJitter(0, 0);
            if (planar) {
                CharUiFloatsPoint point{c.strength, 0.5f, GM_TEST_X + 750, GM_TEST_Y + 1000, 0, 0};
                FrameBroadcastMsg(UI_MSG_CHAR_TWO_FLOATS_POINT, &point, nullptr);
            } else {
                CharUiFloatsAgent near{c.strength, 0.5f, 6};
                FrameBroadcastMsg(UI_MSG_CHAR_TWO_FLOATS_AGENT, &near, nullptr);
            }
            const gmcam::CGmCamera& cam = gmcam::Camera();
            EXPECT_NEAR(cam.jitterAmplitude, c.left, 1e-4f) << c.strength << (planar ? " planar" : " 3-D");
            EXPECT_EQ(cam.shakeTime, c.left > 0 ? 0.5f : 0.0f) << c.strength;
        }
    }
}

// The trade dialog's answer to "busy?".
uint32_t g_tradeBusy;
int GmTradeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == 71) {
        *static_cast<uint32_t*>(out) = g_tradeBusy;
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

// A new selection offers the trade button for another player's character
// while no trade is under way, highlights the agent, and a new manual
// target ends the camera's look-at; the camera takes the effects of the
// controlled character only; the view answers whether actions are
// suppressed and keeps a forced highlight.
TEST_F(UiGameView, SelectionAndCameraMessagesFollowTheirRules) {
    GmAddPlayerAgent(6, GM_TEST_X + 200, GM_TEST_Y);
    Draw(0.05f);
    ASSERT_EQ(AvCharGetPlayerId(6), 2u);
    GmViewDestroyChildren(m_view, 112);  // the HUD's own gives way to one that records
    const uint32_t button = FrameCreate(m_view, 0, 112, UiGameViewReadyProc, nullptr);
    const uint32_t trade = FrameCreate(m_view, 0, 71, GmTradeProc, nullptr);
    struct Case {
        uint32_t agent, busy;
        bool offered;
    } cases[] = {{6, 0, true}, {6, 1, false}, {GM_TEST_AGENT, 0, false}, {0, 0, false}};
    for (const Case& c : cases) {
        g_tradeBusy = c.busy;
        AvMsgSelection selection{c.agent, 1, 0, 0, 0, 0};
        FrameBroadcastMsg(UI_MSG_SELECTION_CHANGED, &selection, nullptr);
        EXPECT_EQ(FrameIsShown(button), c.offered) << c.agent << " busy " << c.busy;
        EXPECT_EQ(AvGetHighlighted(), c.agent);
    }
    FrameDestroy(trade);
    GmCamSetLookAt(6);
    ASSERT_EQ(GmCamGetLookAt(), 6u);
    AvMsgSelection automatic{6, 0, 6, 1, 0, 0};
    FrameBroadcastMsg(UI_MSG_SELECTION_CHANGED, &automatic, nullptr);
    EXPECT_EQ(GmCamGetLookAt(), 6u) << "an automatic target keeps the look-at";
    AvMsgSelection manual{6, 0, 0, 0, 6, 1};
    FrameBroadcastMsg(UI_MSG_SELECTION_CHANGED, &manual, nullptr);
    EXPECT_EQ(GmCamGetLookAt(), 0u);
    // Effects: the controlled character's reach the camera, another's not.
    const CharCliBuffTarget buff{GMCAM_EFFECT_HIGH_VIEW, 0, 77, 0, 0, 0};
    for (uint32_t agent : {6u, GM_TEST_AGENT}) {
        CharUiBuffTarget added{agent, &buff};
        FrameBroadcastMsg(UI_MSG_CHAR_BUFF_TARGET_ADDED, &added, nullptr);
    }
    ASSERT_EQ(gmcam::Camera().effects.size(), 1u);
    EXPECT_EQ(gmcam::Camera().effects[0].key, 77u);
    FrameBroadcastMsg(UI_MSG_CHAR_BUFF_TARGET_REMOVED, reinterpret_cast<void*>(uintptr_t(77)), nullptr);
    EXPECT_TRUE(gmcam::Camera().effects.empty());
    for (uint32_t flags : {0u, 0x10000u}) {
        GmViewGetData()->flags = flags;
        uint32_t suppressed = 2;
        FrameBroadcastMsg(0x1000019b, nullptr, &suppressed);
        EXPECT_EQ(suppressed, flags ? 1u : 0u);
    }
    uint32_t forced = 6;
    FrameBroadcastMsg(0x10000185, &forced, nullptr);
    EXPECT_EQ(GmViewGetData()->flags & 0x2, 0x2u);
    EXPECT_EQ(AvGetHighlighted(), 6u);
    forced = 0;
    FrameBroadcastMsg(0x10000185, &forced, nullptr);
    EXPECT_EQ(GmViewGetData()->flags & 0x2, 0u);
}

// A cinematic takes the camera, hides the HUD and the agent views and
// silences speech over agents; its end gives all back (one end for two
// starts), offers the team match once, and shows the map's name that
// waited since the view was entered with the HUD hidden.
TEST_F(UiGameView, ACinematicHidesTheWorldsFramesUntilItsEnd) {
    constexpr uint32_t mission = 100;
    ConstMissionClientData record{};
    record.type = 2;  // always labelled
    record.successor = MISSIONS;
    record.nameTextId = 100298;
    ConstMissionTestSetRecord(mission, &record);
    MissionCliTestSetMission(mission);
    FrameDestroy(m_view);
    m_view = FrameCreate(0, 0x80, 6, GmViewProc, reinterpret_cast<void*>(uintptr_t(1)));
    GmViewData* view = GmViewGetData();
    ASSERT_EQ(view->flags & 0x40020, 0x40020u);
    EXPECT_EQ(FrameGetChild(m_view, 0), 0u) << "the map's name waits";
    const uint32_t hud = FrameCreate(m_view, 0, 20, UiGameViewReadyProc, nullptr);
    GmViewSetChildShown(m_view, 20, true, GMVIEW_SHOW_CINEMATIC);
    const uint32_t speechCode = 0x2000000 + GM_TEST_AGENT;
    CharUiAgentText speech{GM_TEST_AGENT, u"Hi", {}};
    for (int start = 0; start < 2; ++start)
        FrameBroadcastMsg(UI_MSG_CINE_START, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    EXPECT_EQ(view->flags & 0x40000, 0u);
    EXPECT_NE(GmCamGetMode(0), 0u);
    EXPECT_TRUE(AvAgentsHidden());
    EXPECT_FALSE(FrameIsShown(hud));
    FrameBroadcastMsg(UI_MSG_CHAR_AGENT_TEXT, &speech, nullptr);
    EXPECT_EQ(GmChildren(m_view, speechCode), 0u) << "no speech over agents during a cinematic";
    FrameBroadcastMsg(UI_MSG_CINE_END, nullptr, nullptr);
    EXPECT_EQ(GmCamGetMode(0), 0u);
    EXPECT_FALSE(AvAgentsHidden()) << "one end for two starts";
    EXPECT_TRUE(FrameIsShown(hud));
    EXPECT_EQ(view->hide[20], 0);
    EXPECT_EQ(view->flags & 0x30, 0x10u) << "the match offered, the label no longer waiting";
    const uint32_t label = FrameGetChild(m_view, 0);
    ASSERT_NE(label, 0u);
    EXPECT_TRUE(FrameHasClass(label, GmLabelProc));
    CArray<char16_t> name;
    FrameSendMsg(FrameGetChild(label, GM_LABEL_CHILD_TEXT), CTLTEXT_MSG_GET_STORED, nullptr, &name);
    EXPECT_EQ(CodedTextId(name.Ptr()), record.nameTextId) << "the mission's name";
    FrameBroadcastMsg(UI_MSG_CHAR_AGENT_TEXT, &speech, nullptr);
    EXPECT_EQ(GmChildren(m_view, speechCode), 1u);
    FrameDestroy(m_view);
    m_view = 0;
    MissionCliTestSetMission(MISSIONS);
    ConstMissionTestSetRecord(mission, nullptr);
}

// The server's presets {e0..e5, colour} at weight w aim motion blur at
// (e0 w, 1 + (e1 - 1) w), the tint at (e5 w, colour, 1) and distortion at
// (e2 w, e3, e4), w the strength squared for every preset but 0; strength
// 0 fades out; an unknown preset is logged and dropped, and nothing moves
// while post-processing is off. The death camera fades to grey.
TEST_F(UiGameView, PostProcessingPresetsAimTheEffects) {
    PostProcReset();
    CharUiValueFraction preset{3, 0.5f};
    FrameBroadcastMsg(UI_MSG_CHAR_VALUE_FRACTION, &preset, nullptr);
    EXPECT_EQ(PostProcTestGetState().fadeTarget, 0.0f) << "post-processing off";
    PostProcCheckSupport();
    FrameBroadcastMsg(UI_MSG_CHAR_VALUE_FRACTION, &preset, nullptr);
    for (int i = 0; i < 300; ++i)
        PostProcUpdate(0.1f);
    PostProcTestState state = PostProcTestGetState();
    EXPECT_EQ(state.fadeTarget, 1.0f);
    // Preset 3: {0.6, 1.01, 0.01, 1.7575, 0.5, 1.0, (120, 120, 252)} at 0.25.
    EXPECT_NEAR(state.motionBlur[0], 0.15f, 1e-4f);
    EXPECT_NEAR(state.motionBlur[1], 1.0025f, 1e-4f);
    EXPECT_NEAR(state.tint[0], 0.25f, 1e-4f);
    EXPECT_NEAR(state.tint[1], 1.0f, 1e-4f);
    EXPECT_NEAR(state.tintColor[0], 120 / 255.0f, 1e-3f);
    EXPECT_NEAR(state.tintColor[2], 252 / 255.0f, 1e-3f);
    EXPECT_NEAR(state.distortion[0], 0.0025f, 1e-4f);
    EXPECT_NEAR(state.distortion[1], 1.7575f, 1e-4f);
    EXPECT_NEAR(state.distortion[2], 0.5f, 1e-4f);
    // Preset 0 takes the strength as it is: 0.6 x 0.5.
    CharUiValueFraction first{0, 0.5f};
    FrameBroadcastMsg(UI_MSG_CHAR_VALUE_FRACTION, &first, nullptr);
    for (int i = 0; i < 300; ++i)
        PostProcUpdate(0.1f);
    EXPECT_NEAR(PostProcTestGetState().motionBlur[0], 0.3f, 1e-4f);
    LogQueueNode* log = LogQueueOpen(0);
    CharUiValueFraction unknown{GMVIEW_POSTPROC_PRESETS, 0.5f};
    FrameBroadcastMsg(UI_MSG_CHAR_VALUE_FRACTION, &unknown, nullptr);
    EXPECT_EQ(GmLogLines(log, u"preset 9"), 1u);
    LogQueueClose(log);
    CharUiValueFraction off{3, 0};
    FrameBroadcastMsg(UI_MSG_CHAR_VALUE_FRACTION, &off, nullptr);
    EXPECT_EQ(PostProcTestGetState().fadeTarget, 0.0f);
    // Death: the slow orbit camera and a fade to grey; back on its feet the
    // character's world fades back.
    uint32_t agent = GM_TEST_AGENT;
    FrameBroadcastMsg(UI_MSG_CHAR_DIED, &agent, nullptr);
    EXPECT_NE(GmCamGetMode(1), 0u);
    EXPECT_EQ(PostProcTestGetState().fadeTarget, 1.0f);
    for (int i = 0; i < 300; ++i)
        PostProcUpdate(0.1f);
    EXPECT_NEAR(PostProcTestGetState().tint[1], 0.4f, 1e-3f);
    FrameBroadcastMsg(UI_MSG_CHAR_RESURRECTED, &agent, nullptr);
    EXPECT_EQ(GmCamGetMode(1), 0u);
    EXPECT_EQ(PostProcTestGetState().fadeTarget, 0.0f);
    PostProcReset();
}

// Each flag preference the view follows applies the moment it changes.
TEST_F(UiGameView, FlagPreferencesApplyAtOnce) {
    UiTestPrefs prefs;
    constexpr uint32_t mission = 101;
    ConstMissionClientData record{};
    record.flags = 0x40000;
    record.successor = MISSIONS;
    ConstMissionTestSetRecord(mission, &record);
    MissionCliTestSetMission(mission);
    MissionCliSetMapKind(1);
    struct Row {
        unsigned pref;
        uint32_t value;
        uint32_t (*read)();
        uint32_t expected;
    } rows[] = {
        {17, 1, [] { return AvGetSetting(17); }, 1},
        {57, 1, [] { return AvGetSetting(57); }, 1},
        {58, 1, [] { return AvGetSetting(58); }, 1},
        {21, 0, [] { return GmViewGetData()->flags & 0x80; }, 0x80},
        {21, 1, [] { return GmViewGetData()->flags & 0x80; }, 0},
        {22, 1, [] { return GmCamGetState().flags & GMCAM_FLAG_INVERT_Y; }, GMCAM_FLAG_INVERT_Y},
        {23, 0, [] { return GmViewGetData()->flags & 0x400; }, 0x400},
        {23, 1, [] { return GmViewGetData()->flags & 0x400; }, 0},
        {59, 1, [] { return AvGetNearNameMask(); }, 0xA00249F},
        {59, 0, [] { return AvGetNearNameMask(); }, 1028},
        {66, 1, [] { return gmwalk::s_walk.flags & 0x1; }, 1},  // double taps
        {89, 1, [] { return AvGetNameMask(); }, 0xA000693},
        {90, 1, [] { return AvGetNameMask(); }, 0xA000693 | 0x2008},
        {89, 0, [] { return AvGetNameMask(); }, 0x2008},
        {90, 0, [] { return AvGetNameMask(); }, 0},
    };
    for (const Row& row : rows) {
        PrefSetFlag(row.pref, !row.value);  // a change either way: the message goes out
        PrefSetFlag(row.pref, row.value);
        EXPECT_EQ(row.read(), row.expected) << "preference " << row.pref << " := " << row.value;
    }
    MissionCliSetMapKind(2);
    MissionCliTestSetMission(MISSIONS);
    ConstMissionTestSetRecord(mission, nullptr);
}

}  // namespace

namespace {

uint32_t GmBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The camera's curve, single precision operation by operation, against the
// reference script's rounding of each step.
TEST(UiGameCurve, PointsMatchTheSinglePrecisionReference) {
    const float ts[] = {0.0f, 1.0f / 25, 0.3f, 0.5f, 2.0f / 3, 0.999f, 1.0f};
    const CVector3 p0 = {-120.5f, 33.25f, 7.0f}, p1 = {10.125f, -0.1f, 1e4f}, p2 = {0.3f, 96.0f, -2.5e-3f};
    std::string input;
    char line[128];
    for (float t : ts) {
        std::snprintf(line, sizeof line, "%08x %08x %08x %08x %08x %08x %08x %08x %08x %08x\n", GmBits(t),
                      GmBits(p0.x), GmBits(p0.y), GmBits(p0.z), GmBits(p1.x), GmBits(p1.y), GmBits(p1.z),
                      GmBits(p2.x), GmBits(p2.y), GmBits(p2.z));
        input += line;
    }
    std::istringstream answer(TestRunReference("tools/gmcurve_ref.py", input));
    for (float t : ts) {
        const CVector3 got = GmCamCurvePoint(t, p0, p1, p2);
        std::string x, y, z;
        answer >> x >> y >> z;
        std::snprintf(line, sizeof line, "%08x %08x %08x", GmBits(got.x), GmBits(got.y), GmBits(got.z));
        EXPECT_EQ(std::string(line), x + " " + y + " " + z) << "t = " << t;
    }
    const CVector3 start = GmCamCurvePoint(0, p0, p1, p2), end = GmCamCurvePoint(1, p0, p1, p2);
    EXPECT_EQ(GmBits(start.x), GmBits(p1.x)) << "t = 0 is the middle point";
    EXPECT_EQ(GmBits(end.y), GmBits(p2.y)) << "t = 1 the last";
}

}  // namespace
