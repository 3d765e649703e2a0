// The map object and the chunk table, for the map's own files and tests.
#pragma once

#include <cstdint>

#include "engine/map/map.h"
#include "engine/map/mapfile.h"
#include "engine/map/mapparams.h"
#include "engine/map/mapleast.h"

template <class T>
class CArray;
struct CTerrain;
struct PathState;
struct PeBinding;

// The loaded map. Components a map type has no chunk for stay null.
struct CMap {
    uint32_t type;
    MapParams params;
    CMapLocations locations;
    CMapMission mission;
    PathState* path;
    PeBinding* pathEngine;
    CProps* props;
    CSight* sight;
    CTerrain* terrain;
    CMapCollision* collision;
    uint32_t mapId;
    CMapCubeMap cubeMap;
    CEnvironment* environment;
    CMapLight* light;
    CMapOccluders* occluders;
    CShore* shore;
    CMapSound* sound;
    CMapVisData* visData;
    CMapWater* water;
    CZones* zones;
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
