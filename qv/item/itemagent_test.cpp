// Item timers on the agent timer queue and the assignments they end, as
// the item channel's messages start and end them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/agent/agent.h"
#include "engine/agent/agentint.h"
#include "engine/text/text.h"
#include "qv/download/download.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemclitest.h"
#include "testing/testing.h"

namespace {

AgentTimerQueue& SyncQueue() {
    return AgentCtx()->world[WORLD_SYNC].timerQueue;
}

void Advance(uint32_t ms) {
    AgentTimerAdvance(&SyncQueue(), ms);
}

// A timer that writes what happens to its nodes: "x<a>" expired, "d<a>"
// discarded, "~" deleted.
struct LogTimer : ItemClient::CItemTimer {
    explicit LogTimer(std::string* log) : m_log(log) {}
    ~LogTimer() override { *m_log += "~"; }
    void Expire(uint32_t a, uint32_t) override { *m_log += "x" + std::to_string(a); }
    void Discard(uint32_t a, uint32_t) override { *m_log += "d" + std::to_string(a); }
    std::string* m_log;
};

class ItemTimer : public ::testing::Test {
protected:
    void SetUp() override { AgentTestReset(); }
    void TearDown() override { AgentTestReset(); }
};

TEST_F(ItemTimer, NodesRunByTargetNewestFirstAndTheQueueFollowsTheHead) {
    std::string log;
    auto* timer = new LogTimer(&log);
    timer->Add(1, 100, 0);
    timer->Add(2, 50, 0);
    timer->Add(3, 100, 0);  // due with node 1: before it
    timer->Add(4, 0, 0);    // no delay: at once, nothing added
    EXPECT_EQ(log, "x4");
    EXPECT_EQ(timer->NodeCount(), 3u);
    EXPECT_TRUE(timer->IsLinked());
    EXPECT_EQ(timer->GetTargetMs(), 50u);
    Advance(50);
    EXPECT_EQ(log, "x4x2");
    EXPECT_EQ(timer->GetTargetMs(), 100u);

    // Removing the head moves the timer to the next node.
    timer->Add(5, 10, 0);
    EXPECT_EQ(timer->GetTargetMs(), 60u);
    timer->Remove(5);
    EXPECT_EQ(timer->GetTargetMs(), 100u);
    timer->Remove(9);  // no such node
    EXPECT_EQ(log, "x4x2d5");
    Advance(50);
    EXPECT_EQ(log, "x4x2d5x3x1");
    EXPECT_FALSE(timer->IsLinked()) << "an empty timer leaves the queue";

    // Targets compare across the clock's wrap; a flush discards each node.
    AgentTimerSetClock(&SyncQueue(), 0xFFFFFF00u);
    timer->Add(6, 0x200, 0);
    timer->Add(7, 0x80, 0);
    EXPECT_EQ(timer->GetTargetMs(), 0xFFFFFF80u);
    log.clear();
    timer->FlushAndDelete();
    EXPECT_EQ(log, "d7d6~");
    EXPECT_EQ(SyncQueue().Count(), 0u);
}

// A timer whose expiry deletes it, as an assignment's does: the queue
// fires it and nothing touches it after.
struct SelfDeleting : ItemClient::CItemTimer {
    void Expire(uint32_t, uint32_t) override { FlushAndDelete(); }
};

TEST_F(ItemTimer, AnExpiryMayDeleteItsTimer) {
    auto* timer = new SelfDeleting;
    timer->Add(1, 10, 0);
    timer->Add(2, 20, 0);
    Advance(10);  // the sanitizer sees any use after the delete
    EXPECT_EQ(SyncQueue().Count(), 0u);
}

uint32_t FloatWord(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

class ItemAssign : public ItemTimer {
protected:
    void SetUp() override {
        ItemTimer::SetUp();
        ItemCliResetRecords();
        DownloadEnable(false);
        m_log = LogQueueOpen(0);
        for (uint32_t item : {1u, 2u}) {
            ItemCliTestItem r = {};
            r.data.fileId = 0x500;
            r.name = u"Pouch";
            ItemCliTestPutItem(item, r);
        }
    }
    void TearDown() override {
        LogQueueClose(m_log);
        ItemCliResetRecords();
        DownloadEnable(true);
        ItemTimer::TearDown();
    }
    static bool Assigned(uint32_t item) { return ItemCliFindItem(item)->IsAssigned(); }
    static std::map<uint32_t, ItemClient::CAssignTimer*>& Timers() { return ItemCliCtx()->timers; }
    static void Assign(uint32_t item, uint32_t assignee, float seconds) {
        ItemCliTestReceive(312, {item, assignee, FloatWord(seconds)});
    }

    LogQueueNode* m_log = nullptr;
};

TEST_F(ItemAssign, AnAssignmentRunsItsTimeAndASecondEndsTheFirst) {
    Assign(1, 0, 0.0f);
    EXPECT_FALSE(Assigned(1)) << "no time: it ends within the message";
    EXPECT_TRUE(Timers().empty());
    EXPECT_EQ(SyncQueue().Count(), 0u);

    Assign(1, 7, 2.5f);
    ASSERT_EQ(Timers().count(1), 1u);
    EXPECT_EQ(Timers()[1]->m_assignee, 7u);
    EXPECT_EQ(Timers()[1]->GetTargetMs(), 2500u);
    Advance(500);
    Assign(1, 8, 1.0f);
    ASSERT_EQ(Timers().size(), 1u) << "the first timer went with its assignment";
    EXPECT_EQ(Timers()[1]->m_assignee, 8u);
    EXPECT_EQ(Timers()[1]->NodeCount(), 1u);
    EXPECT_EQ(SyncQueue().Count(), 1u);
    Advance(999);
    EXPECT_TRUE(Assigned(1));
    Advance(1);
    EXPECT_FALSE(Assigned(1));
    EXPECT_TRUE(Timers().empty());
    EXPECT_EQ(SyncQueue().Count(), 0u);
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"")) << "nothing refused";
}

