/*
 * Tests the task queues alone and then the budgeted run on a small terrain. The TrnTaskMgr tests
 * use a bare manager and check which key and kind it makes active. Most TrnRunTasks tests put
 * FakeSteps into the global step table, so that a log of short strings shows what ran and in which
 * order. FakeSteps must outlive the runs it watches, because its destructor puts the default steps
 * back.
 */
#include "engine/map/terrain/trntask.h"

#include <string>
#include <vector>

#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntest.h"
#include "engine/map/terrain/trnupdate.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

// Fake steps that record what ran; the decimate step spends what the test
// asks and reports the units it was given.
struct FakeSteps {
    // Static because the step table holds plain function pointers: the lambdas cannot capture an
    // object.
    static inline std::vector<std::string> s_log;
    static inline int s_decimateCost = 0;
    static inline int s_decimateUnitsSeen = 0;

    static std::string Coord(const CTrnChunk* c) {
        return std::to_string(c->m_coord.x) + "," + std::to_string(c->m_coord.y);
    }
    FakeSteps() {
        s_log.clear();
        s_decimateCost = 0;
        // -1 marks that the decimate step has not been called yet.
        s_decimateUnitsSeen = -1;
        // Only four steps are replaced; texturing and the remaining entries keep their defaults.
        CTrnTaskSteps* steps = TrnTaskSteps();
        steps->predecimate = [](CTerrain*, CTrnChunk* c, const CVector3&) { s_log.push_back("P" + Coord(c)); };
        steps->decimate = [](CTerrain*, ITerrain::DecimateTask* task, int* units) {
            // Noted before the cost check, so an attempt that does not fit is seen too.
            s_decimateUnitsSeen = *units;
            if (*units < s_decimateCost)
                return 0;
            *units -= s_decimateCost;
            s_log.push_back("D");
            // Jumps straight to the finished phase, so DecimateStep pops the task after a single
            // call.
            task->phase = 3;
            return 1;
        };
        steps->relight = [](CTerrain*, const TrnSampleRect& r) {
            // Turns the first sample back into a chunk coordinate: sample 32 is chunk 1.
            s_log.push_back("L" + std::to_string(r.x0 / 32) + "," + std::to_string(r.y0 / 32));
        };
        steps->install = [](CTerrain*, CTrnChunk* c) { s_log.push_back("I" + Coord(c)); };
    }
    ~FakeSteps() { TrnTaskStepsReset(); }
};

// A terrain of 4 x 4 chunks.
CTerrain* SmallTerrain() {
    // Four chunks of 3072 map units on each side.
    return TrnCreate(CRect{0, 0, 4 * 3072, 4 * 3072}, 0);
}

