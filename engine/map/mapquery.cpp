// What the current map answers about its ground: altitudes under a point.
//
// Points come from the game server and the agents: a point outside the map
// is clamped inside (and logged), and a prop plane the props do not know
// answers with the terrain, never by indexing the props with it.
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/map/map.h"
#include "engine/map/mapenv.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/mapwater.h"
#include "engine/map/path/path.h"
#include "engine/map/navmesh/pebinding.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnaltitude.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "engine/map/terrain/trnlight.h"
#include "engine/map/terrain/trnmodel.h"
#include "engine/map/terrain/trnoverlay.h"
#include "engine/map/griditer.h"
#include "engine/map/path/path.h"
#include "engine/map/terrain/trnsegment.h"
#include "engine/map/terrain/trntex.h"
#include "engine/model/model.h"

namespace mapquery {

// Up is negative z here, so of two altitudes the smaller one is the higher.
const CVector3 UP{0, 0, -1.0f};

// The prop and its layer behind a plane, or false when the path data
// does not know the plane as a layer of a prop the props hold (a plane can
// come from the game server).
bool PlaneProp(const CMap* map, uint32_t plane, unsigned* prop, unsigned* layer) {
    // Both the path data and the props are needed: the first turns a plane into a prop and layer,
    // the second says whether that prop exists.
    if (!map->path || !map->props)
        return false;
    // Starting at -1 makes a lookup that fills in nothing count as a failure below.
    int32_t index = -1, propLayer = -1;
    PathGetProp(map->path, plane, &index, &propLayer);
    if (index < 0 || propLayer < 0 || unsigned(index) >= PropsGetCount(map->props))
        return false;
    *prop = unsigned(index);
    *layer = unsigned(propLayer);
    return true;
}

}  // namespace mapquery

// Answers from the navigation mesh if one is loaded, otherwise from the terrain and, for a plane
// other than 0, from the prop behind it. Either output may be null. A false result can still come
// with a usable altitude, because the terrain's value is stored before the prop is looked up.
bool MapQueryAltitude(const MapPoint& point, float radius, float* altitude, CVector3* normal) {
    using namespace mapquery;
    ASSERT_TEXT(MapCurrentGet(), "map");
    CMap* map = MapCurrentGet();
    // A map carries a navigation mesh only when the library loaded one: a
    // map without a mesh keeps to its terrain.
    if (map->navMesh && PeIsLoaded(map->navMesh)) {
        // The mesh query yields no slope, so the normal is straight up even when the query fails.
        if (normal)
            *normal = UP;
        AgentPoint p{point.x, point.y, point.plane, 0};
        float found = 0;
        const bool ok = PeQueryAltitude(map->navMesh, p, &found);
        if (altitude)
            *altitude = ok ? found : 0.0f;
        return ok;
    }
    const MapRect& r = map->params.rect;
    float x = point.x, y = point.y;
    // Written as a negated inside test so that a NaN coordinate, which fails every comparison, is
    // treated as outside.
    if (!(x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1)) {
        LogMsg(2, "MapQueryAltitude() invalid params point=(%f,%f,%u) mapRect=(%f,%f,%f,%f)", double(x), double(y),
               point.plane, double(r.x0), double(r.y0), double(r.x1), double(r.y1));
        // The point is put one unit inside the edge, or less on a rectangle narrower than that. On
        // a map from -3072 to 3072, an x of 5000 becomes 3071 and a NaN becomes -3071.
        const float dx = r.x1 - r.x0 < 1.0f ? r.x1 - r.x0 : 1.0f;
        const float dy = r.y1 - r.y0 < 1.0f ? r.y1 - r.y0 : 1.0f;
        // NaN fails every comparison: it lands on the lower bound.
        x = x > r.x0 + dx ? (x < r.x1 - dx ? x : r.x1 - dx) : r.x0 + dx;
        y = y > r.y0 + dy ? (y < r.y1 - dy ? y : r.y1 - dy) : r.y0 + dy;
    }
    float terrainAltitude = 0;
    float terrainNormal[3] = {0, 0, -1.0f};
    bool found = false;
    if (map->terrain)
        found = TrnQueryAltitude(map->terrain, CCircle{x, y, radius}, &terrainAltitude,
                                 normal ? terrainNormal : nullptr) != 0;
    // Discards whatever a failed terrain query may have left, so the altitude reported without
    // ground is 0.
    if (!found)
        terrainAltitude = 0;
    if (altitude)
        *altitude = terrainAltitude;
    if (point.plane == 0) {
        if (normal)
            *normal = {terrainNormal[0], terrainNormal[1], terrainNormal[2]};
        return found;
    }
    if (normal)
        *normal = UP;
    // Without an altitude to fill, the prop is not consulted and the result speaks for the terrain
    // alone.
    if (!altitude)
        return found;
    unsigned prop, layer;
    if (!PlaneProp(map, point.plane, &prop, &layer))
        return false;  // a missing prop: the terrain's altitude stands and the query fails
    float propAltitude = 0;
    if (!PropQueryAltitude(map->props, prop, layer, CVector3{x, y, terrainAltitude}, radius, &propAltitude))
        return false;
    *altitude = propAltitude < terrainAltitude ? propAltitude : terrainAltitude;
    // The higher surface was taken, which is the smaller z: with terrain at 0, a prop at -120
    // gives -120 and one at 40 gives 0. Success here rests on the prop's answer, even if the
    // terrain had none.
    return true;
}

