// One copy of one agent: its point at a reference time, the straight
// segment it moves on, its turn, and the events it waits for.
//
// A copy is standing (no stop time), moving (stop time, segment point and
// target point set) or moving on a partial segment (a leg that ends short
// of the target: a detour, or a stretch of a move too long to time in one
// piece); independently it is turning (rotation end set) or not. Its timer
// sits in its world's queue under the earliest event; OnTimer handles the
// arrival, the end of a turn and the grid and contact events, then
// reschedules.
//
// What the server sends must not end the program: a speed of 0 or a travel
// time that cannot be computed stands the agent with a log line, and a
// segment too long to time is cut into legs.
#include <cmath>

#include "base/rtl/log.h"
#include "engine/agent/agentint.h"

namespace {

constexpr float AGENT_PI = 3.14159265358979f;
constexpr float AGENT_TWO_PI = 6.28318530717959f;

// Takes off or adds one full turn at most, so the result lies in -PI..PI just for inputs within 3
// PI of zero: -6 becomes 0.283. An infinite input stays infinite with its sign, which
// GetAngleAtTime relies on.
float AgentWrapPi(float d) {
    if (d > AGENT_PI)
        d -= AGENT_TWO_PI;
    else if (d < -AGENT_PI)
        d += AGENT_TWO_PI;
    return d;
}

CVector2 AgentUnit(const CVector2& v) {
    float len = std::sqrt(v.x * v.x + v.y * v.y);
    // Written as a negated comparison so that a NaN length is caught along with zero; the vector
    // then comes back undivided.
    if (!(len > 0))
        return v;
    return {v.x / len, v.y / len};
}

// Hands a move's or turn's user value out with its notification (from
// the predicted copy only) and clears it.
void AgentNotifyValue(const CAgent* a, uint32_t code, uint32_t* value) {
    // On the server's copy the value is neither posted nor cleared.
    if (a->m_world != WORLD_ASYNC)
        return;
    const uint32_t v = *value;
    *value = 0;
    AgentNotifyPost(code, a->m_agent, 0, v);
}

}  // namespace

// Each world has its own clock, so the two copies of one agent can be at different times;
// ResyncFrom has to allow for that.
uint32_t CAgent::Now() const {
    return AgentCtx()->world[m_world].timerQueue.GetTime();
}

// ---------------------------------------------------------------- creation

