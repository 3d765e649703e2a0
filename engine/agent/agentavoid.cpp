// Obstacle and agent avoidance: a colliding agent does not walk through
// the map's obstacles or through other colliding agents.
//
// Nothing is tested per frame. When a colliding agent's motion changes it
// computes the exact moment its straight segment first touches an obstacle
// circle of the map (the obstacle event) and the first moment it comes
// within the clearance of another colliding agent ahead of it (the radius
// event, at most 60 s ahead, when it is looked at again), and its timer
// fires then. At contact it arrives (the agent it met is the one it was
// heading for), steps aside on a detour segment (at most 6 a move), or
// stops; only WORLD_ASYNC tells the owners. An agent whose motion changes
// also moves the radius events of the moving agents it will now meet.
//
// Clearance (CollisionDistanceSq): same definition, same non-zero team,
// neither heading for the other: twice the smaller team radius; same
// definition otherwise: both bounding radii plus the definition's spacing;
// different definitions: both bounding radii.
//
// Only agents ahead count: within 60 degrees of the agent's velocity. So
// agents may graze one another outside that cone, and an agent keeps its
// segment into an obstacle when no detour around it is possible.
//
// The world map's services come through AgentMapServices, so the tests run
// this over a fake map.
#include <cmath>

#include "engine/agent/agentint.h"
#include "engine/map/map.h"

