#include <cmath>

#include "engine/frame/frameinputtest.h"

namespace {

using Log = std::vector<std::string>;

class FrmTimer : public InFixture {
protected:
    void SetUp() override {
        InFixture::SetUp();
        a = Win("A", 0, 100, 100, 100, 100);
        b = Win("B", 0, 400, 100, 100, 100);
        Take();
    }
    uint32_t a = 0, b = 0;
};

TEST_F(FrmTimer, FrmTimersFireOnceWithTheirOvershoot) {
    FrameSetTimer(a, 1, 0.1f);
    FrameSetTimer(a, 1, 0.1f);  // two of one code both fire
    FrameSetTimer(a, 2, 0.05f);
    FrameTimerUpdate(0.06f);
    FrameTimerUpdate(0.06f);
    FrameTimerUpdate(1);  // one-shot: nothing is left
    EXPECT_EQ(Take(), (Log{"A:55/2,60", "A:55/1,120", "A:55/1,120"}));
    FrameSetTimer(a, 3, 1);
    FrameSetTimer(a, 3, 1);
    FrameSetTimer(a, 4, 0);
    FrameKillTimer(a, 3);  // both go
    FrameTimerUpdate(2);
    EXPECT_EQ(Take(), (Log{"A:55/4,2000"}));
    EXPECT_ASSERT(FrameSetTimer(a, 1, -1), "seconds >= 0");
    EXPECT_ASSERT(FrameSetTimer(a, 1, INFINITY), "seconds < (float)HUGE_VAL");
    EXPECT_ASSERT(FrameSetTimer(a, 1, NAN), "seconds >= 0");
}

TEST_F(FrmTimer, FrmTimersAddedDuringTheWalkCountItOnce) {
    FrameSetTimer(b, 5, 0.15f);
    FrameSetTimer(a, 1, 0.1f);
    g_frmHooks[{a, FRAME_MSG_TIMER}] = [&](const FrameMsgHdr*, void* msg, void*) {
        if (static_cast<FrameMsgTimer*>(msg)->code == 1) {
            FrameSetTimer(a, 10, 0);      // fires in this walk
            FrameSetTimer(a, 11, 0.05f);  // already counts this walk's 0.1
            FrameSetTimer(a, 12, 0.2f);   // does not
            FrameSetTimer(b, 6, 0.05f);   // B was walked: it is seen again, 5 is not counted twice
        }
        return 0;
    };
    FrameTimerUpdate(0.1f);
    EXPECT_EQ(Take(), (Log{"A:55/1,100", "A:55/10,100", "A:55/11,100", "B:55/6,100"}));
    FrameTimerUpdate(0.1f);
    EXPECT_EQ(Take(), (Log{"A:55/12,200", "B:55/5,200"}));
}

TEST_F(FrmTimer, FrmATimerReArmedFromItsOwnMessageWaitsForTheNextWalk) {
    // A blink of 0.5 s after a frame of 2 s: once per walk, never a hang.
    unsigned fired = 0;
    FrameSetTimer(a, 0, 0.5f);
    g_frmHooks[{a, FRAME_MSG_TIMER}] = [&](const FrameMsgHdr*, void*, void*) {
        ++fired;
        FrameSetTimer(a, 0, 0.5f);
        return 0;
    };
    FrameTimerUpdate(2);
    EXPECT_EQ(fired, 1u);
    FrameTimerUpdate(0.01f);  // the re-armed one has counted 2.01 s
    EXPECT_EQ(fired, 2u);
    Take();
}

TEST_F(FrmTimer, FrmDestroyingAFrameInItsTimerStopsOnlyItsTimers) {
    FrameSetTimer(a, 1, 0.1f);
    FrameSetTimer(a, 2, 0.1f);
    FrameSetTimer(b, 1, 0.1f);
    g_frmHooks[{a, FRAME_MSG_TIMER}] = [&](const FrameMsgHdr*, void*, void*) {
        FrameDestroy(a);
        return 0;
    };
    FrameTimerUpdate(0.5f);
    EXPECT_EQ(Take(), (Log{"A:55/1,500", "B:55/1,500"}));
    FrameTimerUpdate(0.5f);
    EXPECT_EQ(Take(), Log{});
}

// The tip: 80 x 20, and what it was created with.
std::vector<int> g_tipCreated;
int TipProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_MEASURE)
        *static_cast<FrameMsgMeasure*>(msg)->size = {80, 20};
    if (hdr->msgId == FRAME_MSG_CREATE) {
        auto* data = static_cast<const int*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        g_tipCreated.push_back(data ? *data : -1);
    }
    return InProc(hdr, msg, out);
}

