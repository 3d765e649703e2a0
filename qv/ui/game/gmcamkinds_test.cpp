// The game camera's other views: the cinematic's camera (a script of ours
// and the data set's, played through the camera), the slow orbit, the free
// debug camera with its keys, the observer's close and wide views and the
// pair framing, each over the fixture's level ground.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/event/event.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "qv/cinematic/cinematicmsggen.h"
#include "qv/cinematic/cinetest.h"
#include "qv/comm/commcli.h"
#include "qv/ui/game/gmcamfixturetest.h"
#include "testing/testing.h"

namespace gmcamkindstest {

using namespace gmcamtest;

// The same point, bit for bit.
testing::AssertionResult Same(const CVector3& a, const CVector3& b) {
    if (a.x == b.x && a.y == b.y && a.z == b.z)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                       << b.y << ", " << b.z << ")";
}

// The chat lines posted, and whether the cinematic's end turns the mode off
// as the game view does.
std::vector<std::pair<uint32_t, std::u16string>> g_chat;
bool g_endTurnsModeOff;

// Stands for the game view: answers the cinematic's camera query and, when
// asked, turns the cinematic mode off at its end; keeps the chat lines.
int GmCamKindsListener(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case UI_MSG_CINE_CAMERA_QUERY:
            if (const auto* query = static_cast<const UiMsgCineCameraQuery*>(msg))
                GmCamGetView(query->position, query->lookAt, query->fov);
            return 0;
        case UI_MSG_CINE_END:
            if (g_endTurnsModeOff)
                GmCamSetMode(0, 0);
            return 0;
        case UI_MSG_COMM_CHAT_LINE: {
            const auto* line = static_cast<const CommChatLine*>(msg);
            g_chat.emplace_back(line->channel, line->text);
            return 0;
        }
        default:
            return FrameDefProc(hdr, msg, out);
    }
}

class GmCamKinds : public GmCamFixture {
protected:
    void SetUp() override {
        GmCamFixture::SetUp();
        g_chat.clear();
        g_endTurnsModeOff = false;
        m_listener = FrameCreate(m_parent, 0, 90, GmCamKindsListener, nullptr);
        const uint32_t heard[] = {UI_MSG_CINE_CAMERA_QUERY, UI_MSG_CINE_END, UI_MSG_COMM_CHAT_LINE};
        for (uint32_t id : heard)
            FrameRegisterMsg(m_listener, id);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        g_chat.clear();
        GmCamFixture::TearDown();
    }
    // A character of another player (it gets a view at once), of a team,
    // facing along the direction.
    static void MakeOther(uint32_t id, float x, float y, uint32_t team, CVector2 facing = {1, 0}) {
        AgentCreateParams p = AgtParams(id, x, y);
        p.defValue = CHAR_CLASS_PLAYER_BASE + 2;
        p.teamToken = team;
        p.direction = facing;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
        AgentNotifyDispatch();
        ASSERT_TRUE(AvAgentIsValid(id));
    }
    static void Allegiance(uint32_t id, uint8_t allegiance) {
        CAvChar* view = AvCharFind(id);
        ASSERT_NE(view, nullptr);
        view->m_allegiance = allegiance;
    }
    template <class T>
    static T* Controller() {
        return dynamic_cast<T*>(gmcam::Camera().m_controller.get());
    }
    static CVector3 Position(uint32_t agent) {
        CVector3 p;
        AvGetPosition(&p, agent);
        return p;
    }
    size_t SevereLines() {
        size_t n = 0;
        for (const auto& line : TestLogRead(m_log))
            n += line.first == 2;
        return n;
    }

    uint32_t m_listener = 0;
    LogQueueNode* m_log = nullptr;
};

}  // namespace gmcamkindstest

using namespace gmcamkindstest;

// ---------------------------------------------------------------- cinematic

