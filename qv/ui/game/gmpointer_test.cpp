// The mouse in the world: clicks pick, select and act on agents or walk to
// the ground, the right and middle buttons turn the camera, the pointer
// resting over an agent highlights it and sets the cursor, and selections
// from the interface follow the same rules. A flat map with the player's
// character and two others, the game view over it, input sent as the frame
// system sends it.
#include <cmath>
#include <optional>
#include <vector>

#include "engine/event/event.h"
#include "engine/event/evtpriv.h"
#include "engine/gr/grtransform.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avselect.h"
#include "qv/char/charnotice.h"
#include "qv/const/constmissiontest.h"
#include "qv/ui/game/gmcontextint.h"
#include "qv/ui/game/gmcoreaction.h"
#include "qv/ui/game/gmpointer.h"
#include "qv/ui/game/gmpointertest.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/gmviewtest.h"
#include "qv/ui/game/gmwalktest.h"
#include "qv/ui/uitest.h"

namespace gmpointertest {

constexpr uint32_t OWN = 5, FRIEND = 6, FOE = 7;
constexpr float X = 2000, Y = 2500;
constexpr unsigned MOUSE_LOOK = 5;
const uint32_t NOWHERE = MISSIONS;

// What the view's world broadcast while a test listened.
struct Heard {
    std::vector<UiMsgGameSelect> selects;
    std::vector<AvMsgSelection> selections;
    std::vector<UiMsgHint> hints;
};
Heard g_heard;

int ListenerProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case UI_MSG_GAME_SELECT_AGENT:
            g_heard.selects.push_back(*static_cast<const UiMsgGameSelect*>(msg));
            break;
        case UI_MSG_SELECTION_CHANGED:
            g_heard.selections.push_back(*static_cast<const AvMsgSelection*>(msg));
            break;
        case UI_MSG_CHAR_HINT:
            g_heard.hints.push_back(*static_cast<const UiMsgHint*>(msg));
            break;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

class UiGamePointer : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        m_prefs.emplace();  // their defaults: a click walks, a single click acts
        EventInputReset();
        GmPointerTestSetRecorder(true);
        GmCoreActionSetClassification(WORLD_ACTION_NONE);
        GmViewTestLoadWorld();
        ASSERT_FALSE(HasFatalFailure());
        // The player's character (player 1) facing +y, and two more
        // characters ahead of it, to its left and right; their records start
        // anew (earlier tests' characters may have died with these ids).
        for (uint32_t agent : {OWN, FRIEND, FOE})
            AvCharDataReset(agent);
        GmViewTestAddCharacter(OWN, 1, X, Y);
        GmViewTestAddCharacter(FRIEND, 2, X - 250, Y + 400);
        GmViewTestAddCharacter(FOE, 3, X + 250, Y + 400);
        m_view = GmViewTestCreateView(OWN, X, Y);
        AvCharFind(FRIEND)->m_allegiance = 1;
        AvCharFind(FOE)->m_allegiance = 3;
        m_listener = FrameCreate(0, 0, 0, ListenerProc, nullptr);
        for (uint32_t id : {UI_MSG_GAME_SELECT_AGENT, UI_MSG_SELECTION_CHANGED, uint32_t(UI_MSG_CHAR_HINT)})
            FrameRegisterMsg(m_listener, id);
        g_heard = {};
        Draw(0.05f);
    }
    void TearDown() override {
        FrameDestroy(m_listener);
        GmViewTestUnloadWorld(m_view);
        AvSelectTestReset();
        MissionCliCtx().playerFlags = 0;
        MissionCliCtx().missionId = NOWHERE;
        ConstMissionTestReset();
        GmContextTestSetPartyReads(nullptr);
        GmWalkTestSetRecorder(false);
        GmWalkTestReset();
        GmPointerTestSetRecorder(false);
        GmCoreActionSetClassification(WORLD_ACTION_NONE);
        EventInputReset();
        m_prefs.reset();
        UiFixture::TearDown();
    }
    // A frame's update, render and scene draw, as the render event sends them.
    static void Draw(float seconds) {
        GmViewTestDraw(seconds);
    }
    // A tick and a frame drawn, and the server's time for it (the agents'
    // clock runs ahead of the server's only so far).
    static void Step(float seconds) {
        FrameMsgTick tick{seconds, seconds};
        FrameBroadcastInternal(FRAME_MSG_TICK, &tick, nullptr);
        Draw(seconds);
        uint8_t record[8];
        ByteStoreLe32(record, 31);
        ByteStoreLe32(record + 4, uint32_t(std::lround(seconds * 1000)));
        AgentMsgTime(record, nullptr);
    }
    // The scene's camera in the transforms, as the view sets it for a pick.
    static void SceneCamera() {
        const GmViewSnapshot& s = GmViewGetData()->snapshot;
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, s.fov, 48000.0f, EGrPerspectiveType(2));
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, s.position, s.target, CVector3{0, 0, -1.0f});
    }
    // A device point (-1..1) over the agent, found by picking a grid; the
    // middle one of those that hit, so a little motion keeps it there.
    static CVector2 Over(uint32_t agent) {
        SceneCamera();
        std::vector<CVector2> hits;
        for (int j = -40; j <= 40; ++j)
            for (int i = -40; i <= 40; ++i)
                if (AvPickAgent(GMVIEW_PICK_PLAYER, i / 40.0f, j / 40.0f) == agent)
                    hits.push_back({i / 40.0f, j / 40.0f});
        EXPECT_FALSE(hits.empty()) << "agent " << agent << " is on the screen";
        return hits.empty() ? CVector2{9, 9} : hits[hits.size() / 2];
    }
    // A device point over the ground near the character (within 1000
    // units), 150 units or more from every character, and off the HUD's
    // start-menu button (which takes its clicks).
    CVector2 Ground() const {
        SceneCamera();
        const FrameRectF button = FrameGetFrameRect(FrameGetChild(m_view, 110));
        const FrameSize screen = FrameGetScreenSize();
        const auto overButton = [&](float x, float y) {
            const float px = (x + 1) / 2 * screen.w, py = (y + 1) / 2 * screen.h;
            const auto inY = [&](float v) { return v >= button.y0 - 2 && v <= button.y1 + 2; };
            return px >= button.x0 - 2 && px <= button.x1 + 2 && (inY(py) || inY(screen.h - py));
        };
        for (int j = -36; j <= 0; ++j)
            for (int i = -36; i <= 36; i += 4) {
                const float x = i / 40.0f, y = j / 40.0f;
                CVector3 nearPoint, farPoint;
                GrTransformScreenToWorld(&nearPoint, x, y, 0);
                GrTransformScreenToWorld(&farPoint, x, y, 1);
                const CVector3 d = farPoint - nearPoint;
                if (!(d.z > 0))
                    continue;
                const float t = -nearPoint.z / d.z;  // z = 0, z grows downward
                const CVector2 hit{nearPoint.x + t * d.x, nearPoint.y + t * d.y};
                bool clear = std::hypot(hit.x - X, hit.y - Y) < 1000 && !overButton(x, y);
                for (uint32_t agent : {OWN, FRIEND, FOE}) {
                    CVector3 p;
                    AvGetPosition(&p, agent);
                    clear &= std::hypot(p.x - hit.x, p.y - hit.y) >= 150;
                }
                if (clear)
                    return {x, y};
            }
        ADD_FAILURE() << "no free ground";
        return {0, -0.9f};
    }
    // The button pressed with the held mask after the press, at a device
    // point, straight to the view (the input state knows the buttons).
    void Press(uint32_t button, uint32_t held, CVector2 at, uint32_t dbl = 0, uint32_t modifiers = 0) {
        EventDataMouse state{button, dbl, at.x, at.y, held, modifiers};
        EventInputUpdate(EVENT_BUTTON_DOWN, sizeof state, &state);
        FrameMsgMouse mouse{button, dbl, at.x, at.y, 1, held, modifiers};
        FrameSendInternal(FrameFromId(m_view), FRAME_MSG_MOUSE_DOWN, &mouse, nullptr);
    }
    void Release(uint32_t button, uint32_t held, CVector2 at) {
        EventDataMouse state{button, 0, at.x, at.y, held, 0};
        EventInputUpdate(EVENT_BUTTON_UP, sizeof state, &state);
        FrameMsgMouse mouse{button, 0, at.x, at.y, 1, held, 0};
        FrameSendInternal(FrameFromId(m_view), FRAME_MSG_MOUSE_UP, &mouse, nullptr);
    }
    void Point(CVector2 at, uint32_t over = 1) {
        FrameMsgMouse mouse{5, 0, at.x, at.y, over, 0, 0};
        FrameSendInternal(FrameFromId(m_view), FRAME_MSG_MOUSE_MOVE, &mouse, nullptr);
    }
    // A selection request as another window sends it.
    static void Select(uint32_t msgId, uint32_t flags, uint32_t id) {
        UiMsgGameSelect select{flags, id};
        FrameBroadcastMsg(msgId, &select, nullptr);
    }
    static void SetMission(uint32_t mission, uint32_t type, uint32_t flags) {
        static ConstMissionClientData s_record;
        s_record = {};
        s_record.type = type;
        s_record.flags = flags;
        ConstMissionTestSetRecord(mission, &s_record);
        MissionCliCtx().missionId = mission;
    }

    std::optional<UiTestPrefs> m_prefs;
    uint32_t m_view = 0, m_listener = 0;
};

