// The map module's reset, the overlays' read-back and the tests' pond (map.h,
// mapoverlay.h, mapwater.h). Test support: the tests link it, the program does not.
#include <algorithm>

#include "engine/map/mapfile.h"
#include "engine/map/mapoverlaypriv.h"
#include "engine/map/mapstate.h"
#include "engine/map/mapwater.h"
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

void MapOverlayTestGetInfo(HMapOverlay overlay, MapOverlayTestInfo* info) {
    const CMapOverlay* o = mapoverlay::Get(overlay);
    *info = {o->flags,
             o->color,
             o->radius,
             {o->rect.x0, o->rect.y0, o->rect.x1, o->rect.y1},
             {o->texScale.x, o->texScale.y},
             o->scaleFactor,
             o->model,
             o->geoset,
             o->rebuilds,
             o->link.IsLinked()};
}

MapWaterValues MapWaterTestPond(float w1, float w3, float w7, float w8) {
    MapWaterValues v{};
    const float w[10] = {0, w1, 1, w3, 1, 1, 1, w7, w8, 0.5f};
    std::copy(w, w + 10, v.w);
    v.farDistance = MAP_WATER_FAR_DISTANCE;
    v.windX = 1;
    v.colorA = 0xC080B0D0;
    v.colorB = 0x60808080;
    return v;
}