CAgent* CAgent::Create(uint32_t world, const AgentCreateParams& m) {
    AgentContext* ctx = AgentCtx();
    ASSERT_TEXT(world < AGENT_WORLDS, "world < WORLDS");
    ASSERT_TEXT(m.agent, "agent");
    ASSERT_TEXT(m.agent < AGENT_ID_LIMIT, "agent < AGENT_ID_LIMIT");
    ASSERT_TEXT(m.def < AGENT_MAX_DEF_COUNT, "agentDef < arrsize(context->def)");
    ASSERT_TEXT(m.teamRadius <= m.boundingRadius, "m_teamRadius <= m_boundingRadius");
    CArray<CAgent*>& array = ctx->world[world].agentArray;
    // The array is indexed by agent id, so it must reach id + 1 entries before the slot is looked
    // at. A slot holds one copy per world, and a second Create for the same id asserts.
    AgentArrayGrow(&array, m.agent + 1);
    ASSERT_TEXT(!array[m.agent], "!array[agent]");
    if (world == WORLD_SYNC)
        ASSERT_TEXT(ctx->def[m.def].classFactoryFunc, "context->def[agentDef].classFactoryFunc");

    CAgent* a = new CAgent;
    a->m_agent = m.agent;
    a->m_defValue = m.defValue;
    a->m_def = m.def;
    // Internal bits describe state kept by this class, so those in the message are dropped;
    // IN_WORLD is set below once the position has proved valid.
    a->m_flags = m.flags & ~AGENT_FLAGS_INTERNAL;
    a->m_world = world;
    a->m_direction = m.direction;
    a->m_facingMode = m.facingMode & AGENT_FACING_MASK;
    a->m_baseSpeed = m.baseSpeed;
    a->m_speedFraction = m.speedFraction;
    a->m_boundingRadius = m.boundingRadius;
    a->m_teamToken = m.teamToken;
    a->m_teamRadius = m.teamRadius;
    a->m_timeReference = m.referenceTime;
    a->SetTieKey(m.agent);
    array[m.agent] = a;
    AgentTrackAddState(m.agent);

    // The class factory is asked for the server copy alone. Its handler is registered here, ahead
    // of the create notification posted at the end.
    if (world == WORLD_SYNC) {
        AgentNotifyFunc func = nullptr;
        void* object = nullptr;
        float radius[3] = {};
        uint32_t mask[3] = {};
        ctx->def[m.def].classFactoryFunc(m.agent, m.defValue, nullptr, &func, &object, radius, mask);
        ASSERT_TEXT(!radius[2], "!visibilityRadius[arrsize(m_visibilityRadius)]");
        ASSERT_TEXT(!radius[0], "context->contextType.IsServer() || !visibilityRadius[0]");
        AgentNotifyRegister(m.agent, func, object);
    }

    // Without a valid position the copy still gets its array slot, but it stays out of the world
    // and the move and turn in the message are ignored.
    if (AgentPointIsValid(m.position)) {
        a->m_flags |= INTERNAL_FLAG_IN_WORLD;
        a->m_point = m.position;
        // A stop time of 0 means standing. The velocity is then not taken over, as Extrapolate
        // would otherwise drift the agent away from its point.
        if (m.stopTime) {
            a->m_detourCount = m.detourCount;
            a->m_velocity = m.velocity;
            a->m_segmentPoint = m.segmentPoint;
            a->m_targetAgent = m.targetAgent;
            a->m_targetPoint = m.targetPoint;
            a->m_timeStopMovement = m.stopTime;
            // When the leg ends anywhere but at the target, plane included, its arrival has to
            // start another segment instead of finishing the move.
            if (m.segmentPoint.x != m.targetPoint.x || m.segmentPoint.y != m.targetPoint.y ||
                m.segmentPoint.plane != m.targetPoint.plane)
                a->m_flags |= INTERNAL_FLAG_PARTIAL_SEGMENT;
        }
        if (m.rotationEnd) {
            // The message carries neither the rate nor the end angle: the
            // turn holds the facing it has and ends there, rather than
            // snapping to angle 0 when it ends.
            a->m_timeRotationEnd = m.rotationEnd;
            a->m_targetAngle = std::atan2(m.direction.y, m.direction.x);
        }
    }

    const uint32_t now = a->Now();
    // Extrapolate asserts that the stop time is not behind the clock, so a move that has already
    // ended must not be handed to Create.
    const AgentPoint p = a->IsInWorld() ? a->Extrapolate(now, ctx->worldDims) : AGENT_INVALID_POINT;
    a->UpdateCells(now, p);
    // Both events are made due at once, so the first timer works out the real times. The current
    // time goes through AgentTimeNonZero because 0 means no event.
    a->m_timeObstacleEvent = AgentTimeNonZero(now);
    a->m_timeRadiusEvent = AgentTimeNonZero(now);
    AgentAvoidUpdateOthers(a, now, true, false);
    a->Reschedule(now);
    if (world == WORLD_SYNC)
        AgentNotifyPost(NOTIFY_CREATE, m.agent, 0, 0);
    return a;
}

// Destroy must have run first: it takes the agent out of the world and sets the flag asserted
// here. The slot is checked to hold this very object before it is cleared, so another copy cannot
// be dropped by mistake.
CAgent::~CAgent() {
    AgentContext* ctx = AgentCtx();
    ASSERT_TEXT(m_flags & INTERNAL_FLAG_DESTROYING, "m_flags & INTERNAL_FLAG_DESTROYING");
    ASSERT_TEXT(!(m_flags & INTERNAL_FLAG_IN_WORLD), "!(m_flags & INTERNAL_FLAG_IN_WORLD)");
    if (m_world == WORLD_SYNC)
        AgentNotifyUnregister(m_agent);
    AgentWorld& w = ctx->world[m_world];
    ASSERT_TEXT(m_agent < w.agentArray.Count() && w.agentArray[m_agent] == this,
                "context->world[m_world].agentArray[agent] == this");
    w.agentArray[m_agent] = nullptr;
    AgentTrackRemoveState(m_agent);
    // An empty rectangle for each link withdraws the agent's id from the grid cells it was
    // registered in.
    for (unsigned link = 0; link < LINKS; ++link)
        AgentGridMove(&w.grid, link, m_agent, &m_cells[link], AgentCellRect{});
    m_link.Unlink();
}

