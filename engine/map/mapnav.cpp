// Walking over the current map: routes, traced moves, walking distances and
// point tests, answered by the navigation library when the map carries a
// mesh for it and by the map's own path data otherwise.
//
// Points come from the game server and the agents: a plane the path data
// has no pathing map for finds nothing (no points, false), never an index
// past its maps.
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/agent/agent.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/path/path.h"
#include "engine/map/path/pathint.h"
#include "engine/map/navmesh/pebinding.h"

namespace mapnav {

// Two points closer than this (squared, horizontally) are one spot.
constexpr float SAME_SPOT_SQ = 1.1920929e-7f;
// A straight move goes this far past its end, so it reaches the end itself.
constexpr float MOVE_OVERSHOOT = 0.5f;
constexpr unsigned DISTANCE_ROUTE_POINTS = 20;
constexpr float DISTANCE_SEARCH_MARGIN = 500.0f;

CMap* Current() {
    ASSERT_TEXT(MapCurrentGet(), "map");
    return MapCurrentGet();
}

// The navigation library answers only when it loaded a mesh: a map's
// library object always exists, with or without one.
PeBinding* Library(CMap* map) {
    return map->navMesh && PeIsLoaded(map->navMesh) ? map->navMesh : nullptr;
}

float DistSq(const AgentPoint& a, const AgentPoint& b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy;
}

float Dist(const AgentPoint& a, const AgentPoint& b) {
    return std::sqrt(DistSq(a, b));
}

}  // namespace mapnav

namespace mapnav {

CRect Rect(const CMap* map) {
    const MapRect& r = map->params.rect;
    return {r.x0, r.y0, r.x1, r.y1};
}

}  // namespace mapnav

bool MapIsPointInside(const AgentPoint& point) {
    CMap* map = mapnav::Current();
    return map->path && PathIsPointInside(map->path, mapnav::Rect(map), point);
}

bool MapIsPointPathable(const AgentPoint& point) {
    CMap* map = mapnav::Current();
    return map->path && PathIsPointPathable(map->path, point);
}

float MapQueryObstacle(const AgentPoint& position, const CVector2& velocity, float radius, const CRect& bounds,
                       CVector2* obstacleCenter, float* obstacleRadius) {
    CMap* map = mapnav::Current();
    if (!map->path) {
        *obstacleCenter = {INFINITY, INFINITY};
        *obstacleRadius = 0;
        return INFINITY;
    }
    return PathQueryObstacle(map->path, mapnav::Rect(map), {position.x, position.y}, velocity, radius, bounds,
                             obstacleCenter, obstacleRadius);
}

bool MapIsPathDataCurrent() {
    CMap* map = mapnav::Current();
    return !map->path || PathIsCurrent(map->path);
}

void MapTraceMove(const AgentPoint& from, const CVector2& direction, unsigned flags, unsigned maxCount,
                  unsigned* count, AgentPoint* points) {
    ASSERT_TEXT(maxCount, "maxCount");
    ASSERT_TEXT(count, "pathCount");
    ASSERT_TEXT(points, "pathArray");
    CMap* map = mapnav::Current();
    *count = 0;
    const float lengthSq = direction.x * direction.x + direction.y * direction.y;
    if (PeBinding* library = mapnav::Library(map)) {
        PeFindPath(library, from, direction, flags, maxCount, count, points);
    } else if (lengthSq == 0) {
        points[0] = from;
        *count = 1;
    } else if (map->path) {
        const float length = std::sqrt(lengthSq);
        PathMoveDirect(map->path, from, direction * (1.0f / length), length + mapnav::MOVE_OVERSHOOT, flags, maxCount,
                       count, points);
    }
    ASSERT_TEXT(*count <= maxCount, "*pathCount <= maxCount");
}

void MapFindPath(const AgentPoint& from, const AgentPoint& to, float searchLimit, unsigned maxCount,
                 unsigned* count, AgentPoint* points) {
    using namespace mapnav;
    ASSERT_TEXT(maxCount, "maxCount");
    ASSERT_TEXT(count, "pathCount");
    ASSERT_TEXT(points, "pathArray");
    CMap* map = Current();
    *count = 0;
    const float lengthSq = DistSq(from, to);
    if (lengthSq <= SAME_SPOT_SQ) {
        points[0] = to;
        *count = 1;
        return;
    }
    if (PeBinding* library = Library(map)) {
        PeFindRoute(library, from, to, 0, maxCount, count, points);
        return;
    }
    if (!map->path)
        return;
    // Nothing between the two: the straight walk, ending on `to` itself
    // rather than half a unit past it.
    const float length = std::sqrt(lengthSq);
    const CVector2 unit{(to.x - from.x) / length, (to.y - from.y) / length};
    uint32_t n = 0;
    PathMoveDirect(map->path, from, unit, length + MOVE_OVERSHOOT, 1, maxCount, &n, points);
    if (n && DistSq(from, points[n - 1]) >= lengthSq && points[n - 1].plane == to.plane && MapIsPointInside(to)) {
        points[n - 1] = to;
        // The move may have turned on `to` itself: one point stands for the
        // whole run there.
        while (n > 1 && points[n - 2].x == to.x && points[n - 2].y == to.y) {
            points[n - 2].plane = to.plane;
            --n;
        }
        *count = n;
        return;
    }
    PathFindRoute(map->path, from, to, searchLimit, maxCount, &n, points);
    *count = n;
}

float MapGetPathDistance(const AgentPoint& from, const AgentPoint& to, float maxDistance, bool straight) {
    using namespace mapnav;
    CMap* map = Current();
    // A fixed order of the ends, so the route search runs the same way
    // whichever end the caller names first.
    const bool swap = to.plane > from.plane || (to.plane == from.plane && to.y > from.y);
    const AgentPoint& a = swap ? to : from;
    const AgentPoint& b = swap ? from : to;
    const float most = maxDistance + 1.0f;
    float distance = Dist(a, b);
    if (!straight && !(a.plane == b.plane && distance <= 1.0f)) {
        AgentPoint route[DISTANCE_ROUTE_POINTS];
        uint32_t n = 0;
        if (map->path)
            PathFindRoute(map->path, a, b, maxDistance + DISTANCE_SEARCH_MARGIN, DISTANCE_ROUTE_POINTS, &n, route);
        if (!n)
            return most;
        distance = Dist(a, route[0]);
        for (uint32_t i = 1; i < n; ++i)
            distance += Dist(route[i - 1], route[i]);
        distance += Dist(route[n - 1], b);
    }
    return distance < most ? distance : most;
}
