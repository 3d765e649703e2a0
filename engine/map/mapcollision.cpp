/*
 * Reads a map's collision payload into two flat arrays, polylines and points, and turns them into
 * vertices for the path build. A polyline owns no points; it stores the index of its first point
 * and a count, so both arrays must stay in load order. MapCollisionLoad appends to what the
 * collision already holds, and MapCollisionExport walks the result without changing it.
 */
#include "engine/map/mapcollision.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"

namespace mapcollision {

// Two four-byte coordinates and one flag byte: 4 + 4 + 1.
constexpr unsigned POINT_BYTES = 9;

}  // namespace mapcollision

CMapCollision* MapCollisionCreate() {
    return new CMapCollision;
}

bool MapCollisionLoad(CMapCollision* collision, unsigned bytes, const void* data, bool parse) {
    using namespace mapcollision;
    ASSERT_TEXT(collision, "collision");
    if (!parse)
        return true;
    if (!data)
        return false;
    CByteReader in(data, bytes);
    if (in.U32() != MAP_COLLISION_SIGNATURE || in.U8() != MAP_COLLISION_VERSION)
        return false;
    const unsigned polylines = in.U16();
    const unsigned total = in.U16();
    if (in.Error())
        return false;
    // The declared total bounds the points before anything is reserved; the
    // bytes bound it again below.
    if (size_t(total) * POINT_BYTES > in.Remaining())
        return false;
    collision->points.Reserve(total);
    collision->polylines.Reserve(polylines);
    for (unsigned i = 0; i < polylines; ++i) {
        const unsigned count = in.U8();
        // Each accepted count fits what is left of the total, so the unsigned subtraction cannot
        // wrap.
        if (in.Error() || count > total - collision->points.Count() || in.Remaining() < size_t(count) * POINT_BYTES) {
            // Earlier polylines may already be stored, so a refusal empties both arrays.
            collision->polylines.Free();
            collision->points.Free();
            return false;
        }
        collision->polylines.Add(MapCollisionPolyline{i, count, collision->points.Count()});
        for (unsigned p = 0; p < count; ++p) {
            MapCollisionPoint point;
            point.x = float(in.I32());
            point.y = float(in.I32());
            point.flags = in.U8();
            collision->points.Add(point);
        }
    }
    return true;
}

void MapCollisionDestroy(CMapCollision* collision) {
    ASSERT_TEXT(collision, "collision");
    delete collision;
}

void MapCollisionExport(const CMapCollision* collision, CArray<MapCollisionVertex>* vertices,
                        CArray<CVector2>* marked) {
    ASSERT_TEXT(collision, "collision");
    uint32_t nextId = MAP_COLLISION_FIRST_ID;
    // Declared outside the polyline loop, so a mark on a last point carries over to the next
    // non-empty polyline.
    bool mark = false;
    for (const MapCollisionPolyline& line : collision->polylines) {
        for (unsigned i = 0; i < line.count; ++i) {
            const MapCollisionPoint& point = collision->points[line.first + i];
            MapCollisionVertex vertex{};
            vertex.x = point.x;
            vertex.y = point.y;
            if (mark) {
                marked->Add(CVector2{point.x, point.y});
                mark = false;
            }
            if (point.flags & 3) {
                if (point.flags & 1)
                    vertex.flags |= MAP_COLLISION_VERTEX_MARK0;
                if (point.flags & 2)
                    vertex.flags |= MAP_COLLISION_VERTEX_MARK1;
                vertex.id = uint16_t(nextId++);
                // When two marked points follow each other, the second is added twice: once as the
                // first's partner, once as its own start.
                marked->Add(CVector2{point.x, point.y});
                mark = true;
            }
            vertices->Add(vertex);
        }
        // An empty polyline added no vertex, so Top() would belong to an earlier polyline or not
        // exist.
        if (line.count)
            vertices->Top().flags |= MAP_COLLISION_VERTEX_LAST;
    }
}
