/*
 * Tests the row and column layout against a parent of fixed size whose children have known
 * preferred sizes. Most of the checking is driven by a table: a case builds a tree, says which
 * children are hidden, and gives the measured size, the placed rectangles and the area left free.
 * One loop runs the cases on a single fixture layout, so it must restore the children and reset
 * the tree before each build. Separate tests cover the empty tree, the limit handed down while
 * measuring, and the assertions on misuse.
 */
#include <functional>
#include <string>
#include <vector>

#include "engine/controls/layout.h"
#include "engine/frame/frametest.h"

namespace {

using L = Ui::CLayout;

// A parent of 400 x 300 at the screen's corner with three children whose
// preferred sizes are 50 x 20, 30 x 40 and 20 x 10 (child codes 1 to 3).
class CtlLayout : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        m_parent = Make("parent");
        FrameSetPosition(m_parent, {0, 0}, {400, 300});
        const FrameSize sizes[] = {{50, 20}, {30, 40}, {20, 10}};
        for (uint32_t code = 1; code <= 3; ++code) {
            m_child[code] = Make("child" + std::to_string(code), m_parent, 0, code);
            g_frmMeasure[m_child[code]] = sizes[code - 1];
        }
        m_layout.SetFrame(m_parent);
    }
    void TearDown() override {
        m_layout.Reset();
        FrmFixture::TearDown();
    }
    // Runs a layout pass before reading, so that the rectangle reflects the positions Arrange has
    // just set.
    FrameRectF Placed(uint32_t code) {
        FrameLayoutPass();
        return FrameGetFrameRect(m_child[code]);
    }

    uint32_t m_parent = 0;
    // Indexed by child code, so slot 0 stays unused.
    uint32_t m_child[4] = {};
    L m_layout;
};

void ExpectRect(const FrameRectF& got, const FrameRectF& want, const std::string& what) {
    EXPECT_FLOAT_EQ(got.x0, want.x0) << what;
    EXPECT_FLOAT_EQ(got.y0, want.y0) << what;
    EXPECT_FLOAT_EQ(got.x1, want.x1) << what;
    EXPECT_FLOAT_EQ(got.y1, want.y1) << what;
}

// Can't clash with a real expectation: measured widths are not negative, and the expected
// rectangles lie inside the parent, where x0 is at least 0. Only w or x0 is tested for it; the
// other fields are then ignored.
constexpr float UNCHECKED = -1;
constexpr FrameRectF ANYWHERE{UNCHECKED, 0, 0, 0};
constexpr FrameRectF WHOLE{0, 0, 400, 300};

struct LayoutCase {
    const char* name;
    std::function<void(L&)> build;
    // Bit 0 is unused; 1u << 2 hides child 2.
    uint32_t hidden;     // bit per child code
    FrameSize measured;  // w UNCHECKED: not checked
    FrameRectF placed[3];  // children 1 to 3 in the parent's client space
    FrameRectF freeAfter;  // what Arrange leaves of WHOLE
};

// The row itself does not consume, so Arrange must hand back the whole rectangle however much
// width the children take inside the row.
void RowOfThree(L& l, uint32_t h) {
    l.BeginRow(L::H_LEFT, L::V_TOP, false);
    for (uint32_t code = 1; code <= 3; ++code)
        l.AddFrame(code, h, L::V_TOP, true);
    l.End();
}

