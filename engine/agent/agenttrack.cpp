// Movement tracking: the predicted copies of other agents glide after the
// server's, and the player's own moves hold while the server agrees.
//
// Every agent id has a tracking state (shared by both copies) with a short
// history of recorded moves: entries from blocks of 256, newest first, each
// a straight piece of motion from its point at its time to the next newer
// entry's point (the state's end point for the newest).
//   - An agent the client does not move: the history is the server's path
//     (its WORLD_SYNC moves). Every frame its predicted copy is steered to
//     where the history puts it at the predicted clock: it keeps walking
//     toward the piece's end when within 25 path units, else it jumps there.
//   - The agent the client moves itself (the player's character, from
//     AgentMoveTo or AgentSetFacing on): the history is the client's own
//     path, and each server move of it is checked against that path. While
//     the server agrees (its point lies within 100 units of the recent
//     path, or can walk straight to the client's copy) the client keeps
//     control; otherwise control is revoked and every predicted copy takes
//     its server copy's place and motion again.
// A standing agent's history is recorded again every 3333 ms, so it stays
// fresh. Blocks are recycled oldest first, and only once their newest entry
// is over 5000 ms old: at least 5 s of history survive.
#include <cmath>

#include "engine/agent/agentint.h"

namespace agenttrack {

constexpr uint32_t MERGE_MS = 2500;       // a repeated record within this changes nothing
constexpr uint32_t REFRESH_MS = 3333;     // a history older than this is recorded again
constexpr uint32_t RECYCLE_MS = 5000;     // a block is reused only when this old
constexpr int32_t TOLERANCE_TIME = 250;   // how far the clocks may disagree
constexpr float NEAR_SQ = 625.0f;         // 25 units: a copy this close walks on
constexpr float WALK_DISTANCE = 25.0f;
constexpr float SERVER_NEAR = 100.0f;     // a server move this near the client's path agrees
constexpr float SERVER_REACH = 300.0f;    // or one that can walk this far to the client's copy
constexpr unsigned SERVER_PATH_POINTS = 4;

bool SamePoint(const AgentPoint& a, const AgentPoint& b) {
    return a.x == b.x && a.y == b.y && a.plane == b.plane;
}

float DistSq(const AgentPoint& a, const AgentPoint& b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy;
}

int32_t Since(uint32_t now, uint32_t then) {
    return int32_t(now - then);
}

bool InBlock(const AgentTrackEntry* e, const AgentTrackBlock* b) {
    return e >= b->entries && e < b->entries + AGENT_TRACK_BLOCK_ENTRIES;
}

AgentTrackEntry* AllocEntry(AgentTrack& t, uint32_t time) {
    if (t.blocks.Count()) {
        AgentTrackBlock* newest = t.blocks[t.blocks.Count() - 1];
        if (newest->count < AGENT_TRACK_BLOCK_ENTRIES)
            return &newest->entries[newest->count++];
    }
    AgentTrackBlock* oldest = t.blocks.Count() ? t.blocks[0] : nullptr;
    if (!oldest || Since(time, oldest->entries[oldest->count - 1].time) <= int32_t(RECYCLE_MS)) {
        AgentTrackBlock* block = new AgentTrackBlock;
        t.blocks.Add(block);
        block->count = 1;
        return &block->entries[0];
    }
    // The histories that reach into the oldest block end where it begins.
    for (AgentTrackBlock* b : t.blocks)
        for (uint32_t i = 0; i < b->count; ++i)
            if (b->entries[i].older && InBlock(b->entries[i].older, oldest))
                b->entries[i].older = nullptr;
    for (AgentTrackState& s : t.states)
        if (s.history && InBlock(s.history, oldest))
            s.history = nullptr;
    for (unsigned i = 1; i < t.blocks.Count(); ++i)
        t.blocks[i - 1] = t.blocks[i];
    t.blocks[t.blocks.Count() - 1] = oldest;
    oldest->count = 1;
    return &oldest->entries[0];
}

void FreeBlocks(AgentTrack& t) {
    for (AgentTrackBlock* b : t.blocks)
        delete b;
    t.blocks.Clear();
}

void Record(AgentTrackState& s, const CAgent* a) {
    if (!AgentPointIsValid(a->m_point))
        return;
    const uint32_t now = a->Now();
    const bool moving = a->IsMoving();
    const AgentPoint endPoint = moving ? a->m_segmentPoint : a->m_point;
    const uint32_t endTime = moving ? a->m_timeStopMovement : now;
    const AgentTrackEntry* h = s.history;
    if (h && Since(now, h->time) <= int32_t(MERGE_MS) && SamePoint(endPoint, s.endPoint) &&
        a->m_velocity.x == h->velocity.x && a->m_velocity.y == h->velocity.y &&
        a->m_baseSpeed == h->baseSpeed && a->m_speedFraction == h->speedFraction &&
        a->m_facingMode == h->facingMode) {
        if (moving)
            return;
        ASSERT_TEXT(!h->velocity.x, "!state->history->velocity.x");
        ASSERT_TEXT(!h->velocity.y, "!state->history->velocity.y");
        s.endPoint = endPoint;
        s.endTime = endTime;
        return;
    }
    s.endPoint = endPoint;
    s.endTime = endTime;
    AgentTrackEntry* e = AllocEntry(AgentCtx()->track, now);
    *e = {now, s.history, a->m_point, a->m_velocity, a->m_baseSpeed, a->m_speedFraction,
          a->m_facingMode};
    s.history = e;
}

// The entry's point at t; the newer point itself at the newer time.
AgentPoint Extrapolate(const AgentTrackEntry* e, uint32_t t, const AgentPoint& newer,
                       uint32_t newerTime) {
    if (t == newerTime && AgentPointIsValid(newer))
        return newer;
    const float dt = float(Since(t, e->time)) * 0.001f;
    return {e->point.x + e->velocity.x * dt, e->point.y + e->velocity.y * dt, e->point.plane, 0};
}

// t clamped into [lo, hi], wrap-safe.
uint32_t ClampTime(uint32_t t, uint32_t lo, uint32_t hi) {
    if (Since(t, lo) < 0)
        return lo;
    if (Since(t, hi) > 0)
        return Since(hi, lo) >= 0 ? hi : lo;
    return t;
}

// Every predicted copy takes its server copy's place and motion again.
void ResyncEveryone() {
    AgentContext* ctx = AgentCtx();
    const CArray<CAgent*>& array = ctx->world[WORLD_ASYNC].agentArray;
    for (unsigned id = 0; id < array.Count(); ++id) {
        CAgent* a = array[id];
        if (!a || (a->m_flags & INTERNAL_FLAG_DESTROYING))
            continue;
        if (id < ctx->track.states.Count()) {
            ctx->track.states[id].clientControlled = 0;
            ctx->track.states[id].history = nullptr;
        }
        CAgent* sync = AgentFind(WORLD_SYNC, id);
        ASSERT_TEXT(sync, "syncPtr");
        a->ResyncFrom(*sync, id != ctx->track.lastControlled);
    }
}

// The nearest point of the piece a..b to p (b itself from 0.99 on).
AgentPoint Nearest(const AgentPoint& p, const AgentPoint& a, const AgentPoint& b, float* u) {
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float len2 = ex * ex + ey * ey;
    float f = len2 > 0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2 : 0.0f;
    f = std::fmin(std::fmax(f, 0.0f), 1.0f);
    *u = f;
    if (f >= 0.99f)
        return b;
    return {a.x + ex * f, a.y + ey * f, a.plane, 0};
}

bool SegmentNear(const AgentPoint& p, const AgentPoint& a, const AgentPoint& b, float range) {
    if (!AgentPointIsValid(b) || SamePoint(a, b))
        return DistSq(p, a) < range * range;
    float u;
    const AgentPoint q = Nearest(p, a, b, &u);
    return DistSq(p, q) <= range * range &&
           AgentMapGetServices()->pathDistance(q, p, range) <= range;
}

}  // namespace agenttrack

