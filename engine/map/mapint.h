// The map object and the chunk table, for the map's own files and tests.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

#include "engine/map/map.h"
#include "engine/map/mapfile.h"
#include "engine/map/mapparams.h"
#include "engine/map/mapenv.h"
#include "engine/map/sight/sight.h"
#include "engine/map/zones/zones.h"
#include "engine/map/mapwater.h"
#include "engine/map/mapshore.h"
#include "engine/map/mapcollision.h"
#include "engine/map/maplight.h"
#include "engine/map/maplocations.h"
#include "engine/map/mapmission.h"
#include "engine/map/mapoverlay.h"
#include "engine/map/mapvisdata.h"
#include "engine/map/props/props.h"
#include "engine/map/cubemap/mapcubemap.h"
#include "engine/map/occluders/mapoccluders.h"
#include "engine/map/sound/mapsound.h"

template <class T>
class CArray;
struct CTerrain;
struct PathState;
struct PeBinding;

enum : uint32_t {
    MAP_STATE_CAMERA_STORED = 0x1,  // cleared for the first update and around a snapshot
    MAP_STATE_DEVICE_RESET = 0x2,   // the first update of this map reset the device
};
enum : uint32_t {
    MAP_RENDER_OVERLAYS = 0x1,
    MAP_RENDER_REFLECTION = 0x2,  // the visibility update saw water reflect something
};
inline constexpr unsigned MAP_RENDER_MODELS_GROWTH = 64;

// The loaded map. Components a map type has no chunk for stay null.
struct CMap {
    uint32_t type;
    MapParams params;
    CMapLocations locations;
    CMapMission mission;
    PathState* path;
    PeBinding* navMesh;
    CProps* props;
    CSight* sight;
    CTerrain* terrain;
    CMapCollision* collision;
    uint32_t mapId;
    CMapCubeMap* cubeMap;
    CEnvironment* environment;
    CMapLight* light;
    CMapOccluders* occluders;
    CShore* shore;
    CMapSound* sound;
    CMapVisData* visData;
    CMapWater* water;
    CZones* zones;
    CMapOverlays overlays;

    // The frame's state (the map's own, not a chunk's).
    uint32_t frameCount;       // MapUpdate calls; props and zones key their collection by it
    CVector3 cameraEye;        // the camera of the last MapUpdate
    CVector3 cameraTarget;
    CVector3 cameraUp;
    CVector3 viewDir;          // its unit view direction, kept when eye meets target
    uint32_t paused;           // between MapPauseUpdates and MapResumeUpdates
    uint32_t state;            // MAP_STATE_*
    uint32_t pathTilesShown;
    uint32_t renderFlags = 0xffffffff;  // MAP_RENDER_*: both set until the first update
    CArray<HHandle> renderModels{MAP_RENDER_MODELS_GROWTH};  // empty outside the reflection and snapshot
};

// What one conversion carries from chunk to chunk: the parameters of the
// map being converted and the components earlier steps built for later
// ones (the path build reads the terrain and the props).
struct MapBloatState {
    MapParams params;
    CProps* props;
    CZones* zones;
    CTerrain* terrain;
    CMapCollision* collision;
};

using MapChunkCreateProc = void (*)(const MapDims& dims, unsigned type, unsigned stage,
                                    MsProgress* progress, CMap* map);
using MapChunkDestroyProc = void (*)(unsigned stage, CMap* map);
// data is null when the file has only the chunk's dependency list; names
// is null when it has data and no list.
using MapChunkLoadProc = bool (*)(unsigned stage, const char16_t* name, unsigned type, unsigned bytes,
                                  const void* data, const char16_t* names, MsProgress* progress,
                                  CMap* map);
using MapChunkBloatProc = bool (*)(unsigned stage, unsigned type, unsigned bytes, const void* data,
                                   const char16_t* names, MapBloatState* state, MsProgress* progress,
                                   CArray<uint8_t>* dst);

struct MapChunkInfo {
    const char16_t* name;
    MapChunkCreateProc create;
    MapChunkDestroyProc destroy;
    MapChunkLoadProc load;
    MapChunkBloatProc bloat;
};

// The list entry flag: the converter leaves the chunk's dependency list out.
inline constexpr unsigned MAP_CHUNK_FLAG_NO_DEPENDENCIES = 1;

struct MapChunkEntry {
    unsigned id;
    unsigned flags;
};

struct MapTypeInfo {
    unsigned stage;
    unsigned containerType;
    const MapChunkEntry* chunks;
    unsigned count;
};

extern const char16_t* const s_stageText[MAP_STAGES];
extern const char16_t* const s_typeText[MAP_CHUNK_KINDS];
extern const MapChunkInfo s_chunkInfo[MAP_CHUNK_IDS];
const MapTypeInfo& MapGetTypeInfo(unsigned type);

// The name the Map Parameters bloat step reads its record under in place of
// a file name (it keys the guid).
extern const char16_t MAP_BLOAT_NAME[];
