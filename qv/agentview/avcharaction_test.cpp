// What a character does, in order: the pools, the parking of actions under
// the impact, end and second-strike triggers, the look-ahead of a blocked
// queue, the global play order's callbacks and the world view's keys, the
// per-frame catch-up and congestion, and flushing.
#include "qv/agentview/avcharaction.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/rtl/log.h"
#include "engine/model/modeltest.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avstreak.h"
#include "qv/agentview/avtest.h"
#include "qv/agentview/avtrigger.h"
#include "testing/testing.h"

namespace {

std::vector<uint32_t> g_actSkillMsgs;  // the skill messages heard, in order
// Hands each message on to FrameDefProc, recorded or not, so recording does not replace the
// frame's default handling.
int AvActRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == 0x10000024 || hdr->msgId == 0x10000026 || hdr->msgId == 0x1000008b)
        g_actSkillMsgs.push_back(hdr->msgId);
    (void)msg;
    return FrameDefProc(hdr, msg, out);
}

std::vector<int> g_actCalls;
// The context is a small number cast to a pointer, not an address: reading it back tells which
// callback ran, and the list tells the order.
void AvActRecordCall(void* context) {
    g_actCalls.push_back(int(reinterpret_cast<intptr_t>(context)));
}

// Each test gets one character view for agent 7, a frame that hears the skill messages and an open
// log queue. TearDown counts both pools, so a test that strands an action or an effect fails even
// when its own checks pass.
class AvAct : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        AvCharInit();
        const uint32_t frame = FrameCreate(0, 0, 0, AvActRecorder, nullptr);
        FrameRegisterMsg(frame, 0x10000024);
        FrameRegisterMsg(frame, 0x10000026);
        FrameRegisterMsg(frame, 0x1000008b);
        g_actSkillMsgs.clear();
        g_actCalls.clear();
        MakeAgent(7, 100, 100);
        m_view = new CAvChar(7, AV_TYPE_CHAR, 0, 1, 0);
        ManagerAddAgent(m_view);
        // The creation's fidget is not the queue's concern.
        m_view->CancelTriggers(AV_CHAR_TRIGGER_FIDGET);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        if (m_view)
            ManagerRemoveAgent(m_view);
        AvViews::TearDown();
        EXPECT_EQ(AvActionCharInUse(), 0u);
        EXPECT_EQ(AvEffectCharInUse(), 0u);
    }
    unsigned Count(const CList<IAgentView::ActionChar>& list) {
        unsigned n = 0;
        for (auto* a = list.Head(); a; a = list.Next(a))
            ++n;
        return n;
    }
    // Reading takes the lines out of the log queue, so each call counts only what was logged since
    // the one before: the six-second test gets 1 and then 0.
    unsigned Congestions() {
        unsigned n = 0;
        for (const auto& line : TestLogRead(m_log))
            n += line.first == 2 && line.second.find(u"ActionChar queue congestion") != std::u16string::npos;
        return n;
    }
    CAvChar* m_view = nullptr;
    LogQueueNode* m_log = nullptr;
};

TEST(AvActTable, ParkingTypesOfTheCodeTable) {
    // Several codes share a parking type: 0 and 17 go under 8, 11 and 22 under 6, 1 and 18 under
    // 7. The others here, 99 included, get 22.
    const struct {
        uint32_t code;
        uint32_t type;
    } cases[] = {{0, 8}, {17, 8}, {11, 6}, {22, 6}, {1, 7}, {18, 7}, {3, 22}, {21, 22}, {25, 22}, {12, 22}, {99, 22}};
    for (const auto& c : cases)
        EXPECT_EQ(AvActionParkType(c.code), c.type) << "code " << c.code;
}

TEST(AvActTable, FreeingAnActionUnbindsItsEffects) {
    IAgentView::ActionChar* action = AvActionCharAlloc();
    IAgentView::EffectChar* effect = AvEffectCharAlloc();
    // The binding has two sides, the effect's pointer and the action's list, and both are set by
    // hand here. Freeing the action undoes both but leaves the effect allocated, so the test frees
    // it separately.
    effect->action = action;
    action->effects.InsertTail(effect);
    EXPECT_EQ(AvActionCharInUse(), 1u);
    AvActionCharFree(action);
    EXPECT_EQ(effect->action, nullptr);
    EXPECT_FALSE(effect->effectLink.IsLinked());
    AvEffectCharFree(effect);
    EXPECT_EQ(AvActionCharInUse() + AvEffectCharInUse(), 0u);
    AvCharPoolsDestroy();
}

