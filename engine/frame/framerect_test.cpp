/*
 * Checks the frame layout engine through its public calls: screen size and UI scale, anchoring,
 * pass order, measuring, clipping, coordinate conversion and teardown during a pass. A typical
 * test creates frames with the fixture's Make, places them, runs FrameLayoutPass and then compares
 * rectangles, because placements become rectangles in the pass and not at the setter. Handlers are
 * scripted through shared maps: g_frmInsets and g_frmMeasure supply the answers and g_frmHooks
 * runs code on a message, while g_frmLog records what was sent. Tests that compare the log clear
 * it just before the step they look at.
 */
#include <cmath>

#include "engine/frame/frametest.h"

namespace {

using Log = std::vector<std::string>;

// The tolerance absorbs expected values that are rounded to two decimals, such as 888.89. A
// failure is reported at these lines, so callers that loop add a SCOPED_TRACE to tell which case
// it was.
void ExpectRect(const FrameRectF& rect, const FrameRectF& expected) {
    EXPECT_NEAR(rect.x0, expected.x0, 0.01f);
    EXPECT_NEAR(rect.y0, expected.y0, 0.01f);
    EXPECT_NEAR(rect.x1, expected.x1, 0.01f);
    EXPECT_NEAR(rect.y1, expected.y1, 0.01f);
}

// Only the layout messages, for pass-order logs.
Log LayoutMessages() {
    Log kept;
    for (const std::string& entry : g_frmLog) {
        // An entry looks like "P.base:19", with the message number after the last colon. stoi
        // stops at the first non-digit, so a tail such as "/n4<C" does no harm, but an entry must
        // contain a colon.
        auto colon = entry.rfind(':');
        int msg = std::stoi(entry.substr(colon + 1));
        if (msg == FRAME_MSG_GET_CLIENT_INSETS || msg == FRAME_MSG_RECT_CHANGED ||
            msg == FRAME_MSG_MEASURE || msg == FRAME_MSG_LAYOUT_DONE)
            kept.push_back(entry);
    }
    return kept;
}

TEST_F(FrmFixture, FrmScreenSizeKeepsTheMinimumUiSpaceAndTheDiagonalRule) {
    // The first three fields are the input, in window pixels and scale level. The rest is the
    // expected screen size in UI units and the expected UI units per font-scaled pixel.
    struct Case {
        unsigned width, height;
        int level;
        float w, h, unit;
    };
    const Case cases[] = {
        {640, 480, 0, 792, 594, 1},           // scaled up to at least 792 x 536
        {700, 1000, 0, 792, 1131.43f, 1},
        {1024, 768, 0, 1024, 768, 1},         // a diagonal of exactly 1280
        {800, 600, 0, 888.89f, 666.67f, 1.1111f},  // under 1280: 10% smaller type
        {1920, 1080, 0, 1920, 1080, 1},
        {1920, 1080, -1, 2133.33f, 1200, 1.1111f},  // level -1: font factor 0.9
        {640, 480, -1, 880, 660, 1.1111f},
    };
    // The minimum is applied before the font factor: 640 x 480 is first enlarged to 792 x 594, and
    // level -1 then divides by 0.9, giving 880 x 660. The two enlarged rows at level 0 keep a unit
    // of 1 although their diagonals, 800 and about 1221, are under 1280.
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.width << "x" << test.height << " level "
                                        << test.level);
        FrameSetUiScale(test.level);
        FrameSetWindowSize(test.width, test.height);
        FrameSize screen = FrameGetScreenSize();
        EXPECT_NEAR(screen.w, test.w, 0.01f);
        EXPECT_NEAR(screen.h, test.h, 0.01f);
        EXPECT_NEAR(FrameGetUiScale(), test.unit, 0.0001f);
        EXPECT_GE(screen.w, 792);
        EXPECT_GE(screen.h, 536);
    }
    // The level is what the last row set, so a new last row with another level changes this
    // expectation.
    EXPECT_EQ(FrameGetUiScaleLevel(), -1);
    EXPECT_FALSE(FrameIsUiScaleAuto());
}