// Checking for a loaded map first keeps the call from reaching the assertion in MapQueryAltitude;
// when it fails, both outputs stay untouched.
bool MapQueryLoadedAltitude(const MapPoint& point, float radius, float* altitude, CVector3* normal) {
    return MapIsLoaded() && MapQueryAltitude(point, radius, altitude, normal);
}

// Drops the success flag, so a 0 may mean level ground or no answer; a plane whose prop is missing
// yields the terrain's altitude.
float MapGetAltitude(const MapPoint& point, float radius) {
    float altitude = 0;
    MapQueryAltitude(point, radius, &altitude, nullptr);
    return altitude;
}

// For points known to have ground: a miss asserts here, where MapQueryTerrainAltitude would return
// false. The plane of the point is ignored.
float MapGetTerrainAltitude(const MapPoint& point, float radius) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    float altitude = 0;
    const bool found = MapQueryTerrainAltitude(point, radius, &altitude);
    ASSERT_TEXT(found, "found");
    return altitude;
}

// Unlike MapQueryAltitude, this accepts a missing map and does not clamp the point. The altitude
// pointer is required, as it is zeroed before any check.
bool MapQueryTerrainAltitude(const MapPoint& point, float radius, float* altitude) {
    *altitude = 0;
    CMap* map = MapCurrentGet();
    if (!map || !map->terrain || !std::isfinite(point.x) || !std::isfinite(point.y) || !(radius >= 0))
        return false;
    return TrnQueryAltitude(map->terrain, CCircle{point.x, point.y, radius}, altitude, nullptr) != 0;
}

// The normal is set to straight up first, so each early return leaves a valid answer; a point on a
// prop plane always gets that one.
void MapGetGroundNormal(const MapPoint& point, float radius, CVector3* normal) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    CMap* map = MapCurrentGet();
    *normal = mapquery::UP;
    // Agents' points can come from the server: one that is not a number
    // gets level ground.
    if (point.plane || !map->terrain || !std::isfinite(point.x) || !std::isfinite(point.y) || !(radius >= 0))
        return;
    float n[3] = {0, 0, -1.0f};
    TrnQueryNormal(map->terrain, CCircle{point.x, point.y, radius}, n);
    *normal = {n[0], n[1], n[2]};
}

// The order of the tests is the priority when several flags are set: 0x190 carries all three and
// gives 28, 0x90 gives 40, and 0x80 alone gives 12.
uint32_t MapSurfaceFromModelFlags(uint32_t modelFileFlags) {
    if (modelFileFlags & 0x100)
        return 28;
    if (modelFileFlags & 0x10)
        return 40;
    if (modelFileFlags & 0x80)
        return 12;
    return 0;
}

