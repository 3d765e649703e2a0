// The path records, shared by the path files and their tests.
//
// Trapezoid and node ids are global over the pathing maps of one map:
// trapezoids from 0, nodes from 1, in loading order. Neighbours, children,
// sink trapezoids, portal references and portal pairs are pointers into
// the arrays of their pathing maps, which never move once loaded.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/blockpool.h"
#include "base/rtl/idcache.h"
#include "base/rtl/math.h"
#include "base/rtl/priq.h"
#include "engine/map/path/path.h"

enum PathNodeType : uint32_t { X_NODE = 0, Y_NODE = 1, SINK_NODE = 2 };

inline constexpr uint16_t PATH_NO_PORTAL = 0xFFFF;
inline constexpr uint32_t PATH_NO_INDEX = 0xFFFFFFFF;
inline constexpr uint32_t FIRST_X_NODE_INDEX = 0;
inline constexpr uint32_t FIRST_Y_NODE_INDEX = 0x40000000;
inline constexpr uint32_t FIRST_SINK_NODE_INDEX = 0x80000000;
// A portal flags value: the portal cannot be crossed from this side.
inline constexpr uint8_t PATH_PORTAL_CLOSED = 4;
// Per-map flag: the pathing map is disabled.
inline constexpr uint32_t PATH_MAP_DISABLED = 1;

struct PathTrapezoid {
    uint32_t id;
    PathTrapezoid* above[2];  // share the top edge; index 0 the west one
    PathTrapezoid* below[2];  // share the bottom edge
    uint16_t portalLeft, portalRight;  // portal indices of the map, PATH_NO_PORTAL none
    float xTopLeft, xTopRight, yTop;
    float xBottomLeft, xBottomRight, yBottom;
};

struct PathNodeBase {
    uint32_t type;
    uint32_t id;
};

struct PathXNode : PathNodeBase {
    CVector2 origin;     // the segment's upper end
    CVector2 direction;  // lower end minus upper end
    PathNodeBase* left;  // west: cross product negative
    PathNodeBase* right;
};

struct PathYNode : PathNodeBase {
    CVector2 vertex;
    PathNodeBase* above;
    PathNodeBase* below;
};

struct PathSinkNode : PathNodeBase {
    PathTrapezoid* trapezoid;
};

struct PathPortal {
    uint16_t map, targetMap;
    uint8_t flags;
    PathPortal* pair;  // the target map's portal joined to this one
    uint32_t count;    // trapezoid references, from the top down
    PathTrapezoid** first;
};

struct PathMap {
    int32_t prop = -1, layer = -1;
    CArray<CVector2> seeds;
    CArray<PathTrapezoid> trapezoids;
    CArray<PathXNode> xNodes;
    CArray<PathYNode> yNodes;
    CArray<PathSinkNode> sinkNodes;
    CArray<PathTrapezoid*> portalRefs;
    CArray<PathPortal> portals;
    PathNodeBase* root = nullptr;
};

struct PathObstacle {
    float x, y, radius;
};

struct PathObstacleCell {
    uint8_t count;
    uint16_t first;
};

// 1024-unit cells over the map rectangle, row 0 at its top.
struct PathObstacleGrid {
    uint16_t cellsX = 0, cellsY = 0;
    CArray<PathObstacleCell> cells;
    CArray<PathObstacle> entries;
};

struct PathPropLayer {
    uint32_t key;  // prop << 16 | layer, sorted
    uint32_t map;
};

struct PathStaticData {
    uint32_t guid[4] = {};
    CArray<PathMap> map;
    PathObstacleGrid obstacles;
    CArray<PathPropLayer> propLayers;
    CArray<CVector2> startPoints;
    uint32_t trapezoidCount = 0;
    bool changed = false;
};

// A node of the route search.
// A node of the route search: one per trapezoid reached. The open list
// orders by the estimated total cost (link.m_key), smallest first.
struct PathNode {
    uint32_t closed;
    float cost;
    CPriorityFloat link;
    AgentPoint entry;  // where the route enters the trapezoid
    PathNode* parent;  // toward the start; reversed to the successor once found
    const PathTrapezoid* trapezoid;
};