TEST_F(AvAct, QueuingBindsLaterEffectsAndRefusesBadIds) {
    AvCharSetNextAttackFlagged(true);
    m_view->QueueAttack(9, 4);
    m_view->QueueAwaitImpact();
    m_view->QueueSkill(9, 0xFFFFFFF0u);  // no such skill: refused
    m_view->QueueLaunch(1, 2, 0, 0.5f, 0xFFFFFFF0u, 3);
    ASSERT_EQ(Count(m_view->m_actionQueue), 2u);
    const IAgentView::ActionChar* attack = m_view->m_actionQueue.Head();
    EXPECT_EQ(attack->p[0], 9u);
    EXPECT_EQ(attack->p[2], 4u);
    EXPECT_EQ(attack->p[3], 1u) << "the flag goes to the attack";
    m_view->QueueAttack(9, 4);
    EXPECT_EQ(m_view->m_actionQueue.Tail()->p[3], 0u) << "and is taken";
    EXPECT_EQ(AvCharLastActionCode(), 0u);
    EXPECT_EQ(AvCharLastActionAgent(), 7u);
    // Three is the attack, the awaited impact and the second attack: refused calls take no place
    // in the play order, and nothing has been played yet.
    EXPECT_EQ(AvCharSequenceCount(), 3u);
}

TEST_F(AvAct, TheCharacterClientsReportsReachTheQueue) {
    AvCharQueueAttack(7, 9, 4);
    AvCharQueueAwaitImpact(7, 9, 0);
    AvCharQueueCast(7, 9, 0xFFFFFFF0u);  // refused
    AvCharQueueAttack(8, 9, 4);          // no view: nothing
    ASSERT_EQ(Count(m_view->m_actionQueue), 2u);
    EXPECT_EQ(m_view->m_actionQueue.Head()->code, uint32_t(AV_ACTION_ATTACK));
    EXPECT_EQ(m_view->m_actionQueue.Tail()->code, uint32_t(AV_ACTION_AWAIT_IMPACT));
    EXPECT_EQ(AvCharSequenceCount(), 2u);
}

TEST_F(AvAct, ABlockedQueueParksTheSameMomentAndHoldsTheRest) {
    // A nonzero skill id gives the end something to clear: it is checked to be 0 once the parked
    // actions are released.
    m_view->m_skillId = 5;
    m_view->QueueAwaitImpact();
    m_view->QueueAwaitRelease();
    m_view->QueueAttack(9, 0);
    m_view->PlayActions();
    EXPECT_TRUE(m_view->IsBlocked());
    EXPECT_EQ(Count(m_view->m_actionSidelineQueue), 2u) << "the code 22 parks with the blocker";
    ASSERT_EQ(Count(m_view->m_actionQueue), 1u);
    EXPECT_EQ(m_view->m_actionQueue.Head()->code, uint32_t(AV_ACTION_ATTACK)) << "the attack waits";
    EXPECT_EQ(AvCharSequenceCount(), 3u) << "parked actions keep their place in the play order";

    // The impact hands the swing to the end trigger; the end releases both.
    AvTriggerUpdate(0);
    EXPECT_FALSE(m_view->IsBlocked());
    EXPECT_EQ(Count(m_view->m_actionSidelineQueue), 0u);
    EXPECT_EQ(g_actSkillMsgs, std::vector<uint32_t>{0x10000024});
    EXPECT_EQ(m_view->m_skillId, 0u);
    m_view->PlayActions();
    EXPECT_EQ(Count(m_view->m_actionQueue), 0u);
    EXPECT_EQ(AvCharSequenceCount(), 0u);
}

