// The Props chunk: its import (bloated stage) and its expansion (stripped
// to bloated). Both stages start with the signature and version, then
// records by tag: at the stripped stage a tag byte alone, at the bloated
// stage a tag byte and the payload's u32 size. The chunk's dependency
// names give the model files and blit texture names by index.
#include <bit>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/map/mapfile.h"
#include "engine/map/props/prcollision.h"
#include "engine/map/props/props.h"
#include "engine/map/services/mschunk.h"

namespace propschunk {

// These values are the tag bytes stored in the chunk, so changing one breaks existing data. Both
// stages expect the records in this order, and only the texture record may be left out.
enum : unsigned {
    TAG_PROPS = 0,
    TAG_COLLISION = 1,
    TAG_LAYERS = 2,
    TAG_PORTALS = 3,
    TAG_KEYS = 4,
    TAG_TEXTURES = 6,
    TAG_END = 255,
};
// Four bytes of signature and one of version.
constexpr unsigned HEADER_BYTES = 5;
// A name index of 2 bytes, a position of 12, three angles, a scale code, the flags and the point
// count at one byte each: 20 in all. The prop's points follow and are not included.
constexpr unsigned STRIPPED_RECORD_BYTES = 20;
// One angle byte covers a full turn in 256 steps, so 64 is a quarter turn.
constexpr float ANGLE_UNIT = 6.2831854f / 256.0f;

// The names lie one after another, each with its terminator, and an empty name ends the list:
// "a.mdl\0b.mdl\0" with the literal's own final zero gives two. A null pointer gives none. The
// entries point into the caller's text, which has to outlive them.
void IndexNames(const char16_t* names, CArray<const char16_t*>* out) {
    for (const char16_t* n = names; n && *n; n += StrLen(n) + 1)
        out->Add(n);
}

// Returns false in every case, so a reader can log its reason and give up in one statement.
bool Fail(const char* why) {
    LogMsg(2, "Props: %s", why);
    return false;
}

// The cursor moves on only when both signature and version are accepted. The two accepted versions
// are then read in the same way.
bool ReadHeader(const uint8_t** cursor, const uint8_t* end) {
    if (end - *cursor < HEADER_BYTES)
        return Fail("the header runs past the chunk");
    const uint32_t signature = ByteLoadLe32(*cursor);
    const uint8_t version = (*cursor)[4];
    if (signature != PROPS_CHUNK_SIGNATURE)
        return Fail("invalid signature");
    if (version != PROPS_CHUNK_VERSION && version != PROPS_CHUNK_VERSION_NEWER)
        return Fail("invalid version");
    *cursor += HEADER_BYTES;
    return true;
}

// ---------------------------------------------------------------- import

struct Import {
    // Filled while reading, so an import that fails late leaves the props it had already added.
    CProps* props;
    // When false, the path arrays are still checked against their records but not copied.
    bool keepPathData;
    const uint8_t* cursor;
    const uint8_t* end;
    CArray<const char16_t*> names{};

    // The next record, which must have the tag: a reader over its payload.
    bool Record(unsigned tag, CByteReader* payload) {
        uint32_t size = 0;
        if (!MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, tag, &size)) {
            LogMsg(2, "Props: record %u missing or past the chunk", tag);
            return false;
        }
        *payload = CByteReader(cursor, size);
        // The cursor goes to the end of the record whatever the caller reads from the payload, so
        // surplus bytes in a record are skipped and the next tag is still found.
        cursor += size;
        return true;
    }

    bool Props() {
        CByteReader r(nullptr, 0);
        if (!Record(TAG_PROPS, &r))
            return false;
        const uint16_t count = r.U16();
        if (r.Error())
            return Fail("the prop count runs past its record");
        for (unsigned i = 0; i < count; ++i) {
            // The record is taken whole, so one null check covers its fixed fields: 2 bytes of
            // name index, 36 of vectors, 8 for scale and radius, 2 for flags and point count.
            const uint8_t* record = r.Take(PR_BLOATED_RECORD_BYTES);
            if (!record)
                return Fail("a prop record runs past its record");
            CByteReader f(record, PR_BLOATED_RECORD_BYTES);
            const uint16_t nameIndex = f.U16();
            PropPlacement placement{};
            // Braces evaluate their elements from left to right, so the reads give x, y, z in file
            // order. Arguments of an ordinary function call would not promise that.
            placement.position = {f.F32(), f.F32(), f.F32()};
            // Up is stored before forward, the order the expansion writes.
            placement.up = {f.F32(), f.F32(), f.F32()};
            placement.forward = {f.F32(), f.F32(), f.F32()};
            placement.scale = f.F32();
            placement.radius = f.F32();
            placement.flags = f.U8();
            const uint8_t pointCount = f.U8();
            if (nameIndex >= names.Count())
                return Fail("a prop names a model past the name list");
            placement.fileName = names[nameIndex];
            // Two floats of 4 bytes per point. They are taken before the prop is added, so a prop
            // whose points are cut short never enters the set.
            const uint8_t* points = r.Take(8u * pointCount);
            if (!points)
                return Fail("a prop's points run past its record");
            const unsigned index = PropsAddProp(props, placement);
            if (pointCount) {
                IProps::Prop* prop = props->propArray[index];
                // The start index is read before the points are added, so the prop owns firstPoint
                // up to firstPoint + pointCount. With 10 points present and 4 new ones, that is 10
                // to 13.
                prop->firstPoint = props->points.Count();
                prop->pointCount = pointCount;
                for (unsigned k = 0; k < pointCount; ++k) {
                    CByteReader pr(points + 8 * k, 8);
                    props->points.Add(CVector2{pr.F32(), pr.F32()});
                }
            }
        }
        return true;
    }

