/*
 * Schedules the terrain's work and runs it in small steps under a unit budget. Tasks are appended
 * to one queue per kind, and the manager's active key and active kind say which queue's head runs
 * next. TrnRunTasks turns a budget into units and calls RunStep until a step does no work or the
 * units are gone; a finished step pops its task, and the pop moves the active kind on. A change of
 * the active key is the signal to install the chunks that wait on the update state's install list.
 * TrnTaskMgrInit must run before a task is added, since it sets up the pools the records come
 * from.
 */
#include "engine/map/terrain/trntask.h"

#include <new>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnbuild.h"
#include "engine/map/terrain/trnlod.h"
#include "engine/map/terrain/trnmodel.h"
#include "engine/map/terrain/trnstitch.h"
#include "engine/map/terrain/trnintensity.h"
#include "engine/map/terrain/trnblend.h"
#include "engine/map/terrain/trnlight.h"
#include "engine/map/terrain/trnupdate.h"

namespace trntask {

// Indexed by task kind, like s_recordBytes below, so both must keep the order of the TASK_
// constants.
const char* const s_poolTags[TASKS] = {
    "ITerrain::BuildTask",     "ITerrain::PredecimateTask", "ITerrain::DecimateTask",
    "ITerrain::LightTask",     "ITerrain::TextureTask",
};
// TrnTaskAdd constructs the record in a block of this size, so an entry in the wrong place could
// give a block too small for its record.
const size_t s_recordBytes[TASKS] = {
    sizeof(ITerrain::BuildTask), sizeof(ITerrain::PredecimateTask), sizeof(ITerrain::DecimateTask),
    sizeof(ITerrain::LightTask), sizeof(ITerrain::TextureTask),
};

// ---------------------------------------------------------------- default steps

// Phases 1 and 2 decode the chunk's shadows and build its light map, 3 and
// 4 blend a reduced chunk's tiles; phase 5 (the finish) lights the tile
// atlas (full detail) or the blend with the light map.
int DefaultTexture(CTerrain* terrain, ITerrain::TextureTask* task, CTrnChunk* chunk, int* units) {
    CTrnTexMgr& tex = terrain->tex;
    switch (task->phase) {
        case 1:
            return TrnShadowStep(&tex, terrain, task, units);
        case 2:
            // Without a light buffer there is nothing to light: the phase moves on without
            // spending units, to the finish for full detail and to the blend otherwise. The step
            // counter restarts for the phase that follows.
            if (tex.m_lightBuffer)
                return TrnLightStep(&tex, terrain, task, units);
            task->phase = chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL) ? 5 : 3;
            task->step = 0;
            return 1;
        case 3:
            return TrnBlendLowRes(&tex, terrain, task, units);
        case 4:
            return TrnBlendLowResMips(&tex, terrain, task, units);
        default:
            task->phase = 5;
            return 1;
    }
}

int DefaultTextureFinish(CTerrain* terrain, CTrnChunk* chunk, int* units) {
    return chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL) ? TrnTexFinishFullDetail(&terrain->tex, terrain, chunk, units)
                                                   : TrnTexFinishLowRes(&terrain->tex, terrain, chunk, units);
}

// The work images belong to the terrain's texture manager and not to a chunk, so the chunk
// argument is not needed.
void DefaultTextureCancel(CTerrain* terrain, CTrnChunk*) {
    TrnTexFreeWorkImages(&terrain->tex);
}

// Filled by position: the entries must follow the member order of CTrnTaskSteps.
const CTrnTaskSteps s_defaultSteps = {
    TrnChunkPredecimate,  TrnDecimateStep,      TrnRelight,           DefaultTexture,
    DefaultTextureFinish, DefaultTextureCancel, TrnChunkInstall,       TrnChunkClassify,
    TrnChunkTriangulate,  TrnChunkRequestResend, TrnChunkSendSplits,  TrnChunkBuildIndexList,
};
// The table the steps really call through; TrnTaskSteps hands it out for changing, while
// s_defaultSteps stays as the source for a reset.
CTrnTaskSteps s_steps = s_defaultSteps;

// ---------------------------------------------------------------- queues

