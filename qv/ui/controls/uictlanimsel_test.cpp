// The animated selection ring: its vertices by style and frame size, its
// scroll speed and the offset's range over long runs, and its model's life.
#include <random>
#include <vector>

#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uiarttest.h"
#include "qv/ui/uitest.h"

namespace {

class UiCtlAnimSelection : public UiFixture {
protected:
    uint32_t MakeRing(uint32_t styles, FrameSize size) {
        const uint32_t id = FrameCreate(m_parent, styles, 1, UiCtlAnimSelectionProc, nullptr);
        FrameSetPosition(id, {0, 0}, size);
        Redraw();
        return id;
    }
    static HGrModel Ring(uint32_t id) {
        const std::vector<HGrModel> models = UiTestLayerModels(id, 9);
        EXPECT_EQ(models.size(), 1u);
        return models.empty() ? HGrModel(nullptr) : models[0];
    }
    static void Step(uint32_t id, float elapsed) {
        FrameMsgTimer timer{0, elapsed};
        FrameSendInternal(FrameFromId(id), FRAME_MSG_TIMER, &timer, nullptr);
    }
    // The texture offset the moving half is drawn with.
    static float Offset(HGrModel ring) {
        const std::vector<GrMatrix> transforms = GrTestModelTextureTransforms(ring);
        EXPECT_FALSE(transforms.empty());
        return transforms.empty() ? -1 : -transforms[0].m[0][3];
    }
};

// The still half's ten vertices round a 77 x 77 frame: outer and inner
// point of each corner and of the first again, u by quarters, v 0.5 out
// and 1 in; the ring 10 wide, or 4 with the thin style.
TEST_F(UiCtlAnimSelection, TheRingRunsRoundTheFrameAtItsWidth) {
    for (auto [styles, w] : {std::pair{0u, 10.0f}, {UI_CTL_ANIM_SELECTION_STYLE_THIN, 4.0f}}) {
        const uint32_t id = MakeRing(styles, {77, 77});
        const FrameRectF client = FrameGetClientRect(id);
        const float cw = client.x1 - client.x0, ch = client.y1 - client.y0;
        const std::vector<float> v = GrTestModelVertices(Ring(id));
        ASSERT_EQ(v.size(), 50u) << styles;
        const float outer[5][2] = {{0, 0}, {cw, 0}, {cw, ch}, {0, ch}, {0, 0}};
        const float inner[5][2] = {{w, w}, {cw - w, w}, {cw - w, ch - w}, {w, ch - w}, {w, w}};
        for (unsigned k = 0; k < 5; ++k) {
            const float* o = &v[10 * k];
            const float* i = &v[10 * k + 5];
            EXPECT_NEAR(o[0], outer[k][0], 1e-4f) << styles << " corner " << k;
            EXPECT_NEAR(o[1], outer[k][1], 1e-4f) << styles << " corner " << k;
            EXPECT_NEAR(i[0], inner[k][0] * cw / 77, 1e-4f) << styles << " corner " << k;
            EXPECT_NEAR(i[1], inner[k][1] * ch / 77, 1e-4f) << styles << " corner " << k;
            EXPECT_EQ(o[3], 0.25f * float(k));
            EXPECT_EQ(i[3], 0.25f * float(k));
            EXPECT_EQ(o[4], 0.5f);
            EXPECT_EQ(i[4], 1.0f);
        }
        FrameDestroy(id);
    }
}

TEST_F(UiCtlAnimSelection, AFrameTwiceAsWideHasSideBordersTwiceAsWide) {
    const uint32_t narrow = MakeRing(0, {77, 77});
    const uint32_t wide = MakeRing(0, {154, 77});
    const std::vector<float> a = GrTestModelVertices(Ring(narrow));
    const std::vector<float> b = GrTestModelVertices(Ring(wide));
    ASSERT_EQ(a.size(), 50u);
    ASSERT_EQ(b.size(), 50u);
    EXPECT_NEAR(b[5] - b[0], 2 * (a[5] - a[0]), 1e-4f) << "left border";
    EXPECT_NEAR(b[6] - b[1], a[6] - a[1], 1e-4f) << "top border";
    FrameDestroy(narrow);
    FrameDestroy(wide);
}

// Each step moves the outer half by the speed times the step's time; the
// thin ring moves at 0.2 a second.
TEST_F(UiCtlAnimSelection, TheOuterHalfScrollsAtItsSpeedAndDestroyReleasesTheModel) {
    const unsigned modelsBefore = GrTestObjectCounts().models;
    const uint32_t ring = MakeRing(0, {77, 77});
    const uint32_t thin = MakeRing(UI_CTL_ANIM_SELECTION_STYLE_THIN, {77, 77});
    EXPECT_EQ(Offset(Ring(ring)), 0.0f);
    Step(ring, 0.5f);
    Step(thin, 0.5f);
    EXPECT_NEAR(Offset(Ring(ring)), 0.25f, 1e-6f);
    EXPECT_NEAR(Offset(Ring(thin)), 0.1f, 1e-6f);
    Step(ring, 1.6f);  // 0.25 + 0.8
    EXPECT_NEAR(Offset(Ring(ring)), 0.05f, 1e-5f);
    FrameDestroy(ring);
    FrameDestroy(thin);
    EXPECT_EQ(GrTestObjectCounts().models, modelsBefore);
}

TEST(UiCtlAnimSelectionOffset, StaysWithinZeroAndOneOverLongRuns) {
    std::mt19937 random(77);
    std::uniform_real_distribution<float> overshoot(0, 0.05f);
    for (float speed : {0.5f, 0.2f}) {
        float offset = 0;
        for (int step = 0; step < 100000; ++step) {
            offset = UiCtlAnimSelectionAdvance(offset, speed, 0.01666f + overshoot(random));
            ASSERT_GE(offset, 0.0f) << step;
            ASSERT_LT(offset, 1.0f) << step;
        }
    }
    EXPECT_EQ(UiCtlAnimSelectionAdvance(0.75f, 0.5f, 0.5f), 0.0f) << "a whole turn is 0, not 1";
}

}  // namespace
