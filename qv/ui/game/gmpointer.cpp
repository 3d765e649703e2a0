/*
 * Turns the mouse events of the game view into selection, walking, camera turning and agent
 * actions. A left click on an agent is broadcast as a selection message, which comes back through
 * GmViewOnPointerMsg to Select, and from there to GmViewSelectAgentAndTalk and
 * GmViewInteractWithAgent; a click that hits no agent may walk instead. Pointer moves only record
 * the position and flags in the shared view data, and GmViewRenderHover later picks the agent
 * under it to set highlight and cursor. The view must have registered the selection messages for
 * the click path to close.
 */
#include "qv/ui/game/gmpointer.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avselect.h"
#include "qv/char/charcli.h"
#include "qv/char/charnotice.h"
#include "qv/char/charreq.h"
#include "qv/const/constmission.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/game/gmcoreaction.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/gmwalk.h"

namespace gmpointer {

// The buttons are indices, the HELD values are bits of the button state: left 1, middle 2, right
// 4, so left and right together read 5.
enum : uint32_t {
    BUTTON_LEFT = 0,
    BUTTON_MIDDLE = 1,
    BUTTON_RIGHT = 2,
    HELD_LEFT = 1u << BUTTON_LEFT,
    HELD_MIDDLE = 1u << BUTTON_MIDDLE,
    HELD_RIGHT = 1u << BUTTON_RIGHT,
    HELD_ALL = HELD_LEFT | HELD_MIDDLE | HELD_RIGHT,
};
constexpr uint32_t MODIFIERS_ALL = 7;
// The camera's mode while the mouse turns it.
constexpr unsigned CAMERA_MODE_MOUSE_LOOK = 5;
constexpr unsigned CAMERA_MODE_CINEMATIC = 0;
// The mission where a click on the ground walks nowhere.
constexpr uint32_t MISSION_NO_GROUND_WALK = 467;
// The NPC dialogs' children.
constexpr uint32_t CONTROL_HINT = 95;
constexpr uint32_t AGENT_TYPE_CHARACTER = 219;
constexpr uint32_t ALLEGIANCE_HOSTILE = 3;
constexpr uint32_t CHAR_FLAG_DEAD = 0x10;
constexpr uint32_t MISSION_FLAG_NO_HINTS = 0x40000;
// The agent actions of the call-out key: on a dead character, on any other.
constexpr uint32_t AGENT_ACTION_CALL_OUT_DEAD = 0;
constexpr uint32_t AGENT_ACTION_CALL_OUT = 10;
// The hint: the client's own id, its time and its kind.
constexpr uint32_t HINT_MS = 15000;
constexpr uint32_t HINT_KIND = 18;

GmViewData& View() {
    GmViewData* view = GmViewGetData();
    ASSERT_TEXT(view, "view");
    return *view;
}

bool InCinematic() {
    return GmCamGetMode(CAMERA_MODE_CINEMATIC) != 0;
}

// The agent under a point; none for a point that is not finite.
uint32_t Pick(uint32_t mask, float x, float y) {
    return std::isfinite(x) && std::isfinite(y) ? AvPickAgent(mask, x, y) : 0;
}

bool IsCharacter(uint32_t agent) {
    return AvGetType(agent) == AGENT_TYPE_CHARACTER;
}

// Type and existence are tested before the flags are read, so an agent that is no character counts
// as not dead.
bool IsDeadCharacter(uint32_t agent) {
    return IsCharacter(agent) && AvCharExists(agent) && (AvCharGetFlags(agent) & CHAR_FLAG_DEAD);
}

// Characters a single click only selects.
bool IsFriendly(uint32_t allegiance) {
    // Leaves out 3, the hostile value, as well as 0 and anything above 5; a single click on those
    // goes on to be classified.
    return allegiance == 1 || allegiance == 2 || allegiance == 4 || allegiance == 5;
}

void BeginMouseLook(uint32_t button) {
    GmCamSetMode(CAMERA_MODE_MOUSE_LOOK, 1);
    FrameBeginMouseLook(button);
}

// A left click with nothing else held: an agent under the pointer is
// selected through the selection message; else the ground walks.
void LeftClick(uint32_t viewId, const FrameMsgMouse* mouse) {
    const GmViewData& view = View();
    const bool observer = MissionCliIsObserver();
    GmViewCloseNpcDialogs(viewId);
    FrameSetKeyFocus(0);
    // With all three modifier bits down and the mission's flag set, the click only points the
    // camera at a character. It returns even when nothing was hit, so such a click never selects
    // or walks.
    if ((mouse->modifiers & MODIFIERS_ALL) == MODIFIERS_ALL && MissionCliGetFlag2()) {
        if (const uint32_t agent = Pick(GMVIEW_PICK_CHARACTER, mouse->x, mouse->y))
            GmCamSetAgent(agent);
        return;
    }
    if (const uint32_t agent = Pick(observer ? GMVIEW_PICK_OBSERVER : GMVIEW_PICK_PLAYER, mouse->x, mouse->y)) {
        // Broadcast rather than handled here, so that clicks and other senders of the message take
        // the same path through Select.
        UiMsgGameSelect select{UiMsgGameSelect::FLAG_DUE_TO_CLICK, agent};
        if (mouse->doubleClick & 1)
            select.flags |= UiMsgGameSelect::FLAG_DBL_CLICK;
        FrameBroadcastMsg(UI_MSG_GAME_SELECT_AGENT, &select, nullptr);
        return;
    }
    if (observer || (view.flags & (GMVIEW_FLAG_ACTIONS_SUPPRESSED | GMVIEW_FLAG_NO_GROUND_WALK)) ||
        MissionCliGetMissionId() == MISSION_NO_GROUND_WALK)
        return;
    GmCamNoteInteraction();
    GmWalkClickGround({mouse->x, mouse->y});
}

// Five attacks tried on a peaceful map earn a hint, unless the player hid
// the hints.
void CountIdleClick() {
    // Only mission types 7 and 11 count attacks; anywhere else the counter stays as it is.
    const ConstMissionClientData* data = GmViewMissionData();
    if (!data || (data->flags & MISSION_FLAG_NO_HINTS) || (data->type != 7 && data->type != 11))
        return;
    GmViewData& view = View();
    if (++view.idleClicks < GMVIEW_IDLE_CLICK_HINT)
        return;
    // Reset before the hidden test, so that a player who hid the hints starts a new count too
    // instead of reaching this point on each further attack.
    view.idleClicks = 0;
    if (view.hide[CONTROL_HINT] & (1u << GMVIEW_SHOW_CUSTOM))
        return;
    UiMsgHint hint{UiMsgHint::HINT_ID_BIT_CLIENT, TextBuildCodedId(GMVIEW_TEXT_NO_ATTACK_HINT), 0, HINT_MS, HINT_KIND};
    FrameBroadcastMsg(UI_MSG_CHAR_HINT, &hint, nullptr);
}

// Accepts either an agent id or a player id. A player id is turned into its agent, and both are
// passed on because the party message needs the player.
void Select(uint32_t msgId, const UiMsgGameSelect* select) {
    if (!select)
        return;
    uint32_t agent = select->id, player = 0;
    if (msgId == UI_MSG_GAME_SELECT_PLAYER) {
        player = select->id;
        // The id comes from the message, so its range is checked before it is used to look up an
        // agent.
        if (player >= AGENT_ID_LIMIT || (player & CHAR_CLASS_BASE_MASK)) {
            LogMsg(2, "GmView: selection of player %u, past the id limit; ignored", player);
            return;
        }
        agent = CharCliPlayerGetAgent(player);
    }
    GmViewSelectAgentAndTalk(agent, player);
    if (select->flags & UiMsgGameSelect::FLAG_DUE_TO_CLICK)
        GmCamNoteSelection();
    // GmViewInteractWithAgent asserts that this flag is clear, so the test has to stay in front of
    // the call.
    if (!(select->flags & UiMsgGameSelect::FLAG_NO_INTERACT))
        GmViewInteractWithAgent(agent, 0, select->flags);
}

// The cursor for the agent under the pointer: none, an agent's or a
// hostile character's.
uint32_t CursorFor(uint32_t agent) {
    if (!agent)
        return 0;
    if (IsCharacter(agent) && AvCharExists(agent) && AvCharGetAllegiance(agent) == ALLEGIANCE_HOSTILE)
        return GMVIEW_CURSOR_HOSTILE;
    return GMVIEW_CURSOR_AGENT;
}

// Art 0 means no cursor of the view's own; any other value is an archive id, which is first made
// into a path.
void SetCursor(uint32_t viewId, uint32_t art) {
    if (!art) {
        FrameClearCursor(viewId);
        return;
    }
    char16_t path[4];
    FileMakeArchivePathId(art, path);
    FrameSetCursorArt(viewId, path, {0, 0});
}

}  // namespace gmpointer

