/*
 * Reads the map's two point lists from the bloated chunk and widens the stripped form into it.
 * Both paths check the same 8-byte header, then walk tagged records until the end tag, which is
 * the only successful way out of either loop. A failure inside the loop undoes partial work: the
 * load empties both lists, and the bloat cuts the output back to its starting length.
 */
#include "engine/map/maplocations.h"

#include <cstring>

#include "base/rtl/bytes.h"
#include "engine/map/mapfile.h"
#include "engine/map/services/mschunk.h"

namespace maplocations {

constexpr unsigned HEADER_BYTES = 8;
constexpr unsigned BLOATED_BYTES = 16;
constexpr unsigned STRIPPED_BYTES = 11;
constexpr float VALUE_SCALE = 0.99998474f;  // 65535 / 65536
constexpr float ANGLE_SCALE = 0.024543693f;  // 2 pi / 256

bool ReadHeader(CByteReader* in) {
    // The error check comes last because it covers both reads, so a short header is refused too.
    return in->U32() == MAP_LOCATIONS_SIGNATURE && in->U32() == 0 && !in->Error();
}

void Clear(CMapLocations* locations) {
    for (CArray<MapLocation>& list : locations->lists)
        list.Free();
}

}  // namespace maplocations

void MapLocationsCreate(CMapLocations* locations) {
    maplocations::Clear(locations);
}

bool MapLocationsLoad(CMapLocations* locations, unsigned bytes, const void* data) {
    using namespace maplocations;
    // Clearing first means a reload replaces the old points, and an early refusal also leaves the
    // lists empty.
    Clear(locations);
    if (!data || bytes < HEADER_BYTES)
        return false;
    const uint8_t* cursor = static_cast<const uint8_t*>(data);
    const uint8_t* end = cursor + bytes;
    CByteReader header(cursor, HEADER_BYTES);
    if (!ReadHeader(&header))
        return false;
    cursor += HEADER_BYTES;
    for (;;) {
        unsigned tag = 0;
        uint32_t size = 0;
        if (!MsChunkReadNext(MAP_STAGE_BLOAT, &cursor, end, &tag, &size))
            break;
        if (tag == MAP_LOCATIONS_END_TAG)
            return true;
        if (tag >= MAP_LOCATIONS_LISTS)
            break;
        // The reader is limited to this record, so a count that is too large cannot take points
        // from the next one.
        CByteReader in(cursor, size);
        const unsigned count = in.U16();
        // The record's own size bounds the count before anything is reserved.
        if (in.Error() || in.Remaining() < size_t(count) * BLOATED_BYTES)
            break;
        CArray<MapLocation>& list = locations->lists[tag];
        // A repeated tag appends to its list, since nothing clears it between records.
        list.Reserve(count);
        // Braced initialisers are evaluated left to right, so the four reads fill x, y, value and
        // angle in stored order.
        for (unsigned i = 0; i < count; ++i)
            list.Add(MapLocation{in.F32(), in.F32(), in.F32(), in.F32()});
        // Advancing by the record's size rather than by what was read skips bytes left over after
        // the points.
        cursor += size;
    }
    Clear(locations);
    return false;
}

bool MapLocationsBloat(unsigned bytes, const void* data, CArray<uint8_t>* dst) {
    using namespace maplocations;
    if (!data || bytes < HEADER_BYTES)
        return false;
    CByteReader in(data, bytes);
    if (!ReadHeader(&in))
        return false;
    // The output may already hold other data, so a failure must cut back to this length and not to
    // zero.
    const unsigned start = dst->Count();
    dst->Append(static_cast<const uint8_t*>(data), HEADER_BYTES);
    for (;;) {
        const unsigned tag = in.U8();
        // Running out of input before the end tag lands here, so an unterminated payload fails.
        if (in.Error())
            break;
        if (tag != 0 && tag != 1 && tag != MAP_LOCATIONS_END_TAG)
            break;
        unsigned sizePos = 0;
        // The size is written as 0 and patched once the points are out, because the widened length
        // differs from the stripped one.
        MsChunkWriteTag(MAP_STAGE_BLOAT, tag, 0, &sizePos, dst);
        if (tag == MAP_LOCATIONS_END_TAG) {
            MsChunkPatchSize(MAP_STAGE_BLOAT, sizePos, dst);
            return true;
        }
        const unsigned count = in.U16();
        if (in.Error() || in.Remaining() < size_t(count) * STRIPPED_BYTES)
            break;
        uint8_t word[4];
        ByteStoreLe16(word, uint16_t(count));
        dst->Append(word, 2);
        for (unsigned i = 0; i < count; ++i) {
            const float x = in.F32(), y = in.F32();
            const unsigned angle = in.U8();
            const unsigned value = in.U16();
            // Value and angle swap places: the stripped point stores the angle first. Angle byte
            // 64 becomes about 1.5708, a quarter turn, and value 65535 becomes about 65534.
            const float fields[4] = {x, y, float(value) * VALUE_SCALE, float(angle) * ANGLE_SCALE};
            for (float f : fields) {
                uint32_t bits;
                std::memcpy(&bits, &f, sizeof bits);
                ByteStoreLe32(word, bits);
                dst->Append(word, 4);
            }
        }
        MsChunkPatchSize(MAP_STAGE_BLOAT, sizePos, dst);
    }
    dst->SetCount(start);
    return false;
}

void MapLocationsDestroy(CMapLocations* locations) {
    maplocations::Clear(locations);
}
