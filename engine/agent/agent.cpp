// The agent context (slot 2 of every property context), the definitions
// and the operations the rest of the client calls. See agent.h for the two
// worlds and agentint.h for the records.
//
// Every state-changing operation folds its own constant and the agent id
// into a running word, and every state update folds the agent's point,
// angle and event times into a second; nothing reads them, they only make a
// run's history comparable between two builds.
#include "engine/agent/agent.h"

#include <cmath>

#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/agent/agentint.h"

namespace {

enum : uint32_t {
    AGENT_FOLD_MOVE = 0x4d4f5645,
    AGENT_FOLD_FACE = 0x46414345,
    AGENT_FOLD_ROTATE = 0x524f5441,
    AGENT_FOLD_STOP = 0x53544f50,
    AGENT_FOLD_STOP_ROTATION = 0x53545252,
    AGENT_FOLD_DESTROY_ALL = 0x44414c4c,
    AGENT_FOLD_BOUNDS = 0x424f554e,
};

constexpr float AGENT_MIN_ROTATE_RATE = 0.03141593f;
constexpr float AGENT_MAX_ROTATE_RATE = 62.831856f;
constexpr float AGENT_ANGLE_PI = 3.14159265f;
// The widest world the grid takes, in cells per axis: twice the largest map
// the terrain allows.
constexpr int AGENT_GRID_MAX_SPAN = 512;

void* AgentContextCreate() {
    return new AgentContext;
}

}  // namespace

// Agents left when a context goes (a context torn down without the exit
// hook, or a test) are deleted without notifications.
void AgentContextFreeAgents(AgentContext* ctx) {
    for (uint32_t w : {WORLD_ASYNC, WORLD_SYNC}) {
        CArray<CAgent*>& array = ctx->world[w].agentArray;
        for (unsigned id = array.Count(); id-- > 0;) {
            if (CAgent* a = array[id]) {
                a->m_flags = (a->m_flags | INTERNAL_FLAG_DESTROYING) & ~INTERNAL_FLAG_IN_WORLD;
                delete a;
            }
        }
    }
}

namespace {

// The record being destroyed need not be the one in the slot. Afterwards the slot gets its earlier
// value back, or null when that value was this record, so it is not left pointing at freed memory.
void AgentContextDestroy(void* record) {
    auto* ctx = static_cast<AgentContext*>(record);
    void* current = PropGet(PROP_SLOT_AGENT);
    // The agents' destructors reach their context through the slot.
    PropSet(PROP_SLOT_AGENT, ctx);
    AgentContextFreeAgents(ctx);
    PropSet(PROP_SLOT_AGENT, current == record ? nullptr : current);
    delete ctx;
}

// Every agent that is in its world takes its cells again (the grid's dims
// changed under it).
void AgentReregisterAll(AgentContext* ctx) {
    for (AgentWorld& world : ctx->world) {
        for (CAgent* a : world.agentArray) {
            if (!a)
                continue;
            // These rectangles refer to the old grid. Emptied first, they are not taken for cells
            // still held in the new one.
            for (AgentCellRect& c : a->m_cells)
                c = {};
            const uint32_t now = world.timerQueue.GetTime();
            if (a->IsInWorld() && AgentPointIsValid(a->m_point))
                a->UpdateCells(now, a->GetPointAtTime(now));
            a->Reschedule(now);
        }
    }
}

}  // namespace

// A context made without records (tools, fuzzers) gets its record on first
// use.
AgentContext* AgentCtx() {
    // The result is never null, so callers use it unchecked. A record made here has no definitions
    // until AgentRegisterDef is called for it.
    auto* context = static_cast<AgentContext*>(PropGet(PROP_SLOT_AGENT));
    if (!context) {
        context = new AgentContext;
        PropSet(PROP_SLOT_AGENT, context);
    }
    return context;
}

// Null means an id past the array or an empty slot. A copy that is being destroyed is still
// returned until it is deleted, so a caller that cares tests INTERNAL_FLAG_DESTROYING itself, as
// AgentExists does.
CAgent* AgentFind(uint32_t world, uint32_t agent) {
    const CArray<CAgent*>& array = AgentCtx()->world[world].agentArray;
    return agent < array.Count() ? array[agent] : nullptr;
}

// For ids that must exist: past the array the array's own index check asserts, and on an empty
// slot the one here does.
CAgent* AgentGetAsync(const AgentContext* ctx, uint32_t agent) {
    CAgent* a = ctx->world[WORLD_ASYNC].agentArray[agent];
    ASSERT_TEXT(a, "ptr");
    return a;
}

CAgent* AgentGetAsync(uint32_t agent) {
    return AgentGetAsync(AgentCtx(), agent);
}