// Takes the agent out of the world but does not free it. A second call does nothing, so the
// destroy notification goes out once.
void CAgent::Destroy() {
    if (m_flags & INTERNAL_FLAG_DESTROYING)
        return;
    AgentPoint p = m_point;
    if (AgentPointIsValid(m_point))
        p = GetPointAtTime(Now());
    // Cleared before SetPosition, so that the cell and event updates made there run for an agent
    // that has already left the world. The point was read first because SetPosition ends the move.
    m_flags &= ~INTERNAL_FLAG_IN_WORLD;
    SetPosition(p);
    if (m_world == WORLD_SYNC)
        AgentNotifyPost(NOTIFY_DESTROY, m_agent, 0, 0);
    m_flags |= INTERNAL_FLAG_DESTROYING;
}

// ---------------------------------------------------------------- position and angle

AgentPoint CAgent::Extrapolate(uint32_t time, const AgentRectF& dims) const {
    ASSERT_TEXT(AgentPointIsValid(m_point), "m_point.position != AGENT_INVALID_POSITION");
    // The signed difference keeps the comparison right when the millisecond clock wraps past its
    // 32-bit end.
    ASSERT_TEXT(!m_timeStopMovement || int32_t(m_timeStopMovement - time) >= 0,
                "!m_timeStopMovement || ((int)(m_timeStopMovement - time) >= 0)");
    const float dt = float(int32_t(time - m_timeReference));
    AgentPoint p;
    // Velocity is in units per second and dt in milliseconds: 100 units/s over 500 ms adds 50
    // units. The result is clamped to the world, while the stored velocity stays as it is.
    const CVector2 at = AgentRectClamp(dims, m_point.x + m_velocity.x * 0.001f * dt,
                                       m_point.y + m_velocity.y * 0.001f * dt);
    p.x = at.x;
    p.y = at.y;
    p.plane = m_point.plane;
    p.reserved = 0;
    return p;
}

AgentPoint CAgent::GetPointAtTime(uint32_t time) const {
    return GetPointAtTime(time, AgentCtx()->worldDims);
}

AgentPoint CAgent::GetPointAtTime(uint32_t time, const AgentRectF& dims) const {
    // Past the stop time the segment's end point is returned as stored, so neither rounding nor
    // the floored travel time shows in the final position.
    if (m_timeStopMovement && AgentTimePassed(m_timeStopMovement, time))
        return m_segmentPoint;
    return Extrapolate(time, dims);
}

float CAgent::GetAngleAtTime(uint32_t time) {
    // Infinity marks an angle that has not been worked out since SetFacing changed the direction.
    // Filling it in here is why this method is not const.
    if (m_angle == AGENT_INFINITY)
        m_angle = std::atan2(m_direction.y, m_direction.x);
    if (!IsTurning())
        return m_angle;
    // The sign of the wrapped difference picks the shorter way round. From 3.0 to -3.0 it is
    // 0.283, so the turn goes up through PI. An infinite target just picks the direction by its
    // sign.
    const float d = AgentWrapPi(m_targetAngle - m_angle);
    const float dt = float(int32_t(time - m_timeReference));
    // The fmod brings a long endless turn back within one full turn, which is as much as the
    // single correction in AgentWrapPi can handle.
    const float a = std::fmod(m_angle + dt * (d >= 0 ? m_rotationRate : -m_rotationRate) * 0.001f,
                              AGENT_TWO_PI);
    return AgentWrapPi(a);
}

CVector2 CAgent::GetDirectionAtTime(uint32_t time) {
    if (!IsTurning())
        return m_direction;
    // GetAngleAtTime does not stop at the target, so a time beyond the end of the turn is pulled
    // back to it; otherwise the direction would overshoot.
    if (AgentTimePassed(m_timeRotationEnd, time))
        time = m_timeRotationEnd;
    const float a = GetAngleAtTime(time);
    return {std::cos(a), std::sin(a)};
}

