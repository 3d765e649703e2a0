/*
 * Exercises an event context's handler lists, timers and frame-result comparison by calling the
 * engine functions directly, with no scheduler run. The handlers are plain function pointers, so
 * they report through static state: a string of letters for dispatch order, and vectors of copied
 * event data for timers and divergence. That state outlives a single test, so it is emptied before
 * use. Tests then compare the log with the expected order of calls.
 */
#include <string>
#include <vector>

#include "base/rtl/prop.h"
#include "engine/event/evttest.h"

namespace {

enum Action { NONE, UNREG_SELF, UNREG_B, REG_D_BEHIND, REG_D_AHEAD, NESTED };
struct Step {
    Action action;
    int times;  // how many more calls act (0: every call)
};

// A context made current without the scheduler, for handler tables.
class EvtDispatch : public EvtFixture {
protected:
    // The property context has to be current before anything is registered, because the handler
    // and timer functions find their event context through it.
    void SetUp() override {
        EvtFixture::SetUp();
        m_property = PropContextCreate(0);
        PropContextSet(m_property);
        m_context = EventContextGetActive();
        s_log.clear();
        for (auto& a : s_actions)
            a = {};
    }
    void TearDown() override {
        PropContextDestroy(m_property);
        EvtFixture::TearDown();
    }
    void Dispatch() { EventDispatch(m_context, 0, ID, 0, nullptr, nullptr); }

    static constexpr uint32_t ID = 35;
    static inline std::string s_log;
    static inline Step s_actions[4];
    // H is static and can't reach m_context, so a test that uses NESTED must store the context
    // here first.
    static inline EventContext* s_context;

    // Each N gives a distinct function, so unregistering by pointer picks out one handler. N also
    // indexes s_actions and must stay within 0..3.
    template <int N>
    static void H(const EventHdr*, const void*) {
        s_log += char('A' + N);
        Step& step = s_actions[N];
        // The action is copied before the count runs out: with times = 1 the step becomes NONE,
        // yet this call still acts. Doing it before the switch also ends the recursion of NESTED,
        // whose inner dispatch calls this same handler again.
        Action action = step.action;
        if (step.times && --step.times == 0)
            step.action = NONE;
        switch (action) {
            case UNREG_SELF: EventUnregisterHandler(ID, H<N>); break;
            case UNREG_B: EventUnregisterHandler(ID, H<1>); break;
            case REG_D_BEHIND: EventRegisterHandler(ID, H<3>, -1); break;
            case REG_D_AHEAD: EventRegisterHandler(ID, H<3>, 5); break;
            case NESTED: EventDispatch(s_context, 0, ID, 0, nullptr, nullptr); break;
            default: break;
        }
    }
    static void Handles(const EventHdr* hdr, const void*) {
        s_log += 'H';
        *hdr->handled = 1;
    }

    PropContext* m_property = nullptr;
    EventContext* m_context = nullptr;
};

// The second dispatch shows what the action left in the list. For REG_D_AHEAD, D's priority 5 puts
// it before A and the cursor, so the logs are ABC, then DABC. For NESTED, B's inner dispatch logs
// AB and stops at the outer cursor, then the outer one goes on to C: ABABC.
TEST_F(EvtDispatch, SemanticsTable) {
    struct Case {
        const char* name;
        int priorities[3];   // of A, B, C, registered in this order
        Step actions[3];     // of A, B, C
        bool handledByB;     // B is replaced by a handler that sets handled
        const char* first;   // log of the first dispatch
        const char* second;  // log of a second dispatch
    };
    const Case cases[] = {
        {"equal priorities in registration order; priority 1 first", {0, 0, 1}, {}, false, "CAB", "CAB"},
        {"handled stops the dispatch", {0, 0, 0}, {}, true, "AH", "AH"},
        {"a handler unregisters itself", {0, 0, 0}, {{UNREG_SELF, 1}}, false, "ABC", "BC"},
        {"a handler unregisters the next one", {0, 0, 0}, {{UNREG_B, 1}}, false, "AC", "AC"},
        {"registered behind the cursor runs now", {0, 0, 0}, {{REG_D_BEHIND, 1}}, false, "ABCD", "ABCD"},
        {"registered ahead of the cursor waits", {0, 0, 0}, {{REG_D_AHEAD, 1}}, false, "ABC", "DABC"},
        {"nested dispatch runs only handlers already passed", {0, 0, 0}, {{}, {NESTED, 1}}, false, "ABABC", "ABC"},
    };
    s_context = m_context;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventHandlersClear(m_context);
        for (int i = 0; i < 3; ++i)
            s_actions[i] = c.actions[i];
        // The table covers only A to C, so D's step is reset by hand.
        s_actions[3] = {};
        EventRegisterHandler(ID, H<0>, c.priorities[0]);
        EventRegisterHandler(ID, c.handledByB ? Handles : H<1>, c.priorities[1]);
        EventRegisterHandler(ID, H<2>, c.priorities[2]);
        s_log.clear();
        Dispatch();
        EXPECT_EQ(s_log, c.first);
        s_log.clear();
        Dispatch();
        EXPECT_EQ(s_log, c.second);
    }
}

