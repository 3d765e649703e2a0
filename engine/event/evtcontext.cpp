// Event contexts and the scheduler.
//
// Scheduler state (under s_lock): the priority queue of contexts by next-run
// time (wrap-safe) and sequence number, the context count, the stopping flag
// and the shutdown callback. The lock is never held while a context runs: a
// context leaves the queue before its run and is inserted again after it, so
// one thread at a time runs it. Sequence numbers come from one atomic
// counter; a context whose number is newer than the scheduler call's was run
// (or rescheduled) during this call and waits for the next call.
//
// Sleep results: an interactive context never lets its worker block (it
// yields with 0 or 1 ms sleeps and asks to be called again at once); after
// running a non-interactive context the worker sleeps at most 16 ms; with
// only sleeping contexts it sleeps until the earliest next run; with none it
// has no limit. Posting into a sleeping context pulls its next run forward
// and wakes the workers.
//
// Lifetime: a context lives in slot 3 of its own property context, made by
// EventContextConstruct and destroyed by EventContextDestruct when that
// property context is destroyed (at the end of the run that dispatched
// quit). The first context puts the scheduler among the workers' idle
// procedures and the time queries on the context clocks; the last one takes
// both back and signals shutdown.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/thread.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/w9x/worker.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/event/evtpriv.h"
#include "engine/gr/gr.h"

namespace {

using ContextQueue = CPriQueueDecl<EventContext, CPriorityTime2, &EventContext::sched>;

CCritSection s_lock;                       // the scheduler lock
ContextQueue* s_queue;                     // contexts by next run; made once, never freed
unsigned s_contextCount;                   // live event contexts
bool s_stopping;                           // EventQuit, or the interactive context ended
std::atomic<uint32_t> s_sequence;          // every call and rescheduling takes a number
uint32_t s_fps;                            // frame-rate limit, 0 = none
uint64_t s_frameIntervalUs;                // 1000000 / s_fps
EventShutdownProc s_shutdownCallback;      // run once when the interactive context goes
HGrDevice s_grDevice;                      // the device given by the frame system
bool s_useWorkers = true;                  // register with the workers' idle procedures
EventPerfCounterProc s_perfCounter = OsGetPerfCounter;

ContextQueue& Queue() {
    ASSERT(s_lock.IsHeld());
    if (!s_queue)
        s_queue = new ContextQueue;
    return *s_queue;
}

uint32_t NextSequence() {
    return s_sequence.fetch_add(1) + 1;
}

// What the game thread spins of a frame's wait rather than sleeps: about
// what a sleep overshoots by.
constexpr int64_t kFrameSpinUs = 120;

// Microseconds of the current frame still to run (may be negative).
int64_t FrameRemainingUs(EventContext* context) {
    uint64_t elapsed = OsPerfCounterToUs(s_perfCounter() - context->lastFrameCounter);
    return int64_t(s_frameIntervalUs) - int64_t(elapsed);
}

void EventScheduleAt(EventContext* context, uint32_t nextRun, uint32_t sequence) {
    ASSERT(s_lock.IsHeld());
    context->sched.m_time = nextRun;
    context->sched.m_key2 = sequence;
    if (context->sched.IsLinked()) {
        // Keys changed in place: take it out and put it back in order.
        Queue().PriqRemoveAt(context->sched.Index());
        Queue().PriqInsert(context);
    }
}

// Under s_lock.
void EventWakeAll(uint32_t now) {
    ASSERT(s_lock.IsHeld());
    ContextQueue& queue = Queue();
    for (unsigned i = 0; i < queue.Count(); ++i)
        queue.At(i)->sched.m_time = now;
    // Every key is now equal in time, so the order is by sequence alone; a
    // rebuild keeps the heap sound whatever it held.
    CArray<EventContext*> all;
    while (EventContext* c = queue.Root()) {
        queue.PriqRemoveAt(0);
        all.Add(c);
    }
    for (EventContext* c : all)
        queue.PriqInsert(c);
}

void DestroyUnscheduled(EventContext* context) {
    if ((context->flags & EVENT_CONTEXT_INTERACTIVE) && context->recordFile[0])
        EventLogSave(&context->log, context->recordFile);
    PropContextDestroy(context->property);
}

// Steps 1-7 of creation common to both kinds; the context's property
// context is current only while it is built.
EventContext* ContextCreate(uint32_t flags, EventHandler createHandler, uint32_t startBytes,
                            const void* startData, const char16_t* recordFilename,
                            CEventPlayback* source) {
    PropContext* property = PropContextCreate((flags & EVENT_CONTEXT_INTERACTIVE) ? unsigned(PROP_CONTEXT_INTERACTIVE) : 0u);
    ASSERT(property);
    PropContext* previous = PropContextGet();
    PropContextSet(property);
    auto* context = static_cast<EventContext*>(PropGet(PROP_SLOT_EVENT));
    ASSERT(context);
    context->nextInterval = EVENT_IDLE_INTERVAL_MS;
    context->flags = flags;
    context->kind = flags & (EVENT_CONTEXT_INTERACTIVE | EVENT_CONTEXT_PLAYBACK);
    context->property = property;
    uint32_t now = TimeGetRealMs();
    context->lastRun = context->startTime = now;
    context->sched.m_time = now;
    context->sched.m_key2 = NextSequence();
    EventQueueSetSourceFlag(&context->queue, !(flags & EVENT_CONTEXT_PLAYBACK));
    if (recordFilename && recordFilename[0]) {
        StrCopy(context->recordFile, recordFilename, 260);
        context->log.limit = EVENT_LOG_RECORD_LIMIT;
    }
    if (source) {
        context->source = source;
        source->Attach(context);
    }
    EventRegisterHandler(EVENT_START, createHandler, 0);
    if (!(flags & EVENT_CONTEXT_PLAYBACK)) {
        EventDataStart start = {ExeTimeGetFileTime(), now, startBytes};
        if (!EventQueuePush(&context->queue, EVENT_START, sizeof start, &start, startBytes,
                            startData, true)) {
            // Too large a start record: the context starts with none.
            start.bytes = 0;
            EventQueuePush(&context->queue, EVENT_START, sizeof start, &start);
        }
    }
    PropContextSet(previous);
    return context;
}

}  // namespace

