// The mission start record of a map (its chunk 7): the camera the loading
// screen looks from before the player exists, and three lists of start
// points (list 0 the players' starts; the first entry of list 0 is where a
// character appears when the server names no other place).
//
// Payload: u32 signature, u8 version, the camera (eye, target: six f32),
// then lists 0 and 1 (u16 count, 13-byte entries {i32 x, i32 y, i8 angle,
// u32 id}) and list 2 (u16 count, f32 pairs). Everything after the camera
// may be cut short: the entries read so far stay.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"

inline constexpr uint32_t MAP_MISSION_SIGNATURE = 0x40010020;
inline constexpr uint32_t MAP_MISSION_VERSION = 10;
inline constexpr unsigned MAP_MISSION_START_TYPES = 3;
inline constexpr unsigned MAP_MISSION_GROWTH = 16;

struct MapMissionStart {
    float x, y;
    float angle;  // radians
    uint32_t id;
};

struct CMapMission {
    CArray<MapMissionStart> starts[MAP_MISSION_START_TYPES]{CArray<MapMissionStart>(MAP_MISSION_GROWTH),
                                                           CArray<MapMissionStart>(MAP_MISSION_GROWTH),
                                                           CArray<MapMissionStart>(MAP_MISSION_GROWTH)};
    CVector3 eye{};
    CVector3 target{};
};

// One zero start in each list, the camera high above the origin.
void MapMissionCreate(CMapMission* mission);
bool MapMissionLoad(CMapMission* mission, unsigned bytes, const void* data);
// Null past the list's end.
const MapMissionStart* MapMissionGetStart(const CMapMission* mission, unsigned type, unsigned index);
unsigned MapMissionGetStartCount(const CMapMission* mission, unsigned type);
void MapMissionGetCamera(const CMapMission* mission, CVector3* eye, CVector3* target);
