// The movement input (see gmwalk.h).
//
// Each tick picks one way of moving: hold walking toward the pointer while
// the left button stays down after a ground click, a requested turn-about,
// the analog stick, or the held keys. Orders are rate-limited: a direction
// order aims 768 units ahead and is sent again only when the wanted motion
// changed (new signs, a turn started or stopped), when the character comes
// within 256 units of its end, or when the direction drifted (never within
// 250 ms of the last order); in between, small drifts move the character
// locally without telling the server. The same target is never ordered
// twice.
#include "qv/ui/game/gmwalk.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/time.h"
#include "engine/agent/agent.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/map/mapmission.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avselect.h"
#include "qv/char/charcli.h"
#include "qv/char/charmsg.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamstate.h"
#include "qv/ui/game/gmwalkint.h"

namespace gmwalk {

// While suspended, the update still runs its camera modes and bookkeeping, but the held keys, the
// stick and the pointer give no orders. The next movement key or accepted stick input lifts it.
enum : uint32_t {
    FLAG_DOUBLE_TAP = 0x1,
    FLAG_SUSPENDED = 0x2,
};

// Camera modes that are switched on and off in pairs. Each has its own field in the walk state
// (analogActive, walking, holding) that remembers whether it is on.
enum : unsigned { MODE_STEER = 3, MODE_WALK = 4, MODE_HOLD_WALK = 6 };

// With the renewal radius of 256 units below, a straight walk is ordered again after about 512 of
// the 768 units.
constexpr float ORDER_DISTANCE = 768;
constexpr float TURN_AROUND_DISTANCE = 2;
constexpr uint32_t TURN_AROUND_MS = 500;
constexpr float TAP_SECONDS = 0.2f;
// A third of a full circle, 120 degrees a second.
constexpr float TURN_RATE = 2.0943952f;  // radians a second
constexpr uint32_t HOLD_START_MS = 750, HOLD_REAIM_MS = 100;
constexpr uint32_t ANALOG_MS = 16;
constexpr float RENEW_SQ = 65536;  // 256 units
constexpr uint32_t DRIFT_EARLY_MS = 250, DRIFT_LATE_MS = 500;
// Squared lengths of the difference between two unit vectors, 2 - 2cos(angle): 0.268 is about 30
// degrees and 0.0003 about one degree.
constexpr float DRIFT_EARLY_SQ = 0.268f, DRIFT_LATE_SQ = 0.0003f;
constexpr uint32_t LOCAL_ORDER_MS = 50;
constexpr float POINTER_MOVE_SQ = 0.001f;
constexpr unsigned MAP_POINT_KIND = 1;

// The same commands as the cases of GmWalkKeyDown; a command added there needs an entry here to be
// registered with the frame.
constexpr uint32_t KEYS_REGISTERED[] = {GMWALK_KEY_STRAFE_LEFT, GMWALK_KEY_STRAFE_RIGHT, GMWALK_KEY_TURN_LEFT,
                                        GMWALK_KEY_TURN_RIGHT,  GMWALK_KEY_BACKWARD,     GMWALK_KEY_TURN_AROUND,
                                        GMWALK_KEY_FORWARD,     GMWALK_KEY_AUTO_RUN};

// The one state behind every function here. In its last order a plane of -1 marks a direction
// order, so a point order to the same x and y does not pass for a repeat.
WalkState s_walk;

// Zero means "not set" in holdStart and turnAroundTime, so a clock reading of 0 is stored as 1.
uint32_t NowAtLeastOne() {
    return std::max(TimeGetMs(), 1u);
}

bool IsZero(const CVector2& v) {
    return v.x == 0 && v.y == 0;
}

// The camera's view direction on the ground, normalized; false when it has
// none (no view yet, or straight down).
bool HorizontalView(CVector2* out) {
    // Before its first view the camera answers a stand-in view that points
    // nowhere in particular.
    const CVector3& eye = GmCamGetState().eye.current;
    if (!std::isfinite(eye.x) || !std::isfinite(eye.y))
        return false;
    CVector3 d;
    GmCamGetViewDirection(&d, 0);
    // Looking straight down leaves no ground part, and normalizing a zero vector would give no
    // usable direction.
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || (d.x == 0 && d.y == 0))
        return false;
    MathVec2Normalize(out, {d.x, d.y});
    return true;
}

