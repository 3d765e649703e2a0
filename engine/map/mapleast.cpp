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

CMapWater* MapWaterCreate() { return LeastNew<CMapWater>(); }
bool MapWaterLoad(CMapWater* water, unsigned bytes, const void* data, const char16_t* names) {
    return LeastAccept(water, bytes, data, names);
}
void MapWaterDestroy(CMapWater* water) { delete water; }

CEnvironment* EnvCreateDefault(const MapRect&) { return LeastNew<CEnvironment>(); }
CEnvironment* EnvLoad(const MapRect&, unsigned bytes, const void* data, const char16_t* names, CTerrain*,
                      CMapWater*) {
    CEnvironment* environment = LeastNew<CEnvironment>();
    LeastAccept(environment, bytes, data, names);
    return environment;
}
void EnvDestroy(CEnvironment* environment) { delete environment; }

namespace mapleast {

constexpr uint32_t DEFAULT_HAZE_ARGB = 0xFF608080;  // stored blue 0x80, green 0x80, red 0x60
// The default settings' light: a pale secondary, a yellow sun at 45 degrees.
constexpr EnvLightGroup DEFAULT_LIGHT = {{0xFF, 0xC8, 0xC8}, 0.7f, {0x80, 0xFF, 0xFF}, 0.8f, 0.7853982f};
constexpr float DEFAULT_HAZE_FAR = 15000.0f;
constexpr float MIN_DETAIL_SCALE = 0.1f;
float s_envDetailScale = 1.0f;
unsigned s_zonesDetail = 1;

}  // namespace mapleast

uint32_t EnvGetHazeColor(const CEnvironment*) { return mapleast::DEFAULT_HAZE_ARGB; }
float EnvGetViewDistance(const CEnvironment*) { return mapleast::DEFAULT_HAZE_FAR * mapleast::s_envDetailScale; }
float EnvGetWaterLevel(const CEnvironment*) { return 0.0f; }
bool EnvIsReflectionNeeded(const CEnvironment*) { return false; }
void EnvGetLight(const CEnvironment*, unsigned kind, EnvLightGroup* out) {
    ASSERT_TEXT(kind <= 1, "No valid case for switch variable 'type'");
    *out = mapleast::DEFAULT_LIGHT;
}
CVector3 EnvGetSunDirection(const CEnvironment*) {
    const float angle = mapleast::DEFAULT_LIGHT.sunAngle;
    return {std::cos(angle), 0, std::sin(angle)};
}
void EnvSetDetailScale(float scale) {
    mapleast::s_envDetailScale = scale < mapleast::MIN_DETAIL_SCALE ? mapleast::MIN_DETAIL_SCALE : scale;
}
float EnvGetDetailScale() { return mapleast::s_envDetailScale; }
void ZnSetDetailFactor(unsigned factor) { mapleast::s_zonesDetail = factor; }
unsigned ZnGetDetailFactor() { return mapleast::s_zonesDetail; }


CShore* ShoreCreate(const MapRect&) { return LeastNew<CShore>(); }
bool ShoreImport(CShore* shore, unsigned bytes, const void* data, const char16_t* names) {
    return LeastAccept(shore, bytes, data, names);
}
void ShoreDestroy(CShore* shore) { delete shore; }

CSight* SightCreate(const uint32_t*, const MapRect&) { return LeastNew<CSight>(); }
bool SightImport(CSight* sight, unsigned bytes, const void* data) {
    return LeastAccept(sight, bytes, data, nullptr);
}
bool SightBloat(uint32_t, CProps* props, CZones*, unsigned, const void*, MsProgress*, CArray<uint8_t>*) {
    ASSERT_TEXT(props, "props");
    return true;
}
void SightDestroy(CSight* sight) { delete sight; }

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
