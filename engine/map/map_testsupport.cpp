// The map module's reset for tests (map.h). Test support: the tests link
// it, the program does not.
#include "engine/map/mapfile.h"
#include "engine/map/mapstate.h"
#include "engine/map/terrain/terrain.h"

void MapTestReset() {
    if (MapCurrentGet())
        MapDestroy(MapCurrentGet());
    MapCurrentSet(nullptr);
    if (s_mapState.prefs[MAP_PREF_HIGH_DETAIL])
        mapload::SetHighDetail(false);
    for (uint32_t& pref : s_mapState.prefs)
        pref = 0;
    TrnResetModuleState();
    s_mapState.prefs[MAP_PREF_REFLECTIONS] = uint32_t(TrnGetPref(MAP_PREF_REFLECTIONS));
    s_mapState.stats = {};
}