// Turns the character to where the camera looks; when the camera has no ground direction the
// heading stays as it was.
void FaceHorizontalView() {
    CVector2 h;
    if (HorizontalView(&h))
        CharCliSetHeading(h.x, h.y);
}

// The ground under the pointer along the camera's ray; a hit that is not
// finite is none.
bool GroundUnderPointer(const CVector2& pointer, CVector3* hit, uint32_t* plane) {
    // On false the hit and plane may be unset, so callers read them only after true.
    if (!std::isfinite(pointer.x) || !std::isfinite(pointer.y))
        return false;
    CVector3 nearPoint, farPoint, direction;
    // The same screen point at depths 0 and 1 gives two points of the world, and the line through
    // them is the pointer's ray.
    GrTransformScreenToWorld(&nearPoint, pointer.x, pointer.y, 0);
    GrTransformScreenToWorld(&farPoint, pointer.x, pointer.y, 1);
    MathVec3Normalize(&direction, farPoint - nearPoint);
    if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z) ||
        MathMagnitudeSq(direction) == 0)
        return false;
    *plane = 0;
    if (!MapIntersectSegment(nearPoint, direction, hit, plane))
        return false;
    return std::isfinite(hit->x) && std::isfinite(hit->y) && std::isfinite(hit->z);
}

// A direction order D units along v from p. Along no direction at all (the
// ground under the character's own feet) there is nothing to order.
void DirectionOrder(const AgentPoint& p, const CVector2& v, float distance, float forward, float strafe,
                    bool send) {
    float lengthSq = MathMagnitudeSq(v);
    // Written as a negated comparison so that a NaN length is turned away too, not just zero.
    if (!(lengthSq > 0) || !std::isfinite(lengthSq))
        return;
    const CVector2 n = v * MathFastRecipSqrt(lengthSq);
    // From p = (100, 200) along v = (0, 5), n is (0, 1) and a distance of 768 aims at (100, 968).
    const float tx = p.x + n.x * distance, ty = p.y + n.y * distance;
    if (tx == s_walk.last.x && ty == s_walk.last.y && s_walk.last.plane == -1)
        return;
    // Local orders are not recorded, so drift is still measured against the target last sent.
    if (send)
        s_walk.last = {tx, ty, -1, 0};
    CharCliMoveDirection(n.x, n.y, distance, forward, strafe, send);
}

void PointOrder(const GmWalkPoint& point) {
    if (point.x == s_walk.last.x && point.y == s_walk.last.y && point.plane == s_walk.last.plane)
        return;
    s_walk.last = point;
    CharCliMoveToPoint(point.x, point.y, uint32_t(point.plane));
}

// Drops a value equal to the last one sent. That is kept apart from lastTurnValue, which KeyStep
// updates each time it runs to its end, sent or not.
void TurnValue(float v) {
    if (v == s_walk.lastTurnSent)
        return;
    s_walk.lastTurnSent = v;
    CharCliRotate(v);
}

// No finite target equals infinity, so after a stop even the previous target can be ordered again.
void Stop() {
    s_walk.last = {INFINITY, INFINITY, 0, 0};
    CharCliStopAtPosition();
}

void StopHolding() {
    s_walk.holding = 0;
    FaceHorizontalView();
    GmCamSetMode(MODE_HOLD_WALK, 0);
    Stop();
}

// Switches off the camera modes that are on and clears the input, without sending a stop. The
// flags, the player, the last order and the last key signs are kept.
void Reset() {
    WalkState& w = s_walk;
    std::fill(std::begin(w.commands), std::end(w.commands), 0u);
    std::fill(std::begin(w.markers), std::end(w.markers), 0u);
    w.turnAroundRequested = 0;
    w.turnAroundTime = 0;
    if (w.walking)
        GmCamSetMode(MODE_WALK, 0);
    w.walking = 0;
    w.pointer = {0, 0};
    w.buttons = 0;
    w.holdStart = 0;
    if (w.holding)
        GmCamSetMode(MODE_HOLD_WALK, 0);
    w.holding = 0;
    w.analog = {0, 0};
    w.lastAnalogOrder = 0;
    if (w.analogActive)
        GmCamSetMode(MODE_STEER, 0);
    w.analogActive = 0;
}

