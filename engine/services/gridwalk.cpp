// The grid line walk (see gridwalk.h).
#include "engine/services/gridwalk.h"

#include <cmath>
#include <initializer_list>

#include "base/os/win32/exe/errdump/errassert.h"

// Both sizes must be nonzero: they divide here, and Enter clamps to size - 1. An area 100 wide
// with 10 columns gives cells 10 wide.
void GridLineWalk::Init(const CRect& area, unsigned sizeX, unsigned sizeY) {
    m_bounded = 0;
    m_area = area;
    m_size[0] = sizeX;
    m_size[1] = sizeY;
    m_cellWidth = (area.x1 - area.x0) / float(sizeX);
    m_cellHeight = (area.y1 - area.y0) / float(sizeY);
}

// Walks a segment. The direction is made a unit vector so that m_remaining is a distance; a
// zero-length segment keeps a zero direction, with which Step crosses nothing and returns 0.
int GridLineWalk::SetDirection(const CVector2& start, const CVector2& end) {
    m_bounded = 0;
    const CVector2 d = end - start;
    const float length = MathSqrt(MathMagnitudeSq(d));
    if (length == 0) {
        m_direction = {0, 0};
        m_remaining = 0;
    } else {
        m_direction = {d.x / length, d.y / length};
        m_remaining = length;
    }
    m_point = start;
    return Enter();
}

int GridLineWalk::Begin(const CVector2& start, const CVector2& direction, const CRect& window) {
    m_bounded = 1;
    m_point = start;
    m_direction = direction;
    m_remaining = INFINITY;
    const CRect& a = m_area;
    // The window becomes half-open cell ranges, with rows counted down from y1. For an area from 0
    // to 100 with cells of 10, a window from 25 to 41 on both axes gives columns 2 to 4 and rows 5
    // to 7.
    m_window[0] = int32_t(MathFloorToUnsigned((std::fmax(window.x0, a.x0) - a.x0) / m_cellWidth));
    m_window[1] = int32_t(MathFloorToUnsigned((a.y1 - std::fmin(window.y1, a.y1)) / m_cellHeight));
    m_window[2] = int32_t(MathCeilToUnsigned((std::fmin(window.x1, a.x1) - a.x0) / m_cellWidth));
    m_window[3] = int32_t(MathCeilToUnsigned((a.y1 - std::fmax(window.y0, a.y0)) / m_cellHeight));
    return Enter();
}

int GridLineWalk::InWindow() const {
    return m_cell[0] >= m_window[0] && m_cell[0] < m_window[2] && m_cell[1] >= m_window[1] &&
           m_cell[1] < m_window[3];
}

// Places the walk in its first cell, or returns 0 if there is none. A start outside the area first
// moves along the direction to the nearest border hit, and that distance is taken off m_remaining.
int GridLineWalk::Enter() {
    const CRect& a = m_area;
    CVector2& p = m_point;
    if (!(a.x0 <= p.x && p.x < a.x1 && a.y0 <= p.y && p.y < a.y1)) {
        if (m_direction.x == 0 && m_direction.y == 0)
            return 0;
        GridEdge edges[GRID_EDGES];
        EdgesFromRect(a, edges);
        // HitEdge lowers this at each nearer hit, so the order of the edges does not matter.
        float best = m_remaining;
        int hit = 0;
        for (unsigned e : {GRID_EDGE_TOP, GRID_EDGE_BOTTOM, GRID_EDGE_RIGHT, GRID_EDGE_LEFT})
            hit |= HitEdge(edges[e], &best);
        if (!hit)
            return 0;
        m_remaining -= best;
        p = p + m_direction * best;
    }
    // Rounding can leave an entry point just outside, and a point on x1 or y0 would index one past
    // the last cell, so both the point and the indexes are clamped.
    p.x = std::fmin(std::fmax(p.x, a.x0), a.x1);
    p.y = std::fmin(std::fmax(p.y, a.y0), a.y1);
    unsigned column = MathFloorToUnsigned((p.x - a.x0) / m_cellWidth);
    unsigned row = MathFloorToUnsigned((a.y1 - p.y) / m_cellHeight);
    m_cell[0] = int32_t(column < m_size[0] ? column : m_size[0] - 1);
    m_cell[1] = int32_t(row < m_size[1] ? row : m_size[1] - 1);
    if (m_bounded && !InWindow())
        return 0;
    const float x0 = a.x0 + float(m_cell[0]) * m_cellWidth;
    const float y1 = a.y1 - float(m_cell[1]) * m_cellHeight;
    EdgesFromRect(CRect{x0, y1 - m_cellHeight, x0 + m_cellWidth, y1}, m_edges);
    return 1;
}

