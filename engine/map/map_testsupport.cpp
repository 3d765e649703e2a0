// The map module's reset and frame count, the tests' own ground, and the
// overlays' read-back (map.h, mapoverlay.h). Test support: the tests link
// it, the program does not. Their links wrap MapQueryLoadedAltitude (the
// link option comes with this library, under the function's mangled name),
// so its callers outside the map stand on a test's ground when one is set.
#include <algorithm>

#include "engine/map/mapfile.h"
#include "engine/map/mapint.h"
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
}

// MapQueryLoadedAltitude itself, and its stand-in in the links.
extern "C" bool __real__Z22MapQueryLoadedAltitudeRK8MapPointfPfP8CVector3(const MapPoint& point, float radius,
                                                                         float* altitude, CVector3* normal);
extern "C" bool __wrap__Z22MapQueryLoadedAltitudeRK8MapPointfPfP8CVector3(const MapPoint& point, float radius,
                                                                         float* altitude, CVector3* normal);

namespace {

MapTestAltitudeQuery s_mapTestAltitudeQuery = nullptr;

}  // namespace

bool __wrap__Z22MapQueryLoadedAltitudeRK8MapPointfPfP8CVector3(const MapPoint& point, float radius,
                                                              float* altitude, CVector3* normal) {
    if (s_mapTestAltitudeQuery)
        return s_mapTestAltitudeQuery(point, radius, altitude, normal);
    return __real__Z22MapQueryLoadedAltitudeRK8MapPointfPfP8CVector3(point, radius, altitude, normal);
}

void MapTestSetAltitudeQuery(MapTestAltitudeQuery query) {
    s_mapTestAltitudeQuery = query;
}

uint32_t MapTestFrameCount() {
    return MapCurrentGet() ? MapCurrentGet()->frameCount : 0;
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

