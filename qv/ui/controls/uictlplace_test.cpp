// The placement handle over a sibling window: where the mouse finds its
// grips, how it waits for a window without a size, how the window follows
// a resize by any grip and snaps back when it keeps a size of its own, and
// what is stored in the window's preference.
#include "qv/ui/controls/uictlplace.h"

#include <cmath>
#include <vector>

#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/frame/frametest.h"
#include "engine/gr/grmodel.h"
#include "qv/pref/pref.h"
#include "qv/ui/uiarttest.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t WINDOW_CODE = 7, HANDLE_CODE = 40;
constexpr unsigned WINDOW_PREF = 12;

class UiCtlPlace : public UiFixture {
protected:
    void TearDown() override {
        g_frmMeasure.clear();
        UiFixture::TearDown();
    }
    // The window: FrmBaseProc, so its size rule is g_frmMeasure's.
    uint32_t MakeWindow(FramePoint position, FrameSize size) {
        const uint32_t window = FrameCreate(m_parent, 0, WINDOW_CODE, FrmBaseProc, nullptr);
        FrameSetPosition(window, position, size);
        FrameLayoutPass();
        return window;
    }
    uint32_t MakeHandle() {
        UiCtlPlaceCreate create{WINDOW_CODE, WINDOW_PREF};
        const uint32_t handle = FrameCreate(m_parent, 0, HANDLE_CODE, UiCtlPlaceProc, &create);
        FrameLayoutPass();
        return handle;
    }
    static FrameRectF Rect(uint32_t frame) {
        FramePoint p{};
        FrameSize s{};
        FrameGetMetrics(frame, &p, &s, nullptr, nullptr);
        return {p.x, p.y, p.x + s.w, p.y + s.h};
    }
    static int Hit(uint32_t handle, float x, float y, float w, float h) {
        int element = -1;
        FrameMsgHitTest hit{x, y, w, h, &element};
        FrameSendInternal(FrameFromId(handle), FRAME_MSG_HIT_TEST, &hit, nullptr);
        return element;
    }
    // The player drags a part of the handle to a new rectangle.
    static void Drag(uint32_t handle, int part, FrameRectF to) {
        FrameMsgNonClientState state{0, 1u << part, uint32_t(part), uint32_t(part), 0};
        FrameSendInternal(FrameFromId(handle), FRAME_MSG_NONCLIENT_STATE, &state, nullptr);
        FrameSetAnchoredPosition(handle, {to.x0, to.y0}, {to.x1 - to.x0, to.y1 - to.y0},
                                 FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM);
        FrameLayoutPass();
    }
    static void End(uint32_t handle, uint32_t msg) {
        FrameSendInternal(FrameFromId(handle), msg, nullptr, nullptr);
        FrameLayoutPass();
    }
    // The outline colours drawn in layer 0, one per quad.
    static std::vector<uint32_t> Colours(uint32_t handle) {
        FrameInvalidate(handle);
        FrameRender(0);
        std::vector<uint32_t> colours;
        for (HGrModel model : UiTestLayerModels(handle, 0)) {
            uint32_t colour = 0;
            GrTestSubmodelSolidColor(IGrModelLookup(model)->m_id, 0, &colour);
            colours.push_back(colour);
        }
        return colours;
    }
    static PrefWindow Stored() {
        PrefWindow record{};
        PrefGetWindow(WINDOW_PREF, &record);
        return record;
    }

    UiTestPrefs m_prefs;
};

}  // namespace

