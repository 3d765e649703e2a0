// The placement container: children held against the parent's nearest
// edges, created, found and destroyed by code.
#include "qv/ui/uiplacementcontainer.h"

#include "engine/controls/ctltest.h"
#include "testing/testing.h"

namespace {

// Builds a container with one measured child and lets the layout settle, so that the tests can
// compare positions directly.
class UiPlacementContainerTest : public CtlParentFixture {
protected:
    // A container of 200 x 100 at `where` in the 800 x 600 parent, holding
    // a child that measures 100 x 40.
    uint32_t Container(FramePoint where) {
        const uint32_t box = FrameCreate(m_parent, 0, 1, UiPlacementContainerProc, nullptr);
        FrameSetPosition(box, where, {200, 100});
        UiPlacementChild item{0, 7, FrmTopProc, nullptr};
        uint32_t child = 0;
        FrameSendMsg(box, UI_PLACEMENT_MSG_CREATE_CHILD, &item, &child);
        // The measure is keyed by frame id, so it can be set only after the create message has
        // returned the child.
        g_frmMeasure[child] = {100, 40};
        m_child = child;
        // More than one pass is needed: the anchors are known once a layout is done, and a change
        // of them requests a further layout.
        for (int pass = 0; pass < 3; ++pass)
            FrameLayoutPass();
        return box;
    }
    uint32_t m_child = 0;
};

TEST_F(UiPlacementContainerTest, ChildrenKeepToTheNearestEdgesOrTheCentre) {
    // A container at 600,500 touches the far edges (600 + 200 = 800, 500 + 100 = 600), so its
    // child goes to 200 - 100 = 100 and 100 - 40 = 60. The last two rows are inexact: a gap of 10
    // still counts as near an edge, and vertical gaps of 240 and 260 still count as centred.
    struct Case {
        FramePoint where;
        FramePoint child;  // within the container
    } const cases[] = {
        {{0, 0}, {0, 0}},        {{600, 500}, {100, 60}}, {{300, 250}, {50, 30}},
        {{0, 500}, {0, 60}},     {{600, 0}, {100, 0}},    {{300, 0}, {50, 0}},
        {{10, 250}, {0, 30}},    {{590, 240}, {100, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.where.x << "," << c.where.y);
        const uint32_t box = Container(c.where);
        FramePoint at{};
        FrameSize size{};
        FrameGetMetrics(m_child, &at, &size, nullptr, nullptr);
        EXPECT_EQ(at.x, c.child.x);
        EXPECT_EQ(at.y, c.child.y);
        EXPECT_EQ(size.w, 100);
        EXPECT_EQ(size.h, 40);
        // Frees child code 1 of the parent for the next case.
        FrameDestroy(box);
    }
}

TEST_F(UiPlacementContainerTest, MovingToAnotherSideMovesTheChildrenAlong) {
    const uint32_t box = Container({0, 0});
    // The size stays the same, so the child's move comes from the new anchors alone.
    FrameSetPosition(box, {600, 500}, {200, 100});
    for (int pass = 0; pass < 3; ++pass)
        FrameLayoutPass();
    FramePoint at{};
    FrameGetMetrics(m_child, &at, nullptr, nullptr, nullptr);
    EXPECT_EQ(at.x, 100);
    EXPECT_EQ(at.y, 60);
}

TEST_F(UiPlacementContainerTest, ChildrenAreMadeFoundAndDestroyedByCode) {
    const uint32_t box = Container({0, 0});
    // The child was created with styles 0, so these bits come from the container.
    EXPECT_EQ(FrameTestStyles(m_child, 0x300), 0x300u);
    EXPECT_EQ(FrameGetMouseFlags(box), 0u);
    uint32_t code = 7, found = 0;
    FrameSendMsg(box, UI_PLACEMENT_MSG_GET_CHILD, &code, &found);
    EXPECT_EQ(found, m_child);
    FrameSendMsg(box, UI_PLACEMENT_MSG_DESTROY_CHILD, &code, nullptr);
    EXPECT_FALSE(FrameIsValid(m_child));
    FrameSize measured = FrameCalcSize(box, {300, 200});
    EXPECT_EQ(measured.w, 300);
    EXPECT_EQ(measured.h, 200);
}

}  // namespace
