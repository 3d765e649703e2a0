#include "engine/controls/ctlscroll.h"

#include <cmath>
#include <map>

#include "base/os/win32/exe/input.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlnotifytest.h"

namespace {

// A skin laid over a bar: answers the metrics query when asked to and
// records the elements the bar asks to be drawn.
CtlScrollMetrics g_skinMetrics;
std::map<uint32_t, FrameRectF> g_skinDraws;  // element -> rectangle

int ScrollSkinProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CTL_SCROLL_MSG_METRICS) {
        *static_cast<CtlScrollMetrics*>(out) = g_skinMetrics;
        return 0;
    }
    if (hdr->msgId == FRAME_MSG_DRAW_CONTENT) {
        auto* draw = static_cast<FrameMsgDraw*>(msg);
        if (draw->element)
            g_skinDraws[draw->element] = draw->rect;
    }
    return FrameDefProc(hdr, msg, out);
}

class CtlScroll : public CtlNotifyFixture {
protected:
    void TearDown() override {
        g_skinMetrics = {};
        g_skinDraws.clear();
        CtlNotifyFixture::TearDown();
    }
    // A vertical bar 12 wide and 124 high: arrows of 12, a track of 100
    // from y = 12 (far end) to y = 112 (near end).
    uint32_t Bar(uint32_t styles = 0, FrameSize size = {12, 124}) {
        uint32_t id = MakeChild(CtlScrollProc, styles, size);
        FrameSubclass(id, ScrollSkinProc, 0);
        return id;
    }
    void SetRange(uint32_t id, uint32_t min, uint32_t max, uint32_t page, uint32_t pos = 0) {
        CtlScrollRange range{min, max};
        CtlSendValue79(id, reinterpret_cast<uintptr_t>(&range));
        CtlSendValue77(id, page);
        CtlSendValue78(id, pos);
    }
    // The thumb as drawn: {near edge, far edge} along the axis.
    std::pair<float, float> Thumb(uint32_t id, bool vertical = true) {
        g_skinDraws.clear();
        FrameInvalidate(id);
        Redraw();
        FrameRectF r = g_skinDraws.at(CTL_SCROLL_DRAW_THUMB);
        return vertical ? std::pair{r.y1, r.y0} : std::pair{r.x0, r.x1};
    }
    // One frame of the game loop: the tick, then the timers.
    void Step(float seconds) {
        Tick(seconds);
        FrameTimerUpdate(seconds);
    }
    void Frames(int count) {
        for (int i = 0; i < count; ++i)
            Step(1.0f / 64);
    }
    // The parent moves the bar as asked.
    void AnswerPositions() {
        m_answer = [](const FrameMsgNotify& n) {
            if (n.notifyId == CTL_SCROLL_NOTIFY_POSITION)
                CtlSendValue78(n.childId, reinterpret_cast<uintptr_t>(n.data));
        };
    }
};

TEST_F(CtlScroll, PositionsAreClampedToTheRangeLessThePage) {
    uint32_t bar = Bar();
    struct Case {
        uint32_t min, max, page, pos;
        uint32_t wantPage, wantPos;
        bool canScroll;
    } cases[] = {
        {0, 99, 10, 50, 10, 50, true},
        {0, 99, 10, 95, 10, 90, true},
        {0, 99, 10, 90, 10, 90, true},
        {20, 99, 10, 5, 10, 20, true},
        {0, 99, 100, 50, 100, 0, false},  // the page covers the range
        {5, 99, 500, 50, 500, 5, false},
        {0, 99, 0, 40, 1, 40, true},      // a page of 0 is one
        {0, 0xFFFFFFFF, 1, 0xFFFFFFFF, 1, 0xFFFFFFFF, true},  // the whole span
    };
    for (const Case& t : cases) {
        SetRange(bar, t.min, t.max, t.page, t.pos);
        uint32_t min = 1, max = 1;
        CtlQueryPair74(bar, &min, &max);
        EXPECT_EQ(min, t.min);
        EXPECT_EQ(max, t.max);
        EXPECT_EQ(CtlQueryValue72(bar), t.wantPage) << t.max << "/" << t.page;
        EXPECT_EQ(CtlQueryValue73(bar), t.wantPos) << t.max << "/" << t.page << "/" << t.pos;
        EXPECT_EQ(CtlScrollCanScroll(bar), t.canScroll) << t.max << "/" << t.page;
    }
    // A narrower range pulls the position in; an inverted one is ignored.
    SetRange(bar, 0, 99, 10, 90);
    CtlScrollRange narrower{0, 49};
    CtlSendValue79(bar, reinterpret_cast<uintptr_t>(&narrower));
    EXPECT_EQ(CtlQueryValue73(bar), 40u);
    CtlScrollRange inverted{60, 10};
    CtlSendValue79(bar, reinterpret_cast<uintptr_t>(&inverted));
    uint32_t min = 1, max = 1;
    CtlQueryPair74(bar, &min, &max);
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 49u);
    EXPECT_EQ(CtlQueryValue73(bar), 40u);
    EXPECT_ASSERT(FrameSendMsg(bar, CTL_SCROLL_MSG_GET_POS, nullptr, nullptr), "pos");
    EXPECT_ASSERT(FrameSendMsg(bar, CTL_SCROLL_MSG_GET_RANGE, nullptr, nullptr), "range");
    EXPECT_TRUE(Take().empty());  // setting by message notifies nothing
}

