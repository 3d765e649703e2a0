#include "engine/frame/frameinputtest.h"

namespace {

using Log = std::vector<std::string>;

// A and B side by side, C inside A; the root lies under them all.
class FrmMouse : public InFixture {
protected:
    void SetUp() override {
        InFixture::SetUp();
        a = Win("A", 0, 0, 0, 200, 200);
        b = Win("B", 0, 300, 0, 200, 200);
        c = Win("C", a, 50, 50, 50, 50);
        FrameRegisterMsg(b, FRAME_MSG_HOVER);
        m_skipNonClient = true;  // the non-client tests follow those
        Take();
    }
    uint32_t a = 0, b = 0, c = 0;
};

enum Op { MOVE, DOWN, UP, WHEEL };
struct Step {
    Op op;
    uint32_t button;
    float x, y;
    uint32_t buttons;
};
struct Script {
    const char* name;
    std::vector<Step> steps;
    Log expected;
};

TEST_F(FrmMouse, FrmScriptsRouteToHoverAndCapture) {
    const Script scripts[] = {
        {"hover, press, capture across frames, release elsewhere",
         {{MOVE, 5, 10, 10, 0}, {DOWN, 0, 10, 10, 1}, {MOVE, 5, 310, 10, 1}, {UP, 0, 310, 10, 0},
          {MOVE, 5, 311, 11, 0}},
         {"A:35/1", "B:65/A,0", "A:42/b5,v1,(10,10)", "A:34/b0,v1,(10,10)",
          "A:42/b5,v0,(310,10)", "A:44/b0,v0,(310,10)", "A:35/0", "B:35/1", "B:65/B,A",
          "B:42/b5,v1,(11,11)"}},
        {"two buttons on one frame: one motion message each",
         {{MOVE, 5, 20, 20, 0}, {DOWN, 0, 20, 20, 1}, {DOWN, 2, 20, 20, 5}, {MOVE, 5, 30, 30, 5},
          {UP, 2, 30, 30, 1}, {UP, 0, 30, 30, 0}},
         {"A:35/1", "B:65/A,0", "A:42/b5,v1,(20,20)", "A:34/b0,v1,(20,20)",
          "A:34/b2,v1,(20,20)", "A:42/b5,v1,(30,30)", "A:44/b2,v0,(30,30)",
          "A:44/b0,v1,(30,30)"}},
        {"positions are from the hit frame's client corner; the child is on top",
         {{MOVE, 5, 60, 70, 0}, {DOWN, 0, 60, 70, 1}, {UP, 0, 60, 70, 0}},
         {"C:35/1", "B:65/C,0", "C:42/b5,v1,(10,20)", "C:34/b0,v1,(10,20)",
          "C:44/b0,v1,(10,20)"}},
        {"the wheel goes to the frame under the mouse that takes it",
         {{MOVE, 5, 310, 10, 0}, {WHEEL, 120, 60, 70, 0}},
         {"B:35/1", "B:65/B,0", "B:42/b5,v1,(10,10)"}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        for (const Step& step : s.steps) {
            switch (step.op) {
                case MOVE: Move(step.x, step.y, step.buttons); break;
                case DOWN: Down(step.button, step.x, step.y, step.buttons); break;
                case UP: Up(step.button, step.x, step.y, step.buttons); break;
                case WHEEL: Wheel(int32_t(step.button), step.x, step.y); break;
            }
        }
        EXPECT_EQ(Take(), s.expected);
        Move(1000, 700);  // over the root alone: hover none
        Take();
    }
}

TEST_F(FrmMouse, FrmMouseFlagsModalFramesAndTheWheelDecideWhatIsHit) {
    FrameSetMouseFlags(a, FRAME_MOUSE_WHEEL, 0);
    Wheel(120, 60, 70);  // C lacks the wheel flag: its parent takes it
    FrameSetMouseFlags(b, 0, FRAME_MOUSE_BUTTON2);
    Down(2, 310, 10, 4);  // B is transparent to the right button only
    Up(2, 310, 10, 0);
    Move(310, 10);
    Down(0, 310, 10, 1);
    Up(0, 310, 10, 0);
    FrameSetMouseFlags(b, 0, FRAME_MOUSE_ALL);
    Move(320, 10);  // never hit: hover leaves B
    EXPECT_EQ(Take(), (Log{"A:45/b120,v1,(60,70)", "B:35/1", "B:65/B,0", "B:42/b5,v1,(10,10)",
                           "B:34/b0,v1,(10,10)", "B:44/b0,v1,(10,10)", "B:35/0", "B:65/0,B"}));
    // Nothing below a modal frame is hit, even outside its rectangle.
    uint32_t m = Win("M", 0, 600, 0, 100, 100, FRAME_STYLE_MODAL);
    Move(10, 10);
    Down(0, 10, 10, 1);
    Up(0, 10, 10, 0);
    Move(610, 10);
    EXPECT_EQ(Take(), (Log{"M:35/1", "B:65/M,0", "M:42/b5,v1,(10,10)"}));
    FrameDestroy(m);
}

TEST_F(FrmMouse, FrmEphemeralFramesCloseOnAPressOutsideAndOnEscape) {
    uint32_t e = Win("E", 0, 600, 300, 100, 100, FRAME_STYLE_EPHEMERAL);
    uint32_t inner = Win("EC", e, 10, 10, 20, 20);
    EXPECT_EQ(FrameGetEphemeral(), e);
    Down(0, 615, 315, 1);  // inside it: kept
    Up(0, 615, 315, 0);
    EXPECT_TRUE(FrameIsValid(e));
    // A second ephemeral frame outside it replaces it; one inside nests.
    uint32_t nested = Win("N", e, 50, 50, 20, 20, FRAME_STYLE_EPHEMERAL);
    EXPECT_EQ(FrameGetEphemeral(), nested);
    FrameDestroy(nested);
    EXPECT_EQ(FrameGetEphemeral(), e);
    Down(0, 10, 10, 1);  // on A: outside
    Up(0, 10, 10, 0);
    EXPECT_FALSE(FrameIsValid(e));
    EXPECT_FALSE(FrameIsValid(inner));
    EXPECT_EQ(FrameGetEphemeral(), 0u);
    uint32_t e2 = Win("E2", 0, 600, 300, 100, 100, FRAME_STYLE_EPHEMERAL);
    KeyDown(9);  // Escape closes it and is consumed
    KeyUp(9);
    EXPECT_FALSE(FrameIsValid(e2));
    KeyDown(9);  // nothing to close: the focus-less key goes nowhere
    KeyUp(9);
}

TEST_F(FrmMouse, FrmDragAndDropInBothModesAndEscape) {
    FrameSetMouseFlags(b, FRAME_MOUSE_DROP, 0);
    g_inAccept[b] = 5;
    // Release to drop: the release of the drag button over B drops.
    Move(10, 10);
    Down(0, 10, 10, 1);
    Take();
    FrameBeginDrag(a, 0, 0, 7, "xy", 3);
    Move(310, 10, 1);
    Up(0, 310, 10, 0);
    EXPECT_EQ(Take(), (Log{"A:37/0", "B:39/1", "B:40", "A:37/5", "B:40", "B:38", "A:36/5",
                           "B:39/0", "A:44/b0,v0,(310,10)"}));
    // Click to drop: the next press drops, and is consumed.
    FrameBeginDrag(a, 0, FRAME_DRAG_CLICK_TO_DROP, 7, nullptr, 0);
    Move(320, 20);
    Down(0, 320, 20, 1);
    Up(0, 320, 20, 0);
    EXPECT_EQ(Take(), (Log{"B:39/1", "B:40", "A:37/5", "B:40", "A:37/5", "B:40", "B:38",
                           "A:36/5", "B:39/0"}));
    // Escape cancels: the source sees accepted 0.
    FrameBeginDrag(a, 0, 0, 7, nullptr, 0);
    Take();
    KeyDown(9);
    EXPECT_EQ(Take(), (Log{"A:36/0", "B:39/0"}));
    EXPECT_EQ(FrameGetDragSource(), 0u);
    // A target that refuses is not dropped on.
    g_inAccept[b] = 0;
    FrameBeginDrag(a, 0, 0, 7, nullptr, 0);
    Up(0, 320, 20, 0);
    Log log = Take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "B:38"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "A:36/0"), 1);
    // The source's destruction ends its drag.
    FrameBeginDrag(a, 0, 0, 7, nullptr, 0);
    FrameDestroy(a);
    EXPECT_EQ(FrameGetDragSource(), 0u);
}