    // A u32 count and count records of n bytes; copied when kept.
    template <class T>
    bool PathArray(unsigned tag, CArray<T>* keep) {
        CByteReader r(nullptr, 0);
        if (!Record(tag, &r))
            return false;
        const uint32_t count = r.U32();
        // The count is compared by division, because count * sizeof(T) could wrap for a huge count
        // and pass. With 10 bytes left and 2-byte elements, at most 5 are accepted.
        const uint8_t* bytes = r.Error() || count > r.Remaining() / sizeof(T) ? nullptr : r.Take(count * sizeof(T));
        if (!bytes)
            return Fail("a path array runs past its record");
        if (keepPathData) {
            const unsigned at = keep->Count();
            keep->SetCount(at + count);
            // An empty array may have no storage, and memcpy must not be given a null pointer even
            // for 0 bytes.
            if (count)
                std::memcpy(keep->Ptr() + at, bytes, count * sizeof(T));
        }
        return true;
    }

    // Has to run after Props, since each index is checked against the props already added.
    bool Keys() {
        CByteReader r(nullptr, 0);
        if (!Record(TAG_KEYS, &r))
            return false;
        const uint16_t count = r.U16();
        // Each entry takes 4 bytes, so after this check the reads in the loop cannot run out.
        if (r.Error() || r.Remaining() / 4 < count)
            return Fail("the keys run past their record");
        for (unsigned i = 0; i < count; ++i) {
            const uint16_t key = r.U16(), index = r.U16();
            if (index >= props->propArray.Count())
                return Fail("a key names a prop that is not there");
            PropsAddKey(props, key, index);
        }
        return true;
    }

    // The record is optional. If the next tag is another one, the cursor goes back to where it
    // was, and End then reads that tag itself.
    bool Textures() {
        const uint8_t* back = cursor;
        uint32_t size = 0;
        if (!MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, TAG_TEXTURES, &size)) {
            cursor = back;
            return true;
        }
        CByteReader r(cursor, size);
        cursor += size;
        const uint8_t zero = r.U8();
        const uint16_t count = r.U16();
        if (r.Error() || zero != 0 || r.Remaining() / 4 < count)
            return Fail("the texture names are malformed");
        for (unsigned i = 0; i < count; ++i) {
            const uint16_t index = r.U16(), nameIndex = r.U16();
            if (index >= props->propArray.Count())
                return Fail("a texture name names a prop that is not there");
            IProps::Prop* prop = props->propArray[index];
            // Freeing the old name first lets the record name a prop twice without a leak: the
            // last entry wins.
            MemFree(prop->blitTextureName);
            // Unlike a model name, a texture name past the list is no error; it leaves the prop
            // without one.
            prop->blitTextureName = nameIndex < names.Count() ? StrDupW(names[nameIndex]) : nullptr;
        }
        return true;
    }

    bool End() {
        uint32_t size = 0;
        if (!MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, TAG_END, &size))
            return Fail("the end record is missing");
        return true;
    }
};

// ---------------------------------------------------------------- bloat

struct Bloat {
    const char16_t* names;
    MsProgress* progress;
    const uint8_t* cursor;
    const uint8_t* end;
    // Output is appended as the input is read, so a failure leaves a partial chunk here.
    CArray<uint8_t>* out;
    CArray<PropCollisionPoint> collisionPoints{10};
    CArray<uint16_t> layerTable{128};
    CArray<PropPortalPoint> portalPoints{32};
    // Set by Props and used by PassThrough to check indices, so Props has to run first.
    unsigned propCount = 0;