namespace gmcamkindstest {

// The cinematic client in its slot, with the map, the sounds and the
// character views doubled (the camera's agent placed as it stands).
class GmCamCinematic : public GmCamKinds {
protected:
    void SetUp() override {
        GmCamKinds::SetUp();
        const CineTestAgent placed{Position(GCT_AGENT), AvGetHeight(GCT_AGENT)};
        CineTestSetDoubles(true);
        CineTestSetTerrainAltitude(GCT_GROUND);
        CineTestPlaceAgent(GCT_AGENT, placed);
        PropSet(PROP_SLOT_CINEMATIC, CinematicCliContextCreate());
    }
    void TearDown() override {
        CinematicCliContextDestroy(PropGet(PROP_SLOT_CINEMATIC));
        PropSet(PROP_SLOT_CINEMATIC, nullptr);
        CineTestSetDoubles(false);
        GmCamKinds::TearDown();
    }
    // The script as the server sends it: in pieces, started, its track
    // played and asked to end once its actions have run.
    static void Play(const std::vector<uint8_t>& bytes, uint32_t track) {
        for (size_t at = 0; at < bytes.size(); at += 1024)
            CinematicCliOnMsg262(uint32_t(std::min<size_t>(1024, bytes.size() - at)), bytes.data() + at);
        CinematicCliOnMsg262(0, nullptr);
        CinematicCliOnMsg261();
        CinematicCliOnMsg258(track);
        CinematicCliOnMsg263();
        GmCamSetMode(0, 1);  // as the game view does on the start
    }
    struct Frame {
        float t;
        uint32_t flags;
        CVector3 eye, target;
        float fov;
        // The camera's state after it.
        CVector3 stateEye, stateOpposite, stateLook;
        float stateFov;
    };
    // Frames of t seconds until the cinematic mode goes off; each notes the
    // script's camera as the controller took it (read again from the
    // script, which the read does not advance).
    static std::vector<Frame> Run(float t, int most) {
        std::vector<Frame> frames;
        for (int i = 0; i < most && GmCamGetMode(0); ++i) {
            View v = Update(t);
            (void)v;
            Frame f{t, 0, {}, {}, 0, {}, {}, {}, 0};
            if (CineScript* s = CinematicCliGetScript())
                CineScriptGetCamera(s, &f.eye, &f.target, &f.fov, &f.flags);
            else
                f.flags = CINEMATIC_UPDATE_ENDED;
            const CGmCamState& st = State();
            f.stateEye = st.eye.current;
            f.stateOpposite = st.oppositeEye.current;
            f.stateLook = st.look.current;
            f.stateFov = st.fov[0];
            frames.push_back(f);
        }
        return frames;
    }
};

std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace gmcamkindstest

TEST_F(GmCamCinematic, CutsTakeTheScriptsCameraAndBlendsSwingRoundTheTarget) {
    // Two points; the look-at moves from the first to the second over the
    // first second (blended frames) while the camera swings 170 degrees
    // round and out; then the angle keyframes alone (cuts) until the wait
    // marker's end.
    CineBytes b;
    // The points lie far from the follow view, which every point leaves
    // with a jump.
    const float x = GCT_X - 1500, y = GCT_Y + 1200;
    b.U8(8).U8(1).U32(uint32_t(x)).U32(uint32_t(y)).U32(0);
    b.U8(8).U8(2).U32(uint32_t(x + 300)).U32(uint32_t(y + 100)).U32(uint32_t(-50));
    b.S(30, 0, 0).U8(1).U8(0).S(30, 0, 1000).U8(2).U8(1);
    b.S(23, 0, 0).U16(400).U16(0).U8(20).U8(0);
    b.S(23, 0, 1000).U16(600).U16(170).U8(35).U8(1);
    b.S(23, 0, 1600).U16(300).U16(uint32_t(-60)).U8(10).U8(1);
    b.S(1, 0, 2000).U32(0);
    Update(0.5f);  // the follow view first
    Play(b.Bytes(), 0);
    ASSERT_EQ(GmCamGetKind(), 1u);
    ASSERT_TRUE(CinematicCliIsRunning());
    const float fovBefore = State().fov[0];
    const std::vector<Frame> frames = Run(0.05f, 100);
    ASSERT_GT(frames.size(), 30u);
    ASSERT_EQ(frames.back().flags, CINEMATIC_UPDATE_ENDED);

    std::ostringstream request;
    request.precision(9);
    request << "cinefov " << fovBefore << '\n';
    size_t cuts = 0, blends = 0;
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (f.flags & CINEMATIC_UPDATE_LOOKAT_MOVING) {
            ++blends;
        } else {
            // A cut: everything at once.
            ++cuts;
            EXPECT_TRUE(Same(f.stateEye, f.eye)) << i;
            EXPECT_TRUE(Same(f.stateLook, f.target)) << i;
            EXPECT_TRUE(Same(f.stateOpposite, {2 * f.target.x - f.eye.x, 2 * f.target.y - f.eye.y, f.eye.z})) << i;
            EXPECT_EQ(f.stateFov, f.fov) << i;
        }
        request << "cine " << f.t << ' ' << f.flags << ' ' << f.eye.x << ' ' << f.eye.y << ' ' << f.eye.z << ' '
                << f.target.x << ' ' << f.target.y << ' ' << f.target.z << ' ' << f.fov << '\n';
    }
    EXPECT_GT(blends, 10u);
    EXPECT_GT(cuts, 5u);
    std::istringstream answer(TestRunReference("tools/gmcam_ref.py", request.str()));
    float lag = 0;  // how far a blended eye trails its goal: the rule at work
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Frame& f = frames[i];
        double want[10];
        for (double& w : want)
            ASSERT_TRUE(answer >> w);
        const CVector3 got[3] = {f.stateEye, f.stateOpposite, f.stateLook};
        for (int p = 0; p < 3; ++p) {
            EXPECT_NEAR(got[p].x, want[3 * p], 0.02);
            EXPECT_NEAR(got[p].y, want[3 * p + 1], 0.02);
            EXPECT_NEAR(got[p].z, want[3 * p + 2], 0.02);
        }
        EXPECT_NEAR(f.stateFov, want[9], 1e-5);
        if (f.flags & CINEMATIC_UPDATE_LOOKAT_MOVING)
            lag = std::max(lag, std::sqrt(MathMagnitudeSq(f.stateEye - f.eye)));
    }
    EXPECT_GT(lag, 5.0f);

    // Its end turned the cinematic mode off: the follow view again, behind
    // the character.
    EXPECT_EQ(GmCamGetMode(0), 0u);
    EXPECT_EQ(GmCamGetKind(), 0u);
    for (int i = 0; i < 20; ++i)
        Update(0.1f);
    const View v = Update(0.1f);
    EXPECT_NEAR(v.target[0], GCT_X, 1e-2f);
    EXPECT_NEAR(v.target[1], GCT_Y, 1e-2f);
    EXPECT_NEAR(v.Distance(), 400, 1);
}

