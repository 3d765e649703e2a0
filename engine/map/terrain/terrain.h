// The terrain: the ground of one map, a height field sampled every 96
// world units and cut into chunks of 32 x 32 cells.
//
// Coordinates. World x grows to the right and y upward; z points down, so
// higher ground has the smaller z. Sample column i, row j lies at world
// (mapRect.x0 + 96 i, mapRect.y1 - 96 j): row 0 is the map's upper edge.
// Chunk (cx, cy) covers samples 32 cx .. 32 cx + 32 and 32 cy .. 32 cy + 32
// (the last row and column shared with its neighbours), a square of 3072
// units from x0 = mapRect.x0 + 3072 cx and y0 = mapRect.y1 - 3072 cy down.
//
// Records. CTerrain is one allocation that the world map owns from
// TrnCreate or TrnBloat to TrnDestroy: its dims, rectangle, the data grids
// `mapMgr` (trnmapmgr.h), the chunk manager, the task manager, the
// texturing state `tex` (trntex.h) and the update state. Chunk records live
// in the manager's grid while their chunk exists, then on its reuse list
// (flag CHUNK_FLAG_DESTROYED) until the grid takes them again; they keep
// their 1023-byte peak block, so moving the active window allocates
// nothing once the records exist.
//
// Module state: the preferences (texture quality 0..4, reflections 0..3),
// the view-radius factor and four scratch stacks for the queries. Every
// entry point runs on the game thread and asserts its terrain.
//
// Outside data: the world map hands TrnCreate the rectangle of its map
// file; one that is not finite, is inverted or would need more than 4096
// samples a side gives no terrain (logged), never an assertion.
#pragma once

#include <cstdint>

// The budgets of TrnRunBudget and the map preferences the terrain keeps.
#include "engine/map/map.h"

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/list.h"
#include "base/rtl/math.h"
#include "engine/map/terrain/trnboxmap.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntex.h"

inline constexpr unsigned XY_DIST = 96;       // world units between samples
inline constexpr unsigned CHUNK_SIZE = 32;    // cells per chunk side
inline constexpr unsigned CHUNK_SIZE_LOG2 = 5;
inline constexpr float TRN_CHUNK_WORLD = 3072.0f;
inline constexpr unsigned TRN_MAX_DIMS = 4096;  // samples per side made by TrnCreate
inline constexpr unsigned DIRECTIONS = 4;       // 0 left, 1 right, 2 up, 3 down

enum : uint32_t {
    TERRAIN_TYPE_CLIENT = 0,
    TERRAIN_TYPE_SERVER = 1,
};

enum : uint32_t {
    CHUNK_FLAG_WANT_FULL_DETAIL = 0x1,
    CHUNK_FLAG_AWAITING_TRIANGULATION = 0x2,
    CHUNK_FLAG_AWAITING_MODELING = 0x4,
    CHUNK_FLAG_AWAITING_INSTALL = 0x8,
    CHUNK_FLAG_BUILT = 0x10,
    CHUNK_FLAG_AWAITING_GEOSET = 0x20,
    CHUNK_FLAG_LIGHTING = 0x40,
    CHUNK_FLAG_TEXTURING = 0x80,
    CHUNK_FLAG_DESTROYED = 0x100,
    CHUNK_FLAG_REFRESH_FIELDS = 0x200,
    CHUNK_FLAG_MODEL_FULL_DETAIL = 0x400,
    CHUNK_FLAG_RESTITCH = 0x800,
    CHUNK_FLAG_GEOMETRY_CHANGED = 0x1000,
    CHUNK_FLAG_FULL_DETAIL = 0x2000,
    CHUNK_FLAG_FULL_SPLIT = 0x4000,
    CHUNK_FLAG_GEOSET_FULL_DETAIL = 0x8000,
    CHUNK_FLAG_MATERIAL_FULL_DETAIL = 0x10000,
    CHUNK_FLAG_BUILD_QUEUED = 0x20000,
    CHUNK_FLAG_LIGHT_QUEUED = 0x40000,
    CHUNK_FLAG_PREDECIMATE_QUEUED = 0x80000,
    CHUNK_FLAG_TEXTURE_QUEUED = 0x100000,
};


inline constexpr unsigned TRN_PEAK_BLOCK_BYTES = 1023;
inline constexpr unsigned TRN_ERROR_FIELD_OFFSET = 682;  // after 341 u16 peaks
inline constexpr unsigned TRN_SCRATCH_STACKS = 4;
inline constexpr unsigned TRN_SCRATCH_STACK_BYTES = 16376;
inline constexpr unsigned TRN_QUAD_INDICES = 6144;

