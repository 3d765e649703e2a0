// The notice queues: one queued frame shown at a time over all queues, by
// priority then arrival; dismissing, hiding, queueing again and the end of
// a queue that lives only for its notices.
#include "qv/ui/uiframequeue.h"

#include <string>
#include <vector>

#include "engine/controls/ctltest.h"
#include "qv/ui/uiframequeuepriv.h"
#include "testing/testing.h"

namespace {

std::vector<std::string> g_notes;
uint32_t g_hideAnswer = 1;

// A notice that notes what its queue tells it; a create parameter of
// "stay" makes it refuse to be queued.
int NoticeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (!hdr->frameId)
        return FrameDefProc(hdr, msg, out);
    const std::string code = std::to_string(FrameGetCode(hdr->frameId));
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        if (static_cast<FrameMsgCreate*>(msg)->createParam)
            FrameSetUserData(hdr->frameId, 0xFFFFFFFFu);
        break;
    case UI_FRAME_QUEUE_CHILD_ACTIVATED:
        g_notes.push_back("shown" + code);
        return 1;
    case UI_FRAME_QUEUE_CHILD_HIDE_QUERY:
        // The queue sets 1 before asking; g_hideAnswer then decides whether Dismiss hides the
        // notice (1) or leaves it shown (0).
        EXPECT_EQ(*static_cast<uint32_t*>(out), 1u);
        *static_cast<uint32_t*>(out) = g_hideAnswer;
        return 1;
    case UI_FRAME_QUEUE_CHILD_OTHER_WAITS:
        g_notes.push_back("waiting" + code);
        return 1;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Runs queues under m_parent. Queue creates one, while Add, Dismiss and Ask drive it through its
// messages and notifications. The outcome is read from Shown, g_notes, m_broadcasts or the shared
// state itself.
class UiFrameQueueTest : public CtlParentFixture {
protected:
    void SetUp() override {
        CtlParentFixture::SetUp();
        // The state is a static that outlives a test, so an active frame or arrival count left by
        // an earlier one would change who is shown first.
        UiFrameQueueGetState() = {};
        g_notes.clear();
        g_hideAnswer = 1;
        FrameRegisterMsg(m_parent, UI_MSG_QUEUED_FRAME_SHOWN);
        g_frmHooks[{m_parent, UI_MSG_QUEUED_FRAME_SHOWN}] = [this](const FrameMsgHdr*, void* msg,
                                                                  void*) {
            m_broadcasts.push_back(*static_cast<uint32_t*>(msg));
            return 1;
        };
    }
    void TearDown() override {
        FrameDestroyChildren(m_parent);
        // Each queue must have taken itself out of the table while the parent's children were
        // destroyed.
        EXPECT_TRUE(UiFrameQueueGetState().queues.empty());
        CtlParentFixture::TearDown();
    }
    uint32_t Queue(uint32_t priority, uint32_t styles = 0) {
        // The address of a parameter is enough, since the queue reads the priority while it
        // handles FRAME_MSG_CREATE.
        return FrameCreate(m_parent, styles, 0, UiFrameQueueProc, &priority);
    }
    uint32_t Add(uint32_t queue, uint32_t code, bool stay = false) {
        static int stayMark;
        UiPlacementChild item{0, code, NoticeProc, stay ? &stayMark : nullptr};
        uint32_t child = 0;
        EXPECT_EQ(FrameSendMsg(queue, UI_FRAME_QUEUE_MSG_ADD, &item, &child), 1);
        return child;
    }
    static void Dismiss(uint32_t queue, uint32_t code) {
        FrameSendMsg(queue, UI_FRAME_QUEUE_MSG_DISMISS, &code, nullptr);
    }
    static uint32_t Ask(uint32_t frame, uint32_t notifyId) {
        // Neither 0 nor 1, so a query that nobody answers cannot pass for a real answer.
        uint32_t answer = 7;
        FrameNotifyParent(frame, notifyId, nullptr, &answer);
        return answer;
    }
    // Which of the frames are shown, as a string of 0 and 1.
    static std::string Shown(std::initializer_list<uint32_t> frames) {
        std::string shown;
        for (uint32_t f : frames)
            shown += FrameIsShown(f) ? '1' : '0';
        return shown;
    }
    std::vector<uint32_t> m_broadcasts;
};

TEST_F(UiFrameQueueTest, NoticesOfOneQueueShowOneAfterTheOther) {
    const uint32_t queue = Queue(1);
    const uint32_t a = Add(queue, 1), b = Add(queue, 2), c = Add(queue, 3);
    EXPECT_EQ(Shown({a, b, c}), "100");
    // b and c each made the queue tell the active a that another waits, hence two waiting1 notes.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"shown1", "waiting1", "waiting1"}));
    EXPECT_EQ(Ask(a, UI_FRAME_QUEUE_NOTIFY_IS_ACTIVE), 1u);
    EXPECT_EQ(Ask(b, UI_FRAME_QUEUE_NOTIFY_IS_ACTIVE), 0u);

    Dismiss(queue, 1);  // asked, hidden as it answers, next one shown
    EXPECT_EQ(Shown({a, b, c}), "010");
    FrameNotifyParent(b, UI_FRAME_QUEUE_NOTIFY_DONE, nullptr, nullptr);
    EXPECT_EQ(Shown({a, b, c}), "001");
    g_hideAnswer = 0;
    Dismiss(queue, 3);  // dequeued but left in sight, as it asked
    EXPECT_EQ(Shown({a, b, c}), "001");
    EXPECT_EQ(Ask(c, UI_FRAME_QUEUE_NOTIFY_IS_ACTIVE), 0u);
    Dismiss(queue, 3);  // shown and not queued: left alone
    EXPECT_TRUE(FrameIsValid(c));
    // a gives 1 and 0, b gives 1 and 0, then c gives 1. c was dequeued without hiding, so no 0
    // follows. Checked before a is destroyed, since that goes through QueueDequeue with hide set
    // and broadcasts another 0.
    EXPECT_EQ(m_broadcasts, (std::vector<uint32_t>{1, 0, 1, 0, 1}));
    Dismiss(queue, 1);  // hidden: destroyed
    EXPECT_FALSE(FrameIsValid(a));
    EXPECT_EQ(g_notes.back(), "shown3");
    uint32_t code = 9, found = 0;
    EXPECT_ASSERT(FrameSendMsg(queue, UI_FRAME_QUEUE_MSG_GET_CHILD, &code, &found), "childFrame");
    code = 2;
    FrameSendMsg(queue, UI_FRAME_QUEUE_MSG_GET_CHILD, &code, &found);
    EXPECT_EQ(found, b);
}

TEST_F(UiFrameQueueTest, AHigherPriorityWaitsForTheShownNoticeThenGoesFirst) {
    const uint32_t low = Queue(1), high = Queue(5);
    const uint32_t a = Add(low, 1), b = Add(low, 2), h = Add(high, 3);
    EXPECT_EQ(Shown({a, b, h}), "100");  // never pre-empted
    FrameNotifyParent(a, UI_FRAME_QUEUE_NOTIFY_DONE, nullptr, nullptr);
    EXPECT_EQ(Shown({a, b, h}), "001");  // before the older notice of the lower queue
    // The queue of the shown notice goes: the other queue's turn.
    FrameDestroy(high);
    // The end of h only clears activeFrame, because its queue is being destroyed too; the destroy
    // message of high then removes the queue and picks b.
    EXPECT_EQ(Shown({a, b}), "01");
    // Destroying them all leaves nothing active: the next notice shows.
    FrameSendMsg(low, UI_FRAME_QUEUE_MSG_DESTROY_ALL, nullptr, nullptr);
    EXPECT_FALSE(FrameIsValid(b));
    // a was dequeued earlier, so once b goes QueuePickNext finds nobody and activeFrame stays 0,
    // which lets the add activate d directly.
    const uint32_t d = Add(low, 4);
    EXPECT_TRUE(FrameIsShown(d));
}

TEST_F(UiFrameQueueTest, EqualPrioritiesGoByArrivalOverTheirQueues) {
    const uint32_t first = Queue(2), second = Queue(2), low = Queue(0);
    // Arrival numbers are a 0, l 1, b 2, c 3. Priority 2 gives key 0xFFFFFFFD and priority 0 gives
    // 0xFFFFFFFF, so l comes last despite its 1. b and c share a key across two queues, and 2
    // beats 3.
    const uint32_t a = Add(first, 1), l = Add(low, 2), b = Add(second, 3), c = Add(first, 4);
    FrameNotifyParent(a, UI_FRAME_QUEUE_NOTIFY_DONE, nullptr, nullptr);
    EXPECT_EQ(Shown({l, b, c}), "010");
    FrameNotifyParent(b, UI_FRAME_QUEUE_NOTIFY_DONE, nullptr, nullptr);
    EXPECT_EQ(Shown({l, b, c}), "001");
    FrameNotifyParent(c, UI_FRAME_QUEUE_NOTIFY_DONE, nullptr, nullptr);
    EXPECT_EQ(Shown({l, b, c}), "100");
}

TEST_F(UiFrameQueueTest, HiddenKeepsItsPlaceAndQueueingAgainGoesBehind) {
    const uint32_t queue = Queue(1);
    const uint32_t a = Add(queue, 1), b = Add(queue, 2), c = Add(queue, 3);
    FrameNotifyParent(a, UI_FRAME_QUEUE_NOTIFY_HIDE, nullptr, nullptr);
    EXPECT_EQ(Shown({a, b, c}), "000");
    EXPECT_EQ(Ask(a, UI_FRAME_QUEUE_NOTIFY_IS_ACTIVE), 1u);  // still its turn
    FrameNotifyParent(a, UI_FRAME_QUEUE_NOTIFY_REQUEUE, nullptr, nullptr);  // active: no change
    // Dequeues a without touching whether it is shown, so a stays hidden from the earlier step
    // while b (number 1) takes the turn.
    FrameNotifyParent(a, UI_FRAME_QUEUE_NOTIFY_DONE_SHOWN, nullptr, nullptr);
    EXPECT_EQ(Shown({a, b, c}), "010");
    EXPECT_EQ(Ask(b, UI_FRAME_QUEUE_NOTIFY_SIBLING_WAITS), 1u);
    // a is dequeued by now, so this time it gets number 3, behind c with 2. b is still active, so
    // nothing changes on screen yet.
    FrameNotifyParent(a, UI_FRAME_QUEUE_NOTIFY_REQUEUE, nullptr, nullptr);
    FrameNotifyParent(b, UI_FRAME_QUEUE_NOTIFY_DONE, nullptr, nullptr);
    EXPECT_EQ(Shown({a, b, c}), "001");  // c arrived before a came again
    EXPECT_EQ(Ask(c, UI_FRAME_QUEUE_NOTIFY_SIBLING_WAITS), 1u);
    FrameNotifyParent(c, UI_FRAME_QUEUE_NOTIFY_DONE, nullptr, nullptr);
    EXPECT_EQ(Shown({a, b, c}), "100");
    EXPECT_EQ(Ask(a, UI_FRAME_QUEUE_NOTIFY_SIBLING_WAITS), 0u);
}

TEST_F(UiFrameQueueTest, ANoticeThatStaysOutNeverShowsAndAPassingQueueEndsWithItsLast) {
    const uint32_t queue = Queue(1, UI_FRAME_QUEUE_STYLE_TRANSIENT);
    const uint32_t out = Add(queue, 1, true);
    EXPECT_FALSE(FrameIsShown(out));
    // The -1 set at creation makes the add return before it gives a number or activates anything.
    EXPECT_EQ(UiFrameQueueGetState().activeFrame, 0u);
    const uint32_t a = Add(queue, 2);
    EXPECT_TRUE(FrameIsShown(a));
    EXPECT_FALSE(FrameIsShown(out));
    FrameDestroy(a);
    // out still counts as a child for QueueHasOtherChild, although it was never enqueued.
    EXPECT_TRUE(FrameIsValid(queue));
    EXPECT_FALSE(FrameIsShown(out));
    FrameDestroy(out);
    EXPECT_FALSE(FrameIsValid(queue));
    EXPECT_TRUE(UiFrameQueueGetState().queues.empty());
}

TEST_F(UiFrameQueueTest, ArrivalNumbersWrapPastMinusOne) {
    const uint32_t queue = Queue(1);
    // Set after the queue is created, because inserting into an empty table resets the count to 0.
    // a takes 0xFFFFFFFE, and the next number skips 0xFFFFFFFF, the mark for not enqueued.
    UiFrameQueueGetState().nextSequence = 0xFFFFFFFEu;
    const uint32_t a = Add(queue, 1), b = Add(queue, 2);
    EXPECT_EQ(FrameGetUserData(a), 0xFFFFFFFEu);
    EXPECT_EQ(FrameGetUserData(b), 0u);
    // A new first queue starts the numbers over.
    FrameDestroy(queue);
    const uint32_t again = Queue(1);
    EXPECT_EQ(FrameGetUserData(Add(again, 1)), 0u);
}

}  // namespace
