// Decoration zones: the props that nobody placed by hand.
//
// A map stores zone polygons on the ground, each bound to a zone
// definition whose layers name decoration models with their sizes,
// densities and density patterns. The client scatters the props itself:
// the ground is cut into square population chunks at five size levels
// (96 x 2^L units), each chunk offers five slots, and every layer of every
// zone covering the chunk may fill free slots. Every draw comes from a
// generator seeded by the chunk and the zone, so every machine grows the
// same decoration whatever the camera did before.
//
// Records.
//   - Definitions (ZnDef): layers with their derived size level and fade
//     start, the per-model thresholds, flags and names; reference-counted
//     by the zones bound to them, by id in the registry.
//   - Model table: ground-cover entries (level-0 cluster models with their
//     texture size) and model entries (collision radius, height, impostor
//     distance, occlusion exemption), created on first use.
//   - Zones (ZnZone): polygon (3..100 vertices in a shared array), an edge
//     tree (binary space partition over the polygon's edges, in a shared
//     node array) that answers point, segment and circle tests, and a
//     coverage grid (2 bits per 192-unit cell: 0 outside, 1 crossed by an
//     edge, 3 inside) in a shared byte array.
//   - Zone map: per level a toroidal window of cells around the camera;
//     each cell word holds its prop count, the used slots and the first
//     prop record in the pool of that count.
//
// Frame: ZnUpdate scrolls the windows with the eye and lists the props the
// map's visibility grid shows; ZnRender draws them and fades them by
// distance and when they stand between the camera and its target.
// ZnGetPlacementArray walks the whole map in export mode for the path and
// sight builds (no models are made) and puts the windows back.
//
// Outside data: the Zones chunk (engine/map/zones/znchunk.cpp) checks every
// count, index and offset before it builds a definition or a zone; the
// functions here assert on their callers' invariants only.
//
// Game thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "base/rtl/array.h"
#include "base/rtl/blockpool.h"
#include "base/rtl/handle.h"
#include "base/rtl/hash.h"
#include "base/rtl/math.h"
#include "engine/map/map.h"
#include "engine/services/partition.h"

struct CTerrain;
struct CEnvironment;
struct MsProgress;
using HModel = HHandle;
using HGrModel = HHandle;

inline constexpr unsigned ZONE_LEVEL_COUNT = 5;
inline constexpr unsigned SLOTS_PER_CHUNK = 5;
inline constexpr unsigned ZONE_MAX_VERTICES = 100;
inline constexpr unsigned ZONE_MAX_DEF_ID = 65535;
inline constexpr unsigned ZONE_MAX_LAYER_MODELS = 255;
inline constexpr unsigned ZONE_PATTERN_COUNT = 5;
inline constexpr float ZONE_COVER_CELL = 192.0f;
inline constexpr float ZONE_TILE = 96.0f;
inline constexpr unsigned ZONE_PARTITION_TILES = 16;
inline constexpr unsigned ZONE_POOL_GROWTH = 8192;
inline constexpr unsigned ZONE_RENDER_GROUP = 8;
inline constexpr uint32_t ZONE_MAX_POOL_RECORDS = 1u << 24;

enum : uint32_t {
    ZONE_MODEL_NO_WATER_TEST = 0x1,
    ZONE_MODEL_NOT_EXPORTED = 0x2,
    ZONE_MODEL_TILT = 0x4,
    ZONE_MODEL_STEEP = 0x8,
    ZONE_MODEL_GENTLE = 0x10,
    ZONE_MODEL_TILT_SOME = 0x20,
    ZONE_MODEL_FLOATS = 0x40,
    ZONE_MODEL_WATER = 0x80,
    ZONE_MODEL_DEEP_WATER = 0x100,
    ZONE_MODEL_ON_TILE_0x2 = 0x200,
    ZONE_MODEL_ONLY_TILE_0x40 = 0x400,
    ZONE_MODEL_SHRINK_ONLY = 0x800,
};

// Coverage codes of a cell.
enum : uint8_t {
    ZONE_COVER_OUTSIDE = 0,
    ZONE_COVER_EDGE = 1,
    ZONE_COVER_INSIDE = 3,
};