// Moves the starting values of the move and the turn up to now. Both count from the one
// m_timeReference, so they must be advanced together: moving the reference for one alone would
// lose the time the other has already run. Velocity, rate, targets and end times stay as they are.
void CAgent::UpdateToTime() {
    AgentContext* ctx = AgentCtx();
    const uint32_t now = Now();
    if (IsMoving()) {
        m_point = GetPointAtTime(now);
        AgentGridCheckPoint(ctx->world[m_world].grid, m_point);
    }
    if (IsTurning()) {
        m_angle = GetAngleAtTime(now);
        m_direction = {std::cos(m_angle), std::sin(m_angle)};
    }
    // Set after the point and angle, which are still measured from the old reference.
    m_timeReference = now;
    // The updated state goes into a running value shared through the context, so an added or
    // dropped call can change that value even where the agent's path stays the same.
    for (uint32_t v : {AgentFloatBits(m_point.x), AgentFloatBits(m_point.y), m_point.plane,
                       AgentFloatBits(m_angle), m_timeStopMovement, m_timeRotationEnd})
        AgentFoldWord(&ctx->runningState, v);
}

// ---------------------------------------------------------------- movement

void CAgent::StartSegment(const AgentPoint& p, bool partial, bool face) {
    ASSERT_TEXT(AgentPointIsValid(p), "segmentPoint.position != AGENT_INVALID_POSITION");
    ASSERT_TEXT(AgentPointIsValid(m_point), "m_point.position != AGENT_INVALID_POSITION");
    AgentGridCheckPoint(AgentCtx()->world[m_world].grid, p);
    UpdateToTime();
    const uint32_t now = m_timeReference;
    // The turn is cancelled after UpdateToTime, so the agent keeps the angle it had reached.
    if (!(m_flags & AGENT_FLAG_PERSISTENT_ROTATION)) {
        m_rotationRate = 0;
        m_targetAngle = 0;
        m_timeRotationEnd = 0;
    }
    if (partial) {
        m_flags |= INTERNAL_FLAG_PARTIAL_SEGMENT;
    } else {
        m_flags &= ~INTERNAL_FLAG_PARTIAL_SEGMENT;
        m_detourCount = 0;
    }
    const CVector2 d = {p.x - m_point.x, p.y - m_point.y};
    const float distSq = MathMagnitudeSq(d);
    // Up to one unit the point jumps to p and the arrival is set 1 ms ahead, so it still runs
    // through OnTimer and its notification. This also avoids dividing by a zero distance; facing
    // and m_segmentPoint are left alone.
    if (distSq <= 1.0f) {
        m_point = p;
        m_velocity = {0, 0};
        m_timeStopMovement = AgentTimeNonZero(now + 1);
        return;
    }
    const float speed = m_speedFraction * m_baseSpeed;
    const float dist = std::sqrt(distSq);
    float travelMs = dist * 1000.0f / speed;
    // A speed of 0 divides to infinity, and a tiny one can overflow to it. Neither may reach the
    // conversion to an integer below; the negated test also catches NaN.
    if (!(speed > 0) || !std::isfinite(travelMs)) {
        LogMsg(2, "Agent %u cannot move at speed %g (%g x %g); it stands", unsigned(m_agent),
               double(speed), double(m_speedFraction), double(m_baseSpeed));
        StopAtPoint(m_point);
        return;
    }
    const CVector2 unit = {d.x / dist, d.y / dist};
    m_segmentPoint = p;
    if (travelMs > float(AGENT_MAX_TRAVEL_MS)) {
        // Too long to time in one piece: the first leg ends where the
        // longest travel time does, and its arrival starts the next.
        travelMs = float(AGENT_MAX_TRAVEL_MS);
        // The distance covered in the longest travel time. At 1 unit/s that is one unit for each
        // 1000 ms of AGENT_MAX_TRAVEL_MS.
        const float reach = speed * (float(AGENT_MAX_TRAVEL_MS) / 1000.0f);
        m_segmentPoint = {m_point.x + unit.x * reach, m_point.y + unit.y * reach, m_point.plane, 0};
        // Set even though the caller may have asked for a full segment: this flag makes OnTimer go
        // on towards m_targetPoint at the end of the leg.
        m_flags |= INTERNAL_FLAG_PARTIAL_SEGMENT;
    }
    // Rounded down, so the arrival can come a fraction of a millisecond early; GetPointAtTime then
    // gives the exact end point. 100 units at 100 units/s stop 1000 ms from now.
    m_timeStopMovement = AgentTimeNonZero(now + MathFloorToUnsigned(travelMs));
    m_velocity = {unit.x * speed, unit.y * speed};
    if (face)
        SetFacing(unit, m_facingMode);
    AgentTrackOnMove(this);
}