// Rotates the word left by 5, mixes the value in and multiplies, so the order of the folds matters
// as well as their values. For example 0x80000001 rotates to 0x20 | 0x10 = 0x30. The multiplier is
// odd, so two different words stay different after folding the same value.
void AgentFoldWord(uint32_t* word, uint32_t value) {
    *word = (((*word << 5) | (*word >> 27)) ^ value) * 0x9E3779B1u;
}

void AgentStartup() {
    PropRegisterCreate(PROP_SLOT_AGENT, AgentContextCreate);
    PropRegisterDestroy(PROP_SLOT_AGENT, AgentContextDestroy);
}

void AgentRegisterDef(uint32_t def, AgentFactoryFunc factory) {
    // Valid ids are 1 to 8, as 0 is refused and the limit is 9. Registering an id again replaces
    // its whole entry, in the current context only.
    ASSERT_TEXT(def, "agentDef");
    ASSERT_TEXT(def < AGENT_MAX_DEF_COUNT, "agentDef < AGENT_MAX_DEF_COUNT");
    AgentCtx()->def[def] = {factory, 0, AGENT_DEF_SPACING};
}

// ---------------------------------------------------------------- queries

bool AgentExists(uint32_t agent) {
    const CAgent* a = AgentFind(WORLD_ASYNC, agent);
    return a && !(a->m_flags & INTERNAL_FLAG_DESTROYING);
}

// The object comes from the notify queue's entry with the same id. There can be fewer entries than
// agents, so a result of 1 can come with a null object. An agent being destroyed still answers
// here, unlike in AgentExists.
int AgentGetDef(uint32_t agent, uint32_t* def, void** object) {
    AgentContext* ctx = AgentCtx();
    const CAgent* a = AgentFind(WORLD_SYNC, agent);
    if (!a) {
        *def = 0;
        *object = nullptr;
        return 0;
    }
    *def = a->m_def;
    const CArray<AgentNotifyEntry>& entries = ctx->notifyQueue.entries;
    *object = agent < entries.Count() ? entries[agent].object : nullptr;
    return 1;
}

// The views read every agent's point and facing each frame: one context
// lookup serves the copy, its world's clock and the world's bounds.
void AgentGetPoint(AgentPoint* out, uint32_t agent) {
    const AgentContext* ctx = AgentCtx();
    const CAgent* a = AgentGetAsync(ctx, agent);
    *out = a->GetPointAtTime(ctx->world[a->GetWorld()].timerQueue.GetTime(), ctx->worldDims);
    AgentCheckPos(ctx->worldDims, {out->x, out->y});
}

void AgentGetPosition(float* x, float* y, uint32_t agent) {
    AgentPoint p;
    AgentGetPoint(&p, agent);
    *x = p.x;
    *y = p.y;
}

void AgentGetDirection(CVector2* out, uint32_t agent) {
    const AgentContext* ctx = AgentCtx();
    CAgent* a = AgentGetAsync(ctx, agent);
    *out = a->GetDirectionAtTime(ctx->world[a->GetWorld()].timerQueue.GetTime());
}

void AgentGetVelocity(CVector2* out, uint32_t agent) {
    *out = AgentGetAsync(agent)->m_velocity;
}

uint32_t AgentGetTeamToken(uint32_t agent) {
    return AgentGetAsync(agent)->m_teamToken;
}

// ---------------------------------------------------------------- commands

void AgentMoveTo(uint32_t agent, const AgentPoint& target, float speed, uint32_t facingMode,
                 uint32_t userValue) {
    AgentContext* ctx = AgentCtx();
    AgentFoldWord(&ctx->runningWord, AGENT_FOLD_MOVE);
    AgentFoldWord(&ctx->runningWord, agent);
    ASSERT_TEXT(AgentPointIsValid(target), "target.position != AGENT_INVALID_POSITION");
    ASSERT_TEXT(speed >= AGENT_MIN_MOVE_SPEED, "speed >= AGENT_MIN_MOVE_SPEED");
    ASSERT_TEXT(speed <= AGENT_MAX_MOVE_SPEED, "speed <= AGENT_MAX_MOVE_SPEED");
    AgentWorldCheckPos({target.x, target.y});
    CAgent* a = AgentGetAsync(agent);
    AgentTrackSetControlled(agent);
    // Bits above the mask are dropped, so 16 acts as 0, whereas AgentSetFacing asserts on them.
    facingMode &= AGENT_FACING_MASK;
    if (speed != a->m_speedFraction || facingMode != a->m_facingMode)
        a->SetMoveSpeed(speed, facingMode);
    a->m_moveUserValue = userValue;
    a->MoveTo(target, 0, -1);
}

