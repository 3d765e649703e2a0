// Post-processing: effect smoothing, fading and the mask; the support
// check; the plain path's brightening quad; and whole frames through
// FAKE-DDI with pass materials of our own (a GRMT and an empty DX9S chunk:
// test data, not the game's shaders).
#include "engine/services/postproc/postproc.h"

#include <cmath>
#include <map>
#include <string>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grmattest.h"
#include "engine/gr/grtransform.h"
#include "engine/services/postproc/postproctest.h"

namespace {

constexpr uint32_t CAPS_OK = 0x84000;
constexpr uint32_t MEMORY_OK = 0x2000000;

class SvcPostProc : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        GrTransformTestReset();
        PostProcReset();
        m_log = LogQueueOpen(0);
        GrDeviceSetMode(m_device, 2);
        Screen(1024, 768);
        GrDeviceSetModeMetric(m_device, 2, GR_METRIC_SHADER_QUALITY, 3);
        // These frames go to the recording driver with pass materials of
        // the tests' own, or none.
        for (unsigned pass = 0; pass < POSTPROC_PASSES; ++pass)
            PostProcTestSetPassMaterial(pass, nullptr, 0);
    }
    void TearDown() override {
        GrFakeSetHook(nullptr);
        PostProcReset();
        PostProcTestRestorePassMaterials();
        for (HGrModel model : m_scene)
            HandleClose(model);
        LogQueueClose(m_log);
        GrTransformTestReset();
        GrCore::TearDown();
    }

    void Screen(uint32_t width, uint32_t height) {
        GrDeviceSetModeMetric(m_device, 2, GR_METRIC_WIDTH, width);
        GrDeviceSetModeMetric(m_device, 2, GR_METRIC_HEIGHT, height);
    }
    // The back end reports its capabilities and video memory through slot 7.
    void Report(uint32_t caps, uint32_t memory) {
        GrDeviceValidate(m_device);
        const DdiCallbacks* table = GrFakeCallbacks(m_id);
        table->deviceSetModeMetric(m_id, 2, GR_METRIC_CAPS, caps, 0);
        table->deviceSetModeMetric(m_id, 2, GR_METRIC_VIDEO_MEMORY, memory, 0);
    }
    // Every pass gets a material of its textures' count.
    void GiveMaterials() {
        for (unsigned pass = 0; pass < POSTPROC_PASSES; ++pass) {
            const uint8_t textures = pass <= POSTPROC_PASS_DISTORTION ? 2 : 1;
            // Bytes differ per pass so that each makes its own material.
            m_materials[pass] = GrTestMatFile()
                                    .Summary(0, textures, 0, uint8_t(pass))
                                    .Chunk(KMAT_CHUNK_SHADER, {})
                                    .Bytes();
            PostProcTestSetPassMaterial(pass, m_materials[pass].data(),
                                        unsigned(m_materials[pass].size()));
        }
    }
    HGrModel SceneModel() {
        HGrMaterial material = GrMaterialCreateSolidColorFlags(0xFF00FF00, 0, 0);
        const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const uint16_t indices[] = {0, 1, 2};
        HGrGeoset geoset = GrGeosetCreate(3, GR_FVF_POSITION, vertices, 3, indices, 0);
        HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
        HandleClose(geoset);
        HandleClose(material);
        GrModelCaptureTransforms(model);
        m_scene.push_back(model);
        return model;
    }
    // What the frame did, as the driver saw it: "rt:<slot>[+depth]",
    // "clear:<flags>", "draw", "copy:<slot>" (slot 0 the device, 9 unknown).
    void Record() {
        m_trace.clear();
        m_constantsAtDraw.clear();
        GrFakeSetHook([this](uint32_t device, const DdiCmdHdr* cmd) {
            if (device != m_id)
                return;
            auto slotOf = [](uint32_t textureId) {
                if (textureId == DDI_INVALID_ID)
                    return 0u;
                for (unsigned slot = 1; slot < POSTPROC_TARGETS; ++slot)
                    if (PostProcGetRenderTarget(slot) &&
                        GrTestTextureId(PostProcGetRenderTarget(slot)) == textureId)
                        return slot;
                return 9u;
            };
            if (cmd->type == DDI_CMD_RENDER_TARGET) {
                const auto* rt = static_cast<const DdiCmdRenderTarget*>(cmd);
                m_trace.push_back("rt:" + std::to_string(slotOf(rt->textureId)) +
                                  (rt->useDepthBuffer ? "+depth" : ""));
            } else if (cmd->type == DDI_CMD_CLEAR) {
                m_trace.push_back("clear:" +
                                  std::to_string(static_cast<const DdiCmdClear*>(cmd)->flags));
            } else if (cmd->type == DDI_CMD_COPY_TO_TEXTURE) {
                m_trace.push_back("copy:" + std::to_string(slotOf(
                                                static_cast<const DdiCmdCopyToTexture*>(cmd)
                                                    ->textureId)));
            } else if (cmd->type == DDI_CMD_DRAW_BATCH) {
                m_trace.push_back("draw");
                uint32_t count;
                const DdiConstant* values;
                GrFakeCallbacks(m_id)->deviceGetConstants(m_id, &count, &values);
                m_constantsAtDraw.emplace_back(values, values + count);
            }
        });
    }
    // Constant i of the ten as the device held it at draw number draw.
    std::vector<float> ConstantAt(size_t draw, unsigned i) {
        const unsigned id = PostProcTestConstantId(i);
        std::vector<float> out(4, -99);
        if (draw < m_constantsAtDraw.size() && id < m_constantsAtDraw[draw].size())
            for (unsigned k = 0; k < 4; ++k)
                std::memcpy(&out[k], &m_constantsAtDraw[draw][id].words[k], 4);
        return out;
    }
    // Overlays draw only what sorts in group 16.
    HGrModel OverlayModel() {
        HGrModel model = SceneModel();
        HGrTexture texture = GrTextureCreateSolidColorFlags(0x80FF0000, 0);
        const unsigned op = 7;  // blended: translucent, so it may sort in 16
        const uint32_t flags = 0;
        HGrMaterial material = GrMaterialCreate(1, &texture, &op, &flags, nullptr, nullptr, 0, 16);
        GrModelSetMaterial(model, material);
        HandleClose(material);
        HandleClose(texture);
        return model;
    }
    // One scene model and one overlay model for every frame of a test.
    void Render(bool overlay) {
        if (!m_sceneModel) {
            m_sceneModel = SceneModel();
            m_overlayModel = OverlayModel();
        }
        CArray<HGrModel> scene, over;
        scene.Add(m_sceneModel);
        if (overlay)
            over.Add(m_overlayModel);
        PostProcRender(&scene, &over, 1, 0xFF111523);
        EXPECT_EQ(scene.Count(), 1u);  // the caller's list stays as it was
    }

    LogQueueNode* m_log = nullptr;
    std::vector<HGrModel> m_scene;
    HGrModel m_sceneModel = nullptr, m_overlayModel = nullptr;
    std::vector<uint8_t> m_materials[POSTPROC_PASSES];
    std::vector<std::string> m_trace;
    std::vector<std::vector<DdiConstant>> m_constantsAtDraw;
};

