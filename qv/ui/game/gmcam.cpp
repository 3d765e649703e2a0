// The game camera object (see gmcam.h).
//
// Each frame the shake clock runs, the continuous rotation turns the
// camera, the controller places the eye, and the view goes out with
// looking behind and the shake applied; a view straight up or down gives
// the last good one instead (no yaw can be taken from it). Then the
// controlled character fades out as the eye comes within 65 units of the
// point looked at, and is hidden within 55.
#include "qv/ui/game/gmcam.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/random.h"
#include "engine/map/map.h"
#include "qv/agentview/av.h"
#include "qv/char/charmsg.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmcamctl.h"
#include "qv/ui/game/gmcamint.h"
#include "qv/ui/game/gmcamstate.h"

namespace gmcam {

constexpr float RATE_SCALE = 1600;
constexpr float FADE_FAR_SQ = 4225;   // 65 units: fully shown
constexpr float FADE_NEAR_SQ = 3025;  // 55 units: hidden
// Must agree with the squares above: 55 squared is 3025, and 55 + 10 = 65 squared is 4225. The
// squares let Fade pick its range without a square root.
constexpr float FADE_NEAR = 55, FADE_SPAN = 10;
constexpr float START_DISTANCE = 400, START_PITCH = 0.224f, START_LIFT = 80;
constexpr float MIN_ROTATE_SPEED = 0.001f;

// The switches and the two settings below live outside the camera object, so ObjectReset leaves
// them alone; GmCamReset clears the switches itself.
uint32_t s_mode[GMCAM_MODES];
float s_gameFov = GMCAM_DEFAULT_FOV;
float s_rotateSpeed = 1.0f;

void ObjectReset(CGmCamera* cam);

}  // namespace gmcam

// Built on the first call and never deleted, so the reference stays good for the life of the
// process.
gmcam::CGmCamera& gmcam::Camera() {
    static CGmCamera* camera = [] {
        auto* c = new CGmCamera;
        ObjectReset(c);
        return c;
    }();
    return *camera;
}

