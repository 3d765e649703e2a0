/*
 * Builds the lookup tables for a 32 by 32 terrain patch that wraps around at its borders. Two
 * structures cover the patch: a binary tree of right triangles (nodes), each split at its
 * hypotenuse's midpoint, and a quadtree of square boxes. TrnStartup runs the builders in order,
 * because the node pass fills the corner points in s_nodePoint that the box pass later matches
 * against box squares. A last pass links the boxes of each level into a closed loop in which
 * successive boxes share an edge.
 */
#include "engine/map/terrain/trntables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "base/os/win32/exe/errdump/errassert.h"

uint8_t s_boxSize[TRN_BOXES];
TrnLatticePoint s_boxOrigin[TRN_BOXES];
uint16_t s_boxNeighbor[TRN_BOXES][4];
uint8_t s_boxTouchesEdge[TRN_BOXES][4];
uint8_t s_boxEdgeFlags[TRN_BOXES];
// Start of the box's range of 4 * size * size entries; a box's children divide that range among
// themselves in quarter order.
uint16_t s_boxBitOffset[TRN_BOXES];
uint16_t s_boxNodes[TRN_BOXES][2];
// A quarter number from 0 to 3, not a box index; the child is box 4 * b + 1 + quarter.
uint8_t s_boxFirstChild[TRN_SPLIT_BOXES];
uint16_t s_boxNext[TRN_BOXES];

// Vertex numbers, the right-angle corner first and then the two ends of the hypotenuse.
uint16_t s_nodeCorners[TRN_NODES][3];
uint8_t s_nodeHypExtent[TRN_NODES];
uint16_t s_nodeHypNeighbor[TRN_NODES];
uint8_t s_nodeOnBoundary[TRN_NODES];
uint8_t s_nodeClass[TRN_NODES];
TrnLatticePoint s_nodeBoxOrigin[TRN_NODES];

TrnLatticePoint s_vertexCoord[TRN_VERTICES];
uint16_t s_vertexIndex[TRN_LATTICE * TRN_LATTICE];

