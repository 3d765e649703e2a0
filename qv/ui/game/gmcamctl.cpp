// The game camera's controllers (see gmcamctl.h).
//
// The follow controller keeps the camera behind the controlled character:
// the character turns with the camera while the player drags it, and the
// camera turns behind the character when the player moved it since the
// last camera input. Zooming in to the nearest distance steps into the
// close view, where the eye sits one or two units from the point over the
// character's head; three quick steps out leave it.
#include "qv/ui/game/gmcamctl.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/char/charmsg.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gmcam.h"

namespace gmcamctl {

constexpr float EYE_HEIGHT = 0.92f;
constexpr float EYE_HEIGHT_LOW = 0.33f;
constexpr uint32_t CHAR_FLAG_LOW_EYE = 0x2000;
// Heights in this file are subtracted from z, because up is the negative direction.
constexpr float HIGH_VIEW_HEIGHT = 180, HIGH_VIEW_AHEAD = 150;
constexpr float RAISED_EYE_HEIGHT = 80;
constexpr float HIGH_VIEW_MIN = 400, HIGH_VIEW_MAX = 550;
constexpr float FOLLOW_MIN = 25, FOLLOW_MAX = 900;
constexpr float CLOSE_MIN = 1, CLOSE_MAX = 2;
// Zoom compares the target distance with this for equality, so it has to stay the same number as
// FOLLOW_MIN.
constexpr float CLOSE_ENTRY = 25.0f;
// The counter must exceed this, so two steps at once give 2 and stay in, and a third gives 3 and
// leaves.
constexpr float CLOSE_LEAVE_COUNT = 2;
constexpr float ALIGNED = 0.017453292f;  // a degree
constexpr float LOOK_AT_TENSION = 3;
constexpr float FOLLOW_TENSION = 6.0f;
constexpr float FACE_AFTER = 0.25f;  // seconds after camera input or a reset
constexpr float STEER_TENSION = 0.7f, STEER_CATCH_TENSION = 8;
constexpr float STEER_HOLD = 1.0f;  // seconds camera input holds the steering view
constexpr float WALK_TENSION = 8.0f, HOLD_WALK_TENSION = 0.8f;
constexpr float DRAG_ANGLE = 0.0013962634f;  // 0.08 degrees an input unit
constexpr float IDLE_AFTER = 60;             // seconds without selection or interaction
constexpr float IDLE_DISTANCE = 275, IDLE_RATE = 5;
// The player's choice to keep the camera where it is while steering.
constexpr unsigned PREF_FLAG_STEER_HOLDS_CAMERA = 91;

// Kept outside the controllers so that replacing one does not lose it. Only the follow and walking
// updates count it down; under the other kinds the counter stands still.
struct CloseView {
    uint32_t on = 0;
    float counter = 0;
};
CloseView s_close;

// Counts down the way out of the close view; three zoom steps out within
// about two seconds leave it, one step further out.
void CloseViewCountdown(CGmCamController* controller, CGmCamState* state, float elapsed) {
    if (!s_close.on)
        return;
    if (s_close.counter > CLOSE_LEAVE_COUNT) {
        // Cleared before the zoom call: with the view still on, the controller's Zoom would only
        // add the step to the counter and return.
        s_close.on = 0;
        s_close.counter = 0;
        controller->Zoom(state, -1);
    } else if (s_close.counter > 0) {
        // Drains half a step a second. Steps at 0, 0.8 and 1.6 seconds leave 1, then 1.6, then
        // 2.2, which is enough; at 0, 1 and 2 seconds the sum only reaches 2.
        s_close.counter = std::max(s_close.counter - elapsed / 2, 0.0f);
    }
}

// Other effect ids change neither flag. The two are kept apart, so the end of one effect leaves
// the other in force.
void SetEffectFlag(uint32_t effectId, uint32_t on, uint32_t* highView, uint32_t* raisedEye) {
    if (effectId == GMCAM_EFFECT_HIGH_VIEW)
        *highView = on;
    else if (effectId == GMCAM_EFFECT_RAISED_EYE)
        *raisedEye = on;
}

// The steering view holds still while the player has it so, or while
// camera input is fresh.
bool SteerHoldsView(const CGmCamState& state) {
    return (PrefIsLoaded() && PrefGetFlag(PREF_FLAG_STEER_HOLDS_CAMERA)) || state.cameraInputTimer < STEER_HOLD ||
           state.settleTimer < STEER_HOLD;
}

// The target and current yaw where the view looks now, persisted. Before
// the first view there is no such yaw: the remembered one stays.
void KeepViewYaw(CGmCamState* state) {
    // Tested here because GmCamViewYaw turns NaN into an ordinary angle, which would then be
    // stored as if it were a real view.
    const CVector3 look = state->look.current - state->eye.current;
    if (!std::isfinite(look.x) || !std::isfinite(look.y))
        return;
    // Setting both yaws to the same angle leaves no turn still to be made.
    state->targetYaw = state->yaw = GmCamViewYaw(*state);
    if (state->flags & GMCAM_FLAG_PERSIST_ANGLES)
        state->m_persistentAngle = state->targetYaw;
}

// Unlike GmCamApplyDistanceLimits this ignores the close view. It is for Detach: the next
// controller starts from the ordinary range, and a follow kind puts the close limits back in its
// next update.
void SetDistanceLimits(CGmCamState* state, bool highView) {
    state->minDistance = highView ? HIGH_VIEW_MIN : FOLLOW_MIN;
    state->maxDistance = highView ? HIGH_VIEW_MAX : FOLLOW_MAX;
}

}  // namespace gmcamctl