TEST_F(FrmMouse, FrmFramesLetGoWhenHiddenDisabledOrDestroyed) {
    Move(10, 10);
    FrameShow(a, 0);
    FrameMouseRetest();  // the next render notices
    EXPECT_EQ(FrameGetMouseOverFrame(), 0u);
    FrameShow(a, 1);
    FrameMouseRetest();
    EXPECT_EQ(FrameGetMouseOverFrame(), a);
    Down(0, 10, 10, 1);
    Take();
    FrameEnable(a, 0);
    EXPECT_EQ(Take(), (Log{"A:44/b0,v0,(10,10)", "A:35/0", "B:65/0,A"}));
    Up(0, 10, 10, 0);  // nobody holds it any more
    EXPECT_EQ(Take(), Log{});
    FrameEnable(a, 1);
    Move(11, 11);
    Down(0, 11, 11, 1);
    FrameDestroy(a);
    EXPECT_EQ(FrameGetMouseOverFrame(), 0u);
    Up(0, 11, 11, 0);
    Take();
    // Relative motion reaches the holders of a button that is down.
    Move(310, 10);
    Down(0, 310, 10, 1);
    Take();
    EventDataMouse rel{5, 0, 0.5f, -0.25f, 1, 0};
    Dispatch(FrameMouseOnRelative, EVENT_MOUSE_RELATIVE, &rel, sizeof rel);
    rel.buttons = 0;  // without a button: dropped
    Dispatch(FrameMouseOnRelative, EVENT_MOUSE_RELATIVE, &rel, sizeof rel);
    EventDataMouse bad{9, 0, 0, 0, 1, 0};  // no such button
    Dispatch(FrameMouseOnButtonDown, EVENT_BUTTON_DOWN, &bad, sizeof bad);
    Dispatch(FrameMouseOnButtonDown, EVENT_BUTTON_DOWN, &bad, 7);
    EXPECT_EQ(Take(), (Log{"B:43/b5,v1,(512,-192)"}));
    Up(0, 310, 10, 0);
    Dispatch(FrameMouseOnLeave, EVENT_MOUSE_LEAVE, nullptr, 0);
    EXPECT_EQ(FrameGetMouseOverFrame(), 0u);
}