TEST_F(FrmFixture, FrmScreenSizeChangesAreBroadcastAndRelayEveryFrame) {
    uint32_t f = Make("F");
    FrameSetPosition(f, {10, 10}, {100, 50});
    FrameLayoutPass();
    FrameRegisterMsg(f, FRAME_MSG_SCREEN_SIZE);
    // Drops what creation, placement and the first pass logged, so that the exact comparison below
    // sees the broadcast alone.
    g_frmLog.clear();
    FrameSetWindowSize(1280, 1024);
    FrameSetWindowSize(1280, 1024);  // the same size: no broadcast
    EXPECT_EQ(g_frmLog, Log{"F.base:69"});
    // The size change itself already voids the old result: the flag is gone and the rectangle
    // reads as zeros until the next pass computes it again.
    EXPECT_FALSE(FrameGetState(f) & FRAME_STATE_LAID_OUT);
    ExpectRect(FrameGetFrameRect(f), {0, 0, 0, 0});
    FrameLayoutPass();
    ExpectRect(FrameGetFrameRect(f), {10, 10, 110, 60});
}

// Each anchoring is placed at (10, 20) size 50 x 30 in a 400 x 300 parent,
// then the parent grows to 600 x 500.
TEST_F(FrmFixture, FrmAnchorsDecideWhichMarginsStayWhenTheParentResizes) {
    // The grown rectangle is relative to the parent's corner; the check adds the parent's 100, 100
    // to get screen coordinates.
    struct Case {
        const char* name;
        uint32_t flags;
        FrameRectF grown;
    };
    // The parent gains 200 on both axes and y grows upwards. An anchored edge keeps its margin, so
    // right top shifts by the full 200, from 10, 20 to 210, 220. With both edges held the frame
    // stretches, from 50 to 250 wide. With neither it shifts by half, to 110, 120.
    const Case cases[] = {
        {"left bottom", FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM, {10, 20, 60, 50}},
        {"all four", FRAME_ANCHOR_LEFT | FRAME_ANCHOR_RIGHT | FRAME_ANCHOR_BOTTOM | FRAME_ANCHOR_TOP,
         {10, 20, 260, 250}},
        {"right top", FRAME_ANCHOR_RIGHT | FRAME_ANCHOR_TOP, {210, 220, 260, 250}},
        {"centred", 0, {110, 120, 160, 150}},
        {"left top", FRAME_ANCHOR_LEFT | FRAME_ANCHOR_TOP, {10, 220, 60, 250}},
    };
    FrameSetWindowSize(1024, 768);
    uint32_t parent = Make("P");
    FrameSetPosition(parent, {100, 100}, {400, 300});
    FrameLayoutPass();  // placements convert at the parent's current size
    std::vector<uint32_t> children;
    for (const Case& test : cases) {
        uint32_t child = Make(test.name, parent);
        FrameSetAnchoredPosition(child, {10, 20}, {50, 30}, test.flags);
        children.push_back(child);
    }
    FrameLayoutPass();
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // All anchorings must agree before the parent is resized: the flags choose what happens on
        // a resize, not where the frame starts.
        ExpectRect(FrameGetFrameRect(children[i]), {110, 120, 160, 150});
        FramePlacement placement;
        FrameGetPlacement(children[i], &placement);
        EXPECT_EQ(placement.flags, cases[i].flags);
    }
    FrameSetSize(parent, 600, 500);
    FrameLayoutPass();
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const FrameRectF& g = cases[i].grown;
        ExpectRect(FrameGetFrameRect(children[i]), {100 + g.x0, 100 + g.y0, 100 + g.x1, 100 + g.y1});
    }

    // Width changes keep the anchored edge; both edges anchored: no change.
    FrameSetWidth(children[0], 20);
    FrameSetWidth(children[1], 20);
    FrameSetWidth(children[2], 20);
    FrameSetWidth(children[3], -5);  // becomes 1, about the same centre
    FrameLayoutPass();
    // The left-anchored frame keeps x0 at 110 and the right-anchored one keeps x1 at 360. The
    // centred one spanned 310 to 360 before the parent offset is taken off its centre at 235 in
    // parent terms, so check the numbers below against the grown table.
    ExpectRect(FrameGetFrameRect(children[0]), {110, 120, 130, 150});
    ExpectRect(FrameGetFrameRect(children[1]), {110, 120, 360, 350});
    ExpectRect(FrameGetFrameRect(children[2]), {340, 320, 360, 350});
    ExpectRect(FrameGetFrameRect(children[3]), {234.5f, 220, 235.5f, 250});
}

