// Handlers, dispatch and timers of an event context.
//
// Each event id has a list of handler nodes ordered by descending priority,
// equal priorities in registration order. A dispatch walks the list with a
// cursor node of its own that sits just behind the handler being called, so
// handlers may register and unregister (themselves included) during the
// dispatch: a node added behind the cursor is called in this dispatch, one
// ahead of it is not. A nested dispatch of the same id stops when it meets
// the outer dispatch's cursor, so it calls only the handlers the outer one
// has already passed.
//
// Timers are one-shot, kept in a priority queue by due clock (the context
// clock, wrap-safe); a timer that a timer procedure adds and that is already
// due runs in the same pass.
//
// Every event that reaches a context goes through EventProcess: input state,
// context state by id, recording, then dispatch (ids below 40 only).
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/thread.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "engine/event/evtpriv.h"

namespace {

const EventHdr s_timerHdr = {0, EVENT_TIMER, sizeof(EventDataTimer), nullptr, nullptr};

EventContext* Active() {
    if (!PropContextGet())
        return nullptr;
    return static_cast<EventContext*>(PropGet(PROP_SLOT_EVENT));
}

// The interactive context's handlers and timers belong to the game thread.
void CheckOwnThread(EventContext* context) {
    if (context->flags & EVENT_CONTEXT_INTERACTIVE)
        ASSERT(ThreadIsGameThread());
}

bool CheckHandlerArgs(EventContext* context, uint32_t id, EventHandler handler) {
    ASSERT(context);
    CheckOwnThread(context);
    ASSERT(id < EVENTS);
    ASSERT(id != EVENT_TIMER);
    ASSERT(handler);
    return true;
}

}  // namespace

void EventRegisterHandler(uint32_t id, EventHandler handler, int32_t priority) {
    EventContext* context = Active();
    CheckHandlerArgs(context, id, handler);
    auto* node = new EventHandlerNode{0, handler, priority, {}};
    EventHandlerList& list = context->handlers[id];
    EventHandlerNode* before = nullptr;
    for (EventHandlerNode* n : list) {
        if (!n->marker && n->priority < priority) {
            before = n;
            break;
        }
    }
    if (before)
        list.Link(node, LIST_LINK_BEFORE, before);
    else
        list.InsertTail(node);
}

void EventUnregisterHandler(uint32_t id, EventHandler handler) {
    EventContext* context = Active();
    CheckHandlerArgs(context, id, handler);
    for (EventHandlerNode* n : context->handlers[id]) {
        if (!n->marker && n->proc == handler) {
            delete n;
            return;
        }
    }
}

void EventHandlersClear(EventContext* context) {
    for (EventHandlerList& list : context->handlers)
        while (EventHandlerNode* n = list.Head())
            delete n;
}

void EventDispatch(EventContext* context, uint32_t hdrFlags, uint32_t id, uint32_t bytes,
                   const void* data, void* param) {
    ASSERT_TEXT(id < EVENTS, "id < arrsize(m_handler)");
    uint32_t handled = 0;
    EventHdr hdr = {hdrFlags, id, bytes, &handled, param};
    EventHandlerList& list = context->handlers[id];
    EventHandlerNode cursor{1, nullptr, 0, {}};
    list.InsertHead(&cursor);
    for (;;) {
        EventHandlerNode* node = list.Next(&cursor);
        if (!node)
            break;
        list.Link(&cursor, LIST_LINK_AFTER, node);
        if (node->marker)
            break;
        node->proc(&hdr, data);
        if (handled)
            break;
    }
    list.Unlink(&cursor);
}