void GmViewOnMouseDown(uint32_t viewId, const FrameMsgMouse* mouse) {
    using namespace gmpointer;
    const GmViewData& view = View();
    // Presses are dropped whole here, before any walk or camera state changes.
    if ((view.flags & GMVIEW_FLAG_WORLD_MAP) || InCinematic())
        return;
    const bool observer = MissionCliIsObserver();
    const uint32_t held = mouse->buttonState;
    switch (mouse->button) {
        case BUTTON_RIGHT:
            // If the other look button is already down, the look it began goes on and is not
            // started again.
            if (!(held & HELD_MIDDLE))
                BeginMouseLook(BUTTON_RIGHT);
            break;
        case BUTTON_MIDDLE:
            if (!(held & HELD_RIGHT))
                BeginMouseLook(BUTTON_MIDDLE);
            break;
        case BUTTON_LEFT:
            // The held state already includes the button just pressed: 1 is the left button alone
            // and counts as a click, while 5, left with right, is a walk press.
            if ((held & HELD_ALL) == HELD_LEFT) {
                if (std::isfinite(mouse->x) && std::isfinite(mouse->y))
                    LeftClick(viewId, mouse);
            } else if (!observer) {
                GmViewCloseNpcDialogs(viewId);
                GmWalkPress();
            }
            break;
        default:
            break;
    }
    // Comes after the switch and for every button, so the walk code learns the full held state
    // once the press itself has been handled.
    if (!observer)
        GmWalkButtons(held, 1);
}