TEST(TrnTaskMgr, SelectionTakesTheLowestKeyAndTheLowerKindOnATie) {
    struct Task {
        uint32_t kind, key;
    };
    // The expected key and kind follow the task list; the last case shows that 0xFFFFFFFE is still
    // an ordinary key.
    struct Case {
        const char* name;
        std::vector<Task> tasks;
        uint32_t key, kind;
    } cases[] = {
        {"equal keys", {{TASK_LIGHT, 4}, {TASK_PREDECIMATE, 4}, {TASK_TEXTURE, 4}}, 4, TASK_PREDECIMATE},
        {"texture 7 before build 8", {{TASK_BUILD, 8}, {TASK_TEXTURE, 7}}, 7, TASK_TEXTURE},
        {"decimate alone", {{TASK_DECIMATE, 2}}, 2, TASK_DECIMATE},
        {"nothing queued", {}, 0, TASK_NONE},
        {"the top key loses", {{TASK_BUILD, 0xFFFFFFFF}, {TASK_LIGHT, 0xFFFFFFFE}}, 0xFFFFFFFE, TASK_LIGHT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrnTaskMgr mgr;
        TrnTaskMgrInit(&mgr);
        for (const Task& t : c.tasks) {
            if (t.kind == TASK_DECIMATE)
                TrnTaskAddDecimate(&mgr, t.kind, t.key);
            else
                TrnTaskAdd(&mgr, t.kind, t.key, TrnDims{1, 2});
        }
        // This call makes the choice, as the manager stays at TASK_NONE while tasks are added;
        // m_activeTask is therefore checked after it.
        EXPECT_EQ(TrnTaskCurrentKey(&mgr), c.key);
        EXPECT_EQ(mgr.m_activeTask, c.kind);
        TrnTaskMgrDestroy(&mgr);
        EXPECT_EQ(mgr.m_count, 0u);
    }

    CTrnTaskMgr mgr;
    TrnTaskMgrInit(&mgr);
    // 0xFFFFFFFF is the scheduler's mark for no key, so a lone task with it cannot be chosen and
    // the selection asserts.
    TrnTaskAdd(&mgr, TASK_BUILD, 0xFFFFFFFF, TrnDims{0, 0});
    EXPECT_ASSERT(TrnTaskCurrentKey(&mgr), "bestTask != TASK_NONE");
    // Both wrong calls assert before a record is queued, so destroying the manager frees only the
    // build task.
    EXPECT_ASSERT(TrnTaskAdd(&mgr, TASK_DECIMATE, 1, TrnDims{0, 0}), "No valid case for switch variable 'taskType'");
    EXPECT_ASSERT(TrnTaskAddDecimate(&mgr, TASK_LIGHT, 1), "taskType == TASK_DECIMATE");
    TrnTaskMgrDestroy(&mgr);
}

TEST(TrnTaskMgr, AKeysKindsDrainInOrderBeforeTheNextKey) {
    CTrnTaskMgr mgr;
    TrnTaskMgrInit(&mgr);
    TrnTaskAdd(&mgr, TASK_BUILD, 5, TrnDims{0, 0});
    TrnTaskAdd(&mgr, TASK_BUILD, 6, TrnDims{1, 0});
    TrnTaskAdd(&mgr, TASK_PREDECIMATE, 5, TrnDims{0, 0});
    TrnTaskAddDecimate(&mgr, TASK_DECIMATE, 5);
    TrnTaskAdd(&mgr, TASK_TEXTURE, 5, TrnDims{0, 0});
    EXPECT_EQ(mgr.m_queue[TASK_BUILD].m_headKey, 5u);
    EXPECT_EQ(mgr.m_count, 5u);

    std::vector<std::pair<uint32_t, uint32_t>> order;
    // The key is read first because that call makes the selection. Key 0 alone would not prove the
    // queues empty, so the kind is tested as well.
    while (TrnTaskCurrentKey(&mgr) || mgr.m_activeTask != TASK_NONE) {
        order.push_back({mgr.m_activeKey, mgr.m_activeTask});
        // Popping build 5 leaves build 6 at the head, so the active kind moves to predecimate;
        // light is empty and skipped, and build 6 comes only after texture 5.
        TrnTaskPop(&mgr, mgr.m_activeTask);
    }
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {5, TASK_BUILD}, {5, TASK_PREDECIMATE}, {5, TASK_DECIMATE}, {5, TASK_TEXTURE}, {6, TASK_BUILD}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(mgr.m_activeKey, 0u);
    EXPECT_EQ(mgr.m_activeTask, TASK_NONE);
    EXPECT_EQ(mgr.m_count, 0u);
    EXPECT_EQ(mgr.m_queue[TASK_BUILD].m_headKey, 0u);
    TrnTaskMgrDestroy(&mgr);
}

TEST(TrnTaskMgr, RemovingAChunksTasksAdvancesWhenTheActiveKindRunsOut) {
    CTrnTaskMgr mgr;
    TrnTaskMgrInit(&mgr);
    TrnTaskAdd(&mgr, TASK_LIGHT, 3, TrnDims{2, 2});
    TrnTaskAdd(&mgr, TASK_LIGHT, 3, TrnDims{1, 1});
    TrnTaskAdd(&mgr, TASK_LIGHT, 4, TrnDims{2, 2});
    TrnTaskAdd(&mgr, TASK_TEXTURE, 3, TrnDims{1, 1});
    EXPECT_EQ(TrnTaskCurrentKey(&mgr), 3u);
    EXPECT_EQ(mgr.m_activeTask, TASK_LIGHT);

    // Removes both tasks of the chunk, the head with key 3 and the one with key 4 behind it, and
    // leaves (1, 1) as the new head.
    TrnTaskRemoveChunk(&mgr, TASK_LIGHT, TrnDims{2, 2});
    EXPECT_EQ(mgr.m_queue[TASK_LIGHT].m_count, 1u);
    EXPECT_EQ(mgr.m_queue[TASK_LIGHT].m_headKey, 3u);
    EXPECT_EQ(mgr.m_activeTask, TASK_LIGHT);  // (1, 1) of key 3 is still to run

    // The light queue is now empty, so the scheduler moves on to the texture task with the same
    // key.
    TrnTaskRemoveChunk(&mgr, TASK_LIGHT, TrnDims{1, 1});
    EXPECT_EQ(mgr.m_activeTask, TASK_TEXTURE);
    EXPECT_EQ(mgr.m_activeKey, 3u);
    EXPECT_EQ(mgr.m_count, 1u);
    TrnTaskMgrDestroy(&mgr);
}

// A budget of 1 gives 1000 units; a fake decimate task of a lower key takes
// what the case says, and the step of the next key must fit what is left.
TEST(TrnRunTasks, AStepThatDoesNotFitDoesNothingAndEndsTheRun) {
    // The costs sit on either side of each limit: 1000 - 956 = 44 is one short of predecimate's
    // 45, and 1000 - 955 is just enough.
    struct Case {
        const char* name;
        uint32_t kind;
        int decimateCost;
        bool runs;
    } cases[] = {
        {"light with 999", TASK_LIGHT, 1, false},
        {"light with 1000", TASK_LIGHT, 0, true},
        {"predecimate with 44", TASK_PREDECIMATE, 956, false},
        {"predecimate with 45", TASK_PREDECIMATE, 955, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSteps fake;
        TerrainGuard g(SmallTerrain());
        CTerrain* t = g.terrain;
        // The chunk is made by hand and only flagged as built; without the flag the step would pop
        // the task and never call the fake.
        CTrnChunk* chunk = TrnChunkGetOrCreate(&t->chunks, TrnDims{1, 1});
        TrnChunkSetCoord(chunk, TrnDims{1, 1}, t->mapRect);
        chunk->m_flags |= CHUNK_FLAG_BUILT;
        FakeSteps::s_decimateCost = c.decimateCost;
        TrnTaskAddDecimate(&t->tasks, TASK_DECIMATE, 1);
        TrnTaskAdd(&t->tasks, c.kind, 2, TrnDims{1, 1});
        TrnRunTasks(t, 1);
        EXPECT_EQ(FakeSteps::s_decimateUnitsSeen, 1000);
        // A step that did not fit must leave its task queued, and the log then holds the decimate
        // entry alone.
        EXPECT_EQ(t->tasks.m_count, c.runs ? 0u : 1u);
        EXPECT_EQ(FakeSteps::s_log.size(), c.runs ? 2u : 1u);
        // The chunk has no real mesh or texture, so the flag is taken back before the guard goes
        // out of scope.
        chunk->m_flags &= ~CHUNK_FLAG_BUILT;
    }
}

TEST(TrnRunTasks, TheLastTaskResetsTheGenerationAndTheLastKey) {
    FakeSteps fake;
    TerrainGuard g(SmallTerrain());
    CTerrain* t = g.terrain;
    // Set to a value other than 0, so that the reset can be seen.
    t->update.m_generation = 9;
    TrnTaskAddDecimate(&t->tasks, TASK_DECIMATE, 9);
    // After the only task is popped there are units left, and one more turn runs with empty
    // queues; the reset must hold after that turn too.
    TrnRunTasks(t, 3);
    EXPECT_EQ(t->tasks.m_count, 0u);
    EXPECT_EQ(t->tasks.m_activeKey, 0u);
    EXPECT_EQ(t->tasks.m_activeTask, TASK_NONE);
    EXPECT_EQ(t->update.m_generation, 0u);
    EXPECT_EQ(t->update.m_lastKey, 0xFFFFFFFFu);
}

TEST(TrnRunTasks, APausedTerrainRunsNothing) {
    FakeSteps fake;
    TerrainGuard g(SmallTerrain());
    CTerrain* t = g.terrain;
    TrnTaskAddDecimate(&t->tasks, TASK_DECIMATE, 1);
    TrnEnableUpdates(t, 0);
    // A large budget makes no difference, since the pause is checked before the budget is used.
    TrnRunTasks(t, 5000);
    TrnFlushTasks(t);
    EXPECT_EQ(t->tasks.m_count, 1u);
    EXPECT_TRUE(FakeSteps::s_log.empty());
    TrnEnableUpdates(t, 1);
    TrnFlushTasks(t);
    EXPECT_EQ(t->tasks.m_count, 0u);
    // The flush passes a budget of 5000, and the free fake step sees all 5000 x 1000 units.
    EXPECT_EQ(FakeSteps::s_decimateUnitsSeen, 5000000);
}

TEST(TrnRunTasks, TheMovementBudgetDecidesUntilALevelIsSetAndDecays) {
    struct Case {
        uint32_t movement;
        int units;
        uint32_t after;
    } cases[] = {{3, 3000, 3}, {10, 10000, 9}, {5000, 5000000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movement);
        FakeSteps fake;
        TerrainGuard g(SmallTerrain());
        CTerrain* t = g.terrain;
        t->update.m_movementBudget = c.movement;
        TrnTaskAddDecimate(&t->tasks, TASK_DECIMATE, 1);
        TrnRunTasks(t, 0);
        EXPECT_EQ(FakeSteps::s_decimateUnitsSeen, c.units);
        EXPECT_EQ(t->update.m_movementBudget, c.after);
    }
    // Once a level is chosen, the larger of the two counts.
    FakeSteps fake;
    TerrainGuard g(SmallTerrain());
    // The 3000000 units expected below correspond to a level of 3000, which beats the movement
    // budget of 10.
    TrnRunBudget(g.terrain, 0);
    g.terrain->update.m_movementBudget = 10;
    TrnTaskAddDecimate(&g.terrain->tasks, TASK_DECIMATE, 1);
    TrnRunTasks(g.terrain, 0);
    EXPECT_EQ(FakeSteps::s_decimateUnitsSeen, 3000000);
}

// Chunks of one batch are installed together when the next key starts.
TEST(TrnRunTasks, ABatchInstallsWhenTheKeyChanges) {
    FakeSteps fake;
    TerrainGuard g(SmallTerrain());
    CTerrain* t = g.terrain;
    // The generation becomes the key of what is queued next, so the two rectangles form two
    // batches.
    t->update.m_generation = 1;
    TrnQueueRect(t, TrnSampleRect{0, 0, 2, 1}, 0);
    t->update.m_generation = 2;
    TrnQueueRect(t, TrnSampleRect{3, 3, 4, 4}, 0);
    ASSERT_EQ(TrnCheckInvariants(t), nullptr);
    TrnRunTasks(t, 5000);
    ASSERT_EQ(TrnCheckInvariants(t), nullptr);
    // The last batch goes in when the queues run empty.
    const std::vector<std::string> expected = {"P0,0", "P1,0", "D", "I0,0", "I1,0", "P3,3", "D", "I3,3"};
    // Each batch has one decimate step for its chunks together. Both installs of the first batch
    // come before P3,3, because the key change is handled before the next step runs.
    EXPECT_EQ(FakeSteps::s_log, expected);
    EXPECT_EQ(t->update.m_installList.Count(), 0u);
    EXPECT_EQ(t->update.m_lastKey, 0xFFFFFFFFu);

    // A step that runs out of units leaves the built batch waiting: 2000
    // units build (120 + 970) and predecimate (45) but do not light (1000).
    t->update.m_generation = 3;
    TrnQueueRect(t, TrnSampleRect{2, 0, 3, 1}, TRN_QUEUE_RELIGHT);
    FakeSteps::s_log.clear();
    // The units left are 2000 - 120 - 970 - 45 = 865, too few for lighting, so key 3 stays active
    // and no install happens.
    TrnRunTasks(t, 2);
    EXPECT_EQ(FakeSteps::s_log, std::vector<std::string>({"P2,0", "D"}));
    EXPECT_EQ(t->update.m_installList.Count(), 1u);
    EXPECT_TRUE(TrnChunkGet(&t->chunks, TrnDims{2, 0})->FlagTest(CHUNK_FLAG_AWAITING_INSTALL));
    EXPECT_EQ(TrnCheckInvariants(t), nullptr);
}

TEST(TrnRunTasks, RunUntilTriangulatedRunsAPausedTerrainAndKeepsItPaused) {
    // No FakeSteps here: the default steps must really triangulate the chunk and clear its flag.
    TerrainGuard g(SmallTerrain());
    CTerrain* t = g.terrain;
    t->update.m_generation = 1;
    TrnQueueRect(t, TrnSampleRect{0, 0, 2, 2}, 0);
    TrnEnableUpdates(t, 0);
    CTrnChunk* chunk = TrnChunkGet(&t->chunks, TrnDims{1, 1});
    EXPECT_TRUE(chunk->FlagTest(CHUNK_FLAG_RESTITCH));
    // Lifts the pause for its own runs only, so the bit must be set again afterwards.
    TrnRunUntilTriangulated(t, chunk, 1);
    EXPECT_FALSE(chunk->FlagTest(CHUNK_FLAG_RESTITCH));
    EXPECT_TRUE(chunk->FlagTest(CHUNK_FLAG_BUILT));
    EXPECT_TRUE(t->update.m_flags & TRN_UPDATE_PAUSED);
    EXPECT_EQ(TrnCheckInvariants(t), nullptr);
}

}  // namespace
