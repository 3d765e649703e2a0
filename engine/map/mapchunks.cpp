// The chunk table: which procedures make, load, convert and free each
// component of a map, and the chunk lists of the four map types.
//
// Every procedure checks its component's pointer: empty before it is made
// ("!map->terrain"), set before it is freed ("map->terrain"). Loads of the
// Bloated-only chunks refuse any other stage, and the bloat procedures do
// nothing (the converter then copies the payload) unless the target is
// the Bloated stage. The client never makes server or editor data, so the
// procedures that would need it refuse those map types.
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/map/mapint.h"
#include "engine/map/navmesh/pebinding.h"
#include "engine/map/mapcollision.h"
#include "engine/map/path/path.h"
#include "engine/map/path/pathbuild.h"
#include "engine/map/props/props.h"
#include "engine/map/services/msprogress.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnimport.h"
#include "engine/map/zones/zones.h"

// Supplies the procedures that create, load, bloat and free a map's chunks, and the table and
// ordered lists that select them. Create and load procedures fill a pointer or member of the CMap;
// bloat procedures work on a MapBloatState instead, appending expanded bytes to dst and in several
// cases keeping a decoded object there for later steps. Order matters because components use one
// another: parameters give the rectangle, zones must exist before terrain and environment attach
// to them, the environment precedes sound, and the path and sight builds read what earlier bloats
// left in the state.
const char16_t MAP_BLOAT_NAME[] = u"QVMB";

namespace {

// The terrain calls take a CRect where the map keeps a MapRect; the corners go across in the same
// order, with no scaling or swapping.
CRect TerrainRect(const MapRect& r) {
    return {r.x0, r.y0, r.x1, r.y1};
}

// Returns a reference into the map's own parameters, so the Map Parameters chunk has to be settled
// before a procedure that sizes its component by this rectangle runs.
const MapRect& RectOf(const CMap* map) {
    return map->params.rect;
}

// Stage-bound procedures: a load at another stage is a caller's mistake.
void RequireBloated(unsigned stage) {
    // Only the expanded form is decoded by the loads that call this. Water, Light, Header and Map
    // Parameters do not call it and so accept whatever stage they are given.
    if (stage != MAP_STAGE_BLOAT)
        ASSERT_SWITCH(stage);
}

// The bytes a bloat wrote after its start: where the bloat state reads
// from, since the converter's copy comes only later.
const uint8_t* BloatWritten(CArray<uint8_t>* dst, unsigned from, unsigned* bytes) {
    *bytes = dst->Count() - from;
    // With from = 100 and a final count of 340 this gives 240 bytes starting at offset 100; if
    // nothing was appended it gives 0 bytes and null. The pointer goes into dst's own storage, so
    // it must be used before dst grows again.
    return *bytes ? dst->Ptr() + from : nullptr;
}

// A load that fails frees what it made: the loader unwinds only the
// chunks before the failed one.
bool ChunkLoaded(bool ok, MapChunkDestroyProc destroy, unsigned stage, CMap* map) {
    // By now the caller has stored the component in the map and run its import, since ok is
    // evaluated before the call. The destroy procedure therefore finds the pointer it asserts on,
    // frees the half-filled object and sets the pointer back to null.
    if (!ok)
        destroy(stage, map);
    return ok;
}

// Header (0).
bool HeaderLoad(unsigned, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t*,
                MsProgress*, CMap*) {
    // The signature and the version are two 32-bit words, so 7 bytes are refused and 8 are enough.
    // Bytes beyond the eighth are accepted and not looked at.
    if (!data || bytes < 8)
        return false;
    const uint32_t signature = ByteLoadLe32(data);
    const uint32_t version = ByteLoadLe32(static_cast<const uint8_t*>(data) + 4);
    if (signature != MAP_HEADER_SIGNATURE)
        return false;
    // Tested after the signature, so data that is no map header at all fails quietly, and the log
    // line appears only for a real header of another version.
    if (version != MAP_HEADER_VERSION) {
        LogMsg(2, "Map incorrect header version (found %u, expected %u)", version, MAP_HEADER_VERSION);
        return false;
    }
    return true;
}

// Terrain (2).
void TerrainCreate(const MapDims&, unsigned type, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(type == MAP_TYPE_CLIENT, "Client cannot create server maps");
    ASSERT_TEXT(!map->terrain, "!map->terrain");
    map->terrain = TrnCreate(TerrainRect(RectOf(map)), map->params.flags);
    // The new terrain is handed to the zones at once, which is why Zones stands before Terrain in
    // the client and edit lists.
    ASSERT_TEXT(map->zones, "map->zones");
    ZnSetTerrain(map->zones, map->terrain);
}
void TerrainDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->terrain, "map->terrain");
    // The zones were given this terrain when it was made, so they are detached before it is freed;
    // otherwise they would be left with a dangling pointer. The test covers a map whose zones are
    // already gone.
    if (map->zones)
        ZnSetTerrain(map->zones, nullptr);
    TrnDestroy(map->terrain);
    map->terrain = nullptr;
}
bool TerrainLoad(unsigned stage, const char16_t*, unsigned type, unsigned bytes, const void* data,
                 const char16_t* names, MsProgress* progress, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(!map->terrain, "!map->terrain");
    ASSERT_TEXT(type != MAP_TYPE_SERVER, "Clients cannot create server maps");
    // Narrower than the assertion above: an edit type passes the assertion but still gets a plain
    // failure here, as does a chunk without data.
    if (type != MAP_TYPE_CLIENT || !data)
        return false;
    // A null name list is replaced by a list holding just its terminator, so TrnBloat gets a real
    // pointer. It is static, so the pointer stays good after this call returns.
    static const char16_t s_noNames[1] = {0};
    map->terrain = TrnBloat(TerrainRect(RectOf(map)), map->params.flags, bytes, static_cast<const uint8_t*>(data),
                            names ? names : s_noNames, progress);
    // Nothing has to be unwound on this path: TrnBloat returned no object and the zones have not
    // been told of one yet.
    if (!map->terrain)
        return false;
    ASSERT_TEXT(map->zones, "map->zones");
    ZnSetTerrain(map->zones, map->terrain);
    return true;
}
bool TerrainBloat(unsigned stage, unsigned type, unsigned bytes, const void* data, const char16_t* names,
                  MapBloatState* state, MsProgress* progress, CArray<uint8_t>* dst) {
    if (stage != MAP_STAGE_BLOAT)
        return true;
    ASSERT_TEXT(type == MAP_TYPE_CLIENT || type == MAP_TYPE_CLIENT_EDIT, "Clients cannot bloat server maps");
    // dst may already hold bytes when this procedure is called, so the start is noted before the
    // expansion; BloatWritten later uses it to find just the terrain's part.
    const unsigned from = dst->Count();
    // Expansion takes one half of this chunk's progress and the decoding below the other. Each
    // push has its pop before a return can happen, which keeps the progress stack level even when
    // the expansion fails.
    MsProgressPush(progress, 0.5f);
    const bool ok =
        TrnBloatData(TerrainRect(state->params.rect), bytes, static_cast<const uint8_t*>(data), progress, dst) != 0;
    MsProgressPop(progress);
    if (!ok)
        return false;
    unsigned written;
    const uint8_t* bloated = BloatWritten(dst, from, &written);
    MsProgressPush(progress, 0.5f);
    static const char16_t s_noNames[1] = {0};
    // Decodes the bytes just written into a terrain for the state, because the path build needs
    // its heights. If nothing was written, no terrain is built here, and PathChunkBloat fails
    // later should the state have none.
    if (bloated)
        state->terrain =
            TrnBloat(TerrainRect(state->params.rect), state->params.flags, written, bloated,
                     names ? names : s_noNames, progress);
    // The state's zones, when an earlier step built them, get the terrain just as a loaded map's
    // zones do. SightChunkBloat later passes those same zones on.
    if (state->zones)
        ZnSetTerrain(state->zones, state->terrain);
    MsProgressPop(progress);
    return true;
}

