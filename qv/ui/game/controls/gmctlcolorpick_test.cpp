// The colour picker: its grid, its selection by click and by message, its
// swatches' look by state, and the swatches' growth against the exact
// critically damped motion.
#include <cmath>
#include <vector>

#include "engine/frame/framepriv.h"
#include "qv/const/constcolor.h"
#include "qv/ui/game/controls/gmctlcolorpick.h"
#include "qv/ui/uiarttest.h"
#include "qv/ui/uitest.h"

namespace {

// Eight dye colours (packing B: one colour a nibble).
const uint32_t kPickDyes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint32_t kPickDyesOther[8] = {9, 10, 11, 12, 13, 1, 2, 3};

class GmCtlColorPick : public UiFixture {
protected:
    uint32_t MakePicker(uint32_t rows, int32_t selected, FrameSize size, uint32_t noSwatch = 0) {
        GmCtlColorPickParams params{kPickDyes, 0, noSwatch, 8, rows, selected};
        const uint32_t id = FrameCreate(m_parent, 0, 4, GmCtlColorPickProc, &params);
        FrameSetPosition(id, {0, 0}, size);
        Redraw();
        return id;
    }
    static int32_t Selected(uint32_t picker) {
        int32_t index = -7;
        FrameSendMsg(picker, GM_CTL_COLOR_PICK_MSG_GET_SELECTED, nullptr, &index);
        return index;
    }
    static std::vector<uint32_t> Checked(uint32_t picker) {
        std::vector<uint32_t> checked;
        for (uint32_t i = 0; i < 8; ++i)
            if (CtlQueryValue72(FrameGetChild(picker, i)))
                checked.push_back(i);
        return checked;
    }
    std::vector<uintptr_t> Picks() {
        std::vector<uintptr_t> picks;
        for (const CtlNote& n : Take())
            if (n.id == GM_CTL_COLOR_PICK_NOTIFY_SELECTED)
                picks.push_back(n.data);
        return picks;
    }
    // The square a swatch's layer shows, from the cell's client corner.
    static UiTestExtent Drawn(uint32_t cell, unsigned layer) {
        const std::vector<HGrModel> models = UiTestLayerModels(cell, layer);
        return models.size() == 1 ? UiTestModelBounds(models[0]) : UiTestExtent{-1, -1, -1, -1};
    }
};

// Swatches run left to right from the bottom row up, squares as large as
// width and height allow.
TEST_F(GmCtlColorPick, TheGridFillsFromTheBottomRow) {
    const struct {
        uint32_t rows;
        FrameSize size;
        uint32_t perRow;
        float side;
    } cases[] = {
        {2, {200, 100}, 4, 50},
        {2, {400, 60}, 4, 30},   // the height decides
        {1, {160, 40}, 8, 20},   // the width decides
        {3, {90, 120}, 3, 30},   // 3, 3 and 2
    };
    for (const auto& c : cases) {
        const uint32_t picker = MakePicker(c.rows, -1, c.size);
        const FrameRectF client = FrameGetClientRect(picker);
        for (uint32_t i = 0; i < 8; ++i) {
            const FrameRectF r = FrameGetFrameRect(FrameGetChild(picker, i));
            const float x = client.x0 + float(i % c.perRow) * c.side, y = client.y0 + float(i / c.perRow) * c.side;
            EXPECT_EQ(r.x0, x) << c.rows << " rows, swatch " << i;
            EXPECT_EQ(r.y0, y) << c.rows << " rows, swatch " << i;
            EXPECT_EQ(r.x1 - r.x0, c.side) << c.rows << " rows, swatch " << i;
            EXPECT_EQ(r.y1 - r.y0, c.side) << c.rows << " rows, swatch " << i;
        }
        FrameDestroy(picker);
    }
    // A picker of no width or height places nothing: the swatches keep
    // their squares; given a size again, the grid follows.
    const uint32_t picker = MakePicker(2, -1, {80, 40});
    for (FrameSize empty : {FrameSize{0, 100}, FrameSize{100, 0}}) {
        FrameSetPosition(picker, {0, 0}, empty);
        Redraw();
        for (uint32_t i = 0; i < 8; ++i) {
            const FrameRectF r = FrameGetFrameRect(FrameGetChild(picker, i));
            EXPECT_EQ(r.x1 - r.x0, 20.0f) << i;
            EXPECT_EQ(r.y1 - r.y0, 20.0f) << i;
        }
    }
    FrameSetPosition(picker, {0, 0}, {160, 80});
    Redraw();
    const FrameRectF r = FrameGetFrameRect(FrameGetChild(picker, 7));
    EXPECT_EQ(r.x1 - r.x0, 40.0f);
    FrameDestroy(picker);
}

TEST_F(GmCtlColorPick, ClicksAndMessagesSelectAndTellTheParent) {
    const uint32_t picker = MakePicker(2, 2, {200, 100});
    Take();
    EXPECT_EQ(Selected(picker), 2);
    EXPECT_EQ(Checked(picker), (std::vector<uint32_t>{2}));
    // The owner selects: the parent hears it, as for a click.
    FrameSendMsg(picker, GM_CTL_COLOR_PICK_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(5)), nullptr);
    EXPECT_EQ(Selected(picker), 5);
    EXPECT_EQ(Checked(picker), (std::vector<uint32_t>{5}));
    EXPECT_EQ(Picks(), (std::vector<uintptr_t>{5}));
    // The player presses a swatch; the parent learns the index once stored.
    m_answer = [picker](const FrameMsgNotify& n) {
        if (n.notifyId == GM_CTL_COLOR_PICK_NOTIFY_SELECTED) {
            EXPECT_EQ(Selected(picker), int32_t(reinterpret_cast<uintptr_t>(n.data)));
        }
    };
    Press(FrameGetChild(picker, 0), 5, 5);
    Release(FrameGetChild(picker, 0), 5, 5);
    EXPECT_EQ(Selected(picker), 0);
    EXPECT_EQ(Checked(picker), (std::vector<uint32_t>{0}));
    EXPECT_EQ(Picks(), (std::vector<uintptr_t>{0}));
    // Recolouring selects without telling; -1 leaves none checked.
    for (int32_t index : {6, -1}) {
        GmCtlColorPickRecolor recolor{kPickDyesOther, index};
        FrameSendMsg(picker, GM_CTL_COLOR_PICK_MSG_RECOLOR, &recolor, nullptr);
        EXPECT_EQ(Selected(picker), index);
        EXPECT_EQ(Checked(picker), index < 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{uint32_t(index)});
    }
    EXPECT_TRUE(Picks().empty());
    EXPECT_ASSERT(FrameSendMsg(picker, GM_CTL_COLOR_PICK_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(8)), nullptr),
                  "colorIndex < m_colorCount");
    FrameDestroy(picker);
}

