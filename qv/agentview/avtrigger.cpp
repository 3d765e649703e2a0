/*
 * Keeps timed events in one pool and one heap keyed by fire time, and hands each to an agent's
 * view or to a callback once the clock reaches it. Creating a trigger stamps it with the current
 * clock plus its delay; each update advances the clock, then fires from the root until the
 * earliest one lies ahead. Pool, heap and clock share a single state.
 */
#include "qv/agentview/avtrigger.h"

#include "base/rtl/blockpool.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avcharaction.h"

using IAgentView::CTrigger;

namespace avtrigger {

struct TriggerState {
    CTypedPool<CTrigger> pool;
    CPriQueueDecl<CTrigger, AvTriggerPriority, &CTrigger::queueLink> queue;
    double clock = 0;  // seconds since the views started
};

TriggerState& State() {
    static TriggerState s_triggers;
    return s_triggers;
}

CTrigger* New(uint32_t type, float delay, uintptr_t value, void* owner) {
    TriggerState& s = State();
    CTrigger* trigger = s.pool.New();
    trigger->actions.Init(ListLinkOffsetOf<IAgentView::ActionChar, &IAgentView::ActionChar::triggerLink>());
    trigger->type = type;
    trigger->value = value;
    trigger->owner = owner;
    // The heap orders by this time, so it must be set before the insert: clock 10.0 and delay 0.5
    // give 10.5.
    trigger->queueLink.m_time = s.clock + double(delay);
    s.queue.PriqInsert(trigger);
    return trigger;
}

}  // namespace avtrigger

CTrigger* AvTriggerCreateForAgent(uint32_t type, float delay, uintptr_t value, void* owner, uint32_t agent) {
    CTrigger* trigger = avtrigger::New(type, delay, value, owner);
    trigger->agent = agent;
    return trigger;
}

CTrigger* AvTriggerCreate(uint32_t type, float delay, uintptr_t value, void* owner, AvTriggerFunc function) {
    CTrigger* trigger = avtrigger::New(type, delay, value, owner);
    trigger->function = function;
    return trigger;
}

void AvTriggerFire(CTrigger* trigger) {
    // Set before the callback runs, so that AvTriggerCancel called from inside it leaves the
    // delete to this function; otherwise the trigger would be deleted twice.
    trigger->fired = true;
    if (trigger->agent) {
        if (CAvAgent* view = ManagerFindAgent(trigger->agent))
            view->OnTrigger(trigger);
    } else if (trigger->function) {
        trigger->function(trigger);
    }
    trigger->queueLink.Unlink();
    trigger->ownerLink.Unlink();
    avtrigger::State().pool.Delete(trigger);
}

void AvTriggerCancel(CTrigger* trigger) {
    trigger->queueLink.Unlink();
    if (!trigger->fired) {
        trigger->ownerLink.Unlink();
        avtrigger::State().pool.Delete(trigger);
    }
}

void AvTriggerUnqueue(CTrigger* trigger) {
    trigger->queueLink.Unlink();
    trigger->ownerLink.Unlink();
}

void AvTriggerUpdate(float elapsed) {
    avtrigger::TriggerState& s = avtrigger::State();
    s.clock += double(elapsed);
    // The root is read afresh on each pass because a callback may have queued or cancelled
    // triggers.
    while (CTrigger* first = s.queue.Root()) {
        if (first->Time() > s.clock)
            break;
        AvTriggerFire(first);
    }
}

void AvTriggerResetClock() {
    // Queued triggers keep their absolute times: one due at 12.5 then waits 12.5 seconds from the
    // reset.
    avtrigger::State().clock = 0;
}

double AvTriggerGetClock() {
    return avtrigger::State().clock;
}

unsigned AvTriggerQueued() {
    return avtrigger::State().queue.Count();
}

void AvTriggerShutdown() {
    avtrigger::TriggerState& s = avtrigger::State();
    while (CTrigger* trigger = s.queue.Root()) {
        trigger->queueLink.Unlink();
        trigger->ownerLink.Unlink();
        s.pool.Delete(trigger);
    }
    s.queue.PriqClear();
    s.pool.Destroy();
}