TEST_F(FrmFixture, FrmLayoutPassesParentsFirstWithItsMessagesInOrder) {
    FrameSetWindowSize(1024, 768);
    uint32_t p = Make("P");
    FrameSetPosition(p, {0, 0}, {200, 100});
    uint32_t c = Make("C", p);
    FrameSetPosition(c, {10, 10}, {20, 20});
    g_frmInsets[p] = {5, 5, 5, 5};
    g_frmLog.clear();
    FrameLayoutPass();
    // The parent's whole sequence comes before the child's first message, since the child is
    // placed inside the client rectangle that the parent's insets query yields. With insets of 5
    // the child's 10, 10 lands at 15, 15.
    EXPECT_EQ(LayoutMessages(), (Log{"P.base:19", "P.base:51", "P.base:48", "C.base:19",
                                     "C.base:51", "C.base:48"}));
    ExpectRect(FrameGetClientRect(p), {5, 5, 195, 95});
    ExpectRect(FrameGetFrameRect(c), {15, 15, 35, 35});

    // Anchored to the other edges at the same place: nothing moves.
    FrameSetAnchoredPosition(c, {10, 10}, {20, 20}, FRAME_ANCHOR_RIGHT | FRAME_ANCHOR_TOP);
    g_frmLog.clear();
    FrameLayoutPass();
    EXPECT_EQ(LayoutMessages(), (Log{"C.base:19"}));

    // The child queued before its parent after a reset still waits for it.
    FrameSetWindowSize(1600, 1200);
    FrameRequestLayout(c);
    FrameRequestLayout(p);
    g_frmLog.clear();
    FrameLayoutPass();
    Log order = LayoutMessages();
    auto firstChild = std::find_if(order.begin(), order.end(),
                                   [](const std::string& e) { return e[0] == 'C'; });
    auto lastParent = std::find_if(order.rbegin(), order.rend(),
                                   [](const std::string& e) { return e[0] == 'P'; });
    // base() of the reverse iterator points one past the last parent entry. With parent entries at
    // 0 to 2 and the first child entry at 3 this compares 3 < 4, so it holds when the last parent
    // entry precedes the first child entry.
    EXPECT_LT(lastParent.base() - order.begin(), firstChild - order.begin() + 1);

    // A resize that moves the child tells it with 48 but not 51 (its size stays).
    FrameSetSize(p, 300, 100);
    g_frmLog.clear();
    FrameLayoutPass();
    EXPECT_EQ(LayoutMessages(), (Log{"P.base:19", "P.base:51", "P.base:48", "C.base:19",
                                     "C.base:48"}));
    // An unchanged frame hears nothing but its insets query.
    FrameRequestLayout(c);
    g_frmLog.clear();
    FrameLayoutPass();
    EXPECT_EQ(LayoutMessages(), (Log{"C.base:19", "C.base:51"}));
}

TEST_F(FrmFixture, FrmFramesWithoutASizeAreMeasuredOnEveryPass) {
    uint32_t f = Make("F");
    FrameSetPosition(f, {0, 0}, {0, 0});
    g_frmMeasure[f] = {40, 12};
    g_frmInsets[f] = {1, 2, 3, 4};
    FrameLayoutPass();
    // Insets are added to the measured content: 40 + 1 + 3 = 44 wide and 12 + 2 + 4 = 18 high.
    ExpectRect(FrameGetFrameRect(f), {0, 0, 44, 18});
    g_frmMeasure[f] = {60, 12};
    // Changing the map alone tells the engine nothing; the request queues the frame so that the
    // next pass measures it again.
    FrameRequestLayout(f);
    FrameLayoutPass();
    ExpectRect(FrameGetFrameRect(f), {0, 0, 64, 18});

    // The default size fills an axis the frame leaves at 0 and raises the other.
    g_frmMeasure[f] = {0, 12};
    FrameSetDefSize(f, {30, 25});
    FrameRequestLayout(f);
    EXPECT_EQ(FrameCalcSize(f, {0, 0}).w, 34);
    FrameLayoutPass();
    // The width left at 0 becomes 30 and then gets the insets, 34. The height is 12 + 6 = 18 with
    // insets, and is raised to the default 25, to which no insets are added.
    ExpectRect(FrameGetFrameRect(f), {0, 0, 34, 25});
    EXPECT_EQ(FrameCalcSize(f, {10, 0}).w, 30);  // the default wins over the limit
}

