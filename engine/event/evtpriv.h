// The event context record and the functions the event files share.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/lock.h"
#include "base/rtl/bitarray.h"
#include "base/rtl/list.h"
#include "base/rtl/priq.h"
#include "engine/event/event.h"
#include "engine/event/evtlog.h"
#include "engine/event/evtqueue.h"

struct PropContext;
struct OsInputRecord;

inline constexpr uint32_t EVENT_IDLE_INTERVAL_MS = 600000;

struct EventHandlerNode {
    uint32_t marker;  // 0 for handlers, non-zero for a dispatch's cursor
    EventHandler proc;
    int32_t priority;
    CListLink link;
};
using EventHandlerList = CListDecl<EventHandlerNode, &EventHandlerNode::link>;

struct EventTimer {
    EventHandler proc;
    uint32_t value;
    uint32_t start;       // context clock when added
    CPriorityTime due;    // m_time: the due clock
};

struct EventContext {
    uint32_t flags = 0;
    uint32_t kind = 0;  // the interactive and playback bits, fixed at creation: other threads read it
    PropContext* property = nullptr;
    EventHandlerList handlers[EVENTS];
    EventQueue queue;   // events of this process
    EventQueue stream;  // records of a playback file
    CPriQueueDecl<EventTimer, CPriorityTime, &EventTimer::due> timers;
    CPriorityTime2 sched;  // m_time: next run (real ms); m_key2: sequence number
    uint32_t frameResult[2] = {};
    uint32_t nextInterval = 0;  // how long it may sleep after a run
    uint32_t lastRun = 0;       // real ms
    uint32_t runs = 0;          // runs so far (the context's thread only)
    uint32_t startTime = 0;     // real ms
    uint32_t clock = 0;         // context clock at the last tick
    uint64_t lastFrameCounter = 0;
    uint32_t mapId = 0;
    CEventPlayback* source = nullptr;
    CCritSection markLock;    // guards marks and awaitedMark
    CBitArray marks{64};      // completion marks that have happened (playback)
    uint32_t awaitedMark = 0;  // 0 = none
    uint32_t pinnedThread = 0;
    EventLog log;
    char16_t recordFile[260] = {};  // empty: not recording
};

// Dispatch and timers.
void EventDispatch(EventContext* context, uint32_t hdrFlags, uint32_t id, uint32_t bytes,
                   const void* data, void* param);
void EventProcess(EventContext* context, uint32_t id, uint32_t bytes, const void* data,
                  bool replayed, bool source);
void EventRunTimers(EventContext* context, uint32_t clock);
// 1 with the earliest due clock when a timer exists.
int EventTimerEarliest(EventContext* context, uint32_t* due);
void EventTimerClear(EventContext* context);
void EventHandlersClear(EventContext* context);

// Scheduling: pulls the context's next run forward to `when` unless it is
// already due by then.
void EventWakeContext(EventContext* context, uint32_t when);
void EventDrainQueue(EventContext* context);

// Replay of a playback context's stream; see evtlog.cpp.
void EventReplay(EventContext* context);
// 0 when a replayed record would break the context's own invariants
// (logged): the replay stops there.
bool EventReplayValid(EventContext* context, uint32_t id, uint32_t bytes, const void* data);

// Input.
void EventOsStep(EventQueue* queue);
void EventTranslateInput(EventQueue* queue, const OsInputRecord* record);
void EventInputUpdate(uint32_t id, uint32_t bytes, const void* data);
// Forgets held keys and buttons, sizes and relative mode. For tests.
void EventInputReset();
