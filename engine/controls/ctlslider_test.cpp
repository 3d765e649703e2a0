#include "engine/controls/ctlslider.h"

#include "base/os/win32/exe/input.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlnotifytest.h"

namespace {

class CtlSlider : public CtlNotifyFixture {
protected:
    // A horizontal slider over {min, max}, 88 wide: with the default 8-unit
    // thumb it travels 80, so for {0, 10} one step is 8 units.
    uint32_t Slider(int32_t min, int32_t max, uint32_t styles = 0, FrameSize size = {88, 16}) {
        CtlSliderRange range{min, max};
        return MakeChild(CtlSliderProc, styles, size, &range);
    }
    void Frames(int count) {
        for (int i = 0; i < count; ++i)
            FrameTimerUpdate(1.0f / 64);
    }
    CtlNote Changed(uint32_t id, intptr_t value) {
        return {id, CTL_SLIDER_NOTIFY_CHANGED, uintptr_t(value)};
    }
};

TEST_F(CtlSlider, KeysStepAndValueMessagesDoNotNotify) {
    uint32_t s = Slider(0, 10);
    CtlSliderSetValue(s, 5);
    EXPECT_TRUE(Take().empty());
    Key(s, OS_KEY_RIGHT);
    EXPECT_EQ(Take(), std::vector<CtlNote>{Changed(s, 6)});
    EXPECT_EQ(CtlSliderGetValue(s), 6);
    CtlSendValue71(s, 7);  // the generic sender serves as well
    EXPECT_EQ(CtlQueryValue72(s), 7u);
    for (int i = 0; i < 9; ++i)
        Key(s, OS_KEY_LEFT);
    Key(s, OS_KEY_DOWN);
    EXPECT_EQ(TakeIds(), (std::vector<uint32_t>(8, CTL_SLIDER_NOTIFY_CHANGED)));  // 6..0, then 1
    EXPECT_EQ(CtlSliderGetValue(s), 1);
    // Out of range and inverted ranges change nothing.
    CtlSliderSetValue(s, 11);
    CtlSliderSetValue(s, -1);
    CtlSliderSetRange(s, 9, 3);
    EXPECT_EQ(CtlSliderGetValue(s), 1);
    // A new range keeps the thumb's place: the same fraction of it.
    CtlSliderSetValue(s, 5);
    CtlSliderSetRange(s, -100, 100);
    EXPECT_EQ(CtlSliderGetValue(s), 0);
    EXPECT_TRUE(Take().empty());
    EXPECT_ASSERT(FrameSendMsg(s, CTL_SLIDER_MSG_GET_VALUE, nullptr, nullptr), "value");
}

TEST_F(CtlSlider, ARangeOfOnePositionHoldsItsMin) {
    uint32_t s = Slider(5, 5);
    EXPECT_EQ(CtlSliderGetValue(s), 5);
    Key(s, OS_KEY_RIGHT);
    Key(s, OS_KEY_LEFT);
    CtlSliderSetValue(s, 5);
    Press(s, 80, 8);  // on the track: no walk
    Frames(64);
    Release(s, 80, 8);
    Press(s, 4, 8);   // on the thumb: a drag
    Move(s, 60, 8);
    Release(s, 60, 8);
    EXPECT_EQ(TakeIds(), (std::vector<uint32_t>{6, 8, 6, 8}));
    EXPECT_EQ(CtlSliderGetValue(s), 5);
    FrameSize size = FrameCalcSize(s, {0, 0});
    EXPECT_GT(size.w, 0);
    // A slider created without a range has {0, 0}.
    uint32_t bare = MakeChild(CtlSliderProc, 0, {88, 16});
    EXPECT_EQ(CtlSliderGetValue(bare), 0);
}

TEST_F(CtlSlider, HoldingOnTheTrackWalksTheThumbThere) {
    uint32_t s = Slider(0, 10);
    Press(s, 76, 8);  // fraction (76 - 4) / 80 = 0.9
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{s, CTL_SLIDER_NOTIFY_PRESS, 0}, Changed(s, 1)}));
    Frames(15);  // 0.23 s
    EXPECT_TRUE(Take().empty());
    Frames(1);   // 0.25 s
    EXPECT_EQ(Take(), std::vector<CtlNote>{Changed(s, 2)});
    Frames(64);  // then a step every tenth (1 / count) of a second
    std::vector<CtlNote> steps = Take();
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps.back(), Changed(s, 9));
    Frames(64);  // there: it stays
    Release(s, 76, 8);
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{s, CTL_SLIDER_NOTIFY_RELEASE, 9}}));
    // Moving the held mouse moves the walk's goal.
    Press(s, 12, 8);  // toward 0.1
    Move(s, 44, 8);   // now 0.5
    Frames(64);
    Release(s, 44, 8);
    EXPECT_EQ(CtlSliderGetValue(s), 5);
    Take();
    // Releasing early stops the walk.
    Press(s, 4, 8);   // thumb at 40..48: a step toward 0 at once
    Release(s, 4, 8);
    Frames(64);
    EXPECT_EQ(CtlSliderGetValue(s), 4);
}

TEST_F(CtlSlider, DraggingTheThumbNotifiesEachNewValueAndSnapsOnRelease) {
    uint32_t s = Slider(0, 10);
    CtlSliderSetValue(s, 5);  // thumb 40..48
    Redraw();
    Press(s, 44, 8);          // at its centre
    Move(s, 52, 8);           // 0.6
    Move(s, 53, 8);           // 0.6125: still 6
    Move(s, 57, 8);           // 0.6625: 7
    Release(s, 57, 8);
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{s, CTL_SLIDER_NOTIFY_PRESS, 0},
                                            Changed(s, 6),
                                            Changed(s, 7),
                                            {s, CTL_SLIDER_NOTIFY_RELEASE, 7}}));
    // Snapped to the step: a key moves it by exactly one.
    Key(s, OS_KEY_RIGHT);
    EXPECT_EQ(CtlSliderGetValue(s), 8);
    // The thumb is drawn at the value's step.
    Redraw();
    const HGrModel* models = nullptr;
    ASSERT_EQ(FrameContentGetModels(s, 5, &models), 1u);
    std::vector<float> v = GrTestModelVertices(models[0]);
    EXPECT_FLOAT_EQ(std::min({v[0], v[5], v[10], v[15]}), 64);
}

TEST_F(CtlSlider, MeasuresHalfAThumbPerStep) {
    struct Case {
        int32_t min, max;
        uint32_t styles;
        FrameSize want;
    } cases[] = {
        {0, 100, 0, {800, 16}},
        {0, 10, CTL_SLIDER_STYLE_VERTICAL, {8, 40}},
        {-5, 5, 0, {80, 16}},
        {3, 3, 0, {8, 16}},  // one position: as long as the thumb
    };
    for (const Case& t : cases) {
        uint32_t s = Slider(t.min, t.max, t.styles);
        FrameSize size = FrameCalcSize(s, {0, 0});
        EXPECT_FLOAT_EQ(size.w, t.want.w) << t.max;
        EXPECT_FLOAT_EQ(size.h, t.want.h) << t.max;
    }
}

TEST_F(CtlSlider, AParentMayDestroyTheSliderOnPress) {
    uint32_t s = Slider(0, 10);
    m_answer = [](const FrameMsgNotify& n) {
        if (n.notifyId == CTL_SLIDER_NOTIFY_PRESS)
            FrameDestroy(n.childId);
    };
    Press(s, 76, 8);
    EXPECT_FALSE(FrameIsValid(s));
    Frames(64);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{CTL_SLIDER_NOTIFY_PRESS});
}

}  // namespace
