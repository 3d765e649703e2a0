// The path data's prop layers and its coarse tile map of the ground.
//
// Pathing-map indices reach here from server messages (a prop's layer
// switched on or off) and from points the map was given: an index past
// the maps is logged and answers nothing, never an index past an array.
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/map/map.h"
#include "engine/map/path/pathint.h"

namespace pathapi {

constexpr float TILE = 96.0f;

bool SetLayerFlag(PathState* path, uint32_t map, bool disable) {
    if (map >= path->mapFlags.Count()) {
        LogMsg(2, "Path: no pathing map %u to %s", map, disable ? "disable" : "enable");
        return false;
    }
    if (disable)
        path->mapFlags[map] |= PATH_MAP_DISABLED;
    else
        path->mapFlags[map] &= ~PATH_MAP_DISABLED;
    return true;
}

// The tile of a coordinate measured from the tile map's edge, as a signed
// index (negative: before the first tile).
int64_t TileOf(float distance) {
    return int64_t(std::floor(distance / TILE));
}

}  // namespace pathapi

uint32_t PathFindPropLayer(PathState* path, uint32_t propIndex, uint32_t layer) {
    const uint32_t key = (propIndex & 0xFFFF) << 16 | (layer & 0xFFFF);
    if (propIndex > 0xFFFF || layer > 0xFFFF)
        return 0;
    const PathPropLayer* found = path->staticData->propLayers.FindSorted(key);
    return found ? found->map : 0;
}

void PathGetProp(PathState* path, uint32_t map, int32_t* propIndex, int32_t* propLayer) {
    const PathStaticData& data = *path->staticData;
    ASSERT_TEXT(propIndex && propLayer, "propIndex && propLayer");
    if (map >= data.map.Count()) {
        // A plane named by the server that this map's path data lacks.
        LogMsg(1, "PathGetProp: Map=%d (guid=%08x-%08x-%08x-%08x)", map, data.guid[0], data.guid[1], data.guid[2],
               data.guid[3]);
        LogMsg(1, "PathGetProp: mission=%d map=%d", MapGetId(), map);
        *propIndex = -1;
        *propLayer = -1;
        return;
    }
    *propIndex = data.map[map].prop;
    *propLayer = data.map[map].layer;
}

void PathDisableLayer(PathState* path, uint32_t map) {
    pathapi::SetLayerFlag(path, map, true);
}

void PathEnableLayer(PathState* path, uint32_t map) {
    pathapi::SetLayerFlag(path, map, false);
}

void PathTileMapFill(const PathState* path, const CVector2& origin, const uint32_t tileDims[2], uint8_t* tiles) {
    using pathapi::TILE;
    const PathStaticData& data = *path->staticData;
    if (!data.map.Count())
        return;
    const int64_t width = tileDims[0], height = tileDims[1];
    for (const PathTrapezoid& t : data.map[0].trapezoids) {
        if (t.yTop == t.yBottom || !std::isfinite(t.xTopLeft) || !std::isfinite(t.xTopRight) ||
            !std::isfinite(t.xBottomLeft) || !std::isfinite(t.xBottomRight) || !std::isfinite(t.yTop) ||
            !std::isfinite(t.yBottom))
            continue;
        const float stepLeft = TILE * (t.xBottomLeft - t.xTopLeft) / (t.yTop - t.yBottom);
        const float stepRight = TILE * (t.xBottomRight - t.xTopRight) / (t.yTop - t.yBottom);
        float xl = t.xTopLeft, xr = t.xTopRight;
        const float end = origin.y - t.yBottom;
        for (float d = origin.y - t.yTop; d < end; d += TILE, xl += stepLeft, xr += stepRight) {
            const int64_t row = pathapi::TileOf(d);
            if (row >= height)
                break;
            if (row < 0 || xr < xl)
                continue;
            // The run, clipped to the tile map on both sides.
            const int64_t first = pathapi::TileOf(xl - origin.x);
            const int64_t last = first + pathapi::TileOf(xr - xl);
            const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(last, width - 1);
            if (from <= to)
                std::fill(tiles + row * width + from, tiles + row * width + to + 1, uint8_t(0));
        }
    }
}

void PathGetTileMapOfRect(const PathState* path, const CRect& rect, uint32_t tileDims[2], CArray<uint8_t>* tileMap) {
    ASSERT_TEXT(tileDims, "tileDims");
    ASSERT_TEXT(tileMap, "tileMap");
    const float w = (rect.x1 - rect.x0) / pathapi::TILE, h = (rect.y1 - rect.y0) / pathapi::TILE;
    tileDims[0] = w > 0 ? MathRoundToUnsigned(w) : 0;
    tileDims[1] = h > 0 ? MathRoundToUnsigned(h) : 0;
    tileMap->SetCount(tileDims[0] * tileDims[1]);
    std::fill(tileMap->Ptr(), tileMap->Ptr() + tileMap->Count(), uint8_t(1));
    PathTileMapFill(path, {rect.x0, rect.y1}, tileDims, tileMap->Ptr());
}

void PathGetTileMap(const PathState* path, uint32_t tileDims[2], CArray<uint8_t>* tileMap) {
    MapRect r;
    MapGetRect(&r);
    PathGetTileMapOfRect(path, {r.x0, r.y0, r.x1, r.y1}, tileDims, tileMap);
}

void PathFindRoute(PathState* path, const AgentPoint& start, const AgentPoint& goal, float costLimit,
                   uint32_t maxCount, uint32_t* count, AgentPoint* points) {
    ASSERT_TEXT(count, "pathCount");
    ASSERT_TEXT(points, "pathArray");
    PathSearch(path, start, goal, costLimit, maxCount, count, points);
}

namespace pathapi {

// The stretches of [a, b] at height y that the neighbours' edges do not
// cover, as wall segments.
void EdgeWalls(float a, float b, float y, PathTrapezoid* const neighbours[2], bool neighbourBelow,
               CArray<PathWall>* walls) {
    float from = a;
    // Neighbours come west to east; each covers its own edge's overlap.
    for (unsigned k = 0; k < 2 && from < b; ++k) {
        const PathTrapezoid* n = neighbours[k];
        if (!n)
            continue;
        const float na = neighbourBelow ? n->xTopLeft : n->xBottomLeft;
        const float nb = neighbourBelow ? n->xTopRight : n->xBottomRight;
        if (na > from)
            walls->Add({{from, y}, {std::fmin(na, b), y}});
        from = std::fmax(from, nb);
    }
    if (from < b)
        walls->Add({{from, y}, {b, y}});
}

}  // namespace pathapi

void PathCollectWalls(const PathState* path, CArray<PathWall>* walls) {
    walls->Clear();
    const PathStaticData& data = *path->staticData;
    if (!data.map.Count())
        return;
    for (const PathTrapezoid& t : data.map[0].trapezoids) {
        const CVector2 tl{t.xTopLeft, t.yTop}, tr{t.xTopRight, t.yTop};
        const CVector2 bl{t.xBottomLeft, t.yBottom}, br{t.xBottomRight, t.yBottom};
        if (t.portalLeft == PATH_NO_PORTAL && (tl.x != bl.x || tl.y != bl.y))
            walls->Add({tl, bl});
        if (t.portalRight == PATH_NO_PORTAL && (tr.x != br.x || tr.y != br.y))
            walls->Add({tr, br});
        pathapi::EdgeWalls(t.xTopLeft, t.xTopRight, t.yTop, t.above, false, walls);
        pathapi::EdgeWalls(t.xBottomLeft, t.xBottomRight, t.yBottom, t.below, true, walls);
    }
}