TEST_F(AvAct, CallbacksRunAfterEverythingQueuedBefore) {
    AvCharQueueCallback(&AvActRecordCall, reinterpret_cast<void*>(1));
    EXPECT_EQ(g_actCalls, std::vector<int>{1}) << "an empty play order runs it at once";

    AvCharQueueWorldKey(40, 0);
    AvCharQueueWorldKey(41, 0);
    // The callback stands behind keys 40 and 41. Cancelling 41 leaves 40 in front of it, so it
    // runs only inside the call that cancels 40; no pass or update is needed.
    AvCharQueueCallback(&AvActRecordCall, reinterpret_cast<void*>(2));
    EXPECT_EQ(AvCharLastActionAgent(), 0u);
    EXPECT_EQ(g_actCalls.size(), 1u);
    EXPECT_FALSE(AvCharCancelWorldKey(99));
    EXPECT_TRUE(AvCharCancelWorldKey(41));
    EXPECT_EQ(g_actCalls.size(), 1u) << "key 40 is still awaited";
    EXPECT_TRUE(AvCharCancelWorldKey(40));
    EXPECT_EQ(g_actCalls, (std::vector<int>{1, 2}));
    EXPECT_EQ(AvCharSequenceCount(), 0u);
}

// p[1] tells the two entries of key 40 apart. One cancel takes one entry, the later one with 2,
// and leaves the one with 1, which the flush then removes without a cancel.
TEST_F(AvAct, WorldKeysAreCancelledNewestFirst) {
    AvCharQueueWorldKey(40, 1);
    AvCharQueueWorldKey(40, 2);
    AvCharCancelWorldKey(40);
    CAvChar* world = AvCharGetWorldView();
    ASSERT_EQ(Count(world->m_actionQueue), 1u);
    EXPECT_EQ(world->m_actionQueue.Head()->p[1], 1u);
    world->FlushActions();
    EXPECT_EQ(Count(world->m_actionQueue), 0u);
}

TEST_F(AvAct, ABlockedQueueIsReleasedAfterSixSecondsOnce) {
    // This trigger is 100 s away, so the second-strike action parked under its type cannot be
    // released by time here. After 5.9 s the queue is still blocked; 0.2 s more makes 6.1 and
    // passes the limit.
    m_view->AddTrigger(100, 7, 0, 0);
    m_view->QueueAwaitSecondStrike();
    m_view->QueueAttack(9, 0);
    m_view->PumpActions();
    EXPECT_TRUE(m_view->IsBlocked());
    AvTriggerUpdate(5.9f);
    m_view->PumpActions();
    EXPECT_TRUE(m_view->IsBlocked());
    EXPECT_EQ(Congestions(), 0u);
    AvTriggerUpdate(0.2f);
    m_view->PumpActions();
    EXPECT_EQ(Congestions(), 1u);
    // Six seconds behind: the view's moments came early.
    EXPECT_EQ(m_view->CountTriggers(7), 0u);
    EXPECT_EQ(Count(m_view->m_actionQueue), 0u);
    EXPECT_EQ(Count(m_view->m_actionSidelineQueue), 0u);
    m_view->PumpActions();
    EXPECT_EQ(Congestions(), 0u);
}

TEST_F(AvAct, AHeadTwoSecondsOldFiresTheTriggersEarly) {
    m_view->AddTrigger(50, 16, 0, 0);
    m_view->QueueCastTime(1.5f);
    AvTriggerUpdate(1.9f);
    m_view->PumpActions();
    EXPECT_EQ(m_view->CountTriggers(16), 1u) << "under 2 s it only plays";
    EXPECT_EQ(AvCharGetCastTimeOverride(), 1.5f);
    m_view->QueueCastStop();
    // The clock is now at 1.9 + 1.5 = 3.4 s, but the head was queued at 1.9 and is only 1.5 s old.
    // Age is counted from the head, not from the first action the view ever had.
    AvTriggerUpdate(1.5f);
    m_view->PumpActions();
    EXPECT_EQ(m_view->CountTriggers(16), 1u) << "the head is new";
    m_view->QueueCompositeRefresh();
    AvTriggerUpdate(0.1f);
    // Moving queuedAt back makes the head 0.1 + 3 = 3.1 s old, past the two seconds, without
    // moving the clock for the triggers.
    m_view->m_actionQueue.Head()->queuedAt -= 3;
    m_view->PumpActions();
    EXPECT_EQ(m_view->CountTriggers(16), 0u);
    EXPECT_EQ(Count(m_view->m_actionQueue), 0u);
}

