// The map's blocking edges (its chunk 14): polylines of points that the
// path build turns into walls while a map is converted. The client's load
// keeps nothing of them; the bloat reads them and hands them to the path
// build (MapCollisionExport).
//
// Payload (Stripped and Bloated alike): u32 signature, u8 version 0, u16
// polyline count, u16 total point count, then per polyline a u8 point
// count and that many {i32 x, i32 y, u8 flags} points. Flag bits 0 and 1
// mark a point where a portal to a prop layer starts.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"

inline constexpr uint32_t MAP_COLLISION_SIGNATURE = 0xfa9a8550;
inline constexpr uint32_t MAP_COLLISION_VERSION = 0;
inline constexpr uint32_t MAP_COLLISION_FIRST_ID = 0x8000;

struct MapCollisionPoint {
    float x, y;
    uint8_t flags;
};

struct MapCollisionPolyline {
    uint32_t index;
    uint32_t count;
    uint32_t first;  // into the point array
};

struct CMapCollision {
    CArray<MapCollisionPolyline> polylines{64};
    CArray<MapCollisionPoint> points{21};
};

// One exported vertex (24 bytes in the path build's records).
enum : uint32_t {
    MAP_COLLISION_VERTEX_LAST = 0x02,   // the polyline's last vertex
    MAP_COLLISION_VERTEX_MARK0 = 0x0c,  // point flag bit 0
    MAP_COLLISION_VERTEX_MARK1 = 0x14,  // point flag bit 1
};
struct MapCollisionVertex {
    float x, y;
    uint32_t reserved[2];
    uint32_t flags;
    uint16_t id;
    uint16_t pad;
};

CMapCollision* MapCollisionCreate();
// parse false: nothing is read (the client's load). parse true: false
// when the payload does not hold its header, every polyline and at most
// the declared total of points.
bool MapCollisionLoad(CMapCollision* collision, unsigned bytes, const void* data, bool parse);
void MapCollisionDestroy(CMapCollision* collision);
// Appends every point as a vertex and the marked points' positions: a
// marked point, and the point after it (the first of the next polyline
// when it was a polyline's last).
void MapCollisionExport(const CMapCollision* collision, CArray<MapCollisionVertex>* vertices,
                        CArray<CVector2>* marked);