void FreeTask(CTrnTaskMgr* mgr, uint32_t kind, ITerrain::Task* task) {
    CTrnTaskQueue& queue = mgr->m_queue[kind];
    // The link lives inside the record, so unlinking has to come before the destructor and the
    // free.
    queue.m_list.Unlink(task);
    task->~Task();
    mgr->m_pools[kind].Free(task);
    --queue.m_count;
    --mgr->m_count;
    ITerrain::Task* head = queue.Head();
    // 0 is also a possible key, which is why readers of m_headKey test Head() first.
    queue.m_headKey = head ? head->key : 0;
}

// Queues are first in, first out and not sorted by key: a task of key 4 appended behind one of key
// 5 leaves m_headKey at 5 and waits its turn. The active kind is not changed either, so new work
// is noticed at the next Select or when Advance reaches its queue.
void Append(CTrnTaskMgr* mgr, uint32_t kind, ITerrain::Task* task) {
    CTrnTaskQueue& queue = mgr->m_queue[kind];
    if (!queue.Head())
        queue.m_headKey = task->key;
    queue.m_list.InsertTail(task);
    ++queue.m_count;
    ++mgr->m_count;
}

// Chooses the lowest head key over all the queues. The strict comparison leaves a tie with the
// lower kind, and an empty manager goes back to key 0 and TASK_NONE.
void Select(CTrnTaskMgr* mgr) {
    // Starting from TRN_KEY_NONE means a task with that very key can never be chosen; if only such
    // tasks are queued, the assertion below fires.
    uint32_t best = TASK_NONE, bestKey = TRN_KEY_NONE;
    for (uint32_t kind = 0; kind < TASKS; ++kind) {
        const CTrnTaskQueue& queue = mgr->m_queue[kind];
        if (queue.Head() && queue.m_headKey < bestKey) {
            best = kind;
            bestKey = queue.m_headKey;
        }
    }
    if (!mgr->m_count) {
        mgr->m_activeKey = 0;
        mgr->m_activeTask = TASK_NONE;
        return;
    }
    ASSERT_TEXT(best != TASK_NONE, "bestTask != TASK_NONE");
    mgr->m_activeKey = bestKey;
    mgr->m_activeTask = best;
}

// Looks for the active key in the later kinds only, and starts over with Select when none has it.
// With build at key 6 and decimate at key 5, leaving predecimate at key 5 goes to decimate first;
// build follows once key 5 is drained.
void Advance(CTrnTaskMgr* mgr) {
    ASSERT_TEXT(mgr->m_activeTask < TASKS, "m_activeTask < TASKS");
    uint32_t kind = mgr->m_activeTask + 1;
    for (; kind < TASKS; ++kind) {
        const CTrnTaskQueue& queue = mgr->m_queue[kind];
        if (queue.Head() && queue.m_headKey == mgr->m_activeKey)
            break;
    }
    // When the loop finds nothing, kind is TASKS, which equals TASK_NONE, so the state is valid
    // before Select replaces it.
    mgr->m_activeTask = kind;
    ASSERT_TEXT(mgr->m_activeTask <= TASK_NONE, "m_activeTask <= TASK_NONE");
    if (kind < TASKS)
        return;
    Select(mgr);
}

// Whether the active kind has run out of tasks of the active key.
bool ActiveKindDone(const CTrnTaskMgr* mgr, uint32_t kind) {
    const CTrnTaskQueue& queue = mgr->m_queue[kind];
    return !queue.Head() || queue.m_headKey != mgr->m_activeKey;
}

// The cast is unchecked, so T must be the record type of kind. The task stays at the head while it
// runs, which lets its phase carry over from one run to the next.
template <class T>
T* HeadTask(CTrnTaskMgr* mgr, uint32_t kind) {
    ITerrain::Task* task = mgr->m_queue[kind].Head();
    ASSERT(task);
    return static_cast<T*>(task);
}

// The live chunk a task names, or null when it is gone.
CTrnChunk* TaskChunk(CTerrain* terrain, const TrnDims& coord) {
    return TrnChunkGet(&terrain->chunks, coord);
}

// A null chunk counts as not built, so a task whose chunk is gone skips its work and is simply
// popped.
bool IsBuilt(const CTrnChunk* chunk) {
    return chunk && chunk->FlagTest(CHUNK_FLAG_BUILT);
}

// ---------------------------------------------------------------- steps