enum : unsigned { BLOOM_AMOUNT, BLUR_PARAMS, DISTORT_AFT, MOTION_BLUR, LEVELS, SATURATION,
                  SCREEN_DIMS_INV, TINT_COLOR, TINT_COLOR_COMP };

void ExpectFloats(const std::vector<float>& got, std::initializer_list<float> want) {
    ASSERT_EQ(got.size(), want.size());
    size_t i = 0;
    for (float w : want) {
        EXPECT_FLOAT_EQ(got[i], w) << i;
        ++i;
    }
}

}  // namespace

TEST_F(SvcPostProc, EffectsFadeBetweenBaseAndTarget) {
    // Faded out with everything at base: whatever targets were set, the
    // update leaves no mask and no target.
    PostProcSetEffect1Target(1);
    PostProcSetEffect4Target(0.5f, 1);
    PostProcSetEffect8Target(0.5f, 0xFF0000, 0.5f);
    PostProcUpdate(0.1f);
    PostProcTestState state = PostProcTestGetState();
    EXPECT_EQ(state.activeMask, 0u);
    EXPECT_EQ(state.targetsSet, 0u);

    // Bloom from base 0 toward 1, faded in over 1 s: a small amount at
    // first, and bit 1 exactly once it exceeds 1/512.
    PostProcSetEffect1Base(0, 0);
    PostProcSetEffect1Target(1);
    PostProcFadeIn(1);
    float previous = 0;
    unsigned frames = 0;
    for (; frames < 120; ++frames) {
        PostProcUpdate(1.0f / 60);
        state = PostProcTestGetState();
        if (!frames) {
            EXPECT_GT(state.bloom, 0.0f);
            EXPECT_LT(state.bloom, 0.01f);
        }
        EXPECT_EQ((state.activeMask & POSTPROC_EFFECT_BLOOM) != 0, state.bloom > 1.0f / 512);
        EXPECT_GE(state.bloom, previous);
        if (state.activeMask & POSTPROC_EFFECT_BLOOM)
            break;
        previous = state.bloom;
    }
    EXPECT_LE(previous, 1.0f / 512);
    EXPECT_LT(frames, 120u);

    // Distortion: its phase runs with the smoothed speed.
    PostProcSetEffect2Target(2, 3, 4);
    PostProcUpdate(0.5f);
    state = PostProcTestGetState();
    EXPECT_FLOAT_EQ(state.phase, 0.5f * 4);
    EXPECT_EQ(state.targetsSet, 3u);
    EXPECT_GT(state.distortion[0], 0.0f);

    // Tint: the first target starts the smoothed colour at the target, and
    // the current colour moves toward it by the fade weight.
    PostProcSetEffect8Target(0, 0x00FF0000, 1);
    PostProcUpdate(0.1f);
    state = PostProcTestGetState();
    const float w = state.fadeWeight;
    EXPECT_GT(w, 0.0f);
    EXPECT_NEAR(state.tintColor[0], 1.0f, 1e-6f);
    EXPECT_NEAR(state.tintColor[1], 1.0f - w, 1e-5f);

    // A fade out over no time drops the weight and every target at once.
    PostProcFadeOut(0);
    PostProcUpdate(0.1f);
    state = PostProcTestGetState();
    EXPECT_EQ(state.fadeWeight, 0.0f);
    EXPECT_EQ(state.targetsSet, 0u);
    EXPECT_EQ(state.bloom, 0.0f);
    EXPECT_EQ(state.tintColor[1], 1.0f);

    // Saturation at base: the single-precision 0.98 is no effect, 0.979 is.
    const struct {
        float b;
        bool tint;
    } bases[] = {{0.98f, false}, {0.979f, true}, {1.0f, false}};
    for (const auto& c : bases) {
        PostProcSetEffect8Base(0, 0xFFFFFF, c.b);
        PostProcUpdate(0.1f);
        EXPECT_EQ((PostProcTestGetState().activeMask & POSTPROC_EFFECT_TINT) != 0, c.tint) << c.b;
    }
}

