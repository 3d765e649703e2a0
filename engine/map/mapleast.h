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
#include "engine/map/sight/sight.h"
#include "engine/map/zones/zones.h"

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
struct CZones;
struct CMapCubeMap : MapLeastRecord {};
struct CMapSound : MapLeastRecord {};
struct CMapOccluders : MapLeastRecord {};

// The number of names in a double-terminated list (null: none).
unsigned MapLeastCountNames(const char16_t* names);


void MapCubeMapCreate(CMapCubeMap* cubeMap);
bool MapCubeMapLoad(CMapCubeMap* cubeMap, unsigned bytes, const void* data);
void MapCubeMapDestroy(CMapCubeMap* cubeMap);
// A new reference to the first sample's cube when it is flagged and which
// is 1; none for a null cube map. The least form keeps no samples.
HHandle MapCubeMapGetFlagged(const CMapCubeMap* cubeMap, unsigned which);


CMapSound* MapSoundCreate(const MapRect& rect, CEnvironment* environment);
bool MapSoundLoad(CMapSound* sound, unsigned bytes, const void* data, const char16_t* names);
void MapSoundDestroy(CMapSound* sound);

CMapOccluders* MapOccludersCreate();
bool MapOccludersLoad(CMapOccluders* occluders, unsigned bytes, const void* data);
void MapOccludersDestroy(CMapOccluders* occluders);
// Drawing the occlusion planes is for development builds only: it says so.
void MapOccludersShowPlanes();