int BuildStep(CTerrain* terrain, int* units) {
    auto* task = HeadTask<ITerrain::BuildTask>(&terrain->tasks, TASK_BUILD);
    switch (task->phase) {
        case 0:
            return TrnBuildChunkPhase0(terrain, task, units);
        case 1:
            return TrnBuildChunkPhase1(terrain, task, units);
        default:
            ErrAssert("No valid case for switch variable 'task->phase'", __FILE__, __LINE__);
    }
}

int PredecimateStep(CTerrain* terrain, int* units) {
    CTrnTaskMgr* mgr = &terrain->tasks;
    auto* task = HeadTask<ITerrain::PredecimateTask>(mgr, TASK_PREDECIMATE);
    // The units are spent before the chunk is looked up, so a task for a chunk that is gone costs
    // 45 as well.
    if (!TrnSpendUnits(units, 45))
        return 0;
    CTrnChunk* chunk = TaskChunk(terrain, task->coord);
    if (IsBuilt(chunk)) {
        // Cleared before the call, so the step sees a chunk that is no longer queued.
        chunk->m_flags &= ~CHUNK_FLAG_PREDECIMATE_QUEUED;
        s_steps.predecimate(terrain, chunk, terrain->update.m_camera);
    }
    TrnTaskPop(mgr, TASK_PREDECIMATE);
    return 1;
}

// Phase 3 exists only between the step that finishes the work and the pop below. A step that
// returns 0 leaves the task at the head, to be tried again in a later run.
int DecimateStep(CTerrain* terrain, int* units) {
    CTrnTaskMgr* mgr = &terrain->tasks;
    auto* task = HeadTask<ITerrain::DecimateTask>(mgr, TASK_DECIMATE);
    if (task->phase > 2)
        ErrAssert("No valid case for switch variable 'phase'", __FILE__, __LINE__);
    if (!s_steps.decimate(terrain, task, units))
        return 0;
    if (task->phase == 3)
        TrnTaskPop(mgr, TASK_DECIMATE);
    return 1;
}

int LightStep(CTerrain* terrain, int* units) {
    CTrnTaskMgr* mgr = &terrain->tasks;
    auto* task = HeadTask<ITerrain::LightTask>(mgr, TASK_LIGHT);
    // The cost is the whole of a budget of 1, so at that budget lighting runs only if nothing was
    // spent before it.
    if (!TrnSpendUnits(units, 1000))
        return 0;
    CTrnChunk* chunk = TaskChunk(terrain, task->coord);
    if (IsBuilt(chunk)) {
        chunk->m_flags &= ~CHUNK_FLAG_LIGHT_QUEUED;
        chunk->m_flags |= CHUNK_FLAG_LIGHTING;
        const uint32_t x = task->coord.x * CHUNK_SIZE, y = task->coord.y * CHUNK_SIZE;
        // The + 1 takes in the far border samples, as 32 cells have 33 lattice points a side:
        // chunk (1, 2) gives 32, 64 to 65, 97.
        s_steps.relight(terrain, TrnSampleRect{x, y, x + CHUNK_SIZE + 1, y + CHUNK_SIZE + 1});
        chunk->m_flags &= ~CHUNK_FLAG_LIGHTING;
    }
    TrnTaskPop(mgr, TASK_LIGHT);
    return 1;
}

// Phase 0 starts the work or drops the task, phases 1 to 4 belong to the step table, and phase 5
// finishes. After phase 0 the chunk must stay alive, so a chunk that leaves needs its texture task
// removed first.
int TextureStep(CTerrain* terrain, int* units) {
    CTrnTaskMgr* mgr = &terrain->tasks;
    auto* task = HeadTask<ITerrain::TextureTask>(mgr, TASK_TEXTURE);
    CTrnChunk* chunk = TaskChunk(terrain, task->coord);
    switch (task->phase) {
        case 0:
            if (IsBuilt(chunk)) {
                // Records the level at which texturing started, apart from m_level.
                chunk->m_texLevel = chunk->m_level;
                chunk->m_flags &= ~CHUNK_FLAG_TEXTURE_QUEUED;
                chunk->m_flags |= CHUNK_FLAG_TEXTURING;
                TrnTexComputeCornerOrder(&terrain->tex, terrain, task->coord);
                task->phase = 1;
            } else {
                TrnTaskPop(mgr, TASK_TEXTURE);
            }
            return 1;
        case 1:
        case 2:
        case 3:
        case 4:
            ASSERT(chunk);
            return s_steps.texture(terrain, task, chunk, units);
        case 5:
            ASSERT(chunk);
            if (!s_steps.textureFinish(terrain, chunk, units))
                return 0;
            // The chunk must be awaiting install before this step ends: popping the batch's last
            // task changes the active key, and the loop then installs what is waiting.
            TrnChunkAwaitInstall(terrain, chunk);
            chunk->m_flags &= ~CHUNK_FLAG_TEXTURING;
            TrnTaskPop(mgr, TASK_TEXTURE);
            return 1;
        default:
            ErrAssert("No valid case for switch variable 'task->phase'", __FILE__, __LINE__);
    }
}

