// The map module's state, shared by the map's life (map.cpp) and its frame
// (mapframe.cpp). Game thread only.
#pragma once

#include <cstdint>

#include "engine/map/map.h"

struct CMap;

struct MapModuleState {
    CMap* map;                  // the current map, null before the first load
    uint32_t prefs[MAP_PREFS];  // 0, 1 and 3; 2 is read back from the terrain
    MapStats stats;
};
extern MapModuleState s_mapState;