AgentTrack::~AgentTrack() {
    agenttrack::FreeBlocks(*this);
}

void AgentTrackAddState(uint32_t agent) {
    AgentTrack& t = AgentCtx()->track;
    AgentArrayGrow(&t.states, agent + 1);
    ++t.agentCount;
    if (agent == t.lastControlled)
        t.lastControlled = 0;
}

void AgentTrackRemoveState(uint32_t agent) {
    AgentTrack& t = AgentCtx()->track;
    if (agent < t.states.Count())
        t.states[agent] = AgentTrackState{};
    ASSERT_TEXT(t.agentCount, "m_agentCount");
    if (--t.agentCount == 0) {
        agenttrack::FreeBlocks(t);
        t.lastControlled = 0;
    }
}

void AgentTrackSetControlled(uint32_t agent) {
    AgentTrack& t = AgentCtx()->track;
    AgentArrayGrow(&t.states, agent + 1);
    AgentTrackState& s = t.states[agent];
    if (s.clientControlled)
        return;
    t.lastControlled = agent;
    s.clientControlled = 1;
    s.history = nullptr;
}

void AgentTrackRelease(uint32_t agent) {
    AgentTrack& t = AgentCtx()->track;
    if (agent >= t.states.Count() || !t.states[agent].clientControlled)
        return;
    t.states[agent].clientControlled = 0;
    t.states[agent].history = nullptr;
}

