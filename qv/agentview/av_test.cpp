// The agent-view API's frame and queries: the agents' clock steps by whole
// milliseconds (none for a frame of 0, at most the limit after a stall),
// the queries assert without a view, and the controlled agent is announced.
#include "qv/agentview/av.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/rtl/log.h"

#include "qv/agentview/avtest.h"
#include "testing/testing.h"

namespace {

// The clock of the predicted world, which the frame advances.
uint32_t AvApiAgentClock() {
    return AgentCtx()->world[WORLD_ASYNC].timerQueue.GetTime();
}

std::vector<uint32_t> g_controlledHeard;

int AvApiRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_AGENT_CONTROLLED)
        g_controlledHeard.push_back(*static_cast<uint32_t*>(msg));
    return FrameDefProc(hdr, msg, out);
}

class AvApi : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        FrameRegisterMsg(FrameCreate(0, 0, 0, AvApiRecorder, nullptr), UI_MSG_AGENT_CONTROLLED);
        g_controlledHeard.clear();
    }
};

TEST_F(AvApi, TheAgentsClockStepsByWholeMilliseconds) {
    struct Case {
        float elapsed;
        uint32_t advance;
        size_t logLines;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1.0f / 60, 17, 0},
        {5000.0f, AV_UPDATE_MAX_MS, 1},  // a stall of 83 minutes
    };
    for (const Case& c : cases) {
        LogQueueNode* log = LogQueueOpen(0);
        uint32_t before = AvApiAgentClock();
        AvUpdate(c.elapsed);
        EXPECT_EQ(AvApiAgentClock() - before, c.advance) << c.elapsed;
        EXPECT_EQ(TestLogRead(log).size(), c.logLines) << c.elapsed;
        LogQueueClose(log);
    }
}

TEST_F(AvApi, QueriesNeedAViewAndControlIsAnnounced) {
    AvTestView* view = AddView(4, AV_TYPE_GADGET, 300, 200);
    CVector3 position;
    AvGetPosition(&position, 4);
    EXPECT_EQ(position.x, 300);
    EXPECT_ASSERT(AvGetPosition(&position, 5), "ptr");
    EXPECT_ASSERT(AvGetHeight(5), "ptr");
    EXPECT_EQ(AvGetType(4), uint32_t(AV_TYPE_GADGET));
    EXPECT_EQ(AvGetType(5), 0u);
    EXPECT_TRUE(AvAgentIsValid(4));
    EXPECT_TRUE(AvTestFlags(4, AV_TYPE_GADGET));
    EXPECT_FALSE(AvTestFlags(4, AV_TYPE_CHAR));

    AvSetControlledAgent(4);
    EXPECT_EQ(AvGetControlledAgent(), 4u);
    ManagerRemoveAgent(view);
    EXPECT_EQ(AvGetControlledAgent(), 0u);  // no view, no controlled agent
    EXPECT_EQ(g_controlledHeard, std::vector<uint32_t>{4});

    LogQueueNode* log = LogQueueOpen(0);
    AvSaveLog(u"AvError.log");
    auto lines = TestLogRead(log);
    LogQueueClose(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, u"AgentView log saved to disk");
}

}  // namespace