void* EventContextConstruct() {
    {
        CLockGuard guard(s_lock);
        if (s_contextCount++ == 0) {
            TimeUseContextClock();
            if (s_useWorkers)
                ExeIdleProcAdd(EventSchedulerIdle);
        }
    }
    auto* context = new EventContext;
    EventQueueInit(&context->queue);
    EventQueueInit(&context->stream);
    context->timers.SetChunk(64);
    return context;
}

void EventContextDestruct(void* record) {
    auto* context = static_cast<EventContext*>(record);
    if (context->flags & EVENT_CONTEXT_INTERACTIVE) {
        if (context->pinnedThread)
            ThreadReleaseGameThread();
        EventShutdownProc callback;
        {
            CLockGuard guard(s_lock);
            callback = s_shutdownCallback;
            s_shutdownCallback = nullptr;
        }
        if (callback)
            callback();
        {
            CLockGuard guard(s_lock);
            if (!s_stopping) {
                s_stopping = true;
                EventWakeAll(context->lastRun);
            }
        }
        if (s_useWorkers)
            ExeIdleWake();
    }
    delete context->source;
    context->source = nullptr;
    EventLogReset(&context->log);
    {
        CLockGuard guard(s_lock);
        context->sched.Unlink();
    }
    EventTimerClear(context);
    EventQueueDestroy(&context->queue);
    EventQueueDestroy(&context->stream);
    EventHandlersClear(context);
    delete context;

    bool last;
    {
        CLockGuard guard(s_lock);
        ASSERT(s_contextCount);
        last = --s_contextCount == 0;
        if (last) {
            if (s_useWorkers)
                ExeIdleProcRemove(EventSchedulerIdle);
            TimeUseRealClock();
        }
    }
    if (last)
        ExeSignalShutdown();
}