bool AgentTrackIsControlled(uint32_t agent) {
    const AgentTrack& t = AgentCtx()->track;
    return agent < t.states.Count() && t.states[agent].clientControlled;
}

uint32_t AgentTrackGetLastControlled() {
    return AgentCtx()->track.lastControlled;
}

void AgentTrackOnMove(CAgent* agent) {
    AgentTrack& t = AgentCtx()->track;
    if (agent->m_agent >= t.states.Count())
        return;
    AgentTrackState& s = t.states[agent->m_agent];
    const bool sync = agent->GetWorld() == WORLD_SYNC;
    if (s.clientControlled && sync) {
        if (AgentTrackCheckServerMove(&s, agent))
            return;
        AgentTrackRelease(agent->m_agent);
        agenttrack::Record(t.states[agent->m_agent], agent);
        agenttrack::ResyncEveryone();
        return;
    }
    if (s.clientControlled != 0 || sync)
        agenttrack::Record(s, agent);
}

const AgentTrackEntry* AgentTrackFind(uint32_t now, const AgentPoint& p, const CVector2& v,
                                      AgentTrackState* s, AgentPoint* point, AgentPoint* heading) {
    using namespace agenttrack;
    ASSERT_TEXT(s->history, "historyState->history");
    *heading = AGENT_INVALID_POINT;
    if (Since(now, s->endTime) > TOLERANCE_TIME) {
        *point = AgentPointIsValid(s->endPoint) ? s->endPoint : s->history->point;
        return nullptr;
    }
    AgentPoint newer = s->endPoint;
    uint32_t newerTime = s->endTime;
    AgentTrackEntry* e = s->history;
    while (Since(e->time, now) > TOLERANCE_TIME) {
        if (!e->older) {
            *point = e->point;
            return e;
        }
        newer = e->point;
        newerTime = e->time;
        e = e->older;
    }
    AgentTrackEntry* chosen = nullptr;
    bool better = false;
    float best = NEAR_SQ;
    const bool still = v.x == 0 && v.y == 0;
    for (; e; newer = e->point, newerTime = e->time, e = e->older) {
        const bool moving = e->velocity.x != 0 || e->velocity.y != 0;
        const uint32_t t = ClampTime(now, e->time, newerTime);
        if (!better && (!chosen || t == now)) {
            *point = Extrapolate(e, t, newer, newerTime);
            *heading = moving ? newer : AGENT_INVALID_POINT;
            chosen = e;
        }
        if (moving && AgentPointIsValid(newer)) {
            float u;
            Nearest(p, e->point, newer, &u);
            uint32_t at = e->time + uint32_t(std::lround(double(u) * double(Since(newerTime, e->time))));
            at = ClampTime(at, now - TOLERANCE_TIME, now + TOLERANCE_TIME);
            if (Since(at, e->time) >= 0 && Since(newerTime, at) >= 0) {
                const AgentPoint q = Extrapolate(e, at, newer, newerTime);
                if (DistSq(p, q) <= best) {
                    best = DistSq(p, q);
                    *point = q;
                    *heading = newer;
                    chosen = e;
                    better = true;
                }
            }
        } else if (!moving && DistSq(p, e->point) <= best) {
            best = DistSq(p, e->point);
            *point = e->point;
            *heading = AGENT_INVALID_POINT;
            chosen = e;
            better = true;
        }
        if (Since(now, e->time) > TOLERANCE_TIME || (still && better))
            break;
    }
    ASSERT_TEXT(chosen, "returnedSegment");
    chosen->older = nullptr;
    return chosen;
}