// A prop plane takes its surface from the flags of the prop's model file, the ground from the
// terrain's tile. A prop that cannot be resolved gives 0 and does not fall back to the terrain
// beneath it.
uint32_t MapGetSurfaceType(const MapPoint& point) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    CMap* map = MapCurrentGet();
    if (point.plane) {
        unsigned prop, layer;
        if (!mapquery::PlaneProp(map, point.plane, &prop, &layer))
            return 0;
        HModel model = PropGetModel(map->props, prop);
        if (!model)
            return 0;
        const uint32_t surface = MapSurfaceFromModelFlags(ModelGetFileFlags(model));
        // The model handle obtained above is released here, after its flags have been read.
        HandleClose(model);
        return surface;
    }
    if (!map->terrain)
        return 0;
    const CTerrain* terrain = map->terrain;
    const float dx = point.x - terrain->mapRect.x0;
    const float dy = terrain->mapRect.y1 - point.y;  // tile rows run from the top edge down
    const uint32_t w = terrain->mapMgr.m_tileIds.w, h = terrain->mapMgr.m_tileIds.h;
    // This must pass before the conversions to unsigned below: it turns away negative and NaN
    // offsets, and the strict upper bounds keep the column under w and the row under h.
    if (!(dx >= 0 && dy >= 0 && dx < float(w) * MAP_TILE_SIZE && dy < float(h) * MAP_TILE_SIZE))
        return 0;
    const uint32_t bits = TrnGetTileSurface(terrain, uint32_t(dx / MAP_TILE_SIZE), uint32_t(dy / MAP_TILE_SIZE)) &
                          MAP_SURFACE_MASK;
    // A tile with no surface bits gets the default, while a point off the grid gets plain 0 above.
    return bits ? bits : MAP_SURFACE_DEFAULT;
}

// The list is not cleared here, so callers that reuse one must do it. A false result can still
// leave points in it, as with a line wholly outside the map.
bool MapQueryTerrainLine(const CVector2& start, const CVector2& end, CArray<CVector3>* lineVertices) {
    ASSERT_TEXT(MapCurrentGet() && MapCurrentGet()->terrain, "map->terrain");
    return TrnQueryLine(MapCurrentGet()->terrain, start, end, lineVertices) != 0;
}

void MapGetElementSize(unsigned element, CVector2* size) {
    static const float s_sizes[MAP_ELEMENTS] = {3072.0f, MAP_TILE_SIZE};
    // The index is checked before the table is read; a bad one reports an assertion and yields a
    // zero size.
    if (element >= MAP_ELEMENTS) {
        ErrAssert("element < MAP_ELEMENTS", __FILE__, __LINE__);
        *size = {0, 0};
        return;
    }
    *size = {s_sizes[element], s_sizes[element]};
}

// Segments and sight lines: the props before the terrain, the sight data
// before the terrain.
bool MapIntersectTerrain(const CVector3& start, const CVector3& direction, float* distance) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    ASSERT_TEXT(distance, "distance");
    const CTerrain* terrain = MapCurrentGet()->terrain;
    // The distance goes in as the reach of the ray and comes back as the distance to the hit;
    // without terrain it stays as it was.
    return terrain && TrnIntersectSegment(terrain, start, direction, distance);
}

// The pick: the cylinder on a copy of the distance, and only then the
// drawn models on the real one, so the last prop that passed both wins.
bool MapIntersectProps(const CVector3& start, const CVector3& direction, float* distance, unsigned* propIndex) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    ASSERT_TEXT(distance && propIndex, "distance && propIndex");
    const CProps* props = MapCurrentGet()->props;
    bool hit = false;
    const unsigned count = props ? PropsGetCount(props) : 0;
    for (unsigned i = 0; i < count; ++i) {
        // A cylinder encloses its prop loosely, so its hit can lie nearer than the model's. Kept
        // in the real distance, it could cut the ray short before the drawn model is tested.
        float copy = *distance;
        if (PropIntersectCylinder(props, i, start, direction, &copy) &&
            PropIntersectRenderModels(props, i, start, direction, distance)) {
            *propIndex = i;
            hit = true;
        }
    }
    return hit;
}

