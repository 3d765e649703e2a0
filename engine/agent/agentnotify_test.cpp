#include "engine/agent/agenttest.h"

namespace {

class AgtNotify : public AgtFixture {};

TEST_F(AgtNotify, AStopAndAnArrivalInOneFrameKeepTheirOwnValues) {
    CAgent* a = Make(1, 1000, 1000);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].code, NOTIFY_CREATE);
    Log().clear();
    a->m_moveUserValue = 11;
    a->MoveTo(Pt(2000, 1000), 0, -1);
    AgentStop(1, 12);
    AgentMoveTo(1, Pt(1000.5f, 1000), 1.0f, 1, 13);
    AgentAdvance(5);
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[0].code, NOTIFY_MOVE_STOPPED);
    EXPECT_EQ(Log()[0].value, 12u) << "AgentStop's value replaces the move's";
    EXPECT_EQ(Log()[1].code, NOTIFY_MOVE_DONE);
    EXPECT_EQ(Log()[1].value, 13u);
    EXPECT_EQ(Log()[1].targetDef, 1u);
    // A team change is told from the predicted copy only.
    Log().clear();
    Sync(1)->SetTeamToken(4);
    a->SetTeamToken(5);
    AgentNotifyDispatch();
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].code, NOTIFY_TEAM);
    EXPECT_EQ(Log()[0].value, 5u);
}

TEST_F(AgtNotify, NothingIsToldAfterDestroyAndTheDispatchDeletesBothCopies) {
    CAgent* a = Make(1, 1000, 1000);
    Make(2, 3000, 1000);
    a->MoveTo(Pt(2000, 1000), 0, -1);
    Log().clear();
    Sync(1)->Destroy();
    a->Destroy();
    EXPECT_FALSE(AgentExists(1));
    AgentNotifyPost(NOTIFY_SERVER_VALUE, 1, 0, 3);
    AgentNotifyPost(NOTIFY_SERVER_VALUE, 2, 1, 3);  // the source is going
    AgentNotifyPost(NOTIFY_SERVER_VALUE, 2, 2, 4);
    EXPECT_FALSE(AgentNotifyIsEmpty());
    AgentNotifyDispatch();
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[0].code, NOTIFY_DESTROY);
    EXPECT_EQ(Log()[1].code, NOTIFY_SERVER_VALUE);
    EXPECT_EQ(Log()[1].value, 4u);
    EXPECT_EQ(Log()[1].sourceObject, reinterpret_cast<void*>(uintptr_t(32)));
    EXPECT_EQ(AgentFind(WORLD_SYNC, 1), nullptr);
    EXPECT_EQ(AgentFind(WORLD_ASYNC, 1), nullptr);
    EXPECT_EQ(Ctx()->notifyQueue.entries[1].func, nullptr);
    EXPECT_TRUE(AgentNotifyIsEmpty());
    EXPECT_EQ(Ctx()->track.agentCount, 2u);
}

// A notification posted by a notify function arrives in the same dispatch
// when the older buffer is being delivered, in the next one otherwise.
TEST_F(AgtNotify, NestedPostsLandInThisDispatchOrTheNext) {
    Make(1, 1000, 1000);
    static std::vector<uint32_t> s_seen;
    s_seen.clear();
    auto nested = [](const AgentNotify* n) {
        s_seen.push_back(n->value);
        if (n->value < 3)
            AgentNotifyPost(NOTIFY_SERVER_VALUE, 1, 0, n->value + 1);
    };
    Ctx()->notifyQueue.entries[1].func = nested;
    // The usual case: value 1 is delivered from the current buffer in the
    // second pass; what it posts waits.
    AgentNotifyPost(NOTIFY_SERVER_VALUE, 1, 0, 1);
    AgentNotifyDispatch();
    EXPECT_EQ(s_seen, (std::vector<uint32_t>{1}));
    AgentNotifyDispatch();
    EXPECT_EQ(s_seen, (std::vector<uint32_t>{1, 2}));
    // A record waiting in the older buffer: what it posts comes now.
    AgentNotifyQueue& q = Ctx()->notifyQueue;
    q.buffer[q.current ^ 1].Add(q.buffer[q.current][0]);
    q.buffer[q.current].Clear();
    s_seen.clear();
    AgentNotifyDispatch();
    EXPECT_EQ(s_seen, (std::vector<uint32_t>{3}));
    q.buffer[q.current ^ 1].Add(AgentNotifyPending{nested, {NOTIFY_SERVER_VALUE, 1, 1, nullptr, 0, 0, nullptr, 1}});
    s_seen.clear();
    AgentNotifyDispatch();
    EXPECT_EQ(s_seen, (std::vector<uint32_t>{1, 2}));
    AgentNotifyDispatch();
    EXPECT_EQ(s_seen, (std::vector<uint32_t>{1, 2, 3}));
}

}  // namespace
