// Zone polygons: edge trees and coverage grids (see zones.h).
//
// The edge tree's front side of an edge from s along d holds the points p
// with (p.x - s.x) d.y - (p.y - s.y) d.x > 0, the right-hand side: a
// polygon wound clockwise (x right, y up) has its inside in front of
// every edge.
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "engine/map/zones/zones.h"

namespace znzone {

// An edge that meets a line this close to one of its ends isn't cut, which keeps slivers out of
// the tree.
constexpr float SPLIT_MIN = 0.0001f, SPLIT_MAX = 0.9999f;
// Grids wider or taller than this many cells (twice the largest terrain)
// come only from broken data: such a zone gets an empty grid.
constexpr int32_t MAX_GRID_CELLS = 4096;

// The result is the distance to the line times the edge's length, so it is the sign that counts.
// For an edge going straight up from the origin, the point (1, 0) gives a positive value and lies
// in front.
float Side(const ZnNode& n, float px, float py) {
    return (px - n.x) * n.dy - (py - n.y) * n.dx;
}

// Returns an index, not a pointer, since later adds can move the array. A child of -1 means that
// nothing follows on that side.
int32_t NewNode(CZones* zones, float x, float y, float dx, float dy) {
    const int32_t index = int32_t(zones->nodes.Count());
    zones->nodes.Add(ZnNode{x, y, dx, dy, -1, -1});
    return index;
}

struct PendingEdge {
    int32_t node;
    float x, y, dx, dy;
};

// Hands the part to the node's child: a new leaf when there is none.
void SendToChild(CZones* zones, CArray<PendingEdge>* stack, int32_t node, bool front, float x, float y, float dx,
                 float dy) {
    int32_t child = front ? zones->nodes[node].front : zones->nodes[node].back;
    if (child < 0) {
        // NewNode can move the node array, so the parent is looked up again by index afterwards.
        child = NewNode(zones, x, y, dx, dy);
        if (front)
            zones->nodes[node].front = child;
        else
            zones->nodes[node].back = child;
        return;
    }
    stack->Add(PendingEdge{child, x, y, dx, dy});
}

// Passes the edge down from the root and cuts it where it crosses a node's line, until the pieces
// hang as new leaves.
void InsertEdge(CZones* zones, int32_t root, float sx, float sy, float dx, float dy) {
    CArray<PendingEdge> stack(16);
    stack.Add(PendingEdge{root, sx, sy, dx, dy});
    while (stack.Count()) {
        const PendingEdge e = stack.Top();
        stack.SetCount(stack.Count() - 1);
        // A copy, because SendToChild can grow the node array while n is still in use.
        const ZnNode n = zones->nodes[e.node];
        const float sideStart = Side(n, e.x, e.y);
        const float denominator = e.dx * n.dy - e.dy * n.dx;
        // Solves for the point where the side is 0: a start side of 2 and a denominator of -8 give
        // t = 0.25. A parallel edge gets -1, which fails the range test below.
        const float t = denominator != 0 ? -sideStart / denominator : -1.0f;
        if (t > SPLIT_MIN && t < SPLIT_MAX) {
            const float mx = e.x + t * e.dx, my = e.y + t * e.dy;
            const float ex = e.x + e.dx, ey = e.y + e.dy;
            const bool startFront = sideStart >= 0;
            SendToChild(zones, &stack, e.node, startFront, e.x, e.y, mx - e.x, my - e.y);
            SendToChild(zones, &stack, e.node, !startFront, mx, my, ex - mx, ey - my);
        } else {
            // An end of an uncut edge may lie on the line, where its sign says little, so the
            // midpoint is tested. An edge that runs along the line goes to the back.
            const float side = Side(n, e.x + 0.5f * e.dx, e.y + 0.5f * e.dy);
            SendToChild(zones, &stack, e.node, side > 0, e.x, e.y, e.dx, e.dy);
        }
    }
}

int32_t BuildTree(CZones* zones, const ZnZone* zone) {
    const uint32_t n = zone->vertexCount;
    ASSERT_TEXT(n > 2, "zone->vertexCount > 2");
    const CVector2* v = zones->vertices.Ptr() + zone->firstVertex;
    // The fixed seed gives the same shuffle, and so the same tree, for the same vertices each
    // time.
    CRandomMinStd random(0);
    uint32_t order[ZONE_MAX_VERTICES];
    for (uint32_t i = 0; i + 1 < n; ++i)
        order[i] = i;
    // order holds the edges from vertex i to i + 1. The closing edge doesn't fit that form and is
    // added last: with 4 vertices, edges 0 to 2 are shuffled and the edge from 3 to 0 follows the
    // loop.
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const uint32_t j = random.Next() % (n - 1);
        const uint32_t swap = order[i];
        order[i] = order[j];
        order[j] = swap;
    }
    const CVector2 a = v[order[0]], b = v[order[0] + 1];
    const int32_t root = NewNode(zones, a.x, a.y, b.x - a.x, b.y - a.y);
    for (uint32_t i = 1; i + 1 < n; ++i) {
        const CVector2 s = v[order[i]], e = v[order[i] + 1];
        InsertEdge(zones, root, s.x, s.y, e.x - s.x, e.y - s.y);
    }
    InsertEdge(zones, root, v[n - 1].x, v[n - 1].y, v[0].x - v[n - 1].x, v[0].y - v[n - 1].y);
    return root;
}