// Zones (3).
void ZonesCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->zones, "!map->zones");
    // Only the rectangle and the flags are needed here. The terrain and the environment are
    // attached later by their own procedures, through ZnSetTerrain and ZnSetEnvironment.
    map->zones = ZnCreate(RectOf(map), map->params.flags);
}
void ZonesDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->zones, "map->zones");
    ZnDestroy(map->zones);
    map->zones = nullptr;
}
bool ZonesLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t* names,
               MsProgress*, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(!map->zones, "!map->zones");
    // Made and stored before the payload is looked at, so an empty chunk still leaves a zones
    // object for the terrain and the environment to attach to, and a failed import has something
    // for ChunkLoaded to free.
    map->zones = ZnCreate(RectOf(map), map->params.flags);
    // A Zones chunk without payload bytes stands for a map without zones.
    if (!data || !bytes)
        return true;
    return ChunkLoaded(ZnImport(map->zones, bytes, data, names), ZonesDestroy, stage, map);
}
bool ZonesBloat(unsigned stage, unsigned, unsigned bytes, const void* data, const char16_t* names,
                MapBloatState* state, MsProgress* progress, CArray<uint8_t>* dst) {
    if (stage != MAP_STAGE_BLOAT)
        return true;
    // Nothing is appended to dst for an empty chunk, but the state still gets an empty zones
    // object, so the later steps that test state->zones find one.
    if (!data || !bytes) {
        state->zones = ZnCreate(state->params.rect, state->params.flags);
        return true;
    }
    const unsigned from = dst->Count();
    if (!ZnBloat(state->params.rect, state->params.flags, bytes, data, progress, dst))
        return false;
    ASSERT_TEXT(!state->zones, "!state->zones");
    // A separate decoded copy for the later steps: the terrain attaches to it, the path build
    // takes obstacles from it and the sight build receives it. It stays in the state even if the
    // import below fails, unlike in ZonesLoad, where ChunkLoaded frees it.
    state->zones = ZnCreate(state->params.rect, state->params.flags);
    ASSERT_TEXT(state->zones, "state->zones");
    unsigned written;
    const uint8_t* bloated = BloatWritten(dst, from, &written);
    // The newly written form when there is one, else the copy to come.
    return bloated ? ZnImport(state->zones, written, bloated, names) : ZnImport(state->zones, bytes, data, names);
}