// The tap window has run out: with the marker cleared, the next press counts as a first tap again.
// The timer's value is the marker's index.
void OnTapTimer(const EventHdr* hdr, const void* data) {
    (void)hdr;
    const uint32_t code = static_cast<const EventDataTimer*>(data)->value;
    ASSERT_TEXT(code < KEYSTATES, "evt.code < KEYSTATES");
    if (s_walk.flags & FLAG_DOUBLE_TAP)
        s_walk.markers[code] = 0;
}

// Serves both its own key and a double tap backward. A pending backward tap is used up together
// with its timer, so the next press starts a new pair. With any mouse button held no turn is
// requested.
void TurnAround() {
    WalkState& w = s_walk;
    if (w.markers[TAP_BACKWARD]) {
        w.markers[TAP_BACKWARD] = 0;
        EventTimerRemove(OnTapTimer, TAP_BACKWARD);
    }
    if (!w.buttons) {
        w.turnAroundRequested = 1;
        w.turnAroundTime = NowAtLeastOne();
    }
}

// Whether any key bound to the command is down now.
uint32_t HeldNow(uint32_t command) {
    // A command may have several keys bound to it, so each is tried. On a key's release this tells
    // whether the opposite command should take over.
    unsigned index = 0;
    uint32_t osKey = 0;
    while (FrameEnumKeyRemap(command, &index, &osKey))
        if (FrameIsKeyDown(osKey))
            return 1;
    return 0;
}

// Hold walking: re-aimed at the ground under the pointer 750 ms after the
// press and every 100 ms from then on.
void HoldWalk(const AgentPoint& p, uint32_t now, bool suspended) {
    WalkState& w = s_walk;
    // Unsigned subtraction keeps the span right when the millisecond clock wraps.
    const uint32_t held = now - w.holdStart;
    if (!(held >= HOLD_START_MS || (w.holding && held >= HOLD_REAIM_MS)))
        return;
    CVector3 hit;
    uint32_t plane;
    // With no ground under the pointer, or while suspended, no order goes out, but the hold still
    // begins and its timer restarts.
    if (!suspended && GroundUnderPointer(w.pointer, &hit, &plane))
        DirectionOrder(p, {hit.x - p.x, hit.y - p.y}, ORDER_DISTANCE, 1, 0, true);
    if (!w.holding) {
        GmCamSetMode(MODE_HOLD_WALK, 1);
        w.holding = 1;
    }
    // From here on holdStart is the time of the last aim, not of the press: a press at 1000 ms
    // aims at 1750, then at 1850.
    w.holdStart = std::max(now, 1u);
}

void TurnAroundStep(const AgentPoint& p) {
    // Cleared before the view is asked for, so a request is used up even when the camera has no
    // ground direction.
    s_walk.turnAroundRequested = 0;
    CVector2 v;
    if (!HorizontalView(&v))
        return;
    // Opposite to the camera's view, not to the character's present heading. The two-unit order
    // serves to turn the character around rather than to take it anywhere.
    const CVector2 o{-v.x, -v.y};
    TurnValue(0);
    DirectionOrder(p, o, TURN_AROUND_DISTANCE, 1, 0, true);
    CharCliSetHeading(o.x, o.y);
}

void AnalogStep(const AgentPoint& p, uint32_t now, bool suspended) {
    WalkState& w = s_walk;
    // Zero means no stick order yet, so the first deflection is answered at once.
    const bool due = w.lastAnalogOrder == 0 || now - w.lastAnalogOrder >= ANALOG_MS;
    const bool zero = IsZero(w.analog);
    if (!suspended && due && !zero) {
        CVector2 view;
        // Measured from stick up: (0, 1) gives 0, straight along the view, and (1, 0) gives -90
        // degrees, to its right. How far the stick is pushed does not matter, since each order
        // goes the full distance.
        const float yaw = std::atan2(w.analog.y, w.analog.x) - 1.5707963705062866f;
        if (HorizontalView(&view)) {
            const float heading = std::atan2(view.y, view.x) + yaw;
            DirectionOrder(p, {std::cos(heading), std::sin(heading)}, ORDER_DISTANCE, 1, 0, true);
            w.lastAnalogOrder = std::max(now, 1u);
        }
    }
    // The caller comes here with the stick off centre or the mode already on, so this first step
    // never sees a centred stick; the other branch ends the mode once it returns.
    if (!w.analogActive) {
        GmCamSetMode(MODE_STEER, 1);
        w.analogActive = 1;
    } else if (zero) {
        FaceHorizontalView();
        GmCamSetMode(MODE_STEER, 0);
        Stop();
        w.analogActive = 0;
        w.lastAnalogOrder = 0;
    }
}