// Clamped before the cast, since converting a double outside the int32_t range is undefined.
int32_t FloorCell(float v) {
    const double c = std::floor(double(v) / ZONE_COVER_CELL);
    return int32_t(c < -1e9 ? -1e9 : c > 1e9 ? 1e9 : c);
}

int32_t CeilCell(float v) {
    const double c = std::ceil(double(v) / ZONE_COVER_CELL);
    return int32_t(c < -1e9 ? -1e9 : c > 1e9 ? 1e9 : c);
}

// Packs four cells to a byte with the first in the top bits: index 5 with code 2 sets 0x20 in byte
// 1. It just ORs, so the byte must be zero beforehand.
void SetCode(uint8_t* grid, uint32_t index, uint32_t code) {
    grid[index >> 2] = uint8_t(grid[index >> 2] | code << (6 - 2 * (index & 3)));
}

// Needs the zone's finished tree, as it classifies the cells with ZnZoneSegmentTest and
// ZnZonePointInside.
void Rasterise(CZones* zones, ZnZone* zone) {
    const CVector2* v = zones->vertices.Ptr() + zone->firstVertex;
    float x0 = v[0].x, y0 = v[0].y, x1 = v[0].x, y1 = v[0].y;
    for (uint32_t i = 1; i < zone->vertexCount; ++i) {
        x0 = std::fmin(x0, v[i].x);
        y0 = std::fmin(y0, v[i].y);
        x1 = std::fmax(x1, v[i].x);
        y1 = std::fmax(y1, v[i].y);
    }
    x0 = std::fmax(x0, zones->rect.x0);
    y0 = std::fmax(y0, zones->rect.y0);
    x1 = std::fmin(x1, zones->rect.x1);
    y1 = std::fmin(y1, zones->rect.y1);
    ZnGridRect g{FloorCell(x0), FloorCell(y0), CeilCell(x1), CeilCell(y1)};
    if (!(x1 > x0) || !(y1 > y0) || g.x1 - g.x0 > MAX_GRID_CELLS || g.y1 - g.y0 > MAX_GRID_CELLS) {
        if (x1 > x0 && y1 > y0)
            LogMsg(2, "Zones: a zone's coverage grid of %d x %d cells is left empty", int(g.x1 - g.x0),
                   int(g.y1 - g.y0));
        g.x1 = g.x0;
        g.y1 = g.y0;
    }
    // Rounds the width up to a multiple of 4 so that rows fill whole bytes: 5 cells become 8, or 2
    // bytes.
    g.x1 = g.x0 + (g.x1 - g.x0 + 3) / 4 * 4;
    zone->grid = g;
    zone->gridOffset = zones->coverage.Count();
    const uint32_t width = uint32_t(g.x1 - g.x0), height = uint32_t(g.y1 - g.y0);
    const uint32_t bytes = width * height / 4;
    zones->coverage.SetCount(zone->gridOffset + bytes);
    // Fetched after SetCount, which can move the array.
    uint8_t* grid = zones->coverage.Ptr() + zone->gridOffset;
    for (uint32_t i = 0; i < bytes; ++i)
        grid[i] = 0;
    const float c = ZONE_COVER_CELL;
    uint32_t index = 0;
    for (int32_t gy = g.y0; gy < g.y1; ++gy)
        for (int32_t gx = g.x0; gx < g.x1; ++gx, ++index) {
            const float cx = c * float(gx), cy = c * float(gy);
            const CVector2 starts[4] = {{cx, cy}, {cx, cy + c}, {cx, cy + c}, {cx + c, cy + c}};
            const CVector2 dirs[4] = {{c, 0}, {c, 0}, {0, -c}, {0, -c}};
            unsigned allInside = 0;
            bool crossed = false;
            for (unsigned k = 0; k < 4 && !crossed; ++k) {
                bool whole = false;
                const bool some = ZnZoneSegmentTest(zones, zone, starts[k], dirs[k], &whole);
                if (some && !whole)
                    crossed = true;
                else if (some && whole)
                    ++allInside;
            }
            // A cell with a crossed side is an edge cell, and one with four inside sides is
            // inside. Otherwise the corner decides, and a corner inside gives ZONE_COVER_EDGE, so
            // that ScatterEntries tests the polygon itself.
            uint32_t code;
            if (crossed)
                code = ZONE_COVER_EDGE;
            else if (allInside == 4)
                code = ZONE_COVER_INSIDE;
            else
                code = ZnZonePointInside(zones, zone, CVector2{cx, cy}) ? ZONE_COVER_EDGE : ZONE_COVER_OUTSIDE;
            SetCode(grid, index, code);
        }
}

}  // namespace znzone

