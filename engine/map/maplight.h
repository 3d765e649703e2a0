// The map's static point lights (its chunk 15): each record becomes an
// omni light of the graphics core's default light zone while the map
// lives.
//
// Payload: u32 "LITE", u8 version 2, u16 count, then count 24-byte records
// {i32 x, i32 y, i32 z, u32 near, u32 far, blue, green, red, intensity
// byte}; intensity = byte x 0.234375 - 30.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

inline constexpr uint32_t MAP_LIGHT_SIGNATURE = 0x4554494c;  // "LITE"
inline constexpr uint32_t MAP_LIGHT_VERSION = 2;

struct MapLightRecord {
    CVector3 position;
    uint32_t color;  // ARGB
    float intensity;
    float rangeNear, rangeFar;
};

struct CMapLight {
    CArray<MapLightRecord> records{9};
    CArray<HHandle> lights{64};
};

CMapLight* MapLightCreate();
// False when the payload does not hold its header, count and every record.
bool MapLightLoad(CMapLight* light, unsigned bytes, const void* data);
unsigned MapLightAdd(CMapLight* light, const MapLightRecord& record);
void MapLightApply(CMapLight* light, unsigned index);
void MapLightDestroy(CMapLight* light);
