// The movement input as scripted timelines on the context clock, with the
// orders it gives the character client recorded: double taps, held keys
// and their opposites, the heading, the turn ramp, the rate limits, hold
// walking, the analog stick, and the walking cameras it switches on.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "base/rtl/time.h"
#include "engine/agent/agenttest.h"
#include "engine/event/event.h"
#include "engine/event/evtpriv.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/char/charobj.h"
#include "qv/const/constkey.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamint.h"
#include "qv/ui/game/gmcamtest.h"
#include "qv/ui/game/gmwalk.h"
#include "qv/ui/game/gmwalkint.h"
#include "qv/ui/game/gmwalktest.h"
#include "qv/ui/uitest.h"

namespace gmwalktest {

constexpr uint32_t GWT_AGENT = 7;
constexpr uint32_t GWT_PLAYER = 1;
constexpr float GWT_X = 2000, GWT_Y = 2500;
constexpr float GWT_PI = std::numbers::pi_v<float>;
// Directions come normalized by the fast reciprocal square root.
constexpr double GWT_TOL = 5e-3;

class GmWalkFixture : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // The context clock and an event context for the double-tap timers,
        // both moved by the test.
        m_clock.realTime = 1;
        m_clock.ms = 1000;
        PropSet(PROP_SLOT_TIME, &m_clock);
        TimeUseContextClock();
        m_events.flags = m_events.kind = EVENT_CONTEXT_PLAYBACK;
        m_events.clock = m_clock.ms;
        PropSet(PROP_SLOT_EVENT, &m_events);
        FrameSetKeyRemapTable(FRAME_KEYS, ConstKeyGetDefaults());
        EventInputReset();

        AgentTestReset();
        AgentRegisterDef(QV_AGENTDEF_CHAR, CharCliCharCreate);
        AgentSetWorldBounds(0, 0, 5000, 5000);
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
        CTerrain* terrain = MapCurrentGet()->terrain;
        ASSERT_TRUE(terrain);
        for (uint32_t j = 0; j <= terrain->dims.y; ++j)
            for (uint32_t i = 0; i <= terrain->dims.x; ++i)
                terrain->mapMgr.m_heights.At(i, j) = 500;
        TrnMapComputeAllHeightRanges(&terrain->mapMgr);
        AvInit();
        CharCliOnMsg243(1);
        AgentCreateParams p = AgtParams(GWT_AGENT, GWT_X, GWT_Y);
        p.defValue = CHAR_CLASS_PLAYER_BASE + 1;
        p.teamToken = 1;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
        AgentNotifyDispatch();
        AgentNotify n{};
        n.code = NOTIFY_SERVER_VALUE;
        n.targetAgent = GWT_AGENT;
        n.targetDef = QV_AGENTDEF_CHAR;
        n.targetObject = CharCliCharFind(GWT_AGENT);
        n.value = 1;
        CharCliCharNotify(&n);
        ASSERT_EQ(AvGetControlledAgent(), GWT_AGENT);
        CharCliPlayerRecordAt(GWT_PLAYER).agent = GWT_AGENT;

        GmCamTestReset();
        GmCamSetAgent(GWT_AGENT);
        // The camera stands behind the character, looking along +x.
        float eye[3], target[3], fov;
        GmCamUpdate(1, eye, target, &fov);
        CharCliSetHeading(1, 0);