bool AgentTrackCheckServerMove(AgentTrackState* s, CAgent* sync) {
    using namespace agenttrack;
    ASSERT_TEXT(s->clientControlled, "state->clientControlled");
    ASSERT_TEXT(sync->GetWorld() == WORLD_SYNC, "source.GetWorld() == WORLD_SYNC");
    if ((sync->IsMoving() && sync->m_facingMode == 9) || !AgentPointIsValid(sync->m_point))
        return true;
    AgentTrackEntry* near = nullptr;
    AgentPoint newer = s->endPoint;
    for (AgentTrackEntry* e = s->history; e; newer = e->point, e = e->older)
        if (SegmentNear(sync->m_point, e->point, newer, SERVER_NEAR))
            near = e;
    if (near) {
        near->older = nullptr;
        return true;
    }
    CAgent* async = AgentFind(WORLD_ASYNC, sync->m_agent);
    if (!async || !async->IsInWorld())
        return false;
    const AgentPoint sp = sync->GetPointAtTime(sync->Now());
    const AgentPoint ap = async->GetPointAtTime(async->Now());
    const AgentMapServices* map = AgentMapGetServices();
    if (map->pathDistance(sp, ap, SERVER_REACH) > SERVER_REACH)
        return false;
    unsigned count = 0;
    AgentPoint path[SERVER_PATH_POINTS];
    map->findPath(sp, ap, SERVER_REACH, SERVER_PATH_POINTS, &count, path);
    return count && AgentCheckPathClear(sync, sp, path[0]);
}

void AgentTrackStep() {
    using namespace agenttrack;
    AgentContext* ctx = AgentCtx();
    AgentTrack& t = ctx->track;
    const uint32_t now = ctx->world[WORLD_ASYNC].timerQueue.GetTime();
    const AgentMapServices* map = AgentMapGetServices();
    for (uint32_t id = 0; id < t.states.Count(); ++id) {
        AgentTrackState& s = t.states[id];
        if (!s.history || s.clientControlled)
            continue;
        CAgent* a = AgentFind(WORLD_ASYNC, id);
        if (!a || (a->m_flags & INTERNAL_FLAG_DESTROYING) || !a->IsInWorld())
            continue;
        const AgentPoint p = a->GetPointAtTime(now);
        AgentPoint h, d;
        const AgentTrackEntry* e = AgentTrackFind(now, p, a->m_velocity, &s, &h, &d);
        ASSERT_TEXT(AgentPointIsValid(h), "historyPoint.position != AGENT_INVALID_POSITION");
        const bool heading = e && AgentPointIsValid(d);
        if (map->pathDistance(h, p, WALK_DISTANCE) <= WALK_DISTANCE) {
            if (heading && !SamePoint(d, p) && !SamePoint(d, a->m_targetPoint)) {
                a->SetMoveSpeed(e->speedFraction, e->facingMode);
                a->MoveTo(d, 0, -1);
            }
            continue;
        }
        a->SetPosition(h);
        if (heading && !SamePoint(d, h)) {
            a->SetMoveSpeed(e->speedFraction, e->facingMode);
            a->MoveTo(d, 0, -1);
        }
    }
    for (uint32_t id = 0; id < t.states.Count(); ++id) {
        AgentTrackState& s = t.states[id];
        if (!s.history || Since(now, s.history->time) <= int32_t(REFRESH_MS))
            continue;
        CAgent* from = AgentFind(s.clientControlled ? WORLD_ASYNC : WORLD_SYNC, id);
        ASSERT_TEXT(from, s.clientControlled ? "asyncPtr" : "syncPtr");
        Record(s, from);
    }
}
