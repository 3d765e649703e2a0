// The agent channel: the game server's eighteen messages that drive the
// WORLD_SYNC copies (and the WORLD_ASYNC copies of the agents the player
// does not move) and both clocks.
//
// Each handler takes the decoded record (its id first, then every field in
// a 4-byte slot, 8 bytes for a two-float field) and returns 1. "Both" acts
// on the WORLD_SYNC copy, then on the WORLD_ASYNC one; "unless controlled"
// leaves the WORLD_ASYNC copy alone while the player moves the agent, or
// moved it last. Unless a handler says otherwise it ends by delivering the
// pending notifications.
//
// Everything in a record is outside input. A message the agents could not
// take without breaking their own rules is logged at severity 2 and
// dropped whole, before anything changes:
//   - an agent id of 0 or at or above AGENT_ID_LIMIT, an agent that does
//     not exist or is going (35 ignores those quietly), a second create of
//     a living id, a definition outside 1..8 or without a factory;
//   - any message with a position before the world has its bounds;
//   - positions that are not finite or lie outside the world (a standing
//     agent's create may carry the +infinity pair as its target and
//     segment points, and 47 +/-infinity as a turn without end); other
//     floats that are not finite; a negative speed or radius, a bounding
//     radius above a grid cell or the world's size, a speed fraction
//     outside 0.01..1, a facing mode above 15; a negative time.
// What can be made sound is mended instead: a team radius above the
// bounding radius is lowered to it; a create whose stop time has already
// passed stands the agent at its segment point and one whose turn has ended
// drops the turn (neither event may lie in the past); 47's rate is held to
// the range the player's own turns get and its angle is wrapped into
// -PI..PI; a clock set (32) that finds notifications pending delivers them
// first.
#include <cmath>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/agent/agentint.h"
#include "engine/agent/agentmsggen.h"