        GmWalkTestReset();
        GmWalkTestSetRecorder(true);
        GmWalkTestPlaceAgent(GWT_AGENT, GWT_X, GWT_Y);
        GmWalkSetPlayer(GWT_PLAYER);
    }
    void TearDown() override {
        GmWalkTestReset();
        GmWalkTestSetRecorder(false);
        GmCamTestReset();
        AvDestroyAll();
        AgentDestroyAll(1);
        AgentTestReset();
        CharCliResetRecords();
        ManagerTestReset();
        MapTestReset();
        EventInputReset();
        uint32_t identity[FRAME_KEYS];
        for (uint32_t i = 0; i < FRAME_KEYS; ++i)
            identity[i] = i;
        FrameSetKeyRemapTable(FRAME_KEYS, identity);
        EventTimerClear(&m_events);
        PropSet(PROP_SLOT_EVENT, nullptr);
        TimeUseRealClock();
        PropSet(PROP_SLOT_TIME, nullptr);
        UiFixture::TearDown();
    }

    // The clock moves (the double-tap timers fire on the way) and one tick
    // of that length runs.
    void Tick(uint32_t ms) {
        Advance(ms);
        GmWalkUpdate(float(ms) / 1000);
    }
    void Advance(uint32_t ms) {
        TimeAdvance(ms);
        m_events.clock = m_clock.ms;
        EventRunTimers(&m_events, m_events.clock);
    }
    // A command pressed or let go, with the OS key bound to it held or not.
    static void Down(uint32_t command, uint32_t osKey = OS_KEY_OTHER) {
        if (osKey != OS_KEY_OTHER)
            OsKey(EVENT_KEY_DOWN, osKey);
        uint32_t handled = 0;
        GmWalkKeyDown(command, &handled);
        EXPECT_EQ(handled, 1u) << command;
    }
    static void Up(uint32_t command, uint32_t osKey = OS_KEY_OTHER) {
        if (osKey != OS_KEY_OTHER)
            OsKey(EVENT_KEY_UP, osKey);
        uint32_t handled = 0;
        GmWalkKeyUp(command, &handled);
    }
    static void OsKey(uint32_t eventId, uint32_t key) {
        EventDataKey data{key, 0, 0};
        EventInputUpdate(eventId, sizeof data, &data);
    }
    static std::vector<GmWalkTestCall> Orders(const char* name = nullptr) {
        std::vector<GmWalkTestCall> out;
        for (GmWalkTestCall& c : GmWalkTestTakeCalls())
            if (!name || c.name == name)
                out.push_back(c);
        return out;
    }
    static std::string Names(const std::vector<GmWalkTestCall>& calls) {
        std::string s;
        for (const GmWalkTestCall& c : calls)
            s += (s.empty() ? "" : " ") + c.name;
        return s;
    }
    static CVector2 Heading() {
        CVector2 h;
        CharCliGetHeading(&h.x, &h.y);
        return h;
    }
    static float HeadingYaw() {
        const CVector2 h = Heading();
        return std::atan2(h.y, h.x);
    }
    static CGmCamState& Cam() { return gmcam::Camera().state; }

    TimeContext m_clock{};
    EventContext m_events;
};

}  // namespace gmwalktest

using namespace gmwalktest;

// Two forward presses within 0.2 s run on after the key goes; slower ones
// just walk, and so does a quick pair without the double-tap mode. Two
// quick backward presses turn about: a 2-unit order away from the camera,
// the heading turned, the walking camera on for half a second.
TEST_F(GmWalkFixture, DoubleTapsRunOnOrTurnAbout) {
    struct Case {
        const char* what;
        uint32_t doubleTap;
        uint32_t gapMs;
        bool runsOn;
    } cases[] = {
        {"quick pair", 1, 150, true},
        {"slow pair", 1, 250, false},
        {"quick pair, mode off", 0, 150, false},
    };
    for (const Case& c : cases) {
        GmWalkSetDoubleTap(c.doubleTap);
        Down(GMWALK_KEY_FORWARD);
        Up(GMWALK_KEY_FORWARD);
        Advance(c.gapMs);
        Down(GMWALK_KEY_FORWARD);
        Up(GMWALK_KEY_FORWARD);
        Tick(16);
        Tick(16);
        const std::vector<GmWalkTestCall> calls = Orders();
        if (c.runsOn) {
            ASSERT_EQ(Names(calls), "direction") << c.what;
            EXPECT_EQ(calls[0].values[3], 1) << c.what << ": forward";
        } else {
            EXPECT_EQ(Names(calls), "") << c.what << ": the key is up, nothing moves";
        }
        GmWalkStopAutoRun();
        Tick(16);
        Orders();
        Advance(1000);
    }

    GmWalkSetDoubleTap(1);
    Down(GMWALK_KEY_BACKWARD);
    Up(GMWALK_KEY_BACKWARD);
    Advance(100);
    Down(GMWALK_KEY_BACKWARD);
    Up(GMWALK_KEY_BACKWARD);
    Tick(16);
    const std::vector<GmWalkTestCall> about = Orders("direction");
    ASSERT_EQ(about.size(), 1u);
    EXPECT_NEAR(about[0].values[0], -1, GWT_TOL) << "away from the camera's view (+x)";
    EXPECT_NEAR(about[0].values[1], 0, GWT_TOL);
    EXPECT_EQ(about[0].values[2], 2);
    EXPECT_NEAR(Heading().x, -1, GWT_TOL);
    EXPECT_EQ(GmCamGetMode(4), 1u);
    Tick(400);
    EXPECT_EQ(GmCamGetMode(4), 1u) << "within 500 ms of the turn";
    Tick(200);
    EXPECT_EQ(GmCamGetMode(4), 0u);
}

