// The game camera's shared state: what every controller reads and steers
// (yaw, pitch, distance and height with the targets they move toward, the
// distance curve and limits, the flags, the input timers) and the follow
// placement that turns it into an eye, an opposite eye and a look point,
// smoothed frame by frame, clear of the terrain.
//
// Coordinates: x and y span the ground, z grows downward; yaw is the angle
// of (x, y); a positive pitch puts the eye above the point it looks at.
// Game thread only.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"

enum : uint32_t {
    GMCAM_FLAG_FREE_LOOK = 0x1,
    GMCAM_FLAG_INVERT_Y = 0x2,
    GMCAM_FLAG_NO_SIGHT_TEST = 0x4,
    GMCAM_FLAG_GROUND_CLEARANCE = 0x8,
    GMCAM_FLAG_NO_TERRAIN_TESTS = 0x10,
    GMCAM_FLAG_PERSIST_ANGLES = 0x20,
};

// The game's field of view until the preferences set it: 75 degrees.
inline constexpr float GMCAM_DEFAULT_FOV = 1.3089970f;

// A point that eases toward its goal; all six start at +infinity, so the
// first goal is taken at once.
struct CGmCamSmoothPoint {
    CVector3 current{INFINITY, INFINITY, INFINITY};
    CVector3 goal{INFINITY, INFINITY, INFINITY};
};

struct CGmCamState {
    uint32_t pitchUserSet = 1;  // 0: the target pitch follows the target distance
    float pitchAtFar = 0.5235988f;
    float pitchAtNear = -0.3926991f;
    float curveFar = 900;
    float curveNear = 25;
    float yaw = INFINITY, pitch = 0, distance = 400, height = 0;
    uint32_t flags = 0;  // GMCAM_FLAG_...
    float m_persistentAngle = INFINITY;
    float persistentPitch = 0.224f;
    float persistentDistance = 400;
    float lastTension = 6.0f;
    float movementTimer = INFINITY;     // seconds since the last movement input
    float cameraInputTimer = INFINITY;  // since the last rotate or zoom input
    float interactionTimer = INFINITY;  // since the last interaction or ground click
    float selectionTimer = INFINITY;    // since the last selection that asked for it
    float settleTimer = 0;              // since the state was last reset
    float zoomTimer = INFINITY;         // since the last zoom
    float targetYaw = INFINITY, targetPitch = 0.224f, targetDistance = 400;
    float maxDistance = 900, minDistance = 25;
    float targetHeight = 0;
    CGmCamSmoothPoint eye;
    CGmCamSmoothPoint oppositeEye;  // the eye mirrored through the look point (looking behind)
    CGmCamSmoothPoint look;
    float fov[2] = {GMCAM_DEFAULT_FOV, GMCAM_DEFAULT_FOV};  // current, target
    CArray<CVector3> m_lineList;                          // scratch of the terrain profile
};

// The reset of the camera object: the angles and points forgotten, the
// field of view the game's; distances, limits and the curve survive.
void GmCamStateReset(CGmCamState* state, float gameFov);

// The pitch the distance curve gives for a distance.
float GmCamStatePitchForDistance(const CGmCamState& state, float distance);
// From angle a toward b by the share k, the short way round.
float GmCamBlendAngle(float a, float b, float k);
// Moves the point toward goal at rate (a share of the way a second, at
// most maxSpeed units a second); a goal 500 units or more from the last
// one is taken at once when jumps are allowed.
void GmCamSmoothPointUpdate(CGmCamSmoothPoint* point, float elapsed, float maxSpeed, float rate,
                            const CVector3& goal, bool jumps);

// Moves the point round centre toward goal: its distance from the centre,
// its angle round it and its elevation each eased by the share 10 x
// elapsed (the angle the short way); a goal 500 units or more from the
// last one is taken at once.
void GmCamOrbitPointUpdate(CGmCamSmoothPoint* point, float elapsed, const CVector3& goal, const CVector3& centre);

// One frame of follow placement: the state's angles and distance move
// toward their targets at the tension, and the eye, opposite eye and look
// point toward the placement round point (facing gives the yaw when there
// is none yet), clear of the ground as the flags ask; the field of view
// toward fov.
void GmCamStateFollow(CGmCamState* state, float elapsed, float tension, const CVector3& point,
                      const CVector2& facing, float fov);

// Edits every controller makes. Yaw: the target turns by delta (wrapped
// once into [-pi, pi]) and the current yaw is taken along (snap) or kept
// within half a turn of it; pitch: user-set from now on, the target within
// +-54 degrees; distance: the target within the limits. Each is persisted
// while GMCAM_FLAG_PERSIST_ANGLES is set.
void GmCamStateAddYaw(CGmCamState* state, float delta, bool snap);
void GmCamStateAddPitch(CGmCamState* state, float delta, bool snap);
void GmCamStateAddDistance(CGmCamState* state, float delta, bool snap);
// The target yaw along v, persisted and kept within half a turn as above.
void GmCamStateFaceDirection(CGmCamState* state, const CVector2& v);
// The current yaw moved a turn when it is more than half a turn from the
// target.
void GmCamStateUnwrapYaw(CGmCamState* state);
// Into [-pi, pi]: far angles are reduced first, then one turn at most.
float GmCamWrapAngle(float a);

// The base reaction to a drag (inputKind: the mouse buttons held, 4 the
// right one, which the continuous rotation also uses; 2 the middle one) and
// to wheel steps (positive: closer, 93.75 units a step).
inline constexpr uint32_t GMCAM_INPUT_MIDDLE = 2;
inline constexpr uint32_t GMCAM_INPUT_RIGHT = 4;
void GmCamStateRotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta, float speedFactor);
void GmCamStateZoom(CGmCamState* state, int steps);

// The camera's mode switches and the controller kind they pick: the first
// switch set of 2, 8, 7, 0, 1, 10, 6, 3, 4 decides; none, kind 0 (follow).
inline constexpr unsigned GMCAM_MODES = 11;
unsigned GmCamKindFromModes(const uint32_t modes[GMCAM_MODES]);
