// The game camera: once per rendered frame it decides where the in-game
// view's eye is, what it looks at and how wide it sees. One object for the
// whole process follows one agent (normally the player's character) or a
// map marker, driven by one controller at a time; eleven mode switches pick
// the controller's kind. It also shakes the view, fades the controlled
// character out when the eye comes close, and keeps the camera effects the
// character carries.
//
// Game thread only.
#pragma once

#include <cstdint>

struct CVector2;
struct CVector3;
struct CGmCamState;

// Mode switches: 0 cinematic, 1 slow orbit, 2 free debug camera, 3 analog
// steering, 4 key walking, 5 mouse held, 6 hold walking, 7 observer, 8
// observer wide view, 9 map kind 0, 10 pair framing.
inline constexpr unsigned GMCAM_MODE_FREE = 2;
inline constexpr unsigned GMCAM_MODE_PAIR = 10;

// Effects that change the follow geometry.
inline constexpr uint32_t GMCAM_EFFECT_HIGH_VIEW = 2504;
inline constexpr uint32_t GMCAM_EFFECT_RAISED_EYE = 3401;

struct GmCamEffectRecord {
    uint32_t effectId;
    uint32_t value;
    uint32_t key;
};

// One frame: the outs are written only when the controller produced a view.
void GmCamUpdate(float elapsed, float eye[3], float target[3], float* fov);
// This frame's view with looking behind applied (all three zeroed first).
void GmCamGetView(float eye[3], float target[3], float* fov);
// The view reduced to target minus eye; lookBehind non-zero applies it.
void GmCamGetViewDirection(CVector3* out, uint32_t lookBehind);
// The start view of a map: 400 units back along yaw, 0.224 radians up,
// looking at 80 units over the ground at the point.
void GmCamGetDefaultView(const CVector2& point, float yaw, float eye[3], float target[3]);

void GmCamSetMode(unsigned mode, uint32_t value);
uint32_t GmCamGetMode(unsigned mode);
uint32_t GmCamGetModeSetting(unsigned mode);
// The controller kind in force (0..9).
unsigned GmCamGetKind();
// Every mode off and the object reset.
void GmCamReset();
void GmCamSetAgent(uint32_t agent);
uint32_t GmCamGetAgent();
void GmCamSetMarker(uint32_t marker);
void GmCamSetLookAt(uint32_t agent);
uint32_t GmCamGetLookAt();
void GmCamOnAgentDestroyed(uint32_t agent);

// Input kind: the mouse buttons held (GMCAM_INPUT_MIDDLE, GMCAM_INPUT_RIGHT).
void GmCamRotate(uint32_t inputKind, const CVector2& delta);
// Steps: positive is closer.
void GmCamZoom(int steps);
// Continuous rotation, per second; kept until set again.
void GmCamSetRotateRate(const CVector2& rate);
void GmCamSetFreeLook(uint32_t on);
bool GmCamIsFreeLook();
void GmCamSetInvertY(uint32_t on);
// Not turned on while the free debug camera is.
void GmCamSetLookBehind(uint32_t on);
void GmCamNoteMovement();
void GmCamNoteInteraction();
void GmCamNoteSelection();

// The game settings: the field of view in degrees, the rotation speed
// factor (at least 0.001).
void GmCamSetFov(float degrees);
void GmCamSetRotateSpeed(float factor);
float GmCamGetFov();  // radians
float GmCamGetRotateSpeed();

// A random shake of the given amplitude for seconds; a smooth one with a
// period. Values that are not finite, or negative times, are ignored.
void GmCamJitter(float amplitude, float seconds);
void GmCamShake(float amplitude, float period, float seconds);
void GmCamAddEffect(const GmCamEffectRecord& record);
void GmCamRemoveEffect(uint32_t key);

// The shared state the controllers steer (read-only outside the camera).
const CGmCamState& GmCamGetState();
