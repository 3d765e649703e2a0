// The event system: event contexts, their queues, handlers and timers, the
// scheduler that runs them, OS input turned into events, and recording and
// playback of a context's events.
//
// An event context (EventContext) is where program work runs after
// start-up. It owns an event queue, 40 handler lists (one per event id), a
// timer queue and its own property context, whose slot 3 holds the event
// context and whose slot 1 holds the context clock. One global scheduler,
// an idle procedure of the worker threads, keeps every live context in a
// priority queue by next-run time and runs the ones that are due; one run
// (the pump) makes the context's property context current, dispatches the
// tick, the queued events, the due timers and the frame event, and records
// what it dispatched when the context records to a file.
//
// The interactive context (flag EVENT_CONTEXT_INTERACTIVE) pumps the
// thread's window messages and input, is pinned to the first worker that
// pumps it (the game thread) and runs again as soon as the frame-rate limit
// allows. Other contexts sleep until their next run: at most 600000 ms, or
// sooner when an event is queued, a timer falls due or a completion mark they
// wait for arrives. Other threads reach a context only through EventPost,
// EventPostStream and EventMarkComplete.
//
// Ending: a dispatched quit (event 6) destroys its context at the end of the
// run. Destroying the interactive context sets the stopping flag, which
// makes every other context quit in its next run; when the last context is
// gone the scheduler leaves the workers and shutdown is signalled (once).
//
// Everything else (handlers, timers, input state) belongs to the thread that
// runs the context and takes no lock.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

struct EventContext;

inline constexpr unsigned EVENTS = 40;       // dispatchable ids 0..39
inline constexpr unsigned EVENT_TIMER = 39;  // reserved for timers
inline constexpr unsigned EVENT_LOG_IDS = 42;  // 40 and 41 exist only in recordings

enum : uint32_t {
    EVENT_ACTIVATE_APP = 0,
    EVENT_TICK = 1,
    EVENT_FRAME = 2,
    EVENT_CHAR = 3,
    EVENT_START = 4,
    EVENT_MOUSE_LOOK = 5,
    EVENT_QUIT = 6,
    EVENT_PLAYBACK_DIVERGED = 7,
    EVENT_GR_DEVICE_ERROR = 8,
    EVENT_GR_DEVICE_RESET = 9,
    EVENT_IME_CAND_OPEN = 15,
    EVENT_IME_CAND_CLOSE = 16,
    EVENT_IME_CAND_CHANGE = 17,
    EVENT_IME_CHAR = 18,
    EVENT_IME_STATUS = 19,
    EVENT_IME_READING = 20,
    EVENT_IME_READING_CLOSE = 21,
    EVENT_IME_SELECTION = 22,
    EVENT_IME_COMPOSITION = 23,
    EVENT_RESERVED_24 = 24,
    EVENT_KEY_DOWN = 25,
    EVENT_KEY_UP = 26,
    EVENT_FOCUS_LOST = 27,
    EVENT_MOUSE_RELATIVE = 28,
    EVENT_BUTTON_DOWN = 29,
    EVENT_MOUSE_LEAVE = 30,
    EVENT_MOUSE_MOVE = 31,
    EVENT_BUTTON_UP = 32,
    EVENT_WHEEL = 33,
    EVENT_WINDOW_MOVE = 34,
    EVENT_MESSAGE = 35,
    EVENT_FOCUS_GAINED = 36,
    EVENT_CLIENT_SIZE = 37,
    EVENT_PLAYBACK_STARTED = 38,
    EVENT_MARK = 40,          // recorded, never dispatched
    EVENT_FRAME_RESULT = 41,  // recorded, never dispatched
};

// Context flags.
enum : uint32_t {
    EVENT_CONTEXT_INTERACTIVE = 0x1,
    EVENT_CONTEXT_PLAYBACK = 0x4,
    EVENT_CONTEXT_PLAYBACK_QUIT = 0x10,  // quits when the recording is exhausted
    EVENT_CONTEXT_STARTED = 0x40,
    EVENT_CONTEXT_QUIT = 0x80,
    EVENT_CONTEXT_REPLAYED = 0x100,  // the event being dispatched was replayed
    EVENT_CONTEXT_SOURCE = 0x200,    // it came from the context's own source
};

// Header flags.
enum : uint32_t {
    EVENT_HDR_REPLAYED = 1,
    EVENT_HDR_SOURCE = 2,
};

struct EventHdr {
    uint32_t flags;
    uint32_t id;
    uint32_t bytes;
    uint32_t* handled;  // a handler that sets it stops the dispatch
    void* param;        // the frame event: the context's two frame-result words
};

using EventHandler = void (*)(const EventHdr* hdr, const void* data);

