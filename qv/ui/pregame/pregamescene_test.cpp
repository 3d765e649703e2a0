// The pregame stage on the recording driver: the camera's framings,
// controls and clamps, the stage point, the selection effect, the
// re-framing on a height change and the draw through post-processing.
#include "qv/ui/pregame/pregamescene.h"

#include <cmath>
#include <memory>

#include "engine/frame/frametest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "engine/model/modeltest.h"
#include "engine/services/postproc/postproc.h"
#include "engine/sound/sndtest.h"
#include "qv/composite/composite.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/ui/char/uicharpreviewtest.h"
#include "testing/testing.h"

namespace {

constexpr float PI = 3.14159265358979f;

class UiPregameScene : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        SndTestReset();
        ModelTestReset();
        m_frame = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
        FrameSetPosition(m_frame, {0, 0}, {1024, 768});
        m_scene = new CPregameScene(m_frame);
        m_scene->InitStage();
    }
    void TearDown() override {
        delete m_scene;  // with its slots' previews
        if (m_files) {
            // The composites' textures and the model files go with them.
            ModelSetPlainRender(0);
            CompositeReset();
            m_files->Close();
            ModelTestReset();
        }
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        EXPECT_EQ(ModelGetTextureMode(), 0);
        FrameDestroy(m_frame);
        PostProcReset();  // its brightening quad
        FrmFixture::TearDown();
    }
    // A preview standing on the stage: a shown slot's.
    // A character on the stage: with the files open one height high, else
    // the placeholder of a figure nothing dresses.
    UiCharSelectModel* Show(float height = 0) {
        UiCharSelectModel* preview = UiCharSelectModel::Create();
        preview->MakeCurrent();
        preview->SetAppearance(m_files ? PreviewWord() : 0);
        if (m_files) {
            CompositePollPending();
            StandAt(preview, height);
        }
        PregameSlot slot{};
        slot.preview = preview;
        m_scene->m_shownSlot = m_scene->m_charSlots.Add(slot);
        m_scene->SyncStage();
        return preview;
    }
    // The figure standing height high (a built one: the files open).
    static void StandAt(UiCharSelectModel* preview, float height) {
        preview->Update(0, nullptr);
        float heights[2], now = 0;
        preview->GetHeightRange(heights, &now);
        ASSERT_GT(now, 0) << "a built figure";
        ModelSetScale(preview->Model(), preview->GetAnimScale() * height / now);
        preview->Update(0, nullptr);
    }
    void Look(float dx, float dy, uint32_t buttons) {
        FrameMsgMouse mouse{};
        mouse.x = dx;
        mouse.y = dy;
        mouse.buttonState = buttons;
        m_scene->OnMouseLook(mouse);
    }

    // The data set's character, for the tests that need its height.
    void OpenFiles() {
        m_files = std::make_unique<UiCharPreviewFiles>();
        ASSERT_TRUE(m_files->Open());
        ModelSetPlainRender(1);  // shown without waiting for textures
    }

    uint32_t m_frame = 0;
    CPregameScene* m_scene = nullptr;
    std::unique_ptr<UiCharPreviewFiles> m_files;
};

TEST_F(UiPregameScene, ModesSetTheirTargetsAndControls) {
    struct Case {
        unsigned from, mode;
        float pitch, distance, fov, yaw;
        unsigned controls;
    } cases[] = {
        {2, 0, 0, 100, 1.3089970f, 0.5f, 0},
        {0, 1, 0.0190058f, 120.0000076f, 1.3089970f, 0.5f, PREGAME_CONTROL_YAW},
        {0, 2, 0.0190058f, 85, 0.8726647f, 0, 7},
        {0, 3, 0.0190058f, 100, 1.3089970f, 0, 7},
        // Character select reached from a framed mode keeps that framing.
        {2, 3, 0.0190058f, 85, 1.3089970f, 0.5f, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.mode);
        m_scene->SetCameraMode(c.from);
        m_scene->m_yaw.target[0] = 0.5f;
        m_scene->SetCameraMode(c.mode);
        EXPECT_FLOAT_EQ(m_scene->m_pitch.target[0], c.pitch);
        EXPECT_FLOAT_EQ(m_scene->m_distance.target[0], c.distance);
        EXPECT_FLOAT_EQ(m_scene->m_fov.target[0], c.fov);
        EXPECT_FLOAT_EQ(m_scene->m_yaw.target[0], c.yaw);
        EXPECT_EQ(m_scene->Controls(), c.controls);
    }
    m_scene->SetCameraMode(9);  // only the mode
    EXPECT_EQ(m_scene->m_cameraMode, 9u);
    EXPECT_FLOAT_EQ(m_scene->m_distance.target[0], 85);
}