// The held keys; false when nothing moves and nothing moved last time
// (the camera's walking mode is then left as it is).
bool KeyStep(const AgentPoint& p, CVector2 h, float elapsed, uint32_t agent, uint32_t now, bool suspended,
             bool* moving) {
    WalkState& w = s_walk;
    const uint32_t* c = w.commands;
    // While the right button steers, the turn keys act as strafe keys.
    const bool steer = (w.buttons & GMWALK_BUTTON_RIGHT) && !GmCamIsFreeLook();
    const bool bothButtons = (w.buttons & (GMWALK_BUTTON_LEFT | GMWALK_BUTTON_RIGHT)) ==
                             (GMWALK_BUTTON_LEFT | GMWALK_BUTTON_RIGHT);
    // Both mouse buttons together walk forward like the key. Backward takes one off, so it cancels
    // them to 0 and alone gives -1.
    int32_t f = (c[CMD_AUTO_RUN] || c[CMD_FORWARD] || bothButtons) ? 1 : 0;
    if (c[CMD_BACKWARD])
        f -= 1;
    int32_t r = int32_t(c[CMD_STRAFE_POS] != 0) - int32_t(c[CMD_STRAFE_NEG] != 0);
    float turn = 0;
    if (steer) {
        r += int32_t(c[CMD_TURN_NEG] != 0) - int32_t(c[CMD_TURN_POS] != 0);
    } else {
        bool still = false;
        // With no walking key down, a turn in place needs a character at rest; one still under
        // way, for example to a clicked point, is not turned by the keys.
        if (!f && !r) {
            CVector3 motion;
            AvGetVelocity(&motion, agent);
            still = motion.x == 0 && motion.y == 0 && motion.z == 0 && !CharCliControlledIsFlag0();
        }
        if (f || r || still)
            turn = float(int32_t(c[CMD_TURN_POS] != 0) - int32_t(c[CMD_TURN_NEG] != 0));
    }
    // The tick on which the last key is let go still passes, because the previous values are not
    // zero yet; that tick sends the stop.
    if (!f && !r && turn == 0 && !w.lastForward && !w.lastStrafe && w.lastTurnValue == 0)
        return false;
    if (turn != 0 && w.lastTurnValue == 0)
        GmCamNoteMovement();
    *moving = f || r || turn != 0;
    // The first walking tick takes the camera's direction as heading. The caller sets walking
    // afterwards, so later ticks keep the character's own heading; a turn in place sets it too, so
    // walking off from one does not jump to the view.
    if (!suspended && (f || r) && !w.walking && !GmCamIsFreeLook()) {
        CVector2 view;
        if (HorizontalView(&view)) {
            h = view;
            CharCliSetHeading(h.x, h.y);
        }
    }
    // Turning while walking comes up to speed over a second; in place it
    // is at full speed at once.
    if (turn == 0) {
        w.turnHold = 0;
    } else if (!f && !r) {
        // Infinity keeps a turn begun in place at full speed when the character starts walking
        // during it.
        w.turnHold = INFINITY;
    } else {
        // After 0.6 s of turning on the walk the factor is 0.565, about 68 degrees a second
        // instead of 120.
        if (w.turnHold < 0.5f)
            turn *= 0.425f;
        else if (w.turnHold < 0.75f)
            turn *= 0.565f;
        else if (w.turnHold < 1.0f)
            turn *= 0.752f;
        w.turnHold += elapsed;
    }
    if (!suspended && turn != 0) {
        // A positive turn is to the left, counterclockwise: 0.1 s at full speed adds 12 degrees.
        // An update with zero elapsed time turns nothing.
        const float yaw = std::atan2(h.y, h.x) + turn * elapsed * TURN_RATE;
        h = {std::cos(yaw), std::sin(yaw)};
        CharCliSetHeading(h.x, h.y);
    }
    const CVector2 forward = h * float(f);
    // The right-hand side of the heading: facing (0, 1) it is (1, 0).
    const CVector2 side = CVector2{h.y, -h.x} * float(r);
    CVector2 m;
    // Forward with strafe leans about 27 degrees off the heading because forward counts double;
    // backward with strafe goes at 45 degrees.
    if (f == 0)
        m = side;
    else if (r == 0)
        m = forward;
    else if (f > 0)
        MathVec2Normalize(&m, forward * 2 + side);
    else
        MathVec2Normalize(&m, forward + side);

    // The slowed turn speeds count as changes too, so each step of the run-up renews the order.
    const bool changed = turn != w.lastTurnValue;
    bool resend = false;
    bool turnFirst = false;
    CVector2 lastDirection{0, 0};
    // A turn that has just ended goes to the other branch even with the same walking keys, because
    // there the zero turn value is sent.
    if (f == w.lastForward && r == w.lastStrafe && !(w.lastTurnValue != 0 && turn == 0)) {
        if (!f && !r) {
            if (changed && !suspended)
                TurnValue(turn);
        } else {
            // The direction from where the character now stands to the last ordered end, which is
            // the course to compare the wanted motion with.
            const CVector2 d{w.last.x - p.x, w.last.y - p.y};
            MathVec2Normalize(&lastDirection, d);
            const CVector2 e = m - lastDirection;
            const uint32_t age = now - w.lastOrderTime;
            // At 10 degrees off, the squared difference is about 0.03, so the order waits for 500
            // ms; at 40 degrees it is about 0.47 and goes out from 250 ms on.
            resend = changed || MathMagnitudeSq(d) < RENEW_SQ ||
                     (age >= DRIFT_LATE_MS && MathMagnitudeSq(e) >= DRIFT_LATE_SQ) ||
                     (age >= DRIFT_EARLY_MS && age < DRIFT_LATE_MS && MathMagnitudeSq(e) >= DRIFT_EARLY_SQ);
        }
    } else {
        resend = true;
        turnFirst = changed;
    }
    bool resent = false;
    if (resend && !suspended) {
        if (turnFirst)
            TurnValue(turn);
        // Neither walking sign is left here, so either the walk or a turn in place has just ended.
        if (!f && !r)
            Stop();
        else
            DirectionOrder(p, m, ORDER_DISTANCE, float(f), float(r), true);
        // Reached without a resend and with a walking key down, so the branch above has filled in
        // lastDirection.
        resent = true;
    } else if (!resend && !suspended && (f || r) && now - w.lastOrderTime >= LOCAL_ORDER_MS &&
               MathMagnitudeSq(m - lastDirection) >= DRIFT_LATE_SQ) {
        DirectionOrder(p, m, ORDER_DISTANCE, float(f), float(r), false);
    }
    // Local orders do not move this time, so they cannot put off the next order to the server.
    if (changed || resent)
        w.lastOrderTime = now;
    // Remembered even when suspended and nothing was sent, so the next tick compares with what the
    // keys last asked for.
    w.lastForward = f;
    w.lastStrafe = r;
    w.lastTurnValue = turn;
    return true;
}

}  // namespace gmwalk