using namespace gmcamctl;

void GmCamTurnCharacter(const CGmCamState& state) {
    // Yaw 0 gives the heading (1, 0), a quarter turn (0, 1).
    if (!(state.flags & GMCAM_FLAG_FREE_LOOK) && std::isfinite(state.targetYaw))
        CharCliSetHeading(std::cos(state.targetYaw), std::sin(state.targetYaw));
}

// Overwrites the target yaw and distance, so a constructor that wants another direction must set
// it after this call.
void GmCamStartFollowing(CGmCamState* state) {
    state->flags |= GMCAM_FLAG_PERSIST_ANGLES;
    state->targetYaw = state->m_persistentAngle;
    state->targetDistance = state->persistentDistance;
    GmCamStateUnwrapYaw(state);
}

// Both timers have to pass: input 0.3 seconds ago with a reset 0.1 seconds ago is not settled. The
// wait keeps the automatic facing from pulling against a drag in progress.
bool GmCamInputSettled(const CGmCamState& state) {
    return state.cameraInputTimer >= FACE_AFTER && state.settleTimer >= FACE_AFTER;
}

bool GmCamCloseViewIsOn() {
    return s_close.on != 0;
}
float GmCamCloseViewCounter() {
    return s_close.counter;
}
void GmCamCloseViewReset() {
    s_close = CloseView{};
}

// The high view wins over the raised eye, and either one over the share of the model height. A
// model 100 high at z 0 gives z -92, or -33 with the low share.
CVector3 GmCamEyePoint(uint32_t agent, bool highView, bool raisedEye, bool lowEye) {
    CVector3 p;
    AvGetPosition(&p, agent);
    if (highView) {
        CVector2 f;
        AvGetDirection(&f, agent);
        return {p.x + HIGH_VIEW_AHEAD * f.x, p.y + HIGH_VIEW_AHEAD * f.y, p.z - HIGH_VIEW_HEIGHT};
    }
    if (raisedEye)
        return {p.x, p.y, p.z - RAISED_EYE_HEIGHT};
    // Of the controllers here only the follow one asks for the low share.
    const float share = lowEye && (AvCharGetFlags(agent) & CHAR_FLAG_LOW_EYE) ? EYE_HEIGHT_LOW : EYE_HEIGHT;
    return {p.x, p.y, p.z - share * AvGetHeight(agent)};
}