TEST_F(GmCamCinematic, TheDataSetsCinematicPlaysThroughTheCameraToItsEnd) {
    // The layout's cinematic (tools/dataset/layout.py): the camera circles
    // the spawn on the plateau at 600 units, 20 degrees up, and the script
    // ends after its 6.5 s wait. The game view's end handler turns the mode
    // off from inside the camera's update.
    g_endTurnsModeOff = true;
    const std::vector<uint8_t> bytes = Hex(TestDataSetText("cinematic_bytes().hex()"));
    ASSERT_FALSE(bytes.empty());
    const CVector3 spawn{12288, 12288, -200};
    Update(0.5f);
    Play(bytes, 1);
    ASSERT_EQ(GmCamGetKind(), 1u);
    const std::vector<Frame> frames = Run(0.25f, 40);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().flags, CINEMATIC_UPDATE_ENDED);
    EXPECT_NEAR(frames.size() * 0.25f, 6.5f, 0.3f);
    std::set<int> octants;  // where round the spawn the eye stood
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Frame& f = frames[i];
        EXPECT_TRUE(Same(f.stateLook, spawn));
        const CVector3 d = f.stateEye - spawn;
        EXPECT_NEAR(std::sqrt(MathMagnitudeSq(d)), 600, 0.1f);
        EXPECT_NEAR(-d.z / 600, std::sin(20 * std::numbers::pi_v<float> / 180), 1e-4f) << "20 degrees up";
        const float pi = std::numbers::pi_v<float>;
        octants.insert(int(std::floor((std::atan2(d.y, d.x) + pi) / (pi / 4))));
    }
    EXPECT_GE(octants.size(), 7u) << "once round";
    EXPECT_EQ(GmCamGetMode(0), 0u);
    EXPECT_EQ(GmCamGetKind(), 0u);
    EXPECT_FALSE(CinematicCliIsRunning());
    // The follow view takes over.
    const View v = Update(1);
    EXPECT_NEAR(v.target[0], GCT_X, 1e-2f);
}

// ---------------------------------------------------------------- slow orbit

TEST_F(GmCamKinds, TheSlowOrbitTurnsTheShortWayFromTheViewToTheFacing) {
    struct Case {
        float view, facing, spin;
    } cases[] = {
        {-1, 0, 1}, {1, 0, -1}, {2, 2.5f, 1}, {3, -2.5f, 1}, {-3, 2.5f, -1}, {0.5f, -2.5f, -1}, {-0.5f, 2.5f, 1},
    };
    uint32_t id = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.view << " " << c.facing);
        MakeOther(id, GCT_X, GCT_Y + 500, 1, {std::cos(c.facing), std::sin(c.facing)});
        CGmCamState s;
        s.flags = GMCAM_FLAG_PERSIST_ANGLES;
        s.eye.current = {0, 0, 0};
        s.look.current = {std::cos(c.view), std::sin(c.view), 0};
        CGmCamOrbit orbit(&s, id++);
        EXPECT_EQ(orbit.m_spinDirection, c.spin);
        EXPECT_NEAR(s.targetYaw, c.view, 1e-6f);
        EXPECT_EQ(s.targetDistance, 700.0f);
        EXPECT_EQ(s.minDistance, 150.0f);
        EXPECT_EQ(s.pitchUserSet, 0u);
        EXPECT_FALSE(s.flags & GMCAM_FLAG_PERSIST_ANGLES);
        // Far and high: 45 degrees at 700, 15 at 150.
        EXPECT_NEAR(GmCamStatePitchForDistance(s, 700), 0.7853982f, 1e-6f);
        EXPECT_NEAR(GmCamStatePitchForDistance(s, 150), 0.2617994f, 1e-6f);
    }
}