using namespace gmwalk;

// Without a player or a valid agent nothing is touched, not even the camera modes.
void GmWalkUpdate(float elapsed) {
    WalkState& w = s_walk;
    const uint32_t now = TimeGetMs();
    if (!w.player)
        return;
    const uint32_t agent = CharCliPlayerGetAgent(w.player);
    if (!AvAgentIsValid(agent))
        return;
    const bool suspended = (w.flags & FLAG_SUSPENDED) != 0;
    AgentPoint p;
    AgentGetPoint(&p, agent);
    CVector2 h;
    CharCliGetHeading(&h.x, &h.y);
    bool moving = false;
    // The left button must be alone: with the right one also down, the key step takes the pair as
    // walking forward. After GmWalkPress holdStart is 0, so holding waits until the pointer moves.
    if (w.buttons == GMWALK_BUTTON_LEFT && w.holdStart) {
        HoldWalk(p, now, suspended);
    } else if (w.turnAroundRequested) {
        TurnAroundStep(p);
    } else if (w.analogActive || !IsZero(w.analog)) {
        AnalogStep(p, now, suspended);
    } else if (!KeyStep(p, h, elapsed, agent, now, suspended, &moving) && !w.turnAroundTime) {
        // Nothing moves and nothing moved: the camera stays as it is. After
        // a turn-about it still leaves the walking view once the turn is
        // done, or it would keep it until the next key.
        return;
    }
    // A turn-about keeps the walking camera a moment.
    if (w.turnAroundTime) {
        if (now - w.turnAroundTime < TURN_AROUND_MS)
            moving = true;
        else
            w.turnAroundTime = 0;
    }
    // The camera is told only of changes. Hold walking and the stick leave moving false, which
    // ends the walking mode while their own modes are on.
    if (uint32_t(moving) != w.walking) {
        GmCamSetMode(MODE_WALK, moving);
        w.walking = moving;
    }
}