    void PutU8(uint8_t v) { out->Add(v); }
    void PutU16(uint16_t v) {
        uint8_t b[2];
        ByteStoreLe16(b, v);
        out->Append(b, 2);
    }
    void PutU32(uint32_t v) {
        uint8_t b[4];
        ByteStoreLe32(b, v);
        out->Append(b, 4);
    }
    // Writes the float's exact bits in little-endian order, whatever the host's own byte order.
    void PutF32(float v) { PutU32(std::bit_cast<uint32_t>(v)); }
    void PutVector(const CVector3& v) {
        PutF32(v.x);
        PutF32(v.y);
        PutF32(v.z);
    }
    size_t Left() const { return size_t(end - cursor); }

    // A stripped record has no size, so it cannot be skipped. Each reader has to consume exactly
    // its own bytes for the next tag to be found.
    bool Tag(unsigned tag) {
        if (!MsChunkReadTag(MAP_STAGE_STRIP, &cursor, end, tag, nullptr)) {
            LogMsg(2, "Props: stripped record %u missing", tag);
            return false;
        }
        return true;
    }

    bool Props() {
        if (!Tag(TAG_PROPS))
            return false;
        // The payload's length is not known yet: the size goes out as 0, and its place is kept for
        // MsChunkPatchSize to fill in at the end.
        unsigned sizePos;
        MsChunkWriteTag(MAP_STAGE_BLOAT, TAG_PROPS, 0, &sizePos, out);
        if (Left() < 2)
            return Fail("the prop count runs past the chunk");
        const uint16_t count = ByteLoadLe16(cursor);
        cursor += 2;
        PutU16(count);
        propCount = count;
        // An offset and not a pointer, because the buffer may move as it grows. It becomes a
        // pointer only after the last record is written.
        const unsigned recordsAt = out->Count();
        for (unsigned i = 0; i < count; ++i) {
            if (Left() < STRIPPED_RECORD_BYTES)
                return Fail("a stripped prop record runs past the chunk");
            CByteReader r(cursor, STRIPPED_RECORD_BYTES);
            cursor += STRIPPED_RECORD_BYTES;
            const uint16_t nameIndex = r.U16();
            const CVector3 position{r.F32(), r.F32(), r.F32()};
            const uint8_t a = r.U8(), b = r.U8(), c = r.U8(), s = r.U8(), flags = r.U8(), pointCount = r.U8();
            // Stripped points take 4 bytes each and bloated ones 8. This check covers all the
            // loads in the loop below.
            if (Left() < 4u * pointCount)
                return Fail("a stripped prop's points run past the chunk");
            CVector3 forward, up;
            PropsDecodeOrientation(a, b, c, &forward, &up);
            PutU16(nameIndex);
            PutVector(position);
            PutVector(up);
            PutVector(forward);
            PutF32(PropsDecodeScale(s));
            PutF32(0);  // the radius: the collision build's
            PutU8(flags);
            PutU8(pointCount);
            for (unsigned k = 0; k < pointCount; ++k) {
                // Points are stored as signed offsets from the prop and written as absolute
                // positions. With x = 1000, the word 0xFFF6 is -10 and gives 990.
                const int16_t dx = int16_t(ByteLoadLe16(cursor)), dy = int16_t(ByteLoadLe16(cursor + 2));
                cursor += 4;
                PutF32(position.x + float(dx));
                PutF32(position.y + float(dy));
            }
        }
        // Without props the build is skipped, and the three path arrays go out with a count of 0.
        if (count && !PrCollisionBuild(count, out->Count() - recordsAt, out->Ptr() + recordsAt, names, progress,
                                       &collisionPoints, &layerTable, &portalPoints))
            return false;
        MsChunkPatchSize(MAP_STAGE_BLOAT, sizePos, out);
        return true;
    }

    // Writes what Import::PathArray reads: a u32 count, then the elements as raw bytes.
    template <class T>
    void PathArray(unsigned tag, const CArray<T>& values) {
        unsigned sizePos;
        MsChunkWriteTag(MAP_STAGE_BLOAT, tag, 0, &sizePos, out);
        PutU32(values.Count());
        out->Append(reinterpret_cast<const uint8_t*>(values.Ptr()), unsigned(values.Count() * sizeof(T)));
        MsChunkPatchSize(MAP_STAGE_BLOAT, sizePos, out);
    }