TEST_F(SvcPostProc, SupportNeedsTheCapabilitiesAndVideoMemory) {
    const struct {
        uint32_t caps, memory;
        bool supported;
    } cases[] = {
        {CAPS_OK, MEMORY_OK, true},
        {CAPS_OK | 0x200, MEMORY_OK, false},
        {CAPS_OK, MEMORY_OK - 1, false},
        {0x4000, 0xFFFFFFFF, false},
        {0xFFFFFDFF, 0xFFFFFFFF, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps);
        PostProcReset();
        EXPECT_FALSE(PostProcIsEnabled());
        Report(c.caps, c.memory);
        PostProcCheckSupport();
        const PostProcTestState state = PostProcTestGetState();
        EXPECT_TRUE(PostProcIsEnabled());
        EXPECT_EQ(state.supported, c.supported);
        EXPECT_EQ(state.supportMask, c.supported ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(PostProcGetRenderTarget(3) != nullptr, c.supported);
    }

    // Targets 1 to 3 at a quarter and at the full screen; slot 4 is not
    // wanted until asked for.
    const struct {
        uint32_t width, height, quarterWidth, quarterHeight;
    } screens[] = {{1024, 768, 256, 192}, {1023, 768, 255, 192}};
    for (const auto& screen : screens) {
        PostProcReset();
        Screen(screen.width, screen.height);
        Report(CAPS_OK, MEMORY_OK);
        PostProcCheckSupport();
        Coord2u dims;
        unsigned levels;
        uint32_t flags;
        GrTestTextureInfo(PostProcGetRenderTarget(1), &dims, &levels, &flags);
        EXPECT_EQ(dims.x, screen.quarterWidth);
        EXPECT_EQ(dims.y, screen.quarterHeight);
        GrTestTextureInfo(PostProcGetRenderTarget(2), &dims, &levels, &flags);
        EXPECT_EQ(dims.x, screen.quarterWidth);
        GrTestTextureInfo(PostProcGetRenderTarget(3), &dims, &levels, &flags);
        EXPECT_EQ(dims.x, screen.width);
        EXPECT_EQ(dims.y, screen.height);
        EXPECT_EQ(PostProcGetRenderTarget(0), nullptr);
        EXPECT_EQ(PostProcGetRenderTarget(4), nullptr);
    }
    PostProcEnableTargets(16);
    ASSERT_TRUE(PostProcGetRenderTarget(4));
}

TEST_F(SvcPostProc, ThePlainPathBrightensForBloom) {
    const struct {
        uint32_t caps;
        bool materials;
        int mode;
        uint32_t color;
    } cases[] = {
        {0, false, 0, 0xBFBFBFBF},       // floor(1 x 0.25 x 255 + 128) = 191
        {0, false, 1, 0x9F9F9F9F},       // 0.125: 159
        {CAPS_OK, false, 0, 0xBFBFBFBF},  // supported, but no pass materials
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        PostProcReset();
        Report(c.caps, MEMORY_OK);
        PostProcCheckSupport();
        PostProcSetEffect1Base(1, c.mode);
        PostProcUpdate(0.1f);
        Record();
        GrTestClearDrawn(m_device);
        Render(true);
        ASSERT_TRUE(PostProcTestGetQuad());
        EXPECT_EQ(GrTestModelColor(PostProcTestGetQuad()), c.color);
        // The scene and the quad straight onto the device; no overlay here.
        EXPECT_EQ(m_trace, (std::vector<std::string>{"clear:3", "draw"}));
        const std::vector<GrTestDraw>& drawn = GrTestDrawn(m_device);
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[1].model, PostProcTestGetQuad());
    }
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"no material for pass"));
    // A white quad over (0, 0)-(1, 1) that sorts after the scene.
    const GrTestMaterial quad = GrTestModelMaterial(PostProcTestGetQuad());
    EXPECT_EQ(quad.sortOrder, 15);
    EXPECT_EQ(quad.flags, 0x3E0u);
    const std::vector<float> corners = GrTestModelVertices(PostProcTestGetQuad());
    ASSERT_EQ(corners.size(), 4u * 5);
    EXPECT_EQ(corners[3 * 5], 1.0f);
    EXPECT_EQ(corners[3 * 5 + 1], 1.0f);

    // Without bloom no quad is drawn.
    PostProcSetEffect1Base(0, 0);
    PostProcUpdate(0.1f);
    GrTestClearDrawn(m_device);
    Render(false);
    EXPECT_EQ(GrTestDrawn(m_device).size(), 1u);
}