TEST_F(FrmFixture, FrmPopupsArePushedBackOntoTheScreenAndOffscreenFramesAreClipped) {
    FrameSetWindowSize(1024, 768);
    uint32_t popup = Make("Pop", 0, FRAME_STYLE_POPUP);
    FrameSetPosition(popup, {1000, -10}, {100, 50});
    uint32_t modal = Make("Modal", 0, FRAME_STYLE_POPUP | FRAME_STYLE_MODAL);
    FrameSetPosition(modal, {0, 0}, {200, 100});
    uint32_t parent = Make("P");
    FrameSetPosition(parent, {100, 100}, {100, 100});
    uint32_t outside = Make("Out", parent);
    FrameSetPosition(outside, {150, 0}, {20, 20});
    FrameLayoutPass();
    // The popup would span 1000 to 1100 and start at -10. It is moved, not shrunk: 76 to the left
    // and 10 up.
    ExpectRect(FrameGetFrameRect(popup), {924, 0, 1024, 50});
    ExpectRect(FrameGetFrameRect(modal), {412, 334, 612, 434});  // centred
    // The parent clips nothing (no child offset, no scene style): the child
    // is inside the screen.
    EXPECT_FALSE(FrameGetState(outside) & FRAME_STATE_CLIPPED);

    // With a child offset the children are clipped to the client rectangle.
    FrameSetChildOffset(parent, {0.4f, 0});
    FrameLayoutPass();
    EXPECT_TRUE(FrameGetState(parent) & FRAME_STATE_CHILD_OFFSET);
    ExpectRect(FrameGetClipRect(parent), {100, 100, 200, 200});
    EXPECT_TRUE(FrameGetState(outside) & FRAME_STATE_CLIPPED);
    EXPECT_FALSE(FrameIsShownInTree(outside));
    FrameSetChildOffset(parent, {-60, 0});  // moves the children back in
    FrameLayoutPass();
    // The child now spans 190 to 210 and straddles the edge at 200. Partial overlap is enough to
    // lose the clipped flag.
    ExpectRect(FrameGetFrameRect(outside), {190, 100, 210, 120});
    EXPECT_FALSE(FrameGetState(outside) & FRAME_STATE_CLIPPED);
}

TEST_F(FrmFixture, FrmFillParentAndLayoutItemsPlaceChildren) {
    FrameSetWindowSize(1024, 768);
    uint32_t p = Make("P");
    FrameSetPosition(p, {0, 0}, {300, 100});
    uint32_t fill = Make("Fill", p, FRAME_STYLE_FILL_PARENT);
    uint32_t item = Make("Item", fill, 0, 0);
    g_frmMeasure[item] = {50, 20};
    FrameAddLayoutItem(fill, 0, 0xA00, -1);  // right edge, centred vertically
    FrameLayoutPass();
    ExpectRect(FrameGetFrameRect(fill), {0, 0, 300, 100});
    // The 50 x 20 item sits in the 300 x 100 frame: x0 = 300 - 50 = 250 and y0 = (100 - 20) / 2 =
    // 40.
    ExpectRect(FrameGetFrameRect(item), {250, 40, 300, 60});
    // The items give the frame its preferred size.
    EXPECT_EQ(FrameGetSize(fill).w, 50);
    EXPECT_EQ(FrameGetSize(fill).h, 20);
}

