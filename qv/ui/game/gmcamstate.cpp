// The game camera's shared state and follow placement (see gmcamstate.h).
//
// Each frame the follow placement eases yaw, pitch, distance and height
// toward their targets, puts the look point over the followed point (never
// lower than 20 units above the ground plane), and the eye behind it at the
// distance and pitch, raised where the terrain profile behind or before
// would hide the point. Then, as the flags ask, the eye keeps 100 units
// over the ground, no eye goes below the floor of -20, the sight line to
// the look point is cut where something blocks it, and the eye rests at
// least 50 units above the terrain's triangles. The three points then
// ease toward what was placed (rate 10, a jump of 500 units or more taken
// at once: a teleport is not flown through).
#include "qv/ui/game/gmcamstate.h"

#include <algorithm>
#include <numbers>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/map/map.h"
#include "qv/ui/game/gmcamterrain.h"

namespace gmcamstate {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float SMOOTH_RATE = 10;
constexpr float JUMP_SQ = 250000;  // 500 units
constexpr float GROUND_CLEARANCE = 100;
constexpr float FLOOR_Z = -20;
constexpr float SIGHT_MIN_DISTANCE = 55;
constexpr float EYE_RADIUS = 50;
constexpr float FOV_RATE = 10;
constexpr float BELOW_LIMIT = 60;  // how far below the look point the eye may go

inline float Clamp01(float v) {
    return std::min(std::max(v, 0.0f), 1.0f);
}

// Into [-pi, pi]: far angles are reduced first, then one turn at most.
float WrapAngle(float a) {
    if (a > 3 * PI || a < -3 * PI)
        a = std::fmod(a, 2 * PI);
    if (a > PI)
        a -= 2 * PI;
    else if (a < -PI)
        a += 2 * PI;
    return a;
}

}  // namespace gmcamstate

using namespace gmcamstate;

void GmCamStateReset(CGmCamState* state, float gameFov) {
    ASSERT_TEXT(state, "state");
    state->flags &= ~GMCAM_FLAG_FREE_LOOK;
    state->yaw = INFINITY;
    state->m_persistentAngle = INFINITY;
    state->settleTimer = 0;
    state->lastTension = 6.0f;
    state->targetHeight = 0;
    state->fov[0] = state->fov[1] = gameFov;
    state->eye = state->oppositeEye = state->look = CGmCamSmoothPoint{};
}

float GmCamStatePitchForDistance(const CGmCamState& state, float distance) {
    const float u = std::pow(distance + 1 - state.curveNear, 0.35f);
    const float u0 = 1;
    const float uf = std::pow(state.curveFar + 1 - state.curveNear, 0.35f);
    // A distance a unit or more short of the curve's near end has no real
    // power: it takes the near end's pitch like the distances just beyond.
    const float w = !(u > u0) ? 0.0f : u >= uf ? 1.0f : (u - u0) / (uf - u0);
    return state.pitchAtNear + (state.pitchAtFar - state.pitchAtNear) * w;
}

float GmCamBlendAngle(float a, float b, float k) {
    a = WrapAngle(a);
    b = WrapAngle(b);
    if (b - a > PI)
        a += 2 * PI;
    else if (a - b > PI)
        b += 2 * PI;
    return a + (b - a) * k;
}

void GmCamSmoothPointUpdate(CGmCamSmoothPoint* point, float elapsed, float maxSpeed, float rate,
                            const CVector3& goal, bool jumps) {
    ASSERT_TEXT(point, "point");
    const CVector3 jump = goal - point->goal;
    if (jumps && !(MathMagnitudeSq(jump) < JUMP_SQ)) {
        point->current = point->goal = goal;
        return;
    }
    point->goal = goal;
    const CVector3 step = (goal - point->current) * Clamp01(rate * elapsed);
    const float reach = maxSpeed * elapsed;
    if (MathMagnitudeSq(step) > reach * reach) {
        CVector3 unit;
        MathVec3Normalize(&unit, step);
        point->current = point->current + unit * reach;
    } else {
        point->current = point->current + step;
    }
}

namespace gmcamstate {

struct Polar {
    float radius, azimuth, elevation;
};

// A point round a centre. A point on the centre has no direction: level
// and along +x.
Polar ToPolar(const CVector3& v) {
    const float r = std::sqrt(MathMagnitudeSq(v));
    if (!(r > 0))
        return {0, 0, 0};
    return {r, std::atan2(v.y, v.x), std::asin(std::min(std::max(v.z / r, -1.0f), 1.0f))};
}

}  // namespace gmcamstate

void GmCamOrbitPointUpdate(CGmCamSmoothPoint* point, float elapsed, const CVector3& goal, const CVector3& centre) {
    ASSERT_TEXT(point, "point");
    if (!(MathMagnitudeSq(goal - point->goal) < JUMP_SQ)) {
        point->current = point->goal = goal;
        return;
    }
    point->goal = goal;
    const Polar from = ToPolar(point->current - centre);
    Polar to = ToPolar(goal - centre);
    if (to.azimuth - from.azimuth > PI)
        to.azimuth -= 2 * PI;
    else if (from.azimuth - to.azimuth > PI)
        to.azimuth += 2 * PI;
    const float k = Clamp01(SMOOTH_RATE * elapsed);
    const float r = from.radius + (to.radius - from.radius) * k;
    const float az = from.azimuth + (to.azimuth - from.azimuth) * k;
    const float el = from.elevation + (to.elevation - from.elevation) * k;
    point->current = centre + CVector3{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)} * r;
}