namespace gmcam {

// A controller can be replaced from inside its own Update, for example when a mode is switched
// there. Destroying it then would pull the object from under the running call, so it is parked in
// retired and GmCamUpdate frees it. A second drop during the same update hits a controller that is
// not running, which can go at once.
void DropController(CGmCamera* cam) {
    if (cam->m_controller) {
        cam->m_controller->Detach(&cam->state);
        // The controller whose update is running stays until it returns.
        if (cam->updating && !cam->retired)
            cam->retired = std::move(cam->m_controller);
        else
            cam->m_controller.reset();
    }
}

void ObjectReset(CGmCamera* cam) {
    // Comes first because Detach works on the state that is reset further down.
    DropController(cam);
    cam->agent = 0;
    cam->effects.clear();
    GmCamStateReset(&cam->state, s_gameFov);
    cam->rotateRate = {0, 0};
    // Eye and target differ in x and y, so ViewOutput has a usable view to fall back on before it
    // has stored a real one.
    cam->lastEye = {1, 1, 1};
    cam->lastTarget = {0, 0, 0};
    cam->fadedAgent = 0;
    cam->fadedAlpha = 255;
    cam->lookAt = 0;
    cam->marker = 0;
    cam->lookBehind = 0;
    cam->shakeTime = 0;
    cam->jitterAmplitude = 0;
    // Kind 0 is what the modes give when all are off. No controller is made here, so GmCamUpdate
    // produces no view until something calls Rebuild.
    cam->kind = 0;
}

// The controller of a kind for a valid agent.
std::unique_ptr<CGmCamController> MakeController(CGmCamera* cam, unsigned kind) {
    // Kinds 3, 7 and 8 never arrive here, as Rebuild deals with them first. Kind 0 takes the
    // default.
    switch (kind) {
        case 1:
            return std::make_unique<CGmCamCinematic>();
        case 2:
            return std::make_unique<CGmCamOrbit>(&cam->state, cam->agent);
        case 4:
            return std::make_unique<CGmCamSteer>(&cam->state, cam->lookAt);
        case 5:
            return std::make_unique<CGmCamWalk>(&cam->state);
        case 6:
            return std::make_unique<CGmCamHoldWalk>(&cam->state);
        case 9:
            return std::make_unique<CGmCamPair>(&cam->state);
        default:
            return std::make_unique<CGmCamFollow>(&cam->state, cam->lookAt);
    }
}

void Rebuild(CGmCamera* cam) {
    DropController(cam);
    // The order of the cases matters. The free camera needs no agent and the observer may have a
    // marker instead, so both come before the agent check. Past that check an invalid agent gets a
    // follow controller whatever the kind, even the cinematic one.
    const unsigned kind = cam->kind;
    if (kind == 3) {
        cam->m_controller = std::make_unique<CGmCamFree>(&cam->state);
        return;
    }
    if (kind == 7 || kind == 8) {
        // None while the observer follows nothing yet, or what it follows
        // is gone (logged).
        cam->m_controller = GmCamObserveCreate(&cam->state, cam->agent, cam->marker, kind == 8);
        return;
    }
    if (!AvAgentIsValid(cam->agent)) {
        cam->m_controller = std::make_unique<CGmCamFollow>(&cam->state, cam->lookAt);
        return;
    }
    cam->m_controller = MakeController(cam, kind);
    // Effects belong to the camera and outlive its controllers, so a new controller of these kinds
    // is told of those already running, in the order they were added. The other kinds start
    // without them.
    if (kind != 0 && kind != 4 && kind != 5 && kind != 6)
        return;
    for (const EffectNode& node : cam->effects) {
        ASSERT_TEXT(cam->m_controller, "m_controller");
        cam->m_controller->OnEffect(node.effectId);
    }
}

void ShakeStep(SmoothShake* shake) {
    // Two of the three points carry over, so each step brings a single new random point into the
    // curve.
    shake->p0 = shake->p1;
    shake->p1 = shake->p2;
    shake->p2 = {(RandomFloat() - 0.5f) * shake->amplitude, (RandomFloat() - 0.5f) * shake->amplitude,
                 (RandomFloat() - 0.5f) * shake->amplitude};
}

void ShakeClock(CGmCamera* cam, float t) {
    // Runs on the call after the time ran out. With 1 s left, two frames of 0.6 s take it to 0.4
    // and then 0, and the third clears the smooth shake.
    if (cam->shakeTime == 0 && cam->shakePeriod != 0) {
        cam->shakePeriod = 0;
        cam->shake = SmoothShake{};
        return;
    }
    // Clamping gives an exact 0, which the equality tests here and in ViewOutput depend on.
    cam->shakeTime = std::max(cam->shakeTime - t, 0.0f);
    if (cam->shakePeriod == 0)
        return;
    // Phase counts in periods: with a period of 0.25, frames of 0.1 s add 0.4 each, so the third
    // reaches 1.2, takes one step and leaves 0.2.
    cam->shake.phase += t / cam->shake.period;
    // Three steps replace every offset: a long frame takes no more.
    for (int steps = 0; cam->shake.phase >= 1; ++steps) {
        if (steps == 3) {
            // A phase of 5.25 is 2.25 after three steps, and the remainder leaves 0.25.
            // Subtraction alone might never finish: at 1e30 a float minus 1 is still 1e30.
            cam->shake.phase = std::fmod(cam->shake.phase, 1.0f);
            break;
        }
        ShakeStep(&cam->shake);
        cam->shake.phase -= 1;
    }
}

// Makes the outgoing view from the state as it stands, without advancing it. The smooth shake
// follows the phase and repeats within a frame, whereas jitter draws new random numbers on each
// call.
void ViewOutput(CGmCamera* cam, bool allowBehind, CVector3* eye, CVector3* target, float* fov) {
    const CGmCamState& s = cam->state;
    *eye = allowBehind && cam->lookBehind ? s.oppositeEye.current : s.eye.current;
    *target = s.look.current;
    *fov = s.fov[0];
    ASSERT_TEXT(*fov != 0.0f, "*fov != 0.0f");
    // The same offset goes on eye and target, so a shake moves the view without turning it.
    if (cam->shakeTime != 0) {
        CVector3 offset;
        if (cam->shakePeriod == 0) {
            const float a = cam->jitterAmplitude;
            offset = {(RandomFloat() - 0.5f) * a, (RandomFloat() - 0.5f) * a, (RandomFloat() - 0.5f) * a};
        } else {
            offset = GmCamCurvePoint(cam->shake.phase, cam->shake.p0, cam->shake.p1, cam->shake.p2);
        }
        *eye = *eye + offset;
        *target = *target + offset;
    }
    // The shared offset cannot turn a vertical view into a usable one, so the test can come after
    // it. Only eye and target fall back; fov stays the current one.
    if (target->x == eye->x && target->y == eye->y) {
        *eye = cam->lastEye;
        *target = cam->lastTarget;
    } else {
        // Stored by every caller of ViewOutput, not just the frame update, and with looking behind
        // and the shake included.
        cam->lastEye = *eye;
        cam->lastTarget = *target;
    }
}

// Works on the controlled agent, which need not be the one followed. Beyond 65 units the agent
// stays 0 and alpha 255, so the first far frame after a near one gives the character its full
// opacity back.
void Fade(CGmCamera* cam, const CVector3& eye, const CVector3& target) {
    float d2 = MathMagnitudeSq(eye - target);
    uint32_t agent = 0;
    // NaN fails both range tests below and would land in the blend; infinity counts as far away
    // and gives 255.
    if (std::isnan(d2))
        d2 = INFINITY;
    else if (d2 < FADE_FAR_SQ)
        agent = AvGetControlledAgent();
    uint8_t alpha;
    if (d2 >= FADE_FAR_SQ) {
        alpha = 255;
    } else if (d2 <= FADE_NEAR_SQ) {
        alpha = 0;
    } else {
        // At 60 units this is (60 - 55) / 10 x 255 = 127.5, about half shown. The fast square root
        // is approximate and can overshoot near 65, and without the cap 256 would wrap to 0 in a
        // byte.
        const unsigned a = MathRoundToUnsigned((MathFastSqrt(d2) - FADE_NEAR) / FADE_SPAN * 255);
        alpha = uint8_t(std::min(a, 255u));
    }
    if (agent == cam->fadedAgent && alpha == cam->fadedAlpha)
        return;
    // The old character is restored before the new one is set, because the hidden flag names no
    // agent and the last call wins.
    if (cam->fadedAgent && cam->fadedAgent != agent && AvAgentIsValid(cam->fadedAgent)) {
        AvSetOpacityLimit(cam->fadedAgent, 255);
        CharCliSetHiddenByCamera(false);
    }
    if (agent && AvAgentIsValid(agent)) {
        AvSetOpacityLimit(agent, alpha);
        CharCliSetHiddenByCamera(alpha == 0);
    }
    cam->fadedAgent = agent;
    cam->fadedAlpha = alpha;
}

bool HasEffect(const CGmCamera& cam, uint32_t effectId) {
    return std::any_of(cam.effects.begin(), cam.effects.end(),
                       [effectId](const EffectNode& n) { return n.effectId == effectId; });
}

// The effects that frame the character and a partner together, on the
// maps made for it.
bool IsPairEffect(uint32_t effectId) {
    // Both ends of each range count; 2409 lies between the second range and 2410 and is no pair
    // effect. The mission is asked for only once the id matches.
    if ((effectId >= 2310 && effectId <= 2327) || (effectId >= 2401 && effectId <= 2408) || effectId == 2410) {
        const uint32_t mission = MissionCliGetMissionId();
        return mission >= 686 && mission <= 688;
    }
    return false;
}

void ModeBound(unsigned mode) {
    ASSERT_TEXT(mode < GMCAM_MODES, "mode < arrsize(s_mode)");
}

void Store(const CVector3& v, float out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

}  // namespace gmcam

using namespace gmcam;

void GmCamUpdate(float elapsed, float eye[3], float target[3], float* fov) {
    CGmCamera& cam = Camera();
    // Runs before the controller check, so a shake ages even while there is no controller.
    ShakeClock(&cam, elapsed);
    if (!cam.m_controller)
        return;
    if (cam.rotateRate.x != 0 || cam.rotateRate.y != 0) {
        // Goes straight to the controller rather than through GmCamRotate, which would flip y a
        // second time: GmCamSetRotateRate has already applied the inversion. It comes before
        // Update so the turn shows in this frame.
        cam.m_controller->Rotate(&cam.state, GMCAM_INPUT_RIGHT,
                                 {cam.rotateRate.x * elapsed * RATE_SCALE, cam.rotateRate.y * elapsed * RATE_SCALE});
        cam.state.cameraInputTimer = 0;
    }
    // While this is set, DropController parks the running controller instead of destroying it. It
    // may be freed only after Update has returned, hence the reset below.
    cam.updating = true;
    const int produced = cam.m_controller->Update(&cam.state, elapsed, cam.agent);
    cam.updating = false;
    cam.retired.reset();
    // The caller's values stay as they were, and the fade is left alone too.
    if (!produced)
        return;
    CVector3 e, t;
    float f;
    ViewOutput(&cam, true, &e, &t, &f);
    Store(e, eye);
    Store(t, target);
    *fov = f;
    if (HasEffect(cam, GMCAM_EFFECT_HIGH_VIEW))
        return;
    Fade(&cam, e, t);
}

void GmCamGetView(float eye[3], float target[3], float* fov) {
    ASSERT_TEXT(eye, "position");
    ASSERT_TEXT(target, "target");
    ASSERT_TEXT(fov, "fov");
    Store({0, 0, 0}, eye);
    Store({0, 0, 0}, target);
    *fov = 0;
    CVector3 e, t;
    // Needs no controller: it reads the state that the last update left.
    ViewOutput(&Camera(), true, &e, &t, fov);
    Store(e, eye);
    Store(t, target);
}

void GmCamGetViewDirection(CVector3* out, uint32_t lookBehind) {
    ASSERT_TEXT(out, "out");
    CVector3 e, t;
    float fov;
    // The argument merely permits looking behind; GmCamSetLookBehind must have turned it on as
    // well. The result is not normalised, so its length is the distance from eye to target.
    ViewOutput(&Camera(), lookBehind != 0, &e, &t, &fov);
    *out = t - e;
}

void GmCamGetDefaultView(const CVector2& point, float yaw, float eye[3], float target[3]) {
    // Off the terrain the map answers its nearest height (and logs it).
    const CVector3 t{point.x, point.y, MapGetAltitude(MapPoint{point.x, point.y, 0}, 0) - START_LIFT};
    const float c = std::cos(START_PITCH);
    // Smaller z is higher, which is why the lift is subtracted above. At yaw 0 the eye ends up
    // about 390 units back along x and 89 above the target, so about 169 over the ground.
    const CVector3 e = t - CVector3{std::cos(yaw) * c, std::sin(yaw) * c, std::sin(START_PITCH)} * START_DISTANCE;
    Store(e, eye);
    Store(t, target);
}

void GmCamSetMode(unsigned mode, uint32_t value) {
    ModeBound(mode);
    // The value is kept even when the kind does not change. Turning on mode 8 while mode 2 is on
    // leaves kind 3 in force, and the controller with its view carries on undisturbed.
    s_mode[mode] = value;
    CGmCamera& cam = Camera();
    const unsigned kind = GmCamKindFromModes(s_mode);
    if (kind == cam.kind)
        return;
    // Set before Rebuild, which reads the kind from the object.
    cam.kind = kind;
    Rebuild(&cam);
}

uint32_t GmCamGetMode(unsigned mode) {
    ModeBound(mode);
    return s_mode[mode];
}

uint32_t GmCamGetModeSetting(unsigned mode) {
    ModeBound(mode);
    return s_mode[mode];
}

unsigned GmCamGetKind() {
    return Camera().kind;
}

void GmCamReset() {
    // Switches and object go together: ObjectReset sets kind 0, and GmCamSetMode later compares
    // against it. The field of view and rotation speed settings survive.
    std::fill(std::begin(s_mode), std::end(s_mode), 0u);
    ObjectReset(&Camera());
}

void GmCamSetAgent(uint32_t agent) {
    CGmCamera& cam = Camera();
    cam.agent = agent;
    // Agent and marker exclude each other, so setting one clears the other. The controller is
    // rebuilt even for the same agent.
    cam.marker = 0;
    Rebuild(&cam);
}

uint32_t GmCamGetAgent() {
    return Camera().agent;
}

void GmCamSetMarker(uint32_t marker) {
    CGmCamera& cam = Camera();
    cam.agent = 0;
    cam.marker = marker;
    Rebuild(&cam);
}

void GmCamSetLookAt(uint32_t agent) {
    CGmCamera& cam = Camera();
    // Works as a toggle: naming the present one again, the followed agent or 0 clears it. If
    // nothing was set, the controller is not rebuilt.
    if (agent && agent != cam.agent && agent != cam.lookAt) {
        cam.lookAt = agent;
        Rebuild(&cam);
    } else if (cam.lookAt) {
        cam.lookAt = 0;
        Rebuild(&cam);
    }
}

uint32_t GmCamGetLookAt() {
    return Camera().lookAt;
}

void GmCamOnAgentDestroyed(uint32_t agent) {
    CGmCamera& cam = Camera();
    if (agent != cam.agent)
        return;
    cam.agent = 0;
    // The cinematic controller keeps running without its agent; other kinds are rebuilt for agent
    // 0.
    if (cam.kind != 1)
        Rebuild(&cam);
}

void GmCamRotate(uint32_t inputKind, const CVector2& delta) {
    CGmCamera& cam = Camera();
    CVector2 d = delta;
    if (cam.state.flags & GMCAM_FLAG_INVERT_Y)
        d.y = -d.y;
    if (cam.m_controller)
        cam.m_controller->Rotate(&cam.state, inputKind, d);
    // Counts as camera input even when there is no controller to turn.
    cam.state.cameraInputTimer = 0;
}

void GmCamZoom(int steps) {
    CGmCamera& cam = Camera();
    if (cam.m_controller)
        cam.m_controller->Zoom(&cam.state, steps);
    cam.state.cameraInputTimer = 0;
}

void GmCamSetRotateRate(const CVector2& rate) {
    CGmCamera& cam = Camera();
    cam.rotateRate = rate;
    // The flag is read here once, so a later change of inversion does not touch a rate already
    // set.
    if (cam.state.flags & GMCAM_FLAG_INVERT_Y)
        cam.rotateRate.y = -cam.rotateRate.y;
}

namespace gmcam {

void SetFlag(uint32_t bit, uint32_t on) {
    CGmCamState& s = Camera().state;
    if (on)
        s.flags |= bit;
    else
        s.flags &= ~bit;
}

}  // namespace gmcam

void GmCamSetFreeLook(uint32_t on) {
    SetFlag(GMCAM_FLAG_FREE_LOOK, on);
}

bool GmCamIsFreeLook() {
    return (Camera().state.flags & GMCAM_FLAG_FREE_LOOK) != 0;
}

void GmCamSetInvertY(uint32_t on) {
    SetFlag(GMCAM_FLAG_INVERT_Y, on);
}

void GmCamSetLookBehind(uint32_t on) {
    // Tests the switch, not the kind in force. A refused request is not remembered, and turning it
    // off always works.
    if (on && s_mode[GMCAM_MODE_FREE])
        return;
    Camera().lookBehind = on;
}

void GmCamNoteMovement() {
    Camera().state.movementTimer = 0;
}
void GmCamNoteInteraction() {
    Camera().state.interactionTimer = 0;
}
void GmCamNoteSelection() {
    Camera().state.selectionTimer = 0;
}

void GmCamSetFov(float degrees) {
    // 90 degrees become about 1.571 radians. The camera state is not touched here; ObjectReset
    // passes the setting on to it.
    s_gameFov = degrees * 3.1415927f / 180;
}

void GmCamSetRotateSpeed(float factor) {
    s_rotateSpeed = std::max(factor, MIN_ROTATE_SPEED);
}

float GmCamGetFov() {
    return s_gameFov;
}

float GmCamGetRotateSpeed() {
    return s_rotateSpeed;
}

void GmCamJitter(float amplitude, float seconds) {
    // Zero seconds is accepted and ends a running shake, since ViewOutput adds no offset at
    // shakeTime 0.
    if (!std::isfinite(amplitude) || !std::isfinite(seconds) || seconds < 0) {
        LogMsg(2, "GmCam: a jitter of %g for %g s ignored", double(amplitude), double(seconds));
        return;
    }
    CGmCamera& cam = Camera();
    cam.jitterAmplitude = amplitude;
    cam.shakeTime = seconds;
}

void GmCamShake(float amplitude, float period, float seconds) {
    // The period is a divisor in ShakeClock, so zero is refused; writing it as not greater than 0
    // covers negative values too.
    if (!std::isfinite(amplitude) || !std::isfinite(period) || !std::isfinite(seconds) || seconds < 0 ||
        !(period > 0)) {
        LogMsg(2, "GmCam: a shake of %g every %g s for %g s ignored", double(amplitude), double(period),
               double(seconds));
        return;
    }
    CGmCamera& cam = Camera();
    cam.shake = SmoothShake{amplitude, period, 0, {}, {}, {}};
    // Three steps replace all three zero points, so the curve has random points from its first
    // frame.
    for (int i = 0; i < 3; ++i)
        ShakeStep(&cam.shake);
    cam.jitterAmplitude = 0;
    cam.shakeTime = seconds;
    // A period other than 0 is what makes ViewOutput use the smooth curve instead of jitter.
    cam.shakePeriod = period;
}

void GmCamAddEffect(const GmCamEffectRecord& record) {
    CGmCamera& cam = Camera();
    // The mode comes first, so that OnEffect below reaches the controller the switch has built and
    // not the one it dropped.
    if (IsPairEffect(record.effectId))
        GmCamSetMode(GMCAM_MODE_PAIR, 1);
    cam.effects.push_back({record.key, record.effectId, record.value});
    if (cam.m_controller)
        cam.m_controller->OnEffect(record.effectId);
}

void GmCamRemoveEffect(uint32_t key) {
    CGmCamera& cam = Camera();
    const auto it = std::find_if(cam.effects.begin(), cam.effects.end(),
                                 [key](const EffectNode& n) { return n.key == key; });
    if (it == cam.effects.end())
        return;
    // Copied because erase invalidates the iterator and the id is needed afterwards. Erasing
    // before the mode goes off keeps the ended effect out of the replay in Rebuild.
    const uint32_t effectId = it->effectId;
    if (cam.m_controller)
        cam.m_controller->OnEffectEnd(effectId);
    cam.effects.erase(it);
    if (IsPairEffect(effectId))
        GmCamSetMode(GMCAM_MODE_PAIR, 0);
}

// A reference to the live state, not a snapshot: its values change with later updates and input.
const CGmCamState& GmCamGetState() {
    return Camera().state;
}
