// The mouse in the world: what no window took of the mouse reaches the
// game view, which picks agents under the pointer, selects them and acts
// on them, walks the character to the ground clicked and turns the camera
// while the right or middle button is held.
//
// Buttons are the frame system's: 0 left, 1 middle, 2 right; the held
// mask has bit 1 << button. Pointer positions are the scene frame's device
// coordinates; a position that is not finite picks nothing.
//
// Selection from anywhere in the interface goes through the view too: a
// window broadcasts UI_MSG_GAME_SELECT_AGENT (or _PLAYER) and the view
// makes the agent the manual target, tells the server of a party member
// chosen, and, unless asked not to, interacts with it. What a click does
// to an agent is its default world action (gmcoreaction.h), with these
// rules on top: nothing while actions are suppressed, for the player's
// own or a dead character, or without one; a single click only selects a
// friendly character, and any agent while flag preference 21 is off (a
// double click then acts); the call-out key on an agent that has no
// action sends the call-out instead; attacks tried on the peaceful maps
// (mission types 7 and 11) earn a hint every fifth time.
//
// While the pointer rests over the world the agent under it is picked on
// every fourth rendered frame and highlighted (unless a button is down or
// a highlight is forced), and the view's cursor tells agents (art 9075)
// from hostile characters (9077); the cursor is set only when that choice
// changes, and cleared over nothing and during a cinematic.
//
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
struct FrameMsgMouse;

inline constexpr uint32_t UI_MSG_GAME_SELECT_AGENT = 0x100000b1;
inline constexpr uint32_t UI_MSG_GAME_SELECT_PLAYER = 0x100000b2;
struct UiMsgGameSelect {
    static constexpr uint32_t FLAG_DBL_CLICK = 1;
    static constexpr uint32_t FLAG_DUE_TO_CLICK = 2;
    static constexpr uint32_t FLAG_NO_INTERACT = 4;
    uint32_t flags;
    uint32_t id;  // the agent, or the player for UI_MSG_GAME_SELECT_PLAYER
};

// Agent masks of the picks: a click (observer, player), the hover's narrow
// mask while view flag 0x200 is set, and the characters the camera may
// follow.
inline constexpr uint32_t GMVIEW_PICK_OBSERVER = 0x40026DB;
inline constexpr uint32_t GMVIEW_PICK_PLAYER = 0x60026DB;
inline constexpr uint32_t GMVIEW_PICK_NARROW_OBSERVER = 0x200;
inline constexpr uint32_t GMVIEW_PICK_NARROW_PLAYER = 0x2000200;
inline constexpr uint32_t GMVIEW_PICK_CHARACTER = 219;
// Cursor art over an agent and over a hostile character; hot spot (0, 0).
inline constexpr uint32_t GMVIEW_CURSOR_AGENT = 9075;
inline constexpr uint32_t GMVIEW_CURSOR_HOSTILE = 9077;
// The hint after five attacks tried where none is possible.
inline constexpr uint32_t GMVIEW_TEXT_NO_ATTACK_HINT = 2243;
inline constexpr uint32_t GMVIEW_IDLE_CLICK_HINT = 5;

// The view's mouse messages: button down (with the scene's camera in the
// transforms), pointer moved, button up.
void GmViewOnMouseDown(uint32_t viewId, const FrameMsgMouse* mouse);
void GmViewOnPointerMove(const FrameMsgMouse* mouse);
void GmViewOnMouseUp(const FrameMsgMouse* mouse);
// Each rendered frame, with the scene's camera in the transforms.
void GmViewRenderHover(uint32_t viewId);
// The selection messages: registered at creation; false for another.
void GmViewRegisterPointerMessages(uint32_t viewId);
bool GmViewOnPointerMsg(const FrameMsgHdr* hdr, void* msg);

// The agent (a valid one) becomes the manual target; the server hears of a
// party player (by its player, taken from the agent when 0) or else of a
// party agent, unless actions are suppressed.
void GmViewSelectAgentAndTalk(uint32_t agent, uint32_t player);
// Asserts that the flags allow interaction and that a double click is a
// click. Interact set: an attack, talk, use or pick-up becomes an approach.
void GmViewInteractWithAgent(uint32_t agent, uint32_t interact, uint32_t selectFlags);