namespace trntables {

// Signed ints, so that differences between corners can go negative, unlike the uint8_t coordinates
// in the finished tables.
struct Point {
    int x, y;
    bool operator==(const Point&) const = default;
};

Point s_nodePoint[TRN_NODES][3];  // node corners as lattice points, while building

// Depth d holds nodes (2 << d) - 2 up to (4 << d) - 3: nodes 0 and 1 have depth 0, nodes 2 to 5
// depth 1, nodes 6 to 13 depth 2.
unsigned NodeDepth(unsigned n) {
    unsigned d = 0;
    while ((4u << d) - 2 <= n)
        ++d;
    return d;
}

unsigned BoxLevel(unsigned b) {
    unsigned level = 0, first = 0, count = 1;
    while (b >= first + count) {
        first += count;
        count *= 4;
        ++level;
    }
    return level;
}

Point Mid(const Point& a, const Point& b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

// The corner points of every node, from the two halves down.
void BuildNodePoints() {
    const Point corner[4] = {{0, 32}, {0, 0}, {32, 0}, {32, 32}};
    s_nodePoint[0][0] = corner[1];
    s_nodePoint[0][1] = corner[2];
    s_nodePoint[0][2] = corner[0];
    s_nodePoint[1][0] = corner[3];
    s_nodePoint[1][1] = corner[0];
    s_nodePoint[1][2] = corner[2];
    // A parent has a lower number than its children 2n + 2 and 2n + 3, so its corners are ready
    // when it is split.
    for (unsigned n = 0; 2 * n + 3 < TRN_NODES; ++n) {
        const Point a = s_nodePoint[n][0], b = s_nodePoint[n][1], c = s_nodePoint[n][2];
        const Point m = Mid(b, c);
        // The midpoint becomes the right-angle corner of both halves, and each old leg becomes a
        // hypotenuse. Node 0, with corners (0,0), (32,0), (0,32), splits at (16,16) into node 2 on
        // the left edge and node 3 on the top edge.
        const Point first[3] = {m, c, a}, second[3] = {m, a, b};
        // Which half comes first alternates with depth. Changing this renumbers the deeper nodes,
        // and with them the vertices.
        bool even = NodeDepth(n) % 2 == 0;
        std::memcpy(s_nodePoint[2 * n + 2], even ? first : second, sizeof first);
        std::memcpy(s_nodePoint[2 * n + 3], even ? second : first, sizeof first);
    }
}

bool OnBorderLine(const Point& p, const Point& q) {
    return (p.x == q.x && (p.x == 0 || p.x == 32)) || (p.y == q.y && (p.y == 0 || p.y == 32));
}

// The hypotenuse as a key: its ends in order, and the node's depth.
using HypKey = std::tuple<unsigned, int, int, int, int>;
// The two triangles on a hypotenuse may list its ends in opposite order, as nodes 0 and 1 do;
// sorting the ends gives both the same key.
HypKey KeyOf(unsigned depth, Point p, Point q) {
    if (std::tie(q.x, q.y) < std::tie(p.x, p.y))
        std::swap(p, q);
    return {depth, p.x, p.y, q.x, q.y};
}

}  // namespace trntables

void TrnBuildVertexTables() {
    using namespace trntables;
    BuildNodePoints();
    int vertexOf[TRN_LATTICE][TRN_LATTICE];
    for (auto& row : vertexOf)
        for (int& v : row)
            v = -1;
    const Point corners[4] = {{0, 32}, {0, 0}, {32, 0}, {32, 32}};
    unsigned next = 0;
    for (const Point& p : corners) {
        vertexOf[p.y][p.x] = int(next);
        s_vertexCoord[next++] = {uint8_t(p.x), uint8_t(p.y)};
    }
    // Only right-angle corners can introduce a new vertex, since a node's other two corners come
    // from its parent. Vertices are thus numbered by first appearance in node order, after the
    // four patch corners.
    for (unsigned n = 2; n < TRN_NODES; ++n) {
        const Point& a = s_nodePoint[n][0];
        if (vertexOf[a.y][a.x] < 0) {
            ASSERT(next < TRN_VERTICES);
            vertexOf[a.y][a.x] = int(next);
            s_vertexCoord[next++] = {uint8_t(a.x), uint8_t(a.y)};
        }
    }
    ASSERT(next == TRN_VERTICES);
    for (unsigned n = 0; n < TRN_NODES; ++n) {
        for (int k = 0; k < 3; ++k)
            s_nodeCorners[n][k] = uint16_t(vertexOf[s_nodePoint[n][k].y][s_nodePoint[n][k].x]);
        // Twice the corner's offset from the hypotenuse's midpoint: the
        // finest midpoints lie between lattice points.
        const Point a = s_nodePoint[n][0], b = s_nodePoint[n][1], c = s_nodePoint[n][2];
        // Node 0 gives dx = dy = -32 and class 0; node 2, with corners (16,16), (0,32), (0,0),
        // gives dx = 32, dy = 0 and class 4. Diagonal hypotenuses yield classes 0 to 3,
        // axis-aligned ones 4 to 7.
        int dx = 2 * a.x - b.x - c.x, dy = 2 * a.y - b.y - c.y;
        uint8_t cls;
        if (dx && dy)
            cls = dx < 0 ? (dy < 0 ? 0 : 2) : (dy > 0 ? 1 : 3);
        else if (dx)
            cls = dx > 0 ? 4 : 6;
        else
            cls = dy > 0 ? 5 : 7;
        s_nodeClass[n] = cls;
    }
}

void TrnBuildNodeTables() {
    using namespace trntables;
    TrnBuildVertexTables();
    // An inner hypotenuse is shared by two nodes and fills both maps; one on the border has a
    // single node and appears only in firstWith.
    std::map<HypKey, unsigned> firstWith;
    std::map<HypKey, unsigned> secondWith;
    for (unsigned n = 0; n < TRN_NODES; ++n) {
        const Point b = s_nodePoint[n][1], c = s_nodePoint[n][2];
        ASSERT_TEXT(b.x != c.x || b.y != c.y, "vert2.x != vert3.x && vert2.y != vert3.y");
        s_nodeHypExtent[n] = uint8_t(std::max(std::abs(b.x - c.x), std::abs(b.y - c.y)));
        HypKey key = KeyOf(NodeDepth(n), b, c);
        if (firstWith.count(key))
            secondWith[key] = n;
        else
            firstWith[key] = n;
        const Point a = s_nodePoint[n][0];
        // A whole side must lie along the border; touching it with one corner does not count.
        s_nodeOnBoundary[n] = OnBorderLine(a, b) || OnBorderLine(b, c) || OnBorderLine(c, a);
    }
    // Needs a second pass, because a neighbor can have a higher number than the node itself.
    for (unsigned n = 0; n < TRN_NODES; ++n) {
        Point b = s_nodePoint[n][1], c = s_nodePoint[n][2];
        // Node 2's hypotenuse on x = 0 is looked up at x = 32, where node 4 has it, so the two
        // become each other's neighbors.
        if (OnBorderLine(b, c)) {
            // Across the border: the same hypotenuse on the opposite side.
            if (b.x == c.x)
                b.x = c.x = 32 - b.x;
            else
                b.y = c.y = 32 - b.y;
            s_nodeHypNeighbor[n] = uint16_t(firstWith.at(KeyOf(NodeDepth(n), b, c)));
            continue;
        }
        HypKey key = KeyOf(NodeDepth(n), b, c);
        ASSERT_TEXT(secondWith.count(key), "No hypotenuse found\n");
        s_nodeHypNeighbor[n] = uint16_t(firstWith[key] == n ? secondWith[key] : firstWith[key]);
    }
    // The inverse of s_vertexCoord, indexed by row and then column.
    for (unsigned v = 0; v < TRN_VERTICES; ++v)
        s_vertexIndex[s_vertexCoord[v].y * TRN_LATTICE + s_vertexCoord[v].x] = uint16_t(v);
}

void TrnBuildTables() {
    using namespace trntables;
    std::map<std::tuple<unsigned, int, int>, unsigned> boxAt;  // (level, x, y)
    s_boxSize[0] = 32;
    s_boxOrigin[0] = {0, 0};
    s_boxBitOffset[0] = 0;
    // Children are written up to index 4 * TRN_SPLIT_BOXES, so TRN_BOXES must be larger than that.
    for (unsigned b = 0; b < TRN_SPLIT_BOXES; ++b) {
        uint8_t s = uint8_t(s_boxSize[b] / 2);
        for (unsigned k = 0; k < 4; ++k) {
            unsigned child = 4 * b + 1 + k;
            s_boxSize[child] = s;
            // Bit 0 of k moves the child right and bit 1 moves it down, which gives the quarter
            // numbering the draw order relies on.
            s_boxOrigin[child] = {uint8_t(s_boxOrigin[b].x + (k & 1 ? s : 0)), uint8_t(s_boxOrigin[b].y + (k & 2 ? s : 0))};
            // Here s is the child's size: boxes 1 to 4, of size 16, start at 0, 1024, 2048 and
            // 3072.
            s_boxBitOffset[child] = uint16_t(s_boxBitOffset[b] + k * 4 * s * s);
        }
    }
    for (unsigned b = 0; b < TRN_BOXES; ++b)
        boxAt[{BoxLevel(b), s_boxOrigin[b].x, s_boxOrigin[b].y}] = b;
    for (unsigned b = 0; b < TRN_BOXES; ++b) {
        int s = s_boxSize[b], x = s_boxOrigin[b].x, y = s_boxOrigin[b].y;
        unsigned level = BoxLevel(b);
        const int dx[4] = {-s, s, 0, 0}, dy[4] = {0, 0, -s, s};
        // Adding 32 before the modulo keeps the operand from going negative. Box 1 at (0,0) finds
        // box 2 on both its left and its right, and box 0 is its own neighbor.
        for (unsigned d = 0; d < 4; ++d)
            s_boxNeighbor[b][d] = uint16_t(boxAt.at({level, (x + dx[d] + 32) % 32, (y + dy[d] + 32) % 32}));
        s_boxTouchesEdge[b][TRN_DIR_LEFT] = x == 0;
        s_boxTouchesEdge[b][TRN_DIR_RIGHT] = x + s == 32;
        s_boxTouchesEdge[b][TRN_DIR_UP] = y == 0;
        s_boxTouchesEdge[b][TRN_DIR_DOWN] = y + s == 32;
        s_boxEdgeFlags[b] = uint8_t(s_boxTouchesEdge[b][0] | s_boxTouchesEdge[b][1] << 1 |
                                    s_boxTouchesEdge[b][2] << 2 | s_boxTouchesEdge[b][3] << 3);
        // The two nodes of depth 2 level that halve the box's square: the
        // one holding its left edge first.
        unsigned depth = 2 * level, found = 0;
        uint16_t halves[2] = {};
        bool holdsLeft[2] = {};
        // Scans only the nodes of that depth and stops once both halves are found.
        for (unsigned n = (2u << depth) - 2; n < (4u << depth) - 2 && found < 2; ++n) {
            int minX = 99, minY = 99, maxX = -1, maxY = -1, onLeft = 0;
            for (int k = 0; k < 3; ++k) {
                const Point& p = s_nodePoint[n][k];
                minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
                minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
                onLeft += p.x == x;
            }
            if (minX == x && minY == y && maxX == x + s && maxY == y + s) {
                halves[found] = uint16_t(n);
                // Two corners on the left edge mean that the triangle has that edge as a side; the
                // other half touches it with one corner.
                holdsLeft[found] = onLeft == 2;
                ++found;
            }
        }
        bool swap = holdsLeft[1] && !holdsLeft[0];
        s_boxNodes[b][0] = swap ? halves[1] : halves[0];
        s_boxNodes[b][1] = swap ? halves[0] : halves[1];
        ASSERT(found == 2);
    }
    // The smallest box holding each node's triangle.
    for (unsigned n = 0; n < TRN_NODES; ++n) {
        int minX = 99, minY = 99, maxX = -1, maxY = -1;
        for (int k = 0; k < 3; ++k) {
            const Point& p = s_nodePoint[n][k];
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
        // Tries aligned boxes from size 1 upward; size 32 always fits. Node 6 spans x 0 to 16 and
        // y 16 to 32, so it first fits at size 16, with origin (0,16).
        for (int s = 1; s <= 32; s *= 2) {
            int ox = minX / s * s, oy = minY / s * s;
            if (ox == 32)
                ox -= s;
            if (oy == 32)
                oy -= s;
            if (maxX <= ox + s && maxY <= oy + s) {
                s_nodeBoxOrigin[n] = {uint8_t(ox), uint8_t(oy)};
                break;
            }
        }
    }
}

namespace trntables {

// Quarters: 0 upper left, 1 upper right, 2 lower left, 3 lower right.
enum : uint8_t { UL = 0, UR = 1, LL = 2, LR = 3 };
// Each row is a visiting order in which consecutive quarters share an edge, as in a Hilbert curve.
const uint8_t s_pattern[4][4] = {{LL, UL, UR, LR}, {LL, LR, UR, UL}, {UR, LR, LL, UL}, {UR, UL, LL, LR}};
// The pattern of a box's first and of its fourth child, by the box's own.
const uint8_t s_firstChildPattern[4] = {1, 0, 3, 2};
// The middle two children keep the parent's pattern. These two tables turn the end children so
// that the path still enters and leaves the parent at the same corners.
const uint8_t s_fourthChildPattern[4] = {3, 2, 1, 0};

uint8_t s_boxPattern[TRN_SPLIT_BOXES];  // while building

}  // namespace trntables

void TrnBuildDrawOrder() {
    using namespace trntables;
    // Box 0: upper left, upper right, lower right, lower left; its children's patterns.
    s_boxFirstChild[0] = UL;
    const uint8_t rootOrder[4] = {UL, UR, LR, LL};
    // Chosen so that each quarter's path ends beside the next one's start, including from lower
    // left back to upper left.
    const uint8_t rootPattern[4] = {0, 0, 2, 2};  // by quarter
    for (unsigned i = 0; i < 4; ++i) {
        unsigned child = 1 + rootOrder[i];
        s_boxNext[child] = uint16_t(1 + rootOrder[(i + 1) % 4]);
        s_boxPattern[child] = rootPattern[rootOrder[i]];
    }
    s_boxNext[0] = 0;
    // Level by level: children by their parent's pattern, a last child
    // continuing at the first child of the parent's successor.
    for (unsigned b = 1; b < TRN_SPLIT_BOXES; ++b) {
        const uint8_t* order = s_pattern[s_boxPattern[b]];
        s_boxFirstChild[b] = order[0];
        for (unsigned i = 0; i < 4; ++i) {
            unsigned child = 4 * b + 1 + order[i];
            if (child < TRN_SPLIT_BOXES) {
                uint8_t p = s_boxPattern[b];
                s_boxPattern[child] = i == 0 ? s_firstChildPattern[p] : i == 3 ? s_fourthChildPattern[p] : p;
            }
            if (i < 3)
                s_boxNext[child] = uint16_t(4 * b + 1 + order[i + 1]);
        }
    }
    // Last children follow the parent's successor's first child; parents'
    // successors are known level by level from the top.
    for (unsigned b = 1; b < TRN_SPLIT_BOXES; ++b) {
        unsigned last = 4 * b + 1 + s_pattern[s_boxPattern[b]][3];
        unsigned next = s_boxNext[b];
        s_boxNext[last] = uint16_t(4 * next + 1 + s_boxFirstChild[next]);
    }
}

void TrnStartup() {
    static bool s_built;  // the tables are built once
    if (s_built)
        return;
    s_built = true;
    TrnBuildNodeTables();
    TrnBuildTables();
    TrnBuildDrawOrder();
}