TEST_F(CtlScroll, ThumbLengthAndPlace) {
    uint32_t bar = Bar();
    // A proportional thumb: page 50 of 200 on a 100-unit track is 25 long,
    // below 32, so 32; it moves (100 - 32) / 150 per position.
    SetRange(bar, 0, 199, 50, 0);
    auto [near0, far0] = Thumb(bar);
    EXPECT_FLOAT_EQ(near0, 112);
    EXPECT_FLOAT_EQ(far0, 80);
    CtlSendValue78(bar, 150);  // the last position: the thumb at the far end
    auto [near1, far1] = Thumb(bar);
    EXPECT_NEAR(far1, 12, 0.01);
    EXPECT_NEAR(near1, 44, 0.01);
    // A thumb long enough to be proportional.
    SetRange(bar, 0, 99, 50, 0);
    auto [near2, far2] = Thumb(bar);
    EXPECT_FLOAT_EQ(near2 - far2, 50);
    // Page 1 of 1000 gives min(50, 32) = 32; a page over the range fills the track.
    SetRange(bar, 0, 999, 1, 0);
    auto [near3, far3] = Thumb(bar);
    EXPECT_FLOAT_EQ(near3 - far3, 32);
    SetRange(bar, 0, 99, 100, 0);
    auto [near4, far4] = Thumb(bar);
    EXPECT_FLOAT_EQ(near4, 112);
    EXPECT_FLOAT_EQ(far4, 12);
    // A short track halves: 40 units give a 20-unit thumb.
    uint32_t small = Bar(0, {12, 64});
    SetRange(small, 0, 999, 1, 0);
    auto [near5, far5] = Thumb(small);
    EXPECT_FLOAT_EQ(near5 - far5, 20);
    // Arrows, track and thumb are drawn where they belong.
    FrameRectF farArrow = g_skinDraws.at(CTL_SCROLL_DRAW_FAR_ARROW);
    FrameRectF nearArrow = g_skinDraws.at(CTL_SCROLL_DRAW_NEAR_ARROW);
    FrameRectF track = g_skinDraws.at(CTL_SCROLL_DRAW_TRACK);
    EXPECT_EQ((std::vector<float>{farArrow.y0, farArrow.y1, track.y0, track.y1, nearArrow.y0,
                                  nearArrow.y1}),
              (std::vector<float>{0, 12, 12, 52, 52, 64}));
    // Unskinned, the bar draws them itself: the thumb on its own layer.
    const HGrModel* models = nullptr;
    EXPECT_EQ(FrameContentGetModels(small, 5, &models), 1u);
    EXPECT_EQ(FrameContentGetModels(small, 4, &models), 3u);
}

TEST_F(CtlScroll, HorizontalAndReversedBars) {
    // Horizontal: near (left) arrow 0..12, track 12..112, far arrow 112..124.
    uint32_t h = Bar(CTL_SCROLL_STYLE_HORIZONTAL, {124, 12});
    SetRange(h, 0, 99, 50, 25);
    auto [hNear, hFar] = Thumb(h, false);
    EXPECT_FLOAT_EQ(hNear, 12 + 25 * (100 - 50) / 50.0f);
    EXPECT_FLOAT_EQ(hFar, hNear + 50);
    // A reversed vertical bar puts position min at the far end and swaps
    // the notifications of arrows, track and keys.
    uint32_t r = Bar(CTL_SCROLL_STYLE_REVERSE);
    SetRange(r, 0, 99, 50, 0);
    auto [rNear, rFar] = Thumb(r);
    EXPECT_FLOAT_EQ(rFar, 12);
    EXPECT_FLOAT_EQ(rNear, 62);
    struct Case {
        uint32_t bar;
        float x, y;  // a press
        uint32_t notify;
    } presses[] = {
        {h, 118, 6, CTL_SCROLL_NOTIFY_STEP_FORWARD},  // right arrow
        {h, 6, 6, CTL_SCROLL_NOTIFY_STEP_BACK},
        {h, 110, 6, CTL_SCROLL_NOTIFY_PAGE_FORWARD},  // track right of the thumb
        {h, 20, 6, CTL_SCROLL_NOTIFY_PAGE_BACK},
        {r, 6, 6, CTL_SCROLL_NOTIFY_STEP_BACK},       // bottom arrow, reversed
        {r, 6, 118, CTL_SCROLL_NOTIFY_STEP_FORWARD},
        {r, 6, 100, CTL_SCROLL_NOTIFY_PAGE_FORWARD},  // track above the thumb
    };
    for (const Case& t : presses) {
        Press(t.bar, t.x, t.y);
        Release(t.bar, t.x, t.y);
        EXPECT_EQ(TakeIds(), std::vector<uint32_t>{t.notify}) << t.x << "," << t.y;
    }
    for (uint32_t key : {OS_KEY_PAGEDOWN, OS_KEY_PAGEUP, OS_KEY_DOWN, OS_KEY_RIGHT, OS_KEY_LEFT,
                         OS_KEY_UP, OS_KEY_HOME}) {
        Key(h, key);
        Key(r, key);
    }
    EXPECT_EQ(TakeIds(), (std::vector<uint32_t>{8, 9, 9, 8, 6, 7, 6, 7, 7, 6, 7, 6}));
    // Presses off the bar, or with another button held, do nothing.
    Press(h, 130, 6);
    Mouse(h, FRAME_MSG_MOUSE_DOWN, 118, 6, 3);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(CtlQueryValue71(h), 0u);
}