// A button pressed over the world: right or middle turn the camera (not
// while the other one is held), a left click alone selects the agent under
// it, else walks to the ground unless the player may not walk there; with
// all three modifiers and the player's flag 2 a click gives the camera a
// character.
TEST_F(UiGamePointer, MouseDownPicksSelectsWalksOrLooks) {
    enum : uint32_t { L = 1, M = 2, R = 4, F2 = MISSION_PLAYER_FLAG2 };
    struct Case {
        const char* name;
        uint32_t button, held;
        bool onAgent, observer;
        uint32_t viewFlags, mission, modifiers, playerFlags;
        bool look, select, walk;
        uint32_t cameraAgent;
    } cases[] = {
        {"right", 2, R, false, false, 0, NOWHERE, 0, 0, true, false, false, OWN},
        {"middle", 1, M, false, false, 0, NOWHERE, 0, 0, true, false, false, OWN},
        {"right with the middle held", 2, R | M, false, false, 0, NOWHERE, 0, 0, false, false, false, OWN},
        {"middle with the right held", 1, R | M, false, false, 0, NOWHERE, 0, 0, false, false, false, OWN},
        {"left on an agent", 0, L, true, false, 0, NOWHERE, 0, 0, false, true, false, OWN},
        {"observer on an agent", 0, L, true, true, 0, NOWHERE, 0, 0, false, true, false, OWN},
        {"left on the ground", 0, L, false, false, 0, NOWHERE, 0, 0, false, false, true, OWN},
        {"observer on the ground", 0, L, false, true, 0, NOWHERE, 0, 0, false, false, false, OWN},
        {"actions suppressed", 0, L, false, false, 0x10000, NOWHERE, 0, 0, false, false, false, OWN},
        {"ground walk off", 0, L, false, false, 0x400, NOWHERE, 0, 0, false, false, false, OWN},
        {"mission 467", 0, L, false, false, 0, 467, 0, 0, false, false, false, OWN},
        {"left with the right held", 0, L | R, true, false, 0, NOWHERE, 0, 0, false, false, false, OWN},
        {"all modifiers, flag 2", 0, L, true, false, 0, NOWHERE, 7, F2, false, false, false, FOE},
        {"all modifiers without flag 2", 0, L, true, false, 0, NOWHERE, 7, 0, false, true, false, OWN},
        {"two modifiers, flag 2", 0, L, true, false, 0, NOWHERE, 3, F2, false, true, false, OWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CVector2 foe = Over(FOE), ground = Ground();
        MissionCliCtx().playerFlags = (c.observer ? MISSION_PLAYER_OBSERVER : 0) | c.playerFlags;
        MissionCliCtx().missionId = c.mission;
        GmViewGetData()->flags = c.viewFlags;
        GmCamSetAgent(OWN);
        GmWalkTestSetRecorder(true);
        g_heard = {};
        Press(c.button, c.held, c.onAgent ? foe : ground, 0, c.modifiers);
        EXPECT_EQ(GmCamGetMode(MOUSE_LOOK) != 0, c.look);
        // The frame system's own button numbers: the right button is 2.
        EXPECT_EQ(GmPointerTestTakeLooks(), c.look ? std::vector<uint32_t>{c.button} : std::vector<uint32_t>{});
        EXPECT_EQ(g_heard.selects.size(), c.select ? 1u : 0u);
        if (c.select && !g_heard.selects.empty()) {
            EXPECT_EQ(g_heard.selects[0].id, FOE);
            EXPECT_EQ(g_heard.selects[0].flags, UiMsgGameSelect::FLAG_DUE_TO_CLICK);
        }
        bool walked = false;
        for (const GmWalkTestCall& call : GmWalkTestTakeCalls())
            walked |= call.name == "point";
        EXPECT_EQ(walked, c.walk);
        EXPECT_EQ(GmCamGetAgent(), c.cameraAgent);
        Release(c.button, 0, c.onAgent ? foe : ground);
        EXPECT_EQ(GmCamGetMode(MOUSE_LOOK), 0u) << "the release ends the look";
        GmWalkTestSetRecorder(false);
    }
    // A left click closes the NPC dialogs (children 43 and 73) and drops the
    // keyboard focus; a left press with another button held closes the
    // dialogs only.
    const CVector2 ground = Ground();
    const uint32_t edit = FrameCreate(0, 0, 0, FrameDefProc, nullptr);
    for (uint32_t held : {uint32_t(L), uint32_t(L | R)}) {
        const uint32_t talk = FrameCreate(m_view, 0, 43, FrameDefProc, nullptr);
        const uint32_t service = FrameCreate(m_view, 0, 73, FrameDefProc, nullptr);
        FrameSetKeyFocus(edit);
        ASSERT_EQ(FrameGetKeyFocus(), edit);
        Press(0, held, ground);
        Release(0, 0, ground);
        EXPECT_FALSE(FrameIsValid(talk)) << held;
        EXPECT_FALSE(FrameIsValid(service)) << held;
        EXPECT_EQ(FrameGetKeyFocus(), held == L ? 0u : edit) << held;
    }
    FrameDestroy(edit);
    // Nothing at all while the world map covers the world, or at a point
    // that is not finite.
    GmViewGetData()->flags = GMVIEW_FLAG_WORLD_MAP;
    Press(2, R, ground);
    EXPECT_EQ(GmCamGetMode(MOUSE_LOOK), 0u);
    Release(2, 0, ground);
    GmViewGetData()->flags = 0;
    g_heard = {};
    GmWalkTestSetRecorder(true);
    Press(0, L, {NAN, 0.5f});
    Release(0, 0, {NAN, 0.5f});
    EXPECT_TRUE(g_heard.selects.empty());
    for (const GmWalkTestCall& call : GmWalkTestTakeCalls())
        EXPECT_NE(call.name, "point");
}

// A selection makes the agent the manual target and tells the server of a
// party member (74 by player, else 72 by agent), unless actions are
// suppressed; a player's selection finds the player's agent.
TEST_F(UiGamePointer, SelectionsTellTheServerOfPartyMembers) {
    static uint32_t s_controlled;
    static const GmPartyReads reads{[] { return false; }, [] { return 1u; }, [] { return s_controlled; },
                                    [](uint32_t) { return 0u; }, [](uint32_t) { return 0u; }};
    CharCliPlayerRecordAt(3).agent = FOE;
    struct Case {
        uint32_t msg, id, viewFlags, controlled;
        uint32_t target;
        std::vector<GmPointerTestSend> sends;
    } cases[] = {
        {UI_MSG_GAME_SELECT_AGENT, OWN, 0, OWN, OWN, {{74, 1, 0}}},  // the own player
        {UI_MSG_GAME_SELECT_AGENT, FRIEND, 0, OWN, FRIEND, {}},      // no party member
        {UI_MSG_GAME_SELECT_PLAYER, 3, 0, OWN, FOE, {}},             // the player's agent
        {UI_MSG_GAME_SELECT_AGENT, FOE, 0, FOE, FOE, {{72, FOE, 0}}},  // the party's agent
        {UI_MSG_GAME_SELECT_AGENT, OWN, 0x10000, OWN, OWN, {}},      // suppressed
        {UI_MSG_GAME_SELECT_PLAYER, 0x30000001, 0, OWN, 0, {}},      // not a player id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        AvSelectAgent(0);
        s_controlled = c.controlled;
        GmContextTestSetPartyReads(c.msg == UI_MSG_GAME_SELECT_PLAYER || c.controlled != OWN ? &reads : nullptr);
        GmViewGetData()->flags = c.viewFlags;
        Select(c.msg, UiMsgGameSelect::FLAG_NO_INTERACT, c.id);
        EXPECT_EQ(AvGetManualTarget(), c.target);
        EXPECT_EQ(GmPointerTestTakeSends(), c.sends);
    }
}

// What a selection does to the agent: a single click on a friendly
// character only selects it, on a foe it acts; with flag preference 21 off
// any single click only selects and a double click acts with the
// classification as it stands (an interaction from a selection is not
// forced to approach); nothing acts on the own character or while actions
// are suppressed; the call-out key on an agent without action calls it out.
TEST_F(UiGamePointer, SelectionInteractsByTheClickRules) {
    constexpr uint32_t SINGLE = UiMsgGameSelect::FLAG_DUE_TO_CLICK;
    constexpr uint32_t DOUBLE = SINGLE | UiMsgGameSelect::FLAG_DBL_CLICK;
    struct Case {
        const char* name;
        uint32_t agent, flags, viewFlags, kind;
        int acted;  // the kind run, -1 none
        bool queued;
    } cases[] = {
        {"single on a friend", FRIEND, SINGLE, 0, WORLD_ACTION_INTERACT, -1, false},
        {"double on a friend", FRIEND, DOUBLE, 0, WORLD_ACTION_INTERACT, 2, false},
        {"single on a foe", FOE, SINGLE, 0, WORLD_ACTION_ATTACK, 0, false},
        {"single on a foe, preference 21 off", FOE, SINGLE, 0x80, WORLD_ACTION_ATTACK, -1, false},
        {"double, preference 21 off", FRIEND, DOUBLE, 0x80, WORLD_ACTION_INTERACT, 2, false},
        {"from a window", FOE, 0, 0x80, WORLD_ACTION_USE, 3, false},
        {"on the own character", OWN, DOUBLE, 0, WORLD_ACTION_INTERACT, -1, false},
        {"suppressed", FOE, DOUBLE, 0x10000, WORLD_ACTION_ATTACK, -1, false},
        {"no action", FOE, DOUBLE, 0, WORLD_ACTION_NONE, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GmCoreActionSetClassification(c.kind);
        GmViewGetData()->flags = c.viewFlags;
        const uint32_t before = GmCoreActionGetLast().count;
        Select(UI_MSG_GAME_SELECT_AGENT, c.flags, c.agent);
        EXPECT_EQ(AvGetManualTarget(), c.agent) << "selected either way";
        const GmCoreActionRecord last = GmCoreActionGetLast();
        EXPECT_EQ(last.count - before, c.acted >= 0 ? 1u : 0u);
        if (c.acted >= 0 && last.count != before) {
            EXPECT_EQ(last.agent, c.agent);
            EXPECT_EQ(last.action, uint32_t(c.acted));
        }
    }
    // Asked to interact (a key command), every kind but the menu and none
    // becomes an approach.
    GmViewGetData()->flags = 0;
    for (uint32_t kind = 0; kind < WORLD_ACTIONS; ++kind) {
        GmCoreActionSetClassification(kind);
        GmViewInteractWithAgent(FOE, 1, 0);
        EXPECT_EQ(GmCoreActionGetLast().action, kind == WORLD_ACTION_PLAYER_MENU ? kind : WORLD_ACTION_APPROACH)
            << kind;
    }
    // The call-out key held: an agent without action is called out (a
    // dead character with action 0), a single click still only selects.
    GmCoreActionSetClassification(WORLD_ACTION_NONE);
    unsigned index = 0;
    uint32_t osKey = 0;
    ASSERT_TRUE(FrameEnumKeyRemap(GM_KEY_CALL_OUT, &index, &osKey)) << "the default keys bind the call-out";
    EventDataKey key{osKey, 0, 0};
    EventInputUpdate(EVENT_KEY_DOWN, sizeof key, &key);
    GmPointerTestTakeSends();
    Select(UI_MSG_GAME_SELECT_AGENT, SINGLE | UiMsgGameSelect::FLAG_DBL_CLICK, FOE);
    Select(UI_MSG_GAME_SELECT_AGENT, SINGLE, FOE);
    AvCharFind(FRIEND)->m_dataVisible.status |= 0x10;
    Select(UI_MSG_GAME_SELECT_AGENT, 0, FRIEND);
    const std::vector<GmPointerTestSend> callOuts{{40, 10, FOE}, {40, 0, FRIEND}};
    EXPECT_EQ(GmPointerTestTakeSends(), callOuts);
    EventInputUpdate(EVENT_KEY_UP, sizeof key, &key);
}

// Attacks tried on a peaceful map (mission types 7 and 11, without mission
// flag 0x40000): every fifth brings one hint and the count starts again;
// none while the hint queue is hidden by the customization.
TEST_F(UiGamePointer, EveryFifthAttackOnAPeacefulMapBringsAHint) {
    constexpr uint32_t DOUBLE = UiMsgGameSelect::FLAG_DUE_TO_CLICK | UiMsgGameSelect::FLAG_DBL_CLICK;
    struct Case {
        uint32_t type, missionFlags, kind;
        bool hidden;
        unsigned hints;  // after ten attacks
    } cases[] = {
        {7, 0, WORLD_ACTION_ATTACK, false, 2},   {11, 0, WORLD_ACTION_ATTACK, false, 2},
        {8, 0, WORLD_ACTION_ATTACK, false, 0},   {7, 0x40000, WORLD_ACTION_ATTACK, false, 0},
        {7, 0, WORLD_ACTION_INTERACT, false, 0}, {7, 0, WORLD_ACTION_ATTACK, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SetMission(5, c.type, c.missionFlags);
        GmCoreActionSetClassification(c.kind);
        GmViewData& view = *GmViewGetData();
        view.idleClicks = 0;
        view.hide[95] = c.hidden ? 1u << GMVIEW_SHOW_CUSTOM : 0;
        g_heard = {};
        std::vector<unsigned> at;
        for (unsigned i = 1; i <= 10; ++i) {
            const size_t before = g_heard.hints.size();
            Select(UI_MSG_GAME_SELECT_AGENT, DOUBLE, FOE);
            if (g_heard.hints.size() != before)
                at.push_back(i);
        }
        EXPECT_EQ(g_heard.hints.size(), c.hints);
        if (c.hints) {
            EXPECT_EQ(at, (std::vector<unsigned>{5, 10}));
            const UiMsgHint& hint = g_heard.hints[0];
            EXPECT_EQ(hint.hintId, 0x10000000u);
            EXPECT_EQ(CodedTextId(hint.text), GMVIEW_TEXT_NO_ATTACK_HINT);
            EXPECT_EQ(hint.milliseconds, 15000u);
            EXPECT_EQ(hint.b, 18u);
        }
    }
}

// The pointer resting over the world: every fourth frame the agent under
// it is highlighted (not while a button is down or a highlight is forced),
// and the cursor is set only when its art changes: none, an agent's, a
// foe's. A cinematic clears it.
TEST_F(UiGamePointer, HoverHighlightsEveryFourthFrameAndSetsTheCursorOnChange) {
    // Points are found afresh: the camera still eases in.
    GmPointerTestTakeCursors();
    AvSetHighlighted(0);
    // The frame counter stands somewhere: find the frame that picks.
    Point(Over(FRIEND));
    int frames = 0;
    while (AvGetHighlighted() != FRIEND && frames < 4) {
        Draw(0.01f);
        ++frames;
    }
    ASSERT_EQ(AvGetHighlighted(), FRIEND);
    EXPECT_EQ(GmPointerTestTakeCursors(), std::vector<uint32_t>{GMVIEW_CURSOR_AGENT});
    // Over the foe, three frames change nothing; the fourth picks it.
    Point(Over(FOE));
    for (int i = 0; i < 3; ++i) {
        Draw(0.01f);
        EXPECT_EQ(AvGetHighlighted(), FRIEND) << i;
    }
    Draw(0.01f);
    EXPECT_EQ(AvGetHighlighted(), FOE);
    EXPECT_EQ(GmPointerTestTakeCursors(), std::vector<uint32_t>{GMVIEW_CURSOR_HOSTILE}) << "a foe's art, once";
    for (int i = 0; i < 8; ++i)
        Draw(0.01f);
    EXPECT_TRUE(GmPointerTestTakeCursors().empty()) << "the same art is not set again";
    // A button held keeps the highlight (the cursor still follows), and so
    // does a forced highlight.
    EventDataMouse held{0, 0, 0, 0, 1, 0};
    EventInputUpdate(EVENT_BUTTON_DOWN, sizeof held, &held);
    Point(Ground());
    for (int i = 0; i < 4; ++i)
        Draw(0.01f);
    EXPECT_EQ(AvGetHighlighted(), FOE);
    EXPECT_EQ(GmPointerTestTakeCursors(), std::vector<uint32_t>{0});
    held.buttons = 0;
    EventInputUpdate(EVENT_BUTTON_UP, sizeof held, &held);
    GmViewGetData()->flags |= GMVIEW_FLAG_HIGHLIGHT_FORCED;
    for (int i = 0; i < 4; ++i)
        Draw(0.01f);
    EXPECT_EQ(AvGetHighlighted(), FOE);
    GmViewGetData()->flags &= ~GMVIEW_FLAG_HIGHLIGHT_FORCED;
    for (int i = 0; i < 4; ++i)
        Draw(0.01f);
    EXPECT_EQ(AvGetHighlighted(), 0u);
    // A pointer that left the view picks nothing.
    Point(Over(FRIEND), 0);
    for (int i = 0; i < 4; ++i)
        Draw(0.01f);
    EXPECT_EQ(AvGetHighlighted(), 0u);
    EXPECT_TRUE(GmPointerTestTakeCursors().empty());
    // During a cinematic the cursor is cleared, and set again after it.
    Point(Over(FRIEND));
    for (int i = 0; i < 4; ++i)
        Draw(0.01f);
    EXPECT_EQ(GmPointerTestTakeCursors(), std::vector<uint32_t>{GMVIEW_CURSOR_AGENT});
    // (The view's render step alone: the camera's update ends a cinematic
    // mode that has no script playing.)
    GmCamSetMode(0, 1);
    GmViewRenderHover(m_view);
    EXPECT_EQ(GmPointerTestTakeCursors(), std::vector<uint32_t>{0});
    GmCamSetMode(0, 0);
    for (int i = 0; i < 4; ++i)
        Draw(0.01f);
    EXPECT_EQ(GmPointerTestTakeCursors(), std::vector<uint32_t>{GMVIEW_CURSOR_AGENT});
}

// The whole way through the frame system: the pointer over a character
// highlights it, a click selects it (the selection message names it as the
// manual target), and a click on the ground walks the character there.
TEST_F(UiGamePointer, PointerEventsHoverSelectAndWalkInTheScene) {
    GmPointerTestSetRecorder(false);
    // The frame system gives the view device points for shares of the screen.
    auto send = [](uint32_t eventId, CVector2 at, uint32_t buttons) {
        uint32_t handled = 0;
        EventDataMouse data{0, 0, (at.x + 1) / 2, (at.y + 1) / 2, buttons, 0};
        EventHdr hdr{0, eventId, sizeof data, &handled, nullptr};
        EventInputUpdate(eventId, sizeof data, &data);
        switch (eventId) {
            case EVENT_MOUSE_MOVE:
                FrameMouseOnMove(&hdr, &data);
                break;
            case EVENT_BUTTON_DOWN:
                FrameMouseOnButtonDown(&hdr, &data);
                break;
            default:
                FrameMouseOnButtonUp(&hdr, &data);
                break;
        }
    };
    const CVector2 friendly = Over(FRIEND);
    send(EVENT_MOUSE_MOVE, friendly, 0);
    for (int i = 0; i < 4; ++i)
        Draw(0.05f);
    EXPECT_EQ(AvGetHighlighted(), FRIEND);
    g_heard = {};
    send(EVENT_BUTTON_DOWN, friendly, 1);
    send(EVENT_BUTTON_UP, friendly, 0);
    EXPECT_EQ(AvGetManualTarget(), FRIEND);
    bool named = false;
    for (const AvMsgSelection& s : g_heard.selections)
        named |= s.manual == FRIEND && s.manualChanged;
    EXPECT_TRUE(named) << "the selection message names the agent";
    // The ground: the character sets off toward the point at once.
    const CVector2 ground = Ground();
    SceneCamera();
    CVector3 nearPoint, farPoint;
    GrTransformScreenToWorld(&nearPoint, ground.x, ground.y, 0);
    GrTransformScreenToWorld(&farPoint, ground.x, ground.y, 1);
    const float t = -nearPoint.z / (farPoint.z - nearPoint.z);
    const CVector2 goal{nearPoint.x + t * (farPoint.x - nearPoint.x), nearPoint.y + t * (farPoint.y - nearPoint.y)};
    AgentPoint from;
    AgentGetPoint(&from, OWN);
    send(EVENT_MOUSE_MOVE, ground, 0);
    send(EVENT_BUTTON_DOWN, ground, 1);
    send(EVENT_BUTTON_UP, ground, 0);
    EXPECT_EQ(AvGetManualTarget(), FRIEND) << "the ground keeps the selection";
    CVector2 v;
    AgentGetVelocity(&v, OWN);
    const CVector2 way{goal.x - from.x, goal.y - from.y};
    ASSERT_GT(std::hypot(v.x, v.y), 0.0f);
    EXPECT_GT((v.x * way.x + v.y * way.y) / (std::hypot(v.x, v.y) * std::hypot(way.x, way.y)), 0.99f)
        << "toward the point clicked";
    // It arrives there. (The rings go first: the walk is what is watched.)
    AvClearSelection();
    for (int i = 0; i < 60 && (v.x != 0 || v.y != 0); ++i) {
        Step(0.1f);
        AgentGetVelocity(&v, OWN);
    }
    AgentPoint at;
    AgentGetPoint(&at, OWN);
    EXPECT_LT(std::hypot(at.x - goal.x, at.y - goal.y), 30.0f);
}

}  // namespace gmpointertest
