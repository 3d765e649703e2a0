/*
 * Fills a map's mission record, first with defaults and then from the bytes of its payload, and
 * answers lookups on it. A load that fails its size, signature or version check returns false and
 * leaves the record as it was. Past that point the load returns true even if the lists are cut
 * short. Lookups hand out pointers into the record's own lists, so they must not be kept across
 * another create or load.
 */
#include "engine/map/mapmission.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"

namespace mapmission {

constexpr unsigned ENTRY_BYTES = 13;
constexpr unsigned PAIR_BYTES = 8;
constexpr unsigned HEADER_BYTES = 5 + 6 * 4;  // signature, version, eye, target
constexpr float ANGLE_SCALE = 3.1415927f / 127.0f;

// Reads one list of 13-byte entries; a list cut short keeps what it read.
void ReadEntries(CByteReader* in, CArray<MapMissionStart>* list) {
    const unsigned count = in->U16();
    if (in->Error())
        return;
    // The count comes from the payload, so the reservation is capped by what the remaining bytes
    // can hold: 30 bytes left fit 2 entries, whatever the count says.
    const unsigned fit = unsigned(in->Remaining() / ENTRY_BYTES);
    list->Reserve(count < fit ? count : fit);
    for (unsigned i = 0; i < count; ++i) {
        if (in->Remaining() < ENTRY_BYTES) {
            // Marking the reader failed tells MapMissionLoad to stop, so leftover bytes are not
            // taken for the next list.
            in->Fail();
            return;
        }
        MapMissionStart start;
        start.x = float(in->I32());
        start.y = float(in->I32());
        // The byte is signed: 127 gives pi and -127 gives -pi.
        start.angle = float(int8_t(in->U8())) * ANGLE_SCALE;
        start.id = in->U32();
        list->Add(start);
    }
}

}  // namespace mapmission

void MapMissionCreate(CMapMission* mission) {
    for (CArray<MapMissionStart>& list : mission->starts) {
        list.Clear();
        list.Add(MapMissionStart{});
    }
    mission->eye = {0, 0, -7000.0f};
    mission->target = {0, 1.0f, 0};
}

bool MapMissionLoad(CMapMission* mission, unsigned bytes, const void* data) {
    using namespace mapmission;
    if (!data || bytes < HEADER_BYTES)
        return false;
    CByteReader in(data, bytes);
    if (in.U32() != MAP_MISSION_SIGNATURE || in.U8() != MAP_MISSION_VERSION)
        return false;
    // Braces fix the reading order left to right, so x, y and z match the payload.
    mission->eye = {in.F32(), in.F32(), in.F32()};
    mission->target = {in.F32(), in.F32(), in.F32()};
    for (CArray<MapMissionStart>& list : mission->starts)
        list.Clear();
    ReadEntries(&in, &mission->starts[0]);
    if (!in.Error())
        ReadEntries(&in, &mission->starts[1]);
    if (in.Error())
        return true;
    const unsigned count = in.U16();
    // Unlike the entry lists, the pairs are taken whole or not at all.
    if (in.Error() || !count || in.Remaining() < size_t(count) * PAIR_BYTES)
        return true;
    mission->starts[2].Reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        MapMissionStart start{};
        start.x = in.F32();
        start.y = in.F32();
        mission->starts[2].Add(start);
    }
    return true;
}

const MapMissionStart* MapMissionGetStart(const CMapMission* mission, unsigned type, unsigned index) {
    ASSERT_TEXT(type < MAP_MISSION_START_TYPES, "type < MAP_MISSION_START_TYPES");
    const CArray<MapMissionStart>& list = mission->starts[type];
    return index < list.Count() ? &list[index] : nullptr;
}

unsigned MapMissionGetStartCount(const CMapMission* mission, unsigned type) {
    ASSERT_TEXT(type < MAP_MISSION_START_TYPES, "type < MAP_MISSION_START_TYPES");
    return mission->starts[type].Count();
}

void MapMissionGetCamera(const CMapMission* mission, CVector3* eye, CVector3* target) {
    *eye = mission->eye;
    *target = mission->target;
}