// Shifting the starts is enough, since the deltas are the same for every cell.
void GridLineWalk::MoveEdges(float dx, float dy) {
    for (GridEdge& e : m_edges)
        e.start = {e.start.x + dx, e.start.y + dy};
}

// Moves to one neighbouring cell, trying the row first. Only edges facing the direction are
// tested, because the point lies on the edge just crossed and would hit it again. Through an exact
// corner the row changes in this call and the column in the next, at distance 0.
int GridLineWalk::Step() {
    bool crossed = false;
    if (m_direction.y > 0 && CrossEdge(GRID_EDGE_TOP)) {
        --m_cell[1];
        MoveEdges(0, m_cellHeight);
        crossed = true;
    } else if (m_direction.y < 0 && CrossEdge(GRID_EDGE_BOTTOM)) {
        ++m_cell[1];
        MoveEdges(0, -m_cellHeight);
        crossed = true;
    }
    if (!crossed) {
        if (m_direction.x > 0 && CrossEdge(GRID_EDGE_RIGHT)) {
            ++m_cell[0];
            MoveEdges(m_cellWidth, 0);
            crossed = true;
        } else if (m_direction.x < 0 && CrossEdge(GRID_EDGE_LEFT)) {
            --m_cell[0];
            MoveEdges(-m_cellWidth, 0);
            crossed = true;
        }
    }
    if (!crossed)
        return 0;
    if (m_bounded)
        return InWindow();
    // Off the left or top edge the indexes wrap to large unsigned values.
    return uint32_t(m_cell[0]) < m_size[0] && uint32_t(m_cell[1]) < m_size[1];
}

// Depends on the corners EdgesFromRect starts from: each edge's start holds the one coordinate
// read here.
void GridLineWalk::GetCellRect(CRect* out) const {
    *out = {m_edges[GRID_EDGE_LEFT].start.x, m_edges[GRID_EDGE_BOTTOM].start.y,
            m_edges[GRID_EDGE_RIGHT].start.x, m_edges[GRID_EDGE_TOP].start.y};
}

// On entry best is the farthest distance accepted; a hit lowers it to the hit's distance and a
// miss leaves it alone.
int GridLineWalk::HitEdge(const GridEdge& edge, float* best) const {
    float t, u;
    if (!MathIntersectLines2(m_point, m_direction, edge.start, edge.delta, &t, &u))
        return 0;
    if (u < 0 || u > 1 || t < 0 || t > *best)
        return 0;
    *best = t;
    return 1;
}

// Spends the distance to the edge; on a miss the point and m_remaining stay as they were.
int GridLineWalk::CrossEdge(unsigned edge) {
    ASSERT(edge < GRID_EDGES);
    float t = m_remaining;
    if (!HitEdge(m_edges[edge], &t))
        return 0;
    m_point = m_point + m_direction * t;
    m_remaining -= t;
    return 1;
}

void GridLineWalk::EdgesFromRect(const CRect& r, GridEdge edges[GRID_EDGES]) {
    const float w = r.x1 - r.x0, h = r.y1 - r.y0;
    edges[GRID_EDGE_TOP] = {{r.x0, r.y1}, {w, 0}};
    edges[GRID_EDGE_BOTTOM] = {{r.x1, r.y0}, {-w, 0}};
    edges[GRID_EDGE_LEFT] = {{r.x0, r.y0}, {0, h}};
    edges[GRID_EDGE_RIGHT] = {{r.x1, r.y1}, {0, -h}};
}