namespace agentavoid {

constexpr unsigned MAX_DETOURS = 6;
constexpr float MAX_CONTACT_MS = 60000.0f;
constexpr float MAX_OBSTACLE_SECONDS = 536870.9375f;
constexpr float NONE_SECONDS = float(AGENT_FAR_EVENT_MS) / 1000.0f;
constexpr float CONE_COS = 0.5f;            // 60 degrees either side
constexpr float MIN_CLEAR_SECONDS = 0.0005f;  // a path this close to an obstacle is blocked
constexpr float DETOUR_MARGIN = 10.0f;
constexpr unsigned TRACE_POINTS = 4;

// Until the world map answers obstacle queries, a map has none.
float NoObstacle(const AgentPoint&, const CVector2&, float, const AgentRectF&, CVector2* centre,
                 float* radius) {
    *centre = {AGENT_INFINITY, AGENT_INFINITY};
    *radius = 0;
    return AGENT_INFINITY;
}

// Without a map the world is an open plane.
bool MapInside(const AgentPoint& point) {
    return !MapIsLoaded() || MapIsPointInside(point);
}

void MapTrace(const AgentPoint& from, const CVector2& direction, unsigned flags, unsigned maxCount,
              unsigned* count, AgentPoint* points) {
    *count = 0;
    if (MapIsLoaded())
        MapTraceMove(from, direction, flags, maxCount, count, points);
    else if (maxCount)
        points[(*count)++] = {from.x + direction.x, from.y + direction.y, from.plane, 0};
}

float MapDistance(const AgentPoint& from, const AgentPoint& to, float limit) {
    if (MapIsLoaded())
        return MapGetPathDistance(from, to, limit, false);
    return std::fmin(std::hypot(to.x - from.x, to.y - from.y), limit + 1);
}

void MapPath(const AgentPoint& from, const AgentPoint& to, float limit, unsigned maxCount,
             unsigned* count, AgentPoint* points) {
    *count = 0;
    if (MapIsLoaded())
        MapFindPath(from, to, limit, maxCount, count, points);
    else if (maxCount && std::hypot(to.x - from.x, to.y - from.y) <= limit)
        points[(*count)++] = to;
}

const AgentMapServices MAP_SERVICES = {NoObstacle, MapInside, MapTrace, MapDistance, MapPath};
const AgentMapServices* s_services = &MAP_SERVICES;  // the map the agents ask

float Dot(const CVector2& a, const CVector2& b) {
    return a.x * b.x + a.y * b.y;
}

CVector2 Sub(const AgentPoint& a, const AgentPoint& b) {
    return {a.x - b.x, a.y - b.y};
}

bool SameSpot(const AgentPoint& a, const AgentPoint& b) {
    return a.x == b.x && a.y == b.y;
}

CVector2 Unit(const CVector2& v) {
    const float len = std::sqrt(Dot(v, v));
    return len > 0 ? CVector2{v.x / len, v.y / len} : CVector2{0, 0};
}

float Sqrt(float x) {
    return MathFastSqrt(x);
}

// The agent's link-0 rectangle in world units.
AgentRectF LinkRect(const CAgent* a) {
    const AgentCellRect& c = a->m_cells[0];
    return {float(c.x0) * CELL_SIZE, float(c.y0) * CELL_SIZE, float(c.x1) * CELL_SIZE,
            float(c.y1) * CELL_SIZE};
}

// The ids a rectangle of cells holds on a link, ascending, into the
// context's scratch set `slot` (0: the contact scans, 1: the path checks,
// which a scan may call).
const CBitArray& Query(const CAgent* a, unsigned slot, unsigned link, const AgentCellRect& rect) {
    AgentContext* ctx = AgentCtx();
    CBitArray& out = ctx->scratch[slot];
    AgentGridQuery(ctx->world[a->m_world].grid, &out, link, rect);
    return out;
}

template <class Fn>
void EachId(const CBitArray& ids, Fn fn) {
    for (int id = ids.FindSet(0, ~0u); id >= 0;
         id = ids.FindSet(unsigned(id + 1) / 32, ~0u << ((id + 1) % 32))) {
        if (!fn(uint32_t(id)))
            return;
    }
}

// The move's owners hear of its end from the predicted copy only, with the
// move's user value.
void PostMove(CAgent* a, uint32_t code, uint32_t source) {
    if (a->m_world != WORLD_ASYNC)
        return;
    const uint32_t value = a->m_moveUserValue;
    a->m_moveUserValue = 0;
    AgentNotifyPost(code, a->m_agent, source, value);
}

// Rounded up, at most a minute, at least 1 ms.
uint32_t ContactDelayMs(float seconds) {
    return uint32_t(std::fmax(std::ceil(std::fmin(seconds * 1000.0f, MAX_CONTACT_MS)), 1.0f));
}

bool CheckPathClear(CAgent* a, const AgentPoint& from, const AgentPoint& to);

// A point beside the obstacle (or agent) at c of combined radius sqrt(o2)
// that the agent at p can step to on its way to its target; invalid when
// there is none.
AgentPoint ComputeDetour(CAgent* a, const AgentPoint& p, const AgentPoint& c, float o2) {
    const AgentPoint& t = a->m_targetPoint;
    // A server's move can leave the agent on its own target: no side to
    // step to.
    if (!AgentPointIsValid(t) || SameSpot(t, p))
        return AGENT_INVALID_POINT;
    if (MathMagnitudeSq(Sub(t, c)) < o2)
        return AGENT_INVALID_POINT;  // the target lies inside it
    const float len = Sqrt(MathMagnitudeSq(Sub(t, p)));
    const CVector2 n = {(t.y - p.y) / len, (p.x - t.x) / len};
    const float s = Dot(n, {c.x, c.y}) - Dot(n, {p.x, p.y});
    const float reach = Sqrt(o2);
    if (!(reach + 1.0f >= std::fabs(s)))
        return AGENT_INVALID_POINT;  // not in contact after all
    const CVector2& v = a->m_velocity;
    const CVector2 side = Unit(s >= 0 ? CVector2{-v.y, v.x} : CVector2{v.y, -v.x});
    if (side.x == 0 && side.y == 0)
        return AGENT_INVALID_POINT;
    const float offset = reach + DETOUR_MARGIN - std::fabs(s);
    const AgentPoint d = {p.x + offset * side.x, p.y + offset * side.y, p.plane, 0};
    const AgentRectF& w = AgentCtx()->worldDims;
    if (!(d.x >= w.x0 && d.y >= w.y0 && d.x <= w.x1 && d.y <= w.y1))
        return AGENT_INVALID_POINT;
    if (!s_services->isPointInside(d) || !CheckPathClear(a, p, d))
        return AGENT_INVALID_POINT;
    unsigned count = 0;
    AgentPoint passed[TRACE_POINTS];
    s_services->traceMove(p, Sub(d, p), 1, TRACE_POINTS, &count, passed);
    for (unsigned i = 0; i < count && i < TRACE_POINTS; ++i)
        if (passed[i].plane != p.plane)
            return AGENT_INVALID_POINT;
    return d;
}

float QueryObstacle(CAgent* a, const AgentPoint& p, const CVector2& v, CVector2* centre,
                    float* radius) {
    const float t =
        s_services->queryObstacle(p, v, a->m_boundingRadius, LinkRect(a), centre, radius);
    ASSERT_TEXT(!(t < 0), "timeToEvent >= 0");
    return std::isnan(t) ? AGENT_INFINITY : t;
}

bool CheckPathClear(CAgent* a, const AgentPoint& from, const AgentPoint& to) {
    const uint32_t now = a->Now();
    const CVector2 dir = Unit(Sub(to, from));
    bool blocked = false;
    EachId(Query(a, 1, 0, a->m_cells[0]), [&](uint32_t id) {
        if (id == a->m_agent)
            return true;
        CAgent* other = AgentFind(a->m_world, id);
        ASSERT_TEXT(other, "checkPtr");
        ASSERT_TEXT(!(other->m_flags & AGENT_FLAG_INVISIBLE),
                    "!(checkPtr->m_flags & AGENT_FLAG_INVISIBLE)");
        const AgentPoint q = other->GetPointAtTime(now);
        const CVector2 dq = Sub(q, from);
        if (Dot(dir, Unit(dq)) > CONE_COS &&
            MathMagnitudeSq(dq) <= AgentCollisionDistanceSq(a, other))
            blocked = true;
        return !blocked;
    });
    if (blocked)
        return false;
    const float speed = a->m_speedFraction * a->m_baseSpeed;
    CVector2 centre;
    float radius;
    const float t = QueryObstacle(a, from, {dir.x * speed, dir.y * speed}, &centre, &radius);
    return t >= MIN_CLEAR_SECONDS;
}

}  // namespace agentavoid