// A portal window the funnel walked through: the points written across it
// lie on it.
struct PathCrossing {
    CVector2 start, vector;
    uint32_t plane;
    const PathTrapezoid* trapezoid;
};

struct PathState {
    PathStaticData* staticData = nullptr;
    CArray<uint32_t> mapFlags;
    CArray<PathNode*> slots;  // by global trapezoid id
    CIdCache nodeCache;
    CPriQueueDecl<PathNode, CPriorityFloat, &PathNode::link> open;
    CBlockPool nodePool;
    CArray<PathNode*> nodes{64};
    CArray<PathCrossing> crossings{10};
    CArray<PathNodeBase*> stack{64};
    uint32_t perturbCounter = 0;
    CArray<uint8_t> marks;  // by global trapezoid id
    void* debugModel = nullptr;
};

// Trapezoid geometry: strictly between top and bottom, on or inside both
// sides.
bool PathTrapezoidContains(const PathTrapezoid& t, float px, float py);
float PathTrapezoidDistSq(const PathTrapezoid& t, const CVector2& p);
// The obstacle grid's record (tag 13 payload) into grid; false when short
// or inconsistent.
class CByteReader;
bool PathObstacleGridRead(CByteReader* reader, PathObstacleGrid* grid);
// The obstacle grid of the map rectangle from the zone placements with a
// radius: each enters every cell its square, grown by 100 units and
// clipped to the rectangle, touches. A cell keeps at most 255 entries and
// the grid 65,535 (the stored widths); what is left out is logged once.
void PathObstacleGridBuild(const CRect& rect, const CCircle* placements, uint32_t count, PathObstacleGrid* grid);
// Appends the grid's tag 13 payload to out.
void PathObstacleGridWrite(const PathObstacleGrid& grid, CArray<uint8_t>* out);
// Whether (x, y) lies strictly inside an obstacle; never on the rectangle's
// border or outside it.
bool PathObstacleGridContains(const PathObstacleGrid& grid, const CRect& rect, float x, float y);
// Playing back a recording: the path's log lines would repeat what the
// recording's own run logged. Tools that search without an event context
// are never playing back.
bool PathIsPlayback();
// The paired portal of a side of t on its plane, when the side is a portal
// with a pair; null for a wall. checkClosed also refuses a portal closed
// from this side, checkDisabled one into a disabled pathing map.
const PathPortal* PathSidePair(const PathState* path, uint32_t plane, const PathTrapezoid& t, bool rightSide,
                               bool checkClosed, bool checkDisabled);
// A straight move of length from start along the unit direction, through
// the trapezoids and portals: mode 0 slides along walls and round corners,
// any other mode stops at the first wall. Writes the points where the move
// turned, changed plane or ended (at most maxCount); count 0 when the start
// lies on no pathing map or the move fails.
void PathMoveDirect(PathState* path, const AgentPoint& start, const CVector2& direction, float length,
                    uint32_t mode, uint32_t maxCount, uint32_t* count, AgentPoint* points);
// A route from start to goal of at most maxCount points (the start not
// among them); count 0 when the start lies on no pathing map.
void PathSearch(PathState* path, const AgentPoint& start, const AgentPoint& goal, float costLimit,
                uint32_t maxCount, uint32_t* count, AgentPoint* points);
// Clears the tiles the ground's trapezoids cover, row by row from each
// trapezoid's top, the tile map's top-left corner at origin; runs are
// clipped to the tile map.
void PathTileMapFill(const PathState* path, const CVector2& origin, const uint32_t tileDims[2], uint8_t* tiles);
// PathGetTileMap over a given rectangle.
void PathGetTileMapOfRect(const PathState* path, const CRect& rect, uint32_t tileDims[2], CArray<uint8_t>* tileMap);
// A wall of the ground for the debug view.
struct PathWall {
    CVector2 a, b;
};
// The ground's walls: the trapezoid sides without a portal and the
// stretches of tops and bottoms no neighbour shares.
void PathCollectWalls(const PathState* path, CArray<PathWall>* walls);
// Sizes a new state's scratch for its static data.
void PathStateSize(PathState* path);