// Props (4).
void PropsChunkCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->props, "!map->props");
    map->props = PropsCreate(RectOf(map));
}
void PropsChunkDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->props, "map->props");
    PropsDestroy(map->props);
    map->props = nullptr;
}
// A Props chunk without payload bytes stands for a map without props.
bool PropsChunkLoad(unsigned stage, const char16_t*, unsigned type, unsigned bytes, const void* data,
                    const char16_t* names, MsProgress*, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(type == MAP_TYPE_CLIENT, "Only clients can bloat client maps");
    ASSERT_TEXT(!map->props, "!map->props");
    // As with zones, the object exists before the payload is examined, so map->props is set after
    // each successful load, whether or not the chunk held props.
    map->props = PropsCreate(RectOf(map));
    if (!data || !bytes)
        return true;
    return ChunkLoaded(PropsImport(map->props, bytes, data, names, false), PropsChunkDestroy, stage, map);
}
bool PropsChunkBloat(unsigned stage, unsigned type, unsigned bytes, const void* data, const char16_t* names,
                     MapBloatState* state, MsProgress* progress, CArray<uint8_t>* dst) {
    if (stage != MAP_STAGE_BLOAT)
        return true;
    ASSERT_TEXT(type != MAP_TYPE_SERVER, "Only servers can bloat server maps");
    ASSERT_TEXT(!state->props, "!state->props");
    // An empty props object is stored rather than null because PathChunkBloat and SightChunkBloat
    // both fail when state->props is null. A map without props can thus still have its path and
    // sight data built.
    if (!data || !bytes) {
        state->props = PropsCreate(state->params.rect);
        return true;
    }
    const unsigned from = dst->Count();
    // Expanding the props counts as nine tenths of the chunk's progress and reading them back as
    // the last tenth. The pop comes before the test of ok so that a failure leaves the stack as it
    // was found.
    MsProgressPush(progress, 0.9f);
    const bool ok = PropsBloat(bytes, data, names, progress, dst);
    MsProgressPop(progress);
    if (!ok)
        return false;
    // The path build of this expansion reads the props' path data.
    MsProgressPush(progress, 0.1f);
    state->props = PropsCreate(state->params.rect);
    unsigned written;
    const uint8_t* bloated = BloatWritten(dst, from, &written);
    // There is no fallback to the source bytes here, unlike in ZonesBloat: if PropsBloat reports
    // success but wrote nothing, bloated is null and the whole step fails.
    const bool imported = bloated && PropsImport(state->props, written, bloated, names, true);
    MsProgressPop(progress);
    return imported;
}

// Water (6).
void WaterCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->water, "!map->water");
    map->water = MapWaterCreate();
}
void WaterDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->water, "map->water");
    MapWaterDestroy(map->water);
    map->water = nullptr;
}
bool WaterLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t* names,
               MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->water, "!map->water");
    map->water = MapWaterCreate();
    // An empty chunk gets no shortcut: data and bytes go to MapWaterLoad as they are, and its
    // answer decides whether the new water object is kept or freed.
    return ChunkLoaded(MapWaterLoad(map->water, bytes, data, names), WaterDestroy, stage, map);
}

// Mission (7): part of the map object, nothing to free.
void MissionCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    // The mission data lives inside the CMap, so creating it sets up that member in place. There
    // is no pointer to assert on, and the table has no destroy procedure for it.
    MapMissionCreate(&map->mission);
}
bool MissionLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t*,
                 MsProgress*, CMap* map) {
    RequireBloated(stage);
    return MapMissionLoad(&map->mission, bytes, data);
}

// Path (8).
// The path loader reports its steps through the map's progress stack.
void PathProgressPush(void* arg, float cost) {
    // arg is the MsProgress that PathChunkLoad put into its PathProgress. The cast back is valid
    // only for that type, so another user of these two callbacks must pass an MsProgress as well.
    MsProgressPush(static_cast<MsProgress*>(arg), cost);
}
void PathProgressPop(void* arg) {
    MsProgressPop(static_cast<MsProgress*>(arg));
}

void PathChunkCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->path, "!map->path");
    const float start[2] = {0, 0};
    // The path is tied to the map by params.guid, so the parameters have to be in place first.
    // start is a local array, passed just for the duration of the call.
    map->path = PathCreate(map->params.guid, 1, start);
}
void PathChunkDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->path, "map->path");
    PathDestroy(map->path);
    map->path = nullptr;
}
bool PathChunkLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t*,
                   MsProgress* progress, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(!map->path, "!map->path");
    // Bundles the two callbacks with their argument for PathBloat. It lives on the stack, which
    // suffices because it is needed only while the loader runs; without a progress object the
    // loader gets null instead of callbacks with a null argument.
    const PathProgress steps{PathProgressPush, PathProgressPop, progress};
    // Without data the byte count is forced to 0, so PathBloat is not told of bytes that are not
    // there. PathBloat makes the object itself, and a null result means the load failed.
    map->path = PathBloat(map->params.guid, data ? bytes : 0, data, progress ? &steps : nullptr);
    return map->path != nullptr;
}
// What the path build reads of the map: the ground's heights, the map's
// own pathing lines, then the props' pathing records, the portal lines on
// the ground and the props' table of pathing maps.
void PathCollectInputs(const MapBloatState* state, CArray<float>* heights, PathBuildInputs* in) {
    // The caller must have checked state->terrain and state->props, since both are used below
    // without a test. Collision and zones are optional: without them their points and obstacles
    // are simply left out.
    in->mapWord = state->params.flags;
    in->mapRect = state->terrain->mapRect;  // where its samples stand
    TrnDims dims{};
    TrnMapCopyHeights(state->terrain, &dims, heights);
    in->sampleDims[0] = dims.x;
    in->sampleDims[1] = dims.y;
    // Only a pointer is stored, while the samples stay in the caller's array. That array must
    // outlive the path build and must not be resized after this line; PathChunkBloat keeps it as a
    // local next to the inputs for this reason.
    in->heights = heights->Ptr();
    if (state->collision) {
        CArray<MapCollisionVertex> vertices;
        MapCollisionExport(state->collision, &vertices, &in->portalPoints);
        // The map's own lines carry only x, y, flags and an id, so the height, the layer and the
        // linked layer are filled with 0. The props' points added further down bring values for
        // all seven fields.
        for (const MapCollisionVertex& v : vertices)
            in->collisionPoints.Add(PathCollisionPoint{v.x, v.y, 0, 0, int32_t(v.flags), int16_t(v.id), 0});
    }
    CArray<PropCollisionPoint> propPoints;
    CArray<PropPortalPoint> propPortals;
    // The props' points and portals come out in their own record types and are then appended
    // behind the map's. With 10 map points and 5 prop points, the props' take places 10 to 14 in
    // collisionPoints.
    PropGetPathSegments(state->props, &propPoints, &propPortals);
    for (const PropCollisionPoint& p : propPoints)
        in->collisionPoints.Add(PathCollisionPoint{p.x, p.y, p.z, int32_t(p.layer), int32_t(p.flags),
                                                   int16_t(p.link), int16_t(p.linkLayer)});
    for (const PropPortalPoint& p : propPortals)
        in->portalPoints.Add(CVector2{p.x, p.y});
    unsigned layers = 0;
    const uint16_t* table = PropGetPathLayers(state->props, &layers);
    // table points into data reached through the state's props, so its entries are copied into the
    // inputs; the count comes back through layers.
    in->propTable.Append(table, layers);
    // Every decoration of the coarser levels with a radius is an obstacle.
    if (state->zones) {
        CArray<ZnPlacement> placements;
        ZnGetPlacementArray(state->zones, 2, true, &placements);
        // A placement of size 0 takes up no ground and is skipped. The others become circles with
        // the size as radius, and their height is dropped.
        for (const ZnPlacement& p : placements)
            if (p.size != 0)
                in->obstacles.Add(CCircle{p.position.x, p.position.y, p.size});
    }
}

bool PathChunkBloat(unsigned stage, unsigned type, unsigned bytes, const void* data, const char16_t*,
                    MapBloatState* state, MsProgress* progress, CArray<uint8_t>* dst) {
    if (stage != MAP_STAGE_BLOAT)
        return true;
    ASSERT_TEXT(type != MAP_TYPE_SERVER, "Only servers can bloat server maps");
    // The path build stands on the ground and the props the earlier steps
    // built.
    if (!state->terrain || !state->props)
        return false;
    // Declared outside PathCollectInputs so that the pointer kept in inputs.heights is still valid
    // while PathStrip runs.
    CArray<float> heights;
    PathBuildInputs inputs;
    PathCollectInputs(state, &heights, &inputs);
    inputs.progress = progress;
    // The result goes straight into dst and no path object is kept in the state, because no later
    // bloat step here reads one. Missing data is passed on as 0 bytes, as in PathChunkLoad.
    return PathStrip(&inputs, data ? bytes : 0, data, dst);
}