void EventProcess(EventContext* context, uint32_t id, uint32_t bytes, const void* data,
                  bool replayed, bool source) {
    EventInputUpdate(id, bytes, data);

    void* param = nullptr;
    switch (id) {
        case EVENT_TICK: {
            uint32_t ms = 0;
            if (bytes >= 4)
                std::memcpy(&ms, data, 4);
            context->clock = TimeAdvance(ms);
            break;
        }
        case EVENT_FRAME:
            EventRunTimers(context, context->clock);
            context->nextInterval = EVENT_IDLE_INTERVAL_MS;
            context->frameResult[0] = context->frameResult[1] = 0;
            param = context->frameResult;
            break;
        case EVENT_START: {
            EventDataStart start;
            ASSERT(bytes >= sizeof start);
            std::memcpy(&start, data, sizeof start);
            TimeSetContextTime(start.fileTime, start.ms);
            context->flags |= EVENT_CONTEXT_STARTED;
            context->clock = start.ms;
            break;
        }
        case EVENT_QUIT:
            context->flags |= EVENT_CONTEXT_QUIT;
            break;
        case EVENT_FRAME_RESULT: {
            uint32_t recorded[2];
            ASSERT(bytes == sizeof recorded);
            std::memcpy(recorded, data, sizeof recorded);
            if (recorded[0] != context->frameResult[0] || recorded[1] != context->frameResult[1]) {
                EventDataDiverged diverged = {{recorded[0], recorded[1]},
                                              {context->frameResult[0], context->frameResult[1]}};
                EventDispatch(context, 0, EVENT_PLAYBACK_DIVERGED, sizeof diverged, &diverged,
                              nullptr);
            }
            break;
        }
        default:
            break;
    }

    if (context->recordFile[0] && !EventLogAppend(&context->log, id, bytes, data, source)) {
        EventLogReset(&context->log);
        context->recordFile[0] = 0;
        LogMsg(1, "Event recording stopped: the log reached its limit");
    }

    if (id < EVENTS) {
        context->flags &= ~(EVENT_CONTEXT_REPLAYED | EVENT_CONTEXT_SOURCE);
        if (replayed)
            context->flags |= EVENT_CONTEXT_REPLAYED;
        if (source)
            context->flags |= EVENT_CONTEXT_SOURCE;
        EventDispatch(context, (replayed ? uint32_t(EVENT_HDR_REPLAYED) : 0u) | (source ? uint32_t(EVENT_HDR_SOURCE) : 0u),
                      id, bytes, data, param);
    }
}

void EventTimerAdd(float seconds, EventHandler handler, uint32_t value) {
    EventContext* context = Active();
    ASSERT(context);
    CheckOwnThread(context);
    ASSERT(handler);
    auto* timer = new EventTimer{handler, value, context->clock, {}};
    // Truncated toward zero; a value outside the 64-bit range is no time.
    double ms = double(seconds) * 1000.0;
    int64_t delay = (std::isfinite(ms) && std::fabs(ms) < 9.2e18) ? int64_t(ms) : 0;
    timer->due.m_time = context->clock + uint32_t(delay);
    context->timers.PriqInsert(timer);
    if (!(context->flags & (EVENT_CONTEXT_INTERACTIVE | EVENT_CONTEXT_PLAYBACK))) {
        uint32_t due = 0;
        int timerValid = EventTimerEarliest(context, &due);
        ASSERT(timerValid);
        EventWakeContext(context, context->lastRun + (due - context->clock));
    }
}

void EventTimerRemove(EventHandler handler, uint32_t value) {
    EventContext* context = Active();
    ASSERT(context);
    CheckOwnThread(context);
    for (unsigned i = 0; i < context->timers.Count(); ++i) {
        EventTimer* timer = context->timers.At(i);
        if (timer->proc == handler && timer->value == value) {
            delete timer;  // leaves the queue with its link
            return;
        }
    }
}

int EventTimerEarliest(EventContext* context, uint32_t* due) {
    EventTimer* timer = context->timers.Root();
    if (!timer)
        return 0;
    *due = timer->due.m_time;
    return 1;
}

void EventTimerClear(EventContext* context) {
    while (EventTimer* timer = context->timers.Root())
        delete timer;
}

void EventRunTimers(EventContext* context, uint32_t clock) {
    while (EventTimer* timer = context->timers.Root()) {
        if (int32_t(timer->due.m_time - clock) > 0)
            break;
        EventDataTimer data = {timer->value, float(clock - timer->start) / 1000.0f};
        EventHandler proc = timer->proc;
        delete timer;
        ASSERT(proc);
        proc(&s_timerHdr, &data);
    }
}
