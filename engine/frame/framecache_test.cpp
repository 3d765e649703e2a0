// The render cache: draw order, batching, popups, overlays, the hidden
// interface, off-screen frames and scene frames, read from the draw record.
#include <algorithm>
#include <map>
#include <random>

#include "engine/frame/frametest.h"

namespace {

class FrmCache : public FrmFixture {
protected:
    // A frame drawing a flat rectangle in each layer of drawMask, coloured
    // so that the draw record names the frame and the layer.
    uint32_t Drawing(const std::string& name, uint32_t drawMask, FrameRectF place,
                     uint32_t parent = 0, uint32_t styles = 0) {
        uint32_t id = Make(name, parent, styles, 0, FrmTopProc);
        FrameSetPosition(id, {place.x0, place.y0}, {place.x1 - place.x0, place.y1 - place.y0});
        g_frmHooks[{id, FRAME_MSG_DRAW_BACKGROUND}] = [id, drawMask](const FrameMsgHdr*,
                                                                      void* msg, void*) {
            auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
            for (unsigned layer = 0; layer < FRAME_CONTENT_LAYERS; ++layer) {
                if (!(drawMask & rebuild->layers & (1u << layer)))
                    continue;
                FrameContentRect rect{id, {0, 0, 5, 5}, 0xFF000000u | (id << 8) | layer, 0, layer,
                                      nullptr};
                FrameContentAddRect(&rect);
            }
            return 0;
        };
        return id;
    }
    // What one render drew: "call:name.layer" per model.
    std::vector<std::string> Render() {
        GrTestClearDrawn(m_device);
        FrameRender(0.016f);
        std::vector<std::string> log;
        for (const GrTestDraw& draw : GrTestDrawn(m_device)) {
            uint32_t id = (draw.color >> 8) & 0xFFFF;
            log.push_back(std::to_string(draw.call) + ":" + FrmName(id) + "." +
                          std::to_string(draw.color & 0xFF));
        }
        // Inside one call the draws follow their materials: only the calls'
        // order is the cache's.
        std::stable_sort(log.begin(), log.end(), [](const std::string& a, const std::string& b) {
            return std::stoi(a) != std::stoi(b) ? std::stoi(a) < std::stoi(b) : a < b;
        });
        return log;
    }
};

using Log = std::vector<std::string>;

// Content changes patch the command list around the changed frames; after
// random changes (content, layer counts, moves that report no content
// change, resizes) the patched list equals the list a full build gives,
// command for command and model for model, draws the same, and marks each
// listed model cached exactly once.
class FrmCacheRandom : public FrmCache, public testing::WithParamInterface<uint32_t> {};

TEST_P(FrmCacheRandom, FrmPatchedCommandListsEqualFullBuilds) {
    std::mt19937 rng(GetParam());
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    std::map<uint32_t, uint32_t> masks;
    std::vector<uint32_t> frames;
    // Few distinct places, so frames share viewports and batch together.
    const FrameRectF places[] = {{0, 0, 100, 100},     {50, 50, 300, 200}, {900, 600, 1200, 900},
                                 {-50, 10, 40, 90},    {2000, 0, 2100, 50}, {200, 300, 600, 700},
                                 {0, 0, 1024, 768}};
    for (int i = 0; i < 60; ++i) {
        // Drawn in this order: as arguments, their order would be the
        // compiler's choice, and with it the frames.
        const uint32_t style = pick(12) ? 0u : uint32_t(FRAME_STYLE_SCENE);
        const uint32_t parent = i && pick(3) ? frames[pick(i)] : 0;
        const uint32_t id = Make("F" + std::to_string(i), parent, style, 0, FrmTopProc);
        const FrameRectF& r = places[pick(std::size(places))];
        FrameSetPosition(id, {r.x0, r.y0}, {r.x1 - r.x0, r.y1 - r.y0});
        FrameSetDepth(id, int(pick(3)));
        masks[id] = pick(0x400);
        g_frmHooks[{id, FRAME_MSG_DRAW_BACKGROUND}] = [id, &masks](const FrameMsgHdr*, void* msg,
                                                                   void*) {
            auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
            for (unsigned layer = 0; layer < FRAME_CONTENT_LAYERS; ++layer) {
                if (!(masks[id] & rebuild->layers & (1u << layer)))
                    continue;
                FrameContentRect rect{id, {0, 0, 5, 5}, 0xFF000000u | (id << 8) | layer, 0,
                                      layer, nullptr};
                FrameContentAddRect(&rect);
            }
            return 0;
        };
        frames.push_back(id);
    }
    Render();
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(step);
        for (uint32_t n = 1 + pick(3); n--;) {
            const uint32_t id = frames[pick(uint32_t(frames.size()))];
            const FrameRectF& r = places[pick(std::size(places))];
            switch (pick(4)) {
            case 0: FrameInvalidate(id); break;
            case 1:
                masks[id] = pick(0x400);
                FrameInvalidate(id);
                break;
            case 2: {  // a move keeps the size: no content change is reported
                const FrameRectF& now = FrameFromId(id)->rect.frame;
                FrameSetPosition(id, {r.x0, r.y0}, {now.x1 - now.x0, now.y1 - now.y0});
                FrameInvalidate(frames[pick(uint32_t(frames.size()))]);
                break;
            }
            default: FrameSetPosition(id, {r.x0, r.y0}, {r.x1 - r.x0, r.y1 - r.y0}); break;
            }
        }
        const Log patchedLog = Render();
        const std::vector<uintptr_t> patched = FrameCacheTestDump();
        std::map<HGrModel, unsigned> listed;
        for (size_t i = 0; i < patched.size(); i += 2) {
            if (patched[i] != 0)
                continue;
            for (uintptr_t k = 0; k < patched[i + 1]; ++k)
                ++listed[reinterpret_cast<HGrModel>(patched[i + 2 + k])];
            i += patched[i + 1];
        }
        for (const auto& [model, count] : listed)
            ASSERT_EQ(GrTestModelCached(model), count);
        FrameCacheInvalidateCommands();
        const Log fullLog = Render();
        ASSERT_EQ(patched, FrameCacheTestDump());
        ASSERT_EQ(patchedLog, fullLog);
    }
}