uint32_t TipFrame() {
    FrameLayoutPass();
    return FrameGetChild(0, FRAME_CODE_TOOLTIP);
}

void TimerExpectRect(uint32_t id, FrameRectF expected) {
    FrameRectF r = FrameGetFrameRect(id);
    EXPECT_NEAR(r.x0, expected.x0, 0.01);
    EXPECT_NEAR(r.y0, expected.y0, 0.01);
    EXPECT_NEAR(r.x1, expected.x1, 0.01);
    EXPECT_NEAR(r.y1, expected.y1, 0.01);
}

TEST_F(FrmTimer, FrmTipsShowAtOnceFollowTheMouseAndStayOnScreen) {
    g_tipCreated.clear();
    int value = 42;
    FrameSetTooltip(a, 0, TipProc, &value, sizeof value);
    value = 7;  // the tip was given a copy
    EXPECT_TRUE(FrameHasTooltip(a));
    Move(150, 150);
    uint32_t tip = TipFrame();
    ASSERT_NE(tip, 0u);
    EXPECT_EQ(g_tipCreated, std::vector<int>{42});
    TimerExpectRect(tip, {200, 200, 280, 220});  // its bottom-left on A's top-right
    EXPECT_EQ(FrameGetMouseFlags(tip), 0u);
    Move(210, 210);  // over the tip itself: kept
    EXPECT_TRUE(FrameIsValid(tip));
    Move(150, 150);
    EXPECT_EQ(TipFrame(), tip);
    Move(450, 150);  // B has no tip: closed
    EXPECT_FALSE(FrameIsValid(tip));
    // Placement: A's bottom-left corner, the tip's top-right corner there.
    FrameSetTooltipPlacement(a, FRAME_TIP_ANCHOR_BOTTOM | FRAME_TIP_ANCHOR_LEFT,
                             FRAME_TIP_ALIGN_RIGHT | FRAME_TIP_ALIGN_TOP, {1, 2});
    Move(150, 150);
    TimerExpectRect(TipFrame(), {21, 82, 101, 102});
    // Changing the settings of the shown tip shows it again.
    FrameSetTooltipPlacement(a, FRAME_TIP_ANCHOR_DEFAULT, FRAME_TIP_ALIGN_DEFAULT, {0, 0});
    TimerExpectRect(TipFrame(), {200, 200, 280, 220});
    // Near the screen's edge the tip is pushed back onto it.
    uint32_t edge = Win("E", 0, 990, 700, 30, 30);
    FrameSetTooltip(edge, 0, TipProc, nullptr, 0);
    Move(1000, 710);
    TimerExpectRect(TipFrame(), {944, 730, 1024, 750});
    // Destroying the owner closes its tip; clearing one closes it too.
    FrameDestroy(edge);
    EXPECT_EQ(TipFrame(), 0u);
    Move(150, 150);
    EXPECT_NE(TipFrame(), 0u);
    FrameClearTooltip(a);
    EXPECT_EQ(TipFrame(), 0u);
    EXPECT_FALSE(FrameHasTooltip(a));
    EXPECT_ASSERT(FrameSetTooltip(a, 0, nullptr, nullptr, 0), "frameProc");
    EXPECT_ASSERT(FrameSetTooltip(a, 0, TipProc, nullptr, 4), "!createBytes || createParam");
}

}  // namespace