void CAgent::MoveTo(const AgentPoint& target, uint32_t targetAgent, int32_t plane) {
    ASSERT_TEXT(IsInWorld(), "m_flags & INTERNAL_FLAG_IN_WORLD");
    // StartSegment reads the stored speed fraction and facing mode, so a preceding SetMoveSpeed
    // takes effect with this move.
    m_flags &= ~INTERNAL_FLAG_MOVEMENT_STALE;
    if (plane != -1)
        m_point.plane = uint32_t(plane);
    // Set before StartSegment, whose branch for very short distances leaves m_segmentPoint
    // untouched.
    m_segmentPoint = target;
    m_targetPoint = target;
    m_targetAgent = targetAgent;
    StartSegment(target, false, true);
    const uint32_t now = m_timeReference;
    // The order matters: cells and events are worked out from the new segment, and Reschedule
    // comes last because it picks the earliest of the times they leave behind. All of it also runs
    // when the speed was refused and the agent now stands.
    UpdateCells(now, m_point);
    AgentAvoidUpdateObstacleEvent(this, now);
    AgentAvoidUpdateRadiusEvent(this, now, true, false);
    AgentAvoidUpdateOthers(this, now, true, false);
    Reschedule(now);
}

// Ends the move without a notification and without touching a turn under way. Callers that need a
// new timer call Reschedule themselves.
void CAgent::StopAtPoint(const AgentPoint& p) {
    ASSERT_TEXT(AgentPointIsValid(p), "point.position != AGENT_INVALID_POSITION");
    UpdateToTime();
    m_velocity = {0, 0};
    // Copied before the targets are cleared, because p may refer to m_targetPoint itself, as it
    // does on arrival in OnTimer.
    m_point = p;
    m_segmentPoint = AGENT_INVALID_POINT;
    // An invalid target marks that no move is under way; SetMaxSpeed tests for it.
    m_targetPoint = AGENT_INVALID_POINT;
    m_targetAgent = 0;
    m_timeCellEvent = 0;
    m_timeObstacleEvent = 0;
    m_timeStopMovement = 0;
    AgentTrackOnMove(this);
}

// Posts the stop even for an agent that stands. The timer is not rescheduled: if it later fires
// for the dropped arrival, OnTimer finds no matching stop time and simply reschedules.
void CAgent::StopMovement() {
    if (!IsInWorld())
        return;
    AgentNotifyValue(this, NOTIFY_MOVE_STOPPED, &m_moveUserValue);
    UpdateToTime();
    StopAtPoint(m_point);
    ASSERT_TEXT(m_timeReference == AgentCtx()->world[m_world].timerQueue.GetTime(),
                "time == context->world[m_world].timerQueue.GetTime()");
    AgentAvoidUpdateOthers(this, m_timeReference, true, false);
}

void CAgent::SetPosition(const AgentPoint& p) {
    const uint32_t now = Now();
    if (IsMoving()) {
        StopAtPoint(p);
    } else {
        // The reference time is left alone here: a standing point does not depend on it, and
        // moving it would lose the time a running turn has used.
        m_point = p;
        AgentTrackOnMove(this);
    }
    UpdateCells(now, m_point);
    m_timeObstacleEvent = 0;
    AgentAvoidUpdateRadiusEvent(this, now, true, true);
    AgentAvoidUpdateOthers(this, now, true, true);
    Reschedule(now);
}

// ---------------------------------------------------------------- turning and facing