// Each end of an assignment before its time deletes its timer.
TEST_F(ItemAssign, HandOverUpdateDestroyAndResetEndTheAssignment) {
    struct Case {
        const char* what;
        uint32_t id;
        std::vector<uint32_t> words;
    } cases[] = {
        {"349 hands the item over", 349, {1, 4}},
        {"an update of the item", 354, {1, 0x501, 0, 0, 0, 0, 0, 0, 0}},
        {"the item destroyed", 353, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ItemCliFindItem(1)->m_data.flags |= ITEM_FLAG_NO_SPARKLE;
        Assign(1, 7, 5.0f);
        Assign(2, 7, 5.0f);
        ItemCliTestReceive(c.id, c.words);
        EXPECT_TRUE(!ItemCliValidate(1) || !Assigned(1));
        EXPECT_EQ(Timers().count(1), 0u);
        EXPECT_TRUE(Assigned(2)) << "the other item keeps its own";
        EXPECT_EQ(SyncQueue().Count(), 1u);
        if (c.id == 349)
            EXPECT_EQ(ItemCliGetData(1).flags & ITEM_FLAG_NO_SPARKLE, 0u);
        TearDown();
        SetUp();
    }
    Assign(1, 7, 5.0f);
    Assign(2, 7, 5.0f);
    ItemCliReset();
    EXPECT_TRUE(Timers().empty());
    EXPECT_EQ(SyncQueue().Count(), 0u);
}

TEST_F(ItemAssign, TimesTheTimerCannotWaitAndUnknownItemsAreRefused) {
    const std::vector<uint32_t> refused[] = {
        {1, 7, FloatWord(NAN)},     {1, 7, FloatWord(-1.0f)},      {1, 7, FloatWord(INFINITY)},
        {1, 7, FloatWord(1e30f)},   {1, 7, FloatWord(536871.0f)},  // past 0x1FFFFFFF ms
        {99, 7, FloatWord(1.0f)},
    };
    for (const auto& words : refused) {
        SCOPED_TRACE(::testing::PrintToString(words));
        ItemCliTestReceive(312, words);
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"312"));
        EXPECT_FALSE(Assigned(1));
        EXPECT_TRUE(Timers().empty());
    }
    // The longest wait the timer takes, and a rounding to nothing.
    Assign(1, 7, 536870.9f);
    EXPECT_TRUE(Assigned(1));
    Assign(2, 7, -0.0004f);
    EXPECT_FALSE(Assigned(2));
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u""));
}

// A property context that goes takes its items' timers out of its agent
// timer queue and frees them (the sanitizer sees a leak or a late use).
TEST_F(ItemTimer, AContextThatGoesTakesItsTimersAlong) {
    PropContext* previous = PropContextGet();
    PropContext* context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
    PropContextSet(context);
    PropSet(PROP_SLOT_TEXT, TextContextCreate());  // the item's names are composed in it
    DownloadEnable(false);
    ItemCliTestItem r = {};
    r.data.fileId = 0x500;
    r.name = u"Pouch";
    ItemCliTestPutItem(1, r);
    uint32_t bits;
    const float seconds = 5.0f;
    std::memcpy(&bits, &seconds, 4);
    ItemCliTestReceive(312, {1, 7, bits});
    EXPECT_EQ(ItemCliCtx()->timers.size(), 1u);
    EXPECT_EQ(SyncQueue().Count(), 1u);
    PropContextSet(previous);
    PropContextDestroy(context);
    DownloadEnable(true);
}

// A timer still running for an item that is not assigned any more is a
// fault of the client's own: logged, and the timer goes.
TEST_F(ItemAssign, AnExpiryForAnItemNoLongerAssignedDropsItsTimer) {
    Assign(1, 7, 1.0f);
    ItemCliFindItem(1)->m_internalFlags &= ~ITEM_FLAG_INTERNAL_ASSIGNED;
    Advance(1000);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"expired while it was not assigned"));
    EXPECT_TRUE(Timers().empty());
    EXPECT_EQ(SyncQueue().Count(), 0u);
}

}  // namespace