void GmCamStateFollow(CGmCamState* state, float elapsed, float tension, const CVector3& point,
                      const CVector2& facing, float fov) {
    ASSERT_TEXT(state, "state");
    CGmCamState& s = *state;
    const float t = elapsed;

    // 1. Angles not known yet come from the facing.
    if (s.targetYaw == INFINITY)
        s.targetYaw = std::atan2(facing.y, facing.x);
    if (s.yaw == INFINITY)
        s.yaw = s.targetYaw;
    if (s.m_persistentAngle == INFINITY)
        s.m_persistentAngle = s.targetYaw;
    ASSERT_TEXT(s.m_persistentAngle != INFINITY, "m_persistentAngle != (float)HUGE_VAL");

    // 2. The standard tension is eased into from whatever was used last.
    float r = tension;
    if (r == 6.0f)
        r = s.lastTension + Clamp01(t) * (6.0f - s.lastTension);
    s.lastTension = r;

    // 3-5. Targets and blends.
    s.targetDistance = std::min(std::max(s.targetDistance, s.minDistance), s.maxDistance);
    if (!s.pitchUserSet)
        s.targetPitch = GmCamStatePitchForDistance(s, s.targetDistance);
    const float k = Clamp01(r * t);
    s.yaw = GmCamBlendAngle(s.yaw, s.targetYaw, k);
    s.pitch = GmCamBlendAngle(s.pitch, s.targetPitch, k);
    s.distance += (s.targetDistance - s.distance) * k;
    s.height += (s.targetHeight - s.height) * k;

    // 6. Looking up from below, the eye stays within 60 units under the
    // look point.
    if (s.pitchUserSet && s.pitch < 0)
        s.distance = std::max(s.minDistance,
                              std::min(s.distance, BELOW_LIMIT / std::max(std::cos(s.pitch + PI / 2), 0.001f)));

    // 7-9. Look point, terrain pitches both ways, eye and opposite eye.
    CVector3 look{point.x, point.y, std::min(point.z + s.height, FLOOR_Z)};
    const float R = s.distance;
    const CVector2 d1{std::cos(s.yaw), std::sin(s.yaw)};
    float p1 = s.pitch, p2 = s.pitch;
    if (!(s.flags & (GMCAM_FLAG_GROUND_CLEARANCE | GMCAM_FLAG_NO_TERRAIN_TESTS))) {
        p1 = GmCamTerrainPitch(d1, s.pitch, R, look, &s.m_lineList);
        p2 = GmCamTerrainPitch({-d1.x, -d1.y}, s.pitch, R, look, &s.m_lineList);
    }
    CVector3 eye = look - CVector3{d1.x * std::cos(p1), d1.y * std::cos(p1), std::sin(p1)} * R;
    CVector3 opposite = look - CVector3{-d1.x * std::cos(p2), -d1.y * std::cos(p2), std::sin(p2)} * R;

    // 10. Ground clearance.
    if ((s.flags & GMCAM_FLAG_GROUND_CLEARANCE) && !(s.flags & GMCAM_FLAG_NO_TERRAIN_TESTS)) {
        eye.z = std::min(eye.z, MapGetAltitude({eye.x, eye.y, 0}, 0) - GROUND_CLEARANCE);
        opposite.z = std::min(opposite.z, MapGetAltitude({opposite.x, opposite.y, 0}, 0) - GROUND_CLEARANCE);
    }

    // 11. The floor: whichever eye is lower lifts all three points.
    float lift = 0;
    if (eye.z > FLOOR_Z)
        lift = FLOOR_Z - eye.z;
    if (opposite.z > FLOOR_Z && FLOOR_Z - opposite.z <= lift)
        lift = FLOOR_Z - opposite.z;
    if (lift != 0) {
        eye.z += lift;
        opposite.z += lift;
        look.z += lift;
    }

    // 12. The sight line, then the terrain round the eye.
    if (!(s.flags & GMCAM_FLAG_NO_SIGHT_TEST) && R > SIGHT_MIN_DISTANCE) {
        float hit = 0;
        const CVector3 line = eye - look;
        const float length = std::sqrt(MathMagnitudeSq(line));
        if (MapTestLineOfSight(look, eye, 4, &hit, 0) && length > 0)
            eye = look + line * (hit / length);
        eye = GmCamTerrainClearance(eye, EYE_RADIUS);
    }

    // 13-15.
    GmCamSmoothPointUpdate(&s.eye, t, INFINITY, SMOOTH_RATE, eye, true);
    GmCamSmoothPointUpdate(&s.oppositeEye, t, INFINITY, SMOOTH_RATE, opposite, true);
    GmCamSmoothPointUpdate(&s.look, t, INFINITY, SMOOTH_RATE, look, true);
    s.fov[1] = fov;
    s.fov[0] += Clamp01(FOV_RATE * t) * (s.fov[1] - s.fov[0]);
    s.movementTimer += t;
    s.cameraInputTimer += t;
    s.interactionTimer += t;
    s.selectionTimer += t;
    s.settleTimer += t;
    s.zoomTimer += t;
}