// Props and terrain share one distance: a prop hit shortens it, and the terrain then counts only
// if it is nearer still. The plane is 0 for terrain, but also for a prop layer the path data
// lacks, so 0 alone does not prove a ground hit.
bool MapIntersectSegment(const CVector3& start, const CVector3& direction, CVector3* hitPoint, uint32_t* plane) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    ASSERT_TEXT(hitPoint && plane, "hitPoint && plane");
    CMap* map = MapCurrentGet();
    float distance = MAP_SEGMENT_LENGTH;
    bool hit = false;
    *plane = 0;
    unsigned prop = 0, layer = 0;
    // The second point lies just one direction length away and serves to give the direction; how
    // far the ray reaches is carried by the distance.
    if (map->props && PropsIntersectSegment(map->props, start, start + direction, &distance, &prop, &layer)) {
        // Collision layers count from 1; the path data's prop layers from 0.
        *plane = map->path && layer ? PathFindPropLayer(map->path, prop, layer - 1) : 0;
        hit = true;
    }
    if (MapIntersectTerrain(start, direction, &distance)) {
        *plane = 0;
        hit = true;
    }
    if (!hit) {
        *hitPoint = {0, 0, 0};
        return false;
    }
    *hitPoint = start + direction * distance;
    return true;
}

// True means the line is blocked. The hit distance is written only in that case, so a caller's
// earlier value survives a clear line.
bool MapTestLineOfSight(const CVector3& from, const CVector3& to, unsigned flags, float* hitDistance, float radius) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    ASSERT_TEXT(hitDistance, "hitDistance");
    // A line of no length has no direction and blocks nothing, so it ends here.
    if (from.x == to.x && from.y == to.y && from.z == to.z)
        return false;
    CMap* map = MapCurrentGet();
    const CVector3 d = to - from;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    float fraction = 1.0f;
    bool hit = map->sight && SightTestLine(map->sight, from, to, flags, &fraction, radius);
    // Both tests report a fraction of the line, turned into map units by its length: 0.25 of a
    // 1920-unit line is 480.
    if (hit)
        *hitDistance = fraction * length;
    if (flags & MAP_SIGHT_TERRAIN && map->terrain) {
        float terrainFraction = 0;
        if (TrnTestSegment(map->terrain, from, to, &terrainFraction)) {
            const float distance = terrainFraction * length;
            // The nearer obstacle wins: a terrain hit at 480 replaces a sight hit at 960, but not
            // one at 300.
            if (!hit || distance < *hitDistance) {
                *hitDistance = distance;
                hit = true;
            }
        }
    }
    return hit;
}

void MapSightSetKeyState(uint32_t key, uint32_t state) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    // A map without sight data ignores the request; the terrain and path switches below do
    // likewise for their own parts.
    if (CSight* sight = MapCurrentGet()->sight)
        SightSetKeyState(sight, key, state);
}

void MapSetTerrainUpdates(bool enable) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    if (CTerrain* terrain = MapCurrentGet()->terrain)
        TrnEnableUpdates(terrain, enable ? 1 : 0);
}

void MapToggleTerrainDebug() {
    ASSERT_TEXT(MapCurrentGet(), "map");
    if (CTerrain* terrain = MapCurrentGet()->terrain)
        TrnToggleDebugOverlay(terrain);
}

void MapTogglePathDebug(uint32_t color) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    if (PathState* path = MapCurrentGet()->path)
        PathDebugToggle(path, color);
}