void EventRegisterContextType() {
    PropRegisterCreate(PROP_SLOT_EVENT, EventContextConstruct);
    PropRegisterDestroy(PROP_SLOT_EVENT, EventContextDestruct);
}

namespace {

// Queues a new context for the scheduler, or, while the contexts are being
// stopped, destroys it at once (nothing would ever run it) and returns null.
EventContext* ScheduleNew(EventContext* context) {
    bool stopping;
    {
        CLockGuard guard(s_lock);
        stopping = s_stopping;
        if (!stopping)
            Queue().PriqInsert(context);
    }
    if (stopping) {
        DestroyUnscheduled(context);
        return nullptr;
    }
    if (s_useWorkers)
        ExeIdleWake();
    return context;
}

EventContext* CreateLive(uint32_t flags, EventHandler createHandler, uint32_t startBytes,
                         const void* startData, const char16_t* recordFilename) {
    ASSERT(!PropContextGet());
    ASSERT(createHandler);
    ASSERT_TEXT(!startBytes || startData, "startData");
    return ScheduleNew(
        ContextCreate(flags, createHandler, startBytes, startData, recordFilename, nullptr));
}

}  // namespace

EventContext* EventContextCreate(EventHandler createHandler, uint32_t startBytes,
                                 const void* startData, const char16_t* recordFilename) {
    return CreateLive(EVENT_CONTEXT_INTERACTIVE, createHandler, startBytes, startData,
                      recordFilename);
}

EventContext* EventContextCreateBackground(EventHandler createHandler, uint32_t startBytes,
                                           const void* startData) {
    return CreateLive(0, createHandler, startBytes, startData, nullptr);
}

EventContext* EventContextCreatePlayback(EventHandler createHandler,
                                         const char16_t* recordFilename) {
    ASSERT(PropIsDefault());
    ASSERT(createHandler);
    ASSERT(recordFilename);
    auto* source = new CEventPlayback(recordFilename);
    return ScheduleNew(
        ContextCreate(EVENT_CONTEXT_INTERACTIVE | EVENT_CONTEXT_PLAYBACK | EVENT_CONTEXT_PLAYBACK_QUIT,
                      createHandler, 0, nullptr, nullptr, source));
}

EventContext* EventContextGetActive() {
    ASSERT(PropContextGet());
    return static_cast<EventContext*>(PropGet(PROP_SLOT_EVENT));
}

uint32_t EventContextGetFlags(EventContext* context) {
    ASSERT(context);
    return context->flags;
}

uint32_t EventContextGetRuns(EventContext* context) {
    ASSERT_TEXT(context, "contextPtr");
    return context->runs;
}

int EventIsPlayback() {
    EventContext* context = PropContextGet() ? EventContextGetActive() : nullptr;
    ASSERT(context);
    return (context->flags & EVENT_CONTEXT_PLAYBACK) ? 1 : 0;
}

void EventSetMapId(uint32_t mapId) {
    EventContext* context = EventContextGetActive();
    ASSERT(context);
    context->mapId = mapId;
}

void EventSetFrameRate(uint32_t fps) {
    CLockGuard guard(s_lock);
    s_fps = fps;
    s_frameIntervalUs = fps ? 1000000ull / fps : 0;
}

uint32_t EventGetFrameRate() {
    CLockGuard guard(s_lock);
    return s_fps;
}