namespace gmcamstate {

constexpr float PITCH_LIMIT = 0.9424779f;        // 54 degrees
constexpr float ROTATE_PER_UNIT = 0.0013962634f;  // 0.08 degrees an input unit
constexpr float DRAG_ZOOM_PER_UNIT = 750;
constexpr float ZOOM_STEP = 93.75f;

// The target yaw persisted, and the current yaw moved a turn to stay
// within half a turn of it (or taken along).
void SettleYaw(CGmCamState* state, bool snap) {
    if (state->flags & GMCAM_FLAG_PERSIST_ANGLES)
        state->m_persistentAngle = state->targetYaw;
    if (snap)
        state->yaw = state->targetYaw;
    else if (state->yaw - state->targetYaw > PI)
        state->yaw -= 2 * PI;
    else if (state->targetYaw - state->yaw > PI)
        state->yaw += 2 * PI;
}

}  // namespace gmcamstate

void GmCamStateAddYaw(CGmCamState* state, float delta, bool snap) {
    ASSERT_TEXT(state, "state");
    float yaw = state->targetYaw + delta;
    if (yaw > PI)
        yaw -= 2 * PI;
    else if (yaw < -PI)
        yaw += 2 * PI;
    state->targetYaw = yaw;
    SettleYaw(state, snap);
}

void GmCamStateAddPitch(CGmCamState* state, float delta, bool snap) {
    ASSERT_TEXT(state, "state");
    state->pitchUserSet = 1;
    state->targetPitch = std::min(std::max(state->targetPitch + delta, -PITCH_LIMIT), PITCH_LIMIT);
    if (state->flags & GMCAM_FLAG_PERSIST_ANGLES)
        state->persistentPitch = state->targetPitch;
    if (snap)
        state->pitch = state->targetPitch;
}

void GmCamStateAddDistance(CGmCamState* state, float delta, bool snap) {
    ASSERT_TEXT(state, "state");
    state->targetDistance =
        std::min(std::max(state->targetDistance + delta, state->minDistance), state->maxDistance);
    if (state->flags & GMCAM_FLAG_PERSIST_ANGLES)
        state->persistentDistance = state->targetDistance;
    if (snap)
        state->distance = state->targetDistance;
}

void GmCamStateUnwrapYaw(CGmCamState* state) {
    ASSERT_TEXT(state, "state");
    if (state->yaw - state->targetYaw > PI)
        state->yaw -= 2 * PI;
    else if (state->targetYaw - state->yaw > PI)
        state->yaw += 2 * PI;
}

float GmCamWrapAngle(float a) {
    return WrapAngle(a);
}

void GmCamStateFaceDirection(CGmCamState* state, const CVector2& v) {
    ASSERT_TEXT(state, "state");
    state->targetYaw = std::atan2(v.y, v.x);
    SettleYaw(state, false);
}

void GmCamStateRotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta, float speedFactor) {
    ASSERT_TEXT(state, "state");
    if (inputKind & GMCAM_INPUT_RIGHT) {
        if (delta.x != 0)
            GmCamStateAddYaw(state, -delta.x * speedFactor * ROTATE_PER_UNIT, true);
        if (delta.y != 0)
            GmCamStateAddPitch(state, -delta.y * speedFactor * ROTATE_PER_UNIT, true);
    } else if (inputKind & GMCAM_INPUT_MIDDLE && delta.y != 0) {
        // Dragging away slows down near the character, where a unit is a
        // large share of the distance.
        float f = 1;
        if (delta.y > 0)
            f = std::max(0.2f, std::min(1.0f, (state->targetDistance - 25) / 375));
        GmCamStateAddDistance(state, -delta.y * DRAG_ZOOM_PER_UNIT * f, true);
        state->zoomTimer = 0;
    }
}

void GmCamStateZoom(CGmCamState* state, int steps) {
    ASSERT_TEXT(state, "state");
    if (!steps)
        return;
    state->targetDistance = std::min(std::max(state->targetDistance - float(steps) * ZOOM_STEP, state->minDistance),
                                     state->maxDistance);
    if (state->flags & GMCAM_FLAG_PERSIST_ANGLES)
        state->persistentDistance = state->targetDistance;
    state->distance = state->targetDistance;
    state->zoomTimer = 0;
}

unsigned GmCamKindFromModes(const uint32_t modes[GMCAM_MODES]) {
    ASSERT_TEXT(modes, "modes");
    static const struct {
        unsigned mode, kind;
    } s_order[] = {{2, 3}, {8, 8}, {7, 7}, {0, 1}, {1, 2}, {10, 9}, {6, 6}, {3, 4}, {4, 5}};
    for (const auto& o : s_order)
        if (modes[o.mode])
            return o.kind;
    return 0;
}
