// The worlds' clocks and timer queues.
//
// A queue is a heap of CAgentTimer nodes, earliest target first (wrap-safe)
// and by tie-break key at equal targets, so agents due at one ms fire in id
// order. Advancing fires every node whose target is reached, moving the
// clock to each target on the way, and dispatches the pending notifications
// before each step.
//
// A node may re-insert itself at the current ms from its own OnTimer. The
// guard against a node doing so for ever counts the firings of each node at
// one ms within one advance: thousands of agents due at the same ms are
// normal (a crowd created at once) and never trip it.
#include <algorithm>

#include "engine/agent/agentint.h"

namespace {

void AgentTimerFire(AgentTimerQueue* queue, CAgentTimer* node, uint32_t generation) {
    if (node->m_reps && node->m_repsTime == queue->m_time && node->m_repsGen == generation) {
        ++node->m_reps;
    } else {
        node->m_reps = 1;
        node->m_repsTime = queue->m_time;
        node->m_repsGen = generation;
    }
    queue->m_errorRepsAtTime = node->m_reps >= AGENT_REPS_WARN;
    ASSERT_TEXT(node->m_reps < AGENT_REPS_LIMIT, "repsAtTime < 0x1000");
    node->OnTimer();
}

}  // namespace

int AgentTimerAdvance(AgentTimerQueue* queue, uint32_t elapsedMs) {
    ASSERT_TEXT(int32_t(elapsedMs) >= 0, "(int)elapsedMs >= 0");
    ASSERT_TEXT(!queue->m_advancing, "!m_advancing");
    queue->m_advancing = true;
    queue->m_advanceEnd = queue->m_time + elapsedMs;
    const uint32_t generation = ++queue->m_generation;
    for (;;) {
        AgentNotifyDispatch();
        CAgentTimer* node = queue->Root();
        if (!node)
            break;
        ASSERT(node->IsLinked());
        const uint32_t delay = node->GetTargetMs() - queue->m_time;
        if (delay == 0) {
            AgentTimerFire(queue, node, generation);
            continue;
        }
        ASSERT_TEXT(int32_t(delay) >= 0, "(int)delay >= 0");
        if (elapsedMs < delay)
            break;
        queue->m_time += delay;
        elapsedMs -= delay;
        AgentTimerFire(queue, node, generation);
    }
    if (elapsedMs) {
        queue->m_time += elapsedMs;
        queue->m_errorRepsAtTime = false;
    }
    queue->m_advancing = false;
    if (!queue->Count())
        return -1;
    const uint32_t delay = queue->Root()->GetTargetMs() - queue->m_time;
    ASSERT_TEXT(delay, "delay");
    return int(delay);
}

uint32_t AgentTimerQueueInsert(AgentTimerQueue* queue, CAgentTimer* timer) {
    const uint32_t delay = timer->GetTargetMs() - queue->m_time;
    ASSERT_TEXT(int32_t(delay) >= 0, "(int)(timer->GetTargetMs() - m_time) >= 0");
    ASSERT_TEXT(!queue->m_errorRepsAtTime || int32_t(delay) > 0,
                "!m_errorRepsAtTime || ((int)(timer->GetTargetMs() - m_time) > 0)");
    queue->PriqInsert(timer);
    return delay;
}

void AgentTimerSet(CAgentTimer* timer, uint32_t targetMs) {
    AgentTimerQueue* queue = timer->Queue();
    if (!queue)
        queue = &AgentCtx()->world[WORLD_SYNC].timerQueue;
    timer->m_link.Unlink();
    timer->m_link.m_time = targetMs;
    AgentTimerQueueInsert(queue, timer);
}

uint32_t AgentTimerGetTime() {
    return AgentCtx()->world[WORLD_SYNC].timerQueue.GetTime();
}