void EventQuit() {
    if (PropContextGet()) {
        EventContext* context = static_cast<EventContext*>(PropGet(PROP_SLOT_EVENT));
        if (context && (context->flags & EVENT_CONTEXT_PLAYBACK))
            return;
    }
    bool any;
    {
        CLockGuard guard(s_lock);
        s_stopping = true;
        any = s_contextCount != 0;
        if (any)
            EventWakeAll(TimeGetRealMs());
    }
    if (!any)
        ExeSignalShutdown();
    else if (s_useWorkers)
        ExeIdleWake();
}

void EventPostQuit() {
    EventContext* context = EventContextGetActive();
    ASSERT(context);
    EventQueuePush(&context->queue, EVENT_QUIT, 0, nullptr);
    EventWakeContext(context, TimeGetRealMs());
}

void EventSetShutdownCallback(EventShutdownProc proc) {
    CLockGuard guard(s_lock);
    s_shutdownCallback = proc;
}

void EventWakeContext(EventContext* context, uint32_t when) {
    bool moved;
    {
        CLockGuard guard(s_lock);
        moved = false;
        if (int32_t(when - context->sched.m_time) <= 0) {
            EventScheduleAt(context, when, NextSequence());
            moved = true;
        }
    }
    if (moved && s_useWorkers)
        ExeIdleWake();
}

void EventGrSetDevice(HGrDevice device) {
    ASSERT(device);
    ASSERT(!s_grDevice);
    s_grDevice = HandleDuplicate(device);
    EventSetShutdownCallback(EventGrReleaseDevice);
    if (!GrDeviceValidate(s_grDevice))
        ErrAssert("Failed to validate Gr device", __FILE__, __LINE__);
}

void EventGrReleaseDevice() {
    ASSERT(s_grDevice);
    HHandle device = s_grDevice;
    s_grDevice = nullptr;
    HandleClose(device);
}

int EventPost(EventContext* context, uint32_t source, uint32_t code, const void* data,
              uint32_t bytes) {
    ASSERT_TEXT(context, "contextPtr");
    ASSERT(!bytes || data);
    if ((context->kind & EVENT_CONTEXT_PLAYBACK) && !source)
        return 1;  // the recording replays this process's own messages
    const void* parts[1] = {data};
    if (!EventQueuePushMessage(&context->queue, source, code, 1, &bytes, parts))
        return 0;
    if (!(context->kind & EVENT_CONTEXT_INTERACTIVE))
        EventWakeContext(context, TimeGetRealMs());
    return 1;
}

int EventPostStream(EventContext* context, const void* streamData, uint32_t* streamBytes) {
    ASSERT_TEXT(context, "contextPtr");
    ASSERT(streamData);
    ASSERT(streamBytes);
    if (!EventQueuePushLog(&context->stream, streamData, streamBytes))
        return 0;
    EventWakeContext(context, TimeGetRealMs());
    return 1;
}

void EventMarkComplete(EventContext* context, uint32_t mark) {
    ASSERT(context);
    if (context->kind & EVENT_CONTEXT_PLAYBACK) {
        bool awaited;
        {
            CLockGuard guard(context->markLock);
            context->marks.Set(mark);
            awaited = mark == context->awaitedMark;
        }
        if (awaited)
            EventWakeContext(context, TimeGetRealMs());
        return;
    }
    EventQueuePush(&context->queue, EVENT_MARK, sizeof mark, &mark);
    EventWakeContext(context, TimeGetRealMs());
}

int EventIsMarkReached(EventContext* context) {
    CLockGuard guard(context->markLock);
    int reached = !context->awaitedMark || context->marks.BitTest(context->awaitedMark);
    return reached;
}

namespace {

// Drains the event queue into dispatch; stops after a quit.
void DrainQueue(EventContext* context) {
    EventQueueReader reader;
    EventQueueBeginRead(&reader, &context->queue);
    uint32_t id, bytes;
    bool source;
    while (const void* data = EventQueueNext(&reader, &id, &bytes, &source)) {
        EventProcess(context, id, bytes, data, false, source);
        if (context->flags & EVENT_CONTEXT_QUIT)
            break;
    }
    EventQueueEndRead(&reader);
}

}  // namespace

