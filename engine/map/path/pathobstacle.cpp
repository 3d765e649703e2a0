// The circular obstacles of a map, kept in 1024-unit cells over the map
// rectangle (row 0 at the top). Stored as the Path chunk's tag 13: u16
// cellsX, u16 cellsY, u16 entry count, then each cell as {byte count, u16
// first entry}, then the entries as {f32 x, f32 y, f32 radius}.
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/services/gridwalk.h"
#include "engine/map/path/pathint.h"

// Returns false on short or inconsistent data. By then the grid may already hold new counts, cells
// or entries, so a caller must not use it after a failure.
bool PathObstacleGridRead(CByteReader* r, PathObstacleGrid* grid) {
    const uint16_t cellsX = r->U16(), cellsY = r->U16(), entries = r->U16();
    const uint64_t cells = uint64_t(cellsX) * cellsY;
    // A cell takes 3 bytes and an entry 12. Checking them against the bytes left before any
    // SetCount keeps a short payload from sizing huge arrays. The sum is 64-bit because 65535 x
    // 65535 cells times 3 overflows 32 bits, while the cell count alone still fits the cast below.
    if (r->Error() || cells * 3 + uint64_t(entries) * 12 > r->Remaining())
        return false;
    grid->cellsX = cellsX;
    grid->cellsY = cellsY;
    grid->cells.SetCount(unsigned(cells));
    for (PathObstacleCell& c : grid->cells) {
        c.count = r->U8();
        c.first = r->U16();
        // Each cell's run must end within the entries, since the lookups index entries[first + i]
        // without another check. An empty cell may have first equal to the entry count.
        if (uint32_t(c.first) + c.count > entries)
            return false;
    }
    grid->entries.SetCount(entries);
    for (PathObstacle& o : grid->entries) {
        o.x = r->F32();
        o.y = r->F32();
        o.radius = r->F32();
        // The negated comparison also rejects a NaN radius. A radius of zero passes here, although
        // the build never stores one.
        if (!std::isfinite(o.x) || !std::isfinite(o.y) || !(o.radius >= 0) ||
            !std::isfinite(o.radius))
            return false;
    }
    return !r->Error();
}

namespace pathobstacle {

constexpr float CELL = 1024.0f;
// An obstacle is entered in cells this far beyond its radius. The query walks only the cells under
// the mover's centre, so a mover of radius 20 must find the obstacle listed where its centre is at
// contact, not just where the circle itself lies.
constexpr float MARGIN = 100.0f;
// The limit of the u8 count in a stored cell.
constexpr unsigned MAX_CELL_ENTRIES = 255;
// The limit of the u16 entry count and of each cell's u16 first entry.
constexpr unsigned MAX_ENTRIES = 65535;

// The cell rectangle of a grid: whole 1024-unit cells from the map
// rectangle's top-left corner, so the last column and row may reach past it.
CRect CellArea(const PathObstacleGrid& grid, const CRect& rect) {
    // Rows count down from y1, so the excess lies below the map: a 3000 x 2000 rectangle at the
    // origin has 3 x 2 cells covering x 0 to 3072 and y -48 to 2000.
    return {rect.x0, rect.y1 - grid.cellsY * CELL, rect.x0 + grid.cellsX * CELL, rect.y1};
}

unsigned CellCount(float extent) {
    // An empty, inverted or NaN extent gives no cells.
    return extent > 0 ? MathCeilToUnsigned(extent / CELL) : 0;
}

}  // namespace pathobstacle

