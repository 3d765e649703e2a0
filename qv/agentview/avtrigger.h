// Agent-view triggers: presentation events for later.
//
// A trigger fires at a time on the agent-view clock (double-precision
// seconds, reset to 0 when the views start and advanced by each frame's
// elapsed time): it tells an agent's view (OnTrigger; nothing when the
// view is gone by then) or, without an agent, calls a function. Triggers
// wait in a binary heap by time, earliest first; AvTriggerUpdate fires
// every trigger that is due, also those made due by the firing itself.
//
// A fired trigger leaves the queue and its owner's list and goes back to
// the pool; a trigger cancelled while it fires (from its own callback) is
// only taken out of the queue, the firing frees it.
//
// Times are kept in double precision: a single-precision time rounded up
// past the clock would keep a trigger of delay 0 from firing at the next
// update.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/list.h"
#include "base/rtl/priq.h"

namespace IAgentView {
struct CTrigger;
struct ActionChar;
}
using AvTriggerFunc = void (*)(IAgentView::CTrigger* trigger);

// The queue link with its key: the clock value at which it fires.
class AvTriggerPriority : public CPriority {
public:
    static bool IsBefore(const AvTriggerPriority& a, const AvTriggerPriority& b) { return a.m_time < b.m_time; }
    double m_time = 0;
};

namespace IAgentView {
struct CTrigger {
    AvTriggerPriority queueLink;  // with the time
    CListLink ownerLink;          // the owner's trigger list (a ghost's, a view's)
    uint32_t agent = 0;           // whose view is told; 0: call the function
    uint32_t type = 0;            // the creator's event type
    AvTriggerFunc function = nullptr;
    uintptr_t value = 0;          // the creator's data word
    void* owner = nullptr;        // the creator's object
    bool fired = false;
    CList<ActionChar> actions;    // actions parked under it, by their triggerLink

    double Time() const { return queueLink.m_time; }
};
}  // namespace IAgentView

IAgentView::CTrigger* AvTriggerCreateForAgent(uint32_t type, float delay, uintptr_t value, void* owner,
                                              uint32_t agent);
IAgentView::CTrigger* AvTriggerCreate(uint32_t type, float delay, uintptr_t value, void* owner,
                                      AvTriggerFunc function);
// Fires it now, takes it out of the queue and frees it.
void AvTriggerFire(IAgentView::CTrigger* trigger);
// Takes it out of the queue; frees it unless it has fired.
void AvTriggerCancel(IAgentView::CTrigger* trigger);
// Takes it out of the queue and its owner's list (the caller keeps it).
void AvTriggerUnqueue(IAgentView::CTrigger* trigger);
void AvTriggerUpdate(float elapsed);
void AvTriggerResetClock();
double AvTriggerGetClock();
unsigned AvTriggerQueued();
// Frees every queued trigger without firing it, then the pool and queue.
void AvTriggerShutdown();