void AgentSetMapServices(const AgentMapServices* services) {
    agentavoid::s_services = services ? services : &agentavoid::MAP_SERVICES;
}

const AgentMapServices* AgentMapGetServices() {
    return agentavoid::s_services;
}

bool AgentCheckPathClear(CAgent* agent, const AgentPoint& from, const AgentPoint& to) {
    return agentavoid::CheckPathClear(agent, from, to);
}

float AgentCollisionDistanceSq(const CAgent* a, const CAgent* b) {
    if (a->m_def == b->m_def) {
        if (a->m_teamToken && a->m_teamToken == b->m_teamToken && a->m_targetAgent != b->m_agent &&
            b->m_targetAgent != a->m_agent) {
            const float r = 2 * std::fmin(a->m_teamRadius, b->m_teamRadius);
            return r * r;
        }
        const float r = a->m_boundingRadius + b->m_boundingRadius + AgentCtx()->def[a->m_def].spacing;
        return r * r;
    }
    const float r = a->m_boundingRadius + b->m_boundingRadius;
    return r * r;
}

float AgentContactTime(float q, float w, float c, float r2) {
    if (w == 0)
        return AGENT_INFINITY;
    ASSERT_TEXT(q - r2 >= 0, "c >= 0");
    const float g = c * c - w * (q - r2);
    if (g <= 0)
        return AGENT_INFINITY;
    const float t = (-c - std::sqrt(g)) / w;
    return t < 0 ? AGENT_INFINITY : t;
}

bool AgentAvoidUpdateObstacleEvent(CAgent* a, uint32_t now) {
    using namespace agentavoid;
    bool result = false;
    for (;;) {
        if (!a->IsMoving() || !(a->m_flags & AGENT_FLAG_COLLIDE)) {
            a->m_timeObstacleEvent = 0;
            return result;
        }
        const AgentPoint p = a->GetPointAtTime(now);
        CVector2 c;
        float rc = 0;
        float t = QueryObstacle(a, p, a->m_velocity, &c, &rc);
        // The server may place an agent on an obstacle's very centre: that
        // is a contact now, under the detour and stop rules below.
        if (!std::isinf(t) && c.x == p.x && c.y == p.y)
            t = 0;
        const float ms = std::round(t * 1000.0f);
        if (t > MAX_OBSTACLE_SECONDS || ms != 0) {
            a->m_timeObstacleEvent =
                t > MAX_OBSTACLE_SECONDS ? 0 : AgentTimeNonZero(now + uint32_t(ms));
            return result;
        }
        result = true;
        const float o = a->m_boundingRadius + rc;
        const AgentPoint centre = {c.x, c.y, p.plane, 0};
        if (!(a->m_flags & AGENT_FLAG_NO_BLOCKED_STOP) &&
            MathMagnitudeSq(Sub(a->m_targetPoint, centre)) < o * o) {
            PostMove(a, NOTIFY_MOVE_STOPPED, 0);
            a->StopAtPoint(p);
            continue;
        }
        if (a->m_detourCount++ < MAX_DETOURS) {
            const AgentPoint d = ComputeDetour(a, p, centre, o * o);
            if (AgentPointIsValid(d)) {
                a->StartSegment(d, true, false);
                a->UpdateCells(now, p);
                continue;
            }
        }
        a->m_timeObstacleEvent = 0;
        return true;
    }
}