TEST_F(FrmFixture, FrmPointsAndSnapping) {
    FrameSetWindowSize(1024, 768);
    uint32_t a = Make("A");
    FrameSetPosition(a, {100, 50}, {200, 200});
    uint32_t b = Make("B");
    FrameSetPosition(b, {10, 20}, {200, 200});
    FrameLayoutPass();
    FramePoint p = FrameTransformPoint({5, 5}, a, b);
    // The point goes through screen coordinates: 100 + 5 - 10 = 95 and 50 + 5 - 20 = 35. With 0 as
    // the destination it stays in screen coordinates, 105.
    EXPECT_EQ(p.x, 95);
    EXPECT_EQ(p.y, 35);
    p = FrameTransformPoint({5, 5}, a, 0);
    EXPECT_EQ(p.x, 105);
    EXPECT_ASSERT(FrameTransformPoint({0, 0}, a, a), "srcFrameId != dstFrameId");
    p = FrameNormalizedToPoint(a, {0, 1});
    // Normalized 0 is the middle of the frame and 1 its far edge, so in a 200 x 200 frame they
    // give 100 and 200. The result is local: the frame's own position is not added.
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 200);

    FrameSetWindowSize(800, 600);  // g = 1 / 0.9
    float g = FrameGetUiScale();
    // One pixel is g, about 1.111 units, so 1.0 is 0.9 of a pixel and comes back as one whole
    // pixel. A fractional scale is needed here, as whole units would hide a missing conversion.
    EXPECT_NEAR(FrameRoundToPixel(1.0f), g, 1e-5);
    EXPECT_NEAR(FrameRoundToPixel(g * 3 + 0.005f), g * 3, 1e-5);  // within the bias
    FramePoint snapped = FrameSnapPoint({g * 2.4f, g * 2.6f});
    EXPECT_NEAR(snapped.x, g * 2, 1e-5);
    EXPECT_NEAR(snapped.y, g * 3, 1e-5);
}

TEST_F(FrmFixture, FrmSizeInvalidationReachesTheParent) {
    uint32_t p = Make("P");
    uint32_t c = Make("C", p, FRAME_STYLE_PARENT_LAYOUT);
    FrameSetPosition(p, {0, 0}, {100, 100});
    FrameSetPosition(c, {0, 0}, {10, 10});
    FrameLayoutPass();
    g_frmLog.clear();
    FrameInvalidateSize(c);
    EXPECT_TRUE(FrameGetState(p) & FRAME_STATE_LAYOUT_PENDING);
    // The child hears 47 first, then the parent hears 46. The parent is marked pending at once,
    // while its actual layout waits for the pass.
    EXPECT_EQ(g_frmLog, (Log{"C.base:47/n4<C", "P.base:46/n4<C"}));
    FrameLayoutPass();
    EXPECT_FALSE(FrameGetState(p) & FRAME_STATE_LAYOUT_PENDING);
}

}  // namespace

namespace {

// A layout message whose handler destroys its own frame or its parent: the
// pass stops with that frame and goes on with the rest.
TEST_F(FrmFixture, FrmLayoutSurvivesHandlersThatDestroyFrames) {
    const uint32_t messages[] = {FRAME_MSG_GET_CLIENT_INSETS, FRAME_MSG_MEASURE,
                                 FRAME_MSG_RECT_CHANGED, FRAME_MSG_LAYOUT_DONE};
    // Each round builds a fresh tree, so every message is tried once with the frame destroying
    // itself and once with its parent destroyed, which takes the child with it.
    for (uint32_t msg : messages) {
        for (bool parentToo : {false, true}) {
            SCOPED_TRACE(testing::Message() << msg << (parentToo ? " parent" : " self"));
            uint32_t p = Make("P");
            FrameSetPosition(p, {0, 0}, {100, 100});
            uint32_t victim = Make("V", p);
            FrameSetPosition(victim, {0, 0}, {0, 10});  // measured: 52 is sent
            uint32_t other = Make("O");
            FrameSetPosition(other, {0, 0}, {10, 10});
            g_frmHooks[{victim, msg}] = [p, parentToo](const FrameMsgHdr* hdr, void*, void*) {
                g_frmHooks.erase({hdr->frameId, hdr->msgId});
                FrameDestroy(parentToo ? p : hdr->frameId);
                return 0;
            };
            FrameLayoutPass();
            EXPECT_FALSE(FrameIsValid(victim));
            EXPECT_EQ(FrameIsValid(p), !parentToo);
            // The unrelated frame must still get its rectangle in the same pass, which shows that
            // the queue was worked through after the destruction.
            ExpectRect(FrameGetFrameRect(other), {0, 0, 10, 10});
            g_frmHooks.clear();
            // Destroys what is left under the root, so that the next round does not lay out frames
            // from this one.
            FrameDestroyChildren(0);
        }
    }
}

}  // namespace

