#include "engine/map/mapvis.h"

#include "base/os/win32/exe/errdump/errassert.h"

namespace mapvis {

const uint32_t s_allVisible[MAP_VIS_LEVEL_WORDS] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
};

float s_heightParam = MAP_VIS_DEFAULT_HEIGHT_PARAM;

}  // namespace mapvis

void MapVisSetHeightParam(float parameter) {
    mapvis::s_heightParam = parameter;
}

float MapVisGetHeightParam() {
    return mapvis::s_heightParam;
}

void MapVisReset() {
    mapvis::s_heightParam = MAP_VIS_DEFAULT_HEIGHT_PARAM;
}

const uint32_t* MapVisGetLevelBits(unsigned visType, unsigned level, const uint32_t** end) {
    ASSERT(visType < 2);
    ASSERT(level < 5);
    if (end)
        *end = mapvis::s_allVisible + MAP_VIS_LEVEL_WORDS;
    return mapvis::s_allVisible;
}
