// The grid line walk: the cells of a regular grid that a segment or a ray
// crosses, in order.
//
// The grid covers an area rectangle with size.x x size.y cells; rows count
// downwards from the area's top edge (y1), columns rightwards from x0. A
// walk keeps its point, its direction (unit or zero), the length still to
// walk and the current cell with its four edges as segments (start, delta),
// in the order top (from (x0, y1) along +x), bottom (from (x1, y0) along
// -x), left (from (x0, y0) along +y), right (from (x1, y1) along -y).
//
// Kinds. SetDirection walks a segment: unbounded (the walk ends where the
// grid or the segment's length does). Begin walks a ray without a length,
// bounded by a window of cells: it ends when it leaves the window, even
// inside the grid.
//
// Enter finds the first cell: the start's own when it lies in the area,
// else where the walk first crosses the area's edge. Step leaves the
// current cell through one edge, trying the edge the vertical direction
// points at first, then the horizontal one: a walk through a corner changes
// its row in one step and its column in the next.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"

struct GridEdge {
    CVector2 start, delta;
};

enum : unsigned {
    GRID_EDGE_TOP = 0,
    GRID_EDGE_BOTTOM = 1,
    GRID_EDGE_LEFT = 2,
    GRID_EDGE_RIGHT = 3,
    GRID_EDGES
};

class GridLineWalk {
public:
    void Init(const CRect& area, unsigned sizeX, unsigned sizeY);
    // A segment from start to end; returns Enter.
    int SetDirection(const CVector2& start, const CVector2& end);
    // A ray from start along the unit direction, within the cells of the
    // world rectangle window; returns Enter.
    int Begin(const CVector2& start, const CVector2& direction, const CRect& window);
    // 1 with the first cell set, 0 when the walk never reaches the grid.
    int Enter();
    // 1 with the next cell set, 0 when the walk ends.
    int Step();
    // The current cell: left x, bottom y, right x, top y.
    void GetCellRect(CRect* out) const;
    // Moves the point across edge index when the walk reaches it within
    // what remains.
    int CrossEdge(unsigned edge);
    // Whether the walk reaches the segment nearer than *best; *best becomes
    // the distance.
    int HitEdge(const GridEdge& edge, float* best) const;
    static void EdgesFromRect(const CRect& rect, GridEdge edges[GRID_EDGES]);

    int32_t m_bounded = 0;
    int32_t m_window[4] = {};  // cells x0, y0, x1, y1 of a bounded walk
    float m_remaining = 0;
    uint32_t m_size[2] = {};
    CRect m_area{};
    CVector2 m_point{};
    CVector2 m_direction{};
    int32_t m_cell[2] = {};  // column, row
    GridEdge m_edges[GRID_EDGES] = {};
    float m_cellWidth = 0, m_cellHeight = 0;

private:
    void MoveEdges(float dx, float dy);
    int InWindow() const;
};
