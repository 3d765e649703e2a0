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
    for (unsigned i = 0; i < queue->Count(); ++i)
        queue->At(i)->m_link.m_time += shift;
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

// The rate control of the predicted clock comes with the channel's time
// messages; until then frame time passes as it is.
void AgentClockAdjust(uint32_t*) {}