// Expects a live, built chunk flagged as awaiting install behind each coordinate, so a chunk that
// leaves must be taken off the list beforehand.
void InstallFinished(CTerrain* terrain) {
    CArray<TrnDims>& list = terrain->update.m_installList;
    for (const TrnDims& coord : list) {
        CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, coord);
        ASSERT_TEXT(IsBuilt(chunk) && chunk->FlagTest(CHUNK_FLAG_AWAITING_INSTALL),
                    "ChunkIsBuilt(chunk) && chunk->FlagTest(CHUNK_FLAG_AWAITING_INSTALL)");
        s_steps.install(terrain, chunk);
        chunk->m_flags &= ~CHUNK_FLAG_AWAITING_INSTALL;
    }
    list.Clear();
}

int RunStep(CTerrain* terrain, int* units) {
    const uint32_t kind = terrain->tasks.m_activeTask;
    switch (kind) {
        case TASK_BUILD:
            return BuildStep(terrain, units);
        case TASK_PREDECIMATE:
            return PredecimateStep(terrain, units);
        case TASK_DECIMATE:
            return DecimateStep(terrain, units);
        case TASK_LIGHT:
            return LightStep(terrain, units);
        case TASK_TEXTURE:
            return TextureStep(terrain, units);
        case TASK_NONE:
            return 0;
        default:
            ErrAssert("No valid case for switch variable 'taskType'", __FILE__, __LINE__);
    }
}

}  // namespace trntask

bool TrnSpendUnits(int* units, int cost) {
    // A cost equal to the balance fits: 45 of 45 leaves 0, while 45 of 44 spends nothing.
    if (cost > *units)
        return false;
    *units -= cost;
    return true;
}

// Returns the live table: a change counts from the next step on and lasts until TrnTaskStepsReset.
CTrnTaskSteps* TrnTaskSteps() {
    return &trntask::s_steps;
}

void TrnTaskStepsReset() {
    trntask::s_steps = trntask::s_defaultSteps;
}

void TrnTaskMgrInit(CTrnTaskMgr* mgr) {
    for (uint32_t kind = 0; kind < TASKS; ++kind) {
        ASSERT(!mgr->m_queue[kind].Head());
        mgr->m_queue[kind].m_count = 0;
        mgr->m_queue[kind].m_headKey = 0;
        mgr->m_pools[kind].Init();
    }
    mgr->m_activeKey = 0;
    mgr->m_activeTask = TASK_NONE;
    mgr->m_count = 0;
}

void TrnTaskMgrDestroy(CTrnTaskMgr* mgr) {
    for (uint32_t kind = 0; kind < TASKS; ++kind) {
        // FreeTask is used in place of TrnTaskPop so that no new kind is chosen while the queues
        // are being emptied. The pool goes only after its last record.
        while (ITerrain::Task* task = mgr->m_queue[kind].Head())
            trntask::FreeTask(mgr, kind, task);
        ASSERT_TEXT(!mgr->m_queue[kind].Head(), "!m_queue.Head()");
        mgr->m_pools[kind].Destroy();
    }
    mgr->m_activeKey = 0;
    mgr->m_activeTask = TASK_NONE;
}