TEST_F(CtlScroll, HeldArrowRepeatsAfterHalfASecondThenEveryTenth) {
    uint32_t bar = Bar();
    SetRange(bar, 0, 99, 10, 50);
    Press(bar, 6, 6);  // the far (bottom) arrow
    EXPECT_EQ(CtlQueryValue71(bar), uintptr_t(CTL_SCROLL_ELEMENT_FAR_ARROW));
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{CTL_SCROLL_NOTIFY_STEP_FORWARD});  // at once
    Frames(31);  // frames of 1/64 s: 0.484 s
    EXPECT_TRUE(Take().empty());
    Frames(1);  // 0.5 s
    EXPECT_EQ(TakeIds().size(), 1u);
    Frames(64);  // then every tenth of a second, give or take a frame
    size_t repeats = TakeIds().size();
    EXPECT_GE(repeats, 9u);
    EXPECT_LE(repeats, 10u);
    Move(bar, 6, 60);  // off the arrow: paused, the timer goes on
    Frames(32);
    EXPECT_TRUE(Take().empty());
    Move(bar, 6, 4);
    Frames(8);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{6});
    // A slow frame gives one repeat, not a burst (nor an endless one).
    Step(3);
    Step(3);
    EXPECT_EQ(TakeIds(), (std::vector<uint32_t>{6, 6}));
    Release(bar, 6, 4);
    EXPECT_EQ(CtlQueryValue71(bar), 0u);
    Frames(64);
    EXPECT_TRUE(Take().empty());
}

TEST_F(CtlScroll, ThumbDragNotifiesOnlyWhenThePositionChanges) {
    uint32_t bar = Bar();
    // 100 positions, page 10: a 32-unit thumb moving 68 / 90 per position.
    SetRange(bar, 0, 99, 10, 0);
    Press(bar, 6, 100);  // 12 below the thumb's near edge
    EXPECT_EQ(CtlQueryValue71(bar), uintptr_t(CTL_SCROLL_ELEMENT_THUMB));
    Move(bar, 6, 99.8f);  // 0.26 of a step
    EXPECT_TRUE(Take().empty());
    Move(bar, 6, 99.5f);  // 0.66: position 1
    Move(bar, 6, 99.4f);  // still 1
    Move(bar, 6, 100 - 68.0f / 90 * 40);
    Move(bar, 6, -500);   // clamped to the last position
    Move(bar, 6, -600);
    Move(bar, 6, 500);
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{bar, 10, 1}, {bar, 10, 40}, {bar, 10, 90}, {bar, 10, 0}}));
    // While dragged the thumb follows the mouse, held inside the track.
    Move(bar, 6, 70);
    auto [nearEdge, farEdge] = Thumb(bar);
    EXPECT_FLOAT_EQ(nearEdge, 82);
    EXPECT_FLOAT_EQ(farEdge, 50);
    Release(bar, 6, 70);
    Take();
    // A reversed bar mirrors the positions of a drag.
    uint32_t r = Bar(CTL_SCROLL_STYLE_REVERSE);
    SetRange(r, 0, 99, 10, 0);  // position 0 sits at the far end: thumb 12..44
    Press(r, 6, 30);
    Move(r, 6, 30 + 68.0f / 90 * 5);
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{r, 10, 5}}));
}