struct ZnModelEntry : CHashKeyStrI {
    char16_t* name;
    float radius;
    float height;
    float impostorDistance;
    bool occlusionExempt;
    CHashLink link;
};

struct ZnGroundCover : CHashKeyStrI {
    char16_t* name;
    uint32_t id;  // 1-based position in the registered list
    uint32_t width, height;
    CHashLink link;
};

// One model of a layer.
struct ZnLayerModel {
    float threshold;
    uint32_t flags;          // ZONE_MODEL_*
    uint32_t nameOffset;     // in the definition's name text
    const char16_t* name;
    ZnModelEntry* entry;     // filled when the model is first placed
    ZnGroundCover* cover;    // level 0: the ground-cover entry
    bool resolved;
    float impostorDistance;  // min(fade start, the entry's)
};

struct ZnLayer {
    uint32_t level;
    uint32_t fadeClass;
    float fadeStart;
    float radius;
    float clearance;
    float density;
    float scale;
    uint32_t pattern;
    uint32_t modelCount;
    uint32_t firstModel;  // in the definition's models
};

struct ZnDef {
    uint32_t id;
    int32_t refCount;
    CArray<ZnLayer> layers;
    CArray<ZnLayerModel> models;
    CArray<char16_t> names;
};

// What ZnDefCreate takes of one definition (the Zones chunk's arrays).
struct ZnDefSource {
    uint32_t id;  // 0 asks for a fresh one
    uint32_t layerCount;
    const uint32_t* fadeClass;
    const float* radius;
    const float* clearance;
    const float* density;
    const float* scale;
    const uint8_t* pattern;
    const uint32_t* modelsPerLayer;
    const float* thresholds;      // per model, layer by layer
    const uint32_t* modelFlags;
    const char16_t* const* names;  // per model
};

struct ZnNode {
    float x, y, dx, dy;
    int32_t front, back;  // -1: none
};

struct ZnGridRect {
    int32_t x0, y0, x1, y1;
};

struct ZnZone {
    uint32_t gridOffset;
    ZnGridRect grid;
    int32_t root;
    ZnDef* def;
    uint32_t defId;  // as the chunk gave it
    IPartition::Entry tags;
    uint8_t seed;
    float height;
    uint32_t vertexCount;
    uint32_t firstVertex;
};

// A prop of the zone map.
struct ZnProp {
    HModel model;         // levels 1..4 outside export mode
    uint32_t coverId;     // level 0: its ground-cover entry's id
    uint8_t mipLevel;
    uint8_t modelIndex;
    CVector3 position, forward, up;
    float scale;
    float fadeTimer;
    float opacity;
    const ZnLayer* layer;
    const ZnDef* def;
    int32_t frameStamp;
    int32_t nextFree;     // while the block is on its free list
};

// A placement handed to the path and sight builds.
struct ZnPlacement {
    const char16_t* modelName;
    CVector3 position, forward, up;
    float size;   // scale x the model's collision radius
    float scale;
};

struct ZnCellRect {
    int32_t x0, y0, x1, y1;
};

struct ZnLevelWindow {
    ZnCellRect window;   // populated cells, half-open
    ZnCellRect bounds;   // the map rectangle in cells of the level
    int32_t cells;       // window cells each side of the centre
    uint32_t gridW, gridH;
    CArray<uint32_t> grid;
    int32_t originX, originY;
    int32_t offsetX, offsetY;
    float range;         // R = (cells - 1) x cell size
};

struct ZnPopEntry {
    const ZnZone* zone;
    const ZnLayer* layer;
    uint32_t coverage;
};

// Ground cover: a record per ground-cover id (0 unused) with its geometry
// and its place in the atlas; a cluster per 4 x 4 block of level-0 cells.
struct ZnCoverRecord {
    HHandle geoset;  // HGrGeoset
    float uOffset, vOffset, uScale, vScale;
    uint32_t clusterFlags;  // bit 0: the model sways
};

enum : uint8_t {
    ZONE_CLUSTER_SWAYS = 0x1,           // the cluster's material sways its vertices
    ZONE_CLUSTER_MULTITEXTURED = 0x2,   // drawn with the terrain's light texture
};