void TrnTaskAdd(CTrnTaskMgr* mgr, uint32_t taskType, uint32_t key, const TrnDims& coord) {
    ITerrain::Task* task = nullptr;
    void* block = nullptr;
    // A kind this function does not handle gets no block, so the assertion below leaves nothing
    // allocated.
    if (taskType < TASKS && taskType != TASK_DECIMATE)
        block = mgr->m_pools[taskType].Alloc(trntask::s_recordBytes[taskType], trntask::s_poolTags[taskType]);
    switch (taskType) {
        case TASK_BUILD: {
            auto* t = ::new (block) ITerrain::BuildTask;
            t->coord = coord;
            task = t;
            break;
        }
        case TASK_PREDECIMATE: {
            auto* t = ::new (block) ITerrain::PredecimateTask;
            t->coord = coord;
            task = t;
            break;
        }
        case TASK_LIGHT: {
            auto* t = ::new (block) ITerrain::LightTask;
            t->coord = coord;
            task = t;
            break;
        }
        case TASK_TEXTURE: {
            auto* t = ::new (block) ITerrain::TextureTask;
            t->coord = coord;
            task = t;
            break;
        }
        default:
            ErrAssert("No valid case for switch variable 'taskType'", __FILE__, __LINE__);
    }
    // The key must be set before Append, which copies it into m_headKey when the queue was empty.
    task->key = key;
    trntask::Append(mgr, taskType, task);
}

// Decimate tasks carry no coordinate, hence the separate function; taskType is there only to be
// checked.
void TrnTaskAddDecimate(CTrnTaskMgr* mgr, uint32_t taskType, uint32_t key) {
    ASSERT_TEXT(taskType == TASK_DECIMATE, "taskType == TASK_DECIMATE");
    void* block = mgr->m_pools[TASK_DECIMATE].Alloc(sizeof(ITerrain::DecimateTask),
                                                    trntask::s_poolTags[TASK_DECIMATE]);
    auto* task = ::new (block) ITerrain::DecimateTask;
    task->key = key;
    trntask::Append(mgr, TASK_DECIMATE, task);
}

// Drops the head task, or does nothing on an empty queue. The check afterwards is on the active
// kind, whichever queue was popped, and the kind stays active while its head still has the active
// key.
void TrnTaskPop(CTrnTaskMgr* mgr, uint32_t taskType) {
    ASSERT(taskType < TASKS);
    ITerrain::Task* task = mgr->m_queue[taskType].Head();
    if (!task)
        return;
    trntask::FreeTask(mgr, taskType, task);
    if (mgr->m_activeTask < TASKS && trntask::ActiveKindDone(mgr, mgr->m_activeTask))
        trntask::Advance(mgr);
}

namespace trntask {

// A decimate task has no coordinate and ends in the assertion, so TrnTaskRemoveChunk is not for a
// decimate queue that holds tasks.
const TrnDims* CoordOf(uint32_t kind, ITerrain::Task* task) {
    switch (kind) {
        case TASK_BUILD:
            return &static_cast<ITerrain::BuildTask*>(task)->coord;
        case TASK_PREDECIMATE:
            return &static_cast<ITerrain::PredecimateTask*>(task)->coord;
        case TASK_LIGHT:
            return &static_cast<ITerrain::LightTask*>(task)->coord;
        case TASK_TEXTURE:
            return &static_cast<ITerrain::TextureTask*>(task)->coord;
        default:
            ErrAssert("No valid case for switch variable 'taskType'", __FILE__, __LINE__);
    }
}

}  // namespace trntask

void TrnTaskRemoveChunk(CTrnTaskMgr* mgr, uint32_t taskType, const TrnDims& coord) {
    CTrnTaskQueue& queue = mgr->m_queue[taskType];
    ITerrain::Task* task = queue.Head();
    while (task) {
        // Read before the task may be freed, since the link goes with the record.
        ITerrain::Task* next = queue.m_list.Next(task);
        const TrnDims* c = trntask::CoordOf(taskType, task);
        if (c->x == coord.x && c->y == coord.y)
            trntask::FreeTask(mgr, taskType, task);
        task = next;
    }
    // Checked once after the loop, when the final head is known; advancing earlier could judge by
    // a head that is about to go.
    if (taskType == mgr->m_activeTask && trntask::ActiveKindDone(mgr, taskType))
        trntask::Advance(mgr);
}