// Letting go of one of two opposite keys while the other is still held
// goes on the other way; without the other held, it stops.
TEST_F(GmWalkFixture, ReleasingOneOfTwoOppositeKeysContinuesTheOther) {
    Down(GMWALK_KEY_FORWARD, OS_KEY_A + ('W' - 'A'));
    Tick(16);
    Down(GMWALK_KEY_BACKWARD, OS_KEY_A + ('S' - 'A'));
    Tick(16);
    Up(GMWALK_KEY_BACKWARD, OS_KEY_A + ('S' - 'A'));
    Tick(16);
    Up(GMWALK_KEY_FORWARD, OS_KEY_A + ('W' - 'A'));
    Tick(16);
    const std::vector<GmWalkTestCall> calls = Orders();
    ASSERT_EQ(Names(calls), "direction direction direction stop");
    EXPECT_EQ(calls[0].values[3], 1);
    EXPECT_EQ(calls[1].values[3], -1) << "backward";
    EXPECT_NEAR(calls[1].values[0], -1, GWT_TOL);
    EXPECT_EQ(calls[2].values[3], 1) << "forward again: W is still down";

    // The strafe and turn pairs likewise.
    Down(GMWALK_KEY_STRAFE_LEFT, OS_KEY_A + ('Q' - 'A'));
    Down(GMWALK_KEY_STRAFE_RIGHT, OS_KEY_A + ('E' - 'A'));
    Up(GMWALK_KEY_STRAFE_RIGHT, OS_KEY_A + ('E' - 'A'));
    Tick(16);
    const std::vector<GmWalkTestCall> strafe = Orders("direction");
    ASSERT_EQ(strafe.size(), 1u);
    EXPECT_EQ(strafe[0].values[4], -1) << "strafing left again";
}

// A key walk turns the character to the camera's view first, unless the
// camera looks freely; the right button makes the turn keys strafe, and
// both buttons together walk forward.
TEST_F(GmWalkFixture, HeadingAndButtonsShapeTheWalk) {
    struct Case {
        const char* what;
        uint32_t freeLook;
        uint32_t buttons;
        uint32_t command;
        float x, y;  // the order's direction; the camera looks along +x, the character along +y
        float forward, strafe;
    } cases[] = {
        {"forward heads along the camera", 0, 0, GMWALK_KEY_FORWARD, 1, 0, 1, 0},
        {"free look keeps the heading", 1, 0, GMWALK_KEY_FORWARD, 0, 1, 1, 0},
        {"right button: turn left strafes left", 0, GMWALK_BUTTON_RIGHT, GMWALK_KEY_TURN_LEFT, 0, 1, 0, -1},
        {"right button: turn right strafes right", 0, GMWALK_BUTTON_RIGHT, GMWALK_KEY_TURN_RIGHT, 0, -1, 0, 1},
        {"both buttons walk forward", 0, GMWALK_BUTTON_LEFT | GMWALK_BUTTON_RIGHT, 0, 1, 0, 1, 0},
        {"strafe right", 0, 0, GMWALK_KEY_STRAFE_RIGHT, 0, -1, 0, 1},
    };
    for (const Case& c : cases) {
        CharCliSetHeading(0, 1);
        GmCamSetFreeLook(c.freeLook);
        if (c.buttons & GMWALK_BUTTON_LEFT)
            GmWalkPress();
        GmWalkButtons(c.buttons, 1);
        if (c.command)
            Down(c.command);
        Tick(16);
        const std::vector<GmWalkTestCall> calls = Orders("direction");
        ASSERT_EQ(calls.size(), 1u) << c.what;
        EXPECT_NEAR(calls[0].values[0], c.x, GWT_TOL) << c.what;
        EXPECT_NEAR(calls[0].values[1], c.y, GWT_TOL) << c.what;
        EXPECT_EQ(calls[0].values[3], c.forward) << c.what;
        EXPECT_EQ(calls[0].values[4], c.strafe) << c.what;
        GmWalkSetPlayer(GWT_PLAYER);  // everything let go
        Tick(16);
        Orders();
    }
}

