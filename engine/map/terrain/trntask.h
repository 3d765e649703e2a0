// The terrain's work queues: five first-in-first-out queues of tasks, one
// per kind, run cooperatively on the game thread under a unit budget.
//
// Every task carries a key, the update state's generation when it was
// queued; a batch queued together shares one key. The scheduler runs the
// lowest key first (a tie goes to the lower kind) and, within a key, drains
// the kinds in the order build, predecimate, decimate, light, texture.
// When the running key changes, the chunks the last batch finished are
// installed together, so that neighbours appear at one level of detail in
// the same frame.
//
// The build and decimate steps are trnbuild.cpp's. The rest of the work
// (choosing, stitching and modelling a chunk's triangles, texturing,
// installing) goes through the step table CTrnTaskSteps, whose defaults
// are the terrain's own steps: the texture step decodes the chunk's
// shadows and builds its light map, blends a reduced chunk's tiles, and
// finishes with the lit material of the tile atlas (full detail) or of the
// blend.
#pragma once

#include <cstdint>

#include "base/rtl/blockpool.h"
#include "base/rtl/list.h"
#include "base/rtl/math.h"
#include "engine/map/terrain/trngrid.h"

struct CTerrain;
struct CTrnChunk;

enum : uint32_t {
    TASK_BUILD = 0,
    TASK_PREDECIMATE = 1,
    TASK_DECIMATE = 2,
    TASK_LIGHT = 3,
    TASK_TEXTURE = 4,
    TASK_NONE = 5,
};
inline constexpr unsigned TASKS = 5;
inline constexpr uint32_t TRN_KEY_NONE = 0xFFFFFFFF;

namespace ITerrain {

// The part every task record starts with: its key, then its queue link.
struct Task {
    uint32_t key = 0;
    CListLink link;
};

struct BuildTask : Task {
    TrnDims coord{};
    uint32_t phase = 0;  // 0 or 1
};

struct PredecimateTask : Task {
    TrnDims coord{};
};

struct DecimateTask : Task {
    uint32_t phase = 0;  // 0, 1 or 2; 3 once the last phase is done
};

struct LightTask : Task {
    TrnDims coord{};
};

struct TextureTask : Task {
    TrnDims coord{};
    uint32_t phase = 0;  // 0 to 5
    uint32_t step = 0;   // the texturing code's step counter
};

}  // namespace ITerrain

struct CTrnTaskQueue {
    CListDecl<ITerrain::Task, &ITerrain::Task::link> m_list;  // tail in, head out
    uint32_t m_count = 0;
    uint32_t m_headKey = 0;  // key of the head task, 0 when empty

    ITerrain::Task* Head() const { return m_list.Head(); }
};

struct CTrnTaskMgr {
    CTrnTaskQueue m_queue[TASKS];
    CBlockPool m_pools[TASKS];
    uint32_t m_activeKey = 0;
    uint32_t m_activeTask = TASK_NONE;
    uint32_t m_count = 0;  // tasks in all queues
};

// The level-of-detail work the steps call, replaceable so that tests can
// watch it. Each gets a live chunk.
struct CTrnTaskSteps {
    // Chooses the chunk's boxes for the camera; may add to the
    // triangulation list.
    void (*predecimate)(CTerrain* terrain, CTrnChunk* chunk, const CVector3& camera);
    // One decimate step: spends from *units, advances task->phase (3 when
    // the last phase is done); 0 when the units did not reach.
    int (*decimate)(CTerrain* terrain, ITerrain::DecimateTask* task, int* units);
    // Re-lights a sample rectangle of the intensity grid.
    void (*relight)(CTerrain* terrain, const TrnSampleRect& rect);
    // Texture phases 1 to 4: spends from *units and sets the next phase
    // itself; 0 when the units ran out before any work.
    int (*texture)(CTerrain* terrain, ITerrain::TextureTask* task, CTrnChunk* chunk, int* units);
    // Texture phase 5: the chunk's light texture and material; 0 for no work.
    int (*textureFinish)(CTerrain* terrain, CTrnChunk* chunk, int* units);
    // Stops a chunk's texturing half way (the chunk is leaving).
    void (*textureCancel)(CTerrain* terrain, CTrnChunk* chunk);
    // Shows a finished chunk: its pending mesh and material become current.
    void (*install)(CTerrain* terrain, CTrnChunk* chunk);
    // Level-of-detail class for the camera: bit 0x1 build again, 0x2 texture again.
    unsigned (*classify)(CTerrain* terrain, CTrnChunk* chunk, const CVector3& camera);
    // Cuts a chunk awaiting triangulation into its triangle trees; edges
    // that must be stitched go to the update state's stitch list.
    void (*triangulate)(CTerrain* terrain, CTrnChunk* chunk);
    // Asks the chunk's neighbours to send their splits again.
    void (*requestResend)(CTerrain* terrain, CTrnChunk* chunk);
    // Delivers the chunk's pending splits toward one direction (0 left,
    // 1 right, 2 up, 3 down) to the neighbour there.
    void (*sendSplits)(CTerrain* terrain, CTrnChunk* chunk, unsigned direction);
    // Turns a triangulated chunk into its index list.
    void (*buildIndexList)(CTerrain* terrain, CTrnChunk* chunk);
};

// Spends cost from *units when it fits; false (nothing spent) when not.
bool TrnSpendUnits(int* units, int cost);

// The module's step table (the defaults, until a caller replaces it).
CTrnTaskSteps* TrnTaskSteps();
// Puts the default steps back.
void TrnTaskStepsReset();

void TrnTaskMgrInit(CTrnTaskMgr* mgr);
void TrnTaskMgrDestroy(CTrnTaskMgr* mgr);
void TrnTaskAdd(CTrnTaskMgr* mgr, uint32_t taskType, uint32_t key, const TrnDims& coord);
void TrnTaskAddDecimate(CTrnTaskMgr* mgr, uint32_t taskType, uint32_t key);
void TrnTaskPop(CTrnTaskMgr* mgr, uint32_t taskType);
void TrnTaskRemoveChunk(CTrnTaskMgr* mgr, uint32_t taskType, const TrnDims& coord);
uint32_t TrnTaskCurrentKey(CTrnTaskMgr* mgr);

// Runs queued work; budget 0 takes it from the update state.
void TrnRunTasks(CTerrain* terrain, unsigned budget);
void TrnFlushTasks(CTerrain* terrain);
// Runs work until the chunk has a mesh, paused or not (for the queries).
void TrnRunUntilTriangulated(CTerrain* terrain, CTrnChunk* chunk, unsigned budget);
// Runs the decimate kind's steps with 5000000 units until another kind is
// active, so that no list keeps a chunk about to go.
void TrnFinishDecimate(CTerrain* terrain);