namespace {

TEST_F(FrmFixture, FrmMetricsAreThePlaceInTheParentAfterTheLayout) {
    FrameSetWindowSize(1024, 768);
    uint32_t parent = Make("P");
    FrameSetPosition(parent, {100, 100}, {400, 300});
    FrameLayoutPass();  // placements convert at the parent's current size
    uint32_t child = Make("C", parent);
    FrameSetAnchoredPosition(child, {10, 20}, {50, 30}, FRAME_ANCHOR_RIGHT | FRAME_ANCHOR_TOP);
    FrameLayoutPass();
    // The -1 values cannot be mistaken for results, so an output that was not written fails the
    // checks.
    FramePoint position{-1, -1};
    FrameSize size{-1, -1}, parentSize{-1, -1};
    uint32_t anchors = 0;
    FrameGetMetrics(child, &position, &size, &parentSize, &anchors);
    EXPECT_NEAR(position.x, 10, 0.01f);
    EXPECT_NEAR(position.y, 20, 0.01f);
    EXPECT_NEAR(size.w, 50, 0.01f);
    EXPECT_NEAR(size.h, 30, 0.01f);
    EXPECT_NEAR(parentSize.w, 400, 0.01f);
    EXPECT_NEAR(parentSize.h, 300, 0.01f);
    EXPECT_EQ(anchors, uint32_t(FRAME_ANCHOR_RIGHT | FRAME_ANCHOR_TOP));
    // A grown parent moves the top-right anchored child with its corner.
    FrameSetSize(parent, 600, 500);
    FrameLayoutPass();
    FrameGetMetrics(child, &position, nullptr, &parentSize, nullptr);
    // The position follows the resize, 10 + 200 = 210 and 20 + 200 = 220, measured from the
    // parent's corner and not the screen's.
    EXPECT_NEAR(position.x, 210, 0.01f);
    EXPECT_NEAR(position.y, 220, 0.01f);
    EXPECT_NEAR(parentSize.w, 600, 0.01f);
    // 0 is the root, placed in the screen; every out may be left out.
    FrameGetMetrics(0, &position, &size, &parentSize, nullptr);
    FrameSize screen = FrameGetScreenSize();
    EXPECT_NEAR(size.w, screen.w, 0.01f);
    EXPECT_NEAR(parentSize.h, screen.h, 0.01f);
    FrameGetMetrics(child, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(FrmFixture, FrmPerspectiveIsKeptPerFrame) {
    uint32_t frame = Make("V");
    float fov = -1, zFar = -1;
    uint32_t flags = 9;
    // Without a stored perspective the call returns false and still overwrites the outputs with
    // zeros, hence the nonzero starting values.
    EXPECT_FALSE(FrameGetPerspective(frame, &fov, &zFar, &flags));
    EXPECT_EQ(fov, 0);
    EXPECT_EQ(flags, 0u);
    FrameSetPerspective(frame, 0.5235988f, 48000, 2);
    ASSERT_TRUE(FrameGetPerspective(frame, &fov, &zFar, &flags));
    EXPECT_FLOAT_EQ(fov, 0.5235988f);
    EXPECT_FLOAT_EQ(zFar, 48000);
    EXPECT_EQ(flags, 2u);
    // A second frame has none of the first one's values, and null outputs are accepted on this
    // path too.
    EXPECT_FALSE(FrameGetPerspective(Make("other"), nullptr, nullptr, nullptr));
    // Both limits are strict: a field of view of 0 is refused as well as a negative far distance.
    EXPECT_ASSERT(FrameSetPerspective(frame, 0, 1000, 0), "fov > 0");
    EXPECT_ASSERT(FrameSetPerspective(frame, 1, -1, 0), "zFar > 0");
}

}  // namespace
