// Content layers: rebuilds on demand, opacity and fades, the modal shade and
// the caret blink.
#include <cmath>

#include "base/rtl/log.h"
#include "engine/frame/frametest.h"

namespace {

class FrmContent : public FrmFixture {
protected:
    // A frame that adds one flat rectangle to each layer of drawMask that is
    // being rebuilt, coloured by its test number and layer, and logs its
    // rebuilds as "name:mask".
    uint32_t MakeDrawing(const std::string& name, uint32_t drawMask, uint32_t parent = 0,
                         uint32_t styles = 0, FrameRectF place = {0, 0, 100, 100}) {
        uint32_t id = Make(name, parent, styles, 0, FrmTopProc);
        FrameSetPosition(id, {place.x0, place.y0}, {place.x1 - place.x0, place.y1 - place.y0});
        g_frmHooks[{id, FRAME_MSG_DRAW_BACKGROUND}] = [this, id, name, drawMask](
                                                          const FrameMsgHdr*, void* msg, void*) {
            auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
            m_rebuilds.push_back(name + ":" + std::to_string(rebuild->layers & 0x3FF));
            for (unsigned layer = 0; layer < FRAME_CONTENT_LAYERS; ++layer) {
                if (!(drawMask & rebuild->layers & (1u << layer)))
                    continue;
                FrameContentRect rect{id, {0, 0, 10, 10}, 0xFF000000u | (id << 8) | layer,
                                      0,  layer,         nullptr};
                FrameContentAddRect(&rect);
            }
            return 0;
        };
        return id;
    }
    unsigned Count(uint32_t id, unsigned layer) {
        const HGrModel* models;
        return FrameContentGetModels(id, layer, &models);
    }
    unsigned Alpha(uint32_t id, unsigned layer) {
        const HGrModel* models;
        EXPECT_GE(FrameContentGetModels(id, layer, &models), 1u);
        return GrTestModelAlpha(models[0]);
    }
    std::vector<std::string> m_rebuilds;
};

TEST_F(FrmContent, FrmContentIsRebuiltOnlyWhenInvalidFirstInFirstOut) {
    uint32_t a = MakeDrawing("A", 0x11);
    uint32_t b = MakeDrawing("B", 0x11);
    FrameRender(0);
    // Creation queues every layer (the root first, with nothing to draw).
    EXPECT_EQ(m_rebuilds, (std::vector<std::string>{"A:1023", "B:1023"}));
    EXPECT_EQ(Count(a, 0), 1u);
    EXPECT_EQ(Count(a, 4), 1u);
    m_rebuilds.clear();
    FrameRender(0.016f);
    EXPECT_TRUE(m_rebuilds.empty());  // nothing invalid, nothing rebuilt

    FrameInvalidateLayers(b, 0x10);
    FrameInvalidateLayers(a, 0x1);
    FrameInvalidateLayers(b, 0x1);  // moves B behind A
    FrameRender(0.016f);
    EXPECT_EQ(m_rebuilds, (std::vector<std::string>{"A:1", "B:17"}));
    EXPECT_EQ(Count(b, 0), 1u);  // the old models went, the new came
    EXPECT_EQ(Count(b, 4), 1u);
    EXPECT_ASSERT(FrameInvalidateLayers(a, 0), "flags");
}

TEST_F(FrmContent, FrmAnEmptyClientRectReleasesItsModelsAndResizingRebuilds) {
    uint32_t a = MakeDrawing("A", 0x1);
    FrameRender(0);
    ASSERT_EQ(Count(a, 0), 1u);
    g_frmInsets[a] = {0, 0, 50, 0};
    FrameSetSize(a, 50, 40);  // all inset: an empty client rectangle
    m_rebuilds.clear();
    FrameRender(0);
    EXPECT_EQ(Count(a, 0), 0u);
    EXPECT_TRUE(m_rebuilds.empty());
    FrameSetSize(a, 80, 40);
    FrameRender(0);
    EXPECT_EQ(m_rebuilds, std::vector<std::string>{"A:1023"});
    EXPECT_EQ(Count(a, 0), 1u);
    // Hidden frames let go of their content too and come back when shown.
    FrameShow(a, 0);
    FrameRender(0);
    EXPECT_EQ(Count(a, 0), 0u);
    FrameShow(a, 1);
    FrameRender(0);
    EXPECT_EQ(Count(a, 0), 1u);
}

TEST_F(FrmContent, FrmSelfInvalidationWhileDrawingIsLoggedAndWaitsForTheNextRender) {
    uint32_t a = MakeDrawing("A", 0x1);
    FrameRender(0);
    auto draw = g_frmHooks[{a, FRAME_MSG_DRAW_BACKGROUND}];
    g_frmHooks[{a, FRAME_MSG_DRAW_BACKGROUND}] = [&, draw](const FrameMsgHdr* h, void* m, void* o) {
        FrameInvalidateLayers(a, 0x1);
        return draw(h, m, o);
    };
    LogQueueNode* reader = LogQueueOpen(0);
    m_rebuilds.clear();
    FrameInvalidate(a);
    FrameRender(0);
    FrameRender(0);
    auto lines = TestLogRead(reader);
    LogQueueClose(reader);
    // Once per render, never in a loop.
    EXPECT_EQ(m_rebuilds, (std::vector<std::string>{"A:1023", "A:1"}));
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_TRUE(TestLogHas(lines, 1, u"Cyclical model invalidation detected (layers:1)"));
}

TEST_F(FrmContent, FrmEffectiveOpacityMultipliesDownToPopups) {
    uint32_t parent = MakeDrawing("P", 0x1);
    uint32_t child = MakeDrawing("C", 0x1, parent);
    uint32_t popup = MakeDrawing("U", 0x1, child, FRAME_STYLE_POPUP);
    FrameSetOpacity(parent, 0.5f);
    FrameSetOpacity(child, 0.5f);
    FrameRender(0);
    EXPECT_EQ(Alpha(parent, 0), 128u);
    EXPECT_EQ(Alpha(child, 0), 64u);
    EXPECT_EQ(Alpha(popup, 0), 255u);  // a popup keeps its own opacity
    FrameSetOpacity(parent, 1);         // applied to existing models at once
    EXPECT_EQ(Alpha(child, 0), 128u);
    // Opacity 0 makes the frame transparent: not shown, content released.
    FrameSetOpacity(child, 0);
    EXPECT_TRUE(FrameGetState(child) & FRAME_STATE_TRANSPARENT);
    FrameRender(0);
    EXPECT_EQ(Count(child, 0), 0u);
    FrameSetOpacity(child, 1);
    EXPECT_FALSE(FrameGetState(child) & FRAME_STATE_TRANSPARENT);
    FrameRender(0);
    EXPECT_EQ(Alpha(child, 0), 255u);
    // A frame with its own opacity hears message 33 and keeps its alphas.
    FrameSetOwnOpacity(child, 1);
    float heard = -1;
    g_frmHooks[{child, FRAME_MSG_OPACITY}] = [&](const FrameMsgHdr*, void* msg, void*) {
        heard = *static_cast<float*>(msg);
        return 0;
    };
    FrameSetOpacity(parent, 0.25f);
    EXPECT_FLOAT_EQ(heard, 0.25f);
    EXPECT_EQ(Alpha(child, 0), 255u);
    EXPECT_ASSERT(FrameSetOpacity(parent, 1.5f), "opacity >= 0 && opacity <= 1");
}

TEST_F(FrmContent, FrmFadesFollowTheirTable) {
    struct Case {
        float current, source, target, seconds;
        uint32_t flags;
        float step;                       // seconds per render
        std::vector<float> opacities;     // after each render
    };
    const Case cases[] = {
        // From an intermediate opacity the fade keeps its speed: 1 s left.
        {0.5f, 0, 1, 2, 0, 0.5f, {0.75f, 1, 1}},
        // Flag 4 starts at the source.
        {0.5f, 0, 1, 2, FRAME_FADE_FROM_SOURCE, 0.5f, {0.25f, 0.5f, 0.75f, 1}},
        // Fading out.
        {1, 1, 0.2f, 1, 0, 0.25f, {0.8f, 0.6f, 0.4f, 0.2f, 0.2f}},
        // A fade of 0 s lands on the target at the first render.
        {0.3f, 0, 0.9f, 0, 0, 0.1f, {0.9f}},
    };
    for (const Case& c : cases) {
        uint32_t id = MakeDrawing("F", 0);
        FrameSetOpacity(id, c.current);
        FrameFadeOpacity(id, c.source, c.target, c.seconds, c.flags);
        for (size_t i = 0; i < c.opacities.size(); ++i) {
            FrameRender(c.step);
            EXPECT_NEAR(FrameGetOpacity(id), c.opacities[i], 1e-5)
                << "fade from " << c.current << " render " << i;
        }
        FrameDestroy(id);
    }
}

TEST_F(FrmContent, FrmAFadeThatDestroysEndsTheFrameOneRenderLater) {
    uint32_t id = MakeDrawing("F", 0x1);
    // Fading to full opacity: a frame faded out is not shown and takes no focus.
    FrameFadeOpacity(id, 0.5f, 1, 0.5f, FRAME_FADE_DESTROY | FRAME_FADE_FOCUS | FRAME_FADE_FROM_SOURCE);
    FrameRender(0.25f);
    EXPECT_TRUE(FrameIsValid(id));
    FrameRender(0.25f);  // the fade ends: the frame gets the focus
    EXPECT_TRUE(FrameIsValid(id));
    EXPECT_TRUE(FrameHasKeyFocus(id));
    FrameRender(0.25f);
    EXPECT_FALSE(FrameIsValid(id));
    EXPECT_ASSERT(FrameFadeOpacity(MakeDrawing("G", 0), 0, 2, 1, 0),
                  "targetOpacity >= 0 && targetOpacity <= 1");
}

TEST_F(FrmContent, FrmAModalFrameDarkensTheScreenRisingToAlpha51) {
    uint32_t modal = MakeDrawing("M", 0, 0, FRAME_STYLE_MODAL | FRAME_STYLE_POPUP);
    FrameRender(0);
    GrTestClearDrawn(m_device);
    FrameRender(0.1f);
    // The shade quad: the first model drawn for the modal frame.
    const auto& drawn = GrTestDrawn(m_device);
    ASSERT_FALSE(drawn.empty());
    HGrModel shade = drawn[0].model;
    EXPECT_EQ(GrTestModelMaterial(shade).sortOrder, 10);
    std::vector<float> v = GrTestModelVertices(shade);
    FrameRectF client = FrameGetClientRect(modal);
    // Covers the root's rectangle from the client corner (transform 0).
    EXPECT_EQ(v[0] + drawn[0].world.m[0][3], 0);
    EXPECT_EQ(v[10] + drawn[0].world.m[0][3], 1024);
    EXPECT_EQ(drawn[0].world.m[0][3], client.x0);
    // c = (0.25 - 0.1) * 4 = 0.6: alpha = round((0.2 - 0.2 * 0.36) * 255) = 33.
    EXPECT_EQ(GrTestModelAlpha(shade), 33u);
    FrameRender(0.2f);
    EXPECT_EQ(GrTestModelAlpha(shade), 51u);
    FrameDestroy(modal);
    EXPECT_EQ(GrTestObjectCounts().textures, 0u);  // the shared shade material went
}

TEST_F(FrmContent, FrmTheCaretLayerShowsOnlyInTheKeyFocusFrameAndBlinks) {
    uint32_t a = MakeDrawing("A", 0x80);
    uint32_t b = MakeDrawing("B", 0x80);
    FrameRender(0);
    const HGrModel* models;
    FrameContentGetModels(a, 7, &models);
    EXPECT_EQ(GrTestModelVisible(models[0]), 0u);  // no focus: off
    FrameSetState(FrameFromId(a), FRAME_STATE_KEY_FOCUS, 0, 0);
    FrameContentGetModels(a, 7, &models);
    EXPECT_EQ(GrTestModelVisible(models[0]), 1u);
    const bool phases[] = {true, false, false, true};  // after 0.3, 0.6, 0.9, 1.2 s
    for (bool visible : phases) {
        FrameRender(0.3f);
        FrameContentGetModels(a, 7, &models);
        EXPECT_EQ(GrTestModelVisible(models[0]), visible ? 1u : 0u);
    }
    FrameContentGetModels(b, 7, &models);
    EXPECT_EQ(GrTestModelVisible(models[0]), 0u);
    // Losing the focus switches it off; a rebuilt caret of a frame without
    // the focus starts off.
    FrameSetState(FrameFromId(a), 0, FRAME_STATE_KEY_FOCUS, 0);
    FrameInvalidate(a);
    FrameRender(0);
    FrameContentGetModels(a, 7, &models);
    EXPECT_EQ(GrTestModelVisible(models[0]), 0u);
}

TEST_F(FrmContent, FrmContentAddingChecksItsArguments) {
    uint32_t a = MakeDrawing("A", 0);
    FrameRectF rect{0, 0, 10, 10};
    EXPECT_ASSERT(FrameContentAddRect(nullptr), "record");
    FrameContentRect bad{a, rect, 0xFFFFFFFF, 0, 10, nullptr};
    EXPECT_ASSERT(FrameContentAddRect(&bad), "layer < FRAME_CONTENT_LAYERS");
    bad = {0, rect, 0xFFFFFFFF, 0, 1, nullptr};
    EXPECT_ASSERT(FrameContentAddRect(&bad), "frameId");
    EXPECT_ASSERT(FrameContentSetModels(a, 1, nullptr, 1), "!modelCount || models");
    const FramePoint dims[][2] = {{{48, 32}, {}}, {{64, 24}, {}}, {{32, 64}, {}}};
    const char* texts[] = {"MathIsPow2(artDims.x)", "MathIsPow2(artDims.y)",
                           "artDims.x >= artDims.y"};
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_ASSERT(FrameContentAddArt(a, &rect, u"art.tga", dims[i][0], {0, 0}, {8, 8}, 0, 0,
                                         1, nullptr),
                      texts[i]);
}

}  // namespace
