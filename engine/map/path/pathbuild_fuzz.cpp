// A map's ground heights, its own and its props' pathing records and its
// decorations arrive in downloaded map files: whatever they hold, the bloat
// step builds pathing maps from them or fails cleanly, a chunk it writes
// always loads, and routes, straight moves and obstacle queries on what
// loaded end, stay inside their arrays and leave the path state's scratch
// empty.
//
// Input, little-endian: u32 map word; f32 left and top of the map; u8 w,
// u8 h and w x h f32 heights (the map rectangle is the samples', as the
// terrain gives it); u8 n and n start points (f32 x, y); u16 n and
// n pathing records of 24 bytes; u8 n and n portal lines (two f32 points);
// u8 n and n u16 prop table entries; u8 n and n obstacles (f32 x, y,
// radius); then queries of four f32 each: a point and a goal (or a
// movement).
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/rtl/byteappend.h"
#include "base/rtl/bytes.h"
#include "engine/map/path/pathbuild.h"
#include "engine/map/path/pathint.h"

namespace {

constexpr uint32_t kMaxSamples = 64;
constexpr uint32_t kMaxRecords = 1024;
constexpr uint32_t kMaxQueries = 16;
constexpr uint32_t kMaxPoints = 64;

bool Usable(float v) {
    return std::isfinite(v) && std::fabs(v) < 1e6f;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckScratch(const PathState* path) {
    Check(!path->open.Count() && !path->nodes.Count() && !path->stack.Count() && !path->nodeCache.Count());
}

void Query(PathState* path, const CRect& rect, float ax, float ay, float bx, float by) {
    const uint32_t maps = path->staticData->map.Count();
    AgentPoint points[kMaxPoints];
    for (uint32_t plane = 0; plane < maps && plane < 2; ++plane) {
        const AgentPoint a{ax, ay, plane, 0}, b{bx, by, plane, 0};
        uint32_t count = kMaxPoints + 1;
        PathFindRoute(path, a, b, 1e6f, kMaxPoints, &count, points);
        Check(count <= kMaxPoints);
        CheckScratch(path);
        const float length = std::sqrt(bx * bx + by * by);
        if (length > 0.001f) {
            for (uint32_t mode : {0u, 1u}) {
                count = kMaxPoints + 1;
                PathMoveDirect(path, a, CVector2{bx / length, by / length}, length, mode, kMaxPoints, &count,
                               points);
                Check(count <= kMaxPoints);
                CheckScratch(path);
            }
        }
        PathIsPointInside(path, rect, a);
        CheckScratch(path);
    }
    CVector2 centre;
    float radius;
    PathQueryObstacle(path, rect, CVector2{ax, ay}, CVector2{bx, by}, 30, rect, &centre, &radius);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    CByteReader r(data, size);
    PathBuildInputs in;
    in.mapWord = r.U32();
    const float left = r.F32(), top = r.F32();
    const uint32_t w = r.U8(), h = r.U8();
    if (w > kMaxSamples || h > kMaxSamples || !Usable(left) || !Usable(top))
        return 0;
    in.mapRect = CRect{left, top - 96.0f * float(h), left + 96.0f * float(w), top};
    CArray<float> heights;
    for (uint32_t i = 0; i < w * h; ++i)
        heights.Add(r.F32());
    in.sampleDims[0] = w;
    in.sampleDims[1] = h;
    in.heights = heights.Ptr();
    const uint32_t starts = r.U8();
    CArray<uint8_t> stripped;
    ByteAppendLe32(&stripped, PATH_CHUNK_MAGIC);
    ByteAppendU8(&stripped, uint8_t(PATH_CHUNK_TYPE));
    ByteAppendLe32(&stripped, 1);
    ByteAppendU8(&stripped, 7);
    ByteAppendLe16(&stripped, uint16_t(starts));
    for (uint32_t i = 0; i < starts; ++i) {
        ByteAppendF32(&stripped, r.F32());
        ByteAppendF32(&stripped, r.F32());
    }
    ByteAppendU8(&stripped, 14);
    ByteAppendLe32(&stripped, 0);
    ByteAppendU8(&stripped, 0);
    ByteAppendU8(&stripped, 255);
    const uint32_t records = r.U16();
    if (records > kMaxRecords)
        return 0;
    for (uint32_t i = 0; i < records; ++i) {
        PathCollisionPoint p;
        p.x = r.F32(), p.y = r.F32(), p.z = r.F32();
        p.map = int32_t(r.U32()), p.flags = int32_t(r.U32());
        p.pair = int16_t(r.U16()), p.target = int16_t(r.U16());
        in.collisionPoints.Add(p);
    }
    for (uint32_t i = 2 * r.U8(); i; --i) {
        const float x = r.F32();
        in.portalPoints.Add(CVector2{x, r.F32()});
    }
    for (uint32_t i = r.U8(); i; --i)
        in.propTable.Add(r.U16());
    for (uint32_t i = r.U8(); i; --i) {
        CCircle c;
        c.x = r.F32(), c.y = r.F32(), c.radius = r.F32();
        in.obstacles.Add(c);
    }
    if (r.Error())
        return 0;

    CArray<uint8_t> bloated;
    if (!PathStrip(&in, stripped.Count(), stripped.Ptr(), &bloated))
        return 0;
    static const uint32_t s_guid[4] = {};
    PathState* path = PathBloat(s_guid, bloated.Count(), bloated.Ptr(), nullptr);
    Check(path != nullptr);  // what the build writes, the loader takes
    for (uint32_t q = 0; q < kMaxQueries && r.Remaining() >= 16; ++q) {
        const float ax = r.F32(), ay = r.F32(), bx = r.F32(), by = r.F32();
        if (Usable(ax) && Usable(ay) && Usable(bx) && Usable(by))
            Query(path, in.mapRect, ax, ay, bx, by);
    }
    PathDestroy(path);
    return 0;
}
