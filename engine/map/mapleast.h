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
struct CMapWater : MapLeastRecord {};
struct CEnvironment : MapLeastRecord {};
struct CShore : MapLeastRecord {};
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

CMapWater* MapWaterCreate();
bool MapWaterLoad(CMapWater* water, unsigned bytes, const void* data, const char16_t* names);
void MapWaterDestroy(CMapWater* water);

CEnvironment* EnvCreateDefault(const MapRect& rect);
CEnvironment* EnvLoad(const MapRect& rect, unsigned bytes, const void* data, const char16_t* names,
                      CTerrain* terrain, CMapWater* water);
void EnvDestroy(CEnvironment* environment);
// The default environment's answers: haze (0x60, 0x80, 0x80) from 5000 to
// 15000 units, water at altitude 0, nothing to reflect.
uint32_t EnvGetHazeColor(const CEnvironment* environment);  // ARGB, alpha 255
float EnvGetViewDistance(const CEnvironment* environment);   // haze far x the detail scale
float EnvGetWaterLevel(const CEnvironment* environment);
bool EnvIsReflectionNeeded(const CEnvironment* environment);
// A light group: the secondary (shadow side) colour and intensity, the sun's
// colour and intensity, and the sun's angle above the horizon in radians.
struct EnvLightGroup {
    uint8_t secondaryBgr[3];
    float secondaryIntensity;
    uint8_t sunBgr[3];
    float sunIntensity;
    float sunAngle;
};
// Kind 0 the applied settings' light, 1 the global settings'; the default
// environment has one light group.
void EnvGetLight(const CEnvironment* environment, unsigned kind, EnvLightGroup* out);
// (cos angle, 0, sin angle) of the applied light group.
CVector3 EnvGetSunDirection(const CEnvironment* environment);
// Process-wide; values below 0.1 become 0.1.
void EnvSetDetailScale(float scale);
float EnvGetDetailScale();

// Process-wide detail factor of the decoration (1 or 2).
void ZnSetDetailFactor(unsigned factor);
unsigned ZnGetDetailFactor();

CShore* ShoreCreate(const MapRect& rect);
bool ShoreImport(CShore* shore, unsigned bytes, const void* data, const char16_t* names);
void ShoreDestroy(CShore* shore);

CSight* SightCreate(const uint32_t guid[4], const MapRect& rect);
bool SightImport(CSight* sight, unsigned bytes, const void* data);
bool SightBloat(uint32_t flags, CProps* props, CZones* zones, unsigned bytes, const void* data,
                MsProgress* progress, CArray<uint8_t>* dst);
void SightDestroy(CSight* sight);

CMapSound* MapSoundCreate(const MapRect& rect, CEnvironment* environment);
bool MapSoundLoad(CMapSound* sound, unsigned bytes, const void* data, const char16_t* names);
void MapSoundDestroy(CMapSound* sound);

CMapOccluders* MapOccludersCreate();
bool MapOccludersLoad(CMapOccluders* occluders, unsigned bytes, const void* data);
void MapOccludersDestroy(CMapOccluders* occluders);
// Drawing the occlusion planes is for development builds only: it says so.
void MapOccludersShowPlanes();
