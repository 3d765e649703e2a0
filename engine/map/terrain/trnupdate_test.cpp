#include "engine/map/terrain/trntex.h"
#include "engine/map/terrain/trnupdate.h"

#include <random>
#include <string>
#include <vector>

#include "engine/map/mapvis.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmodel.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntest.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

struct ModuleReset {
    ModuleReset() {
        TrnResetModuleState();
        TrnTaskStepsReset();
    }
    ~ModuleReset() {
        TrnResetModuleState();
        TrnTaskStepsReset();
    }
};

// A terrain of n x n chunks whose upper left corner is the world origin's
// (0, n * 3072): half chunk (column, row) is centred at the point below.
CTerrain* Terrain(unsigned n) {
    return TrnCreate(CRect{0, 0, float(n) * 3072, float(n) * 3072}, 0);
}

CVector3 HalfChunkCentre(const CTerrain* t, int column, int row) {
    return CVector3{t->mapRect.x0 + float(column) * 1536 + 768, t->mapRect.y1 - float(row) * 1536 - 768, 0};
}

bool SameRect(const TrnSampleRect& a, const TrnSampleRect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// Half chunks with a negative remainder pick the quarter table's row by the
// signed remainders, round the chunk the truncating division gives.
TEST(TrnUpdateCamera, TheNearDetailTestFollowsTheQuarterTable) {
    struct Case {
        const char* name;
        int column, row;
        TrnDims wants;
        bool nearDetail;
    } cases[] = {
        {"(-1, -1) tests nothing", -1, -1, {0, 0}, false},
        {"row 1, column -1: row 1 round chunk 0", -1, 1, {1, 0}, true},
        {"row 1, column -1 does not test row 3", -1, 1, {0, 1}, false},
        {"upper left quarter", 2, 2, {0, 0}, true},
        {"upper left quarter misses the right", 2, 2, {2, 1}, false},
        {"lower right quarter", 3, 3, {2, 2}, true},
        {"own chunk", 3, 2, {1, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleReset reset;
        TerrainGuard g(Terrain(8));
        CTerrain* t = g.terrain;
        TrnUpdate(t, HalfChunkCentre(t, 2, 2), CVector3{}, 0);
        CTrnChunk* chunk = TrnChunkGet(&t->chunks, c.wants);
        ASSERT_TRUE(chunk);
        chunk->m_flags |= CHUNK_FLAG_WANT_FULL_DETAIL;
        t->update.m_flags |= TRN_UPDATE_NEAR_DETAIL;
        TrnUpdateCamera(t, HalfChunkCentre(t, c.column, c.row), CVector3{}, 1);
        EXPECT_EQ((t->update.m_flags & TRN_UPDATE_NEAR_DETAIL) != 0, c.nearDetail);
    }
}

TEST(TrnUpdateCamera, MovesWithinAHalfChunkChangeOnlyThePositionAndTheBudget) {
    ModuleReset reset;
    TerrainGuard g(Terrain(8));
    CTerrain* t = g.terrain;
    TrnUpdate(t, HalfChunkCentre(t, 6, 6), CVector3{}, 1);
    EXPECT_EQ(t->update.m_movementBudget, 3u);  // 5000 for the first run, spent
    TrnFlushTasks(t);
    const uint32_t generation = t->update.m_generation, tasks = t->tasks.m_count;
    const TrnSampleRect window = t->update.m_window;
    TrnChunkGet(&t->chunks, TrnDims{3, 3})->m_flags |= CHUNK_FLAG_WANT_FULL_DETAIL;

    CVector3 p = HalfChunkCentre(t, 6, 6);
    p.x += 700;
    p.y -= 700;
    TrnUpdateCamera(t, p, CVector3{1, 2, 3}, 1);
    EXPECT_EQ(t->update.m_movementBudget, 10u);
    EXPECT_EQ(t->update.m_generation, generation);
    EXPECT_EQ(t->tasks.m_count, tasks);
    EXPECT_TRUE(SameRect(t->update.m_window, window));
    EXPECT_EQ(t->update.m_camera.x, p.x);
    EXPECT_EQ(t->update.m_second.z, 3.0f);
    EXPECT_FALSE(t->update.m_flags & TRN_UPDATE_RESCAN);
}

TEST(TrnUpdateCamera, AJumpGivesTheFullBudgetOnceAndUpdatesWithoutRunsKeepIt) {
    ModuleReset reset;
    TerrainGuard g(Terrain(8));
    CTerrain* t = g.terrain;
    TrnUpdate(t, HalfChunkCentre(t, 0, 0), CVector3{}, 1);
    TrnFlushTasks(t);
    TrnUpdateCamera(t, HalfChunkCentre(t, 2, 0), CVector3{}, 1);  // 3072 away
    EXPECT_EQ(t->update.m_movementBudget, 5000u);
    EXPECT_EQ(t->update.m_generation, 1u);
    EXPECT_TRUE(t->update.m_flags & TRN_UPDATE_RESCAN);
    TrnRunTasks(t, 0);
    EXPECT_EQ(t->update.m_movementBudget, 3u);

    // A jump in a frame that runs nothing is kept for the next frame's run.
    TrnUpdate(t, HalfChunkCentre(t, 6, 6), CVector3{}, 0);
    EXPECT_TRUE(t->update.m_flags & TRN_UPDATE_NO_TASKS);
    TrnUpdate(t, HalfChunkCentre(t, 6, 6), CVector3{}, 1);
    EXPECT_FALSE(t->update.m_flags & TRN_UPDATE_NO_TASKS);
    EXPECT_EQ(t->update.m_movementBudget, 3u);  // 5000 kept, then spent by the run
    EXPECT_EQ(t->tasks.m_count, 0u);
}

TEST(TrnUpdateWindow, TheWindowIsClippedToTheGridAndTheRadiusToTwelve) {
    struct Case {
        unsigned grid;
        int cx, cy;
        float distance, factor;
        TrnSampleRect window;
    } cases[] = {
        {32, 0, 0, 25000, 1, {0, 0, 9, 9}},         // corner
        {32, 31, 20, 25000, 1, {23, 12, 32, 29}},   // right edge
        {4, 2, 2, 25000, 1, {0, 0, 4, 4}},          // grid smaller than the window
        {44, 30, 30, 25000, 2, {18, 18, 43, 43}},   // 8 x 2 gives 12, not 16
        {44, 30, 30, 25000, 1.5f, {18, 18, 43, 43}},
        {44, 30, 30, 1000, 1, {27, 27, 34, 34}},     // radius at least 3
        {32, 40, 40, 25000, 1, {0, 0, 0, 0}},        // off the grid: empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.grid << " " << c.cx << "," << c.cy << " x" << c.factor);
        ModuleReset reset;
        TerrainGuard g(Terrain(c.grid));
        CTerrain* t = g.terrain;
        TrnSetViewRadius(t, c.distance);
        TrnSetViewScale(c.factor);
        TrnUpdateWindow(t, c.cx, c.cy);
        const TrnSampleRect& w = t->update.m_window;
        EXPECT_TRUE(SameRect(w, c.window)) << w.x0 << " " << w.y0 << " " << w.x1 << " " << w.y1;
        unsigned live = 0;
        for (CTrnChunk* chunk : t->chunks.m_grid)
            live += chunk != nullptr;
        EXPECT_EQ(live, (c.window.x1 - c.window.x0) * (c.window.y1 - c.window.y0));
        EXPECT_EQ(TrnCheckInvariants(t), nullptr);
    }
}

TEST(TrnUpdateWindow, AMoveReleasesTheOldStripsAndQueuesTheNewOnes) {
    ModuleReset reset;
    TerrainGuard g(Terrain(32));
    CTerrain* t = g.terrain;
    TrnSetViewRadius(t, 3 * 3072);
    TrnUpdateWindow(t, 10, 10);
    TrnFlushTasks(t);
    EXPECT_EQ(t->tasks.m_count, 0u);
    t->update.m_generation = 4;
    TrnUpdateWindow(t, 11, 9);  // one right, one up
    EXPECT_TRUE(SameRect(t->update.m_window, TrnSampleRect{8, 6, 15, 13}));
    EXPECT_FALSE(TrnChunkGet(&t->chunks, TrnDims{7, 10}));
    EXPECT_FALSE(TrnChunkGet(&t->chunks, TrnDims{10, 13}));
    // 13 new chunks: a column of 7 and a row of 6; one decimate per strip.
    EXPECT_EQ(t->tasks.m_queue[TASK_BUILD].m_count, 13u);
    EXPECT_EQ(t->tasks.m_queue[TASK_DECIMATE].m_count, 2u);
    EXPECT_EQ(t->tasks.m_queue[TASK_BUILD].m_headKey, 4u);
    EXPECT_TRUE(TrnChunkGet(&t->chunks, TrnDims{8, 8})->FlagTest(CHUNK_FLAG_BUILT));
    EXPECT_EQ(TrnCheckInvariants(t), nullptr);
}

TEST(TrnReleaseRect, AHalfBuiltChunkPopsTheBuildHeadAndKeepsTheDecimateTask) {
    ModuleReset reset;
    TerrainGuard g(Terrain(8));
    CTerrain* t = g.terrain;
    t->update.m_generation = 1;
    TrnQueueRect(t, TrnSampleRect{0, 0, 2, 1}, 0);
    TrnRunTasks(t, 1);  // build phase 0 of (0, 0), 120 units; phase 1 needs 970 more
    CTrnChunk* chunk = TrnChunkGet(&t->chunks, TrnDims{0, 0});
    ASSERT_TRUE(chunk->FlagTest(CHUNK_FLAG_AWAITING_GEOSET));
    ASSERT_EQ(TrnCheckInvariants(t), nullptr);
    TrnReleaseRect(t, TrnSampleRect{0, 0, 1, 1});
    EXPECT_FALSE(TrnChunkGet(&t->chunks, TrnDims{0, 0}));
    EXPECT_EQ(t->tasks.m_queue[TASK_BUILD].m_count, 1u);
    auto* head = static_cast<ITerrain::BuildTask*>(t->tasks.m_queue[TASK_BUILD].Head());
    EXPECT_EQ(head->coord.x, 1u);
    EXPECT_EQ(head->phase, 0u);
    EXPECT_EQ(t->tasks.m_queue[TASK_PREDECIMATE].m_count, 1u);
    EXPECT_EQ(t->tasks.m_queue[TASK_TEXTURE].m_count, 1u);
    EXPECT_EQ(t->tasks.m_queue[TASK_DECIMATE].m_count, 1u);
    EXPECT_EQ(TrnCheckInvariants(t), nullptr);
}

TEST(TrnReleaseRect, AChunkAwaitingInstallLeavesTheListAndItsNeighbours) {
    ModuleReset reset;
    TerrainGuard g(Terrain(8));
    CTerrain* t = g.terrain;
    t->update.m_generation = 1;
    TrnQueueRect(t, TrnSampleRect{0, 0, 3, 1}, TRN_QUEUE_RELIGHT);
    TrnRunTasks(t, 4);  // builds all three; the lights do not fit
    ASSERT_EQ(t->update.m_installList.Count(), 3u);
    CTrnChunk* left = TrnChunkGet(&t->chunks, TrnDims{0, 0});
    CTrnChunk* right = TrnChunkGet(&t->chunks, TrnDims{2, 0});
    ASSERT_TRUE(left->m_neighbors[1]);
    left->m_splitsFromNeighbors = 0x3;
    right->m_splitsFromNeighbors = 0x3;
    TrnReleaseRect(t, TrnSampleRect{1, 0, 2, 1});
    EXPECT_EQ(t->update.m_installList.Count(), 2u);
    EXPECT_EQ(left->m_neighbors[1], nullptr);
    EXPECT_EQ(right->m_neighbors[0], nullptr);
    EXPECT_EQ(left->m_splitsFromNeighbors, 0x1);
    EXPECT_EQ(right->m_splitsFromNeighbors, 0x2);
    EXPECT_EQ(TrnCheckInvariants(t), nullptr);
    TrnFlushTasks(t);
    EXPECT_EQ(t->tasks.m_count, 0u);
    EXPECT_EQ(TrnCheckInvariants(t), nullptr);
}

TEST(TrnCollectModels, TheVisibleBuiltChunksGiveTheirModels) {
    ModuleReset reset;
    // Every chunk of the window shows, as on a map's first frame; a view
    // traced before would hide some.
    MapVisSetAll();
    TerrainGuard g(Terrain(8));
    CTerrain* t = g.terrain;
    TrnUpdate(t, HalfChunkCentre(t, 0, 0), CVector3{}, 1);
    TrnFlushTasks(t);
    // Stand-in handles in place of the built models, taken back before the chunks go.
    CTrnChunkIter it = TrnChunkIterBegin(&t->chunks, t->update.m_window);
    while (CTrnChunk* c = it.Next()) {
        EXPECT_NE(c->m_model, nullptr);
        HandleCloseSafe(c->m_model);
        c->m_model = nullptr;
    }
    CTrnChunk* a = TrnChunkGet(&t->chunks, TrnDims{1, 0});
    CTrnChunk* b = TrnChunkGet(&t->chunks, TrnDims{0, 2});
    ASSERT_TRUE(a && b);
    a->m_model = reinterpret_cast<HHandle>(0x10);
    b->m_model = reinterpret_cast<HHandle>(0x20);
    // The stand-ins go before the terrain does, however the test ends.
    struct StandInsBack {
        CTrnChunk *a, *b;
        ~StandInsBack() { a->m_model = b->m_model = nullptr; }
    } standInsBack{a, b};
    CArray<HHandle> models;
    TrnRender(t, 0, &models);
    ASSERT_EQ(models.Count(), 2u);
    EXPECT_EQ(models[0], reinterpret_cast<HHandle>(0x10));
    EXPECT_EQ(models[1], reinterpret_cast<HHandle>(0x20));
    // With the edge overlay on, each visible chunk's overlay follows its model.
    TrnToggleDebugOverlay(t);
    models.Clear();
    TrnRender(t, 0, &models);
    a->m_model = b->m_model = nullptr;
    auto after = [&](HHandle model) {
        for (unsigned i = 0; i + 1 < models.Count(); ++i)
            if (models[i] == model)
                return models[i + 1];
        return HHandle(nullptr);
    };
    EXPECT_NE(a->m_debugModel, nullptr);
    EXPECT_EQ(after(reinterpret_cast<HHandle>(0x10)), a->m_debugModel);
    EXPECT_EQ(after(reinterpret_cast<HHandle>(0x20)), b->m_debugModel);
    TrnToggleDebugOverlay(t);
    models.Clear();
    TrnRender(t, 0, &models);
    EXPECT_EQ(models.Count(), 0u);
    EXPECT_EQ(a->m_debugModel, nullptr);
    EXPECT_ASSERT(TrnCollectModels(t, 0, nullptr), "models");
}

// Built chunks of a 3 x 1 window, their queues run empty.
void BuildRow(CTerrain* t) {
    t->update.m_generation = 1;
    t->update.m_window = TrnSampleRect{0, 0, 3, 1};
    TrnQueueRect(t, t->update.m_window, 0);
    TrnFlushTasks(t);
    ASSERT_EQ(t->tasks.m_count, 0u);
    t->update.m_generation = 7;
}

// A chunk near the camera: full detail, at texture level 0.
void MakeFullDetail(CTerrain* t, TrnDims coord) {
    CTrnChunk* chunk = TrnChunkGet(&t->chunks, coord);
    chunk->m_flags |= CHUNK_FLAG_FULL_DETAIL;
    chunk->m_level = 0;
}

TEST(TrnRescanWindow, TheClassificationQueuesBuildsOrTexturesAndAlwaysAPredecimate) {
    ModuleReset reset;
    TerrainGuard g(Terrain(8));
    CTerrain* t = g.terrain;
    BuildRow(t);
    // Chunk 0 must be built again, chunk 1 textured again, chunk 2 neither.
    TrnTaskSteps()->classify = [](CTerrain*, CTrnChunk* c, const CVector3&) {
        return c->m_coord.x == 0 ? 1u : c->m_coord.x == 1 ? 2u : 0u;
    };
    t->update.m_flags |= TRN_UPDATE_RESCAN;
    TrnRescanWindow(t, CVector3{});
    EXPECT_FALSE(t->update.m_flags & TRN_UPDATE_RESCAN);
    const CTrnTaskMgr& m = t->tasks;
    EXPECT_EQ(m.m_queue[TASK_BUILD].m_count, 1u);
    EXPECT_EQ(m.m_queue[TASK_PREDECIMATE].m_count, 3u);
    EXPECT_EQ(m.m_queue[TASK_TEXTURE].m_count, 2u);
    EXPECT_EQ(m.m_queue[TASK_DECIMATE].m_count, 1u);
    EXPECT_EQ(m.m_queue[TASK_LIGHT].m_count, 0u);
    EXPECT_EQ(m.m_queue[TASK_TEXTURE].m_headKey, 7u);
    EXPECT_EQ(TrnCheckInvariants(t), nullptr);
    // A second rescan queues no chunk twice.
    TrnRescanWindow(t, CVector3{});
    EXPECT_EQ(m.m_queue[TASK_PREDECIMATE].m_count, 3u);
    EXPECT_EQ(m.m_queue[TASK_TEXTURE].m_count, 2u);
    EXPECT_EQ(TrnCheckInvariants(t), nullptr);
}

TEST(TrnRequeueRect, OptionsChooseLightsRebuildsOfFullDetailOrTextures) {
    struct Case {
        uint32_t options;
        unsigned builds, lights, textures, decimates;
    } cases[] = {
        {0, 0, 0, 3, 0},
        {TRN_QUEUE_RELIGHT, 0, 3, 3, 0},
        {TRN_QUEUE_REFRESH, 1, 0, 3, 1},  // chunk 1 is full detail
        {TRN_QUEUE_REFRESH | TRN_QUEUE_RELIGHT, 1, 3, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ModuleReset reset;
        TerrainGuard g(Terrain(8));
        CTerrain* t = g.terrain;
        BuildRow(t);
        MakeFullDetail(t, TrnDims{1, 0});
        TrnRequeueRectNewKey(t, t->update.m_window, c.options);
        const CTrnTaskMgr& m = t->tasks;
        EXPECT_EQ(m.m_queue[TASK_BUILD].m_count, c.builds);
        EXPECT_EQ(m.m_queue[TASK_LIGHT].m_count, c.lights);
        EXPECT_EQ(m.m_queue[TASK_TEXTURE].m_count, c.textures);
        EXPECT_EQ(m.m_queue[TASK_DECIMATE].m_count, c.decimates);
        EXPECT_EQ(m.m_queue[TASK_TEXTURE].m_headKey, 8u);
        EXPECT_EQ(TrnCheckInvariants(t), nullptr);
        TrnFlushTasks(t);
        EXPECT_EQ(TrnCheckInvariants(t), nullptr);
    }
}

// The texturing setters queue the window again by their option: the
// light's re-light and re-texture, the overlay re-textures and rebuilds the
// full-detail chunk; the display mode and the option run the queued work
// before and after, and an equal value changes nothing.
TEST(TrnTexSetters, QueueTheWindowAgainByTheirOption) {
    struct Case {
        const char* name;
        void (*set)(CTerrain*);
        unsigned builds, lights, textures;
        uint32_t generation;  // 8: one counted; 0: the queued work ran out; 7: untouched
    } cases[] = {
        {"intensity base", [](CTerrain* t) { TrnTexSetIntensityBase(t, 0.4f); }, 0, 3, 3, 8},
        {"intensity scale", [](CTerrain* t) { TrnTexSetIntensityScale(t, 0.4f); }, 0, 3, 3, 8},
        {"sun", [](CTerrain* t) { TrnTexSetSunElevation(t, 0.5f); }, 0, 3, 3, 8},
        {"tint", [](CTerrain* t) { TrnTexSetShadowTint(t, 0x2800); }, 0, 3, 3, 8},
        {"tint bgr", [](CTerrain* t) { TrnTexSetShadowTintBgr(t, 0, 0, 255); }, 0, 3, 3, 8},
        {"overlay", [](CTerrain* t) { TrnSetOverlayTexture(t, nullptr); }, 1, 0, 3, 8},
        {"display mode", [](CTerrain* t) { TrnSetDisplayMode(t, 3); }, 0, 0, 0, 0},
        {"same display mode", [](CTerrain* t) { TrnSetDisplayMode(t, 0); }, 0, 0, 0, 7},
        {"option", [](CTerrain* t) { TrnTexSetOption(t, 1); }, 0, 0, 0, 0},
        {"same option", [](CTerrain* t) { TrnTexSetOption(t, 0); }, 0, 0, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleReset reset;
        TerrainGuard g(Terrain(8));
        CTerrain* t = g.terrain;
        BuildRow(t);
        MakeFullDetail(t, TrnDims{1, 0});
        c.set(t);
        const CTrnTaskMgr& m = t->tasks;
        EXPECT_EQ(m.m_queue[TASK_BUILD].m_count, c.builds);
        EXPECT_EQ(m.m_queue[TASK_LIGHT].m_count, c.lights);
        EXPECT_EQ(m.m_queue[TASK_TEXTURE].m_count, c.textures);
        EXPECT_EQ(t->update.m_generation, c.generation);
        EXPECT_EQ(TrnCheckInvariants(t), nullptr);
    }
    // The tint: B, G, R = (0, 0, 255) scaled to 0.15 is red 38, 0x2800.
    TerrainGuard g(Terrain(2));
    TrnTexSetShadowTintBgr(g.terrain, 0, 0, 255);
    EXPECT_EQ(g.terrain->tex.m_shadowTint, 0x28002800u);
}

TEST(TrnLinkNeighbors, BuiltNeighboursLinkBothWaysAndPassPendingSplits) {
    ModuleReset reset;
    TerrainGuard g(Terrain(4));
    CTerrain* t = g.terrain;
    CTrnChunk* c[4][4] = {};
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 3; ++x) {
            c[y][x] = TrnChunkGetOrCreate(&t->chunks, TrnDims{x, y});
            TrnChunkSetCoord(c[y][x], TrnDims{x, y}, t->mapRect);
            c[y][x]->m_flags |= CHUNK_FLAG_BUILT;
        }
    c[1][2]->m_flags &= ~CHUNK_FLAG_BUILT;  // the right neighbour is not built
    CTrnChunk* p = c[1][1];
    CTrnSplitNode toLeft, fromLeft, toUp, fromDown;
    p->m_pendingSplits[0].InsertTail(&toLeft);        // p's left list: left gets bit 1
    c[1][0]->m_pendingSplits[1].InsertTail(&fromLeft);  // left's right list: p gets bit 0
    p->m_pendingSplits[2].InsertTail(&toUp);          // p's upper list: upper gets bit 3
    c[2][1]->m_pendingSplits[2].InsertTail(&fromDown);  // lower's upper list: p gets bit 3
    p->m_neighbors[1] = c[1][2];
    TrnLinkNeighbors(t, t->chunkDims, TrnDims{1, 1});
    EXPECT_EQ(p->m_neighbors[0], c[1][0]);
    EXPECT_EQ(c[1][0]->m_neighbors[1], p);
    EXPECT_EQ(p->m_neighbors[1], nullptr);
    EXPECT_EQ(p->m_neighbors[2], c[0][1]);
    EXPECT_EQ(c[0][1]->m_neighbors[3], p);
    EXPECT_EQ(p->m_neighbors[3], c[2][1]);
    EXPECT_EQ(c[2][1]->m_neighbors[2], p);
    EXPECT_EQ(c[1][0]->m_splitsFromNeighbors, 0x2);
    EXPECT_EQ(c[0][1]->m_splitsFromNeighbors, 0x8);
    EXPECT_EQ(c[2][1]->m_splitsFromNeighbors, 0);
    EXPECT_EQ(p->m_splitsFromNeighbors, 0x1 | 0x8);
    // A corner chunk's outside directions stay empty.
    TrnLinkNeighbors(t, t->chunkDims, TrnDims{0, 0});
    EXPECT_EQ(c[0][0]->m_neighbors[0], nullptr);
    EXPECT_EQ(c[0][0]->m_neighbors[2], nullptr);
    EXPECT_EQ(c[0][0]->m_neighbors[1], c[0][1]);
    toLeft.m_link.Unlink();
    fromLeft.m_link.Unlink();
    toUp.m_link.Unlink();
    fromDown.m_link.Unlink();
}

// Random camera paths with the default steps: after every frame the queues,
// flags and lists agree; once the camera stops, the queues empty and every
// chunk of the window is built and installed.
TEST(TrnUpdateModel, RandomCameraPathsKeepTheQueuesAndFlagsConsistent) {
    ModuleReset reset;
    std::mt19937 rng(20261215);
    unsigned installs = 0;
    static unsigned* s_installs;
    s_installs = &installs;
    static void (*s_install)(CTerrain*, CTrnChunk*);
    s_install = TrnTaskSteps()->install;
    TrnTaskSteps()->install = [](CTerrain* t, CTrnChunk* c) {
        ++*s_installs;
        s_install(t, c);
    };
    // The light maps and blends, the bulk of the texturing work, run in the
    // first hundred frames of the first walk only: their steps meet the
    // queues there some thousands of times (more frames only repeat them),
    // and the rest stays quick.
    static int (*s_texture)(CTerrain*, ITerrain::TextureTask*, CTrnChunk*, int*);
    static bool s_blend;
    s_texture = TrnTaskSteps()->texture;
    TrnTaskSteps()->texture = [](CTerrain* t, ITerrain::TextureTask* task, CTrnChunk* c, int* units) {
        if (!s_blend && task->phase >= 2) {
            task->phase = 5;
            return 1;
        }
        return s_texture(t, task, c, units);
    };
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        TerrainGuard g(Terrain(24 + run * 4));
        CTerrain* t = g.terrain;
        const float side = float(t->chunkDims.x) * 3072;
        CVector3 p{side / 2, side / 2, 0};
        for (int frame = 0; frame < 300; ++frame) {
            s_blend = run == 0 && frame < 100;
            switch (rng() % 10) {
                case 0:  // teleport, sometimes off the map
                    p = CVector3{float(int(rng() % 60000) - 5000), float(int(rng() % 60000) - 5000), 0};
                    break;
                case 1:
                    TrnSetViewScale(0.5f + float(rng() % 4) * 0.5f);
                    break;
                case 2:
                    TrnRunBudget(t, rng() % 2);
                    break;
                case 3:
                    TrnSetViewRadius(t, float(rng() % 40000));
                    break;
                default:  // a slow walk
                    p.x += float(int(rng() % 1201) - 600);
                    p.y += float(int(rng() % 1201) - 600);
                    break;
            }
            TrnUpdate(t, p, CVector3{}, rng() % 5 != 0);
            const char* broken = TrnCheckInvariants(t);
            ASSERT_EQ(broken, nullptr) << "frame " << frame;
        }
        s_blend = false;
        for (int frame = 0; frame < 200 && t->tasks.m_count; ++frame) {
            TrnUpdate(t, p, CVector3{}, 1);
            ASSERT_EQ(TrnCheckInvariants(t), nullptr);
        }
        EXPECT_EQ(t->tasks.m_count, 0u);
        EXPECT_EQ(t->update.m_installList.Count(), 0u);
        const TrnSampleRect& w = t->update.m_window;
        for (uint32_t y = w.y0; y < w.y1; ++y)
            for (uint32_t x = w.x0; x < w.x1; ++x) {
                const CTrnChunk* chunk = TrnChunkGet(&t->chunks, TrnDims{x, y});
                ASSERT_TRUE(chunk && chunk->FlagTest(CHUNK_FLAG_BUILT)) << x << "," << y;
                EXPECT_EQ(chunk->m_flags & (CHUNK_FLAG_AWAITING_INSTALL | CHUNK_FLAG_TEXTURING), 0u);
            }
    }
    EXPECT_GT(installs, 0u);
}

}  // namespace
