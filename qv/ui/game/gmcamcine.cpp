// The cinematic view and the slow orbit (see gmcamctl.h).
//
// The cinematic view takes the script's camera as it is: a cut places the
// eye, the mirrored eye and the look point at once; a blend swings the two
// eyes round the point looked at, so a camera circling its subject keeps
// its distance between keyframes instead of cutting through the middle.
// The slow orbit turns round the character at 0.04 radians a second, far
// and high, the point looked at rising to the character's eyes unless it
// lies on the ground.
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/cinematic/cinematiccli.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamctl.h"

namespace gmcamcine {

constexpr float CINE_FOV_RATE = 10;
constexpr float CINE_LOOK_RATE = 10;
constexpr unsigned MODE_CINEMATIC = 0;

constexpr float ORBIT_MIN = 150, ORBIT_DETACH_MIN = 25;
constexpr float ORBIT_PITCH_NEAR = 0.2617994f;  // 15 degrees
constexpr float ORBIT_PITCH_FAR = 0.7853982f;   // 45 degrees
constexpr float ORBIT_CURVE_NEAR = 150, ORBIT_CURVE_FAR = 700;
constexpr float ORBIT_DISTANCE = 700;
constexpr float ORBIT_SPIN = 0.04f;          // radians a second
constexpr float ORBIT_HEIGHT_RATE = 100;     // units a second
constexpr float ORBIT_TENSION = 0.2f;
constexpr float ORBIT_EYE_HEIGHT = 0.92f;
constexpr uint32_t HEALTH_LYING = 0x10;  // the health record's status: on the ground

}  // namespace gmcamcine

using namespace gmcamcine;

int CGmCamCinematic::Update(CGmCamState* state, float elapsed, uint32_t agent) {
    (void)agent;
    // The script can go without its end being heard (the client's reset
    // on leaving the server): the cinematic is over.
    if (!CinematicCliIsRunning()) {
        LogMsg(2, "GmCam: the cinematic camera without a cinematic");
        GmCamSetMode(MODE_CINEMATIC, 0);
        return 0;
    }
    CVector3 eye, target;
    float fov = 0;
    uint32_t flags = 0;
    CinematicCliUpdate(elapsed, &eye, &target, &fov, &flags);
    ASSERT_TEXT(fov != 0.0f, "fov != 0.0f");
    // The eye mirrored through the point looked at, at the eye's height.
    const CVector3 mirrored{2 * target.x - eye.x, 2 * target.y - eye.y, eye.z};
    if (!(flags & CINEMATIC_UPDATE_LOOKAT_MOVING)) {
        state->eye.current = state->eye.goal = eye;
        state->oppositeEye.current = state->oppositeEye.goal = mirrored;
        state->look.current = state->look.goal = target;
        state->fov[0] = state->fov[1] = fov;
    } else {
        GmCamOrbitPointUpdate(&state->eye, elapsed, eye, target);
        GmCamOrbitPointUpdate(&state->oppositeEye, elapsed, mirrored, target);
        GmCamSmoothPointUpdate(&state->look, elapsed, INFINITY, CINE_LOOK_RATE, target, true);
        state->fov[1] = fov;
        state->fov[0] += std::clamp(CINE_FOV_RATE * elapsed, 0.0f, 1.0f) * (state->fov[1] - state->fov[0]);
    }
    // Last: turning the mode off replaces this controller.
    if (flags & CINEMATIC_UPDATE_ENDED)
        GmCamSetMode(MODE_CINEMATIC, 0);
    return 1;
}

CGmCamOrbit::CGmCamOrbit(CGmCamState* state, uint32_t agent) {
    const float viewYaw = GmCamViewYaw(*state);
    CVector2 facing;
    AvGetDirection(&facing, agent);
    const float facingYaw = std::atan2(facing.y, facing.x);
    // The short way from the view round to the facing.
    m_spinDirection = (viewYaw < facingYaw) == (std::fabs(facingYaw - viewYaw) < 3.1415927f) ? 1.0f : -1.0f;
    state->minDistance = ORBIT_MIN;
    state->flags &= ~GMCAM_FLAG_PERSIST_ANGLES;
    state->pitchAtFar = ORBIT_PITCH_FAR;
    state->pitchAtNear = ORBIT_PITCH_NEAR;
    state->pitchUserSet = 0;
    state->curveNear = ORBIT_CURVE_NEAR;
    state->curveFar = ORBIT_CURVE_FAR;
    state->targetHeight = 0;
    state->targetYaw = viewYaw;
    state->targetDistance = ORBIT_DISTANCE;
    GmCamStateUnwrapYaw(state);
}

int CGmCamOrbit::Update(CGmCamState* state, float elapsed, uint32_t agent) {
    if (!AvAgentIsValid(agent))
        return 0;
    CVector3 p;
    CVector2 facing;
    AvGetPosition(&p, agent);
    AvGetDirection(&facing, agent);
    if (m_spinning != 0)
        GmCamStateAddYaw(state, m_spinDirection * elapsed * ORBIT_SPIN, false);
    AvCharStatInfo health{};
    AvCharGetHealth(agent, &health);
    const float height = (health.status & HEALTH_LYING) ? 0.0f : -ORBIT_EYE_HEIGHT * AvGetHeight(agent);
    const float reach = ORBIT_HEIGHT_RATE * elapsed;
    m_heightOffset += std::min(std::max(height - m_heightOffset, -reach), reach);
    state->targetHeight = m_heightOffset;
    GmCamStateFollow(state, elapsed, ORBIT_TENSION, p, facing, GmCamGetFov());
    return 1;
}

void CGmCamOrbit::Detach(CGmCamState* state) {
    state->minDistance = ORBIT_DETACH_MIN;
}

void CGmCamUserPitch::Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) {
    state->pitchUserSet = 1;
    CGmCamController::Rotate(state, inputKind, delta);
}

void CGmCamUserPitch::Zoom(CGmCamState* state, int steps) {
    state->pitchUserSet = 1;
    CGmCamController::Zoom(state, steps);
}

void CGmCamOrbit::Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) {
    m_spinning = 0;
    CGmCamUserPitch::Rotate(state, inputKind, delta);
}

void CGmCamOrbit::Zoom(CGmCamState* state, int steps) {
    m_spinning = 0;
    CGmCamUserPitch::Zoom(state, steps);
}