void AgentSetFacing(uint32_t agent, const CVector2& direction, uint32_t facingMode) {
    AgentContext* ctx = AgentCtx();
    AgentFoldWord(&ctx->runningWord, AGENT_FOLD_FACE);
    AgentFoldWord(&ctx->runningWord, agent);
    ASSERT_TEXT(!(facingMode & ~AGENT_FACING_MASK), "!(facingMode & ~AGENT_FACING_MASK)");
    CAgent* a = AgentGetAsync(agent);
    AgentTrackSetControlled(agent);
    a->SetFacing(direction, facingMode);
}

void AgentRotateTo(uint32_t agent, float angle, float rate, uint32_t userValue) {
    AgentContext* ctx = AgentCtx();
    AgentFoldWord(&ctx->runningWord, AGENT_FOLD_ROTATE);
    AgentFoldWord(&ctx->runningWord, agent);
    // Either infinity passes; NaN fails both halves.
    ASSERT_TEXT(std::isinf(angle) || (angle >= -AGENT_ANGLE_PI && angle <= AGENT_ANGLE_PI),
                "(angle >= -PI && angle <= PI) || isinf(angle)");
    ASSERT_TEXT(rate > 0, "rate > 0");
    // The check above has to come first, because the clamp would turn a rate of 0 into a slow
    // turn. A rate of 100 becomes 62.831856 and 0.001 becomes 0.03141593.
    rate = std::fmin(std::fmax(rate, AGENT_MIN_ROTATE_RATE), AGENT_MAX_ROTATE_RATE);
    CAgent* a = AgentGetAsync(agent);
    a->m_turnUserValue = userValue;
    a->RotateTo(angle, rate);
}

void AgentStop(uint32_t agent, uint32_t userValue) {
    AgentContext* ctx = AgentCtx();
    AgentFoldWord(&ctx->runningWord, AGENT_FOLD_STOP);
    AgentFoldWord(&ctx->runningWord, agent);
    CAgent* a = AgentGetAsync(agent);
    // Set before the stop, since the stop notification carries this value.
    a->m_moveUserValue = userValue;
    a->StopMovement();
}

void AgentStopRotation(uint32_t agent, uint32_t userValue) {
    AgentContext* ctx = AgentCtx();
    AgentFoldWord(&ctx->runningWord, AGENT_FOLD_STOP_ROTATION);
    AgentFoldWord(&ctx->runningWord, agent);
    CAgent* a = AgentGetAsync(agent);
    a->m_turnUserValue = userValue;
    a->StopRotation();
}

void AgentReleaseControl(uint32_t agent) {
    AgentTrackRelease(agent);
}

// ---------------------------------------------------------------- context-wide

int AgentAdvance(uint32_t elapsedMs) {
    // Catches a negative time difference that wrapped: any value from 0x80000000 up fails.
    ASSERT_TEXT(int32_t(elapsedMs) >= 0, "(int)elapsedMs >= 0");
    AgentContext* ctx = AgentCtx();
    // The caller's value is folded before AgentClockAdjust can change it, so the word records the
    // input.
    AgentFoldWord(&ctx->runningWord, elapsedMs);
    AgentClockAdjust(&elapsedMs);
    AgentTrackStep();
    AgentTimerAdvance(&ctx->world[WORLD_ASYNC].timerQueue, elapsedMs);
    return -1;
}

// Works in two steps: Destroy marks the agents, and a later dispatch sends their notifications and
// deletes them. With advance set, AgentAdvance(0) runs before the marking to deliver what was
// already waiting, and again after it to finish the deletion. Without it the marked copies are
// still in the arrays on return.
void AgentDestroyAll(int advance) {
    AgentContext* ctx = AgentCtx();
    AgentFoldWord(&ctx->runningWord, AGENT_FOLD_DESTROY_ALL);
    if (advance)
        AgentAdvance(0);
    // A count and not a flag, so a nested call does not end the clearing early. It stays raised
    // through the second advance, where code run by the dispatch can still see it.
    ++ctx->apiClearing;
    for (uint32_t w : {WORLD_SYNC, WORLD_ASYNC}) {
        const CArray<CAgent*>& array = ctx->world[w].agentArray;
        for (unsigned id = array.Count(); id-- > 0;) {
            CAgent* a = array[id];
            if (a && !(a->m_flags & INTERNAL_FLAG_DESTROYING))
                a->Destroy();
        }
    }
    if (advance)
        AgentAdvance(0);
    ASSERT_TEXT(ctx->apiClearing, "context->apiClearing");
    --ctx->apiClearing;
}