// Of two opposite keys the one pressed last wins, since each press clears the other's command.
void GmWalkKeyDown(uint32_t command, uint32_t* handled) {
    WalkState& w = s_walk;
    uint32_t* c = w.commands;
    const bool doubleTap = (w.flags & FLAG_DOUBLE_TAP) != 0;
    *handled = 1;
    switch (command) {
        case GMWALK_KEY_STRAFE_LEFT:
            c[CMD_STRAFE_NEG] = 1;
            c[CMD_STRAFE_POS] = 0;
            break;
        case GMWALK_KEY_STRAFE_RIGHT:
            c[CMD_STRAFE_POS] = 1;
            c[CMD_STRAFE_NEG] = 0;
            break;
        case GMWALK_KEY_TURN_LEFT:
            c[CMD_TURN_POS] = 1;
            c[CMD_TURN_NEG] = 0;
            break;
        case GMWALK_KEY_TURN_RIGHT:
            c[CMD_TURN_NEG] = 1;
            c[CMD_TURN_POS] = 0;
            break;
        case GMWALK_KEY_FORWARD:
            // The first tap sets the marker and starts the timer. A second within 0.2 s removes
            // the timer, runs on by itself and flips the marker back to 0, so a third tap starts a
            // new pair.
            if (doubleTap && w.markers[TAP_FORWARD]) {
                EventTimerRemove(OnTapTimer, TAP_FORWARD);
                c[CMD_FORWARD] = 0;
                c[CMD_AUTO_RUN] = 1;
            } else {
                if (doubleTap)
                    EventTimerAdd(TAP_SECONDS, OnTapTimer, TAP_FORWARD);
                c[CMD_FORWARD] = 1;
                c[CMD_AUTO_RUN] = 0;
            }
            c[CMD_BACKWARD] = 0;
            if (doubleTap)
                w.markers[TAP_FORWARD] ^= 1;
            break;
        case GMWALK_KEY_BACKWARD:
            // The second tap leaves the commands as they are and just asks for the turn-about.
            if (doubleTap && w.markers[TAP_BACKWARD]) {
                TurnAround();
                break;
            }
            if (doubleTap) {
                w.markers[TAP_BACKWARD] = 1;
                EventTimerAdd(TAP_SECONDS, OnTapTimer, TAP_BACKWARD);
            }
            c[CMD_BACKWARD] = 1;
            c[CMD_AUTO_RUN] = 0;
            c[CMD_FORWARD] = 0;
            break;
        case GMWALK_KEY_TURN_AROUND:
            TurnAround();
            break;
        case GMWALK_KEY_AUTO_RUN:
            c[CMD_FORWARD] = 0;
            c[CMD_BACKWARD] = 0;
            c[CMD_AUTO_RUN] ^= 1;
            break;
        default:
            *handled = 0;
            // Leaves before the suspension is lifted, so a command not handled here does not give
            // the keys control again.
            return;
    }
    w.flags &= ~FLAG_SUSPENDED;
}