TEST_F(UiPregameScene, ZoomWorksOnlyInFramedModesAndStopsAtItsLimits) {
    struct Case {
        unsigned mode;
        float amount, distance;
    } cases[] = {
        {0, 50, 100}, {1, 50, 100}, {2, 1000, 250}, {2, -1000, 85}, {3, 1000, 250},
        {3, -1000, 85}, {3, 20, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.amount);
        m_scene->m_cameraMode = c.mode;
        m_scene->m_distance.value[0] = m_scene->m_distance.target[0] = 100;
        m_scene->Zoom(c.amount);
        EXPECT_FLOAT_EQ(m_scene->m_distance.value[0], c.distance);
        EXPECT_FLOAT_EQ(m_scene->m_distance.target[0], c.distance);
    }
    // The wheel: one notch toward the user is 13.75 farther; mode 0 ignores it.
    m_scene->m_cameraMode = 3;
    m_scene->m_distance.value[0] = 100;
    m_scene->OnWheel(-120);
    EXPECT_FLOAT_EQ(m_scene->m_distance.value[0], 113.75f);
    // The right button's drag zooms by 750 per unit of upward movement.
    Look(0, -0.01f, 2);
    EXPECT_FLOAT_EQ(m_scene->m_distance.value[0], 121.25f);
    m_scene->m_cameraMode = 0;
    m_scene->OnWheel(-120);
    EXPECT_FLOAT_EQ(m_scene->m_distance.value[0], 121.25f);
}

TEST_F(UiPregameScene, MouseLookClampsPitchAndWrapsYaw) {
    m_scene->m_cameraMode = 3;
    Look(0, -100000, 4);
    EXPECT_FLOAT_EQ(m_scene->m_pitch.value[0], PREGAME_PITCH_MAX);
    EXPECT_FLOAT_EQ(m_scene->m_pitch.target[0], PREGAME_PITCH_MAX);
    Look(0, 100000, 4);
    EXPECT_FLOAT_EQ(m_scene->m_pitch.value[0], PREGAME_PITCH_MIN);

    m_scene->m_yaw.value[0] = 3.1f;
    Look(100, 0, 4);  // + 0.1396
    EXPECT_NEAR(m_scene->m_yaw.value[0], 3.1f + 0.13962634f - 2 * PI, 1e-5);
    EXPECT_FLOAT_EQ(m_scene->m_yaw.target[0], m_scene->m_yaw.value[0]);
    m_scene->m_yaw.value[0] = -3.1f;
    Look(-100, 0, 4);
    EXPECT_NEAR(m_scene->m_yaw.value[0], -3.1f - 0.13962634f + 2 * PI, 1e-5);

    // Mode 1 turns but does not pitch; mode 0 does neither.
    m_scene->m_cameraMode = 1;
    m_scene->m_yaw.value[0] = m_scene->m_pitch.value[0] = 0;
    Look(100, 100, 4);
    EXPECT_NE(m_scene->m_yaw.value[0], 0);
    EXPECT_EQ(m_scene->m_pitch.value[0], 0);
    m_scene->m_cameraMode = 0;
    m_scene->m_yaw.value[0] = 0;
    Look(100, 100, 4);
    EXPECT_EQ(m_scene->m_yaw.value[0], 0);
}

TEST_F(UiPregameScene, TheLoginStageTurnsAHundredthRadianASecondAndWraps) {
    ASSERT_EQ(m_scene->m_cameraMode, 0u);
    m_scene->Update(1);
    m_scene->Update(1);
    EXPECT_NEAR(m_scene->m_yaw.value[0], 0.02f, 1e-6);
    m_scene->m_yaw.value[0] = PI - 0.005f;
    m_scene->Update(1);
    EXPECT_NEAR(m_scene->m_yaw.value[0], PI + 0.005f - 2 * PI, 1e-5);
}

TEST_F(UiPregameScene, CameraOrbitsTheStagePointWithZDown) {
    // Login framing: yaw 0, pitch 0, distance 100, offset (-50, 75).
    CVector3 eye, target;
    m_scene->m_stagePoint = {10, 20, 30};
    m_scene->GetCamera(false, &eye, &target);
    EXPECT_NEAR(target.x, 10, 1e-4);
    EXPECT_NEAR(target.y, 20 - 50, 1e-4);
    EXPECT_NEAR(target.z, 30 - 75, 1e-4);
    EXPECT_NEAR(eye.y, target.y + 100, 1e-4);
    EXPECT_NEAR(eye.z, target.z, 1e-4);
    // Pitched up, the eye rises: toward negative z.
    m_scene->m_pitch.target[0] = 0.5f;
    m_scene->m_yaw.target[0] = PI / 2;
    m_scene->GetCamera(true, &eye, &target);
    EXPECT_NEAR(eye.z, target.z - 100 * std::sin(0.5f), 1e-3);
    EXPECT_NEAR(eye.x, target.x + 100 * std::cos(0.5f), 1e-3);
}