// Turning while walking comes up to speed over a second: 42.5, 56.5, 75.2
// and then 100 percent of 120 degrees a second; in place it turns at full
// speed at once, sending the turn value.
TEST_F(GmWalkFixture, TheTurnRampsUpWhileWalkingAndIsFullInPlace) {
    const float full = 2.0943952f * 0.125f;  // a 125 ms tick at full speed
    Down(GMWALK_KEY_FORWARD);
    Tick(125);
    Down(GMWALK_KEY_TURN_LEFT);
    const float shares[] = {0.425f, 0.425f, 0.425f, 0.425f, 0.565f, 0.565f, 0.752f, 0.752f, 1.0f, 1.0f};
    for (float share : shares) {
        const float before = HeadingYaw();
        Tick(125);
        EXPECT_NEAR(HeadingYaw() - before, share * full, 1e-4f) << share;
    }
    EXPECT_EQ(Orders("rotate").size(), 0u) << "walking turns by heading and orders";
    Up(GMWALK_KEY_FORWARD);
    Up(GMWALK_KEY_TURN_LEFT);
    Tick(100);
    Orders();

    Down(GMWALK_KEY_TURN_RIGHT);
    const float before = HeadingYaw();
    Tick(125);
    EXPECT_NEAR(HeadingYaw() - before, -full, 1e-4f) << "in place: full speed";
    const std::vector<GmWalkTestCall> rotate = Orders("rotate");
    ASSERT_EQ(rotate.size(), 1u);
    EXPECT_EQ(rotate[0].values[0], -1);
    EXPECT_EQ(GmCamGetMode(4), 1u) << "turning counts as walking for the camera";
    Up(GMWALK_KEY_TURN_RIGHT);
    Tick(100);
    const std::vector<GmWalkTestCall> end = Orders();
    ASSERT_EQ(Names(end), "rotate stop") << "the turn value 0 once it stops";
    EXPECT_EQ(end[0].values[0], 0);
    EXPECT_EQ(GmCamGetMode(4), 0u);
}

// A minute of walking: an order goes out when the character comes within
// 256 units of the last one's end, the direction drifts, or the signs
// change; never twice within 250 ms, never the same target twice, and
// nothing at all while suspended.
TEST_F(GmWalkFixture, OrdersAreRateLimited) {
    struct Case {
        const char* what;
        bool turn;
        unsigned most;  // orders sent in the minute at most
        unsigned least;
    } cases[] = {
        // 300 units a second, renewed every (768 - 256) / 300 s.
        {"straight on", false, 36, 34},
        // A turn drifts the direction: a resend every 250 to 500 ms.
        {"turning", true, 241, 100},
    };
    for (const Case& c : cases) {
        CVector2 at{GWT_X, GWT_Y};
        GmWalkTestPlaceAgent(GWT_AGENT, at.x, at.y);
        CharCliSetHeading(1, 0);
        Down(GMWALK_KEY_FORWARD);
        if (c.turn)
            Down(GMWALK_KEY_TURN_LEFT);
        std::vector<uint32_t> sentAt;
        unsigned local = 0;
        for (uint32_t ms = 0; ms < 60000; ms += 16) {
            Tick(16);
            for (const GmWalkTestCall& o : Orders("direction")) {
                if (o.values[5] == 0) {
                    ++local;
                    continue;
                }
                sentAt.push_back(ms);
            }
            // The character walks along its heading at 300 units a second.
            const CVector2 h = Heading();
            at = at + h * (300 * 0.016f);
            GmWalkTestPlaceAgent(GWT_AGENT, at.x, at.y);
        }
        EXPECT_LE(sentAt.size(), c.most) << c.what;
        EXPECT_GE(sentAt.size(), c.least) << c.what;
        // Once the turn is up to speed only drift or the order's end send
        // again (a change of the turn's share sends at once).
        for (size_t i = 1; i < sentAt.size(); ++i) {
            if (sentAt[i - 1] > 1200) {
                EXPECT_GE(sentAt[i] - sentAt[i - 1], 250u) << c.what << " order " << i;
            }
        }
        if (!c.turn) {
            EXPECT_EQ(local, 0u) << "straight on nothing drifts";
        }
        Up(GMWALK_KEY_FORWARD);
        Up(GMWALK_KEY_TURN_LEFT);
        Tick(16);
        Orders();
    }

    // A standing character: its first order's end is 768 away, and none
    // follows.
    GmWalkTestPlaceAgent(GWT_AGENT, GWT_X, GWT_Y);
    Down(GMWALK_KEY_FORWARD);
    for (int i = 0; i < 100; ++i)
        Tick(100);
    EXPECT_EQ(Orders("direction").size(), 1u);
    // Within 256 units of the end it is renewed.
    GmWalkTestPlaceAgent(GWT_AGENT, GWT_X + 520, GWT_Y);
    Tick(16);
    const std::vector<GmWalkTestCall> renewed = Orders("direction");
    ASSERT_EQ(renewed.size(), 1u);
    EXPECT_EQ(renewed[0].values[5], 1);

    // Suspended (the target changed): the forward key still held walks
    // for the camera, and letting it go leaves the walking view, but
    // nothing goes out, not even the stop; a key lifts it.
    Tick(16);
    Orders();
    GmWalkSuspend();
    for (int i = 0; i < 10; ++i)
        Tick(100);
    EXPECT_EQ(GmCamGetMode(4), 1u);
    GmWalkTestPlaceAgent(GWT_AGENT, GWT_X + 700, GWT_Y);
    Tick(16);
    Up(GMWALK_KEY_FORWARD);
    Tick(16);
    EXPECT_EQ(Names(Orders()), "");
    EXPECT_EQ(GmCamGetMode(4), 0u);
    Down(GMWALK_KEY_FORWARD);
    Tick(16);
    EXPECT_EQ(Names(Orders()), "direction");
}