// On false neither the state nor the tension has been touched, so the caller's own tension and
// facing rules apply. On true the caller skips them for this frame.
bool GmCamFaceLookAt(CGmCamState* state, uint32_t agent, uint32_t lookAt, float* tension) {
    ASSERT_TEXT(tension, "tension != NULL");
    if (!agent || !lookAt)
        return false;
    // The look-at agent may have gone since it was named.
    if (!AvAgentIsValid(agent) || !AvAgentIsValid(lookAt))
        return false;
    CVector3 a, b;
    AvGetPosition(&a, agent);
    AvGetPosition(&b, lookAt);
    // Two agents on the same spot give atan2(0, 0), which is yaw 0.
    state->targetYaw = std::atan2(b.y - a.y, b.x - a.x);
    if (state->flags & GMCAM_FLAG_PERSIST_ANGLES)
        state->m_persistentAngle = state->targetYaw;
    GmCamStateUnwrapYaw(state);
    *tension = LOOK_AT_TENSION;
    return true;
}

bool GmCamIsAligned(const CGmCamState& state) {
    float x, y;
    CharCliGetHeading(&x, &y);
    // Wrapped because the angles may lie on either side of the half turn: 3.14 against -3.14
    // differ by 6.28 as numbers but by about 0.003 as directions.
    return std::fabs(GmCamWrapAngle(state.targetYaw - std::atan2(y, x))) <= ALIGNED;
}

bool GmCamIsEngaged(const CGmCamState& state) {
    // True only when movement input is strictly the latest of the three. Movement 0.5 seconds ago,
    // camera 2 and interaction 3 is engaged; camera 0.2 is not. Equal timers are not engaged
    // either, which covers timers that are all still infinite.
    return !(state.cameraInputTimer <= state.movementTimer || state.interactionTimer <= state.movementTimer);
}

// The close view takes precedence over the high view. Called before GmCamStateFollow in each
// update, so that the placement works with this frame's limits.
void GmCamApplyDistanceLimits(CGmCamState* state, bool highView) {
    if (s_close.on) {
        state->minDistance = CLOSE_MIN;
        state->maxDistance = CLOSE_MAX;
    } else {
        state->minDistance = highView ? HIGH_VIEW_MIN : FOLLOW_MIN;
        state->maxDistance = highView ? HIGH_VIEW_MAX : FOLLOW_MAX;
    }
}

// Never returns NaN: with both differences NaN the result is atan2(-inf, -inf), about -2.36. A
// caller that must know whether a view exists has to test the points itself, as KeepViewYaw does.
float GmCamViewYaw(const CGmCamState& state) {
    float dx = state.look.current.x - state.eye.current.x;
    float dy = state.look.current.y - state.eye.current.y;
    if (std::isnan(dx))
        dx = -INFINITY;
    if (std::isnan(dy))
        dy = -INFINITY;
    return std::atan2(dy, dx);
}

void GmCamIdleZoom(CGmCamState* state, float elapsed) {
    // Both arguments of max are negative, so the shorter step wins and the drift stops exactly at
    // 275. At 300 with 0.02 seconds elapsed it moves -0.1; at 275.05 only -0.05. An infinite zoom
    // timer means no zoom so far.
    if (state->selectionTimer >= IDLE_AFTER && state->interactionTimer >= IDLE_AFTER &&
        state->zoomTimer == INFINITY && state->targetDistance > IDLE_DISTANCE)
        GmCamStateAddDistance(state, std::max(-IDLE_RATE * elapsed, IDLE_DISTANCE - state->targetDistance), false);
}

void CGmCamController::Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) {
    GmCamStateRotate(state, inputKind, delta, GmCamGetRotateSpeed());
}

void CGmCamController::Zoom(CGmCamState* state, int steps) {
    GmCamStateZoom(state, steps);
}

CGmCamFollow::CGmCamFollow(CGmCamState* state, uint32_t lookAt) : m_lookAt(lookAt) {
    GmCamStartFollowing(state);
    // After GmCamStartFollowing, whose remembered yaw would otherwise replace the facing.
    if (GmCamInputSettled(*state)) {
        float x, y;
        CharCliGetHeading(&x, &y);
        // Without a controlled character there is no heading to face.
        if (x != 0 || y != 0)
            GmCamStateFaceDirection(state, {x, y});
    }
}

