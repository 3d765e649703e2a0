// Triggers on the agent-view clock: due ones fire in time order within one
// update (also those made due by firing), aimed views that are gone are
// skipped, cancelling frees, and the end frees without firing.
#include "qv/agentview/avtrigger.h"

#include <gtest/gtest.h>

#include <vector>

#include "qv/agentview/avtest.h"

namespace {

std::vector<uint32_t> g_fired;  // the types of the function triggers, in firing order

void AvTrgRecord(IAgentView::CTrigger* trigger) {
    g_fired.push_back(trigger->type);
}

// Makes a trigger due now from inside the firing.
void AvTrgChain(IAgentView::CTrigger* trigger) {
    g_fired.push_back(trigger->type);
    AvTriggerCreate(trigger->type + 1, 0, 0, nullptr, &AvTrgRecord);
}

class AvTrgView : public AvTestView {
public:
    using AvTestView::AvTestView;
    void OnTrigger(const IAgentView::CTrigger* trigger) override { heard.push_back(trigger->type); }
    std::vector<uint32_t> heard;
};

class AvTrg : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        AvTriggerShutdown();
        AvTriggerResetClock();
        g_fired.clear();
    }
    void TearDown() override {
        AvTriggerShutdown();
        AvViews::TearDown();
    }
};

TEST_F(AvTrg, DueTriggersFireInTimeOrderWithinOneUpdate) {
    AvTriggerCreate(3, 0.5f, 0, nullptr, &AvTrgRecord);
    AvTriggerCreate(1, 0.2f, 0, nullptr, &AvTrgRecord);
    AvTriggerCreate(2, 0.2f, 0, nullptr, &AvTrgRecord);
    AvTriggerCreate(9, 2.0f, 0, nullptr, &AvTrgRecord);
    AvTriggerUpdate(0.1f);
    EXPECT_TRUE(g_fired.empty());
    AvTriggerUpdate(0.4f);
    ASSERT_EQ(g_fired.size(), 3u);
    EXPECT_EQ(g_fired[2], 3u);  // the two at 0.2 first
    EXPECT_EQ(AvTriggerQueued(), 1u);
}

TEST_F(AvTrg, DelayZeroFiresAtTheNextUpdateAndChainsFireAtOnce) {
    AvTriggerUpdate(1234.567f);  // a clock no float holds exactly
    AvTriggerCreate(10, 0, 0, nullptr, &AvTrgChain);
    AvTriggerUpdate(0);
    ASSERT_EQ(g_fired.size(), 2u);
    EXPECT_EQ(g_fired[1], 11u);  // made during the firing, due now
    EXPECT_EQ(AvTriggerQueued(), 0u);
}

TEST_F(AvTrg, AimedTriggersReachTheirViewOrNothing) {
    MakeAgent(4, 100, 100);
    auto* view = new AvTrgView(4);
    ManagerAddAgent(view);
    AvTriggerCreateForAgent(7, 0.1f, 0, nullptr, 4);
    AvTriggerCreateForAgent(8, 0.3f, 0, nullptr, 4);
    AvTriggerUpdate(0.2f);
    ASSERT_EQ(view->heard.size(), 1u);
    EXPECT_EQ(view->heard[0], 7u);
    ManagerRemoveAgent(view);
    AvTriggerUpdate(0.2f);  // fires without a view
    EXPECT_EQ(AvTriggerQueued(), 0u);
}

TEST_F(AvTrg, CancelUnqueueAndShutdownFireNothing) {
    CListDecl<IAgentView::CTrigger, &IAgentView::CTrigger::ownerLink> owned;
    IAgentView::CTrigger* a = AvTriggerCreate(1, 0.1f, 0, nullptr, &AvTrgRecord);
    IAgentView::CTrigger* b = AvTriggerCreate(2, 0.1f, 0, nullptr, &AvTrgRecord);
    owned.InsertTail(b);
    AvTriggerCancel(a);
    AvTriggerUnqueue(b);
    EXPECT_TRUE(owned.IsEmpty());
    AvTriggerUpdate(1);
    EXPECT_TRUE(g_fired.empty());
    AvTriggerCancel(b);  // the caller kept it: cancelling frees it

    AvTriggerCreate(3, 0.1f, 0, nullptr, &AvTrgRecord);
    AvTriggerFire(AvTriggerCreate(4, 5.0f, 0, nullptr, &AvTrgRecord));
    EXPECT_EQ(g_fired, std::vector<uint32_t>{4});
    AvTriggerShutdown();
    EXPECT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(AvTriggerQueued(), 0u);
}

}  // namespace
