/*
 * Keeps a minimal record of the chunks for the cube map, sound and occluders. Their loads go
 * through LeastAccept, which notes sizes and counts without reading the payload and succeeds on
 * any input. The cube map is reset in place in its caller's storage, while sound and occluders are
 * allocated by create and freed by destroy.
 */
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
    // The braces matter: plain new T could leave the sizes and the loaded flag indeterminate.
    return new T{};
}

}  // namespace

unsigned MapLeastCountNames(const char16_t* names) {
    unsigned count = 0;
    // The inner loop steps past each terminator: "a\0bc\0\0" counts 2, and a list starting with
    // zero counts 0.
    for (const char16_t* p = names; p && *p; ++count)
        while (*p++) {
        }
    return count;
}


void MapCubeMapCreate(CMapCubeMap* cubeMap) { *cubeMap = {}; }
bool MapCubeMapLoad(CMapCubeMap* cubeMap, unsigned bytes, const void* data) {
    return LeastAccept(cubeMap, bytes, data, nullptr);
}
void MapCubeMapDestroy(CMapCubeMap* cubeMap) { *cubeMap = {}; }
HHandle MapCubeMapGetFlagged(const CMapCubeMap* cubeMap, unsigned which) {
    (void)cubeMap;
    (void)which;
    return nullptr;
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