// Held after a ground click, the left button walks toward the ground under
// the pointer after 750 ms, re-aimed every 100 ms in hold-walking mode; a
// right press or the release stops it.
TEST_F(GmWalkFixture, HoldingTheButtonWalksTowardThePointer) {
    for (bool byRelease : {false, true}) {
        GmWalkTestSetGround(true, {GWT_X + 300, GWT_Y, 500}, 3);
        GmWalkClickGround({0.1f, -0.2f});
        const std::vector<GmWalkTestCall> click = Orders();
        ASSERT_EQ(Names(click), "cursor point");
        EXPECT_EQ(click[1].values, (std::vector<double>{GWT_X + 300, GWT_Y, 3}));
        Tick(700);
        EXPECT_EQ(Names(Orders()), "") << "not yet";
        GmWalkTestSetGround(true, {GWT_X, GWT_Y + 300, 500}, 3);
        Tick(50);
        std::vector<GmWalkTestCall> calls = Orders();
        ASSERT_EQ(Names(calls), "direction");
        EXPECT_NEAR(calls[0].values[1], 1, GWT_TOL) << "toward the pointer";
        EXPECT_EQ(GmCamGetMode(6), 1u);
        EXPECT_EQ(GmCamGetKind(), 6u);
        GmWalkTestSetGround(true, {GWT_X - 300, GWT_Y, 500}, 3);
        Tick(50);
        EXPECT_EQ(Names(Orders()), "");
        Tick(50);
        calls = Orders();
        ASSERT_EQ(Names(calls), "direction") << "re-aimed";
        EXPECT_NEAR(calls[0].values[0], -1, GWT_TOL);
        // The ground under its own feet gives no direction (and no NaN),
        // and a hit that is not finite none either.
        GmWalkTestSetGround(true, {GWT_X, GWT_Y, 500}, 3);
        Tick(100);
        GmWalkTestSetGround(true, {NAN, GWT_Y, 500}, 3);
        Tick(100);
        EXPECT_EQ(Names(Orders()), "");
        if (byRelease)
            GmWalkRelease();
        else
            GmWalkButtons(GMWALK_BUTTON_RIGHT, 1);
        EXPECT_EQ(Names(Orders()), "stop");
        EXPECT_EQ(GmCamGetMode(6), 0u);
        GmWalkSetPlayer(GWT_PLAYER);
    }
    // No ground under the pointer: no cursor, no order.
    GmWalkTestSetGround(false, {0, 0, 0}, 0);
    GmWalkClickGround({0.1f, 0.9f});
    EXPECT_EQ(Names(Orders()), "");
}