const LayoutCase kCases[] = {
    {"three consuming from the left sit side by side; width sums, height is the largest",
     [](L& l) { RowOfThree(l, L::H_LEFT); },
     0, {100, 40}, {{0, 280, 50, 300}, {50, 260, 80, 300}, {80, 290, 100, 300}}, WHOLE},
    {"three consuming from the right in a full-width row that takes its height",
     [](L& l) {
         // The row is placed 400 wide but measures only its children's 100. It takes its height of
         // 40, the tallest child, so the free area ends at y = 260.
         l.BeginRow(L::H_FILL, L::V_TOP, true);
         for (uint32_t code = 1; code <= 3; ++code)
             l.AddFrame(code, L::H_RIGHT, L::V_TOP, true);
         l.End();
     },
     0, {100, 40}, {{350, 280, 400, 300}, {320, 260, 350, 300}, {300, 290, 320, 300}},
     {0, 0, 400, 260}},
    {"a centred frame neither consumes nor moves the next node",
     [](L& l) {
         l.BeginRow(L::H_FILL, L::V_TOP, false);
         // Consuming has no effect on a centred axis, so child 2 still starts at x = 0. Vertically
         // the frame is centred in the row, not in the parent: the row spans 260 to 300, which
         // puts a height of 20 at 270 to 290.
         l.AddFrame(1, L::H_CENTER, L::V_CENTER, true);
         l.AddFrame(2, L::H_LEFT, L::V_TOP, true);
         l.End();
     },
     0, {UNCHECKED, 0}, {{175, 270, 225, 290}, {0, 260, 30, 300}, ANYWHERE}, WHOLE},
    {"a hidden frame takes no space",
     [](L& l) { RowOfThree(l, L::H_LEFT); },
     1u << 2, {70, 20}, {{0, 280, 50, 300}, ANYWHERE, {50, 290, 70, 300}}, WHOLE},
    {"a hidden frame that reserves its space keeps it",
     [](L& l) {
         l.BeginRow(L::H_LEFT, L::V_TOP, false);
         l.AddFrame(1, L::H_LEFT, L::V_TOP, true);
         // Child 3 therefore starts at 50 + 30 = 80, and the hidden child's height of 40 still
         // sets the row's height.
         l.AddFrame(2, L::H_LEFT, L::V_TOP, true)->SetReserveHidden(true);
         l.AddFrame(3, L::H_LEFT, L::V_TOP, true);
         l.End();
     },
     1u << 2, {100, 40}, {{0, 280, 50, 300}, ANYWHERE, {80, 290, 100, 300}}, WHOLE},
    {"a child code without a child is absent",
     [](L& l) {
         l.BeginRow(L::H_LEFT, L::V_TOP, false);
         // The margins must vanish with the absent node; otherwise child 1 would not start at x =
         // 0 and the row would measure more than 50 x 20.
         l.AddFrame(9, L::H_LEFT, L::V_TOP, true)->SetMargins(5, 5, 5, 5);
         l.AddFrame(1, L::H_LEFT, L::V_TOP, true);
         l.End();
     },
     0, {50, 20}, {{0, 280, 50, 300}, ANYWHERE, ANYWHERE}, WHOLE},
    {"a gap in a row adds to the width and shifts what follows",
     [](L& l) {
         l.BeginRow(L::H_LEFT, L::V_TOP, false);
         l.AddFrame(1, L::H_LEFT, L::V_TOP, true);
         // In a row only the horizontal edge counts: 50 + 10 puts child 2 at x = 60.
         l.AddSpace(10, L::H_LEFT, L::V_BOTTOM);
         l.AddFrame(2, L::H_LEFT, L::V_TOP, true);
         l.End();
     },
     0, {90, 40}, {{0, 280, 50, 300}, {60, 260, 90, 300}, ANYWHERE}, WHOLE},
    {"the same gap in a column adds to the height",
     [](L& l) {
         l.BeginColumn(L::H_LEFT, L::V_TOP, false);
         l.AddFrame(1, L::H_LEFT, L::V_TOP, true);
         // The gap comes off the bottom of the column, not from between the frames. The column is
         // 20 + 10 + 40 = 70 high and spans 230 to 300; the gap takes 230 to 240, and child 2 sits
         // directly under child 1 at 240 to 280.
         l.AddSpace(10, L::H_LEFT, L::V_BOTTOM);
         l.AddFrame(2, L::H_LEFT, L::V_TOP, true);
         l.End();
     },
     0, {50, 70}, {{0, 280, 50, 300}, {0, 240, 30, 280}, ANYWHERE}, WHOLE},
    {"a fixed width of 120 leaves the height to the child",
     [](L& l) {
         l.BeginRow(L::H_LEFT, L::V_TOP, false);
         // The 0 height keeps the child's own 20.
         l.AddFrame(1, L::H_LEFT, L::V_TOP, true)->SetDims({120, 0}, L::DIMS_FIXED);
         l.AddFrame(3, L::H_LEFT, L::V_TOP, true);
         l.End();
     },
     0, {140, 20}, {{0, 280, 120, 300}, ANYWHERE, {120, 290, 140, 300}}, WHOLE},
    {"a minimum raises the size",
     [](L& l) {
         l.BeginRow(L::H_LEFT, L::V_TOP, false);
         l.AddFrame(1, L::H_LEFT, L::V_TOP, true)->SetDims({80, 30}, L::DIMS_MIN);
         l.End();
     },
     0, {80, 30}, {{0, 270, 80, 300}, ANYWHERE, ANYWHERE}, WHOLE},
    {"a maximum caps the placed size",
     [](L& l) {
         l.BeginRow(L::H_LEFT, L::V_TOP, false);
         l.AddFrame(1, L::H_LEFT, L::V_TOP, true)->SetDims({30, 0}, L::DIMS_MAX);
         l.AddFrame(3, L::H_LEFT, L::V_TOP, true);
         l.End();
     },
     0, {UNCHECKED, 0}, {{0, 280, 30, 300}, ANYWHERE, {30, 290, 50, 300}}, WHOLE},
    {"margins of 4 add 8 to each measured dimension and keep the frame 4 inside",
     [](L& l) {
         l.BeginRow(L::H_LEFT, L::V_TOP, false);
         // Child 1 takes 4 + 50 + 4 = 58, where child 2 starts. Its height becomes 28, still below
         // child 2's 40, so the row's height does not change.
         l.AddFrame(1, L::H_LEFT, L::V_TOP, true)->SetMargins(4, 4, 4, 4);
         l.AddFrame(2, L::H_LEFT, L::V_TOP, true);
         l.End();
     },
     0, {88, 40}, {{4, 276, 54, 296}, {58, 260, 88, 300}, ANYWHERE}, WHOLE},
    {"a column of two rows: one at the top, one centred at the bottom",
     [](L& l) {
         // The measured width is the wider row, 50 + 30 = 80, and the height is the sum of the
         // rows, 40 + 10 = 50.
         l.BeginColumn(L::H_FILL, L::V_FILL, false);
         l.BeginRow(L::H_FILL, L::V_TOP, true);
         l.AddFrame(1, L::H_LEFT, L::V_TOP, true);
         l.AddFrame(2, L::H_RIGHT, L::V_TOP, true);
         l.End();
         l.BeginRow(L::H_FILL, L::V_BOTTOM, true);
         l.AddFrame(3, L::H_CENTER, L::V_CENTER, false);
         l.End();
         l.End();
     },
     0, {80, 50}, {{0, 280, 50, 300}, {370, 260, 400, 300}, {190, 0, 210, 10}}, WHOLE},
};