// The order of steps matters: BuildTree reads the vertices appended here, and Rasterise walks the
// tree. A gridOffset of 0xFFFFFFFF asks for a new grid; another value refers to codes in the
// coverage array. The zone isn't entered in the partition here; ZnZoneInsertPartition does that.
ZnZone* ZnZoneAdd(CZones* zones, uint32_t defId, unsigned vertexCount, const CVector2* vertices, uint8_t seed,
                  float height, uint32_t gridOffset, const ZnGridRect& grid) {
    ASSERT_TEXT(vertexCount, "vertexCount");
    ZnZone* zone = zones->zonePool.New();
    zone->defId = defId;
    zone->seed = seed;
    zone->height = height;
    zone->vertexCount = vertexCount;
    zone->firstVertex = zones->vertices.Count();
    zones->vertices.Append(vertices, vertexCount);
    zone->root = znzone::BuildTree(zones, zone);
    if (gridOffset == 0xFFFFFFFFu) {
        znzone::Rasterise(zones, zone);
    } else {
        zone->gridOffset = gridOffset;
        zone->grid = grid;
    }
    if (defId) {
        zone->def = defId < zones->defArray.Count() ? zones->defArray[defId] : nullptr;
        ASSERT_TEXT(zone->def, "zone->def");
        // Balanced by the ZnDefRelease in ZnZonesClear.
        ZnDefAddRef(zone->def);
    }
    zones->zones.Add(zone);
    return zone;
}

void ZnZoneInsertPartition(CZones* zones, ZnZone* zone) {
    if (!zones->hasPartition)
        return;
    const CVector2* v = zones->vertices.Ptr() + zone->firstVertex;
    CRect box{v[0].x, v[0].y, v[0].x, v[0].y};
    for (uint32_t i = 1; i < zone->vertexCount; ++i) {
        box.x0 = std::fmin(box.x0, v[i].x);
        box.y0 = std::fmin(box.y0, v[i].y);
        box.x1 = std::fmax(box.x1, v[i].x);
        box.y1 = std::fmax(box.y1, v[i].y);
    }
    zones->partition.Insert(zone, box);
}