// Event data (little-endian, 4-byte fields; recordings store them as is).
struct EventDataStart {  // event 4, followed by `bytes` bytes of start data
    uint64_t fileTime;
    uint32_t ms;
    uint32_t bytes;
};
struct EventDataChar {  // events 3 and 18
    uint16_t ch;
    uint16_t pad;
    uint32_t repeat;
    uint32_t modifiers;
};
struct EventDataKey {  // events 25 and 26
    uint32_t key;
    uint32_t repeat;
    uint32_t modifiers;
};
struct EventDataMouse {  // events 28, 29, 31, 32, 33
    uint32_t button;  // button; 5 for moves; the wheel delta for 33
    uint32_t flag;    // double-click of 29
    float x;
    float y;
    uint32_t buttons;
    uint32_t modifiers;
};
struct EventDataMessage {  // event 35, followed by `bytes` data bytes
    uint32_t code;
    uint32_t source;  // 0 = this process
    uint32_t bytes;
};
struct EventDataTimer {  // event 39
    uint32_t value;
    float seconds;  // since the timer was added
};
struct EventDataDiverged {  // event 7
    uint32_t recorded[2];
    uint32_t current[2];
};

// Modifier bits of the input events.
enum : uint32_t {
    EVENT_MOD_ALT = 1,
    EVENT_MOD_CTRL = 2,
    EVENT_MOD_SHIFT = 4,
};

// Registers the slot-3 procedures; part of the engine's start-up list.
void EventRegisterContextType();

// Contexts. createHandler becomes the handler of the start event.
EventContext* EventContextCreate(EventHandler createHandler, uint32_t startBytes,
                                 const void* startData, const char16_t* recordFilename);
// A non-interactive context (the file client's): sleeps until it has work.
EventContext* EventContextCreateBackground(EventHandler createHandler, uint32_t startBytes,
                                           const void* startData);
EventContext* EventContextCreatePlayback(EventHandler createHandler,
                                         const char16_t* recordFilename);
EventContext* EventContextGetActive();
uint32_t EventContextGetFlags(EventContext* context);
// The runs of the context so far. Events posted during one run are read in
// the next, so a poster can bound what it has queued per run.
uint32_t EventContextGetRuns(EventContext* context);
int EventIsPlayback();
void EventSetMapId(uint32_t mapId);
void EventSetFrameRate(uint32_t fps);
uint32_t EventGetFrameRate();  // the limit last set, 0 for none
void EventQuit();
void EventPostQuit();
using EventShutdownProc = void (*)();
void EventSetShutdownCallback(EventShutdownProc proc);

// The scheduler, an idle procedure of the workers: returns how long the
// worker may sleep (all ones = no limit).
uint32_t EventSchedulerIdle(uint32_t now, uint32_t threadId);
// One run of a context; 1 when it lives on, 0 when it was destroyed.
int EventContextPump(EventContext* context, uint32_t now);

// The graphics device the event system validates and releases.
using HGrDevice = HHandle;
void EventGrSetDevice(HGrDevice device);
void EventGrReleaseDevice();

// Posting from any thread. A message arrives as event 35 {code, source,
// bytes} + data; 0 when the queue is closed or the message too large.
int EventPost(EventContext* context, uint32_t source, uint32_t code, const void* data,
              uint32_t bytes);
// Recording records into the playback stream; *streamBytes becomes the
// bytes consumed.
int EventPostStream(EventContext* context, const void* streamData, uint32_t* streamBytes);
// An asynchronous operation identified by mark has completed.
void EventMarkComplete(EventContext* context, uint32_t mark);
int EventIsMarkReached(EventContext* context);

// Handlers and timers of the active context.
void EventRegisterHandler(uint32_t id, EventHandler handler, int32_t priority);
void EventUnregisterHandler(uint32_t id, EventHandler handler);
void EventTimerAdd(float seconds, EventHandler handler, uint32_t value);
void EventTimerRemove(EventHandler handler, uint32_t value);

// Input state as dispatched (so replays see replayed input).
int EventIsKeyDown(uint32_t key);
int EventIsButtonDown(uint32_t button);
int EventIsKeyDownAsync(uint32_t key);
void EventGetClientSize(uint32_t* width, uint32_t* height);
uint32_t EventGetImeLanguage();
uint32_t EventGetImeMode();
struct EventImeState {
    uint32_t mode;
    uint32_t language;
};
void EventSetImeState(const EventImeState* state);
void EventBeginMouseLook(uint32_t button);

// For tests: the scheduler registers with the workers (default) or is
// called by the test; the performance counter it paces frames by; and a
// fresh scheduler (no context may exist).
void EventSchedulerUseWorkers(bool use);
using EventPerfCounterProc = uint64_t (*)();
void EventSchedulerSetPerfCounter(EventPerfCounterProc proc);  // null: the system's
void EventSchedulerReset();
unsigned EventContextCount();