// Each seed is a scenario of its own (frames, places, scene frames and the
// changes of every step).
INSTANTIATE_TEST_SUITE_P(FrmSeeds, FrmCacheRandom, testing::Values(47u, 1u, 2u));

// A frame that moves onto its predecessor's viewport no longer needs the
// flush its old place made before it, so a patch must begin before it: the
// two frames' models share draw commands, as in a full build.
TEST_F(FrmCache, FrmAFrameMovedOntoItsPredecessorsViewportBatchesWithIt) {
    Drawing("A", 0x3, {0, 0, 100, 100});
    uint32_t b = Drawing("B", 0x3, {200, 200, 300, 300});
    uint32_t c = Drawing("C", 0x1, {500, 500, 600, 600});
    Render();
    FrameSetPosition(b, {0, 0}, {100, 100});
    FrameInvalidate(c);  // a later content change has the list patched
    const Log patchedLog = Render();
    const std::vector<uintptr_t> patched = FrameCacheTestDump();
    FrameCacheInvalidateCommands();
    const Log fullLog = Render();
    EXPECT_EQ(patched, FrameCacheTestDump());
    EXPECT_EQ(patchedLog, fullLog);
    EXPECT_EQ(fullLog, (Log{"1:A.0", "1:B.0", "2:A.1", "2:B.1", "3:C.0"}));
}

// A move reports no content change, yet the moved frame leaves the
// viewport it shared: its models get draw calls of their own, after a
// viewport of its own, with no other change to have the list patched.
TEST_F(FrmCache, FrmAFrameMovedAloneLeavesTheBatchOfItsOldViewport) {
    Drawing("A", 0x1, {0, 0, 100, 100});
    uint32_t b = Drawing("B", 0x1, {0, 0, 100, 100});
    EXPECT_EQ(Render(), (Log{"1:A.0", "1:B.0"}));
    FrameSetPosition(b, {300, 300}, {100, 100});
    const Log patchedLog = Render();
    const std::vector<uintptr_t> patched = FrameCacheTestDump();
    FrameCacheInvalidateCommands();
    EXPECT_EQ(patchedLog, Render());
    EXPECT_EQ(patched, FrameCacheTestDump());
    EXPECT_EQ(patchedLog, (Log{"1:A.0", "2:B.0"}));
}

TEST_F(FrmCache, FrmSiblingsBatchChildrenGoAbovePopupsThenOverlays) {
    uint32_t a = Drawing("A", 0x11, {0, 0, 100, 100});
    Drawing("B", 0x11, {0, 0, 100, 100});  // same layer, same viewport
    Drawing("A1", 0x1, {10, 10, 30, 30}, a);
    uint32_t c = Drawing("C", 0x1, {0, 0, 100, 100});
    FrameSetDepth(c, 1);
    uint32_t p1 = Drawing("P1", 0x1, {300, 300, 400, 400}, 0, FRAME_STYLE_POPUP);
    Drawing("P2", 0x1, {300, 300, 400, 400}, 0, FRAME_STYLE_POPUP);
    Drawing("O", 0x1, {300, 300, 400, 400}, 0, FRAME_STYLE_OVERLAY);
    EXPECT_EQ(Render(), (Log{"1:A.0", "1:B.0", "2:A.4", "2:B.4", "3:A1.0", "4:C.0", "5:P1.0",
                             "6:P2.0", "7:O.0"}));
    // Replaying changes nothing; activating P1 puts it above P2.
    EXPECT_EQ(Render(), (Log{"1:A.0", "1:B.0", "2:A.4", "2:B.4", "3:A1.0", "4:C.0", "5:P1.0",
                             "6:P2.0", "7:O.0"}));
    FrameActivate(p1);
    EXPECT_EQ(Render(), (Log{"1:A.0", "1:B.0", "2:A.4", "2:B.4", "3:A1.0", "4:C.0", "5:P2.0",
                             "6:P1.0", "7:O.0"}));
    // Draw numbers: siblings of a layer share one, a later layer is above
    // everything of the earlier ones.
    unsigned count;
    const CFrame* const* list = FrameCacheGetDrawList(&count);
    std::vector<std::string> numbered;
    for (unsigned i = 0; i < count; ++i)
        numbered.push_back(FrmName(list[i]->Id()) + "=" + std::to_string(list[i]->cache));
    EXPECT_EQ(numbered, (Log{"1=0", "A=1", "B=1", "A1=2", "C=3", "P2=4", "P1=5", "O=6"}));
}

