// The map's located points (its chunk 10): two lists of {x, y, value,
// angle} that the map stores for the game.
//
// Bloated payload: u32 signature, u32 0, then records with 5-byte headers:
// tags 0 and 1 hold a u16 count and that many 16-byte points for list 0 or
// 1; tag 255 ends the chunk. The Stripped form the servers deliver has
// 1-byte headers and 11-byte points {f32 x, f32 y, u8 angle, u16 value};
// MapLocationsBloat widens them.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

inline constexpr uint32_t MAP_LOCATIONS_SIGNATURE = 0x090923f8;
inline constexpr unsigned MAP_LOCATIONS_LISTS = 2;
inline constexpr unsigned MAP_LOCATIONS_GROWTH = 16;
inline constexpr unsigned MAP_LOCATIONS_END_TAG = 255;

struct MapLocation {
    float x, y;
    float value;
    float angle;  // radians
};

struct CMapLocations {
    CArray<MapLocation> lists[MAP_LOCATIONS_LISTS]{CArray<MapLocation>(MAP_LOCATIONS_GROWTH),
                                                   CArray<MapLocation>(MAP_LOCATIONS_GROWTH)};
};

void MapLocationsCreate(CMapLocations* locations);
// False (the lists emptied) for a payload that does not end in tag 255.
bool MapLocationsLoad(CMapLocations* locations, unsigned bytes, const void* data);
bool MapLocationsBloat(unsigned bytes, const void* data, CArray<uint8_t>* dst);
void MapLocationsDestroy(CMapLocations* locations);
