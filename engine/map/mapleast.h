// Least forms of the map components whose own code is not built yet.
//
// Each is an empty record that accepts its chunk, so a map with that chunk
// loads and converts, and keeps how much it was given so the chunk table
// can be tested: the payload's size, the number of dependency names, and
// whether it was made from data or created without. A bloat writes nothing,
// so the converter copies the payload as it stands. Each component's own
// code replaces its part of this file.
#pragma once

#include <cstdint>

#include "engine/map/map.h"
#include "engine/map/mapenv.h"

template <class T>
class CArray;
struct MsProgress;
struct CTerrain;
struct CEnvironment;

struct MapLeastRecord {
    unsigned dataBytes;  // payload given to the last load, 0 when created
    unsigned nameCount;  // dependency names given with it
    bool loaded;         // from a chunk, not created
};

struct CProps;
struct CZones : MapLeastRecord {
    CTerrain* terrain;            // the map's terrain, for placing decoration
    CEnvironment* environment;
};
struct CMapCubeMap : MapLeastRecord {};
struct CSight : MapLeastRecord {};
struct CMapSound : MapLeastRecord {};
struct CMapOccluders : MapLeastRecord {};

// The number of names in a double-terminated list (null: none).
unsigned MapLeastCountNames(const char16_t* names);


CZones* ZnCreate(const MapRect& rect, uint32_t flags);
bool ZnImport(CZones* zones, unsigned bytes, const void* data, const char16_t* names);
bool ZnBloat(uint32_t flags, unsigned bytes, const void* data, const char16_t* names,
             MsProgress* progress, CArray<uint8_t>* dst);
void ZnSetTerrain(CZones* zones, CTerrain* terrain);
void ZnSetEnvironment(CZones* zones, CEnvironment* environment);
void ZnDestroy(CZones* zones);

void MapCubeMapCreate(CMapCubeMap* cubeMap);
bool MapCubeMapLoad(CMapCubeMap* cubeMap, unsigned bytes, const void* data);
void MapCubeMapDestroy(CMapCubeMap* cubeMap);

// Process-wide detail factor of the decoration (1 or 2).
void ZnSetDetailFactor(unsigned factor);
unsigned ZnGetDetailFactor();

CSight* SightCreate(const uint32_t guid[4], const MapRect& rect);
bool SightImport(CSight* sight, unsigned bytes, const void* data);
bool SightBloat(uint32_t flags, CProps* props, CZones* zones, unsigned bytes, const void* data,
                MsProgress* progress, CArray<uint8_t>* dst);
void SightDestroy(CSight* sight);
// Whether the sight data blocks the segment; *fraction the nearest hit's
// share of it (1.0 when nothing). No solids are loaded yet: nothing blocks.
bool SightTestLine(const CSight* sight, const CVector3& start, const CVector3& end, unsigned flags, float* fraction,
                   float radius);

CMapSound* MapSoundCreate(const MapRect& rect, CEnvironment* environment);
bool MapSoundLoad(CMapSound* sound, unsigned bytes, const void* data, const char16_t* names);
void MapSoundDestroy(CMapSound* sound);

CMapOccluders* MapOccludersCreate();
bool MapOccludersLoad(CMapOccluders* occluders, unsigned bytes, const void* data);
void MapOccludersDestroy(CMapOccluders* occluders);
// Drawing the occlusion planes is for development builds only: it says so.
void MapOccludersShowPlanes();
