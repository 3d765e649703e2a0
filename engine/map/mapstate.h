// The map module's state, shared by the map's life (map.cpp) and its frame
// (mapframe.cpp). Game thread only.
#pragma once

#include <cstdint>

#include "engine/map/map.h"

struct CMap;

// The current map lives in slot 5 of the calling thread's property context
// (null before the first load); the preferences and counters are the
// module's.
CMap* MapCurrentGet();
void MapCurrentSet(CMap* map);
// Registers the slot's destroy procedure (a context that goes with its map
// frees it); start-up only.
void MapStartup();

struct MapModuleState {
    uint32_t prefs[MAP_PREFS];  // 0, 1 and 3; 2 is read back from the terrain
};
extern MapModuleState s_mapState;

namespace mapload {
// The high-detail preference applied to the map's parts.
void SetHighDetail(bool on);
}  // namespace mapload