// Used by the replay: drains what this process posted before a frame.
void EventDrainQueue(EventContext* context) {
    DrainQueue(context);
}

int EventContextPump(EventContext* context, uint32_t now) {
    int32_t diff = int32_t(now - context->lastRun);
    uint32_t elapsed = diff <= 0 ? 0 : uint32_t(diff);
    if (elapsed >= EVENT_IDLE_INTERVAL_MS)
        elapsed = EVENT_IDLE_INTERVAL_MS;
    context->lastRun = now;
    ++context->runs;
    PropContextSet(context->property);

    if (context->flags & EVENT_CONTEXT_INTERACTIVE)
        EventOsStep(&context->queue);
    const bool live = !(context->flags & EVENT_CONTEXT_PLAYBACK);

    bool stopping;
    {
        CLockGuard guard(s_lock);
        stopping = s_stopping;
    }
    if (stopping) {
        EventProcess(context, EVENT_QUIT, 0, nullptr, false, live);
    } else if (!context->source && EventQueueIsEmpty(&context->stream)) {
        if (!live && (context->flags & EVENT_CONTEXT_PLAYBACK_QUIT)) {
            EventProcess(context, EVENT_QUIT, 0, nullptr, false, false);
        } else if (context->flags & EVENT_CONTEXT_STARTED) {
            EventProcess(context, EVENT_TICK, sizeof elapsed, &elapsed, false, live);
            DrainQueue(context);
            if (!(context->flags & EVENT_CONTEXT_QUIT)) {
                EventProcess(context, EVENT_FRAME, sizeof elapsed, &elapsed, false, live);
                uint32_t result[2] = {context->frameResult[0], context->frameResult[1]};
                EventProcess(context, EVENT_FRAME_RESULT, sizeof result, result, false, live);
            }
        } else {
            DrainQueue(context);
        }
    } else {
        EventReplay(context);
        if (context->source && !context->source->Pump(EventQueueBytes(&context->stream))) {
            delete context->source;
            context->source = nullptr;
        }
    }

    if (context->flags & EVENT_CONTEXT_QUIT) {
        if ((context->flags & EVENT_CONTEXT_INTERACTIVE) && context->recordFile[0])
            EventLogSave(&context->log, context->recordFile);
        PropContextDestroy(context->property);
        return 0;
    }
    return 1;
}