// Zones refer to these arrays by index and offset, so their storage may move here.
void ZnZonesTrim(CZones* zones) {
    zones->vertices.SetAlloc(zones->vertices.Count(), zones->vertices.Count());
    zones->nodes.SetAlloc(zones->nodes.Count(), zones->nodes.Count());
    zones->coverage.SetAlloc(zones->coverage.Count(), zones->coverage.Count());
}

void ZnZonesClear(CZones* zones) {
    for (ZnZone* zone : zones->zones) {
        if (zone->def)
            ZnDefRelease(zone->def);
        // Must come before the delete, while the zone still exists.
        if (zones->hasPartition)
            zones->partition.Remove(zone);
        zones->zonePool.Delete(zone);
    }
    zones->zones.Clear();
    zones->vertices.Clear();
    zones->nodes.Clear();
    zones->coverage.Clear();
    // Comes last, once the zones have given up their references.
    ZnDefPurgeUnused(zones);
}

// Walks down to a missing child: none in front means inside, none behind means outside. A point
// exactly on a line counts as behind it.
bool ZnZonePointInside(const CZones* zones, const ZnZone* zone, const CVector2& p) {
    int32_t index = zone->root;
    for (;;) {
        const ZnNode& n = zones->nodes[unsigned(index)];
        if (znzone::Side(n, p.x, p.y) > 0) {
            if (n.front < 0)
                return true;
            index = n.front;
        } else {
            if (n.back < 0)
                return false;
            index = n.back;
        }
    }
}

// Sends the segment through the tree and cuts it at the lines it crosses. Returns whether some
// piece ended inside; allInside, which may be null, tells whether no piece ended outside.
bool ZnZoneSegmentTest(const CZones* zones, const ZnZone* zone, const CVector2& p, const CVector2& d,
                       bool* allInside) {
    struct Part {
        int32_t node;
        CVector2 a, d;
    };
    Part stack[64];
    CArray<Part> overflow;
    unsigned top = 0;
    stack[top++] = Part{zone->root, p, d};
    bool someInside = false, someOutside = false;
    // The fixed array holds up to 64 parts and the heap array takes the rest. The loop empties the
    // heap array first, which keeps the order last in, first out.
    auto push = [&](const Part& part) {
        if (top < 64)
            stack[top++] = part;
        else
            overflow.Add(part);
    };
    auto send = [&](int32_t child, bool front, const CVector2& a, const CVector2& dir) {
        if (child < 0)
            (front ? someInside : someOutside) = true;
        else
            push(Part{child, a, dir});
    };
    while (top || overflow.Count()) {
        Part e;
        if (overflow.Count()) {
            e = overflow.Top();
            overflow.SetCount(overflow.Count() - 1);
        } else {
            e = stack[--top];
        }
        const ZnNode& n = zones->nodes[unsigned(e.node)];
        const float sa = znzone::Side(n, e.a.x, e.a.y);
        const float sb = znzone::Side(n, e.a.x + e.d.x, e.a.y + e.d.y);
        if ((sa > 0 && sb < 0) || (sa < 0 && sb > 0)) {
            // The signs are strictly opposite, so the divisor can't be zero; sides of 3 and -1 cut
            // at 3 / 4.
            const float t = sa / (sa - sb);
            const CVector2 m{e.a.x + t * e.d.x, e.a.y + t * e.d.y};
            const CVector2 first{m.x - e.a.x, m.y - e.a.y};
            const CVector2 rest{e.a.x + e.d.x - m.x, e.a.y + e.d.y - m.y};
            if (sa > 0) {
                send(n.front, true, e.a, first);
                send(n.back, false, m, rest);
            } else {
                send(n.front, true, m, rest);
                send(n.back, false, e.a, first);
            }
        } else if (sa > 0) {
            send(n.front, true, e.a, e.d);
        } else {
            send(n.back, false, e.a, e.d);
        }
    }
    if (allInside)
        *allInside = !someOutside;
    return someInside;
}

