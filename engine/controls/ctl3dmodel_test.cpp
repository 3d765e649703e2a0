#include "engine/controls/ctl3dmodel.h"

#include <cstring>

#include "engine/controls/ctltest.h"
#include "base/rtl/log.h"
#include "engine/gr/grlight.h"
#include "engine/gr/grtransform.h"
#include "engine/model/model.h"

namespace {

class Ctl3dModelTest : public CtlParentFixture {
protected:
    void SetUp() override {
        CtlParentFixture::SetUp();
        GrTransformTestReset();  // a model drawn outside the view sees the start camera
        m_view = FrameCreate(m_parent, 0, 1, Ctl3dModelProc, nullptr);
        FrameSetPosition(m_view, {10, 10}, {200, 300});
        m_model = TestWide(m_dir.File("preview.mdl"));
        TestWriteFile(m_dir.File("preview.mdl"), "model");
    }
    void TearDown() override {
        FrameDestroy(m_view);
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        CtlParentFixture::TearDown();
    }
    void GiveLight(float intensity = 1, float second = 0.5f) {
        Ctl3dModelSetLight(m_view, {0, 0, 1}, 0xFF102030, intensity, 0xFF405060, second);
    }
    // The view's draw as the frame system's render sends it; what the
    // device received.
    std::vector<std::string> Draw(float seconds = 0.5f) {
        GrDeviceFlush(m_device);
        GrTestClearDrawn(m_device);
        const size_t before = GrTestTrace(m_device).size();
        FrameMsgCache msg{seconds, 0, 0, 1, 1};
        FrameSendInternal(FrameFromId(m_view), FRAME_MSG_CACHE, &msg, nullptr);
        GrDeviceFlush(m_device);
        const auto& trace = GrTestTrace(m_device);
        return {trace.begin() + long(before), trace.end()};
    }

    TestTempDir m_dir;
    uint32_t m_view = 0;
    std::u16string m_model;
};

// The sequence pair travels as {b, a}: the view plays sequence a with b,
// so the pair's first word is the caller's second argument.
TEST_F(Ctl3dModelTest, TheSequencePairTravelsSecondArgumentFirst) {
    static Ctl3dModelPair s_got;
    s_got = {};
    const uint32_t listener = FrameCreate(
        m_parent, 0, 2,
        [](const FrameMsgHdr* hdr, void* msg, void* out) {
            if (hdr->msgId == CTL_3DMODEL_MSG_SEQUENCE) {
                std::memcpy(&s_got, msg, sizeof s_got);
                return 0;
            }
            return FrameDefProc(hdr, msg, out);
        },
        nullptr);
    Ctl3dModelSendPair74(listener, 7, 9);
    EXPECT_EQ(s_got.a, 9u);
    EXPECT_EQ(s_got.b, 7u);
    FrameDestroy(listener);
}

TEST_F(Ctl3dModelTest, DrawsItsModelUnderItsOwnLightAfterADepthClear) {
    GiveLight();
    Ctl3dModelSendArgs73(m_view, m_model.c_str());
    Ctl3dModelSetEye(m_view, {0, -200, -50});
    const float target[3] = {0, 0, -35};
    FrameSendMsg(m_view, CTL_3DMODEL_MSG_SET_TARGET, const_cast<float*>(target), nullptr);

    EXPECT_EQ(Draw(), (std::vector<std::string>{"clear:2", "draw:1"}));
    const auto& drawn = GrTestDrawn(m_device);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].color, MODEL_PLACEHOLDER_COLOR);
    float fov = 0, zFar = 0;
    uint32_t flags = 1;
    ASSERT_TRUE(FrameGetPerspective(m_view, &fov, &zFar, &flags));
    EXPECT_FLOAT_EQ(fov, CTL_3DMODEL_FOV);
    EXPECT_FLOAT_EQ(zFar, 1000);
}

TEST_F(Ctl3dModelTest, LightRecordReachesTheDeviceAsColourTimesIntensity) {
    // Colour bytes in the core's order (blue, green, red) times the
    // intensity over 255; the second colour likewise.
    Ctl3dModelSetLight(m_view, {0, 0, 2}, 0xFF0000FF, 0.5f, 0xFFFF0000, 0.25f);
    Ctl3dModelSendArgs73(m_view, m_model.c_str());
    // Solid-colour placeholders take lights only in the lit debug set.
    GrDeviceSetDebugMode(m_device, 2);
    GrFakeClearRecord();
    Draw();
    ASSERT_EQ(GrTestDrawn(m_device).size(), 1u);
    EXPECT_EQ(GrTestDrawn(m_device)[0].lightMask, 1u);  // its one light, on while it draws
    auto sent = GrFakeCommands(GrTestDeviceId(m_device), DDI_CMD_LIGHT);
    ASSERT_EQ(sent.size(), 1u);
    DdiCmdLight light;
    ASSERT_EQ(sent[0].bytes.size(), sizeof light);
    std::memcpy(&light, sent[0].bytes.data(), sizeof light);
    EXPECT_EQ(light.lightType, GR_LIGHT_DIRECTIONAL);
    EXPECT_NEAR(light.color[0], 0.5f, 1e-5);   // blue
    EXPECT_NEAR(light.color[2], 0.0f, 1e-5);   // red
    EXPECT_NEAR(light.color2[2], 0.25f, 1e-5);
    EXPECT_NEAR(light.position[2], 1.0f, 1e-2);  // the direction, normalised

    // Off outside the draw: a model drawn afterwards in the default zone
    // gets no light of the view's.
    HGrMaterial material = GrMaterialCreateSolidColor(0xFFFFFFFF);
    const float rect[4] = {0, 0, 1, 1};
    HGrModel other = GrBuildRectModel(rect, 0, 1, material);
    HandleClose(material);
    GrModelSetLightZone(1, &other, nullptr);
    GrModelCaptureTransforms(other);
    GrTestClearDrawn(m_device);
    GrDeviceDrawModels(m_device, 1, &other, 0);
    GrDeviceFlush(m_device);
    const std::vector<GrTestDraw> drawn = GrTestDrawn(m_device);
    HandleClose(other);  // before the checks: a failure leaves nothing alive for later tests
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].lightMask, 0u);
}