TEST_F(GmCamKinds, TheSlowOrbitSpinsUntilRotatedOrZoomedAndRaisesThePointSlowly) {
    const float h = AvGetHeight(GCT_AGENT);
    ASSERT_GT(0.92f * h, 30.0f) << "the rise must take several frames";
    for (int input = 0; input < 2; ++input) {
        SCOPED_TRACE(input ? "zoom" : "rotate");
        Update(1);
        GmCamSetMode(1, 1);
        ASSERT_EQ(GmCamGetKind(), 2u);
        CGmCamOrbit* orbit = Controller<CGmCamOrbit>();
        ASSERT_NE(orbit, nullptr);
        // The point looked at rises to the eyes at 100 units a second.
        float before = State().targetYaw;
        float offset = 0;
        for (int i = 0; i < 5; ++i) {
            Update(0.1f);
            offset = std::max(offset - 10, -0.92f * h);
            EXPECT_NEAR(orbit->m_heightOffset, offset, 1e-3f) << i;
            EXPECT_EQ(State().targetHeight, orbit->m_heightOffset);
        }
        EXPECT_NEAR(GmCamWrapAngle(State().targetYaw - before), orbit->m_spinDirection * 0.5f * 0.04f, 1e-5f);
        // Lying on the ground (health status 0x10) the point comes down
        // to it, as slowly.
        AvCharFind(GCT_AGENT)->m_dataVisible.status |= 0x10;
        Update(0.1f);
        EXPECT_NEAR(orbit->m_heightOffset, offset + 10, 1e-3f);
        AvCharFind(GCT_AGENT)->m_dataVisible.status &= ~0x10u;
        if (input)
            GmCamZoom(-1);
        else
            GmCamRotate(GMCAM_INPUT_RIGHT, {0, 0});
        EXPECT_EQ(orbit->m_spinning, 0.0f);
        EXPECT_EQ(State().pitchUserSet, 1u);
        before = State().targetYaw;
        Update(1);
        Update(1);
        EXPECT_EQ(State().targetYaw, before) << "no more spin";
        GmCamSetMode(1, 0);
        EXPECT_EQ(State().minDistance, 25.0f);
        GmCamTestReset();
        GmCamSetAgent(GCT_AGENT);
    }
}

// ---------------------------------------------------------------- free camera

TEST_F(GmCamKinds, FreeCameraKeysPairUpAndStepTheSpeedFactor) {
    struct Step {
        bool down;
        uint32_t key;
        uint32_t handled;  // what the call answers
        uint32_t keys;     // the bits held after it
    } steps[] = {
        {true, 87, 1, 0x1},     // W
        {true, 83, 1, 0x2},     // S clears W
        {true, 65, 1, 0x6},     // A
        {true, 68, 1, 0xA},     // D clears A
        {true, 27, 1, 0x1A},    // Page Up
        {true, 26, 1, 0x2A},    // Page Down clears it
        {true, 81, 1, 0x6A},    // Q
        {true, 69, 1, 0xAA},    // E clears Q
        {true, 50, 1, 0x1AA},   // 2
        {true, 90, 1, 0x2AA},   // Z clears 2
        {true, 0, 0, 0x6AA},    // Alt: noted, left to others
        {true, 91, 0, 0x6AA},   // past the free camera's keys
        {true, 200, 0, 0x6AA},
        {true, 1, 1, 0x6AA},    // any other key of its range is kept from the rest
        {false, 83, 1, 0x6A8},
        {false, 0, 0, 0x2A8},
        {false, 91, 0, 0x2A8},
        {false, 90, 1, 0xA8},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << (s.down ? "down " : "up ") << s.key);
        uint32_t handled = 0;
        (s.down ? GmCamFreeKeyDown : GmCamFreeKeyUp)(s.key, &handled);
        EXPECT_EQ(handled, s.handled);
        EXPECT_EQ(gmcamfree::s_keys, s.keys);
    }
    uint32_t handled = 0;
    GmCamFreeKeyDown(7, &handled);
    EXPECT_EQ(handled, 1u);
    EXPECT_FLOAT_EQ(gmcamfree::s_speedFactor, 0.75f);
    GmCamFreeKeyDown(7, &handled);
    EXPECT_FLOAT_EQ(gmcamfree::s_speedFactor, 0.5625f);
    GmCamFreeKeyDown(8, &handled);
    GmCamFreeKeyDown(8, &handled);
    GmCamFreeKeyDown(8, &handled);
    EXPECT_FLOAT_EQ(gmcamfree::s_speedFactor, 1 / 0.75f);
    GmCamFreeKeyUp(8, &handled);
    EXPECT_FLOAT_EQ(gmcamfree::s_speedFactor, 1 / 0.75f) << "letting go changes nothing";
}