TEST_F(FrmCache, FrmModelsInTheCommandListAreMarkedCachedWhileListed) {
    uint32_t a = Drawing("A", 0x1, {0, 0, 100, 100});
    Render();
    const HGrModel* models;
    ASSERT_EQ(FrameContentGetModels(a, 0, &models), 1u);
    EXPECT_EQ(GrTestModelCached(models[0]), 1u);
    Render();
    EXPECT_EQ(GrTestModelCached(models[0]), 1u);
    FrameInvalidate(a);  // the rebuild drops the list before the models go
    EXPECT_EQ(Render(), Log{"1:A.0"});
}

TEST_F(FrmCache, FrmHidingTheInterfaceKeepsOnlyFramesThatStay) {
    uint32_t a = Drawing("A", 0x1, {0, 0, 100, 100});
    uint32_t a1 = Drawing("A1", 0x1, {10, 10, 30, 30}, a);
    Drawing("A2", 0x1, {40, 40, 50, 50}, a);
    FrameSetHideWithInterface(a1, 0);
    const Log all{"1:A.0", "2:A1.0", "3:A2.0"};
    EXPECT_EQ(Render(), all);
    FrameShowInterface(0);
    EXPECT_FALSE(FrameIsInterfaceShown());
    EXPECT_EQ(Render(), Log{"1:A1.0"});
    FrameShowInterface(0);  // twice hidden needs two shows
    FrameShowInterface(1);
    EXPECT_EQ(Render(), Log{"1:A1.0"});
    FrameShowInterface(1);
    EXPECT_EQ(Render(), all);
}

TEST_F(FrmCache, FrmOffscreenFramesEmitNothingAndViewportsAreClipped) {
    Drawing("Off", 0x1, {2000, 2000, 2100, 2100});
    Drawing("Part", 0x10, {1000, 700, 1100, 800});
    FrameRender(0);
    GrTestClearDrawn(m_device);
    FrameRender(0);
    const auto& drawn = GrTestDrawn(m_device);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(FrmName((drawn[0].color >> 8) & 0xFFFF), "Part");
    EXPECT_FLOAT_EQ(drawn[0].viewport[0], 1000.0f / 1024);
    EXPECT_FLOAT_EQ(drawn[0].viewport[2], 1);  // clipped to the screen
    EXPECT_FLOAT_EQ(drawn[0].viewport[3], 1);
}

TEST_F(FrmCache, FrmSceneFramesGetTheirClientViewportEvenWithoutContent) {
    uint32_t scene = Make("S", 0, FRAME_STYLE_SCENE, 0, FrmTopProc);
    FrameSetPosition(scene, {256, 192}, {512, 384});
    g_frmInsets[scene] = {0, 0, 256, 0};
    std::vector<FrameMsgCache> heard;
    g_frmHooks[{scene, FRAME_MSG_CACHE}] = [&](const FrameMsgHdr*, void* msg, void*) {
        heard.push_back(*static_cast<FrameMsgCache*>(msg));
        return 0;
    };
    FrameRender(0.25f);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FLOAT_EQ(heard[0].renderElapsed, 0.25f);
    EXPECT_FLOAT_EQ(heard[0].x0, 0.25f);
    EXPECT_FLOAT_EQ(heard[0].y0, 0.25f);
    EXPECT_FLOAT_EQ(heard[0].x1, 0.5f);  // the client rectangle, not the frame's
    EXPECT_FLOAT_EQ(heard[0].y1, 0.75f);
    FrameEnableDrawMsg(scene, 0);
    FrameRender(0.25f);
    EXPECT_EQ(heard.size(), 1u);
    // A scene frame that destroys itself while drawn ends this replay safely.
    FrameEnableDrawMsg(scene, 1);
    uint32_t after = Drawing("After", 0x1, {0, 0, 10, 10});
    FrameSetDepth(after, 5);
    g_frmHooks[{scene, FRAME_MSG_CACHE}] = [&](const FrameMsgHdr*, void*, void*) {
        g_frmHooks.erase({scene, FRAME_MSG_CACHE});
        FrameDestroy(scene);
        return 0;
    };
    EXPECT_EQ(Render(), Log{});
    EXPECT_EQ(Render(), Log{"1:After.0"});
}

}  // namespace