// A pending split of the stitching code, kept in per-direction lists.
struct CTrnSplitNode {
    CListLink m_link;
    uint16_t m_vertex = 0;
};

struct CTrnIndexList {
    uint32_t count = 0;
    uint32_t vertexCount = 0;
    uint16_t* indices = nullptr;
};

struct CTrnChunk {
    TrnDims m_coord{};
    CVector2 m_origin{};  // world x of the left edge, world y of the upper edge
    CTrnChunk* m_neighbors[DIRECTIONS] = {};
    float m_lodDistance = 0;
    float m_cornerZ[4] = {};
    uint8_t* m_errorField = nullptr;  // byte 682 of the peak block
    CTrnIndexList m_indexBuffer;
    uint8_t* m_peakField = nullptr;  // the 1023-byte block
    float m_zMax = 0, m_zMin = 0;
    CTrnBoxMap m_boxes, m_prevBoxes;
    CTrnBoxMap* m_meshBoxes = nullptr;
    uint32_t m_flags = 0;
    int32_t m_level = -1;
    int32_t m_texLevel = -1;
    uint32_t m_triangleCount = 0;
    CListDecl<CTrnSplitNode, &CTrnSplitNode::m_link> m_pendingSplits[DIRECTIONS];
    uint8_t m_splitsFromNeighbors = 0;
    uint8_t m_splitsToBeSent = 0;
    HHandle m_geoset = nullptr, m_pendingGeoset = nullptr;
    HHandle m_material = nullptr, m_pendingMaterial = nullptr;
    HHandle m_model = nullptr;
    HHandle m_lightTexture = nullptr;
    HHandle m_debugModel = nullptr;
    CListLink m_reuseLink;

    bool FlagTest(uint32_t flag) const { return (m_flags & flag) != 0; }
};

struct CTrnChunkMgr {
    CArray<CTrnChainBlock> m_chunkBuffer{65536};
    uint16_t m_freeBlock = 0;
    CArray<CTrnChunk*> m_grid;
    TrnDims m_gridDims{};
    CListDecl<CTrnChunk, &CTrnChunk::m_reuseLink> m_reuse;
};

// Row-major walk over a rectangle of the chunk grid, live chunks only.
struct CTrnChunkIter {
    CTrnChunkMgr* m_mgr = nullptr;
    TrnSampleRect m_rect{};
    uint32_t x = 0, y = 0;
    // The next live chunk, or null when the rectangle is done.
    CTrnChunk* Next();
};

enum : uint32_t {
    TRN_UPDATE_NEAR_DETAIL = 0x1,  // a chunk next to the camera wants full detail
    TRN_UPDATE_PAUSED = 0x2,
    TRN_UPDATE_RESCAN = 0x4,       // levels of detail may have changed
    TRN_UPDATE_NO_TASKS = 0x8,     // the last update ran no tasks
};

inline constexpr int32_t TRN_NO_CHUNK = int32_t(0x80000000);

struct CTrnChunkCoord {
    int32_t x, y;
};

// A chunk edge to re-stitch.
struct CTrnStitch {
    uint32_t x, y, direction;
};

// What follows the camera: the active window of live chunks, the batch keys
// and the lists the build and decimate steps hand chunks on with.
struct CTrnUpdate {
    uint32_t m_lastKey = 0;            // batch last installed; 0xFFFFFFFF once the queues ran empty
    TrnSampleRect m_window{};          // active window in chunks, half-open
    uint32_t m_generation = 0;         // key of newly queued tasks
    uint32_t m_movementBudget = 3;
    uint32_t m_budgetLevel = 3;
    CTrnChunkCoord m_staged{-1, -1};   // chunk whose vertices are staged
    CVector3 m_camera{-50000.0f, 50000.0f, 0.0f};
    CVector3 m_second{};
    CTrnChunkCoord m_cameraChunk{TRN_NO_CHUNK, TRN_NO_CHUNK};
    CTrnChunkCoord m_cameraHalf{TRN_NO_CHUNK, TRN_NO_CHUNK};
    uint32_t m_flags = 0;
    uint32_t m_modelingCursor = 0, m_stitchCursor = 0, m_triangulationCursor = 0;
    CArray<TrnDims> m_installList{32};
    CArray<TrnDims> m_modelingList{32};
    CArray<CTrnStitch> m_stitchList{21};
    CArray<TrnDims> m_triangulationList{32};
    void* m_fullDetailVertices = nullptr;
    uint32_t m_viewRadius = 8;  // chunks from the camera chunk to the window's edge
};