void GmViewOnPointerMove(const FrameMsgMouse* mouse) {
    using namespace gmpointer;
    GmViewData& view = View();
    // The flag is raised only by a real change of position; until then GmViewRenderHover leaves
    // the highlight alone.
    if (mouse->x != view.pointer[0] || mouse->y != view.pointer[1]) {
        view.pointer[0] = mouse->x;
        view.pointer[1] = mouse->y;
        view.flags |= GMVIEW_FLAG_POINTER;
    }
    // Both hover flags describe the latest move only, so they are cleared first; a move with a
    // value of 0 thus ends the hover.
    view.flags &= ~(GMVIEW_FLAG_HOVER | GMVIEW_FLAG_HOVER_NARROW);
    if (mouse->value)
        view.flags |= GMVIEW_FLAG_HOVER;
    if (!MissionCliIsObserver())
        GmWalkPointerMoved({mouse->x, mouse->y});
}

void GmViewOnMouseUp(const FrameMsgMouse* mouse) {
    using namespace gmpointer;
    const bool observer = MissionCliIsObserver();
    if (mouse->button == BUTTON_LEFT) {
        if (!observer)
            GmWalkRelease();
    } else if (mouse->button == BUTTON_MIDDLE || mouse->button == BUTTON_RIGHT) {
        // Releasing either look button ends the mode, whichever of them began it.
        GmCamSetMode(CAMERA_MODE_MOUSE_LOOK, 0);
    }
    if (!observer)
        GmWalkButtons(mouse->buttonState, 0);
}

// Picks on every fourth call only, at counts 0, 4, 8 and so on, and works from the position
// GmViewOnPointerMove stored. The counter also advances during a cinematic.
void GmViewRenderHover(uint32_t viewId) {
    using namespace gmpointer;
    GmViewData& view = View();
    const bool due = view.renderFrames++ % 4 == 0;
    if (InCinematic()) {
        FrameClearCursor(viewId);
        // Forgetting the art makes the first pick after the cinematic set the cursor again, even
        // over the same agent.
        view.hoverCursor = 0;
        return;
    }
    if (!due)
        return;
    // Stays 0 when the pointer does not hover, which clears both the highlight and the cursor
    // below.
    uint32_t agent = 0;
    if (view.flags & GMVIEW_FLAG_HOVER) {
        const bool observer = MissionCliIsObserver();
        uint32_t mask = observer ? GMVIEW_PICK_OBSERVER : GMVIEW_PICK_PLAYER;
        if (view.flags & GMVIEW_FLAG_HOVER_NARROW)
            mask = observer ? GMVIEW_PICK_NARROW_OBSERVER : GMVIEW_PICK_NARROW_PLAYER;
        agent = Pick(mask, view.pointer[0], view.pointer[1]);
    }
    // The highlight holds still while a button is down, so dragging or turning the camera does not
    // move it from agent to agent.
    if ((view.flags & GMVIEW_FLAG_POINTER) && !(view.flags & GMVIEW_FLAG_HIGHLIGHT_FORCED) &&
        !FrameIsButtonDown(BUTTON_LEFT) && !FrameIsButtonDown(BUTTON_MIDDLE) && !FrameIsButtonDown(BUTTON_RIGHT))
        AvSetHighlighted(agent);
    // Keyed by the art rather than the agent's type, so that the pointer
    // moving straight from a friend to a foe changes the cursor too.
    const uint32_t art = CursorFor(agent);
    if (art != view.hoverCursor) {
        view.hoverCursor = art;
        SetCursor(viewId, art);
    }
}