// The analog stick walks relative to the camera, an order every 16 ms at
// most, in the steering mode; let go, it stops and faces the view.
TEST_F(GmWalkFixture, TheAnalogStickSteersRelativeToTheCamera) {
    GmWalkSetAnalog({1, 0});  // right of the camera's view (+x): -y
    Tick(10);
    std::vector<GmWalkTestCall> calls = Orders();
    ASSERT_EQ(Names(calls), "direction");
    EXPECT_NEAR(calls[0].values[0], 0, GWT_TOL);
    EXPECT_NEAR(calls[0].values[1], -1, GWT_TOL);
    EXPECT_EQ(GmCamGetMode(3), 1u);
    EXPECT_EQ(GmCamGetKind(), 4u);
    GmWalkSetAnalog({0, 1});
    Tick(10);
    EXPECT_EQ(Names(Orders()), "") << "within 16 ms";
    Tick(10);
    calls = Orders();
    ASSERT_EQ(Names(calls), "direction");
    EXPECT_NEAR(calls[0].values[0], 1, GWT_TOL) << "straight along the view";
    GmWalkSetAnalog({NAN, 1});  // ignored
    GmWalkSetAnalog({0, 0});
    CharCliSetHeading(0, -1);
    Tick(20);
    EXPECT_EQ(Names(Orders()), "stop");
    EXPECT_EQ(GmCamGetMode(3), 0u);
    EXPECT_NEAR(Heading().x, 1, GWT_TOL);
}

// While the character walks by keys the walking camera (tension 8) swings
// behind its heading; after a minute without selection or interaction it
// drifts in toward 275 units at 5 a second. The hold-walking camera takes
// neither drags nor zooms.
TEST_F(GmWalkFixture, TheWalkingCamerasFollowTheHeading) {
    Cam().cameraInputTimer = Cam().settleTimer = 1;
    Cam().selectionTimer = Cam().interactionTimer = 0;
    CharCliSetHeading(0, 1);
    GmCamSetFreeLook(1);  // the character keeps its heading
    Down(GMWALK_KEY_FORWARD);
    Tick(16);
    ASSERT_EQ(GmCamGetKind(), 5u);
    GmCamSetFreeLook(0);
    float eye[3], target[3], fov;
    const float before = Cam().yaw;
    GmCamUpdate(0.05f, eye, target, &fov);
    EXPECT_EQ(Cam().lastTension, 8.0f);
    EXPECT_NEAR(Cam().targetYaw, GWT_PI / 2, 1e-4f) << "behind the heading";
    EXPECT_NEAR(Cam().yaw, before + (GWT_PI / 2 - before) * 0.4f, 1e-4f);

    const float start = Cam().targetDistance;
    ASSERT_EQ(start, 400.0f);
    Cam().selectionTimer = Cam().interactionTimer = 60;
    for (int i = 0; i < 10; ++i)
        GmCamUpdate(0.1f, eye, target, &fov);
    EXPECT_NEAR(Cam().targetDistance, 395, 1e-3f);
    for (int i = 0; i < 300; ++i)
        GmCamUpdate(0.1f, eye, target, &fov);
    EXPECT_EQ(Cam().targetDistance, 275.0f);
    Up(GMWALK_KEY_FORWARD);
    Tick(16);
    EXPECT_EQ(GmCamGetKind(), 0u);

    GmCamSetMode(6, 1);
    const float yaw = Cam().targetYaw, distance = Cam().targetDistance;
    GmCamRotate(GMCAM_INPUT_RIGHT, {300, 40});
    GmCamZoom(2);
    EXPECT_EQ(Cam().targetYaw, yaw);
    EXPECT_EQ(Cam().targetDistance, distance);
}

// Clicks, moves and orders from elsewhere without a player do nothing; the
// debug moves go toward the ground or the map's point.
TEST_F(GmWalkFixture, OrdersFromElsewhere) {
    GmWalkMoveTo({100, 200, 2, 0});
    GmWalkMoveTo({100, 200, 2, 0});  // the same point again: once
    EXPECT_EQ(Names(Orders()), "point");
    GmWalkTestSetGround(true, {GWT_X + 10, GWT_Y, 500}, 1);
    GmWalkMoveToScreenPoint({0, 0});
    const std::vector<GmWalkTestCall> toward = Orders();
    ASSERT_EQ(Names(toward), "toward");
    EXPECT_EQ(toward[0].values, (std::vector<double>{GWT_X + 10, GWT_Y, 1}));
    GmWalkMoveToMapPoint(5);  // the map has no such point
    GmWalkShutdown();
    GmWalkMoveTo({300, 200, 2, 0});
    GmWalkClickGround({0, 0});
    GmWalkMoveToScreenPoint({0, 0});
    Down(GMWALK_KEY_FORWARD);
    Tick(16);
    EXPECT_EQ(Names(Orders()), "");
    uint32_t handled = 1;
    GmWalkKeyDown(150, &handled);
    EXPECT_EQ(handled, 0u) << "not a movement command";
}