TEST_F(FrmMouse, FrmResetForgetsTheHeldButtonsWithoutAWord) {
    Move(10, 10);
    Down(0, 10, 10, 1);
    Down(2, 10, 10, 5);
    Take();
    FrameResetMouseButtons();
    EXPECT_EQ(Take(), Log{});  // the holder hears nothing
    // No capture: A hears neither the motion nor the releases (42, 44).
    const auto heardByA = [](const Log& log) {
        return std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("A:42/", 0) == 0 || line.rfind("A:44/", 0) == 0;
        });
    };
    Move(310, 10, 5);
    Up(2, 310, 10, 1);
    Log log = Take();
    EXPECT_EQ(heardByA(log), 0) << ::testing::PrintToString(log);
    FrameDestroy(a);  // holds nothing: goes without a release
    Up(0, 310, 10, 0);
    log = Take();
    EXPECT_EQ(heardByA(log), 0) << ::testing::PrintToString(log);
    // A fresh press is captured again.
    Move(310, 10);
    Down(0, 310, 10, 1);
    Up(0, 320, 10, 0);
    log = Take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "B:44/b0,v1,(20,10)"), 1) << ::testing::PrintToString(log);
}

TEST_F(FrmMouse, FrmExtraButtonsAreKeys110And111) {
    FrameRegisterKey(b, FRAME_KEY_MOUSE_BUTTON3, FRAME_KEY_OUTRANK_FOCUS);
    FrameRegisterKey(b, FRAME_KEY_MOUSE_BUTTON4, FRAME_KEY_OUTRANK_FOCUS);
    Down(3, 10, 10, 8);
    Down(4, 10, 10, 24);
    Up(3, 10, 10, 16);
    Up(4, 10, 10, 0);
    EXPECT_EQ(Take(), (Log{"B:30/110,0,0", "B:30/111,0,0", "B:32/110,0,0", "B:32/111,0,0"}));
}

TEST_F(FrmMouse, FrmPressesActivateTheirPopupAndNotifyTheParent) {
    uint32_t popup = Win("P", 0, 600, 0, 100, 100, FRAME_STYLE_POPUP);
    uint32_t child = Win("PC", popup, 10, 10, 50, 50);
    Take();
    Move(620, 20);
    Down(0, 620, 20, 1);
    Up(0, 620, 20, 0);
    Log log = Take();
    EXPECT_NE(std::find(log.begin(), log.end(), "P:2/1"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "PC:34/b0,v1,(10,10)"), log.end());
    (void)child;
    Move(10, 10);
    Down(0, 10, 10, 1);  // outside every popup: the active one hears it lost
    Up(0, 10, 10, 0);
    log = Take();
    EXPECT_NE(std::find(log.begin(), log.end(), "P:2/0"), log.end());
}