namespace gmcamkindstest {

std::vector<uint32_t> g_keysHeard;
int GmCamKindsKeyProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_KEY_DOWN)
        g_keysHeard.push_back(static_cast<const FrameMsgKey*>(msg)->key);
    return FrameDefProc(hdr, msg, out);
}

}  // namespace gmcamkindstest

TEST_F(GmCamKinds, FreeCameraRegistersItsThirteenKeysWithAnyModifiers) {
    const uint32_t frame = FrameCreate(m_parent, 0, 91, GmCamKindsKeyProc, nullptr);
    GmCamFreeRegisterKeys(frame);
    g_keysHeard.clear();
    for (uint32_t key = 0; key <= 90; ++key) {
        for (uint32_t mods : {0u, uint32_t(EVENT_MOD_CTRL)}) {
            uint32_t handled = 0;
            EventDataKey data{key, 0, mods};
            EventHdr down{0, EVENT_KEY_DOWN, sizeof data, &handled, nullptr};
            FrameKeyOnKeyDown(&down, &data);
            EventHdr up{0, EVENT_KEY_UP, sizeof data, &handled, nullptr};
            FrameKeyOnKeyUp(&up, &data);
        }
    }
    const std::set<uint32_t> heard(g_keysHeard.begin(), g_keysHeard.end());
    EXPECT_EQ(heard, (std::set<uint32_t>{87, 65, 83, 68, 81, 69, 50, 90, 27, 26, 0, 7, 8}));
    EXPECT_EQ(g_keysHeard.size(), 26u) << "with and without Ctrl";
    FrameDestroy(frame);
}

TEST_F(GmCamKinds, FreeCameraSpeedsRampWhileAKeyIsHeldAndFallWhenLetGo) {
    Update(1);
    const CVector3 eye = State().eye.current;
    GmCamSetMode(GMCAM_MODE_FREE, 1);
    ASSERT_EQ(GmCamGetKind(), 3u);
    CGmCamFree* free = Controller<CGmCamFree>();
    ASSERT_NE(free, nullptr);
    EXPECT_TRUE(Same(free->m_point, eye)) << "from where the eye stood";
    EXPECT_EQ(State().flags & (GMCAM_FLAG_NO_SIGHT_TEST | GMCAM_FLAG_NO_TERRAIN_TESTS),
              GMCAM_FLAG_NO_SIGHT_TEST | GMCAM_FLAG_NO_TERRAIN_TESTS);
    CTerrain* terrain = MapCurrentGet()->terrain;
    EXPECT_EQ(terrain->update.m_budgetLevel, 5000u) << "budget 1";

    uint32_t handled = 0;
    GmCamFreeKeyDown(87, &handled);
    float t = 0;
    const float dt = 0.01f;
    while (free->m_moveSpeed < 5000 && t < 5) {
        Update(dt);
        t += dt;
    }
    // 4950 more at 1750 a second: 2.83 s.
    EXPECT_NEAR(t, 4950.0f / 1750, 0.015f);
    EXPECT_EQ(free->m_moveSpeed, 5000.0f);
    EXPECT_EQ(free->m_turnSpeed, 50.0f) << "no turn key";
    // The point went forward along the view, by the speeds' sum.
    const CVector3 moved = free->m_point - eye;
    EXPECT_NEAR(std::sqrt(MathMagnitudeSq(moved)), 50 * t + 0.5f * 1750 * t * t, 100);
    GmCamFreeKeyUp(87, &handled);
    Update(1);
    EXPECT_NEAR(free->m_moveSpeed, 1500, 1e-2f);
    Update(1);
    EXPECT_EQ(free->m_moveSpeed, 50.0f);

    // Minus slows both the ramp and its ends.
    GmCamFreeKeyDown(7, &handled);
    Update(0.01f);
    EXPECT_EQ(free->m_moveSpeed, 37.5f);
    GmCamFreeKeyDown(81, &handled);  // Q: turning
    const float yaw = State().targetYaw;
    Update(1);
    EXPECT_NEAR(free->m_turnSpeed, 0.75f * (50 + 1750) * 1, 1e-2f) << "capped later, at 3750";
    EXPECT_NEAR(GmCamWrapAngle(State().targetYaw - yaw), 37.5f * 0.0008726647f, 1e-5f);
    EXPECT_EQ(State().minDistance, 25.0f);
    EXPECT_EQ(State().maxDistance, 900.0f);

    // Off: the tests and the budget back, the keys let go.
    GmCamSetMode(GMCAM_MODE_FREE, 0);
    EXPECT_EQ(State().flags & (GMCAM_FLAG_NO_SIGHT_TEST | GMCAM_FLAG_NO_TERRAIN_TESTS), 0u);
    EXPECT_EQ(terrain->update.m_budgetLevel, 3000u);
    EXPECT_EQ(gmcamfree::s_keys, 0u);
}

