#include "engine/map/map.h"

bool MapBloatFile(uint32_t fileId, uint32_t bytes, const void* data, CArray<uint8_t>* outBuffer) {
    (void)fileId, (void)bytes, (void)data, (void)outBuffer;
    return true;
}

bool MapBloatTerrainTexture(uint32_t bytes, const void* data, CArray<uint8_t>* expanded) {
    (void)bytes, (void)data, (void)expanded;
    return true;
}

int MapIsCreated() {
    return 0;
}
