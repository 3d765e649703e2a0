#include "engine/map/map.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"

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
};
Map* s_map;
unsigned s_renderViews;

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
}

namespace {

int s_prefs[MAP_PREFS];
unsigned s_terrainApplies;

}  // namespace

void MapSetPref(unsigned pref, int value) {
    ASSERT(pref < MAP_PREFS);
    s_prefs[pref] = value;
}
int MapGetPref(unsigned pref) {
    ASSERT(pref < MAP_PREFS);
    return s_prefs[pref];
}
void MapApplyTerrainPrefs() {
    ++s_terrainApplies;
}
unsigned MapGetTerrainApplyCount() {
    return s_terrainApplies;
}
void MapTestResetPrefs() {
    for (int& p : s_prefs)
        p = 0;
    s_terrainApplies = 0;
}