TEST_F(GmCamKinds, FreeCameraInfoLineIsPostedOncePerAltPress) {
    Update(1);
    GmCamSetMode(GMCAM_MODE_FREE, 1);
    CGmCamState& s = State();
    // A distance whose fast root (400.96) and true root (400.64) round
    // alike; halves that round to even both ways.
    const CVector3 eye{1000.25f, 2000.5f, -300}, target{1300.25f, 2250.5f, -389.5f};
    s.eye.current = eye;
    s.look.current = target;
    s.fov[0] = 1.3089970f;
    uint32_t handled = 0;
    GmCamFreeKeyDown(0, &handled);
    Update(0.01f);
    Update(0.01f);
    ASSERT_EQ(g_chat.size(), 1u) << "once while held";
    char request[256];
    std::snprintf(request, sizeof request, "info %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", eye.x, eye.y, eye.z, target.x,
                  target.y, target.z, 1.3089970f);
    std::string want = TestRunReference("tools/gmcam_ref.py", request);
    while (!want.empty() && want.back() == '\n')
        want.pop_back();
    EXPECT_EQ(want, "TargetPos: (1300, 2250, -390)    CameraPos: (1000, 2000, -300)    Angle: (220, -13)    "
                    "ViewDistance: (401)    Fov: (75)");
    EXPECT_EQ(g_chat[0].first, 10u);
    EXPECT_EQ(g_chat[0].second, std::u16string(TextBuildCoded(8, {{TEXT_PARAM_STR1, TestWide(want).c_str()}})));
    GmCamFreeKeyUp(0, &handled);
    Update(0.01f);
    GmCamFreeKeyDown(0, &handled);
    Update(0.01f);
    EXPECT_EQ(g_chat.size(), 2u) << "again on the next press";
}

// ---------------------------------------------------------------- observer

TEST_F(GmCamKinds, TheObserversCloseViewEasesOverTheAgentOrTheMarker) {
    const View first = Update(1);
    GmCamSetMode(7, 1);
    ASSERT_EQ(GmCamGetKind(), 7u);
    CGmCamObserve* observe = Controller<CGmCamObserve>();
    ASSERT_NE(observe, nullptr);
    EXPECT_EQ(State().minDistance, 150.0f);
    EXPECT_EQ(State().maxDistance, 1400.0f);
    EXPECT_EQ(State().targetDistance, 700.0f);
    EXPECT_EQ(State().flags & 0x2C, uint32_t(GMCAM_FLAG_NO_SIGHT_TEST | GMCAM_FLAG_GROUND_CLEARANCE))
        << "bits 2 and 3 on, 5 off";
    EXPECT_NEAR(GmCamStatePitchForDistance(State(), 1400), 0.6283185f, 1e-6f);
    // From where the view looked, a quarter of the way (rate 2.5 for 0.1 s)
    // toward 100 over the agent.
    const CVector3 start{first.target[0], first.target[1], first.target[2]};
    EXPECT_TRUE(Same(observe->m_point.current, start));
    CVector3 goal = Position(GCT_AGENT);
    goal.z -= 100;
    Update(0.1f);
    const CVector3 want = start + (goal - start) * 0.25f;
    EXPECT_NEAR(observe->m_point.current.z, want.z, 1e-3f);
    EXPECT_NEAR(observe->m_point.current.x, want.x, 1e-3f);

    // A marker instead: 100 over the ground under it.
    CharCliSetMarker({5, 2600, 2400, 0, 0, 0, 0, 0, nullptr});
    GmCamSetMarker(5);
    observe = Controller<CGmCamObserve>();
    ASSERT_NE(observe, nullptr);
    EXPECT_TRUE(Same(observe->m_point.goal, {2600, 2400, GCT_GROUND - 100}));
    Update(0.1f);
    EXPECT_TRUE(Same(observe->m_point.goal, {2600, 2400, GCT_GROUND - 100}));

    // Back to the follow view: its distances again, bits 2 and 3 off.
    GmCamSetMode(7, 0);
    EXPECT_EQ(State().flags & 0xC, 0u);
    EXPECT_EQ(State().maxDistance, 900.0f);
    EXPECT_EQ(State().minDistance, 25.0f);
}