TEST_F(UiPregameScene, TheStagePointComesFromTheStagesAttachmentPoint) {
    // None: the origin and a zero facing.
    EXPECT_EQ(m_scene->m_stagePoint.x, 0);
    EXPECT_EQ(m_scene->m_stageFacing.x, 0);
    EXPECT_EQ(m_scene->m_stageFacing.y, 0);
    EXPECT_EQ(m_scene->m_stageFacing.z, 0);

    const CVector3 position{5, 6, -7}, direction{3, 4, -9};
    ModelTestSetAttachPoints(m_scene->m_models[PREGAME_MODEL_STAGE], PREGAME_ATTACH_STAGE, 1,
                             &position, &direction);
    m_scene->ReadStagePoint();
    EXPECT_EQ(m_scene->m_stagePoint.z, -7);
    EXPECT_NEAR(m_scene->m_stageFacing.x, 0.6f, 1e-2);
    EXPECT_NEAR(m_scene->m_stageFacing.y, 0.8f, 1e-2);
    EXPECT_EQ(m_scene->m_stageFacing.z, 0);
    const ModelInstance* point = ModelFromHandle(m_scene->m_models[PREGAME_MODEL_STAGE_POINT]);
    EXPECT_EQ(point->m_position.x, 5);
    EXPECT_NEAR(point->m_forward.y, 0.8f, 1e-2);
}

TEST_F(UiPregameScene, TheSelectionEffectFallsBackToFacingAlongY) {
    UiCharSelectModel* preview = Show();
    m_scene->PlaceSelectionEffect(preview);
    const ModelInstance* effect = ModelFromHandle(m_scene->m_models[PREGAME_MODEL_SELECTION]);
    EXPECT_EQ(effect->m_position.z, -60);
    EXPECT_EQ(effect->m_forward.y, 1);

    // A point straight up flattens to nothing: the same fallback.
    const CVector3 position{1, 2, -3}, up{0, 0, -1};
    ModelTestSetAttachPoints(preview->Model(), PREGAME_ATTACH_SELECTION, 1, &position, &up);
    m_scene->PlaceSelectionEffect(preview);
    EXPECT_EQ(effect->m_position.z, -3);
    EXPECT_EQ(effect->m_forward.x, 0);
    EXPECT_EQ(effect->m_forward.y, 1);
}

// A character built while the camera framed it (its height stored, its
// point not read yet) has the effect moved onto its point by the next
// update, and kept there.
TEST_F(UiPregameScene, TheSelectionEffectMovesOntoAPointThatAppearsLater) {
    m_scene->SetCameraMode(3);
    UiCharSelectModel* preview = Show();
    m_scene->PlaceSelectionEffect(preview);
    m_scene->LayoutCamera(true);
    const ModelInstance* effect = ModelFromHandle(m_scene->m_models[PREGAME_MODEL_SELECTION]);
    m_scene->Update(0.01f);
    EXPECT_EQ(effect->m_position.z, -60);

    const CVector3 position{1, 2, -20}, forward{0, 1, 0};
    ModelTestSetAttachPoints(preview->Model(), PREGAME_ATTACH_SELECTION, 1, &position, &forward);
    m_scene->Update(0.01f);
    EXPECT_EQ(effect->m_position.x, 1);
    EXPECT_EQ(effect->m_position.z, -20);
    EXPECT_EQ(m_scene->m_charHeight, 70);  // not re-framed
}

