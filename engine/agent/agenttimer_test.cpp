#include <vector>

#include "engine/agent/agenttest.h"

namespace {

class AgtTimer : public AgtFixture {};

// A timer that records its firings and may put itself back.
struct TestTimer : CAgentTimer {
    explicit TestTimer(uint32_t key, std::vector<uint32_t>* fired = nullptr) : m_fired(fired) {
        SetTieKey(key);
    }
    // A fired node is still queued: it leaves, or goes back, itself.
    void OnTimer() override {
        if (m_fired)
            m_fired->push_back(m_link.m_key2);
        AgentTimerQueue* queue = Queue();
        const uint32_t t = GetTargetMs();
        m_link.Unlink();
        if (m_again) {
            --m_again;
            m_link.m_time = t;
            AgentTimerQueueInsert(queue, this);
        }
    }
    std::vector<uint32_t>* m_fired;
    unsigned m_again = 0;
};

TEST_F(AgtTimer, AdvancingFiresDueTimersInTimeThenKeyOrder) {
    AgentTimerQueue& q = Queue(WORLD_SYNC);
    std::vector<uint32_t> fired;
    TestTimer a(5, &fired), b(2, &fired), c(9, &fired), later(1, &fired);
    for (TestTimer* t : {&a, &b, &c})
        AgentTimerSet(t, 0);
    AgentTimerSet(&later, 10);
    EXPECT_EQ(AgentTimerAdvance(&q, 0), 10) << "advance 0 fires what is due now";
    EXPECT_EQ(fired, (std::vector<uint32_t>{2, 5, 9}));
    EXPECT_EQ(q.m_time, 0u);
    EXPECT_EQ(AgentTimerAdvance(&q, 9), 1);
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_EQ(AgentTimerAdvance(&q, 5), -1);
    EXPECT_EQ(fired.back(), 1u);
    EXPECT_EQ(AgentTimerGetTime(), 14u);
}

TEST_F(AgtTimer, TheClockWrapsAndSettingItKeepsTheOrder) {
    AgentTimerQueue& q = Queue(WORLD_ASYNC);
    std::vector<uint32_t> fired;
    TestTimer a(1, &fired), b(2, &fired), c(3, &fired);
    AgentTimerQueueInsert(&q, (a.m_link.m_time = 30, &a));
    AgentTimerQueueInsert(&q, (b.m_link.m_time = 10, &b));
    AgentTimerQueueInsert(&q, (c.m_link.m_time = 20, &c));
    AgentTimerSetClock(&q, 0xFFFFFFF0u);
    EXPECT_EQ(b.GetTargetMs(), 0xFFFFFFFAu);
    EXPECT_EQ(a.GetTargetMs(), 0x0000000Eu) << "past the wrap";
    EXPECT_EQ(AgentTimerAdvance(&q, 0x18), 6);
    EXPECT_EQ(fired, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(q.m_time, 0x8u);
    AgentTimerAdvance(&q, 6);
    EXPECT_EQ(fired.back(), 1u);

    // Agents keep their own times in step with their world's clock.
    CAgent* agent = Make(1, 1000, 1000);
    agent->MoveTo(Pt(1100, 1000), 0, -1);
    AgentTimerSetClock(&q, 5000);
    EXPECT_EQ(agent->m_timeStopMovement, 6000u);
    AgentAdvance(1000);
    EXPECT_FALSE(agent->IsMoving());
    EXPECT_EQ(agent->m_point.x, 1100.0f);
}

// Thousands of agents due at one ms are normal; one node firing again and
// again at one ms is the loop the guard stops.
TEST_F(AgtTimer, TheRepetitionGuardCountsOneNode) {
    for (uint32_t id = 1; id <= 5000; ++id)
        CAgent::Create(WORLD_ASYNC, AgtParams(id, 1000 + float(id % 100), 1000));
    EXPECT_EQ(Queue(WORLD_ASYNC).Count(), 5000u);
    // Created at clock 0, their first events are due at 1: 0 means none.
    AgentTimerAdvance(&Queue(WORLD_ASYNC), 1);
    EXPECT_EQ(Queue(WORLD_ASYNC).Count(), 0u) << "every creation event fired and cleared";
    EXPECT_FALSE(Queue(WORLD_ASYNC).m_errorRepsAtTime);
    AgentTestReset();

    AgentTimerQueue& q = Queue(WORLD_SYNC);
    TestTimer looping(1);
    looping.m_again = AGENT_REPS_WARN - 1;  // fires AGENT_REPS_WARN times
    AgentTimerSet(&looping, 0);
    AgentTimerAdvance(&q, 0);
    EXPECT_TRUE(q.m_errorRepsAtTime);
    TestTimer other(2);
    other.m_link.m_time = 0;
    EXPECT_ASSERT(AgentTimerQueueInsert(&q, &other),
                  "!m_errorRepsAtTime || ((int)(timer->GetTargetMs() - m_time) > 0)");
    AgentTimerAdvance(&q, 1);
    EXPECT_FALSE(q.m_errorRepsAtTime) << "the clock moved on";

    // A node that puts itself back for ever is stopped once it has fired
    // AGENT_REPS_WARN times at one ms.
    TestTimer endless(3);
    endless.m_again = 100000;
    AgentTimerSet(&endless, q.m_time);
    EXPECT_ASSERT(AgentTimerAdvance(&q, 0),
                  "!m_errorRepsAtTime || ((int)(timer->GetTargetMs() - m_time) > 0)");
    EXPECT_EQ(endless.m_reps, AGENT_REPS_WARN);
    endless.m_link.Unlink();
    q.m_advancing = false;
    EXPECT_ASSERT(AgentTimerQueueInsert(&q, (endless.m_link.m_time = 0, &endless)),
                  "(int)(timer->GetTargetMs() - m_time) >= 0");
}

}  // namespace