// Environment (9).
void EnvironmentCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    // The default environment is made from the rectangle alone, yet the terrain must already
    // exist; the client and edit lists place Terrain before Environment.
    ASSERT_TEXT(map->terrain, "map->terrain");
    ASSERT_TEXT(!map->environment, "!map->environment");
    map->environment = EnvCreateDefault(RectOf(map));
}
void EnvironmentDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->environment, "map->environment");
    // Detached before it is freed, for the same reason as in TerrainDestroy: the zones were handed
    // this pointer by EnvironmentLoad.
    if (map->zones)
        ZnSetEnvironment(map->zones, nullptr);
    EnvDestroy(map->environment);
    map->environment = nullptr;
}
bool EnvironmentLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data,
                     const char16_t* names, MsProgress*, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(!map->environment, "!map->environment");
    // The environment is loaded against the map's terrain and water, so both chunks stand earlier
    // in the client and edit lists. Moving either behind Environment would pass a null pointer
    // here.
    map->environment = EnvLoad(RectOf(map), bytes, data, names, map->terrain, map->water);
    if (!map->environment)
        return false;
    ASSERT_TEXT(map->zones, "map->zones");
    ZnSetEnvironment(map->zones, map->environment);
    return true;
}

// Locations (10): part of the map object.
void LocationsCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    // Locations sit inside the CMap like the mission, but they also have a destroy procedure,
    // which clears the member in place rather than freeing a pointer.
    MapLocationsCreate(&map->locations);
}
void LocationsDestroy(unsigned, CMap* map) {
    MapLocationsDestroy(&map->locations);
}
bool LocationsLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t*,
                   MsProgress*, CMap* map) {
    RequireBloated(stage);
    return MapLocationsLoad(&map->locations, bytes, data);
}
bool LocationsBloat(unsigned stage, unsigned type, unsigned bytes, const void* data, const char16_t*,
                    MapBloatState*, MsProgress*, CArray<uint8_t>* dst) {
    if (stage != MAP_STAGE_BLOAT)
        return true;
    ASSERT_TEXT(type != MAP_TYPE_SERVER, "Only servers can bloat server maps");
    // MapLocationsBloat writes the expanded form to dst. The state is not touched, since no later
    // step reads the locations.
    return MapLocationsBloat(bytes, data, dst);
}

// Map Parameters (12): part of the map object.
void ParamsCreate(const MapDims& dims, unsigned, unsigned, MsProgress*, CMap* map) {
    MapParamsCreate(&map->params, dims);
}
bool ParamsLoad(unsigned, const char16_t* name, unsigned, unsigned bytes, const void* data, const char16_t*,
                MsProgress*, CMap* map) {
    // The one load here that uses the map's name, which MapParamsLoad receives with the payload.
    // The bloat step has no such name and passes MAP_BLOAT_NAME in its place.
    return MapParamsLoad(&map->params, name, bytes, data);
}
bool ParamsBloat(unsigned stage, unsigned, unsigned bytes, const void* data, const char16_t*,
                 MapBloatState* state, MsProgress*, CArray<uint8_t>* dst) {
    if (stage != MAP_STAGE_BLOAT)
        return true;
    if (!data)
        return false;
    // The record is the same in both forms, so it is copied unchanged. This step has to come
    // before the terrain, zones, props, path and sight bloats, which take their rectangle or flags
    // from the state's parameters.
    dst->Append(static_cast<const uint8_t*>(data), bytes);
    // The state's copy serves the later steps; a record it cannot read
    // leaves their defaults, and the map's own load will refuse the chunk.
    MapParamsLoad(&state->params, MAP_BLOAT_NAME, bytes, data);
    return true;
}

// Collision (14).
void CollisionCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->collision, "!map->collision");
    map->collision = MapCollisionCreate();
}
void CollisionDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->collision, "map->collision");
    MapCollisionDestroy(map->collision);
    map->collision = nullptr;
}
bool CollisionLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t*,
                   MsProgress*, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(!map->collision, "!map->collision");
    map->collision = MapCollisionCreate();
    return ChunkLoaded(MapCollisionLoad(map->collision, bytes, data, false), CollisionDestroy, stage, map);
}
bool CollisionBloat(unsigned stage, unsigned type, unsigned bytes, const void* data, const char16_t*,
                    MapBloatState* state, MsProgress*, CArray<uint8_t>* dst) {
    if (stage != MAP_STAGE_BLOAT)
        return true;
    ASSERT_TEXT(type == MAP_TYPE_CLIENT || type == MAP_TYPE_CLIENT_EDIT, "Cannot bloat server collision data");
    // The payload itself does not change, so the bytes are appended as they are.
    if (data)
        dst->Append(static_cast<const uint8_t*>(data), bytes);
    ASSERT_TEXT(!state->collision, "!state->collision");
    state->collision = MapCollisionCreate();
    // Reads the source bytes rather than the copy in dst, which is possible because the two are
    // identical. The path build later exports its points and portals from this object.
    return MapCollisionLoad(state->collision, bytes, data, true);
}

