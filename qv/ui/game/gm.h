// The in-game view's settings as the UI start sets them, and the game view.
// The interface's context lives in gmcontext.h.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
struct CVector3;

// The camera settings as the options give them: the field of view in
// degrees, the rotation speed as a factor.
void GmSetCameraFov(float fov);
void GmSetCameraRotationSpeed(float factor);
// The camera where a map starts: the game camera's default view over the
// start point, along the start angle.
void GmCalcStartView(float x, float y, float angle, float eye[3], float target[3]);
// The point at t (0..1) of the camera's curve through three points, the
// middle one at t = 0: w0 p0 + w1 p1 + w2 p2 with w0 = -0.25t^3 + 0.75t^2 -
// 0.5t, w1 = 0.5t^3 - 1.5t^2 + 1, w2 = -0.25t^3 + 0.75t^2 + 0.5t, in single
// precision (the streak trails draw their edges along it).
CVector3 GmCamCurvePoint(float t, const CVector3& p0, const CVector3& p1, const CVector3& p2);

// The game view (the game UI frame's child 6, styles 0x80, depth -1),
// created with the mission's connect flags as its create parameter. A
// scene frame: each update places the game camera (which follows the
// controlled character, named at creation and when control changes; until
// its first view, the start view of the last map load, GmViewSetCamera)
// and checks its frustum, each tick moves the character and the agents,
// each render collects the agents' and the map's models and the scene draw
// (message 49) hands them to post-processing. The mouse wheel zooms, a drag
// with the right or middle button rotates or zooms; clicks, hover and the
// selection messages are the pointer input's (gmpointer.h), the bound keys
// the key commands' (gmviewkeys.h); the server hears the character's
// position each tick. While it
// lives it also does the frame's upkeep the UI root leaves to it once the
// agents are reported ready: downloads, the text buffers and the send
// queue's flush; its end says the interface is ready again, and the root
// takes them back. GmViewGetCamera reads the camera of the last update (or
// the one set).
int GmViewProc(const FrameMsgHdr* hdr, void* msg, void* out);
void GmViewSetCamera(const float eye[3], const float target[3]);
void GmViewGetCamera(float eye[3], float target[3]);

// A child below code 134 is shown exactly when no reason hides it: shown
// clears the reason's bit of its hide byte, not shown sets it.
void GmViewSetChildShown(uint32_t viewId, uint32_t code, bool shown, unsigned showType);
// The HUD for a reason: codes 10..133 for the cinematic (1), 11..131 for
// the world map (2); an observer's spawned party frames then follow the
// party window.
void GmViewSetHudShown(uint32_t viewId, unsigned showType, bool shown);
// The view's camera from a snapshot: look-at and perspective; a frustum
// whose corners leave +-1000000 is logged and the view transform left as
// the identity. False then.
bool GmViewCheckFrustum(uint32_t viewId, const CVector3& position, const CVector3& target, float fov);
// The label over another player's character (child 0x4000000 + agent).
void GmViewCreatePartyLabel(uint32_t viewId, uint32_t player);
// The player's name up to its first '(' or '[' becomes a friend of the
// status (3 party, 4 trade); nothing for a player without a name.
void GmViewAddFriend(uint32_t player, uint32_t status);
// A hero with more than 9 unspent attribute points, more than half its
// total, is told of them on the NPC channel.
struct CharCliHero;
void GmViewPostHeroAttribNotice(const CharCliHero& hero);
// At map start, for each activated hero: its attribute notice, and on a
// mission map an empty skill bar and an empty weapon hand.
void GmViewPostHeroNotices();

// Frames over agents: the texts (child 0x1000000 + agent), the speech
// (0x2000000 + agent), the name mark (0x3000000 + agent) and the party
// label share a code per agent; several frames may carry one code. The
// world's messages that name an agent by value carry a pointer to its id,
// as the agent views send them; ids past the agents' range are logged and
// dropped before they become codes.
inline constexpr uint32_t GMVIEW_CHILD_AGENT_TEXT = 0x1000000;
inline constexpr uint32_t GMVIEW_CHILD_AGENT_SPEECH = 0x2000000;
inline constexpr uint32_t GMVIEW_CHILD_AGENT_MARK = 0x3000000;
// The range's base plus the agent, asserted to stay in the range.
uint32_t GmViewAgentChildCode(uint32_t rangeBegin, uint32_t agent);
// Destroys every child with the code.
void GmViewDestroyChildren(uint32_t viewId, uint32_t code);
// Replaces the agent's speech frame (depth -7).
struct AgentSpeechCreate;
void GmViewCreateAgentSpeech(uint32_t viewId, const AgentSpeechCreate& create);
// The mask of agents that key selection steps through: 0x2008 on game
// maps, else 0x2000001.
uint32_t GmViewTargetMask();
// Names over agents from view flags 0x8000 (the target mask) and 0x4000
// (0x6A0 off game maps, else 0x8000693 for an observer, 0xA000693 for a
// player); names near the focus: 1028, or on game maps of mission flag
// 0x40000 with flag preference 59 set 0x800249F (observer) or 0xA00249F.
void GmViewApplyNameDisplay();
void GmViewApplyNameFilter();
// The view's state for a new map, as its creation sets it.
void GmViewResetState(uint32_t viewId);
// The view's key commands (gmviewkeys.h): the players' commands and the
// movement commands (not for an observer), everyone's commands, and the
// free camera's keys while it is on. The player's flags changing
// registers them again.
void GmViewRegisterKeys(uint32_t viewId);