TEST_F(SvcPostProc, ABloomFramePassesThroughTheTargets) {
    Report(CAPS_OK, MEMORY_OK);
    PostProcCheckSupport();
    GiveMaterials();
    PostProcSetEffect1Base(0.5f, 0);
    PostProcUpdate(0.1f);
    ASSERT_EQ(PostProcTestGetState().activeMask, POSTPROC_EFFECT_BLOOM);
    Record();
    Render(true);
    // Scene into slot 3; downsample into 1; blurs 1 -> 2 -> 1 -> 2 -> 1;
    // bloom onto the device; then the overlay.
    const std::vector<std::string> frame = {
        "rt:3+depth", "clear:3", "draw", "rt:1", "draw", "rt:2", "draw", "rt:1", "draw",
        "rt:2",       "draw",    "rt:1", "draw", "rt:0+depth", "draw", "draw"};
    EXPECT_EQ(m_trace, frame);
    ASSERT_EQ(m_constantsAtDraw.size(), 8u);
    ExpectFloats(ConstantAt(1, SCREEN_DIMS_INV), {1.0f / 1024, 1.0f / 768, 0, 0});
    ExpectFloats(ConstantAt(2, BLUR_PARAMS), {1.0f / 256, 1.0f / 192, 0, 1});
    const float k = 0.5f * 0.98f + 0.008f;
    ExpectFloats(ConstantAt(6, BLOOM_AMOUNT), {k, k, k, k});
    // The bloom pass reads the scene and the blurred target.
    const GrTestMaterial bloom = GrTestModelMaterial(PostProcTestGetPassModel(0));
    ASSERT_EQ(bloom.sizes.size(), 4u);
    EXPECT_EQ(bloom.sizes[0], 1024u);
    EXPECT_EQ(bloom.sizes[2], 256u);
    EXPECT_EQ(GrTestModelIndices(PostProcTestGetPassModel(0)),
              (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));

    // The next frame reuses every pass model.
    const HGrModel blur = PostProcTestGetPassModel(2);
    const GrTestCounts before = GrTestObjectCounts();
    Render(false);
    EXPECT_EQ(PostProcTestGetPassModel(2), blur);
    EXPECT_EQ(GrTestObjectCounts().materials, before.materials);

    // Tint with the bloom: saturation and tint constants, on pass slot 0.
    PostProcSetEffect8Base(0.25f, 0xFF8000, 0.5f);
    PostProcUpdate(0.1f);
    Record();
    Render(false);
    ASSERT_EQ(m_constantsAtDraw.size(), 7u);
    const float sat = 0.5f * 0.98f + 0.008f;
    ExpectFloats(ConstantAt(6, SATURATION), {sat, sat, sat, sat});
    const float g = 128 * 0.003921569f;
    ExpectFloats(ConstantAt(6, TINT_COLOR), {1, g, 0, 0.25f});
    ExpectFloats(ConstantAt(6, TINT_COLOR_COMP), {0, 1 - g, 1, 0.25f});

    // The add-smooth bloom has no tint pass: the tint is left out, logged.
    PostProcSetEffect1Base(0.5f, 1);
    PostProcUpdate(0.1f);
    Record();
    Render(false);
    EXPECT_EQ(m_constantsAtDraw.size(), 7u);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"tint is not drawn"));
    PostProcSetEffect1Base(0.5f, 0);

    // Distortion takes the bloom pass's place, on the 40 x 40 grid.
    PostProcFadeIn(0);
    PostProcSetEffect2Target(2, 0.5f, 1);
    PostProcUpdate(0.25f);
    Record();
    Render(false);
    ASSERT_EQ(m_constantsAtDraw.size(), 7u);
    const std::vector<float> aft = ConstantAt(6, DISTORT_AFT);
    EXPECT_FLOAT_EQ(aft[1], 0.5f * 3.1415927f);
    EXPECT_FLOAT_EQ(aft[2], 0.25f);
    const HGrModel grid = PostProcTestGetPassModel(1);
    ASSERT_TRUE(grid);
    const std::vector<uint16_t> indices = GrTestModelIndices(grid);
    ASSERT_EQ(indices.size(), 9126u);
    EXPECT_EQ(std::vector<uint16_t>(indices.end() - 6, indices.end()),
              (std::vector<uint16_t>{1558, 1559, 1598, 1598, 1559, 1599}));
    const std::vector<float> vertices = GrTestModelVertices(grid);
    ASSERT_EQ(vertices.size(), 1600u * 5);
    EXPECT_FLOAT_EQ(vertices[41 * 5], 1.0f / 39);
    EXPECT_FLOAT_EQ(vertices[41 * 5 + 1], 1.0f / 39);
}