// When a key is let go, its opposite takes over if still down. Auto-run is not touched, so it goes
// on after the second forward tap is released, and a release does not lift the suspension.
void GmWalkKeyUp(uint32_t command, uint32_t* handled) {
    uint32_t* c = s_walk.commands;
    *handled = 1;
    switch (command) {
        case GMWALK_KEY_STRAFE_LEFT:
            c[CMD_STRAFE_NEG] = 0;
            c[CMD_STRAFE_POS] = HeldNow(GMWALK_KEY_STRAFE_RIGHT);
            break;
        case GMWALK_KEY_STRAFE_RIGHT:
            c[CMD_STRAFE_POS] = 0;
            c[CMD_STRAFE_NEG] = HeldNow(GMWALK_KEY_STRAFE_LEFT);
            break;
        case GMWALK_KEY_TURN_LEFT:
            c[CMD_TURN_POS] = 0;
            c[CMD_TURN_NEG] = HeldNow(GMWALK_KEY_TURN_RIGHT);
            break;
        case GMWALK_KEY_TURN_RIGHT:
            c[CMD_TURN_NEG] = 0;
            c[CMD_TURN_POS] = HeldNow(GMWALK_KEY_TURN_LEFT);
            break;
        case GMWALK_KEY_BACKWARD:
            c[CMD_BACKWARD] = 0;
            c[CMD_FORWARD] = HeldNow(GMWALK_KEY_FORWARD);
            break;
        case GMWALK_KEY_FORWARD:
            c[CMD_FORWARD] = 0;
            c[CMD_BACKWARD] = HeldNow(GMWALK_KEY_BACKWARD);
            break;
        default:
            *handled = 0;
            break;
    }
}

void GmWalkRegisterKeys(uint32_t frameId) {
    for (uint32_t key : KEYS_REGISTERED)
        FrameRegisterKey(frameId, key, FRAME_KEY_ANY_MODIFIERS);
}

void GmWalkSetPlayer(uint32_t player) {
    // Resetting first keeps the old player's held keys and camera modes from carrying over to the
    // new one. Player 0 stands for none and idles the update.
    Reset();
    s_walk.player = player;
}

void GmWalkShutdown() {
    Reset();
    // Unlike a change of player, this also drops the double-tap setting.
    s_walk.flags = 0;
    s_walk.player = 0;
}

void GmWalkSetDoubleTap(uint32_t on) {
    if (on) {
        s_walk.flags |= FLAG_DOUBLE_TAP;
        return;
    }
    s_walk.flags &= ~FLAG_DOUBLE_TAP;
    // The timer leaves markers alone while double taps are off, so one left set would count as a
    // first tap when they are switched on again.
    std::fill(std::begin(s_walk.markers), std::end(s_walk.markers), 0u);
}

void GmWalkSetAnalog(const CVector2& vector) {
    // A NaN would never compare as zero, so the stick would seem deflected and feed the heading.
    if (!std::isfinite(vector.x) || !std::isfinite(vector.y)) {
        LogMsg(2, "GmWalk: an analog input of (%g, %g) ignored", double(vector.x), double(vector.y));
        return;
    }
    s_walk.flags &= ~FLAG_SUSPENDED;
    s_walk.analog = vector;
}

void GmWalkClickGround(const CVector2& pointer) {
    WalkState& w = s_walk;
    if (!w.player)
        return;
    // Suspended for one update of zero length: the camera and key state catch up with the loss of
    // auto-run without sending a key order that would compete with the point ordered below.
    w.flags |= FLAG_SUSPENDED;
    w.commands[CMD_AUTO_RUN] = 0;
    GmWalkUpdate(0);
    w.flags &= ~FLAG_SUSPENDED;
    w.buttons |= GMWALK_BUTTON_LEFT;
    w.pointer = pointer;
    // Starts the wait for hold walking even if the click meets no ground, so keeping the button
    // down can still lead the character.
    w.holdStart = NowAtLeastOne();
    w.turnAroundRequested = 0;
    w.turnAroundTime = 0;
    CVector3 hit;
    uint32_t plane;
    if (!GroundUnderPointer(pointer, &hit, &plane))
        return;
    AvSetTargetCursor(hit.x, hit.y, plane);
    PointOrder({hit.x, hit.y, int32_t(plane), 0});
}

