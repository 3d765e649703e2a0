// The current map: one loaded world map per client, the owner of every map
// component (terrain, path data, props, environment, water, ...), and the
// one flat interface the rest of the client uses for it.
//
// Life: the UI root calls MapLoad when a map is entered (the new map exists
// before the old one is destroyed, so there is always a map once one was
// asked for: a file that does not load is re-bloated once from its stored
// form, and if it still fails a default 6144 x 6144 map stands in) and
// MapUnload when the game is left.
//
// Frame: the owner of the scene calls ModelAdvanceTime, then MapUpdate with
// the camera, sets the model view's camera, draws MapRenderReflection
// inside a pushed model view and then MapRender into its model list, which
// goes to the graphics core. MapRenderSnapshot does all of that once from
// another camera (the loading screen's picture) and puts the map's own
// camera back.
//
// Preferences (MapSetPref): visibility debug, reflections (0..3), terrain
// texture quality (0..4; the terrain keeps it) and the write-only
// high-detail mode, which raises the detail of every component and turns
// impostors off while it is on.
//
// Everything runs on the game thread.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

struct MapRect {
    float x0, y0, x1, y1;
};

using HGrTexture = HHandle;
using MapProgressProc = void (*)(uint32_t code, void* value, float position);

enum : unsigned {
    MAP_PREF_VIS_DEBUG = 0,
    MAP_PREF_REFLECTIONS = 1,
    MAP_PREF_TEX_QUALITY = 2,
    MAP_PREF_HIGH_DETAIL = 3,
    MAP_PREFS = 4,
};
inline constexpr unsigned MAP_PREF_REFLECTIONS_TERM = 4;
inline constexpr unsigned MAP_PREF_TEX_QUALITY_TERM = 5;
inline constexpr unsigned MAP_TERRAIN_BUDGETS = 3;
// The side of the map that stands in when none loads.
inline constexpr float MAP_DEFAULT_SIZE = 6144.0f;

// ---------------------------------------------------------------- life

// Loads a client map and makes it current; true unless even the default
// map could not be made.
bool MapLoad(const char16_t* fileName, MapProgressProc progressCallback, void* progressValue);
void MapUnload();
bool MapIsLoaded();
void MapSetId(uint32_t mapId);
uint32_t MapGetId();
void MapGetRect(MapRect* out);

// Converts a downloaded map file (stored form, stream 0) to its bloated
// form and stores it as stream 1 of the file; outBuffer (or a scratch
// buffer) receives the bytes.
bool MapBloatFile(uint32_t fileId, uint32_t bytes, const void* data, CArray<uint8_t>* outBuffer,
                  MapProgressProc progressCallback = nullptr, void* progressValue = nullptr);
// The local form of a downloaded terrain texture file. Not built yet:
// outBuffer stays empty and the file is kept as received.
bool MapBloatTerrainTexture(uint32_t bytes, const void* data, CArray<uint8_t>* outBuffer);

// ---------------------------------------------------------------- frame

// Per-frame update from the camera; viewDir receives the unit view
// direction (the previous one when eye equals target).
void MapUpdate(float elapsed, const CVector3& eye, const CVector3& target, const CVector3& up,
               CVector3* viewDir);
// The water reflection pass; models are the caller's own (may be none).
void MapRenderReflection(float elapsed, unsigned modelCount, const HHandle* models);

struct MapRenderParams {
    float elapsed;
    CArray<HHandle>* models;       // required: the map's models are appended
    CArray<HHandle>* extraModels;  // or null: props drawn after the scene
    int* clear;                    // or null; set when the frame should be cleared first
    uint32_t* clearColor;          // required with clear (ARGB)
};
void MapRender(const MapRenderParams& params);
// One complete frame of the map from the given camera, into renderTarget
// or through post-processing to the device; the map's camera is put back.
void MapRenderSnapshot(const CVector3& eye, const CVector3& target, const CVector3& up,
                       HGrTexture renderTarget);
// The mission's default camera and start points (list 0: where players
// appear).
void MapGetCameraStart(CVector3* eye, CVector3* target);
struct MapMissionStart;
const MapMissionStart* MapGetMissionStart(unsigned type, unsigned index);
unsigned MapGetMissionStartCount(unsigned type);