TEST_F(CtlScroll, SmoothScrollEasesOverAQuarterSecond) {
    uint32_t bar = Bar();
    SetRange(bar, 0, 1000, 100, 0);
    AnswerPositions();
    CtlSendValue75(bar, 100);
    for (int i = 0; i < 8; ++i)
        Tick(0.04f);
    std::vector<CtlNote> notes = Take();
    ASSERT_EQ(notes.size(), 7u);  // 0.04 x 7 passes 0.25
    uintptr_t last = 0, lastStep = 1000;
    for (const CtlNote& n : notes) {
        EXPECT_GE(n.data, last);
        EXPECT_LE(n.data - last, lastStep);  // large steps first, small ones last
        lastStep = n.data - last;
        last = n.data;
    }
    EXPECT_NEAR(double(last), 100, 2);
    EXPECT_LE(lastStep, 5u);
    EXPECT_EQ(CtlQueryValue73(bar), last);
    // Backward, clamped at the range's start; a press drops the animation.
    CtlSendValue75(bar, uintptr_t(intptr_t(-300)));
    Tick(0.3f);
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{bar, 10, 0}}));
    CtlSendValue75(bar, 50);
    Tick(0.05f);
    EXPECT_EQ(Take().size(), 1u);
    Press(bar, 6, 60);
    Release(bar, 6, 60);
    Take();
    Tick(0.05f);
    Tick(0.05f);
    EXPECT_TRUE(Take().empty());
}

TEST_F(CtlScroll, ShowingASpanAsksForTheLeastMove) {
    uint32_t bar = Bar();
    struct Case {
        uint32_t min, max;  // max exclusive
        int64_t want;       // -1: nothing
    } cases[] = {
        {22, 28, -1},  // inside the window 20..30
        {20, 30, -1},
        {10, 40, -1},  // covers it on both sides
        {10, 15, 10},  // above, fits: from its start
        {25, 33, 23},  // below, fits: to its end
        {5, 25, 15},   // above, too long: to its end
        {25, 60, 25},  // below, too long: from its start
        {95, 120, 90}, // clamped
    };
    for (const Case& t : cases) {
        SetRange(bar, 0, 99, 10, 20);
        CtlScrollRange span{t.min, t.max};
        FrameSendMsg(bar, CTL_SCROLL_MSG_SHOW_SPAN, &span, nullptr);
        std::vector<CtlNote> want;
        if (t.want >= 0)
            want.push_back({bar, CTL_SCROLL_NOTIFY_POSITION, uintptr_t(t.want)});
        EXPECT_EQ(Take(), want) << t.min << ".." << t.max;
    }
}

TEST_F(CtlScroll, MeasureUsesTheMetrics) {
    uint32_t v = Bar();
    uint32_t a = Bar(CTL_SCROLL_STYLE_ARROWS_ONLY | CTL_SCROLL_STYLE_HORIZONTAL);
    EXPECT_EQ(FrameCalcSize(v, {50, 300}).h, 300);
    EXPECT_EQ(FrameCalcSize(v, {50, 300}).w, 12);
    EXPECT_EQ(FrameCalcSize(a, {300, 50}).w, 24);
    g_skinMetrics = {10, 8};
    FrameInvalidateSize(v);
    FrameInvalidateSize(a);
    EXPECT_EQ(FrameCalcSize(v, {50, 300}).w, 10);
    EXPECT_EQ(FrameCalcSize(a, {300, 50}).w, 16);
    EXPECT_EQ(FrameCalcSize(a, {300, 50}).h, 10);
    // The arrows take the skin's length: the track is 124 - 16.
    SetRange(v, 0, 99, 100, 0);
    auto [nearEdge, farEdge] = Thumb(v);
    EXPECT_FLOAT_EQ(nearEdge, 116);
    EXPECT_FLOAT_EQ(farEdge, 8);
    // Arrows only: no track and no thumb.
    g_skinDraws.clear();
    FrameInvalidate(a);
    Redraw();
    EXPECT_EQ(g_skinDraws.size(), 2u);
    const HGrModel* models = nullptr;
    EXPECT_EQ(FrameContentGetModels(a, 5, &models), 0u);
    EXPECT_EQ(FrameContentGetModels(a, 4, &models), 2u);
}

TEST_F(CtlScroll, AParentMayDestroyTheBarInsideANotification) {
    uint32_t bar = Bar();
    SetRange(bar, 0, 99, 10, 0);
    m_answer = [](const FrameMsgNotify& n) { FrameDestroy(n.childId); };
    Press(bar, 6, 6);
    EXPECT_FALSE(FrameIsValid(bar));
    uint32_t again = Bar();
    SetRange(again, 0, 99, 10, 0);
    CtlSendValue75(again, 30);
    Tick(0.1f);
    EXPECT_FALSE(FrameIsValid(again));
    Tick(0.1f);
    FrameTimerUpdate(1);
    EXPECT_EQ(Take().size(), 2u);
}

}  // namespace