// Light (15).
void LightCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->light, "!map->light");
    map->light = MapLightCreate();
}
void LightDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->light, "map->light");
    MapLightDestroy(map->light);
    map->light = nullptr;
}
bool LightLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t*,
               MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->light, "!map->light");
    // Stored in the map before loading, so that ChunkLoaded can free it through LightDestroy when
    // MapLightLoad fails.
    map->light = MapLightCreate();
    return ChunkLoaded(MapLightLoad(map->light, bytes, data), LightDestroy, stage, map);
}

// Shore (16).
void ShoreChunkCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->shore, "!map->shore");
    map->shore = ShoreCreate(RectOf(map));
}
void ShoreChunkDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->shore, "map->shore");
    ShoreDestroy(map->shore);
    map->shore = nullptr;
}
bool ShoreChunkLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data,
                    const char16_t* names, MsProgress*, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(!map->shore, "!map->shore");
    // The shore is sized by the map's rectangle first and filled by the import afterwards. An
    // empty chunk has no special case, so ShoreImport decides whether it loads.
    map->shore = ShoreCreate(RectOf(map));
    return ChunkLoaded(ShoreImport(map->shore, bytes, data, names), ShoreChunkDestroy, stage, map);
}

// Sight (17).
void SightChunkCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->sight, "!map->sight");
    // Takes both the guid and the rectangle from the parameters, which must therefore be settled
    // first.
    map->sight = SightCreate(map->params.guid, RectOf(map));
}
void SightChunkDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->sight, "map->sight");
    SightDestroy(map->sight);
    map->sight = nullptr;
}
bool SightChunkLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t*,
                    MsProgress*, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(!map->sight, "!map->sight");
    map->sight = SightCreate(map->params.guid, RectOf(map));
    // Without payload bytes the map has no sight data: nothing blocks.
    if (!data)
        return true;
    return ChunkLoaded(SightImport(map->sight, bytes, data), SightChunkDestroy, stage, map);
}
bool SightChunkBloat(unsigned stage, unsigned type, unsigned bytes, const void* data, const char16_t*,
                     MapBloatState* state, MsProgress* progress, CArray<uint8_t>* dst) {
    if (stage != MAP_STAGE_BLOAT)
        return true;
    ASSERT_TEXT(type != MAP_TYPE_SERVER, "Only servers can bloat server maps");
    // The sight build reads the props decoded by PropsChunkBloat, so that step must have run and
    // succeeded. This is a plain failure rather than an assertion, as in PathChunkBloat.
    if (!state->props)
        return false;
    return SightBloat(state->params.rect, state->props, state->zones, bytes, data, progress, dst);
}

// Sound (18).
void SoundCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(map->environment, "map->environment");
    ASSERT_TEXT(!map->sound, "!map->sound");
    // Created sound is given the environment directly, which is why Environment stands before
    // Sound in the lists that have both.
    map->sound = MapSoundCreate(RectOf(map), map->environment);
}
void SoundDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->sound, "map->sound");
    MapSoundDestroy(map->sound);
    map->sound = nullptr;
}
bool SoundLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t* names,
               MsProgress*, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(map->environment, "map->environment");
    ASSERT_TEXT(!map->sound, "!map->sound");
    // The loader makes the object and returns null on failure, so there is no half-filled sound to
    // free and ChunkLoaded is not needed. CubeMapLoad and OccludersLoad work the same way.
    map->sound = MapSoundLoad(bytes, data, names);
    return map->sound != nullptr;
}

// CubeMap (19).
void CubeMapCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->cubeMap, "!map->cubeMap");
    map->cubeMap = MapCubeMapCreate();
}
void CubeMapDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->cubeMap, "map->cubeMap");
    MapCubeMapDestroy(map->cubeMap);
    map->cubeMap = nullptr;
}
bool CubeMapLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t* names,
                 MsProgress*, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(!map->cubeMap, "!map->cubeMap");
    map->cubeMap = MapCubeMapLoad(bytes, data, names);
    return map->cubeMap != nullptr;
}

// VisData (20): optional heights; a map without them loads.
void VisDataCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap*) {}
void VisDataDestroy(unsigned, CMap* map) {
    // Tested instead of asserted, because null is a normal state here: VisDataCreate makes nothing
    // and VisDataLoad may have stored null.
    if (map->visData) {
        MapVisDataDestroy(map->visData);
        map->visData = nullptr;
    }
}
bool VisDataLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t*,
                 MsProgress*, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(!map->visData, "!map->visData");
    // The result is stored without a check and the load reports success either way, so code that
    // reads visData has to allow for null.
    map->visData = MapVisDataLoad(map->params.rect, bytes, data);
    return true;
}

