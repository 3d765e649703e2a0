// Agent views: the models and labels of the agents on the map.
//
// The views are made per agent (avagent.h) and kept by the manager
// (avmanager.h). This is the door the rest of the client uses: the start
// and end with a map, hiding them all (the load screen's snapshot, the
// interface key, screenshots), the camera the views fade and post texts
// against, the shadow preference, and the small geometry helpers of the
// view classes. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HModel = HHandle;

// Nested (see avmanager.h): the first hide hides every agent view, the
// last show shows them again.
void AvAgentsHide();
void AvAgentsShow();
// Whether the agent views are hidden now.
bool AvAgentsHidden();

// A map's views start (AvInit: the manager over the map's rectangle) and
// all of them go when the map is left (AvDestroyAll).
void AvInit();
void AvDestroyAll();
// Tests: called with each step's name before it runs (null: none).
using AvLifeObserver = void (*)(const char* step);
void AvSetLifeObserver(AvLifeObserver observer);
// Writes one log line and no file.
void AvSaveLog(const char16_t* fileName);

// ---- per frame (the game view: AvUpdate, then AvRender)
// The engine agents advance by the elapsed time in whole milliseconds (a
// frame longer than AV_UPDATE_MAX_MS advances that much, logged), then the
// triggers fire and the views follow their agents. Nothing for 0.
inline constexpr uint32_t AV_UPDATE_MAX_MS = 0x3FFFFF;
void AvUpdate(float elapsed);
// Appends the views' renderer models (references of the caller's own, to
// close once drawn); first and count give the views' range of the list.
using HGrModel = HHandle;
void AvRender(float elapsed, CArray<HGrModel>* list, unsigned* first, unsigned* count);

// ---- views in general; the first five assert "ptr" without a view
void AvGetPosition(CVector3* out, uint32_t agent);
void AvGetDirection(CVector2* out, uint32_t agent);
float AvGetHeight(uint32_t agent);
void AvGetVelocity(CVector3* out, uint32_t agent);
void AvSetOpacityLimit(uint32_t agent, uint8_t limit);
uint32_t AvGetType(uint32_t agent);  // 0 without a view
// A gadget view's kind flags (0x4: it takes objects dragged onto it), 0 for
// any other agent.
uint32_t AvGetGadgetFlags(uint32_t agent);
bool AvAgentIsValid(uint32_t agent);
bool AvTestFlags(uint32_t agent, uint32_t mask);
void AvCollectAgents(uint32_t mask, CArray<uint32_t>* ids);
void AvQueryAgents(float x0, float y0, float x1, float y1, uint32_t mask, CArray<uint32_t>* ids);
// The agent under the screen point (device coordinates), 0 when none.
uint32_t AvPickAgent(uint32_t mask, float x, float y);
// Names over the agents of the mask, and over those of the second mask
// while they are near the focus.
void AvSetNameMask(uint32_t mask);
void AvSetNearNameMask(uint32_t mask);
uint32_t AvGetNameMask();
uint32_t AvGetNearNameMask();
void AvSetSkillTextPref(bool on);
// The game view's three view settings (flag preferences 17, 57 and 58).
// Kept for the views that will read them.
void AvSetSetting17(uint32_t on);
void AvSetSetting57(uint32_t on);
void AvSetSetting58(uint32_t on);
uint32_t AvGetSetting(unsigned pref);  // 17, 57 or 58; 0 for any other
uint32_t AvGetControlledAgent();
// Also tells the interface (UI_MSG_AGENT_CONTROLLED with the id).
inline constexpr uint32_t UI_MSG_AGENT_CONTROLLED = 0x10000022;
void AvSetControlledAgent(uint32_t agent);
uint32_t AvGetMarkerId();
// The views follow a map marker: the manager's focus moves to it and the
// interface hears of it (UI_MSG_MARKER_FOCUS). A marker the character client
// does not hold changes nothing (logged).
inline constexpr uint32_t UI_MSG_MARKER_FOCUS = 0x1000006f;
struct AvMsgMarkerFocus {
    uint32_t markerId;
    float x, y;
    uint32_t plane;
    uint32_t word;
};
void AvFocusMarker(uint32_t markerId);

// ---- cinematics: the views hide and the shadows drop to quality 1; at the
// end every character leaves its cinematic sequence and takes its held
// items again, and the shadow quality of before comes back.
void AvCinematicBegin();
void AvCinematicEnd();
bool AvIsCinematic();

// ---- the map the views are on (AvInit reads it; AvDestroyAll forgets it)
void AvMapInit();
void AvMapDestroy();
// The mission client's map kind: 0 outpost, 1 game map (2 without a map).
uint32_t AvMapIsGameMap();
// The words at offsets 16 and 8 of the map's mission record (flags and
// region), 0 without one.
uint32_t AvMapMissionWord4();
uint32_t AvMapMissionWord2();
// The ground under the point: its altitude as z.
void AvMapGroundPoint(CVector3* out, const CVector2& point, uint32_t plane);

// The camera, set by the in-game view every frame.
void AvSetCamera(const CVector3& position, const CVector3& target);
const CVector3& AvGetCameraPos();
const CVector2& AvGetCameraDir2();
const CVector3& AvGetCameraDir3();
float AvGetCameraDistance(const CVector3& point);

// The agents' shadow preference (slot 0: the shadow quality).
inline constexpr unsigned AV_PREF_SHADOW_QUALITY = 0;
void AvSetShadowPref(unsigned slot, int value);
int AvGetShadowPref(unsigned slot);
void AvTestReset();

// ---- helpers of the view classes
// The angle brought into -PI..PI (one turn added or taken away).
float AvWrapAngle(float angle);
// Whether the 2-D ray from origin along direction (any length but 0)
// crosses the circle; the distances (in units of direction's length) of
// the two crossings, nearer first.
bool AvRayHitsCylinder(const CVector2& origin, const CVector2& direction, const CVector2& centre,
                       float radius, float* nearT, float* farT);
// Appends the positions of the model's attachment points of key.
void AvFindActionPoints(HModel model, uint32_t key, CArray<CVector3>* points);
// The first attachment point of key; false when the model has none.
bool AvFindActionPoint(HModel model, uint32_t key, CVector3* point);

// The trail grid of the own character's walk for the world map window
// (avfootprint.h): the cells row by row, none without a grid.
const uint16_t* AvGetTrailGrid(unsigned* width, unsigned* height);

// The compass window's flags on the ground (avmannequin.h) and the mission
// client's music state by index (avmusic.h).
void AvFlagSetApi(unsigned flag, float x, float y, uint32_t plane);
void AvFlagClearApi(unsigned flag);
void AvSetMusicState(unsigned index);