void CAgent::RotateTo(float angle, float rate) {
    ASSERT_TEXT(IsInWorld(), "m_flags & INTERNAL_FLAG_IN_WORLD");
    if (IsMoving() && !(m_flags & AGENT_FLAG_PERSISTENT_ROTATION))
        return;
    // The turn under way is brought to now before its end and rate change:
    // otherwise the new rate would apply to the time already turned.
    UpdateToTime();
    const uint32_t now = m_timeReference;
    const float current = GetAngleAtTime(now);
    // Stays in force for an infinite angle, which means a turn without an end.
    double turnMs = AGENT_FAR_EVENT_MS;
    if (!std::isinf(angle)) {
        const float d = AgentWrapPi(angle - current);
        // 1.5 radians at 2 radians per second take 750 ms. A rate of 0 gives infinity or NaN and a
        // negative one a negative time, which the next check turns away.
        turnMs = std::floor(double(std::fabs(d)) * 1000.0 / double(rate));
    }
    if (!(rate > 0) || !(turnMs >= 0)) {
        LogMsg(2, "Agent %u cannot turn at rate %g; the turn is dropped", unsigned(m_agent),
               double(rate));
        // A turn already under way keeps its target, rate and end.
        return;
    }
    m_angle = current;
    m_targetAngle = angle;
    m_rotationRate = rate;
    // Capped while still a double, since converting a value beyond the 32-bit range would be
    // undefined.
    m_timeRotationEnd =
        AgentTimeNonZero(now + uint32_t(std::fmin(turnMs, double(AGENT_FAR_EVENT_MS))));
    Reschedule(now);
}

void CAgent::StopRotation() {
    if (!IsInWorld())
        return;
    AgentNotifyValue(this, NOTIFY_ROTATE_STOPPED, &m_turnUserValue);
    // Brings the angle up to now before the turn is cleared, so the agent stays where it had
    // turned to.
    UpdateToTime();
    m_rotationRate = 0;
    m_targetAngle = 0;
    m_timeRotationEnd = 0;
}

// Derives the facing from the unit direction of the move. For a move along (1, 0), mode 2 gives
// (2, -1) and mode 5 gives (-1, -1), both scaled to length 1. Modes 1, 4, 7 and 8 keep the length
// of v, so v must already be a unit vector.
void CAgent::SetFacing(const CVector2& v, uint32_t mode) {
    CVector2 d;
    switch (mode) {
    case 1: d = v; break;
    case 2: d = AgentUnit({2 * v.x + v.y, 2 * v.y - v.x}); break;
    case 3: d = AgentUnit({2 * v.x - v.y, 2 * v.y + v.x}); break;
    case 4: d = {-v.x, -v.y}; break;
    case 5: d = AgentUnit({-v.x + v.y, -v.y - v.x}); break;
    case 6: d = AgentUnit({-v.x - v.y, -v.y + v.x}); break;
    case 7: d = {v.y, -v.x}; break;
    case 8: d = {-v.y, v.x}; break;
    default: return;  // 0 and 9..15 keep the facing
    }
    m_angle = AGENT_INFINITY;
    m_direction = d;
}

// ---------------------------------------------------------------- settings

void CAgent::SetFlags(uint32_t flags) {
    ASSERT_TEXT(IsInWorld(), "m_flags & INTERNAL_FLAG_IN_WORLD");
    const uint32_t old = m_flags;
    m_flags = (flags & ~AGENT_FLAGS_INTERNAL) | (old & AGENT_FLAGS_INTERNAL);
    // The XOR leaves the changed bits; just a change of visibility calls for registering the agent
    // again.
    if (!((old ^ m_flags) & AGENT_FLAG_INVISIBLE))
        return;
    // SetPosition would end a move, so it serves the standing agent alone.
    if (!IsMoving()) {
        SetPosition(m_point);
        return;
    }
    // A moving agent keeps its move: it is registered again where it is.
    UpdateToTime();
    const uint32_t now = m_timeReference;
    UpdateCells(now, m_point);
    AgentAvoidUpdateRadiusEvent(this, now, true, true);
    AgentAvoidUpdateOthers(this, now, true, true);
    Reschedule(now);
}

void CAgent::SetMaxSpeed(float speed) {
    ASSERT_TEXT(speed >= 0, "maxSpeed >= 0");
    UpdateToTime();
    m_baseSpeed = speed;
    // A move under way starts afresh from the current point at the new speed. A speed of 0
    // therefore ends it through StartSegment.
    if (IsInWorld() && AgentPointIsValid(m_targetPoint))
        MoveTo(m_targetPoint, m_targetAgent, -1);
}