int CGmCamFollow::Update(CGmCamState* state, float elapsed, uint32_t agent) {
    if (!AvAgentIsValid(agent))
        return 0;
    // Before the limits are applied, so the frame that leaves the close view is already placed
    // with the wide range.
    CloseViewCountdown(this, state, elapsed);
    const CVector3 point = GmCamEyePoint(agent, m_highView, m_raisedEye, true);
    CVector2 facing;
    AvGetDirection(&facing, agent);
    float tension = FOLLOW_TENSION;
    if (!GmCamFaceLookAt(state, agent, m_lookAt, &tension)) {
        const bool engaged = GmCamIsEngaged(*state);
        const bool aligned = GmCamIsAligned(*state);
        // While not engaged this simply follows the alignment. Once engaged it latches: a
        // character that has not caught up with a drag leaves it 0 until the heading comes within
        // a degree, and after that turning away no longer clears it.
        m_autoFace = engaged ? (m_autoFace || aligned) : aligned;
        if (engaged && m_autoFace) {
            // The heading follows the facing even in frames where the camera does not turn, since
            // the camera also needs a recent action of the character.
            CharCliSetHeading(facing.x, facing.y);
            if (CharCliControlledActedRecently())
                GmCamStateFaceDirection(state, facing);
        }
    }
    GmCamApplyDistanceLimits(state, m_highView);
    GmCamStateFollow(state, elapsed, tension, point, facing, GmCamGetFov());
    return 1;
}

void CGmCamFollow::OnEffect(uint32_t effectId) {
    SetEffectFlag(effectId, 1, &m_highView, &m_raisedEye);
}

void CGmCamFollow::OnEffectEnd(uint32_t effectId) {
    SetEffectFlag(effectId, 0, &m_highView, &m_raisedEye);
}

void CGmCamFollow::Detach(CGmCamState* state) {
    SetDistanceLimits(state, m_highView);
}

void CGmCamFollow::Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) {
    // The base call comes first, as the character is turned to the target yaw it leaves behind.
    CGmCamController::Rotate(state, inputKind, delta);
    GmCamTurnCharacter(*state);
}

void CGmCamFollow::Zoom(CGmCamState* state, int steps) {
    if (s_close.on) {
        // Steps in are swallowed, steps out are only counted; CloseViewCountdown acts on them in
        // the next update. The count is widened before negation because the lowest int has no
        // positive counterpart.
        if (steps < 0)
            s_close.counter += float(-int64_t(steps));
        return;
    }
    CGmCamController::Zoom(state, steps);
    GmCamTurnCharacter(*state);
    if (state->targetDistance == CLOSE_ENTRY)
        s_close.on = 1;
}

CGmCamSteer::CGmCamSteer(CGmCamState* state, uint32_t lookAt) : m_lookAt(lookAt) {
    GmCamStartFollowing(state);
    // A hold already in force at the start does not count as new, so the first update keeps the
    // remembered yaw instead of taking the present view.
    m_latch = SteerHoldsView(*state);
}

int CGmCamSteer::Update(CGmCamState* state, float elapsed, uint32_t agent) {
    if (!AvAgentIsValid(agent))
        return 0;
    const CVector3 point = GmCamEyePoint(agent, m_highView, m_raisedEye, false);
    CVector2 facing;
    AvGetDirection(&facing, agent);
    float tension = STEER_TENSION;
    if (!GmCamFaceLookAt(state, agent, m_lookAt, &tension)) {
        const bool hold = SteerHoldsView(*state);
        // A hold beginning with the latch at 0 fixes the target on the present view, with the firm
        // tension for that one frame. The next frame finds the latch set, leaves the target to the
        // player's drags and returns to the loose tension.
        if (!hold) {
            GmCamStateFaceDirection(state, facing);
        } else if (!m_latch) {
            // Camera input just came: the view stops where it is.
            KeepViewYaw(state);
            tension = STEER_CATCH_TENSION;
        }
        m_latch = hold;
    }
    GmCamApplyDistanceLimits(state, m_highView);
    GmCamStateFollow(state, elapsed, tension, point, facing, GmCamGetFov());
    return 1;
}

void CGmCamSteer::OnEffect(uint32_t effectId) {
    SetEffectFlag(effectId, 1, &m_highView, &m_raisedEye);
}

void CGmCamSteer::OnEffectEnd(uint32_t effectId) {
    SetEffectFlag(effectId, 0, &m_highView, &m_raisedEye);
}