TEST_F(Ctl3dModelTest, ZeroIntensitiesLeaveNoLightAndDrawingWithoutOneAsserts) {
    Ctl3dModelSendArgs73(m_view, m_model.c_str());
    GiveLight(0, 0);
    EXPECT_ASSERT(Draw(), "m_light");
    GiveLight(0, 0.2f);  // the second colour alone is a light
    EXPECT_EQ(Draw(), (std::vector<std::string>{"clear:2", "draw:1"}));
}

TEST_F(Ctl3dModelTest, DrawingBeforeAnyModelAsserts) {
    GiveLight();
    EXPECT_ASSERT(Draw(), "m_model");
}

TEST_F(Ctl3dModelTest, ASecondModelReleasesTheFirst) {
    GiveLight();
    Ctl3dModelSendArgs73(m_view, m_model.c_str());
    const unsigned models = GrTestObjectCounts().models;
    TestWriteFile(m_dir.File("other.mdl"), "other");
    Ctl3dModelSendArgs73(m_view, TestWide(m_dir.File("other.mdl")).c_str());
    EXPECT_EQ(ModelGetInstanceCount(), 1u);
    EXPECT_EQ(GrTestObjectCounts().models, models);
    Draw();
    EXPECT_EQ(GrTestDrawn(m_device).size(), 1u);
}

TEST_F(Ctl3dModelTest, AnEmptyModelFileShowsThePlaceholder) {
    // The model system logs a file it cannot read and gives its instance
    // the placeholder: the view shows that rather than nothing.
    GiveLight();
    TestWriteFile(m_dir.File("empty.mdl"), "");
    LogQueueNode* reader = LogQueueOpen(0);
    Ctl3dModelSendArgs73(m_view, TestWide(m_dir.File("empty.mdl")).c_str());
    EXPECT_TRUE(TestLogHas(TestLogRead(reader), 2, u"Model: invalid model file"));
    LogQueueClose(reader);
    EXPECT_FALSE(Ctl3dModelHasFailed(m_view));
    EXPECT_EQ(ModelGetInstanceCount(), 1u);
    EXPECT_EQ(Draw(), (std::vector<std::string>{"clear:2", "draw:1"}));
    EXPECT_EQ(GrTestDrawn(m_device)[0].color, MODEL_PLACEHOLDER_COLOR);
}

TEST_F(Ctl3dModelTest, AnEmptyLayoutMeasuresAsTheBase) {
    FrameSize size{33, 44};
    FrameMsgMeasure measure{100, 100, &size};
    FrameSendInternal(FrameFromId(m_view), FRAME_MSG_MEASURE, &measure, nullptr);
    EXPECT_EQ(size.w, 33);
    EXPECT_EQ(size.h, 44);
}

class CtlDragModelTest : public CtlParentFixture {
protected:
    HGrModel MakeModel() {
        HGrMaterial material = GrMaterialCreateSolidColor(0xFF00FF00);
        const float rect[4] = {0, 0, 10, 10};
        HGrModel model = GrBuildRectModel(rect, 0, 1, material);
        HandleClose(material);
        return model;
    }
    unsigned LayerModels(uint32_t frame) {
        FrameInvalidate(frame);
        FrameRender(0);
        const HGrModel* models = nullptr;
        return FrameContentGetModels(frame, CTL_DRAGMODEL_LAYER, &models);
    }
};

TEST_F(CtlDragModelTest, HoldsItsOwnReferenceAndDrawsOnlyWithAModel) {
    HGrModel model = MakeModel();
    uint32_t frame = FrameCreate(m_parent, 0, 2, CtlDragModelProc, &model);
    FrameSetPosition(frame, {0, 0}, {50, 50});
    HandleClose(model);  // the frame's reference keeps it
    EXPECT_EQ(GrTestObjectCounts().models, 1u);
    EXPECT_EQ(FrameGetMouseFlags(frame), 0u);
    EXPECT_EQ(LayerModels(frame), 1u);

    HGrModel none = nullptr;
    FrameSendMsg(frame, CTL_DRAGMODEL_MSG_SET, &none, nullptr);
    EXPECT_EQ(LayerModels(frame), 0u);
    FrameDestroy(frame);
    FrameRender(0);
    EXPECT_EQ(GrTestObjectCounts().models, 0u);
}

TEST_F(CtlDragModelTest, WithoutAModelDrawsNothing) {
    uint32_t frame = FrameCreate(m_parent, 0, 2, CtlDragModelProc, nullptr);
    FrameSetPosition(frame, {0, 0}, {50, 50});
    EXPECT_EQ(LayerModels(frame), 0u);
    EXPECT_ASSERT(CtlDragModelSet(frame, nullptr, nullptr), "prop");
    FrameDestroy(frame);
}

}  // namespace
