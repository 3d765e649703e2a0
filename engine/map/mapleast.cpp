#include "engine/map/mapleast.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"

namespace {

// Takes the chunk: what a least component keeps of it.
bool LeastAccept(MapLeastRecord* record, unsigned bytes, const void* data, const char16_t* names) {
    record->dataBytes = data ? bytes : 0;
    record->nameCount = MapLeastCountNames(names);
    record->loaded = true;
    return true;
}

template <class T>
T* LeastNew() {
    return new T{};
}

}  // namespace

unsigned MapLeastCountNames(const char16_t* names) {
    unsigned count = 0;
    for (const char16_t* p = names; p && *p; ++count)
        while (*p++) {
        }
    return count;
}


CZones* ZnCreate(const MapRect&, uint32_t) { return LeastNew<CZones>(); }
bool ZnImport(CZones* zones, unsigned bytes, const void* data, const char16_t* names) {
    ASSERT_TEXT(zones, "zones");
    return LeastAccept(zones, bytes, data, names);
}
bool ZnBloat(uint32_t, unsigned, const void*, const char16_t*, MsProgress*, CArray<uint8_t>*) {
    return true;
}
void ZnSetTerrain(CZones* zones, CTerrain* terrain) { zones->terrain = terrain; }
void ZnSetEnvironment(CZones* zones, CEnvironment* environment) { zones->environment = environment; }
void ZnDestroy(CZones* zones) { delete zones; }


void MapCubeMapCreate(CMapCubeMap* cubeMap) { *cubeMap = {}; }
bool MapCubeMapLoad(CMapCubeMap* cubeMap, unsigned bytes, const void* data) {
    return LeastAccept(cubeMap, bytes, data, nullptr);
}
void MapCubeMapDestroy(CMapCubeMap* cubeMap) { *cubeMap = {}; }

namespace mapleast {

unsigned s_zonesDetail = 1;

}  // namespace mapleast

void ZnSetDetailFactor(unsigned factor) { mapleast::s_zonesDetail = factor; }
unsigned ZnGetDetailFactor() { return mapleast::s_zonesDetail; }


CSight* SightCreate(const uint32_t*, const MapRect&) { return LeastNew<CSight>(); }
bool SightImport(CSight* sight, unsigned bytes, const void* data) {
    return LeastAccept(sight, bytes, data, nullptr);
}
bool SightBloat(uint32_t, CProps* props, CZones*, unsigned, const void*, MsProgress*, CArray<uint8_t>*) {
    ASSERT_TEXT(props, "props");
    return true;
}
void SightDestroy(CSight* sight) { delete sight; }
bool SightTestLine(const CSight* sight, const CVector3&, const CVector3&, unsigned, float* fraction, float) {
    ASSERT_TEXT(sight, "sight");
    *fraction = 1.0f;
    return false;
}

CMapSound* MapSoundCreate(const MapRect&, CEnvironment*) { return LeastNew<CMapSound>(); }
bool MapSoundLoad(CMapSound* sound, unsigned bytes, const void* data, const char16_t* names) {
    return LeastAccept(sound, bytes, data, names);
}
void MapSoundDestroy(CMapSound* sound) { delete sound; }


CMapOccluders* MapOccludersCreate() { return LeastNew<CMapOccluders>(); }
bool MapOccludersLoad(CMapOccluders* occluders, unsigned bytes, const void* data) {
    return LeastAccept(occluders, bytes, data, nullptr);
}
void MapOccludersDestroy(CMapOccluders* occluders) { delete occluders; }

void MapOccludersShowPlanes() {
    LogMsg(0, "Occlusion plane rendering is only enabled for Dev. build versions.");
}