void CGmCamSteer::Detach(CGmCamState* state) {
    // With the loose tension the view can be well short of its target. The present yaw is
    // remembered, so the next follow kind starts from what is on screen.
    KeepViewYaw(state);
    SetDistanceLimits(state, m_highView);
}

void CGmCamSteer::Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) {
    (void)inputKind;
    // The look-at agent sets the yaw in each update, so drags are ignored as long as one is named.
    if (m_lookAt)
        return;
    const float speed = GmCamGetRotateSpeed();
    // At speed 1 a drag of 100 units turns the target by about 0.14 radians, or 8 degrees. The
    // character is not turned with it, unlike in the follow and walking views.
    GmCamStateAddYaw(state, -delta.x * speed * DRAG_ANGLE, false);
    GmCamStateAddPitch(state, -delta.y * speed * DRAG_ANGLE, false);
}

// Zooming is ignored here, so the close view cannot be entered or left while steering.
void CGmCamSteer::Zoom(CGmCamState* state, int steps) {
    (void)state;
    (void)steps;
}

CGmCamWalk::CGmCamWalk(CGmCamState* state) {
    GmCamStartFollowing(state);
}

int CGmCamWalk::Update(CGmCamState* state, float elapsed, uint32_t agent) {
    if (!AvAgentIsValid(agent))
        return 0;
    CloseViewCountdown(this, state, elapsed);
    const CVector3 point = GmCamEyePoint(agent, m_highView, m_raisedEye, false);
    CVector2 heading;
    CharCliGetHeading(&heading.x, &heading.y);
    // Without a controlled character there is no heading: its facing.
    if (heading.x == 0 && heading.y == 0)
        AvGetDirection(&heading, agent);
    // Free look suspends the facing for as long as it lasts, not just for the quarter second after
    // input.
    if (GmCamInputSettled(*state) && !(state->flags & GMCAM_FLAG_FREE_LOOK))
        GmCamStateFaceDirection(state, heading);
    // Comes before the placement so that the shortened distance counts in the same frame.
    GmCamIdleZoom(state, elapsed);
    GmCamApplyDistanceLimits(state, m_highView);
    GmCamStateFollow(state, elapsed, WALK_TENSION, point, heading, GmCamGetFov());
    return 1;
}

void CGmCamWalk::OnEffect(uint32_t effectId) {
    SetEffectFlag(effectId, 1, &m_highView, &m_raisedEye);
}

void CGmCamWalk::OnEffectEnd(uint32_t effectId) {
    SetEffectFlag(effectId, 0, &m_highView, &m_raisedEye);
}

void CGmCamWalk::Detach(CGmCamState* state) {
    SetDistanceLimits(state, m_highView);
}

void CGmCamWalk::Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) {
    CGmCamController::Rotate(state, inputKind, delta);
    GmCamTurnCharacter(*state);
}

void CGmCamWalk::Zoom(CGmCamState* state, int steps) {
    // The close view is kept here but not entered.
    if (s_close.on) {
        if (steps < 0)
            s_close.counter += float(-int64_t(steps));
        return;
    }
    CGmCamController::Zoom(state, steps);
}

// There is no close view countdown, as Zoom does nothing here and adds no steps. Free look is not
// consulted either: settled input alone lets the camera face.
int CGmCamHoldWalk::Update(CGmCamState* state, float elapsed, uint32_t agent) {
    if (!AvAgentIsValid(agent))
        return 0;
    const CVector3 point = GmCamEyePoint(agent, m_highView, m_raisedEye, false);
    CVector2 facing;
    AvGetDirection(&facing, agent);
    if (GmCamInputSettled(*state))
        GmCamStateFaceDirection(state, facing);
    GmCamIdleZoom(state, elapsed);
    GmCamApplyDistanceLimits(state, m_highView);
    GmCamStateFollow(state, elapsed, HOLD_WALK_TENSION, point, facing, GmCamGetFov());
    return 1;
}

void CGmCamHoldWalk::Detach(CGmCamState* state) {
    // The walking view's Detach does not do this; here the loose tension lets the view trail
    // behind its target, and the next controller should start from the view itself.
    KeepViewYaw(state);
    SetDistanceLimits(state, m_highView);
}