TEST_F(CtlLayout, PlacesAndMeasuresByTheTree) {
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.name);
        for (uint32_t code = 1; code <= 3; ++code) {
            FrameShow(m_child[code], !(c.hidden & (1u << code)));
            // Moves each child well outside the parent, so that a rectangle left by the previous
            // case can't pass for a correct placement.
            FrameSetPosition(m_child[code], {-1000, -1000}, {1, 1});
        }
        m_layout.Reset();
        c.build(m_layout);
        if (c.measured.w != UNCHECKED) {
            // Zero dimensions mean no limit.
            FrameSize size = m_layout.Measure({0, 0});
            EXPECT_FLOAT_EQ(size.w, c.measured.w);
            EXPECT_FLOAT_EQ(size.h, c.measured.h);
        }
        FrameRectF rect = WHOLE;
        m_layout.Arrange(&rect);
        ExpectRect(rect, c.freeAfter, "free rectangle");
        for (uint32_t code = 1; code <= 3; ++code)
            if (c.placed[code - 1].x0 != UNCHECKED)
                ExpectRect(Placed(code), c.placed[code - 1], "child " + std::to_string(code));
    }
}

TEST_F(CtlLayout, AnEmptyTreeMeasuresNothingAndPlacesNothing) {
    FrameSize size = m_layout.Measure({100, 100});
    EXPECT_EQ(size.w, 0);
    EXPECT_EQ(size.h, 0);
    FrameRectF rect = WHOLE;
    m_layout.Arrange(&rect);
    ExpectRect(rect, WHOLE, "free rectangle");
}

