#include "engine/map/mapvis.h"

#include "base/os/win32/exe/errdump/errassert.h"

namespace mapvis {

// Every level's bits, all set: the largest level (0) has 400 rows of 13
// words; the others use the front of it.
uint32_t s_allVisible[MAP_VIS_LEVEL0_WORDS];
bool s_allVisibleSet;

const uint32_t* AllVisible() {
    if (!s_allVisibleSet) {
        for (uint32_t& word : s_allVisible)
            word = 0xFFFFFFFF;
        s_allVisibleSet = true;
    }
    return s_allVisible;
}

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
    const uint32_t* bits = mapvis::AllVisible();
    if (end)
        *end = bits + MapVisLevelWords(level);
    return bits;
}