TEST_F(EvtDispatch, RegistrationChecksItsArguments) {
    EXPECT_ASSERT(EventRegisterHandler(EVENT_TIMER, H<0>, 0), "id != EVENT_TIMER");
    EXPECT_ASSERT(EventRegisterHandler(EVENTS, H<0>, 0), "id < EVENTS");
    EXPECT_ASSERT(EventRegisterHandler(1, nullptr, 0), "handler");
    // Without a current property context the lookup yields null, which trips the first assert of
    // EventTimerAdd.
    PropContextSet(nullptr);
    EXPECT_ASSERT(EventTimerAdd(1, H<0>, 0), "context");
    PropContextSet(m_property);
}

// Holds copies, since the data a timer procedure receives is a local of EventRunTimers.
struct TimerCall {
    uint32_t value;
    float seconds;
};
std::vector<TimerCall> g_timerCalls;

void TimerProc(const EventHdr* hdr, const void* data) {
    auto* t = static_cast<const EventDataTimer*>(data);
    EXPECT_EQ(hdr->id, EVENT_TIMER);
    EXPECT_EQ(hdr->bytes, 8u);
    g_timerCalls.push_back({t->value, t->seconds});
    if (t->value == 1)
        EventTimerAdd(0, TimerProc, 2);  // already due: runs in the same pass
}

// Delays of 0.4, 250 and 3000 ms from clock 5000 give due clocks 5000, 5250 and 8000.
TEST_F(EvtDispatch, TimersRunWhenDueOnceAndMayAddDueTimers) {
    g_timerCalls.clear();
    m_context->clock = 5000;
    EventTimerAdd(0.0004f, TimerProc, 7);  // truncated: due at the start
    uint32_t due = 0;
    ASSERT_TRUE(EventTimerEarliest(m_context, &due));
    EXPECT_EQ(due, 5000u);
    EventTimerAdd(0.25f, TimerProc, 1);
    EventTimerAdd(3.0f, TimerProc, 3);
    EventTimerAdd(3.0f, TimerProc, 4);
    EventTimerRemove(TimerProc, 4);
    EventTimerRemove(TimerProc, 99);  // no match: nothing

    EventRunTimers(m_context, 5000);
    ASSERT_EQ(g_timerCalls.size(), 1u);
    EXPECT_EQ(g_timerCalls[0].value, 7u);

    // EventTimerAdd counts from context->clock, so the clock moves along with the argument. Timer
    // 2 is then due at 5250, which is not later than the pass's clock.
    m_context->clock = 5250;
    EventRunTimers(m_context, 5250);
    ASSERT_EQ(g_timerCalls.size(), 3u);
    EXPECT_EQ(g_timerCalls[1].value, 1u);
    EXPECT_FLOAT_EQ(g_timerCalls[1].seconds, 0.25f);
    EXPECT_EQ(g_timerCalls[2].value, 2u);

    EventRunTimers(m_context, 9000);
    ASSERT_EQ(g_timerCalls.size(), 4u);
    EXPECT_EQ(g_timerCalls[3].value, 3u);
    EXPECT_FALSE(EventTimerEarliest(m_context, &due));
}

std::vector<EventDataDiverged> g_diverged;
void OnDiverged(const EventHdr*, const void* data) {
    g_diverged.push_back(*static_cast<const EventDataDiverged*>(data));
}

TEST_F(EvtDispatch, ReplayedFrameResultDispatchesDivergenceOnlyWhenItDiffers) {
    g_diverged.clear();
    EventRegisterHandler(EVENT_PLAYBACK_DIVERGED, OnDiverged, 0);
    // Set by hand because no EVENT_FRAME runs here; that event would zero both words before its
    // handlers fill them.
    m_context->frameResult[0] = 3;
    m_context->frameResult[1] = 4;
    uint32_t same[2] = {3, 4}, other[2] = {3, 5};
    EventProcess(m_context, EVENT_FRAME_RESULT, 8, same, true, true);
    EXPECT_TRUE(g_diverged.empty());
    EventProcess(m_context, EVENT_FRAME_RESULT, 8, other, true, true);
    ASSERT_EQ(g_diverged.size(), 1u);
    EXPECT_EQ(g_diverged[0].recorded[1], 5u);
    EXPECT_EQ(g_diverged[0].current[1], 4u);
}

}  // namespace