// A press that gives no walking target: no order is sent, and with holdStart at 0 hold walking
// cannot begin before the pointer moves.
void GmWalkPress() {
    WalkState& w = s_walk;
    if (!w.player)
        return;
    w.flags &= ~FLAG_SUSPENDED;
    w.buttons |= GMWALK_BUTTON_LEFT;
    w.pointer = {0, 0};
    w.holdStart = 0;
    w.turnAroundRequested = 0;
    w.turnAroundTime = 0;
    w.commands[CMD_AUTO_RUN] = 0;
}

void GmWalkPointerMoved(const CVector2& pointer) {
    WalkState& w = s_walk;
    if (!std::isfinite(pointer.x) || !std::isfinite(pointer.y))
        return;
    // Compared with the last accepted position, so slow movement adds up until it passes about
    // 0.03.
    if (MathMagnitudeSq(pointer - w.pointer) < POINTER_MOVE_SQ)
        return;
    w.pointer = pointer;
    if (!(w.buttons & GMWALK_BUTTON_LEFT))
        return;
    // The first movement after GmWalkPress starts the 750 ms wait; later ones keep the running
    // time.
    if (!w.holdStart)
        w.holdStart = NowAtLeastOne();
    w.flags &= ~FLAG_SUSPENDED;
    w.commands[CMD_AUTO_RUN] = 0;
}

void GmWalkButtons(uint32_t buttons, uint32_t force) {
    WalkState& w = s_walk;
    // The left bit comes from this state alone, set by clicks and presses and cleared by
    // GmWalkRelease; the caller's left bit is ignored.
    w.buttons = (w.buttons & GMWALK_BUTTON_LEFT) | (buttons & (GMWALK_BUTTON_MIDDLE | GMWALK_BUTTON_RIGHT));
    // Without force a suspended walk takes in the new buttons but stays suspended, and a hold is
    // not ended.
    if (!force && (w.flags & FLAG_SUSPENDED))
        return;
    if (force)
        w.flags &= ~FLAG_SUSPENDED;
    if ((w.buttons & (GMWALK_BUTTON_MIDDLE | GMWALK_BUTTON_RIGHT)) && w.holding)
        StopHolding();
}

void GmWalkRelease() {
    WalkState& w = s_walk;
    w.buttons &= ~GMWALK_BUTTON_LEFT;
    w.pointer = {0, 0};
    w.holdStart = 0;
    // While suspended no stop is sent, as it would also halt a walk ordered by GmWalkMoveTo.
    if (!(w.flags & FLAG_SUSPENDED) && w.holding)
        StopHolding();
}

void GmWalkSuspend() {
    s_walk.flags |= FLAG_SUSPENDED;
    s_walk.commands[CMD_AUTO_RUN] = 0;
    // Run at once so that the camera modes follow now. No stop is sent for the keys, so an order
    // already given runs on.
    GmWalkUpdate(0);
}

void GmWalkStopAutoRun() {
    s_walk.commands[CMD_AUTO_RUN] = 0;
}

void GmWalkMoveTo(const GmWalkPoint& point) {
    if (!s_walk.player)
        return;
    // Unlike a ground click this stays suspended, so keys still held do not override the point on
    // the next tick; a new key press, stick input or press of the button takes over.
    s_walk.flags |= FLAG_SUSPENDED;
    s_walk.commands[CMD_AUTO_RUN] = 0;
    GmWalkUpdate(0);
    PointOrder(point);
}

void GmWalkMoveToScreenPoint(const CVector2& pointer) {
    if (!s_walk.player)
        return;
    CVector3 hit;
    uint32_t plane;
    // Sends the point directly, leaving the last order and the suspension alone, so repeated calls
    // with the same point are all sent.
    if (GroundUnderPointer(pointer, &hit, &plane))
        CharCliSendMapPoint(hit.x, hit.y, plane);
}

void GmWalkMoveToMapPoint(unsigned index) {
    // The index counts only the map's points of this one kind; one at or past their count is
    // ignored.
    if (!s_walk.player || !MapIsLoaded() || index >= MapGetMissionStartCount(MAP_POINT_KIND))
        return;
    if (const MapMissionStart* point = MapGetMissionStart(MAP_POINT_KIND, index))
        CharCliSendMapPoint(point->x, point->y, 0);
}
