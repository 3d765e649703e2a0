/*
 * Drives the non-client code with simulated mouse input and checks the messages the frame logs,
 * the rectangle it ends up with, its cursor and its texts. The fixture opens one window, and its
 * drag helper plays hover, press, motion and release with a layout pass after every step that may
 * move the frame. Log entries W:41/c,t carry the click element and the track element, so their
 * order shows how a press and the mouse position evolve. Screen y grows upwards here, so the title
 * lies near y 290 and the bottom border near 100.
 */
#include "engine/frame/frameinputtest.h"
#include "engine/text/text.h"

namespace {

using Log = std::vector<std::string>;

// W: a 300 x 200 window at (100, 100) with a title, borders and a close box.
class FrmNonClient : public InFixture {
protected:
    void SetUp() override {
        InFixture::SetUp();
        w = Win("W", 0, 100, 100, 300, 200);
        g_inWindows.insert(w);
        Take();
    }
    // Hovers first so that the press lands on a frame already tracking the mouse. An empty path
    // releases at the press point, which makes a plain click.
    void Drag(float x0, float y0, std::initializer_list<FramePoint> path) {
        Move(x0, y0);
        Down(0, x0, y0, 1);
        FramePoint last{x0, y0};
        for (FramePoint p : path) {
            Move(p.x, p.y, 1);
            FrameLayoutPass();  // as each render does
            last = p;
        }
        Up(0, last.x, last.y, 0);
        FrameLayoutPass();
    }
    FrameRectF Rect() { return FrameGetFrameRect(w); }
    uint32_t w = 0;
};

// The state message says when the press on a part was a double click.
TEST_F(FrmNonClient, FrmADoubleClickOnAPartIsReported) {
    EventDataMouse press = M(0, 150, 290, 1);
    press.flag = 1;
    Dispatch(FrameMouseOnButtonDown, EVENT_BUTTON_DOWN, &press, sizeof press);
    Up(0, 150, 290, 0);
    Down(0, 150, 290, 1);
    Up(0, 150, 290, 0);
    // The double mark comes from the low bit of the press flag and does not stick: the second
    // press, without it, logs a plain 12,12.
    EXPECT_EQ(Take(), (Log{"W:41/12,12,double", "W:41/0,12", "W:41/12,12", "W:41/0,12"}));
}

TEST_F(FrmNonClient, FrmTheTitleMovesTheFramePastFourPixels) {
    // The furthest point is (3, 2) from the press: 9 + 4 = 13, not above the squared threshold of
    // 16.
    Drag(150, 290, {{152, 291}, {153, 292}});  // at most 4 pixels: nothing moves
    EXPECT_EQ(Take(), (Log{"W:41/0,12", "W:41/12,12", "W:41/0,12"}));
    EXPECT_EQ(Rect().x0, 100);
    Drag(150, 290, {{152, 291}, {160, 280}, {170, 270}});
    EXPECT_EQ(Take(), (Log{"W:41/12,12", "W:56", "W:57", "W:41/0,12"}));
    // The total motion is (20, -20) from the press, so the left edge goes from 100 to 120 and the
    // top from 300 to 280.
    FrameRectF r = Rect();
    EXPECT_NEAR(r.x0, 120, 0.01);
    EXPECT_NEAR(r.y1, 280, 0.01);
    EXPECT_NEAR(r.x1 - r.x0, 300, 0.01);
    EXPECT_NEAR(r.y1 - r.y0, 200, 0.01);
    FramePlacement p;
    FrameGetPlacement(w, &p);
    EXPECT_EQ(p.flags, uint32_t(FRAME_ANCHOR_LEFT | FRAME_ANCHOR_TOP));
    EXPECT_FALSE(FrameGetState(w) & FRAME_STATE_MOVING);
}

TEST_F(FrmNonClient, FrmBordersResizeWithinTheMinimumDefaultAndMaximum) {
    struct Case {
        const char* name;
        float x0, y0, x1, y1;      // press and release
        FrameRectF expected;
    };
    // First case: 50 pixels out asks for 350, the maximum cuts it to 320, and the left edge lands
    // at 400 - 320 = 80. Second: the width falls to the floor of 10, then the default raises it to
    // 60, giving 340.
    const Case cases[] = {
        {"left edge out keeps the right edge, up to the maximum", 101, 200, 51, 200,
         {80, 100, 400, 300}},
        {"left edge far in stops at the default width", 101, 200, 391, 200, {340, 100, 400, 300}},
        {"right edge out stops at the maximum width", 398, 200, 700, 200, {100, 100, 420, 300}},
        {"top edge up", 200, 298, 200, 348, {100, 100, 400, 350}},
        {"bottom-right corner", 398, 101, 418, 81, {100, 80, 420, 300}},
        {"bottom edge far up stops at 10", 200, 101, 200, 400, {100, 290, 400, 300}},
    };
    // A zero height sets no bound of its own: the default leaves the floor of 10, and the maximum
    // leaves the height unlimited.
    FrameSetDefSize(w, {60, 0});
    FrameSetMaxSize(w, {320, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSetPosition(w, {100, 100}, {300, 200});
        FrameLayoutPass();
        Drag(c.x0, c.y0, {{c.x1, c.y1}});
        FrameRectF r = Rect();
        EXPECT_NEAR(r.x0, c.expected.x0, 0.01);
        EXPECT_NEAR(r.y0, c.expected.y0, 0.01);
        EXPECT_NEAR(r.x1, c.expected.x1, 0.01);
        EXPECT_NEAR(r.y1, c.expected.y1, 0.01);
        Log log = Take();
        // One drag announces its start and its end once each, however many motions it has.
        EXPECT_EQ(std::count(log.begin(), log.end(), "W:58"), 1);
        EXPECT_EQ(std::count(log.begin(), log.end(), "W:59"), 1);
        Move(1000, 700);
    }
}

TEST_F(FrmNonClient, FrmTheCloseBoxClosesOnlyWhenReleasedOnIt) {
    Drag(385, 290, {{200, 290}});  // pressed, left, released on the title
    EXPECT_EQ(Take(), (Log{"W:41/0,2", "W:41/2,2", "W:41/2,12", "W:41/0,12"}));
    EXPECT_TRUE(FrameIsValid(w));
    // Captured by reference, so the same hook first refuses the close and later allows it.
    int refuse = 1;
    g_frmHooks[{w, FRAME_MSG_CLOSE_QUERY}] = [&](const FrameMsgHdr*, void*, void* out) {
        *static_cast<int*>(out) = refuse;
        return 0;
    };
    Drag(385, 290, {{200, 290}, {386, 291}});  // back on it: the close is asked
    EXPECT_TRUE(FrameIsValid(w));               // and refused
    refuse = 0;
    Take();
    Drag(385, 290, {});
    // No 0,2 follows: after a successful close the release handler returns without touching the
    // frame.
    EXPECT_EQ(Take(), (Log{"W:41/2,2", "W:7"}));
    EXPECT_FALSE(FrameIsValid(w));
}

TEST_F(FrmNonClient, FrmElementsAndCursorsFollowTheMouse) {
    FrameSetSystemCursor(2, u"sizewe.tga", {16, 16});
    Move(101, 200);  // the left edge: its sizing slot
    int click = -1, track = -1;
    FrameGetNonClientElements(w, &click, &track);
    EXPECT_EQ(click, 0);
    EXPECT_EQ(track, FRAME_ELEMENT_LEFT);
    FrameCursorUpdate();
    EXPECT_EQ(GrTestGetCursor(m_device).texture, u"sizewe.tga");
    Move(200, 200);  // the client area: hover, the frame's (arrow) cursor
    FrameCursorUpdate();
    EXPECT_EQ(GrTestGetCursor(m_device).texture.substr(0, 1), u"#");
    Move(1000, 700);  // elsewhere: the frame leaves
    FrameGetNonClientElements(w, &click, &track);
    EXPECT_EQ(track, 0);
    // Leaving reports 0,0, clearing the client element 1 that was tracked before.
    EXPECT_EQ(Take(), (Log{"W:41/0,11", "W:35/1", "W:42/b5,v1,(100,100)", "W:41/0,1",
                           "W:41/0,0", "W:35/0"}));
}

TEST_F(FrmNonClient, FrmTitlesAndHotkeysDecodeAndDecodeAgainForANewLanguage) {
    TextResolveReset();
    FrameSetTitle(w, u"Inventory");
    FrameSetHotkey(w, u"I");
    EXPECT_EQ(std::u16string(FrameGetTitle(w)), u"");
    TextUpdate(0);
    EXPECT_EQ(std::u16string(FrameGetTitle(w)), u"Inventory");
    EXPECT_EQ(std::u16string(FrameGetHotkey(w)), u"I");
    FrameSetLanguage(0, 0);
    // The old text is dropped as soon as decoding restarts, so the getter returns empty until the
    // next update.
    EXPECT_EQ(std::u16string(FrameGetTitle(w)), u"");
    TextUpdate(0);
    EXPECT_EQ(std::u16string(FrameGetTitle(w)), u"Inventory");
    // A frame destroyed before its decode arrives cancels it.
    FrameSetTitle(w, u"Bags");
    FrameDestroy(w);
    TextUpdate(0);
    // The null check comes before the frame lookup, so it fires whatever the id.
    EXPECT_ASSERT(FrameSetTitle(0x7FFF, nullptr), "encodedTitle");
}

}  // namespace