// The dimensions count tiles, and a row of tiles has one more vertex than tiles: 64 tiles a side
// give 65 vertices.
void MapGetTerrainVertexRect(TrnSampleRect* rect) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    ASSERT_TEXT(rect, "rect");
    const CTerrain* terrain = MapCurrentGet()->terrain;
    *rect = terrain ? TrnSampleRect{0, 0, terrain->dims.x + 1, terrain->dims.y + 1} : TrnSampleRect{0, 0, 0, 0};
}

void MapGetTerrainTileRect(CGridIter<float>* out, const TrnSampleRect& rect) {
    ASSERT_TEXT(MapCurrentGet() && MapCurrentGet()->terrain, "map->terrain");
    *out = TrnMapIterHeights(MapCurrentGet()->terrain, rect);
}

HGrTexture MapGetTerrainLight(uint32_t x, uint32_t y) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    CTerrain* terrain = MapCurrentGet()->terrain;
    if (!terrain || x >= terrain->dims.x || y >= terrain->dims.y)
        return nullptr;
    return TrnGetChunkLightMap(terrain, x, y, nullptr);
}

const uint16_t* MapGetTerrainTextureData(unsigned* size) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    ASSERT_TEXT(size, "size");
    *size = 0;
    const CTerrain* terrain = MapCurrentGet()->terrain;
    // The size was zeroed first, so the null returned without terrain comes with a matching size
    // of 0.
    return terrain ? TrnGetTileColors(terrain, size) : nullptr;
}

const uint32_t* MapGetTerrainTiles(unsigned* count) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    ASSERT_TEXT(count, "count");
    *count = 0;
    const CTerrain* terrain = MapCurrentGet()->terrain;
    return terrain ? TrnGetSurfaceCodes(terrain, count) : nullptr;
}

bool MapQueryTerrainVertices(const TrnSampleRect* vertexRect, CArray<CVector3>* vertices) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    ASSERT_TEXT(vertexRect, "vertexRect");
    ASSERT_TEXT(vertices, "vertices");
    // Cleared before the terrain check, so a false result leaves an empty list and not the
    // vertices of an earlier call.
    vertices->Clear();
    const CTerrain* terrain = MapCurrentGet()->terrain;
    if (!terrain)
        return false;
    TrnQueryVertices(terrain, *vertexRect, vertices);
    return true;
}

void MapGetTerrainTileRectLit(CGridIter<uint8_t>* out, const TrnSampleRect& rect) {
    ASSERT_TEXT(MapCurrentGet() && MapCurrentGet()->terrain, "map->terrain");
    *out = TrnMapIterIntensity(MapCurrentGet()->terrain, rect);
}

// ---------------------------------------------------------------- props

namespace mapquery {

// The props and the index of the prop with the key, or null.
CProps* PropWithKey(uint32_t key, unsigned* index) {
    // The map is asserted here on behalf of the callers, which look the prop up anew on each
    // request and ignore a key that is not found.
    ASSERT_TEXT(MapCurrentGet(), "map");
    CProps* props = MapCurrentGet()->props;
    const int found = props ? PropFindIndex(props, key) : -1;
    if (found < 0)
        return nullptr;
    *index = unsigned(found);
    return props;
}

}  // namespace mapquery

void MapPropBlitTexture(uint32_t key, unsigned textureSlot) {
    unsigned index;
    if (CProps* props = mapquery::PropWithKey(key, &index))
        PropBlitTexture(props, index, textureSlot);
}

void MapPropPlaySequence(uint32_t key, uint32_t sequence, uint32_t flags) {
    unsigned index;
    if (CProps* props = mapquery::PropWithKey(key, &index))
        PropPlaySequence(props, index, sequence, flags);
}

void MapPropSetRecord(uint32_t key, const float values[5]) {
    unsigned index;
    if (CProps* props = mapquery::PropWithKey(key, &index))
        PropSetColorAdjust(props, index, values);
}

void MapPropSetBlitCallback(uint32_t key, uint32_t context, MapPropBlitCallback callback) {
    unsigned index;
    if (CProps* props = mapquery::PropWithKey(key, &index))
        PropSetBlitCallback(props, index, context, callback);
}