void CAgent::SetMoveSpeed(float fraction, uint32_t mode) {
    ASSERT_TEXT(IsInWorld(), "m_flags & INTERNAL_FLAG_IN_WORLD");
    ASSERT_TEXT(fraction >= AGENT_MIN_MOVE_SPEED, "speed >= AGENT_MIN_MOVE_SPEED");
    ASSERT_TEXT(fraction <= AGENT_MAX_MOVE_SPEED, "speed <= AGENT_MAX_MOVE_SPEED");
    ASSERT_TEXT(!(mode & ~AGENT_FACING_MASK), "!(facingMode & ~AGENT_FACING_MASK)");
    m_facingMode = mode;
    m_speedFraction = fraction;
    // The running segment keeps its velocity. The mark stays until MoveTo clears it, or until
    // OnTimer logs that no move followed.
    m_flags |= INTERNAL_FLAG_MOVEMENT_STALE;
}

void CAgent::SetTeamToken(uint32_t token) {
    m_teamToken = token;
    if (m_world == WORLD_ASYNC)
        AgentNotifyPost(NOTIFY_TEAM, m_agent, 0, token);
}

uint32_t CAgent::PositionChecksum() const {
    // Uses the point as of m_timeReference, not now, so two copies on the same path can differ if
    // they were last updated at different times.
    return AgentFloatBits(m_point.x) ^ AgentFloatBits(m_point.y) ^ m_point.plane ^
           AgentFloatBits(m_velocity.x) ^ AgentFloatBits(m_velocity.y);
}

// ---------------------------------------------------------------- resync

void CAgent::ResyncFrom(CAgent& sync, bool align) {
    AgentContext* ctx = AgentCtx();
    const uint32_t now = Now();
    const uint32_t syncNow = ctx->world[WORLD_SYNC].timerQueue.GetTime();
    // Stopped first so that the move's user value is handed out; SetPosition would end the move
    // silently.
    if (IsMoving())
        StopMovement();
    const AgentPoint p = sync.GetPointAtTime(now);
    ASSERT_TEXT(AgentPointIsValid(p), "syncPoint.position != AGENT_INVALID_POSITION");
    SetPosition(p);
    const bool ahead = int32_t(now - syncNow) >= 0;
    // The move is repeated if it is still running at this copy's time and this clock is not behind
    // the server's. Otherwise the agent stands at the point just set.
    if (sync.IsMoving() && ahead && !AgentTimePassed(sync.m_timeStopMovement, now)) {
        SetMoveSpeed(sync.m_speedFraction, sync.m_facingMode);
        MoveTo(sync.m_targetPoint, sync.m_targetAgent, -1);
    }
    if (!align)
        return;
    if (IsTurning()) {
        AgentNotifyValue(this, NOTIFY_ROTATE_STOPPED, &m_turnUserValue);
        UpdateToTime();
        m_rotationRate = 0;
        m_targetAngle = 0;
        m_timeRotationEnd = 0;
    }
    // Capped at the end of the server's turn, because GetAngleAtTime would run past it.
    const uint32_t c = sync.m_timeRotationEnd && AgentTimePassed(sync.m_timeRotationEnd, now)
                           ? sync.m_timeRotationEnd
                           : now;
    // Set after the move, since MoveTo may change the facing.
    m_angle = sync.GetAngleAtTime(c);
    m_direction = {std::cos(m_angle), std::sin(m_angle)};
    if (sync.IsTurning() && ahead && !AgentTimePassed(sync.m_timeRotationEnd, now))
        RotateTo(sync.m_targetAngle, sync.m_rotationRate);
}

// ---------------------------------------------------------------- events

void CAgent::Reschedule(uint32_t now) {
    uint32_t delay = UINT32_MAX;
    bool any = false;
    auto consider = [&](uint32_t event, uint32_t cap) {
        if (!event)
            return;
        any = true;
        // Unsigned subtraction copes with the clock wrapping, but an event before now would turn
        // into a very long delay. With now at 1000, a stop at 5000 and a cell event at 1800, the
        // delay is 800.
        const uint32_t d = event - now;
        delay = std::min(delay, std::min(d, cap));
    };
    // A stop time further off than the cap wakes the timer early; OnTimer finds no arrival and
    // schedules again.
    consider(m_timeStopMovement, AGENT_FAR_EVENT_MS);
    consider(m_timeRotationEnd, UINT32_MAX);
    consider(m_timeCellEvent, UINT32_MAX);
    consider(m_timeObstacleEvent, UINT32_MAX);
    consider(m_timeRadiusEvent, UINT32_MAX);
    m_link.Unlink();
    if (!any)
        return;
    m_link.m_time = AgentTimeNonZero(now + delay);
    AgentTimerQueueInsert(&AgentCtx()->world[m_world].timerQueue, this);
}