// Not a plain getter: adding tasks to an idle manager chooses nothing, so the first call here
// makes the choice. With no tasks the key is 0.
uint32_t TrnTaskCurrentKey(CTrnTaskMgr* mgr) {
    if (mgr->m_count && mgr->m_activeTask == TASK_NONE)
        trntask::Select(mgr);
    return mgr->m_activeKey;
}

void TrnRunTasks(CTerrain* terrain, unsigned budget) {
    CTrnUpdate& update = terrain->update;
    CTrnTaskMgr* mgr = &terrain->tasks;
    if (update.m_flags & TRN_UPDATE_PAUSED)
        return;
    // With empty queues a rescan may find new work; if it finds none, the run ends before the
    // movement budget decays.
    if (!mgr->m_count && (update.m_flags & TRN_UPDATE_RESCAN)) {
        TrnRescanWindow(terrain, update.m_camera);
        if (!mgr->m_count)
            return;
    }
    // Without a budget of the caller's, the larger of the level and the
    // movement's (a teleport's 5000 serves once, then it decays to 3).
    uint32_t level = budget ? budget
                            : (update.m_budgetLevel > update.m_movementBudget ? update.m_budgetLevel
                                                                              : update.m_movementBudget);
    // Multiplied in 64 bits and capped: a level of 3000000 would give 3000000000, more than an int
    // holds.
    int64_t wide = int64_t(level) * 1000;
    int units = wide > 0x7FFFFFFF ? 0x7FFFFFFF : int(wide);
    // The decay comes after the units are fixed, and also when the caller gave a budget: 5000
    // drops straight to 3, 10 goes to 9, and 3 stays.
    if (update.m_movementBudget == 5000)
        update.m_movementBudget = 3;
    else if (update.m_movementBudget > 3)
        --update.m_movementBudget;
    if (units <= 0)
        return;
    for (;;) {
        const uint32_t key = TrnTaskCurrentKey(mgr);
        // A new key means the previous batch is drained, so its chunks are installed before the
        // first step of the next one.
        if (key != update.m_lastKey) {
            trntask::InstallFinished(terrain);
            update.m_lastKey = key;
            if (update.m_flags & TRN_UPDATE_RESCAN)
                TrnRescanWindow(terrain, update.m_camera);
        }
        const int worked = trntask::RunStep(terrain, &units);
        // Setting the last key to TRN_KEY_NONE makes the idle key 0 count as a change on the next
        // turn, which is how the last batch gets installed. The generation restarts from 0.
        if (!mgr->m_count) {
            update.m_generation = 0;
            update.m_lastKey = TRN_KEY_NONE;
        }
        // A step that does not fit ends the run even if a cheaper task is queued, which keeps the
        // order of the work.
        if (!worked || units < 1)
            break;
    }
}

// Makes one run of 5000000 units, so tasks can remain after it; a paused terrain still does
// nothing.
void TrnFlushTasks(CTerrain* terrain) {
    if (terrain->tasks.m_count)
        TrnRunTasks(terrain, 5000);
}

void TrnRunUntilTriangulated(CTerrain* terrain, CTrnChunk* chunk, unsigned budget) {
    CTrnUpdate& update = terrain->update;
    const uint32_t paused = update.m_flags & TRN_UPDATE_PAUSED;
    update.m_flags &= ~TRN_UPDATE_PAUSED;
    // A pending 5000 is served by one large run; otherwise runs repeat until the chunk's restitch
    // flag clears.
    if (update.m_movementBudget == 5000) {
        TrnRunTasks(terrain, 5000);
    } else {
        while (chunk->FlagTest(CHUNK_FLAG_RESTITCH)) {
            // Counted before the run, so an empty queue still gets one run, in which a rescan may
            // queue work.
            const uint32_t before = terrain->tasks.m_count;
            TrnRunTasks(terrain, budget);
            // Nothing left to run cannot clear the bit; do not spin.
            if (!before)
                break;
        }
    }
    update.m_flags |= paused;
}

// Calls RunStep directly, without installs or the caller's budget, and gives each step fresh
// units. Decimate tasks waiting behind another active kind are left queued.
void TrnFinishDecimate(CTerrain* terrain) {
    CTrnTaskMgr* mgr = &terrain->tasks;
    while (mgr->m_activeTask == TASK_DECIMATE) {
        int units = 5000000;
        if (!trntask::RunStep(terrain, &units))
            break;
    }
}
