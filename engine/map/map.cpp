#include "engine/map/map.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/map/terrain/terrain.h"

bool MapBloatFile(uint32_t fileId, uint32_t bytes, const void* data, CArray<uint8_t>* outBuffer) {
    (void)fileId, (void)bytes, (void)data, (void)outBuffer;
    return true;
}

bool MapBloatTerrainTexture(uint32_t bytes, const void* data, CArray<uint8_t>* expanded) {
    (void)bytes, (void)data, (void)expanded;
    return true;
}

namespace {

struct Map {
    float eye[3];
    float target[3];
    MapRect rect;
    uint32_t id;
};
Map* s_map;
unsigned s_renderViews;
unsigned s_warmUps;
std::u16string s_testName;
MapRect s_testRect;

}  // namespace

int MapIsCreated() {
    return s_map ? 1 : 0;
}

void MapGetViewPoints(float eye[3], float target[3]) {
    ASSERT_TEXT(s_map, "map");
    std::memcpy(eye, s_map->eye, sizeof s_map->eye);
    std::memcpy(target, s_map->target, sizeof s_map->target);
}

void MapRenderView(const float eye[3], const float target[3], const float up[3], unsigned flags) {
    ASSERT_TEXT(s_map, "map");
    (void)eye, (void)target, (void)up, (void)flags;
    ++s_renderViews;
}

unsigned MapGetRenderViewCount() {
    return s_renderViews;
}

void MapTestCreate(const float eye[3], const float target[3]) {
    MapTestDestroy();
    s_map = new Map;
    std::memcpy(s_map->eye, eye, sizeof s_map->eye);
    std::memcpy(s_map->target, target, sizeof s_map->target);
}

void MapTestDestroy() {
    delete s_map;
    s_map = nullptr;
    s_renderViews = 0;
    s_warmUps = 0;
    s_testName.clear();
}

void MapTestAddMap(const char16_t* fileName, const MapRect& rect) {
    s_testName = fileName ? fileName : u"";
    s_testRect = rect;
}

int MapLoad(const char16_t* fileName, uint32_t a, uint32_t b, uint32_t c) {
    (void)a, (void)b, (void)c;
    ASSERT_TEXT(!s_map, "!s_map");
    if (!fileName || s_testName.empty() || s_testName != fileName)
        return 0;
    s_map = new Map{};
    s_map->rect = s_testRect;
    return 1;
}

void MapUnload() {
    delete s_map;
    s_map = nullptr;
}

int MapIsLoaded() {
    return MapIsCreated();
}

void MapSetId(uint32_t mapId) {
    ASSERT_TEXT(s_map, "map");
    s_map->id = mapId;
}

uint32_t MapGetId() {
    return s_map ? s_map->id : 0;
}

void MapGetRect(MapRect* out) {
    ASSERT_TEXT(s_map, "map");
    *out = s_map->rect;
}

void MapUpdateView(uint32_t a, const float eye[3], const float direction[3], const float up[3], float out[3]) {
    (void)a, (void)eye, (void)up;
    ASSERT_TEXT(s_map, "map");
    float length = 0;
    for (int i = 0; i < 3; ++i)
        length += direction[i] * direction[i];
    length = std::sqrt(length);
    for (int i = 0; i < 3; ++i)
        out[i] = length > 0 ? direction[i] / length : 0.0f;
}

unsigned MapCollectRenderModels(uint32_t a, uint32_t b, uint32_t c) {
    (void)a, (void)b, (void)c;
    return 0;
}

unsigned MapRenderModels(uint32_t a, void* list, uint32_t b, uint32_t c, uint32_t d) {
    (void)a, (void)list, (void)b, (void)c, (void)d;
    ++s_warmUps;
    return 0;
}

unsigned MapGetWarmUpCount() {
    return s_warmUps;
}

namespace {

int s_prefs[MAP_PREFS];  // the preferences the terrain does not keep (0 and 3)
unsigned s_terrainApplies;
CTerrain* s_terrain;  // the current map's terrain, once the loader makes one

}  // namespace

// Preferences 1 (reflections) and 2 (terrain quality) are the terrain's own.
void MapSetPref(unsigned pref, int value) {
    ASSERT(pref < MAP_PREFS);
    if (pref == MAP_PREF_REFLECTIONS || pref == MAP_PREF_TEX_QUALITY)
        TrnSetPref(pref, value);
    else
        s_prefs[pref] = value;
}
int MapGetPref(unsigned pref) {
    ASSERT(pref < MAP_PREFS);
    if (pref == MAP_PREF_REFLECTIONS || pref == MAP_PREF_TEX_QUALITY)
        return TrnGetPref(pref);
    return s_prefs[pref];
}
void MapApplyTerrainPrefs() {
    ++s_terrainApplies;
    if (s_terrain)
        TrnApplyTexPrefs(s_terrain);
}
unsigned MapGetTerrainApplyCount() {
    return s_terrainApplies;
}
void MapTestResetPrefs() {
    for (int& p : s_prefs)
        p = 0;
    TrnResetModuleState();
    s_terrainApplies = 0;
}