    // A record passed through byte for byte: its fixed head and count
    // records of 4 bytes, each naming a prop by the index in its second
    // word (one the import would refuse fails here already).
    bool PassThrough(unsigned tag, unsigned headBytes) {
        if (Left() < headBytes + 2u)
            return Fail("a record runs past the chunk");
        const uint16_t count = ByteLoadLe16(cursor + headBytes);
        // With the largest count, 65535, this is about 256 KB, so neither the sum nor the cast to
        // unsigned below can overflow.
        const size_t bytes = headBytes + 2u + 4u * count;
        if (Left() < bytes || (headBytes && cursor[0] != 0))
            return Fail("a record runs past the chunk or is malformed");
        const uint8_t* entries = cursor + headBytes + 2;
        for (unsigned i = 0; i < count; ++i) {
            // A key entry holds the key and then the prop index, so the index is at offset 2. A
            // texture entry starts with the index, at offset 0.
            const uint16_t prop = ByteLoadLe16(entries + 4 * i + (tag == TAG_KEYS ? 2 : 0));
            if (prop >= propCount)
                return Fail("a record names a prop that is not there");
        }
        unsigned sizePos;
        MsChunkWriteTag(MAP_STAGE_BLOAT, tag, 0, &sizePos, out);
        out->Append(cursor, unsigned(bytes));
        cursor += bytes;
        MsChunkPatchSize(MAP_STAGE_BLOAT, sizePos, out);
        return true;
    }
};

}  // namespace propschunk

// Turns three angle bytes into two unit vectors at right angles. All zero gives forward (0, 1, 0)
// and up (0, 0, -1), an upright prop facing +y. With c = 64 it faces +x, still upright; with a =
// 64 alone it faces straight up, with up at (0, -1, 0).
void PropsDecodeOrientation(uint8_t a, uint8_t b, uint8_t c, CVector3* forward, CVector3* up) {
    using propschunk::ANGLE_UNIT;
    const float u = float(a) * ANGLE_UNIT, v = float(b) * ANGLE_UNIT, w = float(c) * ANGLE_UNIT;
    const float su = std::sin(u), cu = std::cos(u), sv = std::sin(v), cv = std::cos(v);
    const float sw = std::sin(w), cw = std::cos(w);
    *forward = {sw * cv - cw * su * sv, cw * cu, -sw * sv - cw * su * cv};
    *up = {-sv * cu, -su, -cv * cu};
}

// The offset keeps the scale above 0: code 0 gives 0.0078125, 128 gives 1.00390625 and 255 about
// 1.992. No code gives exactly 1.
float PropsDecodeScale(uint8_t code) {
    return float(code) * (1.9921875f / 256.0f) + 0.0078125f;
}

bool PropsImport(CProps* props, unsigned bytes, const void* data, const char16_t* names, bool keepPathData) {
    using namespace propschunk;
    ASSERT_TEXT(props, "props");
    ASSERT_TEXT(bytes, "dataBytes");
    ASSERT_TEXT(data, "data");
    Import in{props, keepPathData, static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes};
    IndexNames(names, &in.names);
    // The calls share one cursor, and && runs them from left to right, stopping at the first that
    // fails. Their order is therefore the order of the records and cannot be changed.
    return ReadHeader(&in.cursor, in.end) && in.Props() && in.PathArray(TAG_COLLISION, &props->collisionPoints) &&
           in.PathArray(TAG_LAYERS, &props->pathLayers) && in.PathArray(TAG_PORTALS, &props->portalPoints) &&
           in.Keys() && in.Textures() && in.End();
}

// Appends to dst, so on false the caller has to discard what was written. The path arrays are
// computed from the props here, which is why the stripped input goes straight from props to keys.
bool PropsBloat(unsigned bytes, const void* data, const char16_t* names, MsProgress* progress,
                CArray<uint8_t>* dst) {
    using namespace propschunk;
    ASSERT_TEXT(bytes, "dataBytes");
    ASSERT_TEXT(data, "data");
    ASSERT_TEXT(dst, "buffer");
    Bloat b{names, progress, static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes, dst};
    if (!ReadHeader(&b.cursor, b.end))
        return false;
    b.PutU32(PROPS_CHUNK_SIGNATURE);
    // The output gets this version even when the input had the newer one.
    b.PutU8(PROPS_CHUNK_VERSION);
    if (!b.Props())
        return false;
    b.PathArray(TAG_COLLISION, b.collisionPoints);
    b.PathArray(TAG_LAYERS, b.layerTable);
    b.PathArray(TAG_PORTALS, b.portalPoints);
    if (!b.Tag(TAG_KEYS) || !b.PassThrough(TAG_KEYS, 0))
        return false;
    const uint8_t* back = b.cursor;
    // The same optional record as in the import: if the tag is another one, the cursor is put back
    // for the end tag to be read.
    if (MsChunkReadTag(MAP_STAGE_STRIP, &b.cursor, b.end, TAG_TEXTURES, nullptr)) {
        if (!b.PassThrough(TAG_TEXTURES, 1))
            return false;
    } else {
        b.cursor = back;
    }
    if (!b.Tag(TAG_END))
        return false;
    // The end record has no payload, so its size of 0 is final and no position is kept for
    // patching.
    MsChunkWriteTag(MAP_STAGE_BLOAT, TAG_END, 0, nullptr, dst);
    return true;
}