TEST_F(AvAct, FlushSettlesTriggersByTheirFlushColumn) {
    // No update runs in this test, so neither trigger comes due by time: that both are gone at the
    // end is the flush's doing.
    m_view->AddTrigger(1, AV_CHAR_TRIGGER_FOOTSTEP, 0, 0);
    m_view->AddTrigger(30, 7, 0, 0);
    m_view->QueueAwaitSkillImpact();
    m_view->QueueAwaitSkillSecondStrike();
    m_view->QueueAwaitKey(5, 0);
    m_view->QueueAttack(9, 0);
    m_view->PlayActions();
    EXPECT_TRUE(m_view->m_animFlags & 0x80);
    m_view->FlushActions();
    EXPECT_FALSE(m_view->m_animFlags & (0x80 | AV_CHAR_ANIM_FLAG_BLOCKED));
    EXPECT_EQ(m_view->m_triggerList.Head(), nullptr);
    EXPECT_EQ(Count(m_view->m_actionQueue) + Count(m_view->m_actionSidelineQueue), 0u);
    EXPECT_EQ(g_actSkillMsgs, std::vector<uint32_t>{0x10000024}) << "the skill impact reached its end";
    EXPECT_EQ(AvActionCharInUse(), 0u);
}

// Cancelling a type passes over a trigger that holds parked actions: they
// would be stranded, the queue blocked for good.
TEST_F(AvAct, CancellingLeavesTriggersThatHoldActions) {
    m_view->QueueAwaitImpact();
    m_view->PlayActions();
    ASSERT_EQ(Count(m_view->m_actionSidelineQueue), 1u);
    // The type is read from the trigger that holds actions rather than written down, so the bare
    // triggers added next share it whatever the parking type is.
    IAgentView::CTrigger* holder = m_view->m_triggerList.Head();
    while (holder && holder->actions.IsEmpty())
        holder = m_view->m_triggerList.Next(holder);
    ASSERT_NE(holder, nullptr);
    const uint32_t type = holder->type;
    m_view->AddTrigger(0.5f, type, 0, 0);
    m_view->AddTrigger(0.6f, type, 0, 0);
    ASSERT_EQ(m_view->CountTriggers(type), 3u);
    m_view->CancelTrigger(type);
    EXPECT_EQ(m_view->CountTriggers(type), 2u) << "the first bare trigger goes";
    m_view->CancelTriggers(type);
    EXPECT_EQ(m_view->CountTriggers(type), 1u) << "every bare trigger goes";
    EXPECT_TRUE(m_view->IsBlocked());
    AvTriggerUpdate(0);
    EXPECT_EQ(Count(m_view->m_actionSidelineQueue), 0u) << "its firing releases the parked action";
    EXPECT_FALSE(m_view->IsBlocked());
}

// A flush lets the skill impact send its 0x10000024; dropping sends nothing. The update afterwards
// checks that no trigger is left to send it late.
TEST_F(AvAct, ARemovedViewGivesBackItsRecords) {
    m_view->QueueAwaitSkillImpact();
    m_view->QueueAwaitKey(5, 0);
    m_view->QueueAttack(9, 0);
    m_view->PlayActions();
    m_view->DropActions();  // as the view goes: nothing plays
    EXPECT_EQ(AvActionCharInUse(), 0u);
    EXPECT_EQ(AvCharSequenceCount(), 0u);
    AvTriggerUpdate(0);
    EXPECT_TRUE(g_actSkillMsgs.empty());
}

// Queuing accepts code 4, and the assertion comes only when it is played. The record is already
// off the queue by then, so a later pass does not meet it again.
TEST_F(AvAct, AnUnknownCodeAsserts) {
    m_view->QueueAction(4);
    EXPECT_ASSERT(m_view->PlayActions(), "No valid case for switch variable 'action->code'");
    EXPECT_EQ(Count(m_view->m_actionQueue), 0u);
}

}  // namespace