void GmViewRegisterPointerMessages(uint32_t viewId) {
    FrameRegisterMsg(viewId, UI_MSG_GAME_SELECT_AGENT);
    FrameRegisterMsg(viewId, UI_MSG_GAME_SELECT_PLAYER);
}

bool GmViewOnPointerMsg(const FrameMsgHdr* hdr, void* msg) {
    if (hdr->msgId != UI_MSG_GAME_SELECT_AGENT && hdr->msgId != UI_MSG_GAME_SELECT_PLAYER)
        return false;
    gmpointer::Select(hdr->msgId, static_cast<const UiMsgGameSelect*>(msg));
    return true;
}

// Selects the agent and then tells the server side of it when the target is in the party. An agent
// that is not valid is not selected, though a given player id can still send its message.
void GmViewSelectAgentAndTalk(uint32_t agent, uint32_t player) {
    const bool valid = agent && AvAgentIsValid(agent);
    // A caller may know only the agent; filling in the player lets the party test by player come
    // first.
    if (!player && valid && AvCharExists(agent))
        player = AvCharGetPlayerId(agent);
    if (valid)
        AvSelectAgent(agent);
    // Suppressed actions stop the messages only: the selection above has already been made.
    if (gmpointer::View().flags & GMVIEW_FLAG_ACTIONS_SUPPRESSED)
        return;
    if (GmIsPartyPlayer(player))
        CharCliSendMsg74(player);
    else if (GmIsPartyAgent(agent))
        CharCliSendAgentCommand72(agent);
}

// Settles on one world action for the target, then runs it. An action of none leaves only the
// call-out key to answer.
void GmViewInteractWithAgent(uint32_t agent, uint32_t interact, uint32_t selectFlags) {
    using namespace gmpointer;
    ASSERT_TEXT(!(selectFlags & UiMsgGameSelect::FLAG_NO_INTERACT),
                "!(selectFlags & UiMsgGameSelect::FLAG_NO_INTERACT)");
    ASSERT_TEXT(!((selectFlags & UiMsgGameSelect::FLAG_DBL_CLICK) && !(selectFlags & UiMsgGameSelect::FLAG_DUE_TO_CLICK)),
                "!( (selectFlags & UiMsgGameSelect::FLAG_DBL_CLICK) && !(selectFlags & "
                "UiMsgGameSelect::FLAG_DUE_TO_CLICK) )");
    const uint32_t clickFlags = UiMsgGameSelect::FLAG_DBL_CLICK | UiMsgGameSelect::FLAG_DUE_TO_CLICK;
    // True for a plain click alone: a double click has both flags set, and a selection not made by
    // the mouse has neither.
    const bool single = (selectFlags & clickFlags) == UiMsgGameSelect::FLAG_DUE_TO_CLICK;
    if (!agent || !AvAgentIsValid(agent) || MissionCliIsObserver())
        return;
    const GmViewData& view = View();
    const uint32_t controlled = CharCliAgentGetControlled();
    uint32_t kind;
    // None of these cases may act: actions suppressed, single clicks set to select only, no living
    // controlled character, or the target being that character itself.
    if ((view.flags & GMVIEW_FLAG_ACTIONS_SUPPRESSED) || (single && (view.flags & GMVIEW_FLAG_SINGLE_CLICK_SELECTS)) ||
        !controlled || IsDeadCharacter(controlled) || agent == controlled) {
        kind = WORLD_ACTION_NONE;
    } else if (single && IsCharacter(agent) && AvCharExists(agent) && IsFriendly(AvCharGetAllegiance(agent))) {
        kind = WORLD_ACTION_NONE;
    } else {
        kind = GmCoreActionClassifyTarget(agent);
        // A caller that passes interact turns an attack or other action into a mere approach; the
        // player menu, an approach and none are left as classified.
        if (interact && kind != WORLD_ACTION_APPROACH && kind != WORLD_ACTION_PLAYER_MENU && kind != WORLD_ACTION_NONE)
            kind = WORLD_ACTION_APPROACH;
    }
    if (kind == WORLD_ACTION_NONE) {
        // A single click is kept out of this, so calling out takes a double click or a selection
        // made without the mouse.
        if (!single && GmIsCommand148KeyDown())
            CharCliSendAgentAction(IsDeadCharacter(agent) ? AGENT_ACTION_CALL_OUT_DEAD : AGENT_ACTION_CALL_OUT, agent);
        return;
    }
    if (kind == WORLD_ACTION_ATTACK)
        CountIdleClick();
    // The camera is told only of interactions begun with the mouse.
    if (selectFlags & UiMsgGameSelect::FLAG_DUE_TO_CLICK)
        GmCamNoteInteraction();
    GmCoreActionRunWorld(agent, kind, single);
}
