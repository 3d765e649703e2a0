/*
 * Serves path queries for a ground that is one open plane without walls: plane 0 is the ground,
 * and a point on another plane gets no route or move. Routes and moves therefore need no search;
 * each comes down to a single end point computed from the arguments. PathCreate or PathBloat makes
 * the state the other calls take, and PathDestroy ends it. The state holds the map's guid, its
 * start points, a flag word for map 0 and the debug switch.
 */
#include "engine/map/path/pathleast.h"

#include <cmath>
#include <limits>

#include "base/rtl/array.h"
#include "base/rtl/log.h"

namespace {

// Stores a path of one point, or of none when maxCount is 0, in which case pathArray is not
// written.
void PutPoint(const AgentPoint& point, unsigned maxCount, unsigned* pathCount, AgentPoint* pathArray) {
    ASSERT_TEXT(pathCount, "pathCount");
    ASSERT_TEXT(pathArray, "pathArray");
    *pathCount = 0;
    if (maxCount)
        pathArray[(*pathCount)++] = point;
}

}  // namespace

// The state owns the starts array allocated here, which PathDestroy frees before the state itself.
PathState* PathCreate(const uint32_t guid[4], unsigned startCount, const CVector2* startPoints) {
    ASSERT_TEXT(!startCount || startPoints, "!startCount || startPoints");
    auto* path = new PathState{};
    for (int i = 0; i < 4; ++i)
        path->guid[i] = guid[i];
    path->starts = new CArray<CVector2>;
    path->starts->Append(startPoints, startCount);
    return path;
}

// The data is not parsed; only the guid reaches the new state, whose start list stays empty.
PathState* PathBloat(const uint32_t guid[4], unsigned bytes, const void* data, MsProgress*) {
    ASSERT_TEXT(data || !bytes, "bloatData || !bloatDataLength");
    return PathCreate(guid, 0, nullptr);
}

bool PathStrip(const PathStripInput&, unsigned bytes, const void* data, CArray<uint8_t>* buffer) {
    ASSERT_TEXT(data || !bytes, "stripData || !stripDataLength");
    ASSERT_TEXT(buffer, "buffer");
    return true;
}

void PathDestroy(PathState* path) {
    ASSERT_TEXT(path, "path");
    delete path->starts;
    delete path;
}

// The route is the goal itself, whatever the distance. For a goal off plane 0 the count goes back
// to 0 after the point was written, so callers must go by the count and not by the array.
void PathFindRoute(PathState* path, const AgentPoint&, const AgentPoint& to, float, unsigned maxCount,
                   unsigned* pathCount, AgentPoint* pathArray) {
    ASSERT_TEXT(path, "path");
    PutPoint(to, maxCount, pathCount, pathArray);
    if (to.plane)
        *pathCount = 0;
}

void PathMoveDirect(PathState* path, const AgentPoint& from, const CVector2& direction, float length, unsigned,
                    unsigned maxCount, unsigned* pathCount, AgentPoint* pathArray) {
    ASSERT_TEXT(path, "path");
    // The copy carries the plane along. From (10, 20) along (0, 1) with length 50 the move ends at
    // (10, 70), unclipped by the map rectangle.
    AgentPoint end = from;
    end.x += direction.x * length;
    end.y += direction.y * length;
    PutPoint(end, maxCount, pathCount, pathArray);
    if (from.plane)
        *pathCount = 0;
}

float PathQueryObstacle(PathState* path, const MapRect&, const AgentPoint&, const CVector2&, float,
                        const MapRect&, CVector2*, float*) {
    ASSERT_TEXT(path, "path");
    // Infinity means nothing is in the way; the output arguments are left unwritten.
    return std::numeric_limits<float>::infinity();
}

void PathGetTileMap(PathState* path, uint32_t tileDims[2], CArray<uint8_t>* tileMap) {
    ASSERT_TEXT(path, "path");
    ASSERT_TEXT(tileDims, "tileDims");
    ASSERT_TEXT(tileMap, "tileMap");
    MapRect rect{};
    if (MapIsLoaded())
        MapGetRect(&rect);
    // One tile per 96 units, rounded to nearest: a width of 3072 gives 32. Clamping at 0 keeps an
    // inverted rectangle from turning into a huge unsigned count, and with no map loaded both
    // sizes are 0.
    tileDims[0] = unsigned(std::lround(std::max(0.0f, rect.x1 - rect.x0) / 96.0f));
    tileDims[1] = unsigned(std::lround(std::max(0.0f, rect.y1 - rect.y0) / 96.0f));
    // A byte per tile, 0 where the ground can be walked: everywhere here.
    tileMap->SetCount(tileDims[0] * tileDims[1]);
    if (tileMap->Count())
        std::memset(tileMap->Ptr(), 0, tileMap->Count());
}

uint32_t PathFindPropLayer(PathState* path, unsigned, unsigned) {
    ASSERT_TEXT(path, "path");
    return 0;
}

// Only map 0 exists, and it belongs to no prop, hence -1 for both results.
void PathGetProp(PathState* path, uint32_t map, int* propIndex, int* propLayer) {
    ASSERT_TEXT(path, "path");
    if (map >= 1)
        LogMsg(1, "PathGetProp: Map=%d (guid=%08x-%08x-%08x-%08x)", int(map), path->guid[0], path->guid[1],
               path->guid[2], path->guid[3]);
    ASSERT_TEXT(propIndex && propLayer, "propIndex && propLayer");
    if (map >= 1) {
        LogMsg(1, "PathGetProp: mission=%d map=%d", int(MapGetId()), int(map));
        ErrAssert("map < path.staticData->map.Count()", __FILE__, __LINE__);
    }
    *propIndex = -1;
    *propLayer = -1;
}

void PathDisableLayer(PathState* path, uint32_t map) {
    ASSERT_TEXT(path, "path");
    ASSERT_TEXT(map < 1, "map < m_mapFlags.Count()");
    // Bit 0 stands for map 0, the only index the assertion admits.
    path->groundFlags |= 1;
}

void PathEnableLayer(PathState* path, uint32_t map) {
    ASSERT_TEXT(path, "path");
    ASSERT_TEXT(map < 1, "map < m_mapFlags.Count()");
    path->groundFlags &= ~1u;
}

// Points on the rectangle's border count as inside.
bool PathIsPointInside(PathState* path, const MapRect& mapRect, const AgentPoint& point) {
    ASSERT_TEXT(path, "path");
    return !point.plane && point.x >= mapRect.x0 && point.x <= mapRect.x1 && point.y >= mapRect.y0 &&
           point.y <= mapRect.y1;
}

// Looks at the plane alone; the map's bounds are PathIsPointInside's concern.
bool PathIsPointPathable(PathState* path, const AgentPoint& point) {
    ASSERT_TEXT(path, "path");
    return !point.plane;
}

bool PathIsCurrent(PathState* path) {
    ASSERT_TEXT(path, "path");
    return true;
}

void PathDebugToggle(PathState* path, uint32_t) {
    ASSERT_TEXT(path, "path");
    // The ground has no walls to show; the switch is kept.
    path->debugShown = !path->debugShown;
}

void PathDebugDraw(PathState* path, CArray<HGrModel>* models) {
    ASSERT_TEXT(path, "path");
    ASSERT_TEXT(models, "models");
}
