// The walkable area of a map: its pathing maps, loaded from the map file's
// Path chunk (chunk 8), and the point queries over them.
//
// Pathing map 0 is the ground; every further pathing map is one walkable
// layer of a prop. Each is a trapezoidal decomposition of its free space
// (trapezoids with horizontal tops and bottoms, linked to their neighbours
// above and below), a point-location graph of X (segment), Y (point) and
// sink nodes, and portals joining a run of trapezoid sides to the matching
// run of another pathing map. A PathState wraps them for one loaded map,
// with the scratch of the queries; the world map keeps it while the map is
// loaded and calls everything from the map's thread.
//
// The Path chunk is downloaded data: the loader checks every count against
// the bytes there are, every index against its array, and every trapezoid's
// shape, and a chunk that fails any check gives no path state (a log line
// at severity 2 says why); nothing in it can end the program.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "engine/agent/agent.h"

struct PathState;
struct PathTrapezoid;
// What the path build needs of the map: its ground's heights, its own and
// its props' pathing records and the props' table of pathing maps
// (pathbuild.h).
struct PathBuildInputs;

// Progress of a load: each step opens a sub-task taking `cost` of what is
// left of the enclosing task, and closes it. Both may be null.
struct PathProgress {
    void (*push)(void* arg, float cost);
    void (*pop)(void* arg);
    void* arg;
};

inline constexpr uint32_t PATH_CHUNK_MAGIC = 0xEEFE704C;
inline constexpr uint32_t PATH_CHUNK_TYPE = 12;
inline constexpr uint32_t PATH_SEQUENCE_FAST_SAVE = 0xFFFFFFFF;

// A path state without pathing maps, holding the start points.
PathState* PathCreate(const uint32_t guid[4], uint32_t startCount, const float* startPoints);
// Loads a bloated Path chunk; null when the chunk is not sound.
PathState* PathBloat(const uint32_t guid[4], uint32_t bloatDataLength, const void* bloatData,
                     const PathProgress* progress);
// Converts a stripped Path chunk to the bloated form into buffer, building
// the pathing maps from inputs (none without them); false (logged) when the
// chunk is not sound or a pathing map cannot be built.
bool PathStrip(const PathBuildInputs* inputs, uint32_t stripDataLength, const void* stripData,
               CArray<uint8_t>* buffer);
void PathDestroy(PathState* path);

// The trapezoid under a point of its plane's pathing map: exactly, or
// within 50 units. PathLocatePoint also moves an outside point onto the
// trapezoid it found and puts the trapezoid's global id in out's fourth
// word; when none is found out is the point as given.
const PathTrapezoid* FindTrapezoid(PathState* path, const AgentPoint& point);
const PathTrapezoid* FindBufferTrapezoid(PathState* path, const AgentPoint& point);
const PathTrapezoid* PathLocatePoint(PathState* path, const AgentPoint& point, AgentPoint* out);

// The point lies in a trapezoid of its plane's pathing map as given (not
// moved there from the buffer round the walls) and in no obstacle.
bool PathIsPointInside(PathState* path, const CRect& mapRect, const AgentPoint& point);
// The point lies in or within 50 units of a trapezoid of its plane's map.
bool PathIsPointPathable(PathState* path, const AgentPoint& point);
// A route from start to goal of at most maxCount points (the start not
// among them), searched up to costLimit; count 0 when there is none.
void PathFindRoute(PathState* path, const AgentPoint& start, const AgentPoint& goal, float costLimit,
                   uint32_t maxCount, uint32_t* count, AgentPoint* points);
// The pathing map of a prop's layer; 0 (the ground) when the prop has
// none there.
uint32_t PathFindPropLayer(PathState* path, uint32_t propIndex, uint32_t layer);
// The prop index and layer of a pathing map: -1, -1 for the ground, and
// (logged) for a map the path data does not have.
void PathGetProp(PathState* path, uint32_t map, int32_t* propIndex, int32_t* propLayer);
// A disabled pathing map is entered neither by routes nor by moves; points
// on it are still found. A map the data lacks is logged and left alone.
void PathDisableLayer(PathState* path, uint32_t map);
void PathEnableLayer(PathState* path, uint32_t map);
// The ground's walkability in 96-unit tiles over the current map
// rectangle (rounded), row 0 at the top: 0 where a trapezoid of the
// ground covers the tile, 1 elsewhere.
void PathGetTileMap(const PathState* path, uint32_t tileDims[2], CArray<uint8_t>* tileMap);
// When a circle of radius at position, moving by velocity per unit of
// time, first touches a circular obstacle: the ray's grid cells are read in
// order, limited to the bounds rectangle, and the first cell with a contact
// answers. 0 when it already overlaps one it moves toward; +infinity with
// centre (+infinity, +infinity) and radius 0 when there is none.
float PathQueryObstacle(const PathState* path, const CRect& mapRect, const CVector2& position,
                        const CVector2& velocity, float radius, const CRect& bounds, CVector2* obstacleCenter,
                        float* obstacleRadius);
// False when the loaded chunk was built from other data than the map's.
bool PathIsCurrent(const PathState* path);
// The walls of the ground as a model in one colour (ARGB): built when
// there is none, else freed. PathDebugDraw appends it to models while it
// exists.
void PathDebugToggle(PathState* path, uint32_t color);
void PathDebugDraw(const PathState* path, CArray<HHandle>* models);