TEST_F(GmCamKinds, AnObserverViewOfAMarkerThatIsGoneIsNoneAndLoggedOnce) {
    CharCliSetMarker({6, 2600, 2400, 0, 0, 0, 0, 0, nullptr});
    GmCamSetMode(7, 1);
    GmCamSetMarker(6);
    ASSERT_NE(Controller<CGmCamObserve>(), nullptr);
    const View before = Update(1);
    SevereLines();
    CharCliOnMsg143(6);  // the server removes the marker
    GmCamSetMode(8, 1);  // the wide view asked for after
    EXPECT_EQ(gmcam::Camera().m_controller, nullptr);
    EXPECT_EQ(SevereLines(), 1u);
    const View none = Update(0.1f);
    EXPECT_EQ(none.eye[0], -7.0f) << "no view made";
    // Neither agent nor marker: none, quietly (a map's start).
    GmCamReset();
    GmCamSetMode(7, 1);
    EXPECT_EQ(gmcam::Camera().m_controller, nullptr);
    EXPECT_EQ(SevereLines(), 0u);
    (void)before;
}

TEST_F(GmCamKinds, TheWideViewFindsTheGroupAndTheOthersByRadiusAndTeam) {
    // The followed agent is no fighter (allegiance 1: outside the views'
    // filter); fighters of teams 1 and 2 round it, toward the map's origin
    // (the views are filed within the map's rectangle).
    Allegiance(GCT_AGENT, 1);
    struct Placed {
        uint32_t id;
        float dx, dy;
        uint32_t team;
        uint8_t allegiance;
    } placed[] = {
        {40, 100, 0, 1, 3},      // group, 100 away
        {41, 0, -150, 2, 6},     // group, 150 away
        {42, 200, 0, 1, 3},      // outside the group
        {43, -1200, 0, 1, 3},     // far, the agent's team
        {44, 0, -1500, 2, 6},     // far
        {45, -1100, -1100, 2, 3}, // far: 1556
        {46, 0, -2100, 2, 3},     // too far
        {47, 0, -900, 2, 1},      // no fighter
    };
    for (const Placed& p : placed) {
        MakeOther(p.id, GCT_X + p.dx, GCT_Y + p.dy, p.team);
        Allegiance(p.id, p.allegiance);
    }
    Update(1);
    GmCamSetMode(8, 1);
    CGmCamOverview* wide = Controller<CGmCamOverview>();
    ASSERT_NE(wide, nullptr);
    const CVector3 c = Position(GCT_AGENT);
    auto mean = [&](std::initializer_list<uint32_t> ids) {
        CVector3 sum{0, 0, 0};
        for (uint32_t id : ids)
            sum = sum + Position(id);
        return sum * (1.0f / float(ids.size()));
    };
    struct Case {
        float inner, outer;
        uint32_t team;
        CVector3 want;
    } cases[] = {
        {0, 168, 0, mean({40, 41})},
        {0, 168, 2, mean({40})},
        {1000, 2000, 1, mean({44, 45})},
        {1000, 2000, 0, mean({43, 44, 45})},
        {0, 99, 0, c},  // none: the centre
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.inner << ".." << k.outer << " team " << k.team);
        const CVector3 got = wide->Centroid(c, k.inner, k.outer, k.team);
        EXPECT_NEAR(got.x, k.want.x, 1e-2f);
        EXPECT_NEAR(got.y, k.want.y, 1e-2f);
        EXPECT_NEAR(got.z, k.want.z, 1e-2f);
        EXPECT_EQ(wide->m_reusableAgentArray.Count(), 0u);
    }
}