// Cinematics: the map keeps drawing but stops fading and eases its work.
void MapPauseUpdates();
void MapResumeUpdates();

// ---------------------------------------------------------------- queries

// A world point: plane 0 is the terrain, a non-zero plane a walkable layer
// of a prop.
struct MapPoint {
    float x, y;
    uint32_t plane;
};

// The ground's altitude (z, negative up) under the circle; a point outside
// the map is logged and clamped inside. False when nothing was found (the
// altitude is then 0 or, on a prop plane, the terrain's).
bool MapQueryAltitude(const MapPoint& point, float radius, float* altitude, CVector3* normal);
// The same on the current map, false without one.
bool MapQueryLoadedAltitude(const MapPoint& point, float radius, float* altitude, CVector3* normal);
float MapGetAltitude(const MapPoint& point, float radius);
// The terrain's altitude alone; the point must lie on the terrain.
float MapGetTerrainAltitude(const MapPoint& point, float radius);
// The same for a point that may lie anywhere (it comes from a server):
// false, and 0, without a map or terrain under it.
bool MapQueryTerrainAltitude(const MapPoint& point, float radius, float* altitude);

// What a ray from start along the unit direction hits first within 25000
// units: its point and plane (0 the terrain, else the pathing map of the
// prop layer hit); (0, 0, 0) and plane 0 when nothing. The props answer
// once their models read collision layers.
inline constexpr float MAP_SEGMENT_LENGTH = 25000.0f;
bool MapIntersectSegment(const CVector3& start, const CVector3& direction, CVector3* hitPoint, uint32_t* plane);
// The terrain alone, or the props alone (the index of the prop hit): true on
// a hit nearer than *distance, which it shortens.
bool MapIntersectTerrain(const CVector3& start, const CVector3& direction, float* distance);
bool MapIntersectProps(const CVector3& start, const CVector3& direction, float* distance, unsigned* propIndex);
// Whether something blocks the sight line from `from` to `to` (never when
// the two are one point); *hitDistance receives the nearest blocking
// distance from `from`. Flag 0x10 asks the terrain as well as the sight
// data.
inline constexpr unsigned MAP_SIGHT_TERRAIN = 0x10;
bool MapTestLineOfSight(const CVector3& from, const CVector3& to, unsigned flags, float* hitDistance, float radius);
// The state of the sight placement named by key (0 at load): solids of
// flag 0x1 block only at state 1, of flag 0x2 only at state 2.
void MapSightSetKeyState(uint32_t key, uint32_t state);
// The z of the water surface as it waves (z points down: a point is under
// water when its z is greater; 0 until the map's first update moves it);
// +infinity without a map, so nothing is ever under it.
float MapGetWaterLevel();
// The map's water kind 0..3 (the splash a character makes); 0 without one.
uint32_t MapGetWaterType();
// The environment cube nearest to a point (not a new reference): the grey
// default when the map has no samples; none without a map.
HGrTexture MapCubeMapGetTexture(const CVector3& point);
// which 1: a new reference to the map's first cube sample when it is
// flagged for the character preview; otherwise none.
HGrTexture MapCubeMapGetFlagged(unsigned which);
// The terrain's normal under the circle; up on a prop plane.
void MapGetGroundNormal(const MapPoint& point, float radius, CVector3* normal);
// The footstep surface under a point: on the terrain the tile's surface
// bits (4 when it has none, 0 off the terrain); on a prop plane by the
// prop model file's flags (0 for a plane no prop stands behind).
inline constexpr uint32_t MAP_SURFACE_MASK = 0x3c;
inline constexpr uint32_t MAP_SURFACE_DEFAULT = 4;
uint32_t MapGetSurfaceType(const MapPoint& point);
// A prop's surface from its model file's flags: 0x100 -> 28, else 0x10 ->
// 40, else 0x80 -> 12, else 0.
uint32_t MapSurfaceFromModelFlags(uint32_t modelFileFlags);
// The terrain as drawn along a line on the ground: the points where the
// line crosses the drawn triangles' edges; at least its two ends (at height
// 0 when it misses the terrain, which answers false).
bool MapQueryTerrainLine(const CVector2& start, const CVector2& end, CArray<CVector3>* lineVertices);
// Element 0: a map chunk (3072 units square), 1: a tile (96).
inline constexpr unsigned MAP_ELEMENTS = 2;
inline constexpr float MAP_TILE_SIZE = 96.0f;
void MapGetElementSize(unsigned element, CVector2* size);