// Occluders (21).
void OccludersCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->occluders, "!map->occluders");
    map->occluders = MapOccludersCreate();
}
void OccludersDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->occluders, "map->occluders");
    MapOccludersDestroy(map->occluders);
    map->occluders = nullptr;
}
bool OccludersLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t* names,
                   MsProgress*, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(!map->occluders, "!map->occluders");
    map->occluders = MapOccludersLoad(bytes, data, names);
    return map->occluders != nullptr;
}

// The navigation mesh (22): its bloat is a copy.
void NavMeshCreate(const MapDims&, unsigned, unsigned, MsProgress*, CMap* map) {
    ASSERT_TEXT(!map->navMesh, "!map->navMesh");
    map->navMesh = PeCreate();
}
void NavMeshDestroy(unsigned, CMap* map) {
    ASSERT_TEXT(map->navMesh, "map->navMesh");
    PeDestroy(map->navMesh);
    map->navMesh = nullptr;
}
bool NavMeshLoad(unsigned stage, const char16_t*, unsigned, unsigned bytes, const void* data, const char16_t*,
                    MsProgress*, CMap* map) {
    RequireBloated(stage);
    ASSERT_TEXT(!map->navMesh, "!map->navMesh");
    // A chunk without data gives the same new mesh as NavMeshCreate, so map->navMesh is set after
    // a successful load in both cases. Only a null result counts as failure.
    map->navMesh = data ? PeBloat(bytes, data) : PeCreate();
    return map->navMesh != nullptr;
}
bool NavMeshBloat(unsigned, unsigned, unsigned, const void*, const char16_t*, MapBloatState*, MsProgress*,
                     CArray<uint8_t>*) {
    // Appends nothing and reports success for each stage, which leaves the payload for the
    // converter to copy.
    return true;
}

// The order carries the dependencies: Parameters before users of the rectangle, Zones before
// Terrain and Environment, Props and Terrain before Path, Water before Environment, Environment
// before Sound. A new chunk belongs behind those it reads. The order differs from the chunk
// numbers; Props, number 4, comes before Terrain, number 2.
const MapChunkEntry s_clientChunks[] = {
    {MAP_CHUNK_HEADER, 0},     {MAP_CHUNK_PARAMETERS, 0}, {MAP_CHUNK_PROPS, 0},       {MAP_CHUNK_ZONES, 0},
    {MAP_CHUNK_COLLISION, 0},  {MAP_CHUNK_CUBEMAP, 0},    {MAP_CHUNK_TERRAIN, 0},     {MAP_CHUNK_MISSION, 0},
    {MAP_CHUNK_WATER, 0},      {MAP_CHUNK_PATH, 0},       {MAP_CHUNK_ENVIRONMENT, 0}, {MAP_CHUNK_LOCATIONS, 0},
    {MAP_CHUNK_LIGHT, 0},      {MAP_CHUNK_SHORE, 0},      {MAP_CHUNK_SIGHT, 0},       {MAP_CHUNK_SOUND, 0},
    {MAP_CHUNK_VISDATA, 0},    {MAP_CHUNK_OCCLUDERS, 0},  {MAP_CHUNK_NAVMESH, 0},
};
// The client list in the same order with the two editor chunks added, one after the parameters and
// one at the end. Those two have no procedures in s_chunkInfo, so their rows there carry just a
// name.
const MapChunkEntry s_editChunks[] = {
    {MAP_CHUNK_HEADER, 0},    {MAP_CHUNK_PARAMETERS, 0},  {MAP_CHUNK_EDITOR_OLD, 0}, {MAP_CHUNK_PROPS, 0},
    {MAP_CHUNK_ZONES, 0},     {MAP_CHUNK_COLLISION, 0},   {MAP_CHUNK_CUBEMAP, 0},    {MAP_CHUNK_TERRAIN, 0},
    {MAP_CHUNK_MISSION, 0},   {MAP_CHUNK_WATER, 0},       {MAP_CHUNK_PATH, 0},       {MAP_CHUNK_ENVIRONMENT, 0},
    {MAP_CHUNK_LOCATIONS, 0}, {MAP_CHUNK_LIGHT, 0},       {MAP_CHUNK_SHORE, 0},      {MAP_CHUNK_SIGHT, 0},
    {MAP_CHUNK_SOUND, 0},     {MAP_CHUNK_VISDATA, 0},     {MAP_CHUNK_OCCLUDERS, 0},  {MAP_CHUNK_NAVMESH, 0},
    {MAP_CHUNK_EDITOR, 0},
};
// Nine chunks, with no zones, collision, water, environment, sound or other chunks for show. Props
// and Terrain are the only entries in the three lists that carry a flag.
const MapChunkEntry s_serverChunks[] = {
    {MAP_CHUNK_HEADER, 0},
    {MAP_CHUNK_PARAMETERS, 0},
    {MAP_CHUNK_PROPS, MAP_CHUNK_FLAG_NO_DEPENDENCIES},
    {MAP_CHUNK_TERRAIN, MAP_CHUNK_FLAG_NO_DEPENDENCIES},
    {MAP_CHUNK_MISSION, 0},
    {MAP_CHUNK_PATH, 0},
    {MAP_CHUNK_LOCATIONS, 0},
    {MAP_CHUNK_SIGHT, 0},
    {MAP_CHUNK_NAVMESH, 0},
};