uint32_t EventSchedulerIdle(uint32_t now, uint32_t threadId) {
    ASSERT(threadId);
    uint32_t callSequence = NextSequence();
    s_lock.Enter();
    uint32_t result = EXE_IDLE_NO_WISH;
    bool haveNextDue = false;
    uint32_t nextDue = 0;
    bool isInteractive = false;
    uint32_t sleepUs = 0;  // the game thread's wait for its frame
    ContextQueue& queue = Queue();
    while (EventContext* context = queue.Root()) {
        uint32_t runNow = now;
        if (context->flags & EVENT_CONTEXT_INTERACTIVE) {
            if (context->pinnedThread && context->pinnedThread != threadId) {
                result = 1;
                break;
            }
            if (!context->pinnedThread) {
                // Its first pump makes this worker the game thread.
                context->pinnedThread = threadId;
                ThreadClaimGameThread();
            }
            isInteractive = true;
            result = 0;
        } else {
            runNow = TimeGetRealMs();
        }

        if (int32_t(callSequence - context->sched.m_key2) <= 0 ||
            int32_t(runNow - context->sched.m_time) < 0) {
            int32_t ahead = int32_t(context->sched.m_time - runNow);
            result = ahead <= 0 ? 0 : uint32_t(ahead);
            if (isInteractive && !s_fps)
                result = 0;
            if (isInteractive && result) {
                // Waiting for the next frame: sleep to just before it.
                int64_t remaining = s_fps ? FrameRemainingUs(context) : 0;
                sleepUs = remaining > 250 ? uint32_t(remaining - kFrameSpinUs) : 100;
            }
            break;
        }

        if (s_fps && isInteractive) {
            int64_t remaining = FrameRemainingUs(context);
            if (remaining > 250) {
                result = 1;
                sleepUs = uint32_t(remaining - kFrameSpinUs);
                break;
            }
            while (remaining > 0)
                remaining = FrameRemainingUs(context);
            context->lastFrameCounter = s_perfCounter();
        }

        queue.PriqRemoveAt(0);
        s_lock.Leave();
        int lives = EventContextPump(context, runNow);
        s_lock.Enter();

        int64_t remainingUs = 0;
        if (lives) {
            const bool interactive = (context->flags & EVENT_CONTEXT_INTERACTIVE) != 0;
            if (interactive && s_fps)
                remainingUs = FrameRemainingUs(context);
            uint32_t nextRun;
            uint32_t due;
            if (interactive) {
                nextRun = context->lastRun + (remainingUs > 0 ? uint32_t(remainingUs / 1000) : 0);
            } else if (s_stopping) {
                nextRun = context->lastRun;
            } else if (!EventIsMarkReached(context)) {
                nextRun = context->lastRun + EVENT_IDLE_INTERVAL_MS;
            } else if (!EventQueueIsEmpty(&context->stream)) {
                nextRun = context->lastRun;
            } else if (context->source) {
                nextRun = context->lastRun + EVENT_IDLE_INTERVAL_MS;
            } else if (!EventQueueIsEmpty(&context->queue)) {
                nextRun = context->lastRun;
            } else if (EventTimerEarliest(context, &due) &&
                       due - context->clock < context->nextInterval) {
                nextRun = context->lastRun + (due - context->clock);
            } else {
                nextRun = context->lastRun + context->nextInterval;
            }
            EventScheduleAt(context, nextRun, NextSequence());
            queue.PriqInsert(context);
        }
        if (!isInteractive) {
            if (EventContext* head = queue.Root()) {
                haveNextDue = true;
                nextDue = head->sched.m_time;
            }
        } else if (lives && s_fps && remainingUs > 0) {
            result = uint32_t(remainingUs / 1000);
        }
    }
    s_lock.Leave();
    PropContextSet(nullptr);

    if (isInteractive && result) {
        // One sleep to just before the frame's start, not a yield (which
        // returns at once on an idle machine and would spin through the
        // frame at a full core's cost) nor a millisecond at a time (a
        // wake-up per millisecond of every frame). The last few microseconds
        // are spun above, so frames keep their start.
        if (sleepUs)
            std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
        else
            ExeSleep(1);
        result = 0;
    }
    if (haveNextDue) {
        int32_t ahead = int32_t(nextDue - now);
        if (ahead <= 0)
            result = 0;
        else if (uint32_t(ahead) < result)
            result = uint32_t(ahead);
        if (result > 16)
            result = 16;
    }
    bool sleep = result != 0;
    ASSERT(!isInteractive || !sleep);
    return result;
}

void EventSchedulerUseWorkers(bool use) {
    CLockGuard guard(s_lock);
    ASSERT(!s_contextCount);
    s_useWorkers = use;
}

void EventSchedulerSetPerfCounter(EventPerfCounterProc proc) {
    s_perfCounter = proc ? proc : OsGetPerfCounter;
}

void EventSchedulerReset() {
    {
        CLockGuard guard(s_lock);
        ASSERT(!s_contextCount);
        s_stopping = false;
        s_fps = 0;
        s_frameIntervalUs = 0;
        s_shutdownCallback = nullptr;
    }
    if (s_grDevice)
        EventGrReleaseDevice();
}

unsigned EventContextCount() {
    CLockGuard guard(s_lock);
    unsigned count = s_contextCount;
    return count;
}