// The chosen swatch wears the ring and grows to full size over the ticks;
// the others stay small; with the no-swatch flag swatch 0 shows only its
// frame.
TEST_F(GmCtlColorPick, TheChosenSwatchGrowsAndWearsTheRing) {
    const uint32_t picker = MakePicker(2, 3, {200, 100}, 1);
    const uint32_t chosen = FrameGetChild(picker, 3), other = FrameGetChild(picker, 1);
    EXPECT_TRUE(FrameIsShown(FrameGetChild(chosen, 0)));
    EXPECT_FALSE(FrameIsShown(FrameGetChild(other, 0)));
    // 0.85 of 50, centred (42.5 from 3.75), on whole pixels.
    const UiTestExtent small = {4, 4, 47, 47};
    EXPECT_EQ(Drawn(other, 1), small);
    EXPECT_EQ(Drawn(other, 0), small);
    for (int k = 0; k < 60; ++k) {
        Tick(1.0f / 60);
        Redraw();
    }
    const UiTestExtent full = Drawn(chosen, 1);
    EXPECT_EQ(full, (UiTestExtent{0, 0, 50, 50}));
    EXPECT_EQ(Drawn(chosen, 0), full) << "the colour grows with its frame";
    EXPECT_EQ(Drawn(other, 1), small);
    EXPECT_TRUE(UiTestLayerModels(FrameGetChild(picker, 0), 0).empty()) << "swatch 0 shows no colour";
    EXPECT_EQ(UiTestLayerModels(FrameGetChild(picker, 0), 1).size(), 1u) << "but its frame";
    // A different frame image for the chosen one.
    EXPECT_NE(UiTestTexCorner(UiTestLayerModels(chosen, 1)[0]), UiTestTexCorner(UiTestLayerModels(other, 1)[0]));
    // Selecting another: the ring moves and the old one shrinks back.
    FrameSendMsg(picker, GM_CTL_COLOR_PICK_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    Redraw();
    EXPECT_FALSE(FrameIsShown(FrameGetChild(chosen, 0)));
    EXPECT_TRUE(FrameIsShown(FrameGetChild(other, 0)));
    for (int k = 0; k < 60; ++k) {
        Tick(1.0f / 60);
        Redraw();
    }
    EXPECT_EQ(Drawn(chosen, 1), small);
    FrameDestroy(picker);
}

// The pointer over a swatch grows it in the highlighted frame and lifts it
// above its neighbours (its growth overlaps them); leaving shrinks it back.
TEST_F(GmCtlColorPick, ASwatchUnderThePointerGrowsAboveItsNeighbours) {
    const uint32_t picker = MakePicker(2, -1, {200, 100});
    const uint32_t hovered = FrameGetChild(picker, 5), other = FrameGetChild(picker, 1);
    const UiTestExtent small = {4, 4, 47, 47};
    const auto frameCorner = UiTestTexCorner(UiTestLayerModels(other, 1)[0]);
    auto moveTo = [](float x, float y) {
        const FrameSize screen = FrameGetScreenSize();
        uint32_t handled = 0;
        EventDataMouse move{5, 0, x / screen.w, y / screen.h, 0, 0};
        EventHdr hdr{0, 0, sizeof move, &handled, nullptr};
        FrameMouseOnMove(&hdr, &move);
    };
    const FrameRectF r = FrameGetFrameRect(hovered);
    moveTo((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    for (int k = 0; k < 60; ++k) {
        Tick(1.0f / 60);
        Redraw();
    }
    EXPECT_EQ(Drawn(hovered, 1), (UiTestExtent{0, 0, 50, 50}));
    EXPECT_NE(UiTestTexCorner(UiTestLayerModels(hovered, 1)[0]), frameCorner) << "the highlighted frame";
    EXPECT_FALSE(FrameIsShown(FrameGetChild(hovered, 0))) << "the ring is the chosen one's";
    EXPECT_EQ(FrameGetRelative(picker, FRAME_REL_LAST_DEPTH, 0), hovered) << "drawn over its neighbours";
    moveTo(-10, -10);
    for (int k = 0; k < 60; ++k) {
        Tick(1.0f / 60);
        Redraw();
    }
    EXPECT_EQ(Drawn(hovered, 1), small);
    EXPECT_EQ(UiTestTexCorner(UiTestLayerModels(hovered, 1)[0]), frameCorner);
    FrameDestroy(picker);
}

// The smoothing step against the exact critically damped motion
// x(t) = target + (c + (v0 + w c) t) e^(-w t), c = x0 - target, w = 2 / 0.075,
// computed in double by Python; the allowance is the cubic series' own
// deviation from it (also from Python) plus single-precision rounding.
TEST(GmCtlColorCell, SmoothingFollowsTheCriticallyDampedMotion) {
    const struct {
        float x0, target, v0, dt;
        int steps;
        float x, v;            // exact at steps * dt
        double seriesX, seriesV;  // the series' deviation there
    } cases[] = {
        {0.85f, 1.0f, 0.0f, 1 / 60.0f, 1, 0.8610776f, 1.139876f, 1.59e-04, 1.30e-03},
        {1.0f, 0.85f, 0.0f, 1 / 60.0f, 1, 0.9889224f, -1.139876f, 1.59e-04, 1.30e-03},
        {0.85f, 1.0f, 0.0f, 1 / 60.0f, 6, 0.9617841f, 0.741157f, 2.63e-04, 5.10e-03},
        {0.9f, 1.0f, 2.0f, 1 / 120.0f, 4, 0.9497529f, 1.065847f, 1.71e-05, 3.63e-04},
        {0.85f, 1.0f, 0.0f, 0.001f, 1, 0.8500524f, 0.103860f, 3.09e-09, 2.14e-09},
        {1.0f, 0.85f, -1.0f, 1 / 30.0f, 3, 0.8812676f, -0.625351f, 1.24e-03, 2.49e-02},
    };
    for (const auto& c : cases) {
        float x = c.x0, v = c.v0;
        for (int k = 0; k < c.steps; ++k)
            x = GmCtlColorCellSmooth(x, c.target, &v, c.dt);
        EXPECT_NEAR(x, c.x, c.seriesX * 1.05 + 2e-6) << c.x0 << " -> " << c.target << " over " << c.steps;
        EXPECT_NEAR(v, c.v, c.seriesV * 1.05 + 2e-5) << c.x0 << " -> " << c.target << " over " << c.steps;
    }
    // At rest on the target it stays there.
    float v = 0;
    EXPECT_EQ(GmCtlColorCellSmooth(1.0f, 1.0f, &v, 0.5f), 1.0f);
    EXPECT_EQ(v, 0.0f);
}

}  // namespace