TEST_F(SvcPostProc, MotionBlurAndMultisamplingDrawTheSceneOnTheDevice) {
    Report(CAPS_OK, MEMORY_OK);
    PostProcCheckSupport();
    GiveMaterials();
    PostProcFadeIn(0);
    PostProcSetEffect4Target(0.5f, 1);
    PostProcUpdate(0.1f);
    ASSERT_EQ(PostProcTestGetState().activeMask, POSTPROC_EFFECT_MOTION_BLUR);
    Record();
    Render(false);
    // The scene on the device, last frame's slot 3 blended over it, then
    // the device's frame copied into slot 3 for the next one.
    EXPECT_EQ(m_trace, (std::vector<std::string>{"clear:3", "draw", "draw", "copy:3"}));
    ASSERT_EQ(m_constantsAtDraw.size(), 2u);
    ExpectFloats(ConstantAt(1, MOTION_BLUR), {0, 1, 0, 0.5f});

    // A multisampled device draws the scene on itself too and copies it
    // into slot 3 for the bloom.
    PostProcFadeOut(0);
    PostProcSetEffect1Base(1, 0);
    PostProcUpdate(0.1f);
    GrDeviceSetModeMetric(m_device, 2, GR_METRIC_MULTISAMPLE, 4);
    Record();
    Render(false);
    ASSERT_GE(m_trace.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(m_trace.begin(), m_trace.begin() + 4),
              (std::vector<std::string>{"clear:3", "draw", "copy:3", "rt:1"}));
}