struct CTerrain {
    uint32_t type = TERRAIN_TYPE_CLIENT;
    TrnDims dims{};
    TrnDims chunkDims{};
    uint32_t createFlags = 0;
    CRect mapRect{};
    CTrnMapMgr mapMgr;
    CTrnChunkMgr chunks;
    CTrnTaskMgr tasks;
    CTrnTexMgr tex;
    CTrnUpdate update;
    bool debugEdges = false;
};

// ---------------------------------------------------------------- entry points

// A new flat terrain for the map rectangle, or null (logged) when the
// rectangle is not finite, inverted, or would need more than 4096 samples
// a side.
CTerrain* TrnCreate(const CRect& mapRect, uint32_t createFlags);
void TrnDestroy(CTerrain* terrain);
void TrnEnableUpdates(CTerrain* terrain, int enable);
void TrnRunBudget(CTerrain* terrain, unsigned budget);
void TrnSetViewScale(float factor);
// The view radius in chunks: distance / 3072 rounded, at least 3; a map
// file's distance beyond 4096 chunks counts as 4096.
void TrnSetViewRadius(CTerrain* terrain, float distance);
float TrnGetViewScale();
void TrnApplyTexPrefs(CTerrain* terrain);
int TrnGetPref(unsigned pref);
void TrnSetPref(unsigned pref, int value);
// Puts the preferences and the view factor back to their defaults (tests).
void TrnResetModuleState();

// The record of a terrain of dims over mapRect with its empty grids and
// states, the preferences applied (the first steps of TrnCreate and of the
// import; the grids are not filled).
CTerrain* TrnCreateRecord(const CRect& mapRect, const TrnDims& dims, uint32_t createFlags);

// Sample dims for a map rectangle: the rectangle keeps x0 and y1 and grows
// right and down to whole chunks. False when a side would pass 4096 samples
// or the rectangle is not finite or inverted.
bool TrnAdjustDims(CRect* mapRect, TrnDims* dims);

// Asserts the terrain pointer and its type, as every client entry point does.
void TrnAssertClient(const CTerrain* terrainPtr);

// ---------------------------------------------------------------- chunks

void TrnChunkMgrInit(CTrnChunkMgr* mgr, const TrnDims& sampleDims);
void TrnChunkMgrDestroy(CTrnChunkMgr* mgr);
CTrnChunk* TrnChunkGet(const CTrnChunkMgr* mgr, const TrnDims& coord);
CTrnChunk* TrnChunkGetOrCreate(CTrnChunkMgr* mgr, const TrnDims& coord);
void TrnChunkRelease(CTrnChunkMgr* mgr, const TrnDims& coord);
CTrnChunkIter TrnChunkIterBegin(CTrnChunkMgr* mgr, const TrnSampleRect& rect);
void TrnChunkInit(CTrnChunkMgr* mgr, CTrnChunk* chunk);
void TrnChunkClear(CTrnChunkMgr* mgr, CTrnChunk* chunk);
void TrnChunkSetCoord(CTrnChunk* chunk, const TrnDims& coord, const CRect& mapRect);
void TrnChunkSetCornerZ(CTrnChunk* chunk, const float z[4]);
void TrnChunkSetPendingGeoset(CTrnChunk* chunk, HHandle geoset);
void TrnChunkSetPendingMaterial(CTrnChunk* chunk, HHandle material);
void TrnChunkSetTexture(CTrnChunk* chunk, HHandle texture);
// Returns a chunk's pending-split list to the node pool; the pool goes when
// its last owner does.
void TrnSplitListFree(CList<CTrnSplitNode>* list);
unsigned TrnSplitListOwners();
void TrnFillQuadIndices(uint16_t* buffer);

void* TrnScratchStackAlloc(unsigned index);
void TrnScratchStackFree(unsigned index);
void* TrnScratchStackGet(unsigned index);

// ---------------------------------------------------------------- coordinates

int TrnWorldToSample(const CTerrain* terrain, const CVector2& coord, TrnDims* sample);
// The sample rectangle of a world rectangle re-centred on the 96-unit
// lattice and clipped to the map; alignment a power of two.
int TrnWorldRectToSampleRect(const CTerrain* terrain, const CRect& worldRect, unsigned alignment,
                             TrnSampleRect* vertexRect, TrnDims* centre, TrnDims* size);
void TrnGetElementSize(CVector2* size, unsigned element);
void TrnGetSampleRect(const CTerrain* terrain, TrnSampleRect* rect);