// ---------------------------------------------------------------- props

// The prop named by a key (nothing when no prop has it): its blit texture
// redrawn, a sequence played, its colour adjustment (brightness, contrast,
// hue, saturation, lightness) or its blit callback set.
using MapPropBlitCallback = void (*)(HHandle texture, uint32_t context, int slot2);
void MapPropBlitTexture(uint32_t key, unsigned textureSlot);
void MapPropPlaySequence(uint32_t key, uint32_t sequence, uint32_t flags);
void MapPropSetRecord(uint32_t key, const float values[5]);
void MapPropSetBlitCallback(uint32_t key, uint32_t context, MapPropBlitCallback callback);
// Switches the pathing map of the keyed prop's layer on or off (nothing
// when no prop has the key or the prop has no such layer).
void MapPropEnablePathLayer(uint32_t key, unsigned layer, bool enable);
// The props' debug display: 0 .. 6 and back to 0.
void MapPropsCycleDebugView();
// The model file of a prop whose model exists, else null.
const char16_t* MapGetPropName(unsigned propIndex);

// ---------------------------------------------------------------- environment

// The environment's light group: kind 0 of the settings applied now, 1 of
// its global settings (any other kind is a caller's error).
struct EnvLightGroup;
void MapEnvGetLight(unsigned kind, EnvLightGroup* light);
// The environment tagged toTag takes the place of the one tagged fromTag
// (logged when toTag names none).
void MapEnvFade(uint32_t fromTag, uint32_t toTag, float seconds);
// Fireworks: a night sky over the global settings, which the stop restores
// (a second start or a stop without a start changes nothing).
void MapEnvFireworksStart(const char16_t* const textures[4], const char16_t* skyTexture, const char16_t* soundName,
                          unsigned paletteChoice);
void MapEnvFireworksStop();
// The lights' zone: 0 the default, 1 the view's light, 2 the map's light.
void MapEnvSetLightZone(unsigned zone);
// The kind of water the applied settings name (the agent views pick their
// wading effects by it).
int32_t MapEnvGetWaterKind();

// ---------------------------------------------------------------- paths

// Walking over the map's pathing maps. Points carry their plane; the
// fourth word of a point written here is the path data's own.
struct AgentPoint;

// A route from `from` to `to` of at most maxCount points (`from` not among
// them): `to` alone when the two lie on one spot; a straight walk when
// nothing stands between them, else the route search up to searchLimit.
// Count 0 when there is none.
void MapFindPath(const AgentPoint& from, const AgentPoint& to, float searchLimit, unsigned maxCount,
                 unsigned* count, AgentPoint* points);
// A straight move by `direction` (its length is the distance): flags 0
// slides along walls, any other value stops at the first one. Writes the
// points where the move turned, changed plane or ended; a move of no length
// gives `from`.
void MapTraceMove(const AgentPoint& from, const CVector2& direction, unsigned flags, unsigned maxCount,
                  unsigned* count, AgentPoint* points);
// The walking distance between two points, at most maxDistance + 1 (also
// when no route joins them); straight on one plane within a unit, or when
// `straight` is set. Symmetric unless both share plane and y.
float MapGetPathDistance(const AgentPoint& from, const AgentPoint& to, float maxDistance, bool straight);
// The point lies in the walkable area of its plane exactly.
bool MapIsPointInside(const AgentPoint& point);
// The point lies in or within 50 units of the walkable area of its plane.
bool MapIsPointPathable(const AgentPoint& point);
// When a circle of radius at position, moving by velocity per unit of
// time, first touches one of the map's circular obstacles (in multiples of
// the velocity), looking only at the obstacle cells of the ray inside
// bounds: 0 when it already overlaps one it moves toward, +infinity with
// centre (+infinity, +infinity) and radius 0 when none.
float MapQueryObstacle(const AgentPoint& position, const CVector2& velocity, float radius, const CRect& bounds,
                       CVector2* obstacleCenter, float* obstacleRadius);