namespace {

TEST_F(AvAct, AnOldPlayOrderFlushesEveryViewAfterThirtySeconds) {
    // The parked action hangs on a trigger 100 s away and the world key is never cancelled, so
    // neither leaves by itself: the play order can only be emptied by the flush.
    m_view->AddTrigger(100, 7, 0, 0);
    m_view->QueueAwaitSecondStrike();
    m_view->QueueAttack(9, 0);
    m_view->PlayActions();
    AvCharQueueWorldKey(40, 0);
    AvTriggerUpdate(5.5f);
    EXPECT_FALSE(AvCharSequenceCongested()) << "not in the first 30 s";
    // 5.5 + 25 = 30.5 s, past the thirty. ManagerUpdateAgents then flushes both the character's
    // view and the world view, though no more time passes.
    AvTriggerUpdate(25);
    m_view->QueueAttack(9, 0);
    ASSERT_TRUE(AvCharSequenceCongested());
    ManagerUpdateAgents(0);
    EXPECT_EQ(AvCharSequenceCount(), 0u);
    EXPECT_EQ(Count(AvCharGetWorldView()->m_actionQueue), 0u);
    EXPECT_EQ(m_view->m_triggerList.Head(), nullptr);
    bool logged = false;
    for (const auto& line : TestLogRead(m_log))
        logged |= line.first == 2 && line.second.find(u"Sequence queue congestion") != std::u16string::npos;
    EXPECT_TRUE(logged);
}

// Delayed animations: the stored sequence when it belongs to the model in
// use, else the one of the weapon class.
TEST_F(AvAct, DelayedAnimationsTakeTheStoredSequenceOfTheModelInUse) {
    // For type 4, b carries the animation from bit 24 up, the transformation mark in bit 23 and
    // the sequence index in the low bits; for type 5 the animation starts at bit 16 and the mark
    // is bit 24. The sequence id is in a. With the mark set the stored pair is not used, and the
    // view ends with CHAR_SEQ_NONE and index 0.
    const struct {
        uint32_t type;
        uintptr_t a, b;
        unsigned animation;
        uint32_t seqId;
        int seqIndex;
    } cases[] = {
        {4, 0x1234, (41u << 24) | 3, 41, 0x1234, 3},
        {4, 0, (41u << 24) | 3, 41, 0, -1},                       // no sequence id: no index
        {4, 0x1234, (41u << 24) | (1u << 23) | 3, 41, CHAR_SEQ_NONE, 0},  // a transformation's
        {5, 0x99, (42u << 16) | 5, 42, 0x99, 5},
        {5, 0x99, (42u << 16) | (1u << 24) | 5, 42, CHAR_SEQ_NONE, 0},
    };
    for (const auto& c : cases) {
        m_view->AddTrigger(0, c.type, c.a, c.b);
        AvTriggerUpdate(0);
        EXPECT_EQ(m_view->m_animation, c.animation) << c.type << " " << c.b;
        EXPECT_EQ(m_view->m_seqId, c.seqId) << c.type << " " << c.b;
        EXPECT_EQ(m_view->m_seqIndex, c.seqIndex) << c.type << " " << c.b;
        EXPECT_FALSE(m_view->m_animFlags & 0x300) << "the bits go with the trigger";
    }
}

// The swing's impact hands it to the end of the attack, which releases it.
TEST_F(AvAct, AnImpactActionWaitsForThePendingEndTrigger) {
    m_view->AddTrigger(0.3f, 8, 0, 0);
    m_view->AddTrigger(0.8f, 6, 0, 0);
    m_view->QueueAwaitSkillImpact();
    m_view->PlayActions();
    // 0.4 s passes the impact at 0.3 but not the end at 0.8, so the action moves from type 8 to
    // type 6. Another 0.5 s makes 0.9, and only then is the message sent.
    AvTriggerUpdate(0.4f);
    EXPECT_EQ(Count(m_view->m_actionSidelineQueue), 1u) << "still waiting after the impact";
    EXPECT_TRUE(m_view->IsBlocked());
    EXPECT_TRUE(g_actSkillMsgs.empty());
    AvTriggerUpdate(0.5f);
    EXPECT_EQ(Count(m_view->m_actionSidelineQueue), 0u);
    EXPECT_FALSE(m_view->IsBlocked());
    EXPECT_EQ(g_actSkillMsgs, std::vector<uint32_t>{0x10000024});
}

// A delayed swing draws its class's trail until the end of the attack.
TEST_F(AvAct, ADelayedSwingTrailsUntilTheEndTrigger) {
    ASSERT_NE(m_view->GetModel(), nullptr);
    const CVector3 points[2] = {{0, 0, 0}, {0, 0, -10}}, directions[2] = {{1, 0, 0}, {1, 0, 0}};
    ModelTestSetAttachPoints(m_view->GetModel(), AV_STREAK_KEY, 2, points, directions);
    // The animation sits from bit 24 up and the class from bit 16: a 1 there names a class, 0
    // means none.
    const uintptr_t swing = uintptr_t(AV_CHAR_ANIM_IDLE) << 24;
    m_view->AddTrigger(0.1f, 4, 0, swing | 1u << 16);
    AvTriggerUpdate(0.2f);
    EXPECT_EQ(AvStreakCount(), 0u) << "not drawn yet: no trail";
    m_view->SetState(AV_STATE_DRAWN, true);
    m_view->AddTrigger(0.1f, 4, 0, swing);
    AvTriggerUpdate(0.2f);
    EXPECT_EQ(AvStreakCount(), 0u) << "no class: no trail";
    m_view->AddTrigger(0.1f, 4, 0, swing | 1u << 16);
    // Still pending after the 0.2 s update, so the trail is alive when it is counted. The test
    // stops before this trigger fires and clears the trails itself.
    m_view->AddTrigger(0.6f, 6, 0, 0);
    AvTriggerUpdate(0.2f);
    EXPECT_EQ(AvStreakCount(), 1u);
    AvStreakDestroyAll();
}

TEST_F(AvAct, TheEndOfDyingDropsWhatWasQueued) {
    m_view->SetControlled(true);
    m_view->QueueAttack(9, 0);
    // Shows whether the queue was played or dropped: had this action played, the override would be
    // 3.
    m_view->QueueCastTime(3);
    m_view->OnAnimationEnd(AV_CHAR_ANIM_DYING);
    EXPECT_EQ(Count(m_view->m_actionQueue), 0u);
    EXPECT_NE(AvCharGetCastTimeOverride(), 3.0f) << "removed without playing";
    EXPECT_EQ(g_actSkillMsgs, std::vector<uint32_t>{0x1000008b});
}

// A burst longer than a frame's limit plays the rest the next frame.
TEST_F(AvAct, ABurstPastThePlayLimitWaitsForTheNextPass) {
    // Each cast time is the action's own number, so the override names the last one played: the
    // limit less one after the first pass. The three left over play on the second.
    for (unsigned i = 0; i < AV_CHAR_PLAY_LOOP_LIMIT + 3; ++i)
        m_view->QueueCastTime(float(i));
    m_view->PlayActions();
    EXPECT_EQ(Count(m_view->m_actionQueue), 3u);
    EXPECT_EQ(AvCharGetCastTimeOverride(), float(AV_CHAR_PLAY_LOOP_LIMIT - 1));
    m_view->PlayActions();
    EXPECT_EQ(Count(m_view->m_actionQueue), 0u);
    EXPECT_EQ(AvCharGetCastTimeOverride(), float(AV_CHAR_PLAY_LOOP_LIMIT + 2));
}

// A flush plays a limited number of passes; what is left after them goes
// without playing, and the flush still ends empty.
TEST_F(AvAct, ABurstPastTheFlushLimitIsDropped) {
    // A flush makes one pass more than its loop limit, each playing up to AV_CHAR_PLAY_LOOP_LIMIT
    // actions. The seven actions behind the last one played are freed without touching the
    // override.
    const unsigned played = AV_CHAR_PLAY_LOOP_LIMIT * (AV_CHAR_FLUSH_LOOP_LIMIT + 1);
    for (unsigned i = 0; i < played + 7; ++i)
        m_view->QueueCastTime(float(i));
    m_view->FlushActions();
    EXPECT_EQ(Count(m_view->m_actionQueue), 0u);
    EXPECT_EQ(AvCharGetCastTimeOverride(), float(played - 1));
    EXPECT_EQ(AvActionCharInUse(), 0u);
}

}  // namespace