namespace agentmsg {

constexpr float MSG_PI = 3.14159265358979f;
constexpr float MSG_TWO_PI = 6.28318530717959f;
constexpr float MSG_MIN_ROTATE_RATE = 0.03141593f;  // PI / 100 per second
constexpr float MSG_MAX_ROTATE_RATE = 62.831856f;   // 20 PI per second
constexpr int32_t MSG_LAG_JUMP = -10000;            // ahead of the server by more: jump
constexpr int32_t MSG_LAG_CATCH_UP = 1000;          // behind it by more: catch up at once

// The record's fields by their byte offsets.
struct Fields {
    const uint8_t* p;
    uint32_t U(unsigned at) const { return ByteLoadLe32(p + at); }
    float F(unsigned at) const {
        float f;
        const uint32_t u = U(at);
        std::memcpy(&f, &u, 4);
        return f;
    }
    CVector2 V(unsigned at) const { return {F(at), F(at + 4)}; }
};

void Drop(uint32_t id, uint32_t agent, const char* why) {
    LogMsg(2, "Agent: message %u for agent %u dropped: %s", unsigned(id), unsigned(agent), why);
}

bool HasBounds() {
    const AgentRectF& d = AgentCtx()->worldDims;
    return d.x0 < d.x1 && d.y0 < d.y1;
}

bool Finite(const CVector2& v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

bool InWorld(const CVector2& v) {
    const AgentRectF& d = AgentCtx()->worldDims;
    return Finite(v) && v.x >= d.x0 && v.y >= d.y0 && v.x <= d.x1 && v.y <= d.y1;
}

bool IsInfinitePair(const CVector2& v) {
    return v.x == AGENT_INFINITY && v.y == AGENT_INFINITY;
}

bool Living(const CAgent* a) {
    return a && !(a->m_flags & INTERNAL_FLAG_DESTROYING);
}

// The WORLD_SYNC copy of the message's agent when both copies live; null
// (logged) otherwise.
CAgent* Target(uint32_t id, uint32_t agent) {
    if (!agent || agent >= AGENT_ID_LIMIT) {
        Drop(id, agent, "not an agent id");
        return nullptr;
    }
    CAgent* sync = AgentFind(WORLD_SYNC, agent);
    if (!Living(sync) || !Living(AgentFind(WORLD_ASYNC, agent))) {
        Drop(id, agent, "no such agent");
        return nullptr;
    }
    return sync;
}

enum Worlds { BOTH, SYNC_ONLY, SYNC_UNLESS_CONTROLLED };

template <class F>
void Apply(CAgent* sync, Worlds worlds, F&& f) {
    f(sync);
    const uint32_t agent = sync->m_agent;
    if (worlds == SYNC_ONLY)
        return;
    if (worlds == SYNC_UNLESS_CONTROLLED &&
        (AgentTrackIsControlled(agent) || agent == AgentTrackGetLastControlled()))
        return;
    f(AgentFind(WORLD_ASYNC, agent));
}

// A target or position field pair {x, y} and its plane as a point.
AgentPoint Point(const CVector2& v, uint32_t plane) {
    return {v.x, v.y, plane, 0};
}

// A position's checks: the world has its bounds and holds the point.
bool PositionOk(uint32_t id, uint32_t agent, const CVector2& v) {
    if (!HasBounds()) {
        Drop(id, agent, "the world has no bounds yet");
        return false;
    }
    if (!InWorld(v)) {
        Drop(id, agent, "a position outside the world");
        return false;
    }
    return true;
}

// A finite angle in -PI..PI; infinities stay (a turn without end).
float WrapAngle(float angle) {
    if (std::isinf(angle))
        return angle;
    float a = std::remainder(angle, MSG_TWO_PI);
    if (a > MSG_PI)
        a = MSG_PI;
    if (a < -MSG_PI)
        a = -MSG_PI;
    return a;
}

int OnTime(const uint8_t* record, void*) {
    const Fields m{record};
    const uint32_t elapsed = m.U(4);
    if (int32_t(elapsed) < 0) {
        Drop(31, 0, "a negative time");
        return 1;
    }
    AgentContext* ctx = AgentCtx();
    AgentTimerQueue& sync = ctx->world[WORLD_SYNC].timerQueue;
    AgentTimerQueue& async = ctx->world[WORLD_ASYNC].timerQueue;
    AgentTimerAdvance(&sync, elapsed);
    ctx->sinceTimeMsg = 0;
    ctx->clockLag = int32_t(sync.GetTime() - async.GetTime());
    if (ctx->clockLag < MSG_LAG_JUMP) {
        // Far ahead of the server: the wrap-safe clock makes the next
        // message's lag a large positive one, which then catches up.
        AgentTimerAdvance(&async, 0x7fffffff);
        ctx->clockLag = 0;
    } else if (ctx->clockLag > MSG_LAG_CATCH_UP) {
        AgentTimerAdvance(&async, uint32_t(ctx->clockLag));
        ctx->clockLag = 0;
    }
    AgentNotifyDispatch();
    return 1;
}

int OnSetTime(const uint8_t* record, void*) {
    const uint32_t time = Fields{record}.U(4);
    AgentContext* ctx = AgentCtx();
    // A destroy-all (35 for agent 0) leaves its notifications pending; the
    // clock moves under them only once they are delivered.
    if (!AgentNotifyIsEmpty())
        AgentNotifyDispatch();
    ctx->clockLag = 0;
    ctx->sinceTimeMsg = 0;
    AgentTimerSetClock(&ctx->world[WORLD_ASYNC].timerQueue, time);
    AgentTimerSetClock(&ctx->world[WORLD_SYNC].timerQueue, time);
    return 1;
}

int OnCreate(const uint8_t* record, void*) {
    const Fields m{record};
    AgentContext* ctx = AgentCtx();
    AgentCreateParams p = {};
    p.agent = m.U(4);
    p.defValue = m.U(8);
    p.def = m.U(12);
    p.flags = m.U(16) & 0xFF;
    const CVector2 position = m.V(20);
    p.position = Point(position, m.U(28));
    p.direction = m.V(32);
    p.facingMode = m.U(40);
    p.baseSpeed = m.F(44);
    p.speedFraction = m.F(48);
    p.boundingRadius = m.F(52);
    p.teamToken = m.U(56);
    p.teamRadius = m.F(60);
    p.stopTime = m.U(64);
    p.rotationEnd = m.U(68);
    p.referenceTime = m.U(72);
    p.detourCount = m.U(76);
    p.velocity = m.V(80);
    const CVector2 target = m.V(88);
    p.targetPoint = Point(target, m.U(96));
    p.targetAgent = m.U(100);
    const CVector2 segment = m.V(104);
    p.segmentPoint = Point(segment, m.U(112));

    const uint32_t a = p.agent;
    if (!a || a >= AGENT_ID_LIMIT)
        return Drop(33, a, "not an agent id"), 1;
    if (!p.def || p.def >= AGENT_MAX_DEF_COUNT || !ctx->def[p.def].classFactoryFunc)
        return Drop(33, a, "a definition without a factory"), 1;
    if (!PositionOk(33, a, position))
        return 1;
    // A copy that is going (a destroy-all without its dispatch) is gone
    // once its notification is delivered.
    for (uint32_t w : {WORLD_SYNC, WORLD_ASYNC}) {
        const CAgent* old = AgentFind(w, a);
        if (old && (old->m_flags & INTERNAL_FLAG_DESTROYING))
            AgentNotifyDispatch();
    }
    if (AgentFind(WORLD_SYNC, a) || AgentFind(WORLD_ASYNC, a))
        return Drop(33, a, "the agent exists already"), 1;
    if (!Finite(p.direction) || !Finite(p.velocity) || !std::isfinite(p.baseSpeed) ||
        !std::isfinite(p.speedFraction) || !std::isfinite(p.boundingRadius) ||
        !std::isfinite(p.teamRadius))
        return Drop(33, a, "a value that is not a finite number"), 1;
    if (p.baseSpeed < 0 || p.boundingRadius < 0 || p.teamRadius < 0)
        return Drop(33, a, "a negative speed or radius"), 1;
    const AgentRectF& world = ctx->worldDims;
    if (p.boundingRadius > AGENT_MAX_BOUNDING_RADIUS ||
        p.boundingRadius > std::fmax(world.x1 - world.x0, world.y1 - world.y0))
        return Drop(33, a, "a radius wider than a grid cell or the world"), 1;
    if (!(p.speedFraction >= AGENT_MIN_MOVE_SPEED && p.speedFraction <= AGENT_MAX_MOVE_SPEED))
        return Drop(33, a, "a speed fraction outside 0.01..1"), 1;
    if (p.facingMode > AGENT_FACING_MASK)
        return Drop(33, a, "a facing mode above 15"), 1;
    if (p.targetAgent >= AGENT_ID_LIMIT)
        return Drop(33, a, "a target that is not an agent id"), 1;
    if (p.stopTime) {
        if (!InWorld(target) || !InWorld(segment))
            return Drop(33, a, "a move whose points lie outside the world"), 1;
    } else if (!(Finite(target) || IsInfinitePair(target)) ||
               !(Finite(segment) || IsInfinitePair(segment))) {
        return Drop(33, a, "a value that is not a finite number"), 1;
    }
    if (p.teamRadius > p.boundingRadius)
        p.teamRadius = p.boundingRadius;

    const uint32_t syncNow = ctx->world[WORLD_SYNC].timerQueue.GetTime();
    for (uint32_t w : {WORLD_SYNC, WORLD_ASYNC}) {
        AgentCreateParams q = p;
        const uint32_t now = ctx->world[w].timerQueue.GetTime();
        const uint32_t shift = now - syncNow;
        if (q.stopTime)
            q.stopTime = AgentTimeNonZero(q.stopTime + shift);
        if (q.rotationEnd)
            q.rotationEnd = AgentTimeNonZero(q.rotationEnd + shift);
        // Only a time strictly ahead is still to come: half the clock's
        // range ahead is as much behind.
        if (q.stopTime && int32_t(q.stopTime - now) <= 0) {
            // Arrived before it was made: it stands where its move ended.
            q.position = q.segmentPoint;
            q.stopTime = 0;
            q.velocity = {0, 0};
        }
        if (q.rotationEnd && int32_t(q.rotationEnd - now) <= 0)
            q.rotationEnd = 0;
        CAgent* copy = CAgent::Create(w, q);
        ASSERT_TEXT(copy->IsInWorld(), "ptr->IsInWorld()");
    }
    AgentNotifyDispatch();
    return 1;
}

int OnDestroy(const uint8_t* record, void*) {
    const Fields m{record};
    if (CAgent* sync = Target(34, m.U(4))) {
        Apply(sync, BOTH, [](CAgent* c) { c->Destroy(); });
        AgentNotifyDispatch();
    }
    return 1;
}

int OnServerValue(const uint8_t* record, void*) {
    const Fields m{record};
    const uint32_t agent = m.U(4);
    if (!agent) {
        AgentDestroyAll(0);
        return 1;
    }
    // The one message an agent that is not there may get: the server's
    // value for it simply has no reader.
    if (!Living(AgentFind(WORLD_SYNC, agent)))
        return 1;
    AgentNotifyPost(NOTIFY_SERVER_VALUE, agent, agent, m.U(8));
    AgentNotifyDispatch();
    return 1;
}

int OnCheckPosition(const uint8_t* record, void*) {
    const Fields m{record};
    const uint32_t agent = m.U(4);
    CAgent* sync = Target(36, agent);
    if (!sync)
        return 1;
    if (sync->PositionChecksum() != m.U(8) && !AgentCtx()->suppressSyncWarnings)
        LogMsg(2, "Agent %u position out of sync with server", unsigned(agent));
    return 1;
}

int OnSetDefValue(const uint8_t* record, void*) {
    const Fields m{record};
    if (CAgent* sync = Target(37, m.U(4))) {
        const uint32_t value = m.U(8);
        Apply(sync, BOTH, [value](CAgent* c) { c->SetDefValue(value); });
        AgentNotifyDispatch();
    }
    return 1;
}

int OnSetFacing(const uint8_t* record, void*) {
    const Fields m{record};
    const uint32_t agent = m.U(4);
    CAgent* sync = Target(38, agent);
    if (!sync)
        return 1;
    const CVector2 direction = m.V(8);
    const uint32_t mode = m.U(16);
    if (!Finite(direction))
        return Drop(38, agent, "a direction that is not finite"), 1;
    if (mode > AGENT_FACING_MASK)
        return Drop(38, agent, "a facing mode above 15"), 1;
    Apply(sync, SYNC_UNLESS_CONTROLLED, [&](CAgent* c) { c->SetFacing(direction, mode); });
    AgentNotifyDispatch();
    return 1;
}

int OnSetFlags(const uint8_t* record, void*) {
    const Fields m{record};
    if (CAgent* sync = Target(39, m.U(4))) {
        const uint32_t flags = m.U(8) & 0xFF;
        Apply(sync, BOTH, [flags](CAgent* c) { c->SetFlags(flags); });
        AgentNotifyDispatch();
    }
    return 1;
}

int OnSetMaxSpeed(const uint8_t* record, void*) {
    const Fields m{record};
    const uint32_t agent = m.U(4);
    CAgent* sync = Target(40, agent);
    if (!sync)
        return 1;
    const float speed = m.F(8);
    if (!std::isfinite(speed) || speed < 0)
        return Drop(40, agent, "a speed that is negative or not finite"), 1;
    Apply(sync, BOTH, [speed](CAgent* c) { c->SetMaxSpeed(speed); });
    AgentNotifyDispatch();
    return 1;
}

int OnStop(const uint8_t* record, void*) {
    const Fields m{record};
    if (CAgent* sync = Target(41, m.U(4))) {
        Apply(sync, BOTH, [](CAgent* c) { c->StopMovement(); });
        AgentNotifyDispatch();
    }
    return 1;
}

int MoveTo(uint32_t id, const Fields& m, uint32_t targetAgent) {
    const uint32_t agent = m.U(4);
    CAgent* sync = Target(id, agent);
    if (!sync)
        return 1;
    const CVector2 target = m.V(8);
    if (!PositionOk(id, agent, target))
        return 1;
    if (targetAgent >= AGENT_ID_LIMIT)
        return Drop(id, agent, "a target that is not an agent id"), 1;
    AgentWorldCheckPos(target);
    sync->MoveTo(Point(target, m.U(16)), targetAgent, int32_t(m.U(20) & 0xFFFF));
    AgentNotifyDispatch();
    return 1;
}

int OnMoveTo(const uint8_t* record, void*) {
    return MoveTo(42, Fields{record}, 0);
}

int OnMoveToAgent(const uint8_t* record, void*) {
    const Fields m{record};
    return MoveTo(43, m, m.U(24));
}

int OnSetMoveSpeed(const uint8_t* record, void*) {
    const Fields m{record};
    const uint32_t agent = m.U(4);
    CAgent* sync = Target(44, agent);
    if (!sync)
        return 1;
    const float fraction = m.F(8);
    const uint32_t mode = m.U(12);
    if (!(fraction >= AGENT_MIN_MOVE_SPEED && fraction <= AGENT_MAX_MOVE_SPEED))
        return Drop(44, agent, "a speed fraction outside 0.01..1"), 1;
    if (mode > AGENT_FACING_MASK)
        return Drop(44, agent, "a facing mode above 15"), 1;
    sync->SetMoveSpeed(fraction, mode);
    AgentNotifyDispatch();
    return 1;
}

int OnSetPosition(const uint8_t* record, void*) {
    const Fields m{record};
    const uint32_t agent = m.U(4);
    CAgent* sync = Target(45, agent);
    if (!sync)
        return 1;
    const CVector2 position = m.V(8);
    if (!PositionOk(45, agent, position))
        return 1;
    AgentWorldCheckPos(position);
    AgentReleaseControl(agent);
    const AgentPoint p = Point(position, m.U(16));
    Apply(sync, BOTH, [&p](CAgent* c) { c->SetPosition(p); });
    AgentNotifyDispatch();
    return 1;
}

int OnStopRotation(const uint8_t* record, void*) {
    const Fields m{record};
    if (CAgent* sync = Target(46, m.U(4))) {
        Apply(sync, SYNC_UNLESS_CONTROLLED, [](CAgent* c) { c->StopRotation(); });
        AgentNotifyDispatch();
    }
    return 1;
}

int OnRotateTo(const uint8_t* record, void*) {
    const Fields m{record};
    const uint32_t agent = m.U(4);
    CAgent* sync = Target(47, agent);
    if (!sync)
        return 1;
    float angle = m.F(8);
    float rate = m.F(12);
    if (std::isnan(angle))
        return Drop(47, agent, "an angle that is not a number"), 1;
    if (!std::isfinite(rate) || !(rate > 0))
        return Drop(47, agent, "a rate that is not a positive number"), 1;
    angle = WrapAngle(angle);
    rate = std::fmin(std::fmax(rate, MSG_MIN_ROTATE_RATE), MSG_MAX_ROTATE_RATE);
    Apply(sync, SYNC_UNLESS_CONTROLLED, [=](CAgent* c) { c->RotateTo(angle, rate); });
    AgentNotifyDispatch();
    return 1;
}

int OnSetTeamToken(const uint8_t* record, void*) {
    const Fields m{record};
    if (CAgent* sync = Target(48, m.U(4))) {
        const uint32_t token = m.U(8);
        Apply(sync, BOTH, [token](CAgent* c) { c->SetTeamToken(token); });
        AgentNotifyDispatch();
    }
    return 1;
}

}  // namespace agentmsg

// The channel's entries (engine/agent/agentmsggen.h).
int AgentMsgTime(const uint8_t* record, void* user) {
    return agentmsg::OnTime(record, user);
}
int AgentMsgSetTime(const uint8_t* record, void* user) {
    return agentmsg::OnSetTime(record, user);
}
int AgentMsgCreate(const uint8_t* record, void* user) {
    return agentmsg::OnCreate(record, user);
}
int AgentMsgDestroy(const uint8_t* record, void* user) {
    return agentmsg::OnDestroy(record, user);
}
int AgentMsgServerValue(const uint8_t* record, void* user) {
    return agentmsg::OnServerValue(record, user);
}
int AgentMsgCheckPosition(const uint8_t* record, void* user) {
    return agentmsg::OnCheckPosition(record, user);
}
int AgentMsgSetDefValue(const uint8_t* record, void* user) {
    return agentmsg::OnSetDefValue(record, user);
}
int AgentMsgSetFacing(const uint8_t* record, void* user) {
    return agentmsg::OnSetFacing(record, user);
}
int AgentMsgSetFlags(const uint8_t* record, void* user) {
    return agentmsg::OnSetFlags(record, user);
}
int AgentMsgSetMaxSpeed(const uint8_t* record, void* user) {
    return agentmsg::OnSetMaxSpeed(record, user);
}
int AgentMsgStop(const uint8_t* record, void* user) {
    return agentmsg::OnStop(record, user);
}
int AgentMsgMoveTo(const uint8_t* record, void* user) {
    return agentmsg::OnMoveTo(record, user);
}
int AgentMsgMoveToAgent(const uint8_t* record, void* user) {
    return agentmsg::OnMoveToAgent(record, user);
}
int AgentMsgSetMoveSpeed(const uint8_t* record, void* user) {
    return agentmsg::OnSetMoveSpeed(record, user);
}
int AgentMsgSetPosition(const uint8_t* record, void* user) {
    return agentmsg::OnSetPosition(record, user);
}
int AgentMsgStopRotation(const uint8_t* record, void* user) {
    return agentmsg::OnStopRotation(record, user);
}
int AgentMsgRotateTo(const uint8_t* record, void* user) {
    return agentmsg::OnRotateTo(record, user);
}
int AgentMsgSetTeamToken(const uint8_t* record, void* user) {
    return agentmsg::OnSetTeamToken(record, user);
}