void AgentTimerSetClock(AgentTimerQueue* queue, uint32_t time) {
    const uint32_t shift = time - queue->m_time;
    // A target that lands on 0 moves to 1: 0 means "no event" to the agents.
    for (unsigned i = 0; i < queue->Count(); ++i)
        queue->At(i)->m_link.m_time = AgentTimeNonZero(queue->At(i)->m_link.m_time + shift);
    queue->m_time = time;
    // The agents of the queue's world hold their own times beside the
    // queued targets; they move with the clock, or an arrival due at a
    // shifted target would never match its stop time.
    AgentContext* ctx = AgentCtx();
    for (AgentWorld& world : ctx->world) {
        if (&world.timerQueue != queue)
            continue;
        for (CAgent* a : world.agentArray) {
            if (!a)
                continue;
            for (uint32_t* t : {&a->m_timeCellEvent, &a->m_timeObstacleEvent, &a->m_timeRadiusEvent,
                                &a->m_timeStopMovement, &a->m_timeRotationEnd})
                if (*t)
                    *t = AgentTimeNonZero(*t + shift);
            a->m_timeReference += shift;
        }
    }
}

// ---------------------------------------------------------------- rate control

namespace agentclock {

constexpr uint32_t RATE_DENOM = 32;
constexpr uint32_t STALL_START_MS = 1250;  // no time message for this long: slow down
constexpr uint32_t STALL_STOP_MS = 3250;   // and stand still from here
constexpr int32_t LAG_BEHIND_MS = 250;     // the predicted clock runs faster behind this
constexpr int32_t LAG_AHEAD_MS = -50;      // and slower ahead of this

AgentStallSendFunc s_stallSend;  // the game client's sender of 12 and 13

}  // namespace agentclock

void AgentSetStallSender(AgentStallSendFunc send) {
    agentclock::s_stallSend = send;
}

// The predicted clock runs 1/32 faster while it lags the server by more
// than 250 ms, 1/32 slower while it is more than 50 ms ahead, slows to a
// stop between 1250 and 3250 ms after the last time message and stands
// until the next one; the server hears when it starts to slow (12) and
// when time messages come again (13).
void AgentClockAdjust(uint32_t* elapsedMs) {
    using namespace agentclock;
    AgentContext* ctx = AgentCtx();
    const uint32_t elapsed = *elapsedMs;
    // Saturating: a client left alone for weeks must not see the time
    // messages "resume".
    const uint32_t since = ctx->sinceTimeMsg > UINT32_MAX - elapsed ? UINT32_MAX
                                                                     : ctx->sinceTimeMsg + elapsed;
    ctx->sinceTimeMsg = since;
    uint32_t rate;
    if (since >= STALL_STOP_MS) {
        rate = 0;
    } else if (since >= STALL_START_MS) {
        rate = RATE_DENOM - (since * RATE_DENOM - STALL_START_MS * RATE_DENOM) / 2000;
        ASSERT_TEXT(rate <= RATE_DENOM + 1, "rate <= RATE_DENOM + 1");
    } else if (ctx->clockLag > LAG_BEHIND_MS) {
        rate = RATE_DENOM + 1;
    } else if (ctx->clockLag >= LAG_AHEAD_MS) {
        rate = RATE_DENOM;
    } else {
        rate = RATE_DENOM - 1;
    }
    const uint64_t t = uint64_t(elapsed) * rate + ctx->rateCarry;
    *elapsedMs = uint32_t(std::min<uint64_t>(t >> 5, 0x7fffffff));
    ctx->rateCarry = uint32_t(t & (RATE_DENOM - 1));
    if (ctx->track.connection && s_stallSend) {
        if (since >= STALL_START_MS && ctx->prevSinceTimeMsg < STALL_START_MS)
            s_stallSend(12);
        else if (since < STALL_START_MS && ctx->prevSinceTimeMsg >= STALL_START_MS)
            s_stallSend(13);
    }
    ctx->prevSinceTimeMsg = since;
}