// Cursors: the hardware cursor follows the hovered frame's own cursor.
TEST_F(FrmMouse, FrmTheHoveredFramesCursorShowsAndTheArrowReturns) {
    FrameSetCursorFile(a, u"Hand.tga");
    Move(10, 10);
    FrameCursorUpdate();
    EXPECT_EQ(GrTestGetCursor(m_device).texture, u"hand.tga");  // file names are kept in lower case
    Move(310, 10);
    FrameCursorUpdate();
    std::u16string arrow = GrTestGetCursor(m_device).texture;
    EXPECT_EQ(arrow.substr(0, 1), u"#");  // the built-in arrow
    // A sizing slot shows only while no frame cursor is current.
    FrameSetSystemCursor(2, u"size.tga", {16, 16});
    FrameCursorSelectSystem(2);
    FrameCursorUpdate();
    EXPECT_EQ(GrTestGetCursor(m_device).texture, arrow);
    Move(1000, 700);  // over nothing: the system slot
    FrameCursorSelectSystem(2);
    FrameCursorUpdate();
    EXPECT_EQ(GrTestGetCursor(m_device).texture, u"size.tga");
    EXPECT_EQ(GrTestGetCursor(m_device).hotX, 16u);
    // Two hides and one show keep it hidden; a second show sends it again.
    unsigned sets = GrTestGetCursor(m_device).sets;
    FrameShowCursor(0);
    FrameShowCursor(0);
    EXPECT_EQ(GrTestGetCursor(m_device).texture, u"");
    FrameShowCursor(1);
    FrameCursorUpdate();
    EXPECT_EQ(GrTestGetCursor(m_device).sets, sets + 1);
    FrameShowCursor(1);
    FrameCursorUpdate();
    EXPECT_EQ(GrTestGetCursor(m_device).texture, u"size.tga");
    EXPECT_ASSERT(FrameSetCursor(a, 6), "cursor < arrsize(s_sysArt)");
    FrameClearCursor(a);
}

TEST_F(FrmMouse, FrmWithoutAHardwareCursorAModelIsDrawnAtTheMouse) {
    FrameTestReset();
    GrTestSetAdapterCaps(m_device, 0);
    FrameInitialize(m_device);
    Move(100, 50);
    GrTestClearDrawn(m_device);
    FrameCursorDraw(m_device);
    const std::vector<GrTestDraw>& drawn = GrTestDrawn(m_device);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_NEAR(drawn[0].world.m[0][3], 100, 0.01);
    EXPECT_NEAR(drawn[0].world.m[1][3], 50, 0.01);
    // The hot spot (0, 0), the top-left texel, lies on the mouse point.
    std::vector<float> v = GrTestModelVertices(drawn[0].model);
    EXPECT_EQ(v[0], -0.5f);
    EXPECT_EQ(v[11], 0.5f);  // the top edge
    FrameShowCursor(0);
    GrTestClearDrawn(m_device);
    FrameCursorDraw(m_device);
    EXPECT_TRUE(GrTestDrawn(m_device).empty());
    FrameShowCursor(1);
}

TEST_F(FrmMouse, FrmTheDragFrameFollowsTheMouse) {
    Move(100, 100);
    uint32_t drag = FrameCreateDragFrame(0, InProc, nullptr, {40, 30}, {10, 5});
    g_frmNames[drag] = "D";
    FrameLayoutPass();
    FrameRectF r = FrameGetFrameRect(drag);
    EXPECT_NEAR(r.x0, 90, 0.01);
    EXPECT_NEAR(r.y0, 95, 0.01);
    EXPECT_EQ(FrameGetMouseFlags(drag), 0u);
    EXPECT_ASSERT(FrameCreateDragFrame(0, InProc, nullptr, {1, 1}, {0, 0}),
                  "frameProc && !s_dragFrame");
    Move(200, 150);
    FrameLayoutPass();
    r = FrameGetFrameRect(drag);
    EXPECT_NEAR(r.x0, 190, 0.01);
    EXPECT_NEAR(r.y1, 175, 0.01);
    FrameDestroyDragFrame();
    EXPECT_FALSE(FrameIsValid(drag));
}

}  // namespace