// N is deduced from the array, so the stored count follows the list: the client list gives 19, and
// adding an entry makes it 20 without another edit. Only a pointer to the list is kept, so the
// list must have static storage.
template <size_t N>
constexpr MapTypeInfo TypeInfo(unsigned stage, unsigned container, const MapChunkEntry (&list)[N]) {
    return MapTypeInfo{stage, container, list, unsigned(N)};
}

// MapGetTypeInfo indexes this by map type, so the rows must stay in the order of the type numbers.
// The second and fourth rows share the edit list and differ in their stage: raw in one, bloated in
// the other.
const MapTypeInfo s_mapTypes[MAP_TYPES] = {
    TypeInfo(MAP_STAGE_BLOAT, 3, s_clientChunks),
    TypeInfo(MAP_STAGE_RAW, 1, s_editChunks),
    TypeInfo(MAP_STAGE_BLOAT, 1, s_serverChunks),
    TypeInfo(MAP_STAGE_BLOAT, 1, s_editChunks),
};

}  // namespace

// Indexed by stage number, so the texts must keep the order of the MAP_STAGE values.
const char16_t* const s_stageText[MAP_STAGES] = {u"Raw", u"Stripped", u"Bloated"};
const char16_t* const s_typeText[MAP_CHUNK_KINDS] = {u"Data", u"Dependencies"};

// A row's position is its chunk number, counted from 0: Props is the fifth row and so number 4.
// The two obsolete rows hold their places so that later chunks keep their numbers; removing one
// would give each following chunk its neighbour's procedures. The columns are name, create,
// destroy, load and bloat, and a null means that the chunk has no such procedure.
const MapChunkInfo s_chunkInfo[MAP_CHUNK_IDS] = {
    {u"Header", nullptr, nullptr, HeaderLoad, nullptr},
    {u"Editor (old)", nullptr, nullptr, nullptr, nullptr},
    {u"Terrain", TerrainCreate, TerrainDestroy, TerrainLoad, TerrainBloat},
    {u"Zones", ZonesCreate, ZonesDestroy, ZonesLoad, ZonesBloat},
    {u"Props", PropsChunkCreate, PropsChunkDestroy, PropsChunkLoad, PropsChunkBloat},
    {u"Obsolete (1)", nullptr, nullptr, nullptr, nullptr},
    {u"Water", WaterCreate, WaterDestroy, WaterLoad, nullptr},
    {u"Mission", MissionCreate, nullptr, MissionLoad, nullptr},
    {u"Path", PathChunkCreate, PathChunkDestroy, PathChunkLoad, PathChunkBloat},
    {u"Environment", EnvironmentCreate, EnvironmentDestroy, EnvironmentLoad, nullptr},
    {u"Locations", LocationsCreate, LocationsDestroy, LocationsLoad, LocationsBloat},
    {u"Obsolete (2)", nullptr, nullptr, nullptr, nullptr},
    {u"Map Parameters", ParamsCreate, nullptr, ParamsLoad, ParamsBloat},
    {u"Editor", nullptr, nullptr, nullptr, nullptr},
    {u"Collision", CollisionCreate, CollisionDestroy, CollisionLoad, CollisionBloat},
    {u"Light", LightCreate, LightDestroy, LightLoad, nullptr},
    {u"Shore", ShoreChunkCreate, ShoreChunkDestroy, ShoreChunkLoad, nullptr},
    {u"Sight", SightChunkCreate, SightChunkDestroy, SightChunkLoad, SightChunkBloat},
    {u"Sound", SoundCreate, SoundDestroy, SoundLoad, nullptr},
    {u"CubeMap", CubeMapCreate, CubeMapDestroy, CubeMapLoad, nullptr},
    {u"VisData", VisDataCreate, VisDataDestroy, VisDataLoad, nullptr},
    {u"Occluders", OccludersCreate, OccludersDestroy, OccludersLoad, nullptr},
    {u"NavMesh", NavMeshCreate, NavMeshDestroy, NavMeshLoad, NavMeshBloat},
};

const MapTypeInfo& MapGetTypeInfo(unsigned type) {
    // Types run from 0 to MAP_TYPES - 1. The reference returned is to a constant static table, so
    // callers may keep it and must not free it.
    ASSERT_TEXT(type < MAP_TYPES, "type < MAP_TYPES");
    return s_mapTypes[type];
}