TEST_F(GmCamKinds, TheWideViewLeadsTowardTheOthersInEightDirectionsAfterTheObserverLetsGo) {
    Allegiance(GCT_AGENT, 1);
    // Others 1500 away at 210 degrees: the lead snaps to 225.
    const float a = 210 * std::numbers::pi_v<float> / 180;
    MakeOther(50, GCT_X + 1500 * std::cos(a), GCT_Y + 1500 * std::sin(a), 2);
    Allegiance(50, 3);
    Update(1);
    GmCamSetMode(8, 1);
    ASSERT_NE(Controller<CGmCamOverview>(), nullptr);
    const CVector3 p = Position(GCT_AGENT);
    const float l = -600 * std::cos(std::numbers::pi_v<float> / 4);
    auto wanted = [&](const CVector3& eye) { return std::atan2(p.y + l - eye.y, p.x + l - eye.x); };

    // Camera input: two seconds of nothing.
    GmCamRotate(GMCAM_INPUT_RIGHT, {0, 0});
    const float held = State().targetYaw;
    for (int i = 0; i < 3; ++i) {
        Update(1);
        EXPECT_EQ(State().targetYaw, held) << i;
    }
    ASSERT_GT(std::fabs(GmCamWrapAngle(wanted(State().eye.current) - held)), 0.3f);
    // Blending in from then on; at seven seconds in full: one second at
    // turn weight 2 turns all the way.
    State().cameraInputTimer = 7;
    const CVector3 eye = State().eye.current;
    Update(1);
    EXPECT_NEAR(GmCamWrapAngle(State().targetYaw - wanted(eye)), 0, 1e-4f);
    EXPECT_EQ(State().pitchUserSet, 1u);
}

TEST_F(GmCamKinds, TheWideViewsPointMovesNoFasterThanItsDistanceAllows) {
    Allegiance(GCT_AGENT, 1);
    Update(1);
    GmCamSetMode(8, 1);
    CGmCamOverview* wide = Controller<CGmCamOverview>();
    ASSERT_NE(wide, nullptr);
    struct Case {
        float distance, speed;
    } cases[] = {{500, 300}, {1000, 1200}, {1100, 1452}, {2250, 1800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // The point 1900 units off (less than the 2000 that widen the
        // view); the observer's input keeps the distance where it is.
        CVector3 far = Position(GCT_AGENT);
        far.z -= 100;
        far.x -= 1900;
        wide->m_point.current = far;
        State().targetDistance = State().distance = c.distance;
        State().cameraInputTimer = 0;
        const CVector3 before = wide->m_point.current;
        Update(0.1f);
        // Within the fast normalization's error.
        EXPECT_NEAR(std::sqrt(MathMagnitudeSq(wide->m_point.current - before)), c.speed * 0.1f, c.speed * 1e-3f);
    }
}

// ---------------------------------------------------------------- pair framing

TEST_F(GmCamKinds, PairFramingFollowsAloneAndFramesAPartnerFromTheSide) {
    // No partner: the follow view's limits, looking over the character.
    Allegiance(GCT_AGENT, 1);
    GmCamNoteMovement();
    Update(0.5f);
    GmCamSetMode(GMCAM_MODE_PAIR, 1);
    ASSERT_EQ(GmCamGetKind(), 9u);
    ASSERT_NE(Controller<CGmCamPair>(), nullptr);
    State().targetDistance = 5000;
    Update(0.5f);
    EXPECT_EQ(State().minDistance, 25.0f);
    EXPECT_EQ(State().maxDistance, 900.0f);
    EXPECT_EQ(State().targetDistance, 900.0f);
    EXPECT_EQ(State().look.goal.x, GCT_X);
    EXPECT_EQ(GmCamPairFindPartner(GCT_AGENT), 0u);

    // A hostile agent is a partner when no tagged one is there; the tagged
    // one wins.
    MakeOther(61, GCT_X + 300, GCT_Y, 1);
    Allegiance(61, 3);
    EXPECT_EQ(GmCamPairFindPartner(GCT_AGENT), 61u);
    MakeOther(60, GCT_X, GCT_Y + 300, 0x6E6F6E63);
    Allegiance(60, 6);
    EXPECT_EQ(GmCamPairFindPartner(GCT_AGENT), 60u);
    EXPECT_EQ(GmCamPairFindPartner(60), 61u) << "never itself";

    // Engaged (a movement, no camera input since): the yaw across the pair
    // turned by -11.5 degrees, 600..800 units, the midpoint.
    Update(0.5f);
    EXPECT_EQ(State().minDistance, 600.0f);
    EXPECT_EQ(State().maxDistance, 800.0f);
    EXPECT_NEAR(State().targetYaw, std::numbers::pi_v<float> / 2 - 0.2007129f, 1e-5f);
    EXPECT_NEAR(State().look.goal.x, GCT_X, 1e-3f);
    EXPECT_NEAR(State().look.goal.y, GCT_Y + 150, 1e-3f);
    // Not engaged (camera input after the movement): the yaw stays.
    GmCamRotate(GMCAM_INPUT_RIGHT, {300, 0});
    const float dragged = State().targetYaw;
    Update(0.5f);
    EXPECT_EQ(State().targetYaw, dragged);
}