struct ZnCluster {
    CVector2 centre;
    CVector2 lightOffset;
    HGrModel model;
    uint8_t opacity;
    uint8_t flags;
    // Built before its terrain chunk had a light texture although the
    // device draws lit clusters: rebuilt once the light is there.
    bool awaitsLight;
    ZnCellRect block;
};

// The cluster shader state: the program material not tried yet (starts
// set), the program material validated.
enum : uint8_t {
    ZONE_CLUSTER_PROGRAM_UNTRIED = 0x1,
    ZONE_CLUSTER_PROGRAM_VALID = 0x2,
};

struct CZones {
    // The map's and the caller's.
    CTerrain* terrain = nullptr;
    CEnvironment* environment = nullptr;
    MapRect rect{};
    uint32_t mapFlags = 0;
    uint32_t detail = 1;

    // Definition registry.
    CArray<ZnDef*> defArray;
    CArray<uint32_t> freeIds;
    uint32_t changeCounter = 0;

    // Model table.
    CHashTableDecl<ZnModelEntry, &ZnModelEntry::link> modelTable;
    CHashTableDecl<ZnGroundCover, &ZnGroundCover::link> coverTable;
    CArray<ZnGroundCover*> covers;

    // Zone set.
    CTypedPool<ZnZone> zonePool;
    CArray<ZnZone*> zones;
    CArray<CVector2> vertices;
    CArray<uint8_t> coverage;
    CArray<ZnNode> nodes;
    IPartition partition;
    bool hasPartition = false;
    CArray<ZnPopEntry> popEntries;
    CArray<void*> popZones;
    CArray<ZnProp> chunkProps;

    // Export mode.
    CArray<ZnPlacement>* exportArray = nullptr;
    bool exportSizeOnly = false;
    std::unordered_set<uint32_t> exportedChunks;

    // Zone map.
    ZnLevelWindow levels[ZONE_LEVEL_COUNT];
    CArray<ZnProp> pools[SLOTS_PER_CHUNK + 1];
    int32_t freeHeads[SLOTS_PER_CHUNK + 1] = {-1, -1, -1, -1, -1, -1};
    bool poolFullLogged = false;
    CVector3 eye{}, target{}, direction{};
    float distance = 0;
    bool propsInvalid = true;
    bool paused = false;
    int32_t visBlockX = 0, visBlockY = 0;
    CArray<ZnProp*> mainList, reflectList;
    CArray<HGrModel> grScratch;

    // Ground cover (zncluster.cpp): the atlas, the records, the clusters by
    // block (x / 4, y / 4 of their low cell) and the visible ones.
    HHandle coverAtlas = nullptr;  // HGrTexture
    CArray<ZnCoverRecord> coverRecords;
    std::unordered_map<uint64_t, ZnCluster> clusters;
    CArray<ZnCluster*> clusterMain, clusterReflect;
    float swayPhase = 0;
    uint8_t clusterShaderState = ZONE_CLUSTER_PROGRAM_UNTRIED;
    HHandle clusterPixelProgram = nullptr, clusterVertexProgram = nullptr;  // HGrMaterialProgram
};

// ---------------------------------------------------------------- zones object

CZones* ZnCreate(const MapRect& rect, uint32_t mapFlags);
// The same without the partition (the expansion's temporary object).
CZones* ZnCreateNoPartition(const MapRect& rect, uint32_t mapFlags);
void ZnDestroy(CZones* zones);
void ZnSetTerrain(CZones* zones, CTerrain* terrain);
void ZnSetEnvironment(CZones* zones, CEnvironment* environment);
// flag 0 suspends the occlusion fading, 1 resumes it.
void ZnSetUpdating(CZones* zones, int flag);
// The detail of zones objects created afterwards; 0 counts as 1.
void ZnSetDetail(unsigned detail);
unsigned ZnGetDetail();
inline void ZnSetDetailFactor(unsigned factor) { ZnSetDetail(factor); }
inline unsigned ZnGetDetailFactor() { return ZnGetDetail(); }

// ---------------------------------------------------------------- definitions