// Tests the whole circle, not just its centre, so both children are followed when it reaches a
// node's line.
bool ZnZoneInsideCircle(const CZones* zones, const ZnZone* zone, const CVector2& p, float radius) {
    int32_t stack[64];
    CArray<int32_t> overflow;
    unsigned top = 0;
    stack[top++] = zone->root;
    auto push = [&](int32_t node) {
        if (top < 64)
            stack[top++] = node;
        else
            overflow.Add(node);
    };
    while (top || overflow.Count()) {
        int32_t index;
        if (overflow.Count()) {
            index = overflow.Top();
            overflow.SetCount(overflow.Count() - 1);
        } else {
            index = stack[--top];
        }
        const ZnNode& n = zones->nodes[unsigned(index)];
        float lengthSq = n.dx * n.dx + n.dy * n.dy;
        const float t = ((p.x - n.x) * n.dx + (p.y - n.y) * n.dy) * MathFastRecip(lengthSq);
        // The vector from p to the nearest point of the node's line. t isn't clamped, so the line
        // also counts beyond the ends of its edge.
        const float fx = n.x + t * n.dx - p.x, fy = n.y + t * n.dy - p.y;
        if (fx * fx + fy * fy < radius * radius) {
            if (n.front < 0 || n.back < 0)
                return false;
            push(n.front);
            push(n.back);
        } else if (znzone::Side(n, p.x, p.y) > 0) {
            // No front child means that this branch ends inside, with nothing left to test.
            if (n.front >= 0)
                push(n.front);
        } else {
            if (n.back < 0)
                return false;
            push(n.back);
        }
    }
    return true;
}

uint32_t ZnZoneCoverAt(const CZones* zones, const ZnZone* zone, int32_t cx, int32_t cy) {
    const ZnGridRect& g = zone->grid;
    if (cx < g.x0 || cx >= g.x1 || cy < g.y0 || cy >= g.y1)
        return 0;
    // Computed in 64 bits so that the product can't wrap for a large grid handed to ZnZoneAdd.
    const uint64_t index = uint64_t(uint32_t(cy - g.y0)) * uint32_t(g.x1 - g.x0) + uint32_t(cx - g.x0);
    const uint64_t byte = zone->gridOffset + (index >> 2);
    if (byte >= zones->coverage.Count())
        return 0;
    return (zones->coverage[unsigned(byte)] >> (6 - 2 * (index & 3))) & 3;
}

uint32_t ZnZoneChunkCoverage(const CZones* zones, const ZnZone* zone, uint32_t level, int32_t x, int32_t y) {
    ZnGridRect chunk;
    if (level > 0) {
        // A level 1 chunk is one cell wide and higher levels double it: at level 3, x 2 covers
        // cells 8 to 11.
        const int32_t s = 1 << (level - 1);
        chunk = {x * s, y * s, x * s + s, y * s + s};
    } else {
        // Level 0 chunks are half a cell wide, so four of them share a cell: x 4 and 5 both read
        // column 2.
        chunk = {x / 2, y / 2, x / 2 + 1, y / 2 + 1};
    }
    const ZnGridRect& g = zone->grid;
    const ZnGridRect r{chunk.x0 > g.x0 ? chunk.x0 : g.x0, chunk.y0 > g.y0 ? chunk.y0 : g.y0,
                       chunk.x1 < g.x1 ? chunk.x1 : g.x1, chunk.y1 < g.y1 ? chunk.y1 : g.y1};
    if (r.x0 >= r.x1 || r.y0 >= r.y1)
        return 0;
    bool inside = false;
    for (int32_t cy = r.y0; cy < r.y1; ++cy)
        for (int32_t cx = r.x0; cx < r.x1; ++cx) {
            const uint32_t code = ZnZoneCoverAt(zones, zone, cx, cy);
            if (code == ZONE_COVER_EDGE)
                return ZONE_COVER_EDGE;
            inside |= code == ZONE_COVER_INSIDE;
        }
    if (!inside)
        return 0;
    // A chunk that sticks out of the grid can't be wholly inside, even when the cells it shares
    // with the grid are.
    const bool smaller = r.x0 != chunk.x0 || r.y0 != chunk.y0 || r.x1 != chunk.x1 || r.y1 != chunk.y1;
    return smaller ? ZONE_COVER_EDGE : ZONE_COVER_INSIDE;
}
