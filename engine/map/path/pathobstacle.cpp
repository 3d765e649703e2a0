// The circular obstacles of a map, kept in 1024-unit cells over the map
// rectangle (row 0 at the top). Stored as the Path chunk's tag 13: u16
// cellsX, u16 cellsY, u16 entry count, then each cell as {byte count, u16
// first entry}, then the entries as {f32 x, f32 y, f32 radius}.
#include <cmath>

#include "base/rtl/bytes.h"
#include "engine/map/path/pathint.h"

bool PathObstacleGridRead(CByteReader* r, PathObstacleGrid* grid) {
    const uint16_t cellsX = r->U16(), cellsY = r->U16(), entries = r->U16();
    const uint64_t cells = uint64_t(cellsX) * cellsY;
    if (r->Error() || cells * 3 + uint64_t(entries) * 12 > r->Remaining())
        return false;
    grid->cellsX = cellsX;
    grid->cellsY = cellsY;
    grid->cells.SetCount(unsigned(cells));
    for (PathObstacleCell& c : grid->cells) {
        c.count = r->U8();
        c.first = r->U16();
        if (uint32_t(c.first) + c.count > entries)
            return false;
    }
    grid->entries.SetCount(entries);
    for (PathObstacle& o : grid->entries) {
        o.x = r->F32();
        o.y = r->F32();
        o.radius = r->F32();
        if (!std::isfinite(o.x) || !std::isfinite(o.y) || !(o.radius >= 0) ||
            !std::isfinite(o.radius))
            return false;
    }
    return !r->Error();
}