ZnDef* ZnDefCreate(CZones* zones, const ZnDefSource& source);
void ZnDefAddRef(ZnDef* def);
void ZnDefRelease(ZnDef* def);
void ZnDefPurgeUnused(CZones* zones);
// Distinct (ASCII case ignored) model names of the level-0 layers, by id.
void ZnDefListGroundCover(const CZones* zones, bool referencedOnly, CArray<const char16_t*>* names);
// The layer's level: smallest i with 2^i x 9.6 > radius, else 4.
uint32_t ZnLevelOfRadius(float radius);
// D of a level at a detail, and the fade start of a fade class.
float ZnLevelDistance(uint32_t level, uint32_t detail);
float ZnFadeStart(float distance, uint32_t fadeClass);

// ---------------------------------------------------------------- model table

// Replaces the ground-cover entries: ids 1, 2, ... in list order (a name
// listed twice keeps its first id); size code k is 8 x 2^ceil(k/2) by
// 8 x 2^floor(k/2) texels.
void ZnTextureRegister(CZones* zones, unsigned count, const char16_t* const* names, const uint8_t* sizeCodes);
ZnGroundCover* ZnTextureFind(const CZones* zones, const char16_t* name);
void ZnTextureGetSizes(const CZones* zones, unsigned count, const char16_t* const* names, uint32_t* sizes);
ZnModelEntry* ZnModelGet(CZones* zones, const char16_t* name);
// The impostor distance of a bounding cylinder 0.
float ZnImpostorDistance(float top, float radius);

// ---------------------------------------------------------------- zones

// gridOffset -1 rasterises the coverage grid; defId 0 binds none.
ZnZone* ZnZoneAdd(CZones* zones, uint32_t defId, unsigned vertexCount, const CVector2* vertices, uint8_t seed,
                  float height, uint32_t gridOffset, const ZnGridRect& grid);
void ZnZoneInsertPartition(CZones* zones, ZnZone* zone);
void ZnZonesTrim(CZones* zones);
void ZnZonesClear(CZones* zones);
bool ZnZonePointInside(const CZones* zones, const ZnZone* zone, const CVector2& p);
// Whether some part of the segment p .. p + d is inside; *allInside when
// no part is outside.
bool ZnZoneSegmentTest(const CZones* zones, const ZnZone* zone, const CVector2& p, const CVector2& d,
                       bool* allInside);
bool ZnZoneInsideCircle(const CZones* zones, const ZnZone* zone, const CVector2& p, float radius);
// The coverage code of grid cell (cx, cy) (0 outside the grid rectangle).
uint32_t ZnZoneCoverAt(const CZones* zones, const ZnZone* zone, int32_t cx, int32_t cy);
// The coverage of a population chunk: 0, 1 or 3.
uint32_t ZnZoneChunkCoverage(const CZones* zones, const ZnZone* zone, uint32_t level, int32_t x, int32_t y);

// ---------------------------------------------------------------- population

void ZnPopulateChunk(CZones* zones, uint32_t level, int32_t x, int32_t y);
// array null ends export mode.
void ZnSetExport(CZones* zones, CArray<ZnPlacement>* array, bool sizeOnly);
// 0 pass, 1 pass and fully lit, 2 fail; normal receives the ground normal
// when the test took one (else its z is 0).
int ZnTerrainTest(CZones* zones, float px, float py, float radius, float height, uint32_t flags,
                  CVector3* normal);
// The density noise at integer coordinates and a frequency.
float ZnNoise(int32_t cx, int32_t cy, float frequency);

// ---------------------------------------------------------------- zone map

// The cell's count, first prop (null when empty) and slot flags; a cell
// outside the level's window is empty.
unsigned ZnMapGetCell(CZones* zones, uint32_t level, int32_t x, int32_t y, ZnProp** props, uint32_t* slots);
void ZnMapStoreCell(CZones* zones, uint32_t level, int32_t x, int32_t y, unsigned count, uint32_t slots,
                    const ZnProp* props);