// An obstacle is copied into every cell its grown square touches, so there can be more entries
// than placements.
void PathObstacleGridBuild(const CRect& rect, const CCircle* placements, uint32_t count, PathObstacleGrid* grid) {
    using namespace pathobstacle;
    const unsigned cellsX = CellCount(rect.x1 - rect.x0), cellsY = CellCount(rect.y1 - rect.y0);
    grid->cellsX = uint16_t(std::min(cellsX, 0xFFFFu));
    grid->cellsY = uint16_t(std::min(cellsY, 0xFFFFu));
    const unsigned cells = unsigned(grid->cellsX) * grid->cellsY;
    // The obstacles of each cell first, then laid out cell after cell.
    CArray<CArray<uint32_t>> perCell;
    perCell.SetCount(cells);
    unsigned dropped = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const CCircle& c = placements[i];
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.radius) || !(c.radius >= 0)) {
            LogMsg(2, "Path: obstacle %u has no sound centre or radius", i);
            continue;
        }
        if (c.radius == 0)
            continue;
        const float grow = c.radius + MARGIN;
        // Clipping to the rectangle keeps the offsets below from going negative before they become
        // unsigned. A square that only meets the border has no area left and is skipped.
        const float xmin = std::fmax(c.x - grow, rect.x0), xmax = std::fmin(c.x + grow, rect.x1);
        const float ymin = std::fmax(c.y - grow, rect.y0), ymax = std::fmin(c.y + grow, rect.y1);
        if (!(xmin < xmax && ymin < ymax))
            continue;
        const unsigned col0 = MathFloorToUnsigned((xmin - rect.x0) / CELL);
        // The end column is exclusive. With rect.x0 = 0, a circle at x 1024 with radius 10 grows
        // to 914..1134, giving columns 0 and 1.
        const unsigned col1 = std::min<unsigned>(MathCeilToUnsigned((xmax - rect.x0) / CELL), grid->cellsX);
        // The y axis is flipped, so the top of the square gives the first row.
        const unsigned row0 = MathFloorToUnsigned((rect.y1 - ymax) / CELL);
        const unsigned row1 = std::min<unsigned>(MathCeilToUnsigned((rect.y1 - ymin) / CELL), grid->cellsY);
        for (unsigned row = row0; row < row1; ++row)
            for (unsigned col = col0; col < col1; ++col) {
                CArray<uint32_t>& list = perCell[row * grid->cellsX + col];
                // A full cell keeps the earliest placements and drops the later ones.
                if (list.Count() < MAX_CELL_ENTRIES)
                    list.Add(i);
                else
                    ++dropped;
            }
    }
    grid->cells.SetCount(cells);
    grid->entries.Clear();
    for (unsigned k = 0; k < cells; ++k) {
        PathObstacleCell& cell = grid->cells[k];
        // Once 65535 entries are laid out, n falls to 0 and the remaining cells stay empty but
        // still get a valid first index.
        const unsigned n = std::min(perCell[k].Count(), MAX_ENTRIES - grid->entries.Count());
        dropped += perCell[k].Count() - n;
        cell.first = uint16_t(grid->entries.Count());
        cell.count = uint8_t(n);
        for (unsigned j = 0; j < n; ++j) {
            const CCircle& c = placements[perCell[k][j]];
            grid->entries.Add({c.x, c.y, c.radius});
        }
    }
    if (dropped)
        LogMsg(1, "Path: %u obstacle entries did not fit the obstacle grid and were left out", dropped);
}

void PathObstacleGridWrite(const PathObstacleGrid& grid, CArray<uint8_t>* out) {
    const unsigned start = out->Count();
    // The payload is appended, so bytes already in out are kept.
    out->SetCount(start + 6 + grid.cells.Count() * 3 + grid.entries.Count() * 12);
    CByteWriter w(out->Ptr() + start, out->Count() - start);
    w.U16(grid.cellsX);
    w.U16(grid.cellsY);
    w.U16(uint16_t(grid.entries.Count()));
    for (const PathObstacleCell& c : grid.cells) {
        w.U8(c.count);
        w.U16(c.first);
    }
    for (const PathObstacle& o : grid.entries) {
        w.F32(o.x);
        w.F32(o.y);
        w.F32(o.radius);
    }
}