// False when the map's path data was built from other data than the
// server's (agents may then be seen to jump).
bool MapIsPathDataCurrent();
// The path-tiles debug view: the path data's tile map laid over the
// terrain in red, or taken off again when shown. Needs the path data and a
// terrain (and a graphics device for the picture's texture).
void MapTogglePathTiles();
// The path-tiles view's picture of a tile map (columns x rows bytes, 0 or
// 1, row 0 at the top; the ground's tile map holds 1 where it is not
// walkable): RGB565, rows rounded up to a power of two for the height,
// columns likewise for the width but never less than the height; red
// level 15 for non-zero tiles at equal sizes, else the non-zero share of
// each pixel in 16 levels.
void MapPathTilesToImage(const uint8_t* tiles, unsigned columns, unsigned rows, CArray<uint16_t>* image,
                         unsigned* width, unsigned* height);

// ---------------------------------------------------------------- terrain

// Whether the terrain keeps working on its chunks each frame.
void MapSetTerrainUpdates(bool enable);
// The terrain's vertices in tiles from its left and top edges: (0, 0,
// width + 1, height + 1); empty without a terrain.
struct TrnSampleRect;
void MapGetTerrainVertexRect(TrnSampleRect* rect);
// Shows or hides the terrain's chunk-edge overlay (a development view).
void MapToggleTerrainDebug();
// The walls of the ground's pathing map drawn in one colour (ARGB), or no
// longer drawn.
void MapTogglePathDebug(uint32_t color);
// Cursors over the terrain's vertex heights and light intensities in a
// rectangle of vertices (inside MapGetTerrainVertexRect); the map must have
// a terrain.
template <class T>
struct CGridIter;
void MapGetTerrainTileRect(CGridIter<float>* out, const TrnSampleRect& rect);
void MapGetTerrainTileRectLit(CGridIter<uint8_t>* out, const TrnSampleRect& rect);
// The terrain's texture data: the RGB565 average colour of each of its
// tiles (size of them); none without a terrain.
const uint16_t* MapGetTerrainTextureData(unsigned* size);
// The terrain's tile flag table: the flag word of each tile (count of them;
// bits 0x3c the surface code); none without a terrain.
const uint32_t* MapGetTerrainTiles(unsigned* count);
// The world points of the terrain's vertices in a rectangle of vertices
// (inside MapGetTerrainVertexRect), row by row from its top left; false
// without a terrain.
bool MapQueryTerrainVertices(const TrnSampleRect* vertexRect, CArray<CVector3>* vertices);
// A new reference to the light texture of the terrain chunk that holds the
// vertex (x, y) (tiles from the terrain's left and top edges), which the
// caller closes; none before the chunk's lighting is done, off the terrain
// or without one.
HGrTexture MapGetTerrainLight(uint32_t x, uint32_t y);

// ---------------------------------------------------------------- preferences

void MapSetPref(unsigned pref, uint32_t value);
uint32_t MapGetPref(unsigned pref);
void MapApplyTerrainPrefs();
// 0: 3000 work units a frame, 1: 5000, 2: 5000000.
void MapSetTerrainBudget(unsigned budget);

// ---------------------------------------------------------------- tests

// Unloads any map and puts the preferences back, and the current map's
// updates so far (0 without a map) (test support, map_testsupport.cpp: the
// tests link it, the program does not).
void MapTestReset();
uint32_t MapTestFrameCount();
// Ground of a test's own under every point, asked in place of
// MapQueryLoadedAltitude by its callers outside the map (null: the map's
// own again).
using MapTestAltitudeQuery = bool (*)(const MapPoint& point, float radius, float* altitude, CVector3* normal);
void MapTestSetAltitudeQuery(MapTestAltitudeQuery query);