void ZnMapFadeByDistance(const CZones* zones, ZnProp* prop);
void ZnMapFillRect(CZones* zones, uint32_t level, const ZnCellRect& rect);
void ZnMapClearRect(CZones* zones, uint32_t level, const ZnCellRect& rect);
void ZnMapScroll(CZones* zones, uint32_t level, int32_t cx, int32_t cy);
// Clears and fills every window again (after the import).
void ZnMapRefill(CZones* zones);

void ZnUpdate(CZones* zones, const CVector3& eye, const CVector3& target);
void ZnRender(CZones* zones, unsigned pass, float elapsed, float windSway, uint32_t frameCount,
              CArray<HGrModel>* models);
// Every placement of the map at the levels from minLevel to 4.
void ZnGetPlacementArray(CZones* zones, unsigned minLevel, bool sizeOnly, CArray<ZnPlacement>* placements);

// The occlusion fade of one prop over seconds: T waits 1.5 s (then the
// opacity falls by 2 a second to 0.2); clear, T climbs back to 0.5 s and
// the opacity rises by 4 a second.
void ZnPropFadeStep(ZnProp* prop, bool occluding, float seconds);

// ---------------------------------------------------------------- ground-cover atlas

inline constexpr unsigned ZONE_ATLAS_CLASSES = 16;  // class 16 is the whole 2048 x 2048 budget
// The texel size of a block class (as of a size code).
void ZnAtlasClassDims(unsigned cls, uint32_t* width, uint32_t* height);
// Places count textures (sizes: width, height pairs) in one atlas: positions
// gets an x, y pair per texture, width and height the atlas's size. A
// texture outside 8..512 or not w/2 <= h <= w counts as 8 x 8.
void ZnAtlasPack(unsigned count, const uint32_t* sizes, uint32_t* positions, uint32_t* width, uint32_t* height);

// ---------------------------------------------------------------- ground-cover clusters

// The records and the atlas of the referenced ground-cover models (after
// the import; nothing without a graphics device).
void ZnClusterAtlasBuild(CZones* zones);
// The cluster of the 4 x 4 block whose low cell is (x, y): every level-0
// prop of its cells with a ground-cover id in one renderer model; none when
// it has no such prop. Lit by the light texture of the terrain chunk under
// the block where the device can.
void ZnClusterBuild(CZones* zones, const ZnCellRect& block);
// The same with the light texture given (none: the plain material); the
// caller keeps its reference.
void ZnClusterBuildLit(CZones* zones, const ZnCellRect& block, HHandle light);
// Releases the cluster of the block holding level-0 cell (x, y).
void ZnClusterRelease(CZones* zones, int32_t x, int32_t y);
// Distance opacity of a cluster from the stored eye.
void ZnClusterFade(const CZones* zones, ZnCluster* cluster);
// The light texture's transform of a lit cluster (texture transform 0):
// world (x, y) to (u, v) over its terrain chunk.
void ZnClusterSetLightTransform(ZnCluster* cluster);
// Rebuilds the visible clusters that wait for their terrain chunk's light
// texture once it exists; true when one was rebuilt (the lists are stale).
bool ZnClusterRetryLight(CZones* zones);
// The clusters the visibility grid shows, into the main and reflection lists.
void ZnClusterCollectVisible(CZones* zones);
// Appends the visible clusters of a pass (faded first on the main pass).
void ZnClusterRender(CZones* zones, unsigned pass, CArray<HGrModel>* models);
// Advances the sway phase by elapsed x wind sway and sets "znAfs".
void ZnClusterSway(CZones* zones, float elapsed, float windSway);
void ZnClusterFreeAll(CZones* zones);

// ---------------------------------------------------------------- Zones chunk

inline constexpr uint32_t ZONES_CHUNK_SIGNATURE = 0x59220320;
inline constexpr uint32_t ZONES_CHUNK_VERSION = 10;
// The bloated payload into an empty zones object; false on a format error
// (the caller destroys the object).
bool ZnImport(CZones* zones, unsigned bytes, const void* data, const char16_t* names);
// The stripped payload expanded into dst (appended); false on a format
// error.
bool ZnBloat(const MapRect& rect, uint32_t mapFlags, unsigned bytes, const void* data, MsProgress* progress,
             CArray<uint8_t>* dst);