// One cell is enough, because the build lists an obstacle in each cell its grown square touches.
// Points on the rectangle's border or on a circle count as outside, and a NaN coordinate fails the
// first test.
bool PathObstacleGridContains(const PathObstacleGrid& grid, const CRect& rect, float x, float y) {
    if (!(rect.x0 < x && x < rect.x1 && rect.y0 < y && y < rect.y1))
        return false;
    const unsigned col = MathFloorToUnsigned((x - rect.x0) / pathobstacle::CELL);
    const unsigned row = MathFloorToUnsigned((rect.y1 - y) / pathobstacle::CELL);
    if (col >= grid.cellsX || row >= grid.cellsY)
        return false;
    const PathObstacleCell& cell = grid.cells[row * grid.cellsX + col];
    for (unsigned i = 0; i < cell.count; ++i) {
        const PathObstacle& o = grid.entries[cell.first + i];
        const float dx = x - o.x, dy = y - o.y;
        if (o.radius * o.radius > dx * dx + dy * dy)
            return true;
    }
    return false;
}

// Returns the time, in units of the given velocity, until a circle of this radius first touches an
// obstacle, or INFINITY with the outputs left at their reset values.
float PathQueryObstacle(const PathState* path, const CRect& mapRect, const CVector2& position, const CVector2& velocity,
                        float radius, const CRect& bounds, CVector2* obstacleCenter, float* obstacleRadius) {
    ASSERT_TEXT(obstacleCenter, "obstacleCenter");
    ASSERT_TEXT(obstacleRadius, "obstacleRadius");
    *obstacleCenter = {INFINITY, INFINITY};
    *obstacleRadius = 0;
    const float vv = velocity.x * velocity.x + velocity.y * velocity.y;
    const PathObstacleGrid& grid = path->staticData->obstacles;
    if (vv == 0 || !std::isfinite(vv) || !grid.cellsX || !grid.cellsY)
        return INFINITY;
    GridLineWalk walk;
    // The walk gets the whole-cell area, not mapRect, so that its cell lines fall on the same
    // 1024-unit steps the build used.
    walk.Init(pathobstacle::CellArea(grid, mapRect), grid.cellsX, grid.cellsY);
    const float speed = std::sqrt(vv);
    float best = INFINITY;
    for (int more = walk.Begin(position, {velocity.x / speed, velocity.y / speed}, bounds); more;
         more = walk.Step()) {
        const int32_t col = walk.m_cell[0], row = walk.m_cell[1];
        if (col < 0 || row < 0 || col >= grid.cellsX || row >= grid.cellsY)
            break;
        const PathObstacleCell& cell = grid.cells[unsigned(row) * grid.cellsX + unsigned(col)];
        for (unsigned i = 0; i < cell.count; ++i) {
            const PathObstacle& o = grid.entries[cell.first + i];
            const float dx = position.x - o.x, dy = position.y - o.y;
            const float dv = dx * velocity.x + dy * velocity.y;
            if (dv >= 0)
                continue;  // not approaching
            const float s = radius + o.radius, dd = dx * dx + dy * dy;
            // Already overlapping while moving closer: no contact can be earlier than 0, so the
            // search ends here.
            if (s * s > dd) {
                *obstacleCenter = {o.x, o.y};
                *obstacleRadius = o.radius;
                return 0;
            }
            // Contact is where |d + v*t| = s, a quadratic in t. For d = (-500, 0), v = (10, 0) and
            // s = 120: dv = -5000, disc = 25000000 - 100 * 235600 = 1440000, and t = (5000 - 1200)
            // / 100 = 38. A path that misses or only grazes has disc <= 0.
            const float disc = dv * dv - vv * (dd - s * s);
            if (disc <= 0)
                continue;
            const float t = (-dv - std::sqrt(disc)) / vv;
            // A cell's entries are in placement order, not by distance, so the whole cell is
            // compared before answering.
            if (t >= 0 && t < best) {
                best = t;
                *obstacleCenter = {o.x, o.y};
                *obstacleRadius = o.radius;
            }
        }
        // The first cell with a contact answers.
        if (best < INFINITY)
            return best;
    }
    return best;
}
