// The least path data: straight paths until the trapezoid path maps are
// built.
//
// A least path state has one pathing map, the ground, which is walkable
// everywhere in the map rectangle and holds no obstacle. A route is the goal
// alone, a direct move goes straight to its end, the tile map is all
// walkable, and a plane other than the ground names nothing. Its Path chunk
// reading and writing hold nothing either: a loaded chunk gives an empty
// state and the bloat step writes nothing, so the converter copies the
// chunk as it stands. The layer switches and the debug toggle are kept.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"

template <class T>
class CArray;
struct MsProgress;
struct CTerrain;
struct CProps;
struct CZones;
struct CMapCollision;

// A point of a path: x, y, the pathing map (0 the ground, n a prop's
// layer) and the trapezoid that holds it.
struct AgentPoint {
    float x;
    float y;
    uint32_t plane;
    uint32_t trapezoid;
};

struct PathState {
    uint32_t guid[4];
    CArray<CVector2>* starts;
    uint32_t groundFlags;  // bit 0: the ground layer is disabled
    bool debugShown;
};

// What the Path chunk's bloat step hands to the path build.
struct PathStripInput {
    unsigned stage;
    uint32_t mapFlags;
    MapRect rect;
    CTerrain* terrain;
    CMapCollision* collision;
    CProps* props;
    CZones* zones;
    MsProgress* progress;
};

PathState* PathCreate(const uint32_t guid[4], unsigned startCount, const CVector2* startPoints);
PathState* PathBloat(const uint32_t guid[4], unsigned bytes, const void* data, MsProgress* progress);
bool PathStrip(const PathStripInput& input, unsigned bytes, const void* data, CArray<uint8_t>* buffer);
void PathDestroy(PathState* path);
void PathFindRoute(PathState* path, const AgentPoint& from, const AgentPoint& to, float limit,
                   unsigned maxCount, unsigned* pathCount, AgentPoint* pathArray);
void PathMoveDirect(PathState* path, const AgentPoint& from, const CVector2& direction, float length,
                    unsigned mode, unsigned maxCount, unsigned* pathCount, AgentPoint* pathArray);
float PathQueryObstacle(PathState* path, const MapRect& mapRect, const AgentPoint& position,
                        const CVector2& velocity, float radius, const MapRect& bounds, CVector2* centre,
                        float* obstacleRadius);
void PathGetTileMap(PathState* path, uint32_t tileDims[2], CArray<uint8_t>* tileMap);
uint32_t PathFindPropLayer(PathState* path, unsigned propIndex, unsigned layer);
void PathGetProp(PathState* path, uint32_t map, int* propIndex, int* propLayer);
void PathDisableLayer(PathState* path, uint32_t map);
void PathEnableLayer(PathState* path, uint32_t map);
bool PathIsPointInside(PathState* path, const MapRect& mapRect, const AgentPoint& point);
bool PathIsPointPathable(PathState* path, const AgentPoint& point);
bool PathIsCurrent(PathState* path);
void PathDebugToggle(PathState* path, uint32_t color);
void PathDebugDraw(PathState* path, CArray<HGrModel>* models);