bool AgentAvoidUpdateRadiusEvent(CAgent* a, uint32_t now, bool recalc, bool force) {
    using namespace agentavoid;
    ASSERT_TEXT(recalc || !a->m_timeRadiusEvent || int32_t(a->m_timeRadiusEvent - now) > 0,
                "recalcAll || !m_timeRadiusEvent || ((int)(m_timeRadiusEvent - time) > 0)");
    float best = NONE_SECONDS;
    uint32_t delay = 0;
    if (!recalc && a->m_timeRadiusEvent) {
        delay = a->m_timeRadiusEvent - now;
        best = float(delay) / 1000.0f;
    }
    bool result = false;
    const AgentPoint p = a->IsInWorld() ? a->GetPointAtTime(now) : a->m_point;
    for (bool restart = true; restart;) {
        restart = false;
        // Only a moving colliding agent meets anyone.
        if (!a->IsInWorld() || !a->IsMoving() || !(a->m_flags & AGENT_FLAG_COLLIDE))
            break;
        // The cells of every agent (link 1) hold the visible agents it may
        // meet (link 0): an invisible agent still meets the visible ones.
        EachId(Query(a, 0, 0, a->m_cells[1]), [&](uint32_t id) {
            ASSERT_TEXT(id, "index");
            if (id == a->m_agent)
                return true;
            CAgent* other = AgentFind(a->m_world, id);
            ASSERT_TEXT(other, "checkPtr");
            ASSERT_TEXT(!(other->m_flags & AGENT_FLAG_INVISIBLE),
                        "!(checkPtr->m_flags & AGENT_FLAG_INVISIBLE)");
            const AgentPoint q = other->GetPointAtTime(now);
            const CVector2 dp = Sub(q, p);
            const CVector2 dv = {other->m_velocity.x - a->m_velocity.x,
                                 other->m_velocity.y - a->m_velocity.y};
            if (!((Dot(dp, dv) <= 0 || force) && a->IsMoving() &&
                  (a->m_flags & other->m_flags & AGENT_FLAG_COLLIDE) && !SameSpot(q, p) &&
                  Dot(Unit(a->m_velocity), Unit(dp)) > CONE_COS))
                return true;
            const float r2 = AgentCollisionDistanceSq(other, a);
            const float dist2 = MathMagnitudeSq(dp);
            if (r2 < dist2) {
                const float t = AgentContactTime(dist2, MathMagnitudeSq(dv), Dot(dp, dv), r2);
                if (t < best) {
                    best = t;
                    delay = ContactDelayMs(t);
                }
                return true;
            }
            // Contact now.
            uint32_t code = NOTIFY_MOVE_STOPPED;
            uint32_t source = 0;
            if (id == a->m_targetAgent) {
                code = NOTIFY_MOVE_DONE;
                source = id;
            } else if (!SameSpot(p, a->m_targetPoint) && a->m_detourCount++ < MAX_DETOURS) {
                const AgentPoint d = ComputeDetour(a, p, q, r2);
                if (AgentPointIsValid(d)) {
                    a->StartSegment(d, true, false);
                    AgentAvoidUpdateObstacleEvent(a, now);
                    a->UpdateCells(now, p);
                    result = restart = true;
                    return false;
                }
            }
            PostMove(a, code, source);
            a->StopAtPoint(p);
            result = restart = true;
            return false;
        });
    }
    a->m_timeRadiusEvent = delay ? AgentTimeNonZero(now + delay) : 0;
    return result;
}

void AgentAvoidUpdateOthers(CAgent* a, uint32_t now, bool requery, bool force) {
    using namespace agentavoid;
    if ((a->m_flags & AGENT_FLAG_INVISIBLE) && !requery)
        return;
    if (!a->IsInWorld() || !AgentPointIsValid(a->m_point) || !(a->m_flags & AGENT_FLAG_COLLIDE))
        return;
    const AgentPoint p = a->GetPointAtTime(now);
    EachId(Query(a, 0, 1, a->m_cells[0]), [&](uint32_t id) {
        if (id == a->m_agent)
            return true;
        CAgent* other = AgentFind(a->m_world, id);
        if (!other || !other->IsInWorld() || !other->IsMoving() ||
            !(other->m_flags & AGENT_FLAG_COLLIDE))
            return true;
        const AgentPoint q = other->GetPointAtTime(now);
        const CVector2 dp = Sub(p, q);
        const CVector2 dv = {a->m_velocity.x - other->m_velocity.x,
                             a->m_velocity.y - other->m_velocity.y};
        if (!((Dot(dp, dv) <= 0 || force) && other->IsMoving() &&
              (a->m_flags & other->m_flags & AGENT_FLAG_COLLIDE) && !SameSpot(p, q)))
            return true;
        const float r2 = AgentCollisionDistanceSq(a, other);
        const float dist2 = MathMagnitudeSq(dp);
        const float t =
            r2 >= dist2 ? 0.0f : AgentContactTime(dist2, MathMagnitudeSq(dv), Dot(dp, dv), r2);
        if (std::isinf(t))
            return true;
        const uint32_t delay = ContactDelayMs(t);
        if (other->m_timeRadiusEvent && other->m_timeRadiusEvent - now <= delay)
            return true;
        other->m_timeRadiusEvent = AgentTimeNonZero(now + delay);
        other->Reschedule(now);
        return true;
    });
}