void AgentResyncAll() {
    AgentContext* ctx = AgentCtx();
    const CArray<CAgent*>& array = ctx->world[WORLD_ASYNC].agentArray;
    for (unsigned id = 0; id < array.Count(); ++id) {
        CAgent* a = array[id];
        if (!a || (a->m_flags & INTERNAL_FLAG_DESTROYING))
            continue;
        AgentTrackRelease(id);
        CAgent* sync = AgentFind(WORLD_SYNC, id);
        ASSERT_TEXT(sync, "syncPtr");
        // The second argument is false only for the agent steered last, which keeps its own
        // facing: with agent 2 steered last, agent 1 passes true and agent 2 false. Releasing
        // control leaves lastControlled as it was, so it can still be read here.
        a->ResyncFrom(*sync, id != ctx->track.lastControlled);
    }
}

void AgentSetWorldBounds(float x0, float y0, float x1, float y1) {
    AgentContext* ctx = AgentCtx();
    AgentFoldWord(&ctx->runningWord, AGENT_FOLD_BOUNDS);
    // NaN and infinities must be stopped before the casts to int16_t below. A rectangle without
    // width or height passes: 0, 0, 0, 0 gives a world from -1024 to 1024.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
        x1 < x0 || y1 < y0) {
        LogMsg(2, "Agent: the map rectangle (%g, %g, %g, %g) is not a rectangle; the world keeps its bounds",
               double(x0), double(y0), double(x1), double(y1));
        return;
    }
    AgentRectF dims = {x0 - AGENT_WORLD_MARGIN, y0 - AGENT_WORLD_MARGIN, x1 + AGENT_WORLD_MARGIN,
                       y1 + AGENT_WORLD_MARGIN};
    // The grid holds a cell set per 2048 units: a rectangle beyond any map
    // the terrain can hold is cut to the widest the grid takes.
    const float maxSpan = float(AGENT_GRID_MAX_SPAN - 2) * CELL_SIZE;
    // Keeps the cell indices within int16_t: 32765 cells of 2048 units are 67,102,720 units, and
    // the upper index, one more, is 32766.
    const float limit = float(INT16_MAX - 2) * CELL_SIZE;
    // The low edges are raised first because the cut below measures maxSpan from them. A span of
    // 510 cell lengths then takes 511 grid cells, within the 512 allowed.
    dims.x0 = std::fmax(dims.x0, -limit);
    dims.y0 = std::fmax(dims.y0, -limit);
    if (dims.x1 - dims.x0 > maxSpan || dims.y1 - dims.y0 > maxSpan || dims.x1 > limit ||
        dims.y1 > limit) {
        LogMsg(2, "Agent: the map rectangle (%g, %g, %g, %g) is wider than the agent grid; it is cut",
               double(x0), double(y0), double(x1), double(y1));
        dims.x1 = std::fmin(std::fmin(dims.x1, dims.x0 + maxSpan), limit);
        dims.y1 = std::fmin(std::fmin(dims.y1, dims.y0 + maxSpan), limit);
    }
    ctx->worldDims = dims;
    // Low edges are rounded down and high edges lie one past the last cell. A map from 0 to 4096
    // gives a world from -1024 to 5120, which is -0.5 to 2.5 cells, so the grid runs from -1 to 3.
    const AgentCellRect cells = {int16_t(std::floor(dims.x0 / CELL_SIZE)),
                                 int16_t(std::floor(dims.y0 / CELL_SIZE)),
                                 int16_t(std::floor(dims.x1 / CELL_SIZE) + 1),
                                 int16_t(std::floor(dims.y1 / CELL_SIZE) + 1)};
    // Both grids must have their new size before the agents take cells in them again.
    for (AgentWorld& world : ctx->world)
        AgentGridSetDims(&world.grid, cells);
    AgentReregisterAll(ctx);
}

void AgentSetConnection(MsgConn* connection) {
    AgentCtx()->track.connection = connection;
}

MsgConn* AgentGetConnection() {
    return AgentCtx()->track.connection;
}

void AgentSuppressSyncWarnings() {
    AgentCtx()->suppressSyncWarnings = true;
}

void AgentWorldCheckPos(const CVector2& pos) {
    AgentCheckPos(AgentCtx()->worldDims, pos);
}

// Both edges belong to the world, so a point on a bound passes. NaN fails, as every comparison
// with it is false. Targets handed in and points worked out by AgentGetPoint go through the same
// check.
void AgentCheckPos(const AgentRectF& d, const CVector2& pos) {
    ASSERT_TEXT(pos.x >= d.x0, "pos.x >= worldDims.x0");
    ASSERT_TEXT(pos.y >= d.y0, "pos.y >= worldDims.y0");
    ASSERT_TEXT(pos.x <= d.x1, "pos.x <= worldDims.x1");
    ASSERT_TEXT(pos.y <= d.y1, "pos.y <= worldDims.y1");
}