TEST_F(CtlLayout, AMeasuringLimitIsHandedDownLessWhatIsConsumed) {
    // The second child is asked within what the first left of the limit.
    std::vector<float> offered;
    // The hook answers the measure message itself, so it must write the size as well as note the
    // width offered.
    g_frmHooks[{m_child[2], FRAME_MSG_MEASURE}] = [&](const FrameMsgHdr*, void* msg, void*) {
        offered.push_back(static_cast<FrameMsgMeasure*>(msg)->availWidth);
        *static_cast<FrameMsgMeasure*>(msg)->size = {30, 40};
        return 0;
    };
    RowOfThree(m_layout, L::H_LEFT);
    m_layout.Measure({70, 0});
    // Child 2 is asked exactly once; the width it is offered is 70 - 50 = 20.
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_FLOAT_EQ(offered[0], 20);
}

// The steps build on one another: the same layout goes from empty, to an open column, to a closed
// tree, and each assertion depends on the state reached by then.
TEST_F(CtlLayout, MisuseIsAsserted) {
    EXPECT_ASSERT(m_layout.AddFrame(1, L::H_LEFT, L::V_TOP, true), "m_nodes.Count() != 0");
    EXPECT_ASSERT(m_layout.AddSpace(5, L::H_LEFT, L::V_TOP), "m_nodes.Count() != 0");
    // 4 is one past H_FILL, the last horizontal place.
    EXPECT_ASSERT(L::MakeMarginFlags(4, 0, false), "No valid case for switch variable 'hPlace'");
    EXPECT_ASSERT(L::ValidateMarginFlags(L::LEFT | L::RIGHT | L::TOP),
                  "!(((marginFlags) & (LEFT)) && ((marginFlags) & (RIGHT)))");
    EXPECT_ASSERT(L::ValidateMarginFlags(L::FILL_V | L::TOP | L::LEFT),
                  "!(((marginFlags) & (FILL_V)) && ((marginFlags) & (BOTTOM | TOP)))");
    EXPECT_ASSERT(L::ValidateMarginFlags(L::LEFT), "marginFlags & VERTICAL_MASK");

    m_layout.BeginColumnNode(0, {0, 0}, L::DIMS_MAX);  // the root may have no flags
    // A gap needs an edge to lie along, which a filled axis does not name.
    EXPECT_ASSERT(m_layout.AddSpace(5, L::H_FILL, L::V_TOP),
                  "!IS_TRUE(marginFlags & (FILL_H | FILL_V))");
    m_layout.AddFrame(1, L::H_LEFT, L::V_TOP, true);
    // The column is still open, so the last entry is a node and not the closing null.
    EXPECT_ASSERT(m_layout.Measure({0, 0}), "*m_nodes.Top() == NULL");
    m_layout.End();
    EXPECT_ASSERT(m_layout.End(), "m_openCount");
    // With the root closed no container is open, and a frame is refused just as before the first
    // Begin.
    EXPECT_ASSERT(m_layout.AddFrame(2, L::H_LEFT, L::V_TOP, true), "m_nodes.Count() != 0");

    // The tree is complete, so the frame that was never set is all that is left to assert on.
    L unbound;
    unbound.BeginColumn(L::H_FILL, L::V_FILL, false);
    unbound.End();
    FrameRectF rect = WHOLE;
    EXPECT_ASSERT(unbound.Arrange(&rect), "m_frameId");
}

}  // namespace