void CAgent::OnTimer() {
    if (m_flags & INTERNAL_FLAG_MOVEMENT_STALE) {
        // The server changed the speed (44) and sent no move before the
        // next event: the move goes on at the speed it started with.
        LogMsg(2, "Agent %u: a speed change without its move; the move keeps its speed",
               unsigned(m_agent));
        m_flags &= ~INTERNAL_FLAG_MOVEMENT_STALE;
    }
    ASSERT(IsLinked());
    const uint32_t t = GetTargetMs();
    ASSERT_TEXT(t, "time");
    AgentPoint p = IsInWorld() || AgentPointIsValid(m_point) ? GetPointAtTime(t) : m_point;
    bool arrived = false;
    // The arrival needs an exact match, which holds because Reschedule does not set the timer
    // later than the stop time.
    if (m_timeStopMovement && t == m_timeStopMovement) {
        ASSERT_TEXT(AgentPointIsValid(p), "point.position != AGENT_INVALID_POSITION");
        ASSERT_TEXT(AgentPointIsValid(m_segmentPoint), "m_segmentPoint.position != AGENT_INVALID_POSITION");
        ASSERT_TEXT(AgentPointIsValid(m_targetPoint), "m_targetPoint.position != AGENT_INVALID_POSITION");
        if (m_flags & INTERNAL_FLAG_PARTIAL_SEGMENT) {
            // Passing false for facing keeps the agent's look from leg to leg. No notification
            // goes out until the last leg ends.
            StartSegment(m_targetPoint, false, false);
        } else {
            const CVector2 d = {m_targetPoint.x - p.x, m_targetPoint.y - p.y};
            ASSERT_TEXT(MathMagnitudeSq(d) <= 1.0f,
                        "MathMagnitudeSq(m_targetPoint.position - point.position) <= SQ(1.0f)");
            StopAtPoint(m_targetPoint);
            AgentNotifyValue(this, NOTIFY_MOVE_DONE, &m_moveUserValue);
        }
        // The segment change may have moved the point, and the cell update below needs the current
        // one.
        p = m_point;
        arrived = true;
    }
    if (m_timeRotationEnd && t == m_timeRotationEnd) {
        // A turn without end angle ends where it has turned to.
        const float final = std::isinf(m_targetAngle) ? GetAngleAtTime(t) : m_targetAngle;
        // Cleared before UpdateToTime, which would otherwise compute the turn once more; the exact
        // final angle is then stored over whatever rounding had left.
        m_timeRotationEnd = 0;
        UpdateToTime();
        m_angle = final;
        m_direction = {std::cos(final), std::sin(final)};
        m_rotationRate = 0;
        m_targetAngle = 0;
        AgentNotifyValue(this, NOTIFY_ROTATE_DONE, &m_turnUserValue);
    }
    unsigned cellsChanged = 0;
    // From here each result feeds the next step: new cells call for a new obstacle time, and
    // either can call for a new radius time and an update of the others.
    if ((m_timeCellEvent && AgentTimePassed(m_timeCellEvent, t)) || arrived)
        cellsChanged = UpdateCells(t, p);
    bool changed = false;
    if ((m_timeObstacleEvent && AgentTimePassed(m_timeObstacleEvent, t)) || arrived || cellsChanged)
        changed = AgentAvoidUpdateObstacleEvent(this, t);
    const bool radiusDue = m_timeRadiusEvent && AgentTimePassed(m_timeRadiusEvent, t);
    if (radiusDue || arrived || cellsChanged || changed)
        changed |= AgentAvoidUpdateRadiusEvent(this, t, radiusDue || arrived || changed, false);
    if (arrived || changed)
        AgentAvoidUpdateOthers(this, t, true, false);
    else if (cellsChanged)
        AgentAvoidUpdateOthers(this, t, false, false);
    Reschedule(t);
}