void MapPropsCycleDebugView() {
    ASSERT_TEXT(MapCurrentGet(), "map");
    if (CProps* props = MapCurrentGet()->props)
        PropsCycleVisMode(props);
}

// Takes the prop's position in the list, as MapIntersectProps reports it, and not a key.
const char16_t* MapGetPropName(unsigned propIndex) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    const CProps* props = MapCurrentGet()->props;
    return props ? PropGetFileName(props, propIndex) : nullptr;
}

void MapPropEnablePathLayer(uint32_t key, unsigned layer, bool enable) {
    unsigned index;
    CMap* map = MapCurrentGet();
    // The lookup has to come first: it asserts that there is a map before the path data is read
    // through it.
    if (!mapquery::PropWithKey(key, &index) || !map->path)
        return;
    // 0 is the ground: a prop without that layer names no pathing map.
    const uint32_t pathMap = PathFindPropLayer(map->path, index, layer);
    if (!pathMap)
        return;
    if (enable)
        PathEnableLayer(map->path, pathMap);
    else
        PathDisableLayer(map->path, pathMap);
}

void MapEnvGetLight(unsigned kind, EnvLightGroup* light) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    ASSERT_TEXT(light, "light");
    EnvGetLight(MapCurrentGet()->environment, kind, light);
}

namespace {

// Asserts the map but not the environment, which is passed on to the wrappers below as it stands.
CEnvironment* MapQueryEnvironment() {
    ASSERT_TEXT(MapCurrentGet(), "map");
    return MapCurrentGet()->environment;
}

}  // namespace

void MapEnvFade(uint32_t fromTag, uint32_t toTag, float seconds) {
    EnvFade(MapQueryEnvironment(), fromTag, toTag, seconds);
}

void MapEnvFireworksStart(const char16_t* const textures[4], const char16_t* skyTexture, const char16_t* soundName,
                          unsigned paletteChoice) {
    EnvFireworksStart(MapQueryEnvironment(), textures, skyTexture, soundName, paletteChoice);
}

void MapEnvFireworksStop() {
    EnvFireworksStop(MapQueryEnvironment());
}

void MapEnvSetLightZone(unsigned zone) {
    EnvSetLightZone(MapQueryEnvironment(), zone);
}

int32_t MapEnvGetWaterKind() {
    return EnvGetWaterKind(MapQueryEnvironment());
}

// ---------------------------------------------------------------- water

float MapGetWaterLevel() {
    const CMap* map = MapCurrentGet();
    // With z pointing down, infinity puts the water below everything, so no point counts as under
    // it.
    if (!map)
        return INFINITY;
    // The surface as it is drawn, with its waves: what wades and what
    // floats on it (splashes, ripples) meets the water the player sees.
    if (map->water)
        return MapWaterGetLevel(map->water);
    // The environment's level has the opposite sign to the map's z: a level of 50 becomes -50.
    return map->environment ? -EnvGetWaterLevel(map->environment) : INFINITY;
}

uint32_t MapGetWaterType() {
    const CMap* map = MapCurrentGet();
    if (!map || !map->environment)
        return 0;
    const int32_t kind = EnvGetWaterKind(map->environment);
    // Kinds outside 0 to 3 fold to 0, so -1 and 4 both give 0; MapEnvGetWaterKind returns the same
    // value unfiltered.
    return kind >= 0 && kind < 4 ? uint32_t(kind) : 0;
}

// ---------------------------------------------------------------- cube maps

HGrTexture MapCubeMapGetTexture(const CVector3& point) {
    CMap* map = MapCurrentGet();
    return map && map->cubeMap ? MapCubeMapGetTexture(map->cubeMap, point) : nullptr;
}

HGrTexture MapCubeMapGetFlagged(unsigned which) {
    const CMap* map = MapCurrentGet();
    // A missing map is passed on as a null cube map, leaving the answer to the called overload,
    // whereas the lookup by point returns null itself.
    return MapCubeMapGetFlagged(map ? map->cubeMap : nullptr, which);
}