TEST_F(UiPregameScene, OnlyAHeightChangeAboveOneReframes) {
    OpenFiles();
    m_scene->SetCameraMode(3);
    UiCharSelectModel* preview = Show(70);
    m_scene->LayoutCamera(true);
    const float offset = m_scene->m_offset.target[1];
    struct Case {
        float height;
        bool reframed;
    } cases[] = {{70.9f, false}, {69.1f, false}, {71.5f, true}, {140, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        StandAt(preview, c.height);
        m_scene->m_charHeight = 70;
        m_scene->Update(0.01f);
        EXPECT_NEAR(m_scene->m_charHeight, c.reframed ? c.height : 70, 0.01f);
    }
    // A taller character is framed higher.
    EXPECT_GT(m_scene->m_offset.target[1], offset);
}

TEST_F(UiPregameScene, DrawsTheStageAndShownCharacterThroughPostProcessing) {
    m_scene->m_cameraMode = 3;
    m_scene->OnDraw(0.1f);
    GrDeviceFlush(m_device);
    // The stage, two elements, the capability's element and the sky.
    EXPECT_EQ(GrTestDrawn(m_device).size(), 5u);
    // The creation flags the stage models were made with.
    EXPECT_EQ(ModelFromHandle(m_scene->m_models[PREGAME_MODEL_ELEMENT_LOW])->m_flags & 0xFFFF, 0x22u);
    EXPECT_EQ(ModelFromHandle(m_scene->m_models[PREGAME_MODEL_SKY])->m_flags & 0xFFFF, 0xa2u);
    EXPECT_EQ(m_scene->m_listA.Count(), 0u);  // emptied for the next frame

    // A shown character brings the stage point, the selection effect and
    // itself, lit by the stage zone.
    Show();
    m_scene->Update(0.1f);
    GrDeviceEndFrame(m_device);
    GrTestClearDrawn(m_device);
    GrDeviceSetDebugMode(m_device, 2);  // lit placeholders, no brightening quad
    m_scene->OnDraw(0.1f);
    GrDeviceFlush(m_device);
    const auto& drawn = GrTestDrawn(m_device);
    ASSERT_EQ(drawn.size(), 8u);
    unsigned litByZone = 0;
    for (const GrTestDraw& draw : drawn)
        if (__builtin_popcount(draw.lightMask) == 3)  // the zone's two and the sun
            ++litByZone;
    EXPECT_EQ(litByZone, 1u);

    // The listener stands at the eye.
    EXPECT_FLOAT_EQ(SndGetState().listener[2], m_scene->m_eye.z);
    EXPECT_NE(ModelGetWind().x, 0);
}

TEST_F(UiPregameScene, TheDevicesCapabilityPicksTheStageElement) {
    struct Case {
        uint32_t caps, quality;
        unsigned element;
    } cases[] = {
        {0x10000, 2, PREGAME_MODEL_ELEMENT_HIGH},
        {0x10000, 3, PREGAME_MODEL_ELEMENT_HIGH},
        {0x10000, 1, PREGAME_MODEL_ELEMENT_LOW},
        {0x20000, 3, PREGAME_MODEL_ELEMENT_LOW},
    };
    GrDeviceSetMode(m_device, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.caps << " " << c.quality);
        GrDeviceSetModeMetric(m_device, 2, 19, c.caps);
        GrDeviceSetModeMetric(m_device, 2, 9, c.quality);
        GrDeviceEndFrame(m_device);
        GrTestClearDrawn(m_device);
        m_scene->OnDraw(0.1f);
        GrDeviceFlush(m_device);
        const HGrModel wanted = ModelFromHandle(m_scene->m_models[c.element])->m_grModel;
        const HGrModel other = ModelFromHandle(
            m_scene->m_models[c.element == PREGAME_MODEL_ELEMENT_HIGH ? PREGAME_MODEL_ELEMENT_LOW
                                                                     : PREGAME_MODEL_ELEMENT_HIGH])->m_grModel;
        unsigned wantedDrawn = 0, otherDrawn = 0;
        for (const GrTestDraw& draw : GrTestDrawn(m_device)) {
            wantedDrawn += draw.model == wanted;
            otherDrawn += draw.model == other;
        }
        EXPECT_EQ(wantedDrawn, 1u);
        EXPECT_EQ(otherDrawn, 0u);
    }
}

TEST_F(UiPregameScene, ClothWindBlowsAtFiveAndAHalf) {
    for (float t : {0.3f, 1.7f, 5.0f}) {
        const CVector3 wind = PregameClothWind(t);
        EXPECT_NEAR(std::sqrt(wind.x * wind.x + wind.y * wind.y), 5.6f, 0.05f);
        EXPECT_EQ(wind.z, 0);
        EXPECT_GT(wind.x * std::sin(2.223f * t), 0);
    }
}

TEST_F(UiPregameScene, CreationSpanIsOrderedAndEmptyWithoutSizes) {
    OpenFiles();
    float span[2] = {1, 1};
    m_scene->GetCreationSpan(span);
    EXPECT_EQ(span[0], 0);
    EXPECT_EQ(span[1], 0);
    UiCharSelectModel* preview = UiCharSelectModel::Create();
    m_scene->m_creationPreview = preview;
    m_scene->GetCreationSpan(span);  // not built yet
    EXPECT_EQ(span[1], 0);
    m_scene->SetCameraMode(3);
    preview->SetAppearance(PreviewWord());
    CompositePollPending();
    StandAt(preview, 70);
    m_scene->GetCreationSpan(span);
    EXPECT_LT(span[0], span[1]);
    m_scene->m_creationPreview = nullptr;
    preview->Release();
}

TEST_F(UiPregameScene, TheAmbientSoundWaitsForItsFile) {
    const unsigned plays = SndGetState().plays;
    m_scene->OnAmbientTimer();  // no data archive: tried again in a second
    EXPECT_EQ(SndGetState().plays, plays);
}

}  // namespace