// The grips in order 4 to 11, each 8 x 8 on its point with its left and
// lower edges inclusive, then the caption inside, then nothing.
TEST_F(UiCtlPlace, GripsCaptionAndOutsideByPoint) {
    MakeWindow({100, 100}, {100, 60});
    const uint32_t handle = MakeHandle();
    struct Case {
        float x, y;
        int part;
    } cases[] = {
        {0, 59, 4},     {99, 59, 5},   {99, 0, 6},    {0, 0, 7},     {50, 59, 8},
        {99, 30, 9},    {50, 0, 10},   {0, 30, 11},   {-4, 30, 11},  {96, 56, 5},
        {103.9f, 30, 9}, {30, 30, 12}, {4, 30, 12},   {54, 59, 12},  {46, 59, 8},
        {-5, 30, -1},   {50, 64, -1},  {120, 30, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hit(handle, c.x, c.y, 100, 60), c.part) << c.x << "," << c.y;
}

// A window without a size keeps the handle waiting on ticks; once it has
// one the handle lies over it and stops listening to ticks.
TEST_F(UiCtlPlace, AWindowWithoutSizeKeepsTheHandleWaitingUntilItHasOne) {
    const uint32_t window = MakeWindow({0, 0}, {0, 0});
    const uint32_t handle = MakeHandle();
    Tick(0.1f);
    FrameLayoutPass();
    const FrameRectF waiting = Rect(handle);
    FrameSetPosition(window, {200, 150}, {120, 80});
    FrameLayoutPass();
    EXPECT_EQ(Rect(handle).x0, waiting.x0) << "not before the tick";
    Tick(0.1f);
    FrameLayoutPass();
    EXPECT_EQ(Rect(handle).x0, 200);
    EXPECT_EQ(Rect(handle).y0, 150);
    EXPECT_EQ(Rect(handle).x1, 320);
    EXPECT_EQ(Rect(handle).y1, 230);
    Tick(0.1f);  // no longer registered: a tick would assert
}

// A resize by a left grip keeps the window's right edge, by an upper grip
// its lower edge; a window that keeps a size of its own leaves the handle
// dashed until the resize ends and the handle snaps onto it, its place
// stored.
TEST_F(UiCtlPlace, TheWindowFollowsEachGripAndAWindowOfFixedSizeSnapsBack) {
    struct Case {
        int part;
        float x0, y0;  // the window's corner after a resize to {100, 100, 260, 190}
    } cases[] = {
        {11, 160, 140}, {4, 160, 100}, {7, 160, 140}, {8, 100, 100}, {5, 100, 100}, {6, 100, 140}, {9, 100, 140},
        {10, 100, 140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        const uint32_t window = MakeWindow({120, 110}, {100, 50});
        g_frmMeasure[window] = {100, 50};  // it keeps its size
        const uint32_t handle = MakeHandle();
        const size_t aligned = Colours(handle).size();
        EXPECT_EQ(aligned, 4u) << "one solid outline";
        Drag(handle, c.part, {100, 100, 260, 190});
        EXPECT_EQ(Rect(window).x0, c.x0);
        EXPECT_EQ(Rect(window).y0, c.y0);
        EXPECT_EQ(Rect(window).x1 - Rect(window).x0, 100);
        EXPECT_GT(Colours(handle).size(), aligned + 4) << "and its own rectangle dashed";
        End(handle, FRAME_MSG_SIZE_END);
        const FrameRectF snapped = Rect(handle);
        EXPECT_EQ(snapped.x0, c.x0);
        EXPECT_EQ(snapped.y1 - snapped.y0, 50);
        EXPECT_EQ(Colours(handle).size(), 4u + 8 * 4) << "no dash: the window's outline and the grips";
        PrefWindow shown{};
        PrefPlacement expected{};
        FramePlacement placed{};
        FrameGetPlacement(window, &placed);
        expected = {placed.flags, {placed.a, placed.b, placed.c, placed.d}};
        PrefWindowFromPlacement(WINDOW_PREF, &expected, &shown);
        EXPECT_TRUE(PrefWindowEqual(Stored(), shown));
        EXPECT_FALSE(PrefIsWindowDefault(WINDOW_PREF));
        FrameDestroy(handle);
        FrameDestroy(window);
        g_frmMeasure.clear();
        PrefResetWindow(WINDOW_PREF);
    }
}

// A window without a size rule takes the handle's size; the outline is
// grey at rest, white while a part is tracked and yellow with the focus,
// which also shows the eight grips.
TEST_F(UiCtlPlace, AFreeWindowTakesTheHandlesSizeAndTheOutlineShowsTheState) {
    const uint32_t window = MakeWindow({120, 110}, {100, 50});
    const uint32_t handle = MakeHandle();
    Drag(handle, 6, {120, 60, 300, 160});
    EXPECT_EQ(Rect(window).x1, 300);
    EXPECT_EQ(Rect(window).y0, 60);
    End(handle, FRAME_MSG_SIZE_END);
    FrameSetKeyFocus(0);
    FrameMsgNonClientState none{0, 1u << 6, 0, 0, 0};
    FrameSendInternal(FrameFromId(handle), FRAME_MSG_NONCLIENT_STATE, &none, nullptr);
    EXPECT_EQ(Colours(handle), std::vector<uint32_t>(4, UI_CTL_PLACE_COLOR_IDLE));
    // Tracked (the frame system's own state) without the focus: white.
    // A tracked part takes the focus: yellow, with the grips.
    Drag(handle, 12, Rect(handle));
    EXPECT_TRUE(FrameHasKeyFocus(handle));
    EXPECT_EQ(Colours(handle), std::vector<uint32_t>(4 + 8 * 4, UI_CTL_PLACE_COLOR_FOCUS));
}

// Arrow keys move the window and the handle by one UI unit each and store
// the place at once.
TEST_F(UiCtlPlace, ArrowKeysMoveByOneUnitAndStoreAtOnce) {
    const uint32_t window = MakeWindow({120, 110}, {100, 50});
    const uint32_t handle = MakeHandle();
    const float unit = FrameGetUiScale();
    struct Case {
        uint32_t key;
        float dx, dy;
    } cases[] = {{28, 0, -1}, {29, -1, 0}, {30, 1, 0}, {31, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const FrameRectF before = Rect(window);
        const PrefWindow stored = Stored();
        Key(handle, c.key);
        FrameLayoutPass();
        EXPECT_EQ(Rect(window).x0, before.x0 + c.dx * unit);
        EXPECT_EQ(Rect(window).y0, before.y0 + c.dy * unit);
        EXPECT_EQ(Rect(handle).x0, Rect(window).x0);
        EXPECT_FALSE(PrefWindowEqual(Stored(), stored));
    }
    Key(handle, 20);  // other keys do nothing
    EXPECT_EQ(Rect(window).x0, 120);
}

// A double click inside puts back the record the handle was made with,
// and keeps whether the window is shown; a single press changes nothing.
TEST_F(UiCtlPlace, ADoubleClickRestoresTheOpeningRecord) {
    const uint32_t window = MakeWindow({120, 110}, {100, 50});
    const uint32_t handle = MakeHandle();
    const PrefWindow opened = Stored();
    Key(handle, 30);
    Key(handle, 31);
    const PrefWindow moved = Stored();
    ASSERT_FALSE(PrefWindowEqual(moved, opened));
    const bool visible = !PrefIsWindowVisible(WINDOW_PREF);
    PrefSetWindowVisible(WINDOW_PREF, visible);
    auto press = [&](uint32_t doubleClick) {
        FrameMsgNonClientState state{0, 1u << FRAME_ELEMENT_TITLE, FRAME_ELEMENT_TITLE, FRAME_ELEMENT_TITLE,
                                     doubleClick};
        FrameSendInternal(FrameFromId(handle), FRAME_MSG_NONCLIENT_STATE, &state, nullptr);
    };
    press(0);
    EXPECT_EQ(Stored().coords[0], moved.coords[0]);
    press(1);
    EXPECT_EQ(Stored().coords[0], opened.coords[0]);
    EXPECT_EQ(Stored().coords[1], opened.coords[1]);
    EXPECT_EQ(PrefIsWindowVisible(WINDOW_PREF), visible);
    (void)window;
}

// The customisation mode shows and hides the handle, the close message
// destroys it; a change of its window's preference makes it realign on
// the next tick.
TEST_F(UiCtlPlace, ModeCloseAndPreferenceChange) {
    const uint32_t window = MakeWindow({120, 110}, {100, 50});
    const uint32_t handle = MakeHandle();
    uint32_t off = 0, on = 1;
    FrameBroadcastMsg(UI_MSG_CUSTOMIZE_MODE, &off, nullptr);
    EXPECT_FALSE(FrameIsShown(handle));
    FrameBroadcastMsg(UI_MSG_CUSTOMIZE_MODE, &on, nullptr);
    EXPECT_TRUE(FrameIsShown(handle));

    PrefSetWindowVisible(WINDOW_PREF, !PrefIsWindowVisible(WINDOW_PREF));
    FrameSetPosition(window, {300, 200}, {100, 50});
    FrameLayoutPass();
    Tick(0.1f);
    FrameLayoutPass();
    EXPECT_EQ(Rect(handle).x0, 300);

    FrameBroadcastMsg(UI_MSG_CUSTOMIZE_CLOSE, nullptr, nullptr);
    EXPECT_FALSE(FrameIsValid(handle));
    EXPECT_TRUE(FrameIsValid(window));
}