TEST_F(SvcPostProc, TargetsAreCheckedAfterAResetAndGivenUpWhenTheyFail) {
    Report(CAPS_OK, MEMORY_OK);
    PostProcCheckSupport();
    GiveMaterials();
    PostProcSetEffect1Base(1, 0);
    PostProcUpdate(0.1f);
    Render(false);

    // A device reset: the next frame binds each target once to check it.
    GrDeviceReset(m_device);
    Record();
    Render(false);
    ASSERT_GE(m_trace.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(m_trace.begin(), m_trace.begin() + 4),
              (std::vector<std::string>{"rt:3", "rt:1", "rt:2", "rt:0+depth"}));

    // A new screen size whose targets fail their check: given up, plain
    // drawing from then on.
    Screen(800, 600);
    GrFakeSetAnswer(DDI_CMD_RENDER_TARGET, 7);
    Record();
    Render(false);
    GrFakeSetAnswer(DDI_CMD_RENDER_TARGET, 0);
    EXPECT_EQ(PostProcTestGetState().failed, 1);
    EXPECT_EQ(PostProcGetRenderTarget(3), nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"render targets of 800 x 600 failed"));
    Record();
    Render(false);
    EXPECT_EQ(m_trace, (std::vector<std::string>{"clear:3", "draw"}));
    // Until targets are enabled again.
    PostProcEnableTargets(14);
    EXPECT_EQ(PostProcTestGetState().failed, 0);
    EXPECT_TRUE(PostProcGetRenderTarget(3));
}
